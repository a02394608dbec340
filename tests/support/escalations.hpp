#pragma once
// Escalation records for the tests of the pending-escalation file and of
// the commands that read it.

#include <optional>
#include <string>
#include <utility>

#include "core/convergence/report.hpp"

namespace zorv::testing {

// An escalation of `path` with fixed required texts and the versions given.
inline PipelineEscalation escalation_of(std::string path, std::optional<std::string> left = std::nullopt,
                                        std::optional<std::string> right = std::nullopt,
                                        std::optional<std::string> suggested = std::nullopt,
                                        std::optional<double> confidence = std::nullopt) {
  PipelineEscalation e;
  e.file_path = std::move(path);
  e.reason = "both specs changed it";
  e.conflict_class = "semantic";
  e.left_spec = "spec-left";
  e.right_spec = "spec-right";
  e.recommended_action = "review the two versions";
  e.left_content = std::move(left);
  e.right_content = std::move(right);
  e.suggested_content = std::move(suggested);
  e.suggestion_confidence = confidence;
  return e;
}

}  // namespace zorv::testing
