// The faults the generated corpus found, written small: a default changed
// against a new call that leaves it out, a line replaced among copies of
// itself on both sides, a wrapped body against an edit of one of its lines,
// a call's arguments broken over lines against an edit of one of them.
// Each beside a legal look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Sets a changed parameter default against a function the other side adds that calls it. What
// decides the case is whether the new call passes the argument whose default moved. The old
// callers, ping and first, leave it out in the joined cases too, so an existing call that relies
// on the default is no ground for a clash here.
std::vector<MergeScenario> default_cases() {
  const std::string fetch_py = t(R"--(
import time


def fetch(url, retries=3, timeout=10):
    return (url, retries, timeout)


def ping():
    return fetch("/ping")
)--");
  const std::string page_js = t(R"--(
export function page(items, size = 20) {
  return items.slice(0, size);
}

export function first(items) {
  return page(items);
}
)--");
  // Leaves out both retries and timeout. Written against timeout=10, it would wait up to 30 once
  // the other side's default is in.
  const std::string new_caller_py = "\n\ndef health():\n    return fetch(\"/health\")\n";
  // Passes 10, the value of the old default, so the call keeps its meaning whichever default
  // stands.
  const std::string new_caller_keyword_py = "\n\ndef health():\n    return fetch(\"/health\", timeout=10)\n";
  // The 4 lands in retries, the second parameter, so a change of that default from 3 to 5 cannot
  // reach this call; timeout, which it leaves out, is untouched by the other side.
  const std::string new_caller_positional_py = "\n\ndef health():\n    return fetch(\"/health\", 4)\n";
  const std::string new_caller_js = "\nexport function top(items) {\n  return page(items);\n}\n";
  // With size given as 20, top still slices 20 items after the default becomes 50.
  const std::string new_caller_given_js = "\nexport function top(items) {\n  return page(items, 20);\n}\n";
  return {
      clash("py/default-changed-vs-new-call-leaving-it-out", "client.py", fetch_py,
            {{"timeout=10):", "timeout=30):"}}, {{"    return fetch(\"/ping\")\n", "    return fetch(\"/ping\")\n" + new_caller_py}}),
      joined("py/default-changed-vs-new-call-giving-it", Topic::Kept, "client.py", fetch_py,
             {{"timeout=10):", "timeout=30):"}},
             {{"    return fetch(\"/ping\")\n", "    return fetch(\"/ping\")\n" + new_caller_keyword_py}}),
      joined("py/default-changed-vs-new-call-giving-that-one", Topic::Kept, "client.py", fetch_py,
             {{"retries=3,", "retries=5,"}},
             {{"    return fetch(\"/ping\")\n", "    return fetch(\"/ping\")\n" + new_caller_positional_py}}),
      clash("js/default-changed-vs-new-call-leaving-it-out", "page.js", page_js, {{"size = 20)", "size = 50)"}},
            {{"  return page(items);\n}\n", "  return page(items);\n}\n" + new_caller_js}}),
      joined("js/default-changed-vs-new-call-giving-it", Topic::Kept, "page.js", page_js, {{"size = 20)", "size = 50)"}},
             {{"  return page(items);\n}\n", "  return page(items);\n}\n" + new_caller_given_js}}),
  };
}

// In the clash cases both sides rewrite the same copy in different ways. Keeping both rewrites
// would leave four assertions where the base and each side have three.
std::vector<MergeScenario> repeated_line_cases() {
  // Two alike lines; each side replaces the second. A line merge may read
  // each side as the first deleted and a new line added after the second,
  // and keep both new lines.
  const std::string checks_rs = t(R"--(
#[test]
fn equality() {
    assert!(Pair::new(1, flag(1)).eq(&Pair::new(2, flag(1))) == false);
    assert!(Pair::new(1, flag(1)).eq(&Pair::new(2, flag(1))) == false);
    assert!(Pair::new(1, flag(1)).eq(&Pair::new(1, flag(1))) == true);
}
)--");
  // This text stands twice in checks_rs, so it cannot name one copy by itself. Joined with the
  // line held in next it matches just the second copy; the Python keys run on into "assert
  // total([])" for the same reason.
  const std::string alike = "    assert!(Pair::new(1, flag(1)).eq(&Pair::new(2, flag(1))) == false);\n";
  const std::string next = "    assert!(Pair::new(1, flag(1)).eq(&Pair::new(1, flag(1))) == true);\n";
  const std::string checks_py = t(R"--(
def test_totals():
    assert total([1, 2]) == 3
    assert total([1, 2]) == 3
    assert total([]) == 0
)--");
  return {
      clash("rs/line-among-copies-replaced-by-both", "tests/pair.rs", checks_rs,
            {{alike + next, "    assert!(Pair::new(1,\n            flag(1)).eq(&Pair::new(2, flag(1))) == false);\n" + next}},
            {{alike + next, "    assert!(Pair::new(1, (flag(1))).eq(&Pair::new(2, flag(1))) == false);\n" + next}}),
      clash("py/line-among-copies-replaced-by-both", "test_totals.py", checks_py,
            {{"    assert total([1, 2]) == 3\n    assert total([])", "    assert total([1, 2]) == 3  # twice\n    assert total([])"}},
            {{"    assert total([1, 2]) == 3\n    assert total([])", "    assert total((1, 2)) == 3\n    assert total([])"}}),
      // Apart from the copies, the edits still merge.
      joined("py/line-among-copies-replaced-beside-an-edit-elsewhere", Topic::Plain, "test_totals.py", checks_py,
             {{"    assert total([1, 2]) == 3\n    assert total([])", "    assert total((1, 2)) == 3\n    assert total([])"}},
             {{"def test_totals():\n", "def test_totals():  # sums\n"}}),
  };
}

// One side puts a whole body into a new block and so indents its lines deeper, while the other
// edits one line at the old depth. The expected text has the block with the edit carried to the
// deeper line.
std::vector<MergeScenario> wrap_cases() {
  const std::string flags_go = g(R"--(
package flags

func Bool(f *Set, name string, value bool, usage string) bool {
    f.count++
    return f.BoolP(name, "", value, usage)
}
)--");
  // Written with spaces and passed through g at the point of use, as flags_go is. Search texts
  // that hold indentation go through g as well, so that they are treated like the base they must
  // match.
  const std::string wrapped_go =
      "    {\n        f.count++\n        return f.BoolP(name, \"\", value, usage)\n    }\n";
  const std::string store_py = t(R"--(
def save(store, item):
    store.lock()
    store.put(item)
    store.flush()
    return item
)--");
  const std::string try_py =
      "    try:\n        store.lock()\n        store.put(item)\n        store.flush()\n        return item\n"
      "    finally:\n        store.unlock()\n";
  // The whole body of save as one search key. It has to stay equal, line for line, to the body in
  // store_py and to the lines inside try_py apart from their depth.
  const std::string body_py = "    store.lock()\n    store.put(item)\n    store.flush()\n    return item\n";
  return {
      MergeScenario{"go/wrapped-body-vs-edit-of-its-last-line", Topic::Kept, "flags.go", flags_go,
                    edit(flags_go, {{g(R"--(
    f.count++
    return f.BoolP(name, "", value, usage)
)--"),
                                     g(wrapped_go)}}),
                    edit(flags_go, {{"usage)\n", "usage) // checked\n"}}),
                    {edit(flags_go, {{g(R"--(
    f.count++
    return f.BoolP(name, "", value, usage)
)--"),
                                      g("    {\n        f.count++\n        return f.BoolP(name, \"\", value, usage) // "
                                        "checked\n    }\n")}})}},
      MergeScenario{"py/wrapped-body-vs-edit-of-its-first-line", Topic::Kept, "store.py", store_py,
                    edit(store_py, {{body_py, try_py}}), edit(store_py, {{"    store.lock()\n", "    store.lock(wait=True)\n"}}),
                    {edit(store_py, {{body_py, "    try:\n        store.lock(wait=True)\n        store.put(item)\n"
                                               "        store.flush()\n        return item\n    finally:\n"
                                               "        store.unlock()\n"}})}},
      // A line added after the wrapped body's last line may belong inside
      // the block or after it.
      clash("py/wrapped-body-vs-line-added-after-it", "store.py", store_py, {{body_py, try_py}},
            {{"    return item\n", "    return item\n    log(item)\n"}}),
  };
}

// One side spreads a call over three lines and the other puts parentheses round its last argument.
// The single accepted text keeps the line breaks and has (rows[0]) on the third line.
std::vector<MergeScenario> reformat_cases() {
  const std::string report_py = t(R"--(
def report(rows, out):
    total = sum(rows)
    out.write(format_row(total, len(rows), rows[0]))
    return total
)--");
  const std::string broken = "    out.write(format_row(total,\n            len(rows),\n            rows[0]))\n";
  return {
      MergeScenario{"py/arguments-broken-over-lines-vs-argument-edited", Topic::Kept, "report.py", report_py,
                    edit(report_py, {{"    out.write(format_row(total, len(rows), rows[0]))\n", broken}}),
                    edit(report_py, {{"len(rows), rows[0]", "len(rows), (rows[0])"}}),
                    {edit(report_py, {{"    out.write(format_row(total, len(rows), rows[0]))\n",
                                       "    out.write(format_row(total,\n            len(rows),\n            (rows[0])))\n"}})}},
  };
}

}  // namespace

// The scenarios come out in the order of the parts listed in the loop, and within a part in the
// order written there.
std::vector<MergeScenario> round_five_generated_edits() {
  std::vector<MergeScenario> all;
  // A braced list of function names needs one common type, so a new part must also take no
  // arguments and return a vector of MergeScenario.
  for (auto part : {default_cases, repeated_line_cases, wrap_cases, reformat_cases}) {
    // The vector returned by part() lives until its loop ends, so its elements can be moved out
    // instead of copied.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
