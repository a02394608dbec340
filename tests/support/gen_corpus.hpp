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
#include <optional>
#include <string>
#include <string_view>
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
  // Kinds added later, run apart (by a kind list) so that the figures of
  // the kinds above stay comparable from seed to seed.
  MoveVsEdit,         // one side moves a function elsewhere, the other edits inside it
  ReorderVsAdd,       // one side swaps two neighbouring units, the other adds a function
  SignatureVsCall,    // one side adds a required parameter and passes it at every call, the other adds
                      // a call in the old form: only escalation is right
  WrapVsEdit,         // one side wraps a body in try/finally or a block, the other edits a line inside
  DeleteVsCall,       // one side deletes a function, the other calls it: only escalation is right
  SameAdd,            // both sides add the same function: it stands once
  SameNameAdd,        // both add different functions of one name: only escalation is right
  CommentVsEdit,      // one side rewords a comment, the other edits a statement near it
  ReturnTypeVsUse,    // one side changes what a function gives (Go: an error result too; Rust: a
                      // Result; Python, JavaScript: async), the other calls for the old: escalation
  FieldVsLiteral,     // one side adds a struct or dataclass field, the other builds one without it:
                      // escalation, except a Go keyed literal (the field's zero value)
  ImportRemoveVsUse,  // one side drops an import and its only use, the other adds a use: escalation
  // The third set, run apart for the same reason.
  EndItems,          // both sides append an item to one list literal or struct
  TopOfBody,         // both sides add a statement at the top of one body
  DecoratorVsEdit,   // one side adds a decorator or attribute to a function, the other edits its body
  ConstantVsUse,     // one side changes a constant's value, the other adds a use of its name
  ReformatVsEdit,    // one side breaks a call's arguments over lines, the other edits an argument
  ExtractVsEdit,     // one side extracts lines into a new function, the other edits one of them:
                     // the edit must follow the lines, or the merge escalates
  BothAddParameter,  // both add a parameter with a default to one function (Python, JavaScript):
                     // escalation unless it is the same one
  DefaultVsCaller,   // one side changes a default, the other adds a call leaving it out: escalation
  SameNameMethod,    // both add a method of one name, different bodies, to one class: escalation
  ClassConstants,    // both add a constant at the top of one class body
  // The fourth set, run apart for the same reason.
  NestedFunctions,    // both add a nested function or closure at the top of one body: different
                      // names merge, one name escalates
  MethodVsArrow,      // JavaScript: an object literal's method `m() {}` on one side, an arrow property
                      // `m: () => ...` of one name on the other: escalation
  InlineVsCall,       // one side inlines a helper at its only call and deletes it, the other adds a
                      // call of it: escalation
  RenameLocalVsUse,   // one side renames a local variable through one body, the other adds a line
                      // using the old name: escalation
  ReorderVsEdit,      // one side swaps two neighbouring functions, the other edits one of them: the
                      // edit follows the move
  ReturnShapeVsCaller,  // Python, JavaScript: one side makes a function return a pair instead of a
                        // value, the other adds a caller taking a value: escalation
  BothAddKeyword,     // Python: both add a keyword argument to one call; one name with different
                      // values escalates
  SameModuleImports,  // both import different names (or aliases) of one new module
  GoMethodsTwoFiles,  // Go: each side adds a method to one type, in another file of its package
                      // (the case is a project of two files): one name escalates
  // The fifth set, run apart for the same reason.
  BothChangeDefault,   // Python, JavaScript: both change one default value: the same value merges,
                       // two values escalate
  GeneratorVsCall,     // Python, JavaScript: one side makes a function nothing calls a generator, the
                       // other adds a call taking a plain value: escalation
  BothDecorators,      // both add a different decorator or attribute to one function: Python's order
                       // matters (escalation), Rust's attributes and Go's directives merge
  SameMethodAdd,       // both add the same method to one class, at one place or two: it stands once
  BothDelete,          // both delete one top-level unit (one side also edits elsewhere)
  ReindentVsEdit,      // one side re-indents a whole function (tabs to spaces, 2 to 4 or back), the
                       // other edits a statement in it: the edit in the new indentation
  BothAddKey,          // both add a key to one object literal or data block: two keys merge, one key
                       // with two values escalates
  SwapParamsVsCall,    // one side swaps two parameters of a function and its calls, the other adds a
                       // call in the old order: escalation
  CommentOutVsEdit,    // one side comments a statement out, the other changes a number in it:
                       // escalation
  RegistryAppend,      // both append a string to one module-level list written on one line
  DeleteFileVsEdit,    // one side deletes the whole file, the other edits it: escalation
  MoveToFileVsEdit,    // one side moves a function to a new file of the project (importing it back
                       // where the language needs that), the other edits it: the edit follows the
                       // function into the new file, or the merge escalates
  BothRename,          // both rename one function and its uses: to one name (merged) or two (escalation)
};
inline constexpr GenKind kGenKinds[] = {GenKind::AddFunctions, GenKind::AddMethods,   GenKind::AddImports,
                                        GenKind::AddItems,     GenKind::EditBody,     GenKind::DeleteVsEdit,
                                        GenKind::DeleteVsAdd,  GenKind::RenameVsEdit, GenKind::RenameVsAdd,
                                        GenKind::RenameVsCall, GenKind::Conflict};
inline constexpr GenKind kGenNewKinds[] = {
    GenKind::MoveVsEdit,    GenKind::ReorderVsAdd, GenKind::SignatureVsCall, GenKind::WrapVsEdit,
    GenKind::DeleteVsCall,  GenKind::SameAdd,      GenKind::SameNameAdd,     GenKind::CommentVsEdit,
    GenKind::ReturnTypeVsUse, GenKind::FieldVsLiteral, GenKind::ImportRemoveVsUse};
inline constexpr GenKind kGenThirdKinds[] = {
    GenKind::EndItems,      GenKind::TopOfBody,        GenKind::DecoratorVsEdit, GenKind::ConstantVsUse,
    GenKind::ReformatVsEdit, GenKind::ExtractVsEdit,   GenKind::BothAddParameter, GenKind::DefaultVsCaller,
    GenKind::SameNameMethod, GenKind::ClassConstants};
inline constexpr GenKind kGenFourthKinds[] = {
    GenKind::NestedFunctions,   GenKind::MethodVsArrow,       GenKind::InlineVsCall,
    GenKind::RenameLocalVsUse,  GenKind::ReorderVsEdit,       GenKind::ReturnShapeVsCaller,
    GenKind::BothAddKeyword,    GenKind::SameModuleImports,   GenKind::GoMethodsTwoFiles};
inline constexpr GenKind kGenFifthKinds[] = {
    GenKind::BothChangeDefault, GenKind::GeneratorVsCall,  GenKind::BothDecorators,   GenKind::SameMethodAdd,
    GenKind::BothDelete,        GenKind::ReindentVsEdit,   GenKind::BothAddKey,       GenKind::SwapParamsVsCall,
    GenKind::CommentOutVsEdit,  GenKind::RegistryAppend,   GenKind::DeleteFileVsEdit, GenKind::MoveToFileVsEdit,
    GenKind::BothRename};
const char* gen_kind_name(GenKind kind);
std::optional<GenKind> gen_kind_named(std::string_view name);

// A form of the whole file a case may be given, the same in every text.
enum class GenVariant {
  AsFound,
  Crlf,       // "\r\n" line endings
  NoNewline,  // no newline after the last line
  Retabbed,   // indentation by tabs where the file has spaces, by spaces where it has tabs
};
const char* gen_variant_name(GenVariant variant);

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
  GenVariant variant = GenVariant::AsFound;
  std::filesystem::path source;
  MergeScenario scenario;  // compared modulo layout
};

// The case of `seed` among `kinds` (all kinds when empty), in a language
// whose sources are present; none when no file of the seed's language takes
// any of the kinds. Data files take only AddItems and BothAddKey. With `variants` a code
// file's case comes in one of the forms of GenVariant, by the seed.
std::optional<GenCase> generate_case(const GenSources& sources, std::uint64_t seed,
                                     const std::vector<GenKind>& kinds = {}, bool variants = false);

// A short unified-style diff of two texts, line by line, for failure reports.
std::string line_diff(const std::string& expected, const std::string& got, std::size_t max_lines = 60);

}  // namespace zorv::testing
