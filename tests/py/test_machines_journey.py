"""One project on two machines through the module: machine A holds the git
repository, machine B cloned it and set zorv up with nothing of its own, and
the two share zorv's work through a directory remote, each with its own HOME
and agents. Both seal specs in main, their histories fork, B merges the two
after pulling, and the merged work reaches A's git through B's push. A spec
cancelled on A is kept out of A's commit even though B went on sealing it."""

import os
import shutil
import subprocess
import contextlib

from conftest import git, git_project, raises_zorv_error

from zorv._native import Repository

LINES = "".join(f"l{i}\n" for i in range(1, 10))
SCRIPT = "#!/bin/sh\necho one\n"


class Machine:
    """A checkout with its own HOME; calls made `inside()` see that HOME."""

    def __init__(self, root, home):
        self.root, self.home = root, home
        home.mkdir()
        self.repo = None

    @contextlib.contextmanager
    def inside(self):
        saved = os.environ["HOME"]
        os.environ["HOME"] = str(self.home)
        try:
            yield self.repo
        finally:
            os.environ["HOME"] = saved

    def edit(self, name, old, new):
        path = self.root / name
        text = path.read_text()
        assert old in text, (name, old)
        path.write_text(text.replace(old, new))


def two_machines(tmp_path):
    a = Machine(tmp_path / "a", tmp_path / "home-a")
    b = Machine(tmp_path / "b", tmp_path / "home-b")
    git_project(a.root, {"f.txt": LINES, "run.sh": SCRIPT})
    (a.root / "run.sh").chmod(0o755)
    git(a.root, "commit", "-q", "-am", "script runs")
    share = tmp_path / "share"
    with a.inside():
        a.repo = Repository.init(str(a.root))
        a.repo.bridge_import()
        Repository.remote_init(str(share))
        a.repo.remote_add("origin", str(share))
        assert a.repo.push()["head_updated"]
    git(tmp_path, "clone", "-q", str(a.root), str(b.root))
    git(b.root, "config", "user.name", "Second")
    git(b.root, "config", "user.email", "second@example.com")
    with b.inside():
        b.repo = Repository.init(str(b.root))
        b.repo.remote_add("origin", str(share))
        assert b.repo.pull()["head_updated"]
    return a, b, share


def test_forked_work_merged_on_one_machine_reaches_the_others_git(tmp_path):
    a, b, share = two_machines(tmp_path)
    with b.inside():
        assert b.repo.log()[0]["id"] == (share / "HEAD").read_text().strip()
        assert b.repo.remote_status()["behind"] == 0

    with a.inside():
        a.repo.add_spec(id="alpha", title="Alpha")
        a.edit("f.txt", "l1", "A1")
        a.repo.seal("alpha work", agent_id="agent-a", spec_id="alpha", status="complete")
        a.repo.push()
    with b.inside():
        b.repo.add_spec(id="beta", title="Beta")
        b.edit("f.txt", "l9", "B9")
        b.edit("run.sh", "echo one\n", "echo one\necho two\n")
        b.repo.seal("beta work", agent_id="agent-b", spec_id="beta", status="complete")
        with raises_zorv_error() as forked:
            b.repo.pull()
        assert "histories diverged" in str(forked.value)
        merged = b.repo.converge_all(apply=True)
        assert merged["applied"], merged
        both = LINES.replace("l1", "A1").replace("l9", "B9")
        assert (b.root / "f.txt").read_text() == both
        with raises_zorv_error() as refused:
            b.repo.push()
        assert "diverged" in str(refused.value)

    # The fork goes through git: each commits its work, A merges B's commit.
    with a.inside():
        a.repo.finish()
    with b.inside():
        b.repo.finish()
    assert git(b.root, "show", "HEAD:f.txt") == both
    assert git(b.root, "show", "HEAD:run.sh") == SCRIPT + "echo two\n"
    assert "100755" in git(b.root, "ls-tree", "HEAD", "run.sh")
    git(a.root, "pull", "-q", "--no-rebase", str(b.root), "main")
    with a.inside():
        imported = a.repo.bridge_import()
        assert imported, imported
        assert (a.root / "f.txt").read_text() == both
        assert a.repo.verify_chain()["valid"]
        assert [c["path"] for c in a.repo.state()["changes"]] == []
    with b.inside():
        assert b.repo.verify_chain()["valid"]
        assert [c["path"] for c in b.repo.state()["changes"]] == []
    assert subprocess.run(["git", "fsck", "--no-progress"], cwd=a.root).returncode == 0


def test_a_cancel_on_one_machine_keeps_the_others_seals_out_of_its_commit(tmp_path):
    a, b, share = two_machines(tmp_path)
    with a.inside():
        for spec in ("gamma", "kept"):
            a.repo.add_spec(id=spec, title=spec.title())
        a.repo.push()
    with b.inside():
        b.repo.pull()
        b.edit("f.txt", "l5", "G5")
        b.repo.seal("gamma work", agent_id="agent-g", spec_id="gamma", status="complete")
        (b.root / "notes.txt").write_text("kept\n")
        b.repo.seal("kept work", agent_id="agent-k", spec_id="kept", status="complete")
        b.repo.push()
    with a.inside():
        # The cancel is made on a copy that saw gamma's seals: a cancel that
        # never saw them would not withdraw them.
        a.repo.pull()
        a.repo.cancel_spec("gamma")
        assert (a.root / "f.txt").read_text() == LINES.replace("l5", "G5")
        head = git(a.root, "rev-parse", "HEAD")
        with raises_zorv_error() as refused:
            a.repo.finish()
        assert "main holds work of withdrawn spec(s) gamma, which finish would commit: f.txt" in str(
            refused.value)
        assert git(a.root, "rev-parse", "HEAD") == head
        (a.root / "f.txt").write_text(LINES)
        a.repo.seal("back out the cancelled work")
        a.repo.finish()
    assert git(a.root, "show", "HEAD:f.txt") == LINES
    assert git(a.root, "show", "HEAD:notes.txt") == "kept\n"
    with a.inside():
        specs = {s["id"]: s for s in a.repo.list_specs()}
        assert specs["kept"]["commit_state"] == "committed"
        assert specs["gamma"].get("commit_state", "uncommitted") == "uncommitted"
        assert a.repo.verify_chain()["valid"]


def test_a_cancel_travels_and_a_tasks_gitignore_entry_holds_no_pull_up(tmp_path):
    a, b, share = two_machines(tmp_path)
    with a.inside():
        a.repo.add_spec(id="gamma", title="Gamma")
        a.repo.push()
    with b.inside():
        b.repo.pull()
        b.edit("f.txt", "l5", "G5")
        b.repo.seal("gamma work", agent_id="agent-g", spec_id="gamma", status="complete")
        b.repo.push()
        # A task in a project the module set up writes the workspaces entry
        # into .gitignore, which no seal has taken in.
        b.repo.create_task("Side work", id="side")
        entry = (b.root / ".gitignore").read_text()
        assert "workspaces/" in entry
    with a.inside():
        a.repo.pull()
        a.repo.cancel_spec("gamma")
        a.edit("f.txt", "l1", "A1")
        a.repo.seal("other work")
        a.repo.push()
    with b.inside():
        pulled = b.repo.pull()
        assert pulled["head_updated"]
        assert [(c["spec_id"], c["field"], c["local_value"], c["remote_value"])
                for c in pulled["spec_conflicts"]] == [("gamma", "lifecycle_state", "active", "cancelled")]
        assert (b.root / "f.txt").read_text() == LINES.replace("l1", "A1").replace("l5", "G5")
        assert (b.root / ".gitignore").read_text() == entry
        specs = {s["id"]: s for s in b.repo.list_specs()}
        assert specs["gamma"]["lifecycle_state"] == "cancelled"
        # The withdrawn spec is no finished work: nothing of it is committed.
        head = git(b.root, "rev-parse", "HEAD")
        assert b.repo.finish()["commits"] == []
        assert git(b.root, "rev-parse", "HEAD") == head
        assert b.repo.verify_chain()["valid"]
