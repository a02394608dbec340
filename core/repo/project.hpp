#pragma once
// Setting a project up and taking it down again: both work on a project
// root rather than an open repository.

#include <filesystem>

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
// reported in the result, not returned.
Result<InitResult> init_project(const std::filesystem::path& root);

// Deletes root/.zorv and, unless `keep_zorvignore`, root/.zorvignore,
// reporting what existed.
Result<UninstallResult> uninstall(const std::filesystem::path& root, bool keep_zorvignore);

}  // namespace zorv
