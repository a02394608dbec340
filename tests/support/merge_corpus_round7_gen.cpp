// The faults the fifth generated set found, written small: two sides'
// own decorators put on one function where decorators wrap in order. Each
// beside look-alikes that merge: attributes and marks whose order means
// nothing, and one decorator added by both.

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
      clash("ts/two-decorators-on-one-method", "page.ts", page_ts, {{render, "  @Memo()\n" + render}},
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

}  // namespace

std::vector<MergeScenario> round_seven_generated_edits() {
  std::vector<MergeScenario> all;
  for (auto part : {decorator_order_cases}) {
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
