/*
 * Finds fixtures that one side of a merge took out of a conftest.py while new code of the other
 * side asks for them. A first pass over the files compares each conftest.py of both sides with the
 * base and notes what was removed and what the changed ones now define. A second pass reads the
 * lines each side added to Python files, collects the fixture names they ask for and matches them
 * against the other side's removals. A match is reported unless a changed conftest.py above the
 * file defines the name; each file yields at most one problem.
 */
#include "core/convergence/pytest_fixtures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/code_text.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

std::string_view ident_at(std::string_view s) { return analyzer_detail::ident_prefix(s, "_"); }

bool fixture_decorator(std::string_view t) {
  for (std::string_view d : {"@pytest.fixture", "@fixture", "@pytest_asyncio.fixture"}) {
    // The name must end where the prefix does: "@pytest.fixture(" passes, while "@fixtures" leaves
    // "s" and fails.
    if (t.starts_with(d) && ident_at(t.substr(d.size())).empty()) return true;
  }
  return false;
}

// The function a "def" or "async def" line defines; empty for another line.
std::string_view defined(std::string_view t) {
  if (t.starts_with("async ")) t = text::trim(t.substr(6));
  if (!t.starts_with("def ")) return {};
  return ident_at(text::trim(t.substr(4)));
}

// The string a decorator gives as `name=`: a fixture called otherwise
// than its function.
std::optional<std::string> name_argument(std::string_view t) {
  const std::size_t at = t.find("name=");
  // The quote must follow the equals sign at once; the length test comes first so that reading
  // t[at + 5] stays inside the line. For name="db" the part between the quotes gives db.
  if (at == std::string_view::npos || at + 6 > t.size() || (t[at + 5] != '"' && t[at + 5] != '\'')) return std::nullopt;
  const std::size_t close = t.find(t[at + 5], at + 6);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(t.substr(at + 6, close - at - 6));
}

std::set<std::string> fixtures_of(const std::string* text) {
  std::set<std::string> out;
  // A null text is a file this version does not have; it defines nothing, so deleting a
  // conftest.py removes all its fixtures.
  if (!text) return out;
  bool pending = false;
  std::optional<std::string> name;
  const std::vector<std::string_view> lines = text::split_lines(*text);
  // A line inside a docstring or other string declares nothing.
  const std::vector<char> in_code = lines_in_code(*text, lines, Lexis::Python);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!in_code[k]) continue;
    const std::string_view t = text::trim(lines[k]);
    if (fixture_decorator(t)) {
      pending = true;
      name = name_argument(t);
      continue;
    }
    // Other decorators, comments and empty lines may stand between the fixture decorator and its
    // function, so they keep it pending; any other line of code ends the wait.
    if (!pending || t.empty() || t.starts_with('@') || t.starts_with('#')) continue;
    if (const std::string_view f = defined(t); !f.empty()) out.insert(name ? *name : std::string(f));
    pending = false;
    name.reset();
  }
  return out;
}

// A fixture one side took away from the conftest.py of `folder`.
struct Removed {
  std::string name;
  std::string folder;
  // Points into the caller's file list, which must stay unchanged while this is in use.
  const std::string* path;
  std::size_t side;
};

bool within(std::string_view path, std::string_view folder) {
  // The slash test keeps "tests2/a.py" out of "tests"; an empty folder is the root and holds every
  // path.
  return folder.empty() || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// The parameters a test or fixture asks for, from the "def" line at index
// `i` of `lines` on, and the names a "usefixtures(...)" or
// "getfixturevalue(...)" there quotes.
std::vector<std::string> asked_for(const std::vector<std::string_view>& lines, std::size_t i, bool conftest) {
  std::vector<std::string> out;
  const std::string_view t = text::trim(lines[i]);
  for (std::string_view call : {"usefixtures(", "getfixturevalue("}) {
    for (std::size_t at = t.find(call); at != std::string_view::npos; at = t.find(call, at + 1)) {
      std::string_view rest = t.substr(at + call.size());
      // Reads quoted names for as long as they follow each other with commas: usefixtures("db",
      // "user") gives both, and an argument without quotes stops it.
      while (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        const std::size_t close = rest.find(rest[0], 1);
        if (close == std::string_view::npos) break;
        out.emplace_back(rest.substr(1, close - 1));
        rest = text::trim(rest.substr(close + 1));
        if (!rest.starts_with(',')) break;
        rest = text::trim(rest.substr(1));
      }
    }
  }
  const std::string_view f = defined(t);
  // Tests ask for fixtures, and so do fixtures of a conftest.py.
  if (f.empty() || (!f.starts_with("test") && !conftest)) return out;
  int depth = 0;
  std::string param;
  const auto take = [&] {
    const std::string_view p = text::trim(param);
    const std::string_view name = ident_at(p);
    // The name is a view of `param`, so it is copied into `out` before `param` is cleared.
    if (!name.empty() && name != "self" && name != "cls" && name != "request") out.emplace_back(name);
    param.clear();
  };
  // A signature may run over several lines; the limit of 30 bounds the search when no closing
  // bracket is found.
  for (std::size_t k = i; k < lines.size() && k < i + 30; ++k) {
    std::string_view s = lines[k];
    if (k == i) s = s.substr(s.find('(') == std::string_view::npos ? s.size() : s.find('('));
    // Commas split only at depth 1: (db, tmp: dict[str, int]) gives db and tmp, as the comma
    // inside the square brackets is at depth 2.
    for (char c : s) {
      if (c == '(' || c == '[' || c == '{') {
        if (depth++ == 0) continue;
      } else if (c == ')' || c == ']' || c == '}') {
        if (--depth == 0) {
          take();
          return out;
        }
      } else if (c == ',' && depth == 1) {
        take();
        continue;
      }
      // Only a parameter's name counts: annotations and defaults follow it.
      if (depth == 1) param += c;
    }
  }
  return out;
}

bool may_use_fixtures(std::string_view path) { return language_for_path(path) == Language::Python; }

}  // namespace

std::vector<CrossFileProblem> fixture_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                               std::string_view right_label) {
  std::vector<Removed> removed;
  // What each side's conftest.py files define, where a side changed one.
  std::array<std::vector<std::pair<std::string, std::set<std::string>>>, 2> kept;
  for (const ProjectFile& f : files) {
    if (path_file_name(f.path) != "conftest.py") continue;
    const std::set<std::string> before = fixtures_of(f.base);
    for (std::size_t side : {0u, 1u}) {
      const std::string* text = side == 0 ? f.left : f.right;
      // The side left this file alone, so it removed nothing; the pointer test also covers a file
      // missing from both.
      if (text == f.base || (text && f.base && *text == *f.base)) continue;
      std::set<std::string> now = fixtures_of(text);
      for (const std::string& name : before) {
        if (!now.contains(name)) removed.push_back({name, std::string(path_directory(f.path)), &f.path, side});
      }
      kept[side].emplace_back(std::string(path_directory(f.path)), std::move(now));
    }
  }
  std::vector<CrossFileProblem> out;
  if (removed.empty()) return out;
  const std::array<std::string_view, 2> labels{left_label, right_label};
  for (const ProjectFile& g : files) {
    if (!may_use_fixtures(g.path)) continue;
    const bool conftest = path_file_name(g.path) == "conftest.py";
    std::optional<CrossFileProblem> found;
    for (std::size_t side : {0u, 1u}) {
      const std::string* text = side == 0 ? g.left : g.right;
      if (!text || found || (g.base && *text == *g.base)) continue;
      const auto lines = text::split_lines(*text);
      std::optional<std::vector<char>> in_code;  // read at the first added line
      for (const auto& [number, line] : text::added_lines(g.base, *text)) {
        if (!in_code) in_code = lines_in_code(*text, lines, Lexis::Python);
        if (!(*in_code)[number - 1]) continue;
        for (const std::string& name : asked_for(lines, number - 1, conftest)) {
          for (const Removed& r : removed) {
            // Only the other side's removals count, and only for a file below the conftest.py's
            // folder, where pytest would have offered the fixture.
            if (r.side == side || r.name != name || !within(g.path, r.folder)) continue;
            // Either side may define it again in a conftest.py above the
            // test: the one that took it moved it, the other made its own.
            const bool still = std::ranges::any_of(kept, [&](const auto& by_side) {
              return std::ranges::any_of(by_side, [&](const auto& k) {
                return within(g.path, k.first) && k.second.contains(name);
              });
            });
            if (still) continue;
            found = CrossFileProblem{
                g.path, fmt::format("new code of {} in '{}' (line {}) asks for the fixture '{}' from '{}', which {} "
                                    "renamed or removed there: merge by hand, updating the test or keeping the fixture",
                                    labels[side], g.path, number, name, *r.path, labels[r.side])};
            // The first hit is enough for a file: the breaks leave the inner loops and the added
            // lines, and the test of `found` above skips the other side.
            break;
          }
          if (found) break;
        }
        if (found) break;
      }
    }
    if (found) out.push_back(std::move(*found));
  }
  return out;
}

}  // namespace zorv
