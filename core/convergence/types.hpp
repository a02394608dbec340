#pragma once
// The working records of the convergence pipeline: structural units, conflict
// regions and their classification, proposals, per-region outcomes,
// escalations and verification results, plus the interfaces behind which the
// pipeline holds its verifier and resolvers. Everything is a plain value;
// copies are deep and nothing is shared.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/trust_level.hpp"

namespace zorv {

// The numbers are fixed; rules compare them numerically.
enum class UnitKind : std::uint8_t {
  Import = 0,
  Definition = 1,
  Statement = 2,
  IntraFunction = 3,
  Comment = 4,
  Blank = 5,
  Other = 6,
};

std::string_view json_text(UnitKind kind);
std::string_view display_name(UnitKind kind);
std::optional<UnitKind> unit_kind_from_text(std::string_view text);

struct StructuralUnit {
  UnitKind kind = UnitKind::Other;
  std::optional<std::string> name;
  std::string content;
  std::uint64_t start_line = 0;  // from 0
  std::uint64_t end_line = 0;    // one past the last line
  std::map<std::string, std::string> metadata;
  std::vector<StructuralUnit> children;  // never filled

  // A unit with these five values, no metadata and no children.
  static StructuralUnit make(UnitKind kind, std::optional<std::string> name, std::uint64_t start_line,
                             std::uint64_t end_line, std::string content);

  bool operator==(const StructuralUnit&) const = default;
};

enum class ConflictType : std::uint8_t {
  Clean = 0,
  LeftOnly = 1,
  RightOnly = 2,
  BothInserted = 3,
  DeleteVsModify = 4,
  BothModified = 5,
  BothDeleted = 6,
};

std::string_view json_text(ConflictType type);
std::string_view display_name(ConflictType type);
std::optional<ConflictType> conflict_type_from_text(std::string_view text);

enum class ConflictScope : std::uint8_t {
  Import = 0,
  Definition = 1,
  IntraFunction = 2,
  Mixed = 3,
};

std::string_view json_text(ConflictScope scope);
std::string_view display_name(ConflictScope scope);
std::optional<ConflictScope> conflict_scope_from_text(std::string_view text);

// The scope of the left kinds followed by the right kinds (blank units
// already left out by the caller): all imports, all definitions, all
// statements / intra-function units, otherwise (or when empty) Mixed.
ConflictScope conflict_scope_from_unit_kinds(const std::vector<UnitKind>& left_kinds,
                                             const std::vector<UnitKind>& right_kinds);

using LineRange = std::pair<std::uint64_t, std::uint64_t>;

struct StructuralConflictRegion {
  std::vector<StructuralUnit> base_units;
  std::vector<StructuralUnit> left_units;
  std::vector<StructuralUnit> right_units;
  LineRange base_range{0, 0};   // (base_start, base_start + base lines)
  LineRange left_range{0, 0};   // (0, left lines)
  LineRange right_range{0, 0};  // (0, right lines)

  bool operator==(const StructuralConflictRegion&) const = default;
};

struct ClassifiedConflict {
  StructuralConflictRegion region;
  std::vector<UnitKind> left_kinds;   // blank units left out
  std::vector<UnitKind> right_kinds;  // blank units left out
  bool shared_definition = false;
  ConflictScope scope = ConflictScope::Mixed;
  bool delete_vs_modify = false;
  ConflictType conflict_type = ConflictType::Clean;

  bool operator==(const ClassifiedConflict&) const = default;
};

struct ResolutionProposal {
  std::string strategy;
  std::string content;  // lines separated by "\n"
  std::string explanation;
  std::vector<std::string> warnings;
  double confidence = 0.0;

  bool operator==(const ResolutionProposal&) const = default;
};

enum class EscalationReasonKind : std::uint8_t {
  DeleteVsModify = 0,
  NoPatternMatch = 1,
  LowConfidence = 2,
  ConflictingSpecs = 3,
  LowLlmConfidence = 4,
  LlmSanityCheckFailed = 5,
  VerificationFailed = 6,
  InternalError = 7,
};

std::string_view json_text(EscalationReasonKind kind);
std::string_view display_name(EscalationReasonKind kind);
std::optional<EscalationReasonKind> escalation_reason_kind_from_text(std::string_view text);

// Why a region goes to a person; only InternalError carries a text.
struct EscalationReason {
  EscalationReasonKind kind = EscalationReasonKind::NoPatternMatch;
  std::string error;  // InternalError only

  static EscalationReason internal_error(std::string text) {
    return {EscalationReasonKind::InternalError, std::move(text)};
  }

  bool operator==(const EscalationReason&) const = default;
};

inline EscalationReason escalation_reason(EscalationReasonKind kind) { return {kind, {}}; }

// The state's name; InternalError as InternalError("text") with the text
// escaped like a string literal.
std::string to_text(const EscalationReason& reason);

// A double-quoted string literal of the text: quotes, backslashes and control
// characters escaped with a backslash.
std::string quote_literal(std::string_view text);

struct RegionResolutionStatus {
  enum class Kind : std::uint8_t { Resolved, Escalated };

  Kind kind = Kind::Escalated;
  // Resolved
  std::string content;
  std::string strategy;
  double confidence = 0.0;
  std::uint8_t phase = 0;  // 3 patterns, 4 spec-aware, 5 language model
  // Escalated
  std::string message;
  EscalationReason reason;

  static RegionResolutionStatus resolved(std::string content, std::string strategy, double confidence,
                                         std::uint8_t phase);
  static RegionResolutionStatus escalated(std::string message, EscalationReason reason);

  bool is_resolved() const { return kind == Kind::Resolved; }
  bool operator==(const RegionResolutionStatus&) const = default;
};

struct RegionOutcome {
  ClassifiedConflict conflict;
  std::optional<ResolutionProposal> proposal;
  RegionResolutionStatus status;
};

struct EscalationRecord {
  std::string file_path;
  std::string base_content;
  std::string left_content;
  std::string right_content;
  std::string left_spec;
  std::string right_spec;
  std::string recommended_action;
  std::optional<ResolutionProposal> suggestion;
  EscalationReason reason;
  ConflictType conflict_type = ConflictType::BothModified;
};

enum class VerificationVerdict : std::uint8_t { Passed = 0, PassedWithWarnings = 1, Failed = 2 };

std::string_view json_text(VerificationVerdict verdict);
std::string_view display_name(VerificationVerdict verdict);
std::optional<VerificationVerdict> verification_verdict_from_text(std::string_view text);

struct VerificationResult {
  std::vector<std::string> issues;
  bool passed = true;  // false exactly when verdict is Failed
  VerificationVerdict verdict = VerificationVerdict::Passed;
};

// Facts about the two specs of a file, for the spec-aware resolver.
struct SpecContext {
  std::vector<std::string> left_file_scope;
  std::vector<std::string> right_file_scope;
  std::string left_intent;
  std::string right_intent;
  std::vector<std::string> left_criteria;
  std::vector<std::string> right_criteria;
  std::vector<std::string> left_notes;
  std::vector<std::string> right_notes;
  std::string file_path;
};

struct PipelineInput {
  std::string file_path;
  std::string base;
  std::string left;
  std::string right;
  std::string left_spec;
  std::string right_spec;
  std::optional<SpecContext> spec_context;
  std::optional<TrustLevel> left_trust;   // absent when unknown
  std::optional<TrustLevel> right_trust;  // absent when unknown
};

// The resolution of one conflict region handed to the rebuild; only `lines`
// is read there.
struct RegionResolution {
  std::vector<std::string> lines;
  std::string strategy;
  double confidence = 0.0;

  bool operator==(const RegionResolution&) const = default;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual VerificationResult verify(std::string_view merged, std::string_view file_path) const = 0;
};

class SpecResolver {
 public:
  virtual ~SpecResolver() = default;
  // Absent means the resolver declines.
  virtual std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                                    const std::optional<ResolutionProposal>& suggestion,
                                                    const SpecContext& context) const = 0;
};

class LlmResolver {
 public:
  virtual ~LlmResolver() = default;
  virtual std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                                    const std::optional<ResolutionProposal>& suggestion,
                                                    std::string_view file_path) const = 0;
};

class LlmBackend {
 public:
  virtual ~LlmBackend() = default;
  // The model's answer, or absent when there is none.
  virtual std::optional<std::string> complete(std::string_view prompt) const = 0;
  virtual std::string model_name() const = 0;
};

}  // namespace zorv
