#pragma once
// A generated merge corpus: real source files found on this machine (the
// Python standard library, Go packages, Rust crates, the npm packages of the
// build folder, JSON, YAML and TOML files), each made into two sides by unit-level edits whose right
// merge is known by construction: both edit sets applied to the base. The
// units are found by a scanner of its own, independent of the merge
// engine's analyzers, so that it does not share their blind spots.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/merge_corpus.hpp"

namespace zorv::testing {

enum class GenLanguage { Python, Go, Rust, JavaScript, Json, Yaml, Toml };
inline constexpr GenLanguage kGenLanguages[] = {GenLanguage::Python, GenLanguage::Go,   GenLanguage::Rust,
                                                GenLanguage::JavaScript, GenLanguage::Json, GenLanguage::Yaml,
                                                GenLanguage::Toml};
// JSON, YAML and TOML: files of keys and lists, not of code.
bool gen_data_language(GenLanguage language);
const char* gen_language_name(GenLanguage language);

// The kinds of parallel edits a case is made of.
enum class GenKind {
  AddFunctions,  // each side adds a top-level function
  AddMethods,    // each side adds a method to a class or impl block
  AddImports,    // each side adds an import
  AddItems,      // each side adds a struct field, a list item or (in a data file) a key
  EditBody,      // each side edits another statement of one body
  DeleteVsEdit,  // one side deletes a unit, the other edits another unit
  DeleteVsAdd,   // one side deletes a unit, the other adds a function
  RenameVsEdit,  // one side renames a function with its callers, the other edits elsewhere
  RenameVsAdd,   // one side renames a function with its callers, the other adds a function
  RenameVsCall,  // one side renames a function with its callers, the other adds code calling the old name:
                 // only escalation is right
  Conflict,      // both sides edit one statement differently: only escalation is right
};
inline constexpr GenKind kGenKinds[] = {GenKind::AddFunctions, GenKind::AddMethods,   GenKind::AddImports,
                                        GenKind::AddItems,     GenKind::EditBody,     GenKind::DeleteVsEdit,
                                        GenKind::DeleteVsAdd,  GenKind::RenameVsEdit, GenKind::RenameVsAdd,
                                        GenKind::RenameVsCall, GenKind::Conflict};
const char* gen_kind_name(GenKind kind);

// The source files of each language found on this machine, sorted, so that
// a seed picks the same file wherever the same packages are installed.
struct GenSources {
  std::map<GenLanguage, std::vector<std::filesystem::path>> files;
  bool has(GenLanguage language) const;
};
// `build_dir` holds the npm packages (mcp_client/node_modules).
GenSources find_gen_sources(const std::filesystem::path& build_dir);

struct GenCase {
  std::uint64_t seed = 0;
  GenLanguage language = GenLanguage::Python;
  GenKind kind = GenKind::AddFunctions;
  std::filesystem::path source;
  MergeScenario scenario;  // compared modulo layout
};

// The case of `seed` among `kinds` (all kinds when empty), in a language
// whose sources are present; none when no file of the seed's language takes
// any of the kinds. Data files take only AddItems.
std::optional<GenCase> generate_case(const GenSources& sources, std::uint64_t seed,
                                     const std::vector<GenKind>& kinds = {});

// A short unified-style diff of two texts, line by line, for failure reports.
std::string line_diff(const std::string& expected, const std::string& got, std::size_t max_lines = 60);

}  // namespace zorv::testing
