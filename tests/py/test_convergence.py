import json
import subprocess

import pytest

from conftest import raises_zorv_error, run_zorv

from zorv._native import Repository

SHARED = "a\nb\nc\nd\ne\nf\ng\n"
WARNING = "zorv warning: 'most-recent' strategy is deprecated; use 'escalate' instead\n"
MAIN_REFUSED = (
    "invalid input: cannot converge 'main' into itself — specify non-main workspaces to merge"
)


def write(root, name, text):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def head(root):
    return (root / ".zorv" / "workspaces" / "main" / "HEAD").read_text().strip()


@pytest.fixture
def project(tmp_path):
    """A git project with shared.txt sealed as the base."""
    write(tmp_path, "shared.txt", SHARED)
    write(tmp_path, "other.txt", "x\n")
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    Repository.init(str(tmp_path)).seal("base")
    return tmp_path


def diverge(binary, root, a_edits, b_edits, a_status="in-progress"):
    """Specs a and b sealing their edits on the same base seal; b is complete."""
    run_zorv(binary, root, "agent", "register", "la", "--trust-level", "full")
    run_zorv(binary, root, "agent", "register", "ra", "--trust-level", "standard")
    base = head(root)
    run_zorv(binary, root, "spec", "add", "--id", "a", "--title", "a")
    run_zorv(binary, root, "spec", "add", "--id", "b", "--title", "b")
    for name, text in a_edits.items():
        write(root, name, text)
    run_zorv(binary, root, "seal", "-s", "work a", "--spec", "a", "--agent", "ra",
             "--status", a_status)
    run_zorv(binary, root, "restore", base, "--force")
    for name, text in b_edits.items():
        write(root, name, text)
    run_zorv(binary, root, "seal", "-s", "work b", "--spec", "b", "--agent", "la",
             "--status", "complete")
    return Repository.open(str(root))


def clean_edits():
    return ({"shared.txt": SHARED.replace("b\n", "B\n"), "a.txt": "only a\n"},
            {"shared.txt": SHARED.replace("f\n", "F\n")})


def conflicting_edits():
    return ({"shared.txt": SHARED.replace("d\n", "ONE\n")},
            {"shared.txt": SHARED.replace("d\n", "TWO\n")})


def without_run_stamps(report):
    """The report less the time of its run."""
    report = dict(report)
    if "convergence_record" in report:
        report["convergence_record"] = dict(report["convergence_record"], timestamp=None)
    return report


def test_reports_match_the_command_line(project, zorv_binary):
    repo = diverge(zorv_binary, project, *clean_edits())
    branches = repo.diverged_branches()
    assert len(branches) == 1
    assert list(branches[0]) == ["spec_id", "tip_seal", "seal_count", "agents"]
    assert branches[0]["spec_id"] == "a" and branches[0]["seal_count"] == 1
    assert branches[0]["agents"] == ["ra"]

    report = repo.converge_all()
    cli = json.loads(run_zorv(zorv_binary, project, "converge-all", "--format", "json"))
    assert list(report) == list(cli)
    assert without_run_stamps(report) == without_run_stamps(cli)
    assert report["strategy"] == "escalate" and report["applied"] is False
    assert report["is_clean"] is True and report["merge_order"] == ["a"]
    # Nothing was applied: the tree still holds b's work alone.
    assert (project / "shared.txt").read_text() == SHARED.replace("f\n", "F\n")

    pair = repo.converge("a", "b")
    cli_pair = run_zorv(zorv_binary, project, "converge", "a", "b", "--format", "json")
    assert pair == json.loads(cli_pair)
    assert list(pair) == ["left_spec", "right_spec", "base_seal_id", "left_seal_id",
                          "right_seal_id", "auto_merged", "conflicts", "left_only", "right_only",
                          "is_clean"]
    assert [f["path"] for f in pair["auto_merged"]] == ["shared.txt"]
    assert pair["left_only"] == ["a.txt"] and pair["is_clean"] is True

    applied = repo.converge_all(apply=True)
    assert applied["applied"] is True
    both = SHARED.replace("b\n", "B\n").replace("f\n", "F\n")
    assert (project / "shared.txt").read_text() == both
    assert (project / "a.txt").read_text() == "only a\n"
    assert not (project / ".zorv" / "convergence" / "pending.json").exists()


def test_a_line_merge_defining_a_name_twice_is_a_conflict_with_its_reason(project, zorv_binary):
    load = "def load():\n    pass\n"
    write(project, "app.py", load)
    Repository.open(str(project)).seal("app")
    repo = diverge(zorv_binary, project,
                   {"app.py": "def helper(x):\n    return x + 1\n\n\n" + load},
                   {"app.py": load + "\n\ndef helper(x):\n    return x * 2\n"})
    reason = ("both sides add a definition of 'helper', which the merged file would hold 2 times;"
              " keep one by hand")
    pair = repo.converge("a", "b")
    assert pair == json.loads(run_zorv(zorv_binary, project, "converge", "a", "b", "--format", "json"))
    assert pair["is_clean"] is False and pair["auto_merged"] == []
    assert [(c["path"], c["regions"], c["reason"]) for c in pair["conflicts"]] == [("app.py", [], reason)]
    report = repo.converge_all()
    assert report["is_clean"] is False
    assert [e["recommended_action"] for e in report["escalations"]] == ["Verification failed: " + reason]


def test_converge_needs_exact_spec_ids_with_seals(project, zorv_binary):
    repo = Repository.open(str(project))
    assert repo.diverged_branches() == []
    run_zorv(zorv_binary, project, "spec", "add", "--id", "lonely", "--title", "lonely")
    run_zorv(zorv_binary, project, "spec", "add", "--id", "other", "--title", "other")
    for left, right in [("lonely", "missing"), ("lone", "other"), ("lonely", "other")]:
        with raises_zorv_error():
            repo.converge(left, right)


# (arguments, strategy the core ran, whether the deprecation line is written)
STRATEGY_CASES = [
    ((), "escalate", False),
    (("most-recent",), "most-recent", True),
    (("manual",), "manual", False),
    (("orchestrator",), "orchestrator", False),
    (("escalate",), "escalate", False),
]

# Names the command line refuses are refused here too, before any work.
UNKNOWN_STRATEGIES = ["most-recnet", "Manual", "three-way-merge", ""]


def test_converge_all_strategy_names(project, zorv_binary, capfd):
    repo = diverge(zorv_binary, project, *conflicting_edits())
    capfd.readouterr()
    for args, strategy, warned in STRATEGY_CASES:
        report = repo.converge_all(*args)
        out, err = capfd.readouterr()
        assert (out, err) == ("", WARNING if warned else ""), args
        assert report["strategy"] == strategy, args
        assert report["applied"] is False
        if strategy == "escalate":
            assert [e["file_path"] for e in report["escalations"]] == ["shared.txt"]
    assert not (project / ".zorv" / "convergence" / "pending.json").exists()
    for name in UNKNOWN_STRATEGIES:
        for call in (lambda: repo.converge_all(name),
                     lambda: repo.converge_from_seal_trees(["a", "b"], name)):
            with raises_zorv_error() as refused:
                call()
            assert str(refused.value) == (
                f"unknown strategy '{name}' (use 'escalate', 'manual', or 'orchestrator')")
            assert capfd.readouterr() == ("", "")


def test_seal_tree_conflict_is_escalated_under_every_strategy(project, zorv_binary, capfd):
    a, b = conflicting_edits()
    a["a.txt"] = "only a\n"
    repo = diverge(zorv_binary, project, a, b, a_status="complete")
    capfd.readouterr()
    for strategy in ("escalate", "most-recent", "manual", "orchestrator"):
        report = repo.converge_from_seal_trees(["a", "b"], strategy)
        assert capfd.readouterr().err == ""
        assert list(report) == ["merged_files", "escalations", "convergence_seal_id", "is_clean",
                                "specs_converged", "shadow_results"]
        assert report["is_clean"] is False, strategy
        [merged] = report["merged_files"]
        assert list(merged) == ["path", "base_hash", "spec_versions", "merged_hash", "confidence",
                                "clean"]
        assert merged["path"] == "shared.txt"
        assert merged["clean"] is False and merged["confidence"] == 0.0
        assert all(isinstance(v, tuple) and len(v) == 2 for v in merged["spec_versions"])
        assert [v[0] for v in merged["spec_versions"]] == ["a", "b"]
        [escalation] = report["escalations"]
        assert escalation["conflict_class"] == "seal_tree_conflict"
        assert escalation["reason"].startswith("True conflict in seal-tree merge: ")
        assert "ONE" in escalation["left_content"] and "TWO" in escalation["right_content"]
        assert report["shadow_results"] == [("shared.txt", merged["merged_hash"])]
        assert isinstance(report["convergence_seal_id"], str)
        assert sorted(report["specs_converged"]) == ["a", "b"]

    # Both specs are complete, so finalising converges them the same way.
    final = repo.finalize_convergence()
    assert final["is_clean"] is False
    assert final["merged_files"] == report["merged_files"]
    assert final["escalations"] == report["escalations"]


def test_seal_trees_without_a_contest_give_the_empty_clean_report(project, zorv_binary):
    repo = diverge(zorv_binary, project, *clean_edits())
    # Only b is complete: nothing to finalise beyond naming it.
    assert repo.finalize_convergence() == {
        "merged_files": [],
        "escalations": [],
        "convergence_seal_id": None,
        "is_clean": True,
        "specs_converged": ["b"],
        "shadow_results": [],
    }
    single = repo.converge_from_seal_trees(("a",))
    assert single["convergence_seal_id"] is None and single["specs_converged"] == ["a"]
    with raises_zorv_error():
        repo.converge_from_seal_trees(["a", "missing"])


def test_convergence_eligible_specs(project, zorv_binary):
    repo = diverge(zorv_binary, project, *clean_edits())
    run_zorv(zorv_binary, project, "spec", "add", "--id", "idle", "--title", "idle")
    run_zorv(zorv_binary, project, "spec", "add", "--id", "done", "--title", "done")
    write(project, "done.txt", "done\n")
    run_zorv(zorv_binary, project, "seal", "-s", "done", "--spec", "done")
    spec_file = project / ".zorv" / "specs" / "done.json"
    data = json.loads(spec_file.read_text())
    data["commit_state"] = "committed"
    spec_file.write_text(json.dumps(data))

    eligible = repo.convergence_eligible_specs()
    # a is in progress, b complete: status does not matter; idle has no
    # seal and done is committed.
    assert [s["id"] for s in eligible] == ["a", "b"]
    listed = json.loads(run_zorv(zorv_binary, project, "spec", "status", "--format", "json"))
    assert eligible == [s for s in listed if s["id"] in ("a", "b")]
    assert json.loads(repo.convergence_eligible_specs("json")) == eligible
    assert json.loads(repo.convergence_eligible_specs(format="json-compact")) == eligible
    assert isinstance(repo.convergence_eligible_specs("toon"), str)
    with raises_zorv_error() as info:
        repo.convergence_eligible_specs("xml")
    assert "unknown format: 'xml'" in str(info.value)


def workspace(binary, root, name, text):
    run_zorv(binary, root, "workspace", "create", name)
    ws = root / ".zorv" / "ws" / name
    write(ws, "shared.txt", text)
    run_zorv(binary, ws, "seal", "-s", f"work {name}")


def test_converge_workspaces(project, zorv_binary):
    workspace(zorv_binary, project, "w1", SHARED.replace("d\n", "ONE\n"))
    workspace(zorv_binary, project, "w2", SHARED.replace("d\n", "TWO\n"))
    repo = Repository.open(str(project))
    index = project / ".zorv" / "workspaces" / "main" / "index.json"
    before = index.read_text()

    preview = repo.converge_workspaces(["w1", "w2"], dry_run=True)
    cli = json.loads(run_zorv(zorv_binary, project, "converge-workspaces", "w1", "w2",
                              "--dry-run", "--format", "json"))
    assert without_run_stamps(preview) == without_run_stamps(cli)
    assert preview["applied"] is False and preview["is_clean"] is False
    assert "escalations" not in preview

    escalated = repo.converge_workspaces(("w1", "w2"), "escalate", True)
    assert [e["file_path"] for e in escalated["escalations"]] == ["shared.txt"]
    assert index.read_text() == before
    assert (project / "shared.txt").read_text() == SHARED

    with raises_zorv_error() as info:
        repo.converge_workspaces(["w1", "main"])
    assert str(info.value) == MAIN_REFUSED
    assert index.read_text() == before

    # w1 alone merges cleanly and is written into main.
    merged = repo.converge_workspaces(["w1"])
    assert merged["is_clean"] is True and merged["applied"] is True
    assert (project / "shared.txt").read_text() == SHARED.replace("d\n", "ONE\n")


@pytest.mark.parametrize(
    "method, args, error",
    [
        ("converge", ("a",), TypeError),
        ("converge", ("a", None), TypeError),
        ("converge_all", (None,), TypeError),
        ("converge_all", ("escalate", 1), TypeError),
        ("converge_workspaces", ("w1",), TypeError),
        ("converge_workspaces", (["w1"], None), TypeError),
        ("converge_workspaces", (["w1"], "escalate", "yes"), TypeError),
        ("converge_from_seal_trees", ("ab",), TypeError),
        ("converge_from_seal_trees", (["a", 1],), TypeError),
        ("finalize_convergence", (1,), TypeError),
        ("diverged_branches", (None,), TypeError),
        ("convergence_eligible_specs", (None,), TypeError),
    ],
)
def test_convergence_argument_rules(project, method, args, error):
    repo = Repository.open(str(project))
    with pytest.raises(error):
        getattr(repo, method)(*args)


def test_text_signatures():
    expected = {
        "converge": "($self, left_spec, right_spec)",
        "converge_all": '($self, strategy="escalate", apply=False)',
        "converge_workspaces":
            '($self, workspace_names, strategy="three-way-merge", dry_run=False)',
        "converge_from_seal_trees": '($self, spec_ids, strategy="escalate")',
        "finalize_convergence": "($self)",
        "diverged_branches": "($self)",
        "convergence_eligible_specs": '($self, format="dict")',
    }
    for name, signature in expected.items():
        assert getattr(Repository, name).__text_signature__ == signature, name
    assert (Repository.finalize_convergence.__doc__
            == "Finalize pending shadow convergence into a seal.")
    assert Repository.converge_all.__doc__.endswith(
        "When `apply` is True, merged files are written to the working directory.")
