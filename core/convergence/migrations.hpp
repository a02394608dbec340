#pragma once
// Schema migrations both sides add to one chain: each file is new on one
// side only and merges alone, but the merged chain forks (two latest Django
// migrations of one app, two Alembic heads) or holds one version twice
// (Flyway, golang-migrate), and the migration tool refuses it.

#include <string_view>
#include <vector>

#include "core/convergence/cross_file.hpp"

namespace zorv {

// For each migration the right side adds to a chain the left side also
// adds to, a problem on the right side's file. One problem a file, in the
// order of `files`.
std::vector<CrossFileProblem> migration_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                                 std::string_view right_label);

}  // namespace zorv
