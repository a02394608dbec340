// Everyday parallel edits of Python, JavaScript and TypeScript services and
// their tests: API models and dependencies, ORM models and queries, task
// groups, logging tables, command-line tools, slots and enums, partials,
// string keys, exception handlers, message tables, test suites, pages and
// services, event streams, type guards, mapped and declared types, schemas;
// and the edits a line merge joins into code that no longer runs right.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Only the left-then-right order of two insertions at one place is right
// (a directive or a future import must stay first).
MergeScenario first_only(MergeScenario s) {
  // Keeps the first accepted text and drops the rest, so the left-then-right result must be at
  // index 0 when a scenario arrives here. A scenario with no accepted text would gain an empty
  // one, since resize also grows the vector; pass in only scenarios that already have a result.
  s.expected.resize(1);
  return s;
}

// The "--" delimiter lets the raw text hold quotes and parentheses freely. Like the other base
// texts, this string is built during static initialisation, so the functions that read it must not
// run from another translation unit's static initialiser. The edits find their places by exact
// text, so changing a line here means changing the anchors that quote it.
const std::string py_fastapi = t(R"--(
from fastapi import Depends, FastAPI, HTTPException
from pydantic import BaseModel

from .db import Session, get_db

app = FastAPI()


class Item(BaseModel):
    name: str
    price: float


@app.get("/items/{item_id}")
def read_item(item_id: int, db: Session = Depends(get_db)):
    item = db.get(item_id)
    if item is None:
        raise HTTPException(status_code=404)
    return item


@app.post("/items")
def create_item(item: Item, db: Session = Depends(get_db)):
    db.add(item)
    return item
)--");

// Each scenario pairs a base text with two independent sets of replacements, one per side.
// Additions that can live together are given as added_after or joined; pairs whose combination
// breaks the program are given as clash or added_clash, which are handed no merged text.
std::vector<MergeScenario> fastapi_edits() {
  // Last line of Item, so text put after it becomes another field or method of the class. The view
  // points at a string literal and stays valid for the whole run.
  const std::string_view price = "    price: float\n";
  // Takes in the db.add line because "    return item" alone occurs in both read_item and
  // create_item; the two lines together name only the end of the second route.
  const std::string_view create_end = "    db.add(item)\n    return item\n";
  // The clashes sit on lines that can be joined without any textual overlap. Renaming price to
  // unit_price leaves the new total route reading an attribute that is gone. Two validators both
  // called check end up in one class body, where the second definition replaces the first, so
  // either the strip or the negative-price test is silently lost. The anchors are turned into
  // std::string before text is appended because a string_view has no such operator with a literal.
  return {
      added_after("py/pydantic-fields-added-by-both", "api.py", py_fastapi, price, "    tags: list[str] = []\n",
                 "    in_stock: bool = True\n"),
      added_clash("py/pydantic-same-field-typed-twice", "api.py", py_fastapi, price, "    sku: str\n",
                  "    sku: int\n"),
      clash("py/pydantic-field-renamed-vs-new-use", "api.py", py_fastapi,
            {{price, "    unit_price: float\n"}},
            {{create_end, std::string(create_end) +
                              "\n\n@app.get(\"/items/{item_id}/total\")\ndef total(item_id: int, qty: int, db: Session = "
                              "Depends(get_db)):\n    return db.get(item_id).price * qty\n"}}),
      joined("py/depends-added-vs-body-edited", Topic::Kept, "api.py", py_fastapi,
             {{"def create_item(item: Item, db: Session = Depends(get_db)):",
               "def create_item(item: Item, db: Session = Depends(get_db), user=Depends(current_user)):"},
              {"from .db import Session, get_db\n", "from .auth import current_user\nfrom .db import Session, get_db\n"}},
             {{"    db.add(item)\n", "    db.add(item)\n    db.commit()\n"}}),
      added_after("py/fastapi-routes-added-by-both", "api.py", py_fastapi, create_end,
                 "\n\n@app.delete(\"/items/{item_id}\")\ndef delete_item(item_id: int, db: Session = Depends(get_db)):\n"
                 "    db.delete(item_id)\n",
                 "\n\n@app.get(\"/health\")\ndef health():\n    return {\"ok\": True}\n"),
      clash("py/validator-same-name-added-twice", "api.py", py_fastapi,
            {{price, std::string(price) + "\n    @field_validator(\"name\")\n    @classmethod\n    def check(cls, v):\n"
                                          "        return v.strip()\n"},
             {"from pydantic import BaseModel\n", "from pydantic import BaseModel, field_validator\n"}},
            {{price, std::string(price) + "\n    @field_validator(\"price\")\n    @classmethod\n    def check(cls, v):\n"
                                          "        if v < 0:\n            raise ValueError(\"negative\")\n        return v\n"},
             {"from pydantic import BaseModel\n", "from pydantic import BaseModel, field_validator\n"}}),
  };
}

// The model and the query share the name email, so a rename of the column has to reach the filter
// too. The chained query keeps one step per line, which gives both sides a single place to add a
// step.
const std::string py_orm = t(R"--(
from sqlalchemy import Column, Integer, String
from sqlalchemy.orm import declarative_base

Base = declarative_base()


class User(Base):
    __tablename__ = "users"

    id = Column(Integer, primary_key=True)
    email = Column(String, unique=True)


def active_users(session):
    return (
        session.query(User)
        .filter(User.email.isnot(None))
        .all()
    )
)--");

// Mixes edits to the model with edits to the code that queries it, because a column's name ties
// the two together even though they lie far apart in the text.
std::vector<MergeScenario> orm_edits() {
  // Last line of the User class; new columns and the relationship go directly below it.
  const std::string_view email = "    email = Column(String, unique=True)\n";
  // Runs on to the closing parenthesis so that added top-level code starts after active_users is
  // complete. The case that adds query steps uses the .all() line alone, because its text must
  // land inside the chain.
  const std::string_view query_end = "        .all()\n    )\n";
  // Both query steps go before .all(), yet only order_by followed by limit is accepted: SQLAlchemy
  // raises an error when order_by is called on a query that already has a limit. In the rename
  // clash the left side fixes the existing filter, but the right side's by_email still reads
  // User.email, which no longer exists.
  return {
      added_after("py/orm-columns-added-by-both", "models.py", py_orm, email, "    name = Column(String)\n",
                 "    age = Column(Integer)\n"),
      clash("py/orm-column-renamed-vs-new-query", "models.py", py_orm,
            {{email, "    email_address = Column(String, unique=True)\n"},
             {".filter(User.email.isnot(None))", ".filter(User.email_address.isnot(None))"}},
            {{query_end, std::string(query_end) +
                             "\n\ndef by_email(session, email):\n    return session.query(User).filter(User.email == "
                             "email).first()\n"}}),
      joined("py/orm-relationship-vs-new-model", Topic::Kept, "models.py", py_orm,
             {{email, std::string(email) + "    posts = relationship(\"Post\", back_populates=\"author\")\n"},
              {"import declarative_base\n", "import declarative_base, relationship\n"}},
             {{query_end, std::string(query_end) +
                              "\n\nclass Tag(Base):\n    __tablename__ = \"tags\"\n\n    id = Column(Integer, "
                              "primary_key=True)\n    label = Column(String)\n"}}),
      MergeScenario{"py/orm-query-steps-added-at-one-place", Topic::Kept, "models.py", py_orm,
                    edit(py_orm, {{"        .all()\n", "        .order_by(User.email)\n        .all()\n"}}),
                    edit(py_orm, {{"        .all()\n", "        .limit(100)\n        .all()\n"}}),
                    {edit(py_orm, {{"        .all()\n", "        .order_by(User.email)\n        .limit(100)\n        .all()\n"}})}},
      joined("py/orm-tablename-vs-query-edit", Topic::Kept, "models.py", py_orm,
             {{"    __tablename__ = \"users\"\n", "    __tablename__ = \"app_users\"\n"}},
             {{".filter(User.email.isnot(None))", ".filter(User.email.isnot(None), User.id > 0)"}}),
  };
}

// The names on the left of the gather call match its arguments by position, so adding a task means
// changing the argument list, the unpacking and the return line together. TIMEOUT is defined but
// not read here; the edits bring in its uses.
const std::string py_tasks = t(R"--(
import asyncio
import logging

log = logging.getLogger(__name__)

TIMEOUT = 5


async def fetch_users(client):
    return await client.get("/users")


async def fetch_orders(client):
    return await client.get("/orders")


async def refresh(client):
    users, orders = await asyncio.gather(
        fetch_users(client),
        fetch_orders(client),
    )
    log.info("refreshed %d users", len(users))
    return users, orders
)--");

// Covers edits whose parts depend on each other across several lines: unpacked names and gathered
// tasks, a constant and its readers, a logger and its calls.
std::vector<MergeScenario> task_edits() {
  // Last positional argument of gather, and so the spot where both a further task and a keyword
  // argument would be added.
  const std::string_view orders_arg = "        fetch_orders(client),\n";
  // With both new tasks joined, gather would return four results for three names and the unpacking
  // would fail, hence a clash. A new task and return_exceptions=True can be combined, but only
  // with the task first, since Python rejects a positional argument after a keyword one. The
  // constant rename clashes with a use hidden inside an f-string, which fails with a NameError
  // only once refresh reaches that line.
  return {
      clash("py/gather-task-added-by-both", "tasks.py", py_tasks,
            {{"    users, orders = await", "    users, orders, stock = await"},
             {orders_arg, std::string(orders_arg) + "        fetch_stock(client),\n"},
             {"    return users, orders\n", "    return users, orders, stock\n"}},
            {{"    users, orders = await", "    users, orders, prices = await"},
             {orders_arg, std::string(orders_arg) + "        fetch_prices(client),\n"},
             {"    return users, orders\n", "    return users, orders, prices\n"}}),
      MergeScenario{"py/gather-task-and-keyword-added-at-one-place", Topic::Kept, "tasks.py", py_tasks,
                    edit(py_tasks, {{"    users, orders = await", "    users, orders, stock = await"},
                                    {orders_arg, std::string(orders_arg) + "        fetch_stock(client),\n"},
                                    {"    return users, orders\n", "    return users, orders, stock\n"}}),
                    edit(py_tasks, {{orders_arg, std::string(orders_arg) + "        return_exceptions=True,\n"}}),
                    {edit(py_tasks, {{"    users, orders = await", "    users, orders, stock = await"},
                                     {orders_arg, std::string(orders_arg) + "        fetch_stock(client),\n        return_exceptions=True,\n"},
                                     {"    return users, orders\n", "    return users, orders, stock\n"}})}},
      clash("py/constant-renamed-vs-use-in-fstring", "tasks.py", py_tasks,
            {{"TIMEOUT = 5\n", "DEFAULT_TIMEOUT = 5\n"},
             {"    return await client.get(\"/users\")\n", "    return await client.get(\"/users\", timeout=DEFAULT_TIMEOUT)\n"}},
            {{"    log.info(\"refreshed %d users\", len(users))\n",
              "    log.info(\"refreshed %d users\", len(users))\n    log.debug(f\"timeout was {TIMEOUT}s\")\n"}}),
      joined("py/wait-for-wrapped-vs-other-task", Topic::Kept, "tasks.py", py_tasks,
             {{"    return await client.get(\"/users\")\n",
               "    return await asyncio.wait_for(client.get(\"/users\"), TIMEOUT)\n"}},
             {{"    return await client.get(\"/orders\")\n", "    return await client.get(\"/orders\", params={\"open\": 1})\n"}}),
      clash("py/logger-renamed-vs-new-use", "tasks.py", py_tasks,
            {{"log = logging.getLogger(__name__)\n", "logger = logging.getLogger(__name__)\n"},
             {"    log.info(", "    logger.info("}},
            {{"    return await client.get(\"/orders\")\n",
              "    log.debug(\"fetching orders\")\n    return await client.get(\"/orders\")\n"}}),
  };
}

// Nested dict literals, where each entry ends in a comma, so a whole line can be added after any
// entry without touching its neighbours.
const std::string py_logging = t(R"--(
LOGGING = {
    "version": 1,
    "handlers": {
        "console": {"class": "logging.StreamHandler"},
    },
    "loggers": {
        "app": {"handlers": ["console"], "level": "INFO"},
    },
    "root": {"level": "WARNING"},
}
)--");

// Uses a table in place of code: a repeated key in a Python dict literal is no error, so a bad
// join here would load without complaint.
std::vector<MergeScenario> logging_edits() {
  // Quotes the full handler line because the word console also appears in the app logger's handler
  // list.
  const std::string_view console = "        \"console\": {\"class\": \"logging.StreamHandler\"},\n";
  // Anchor for new loggers. It lies two lines above the root entry, so the edit to the root level
  // and the new worker logger change different lines.
  const std::string_view app_logger = "        \"app\": {\"handlers\": [\"console\"], \"level\": \"INFO\"},\n";
  // Two sqlalchemy entries would both parse, and the later one would win: with WARNING first and
  // DEBUG second the level is DEBUG and the other side's choice disappears. The two handlers have
  // different keys, so both can stay.
  return {
      added_after("py/logging-handlers-added-by-both", "log_config.py", py_logging, console,
                 "        \"file\": {\"class\": \"logging.FileHandler\", \"filename\": \"app.log\"},\n",
                 "        \"syslog\": {\"class\": \"logging.handlers.SysLogHandler\"},\n"),
      added_clash("py/logging-same-logger-added-twice", "log_config.py", py_logging, app_logger,
                  "        \"sqlalchemy\": {\"level\": \"WARNING\"},\n", "        \"sqlalchemy\": {\"level\": \"DEBUG\"},\n"),
      joined("py/logging-root-level-vs-logger-added", Topic::Kept, "log_config.py", py_logging,
             {{"    \"root\": {\"level\": \"WARNING\"},\n", "    \"root\": {\"level\": \"ERROR\"},\n"}},
             {{app_logger, std::string(app_logger) + "        \"worker\": {\"handlers\": [\"console\"]},\n"}}),
  };
}

// A click option needs two matching edits, a decorator above the function and a parameter in its
// signature, and sync gives room for both.
const std::string py_cli = t(R"--(
import click


@click.group()
def cli():
    pass


@cli.command()
@click.argument("src")
def sync(src):
    click.echo(f"syncing {src}")


def main():
    cli()
)--");

// Click hands parameter values to the function by name, so neither the order of the option
// decorators nor that of the parameters changes how sync works. The scenario for two options
// relies on this and accepts several texts.
std::vector<MergeScenario> cli_edits() {
  // The argument decorator is the last line above def sync, so options added after it still apply
  // to sync.
  const std::string_view sync_arg = "@click.argument(\"src\")\n";
  // Last line of sync's body. New commands follow it and therefore begin with two blank lines of
  // their own.
  const std::string_view sync_end = "    click.echo(f\"syncing {src}\")\n";
  // Both sides rewrite the same def sync line when they add an option, so the accepted texts are
  // built by hand in a lambda that runs on the spot. In the last case the rename to mirror leaves
  // sync_home calling sync.callback on a name that is no longer defined.
  return {
      MergeScenario{"py/click-options-added-by-both", Topic::Kept, "cli.py", py_cli,
                    edit(py_cli, {{sync_arg, std::string(sync_arg) + "@click.option(\"--verbose\", is_flag=True)\n"},
                                  {"def sync(src):", "def sync(src, verbose):"}}),
                    edit(py_cli, {{sync_arg, std::string(sync_arg) + "@click.option(\"--dry-run\", is_flag=True)\n"},
                                  {"def sync(src):", "def sync(src, dry_run):"}}),
                    [&] {
                      // Gathers the texts that count as a right merge; the result must hold both
                      // decorators and both parameters in any of them.
                      std::vector<std::string> all;
                      // Outer choice: verbose above dry-run, or the reverse.
                      for (const char* opts : {"@click.option(\"--verbose\", is_flag=True)\n@click.option(\"--dry-run\", is_flag=True)\n",
                                               "@click.option(\"--dry-run\", is_flag=True)\n@click.option(\"--verbose\", is_flag=True)\n"}) {
                        // Inner choice, made independently of the decorator order. Two orders
                        // times two orders gives four accepted texts, including those where the
                        // signature lists the options the other way round from the decorators.
                        for (const char* sig : {"def sync(src, verbose, dry_run):", "def sync(src, dry_run, verbose):"})
                          all.push_back(edit(py_cli, {{sync_arg, std::string(sync_arg) + opts}, {"def sync(src):", sig}}));
                      }
                      // Handed straight to the scenario as its list of accepted results.
                      return all;
                    }()},
      added_after("py/click-commands-added-by-both", "cli.py", py_cli, sync_end,
                 "\n\n@cli.command()\ndef status():\n    click.echo(\"ok\")\n",
                 "\n\n@cli.command()\n@click.argument(\"name\")\ndef init(name):\n    click.echo(f\"init {name}\")\n"),
      clash("py/click-command-renamed-vs-new-invoke", "cli.py", py_cli,
            {{"def sync(src):", "def mirror(src):"}},
            {{"def main():\n    cli()\n",
              "def main():\n    cli()\n\n\ndef sync_home():\n    sync.callback(\"~\")\n"}}),
  };
}

// Imports the enum module as well as names from it, so the edit that adds @enum.unique needs no
// import change. Color has fixed values and State uses auto(), because the two behave differently
// when both sides add a member.
const std::string py_model = t(R"--(
import enum
from enum import Enum, auto


class Color(Enum):
    RED = 1
    GREEN = 2


class State(Enum):
    NEW = auto()
    DONE = auto()


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def moved(self, dx, dy):
        return Point(self.x + dx, self.y + dy)
)--");

// Covers class features where a joined text is valid Python but behaves differently from what
// either side wrote: enum aliases, automatic numbering and slots.
std::vector<MergeScenario> slots_enum_edits() {
  // Last member of Color, whose values are written out; an added member has to bring a value of
  // its own.
  const std::string_view green = "    GREEN = 2\n";
  // Last line of the file and of Point. Text added here can be another method, if indented, or a
  // new top-level function.
  const std::string_view moved_end = "        return Point(self.x + dx, self.y + dy)\n";
  // BLUE = 3 and YELLOW = 3 clash because Enum makes the second name an alias of the first. With
  // auto() the values follow position: after NEW as 1 the two new members take 2 and 3 and DONE
  // moves from 2 to 4, all still distinct. Adding __slots__ with only x and y removes the instance
  // dict, so the new tag method would raise an AttributeError when it sets label.
  return {
      added_clash("py/enum-same-value-added-by-both", "model.py", py_model, green, "    BLUE = 3\n", "    YELLOW = 3\n"),
      added_after("py/enum-auto-members-added-by-both", "model.py", py_model, "    NEW = auto()\n",
                 "    RUNNING = auto()\n", "    BLOCKED = auto()\n"),
      added_after("py/enum-distinct-values-added-by-both", "model.py", py_model, green, "    BLUE = 3\n",
                 "    YELLOW = 4\n"),
      clash("py/slots-added-vs-new-attribute", "model.py", py_model,
            {{"class Point:\n", "class Point:\n    __slots__ = (\"x\", \"y\")\n\n"}},
            {{moved_end, std::string(moved_end) + "\n    def tag(self, label):\n        self.label = label\n        return self\n"}}),
      clash("py/enum-member-renamed-vs-new-use", "model.py", py_model,
            {{"    DONE = auto()\n", "    FINISHED = auto()\n"}},
            {{moved_end, std::string(moved_end) + "\n\ndef is_done(state):\n    return state is State.DONE\n"}}),
      joined("py/enum-unique-vs-member-added", Topic::Kept, "model.py", py_model,
             {{"class Color(Enum):\n", "@enum.unique\nclass Color(Enum):\n"}},
             {{green, std::string(green) + "    BLUE = 3\n"}}),
  };
}

const std::string py_fetch = t(R"--(
import functools
from functools import partial


def fetch(url, timeout=10):
    return _get(url, timeout)


def retry(fn):
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)
    return wrapper


fetch_quick = partial(fetch, timeout=2)
)--");

// Looks at names that reach a function indirectly, through functools.partial, where the call
// itself is written elsewhere.
std::vector<MergeScenario> partial_edits() {
  // The two rename clashes fail at different moments. A partial over the renamed function raises a
  // NameError as soon as the module loads. A partial with the old keyword timeout is built without
  // complaint, because partial does not check the signature, and the TypeError comes only when
  // fetch_slow is called. The wraps case changes neighbouring lines, one above the def line and
  // one below it.
  return {
      clash("py/function-renamed-vs-new-partial", "net.py", py_fetch,
            {{"def fetch(url, timeout=10):", "def fetch_json(url, timeout=10):"},
             {"partial(fetch, timeout=2)", "partial(fetch_json, timeout=2)"}},
            {{"fetch_quick = partial(fetch, timeout=2)\n",
              "fetch_quick = partial(fetch, timeout=2)\nfetch_slow = partial(fetch, timeout=60)\n"}}),
      clash("py/parameter-renamed-vs-new-partial-keyword", "net.py", py_fetch,
            {{"def fetch(url, timeout=10):\n    return _get(url, timeout)\n",
              "def fetch(url, timeout_s=10):\n    return _get(url, timeout_s)\n"},
             {"partial(fetch, timeout=2)", "partial(fetch, timeout_s=2)"}},
            {{"fetch_quick = partial(fetch, timeout=2)\n",
              "fetch_quick = partial(fetch, timeout=2)\nfetch_slow = partial(fetch, timeout=60)\n"}}),
      joined("py/wraps-added-vs-wrapper-body-edited", Topic::Kept, "net.py", py_fetch,
             {{"    def wrapper(*args, **kwargs):\n", "    @functools.wraps(fn)\n    def wrapper(*args, **kwargs):\n"}},
             {{"        return fn(*args, **kwargs)\n",
               "        try:\n            return fn(*args, **kwargs)\n        except OSError:\n            return fn(*args, "
               "**kwargs)\n"}}),
  };
}

// Producer and reader agree only through the string "email"; no declared name connects them.
const std::string py_keys = t(R"--(
def to_record(user):
    return {
        "id": user.id,
        "email": user.email,
    }


def mail_to(record):
    return record["email"]
)--");

// The clauses in load are tried from top to bottom, ending with the broad Exception. New clauses
// have to go above that last one, or they could not be reached.
const std::string py_errors = t(R"--(
class ApiError(Exception):
    pass


class NotFound(ApiError):
    pass


def load(path):
    try:
        return read(path)
    except NotFound:
        return None
    except Exception:
        raise
)--");

// Groups two kinds of link that no definition checks in advance: dict keys written as strings, and
// exception names in handlers, which Python looks up only while an exception is being matched.
std::vector<MergeScenario> key_and_error_edits() {
  // Includes the class line because "    pass" also ends ApiError; new exception classes then
  // follow NotFound, after the base class they need.
  const std::string_view not_found_end = "class NotFound(ApiError):\n    pass\n";
  // The whole first clause, header and body, so added clauses fall between it and the catch-all.
  const std::string_view except_nf = "    except NotFound:\n        return None\n";
  // TimeoutError and UnicodeDecodeError are not related by inheritance, so either order catches
  // the same errors. FileNotFoundError is a subclass of OSError and must come first; below OSError
  // it would not be reached and create(path) would not run, which is why only one text is
  // accepted. A renamed key leaves the new domain function with a KeyError, and a renamed
  // exception leaves exists with a NameError once read raises.
  return {
      clash("py/string-key-renamed-vs-new-read", "records.py", py_keys,
            {{"        \"email\": user.email,\n", "        \"email_address\": user.email,\n"},
             {"    return record[\"email\"]\n", "    return record[\"email_address\"]\n"}},
            {{"    return record[\"email\"]\n",
              "    return record[\"email\"]\n\n\ndef domain(record):\n    return record[\"email\"].split(\"@\")[1]\n"}}),
      added_after("py/record-keys-added-by-both", "records.py", py_keys, "        \"email\": user.email,\n",
                 "        \"name\": user.name,\n", "        \"active\": user.active,\n"),
      added_after("py/exception-classes-added-by-both", "errors.py", py_errors, not_found_end,
                 "\n\nclass Forbidden(ApiError):\n    pass\n", "\n\nclass RateLimited(ApiError):\n    retry_after = 60\n"),
      added_after("py/unrelated-except-clauses-added-by-both", "errors.py", py_errors, except_nf,
                 "    except TimeoutError:\n        return load(path)\n",
                 "    except UnicodeDecodeError:\n        return b\"\"\n"),
      MergeScenario{"py/broad-and-narrow-except-added-at-one-place", Topic::Kept, "errors.py", py_errors,
                    edit(py_errors, {{except_nf, std::string(except_nf) + "    except OSError:\n        return \"\"\n"}}),
                    edit(py_errors,
                         {{except_nf, std::string(except_nf) + "    except FileNotFoundError:\n        return create(path)\n"}}),
                    {edit(py_errors, {{except_nf, std::string(except_nf) +
                                                      "    except FileNotFoundError:\n        return create(path)\n"
                                                      "    except OSError:\n        return \"\"\n"}})}},
      clash("py/exception-renamed-vs-new-handler", "errors.py", py_errors,
            {{"class NotFound(ApiError):", "class NotFoundError(ApiError):"}, {"    except NotFound:", "    except NotFoundError:"}},
            {{"        raise\n", "        raise\n\n\ndef exists(path):\n    try:\n        read(path)\n    except NotFound:\n"
                              "        return False\n    return True\n"}}),
  };
}

// Both languages use the same keys, so an edit is in the right place only if it lands in the right
// inner dict.
const std::string py_i18n = t(R"--(
MESSAGES = {
    "en": {
        "hello": "Hello",
        "bye": "Goodbye",
    },
    "de": {
        "hello": "Hallo",
        "bye": "Auf Wiedersehen",
    },
}
)--");

// The User import runs only for type checkers, since TYPE_CHECKING is False at run time. The
// return annotation is quoted so that the missing name does no harm.
const std::string py_imports = t(R"--(
from typing import TYPE_CHECKING

from .base import Service

if TYPE_CHECKING:
    from .models import User


def owner(svc: Service) -> "User":
    return svc.owner
)--");

// The fallback import gives the same name, json, whichever module is found, so dump works with
// either one.
const std::string py_compat = t(R"--(
import os

try:
    import ujson as json
except ImportError:
    import json


def dump(data):
    return json.dumps(data)
)--");

// Combines lookup tables with import blocks, two places where lines look alike and are easily put
// under the wrong heading.
std::vector<MergeScenario> table_and_import_edits() {
  // The key "bye" occurs once per language, so the message text is part of the anchor and picks
  // out the English entry.
  const std::string_view en_bye = "        \"bye\": \"Goodbye\",\n";
  // The same for the German entry, which closes its inner dict.
  const std::string_view de_bye = "        \"bye\": \"Auf Wiedersehen\",\n";
  // Two "save" entries in one dict would leave only the later text, so that pair clashes. In the
  // type-checking case Team belongs under the guard and load_user at the top, though both come
  // from .models: load_user is called at run time, and folding it into the guarded import would
  // leave it undefined.
  return {
      added_clash("py/message-same-key-added-twice", "i18n.py", py_i18n, en_bye, "        \"save\": \"Save\",\n",
                  "        \"save\": \"Store\",\n"),
      joined("py/messages-added-to-two-languages", Topic::Kept, "i18n.py", py_i18n,
             {{en_bye, std::string(en_bye) + "        \"save\": \"Save\",\n"}},
             {{de_bye, std::string(de_bye) + "        \"thanks\": \"Danke\",\n"}}),
      added_after("py/messages-added-by-both-to-one-language", "i18n.py", py_i18n, de_bye,
                 "        \"save\": \"Speichern\",\n", "        \"thanks\": \"Danke\",\n"),
      joined("py/type-checking-import-vs-runtime-import", Topic::Kept, "svc.py", py_imports,
             {{"    from .models import User\n", "    from .models import Team, User\n"},
              {"def owner(", "def team(svc: Service) -> \"Team\":\n    return svc.team\n\n\ndef owner("}},
             {{"from .base import Service\n", "from .base import Service\nfrom .models import load_user\n"},
              {"    return svc.owner\n", "    return svc.owner or load_user(svc.owner_id)\n"}}),
      [&] {
        // Python accepts a __future__ import only before other imports. Both sides insert in front
        // of the same typing line, so the order with logging first is a syntax error and is cut
        // from the list.
        MergeScenario s = first_only(joined(
            "py/future-import-vs-import-added", Topic::Kept, "svc.py", py_imports,
            {{"from typing import TYPE_CHECKING\n", "from __future__ import annotations\n\nfrom typing import TYPE_CHECKING\n"}},
            {{"from typing import TYPE_CHECKING\n", "import logging\nfrom typing import TYPE_CHECKING\n"}}));
        // Adds a second accepted form without the blank line after the __future__ import. It has
        // to be added after first_only has trimmed the list, or it would be thrown away.
        s.expected.push_back(edit(py_imports, {{"from typing import TYPE_CHECKING\n",
                                                "from __future__ import annotations\nimport logging\nfrom typing import TYPE_CHECKING\n"}}));
        // Two accepted texts leave here, and both have the __future__ import on top.
        return s;
      }(),
      joined("py/imports-added-beside-try-import", Topic::Kept, "compat.py", py_compat,
             {{"import os\n", "import os\nimport sys\n"}, {"    return json.dumps(data)\n", "    return json.dumps(data, default=str)\n"}},
             {{"    import json\n", "    import json\n\nimport re\n"}}),
  };
}

// The vi helper is imported but not used yet; the edit that adds a beforeEach block needs it and
// then only has to import beforeEach.
const std::string js_suite = t(R"--(
import { describe, expect, it, vi } from "vitest";
import { parse } from "./parse.js";

describe("parse", () => {
  it("reads numbers", () => {
    expect(parse("1")).toBe(1);
  });
});
)--");

// Publisher and listener are connected by the string "data" alone, while publish is named a second
// time in the exports. A rename of either has to be made in two places.
const std::string js_events = t(R"--(
const { EventEmitter } = require("node:events");
const { pipeline } = require("node:stream/promises");

const bus = new EventEmitter();

function publish(chunk) {
  bus.emit("data", chunk);
}

bus.on("data", (chunk) => {
  console.log(chunk.length);
});

async function copy(src, dst) {
  await pipeline(
    src,
    dst,
  );
}

module.exports = { bus, publish, copy };
)--");

// Uses code where order sometimes matters and sometimes does not: tests and listeners can be added
// in either order, pipeline stages cannot.
std::vector<MergeScenario> test_and_event_edits() {
  // Reaches to the line closing the test, so a new test goes beside it inside the describe block
  // and not into its callback.
  const std::string_view it_end = "    expect(parse(\"1\")).toBe(1);\n  });\n";
  // After the event is renamed to "chunk", a new listener for "data" is registered without error
  // but gets nothing from publish. Two stages added to one pipeline clash because compressing and
  // then encrypting gives different bytes from encrypting and then compressing, and neither side
  // says which is meant. The renamed publish function is still read inside a template string,
  // which throws when banner is called.
  return {
      added_after("js/tests-added-by-both", "parse.test.js", js_suite, it_end,
                 "\n  it(\"reads strings\", () => {\n    expect(parse('\"a\"')).toBe(\"a\");\n  });\n",
                 "\n  it(\"rejects junk\", () => {\n    expect(() => parse(\"?\")).toThrow();\n  });\n"),
      joined("js/before-each-vs-test-added", Topic::Kept, "parse.test.js", js_suite,
             {{"describe(\"parse\", () => {\n", "describe(\"parse\", () => {\n  beforeEach(() => {\n    vi.restoreAllMocks();\n  });\n\n"},
              {"import { describe, expect, it, vi }", "import { beforeEach, describe, expect, it, vi }"}},
             {{it_end, std::string(it_end) + "\n  it(\"reads floats\", () => {\n    expect(parse(\"1.5\")).toBe(1.5);\n  });\n"}}),
      clash("js/event-renamed-vs-new-listener", "events.js", js_events,
            {{"  bus.emit(\"data\", chunk);\n", "  bus.emit(\"chunk\", chunk);\n"}, {"bus.on(\"data\",", "bus.on(\"chunk\","}},
            {{"async function copy", "bus.on(\"data\", (chunk) => console.debug(chunk));\n\nasync function copy"}}),
      added_after("js/listeners-added-by-both", "events.js", js_events, "  console.log(chunk.length);\n});\n",
                 "\nbus.on(\"error\", (err) => {\n  console.error(err);\n});\n",
                 "\nbus.once(\"close\", () => {\n  console.log(\"closed\");\n});\n"),
      clash("js/pipeline-stages-added-at-one-place", "events.js", js_events,
            {{"    src,\n", "    src,\n    zlib.createGzip(),\n"}},
            {{"    src,\n", "    src,\n    crypto.createCipheriv(\"aes-256-gcm\", key, iv),\n"}}),
      clash("js/exported-function-renamed-vs-new-use-in-template", "events.js", js_events,
            {{"function publish(chunk) {", "function send(chunk) {"}, {"{ bus, publish, copy }", "{ bus, send, copy }"}},
            {{"async function copy", "function banner() {\n  return `uses ${publish.name}`;\n}\n\nasync function copy"}}),
      MergeScenario{"js/exports-keys-added-by-both", Topic::Kept, "events.js", js_events,
                    edit(js_events, {{"{ bus, publish, copy }", "{ bus, publish, copy, reset }"},
                                     {"async function copy", "function reset() {\n  bus.removeAllListeners();\n}\n\nasync function copy"}}),
                    edit(js_events, {{"{ bus, publish, copy }", "{ bus, publish, copy, count }"},
                                     {"async function copy", "function count() {\n  return bus.listenerCount(\"data\");\n}\n\nasync function copy"}}),
                    [&] {
                      // Collects the accepted texts for two sides that each add a function and
                      // export it on the same line.
                      std::vector<std::string> all;
                      // The order of keys in the exported object makes no difference to code that
                      // reads them by name.
                      for (const char* names : {"{ bus, publish, copy, reset, count }", "{ bus, publish, copy, count, reset }"}) {
                        // Function declarations are hoisted, so reset and count may stand in
                        // either order whatever the key order is. Two by two makes four accepted
                        // texts.
                        for (const char* fns : {"function reset() {\n  bus.removeAllListeners();\n}\n\nfunction count() {\n  return bus.listenerCount(\"data\");\n}\n\nasync function copy",
                                                "function count() {\n  return bus.listenerCount(\"data\");\n}\n\nfunction reset() {\n  bus.removeAllListeners();\n}\n\nasync function copy"})
                          all.push_back(edit(js_events, {{"{ bus, publish, copy }", names}, {"async function copy", fns}}));
                      }
                      // Every text in the list defines both functions and exports both, so a merge
                      // that loses one half of either change matches none of them.
                      return all;
                    }()},
  };
}

// Data flows from getServerSideProps into the component through the props object, so a new prop
// starts on the server side while markup edits stay in the component.
const std::string js_page = t(R"--(
import Link from "next/link";

export async function getServerSideProps() {
  const items = await loadItems();
  return { props: { items } };
}

export default function ItemsPage({ items }) {
  return (
    <ul>
      {items.map((item) => (
        <li key={item.id}>
          <Link href={`/items/${item.id}`}>{item.name}</Link>
        </li>
      ))}
    </ul>
  );
}
)--");

// Card reads its fields through props instead of destructuring them, so a prop's name shows up as
// a property read in Card and as an attribute in Welcome.
const std::string js_card = t(R"--(
export function Card(props) {
  return (
    <section className="card">
      <h2>{props.title}</h2>
      <p>{props.body}</p>
    </section>
  );
}

export function Welcome() {
  return <Card title="Hi" body="Welcome back" />;
}
)--");

// A handled method returns early; whatever is left falls through to the 405 reply at the end.
const std::string js_api = t(R"--(
export default function handler(req, res) {
  if (req.method === "GET") {
    return res.status(200).json({ items: [] });
  }
  res.setHeader("Allow", "GET");
  return res.status(405).end();
}
)--");

// Follows prop names through JSX and plain calls, and adds cases where position decides whether
// code works at all.
std::vector<MergeScenario> page_edits() {
  // Includes the closing brace, so new components are added after Welcome as separate exports.
  const std::string_view welcome_end = "  return <Card title=\"Hi\" body=\"Welcome back\" />;\n}\n";
  // A component that still passes title after the rename to heading raises no error in JavaScript;
  // its heading is simply blank. The second rename case passes title in an object literal to h,
  // where no JSX attribute marks it as a prop. The POST and DELETE branches test different values
  // and both return, so their order is free. "use client" counts as a directive only before the
  // imports, hence first_only.
  return {
      clash("jsx/prop-renamed-vs-new-use-through-props", "Card.jsx", js_card,
            {{"      <h2>{props.title}</h2>\n", "      <h2>{props.heading}</h2>\n"},
             {"<Card title=\"Hi\"", "<Card heading=\"Hi\""}},
            {{welcome_end, std::string(welcome_end) + "\nexport function Farewell() {\n  return <Card title=\"Bye\" body=\"See you\" />;\n}\n"}}),
      clash("jsx/prop-renamed-vs-new-object-literal-call", "Card.jsx", js_card,
            {{"      <h2>{props.title}</h2>\n", "      <h2>{props.heading}</h2>\n"},
             {"<Card title=\"Hi\"", "<Card heading=\"Hi\""}},
            {{welcome_end, std::string(welcome_end) + "\nexport function renderCard(h) {\n  return h(Card, { title: \"Plain\", body: \"\" });\n}\n"}}),
      joined("jsx/page-prop-added-vs-markup-edited", Topic::Kept, "items.jsx", js_page,
             {{"  const items = await loadItems();\n", "  const items = await loadItems();\n  const total = items.length;\n"},
              {"{ props: { items } }", "{ props: { items, total } }"}},
             {{"          <Link href={`/items/${item.id}`}>{item.name}</Link>\n",
               "          <Link href={`/items/${item.id}`}>{item.name}</Link> ({item.price})\n"}}),
      added_after("js/api-methods-added-by-both", "api.js", js_api,
                 "    return res.status(200).json({ items: [] });\n  }\n",
                 "  if (req.method === \"POST\") {\n    return res.status(201).json(req.body);\n  }\n",
                 "  if (req.method === \"DELETE\") {\n    return res.status(204).end();\n  }\n"),
      first_only(joined("jsx/use-client-vs-import-added", Topic::Kept, "items.jsx", js_page,
                        {{"import Link from \"next/link\";\n", "\"use client\";\n\nimport Link from \"next/link\";\n"}},
                        {{"import Link from \"next/link\";\n", "import Image from \"next/image\";\nimport Link from \"next/link\";\n"}})),
  };
}

// The Listener type ties together the array, the notify loop and whatever is pushed into the
// array, so a change to its signature spreads to all of them. The constructor has its parameter on
// a line of its own with a trailing comma, ready for more.
const std::string ts_service = t(R"--(
import { Injectable } from "@angular/core";
import { HttpClient } from "@angular/common/http";

export interface User {
  id: number;
  email: string;
}

export type Listener = (user: User) => void;

@Injectable({ providedIn: "root" })
export class UserService {
  private listeners: Listener[] = [];

  constructor(
    private http: HttpClient,
  ) {}

  get(id: number): Promise<User> {
    return this.http.get<User>(`/users/${id}`).toPromise();
  }

  notify(user: User): void {
    this.listeners.forEach((l) => l(user));
  }
}
)--");

// Most clashes here would be found by the TypeScript compiler and not by a look at the text,
// because one side changes a type and the other adds code written for the old one.
std::vector<MergeScenario> service_edits() {
  // The trailing comma lets each side add a whole parameter line without editing this one.
  const std::string_view http = "    private http: HttpClient,\n";
  // Takes in the brace that closes notify, so new methods follow it within the class.
  const std::string_view notify_end = "    this.listeners.forEach((l) => l(user));\n  }\n";
  // Once Listener needs two arguments, the new notifyFirst with one argument does not type-check.
  // Once it must return a boolean, the new callback fails because console.log returns nothing. The
  // optional email and the nullable result of get both leave new code reading through a value that
  // may be missing, which strict null checks reject.
  return {
      added_after("ts/constructor-dependencies-added-by-both", "user.service.ts", ts_service, http,
                 "    private logger: Logger,\n", "    private store: Store,\n"),
      clash("ts/listener-type-widened-vs-new-call", "user.service.ts", ts_service,
            {{"export type Listener = (user: User) => void;", "export type Listener = (user: User, previous: User | null) => void;"},
             {"    this.listeners.forEach((l) => l(user));\n", "    this.listeners.forEach((l) => l(user, null));\n"}},
            {{notify_end, std::string(notify_end) + "\n  notifyFirst(user: User): void {\n    this.listeners[0]?.(user);\n  }\n"}}),
      clash("ts/listener-type-narrowed-vs-new-listener", "user.service.ts", ts_service,
            {{"export type Listener = (user: User) => void;", "export type Listener = (user: User) => boolean;"},
             {"    this.listeners.forEach((l) => l(user));\n", "    this.listeners.every((l) => l(user));\n"}},
            {{notify_end, std::string(notify_end) +
                              "\n  watch(): void {\n    this.listeners.push((u) => console.log(u.email));\n  }\n"}}),
      clash("ts/field-made-optional-vs-new-use", "user.service.ts", ts_service,
            {{"  email: string;\n", "  email?: string;\n"}},
            {{notify_end, std::string(notify_end) + "\n  domain(user: User): string {\n    return user.email.split(\"@\")[1];\n  }\n"}}),
      clash("ts/return-made-nullable-vs-new-use", "user.service.ts", ts_service,
            {{"  get(id: number): Promise<User> {\n    return this.http.get<User>(`/users/${id}`).toPromise();\n",
              "  get(id: number): Promise<User | null> {\n    return this.http.get<User>(`/users/${id}`).toPromise().catch(() => null);\n"}},
            {{notify_end, std::string(notify_end) + "\n  async emailOf(id: number): Promise<string> {\n    return (await this.get(id)).email;\n  }\n"}}),
      joined("ts/method-added-vs-dependency-added", Topic::Kept, "user.service.ts", ts_service,
             {{http, std::string(http) + "    private logger: Logger,\n"}},
             {{notify_end, std::string(notify_end) + "\n  clear(): void {\n    this.listeners = [];\n  }\n"}}),
  };
}

// Handlers and labels are both derived from a union: each union member must have a key in them.
// Adding a member to EventName or Status therefore places a demand on every object of those types.
const std::string ts_types = t(R"--(
export type EventName = "click" | "key";

export type Status = "open" | "closed";

export type Handlers = { [K in EventName]: (e: Event) => void };

export const labels: Record<Status, string> = {
  open: "Open",
  closed: "Closed",
};

export function isStatus(x: unknown): x is Status {
  return x === "open" || x === "closed";
}

export const config = {
  retries: 3,
  timeout: 1000,
};
)--");

// Starts most clashes from a widened union or a stricter object type, with the other side adding
// code that was complete under the old type.
std::vector<MergeScenario> type_edits() {
  // Includes the timeout line because "};" also closes labels; the pair marks only the end of
  // config.
  const std::string_view config_end = "  timeout: 1000,\n};\n";
  // With "scroll" added, the new noop object lacks a key that Handlers demands, and with
  // "archived" added the new colours record is short by one in the same way. In the switch,
  // "archived" reaches the default branch, where s is no longer of type never and the assignment
  // fails to compile. Making config "as const" turns retries into a read-only property, so
  // setRetries is refused.
  return {
      clash("ts/union-member-added-vs-new-mapped-literal", "types.ts", ts_types,
            {{"\"click\" | \"key\";", "\"click\" | \"key\" | \"scroll\";"}},
            {{config_end, std::string(config_end) +
                              "\nexport const noop: Handlers = {\n  click: () => {},\n  key: () => {},\n};\n"}}),
      clash("ts/union-member-added-vs-new-record", "types.ts", ts_types,
            {{"\"open\" | \"closed\";", "\"open\" | \"closed\" | \"archived\";"},
             {"  closed: \"Closed\",\n", "  closed: \"Closed\",\n  archived: \"Archived\",\n"},
             {"x === \"open\" || x === \"closed\";", "x === \"open\" || x === \"closed\" || x === \"archived\";"}},
            {{config_end, std::string(config_end) +
                              "\nexport const colours: Record<Status, string> = {\n  open: \"green\",\n  closed: \"grey\",\n};\n"}}),
      clash("ts/union-member-added-vs-new-exhaustive-switch", "types.ts", ts_types,
            {{"\"open\" | \"closed\";", "\"open\" | \"closed\" | \"archived\";"},
             {"  closed: \"Closed\",\n", "  closed: \"Closed\",\n  archived: \"Archived\",\n"}},
            {{config_end, std::string(config_end) +
                              "\nexport function rank(s: Status): number {\n  switch (s) {\n    case \"open\":\n      return 0;\n"
                              "    case \"closed\":\n      return 1;\n    default: {\n      const never: never = s;\n"
                              "      return never;\n    }\n  }\n}\n"}}),
      clash("ts/object-made-const-vs-new-assignment", "types.ts", ts_types,
            {{config_end, "  timeout: 1000,\n} as const;\n"}},
            {{"export function isStatus", "export function setRetries(n: number): void {\n  config.retries = n;\n}\n\nexport function isStatus"}}),
      joined("ts/guard-widened-vs-config-key-added", Topic::Kept, "types.ts", ts_types,
             {{"  return x === \"open\" || x === \"closed\";\n", "  return typeof x === \"string\" && [\"open\", \"closed\"].includes(x);\n"}},
             {{"  retries: 3,\n", "  retries: 3,\n  backoff: 2,\n"}}),
      added_after("ts/config-keys-added-by-both", "types.ts", ts_types, "  retries: 3,\n", "  baseUrl: \"/api\",\n",
                 "  verbose: false,\n"),
  };
}

// The empty export makes the text a module, which TypeScript requires for a declare global block.
// Scenarios use the same text under two file names, one for the module's options and one for the
// window fields.
const std::string ts_decl = t(R"--(
declare module "tiny-cache" {
  export interface Options {
    ttl: number;
  }
  export function create(opts: Options): Cache;
}

declare global {
  interface Window {
    appVersion: string;
  }
}

export {};
)--");

// User is both a value and a type, and the type is inferred from the schema, so changing a schema
// field changes the type as well. The Request import is type-only and is erased from the emitted
// JavaScript.
const std::string ts_schema = t(R"--(
import { z } from "zod";
import type { Request } from "express";
import settings from "./settings.json" with { type: "json" };

export const User = z.object({
  name: z.string(),
  email: z.string().email(),
});

export type User = z.infer<typeof User>;

export function parseUser(req: Request): User {
  return User.parse(req.body);
}

export const limit = settings.limit;
)--");

// Covers declarations and schemas, where order in a call chain or the kind of an import can matter
// more than the line it is on.
std::vector<MergeScenario> schema_edits() {
  // Used in two ways: as the place after which new fields go, and as the line that both sides
  // rewrite in the refinement case.
  const std::string_view email = "  email: z.string().email(),\n";
  // Both sides extend the email chain, but only max(200) before optional() is accepted, because
  // the optional wrapper in zod has no max method. Renaming name to fullName also changes the
  // inferred type, so the new greet function reads a field that User no longer has. Two
  // declarations of buildId, string and number, contradict each other in one interface.
  return {
      added_after("ts/declared-options-added-by-both", "tiny-cache.d.ts", ts_decl, "    ttl: number;\n",
                 "    max?: number;\n", "    onEvict?: (key: string) => void;\n"),
      added_after("ts/window-fields-declared-by-both", "globals.d.ts", ts_decl, "    appVersion: string;\n",
                 "    dataLayer: unknown[];\n", "    __STATE__: Record<string, unknown>;\n"),
      added_clash("ts/declared-same-field-twice", "globals.d.ts", ts_decl, "    appVersion: string;\n",
                  "    buildId: string;\n", "    buildId: number;\n"),
      added_after("ts/schema-fields-added-by-both", "user.ts", ts_schema, email, "  age: z.number().int().optional(),\n",
                 "  admin: z.boolean().default(false),\n"),
      clash("ts/schema-field-renamed-vs-new-use", "user.ts", ts_schema,
            {{"  name: z.string(),\n", "  fullName: z.string(),\n"}},
            {{"export const limit", "export function greet(u: User): string {\n  return `hi ${u.name}`;\n}\n\nexport const limit"}}),
      MergeScenario{"ts/schema-one-field-refined-twice", Topic::Kept, "user.ts", ts_schema,
                    edit(ts_schema, {{email, "  email: z.string().email().optional(),\n"}}),
                    edit(ts_schema, {{email, "  email: z.string().email().max(200),\n"}}),
                    {edit(ts_schema, {{email, "  email: z.string().email().max(200).optional(),\n"}})}},
      [&] {
        // Kept in a variable because the same function text goes into the left side's change and
        // into the second accepted result.
        const std::string_view reply = "export function reply(res: Response, u: User): void {\n  res.json(u);\n}\n\n";
        // Both sides import from express, but json is called at run time and cannot join the
        // type-only import, so two import lines must remain. Both sides also insert in front of
        // the limit export, one adding reply and the other bodyParser.
        MergeScenario s = joined("ts/type-import-vs-value-import-from-one-module", Topic::Kept, "user.ts", ts_schema,
                                 {{"import type { Request } from \"express\";\n", "import type { Request, Response } from \"express\";\n"},
                                  {"export const limit", std::string(reply) + "export const limit"}},
                                 {{"import { z } from \"zod\";\n", "import { z } from \"zod\";\nimport { json } from \"express\";\n"},
                                  {"export const limit", "export const bodyParser = json();\n\nexport const limit"}});
        // Also accepts the json import placed below the type import, next to the other express
        // line, and not under the zod one. Import order between the two has no effect here; reply
        // still comes before bodyParser.
        s.expected.push_back(edit(ts_schema, {{"import type { Request } from \"express\";\n",
                                               "import type { Request, Response } from \"express\";\nimport { json } from \"express\";\n"},
                                              {"export const limit", std::string(reply) + "export const bodyParser = json();\n\nexport const limit"}}));
        // Returned from a lambda because the extra accepted text has to be added before the
        // scenario enters the braced list.
        return s;
      }(),
      joined("ts/json-import-vs-import-added", Topic::Kept, "user.ts", ts_schema,
             {{"import settings from \"./settings.json\" with { type: \"json\" };\n",
               "import settings from \"./settings.json\" with { type: \"json\" };\nimport pkg from \"./package.json\" with { type: \"json\" };\n"},
              {"export const limit", "export const version = pkg.version;\nexport const limit"}},
             {{"import { z } from \"zod\";\n", "import { z } from \"zod\";\nimport { env } from \"node:process\";\n"},
              {"export const limit = settings.limit;\n", "export const limit = Number(env.LIMIT ?? settings.limit);\n"}}),
  };
}

// The get function is both a named and a default export, and baseUrl is read inside it. The fs
// import has no reader yet; one of the edits adds it.
const std::string js_esm = t(R"--(
import fs from "node:fs";

export const baseUrl = "https://api.example.com";

export function get(path) {
  return fetch(baseUrl + path);
}

export default get;
)--");

// Concerns what a module exports: names that are renamed, a default export that changes shape, and
// new named exports beside an unchanged default.
std::vector<MergeScenario> esm_edits() {
  // Includes the closing brace of get, so added functions land between it and the default export.
  const std::string_view get_end = "  return fetch(baseUrl + path);\n}\n";
  // The rename to apiBase updates the call in get, while the new users function still has baseUrl
  // inside a template string and would throw a ReferenceError when called.
  return {
      clash("js/constant-renamed-vs-use-in-template", "client.js", js_esm,
            {{"export const baseUrl =", "export const apiBase ="}, {"fetch(baseUrl + path)", "fetch(apiBase + path)"}},
            {{get_end, std::string(get_end) + "\nexport function users() {\n  return fetch(`${baseUrl}/users`);\n}\n"}}),
      [&] {
        // The right side adds post and exports { get, post }, which already contains everything in
        // the left side's { get }.
        const std::string right =
            edit(js_esm, {{get_end, std::string(get_end) + "\nexport function post(path, body) {\n  return fetch(baseUrl + path, "
                                                          "{ method: \"POST\", body });\n}\n"},
                          {"export default get;\n", "export default { get, post };\n"}});
        // Since the left change is a part of the right one, the right text is itself the only
        // accepted result. A list with get twice, or one without post, would not match.
        return MergeScenario{"js/default-made-object-by-both", Topic::Kept, "client.js", js_esm,
                             edit(js_esm, {{"export default get;\n", "export default { get };\n"}}), right, {right}};
      }(),
      [&] {
        // Begins with a newline, as does the read text below, so either function can follow the
        // other with one blank line between them.
        const std::string del = "\nexport function del(path) {\n  return fetch(baseUrl + path, { method: \"DELETE\" });\n}\n";
        // The parameter is called name so that path means the imported module here. In get and
        // del, path is a parameter that hides that import, so adding the import does not disturb
        // them.
        const std::string read = "\nexport function read(name) {\n  return fs.readFileSync(path.join(\"data\", name));\n}\n";
        // Held apart from the function edit because the right side and both accepted texts need
        // the import, while the left side must not have it.
        const Changes imports = {{"import fs from \"node:fs\";\n", "import fs from \"node:fs\";\nimport path from \"node:path\";\n"}};
        // Accepts the new functions in either order, each time with the path import present and
        // the default export left as it was.
        return MergeScenario{"js/named-export-added-vs-default-kept", Topic::Kept, "client.js", js_esm,
                             edit(js_esm, {{get_end, std::string(get_end) + del}}),
                             edit(edit(js_esm, imports), {{get_end, std::string(get_end) + read}}),
                             {edit(edit(js_esm, imports), {{get_end, std::string(get_end) + del + read}}),
                              edit(edit(js_esm, imports), {{get_end, std::string(get_end) + read + del}})}};
      }(),
  };
}

// The lock is created but not used until an edit wraps the body of submit in it. No function here
// calls another, so moving or renaming one leaves no caller behind.
const std::string py_jobs = t(R"--(
import threading

_lock = threading.Lock()
_jobs = {}


def submit(job_id, job):
    _jobs[job_id] = job
    job.start()


def cancel(job_id):
    job = _jobs.pop(job_id)
    job.stop()


def status(job_id):
    return _jobs[job_id].state
)--");

// The same three functions in JavaScript. They are hoisted declarations, so moving cancel above
// submit does not change behaviour.
const std::string js_jobs = t(R"--(
const jobs = new Map();

function submit(id, job) {
  jobs.set(id, job);
  job.start();
}

function cancel(id) {
  const job = jobs.get(id);
  jobs.delete(id);
  job.stop();
}

function status(id) {
  return jobs.get(id).state;
}

module.exports = { submit, cancel, status };
)--");

// Tests that an edit follows code to its new place or new indentation. One side moves a function
// or wraps a body, the other changes lines in it or near it; for the moves, the accepted text is
// the moved version with the other side's change applied to it.
std::vector<MergeScenario> move_and_wrap_edits() {
  // Includes the two blank lines after the function, so cutting it out leaves status with the
  // usual gap above it.
  const std::string_view py_cancel = "def cancel(job_id):\n    job = _jobs.pop(job_id)\n    job.stop()\n\n\n";
  // Cuts cancel from the middle and adds it after status. There the two blank lines go in front,
  // because the function now ends the file.
  const std::string py_moved = edit(py_jobs, {{py_cancel, ""}, {"    return _jobs[job_id].state\n",
                                                "    return _jobs[job_id].state\n\n\ndef cancel(job_id):\n    job = _jobs.pop(job_id)\n    job.stop()\n"}});
  // One trailing blank line is part of the text, so the same piece serves for the cut and for the
  // insertion above submit.
  const std::string_view js_cancel = "function cancel(id) {\n  const job = jobs.get(id);\n  jobs.delete(id);\n  job.stop();\n}\n\n";
  // The moved function is put directly before submit, and its own blank line separates the two.
  const std::string js_moved = edit(js_jobs, {{js_cancel, ""}, {"function submit", std::string(js_cancel) + "function submit"}});
  // Wrapping changes indentation, so lines added inside must shift too. If "if job.done:" kept its
  // four spaces and return its eight, the wrapped job.start() at eight spaces would fall under
  // that if, after the return, and would not run; the accepted text moves them to eight and
  // twelve. In the JavaScript try case the duplicate check stays above the try: inside it, the
  // catch would delete the job already stored under that id.
  return {
      {"py/function-moved-to-end-vs-line-added-inside", Topic::Kept, "jobs.py", py_jobs, py_moved,
       edit(py_jobs, {{"    job.stop()\n", "    job.stop()\n    job.join(timeout=5)\n"}}),
       {edit(py_moved, {{"    job.stop()\n", "    job.stop()\n    job.join(timeout=5)\n"}})}},
      {"py/function-moved-vs-call-edited-inside", Topic::Kept, "jobs.py", py_jobs, py_moved,
       edit(py_jobs, {{"    job = _jobs.pop(job_id)\n", "    job = _jobs.pop(job_id, None)\n    if job is None:\n        return\n"}}),
       {edit(py_moved, {{"    job = _jobs.pop(job_id)\n", "    job = _jobs.pop(job_id, None)\n    if job is None:\n        return\n"}})}},
      {"py/function-moved-vs-renamed", Topic::Kept, "jobs.py", py_jobs, py_moved,
       edit(py_jobs, {{"def cancel(job_id):", "def cancel_job(job_id):"}}),
       {edit(py_moved, {{"def cancel(job_id):", "def cancel_job(job_id):"}})}},
      {"js/function-moved-up-vs-line-added-inside", Topic::Kept, "jobs.js", js_jobs, js_moved,
       edit(js_jobs, {{"  job.stop();\n", "  job.stop();\n  job.removeAllListeners();\n"}}),
       {edit(js_moved, {{"  job.stop();\n", "  job.stop();\n  job.removeAllListeners();\n"}})}},
      joined("py/body-wrapped-in-lock-vs-line-added-at-top", Topic::Kept, "jobs.py", py_jobs,
             {{"    _jobs[job_id] = job\n    job.start()\n", "    with _lock:\n        _jobs[job_id] = job\n        job.start()\n"}},
             {{"def submit(job_id, job):\n", "def submit(job_id, job):\n    assert job_id not in _jobs\n"}}),
      joined("py/body-wrapped-in-try-vs-line-added-at-end", Topic::Kept, "jobs.py", py_jobs,
             {{"    job = _jobs.pop(job_id)\n    job.stop()\n",
               "    try:\n        job = _jobs.pop(job_id)\n        job.stop()\n    except KeyError:\n        pass\n"}},
             {{"def status(job_id):\n", "def status(job_id):\n    if job_id not in _jobs:\n        return None\n"}}),
      joined("js/body-wrapped-in-try-vs-line-added-at-top", Topic::Kept, "jobs.js", js_jobs,
             {{"  jobs.set(id, job);\n  job.start();\n", "  try {\n    jobs.set(id, job);\n    job.start();\n  } catch (err) {\n    jobs.delete(id);\n    throw err;\n  }\n"}},
             {{"function submit(id, job) {\n", "function submit(id, job) {\n  if (jobs.has(id)) throw new Error(\"duplicate\");\n"}}),
      {"py/body-wrapped-in-lock-vs-line-added-inside", Topic::Kept, "jobs.py", py_jobs,
       edit(py_jobs, {{"    _jobs[job_id] = job\n    job.start()\n", "    with _lock:\n        _jobs[job_id] = job\n        job.start()\n"}}),
       edit(py_jobs, {{"    _jobs[job_id] = job\n", "    _jobs[job_id] = job\n    if job.done:\n        return\n"}}),
       {edit(py_jobs, {{"    _jobs[job_id] = job\n    job.start()\n",
                        "    with _lock:\n        _jobs[job_id] = job\n        if job.done:\n            return\n        job.start()\n"}})}},
  };
}

}  // namespace

// Sole entry point to the scenarios above; the functions and base texts have internal linkage and
// cannot be reached from elsewhere by name.
std::vector<MergeScenario> round_three_script_edits() {
  std::vector<MergeScenario> all;
  // The functions share one signature, so the braced list becomes a list of function pointers. The
  // results keep this order. A new group of scenarios has to be named here, or it will not be part
  // of the corpus.
  for (auto part : {fastapi_edits, orm_edits, task_edits, logging_edits, cli_edits, slots_enum_edits, partial_edits,
                    key_and_error_edits, table_and_import_edits, test_and_event_edits, page_edits, service_edits,
                    type_edits, schema_edits, esm_edits, move_and_wrap_edits}) {
    // The vector returned by part() lives until the inner loop ends, so its elements can be moved
    // out, which saves copying the base, both sides and the accepted texts of each scenario.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
