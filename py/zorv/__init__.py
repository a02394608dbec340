"""zorv: version control for agentic software development."""

from zorv._native import *  # noqa: F401,F403
from zorv._native import (  # noqa: F401
    AgentType,
    Repository,
    SpecStatus,
    TaskStatus,
    ZorvError,
)
