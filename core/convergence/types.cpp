/*
 * Maps the pipeline's enums to text and back, and builds the records that describe units and
 * region outcomes. Each enum has one table here, and its json_text, display_name and from_text
 * functions all read that table, so writing and reading cannot drift apart. The remaining
 * functions derive a conflict's scope from the kinds of its units, fill in units and statuses, and
 * render an escalation reason as text. That last step takes the name from the reason table and
 * passes an internal error's message through quote_literal.
 */
#include "core/convergence/types.hpp"

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"

namespace zorv {

namespace {

// Each row holds the value, then its two texts, which are equal today but are looked up
// separately. A new enumerator needs both a row and a higher count in the table's type.
constexpr json::EnumTable<UnitKind, 7> kUnitKinds{{
    {UnitKind::Import, "Import", "Import"},
    {UnitKind::Definition, "Definition", "Definition"},
    {UnitKind::Statement, "Statement", "Statement"},
    {UnitKind::IntraFunction, "IntraFunction", "IntraFunction"},
    {UnitKind::Comment, "Comment", "Comment"},
    {UnitKind::Blank, "Blank", "Blank"},
    {UnitKind::Other, "Other", "Other"},
}};

constexpr json::EnumTable<ConflictType, 7> kConflictTypes{{
    {ConflictType::Clean, "Clean", "Clean"},
    {ConflictType::LeftOnly, "LeftOnly", "LeftOnly"},
    {ConflictType::RightOnly, "RightOnly", "RightOnly"},
    {ConflictType::BothInserted, "BothInserted", "BothInserted"},
    {ConflictType::DeleteVsModify, "DeleteVsModify", "DeleteVsModify"},
    {ConflictType::BothModified, "BothModified", "BothModified"},
    {ConflictType::BothDeleted, "BothDeleted", "BothDeleted"},
}};

constexpr json::EnumTable<ConflictScope, 4> kScopes{{
    {ConflictScope::Import, "Import", "Import"},
    {ConflictScope::Definition, "Definition", "Definition"},
    {ConflictScope::IntraFunction, "IntraFunction", "IntraFunction"},
    {ConflictScope::Mixed, "Mixed", "Mixed"},
}};

constexpr json::EnumTable<EscalationReasonKind, 8> kReasons{{
    {EscalationReasonKind::DeleteVsModify, "DeleteVsModify", "DeleteVsModify"},
    {EscalationReasonKind::NoPatternMatch, "NoPatternMatch", "NoPatternMatch"},
    {EscalationReasonKind::LowConfidence, "LowConfidence", "LowConfidence"},
    {EscalationReasonKind::ConflictingSpecs, "ConflictingSpecs", "ConflictingSpecs"},
    {EscalationReasonKind::LowLlmConfidence, "LowLlmConfidence", "LowLlmConfidence"},
    {EscalationReasonKind::LlmSanityCheckFailed, "LlmSanityCheckFailed", "LlmSanityCheckFailed"},
    {EscalationReasonKind::VerificationFailed, "VerificationFailed", "VerificationFailed"},
    {EscalationReasonKind::InternalError, "InternalError", "InternalError"},
}};

constexpr json::EnumTable<VerificationVerdict, 3> kVerdicts{{
    {VerificationVerdict::Passed, "Passed", "Passed"},
    {VerificationVerdict::PassedWithWarnings, "PassedWithWarnings", "PassedWithWarnings"},
    {VerificationVerdict::Failed, "Failed", "Failed"},
}};

}  // namespace

// The view refers to a string literal in the table, so it outlives the call and needs no copy.
std::string_view json_text(UnitKind kind) { return json::enum_entry(kUnitKinds, kind).json; }
std::string_view display_name(UnitKind kind) { return json::enum_entry(kUnitKinds, kind).display; }
std::optional<UnitKind> unit_kind_from_text(std::string_view text) { return json::enum_from_text(kUnitKinds, text); }

std::string_view json_text(ConflictType type) { return json::enum_entry(kConflictTypes, type).json; }
std::string_view display_name(ConflictType type) { return json::enum_entry(kConflictTypes, type).display; }
std::optional<ConflictType> conflict_type_from_text(std::string_view text) {
  return json::enum_from_text(kConflictTypes, text);
}

std::string_view json_text(ConflictScope scope) { return json::enum_entry(kScopes, scope).json; }
std::string_view display_name(ConflictScope scope) { return json::enum_entry(kScopes, scope).display; }
std::optional<ConflictScope> conflict_scope_from_text(std::string_view text) {
  return json::enum_from_text(kScopes, text);
}

std::string_view json_text(EscalationReasonKind kind) { return json::enum_entry(kReasons, kind).json; }
std::string_view display_name(EscalationReasonKind kind) { return json::enum_entry(kReasons, kind).display; }
std::optional<EscalationReasonKind> escalation_reason_kind_from_text(std::string_view text) {
  return json::enum_from_text(kReasons, text);
}

std::string_view json_text(VerificationVerdict verdict) { return json::enum_entry(kVerdicts, verdict).json; }
std::string_view display_name(VerificationVerdict verdict) { return json::enum_entry(kVerdicts, verdict).display; }
std::optional<VerificationVerdict> verification_verdict_from_text(std::string_view text) {
  return json::enum_from_text(kVerdicts, text);
}

StructuralUnit StructuralUnit::make(UnitKind kind, std::optional<std::string> name, std::uint64_t start_line,
                                    std::uint64_t end_line, std::string content) {
  StructuralUnit unit;
  unit.kind = kind;
  unit.name = std::move(name);
  unit.start_line = start_line;
  unit.end_line = end_line;
  unit.content = std::move(content);
  return unit;
}

ConflictScope conflict_scope_from_unit_kinds(const std::vector<UnitKind>& left_kinds,
                                             const std::vector<UnitKind>& right_kinds) {
  // Without this exit, two empty lists would pass the first test below, since a check over no
  // elements is true, and the scope would come out as Import.
  if (left_kinds.empty() && right_kinds.empty()) return ConflictScope::Mixed;
  // An empty side puts no limit on the result: no left kinds and one right Import still give
  // Import.
  const auto all = [&](auto pred) {
    for (UnitKind k : left_kinds)
      if (!pred(k)) return false;
    for (UnitKind k : right_kinds)
      if (!pred(k)) return false;
    return true;
  };
  if (all([](UnitKind k) { return k == UnitKind::Import; })) return ConflictScope::Import;
  if (all([](UnitKind k) { return k == UnitKind::Definition; })) return ConflictScope::Definition;
  // The two kinds may be mixed, so a Statement on the left and an IntraFunction on the right still
  // count as IntraFunction. An Import facing a Definition fails all three tests and ends as Mixed,
  // as does any list with a Comment or Other.
  if (all([](UnitKind k) { return k == UnitKind::Statement || k == UnitKind::IntraFunction; }))
    return ConflictScope::IntraFunction;
  return ConflictScope::Mixed;
}

std::string quote_literal(std::string_view text) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control range tested below,
  // so UTF-8 sequences are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string to_text(const EscalationReason& reason) {
  std::string name(json_text(reason.kind));
  // An error text of a"b gives InternalError("a\"b"). For every other kind the error field is
  // ignored, even if it is set.
  if (reason.kind == EscalationReasonKind::InternalError) return name + "(" + quote_literal(reason.error) + ")";
  return name;
}

// The message and reason keep their defaults, so a resolved status still holds the reason
// NoPatternMatch; check the kind before reading it.
RegionResolutionStatus RegionResolutionStatus::resolved(std::string content, std::string strategy, double confidence,
                                                        std::uint8_t phase) {
  RegionResolutionStatus s;
  s.kind = Kind::Resolved;
  s.content = std::move(content);
  s.strategy = std::move(strategy);
  s.confidence = confidence;
  s.phase = phase;
  return s;
}

// The content and strategy stay empty, and confidence and phase stay 0.
RegionResolutionStatus RegionResolutionStatus::escalated(std::string message, EscalationReason reason) {
  RegionResolutionStatus s;
  s.kind = Kind::Escalated;
  s.message = std::move(message);
  s.reason = std::move(reason);
  return s;
}

}  // namespace zorv
