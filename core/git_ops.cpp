/*
 * Stands in for the git operations: open() fails for every path, and the other methods return
 * empty or zero results without touching a repository.
 */
#include "core/git_ops.hpp"

namespace zorv {

// Placeholder until the libgit2 implementation lands.
Result<Git2Ops> Git2Ops::open(const std::filesystem::path&) {
  return fail(ZorvError::other("git operations are not written yet"));
}
Result<std::size_t> Git2Ops::stage_files(const std::vector<std::string>&) const { return 0; }
// An empty optional inside a successful Result: no branch, not an error.
Result<std::optional<std::string>> Git2Ops::current_branch() const { return std::nullopt; }
Result<bool> Git2Ops::has_staged_changes() const { return false; }
Result<void> Git2Ops::checkout_or_create_branch(std::string_view) const { return {}; }
Result<std::string> Git2Ops::commit(std::string_view) const { return std::string(); }
Result<std::size_t> Git2Ops::stage_all() const { return 0; }

}  // namespace zorv
