import json
import re

import pytest

import zorv_probe as probe
from conftest import raises_zorv_error, run_zorv
from zorv._native import Repository

TOON_HEADER = re.compile(
    r"^# zorv (?P<kind>[a-z-]+) \| project: unknown \| format: toon \| "
    r"timestamp: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"
)


@pytest.fixture
def project(tmp_path, zorv_binary):
    """A project sealed once by the command line, with one spec and an
    unsealed change to one file."""
    (tmp_path / "a.txt").write_text("one\n")
    run_zorv(zorv_binary, tmp_path, "init", "-y", "--bare")
    run_zorv(zorv_binary, tmp_path, "seal", "-s", "first")
    run_zorv(zorv_binary, tmp_path, "spec", "add", "Write the docs — ünïcode")
    (tmp_path / "a.txt").write_text("one\ntwo\n")
    return tmp_path


READS = [
    # (probe routine, command line printing the same record as JSON, TOON kind)
    (probe.seal_log, ["log", "--format", "json"], "seal-log"),
    (probe.spec_list, ["spec", "status", "--format", "json"], "spec-list"),
    (probe.diff, ["diff", "--format", "json"], "diff"),
]


@pytest.mark.parametrize("read, command, kind", READS)
def test_formats_match_the_command_line(project, zorv_binary, read, command, kind):
    repo = Repository.open(str(project))
    cli_text = run_zorv(zorv_binary, project, *command).rstrip("\n")
    cli_data = json.loads(cli_text)

    as_dict = read(repo)
    assert as_dict == cli_data
    assert read(repo, "dict") == cli_data
    # Same keys in the same order, all the way down.
    assert json.dumps(as_dict, ensure_ascii=False) == json.dumps(cli_data, ensure_ascii=False)

    pretty = read(repo, "json")
    assert pretty == cli_text
    assert not pretty.endswith("\n")
    compact = read(repo, "json-compact")
    assert "\n" not in compact and json.loads(compact) == cli_data
    assert compact == json.dumps(cli_data, ensure_ascii=False, separators=(",", ":"))

    header, _, body = read(repo, "toon").partition("\n")
    match = TOON_HEADER.match(header)
    assert match and match.group("kind") == kind
    assert body


def test_seal_dictionary_form(project):
    repo = Repository.open(str(project))
    (seal,) = probe.seal_log(repo)
    assert seal["parent"] is None
    assert isinstance(seal["timestamp"], str) and seal["timestamp"].endswith("Z")
    assert seal["status"] == "in-progress"
    assert "signature" not in seal or isinstance(seal["signature"], str)
    # Each call builds new objects owned by the caller.
    seal["summary"] = "changed"
    assert probe.seal_log(repo)[0]["summary"] == "first"
    assert probe.seal_log(repo) is not probe.seal_log(repo)


@pytest.mark.parametrize("name", ["JSON", "Dict", "", " json", "human"])
def test_unknown_format_is_named(project, name):
    repo = Repository.open(str(project))
    with raises_zorv_error() as unknown:
        probe.seal_log(repo, name)
    assert str(unknown.value) == (
        f"unknown format: '{name}' (expected 'dict', 'json', 'json-compact', or 'toon')"
    )


@pytest.mark.parametrize("value", [None, b"json", 1])
def test_format_must_be_text(project, value):
    repo = Repository.open(str(project))
    with pytest.raises(TypeError, match="'format'"):
        probe.seal_log(repo, value)


def test_core_error_wins_over_format(tmp_path):
    repo = Repository.init(str(tmp_path))
    (tmp_path / ".zorv" / "workspaces" / "main" / "HEAD").write_text("0" * 64)
    with raises_zorv_error() as failed:
        probe.seal_log(repo, "bogus")
    assert "unknown format" not in str(failed.value)


def test_free_json_values():
    value = probe.json_value(
        '{"z": 1, "a": [true, false, null], "big": 18446744073709551615, '
        '"neg": -5, "f": 1.5, "s": "\\u00e9"}'
    )
    assert list(value) == ["z", "a", "big", "neg", "f", "s"]
    assert value == {
        "z": 1, "a": [True, False, None], "big": 2**64 - 1, "neg": -5, "f": 1.5, "s": "é",
    }
    assert isinstance(value["f"], float) and isinstance(value["big"], int)


def test_pairs_become_tuples():
    report = probe.seal_tree_report()
    assert report["shadow_results"] == [("a.py", "m0")]
    (merged,) = report["merged_files"]
    assert merged["spec_versions"] == [("s1", "h1"), ("s2", "h2")]
    assert report["specs_converged"] == ["s1", "s2"]
    assert isinstance(report["specs_converged"], list)
    assert report["convergence_seal_id"] is None
