#pragma once
// Import statements of the merge patterns: a common record for one statement
// of Python, Rust, Go, TypeScript or JavaScript, rebuilding a statement from
// it, merging three versions of one statement, and name clashes between
// modules. Pure; unreadable text gives an empty module, no names or unknown.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/convergence/types.hpp"
#include "core/foundation/language.hpp"

namespace zorv::import_utils {

struct ParsedImport {
  std::string module;
  std::vector<std::string> names;
  std::string text;  // as passed in, untrimmed
  Language lang = Language::Unknown;

  bool operator==(const ParsedImport&) const = default;
};

// (name, module that first imported it, a different module importing it too)
struct NameConflict {
  std::string name;
  std::string first_module;
  std::string other_module;

  bool operator==(const NameConflict&) const = default;
};

Language detect_lang(const StructuralUnit& unit);
Language detect_lang_from_content(std::string_view text);
std::optional<std::string> parse_module_from_content(std::string_view text, Language lang);
std::vector<std::string> parse_names_from_content(std::string_view text, Language lang);
ParsedImport parse_import(const StructuralUnit& unit);
ParsedImport parse_import_content(std::string_view text);
std::string reconstruct_import(Language lang, std::string_view module, const std::vector<std::string>& names,
                               std::string_view statement);
std::string merge_same_module(const ParsedImport& base, const ParsedImport& left, const ParsedImport& right);
bool import_is_preserved(const ParsedImport& before, const ParsedImport& after);
std::vector<NameConflict> detect_name_conflicts(const std::vector<ParsedImport>& imports);

}  // namespace zorv::import_utils
