#pragma once
// Setting a project up and taking it down again: both work on a project
// root rather than an open repository.

#include <filesystem>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/repo/init_types.hpp"

namespace zorv {

class Repository;

// InitResult and UninstallResult: core/repo/init_types.hpp. Both work on
// a project root rather than an open repository.
//
// Creates or opens root/.zorv, writes .zorvignore when missing, detects
// agent frameworks, snapshots the git state and imports the git HEAD as a
// seal of "zorv-bridge" when it is new or has moved. A failed import is
// reported in the result, not returned. Refuses what check_state_dir and
// the generated ignore file's own check refuse, before writing anything.
Result<InitResult> init_project(const std::filesystem::path& root);

// Refuses a root/.zorv that is a symbolic link: a cloned project can carry
// one, and adopting it would make another directory's keys, seals and
// settings this project's.
Result<void> check_state_dir(const std::filesystem::path& root);

// Whether git tracks files of root/.zorv: then the state came with the
// repository (a clone), not from this user. False outside git or when the
// index cannot be read.
bool state_dir_tracked_by_git(const std::filesystem::path& root);

// A place a setting of root/.zorv/config.toml names (`key`, resolved to
// `place` as its user resolves it): refused when it leads out of the
// project, through a link too, while git tracks that file. Such settings
// came with the repository, and where outside the project zorv writes is
// not theirs to choose (the user's own configuration may choose it).
Result<void> check_configured_place(const std::filesystem::path& root, std::string_view key,
                                    const std::filesystem::path& place);

// Deletes root/.zorv and, unless `keep_zorvignore`, root/.zorvignore,
// reporting what existed.
Result<UninstallResult> uninstall(const std::filesystem::path& root, bool keep_zorvignore);

}  // namespace zorv
