// Everyday parallel edits of Python, JavaScript and TypeScript modules as
// agents make them: web routes and their decorators, dataclasses, command
// line parsers, async conversions, signatures written over several lines,
// interfaces and their literals, JSX. Each side is written as edits of one
// base, so the right merge is both edits made (in either order where both
// add at one place), or none where the two cannot stand together.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Both sides' decorators of one definition, which stack on it in either
// order: `merged` holds each side's edits made, `left_first` and
// `right_first` the decorated header with the left's or the right's first.
MergeScenario stacked(std::string name, std::string path, const std::string& base, const Changes& left,
                      const Changes& right, const Changes& merged, std::string_view header,
                      std::string_view left_first, std::string_view right_first) {
  // Both accepted texts start from the same edits and differ only in the decorated header pushed
  // below. So merged must leave the header out: in the two-decorators-on-one-route case it holds
  // just the combined import lines, and create_def comes in here as header.
  Changes one = merged, other = merged;
  // The left's decorator goes on the upper line. In Python that makes it the outer wrapper, so the
  // two accepted texts are not the same program; either counts as a right merge, because the order
  // between two independent additions is open.
  one.push_back({header, left_first});
  other.push_back({header, right_first});
  // The sides come from left and right, which already hold each side's own decorated header, and
  // merged serves only the expected texts. Nothing is derived from one list to another, so a
  // change of wording in a decorator or import has to be repeated by hand in each list that shows
  // it.
  return {std::move(name), Topic::Kept, std::move(path), base, edit(base, left), edit(base, right),
          {edit(base, one), edit(base, other)}};
}

// One side rewrites `old` to `rewritten`, the other keeps it and adds
// lines beside it (`kept` holds it once): the rewrite with those lines.
MergeScenario beside(std::string name, std::string path, const std::string& base, std::string_view old,
                     std::string_view rewritten, std::string_view kept) {
  // Applying the rewrite to the other side's lines gives the expected text without typing it a
  // third time. With old as timeout = 30, rewritten as timeout = 60 and kept as timeout = 30 plus
  // retries = 3, the result is timeout = 60 plus retries = 3. This works only if kept repeats old
  // letter for letter, line end included.
  const std::string joined_lines = edit(std::string(kept), {{old, rewritten}});
  // One expected text is enough here: the added lines already have a fixed place before or after
  // the old line, so there is no second order to accept.
  return {std::move(name), Topic::Kept, std::move(path), base, edit(base, {{old, rewritten}}), edit(base, {{old, kept}}),
          {edit(base, {{old, joined_lines}})}};
}

// Two routes and a helper that one of them calls, so that a case can touch a decorator, a body,
// the import line or a function name by itself. The raw literal is taken letter for letter, and
// the old texts in python_edits copy its wording, indentation and line ends; a change here has to
// be made there as well.
const std::string py_app = t(R"--(
import logging

from flask import Flask, jsonify, request

app = Flask(__name__)
log = logging.getLogger(__name__)


@app.route("/health")
def health():
    return jsonify(status="ok")


@app.route("/users", methods=["POST"])
def create_user():
    data = request.get_json()
    user = save_user(data["name"], data["email"])
    return jsonify(user), 201


def save_user(name, email):
    log.info("saving %s", name)
    return {"name": name, "email": email}
)--");

// Each parameter has its own line and only sender has a default, so notify_signup can pass three
// positional arguments. In this raw literal the \n in the f-string stays a backslash and an n,
// which is why the edits below, in ordinary literals, look for it with a doubled backslash.
const std::string py_mail = t(R"--(
import smtplib


def send_email(
    to,
    subject,
    body,
    sender="noreply@example.com",
):
    message = f"From: {sender}\nTo: {to}\nSubject: {subject}\n\n{body}"
    with smtplib.SMTP("localhost") as smtp:
        smtp.sendmail(sender, [to], message)


def notify_signup(user):
    send_email(user.email, "Welcome", "Thanks for signing up.")
)--");

// The order of the fields is part of the interface: the generated constructor takes id, customer,
// items by position, and make_order passes the first two that way. A field put between customer
// and items therefore changes what a third positional argument means.
const std::string py_order = t(R"--(
from dataclasses import dataclass, field


@dataclass
class Order:
    id: int
    customer: str
    items: list = field(default_factory=list)

    def total(self):
        return sum(item.price for item in self.items)


def make_order(order_id, customer):
    return Order(order_id, customer)
)--");

// Options are declared in parse_args and read in main, so adding an option and using it takes
// edits in two functions. With argv left as None, argparse reads the process arguments itself, so
// passing sys.argv[1:] in the guard means the same.
const std::string py_cli = t(R"--(
import argparse
import sys


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="sync")
    parser.add_argument("source")
    parser.add_argument("target")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    run(args.source, args.target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
)--");

// The exported names stand one to a line with a trailing comma, so exporting another is a pure
// line addition. A new public function thus needs two additions far apart, one in the list and one
// at the end of the file.
const std::string py_store = t(R"--(
"""Storage helpers."""

__all__ = [
    "load",
    "save",
]


def load(path):
    with open(path) as f:
        return f.read()


def save(path, text):
    with open(path, "w") as f:
        f.write(text)
)--");

// The coroutine start calls load_config without await, which is right only while load_config is a
// plain function. Making it async therefore takes an edit to this caller too, and the async cases
// below make both.
const std::string py_config = t(R"--(
import json


def load_config(path):
    with open(path) as f:
        return json.load(f)


async def start(path):
    config = load_config(path)
    return config["port"]
)--");

// Two assignments on neighbouring lines, each with its own default, let one case change both lines
// independently. The pool size default is the string "5" because environment values are strings;
// int converts either one.
const std::string py_settings = t(R"--(
import os

DATABASE_URL = os.environ.get("DATABASE_URL", "sqlite:///app.db")
POOL_SIZE = int(os.environ.get("POOL_SIZE", "5"))


def engine_options():
    return {"url": DATABASE_URL, "pool_size": POOL_SIZE}
)--");

// The attribute radius is set in the constructor and read in area, so a rename has to touch both
// lines. Nothing outside the class reads it, which leaves a method added by the other side as the
// only place a rename can miss.
const std::string py_shapes = t(R"--(
import math


class Circle:
    def __init__(self, radius):
        self.radius = radius

    def area(self):
        return math.pi * self.radius**2


def describe(shape):
    return f"{type(shape).__name__} of area {shape.area():.2f}"
)--");

// Adding beside a line is written as replacing that line with itself plus the new text. Two sides
// that name the same old text thus add at one place, as with the two app.config lines after
// app_line. Cases made with joined or stacked expect both edits, and those made with clash expect
// neither.
std::vector<MergeScenario> python_edits() {
  // Starts at the decorator, so that a new route put in front lands above @app.route and not
  // between it and the def. Both sides' replacements end with these two lines, which makes the
  // additions come before the old text and not after it.
  const std::string_view health_def = "@app.route(\"/health\")\ndef health():\n";
  // Takes in the route line and the def together, so that a new decorator can be put between them.
  // There it is inside what Flask registers: app.route registers the function it is given, so a
  // decorator above it would not take part in serving the route.
  const std::string_view create_def = "@app.route(\"/users\", methods=[\"POST\"])\ndef create_user():\n";
  // The left adds its import directly below this line, and the right adds a blank line and then a
  // relative import. The merged text keeps one order, flask_login, blank line, .limits, so only
  // the decorators vary between the two accepted texts of that case.
  const std::string_view flask_import = "from flask import Flask, jsonify, request\n";
  // The upper of two distant places in app.py, the other being file_end. PAGE_SIZE = 20 here and
  // PAGE_SIZE = 25 at the end do not touch as text, yet the later binding would silently win, so
  // no merge is expected. The two load_user definitions clash in the same way.
  const std::string_view log_line = "log = logging.getLogger(__name__)\n";
  // Two additions after this line join when they set different config keys, such as JSON_SORT_KEYS
  // and MAX_CONTENT_LENGTH. When both set SESSION_COOKIE_SECURE, one to True and one to False,
  // whichever came second would undo the other, so that pair clashes.
  const std::string_view app_line = "app = Flask(__name__)\n";
  // The last line of save_user and of the module. Text added here starts with two newlines, giving
  // two blank lines before the next top-level definition. In the rename case the new create_admin
  // route calls save_user after the other side has turned it into store_user at its definition and
  // its one call, so the name would be gone.
  const std::string_view file_end = "    return {\"name\": name, \"email\": email}\n";
  // The last line of mail.py, after which the other side adds its new function. Some cases also
  // change this very line on the renaming or widening side, by passing a fourth argument, so there
  // one side edits the line while the other adds below it.
  const std::string_view new_caller =
      "    send_email(user.email, \"Welcome\", \"Thanks for signing up.\")\n";
  // Repeats the old line first, then two blank lines, then extra, so the result can directly
  // replace new_caller. extra has to end in a newline, since it becomes the end of the file. The
  // alert_ops text, made inline, passes four positional arguments, which fails once a bare star
  // makes sender keyword-only.
  const auto after_notify = [&](std::string_view extra) {
    return std::string(new_caller) + "\n\n" + std::string(extra);
  };
  // Three positional arguments, as in the existing call. A required reply_to after body leaves
  // this call one argument short, so that pair clashes; an optional cc after sender, or
  // annotations alone, leave the call valid, so those join.
  const std::string bye = after_notify("def notify_goodbye(user):\n    send_email(user.email, \"Goodbye\", \"Sorry to see you go.\")\n");
  // Passes body by keyword. Renaming that parameter to text breaks this call although no line of
  // it is touched, while a positional call would have gone on working.
  const std::string reset = after_notify(
      "def send_reset(user, link):\n    send_email(to=user.email, subject=\"Reset your password\", body=link)\n");
  // The number of arguments can't be seen at the call. With reply_to inserted before sender, a
  // tuple of three is too short, and a tuple of four would hand its old sender value to reply_to
  // without an error, so no merge is expected.
  const std::string resend = after_notify("def resend(args):\n    send_email(*args)\n");
  // The keyword names can't be seen at the call either. A caller that passes body through fields
  // works before the rename to text and fails after it, so the pair is treated as a clash.
  const std::string forward = after_notify("def forward(**fields):\n    send_email(**fields)\n");
  // The other side adds its functions after this line. With currency inserted as the third field,
  // the new Order(order_id, customer, ["express"]) would put the list into currency and leave
  // items empty, without an error. In the property case, the new order.total() would call the
  // number that the property returns.
  const std::string_view order_call = "    return Order(order_id, customer)\n";
  // The whole method, which ends the class, so that text added after it at the same indentation
  // becomes another method. Two different to_dict methods added here clash, because in Python the
  // second def simply replaces the first. The comprehension case looks for just the inner
  // expression, which both sides rewrite.
  const std::string_view total_def =
      "    def total(self):\n        return sum(item.price for item in self.items)\n";
  // Optional arguments may be declared in either order, so --dry-run and --jobs join. Two
  // declarations of --verbose do not: argparse raises an error when an option string is added
  // twice to one parser.
  const std::string_view target_arg = "    parser.add_argument(\"target\")\n";
  // Includes the closing bracket, so that a replacement puts the new name before it and stays
  // inside the list. The rename case looks for the "save" line alone, because it changes the name
  // in the list and in the def.
  const std::string_view all_end = "    \"save\",\n]\n";
  // The end of save and of the module. The copy function added here calls save, which the other
  // side has renamed to write both in its def and in the exported list, so that pair cannot stand.
  const std::string_view store_end = "        f.write(text)\n";
  // The new port_of subscripts the result of load_config at once. After the change to async that
  // result is a coroutine, which has no items, so the pair clashes. A cache decorator keeps the
  // call plain, and default_path never calls load_config, so those two join.
  const std::string_view config_end = "    return config[\"port\"]\n";
  // New methods follow this one, the last in Circle. diameter reads self.radius, which the other
  // side has renamed to self.r in the constructor and in area, so it would fail at run time.
  // Adding a base class on the class line leaves such a method valid.
  const std::string_view area_def = "    def area(self):\n        return math.pi * self.radius**2\n";
  // Two rewrites of the same text clash even if each is fine alone: one side swaps only the
  // default inside the DATABASE_URL line, the other replaces the whole assignment. Rewrites on
  // neighbouring lines join, as with the database default and the "5" that becomes "10". Likewise,
  // widening methods to POST and PUT clashes with turning that decorator into app.post, but joins
  // with an edit of the body.
  return {
      // Decorators: two on one function stack on it; one beside an edit
      // of the body or of another route joins.
      stacked("py/two-decorators-on-one-route", "app.py", py_app,
              {{flask_import, "from flask import Flask, jsonify, request\nfrom flask_login import login_required\n"},
               {create_def, "@app.route(\"/users\", methods=[\"POST\"])\n@login_required\ndef create_user():\n"}},
              {{flask_import, "from flask import Flask, jsonify, request\n\nfrom .limits import limiter\n"},
               {create_def, "@app.route(\"/users\", methods=[\"POST\"])\n@limiter.limit(\"5/minute\")\ndef create_user():\n"}},
              {{flask_import, "from flask import Flask, jsonify, request\nfrom flask_login import login_required\n\n"
                              "from .limits import limiter\n"}},
              create_def,
              "@app.route(\"/users\", methods=[\"POST\"])\n@login_required\n@limiter.limit(\"5/minute\")\ndef create_user():\n",
              "@app.route(\"/users\", methods=[\"POST\"])\n@limiter.limit(\"5/minute\")\n@login_required\ndef create_user():\n"),
      joined("py/decorator-added-vs-other-route-body", Topic::Kept, "app.py", py_app,
             {{create_def, "@app.route(\"/users\", methods=[\"POST\"])\n@login_required\ndef create_user():\n"}},
             {{"    return jsonify(status=\"ok\")\n", "    return jsonify(status=\"ok\", version=VERSION)\n"}}),
      joined("py/route-methods-widened-vs-body-edit", Topic::Plain, "app.py", py_app,
             {{"methods=[\"POST\"]", "methods=[\"POST\", \"PUT\"]"}},
             {{"    data = request.get_json()\n", "    data = request.get_json(force=True)\n"}}),
      clash("py/same-route-decorator-rewritten-twice", "app.py", py_app,
            {{"methods=[\"POST\"]", "methods=[\"POST\", \"PUT\"]"}},
            {{"@app.route(\"/users\", methods=[\"POST\"])", "@app.post(\"/users\")"}}),
      joined("py/routes-added-at-one-place", Topic::Kept, "app.py", py_app,
             {{health_def, "@app.route(\"/users/<int:uid>\")\ndef get_user(uid):\n    return jsonify(load_user(uid))\n\n\n"
                           "@app.route(\"/health\")\ndef health():\n"}},
             {{health_def, "@app.route(\"/version\")\ndef version():\n    return jsonify(version=VERSION)\n\n\n"
                           "@app.route(\"/health\")\ndef health():\n"}}),
      joined("py/routes-appended", Topic::Kept, "app.py", py_app,
             {{file_end, std::string(file_end) + "\n\n@app.route(\"/users/<int:uid>\", methods=[\"DELETE\"])\n"
                                                 "def delete_user(uid):\n    remove_user(uid)\n    return \"\", 204\n"}},
             {{file_end, std::string(file_end) + "\n\n@app.errorhandler(404)\ndef not_found(error):\n"
                                                 "    return jsonify(error=\"not found\"), 404\n"}}),
      // Module-level statements: independent ones at one place join; two
      // bindings of one name, at one place or apart, cannot both stand.
      joined("py/config-lines-at-one-place", Topic::Kept, "app.py", py_app,
             {{app_line, "app = Flask(__name__)\napp.config[\"JSON_SORT_KEYS\"] = False\n"}},
             {{app_line, "app = Flask(__name__)\napp.config[\"MAX_CONTENT_LENGTH\"] = 1024 * 1024\n"}}),
      clash("py/same-config-key-set-twice", "app.py", py_app,
            {{app_line, "app = Flask(__name__)\napp.config[\"SESSION_COOKIE_SECURE\"] = True\n"}},
            {{app_line, "app = Flask(__name__)\napp.config[\"SESSION_COOKIE_SECURE\"] = False\n"}}),
      clash("py/same-constant-added-at-one-place", "app.py", py_app,
            {{log_line, "log = logging.getLogger(__name__)\nMAX_PAGE = 50\n"}},
            {{log_line, "log = logging.getLogger(__name__)\nMAX_PAGE = 100\n"}}),
      clash("py/same-constant-added-apart", "app.py", py_app, {{log_line, "log = logging.getLogger(__name__)\nPAGE_SIZE = 20\n"}},
            {{file_end, std::string(file_end) + "\n\nPAGE_SIZE = 25\n"}}),
      clash("py/same-function-added-apart", "app.py", py_app,
            {{log_line, "log = logging.getLogger(__name__)\n\n\ndef load_user(uid):\n    return USERS.get(uid)\n"}},
            {{file_end, std::string(file_end) + "\n\ndef load_user(uid):\n    return db.session.get(User, uid)\n"}}),
      clash("py/helper-renamed-vs-new-route", "app.py", py_app,
            {{"    user = save_user(", "    user = store_user("}, {"def save_user(name, email):", "def store_user(name, email):"}},
            {{file_end, std::string(file_end) + "\n\n@app.route(\"/admins\", methods=[\"POST\"])\ndef create_admin():\n"
                                                "    data = request.get_json()\n    return jsonify(save_user(data[\"name\"], "
                                                "data[\"email\"])), 201\n"}}),
      // A signature written over several lines, changed on one side, with
      // a call the other side adds.
      clash("py/multiline-parameter-renamed-vs-keyword-call", "mail.py", py_mail,
            {{"    body,\n", "    text,\n"}, {"\\n\\n{body}", "\\n\\n{text}"}}, {{new_caller, reset}}),
      clash("py/multiline-parameter-added-vs-new-call", "mail.py", py_mail,
            {{"    body,\n    sender", "    body,\n    reply_to,\n    sender"},
             {"\\nSubject: {subject}", "\\nReply-To: {reply_to}\\nSubject: {subject}"},
             {"\"Thanks for signing up.\")", "\"Thanks for signing up.\", \"support@example.com\")"}},
            {{new_caller, bye}}),
      joined("py/multiline-optional-parameter-vs-new-call", Topic::Kept, "mail.py", py_mail,
             {{"    sender=\"noreply@example.com\",\n", "    sender=\"noreply@example.com\",\n    cc=(),\n"},
              {"[to], message", "[to, *cc], message"}},
             {{new_caller, bye}}),
      joined("py/multiline-annotations-vs-new-call", Topic::Kept, "mail.py", py_mail,
             {{"    to,\n    subject,\n    body,\n    sender=\"noreply@example.com\",\n):",
               "    to: str,\n    subject: str,\n    body: str,\n    sender: str = \"noreply@example.com\",\n) -> None:"}},
             {{new_caller, bye}}),
      clash("py/multiline-keyword-only-vs-positional-call", "mail.py", py_mail,
            {{"    body,\n    sender", "    body,\n    *,\n    sender"}},
            {{new_caller, after_notify("def alert_ops(text):\n    send_email(\"ops@example.com\", \"Alert\", text, "
                                       "\"alerts@example.com\")\n")}}),
      clash("py/parameter-added-vs-star-args-call", "mail.py", py_mail,
            {{"    body,\n    sender", "    body,\n    reply_to,\n    sender"},
             {"\"Thanks for signing up.\")", "\"Thanks for signing up.\", \"support@example.com\")"}},
            {{new_caller, resend}}),
      clash("py/parameter-renamed-vs-star-star-kwargs-call", "mail.py", py_mail,
            {{"    body,\n", "    text,\n"}, {"\\n\\n{body}", "\\n\\n{text}"}}, {{new_caller, forward}}),
      // A dataclass's fields and methods.
      joined("py/dataclass-field-vs-method", Topic::Kept, "orders.py", py_order,
             {{"    items: list = field(default_factory=list)\n",
               "    items: list = field(default_factory=list)\n    status: str = \"new\"\n"}},
             {{total_def, std::string(total_def) + "\n    def is_empty(self):\n        return not self.items\n"}}),
      clash("py/dataclass-field-inserted-vs-positional-construction", "orders.py", py_order,
            {{"    customer: str\n", "    customer: str\n    currency: str\n"},
             {"Order(order_id, customer)", "Order(order_id, customer, \"EUR\")"}},
            {{order_call, std::string(order_call) + "\n\ndef rush_order(order_id, customer):\n"
                                                    "    return Order(order_id, customer, [\"express\"])\n"}}),
      clash("py/method-made-property-vs-new-call", "orders.py", py_order,
            {{"    def total(self):\n", "    @property\n    def total(self):\n"}},
            {{order_call, std::string(order_call) + "\n\ndef receipt(order):\n"
                                                    "    return f\"{order.customer}: {order.total():.2f}\"\n"}}),
      clash("py/same-method-added-twice", "orders.py", py_order,
            {{total_def, std::string(total_def) + "\n    def to_dict(self):\n        return {\"id\": self.id}\n"}},
            {{total_def, std::string(total_def) + "\n    def to_dict(self):\n        return dataclasses.asdict(self)\n"}}),
      clash("py/comprehension-rewritten-twice", "orders.py", py_order,
            {{"sum(item.price for item in self.items)", "sum(item.price * item.qty for item in self.items)"}},
            {{"sum(item.price for item in self.items)", "sum(item.price for item in self.items if not item.cancelled)"}}),
      joined("py/methods-appended-to-class", Topic::Kept, "shapes.py", py_shapes,
             {{area_def, std::string(area_def) + "\n    def perimeter(self):\n        return 2 * math.pi * self.radius\n"}},
             {{area_def, std::string(area_def) + "\n    def scaled(self, k):\n        return Circle(self.radius * k)\n"}}),
      joined("py/base-class-added-vs-method", Topic::Kept, "shapes.py", py_shapes,
             {{"class Circle:\n", "class Circle(Shape):\n"}},
             {{area_def, std::string(area_def) + "\n    def __repr__(self):\n        return f\"Circle({self.radius})\"\n"}}),
      clash("py/attribute-renamed-vs-new-method", "shapes.py", py_shapes,
            {{"        self.radius = radius\n", "        self.r = radius\n"}, {"self.radius**2", "self.r**2"}},
            {{area_def, std::string(area_def) + "\n    def diameter(self):\n        return 2 * self.radius\n"}}),
      // A command line parser.
      joined("py/arguments-added-at-one-place", Topic::Kept, "sync.py", py_cli,
             {{target_arg, std::string(target_arg) + "    parser.add_argument(\"--dry-run\", action=\"store_true\")\n"}},
             {{target_arg, std::string(target_arg) + "    parser.add_argument(\"--jobs\", type=int, default=4)\n"}}),
      clash("py/same-argument-added-twice", "sync.py", py_cli,
            {{target_arg, std::string(target_arg) + "    parser.add_argument(\"--verbose\", action=\"store_true\")\n"}},
            {{target_arg, std::string(target_arg) + "    parser.add_argument(\"--verbose\", \"-v\", action=\"count\", default=0)\n"}}),
      joined("py/main-guard-edit-vs-module-statement", Topic::Plain, "sync.py", py_cli,
             {{"    sys.exit(main())\n", "    sys.exit(main(sys.argv[1:]))\n"}},
             {{"import sys\n", "import signal\nimport sys\n"},
              {"\n\nif __name__", "\n\nsignal.signal(signal.SIGINT, signal.SIG_DFL)\n\nif __name__"}}),
      joined("py/argument-used-vs-statement-in-main", Topic::Kept, "sync.py", py_cli,
             {{target_arg, std::string(target_arg) + "    parser.add_argument(\"--dry-run\", action=\"store_true\")\n"},
              {"    run(args.source, args.target)\n", "    run(args.source, args.target, dry_run=args.dry_run)\n"}},
             {{"    args = parse_args(argv)\n", "    args = parse_args(argv)\n    setup_logging()\n"}}),
      // __all__ and the functions it names.
      MergeScenario{"py/all-and-functions-appended", Topic::Kept, "store.py", py_store,
                    edit(py_store, {{all_end, "    \"save\",\n    \"remove\",\n]\n"},
                                    {store_end, std::string(store_end) + "\n\ndef remove(path):\n    os.remove(path)\n"}}),
                    edit(py_store, {{all_end, "    \"save\",\n    \"exists\",\n]\n"},
                                    {store_end, std::string(store_end) + "\n\ndef exists(path):\n    return os.path.exists(path)\n"}}),
                    [&] {
                      // Collects four accepted texts. The names in the exported list and the
                      // functions at the end of the file are two separate places, and each may
                      // take the two additions in either order.
                      std::vector<std::string> all;
                      // Only the added lines, without "save" or the bracket; both are put back
                      // around them when the replacement for all_end is built.
                      for (const char* names : {"    \"remove\",\n    \"exists\",\n", "    \"exists\",\n    \"remove\",\n"}) {
                        // Each choice starts with two newlines and has two between the functions,
                        // so both orders keep two blank lines before each def.
                        for (const char* defs : {"\n\ndef remove(path):\n    os.remove(path)\n\n\ndef exists(path):\n    return "
                                                 "os.path.exists(path)\n",
                                                 "\n\ndef exists(path):\n    return os.path.exists(path)\n\n\ndef remove(path):\n"
                                                 "    os.remove(path)\n"}) {
                          // The two orders are chosen independently, so a text with remove first
                          // in the list and exists first among the functions is accepted as well.
                          all.push_back(edit(py_store, {{all_end, std::string("    \"save\",\n") + names + "]\n"},
                                                        {store_end, std::string(store_end) + defs}}));
                        }
                      }
                      return all;
                    }()},
      clash("py/exported-function-renamed-vs-new-use", "store.py", py_store,
            {{"    \"save\",\n", "    \"write\",\n"}, {"def save(path, text):", "def write(path, text):"}},
            {{store_end, std::string(store_end) + "\n\ndef copy(src, dst):\n    save(dst, load(src))\n"}}),
      // A function made async under a new plain call, and the other way.
      clash("py/made-async-vs-new-sync-call", "config.py", py_config,
            {{"import json\n", "import json\n\nimport aiofiles\n"},
             {"def load_config(path):\n    with open(path) as f:\n        return json.load(f)\n",
              "async def load_config(path):\n    async with aiofiles.open(path) as f:\n        return json.loads(await f.read())\n"},
             {"    config = load_config(path)\n", "    config = await load_config(path)\n"}},
            {{config_end, std::string(config_end) + "\n\ndef port_of(path):\n    return load_config(path)[\"port\"]\n"}}),
      joined("py/cache-added-vs-new-call", Topic::Kept, "config.py", py_config,
             {{"import json\n", "import functools\nimport json\n"},
              {"def load_config(path):\n", "@functools.lru_cache(maxsize=None)\ndef load_config(path):\n"}},
             {{config_end, std::string(config_end) + "\n\ndef port_of(path):\n    return load_config(path)[\"port\"]\n"}}),
      joined("py/made-async-vs-unrelated-function", Topic::Kept, "config.py", py_config,
             {{"import json\n", "import json\n\nimport aiofiles\n"},
              {"def load_config(path):\n    with open(path) as f:\n        return json.load(f)\n",
               "async def load_config(path):\n    async with aiofiles.open(path) as f:\n        return json.loads(await f.read())\n"},
              {"    config = load_config(path)\n", "    config = await load_config(path)\n"}},
             {{config_end, std::string(config_end) + "\n\ndef default_path():\n    return \"config.json\"\n"}}),
      // Module-level assignments rewritten.
      clash("py/setting-rewritten-twice", "settings.py", py_settings,
            {{"\"sqlite:///app.db\"", "\"postgresql://localhost/app\""}},
            {{"DATABASE_URL = os.environ.get(\"DATABASE_URL\", \"sqlite:///app.db\")", "DATABASE_URL = os.environ[\"DATABASE_URL\"]"}}),
      joined("py/neighbouring-settings-rewritten", Topic::Plain, "settings.py", py_settings,
             {{"\"sqlite:///app.db\"", "\"postgresql://localhost/app\""}}, {{"\"5\"", "\"10\""}}),
      joined("py/setting-added-and-used-vs-setting-added", Topic::Kept, "settings.py", py_settings,
             {{"\"5\"))\n", "\"5\"))\nECHO_SQL = os.environ.get(\"ECHO_SQL\") == \"1\"\n"},
              {"\"pool_size\": POOL_SIZE}", "\"pool_size\": POOL_SIZE, \"echo\": ECHO_SQL}"}},
             {{"\"5\"))\n", "\"5\"))\nPOOL_TIMEOUT = float(os.environ.get(\"POOL_TIMEOUT\", \"30\"))\n"}}),
  };
}

// A single call with one keyword to a line, where two added lines can fit together as text and
// still be wrong: Python rejects a call that repeats a keyword, wherever in the call the two
// stand.
const std::string py_setup = t(R"--(
from setuptools import find_packages, setup

setup(
    name="sync-tool",
    version="1.2.0",
    packages=find_packages(),
)
)--");

// run reaches the store through fetch and uses its local value on two lines, so a change to fetch
// or a rename of the local has a dependent elsewhere. The dictionary at the end gives a place for
// added entries, whose keys have to stay distinct.
const std::string py_worker = t(R"--(
import threading


class Worker:
    timeout = 30

    def __init__(self, name: str):
        self.name = name
        self.lock = threading.Lock()

    def fetch(self, key):
        return self.store[key]

    def run(self):
        with self.lock:
            value = self.fetch("job")
        return value


DEFAULTS = {
    "retries": 3,
    "backoff": 1.5,
}
)--");

// These cases turn on a name meeting itself within one scope: a keyword in one call, a key in one
// dictionary, an attribute or method in one class, a local in one function. Different names at one
// place join; the same name with two meanings clashes, even when the two lines are far apart.
std::vector<MergeScenario> more_python_edits() {
  // Takes in the closing parenthesis, so the added keyword ends up inside the old text. The clash
  // cases use this form, one of them against a zip_safe=False near the top of the same call, where
  // the other side adds zip_safe=True.
  const std::string_view setup_end = "    packages=find_packages(),\n)\n";
  // The same line without the parenthesis. Each replacement begins with the whole old line, so
  // both additions are plain insertions after it and may stand in either order.
  const std::string_view packages = "    packages=find_packages(),\n";
  // Class attributes with different names do not affect each other, so retries and daemon may
  // follow in either order.
  const std::string_view timeout = "    timeout = 30\n";
  // The last line of the class body, where the new method peek is added. It returns
  // self.fetch("next"), which would be an unawaited coroutine once fetch is async, and an
  // attribute error once fetch is deleted, so both pairs clash.
  const std::string_view run_end = "        return value\n";
  // With the closing brace, for the case that repeats a key. One side puts "timeout": 10 above
  // "retries", the other "timeout": 30 below "backoff"; Python accepts both and keeps 30, losing
  // the first side's value without a word.
  const std::string_view defaults_end = "    \"backoff\": 1.5,\n}\n";
  // The last entry by itself. It already ends in a comma, so another entry can follow without
  // changing this line.
  const std::string_view backoff = "    \"backoff\": 1.5,\n";
  // A rename inside one function can break a line the other side adds there: value becomes result,
  // and the new log(value) would read a name that no longer exists. Deleting fetch while the other
  // side edits its body clashes too, since keeping either loses the other. An annotation on the
  // def line and a change to the line below it do not depend on each other, so they join.
  return {
      joined("py/keywords-added-to-one-call", Topic::Kept, "setup.py", py_setup,
             {{packages, "    packages=find_packages(),\n    license=\"MIT\",\n"}},
             {{packages, "    packages=find_packages(),\n    python_requires=\">=3.9\",\n"}}),
      clash("py/same-keyword-added-to-one-call", "setup.py", py_setup,
            {{setup_end, "    packages=find_packages(),\n    python_requires=\">=3.9\",\n)\n"}},
            {{setup_end, "    packages=find_packages(),\n    python_requires=\">=3.10\",\n)\n"}}),
      clash("py/same-keyword-added-apart-in-one-call", "setup.py", py_setup,
            {{"    name=\"sync-tool\",\n", "    name=\"sync-tool\",\n    zip_safe=False,\n"}},
            {{setup_end, "    packages=find_packages(),\n    zip_safe=True,\n)\n"}}),
      joined("py/class-attributes-added-at-one-place", Topic::Kept, "worker.py", py_worker,
             {{timeout, "    timeout = 30\n    retries = 3\n"}}, {{timeout, "    timeout = 30\n    daemon = True\n"}}),
      clash("py/method-made-async-vs-new-caller-method", "worker.py", py_worker,
            {{"    def fetch(self, key):\n        return self.store[key]\n",
              "    async def fetch(self, key):\n        return await self.store.get(key)\n"},
             {"    def run(self):\n        with self.lock:\n            value = self.fetch(\"job\")\n",
              "    async def run(self):\n        async with self.alock:\n            value = await self.fetch(\"job\")\n"}},
            {{run_end, std::string(run_end) + "\n    def peek(self):\n        return self.fetch(\"next\")\n"}}),
      joined("py/return-annotated-vs-body-line", Topic::Plain, "worker.py", py_worker,
             {{"import threading\n", "import threading\nfrom typing import Optional\n"},
              {"    def fetch(self, key):\n", "    def fetch(self, key) -> Optional[str]:\n"}},
             {{"        return self.store[key]\n", "        return self.store.get(key)\n"}}),
      joined("py/dict-entries-added-at-end", Topic::Kept, "worker.py", py_worker,
             {{backoff, "    \"backoff\": 1.5,\n    \"jitter\": 0.1,\n"}}, {{backoff, "    \"backoff\": 1.5,\n    \"max_delay\": 60,\n"}}),
      clash("py/same-dict-key-added-apart", "worker.py", py_worker,
            {{"    \"retries\": 3,\n", "    \"timeout\": 10,\n    \"retries\": 3,\n"}},
            {{defaults_end, "    \"backoff\": 1.5,\n    \"timeout\": 30,\n}\n"}}),
      clash("py/local-renamed-vs-new-line-using-it", "worker.py", py_worker,
            {{"            value = self.fetch(\"job\")\n        return value\n",
              "            result = self.fetch(\"job\")\n        return result\n"}},
            {{"            value = self.fetch(\"job\")\n", "            value = self.fetch(\"job\")\n            log(value)\n"}}),
      clash("py/method-deleted-vs-edited", "worker.py", py_worker,
            {{"    def fetch(self, key):\n        return self.store[key]\n\n", ""},
             {"            value = self.fetch(\"job\")\n", "            value = self.store[\"job\"]\n"}},
            {{"        return self.store[key]\n", "        return self.store.get(key, None)\n"}}),
      clash("py/method-deleted-vs-new-call", "worker.py", py_worker,
            {{"    def fetch(self, key):\n        return self.store[key]\n\n", ""},
             {"            value = self.fetch(\"job\")\n", "            value = self.store[\"job\"]\n"}},
            {{run_end, std::string(run_end) + "\n    def peek(self):\n        return self.fetch(\"next\")\n"}}),
      clash("py/same-parameter-added-twice", "worker.py", py_worker,
            {{"    def __init__(self, name: str):\n        self.name = name\n",
              "    def __init__(self, name: str, retries: int = 3):\n        self.name = name\n        self.retries = retries\n"}},
            {{"    def __init__(self, name: str):\n        self.name = name\n",
              "    def __init__(self, name: str, retries: int = 5):\n        self.name = name\n        self.retries = retries\n"}}),
      joined("py/lock-wrap-vs-other-method", Topic::Kept, "worker.py", py_worker,
             {{"    def fetch(self, key):\n        return self.store[key]\n",
               "    def fetch(self, key):\n        with self.lock:\n            return self.store[key]\n"}},
             {{"        self.lock = threading.Lock()\n", "        self.lock = threading.Lock()\n        self.store = {}\n"}}),
  };
}

// A CommonJS module whose exported names stand on one line, so a new function that is to be
// exported needs a second edit there. The closing }); occurs twice, once for the route and once,
// indented, for the listen callback, so old texts that end in it also carry the line before it.
const std::string js_server = t(R"--(
const express = require("express");

const app = express();

app.use(express.json());

app.get("/health", (req, res) => {
  res.json({ status: "ok" });
});

function startServer(port) {
  return app.listen(port, () => {
    console.log(`listening on ${port}`);
  });
}

module.exports = { app, startServer };
)--");

// handle calls log with one argument, so a new leading parameter takes an edit to that call too.
// Both branches of the switch return, so a case placed between them neither falls through nor is
// fallen into.
const std::string js_log = t(R"--(
export function log(message) {
  console.log(`[app] ${message}`);
}

export function handle(event) {
  log(`event ${event.type}`);
  switch (event.type) {
    case "click":
      return onClick(event);
    default:
      return null;
  }
}
)--");

// items is set in the constructor and read in add. JavaScript gives undefined for a missing
// property and no error on reading it, so a method that uses a renamed field goes wrong only when
// it runs.
const std::string js_cart = t(R"--(
export class Cart {
  constructor() {
    this.items = [];
  }

  add(item) {
    this.items.push(item);
  }
}
)--");

// JavaScript does not check the number or kind of arguments, so many of these clashes would load
// and then misbehave. With host put before port, the new startServer(8080) would pass 8080 as the
// host and leave port undefined. With host added after port and given a default, the same call
// keeps its meaning, so that pair joins.
std::vector<MergeScenario> javascript_edits() {
  // Both sides bring in their package below this line. The two require lines bind different names
  // and do not use each other, so either order is right.
  const std::string_view require_line = "const express = require(\"express\");\n";
  // Express runs middleware in the order it is registered, so the two orders of cors and helmet
  // differ at run time. Both are accepted, because neither side fixed a place relative to the
  // other's line.
  const std::string_view use_line = "app.use(express.json());\n";
  // The line inside the handler makes this ending distinct. Routes added after it join when they
  // differ, as GET /users and POST /login do. Two handlers for GET /users clash: Express would
  // answer from the first one registered and the second would go unused.
  const std::string_view health_end = "  res.json({ status: \"ok\" });\n});\n";
  // Closes the callback, the listen call and the function, so text added after it is at the top
  // level. The new restartServer calls address() on the result of startServer, which would be a
  // promise once that function is async, so the pair clashes.
  const std::string_view server_end = "    console.log(`listening on ${port}`);\n  });\n}\n";
  // Closes the switch and the function, so additions are new top-level functions. logAll spreads
  // its arguments into log; with level inserted in front, the first part of a message would be
  // taken for the level.
  const std::string_view handle_end = "      return null;\n  }\n}\n";
  // Includes the return, so an added case stands whole between this one and default. Cases for
  // keydown and scroll join. Two for keydown clash, because a switch takes the first label that
  // matches and would never reach the second.
  const std::string_view click_case = "    case \"click\":\n      return onClick(event);\n";
  // Closes the method but not the class, so an added method stays inside Cart. In the rename case
  // the new count method reads this.items.length after the field has become lines, which would
  // throw, as items would be undefined.
  const std::string_view add_end = "    this.items.push(item);\n  }\n";
  // Two const declarations of one name in the same scope are a syntax error, so PORT added near
  // the top and again at the end clashes although the lines are far apart. The export case joins:
  // its three edits touch the end of startServer, the exports line and the middleware line
  // separately.
  return {
      MergeScenario{"js/middleware-added-at-one-place", Topic::Kept, "server.js", js_server,
                    edit(js_server, {{require_line, std::string(require_line) + "const cors = require(\"cors\");\n"},
                                     {use_line, std::string(use_line) + "app.use(cors());\n"}}),
                    edit(js_server, {{require_line, std::string(require_line) + "const helmet = require(\"helmet\");\n"},
                                     {use_line, std::string(use_line) + "app.use(helmet());\n"}}),
                    [&] {
                      // Four texts are accepted, since the require lines and the use lines are two
                      // places that can each be ordered either way.
                      std::vector<std::string> all;
                      for (const char* req : {"const cors = require(\"cors\");\nconst helmet = require(\"helmet\");\n",
                                              "const helmet = require(\"helmet\");\nconst cors = require(\"cors\");\n"}) {
                        for (const char* use : {"app.use(cors());\napp.use(helmet());\n", "app.use(helmet());\napp.use(cors());\n"}) {
                          // Crosses each order of the packages with each order of their use. A
                          // text that requires cors first but registers helmet first is therefore
                          // accepted too.
                          all.push_back(edit(js_server, {{require_line, std::string(require_line) + req},
                                                         {use_line, std::string(use_line) + use}}));
                        }
                      }
                      return all;
                    }()},
      joined("js/routes-added-at-one-place", Topic::Kept, "server.js", js_server,
             {{health_end, std::string(health_end) + "\napp.get(\"/users\", async (req, res) => {\n  res.json(await listUsers());\n});\n"}},
             {{health_end, std::string(health_end) + "\napp.post(\"/login\", (req, res) => {\n  res.json(login(req.body));\n});\n"}}),
      clash("js/same-route-added-twice", "server.js", js_server,
            {{health_end, std::string(health_end) + "\napp.get(\"/users\", async (req, res) => {\n  res.json(await listUsers());\n});\n"}},
            {{health_end, std::string(health_end) + "\napp.get(\"/users\", (req, res) => {\n  res.json(users);\n});\n"}}),
      clash("js/made-async-vs-new-sync-use", "server.js", js_server,
            {{"function startServer(port) {\n  return app.listen(port, () => {\n    console.log(`listening on ${port}`);\n  });\n}\n",
              "async function startServer(port) {\n  await connectDatabase();\n  return app.listen(port, () => {\n    "
              "console.log(`listening on ${port}`);\n  });\n}\n"}},
            {{server_end, std::string(server_end) + "\nfunction restartServer(server, port) {\n  server.close();\n  "
                                                    "return startServer(port).address();\n}\n"},
             {"{ app, startServer }", "{ app, startServer, restartServer }"}}),
      clash("js/parameter-added-vs-new-call", "server.js", js_server,
            {{"function startServer(port) {", "function startServer(host, port) {"}, {"app.listen(port, () =>", "app.listen(port, host, () =>"}},
            {{server_end, std::string(server_end) + "\nif (require.main === module) {\n  startServer(8080);\n}\n"}}),
      joined("js/default-parameter-vs-new-call", Topic::Kept, "server.js", js_server,
             {{"function startServer(port) {", "function startServer(port, host = \"0.0.0.0\") {"},
              {"app.listen(port, () =>", "app.listen(port, host, () =>"}},
             {{server_end, std::string(server_end) + "\nif (require.main === module) {\n  startServer(8080);\n}\n"}}),
      clash("js/same-constant-added-apart", "server.js", js_server,
            {{"const app = express();\n", "const app = express();\nconst PORT = 3000;\n"}},
            {{server_end, std::string(server_end) + "\nconst PORT = process.env.PORT || 8080;\n"}}),
      joined("js/export-added-vs-middleware", Topic::Kept, "server.js", js_server,
             {{server_end, std::string(server_end) + "\nfunction stopServer(server) {\n  return server.close();\n}\n"},
              {"{ app, startServer }", "{ app, startServer, stopServer }"}},
             {{"app.use(express.json());\n", "app.use(express.json());\napp.use(express.static(\"public\"));\n"}}),
      clash("js/parameter-added-vs-spread-call", "log.js", js_log,
            {{"export function log(message) {\n  console.log(`[app] ${message}`);",
              "export function log(level, message) {\n  console.log(`[app] ${level}: ${message}`);"},
             {"  log(`event ${event.type}`);", "  log(\"info\", `event ${event.type}`);"}},
            {{handle_end, std::string(handle_end) + "\nexport function logAll(...parts) {\n  log(...parts);\n}\n"}}),
      joined("js/cases-added-at-one-place", Topic::Kept, "log.js", js_log,
             {{click_case, std::string(click_case) + "    case \"keydown\":\n      return onKey(event);\n"}},
             {{click_case, std::string(click_case) + "    case \"scroll\":\n      return onScroll(event);\n"}}),
      clash("js/same-case-added-twice", "log.js", js_log,
            {{click_case, std::string(click_case) + "    case \"keydown\":\n      return onKey(event);\n"}},
            {{click_case, std::string(click_case) + "    case \"keydown\":\n      return onShortcut(event);\n"}}),
      joined("js/methods-appended-to-class", Topic::Kept, "cart.js", js_cart,
             {{add_end, std::string(add_end) + "\n  remove(id) {\n    this.items = this.items.filter((i) => i.id !== id);\n  }\n"}},
             {{add_end, std::string(add_end) + "\n  get total() {\n    return this.items.reduce((sum, i) => sum + i.price, 0);\n  }\n"}}),
      clash("js/same-method-added-twice", "cart.js", js_cart,
            {{add_end, std::string(add_end) + "\n  clear() {\n    this.items = [];\n  }\n"}},
            {{add_end, std::string(add_end) + "\n  clear() {\n    this.items.length = 0;\n    this.emit(\"cleared\");\n  }\n"}}),
      clash("js/field-renamed-vs-new-method", "cart.js", js_cart,
            {{"    this.items = [];\n", "    this.lines = [];\n"}, {"    this.items.push(item);\n", "    this.lines.push(item);\n"}},
            {{add_end, std::string(add_end) + "\n  count() {\n    return this.items.length;\n  }\n"}}),
  };
}

// makeUser builds its result as a literal with exactly the fields of User. A new required field
// therefore takes an edit to that literal and its parameters, and makes any other literal typed as
// User incomplete.
const std::string ts_user = t(R"--(
export interface User {
  id: number;
  name: string;
}

export function greet(user: User): string {
  return `Hello, ${user.name}`;
}

export function makeUser(id: number, name: string): User {
  return { id, name };
}
)--");

// A numeric TypeScript enum also maps values back to names, which label depends on: Status[1] is
// "Active", so label(Status.Active) gives "active". Added members need a name and a value of their
// own to keep that lookup clear.
const std::string ts_status = t(R"--(
export enum Status {
  Active = 1,
  Disabled = 2,
}

export function label(status: Status): string {
  return Status[status].toLowerCase();
}
)--");

// The imported names share one line, so two sides that each bring in a decorator also meet there.
// The method below is the target for stacking decorators and for adding further decorated methods.
const std::string ts_nest = t(R"--(
import { Controller, Get } from "@nestjs/common";

@Controller("cats")
export class CatsController {
  @Get()
  findAll(): string {
    return "all cats";
  }
}
)--");

// A new prop shows up in several places: the Props type, the destructured parameter and the markup
// that uses it. The type has a line for each prop, but the parameter list is one line that both
// sides have to change.
const std::string tsx_toolbar = t(R"--(
import React from "react";

type Props = {
  title: string;
  onSave: () => void;
};

export function Toolbar({ title, onSave }: Props) {
  return (
    <div className="toolbar">
      <h1>{title}</h1>
      <button onClick={onSave}>Save</button>
    </div>
  );
}
)--");

// The constructor parameter marked private readonly also declares the field, so this.pool needs no
// other declaration. The constructor is a single line, which one side can extend while the other
// adds a method further down.
const std::string ts_repo = t(R"--(
import { Pool } from "pg";

export class UserRepo {
  constructor(private readonly pool: Pool) {}

  async find(id: number) {
    const { rows } = await this.pool.query("select * from users where id = $1", [id]);
    return rows[0];
  }
}
)--");

// In most of the clashes here the compiler would object to the combined text: a literal that lacks
// a required field, a call short of an argument, a name that was renamed away. Changes that keep
// old uses valid, such as an optional field or a wider parameter type, are expected to join.
std::vector<MergeScenario> typescript_edits() {
  // The end of makeUser and of the module, where the other side adds a new use. anonymous calls
  // makeUser with two arguments, which is one too few once admin is required, and greetNew calls
  // greet after its rename to welcome.
  const std::string_view make_end = "  return { id, name };\n}\n";
  // With the closing brace, so a new field goes in at the end of the interface. A required email
  // leaves the new guest literal incomplete and clashes, while email marked optional joins. When
  // one side adds email as optional and the other as string or null, both declare the same field
  // differently and clash.
  const std::string_view name_field = "  name: string;\n}\n";
  // Pending = 3 and Archived = 4 have different names and values, so they join in either order.
  // Pending as 3 on one side and 4 on the other would declare one member twice.
  const std::string_view disabled = "  Disabled = 2,\n";
  // Takes in the route decorator and the method header, so that a new decorator goes between them.
  // The import line is merged separately, into one list with both Header and UseGuards.
  const std::string_view find_all = "  @Get()\n  findAll(): string {\n";
  // Ends the method but not the class, so findOne and create become further methods of the
  // controller. Each brings its own decorator, so the two blocks do not mix and can stand in
  // either order.
  const std::string_view find_all_end = "    return \"all cats\";\n  }\n";
  // The cancel button goes after this one, and the heading edit is on another line, so the two
  // sides join. The clash case looks for the button without its indentation and line end, and both
  // sides rewrite that same element.
  const std::string_view save_button = "      <button onClick={onSave}>Save</button>\n";
  // The last member of Props. The new props are both optional, so existing uses of Toolbar stay
  // valid whichever side's line is first.
  const std::string_view on_save = "  onSave: () => void;\n";
  // Leaves the class open after find. The new remove method uses this.pool, which the other side's
  // constructor edit keeps, so the two changes are independent.
  const std::string_view find_end = "    return rows[0];\n  }\n";
  // Widening greet to take Pick<User, "name"> still accepts a whole User, so the new
  // users.map(greet) stays valid and the pair joins. The export-added case writes its base inline
  // because it needs an interface that is not exported yet, and ts_user already exports its own.
  return {
      clash("ts/required-field-vs-new-literal", "user.ts", ts_user,
            {{name_field, "  name: string;\n  email: string;\n}\n"},
             {"makeUser(id: number, name: string): User {\n  return { id, name };",
              "makeUser(id: number, name: string, email: string): User {\n  return { id, name, email };"}},
            {{make_end, std::string(make_end) + "\nexport const guest: User = { id: 0, name: \"guest\" };\n"}}),
      joined("ts/optional-field-vs-new-literal", Topic::Kept, "user.ts", ts_user,
             {{name_field, "  name: string;\n  email?: string;\n}\n"}},
             {{make_end, std::string(make_end) + "\nexport const guest: User = { id: 0, name: \"guest\" };\n"}}),
      joined("ts/parameter-type-widened-vs-new-call", Topic::Kept, "user.ts", ts_user,
             {{"greet(user: User): string", "greet(user: Pick<User, \"name\">): string"}},
             {{make_end, std::string(make_end) + "\nexport function greetAll(users: User[]): string[] {\n  return users.map(greet);\n}\n"}}),
      clash("ts/parameter-added-vs-new-call", "user.ts", ts_user,
            {{"makeUser(id: number, name: string): User {\n  return { id, name };",
              "makeUser(id: number, name: string, admin: boolean): User {\n  return { id, name, admin };"},
             {"  name: string;\n}\n", "  name: string;\n  admin: boolean;\n}\n"}},
            {{make_end, std::string(make_end) + "\nexport function anonymous(): User {\n  return makeUser(0, \"anonymous\");\n}\n"}}),
      joined("ts/fields-appended-to-interface", Topic::Kept, "user.ts", ts_user,
             {{"  name: string;\n", "  name: string;\n  email?: string;\n"}}, {{"  name: string;\n", "  name: string;\n  age?: number;\n"}}),
      clash("ts/same-field-added-twice", "user.ts", ts_user, {{name_field, "  name: string;\n  email?: string;\n}\n"}},
            {{name_field, "  name: string;\n  email: string | null;\n}\n"}}),
      clash("ts/function-renamed-vs-new-call", "user.ts", ts_user,
            {{"export function greet(user: User)", "export function welcome(user: User)"}},
            {{make_end, std::string(make_end) + "\nexport function greetNew(name: string): string {\n  return greet(makeUser(0, name));\n}\n"}}),
      joined("ts/export-added-vs-body-edit", Topic::Plain, "user.ts", "interface User {\n  id: number;\n  name: string;\n}\n"
                                                                      "\nexport function greet(user: User): string {\n  return `Hello, ${user.name}`;\n}\n",
             {{"interface User {", "export interface User {"}}, {{"`Hello, ${user.name}`", "`Hello, ${user.name}!`"}}),
      joined("ts/enum-members-appended", Topic::Kept, "status.ts", ts_status,
             {{disabled, std::string(disabled) + "  Pending = 3,\n"}}, {{disabled, std::string(disabled) + "  Archived = 4,\n"}}),
      clash("ts/same-enum-member-added-twice", "status.ts", ts_status,
            {{disabled, std::string(disabled) + "  Pending = 3,\n"}}, {{disabled, std::string(disabled) + "  Pending = 4,\n"}}),
      stacked("ts/two-decorators-on-one-method", "cats.controller.ts", ts_nest,
              {{"import { Controller, Get } from \"@nestjs/common\";", "import { Controller, Get, UseGuards } from \"@nestjs/common\";"},
               {find_all, "  @Get()\n  @UseGuards(AuthGuard)\n  findAll(): string {\n"}},
              {{"import { Controller, Get } from \"@nestjs/common\";", "import { Controller, Get, Header } from \"@nestjs/common\";"},
               {find_all, "  @Get()\n  @Header(\"Cache-Control\", \"none\")\n  findAll(): string {\n"}},
              {{"import { Controller, Get } from \"@nestjs/common\";",
                "import { Controller, Get, Header, UseGuards } from \"@nestjs/common\";"}},
              find_all, "  @Get()\n  @UseGuards(AuthGuard)\n  @Header(\"Cache-Control\", \"none\")\n  findAll(): string {\n",
              "  @Get()\n  @Header(\"Cache-Control\", \"none\")\n  @UseGuards(AuthGuard)\n  findAll(): string {\n"),
      joined("ts/decorated-methods-appended", Topic::Kept, "cats.controller.ts", ts_nest,
             {{find_all_end, std::string(find_all_end) + "\n  @Get(\":id\")\n  findOne(@Param(\"id\") id: string): string {\n    return id;\n  }\n"}},
             {{find_all_end, std::string(find_all_end) + "\n  @Post()\n  create(): string {\n    return \"created\";\n  }\n"}}),
      joined("ts/async-method-appended-vs-constructor-edit", Topic::Kept, "repo.ts", ts_repo,
             {{find_end, std::string(find_end) + "\n  async remove(id: number) {\n    await this.pool.query(\"delete from users where id = $1\", [id]);\n  }\n"}},
             {{"constructor(private readonly pool: Pool) {}", "constructor(private readonly pool: Pool, private readonly table = \"users\") {}"}}),
      joined("tsx/prop-and-button-vs-heading-edit", Topic::Kept, "Toolbar.tsx", tsx_toolbar,
             {{on_save, std::string(on_save) + "  onCancel?: () => void;\n"},
              {"{ title, onSave }", "{ title, onSave, onCancel }"},
              {save_button, std::string(save_button) + "      {onCancel && <button onClick={onCancel}>Cancel</button>}\n"}},
             {{"      <h1>{title}</h1>\n", "      <h1 className=\"toolbar-title\">{title}</h1>\n"}}),
      MergeScenario{"tsx/props-added-by-both", Topic::Kept, "Toolbar.tsx", tsx_toolbar,
                    edit(tsx_toolbar, {{on_save, std::string(on_save) + "  onCancel?: () => void;\n"},
                                       {"{ title, onSave }", "{ title, onSave, onCancel }"}}),
                    edit(tsx_toolbar, {{on_save, std::string(on_save) + "  busy?: boolean;\n"},
                                       {"{ title, onSave }", "{ title, onSave, busy }"}}),
                    [&] {
                      // Four texts again: two orders for the lines in the Props type, times two
                      // for the names in the parameter list.
                      std::vector<std::string> all;
                      for (const char* props : {"  onCancel?: () => void;\n  busy?: boolean;\n",
                                                "  busy?: boolean;\n  onCancel?: () => void;\n"}) {
                        // Both sides extended the same short list here, so neither side's line is
                        // right by itself; the expected line holds both new names after the two
                        // old ones.
                        for (const char* names : {"{ title, onSave, onCancel, busy }", "{ title, onSave, busy, onCancel }"}) {
                          // Destructuring goes by name, so the order in the parameter need not
                          // follow the order in the type, and the mixed texts are accepted too.
                          all.push_back(edit(tsx_toolbar, {{on_save, std::string(on_save) + props}, {"{ title, onSave }", names}}));
                        }
                      }
                      return all;
                    }()},
      clash("tsx/same-button-rewritten-twice", "Toolbar.tsx", tsx_toolbar,
            {{"<button onClick={onSave}>Save</button>", "<button onClick={onSave} disabled={busy}>Save</button>"}},
            {{"<button onClick={onSave}>Save</button>", "<button onClick={onSave}>{saving ? \"Saving...\" : \"Save\"}</button>"}}),
      joined("tsx/elements-added-at-one-place", Topic::Kept, "Toolbar.tsx", tsx_toolbar,
             {{"      <h1>{title}</h1>\n", "      <h1>{title}</h1>\n      <Breadcrumbs />\n"}},
             {{"      <h1>{title}</h1>\n", "      <h1>{title}</h1>\n      <SearchBox />\n"}}),
  };
}

// An ES module with a default export as its last line. The cases add to its imports, its routes
// and that export, and a module may have just one default export.
const std::string js_routes = t(R"--(
import express from "express";
import { listUsers } from "./users.js";

const router = express.Router();

router.get("/users", async (req, res) => {
  res.json(await listUsers());
});

export default router;
)--");

// The input element has one attribute to a line, so an attribute can be added as a line of its own
// between type and the closing slash.
const std::string tsx_form = t(R"--(
export function LoginForm({ onSubmit }: { onSubmit: () => void }) {
  return (
    <form onSubmit={onSubmit}>
      <input
        name="email"
        type="email"
      />
      <button type="submit">Log in</button>
    </form>
  );
}
)--");

// Theme is a union on a single line, so widening it means rewriting that line, while a new setting
// is a line of its own. defaults returns a literal that has to hold each required setting.
const std::string ts_types = t(R"--(
export type Theme = "light" | "dark";

export interface Settings {
  theme: Theme;
}

export function defaults(): Settings {
  return { theme: "light" };
}
)--");

// Many of these cases depend on what a module may contain once: one default export, one binding
// for an imported name, one attribute of a given name on an element. Each side keeps the rule by
// itself, and it would break only in the combined text.
std::vector<MergeScenario> more_script_edits() {
  // Each side imports a name called format below this line, one from date-fns and one from a local
  // module, and uses it in a route of its own. One module cannot bind the name twice, and keeping
  // one import would give the other route the wrong function.
  const std::string_view import_users = "import { listUsers } from \"./users.js\";\n";
  // The end of the only route, and the last text of the base in the default export case, which
  // cuts the export line off js_routes. There one side puts that line back, giving js_routes
  // again, and the other exports a function as default.
  const std::string_view users_route = "  res.json(await listUsers());\n});\n";
  // required and autoComplete are different attributes and join after this line in either order.
  // Two placeholder attributes with different texts clash.
  const std::string_view input_type = "        type=\"email\"\n";
  // Optional fields added after this line join. A required fontSize clashes with the new dark
  // constant, which sets only theme: the side that added the field completed the literal in
  // defaults but could not know of this one.
  const std::string_view theme_field = "  theme: Theme;\n";
  // Widening the union twice clashes, since both sides rewrite the same line: one adds "system",
  // the other "high-contrast". The imports-and-routes case is built in a lambda because it needs
  // one more accepted text than its two change lists lead to.
  return {
      clash("js/default-export-added-twice", "routes.js", edit(js_routes, {{"\nexport default router;\n", ""}}),
            {{users_route, std::string(users_route) + "\nexport default router;\n"}},
            {{users_route, std::string(users_route) + "\nexport default function health(req, res) {\n  res.send(\"ok\");\n}\n"}}),
      clash("js/same-name-imported-from-two-modules", "routes.js", js_routes,
            {{import_users, std::string(import_users) + "import { format } from \"date-fns\";\n"},
             {users_route, std::string(users_route) + "\nrouter.get(\"/now\", (req, res) => {\n  res.send(format(new Date(), \"PP\"));\n});\n"}},
            {{import_users, std::string(import_users) + "import { format } from \"./format.js\";\n"},
             {users_route, std::string(users_route) + "\nrouter.get(\"/report\", (req, res) => {\n  res.send(format(req.query));\n});\n"}}),
      [&] {
        // Two import lines, the one changed and the one added beside it,
        // stand in either order.
        const std::string get_user = std::string(users_route) + "\nrouter.get(\"/users/:id\", async (req, res) => {\n"
                                                                "  res.json(await getUser(req.params.id));\n});\n";
        // The left rewrites the users import to bring in getUser as well, and uses it in a route
        // added after the existing one.
        const Changes left = {{import_users, "import { listUsers, getUser } from \"./users.js\";\n"}, {users_route, get_user}};
        // The right adds its import below the express line, which puts it directly above the line
        // the left rewrites. The changes touch but do not overlap, and router.use goes in after
        // the router is created and before the first route.
        const Changes right = {{"import express from \"express\";\n", "import express from \"express\";\nimport { requireAuth } from \"./auth.js\";\n"},
                               {"const router = express.Router();\n", "const router = express.Router();\nrouter.use(requireAuth);\n"}};
        // The change lists by themselves put requireAuth above the users import, because the right
        // attached its line to the express import.
        MergeScenario s = joined("js/imports-and-routes-added", Topic::Kept, "routes.js", js_routes, left, right);
        // Adds a second text with the two import lines swapped, made from the first so that the
        // rest stays the same. The old text here spells out both merged lines, so new wording for
        // either import in left or right has to be repeated here.
        s.expected.push_back(edit(s.expected.front(), {{"import { requireAuth } from \"./auth.js\";\nimport { listUsers, getUser } from \"./users.js\";\n",
                                                        "import { listUsers, getUser } from \"./users.js\";\nimport { requireAuth } from \"./auth.js\";\n"}}));
        return s;
      }(),
      joined("tsx/attributes-added-to-one-element", Topic::Kept, "LoginForm.tsx", tsx_form,
             {{input_type, std::string(input_type) + "        required\n"}},
             {{input_type, std::string(input_type) + "        autoComplete=\"username\"\n"}}),
      clash("tsx/same-attribute-added-twice", "LoginForm.tsx", tsx_form,
            {{input_type, std::string(input_type) + "        placeholder=\"you@example.com\"\n"}},
            {{input_type, std::string(input_type) + "        placeholder=\"Email\"\n"}}),
      clash("ts/union-widened-twice", "settings.ts", ts_types,
            {{"\"light\" | \"dark\";", "\"light\" | \"dark\" | \"system\";"}},
            {{"\"light\" | \"dark\";", "\"light\" | \"dark\" | \"high-contrast\";"}}),
      clash("ts/required-setting-vs-new-defaults", "settings.ts", ts_types,
            {{theme_field, "  theme: Theme;\n  fontSize: number;\n"}, {"{ theme: \"light\" }", "{ theme: \"light\", fontSize: 14 }"}},
            {{"  return { theme: \"light\" };\n}\n",
              "  return { theme: \"light\" };\n}\n\nexport const dark: Settings = {\n  theme: \"dark\",\n};\n"}}),
      joined("ts/settings-fields-added", Topic::Kept, "settings.ts", ts_types,
             {{theme_field, "  theme: Theme;\n  fontSize?: number;\n"}}, {{theme_field, "  theme: Theme;\n  compact?: boolean;\n"}}),
  };
}

// copy_table calls connect with only a host and so relies on the default port. Its own two
// parameters are both table names, so swapping them would go unnoticed by any call that passes
// them by position.
const std::string py_db = t(R"--(
import psycopg


def connect(host, port=5432):
    return psycopg.connect(host=host, port=port)


def copy_table(
    src,
    dst,
):
    with connect("localhost") as conn:
        conn.execute(f"insert into {dst} select * from {src}")


class Repo:
    timeout = 30

    def __init__(self, conn):
        self.conn = conn

    def count(self, table):
        rows = self.conn.execute(f"select count(*) from {table}")
        return rows.fetchone()[0]
)--");

// create does not use this, so making it static needs no change to its body; only the way callers
// reach it changes. send takes retries as its last parameter, and JavaScript ignores an extra
// argument after one is dropped.
const std::string js_client = t(R"--(
export class Client {
  constructor(base) {
    this.base = base;
  }

  create(opts) {
    return new Client(opts.base);
  }

  get(path) {
    return fetch(`${this.base}${path}`);
  }
}

export function send(url, body, retries) {
  return fetch(url, { method: "POST", body, retries });
}
)--");

// Pairs a rewritten line with lines the other side adds next to it, beside changed signatures that
// meet a new call. What decides is whether the added text still means the same after the rewrite,
// not how close the two changes are.
std::vector<MergeScenario> third_edits() {
  // The last line of Repo, so text added here becomes a new method. reconnect relies on the
  // default port and simply gets 6432 instead of 5432, so it joins. backup passes source and
  // target by position; with the parameters swapped it would copy from the backup into the
  // original, without an error.
  const std::string_view count_end = "        return rows.fetchone()[0]\n";
  // Ends get but not the class. The added clone calls this.create, but a static method belongs to
  // Client itself and not to its instances, so the call would find nothing.
  const std::string_view get_end = "    return fetch(`${this.base}${path}`);\n  }\n";
  // The added ping passes 3 as retries. After the parameter is dropped the call would still run,
  // with the 3 ignored, so the intent of the new code would be lost without a sign.
  const std::string_view send_end = "  return fetch(url, { method: \"POST\", body, retries });\n}\n";
  // Rewriting the rows line joins with an added log line that reads only table, but renaming rows
  // to cursor clashes with one that reads rows. In the case of a decorator and a parameter, the
  // rewrite is the new where parameter on the def line, and the decorator is the line added above
  // it. The page case clashes because the new firstPage leaves out size, which the other side
  // makes required.
  return {
      joined("py/default-value-changed-vs-new-call", Topic::Kept, "db.py", py_db, {{"port=5432):", "port=6432):"}},
             {{count_end, std::string(count_end) + "\n    def reconnect(self):\n        self.conn = connect(\"localhost\")\n"}}),
      clash("py/multiline-parameters-swapped-vs-positional-call", "db.py", py_db,
            {{"    src,\n    dst,\n):", "    dst,\n    src,\n):"}},
            {{count_end, std::string(count_end) + "\n    def backup(self, table):\n        copy_table(table, table + \"_backup\")\n"}}),
      beside("py/class-constant-changed-vs-constant-added", "db.py", py_db, "    timeout = 30\n", "    timeout = 60\n",
             "    timeout = 30\n    retries = 3\n"),
      beside("py/line-rewritten-vs-line-added-after-it", "db.py", py_db,
             "        rows = self.conn.execute(f\"select count(*) from {table}\")\n",
             "        rows = self.conn.execute(f\"select count(*) from {table}\", prepare=True)\n",
             "        rows = self.conn.execute(f\"select count(*) from {table}\")\n        log.debug(\"counted %s\", table)\n"),
      clash("py/local-renamed-vs-line-added-after-it", "db.py", py_db,
            {{"        rows = self.conn.execute(f\"select count(*) from {table}\")\n        return rows.fetchone()[0]\n",
              "        cursor = self.conn.execute(f\"select count(*) from {table}\")\n        return cursor.fetchone()[0]\n"}},
            {{"        rows = self.conn.execute(f\"select count(*) from {table}\")\n",
              "        rows = self.conn.execute(f\"select count(*) from {table}\")\n        log.debug(\"rows %s\", rows)\n"}}),
      beside("py/decorator-added-vs-parameter-added", "db.py", py_db, "    def count(self, table):\n",
             "    def count(self, table, where=None):\n", "    @cached(ttl=60)\n    def count(self, table):\n"),
      clash("js/method-made-static-vs-new-instance-call", "client.js", js_client,
            {{"  create(opts) {", "  static create(opts) {"}},
            {{get_end, std::string(get_end) + "\n  clone() {\n    return this.create({ base: this.base });\n  }\n"}}),
      clash("js/parameter-dropped-vs-new-call", "client.js", js_client,
            {{"export function send(url, body, retries) {\n  return fetch(url, { method: \"POST\", body, retries });",
              "export function send(url, body) {\n  return fetch(url, { method: \"POST\", body });"}},
            {{send_end, std::string(send_end) + "\nexport function ping(url) {\n  return send(url, \"\", 3);\n}\n"}}),
      beside("js/line-rewritten-vs-line-added-before-it", "client.js", js_client, "    return fetch(`${this.base}${path}`);\n",
             "    return fetch(new URL(path, this.base));\n",
             "    console.debug(\"GET\", path);\n    return fetch(`${this.base}${path}`);\n"),
      clash("ts/optional-parameter-made-required-vs-new-call", "user.ts",
            "export function page(items: string[], size?: number): string[] {\n  return items.slice(0, size ?? 10);\n}\n",
            {{"size?: number", "size: number"}, {"size ?? 10", "size"}},
            {{"  return items.slice(0, size ?? 10);\n}\n",
              "  return items.slice(0, size ?? 10);\n}\n\nexport function firstPage(items: string[]): string[] {\n  return page(items);\n}\n"}}),
      beside("tsx/heading-changed-vs-element-added-after-it", "Toolbar.tsx", tsx_toolbar, "      <h1>{title}</h1>\n",
             "      <h2 className=\"title\">{title}</h2>\n", "      <h1>{title}</h1>\n      <Breadcrumbs />\n"),
  };
}

// The exported names are on one line here, so two sides that each add a name change the same line
// and the merge has to combine the lists. helper is the first function and is not exported, which
// lets a case move it to the end of the file.
const std::string py_pkg = t(R"--(
from typing import Any

__all__ = ["parse", "render"]


def helper(text: str) -> str:
    return text.strip()


def parse(text: str) -> Any:
    return helper(text).split(",")


def render(items) -> str:
    return ",".join(items)
)--");

// id and owner are assigned only in the constructor, so marking one readonly is valid here. A
// method added by the other side may still assign it or read it under its old name.
const std::string ts_account = t(R"--(
export class Account {
  id: number;
  owner: string;

  constructor(id: number, owner: string) {
    this.id = id;
    this.owner = owner;
  }

  describe(): string {
    return `${this.id}: ${this.owner}`;
  }
}
)--");

// Several cases are written out as full scenarios, because their right result is more than both
// change lists applied: names merged within a line, a moved function that takes the other side's
// edit, or one function added by both sides and kept once.
std::vector<MergeScenario> fourth_edits() {
  // The last line of the module. In the move case, helper is cut from the top and put back after
  // this line, while the other side adds .lower() to its body; the one expected text has the
  // function in its new place with the new body.
  const std::string_view render_end = "    return \",\".join(items)\n";
  // Ends describe but not the class. The new renumber assigns this.id, which readonly allows only
  // in the constructor, and isOwnedBy reads this.owner after the field has become holder, so both
  // pairs clash. rename and toJSON use the fields as they are and join.
  const std::string_view describe_end = "    return `${this.id}: ${this.owner}`;\n  }\n";
  // This is a whole file with the guard appended, not a replacement for render_end like the two
  // strings below. The guard case uses it both as the left side and as the text from which its
  // expected results are made.
  const std::string with_main = edit(py_pkg, {{render_end, std::string(render_end) + "\n\nif __name__ == \"__main__\":\n    print(parse(input()))\n"}});
  // Starts with render_end itself, so that it can replace that line. Taking
  // substr(render_end.size()) of it therefore leaves just the blank lines and the new function.
  const std::string with_dump = std::string(render_end) + "\n\ndef dump(items) -> None:\n    print(render(items))\n";
  // Built in the same shape as with_dump, which allows the two to be chained in either order by
  // cutting the shared first line off the second.
  const std::string with_load = std::string(render_end) + "\n\ndef load(path):\n    return parse(open(path).read())\n";
  // For the guard, dump may stand before it or after it: the first expected text replaces
  // render_end inside with_main, and the second adds the function behind the print line. When both
  // sides add the same dump, the result holds it once and not twice. Deleting Repo while the other
  // side adds a method to it clashes.
  return {
      MergeScenario{"py/all-line-extended-twice", Topic::Kept, "pkg.py", py_pkg,
                    edit(py_pkg, {{"[\"parse\", \"render\"]", "[\"parse\", \"render\", \"dump\"]"},
                                  {render_end, with_dump}}),
                    edit(py_pkg, {{"[\"parse\", \"render\"]", "[\"parse\", \"render\", \"load\"]"}, {render_end, with_load}}),
                    [&] {
                      // Holds the four combinations of list order and function order.
                      std::vector<std::string> all;
                      for (const char* names : {"[\"parse\", \"render\", \"dump\", \"load\"]", "[\"parse\", \"render\", \"load\", \"dump\"]"}) {
                        // Whichever string comes second loses its leading render_end. Without that
                        // cut the return line of render would appear again between the two
                        // functions.
                        for (const std::string& defs : {with_dump + with_load.substr(render_end.size()),
                                                        with_load + with_dump.substr(render_end.size())})
                          all.push_back(edit(py_pkg, {{"[\"parse\", \"render\"]", names}, {render_end, defs}}));
                      }
                      return all;
                    }()},
      MergeScenario{"py/typing-names-added-twice", Topic::Kept, "pkg.py", py_pkg,
                    edit(py_pkg, {{"from typing import Any\n", "from typing import Any, Iterable\n"}, {"def render(items)", "def render(items: Iterable[str])"}}),
                    edit(py_pkg, {{"from typing import Any\n", "from typing import Any, List\n"}, {"-> Any:", "-> List[str]:"}}),
                    {edit(py_pkg, {{"from typing import Any\n", "from typing import Any, Iterable, List\n"},
                                   {"def render(items)", "def render(items: Iterable[str])"}, {"-> Any:", "-> List[str]:"}}),
                     edit(py_pkg, {{"from typing import Any\n", "from typing import Any, List, Iterable\n"},
                                   {"def render(items)", "def render(items: Iterable[str])"}, {"-> Any:", "-> List[str]:"}})},
                    true},
      MergeScenario{"py/function-moved-vs-edited", Topic::Kept, "pkg.py", py_pkg,
                    edit(py_pkg, {{"def helper(text: str) -> str:\n    return text.strip()\n\n\n", ""},
                                  {render_end, std::string(render_end) + "\n\ndef helper(text: str) -> str:\n    return text.strip()\n"}}),
                    edit(py_pkg, {{"    return text.strip()\n", "    return text.strip().lower()\n"}}),
                    {edit(py_pkg, {{"def helper(text: str) -> str:\n    return text.strip()\n\n\n", ""},
                                   {render_end, std::string(render_end) + "\n\ndef helper(text: str) -> str:\n    return text.strip().lower()\n"}})}},
      MergeScenario{"py/same-function-added-by-both", Topic::Kept, "pkg.py", py_pkg, edit(py_pkg, {{render_end, with_dump}}),
                    edit(py_pkg, {{render_end, with_dump}}), {edit(py_pkg, {{render_end, with_dump}})}},
      MergeScenario{"py/main-guard-vs-function-appended", Topic::Kept, "pkg.py", py_pkg, with_main,
                    edit(py_pkg, {{render_end, with_dump}}),
                    {edit(with_main, {{render_end, with_dump}}),
                     edit(with_main, {{"    print(parse(input()))\n", "    print(parse(input()))\n" + with_dump.substr(render_end.size())}})}},
      clash("py/class-deleted-vs-method-added", "db.py", py_db,
            {{"\n\nclass Repo:\n    timeout = 30\n\n    def __init__(self, conn):\n        self.conn = conn\n\n    def count(self, table):\n"
              "        rows = self.conn.execute(f\"select count(*) from {table}\")\n        return rows.fetchone()[0]\n", ""}},
            {{"        return rows.fetchone()[0]\n", "        return rows.fetchone()[0]\n\n    def close(self):\n        self.conn.close()\n"}}),
      clash("ts/field-made-readonly-vs-new-assignment", "account.ts", ts_account, {{"  id: number;\n", "  readonly id: number;\n"}},
            {{describe_end, std::string(describe_end) + "\n  renumber(id: number): void {\n    this.id = id;\n  }\n"}}),
      joined("ts/methods-added-to-class", Topic::Kept, "account.ts", ts_account,
             {{describe_end, std::string(describe_end) + "\n  rename(owner: string): void {\n    this.owner = owner;\n  }\n"}},
             {{describe_end, std::string(describe_end) + "\n  toJSON(): object {\n    return { id: this.id, owner: this.owner };\n  }\n"}}),
      clash("ts/field-renamed-vs-new-method", "account.ts", ts_account,
            {{"  owner: string;\n", "  holder: string;\n"}, {"this.owner = owner;", "this.holder = owner;"}, {"${this.owner}", "${this.holder}"}},
            {{describe_end, std::string(describe_end) + "\n  isOwnedBy(name: string): boolean {\n    return this.owner === name;\n  }\n"}}),
  };
}

// The spread of initial comes after DEFAULTS, so a caller's value wins over the default of the
// same key. state is private to the closure, so a method that needs it has to be added inside the
// returned object.
const std::string js_store = t(R"--(
const DEFAULTS = {
  theme: "light",
  pageSize: 20,
};

export function createStore(initial = {}) {
  const state = { ...DEFAULTS, ...initial };
  return {
    get(key) {
      return state[key];
    },
    set(key, value) {
      state[key] = value;
    },
  };
}
)--");

// on and emit share the handlers map. emit calls each handler in turn and returns nothing, so a
// caller can count on all of them having been called by the time it returns.
const std::string ts_events = t(R"--(
type Handler = (payload: unknown) => void;

const handlers = new Map<string, Handler[]>();

export function on(event: string, handler: Handler): void {
  const list = handlers.get(event) ?? [];
  list.push(handler);
  handlers.set(event, list);
}

export function emit(event: string, payload?: unknown): void {
  for (const h of handlers.get(event) ?? []) h(payload);
}
)--");

// Object literals and module functions as places for additions. JavaScript accepts a repeated key
// in an object literal and keeps the last value, so a duplicate default or method would pass
// unnoticed; for that reason those cases expect no merge.
std::vector<MergeScenario> fifth_edits() {
  // locale and compact join in either order. Two values for locale clash, also when one side puts
  // locale: "en" above theme and the other locale: "de" below this line: the text would load and
  // use "de".
  const std::string_view page_size = "  pageSize: 20,\n";
  // Ends with the comma after the method, so another method can follow inside the object literal
  // without changing this text. has and reset join; two versions of reset clash, one going back to
  // the defaults and the other removing the keys.
  const std::string_view set_end = "      state[key] = value;\n    },\n";
  // The end of the module. The added once calls off, which the other side adds, so that name
  // resolves only in the joined text, and function declarations are hoisted, so either order
  // works.
  const std::string_view emit_end = "  for (const h of handlers.get(event) ?? []) h(payload);\n}\n";
  // emitTwice still type-checks after emit becomes async, because a promise may be left unused.
  // But it would return 2 before handlers that are now awaited have finished, which is no longer
  // what its side wrote, so that pair clashes.
  return {
      joined("js/defaults-added-at-one-place", Topic::Kept, "store.js", js_store, {{page_size, "  pageSize: 20,\n  locale: \"en\",\n"}},
             {{page_size, "  pageSize: 20,\n  compact: false,\n"}}),
      clash("js/same-default-added-twice", "store.js", js_store, {{page_size, "  pageSize: 20,\n  locale: \"en\",\n"}},
            {{page_size, "  pageSize: 20,\n  locale: navigator.language,\n"}}),
      clash("js/same-default-added-apart", "store.js", js_store, {{"  theme: \"light\",\n", "  locale: \"en\",\n  theme: \"light\",\n"}},
            {{page_size, "  pageSize: 20,\n  locale: \"de\",\n"}}),
      joined("js/object-methods-added-at-one-place", Topic::Kept, "store.js", js_store,
             {{set_end, std::string(set_end) + "    has(key) {\n      return key in state;\n    },\n"}},
             {{set_end, std::string(set_end) + "    reset() {\n      Object.assign(state, DEFAULTS);\n    },\n"}}),
      clash("js/same-object-method-added-twice", "store.js", js_store,
            {{set_end, std::string(set_end) + "    reset() {\n      Object.assign(state, DEFAULTS);\n    },\n"}},
            {{set_end, std::string(set_end) + "    reset() {\n      for (const k of Object.keys(state)) delete state[k];\n    },\n"}}),
      joined("ts/functions-exported-at-end", Topic::Kept, "events.ts", ts_events,
             {{emit_end, std::string(emit_end) + "\nexport function off(event: string): void {\n  handlers.delete(event);\n}\n"}},
             {{emit_end, std::string(emit_end) + "\nexport function once(event: string, handler: Handler): void {\n"
                                                 "  on(event, (p) => {\n    off(event);\n    handler(p);\n  });\n}\n"}}),
      clash("ts/function-made-async-vs-new-caller", "events.ts", ts_events,
            {{"export function emit(event: string, payload?: unknown): void {\n  for (const h of handlers.get(event) ?? []) h(payload);",
              "export async function emit(event: string, payload?: unknown): Promise<void> {\n  for (const h of handlers.get(event) ?? []) await h(payload);"}},
            {{emit_end, std::string(emit_end) + "\nexport function emitTwice(event: string): number {\n  emit(event);\n  emit(event);\n  return 2;\n}\n"}}),
  };
}

// session returns a closing object, which works in a with statement and also keeps the database in
// its thing attribute. write_report uses the local x on two neighbouring lines, and nests a loop
// in a with block, so that lines can be added at several depths.
const std::string py_report = t(R"--(
import csv
from contextlib import closing


def session():
    return closing(open_db())


def write_report(path, items):
    x = summarise(items)
    validate(x)
    with open(path, "w") as f:
        for item in items:
            csv.writer(f).writerow(item)
)--");

// signal is accepted but not yet passed on, so one side can put it to use by rewriting just the
// fetch line. total is used on three lines, which a rename has to change together.
const std::string js_fetch = t(R"--(
export async function loadJson(url, signal) {
  const res = await fetch(url);
  let total = 0;
  for (const part of await res.json()) total += part.size;
  return total;
}
)--");

// Looks at additions inside and around blocks. A rewritten header joins with a line added next to
// it as long as the names it binds stay the same; once a name changes, a line that still reads the
// old one makes the pair clash.
std::vector<MergeScenario> sixth_edits() {
  // The rewrite adds newline="" but still binds f, so the line added as the first in the block
  // goes on writing to the same file.
  const std::string_view with_line = "    with open(path, \"w\") as f:\n";
  // The added line replaces items with a list before the loop, and sorted(items) then reads that
  // list, so both changes keep their effect with the addition above the rewritten loop.
  const std::string_view for_line = "        for item in items:\n";
  // The rewrite keeps the name res, so the check of res.ok added below it still looks at the
  // response just fetched.
  const std::string_view fetch_line = "  const res = await fetch(url);\n";
  // The new count_rows calls session without with and reads s.thing, which a closing object has.
  // Once session is a generator under contextmanager, the object it returns has no such attribute,
  // and the database is opened only on entering a with block.
  const std::string_view report_end = "            csv.writer(f).writerow(item)\n";
  // In the arrow case the whole base is one line: one side makes load async, and the other adds
  // size, which reads load(p).length. On a promise that is not the length of the text, so no merge
  // is expected. The renamed total and the added total += 1 clash in the same way as x and log(x).
  return {
      beside("py/with-rewritten-vs-line-added-inside", "report.py", py_report, with_line,
             "    with open(path, \"w\", newline=\"\") as f:\n", "    with open(path, \"w\") as f:\n        f.write(\"# report\\n\")\n"),
      beside("py/loop-rewritten-vs-line-added-before", "report.py", py_report, for_line,
             "        for item in sorted(items):\n", "        items = list(items)\n        for item in items:\n"),
      clash("py/name-rewritten-vs-line-added-after-it", "report.py", py_report,
            {{"    x = summarise(items)\n    validate(x)\n", "    summary = summarise(items)\n    validate(summary)\n"}},
            {{"    x = summarise(items)\n", "    x = summarise(items)\n    log(x)\n"}}),
      clash("py/made-context-manager-vs-new-call", "report.py", py_report,
            {{"from contextlib import closing\n", "from contextlib import closing, contextmanager\n"},
             {"def session():\n    return closing(open_db())\n",
              "@contextmanager\ndef session():\n    db = open_db()\n    yield db\n    db.close()\n"}},
            {{report_end, std::string(report_end) + "\n\ndef count_rows():\n    s = session()\n    return s.thing.count()\n"}}),
      beside("js/call-rewritten-vs-check-added-after", "load.js", js_fetch, fetch_line,
             "  const res = await fetch(url, { signal });\n",
             "  const res = await fetch(url);\n  if (!res.ok) throw new Error(res.statusText);\n"),
      clash("js/variable-renamed-vs-line-added-after-it", "load.js", js_fetch,
            {{"  let total = 0;\n  for (const part of await res.json()) total += part.size;\n  return total;\n",
              "  let sum = 0;\n  for (const part of await res.json()) sum += part.size;\n  return sum;\n"}},
            {{"  let total = 0;\n", "  let total = 0;\n  total += 1;\n"}}),
      clash("ts/arrow-made-async-vs-new-caller", "read.ts", "export const load = (p: string): string => read(p);\n",
            {{"export const load = (p: string): string => read(p);", "export const load = async (p: string): Promise<string> => read(p);"}},
            {{"read(p);\n", "read(p);\n\nexport function size(p: string): number {\n  return load(p).length;\n}\n"}}),
  };
}

}  // namespace

// Gathers the cases of all groups into one list, python_edits first and the others in the order
// named below. The base texts are built while the program starts, so this must not be called from
// the initialiser of a global in another source file, where they might not exist yet.
std::vector<MergeScenario> script_language_edits() {
  std::vector<MergeScenario> all = python_edits();
  // The functions share one signature, which the braced list needs in order to deduce a single
  // type for part. A new group has to be named here, or its cases are never handed out.
  for (auto part : {more_python_edits, javascript_edits, typescript_edits, more_script_edits, third_edits, fourth_edits, fifth_edits, sixth_edits, everyday_module_edits}) {
    // The vector returned by part() lives until the loop ends, and nothing else refers to it, so
    // its scenarios can be moved out. That saves copying the several full texts each one holds.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
