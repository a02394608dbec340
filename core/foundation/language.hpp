#pragma once
// The source languages the merge reads, and the one rule that names a file's
// language by its path. Light on purpose: included across the convergence
// and repository areas.

#include <cstdint>
#include <string_view>

namespace zorv {

enum class Language : std::uint8_t {
  Python = 0,
  Rust = 1,
  Go = 2,
  TypeScript = 3,
  JavaScript = 4,
  // C and C++ "#include" lines: told by their text only, no path names it.
  C = 5,
  Unknown = 6,
};

// The text after a path's last "."; the whole path when it has none.
std::string_view path_extension(std::string_view path);
// A project path's folder ("a/b" of "a/b/c.py", "" at the top) and last
// component ("c.py").
std::string_view path_directory(std::string_view path);
std::string_view path_file_name(std::string_view path);
// The language of a path by its path_extension, compared as bytes (so
// ".PY" is Unknown). A path without a dot is read whole: "go" is Go,
// "bin/go" Unknown.
Language language_for_path(std::string_view path);

// The language's lower-case name, the analyzers' and grammars' name for it:
// "python", "rust", "go", "typescript", "javascript", "c"; "" for Unknown.
std::string_view language_name(Language language);
// The language of a name language_name gives; Unknown for any other text.
Language language_named(std::string_view name);

}  // namespace zorv
