// Everyday parallel edits of Python, JavaScript and TypeScript, sixth
// group: dependency-injected routes and lifespans, task schedules, typed
// ORM columns, migrations, settings lists, data-frame chains, sub-command
// parsers, logging configuration, slots, dispatch registrations, match
// guards, flag enums, named tuples, generators, subclass hooks, zipped test
// tables, patch decorators; route handlers and metadata, server actions,
// store slices, schemas, pipes, test tables, lint and build configuration,
// entity decorators, `satisfies`, barrels and module-level code.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// ---- Python web services and tasks ---------------------------------------

const std::string py_fastapi = t(R"--(
from contextlib import asynccontextmanager

from fastapi import Depends, FastAPI

from .db import engine, get_session
from .models import Item


@asynccontextmanager
async def lifespan(app: FastAPI):
    await engine.connect()
    yield
    await engine.dispose()


app = FastAPI(lifespan=lifespan)


@app.get("/items/{item_id}")
async def read_item(item_id: int, session=Depends(get_session)):
    return await session.get(Item, item_id)
)--");

// The text behind three scenarios. Both sides' new schedule entries fit without an import edit,
// since crontab is already imported and the other new entry uses the plain number 300.0. The bind
// edit rewrites the decorator and the def line, while the other side appends below the delete
// call. The import of Cart and a blank line lie between those two places, so the edits do not
// touch each other.
const std::string py_celery = t(R"--(
from celery import Celery
from celery.schedules import crontab

app = Celery("shop", broker="redis://localhost:6379/0")

app.conf.beat_schedule = {
    "purge-carts": {
        "task": "shop.tasks.purge_carts",
        "schedule": crontab(minute=0, hour=3),
    },
}


@app.task
def purge_carts():
    from .models import Cart

    Cart.objects.stale().delete()
)--");

// The two classes share an identical id line, so that line cannot tell User from Post; the edits
// anchor on the email and title lines, which occur once. The import is found by "mapped_column"
// with a newline right after it: every other use in the text is followed by a bracket. Keep the
// import last on its line, or the relationship scenarios lose that anchor.
const std::string py_mapped = t(R"--(
from sqlalchemy import ForeignKey, String
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class User(Base):
    __tablename__ = "users"

    id: Mapped[int] = mapped_column(primary_key=True)
    email: Mapped[str] = mapped_column(String(255), unique=True)


class Post(Base):
    __tablename__ = "posts"

    id: Mapped[int] = mapped_column(primary_key=True)
    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    title: Mapped[str] = mapped_column(String(200))
)--");

// The parent revision stands twice, in the docstring and in down_revision, and the clash scenario
// changes both places on each side so that no version contradicts itself. A column written inside
// create_table goes away with the table in drop_table, while a column added to another table needs
// a drop line of its own in downgrade.
const std::string py_alembic = t(R"--(
"""add orders table

Revision ID: 3f2a9c1d
Revises: 1b7e4a20
"""
import sqlalchemy as sa
from alembic import op

revision = "3f2a9c1d"
down_revision = "1b7e4a20"


def upgrade():
    op.create_table(
        "orders",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("total", sa.Numeric(10, 2), nullable=False),
    )


def downgrade():
    op.drop_table("orders")
)--");

// The ordering line sits inside Meta and the ends field above it, with a blank line and the class
// line between them, so an option and a field can be added without touching one another. The
// constraints list is laid out one entry to a line with a trailing comma, which lets both sides
// insert whole lines after the existing entry.
const std::string py_django_model = t(R"--(
from django.db import models


class Booking(models.Model):
    room = models.ForeignKey("rooms.Room", on_delete=models.CASCADE)
    starts = models.DateTimeField()
    ends = models.DateTimeField()

    class Meta:
        ordering = ["starts"]
        constraints = [
            models.CheckConstraint(check=models.Q(ends__gt=models.F("starts")), name="ends_after_start"),
        ]

    def __str__(self):
        return f"{self.room} {self.starts:%Y-%m-%d}"
)--");

// Builds the scenarios for routes, schedules, models and migrations from the five texts above.
// Most rows give a name, a file name, a base text and what each side changes, as pairs of old and
// new text. A row that spells out MergeScenario gives both full versions itself, followed by the
// list of merged texts that count as right. An old text has to be found in its base exactly,
// spaces and newline included, so a change to a base means checking its rows too.
std::vector<MergeScenario> service_edits() {
  // Start-up work is added after the connect line and shut-down work after this one, so the single
  // line between the two insertions is the yield. That line decides on which side of the
  // application's run a statement falls, so neither insertion may cross it. These views point at
  // string literals, which live as long as the program, so they cannot dangle.
  const std::string_view lifespan_tail = "    await engine.dispose()\n";
  // The anchor runs on past the schedule line to the brace that closes the entry. Text inserted
  // after it becomes a sibling of "purge-carts"; if the anchor stopped one line earlier, a new
  // entry would land inside that one.
  const std::string_view beat_end = "        \"schedule\": crontab(minute=0, hour=3),\n    },\n";
  // This line and the title line below each end their class body, so a relationship put after them
  // becomes the last attribute of User or of Post.
  const std::string_view user_email = "    email: Mapped[str] = mapped_column(String(255), unique=True)\n";
  const std::string_view post_title = "    title: Mapped[str] = mapped_column(String(200))\n";
  // These two are std::string and not views because they are joined to an anchor with +, which
  // needs a string on at least one side; for the same reason the anchors are wrapped in
  // std::string where the rows join them. Both sides also extend the import line in the same way,
  // and the accepted merge carries that change once.
  const std::string posts = "    posts: Mapped[list[\"Post\"]] = relationship()\n";
  const std::string author = "    author: Mapped[\"User\"] = relationship()\n";
  // A clash row stands for two answers to one question. For the ordering of Meta, one side wants
  // newest first and the other wants room and then start; a list holding parts of both would be an
  // order neither side asked for. The beat entries show the contrast: two new keys can stand side
  // by side in the dict, while one key with two times cannot.
  return {
      // Start-up work before the yield, shut-down work after it.
      joined("py/r6-lifespan-startup-and-shutdown-added", Topic::Kept, "main.py", py_fastapi,
             {{"    await engine.connect()\n", "    await engine.connect()\n    await cache.start()\n"},
              {"from .db import engine, get_session\n", "from .cache import cache\nfrom .db import engine, get_session\n"}},
             {{lifespan_tail, "    await engine.dispose()\n    await queue.close()\n"},
              {"from .models import Item\n", "from .models import Item\nfrom .queue import queue\n"}}),
      clash("py/r6-dependency-renamed-vs-new-route-using-it", "main.py", py_fastapi,
            {{"from .db import engine, get_session\n", "from .db import engine, get_db\n"},
             {"session=Depends(get_session)", "session=Depends(get_db)"}},
            {{"    return await session.get(Item, item_id)\n",
              "    return await session.get(Item, item_id)\n\n\n@app.delete(\"/items/{item_id}\")\nasync def delete_item(item_id: int, "
              "session=Depends(get_session)):\n    await session.delete(await session.get(Item, item_id))\n"}}),
      // The one route's function gains a dependency on each side: the
      // framework passes them by name, but a plain call of the function
      // would not; both at the end of one parameter list.
      joined("py/r6-route-gains-dependency-vs-body-edited", Topic::Kept, "main.py", py_fastapi,
             {{"session=Depends(get_session))", "session=Depends(get_session), user=Depends(current_user))"},
              {"from .db import engine, get_session\n", "from .auth import current_user\nfrom .db import engine, get_session\n"}},
             {{"    return await session.get(Item, item_id)\n",
               "    item = await session.get(Item, item_id)\n    if item is None:\n        raise HTTPException(404)\n    return item\n"},
              {"from fastapi import Depends, FastAPI\n", "from fastapi import Depends, FastAPI, HTTPException\n"}}),
      added("py/r6-beat-entries-added-by-both", Topic::Kept, "celery_app.py", py_celery,
            {{beat_end,
              "    \"send-digest\": {\n        \"task\": \"shop.tasks.send_digest\",\n        \"schedule\": crontab(minute=0, hour=8),\n    },\n",
              "    \"sync-stock\": {\n        \"task\": \"shop.tasks.sync_stock\",\n        \"schedule\": 300.0,\n    },\n"}}),
      // One entry scheduled twice at different times: the dict keeps the last.
      added_clash("py/r6-same-beat-entry-added-twice", "celery_app.py", py_celery, beat_end,
                  "    \"send-digest\": {\n        \"task\": \"shop.tasks.send_digest\",\n        \"schedule\": crontab(minute=0, hour=8),\n    },\n",
                  "    \"send-digest\": {\n        \"task\": \"shop.tasks.send_digest\",\n        \"schedule\": crontab(minute=30, hour=6),\n    },\n"),
      // A bound task retries itself while the other side edits its body.
      joined("py/r6-task-bound-vs-body-line", Topic::Kept, "celery_app.py", py_celery,
             {{"@app.task\ndef purge_carts():\n", "@app.task(bind=True, max_retries=3)\ndef purge_carts(self):\n"}},
             {{"    Cart.objects.stale().delete()\n", "    Cart.objects.stale().delete()\n    Cart.objects.abandoned().delete()\n"}}),
      added("py/r6-mapped-columns-added-by-both", Topic::Kept, "models.py", py_mapped,
            {{"    email: Mapped[str] = mapped_column(String(255), unique=True)\n",
              "    name: Mapped[str | None] = mapped_column(String(100))\n",
              "    is_admin: Mapped[bool] = mapped_column(default=False)\n"}}),
      // Both sides relate the two models, each from its own end.
      MergeScenario{"py/r6-relationships-added-from-each-end", Topic::Kept, "models.py", py_mapped,
                    edit(py_mapped, {{user_email, std::string(user_email) + posts}, {"mapped_column\n", "mapped_column, relationship\n"}}),
                    edit(py_mapped, {{post_title, std::string(post_title) + author}, {"mapped_column\n", "mapped_column, relationship\n"}}),
                    {edit(py_mapped, {{user_email, std::string(user_email) + posts},
                                      {post_title, std::string(post_title) + author},
                                      {"mapped_column\n", "mapped_column, relationship\n"}})}},
      added_clash("py/r6-same-mapped-column-typed-twice", "models.py", py_mapped,
                  "    title: Mapped[str] = mapped_column(String(200))\n",
                  "    published: Mapped[bool] = mapped_column(default=False)\n",
                  "    published: Mapped[datetime | None] = mapped_column()\n"),
      // Each side adds a column in upgrade and drops it in downgrade.
      joined("py/r6-migration-columns-added-and-dropped-by-both", Topic::Kept, "3f2a9c1d_add_orders.py", py_alembic,
             {{"    )\n\n\ndef downgrade():\n",
               "    )\n    op.add_column(\"users\", sa.Column(\"phone\", sa.String(32)))\n\n\ndef downgrade():\n"},
              {"def downgrade():\n", "def downgrade():\n    op.drop_column(\"users\", \"phone\")\n"}},
             {{"        sa.Column(\"total\", sa.Numeric(10, 2), nullable=False),\n",
               "        sa.Column(\"total\", sa.Numeric(10, 2), nullable=False),\n        sa.Column(\"placed_at\", sa.DateTime, nullable=False),\n"}}),
      clash("py/r6-migration-parent-changed-by-both", "3f2a9c1d_add_orders.py", py_alembic,
            {{"Revises: 1b7e4a20\n", "Revises: 88aa01f3\n"}, {"down_revision = \"1b7e4a20\"", "down_revision = \"88aa01f3\""}},
            {{"Revises: 1b7e4a20\n", "Revises: 5c0d2e77\n"}, {"down_revision = \"1b7e4a20\"", "down_revision = \"5c0d2e77\""}}),
      added("py/r6-model-constraints-added-by-both", Topic::Kept, "models.py", py_django_model,
            {{"name=\"ends_after_start\"),\n",
              "            models.UniqueConstraint(fields=[\"room\", \"starts\"], name=\"one_booking_per_slot\"),\n",
              "            models.CheckConstraint(check=models.Q(starts__year__gte=2020), name=\"recent_start\"),\n"}}),
      clash("py/r6-meta-ordering-changed-by-both", "models.py", py_django_model,
            {{"ordering = [\"starts\"]", "ordering = [\"-starts\"]"}},
            {{"ordering = [\"starts\"]", "ordering = [\"room\", \"starts\"]"}}),
      // Meta gains an option on one side, the model a field on the other.
      joined("py/r6-meta-option-vs-field-added", Topic::Kept, "models.py", py_django_model,
             {{"        ordering = [\"starts\"]\n", "        ordering = [\"starts\"]\n        verbose_name_plural = \"bookings\"\n"}},
             {{"    ends = models.DateTimeField()\n", "    ends = models.DateTimeField()\n    note = models.TextField(blank=True)\n"}}),
  };
}

// ---- Python scripts, command lines and configuration ---------------------

const std::string py_pandas = t(R"--(
import pandas as pd


def weekly_revenue(path):
    return (
        pd.read_parquet(path)
        .query("status == 'paid'")
        .assign(week=lambda d: d["paid_at"].dt.to_period("W"))
        .groupby("week")["amount"]
        .sum()
    )
)--");

// The block for "add" is followed by a blank line and the return. Each insertion brings its own
// leading blank line, so blocks stacked in either order stay one blank line apart and the parser
// is still returned last. The new blocks use the local names rm and ls, so neither overwrites a
// variable that the other goes on to use.
const std::string py_argparse = t(R"--(
import argparse


def build_parser():
    parser = argparse.ArgumentParser(prog="inv")
    sub = parser.add_subparsers(dest="command", required=True)

    add = sub.add_parser("add", help="add an item")
    add.add_argument("sku")
    add.add_argument("--qty", type=int, default=1)

    return parser
)--");

// The root's list refers to handlers by their key in the "handlers" dict, and dictConfig raises an
// error for a name with no entry there. A merge that keeps a list name but loses its entry would
// therefore fail on import. The bracketed ["console"] occurs once in the text, which makes it
// usable as an anchor although the word itself occurs twice.
const std::string py_logging = t(R"--(
import logging.config

LOGGING = {
    "version": 1,
    "formatters": {
        "plain": {"format": "%(levelname)s %(name)s %(message)s"},
    },
    "handlers": {
        "console": {"class": "logging.StreamHandler", "formatter": "plain"},
    },
    "root": {"level": "INFO", "handlers": ["console"]},
}

logging.config.dictConfig(LOGGING)
)--");

// With __slots__ and no base class that has an instance dict, assigning an attribute that is not
// listed raises AttributeError. The edit of the tuple and the new line in __init__ therefore
// belong together: a merge that kept self.z = 0.0 but dropped "z" from the tuple would fail on the
// first Vector built.
const std::string py_slots = t(R"--(
class Vector:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __repr__(self):
        return f"Vector({self.x}, {self.y})"
)--");

// The register decorator reads the type from the annotation of the first parameter, so all the
// implementations may share the name "_" and still be separate registrations. What tells two of
// them apart is the annotation, not the function name. Decimal is imported in the base already, so
// a side that registers it has no import to add and the edits stay at the end of the text.
const std::string py_dispatch = t(R"--(
from datetime import date
from decimal import Decimal
from functools import singledispatch


@singledispatch
def to_json(value):
    raise TypeError(f"cannot encode {type(value).__name__}")


@to_json.register
def _(value: date):
    return value.isoformat()
)--");

// Builds the scenarios for scripts and their configuration. The rows turn on whether order
// matters: log handlers and slots may come in either order, and the accepted texts list the
// combinations, while steps of a data-frame chain or two settings of one key may not be swapped
// freely.
std::vector<MergeScenario> script_edits() {
  // The last line of the "add" block, used by both sub-command rows, so the joinable pair and the
  // clashing pair are inserted at the very same place and differ just in what they register.
  const std::string_view add_block = "    add.add_argument(\"--qty\", type=int, default=1)\n";
  // Why the filter and the derived column clash: take a row with amount 5 and refunded 8.
  // Filtering first keeps it, since 5 > 0, and the later step turns its amount into -3, which then
  // counts in the sum. Deriving first gives -3, and the filter drops the row. Both orders run
  // without an error and give different totals, so neither can be picked on the reader's behalf.
  return {
      // Steps added at different places of one chain each see the rows the base saw.
      joined("py/r6-chain-steps-added-at-either-end", Topic::Kept, "revenue.py", py_pandas,
             {{"        pd.read_parquet(path)\n", "        pd.read_parquet(path)\n        .dropna(subset=[\"amount\"])\n"}},
             {{"        .sum()\n", "        .sum()\n        .round(2)\n"}}),
      // A filter and a derived column both added after the same step do not commute.
      added_clash("py/r6-query-and-assign-added-after-one-step", "revenue.py", py_pandas,
                  "        .query(\"status == 'paid'\")\n", "        .query(\"amount > 0\")\n",
                  "        .assign(amount=lambda d: d[\"amount\"] - d[\"refunded\"])\n"),
      added("py/r6-subparsers-added-by-both", Topic::Kept, "cli.py", py_argparse,
            {{add_block,
              "\n    rm = sub.add_parser(\"rm\", help=\"remove an item\")\n    rm.add_argument(\"sku\")\n",
              "\n    ls = sub.add_parser(\"ls\", help=\"list items\")\n    ls.add_argument(\"--all\", action=\"store_true\")\n"}}),
      // The same sub-command registered twice fails when the parser is built.
      added_clash("py/r6-same-subparser-added-twice", "cli.py", py_argparse, add_block,
                  "\n    rm = sub.add_parser(\"rm\", help=\"remove an item\")\n    rm.add_argument(\"sku\")\n",
                  "\n    rm = sub.add_parser(\"rm\", help=\"delete items\")\n    rm.add_argument(\"skus\", nargs=\"+\")\n"),
      // Each side adds a handler and names it in the root's one-line list.
      MergeScenario{"py/r6-log-handlers-added-and-listed-by-both", Topic::Kept, "log_setup.py", py_logging,
                    edit(py_logging, {{"        \"console\": {\"class\": \"logging.StreamHandler\", \"formatter\": \"plain\"},\n",
                                       "        \"console\": {\"class\": \"logging.StreamHandler\", \"formatter\": \"plain\"},\n"
                                       "        \"file\": {\"class\": \"logging.FileHandler\", \"filename\": \"app.log\"},\n"},
                                      {"[\"console\"]", "[\"console\", \"file\"]"}}),
                    edit(py_logging, {{"        \"console\": {\"class\": \"logging.StreamHandler\", \"formatter\": \"plain\"},\n",
                                       "        \"console\": {\"class\": \"logging.StreamHandler\", \"formatter\": \"plain\"},\n"
                                       "        \"syslog\": {\"class\": \"logging.handlers.SysLogHandler\"},\n"},
                                      {"[\"console\"]", "[\"console\", \"syslog\"]"}}),
                    [] {
                      // Collects the accepted merges in a lambda that is called on the spot, so
                      // the loops can stand inside the braced row. The order of the entries in the
                      // dict and the order of the names in the list are independent of each other,
                      // which makes 2 x 2 = 4 accepted texts. The lambda needs no capture because
                      // py_logging has namespace scope.
                      std::vector<std::string> all;
                      // This has to equal the line in the base character for character, since it
                      // serves both as the text to be replaced and as the start of each
                      // replacement.
                      const std::string console =
                          "        \"console\": {\"class\": \"logging.StreamHandler\", \"formatter\": \"plain\"},\n";
                      // This entry and the next repeat what the two sides insert above, and must
                      // be changed together with them; otherwise the accepted texts would hold
                      // lines that neither side wrote. Both end with a newline, so they can be
                      // stacked in either order.
                      const std::string file = "        \"file\": {\"class\": \"logging.FileHandler\", \"filename\": \"app.log\"},\n";
                      const std::string sys = "        \"syslog\": {\"class\": \"logging.handlers.SysLogHandler\"},\n";
                      // The braced list holds two strings built for this loop and keeps them alive
                      // until it ends, so binding h by reference is sound. Both start with the
                      // console entry, because each side adds its own below it.
                      for (const std::string& h : {console + file + sys, console + sys + file})
                        for (const char* list : {"[\"console\", \"file\", \"syslog\"]", "[\"console\", \"syslog\", \"file\"]"})
                          all.push_back(edit(py_logging, {{console, h}, {"[\"console\"]", list}}));
                      return all;
                    }()},
      clash("py/r6-root-level-changed-by-both", "log_setup.py", py_logging,
            {{"\"level\": \"INFO\"", "\"level\": \"DEBUG\""}}, {{"\"level\": \"INFO\"", "\"level\": \"WARNING\""}}),
      // Each side adds a slot and sets it: the one-line tuple takes both.
      MergeScenario{"py/r6-slots-extended-by-both", Topic::Kept, "vector.py", py_slots,
                    edit(py_slots, {{"(\"x\", \"y\")", "(\"x\", \"y\", \"z\")"}, {"        self.y = y\n", "        self.y = y\n        self.z = 0.0\n"}}),
                    edit(py_slots, {{"(\"x\", \"y\")", "(\"x\", \"y\", \"label\")"},
                                    {"    def __repr__", "    def scaled(self, k):\n        return Vector(self.x * k, self.y * k)\n\n    def __repr__"},
                                    {"        self.y = y\n", "        self.y = y\n        self.label = None\n"}}),
                    [] {
                      // Again 2 x 2 = 4 accepted texts: z before label or after it in the tuple,
                      // and the same choice for the assignments in __init__. The two orders need
                      // not agree, as a slot's place in the tuple has no bearing on when it is
                      // set. The method scaled comes from one side alone, so its place before
                      // __repr__ is the same in all four.
                      std::vector<std::string> all;
                      // Plain character pointers are enough here, since each variant is passed on
                      // whole as replacement text and nothing is joined to it. The handler loop
                      // above needs std::string because it builds its variants with +.
                      for (const char* slots : {"(\"x\", \"y\", \"z\", \"label\")", "(\"x\", \"y\", \"label\", \"z\")"})
                        for (const char* sets : {"        self.y = y\n        self.z = 0.0\n        self.label = None\n",
                                                 "        self.y = y\n        self.label = None\n        self.z = 0.0\n"})
                          all.push_back(edit(py_slots, {{"(\"x\", \"y\")", slots}, {"        self.y = y\n", sets},
                                                        {"    def __repr__", "    def scaled(self, k):\n        return Vector(self.x * k, "
                                                                           "self.y * k)\n\n    def __repr__"}}));
                      return all;
                    }()},
      added("py/r6-dispatch-registrations-added-by-both", Topic::Kept, "encode.py", py_dispatch,
            {{"    return value.isoformat()\n", "\n\n@to_json.register\ndef _(value: Decimal):\n    return str(value)\n",
              "\n\n@to_json.register\ndef _(value: set):\n    return sorted(value)\n"}}),
      // One type registered twice: the later registration silently wins.
      added_clash("py/r6-same-type-registered-twice", "encode.py", py_dispatch, "    return value.isoformat()\n",
                  "\n\n@to_json.register\ndef _(value: Decimal):\n    return str(value)\n",
                  "\n\n@to_json.register\ndef _(value: Decimal):\n    return float(value)\n"),
  };
}

// ---- Python language forms -----------------------------------------------

const std::string py_match = t(R"--(
def describe(event):
    match event:
        case {"type": "click", "x": x, "y": y}:
            return f"click at {x},{y}"
        case {"type": "key", "key": key} if len(key) == 1:
            return f"key {key}"
        case _:
            return "unknown"
)--");

// In the base all() gives 1 | 2 = 3, and 4 is the next free bit. When both sides take 4, all()
// comes to 7 in each version and both look complete alone; merged, DELETE and EXEC would be two
// names for one value, and a test for one would answer for the other. In the scenario with bits 4
// and 8 neither side touches all(), so the member lines are the sole change.
const std::string py_flags = t(R"--(
from enum import IntFlag


class Perm(IntFlag):
    READ = 1
    WRITE = 2

    @classmethod
    def all(cls):
        return cls.READ | cls.WRITE
)--");

// A named tuple is built and unpacked by position, so its number of fields is part of what callers
// rely on. parse("db:80") gives ("db", 80). With a third field that has a default, the call in
// parse still works, but the instance now holds three items and "host, port = endpoint" raises
// ValueError. The default helps those who build the tuple, not those who unpack it.
const std::string py_named = t(R"--(
from typing import NamedTuple


class Endpoint(NamedTuple):
    host: str
    port: int


def parse(text):
    host, _, port = text.partition(":")
    return Endpoint(host, int(port))
)--");

// The walk gives a node's name first and then the names below it. One side puts a test before the
// first yield and the other adds a yield after the loop, with the for line unchanged between them.
// A return in a generator ends it, so in the merged text a hidden node yields neither its name nor
// its children nor its links.
const std::string py_gen = t(R"--(
def walk(tree):
    yield tree.name
    for child in tree.children:
        yield from walk(child)
)--");

// The raw string keeps the backslash and the n of "\n" as two characters, as Python source must
// have them, so the edits of that line write "\\n" to match. The __init_subclass__ hook runs when
// a subclass is defined, not when it is used: with a required keyword fmt, a plain "class
// TsvExporter(Exporter)" raises TypeError as soon as the module is imported.
const std::string py_plugin = t(R"--(
class Exporter:
    registry = {}

    def export(self, rows):
        raise NotImplementedError


class CsvExporter(Exporter):
    def export(self, rows):
        return "\n".join(",".join(map(str, r)) for r in rows)
)--");

// The ids are matched to the rows by position, and pytest refuses a list whose length differs from
// the number of rows. The rows stand on lines of their own while the ids share one line, so the
// two halves of a single addition merge in different ways: one as inserted lines, the other inside
// a line.
const std::string py_cases = t(R"--(
import pytest

from mathx import square


@pytest.mark.parametrize(
    "n, expected",
    [
        (1, 1),
        (2, 4),
    ],
    ids=["one", "two"],
)
def test_square(n, expected):
    assert square(n) == expected
)--");

// Stacked decorators are applied from the bottom up, and each patch passes its mock after those of
// the patches below it. With receipt on top, stock in the middle and charge at the bottom, the
// parameters must read charge, reserve, receipt. A wrong order would still be valid Python; the
// names would simply hold each other's mocks, and the assertion on the charge could look at the
// wrong one.
const std::string py_patch = t(R"--(
from unittest.mock import patch

from shop.checkout import checkout


@patch("shop.checkout.charge")
def test_checkout_charges_card(mock_charge):
    checkout(cart_id=7)
    mock_charge.assert_called_once()
)--");

// Builds the scenarios for the forms of the language where position carries meaning: match cases,
// flag bits, tuple fields, generator bodies, paired lists and stacked decorators. Where two orders
// are accepted, the dependent part is reordered with them. The test-table row therefore lists two
// texts and not four, since a row order goes with just one order of the ids.
std::vector<MergeScenario> python_form_edits() {
  // New cases go in front of the wildcard, and the replacement texts write it out again after
  // them. Python rejects a match statement in which an unguarded wildcard is followed by further
  // cases, and the first case that matches wins, so it has to stay last.
  const std::string_view catch_all = "        case _:\n";
  // How the overlapping cases differ: for a key event with key "Enter", the base's guard fails
  // because the length is 5 and not 1. The guarded new case gives "named Enter" and the literal
  // one gives "enter", so the one written first decides. Scroll and focus events cannot meet in
  // this way, since their "type" values differ. In the row with positional calls, the third
  // argument is a scheme on one side and a timeout on the other, so merging both fields would
  // leave either side's calls one argument short.
  return {
      // Cases on other values of "type" cannot catch each other's events.
      joined("py/r6-match-cases-on-distinct-literals-with-guards", Topic::Kept, "events.py", py_match,
             {{catch_all, "        case {\"type\": \"scroll\", \"dy\": dy} if dy != 0:\n            return f\"scroll {dy}\"\n        case _:\n"}},
             {{catch_all, "        case {\"type\": \"focus\"}:\n            return \"focus\"\n        case _:\n"}}),
      // Two cases for key events: which one runs first decides the result.
      clash("py/r6-match-overlapping-cases-at-one-place", "events.py", py_match,
            {{catch_all, "        case {\"type\": \"key\", \"key\": key} if len(key) > 1:\n            return f\"named {key}\"\n        case _:\n"}},
            {{catch_all, "        case {\"type\": \"key\", \"key\": \"Enter\"}:\n            return \"enter\"\n        case _:\n"}}),
      // Each side takes the next free bit and folds it into all(): the
      // second member with that value would only be an alias of the first.
      MergeScenario{"py/r6-flag-members-and-union-extended-by-both", Topic::Conflict, "perm.py", py_flags,
                    edit(py_flags, {{"    WRITE = 2\n", "    WRITE = 2\n    EXEC = 4\n"}, {"cls.READ | cls.WRITE", "cls.READ | cls.WRITE | cls.EXEC"}}),
                    edit(py_flags, {{"    WRITE = 2\n", "    WRITE = 2\n    DELETE = 4\n"}, {"cls.READ | cls.WRITE", "cls.READ | cls.WRITE | cls.DELETE"}}),
                    {}},
      // Flag bits chosen apart by each side are distinct members.
      added("py/r6-flag-members-with-distinct-bits", Topic::Kept, "perm.py", py_flags,
            {{"    WRITE = 2\n", "    EXEC = 4\n", "    DELETE = 8\n"}}),
      // A field appended to a named tuple, against a new unpacking into two names.
      clash("py/r6-namedtuple-field-vs-new-unpacking", "endpoint.py", py_named,
            {{"    port: int\n", "    port: int\n    scheme: str = \"http\"\n"}},
            {{"    return Endpoint(host, int(port))\n",
              "    return Endpoint(host, int(port))\n\n\ndef url(endpoint):\n    host, port = endpoint\n    return f\"{host}:{port}\"\n"}}),
      // Fields appended by both, each with a new positional construction.
      clash("py/r6-namedtuple-fields-appended-with-positional-calls", "endpoint.py", py_named,
            {{"    port: int\n", "    port: int\n    scheme: str\n"},
             {"    return Endpoint(host, int(port))\n",
              "    return Endpoint(host, int(port), \"http\")\n\n\ndef secure(host):\n    return Endpoint(host, 443, \"https\")\n"}},
            {{"    port: int\n", "    port: int\n    timeout: float\n"},
             {"    return Endpoint(host, int(port))\n",
              "    return Endpoint(host, int(port), 5.0)\n\n\ndef local():\n    return Endpoint(\"localhost\", 80, 1.0)\n"}}),
      joined("py/r6-generator-yields-added-at-both-ends", Topic::Kept, "tree.py", py_gen,
             {{"    yield tree.name\n", "    if tree.hidden:\n        return\n    yield tree.name\n"}},
             {{"        yield from walk(child)\n", "        yield from walk(child)\n    yield from tree.links\n"}}),
      // A subclass hook demanding a keyword, against a new subclass without it.
      clash("py/r6-init-subclass-keyword-vs-new-subclass", "export.py", py_plugin,
            {{"    registry = {}\n",
              "    registry = {}\n\n    def __init_subclass__(cls, *, fmt, **kwargs):\n        super().__init_subclass__(**kwargs)\n"
              "        Exporter.registry[fmt] = cls\n"},
             {"class CsvExporter(Exporter):", "class CsvExporter(Exporter, fmt=\"csv\"):"}},
            {{"        return \"\\n\".join(\",\".join(map(str, r)) for r in rows)\n",
              "        return \"\\n\".join(\",\".join(map(str, r)) for r in rows)\n\n\nclass TsvExporter(Exporter):\n"
              "    def export(self, rows):\n        return \"\\n\".join(\"\\t\".join(map(str, r)) for r in rows)\n"}}),
      // Each side adds a case and its id: the two lists must stay zipped.
      MergeScenario{"py/r6-parametrize-cases-and-ids-added-by-both", Topic::Kept, "test_square.py", py_cases,
                    edit(py_cases, {{"        (2, 4),\n", "        (2, 4),\n        (-3, 9),\n"}, {"\"two\"]", "\"two\", \"negative\"]"}}),
                    edit(py_cases, {{"        (2, 4),\n", "        (2, 4),\n        (0, 0),\n"}, {"\"two\"]", "\"two\", \"zero\"]"}}),
                    {edit(py_cases, {{"        (2, 4),\n", "        (2, 4),\n        (-3, 9),\n        (0, 0),\n"},
                                     {"\"two\"]", "\"two\", \"negative\", \"zero\"]"}}),
                     edit(py_cases, {{"        (2, 4),\n", "        (2, 4),\n        (0, 0),\n        (-3, 9),\n"},
                                     {"\"two\"]", "\"two\", \"zero\", \"negative\"]"}})}},
      // Each side patches one more thing: the decorator nearest the
      // function gives the first mock, so the two orders of the patches
      // each take one order of the parameters.
      MergeScenario{"py/r6-patch-decorators-added-by-both", Topic::Kept, "test_checkout.py", py_patch,
                    edit(py_patch, {{"@patch(\"shop.checkout.charge\")\n", "@patch(\"shop.checkout.send_receipt\")\n@patch(\"shop.checkout.charge\")\n"},
                                    {"(mock_charge):", "(mock_charge, mock_receipt):"}}),
                    edit(py_patch, {{"@patch(\"shop.checkout.charge\")\n", "@patch(\"shop.checkout.reserve_stock\")\n@patch(\"shop.checkout.charge\")\n"},
                                    {"(mock_charge):", "(mock_charge, mock_reserve):"}}),
                    {edit(py_patch, {{"@patch(\"shop.checkout.charge\")\n",
                                      "@patch(\"shop.checkout.send_receipt\")\n@patch(\"shop.checkout.reserve_stock\")\n@patch(\"shop.checkout.charge\")\n"},
                                     {"(mock_charge):", "(mock_charge, mock_reserve, mock_receipt):"}}),
                     edit(py_patch, {{"@patch(\"shop.checkout.charge\")\n",
                                      "@patch(\"shop.checkout.reserve_stock\")\n@patch(\"shop.checkout.send_receipt\")\n@patch(\"shop.checkout.charge\")\n"},
                                     {"(mock_charge):", "(mock_charge, mock_receipt, mock_reserve):"}})}},
      // A patch added on one side, its parameter's name changed on the other.
      // A patch nearest the function takes the first parameter; the other
      // side renames the one mock: the one line takes both.
      MergeScenario{"py/r6-patch-added-vs-mock-parameter-renamed", Topic::Kept, "test_checkout.py", py_patch,
                    edit(py_patch, {{"@patch(\"shop.checkout.charge\")\n", "@patch(\"shop.checkout.charge\")\n@patch(\"shop.checkout.audit\")\n"},
                                    {"(mock_charge):", "(mock_audit, mock_charge):"}}),
                    edit(py_patch, {{"(mock_charge):", "(charge):"}, {"    mock_charge.assert_called_once()\n", "    charge.assert_called_once()\n"}}),
                    {edit(py_patch, {{"@patch(\"shop.checkout.charge\")\n", "@patch(\"shop.checkout.charge\")\n@patch(\"shop.checkout.audit\")\n"},
                                     {"(mock_charge):", "(mock_audit, charge):"},
                                     {"    mock_charge.assert_called_once()\n", "    charge.assert_called_once()\n"}})}},
  };
}

// ---- JavaScript and TypeScript frameworks --------------------------------

const std::string ts_route = t(R"--(
import { NextResponse } from "next/server";
import { db } from "@/lib/db";

export async function GET(request: Request) {
  const items = await db.item.findMany({ where: { archived: false } });
  return NextResponse.json(items);
}
)--");

// The metadata object is written over several lines so that one side can edit the title inside it
// while the other replaces the whole block with a function. getPost is imported for the page
// itself, which lets the generated form call it without an import edit. The second use of this
// text, without the block, is made in next_and_store_edits.
const std::string tsx_page = t(R"--(
import type { Metadata } from "next";
import { getPost } from "@/lib/posts";

export const metadata: Metadata = {
  title: "Blog",
  description: "Notes and essays",
};

export default async function Page({ params }: { params: { slug: string } }) {
  const post = await getPost(params.slug);
  return <article>{post.body}</article>;
}
)--");

// The "use server" directive has to come before the imports, so both sides put the same text in
// front of the whole module and then append an action at its end. A merge that took both additions
// blindly would repeat the directive; the accepted texts have it once, with the two actions below
// it.
const std::string ts_actions = t(R"--(
import { revalidatePath } from "next/cache";
import { db } from "@/lib/db";

export async function archiveItem(id: string) {
  await db.item.update({ where: { id }, data: { archived: true } });
  revalidatePath("/items");
}
)--");

// The chain in extraReducers ends in a semicolon on its last line, so appending a case rewrites
// that line as well as adding new ones. Two sides that do so both change the same closing line,
// and in the merge the semicolon must end up after whichever call comes last. The reducers object
// above has no such ending: its entries are closed by commas and take new lines freely.
const std::string ts_slice = t(R"--(
import { createSlice } from "@reduxjs/toolkit";
import { fetchTodos } from "./api";

const todosSlice = createSlice({
  name: "todos",
  initialState: { items: [], status: "idle" },
  reducers: {
    cleared(state) {
      state.items = [];
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(fetchTodos.pending, (state) => {
        state.status = "loading";
      })
      .addCase(fetchTodos.fulfilled, (state, action) => {
        state.status = "idle";
        state.items = action.payload;
      });
  },
});

export const { cleared } = todosSlice.actions;
export default todosSlice.reducer;
)--");

// Signup names both a schema value and a type, which TypeScript keeps apart. The type is inferred
// from the schema, so a field added to the object reaches the type with no second edit; that is
// why the field scenario changes one place. The refining edit anchors on the closing "});" too,
// because the call to refine is chained onto it.
const std::string ts_zod = t(R"--(
import { z } from "zod";

export const Signup = z.object({
  email: z.string().email(),
  password: z.string().min(8),
});

export type Signup = z.infer<typeof Signup>;
)--");

// The conditions of a where object are all required together, so their order has no effect on the
// rows returned and both orders are accepted. Since the object stands on one line, both sides
// rewrite that same line and the merge has to work inside it. The orderBy value differs: each side
// replaces the one sort key, and a result has just one first key to sort by.
const std::string ts_prisma = t(R"--(
import { prisma } from "./client";

export async function activeUsers(take: number) {
  return prisma.user.findMany({
    where: { deletedAt: null },
    orderBy: { createdAt: "desc" },
    take,
  });
}
)--");

// Builds the scenarios for pages, server actions, store slices, schemas and queries. Several rows
// rest on rules of the framework that the text alone does not show, such as a matcher that must
// follow the cases. That row accepts a single order, while the one with two plain cases accepts
// both.
std::vector<MergeScenario> next_and_store_edits() {
  // The closing brace belongs to the anchor, so a new handler starts after GET and not inside it.
  // This is also the end of the text, and each addition opens with a blank line of its own.
  const std::string_view get_end = "  return NextResponse.json(items);\n}\n";
  // The last statement of the chain with the closing line below it. The replacements write the
  // closing line again without its semicolon, add their call, and put the semicolon at the new
  // end.
  const std::string_view last_case = "        state.items = action.payload;\n      });\n";
  // Built once because the row uses it three times: as the left version, as the right version and
  // as the one accepted result. Two equal additions at one place must give a single line; kept
  // twice, they would declare the same const again, which is an error in a module.
  const std::string dynamic_route =
      edit(ts_route, {{"import { db } from \"@/lib/db\";\n", "import { db } from \"@/lib/db\";\n\nexport const dynamic = \"force-dynamic\";\n"}});
  // Takes out the metadata block together with the blank line after it, so the imports and the
  // page stay one blank line apart. The import of the Metadata type is left in place, and so both
  // sides can add code that uses it right after the imports without editing them.
  const std::string page_bare = edit(tsx_page, {{"export const metadata: Metadata = {\n  title: \"Blog\",\n  description: \"Notes and essays\",\n};\n\n", ""}});
  // The two revalidate rows differ in value, 60 against 3600, and a module can export that name
  // once, so one of them would have to be dropped. With the dynamic option nothing is lost, as
  // both sides wrote the same value.
  return {
      added("ts/r6-route-handlers-added-by-both", Topic::Kept, "route.ts", ts_route,
            {{get_end,
              "\nexport async function POST(request: Request) {\n  const item = await db.item.create({ data: await request.json() });\n"
              "  return NextResponse.json(item, { status: 201 });\n}\n",
              "\nexport async function DELETE() {\n  await db.item.deleteMany({ where: { archived: true } });\n"
              "  return new NextResponse(null, { status: 204 });\n}\n"}}),
      // The same segment option set by both, once with the same value.
      MergeScenario{"ts/r6-same-route-option-added-at-one-place", Topic::Kept, "route.ts", ts_route, dynamic_route, dynamic_route,
                    {dynamic_route}},
      added_clash("ts/r6-route-option-set-twice", "route.ts", ts_route, "import { db } from \"@/lib/db\";\n",
                  "\nexport const revalidate = 60;\n", "\nexport const revalidate = 3600;\n"),
      // Static metadata turned into generateMetadata while the other side edits it.
      clash("tsx/r6-metadata-made-dynamic-vs-title-edited", "page.tsx", tsx_page,
            {{"export const metadata: Metadata = {\n  title: \"Blog\",\n  description: \"Notes and essays\",\n};\n",
              "export async function generateMetadata({ params }: { params: { slug: string } }): Promise<Metadata> {\n"
              "  const post = await getPost(params.slug);\n  return { title: post.title, description: post.summary };\n}\n"}},
            {{"  title: \"Blog\",\n", "  title: \"Blog | Acme\",\n"}}),
      // Static metadata on one side, generated metadata on the other: a page may export only one.
      added_clash("tsx/r6-metadata-and-generate-metadata-added", "page.tsx", page_bare, "import { getPost } from \"@/lib/posts\";\n",
                  "\nexport const metadata: Metadata = { title: \"Blog\" };\n",
                  "\nexport async function generateMetadata(): Promise<Metadata> {\n  return { title: \"Blog\" };\n}\n"),
      // Each side turns the module into server actions and adds one.
      MergeScenario{"ts/r6-use-server-and-actions-added-by-both", Topic::Kept, "actions.ts", ts_actions,
                    "\"use server\";\n\n" + ts_actions +
                        "\nexport async function restoreItem(id: string) {\n  await db.item.update({ where: { id }, data: { archived: false } });\n"
                        "  revalidatePath(\"/items\");\n}\n",
                    "\"use server\";\n\n" + ts_actions +
                        "\nexport async function deleteItem(id: string) {\n  await db.item.delete({ where: { id } });\n  revalidatePath(\"/items\");\n}\n",
                    either("\"use server\";\n\n" + ts_actions,
                           "\nexport async function restoreItem(id: string) {\n  await db.item.update({ where: { id }, data: { archived: false } });\n"
                           "  revalidatePath(\"/items\");\n}\n",
                           "\nexport async function deleteItem(id: string) {\n  await db.item.delete({ where: { id } });\n  revalidatePath(\"/items\");\n}\n")},
      added("ts/r6-slice-reducers-added-by-both", Topic::Kept, "todosSlice.ts", ts_slice,
            {{"      state.items = [];\n    },\n", "    added(state, action) {\n      state.items.push(action.payload);\n    },\n",
              "    removed(state, action) {\n      state.items = state.items.filter((t) => t.id !== action.payload);\n    },\n"}}),
      // Cases appended to one builder chain: its last line moves its semicolon.
      MergeScenario{"ts/r6-builder-cases-appended-by-both", Topic::Kept, "todosSlice.ts", ts_slice,
                    edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addCase(fetchTodos.rejected, (state) => {\n"
                                                "        state.status = \"failed\";\n      });\n"}}),
                    edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addCase(logout, (state) => {\n"
                                                "        state.items = [];\n      });\n"},
                                    {"import { fetchTodos } from \"./api\";\n", "import { fetchTodos } from \"./api\";\nimport { logout } from \"./auth\";\n"}}),
                    {edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addCase(fetchTodos.rejected, (state) => {\n"
                                                 "        state.status = \"failed\";\n      })\n      .addCase(logout, (state) => {\n"
                                                 "        state.items = [];\n      });\n"},
                                     {"import { fetchTodos } from \"./api\";\n", "import { fetchTodos } from \"./api\";\nimport { logout } from \"./auth\";\n"}}),
                     edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addCase(logout, (state) => {\n"
                                                 "        state.items = [];\n      })\n      .addCase(fetchTodos.rejected, (state) => {\n"
                                                 "        state.status = \"failed\";\n      });\n"},
                                     {"import { fetchTodos } from \"./api\";\n", "import { fetchTodos } from \"./api\";\nimport { logout } from \"./auth\";\n"}})}},
      // A matcher must follow every case of the chain.
      MergeScenario{"ts/r6-builder-case-vs-matcher-appended", Topic::Kept, "todosSlice.ts", ts_slice,
                    edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addCase(fetchTodos.rejected, (state) => {\n"
                                                "        state.status = \"failed\";\n      });\n"}}),
                    edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addMatcher(isRejected, (state) => {\n"
                                                "        state.status = \"idle\";\n      });\n"},
                                    {"import { createSlice } from", "import { createSlice, isRejected } from"}}),
                    {edit(ts_slice, {{last_case, "        state.items = action.payload;\n      })\n      .addCase(fetchTodos.rejected, (state) => {\n"
                                                 "        state.status = \"failed\";\n      })\n      .addMatcher(isRejected, (state) => {\n"
                                                 "        state.status = \"idle\";\n      });\n"},
                                     {"import { createSlice } from", "import { createSlice, isRejected } from"}})}},
      // A refinement turns the object schema into an effect that cannot be extended.
      clash("ts/r6-schema-refined-vs-new-extend", "signup.ts", ts_zod,
            {{"  password: z.string().min(8),\n});\n",
              "  password: z.string().min(8),\n  confirm: z.string(),\n}).refine((d) => d.password === d.confirm, { path: [\"confirm\"] });\n"}},
            {{"export type Signup = z.infer<typeof Signup>;\n",
              "export type Signup = z.infer<typeof Signup>;\n\nexport const AdminSignup = Signup.extend({ role: z.literal(\"admin\") });\n"}}),
      added("ts/r6-zod-fields-added-by-both", Topic::Kept, "signup.ts", ts_zod,
            {{"  password: z.string().min(8),\n", "  name: z.string().min(1),\n", "  newsletter: z.boolean().default(false),\n"}}),
      // Conditions added to one where object are both required.
      MergeScenario{"ts/r6-where-conditions-added-by-both", Topic::Kept, "users.ts", ts_prisma,
                    edit(ts_prisma, {{"{ deletedAt: null }", "{ deletedAt: null, verified: true }"}}),
                    edit(ts_prisma, {{"{ deletedAt: null }", "{ deletedAt: null, role: \"member\" }"}}),
                    {edit(ts_prisma, {{"{ deletedAt: null }", "{ deletedAt: null, verified: true, role: \"member\" }"}}),
                     edit(ts_prisma, {{"{ deletedAt: null }", "{ deletedAt: null, role: \"member\", verified: true }"}})}},
      clash("ts/r6-order-changed-by-both", "users.ts", ts_prisma, {{"{ createdAt: \"desc\" }", "{ lastSeenAt: \"desc\" }"}},
            {{"{ createdAt: \"desc\" }", "{ email: \"asc\" }"}}),
  };
}

// ---- JavaScript and TypeScript modules and configuration -----------------

const std::string ts_rx = t(R"--(
import { fromEvent } from "rxjs";
import { debounceTime, map } from "rxjs/operators";

export const queries$ = fromEvent<InputEvent>(input, "input").pipe(
  map((e) => (e.target as HTMLInputElement).value),
  debounceTime(250),
);
)--");

// A row of the table is passed to the callback as its input and expected values, so rows do not
// depend on each other or on their order. One added row holds letters outside ASCII, so this
// source has to keep its encoding for the bytes in the scenario to stay what they are.
const std::string js_each = t(R"--(
import { slugify } from "./slugify";

describe.each([
  ["Hello World", "hello-world"],
  ["  trim  ", "trim"],
])("slugify(%s)", (input, expected) => {
  it("makes a slug", () => {
    expect(slugify(input)).toBe(expected);
  });
});
)--");

// The array is read in order, and for files that several blocks apply to, a later block overrides
// an earlier one rule by rule. Blocks on different matters can therefore stand in either order,
// while "no-console" set to "error" in one and "off" in the other depends on which comes last. A
// block that holds nothing but ignores applies to the whole configuration, so its place does not
// matter.
const std::string js_eslint = t(R"--(
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    languageOptions: { globals: globals.node },
    rules: { "no-unused-vars": "warn" },
  },
];
)--");

// The plugin list and the port are separated by the line that opens the server object, which keeps
// the two edits on different lines. The plugin's import is changed by the same side that calls it,
// so that side is complete in itself.
const std::string ts_vite = t(R"--(
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  server: {
    port: 5173,
  },
});
)--");

// A decorator applies to the member that follows it. The option edit and the index edit therefore
// anchor on "@Column()" together with the start of the number line, which ties both to that field.
// In the accepted merge the new decorator stands above the changed one, and both still belong to
// number.
const std::string ts_entity = t(R"--(
import { Column, Entity, PrimaryGeneratedColumn } from "typeorm";

@Entity()
export class Invoice {
  @PrimaryGeneratedColumn()
  id: number;

  @Column()
  number: string;
}
)--");

// The index paths[route] type-checks because every member of Route is a key of paths. A side that
// adds a route therefore has to change the union and the object together, as the joined row does
// with "blog". The key "contact" goes into the object alone, which is fine until the object is
// checked against Record<Route, string>, where a key outside the union is an error.
const std::string ts_routes = t(R"--(
type Route = "home" | "about";

export const paths = {
  home: "/",
  about: "/about",
};

export function href(route: Route) {
  return paths[route];
}
)--");

// Two star exports and nothing else, so a line can be added at the top or at the end. When both
// sides re-export the same module at different places, keeping either line gives the same exports,
// and the accepted results are simply the two sides' own texts.
const std::string ts_barrel = t(R"--(
export * from "./button";
export * from "./card";
)--");

const std::string mjs_main = t(R"--(
import { readFile } from "node:fs/promises";

const config = JSON.parse(await readFile("./config.json", "utf8"));

export function port() {
  return config.port ?? 8080;
}
)--");

// The two functions differ in the last property alone, so an anchor has to run to the end of the
// line: the shared beginning occurs twice and would not say which function is meant. Rewriting the
// guard in cityOf leaves zipOf untouched, but changing city to town on the other side alters the
// very line that was rewritten.
const std::string ts_chain = t(R"--(
export function cityOf(user: User): string | undefined {
  return user && user.address && user.address.city;
}

export function zipOf(user: User): string | undefined {
  return user && user.address && user.address.zip;
}
)--");

// Builds the scenarios for modules and tool configuration. Many of the rows insert whole lines
// into lists that grow one line at a time; the others show where such a list has an order, a
// single owner for a key, or a type that limits what may be added.
std::vector<MergeScenario> module_edits() {
  // Both pipe rows use this line. In the clashing one, both sides insert right after it; in the
  // joined one, one side inserts after the map line above and this line stays unchanged between
  // the two.
  const std::string_view debounce = "  debounceTime(250),\n";
  // Why the two operators do not commute: let the queries be "cat", "ca", "cat". Filtering first
  // drops "ca", whose length 2 is not above 2, and the second "cat" then counts as a repeat, so
  // one value comes out. Dropping repeats first lets all three pass, because neighbours differ,
  // and the filter then leaves "cat" twice.
  return {
      // Operators added after the same one do not commute.
      added_clash("ts/r6-pipe-operators-added-after-one", "search.ts", ts_rx, debounce, "  filter((q) => q.length > 2),\n",
                  "  distinctUntilChanged(),\n"),
      joined("ts/r6-pipe-operators-added-at-either-end", Topic::Kept, "search.ts", ts_rx,
             {{"  map((e) => (e.target as HTMLInputElement).value),\n",
               "  map((e) => (e.target as HTMLInputElement).value),\n  map((q) => q.trim()),\n"}},
             {{debounce, "  debounceTime(250),\n  distinctUntilChanged(),\n"},
              {"import { debounceTime, map } from", "import { debounceTime, distinctUntilChanged, map } from"}}),
      added("js/r6-each-rows-added-by-both", Topic::Kept, "slugify.test.js", js_each,
            {{"  [\"  trim  \", \"trim\"],\n", "  [\"Ünïcode\", \"unicode\"],\n", "  [\"a--b\", \"a-b\"],\n"}}),
      added("js/r6-flat-config-blocks-added-by-both", Topic::Kept, "eslint.config.js", js_eslint,
            {{"    rules: { \"no-unused-vars\": \"warn\" },\n  },\n",
              "  {\n    files: [\"**/*.test.js\"],\n    languageOptions: { globals: globals.jest },\n  },\n",
              "  {\n    ignores: [\"dist/**\"],\n  },\n"}}),
      // Two blocks for the one rule: the later block overrides the earlier.
      added_clash("js/r6-flat-config-rule-set-twice-at-end", "eslint.config.js", js_eslint,
                  "    rules: { \"no-unused-vars\": \"warn\" },\n  },\n",
                  "  {\n    rules: { \"no-console\": \"error\" },\n  },\n", "  {\n    rules: { \"no-console\": \"off\" },\n  },\n"),
      joined("ts/r6-vite-plugin-vs-server-option", Topic::Kept, "vite.config.ts", ts_vite,
             {{"  plugins: [react()],\n", "  plugins: [react(), tsconfigPaths()],\n"},
              {"import react from \"@vitejs/plugin-react\";\n", "import react from \"@vitejs/plugin-react\";\nimport tsconfigPaths from \"vite-tsconfig-paths\";\n"}},
             {{"    port: 5173,\n", "    port: 5173,\n    proxy: { \"/api\": \"http://localhost:3000\" },\n"}}),
      added("ts/r6-entity-columns-added-by-both", Topic::Kept, "invoice.entity.ts", ts_entity,
            {{"  number: string;\n", "\n  @Column(\"decimal\", { precision: 10, scale: 2 })\n  total: string;\n",
              "\n  @CreateDateColumn()\n  issuedAt: Date;\n"}}),
      // A column decorator's options edited beside a new decorator on the same field.
      MergeScenario{"ts/r6-column-options-vs-index-decorator", Topic::Kept, "invoice.entity.ts", ts_entity,
                    edit(ts_entity, {{"  @Column()\n  number", "  @Column({ length: 32 })\n  number"}}),
                    edit(ts_entity, {{"  @Column()\n  number", "  @Index({ unique: true })\n  @Column()\n  number"},
                                     {"{ Column, Entity, PrimaryGeneratedColumn }", "{ Column, Entity, Index, PrimaryGeneratedColumn }"}}),
                    {edit(ts_entity, {{"  @Column()\n  number", "  @Index({ unique: true })\n  @Column({ length: 32 })\n  number"},
                                      {"{ Column, Entity, PrimaryGeneratedColumn }", "{ Column, Entity, Index, PrimaryGeneratedColumn }"}})}},
      // `satisfies` added on one side refuses the key the other side adds.
      clash("ts/r6-satisfies-added-vs-new-key", "paths.ts", ts_routes,
            {{"  about: \"/about\",\n};\n", "  about: \"/about\",\n} satisfies Record<Route, string>;\n"}},
            {{"  about: \"/about\",\n", "  about: \"/about\",\n  contact: \"/contact\",\n"}}),
      joined("ts/r6-route-added-to-union-and-paths", Topic::Kept, "paths.ts", ts_routes,
             {{"\"home\" | \"about\"", "\"home\" | \"about\" | \"blog\""}, {"  about: \"/about\",\n", "  about: \"/about\",\n  blog: \"/blog\",\n"}},
             {{"export function href(route: Route) {\n  return paths[route];\n}\n",
               "export function href(route: Route) {\n  return paths[route];\n}\n\nexport function isRoute(s: string): s is Route {\n  return s in paths;\n}\n"}}),
      added("ts/r6-barrel-exports-added-by-both", Topic::Kept, "index.ts", ts_barrel,
            {{"export * from \"./card\";\n", "export * from \"./dialog\";\n", "export * from \"./tabs\";\n"}}),
      // The same module re-exported by both, at the end and at the top: one line is kept.
      MergeScenario{"ts/r6-same-barrel-export-added-at-two-places", Topic::Kept, "index.ts", ts_barrel,
                    ts_barrel + "export * from \"./dialog\";\n", "export * from \"./dialog\";\n" + ts_barrel,
                    {ts_barrel + "export * from \"./dialog\";\n", "export * from \"./dialog\";\n" + ts_barrel}},
      // Top-level awaits added apart read the config each needs.
      joined("js/r6-top-level-await-lines-added-apart", Topic::Kept, "main.mjs", mjs_main,
             {{"import { readFile } from \"node:fs/promises\";\n",
               "import { readFile } from \"node:fs/promises\";\nimport { loadSecrets } from \"./secrets.mjs\";\n"},
              {"const config = JSON.parse(await readFile(\"./config.json\", \"utf8\"));\n",
               "const config = JSON.parse(await readFile(\"./config.json\", \"utf8\"));\nconst secrets = await loadSecrets();\n"}},
             {{"  return config.port ?? 8080;\n}\n",
               "  return config.port ?? 8080;\n}\n\nexport function host() {\n  return config.host ?? \"0.0.0.0\";\n}\n"}}),
      // A long guard rewritten to optional chaining in one function, the other function's edited.
      joined("ts/r6-optional-chain-rewrite-vs-other-function-edited", Topic::Kept, "user.ts", ts_chain,
             {{"  return user && user.address && user.address.city;\n", "  return user?.address?.city;\n"}},
             {{"  return user && user.address && user.address.zip;\n", "  return user && user.address && user.address.postcode;\n"}}),
      clash("ts/r6-optional-chain-rewrite-vs-same-guard-edited", "user.ts", ts_chain,
            {{"  return user && user.address && user.address.city;\n", "  return user?.address?.city;\n"}},
            {{"  return user && user.address && user.address.city;\n", "  return user && user.address && user.address.town;\n"}}),
  };
}

// ---- more forms: dispatch methods, class patterns, generators, guards ---

const std::string py_formatter = t(R"--(
from functools import singledispatchmethod


class Formatter:
    @singledispatchmethod
    def fmt(self, value):
        return str(value)

    @fmt.register
    def _(self, value: float):
        return f"{value:.2f}"
)--");

// The patterns name attributes by keyword, so a case matches on the fields it pins and ignores the
// others. In the joinable row the new cases pin both fields, to (0, 1) and (1, 0); no single point
// satisfies both, so the order in which they are written cannot change an answer.
const std::string py_shapes = t(R"--(
from dataclasses import dataclass


@dataclass
class Point:
    x: int
    y: int


def where(p):
    match p:
        case Point(x=0, y=0):
            return "origin"
        case _:
            return "elsewhere"
)--");

// The yield makes rows an async generator, which is iterated directly with "async for" and not
// awaited. Once it returns a list it is a coroutine: the caller must await it, and "async for"
// over the bare call raises TypeError. One side changes rows and its known caller count together;
// the new function first on the other side still relies on the old form.
const std::string py_rows = t(R"--(
async def rows(conn):
    async for r in conn.cursor("select * from items"):
        yield r


async def count(conn):
    n = 0
    async for _ in rows(conn):
        n += 1
    return n
)--");

// Lines before the yield prepare the server and lines after it run when the test is done. Both
// additions go below srv.stop(), so the server has been told to stop before anything waits on it
// or removes its files.
const std::string py_fixture = t(R"--(
import pytest


@pytest.fixture
def server(tmp_path):
    srv = start_server(tmp_path)
    yield srv
    srv.stop()
)--");

// Handlers is derived from Events, so a new member of the union silently becomes a required key of
// every object of that type. After "error" is added, the literal with just open and close no
// longer type-checks, although its author touched neither type.
const std::string ts_events = t(R"--(
type Events = "open" | "close";

type Handlers = { [K in Events]: () => void };

export function bind(h: Handlers) {
  socket.on("open", h.open);
  socket.on("close", h.close);
}
)--");

// Express tries handlers in the order in which they were registered, and it knows an error handler
// by its four parameters. A handler with two parameters and no path answers every request that
// gets to it. If it were registered before "/health", that route would never be reached and would
// answer 404, so one order alone is accepted.
const std::string js_app = t(R"--(
const express = require("express");

const app = express();

app.get("/items", listItems);

app.use((err, req, res, next) => {
  res.status(500).json({ error: err.message });
});

module.exports = app;
)--");

// The class name stands once in the import braces and once in the decorator's list, and the two
// anchors differ by their brackets. Both sides add their name after NgIf in the list but before it
// in the import. With the two places free to vary separately, that makes 2 x 2 = 4 accepted texts,
// with NgIf first in the list and last in the import in all of them.
const std::string ts_component = t(R"--(
import { Component } from "@angular/core";
import { NgIf } from "@angular/common";

@Component({
  selector: "app-cart",
  standalone: true,
  imports: [NgIf],
  templateUrl: "./cart.component.html",
})
export class CartComponent {}
)--");

// Builds further scenarios in which two additions at one place meet through something other than
// the text: the type a method is registered for, the value a pattern pins, the way a function must
// be called, or the order of registration.
std::vector<MergeScenario> more_form_edits() {
  // The last line of the class. Each insertion starts with a blank line and keeps the method
  // indentation, so it stays inside the class and not below it.
  const std::string_view float_reg = "        return f\"{value:.2f}\"\n";
  // The end of the first case. New cases put after it come before the wildcard, where they can
  // still be reached.
  const std::string_view origin = "            return \"origin\"\n";
  // The two registrations in the first row also work together once merged: the one for lists calls
  // fmt again for each element, so fmt([1.5, True]) gives "1.50, yes", the first part by the
  // base's float form and the second by the other side's bool form.
  return {
      added("py/r6-dispatch-method-registrations-added-by-both", Topic::Kept, "formatter.py", py_formatter,
            {{float_reg, "\n    @fmt.register\n    def _(self, value: bool):\n        return \"yes\" if value else \"no\"\n",
              "\n    @fmt.register\n    def _(self, value: list):\n        return \", \".join(map(self.fmt, value))\n"}}),
      added_clash("py/r6-dispatch-method-same-type-registered-twice", "formatter.py", py_formatter, float_reg,
                  "\n    @fmt.register\n    def _(self, value: bool):\n        return \"yes\" if value else \"no\"\n",
                  "\n    @fmt.register\n    def _(self, value: bool):\n        return str(value).lower()\n"),
      // Class patterns pinning one keyword to other values match apart.
      added("py/r6-match-class-patterns-pinned-apart", Topic::Kept, "shapes.py", py_shapes,
            {{origin, "        case Point(x=0, y=1):\n            return \"north\"\n",
              "        case Point(x=1, y=0):\n            return \"east\"\n"}}),
      added_clash("py/r6-match-class-patterns-that-overlap", "shapes.py", py_shapes, origin,
                  "        case Point(x=0):\n            return \"on the y axis\"\n",
                  "        case Point(y=0):\n            return \"on the x axis\"\n"),
      // An async generator turned into a list against a new "async for" over it.
      clash("py/r6-async-generator-made-list-vs-new-async-for", "rows.py", py_rows,
            {{"async def rows(conn):\n    async for r in conn.cursor(\"select * from items\"):\n        yield r\n",
              "async def rows(conn):\n    return [r async for r in conn.cursor(\"select * from items\")]\n"},
             {"    async for _ in rows(conn):\n        n += 1\n    return n\n", "    return len(await rows(conn))\n"}},
            {{"    return n\n", "    return n\n\n\nasync def first(conn):\n    async for r in rows(conn):\n        return r\n"}}),
      added("py/r6-fixture-teardown-lines-added-by-both", Topic::Kept, "conftest.py", py_fixture,
            {{"    srv.stop()\n", "    srv.wait_closed()\n", "    shutil.rmtree(tmp_path / \"cache\", ignore_errors=True)\n"}}),
      // A key added to the union a mapped type runs over, against a new literal of that type.
      clash("ts/r6-union-member-vs-new-mapped-type-literal", "events.ts", ts_events,
            {{"\"open\" | \"close\"", "\"open\" | \"close\" | \"error\""},
             {"  socket.on(\"close\", h.close);\n", "  socket.on(\"close\", h.close);\n  socket.on(\"error\", h.error);\n"}},
            {{"  socket.on(\"close\", h.close);\n}\n",
              "  socket.on(\"close\", h.close);\n}\n\nexport const silent: Handlers = { open() {}, close() {} };\n"}}),
      // A catch-all 404 and a route added at one place: the route must come first.
      MergeScenario{"js/r6-route-and-not-found-handler-added-at-one-place", Topic::Kept, "app.js", js_app,
                    edit(js_app, {{"app.get(\"/items\", listItems);\n",
                                   "app.get(\"/items\", listItems);\n\napp.use((req, res) => res.sendStatus(404));\n"}}),
                    edit(js_app, {{"app.get(\"/items\", listItems);\n", "app.get(\"/items\", listItems);\napp.get(\"/health\", health);\n"}}),
                    {edit(js_app, {{"app.get(\"/items\", listItems);\n",
                                    "app.get(\"/items\", listItems);\napp.get(\"/health\", health);\n\napp.use((req, res) => "
                                    "res.sendStatus(404));\n"}})}},
      MergeScenario{"ts/r6-component-imports-extended-by-both", Topic::Kept, "cart.component.ts", ts_component,
                    edit(ts_component, {{"[NgIf]", "[NgIf, NgFor]"}, {"{ NgIf }", "{ NgFor, NgIf }"}}),
                    edit(ts_component, {{"[NgIf]", "[NgIf, CurrencyPipe]"}, {"{ NgIf }", "{ CurrencyPipe, NgIf }"}}),
                    {edit(ts_component, {{"[NgIf]", "[NgIf, NgFor, CurrencyPipe]"}, {"{ NgIf }", "{ CurrencyPipe, NgFor, NgIf }"}}),
                     edit(ts_component, {{"[NgIf]", "[NgIf, CurrencyPipe, NgFor]"}, {"{ NgIf }", "{ CurrencyPipe, NgFor, NgIf }"}}),
                     edit(ts_component, {{"[NgIf]", "[NgIf, NgFor, CurrencyPipe]"}, {"{ NgIf }", "{ NgFor, CurrencyPipe, NgIf }"}}),
                     edit(ts_component, {{"[NgIf]", "[NgIf, CurrencyPipe, NgFor]"}, {"{ NgIf }", "{ NgFor, CurrencyPipe, NgIf }"}})}},
  };
}

}  // namespace

// Gathers the groups of this file into one vector and is the way in from outside, since everything
// else here is in the unnamed namespace. The base texts are globals built at program start, so
// this must not be called while another file's globals are still being initialised: the strings
// might not exist yet. Every call builds the scenarios anew, so the caller owns the result and may
// change it.
std::vector<MergeScenario> round_six_script_edits() {
  std::vector<MergeScenario> all;
  // The braced list becomes a list of function pointers, which works because all the group
  // functions have the same signature. Its order sets the order of the scenarios, which is not
  // quite the order of the definitions above: more_form_edits comes before the two TypeScript
  // groups. A new group must be named here, or its scenarios do not reach the caller.
  for (auto part : {service_edits, script_edits, python_form_edits, more_form_edits, next_and_store_edits, module_edits}) {
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  // Scenarios were moved in from each group's temporary vector, which the loop keeps alive until
  // its last element is taken. The texts are thus handed over without another copy, and nothing is
  // left referring to the groups' own vectors.
  return all;
}

}  // namespace zorv::testing
