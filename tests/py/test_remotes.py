import json
import subprocess

import pytest

from conftest import raises_zorv_error, run_zorv
from test_sealing import project, write  # noqa: F401 (fixture)

from zorv._native import Repository


def cli_error(binary, cwd, *args):
    """The message of a failing command line, without its "error: " mark."""
    done = subprocess.run([binary, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 1, done.stdout
    first = done.stderr.splitlines()[0]
    assert first.startswith("error: ")
    return first[len("error: "):]


def git(root, *args):
    done = subprocess.run(
        ["git", "-c", "user.name=t", "-c", "user.email=t@example.com", *args],
        cwd=root, capture_output=True, text=True, check=True)
    return done.stdout.strip()


def make_remote(base, name="remote"):
    path = base / name
    assert Repository.remote_init(str(path)) is None
    return path


@pytest.fixture
def outside(tmp_path_factory):
    """A directory beside the project's working tree, not in it."""
    return tmp_path_factory.mktemp("outside")


@pytest.fixture
def pair(project, outside):
    """Two repositories sharing one remote named origin."""
    root, repo = project
    remote = make_remote(outside)
    other_root = outside / "other"
    other_root.mkdir()
    other = Repository.init(str(other_root))
    for r in (repo, other):
        r.remote_add("origin", str(remote))
    return (root, repo), (other_root, other), remote


def test_remote_init_creates_the_layout_once(tmp_path, zorv_binary):
    path = make_remote(tmp_path, "a/b/remote")  # missing parents are made
    assert sorted(p.name for p in path.iterdir()) == ["HEAD", "heads", "objects", "seals", "specs"]
    assert (path / "HEAD").read_text() == ""
    with raises_zorv_error() as info:
        Repository.remote_init(str(path))
    assert str(info.value) == cli_error(zorv_binary, tmp_path, "remote", "init", str(path))


def test_add_list_remove_against_the_command_line(project, outside, zorv_binary):
    root, repo = project
    assert repo.remote_list() == {}
    remote = make_remote(outside)
    assert repo.remote_add("zeta", "some/where") is None  # stored as given, unchecked
    assert repo.remote_add(name="origin", path=str(remote)) is None
    listed = repo.remote_list()
    assert listed == {"origin": {"path": str(remote)}, "zeta": {"path": "some/where"}}
    assert list(listed) == ["origin", "zeta"]
    stored = json.loads((root / ".zorv" / "config.json").read_text())
    assert stored["remotes"] == listed
    shown = run_zorv(zorv_binary, root, "remote", "list")
    assert shown == f"  origin\t{remote}\n  zeta\tsome/where\n"

    with raises_zorv_error() as info:
        repo.remote_add("origin", "elsewhere")
    assert str(info.value) == "remote 'origin' already exists"
    assert repo.remote_list() == listed

    assert repo.remote_remove("zeta") is None
    assert repo.remote_list() == {"origin": {"path": str(remote)}}
    with raises_zorv_error() as info:
        repo.remote_remove("nope")
    assert str(info.value) == "remote not found: 'nope'"
    assert str(info.value) == cli_error(zorv_binary, root, "remote", "remove", "nope")


def test_push_pull_and_status(pair, zorv_binary):
    (root, repo), (other_root, other), remote = pair
    fresh = repo.remote_status()
    assert fresh["remote_head"] is None and fresh["behind"] == 0 and fresh["ahead"] == 1
    assert fresh == json.loads(
        run_zorv(zorv_binary, root, "remote", "status", "--format", "json"))
    assert list(fresh) == ["name", "path", "local_head", "remote_head", "ahead", "behind"]

    pushed = repo.push()
    assert pushed == {"remote": "origin", "objects_pushed": pushed["objects_pushed"],
                      "seals_pushed": 1, "specs_pushed": 0, "head_updated": True}
    assert pushed["objects_pushed"] >= 2  # the file and the tree
    head = repo.log()[0]["id"]
    assert (remote / "HEAD").read_text().strip() == head
    assert repo.remote_status("origin") == {**fresh, "remote_head": head, "ahead": 0}

    behind = other.remote_status()
    assert behind["local_head"] is None and behind["behind"] == 1
    assert behind == json.loads(
        run_zorv(zorv_binary, other_root, "remote", "status", "--format", "json"))
    pulled = other.pull(remote="origin")
    assert "spec_conflicts" not in pulled
    assert pulled["seals_pulled"] == 1 and pulled["head_updated"] is True
    assert (other_root / "base.txt").read_text() == "base\n"
    assert other.log()[0]["id"] == head
    # Nothing left to move: a second pull and push copy nothing.
    again = other.pull()
    assert (again["seals_pulled"], again["head_updated"]) == (0, False)
    assert json.loads(run_zorv(zorv_binary, other_root, "push", "--format", "json")) == {
        "remote": "origin", "objects_pushed": 0, "seals_pushed": 0, "specs_pushed": 0,
        "head_updated": False}


def test_diverged_push_and_pull_raise_the_core_messages(pair, zorv_binary):
    (root, repo), (other_root, other), _ = pair
    repo.push()
    other.pull()
    write(other_root, "theirs.txt", "theirs\n")
    other.seal("theirs")
    other.push()
    write(root, "ours.txt", "ours\n")
    repo.seal("ours")
    with raises_zorv_error() as info:
        repo.push()
    assert str(info.value) == "push rejected: remote HEAD has diverged — pull first"
    assert str(info.value) == cli_error(zorv_binary, root, "push")
    with raises_zorv_error() as info:
        repo.pull()
    assert str(info.value) == "histories diverged — use convergence to reconcile"
    assert str(info.value) == cli_error(zorv_binary, root, "pull")


@pytest.mark.parametrize("method", ["push", "pull", "remote_status"])
def test_unknown_and_invalid_remotes(project, outside, zorv_binary, method):
    root, repo = project
    with raises_zorv_error() as info:
        getattr(repo, method)()
    assert str(info.value) == "remote not found: 'origin'"
    repo.remote_add("plain", str(outside))
    with raises_zorv_error() as info:
        getattr(repo, method)("plain")
    assert str(info.value).startswith("not a valid zorv remote: ")
    command = ["remote", "status"] if method == "remote_status" else [method]
    assert str(info.value) == cli_error(zorv_binary, root, *command, "--remote", "plain")


@pytest.mark.parametrize(
    "method, args, kwargs",
    [
        ("push", (None,), {}),
        ("pull", (), {"remote": None}),
        ("remote_status", (None,), {}),
        ("push", (b"origin",), {}),
        ("push", ("origin", "extra"), {}),
        ("bridge_export", (None,), {}),
        ("bridge_import", (None,), {}),
        ("bridge_import", (), {"agent_id": None}),
        ("bridge_import", ("HEAD", "bridge", None), {}),
        ("remote_add", ("origin",), {}),
        ("remote_add", (1, "path"), {}),
        ("remote_remove", (), {}),
        ("remote_list", (1,), {}),
        ("bridge_status", (), {"format": "json"}),
    ],
)
def test_argument_rules(project, method, args, kwargs):
    root, repo = project
    before = sorted(p.name for p in (root / ".zorv").iterdir())
    with pytest.raises(TypeError):
        getattr(repo, method)(*args, **kwargs)
    assert sorted(p.name for p in (root / ".zorv").iterdir()) == before


def test_static_remote_init_argument_rules(tmp_path):
    for args in [(), (None,), (str(tmp_path), "x")]:
        with pytest.raises(TypeError):
            Repository.remote_init(*args)
    assert list(tmp_path.iterdir()) == []


@pytest.fixture
def git_project(tmp_path):
    """A git repository with two commits and a zorv repository in it."""
    git(tmp_path, "init", "-q")
    write(tmp_path, "a.txt", "one\n")
    git(tmp_path, "add", "a.txt")
    git(tmp_path, "commit", "-q", "-m", "first")
    write(tmp_path, "src/b.txt", "two\n")
    git(tmp_path, "add", "src/b.txt")
    git(tmp_path, "commit", "-q", "-m", "second")
    return tmp_path, Repository.init(str(tmp_path))


def test_bridge_round_trip_against_the_command_line(git_project, zorv_binary):
    root, repo = git_project

    def cli_status():
        return json.loads(run_zorv(zorv_binary, root, "bridge", "status", "--format", "json"))

    assert repo.bridge_status() == {"initialized": False, "pending_export_count": 0}
    assert repo.bridge_status() == cli_status()
    with raises_zorv_error() as info:
        repo.bridge_export()
    assert str(info.value) == (
        "bridge error: import required before export — run bridge_import first")

    imported = repo.bridge_import()
    assert imported == {"git_commit": git(root, "rev-parse", "HEAD"), "git_ref": "HEAD",
                        "seal_id": imported["seal_id"], "files_imported": 2}
    made = repo.get_seal(imported["seal_id"])
    assert made["agent"] == {"id": "bridge", "agent_type": "agent"}
    assert sorted(c["path"] for c in made["changes"]) == ["a.txt", "src/b.txt"]
    status = repo.bridge_status()
    assert status == cli_status()
    assert status["last_import"] == {"git_commit": imported["git_commit"], "git_ref": "HEAD",
                                     "seal_id": imported["seal_id"]}
    assert "last_export" not in status and status["pending_export_count"] == 0

    write(root, "a.txt", "changed\n")
    sealed = repo.seal("change a")
    assert repo.bridge_status()["pending_export_count"] == 1
    with raises_zorv_error() as info:
        repo.bridge_export("a..b")
    assert str(info.value) == "invalid input: branch name contains forbidden pattern: a..b"
    exported = repo.bridge_export()
    assert exported["branch"] == "zorv/export" and exported["seals_exported"] == 1
    assert exported["exported"] == [{"seal_id": sealed["id"],
                                     "git_commit": git(root, "rev-parse", "zorv/export"),
                                     "summary": "change a", "agent_id": "human"}]
    status = repo.bridge_status()
    assert status == cli_status()
    assert status["last_export"] == {"seal_id": sealed["id"],
                                     "git_commit": exported["exported"][0]["git_commit"],
                                     "branch": "zorv/export"}
    assert repo.bridge_export(branch="zorv/export")["seals_exported"] == 0


def test_bridge_import_arguments(git_project):
    root, repo = git_project
    first = repo.bridge_import("HEAD~1", "importer.1", "Human")
    assert first["git_ref"] == "HEAD~1" and first["files_imported"] == 1
    assert first["git_commit"] == git(root, "rev-parse", "HEAD~1")
    assert repo.get_seal(first["seal_id"])["agent"] == {"id": "importer.1",
                                                        "agent_type": "human"}
    bridge_file = root / ".zorv" / "bridge.json"
    recorded = bridge_file.read_text()
    seals = len(repo.log())
    for kwargs, message in [
        ({"agent_type": "robot"}, "unknown agent type: 'robot' (expected 'human' or 'agent')"),
        ({"git_ref": "x" * 513}, "invalid input: git ref must be 1-512 chars, got 513"),
        ({"agent_id": ""}, "invalid input: agent ID must be 1-128 chars, got 0"),
        ({"agent_id": "bad id"}, "invalid input: agent ID contains invalid characters: bad id"),
    ]:
        with raises_zorv_error() as info:
            repo.bridge_import(**kwargs)
        assert str(info.value) == message
    with raises_zorv_error() as info:
        repo.bridge_import("no-such-ref")
    assert str(info.value).startswith("git error: cannot resolve 'no-such-ref': ")
    assert bridge_file.read_text() == recorded and len(repo.log()) == seals


def test_bridge_outside_git(tmp_path):
    repo = Repository.init(str(tmp_path))
    with raises_zorv_error() as info:
        repo.bridge_import()
    assert str(info.value) == "no git repository found"
    assert repo.bridge_status() == {"initialized": False, "pending_export_count": 0}


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        ("remote_init", "(path)", "Initialize a bare remote directory."),
        ("remote_add", "($self, name, path)", "Add a named remote to this repository's config."),
        ("remote_remove", "($self, name)", "Remove a named remote."),
        ("remote_list", "($self)", "List all configured remotes as a dict."),
        ("push", '($self, remote="origin")', "Push local state to a named remote."),
        ("pull", '($self, remote="origin")', "Pull remote state into local."),
        ("remote_status", '($self, remote="origin")', "Get sync status with a remote."),
        ("bridge_export", '($self, branch="zorv/export")',
         "Export zorv seals as git commits on a branch."),
        ("bridge_import", '($self, git_ref="HEAD", agent_id="bridge", agent_type="agent")',
         "Import git state as a zorv baseline seal."),
        ("bridge_status", "($self)", "Get bridge sync status."),
    ],
)
def test_signatures_and_docs(method, signature, doc):
    function = getattr(Repository, method)
    assert (function.__text_signature__, function.__doc__) == (signature, doc)


@pytest.mark.parametrize("entries", [
    {"HEAD": "my own notes\n"},  # a user's file that happens to be named HEAD
    {"HEAD": "ref: refs/heads/main\n", "config": "[core]\n", "objects/.keep": ""},  # a .git
])
def test_remote_init_leaves_a_directory_that_is_not_a_remote_alone(tmp_path, zorv_binary, entries):
    place = tmp_path / "place"
    for name, text in entries.items():
        (place / name).parent.mkdir(parents=True, exist_ok=True)
        (place / name).write_text(text)
    with raises_zorv_error() as info:
        Repository.remote_init(str(place))
    assert "which is no part of a remote" in str(info.value)
    assert str(info.value) == cli_error(zorv_binary, tmp_path, "remote", "init", str(place))
    assert {p.relative_to(place).as_posix(): p.read_text()
            for p in place.rglob("*") if p.is_file()} == entries


def test_remote_init_refuses_a_place_inside_a_project(project, zorv_binary):
    root, _ = project
    with raises_zorv_error() as info:
        Repository.remote_init(str(root / "remote"))
    assert "lies inside the zorv project at" in str(info.value)
    assert not (root / "remote").exists()


def deep_commit(root, depth):
    """A git repository at `root` whose HEAD commit nests `depth`
    directories, its tree objects written directly (git mktree would
    take minutes)."""
    import hashlib
    import zlib

    subprocess.run(["git", "init", "-q", "-b", "main", str(root)], check=True)
    objects = root / ".git" / "objects"

    def put(kind, body):
        raw = kind + b" " + str(len(body)).encode() + b"\0" + body
        oid = hashlib.sha1(raw).hexdigest()
        (objects / oid[:2]).mkdir(exist_ok=True)
        (objects / oid[:2] / oid[2:]).write_bytes(zlib.compress(raw))
        return oid

    oid = put(b"tree", b"100644 f\0" + bytes.fromhex(put(b"blob", b"deep\n")))
    for _ in range(depth):
        oid = put(b"tree", b"40000 d\0" + bytes.fromhex(oid))
    commit = subprocess.run(
        ["git", "-c", "user.name=t", "-c", "user.email=t@example.com", "commit-tree", oid,
         "-m", "deep"], cwd=root, capture_output=True, text=True, check=True).stdout.strip()
    subprocess.run(["git", "update-ref", "refs/heads/main", commit], cwd=root, check=True)


def test_bridge_import_refuses_a_tree_too_deep_to_hold(tmp_path):
    root = tmp_path / "deep"
    deep_commit(root, 20000)
    repo = Repository.init(str(root))
    with raises_zorv_error() as info:
        repo.bridge_import()
    assert "tree entry path is" in str(info.value)
    assert list((root / ".zorv" / "seals").iterdir()) == []
    assert list((root / ".zorv" / "objects").iterdir()) == []
    assert not (root / ".zorv" / "bridge.json").exists()
