#pragma once
// Names that travel between files: one side renames or removes a top-level
// definition of one file (its callers there and elsewhere updated), the
// other side's new code in another file still imports or calls it; or both
// sides define one name of a Go package, each in another of its files. Each
// file merges cleanly on its own; the project fails when it runs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// One file's versions in a project merge; a null is a version without the
// file. Only the files some side changed need be given, every one of them
// (any file may name another by its path).
struct ProjectFile {
  std::string path;
  const std::string* base = nullptr;
  const std::string* left = nullptr;
  const std::string* right = nullptr;
};

// Reads a file neither side changed, as the base has it; nullopt when the
// base has none.
using UnchangedFile = std::function<std::optional<std::string>(const std::string& path)>;

// A file whose new code on one side reaches a name the other side took
// away from another file, and why, for a person to act on.
struct CrossFileProblem {
  std::string path;
  std::string reason;
  std::string kind = "NameRemovedElsewhere";  // the escalation's reason name
};

// The files of `files` (Python, Go, Rust, JavaScript, TypeScript) whose
// lines one side added import or call, through the other file's module or
// package, a top-level name the other side's version of that file no
// longer has; those where the right side declares a name the left side
// declares in another file of one package (package_names); the
// migrations both sides add to one chain (migrations); and the new tests
// asking for a pytest fixture the other side took away (pytest_fixtures).
// One problem a file,
// in the order of `files`; the reasons name the sides by their labels.
// `memo`, when given, keeps what was read of each file version for the
// next call: the steps of one convergence meet the same versions again.
struct CrossFileMemo;
std::shared_ptr<CrossFileMemo> make_cross_file_memo();
// `unchanged`, when given, reads a file neither side changed that a check
// needs (a package's `__init__.py`, a barrel `index.ts`).
std::vector<CrossFileProblem> cross_file_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                                  std::string_view right_label, CrossFileMemo* memo = nullptr,
                                                  const UnchangedFile* unchanged = nullptr);

}  // namespace zorv
