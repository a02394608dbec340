import json
import os
import subprocess

import pytest

from zorv import _native
from zorv._native import Repository

from conftest import raises_zorv_error, run_zorv

SKILL_COUNT = 21
FUNCTIONS = ("detect_frameworks", "install_hooks", "generate_skills", "remove_skills")


def git(root, *args):
    done = subprocess.run(
        ["git", "-c", "user.name=t", "-c", "user.email=t@example.com", *args],
        cwd=root, capture_output=True, text=True, check=True)
    return done.stdout.strip()


def git_project(root, files):
    root.mkdir(parents=True, exist_ok=True)
    git(root, "init", "-q", "-b", "trunk")
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "first")
    return root


def gitignore_entries(root):
    return [line for line in (root / ".gitignore").read_text().splitlines() if line == ".zorv/"]


def skill_dirs(root):
    return sorted(p.name for p in (root / ".claude" / "skills").iterdir() if p.is_dir())


def test_install_sets_up_a_git_project_once(tmp_path):
    root = git_project(tmp_path / "p", {"a.txt": "a\n", "src/b.txt": "b\n"})
    (root / ".gitignore").write_text("build/")  # the user's, without a final line feed
    git(root, "add", ".gitignore")
    git(root, "commit", "-q", "-m", "ignore")

    first = Repository.install(str(root))
    assert isinstance(first, dict)
    assert first["initialized"] and first["git_detected"] and first["git_imported"]
    assert not first["already_imported"] and not first["reimported"]
    assert first["git_branch"] == "trunk"
    assert first["git_head_short"] == git(root, "rev-parse", "HEAD")[:12]
    assert first["imported_files"] == 3
    assert first["repo_root"] == str(root.resolve())
    assert [f["framework"] for f in first["frameworks_detected"]] == ["claude-code", "codex"]
    assert "hooks_installed" not in first
    seal_id = first["imported_seal_id"]
    assert Repository.open(str(root)).get_seal(seal_id)["agent"]["id"] == "zorv-bridge"
    assert (root / ".zorvignore").is_file() and first["zorvignore_created"]
    # The state directory is kept out of git, after the user's own lines.
    assert (root / ".gitignore").read_text().startswith("build/\n")
    assert gitignore_entries(root) == [".zorv/"]
    assert ".zorv/" not in git(root, "status", "--porcelain", "--untracked-files=all")

    again = Repository.install(str(root))
    assert not again["initialized"] and not again["git_imported"]
    assert again["already_imported"] and again["imported_seal_id"] == seal_id
    assert again["import_skipped_reason"].startswith("already synced at ")
    assert not again["zorvignore_created"]
    assert gitignore_entries(root) == [".zorv/"]
    assert len(Repository.open(str(root)).log()) == 1


def test_install_reports_what_the_command_line_init_reports(tmp_path, zorv_binary):
    files = {"a.txt": "a\n", "dir/c.txt": "c\n"}
    ours = Repository.install(str(git_project(tmp_path / "py", files)))
    cli_root = git_project(tmp_path / "cli", files)
    theirs = json.loads(run_zorv(zorv_binary, cli_root, "init", "--yes", "--format", "json"))
    theirs.pop("hooks_installed", None)
    for varying in ("repo_root", "imported_seal_id", "git_head_short"):
        assert ours.pop(varying) and theirs.pop(varying)
    assert ours == theirs
    assert list(ours) == list(theirs)
    assert gitignore_entries(tmp_path / "py") == gitignore_entries(cli_root) == [".zorv/"]


def test_install_outside_git(tmp_path):
    result = Repository.install(str(tmp_path))
    assert result["initialized"] and not result["git_detected"] and not result["git_imported"]
    for key in ("imported_seal_id", "imported_files", "git_branch", "git_head_short",
                "git_dirty", "git_dirty_count", "import_skipped_reason", "import_error",
                "hooks_installed"):
        assert key not in result
    assert len(result["frameworks_detected"]) == 2
    assert gitignore_entries(tmp_path) == [".zorv/"]
    assert Repository.open(str(tmp_path)).log() == []


def test_install_failures_raise(tmp_path):
    # A .gitignore that cannot be written is an error, not a silent success.
    (tmp_path / ".gitignore").mkdir()
    with raises_zorv_error() as info:
        Repository.install(str(tmp_path))
    assert str(info.value).startswith("I/O error")
    # Store creation that fails raises its own error.
    blocked = tmp_path / "blocked"
    blocked.write_text("a file where a directory should be")
    with raises_zorv_error():
        Repository.install(str(blocked))


@pytest.mark.parametrize(
    "markers, claude, codex",
    [
        ({}, [], []),
        ({"CLAUDE.md": "file", ".claude": "dir"}, ["CLAUDE.md", ".claude/"], []),
        ({".claude": "file"}, [], []),  # only a directory counts
        ({"CLAUDE.md": "dir"}, ["CLAUDE.md"], []),  # any entry counts
        ({"AGENTS.md": "file", ".codex": "dir"}, [], [".codex/", "AGENTS.md"]),
        ({"AGENTS.md": "file", ".claude": "dir"}, [".claude/"], ["AGENTS.md"]),
    ],
)
def test_detect_frameworks(tmp_path, markers, claude, codex):
    for name, kind in markers.items():
        if kind == "dir":
            (tmp_path / name).mkdir()
        else:
            (tmp_path / name).write_text("x\n")
    assert _native.detect_frameworks(str(tmp_path)) == [
        {"framework": "claude-code", "detected": bool(claude), "indicators": claude},
        {"framework": "codex", "detected": bool(codex), "indicators": codex},
    ]


def test_detect_frameworks_on_a_missing_directory(tmp_path):
    assert [d["detected"] for d in _native.detect_frameworks(str(tmp_path / "nope"))] == [
        False, False]


def test_install_hooks_without_frameworks_or_store(tmp_path):
    assert _native.install_hooks(str(tmp_path)) == []
    assert gitignore_entries(tmp_path) == [".zorv/"]
    assert not (tmp_path / ".zorv").exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == [".gitignore"]


def test_install_hooks_on_claude_and_codex_projects(tmp_path):
    Repository.init(str(tmp_path))
    (tmp_path / ".claude").mkdir()
    (tmp_path / "AGENTS.md").write_text("# Our agents\n\nBe kind.\n")
    first = _native.install_hooks(path=str(tmp_path))
    assert [r["framework"] for r in first] == ["claude-code", "codex", "custom"]
    claude, codex, custom = first
    assert "CLAUDE.md" in claude["files_created"]
    assert all(not os.path.isabs(p) for p in claude["files_created"] + claude["files_updated"])
    assert codex == {"framework": "codex", "files_created": [], "files_updated": ["AGENTS.md"]}
    assert custom == {"framework": "custom",
                      "files_created": [".zorv/AGENT_INSTRUCTIONS.md"], "files_updated": []}
    assert (tmp_path / "AGENTS.md").read_text().startswith("# Our agents\n\nBe kind.\n")
    assert skill_dirs(tmp_path) and all(n.startswith("zorv-") for n in skill_dirs(tmp_path))
    assert json.loads((tmp_path / ".claude" / "settings.json").read_text())

    # Run again, nothing is out of date: the detected frameworks still answer,
    # the generic instructions do not.
    again = _native.install_hooks(str(tmp_path))
    assert again == [
        {"framework": "claude-code", "files_created": [], "files_updated": []},
        {"framework": "codex", "files_created": [], "files_updated": []},
    ]
    assert gitignore_entries(tmp_path) == [".zorv/"]

    # A stale instructions file is brought back up to date.
    (tmp_path / ".zorv" / "AGENT_INSTRUCTIONS.md").write_text("old\n")
    assert _native.install_hooks(str(tmp_path))[-1] == {
        "framework": "custom", "files_created": [], "files_updated": [".zorv/AGENT_INSTRUCTIONS.md"]}


def test_install_hooks_stops_at_the_first_error_keeping_what_it_wrote(tmp_path):
    Repository.init(str(tmp_path))
    (tmp_path / ".gitignore").mkdir()
    with raises_zorv_error() as info:
        _native.install_hooks(str(tmp_path))
    assert str(info.value).startswith("I/O error")
    assert (tmp_path / ".zorv" / "AGENT_INSTRUCTIONS.md").is_file()


def test_generate_and_remove_skills_leave_user_files_alone(tmp_path):
    assert _native.generate_skills(str(tmp_path)) == {
        "created": SKILL_COUNT, "updated": 0, "skipped": 0}
    made = skill_dirs(tmp_path)
    assert len(made) == SKILL_COUNT
    assert _native.generate_skills(str(tmp_path)) == {
        "created": 0, "updated": 0, "skipped": SKILL_COUNT}
    edited = tmp_path / ".claude" / "skills" / made[0] / "SKILL.md"
    original = edited.read_text()
    edited.write_text("mine\n")
    assert _native.generate_skills(str(tmp_path)) == {
        "created": 0, "updated": 1, "skipped": SKILL_COUNT - 1}
    assert edited.read_text() == original

    skills = tmp_path / ".claude" / "skills"
    (skills / "my-skill").mkdir()
    (skills / "my-skill" / "SKILL.md").write_text("user skill\n")
    (skills / "zorv-notes").write_text("a file, not a skill\n")
    assert sorted(_native.remove_skills(str(tmp_path))) == made
    assert sorted(p.name for p in skills.iterdir()) == ["my-skill", "zorv-notes"]
    assert (skills / "my-skill" / "SKILL.md").read_text() == "user skill\n"
    assert _native.remove_skills(str(tmp_path)) == []


def test_remove_skills_drops_the_emptied_directory(tmp_path):
    assert _native.remove_skills(str(tmp_path)) == []
    _native.generate_skills(str(tmp_path))
    removed = _native.remove_skills(str(tmp_path))
    assert len(removed) == SKILL_COUNT and all(isinstance(n, str) for n in removed)
    assert not (tmp_path / ".claude" / "skills").exists()
    assert (tmp_path / ".claude").is_dir()


def test_generate_skills_failure_raises(tmp_path):
    (tmp_path / ".claude").write_text("not a directory\n")
    with raises_zorv_error() as info:
        _native.generate_skills(str(tmp_path))
    assert str(info.value).startswith("I/O error")


CALLABLES = [Repository.install] + [getattr(_native, name) for name in FUNCTIONS]


@pytest.mark.parametrize("function", CALLABLES, ids=lambda f: f.__name__)
@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((None,), {}), ((b"dir",), {}), ((3,), {}), (("a", "b"), {}),
     ((), {"where": "a"}), (("a",), {"path": "a"})],
)
def test_argument_rules(tmp_path, monkeypatch, function, args, kwargs):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        function(*args, **kwargs)
    assert list(tmp_path.iterdir()) == []  # refused before any work


@pytest.mark.parametrize(
    "function, doc",
    [
        (Repository.install, "One-command setup: init + detect git + import baseline."),
        (_native.detect_frameworks, "Detect agent frameworks in a project directory."),
        (_native.install_hooks, "Install zorv hooks for all detected agent frameworks."),
        (_native.generate_skills, "Generate zorv skill directories in `.claude/skills/`."),
        (_native.remove_skills, "Remove zorv skill directories from `.claude/skills/`.\n"
                                "Returns a list of removed skill directory names."),
    ],
    ids=lambda v: getattr(v, "__name__", "doc"),
)
def test_doc_texts(function, doc):
    assert function.__text_signature__ == "(path)"
    assert function.__doc__ == doc


def test_install_is_static_and_returns_data(tmp_path):
    assert isinstance(Repository.__dict__["install"], staticmethod)
    assert isinstance(Repository.install(path=str(tmp_path)), dict)


@pytest.mark.skipif(not os.environ.get("ZORV_BUILD_DIR"), reason="ZORV_BUILD_DIR not set")
def test_installed_module_imports_beside_the_program(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["ZORV_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, capture_output=True)
    assert (prefix / "bin" / "zorv").is_file()
    package = prefix / "lib" / "python3" / "dist-packages"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(package)
    done = subprocess.run(
        ["/usr/bin/python3", "-c",
         "import zorv._native as n; print(n.__file__); "
         "print(n.detect_frameworks('.')[0]['framework'])"],
        cwd=tmp_path, env=env, capture_output=True, text=True, check=True)
    where, framework = done.stdout.splitlines()
    assert where.startswith(str(package / "zorv" / "_native"))
    assert framework == "claude-code"
