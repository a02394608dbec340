#include "core/convergence/renamed_words.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/diff3.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// A line cut into what lies between its words and its words: a word is a
// run of letters, digits, "_" and "-" ("api-config", "card-shadow"),
// without a "-" at either end; "steps.version.outputs" is three.
struct Cut {
  std::string skeleton;  // the text between the words, each word one "\x01"
  std::vector<std::string_view> words;
};

Cut cut(std::string_view line) {
  Cut out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!word_char(line[i])) {
      out.skeleton += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && word_char(line[end])) ++end;
    std::size_t from = i, to = end;
    while (from < to && line[from] == '-') ++from;
    while (to > from && line[to - 1] == '-') --to;
    out.skeleton.append(line.substr(i, from - i));
    if (from < to) {
      out.skeleton += '\x01';
      out.words.push_back(line.substr(from, to - from));
    }
    out.skeleton.append(line.substr(to, end - to));
    i = end;
  }
  return out;
}

// A name worth following: three characters or more, one a letter, and no
// literal a value is set to ("true", "off", "null").
bool name_like(std::string_view w) {
  if (w.size() < 3 || std::ranges::none_of(w, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    return false;
  const std::string lower = text::to_lower(w);
  for (const std::string_view literal : {"true", "false", "yes", "off", "null", "none", "nil"})
    if (lower == literal) return false;
  return true;
}

// The one word a rewrite of a line replaced by another wherever the two
// differ; absent when the lines differ otherwise.
std::optional<std::pair<std::string_view, std::string_view>> renaming(const Cut& before, const Cut& after) {
  if (before.skeleton != after.skeleton || before.words.size() != after.words.size()) return std::nullopt;
  std::optional<std::pair<std::string_view, std::string_view>> found;
  for (std::size_t k = 0; k < before.words.size(); ++k) {
    if (before.words[k] == after.words[k]) continue;
    if (found && (found->first != before.words[k] || found->second != after.words[k])) return std::nullopt;
    found.emplace(before.words[k], after.words[k]);
  }
  return found;
}

// Each renamed word: the trimmed base lines rewritten so, and how many.
struct Rewritten {
  std::set<std::string_view> lines;
  std::set<std::size_t> at;
};
using Renames = std::map<std::string_view, Rewritten>;

// What one side renamed: base lines it no longer has, each matched to a
// line it brought in (`brought`) of the same shape with one word replaced.
Renames renames_of(const std::vector<std::string_view>& base_lines, const std::vector<std::string_view>& side_lines,
                   const std::vector<bool>& brought) {
  Renames out;
  const std::vector<bool> gone = inserted_lines(side_lines, base_lines);
  std::map<std::string, std::vector<Cut>> brought_by_shape;
  for (std::size_t k = 0; k < side_lines.size(); ++k) {
    if (!brought[k]) continue;
    Cut c = cut(text::trim(side_lines[k]));
    if (c.words.empty()) continue;
    brought_by_shape[c.skeleton].push_back(std::move(c));
  }
  for (std::size_t k = 0; k < base_lines.size(); ++k) {
    if (!gone[k]) continue;
    const std::string_view line = text::trim(base_lines[k]);
    const Cut before = cut(line);
    const auto it = brought_by_shape.find(before.skeleton);
    if (it == brought_by_shape.end()) continue;
    for (const Cut& after : it->second) {
      const auto r = renaming(before, after);
      if (!r || !name_like(r->first)) continue;
      out[r->first].lines.insert(line);
      out[r->first].at.insert(k);
    }
  }
  return out;
}

std::set<std::string_view> words_in(const std::vector<std::string_view>& lines) {
  std::set<std::string_view> out;
  for (const std::string_view line : lines)
    for (const std::string_view w : cut(line).words) out.insert(w);
  return out;
}

}  // namespace

std::string renamed_word_problem(std::string_view base, std::string_view left, std::string_view right,
                                 std::string_view merged) {
  const std::vector<std::string_view> base_lines = text::split_lines(base);
  const std::vector<std::string_view> merged_lines = text::split_lines(merged);
  const std::set<std::string_view> in_merged(merged_lines.begin(), merged_lines.end());
  const std::array<std::vector<std::string_view>, 2> sides = {text::split_lines(left), text::split_lines(right)};
  // The lines each side brought in, read once for its renames and for the
  // other side's new uses.
  const std::array<std::vector<bool>, 2> brought = {inserted_lines(base_lines, sides[0]),
                                                    inserted_lines(base_lines, sides[1])};
  for (std::size_t s = 0; s < 2; ++s) {
    const Renames renamed = renames_of(base_lines, sides[s], brought[s]);
    if (renamed.empty()) continue;
    const std::set<std::string_view> own_words = words_in(sides[s]);
    std::set<std::string_view> own_lines;
    for (const std::string_view line : sides[s]) own_lines.insert(text::trim(line));
    const std::vector<std::string_view>& other = sides[1 - s];
    const std::vector<bool>& inserted = brought[1 - s];
    for (std::size_t k = 0; k < other.size(); ++k) {
      if (!inserted[k] || !in_merged.contains(other[k])) continue;
      const std::string_view line = text::trim(other[k]);
      const Cut c = cut(line);
      for (const auto& [word, rewritten] : renamed) {
        // A name the side rewrote at two lines or more (its definition and
        // a use, a label every selector names; one value changed at its
        // one place is no renaming), gone from the side everywhere, or in
        // a line it rewrote and kept nowhere.
        if (rewritten.at.size() < 2) continue;
        const bool everywhere = !own_words.contains(word) && std::ranges::find(c.words, word) != c.words.end();
        const bool line_everywhere = rewritten.lines.contains(line) && !own_lines.contains(line);
        if (!everywhere && !line_everywhere) continue;
        return fmt::format("the {} side renames '{}' wherever it stands, but the {} side's new lines still use it "
                           "({} line {}); merge it by hand",
                           s == 0 ? "left" : "right", word, s == 0 ? "right" : "left", s == 0 ? "right" : "left",
                           k + 1);
      }
    }
  }
  return {};
}

}  // namespace zorv
