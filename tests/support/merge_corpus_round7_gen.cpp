// The faults the fifth generated set found, written small: two sides'
// own decorators put on one function where decorators wrap in order, and
// a function one side re-indents whose import the other side edits (the
// union of imports kept the edit at the old indentation). Each beside
// look-alikes that merge: attributes and marks whose order means nothing,
// one decorator added by both, other lines edited in a re-indented body.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

std::vector<MergeScenario> decorator_order_cases() {
  const std::string views_py = t(R"--(
import functools


class View:
    def get(self, request):
        return request.user

    def post(self, request):
        return request.data


def handler(event):
    return event.body
)--");
  const std::string tests_py = t(R"--(
import pytest


def test_load():
    assert load() == 1
)--");
  const std::string page_ts = t(R"--(
export class Page {
  render(): string {
    return "";
  }
}
)--");
  const std::string lib_rs = t(R"--(
pub fn size(v: &[u8]) -> usize {
    v.len()
}
)--");
  const std::string get = "    def get(self, request):\n";
  const std::string handler = "def handler(event):\n";
  const std::string render = "  render(): string {\n";
  const std::string fn = "pub fn size(v: &[u8]) -> usize {\n";
  return {
      // a method each side wraps in a decorator of its own: which wraps which?
      clash("py/two-decorators-on-one-method", "views.py", views_py, {{get, "    @cached\n" + get}},
            {{get, "    @login_required\n" + get}}),
      // the same on a top-level function, with the other side also editing it
      clash("py/two-decorators-on-one-function", "handlers.py", views_py, {{handler, "@retry(3)\n" + handler}},
            {{handler, "@traced\n" + handler}, {"    return event.body\n", "    return event.body.strip()\n"}}),
      clash("ts/own-decorators-of-both-on-one-method", "page.ts", page_ts, {{render, "  @Memo()\n" + render}},
            {{render, "  @Trace()\n" + render}}),
      // the same decorator by both: it stands once
      given("py/one-decorator-added-by-both", Topic::Kept, "one.py", views_py, {{get, "    @cached\n" + get}},
            {{get, "    @cached\n" + get}}, {edit(views_py, {{get, "    @cached\n" + get}})}),
      // marks only tag a test: either order
      added("py/two-pytest-marks-on-one-test", Topic::Kept, "test_load.py", tests_py,
            {{"import pytest\n\n\n", "@pytest.mark.slow\n", "@pytest.mark.network\n"}}),
      // Rust attributes in either order mean the same
      given("rs/two-attributes-on-one-function", Topic::Kept, "size.rs", lib_rs, {{fn, "#[inline]\n" + fn}},
            {{fn, "#[must_use]\n" + fn}},
            {edit(lib_rs, {{fn, "#[inline]\n#[must_use]\n" + fn}}), edit(lib_rs, {{fn, "#[must_use]\n#[inline]\n" + fn}})}),
  };
}

// `text` with every line's leading spaces doubled, or (`tabs`) each four
// made a tab.
std::string reindented(const std::string& text, bool tabs) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
    const std::size_t n = line.find_first_not_of(' ');
    const std::size_t spaces = n == std::string::npos || line[n] == '\n' ? 0 : n;
    out += (tabs ? std::string(spaces / 4, '\t') : std::string(spaces * 2, ' ')) + line.substr(spaces);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

std::vector<MergeScenario> reindent_cases() {
  const std::string cli_py = t(R"--(
def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    return parser.parse_args()
)--");
  const std::string gen_rs = t(R"--(
pub fn sign(i: i64) -> i8 {
    use std::cmp::Ordering::{Equal, Greater, Less};
    match i.cmp(&0) {
        Greater => 1,
        Equal => 0,
        Less => -1,
    }
}
)--");
  const std::string import_py = "    import argparse\n", use_rs = "    use std::cmp::Ordering::{Equal, Greater, Less};\n";
  const std::string parse_py = "    return parser.parse_args()\n";
  const auto py_edit = [&](const std::string& text) {
    return edit(text, {{"import argparse\n", "import argparse  # the command line\n"}});
  };
  const auto rs_edit = [&](const std::string& text) {
    return edit(text, {{"Less};\n", "Less}; // one use per arm\n"}});
  };
  const auto py_return = [&](const std::string& text) {
    return edit(text, {{"return parser.parse_args()\n", "return parser.parse_args(None)\n"}});
  };
  std::vector<MergeScenario> out;
  // the import of a function the other side re-indents (spaces doubled, or
  // made tabs), edited in place
  for (const bool tabs : {false, true}) {
    out.push_back(given(tabs ? "py/function-retabbed-vs-edit-of-its-import" : "py/function-reindented-vs-edit-of-its-import",
                        Topic::Kept, tabs ? "cli_tabs.py" : "cli.py", cli_py, {{cli_py, reindented(cli_py, tabs)}},
                        {{import_py, "    import argparse  # the command line\n"}}, {py_edit(reindented(cli_py, tabs))}));
  }
  out.push_back(given("rs/function-reindented-vs-edit-of-its-use", Topic::Kept, "sign.rs", gen_rs,
                      {{gen_rs, reindented(gen_rs, false)}},
                      {{use_rs, "    use std::cmp::Ordering::{Equal, Greater, Less}; // one use per arm\n"}},
                      {rs_edit(reindented(gen_rs, false))}));
  // another line of the re-indented body edited
  out.push_back(given("py/function-reindented-vs-edit-of-a-statement", Topic::Kept, "cli_return.py", cli_py,
                      {{cli_py, reindented(cli_py, false)}}, {{parse_py, "    return parser.parse_args(None)\n"}},
                      {py_return(reindented(cli_py, false))}));
  return out;
}

}  // namespace

std::vector<MergeScenario> round_seven_generated_edits() {
  std::vector<MergeScenario> all;
  for (auto part : {decorator_order_cases, reindent_cases}) {
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
