import collections.abc
import hashlib
import json
import os

import pytest

import zorv_probe as probe
from zorv._native import Repository

from conftest import raises_zorv_error, run_zorv, sealed_base

SHARED = "a\nb\nc\nd\ne\n"
TRAVERSAL = "path rejected (traversal): "


def write(root, name, text):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def snapshot(*dirs):
    """Every entry below the directories: file bytes, link targets, dirs."""
    seen = {}
    for top in dirs:
        for base, subdirs, files in os.walk(top):
            for name in subdirs + files:
                path = os.path.join(base, name)
                if os.path.islink(path):
                    seen[path] = ("link", os.readlink(path))
                elif os.path.isdir(path):
                    seen[path] = ("dir",)
                else:
                    with open(path, "rb") as f:
                        seen[path] = ("file", f.read())
    return seen


def work_files(root):
    """The project's own files (no state or git directory) as text."""
    out = {}
    for base, subdirs, files in os.walk(root):
        subdirs[:] = [d for d in subdirs if d not in (".zorv", ".git")]
        for name in files:
            path = os.path.join(base, name)
            out[os.path.relpath(path, root)] = open(path).read()
    return out


def index_hashes(root):
    index = json.loads((root / ".zorv/workspaces/main/index.json").read_text())
    return {path: entry["hash"] for path, entry in index["entries"].items()}


def make_project(binary, root, a_edits, b_edits, base_files=None):
    """Specs a and b sealed diverging edits on one base seal; the working
    tree is left at b's seal."""
    root.mkdir()
    for name, text in (base_files or {"shared.txt": SHARED, "other.txt": "x\n"}).items():
        write(root, name, text)
    repo, base = sealed_base(root)
    run_zorv(binary, root, "spec", "add", "--id", "a")
    run_zorv(binary, root, "spec", "add", "--id", "b")
    for name, text in a_edits.items():
        write(root, name, text)
    run_zorv(binary, root, "seal", "-s", "work a", "--spec", "a")
    run_zorv(binary, root, "restore", base, "--force")
    for name, text in b_edits.items():
        write(root, name, text)
    run_zorv(binary, root, "seal", "-s", "work b", "--spec", "b")
    return repo


def cli_report(binary, root):
    return json.loads(run_zorv(binary, root, "converge", "a", "b", "--format", "json"))


CLEAN_A = {"shared.txt": "A\nb\nc\nd\ne\n", "a_only.txt": "from a\n"}
CLEAN_B = {"shared.txt": "a\nb\nc\nd\nE\n", "b_only.txt": "from b\n"}


@pytest.fixture
def clean(tmp_path, zorv_binary):
    root = tmp_path / "clean"
    repo = make_project(zorv_binary, root, CLEAN_A, CLEAN_B)
    return root, repo, cli_report(zorv_binary, root)


@pytest.fixture
def conflicted(tmp_path, zorv_binary):
    """Two conflicts, c1.txt and c2.txt, and one clean merge."""
    root = tmp_path / "conflicted"
    base = {"c1.txt": "x\n", "c2.txt": "x\n", "shared.txt": SHARED}
    repo = make_project(
        zorv_binary,
        root,
        {"c1.txt": "a\n", "c2.txt": "a\n", "shared.txt": "A\nb\nc\nd\ne\n"},
        {"c1.txt": "b\n", "c2.txt": "b\n", "shared.txt": "a\nb\nc\nd\nE\n"},
        base,
    )
    report = cli_report(zorv_binary, root)
    assert [c["path"] for c in report["conflicts"]] == ["c1.txt", "c2.txt"]
    return root, repo, report


class Mapping(collections.abc.Mapping):
    """A mapping other than dict; its items may name one key twice."""

    def __init__(self, *items):
        self._items = list(items)

    def __getitem__(self, key):
        return dict(self._items)[key]

    def __iter__(self):
        return iter(k for k, _ in self._items)

    def __len__(self):
        return len(self._items)

    def items(self):
        return list(self._items)


def seal_tree_dict(shadow_results, **changes):
    report = {
        "merged_files": [],
        "escalations": [],
        "convergence_seal_id": None,
        "is_clean": True,
        "specs_converged": [],
        "shadow_results": shadow_results,
    }
    report.update(changes)
    return report


ESCALATION = {
    "file_path": "f.txt",
    "reason": "both changed it",
    "conflict_class": "seal_tree_conflict",
    "left_spec": "a",
    "right_spec": "b",
    "recommended_action": "merge by hand",
    "left_content": "l\n",
    "right_content": None,
    "suggested_content": "s\n",
    "suggestion_confidence": 0.75,
}


def test_signatures_and_docs():
    apply, materialize = Repository.apply_convergence, Repository.materialize_convergence
    assert apply.__text_signature__ == "($self, report, resolutions=None)"
    assert materialize.__text_signature__ == "($self, report)"
    assert apply.__doc__.startswith("Apply a convergence result to the working directory.\n\n")
    assert apply.__doc__.endswith("(only needed if the report has conflicts).")
    assert materialize.__doc__ == "Materialize convergence shadow results to disk."


# Reading Python data back into the core records.


def test_reports_read_back_into_the_same_records(conflicted, clean):
    for report in (conflicted[2], clean[2]):
        assert probe.read_convergence_report(report) == report
        # Extra keys at any depth are skipped.
        noisy = json.loads(json.dumps(report))
        noisy["extra"] = object()
        for item in noisy["conflicts"] + noisy["auto_merged"]:
            item["note"] = 1
        for conflict in noisy["conflicts"]:
            conflict["regions"][0]["why"] = None
        assert probe.read_convergence_report(noisy) == report
    # Optional keys: absent or None give no value; a flag is read by truth.
    report = dict(clean[2], is_clean="false")
    del report["base_seal_id"]
    assert probe.read_convergence_report(report) == dict(clean[2], base_seal_id=None, is_clean=True)
    assert probe.read_convergence_report(dict(clean[2], is_clean=[]))["is_clean"] is False

    made = probe.seal_tree_report()
    assert probe.read_seal_tree_report(made) == made
    with_escalation = seal_tree_dict(
        [["a.py", "m0"]], escalations=[ESCALATION, dict(ESCALATION, suggestion_confidence=1)]
    )
    back = probe.read_seal_tree_report(with_escalation)
    assert back["shadow_results"] == [("a.py", "m0")]
    # An unset optional is left out of the record's dictionary form.
    assert back["escalations"][0] == {k: v for k, v in ESCALATION.items() if v is not None}
    assert back["escalations"][1]["suggestion_confidence"] == 1.0
    # Other sequences, sets and mappings stand for lists and dicts.
    resolutions = (Mapping(("path", "p"), ("content", "c")),)
    assert probe.read_resolutions(resolutions) == [{"path": "p", "content": "c"}]
    assert probe.read_seal_tree_report(seal_tree_dict({("a.py", "m0")}))["shadow_results"] == [
        ("a.py", "m0")
    ]


def test_reader_messages(clean):
    report = clean[2]
    merged = report["auto_merged"][0]
    region = {"base_start": 1, "base_lines": [], "left_lines": [], "right_lines": []}
    conflict = {"path": "c", "left_content": "", "right_content": "", "regions": [region]}
    cases = [
        # (data, reader, exact message or None for any wrong-kind message)
        ({k: v for k, v in report.items() if k != "is_clean"}, probe.read_convergence_report,
         "missing field `is_clean`"),
        ({}, probe.read_convergence_report, "missing field `left_spec`"),
        ({"right_spec": "b"}, probe.read_convergence_report, "missing field `left_spec`"),
        # A value of the wrong kind is reported before any missing key.
        ({"right_spec": 1}, probe.read_convergence_report, None),
        ({1: "x"}, probe.read_convergence_report, None),
        (dict(report, left_only="a.txt"), probe.read_convergence_report, None),
        (dict(report, auto_merged=[dict(merged, content=b"x")]), probe.read_convergence_report,
         None),
        (dict(report, conflicts=[dict(conflict, regions=[dict(region, base_start=-1)])]),
         probe.read_convergence_report, None),
        (dict(report, conflicts=[dict(conflict, regions=[dict(region, base_start=1.0)])]),
         probe.read_convergence_report, None),
        (dict(report, conflicts=[{k: v for k, v in conflict.items() if k != "regions"}]),
         probe.read_convergence_report, "missing field `regions`"),
        (Mapping(*report.items(), ("left_spec", "a")), probe.read_convergence_report,
         "duplicate field `left_spec`"),
        ([{"path": "p"}], probe.read_resolutions, "missing field `content`"),
        ([{"content": "c", "path": 3}], probe.read_resolutions, None),
        ("p", probe.read_resolutions, None),
        ([["p", "c"]], probe.read_resolutions, None),
        ({}, probe.read_seal_tree_report, "missing field `merged_files`"),
        ({k: v for k, v in seal_tree_dict([]).items() if k != "escalations"},
         probe.read_seal_tree_report, "missing field `escalations`"),
        (seal_tree_dict([["a.py"]]), probe.read_seal_tree_report, None),
        (seal_tree_dict([["a.py", "h", "x"]]), probe.read_seal_tree_report, None),
        (seal_tree_dict([["a.py", 7]]), probe.read_seal_tree_report, None),
        (seal_tree_dict([], escalations=[dict(ESCALATION, suggestion_confidence="high")]),
         probe.read_seal_tree_report, None),
        (seal_tree_dict([], merged_files=[{"path": "p"}]), probe.read_seal_tree_report,
         "missing field `base_hash`"),
    ]
    for data, reader, message in cases:
        with raises_zorv_error() as info:
            reader(data)
        if message is None:
            assert str(info.value).startswith("invalid "), str(info.value)
        else:
            assert str(info.value) == message


# Repository.apply_convergence


def test_apply_of_a_clean_report_matches_the_command_line(tmp_path, zorv_binary, clean):
    root, repo, report = clean
    seals = len(repo.log_all())
    assert repo.apply_convergence(report) is None
    assert len(repo.log_all()) == seals

    other = tmp_path / "cli"
    make_project(zorv_binary, other, CLEAN_A, CLEAN_B)
    run_zorv(zorv_binary, other, "converge", "a", "b", "--apply")
    assert work_files(root) == work_files(other)
    assert work_files(root)["shared.txt"] == "A\nb\nc\nd\nE\n"
    assert work_files(root)["a_only.txt"] == "from a\n"
    assert index_hashes(root) == index_hashes(other)
    for project in (root, other):
        heads = project / ".zorv/workspaces/main/heads"
        assert (heads / "b").read_text().strip() == (heads / "a").read_text().strip()


def test_conflicts_need_exactly_their_resolutions(conflicted):
    root, repo, report = conflicted
    before = snapshot(root)
    unresolved = " unresolved conflict(s) — provide resolutions before applying"
    refusals = [
        (None, "2" + unresolved),
        ([], "2" + unresolved),
        ([{"path": "c1.txt", "content": "r\n"}], "1" + unresolved),
        # Neither letter case nor a leading "./" names the same conflict.
        ([{"path": "C1.txt", "content": "r\n"}, {"path": "./c2.txt", "content": "r\n"}],
         "2" + unresolved),
        # Every conflict resolved, but one resolution is for a file that is
        # not a conflict of the report.
        ([{"path": "c1.txt", "content": "1\n"}, {"path": "c2.txt", "content": "2\n"},
          {"path": "new.txt", "content": "n\n"}],
         "invalid input: resolution for 'new.txt' names no conflict of the report"),
        ([{"path": "c1.txt", "content": "1\n"}, {"path": "c2.txt", "content": "2\n"},
          {"path": "shared.txt", "content": "s\n"}],
         "invalid input: resolution for 'shared.txt' names no conflict of the report"),
    ]
    for resolutions, message in refusals:
        with raises_zorv_error() as info:
            repo.apply_convergence(report, resolutions)
        assert str(info.value) == message
        assert snapshot(root) == before

    resolved = [{"path": "c1.txt", "content": "one\n"}, {"path": "c2.txt", "content": "two\n"}]
    assert repo.apply_convergence(report=report, resolutions=resolved) is None
    files = work_files(root)
    assert (files["c1.txt"], files["c2.txt"]) == ("one\n", "two\n")
    assert files["shared.txt"] == "A\nb\nc\nd\nE\n"
    assert index_hashes(root)["c2.txt"] == hashlib.sha256(b"two\n").hexdigest()


def test_unreadable_arguments_raise_before_the_core_runs(conflicted):
    root, repo, report = conflicted
    before = snapshot(root)
    for data in ([], "report", None, {k: v for k, v in report.items() if k != "is_clean"}):
        with raises_zorv_error():
            repo.apply_convergence(data)
    with raises_zorv_error() as info:
        repo.apply_convergence(report, [{"path": "c1.txt"}, {"path": "c2.txt", "content": ""}])
    assert str(info.value) == "missing field `content`"
    with raises_zorv_error():
        repo.apply_convergence(report, "c1.txt")
    with pytest.raises(TypeError):
        repo.apply_convergence()
    with pytest.raises(TypeError):
        repo.apply_convergence(report, resolution=[])
    assert snapshot(root) == before


def hostile_paths(root, outside):
    """(name, path) of paths that must never be written from caller data."""
    (root / "linked").symlink_to(outside, target_is_directory=True)
    return [
        ("state dir", ".zorv/HEAD"),
        ("git dir", ".git/config"),
        ("nested git dir", "vendor/lib/.git/config"),
        ("nested state dir", "vendor/app/.zorv/HEAD"),
        ("trailing slash", "d/"),
        ("dot component", "a/./b"),
        ("empty component", "x//y"),
        ("parent", "../escaped.txt"),
        ("deep parent", "sub/../../escaped.txt"),
        ("absolute", str(outside / "abs.txt")),
        ("linked dir", "linked/x.txt"),
    ]


@pytest.fixture
def outside(tmp_path):
    path = tmp_path / "outside"
    path.mkdir()
    return path


def test_apply_refuses_hostile_paths_and_writes_nothing(conflicted, outside):
    root, repo, report = conflicted
    resolved = [{"path": "c1.txt", "content": "1\n"}, {"path": "c2.txt", "content": "2\n"}]
    conflict = report["conflicts"][0]
    for name, path in hostile_paths(root, outside):
        entry = {"path": path, "content": "pwned\n"}
        # The path as a merged file, as a one-sided file and as a resolved
        # conflict; the report's own files come first and stay unwritten.
        variants = [
            (dict(report, auto_merged=report["auto_merged"] + [entry]), resolved),
            (dict(report, left_only=report["left_only"] + [path]), resolved),
            (
                dict(report, conflicts=[*report["conflicts"], dict(conflict, path=path)]),
                resolved + [entry],
            ),
        ]
        for data, resolutions in variants:
            before = snapshot(root, outside)
            with raises_zorv_error() as info:
                repo.apply_convergence(data, resolutions)
            assert str(info.value) == TRAVERSAL + path, name
            assert snapshot(root, outside) == before, name
    assert not (root.parent / "escaped.txt").exists()


# Repository.materialize_convergence


def stored_hash(repo, root, name, text):
    """The object id of `text`, stored by sealing it in a file."""
    write(root, name, text)
    repo.seal("store " + name)
    return index_hashes(root)[name]


def test_materialize_writes_shadow_results_and_index(clean):
    root, repo, _ = clean
    merged = stored_hash(repo, root, "source.txt", "merged text\n")
    report = seal_tree_dict([["out/new.txt", merged], ["other.txt", merged]])
    assert repo.materialize_convergence(report) is None
    files = work_files(root)
    assert files["out/new.txt"] == files["other.txt"] == "merged text\n"
    index = json.loads((root / ".zorv/workspaces/main/index.json").read_text())["entries"]
    assert index["out/new.txt"]["hash"] == merged
    assert index["other.txt"]["size"] == len("merged text\n")

    missing = seal_tree_dict([["gone.txt", hashlib.sha256(b"never stored").hexdigest()]])
    before = snapshot(root)
    with raises_zorv_error():
        repo.materialize_convergence(missing)
    assert snapshot(root) == before


def test_materialize_unreadable_reports_raise_value_error(clean):
    root, repo, _ = clean
    before = snapshot(root)
    prefix = "failed to deserialize convergence report: "
    cases = [
        ([], None),
        ("report", None),
        (None, None),
        ({}, "missing field `merged_files`"),
        ({k: v for k, v in seal_tree_dict([]).items() if k != "escalations"},
         "missing field `escalations`"),
        (seal_tree_dict([["a.txt"]]), None),
        (seal_tree_dict([["a.txt", "h", "x"]]), None),
        (seal_tree_dict([["a.txt", None]]), None),
    ]
    for data, message in cases:
        with pytest.raises(ValueError) as info:
            repo.materialize_convergence(data)
        assert str(info.value).startswith(prefix)
        if message is not None:
            assert str(info.value) == prefix + message
    # The seal id is optional.
    report = seal_tree_dict([])
    del report["convergence_seal_id"]
    assert repo.materialize_convergence(report) is None
    assert snapshot(root) == before


def test_materialize_refuses_hostile_paths_and_writes_nothing(clean, outside):
    root, repo, _ = clean
    merged = stored_hash(repo, root, "source.txt", "pwned\n")
    for name, path in hostile_paths(root, outside):
        before = snapshot(root, outside)
        with raises_zorv_error() as info:
            repo.materialize_convergence(seal_tree_dict([["a_first.txt", merged], [path, merged]]))
        assert str(info.value) == TRAVERSAL + path, name
        assert snapshot(root, outside) == before, name
    assert not (root.parent / "escaped.txt").exists()


def test_materialize_keeps_the_pending_record_of_other_work(clean):
    root, repo, _ = clean
    merged = stored_hash(repo, root, "source.txt", "merged\n")
    pending = root / ".zorv" / "convergence_v3_pending.json"
    # No pending record is no error.
    assert repo.materialize_convergence(seal_tree_dict([])) is None
    record = '{\n  "type": "convergence_v3",\n  "merged_files": [\n    "f.txt"\n  ]\n}'
    pending.write_text(record)
    before = snapshot(root)
    # An empty report writes nothing and is not the pending run.
    assert repo.materialize_convergence(seal_tree_dict([])) is None
    assert snapshot(root) == before
    # A report with escalations is refused whole: its clean files too.
    for report in (
        seal_tree_dict([["f.txt", merged]], escalations=[ESCALATION], is_clean=False),
        seal_tree_dict(
            [["f.txt", merged]],
            merged_files=[{"path": "f.txt", "base_hash": "", "spec_versions": [],
                           "merged_hash": merged, "confidence": 0.0, "clean": False}],
        ),
    ):
        with raises_zorv_error() as info:
            repo.materialize_convergence(report)
        assert str(info.value) == (
            "1 unresolved conflict(s) — provide resolutions before applying"
        )
        assert snapshot(root) == before
    # A report that is not the pending run's is written; the record stays.
    assert repo.materialize_convergence(seal_tree_dict([["f.txt", merged]])) is None
    assert work_files(root)["f.txt"] == "merged\n"
    assert pending.read_text() == record


def test_results_of_the_convergence_methods_go_back_unchanged(tmp_path, zorv_binary):
    root = tmp_path / "methods"
    repo = make_project(zorv_binary, root, CLEAN_A, CLEAN_B)
    report = repo.converge("a", "b")
    assert report == cli_report(zorv_binary, root)
    assert probe.read_convergence_report(report) == report
    assert repo.apply_convergence(report) is None
    assert work_files(root)["shared.txt"] == "A\nb\nc\nd\nE\n"


def test_materialize_removes_the_pending_record_of_its_own_run(tmp_path, zorv_binary):
    pending_name = ".zorv/convergence_v3_pending.json"
    clean = make_project(zorv_binary, tmp_path / "clean", CLEAN_A, CLEAN_B)
    report = clean.converge_from_seal_trees(["a", "b"])
    assert report["shadow_results"] and report["convergence_seal_id"]
    assert probe.read_seal_tree_report(report) == report
    pending = tmp_path / "clean" / pending_name
    assert pending.exists()
    assert clean.materialize_convergence(report) is None
    assert work_files(tmp_path / "clean")["shared.txt"] == "A\nb\nc\nd\nE\n"
    assert not pending.exists()

    # A run that left a conflict is refused whole and its record stays.
    root = tmp_path / "conflict"
    repo = make_project(zorv_binary, root, {"shared.txt": "A\nb\n"}, {"shared.txt": "B\nb\n"})
    report = repo.converge_from_seal_trees(["a", "b"], "manual")
    assert report["escalations"] and not report["is_clean"]
    before = snapshot(root)
    with raises_zorv_error() as info:
        repo.materialize_convergence(report)
    assert "unresolved conflict(s)" in str(info.value)
    assert snapshot(root) == before
    assert (root / pending_name).exists()
