/*
 * Merges one file and decides for each conflict region whether it can be resolved or must be
 * escalated. `run` tries the line merge first; if conflicts remain, the regions are parsed,
 * classified and handed to resolve_regions, which fills one slot per region in region order. A
 * single escalated region ends the run without merged content. Otherwise the merge plan rebuilds
 * the file from the slots, and verify_rebuilt accepts or refuses the text as a whole. The steps
 * share one PipelineResult, which gathers outcomes, escalations and timings, and `success` is set
 * only together with merged content.
 */
#include "core/convergence/pipeline.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/decompose.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/phases.hpp"
#include "core/convergence/resolvers.hpp"
#include "core/convergence/traceability.hpp"
#include "core/convergence/verifier.hpp"

namespace zorv {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The index must match the order of rows and columns in kCaps; a value outside the enum ends at 3,
// the row where every cap is 0.
int trust_index(TrustLevel t) {
  switch (t) {
    case TrustLevel::Full: return 0;
    case TrustLevel::Standard: return 1;
    case TrustLevel::Restricted: return 2;
    case TrustLevel::Untrusted: return 3;
  }
  return 3;
}

// Row for the left side, column for the right. Only full with full (1.0) and standard with
// standard (0.9) reach kCappedAuto; every other pair keeps a pattern's proposal from automatic
// application. The fifth column is used when just one side is known.
constexpr double kCaps[4][5] = {
    // full, standard, restricted, untrusted, unknown
    {1.0, 0.75, 0.6, 0.0, 0.6},
    {0.75, 0.9, 0.6, 0.0, 0.6},
    {0.6, 0.6, 0.6, 0.0, 0.6},
    {0.0, 0.0, 0.0, 0.0, 0.0},
};

// Re-grading after the trust cap uses fixed values, not the configuration.
constexpr double kCappedAuto = 0.85;
// The comparison with this is "at least", so a proposal capped at the table's 0.6 still counts as
// a suggestion; a higher value here would drop it entirely.
constexpr double kCappedSuggest = 0.6;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

// An escalation of the whole file, made when its merged text is refused.
void escalate_whole_file(const PipelineInput& input, PipelineResult& result, std::string action) {
  // The record holds the three whole texts and no suggestion, unlike build_escalation, which holds
  // the units of one region. It stands for no single region, so the conflict type is fixed.
  EscalationRecord e;
  e.file_path = input.file_path;
  e.base_content = input.base;
  e.left_content = input.left;
  e.right_content = input.right;
  e.left_spec = input.left_spec;
  e.right_spec = input.right_spec;
  e.recommended_action = std::move(action);
  e.reason = escalation_reason(EscalationReasonKind::VerificationFailed);
  e.conflict_type = ConflictType::BothModified;
  result.escalations.push_back(std::move(e));
}

// Caps a pattern's confidence at the agents' trust and grades it again;
// whether the grade fell.
bool cap_outcome(PatternOutcome& outcome, std::optional<double> cap) {
  if (!cap || !outcome.proposal || outcome.kind == PatternOutcome::Kind::NoMatch) return false;
  const auto before = outcome.kind;
  // The cap only lowers: 0.95 under a cap of 0.75 becomes 0.75 and falls from AutoApply to
  // Suggestion, under a cap of 0 it falls to NoMatch, and 0.8 under 0.9 stays as it is.
  outcome.proposal->confidence = std::min(outcome.proposal->confidence, *cap);
  const double c = outcome.proposal->confidence;
  if (outcome.kind == PatternOutcome::Kind::AutoApply) {
    outcome.kind = c >= kCappedAuto     ? PatternOutcome::Kind::AutoApply
                   : c >= kCappedSuggest ? PatternOutcome::Kind::Suggestion
                                         : PatternOutcome::Kind::NoMatch;
  } else if (c < kCappedSuggest) {
    outcome.kind = PatternOutcome::Kind::NoMatch;
  }
  // NoMatch goes with no proposal, so later steps cannot show or apply content whose grade was
  // taken away.
  if (outcome.kind == PatternOutcome::Kind::NoMatch) outcome.proposal.reset();
  return outcome.kind != before;
}

}  // namespace

std::optional<double> trust_cap(std::optional<TrustLevel> left, std::optional<TrustLevel> right) {
  if (!left && !right) return std::nullopt;
  if (left && right) return kCaps[trust_index(*left)][trust_index(*right)];
  const TrustLevel known = left ? *left : *right;
  // With one level known the unknown column applies whichever side it is: a full agent beside an
  // unknown one gives 0.6, an untrusted one 0.0.
  return kCaps[trust_index(known)][4];
}

std::string recommended_action(const EscalationReason& reason) {
  switch (reason.kind) {
    case EscalationReasonKind::DeleteVsModify: return "Review whether deletion or modification is correct";
    case EscalationReasonKind::NoPatternMatch: return "Manual review required — no deterministic pattern matched";
    case EscalationReasonKind::LowConfidence: return "Pattern matched with low confidence — review suggestion";
    case EscalationReasonKind::ConflictingSpecs: return "Spec-aware resolution found conflicting spec claims";
    case EscalationReasonKind::LowLlmConfidence: return "LLM confidence was below threshold";
    case EscalationReasonKind::LlmSanityCheckFailed: return "LLM sanity check failed";
    case EscalationReasonKind::VerificationFailed: return "Merged output failed verification";
    case EscalationReasonKind::InternalError: return fmt::format("Internal error: {}", reason.error);
  }
  return "Manual review required — no deterministic pattern matched";
}

ConvergencePipeline ConvergencePipeline::with_components(PipelineConfig config,
                                                         std::unique_ptr<SpecResolver> spec_resolver,
                                                         std::unique_ptr<LlmResolver> llm_resolver,
                                                         std::unique_ptr<Verifier> verifier) {
  ConvergencePipeline p;
  p.registry_.patterns = standard_patterns();
  // The registry grades patterns with these two thresholds; config_ keeps them as well because
  // phases 4 and 5 measure their proposals against auto_apply_threshold.
  p.registry_.auto_apply_threshold = config.auto_apply_threshold;
  p.registry_.suggestion_threshold = config.suggestion_threshold;
  p.config_ = config;
  p.spec_resolver_ = spec_resolver ? std::move(spec_resolver) : std::make_unique<SpecAwareResolver>();
  p.llm_resolver_ = llm_resolver ? std::move(llm_resolver)
                                 : std::make_unique<StructuredLlmResolver>(std::make_unique<NoOpBackend>());
  p.verifier_ = verifier ? std::move(verifier) : std::make_unique<HardenedVerifier>(0.9, true);
  return p;
}

ConvergencePipeline ConvergencePipeline::with_config(PipelineConfig config) {
  return with_components(config, nullptr, nullptr, nullptr);
}

EscalationRecord ConvergencePipeline::build_escalation(const PipelineInput& input, const ClassifiedConflict& conflict,
                                                       std::optional<ResolutionProposal> suggestion,
                                                       EscalationReason reason) {
  EscalationRecord e;
  e.file_path = input.file_path;
  e.base_content = units_to_content(conflict.region.base_units);
  e.left_content = units_to_content(conflict.region.left_units);
  e.right_content = units_to_content(conflict.region.right_units);
  e.left_spec = input.left_spec;
  e.right_spec = input.right_spec;
  // Must come before the reason is moved into the record below, as the text for an internal error
  // is built from reason.error.
  e.recommended_action = recommended_action(reason);
  e.suggestion = std::move(suggestion);
  e.reason = std::move(reason);
  e.conflict_type = conflict.conflict_type;
  return e;
}

std::optional<std::pair<ResolutionProposal, std::uint8_t>> ConvergencePipeline::try_phase4_and_5(
    const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
    const PipelineInput& input) const {
  // Phase 4 needs both the switch and a spec context. A proposal under the threshold, such as 0.8
  // against 0.85, is dropped and not passed on: phase 5 gets the caller's suggestion. The number
  // in the pair tells the caller which phase resolved the region.
  if (config_.phase4_enabled && input.spec_context) {
    auto p = spec_resolver_->resolve(conflict, suggestion, *input.spec_context);
    if (p && p->confidence >= config_.auto_apply_threshold) return std::pair{std::move(*p), std::uint8_t{4}};
  }
  if (config_.phase5_enabled) {
    auto p = llm_resolver_->resolve(conflict, suggestion, input.file_path);
    if (p && p->confidence >= config_.auto_apply_threshold) return std::pair{std::move(*p), std::uint8_t{5}};
  }
  return std::nullopt;
}

// A mixed region split into its imports and its body, each resolved by a
// pattern on its own; nothing when a part is not resolved automatically.
std::optional<ResolutionProposal> ConvergencePipeline::resolve_decomposed(const ClassifiedConflict& conflict,
                                                                         std::optional<double> cap,
                                                                         bool& capped_down) const {
  auto parts = decompose_mixed_region(conflict);
  if (!parts) return std::nullopt;
  std::vector<std::string> texts, labels;
  double min_conf = 1.0;
  bool ok = true;
  // Imports come before the body, and the texts are joined in this order, so the resolved region
  // keeps its imports on top.
  for (const auto* part : {&parts->imports, &parts->body}) {
    if (!*part) continue;
    auto outcome = registry_.evaluate(**part);
    // One part without an automatic resolution gives up the split, and the caller then tries the
    // region as a whole. The registry's grade is not capped yet at this point.
    if (outcome.kind != PatternOutcome::Kind::AutoApply || !outcome.proposal) {
      ok = false;
      break;
    }
    texts.push_back(outcome.proposal->content);
    labels.push_back(fmt::format("{}:{}", part == &parts->imports ? "imports" : "body",
                                 outcome.proposal->strategy));
    min_conf = std::min(min_conf, outcome.proposal->confidence);
  }
  // The parts carry the same agents' work as the whole region, so the
  // trust cap holds for them too.
  if (ok && cap) {
    // The weakest part speaks for the region: parts at 0.95 and 0.9 give 0.9, and a cap of 0.75
    // lowers that to 0.75, under 0.85, so nothing is returned and capped_down tells the caller
    // why.
    min_conf = std::min(min_conf, *cap);
    if (min_conf < kCappedAuto) {
      ok = false;
      capped_down = true;
    }
  }
  if (!ok || texts.empty()) return std::nullopt;
  return ResolutionProposal{"decomposed", join(texts, "\n"),
                            fmt::format("Decomposed mixed region: {}", join(labels, " + ")), {}, min_conf};
}

// Resolves each classified region in order, by pattern, decomposition or
// the optional resolvers, else escalates it; whether any was escalated.
bool ConvergencePipeline::resolve_regions(const PipelineInput& input, const Phase2Result& classified,
                                          PipelineResult& result,
                                          std::vector<std::optional<std::string>>& resolved) const {
  const std::optional<double> cap = trust_cap(input.left_trust, input.right_trust);
  // A cap below automatic application holds every region of the file: no
  // resolver may apply the work of these agents, whether a pattern matched
  // the region or not.
  const bool cap_holds_all = cap && *cap < kCappedAuto;
  // One slot per region, filled in order on each path through the loop: `run` pairs slots with the
  // conflicts by index when it rebuilds the file.
  resolved.reserve(classified.conflicts.size());
  bool any_escalated = false;
  for (std::size_t index = 0; index < classified.conflicts.size(); ++index) {
    const ClassifiedConflict& conflict = classified.conflicts[index];
    bool capped_down = false;  // the trust cap kept this region from being applied

    if (conflict.scope == ConflictScope::Mixed) {
      if (auto combined = resolve_decomposed(conflict, cap, capped_down)) {
        resolved.push_back(combined->content);
        result.outcomes.push_back(RegionOutcome{
            conflict, *combined,
            RegionResolutionStatus::resolved(combined->content, "decomposed", combined->confidence, 3)});
        continue;
      }
    }

    PatternOutcome outcome = registry_.evaluate(conflict);
    // cap_outcome stands on the left of the || because it must run even when capped_down is
    // already true from the split; the other way round the outcome would keep its uncapped grade.
    capped_down = cap_outcome(outcome, cap) || capped_down;

    const auto escalate = [&](std::optional<ResolutionProposal> shown, EscalationReasonKind why) {
      const EscalationReason reason = escalation_reason(why);
      // A region counts as held if the cap lowered this region's own match or if the file's cap is
      // below 0.85, so a region without a match can be held too.
      const bool held = capped_down || cap_holds_all;
      EscalationRecord record = build_escalation(input, conflict, shown, reason);
      // Say that trust held the region back: the cap took a pattern's
      // resolution away, or no resolver may apply this work at all.
      if (capped_down) {
        record.recommended_action =
            shown ? "Review suggestion — the agents' trust level capped its confidence below automatic application"
                  : "Manual review required — the agents' trust level capped the pattern's resolution";
      } else if (held && why != EscalationReasonKind::DeleteVsModify) {
        // For a deletion against a change, trust is left out of the text, but the region's index
        // is still recorded below.
        record.recommended_action += ", and the agents' trust level caps automatic resolution";
      }
      result.outcomes.push_back(RegionOutcome{
          conflict, std::move(shown), RegionResolutionStatus::escalated(record.recommended_action, reason)});
      result.escalations.push_back(std::move(record));
      resolved.emplace_back(std::nullopt);
      any_escalated = true;
      if (held) result.trust_held_regions.push_back(index);
    };
    const auto accept = [&](std::optional<ResolutionProposal> shown, const ResolutionProposal& q,
                            std::uint8_t phase) {
      // `shown` is the pattern's proposal and `q` the one applied; they differ when phase 4 or 5
      // settles a region for which a pattern had only a suggestion or nothing.
      resolved.push_back(q.content);
      result.outcomes.push_back(RegionOutcome{conflict, std::move(shown),
                                              RegionResolutionStatus::resolved(q.content, q.strategy, q.confidence,
                                                                               phase)});
    };

    if (outcome.kind == PatternOutcome::Kind::AutoApply && outcome.proposal) {
      const ResolutionProposal p = *outcome.proposal;
      accept(p, p, 3);
    } else if (outcome.kind == PatternOutcome::Kind::Suggestion && outcome.proposal) {
      const ResolutionProposal& s = *outcome.proposal;
      if (auto q = try_phase4_and_5(conflict, s, input)) {
        accept(s, q->first, q->second);
      } else {
        escalate(s, EscalationReasonKind::LowConfidence);
      }
    } else if (conflict.delete_vs_modify) {
      // Without a pattern's suggestion such a region is escalated at once: phases 4 and 5 are not
      // asked.
      escalate(std::nullopt, EscalationReasonKind::DeleteVsModify);
    } else if (auto q = try_phase4_and_5(conflict, std::nullopt, input)) {
      accept(std::nullopt, q->first, q->second);
    } else {
      escalate(std::nullopt, EscalationReasonKind::NoPatternMatch);
    }
  }
  return any_escalated;
}

// The rebuilt file is verified, checked as a clean line merge would be and
// traced to its sources; it is the result only when it passes all three.
void ConvergencePipeline::verify_rebuilt(const PipelineInput& input, MergeTexts& texts, std::string rebuilt,
                                         PipelineResult& result) const {
  const auto whole_file_escalation = [&](std::string action) {
    escalate_whole_file(input, result, std::move(action));
  };
  auto t = Clock::now();
  // The standard verifier reads the texts the other checks share.
  const auto* hardened = dynamic_cast<const HardenedVerifier*>(verifier_.get());
  // Only the standard verifier takes the shared texts and the three sources; another one gets the
  // rebuilt text and the path alone.
  VerificationResult verification =
      hardened ? hardened->verify_merge(texts.held(rebuilt), texts,
                                        std::array<std::string_view, 3>{texts.held(input.base), texts.held(input.left),
                                                                        texts.held(input.right)})
               : verifier_->verify(rebuilt, input.file_path);
  // phase6_ms covers the verifier alone; the two checks after it show only in the total.
  result.timings.phase6_ms = ms_since(t);
  if (verification.verdict == VerificationVerdict::Failed) {
    whole_file_escalation(fmt::format("Verification failed: {}", join(verification.issues, "; ")));
    result.verification = std::move(verification);
    return;
  }
  // Kept even if a later check refuses the file, so a result may carry a verification that did not
  // fail next to an escalation.
  result.verification = std::move(verification);
  // The resolved regions may be sound each and the file still not: a key
  // or a definition one side added far from the regions, the other inside.
  if (std::string problem = line_merge_problem(texts, input.base, input.left, input.right, rebuilt);
      !problem.empty()) {
    whole_file_escalation(fmt::format("Verification failed: {}", problem));
    return;
  }

  TraceabilityReport trace = validate_no_additions_with_threshold(
      TraceabilityInput{input.file_path, input.base, input.left, input.right, rebuilt}, 0, texts);
  // Last of the three checks and the only place here that hands out the text and sets success; an
  // earlier return leaves both unset.
  if (trace.verdict == TraceabilityVerdict::Pass) {
    result.merged_content = std::move(rebuilt);
    result.traceability = std::move(trace);
    result.success = true;
    return;
  }
  whole_file_escalation(fmt::format("Traceability failed: {}", trace.summary));
  result.traceability = std::move(trace);
}

PipelineResult ConvergencePipeline::run(const PipelineInput& input, MergeTexts* shared) const {
  const auto start = Clock::now();
  PipelineResult result;
  result.file_path = input.file_path;
  // Every whole-file check below reads the same texts: each is parsed once.
  std::optional<MergeTexts> own;
  // The caller's texts win; otherwise `own` is filled here and lives until the run ends, as the
  // reference needs.
  MergeTexts& texts = shared ? *shared : own.emplace(input.file_path);

  // Phase 1; the alignment is kept for the rebuild.
  auto t = Clock::now();
  MergePlan plan(input.base, input.left, input.right);
  auto merged = plan.merge();
  const auto whole_file_escalation = [&](std::string action) {
    escalate_whole_file(input, result, std::move(action));
  };
  if (merged.merged) {
    result.language = analyzer_for_path(input.file_path)->name();
    result.timings.phase1_ms = ms_since(t);
    // Changes that never overlap can still clash as a file: both sides
    // adding one definition at different places merges without conflict.
    if (config_.phase6_enabled) {
      // The clock restarts so this check counts as phase 6, not as part of the merge.
      t = Clock::now();
      std::string problem = line_merge_problem(texts, input.base, input.left, input.right, *merged.merged);
      result.timings.phase6_ms = ms_since(t);
      if (!problem.empty()) {
        whole_file_escalation(fmt::format("Verification failed: {}", problem));
        result.timings.total_ms = ms_since(start);
        return result;
      }
    }
    // A clean merge leaves outcomes, verification and traceability empty: there were no regions to
    // resolve, and at most the line check ran.
    result.merged_content = std::move(*merged.merged);
    result.timings.total_ms = ms_since(start);
    result.success = true;
    return result;
  }
  const StructuralDiff diff = phase1::from_regions(input.file_path, merged.conflicts);
  result.language = diff.language;
  result.timings.phase1_ms = ms_since(t);

  t = Clock::now();
  const Phase2Result classified = phase2::run(diff);
  result.timings.phase2_ms = ms_since(t);

  t = Clock::now();
  std::vector<std::optional<std::string>> resolved;
  const bool any_escalated = resolve_regions(input, classified, result, resolved);
  result.timings.phase3_ms = ms_since(t);

  const auto finish = [&]() {
    result.timings.total_ms = ms_since(start);
    // Moves the result out, so it can be called once only and nothing may touch `result`
    // afterwards.
    return std::move(result);
  };
  if (any_escalated) return finish();

  std::vector<RegionResolution> resolutions;
  resolutions.reserve(resolved.size());
  for (const auto& text : resolved) {
    RegionResolution r;
    if (text)
      for (auto line : merge_lines(*text)) r.lines.emplace_back(line);
    r.strategy = "v2-pipeline";
    r.confidence = 1.0;
    resolutions.push_back(std::move(r));
  }
  std::string rebuilt = plan.rebuild(merged.conflicts, resolutions);

  // With phase 6 off the rebuilt text is the result as it is: the verifier, the line check and the
  // traceability check are all skipped.
  if (!config_.phase6_enabled) {
    result.merged_content = std::move(rebuilt);
    result.success = true;
    return finish();
  }

  verify_rebuilt(input, texts, std::move(rebuilt), result);
  return finish();
}

}  // namespace zorv
