"""Applying convergence from Python keeps every byte: a binary file, CRLF
line ends and a missing final newline come out as the spec that changed
them sealed them, also when the report travelled as a dictionary, and files
no merge touched are not rewritten."""

import os
import subprocess

import pytest

from zorv._native import Repository

from conftest import run_zorv, sealed_base

PNG_BASE = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x80\x81\xfe\xff"
PNG_NEW = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x80\x9f\xc0\xff\x00\xe9"
BASE = {
    "img.png": PNG_BASE,
    "crlf.txt": b"one\r\ntwo\r\n",
    "nofinal.txt": b"alpha\nbeta",
    "shared.txt": b"a\nb\nc\nd\ne\n",
}
ONE_SIDE = {
    "img.png": PNG_NEW,
    "crlf.txt": b"one\r\ntwo\r\nthree\r\n",
    "nofinal.txt": b"alpha\nbeta\ngamma",
    "shared.txt": b"A\nb\nc\nd\ne\n",
}
OTHER_SIDE = {"shared.txt": b"a\nb\nc\nd\nE\n"}
MERGED_SHARED = b"A\nb\nc\nd\nE\n"
UNTOUCHED = {
    "pkg/__init__.py": b"from .models import User\nfrom .views import index\n",
    "app.py": b"from pkg import models\n\n\ndef main():\n    return 0\n",
    "run.sh": b"#!/bin/sh\necho step\necho step\necho step\n",
}
OLD = 1_000_000_000


def write(root, files):
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def project(binary, root, on_top):
    """Spec a seals ONE_SIDE; spec b seals OTHER_SIDE beside it on the base,
    or, `on_top`, is made after a and seals over a's work giving the other
    files back their base versions (so both specs changed every file)."""
    root.mkdir()
    write(root, {**BASE, **UNTOUCHED})
    repo, base = sealed_base(root)
    run_zorv(binary, root, "spec", "add", "--id", "a")
    write(root, ONE_SIDE)
    run_zorv(binary, root, "seal", "-s", "work a", "--spec", "a")
    run_zorv(binary, root, "spec", "add", "--id", "b")
    if on_top:
        write(root, {k: v for k, v in BASE.items() if k != "shared.txt"})
        write(root, {"shared.txt": MERGED_SHARED})
    else:
        run_zorv(binary, root, "restore", base, "--force")
        write(root, OTHER_SIDE)
    run_zorv(binary, root, "seal", "-s", "work b", "--spec", "b")
    for name in UNTOUCHED:
        os.utime(root / name, (OLD, OLD))
    return repo


def expect_converged(root, shared=MERGED_SHARED):
    for name, data in ONE_SIDE.items():
        assert (root / name).read_bytes() == (shared if name == "shared.txt" else data), name
    for name, data in UNTOUCHED.items():
        assert (root / name).read_bytes() == data, name
        assert os.stat(root / name).st_mtime == OLD, name


@pytest.mark.parametrize("on_top", [False, True])
def test_apply_convergence_writes_the_sealed_bytes(tmp_path, zorv_binary, on_top):
    root = tmp_path / "p"
    repo = project(zorv_binary, root, on_top)
    report = repo.converge("a", "b")
    assert report["is_clean"]
    merged = {f["path"]: f["content"] for f in report["auto_merged"]}
    if on_top:
        # Listed as merged, as text: the image shows replacement characters.
        assert "\ufffd" in merged["img.png"]
    assert repo.apply_convergence(report) is None
    expect_converged(root, MERGED_SHARED)


def test_materialize_convergence_writes_the_sealed_bytes(tmp_path, zorv_binary):
    root = tmp_path / "p"
    repo = project(zorv_binary, root, True)
    report = repo.converge_from_seal_trees(["a", "b"])
    assert report["is_clean"]
    assert sorted(f["path"] for f in report["merged_files"]) == sorted(ONE_SIDE)
    assert repo.materialize_convergence(report) is None
    expect_converged(root, MERGED_SHARED)


def test_converge_workspaces_carries_bytes_and_escalates_a_binary_both_changed(tmp_path, zorv_binary):
    root = tmp_path / "p"
    root.mkdir()
    write(root, {**BASE, **UNTOUCHED})
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    repo = Repository.init(str(root))
    repo.seal("base")
    for name in ("one", "two"):
        run_zorv(zorv_binary, root, "workspace", "create", name)
    one = root / ".zorv/ws/one"
    write(one, ONE_SIDE)
    run_zorv(zorv_binary, one, "seal", "-s", "one")
    two = root / ".zorv/ws/two"
    write(two, {"img.png": PNG_BASE + b"\x00two"})
    run_zorv(zorv_binary, two, "seal", "-s", "two")
    for name in UNTOUCHED:
        os.utime(root / name, (OLD, OLD))

    # Both changed the image: never merged, escalated without offering a
    # decoded copy of either side; nothing is written.
    report = repo.converge_workspaces(["one", "two"], "escalate")
    assert not report["is_clean"] and not report["applied"]
    [escalation] = report["escalations"]
    assert escalation["file_path"] == "img.png"
    assert escalation.get("left_content") is None and escalation.get("right_content") is None
    assert (root / "img.png").read_bytes() == PNG_BASE

    report = repo.converge_workspaces(["one"])
    assert report["applied"]
    expect_converged(root, ONE_SIDE["shared.txt"])
