/*
 * Settles a conflicting region by two independent routes, each returning a proposal with a
 * confidence, or nothing when it has no answer. The first weighs file scopes, then
 * delete-against-modify evidence, then the wording of both intents, and the first step that
 * decides ends the search. The second turns the conflict into a prompt, passes it to a backend and
 * scores the reply by comparing its size, structure and names with the two sides. An earlier
 * suggestion, if given, is confirmed by the first route and quoted in the prompt by the second.
 * The functions keep no state between calls; the only member is the backend, set on construction.
 */
#include "core/convergence/resolvers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/phases.hpp"
#include "core/store/ignore.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

constexpr std::array<std::string_view, 18> kStopWords = {
    "the",   "and",     "for",     "with",     "from", "that", "this",   "into",     "added",
    "updated", "changed", "modified", "code", "file", "module", "function", "class", "method"};

constexpr std::array<std::string_view, 7> kNegations = {"remove", "delete", "drop", "revert",
                                                        "undo",   "disable", "strip"};

// Pieces between runs of Unicode white space.
std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  for (char32_t c : text::decode_utf8(s)) {
    if (text::is_whitespace(c)) {
      // A moved-from string has an unspecified value, so the clear below is what makes it safe to
      // append to again. The emptiness test makes a run of several spaces yield no empty pieces.
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      text::append_utf8(current, c);
    }
  }
  // The last word has no white space after it to trigger the push in the loop.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Expects lower-case input, because the stop words are compared exactly. Punctuation stays
// attached to a word: "parser," is kept with its comma.
std::vector<std::string> keywords(std::string_view lowered) {
  std::vector<std::string> out;
  for (auto& piece : split_whitespace(lowered)) {
    // The length is in bytes, so a word of two two-byte letters passes.
    if (piece.size() < 4) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), piece) != kStopWords.end()) continue;
    out.push_back(std::move(piece));
  }
  return out;
}

bool contains_any(std::string_view s, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return contains(s, w); });
}

// Takes the confidence before the warnings, the reverse of the field order in the struct, so that
// callers without warnings can leave them out.
ResolutionProposal proposal(std::string strategy, std::string content, std::string explanation, double confidence,
                            std::vector<std::string> warnings = {}) {
  return ResolutionProposal{std::move(strategy), std::move(content), std::move(explanation), std::move(warnings),
                            confidence};
}

}  // namespace

std::string truncate(std::string_view text) {
  if (text.size() <= 60) return std::string(text);
  // Index 60 is valid because the text is longer than 60 bytes. While the byte there continues a
  // UTF-8 character, the cut moves back: with a three-byte character at bytes 59 to 61 it stops at
  // 59, and the whole character is left out.
  std::size_t end = 60;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The form of each pattern picks its matching rule, and one match is enough. An empty list covers
// no file.
bool file_in_scope(std::string_view path, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    // Must come first, since back() on an empty string is undefined.
    if (p.empty()) {
      if (path.empty() || starts(path, "/")) return true;
    } else if (p.back() == '/') {
      // "src/" covers "src/a.c" and the folder path "src" itself, but not "src2/a.c".
      if (starts(path, p) || path == std::string_view(p).substr(0, p.size() - 1)) return true;
    } else if (contains(p, "*")) {
      if (glob_match(p, path)) return true;
    } else if (path == p || (starts(path, p) && path.size() > p.size() && path[p.size()] == '/')) {
      // A plain pattern names a file or a folder: "src" covers "src" and "src/a.c", while
      // "srcs/a.c" fails because the character after the prefix is not a slash.
      return true;
    }
  }
  return false;
}

// True if any criterion, any note or the intent mentions the full path, the file name or its stem,
// ignoring case. These are substring searches, so a match may lie inside a longer word.
bool spec_references_file(const std::vector<std::string>& criteria, const std::vector<std::string>& notes,
                          std::string_view intent, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The stem ends at the first dot, so "diff3.test.cpp" gives "diff3" and ".gitignore" gives an
  // empty stem.
  const std::size_t dot = name.find('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string lpath = text::to_lower(path);
  const std::string lname = text::to_lower(name);
  const std::string lstem = text::to_lower(stem);
  const auto mentions = [&](std::string_view t) {
    const std::string lt = text::to_lower(t);
    // The minimum length keeps one- and two-byte stems from matching ordinary words, and an empty
    // stem from matching every text.
    return contains(lt, lpath) || contains(lt, lname) || (lstem.size() >= 3 && contains(lt, lstem));
  };
  for (const auto& c : criteria)
    if (mentions(c)) return true;
  for (const auto& n : notes)
    if (mentions(n)) return true;
  return mentions(intent);
}

std::optional<ResolutionProposal> SpecAwareResolver::resolve(const ClassifiedConflict& conflict,
                                                             const std::optional<ResolutionProposal>& suggestion,
                                                             const SpecContext& context) const {
  const auto& region = conflict.region;
  const bool l_scope = file_in_scope(context.file_path, context.left_file_scope);
  const bool r_scope = file_in_scope(context.file_path, context.right_file_scope);
  // Scope decides only when exactly one side covers the file. If both do or neither does,
  // including when both lists are empty, the later steps judge the region.
  if (l_scope && !r_scope)
    return proposal("spec_scope_authority", units_to_content(region.left_units),
                    fmt::format("Left spec owns '{}' (in file_scope); right spec does not", context.file_path), 0.9);
  if (r_scope && !l_scope)
    return proposal("spec_scope_authority", units_to_content(region.right_units),
                    fmt::format("Right spec owns '{}' (in file_scope); left spec does not", context.file_path), 0.9);

  if (conflict.conflict_type == ConflictType::DeleteVsModify &&
      (region.left_units.empty() || region.right_units.empty())) {
    // An empty side is the deleting one; if both are empty, the left counts as deleting.
    const bool left_deletes = region.left_units.empty();
    // d tells whether the deleting side's spec mentions the file, m below whether the modifying
    // side's does. Only a difference between them decides; equal answers fall through to the
    // intents.
    const bool d = left_deletes
                       ? spec_references_file(context.left_criteria, context.left_notes, context.left_intent,
                                              context.file_path)
                       : spec_references_file(context.right_criteria, context.right_notes, context.right_intent,
                                              context.file_path);
    const bool m = left_deletes
                       ? spec_references_file(context.right_criteria, context.right_notes, context.right_intent,
                                              context.file_path)
                       : spec_references_file(context.left_criteria, context.left_notes, context.left_intent,
                                              context.file_path);
    // The empty content is the proposed deletion, not a missing result.
    if (d && !m)
      return proposal("spec_delete_confirmation", "",
                      fmt::format("Deleting agent's spec explicitly references '{}'; modifying agent's does not — "
                                  "deletion is intentional",
                                  context.file_path),
                      0.85);
    if (m && !d)
      return proposal("spec_delete_confirmation",
                      units_to_content(left_deletes ? region.right_units : region.left_units),
                      fmt::format("Modifying agent's spec explicitly references '{}'; deleting agent's does not — "
                                  "keeping modification",
                                  context.file_path),
                      0.85);
  }

  if (suggestion && !context.left_intent.empty() && !context.right_intent.empty()) {
    const std::string li = text::to_lower(context.left_intent);
    const std::string ri = text::to_lower(context.right_intent);
    const auto lk = keywords(li);
    const auto rk = keywords(ri);
    for (std::string_view neg : kNegations) {
      // A negation in one intent clashes when that same intent also holds a keyword of the other.
      // "remove legacy parser" against "extend parser cache" shares "parser", so nothing is
      // confirmed. The negation is searched as a substring, so "removed" counts as well.
      if (contains(li, neg) && contains_any(li, rk)) return std::nullopt;
      if (contains(ri, neg) && contains_any(ri, lk)) return std::nullopt;
    }
    // Content and warnings are carried over from the suggestion, while its strategy and confidence
    // are replaced: the result has 0.85 whatever the suggestion had.
    return proposal("spec_intent_compatibility", suggestion->content,
                    fmt::format("Both agents' intents are compatible (left: '{}', right: '{}'); confirming Phase 3 "
                                "suggestion '{}'",
                                truncate(context.left_intent), truncate(context.right_intent), suggestion->strategy),
                    0.85, suggestion->warnings);
  }
  return std::nullopt;
}

// --- language-model resolver ---

std::optional<std::string> NoOpBackend::complete(std::string_view) const { return std::nullopt; }
std::string NoOpBackend::model_name() const { return "none"; }

StructuredLlmResolver::StructuredLlmResolver(std::unique_ptr<LlmBackend> backend) : backend_(std::move(backend)) {
  // Keeps backend_ non-null, which resolve() and backend() rely on when they dereference it
  // without a check.
  if (!backend_) backend_ = std::make_unique<NoOpBackend>();
}

namespace {

std::string_view describe(ConflictType type) {
  switch (type) {
    case ConflictType::Clean: return "No conflict (clean merge)";
    case ConflictType::LeftOnly: return "Only the left side changed this region";
    case ConflictType::RightOnly: return "Only the right side changed this region";
    case ConflictType::BothInserted: return "Both sides inserted new content at the same location";
    case ConflictType::DeleteVsModify: return "One side deleted content that the other modified";
    case ConflictType::BothModified: return "Both sides modified the same region";
    case ConflictType::BothDeleted: return "Both sides deleted this region";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about an unhandled new one.
  return "Both sides modified the same region";
}

// Counts the content alone, without the line breaks that joining the units adds.
std::size_t content_bytes(const std::vector<StructuralUnit>& units) {
  std::size_t n = 0;
  for (const auto& u : units) n += u.content.size();
  return n;
}

}  // namespace

std::string units_to_text(const std::vector<StructuralUnit>& units) {
  // Shows the model that a side is empty instead of leaving a blank between the fences. Proposals
  // use units_to_content directly, so this placeholder does not enter their content.
  if (units.empty()) return "(empty)";
  return units_to_content(units);
}

// The reply format asked for at the end is what parse_llm_response() reads, so the two must change
// together.
std::string build_merge_prompt(const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
                               std::string_view file_path) {
  std::string p;
  const auto line = [&](std::string_view s) {
    p += s;
    p += '\n';
  };
  constexpr std::string_view kFence = "```";
  line("You are a code merge assistant. Your task is to merge two conflicting versions of a code region into a "
       "single correct result.");
  line("");
  line("## File");
  line(file_path);
  line("");
  line("## Conflict Type");
  line(describe(conflict.conflict_type));
  line("");
  line("## Scope");
  line(display_name(conflict.scope));
  line("");
  line("## Base Version (common ancestor)");
  line(kFence);
  line(units_to_text(conflict.region.base_units));
  line(kFence);
  line("");
  line("## Left Version (Agent A)");
  line(kFence);
  line(units_to_text(conflict.region.left_units));
  line(kFence);
  line("");
  line("## Right Version (Agent B)");
  line(kFence);
  line(units_to_text(conflict.region.right_units));
  line(kFence);
  line("");
  if (suggestion) {
    // The confidence is a fraction, so 0.85 is printed as 85%.
    line(fmt::format("## Phase 3 Suggestion (confidence: {:.0f}%)", suggestion->confidence * 100.0));
    line(fmt::format("Pattern: {}", suggestion->strategy));
    line(fmt::format("Explanation: {}", suggestion->explanation));
    line("Proposed content:");
    line(kFence);
    line(suggestion->content);
    line(kFence);
  } else {
    line("## No Phase 3 suggestion available.");
  }
  line("");
  line("## Instructions");
  line("1. Merge the left and right versions into a single correct result.");
  line("2. Preserve ALL intentional changes from both sides.");
  line("3. Do NOT silently drop any content — if content was added by either side, include it.");
  // The parser looks for this exact word, in capitals, at the start of the trimmed answer.
  line("4. If the changes are truly incompatible, respond with EXACTLY \"INCOMPATIBLE\" on the first line.");
  line("5. Otherwise, respond with ONLY the merged code — no explanation, no markdown fences, no commentary.");
  return p;
}

std::optional<ResolutionProposal> parse_llm_response(std::string_view response, const ClassifiedConflict& conflict,
                                                     std::string_view file_path) {
  const std::string_view trimmed = text::trim(response);
  if (trimmed.empty()) return std::nullopt;
  // Only the prefix is tested, so an explanation after the word does not matter.
  if (starts(trimmed, "INCOMPATIBLE")) return std::nullopt;

  // These views point into the response and serve only to find and remove a fence pair. Each line
  // before a line feed also loses its trailing carriage return.
  std::vector<std::string_view> lines;
  {
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = trimmed.find('\n', start);
      std::string_view l = trimmed.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
      lines.push_back(l);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  std::string merged;
  // Two lines are required because a lone fence would otherwise count as both opening and closing.
  // The opening line may carry a language tag; the closing one must be the bare fence.
  if (lines.size() >= 2 && starts(lines.front(), "```") && text::trim(lines.back()) == "```") {
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
      if (k > 1) merged += '\n';
      merged += lines[k];
    }
  } else {
    // Without a surrounding fence pair the trimmed answer is kept whole, with its inner line
    // endings unchanged.
    merged = std::string(trimmed);
  }
  // Reached by a fence pair with nothing between, so this route never proposes an empty result.
  if (merged.empty()) return std::nullopt;

  const auto& region = conflict.region;
  const std::size_t lt = content_bytes(region.left_units);
  const std::size_t rt = content_bytes(region.right_units);
  double confidence = 0.7;
  // A merge below a third of the smaller side suggests lost content: with sides of 90 and 300
  // bytes, 29 bytes drop the confidence to 0.4. If one side is empty the limit is 0 and this never
  // applies.
  if (merged.size() < std::min(lt, rt) / 3) confidence = 0.7 - 0.3;
  // Two insertions should both survive, so the result is expected to be at least as long as the
  // larger one. This adds to the deduction above, giving 0.25 when both apply.
  if (conflict.conflict_type == ConflictType::BothInserted && merged.size() < std::max(lt, rt)) confidence -= 0.15;

  const auto analyzer = analyzer_for_path(file_path);
  if (analyzer->name() != "generic") {
    const auto units = analyzer->parse_structure(merged);
    const auto other = static_cast<std::size_t>(
        std::count_if(units.begin(), units.end(), [](const StructuralUnit& u) { return u.kind == UnitKind::Other; }));
    // More than half the units must be Other: 3 of 5 lowers the confidence, 2 of 4 does not.
    // Doubling the count avoids a rounding division.
    if (!units.empty() && other * 2 > units.size()) confidence -= 0.2;
  }

  // Counts the named imports and definitions of both sides; a name present on both is counted
  // twice.
  std::size_t names = 0, missing = 0;
  for (const auto* side : {&region.left_units, &region.right_units}) {
    for (const auto& u : *side) {
      if ((u.kind != UnitKind::Import && u.kind != UnitKind::Definition) || !u.name) continue;
      ++names;
      if (!contains(merged, *u.name)) ++missing;
    }
  }
  if (names > 0) {
    const double share = static_cast<double>(missing) / static_cast<double>(names);
    // With 5 names, 3 missing is a share of 0.6 and costs 0.25, while 1 missing costs 0.1. Exactly
    // half still falls under the smaller deduction.
    if (share > 0.5) confidence -= 0.25;
    else if (share > 0.0) confidence -= 0.1;
  }
  confidence = std::clamp(confidence, 0.0, 1.0);
  // The deductions can add up to more than the starting 0.7, which the clamp turns into 0. The
  // small threshold also catches a rounding remainder where they cancel it exactly, as 0.3, 0.15
  // and 0.25 do.
  if (confidence < 0.01) return std::nullopt;
  return ResolutionProposal{"llm-assisted", std::move(merged), "Resolved by LLM-assisted merge", {}, confidence};
}

std::optional<ResolutionProposal> StructuredLlmResolver::resolve(const ClassifiedConflict& conflict,
                                                                 const std::optional<ResolutionProposal>& suggestion,
                                                                 std::string_view file_path) const {
  // Returns before the prompt is built, so a clean region costs no backend call.
  if (conflict.conflict_type == ConflictType::Clean) return std::nullopt;
  const std::string prompt = build_merge_prompt(conflict, suggestion, file_path);
  const auto answer = backend_->complete(prompt);
  if (!answer) return std::nullopt;
  auto p = parse_llm_response(*answer, conflict, file_path);
  if (!p) return std::nullopt;
  // Replaces the plain strategy set by the parser, so the proposal records which model answered.
  p->strategy = fmt::format("llm-assisted({})", backend_->model_name());
  return p;
}

}  // namespace zorv
