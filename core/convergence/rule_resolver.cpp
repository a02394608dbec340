#include "core/convergence/rule_resolver.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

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

std::optional<std::vector<std::string>> try_additive_composition(const std::vector<std::string>& base_lines,
                                                                 const std::vector<std::string>& left_lines,
                                                                 const std::vector<std::string>& right_lines,
                                                                 bool left_first) {
  const auto has_trimmed = [](const std::vector<std::string>& lines, std::string_view t) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return text::trim(l) == t; });
  };
  for (const auto& b : base_lines) {
    const auto t = text::trim(b);
    if (!has_trimmed(left_lines, t) || !has_trimmed(right_lines, t)) return std::nullopt;
  }
  const auto left_add = extract_additions(left_lines, base_lines);
  auto right_add = extract_additions(right_lines, base_lines);
  if (left_add.empty() && right_add.empty()) return std::nullopt;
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
  Lines lines;
  bool blank = false;

  std::string text() const {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) out += '\n';
      out += lines[k];
    }
    return out;
  }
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
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// A re-export names its source: "... from 'x'" with a quote after "from".
bool is_reexport(std::string_view t) {
  const std::size_t at = t.rfind(" from ");
  if (at == std::string_view::npos) return false;
  const auto rest = text::trim(t.substr(at + 6));
  return !rest.empty() && (rest[0] == '\'' || rest[0] == '"' || rest[0] == '`');
}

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
  if (starts(t, "import ") || starts(t, "import{")) return true;
  if (PythonAnalyzer::is_import_statement(t)) return true;
  if (starts(t, "export ") || starts(t, "export{")) return is_reexport(t);
  if (is_rust_use(t)) return ends(t, ";");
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
    depth = import_merge_detail::import_depth(t, depth);
    if (depth == 0) {
      if (!is_real_import(analyzer_detail::one_line(current.text()))) return std::nullopt;
      seen_import = true;
      out.push_back(std::move(current));
      current = ImportStatement{};
    }
  }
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

bool all_occur(const Lines& needles, const Lines& hay) {
  return std::all_of(needles.begin(), needles.end(), [&](const std::string& l) { return occurs(hay, l); });
}

Lines concat(const Lines& first, const Lines& second) {
  Lines out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Whether every non-blank line of both sides is still in the output
// (compared trimmed); derive attributes are folded into one line by design.
bool keeps_every_line(const Lines& output, const Lines& left, const Lines& right) {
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

enum class ImportPath { Insertion, General };

// Import accumulation over real import statements; a statement is kept
// whole, so lines inside braces are never de-duplicated or sorted apart.
std::optional<Lines> accumulate_imports(const Lines& left, const Lines& right, bool left_first, ImportPath path) {
  if (left.empty() || right.empty()) return std::nullopt;
  if (!is_import_region(left) || !is_import_region(right)) return std::nullopt;
  const auto ls = import_statements(left);
  const auto rs = import_statements(right);
  if (!ls || !rs) return std::nullopt;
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
      side.preamble.push_back(line);
    }
  }
  if (!pending.empty()) return std::nullopt;
  return side;
}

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
    if (!secondary.preamble.empty() && secondary.preamble != primary.preamble) return std::nullopt;
    Lines out = primary.preamble;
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
      if (targets.count(item.target)) return std::nullopt;
      const auto merged = consolidate_rust_derives(item.decorators);
      out.insert(out.end(), merged.begin(), merged.end());
      out.push_back(item.target);
      out.insert(out.end(), item.body.begin(), item.body.end());
    }
    return std::pair{std::move(out), true};
  }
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
  if (left.size() > right.size() && (right.empty() || all_occur(right, left))) return left;
  if (right.size() > left.size() && (left.empty() || all_occur(left, right))) return right;
  return std::nullopt;
}

RegionResolution resolution(Lines lines, std::string strategy, double confidence) {
  return RegionResolution{std::move(lines), std::move(strategy), confidence};
}

std::optional<RegionResolution> insertion_path(const ConflictRegion& r, bool left_first) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (auto merged = accumulate_imports(l, rt, left_first, ImportPath::Insertion))
    return resolution(std::move(*merged), "import-accumulation", 0.95);
  if (auto s = superset(l, rt)) return resolution(std::move(*s), "superset-detected", 0.9);
  return resolution(left_first ? concat(l, rt) : concat(rt, l), "concatenated", 0.9);
}

RegionResolution tail_path(const ConflictRegion& r, bool left_first) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (l.size() > rt.size() && all_occur(rt, l)) return resolution(l, "superset-detected", 0.95);
  if (rt.size() > l.size() && all_occur(l, rt)) return resolution(rt, "superset-detected", 0.95);
  return resolution(left_first ? concat(l, rt) : concat(rt, l), "concatenated", 0.9);
}

std::optional<RegionResolution> general_path(const ConflictRegion& r, bool left_first) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (auto s = superset(l, rt)) return resolution(std::move(*s), "superset-detected", 0.95);
  if (!r.base_lines.empty()) {
    if (auto c = try_additive_composition(r.base_lines, l, rt, left_first))
      return resolution(std::move(*c), "additive-composition", 0.85);
  }
  if (auto merged = accumulate_imports(l, rt, left_first, ImportPath::General))
    return resolution(std::move(*merged), "import-accumulation", 0.92);
  if (auto d = merge_decorators(l, rt)) {
    if (!keeps_every_line(d->first, l, rt)) return std::nullopt;
    if (d->second) return resolution(std::move(d->first), "decorator-preservation", 0.88);
    return resolution(std::move(d->first), "decorator-consolidation", 0.92);
  }
  return std::nullopt;
}

}  // namespace

bool is_import_statement_region(const std::vector<std::string>& lines) {
  return import_statements(lines).has_value();
}

RuleResolutionResult resolve_conflict_regions(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right,
                                              const std::vector<ConflictRegion>& regions,
                                              std::string_view left_spec, std::string_view right_spec,
                                              const std::vector<std::size_t>& held_regions) {
  RuleResolutionResult result;
  const auto base_lines = merge_lines(base);
  const std::size_t n = base_lines.size();
  const bool left_first = left_spec <= right_spec;
  const auto begins_with_base = [&](std::string_view whole) {
    const auto lines = merge_lines(whole);
    return lines.size() >= n && std::equal(base_lines.begin(), base_lines.end(), lines.begin());
  };
  const auto leave_unresolved = [&](const ConflictRegion& r, std::string strategy) {
    result.unresolved.push_back(r);
    result.resolutions.push_back(resolution({}, std::move(strategy), 0.0));
    result.all_resolved = false;
  };

  for (std::size_t index = 0; index < regions.size(); ++index) {
    const ConflictRegion& r = regions[index];
    const std::size_t b = r.base_lines.size();
    const std::size_t l = r.left_lines.size();
    const std::size_t rr = r.right_lines.size();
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
    if (std::find(held_regions.begin(), held_regions.end(), index) != held_regions.end()) {
      leave_unresolved(r, "unresolved");
      continue;
    }
    std::optional<RegionResolution> res;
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

}  // namespace zorv
