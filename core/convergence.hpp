#pragma once
// Convergence: the merge order of specs, the rule-based region resolver,
// language-aware import merging and the clean-up of a merged file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zorv {

// --- merge order and rule-based resolver ---
}  // namespace zorv

#include <unordered_set>

#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"

namespace zorv {

// One spec branch waiting to be merged by converge-all.
struct MergeCandidate {
  std::string spec_id;
  std::unordered_set<std::string> modified_files;
  std::uint64_t seal_count = 0;  // ties: larger first
};

// Greedy order: at each step the candidate whose files overlap least with
// the files merged so far, then the larger seal count, then the smaller id
// (bytes); a complete tie keeps input order.
std::vector<std::string> compute_merge_order(const std::vector<MergeCandidate>& candidates,
                                             const std::unordered_set<std::string>& already_merged);

struct RuleResolutionResult {
  std::string merged_content;
  std::vector<RegionResolution> resolutions;  // one per region, in order
  std::vector<ConflictRegion> unresolved;
  std::vector<PipelineEscalation> escalations;
  bool all_resolved = true;
};

// Resolves each conflict region of three_way_merge(base, left, right) with
// fixed textual rules and rebuilds the file; delete-vs-modify regions are
// always escalated. A rule that would lose a line either side wrote does
// not apply. The regions at `held_regions` (indexes, e.g. the pipeline's
// trust-held regions) are left unresolved: low-trust work is never applied
// automatically by this fallback either.
RuleResolutionResult resolve_conflict_regions(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right,
                                              const std::vector<ConflictRegion>& regions,
                                              std::string_view left_spec, std::string_view right_spec,
                                              const std::vector<std::size_t>& held_regions = {});

// The base lines followed by both sides' additions (the first side in spec
// order first); nothing when some base line is missing from a side or
// neither side added anything.
std::optional<std::vector<std::string>> try_additive_composition(const std::vector<std::string>& base_lines,
                                                                 const std::vector<std::string>& left_lines,
                                                                 const std::vector<std::string>& right_lines,
                                                                 bool left_first);

// The side's lines not accounted for by the base lines (trimmed, each base
// line accounting for one side line).
std::vector<std::string> extract_additions(const std::vector<std::string>& side_lines,
                                           const std::vector<std::string>& base_lines);

// Whether the lines are import statements only: import / from-import,
// re-exports (export ... from, export * from), use declarations, bodiless
// mod declarations, #include and require bindings; a statement may span
// several lines inside braces or a Go import block.
bool is_import_statement_region(const std::vector<std::string>& lines);
// --- end merge order and rule-based resolver ---

// --- import merging and clean-up ---
// Text-level import merging for the rule-based resolver and the clean-up of a
// merged file. Everything here is pure and never fails.

enum class ImportLanguage : std::uint8_t {
  JavaScript = 0,
  Python = 1,
  Rust = 2,
  Go = 3,
  CInclude = 4,
  Unknown = 5,
};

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

// Whether a line opens an import-like statement in any supported language
// (export declarations and Rust mod lines included).
bool is_import_line(std::string_view line);
// Whether a conflict side consists of import statements only.
bool is_import_region(const std::vector<std::string>& lines);
ImportLanguage detect_import_language(const std::vector<std::string>& lines);
std::optional<PyImport> parse_python_import(std::string_view line);
PythonImportGroup python_import_group(std::string_view module);
std::string render_python_import(const PyImport& import);
// One grouped, sorted block of the Python imports of both sides; a comment
// line stays above the import that follows it.
std::vector<std::string> merge_python_imports(const std::vector<std::string>& left,
                                              const std::vector<std::string>& right);
// Exactly two blank lines before every unindented "def " or "class " line.
std::string fix_python_formatting(std::string_view text);

bool is_go_stdlib(std::string_view spec);
// The import specs of Go lines, in order, duplicates kept; one-line imports
// with an alias, "_" or "." are specs too.
std::vector<std::string> extract_go_imports(const std::vector<std::string>& lines);
std::vector<std::string> merge_go_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right);

// Statements whose braces span several lines, one line each.
std::vector<std::string> join_multiline_imports(const std::vector<std::string>& lines);

struct JsImport {
  std::string module;  // quotes included
  std::optional<std::string> default_import;
  std::optional<std::string> namespace_name;
  std::vector<std::string> names;  // aliases included as written
  bool is_type_only = false;
  bool is_export = false;

  bool operator==(const JsImport&) const = default;
};

std::string render_js_import(const JsImport& import);
// The merged import and re-export statements of both sides, then the
// statements passed through. No binding of either side is dropped.
std::vector<std::string> merge_js_imports(const std::vector<std::string>& left,
                                          const std::vector<std::string>& right);

struct DecoratorGroup {
  std::string target;
  std::vector<std::string> decorators;

  bool operator==(const DecoratorGroup&) const = default;
};

bool is_decorator_line(std::string_view line);
std::vector<DecoratorGroup> parse_decorator_groups(const std::vector<std::string>& lines);
// Every "#[derive(...)]" line folded into one sorted derive, placed first.
std::vector<std::string> consolidate_rust_derives(const std::vector<std::string>& lines);

// Removes repeated imports, folds Python from-imports of one module, drops
// unused Python from-imports and fixes Python blank lines; `path` only picks
// the language.
std::string post_merge_cleanup(std::string_view text, std::string_view path);
// Whether `word` occurs in `text` between non-word bytes (ASCII letters,
// digits and "_" are word bytes).
bool contains_word(std::string_view text, std::string_view word);

// --- end import merging and clean-up ---

}  // namespace zorv
