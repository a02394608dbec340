"""Agents sealing at the same time as real processes through the module, in
one workspace and in two, and a seal killed halfway: afterwards every
agent's work is in the history and in git, the chain verifies, and the
state says what is left."""

import json
import os
import random
import signal
import subprocess
import sys
import time

import pytest

from conftest import git, git_project, run_zorv

from zorv._native import Repository

# One agent's run: seal `count` files of its own, one seal each, in the
# directory given: through the module in the project, through the command
# line (the module always works in main) in a workspace.
AGENT = """
import os, subprocess, sys
from zorv._native import Repository
where, agent, count, spec, binary = sys.argv[1:6]
repo = None if binary else Repository.open(where)
for i in range(int(count)):
    name = f"{agent}-{i}.txt"
    with open(f"{where}/{name}", "w") as f:
        f.write(f"{agent} {i}\\n")
    if repo:
        repo.seal(f"{agent} {i}", agent_id=agent, agent_type="agent", spec_id=spec, paths=[name],
                  status="in-progress")
    else:
        subprocess.run([binary, "seal", "-s", f"{agent} {i}", "--spec", spec, "--paths", name],
                       cwd=where, env=dict(os.environ, ZORV_AGENT_ID=agent), check=True,
                       capture_output=True)
"""


def project_with_baseline(root):
    git_project(root, {"base.txt": "base\n"})
    repo = Repository.init(str(root))
    repo.bridge_import()  # the baseline: the module's init imports nothing from git
    return repo


def run_agents(jobs, binary=""):
    """Starts every (directory, agent, count, spec) job at once; all must succeed."""
    procs = [subprocess.Popen([sys.executable, "-c", AGENT, str(where), agent, str(count), spec, binary],
                              stderr=subprocess.PIPE, text=True)
             for where, agent, count, spec in jobs]
    for proc in procs:
        _, err = proc.communicate(timeout=90)
        assert proc.returncode == 0, err


def all_seals(where):
    return json.loads(run_zorv(os.environ["ZORV_BINARY"], where, "log", "--all", "--format", "json"))


def sealed_paths(where):
    """Every path the seals of the directory's workspace record, with the agent."""
    return {(c["path"], s["agent"]["id"]) for s in all_seals(where) for c in s.get("changes", [])}


def test_agents_sealing_at_once_in_one_workspace_lose_nothing(tmp_path, zorv_binary):
    root = tmp_path / "team"
    repo = project_with_baseline(root)
    # Three agents on one spec in one workspace, their seals interleaving.
    repo.add_spec(id="team", title="Team work")
    agents = ["ann", "bob", "cyd"]
    run_agents([(root, agent, 6, "team") for agent in agents])

    expected = {(f"{agent}-{i}.txt", agent) for agent in agents for i in range(6)}
    assert expected <= sealed_paths(root)
    assert repo.state()["changes"] == []
    assert repo.verify_chain()["valid"]
    assert len([s for s in all_seals(root) if s.get("spec_id") == "team"]) == 18
    repo.spec_done("team")
    repo.finish()
    tracked = set(git(root, "ls-files").split())
    assert {path for path, _ in expected} <= tracked
    assert git(root, "show", "HEAD:bob-5.txt") == "bob 5\n"
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""


def test_agents_sealing_at_once_in_two_workspaces_reach_git(tmp_path, zorv_binary):
    root = tmp_path / "team"
    repo = project_with_baseline(root)
    places = {}
    for agent in ("ann", "bob"):
        task = repo.create_task(f"Work of {agent}", id=agent)
        places[agent] = task["workspace_path"]
    # Two agents in each workspace, all four at once.
    run_agents([(places[ws], f"{ws}-{n}", 5, ws) for ws in places for n in (1, 2)], zorv_binary)
    for ws, where in places.items():
        assert {(f"{ws}-{n}-{i}.txt", f"{ws}-{n}") for n in (1, 2) for i in range(5)} <= sealed_paths(where)
        run_zorv(zorv_binary, where, "spec", "done", ws)
    assert repo.verify_chain()["valid"]
    run_zorv(zorv_binary, root, "verify", "--all-chains")

    run_zorv(zorv_binary, root, "converge-workspaces")
    run_zorv(zorv_binary, root, "finish", "--yes", "--no-cleanup")
    tracked = set(git(root, "ls-files").split())
    assert {f"{ws}-{n}-{i}.txt" for ws in places for n in (1, 2) for i in range(5)} <= tracked
    assert git(root, "status", "--porcelain", "--untracked-files=no") == ""


def test_a_seal_killed_halfway_leaves_a_sound_repository(tmp_path, zorv_binary):
    root = tmp_path / "big"
    repo = project_with_baseline(root)
    repo.add_spec(id="bulk", title="Bulk files")
    for i in range(1500):
        (root / "bulk" / f"{i // 100}").mkdir(parents=True, exist_ok=True)
        (root / "bulk" / f"{i // 100}" / f"f{i}.txt").write_text(f"{i}\n" * 200)
    env = {k: v for k, v in os.environ.items() if k != "ZORV_AGENT_ID"}
    env["ZORV_AGENT_ID"] = "agent-bulk"
    rng = random.Random()
    for _ in range(8):
        child = subprocess.Popen([zorv_binary, "seal", "-s", "bulk", "--spec", "bulk"], cwd=root, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.005, 0.25))  # the kill's moment, not a wait for anything
        child.send_signal(signal.SIGKILL)
        if child.wait() == 0:
            break

    # Whatever the kill interrupted (even the last step of a seal): the
    # chain verifies, and either the seal is whole or the work is still
    # there to seal.
    assert repo.verify_chain()["valid"]
    run_zorv(zorv_binary, root, "verify", "--all-chains")
    if repo.state()["changes"]:
        repo.seal("bulk again", agent_id="agent-bulk", agent_type="agent", spec_id="bulk")
    assert repo.state()["changes"] == []
    doctor = subprocess.run([zorv_binary, "doctor"], cwd=root, capture_output=True, text=True)
    assert doctor.returncode == 0, doctor.stdout + doctor.stderr
    repo.spec_done("bulk")
    repo.finish()
    assert git(root, "show", "HEAD:bulk/14/f1499.txt") == "1499\n" * 200
    assert len(git(root, "ls-files", "bulk").split()) == 1500
    assert not [p for p in git(root, "ls-files").split() if ".tmp" in p]


@pytest.mark.parametrize("step", ["move-named", "seal-file", "head", "index", "spec-head", "spec"])
def test_a_seal_killed_at_each_step_is_none_or_whole_to_a_module_already_open(tmp_path, zorv_binary, step):
    root = tmp_path / "p"
    repo = project_with_baseline(root)
    repo.add_spec(id="bulk", title="Bulk files")
    for i in range(20):
        (root / "bulk").mkdir(exist_ok=True)
        (root / "bulk" / f"f{i}.txt").write_text(f"{i}\n")
    env = {k: v for k, v in os.environ.items() if k != "ZORV_AGENT_ID"}
    env.update(ZORV_AGENT_ID="agent-bulk", ZORV_TEST_KILL_AT=step)
    child = subprocess.run([zorv_binary, "seal", "-s", "bulk", "--spec", "bulk"], cwd=root, env=env,
                           capture_output=True)
    assert child.returncode == -signal.SIGKILL

    # The open module reads the state the seal left, whole or not there.
    changes = repo.state()["changes"]
    assert len(changes) == (20 if step == "move-named" else 0)
    if changes:
        repo.seal("bulk again", agent_id="agent-bulk", agent_type="agent", spec_id="bulk")
    assert repo.state()["changes"] == []
    assert repo.verify_chain()["valid"]
    repo.spec_done("bulk")
    spec = repo.get_spec("bulk")
    assert len(spec["sealed_by"]) == 1 and spec["status"] == "complete"
    repo.finish()
    assert len(git(root, "ls-files", "bulk").split()) == 20
    doctor = subprocess.run([zorv_binary, "doctor"], cwd=root, capture_output=True, text=True)
    assert doctor.returncode == 0, doctor.stdout + doctor.stderr
