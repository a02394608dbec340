#pragma once
// Names that travel between files of the brace languages no analyzer
// reads: Java, Kotlin and C# (types and their members, reached through
// packages, namespaces and imports), C and C++ (what a header declares and
// defines, reached through "#include"). cross_file asks it about these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zorv::brace {

// 0 for a path of none of these languages; Java and Kotlin call each
// other and share one, C and C++ another, C# has its own.
int family_of(std::string_view path);

enum class Kind : std::uint8_t {
  Type,      // a class, interface, record, enum, struct
  Method,    // a member function, reached as ".name(" on a value
  Ctor,      // how a type is built
  Field,     // a field, constant, enum constant or top-level value
  Function,  // a top-level function (Kotlin, C, C++)
  Macro,     // "#define NAME" or "#define NAME(...)"
  File,      // a header itself, gone
};

// A name one side no longer has in a file, or a callable it kept whose
// calls with some numbers of arguments no longer fit.
struct Gone {
  std::string path;
  std::string name;
  std::string owner;   // the type a member belongs to
  std::string scope;   // the file's package or namespace; a header's path
  Kind kind = Kind::Type;
  int family = 0;
  std::uint64_t broken = 0;  // bit n: a call with n arguments; 0: the name is gone
  std::string space{};       // C++'s innermost namespace around it
};

// What `side` (null: the file is gone) took away from `base` at `path`.
std::vector<Gone> gone_names(std::string_view path, const std::string& base, const std::string* side);

// Every name `base` at `path` may define: a file's names need reading only
// when the other side's new code writes one.
std::unordered_set<std::string> defined_words(std::string_view path, const std::string& base);

// The first of `added` (lines of `side` its base lacks, numbered from 1)
// that reaches a name of `gone` from another file, and which.
struct Use {
  std::size_t line = 0;
  std::size_t gone = 0;  // index into `gone`
};
std::optional<Use> new_use(std::string_view path, const std::string& side,
                           const std::vector<std::pair<std::size_t, std::string_view>>& added,
                           const std::vector<Gone>& gone);

// Drops from `gone` (one side's) what that side's version of another file
// of `versions` (path, text or null) declares in the same package or
// namespace, or (C, C++) in a header the old one now includes: a type or
// function moved between files that still reaches its users.
void drop_moved(std::vector<Gone>& gone, const std::vector<std::pair<std::string_view, const std::string*>>& versions);

// Words as both readers see them.
bool word_char(char c);
// Adds each word of `s` to `out`.
void add_words(std::string_view s, std::unordered_set<std::string>& out);
// Each place `name` stands as a whole word in `code`.
std::vector<std::size_t> word_places(std::string_view code, std::string_view name);
// A name made of words ("full_name", "sendMail"), unlikely to be another
// type's member of the same name.
bool compound_name(std::string_view name);

}  // namespace zorv::brace
