#pragma once
// Text-level import merging for the rule-based resolver: Python, Go and
// JavaScript/TypeScript import blocks of both sides merged and re-rendered.
// Everything here is pure and never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/typescript.hpp"
#include "core/foundation/language.hpp"

namespace zorv {

struct PyImport {
  std::string module;              // as written; "a, b" for a plain import of several
  std::vector<std::string> names;  // from-import members as written, aliases included
  bool is_plain_import = false;
  bool is_star = false;

  bool operator==(const PyImport&) const = default;
};

enum class PythonImportGroup : std::uint8_t {
  Future = 0,
  StandardLibrary = 1,
  ThirdParty = 2,
  Relative = 3,
};

extern const std::vector<std::string_view> PYTHON_STDLIB_MODULES;

// A Rust use declaration with no visibility or a plain "pub"; the import
// merging takes no "pub(crate)" declaration for an import line.
bool is_rust_use(std::string_view t);
// Whether a line opens an import-like statement in any supported language
// (export declarations and Rust mod lines included).
bool is_import_line(std::string_view line);
// An import statement the merged text holds at its top level more often
// than any version does (both sides added it, each at its own place),
// described; empty when there is none. Only a clean-up that drops exact
// repeats makes such a text right.
std::string repeated_import(std::string_view base, std::string_view left, std::string_view right,
                            std::string_view merged);
// Whether a conflict side consists of import statements only.
bool is_import_region(const std::vector<std::string>& lines);
// The language the first import line that names one is written in;
// JavaScript also for TypeScript, whose imports read alike.
Language detect_import_language(const std::vector<std::string>& lines);
std::optional<PyImport> parse_python_import(std::string_view line);
PythonImportGroup python_import_group(std::string_view module);
std::string render_python_import(const PyImport& import);
// One grouped, sorted block of the Python imports of both sides; a comment
// line stays above the import that follows it.
std::vector<std::string> merge_python_imports(const std::vector<std::string>& left,
                                              const std::vector<std::string>& right);
bool is_go_stdlib(std::string_view spec);
// The import specs of Go lines, in order, duplicates kept; one-line imports
// with an alias, "_" or "." are specs too.
std::vector<std::string> extract_go_imports(const std::vector<std::string>& lines);
std::vector<std::string> merge_go_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right);

// Statements whose braces span several lines, one line each.
std::vector<std::string> join_multiline_imports(const std::vector<std::string>& lines);

std::string render_js_import(const JsImport& import);
// The merged import and re-export statements of both sides, then the
// statements passed through. No binding of either side is dropped.
std::vector<std::string> merge_js_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right);

// A name an import statement binds in the importing file and what it
// stands for: ("Dict", "typing.Dict"), ("HashMap",
// "std::collections::HashMap"), ("useState", "'react' useState"). A
// side-effect import binds the empty name, a glob "*".
struct ImportBinding {
  std::string name;
  std::string source;

  bool operator==(const ImportBinding&) const = default;
};

// Why two sides are one base import rewritten twice: each side replaced a
// base statement with its own text binding one of its names, and the two
// texts bind the very same names from the same places. What differs is then
// not what they import (a union would keep both lines) but the statement
// itself, changed two ways: a conflict. Rewrites that bind different names
// are left to the import union and its checks. Empty when it is not so.
std::string import_rewritten_twice(const std::vector<std::string>& base,
                                   const std::vector<std::string>& left,
                                   const std::vector<std::string>& right, Language language);

// Whether a binding's name can clash: side-effect imports, globs, Go's "_"
// and "." and re-exports of everything bind no single name.
bool names_something(const ImportBinding& b);
// The bindings of one import statement (a line, or a brace list or Go block
// over several); nothing when it is no import of the language or cannot be
// read.
std::optional<std::vector<ImportBinding>> import_bindings(std::string_view statement, Language language);
// Import lines cut into statements (a statement continues while a brace or
// a Go block is open); blank and comment lines between them left out.
std::vector<std::string> import_statement_texts(const std::vector<std::string>& lines, Language language);
// Why `merged`, a union of the import lines `left` and `right`, is no sound
// union: a binding of either side is missing, a name is bound twice (in
// Python: to two different things), or a statement cannot be read. Nothing
// when it is sound or the language's bindings are not known.
std::optional<std::string> import_union_problem(const std::vector<std::string>& merged,
                                                const std::vector<std::string>& left,
                                                const std::vector<std::string>& right, Language language);

namespace import_merge_detail {

// Appends `s` unless it is already there.
void push_unique(std::vector<std::string>& v, std::string s);
// The bracket depth after the trimmed line `t` of an import region: braces
// count, parentheses only inside braces or after a Go block opener.
long import_depth(std::string_view t, long depth);

}  // namespace import_merge_detail

}  // namespace zorv
