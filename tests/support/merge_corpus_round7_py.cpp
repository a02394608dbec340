// Everyday parallel edits of Python, JavaScript and TypeScript, seventh
// group: future imports and docstrings, try clauses and exception groups,
// dataclass factories and post-init hooks, frozen classes, pydantic
// validators and configuration, protocols, properties, methods shadowed by
// attributes, super calls, patch decorators, type aliases, module hooks,
// type-checking blocks, stubs, slots against cached properties, doctests,
// entries that slide; hooks and their order, effect clean-ups, frozen and
// numeric enums, exhaustive switches, index signatures, type-only imports,
// CommonJS exports, routers, augmentation, fixtures and commands.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Every combination of the given alternatives, one per change: for edits
// where each of several places may take either side first.
std::vector<std::string> each_way(const std::string& base,
                                  const std::vector<std::pair<std::string_view, std::vector<std::string>>>& places) {
  // Results come in pick order, with the options of the first place changing fastest. The length
  // is at most the product of the option counts, and less when two combinations give the same
  // text.
  std::vector<std::string> all;
  // This is a product, so it starts at one. With no places at all the loop below still runs once
  // and makes a single edit of the base with an empty list of changes.
  std::size_t count = 1;
  // Options of 1, 2 and 2 make 4 combinations. A place with no options makes the count 0, so the
  // loop is skipped and the result is empty. That also keeps the modulo and the division below
  // from ever meeting a zero.
  for (const auto& place : places) count *= place.second.size();
  // Each pick is read as a number with one digit per place, where a digit's base is that place's
  // option count. Counting from 0 to count - 1 therefore meets every combination once, without
  // recursion.
  for (std::size_t pick = 0; pick < count; ++pick) {
    // Made anew for each pick, so it holds one replacement per place, in the order of the places,
    // and nothing from the pick before.
    Changes changes;
    // The inner loop divides this copy down to read its digits. The pick itself must stay whole,
    // because it is the loop counter.
    std::size_t rest = pick;
    for (const auto& [old, options] : places) {
      // The lowest digit chooses the option. With two places of two options each, pick 2 takes
      // option 0 at the first place (2 % 2) and, after the division, option 1 at the second (1 %
      // 2).
      changes.emplace_back(old, options[rest % options.size()]);
      // Drops the digit just used. A place with one option divides by one and leaves the rest as
      // it was, so fixed changes can stand among the varying ones without hiding any combination.
      rest /= options.size();
    }
    // All replacements of a pick go to one call on the untouched base, so no combination builds on
    // the result of another.
    std::string e = edit(base, changes);
    // Options that repeat each other would give the same text under two picks, and the first copy
    // is the one kept. The search reads the string, so the move has to come after it. It walks the
    // whole list each time, which suits the handful of texts a case lists.
    if (std::ranges::find(all, e) == all.end()) all.push_back(std::move(e));
  }
  return all;
}

// ---- Python module heads, handlers and exception groups ------------------

const std::string py_paths = t(R"--(
import os


def home():
    return os.environ["HOME"]
)--");

// The try has a handler but no else and no finally, so either clause can be added right after the
// handler's return. The logger is already there for the added lines to write to, and f is read
// after the try, so load still works with both clauses in place.
const std::string py_load = t(R"--(
import logging

log = logging.getLogger(__name__)


def load(path):
    try:
        f = open(path)
    except FileNotFoundError:
        return None
    return f.read()
)--");

// The one handler is already an "except*", so further group handlers can follow it. A TaskGroup
// raises the failures of its tasks as an exception group, and each "except*" clause takes the part
// of the group that matches its type. Clauses of unrelated types therefore do not take anything
// from each other, and their order is free.
const std::string py_jobs = t(R"--(
import asyncio
import logging

log = logging.getLogger(__name__)


async def run(jobs):
    try:
        async with asyncio.TaskGroup() as tg:
            for job in jobs:
                tg.create_task(job())
    except* ValueError as eg:
        log.warning("bad jobs: %s", eg.exceptions)
)--");

// A plain try with a single handler whose two lines can be changed apart: one side rewrites the
// "except" line, the other adds a second handler below the warning. The edits do not touch the
// same line, so only the rule of the language brings them into conflict.
const std::string py_fetch = t(R"--(
import logging

log = logging.getLogger(__name__)


async def fetch_all(client, urls):
    results = []
    try:
        for u in urls:
            results.append(await client.get(u))
    except ValueError:
        log.warning("bad url in %s", urls)
    return results
)--");

// The expected output is the last line of the only example, and both sides add theirs below it,
// before the closing quotes. Doctest ends an expected output at a blank line or at the next
// prompt, so two added examples can follow each other directly, in either order.
const std::string py_doctest = t(R"--(
import re


def slugify(s):
    """Make a slug of a title.

    >>> slugify("Hello World")
    'hello-world'
    """
    return re.sub(r"[^a-z0-9]+", "-", s.lower()).strip("-")
)--");

// Both entries open and close with the same lines and hold the same keys; only the values differ.
// A line diff of an inserted entry can therefore slide, counting a brace as part of the entry
// above or of the one below. A key added by the other side must not slide along with it.
const std::string py_routes_table = t(R"--(
ROUTES = [
    {
        "path": "/users",
        "view": "users.list",
    },
    {
        "path": "/orders",
        "view": "orders.list",
    },
]
)--");

// Cases about the top of a module and the clauses of a try, where Python's own rules leave few
// right orders. A string counts as the module's docstring only when it is the first statement, and
// a future import may follow only the docstring, comments, blank lines and other future imports.
// Where several layouts are right, the case lists each in full.
std::vector<MergeScenario> head_and_handler_edits() {
  // Ends in a blank line, so it can stand straight before a fixture's first import. Where two
  // future imports stand together, the accepted texts spell the lines out again, because the blank
  // line then belongs below the second.
  const std::string future = "from __future__ import annotations\n\n";
  // Joined as doc + future + py_paths it gives docstring, blank line, future import, blank line,
  // "import os". The other way round the string would be an ordinary expression that does nothing,
  // so only this order is listed.
  const std::string doc = "\"\"\"Paths of the user's environment.\"\"\"\n\n";
  // The last line of the handler in py_load, found there once. It is a view of a literal and stays
  // valid, but it must be made a std::string before + can join a clause to it.
  const std::string_view handled = "        return None\n";
  // Four spaces put the clause level with the try, and eight its body. It runs when the try body
  // ends without an exception, so after the handler's return it writes nothing.
  const std::string_view else_clause = "    else:\n        log.debug(\"opened %s\", path)\n";
  // Runs on every way out of the try, the handler's return included. The grammar wants it last, so
  // the one accepted text is the handler's line, then the else clause, then this one.
  const std::string_view finally_clause = "    finally:\n        log.debug(\"tried %s\", path)\n";
  // The second case accepts six texts: the two orders of the names, each written as two import
  // lines, as one line with a blank line below, and as one line directly above "import os". The
  // change strings repeat the fixtures' spaces and line ends exactly, so a change to a fixture has
  // to be carried into them.
  return {
      // A module docstring and a future import both put first: the
      // docstring leads, the future import follows it.
      MergeScenario{"py/r7-future-import-vs-module-docstring-at-top", Topic::Kept, "paths.py", py_paths,
                    future + py_paths, doc + py_paths, {doc + future + py_paths}},
      // Two future imports, one per side: both stay above the other imports.
      MergeScenario{"py/r7-future-imports-added-by-both", Topic::Kept, "paths.py", py_paths,
                    future + py_paths, "from __future__ import generator_stop\n\n" + py_paths,
                    {"from __future__ import annotations\nfrom __future__ import generator_stop\n\n" + py_paths,
                     "from __future__ import generator_stop\nfrom __future__ import annotations\n\n" + py_paths,
                     "from __future__ import annotations, generator_stop\n\n" + py_paths,
                     "from __future__ import generator_stop, annotations\n\n" + py_paths,
                     "from __future__ import annotations, generator_stop\n" + py_paths,
                     "from __future__ import generator_stop, annotations\n" + py_paths}},
      // "else" must come before "finally".
      MergeScenario{"py/r7-else-and-finally-added-to-one-try", Topic::Kept, "load.py", py_load,
                    edit(py_load, {{handled, std::string(handled) + std::string(else_clause)}}),
                    edit(py_load, {{handled, std::string(handled) + std::string(finally_clause)}}),
                    {edit(py_load, {{handled, std::string(handled) + std::string(else_clause) + std::string(finally_clause)}})}},
      added_clash("py/r7-else-added-to-one-try-by-both", "load.py", py_load, handled,
                  "    else:\n        log.debug(\"opened %s\", path)\n", "    else:\n        log.info(\"read %s\", path)\n"),
      added_after("py/r7-disjoint-exception-group-handlers", "jobs.py", py_jobs,
                  "        log.warning(\"bad jobs: %s\", eg.exceptions)\n",
                  "    except* KeyError as eg:\n        log.error(\"missing keys: %s\", eg.exceptions)\n",
                  "    except* OSError as eg:\n        log.error(\"io failed: %s\", eg.exceptions)\n"),
      // A timeout is an OSError: the broad group handler would take it first.
      added_clash("py/r7-overlapping-exception-group-handlers", "jobs.py", py_jobs,
                  "        log.warning(\"bad jobs: %s\", eg.exceptions)\n",
                  "    except* OSError as eg:\n        log.error(\"io failed: %s\", eg.exceptions)\n",
                  "    except* TimeoutError as eg:\n        log.error(\"timed out: %s\", eg.exceptions)\n"),
      // One try cannot mix "except" and "except*".
      clash("py/r7-handler-made-group-vs-plain-handler-added", "fetch.py", py_fetch,
            {{"    except ValueError:\n", "    except* ValueError:\n"}},
            {{"        log.warning(\"bad url in %s\", urls)\n", "        log.warning(\"bad url in %s\", urls)\n    except KeyError:\n        log.warning(\"no key\")\n"}}),
      added_after("py/r7-doctest-examples-added-by-both", "slug.py", py_doctest, "    'hello-world'\n",
                  "    >>> slugify(\"  Padded  \")\n    'padded'\n", "    >>> slugify(\"A & B\")\n    'a-b'\n"),
      // An entry added between two, whose lines repeat its neighbours',
      // against a key added to the first entry: the key stays in that entry.
      given("py/r7-entry-inserted-vs-key-added-to-entry-before", Topic::Kept, "routes.py", py_routes_table,
            {{"        \"view\": \"users.list\",\n    },\n",
              "        \"view\": \"users.list\",\n    },\n    {\n        \"path\": \"/carts\",\n        \"view\": \"carts.list\",\n    },\n"}},
            {{"        \"view\": \"users.list\",\n", "        \"view\": \"users.list\",\n        \"auth\": True,\n"}},
            {edit(py_routes_table, {{"        \"view\": \"users.list\",\n    },\n",
                                     "        \"view\": \"users.list\",\n        \"auth\": True,\n    },\n    {\n        \"path\": \"/carts\",\n"
                                     "        \"view\": \"carts.list\",\n    },\n"}})}),
  };
}

// ---- Python classes: dataclasses, pydantic, protocols, properties --------

const std::string py_order = t(R"--(
from dataclasses import dataclass, field


@dataclass
class Order:
    id: int
    items: list[str] = field(default_factory=list)

    def count(self):
        return len(self.items)
)--");

// The field's name stands twice, once as an attribute and once as a string in the decorator, so a
// rename has to reach both. Pydantic checks such names when the class is made, and a validator for
// an unknown field raises an error then. The import line is here to be extended in the same way by
// both sides in some cases.
const std::string py_signup = t(R"--(
from pydantic import BaseModel, field_validator


class Signup(BaseModel):
    email: str
    password: str

    @field_validator("email")
    @classmethod
    def lower_email(cls, v: str) -> str:
        return v.lower()
)--");

// MemoryCache fits the protocol by its methods alone and does not name it as a base, so nothing in
// its class line shows that a new protocol member concerns it. The other side's NullCache is tied
// to the protocol only by the return type of default_cache, and that is where a missing delete
// would show.
const std::string py_cache_proto = t(R"--(
from typing import Protocol


class Cache(Protocol):
    def get(self, key: str) -> bytes | None: ...

    def put(self, key: str, value: bytes) -> None: ...


class MemoryCache:
    def __init__(self):
        self.data = {}

    def get(self, key):
        return self.data.get(key)

    def put(self, key, value):
        self.data[key] = value
)--");

// A setter or deleter is added by decorating a second function with the property's own name, so
// the added text holds only while the property is called "name". The f-string line ends the file,
// so the new accessors can also be joined to the whole text.
const std::string py_user = t(R"--(
class User:
    def __init__(self, first, last):
        self.first = first
        self.last = last

    @property
    def name(self):
        return f"{self.first} {self.last}"
)--");

// The constructor and run are separate places, so the two sides share no changed line; only the
// name "timeout" brings them together. After both edits run would call self.timeout(), and that
// lookup finds the value stored by the constructor, None by default, and not the method.
const std::string py_job = t(R"--(
class Job:
    def __init__(self, cmd):
        self.cmd = cmd

    def run(self, shell):
        return shell.execute(self.cmd)
)--");

// The constructor takes timeout and retries but hands neither on, which leaves each side one
// keyword to add to the same call. The order of keyword arguments with plain names as values
// changes nothing, so both orders are accepted.
const std::string py_client = t(R"--(
from .base import BaseClient


class Client(BaseClient):
    def __init__(self, url, timeout=10, retries=3):
        super().__init__(url)
        self.session = None
)--");

// cached_property is imported but not yet used, so the side that adds one leaves the import alone.
// It keeps the computed value in the instance's __dict__. With __slots__ naming only "prices"
// there is none, and reading the property raises a TypeError, although the class itself is made
// without complaint.
const std::string py_point = t(R"--(
from functools import cached_property


class Basket:
    def __init__(self, prices):
        self.prices = prices

    def first(self):
        return self.prices[0]
)--");

// Cases decided by what a class member means. In several of the clashes the two edits lie on
// different lines, so a join by lines would succeed and give text that parses. The conflict comes
// from names and library rules: a field renamed while new code reads it, an assignment in a frozen
// class, a protocol with one member more.
std::vector<MergeScenario> class_edits() {
  // The last field of Order, and the new fields go below it. Each has a default factory, which it
  // needs: a dataclass field without a default may not follow one that has a default. With
  // defaults on both new fields their order is free.
  const std::string_view items = "    items: list[str] = field(default_factory=list)\n";
  // The last line of py_order, inside a method body. Text added after it begins with a line end,
  // for the blank line between methods, and then four spaces, so that the new method stays in the
  // class.
  const std::string_view count_end = "        return len(self.items)\n";
  // The last line of py_signup, below which new validators go. Where both sides add one, it is
  // also the text that either() puts the two in turn after.
  const std::string_view lower_end = "        return v.lower()\n";
  // In "after" mode the validator gets the finished model, so it takes self, may compare two
  // fields, and has to return self.
  const std::string after_check = "\n    @model_validator(mode=\"after\")\n    def password_not_email(self):\n"
                                  "        if self.password == self.email:\n            raise ValueError(\"same\")\n        return self\n";
  // In "before" mode the validator gets the raw input, so it is a class method and returns the
  // data to go on with. The two modes run at different stages, so it does not matter which of the
  // two methods stands first in the class.
  const std::string before_drop = "\n    @model_validator(mode=\"before\")\n    @classmethod\n    def drop_blank(cls, data):\n"
                                  "        return {k: v for k, v in data.items() if v != \"\"}\n";
  // Two assignments to model_config would leave only the later one in force, so that case accepts
  // one call holding both options, in either order. In the case with two model validators the
  // import has a single option in each_way, because both sides add the same name, and only the
  // order of the methods varies.
  return {
      added_after("py/r7-factory-fields-added-by-both", "order.py", py_order, items,
                  "    tags: set[str] = field(default_factory=set)\n",
                  "    meta: dict[str, str] = field(default_factory=dict)\n"),
      // Two post-init hooks: the later replaces the earlier.
      added_clash("py/r7-post-init-added-by-both", "order.py", py_order, count_end,
                  "\n    def __post_init__(self):\n        self.items = sorted(self.items)\n",
                  "\n    def __post_init__(self):\n        if self.id < 0:\n            raise ValueError(\"negative id\")\n"),
      clash("py/r7-field-renamed-vs-post-init-using-it", "order.py", py_order,
            {{"    items: list[str]", "    lines: list[str]"}, {"len(self.items)", "len(self.lines)"}},
            {{count_end, std::string(count_end) + "\n    def __post_init__(self):\n        self.items = [i.strip() for i in self.items]\n"}}),
      // A frozen dataclass refuses the assignment the other side's method makes.
      clash("py/r7-dataclass-frozen-vs-new-assigning-method", "order.py", py_order,
            {{"@dataclass\n", "@dataclass(frozen=True)\n"}},
            {{count_end, std::string(count_end) + "\n    def renumber(self, new_id):\n        self.id = new_id\n"}}),
      // Both set the model's configuration: one assignment, both options.
      MergeScenario{"py/r7-model-config-set-by-both", Topic::Kept, "signup.py", py_signup,
                    edit(py_signup, {{"BaseModel, field_validator", "BaseModel, ConfigDict, field_validator"},
                                     {"class Signup(BaseModel):\n", "class Signup(BaseModel):\n    model_config = ConfigDict(str_strip_whitespace=True)\n\n"}}),
                    edit(py_signup, {{"BaseModel, field_validator", "BaseModel, ConfigDict, field_validator"},
                                     {"class Signup(BaseModel):\n", "class Signup(BaseModel):\n    model_config = ConfigDict(extra=\"forbid\")\n\n"}}),
                    {edit(py_signup, {{"BaseModel, field_validator", "BaseModel, ConfigDict, field_validator"},
                                      {"class Signup(BaseModel):\n",
                                       "class Signup(BaseModel):\n    model_config = ConfigDict(str_strip_whitespace=True, extra=\"forbid\")\n\n"}}),
                     edit(py_signup, {{"BaseModel, field_validator", "BaseModel, ConfigDict, field_validator"},
                                      {"class Signup(BaseModel):\n",
                                       "class Signup(BaseModel):\n    model_config = ConfigDict(extra=\"forbid\", str_strip_whitespace=True)\n\n"}})}},
      // A validator names a field by string: the rename leaves it naming none.
      clash("py/r7-field-renamed-vs-new-validator-naming-it", "signup.py", py_signup,
            {{"    email: str\n", "    email_address: str\n"}, {"@field_validator(\"email\")", "@field_validator(\"email_address\")"}},
            {{lower_end, std::string(lower_end) + "\n    @field_validator(\"email\")\n    @classmethod\n    def known_domain(cls, v: str) -> str:\n"
                                                  "        if not v.endswith(\"@example.com\"):\n            raise ValueError(\"unknown domain\")\n        return v\n"}}),
      MergeScenario{"py/r7-model-validators-added-by-both", Topic::Kept, "signup.py", py_signup,
                    edit(py_signup, {{"BaseModel, field_validator", "BaseModel, field_validator, model_validator"},
                                     {lower_end, std::string(lower_end) + after_check}}),
                    edit(py_signup, {{"BaseModel, field_validator", "BaseModel, field_validator, model_validator"},
                                     {lower_end, std::string(lower_end) + before_drop}}),
                    each_way(py_signup, {{"BaseModel, field_validator", {"BaseModel, field_validator, model_validator"}},
                                         {lower_end, either(std::string(lower_end), after_check, before_drop)}})},
      // A protocol grows a member the other side's new implementer lacks.
      clash("py/r7-protocol-member-vs-new-implementer", "cache.py", py_cache_proto,
            {{"    def put(self, key: str, value: bytes) -> None: ...\n",
              "    def put(self, key: str, value: bytes) -> None: ...\n\n    def delete(self, key: str) -> None: ...\n"},
             {"        self.data[key] = value\n", "        self.data[key] = value\n\n    def delete(self, key):\n        self.data.pop(key, None)\n"}},
            {{"        self.data[key] = value\n",
              "        self.data[key] = value\n\n\nclass NullCache:\n    def get(self, key):\n        return None\n\n    def put(self, key, value):\n"
              "        pass\n\n\ndef default_cache() -> Cache:\n    return NullCache()\n"}}),
      // A setter added for a property the other side renames.
      clash("py/r7-property-renamed-vs-setter-added", "user.py", py_user,
            {{"    def name(self):\n", "    def full_name(self):\n"}},
            {{"        return f\"{self.first} {self.last}\"\n",
              "        return f\"{self.first} {self.last}\"\n\n    @name.setter\n    def name(self, value):\n"
              "        self.first, self.last = value.split(\" \", 1)\n"}}),
      MergeScenario{"py/r7-property-setter-and-deleter-added", Topic::Kept, "user.py", py_user,
                    py_user + "\n    @name.setter\n    def name(self, value):\n        self.first, self.last = value.split(\" \", 1)\n",
                    py_user + "\n    @name.deleter\n    def name(self):\n        self.first = self.last = \"\"\n",
                    either(py_user, "\n    @name.setter\n    def name(self, value):\n        self.first, self.last = value.split(\" \", 1)\n",
                           "\n    @name.deleter\n    def name(self):\n        self.first = self.last = \"\"\n")},
      // An instance attribute of the new method's name hides the method.
      clash("py/r7-method-added-vs-instance-attribute-of-its-name", "job.py", py_job,
            {{"        return shell.execute(self.cmd)\n",
              "        return shell.execute(self.cmd, timeout=self.timeout())\n\n    def timeout(self):\n        return 30\n"}},
            {{"    def __init__(self, cmd):\n        self.cmd = cmd\n",
              "    def __init__(self, cmd, timeout=None):\n        self.cmd = cmd\n        self.timeout = timeout\n"}}),
      // Keywords added to one super call by both.
      MergeScenario{"py/r7-super-init-keywords-added-by-both", Topic::Kept, "client.py", py_client,
                    edit(py_client, {{"super().__init__(url)", "super().__init__(url, timeout=timeout)"}}),
                    edit(py_client, {{"super().__init__(url)", "super().__init__(url, retries=retries)"}}),
                    {edit(py_client, {{"super().__init__(url)", "super().__init__(url, timeout=timeout, retries=retries)"}}),
                     edit(py_client, {{"super().__init__(url)", "super().__init__(url, retries=retries, timeout=timeout)"}})}},
      // A cached property needs an instance dictionary that slots take away.
      clash("py/r7-slots-added-vs-cached-property", "basket.py", py_point,
            {{"class Basket:\n", "class Basket:\n    __slots__ = (\"prices\",)\n\n"}},
            {{"        return self.prices[0]\n", "        return self.prices[0]\n\n    @cached_property\n    def total(self):\n        return sum(self.prices)\n"}}),
  };
}

// ---- Python tests, typing forms, module hooks, stubs ---------------------

const std::string py_patch_test = t(R"--(
from unittest.mock import patch

from app.orders import place


@patch("app.orders.charge")
def test_place(mock_charge):
    place({"sku": "a1"})
    mock_charge.assert_called_once()
)--");

// Aliases are built as the module runs, from top to bottom, so a new alias that uses Row has to
// come below it. The union edits match "str | int" with its line end, which puts the new member at
// the end of the Scalar line.
const std::string py_alias = t(R"--(
from typing import TypeAlias

Scalar: TypeAlias = str | int

Row: TypeAlias = dict[str, Scalar]


def first(rows: list[Row]) -> Row:
    return rows[0]
)--");

// The constant is read as a default argument, so it is looked up when the def runs. One side moves
// it behind a module hook. A bare name in the other side's new ping is looked up among the
// module's globals and builtins, which never asks the hook, so calling ping would raise a
// NameError.
const std::string py_timeouts = t(R"--(
import warnings

DEFAULT_TIMEOUT = 30


def connect(host, timeout=DEFAULT_TIMEOUT):
    return (host, timeout)
)--");

// User is imported for type checkers only. The future import keeps annotations from being
// evaluated, so greet can be defined although the name does not exist at run time. Both sides' new
// functions name their types, Team and Org, in annotations and rely on the same two lines.
const std::string py_checking = t(R"--(
from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .models import User


def greet(user: User) -> str:
    return f"hi {user.name}"
)--");

// In a stub file each def is a declaration, and a name declared twice is an error unless the
// declarations are marked as overloads. Two stubs of different names can therefore stand together,
// while two signatures for one name need a person.
const std::string pyi_stub = t(R"--(
from typing import overload

def parse(text: str) -> dict[str, str]: ...
def dump(data: dict[str, str]) -> str: ...
)--");

// The table is read only by membership and by key, so the order of its entries has no meaning and
// new ones may go in either way round. An unknown name must end in AttributeError, since hasattr
// and imports by name depend on that.
const std::string py_lazy = t(R"--(
import importlib

_LAZY = {
    "np": "numpy",
}


def __getattr__(name):
    if name in _LAZY:
        return importlib.import_module(_LAZY[name])
    raise AttributeError(name)
)--");

// logging is imported but unused, so each side can add the logger line without touching the
// imports. That line may stand above mean or between the functions. Both places serve both
// functions, because a global is looked up when a function is called, not when it is defined.
const std::string py_stats = t(R"--(
import logging
import statistics


def mean(xs):
    return statistics.fmean(xs)


def spread(xs):
    return statistics.pstdev(xs)
)--");

// One side replaces the yield and the commit, the other adds a line after the commit, so the
// merged text must keep the commit once, with the new close below it. An exception in the caller's
// with block is raised at the yield, which is why the rollback needs a try around just that line.
const std::string py_txn = t(R"--(
from contextlib import contextmanager


@contextmanager
def transaction(conn):
    cur = conn.cursor()
    yield cur
    conn.commit()
)--");

// In the patch cases two lists must stay in step. Decorators apply from the bottom up, so the
// lowest patch fills the first parameter. With notify, charge and reserve from top to bottom, the
// parameters are mock_reserve, mock_charge, mock_notify. Joining the parameter lists in the order
// of the decorator lines would hand each test the wrong mocks.
std::vector<MergeScenario> test_and_typing_edits() {
  // The fixture's only patch line. Each side writes it again with a neighbour above or below, so
  // both change the same place, and the merged stack must still hold this line once.
  const std::string_view deco = "@patch(\"app.orders.charge\")\n";
  // A std::string, so that literals can be joined to it with + on both sides. Both sides add
  // exactly this text, which is what lets the case ask for a single copy.
  const std::string logger = "logger = logging.getLogger(__name__)\n";
  // The type-checking case varies at two places: the order of the imports and the order of the new
  // functions. These are independent, so a result with Team imported first and org_of defined
  // first is as good as the others, and each_way lists all the pairings. The logger case lists one
  // text for each place the single copy may stand.
  return {
      // One patch outermost, one innermost: the mocks come bottom-up.
      MergeScenario{"py/r7-patches-added-at-top-and-bottom", Topic::Kept, "test_orders.py", py_patch_test,
                    edit(py_patch_test, {{deco, "@patch(\"app.orders.notify\")\n@patch(\"app.orders.charge\")\n"},
                                         {"(mock_charge):", "(mock_charge, mock_notify):"}}),
                    edit(py_patch_test, {{deco, "@patch(\"app.orders.charge\")\n@patch(\"app.orders.reserve\")\n"},
                                         {"(mock_charge):", "(mock_reserve, mock_charge):"}}),
                    {edit(py_patch_test, {{deco, "@patch(\"app.orders.notify\")\n@patch(\"app.orders.charge\")\n@patch(\"app.orders.reserve\")\n"},
                                          {"(mock_charge):", "(mock_reserve, mock_charge, mock_notify):"}})}},
      // A patch given its replacement passes no mock: only the other adds a parameter.
      MergeScenario{"py/r7-patch-with-replacement-vs-patch-with-mock", Topic::Kept, "test_orders.py", py_patch_test,
                    edit(py_patch_test, {{deco, "@patch(\"app.orders.charge\")\n@patch(\"app.orders.clock\", new=FakeClock())\n"},
                                         {"from app.orders import place\n", "from app.orders import place\nfrom tests.fakes import FakeClock\n"}}),
                    edit(py_patch_test, {{deco, "@patch(\"app.orders.charge\")\n@patch(\"app.orders.mailer\")\n"},
                                         {"(mock_charge):", "(mock_mailer, mock_charge):"}}),
                    {edit(py_patch_test, {{deco, "@patch(\"app.orders.charge\")\n@patch(\"app.orders.clock\", new=FakeClock())\n@patch(\"app.orders.mailer\")\n"},
                                          {"from app.orders import place\n", "from app.orders import place\nfrom tests.fakes import FakeClock\n"},
                                          {"(mock_charge):", "(mock_mailer, mock_charge):"}}),
                     edit(py_patch_test, {{deco, "@patch(\"app.orders.charge\")\n@patch(\"app.orders.mailer\")\n@patch(\"app.orders.clock\", new=FakeClock())\n"},
                                          {"from app.orders import place\n", "from app.orders import place\nfrom tests.fakes import FakeClock\n"},
                                          {"(mock_charge):", "(mock_mailer, mock_charge):"}})}},
      MergeScenario{"py/r7-type-alias-union-extended-by-both", Topic::Kept, "rows.py", py_alias,
                    edit(py_alias, {{"str | int\n", "str | int | float\n"}}), edit(py_alias, {{"str | int\n", "str | int | None\n"}}),
                    {edit(py_alias, {{"str | int\n", "str | int | float | None\n"}}), edit(py_alias, {{"str | int\n", "str | int | None | float\n"}})}},
      added_after("py/r7-type-aliases-added-by-both", "rows.py", py_alias, "Row: TypeAlias = dict[str, Scalar]\n",
                  "\nTable: TypeAlias = list[Row]\n", "\nKey: TypeAlias = tuple[str, ...]\n"),
      // A module hook answers attribute reads from outside, not the module's own names.
      clash("py/r7-name-moved-behind-module-getattr-vs-new-use", "net.py", py_timeouts,
            {{"DEFAULT_TIMEOUT = 30\n", "TIMEOUT = 30\n"},
             {"def connect(host, timeout=DEFAULT_TIMEOUT):", "def connect(host, timeout=TIMEOUT):"},
             {"    return (host, timeout)\n",
              "    return (host, timeout)\n\n\ndef __getattr__(name):\n    if name == \"DEFAULT_TIMEOUT\":\n"
              "        warnings.warn(\"use TIMEOUT\", DeprecationWarning, stacklevel=2)\n        return TIMEOUT\n    raise AttributeError(name)\n"}},
            {{"    return (host, timeout)\n", "    return (host, timeout)\n\n\ndef ping(host):\n    return connect(host, DEFAULT_TIMEOUT / 2)\n"}}),
      added_after("py/r7-lazy-modules-added-by-both", "lazy.py", py_lazy, "    \"np\": \"numpy\",\n", "    \"pd\": \"pandas\",\n",
                  "    \"plt\": \"matplotlib.pyplot\",\n"),
      MergeScenario{"py/r7-type-checking-imports-added-by-both", Topic::Kept, "greet.py", py_checking,
                    edit(py_checking, {{"    from .models import User\n", "    from .models import User\n    from .teams import Team\n"},
                                       {"    return f\"hi {user.name}\"\n",
                                        "    return f\"hi {user.name}\"\n\n\ndef team_of(user: User) -> Team:\n    return user.team\n"}}),
                    edit(py_checking, {{"    from .models import User\n", "    from .models import User\n    from .orgs import Org\n"},
                                       {"    return f\"hi {user.name}\"\n",
                                        "    return f\"hi {user.name}\"\n\n\ndef org_of(user: User) -> Org:\n    return user.org\n"}}),
                    each_way(py_checking, {{"    from .models import User\n",
                                            either("    from .models import User\n", "    from .teams import Team\n", "    from .orgs import Org\n")},
                                           {"    return f\"hi {user.name}\"\n",
                                            either("    return f\"hi {user.name}\"\n", "\n\ndef team_of(user: User) -> Team:\n    return user.team\n",
                                                   "\n\ndef org_of(user: User) -> Org:\n    return user.org\n")}})},
      [&] {
        // The clean-up may space the stubs out and drop the unused import.
        MergeScenario s = added_after("py/r7-stub-functions-added-by-both", "codec.pyi", pyi_stub,
                                      "def dump(data: dict[str, str]) -> str: ...\n",
                                      "def loads(raw: bytes) -> dict[str, str]: ...\n",
                                      "def validate(data: dict[str, str]) -> bool: ...\n");
        // The flag is set on the finished scenario because the call above is given no argument for
        // it. The lambda is there only so that this step fits inside the braced list, and it is
        // called on the spot.
        s.layout_free = true;
        return s;
      }(),
      added_clash("py/r7-same-stub-added-with-other-signatures", "codec.pyi", pyi_stub, "def dump(data: dict[str, str]) -> str: ...\n",
                  "def loads(raw: bytes) -> dict[str, str]: ...\n", "def loads(raw: str, strict: bool = ...) -> dict[str, str]: ...\n"),
      // The same logger line added by both, one below the imports and one
      // above the function that uses it: one copy is kept.
      MergeScenario{"py/r7-same-logger-added-at-two-places", Topic::Kept, "stats.py", py_stats,
                    edit(py_stats, {{"import statistics\n", "import statistics\n\n" + logger},
                                    {"    return statistics.fmean(xs)\n", "    logger.debug(\"mean of %d\", len(xs))\n    return statistics.fmean(xs)\n"}}),
                    edit(py_stats, {{"\n\ndef spread(xs):\n", "\n\n" + logger + "\n\ndef spread(xs):\n"},
                                    {"    return statistics.pstdev(xs)\n", "    logger.debug(\"spread of %d\", len(xs))\n    return statistics.pstdev(xs)\n"}}),
                    {edit(py_stats, {{"import statistics\n", "import statistics\n\n" + logger},
                                     {"    return statistics.fmean(xs)\n", "    logger.debug(\"mean of %d\", len(xs))\n    return statistics.fmean(xs)\n"},
                                     {"    return statistics.pstdev(xs)\n", "    logger.debug(\"spread of %d\", len(xs))\n    return statistics.pstdev(xs)\n"}}),
                     edit(py_stats, {{"\n\ndef spread(xs):\n", "\n\n" + logger + "\n\ndef spread(xs):\n"},
                                     {"    return statistics.fmean(xs)\n", "    logger.debug(\"mean of %d\", len(xs))\n    return statistics.fmean(xs)\n"},
                                     {"    return statistics.pstdev(xs)\n", "    logger.debug(\"spread of %d\", len(xs))\n    return statistics.pstdev(xs)\n"}})},
                    true},
      joined("py/r7-context-manager-rollback-vs-cursor-closed", Topic::Kept, "db.py", py_txn,
             {{"    yield cur\n    conn.commit()\n", "    try:\n        yield cur\n    except Exception:\n        conn.rollback()\n        raise\n    conn.commit()\n"}},
             {{"    conn.commit()\n", "    conn.commit()\n    cur.close()\n"}}),
  };
}

// ---- React components and hooks ------------------------------------------

const std::string jsx_profile = t(R"--(
import { useState } from "react";

export function Profile({ user }) {
  const [open, setOpen] = useState(false);

  return (
    <section>
      <h1>{user.name}</h1>
      <button onClick={() => setOpen(!open)}>more</button>
    </section>
  );
}
)--");

// The effect starts a timer and adds a listener but returns nothing, so each side can add the
// clean-up for one of the two. React takes one clean-up from an effect, the function it returns. A
// joined version would need one function doing both jobs, a text that neither side wrote.
const std::string jsx_clock = t(R"--(
import { useEffect, useState } from "react";

export function Clock({ onResize }) {
  const [now, setNow] = useState(Date.now());

  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    window.addEventListener("resize", onResize);
  }, [onResize]);

  return <time>{new Date(now).toLocaleTimeString()}</time>;
}
)--");

// The callback's body and its dependency list have to grow together: the side that calls t adds t
// to the list, and the side that calls onSaved adds onSaved. "[form]" occurs once, so it names
// that list and nothing else. React compares the list by position from render to render, so any
// fixed order will do.
const std::string tsx_form = t(R"--(
import { useCallback } from "react";
import { api } from "./api";

export function useSave(form: Form) {
  return useCallback(async () => {
    await api.save(form);
  }, [form]);
}
)--");

// The hook's name stands in its declaration and in Menu. The rename changes both, matching the
// declaration's opening and the empty call. The other side's Drawer calls useToggle(true), which
// neither of those two edits reaches, so it would be left with a name that no longer exists.
const std::string tsx_toggle = t(R"--(
import { useState } from "react";

export function useToggle(initial = false) {
  const [on, setOn] = useState(initial);
  return [on, () => setOn((v) => !v)] as const;
}

export function Menu() {
  const [open, toggle] = useToggle();
  return <button onClick={toggle}>{open ? "close" : "open"}</button>;
}
)--");

// Adding and removing come in pairs, since a listener is taken off only when the target, the event
// and the function match. The merged class must therefore hold both lines of each side, one in
// each callback. The order between different events is free.
const std::string tsx_widget = t(R"--(
class Widget extends HTMLElement {
  connectedCallback() {
    window.addEventListener("focus", this.onFocus);
  }

  disconnectedCallback() {
    window.removeEventListener("focus", this.onFocus);
  }
}
)--");

// React matches hooks to their stored state by the order of the calls, so each render has to make
// the same calls. Hence a hook must stand above an early return. Where the hook itself needs the
// value that the return guards, no order is left, and the case is a conflict with an empty list of
// accepted texts.
std::vector<MergeScenario> react_edits() {
  // In the early-return cases both sides insert directly below this line. The two insertions have
  // no line between them to fix their order, so the merge has to choose one from what the
  // statements do.
  const std::string_view state = "  const [open, setOpen] = useState(false);\n";
  // The last statement of the effect, so a return added after it closes the body. Anything placed
  // below that return would never run.
  const std::string_view listener = "    window.addEventListener(\"resize\", onResize);\n";
  // In the first case, with the hook put first, a missing user makes user.name throw before the
  // guard is reached. The second case accepts two texts that differ only in a blank line between
  // the hook and the guard; the hook comes first in both.
  return {
      // A hook that reads what the other side's new guard guards: after the
      // guard it breaks the order of hooks, before it it reads a missing
      // user. Neither order is right.
      MergeScenario{"jsx/r7-early-return-vs-hook-reading-the-guarded-value", Topic::Conflict, "Profile.jsx",
                    jsx_profile, edit(jsx_profile, {{state, std::string(state) + "  if (!user) return null;\n"}}),
                    edit(jsx_profile, {{"import { useState } from \"react\";\n",
                                        "import { useMemo, useState } from \"react\";\n"},
                                       {state, std::string(state) +
                                                   "  const label = useMemo(() => user.name.toUpperCase(), [user]);\n"}}),
                    {}},
      // An early return added where the other side adds a hook: the hook must
      // run on every render, so it comes before the return.
      MergeScenario{"jsx/r7-early-return-vs-hook-added-at-one-place", Topic::Kept, "Profile.jsx", jsx_profile,
                    edit(jsx_profile, {{state, std::string(state) + "  if (!user) return null;\n"}}),
                    edit(jsx_profile, {{"import { useState } from \"react\";\n",
                                        "import { useContext, useState } from \"react\";\nimport { ThemeContext } from \"./theme\";\n"},
                                       {state, std::string(state) + "  const theme = useContext(ThemeContext);\n"},
                                       {"    <section>\n", "    <section className={theme}>\n"}}),
                    {edit(jsx_profile, {{"import { useState } from \"react\";\n",
                                         "import { useContext, useState } from \"react\";\nimport { ThemeContext } from \"./theme\";\n"},
                                        {state, std::string(state) + "  const theme = useContext(ThemeContext);\n  if (!user) return null;\n"},
                                        {"    <section>\n", "    <section className={theme}>\n"}}),
                     edit(jsx_profile, {{"import { useState } from \"react\";\n",
                                         "import { useContext, useState } from \"react\";\nimport { ThemeContext } from \"./theme\";\n"},
                                        {state, std::string(state) + "  const theme = useContext(ThemeContext);\n\n  if (!user) return null;\n"},
                                        {"    <section>\n", "    <section className={theme}>\n"}})}},
      // Two clean-ups returned from one effect: the second never runs.
      added_clash("jsx/r7-effect-cleanup-returned-by-both", "Clock.jsx", jsx_clock, listener,
                  "    return () => clearInterval(id);\n", "    return () => window.removeEventListener(\"resize\", onResize);\n"),
      MergeScenario{"tsx/r7-callback-lines-and-deps-added-by-both", Topic::Kept, "useSave.tsx", tsx_form,
                    edit(tsx_form, {{"    await api.save(form);\n", "    await api.save(form);\n    toast(t(\"saved\"));\n"}, {"[form]", "[form, t]"}}),
                    edit(tsx_form, {{"    await api.save(form);\n", "    await api.save(form);\n    onSaved?.();\n"}, {"[form]", "[form, onSaved]"}}),
                    each_way(tsx_form, {{"    await api.save(form);\n",
                                         {"    await api.save(form);\n    toast(t(\"saved\"));\n    onSaved?.();\n",
                                          "    await api.save(form);\n    onSaved?.();\n    toast(t(\"saved\"));\n"}},
                                        {"[form]", {"[form, t, onSaved]", "[form, onSaved, t]"}}})},
      clash("tsx/r7-custom-hook-renamed-vs-new-component-using-it", "toggle.tsx", tsx_toggle,
            {{"export function useToggle(", "export function useBoolean("}, {"= useToggle();", "= useBoolean();"}},
            {{"  return <button onClick={toggle}>{open ? \"close\" : \"open\"}</button>;\n}\n",
              "  return <button onClick={toggle}>{open ? \"close\" : \"open\"}</button>;\n}\n\nexport function Drawer() {\n"
              "  const [shown, flip] = useToggle(true);\n  return shown ? <aside onClick={flip} /> : null;\n}\n"}}),
      added("ts/r7-listener-pairs-added-by-both", Topic::Kept, "widget.ts", tsx_widget,
            {{"    window.addEventListener(\"focus\", this.onFocus);\n", "    window.addEventListener(\"resize\", this.onResize);\n",
              "    document.addEventListener(\"scroll\", this.onScroll);\n"},
             {"    window.removeEventListener(\"focus\", this.onFocus);\n", "    window.removeEventListener(\"resize\", this.onResize);\n",
              "    document.removeEventListener(\"scroll\", this.onScroll);\n"}}),
  };
}

// ---- TypeScript types, enums and imports ---------------------------------

const std::string js_priority = t(R"--(
export const Priority = Object.freeze({
  LOW: 0,
  NORMAL: 1,
  HIGH: 2,
});
)--");

// Members without a value count up from zero, so Debug is 0, Info 1 and Warn 2, and a member
// appended next takes 3. Any insertion higher up moves the members below it by one, even though
// their lines stay unchanged.
const std::string ts_level = t(R"--(
export enum Level {
  Debug,
  Info,
  Warn,
}

export const names: string[] = Object.keys(Level);
)--");

// area declares a number as its result and has no default, which strict TypeScript accepts only
// while the cases cover every kind. The side that adds "rect" therefore adds a case here too. The
// other side's perimeter assigns s to a never in its default, and that stops compiling once "rect"
// can get there.
const std::string ts_shape = t(R"--(
export type Shape =
  | { kind: "circle"; r: number }
  | { kind: "square"; side: number };

export function area(s: Shape): number {
  switch (s.kind) {
    case "circle":
      return Math.PI * s.r ** 2;
    case "square":
      return s.side ** 2;
  }
}
)--");

// With accept alone, a string index signature fits the interface. An optional number does not fit
// it, since its type is number or undefined and the signature asks for string. Each side compiles
// by itself, and only the two together do not.
const std::string ts_headers = t(R"--(
export interface Headers {
  accept: string;
}

export const defaults: Headers = { accept: "application/json" };
)--");

// Action is derived from the keys of the object, so a new key widens the type without a change to
// the line that declares it. A Record over Action needs an entry for each key: with "reset" added,
// the other side's labels for "open" and "close" are one short.
const std::string ts_handlers = t(R"--(
const handlers = {
  open: () => console.log("open"),
  close: () => console.log("close"),
};

export type Action = keyof typeof handlers;

export function dispatch(a: Action) {
  handlers[a]();
}
)--");

// The base uses User only in an annotation, so turning the import into a type-only one is harmless
// there. Such an import is erased when the code is compiled, while "new User" in the other side's
// guest needs the class at run time.
const std::string ts_greet = t(R"--(
import { User } from "./user";

export function greet(u: User) {
  return `hi ${u.name}`;
}
)--");

// The whole union stands on one line, so both sides change the same line, each adding one member
// at the end. A union has no order, so both arrangements are accepted. The edits match only the
// quoted members and leave the semicolon where it is.
const std::string ts_method = t(R"--(
export type Method = "GET" | "POST";

export function send(method: Method, url: string) {
  return fetch(url, { method });
}
)--");

// Cases where a type takes its meaning from several places, such as a union and the switches over
// it. Two of the enum clashes do not start from ts_level itself: their base is already an edit of
// it, and the changes of both sides are written against that edited text, such as the line "
// Debug, Info,".
std::vector<MergeScenario> type_edits() {
  // The values are written out in this object, so an added member moves no other and the order is
  // free. What counts is the number: URGENT and CRITICAL both at 3 are a clash, while 3 and 4 go
  // together.
  const std::string_view high = "  HIGH: 2,\n";
  // The last member of the enum. When both sides append a plain member here, the first takes 3 and
  // the second 4, whichever way round they stand, so they never share a number.
  const std::string_view warn = "  Warn,\n";
  // Traced for the enum whose first members share a line: Debug is 0, Info 1, the new Notice 2,
  // and so Warn becomes 3, the number the other side gave to Error. The two edits touch different
  // lines, so only counting the members shows it.
  return {
      added_clash("js/r7-frozen-enum-same-value-added-by-both", "priority.js", js_priority, high, "  URGENT: 3,\n", "  CRITICAL: 3,\n"),
      added_after("js/r7-frozen-enum-distinct-values-added-by-both", "priority.js", js_priority, high, "  URGENT: 3,\n", "  CRITICAL: 4,\n"),
      added_after("ts/r7-numeric-enum-members-appended-by-both", "level.ts", ts_level, warn, "  Error,\n", "  Fatal,\n"),
      // A member without a value takes the one after its predecessor's: put
      // after the other side's "Error = 3" it takes 4, put before, 3 as well;
      // the order decides a value, so the person joins them.
      // A member whose line also holds a remark, or several members on one
      // line, still takes a number: the implicit member put before "Warn"
      // pushes it onto the other side's new "Error = 3".
      clash("ts/r7-enum-member-with-remark-vs-valued-and-implicit-member", "level.ts",
            edit(ts_level, {{"  Debug,\n", "  Debug, // the least\n"}}), {{warn, "  Warn,\n  Error = 3,\n"}},
            {{"  Info,\n", "  Info,\n  Notice,\n"}}),
      clash("ts/r7-enum-members-on-one-line-vs-valued-and-implicit-member", "level.ts",
            edit(ts_level, {{"  Debug,\n  Info,\n", "  Debug, Info,\n"}}), {{warn, "  Warn,\n  Error = 3,\n"}},
            {{"  Debug, Info,\n", "  Debug, Info, Notice,\n"}}),
      MergeScenario{"ts/r7-numeric-enum-valued-and-implicit-member-appended", Topic::Conflict, "level.ts", ts_level,
                    edit(ts_level, {{warn, "  Warn,\n  Error = 3,\n"}}), edit(ts_level, {{warn, "  Warn,\n  Fatal,\n"}}), {}},
      // A new variant against a new exhaustive switch that does not know it.
      clash("ts/r7-union-variant-vs-new-exhaustive-switch", "shape.ts", ts_shape,
            {{"  | { kind: \"square\"; side: number };\n", "  | { kind: \"square\"; side: number }\n  | { kind: \"rect\"; w: number; h: number };\n"},
             {"      return s.side ** 2;\n", "      return s.side ** 2;\n    case \"rect\":\n      return s.w * s.h;\n"}},
            {{"      return s.side ** 2;\n  }\n}\n",
              "      return s.side ** 2;\n  }\n}\n\nexport function perimeter(s: Shape): number {\n  switch (s.kind) {\n    case \"circle\":\n"
              "      return 2 * Math.PI * s.r;\n    case \"square\":\n      return 4 * s.side;\n    default: {\n      const never: never = s;\n"
              "      return never;\n    }\n  }\n}\n"}}),
      // An index signature every member's type must fit.
      clash("ts/r7-index-signature-vs-member-of-other-type", "headers.ts", ts_headers,
            {{"  accept: string;\n", "  accept: string;\n  [name: string]: string;\n"}},
            {{"  accept: string;\n", "  accept: string;\n  retries?: number;\n"}}),
      clash("ts/r7-keyof-typeof-key-vs-new-record-of-keys", "actions.ts", ts_handlers,
            {{"  close: () => console.log(\"close\"),\n", "  close: () => console.log(\"close\"),\n  reset: () => console.log(\"reset\"),\n"}},
            {{"  handlers[a]();\n}\n",
              "  handlers[a]();\n}\n\nexport const labels: Record<Action, string> = { open: \"Open\", close: \"Close\" };\n"}}),
      // A type-only import cannot serve the value the other side constructs.
      clash("ts/r7-import-made-type-only-vs-new-value-use", "greet.ts", ts_greet,
            {{"import { User }", "import type { User }"}},
            {{"  return `hi ${u.name}`;\n}\n", "  return `hi ${u.name}`;\n}\n\nexport function guest() {\n  return new User(\"guest\");\n}\n"}}),
      MergeScenario{"ts/r7-method-union-extended-by-both", Topic::Kept, "send.ts", ts_method,
                    edit(ts_method, {{"\"GET\" | \"POST\"", "\"GET\" | \"POST\" | \"PUT\""}}),
                    edit(ts_method, {{"\"GET\" | \"POST\"", "\"GET\" | \"POST\" | \"DELETE\""}}),
                    {edit(ts_method, {{"\"GET\" | \"POST\"", "\"GET\" | \"POST\" | \"PUT\" | \"DELETE\""}}),
                     edit(ts_method, {{"\"GET\" | \"POST\"", "\"GET\" | \"POST\" | \"DELETE\" | \"PUT\""}})}},
  };
}

// ---- modules, servers, routers, tests ------------------------------------

const std::string cjs_parse = t(R"--(
function parse(text) {
  return text.split(",");
}

exports.parse = parse;
)--");

// The imports have a line each, but the router's keys share one line, so this text needs both
// whole lines inserted and two additions joined within a line. The new imports go above different
// existing ones, so their places are fixed, and only the order of the keys is open.
const std::string ts_trpc = t(R"--(
import { router } from "./trpc";
import { postRouter } from "./post";
import { userRouter } from "./user";

export const appRouter = router({ user: userRouter, post: postRouter });
)--");

// The import makes this file a module, and that turns the declaration below into an addition to
// Express's own types instead of a new module of that name. Fields added to Request join the
// library's interface. Their order means nothing, but one field cannot have two types.
const std::string ts_augment = t(R"--(
import "express";

declare module "express" {
  interface Request {
    user?: User;
  }
}
)--");

// Each fixture is named twice, in the type given to extend and as a property of the object, so
// both sides add to both places. Playwright finds a fixture's needs by the names in its first
// parameter, so cart may use account wherever the two stand.
const std::string ts_fixtures = t(R"--(
import { test as base } from "@playwright/test";

export const test = base.extend<{ account: Account }>({
  account: async ({ page }, use) => {
    await use(await createAccount(page));
  },
});
)--");

// One whole statement. A new command is another statement below it, and commands are called by
// name, so two different names may be added in either order. Two bodies for one name cannot both
// be meant.
const std::string js_commands = t(R"--(
Cypress.Commands.add("login", (email, password) => {
  cy.request("POST", "/api/login", { email, password });
});
)--");

// The lines of Query and Mutation look alike and stand at the same depth, so the cases add theirs
// after the createUser line, which belongs to Mutation alone. In an object literal a repeated key
// is legal and the later one wins without a word, which is why one name added with two bodies must
// be a clash.
const std::string js_resolvers = t(R"--(
export const resolvers = {
  Query: {
    user: (_, { id }, { db }) => db.users.find(id),
  },
  Mutation: {
    createUser: (_, { input }, { db }) => db.users.create(input),
  },
};
)--");

// Express tries handlers in the order they were registered. A catch-all placed above the mounted
// router would answer each request under /api with its 404, so the two added lines are not
// interchangeable although both orders parse.
const std::string js_server = t(R"--(
const express = require("express");

const app = express();

app.get("/items", listItems);

app.listen(3000);
)--");

// Later entries of the list override earlier ones, and "prettier" switches off rules that the
// presets may turn on, so it has to stay at the end. New presets are put between the two strings,
// and a merge that appended at the end of the list would undo that.
const std::string js_eslintrc = t(R"--(
module.exports = {
  root: true,
  extends: ["eslint:recommended", "prettier"],
};
)--");

// The TypeScript form of the sliding-entry trap: entries open and close with the same lines, so a
// line diff can place the bounds of an inserted entry in more than one way. The edits match the
// cron values, since the braces and key names occur in both entries.
const std::string ts_jobs_list = t(R"--(
export const jobs = [
  {
    name: "cleanup",
    cron: "0 3 * * *",
  },
  {
    name: "report",
    cron: "0 6 * * 1",
  },
];
)--");

// Cases about things registered by name or in order. Several texts serve twice: once with
// different names from the two sides, which go together, and once with one name given two
// meanings, which does not. Where the order itself decides what runs, as with the catch-all route,
// the case expects a conflict.
std::vector<MergeScenario> module_and_server_edits() {
  // Covers the closing line of the callback too, so a command added after it stands at the top
  // level of the file and not inside the login command.
  const std::string_view commands_end = "  cy.request(\"POST\", \"/api/login\", { email, password });\n});\n";
  // The only entry of Mutation. It already ends in a comma, so another entry can follow without
  // any change to this line.
  const std::string_view create_user = "    createUser: (_, { input }, { db }) => db.users.create(input),\n";
  // In the first case exports starts out as another name for module.exports. Once module.exports
  // is replaced, a property set on exports lands on the old object, which require no longer
  // returns. For the Playwright fixtures each_way combines two orders of the types with two orders
  // of the bodies, 2 x 2 = 4 accepted texts; the router has 1 x 1 x 2 = 2.
  return {
      // The exports object replaced on one side drops what the other side
      // sets on the old one.
      clash("js/r7-module-exports-replaced-vs-exports-property-added", "parse.js", cjs_parse,
            {{"exports.parse = parse;\n", "module.exports = { parse };\n"}},
            {{"exports.parse = parse;\n", "function format(items) {\n  return items.join(\",\");\n}\n\nexports.parse = parse;\nexports.format = format;\n"}}),
      MergeScenario{"ts/r7-router-keys-added-on-one-line", Topic::Kept, "router.ts", ts_trpc,
                    edit(ts_trpc, {{"import { postRouter } from \"./post\";\n", "import { commentRouter } from \"./comment\";\nimport { postRouter } from \"./post\";\n"},
                                   {"post: postRouter }", "post: postRouter, comment: commentRouter }"}}),
                    edit(ts_trpc, {{"import { userRouter } from \"./user\";\n", "import { tagRouter } from \"./tag\";\nimport { userRouter } from \"./user\";\n"},
                                   {"post: postRouter }", "post: postRouter, tag: tagRouter }"}}),
                    each_way(ts_trpc, {{"import { postRouter } from \"./post\";\n", {"import { commentRouter } from \"./comment\";\nimport { postRouter } from \"./post\";\n"}},
                                       {"import { userRouter } from \"./user\";\n", {"import { tagRouter } from \"./tag\";\nimport { userRouter } from \"./user\";\n"}},
                                       {"post: postRouter }", {"post: postRouter, comment: commentRouter, tag: tagRouter }",
                                                               "post: postRouter, tag: tagRouter, comment: commentRouter }"}}})},
      added_after("ts/r7-augmented-request-fields-added-by-both", "express.d.ts", ts_augment, "    user?: User;\n",
                  "    requestId: string;\n", "    tenant?: Tenant;\n"),
      added_clash("ts/r7-augmented-same-field-typed-twice", "express.d.ts", ts_augment, "    user?: User;\n",
                  "    tenant?: string;\n", "    tenant?: Tenant;\n"),
      MergeScenario{"ts/r7-playwright-fixtures-added-by-both", Topic::Kept, "fixtures.ts", ts_fixtures,
                    edit(ts_fixtures, {{"{ account: Account }", "{ account: Account; cart: Cart }"},
                                       {"    await use(await createAccount(page));\n  },\n",
                                        "    await use(await createAccount(page));\n  },\n  cart: async ({ account }, use) => {\n    await use(await openCart(account));\n  },\n"}}),
                    edit(ts_fixtures, {{"{ account: Account }", "{ account: Account; admin: Admin }"},
                                       {"    await use(await createAccount(page));\n  },\n",
                                        "    await use(await createAccount(page));\n  },\n  admin: async ({ page }, use) => {\n    await use(await loginAdmin(page));\n  },\n"}}),
                    each_way(ts_fixtures, {{"{ account: Account }", {"{ account: Account; cart: Cart; admin: Admin }", "{ account: Account; admin: Admin; cart: Cart }"}},
                                           {"    await use(await createAccount(page));\n  },\n",
                                            {"    await use(await createAccount(page));\n  },\n  cart: async ({ account }, use) => {\n    await use(await openCart(account));\n  },\n"
                                             "  admin: async ({ page }, use) => {\n    await use(await loginAdmin(page));\n  },\n",
                                             "    await use(await createAccount(page));\n  },\n  admin: async ({ page }, use) => {\n    await use(await loginAdmin(page));\n  },\n"
                                             "  cart: async ({ account }, use) => {\n    await use(await openCart(account));\n  },\n"}}})},
      added_after("js/r7-cypress-commands-added-by-both", "commands.js", js_commands, commands_end,
                  "\nCypress.Commands.add(\"logout\", () => {\n  cy.request(\"POST\", \"/api/logout\");\n});\n",
                  "\nCypress.Commands.add(\"seed\", (fixture) => {\n  cy.task(\"db:seed\", fixture);\n});\n"),
      added_clash("js/r7-cypress-same-command-added-twice", "commands.js", js_commands, commands_end,
                  "\nCypress.Commands.add(\"logout\", () => {\n  cy.request(\"POST\", \"/api/logout\");\n});\n",
                  "\nCypress.Commands.add(\"logout\", () => {\n  cy.clearCookies();\n});\n"),
      added_after("js/r7-mutation-resolvers-added-by-both", "resolvers.js", js_resolvers, create_user,
                  "    deleteUser: (_, { id }, { db }) => db.users.remove(id),\n",
                  "    renameUser: (_, { id, name }, { db }) => db.users.update(id, { name }),\n"),
      added_clash("js/r7-same-mutation-resolver-added-twice", "resolvers.js", js_resolvers, create_user,
                  "    deleteUser: (_, { id }, { db }) => db.users.remove(id),\n",
                  "    deleteUser: (_, { id }, { db }) => db.users.archive(id),\n"),
      // A catch-all and a mounted router added before the listen call: the
      // router must come before the catch-all, an order no grammar tells.
      MergeScenario{"js/r7-catch-all-vs-router-mounted-at-one-place", Topic::Conflict, "server.js", js_server,
                    edit(js_server, {{"app.get(\"/items\", listItems);\n",
                                      "app.get(\"/items\", listItems);\n\napp.all(\"*\", (req, res) => res.status(404).send(\"not found\"));\n"}}),
                    edit(js_server, {{"app.get(\"/items\", listItems);\n", "app.get(\"/items\", listItems);\napp.use(\"/api\", require(\"./api\"));\n"}}), {}},
      // Presets added before the one that must stay last.
      MergeScenario{"js/r7-extends-list-extended-before-last-by-both", Topic::Kept, ".eslintrc.js", js_eslintrc,
                    edit(js_eslintrc, {{"\"eslint:recommended\", \"prettier\"", "\"eslint:recommended\", \"plugin:react/recommended\", \"prettier\""}}),
                    edit(js_eslintrc, {{"\"eslint:recommended\", \"prettier\"", "\"eslint:recommended\", \"plugin:import/recommended\", \"prettier\""}}),
                    {edit(js_eslintrc, {{"\"eslint:recommended\", \"prettier\"",
                                         "\"eslint:recommended\", \"plugin:react/recommended\", \"plugin:import/recommended\", \"prettier\""}}),
                     edit(js_eslintrc, {{"\"eslint:recommended\", \"prettier\"",
                                         "\"eslint:recommended\", \"plugin:import/recommended\", \"plugin:react/recommended\", \"prettier\""}})}},
      // An entry inserted between two whose lines repeat its neighbours',
      // against a key added to the first: the key stays in the first entry.
      given("ts/r7-entry-inserted-vs-key-added-to-entry-before", Topic::Kept, "jobs.ts", ts_jobs_list,
            {{"    cron: \"0 3 * * *\",\n  },\n",
              "    cron: \"0 3 * * *\",\n  },\n  {\n    name: \"backup\",\n    cron: \"0 4 * * *\",\n  },\n"}},
            {{"    cron: \"0 3 * * *\",\n", "    cron: \"0 3 * * *\",\n    timeout: 600,\n"}},
            {edit(ts_jobs_list, {{"    cron: \"0 3 * * *\",\n  },\n",
                                  "    cron: \"0 3 * * *\",\n    timeout: 600,\n  },\n  {\n    name: \"backup\",\n    cron: \"0 4 * * *\",\n  },\n"}})}),
  };
}

// ---- more classes, caches, globals and module-level boilerplate ----------

const std::string py_settings = t(R"--(
_cache = {}


def lookup(key):
    if key not in _cache:
        _cache[key] = compute(key)
    return _cache[key]
)--");

// Only the host is stored, which leaves room for a class default, a further constructor argument
// or a flag. Python looks in the instance before the class when it reads an attribute, so a
// default in the class body and an assignment in the constructor can share a name without an
// error.
const std::string py_conn = t(R"--(
class Connection:
    def __init__(self, host):
        self.host = host

    def open(self):
        return connect(self.host)
)--");

// cache is imported but unused, so the decorator can be added as a line of its own. It keys on all
// the arguments, self included. A plain object is hashable by identity, but a class that defines
// __eq__ without __hash__ gets none, so the first call of the cached method would raise a
// TypeError.
const std::string py_repo = t(R"--(
from functools import cache


class Repo:
    def __init__(self, root):
        self.root = root

    def files(self):
        return sorted(self.root.iterdir())
)--");

// Both sides change the same call, one the value of an argument and the other the number of
// arguments, so the merge has to work argument by argument. For x of shape (3, 4), axis=1 with
// keepdims=True gives a mean of shape (3, 1), which is then subtracted row by row.
const std::string py_norm = t(R"--(
import numpy as np


def normalise(x):
    mean = x.mean(axis=0)
    return x - mean
)--");

// Here the slots come from an argument of the decorator, which builds them from the fields, in
// this class just points. No __slots__ line appears in the class body, so a check that looks only
// for that name would miss the conflict.
const std::string py_point_dc = t(R"--(
from dataclasses import dataclass
from functools import cached_property


@dataclass
class Path:
    points: list

    def first(self):
        return self.points[0]
)--");

// assert_never takes an argument of type Never, so a type checker accepts it in the last arm only
// while the arms above cover the whole enum. A new DRAFT member would reach that arm in the other
// side's function. label has no such arm, and the side that adds DRAFT extends it itself.
const std::string py_status = t(R"--(
from enum import Enum
from typing import assert_never


class Status(Enum):
    OPEN = "open"
    CLOSED = "closed"


def label(s: Status) -> str:
    match s:
        case Status.OPEN:
            return "Open"
        case Status.CLOSED:
            return "Closed"
)--");

// The import is at the top and load at the bottom, so the two sides can add a function of the same
// name at opposite ends of the file, with no changed line in common. Python takes both definitions
// without an error and keeps the one that runs last.
const std::string py_module_hook = t(R"--(
import importlib


def load(name):
    return importlib.import_module(f"plugins.{name}")
)--");

// Clashes stand here beside look-alikes that merge. A cached method conflicts with a new __eq__
// but not with a new ordinary method; a class default and an instance attribute may share a name.
// An answer based only on the decorator, or on both sides adding to one class, would fail one half
// of these.
std::vector<MergeScenario> more_class_edits() {
  // The last line of py_conn, after which close is added. The method is called "close" and the
  // attribute "closed", so neither hides the other, and the constructor's False is what close
  // later turns to True.
  const std::string_view open_end = "        return connect(self.host)\n";
  // The last line of py_repo. The decorator goes above the def and the new method below this line,
  // so in both cached-method cases the two sides change different places.
  const std::string_view files_end = "        return sorted(self.root.iterdir())\n";
  // In the rename case the merged text would raise no error. The new reset declares _cache as a
  // global and assigns to it, which just makes a second variable, while lookup goes on reading
  // _memo. The clash has to be found by following the name.
  return {
      clash("py/r7-global-renamed-vs-new-function-using-it", "settings.py", py_settings,
            {{"_cache = {}\n", "_memo = {}\n"}, {"    if key not in _cache:\n        _cache[key] = compute(key)\n    return _cache[key]\n",
                                                "    if key not in _memo:\n        _memo[key] = compute(key)\n    return _memo[key]\n"}},
            {{"    return _cache[key]\n", "    return _cache[key]\n\n\ndef reset():\n    global _cache\n    _cache = {}\n"}}),
      // A class default beside an instance attribute of one name: the
      // instance's value wins, as both sides mean.
      joined("py/r7-class-default-vs-instance-attribute-of-one-name", Topic::Kept, "conn.py", py_conn,
             {{"class Connection:\n", "class Connection:\n    timeout = 30\n\n"}},
             {{"    def __init__(self, host):\n        self.host = host\n",
               "    def __init__(self, host, timeout=None):\n        self.host = host\n        self.timeout = timeout\n"}}),
      // A cached method needs a hashable instance: "__eq__" alone makes it unhashable.
      clash("py/r7-cached-method-vs-eq-added", "repo.py", py_repo,
            {{"    def files(self):\n", "    @cache\n    def files(self):\n"}},
            {{files_end, std::string(files_end) + "\n    def __eq__(self, other):\n        return self.root == other.root\n"}}),
      joined("py/r7-cached-method-vs-other-method-added", Topic::Kept, "repo.py", py_repo,
             {{"    def files(self):\n", "    @cache\n    def files(self):\n"}},
             {{files_end, std::string(files_end) + "\n    def names(self):\n        return [f.name for f in self.files()]\n"}}),
      given("py/r7-reduction-axis-changed-vs-keepdims-added", Topic::Kept, "norm.py", py_norm,
            {{"x.mean(axis=0)", "x.mean(axis=1)"}}, {{"x.mean(axis=0)", "x.mean(axis=0, keepdims=True)"}},
            {edit(py_norm, {{"x.mean(axis=0)", "x.mean(axis=1, keepdims=True)"}})}),
      // Slots made by the dataclass decorator leave a cached property no dictionary.
      clash("py/r7-dataclass-slots-vs-cached-property", "path.py", py_point_dc,
            {{"@dataclass\n", "@dataclass(slots=True)\n"}},
            {{"        return self.points[0]\n",
              "        return self.points[0]\n\n    @cached_property\n    def length(self):\n        return len(self.points)\n"}}),
      clash("py/r7-enum-member-vs-new-exhaustive-match", "status.py", py_status,
            {{"    CLOSED = \"closed\"\n", "    CLOSED = \"closed\"\n    DRAFT = \"draft\"\n"},
             {"            return \"Closed\"\n", "            return \"Closed\"\n        case Status.DRAFT:\n            return \"Draft\"\n"}},
            {{"            return \"Closed\"\n",
              "            return \"Closed\"\n\n\ndef is_final(s: Status) -> bool:\n    match s:\n        case Status.OPEN:\n"
              "            return False\n        case Status.CLOSED:\n            return True\n        case _:\n            assert_never(s)\n"}}),
      // Two module hooks: the second replaces the first.
      clash("py/r7-module-getattr-added-by-both", "plugins.py", py_module_hook,
            {{"    return importlib.import_module(f\"plugins.{name}\")\n",
              "    return importlib.import_module(f\"plugins.{name}\")\n\n\ndef __getattr__(name):\n    return load(name)\n"}},
            {{"import importlib\n",
              "import importlib\n\n\ndef __getattr__(name):\n    if name.startswith(\"_\"):\n        raise AttributeError(name)\n"
              "    return importlib.import_module(f\"plugins.{name}\")\n"}}),
      joined("py/r7-method-vs-instance-attribute-of-other-name", Topic::Kept, "conn.py", py_conn,
             {{open_end, std::string(open_end) + "\n    def close(self):\n        self.closed = True\n"}},
             {{"        self.host = host\n", "        self.host = host\n        self.closed = False\n"}}),
  };
}

// ---- TypeScript and JavaScript: imports, overloads, unions, generators ----

const std::string ts_user_api = t(R"--(
import { api } from "./api";

export async function load(id: string) {
  return api.get(id);
}
)--");

// TypeScript wants the overload signatures next to each other and directly above the
// implementation. New ones are therefore added after the number signature, whose closing semicolon
// also tells it from the implementation line below.
const std::string ts_parse = t(R"--(
export function parse(input: string): Date;
export function parse(input: number): Date;
export function parse(input: string | number): Date {
  return new Date(input);
}
)--");

// The semicolon that ends the union stands on the last variant's line, so adding a variant
// rewrites that line. Both sides do so, and the merged union must have one semicolon, after
// whichever variant comes last. Each new variant also brings its own case for the switch below.
const std::string ts_events_union = t(R"--(
export type Event =
  | { type: "open" }
  | { type: "close"; code: number };

export function describe(e: Event): string {
  switch (e.type) {
    case "open":
      return "opened";
    case "close":
      return `closed ${e.code}`;
  }
}
)--");

// As a generator, rows returns something that can be walked with "for await". Rewritten as a plain
// async function it returns a promise of an array, and a promise cannot be iterated. The other
// side's count is written for the first form and would fail when it runs.
const std::string ts_rows = t(R"--(
export async function* rows(db: Db) {
  for (const r of await db.all("select * from items")) {
    yield r;
  }
}
)--");

// Each yield is a statement of its own, so both sides' steps can be added below "build", and
// neither takes the place of the other.
const std::string js_gen = t(R"--(
export function* steps() {
  yield "fetch";
  yield "build";
}
)--");

// The same text as cjs_parse, used here for the peaceful counterpart: both sides set a further
// property on the exports object and neither replaces the object, so both properties reach whoever
// requires the file.
const std::string js_cjs = t(R"--(
function parse(text) {
  return text.split(",");
}

exports.parse = parse;
)--");

// Each plugin has a prefix of its own, so the routes do not overlap and the order of the two new
// registrations is free. They must stay above the listen call, because plugins have to be
// registered before the server starts.
const std::string js_fastify = t(R"--(
import Fastify from "fastify";

const app = Fastify();

await app.register(import("./routes/users.js"), { prefix: "/users" });

await app.listen({ port: 3000 });
)--");

// ES modules have no __dirname of their own, so each side brings the same line to make one. path
// and fileURLToPath are imported but unused, so the imports need no edit. root stands between the
// two places where the line is added, which keeps the copies apart.
const std::string mjs_paths = t(R"--(
import path from "node:path";
import { fileURLToPath } from "node:url";

export function root() {
  return process.cwd();
}
)--");

// Both sides import z, one above the existing import and one below it. Binding the same name by
// two imports in one module is a syntax error, so the merged file may keep only one of them, and
// either place will do.
const std::string ts_schema = t(R"--(
import { api } from "./api";

export function send(body: unknown) {
  return api.post("/send", body);
}
)--");

// Many of these cases have both sides add the same thing in another form or at another place. The
// accepted text then holds a single copy that serves both sides' uses: a value import where one
// side had a type import, one import of z, one __dirname line.
std::vector<MergeScenario> more_script_edits() {
  // Takes in the closing brace, so code added after it stands at the top level. The other side
  // changes the signature line above, and the two edits do not meet.
  const std::string_view load_end = "  return api.get(id);\n}\n";
  // Added by both sides in exactly this form. The accepted text keeps the copy below the imports,
  // and the function that came with the lower copy is kept without it. The uses are inside
  // functions, so the constant is set before any of them reads it.
  const std::string dirname = "const __dirname = path.dirname(fileURLToPath(import.meta.url));\n";
  // A type import is erased when compiled and cannot serve "new User", while a value import can
  // also be used as a type; so the first case accepts the value import alone. The Session and
  // login case has 4 forms of the import and one form elsewhere, 4 x 1 x 1 = 4 texts. The event
  // case has 2 orders of variants and 2 of cases, also 4.
  return {
      // One name imported for its type by one side and as a value by the
      // other: one import of the value serves both.
      MergeScenario{"ts/r7-same-name-imported-as-type-and-as-value", Topic::Kept, "user.ts", ts_user_api,
                    edit(ts_user_api, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport type { User } from \"./user-model\";\n"},
                                       {"export async function load(id: string) {", "export async function load(id: string): Promise<User> {"}}),
                    edit(ts_user_api, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport { User } from \"./user-model\";\n"},
                                       {load_end, std::string(load_end) + "\nexport const guest = new User(\"guest\");\n"}}),
                    {edit(ts_user_api, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport { User } from \"./user-model\";\n"},
                                        {"export async function load(id: string) {", "export async function load(id: string): Promise<User> {"},
                                        {load_end, std::string(load_end) + "\nexport const guest = new User(\"guest\");\n"}})}},
      MergeScenario{"ts/r7-type-and-value-imports-of-other-names-added", Topic::Kept, "user.ts", ts_user_api,
                    edit(ts_user_api, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport type { Session } from \"./session\";\n"},
                                       {"export async function load(id: string) {", "export async function load(id: string, s?: Session) {"}}),
                    edit(ts_user_api, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport { login } from \"./session\";\n"},
                                       {load_end, std::string(load_end) + "\nexport const signIn = login;\n"}}),
                    each_way(ts_user_api, {{"import { api } from \"./api\";\n",
                                            {"import { api } from \"./api\";\nimport type { Session } from \"./session\";\nimport { login } from \"./session\";\n",
                                             "import { api } from \"./api\";\nimport { login } from \"./session\";\nimport type { Session } from \"./session\";\n",
                                             "import { api } from \"./api\";\nimport { login, type Session } from \"./session\";\n",
                                             "import { api } from \"./api\";\nimport { type Session, login } from \"./session\";\n"}},
                                           {"export async function load(id: string) {", {"export async function load(id: string, s?: Session) {"}},
                                           {load_end, {std::string(load_end) + "\nexport const signIn = login;\n"}}})},
      added_after("ts/r7-overload-signatures-added-by-both", "parse.ts", ts_parse, "export function parse(input: number): Date;\n",
                  "export function parse(input: Date): Date;\n", "export function parse(input: string[]): Date;\n"),
      MergeScenario{"ts/r7-union-variants-and-cases-added-by-both", Topic::Kept, "event.ts", ts_events_union,
                    edit(ts_events_union, {{"  | { type: \"close\"; code: number };\n", "  | { type: \"close\"; code: number }\n  | { type: \"error\"; message: string };\n"},
                                           {"      return `closed ${e.code}`;\n", "      return `closed ${e.code}`;\n    case \"error\":\n      return e.message;\n"}}),
                    edit(ts_events_union, {{"  | { type: \"close\"; code: number };\n", "  | { type: \"close\"; code: number }\n  | { type: \"retry\"; after: number };\n"},
                                           {"      return `closed ${e.code}`;\n", "      return `closed ${e.code}`;\n    case \"retry\":\n      return `retry in ${e.after}`;\n"}}),
                    each_way(ts_events_union,
                             {{"  | { type: \"close\"; code: number };\n",
                               {"  | { type: \"close\"; code: number }\n  | { type: \"error\"; message: string }\n  | { type: \"retry\"; after: number };\n",
                                "  | { type: \"close\"; code: number }\n  | { type: \"retry\"; after: number }\n  | { type: \"error\"; message: string };\n"}},
                              {"      return `closed ${e.code}`;\n",
                               {"      return `closed ${e.code}`;\n    case \"error\":\n      return e.message;\n    case \"retry\":\n      return `retry in ${e.after}`;\n",
                                "      return `closed ${e.code}`;\n    case \"retry\":\n      return `retry in ${e.after}`;\n    case \"error\":\n      return e.message;\n"}}})},
      // An async generator made to return an array: "for await" over it fails.
      clash("ts/r7-async-generator-made-array-vs-new-for-await", "rows.ts", ts_rows,
            {{"export async function* rows(db: Db) {\n  for (const r of await db.all(\"select * from items\")) {\n    yield r;\n  }\n}\n",
              "export async function rows(db: Db) {\n  return db.all(\"select * from items\");\n}\n"}},
            {{"    yield r;\n  }\n}\n",
              "    yield r;\n  }\n}\n\nexport async function count(db: Db) {\n  let n = 0;\n  for await (const _ of rows(db)) n++;\n  return n;\n}\n"}}),
      added_after("js/r7-generator-steps-added-by-both", "steps.js", js_gen, "  yield \"build\";\n", "  yield \"test\";\n", "  yield \"lint\";\n"),
      added_after("js/r7-exports-properties-added-by-both", "parse.js", js_cjs, "exports.parse = parse;\n", "exports.format = format;\n",
                  "exports.tokens = tokens;\n"),
      added_after("js/r7-fastify-plugins-registered-by-both", "server.js", js_fastify,
                  "await app.register(import(\"./routes/users.js\"), { prefix: \"/users\" });\n",
                  "await app.register(import(\"./routes/orders.js\"), { prefix: \"/orders\" });\n",
                  "await app.register(import(\"./routes/carts.js\"), { prefix: \"/carts\" });\n"),
      // The same module-level line added by both, at two places: one copy.
      MergeScenario{"js/r7-same-dirname-shim-added-at-two-places", Topic::Kept, "paths.mjs", mjs_paths,
                    edit(mjs_paths, {{"import { fileURLToPath } from \"node:url\";\n", "import { fileURLToPath } from \"node:url\";\n\n" + dirname},
                                     {"export function root() {\n", "export function assets() {\n  return path.join(__dirname, \"assets\");\n}\n\nexport function root() {\n"}}),
                    edit(mjs_paths, {{"  return process.cwd();\n}\n", "  return process.cwd();\n}\n\n" + dirname +
                                                                    "\nexport function views() {\n  return path.join(__dirname, \"views\");\n}\n"}}),
                    {edit(mjs_paths, {{"import { fileURLToPath } from \"node:url\";\n", "import { fileURLToPath } from \"node:url\";\n\n" + dirname},
                                      {"export function root() {\n", "export function assets() {\n  return path.join(__dirname, \"assets\");\n}\n\nexport function root() {\n"},
                                      {"  return process.cwd();\n}\n", "  return process.cwd();\n}\n\nexport function views() {\n  return path.join(__dirname, \"views\");\n}\n"}})},
                    true},
      MergeScenario{"ts/r7-same-import-added-at-two-places", Topic::Kept, "send.ts", ts_schema,
                    edit(ts_schema, {{"import { api } from \"./api\";\n", "import { z } from \"zod\";\nimport { api } from \"./api\";\n"},
                                     {"export function send(body: unknown) {\n", "const Body = z.object({ to: z.string() });\n\nexport function send(body: unknown) {\n"},
                                     {"  return api.post(\"/send\", body);\n", "  return api.post(\"/send\", Body.parse(body));\n"}}),
                    edit(ts_schema, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport { z } from \"zod\";\n"},
                                     {"  return api.post(\"/send\", body);\n}\n",
                                      "  return api.post(\"/send\", body);\n}\n\nexport const Receipt = z.object({ id: z.string() });\n"}}),
                    {edit(ts_schema, {{"import { api } from \"./api\";\n", "import { z } from \"zod\";\nimport { api } from \"./api\";\n"},
                                      {"export function send(body: unknown) {\n", "const Body = z.object({ to: z.string() });\n\nexport function send(body: unknown) {\n"},
                                      {"  return api.post(\"/send\", body);\n}\n",
                                       "  return api.post(\"/send\", Body.parse(body));\n}\n\nexport const Receipt = z.object({ id: z.string() });\n"}}),
                     edit(ts_schema, {{"import { api } from \"./api\";\n", "import { api } from \"./api\";\nimport { z } from \"zod\";\n"},
                                      {"export function send(body: unknown) {\n", "const Body = z.object({ to: z.string() });\n\nexport function send(body: unknown) {\n"},
                                      {"  return api.post(\"/send\", body);\n}\n",
                                       "  return api.post(\"/send\", Body.parse(body));\n}\n\nexport const Receipt = z.object({ id: z.string() });\n"}})}},
  };
}

// ---- statements after a return, static methods, uses before definition --

const std::string py_save = t(R"--(
def save(db, item):
    validate(item)
    db.add(item)
)--");

// The counterpart of py_save in a language with braces, where the added lines go before the
// closing brace instead of at the end of the file. A statement after a return is legal here too
// and simply never runs, so no parser objects to that order.
const std::string js_save = t(R"--(
export function save(db, item) {
  validate(item);
  db.add(item);
}
)--");

// parse does not use self, which is what lets one side make it static. A new line in it that
// counts on self would then have no such name and raise a NameError. The constructor is the place
// for the harmless edit, since it stays an instance method.
const std::string py_parser = t(R"--(
class Parser:
    def __init__(self):
        self.count = 0

    def parse(self, text):
        return text.split(",")
)--");

// A function declaration can be called from above its own line, because it is hoisted whole. A
// const cannot: until its line has run, reading it throws a ReferenceError. The two cases built on
// this text differ in where the new call stands, above the function or below it.
const std::string js_start = t(R"--(
import { config } from "./config.js";

export function start() {
  return config.port;
}
)--");

// Module code runs from top to bottom, so load_env has to be defined before the ENV line calls it.
// One side puts that call inside init and can then move the function down. The other side's DEBUG
// line still calls it while the module loads.
const std::string py_boot = t(R"--(
import os


def load_env():
    return dict(os.environ)


ENV = load_env()
)--");

// Members of a TypeScript class are public unless marked, so a function outside the class may read
// balance. Once it is private the compiler rejects that read. The merged text still parses, so
// only the check of types or of names finds the conflict.
const std::string ts_account = t(R"--(
export class Account {
  balance = 0;

  deposit(n: number) {
    this.balance += n;
  }
}
)--");

// Cases about whether the code still runs, and in the right order, once both edits are in. With a
// return and a new audit call added at one place, audit below the return would never run, and
// audit above it is a guess about what was meant, so both language versions expect a conflict.
std::vector<MergeScenario> flow_edits() {
  // Used by one case only and written with its line ends spelled out. Arms of a match are tried
  // from the top, so the value 2 gets "other" when the wildcard stands above its arm, and "two"
  // when it stands below.
  const std::string scala_names = "object M {\n  def name(x: Int): String = x match {\n    case 1 => \"one\"\n  }\n}\n";
  // Since it is not the first statement, Python sees the string here as a plain expression. The if
  // block holds x = 1, a remark and y = 2. One side removes the first statement and the other the
  // last, and together they leave only the remark, which is no statement, so the merged block
  // would be a syntax error.
  const std::string py_loose_doc = "from __future__ import annotations\n\"\"\"Helpers.\"\"\"\n\na = 1\nif a:\n    x = 1\n    # note\n    y = 2\nz = 3\n";
  // A raise and a return added at the same place both end the function, so whichever stands first
  // makes the other dead code, and no order keeps both. The two cases on start use the same
  // rewrite to a const, so the place of the new call alone decides between a clash and a merge.
  return {
      // A wildcard arm added where the other side adds a value's arm: below
      // the wildcard the new arm is never reached.
      added_clash("scala/r7-wildcard-arm-vs-value-arm", "M.scala", scala_names, "    case 1 => \"one\"\n",
                  "    case _ => \"other\"\n", "    case 2 => \"two\"\n"),
      // Both sides empty one block from two ends in a file whose docstring
      // stands below its future import: the grammar still has its say.
      clash("py/r7-block-emptied-from-both-ends-below-a-loose-docstring", "m.py", py_loose_doc,
            {{"    x = 1\n    # note\n", "    # note\n"}}, {{"    # note\n    y = 2\n", "    # note\n"}}),
      // A return added where the other side adds a statement: the statement
      // may belong before it or be meant for no path that returns there.
      MergeScenario{"py/r7-return-vs-statement-added-at-end", Topic::Conflict, "save.py", py_save,
                    edit(py_save, {{"    db.add(item)\n", "    db.add(item)\n    return item.id\n"}}),
                    edit(py_save, {{"    db.add(item)\n", "    db.add(item)\n    audit(\"saved\", item)\n"}}), {}},
      MergeScenario{"js/r7-return-vs-statement-added-at-end", Topic::Conflict, "save.js", js_save,
                    edit(js_save, {{"  db.add(item);\n", "  db.add(item);\n  return item.id;\n"}}),
                    edit(js_save, {{"  db.add(item);\n", "  db.add(item);\n  audit(\"saved\", item);\n"}}), {}},
      added_clash("py/r7-raise-vs-return-added-at-end", "save.py", py_save, "    db.add(item)\n",
                  "    return item.id\n", "    raise NotImplementedError\n"),
      // A method made static loses the instance the other side's new line uses.
      clash("py/r7-method-made-static-vs-self-used-inside", "parser.py", py_parser,
            {{"    def parse(self, text):\n", "    @staticmethod\n    def parse(text):\n"}},
            {{"        return text.split(\",\")\n", "        self.count += 1\n        return text.split(\",\")\n"}}),
      joined("py/r7-method-made-static-vs-other-method-edited", Topic::Kept, "parser.py", py_parser,
             {{"    def parse(self, text):\n", "    @staticmethod\n    def parse(text):\n"}},
             {{"        self.count = 0\n", "        self.count = 0\n        self.errors = []\n"}}),
      // A declaration made a constant is no longer hoisted above the other
      // side's new module-level call.
      clash("js/r7-function-made-const-vs-new-call-above-it", "start.js", js_start,
            {{"export function start() {\n  return config.port;\n}\n", "export const start = () => {\n  return config.port;\n};\n"}},
            {{"import { config } from \"./config.js\";\n", "import { config } from \"./config.js\";\n\nexport const port = start();\n"}}),
      given("js/r7-function-made-const-vs-new-call-below-it", Topic::Kept, "start.js", js_start,
            {{"export function start() {\n  return config.port;\n}\n", "export const start = () => {\n  return config.port;\n};\n"}},
            {{"  return config.port;\n}\n", "  return config.port;\n}\n\nexport const port = start();\n"}},
            {edit(js_start, {{"export function start() {\n  return config.port;\n}\n",
                              "export const start = () => {\n  return config.port;\n};\n\nexport const port = start();\n"}})}),
      // A definition moved below the module-level code, against a new
      // module-level call of it: the call would run before it exists.
      clash("py/r7-function-moved-down-vs-new-module-level-call", "boot.py", py_boot,
            {{"def load_env():\n    return dict(os.environ)\n\n\nENV = load_env()\n",
              "ENV = None\n\n\ndef init():\n    global ENV\n    ENV = load_env()\n\n\ndef load_env():\n    return dict(os.environ)\n"}},
            {{"ENV = load_env()\n", "ENV = load_env()\nDEBUG = load_env().get(\"DEBUG\") == \"1\"\n"}}),
      clash("ts/r7-member-made-private-vs-new-outside-use", "account.ts", ts_account,
            {{"  balance = 0;\n", "  private balance = 0;\n"}},
            {{"    this.balance += n;\n  }\n}\n",
              "    this.balance += n;\n  }\n}\n\nexport function total(accounts: Account[]) {\n  return accounts.reduce((s, a) => s + a.balance, 0);\n}\n"}}),
  };
}

}  // namespace

// The only function of this file that other files can call. It reads the strings above, which are
// filled by calls to t() while the program starts, so it must not be called from another file's
// static initialiser, which might run before them. Each call builds all the scenarios anew.
std::vector<MergeScenario> round_seven_script_edits() {
  std::vector<MergeScenario> all;
  // The braces hold pointers to functions of one and the same type, which is what lets auto work
  // here. A new group must take no arguments, return the same vector, and be named in this list,
  // or its cases never reach a caller. The order of the list is the order of the scenarios.
  for (auto part : {head_and_handler_edits, class_edits, more_class_edits, test_and_typing_edits, react_edits, type_edits,
                    module_and_server_edits, more_script_edits, flow_edits}) {
    // The vector returned by part() lives until this inner loop ends, so its elements can be taken
    // by reference and moved out. That spares a second copy of the long texts in each scenario.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
