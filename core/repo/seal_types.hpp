#pragma once
// The results of the file-scope check and of the expected-head check that
// accompany a seal.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/jsonio.hpp"

namespace zorv {

// Paths checked against a spec's declared file scope.
struct FileScopeWarning {
  std::string spec_id;                       // as the caller gave it
  std::vector<std::string> declared_scope;   // the spec's file_scope, as stored
  std::vector<std::string> out_of_scope_files;  // caller's order
  std::vector<std::string> in_scope_files;      // caller's order

  bool operator==(const FileScopeWarning&) const = default;
};

// Seals that landed between the head a caller expected and the head its
// seal followed.
struct SealConflictWarning {
  std::string expected_head;  // full seal id
  std::string actual_head;
  std::vector<std::string> intervening_seals;  // newest first
  std::vector<std::string> intervening_files;  // sorted
  std::vector<std::string> overlapping_files;  // sorted
  bool is_clean = true;

  bool operator==(const SealConflictWarning&) const = default;
};

// Keys in field order.
json::Json to_json(const FileScopeWarning& w);
json::Json to_json(const SealConflictWarning& w);

// The agent ids a seal may carry: 1-128 bytes of ASCII letters, digits,
// "-", "." and "_" (InvalidInput otherwise).
Result<void> check_seal_agent_id(std::string_view id);

}  // namespace zorv
