import json
import os
import re
import shutil

import pytest

from conftest import raises_zorv_error, run_zorv
from test_sealing import add_spec, project, write  # noqa: F401 (fixture)

from zorv._native import Repository

INFO_KEYS = ["name", "path", "head_seal", "spec_count", "is_main"]
TASK_KEYS = ["spec_id", "title", "workspace_path", "workspace_name", "suggested_prompt"]


def real(path):
    return os.path.realpath(str(path))


def cli_json(binary, root, *args):
    return json.loads(run_zorv(binary, root, *args, "--format", "json"))


def cli_specs(binary, root):
    return cli_json(binary, root, "spec", "status")


def point_record(root, name, directory):
    """Rewrites the directory that workspace `name`'s record names."""
    config = root / ".zorv" / "workspaces" / name / "config.toml"
    text = re.sub(r"(?m)^path = .*$", "path = " + json.dumps(str(directory)), config.read_text())
    config.write_text(text)


def test_create_list_and_assign_match_the_command_line(project, zorv_binary):
    root, repo = project
    main_head = repo.log()[0]["id"]
    made = repo.create_workspace("feature-x")
    assert list(made) == INFO_KEYS
    ws_dir = root / ".zorv" / "ws" / "feature-x"
    assert made == {"name": "feature-x", "path": real(ws_dir), "head_seal": main_head,
                    "spec_count": 0, "is_main": False}
    assert (ws_dir / "base.txt").read_text() == "base\n"
    assert (ws_dir / ".zorv-workspace").is_file()
    assert repo.active_workspace() == "main"
    # The module follows no pointer: opening the workspace directory is
    # refused, naming the project to open rather than an init there.
    with raises_zorv_error() as refused:
        Repository.open(str(ws_dir))
    assert str(refused.value).startswith("not a zorv repository (missing .zorv/): ")
    assert f"workspace 'feature-x' of the project at '{root}'" in str(refused.value)
    assert "zorv init" not in str(refused.value)

    # A relative path lies under the project root, an absolute one is kept.
    assert repo.create_workspace("a", "work/a")["path"] == real(root / "work" / "a")
    elsewhere = root.parent / (root.name + "-abs")
    assert repo.create_workspace("abs", path=str(elsewhere))["path"] == real(elsewhere)
    run_zorv(zorv_binary, root, "workspace", "create", "cli-made")

    add_spec(zorv_binary, root, "alpha-task")
    add_spec(zorv_binary, root, "beta-task")
    assert repo.assign_spec_to_workspace("alpha-task", "a") is None
    repo.assign_spec_to_workspace(spec_id="beta-task", workspace="a")
    listing = repo.list_workspaces()
    assert [w["name"] for w in listing] == ["main", "a", "abs", "cli-made", "feature-x"]
    assert listing[0]["is_main"] and listing[0]["path"] == str(root)
    assert [w["spec_count"] for w in listing] == [0, 2, 0, 0, 0]
    assert listing == cli_json(zorv_binary, root, "workspace", "list")
    tasks = cli_json(zorv_binary, root, "task", "list")
    assert {t["id"]: t["workspace"] for t in tasks} == {"alpha-task": "a", "beta-task": "a"}

    # Assigning takes the exact id; unassigning resolves a prefix.
    with raises_zorv_error() as info:
        repo.assign_spec_to_workspace("alpha", "feature-x")
    assert str(info.value).startswith("spec not found: 'alpha'")
    assert repo.unassign_spec_from_workspace("alpha") is None
    tasks = cli_json(zorv_binary, root, "task", "list")
    assert [t["id"] for t in tasks] == ["beta-task"]
    assert repo.list_workspaces() == cli_json(zorv_binary, root, "workspace", "list")
    add_spec(zorv_binary, root, "gamma-1")
    add_spec(zorv_binary, root, "gamma-2")
    with raises_zorv_error() as info:
        repo.unassign_spec_from_workspace("gamma")
    assert str(info.value).startswith("multiple specs match 'gamma':")
    shutil.rmtree(elsewhere)


def test_workspace_from_another_copies_its_state(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "alpha-task")
    repo.create_workspace("a")
    a_state = root / ".zorv" / "workspaces" / "a"
    (a_state / "heads" / "alpha-task").write_text("ab" * 32 + "\n")
    (a_state / "HEAD").write_text("cd" * 32 + "\n")
    made = repo.create_workspace("b", from_workspace="a")
    assert made["head_seal"] == "cd" * 32
    b_state = root / ".zorv" / "workspaces" / "b"
    assert (b_state / "heads" / "alpha-task").read_text() == "ab" * 32 + "\n"
    assert (b_state / "index.json").read_bytes() == (a_state / "index.json").read_bytes()
    assert (root / ".zorv" / "ws" / "b" / "base.txt").is_file()


def test_workspace_errors_leave_the_project_unchanged(project, zorv_binary):
    root, repo = project
    occupied = root / "occupied"
    write(occupied, "mine.txt", "user data\n")
    cases = [
        (("main",), "workspace 'main' already exists"),
        (("Bad_Name",), "invalid input: workspace name 'Bad_Name' contains invalid character 'B' "
                        "(only lowercase letters, digits, and hyphens allowed)"),
        (("",), "invalid input: workspace name cannot be empty"),
        (("-x",), "invalid input: workspace name '-x' cannot start or end with a hyphen"),
        (("a--b",), "invalid input: workspace name 'a--b' cannot contain consecutive hyphens"),
        (("b", None, "missing"), "source workspace 'missing' does not exist"),
        # A directory that already holds anything is not written into.
        (("c", "occupied"), "already exists and is not empty"),
        (("d", str(root)), "already contains a .zorv/ directory"),
        # Nor is a place that is the project, holds it, or is not its own.
        (("pw", "x/.."), "already contains a .zorv/ directory"),
        (("pa", "x/../.."), "already exists and is not empty"),
        (("pg", ".git/zw"), "lies inside a .git/ or .zorv/ directory"),
        (("pz", ".zorv/objects/zz"), "lies inside a .git/ or .zorv/ directory"),
        (("pl", "away/pl"), "leads out of the project through a symbolic link"),
    ]
    away = root.parent / "away-target"
    away.mkdir()
    (root / "away").symlink_to(away, target_is_directory=True)
    before = cli_json(zorv_binary, root, "workspace", "list")
    for args, message in cases:
        with raises_zorv_error() as info:
            repo.create_workspace(*args)
        assert message in str(info.value), args
    assert repo.list_workspaces() == before
    assert sorted(p.name for p in occupied.iterdir()) == ["mine.txt"]
    assert not (root / ".zorv-workspace").exists() and not list(away.iterdir())

    for call, message in [
        (lambda: repo.delete_workspace("main"), "invalid input: cannot delete the main workspace"),
        (lambda: repo.delete_workspace("nope"), "workspace 'nope' does not exist"),
        (lambda: repo.assign_spec_to_workspace("x", "nope"),
         "invalid input: workspace 'nope' does not exist"),
        (lambda: repo.unassign_spec_from_workspace("nope"), "spec not found: 'nope'"),
    ]:
        with raises_zorv_error() as info:
            call()
        assert str(info.value).startswith(message)
    assert repo.list_workspaces() == before


def test_delete_removes_only_its_own_directory(project, tmp_path_factory, zorv_binary):
    root, repo = project
    other = tmp_path_factory.mktemp("other")
    other_repo = Repository.init(str(other))
    write(other, "o.txt", "other\n")
    other_repo.seal("other base")
    foreign = other_repo.create_workspace("w")["path"]

    user_dir = root.parent / (root.name + "-user")
    write(user_dir, "keep.txt", "precious\n")
    twin = repo.create_workspace("twin")["path"]
    targets = {
        "user": user_dir,                 # no pointer at all
        "root": root,                     # the project itself
        "up": root.parent,                # an ancestor of the project
        "w": foreign,                     # the pointer names another project
        "named": twin,                    # the pointer names another workspace
    }
    for name, target in targets.items():
        repo.create_workspace(name)
        point_record(root, name, target)
        with raises_zorv_error() as info:
            repo.delete_workspace(name)
        assert "refusing to remove" in str(info.value), name
        assert (root / ".zorv" / "workspaces" / name).is_dir(), name
    assert (user_dir / "keep.txt").read_text() == "precious\n"
    assert (root / "base.txt").is_file() and (root / ".zorv").is_dir()
    assert (other / ".zorv").is_dir() and os.path.isfile(os.path.join(foreign, "o.txt"))
    assert os.path.isdir(twin)

    # Not even a pointer planted in the project root that names this
    # project and workspace makes the root removable.
    repo.create_workspace("planted")
    point_record(root, "planted", root)
    pointer = root / ".zorv-workspace"
    pointer.write_text(f"parent = {json.dumps(real(root / '.zorv'))}\nworkspace = \"planted\"\n")
    with raises_zorv_error() as info:
        repo.delete_workspace("planted")
    assert "refusing to remove" in str(info.value)
    pointer.unlink()
    assert (root / "base.txt").is_file() and (root / ".zorv" / "workspaces" / "planted").is_dir()
    targets["planted"] = root

    # Keeping the files deletes only the state, wherever the record points.
    for name in targets:
        repo.delete_workspace(name, keep_files=True)
    assert [w["name"] for w in repo.list_workspaces()] == ["main", "twin"]
    assert (user_dir / "keep.txt").is_file() and os.path.isdir(foreign)
    # The workspace's own directory goes with it.
    repo.delete_workspace("twin")
    assert not os.path.exists(twin)
    assert repo.list_workspaces() == cli_json(zorv_binary, root, "workspace", "list")
    shutil.rmtree(user_dir)


def test_delete_keep_files_and_unassigning(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "alpha-task")
    kept = repo.create_workspace("kept")["path"]
    gone = repo.create_workspace("gone")["path"]
    repo.assign_spec_to_workspace("alpha-task", "kept")
    assert repo.delete_workspace("kept", True) is None
    assert not (root / ".zorv" / "workspaces" / "kept").exists()
    assert os.path.isfile(os.path.join(kept, ".zorv-workspace"))
    assert os.path.isfile(os.path.join(kept, "base.txt"))
    assert cli_json(zorv_binary, root, "task", "list") == []
    spec = next(s for s in cli_specs(zorv_binary, root) if s["id"] == "alpha-task")
    assert "workspace" not in spec

    run_zorv(zorv_binary, root, "workspace", "delete", "gone", "--keep-files", "--force")
    assert os.path.isdir(gone)
    repo.create_workspace("again")
    run_zorv(zorv_binary, root, "workspace", "delete", "again", "--force")
    assert not (root / ".zorv" / "ws" / "again").exists()
    assert [w["name"] for w in repo.list_workspaces()] == ["main"]


def test_list_without_workspaces_directory(tmp_path):
    repo = Repository.init(str(tmp_path))
    assert [w["name"] for w in repo.list_workspaces()] == ["main"]
    shutil.rmtree(tmp_path / ".zorv" / "workspaces")
    assert repo.list_workspaces() == []


def test_create_task_matches_the_command_line(project, zorv_binary):
    root, repo = project
    task = repo.create_task("Add login")
    assert list(task) == TASK_KEYS
    assert re.fullmatch(r"[0-9a-f]{12}", task["spec_id"])
    assert task["title"] == "Add login" and task["suggested_prompt"] == "Add login."
    assert task["workspace_name"] == "add-login"
    assert task["workspace_path"] == real(root / "workspaces" / "add-login")
    assert (root / "workspaces" / "add-login" / "base.txt").is_file()
    assert "workspaces/" in (root / ".gitignore").read_text().splitlines()

    fixed = repo.create_task("fix the header.", id="fix-1")
    assert fixed["spec_id"] == fixed["workspace_name"] == "fix-1"
    assert fixed["suggested_prompt"] == "Fix the header."

    cli = cli_json(zorv_binary, root, "task", "fix the footer.", "--id", "fix-2")
    assert list(cli) == TASK_KEYS
    assert cli["suggested_prompt"] == "Fix the footer."
    assert cli["workspace_path"] == real(root / "workspaces" / "fix-2")

    tasks = cli_json(zorv_binary, root, "task", "list")
    assert {t["id"]: t["workspace"] for t in tasks} == {
        task["spec_id"]: "add-login", "fix-1": "fix-1", "fix-2": "fix-2"}
    listing = repo.list_workspaces()
    assert listing == cli_json(zorv_binary, root, "workspace", "list")
    assert [(w["name"], w["spec_count"]) for w in listing] == [
        ("main", 0), ("add-login", 1), ("fix-1", 1), ("fix-2", 1)]

    with raises_zorv_error() as info:
        repo.create_task("again", id="fix-1")
    assert str(info.value) == "spec 'fix-1' already exists (use 'zorv spec update' to modify)"


def test_create_task_with_a_bad_name_adds_nothing(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "alpha-task")
    before = cli_specs(zorv_binary, root)
    specs_dir = sorted(p.name for p in (root / ".zorv" / "specs").iterdir())
    for title, task_id, message in [
        ("anything", "Bad_ID", "invalid character 'B'"),
        ("!!!", None, "workspace name cannot be empty"),
        ("x", "-x", "cannot start or end with a hyphen"),
    ]:
        with raises_zorv_error() as info:
            repo.create_task(title, task_id)
        assert str(info.value).startswith("invalid input: ") and message in str(info.value)
    assert cli_specs(zorv_binary, root) == before
    assert sorted(p.name for p in (root / ".zorv" / "specs").iterdir()) == specs_dir
    assert not (root / "workspaces").exists()
    assert [w["name"] for w in repo.list_workspaces()] == ["main"]


@pytest.mark.parametrize(
    "method, args, kwargs",
    [
        ("create_workspace", (), {}),
        ("create_workspace", (None,), {}),
        ("create_workspace", ("a", 1), {}),
        ("create_workspace", ("a",), {"source": "main"}),
        ("delete_workspace", ("a", 1), {}),
        ("delete_workspace", ("a",), {"keep_files": None}),
        ("list_workspaces", (1,), {}),
        ("assign_spec_to_workspace", ("x",), {}),
        ("unassign_spec_from_workspace", (b"x",), {}),
        ("create_task", (), {}),
        ("create_task", ("t", 5), {}),
    ],
)
def test_argument_rules(project, method, args, kwargs):
    root, repo = project
    with pytest.raises(TypeError):
        getattr(repo, method)(*args, **kwargs)
    assert not (root / ".zorv" / "ws").exists()


@pytest.mark.parametrize(
    "method, signature, first_line",
    [
        ("create_task", "($self, title, id=None)", "Create a task (spec + workspace) in one shot."),
        ("create_workspace", "($self, name, path=None, from_workspace=None)",
         "Create a new isolated parallel workspace."),
        ("delete_workspace", "($self, name, keep_files=False)",
         'Delete a workspace. Cannot delete "main".'),
        ("list_workspaces", "($self)", "List all workspaces."),
        ("assign_spec_to_workspace", "($self, spec_id, workspace)",
         "Assign a spec to a workspace."),
        ("unassign_spec_from_workspace", "($self, spec_id)",
         "Unassign a spec from its workspace, making it globally visible again."),
    ],
)
def test_text_signatures(method, signature, first_line):
    fn = getattr(Repository, method)
    assert fn.__text_signature__ == signature
    assert fn.__doc__.splitlines()[0] == first_line
