/*
 * Turns repository set-up and sealing into single calls for test fixtures: a failed initialisation
 * becomes an exception, while a failed seal is handed back as its Result for the test to check.
 */
#include "support/repo_fixture.hpp"

#include <stdexcept>
#include <string>

namespace zorv::testing {

Repository init_repository(const std::filesystem::path& root) {
  auto repo = Repository::init(root);
  if (!repo) {
    throw std::runtime_error("Repository::init(" + root.string() + ") failed with " +
                             std::string(error_kind_name(repo.error().kind())) + ": " + repo.error().message());
  }
  return std::move(*repo);
}

Result<SealResult> seal_as_spec_agent(const Repository& repo, const std::optional<std::string>& spec,
                                      const std::string& summary, TaskStatus status,
                                      std::optional<std::vector<std::string>> paths) {
  // The fallback "base" goes into the agent id alone; spec_id stays nullopt, so the seal names no
  // spec.
  return seal(repo, {.agent = AgentIdentity{.id = "agent-" + spec.value_or("base")},
                     .summary = summary,
                     .spec_id = spec,
                     .status = status,
                     .allow_empty = false,
                     .paths = std::move(paths)});
}

}  // namespace zorv::testing
