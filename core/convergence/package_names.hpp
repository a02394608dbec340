#pragma once
// Names declared twice in one package: each side adds a declaration of one
// name to a different file of a package whose files share one scope (Go,
// Kotlin, C#, Swift). Each file merges on its own; the package no longer
// compiles.

#include <string_view>
#include <vector>

#include "core/convergence/cross_file.hpp"

namespace zorv {

// For each name both sides newly declare in one package, each in a file
// of its own, a problem on the right side's file naming both files. One
// problem a file, in the order of `files`.
std::vector<CrossFileProblem> package_name_problems(const std::vector<ProjectFile>& files,
                                                    std::string_view left_label, std::string_view right_label);

}  // namespace zorv
