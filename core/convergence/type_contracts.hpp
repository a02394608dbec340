#pragma once
// What a merge owes the code that relies on a type's whole shape: a Rust
// impl of a trait defines every method the trait requires, a Rust match
// over an enum without a catch-all arm names every variant, and a Go
// method reaching a member promoted from an embedded field needs that
// field. One side changes the type, the other writes new code for the
// type as its own version has it; the line merge joins both cleanly into
// code that does not build.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/language.hpp"

namespace zorv {

// One side's lines, and which of them are its new code: lines its diff
// against the base inserts that the merged text keeps.
struct SideCode {
  const std::vector<std::string_view>* lines = nullptr;
  const std::vector<bool>* added = nullptr;
};

// Why the merged text breaks such a contract, naming the side whose new
// code relies on its own version of the type; empty when nothing does,
// and always for a language other than Rust and Go.
std::string type_contract_problem(Language language, const std::vector<std::string_view>& base,
                                  const std::vector<std::string_view>& merged, const std::array<SideCode, 2>& sides);

// How a language declares a field's type: Go ("mu sync.Mutex" in a
// struct), Kotlin ("val items: List<String>"), or C-family (C++, Java, C#:
// "private final List<String> tags = ...;").
enum class FieldSyntax { Go, CFamily, Kotlin };

// A field whose declared type one side changes while the other side's new
// code uses it in a way the changing side never does (a member, an index,
// an update, a call it is passed to): the new type may lack it.
std::string changed_field_type_problem(FieldSyntax syntax, const std::vector<std::string_view>& base,
                                       const std::vector<std::string_view>& merged,
                                       const std::array<SideCode, 2>& sides);
// The same, a side's new code asked of `added(side)` (which may work it
// out then) only once the other side changes a field's type.
using SideLines = std::array<const std::vector<std::string_view>*, 2>;
std::string changed_field_type_problem(FieldSyntax syntax, const std::vector<std::string_view>& base,
                                       const std::vector<std::string_view>& merged, const SideLines& lines,
                                       const std::function<const std::vector<bool>*(std::size_t)>& added);

}  // namespace zorv
