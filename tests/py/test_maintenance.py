import inspect
import json
import subprocess
import sys
from datetime import datetime, timedelta, timezone

import pytest

from conftest import raises_zorv_error, run_zorv
from test_sealing import add_spec, project, write  # noqa: F401 (fixture)

from zorv._native import Repository

LOCK_TIMEOUT = "could not acquire repository lock within timeout"
METHODS = ("storage_report", "gc_status", "gc_dry_run", "gc", "doctor", "version_info")
LONG_AGO = "2020-01-01T00:00:00Z"
ORPHAN = b"\x00orphaned content"


def snapshot(root):
    """Every file under .zorv/ with its bytes, and every directory."""
    state = root / ".zorv"
    return {
        str(p.relative_to(state)): None if p.is_dir() else p.read_bytes()
        for p in sorted(state.rglob("*"))
    }


def gc_config(budget=5368709120, info_days=30, warning_days=180):
    """The development profile with the given budget and retentions."""
    return {
        "mode": "manual",
        "budget_bytes": budget,
        "specs": {
            "stale_timeout_secs": 7200,
            "expiry_timeout_secs": 86400,
            "retention_period_secs": 604800,
            "grace_period_secs": 3600,
        },
        "security_events": {
            "retention_critical": 730,
            "retention_warning": warning_days,
            "retention_info": info_days,
        },
        "allocation": {
            "seal_pct": 60,
            "working_state_pct": 20,
            "security_event_pct": 10,
            "headroom_pct": 10,
        },
        "warning_threshold_pct": 80,
    }


def write_gc_config(root, **values):
    path = root / ".zorv" / "gc" / "config.json"
    path.parent.mkdir(exist_ok=True)
    path.write_text(json.dumps(gc_config(**values)))


def edit_spec(root, spec_id, **fields):
    path = root / ".zorv" / "specs" / f"{spec_id}.json"
    data = json.loads(path.read_text())
    data.update(fields)
    path.write_text(json.dumps(data))


def stamp(moment):
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def write_events(root, events):
    """Security events as (severity, age as timedelta) pairs, oldest first."""
    path = root / ".zorv" / "security" / "events.jsonl"
    path.parent.mkdir(exist_ok=True)
    now = datetime.now(timezone.utc)
    lines = [
        json.dumps(
            {
                "timestamp": stamp(now - age),
                "severity": severity,
                "event_type": "test_event",
                "details": f"{severity} {i}",
            }
        )
        for i, (severity, age) in enumerate(events)
    ]
    path.write_text("".join(line + "\n" for line in lines))
    return path


@pytest.fixture
def aged(project, zorv_binary):
    """A project with an idle active spec, a cancelled spec past its grace
    period, a fresh spec and an orphaned object."""
    root, repo = project
    for spec_id in ("idle", "gone", "fresh"):
        add_spec(zorv_binary, root, spec_id)
    edit_spec(root, "idle", last_activity=LONG_AGO, updated_at=LONG_AGO)
    edit_spec(root, "gone", lifecycle_state="cancelled", updated_at=LONG_AGO)
    orphan = root / ".zorv" / "objects" / "ff" / ("ee" * 31)
    orphan.parent.mkdir(exist_ok=True)
    orphan.write_bytes(ORPHAN)
    return root, repo


def test_storage_and_status_match_the_command_line(aged, zorv_binary):
    root, repo = aged
    cli_storage = json.loads(run_zorv(zorv_binary, root, "gc", "storage", "--format", "json"))
    storage = repo.storage_report()
    assert storage == cli_storage
    assert list(storage)[:9] == [
        "total_bytes", "seal_bytes", "working_state_bytes", "security_event_bytes",
        "key_bytes", "agent_bytes", "gc_bytes", "other_bytes", "budget_bytes",
    ]

    cli_status = json.loads(run_zorv(zorv_binary, root, "gc", "status", "--format", "json"))
    status = repo.gc_status()
    assert list(status) == [
        "storage", "usage_pct", "specs", "stale_candidates", "orphaned_objects",
        "orphaned_bytes", "mode", "budget_bytes",
    ]
    for key in cli_status:
        assert status[key] == cli_status[key], key
    assert status["specs"] == {
        "total": 3, "active": 2, "stale": 0, "completed": 0, "cancelled": 1, "archived": 0,
    }
    assert list(status["specs"]) == ["total", "active", "stale", "completed", "cancelled", "archived"]
    # Only the idle active spec: the cancelled one is as old but not active.
    [candidate] = status["stale_candidates"]
    assert candidate["spec_id"] == "idle" and candidate["inactive_seconds"] >= 7200
    assert (status["orphaned_objects"], status["orphaned_bytes"]) == (1, len(ORPHAN))
    assert status["mode"] == "manual" and status["budget_bytes"] == 5368709120


@pytest.mark.parametrize("budget", [0, 1000, 2**64 - 1])
def test_usage_percentage(project, budget):
    root, repo = project
    write_gc_config(root, budget=budget)
    status = repo.gc_status()
    total = status["storage"]["total_bytes"]
    assert status["budget_bytes"] == status["storage"]["budget_bytes"] == budget
    expected = 0.0 if budget in (0, 2**64 - 1) else total / budget * 100
    assert isinstance(status["usage_pct"], float) and status["usage_pct"] == expected


def test_empty_repository_counts_nothing(tmp_path):
    status = Repository.init(str(tmp_path)).gc_status()
    assert set(status["specs"].values()) == {0}
    assert status["stale_candidates"] == [] and status["orphaned_objects"] == 0


def test_dry_run_changes_nothing_and_matches_the_command_line(aged, zorv_binary):
    root, repo = aged
    cli = json.loads(run_zorv(zorv_binary, root, "gc", "run", "--dry-run", "--format", "json"))
    before = snapshot(root)
    plan = repo.gc_dry_run()
    assert snapshot(root) == before
    assert list(plan) == ["generated_at", "storage", "actions", "summary"]
    assert plan["actions"] == cli["actions"] and plan["summary"] == cli["summary"]
    kinds = {(a["action"], a.get("spec_id")) for a in plan["actions"]}
    assert kinds == {("TransitionSpec", "idle"), ("CleanSpec", "gone"), ("PruneObjects", None)}


def test_gc_carries_out_a_fresh_plan(aged, zorv_binary):
    root, repo = aged
    events = write_events(root, [("info", timedelta(days=1))])
    kept_events = events.read_bytes()
    planned = repo.gc_dry_run()
    result = repo.gc()
    assert list(result) == [
        "audit", "specs_cleaned", "events_cleaned", "transitions_applied", "objects_pruned",
        "bytes_freed", "objects_recompressed", "recompression_savings",
    ]
    assert result["specs_cleaned"] == ["gone"]
    assert result["transitions_applied"] == [{"spec_id": "idle", "from": "active", "to": "stale"}]
    assert (result["objects_pruned"], result["bytes_freed"]) == (1, len(ORPHAN))
    # No event was old enough, so none went.
    assert result["events_cleaned"] == 0 and events.read_bytes() == kept_events
    audit = result["audit"]
    assert audit["actions_planned"] == len(planned["actions"]) == 3
    assert audit["actions_executed"] == 3
    [logged] = json.loads(run_zorv(zorv_binary, root, "gc", "log", "--format", "json"))
    assert logged == audit
    # The next run plans afresh from what the first one left.
    status = repo.gc_status()
    assert status["orphaned_objects"] == 0 and status["stale_candidates"] == []
    assert repo.gc_dry_run()["actions"] == []


def hold_lock(root, seconds):
    """Another process holding .zorv/zorv.lock the way the core takes it
    (flock on the open file) for `seconds`; returns once it holds it."""
    code = (
        "import fcntl, sys, time\n"
        "f = open(sys.argv[1], 'a')\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "print('held', flush=True)\n"
        "time.sleep(float(sys.argv[2]))\n"
    )
    holder = subprocess.Popen(
        [sys.executable, "-c", code, str(root / ".zorv" / "zorv.lock"), str(seconds)],
        stdout=subprocess.PIPE,
        text=True,
    )
    assert holder.stdout.readline() == "held\n"
    return holder


def test_gc_waits_for_the_repository_lock_and_fails_without_change(aged):
    root, repo = aged
    write_events(root, [("info", timedelta(days=40))])
    before = snapshot(root)
    holder = hold_lock(root, 30)
    try:
        with raises_zorv_error() as info:
            repo.gc()
    finally:
        holder.kill()
        holder.wait()
    assert str(info.value) == LOCK_TIMEOUT
    assert snapshot(root) == before


def test_gc_reports_the_events_it_removed(project):
    root, repo = project
    retention = timedelta(days=30)
    # The second info event passes its retention while the run waits for
    # the lock, after the plan was made: the plan counts one, two go.
    events = write_events(
        root,
        [
            ("info", retention + timedelta(days=1)),
            ("info", retention - timedelta(seconds=1.5)),
            ("critical", timedelta(days=800)),
            ("warning", timedelta(days=100)),
            ("info", timedelta(days=1)),
        ],
    )
    holder = hold_lock(root, 3)
    try:
        result = repo.gc()
    finally:
        holder.wait()
    assert result["events_cleaned"] == 2
    left = [json.loads(line)["details"] for line in events.read_text().splitlines()]
    assert left == ["critical 2", "warning 3", "info 4"]
    assert result["audit"]["actions_skipped"] == 1  # the critical events stay


def test_gc_without_event_actions_removes_no_event(project):
    root, repo = project
    events = write_events(root, [("info", timedelta(days=29)), ("warning", timedelta(days=2))])
    kept = events.read_bytes()
    result = repo.gc()
    assert result["events_cleaned"] == 0 and events.read_bytes() == kept
    assert result["audit"]["actions_planned"] == 0 and result["transitions_applied"] == []


def test_broken_gc_configuration_fails_every_gc_method_first(project):
    root, repo = project
    config = root / ".zorv" / "gc" / "config.json"
    config.parent.mkdir()
    config.write_text("{not json")
    before = snapshot(root)
    for name in ("storage_report", "gc_status", "gc_dry_run", "gc"):
        with raises_zorv_error() as info:
            getattr(repo, name)()
        assert str(info.value).startswith("JSON error: "), name
    assert snapshot(root) == before


def test_doctor_matches_the_command_line(project, zorv_binary):
    root, repo = project
    cli = json.loads(run_zorv(zorv_binary, root, "doctor", "--json"))
    report = repo.doctor()
    assert list(report) == ["checks", "passed", "failed", "warnings", "is_healthy"]
    assert {k: v for k, v in report.items() if k != "is_healthy"} == cli
    assert report["is_healthy"] is True and report["failed"] == 0
    assert all(list(check) == ["name", "status", "message"] for check in report["checks"])


def test_doctor_health_counts_failures_not_warnings(project):
    root, repo = project
    (root / ".zorv" / "version.toml").unlink()
    warned = repo.doctor()
    assert (warned["warnings"], warned["failed"], warned["is_healthy"]) == (2, 0, True)
    (root / ".zorv" / "keys" / ".master").unlink()
    failed = repo.doctor()
    assert failed["failed"] >= 1 and failed["is_healthy"] is False
    assert {"name": "master_key", "status": "fail", "message": "missing keys/.master"} in failed[
        "checks"
    ]


def test_version_info(tmp_path):
    repo = Repository.init(str(tmp_path))
    version = repo.version_info()
    assert list(version) == [
        "schema_version", "created_by", "last_opened_by", "created_at", "last_opened_at",
    ]
    assert version["schema_version"] == 3
    for key in ("created_at", "last_opened_at"):
        assert isinstance(version[key], str) and version[key].endswith("Z")
        datetime.fromisoformat(version[key].replace("Z", "+00:00"))
    record = tmp_path / ".zorv" / "version.toml"
    record.unlink()
    assert repo.version_info() == {
        "schema_version": 0,
        "created_by": None,
        "last_opened_by": None,
        "created_at": None,
        "last_opened_at": None,
    }
    record.write_text("schema_version = [")
    with raises_zorv_error() as info:
        repo.version_info()
    assert str(info.value).startswith("failed to parse version.toml: ")


@pytest.mark.parametrize("name", METHODS)
def test_methods_take_no_arguments(tmp_path, name):
    repo = Repository.init(str(tmp_path))
    before = snapshot(tmp_path)
    method = getattr(repo, name)
    for args, kwargs in [((None,), {}), ((1,), {}), ((), {"format": "dict"})]:
        with pytest.raises(TypeError):
            method(*args, **kwargs)
    assert snapshot(tmp_path) == before
    assert str(inspect.signature(method)) == "()"
