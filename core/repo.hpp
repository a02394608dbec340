#pragma once
// The repository handle: the project root and its .zorv directory. Opening,
// the object store and the workflow operations build on this class.

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/spec.hpp"

namespace zorv {

class Repository {
 public:
  Repository(std::filesystem::path root, std::filesystem::path zorv_dir)
      : root_(std::move(root)), zorv_dir_(std::move(zorv_dir)) {}

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& zorv_dir() const { return zorv_dir_; }

  // Reads .zorv/specs/<id>.json. SpecNotFound when the id is not a plain
  // file name ("", ".", "..", or holding "/", "\" or NUL) or nothing is
  // there; Io when it cannot be read as text; Json when it is not a spec.
  // An empty stored slug is returned as the slug of the title; the file is
  // never rewritten and no lock is taken.
  Result<Spec> load_spec(std::string_view id) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path zorv_dir_;
};

}  // namespace zorv
