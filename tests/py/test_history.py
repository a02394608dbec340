import collections
import json
import re
import shutil
import subprocess
import sys

import pytest

from conftest import raises_zorv_error, run_zorv, sealed_base
from test_sealing import add_spec, project, write  # noqa: F401 (fixture)

from zorv._native import Repository


def seal_many(root, repo, count):
    ids = []
    for i in range(count):
        write(root, "n.txt", f"{i}\n")
        ids.append(repo.seal(f"seal {i}")["id"])
    return ids[::-1]  # newest first


def test_log_limits_and_formats(project, zorv_binary):
    root, repo = project
    newest = seal_many(root, repo, 9)
    everything = repo.log()
    assert len(everything) == 10 and [s["id"] for s in everything[:9]] == newest
    assert [s["id"] for s in repo.log(3)] == newest[:3]
    assert repo.log(limit=0) == []
    assert repo.log(100) == everything
    assert json.loads(repo.log(format="json")) == everything
    cli = run_zorv(zorv_binary, root, "log", "--format", "json")
    assert json.loads(cli) == everything
    compact = repo.log(2, "json-compact")
    assert "\n" not in compact.strip() and json.loads(compact) == everything[:2]
    assert isinstance(repo.log(1, "toon"), str)
    with raises_zorv_error() as info:
        repo.log(format="xml")
    assert "unknown format: 'xml'" in str(info.value)


@pytest.mark.parametrize(
    "method, args, error",
    [
        ("log", (-1,), OverflowError),
        ("log", (2**64,), OverflowError),
        ("log", (1.0,), TypeError),
        ("log", (None, None), TypeError),
        ("log_all", ("3",), TypeError),
        ("spec_log", (), TypeError),
        ("spec_log", (None,), TypeError),
        ("get_seal", (), TypeError),
        ("spec_head", (b"id",), TypeError),
        ("restore", (None,), TypeError),
        ("state", (1,), TypeError),
    ],
)
def test_history_argument_rules(project, method, args, error):
    _, repo = project
    with pytest.raises(error):
        getattr(repo, method)(*args)


def test_log_without_head_and_with_broken_history(tmp_path):
    repo = Repository.init(str(tmp_path))
    assert repo.log() == [] and repo.log_all() == []
    (tmp_path / ".zorv" / "workspaces" / "main" / "HEAD").write_text("ab" * 32)
    # The history is read before the format is looked at.
    with raises_zorv_error() as info:
        repo.log(format="xml")
    assert "unknown format" not in str(info.value)


def test_spec_history_and_heads(project, zorv_binary):
    root, repo = project
    add_spec(zorv_binary, root, "alpha-task")
    write(root, "a.txt", "1\n")
    first = repo.seal("one", spec_id="alpha-task", status="in-progress")["id"]
    write(root, "a.txt", "2\n")
    tip = repo.seal("two", spec_id="alpha-task", status="in-progress")["id"]
    by_id = repo.spec_log("alpha-task")
    assert [s["id"] for s in by_id[:2]] == [tip, first]
    assert repo.spec_log("alpha") == by_id
    assert [s["id"] for s in repo.spec_log("alpha-task", 1)] == [tip]
    assert repo.spec_head("alpha-task") == tip
    assert repo.spec_head("alpha") is None
    add_spec(zorv_binary, root, "never-sealed")
    assert repo.spec_head("never-sealed") is None
    for bad in ("/etc/passwd", "../x", "a/.."):
        with raises_zorv_error() as info:
            repo.spec_head(bad)
        assert str(info.value) == f"path rejected (traversal): {bad}"
    ids = [s["id"] for s in repo.log_all()]
    assert len(ids) == len(set(ids)) and tip in ids and first in ids


def test_get_seal_by_prefix(project):
    root, repo = project
    # Seals already in the project count too: ids are random.
    seen = {}
    for s in repo.log():
        seen[s["id"][0]] = seen.get(s["id"][0], 0) + 1
    shared = None
    for i in range(17):  # 17 ids over 16 hex digits share a first digit
        write(root, "n.txt", f"{i}\n")
        sid = repo.seal(f"s{i}")["id"]
        seen[sid[0]] = seen.get(sid[0], 0) + 1
        if seen[sid[0]] > 1:
            shared = sid[0]
            break
    assert shared is not None
    with raises_zorv_error() as info:
        repo.get_seal(shared)
    assert str(info.value) == f"ambiguous seal ID '{shared}' matches {seen[shared]} seals"
    one = repo.log()[0]
    assert repo.get_seal(one["id"][:16]) == one
    with raises_zorv_error():
        repo.get_seal("0" * 64)


def test_state_and_restore_round_trip(project):
    root, repo = project
    clean = repo.state()
    assert clean == {"changes": [], "tracked_count": 1}
    write(root, "a.txt", "old\n")
    write(root, "b.txt", "gone\n")
    before = repo.seal("before")
    write(root, "a.txt", "new\n")
    (root / "b.txt").unlink()
    write(root, "c.txt", "added\n")
    changes = repo.state()["changes"]
    assert [(c["path"], c["status"]) for c in changes] == [
        ("a.txt", "modified"),
        ("b.txt", "deleted"),
        ("c.txt", "new"),
    ]
    assert [c["hash"] is None for c in changes] == [False, True, False]
    repo.seal("after")
    restored = repo.restore(before["id"][:12])
    assert list(restored) == ["seal_id", "created", "modified", "deleted", "total_files"]
    assert restored["seal_id"] == before["id"]
    assert restored["created"] == ["b.txt"] and restored["modified"] == ["a.txt"]
    assert restored["deleted"] == ["c.txt"] and restored["total_files"] == 3
    assert (root / "a.txt").read_text() == "old\n" and not (root / "c.txt").exists()
    assert repo.log()[0]["id"] == before["id"] and repo.state()["changes"] == []
    with raises_zorv_error():
        repo.restore("not-a-seal")


@pytest.mark.parametrize(
    "method, signature",
    [
        ("log", '($self, limit=None, format="dict")'),
        ("log_all", '($self, limit=None, format="dict")'),
        ("spec_log", '($self, spec_id, limit=None, format="dict")'),
        ("get_seal", "($self, seal_id)"),
        ("spec_head", "($self, spec_id)"),
        ("state", "($self)"),
        ("restore", "($self, seal_id)"),
    ],
)
def test_signatures(method, signature):
    assert getattr(Repository, method).__text_signature__ == signature


def test_workspace_work_is_seen_from_the_root(tmp_path, zorv_binary):
    write(tmp_path, "app.py", "print(1)\n")
    repo, base = sealed_base(tmp_path)
    run_zorv(zorv_binary, tmp_path, "task", "Slug helper", "--id", "slug")
    ws = tmp_path / "workspaces" / "slug"
    write(ws, "app.py", "print(1)\nslug()\n")
    run_zorv(zorv_binary, ws, "seal", "-s", "slug work", "--spec", "slug",
             "--status", "complete", "--agent", "agent-a")
    tip = (tmp_path / ".zorv" / "workspaces" / "slug" / "HEAD").read_text().strip()

    root = Repository.open(str(tmp_path))
    assert [s["id"] for s in root.log()] == [base]
    assert [s["id"] for s in root.log_all()] == [tip, base]
    assert [s["id"] for s in root.spec_log("slug")] == [tip, base]
    assert root.diverged_branches() == [
        {"spec_id": "slug", "tip_seal": tip[:12], "seal_count": 1, "agents": ["agent-a"]}]
    assert [f["path"] for f in root.diff(completed=True)["files"]] == ["app.py"]


def opened_seal_files(tmp_path, root, code):
    """How often each seal file is opened while `code` runs in a fresh
    interpreter with `repo` open on `root`; skips where nothing can be traced."""
    strace = shutil.which("strace")
    if not strace:
        pytest.skip("strace is not installed")
    trace = tmp_path / "openat.trace"
    script = f"from zorv._native import Repository\nrepo = Repository.open({str(root)!r})\n{code}\n"
    done = subprocess.run(
        [strace, "-f", "-qq", "-e", "trace=openat", "-o", str(trace), sys.executable, "-c", script],
        capture_output=True,
        text=True,
    )
    if not trace.exists() or "openat(" not in trace.read_text():
        pytest.skip(f"strace cannot trace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    return collections.Counter(re.findall(r'seals/([0-9a-f]{64})\.json"', trace.read_text()))


def test_limited_logs_read_only_the_seals_they_return(project, zorv_binary, tmp_path):
    root, repo = project
    add_spec(zorv_binary, root, "alpha-task")
    ids = []
    for i in range(4):
        write(root, "a.txt", f"{i}\n")
        ids.append(repo.seal(f"spec {i}", spec_id="alpha-task", status="in-progress")["id"])
    newest = ids[::-1]
    # The seal past the limit is gone: a log that stops short never meets it.
    (root / ".zorv" / "seals" / f"{newest[2]}.json").unlink()
    for method, args in (("log", ()), ("spec_log", ("alpha-task",))):
        shown = getattr(repo, method)(*args, limit=2)
        assert [s["id"] for s in shown] == newest[:2]
        with raises_zorv_error():
            getattr(repo, method)(*args)
    opened = opened_seal_files(tmp_path, root, "repo.log(limit=2)")
    assert set(opened) == set(newest[:2]) and all(n == 1 for n in opened.values()), opened


def test_chain_check_reads_each_seal_once(project, tmp_path):
    root, repo = project
    for i in range(5):
        write(root, "n.txt", f"{i}\n")
        repo.seal(f"seal {i}")
    chain = [s["id"] for s in repo.log()]
    opened = opened_seal_files(tmp_path, root, "assert repo.verify_chain()['valid']")
    assert opened == collections.Counter(chain), opened
