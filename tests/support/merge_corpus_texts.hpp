#pragma once
// The small text helpers the corpus scenarios are written with.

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

// Both sides' edits of `base`, which no merge can keep together.
inline MergeScenario clash(std::string name, std::string path, const std::string& base, const Changes& left,
                    const Changes& right) {
  return {std::move(name), Topic::Conflict, std::move(path), base, edit(base, left), edit(base, right), {}};
}

// Both sides add lines right after `anchor`: both kept, either way round.
inline MergeScenario added_after(std::string name, std::string path, const std::string& base, std::string_view anchor,
                                 std::string_view left, std::string_view right) {
  const std::string a(anchor);
  return {std::move(name),
          Topic::Kept,
          std::move(path),
          base,
          edit(base, {{anchor, a + std::string(left)}}),
          edit(base, {{anchor, a + std::string(right)}}),
          {edit(base, {{anchor, a + std::string(left) + std::string(right)}}),
           edit(base, {{anchor, a + std::string(right) + std::string(left)}})}};
}

// Both sides add lines right after `anchor` that cannot stand together.
inline MergeScenario added_clash(std::string name, std::string path, const std::string& base, std::string_view anchor,
                                 std::string_view left, std::string_view right) {
  const std::string a(anchor);
  return clash(std::move(name), std::move(path), base, {{anchor, a + std::string(left)}},
               {{anchor, a + std::string(right)}});
}

}  // namespace zorv::testing
