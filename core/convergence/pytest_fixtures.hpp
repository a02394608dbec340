#pragma once
// pytest fixtures reached by name: a test asks for a fixture of a
// conftest.py in its folder or above by naming it as a parameter. One side
// renames or removes the fixture, the other side's new test asks for it:
// each file merges alone, the test then fails to start.

#include <string_view>
#include <vector>

#include "core/convergence/cross_file.hpp"

namespace zorv {

// The files whose lines one side added ask for a fixture the other side's
// version of a conftest.py above them no longer defines. One problem a
// file, in the order of `files`.
std::vector<CrossFileProblem> fixture_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                               std::string_view right_label);

}  // namespace zorv
