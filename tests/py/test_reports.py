import json
import threading

import pytest

from conftest import raises_zorv_error, run_zorv
from test_sealing import add_spec, cli_seal, project, write  # noqa: F401 (fixture)

from zorv._native import Repository

UNKNOWN_FORMAT = "unknown format: '{}' (expected 'dict', 'json', 'json-compact', or 'toon')"


def cli_json(binary, root, *args):
    return json.loads(run_zorv(binary, root, *args, "--format", "json"))


def paths(report):
    return [f["path"] for f in report["files"]]


def assert_totals(report):
    assert report["files_changed"] == len(report["files"])
    assert report["total_additions"] == sum(f["additions"] for f in report["files"])
    assert report["total_deletions"] == sum(f["deletions"] for f in report["files"])


@pytest.fixture
def worked(project, zorv_binary):
    """Spec A (complete, by agent-1) sealed a.txt, spec B (in progress, by
    agent-2) sealed b.txt, on top of the human base seal of base.txt; all
    three are changed again, and new.txt was never sealed."""
    root, repo = project
    add_spec(zorv_binary, root, "A")
    add_spec(zorv_binary, root, "B")
    write(root, "a.txt", "a\n")
    repo.seal("a", agent_id="agent-1", agent_type="agent", spec_id="A", status="complete")
    write(root, "b.txt", "b\n")
    repo.seal("b", agent_id="agent-2", agent_type="agent", spec_id="B", status="in-progress")
    statuses = {s["id"]: s["status"] for s in cli_json(zorv_binary, root, "spec", "status")}
    assert statuses == {"A": "complete", "B": "in-progress"}
    for name in ("base.txt", "a.txt", "b.txt"):
        write(root, name, "changed\nagain\n")
    write(root, "new.txt", "new\n")
    return root, repo


ALL = ["a.txt", "b.txt", "base.txt", "new.txt"]


@pytest.mark.parametrize(
    "kwargs, kept",
    [
        ({}, ALL),
        ({"include_all": True}, ALL),
        ({"agent": "agent-1"}, ["a.txt"]),
        ({"agent": "agent-1", "include_all": True}, ["a.txt"]),
        ({"agent": "agent-1", "completed": True}, ["a.txt"]),
        ({"agent": "agent-2", "completed": True}, []),
        ({"agent": "agent-2", "completed": True, "include_all": True}, ["b.txt"]),
        ({"completed": True}, ["a.txt"]),
        ({"completed": True, "include_all": True}, ["a.txt", "b.txt", "base.txt"]),
        ({"agent": "nobody"}, []),
        # The spec's own seals only, not the base seal its chain grew from.
        ({"spec": "A"}, ["a.txt"]),
        ({"spec": "B", "agent": "agent-1"}, ["b.txt"]),
        ({"file": "new.txt", "spec": "A"}, ["new.txt"]),
        ({"file": "./a.txt"}, []),
        ({"file": "A.TXT"}, []),
    ],
)
def test_diff_filters(worked, kwargs, kept):
    _, repo = worked
    report = repo.diff(**kwargs)
    assert paths(report) == kept
    assert report["description"] == "working tree vs HEAD"
    assert_totals(report)


def test_diff_matches_the_command_line(worked, zorv_binary):
    root, repo = worked
    assert repo.diff() == cli_json(zorv_binary, root, "diff")
    assert json.loads(repo.diff(format="json")) == repo.diff()
    assert "\n" not in repo.diff(format="json-compact")
    assert repo.diff(format="toon").startswith("# zorv diff |")
    # The command line names the filter in the description; the rest agrees.
    narrowed = cli_json(zorv_binary, root, "diff", "--agent", "agent-1")
    assert narrowed["description"] == "working tree vs HEAD (agent: agent-1)"
    narrowed["description"] = "working tree vs HEAD"
    assert narrowed == repo.diff(agent="agent-1")
    assert cli_json(zorv_binary, root, "diff", "--spec", "A")["files"] == repo.diff(spec="A")["files"]


def test_diff_with_unknown_or_ambiguous_spec_raises(worked, zorv_binary):
    root, repo = worked
    with raises_zorv_error() as info:
        repo.diff(spec="nothing-like-it")
    assert str(info.value).startswith("spec not found: 'nothing-like-it'")
    for spec_id in ("task-1", "task-2"):
        add_spec(zorv_binary, root, spec_id)
    with raises_zorv_error() as info:
        repo.diff(spec="task-")
    assert str(info.value).startswith("multiple specs match 'task-':")
    # The command line refuses the same references.
    done = run_zorv_status(zorv_binary, root, "diff", "--spec", "nothing-like-it")
    assert done.returncode == 1 and "spec not found" in done.stderr


def run_zorv_status(binary, root, *args):
    import subprocess

    return subprocess.run([binary, *args], cwd=root, capture_output=True, text=True)


def test_diff_of_unchanged_file_and_unknown_format(project):
    root, repo = project
    write(root, "a.txt", "x\n")
    report = repo.diff(file="base.txt")
    assert report == {
        "description": "working tree vs HEAD",
        "files": [],
        "files_changed": 0,
        "total_additions": 0,
        "total_deletions": 0,
    }
    for bad in ("xml", "Dict", " json"):
        with raises_zorv_error() as info:
            repo.diff(format=bad)
        assert str(info.value) == UNKNOWN_FORMAT.format(bad)


def test_diff_seal_and_diff_seals(project, zorv_binary):
    root, repo = project
    first = repo.log()[0]["id"]
    report = repo.diff_seal(first[:8])
    assert report["description"] == f"seal {first[:12]} vs empty"
    assert [(f["path"], f["change_type"]) for f in report["files"]] == [("base.txt", "added")]
    write(root, "base.txt", "base\nmore\n")
    second = repo.seal("more")["id"]
    report = repo.diff_seal(second)
    assert report["description"] == f"seal {second[:12]} vs parent"
    assert report["files"][0]["change_type"] == "modified"
    lines = report["files"][0]["hunks"][0]["lines"]
    assert {"op": "add", "content": "more", "old_lineno": None, "new_lineno": 2} in lines
    between = repo.diff_seals(first[:10], second[:10])
    assert between["description"] == f"seal {first[:12]}..{second[:12]}"
    assert between == cli_json(zorv_binary, root, "diff", "--from", first, "--to", second)
    assert repo.diff_seals(first, first)["files"] == []
    with raises_zorv_error() as info:
        repo.diff_seal("0000zzzz")
    assert str(info.value).startswith("seal not found: '0000zzzz'")
    with raises_zorv_error():
        repo.diff_seals(first, "0000zzzz")
    with raises_zorv_error() as info:
        repo.diff_seal(second, format="xml")
    assert str(info.value) == UNKNOWN_FORMAT.format("xml")


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda r: r.diff(spec=b"A"), TypeError),
        (lambda r: r.diff(completed=1), TypeError),
        (lambda r: r.diff(include_all=None), TypeError),
        (lambda r: r.diff(format=None), TypeError),
        (lambda r: r.diff_seal(), TypeError),
        (lambda r: r.diff_seals("a"), TypeError),
        (lambda r: r.status(format=None), TypeError),
        (lambda r: r.summary("x"), TypeError),
        (lambda r: r.context(seal_limit=None), TypeError),
        (lambda r: r.context(seal_limit=-1), OverflowError),
        (lambda r: r.context(seal_limit=2**64), OverflowError),
        (lambda r: r.context(seal_limit=1.0), TypeError),
        (lambda r: r.context(status=b"complete"), TypeError),
    ],
)
def test_report_argument_rules(project, call, error):
    _, repo = project
    with pytest.raises(error):
        call(repo)


def test_status_and_summary_match_the_command_line(worked, zorv_binary):
    root, repo = worked
    shown, ours = cli_json(zorv_binary, root, "status"), repo.status()
    shown.pop("timestamp"), ours.pop("timestamp")
    assert ours == shown
    assert list(json.loads(repo.status(format="json"))) == list(repo.status())
    assert repo.status(format="toon").startswith("# zorv status |")
    with raises_zorv_error() as info:
        repo.status(format="Dict")
    assert str(info.value) == UNKNOWN_FORMAT.format("Dict")
    assert repo.summary() == cli_json(zorv_binary, root, "summary")


@pytest.mark.parametrize("text", ["In-Progress", "in_progress", "pending", "", " complete"])
def test_context_refuses_unknown_status_filters(project, zorv_binary, text):
    root, repo = project
    with pytest.raises(ValueError) as info:
        repo.context(status=text)
    assert str(info.value) == (
        f"unknown status filter: '{text}' (use in-progress, complete, or blocked)"
    )
    # The refused call recorded no head: the next seal is a plain one.
    write(root, "x.txt", "x\n")
    cli_seal(zorv_binary, root, "by another process")
    write(root, "y.txt", "y\n")
    assert "conflict_warning" not in repo.seal("mine")


def test_context_filters_and_focus(worked, zorv_binary):
    root, repo = worked
    for status in (None, "in-progress", "complete", "blocked"):
        report = repo.context(status=status)
        assert all(s["status"] == status for s in report["recent_seals"] if status)
    assert repo.context(seal_limit=0)["recent_seals"] == []
    by_agent = repo.context(agent="agent-2")["recent_seals"]
    assert [s["agent"] for s in by_agent] == ["agent-2"]
    both = repo.context(spec="A", for_agent="agent-2")
    alone = repo.context(spec="A")
    both.pop("working_state", None), alone.pop("working_state", None)
    assert both == alone
    assert repo.context(format="toon").startswith("# zorv context |")
    assert json.loads(repo.context(format="json"))["zorv_version"] == repo.context()["zorv_version"]
    shown = cli_json(zorv_binary, root, "context")
    assert list(shown) == list(repo.context())


def test_context_records_the_head_even_for_an_unknown_format(project, zorv_binary):
    root, repo = project
    recorded = repo.log()[0]["id"]
    with raises_zorv_error() as info:
        repo.context(format="xml")
    assert str(info.value) == UNKNOWN_FORMAT.format("xml")
    write(root, "b.txt", "x\n")
    other = cli_seal(zorv_binary, root, "by another process")
    write(root, "b.txt", "y\n")
    warning = repo.seal("mine")["conflict_warning"]
    assert warning["expected_head"] == recorded and warning["actual_head"] == other["id"]


def test_context_without_seals_records_no_head(tmp_path, zorv_binary):
    repo = Repository.init(str(tmp_path))
    repo.context()
    write(tmp_path, "a.txt", "x\n")
    cli_seal(zorv_binary, tmp_path, "by another process")
    write(tmp_path, "b.txt", "x\n")
    assert "conflict_warning" not in repo.seal("first of mine")


def test_parallel_specs_give_no_false_conflict_warning(project, zorv_binary):
    """An agent on spec A reads the whole project's context while spec B
    moved the workspace HEAD; its next seal on A compares with A's head."""
    root, repo = project
    add_spec(zorv_binary, root, "A")
    add_spec(zorv_binary, root, "B")
    write(root, "a.txt", "a1\n")
    repo.seal("a1", spec_id="A", status="in-progress")
    write(root, "b.txt", "b1\n")
    repo.seal("b1", spec_id="B", status="in-progress")
    repo.context()
    write(root, "a.txt", "a2\n")
    assert "conflict_warning" not in repo.seal("a2", spec_id="A", status="in-progress")
    # Work that did land on A since the report is still reported.
    repo.context()
    write(root, "a.txt", "a3\n")
    theirs = repo.seal_with_check("a3 by another", spec_id="A", status="in-progress")
    write(root, "a.txt", "a4\n")
    warning = repo.seal("a4", spec_id="A", status="in-progress")["conflict_warning"]
    assert warning["intervening_seals"] == [theirs["id"]]
    assert warning["overlapping_files"] == ["a.txt"] and warning["is_clean"] is False


def test_methods_from_several_threads(worked):
    root, repo = worked
    expected = {
        "diff": repo.diff(),
        "status": repo.status(),
        "log": repo.log(),
        "state": repo.state(),
    }
    errors = []

    def work(i):
        try:
            for _ in range(5):
                assert repo.diff() == expected["diff"]
                assert repo.log() == expected["log"]
                assert repo.state() == expected["state"]
                repo.context(seal_limit=i)
                assert repo.status()["agents"] == expected["status"]["agents"]
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    # The object is still sound: a seal after all of it works and links up.
    made = repo.seal("after threads")
    assert made["parent"] == expected["log"][0]["id"]
