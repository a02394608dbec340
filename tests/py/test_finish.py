import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import raises_zorv_error, recorded_state, run_zorv

from zorv._native import Repository

UNKNOWN = "unknown strategy: '{}' (expected 'single' or 'per-spec')"


def git(root, *args):
    done = subprocess.run(["git", *args], cwd=root, capture_output=True, text=True, check=True)
    return done.stdout


def write(root, name, text):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def spec_file(root, spec_id):
    return root / ".zorv" / "specs" / f"{spec_id}.json"


def read_spec(root, spec_id):
    return json.loads(spec_file(root, spec_id).read_text())


def add_spec(binary, root, spec_id, title=None, scope=None, status="complete", summary=None,
             completed_at=None, commit_state=None):
    """A spec written through the command line, then given the state a test needs."""
    run_zorv(binary, root, "spec", "add", "--id", spec_id, "--title", title or f"Title {spec_id}")
    data = read_spec(root, spec_id)
    data["status"] = status
    for key, value in (("file_scope", scope), ("completion_summary", summary),
                       ("completed_at", completed_at), ("commit_state", commit_state)):
        if value is not None:
            data[key] = value
    spec_file(root, spec_id).write_text(json.dumps(data))


def subjects(root):
    return git(root, "log", "--format=%s").splitlines()


def name_status(root, rev="HEAD"):
    out = git(root, "show", "--name-status", "--format=", rev)
    return sorted(tuple(line.split("\t")) for line in out.splitlines() if line)


@pytest.fixture
def project(tmp_path):
    """A git work tree with one commit, its files sealed, and a repository
    whose state git does not ignore, so only the staging keeps it out."""
    root = tmp_path
    git(root, "init", "-q")
    git(root, "config", "user.name", "Tester")
    git(root, "config", "user.email", "tester@example.com")
    repo = Repository.init(str(root))
    (root / ".gitignore").write_text("")
    write(root, "old.txt", "old\n")
    write(root, "src/keep.txt", "keep\n")
    repo.seal("base")
    git(root, "add", "old.txt", "src/keep.txt", ".gitignore")
    git(root, "commit", "-q", "-m", "base")
    return root, repo


@pytest.mark.parametrize("strategy", ["Single", "per_spec", "PER-SPEC", " single", "grouped"])
def test_unknown_strategy_comes_first(tmp_path, strategy):
    repo = Repository.init(str(tmp_path))
    with raises_zorv_error() as info:
        repo.finish(strategy)
    assert str(info.value) == UNKNOWN.format(strategy)


def test_nothing_finishable_needs_no_git(tmp_path, zorv_binary):
    root = tmp_path
    repo = Repository.init(str(root))
    add_spec(zorv_binary, root, "open-one", status="in-progress")
    add_spec(zorv_binary, root, "done-one", status="blocked")
    add_spec(zorv_binary, root, "committed", commit_state="committed")
    add_spec(zorv_binary, root, "pushed", commit_state="pushed")
    for strategy in ("single", "per-spec"):
        for dry_run in (False, True):
            result = repo.finish(strategy, None, dry_run)
            assert result == {"commits": [], "strategy": strategy, "dry_run": dry_run,
                              "specs_finished": 0, "unmarked": []}
    add_spec(zorv_binary, root, "ready-spec")
    for only in ([], ["ready"], ["Title ready-spec"], ["title-ready-spec"]):
        assert repo.finish(specs=only)["commits"] == []
    # With work to commit and no git repository, the opening fails.
    with raises_zorv_error() as info:
        repo.finish()
    assert str(info.value).startswith("not a git repository: ")


def test_dry_run_touches_neither_git_nor_specs(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "b-spec", completed_at="2026-01-01T00:00:00Z")
    add_spec(zorv_binary, root, "a-spec", summary="Summary A", completed_at="2026-02-01T00:00:00Z")
    write(root, "new.txt", "new\n")
    before = (git(root, "status", "--porcelain"), subjects(root),
              [spec_file(root, s).read_bytes() for s in ("a-spec", "b-spec")])

    single = repo.finish(dry_run=True)
    assert single == {
        "commits": [{"hash": "(dry-run)", "message": "Summary A; Title b-spec",
                     "specs": ["a-spec", "b-spec"]}],
        "strategy": "single", "dry_run": True, "specs_finished": 2, "unmarked": [],
    }
    assert repo.finish(message="mine", dry_run=True)["commits"][0]["message"] == "mine"
    per_spec = repo.finish("per-spec", "ignored", True)
    assert per_spec["commits"] == [
        {"hash": "(dry-run)", "message": "a-spec: Summary A", "specs": ["a-spec"]},
        {"hash": "(dry-run)", "message": "b-spec: Title b-spec", "specs": ["b-spec"]},
    ]
    assert repo.finish(dry_run=True, specs=["b-spec", "b-spec"])["specs_finished"] == 1
    after = (git(root, "status", "--porcelain"), subjects(root),
             [spec_file(root, s).read_bytes() for s in ("a-spec", "b-spec")])
    assert after == before


def test_single_commits_the_work_and_never_the_state(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "a-spec", summary="Summary A")
    add_spec(zorv_binary, root, "b-spec")
    write(root, "new.txt", "new\n")
    (root / "old.txt").unlink()
    write(root, ".zorv-workspace", "stray pointer\n")

    # The message names the commit's specs as the dry run does.
    message = repo.finish(dry_run=True)["commits"][0]["message"]
    assert message == "Summary A; Title b-spec"
    result = repo.finish()
    [commit] = result["commits"]
    assert commit["message"] == message and commit["specs"] == ["a-spec", "b-spec"]
    assert result["specs_finished"] == 2 and result["unmarked"] == []
    assert subjects(root)[0] == message
    assert git(root, "rev-parse", "HEAD").strip() == commit["hash"]
    assert name_status(root) == [("A", "new.txt"), ("D", "old.txt")]
    tracked = git(root, "ls-files").splitlines()
    assert not [p for p in tracked if p.startswith(".zorv") or p == ".zorv-workspace"]
    for spec_id in ("a-spec", "b-spec"):
        data = read_spec(root, spec_id)
        assert data["commit_state"] == "committed" and data["commit_hash"] == commit["hash"]
    # Marked specs are finished: nothing is committed twice.
    assert repo.finish()["commits"] == []


def test_single_with_a_clean_tree_commits_nothing(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "a-spec")
    result = repo.finish(message="unused")
    assert result["commits"] == [] and result["specs_finished"] == 0
    assert subjects(root) == ["base"] and "commit_state" not in read_spec(root, "a-spec")


def test_per_spec_commits_in_completion_order_with_scopes(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "a-docs", scope=["docs/*.md"], completed_at="2026-03-01T00:00:00Z")
    add_spec(zorv_binary, root, "b-src", scope=["src/"], summary="Source work",
             completed_at="2026-01-01T00:00:00Z")
    add_spec(zorv_binary, root, "c-rest")  # no completion time: first
    write(root, "docs/guide.md", "guide\n")
    write(root, "src/new.c", "int x;\n")
    (root / "src" / "keep.txt").unlink()
    write(root, "top.txt", "top\n")

    result = repo.finish("per-spec", "ignored")
    assert [c["specs"] for c in result["commits"]] == [["c-rest"], ["b-src"], ["a-docs"]]
    assert subjects(root) == ["a-docs: Title a-docs", "b-src: Source work",
                              "c-rest: Title c-rest", "base"]
    hashes = [c["hash"] for c in result["commits"]]
    # The spec without a scope takes what the scoped specs leave; each
    # scoped spec takes the changed paths its directory or glob covers,
    # deletions included.
    assert name_status(root, hashes[0]) == [("A", "top.txt")]
    assert name_status(root, hashes[1]) == [("A", "src/new.c"), ("D", "src/keep.txt")]
    assert name_status(root, hashes[2]) == [("A", "docs/guide.md")]
    assert result["specs_finished"] == 3
    assert [read_spec(root, s)["commit_hash"] for s in ("c-rest", "b-src", "a-docs")] == hashes
    assert not [p for p in git(root, "ls-files").splitlines() if p.startswith(".zorv")]


@pytest.mark.parametrize("strategy", ["single", "per-spec"])
def test_named_specs_stage_only_their_own_work(project, zorv_binary, strategy):
    root, repo = project
    add_spec(zorv_binary, root, "a-spec", status="in-progress")
    add_spec(zorv_binary, root, "b-spec", status="in-progress")
    write(root, "a.txt", "a\n")
    (root / "old.txt").unlink()
    repo.seal("a work", spec_id="a-spec")
    write(root, "b.txt", "b\n")
    repo.seal("b work", spec_id="b-spec")
    write(root, "loose.txt", "no spec\n")
    for spec_id in ("a-spec", "b-spec"):
        data = read_spec(root, spec_id)
        data["status"] = "complete"
        spec_file(root, spec_id).write_text(json.dumps(data))

    result = repo.finish(strategy, "only a", specs=["a-spec"])
    [commit] = result["commits"]
    assert commit["specs"] == ["a-spec"] and result["specs_finished"] == 1
    assert name_status(root) == [("A", "a.txt"), ("D", "old.txt")]
    assert read_spec(root, "a-spec")["commit_state"] == "committed"
    assert "commit_state" not in read_spec(root, "b-spec")
    untracked = git(root, "status", "--porcelain").splitlines()
    assert "?? b.txt" in untracked and "?? loose.txt" in untracked


@pytest.mark.parametrize(
    "calls, expected",
    [
        ([("single", ["s1"]), ("single", None)], ["Two", "One"]),
        ([("per-spec", ["s1"]), ("per-spec", None)], ["s2: Two", "s1: One"]),
        ([("per-spec", None)], ["s2: Two", "s1: One"]),
    ],
)
def test_each_commit_holds_and_names_its_own_specs(project, zorv_binary, calls, expected):
    root, repo = project
    (root / ".gitignore").write_text("secrets.env\n")
    repo.seal("ignore rules")
    git(root, "commit", "-q", "-am", "ignore")
    # Two specs without a file scope, each sealing its own files; the first
    # also seals a file git ignores.
    for spec_id, title, files in (("s1", "One", ["one.txt", "secrets.env"]),
                                  ("s2", "Two", ["two.txt"])):
        add_spec(zorv_binary, root, spec_id, title=title, status="in-progress")
        for name in files:
            write(root, name, f"{name}\n")
        repo.seal(f"{spec_id} work", spec_id=spec_id)
    for spec_id in ("s1", "s2"):
        data = read_spec(root, spec_id)
        data["status"] = "complete"
        spec_file(root, spec_id).write_text(json.dumps(data))

    for strategy, only in calls:
        repo.finish(strategy, specs=only)
    assert subjects(root)[:2] == expected
    assert name_status(root, "HEAD~1") == [("A", "one.txt")]
    assert name_status(root, "HEAD") == [("A", "two.txt")]
    assert "secrets.env" not in git(root, "ls-files").splitlines()
    assert [read_spec(root, s)["commit_state"] for s in ("s1", "s2")] == ["committed"] * 2


def test_a_nested_repository_is_left_out_with_a_warning(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "a-spec")
    write(root, "lib/dep.c", "int dep;\n")
    git(root / "lib", "init", "-q")
    write(root, "new.txt", "new\n")
    with pytest.warns(UserWarning, match="^nested git repository 'lib' left out of the commit$"):
        [commit] = repo.finish()["commits"]
    assert name_status(root) == [("A", "new.txt")]
    assert commit["specs"] == ["a-spec"]


def test_a_spec_that_cannot_be_marked_is_reported(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "a-spec")
    add_spec(zorv_binary, root, "b-spec")
    # Its record now sits under another file name, so marking it by id fails.
    spec_file(root, "b-spec").rename(root / ".zorv" / "specs" / "moved.json")
    write(root, "new.txt", "new\n")

    result = repo.finish(message="both")
    assert result["commits"][0]["specs"] == ["a-spec", "b-spec"]
    assert result["specs_finished"] == 1
    [unmarked] = result["unmarked"]
    assert unmarked["spec_id"] == "b-spec" and "b-spec" in unmarked["error"]
    assert subjects(root)[0] == "both"


GREET = ('import sys\n\n\ndef greet(name):\n    word = "hello"\n    mark = ""\n'
         '    return word + " " + name + mark\n\n\nif __name__ == "__main__":\n'
         '    print(greet(sys.argv[1]))\n')
WORD_A = GREET.replace('"hello"', '"hi"')
MARK_B = GREET.replace('mark = ""', 'mark = "!"')


@pytest.fixture
def tasks(project, zorv_binary):
    """The project with app.py sealed and in git, and a function that gives
    each spec id a task (the spec and a workspace of its own) whose agent
    seals the given files there and completes the spec."""
    root, repo = project
    config = root / ".zorv" / "config.toml"
    old = config.read_text() if config.exists() else ""
    config.write_text(old + "\n[watch]\nauto_converge_on_seal = false\n")
    write(root, "app.py", GREET)
    repo.seal("app")
    git(root, "add", "app.py")
    git(root, "commit", "-q", "-m", "app")

    def make(edits):
        for spec_id, files in edits.items():
            made = json.loads(run_zorv(zorv_binary, root, "task", f"Task {spec_id}", "--id",
                                       spec_id, "--format", "json"))
            workspace = root / made["workspace_path"]
            for name, text in files.items():
                write(workspace, name, text)
            run_zorv(zorv_binary, workspace, "seal", "-s", f"work of {spec_id}", "--spec",
                     spec_id, "--status", "complete", "--agent", f"agent-{spec_id}")
    return root, repo, make


@pytest.mark.parametrize("edits, committed", [
    # Apart: the workspaces' line merge carries both.
    ({"a": {"app.py": WORD_A}, "b": {"docs/b.md": "b\n"}},
     {"app.py": WORD_A, "docs/b.md": "b\n"}),
    # Next to each other in one function: converge-all merges them first.
    ({"a": {"app.py": WORD_A}, "b": {"app.py": MARK_B}},
     {"app.py": WORD_A.replace('mark = ""', 'mark = "!"')}),
], ids=["apart", "adjacent"])
def test_finish_commits_the_work_sealed_in_task_workspaces(tasks, edits, committed):
    root, repo, make = tasks
    make(edits)
    [commit] = repo.finish()["commits"]
    assert commit["specs"] == ["a", "b"]
    assert git(root, "rev-parse", "HEAD").strip() == commit["hash"]
    for path, text in committed.items():
        assert git(root, "show", f"HEAD:{path}") == text
    for spec_id in ("a", "b"):
        assert read_spec(root, spec_id)["commit_hash"] == commit["hash"]


def test_finish_refuses_work_the_workspaces_cannot_bring_into_main(tasks, zorv_binary):
    root, repo, make = tasks
    make({"a": {"app.py": WORD_A}, "b": {"app.py": GREET.replace('"hello"', '"hey"')}})
    head = git(root, "rev-parse", "HEAD")
    state = recorded_state(root)
    for dry_run in (True, False):
        with raises_zorv_error() as info:
            repo.finish(dry_run=dry_run)
        text = str(info.value)
        assert text.startswith("finish refused: main does not hold the work of spec(s) 'a', 'b'")
        assert "app.py: " in text and "nothing was committed" in text
        if dry_run:
            assert recorded_state(root) == state
    # The command line's dry run refuses as well, naming the file.
    cli = subprocess.run([zorv_binary, "finish", "--dry-run"], cwd=root, capture_output=True,
                         text=True)
    assert cli.returncode == 1 and "app.py" in cli.stderr, cli.stderr
    assert git(root, "rev-parse", "HEAD") == head
    assert (root / "app.py").read_text() == GREET
    assert ["commit_state" in read_spec(root, s) for s in ("a", "b")] == [False, False]


def test_finish_refuses_while_the_workspace_convergence_leaves_a_conflict(tasks, zorv_binary):
    root, repo, _ = tasks
    # Work sealed in two workspaces without a spec: converge-all has no spec
    # work to merge, and the workspaces' line merge conflicts.
    for name in ("w1", "w2"):
        workspace = repo.create_workspace(name)["path"]
        write(Path(workspace), "app.py", GREET.replace('"hello"', f'"{name}"'))
        run_zorv(zorv_binary, workspace, "seal", "-s", f"work in {name}")
    add_spec(zorv_binary, root, "main-spec")
    write(root, "new.txt", "new\n")
    head = git(root, "rev-parse", "HEAD")
    with raises_zorv_error() as info:
        repo.finish()
    assert str(info.value).startswith(
        "finish refused: the task workspaces do not converge cleanly into main (app.py: main as "
        "converged so far against workspace 'w2'); nothing was committed.")
    assert git(root, "rev-parse", "HEAD") == head
    assert "commit_state" not in read_spec(root, "main-spec")


@pytest.mark.parametrize(
    "args, kwargs",
    [((None,), {}), ((), {"message": 1}), ((), {"dry_run": 1}), ((), {"specs": "a-spec"}),
     ((), {"specs": [1]}), (("single", None, False, None, 5), {}), ((), {"strategy_": "single"})],
)
def test_argument_errors(tmp_path, args, kwargs):
    repo = Repository.init(str(tmp_path))
    with pytest.raises(TypeError):
        repo.finish(*args, **kwargs)


def test_text_signature():
    assert Repository.finish.__text_signature__ == (
        '($self, strategy="single", message=None, dry_run=False, specs=None)'
    )
    assert Repository.finish.__doc__.startswith("Commit completed spec work to git")



# Every git step of both strategies, and the marks of the single commit.
KILLS = [(strategy, step) for strategy in ("single", "per-spec")
         for step in ("git-staged", "git-commit-object", "git-ref")] + [("single", "spec-marked")]


@pytest.mark.parametrize("strategy,step", KILLS)
def test_finish_killed_at_any_step_is_finished_by_the_next(project, zorv_binary, strategy, step):
    """The module's finish killed in a child process: the next call commits
    what was not committed and marks every spec, committing nothing twice."""
    root, repo = project
    add_spec(zorv_binary, root, "a-spec", completed_at="2026-01-01T00:00:00Z")
    add_spec(zorv_binary, root, "b-spec", scope=["b.txt"], completed_at="2026-02-01T00:00:00Z")
    write(root, "a.txt", "a\n")
    write(root, "b.txt", "b\n")
    before = git(root, "rev-parse", "HEAD").strip()
    killed = subprocess.run(
        [sys.executable, "-c", "import sys; from zorv._native import Repository; "
                               "Repository.open(sys.argv[1]).finish(sys.argv[2])", str(root), strategy],
        env={**os.environ, "ZORV_TEST_KILL_AT": step}, capture_output=True, text=True)
    assert killed.returncode == -signal.SIGKILL, killed.stdout + killed.stderr

    repo.finish(strategy)
    commits = git(root, "rev-list", f"{before}..HEAD").split()
    assert len(commits) == (1 if strategy == "single" else 2)
    for spec_id, path in (("a-spec", "a.txt"), ("b-spec", "b.txt")):
        spec = read_spec(root, spec_id)
        assert spec.get("commit_state") == "committed", (spec_id, spec)
        assert spec["commit_hash"] in commits
        assert git(root, "show", f"{spec['commit_hash']}:{path}") == path[0] + "\n"
    assert git(root, "status", "--porcelain", "--", ".", ":(exclude).zorv") == ""
    assert repo.finish(strategy)["commits"] == []
