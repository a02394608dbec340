import contextlib
import hashlib
import os
import subprocess

import pytest

AGENT_VARIABLES = (
    "ZORV_AGENT_ID",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_SESSION_ID",
    "ANTHROPIC_SESSION_ID",
    "CLAUDECODE",
    "CODEX_SESSION",
    "CODEX_SESSION_ID",
    "ZORV_FORMAT",
)


@pytest.fixture(autouse=True)
def isolated_env(tmp_path_factory, monkeypatch):
    """A private HOME and no agent identity or format from the caller."""
    monkeypatch.setenv("HOME", str(tmp_path_factory.mktemp("home")))
    for name in AGENT_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")


@pytest.fixture
def zorv_binary():
    path = os.environ.get("ZORV_BINARY")
    if not path:
        pytest.skip("ZORV_BINARY names no built program")
    return path


def run_zorv(binary, cwd, *args):
    """Runs the built program in `cwd`; fails the test on a non-zero status."""
    done = subprocess.run([binary, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


@contextlib.contextmanager
def raises_zorv_error():
    """pytest.raises for zorv.ZorvError raised by the module or by the test
    probe, which holds its own copy of the class."""
    with pytest.raises(Exception) as info:
        yield info
    assert (type(info.value).__module__, type(info.value).__name__) == ("zorv", "ZorvError")


def git(root, *args):
    """Runs git in `root`; fails the test on a non-zero status."""
    return subprocess.run(["git", *args], cwd=root, capture_output=True, text=True, check=True).stdout


def git_project(root, files):
    """A git repository at `root` (made here) whose first commit, by the
    lead, holds `files` (name to text)."""
    root.mkdir()
    for name, text in files.items():
        (root / name).write_text(text)
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Lead")
    git(root, "config", "user.email", "lead@example.com")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")


def sealed_base(root):
    """A git project at `root` (its files already written) with zorv set up,
    post-seal convergence off so only the convergence under test runs, and
    the files sealed: the repository and the base seal's id."""
    from zorv._native import Repository

    subprocess.run(["git", "init", "-q", str(root)], check=True)
    repo = Repository.init(str(root))
    config = root / ".zorv" / "config.toml"
    old = config.read_text() if config.exists() else ""
    config.write_text(old + "\n[watch]\nauto_converge_on_seal = false\n")
    repo.seal("base")
    return repo, (root / ".zorv/workspaces/main/HEAD").read_text().strip()


def recorded_state(root):
    """Every file of .zorv/ by content, but the logs, caches and stored
    contents a refusal may leave (no record names them)."""
    skipped = ("security/", "objects/", "history-cache")
    return {
        str(p.relative_to(root / ".zorv")): hashlib.sha256(p.read_bytes()).hexdigest()
        for p in sorted((root / ".zorv").rglob("*"))
        if p.is_file()
        and not str(p.relative_to(root / ".zorv")).startswith(skipped)
        and p.name not in ("spec-claims", "version.toml")
    }
