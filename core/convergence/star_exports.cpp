/*
 * Finds a name that the left side adds to one module and the right side to another, where an
 * aggregator of their folder gathers both modules with a star import. star_export_problems first
 * narrows the work to folders both sides change, then records the left side's new names by folder
 * and name and looks each of the right side's up there. New names come from reading a version's
 * text line by line and subtracting the base's names. Only a match leads to reading the folder's
 * aggregators, whose star lines are reduced to bare module names and compared with the two files'
 * names.
 */
#include "core/convergence/star_exports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/code_text.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

std::string_view ident_at(std::string_view s) { return analyzer_detail::ident_prefix(s, "_$"); }

bool python(std::string_view path) { return language_for_path(path) == Language::Python; }
bool script(std::string_view path) {
  const Language l = language_for_path(path);
  return l == Language::JavaScript || l == Language::TypeScript;
}

// A module's name as its folder's aggregator imports it: "text" of
// "utils/text.py" and of "src/text.ts".
std::string_view module_of(std::string_view path) {
  const std::string_view name = path_file_name(path);
  // Cut at the first dot, not the last, as gathered cuts a specifier: "a.test.ts" and "./a.test"
  // both give "a", and "./a.js" finds "a.ts".
  return name.substr(0, name.find('.'));
}

// The names a module gives to `*`: Python's public top-level names (those
// `__all__` quotes, where it stands), JavaScript's and TypeScript's
// exported declarations and `export { a, b as c }` lists.
std::set<std::string> star_names(std::string_view path, const std::string& text) {
  std::set<std::string> out;
  const bool py = python(path);
  const bool listed = py && text.find("__all__") != std::string::npos;
  const std::vector<std::string_view> lines = text::split_lines(text);
  // A line inside a docstring or a template literal declares nothing.
  const std::vector<char> in_code = lines_in_code(text, lines, lexis_for_path(path));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    // Only a line starting at column 0 is taken as a top-level declaration, so methods and nested
    // functions are passed over. The empty test has to come first, since line[0] is read next.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || !in_code[k]) continue;
    std::string_view t = text::trim(line);
    std::string_view name;
    if (py) {
      for (std::string_view k : {"async def ", "def ", "class "}) {
        if (t.starts_with(k)) name = ident_at(t.substr(k.size()));
      }
      if (name.empty()) {
        // "NAME = ..." and "NAME: T = ...".
        const std::string_view n = ident_at(t);
        const std::string_view rest = text::trim(t.substr(n.size()));
        // "LIMIT: int = 3" gives n "LIMIT" and rest ": int = 3", so it counts. "x == y" binds
        // nothing, and "x += 1" leaves "+= 1", which matches neither form.
        if (!n.empty() && ((rest.starts_with('=') && !rest.starts_with("==")) || rest.starts_with(':'))) name = n;
      }
      if (name.empty() || name.starts_with('_')) continue;
      // Where the text mentions `__all__`, a name counts only if it also stands in the text in
      // single or double quotes.
      if (listed && text.find(fmt::format("\"{}\"", name)) == std::string::npos &&
          text.find(fmt::format("'{}'", name)) == std::string::npos)
        continue;
      out.emplace(name);
      continue;
    }
    if (!t.starts_with("export ")) continue;
    t = text::trim(t.substr(7));
    if (t.starts_with('{')) {
      // "export { a, b as c }" on one line; "export { x } from" re-exports.
      const std::size_t close = t.find('}');
      // A list whose closing brace is on a later line is passed over whole.
      if (close == std::string_view::npos) continue;
      std::string_view items = t.substr(1, close - 1);
      while (!items.empty()) {
        const std::size_t comma = items.find(',');
        std::string_view item = text::trim(items.substr(0, comma));
        items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        const std::size_t as = item.find(" as ");
        // Importers see the name after " as ", so "b as c" adds c and not b. A trailing comma
        // leaves an empty item, which gives no name, and "default" is dropped because `export *`
        // does not pass it on.
        const std::string_view n = ident_at(text::trim(as == std::string_view::npos ? item : item.substr(as + 4)));
        if (!n.empty() && n != "default") out.emplace(n);
      }
      continue;
    }
    static constexpr std::string_view kWords[] = {"declare", "async", "abstract", "const"};
    t = text::without_leading_words(t, kWords);
    if (t.starts_with("default")) continue;  // not gathered by `*`
    for (std::string_view k : {"function*", "function", "class", "let", "var", "interface", "type", "enum",
                               "namespace"}) {
      // The space after the keyword keeps a longer word from matching: "export const classes = []"
      // arrives as "classes = []", is not read as a class, and falls through to the plain name
      // below. "function*" needs no space, as its star already ends the word.
      if (t.starts_with(k) && t.size() > k.size() && (t[k.size()] == ' ' || k.ends_with('*'))) {
        name = ident_at(text::trim(t.substr(k.size())));
        break;
      }
    }
    if (name.empty()) name = ident_at(t);  // "export const NAME" lost its "const" above
    if (!name.empty()) out.emplace(name);
  }
  return out;
}

// The modules of its folder an aggregator gathers with `*`.
std::set<std::string> gathered(std::string_view path, const std::string& text) {
  std::set<std::string> out;
  const bool py = python(path);
  for (std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (py) {
      // "from .text import *", "from pkg.utils.text import *".
      if (!t.starts_with("from ") || !t.ends_with("import *")) continue;
      // 5 and 8 are the lengths of "from " and "import *". The two cannot overlap, so the count
      // never goes below zero; "from .text import *" leaves ".text".
      std::string_view spec = text::trim(t.substr(5, t.size() - 5 - 8));
      // Two leading dots climb to a parent package, so the module is not in this folder.
      if (spec.starts_with("..")) continue;
      const std::size_t dot = spec.rfind('.');
      // Only the last segment is kept, so ".text" and "pkg.utils.text" both give "text". A lone
      // "." leaves nothing and is dropped.
      if (dot != std::string_view::npos) spec = spec.substr(dot + 1);
      if (!spec.empty()) out.emplace(spec);
      continue;
    }
    if (!t.starts_with("export * from ")) continue;
    std::string_view spec = text::trim(t.substr(14));
    if (spec.size() < 2 || (spec[0] != '\'' && spec[0] != '"')) continue;
    // Takes what stands between the opening quote and the next one like it: in "'./a';" the
    // closing quote is at 4, so 3 characters from 1 give "./a". With no closing quote the result
    // is empty and fails the "./" test.
    spec = spec.substr(1, spec.find(spec[0], 1) == std::string_view::npos ? 0 : spec.find(spec[0], 1) - 1);
    if (!spec.starts_with("./")) continue;
    spec.remove_prefix(2);
    // A further slash means a module in a subfolder, which cannot be one of this folder's files.
    if (spec.find('/') != std::string_view::npos) continue;
    out.emplace(spec.substr(0, spec.find('.')));
  }
  return out;
}

// The aggregators a folder may hold.
std::vector<std::string> aggregators_of(std::string_view dir, bool py) {
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  if (py) return {prefix + "__init__.py"};
  std::vector<std::string> out;
  for (std::string_view ext : {"ts", "tsx", "js", "jsx", "mjs", "mts"}) out.push_back(fmt::format("{}index.{}", prefix, ext));
  return out;
}

// A name one side adds and the file it adds it to. The path points into the caller's ProjectFile,
// which must outlive this.
struct Added {
  std::string name;
  const std::string* path;
};

// The names `side` adds to what the base of `f` gives (`before`, read at
// the first call that needs it).
std::vector<Added> added_names(const ProjectFile& f, const std::string* side, std::optional<std::set<std::string>>& before) {
  std::vector<Added> out;
  if (!side || (f.base && *side == *f.base)) return out;
  // Both sides' calls for one file share `before`, so the base is read at most once. A file with
  // no base starts from an empty set, which makes every name in it an added one.
  if (!before) before = f.base ? star_names(f.path, *f.base) : std::set<std::string>();
  for (const std::string& n : star_names(f.path, *side)) {
    if (!before->contains(n)) out.push_back({n, &f.path});
  }
  return out;
}

}  // namespace

std::vector<CrossFileProblem> star_export_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                                   std::string_view right_label, const UnchangedFile* unchanged) {
  std::vector<CrossFileProblem> out;
  // Only a folder both sides add to can hold a name added twice: the
  // modules are read only there.
  std::array<std::set<std::string_view>, 2> dirs;
  for (const ProjectFile& f : files) {
    if (!python(f.path) && !script(f.path)) continue;
    for (std::size_t side : {0u, 1u}) {
      const std::string* text = side == 0 ? f.left : f.right;
      if (text && !(f.base && *text == *f.base)) dirs[side].insert(path_directory(f.path));
    }
  }
  // From here dirs[1] holds only the folders both sides change.
  std::erase_if(dirs[1], [&](std::string_view d) { return !dirs[0].contains(d); });
  if (dirs[1].empty()) return out;
  const auto read = [&](const ProjectFile& f) {
    return (python(f.path) || script(f.path)) && module_of(f.path) != "__init__" && module_of(f.path) != "index" &&
           dirs[1].contains(path_directory(f.path));
  };
  // By folder and name, the module the left side adds it to; each file's
  // base names, read once for both sides.
  std::map<std::pair<std::string_view, std::string>, const std::string*> left;
  std::vector<std::optional<std::set<std::string>>> before(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ProjectFile& f = files[i];
    if (!read(f)) continue;
    // try_emplace keeps the first module when the left side adds one name to several in a folder.
    for (Added& a : added_names(f, f.left, before[i])) left.try_emplace({path_directory(f.path), std::move(a.name)}, a.path);
  }
  if (left.empty()) return out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ProjectFile& f = files[i];
    if (!read(f)) continue;
    const std::string_view dir = path_directory(f.path);
    for (const Added& a : added_names(f, f.right, before[i])) {
      const auto l = left.find({dir, a.name});
      // The same name added to the same file by both sides is no clash between modules, and a
      // Python module and a script in one folder share no aggregator.
      if (l == left.end() || *l->second == f.path || python(*l->second) != python(f.path)) continue;
      // An aggregator of the folder, in any version, gathering both.
      std::optional<std::string> by;
      for (const std::string& agg : aggregators_of(dir, python(f.path))) {
        std::vector<std::string> texts;
        // An aggregator among the given files is read in each version it has; one that is not is
        // asked of `unchanged`, if given.
        const auto known = std::ranges::find(files, agg, &ProjectFile::path);
        if (known != files.end()) {
          for (const std::string* t : {known->base, known->left, known->right}) {
            if (t) texts.push_back(*t);
          }
        } else if (unchanged) {
          if (auto t = (*unchanged)(agg)) texts.push_back(std::move(*t));
        }
        for (const std::string& t : texts) {
          const std::set<std::string> g = gathered(agg, t);
          // Both modules must be gathered by one and the same version's text.
          if (g.contains(std::string(module_of(f.path))) && g.contains(std::string(module_of(*l->second)))) by = agg;
        }
        if (by) break;
      }
      if (!by) continue;
      out.push_back({f.path,
                     fmt::format("{} defines '{}' in '{}' and {} defines it in '{}', which '{}' both gathers with "
                                 "'*': merged, one hides the other{}. Merge by hand, keeping one or renaming one",
                                 left_label, a.name, *l->second, right_label, f.path, *by,
                                 python(f.path) ? " (Python takes the later module's without a word)"
                                                : " (TypeScript refuses the two)"),
                     "NameDeclaredTwice"});
      // One problem a file is enough: the remaining names of this file are not looked at, and the
      // one reported is the first clash in sorted order.
      break;
    }
  }
  return out;
}

}  // namespace zorv
