import json
import subprocess

import pytest

from conftest import raises_zorv_error, run_zorv
from test_sealing import project, write  # noqa: F401 (fixture)

from zorv._native import Repository

SEAL_KEYS = [
    "seal_id",
    "content_hash_valid",
    "chain_hash_valid",
    "signature_present",
    "signature_valid",
    "error",
]
# verify_seal's result: the record above, then the command line's verdict.
VERDICT_KEYS = SEAL_KEYS + ["verdict", "unverified_reason"]
CHAIN_KEYS = [
    "total_seals",
    "verified",
    "unsecured",
    "failures",
    "valid",
    "verdict",
    "seals_unverified",
    "unverified",
]
CLEAN = {"verdict": "valid", "seals_unverified": 0, "unverified": []}


def record(result):
    """The SealVerification record of a verify_seal result."""
    return {k: result[k] for k in SEAL_KEYS}


@pytest.fixture
def signed(project, zorv_binary):
    """The project with two seals by the registered agent 'bot', newest first."""
    root, repo = project
    run_zorv(zorv_binary, root, "agent", "register", "bot")
    ids = []
    for text in ("one\n", "two\n"):
        write(root, "a.txt", text)
        ids.append(repo.seal("bot work", agent_id="bot", agent_type="agent")["id"])
    return root, repo, ids[::-1]


def seal_file(root, seal_id):
    return root / ".zorv" / "seals" / f"{seal_id}.json"


def edit_seal(root, seal_id, change):
    path = seal_file(root, seal_id)
    data = json.loads(path.read_text())
    change(data)
    path.write_text(json.dumps(data))


def auth_failures(root):
    log = root / ".zorv" / "security" / "events.jsonl"
    if not log.exists():
        return 0
    return sum(
        json.loads(line)["event_type"] == "authentication_failure"
        for line in log.read_text().splitlines()
        if line.strip()
    )


def cli_chain(binary, root):
    """The command line's chain report; it exits non-zero on an invalid chain."""
    done = subprocess.run(
        [binary, "verify", "--format", "json"], cwd=root, capture_output=True, text=True
    )
    report = json.loads(done.stdout)
    # The command line also gives its author verdict; the module's record
    # has the hash and signature checks.
    return {k: report[k] for k in ("valid", "seals_checked", "seals_verified", "seals_unsecured", "failures")}


def as_cli_chain(chain):
    return {
        "valid": chain["valid"],
        "seals_checked": chain["total_seals"],
        "seals_verified": chain["verified"],
        "seals_unsecured": chain["unsecured"],
        "failures": [{"seal": f["seal_id"][:12], "error": f["error"]} for f in chain["failures"]],
    }


def test_clean_chain_verifies_and_matches_the_command_line(signed, zorv_binary):
    root, repo, ids = signed
    plain = repo.verify_chain()
    assert list(plain) == CHAIN_KEYS
    assert plain == {"total_seals": 3, "verified": 3, "unsecured": 0, "failures": [], "valid": True, **CLEAN}
    assert repo.verify_chain(use_convergence_key=True) == plain
    assert as_cli_chain(plain) == cli_chain(zorv_binary, root)

    unchecked = repo.verify_seal(ids[0])
    assert list(unchecked) == VERDICT_KEYS
    assert (unchecked["verdict"], unchecked["unverified_reason"]) == ("valid", None)
    assert unchecked["signature_present"] and unchecked["signature_valid"] is None
    checked = repo.verify_seal(ids[0][:10], True)
    assert checked == dict(unchecked, signature_valid=True)
    cli = json.loads(run_zorv(zorv_binary, root, "verify", "--seal", ids[0], "--format", "json"))
    assert {k: cli[k] for k in VERDICT_KEYS} == checked and cli["valid"] is True
    # Signed by their own agent and checked with that agent's key: nothing
    # is logged as an authentication failure.
    assert auth_failures(root) == 0


def forge_signature(data):
    sig = data["signature"]
    data["signature"] = ("1" if sig[0] == "0" else "0") + sig[1:]


def test_forged_signature_fails_and_shows_in_failures(signed, zorv_binary):
    root, repo, ids = signed
    edit_seal(root, ids[0], forge_signature)
    seal = repo.verify_seal(ids[0], True)
    assert seal["content_hash_valid"] and seal["chain_hash_valid"]
    assert seal["signature_valid"] is False
    assert seal["error"] == "signature verification failed"
    assert repo.verify_seal(ids[0])["signature_valid"] is None

    chain = repo.verify_chain(True)
    assert chain["valid"] is False and chain["verified"] == 2
    assert chain["failures"] == [record(seal)]
    assert as_cli_chain(chain) == cli_chain(zorv_binary, root)
    # Without signature checks the hashes still hold.
    assert repo.verify_chain()["valid"] is True
    assert auth_failures(root) > 0


@pytest.mark.parametrize(
    "edit, verdict, reason",
    [
        (None, "valid", None),
        # The signature is not covered by the hashes: dropping it leaves
        # them whole, and the seal can no longer be tied to its agent.
        (lambda data: data.pop("signature"), "unverified", "not signed"),
        (forge_signature, "invalid", None),
    ],
    ids=["signed", "signature dropped", "signature forged"],
)
def test_verdict_is_the_command_lines(signed, zorv_binary, edit, verdict, reason):
    root, repo, ids = signed
    if edit:
        edit_seal(root, ids[0], edit)
    cli_seal = json.loads(
        subprocess.run(
            [zorv_binary, "verify", "--seal", ids[0], "--format", "json"],
            cwd=root, capture_output=True, text=True,
        ).stdout
    )
    cli = json.loads(
        subprocess.run(
            [zorv_binary, "verify", "--format", "json"], cwd=root, capture_output=True, text=True
        ).stdout
    )
    assert (cli_seal["verdict"], cli_seal["unverified_reason"]) == (verdict, reason)
    assert cli["verdict"] == verdict
    for use_key in (False, True):
        seal = repo.verify_seal(ids[0], use_key)
        assert (seal["verdict"], seal["unverified_reason"]) == (verdict, reason)
        chain = repo.verify_chain(use_key)
        assert list(chain) == CHAIN_KEYS
        assert chain["verdict"] == verdict
        assert chain["seals_unverified"] == cli["seals_unverified"] == len(chain["unverified"])
        assert [(u["seal_id"][:12], u["error"]) for u in chain["unverified"]] == [
            (u["seal"], u["reason"]) for u in cli["unverified"]
        ]
    if verdict == "unverified":
        assert repo.verify_chain()["unverified"] == [
            {
                "seal_id": ids[0],
                "content_hash_valid": True,
                "chain_hash_valid": True,
                "signature_present": False,
                "signature_valid": None,
                "error": reason,
            }
        ]
        # Nothing failed: the counts and `valid` keep their meaning.
        assert repo.verify_chain()["valid"] is True


def test_tampered_seal_record_fails(signed, zorv_binary):
    root, repo, ids = signed
    edit_seal(root, ids[1], lambda data: data.update(summary="rewritten"))
    seal = repo.verify_seal(ids[1], True)
    assert seal["content_hash_valid"] is False
    assert seal["error"].startswith("content_hash mismatch: expected ")
    for use_key in (False, True):
        chain = repo.verify_chain(use_key)
        assert chain["valid"] is False and chain["total_seals"] == 3
        assert [f["seal_id"] for f in chain["failures"]] == [ids[1]]
        assert as_cli_chain(chain) == cli_chain(zorv_binary, root)
    # The signature covers the stored hashes, so it still holds; the failed
    # seal's entry carries that result only once signatures are asked for.
    assert repo.verify_chain(True)["failures"][0]["signature_valid"] is True
    assert repo.verify_chain()["failures"][0]["signature_valid"] is None


@pytest.mark.parametrize(
    "edit, message",
    [
        ("trust", "the record of agent 'bot' does not check"),
        ("key", "the record of agent 'bot' holds no valid public key"),
    ],
)
def test_record_that_does_not_check_leaves_the_signature_unchecked(
    signed, zorv_binary, edit, message
):
    root, repo, ids = signed
    record = root / ".zorv" / "agents" / "bot.json"
    data = json.loads(record.read_text())
    if edit == "trust":
        data["trust_level"] = "full"  # raised by hand: the signature no longer holds
    else:
        data["public_key"] = "zz" * 32
        data.pop("signature")  # as a record from before records were signed
    record.write_text(json.dumps(data))
    events = root / ".zorv" / "security" / "events.jsonl"
    before = events.read_text() if events.exists() else ""
    # The seal's own result tells why its signature went unchecked; its
    # hashes are still checked.
    seal = repo.verify_seal(ids[0], True)
    assert seal == dict(repo.verify_seal(ids[0]), error=f"signature not verifiable: {message}")
    assert seal["content_hash_valid"] and seal["signature_valid"] is None
    # The rest of the chain is checked as before.
    chain = repo.verify_chain(True)
    assert chain == repo.verify_chain()
    assert chain["valid"] is True and chain["total_seals"] == 3
    # No signature was found wrong, so nothing was logged.
    assert (events.read_text() if events.exists() else "") == before
    # A seal that fails for another reason keeps that reason; its signature
    # stays unchecked.
    edit_seal(root, ids[1], lambda data: data.update(summary="rewritten"))
    failed = repo.verify_chain(True)
    assert [f["seal_id"] for f in failed["failures"]] == [ids[1]]
    assert failed["failures"][0]["signature_valid"] is None
    assert failed["failures"][0]["error"].startswith("content_hash mismatch: expected ")
    assert auth_failures(root) == 0


@pytest.mark.parametrize("key_text", [None, "", "zz" * 32, "other"])
def test_key_file_beside_the_record_plays_no_part(signed, zorv_binary, key_text):
    root, repo, ids = signed
    pub = root / ".zorv" / "keys" / "bot.pub"
    if key_text is None:
        pub.unlink()
    elif key_text == "other":
        run_zorv(zorv_binary, root, "agent", "register", "eve")
        pub.write_text((root / ".zorv" / "keys" / "eve.pub").read_text())
    else:
        pub.write_text(key_text)
    # The key the agent's record names decides, so a revoked agent's seals
    # verify too.
    assert repo.verify_seal(ids[0], True)["signature_valid"] is True
    run_zorv(zorv_binary, root, "agent", "revoke", "bot", "--reason", "gone")
    assert repo.verify_seal(ids[0], True)["signature_valid"] is True
    assert repo.verify_chain(True)["valid"] is True


def test_unsigned_seals_and_lookup_errors(project, tmp_path_factory):
    root, repo = project
    head = repo.log()[0]["id"]
    result = repo.verify_seal(head, True)
    # An agent with no key of its own seals under the project's key.
    assert result["signature_present"] is True and result["signature_valid"] is True
    edit_seal(root, head, lambda data: (data.pop("content_hash"), data.pop("chain_hash")))
    bare = repo.verify_seal(head)
    assert (bare["content_hash_valid"], bare["chain_hash_valid"]) == (False, False)
    assert bare["error"] == "seal missing crypto fields"
    chain = repo.verify_chain(True)
    assert (chain["total_seals"], chain["unsecured"], chain["valid"]) == (1, 1, True)
    with raises_zorv_error() as info:
        repo.verify_seal("ffffffff")
    assert "seal not found: 'ffffffff'" in str(info.value)

    empty = tmp_path_factory.mktemp("empty")
    fresh = Repository.init(str(empty))
    assert fresh.verify_chain(True) == {
        "total_seals": 0,
        "verified": 0,
        "unsecured": 0,
        "failures": [],
        "valid": True,
        **CLEAN,
    }


@pytest.mark.parametrize(
    "method, args, kwargs, error",
    [
        ("verify_seal", (), {}, TypeError),
        ("verify_seal", (None,), {}, TypeError),
        ("verify_seal", (b"id",), {}, TypeError),
        ("verify_seal", ("id", 1), {}, TypeError),
        ("verify_seal", ("id",), {"use_convergence_key": None}, TypeError),
        ("verify_seal", ("id", False, 1), {}, TypeError),
        ("verify_chain", ("yes",), {}, TypeError),
        ("verify_chain", (), {"use_convergence_key": 0}, TypeError),
        ("verify_chain", (), {"key": True}, TypeError),
    ],
)
def test_verify_argument_rules(project, method, args, kwargs, error):
    _, repo = project
    with pytest.raises(error):
        getattr(repo, method)(*args, **kwargs)


def test_text_signatures():
    assert Repository.verify_seal.__text_signature__ == "($self, seal_id, use_convergence_key=False)"
    assert Repository.verify_chain.__text_signature__ == "($self, use_convergence_key=False)"
