#pragma once
// What the key counting reads from code in the brace languages no
// analyzer reads (C, C++, Java, C#): in each block, its case labels and
// the fields a designated initialiser sets; in the bodies of classes,
// structs, interfaces, enums and namespaces (and at file level outside C)
// the members they declare, a method by its name and parameter types so
// that overloads stay apart; each within its preprocessor branch. And the
// names they declare, and the calls new code makes of a method whose
// parameter counts the merged file declares otherwise.

#include <set>
#include <string>
#include <string_view>

#include "core/convergence/config_keys.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

// Calls `on_line(n, t, directive)` for each line of C-family code, n its
// index, t trimmed: a preprocessor line with `directive` set and t its
// text after "#", any other line without its "//" comment. Block comments
// and the lines a macro's definition continues onto are left out.
template <class F>
void for_each_c_line(std::string_view text, F&& on_line) {
  bool in_comment = false, continued = false;
  const auto lines = text::split_lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view t = text::trim(lines[n]);
    const bool continues = continued;
    continued = t.ends_with('\\');
    if (continues) continue;
    if (in_comment || t.starts_with("/*")) {
      in_comment = t.find("*/") == std::string_view::npos;
      continue;
    }
    if (t.starts_with('#')) on_line(n, text::trim_start(t.substr(1)), true);
    else on_line(n, config_code_of(t, false), false);
  }
}

// C++, Java or C# by the path (C is read by the C counter, which adds
// these keys to its own).
bool is_brace_code(std::string_view path);

KeyCounts brace_code_counts(std::string_view text, bool file_level_members);

// The methods, fields, types and constants a text declares, by name.
std::set<std::string> brace_code_names(std::string_view text);

// Why a merged C++, Java or C# file breaks a call: a method or
// constructor whose parameter counts the merged text declares otherwise
// than one side's version, called by that side's new lines with a count
// the merged file no longer declares. Empty when nothing does.
std::string brace_signature_problem(std::string_view path, std::string_view base, std::string_view left,
                                    std::string_view right, std::string_view merged);

// Why a merged C++, Java or C# file calls a method one side renamed: its
// declaring line stands renamed on that side (other things of the old name,
// a member's own method, may stay), and the other side's new code calls
// the old name. Empty when nothing does.
std::string brace_rename_problem(std::string_view path, std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged);

// Why a merged C++, Java or C# file leaves a class unfinished: a method
// the merged text makes a base (an interface, an abstract class) ask for,
// which a class one side's new code derives from it, written for that
// side's version of the base, does not define. Empty when none does.
std::string brace_abstract_problem(std::string_view path, std::string_view base, std::string_view left,
                                   std::string_view right, std::string_view merged);

// Why a merged C++, Java, C# or Kotlin file fails to handle an
// alternative: one side adds a member to a closed set (a std::variant's
// types, a sealed type's permitted or derived classes, an enum's
// constants), while the other side's new code switches over, visits or
// matches each member it knows without the new one and without a
// fallback. Empty when nothing does.
std::string closed_set_problem(std::string_view path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged);
// Why a merged Zig file builds a struct short of a field: one side adds a
// field without a default, the other side's new code builds the struct
// with every field it knows. Empty when nothing does.
std::string zig_literal_problem(std::string_view path, std::string_view base, std::string_view left,
                                std::string_view right, std::string_view merged);
// A field whose type one side changes while the other side's new code uses
// it as the old type, in C++, Java, C# and Kotlin.
std::string brace_field_type_problem(std::string_view path, std::string_view base, std::string_view left,
                                     std::string_view right, std::string_view merged);
// Why a merged C++, Java or C# file declares what neither side's does and
// cannot stand: a Java class inheriting one default method from two
// interfaces, a declaration annotated both as restricted and as open to
// anyone. Empty when nothing does.
std::string brace_member_clash_problem(std::string_view path, std::string_view left, std::string_view right,
                                       std::string_view merged);

// Why a merged C or C++ file does not compile for a table: a fixed-size
// table ("int xs[3] = {", "std::array<T, 3> xs = {") given more elements
// than its declared size, as no version gives it. Empty when none is.
std::string table_size_problem(std::string_view path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged);

}  // namespace zorv
