/*
 * Finds lines added on one side that name a file the other side took away. A first pass over
 * `files` gathers the paths each side added, and a second indexes the paths one side dropped while
 * the other kept them, together with their longer ends. The last pass cuts the added lines of each
 * changed text into path-like tokens and looks them up in the opposite side's index. The index
 * holds views and pointers into `files`, so that list must stay unchanged during the call.
 */
#include "core/convergence/file_references.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// Bytes from 0x80 up count, so a UTF-8 name stays in one token. The cast matters: std::isalnum is
// undefined for a negative char.
bool path_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_' || c == '.' || c == '-' || c == '/' || c == '@' || c == '+' ||
         c == '~';
}

// A reference as a project path: "./a/b" and "../a/b" and "/a/b" name
// "a/b" when read from somewhere inside the project.
std::string_view as_project_path(std::string_view token) {
  // Repeats until no lead matches, so "../../a/b" loses "../" twice and becomes "a/b".
  for (bool again = true; again;) {
    again = false;
    for (std::string_view lead : {"./", "../", "/"}) {
      if (token.starts_with(lead)) {
        token.remove_prefix(lead.size());
        again = true;
      }
    }
  }
  return token;
}

bool is_text(const std::string& s) { return s.find('\0', 0) == std::string::npos; }

}  // namespace

std::vector<CrossFileProblem> file_reference_problems(const std::vector<ProjectFile>& files,
                                                      std::string_view left_label, std::string_view right_label) {
  // What names each file one side took away: its path and each end of it
  // of two components or more ("shop/list.html" of
  // "shop/templates/shop/list.html").
  std::array<std::unordered_map<std::string_view, const std::string*>, 2> gone;
  // The paths each side added: a file moved to another folder under its
  // old end ("templates/shop/list.html" to "shop/templates/shop/list.html")
  // is still found by it.
  std::array<std::vector<std::string_view>, 2> added;
  for (const ProjectFile& f : files) {
    if (f.base) continue;
    if (f.left) added[0].push_back(f.path);
    if (f.right) added[1].push_back(f.path);
  }
  // The '/' test keeps "myshop/list.html" from matching the tail "shop/list.html". Equality is
  // tested first, so the index before the tail cannot fall below zero.
  const auto still_found = [&](std::size_t side, std::string_view tail) {
    return std::ranges::any_of(added[side], [&](std::string_view a) {
      return a == tail || (a.ends_with(tail) && a[a.size() - tail.size() - 1] == '/');
    });
  };
  for (const ProjectFile& f : files) {
    if (!f.base) continue;
    for (std::size_t side : {0u, 1u}) {
      const std::string* text = side == 0 ? f.left : f.right;
      const std::string* other = side == 0 ? f.right : f.left;
      if (text || !other) continue;
      const std::string_view p = f.path;
      gone[side].emplace(p, &f.path);
      // For "a/b/c.html" this offers "b/c.html" and stops at "c.html": a bare file name would
      // match too many unrelated words.
      for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
        const std::string_view tail = p.substr(slash + 1);
        if (tail.find('/') == std::string_view::npos) break;
        // When two removed files share an end, emplace keeps the first one in the order of
        // `files`.
        if (!still_found(side, tail)) gone[side].emplace(tail, &f.path);
      }
    }
  }
  std::vector<CrossFileProblem> out;
  if (gone[0].empty() && gone[1].empty()) return out;
  const std::array<std::string_view, 2> labels{left_label, right_label};
  for (const ProjectFile& g : files) {
    std::optional<CrossFileProblem> found;
    for (std::size_t side : {0u, 1u}) {
      const std::size_t other = 1 - side;
      const std::string* text = side == 0 ? g.left : g.right;
      // A side that left the file as the base has it added no lines, and content with a NUL byte
      // is treated as binary.
      if (found || gone[other].empty() || !text || (g.base && *text == *g.base) || !is_text(*text)) continue;
      for (const auto& [number, line] : text::added_lines(g.base, *text)) {
        for (std::size_t i = 0; i < line.size() && !found;) {
          if (!path_char(line[i])) {
            ++i;
            continue;
          }
          std::size_t end = i;
          while (end < line.size() && path_char(line[end])) ++end;
          std::string_view token = line.substr(i, end - i);
          while (token.ends_with('.')) token.remove_suffix(1);  // a sentence's full stop
          // Moves past the untrimmed token, so the scan advances even when the token was only
          // dots.
          i = end;
          const auto hit = gone[other].find(as_project_path(token));
          // A file one side deleted and the other edited may name itself; that is no stale
          // reference.
          if (hit == gone[other].end() || *hit->second == g.path) continue;
          found = CrossFileProblem{
              g.path, fmt::format("new code of {} in '{}' (line {}) names '{}', and {} moved or removed '{}': merge "
                                  "by hand, pointing it at the file's new place",
                                  labels[side], g.path, number, token, labels[other], *hit->second)};
        }
        if (found) break;
      }
    }
    if (found) out.push_back(std::move(*found));
  }
  return out;
}

}  // namespace zorv
