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

}  // namespace zorv::testing
