import operator

import pytest

import zorv_probe as probe
from conftest import raises_zorv_error
from zorv._native import AgentType, SpecStatus, TaskStatus

MEMBERS = [
    (AgentType, "Human", 0),
    (AgentType, "Agent", 1),
    (SpecStatus, "Pending", 0),
    (SpecStatus, "InProgress", 1),
    (SpecStatus, "Complete", 2),
    (SpecStatus, "Blocked", 3),
    (TaskStatus, "InProgress", 0),
    (TaskStatus, "Complete", 1),
    (TaskStatus, "Blocked", 2),
]


@pytest.mark.parametrize("cls, name, value", MEMBERS)
def test_members(cls, name, value):
    m = getattr(cls, name)
    assert getattr(cls, name) is m
    assert int(m) == value
    assert repr(m) == str(m) == f"{cls.__name__}.{name}"
    assert m == value and not (m != value) and m != value + 1
    assert bool(m) is True
    with pytest.raises(TypeError):
        hash(m)
    with pytest.raises(TypeError):
        operator.index(m)
    with pytest.raises(TypeError):
        m < m  # noqa: B015


def test_equality_with_other_operands():
    class Three:
        def __index__(self):
            return 3

    assert AgentType.Agent == True  # noqa: E712
    assert SpecStatus.Blocked == Three()
    assert TaskStatus.InProgress != SpecStatus.Pending
    assert TaskStatus.InProgress != "in-progress"
    assert AgentType.Human != 0.0
    assert AgentType.Human != None  # noqa: E711
    assert AgentType.Human != 2**64
    assert AgentType.Human == AgentType.Human and AgentType.Human != AgentType.Agent
    with pytest.raises(TypeError):
        SpecStatus.Pending <= SpecStatus.Blocked  # noqa: B015


PARSED = [
    (probe.parse_agent_type, "human", "human"),
    (probe.parse_agent_type, "AGENT", "agent"),
    (probe.parse_task_status, "Completed", "complete"),
    (probe.parse_task_status, "complete", "complete"),
    (probe.parse_task_status, "IN_PROGRESS", "in-progress"),
    (probe.parse_task_status, "inprogress", "in-progress"),
    (probe.parse_task_status, "in-progress", "in-progress"),
    (probe.parse_task_status, "Blocked", "blocked"),
]


@pytest.mark.parametrize("parse, text, value", PARSED)
def test_parsers_accept(parse, text, value):
    assert parse(text) == value


REFUSED = [
    (probe.parse_agent_type, "ROBOT",
     "unknown agent type: 'robot' (expected 'human' or 'agent')"),
    (probe.parse_agent_type, " agent",
     "unknown agent type: ' agent' (expected 'human' or 'agent')"),
    (probe.parse_task_status, "done",
     "unknown task status: 'done' (expected 'in-progress', 'complete', or 'blocked')"),
    (probe.parse_task_status, "ÉTÉ",
     "unknown task status: 'été' (expected 'in-progress', 'complete', or 'blocked')"),
]


@pytest.mark.parametrize("parse, text, message", REFUSED)
def test_parsers_refuse(parse, text, message):
    with raises_zorv_error() as refused:
        parse(text)
    assert str(refused.value) == message
