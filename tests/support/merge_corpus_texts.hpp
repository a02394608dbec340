#pragma once
// The small text helpers the corpus scenarios are written with.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/merge_corpus.hpp"

namespace zorv::testing {

// A raw string written from its second line on, so texts start flush left.
inline std::string t(std::string_view raw) {
  if (raw.starts_with('\n')) raw.remove_prefix(1);
  return std::string(raw);
}

// The same for Go: every four leading spaces become a tab.
inline std::string g(std::string_view raw) {
  const std::string text = t(raw);
  std::string out;
  bool at_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (at_start && text.compare(i, 4, "    ") == 0) {
      out += '\t';
      i += 3;
      continue;
    }
    at_start = text[i] == '\n';
    out += text[i];
  }
  return out;
}

// Both orders of two additions between a head and a tail.
inline std::vector<std::string> either(const std::string& head, const std::string& a, const std::string& b,
                                       const std::string& tail = "") {
  return {head + a + b + tail, head + b + a + tail};
}

// A text with each change made once: every old text must occur in it
// exactly once (a scenario that misses is a fault of the corpus).
using Changes = std::vector<std::pair<std::string_view, std::string_view>>;
inline std::string edit(std::string text, const Changes& changes) {
  for (const auto& [old, now] : changes) {
    const std::size_t at = text.find(old);
    if (at == std::string::npos || text.find(old, at + 1) != std::string::npos) {
      std::fprintf(stderr, "merge corpus: '%.*s' is not once in its text\n", static_cast<int>(old.size()), old.data());
      std::abort();
    }
    text.replace(at, old.size(), now);
  }
  return text;
}

// Both sides' changes made, in either order (two additions at one place
// stand either way round).
inline std::vector<std::string> both_edits(const std::string& base, const Changes& left, const Changes& right) {
  std::vector<std::string> all = {edit(edit(base, left), right)};
  if (std::string other = edit(edit(base, right), left); other != all.front()) all.push_back(std::move(other));
  return all;
}

// Both sides' edits of `base`, merged as a careful person merges them.
inline MergeScenario joined(std::string name, Topic topic, std::string path, const std::string& base, const Changes& left,
                     const Changes& right) {
  return {std::move(name), topic, std::move(path), base, edit(base, left), edit(base, right),
          both_edits(base, left, right)};
}

// Both sides' edits of `base`, whose right merges are given whole.
inline MergeScenario given(std::string name, Topic topic, std::string path, const std::string& base, const Changes& left,
                           const Changes& right, std::vector<std::string> expected) {
  return {std::move(name), topic, std::move(path), base, edit(base, left), edit(base, right), std::move(expected)};
}

// Both sides' edits of `base`, which no merge can keep together.
inline MergeScenario clash(std::string name, std::string path, const std::string& base, const Changes& left,
                    const Changes& right) {
  return {std::move(name), Topic::Conflict, std::move(path), base, edit(base, left), edit(base, right), {}};
}

// One insertion point: the text after which each side adds its own.
struct Added {
  std::string_view after;
  std::string_view left;
  std::string_view right;
};

// Both sides adding at each of `points`; a right merge has both additions at
// every point, in either order at each.
inline MergeScenario added(std::string name, Topic topic, std::string path, const std::string& base,
                    const std::vector<Added>& points) {
  std::vector<std::string> left_parts, right_parts;
  Changes left, right;
  for (const Added& p : points) {
    left_parts.push_back(std::string(p.after) + std::string(p.left));
    right_parts.push_back(std::string(p.after) + std::string(p.right));
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    left.emplace_back(points[i].after, left_parts[i]);
    right.emplace_back(points[i].after, right_parts[i]);
  }
  std::vector<std::string> expected;
  for (std::size_t mask = 0; mask < (std::size_t{1} << points.size()); ++mask) {
    std::vector<std::string> joined_parts;
    Changes both;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Added& p = points[i];
      const bool left_first = (mask >> i & 1) != 0;
      joined_parts.push_back(std::string(p.after) + std::string(left_first ? p.left : p.right) +
                             std::string(left_first ? p.right : p.left));
    }
    for (std::size_t i = 0; i < points.size(); ++i) both.emplace_back(points[i].after, joined_parts[i]);
    std::string e = edit(base, both);
    if (std::ranges::find(expected, e) == expected.end()) expected.push_back(std::move(e));
  }
  return {std::move(name), topic, std::move(path), base, edit(base, left), edit(base, right), std::move(expected)};
}

// Both sides add lines right after `anchor`: both kept, either way round.
inline MergeScenario added_after(std::string name, std::string path, const std::string& base, std::string_view anchor,
                                 std::string_view left, std::string_view right) {
  return added(std::move(name), Topic::Kept, std::move(path), base, {{anchor, left, right}});
}

// Both sides add lines right after `anchor` that cannot stand together.
inline MergeScenario added_clash(std::string name, std::string path, const std::string& base, std::string_view anchor,
                                 std::string_view left, std::string_view right) {
  const std::string a(anchor);
  return clash(std::move(name), std::move(path), base, {{anchor, a + std::string(left)}},
               {{anchor, a + std::string(right)}});
}

}  // namespace zorv::testing
