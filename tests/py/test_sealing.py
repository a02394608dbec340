import json
import os
import subprocess

import pytest

from zorv._native import Repository

from conftest import raises_zorv_error, run_zorv

NOTHING = "no changes to seal — working directory matches last seal"
GHOST = (
    "GHOST_WORK: 0 file changes detected but summary is non-empty. Another agent may have "
    "sealed overlapping files first. Check `zorv context` for file ownership."
)


def write(root, name, text):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


@pytest.fixture
def project(tmp_path):
    """A fresh repository whose initial files are sealed already."""
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    repo = Repository.init(str(tmp_path))
    write(tmp_path, "base.txt", "base\n")
    repo.seal("base")
    return tmp_path, repo


def add_spec(binary, root, spec_id, scope=None, agent=None):
    run_zorv(binary, root, "spec", "add", "--id", spec_id, "--title", spec_id)
    if agent:
        run_zorv(binary, root, "spec", "claim", spec_id, "--agent", agent)
    if scope is not None:
        path = root / ".zorv" / "specs" / f"{spec_id}.json"
        data = json.loads(path.read_text())
        data["file_scope"] = scope
        path.write_text(json.dumps(data))


def cli_seal(binary, root, summary):
    run_zorv(binary, root, "seal", "-s", summary)
    return json.loads(run_zorv(binary, root, "log", "--format", "json", "--limit", "1"))[0]


def test_seal_result_matches_the_stored_seal_and_the_command_line(project, zorv_binary):
    root, repo = project
    write(root, "a.txt", "one\n")
    made = repo.seal("add a", tests_passed=3, tests_failed=0, linted=True, status="blocked")
    assert "seal" not in made
    assert made["summary"] == "add a" and made["status"] == "blocked"
    assert made["verification"] == {"tests_passed": 3, "tests_failed": 0, "linted": True}
    assert [c["path"] for c in made["changes"]] == ["a.txt"]
    assert made == repo.get_seal(made["id"])
    shown = json.loads(run_zorv(zorv_binary, root, "log", "--format", "json", "--limit", "1"))
    assert shown[0] == made
    # A seal made by the command line reads back the same through the module.
    write(root, "b.txt", "two\n")
    other = cli_seal(zorv_binary, root, "add b")
    assert Repository.open(str(root)).get_seal(other["id"]) == other


def test_empty_seals_and_the_ghost_work_hint(project):
    root, repo = project
    with raises_zorv_error() as info:
        repo.seal("nothing")
    assert str(info.value) == NOTHING
    with raises_zorv_error():
        repo.seal("no paths", paths=[])
    made = repo.seal("metadata", allow_empty=True)
    assert made["changes"] == [] and made["hints"] == [GHOST]
    assert "hints" not in repo.seal("", allow_empty=True)
    write(root, "a.txt", "x\n")
    write(root, "b.txt", "y\n")
    only_a = repo.seal("only a", paths=("a.txt",))
    assert [c["path"] for c in only_a["changes"]] == ["a.txt"]
    assert [c["path"] for c in repo.state()["changes"]] == ["b.txt"]


@pytest.mark.parametrize(
    "kwargs, error, words",
    [
        ({}, TypeError, "summary"),
        ({"summary": 1}, TypeError, "summary"),
        ({"summary": "s", "paths": "a.txt"}, TypeError, "paths"),
        ({"summary": "s", "paths": ["a", 1]}, TypeError, "paths"),
        ({"summary": "s", "agent_id": None}, TypeError, "agent_id"),
        ({"summary": "s", "status": None}, TypeError, "status"),
        ({"summary": "s", "tests_passed": -1}, OverflowError, "tests_passed"),
        ({"summary": "s", "tests_failed": 2**32}, OverflowError, "tests_failed"),
        ({"summary": "s", "linted": 1}, TypeError, "linted"),
        ({"summary": "s", "allow_empty": None}, TypeError, "allow_empty"),
        ({"summary": "s", "expected_head": "x"}, TypeError, "expected_head"),
    ],
)
def test_seal_argument_rules(project, kwargs, error, words):
    _, repo = project
    with pytest.raises(error, match=words):
        repo.seal(**kwargs)


def test_seal_with_check_argument_rules(project):
    _, repo = project
    with pytest.raises(TypeError, match="paths"):
        repo.seal_with_check("s", paths=["a"])
    with pytest.raises(TypeError, match="takes 10 positional"):
        repo.seal_with_check(*(["s"] + [None] * 10))
    assert Repository.seal.__text_signature__.startswith("($self, summary, agent_id=")
    assert "expected_head=None" in Repository.seal_with_check.__text_signature__


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"agent_type": "robot"}, "agent"),
        ({"agent_type": "robot", "status": "bogus"}, "agent"),
        ({"status": "bogus"}, "status"),
        ({"spec_id": "/etc"}, "path rejected (traversal): /etc"),
        ({"spec_id": "a/../b"}, "path rejected (traversal): a/../b"),
        ({"spec_id": ".."}, "path rejected (traversal): .."),
        ({"spec_id": "no-such-spec"}, "spec not found: 'no-such-spec'"),
        ({"agent_id": "bad id!"}, "agent"),
    ],
)
def test_refused_seals_record_nothing(project, kwargs, message):
    root, repo = project
    write(root, "a.txt", "x\n")
    before = repo.log()
    for method in (repo.seal, repo.seal_with_check):
        with raises_zorv_error() as info:
            method("s", **kwargs)
        assert message in str(info.value).lower() or message in str(info.value)
    assert repo.log() == before
    assert not (root / ".zorv" / "workspaces" / "main" / "heads" / "no-such-spec").exists()


def test_claimed_spec_links_agent_seals(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "alpha", agent="bot-1")
    write(root, "a.txt", "x\n")
    made = repo.seal("work", agent_id="bot-1", agent_type="agent", status="in-progress")
    assert made["spec_id"] == "alpha"
    # "human" makes no lookup; any other spelling does, and finds nothing here.
    write(root, "b.txt", "x\n")
    assert repo.seal("h", agent_id="Human")["spec_id"] is None
    add_spec(zorv_binary, root, "beta", agent="bot-1")
    write(root, "c.txt", "x\n")
    assert repo.seal("two claims", agent_id="bot-1", agent_type="agent")["spec_id"] is None


def test_file_scope_warning_and_hint(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "scoped", scope=["src/"])
    outside = [f"f{i}.txt" for i in range(7)]
    for name in outside + ["src/in.txt"]:
        write(root, name, "x\n")
    made = repo.seal("scoped work", spec_id="scoped")
    warning = made["file_scope_warning"]
    assert warning["spec_id"] == "scoped" and warning["declared_scope"] == ["src/"]
    assert warning["out_of_scope_files"] == outside
    assert warning["in_scope_files"] == ["src/in.txt"]
    assert made["hints"] == [
        "SCOPE: 7 file(s) outside spec 'scoped' scope: f0.txt, f1.txt, f2.txt, f3.txt, f4.txt"
    ]
    assert list(made)[-2:] == ["file_scope_warning", "hints"]


def test_context_head_slot(project, zorv_binary):
    root, repo = project
    recorded = repo.log()[0]["id"]
    if not hasattr(repo, "context"):
        pytest.skip("Repository.context is not built yet")
    repo.context()
    # A failed seal keeps the recorded head.
    with raises_zorv_error():
        repo.seal("nothing yet")
    # seal_with_check neither reads nor empties it.
    write(root, "a.txt", "x\n")
    assert "conflict_warning" not in repo.seal_with_check("checked")
    write(root, "b.txt", "x\n")
    other = cli_seal(zorv_binary, root, "by another process")
    write(root, "b.txt", "y\n")
    made = repo.seal("mine")
    warning = made["conflict_warning"]
    assert warning["expected_head"] == recorded
    assert warning["actual_head"] == other["id"]
    assert other["id"] in warning["intervening_seals"]
    assert warning["is_clean"] is False and warning["overlapping_files"] == ["b.txt"]
    write(root, "c.txt", "x\n")
    assert "conflict_warning" not in repo.seal("after")
    # An explicit-path seal consumes the slot without a warning.
    repo.context()
    write(root, "d.txt", "x\n")
    cli_seal(zorv_binary, root, "another")
    write(root, "e.txt", "x\n")
    assert "conflict_warning" not in repo.seal("paths", paths=["e.txt"])
    write(root, "f.txt", "x\n")
    assert "conflict_warning" not in repo.seal("plain")


def test_seal_with_check_expected_heads(project, zorv_binary):
    root, repo = project
    head = repo.log()[0]["id"]
    write(root, "a.txt", "x\n")
    assert "conflict_warning" not in repo.seal_with_check("current", expected_head=head)
    write(root, "b.txt", "x\n")
    made = repo.seal_with_check("unknown", expected_head="ffff0000")
    assert "conflict_warning" not in made and repo.log()[0]["id"] == made["id"]
    write(root, "c.txt", "x\n")
    stale = repo.seal_with_check("stale", expected_head=head[:12])
    warning = stale["conflict_warning"]
    assert warning["expected_head"] == head and warning["is_clean"] is True
    assert warning["intervening_seals"][-1] != head and len(warning["intervening_seals"]) == 2
    assert list(warning) == [
        "expected_head",
        "actual_head",
        "intervening_seals",
        "intervening_files",
        "overlapping_files",
        "is_clean",
    ]
