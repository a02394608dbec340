#pragma once
// A small project's files for the checks that look across files: each
// file's texts, and the problems the checks find in them.

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/cross_file.hpp"

namespace zorv::testing {

// One file's texts; nullopt is a version without the file.
struct File {
  std::string path;
  std::optional<std::string> base, left, right;
};

// The problems found, with the sides as given or swapped.
inline std::vector<CrossFileProblem> project_problems(const std::vector<File>& files, bool swapped,
                                                      std::string_view left_label = "left",
                                                      std::string_view right_label = "right") {
  std::vector<ProjectFile> project;
  for (const File& f : files) {
    const auto* left = f.left ? &*f.left : nullptr;
    const auto* right = f.right ? &*f.right : nullptr;
    project.push_back({f.path, f.base ? &*f.base : nullptr, swapped ? right : left, swapped ? left : right});
  }
  return cross_file_problems(project, left_label, right_label);
}

}  // namespace zorv::testing
