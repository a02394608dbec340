"""Three agents' task workspaces through the module: two specs sealed in
workspaces of their own merge over the seal the workspaces started from, an
agent restores a bad seal away in its workspace, a spec cancelled once
complete is neither set complete again nor finished, and the lead
converges the workspaces and finishes. Git must then hold exactly the
known result, and the chain must verify."""

import os
import subprocess
from pathlib import Path

from conftest import git, git_project, raises_zorv_error, run_zorv

from zorv._native import Repository

CORE = "def load():\n    return 1\n\n\ndef save():\n    return 2\n"
API = 'package api\n\nfunc Name() string {\n\treturn "api"\n}\n'
VIEW = "export function title(): string {\n  return \"view\";\n}\n"


def seal_in(binary, ws_dir, spec, summary, status="in-progress"):
    """Seals in a task workspace as its agent: the module works in main."""
    env = dict(os.environ, ZORV_AGENT_ID=f"agent-{spec}")
    done = subprocess.run([binary, "seal", "-s", summary, "--spec", spec, "--status", status],
                          cwd=ws_dir, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return (ws_dir.parent.parent / ".zorv" / "workspaces" / spec / "HEAD").read_text().strip()


def edit(path, old, new):
    text = path.read_text()
    assert old in text, (path, old)
    path.write_text(text.replace(old, new))


def test_workspace_work_converges_restored_and_withdrawn_work_stays_out(tmp_path, zorv_binary):
    root = tmp_path / "team"
    git_project(root, {"core.py": CORE, "api.go": API, "view.ts": VIEW})
    repo = Repository.init(str(root))
    repo.bridge_import()  # the baseline: the module's init imports nothing from git

    spaces = {}
    for spec in ("alpha", "beta", "gamma"):
        repo.create_task(f"Work {spec}", id=spec)
        spaces[spec] = Path(next(w["path"] for w in repo.list_workspaces() if w["name"] == spec))
    alpha_dir, beta_dir, gamma_dir = spaces["alpha"], spaces["beta"], spaces["gamma"]
    edit(alpha_dir / "core.py", "return 1", "return 10")
    edit(alpha_dir / "view.ts", '"view"', '"alpha view"')
    seal_in(zorv_binary, alpha_dir, "alpha", "alpha work", "complete")
    edit(beta_dir / "core.py", "return 2", "return 20")
    edit(beta_dir / "api.go", '"api"', '"beta api"')
    seal_in(zorv_binary, beta_dir, "beta", "beta work", "complete")

    # Neither spec's seals are on main's history: the base is the seal both
    # workspaces started from, so the edits apart merge cleanly.
    report = repo.converge("alpha", "beta")
    assert report["base_seal_id"], report
    assert [f["path"] for f in report["auto_merged"]] == ["core.py"], report
    assert report["auto_merged"][0]["content"] == CORE.replace("return 1", "return 10").replace(
        "return 2", "return 20")
    assert not report["conflicts"], report

    # Gamma seals good work, then a bad seal, and restores the bad one away.
    edit(gamma_dir / "api.go", '"api"', '"gamma api"')
    good = seal_in(zorv_binary, gamma_dir, "gamma", "gamma work")
    (gamma_dir / "api.go").write_text("broken\n")
    seal_in(zorv_binary, gamma_dir, "gamma", "gamma broke it")
    run_zorv(zorv_binary, gamma_dir, "restore", good, "--force")
    assert (gamma_dir / "api.go").read_text() == API.replace('"api"', '"gamma api"')
    assert repo.get_spec("gamma")["sealed_by"] == [good]

    # Gamma is done, then withdrawn: no update makes it complete again, and
    # finish leaves it out.
    repo.spec_done("gamma", "gamma done")
    repo.cancel_spec("gamma")
    with raises_zorv_error() as refused:
        repo.update_spec("gamma", status="complete")
    assert "Cancelled" in str(refused.value)

    converged = repo.converge_workspaces(["alpha", "beta"])
    assert converged["applied"], converged
    repo.finish()

    assert git(root, "show", "HEAD:core.py") == CORE.replace("return 1", "return 10").replace(
        "return 2", "return 20")
    assert git(root, "show", "HEAD:api.go") == API.replace('"api"', '"beta api"')
    assert git(root, "show", "HEAD:view.ts") == VIEW.replace('"view"', '"alpha view"')
    specs = {s["id"]: s for s in repo.list_specs()}
    assert specs["alpha"]["commit_state"] == "committed"
    assert specs["beta"]["commit_state"] == "committed"
    assert specs["gamma"].get("commit_state", "uncommitted") == "uncommitted"
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""
    assert repo.verify_chain()["valid"]
    # Nothing of the agents' work is left unsealed; the .gitignore entry the
    # task commands add for their workspaces is nobody's sealed work.
    assert [c["path"] for c in repo.state()["changes"]] in ([], [".gitignore"])
    assert "workspaces/" in git(root, "show", "HEAD:.gitignore")
