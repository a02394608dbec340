"""The module and the command line on one journey: what a refusal raises
and that it writes nothing, and that state, history, specs, context,
diverged branches and conflicts read the same through both, through a
restore, a conflict settled on the command line and the module's apply."""

import json
import subprocess

import pytest

from conftest import git_project, raises_zorv_error, recorded_state, run_zorv

from zorv._native import Repository

BASE = "def a():\n    return 1\n\n\ndef b():\n    return 2\n"


def cli_json(binary, root, *args):
    return json.loads(run_zorv(binary, root, *args, "--format", "json"))


@pytest.fixture
def project(tmp_path, zorv_binary):
    root = tmp_path / "proj"
    git_project(root, {"m.py": BASE})
    run_zorv(zorv_binary, root, "init", "--yes", "--bare")
    with open(root / ".zorv" / "config.toml", "a") as config:
        config.write("\n[watch]\nauto_converge_on_seal = false\n")
    return root, Repository.open(str(root))


def test_refusals_raise_and_write_nothing(project, zorv_binary):
    root, repo = project
    repo.add_spec(id="dropped", title="Dropped")
    (root / "m.py").write_text(BASE.replace("return 1", "return 10"))
    repo.seal("started", agent_id="agent-a", agent_type="agent", spec_id="dropped",
              status="in-progress")
    repo.cancel_spec("dropped")
    repo.add_spec(id="held", title="Held")
    repo.spec_claim("held", "agent-h")

    before = recorded_state(root)
    listed = run_zorv(zorv_binary, root, "spec", "status", "--format", "json")
    refusals = [
        (lambda: repo.spec_done("dropped", "done anyway"), "spec 'dropped' is Cancelled"),
        # agent-a's one claimed spec is withdrawn: it holds no work.
        (lambda: repo.spec_done(agent_id="agent-a"), "no spec claimed"),
        (lambda: repo.plan(["Parser", " "]), "task 2 of 2 has a blank title"),
        (lambda: repo.add_spec(title=" \t"), "a spec title cannot be blank"),
        (lambda: repo.create_task(" ", id="t"), "a spec title cannot be blank"),
        (lambda: repo.spec_claim("held", "agent-b"), "already claimed by agent 'agent-h'"),
        (lambda: repo.restore("ffffffff"), "seal not found: 'ffffffff'"),
        (lambda: repo.reopen_spec("dropped"), "can only reopen completed specs"),
    ]
    for call, says in refusals:
        with raises_zorv_error() as info:
            call()
        assert says in str(info.value)
        assert recorded_state(root) == before, says
    assert run_zorv(zorv_binary, root, "spec", "status", "--format", "json") == listed
    # A seal on the cancelled spec is kept, and leaves it unfinished.
    (root / "m.py").write_text(BASE.replace("return 1", "return 11"))
    repo.seal("more", agent_id="agent-a", agent_type="agent", spec_id="dropped")
    assert repo.get_spec("dropped")["status"] == "in-progress"
    assert repo.finish()["specs_finished"] == 0


def test_one_journey_reads_the_same_through_module_and_command_line(project, zorv_binary):
    root, repo = project
    repo.add_spec(id="one", title="One")
    repo.add_spec(id="two", title="Two")
    base = repo.log()[0]["id"]
    (root / "m.py").write_text(BASE.replace("return 1", "return 10"))
    good = repo.seal("one", agent_id="agent-one", agent_type="agent", spec_id="one",
                     status="complete")
    (root / "m.py").write_text("broken\n")
    repo.seal("one broken", agent_id="agent-one", agent_type="agent", spec_id="one",
              status="complete")
    repo.restore(good["id"])
    repo.restore(base)
    (root / "m.py").write_text(BASE.replace("return 1", "return 11"))
    repo.seal("two", agent_id="agent-two", agent_type="agent", spec_id="two", status="complete")

    def agree():
        assert repo.state() == cli_json(zorv_binary, root, "state")
        assert repo.log() == cli_json(zorv_binary, root, "log")
        assert repo.list_specs() == cli_json(zorv_binary, root, "spec", "status")
        ours, theirs = repo.context(), cli_json(zorv_binary, root, "context")
        for key in set(ours) | set(theirs):
            if key not in ("timestamp", "generated_at"):
                assert ours.get(key) == theirs.get(key), key
        diverged = [b["spec_id"] for b in repo.diverged_branches()]
        assert diverged == [b["spec_id"] for b in theirs.get("diverged_branches", [])]
        return diverged

    # The restored-away seal is no longer one's: one seal, and the merge
    # meets one's good work, not the broken file.
    assert repo.get_spec("one")["sealed_by"] == [good["id"]]
    assert agree() == ["one"]
    planned = repo.converge_all()
    assert planned == {**cli_json(zorv_binary, root, "converge-all", "--dry-run"),
                       "convergence_record": planned["convergence_record"]}
    assert [e["file_path"] for e in planned["escalations"]] == ["m.py"]
    assert "broken" not in json.dumps(planned["escalations"])

    # Settled on the command line, applied by the module.
    failed = subprocess.run([zorv_binary, "converge-all", "--apply"], cwd=root,
                            capture_output=True, text=True)
    assert failed.returncode == 1 and "zorv resolve" in failed.stderr
    run_zorv(zorv_binary, root, "resolve", "m.py", "--accept", "right")
    applied = repo.converge_all(apply=True)
    assert applied["applied"] and applied["is_clean"], applied
    assert (root / "m.py").read_text() == BASE.replace("return 1", "return 10")
    assert agree() == []
    assert repo.finish()["specs_finished"] == 2
