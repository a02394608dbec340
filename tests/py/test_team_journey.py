"""A team's work end to end through the module: two agents each seal a task
in its own workspace, overlapping in one file; the lead converges, finishes
into git and exports through the bridge. Git itself must then hold every
change once, and the chain must verify."""

from conftest import git, git_project

from zorv._native import Repository

SHARED = "def a():\n    return 1\n\n\ndef b():\n    return 2\n"


def test_two_agents_reach_git_whole_from_python(tmp_path):
    root = tmp_path / "team"
    git_project(root, {"shared.py": SHARED})
    repo = Repository.init(str(root))
    repo.bridge_import()  # the baseline: the module's init imports nothing from git

    # The module works in the workspace "main": the agents take turns there.
    work = {"one": ("return 1", "return 10", "one.txt"), "two": ("return 2", "return 20", "two/new.txt")}
    for spec, (old, new, own) in work.items():
        repo.add_spec(id=spec, title=f"Change {spec}")
        path = root / "shared.py"
        path.write_text(path.read_text().replace(old, new))
        repo.seal(f"{spec} shared", agent_id=f"agent-{spec}", agent_type="agent", spec_id=spec,
                  status="in-progress")
        (root / own).parent.mkdir(parents=True, exist_ok=True)
        (root / own).write_text(f"{spec}\n")
        repo.seal(f"{spec} done", agent_id=f"agent-{spec}", agent_type="agent", spec_id=spec)

    report = repo.converge_all("escalate", apply=True)
    assert not report.get("escalations"), report
    repo.finish()

    merged = SHARED.replace("return 1", "return 10").replace("return 2", "return 20")
    assert git(root, "show", "HEAD:shared.py") == merged
    assert git(root, "show", "HEAD:one.txt") == "one\n"
    assert git(root, "show", "HEAD:two/new.txt") == "two\n"
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""
    assert repo.verify_chain()["valid"]

    # The export gives each seal its commit, authored by the seal's agent and
    # naming its spec, and ends on the same files.
    exported = repo.bridge_export()
    assert [s["agent_id"] for s in exported["exported"]][-4:] == ["agent-one"] * 2 + ["agent-two"] * 2
    log = git(root, "log", "--format=%an %(trailers:key=Zorv-Spec,valueonly,separator=)", "-4", "zorv/export")
    assert log.splitlines() == ["agent-two two", "agent-two two", "agent-one one", "agent-one one"]
    assert git(root, "show", "zorv/export:shared.py") == merged
    assert git(root, "show", "zorv/export:two/new.txt") == "two\n"
