#pragma once
// Phase 6 of the convergence pipeline: fixed checks of a rebuilt file
// (conflict markers, a code file merged into nothing, bracket balance, text
// the analyzer cannot place, duplicate definitions and imports).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/types.hpp"
#include "core/foundation/language.hpp"

namespace zorv {

struct CheckResult {
  enum class Kind : std::uint8_t { Pass, Warning, Failure };

  Kind kind = Kind::Pass;
  std::vector<std::string> messages;
};

struct Definition;

// For each line, whether it starts in code as `language` reads it: false
// when it begins inside a block comment or a string spanning lines.
std::vector<bool> lines_starting_in_code(const std::vector<std::string_view>& lines, Language language);

// The name under which a definition must be unique in a file of
// `language`: Go methods qualified by their receiver, Rust trait impls
// named by trait and type and items under #[cfg] by it; nothing for what
// may repeat (Go init, Rust inherent impls and extern blocks, Python
// @overload stubs, TypeScript overload signatures, "_").
std::optional<std::string> definition_identity(const Definition& d, Language language);

// The key a line gives an entry of a mapping, a struct or an interface
// ("\"retries\": 3,", "name: string;", "name?: T;", "pub n: u32,"), as
// written (quotes kept), else empty. A line that only opens a block
// ("else:") or declares a variable ("x := 1") has none.
std::string_view entry_key(std::string_view line);

// Where a line starts as the language reads it: the brackets open before
// it (outside strings and comments) and whether it starts in code (not
// inside a block comment or a string spanning lines).
struct LineStart {
  std::size_t depth = 0;
  bool in_code = true;
};
std::vector<LineStart> line_starts(const std::vector<std::string_view>& lines, Language language);
class MergeTexts;
// The same for a text of a file merge, from the walk of its code the merge's
// checks share; made once per text and kept with it.
const std::vector<LineStart>& line_starts(MergeTexts& texts, std::string_view text);
// Each line's brackets outside strings and comments as `language` reads it,
// in order: "{}" for `fn f() { "{" }`, "" for a line inside a raw string.
std::vector<std::string> code_brackets(const std::vector<std::string_view>& lines, Language language);

// Why a text merged from a base and two sides (by the line merge alone, or
// with its conflict regions resolved) must not count as merged: it fails a
// whole-file check that the base and both sides pass (brackets that no
// longer balance, a name defined more often than in any of them, one key
// held more often by one block, one member defined more often in one class,
// impl, trait or Python function body), breaks a unit invariant
// (unit_invariant_problem), or, where those find nothing, it does not parse
// with its language's grammar although they all do. Empty when nothing
// speaks against it, and always for a file of no language the verifier
// reads but a data file's keys (data_key_problem).
std::string line_merge_problem(std::string_view file_path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged);
// The same, reading the texts through those of the file merge.
class MergeTexts;
std::string line_merge_problem(MergeTexts& texts, std::string_view base, std::string_view left, std::string_view right,
                               std::string_view merged);

class HardenedVerifier final : public Verifier {
 public:
  HardenedVerifier(double min_coverage, bool strict) : min_coverage_(min_coverage), strict_(strict) {}

  VerificationResult verify(std::string_view merged, std::string_view file_path) const override;
  // The same, reading the texts through those of the file merge.
  VerificationResult verify_shared(std::string_view merged, MergeTexts& texts) const;
  // The same for a merge of `inputs` (its base and sides): a check every
  // input fails with the same words (a name a test file's callbacks all
  // define, which the analyzer reads as top-level) is no failure of the
  // merge, only a warning.
  VerificationResult verify_merge(std::string_view merged, MergeTexts& texts,
                                  std::span<const std::string_view> inputs) const;

  double min_coverage() const { return min_coverage_; }
  bool strict() const { return strict_; }

 private:
  std::array<CheckResult, 6> checks_of(std::string_view text, MergeTexts& texts) const;

  double min_coverage_;
  bool strict_;
};

}  // namespace zorv
