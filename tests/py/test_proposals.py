import json
import re
import subprocess

import pytest

from conftest import raises_zorv_error, run_zorv

from zorv._native import Repository


@pytest.fixture
def repo(tmp_path):
    return tmp_path, Repository.init(str(tmp_path))


def stored(root, proposal_id):
    return json.loads((root / ".zorv" / "proposals" / f"{proposal_id}.json").read_text())


def test_propose_returns_the_stored_pending_proposal(repo):
    root, r = repo
    made = r.propose(["a"], "Add login")
    assert re.fullmatch(r"prop-\d{8}-\d{6}", made["id"])
    assert list(made) == [
        "id", "spec_ids", "message", "proposed_by", "strategy", "status", "created_at"
    ]
    assert made["spec_ids"] == ["a"] and made["message"] == "Add login"
    assert (made["proposed_by"], made["strategy"], made["status"]) == ("cli", "single", "pending")
    assert made == stored(root, made["id"])
    odd = r.propose(spec_ids=(), message="", proposed_by="orchestrator", strategy="anything")
    assert odd["spec_ids"] == [] and odd["strategy"] == "anything"
    assert r.list_proposals()[0] == odd


def test_superseding_and_ids_within_one_second(repo):
    root, r = repo
    first = r.propose(["a"], "m1")
    second = r.propose(["a", "b"], "m2")
    third = r.propose(["c"], "m3")
    # Proposals made within one second each keep their own file.
    assert len({first["id"], second["id"], third["id"]}) == 3
    listed = {p["id"]: p for p in r.list_proposals()}
    assert len(listed) == 3
    old = listed[first["id"]]
    assert old["status"] == "superseded" and old["superseded_by"] == second["id"]
    assert "resolved_at" in old and "commit_hash" not in old
    assert listed[second["id"]]["status"] == "pending"
    assert listed[third["id"]]["status"] == "pending"
    # Only pending proposals are superseded.
    r.reject_proposal(third["id"])
    r.propose(["c"], "m4")
    assert stored(root, third["id"])["status"] == "rejected"


def test_accept_and_reject_are_final(repo):
    root, r = repo
    accepted = r.accept_proposal(r.propose(["a"], "m")["id"])
    assert accepted["status"] == "accepted" and accepted["commit_hash"] == ""
    assert "resolved_at" in accepted
    rejected = r.reject_proposal(r.propose(["b"], "m")["id"])
    assert rejected["status"] == "rejected" and "commit_hash" not in rejected
    for method in ("accept_proposal", "reject_proposal"):
        for done, name in ((accepted, "Accepted"), (rejected, "Rejected")):
            with raises_zorv_error() as info:
                getattr(Repository.open(str(root)), method)(done["id"])
            assert str(info.value) == f"proposal '{done['id']}' is not pending (status: {name})"
    with raises_zorv_error() as info:
        r.reject_proposal("prop-19990101-000000")
    assert str(info.value) == "proposal 'prop-19990101-000000' not found"


def test_proposal_ids_cannot_leave_the_store(repo):
    root, r = repo
    (root / "outside.json").write_text("{}")
    for bad in ("../outside", "a/b"):
        with raises_zorv_error() as info:
            r.accept_proposal(bad)
        assert str(info.value) == f"path rejected (traversal): {bad}"
    with raises_zorv_error():
        r.reject_proposal("..")


def test_listing_order_and_what_is_left_out(repo):
    root, r = repo
    assert r.list_proposals() == []
    # Creation times are kept to the nanosecond, so two proposals in one
    # second still list newest first.
    older = r.propose(["a"], "m1")
    newer = r.propose(["b"], "m2")
    (root / ".zorv" / "proposals" / "stray.json").write_text('{"not": "a proposal"}')
    (root / ".zorv" / "proposals" / "notes.txt").write_text("x")
    assert [p["id"] for p in r.list_proposals()] == [newer["id"], older["id"]]


@pytest.mark.parametrize(
    "method, args",
    [
        ("propose", ("a", "m")),
        ("propose", (["a"], None)),
        ("propose", (["a"],)),
        ("propose", (["a", 1], "m")),
        ("propose", (["a"], "m", None)),
        ("propose", (["a"], "m", "cli", None)),
        ("list_proposals", (1,)),
        ("accept_proposal", ()),
        ("accept_proposal", (None,)),
        ("reject_proposal", (b"prop",)),
    ],
)
def test_argument_errors_touch_nothing(repo, method, args):
    root, r = repo
    with pytest.raises(TypeError):
        getattr(r, method)(*args)
    assert not (root / ".zorv" / "proposals").exists()


def test_one_store_with_the_command_line(tmp_path, zorv_binary):
    root = tmp_path
    run_zorv(zorv_binary, root, "init")
    r = Repository.open(str(root))
    made = r.propose(["spec-x"], "From Python\nsecond line", "py-agent")
    shown = run_zorv(zorv_binary, root, "finish", "--proposals")
    assert made["id"] in shown and "spec-x" in shown and "From Python" in shown
    assert "py-agent" in shown
    run_zorv(zorv_binary, root, "finish", "--reject", made["id"])
    assert r.list_proposals()[0]["status"] == "rejected"
    assert "No pending proposals." in run_zorv(zorv_binary, root, "finish", "--proposals")
    with raises_zorv_error():
        r.accept_proposal(made["id"])
    # A proposal the command line rejects after Python accepted it is refused there.
    other = r.propose(["spec-y"], "second")
    r.accept_proposal(other["id"])
    done = subprocess.run(
        [zorv_binary, "finish", "--reject", other["id"]], cwd=root, capture_output=True, text=True
    )
    assert done.returncode != 0
    assert f"proposal '{other['id']}' is not pending (status: Accepted)" in done.stderr


def test_text_signatures():
    assert Repository.propose.__text_signature__ == (
        '($self, spec_ids, message, proposed_by="cli", strategy="single")'
    )
    assert Repository.list_proposals.__text_signature__ == "($self)"
    assert Repository.accept_proposal.__text_signature__ == "($self, proposal_id)"
    assert Repository.reject_proposal.__doc__.startswith("Reject a pending proposal.")
