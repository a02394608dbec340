import json
import re
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import raises_zorv_error, run_zorv

from zorv._native import Repository

HUMAN = "spec_id required for human agents — pass the spec ID or use agent_id for auto-scoping"
NO_CLAIM = "no spec claimed — create one with `zorv spec add \"your task\"`"


@pytest.fixture
def project(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    return tmp_path, Repository.init(str(tmp_path))


def cli_specs(binary, root):
    return json.loads(run_zorv(binary, root, "spec", "status", "--format", "json"))


def cli_spec(binary, root, spec_id):
    return next(s for s in cli_specs(binary, root) if s["id"] == spec_id)


def spec_file(root, spec_id):
    return root / ".zorv" / "specs" / f"{spec_id}.json"


def edit_spec(root, spec_id, **fields):
    path = spec_file(root, spec_id)
    data = json.loads(path.read_text())
    data.update(fields)
    path.write_text(json.dumps(data))


def test_add_spec_with_generated_id_matches_the_command_line(project, zorv_binary):
    root, repo = project
    made = repo.add_spec(title="OAuth2 auth")
    assert re.fullmatch(r"[0-9a-f]{12}", made["id"])
    assert list(made) == [
        "id", "slug", "title", "description", "status", "created_at", "updated_at",
        "last_activity",
    ]
    assert made["slug"] == "oauth2-auth" and made["status"] == "pending"
    assert made["created_at"] == made["updated_at"] == made["last_activity"]
    stored = repo.get_spec(made["id"])
    assert "genesis_tree" in stored
    assert {k: v for k, v in stored.items() if k != "genesis_tree"} == made
    assert cli_spec(zorv_binary, root, made["id"]) == stored
    assert repo.resolve_spec("oauth2") == stored
    # Two specs with one title still get different ids.
    assert repo.add_spec(title="OAuth2 auth")["id"] != made["id"]


@pytest.mark.parametrize("positional", [True, False])
def test_add_spec_with_explicit_id_and_lists(project, zorv_binary, positional):
    root, repo = project
    if positional:
        made = repo.add_spec("my-id", "My Title", "why", ["works"], ["note"], ["c++"])
    else:
        made = repo.add_spec(id="my-id", title="My Title", description="why",
                             acceptance_criteria=["works"], design_notes=["note"],
                             tech_stack=["c++"])
    assert (made["id"], made["slug"], made["description"]) == ("my-id", "my-title", "why")
    assert (made["acceptance_criteria"], made["design_notes"], made["tech_stack"]) == (
        ["works"], ["note"], ["c++"])
    assert cli_spec(zorv_binary, root, "my-id")["tech_stack"] == ["c++"]
    before = spec_file(root, "my-id").read_text()
    with raises_zorv_error() as info:
        repo.add_spec("my-id", "Other")
    assert str(info.value) == "spec 'my-id' already exists (use 'zorv spec update' to modify)"
    assert spec_file(root, "my-id").read_text() == before


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"id": "x"}, "add_spec requires a title — use add_spec(id=\"my-id\", title=\"My Title\")"
                      " or add_spec(title=\"My Title\") for auto-generated ID"),
        ({}, "add_spec requires at least a title"),
        ({"id": "x", "title": ""}, "add_spec requires a title — use"),
        ({"id": "a/b", "title": "T"}, "path rejected (traversal): a/b"),
    ],
)
def test_add_spec_refusals_write_nothing(project, kwargs, message):
    root, repo = project
    with raises_zorv_error() as info:
        repo.add_spec(**kwargs)
    assert str(info.value).startswith(message)
    assert repo.list_specs() == []
    assert not (root / ".zorv" / "specs" / "a").exists()


@pytest.mark.parametrize(
    "title, slug",
    [
        ("Fix: the  login -- page!", "fix-the-login-page"),
        ("a" * 60, "a" * 50),
        ("a" * 49 + "é", "a" * 49),  # the cut would split the two-byte letter
        ("%%", None),
    ],
)
def test_add_spec_slugs(project, title, slug):
    _, repo = project
    made = repo.add_spec(title=title)
    assert made.get("slug") == slug and made["title"] == title


def test_update_spec(project, zorv_binary):
    root, repo = project
    repo.add_spec("alpha-1", "Alpha")
    repo.add_spec("beta-1", "Beta")
    repo.update_spec("alpha-1", depends_on=["beta-1"], file_scope=["src/"])
    updated = repo.update_spec("alpha", status="Completed")
    assert updated["status"] == "complete" and updated["depends_on"] == ["beta-1"]
    assert updated == repo.get_spec("alpha-1") == cli_spec(zorv_binary, root, "alpha-1")
    emptied = repo.update_spec("alpha-1", depends_on=[])
    assert "depends_on" not in emptied and emptied["file_scope"] == ["src/"]
    touched = repo.update_spec("alpha-1")
    assert {k: v for k, v in touched.items() if k != "updated_at"} == {
        k: v for k, v in emptied.items() if k != "updated_at"}
    before = spec_file(root, "alpha-1").read_text()
    with raises_zorv_error() as info:
        repo.update_spec("alpha-1", status="Done")
    assert str(info.value) == "unknown spec status: 'done'"
    assert spec_file(root, "alpha-1").read_text() == before
    # Every spec complete: the end-of-work summary is written.
    assert not (root / ".zorv" / "summary.json").exists()
    repo.update_spec("beta-1", status="in_progress")
    repo.update_spec("beta-1", status="complete")
    assert (root / ".zorv" / "summary.json").exists()
    assert (root / ".zorv" / "summary.txt").exists()


def test_plan(project, zorv_binary):
    root, repo = project
    assert repo.plan([]) == []
    planned = repo.plan(("A", "Second task"))
    assert [list(p) for p in planned] == [["spec_id", "slug", "title"]] * 2
    assert [(p["slug"], p["title"]) for p in planned] == [("a", "A"), ("second-task", "Second task")]
    assert all(re.fullmatch(r"[0-9a-f]{12}", p["spec_id"]) for p in planned)
    listed = {s["id"]: s for s in cli_specs(zorv_binary, root)}
    assert {p["spec_id"] for p in planned} == set(listed)
    assert all(listed[p["spec_id"]]["description"] == "" for p in planned)
    with pytest.raises(TypeError):
        repo.plan("A")
    with pytest.raises(TypeError):
        repo.plan(["A", 1])
    assert len(repo.list_specs()) == 2


def test_list_specs_formats(project, zorv_binary):
    root, repo = project
    assert repo.list_specs() == []
    repo.add_spec("s2", "Two")
    repo.add_spec("s1", "One")
    listed = repo.list_specs()
    assert [s["id"] for s in listed] == ["s1", "s2"]
    assert listed == cli_specs(zorv_binary, root)
    assert json.loads(repo.list_specs("json")) == listed
    compact = repo.list_specs(format="json-compact")
    assert "\n" not in compact.strip() and json.loads(compact) == listed
    assert isinstance(repo.list_specs("toon"), str) and "s1" in repo.list_specs("toon")
    with raises_zorv_error() as info:
        repo.list_specs("yaml")
    assert "unknown format: 'yaml'" in str(info.value)
    # The specs are read before the format is judged.
    spec_file(root, "s3").write_text("{")
    with raises_zorv_error() as info:
        repo.list_specs("yaml")
    assert "JSON error" in str(info.value)
    shutil.rmtree(root / ".zorv" / "specs")
    assert repo.list_specs() == [] and repo.list_specs("json-compact").strip() == "[]"


def test_resolve_spec_lookups(project):
    _, repo = project
    repo.add_spec("ab1", "My Title")
    repo.add_spec("ab2", "Other")
    assert repo.resolve_spec(" my-title ")["id"] == "ab1"
    assert repo.resolve_spec("ab2")["id"] == "ab2"
    assert repo.resolve_spec("oth")["id"] == "ab2"
    with raises_zorv_error() as info:
        repo.resolve_spec("ab")
    assert str(info.value) == (
        "multiple specs match 'ab':\n  ab1  my-title  \"My Title\"\n  ab2  other  \"Other\"\n"
        "hint: use the full spec ID to disambiguate")


NOT_FOUND = "spec not found: 'zz' — run `zorv context` to see available specs"
AMBIGUOUS = "multiple specs match 's':"
EMPTY = "invalid input: spec ID cannot be empty"


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("get_spec", ("zz",), NOT_FOUND),
        ("get_spec", ("s",), "spec not found: 's'"),  # exact id only
        ("get_spec", ("a/b",), "path rejected (traversal): a/b"),
        ("get_spec", ("../specs/s1",), "path rejected (traversal): ../specs/s1"),
        ("resolve_spec", ("zz",), NOT_FOUND),
        ("resolve_spec", ("s",), AMBIGUOUS),
        ("resolve_spec", ("  ",), EMPTY),
        ("update_spec", ("s",), AMBIGUOUS),
        ("update_spec", ("zz",), NOT_FOUND),
        ("spec_claim", ("s", "a"), AMBIGUOUS),
        ("spec_claim", ("", "a"), EMPTY),
        ("cancel_spec", ("zz",), NOT_FOUND),
        ("cancel_spec", ("s",), AMBIGUOUS),
        ("complete_spec", ("s",), "spec not found: 's'"),
        ("complete_spec", ("a/b",), "path rejected (traversal): a/b"),
        ("reopen_spec", ("s",), AMBIGUOUS),
        ("spec_done", ("zz",), NOT_FOUND),
        ("spec_done", ("s",), AMBIGUOUS),
        ("resolve_spec_for_agent", ("bot", "s"), AMBIGUOUS),
        ("resolve_spec_for_agent", ("bot", "zz"), NOT_FOUND),
    ],
)
def test_spec_lookup_errors(project, method, args, message):
    root, repo = project
    repo.add_spec("s1", "One")
    repo.add_spec("s2", "Two")
    before = {p.name: p.read_text() for p in (root / ".zorv" / "specs").iterdir()}
    with raises_zorv_error() as info:
        getattr(repo, method)(*args)
    assert str(info.value).startswith(message)
    assert {p.name: p.read_text() for p in (root / ".zorv" / "specs").iterdir()} == before


def test_spec_done_and_resolving_for_an_agent(project, zorv_binary):
    root, repo = project
    for spec_id in ("s1", "s2", "s3"):
        repo.add_spec(spec_id, spec_id.upper())
    for kwargs in ({}, {"agent_id": "human"}, {"summary": "x", "agent_id": "human"}):
        with raises_zorv_error() as info:
            repo.spec_done(**kwargs)
        assert str(info.value) == HUMAN
    for call in (lambda: repo.spec_done(agent_id="bot"),
                 lambda: repo.resolve_spec_for_agent("bot")):
        with raises_zorv_error() as info:
            call()
        assert str(info.value) == NO_CLAIM
    repo.spec_claim("s2", "bot")
    assert repo.resolve_spec_for_agent("bot") == "s2"
    assert repo.resolve_spec_for_agent("bot", "S3") == "s3"
    repo.spec_claim("s1", "bot")
    with raises_zorv_error() as info:
        repo.spec_done(agent_id="bot")
    assert str(info.value) == "2 specs claimed by 'bot' — use --spec to specify: s1, s2"

    repo.update_spec("s1", status="in-progress", design_notes=["kept"])
    done = repo.spec_done("s1")
    assert done["status"] == "complete" and done["completed_at"] == done["updated_at"]
    assert "completion_summary" not in done and "lifecycle_state" not in done
    assert done == cli_spec(zorv_binary, root, "s1")
    # A complete spec takes only a new summary; without one it is not written.
    assert repo.resolve_spec_for_agent("bot") == "s2"
    summed = repo.spec_done(agent_id="bot", summary="done")
    assert summed["id"] == "s2" and summed["completion_summary"] == "done"
    again = repo.spec_done("s2", "better")
    changed = {k for k in summed if summed[k] != again.get(k)}
    assert changed == {"completion_summary", "updated_at"}
    before = spec_file(root, "s2").read_text()
    assert repo.spec_done("s2") == again
    assert spec_file(root, "s2").read_text() == before


def test_lifecycle_moves(project, zorv_binary):
    root, repo = project
    repo.add_spec("s1", "One")
    repo.add_spec("t22", "Two")
    assert repo.cancel_spec("s1") is None
    assert repo.get_spec("s1")["lifecycle_state"] == "cancelled"
    with raises_zorv_error() as info:
        repo.cancel_spec("s1")
    assert str(info.value) == (
        "invalid lifecycle transition: spec 's1': cannot cancel from Cancelled (already terminal)")

    with raises_zorv_error() as info:
        repo.complete_spec("t22")
    assert str(info.value) == (
        "invalid lifecycle transition: spec 't22': status must be 'complete' before lifecycle "
        "completion (current: Pending)")
    repo.update_spec("t22", status="complete")
    with raises_zorv_error():
        repo.complete_spec("t2")  # exact ids only
    assert repo.complete_spec("t22") is None
    assert cli_spec(zorv_binary, root, "t22")["lifecycle_state"] == "completed"
    with raises_zorv_error() as info:
        repo.complete_spec("t22")
    assert str(info.value) == (
        "invalid lifecycle transition: spec 't22': cannot complete from Completed")


def test_reopen_spec(project, zorv_binary):
    root, repo = project
    repo.add_spec("s1", "One")
    with raises_zorv_error() as info:
        repo.reopen_spec("s1")
    assert str(info.value) == (
        "invalid lifecycle transition: spec 's1': can only reopen completed specs "
        "(current status: Pending)")
    repo.spec_claim("s1", "bot")
    repo.spec_done("s1", "first pass")
    repo.complete_spec("s1")
    edit_spec(root, "s1", commit_hash="abc")
    assert repo.reopen_spec("s") is None
    reopened = repo.get_spec("s1")
    assert reopened == cli_spec(zorv_binary, root, "s1")
    assert reopened["status"] == "in-progress" and reopened["completion_summary"] == "first pass"
    assert reopened["claimed_by"] == "bot"
    assert not {"lifecycle_state", "completed_at", "commit_hash"} & set(reopened)

    repo.spec_done("s1")
    edit_spec(root, "s1", commit_state="committed")
    with raises_zorv_error() as info:
        repo.reopen_spec("s1")
    assert str(info.value) == (
        "invalid lifecycle transition: spec 's1': cannot reopen a committed spec "
        "(commit_state: Committed)")


def test_spec_claim(project, zorv_binary):
    root, repo = project
    repo.add_spec("s1", "One")
    assert repo.spec_claim("s1", "a") is None
    before = spec_file(root, "s1").read_text()
    assert repo.spec_claim(agent_id="a", spec_id="s1") is None
    assert spec_file(root, "s1").read_text() == before
    with raises_zorv_error() as info:
        repo.spec_claim("one", "b")
    assert str(info.value) == (
        "spec 'one' is already claimed by agent 'a'. Use `zorv context` to find unclaimed specs.")
    assert cli_spec(zorv_binary, root, "s1")["claimed_by"] == "a"



@pytest.mark.parametrize(
    "agent, message",
    [
        ("evil\x00agent\n", "invalid input: agent ID contains invalid characters: evil\x00agent\n"),
        ("", "invalid input: agent ID must be 1-128 chars, got 0"),
        ("a" * 129, "invalid input: agent ID must be 1-128 chars, got 129"),
        ("bridge", "invalid input: agent ID 'bridge' is reserved for zorv itself — choose another agent ID"),
        ("zorv-bridge", "invalid input: agent ID 'zorv-bridge' is reserved for zorv itself — choose another agent ID"),
        ("convergence", "invalid input: agent ID 'convergence' is reserved for zorv itself — choose another agent ID"),
    ],
)
def test_agent_ids_the_command_line_refuses_are_refused(project, zorv_binary, agent, message):
    root, repo = project
    repo.add_spec("s1", "One")
    before = spec_file(root, "s1").read_text()
    head = (root / ".zorv/workspaces/main/HEAD").read_text()
    for call in (lambda: repo.spec_claim("s1", agent),
                 lambda: repo.seal("x", agent_id=agent, allow_empty=True),
                 lambda: repo.spec_done("s1", agent_id=agent)):
        with raises_zorv_error() as info:
            call()
        assert str(info.value) == message
    assert spec_file(root, "s1").read_text() == before
    assert (root / ".zorv/workspaces/main/HEAD").read_text() == head
    # Nothing was left that keeps others from finishing the spec.
    run_zorv(zorv_binary, root, "spec", "done", "s1", "--agent", "bot")


CLAIMER = textwrap.dedent("""
    import sys, time
    from zorv._native import Repository, ZorvError
    root, agent, start = sys.argv[1], sys.argv[2], float(sys.argv[3])
    repo = Repository.open(root)
    while time.time() < start:
        pass
    for spec in sys.argv[4:]:
        try:
            repo.spec_claim(spec, agent)
            print(spec, "won")
        except ZorvError as e:
            print(spec, "lost", e)
""")


def test_concurrent_claims_have_one_winner(project):
    root, repo = project
    specs = [f"s{i}" for i in range(8)]
    for spec_id in specs:
        repo.add_spec(spec_id, spec_id)
    start = time.time() + 2.0
    procs = [
        subprocess.Popen([sys.executable, "-c", CLAIMER, str(root), agent, str(start), *specs],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for agent in ("a", "b")
    ]
    outputs = {}
    for agent, proc in zip(("a", "b"), procs):
        out, err = proc.communicate(timeout=60)
        assert proc.returncode == 0, err
        outputs[agent] = dict(line.split(" ", 1) for line in out.splitlines())
    for spec_id in specs:
        results = [outputs[agent][spec_id] for agent in ("a", "b")]
        winners = [agent for agent, r in zip(("a", "b"), results) if r == "won"]
        assert len(winners) == 1, (spec_id, results)
        assert repo.get_spec(spec_id)["claimed_by"] == winners[0]
        loser = "b" if winners[0] == "a" else "a"
        assert f"already claimed by agent '{winners[0]}'" in outputs[loser][spec_id]


def test_archive_orphaned_specs(project, zorv_binary):
    root, repo = project
    repo.add_spec("orphan", "Orphan")
    repo.add_spec("claimed", "Claimed")
    repo.spec_claim("claimed", "bot")
    repo.add_spec("started", "Started")
    repo.update_spec("started", status="in-progress")
    repo.add_spec("sealed", "Sealed")
    edit_spec(root, "sealed", sealed_by=["ab" * 32])
    repo.add_spec("gone", "Gone")
    edit_spec(root, "gone", lifecycle_state="archived")
    assert repo.archive_orphaned_specs() == ["orphan"]
    states = {s["id"]: s.get("lifecycle_state", "active") for s in cli_specs(zorv_binary, root)}
    assert states == {"orphan": "cancelled", "claimed": "active", "started": "active",
                      "sealed": "active", "gone": "archived"}
    assert repo.archive_orphaned_specs() == []


@pytest.mark.parametrize(
    "method, args, kwargs",
    [
        ("add_spec", (), {"title": None}),
        ("add_spec", (1,), {}),
        ("add_spec", ("x", "T"), {"tech_stack": "c++"}),
        ("add_spec", ("x", "T"), {"design_notes": ["a", 2]}),
        ("get_spec", (), {}),
        ("get_spec", (None,), {}),
        ("resolve_spec", (b"s1",), {}),
        ("list_specs", (None,), {}),
        ("update_spec", ("s1",), {"file_scope": "src/"}),
        ("update_spec", ("s1", 1), {}),
        ("update_spec", (), {"status": "complete"}),
        ("spec_claim", ("s1",), {}),
        ("spec_claim", ("s1", None), {}),
        ("cancel_spec", (None,), {}),
        ("complete_spec", (), {}),
        ("reopen_spec", (1,), {}),
        ("spec_done", (1,), {}),
        ("spec_done", (), {"bogus": "x"}),
        ("resolve_spec_for_agent", (), {"spec_id": "s1"}),
        ("archive_orphaned_specs", ("x",), {}),
    ],
)
def test_argument_rules(project, method, args, kwargs):
    root, repo = project
    repo.add_spec("s1", "One")
    before = spec_file(root, "s1").read_text()
    with pytest.raises(TypeError):
        getattr(repo, method)(*args, **kwargs)
    assert spec_file(root, "s1").read_text() == before
    assert [s["id"] for s in repo.list_specs()] == ["s1"]


@pytest.mark.parametrize(
    "method, signature",
    [
        ("add_spec", '($self, id=None, title="", description="", acceptance_criteria=None, '
                     'design_notes=None, tech_stack=None)'),
        ("plan", "($self, tasks)"),
        ("get_spec", "($self, id)"),
        ("resolve_spec", "($self, input)"),
        ("list_specs", '($self, format="dict")'),
        ("update_spec", "($self, id, status=None, depends_on=None, file_scope=None, "
                        "acceptance_criteria=None, design_notes=None, tech_stack=None)"),
        ("spec_claim", "($self, spec_id, agent_id)"),
        ("cancel_spec", "($self, spec_id)"),
        ("complete_spec", "($self, spec_id)"),
        ("reopen_spec", "($self, spec_id)"),
        ("spec_done", "($self, spec_id=None, summary=None, agent_id=None)"),
        ("resolve_spec_for_agent", "($self, agent_id, spec_id=None)"),
        ("archive_orphaned_specs", "($self)"),
    ],
)
def test_signatures(method, signature):
    member = getattr(Repository, method)
    assert member.__text_signature__ == signature
    assert member.__doc__ and not member.__doc__.startswith(method)
