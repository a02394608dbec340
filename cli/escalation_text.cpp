/*
 * Puts a merge conflict that was left to a person into words: the reason, the places in both
 * files, any further detail and the command to run next. escalation_block assembles these from
 * reason_words, region_places and detail, and takes the closing line ready-made from its caller,
 * for which next_for_kept and next_for_unkept supply wording. reason_words and detail read the
 * same stored fields and split the message between them, so a change to one has to be matched in
 * the other.
 */
#include "cli/escalation_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/output.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"

namespace zorv::cli {

namespace {

// Serves both to recognise this kind of reason and to cut the prefix off, so it has to equal the
// stored text exactly, including the final space.
constexpr std::string_view kSealTreePrefix = "True conflict in seal-tree merge: ";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  // The separator depends on whether anything has been written yet, so "left" and "right" with "|"
  // give "left|right", and an empty list gives an empty string.
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

// What the merge checks said beyond the reason itself: nothing when the
// action is the stock text of its reason.
std::optional<std::string> detail(const PipelineEscalation& e) {
  if (e.reason.starts_with(kSealTreePrefix)) {
    // The regions are named in base lines there; the places below say it
    // in the person's files. A refused clean merge says why after them.
    if (!e.regions.empty() && e.reason.find("base@") != std::string::npos) return std::nullopt;
    // The rest after the prefix is the explanation, which reason_words does not repeat.
    return e.reason.substr(kSealTreePrefix.size());
  }
  std::string_view action = e.recommended_action;
  if (e.reason == "workspace-conflict") {
    // Only a refused clean merge says more than the reason: after the sides.
    constexpr std::string_view kSides = "' of accumulated and workspace '";
    // The second search starts after the sides text, so a "': " earlier in the action is not taken
    // for the end of the workspace name. An action ending in "' of accumulated and workspace 'w1':
    // bad syntax" yields "bad syntax"; the 3 skips the quote, colon and space.
    const std::size_t sides = action.find(kSides);
    const std::size_t why = sides == std::string_view::npos ? sides : action.find("': ", sides + kSides.size());
    if (why == std::string_view::npos) return std::nullopt;
    return std::string(action.substr(why + 3));
  }
  const auto kind = escalation_reason_kind_from_text(e.reason);
  // An internal error keeps its whole action, as reason_words says nothing more specific for it.
  if (kind && *kind != EscalationReasonKind::InternalError) {
    // The stock text of the reason says what the reason words say.
    const std::string stock = recommended_action(escalation_reason(*kind));
    // What remains is the part added to the stock text: stock text followed by ", and check the
    // imports" leaves "check the imports". An action equal to the stock text ends up empty and
    // gives no detail.
    if (action.starts_with(stock)) action.remove_prefix(stock.size());
    if (action.starts_with(", and ")) action.remove_prefix(std::string_view(", and ").size());
  }
  if (kind == EscalationReasonKind::VerificationFailed && action.starts_with("Verification failed: ")) {
    action.remove_prefix(std::string_view("Verification failed: ").size());
  }
  if (action.empty()) return std::nullopt;
  return std::string(action);
}

}  // namespace

std::string line_span(std::uint64_t start, std::uint64_t count) {
  // An empty span has no last line, so it is handled before the subtraction below. A start of 2
  // with a count of 2 ends at 2 + 2 - 1 = 3.
  if (count == 0) return fmt::format("none (before line {})", start);
  if (count == 1) return fmt::format("line {}", start);
  return fmt::format("lines {}-{}", start, start + count - 1);
}

std::string region_places(const EscalationRegion& r) {
  return "left " + line_span(r.left_start, r.left_lines) + ", right " + line_span(r.right_start, r.right_lines);
}

std::string region_places(const ConflictRegion& r) {
  // This region type holds the lines themselves, so their number is the count, and both overloads
  // share one wording.
  return region_places(EscalationRegion{.left_start = r.left_start,
                                        .left_lines = r.left_lines.size(),
                                        .right_start = r.right_start,
                                        .right_lines = r.right_lines.size()});
}

std::string reason_words(const PipelineEscalation& e) {
  if (e.reason.starts_with(kSealTreePrefix)) {
    // This is the reverse of the test in detail: when the words are "both specs changed the same
    // lines", detail stays silent.
    return e.regions.empty() || e.reason.find("base@") == std::string::npos
               ? "the specs' changes do not overlap, but merged they make a wrong file"
               : "both specs changed the same lines";
  }
  if (e.reason == "workspace-conflict") return "both sides changed the same lines";
  if (e.reason == "FileDirectoryClash") return "one side has a file where the other has a directory";
  if (e.reason == "RenamedApart") return "both sides moved this file, each to a name of its own";
  if (e.reason == "NameRemovedElsewhere")
    return "one side's new code uses a name the other side renamed or removed in another file";
  if (e.reason == "NameDeclaredTwice")
    return "both sides declare one name, each in a file of its own, in one package";
  if (e.reason == "MigrationsForked") return "both sides add a migration to one chain, and merged the chain forks";
  if (e.reason == "LineBreaks") return "the sides end their lines differently, and a merge cannot keep each ending";
  const auto kind = escalation_reason_kind_from_text(e.reason);
  if (!kind) {
    // Catches a reason that begins with this name but was not recognised as a known kind, such as
    // one with more text after it.
    if (e.reason.starts_with("InternalError")) return "an internal error stopped the merge";
    return safe_text(e.reason);
  }
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The return after the switch covers a value outside the enumeration.
  switch (*kind) {
    case EscalationReasonKind::DeleteVsModify: return "one side deleted lines the other side changed";
    case EscalationReasonKind::NoPatternMatch: return "both sides changed the same lines, and no rule merges them";
    case EscalationReasonKind::LowConfidence: return "a rule matched, but not surely enough to apply it";
    case EscalationReasonKind::ConflictingSpecs: return "the specs ask for different changes to these lines";
    case EscalationReasonKind::LowLlmConfidence:
    case EscalationReasonKind::LlmSanityCheckFailed: return "no resolution was sure enough to apply";
    case EscalationReasonKind::VerificationFailed:
      return "the two changes merge line by line, but the merged file fails a check";
    case EscalationReasonKind::InternalError: return "an internal error stopped the merge";
  }
  return safe_text(e.reason);
}

std::string accept_choices(const PipelineEscalation& e) {
  // A side can be written from its text or from a stored object with a non-empty name.
  const auto writable = [](const std::optional<std::string>& text, const std::optional<std::string>& object) {
    return text || (object && !object->empty());
  };
  std::vector<std::string> choices;
  if (e.suggested_content) choices.emplace_back("best");
  if (writable(e.left_content, e.left_object)) choices.emplace_back("left");
  if (writable(e.right_content, e.right_object)) choices.emplace_back("right");
  // Joining the sides needs both texts at hand. With the left text and only an object for the
  // right, the choices are "left|right".
  if (e.left_content && e.right_content) choices.emplace_back("both");
  return join(choices, "|");
}

std::string escalation_block(const Context& ctx, const PipelineEscalation& e, std::string_view indent,
                             const std::string& next, const BlockExtras& extras) {
  const std::string in(indent);
  std::string out = in + ctx.red(glyph::kFail) + " " + ctx.red(safe_text(e.file_path)) + ": " + reason_words(e);
  // A confidence of 0.85 is shown as 85%.
  if (e.suggestion_confidence) {
    out += ctx.dim(fmt::format(" [confidence: {:.0f}%]", *e.suggestion_confidence * 100.0));
  }
  out += "\n";
  // The description of the work is preferred, and the spec ID stands in when there is none.
  out += in + "  " + ctx.cyan("left: ") + " " + safe_text(e.left_work.value_or(e.left_spec)) + "\n";
  out += in + "  " + ctx.cyan("right:") + " " + safe_text(e.right_work.value_or(e.right_spec)) + "\n";
  out += extras.after_heading;
  // Conflicts are numbered from 1, and the caller's extra lines follow the place they belong to.
  for (std::size_t i = 0; i < e.regions.size(); ++i) {
    out += in + "  " + fmt::format("conflict {}: {}", i + 1, region_places(e.regions[i])) + "\n";
    if (extras.under_region) out += extras.under_region(e.regions[i]);
  }
  if (const auto why = detail(e)) out += in + "  " + ctx.dim(safe_text(*why)) + "\n";
  if (!next.empty()) out += in + "  " + next + "\n";
  return out;
}

std::string next_for_kept(const Context& ctx, const PipelineEscalation& e) {
  const std::string path = safe_text(e.file_path);
  const std::string choices = accept_choices(e);
  // With nothing resolve could write, suggesting --accept would lead nowhere, so the advice is to
  // edit by hand.
  if (choices.empty()) return "next: put the version of " + path + " to keep in place by hand and seal it";
  return "next: " + ctx.cyan("zorv resolve " + path + " --accept " + choices) +
         " (to combine the sides, edit the file after it and seal it)";
}

std::string next_for_unkept(const Context& ctx, std::string_view path) {
  return "next: " + ctx.cyan("zorv converge-all --apply") + " keeps it for " +
         ctx.cyan("zorv resolve " + safe_text(path));
}

}  // namespace zorv::cli
