#include "core/convergence/cleanup.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

std::string fix_python_formatting(std::string_view text) {
  auto lines = text::split_lines(text);
  // A line inside a triple-quoted string is the string's text, whatever it reads.
  const std::vector<bool> code = lines_starting_in_code(lines, Language::Python);
  std::vector<std::string> out;
  // Whether each output line is a top-level comment: the comments directly
  // above a definition head it, so its blank lines go above them.
  std::vector<bool> comment;
  bool in_decorators = false;  // between a top-level decorator and its definition
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = lines[i];
    bool top = code[i] && !line.empty() && line[0] != ' ' && line[0] != '\t';
    auto t = text::trim(line);
    const bool decorator = top && t.starts_with("@");
    const bool definition = top && (t.starts_with("def ") || t.starts_with("class "));
    // A decorated definition starts at its first decorator; the decorators
    // stay attached to what they decorate.
    if (i > 0 && (decorator || definition) && !in_decorators) {
      std::size_t head = out.size();  // where the definition's own lines begin
      while (head > 0 && comment[head - 1]) --head;
      std::size_t blanks = 0;
      while (blanks < head && text::trim(out[head - 1 - blanks]).empty()) ++blanks;
      // At the top of the file the comments head the file as well: no
      // blank line goes above them.
      const std::size_t wanted = head == out.size() || blanks < head ? 2 : blanks;
      const auto at = out.begin() + static_cast<std::ptrdiff_t>(head);
      if (blanks > wanted) {
        out.erase(at - static_cast<std::ptrdiff_t>(blanks - wanted), at);
        comment.erase(comment.begin() + static_cast<std::ptrdiff_t>(head - (blanks - wanted)),
                      comment.begin() + static_cast<std::ptrdiff_t>(head));
      } else if (blanks < wanted) {
        out.insert(at, wanted - blanks, std::string());
        comment.insert(comment.begin() + static_cast<std::ptrdiff_t>(head), wanted - blanks, false);
      }
    }
    if (decorator) in_decorators = true;
    else if (definition) in_decorators = false;
    out.emplace_back(line);
    comment.push_back(top && t.starts_with("#"));
  }
  auto joined = analyzer_detail::join(out, "\n");
  if (text.ends_with("\n") && (joined.empty() || !joined.ends_with("\n"))) joined += '\n';
  return joined;
}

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
    // A match may begin inside one that failed ("x.x" in "yx.x.x").
    ++pos;
  }
  return false;
}

namespace {

using import_merge_detail::push_unique;

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// The language a path names, compared as an ending: a path with no "." at
// all names none (its content decides).
std::optional<Language> language_from_path(std::string_view path) {
  if (path.find('.') == std::string_view::npos) return std::nullopt;
  const Language language = language_for_path(path);
  if (language == Language::Unknown) return std::nullopt;
  return language;
}

// Whether a file name carries an extension (a dot after its first byte).
bool has_extension(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

// Whether a Python module holds anything besides its imports, comments and
// a docstring: a module without other code exists to re-export its imports.
bool has_python_code(const std::vector<std::string>& body_lines) {
  std::string_view open_quote;  // inside a docstring opened by these quotes
  for (const auto& l : body_lines) {
    auto t = text::trim(l);
    if (!open_quote.empty()) {
      if (t.find(open_quote) != std::string_view::npos) open_quote = {};
      continue;
    }
    if (t.starts_with("#")) continue;
    bool doc = false;
    for (std::string_view q : {"\"\"\"", "'''"}) {
      for (std::string_view prefix : {"", "r", "R", "u", "U"}) {
        if (!t.starts_with(prefix) || !t.substr(prefix.size()).starts_with(q)) continue;
        doc = true;
        if (t.substr(prefix.size() + q.size()).find(q) == std::string_view::npos) open_quote = q;
      }
      if (doc) break;
    }
    if (!doc) return true;
  }
  return false;
}

std::string rejoin(const std::vector<std::string>& lines, std::string_view reference) {
  auto out = analyzer_detail::join(lines, "\n");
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
    // An item under attributes (a Rust `mod` or `use` under its own
    // #[cfg] or #[path]) is no repeat of the same line under others.
    const bool attributed = i > 0 && text::trim(lines[i - 1]).starts_with("#[");
    out[i] = !indented && whole && !attributed && is_import_line(line);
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

}  // namespace

namespace {

std::string cleanup_lf(std::string_view text, std::string_view path) {
  auto language = language_from_path(path);
  // Import lines are read only in the languages above; other text (shell
  // scripts, documents) repeats lines on purpose. A file without an
  // extension is read when its imports name one of those languages.
  if (!language && has_extension(path)) return std::string(text);
  auto input_lines = text::split_lines(text);
  std::vector<std::string> lines(input_lines.begin(), input_lines.end());
  if (!language) {
    // The first line that names a language decides; the de-duplication
    // below keeps that line where it is.
    language = detect_import_language(lines);
    if (language != Language::Python && language != Language::JavaScript &&
        language != Language::Go && language != Language::Rust)
      return std::string(text);
  }
  if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return is_import_line(l); })) {
    return language == Language::Python ? fix_python_formatting(text) : std::string(text);
  }

  // A Python module with no code of its own exists to re-export what it
  // imports, laid out as its authors chose: only exact repeats go.
  bool reexports = false;
  if (language == Language::Python) {
    std::vector<std::string> code;
    for (const auto& l : lines)
      if (!text::trim(l).empty() && !is_import_line(l)) code.push_back(l);
    reexports = !has_python_code(code);
  }

  auto candidates = cleanup_candidates(lines);
  std::vector<std::string> out;
  std::vector<bool> out_candidate;
  std::set<std::string> seen;
  std::map<std::string, std::size_t> module_pos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (!candidates[i]) {
      out.push_back(line);
      out_candidate.push_back(false);
      continue;
    }
    std::string t(text::trim(line));
    auto from = reexports ? std::nullopt : rewritable_from_import(t);
    if (from) {
      auto it = module_pos.find(from->module);
      if (it != module_pos.end()) {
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

  if (language != Language::Python) return deduped;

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
  for (const auto& l : out) {
    if (!text::trim(l).empty() && !is_import_line(l)) body_lines.push_back(l);
  }
  if (reexports) return fix_python_formatting(deduped);
  auto body = analyzer_detail::join(body_lines, "\n");
  std::vector<std::string> used_out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& l = out[i];
    auto from = out_candidate[i] ? rewritable_from_import(text::trim(l)) : std::nullopt;
    // "__future__" imports act without being mentioned.
    if (!from || from->module == "__future__") {
      used_out.push_back(l);
      continue;
    }
    std::vector<std::string> used;
    for (const auto& n : from->names) {
      auto as = n.find(" as ");
      std::string word = as == std::string::npos ? n : std::string(text::trim(std::string_view(n).substr(as + 4)));
      if (contains_word(body, word)) used.push_back(n);
    }
    if (used.empty()) continue;
    if (used.size() == from->names.size()) {
      used_out.push_back(l);
      continue;
    }
    used_out.push_back(render_python_import(PyImport{from->module, used, false, false}));
  }
  return fix_python_formatting(rejoin(used_out, deduped));
}

// The text's "\n" breaks written as "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string post_merge_cleanup(std::string_view text, std::string_view path) {
  // The clean-up works on lines and rejoins them with "\n"; a file that
  // breaks every line with "\r\n" gets its breaks back.
  if (!crlf_only(text)) return cleanup_lf(text, path);
  std::string tidy = cleanup_lf(text, path);
  if (tidy == text) return tidy;
  return with_crlf(tidy);
}

}  // namespace zorv
