#pragma once
// The convergence pipeline for one file: three-way merge and structural
// regions, classification, deterministic patterns capped by the trust of
// the agents behind the two sides, optional spec-aware and language-model
// resolvers, then the rebuild, verification and the no-additions check.
// Nothing fails outward: problems become escalations in the result.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/convergence/patterns/pattern.hpp"
#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"

namespace zorv {

class MergeTexts;
struct Phase2Result;

struct PipelineConfig {
  double auto_apply_threshold = 0.85;
  double suggestion_threshold = 0.6;
  bool phase4_enabled = false;
  bool phase5_enabled = false;
  bool phase6_enabled = true;
};

struct PhaseTimings {
  std::uint64_t phase1_ms = 0;
  std::uint64_t phase2_ms = 0;
  std::uint64_t phase3_ms = 0;
  std::uint64_t phase4_ms = 0;  // counted in phase 3
  std::uint64_t phase5_ms = 0;  // counted in phase 3
  std::uint64_t phase6_ms = 0;
  std::uint64_t total_ms = 0;
};

struct PipelineResult {
  std::string file_path;
  std::string language;
  std::vector<RegionOutcome> outcomes;
  std::vector<EscalationRecord> escalations;
  std::optional<std::string> merged_content;
  std::optional<VerificationResult> verification;
  std::optional<TraceabilityReport> traceability;
  PhaseTimings timings;
  bool success = false;
  // Indexes (in region order) of the escalated regions that the agents'
  // trust holds back: a pattern proposal capped below automatic
  // application, or any region when the cap itself is below it. A fallback
  // resolver must not apply them automatically either.
  std::vector<std::size_t> trust_held_regions;
};

// The confidence cap for proposals on the work of agents with these trust
// levels; absent when neither level is known. The lower-trust side decides:
// an unknown side counts as the table's unknown column on either side.
std::optional<double> trust_cap(std::optional<TrustLevel> left, std::optional<TrustLevel> right);

class ConvergencePipeline {
 public:
  static ConvergencePipeline with_config(PipelineConfig config);
  // The same with other resolvers or verifier (tests, other callers); null
  // arguments keep the standard ones.
  static ConvergencePipeline with_components(PipelineConfig config, std::unique_ptr<SpecResolver> spec_resolver,
                                             std::unique_ptr<LlmResolver> llm_resolver,
                                             std::unique_ptr<Verifier> verifier);

  // `texts`, when given, holds the file merge's texts as the caller's
  // other checks read them; else the run reads them for itself.
  PipelineResult run(const PipelineInput& input, MergeTexts* texts = nullptr) const;

  static EscalationRecord build_escalation(const PipelineInput& input, const ClassifiedConflict& conflict,
                                           std::optional<ResolutionProposal> suggestion, EscalationReason reason);

  std::optional<std::pair<ResolutionProposal, std::uint8_t>> try_phase4_and_5(
      const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
      const PipelineInput& input) const;

  const PipelineConfig& config() const { return config_; }
  const PatternRegistry& registry() const { return registry_; }

 private:
  ConvergencePipeline() = default;

  // The steps of `run` past the line merge.
  bool resolve_regions(const PipelineInput& input, const Phase2Result& classified, PipelineResult& result,
                       std::vector<std::optional<std::string>>& resolved) const;
  std::optional<ResolutionProposal> resolve_decomposed(const ClassifiedConflict& conflict, std::optional<double> cap,
                                                       bool& capped_down) const;
  void verify_rebuilt(const PipelineInput& input, MergeTexts& texts, std::string rebuilt,
                      PipelineResult& result) const;

  PatternRegistry registry_;
  PipelineConfig config_;
  std::unique_ptr<SpecResolver> spec_resolver_;
  std::unique_ptr<LlmResolver> llm_resolver_;
  std::unique_ptr<Verifier> verifier_;
};

// The recommended action shown with an escalation for the reason.
std::string recommended_action(const EscalationReason& reason);

}  // namespace zorv
