#pragma once
// Repository.seal and Repository.seal_with_check, and the spec-id check
// shared with the other methods that hand spec ids to the core unresolved.

#include <string_view>

#include "core/foundation/error.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

// Refuses a spec id handed to the core unresolved that could leave the
// heads directory: a leading "/" or a ".." part.
Result<void> check_spec_id_path(std::string_view spec_id);

}  // namespace zorv::py
