#pragma once
// The outcome of putting the working tree back to one seal's file tree.

#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"

namespace zorv {

struct RestoreResult {
  std::string seal_id;               // id of the restored seal
  std::vector<std::string> created;  // written paths that did not exist, ascending
  std::vector<std::string> modified; // existing paths overwritten with other content, ascending
  std::vector<std::string> deleted;  // tracked paths outside the tree that were removed, ascending
  std::uint64_t total_files = 0;     // entries of the seal's tree

  bool operator==(const RestoreResult&) const = default;
};

// {"seal_id", "created", "modified", "deleted", "total_files"} in this order.
json::Json to_json(const RestoreResult& result);

}  // namespace zorv
