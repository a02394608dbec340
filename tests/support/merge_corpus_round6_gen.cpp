// The faults the fourth generated set found, written small: a function
// made to return a pair against a new caller that takes one value; and
// merges it escalated that a person makes: a statement laid out over lines
// against an edit inside it, two Go closures kept alive by "_ =" at one
// place, edits of a module that fails a check as every version of it does.
// Each beside a look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

std::vector<MergeScenario> return_shape_cases() {
  const std::string parse_py = t(R"--(
import re


def parse(line):
    if not line:
        return ""
    return line.strip()


def show(line):
    print(line)
)--");
  const std::string split_py = t(R"--(
def split(path):
    head, _, tail = path.rpartition("/")
    return head, tail


def show(path):
    print(path)
)--");
  const std::string load_js = t(R"--(
export function load(key) {
  if (!key) {
    return null;
  }
  return cache.get(key);
}

export function show(key) {
  console.log(key);
}
)--");
  const std::string new_caller_py = "\n\ndef width(line):\n    return len(parse(line)) + 1\n";
  const std::string new_split_caller_py = "\n\ndef folder(path):\n    head, tail = split(path)\n    return head\n";
  const std::string new_caller_js = "\nexport function size(key) {\n  return load(key).length;\n}\n";
  return {
      // a value turned into a pair at every return, a new caller taking a value
      clash("py/returns-pair-vs-new-caller-of-value", "parse.py", parse_py,
            {{"return \"\"\n", "return \"\", None\n"}, {"return line.strip()\n", "return line.strip(), None\n"}},
            {{"    print(line)\n", "    print(line)\n" + new_caller_py}}),
      // a pair made a triple, a new caller unpacking two
      clash("py/returns-triple-vs-new-caller-unpacking-two", "split.py", split_py,
            {{"return head, tail\n", "return head, tail, path\n"}},
            {{"    print(path)\n", "    print(path)\n" + new_split_caller_py}}),
      clash("js/returns-array-vs-new-caller-of-value", "load.js", load_js,
            {{"return cache.get(key);\n", "return [cache.get(key), null];\n"}},
            {{"  console.log(key);\n}\n", "  console.log(key);\n}\n" + new_caller_js}}),
      // the same value returned otherwise, or a list of other length: the
      // caller is served as before
      joined("py/returns-other-value-vs-new-caller", Topic::Kept, "parse.py", parse_py,
             {{"return line.strip()\n", "return line.strip().lower()\n"}},
             {{"    print(line)\n", "    print(line)\n" + new_caller_py}}),
      joined("py/pair-of-other-parts-vs-new-caller", Topic::Kept, "split.py", split_py,
             {{"return head, tail\n", "return head or \".\", tail\n"}},
             {{"    print(path)\n", "    print(path)\n" + new_split_caller_py}}),
      joined("js/array-of-other-length-vs-new-caller", Topic::Kept, "load.js",
             edit(load_js, {{"return cache.get(key);\n", "return [cache.get(key)];\n"}}),
             {{"return [cache.get(key)];\n", "return [cache.get(key), key];\n"}},
             {{"  console.log(key);\n}\n", "  console.log(key);\n}\n" + new_caller_js}}),
  };
}

std::vector<MergeScenario> relaid_cases() {
  const std::string render_js = t(R"--(
export function render(view, items) {
  return view.draw(items, { dense: true }, "list");
}
)--");
  const std::string broken_js = "  return view.draw(\n    items,\n    { dense: true },\n    \"list\"\n  );\n";
  const std::string guard_py = t(R"--(
def guard(user, action):
    if user.admin:
        allowed = True
    log(user.name, action)
    return allowed
)--");
  const std::string args_go = g(R"--(
package run

func start(ctx Context, name string) error {
    return launch(ctx, name, defaultLimit, false)
}
)--");
  const std::string broken_go = g("    return launch(ctx,\n        name,\n        defaultLimit,\n        false)\n");
  return {
      // an argument edited inside the line the other side broke up
      MergeScenario{"js/arguments-broken-over-lines-vs-argument-renamed", Topic::Kept, "render.js", render_js,
                    edit(render_js, {{"  return view.draw(items, { dense: true }, \"list\");\n", broken_js}}),
                    edit(render_js, {{"draw(items,", "draw(visible,"}}),
                    {edit(render_js, {{"  return view.draw(items, { dense: true }, \"list\");\n",
                                       "  return view.draw(\n    visible,\n    { dense: true },\n    \"list\"\n  );\n"}})}},
      MergeScenario{"go/arguments-broken-over-lines-vs-constant-changed", Topic::Kept, "run.go", args_go,
                    edit(args_go, {{g("    return launch(ctx, name, defaultLimit, false)\n"), broken_go}}),
                    edit(args_go, {{"defaultLimit, false", "defaultLimit, true"}}),
                    {edit(args_go, {{g("    return launch(ctx, name, defaultLimit, false)\n"),
                                     g("    return launch(ctx,\n        name,\n        defaultLimit,\n        true)\n")}})}},
      // an argument dropped where the other side broke the line: its comma
      // and the break around it are no one's to choose
      MergeScenario{"go/arguments-broken-over-lines-vs-argument-dropped", Topic::Kept, "run.go", args_go,
                    edit(args_go, {{g("    return launch(ctx, name, defaultLimit, false)\n"), broken_go}}),
                    edit(args_go, {{"name, defaultLimit, false", "name, false"}}),
                    {edit(args_go, {{g("    return launch(ctx, name, defaultLimit, false)\n"),
                                     g("    return launch(ctx,\n        name,\n        false)\n")}})}},
      // a line moved into the block above by its indentation alone, the
      // other side's edit of it: both stand, the edit inside the block
      MergeScenario{"py/line-indented-into-block-vs-edit-of-it", Topic::Kept, "guard.py", guard_py,
                    edit(guard_py, {{"    log(user.name, action)\n", "        log(user.name, action)\n"}}),
                    edit(guard_py, {{"log(user.name, action)", "log(user.id, action)"}}),
                    {edit(guard_py, {{"    log(user.name, action)\n", "        log(user.id, action)\n"}})}},
  };
}

std::vector<MergeScenario> closure_cases() {
  const std::string serve_go = g(R"--(
package srv

func serve(req Request) int {
    code := handle(req)
    return code
}
)--");
  const std::string left_go = g("    check := func(v int) bool {\n        return v > 0\n    }\n    _ = check\n");
  const std::string right_go = g("    limit := func(v int) int {\n        return v * 2\n    }\n    _ = limit\n");
  const std::string top = g("    code := handle(req)\n");
  return {
      // two closures at the top of one body, each kept alive by "_ =":
      // the blank identifier is no name both assign
      joined("go/closures-added-at-top-of-one-body", Topic::Kept, "serve.go", serve_go, {{top, left_go + top}},
             {{top, right_go + top}}),
      // the same local assigned by both at one place stays a clash
      clash("go/one-local-assigned-by-both-at-top-of-body", "serve.go", serve_go, {{top, g("    tries := 1\n") + top}},
            {{top, g("    tries := 2\n") + top}}),
  };
}

std::vector<MergeScenario> shared_failure_cases() {
  // A module that defines one function twice (the second, kept for old
  // callers, wins): every version fails the duplicate check alike.
  const std::string compat_py = t(R"--(
def load(path):
    return open(path).read()


def save(path, text):
    with open(path, "w") as f:
        f.write(text)


def load(path):
    return open(path, encoding="utf-8").read()
)--");
  const std::string head = "def save(path, text):\n";
  return {
      joined("py/statements-at-top-of-body-in-a-module-defining-one-name-twice", Topic::Kept, "compat.py", compat_py,
             {{head, head + "    left_flag = None\n"}}, {{head, head + "    right_flag = None\n"}}),
      // a third definition of it, by both: more than any version holds
      clash("py/name-both-define-again-in-a-module-defining-it-twice", "compat.py", compat_py,
            {{head, "def load(path):\n    return 1\n\n\n" + head}}, {{head, "def load(path):\n    return 2\n\n\n" + head}}),
  };
}

}  // namespace

std::vector<MergeScenario> round_six_generated_edits() {
  std::vector<MergeScenario> all;
  for (auto part : {return_shape_cases, relaid_cases, closure_cases, shared_failure_cases}) {
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
