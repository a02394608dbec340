/*
 * Picks the order in which specs are merged, settles conflict regions by rule, and tidies the
 * imports of a merged text. resolve_conflict_regions sends a region down one of three paths by its
 * shape; the path tries rules such as import merging, superset or decorator folding and hands back
 * lines with a strategy name and a confidence, from which the merged text is then rebuilt. The
 * import half supplies per-language mergers that parse both sides, unite their bindings and render
 * them sorted. post_merge_cleanup works separately, on a whole text rather than on regions. No
 * state is kept between calls.
 */
#include "core/convergence.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>

#include "core/text.hpp"

namespace zorv {

// --- merge order and rule-based resolver ---
}  // namespace zorv

#include <algorithm>
#include <unordered_set>

#include "core/convergence/diff3.hpp"
#include "core/text.hpp"

namespace zorv {

// Greedy: each round takes the candidate with the fewest files already in the merged set, then
// adds its files to that set, so the overlaps have to be counted again in the next round. With
// already_merged {a}, X touching a and b, and Y touching c, the overlaps are 1 and 0, so Y goes
// first.
std::vector<std::string> compute_merge_order(const std::vector<MergeCandidate>& candidates,
                                             const std::unordered_set<std::string>& already_merged) {
  std::vector<std::string> order;
  if (candidates.empty()) return order;
  std::unordered_set<std::string> merged = already_merged;
  // Pointers into the caller's vector, so erasing one here moves no candidate and keeps the rest
  // in input order.
  std::vector<const MergeCandidate*> remaining;
  remaining.reserve(candidates.size());
  for (const auto& c : candidates) remaining.push_back(&c);
  const auto overlap = [&](const MergeCandidate& c) {
    std::size_t n = 0;
    for (const auto& f : c.modified_files) n += merged.count(f);
    return n;
  };
  while (!remaining.empty()) {
    std::size_t best = 0;
    std::size_t best_overlap = overlap(*remaining[0]);
    for (std::size_t k = 1; k < remaining.size(); ++k) {
      const MergeCandidate& c = *remaining[k];
      const MergeCandidate& b = *remaining[best];
      const std::size_t o = overlap(c);
      // Equal overlap prefers the higher seal_count, then the smaller spec_id by bytes. When these
      // are equal too, the earlier candidate stays, since nothing counts as better; the order is
      // therefore the same for the same input.
      const bool better = o < best_overlap ||
                          (o == best_overlap && c.seal_count > b.seal_count) ||
                          (o == best_overlap && c.seal_count == b.seal_count && c.spec_id < b.spec_id);
      if (better) {
        best = k;
        best_overlap = o;
      }
    }
    const MergeCandidate& chosen = *remaining[best];
    order.push_back(chosen.spec_id);
    merged.insert(chosen.modified_files.begin(), chosen.modified_files.end());
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return order;
}

// A subtraction that respects counts: each base line cancels one side line with the same trimmed
// text, and what is left over is returned untrimmed in side order. Base {a} with side {a, a, b}
// gives {a, b}, because the second a finds no base line left to cancel.
std::vector<std::string> extract_additions(const std::vector<std::string>& side_lines,
                                           const std::vector<std::string>& base_lines) {
  std::vector<std::string_view> work;
  work.reserve(base_lines.size());
  for (const auto& b : base_lines) work.push_back(text::trim(b));
  std::vector<std::string> additions;
  for (const auto& line : side_lines) {
    const auto t = text::trim(line);
    const auto it = std::find(work.begin(), work.end(), t);
    if (it != work.end()) {
      work.erase(it);
    } else {
      additions.push_back(line);
    }
  }
  return additions;
}

// Applies when both sides only added to the base. The result is the base followed by the additions
// of one side and then the other, wherever in the region they stood: base {a}, left {a, x}, right
// {a, y} gives {a, x, y} with left_first and {a, y, x} without.
std::optional<std::vector<std::string>> try_additive_composition(const std::vector<std::string>& base_lines,
                                                                 const std::vector<std::string>& left_lines,
                                                                 const std::vector<std::string>& right_lines,
                                                                 bool left_first) {
  const auto has_trimmed = [](const std::vector<std::string>& lines, std::string_view t) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return text::trim(l) == t; });
  };
  // A base line missing from either side means that side edited or removed it. Putting the base
  // back whole would undo that change, so the composition is refused.
  for (const auto& b : base_lines) {
    const auto t = text::trim(b);
    if (!has_trimmed(left_lines, t) || !has_trimmed(right_lines, t)) return std::nullopt;
  }
  const auto left_add = extract_additions(left_lines, base_lines);
  auto right_add = extract_additions(right_lines, base_lines);
  // With no additions on either side there is nothing to compose, and the region is left to the
  // rules that follow.
  if (left_add.empty() && right_add.empty()) return std::nullopt;
  // An addition made by both sides appears once. The left copy is the one that stays, even when
  // the right additions are written first: left {x, y} and right {x, z} with right first give z,
  // x, y.
  std::erase_if(right_add, [&](const std::string& r) { return has_trimmed(left_add, text::trim(r)); });
  std::vector<std::string> out = base_lines;
  const auto& first = left_first ? left_add : right_add;
  const auto& second = left_first ? right_add : left_add;
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

namespace {

using Lines = std::vector<std::string>;

// One import statement (possibly several lines) or one blank line.
struct ImportStatement {
  // The source lines untrimmed, so that flatten can put them back as they were written.
  Lines lines;
  // Set for an empty line between statements. An empty line inside an open block belongs to that
  // block's statement and leaves this false.
  bool blank = false;

  // Exact text, indentation included: the repeat test on the insertion path and the sort key on
  // the general one.
  std::string text() const {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) out += '\n';
      out += lines[k];
    }
    return out;
  }
  // Like text() but blind to the indentation of each line, so the general path sees two
  // differently indented copies of a statement as one.
  std::string trimmed_key() const {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) out += '\n';
      out += text::trim(lines[k]);
    }
    return out;
  }
};

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test has to come first: with a shorter s the unsigned subtraction would wrap and substr
// would throw.
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// A re-export names its source: "... from 'x'" with a quote after "from".
bool is_reexport(std::string_view t) {
  // The last " from " is taken, so that an earlier one among the exported names cannot be mistaken
  // for the source clause. The marker is six characters long, hence the + 6 below.
  const std::size_t at = t.rfind(" from ");
  if (at == std::string_view::npos) return false;
  const auto rest = text::trim(t.substr(at + 6));
  return !rest.empty() && (rest[0] == '\'' || rest[0] == '"' || rest[0] == '`');
}

// Accepts a bare require(...) at the start, or a const, let or var whose "=" stands directly
// before the call. "const a = require('x')" passes; "const a = f(require('x'))" does not, because
// the text before the call ends in "(", and that line is ordinary code.
bool is_require_binding(std::string_view t) {
  const std::size_t at = t.find("require(");
  if (at == std::string_view::npos) return false;
  if (at == 0) return true;
  if (!(starts(t, "const ") || starts(t, "let ") || starts(t, "var "))) return false;
  const auto head = text::trim(t.substr(0, at));
  return !head.empty() && head.back() == '=';
}

// The statement's trimmed lines joined by blanks, tested as a whole.
bool is_real_import(std::string_view t) {
  // Stricter than is_import_line, which judges a single line by its prefix. "export const x = 1"
  // passes there and fails here, for lack of a quoted source.
  if (starts(t, "import ") || starts(t, "import{")) return true;
  if (starts(t, "from ") && t.find(" import ") != std::string_view::npos) return true;
  if (starts(t, "export ") || starts(t, "export{")) return is_reexport(t);
  if (starts(t, "use ") || starts(t, "pub use ")) return ends(t, ";");
  // A module with a body carries code, so the declaration form alone, ending in ";" and without a
  // brace, counts as an import.
  if (starts(t, "mod ") || starts(t, "pub mod ")) return ends(t, ";") && t.find('{') == std::string_view::npos;
  if (starts(t, "#include ") || starts(t, "#include<")) return true;
  return is_require_binding(t);
}

// Cuts a side into import statements (a statement continues while a brace
// or a Go import block is open); nothing when some statement is not a real
// import or a block stays open.
std::optional<std::vector<ImportStatement>> import_statements(const Lines& lines) {
  std::vector<ImportStatement> out;
  long depth = 0;
  ImportStatement current;
  bool seen_import = false;
  for (const auto& line : lines) {
    const auto t = text::trim(line);
    if (t.empty()) {
      if (depth > 0) {
        current.lines.push_back(line);
      } else {
        out.push_back(ImportStatement{{line}, true});
      }
      continue;
    }
    current.lines.push_back(line);
    for (char c : t) {
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        depth = std::max(0L, depth - 1);
      } else if (c == '(') {
        // A "(" opens a level just for the Go block line or inside something already open;
        // otherwise the call in "require('x')" would be counted. The Python opening "from m import
        // (" therefore opens nothing, and its continuation lines, tested by themselves, make the
        // cut fail.
        if (depth > 0 || t == "import (") ++depth;
      } else if (c == ')') {
        if (depth > 0) --depth;
      }
    }
    // Back at depth 0 the statement is complete. It is tested as one joined line, so "import {",
    // "a", "} from 'm';" is read as "import { a } from 'm';".
    if (depth == 0) {
      std::string joined;
      for (const auto& l : current.lines) {
        const auto lt = text::trim(l);
        if (lt.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += lt;
      }
      if (!is_real_import(joined)) return std::nullopt;
      seen_import = true;
      out.push_back(std::move(current));
      current = ImportStatement{};
    }
  }
  // A block still open at the end and a region made of blank lines alone are both refused. The
  // callers read an empty optional as "do not treat this as imports".
  if (depth != 0 || !current.lines.empty() || !seen_import) return std::nullopt;
  return out;
}

Lines flatten(const std::vector<ImportStatement>& statements) {
  Lines out;
  for (const auto& s : statements) out.insert(out.end(), s.lines.begin(), s.lines.end());
  return out;
}

bool occurs(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Tests presence, not count, and compares byte for byte, indentation included. No needles at all
// gives true.
bool all_occur(const Lines& needles, const Lines& hay) {
  return std::all_of(needles.begin(), needles.end(), [&](const std::string& l) { return occurs(hay, l); });
}

Lines concat(const Lines& first, const Lines& second) {
  Lines out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// The same test that consolidate_rust_derives uses to pick out derives. The two have to agree,
// since keeps_every_line excuses exactly the lines this accepts from appearing in the output.
bool is_derive_line(std::string_view line) {
  const auto t = text::trim(line);
  return t.size() >= 9 && starts(t, "#[derive(") && ends(t, ")]");
}

// Whether every non-blank line of both sides is still in the output
// (compared trimmed); derive attributes are folded into one line by design.
bool keeps_every_line(const Lines& output, const Lines& left, const Lines& right) {
  // Views into the lines of output, which therefore has to stay unchanged while the set is in use.
  std::unordered_set<std::string_view> have;
  for (const auto& l : output) have.insert(text::trim(l));
  for (const Lines* side : {&left, &right}) {
    for (const auto& l : *side) {
      const auto t = text::trim(l);
      if (t.empty() || is_derive_line(t)) continue;
      if (!have.count(t)) return false;
    }
  }
  return true;
}

// Chooses the rule for languages without a merger of their own: Insertion keeps the written order,
// General sorts and leaves blank lines out.
enum class ImportPath { Insertion, General };

// Import accumulation over real import statements; a statement is kept
// whole, so lines inside braces are never de-duplicated or sorted apart.
std::optional<Lines> accumulate_imports(const Lines& left, const Lines& right, bool left_first, ImportPath path) {
  if (left.empty() || right.empty()) return std::nullopt;
  // Both sides must also pass the strict cut below before a merger sees them. The Python and Go
  // mergers skip lines they cannot read, so a line of ordinary code let through here would vanish
  // from the merged text.
  if (!is_import_region(left) || !is_import_region(right)) return std::nullopt;
  const auto ls = import_statements(left);
  const auto rs = import_statements(right);
  if (!ls || !rs) return std::nullopt;
  // One language is decided for both sides together. The three mergers order their own output,
  // which is why left_first is not passed to them; Rust, C includes and undecided lines go on to
  // the general handling below.
  switch (detect_import_language(concat(left, right))) {
    case ImportLanguage::JavaScript: return merge_js_imports(left, right);
    case ImportLanguage::Python: return merge_python_imports(left, right);
    case ImportLanguage::Go: return merge_go_imports(left, right);
    default: break;
  }
  const auto& first = left_first ? *ls : *rs;
  const auto& second = left_first ? *rs : *ls;
  std::vector<ImportStatement> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::vector<ImportStatement> taken;
  if (path == ImportPath::Insertion) {
    // Exact repeats dropped, order kept.
    std::unordered_set<std::string> seen;
    // Blank lines are statements here too, so of several identical blank lines the first one
    // stays. The key is taken before the statement is moved out.
    for (auto& s : all)
      if (seen.insert(s.text()).second) taken.push_back(std::move(s));
    return flatten(taken);
  }
  // Both sides in the order of the left and right texts, unique by trimmed
  // text, blank lines left out, then sorted by bytes (stable).
  std::vector<ImportStatement> walk = *ls;
  walk.insert(walk.end(), rs->begin(), rs->end());
  std::unordered_set<std::string> seen;
  for (auto& s : walk) {
    if (s.blank) continue;
    if (seen.insert(s.trimmed_key()).second) taken.push_back(std::move(s));
  }
  // Sorts whole statements, so the lines of a braced one stay together.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const ImportStatement& a, const ImportStatement& b) { return a.text() < b.text(); });
  return flatten(taken);
}

// A decorated item: its decorators, the line they decorate and every
// following line up to the next decorator.
struct DecoratedItem {
  Lines decorators;
  std::string target;
  Lines body;
};

struct DecoratedSide {
  Lines preamble;  // lines before the first decorator
  std::vector<DecoratedItem> items;
};

// Nothing when decorators trail with no line to decorate.
std::optional<DecoratedSide> decorated_side(const Lines& lines) {
  // Example: "@a", "def f():", "  pass" becomes one item with decorator "@a", target "def f():"
  // and body "  pass". Blank lines are dropped, so a text rebuilt from these items has none.
  DecoratedSide side;
  Lines pending;
  bool open = false;  // the last item has its target
  for (const auto& line : lines) {
    if (text::trim(line).empty()) continue;
    if (is_decorator_line(line)) {
      pending.push_back(line);
      open = false;
      continue;
    }
    if (!pending.empty()) {
      side.items.push_back(DecoratedItem{std::move(pending), line, {}});
      pending.clear();
      open = true;
    } else if (open) {
      side.items.back().body.push_back(line);
    } else {
      // Reached before the first decorator and not after it: once an item exists, a plain line
      // either follows pending decorators and becomes a target, or joins the open item's body.
      side.preamble.push_back(line);
    }
  }
  if (!pending.empty()) return std::nullopt;
  return side;
}

// Items are matched by their target line. The longer side leads, the left on a tie, and gives the
// order; the other side adds the decorators it has beyond those, then its unmatched items at the
// end. Left "@a", "def f():" and right "@b", "def f():" give "@a", "@b", "def f():".
std::optional<std::pair<Lines, bool>> merge_decorators(const Lines& left, const Lines& right) {
  // pair.second: true for preservation, false for consolidation
  const auto any_decorator = [](const Lines& ls) { return std::any_of(ls.begin(), ls.end(), is_decorator_line); };
  if (!any_decorator(left) && !any_decorator(right)) return std::nullopt;

  const auto ld = decorated_side(left);
  const auto rd = decorated_side(right);
  if (ld && rd && (!ld->items.empty() || !rd->items.empty())) {
    const bool right_primary = right.size() > left.size();
    const DecoratedSide& primary = right_primary ? *rd : *ld;
    const DecoratedSide& secondary = right_primary ? *ld : *rd;
    // The secondary's preamble is not written out, so it must be empty or the same as the
    // primary's; otherwise its lines would be lost.
    if (!secondary.preamble.empty() && secondary.preamble != primary.preamble) return std::nullopt;
    Lines out = primary.preamble;
    // Marks secondary items already folded in, so each is matched at most once and the loop after
    // this one can find the rest.
    std::vector<bool> used(secondary.items.size(), false);
    std::unordered_set<std::string> targets;
    for (const auto& item : primary.items) {
      targets.insert(item.target);
      Lines decorators = item.decorators;
      for (std::size_t k = 0; k < secondary.items.size(); ++k) {
        if (used[k] || secondary.items[k].target != item.target) continue;
        // The same item with another body cannot be folded in without
        // losing one of the bodies.
        if (secondary.items[k].body != item.body) return std::nullopt;
        used[k] = true;
        for (const auto& d : secondary.items[k].decorators)
          if (!occurs(decorators, d)) decorators.push_back(d);
        break;
      }
      const auto merged = consolidate_rust_derives(decorators);
      out.insert(out.end(), merged.begin(), merged.end());
      out.push_back(item.target);
      out.insert(out.end(), item.body.begin(), item.body.end());
    }
    for (std::size_t k = 0; k < secondary.items.size(); ++k) {
      if (used[k]) continue;
      const auto& item = secondary.items[k];
      // A leftover whose target the primary also has would put the same item in the output twice.
      // This happens when the secondary repeats a target: its first copy is matched and the second
      // ends here.
      if (targets.count(item.target)) return std::nullopt;
      const auto merged = consolidate_rust_derives(item.decorators);
      out.insert(out.end(), merged.begin(), merged.end());
      out.push_back(item.target);
      out.insert(out.end(), item.body.begin(), item.body.end());
    }
    return std::pair{std::move(out), true};
  }
  // Regions of bare decorators arrive here, since decorated_side yields nothing when no line
  // follows them. The sides are united without repeats: "#[derive(Debug)]" and "#[derive(Clone)]"
  // become "#[derive(Clone, Debug)]".
  if (std::all_of(left.begin(), left.end(), is_decorator_line) &&
      std::all_of(right.begin(), right.end(), is_decorator_line)) {
    Lines taken;
    for (const Lines* side : {&left, &right})
      for (const auto& l : *side)
        if (!occurs(taken, l)) taken.push_back(l);
    return std::pair{consolidate_rust_derives(taken), false};
  }
  return std::nullopt;
}

// Superset: the longer side when it holds every line of the shorter one.
std::optional<Lines> superset(const Lines& left, const Lines& right) {
  // Lines are compared exactly, and sides of equal length give nothing, even when they are
  // identical. An empty side makes the other one the answer, which is how a one-sided insertion is
  // settled.
  if (left.size() > right.size() && (right.empty() || all_occur(right, left))) return left;
  if (right.size() > left.size() && (left.empty() || all_occur(left, right))) return right;
  return std::nullopt;
}

RegionResolution resolution(Lines lines, std::string strategy, double confidence) {
  return RegionResolution{std::move(lines), std::move(strategy), confidence};
}

// For text inserted where the base has none. Concatenation is the last resort and always yields
// lines, so this path does not leave a region unresolved; left {a} and right {b} give {a, b} when
// left_first holds.
std::optional<RegionResolution> insertion_path(const ConflictRegion& r, bool left_first) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (auto merged = accumulate_imports(l, rt, left_first, ImportPath::Insertion))
    return resolution(std::move(*merged), "import-accumulation", 0.95);
  if (auto s = superset(l, rt)) return resolution(std::move(*s), "superset-detected", 0.9);
  return resolution(left_first ? concat(l, rt) : concat(rt, l), "concatenated", 0.9);
}

// For text both sides appended after the end of the base. Imports are not looked for here, and a
// superset earns 0.95 instead of the 0.9 of insertion_path.
RegionResolution tail_path(const ConflictRegion& r, bool left_first) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (l.size() > rt.size() && all_occur(rt, l)) return resolution(l, "superset-detected", 0.95);
  if (rt.size() > l.size() && all_occur(l, rt)) return resolution(rt, "superset-detected", 0.95);
  return resolution(left_first ? concat(l, rt) : concat(rt, l), "concatenated", 0.9);
}

// Tries the rules in a fixed order, and the first that answers wins, so their order decides the
// strategy reported. Unlike the other two paths it can end with nothing, which the caller records
// as unresolved.
std::optional<RegionResolution> general_path(const ConflictRegion& r, bool left_first) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (auto s = superset(l, rt)) return resolution(std::move(*s), "superset-detected", 0.95);
  // With an empty base the composition's check would hold trivially and simply join the two sides,
  // so it is reserved for regions that have base lines to compare.
  if (!r.base_lines.empty()) {
    if (auto c = try_additive_composition(r.base_lines, l, rt, left_first))
      return resolution(std::move(*c), "additive-composition", 0.85);
  }
  if (auto merged = accumulate_imports(l, rt, left_first, ImportPath::General))
    return resolution(std::move(*merged), "import-accumulation", 0.92);
  if (auto d = merge_decorators(l, rt)) {
    // A last check on the folded decorators: a result that lost a non-blank line is refused, and
    // the region stays unresolved.
    if (!keeps_every_line(d->first, l, rt)) return std::nullopt;
    if (d->second) return resolution(std::move(d->first), "decorator-preservation", 0.88);
    return resolution(std::move(d->first), "decorator-consolidation", 0.92);
  }
  return std::nullopt;
}

}  // namespace

// Gives other units the strict cut: each statement must be a whole, real import, while
// is_import_region settles for lines that look like one.
bool is_import_statement_region(const std::vector<std::string>& lines) {
  return import_statements(lines).has_value();
}

// Each region adds exactly one entry to resolutions, in the order of regions, whether it was
// solved or not; the rebuild at the end is handed both lists side by side. Unresolved regions are
// also copied to unresolved, and delete-against-modify ones to escalations.
RuleResolutionResult resolve_conflict_regions(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right,
                                              const std::vector<ConflictRegion>& regions,
                                              std::string_view left_spec, std::string_view right_spec,
                                              const std::vector<std::size_t>& held_regions) {
  RuleResolutionResult result;
  const auto base_lines = merge_lines(base);
  const std::size_t n = base_lines.size();
  // The order follows the spec names, not the side they arrived on. Specs "a" and "b" have a's
  // lines first even when a is the right side, so swapping the sides does not change a
  // concatenation.
  const bool left_first = left_spec <= right_spec;
  const auto begins_with_base = [&](std::string_view whole) {
    const auto lines = merge_lines(whole);
    // The length is tested first because std::equal reads n lines from the second range without
    // knowing its end.
    return lines.size() >= n && std::equal(base_lines.begin(), base_lines.end(), lines.begin());
  };
  const auto leave_unresolved = [&](const ConflictRegion& r, std::string strategy) {
    result.unresolved.push_back(r);
    // An empty placeholder with confidence 0. Without it the later resolutions would move up by
    // one and meet the wrong regions.
    result.resolutions.push_back(resolution({}, std::move(strategy), 0.0));
    result.all_resolved = false;
  };

  for (std::size_t index = 0; index < regions.size(); ++index) {
    const ConflictRegion& r = regions[index];
    const std::size_t b = r.base_lines.size();
    const std::size_t l = r.left_lines.size();
    const std::size_t rr = r.right_lines.size();
    // One side emptied a region that the base filled and the other kept something. This comes
    // before the held test, so a held region of this shape is still escalated. A region emptied by
    // both sides does not match and goes to general_path.
    if (b > 0 && ((l == 0) != (rr == 0))) {
      PipelineEscalation e;
      e.file_path = std::string(file_path);
      e.reason = "DeleteVsModify always escalates per v2.0 spec";
      e.conflict_class = "delete-vs-modify";
      e.left_spec = std::string(left_spec);
      e.right_spec = std::string(right_spec);
      e.recommended_action = "Review whether deletion or modification is correct";
      e.left_content = std::string(left);
      e.right_content = std::string(right);
      result.escalations.push_back(std::move(e));
      leave_unresolved(r, "escalated-delete-vs-modify");
      continue;
    }
    // Held entries are zero-based positions in regions. These are left unresolved without trying a
    // rule on them.
    if (std::find(held_regions.begin(), held_regions.end(), index) != held_regions.end()) {
      leave_unresolved(r, "unresolved");
      continue;
    }
    std::optional<RegionResolution> res;
    // The shape decides the path. With a base of 10 lines, an empty base part at base_start 10
    // goes to insertion_path; at 11 it goes to tail_path, provided both sides have lines there and
    // both texts begin with the whole base. The remaining shapes, changed base lines among them,
    // go to general_path.
    if (b == 0 && (l > 0 || rr > 0) && (n == 0 || r.base_start <= n)) {
      res = insertion_path(r, left_first);
    } else if (b == 0 && l > 0 && rr > 0 && n > 0 && r.base_start > n && begins_with_base(left) &&
               begins_with_base(right)) {
      res = tail_path(r, left_first);
    } else {
      res = general_path(r, left_first);
    }
    if (res) {
      result.resolutions.push_back(std::move(*res));
    } else {
      leave_unresolved(r, "unresolved");
    }
  }
  result.merged_content = rebuild_with_resolutions(base, left, right, regions, result.resolutions);
  return result;
}
// --- end merge order and rule-based resolver ---

// --- import merging and clean-up ---

namespace import_merge_detail {

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// Pieces that are empty after trimming are dropped, so a trailing or doubled separator is
// harmless: "a, ,b," gives {a, b}.
std::vector<std::string> split_trim_drop(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto next = s.find(sep, pos);
    auto piece = text::trim(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

// Puts line feeds between lines and none after the last; callers that need the final one add it
// themselves.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Keeps first-seen order. The search is linear, which suits the short lists of names and comments
// it is used on.
void push_unique(std::vector<std::string>& v, std::string s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

// A Python import line split into its code and a trailing "# ..." comment
// (import lines hold no string literals, so the first "#" starts it).
std::pair<std::string_view, std::string_view> split_py_comment(std::string_view t) {
  auto hash = t.find('#');
  if (hash == std::string_view::npos) return {t, {}};
  // The comment half keeps its "#", so it can be written back unchanged: "import os  # noqa" gives
  // "import os" and "# noqa".
  return {text::trim(t.substr(0, hash)), text::trim(t.substr(hash))};
}

}  // namespace import_merge_detail

// Matched with the first dotted part of a module name, with case. The entries are not in byte
// order (cProfile follows copyreg), so the lookup has to be a linear search.
const std::vector<std::string_view> PYTHON_STDLIB_MODULES = {
    "__future__", "abc", "aifc", "argparse", "array", "ast", "asynchat", "asyncio", "asyncore", "atexit",
    "audioop", "base64", "bdb", "binascii", "binhex", "bisect", "builtins", "bz2", "calendar", "cgi", "cgitb",
    "chunk", "cmath", "cmd", "code", "codecs", "codeop", "collections", "colorsys", "compileall", "concurrent",
    "configparser", "contextlib", "contextvars", "copy", "copyreg", "cProfile", "crypt", "csv", "ctypes",
    "curses", "dataclasses", "datetime", "dbm", "decimal", "difflib", "dis", "distutils", "doctest", "email",
    "encodings", "enum", "errno", "faulthandler", "fcntl", "filecmp", "fileinput", "fnmatch", "fractions",
    "ftplib", "functools", "gc", "getopt", "getpass", "gettext", "glob", "grp", "gzip", "hashlib", "heapq",
    "hmac", "html", "http", "idlelib", "imaplib", "imghdr", "imp", "importlib", "inspect", "io", "ipaddress",
    "itertools", "json", "keyword", "lib2to3", "linecache", "locale", "logging", "lzma", "mailbox", "mailcap",
    "marshal", "math", "mimetypes", "mmap", "modulefinder", "multiprocessing", "netrc", "nis", "nntplib",
    "numbers", "operator", "optparse", "os", "ossaudiodev", "pathlib", "pdb", "pickle", "pickletools", "pipes",
    "pkgutil", "platform", "plistlib", "poplib", "posix", "posixpath", "pprint", "profile", "pstats", "pty",
    "pwd", "py_compile", "pyclbr", "pydoc", "queue", "quopri", "random", "re", "readline", "reprlib",
    "resource", "rlcompleter", "runpy", "sched", "secrets", "select", "selectors", "shelve", "shlex", "shutil",
    "signal", "site", "smtpd", "smtplib", "sndhdr", "socket", "socketserver", "sqlite3", "ssl", "stat",
    "statistics", "string", "stringprep", "struct", "subprocess", "sunau", "symtable", "sys", "sysconfig",
    "syslog", "tabnanny", "tarfile", "telnetlib", "tempfile", "termios", "test", "textwrap", "threading",
    "time", "timeit", "tkinter", "token", "tokenize", "tomllib", "trace", "traceback", "tracemalloc", "tty",
    "turtle", "turtledemo", "types", "typing", "unicodedata", "unittest", "urllib", "uu", "uuid", "venv",
    "warnings", "wave", "weakref", "webbrowser", "winreg", "winsound", "wsgiref", "xdrlib", "xml", "xmlrpc",
    "zipapp", "zipfile", "zipimport", "zlib",
};

// A loose test of one line by its beginning, which also accepts the first line of a longer
// statement. The blank in the prefixes matters: it keeps "important = 1" from passing as an
// import. A line holding "require(" anywhere passes as well.
bool is_import_line(std::string_view line) {
  auto t = text::trim(line);
  if (t.empty()) return false;
  for (std::string_view p : {"import ", "import{", "export ", "export{", "use ", "pub use ", "mod ", "pub mod ",
                             "#include ", "#include<"}) {
    if (t.starts_with(p)) return true;
  }
  if (t.starts_with("from ") && import_merge_detail::has(t, " import ")) return true;
  return import_merge_detail::has(t, "require(");
}

// Lines at depth 0 have to look like imports; lines inside an open block are taken as its members
// without a test. An empty region, one of blank lines alone, or one whose block stays open gives
// false.
bool is_import_region(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  long depth = 0;
  bool seen = false;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (t.empty()) continue;
    if (depth == 0) {
      if (!is_import_line(t)) return false;
      seen = true;
    }
    for (char c : t) {
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        depth = std::max(depth - 1, 0L);
      } else if (c == '(') {
        if (depth > 0 || t == "import (") ++depth;
      } else if (c == ')') {
        if (depth > 0) --depth;
      }
    }
  }
  return seen && depth == 0;
}

// The first line with a telling mark decides for the whole list, so its order matters when
// languages are mixed. A plain "import os" carries no such mark, and a list of nothing else is
// Unknown.
ImportLanguage detect_import_language(const std::vector<std::string>& lines) {
  using import_merge_detail::has;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (t.empty()) continue;
    if (has(t, " from '") || has(t, " from \"") || has(t, "require(")) return ImportLanguage::JavaScript;
    if (t.size() < 5) continue;
    if (t.starts_with("from ") && has(t, " import ")) return ImportLanguage::Python;
    if (t.starts_with("use ")) return ImportLanguage::Rust;
    if (t.size() < 8) continue;
    if (t.starts_with("pub use ")) return ImportLanguage::Rust;
    if (t.starts_with("import \"") || t == "import (") return ImportLanguage::Go;
    if (t.starts_with("#include")) return ImportLanguage::CInclude;
  }
  return ImportLanguage::Unknown;
}

// Expects a line already freed of its comment, since a "#" would end up in the names or the
// module. "from a.b import (c, d as e)" gives module "a.b" and names {"c", "d as e"}; aliases stay
// part of the name.
std::optional<PyImport> parse_python_import(std::string_view line) {
  auto t = text::trim(line);
  if (t.size() >= 5 && t.starts_with("from ")) {
    auto rest = text::trim(t.substr(5));
    auto p = rest.find(" import ");
    if (p == std::string_view::npos) return std::nullopt;
    PyImport imp;
    imp.module = std::string(text::trim(rest.substr(0, p)));
    auto names = text::trim(rest.substr(p + 8));
    if (names == "*") {
      imp.is_star = true;
      return imp;
    }
    while (names.starts_with("(")) names.remove_prefix(1);
    while (names.ends_with(")")) names.remove_suffix(1);
    imp.names = import_merge_detail::split_trim_drop(text::trim(names), ',');
    return imp;
  }
  if (t.size() >= 7 && t.starts_with("import ")) {
    auto rest = text::trim(t.substr(7));
    auto pieces = import_merge_detail::split_trim_drop(rest, ',');
    PyImport imp;
    // A list such as "import os, sys" is kept whole as the module text, so it is rendered back as
    // one line and is not matched with a separate "import os".
    imp.module = pieces.size() == 1 ? pieces[0] : std::string(rest);
    imp.is_plain_import = true;
    return imp;
  }
  return std::nullopt;
}

// The first dotted part decides, so "os.path" counts as "os". The leading dot has to be tested
// before that split, because the first part of a relative module is empty.
PythonImportGroup python_import_group(std::string_view module) {
  if (module == "__future__") return PythonImportGroup::Future;
  if (module.starts_with(".")) return PythonImportGroup::Relative;
  auto first = module.substr(0, module.find('.'));
  if (std::find(PYTHON_STDLIB_MODULES.begin(), PYTHON_STDLIB_MODULES.end(), first) != PYTHON_STDLIB_MODULES.end())
    return PythonImportGroup::StandardLibrary;
  return PythonImportGroup::ThirdParty;
}

// Sorts a copy of the names by bytes, which puts capitals first: {b, A} from m gives "from m
// import A, b". The result is one line without parentheses.
std::string render_python_import(const PyImport& import) {
  if (import.is_plain_import) return "import " + import.module;
  if (import.is_star) return "from " + import.module + " import *";
  auto names = import.names;
  std::sort(names.begin(), names.end());
  return "from " + import.module + " import " + fmt::format("{}", fmt::join(names, ", "));
}

// Names imported from one module on either side are united: "from a import x" and "from a import
// y" give "from a import x, y". Lines that are neither comment nor import are skipped, so callers
// must have checked the region beforehand, as accumulate_imports does.
std::vector<std::string> merge_python_imports(const std::vector<std::string>& left,
                                              const std::vector<std::string>& right) {
  struct Stored {
    PyImport import;
    std::vector<std::string> comments;  // comment lines written above it
    std::vector<std::string> inline_comments;
  };
  // The two flags in the key keep "import os", "from os import path" and "from os import *" apart,
  // since they bind different names and cannot share a statement.
  std::map<std::tuple<std::string, bool, bool>, Stored> merged;
  std::vector<std::string> trailing;
  for (const auto* side : {&left, &right}) {
    // A comment line stays with the import that follows it (lint
    // directives, licence notes).
    std::vector<std::string> pending;
    for (const auto& line : *side) {
      auto t = text::trim(line);
      if (t.starts_with("#")) {
        pending.emplace_back(t);
        continue;
      }
      auto [code, comment] = import_merge_detail::split_py_comment(t);
      auto imp = parse_python_import(code);
      if (!imp) continue;
      auto key = std::make_tuple(imp->module, imp->is_plain_import, imp->is_star);
      auto it = merged.find(key);
      if (it == merged.end()) {
        it = merged.emplace(key, Stored{*imp, {}, {}}).first;
      } else {
        for (auto& n : imp->names) import_merge_detail::push_unique(it->second.import.names, n);
      }
      for (auto& c : pending) import_merge_detail::push_unique(it->second.comments, c);
      pending.clear();
      if (!comment.empty()) import_merge_detail::push_unique(it->second.inline_comments, std::string(comment));
    }
    // Comments with no import after them on their side go to the end of the output. Keeping
    // pending per side stops a last comment of the left from attaching to the first import of the
    // right.
    for (auto& c : pending) import_merge_detail::push_unique(trailing, c);
  }
  struct Row {
    PythonImportGroup group;
    std::string line;
    // Points into merged, which must not change from here until the output is built.
    const Stored* stored;
  };
  std::vector<Row> rows;
  for (const auto& [key, stored] : merged) {
    rows.push_back({python_import_group(stored.import.module), render_python_import(stored.import), &stored});
  }
  // Groups follow the values of the enum; within a group the rendered text decides, so "from ..."
  // lines come before "import ..." ones.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.group, a.line) < std::tie(b.group, b.line);
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].group != rows[i - 1].group) out.emplace_back();
    for (const auto& c : rows[i].stored->comments) out.push_back(c);
    std::string line = rows[i].line;
    // Both sides' inline comments go on the one remaining line, after two blanks: "import os  # a
    // # b".
    if (!rows[i].stored->inline_comments.empty())
      line += "  " + fmt::format("{}", fmt::join(rows[i].stored->inline_comments, " "));
    out.push_back(std::move(line));
  }
  for (auto& c : trailing) out.push_back(c);
  return out;
}

// Gives each unindented "def " or "class " line exactly two blank lines before it, unless it is
// the first line. One blank line before it gains another, and four lose two; blank lines elsewhere
// are left alone.
std::string fix_python_formatting(std::string_view text) {
  auto lines = text::split_lines(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = lines[i];
    bool top = !line.empty() && line[0] != ' ' && line[0] != '\t';
    auto t = text::trim(line);
    if (i > 0 && top && (t.starts_with("def ") || t.starts_with("class "))) {
      std::size_t blanks = 0;
      while (blanks < out.size() && text::trim(out[out.size() - 1 - blanks]).empty()) ++blanks;
      while (blanks > 2) {
        out.pop_back();
        --blanks;
      }
      while (blanks < 2) {
        out.emplace_back();
        ++blanks;
      }
    }
    out.emplace_back(line);
  }
  auto joined = import_merge_detail::join_lines(out);
  // Joining leaves no final line feed, so it is put back when the input ended with one.
  if (text.ends_with("\n") && (joined.empty() || !joined.ends_with("\n"))) joined += '\n';
  return joined;
}

namespace import_merge_detail {

// One Go import spec with the comment lines written above it.
struct GoSpec {
  std::string spec;
  std::vector<std::string> comments;
};

// Returns the part after "import " with its alias, without closing semicolons: "import f \"fmt\""
// gives "f \"fmt\"". The opening of a block, or a word with no quoted path after it, gives
// nothing.
std::optional<std::string> go_single_line_spec(std::string_view t) {
  if (!t.starts_with("import ")) return std::nullopt;
  auto rest = text::trim(t.substr(7));
  if (rest.empty() || rest.starts_with("(")) return std::nullopt;
  bool quoted = rest.front() == '"' || rest.front() == '\'';
  if (!quoted) {
    // An alias, "_" or "." before the quoted path.
    auto sp = rest.find_first_of(" \t");
    if (sp == std::string_view::npos) return std::nullopt;
    auto path = text::trim(rest.substr(sp));
    if (path.empty() || (path.front() != '"' && path.front() != '`')) return std::nullopt;
  }
  while (rest.ends_with(";")) rest = text::trim(rest.substr(0, rest.size() - 1));
  return std::string(text::trim(rest));
}

// Walks Go lines; with `attach` comment lines become the comments of the
// next spec instead of specs of their own.
std::vector<GoSpec> walk_go_imports(const std::vector<std::string>& lines, bool attach,
                                    std::vector<std::string>* trailing) {
  std::vector<GoSpec> out;
  std::vector<std::string> pending;
  bool in_block = false;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    // A ")" outside a block is not a closing line and goes on to be tested as an import.
    if (t == ")" && in_block) {
      in_block = false;
      continue;
    }
    if (t == "import (") {
      in_block = true;
      continue;
    }
    if (t.empty()) continue;
    if (attach && t.starts_with("//")) {
      pending.emplace_back(t);
      continue;
    }
    std::optional<std::string> spec;
    if (in_block) {
      auto s = t;
      while (s.ends_with(";")) s.remove_suffix(1);
      s = text::trim(s);
      if (!s.empty()) spec = std::string(s);
    } else {
      spec = go_single_line_spec(t);
    }
    // Outside a block, a line that is no single import yields no spec and is passed over. Comments
    // already pending wait for the next spec.
    if (!spec) continue;
    out.push_back({std::move(*spec), std::move(pending)});
    pending.clear();
  }
  if (trailing) {
    for (auto& c : pending) push_unique(*trailing, c);
  }
  return out;
}

}  // namespace import_merge_detail

// The rule is a missing dot in the path: "net/http" counts as standard, "a.b/c" does not. The path
// is cut out of its quotes first, so the "." alias in ". \"fmt\"" is not taken for a dot of the
// path.
bool is_go_stdlib(std::string_view spec) {
  auto t = text::trim(spec);
  std::string_view path;
  auto a = t.find('"');
  auto b = a == std::string_view::npos ? std::string_view::npos : t.find('"', a + 1);
  if (b != std::string_view::npos) {
    path = t.substr(a + 1, b - a - 1);
  } else {
    path = t;
    while (!path.empty() && path.front() == '"') path.remove_prefix(1);
    while (!path.empty() && path.back() == '"') path.remove_suffix(1);
    while (!path.empty() && path.front() == '\'') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\'') path.remove_suffix(1);
  }
  return path.find('.') == std::string_view::npos;
}

// Both forms reduce to the same text: "import \"fmt\"" and a "\"fmt\"" line in a block each give
// "\"fmt\"". Comment lines in a block are returned as entries too, because attach is off.
std::vector<std::string> extract_go_imports(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto& s : import_merge_detail::walk_go_imports(lines, false, nullptr)) out.push_back(std::move(s.spec));
  return out;
}

// Repeats are found by the whole spec, alias included, so "\"fmt\"" and "f \"fmt\"" both stay.
// Standard specs come first, then a blank line, then the others, each part sorted; a spec found on
// both sides keeps the comments of both.
std::vector<std::string> merge_go_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right) {
  using import_merge_detail::GoSpec;
  std::vector<std::string> trailing;
  std::vector<GoSpec> kept;
  for (const auto* side : {&left, &right}) {
    for (auto& s : import_merge_detail::walk_go_imports(*side, true, &trailing)) {
      auto it = std::find_if(kept.begin(), kept.end(), [&](const GoSpec& k) { return k.spec == s.spec; });
      if (it == kept.end()) {
        kept.push_back(std::move(s));
      } else {
        for (auto& c : s.comments) import_merge_detail::push_unique(it->comments, c);
      }
    }
  }
  std::vector<GoSpec> std_specs;
  std::vector<GoSpec> other;
  for (auto& s : kept) (is_go_stdlib(s.spec) ? std_specs : other).push_back(std::move(s));
  auto by_spec = [](const GoSpec& a, const GoSpec& b) { return a.spec < b.spec; };
  std::sort(std_specs.begin(), std_specs.end(), by_spec);
  std::sort(other.begin(), other.end(), by_spec);
  std::vector<std::string> out;
  // A single spec is written without a block. Trailing comments force the block form, as they are
  // written just before its closing line.
  if (std_specs.size() + other.size() == 1 && trailing.empty()) {
    const auto& only = std_specs.empty() ? other.front() : std_specs.front();
    for (const auto& c : only.comments) out.push_back(c);
    out.push_back("import " + only.spec);
    return out;
  }
  out.emplace_back("import (");
  auto emit = [&](const std::vector<GoSpec>& part) {
    for (const auto& s : part) {
      for (const auto& c : s.comments) out.push_back("\t" + c);
      out.push_back("\t" + s.spec);
    }
  };
  emit(std_specs);
  if (!std_specs.empty() && !other.empty()) out.emplace_back();
  emit(other);
  for (const auto& c : trailing) out.push_back("\t" + c);
  out.emplace_back(")");
  return out;
}

// Follows braces alone: "import {", "a,", "} from 'm';" becomes "import { a, } from 'm';". Blank
// lines between statements are dropped, so each entry of the result is one statement or one
// comment line.
std::vector<std::string> join_multiline_imports(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  long depth = 0;
  std::string current;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (depth == 0 && t.empty()) continue;
    if (depth > 0) {
      current += ' ';
      current += t;
    } else {
      current = std::string(t);
    }
    for (char c : t) {
      if (c == '{') ++depth;
      else if (c == '}' && depth > 0) --depth;
    }
    if (depth == 0) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  // A brace left open still hands over what was collected, so the text reaches the caller instead
  // of being lost.
  if (depth > 0 && !current.empty()) out.push_back(std::move(current));
  return out;
}

std::string render_js_import(const JsImport& import) {
  std::string_view keyword = import.is_export ? "export" : "import";
  std::string_view type = import.is_type_only ? "type " : "";
  // This branch does not write names. parse_js_statement does not fill both, and js_compatible
  // refuses to join them, so an import with a namespace has none to lose.
  if (import.namespace_name) {
    // A default binding and a namespace may share one statement.
    std::string def = import.default_import ? *import.default_import + ", " : "";
    return fmt::format("{} {}{}* as {} from {};", keyword, type, def, *import.namespace_name, import.module);
  }
  // The default binding has to come before the braces: default D with names {b, a} gives "import
  // D, { a, b } from 'm';".
  std::vector<std::string> parts;
  if (import.default_import) parts.push_back(*import.default_import);
  if (!import.names.empty()) {
    auto names = import.names;
    std::sort(names.begin(), names.end());
    parts.push_back(fmt::format("{{ {} }}", fmt::join(names, ", ")));
  }
  if (!parts.empty()) return fmt::format("{} {}{} from {};", keyword, type, fmt::join(parts, ", "), import.module);
  // "export 'm';" is no statement; an empty re-export list is.
  if (import.is_export) return fmt::format("export {}{{}} from {};", type, import.module);
  // Left for an import without bindings, which is there for its side effect: "import 'm';".
  return fmt::format("{} {};", keyword, import.module);
}

namespace import_merge_detail {

std::vector<std::string> brace_names(std::string_view s) {
  while (s.starts_with("{")) s.remove_prefix(1);
  while (s.ends_with("}")) s.remove_suffix(1);
  return split_trim_drop(text::trim(s), ',');
}

// Reads one joined statement; nullopt for a pass-through statement.
std::optional<JsImport> parse_js_statement(std::string_view s) {
  auto t = text::trim(s);
  while (t.ends_with(";")) t.remove_suffix(1);
  t = text::trim(t);
  // CommonJS lines and texts too short for a keyword are passed through. "import " and "export "
  // are both seven characters, which is why one substr(7) serves them below.
  if (has(t, "require(") || t.size() < 7) return std::nullopt;
  JsImport imp;
  if (t.starts_with("export ")) imp.is_export = true;
  else if (!t.starts_with("import ")) return std::nullopt;
  auto rest = text::trim(t.substr(7));
  if (rest.size() >= 5 && rest.starts_with("type ")) {
    imp.is_type_only = true;
    rest = text::trim(rest.substr(5));
  }
  // An export without a source, such as "export const x = 1", is a declaration, not an import, and
  // is handed back as a pass-through.
  if (imp.is_export || has(rest, " from ")) {
    auto p = rest.rfind(" from ");
    if (p == std::string_view::npos) return std::nullopt;
    // The quotes stay part of the module, so rendering needs to add none. It also means that 'm'
    // and "m" are different modules to the merge.
    imp.module = std::string(text::trim(rest.substr(p + 6)));
    auto spec = text::trim(rest.substr(0, p));
    auto open = spec.find('{');
    auto close_last = spec.rfind('}');
    if (spec.empty()) {
    } else if (spec.size() >= 5 && spec.starts_with("* as ")) {
      imp.namespace_name = std::string(text::trim(spec.substr(5)));
    } else if (spec.starts_with("{")) {
      if (close_last == std::string_view::npos) return std::nullopt;
      imp.names = brace_names(spec);
    } else if (open != std::string_view::npos) {
      // A last "}" before the first "{" has no sound reading: pass it through.
      if (close_last != std::string_view::npos && close_last < open) return std::nullopt;
      auto def = text::trim(spec.substr(0, open));
      while (def.ends_with(",")) def.remove_suffix(1);
      def = text::trim(def);
      if (!def.empty()) imp.default_import = std::string(def);
      if (close_last != std::string_view::npos)
        imp.names = split_trim_drop(text::trim(spec.substr(open + 1, close_last - open - 1)), ',');
    } else if (auto ns = spec.find(", * as "); ns != std::string_view::npos) {
      // "D, * as ns": two bindings, kept apart so neither is lost in a merge.
      imp.default_import = std::string(text::trim(spec.substr(0, ns)));
      imp.namespace_name = std::string(text::trim(spec.substr(ns + 7)));
    } else {
      // A lone name is the default binding. "export * from 'm'" lands here as well and stores "*",
      // the value js_compatible looks for.
      imp.default_import = std::string(spec);
    }
    return imp;
  }
  if (rest.starts_with("'") || rest.starts_with("\"")) {
    imp.module = std::string(rest);
    return imp;
  }
  return std::nullopt;
}

// Whether merging `add` into `into` keeps every binding of both in one
// valid statement.
bool js_compatible(const JsImport& into, const JsImport& add) {
  // "export *" re-exports everything and takes no other binding.
  auto star = [](const JsImport& i) { return i.default_import && *i.default_import == "*"; };
  auto empty = [](const JsImport& i) { return !i.default_import && !i.namespace_name && i.names.empty(); };
  // A star can join another star or a statement with no bindings; beside named bindings it would
  // need a syntax that does not exist.
  if (star(into) || star(add)) return (star(into) && star(add)) || empty(into) || empty(add);
  // One statement has room for one default and one namespace, so differing ones have to stay in
  // two statements.
  if (into.default_import && add.default_import && *into.default_import != *add.default_import) return false;
  if (into.namespace_name && add.namespace_name && *into.namespace_name != *add.namespace_name) return false;
  bool ns = into.namespace_name || add.namespace_name;
  bool names = !into.names.empty() || !add.names.empty();
  bool def = into.default_import || add.default_import;
  if (ns && names) return false;
  // TypeScript allows a type-only import a default binding or named ones, but not both together.
  if (into.is_type_only && def && (names || ns)) return false;
  return true;
}

}  // namespace import_merge_detail

// Statements with the same module, type and export flags are folded into the first one that can
// take them. "import A from 'm'" and "import { x } from 'm'" give "import A, { x } from 'm';",
// while a further "import B from 'm'" keeps a statement of its own.
std::vector<std::string> merge_js_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right) {
  struct Entry {
    JsImport import;
    std::vector<std::string> comments;
  };
  // Statements of one key that cannot share a statement without losing a
  // binding (two defaults, a namespace next to named members) stay apart.
  std::map<std::tuple<std::string, bool, bool>, std::vector<Entry>> merged;
  std::vector<Entry> passthrough;
  std::vector<std::string> trailing;
  for (const auto* side : {&left, &right}) {
    std::vector<std::string> pending;
    for (const auto& s : join_multiline_imports(*side)) {
      auto t = text::trim(s);
      if (t.starts_with("//") || (t.starts_with("/*") && t.ends_with("*/"))) {
        pending.emplace_back(t);
        continue;
      }
      auto imp = import_merge_detail::parse_js_statement(s);
      Entry* target = nullptr;
      if (imp) {
        auto& slots = merged[std::make_tuple(imp->module, imp->is_type_only, imp->is_export)];
        for (auto& slot : slots) {
          if (import_merge_detail::js_compatible(slot.import, *imp)) {
            target = &slot;
            break;
          }
        }
        // target points into a vector that may grow on the next statement, so it is used within
        // this round and not kept.
        if (!target) {
          slots.push_back(Entry{*imp, {}});
          target = &slots.back();
        } else {
          // Fills bindings the stored statement lacks. js_compatible has already ruled out
          // differing ones, so nothing is overwritten.
          if (!target->import.default_import) target->import.default_import = imp->default_import;
          if (!target->import.namespace_name) target->import.namespace_name = imp->namespace_name;
          for (auto& n : imp->names) import_merge_detail::push_unique(target->import.names, n);
        }
      } else {
        auto it = std::find_if(passthrough.begin(), passthrough.end(), [&](const Entry& e) {
          return text::trim(e.import.module) == t;
        });
        if (it == passthrough.end()) {
          // A statement that could not be parsed is stored whole in the module field and written
          // back from there as it is, not through render_js_import.
          passthrough.push_back(Entry{JsImport{s, {}, {}, {}, false, false}, {}});
          target = &passthrough.back();
        } else {
          target = &*it;
        }
      }
      for (auto& c : pending) import_merge_detail::push_unique(target->comments, c);
      pending.clear();
    }
    for (auto& c : pending) import_merge_detail::push_unique(trailing, c);
  }
  std::vector<std::string> out;
  // The map gives the order: by module text, then ordinary before type-only, then imports before
  // exports. The pass-through statements follow in the order they were first met.
  for (const auto& [key, slots] : merged) {
    for (const auto& e : slots) {
      for (const auto& c : e.comments) out.push_back(c);
      out.push_back(render_js_import(e.import));
    }
  }
  for (const auto& e : passthrough) {
    for (const auto& c : e.comments) out.push_back(c);
    out.push_back(e.import.module);
  }
  for (auto& c : trailing) out.push_back(c);
  return out;
}

// An "@" must be followed by an underscore or a Unicode letter, so "@" before a blank or a digit
// does not count. Rust attributes, outer "#[" and inner "#![", pass by their prefix alone.
bool is_decorator_line(std::string_view line) {
  auto t = text::trim(line);
  if (t.size() < 2) return false;
  if (t.starts_with("@")) {
    auto rest = t.substr(1);
    if (rest.front() == '_') return true;
    // Decodes just the first character after the "@". U+FFFD, the replacement character that
    // stands for undecodable bytes, is refused as a letter.
    auto u = text::decode_utf8(text::prefix_chars(rest, 1));
    return !u.empty() && u.front() != 0xFFFD && u_isUAlphabetic(static_cast<UChar32>(u.front()));
  }
  return t.starts_with("#[") || t.starts_with("#![");
}

// Each non-blank line that is no decorator forms a group with the decorators collected before it,
// possibly none. Decorators after the last such line belong to no group.
std::vector<DecoratorGroup> parse_decorator_groups(const std::vector<std::string>& lines) {
  std::vector<DecoratorGroup> out;
  std::vector<std::string> pending;
  for (const auto& line : lines) {
    if (is_decorator_line(line)) {
      pending.push_back(line);
    } else if (text::trim(line).empty()) {
      continue;
    } else {
      out.push_back({line, std::move(pending)});
      pending.clear();
    }
  }
  return out;
}

// Folds the derives into one sorted line without repeats and puts it first, without indentation;
// the other lines follow in their order. "#[derive(B, A)]", "#[x]", "#[derive(A, C)]" give
// "#[derive(A, B, C)]", "#[x]". Lists without a derive, Python decorators for instance, come back
// unchanged.
std::vector<std::string> consolidate_rust_derives(const std::vector<std::string>& lines) {
  std::vector<std::string> traits;
  std::vector<std::string> others;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (t.size() >= 9 && t.starts_with("#[derive(") && t.ends_with(")]")) {
      // Nine characters of opening and two of closing make eleven; the test keeps the unsigned
      // subtraction from wrapping.
      auto inner = t.size() >= 11 ? t.substr(9, t.size() - 11) : std::string_view{};
      for (auto& p : import_merge_detail::split_trim_drop(inner, ',')) import_merge_detail::push_unique(traits, p);
    } else {
      others.push_back(line);
    }
  }
  if (traits.empty()) return others;
  std::sort(traits.begin(), traits.end());
  std::vector<std::string> out;
  out.push_back(fmt::format("#[derive({})]", fmt::join(traits, ", ")));
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

// Finds a whole ASCII word: "log" in "logger.log(x)" fails at 0, where "g" follows, and matches at
// 7, between "." and "(". Bytes outside ASCII count as word boundaries.
bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  auto is_word = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
  };
  std::size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string_view::npos) {
    auto end = pos + word.size();
    bool before_ok = pos == 0 || !is_word(text[pos - 1]);
    bool after_ok = end >= text.size() || !is_word(text[end]);
    if (before_ok && after_ok) return true;
    pos = end;
  }
  return false;
}

namespace import_merge_detail {

// Nothing for an unknown ending, in which case the clean-up goes by the import lines of the text
// itself.
std::optional<ImportLanguage> language_from_path(std::string_view path) {
  if (path.size() < 3) return std::nullopt;
  if (path.ends_with(".py")) return ImportLanguage::Python;
  if (path.ends_with(".js") || path.ends_with(".ts") || path.ends_with(".tsx") || path.ends_with(".jsx"))
    return ImportLanguage::JavaScript;
  if (path.ends_with(".go")) return ImportLanguage::Go;
  if (path.ends_with(".rs")) return ImportLanguage::Rust;
  return std::nullopt;
}

std::string rejoin(const std::vector<std::string>& lines, std::string_view reference) {
  auto out = join_lines(lines);
  if (!reference.empty() && reference.ends_with("\n") && (out.empty() || !out.ends_with("\n"))) out += '\n';
  return out;
}

// Which lines of a text take part in the clean-up: unindented import lines
// that are whole statements. A statement continued over several lines (an
// open bracket or a trailing backslash) and everything indented (imports in
// function bodies or nested modules) are left exactly as they are.
std::vector<bool> cleanup_candidates(const std::vector<std::string>& lines) {
  std::vector<bool> out(lines.size(), false);
  long depth = 0;
  bool continued = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // Taken before the line's own brackets are counted, so the line that closes a statement still
    // counts as inside it.
    bool inside = depth > 0 || continued;
    long before = depth;
    for (char c : line) {
      if (c == '(' || c == '{' || c == '[') ++depth;
      else if ((c == ')' || c == '}' || c == ']') && depth > 0) --depth;
    }
    continued = text::trim_end(line).ends_with("\\");
    if (inside) continue;
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    bool whole = before == 0 && depth == 0 && !continued;
    out[i] = !indented && whole && is_import_line(line);
  }
  return out;
}

// A Python from-import of named members that the clean-up may rewrite: no
// trailing comment to lose in a rewrite.
std::optional<PyImport> rewritable_from_import(std::string_view t) {
  if (has(t, "#")) return std::nullopt;
  auto imp = parse_python_import(t);
  if (!imp || imp->is_plain_import || imp->is_star) return std::nullopt;
  return imp;
}

}  // namespace import_merge_detail

// Runs in two passes. The first, for every language, drops repeated import lines and joins Python
// from-imports of one module at the first one's place; the second, for Python alone, removes names
// the rest of the text does not mention. A text without import lines skips both.
std::string post_merge_cleanup(std::string_view text, std::string_view path) {
  using namespace import_merge_detail;
  auto language = language_from_path(path);
  auto input_lines = text::split_lines(text);
  std::vector<std::string> lines(input_lines.begin(), input_lines.end());
  if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return is_import_line(l); })) {
    return language == ImportLanguage::Python ? fix_python_formatting(text) : std::string(text);
  }

  auto candidates = cleanup_candidates(lines);
  std::vector<std::string> out;
  std::vector<bool> out_candidate;
  std::set<std::string> seen;
  // Index in out of the first rewritable import of each module. Lines are added to out but not
  // removed during this pass, so the indices hold.
  std::map<std::string, std::size_t> module_pos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (!candidates[i]) {
      out.push_back(line);
      out_candidate.push_back(false);
      continue;
    }
    std::string t(text::trim(line));
    auto from = rewritable_from_import(t);
    if (from) {
      auto it = module_pos.find(from->module);
      if (it != module_pos.end()) {
        // The line is parsed anew from out because an earlier round may already have widened it.
        // "from a import x" and a later "from a import y" leave "from a import x, y" at the first
        // place.
        auto stored = parse_python_import(out[it->second]);
        PyImport combined{from->module, stored ? stored->names : std::vector<std::string>{}, false, false};
        for (auto& n : from->names) push_unique(combined.names, n);
        out[it->second] = render_python_import(combined);
        continue;
      }
      module_pos.emplace(from->module, out.size());
      out.push_back(line);
      out_candidate.push_back(true);
      continue;
    }
    std::string key = t;
    // Normalising makes "import  os" and "import os" one key. A line with a comment is compared by
    // its full text, so a copy with a different comment is kept.
    if (!has(t, "#")) {
      if (auto imp = parse_python_import(t)) {
        if (imp->is_star) key = "from " + imp->module + " import *";
        else if (imp->is_plain_import) key = "import " + imp->module;
      }
    }
    if (!seen.insert(key).second) continue;
    out.push_back(line);
    out_candidate.push_back(true);
  }
  auto deduped = rejoin(out, text);

  if (!language) language = detect_import_language(out);
  if (language != ImportLanguage::Python) return deduped;

  // Package initialisation modules import to re-export; nothing there is
  // unused for lack of a mention.
  auto slash = path.find_last_of("/\\");
  auto file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file_name == "__init__.py") return fix_python_formatting(deduped);

  // The usage pass reads the de-duplicated text afresh, like every step that
  // rebuilds the text from its lines; its lines are a prefix of `out`.
  auto dedup_split = text::split_lines(deduped);
  out.assign(dedup_split.begin(), dedup_split.end());
  std::vector<std::string> body_lines;
  // Import lines are left out, or each name would count as used by its own import. Comments and
  // strings stay in, so a mention there keeps the name.
  for (const auto& l : out) {
    if (!text::trim(l).empty() && !is_import_line(l)) body_lines.push_back(l);
  }
  auto body = join_lines(body_lines);
  std::vector<std::string> used_out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& l = out[i];
    // out_candidate was filled for the lines before the split, and its indices still fit because
    // no line moved in between.
    auto from = out_candidate[i] ? rewritable_from_import(text::trim(l)) : std::nullopt;
    // "__future__" imports act without being mentioned.
    if (!from || from->module == "__future__") {
      used_out.push_back(l);
      continue;
    }
    std::vector<std::string> used;
    for (const auto& n : from->names) {
      // An alias is what the code mentions: for "b as c" the search is for c. With c used and a
      // not, "from m import a, b as c" becomes "from m import b as c".
      auto as = n.find(" as ");
      std::string word = as == std::string::npos ? n : std::string(text::trim(std::string_view(n).substr(as + 4)));
      if (contains_word(body, word)) used.push_back(n);
    }
    if (used.empty()) continue;
    // With nothing to remove, the line is kept as written rather than rendered, which would sort
    // its names.
    if (used.size() == from->names.size()) {
      used_out.push_back(l);
      continue;
    }
    used_out.push_back(render_python_import(PyImport{from->module, used, false, false}));
  }
  return fix_python_formatting(rejoin(used_out, deduped));
}

// --- end import merging and clean-up ---

}  // namespace zorv
