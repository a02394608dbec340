/*
 * Recognises import statements of Python, Rust, Go and JavaScript/TypeScript and unites the import
 * lists of two merge sides. Line tests first decide whether a region holds nothing but imports and
 * which language it is in. The Python, Go and JS mergers then read the left side before the right,
 * fold statements that belong together into one, carry comments along and render sorted text.
 * Independently of that, import_bindings reduces a statement to pairs of bound name and source,
 * and the checks at the end compare such pairs between versions. Nothing here keeps mutable state
 * between calls.
 */
#include "core/convergence/import_merge.hpp"

#include <algorithm>
#include <set>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace import_merge_detail {

// The linear search keeps first-seen order, so what the left side wrote stays ahead of what the
// right side adds.
void push_unique(std::vector<std::string>& v, std::string s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

// Takes the bracket depth before a line and returns the depth after it, so callers feed lines in
// order and start at 0. A result of 0 means the statement ends on this line; "import {" gives 1
// and a later "} from 'm'" brings it back to 0.
long import_depth(std::string_view t, long depth) {
  for (char c : t) {
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Clamped at 0, because a stray closing brace would otherwise leave a negative depth and
      // callers that test for exactly 0 would treat all following lines as a continuation.
      depth = std::max(depth - 1, 0L);
    } else if (c == '(') {
      // At depth 0 a parenthesis counts only on a line that opens a Go import block. "const x =
      // require('m')" therefore stays at 0 and is complete by itself.
      if (depth > 0 || GoAnalyzer::opens_import_block(t)) ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    }
  }
  return depth;
}

namespace {

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// A Python import line split into its code and a trailing "# ..." comment
// (import lines hold no string literals, so the first "#" starts it).
std::pair<std::string_view, std::string_view> split_py_comment(std::string_view t) {
  auto hash = t.find('#');
  if (hash == std::string_view::npos) return {t, {}};
  return {text::trim(t.substr(0, hash)), text::trim(t.substr(hash))};
}

}  // namespace

}  // namespace import_merge_detail

// Only the first dotted part of a module path is looked up here, so submodules need no entry of
// their own. The search is linear, so the order of the entries carries no meaning.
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

// The visibility text is compared with its trailing space, so it has to match the form split_use
// returns.
bool is_rust_use(std::string_view t) {
  auto use = RustAnalyzer::split_use(t);
  return use && use->visibility != "pub(crate) ";
}

// Tests one physical line. The inner lines of a multi-line import, such as "  a," between braces,
// are not expected to pass; is_import_region tracks the depth and does not ask about them.
bool is_import_line(std::string_view line) {
  auto t = text::trim(line);
  if (t.empty()) return false;
  if (ts::is_ts_import(t, true) || PythonAnalyzer::is_import_statement(t) || is_rust_use(t)) return true;
  // Wider than the analyzers: any export, any module declaration (with a
  // body too), a require anywhere, and C includes, which have no analyzer.
  for (std::string_view p : {"export ", "export{", "mod ", "pub mod ", "#include ", "#include<"}) {
    if (t.starts_with(p)) return true;
  }
  return import_merge_detail::has(t, "require(");
}

// Returns a message when the merged text holds the same import line more often than base, left or
// right does, and an empty string otherwise. If left and right each add "import os" once at
// different places, the merged count is 2 against a highest version count of 1, and the line is
// reported. If base already held it twice, 2 is not more than 2 and nothing is said.
std::string repeated_import(std::string_view base, std::string_view left, std::string_view right,
                            std::string_view merged) {
  const auto counts = [](std::string_view text) {
    std::map<std::string_view, std::size_t> out;
    for (std::string_view line : text::split_lines(text)) {
      // Indented lines are left out, so an import repeated inside several functions or blocks does
      // not count as a repetition.
      if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
      const auto t = text::trim(line);
      if (ts::is_ts_import(t, true) || PythonAnalyzer::is_import_statement(t) || is_rust_use(t)) ++out[t];
    }
    return out;
  };
  // The versions are read only once the merged text repeats an import.
  const auto in_merged = counts(merged);
  if (std::none_of(in_merged.begin(), in_merged.end(), [](const auto& held) { return held.second >= 2; })) return {};
  // This deduces an initializer_list, whose backing array lives as long as the variable, so the
  // loop below can read the three maps.
  const auto versions = {counts(base), counts(left), counts(right)};
  for (const auto& [line, n] : in_merged) {
    if (n < 2) continue;
    std::size_t most = 0;
    for (const auto& v : versions)
      if (const auto it = v.find(line); it != v.end()) most = std::max(most, it->second);
    if (n > most) return fmt::format("the merged file holds '{}' {} times, more than any version: both sides add it", line, n);
  }
  return {};
}

// True when every statement that starts in the region is an import and the last one is closed.
// Lines inside open brackets are taken without a test. An empty or blank-only region gives false,
// which is what `seen` is for, and so does one that ends in the middle of a statement.
bool is_import_region(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  long depth = 0;
  bool seen = false;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (t.empty()) continue;
    // Only a line at depth 0 starts a statement, so only there is the import test applied.
    if (depth == 0) {
      if (!is_import_line(t)) return false;
      seen = true;
    }
    depth = import_merge_detail::import_depth(t, depth);
  }
  return seen && depth == 0;
}

// The first line that names a language decides for the whole region, and lines that fit several
// languages are passed over. TypeScript is never returned: its imports come back as JavaScript,
// which import_bindings handles in the same way.
Language detect_import_language(const std::vector<std::string>& lines) {
  using import_merge_detail::has;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (t.empty()) continue;
    if (has(t, " from '") || has(t, " from \"") || has(t, "require(")) return Language::JavaScript;
    // A plain "import x" line names no language by itself.
    if (t.starts_with("from ") && PythonAnalyzer::is_import_statement(t)) return Language::Python;
    if (is_rust_use(t)) return Language::Rust;
    if (t.starts_with("import \"") || GoAnalyzer::opens_import_block(t)) return Language::Go;
    if (t.starts_with("#include")) return Language::C;
  }
  return Language::Unknown;
}

// Expects the line without its trailing comment, which the merger cuts off first. "from a import
// x, y" gives module "a" with its names, a star import sets only the flag, and a plain import
// keeps its text in `module`.
std::optional<PyImport> parse_python_import(std::string_view line) {
  auto parts = PythonAnalyzer::split_import(line);
  // A from-line needs a module before " import ".
  if (!parts || (parts->from && parts->module.empty())) return std::nullopt;
  PyImport imp;
  if (!parts->from) {
    auto pieces = analyzer_detail::split_trim(parts->module, ",");
    // "import a, b" is kept as one statement with the whole list as its module text, so it is
    // rendered again as it was written.
    imp.module = pieces.size() == 1 ? pieces[0] : std::string(parts->module);
    imp.is_plain_import = true;
    return imp;
  }
  imp.module = std::string(parts->module);
  if (parts->names == "*") {
    imp.is_star = true;
    return imp;
  }
  imp.names = PythonAnalyzer::import_names(parts->names, false);
  return imp;
}

// The future group is tested before the table, which also lists "__future__"; with the order
// reversed such an import would land in the standard library group.
PythonImportGroup python_import_group(std::string_view module) {
  if (module == "__future__") return PythonImportGroup::Future;
  if (module.starts_with(".")) return PythonImportGroup::Relative;
  // "os.path" is looked up as "os". Without a dot find returns npos and substr keeps the whole
  // name.
  auto first = module.substr(0, module.find('.'));
  if (std::find(PYTHON_STDLIB_MODULES.begin(), PYTHON_STDLIB_MODULES.end(), first) != PYTHON_STDLIB_MODULES.end())
    return PythonImportGroup::StandardLibrary;
  return PythonImportGroup::ThirdParty;
}

std::string render_python_import(const PyImport& import) {
  if (import.is_plain_import) return "import " + import.module;
  if (import.is_star) return "from " + import.module + " import *";
  // Sorting works on a copy because the import is const. The order is by byte value, so
  // capitalised names come before lower-case ones.
  auto names = import.names;
  std::sort(names.begin(), names.end());
  return "from " + import.module + " import " + fmt::format("{}", fmt::join(names, ", "));
}

// Unites both sides by module: "from a import x" on the left and "from a import y" on the right
// become "from a import x, y". The result is ordered by group and then by text, with a blank line
// between groups. Every import ends up on a single line.
std::vector<std::string> merge_python_imports(const std::vector<std::string>& left,
                                              const std::vector<std::string>& right) {
  struct Stored {
    PyImport import;
    std::vector<std::string> comments;  // comment lines written above it
    std::vector<std::string> inline_comments;
  };
  // The two flags belong to the key so that "import m", "from m import x" and "from m import *"
  // stay three statements; they bind different things and cannot be written as one.
  std::map<std::tuple<std::string, bool, bool>, Stored> merged;
  std::vector<std::string> trailing;
  for (const auto* side : {&left, &right}) {
    // A comment line stays with the import that follows it (lint
    // directives, licence notes).
    std::vector<std::string> pending;
    // `pending` is local to one side, so a comment at the end of the left side cannot attach
    // itself to the first import of the right side.
    for (const auto& line : *side) {
      auto t = text::trim(line);
      if (t.starts_with("#")) {
        pending.emplace_back(t);
        continue;
      }
      auto [code, comment] = import_merge_detail::split_py_comment(t);
      auto imp = parse_python_import(code);
      // A line that does not parse is skipped with `pending` left alone, so the comments gathered
      // so far move on to the next import that does parse.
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
    // Comments with no import after them are written once at the end of the result.
    for (auto& c : pending) import_merge_detail::push_unique(trailing, c);
  }
  struct Row {
    PythonImportGroup group;
    std::string line;
    // Points into `merged`. Map nodes do not move and the map is not changed after this point, so
    // sorting the rows leaves the pointers valid.
    const Stored* stored;
  };
  std::vector<Row> rows;
  for (const auto& [key, stored] : merged) {
    rows.push_back({python_import_group(stored.import.module), render_python_import(stored.import), &stored});
  }
  // The group decides first, so the declaration order of PythonImportGroup is the order of the
  // blocks in the output.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.group, a.line) < std::tie(b.group, b.line);
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].group != rows[i - 1].group) out.emplace_back();
    for (const auto& c : rows[i].stored->comments) out.push_back(c);
    std::string line = rows[i].line;
    // Both sides may have put different comments on the same import. They are joined behind the
    // one rendered line, so "# a" and "# b" become "# a # b".
    if (!rows[i].stored->inline_comments.empty())
      line += "  " + fmt::format("{}", fmt::join(rows[i].stored->inline_comments, " "));
    out.push_back(std::move(line));
  }
  for (auto& c : trailing) out.push_back(c);
  return out;
}

namespace import_merge_detail {

// One Go import spec with the comment lines written above it.
struct GoSpec {
  std::string spec;
  std::vector<std::string> comments;
};

// Walks Go lines; with `attach` comment lines become the comments of the
// next spec instead of specs of their own.
std::vector<GoSpec> walk_go_imports(const std::vector<std::string>& lines, bool attach,
                                    std::vector<std::string>* trailing) {
  std::vector<GoSpec> out;
  std::vector<std::string> pending;
  bool in_block = false;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    // Only a ")" alone on its line closes the block. It is tested before anything else so that it
    // never becomes a spec.
    if (t == ")" && in_block) {
      in_block = false;
      continue;
    }
    if (GoAnalyzer::opens_import_block(t)) {
      in_block = true;
      continue;
    }
    if (t.empty()) continue;
    if (attach && t.starts_with("//")) {
      pending.emplace_back(t);
      continue;
    }
    // Inside a block the line itself is the spec once its semicolons are gone; outside, GoAnalyzer
    // has to recognise a one-line import. A line that gives no spec leaves `pending` for the next
    // one.
    std::optional<std::string> spec;
    if (in_block) {
      auto s = t;
      while (s.ends_with(";")) s.remove_suffix(1);
      s = text::trim(s);
      if (!s.empty()) spec = std::string(s);
    } else {
      spec = GoAnalyzer::single_line_spec(t);
    }
    if (!spec) continue;
    out.push_back({std::move(*spec), std::move(pending)});
    // A moved-from vector has an unspecified content, so it is cleared before it collects the
    // comments of the next spec.
    pending.clear();
  }
  // Callers that do not want the comments left after the last spec pass null.
  if (trailing) {
    for (auto& c : pending) push_unique(*trailing, c);
  }
  return out;
}

}  // namespace import_merge_detail

// Go paths from outside the standard library normally begin with a host name, so a dot anywhere in
// the path is the sign: "net/http" is standard, "example.com/x" is not.
bool is_go_stdlib(std::string_view spec) {
  auto t = text::trim(spec);
  if (auto quoted = GoAnalyzer::quoted_path(t)) return quoted->find('.') == std::string::npos;
  // Without a quoted path in the text, the quotes around it are stripped here and the same dot
  // test is applied to the rest.
  std::string_view path = t;
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  while (!path.empty() && path.front() == '\'') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\'') path.remove_suffix(1);
  return path.find('.') == std::string_view::npos;
}

// Runs without attaching comments, so a comment line inside a block comes back as an entry of its
// own.
std::vector<std::string> extract_go_imports(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto& s : import_merge_detail::walk_go_imports(lines, false, nullptr)) out.push_back(std::move(s.spec));
  return out;
}

// Unites the specs of both sides, standard library first, each part sorted by its text. Since the
// alias is part of that text, an aliased spec sorts by its alias. With no specs at all the result
// is an empty import block.
std::vector<std::string> merge_go_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right) {
  using import_merge_detail::GoSpec;
  std::vector<std::string> trailing;
  std::vector<GoSpec> kept;
  for (const auto* side : {&left, &right}) {
    for (auto& s : import_merge_detail::walk_go_imports(*side, true, &trailing)) {
      // Specs are the same only if their whole text agrees, alias included, so f "fmt" and "fmt"
      // are both kept. For a repeated spec only the new comments are added to the first copy.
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
  // A lone spec is written without a block, unless trailing comments are left over; those need the
  // block, since they are placed in front of its closing parenthesis.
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
  // The blank line separates two non-empty parts only, so a block never begins or ends with one.
  if (!std_specs.empty() && !other.empty()) out.emplace_back();
  emit(other);
  for (const auto& c : trailing) out.push_back("\t" + c);
  out.emplace_back(")");
  return out;
}

// Puts each statement on one line, joining its trimmed physical lines with spaces until the braces
// balance. "import {", "a,", "} from 'm'" become "import { a, } from 'm'". Comment lines outside
// braces come out as entries of their own.
std::vector<std::string> join_multiline_imports(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  long depth = 0;
  std::string current;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (depth == 0 && t.empty()) continue;
    // A line comment inside the braces would swallow the lines joined
    // after it: it goes along as a block comment.
    auto [code, comment] = ts::split_js_comments(t);
    // Braces are counted in the code part only, so one inside a comment cannot open or close a
    // statement.
    for (char c : code) {
      if (c == '{') ++depth;
      else if (c == '}' && depth > 0) --depth;
    }
    std::string piece(t);
    if (depth > 0 && comment.starts_with("//") && comment.find("*/") == std::string::npos)
      piece = fmt::format("{} /* {} */", text::trim(code), text::trim(std::string_view(comment).substr(2)));
    if (!current.empty()) current += ' ';
    current += piece;
    if (depth == 0) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  // A statement whose braces never close is still returned, so its text is not dropped.
  if (depth > 0 && !current.empty()) out.push_back(std::move(current));
  return out;
}

namespace {

// The statement alone, without its comment.
std::string render_js_statement(const JsImport& import) {
  std::string_view keyword = import.is_export ? "export" : "import";
  std::string_view type = import.is_type_only ? "type " : "";
  // This branch does not print `names`; js_compatible keeps a namespace and named members from
  // being merged into one statement.
  if (import.namespace_name) {
    // A default binding and a namespace may share one statement.
    std::string def = import.default_import ? *import.default_import + ", " : "";
    return fmt::format("{} {}{}* as {} from {};", keyword, type, def, *import.namespace_name, import.module);
  }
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
  // With nothing bound this is the side-effect form, "import 'm';".
  return fmt::format("{} {};", keyword, import.module);
}

}  // namespace

// The comment goes after the semicolon, because a "//" comment placed earlier would swallow the
// rest of the statement.
std::string render_js_import(const JsImport& import) {
  std::string out = render_js_statement(import);
  if (!import.comment.empty()) out += " " + import.comment;
  return out;
}

namespace import_merge_detail {

// Whether merging `add` into `into` keeps every binding of both in one
// valid statement.
bool js_compatible(const JsImport& into, const JsImport& add) {
  // "export *" re-exports everything and takes no other binding.
  auto star = [](const JsImport& i) { return i.default_import && *i.default_import == "*"; };
  // A statement without bindings can join any other, even a star, because it adds nothing that
  // could clash.
  auto empty = [](const JsImport& i) { return !i.default_import && !i.namespace_name && i.names.empty(); };
  if (star(into) || star(add)) return (star(into) && star(add)) || empty(into) || empty(add);
  // One statement has room for one default and one namespace. Two different ones need two
  // statements, while equal ones collapse.
  if (into.default_import && add.default_import && *into.default_import != *add.default_import) return false;
  if (into.namespace_name && add.namespace_name && *into.namespace_name != *add.namespace_name) return false;
  bool ns = into.namespace_name || add.namespace_name;
  bool names = !into.names.empty() || !add.names.empty();
  bool def = into.default_import || add.default_import;
  // The grammar allows a default beside either a namespace or a braced list, but not a namespace
  // and a list together.
  if (ns && names) return false;
  // TypeScript rejects "import type d, { a } from 'm'", so a type-only default stays alone.
  // Looking at `into` is enough, because the flag is part of the merge key and thus equal on both.
  if (into.is_type_only && def && (names || ns)) return false;
  return true;
}

}  // namespace import_merge_detail

// Unites JS statements by module and kind: "import { a } from 'm'" and "import { b } from 'm'"
// become "import { a, b } from 'm';". A statement that ts::parse_js_statement cannot read is kept
// as text and repeated only once. Parsed statements come first, in key order, then the unread ones
// in the order they were met.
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
    // Comments reach this loop as separate entries, because the join keeps lines outside braces
    // apart.
    for (const auto& s : join_multiline_imports(*side)) {
      auto t = text::trim(s);
      if (t.starts_with("//") || (t.starts_with("/*") && t.ends_with("*/"))) {
        pending.emplace_back(t);
        continue;
      }
      auto imp = ts::parse_js_statement(s);
      Entry* target = nullptr;
      if (imp) {
        // The type-only and export flags are part of the key, as they apply to a whole statement
        // and folding across them would change what the members mean.
        auto& slots = merged[std::make_tuple(imp->module, imp->is_type_only, imp->is_export)];
        // The first slot that fits takes the import, so the number of statements left for a key
        // can depend on the order of the input.
        for (auto& slot : slots) {
          if (import_merge_detail::js_compatible(slot.import, *imp)) {
            target = &slot;
            break;
          }
        }
        if (!target) {
          slots.push_back(Entry{*imp, {}});
          // Points into a vector that may reallocate on the next push_back. It is used only until
          // the end of this turn of the loop, before anything else is added.
          target = &slots.back();
        } else {
          if (!target->import.default_import) target->import.default_import = imp->default_import;
          if (!target->import.namespace_name) target->import.namespace_name = imp->namespace_name;
          // The ends_with test stops the usual case, both sides carrying the same comment, from
          // writing that comment twice.
          if (target->import.comment.empty()) {
            target->import.comment = imp->comment;
          } else if (!imp->comment.empty() && !target->import.comment.ends_with(imp->comment)) {
            target->import.comment += " " + imp->comment;
          }
          for (auto& n : imp->names) import_merge_detail::push_unique(target->import.names, n);
        }
      } else {
        auto it = std::find_if(passthrough.begin(), passthrough.end(), [&](const Entry& e) {
          return text::trim(e.import.module) == t;
        });
        if (it == passthrough.end()) {
          // Here `module` holds the whole statement text, which the output loop writes back
          // unchanged instead of rendering it. The initialiser is positional and depends on the
          // field order of JsImport.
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

}  // namespace zorv

namespace zorv {

namespace {

using import_merge_detail::has;

// Trims again after each removal, so separated repeats go as well: "x ; ;" becomes "x".
std::string_view drop_trailing(std::string_view t, char c) {
  t = text::trim(t);
  while (!t.empty() && t.back() == c) t = text::trim(t.substr(0, t.size() - 1));
  return t;
}

// Sources are written as dotted paths, so "from a import b" and "import a.b as b" both give the
// name b with the source "a.b". No result means the statement could not be read.
std::optional<std::vector<ImportBinding>> python_bindings(std::string_view t) {
  t = import_merge_detail::split_py_comment(t).first;
  auto parts = PythonAnalyzer::split_import(t);
  if (!parts) return std::nullopt;
  std::vector<ImportBinding> out;
  if (parts->from) {
    if (parts->module.empty()) return std::nullopt;
    const std::string module(parts->module);
    // A relative module that already ends in a dot gets no second one: "from . import x" gives
    // ".x" and "from .a import x" gives ".a.x".
    const std::string sep = module.ends_with(".") ? "" : ".";
    if (parts->names == "*") return std::vector<ImportBinding>{{"*", module + sep + "*"}};
    const auto names = PythonAnalyzer::import_names(parts->names, false);
    // A parenthesis without its partner means that only part of a multi-line import is in hand,
    // and its names would be incomplete.
    if (names.empty() || has(parts->names, "(") != has(parts->names, ")")) return std::nullopt;
    for (const auto& piece : names) {
      const auto as = piece.find(" as ");
      // Without " as " the position is npos and substr returns the whole piece, so the item is
      // also the bound name.
      const std::string item(text::trim(std::string_view(piece).substr(0, as)));
      const std::string name = as == std::string::npos ? item : std::string(text::trim(piece.substr(as + 4)));
      out.push_back({name, module + sep + item});
    }
    return out;
  }
  for (const auto& piece : analyzer_detail::split_trim(parts->module, ",")) {
    const auto as = piece.find(" as ");
    if (as != std::string::npos) {
      out.push_back({std::string(text::trim(piece.substr(as + 4))), std::string(text::trim(piece.substr(0, as)))});
    } else {
      // "import a.b" binds "a", the package itself.
      const std::string root = piece.substr(0, piece.find('.'));
      out.push_back({root, root});
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The bindings of a Rust use tree under the path `base` ("a::b::").
bool rust_tree_bindings(std::string_view tree, const std::string& base, const std::string& vis,
                        std::vector<ImportBinding>& out) {
  // Works recursively: "a::{b, c::{d}}" visits "b" with the base "a::", then "c::{d}", whose inner
  // part gets the base "a::c::". On false `out` may already hold some bindings, so the caller has
  // to discard it.
  tree = text::trim(tree);
  const std::size_t open = tree.find('{');
  if (open != std::string_view::npos) {
    if (!tree.ends_with("}")) return false;
    auto prefix = text::trim(tree.substr(0, open));
    if (!prefix.empty() && !prefix.ends_with("::")) return false;
    const std::string inner_base = base + std::string(prefix);
    const auto inner = tree.substr(open + 1, tree.size() - open - 2);
    // Cut at the commas outside nested braces.
    long depth = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= inner.size(); ++k) {
      // One step past the end counts as a comma, so the last piece is handled like the others. A
      // trailing comma only produces an empty piece, which is skipped.
      const char c = k < inner.size() ? inner[k] : ',';
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (c == ',' && depth == 0) {
        const auto piece = text::trim(inner.substr(from, k - from));
        if (!piece.empty() && !rust_tree_bindings(piece, inner_base, vis, out)) return false;
        from = k + 1;
      }
    }
    return depth == 0;
  }
  std::string_view path = tree;
  std::optional<std::string_view> alias;
  if (const auto as = tree.find(" as "); as != std::string_view::npos) {
    path = text::trim(tree.substr(0, as));
    alias = text::trim(tree.substr(as + 4));
  }
  // A space left after the alias is cut off, or a loose closing brace, shows that this is not a
  // single path.
  if (path.empty() || has(path, " ") || has(path, "}")) return false;
  std::string full = base + std::string(path);
  if (path == "*") {
    out.push_back({"*", vis + full});
    return true;
  }
  // "a::b::{self}" imports the module itself: "a::b::self" is cut to "a::b" and binds b. The 6 is
  // the length of "::self".
  if (full.ends_with("::self")) full.resize(full.size() - 6);
  const std::size_t last = full.rfind("::");
  // Without an alias the last path segment is the name, and a path without "::" is its own name.
  const std::string name(alias ? *alias : std::string_view(full).substr(last == std::string::npos ? 0 : last + 2));
  if (name.empty()) return false;
  out.push_back({name, vis + full});
  return true;
}

// Expects the statement on one line. The visibility goes in front of each source, so "pub use
// a::b;" and "use a::b;" count as different bindings and losing the "pub" is noticed.
std::optional<std::vector<ImportBinding>> rust_bindings(std::string_view t) {
  const std::string_view stripped = RustAnalyzer::strip_visibility(t);
  const std::string vis(text::trim(t.substr(0, t.size() - stripped.size())));
  const std::string prefix = vis.empty() ? "" : vis + " ";
  auto s = text::trim(stripped);
  // A semicolon is required, which leaves out a module with a body; that is a definition and not
  // something a list of bindings can describe.
  if (!s.ends_with(";")) return std::nullopt;
  s = drop_trailing(s, ';');
  std::vector<ImportBinding> out;
  if (s.starts_with("use ")) {
    if (!rust_tree_bindings(s.substr(4), "", prefix, out) || out.empty()) return std::nullopt;
    return out;
  }
  for (std::string_view kw : {"mod ", "extern crate "}) {
    if (!s.starts_with(kw)) continue;
    auto rest = text::trim(s.substr(kw.size()));
    std::string_view name = rest;
    if (const auto as = rest.find(" as "); as != std::string_view::npos) {
      name = text::trim(rest.substr(as + 4));
      rest = text::trim(rest.substr(0, as));
    }
    if (name.empty() || has(name, " ") || has(name, "{")) return std::nullopt;
    // The keyword stays in the source, so "mod x;" and "use x;" differ although both bind x.
    // "extern crate a as b;" gives the name b with the source "extern crate a".
    return std::vector<ImportBinding>{{std::string(name), prefix + std::string(kw) + std::string(rest)}};
  }
  return std::nullopt;
}

// The package name a Go import path binds: its last element, a major
// version suffix ("/v2", ".v3") left out.
std::string go_package_name(std::string_view path) {
  auto last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto is_version = [](std::string_view s) {
    return s.size() >= 2 && s[0] == 'v' && std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A version element is dropped only if something stands before it; a path that is just "v2"
  // keeps that name.
  if (is_version(last) && path.rfind('/') != std::string_view::npos) {
    const auto before = path.substr(0, path.rfind('/'));
    last = before.substr(before.rfind('/') == std::string_view::npos ? 0 : before.rfind('/') + 1);
  }
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos && is_version(last.substr(dot + 1)))
    last = last.substr(0, dot);
  return std::string(last);
}

// Reads one spec with an optional alias. The special aliases "_" and "." are returned as names
// like any other, and names_something later sorts them out.
std::optional<ImportBinding> go_spec_binding(std::string_view spec) {
  spec = text::trim(spec.substr(0, spec.find("//")));
  spec = drop_trailing(spec, ';');
  if (spec.empty()) return std::nullopt;
  std::string_view alias;
  // A spec that does not begin with a quote must begin with an alias, so without white space after
  // it there is no path to read. Go also allows backquotes around the path.
  if (spec.front() != '"' && spec.front() != '`') {
    const auto sp = spec.find_first_of(" \t");
    if (sp == std::string_view::npos) return std::nullopt;
    alias = spec.substr(0, sp);
    spec = text::trim(spec.substr(sp));
  }
  // The length test comes first so that a lone quote is not taken as both opening and closing,
  // which would make the length in the substr below wrap around.
  if (spec.size() < 2 || (spec.front() != '"' && spec.front() != '`') || spec.back() != spec.front())
    return std::nullopt;
  const std::string path(spec.substr(1, spec.size() - 2));
  return ImportBinding{alias.empty() ? go_package_name(path) : std::string(alias), path};
}

std::optional<std::vector<ImportBinding>> go_bindings(std::string_view statement) {
  const auto lines = text::split_lines(statement);
  if (lines.empty()) return std::nullopt;
  const auto first = text::trim(lines.front());
  std::vector<ImportBinding> out;
  if (GoAnalyzer::opens_import_block(first) || first == "import(") {
    if (lines.size() < 2 || text::trim(lines.back()) != ")") return std::nullopt;
    // Skips the opening line and the closing parenthesis. One unreadable spec makes the whole
    // block unreadable, while an empty block gives an empty list and not a failure.
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
      const auto t = text::trim(lines[k]);
      if (t.empty() || t.starts_with("//")) continue;
      auto b = go_spec_binding(t);
      if (!b) return std::nullopt;
      out.push_back(std::move(*b));
    }
    return out;
  }
  if (lines.size() != 1 || !first.starts_with("import ")) return std::nullopt;
  auto b = go_spec_binding(first.substr(7));
  if (!b) return std::nullopt;
  return std::vector<ImportBinding>{std::move(*b)};
}

// The source is the module plus the member taken from it, so statements written differently
// compare equal when they bind the same thing. "import d from 'm'" and "import { default as d }
// from 'm'" both give the name d with the source "'m' default".
std::optional<std::vector<ImportBinding>> js_bindings(std::string_view statement) {
  // `joined` has to be a named string, because the views taken below point into it.
  const std::string joined = analyzer_detail::one_line(ts::split_js_comments(statement).first);
  const auto t = drop_trailing(joined, ';');
  if (has(t, "require(")) {
    // const x = require('m') / const { a, b: c } = require('m')
    const auto eq = t.find('=');
    const auto module = ts::find_ts_import_module(t);
    if (eq == std::string_view::npos || !module) return std::nullopt;
    auto lhs = text::trim(t.substr(0, eq));
    for (std::string_view kw : {"const ", "let ", "var "})
      if (lhs.starts_with(kw)) lhs = text::trim(lhs.substr(kw.size()));
    std::vector<ImportBinding> out;
    if (lhs.starts_with("{") && lhs.ends_with("}")) {
      for (const auto& piece : analyzer_detail::split_trim(lhs.substr(1, lhs.size() - 2), ",")) {
        // In a destructuring the member stands before the colon and the local name after it: "{ b:
        // c }" binds c to member b.
        const auto colon = piece.find(':');
        const std::string item(text::trim(std::string_view(piece).substr(0, colon)));
        const std::string name =
            colon == std::string::npos ? item : std::string(text::trim(std::string_view(piece).substr(colon + 1)));
        out.push_back({name, *module + " " + item});
      }
    } else if (!lhs.empty() && analyzer_detail::ident_prefix(lhs, "_$") == lhs) {
      out.push_back({std::string(lhs), *module});
    } else {
      return std::nullopt;
    }
    return out;
  }
  auto imp = ts::parse_js_statement(joined);
  if (!imp) return std::nullopt;
  // Re-exports get their own name space, so importing a and re-exporting a side by side does not
  // look like a double binding.
  const std::string space = imp->is_export ? "export " : "";
  const std::string module = (imp->is_type_only ? "type " : "") + imp->module;
  std::vector<ImportBinding> out;
  if (imp->default_import) {
    const bool star = *imp->default_import == "*";
    out.push_back({space + *imp->default_import, module + (star ? " *" : " default")});
  }
  if (imp->namespace_name) out.push_back({space + *imp->namespace_name, module + " *"});
  for (const auto& piece : imp->names) {
    std::string_view p = piece;
    std::string kind;
    // The inline marker ends up where a type-only statement puts it: "import { type a } from 'm'"
    // and "import type { a } from 'm'" both give the source "type 'm' a".
    if (p.starts_with("type ")) {
      kind = "type ";
      p = text::trim(p.substr(5));
    }
    const auto as = p.find(" as ");
    const std::string item(text::trim(p.substr(0, as)));
    const std::string name = as == std::string_view::npos ? item : std::string(text::trim(p.substr(as + 4)));
    out.push_back({space + name, kind + module + " " + item});
  }
  if (out.empty()) out.push_back({"", module});  // a side-effect import binds nothing
  return out;
}

}  // namespace

// False for entries that stand for no single name: side effects, stars, and Go's blank and dot
// imports. Several of these may stand in one file without clashing.
bool names_something(const ImportBinding& b) {
  return !b.name.empty() && b.name != "*" && b.name != "_" && b.name != "." && b.name != "export *";
}

// No result means that the statement cannot be read or the language has no reader; an empty list
// means it was read and binds nothing. Callers have to tell the two apart.
std::optional<std::vector<ImportBinding>> import_bindings(std::string_view statement, Language language) {
  const auto t = text::trim(statement);
  if (t.empty()) return std::nullopt;
  switch (language) {
    case Language::Python: return python_bindings(t);
    case Language::Rust: return rust_bindings(analyzer_detail::one_line(t));
    case Language::Go: return go_bindings(t);
    case Language::TypeScript:
    case Language::JavaScript: return js_bindings(t);
    default: break;
  }
  return std::nullopt;
}

// Splits lines into whole statements, joining the lines of one that spans several with newlines
// and keeping their indentation. Blank lines and comment lines are dropped between statements but
// stay inside an open one.
std::vector<std::string> import_statement_texts(const std::vector<std::string>& lines, Language language) {
  std::vector<std::string> out;
  std::string current;
  long depth = 0;
  for (const auto& line : lines) {
    const auto t = text::trim(line);
    if (depth == 0) {
      const bool comment = language == Language::Python ? t.starts_with("#") : t.starts_with("//");
      if (t.empty() || comment) continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
    depth = import_merge_detail::import_depth(t, depth);
    // The exchange hands the text over and leaves `current` empty for the next statement.
    if (depth == 0) out.push_back(std::exchange(current, {}));
  }
  // An unclosed statement is still returned, so that a later reader can reject it instead of never
  // seeing it.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Returns a description of the first problem found, or nothing. The check is for a union: a
// binding held by either side must be in the merged list, even if the other side removed it.
// Statements that cannot be read are a problem too, in the merged text or in a side.
std::optional<std::string> import_union_problem(const std::vector<std::string>& merged,
                                                const std::vector<std::string>& left,
                                                const std::vector<std::string>& right, Language language) {
  // These languages have no binding reader, so every statement would be reported as unreadable.
  if (language == Language::Unknown || language == Language::C) return std::nullopt;
  const auto bindings_of = [&](const std::vector<std::string>& lines,
                               std::vector<ImportBinding>& into) -> std::optional<std::string> {
    for (const auto& statement : import_statement_texts(lines, language)) {
      auto b = import_bindings(statement, language);
      if (!b) return fmt::format("the import '{}' cannot be read", analyzer_detail::one_line(statement));
      into.insert(into.end(), b->begin(), b->end());
    }
    return std::nullopt;
  };
  std::vector<ImportBinding> out, sides;
  if (auto problem = bindings_of(merged, out)) return problem;
  if (auto problem = bindings_of(left, sides)) return problem;
  if (auto problem = bindings_of(right, sides)) return problem;
  for (const auto& b : sides) {
    if (std::find(out.begin(), out.end(), b) == out.end())
      return fmt::format("'{}' ({}) would be lost", b.name, b.source);
  }
  // Python tolerates a name imported twice for the same thing; the other
  // languages reject any second binding of a name.
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Left "import a from 'x'" and right "import a from 'y'" pass the loss check when both are
    // kept, and are caught here because a has two sources. For Python, "import a.b" beside "import
    // a.c" is accepted, as both bind a to a.
    if (!names_something(out[i])) continue;
    for (std::size_t j = i + 1; j < out.size(); ++j) {
      if (out[j].name != out[i].name) continue;
      if (language == Language::Python && out[j].source == out[i].source) continue;
      return fmt::format("'{}' would be bound twice ({} and {})", out[i].name, out[i].source, out[j].source);
    }
  }
  return std::nullopt;
}

// Looks at base statements that are gone from both sides and for which each side added a statement
// binding at least one of the same names. An empty string means nothing to report; that is also
// the outcome for C, whose statements yield no names.
std::string import_rewritten_twice(const std::vector<std::string>& base,
                                   const std::vector<std::string>& left,
                                   const std::vector<std::string>& right, Language language) {
  if (language == Language::Unknown || base.empty()) return {};
  // These three lists own the text that the string views in all the sets below point into, so they
  // must stay unchanged until the function returns.
  const std::vector<std::string> b = import_statement_texts(base, language);
  const std::vector<std::string> l = import_statement_texts(left, language);
  const std::vector<std::string> r = import_statement_texts(right, language);
  const auto keys = [](const std::vector<std::string>& statements) {
    std::unordered_set<std::string_view> out;
    for (const auto& s : statements) out.insert(text::trim(s));
    return out;
  };
  const auto in_base = keys(b);
  const auto in_left = keys(l);
  const auto in_right = keys(r);
  // A statement that cannot be read gives no names, so it is never matched as a change of another
  // one.
  const auto names = [&](std::string_view statement) {
    std::unordered_set<std::string> out;
    if (auto bound = import_bindings(statement, language)) {
      for (const auto& binding : *bound) out.insert(binding.name);
    }
    return out;
  };
  // Collected in an ordered set, so neither the order of the statements nor their layout affects a
  // comparison.
  const auto bindings_of = [&](const std::set<std::string_view>& statements) {
    std::set<std::pair<std::string, std::string>> out;
    for (const std::string_view statement : statements) {
      if (auto bound = import_bindings(statement, language)) {
        for (auto& binding : *bound) out.emplace(std::move(binding.name), std::move(binding.source));
      }
    }
    return out;
  };
  // The statements a side added that bind one of `bound`.
  const auto rewrites = [&](const std::vector<std::string>& side,
                            const std::unordered_set<std::string>& bound) {
    std::set<std::string_view> out;
    for (const auto& s : side) {
      const std::string_view t = text::trim(s);
      // A statement that base already had was not added by this side and cannot be its replacement
      // for the lost one.
      if (in_base.contains(t)) continue;
      for (const auto& name : names(s)) {
        if (bound.contains(name)) {
          out.insert(t);
          break;
        }
      }
    }
    return out;
  };
  for (const auto& s : b) {
    const std::string_view t = text::trim(s);
    // If one side still has the statement, at most the other side changed it, and there are no two
    // changes to compare.
    if (in_left.contains(t) || in_right.contains(t)) continue;
    const auto bound = names(s);
    if (bound.empty()) continue;
    const auto by_left = rewrites(l, bound);
    const auto by_right = rewrites(r, bound);
    // An empty set means that side removed the names without binding them again. Equal sets mean
    // both sides wrote the very same statements.
    if (by_left.empty() || by_right.empty() || by_left == by_right) continue;
    if (bindings_of(by_left) == bindings_of(by_right)) {
      return fmt::format("both sides change the import '{}' differently", t);
    }
  }
  return {};
}

}  // namespace zorv
