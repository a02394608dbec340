// Everyday parallel edits of Python, JavaScript and TypeScript, fifth
// group: one line extended by both sides (export lists, props, paired
// results), handlers and branches added at one place, boilerplate lines
// added twice, decorated functions moved, dataclass field order, module
// systems and path rewrites, fixtures, strategies, CLIs, validators,
// serializers, blueprints, stores, reducers, routers, stories, overloads,
// abstract members and enums rewritten as unions.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// ---- one line extended by both sides ------------------------------------

const std::string py_init = t(R"--(
from .loader import load
from .saver import save

__all__ = ["load", "save"]
)--");

// Adding a module here touches two kinds of place: a new line beside the last require, and a name
// inside the braces of the one-line export. The first is an insertion, the second an edit of a
// line that the other side edits too.
const std::string js_exports = t(R"--(
const { load } = require("./load");
const { save } = require("./save");

module.exports = { load, save };
)--");

// CardProps already declares footer and image as optional, while Card takes out just title and
// body. A side can start using one of them without touching the type, so the edits meet on the
// parameter line and stay apart in the markup.
const std::string tsx_card = t(R"--(
import React from "react";

type CardProps = { title: string; body: string; footer?: string; image?: string };

export function Card({ title, body }: CardProps) {
  return (
    <section className="card">
      <h2>{title}</h2>
      <p>{body}</p>
    </section>
  );
}
)--");

// fetchComments and fetchLikes are imported in advance, so neither side has to edit the import
// line. What both sides do change is the line with the destructuring and the Promise.all call, and
// the returned object.
const std::string ts_pair = t(R"--(
import { fetchUser, fetchPosts, fetchComments, fetchLikes } from "./api";

export async function loadProfile(id: string) {
  const [user, posts] = await Promise.all([fetchUser(id), fetchPosts(id)]);
  return { user, posts };
}
)--");

const std::string py_gather = t(R"--(
import asyncio

from .api import fetch_user, fetch_posts, fetch_comments, fetch_likes


async def load_profile(user_id):
    user, posts = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id))
    return {"user": user, "posts": posts}
)--");

// Two positional strategies meet two parameters: the integers go to qty and the text to code. A
// strategy added to the decorator therefore needs a parameter at the matching place, and the call
// in the body must pass it on.
const std::string py_given = t(R"--(
from hypothesis import given
from hypothesis import strategies as st

from shop.pricing import price


@given(st.integers(min_value=0), st.text())
def test_price_is_never_negative(qty, code):
    assert price(qty, code) >= 0
)--");

// wait_exponential is imported though the base does not call it, so a side can add a wait argument
// by editing the decorator line alone.
const std::string py_retry = t(R"--(
from tenacity import retry, stop_after_attempt, wait_exponential

import httpx


@retry(stop=stop_after_attempt(3))
def fetch(url):
    return httpx.get(url, timeout=5).json()
)--");

// structlog runs processors in list order, each handing its result to the next. JSONRenderer turns
// the event into a string, so it has to stay last; new processors go between add_log_level and it,
// which is where the search text "add_log_level, " puts them.
const std::string py_structlog = t(R"--(
import structlog

structlog.configure(processors=[structlog.processors.add_log_level, structlog.processors.JSONRenderer()])
)--");

// Each side imports a name and lists it in the one-line "__all__": the
// imports and the list each in either order.
MergeScenario all_list() {
  // Serves as the search key for the import line. The std::string copy s below exists for joining,
  // since + is needed to append the new import to it.
  const std::string_view saver = "from .saver import save\n";
  const std::string s(saver), parse = "from .parser import parse\n", dump = "from .dumper import dump\n";
  // The key takes in the closing bracket after "save", so the new name is appended at the end of
  // the list. The last member, the accepted results, starts empty and is filled by the loops
  // below.
  MergeScenario out{"py/r5-all-list-extended-by-both", Topic::Kept, "__init__.py", py_init,
                    edit(py_init, {{saver, s + parse}, {"\"save\"]", "\"save\", \"parse\"]"}}),
                    edit(py_init, {{saver, s + dump}, {"\"save\"]", "\"save\", \"dump\"]"}}),
                    {}};
  // Two orders of the imports times two orders of the list give four accepted texts. Imports in
  // the order parse, dump beside a list in the order dump, parse are therefore accepted too,
  // because the two orders do not depend on each other.
  for (const std::string& imports : {s + parse + dump, s + dump + parse})
    for (const char* list : {"\"save\", \"parse\", \"dump\"]", "\"save\", \"dump\", \"parse\"]"})
      out.expected.push_back(edit(py_init, {{saver, imports}, {"\"save\"]", list}}));
  return out;
}

// Both sides add to the same physical line, which a merge by whole lines sees as two rival
// versions of it. The expected texts ask for the additions to be combined within the line. Where
// two places must agree, as names and calls do, an accepted text uses one order in both of them;
// where one side changes a value and the other adds a keyword, a single text is accepted.
std::vector<MergeScenario> one_line_extensions() {
  // The export case accepts two texts, not the four of all_list: the requires and the exported
  // names have to share one order, parse before dump or dump before parse. The card case lets just
  // the destructured names vary, since the image goes above the title and the footer below the
  // body at fixed places. In the first retry case the 5 from one side and the wait argument from
  // the other must both appear.
  return {
      all_list(),
      {"js/r5-module-exports-extended-by-both", Topic::Kept, "index.js", js_exports,
       edit(js_exports, {{"const { save } = require(\"./save\");\n",
                          "const { save } = require(\"./save\");\nconst { parse } = require(\"./parse\");\n"},
                         {"{ load, save }", "{ load, save, parse }"}}),
       edit(js_exports, {{"const { save } = require(\"./save\");\n",
                          "const { save } = require(\"./save\");\nconst { dump } = require(\"./dump\");\n"},
                         {"{ load, save }", "{ load, save, dump }"}}),
       {t(R"--(
const { load } = require("./load");
const { save } = require("./save");
const { parse } = require("./parse");
const { dump } = require("./dump");

module.exports = { load, save, parse, dump };
)--"),
        t(R"--(
const { load } = require("./load");
const { save } = require("./save");
const { dump } = require("./dump");
const { parse } = require("./parse");

module.exports = { load, save, dump, parse };
)--")}},
      {"tsx/r5-props-destructuring-extended-by-both", Topic::Kept, "Card.tsx", tsx_card,
       edit(tsx_card, {{"{ title, body }", "{ title, body, footer }"},
                       {"      <p>{body}</p>\n", "      <p>{body}</p>\n      {footer && <footer>{footer}</footer>}\n"}}),
       edit(tsx_card, {{"{ title, body }", "{ title, body, image }"},
                       {"      <h2>{title}</h2>\n", "      {image && <img src={image} alt=\"\" />}\n      <h2>{title}</h2>\n"}}),
       {edit(tsx_card, {{"{ title, body }", "{ title, body, footer, image }"},
                        {"      <h2>{title}</h2>\n", "      {image && <img src={image} alt=\"\" />}\n      <h2>{title}</h2>\n"},
                        {"      <p>{body}</p>\n", "      <p>{body}</p>\n      {footer && <footer>{footer}</footer>}\n"}}),
        edit(tsx_card, {{"{ title, body }", "{ title, body, image, footer }"},
                        {"      <h2>{title}</h2>\n", "      {image && <img src={image} alt=\"\" />}\n      <h2>{title}</h2>\n"},
                        {"      <p>{body}</p>\n", "      <p>{body}</p>\n      {footer && <footer>{footer}</footer>}\n"}})}},
      // The names and the calls pair up by position: a merge must keep them zipped.
      {"ts/r5-promise-all-pair-extended-by-both", Topic::Kept, "profile.ts", ts_pair,
       edit(ts_pair, {{"[user, posts] = await Promise.all([fetchUser(id), fetchPosts(id)]);",
                       "[user, posts, comments] = await Promise.all([fetchUser(id), fetchPosts(id), fetchComments(id)]);"},
                      {"{ user, posts }", "{ user, posts, comments }"}}),
       edit(ts_pair, {{"[user, posts] = await Promise.all([fetchUser(id), fetchPosts(id)]);",
                       "[user, posts, likes] = await Promise.all([fetchUser(id), fetchPosts(id), fetchLikes(id)]);"},
                      {"{ user, posts }", "{ user, posts, likes }"}}),
       {edit(ts_pair, {{"[user, posts] = await Promise.all([fetchUser(id), fetchPosts(id)]);",
                        "[user, posts, comments, likes] = await Promise.all([fetchUser(id), fetchPosts(id), "
                        "fetchComments(id), fetchLikes(id)]);"},
                       {"{ user, posts }", "{ user, posts, comments, likes }"}}),
        edit(ts_pair, {{"[user, posts] = await Promise.all([fetchUser(id), fetchPosts(id)]);",
                        "[user, posts, likes, comments] = await Promise.all([fetchUser(id), fetchPosts(id), "
                        "fetchLikes(id), fetchComments(id)]);"},
                       {"{ user, posts }", "{ user, posts, likes, comments }"}})}},
      {"py/r5-gather-pair-extended-by-both", Topic::Kept, "profile.py", py_gather,
       edit(py_gather, {{"user, posts = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id))",
                         "user, posts, comments = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id), "
                         "fetch_comments(user_id))"},
                        {"\"posts\": posts}", "\"posts\": posts, \"comments\": comments}"}}),
       edit(py_gather, {{"user, posts = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id))",
                         "user, posts, likes = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id), "
                         "fetch_likes(user_id))"},
                        {"\"posts\": posts}", "\"posts\": posts, \"likes\": likes}"}}),
       {edit(py_gather, {{"user, posts = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id))",
                          "user, posts, comments, likes = await asyncio.gather(fetch_user(user_id), "
                          "fetch_posts(user_id), fetch_comments(user_id), fetch_likes(user_id))"},
                         {"\"posts\": posts}", "\"posts\": posts, \"comments\": comments, \"likes\": likes}"}}),
        edit(py_gather, {{"user, posts = await asyncio.gather(fetch_user(user_id), fetch_posts(user_id))",
                          "user, posts, likes, comments = await asyncio.gather(fetch_user(user_id), "
                          "fetch_posts(user_id), fetch_likes(user_id), fetch_comments(user_id))"},
                         {"\"posts\": posts}", "\"posts\": posts, \"likes\": likes, \"comments\": comments}"}})}},
      // The strategies and the test's parameters pair up by position.
      {"py/r5-given-strategies-extended-by-both", Topic::Kept, "test_pricing.py", py_given,
       edit(py_given, {{"st.text())", "st.text(), st.booleans())"},
                       {"(qty, code):", "(qty, code, member):"},
                       {"price(qty, code)", "price(qty, code, member=member)"}}),
       edit(py_given, {{"st.text())", "st.text(), st.floats(0, 1))"},
                       {"(qty, code):", "(qty, code, discount):"},
                       {"price(qty, code)", "price(qty, code, discount=discount)"}}),
       {edit(py_given, {{"st.text())", "st.text(), st.booleans(), st.floats(0, 1))"},
                        {"(qty, code):", "(qty, code, member, discount):"},
                        {"price(qty, code)", "price(qty, code, member=member, discount=discount)"}}),
        edit(py_given, {{"st.text())", "st.text(), st.floats(0, 1), st.booleans())"},
                        {"(qty, code):", "(qty, code, discount, member):"},
                        {"price(qty, code)", "price(qty, code, discount=discount, member=member)"}})}},
      {"py/r5-structlog-processors-extended-on-one-line", Topic::Kept, "log.py", py_structlog,
       edit(py_structlog, {{"add_log_level, ", "add_log_level, structlog.processors.TimeStamper(fmt=\"iso\"), "}}),
       edit(py_structlog, {{"add_log_level, ", "add_log_level, structlog.stdlib.add_logger_name, "}}),
       {edit(py_structlog, {{"add_log_level, ", "add_log_level, structlog.processors.TimeStamper(fmt=\"iso\"), structlog.stdlib.add_logger_name, "}}),
        edit(py_structlog, {{"add_log_level, ", "add_log_level, structlog.stdlib.add_logger_name, structlog.processors.TimeStamper(fmt=\"iso\"), "}})}},
      // One keyword changed, another added, on one decorator line.
      {"py/r5-retry-arguments-edited-on-one-line", Topic::Kept, "client.py", py_retry,
       edit(py_retry, {{"stop_after_attempt(3))", "stop_after_attempt(5))"}}),
       edit(py_retry, {{"stop_after_attempt(3))", "stop_after_attempt(3), wait=wait_exponential(max=10))"}}),
       {edit(py_retry, {{"stop_after_attempt(3))", "stop_after_attempt(5), wait=wait_exponential(max=10))"}})}},
      // Both set the same keyword of one call to different values.
      clash("py/r5-retry-same-keyword-set-twice", "client.py", py_retry,
            {{"stop_after_attempt(3))", "stop_after_attempt(3), wait=wait_exponential(max=10))"}},
            {{"stop_after_attempt(3))", "stop_after_attempt(3), wait=wait_exponential(max=60))"}}),
  };
}

// ---- handlers and branches added at one place ------------------------------

const std::string py_config_load = t(R"--(
import json
import logging

log = logging.getLogger(__name__)


def read_config(path):
    try:
        with open(path) as fh:
            return json.load(fh)
    except FileNotFoundError:
        log.info("no config at %s", path)
        return {}
)--");

// The branches compare cmd with string literals, and a value can equal just one of several
// different literals. Branches for new literals can thus stand in either order, as long as they
// come before the else that raises.
const std::string py_dispatch = t(R"--(
def run(cmd, service):
    if cmd == "start":
        service.start()
    elif cmd == "stop":
        service.stop()
    else:
        raise SystemExit(f"unknown command {cmd}")
)--");

// The tests run from heavy to light and the first that holds decides: 40 is freight, 10 is parcel,
// 2 is letter. A branch added after the parcel one sees weights of 5 or less, so its bound matters
// just within that range.
const std::string py_bands = t(R"--(
def shipping_band(weight):
    if weight > 30:
        return "freight"
    elif weight > 5:
        return "parcel"
    else:
        return "letter"
)--");

// The cases return, so none falls through into the next. A new case for another action type can be
// put in after "remove" without changing what the existing ones do, and two such cases do not
// depend on their order.
const std::string js_reducer = t(R"--(
export function cartReducer(state, action) {
  switch (action.type) {
    case "add":
      return { ...state, items: [...state.items, action.item] };
    case "remove":
      return { ...state, items: state.items.filter((i) => i.id !== action.id) };
    default:
      return state;
  }
}
)--");

// NotFound and Conflict derive directly from ApiError and not from each other, so a clause for one
// does not catch the other. A clause for ApiError catches both. That lets one base serve a case
// that merges and a case that clashes.
const std::string py_api_errors = t(R"--(
class ApiError(Exception):
    pass


class NotFound(ApiError):
    pass


class Conflict(ApiError):
    pass


def fetch(client, path):
    try:
        return client.get(path)
    except TimeoutError:
        return None
)--");

// Callers fill host and port by position, so the third position is the place both sides claim when
// each appends a parameter.
const std::string py_connect = t(R"--(
def connect(host, port):
    return open_socket(host, port)
)--");

// Two alternatives are added after the same line, and the question is whether one input could
// match both. If none can, their order has no effect and the case is built with added_after. If
// one can, the first written would win, so picking an order means picking a behaviour, and the
// case is a clash.
std::vector<MergeScenario> handler_edits() {
  // The last line of the FileNotFoundError clause, and the one place in py_config_load with this
  // text. What is added after it becomes a further clause of the same try.
  const std::string_view handler = "        return {}\n";
  // Traced for the bounds case: a weight of 2 passes both new tests, so it is "small-parcel" if
  // the test against 1 comes first and "large-letter" if the test against 0.5 does. In the
  // parameter case quick passes 1 as a timeout and stubborn passes 9 as retries, both in third
  // position; with the signature (host, port, timeout, retries) the 9 would become a timeout and
  // retries would be missing.
  return {
      // A permission error and a parse error: no exception is both.
      added_after("py/r5-disjoint-except-clauses-at-one-place", "config.py", py_config_load, handler,
                  "    except PermissionError:\n        log.warning(\"cannot read %s\", path)\n        return {}\n",
                  "    except json.JSONDecodeError as exc:\n        raise SystemExit(f\"bad config: {exc}\")\n"),
      // IsADirectoryError is an OSError: which clause catches it depends on their order.
      added_clash("py/r5-overlapping-except-clauses-at-one-place", "config.py", py_config_load, handler,
                  "    except IsADirectoryError:\n        raise SystemExit(f\"{path} is a directory\")\n",
                  "    except OSError as exc:\n        log.error(\"cannot read %s: %s\", path, exc)\n        return {}\n"),
      added_after("py/r5-elif-on-distinct-literals-at-one-place", "cli.py", py_dispatch,
                  "        service.stop()\n", "    elif cmd == \"status\":\n        print(service.status())\n",
                  "    elif cmd == \"restart\":\n        service.stop()\n        service.start()\n"),
      // Overlapping bounds: the first test that holds wins.
      added_clash("py/r5-elif-on-overlapping-bounds-at-one-place", "shipping.py", py_bands,
                  "        return \"parcel\"\n", "    elif weight > 1:\n        return \"small-parcel\"\n",
                  "    elif weight > 0.5:\n        return \"large-letter\"\n"),
      // Two of the file's own exception classes, neither derived from the other.
      added_after("py/r5-own-disjoint-exceptions-handled-at-one-place", "api.py", py_api_errors,
                  "        return None\n", "    except NotFound:\n        return {}\n",
                  "    except Conflict:\n        raise RuntimeError(path)\n"),
      added_clash("py/r5-own-exception-and-its-base-handled-at-one-place", "api.py", py_api_errors,
                  "        return None\n", "    except NotFound:\n        return {}\n",
                  "    except ApiError as exc:\n        raise RuntimeError(path) from exc\n"),
      // A parameter appended by each: their calls pass them by position.
      clash("py/r5-parameters-appended-on-one-line", "net.py", py_connect,
            {{"def connect(host, port):", "def connect(host, port, timeout):"},
             {"    return open_socket(host, port)\n", "    return open_socket(host, port, timeout=timeout)\n\n\ndef quick(host):\n    return connect(host, 80, 1)\n"}},
            {{"def connect(host, port):", "def connect(host, port, retries):"},
             {"    return open_socket(host, port)\n", "    return retry(open_socket, retries, host, port)\n\n\ndef stubborn(host):\n    return connect(host, 80, 9)\n"}}),
      added_after("js/r5-reducer-cases-added-at-one-place", "cart.js", js_reducer,
                  "      return { ...state, items: state.items.filter((i) => i.id !== action.id) };\n",
                  "    case \"clear\":\n      return { ...state, items: [] };\n",
                  "    case \"setCoupon\":\n      return { ...state, coupon: action.code };\n"),
      // The same action handled twice: a switch takes the first matching case.
      added_clash("js/r5-reducer-same-case-added-twice", "cart.js", js_reducer,
                  "      return { ...state, items: state.items.filter((i) => i.id !== action.id) };\n",
                  "    case \"clear\":\n      return { ...state, items: [] };\n",
                  "    case \"clear\":\n      return { items: [], coupon: null };\n"),
  };
}

// ---- boilerplate lines added twice ---------------------------------------

const std::string py_jobs = t(R"--(
import logging
import time

RETRY_DELAY = 2


def run_job(job):
    job.start()
    return job.wait()


def retry_job(job):
    time.sleep(RETRY_DELAY)
    return run_job(job)
)--");

// The file opens straight with a require, so there is room above it for lines that must come
// first. A "use strict" directive counts just when it precedes the other statements, and a "#!"
// line has to be the very first line.
const std::string js_cli = t(R"--(
const path = require("path");

function main(argv) {
  const target = path.resolve(argv[2] || ".");
  console.log(target);
}

main(process.argv);
)--");

// The base calls submit without importing it, which gives both sides a reason to add the same
// import line. They put it after different neighbours, so the two additions do not meet at one
// place.
const std::string ts_form = t(R"--(
import { useState } from "react";
import { Button } from "./Button";

export function SignupForm() {
  const [email, setEmail] = useState("");
  return <Button onClick={() => submit(email)}>Sign up</Button>;
}
)--");

// Both sides bring in the same line, but at different places or beside other lines, so a merge by
// place alone would keep it twice. The expected texts hold it once, together with the code from
// both sides that relies on it. A new case here should use the shared line on both sides or differ
// in its surroundings, or it shows nothing beyond two equal edits.
std::vector<MergeScenario> boilerplate_edits() {
  // The logger line may stay at either side's place, as both are at module level and run before a
  // job function is called. For the Python import a single place is accepted, the earlier one
  // after "import logging"; RETRY_DELAY reads os while the module loads, so the import has to come
  // before it. In the "use strict" case the second side already contains what the first adds, so
  // the expected text equals that second side. The SignupForm import is accepted after either
  // neighbour.
  return {
      // The same logger line, each side at its own place: one is enough.
      {"py/r5-same-logger-line-added-at-two-places", Topic::Kept, "jobs.py", py_jobs,
       edit(py_jobs, {{"import time\n", "import time\n\nlog = logging.getLogger(__name__)\n"},
                      {"    job.start()\n", "    log.info(\"starting %s\", job)\n    job.start()\n"}}),
       edit(py_jobs, {{"RETRY_DELAY = 2\n", "RETRY_DELAY = 2\nlog = logging.getLogger(__name__)\n"},
                      {"    time.sleep(RETRY_DELAY)\n", "    log.warning(\"retrying %s\", job)\n    time.sleep(RETRY_DELAY)\n"}}),
       {edit(py_jobs, {{"import time\n", "import time\n\nlog = logging.getLogger(__name__)\n"},
                       {"    job.start()\n", "    log.info(\"starting %s\", job)\n    job.start()\n"},
                       {"    time.sleep(RETRY_DELAY)\n", "    log.warning(\"retrying %s\", job)\n    time.sleep(RETRY_DELAY)\n"}}),
        edit(py_jobs, {{"RETRY_DELAY = 2\n", "RETRY_DELAY = 2\nlog = logging.getLogger(__name__)\n"},
                       {"    job.start()\n", "    log.info(\"starting %s\", job)\n    job.start()\n"},
                       {"    time.sleep(RETRY_DELAY)\n", "    log.warning(\"retrying %s\", job)\n    time.sleep(RETRY_DELAY)\n"}})},
       true},
      {"py/r5-same-import-added-at-two-places", Topic::Kept, "jobs.py", py_jobs,
       edit(py_jobs, {{"import logging\n", "import logging\nimport os\n"},
                      {"RETRY_DELAY = 2\n", "RETRY_DELAY = int(os.environ.get(\"RETRY_DELAY\", \"2\"))\n"}}),
       edit(py_jobs, {{"import time\n", "import time\nimport os\n"},
                      {"    return job.wait()\n", "    return job.wait(timeout=os.cpu_count())\n"}}),
       {edit(py_jobs, {{"import logging\n", "import logging\nimport os\n"},
                       {"RETRY_DELAY = 2\n", "RETRY_DELAY = int(os.environ.get(\"RETRY_DELAY\", \"2\"))\n"},
                       {"    return job.wait()\n", "    return job.wait(timeout=os.cpu_count())\n"}})},
       true},
      {"js/r5-use-strict-added-by-both-beside-other-lines", Topic::Kept, "cli.js", js_cli,
       edit(js_cli, {{"const path = require(\"path\");\n", "\"use strict\";\n\nconst path = require(\"path\");\n"}}),
       edit(js_cli, {{"const path = require(\"path\");\n",
                      "#!/usr/bin/env node\n\"use strict\";\n\nconst path = require(\"path\");\nconst fs = require(\"fs\");\n"},
                     {"  console.log(target);\n", "  console.log(fs.existsSync(target) ? target : \"missing\");\n"}}),
       {edit(js_cli, {{"const path = require(\"path\");\n",
                       "#!/usr/bin/env node\n\"use strict\";\n\nconst path = require(\"path\");\nconst fs = require(\"fs\");\n"},
                      {"  console.log(target);\n", "  console.log(fs.existsSync(target) ? target : \"missing\");\n"}})}},
      {"tsx/r5-same-import-added-at-two-places", Topic::Kept, "SignupForm.tsx", ts_form,
       edit(ts_form, {{"import { useState } from \"react\";\n", "import { useState } from \"react\";\nimport { submit } from \"./api\";\n"}}),
       edit(ts_form, {{"import { Button } from \"./Button\";\n",
                       "import { Button } from \"./Button\";\nimport { submit } from \"./api\";\n"},
                      {"  return <Button", "  const ready = email.includes(\"@\");\n  return <Button disabled={!ready}"}}),
       {edit(ts_form, {{"import { useState } from \"react\";\n", "import { useState } from \"react\";\nimport { submit } from \"./api\";\n"},
                       {"  return <Button", "  const ready = email.includes(\"@\");\n  return <Button disabled={!ready}"}}),
        edit(ts_form, {{"import { Button } from \"./Button\";\n",
                        "import { Button } from \"./Button\";\nimport { submit } from \"./api\";\n"},
                       {"  return <Button", "  const ready = email.includes(\"@\");\n  return <Button disabled={!ready}"}})}},
  };
}

// ---- decorated functions moved -------------------------------------------

const std::string py_views = t(R"--(
from flask import Blueprint, jsonify

bp = Blueprint("status", __name__)


@bp.get("/health")
def health():
    return jsonify(status="ok")


@bp.get("/version")
def version():
    return jsonify(version="1.4.0")


def _uptime():
    return 0
)--");

// Fixtures without a scope argument are made anew for each test. client asks for app by naming it
// as a parameter, and settings asks for nothing, so the base puts no limit on the scope of
// settings. A parameter added to settings would introduce such a limit.
const std::string py_conftest = t(R"--(
import pytest

from app import create_app


@pytest.fixture
def app():
    app = create_app({"TESTING": True})
    yield app


@pytest.fixture
def client(app):
    return app.test_client()


@pytest.fixture
def settings():
    return {"db": "sqlite://"}
)--");

// A move shows up as a deletion in one place and an addition in another, while the other side
// edits the text at the old place. The edit has to follow the function to its new home; leaving it
// behind would either lose it or bring back a second health. The fixture cases deal with
// decorators whose arguments restrict what the function may ask for.
std::vector<MergeScenario> moved_decorated() {
  // Cuts health out together with its decorator and the two blank lines after it, and puts it back
  // after _uptime at the end of the file. The text serves twice: as the side that moves, and as
  // the start for the expected results, which are the move plus the other side's edit. As health
  // is moved and not copied, the later search texts still match one place.
  const std::string moved = edit(py_views, {{"@bp.get(\"/health\")\ndef health():\n    return jsonify(status=\"ok\")\n\n\n", ""},
                                            {"def _uptime():\n    return 0\n",
                                             "def _uptime():\n    return 0\n\n\n@bp.get(\"/health\")\ndef health():\n    return jsonify(status=\"ok\")\n"}});
  // In the decorator case "/healthz" must arrive above the moved function, so the decorator counts
  // as part of what moved. In the scope clash pytest refuses the combination when the fixture is
  // requested: tmp_path is made per test and cannot feed a fixture that lives for the session. The
  // last case adds base_url after settings and runner after client, two separate places with no
  // scope at odds.
  return {
      {"py/r5-decorated-route-moved-vs-body-edited", Topic::Kept, "status.py", py_views, moved,
       edit(py_views, {{"    return jsonify(status=\"ok\")\n", "    return jsonify(status=\"ok\", uptime=_uptime())\n"}}),
       {edit(moved, {{"    return jsonify(status=\"ok\")\n", "    return jsonify(status=\"ok\", uptime=_uptime())\n"}})}},
      {"py/r5-decorated-route-moved-vs-decorator-edited", Topic::Kept, "status.py", py_views, moved,
       edit(py_views, {{"@bp.get(\"/health\")\n", "@bp.get(\"/healthz\")\n"}}),
       {edit(moved, {{"@bp.get(\"/health\")\n", "@bp.get(\"/healthz\")\n"}})}},
      // The fixture grew a function-scoped dependency while the other side made it session-wide.
      clash("py/r5-fixture-scope-widened-vs-function-fixture-requested", "conftest.py", py_conftest,
            {{"@pytest.fixture\ndef settings():", "@pytest.fixture(scope=\"session\")\ndef settings():"}},
            {{"def settings():\n    return {\"db\": \"sqlite://\"}\n",
              "def settings(tmp_path):\n    return {\"db\": f\"sqlite:///{tmp_path}/test.db\"}\n"}}),
      joined("py/r5-fixtures-added-by-both-with-scopes", Topic::Kept, "conftest.py", py_conftest,
             {{"    return {\"db\": \"sqlite://\"}\n",
               "    return {\"db\": \"sqlite://\"}\n\n\n@pytest.fixture(scope=\"session\")\ndef base_url():\n    return \"http://localhost:5000\"\n"}},
             {{"    return app.test_client()\n",
               "    return app.test_client()\n\n\n@pytest.fixture\ndef runner(app):\n    return app.test_cli_runner()\n"}}),
  };
}

// ---- dataclass and attrs field order ---------------------------------------

const std::string py_attrs = t(R"--(
from attrs import define, field


@define
class Job:
    name: str
    command: list[str]
    retries: int = 3
)--");

// Neither field has a default. A dataclass builds its __init__ from the fields in the order
// declared, and a field without a default after one with a default raises TypeError while the
// class is being created, so the module would already fail on import.
const std::string py_dataclass = t(R"--(
from dataclasses import dataclass


@dataclass(frozen=True)
class Endpoint:
    host: str
    port: int
)--");

// The order of the added fields is not free here as it is for options or dictionary keys. A
// scenario's accepted texts have to keep the required fields ahead of those with defaults, and
// where the edits themselves make that impossible without moving a line, the case is a clash.
std::vector<MergeScenario> field_order_edits() {
  // In the first case one order is accepted, path before scheme, although both were added after
  // port. In the second the sides add at different places and the order comes out right by itself:
  // name, command, queue, retries, timeout. In the clash command gains a default while queue,
  // added just below it, has none. The last case gives both new fields defaults, with cwd after
  // the required ones.
  return {
      // A field without a default after one with a default stops the class being built.
      {"py/r5-dataclass-default-field-and-required-field-at-one-place", Topic::Kept, "endpoint.py", py_dataclass,
       edit(py_dataclass, {{"    port: int\n", "    port: int\n    scheme: str = \"https\"\n"}}),
       edit(py_dataclass, {{"    port: int\n", "    port: int\n    path: str\n"}}),
       {edit(py_dataclass, {{"    port: int\n", "    port: int\n    path: str\n    scheme: str = \"https\"\n"}})}},
      {"py/r5-attrs-required-field-after-defaults", Topic::Kept, "jobs.py", py_attrs,
       edit(py_attrs, {{"    command: list[str]\n", "    command: list[str]\n    queue: str\n"}}),
       edit(py_attrs, {{"    retries: int = 3\n", "    retries: int = 3\n    timeout: float = 60.0\n"}}),
       {edit(py_attrs, {{"    command: list[str]\n", "    command: list[str]\n    queue: str\n"},
                        {"    retries: int = 3\n", "    retries: int = 3\n    timeout: float = 60.0\n"}})},
       true},
      // Each side alone is fine; the merge puts a required field after a default one.
      clash("py/r5-attrs-default-added-vs-required-field-appended", "jobs.py", py_attrs,
            {{"    command: list[str]\n", "    command: list[str] = field(factory=list)\n"}},
            {{"    retries: int = 3\n", "    retries: int = 3\n    owner: str = \"ops\"\n"},
             {"    command: list[str]\n", "    command: list[str]\n    queue: str\n"}}),
      joined("py/r5-attrs-default-fields-added-by-both", Topic::Kept, "jobs.py", py_attrs,
             {{"    retries: int = 3\n", "    retries: int = 3\n    env: dict[str, str] = field(factory=dict)\n"}},
             {{"    command: list[str]\n", "    command: list[str]\n    cwd: str | None = None\n"}}),
  };
}

// ---- module systems, paths and resources -----------------------------------

const std::string py_paths = t(R"--(
import os


def data_file(name):
    return os.path.join(os.path.dirname(__file__), "data", name)


def read_data(name):
    with open(data_file(name)) as fh:
        return fh.read()
)--");

// load_schema holds the one use of pkg_resources, so a side that rewrites that function can drop
// the import along with it.
const std::string py_resources = t(R"--(
import json

import pkg_resources


def load_schema():
    return json.loads(pkg_resources.resource_string(__name__, "schema.json"))
)--");

// Written in the CommonJS style, with a require at the top and module.exports at the bottom.
// Turning it into an ES module therefore changes both ends of the file and leaves readJson between
// them as it was.
const std::string js_cjs = t(R"--(
const fs = require("fs");

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

module.exports = { readJson };
)--");

// One side replaces the mechanism a file is built on and removes its import, while the other adds
// code that still needs it. The added lines may lie well apart from the rewritten ones, so a merge
// that looks at overlapping lines alone could join them and yield code that fails when it runs.
// The last case is the counterpart, where both sides stay with CommonJS.
std::vector<MergeScenario> module_system_edits() {
  // Written out in full because the import, a new constant and the bodies of both functions change
  // together. data_file now gives a Path instead of a string, which is why read_data can call
  // read_text on it, and os is no longer imported.
  const std::string pathlib = t(R"--(
from pathlib import Path

DATA = Path(__file__).parent / "data"


def data_file(name):
    return DATA / name


def read_data(name):
    return data_file(name).read_text()
)--");
  // The first two cases are filled in by hand with Topic::Conflict and no accepted text. Their
  // second side is the base with a function appended, so it alters no existing line; the trouble
  // is the name that the rewrite took away. Joined with the pathlib version, has_data would raise
  // NameError at os when called. In the last case both new functions use fs, which neither side
  // touches.
  return {
      // One side drops `os` for pathlib; the other writes new code with it.
      {"py/r5-pathlib-rewrite-vs-new-os-use", Topic::Conflict, "data.py", py_paths, pathlib,
       py_paths + t(R"--(


def has_data(name):
    return os.path.exists(data_file(name))
)--"),
       {}},
      {"py/r5-resources-rewrite-vs-new-pkg-resources-use", Topic::Conflict, "schema.py", py_resources,
       t(R"--(
import json
from importlib.resources import files


def load_schema():
    return json.loads(files(__package__).joinpath("schema.json").read_text())
)--"),
       py_resources + t(R"--(


def load_defaults():
    return json.loads(pkg_resources.resource_string(__name__, "defaults.json"))
)--"),
       {}},
      // ESM has no `require`: the new CommonJS code would not run.
      clash("js/r5-esm-conversion-vs-new-require", "json.js", js_cjs,
            {{"const fs = require(\"fs\");\n", "import fs from \"node:fs\";\n"},
             {"module.exports = { readJson };\n", "export { readJson };\n"}},
            {{"const fs = require(\"fs\");\n", "const fs = require(\"fs\");\nconst path = require(\"path\");\n"},
             {"module.exports = { readJson };\n",
              "module.exports = { readJson };\nexports.readJsonIn = (dir, name) => readJson(path.join(dir, name));\n"}}),
      joined("js/r5-cjs-helpers-added-by-both", Topic::Kept, "json.js", js_cjs,
             {{"module.exports = { readJson };\n",
               "function writeJson(file, value) {\n  fs.writeFileSync(file, JSON.stringify(value, null, 2));\n}\n\nmodule.exports = { readJson, writeJson };\n"}},
             {{"function readJson(file) {\n", "function exists(file) {\n  return fs.existsSync(file);\n}\n\nfunction readJson(file) {\n"}}),
  };
}

// ---- Python frameworks -----------------------------------------------------

const std::string py_typer = t(R"--(
import typer

app = typer.Typer()


@app.command()
def sync(
    source: str,
    target: str,
):
    """Copy SOURCE to TARGET."""
    copy_tree(source, target)
)--");

// The options of ConfigDict are keywords on one line, so two sides adding one each edit the same
// line, and keyword order has no effect. The validator is the last member of the class, so its
// "return v" also marks where another validator can follow. A validator names the field it checks,
// which keeps one for name apart from a new field such as age.
const std::string py_pydantic = t(R"--(
from pydantic import BaseModel, ConfigDict, field_validator


class Signup(BaseModel):
    model_config = ConfigDict(extra="forbid")

    email: str
    name: str

    @field_validator("email")
    @classmethod
    def email_has_at(cls, v):
        if "@" not in v:
            raise ValueError("not an email")
        return v
)--");

// Has three places to extend: the one-line fields list, which both sides may lengthen, and the two
// attributes of the view set, which stand on lines of their own. That allows edits to one line, to
// neighbouring lines, and to the same attribute from one base.
const std::string py_drf = t(R"--(
from rest_framework import serializers, viewsets

from .models import Article


class ArticleSerializer(serializers.ModelSerializer):
    class Meta:
        model = Article
        fields = ["id", "title"]


class ArticleViewSet(viewsets.ModelViewSet):
    queryset = Article.objects.all()
    serializer_class = ArticleSerializer
)--");

// A blueprint needs two lines, an import and a registration. The imported object is called bp in
// its module, so the alias is needed: a second plain import of bp would rebind the name, and the
// first blueprint would be out of reach.
const std::string py_factory = t(R"--(
from flask import Flask

from .auth import bp as auth_bp


def create_app(config=None):
    app = Flask(__name__)
    app.config.from_mapping(config or {})
    app.register_blueprint(auth_bp)
    return app
)--");

// Unlike a plain dataclass, a SQLModel class may have a required field after one with a default,
// as id and name already show. So secret_name without a default and age with one can be added at
// the same place without an order being forced on them.
const std::string py_sqlmodel = t(R"--(
from sqlmodel import Field, SQLModel


class Hero(SQLModel, table=True):
    id: int | None = Field(default=None, primary_key=True)
    name: str = Field(index=True)
)--");

// An ExitStack unwinds in reverse order. out is entered first and so is closed last, and a
// callback registered after it runs while out is still open, as out.flush needs. The input files
// are entered later and are closed before such callbacks run. Additions must keep to this side of
// the line that opens out.
const std::string py_stack = t(R"--(
from contextlib import ExitStack


def merge_logs(paths, out_path):
    with ExitStack() as stack:
        out = stack.enter_context(open(out_path, "w"))
        files = [stack.enter_context(open(p)) for p in paths]
        for fh in files:
            out.write(fh.read())
)--");

// A class that inherits an abstract method without defining it can be declared but not created:
// calling it raises TypeError. CsvExporter defines export, the one abstract method of the base, so
// it can be built until another is added.
const std::string py_abc = t(R"--(
from abc import ABC, abstractmethod


class Exporter(ABC):
    @abstractmethod
    def export(self, rows):
        ...


class CsvExporter(Exporter):
    def export(self, rows):
        return "\n".join(",".join(r) for r in rows)
)--");

// Leaving the async with block waits for the tasks created in it, so the order of the create_task
// lines does not decide what has finished by the return. New tasks must be created inside the
// block, at the depth of the existing line, because the group takes no more once it has been left.
const std::string py_task_group = t(R"--(
import asyncio


async def warm_caches(client):
    async with asyncio.TaskGroup() as tg:
        tg.create_task(client.warm("users"))
    return True
)--");

// Mixes additions whose order is free, such as options, keywords, list entries, model fields and
// tasks, with ones that cannot both stand. The clashes come from two sources: one attribute set to
// two values, and a new duty on a base class that the other side's new subclass does not meet.
std::vector<MergeScenario> python_framework_edits() {
  // In the blueprint case the imports have one accepted order, admin, auth, blog, because the
  // sides added on opposite sides of the auth line. Both registrations follow auth_bp, so either
  // order of those two is accepted, which makes two texts. In the permissions clash a second
  // assignment in a class body would silently replace the first, so keeping both lines would drop
  // one side's choice. In the exporter clash CsvExporter receives a suffix method but TsvExporter
  // does not, so calling TsvExporter() would raise TypeError.
  return {
      added_after("py/r5-typer-options-added-by-both", "cli.py", py_typer, "    target: str,\n",
                  "    verbose: bool = typer.Option(False, \"--verbose\"),\n",
                  "    dry_run: bool = typer.Option(False, \"--dry-run\"),\n"),
      {"py/r5-model-config-extended-by-both", Topic::Kept, "signup.py", py_pydantic,
       edit(py_pydantic, {{"ConfigDict(extra=\"forbid\")", "ConfigDict(extra=\"forbid\", frozen=True)"}}),
       edit(py_pydantic, {{"ConfigDict(extra=\"forbid\")", "ConfigDict(extra=\"forbid\", str_strip_whitespace=True)"}}),
       {edit(py_pydantic, {{"ConfigDict(extra=\"forbid\")", "ConfigDict(extra=\"forbid\", frozen=True, str_strip_whitespace=True)"}}),
        edit(py_pydantic, {{"ConfigDict(extra=\"forbid\")", "ConfigDict(extra=\"forbid\", str_strip_whitespace=True, frozen=True)"}})}},
      joined("py/r5-validators-added-by-both-for-other-fields", Topic::Kept, "signup.py", py_pydantic,
             {{"        return v\n", "        return v\n\n    @field_validator(\"name\")\n    @classmethod\n    def name_not_blank(cls, v):\n        if not v.strip():\n            raise ValueError(\"blank name\")\n        return v\n"}},
             {{"    name: str\n", "    name: str\n    age: int\n"}}),
      {"py/r5-serializer-fields-extended-by-both", Topic::Kept, "api.py", py_drf,
       edit(py_drf, {{"[\"id\", \"title\"]", "[\"id\", \"title\", \"body\"]"}}),
       edit(py_drf, {{"[\"id\", \"title\"]", "[\"id\", \"title\", \"author\"]"}}),
       {edit(py_drf, {{"[\"id\", \"title\"]", "[\"id\", \"title\", \"body\", \"author\"]"}}),
        edit(py_drf, {{"[\"id\", \"title\"]", "[\"id\", \"title\", \"author\", \"body\"]"}})}},
      added_clash("py/r5-viewset-permissions-set-twice", "api.py", py_drf, "    serializer_class = ArticleSerializer\n",
                  "    permission_classes = [permissions.IsAuthenticated]\n",
                  "    permission_classes = [permissions.IsAdminUser]\n"),
      joined("py/r5-viewset-attributes-added-by-both", Topic::Kept, "api.py", py_drf,
             {{"    serializer_class = ArticleSerializer\n",
               "    serializer_class = ArticleSerializer\n    filterset_fields = [\"title\"]\n"}},
             {{"    queryset = Article.objects.all()\n",
               "    queryset = Article.objects.select_related(\"author\")\n"}}),
      {"py/r5-blueprints-registered-by-both", Topic::Kept, "__init__.py", py_factory,
       edit(py_factory, {{"from .auth import bp as auth_bp\n", "from .auth import bp as auth_bp\nfrom .blog import bp as blog_bp\n"},
                         {"    app.register_blueprint(auth_bp)\n", "    app.register_blueprint(auth_bp)\n    app.register_blueprint(blog_bp)\n"}}),
       edit(py_factory, {{"from .auth import bp as auth_bp\n", "from .admin import bp as admin_bp\nfrom .auth import bp as auth_bp\n"},
                         {"    app.register_blueprint(auth_bp)\n", "    app.register_blueprint(auth_bp)\n    app.register_blueprint(admin_bp, url_prefix=\"/admin\")\n"}}),
       {edit(py_factory, {{"from .auth import bp as auth_bp\n", "from .admin import bp as admin_bp\nfrom .auth import bp as auth_bp\nfrom .blog import bp as blog_bp\n"},
                          {"    app.register_blueprint(auth_bp)\n", "    app.register_blueprint(auth_bp)\n    app.register_blueprint(blog_bp)\n    app.register_blueprint(admin_bp, url_prefix=\"/admin\")\n"}}),
        edit(py_factory, {{"from .auth import bp as auth_bp\n", "from .admin import bp as admin_bp\nfrom .auth import bp as auth_bp\nfrom .blog import bp as blog_bp\n"},
                          {"    app.register_blueprint(auth_bp)\n", "    app.register_blueprint(auth_bp)\n    app.register_blueprint(admin_bp, url_prefix=\"/admin\")\n    app.register_blueprint(blog_bp)\n"}})}},
      added_after("py/r5-sqlmodel-fields-added-by-both", "models.py", py_sqlmodel, "    name: str = Field(index=True)\n",
                  "    secret_name: str\n", "    age: int | None = Field(default=None, index=True)\n"),
      added_after("py/r5-exit-stack-contexts-added-by-both", "logs.py", py_stack,
                  "        out = stack.enter_context(open(out_path, \"w\"))\n",
                  "        stack.callback(out.flush)\n",
                  "        stack.callback(print, \"merged\", len(paths), \"files\")\n"),
      // A new abstract method against a new subclass that lacks it: the subclass cannot be built.
      clash("py/r5-abstract-method-added-vs-new-subclass", "export.py", py_abc,
            {{"class CsvExporter(Exporter):\n", "    @abstractmethod\n    def suffix(self):\n        ...\n\n\nclass CsvExporter(Exporter):\n"},
             {"        return \"\\n\".join(\",\".join(r) for r in rows)\n",
              "        return \"\\n\".join(\",\".join(r) for r in rows)\n\n    def suffix(self):\n        return \".csv\"\n"}},
            {{"        return \"\\n\".join(\",\".join(r) for r in rows)\n",
              "        return \"\\n\".join(\",\".join(r) for r in rows)\n\n\nclass TsvExporter(Exporter):\n    def export(self, rows):\n        return \"\\n\".join(\"\\t\".join(r) for r in rows)\n"}}),
      added_after("py/r5-task-group-tasks-added-by-both", "warm.py", py_task_group,
                  "        tg.create_task(client.warm(\"users\"))\n", "        tg.create_task(client.warm(\"orders\"))\n",
                  "        tg.create_task(client.warm(\"products\"))\n"),
  };
}

// ---- JavaScript and TypeScript frameworks ----------------------------------

const std::string ts_nest = t(R"--(
import { Module } from "@nestjs/common";
import { UsersController } from "./users.controller";
import { UsersService } from "./users.service";

@Module({
  controllers: [UsersController],
  providers: [UsersService],
})
export class UsersModule {}
)--");

// Procedures are keys of one object literal, so those with different names can be added in either
// order. With the same key twice JavaScript would keep the later value, and TypeScript reports the
// repetition as an error.
const std::string ts_trpc = t(R"--(
import { router, publicProcedure } from "./trpc";
import { z } from "zod";

export const appRouter = router({
  hello: publicProcedure.input(z.string()).query(({ input }) => `hello ${input}`),
});

export type AppRouter = typeof appRouter;
)--");

// An action needs a line in CounterState and a line in the store's object. The case built on this
// text therefore lists two insertion places, each with its existing inc line followed by the dec
// and the reset line. Giving one without the other would leave the type and the object out of
// step.
const std::string ts_zustand = t(R"--(
import { create } from "zustand";

type CounterState = {
  count: number;
  inc: () => void;
};

export const useCounter = create<CounterState>()((set) => ({
  count: 0,
  inc: () => set((s) => ({ count: s.count + 1 })),
}));
)--");

// The options form a single object on one line, so an option added by each side means two edits of
// the same text. Different options such as staleTime and enabled can be combined in either order;
// one option with two values cannot.
const std::string ts_query = t(R"--(
import { useQuery } from "@tanstack/react-query";
import { fetchTodos } from "./api";

export function useTodos(userId: string) {
  return useQuery({ queryKey: ["todos", userId], queryFn: () => fetchTodos(userId) });
}
)--");

// The steps are awaited one after the other, so a new field has to be filled between the goto and
// the click. Two such steps on different controls do not affect each other. The closing URL check
// together with "});" marks the end of the test for a side that appends another one.
const std::string js_playwright = t(R"--(
import { test, expect } from "@playwright/test";

test("logs in", async ({ page }) => {
  await page.goto("/login");
  await page.getByLabel("Email").fill("a@example.com");
  await page.getByRole("button", { name: "Log in" }).click();
  await expect(page).toHaveURL("/dashboard");
});
)--");

// Storybook takes each named export as a story, so the export name is its identity. Two different
// names can be added side by side, while one name exported twice would not compile even if the
// args were alike.
const std::string tsx_story = t(R"--(
import type { Meta, StoryObj } from "@storybook/react";
import { Button } from "./Button";

const meta: Meta<typeof Button> = { component: Button };
export default meta;

type Story = StoryObj<typeof Button>;

export const Primary: Story = { args: { label: "Save" } };
)--");

// The texts are nested by language, then namespace, then key. Distinct keys in the inner object
// can come in either order. A repeated key in an object literal is legal JavaScript and the later
// value wins, so keeping two goodbye lines would drop one of the wordings without an error.
const std::string js_i18n = t(R"--(
export const resources = {
  en: {
    translation: {
      welcome: "Welcome",
      logout: "Log out",
    },
  },
};
)--");

// "private side" in the constructor's parameter list both declares the field and assigns it, and a
// derived class must call super() before that can happen. Because area is abstract, a concrete
// subclass has to define it, which Square does; another abstract member would put the same demand
// on it.
const std::string ts_shape = t(R"--(
export abstract class Shape {
  abstract area(): number;
}

export class Square extends Shape {
  constructor(private side: number) {
    super();
  }
  area() {
    return this.side * this.side;
  }
}
)--");

// The members have string values, so paint(Color.Red) gives "paint-red". The same body works for a
// union of the strings "red" and "green", and so paint survives the rewrite unchanged. An
// expression such as Color.Green does not, since a type alias leaves no object behind at run time.
const std::string ts_color = t(R"--(
export enum Color {
  Red = "red",
  Green = "green",
}

export function paint(c: Color) {
  return `paint-${c}`;
}
)--");

// The signature with the body is the implementation and is not offered to callers, so the base
// accepts a string and refuses toDate(5). Overloads have to stand above the implementation. One
// for number and one for Date take arguments that do not overlap, so no call could match both.
const std::string ts_parse = t(R"--(
export function toDate(value: string): Date;
export function toDate(value: unknown): Date {
  return new Date(value as string);
}
)--");

// The handler is written inline between the creation of app and the listen call. One side can thus
// cut it out as a block and mount a router in its place, while another edits a line in its middle.
const std::string js_router = t(R"--(
const express = require("express");

const app = express();

app.get("/users/:id", async (req, res) => {
  const user = await db.users.find(req.params.id);
  res.json(user);
});

app.listen(3000);
)--");

// Each side imports a service and lists it among the providers: the
// imports and the list each in either order.
MergeScenario nest_providers() {
  // The search key for the import line, with s below as the std::string copy to which the new
  // imports are joined.
  const std::string_view service = "import { UsersService } from \"./users.service\";\n";
  const std::string mail = "import { MailService } from \"../mail/mail.service\";\n";
  const std::string audit = "import { AuditService } from \"../audit/audit.service\";\n";
  const std::string s(service);
  // Built like all_list: the two sides are complete here, and the accepted results stay empty
  // until the loops add them. The key includes the word providers, so it matches that entry and
  // not the controllers line above it.
  MergeScenario out{"ts/r5-nest-providers-extended-by-both", Topic::Kept, "users.module.ts", ts_nest,
                    edit(ts_nest, {{service, s + mail}, {"providers: [UsersService]", "providers: [UsersService, MailService]"}}),
                    edit(ts_nest, {{service, s + audit}, {"providers: [UsersService]", "providers: [UsersService, AuditService]"}}),
                    {}};
  // Again two orders by two orders, four accepted texts. Nest finds a provider by its token and
  // not by its place in the list, so the list need not follow the order of the imports.
  for (const std::string& imports : {s + mail + audit, s + audit + mail})
    for (const char* list : {"providers: [UsersService, MailService, AuditService]", "providers: [UsersService, AuditService, MailService]"})
      out.expected.push_back(edit(ts_nest, {{service, imports}, {"providers: [UsersService]", list}}));
  return out;
}

// T has no constraint, so the function takes arrays of whatever type. firstUser passes objects
// with a string id, which means that the base's own call would still compile if T were limited to
// such objects. A call with numbers would not.
const std::string ts_first = t(R"--(
export function first<T>(items: T[]): T | undefined {
  return items[0];
}

export const firstUser = (users: { id: string }[]) => first(users);
)--");

// The module is named by its full URL and binds the single name serve. Imports that bind other
// names, such as join and parse, can follow it in either order, since imports are resolved before
// the body of the module runs.
const std::string ts_deno = t(R"--(
import { serve } from "https://deno.land/std@0.200.0/http/server.ts";

serve((_req) => new Response("ok"));
)--");

// Applies the same split to JavaScript and TypeScript: additions under different names are to be
// merged, and a name given twice is a clash. The later cases turn on the type checker instead of
// on text, with a new constraint, a new abstract member or a removed enum on one side and new code
// that no longer satisfies it on the other. Several clashes have a joined neighbour on the same
// base that shows where the limit lies.
std::vector<MergeScenario> js_framework_edits() {
  // In the shape clash Circle defines area but not perimeter, so it would not compile against the
  // extended base class. In its joined neighbour describe comes with a body, so it asks nothing of
  // Square. In the constraint clash number has no id, so firstPort would be refused. In the route
  // clash the new 404 check sits in a handler that the other side replaces with a mounted router,
  // which leaves it no place in this text. In the last case express.json() is registered right
  // after app is created, and so runs ahead of the routes mounted below it.
  return {
      nest_providers(),
      added_after("ts/r5-trpc-procedures-added-by-both", "router.ts", ts_trpc,
                  "  hello: publicProcedure.input(z.string()).query(({ input }) => `hello ${input}`),\n",
                  "  ping: publicProcedure.query(() => \"pong\"),\n",
                  "  add: publicProcedure.input(z.object({ a: z.number(), b: z.number() })).mutation(({ input }) => input.a + input.b),\n"),
      added_clash("ts/r5-trpc-same-procedure-added-twice", "router.ts", ts_trpc,
                  "  hello: publicProcedure.input(z.string()).query(({ input }) => `hello ${input}`),\n",
                  "  ping: publicProcedure.query(() => \"pong\"),\n",
                  "  ping: publicProcedure.query(() => ({ ok: true, at: Date.now() })),\n"),
      added("ts/r5-zustand-actions-added-by-both", Topic::Kept, "counter.ts", ts_zustand,
            {{"  inc: () => void;\n", "  dec: () => void;\n", "  reset: () => void;\n"},
             {"  inc: () => set((s) => ({ count: s.count + 1 })),\n", "  dec: () => set((s) => ({ count: s.count - 1 })),\n",
              "  reset: () => set({ count: 0 }),\n"}}),
      {"ts/r5-query-options-added-on-one-line", Topic::Kept, "useTodos.ts", ts_query,
       edit(ts_query, {{"queryFn: () => fetchTodos(userId) }", "queryFn: () => fetchTodos(userId), staleTime: 30_000 }"}}),
       edit(ts_query, {{"queryFn: () => fetchTodos(userId) }", "queryFn: () => fetchTodos(userId), enabled: !!userId }"}}),
       {edit(ts_query, {{"queryFn: () => fetchTodos(userId) }", "queryFn: () => fetchTodos(userId), staleTime: 30_000, enabled: !!userId }"}}),
        edit(ts_query, {{"queryFn: () => fetchTodos(userId) }", "queryFn: () => fetchTodos(userId), enabled: !!userId, staleTime: 30_000 }"}})}},
      clash("ts/r5-query-option-set-twice-on-one-line", "useTodos.ts", ts_query,
            {{"queryFn: () => fetchTodos(userId) }", "queryFn: () => fetchTodos(userId), staleTime: 30_000 }"}},
            {{"queryFn: () => fetchTodos(userId) }", "queryFn: () => fetchTodos(userId), staleTime: 1_000 }"}}),
      // Two fields of one form filled at one place: either order logs in.
      added_after("js/r5-playwright-steps-added-at-one-place", "login.spec.js", js_playwright,
                  "  await page.getByLabel(\"Email\").fill(\"a@example.com\");\n",
                  "  await page.getByLabel(\"Password\").fill(\"secret\");\n",
                  "  await page.getByRole(\"checkbox\", { name: \"Remember me\" }).check();\n"),
      joined("js/r5-playwright-tests-added-by-both", Topic::Kept, "login.spec.js", js_playwright,
             {{"  await expect(page).toHaveURL(\"/dashboard\");\n});\n",
               "  await expect(page).toHaveURL(\"/dashboard\");\n});\n\ntest(\"shows an error\", async ({ page }) => {\n  await page.goto(\"/login\");\n  await page.getByRole(\"button\", { name: \"Log in\" }).click();\n  await expect(page.getByRole(\"alert\")).toBeVisible();\n});\n"}},
             {{"import { test, expect } from \"@playwright/test\";\n",
               "import { test, expect } from \"@playwright/test\";\n\ntest.beforeEach(async ({ page }) => {\n  await page.context().clearCookies();\n});\n"}}),
      added_after("tsx/r5-stories-added-by-both", "Button.stories.tsx", tsx_story,
                  "export const Primary: Story = { args: { label: \"Save\" } };\n",
                  "export const Disabled: Story = { args: { label: \"Save\", disabled: true } };\n",
                  "export const Danger: Story = { args: { label: \"Delete\", variant: \"danger\" } };\n"),
      added_clash("tsx/r5-same-story-added-twice", "Button.stories.tsx", tsx_story,
                  "export const Primary: Story = { args: { label: \"Save\" } };\n",
                  "export const Disabled: Story = { args: { label: \"Save\", disabled: true } };\n",
                  "export const Disabled: Story = { args: { label: \"Wait\", disabled: true, busy: true } };\n"),
      added_after("js/r5-i18n-keys-added-by-both", "i18n.js", js_i18n, "      logout: \"Log out\",\n",
                  "      profile: \"Profile\",\n", "      settings: \"Settings\",\n"),
      added_clash("js/r5-i18n-same-key-added-twice", "i18n.js", js_i18n, "      logout: \"Log out\",\n",
                  "      goodbye: \"Goodbye\",\n", "      goodbye: \"See you soon\",\n"),
      // A new abstract member against a new subclass that lacks it.
      clash("ts/r5-abstract-member-added-vs-new-subclass", "shape.ts", ts_shape,
            {{"  abstract area(): number;\n", "  abstract area(): number;\n  abstract perimeter(): number;\n"},
             {"    return this.side * this.side;\n  }\n", "    return this.side * this.side;\n  }\n  perimeter() {\n    return 4 * this.side;\n  }\n"}},
            {{"    return this.side * this.side;\n  }\n}\n",
              "    return this.side * this.side;\n  }\n}\n\nexport class Circle extends Shape {\n  constructor(private r: number) {\n    super();\n  }\n  area() {\n    return Math.PI * this.r * this.r;\n  }\n}\n"}}),
      joined("ts/r5-abstract-member-added-vs-subclass-method", Topic::Kept, "shape.ts", ts_shape,
             {{"  abstract area(): number;\n", "  abstract area(): number;\n  describe() {\n    return `shape of area ${this.area()}`;\n  }\n"}},
             {{"    return this.side * this.side;\n  }\n", "    return this.side * this.side;\n  }\n  get side_length() {\n    return this.side;\n  }\n"}}),
      // An enum rewritten as a union of strings: member access no longer compiles.
      clash("ts/r5-enum-to-union-vs-new-member-use", "color.ts", ts_color,
            {{"export enum Color {\n  Red = \"red\",\n  Green = \"green\",\n}\n", "export type Color = \"red\" | \"green\";\n"}},
            {{"  return `paint-${c}`;\n}\n", "  return `paint-${c}`;\n}\n\nexport const defaultColor = Color.Green;\n"}}),
      joined("ts/r5-enum-member-added-vs-function-added", Topic::Kept, "color.ts", ts_color,
             {{"  Green = \"green\",\n", "  Green = \"green\",\n  Blue = \"blue\",\n"}},
             {{"  return `paint-${c}`;\n}\n", "  return `paint-${c}`;\n}\n\nexport function isWarm(c: Color) {\n  return c === Color.Red;\n}\n"}}),
      // Disjoint overloads added at one place: their order cannot change a call.
      added_after("ts/r5-overloads-added-at-one-place", "toDate.ts", ts_parse, "export function toDate(value: string): Date;\n",
                  "export function toDate(value: number): Date;\n", "export function toDate(value: Date): Date;\n"),
      // A constraint added to a type parameter against a new call it refuses.
      clash("ts/r5-generic-constraint-vs-new-call", "first.ts", ts_first,
            {{"first<T>(items: T[])", "first<T extends { id: string }>(items: T[])"}},
            {{"=> first(users);\n", "=> first(users);\n\nexport const firstPort = (ports: number[]) => first(ports);\n"}}),
      added_after("ts/r5-url-imports-added-by-both", "main.ts", ts_deno,
                  "import { serve } from \"https://deno.land/std@0.200.0/http/server.ts\";\n",
                  "import { join } from \"https://deno.land/std@0.200.0/path/mod.ts\";\n",
                  "import { parse } from \"https://deno.land/std@0.200.0/flags/mod.ts\";\n"),
      // A route moved to its own file while the other side edits it here.
      clash("js/r5-route-moved-out-vs-route-edited", "app.js", js_router,
            {{"app.get(\"/users/:id\", async (req, res) => {\n  const user = await db.users.find(req.params.id);\n  res.json(user);\n});\n",
              "app.use(\"/users\", require(\"./routes/users\"));\n"}},
            {{"  res.json(user);\n", "  if (!user) return res.sendStatus(404);\n  res.json(user);\n"}}),
      joined("js/r5-routes-mounted-by-both", Topic::Kept, "app.js", js_router,
             {{"app.listen(3000);\n", "app.use(\"/orders\", require(\"./routes/orders\"));\n\napp.listen(3000);\n"}},
             {{"const app = express();\n", "const app = express();\napp.use(express.json());\n"}}),
  };
}

}  // namespace

// Gathers the groups above into one vector. Order is kept: the groups follow the list in the loop,
// and the scenarios of a group follow the order written in it. The texts they read are built when
// the program starts, so this must not be called from the initialiser of a global in another
// source file.
std::vector<MergeScenario> round_five_script_edits() {
  std::vector<MergeScenario> all;
  // The names turn into pointers of one function type, which the braced list needs in order to
  // deduce its element type. A new group joins the corpus by being named here, and it has to have
  // the same empty parameter list and return type.
  for (auto part : {one_line_extensions, handler_edits, boilerplate_edits, moved_decorated, field_order_edits,
                    module_system_edits, python_framework_edits, js_framework_edits}) {
    // The loop keeps the returned vector alive while it runs, so the scenarios, which carry
    // several long texts, can be moved into the result.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
