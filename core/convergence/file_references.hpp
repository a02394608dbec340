#pragma once
// Files named by their paths: one side moves or deletes a file (and
// updates what named it), the other side's new lines name the old path (a
// template to render, a script a workflow runs, a file a Dockerfile
// copies). Each file merges alone; the merged project names a file it no
// longer has.

#include <vector>

#include "core/convergence/cross_file.hpp"

namespace zorv {

// The files whose lines one side added name, by its path or the end of it
// (two components at least, or the whole path), a file the other side
// deleted or moved. One problem a file, in the order of `files`.
std::vector<CrossFileProblem> file_reference_problems(const std::vector<ProjectFile>& files,
                                                      std::string_view left_label, std::string_view right_label);

}  // namespace zorv
