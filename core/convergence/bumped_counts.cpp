#include "core/convergence/bumped_counts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/diff3.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

bool is_code(std::string_view path) {
  static constexpr std::string_view kCode[] = {"go",  "rs",  "c",   "h",   "cc",  "cpp", "cxx", "hpp",  "hh",
                                               "hxx", "java", "cs", "kt", "kts", "swift", "scala", "py",
                                               "js",  "mjs", "cjs", "ts",  "tsx", "jsx"};
  return std::ranges::find(kCode, path_extension(path)) != std::end(kCode);
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A line cut into its numbers standing alone (not inside a string, an
// identifier, a decimal or a version) and the text around them.
struct Numbers {
  std::string skeleton;  // each such number one "\x01"
  std::vector<std::string_view> values;
};

Numbers numbers_of(std::string_view line) {
  Numbers out;
  char quote = 0;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (quote) {
      if (c == '\\' && i + 1 < line.size()) out.skeleton += line[i++];
      else if (c == quote) quote = 0;
      out.skeleton += line[i++];
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') quote = c;
    const bool starts_number = std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || !ident_char(line[i - 1]));
    if (!starts_number) {
      out.skeleton += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    const bool alone = (i == 0 || line[i - 1] != '.') && (end >= line.size() || (line[end] != '.' && !ident_char(line[end])));
    if (alone) {
      out.skeleton += '\x01';
      out.values.push_back(line.substr(i, end - i));
    } else {
      out.skeleton += line.substr(i, end - i);
    }
    i = end;
  }
  return out;
}

// Whether `now` is `was` with some standing-alone numbers made larger and
// nothing else changed.
bool raised(std::string_view was, std::string_view now) {
  const Numbers a = numbers_of(was), b = numbers_of(now);
  if (a.skeleton != b.skeleton || a.values.size() != b.values.size()) return false;
  bool any = false;
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    if (a.values[k] == b.values[k]) continue;
    if (a.values[k].size() > 9 || b.values[k].size() > 9) return false;
    if (std::stoul(std::string(b.values[k])) <= std::stoul(std::string(a.values[k]))) return false;
    any = true;
  }
  return any;
}

// What a side's edit script does around the base: each base line it
// replaces by a line that only raises its numbers (that line), and the
// other lines it inserts with the base line they stand near.
struct SideEdits {
  std::map<std::size_t, std::string_view> replaced;
  std::vector<std::pair<std::size_t, std::string_view>> inserted;
};

SideEdits side_edits(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side) {
  SideEdits out;
  const std::vector<LcsStep> script = lcs_script(base, side);
  std::size_t next_base = 0;
  for (std::size_t k = 0; k < script.size();) {
    if (script[k].kind == LcsStep::Kind::Equal) {
      next_base = script[k].old_index + 1;
      ++k;
      continue;
    }
    std::vector<std::size_t> deleted;
    std::vector<std::string_view> added;
    for (; k < script.size() && script[k].kind != LcsStep::Kind::Equal; ++k) {
      if (script[k].kind == LcsStep::Kind::Delete) deleted.push_back(script[k].old_index);
      else added.push_back(side[script[k].new_index]);
    }
    const std::size_t at = deleted.empty() ? next_base : deleted.front();
    // A base line of the hunk replaced by a new line that only raises its
    // numbers; the hunk's other new lines are insertions.
    std::vector<bool> taken(added.size(), false);
    for (const std::size_t d : deleted) {
      for (std::size_t i = 0; i < added.size(); ++i) {
        if (taken[i] || !raised(base[d], added[i])) continue;
        out.replaced[d] = added[i];
        taken[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < added.size(); ++i)
      if (!taken[i]) out.inserted.emplace_back(at, added[i]);
  }
  return out;
}

// Whether a line holds code: not blank, not a lone bracket, not a comment.
bool has_code(std::string_view line) {
  const std::string_view t = text::trim(line);
  if (t.empty() || t.starts_with("//") || t.starts_with('#') || t.starts_with("/*") || t.starts_with('*')) return false;
  return std::ranges::any_of(t, [](char c) { return ident_char(c); });
}

// How near the raised line a side's addition must be to count as what it
// counts.
constexpr std::size_t kNear = 50;

}  // namespace

std::string bumped_count_problem(std::string_view file_path, std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged) {
  if (!is_code(file_path)) return {};
  const std::vector<std::string_view> b = merge_lines(base), l = merge_lines(left), r = merge_lines(right);
  // Most merges have no new line both sides wrote alike with a digit in it:
  // no edit script is needed then.
  const std::set<std::string_view> in_base(b.begin(), b.end()), in_right(r.begin(), r.end());
  const bool candidate = std::ranges::any_of(l, [&](std::string_view line) {
    return !in_base.contains(line) && in_right.contains(line) &&
           std::ranges::any_of(line, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  });
  if (!candidate) return {};
  const std::array<SideEdits, 2> edits = {side_edits(b, l), side_edits(b, r)};
  const std::vector<std::string_view> m = merge_lines(merged);
  std::set<std::string_view> in_merged;
  for (const std::string_view line : m) in_merged.insert(text::trim(line));
  std::array<std::set<std::string_view>, 2> side_lines;
  for (const std::string_view line : l) side_lines[0].insert(text::trim(line));
  for (const std::string_view line : r) side_lines[1].insert(text::trim(line));
  for (const auto& [at, now] : edits[0].replaced) {
    const auto other = edits[1].replaced.find(at);
    // side_edits takes as replaced only lines that raise the base line's numbers.
    if (other == edits[1].replaced.end() || other->second != now || !in_merged.contains(text::trim(now)))
      continue;
    // Each side's own new code near the raised line, kept by the merge.
    std::array<std::optional<std::string_view>, 2> own;
    for (std::size_t s = 0; s < 2; ++s) {
      for (const auto& [where, line] : edits[s].inserted) {
        const std::size_t apart = where > at ? where - at : at - where;
        const std::string_view t = text::trim(line);
        if (apart > kNear || !has_code(t) || side_lines[1 - s].contains(t) || !in_merged.contains(t)) continue;
        own[s] = t;
        break;
      }
    }
    if (!own[0] || !own[1]) continue;
    return fmt::format("both sides raise the number on line {} alike ('{}' to '{}') while each adds code of its own "
                       "beside it ('{}' on the left, '{}' on the right): each may count only its own addition; "
                       "merge it by hand",
                       at + 1, text::trim(b[at]), text::trim(now), *own[0], *own[1]);
  }
  return {};
}

}  // namespace zorv
