#pragma once
// Phases 4 and 5 of the convergence pipeline: the spec-aware resolver, which
// judges a region by what the two specs say, and the language-model
// resolver with its backend interface. Both only propose; the pipeline
// decides by its thresholds.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/types.hpp"

namespace zorv {

// --- spec-aware resolver ---

class SpecAwareResolver final : public SpecResolver {
 public:
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                            const std::optional<ResolutionProposal>& suggestion,
                                            const SpecContext& context) const override;
};

bool file_in_scope(std::string_view path, const std::vector<std::string>& patterns);
bool spec_references_file(const std::vector<std::string>& criteria, const std::vector<std::string>& notes,
                          std::string_view intent, std::string_view path);
// At most 60 bytes, cut on a character boundary; no marker.
std::string truncate(std::string_view text);

// --- language-model resolver ---

// Never answers; the system talks to no model.
class NoOpBackend final : public LlmBackend {
 public:
  std::optional<std::string> complete(std::string_view prompt) const override;
  std::string model_name() const override;
};

class StructuredLlmResolver final : public LlmResolver {
 public:
  explicit StructuredLlmResolver(std::unique_ptr<LlmBackend> backend);

  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict,
                                            const std::optional<ResolutionProposal>& suggestion,
                                            std::string_view file_path) const override;

  const LlmBackend& backend() const { return *backend_; }

 private:
  std::unique_ptr<LlmBackend> backend_;
};

// The units' content joined with "\n", "(empty)" for none.
std::string units_to_text(const std::vector<StructuralUnit>& units);
std::string build_merge_prompt(const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
                               std::string_view file_path);
// The usable merge in an answer with an estimated confidence, or absent.
std::optional<ResolutionProposal> parse_llm_response(std::string_view response, const ClassifiedConflict& conflict,
                                                     std::string_view file_path);

}  // namespace zorv
