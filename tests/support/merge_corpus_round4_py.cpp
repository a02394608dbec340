// Everyday parallel edits of Python, JavaScript and TypeScript, fourth
// group: data scripts and method chains, task queues and pipelines, test
// set-up, overloads and dunder pairs, dict and object spreads whose order
// decides the value, positional results, build and lint configuration,
// error handlers, schema strings, query clients, private fields, accessors,
// symbol keys, declaration merging and module augmentation.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Builds test cases for a three-way merge of source text, each with a base file and the edits of
// two sides. Base texts stand above the function that uses them, and that function describes a
// side as pairs of old text and replacement for the shared helpers. The edits given to joined and
// added_after can stand side by side, while those given to clash and added_clash would break the
// program or let one side's choice override the other's. Old text is copied from the base, spaces
// and newlines included, so rewording a base means rewording its pairs too. The last function
// gathers the groups into one list.
const std::string py_report = t(R"--(
import matplotlib.pyplot as plt
import pandas as pd

sales = pd.read_csv("sales.csv")
monthly = (
    sales
    .dropna(subset=["amount"])
    .groupby("month")
    .sum()
)

plt.plot(monthly.index, monthly["amount"])
plt.title("Monthly sales")
plt.savefig("monthly.png")
)--");

// The two clashes here touch different lines, so a merge by lines alone could accept them. After
// the rename to by_month, the added print(monthly.describe()) reads a name that is no longer
// bound. After the column becomes "total", the added axhline call looks up "amount" in a frame
// that lacks it. In the first case the dropna and groupby steps lie between the two additions, so
// the chain has one sensible result.
std::vector<MergeScenario> data_script_edits() {
  // The anchor is a view of a string literal, which lives as long as the program. It is turned
  // into a std::string before text is appended, because a string_view has no + with a literal to
  // rely on.
  const std::string_view title = "plt.title(\"Monthly sales\")\n";
  return {
      joined("py/r4-chain-steps-added-apart", Topic::Kept, "report.py", py_report,
             {{"    sales\n", "    sales\n    .query(\"amount > 0\")\n"}},
             {{"    .sum()\n", "    .sum()\n    .round(2)\n"}}),
      // Two steps of one chain at one place: their order changes the result.
      added_clash("py/r4-chain-steps-added-at-one-place", "report.py", py_report, "    .sum()\n",
                  "    .head(100)\n", "    .sort_values(\"amount\")\n"),
      added_after("py/r4-plot-labels-added-by-both", "report.py", py_report, title, "plt.xlabel(\"month\")\n",
                  "plt.ylabel(\"amount\")\n"),
      clash("py/r4-script-variable-renamed-vs-new-line", "report.py", py_report,
            {{"monthly = (\n", "by_month = (\n"},
             {"plt.plot(monthly.index, monthly[\"amount\"])", "plt.plot(by_month.index, by_month[\"amount\"])"}},
            {{title, std::string(title) + "print(monthly.describe())\n"}}),
      clash("py/r4-script-column-filter-vs-rename", "report.py", py_report,
            {{"sales = pd.read_csv(\"sales.csv\")\n", "sales = pd.read_csv(\"sales.csv\").rename(columns={\"amount\": \"total\"})\n"},
             {".dropna(subset=[\"amount\"])", ".dropna(subset=[\"total\"])"},
             {"monthly[\"amount\"]", "monthly[\"total\"]"}},
            {{title, std::string(title) + "plt.axhline(monthly[\"amount\"].mean())\n"}}),
  };
}

// bind=True is what gives the task its self argument. The retry case depends on it: one side
// raises max_retries from 3 to 5 and keeps bind=True, while the other side's new except branch
// calls self.retry.
const std::string py_tasks = t(R"--(
from celery import Celery

app = Celery("shop", broker="redis://localhost")


@app.task(bind=True, max_retries=3)
def send_receipt(self, order_id):
    order = load_order(order_id)
    mail(order.email, render_receipt(order))


def checkout(order_id):
    charge(order_id)
    send_receipt.delay(order_id)
)--");

// The variable name and the task_id are separate here: the >> lines use the Python variable, so
// renaming load to load_sales leaves task_id="load" as it was.
const std::string py_dag = t(R"--(
from datetime import datetime

from airflow import DAG
from airflow.operators.python import PythonOperator

default_args = {
    "owner": "data",
    "retries": 1,
}

with DAG("daily_sales", start_date=datetime(2024, 1, 1), default_args=default_args) as dag:
    extract = PythonOperator(task_id="extract", python_callable=run_extract)
    load = PythonOperator(task_id="load", python_callable=run_load)

    extract >> load
)--");

// In both rename clashes one side changes a definition and its known use, while the other adds a
// new use of the old name: send_receipt.apply_async in one, load >> report in the other. In the
// case of the added task, both sides insert after the same load line. The notify and cleanup
// assignments don't depend on each other, but cleanup must stay above load >> cleanup, which reads
// it.
std::vector<MergeScenario> pipeline_edits() {
  const std::string_view load = "    load = PythonOperator(task_id=\"load\", python_callable=run_load)\n";
  return {
      clash("py/r4-task-renamed-vs-new-delay-call", "tasks.py", py_tasks,
            {{"def send_receipt(self", "def email_receipt(self"}, {"    send_receipt.delay(order_id)\n", "    email_receipt.delay(order_id)\n"}},
            {{"    send_receipt.delay(order_id)\n", "    send_receipt.delay(order_id)\n\n\ndef resend(order_id):\n    send_receipt.apply_async((order_id,), countdown=60)\n"}}),
      joined("py/r4-task-retry-vs-body-edit", Topic::Kept, "tasks.py", py_tasks,
             {{"@app.task(bind=True, max_retries=3)", "@app.task(bind=True, max_retries=5)"}},
             {{"    mail(order.email, render_receipt(order))\n", "    try:\n        mail(order.email, render_receipt(order))\n    except ConnectionError as exc:\n        raise self.retry(exc=exc)\n"}}),
      added_after("py/r4-dag-default-args-added-by-both", "dag.py", py_dag, "    \"retries\": 1,\n",
                  "    \"retry_delay\": timedelta(minutes=5),\n", "    \"email_on_failure\": False,\n"),
      joined("py/r4-dag-task-added-vs-dependency-edited", Topic::Kept, "dag.py", py_dag,
             {{load, std::string(load) + "    notify = PythonOperator(task_id=\"notify\", python_callable=send_notice)\n"}},
             {{"    extract >> load\n", "    extract >> load\n    load >> cleanup\n"},
              {load, std::string(load) + "    cleanup = PythonOperator(task_id=\"cleanup\", python_callable=run_cleanup)\n"}}),
      clash("py/r4-dag-task-renamed-vs-new-dependency", "dag.py", py_dag,
            {{"    load = PythonOperator(", "    load_sales = PythonOperator("}, {"    extract >> load\n", "    extract >> load_sales\n"}},
            {{"    extract >> load\n", "    extract >> load\n    load >> report\n"},
             {load, std::string(load) + "    report = PythonOperator(task_id=\"report\", python_callable=run_report)\n"}}),
  };
}

// setUp stores the client on self, and that attribute is the one link between set-up and tests.
// Renaming it therefore affects tests that the renaming side has never seen.
const std::string py_suite = t(R"--(
import unittest

from app import create_app


class ApiTest(unittest.TestCase):
    def setUp(self):
        self.client = create_app().test_client()

    def test_health(self):
        self.assertEqual(self.client.get("/health").status_code, 200)
)--");

// The fixture must set the environment before it calls load_settings(), so added setenv and delenv
// lines belong above the return. The value "test" appears twice, in setenv and in the assertion,
// and a side that changes one has to change the other.
const std::string py_conftest = t(R"--(
import pytest


@pytest.fixture
def settings(monkeypatch):
    monkeypatch.setenv("APP_ENV", "test")
    return load_settings()


def test_env(settings):
    assert settings.env == "test"
)--");

// The attribute clash has one side move self.client to self.api while the other adds test_missing,
// which still reads self.client and would fail with an AttributeError. In the last case the new
// delenv line lands directly below the setenv line that the other side edits, so the edits are
// neighbours without overlapping. Its raising=False lets delenv pass when the variable isn't set.
std::vector<MergeScenario> test_setup_edits() {
  const std::string_view setup = "        self.client = create_app().test_client()\n";
  // This is the last line of the suite. Tests added after it start with a newline so that a blank
  // line separates the methods.
  const std::string_view health_end = "        self.assertEqual(self.client.get(\"/health\").status_code, 200)\n";
  return {
      joined("py/r4-setup-line-vs-teardown-added", Topic::Kept, "test_api.py", py_suite,
             {{setup, std::string(setup) + "        self.tmp = tempfile.mkdtemp()\n"}, {"import unittest\n", "import tempfile\nimport unittest\n"}},
             {{"    def test_health(self):\n", "    def tearDown(self):\n        self.client = None\n\n    def test_health(self):\n"}}),
      clash("py/r4-setup-attribute-renamed-vs-new-test", "test_api.py", py_suite,
            {{"        self.client = create_app()", "        self.api = create_app()"}, {"self.client.get(\"/health\")", "self.api.get(\"/health\")"}},
            {{health_end, std::string(health_end) + "\n    def test_missing(self):\n        self.assertEqual(self.client.get(\"/nope\").status_code, 404)\n"}}),
      added_after("py/r4-tests-added-by-both", "test_api.py", py_suite, health_end,
                  "\n    def test_index(self):\n        self.assertEqual(self.client.get(\"/\").status_code, 200)\n",
                  "\n    def test_login(self):\n        self.assertEqual(self.client.post(\"/login\").status_code, 400)\n"),
      joined("py/r4-monkeypatch-lines-added-apart", Topic::Kept, "conftest.py", py_conftest,
             {{"    monkeypatch.setenv(\"APP_ENV\", \"test\")\n", "    monkeypatch.setenv(\"APP_ENV\", \"test\")\n    monkeypatch.setenv(\"DB_URL\", \"sqlite://\")\n"}},
             {{"    assert settings.env == \"test\"\n", "    assert settings.env == \"test\"\n    assert settings.debug is False\n"}}),
      joined("py/r4-env-line-added-vs-env-value-edited", Topic::Kept, "conftest.py", py_conftest,
             {{"    return load_settings()\n", "    monkeypatch.delenv(\"APP_DEBUG\", raising=False)\n    return load_settings()\n"}},
             {{"\"APP_ENV\", \"test\")", "\"APP_ENV\", \"ci\")"}, {"settings.env == \"test\"", "settings.env == \"ci\""}}),
  };
}

// The raw strings use the delimiter -- because a plain one would end at the first )" in the text,
// and the f-string in __repr__ contains just that. The overload stub stands above the undecorated
// scale, as typing requires the implementation to come last.
const std::string py_shapes = t(R"--(
from typing import overload


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __repr__(self):
        return f"Point({self.x}, {self.y})"


@overload
def scale(v: int) -> int: ...


def scale(v):
    return v * 2
)--");

// A Python class that defines __eq__ without __hash__ becomes unhashable, so the first case must
// keep both methods, which agree because they use the same (x, y) pair. Two __hash__ methods can't
// be kept: the later definition replaces the earlier without an error. They also differ in result,
// since the XOR form gives Point(1, 2) and Point(2, 1) the same value, 1 ^ 2 = 2 ^ 1 = 3. The
// __slots__ case fits because the other side adds an assertion and no new attribute; assigning a
// self.z would fail.
std::vector<MergeScenario> dunder_edits() {
  const std::string_view repr_end = "        return f\"Point({self.x}, {self.y})\"\n";
  // New overloads go after this stub and so stay above the implementation. The float and str
  // versions accept unrelated types, so their order doesn't affect which one a call picks.
  const std::string_view overload_end = "def scale(v: int) -> int: ...\n";
  return {
      joined("py/r4-eq-and-hash-added-by-each", Topic::Kept, "shapes.py", py_shapes,
             {{repr_end, std::string(repr_end) + "\n    def __eq__(self, other):\n        return (self.x, self.y) == (other.x, other.y)\n"}},
             {{"    def __repr__(self):\n", "    def __hash__(self):\n        return hash((self.x, self.y))\n\n    def __repr__(self):\n"}}),
      added_clash("py/r4-hash-added-twice", "shapes.py", py_shapes, repr_end,
                  "\n    def __hash__(self):\n        return hash((self.x, self.y))\n",
                  "\n    def __hash__(self):\n        return hash(self.x) ^ hash(self.y)\n"),
      added_after("py/r4-overloads-added-at-one-place", "shapes.py", py_shapes, overload_end,
                  "\n\n@overload\ndef scale(v: float) -> float: ...\n", "\n\n@overload\ndef scale(v: str) -> str: ...\n"),
      joined("py/r4-slots-vs-init-attribute", Topic::Kept, "shapes.py", py_shapes,
             {{"class Point:\n", "class Point:\n    __slots__ = (\"x\", \"y\")\n\n"}},
             {{"        self.y = y\n", "        self.y = y\n        assert isinstance(x, (int, float))\n"}}),
  };
}

// DEFAULTS is spread first, so keys written below it override it: "timeout": 30 added after
// "debug" turns the default 10 into 30.
const std::string py_settings = t(R"--(
DEFAULTS = {"timeout": 10, "retries": 2}


def build_settings(user):
    settings = {
        **DEFAULTS,
        "debug": False,
    }
    return settings
)--");

// Take user.overrides as {"timeout": 5}. With the spread below "timeout": 30 the setting is 5, and
// with the spread above it the setting is 30, so neither order can be chosen for the user. The
// keys "color" and "lang" differ from each other and from the keys already there, so their order
// leaves the values alone. In the union case, user.flags is the right operand of | and wins over
// "verbose" if it holds that key.
std::vector<MergeScenario> spread_edits() {
  const std::string_view debug = "        \"debug\": False,\n";
  return {
      // A later entry wins: forced keys and an overriding spread at one place
      // give different settings in either order.
      added_clash("py/r4-dict-key-and-spread-added-at-one-place", "settings.py", py_settings, debug,
                  "        \"timeout\": 30,\n", "        **user.overrides,\n"),
      added_after("py/r4-dict-keys-added-at-one-place", "settings.py", py_settings, debug, "        \"color\": True,\n",
                  "        \"lang\": \"en\",\n"),
      joined("py/r4-dict-union-vs-key-added", Topic::Kept, "settings.py", py_settings,
             {{"    return settings\n", "    return settings | user.flags\n"}},
             {{debug, std::string(debug) + "        \"verbose\": user.verbose,\n"}}),
  };
}

// Rules and plugins are lists that can grow, while output is an object in which a repeated key
// keeps its last value. The same kind of insertion is therefore harmless in one block and a
// conflict in the other.
const std::string js_config = t(R"--(
const path = require("path");
const HtmlPlugin = require("html-webpack-plugin");

module.exports = {
  entry: "./src/index.js",
  output: {
    path: path.resolve(__dirname, "dist"),
    filename: "bundle.js",
  },
  module: {
    rules: [
      { test: /\.css$/, use: ["style-loader", "css-loader"] },
    ],
  },
  plugins: [
    new HtmlPlugin({ template: "./src/index.html" }),
  ],
};
)--");

// The spread of defaults comes first, so a key added below keepAlive overrides it, as timeout:
// 5000 does with the default 1000.
const std::string js_options = t(R"--(
const defaults = { retries: 3, timeout: 1000 };

function makeClient(opts) {
  const config = {
    ...defaults,
    keepAlive: true,
  };
  return new Client(config);
}
)--");

// The two new webpack rules match different extensions, .svg against .ts and .tsx, so no file
// depends on their order. Two publicPath lines would parse, yet the lower one would silently win,
// which is why they clash. For timeout: 5000 beside ...opts, an opts.timeout of 200 gives 200 if
// the spread comes last and 5000 if it comes first. The plugin case edits two places on one side,
// because the new MiniCssPlugin() call needs its require line.
std::vector<MergeScenario> config_edits() {
  // The backslash is doubled here because this is an ordinary literal, while the base is a raw
  // string. Both spell /\.css$/, and with a single backslash the anchor would not match the base.
  const std::string_view css = "      { test: /\\.css$/, use: [\"style-loader\", \"css-loader\"] },\n";
  const std::string_view keep = "    keepAlive: true,\n";
  return {
      added_after("js/r4-webpack-rules-added-by-both", "webpack.config.js", js_config, css,
                  "      { test: /\\.svg$/, type: \"asset/resource\" },\n",
                  "      { test: /\\.tsx?$/, use: \"ts-loader\" },\n"),
      joined("js/r4-webpack-plugin-vs-output-edit", Topic::Kept, "webpack.config.js", js_config,
             {{"    new HtmlPlugin({ template: \"./src/index.html\" }),\n",
               "    new HtmlPlugin({ template: \"./src/index.html\" }),\n    new MiniCssPlugin(),\n"},
              {"const HtmlPlugin = require(\"html-webpack-plugin\");\n",
               "const HtmlPlugin = require(\"html-webpack-plugin\");\nconst MiniCssPlugin = require(\"mini-css-extract-plugin\");\n"}},
             {{"    filename: \"bundle.js\",\n", "    filename: \"[name].[contenthash].js\",\n    clean: true,\n"}}),
      added_clash("js/r4-output-key-set-twice", "webpack.config.js", js_config, "    filename: \"bundle.js\",\n",
                  "    publicPath: \"/\",\n", "    publicPath: \"/static/\",\n"),
      added_clash("js/r4-object-key-and-spread-added-at-one-place", "client.js", js_options, keep,
                  "    timeout: 5000,\n", "    ...opts,\n"),
      added_after("js/r4-object-keys-added-after-spread", "client.js", js_options, keep, "    agent: \"zorv\",\n",
                  "    compress: true,\n"),
  };
}

// Express recognises an error handler by its four parameters and reaches it for errors from routes
// registered earlier. The order of the app calls is therefore part of the behaviour.
const std::string js_server = t(R"--(
const express = require("express");

const app = express();

app.get("/users", listUsers);

app.use((err, req, res, next) => {
  res.status(500).json({ error: err.message });
});

app.listen(3000);
)--");

// The names in [user, posts] are bound by position to the calls in Promise.all, so adding an item
// means changing both lists at the same index.
const std::string js_fetch = t(R"--(
async function loadPage(id) {
  const [user, posts] = await Promise.all([
    fetchUser(id),
    fetchPosts(id),
  ]);
  return { user, posts };
}
)--");

// The case with both sides adding an item is written out by hand because it accepts two whole
// texts: comments then likes, or likes then comments. Mixing them, with comments before likes in
// the names but fetchLikes before fetchComments in the calls, would run and put the likes into
// comments. With additions at both ends there is one natural pairing: session, user, posts, likes
// against fetchSession, fetchUser, fetchPosts, fetchLikes. Both sides then edit the same
// destructuring line, one at its front and one at its end.
std::vector<MergeScenario> handler_edits() {
  // Routes are added after this line, which keeps them above the error handler.
  const std::string_view users = "app.get(\"/users\", listUsers);\n";
  return {
      added_after("js/r4-routes-added-before-error-handler", "server.js", js_server, users,
                  "app.get(\"/orders\", listOrders);\n", "app.post(\"/users\", createUser);\n"),
      joined("js/r4-error-handler-edited-vs-route-added", Topic::Kept, "server.js", js_server,
             {{"  res.status(500).json({ error: err.message });\n",
               "  console.error(err);\n  res.status(err.status || 500).json({ error: err.message });\n"}},
             {{users, std::string(users) + "app.delete(\"/users/:id\", removeUser);\n"}}),
      // Each awaited call binds to the name at its place: the two lists must
      // grow in the same order.
      {"js/r4-promise-all-items-added-by-both", Topic::Kept, "page.js", js_fetch,
       edit(js_fetch, {{"[user, posts]", "[user, posts, comments]"}, {"    fetchPosts(id),\n", "    fetchPosts(id),\n    fetchComments(id),\n"},
                       {"{ user, posts }", "{ user, posts, comments }"}}),
       edit(js_fetch, {{"[user, posts]", "[user, posts, likes]"}, {"    fetchPosts(id),\n", "    fetchPosts(id),\n    fetchLikes(id),\n"},
                       {"{ user, posts }", "{ user, posts, likes }"}}),
       {edit(js_fetch, {{"[user, posts]", "[user, posts, comments, likes]"},
                        {"    fetchPosts(id),\n", "    fetchPosts(id),\n    fetchComments(id),\n    fetchLikes(id),\n"},
                        {"{ user, posts }", "{ user, posts, comments, likes }"}}),
        edit(js_fetch, {{"[user, posts]", "[user, posts, likes, comments]"},
                        {"    fetchPosts(id),\n", "    fetchPosts(id),\n    fetchLikes(id),\n    fetchComments(id),\n"},
                        {"{ user, posts }", "{ user, posts, likes, comments }"}})}},
      joined("js/r4-promise-all-items-added-at-both-ends", Topic::Kept, "page.js", js_fetch,
             {{"    fetchUser(id),\n", "    fetchSession(id),\n    fetchUser(id),\n"}, {"[user,", "[session, user,"}},
             {{"    fetchPosts(id),\n", "    fetchPosts(id),\n    fetchLikes(id),\n"}, {"user, posts]", "user, posts, likes]"},
              {"{ user, posts }", "{ user, posts, likes }"}}),
  };
}

// The schema is GraphQL inside a template literal, so to JavaScript its lines are string content
// and not statements. Query.users appears twice, as a field in the schema and as a resolver, and
// the two are linked by name.
const std::string js_schema = t(R"--(
const typeDefs = `
  type User {
    id: ID!
    name: String
  }

  type Query {
    users: [User]
  }
`;

const resolvers = {
  Query: {
    users: () => db.users.findMany({
      where: { active: true },
    }),
  },
};

module.exports = { typeDefs, resolvers };
)--");

// The query-field case changes the schema and the resolver on one side, since user(id) needs both.
// Its second pair starts at the line closing findMany, and the other side's orderBy goes just
// above that line, so the insertions have one unchanged line between them. The options take and
// include are different keys and can share the object, but take: 50 and take: 20 are the same key,
// where the lower one would win unnoticed.
std::vector<MergeScenario> graphql_edits() {
  const std::string_view name = "    name: String\n";
  const std::string_view where = "      where: { active: true },\n";
  return {
      added_after("js/r4-schema-fields-added-by-both", "schema.js", js_schema, name, "    email: String\n",
                  "    age: Int\n"),
      joined("js/r4-query-field-vs-resolver-option", Topic::Kept, "schema.js", js_schema,
             {{"    users: [User]\n", "    users: [User]\n    user(id: ID!): User\n"},
              {"    }),\n  },\n", "    }),\n    user: (_, { id }) => db.users.findUnique({ where: { id } }),\n  },\n"}},
             {{where, std::string(where) + "      orderBy: { name: \"asc\" },\n"}}),
      added_after("js/r4-query-options-added-by-both", "schema.js", js_schema, where, "      take: 50,\n",
                  "      include: { posts: true },\n"),
      added_clash("js/r4-query-option-set-twice", "schema.js", js_schema, where, "      take: 50,\n", "      take: 20,\n"),
  };
}

// A private name must be declared in the class that uses it, and this is checked when the code is
// parsed. A leftover #count after a rename would thus stop the whole module from loading, not just
// the method that uses it.
const std::string js_counter = t(R"--(
export class Counter {
  #count = 0;

  increment() {
    this.#count += 1;
  }

  get value() {
    return this.#count;
  }
}
)--");

const std::string js_iter = t(R"--(
export class Bag {
  constructor() {
    this.items = [];
  }

  add(item) {
    this.items.push(item);
  }
}
)--");

// A getter and a setter for size share a name but form one property, so they may come from
// different sides. Two getters may not: the later replaces the earlier, and for items ["a", "a"]
// one returns 2 and the other 1. Computed keys follow the same rule. Symbol.iterator and
// Symbol.toPrimitive are different members, while a generator and a plain method both keyed by
// Symbol.iterator are the same member, even though their spelling differs by the star.
std::vector<MergeScenario> class_member_edits() {
  // The anchor includes the closing brace so that a new method lands after the getter and not
  // inside it. The same holds for add_end below.
  const std::string_view value_end = "    return this.#count;\n  }\n";
  const std::string_view add_end = "    this.items.push(item);\n  }\n";
  return {
      clash("js/r4-private-field-renamed-vs-new-method", "counter.js", js_counter,
            {{"  #count = 0;", "  #total = 0;"}, {"    this.#count += 1;", "    this.#total += 1;"}, {"    return this.#count;", "    return this.#total;"}},
            {{value_end, std::string(value_end) + "\n  reset() {\n    this.#count = 0;\n  }\n"}}),
      joined("js/r4-getter-and-setter-added-by-each", Topic::Kept, "bag.js", js_iter,
             {{add_end, std::string(add_end) + "\n  get size() {\n    return this.items.length;\n  }\n"}},
             {{"  add(item) {\n", "  set size(n) {\n    this.items.length = n;\n  }\n\n  add(item) {\n"}}),
      added_clash("js/r4-getter-added-twice", "bag.js", js_iter, add_end,
                  "\n  get size() {\n    return this.items.length;\n  }\n",
                  "\n  get size() {\n    return new Set(this.items).size;\n  }\n"),
      added_after("js/r4-symbol-methods-added-by-both", "bag.js", js_iter, add_end,
                  "\n  *[Symbol.iterator]() {\n    yield* this.items;\n  }\n",
                  "\n  [Symbol.toPrimitive]() {\n    return this.items.length;\n  }\n"),
      added_clash("js/r4-same-symbol-method-added-twice", "bag.js", js_iter, add_end,
                  "\n  *[Symbol.iterator]() {\n    yield* this.items;\n  }\n",
                  "\n  [Symbol.iterator]() {\n    return this.items.values();\n  }\n"),
      joined("js/r4-private-field-added-vs-getter-edited", Topic::Kept, "counter.js", js_counter,
             {{"  #count = 0;\n", "  #count = 0;\n  #step = 1;\n"}, {"    this.#count += 1;", "    this.#count += this.#step;"}},
             {{"    return this.#count;", "    return Math.max(0, this.#count);"}}),
  };
}

// Several declarations here depend on each other. The satisfies clause demands a label for every
// Role, the interface and the namespace Session merge under one name, and Handler is computed from
// Evt. The import and exports make the text a module, which lets declare module "express" extend
// the existing types.
const std::string ts_types = t(R"--(
import "express";

export enum Role {
  Admin = "admin",
  Viewer = "viewer",
}

export const roleLabels = {
  [Role.Admin]: "Administrator",
  [Role.Viewer]: "Viewer",
} satisfies Record<Role, string>;

export interface Session {
  id: string;
}

export namespace Session {
  export function create(id: string): Session {
    return { id };
  }
}

declare module "express" {
  interface Request {
    session?: Session;
  }
}

type Evt = "click" | "focus";
export type Handler = `on${Capitalize<Evt>}`;
)--");

// Adding the required field expires forces a second edit in create, whose result would otherwise
// no longer be a Session. The pair that adds isValid runs on to the word declare because the
// closing braces alone also occur at the end of the express block. In the last case the sides edit
// neighbouring lines: "blur" yields "onBlur" through the template type, so the merged Handler is
// "onClick", "onFocus", "onBlur" or "onReady". The two tenant fields clash because one property
// can't be declared as both string and number.
std::vector<MergeScenario> ts_declaration_edits() {
  const std::string_view viewer_label = "  [Role.Viewer]: \"Viewer\",\n";
  const std::string_view session_id = "  id: string;\n";
  const std::string_view request = "    session?: Session;\n";
  return {
      joined("ts/r4-enum-member-and-label-vs-label-edit", Topic::Kept, "types.ts", ts_types,
             {{"  Viewer = \"viewer\",\n", "  Viewer = \"viewer\",\n  Editor = \"editor\",\n"},
              {viewer_label, std::string(viewer_label) + "  [Role.Editor]: \"Editor\",\n"}},
             {{"  [Role.Admin]: \"Administrator\",", "  [Role.Admin]: \"Admin\","}}),
      // A record that must hold every role misses the one the other side adds.
      clash("ts/r4-enum-member-added-vs-new-exhaustive-record", "types.ts", ts_types,
            {{"  Viewer = \"viewer\",\n", "  Viewer = \"viewer\",\n  Editor = \"editor\",\n"},
             {viewer_label, std::string(viewer_label) + "  [Role.Editor]: \"Editor\",\n"}},
            {{"} satisfies Record<Role, string>;\n",
              "} satisfies Record<Role, string>;\n\nexport const roleIcons = {\n  [Role.Admin]: \"shield\",\n  [Role.Viewer]: \"eye\",\n} satisfies Record<Role, string>;\n"}}),
      joined("ts/r4-interface-field-vs-namespace-function", Topic::Kept, "types.ts", ts_types,
             {{session_id, std::string(session_id) + "  expires: number;\n"},
              {"    return { id };\n", "    return { id, expires: Date.now() + 3600_000 };\n"}},
             {{"  }\n}\n\ndeclare", "  }\n\n  export function isValid(s: Session): boolean {\n    return s.id.length > 0;\n  }\n}\n\ndeclare"}}),
      added_after("ts/r4-augmented-request-fields-added-by-both", "types.ts", ts_types, request, "    userId?: string;\n",
                  "    traceId?: string;\n"),
      added_clash("ts/r4-augmented-field-typed-twice", "types.ts", ts_types, request, "    tenant?: string;\n",
                  "    tenant?: number;\n"),
      joined("ts/r4-union-member-vs-template-type-edit", Topic::Kept, "types.ts", ts_types,
             {{"type Evt = \"click\" | \"focus\";", "type Evt = \"click\" | \"focus\" | \"blur\";"}},
             {{"export type Handler = `on${Capitalize<Evt>}`;", "export type Handler = `on${Capitalize<Evt>}` | \"onReady\";"}}),
  };
}

// The template refers to the field by name from inside a string, so renaming label means changing
// the decorator's text as well as the class body.
const std::string ts_component = t(R"--(
import { Component, Input } from "@angular/core";

@Component({ selector: "app-badge", template: "<span>{{ label }}</span>" })
export class BadgeComponent {
  @Input() label = "";

  size = 10;
}
)--");

// In the rename clash, one side changes label to text in both the field and the template, while
// the other adds a getter that reads this.label. The lines don't overlap, but the getter would
// refer to a property the class no longer has. In the first case the decorator sits on its own
// line above size, so the field's own line stays unchanged.
std::vector<MergeScenario> field_decorator_edits() {
  return {
      joined("ts/r4-field-decorated-vs-initializer-edit", Topic::Kept, "badge.component.ts", ts_component,
             {{"  size = 10;\n", "  @Input()\n  size = 10;\n"}},
             {{"  @Input() label = \"\";\n", "  @Input() label = \"new\";\n"}}),
      added_after("ts/r4-decorated-fields-added-by-both", "badge.component.ts", ts_component, "  @Input() label = \"\";\n",
                  "  @Input() color = \"gray\";\n", "  @Input() disabled = false;\n"),
      clash("ts/r4-input-renamed-vs-template-use", "badge.component.ts", ts_component,
            {{"  @Input() label = \"\";", "  @Input() text = \"\";"}, {"<span>{{ label }}</span>", "<span>{{ text }}</span>"}},
            {{"  size = 10;\n", "  size = 10;\n\n  get upper(): string {\n    return this.label.toUpperCase();\n  }\n"}}),
  };
}

// The logging module fills the %s marks from the arguments that follow, so the number of marks and
// arguments must agree: two marks here, for user and ip.
const std::string py_fmt = t(R"--(
import logging

log = logging.getLogger(__name__)


def login(user, ip):
    log.info(
        "user %s logged in from %s",
        user,
        ip,
    )
    return True
)--");

// The f-string edit folds the message, user and ip lines into one, so the other side's change to
// the ip line has nowhere to go. When the other side adds agent, it raises both counts from two to
// three. Keeping that argument beside the f-string would leave a value with no mark to fill. In
// the joined case the closing parenthesis of the log call stays unchanged between the two edits.
std::vector<MergeScenario> format_edits() {
  return {
      clash("py/r4-percent-to-fstring-vs-argument-edit", "auth.py", py_fmt,
            {{"        \"user %s logged in from %s\",\n        user,\n        ip,\n", "        f\"user {user} logged in from {ip}\",\n"}},
            {{"        ip,\n", "        ip or \"-\",\n"}}),
      clash("py/r4-percent-to-fstring-vs-argument-added", "auth.py", py_fmt,
            {{"        \"user %s logged in from %s\",\n        user,\n        ip,\n", "        f\"user {user} logged in from {ip}\",\n"}},
            {{"\"user %s logged in from %s\"", "\"user %s logged in from %s (%s)\""}, {"        ip,\n", "        ip,\n        agent,\n"}}),
      joined("py/r4-log-call-vs-return-edit", Topic::Kept, "auth.py", py_fmt,
             {{"        ip,\n    )\n", "        ip,\n        extra={\"event\": \"login\"},\n    )\n"}},
             {{"    return True\n", "    audit(user)\n    return True\n"}}),
  };
}

}  // namespace

// Call this once static initialization is done. The base texts are std::string objects built at
// start-up, so an initializer in another source file could run before they exist.
std::vector<MergeScenario> round_four_script_edits() {
  std::vector<MergeScenario> all;
  // The braces form an initializer_list of function pointers, which works because the builders
  // share one signature; one that took a parameter would stop the type from being deduced. A new
  // group has to be named here for its cases to be returned, and the cases come out in this order.
  for (auto part : {data_script_edits, pipeline_edits, test_setup_edits, dunder_edits, spread_edits, config_edits,
                    handler_edits, graphql_edits, class_member_edits, ts_declaration_edits, field_decorator_edits,
                    format_edits}) {
    // part() returns a temporary vector that the loop keeps alive until it ends, so its elements
    // can be moved from instead of copying their long texts.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
