"""A project's whole round through the module: the lead plans the work from
git's baseline, agents seal it, one bad seal is put right by a restore, the
summary tells who did what, finish commits it, gc keeps what is needed, and
zorv taken out and set up again leaves git as it was."""

from conftest import git, git_project, run_zorv

from zorv._native import Repository


def test_planned_work_restored_summarised_finished_and_kept(tmp_path, zorv_binary):
    root = tmp_path / "proj"
    git_project(root, {"app.py": "def run():\n    return 0\n"})
    repo = Repository.init(str(root))
    repo.bridge_import()  # git's baseline, sealed by the import agent

    planned = repo.plan(["Add parser", "Add printer"])
    ids = {p["title"]: p["spec_id"] for p in planned}
    parser, printer = ids["Add parser"], ids["Add printer"]

    (root / "parser.py").write_text("def parse(s):\n    return s.split()\n")
    good = repo.seal("parser", agent_id="agent-p", agent_type="agent", spec_id=parser,
                     status="in-progress")
    # A bad seal: the parser broken and app.py deleted. The restore puts
    # both back and the spec goes on from the good seal.
    (root / "parser.py").write_text("def parse(s:\n")
    (root / "app.py").unlink()
    repo.seal("broken", agent_id="agent-p", agent_type="agent", spec_id=parser, status="in-progress")
    restored = repo.restore(good["id"])
    assert restored["created"] == ["app.py"] and restored["modified"] == ["parser.py"]
    assert repo.spec_head(parser) == good["id"]
    assert repo.state()["changes"] == []
    repo.spec_done(parser)

    (root / "printer.py").write_text("def show(x):\n    print(x)\n")
    repo.seal("printer", agent_id="agent-q", agent_type="agent", spec_id=printer)

    # The summary is the agents' work: the import is nobody's.
    summary = repo.summary()
    assert sorted(a["id"] for a in summary["agents"]) == ["agent-p", "agent-q"]
    assert "bridge" not in summary["commit_message"]
    activity = [a["agent_id"] for a in repo.context()["agent_activity"]]
    assert sorted(activity) == ["agent-p", "agent-q"]

    repo.finish()
    assert git(root, "show", "HEAD:parser.py") == "def parse(s):\n    return s.split()\n"
    assert git(root, "show", "HEAD:printer.py") == "def show(x):\n    print(x)\n"
    assert git(root, "show", "HEAD:app.py") == "def run():\n    return 0\n"
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""

    # gc after finish keeps every seal the history and the specs name.
    before = [s["id"] for s in repo.log()]
    repo.gc()
    assert [s["id"] for s in repo.log()] == before
    assert repo.verify_chain()["valid"]
    run_zorv(zorv_binary, root, "verify", "--all-chains")
    exported = repo.bridge_export()
    assert exported["exported"]
    assert git(root, "show", "zorv/export:parser.py") == git(root, "show", "HEAD:parser.py")

    # Out and in again: git's history, branches and files stay as they were.
    head, branches = git(root, "rev-parse", "HEAD"), git(root, "branch", "--list")
    run_zorv(zorv_binary, root, "uninit", "--force", "--keep-zorvignore")
    assert not (root / ".zorv").exists()
    assert (git(root, "rev-parse", "HEAD"), git(root, "branch", "--list")) == (head, branches)
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""
    run_zorv(zorv_binary, root, "init", "--yes", "--bare")
    again = Repository.open(str(root))
    assert again.state()["changes"] == []
    assert git(root, "rev-parse", "HEAD") == head
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""


def test_post_seal_convergence_merges_and_the_summary_names_only_agents(tmp_path, zorv_binary):
    root = tmp_path / "proj"
    base = "def a():\n    return 1\n\n\ndef b():\n    return 2\n"
    git_project(root, {"shared.py": base})
    run_zorv(zorv_binary, root, "init", "--yes", "--bare")
    with open(root / ".zorv" / "config.toml", "a") as config:
        config.write("\n[watch]\nauto_converge_on_seal = true\n")
    repo = Repository.open(str(root))
    for spec in ("one", "two"):
        repo.add_spec(id=spec, title=f"Change {spec}")

    # Each agent changes its own function from the same start; the second
    # one's file lacks the first one's change until the seal converges them.
    (root / "shared.py").write_text(base.replace("return 1", "return 10"))
    first = repo.seal("one", agent_id="agent-one", agent_type="agent", spec_id="one", status="in-progress")
    assert not first["convergence"]["attempted"]
    (root / "shared.py").write_text(base.replace("return 2", "return 20"))
    second = repo.seal("two", agent_id="agent-two", agent_type="agent", spec_id="two", status="in-progress")
    outcome = second["convergence"]
    assert outcome["attempted"] and outcome["succeeded"], outcome
    assert sorted(outcome["specs_involved"]) == ["one", "two"]
    merged = base.replace("return 1", "return 10").replace("return 2", "return 20")
    assert (root / "shared.py").read_text() == merged
    assert repo.state()["changes"] == []

    summary = repo.summary()
    assert sorted(a["id"] for a in summary["agents"]) == ["agent-one", "agent-two"]
    assert "by 2 agent(s)" in summary["headline"], summary["headline"]
    for spec in ("one", "two"):
        repo.spec_done(spec)
    repo.finish()
    assert git(root, "show", "HEAD:shared.py") == merged
    run_zorv(zorv_binary, root, "verify", "--all-chains")
