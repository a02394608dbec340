import os
import weakref

import pytest

import zorv
from zorv import _native
from zorv._native import AgentType, Repository, SpecStatus, TaskStatus, ZorvError


def test_module_attributes_in_registration_order():
    own = [name for name in vars(_native) if not name.startswith("__")]
    assert own == [
        "Repository",
        "AgentType",
        "TaskStatus",
        "SpecStatus",
        "ZorvError",
        "detect_frameworks",
        "install_hooks",
        "generate_skills",
        "remove_skills",
    ]
    assert _native.__doc__ == ""
    assert zorv.Repository is Repository and zorv.ZorvError is ZorvError


@pytest.mark.parametrize("name", ["Repository", "AgentType", "TaskStatus", "SpecStatus"])
def test_class_rules(name):
    cls = getattr(_native, name)
    assert cls.__name__ == name
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    assert cls.__doc__ is None
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_objects_take_no_attributes_or_weak_references(tmp_path):
    for obj in (Repository.init(str(tmp_path)), AgentType.Human):
        with pytest.raises(AttributeError):
            obj.anything = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)


def test_doc_texts_give_signatures():
    assert Repository.init.__text_signature__ == "(path)"
    assert Repository.open.__doc__ == "Open an existing zorv repository."
    assert Repository.active_workspace.__text_signature__ == "($self)"
    assert Repository.active_workspace.__doc__ == "Get the active workspace name."


def test_zorv_error_class():
    assert ZorvError.__module__ == "zorv"
    assert ZorvError.__name__ == "ZorvError"
    assert ZorvError.__bases__ == (Exception,)
    assert ZorvError.__doc__ is None


def test_open_and_init(tmp_path):
    target = tmp_path / "project"
    repo = Repository.init(path=str(target))
    assert (target / ".zorv").is_dir()
    assert repo.active_workspace() == "main"
    assert Repository.open(str(target)).active_workspace() == "main"
    assert Repository.open(path=str(target)).active_workspace() == "main"

    with pytest.raises(ZorvError) as exists:
        Repository.init(str(target))
    assert str(exists.value) == ".zorv/ already exists"
    assert exists.value.args == (".zorv/ already exists",)
    assert isinstance(exists.value, Exception)


def test_open_refuses_missing_repository_and_workspace_pointer(tmp_path):
    pointer_dir = tmp_path / "ws"
    pointer_dir.mkdir()
    (pointer_dir / ".zorv-workspace").write_text('{"project_root": "x", "workspace": "w"}')
    for directory in (tmp_path, pointer_dir):
        with pytest.raises(ZorvError) as missing:
            Repository.open(str(directory))
        assert str(missing.value) == (
            "not a zorv repository (missing .zorv/) — run `zorv init` to initialize"
        )


def test_relative_path_stays_on_its_directory(tmp_path, monkeypatch):
    import zorv_probe as probe

    for name in ("a", "b"):
        (tmp_path / name).mkdir()
    monkeypatch.chdir(tmp_path / "a")
    made = Repository.init(".")
    opened = Repository.open(".")
    Repository.init(str(tmp_path / "b"))
    monkeypatch.chdir(tmp_path / "b")
    for repo in (made, opened):
        assert os.path.samefile(probe.repo_root(repo), tmp_path / "a")
        assert probe.seal_log(repo) == []


ARGUMENT_CASES = [
    # (call, exception, words the message holds)
    (lambda: Repository.open(b"/tmp"), TypeError, "'path'"),
    (lambda: Repository.open(None), TypeError, "'path'"),
    (lambda: Repository.open(), TypeError, "'path'"),
    (lambda: Repository.open(__import__("pathlib").Path("/tmp")), TypeError, "'path'"),
    (lambda: Repository.open("/tmp", "/tmp"), TypeError, "positional"),
    (lambda: Repository.open(pth="/tmp"), TypeError, "'pth'"),
    (lambda: Repository.open("/tmp", path="/tmp"), TypeError, "multiple values"),
]


@pytest.mark.parametrize("call, error, words", ARGUMENT_CASES)
def test_argument_refusals(call, error, words):
    with pytest.raises(error) as refused:
        call()
    assert words in str(refused.value)


def test_method_without_parameters_refuses_arguments(tmp_path):
    repo = Repository.init(str(tmp_path))
    with pytest.raises(TypeError):
        repo.active_workspace(1)
    with pytest.raises(TypeError):
        repo.active_workspace(name="main")
    with pytest.raises(TypeError):
        Repository.active_workspace(object())


KIND_CASES = [
    # (positional, keywords, exception, words the message holds)
    ((b"x",), {}, TypeError, "'text'"),
    (("x", b"s"), {}, TypeError, "'spec'"),
    (("x",), {"flag": None}, TypeError, "'flag'"),
    (("x",), {"flag": 1}, TypeError, "'flag'"),
    (("x",), {"tests_passed": -1}, OverflowError, "'tests_passed'"),
    (("x",), {"tests_passed": 2**32}, OverflowError, "'tests_passed'"),
    (("x",), {"limit": -1}, OverflowError, "'limit'"),
    (("x",), {"limit": 2**64}, OverflowError, "'limit'"),
    (("x",), {"limit": 1.0}, TypeError, "'limit'"),
    (("x",), {"seal_limit": None}, TypeError, "'seal_limit'"),
    (("x",), {"paths": "a.txt"}, TypeError, "'paths'"),
    (("x",), {"paths": ["a", b"b"]}, TypeError, "'paths'"),
    (("x",), {"colour": "red"}, TypeError, "'colour'"),
    (("x", None, False, None, None, 10, None, "surplus"), {}, TypeError, "positional"),
]


@pytest.mark.parametrize("args, kwargs, error, words", KIND_CASES)
def test_argument_kinds_refused(args, kwargs, error, words):
    import zorv_probe as probe

    with pytest.raises(error) as refused:
        probe.read_kinds(*args, **kwargs)
    assert words in str(refused.value)


def test_argument_kinds_accepted():
    import zorv_probe as probe

    class Index:
        def __index__(self):
            return 7

    class Text(str):
        pass

    assert probe.read_kinds("x") == ["x", None, False, None, None, 10, None]
    assert probe.read_kinds(
        Text("t"), "s", True, 2**32 - 1, 2**64 - 1, Index(), ("a", "b")
    ) == ["t", "s", True, 2**32 - 1, 2**64 - 1, 7, ["a", "b"]]
    assert probe.read_kinds(paths=["p"], text="x", spec=None, limit=None)[::6] == ["x", ["p"]]


def test_internal_fault_is_no_exception():
    import zorv_probe as probe

    with pytest.raises(BaseException) as fault:
        probe.fault()
    assert not isinstance(fault.value, Exception)
    assert type(fault.value).__module__ == "zorv"
    assert str(fault.value) == "broken invariant"


def test_paths_with_a_nul_character_are_refused(tmp_path):
    """The file system would cut such a path at the NUL and work on another
    directory; every path parameter refuses it before anything runs."""
    (tmp_path / "a").mkdir()
    repo = Repository.init(str(tmp_path / "a"))
    cut = str(tmp_path / "a") + "\x00b"
    calls = [
        lambda: Repository.open(cut),
        lambda: Repository.init(cut),
        lambda: Repository.install(cut),
        lambda: Repository.remote_init(cut),
        lambda: repo.remote_add("origin", cut),
        lambda: repo.create_workspace("feature", path=cut),
        lambda: _native.detect_frameworks(cut),
        lambda: _native.install_hooks(cut),
        lambda: _native.generate_skills(cut),
        lambda: _native.remove_skills(cut),
    ]
    before = sorted(p.name for p in (tmp_path / "a").rglob("*"))
    for call in calls:
        with pytest.raises(TypeError, match="'path': path contains a NUL character"):
            call()
    assert sorted(p.name for p in (tmp_path / "a").rglob("*")) == before


def test_calls_start_no_threads(tmp_path):
    """The module runs the core on the calling thread: the process keeps
    the threads it had, however much the calls would do in parallel."""

    def threads():
        return len(os.listdir("/proc/self/task"))

    before = threads()
    repo = Repository.init(str(tmp_path))
    for i in range(64):
        (tmp_path / "src" / f"d{i % 8}").mkdir(parents=True, exist_ok=True)
        (tmp_path / "src" / f"d{i % 8}" / f"f{i}.txt").write_text(f"{i}\n" * 100)
    repo.state()
    repo.seal("work")
    (tmp_path / "src" / "d0" / "f0.txt").write_text("changed\n")
    for _ in range(3):
        repo.state()
        repo.status()
        repo.summary()
        repo.log_all()
        repo.verify_chain()
        repo.gc_status()
    repo.seal("more")
    assert threads() == before
