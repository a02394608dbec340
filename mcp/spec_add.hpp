#pragma once
// `zorv_spec_add`, the one tool that runs several commands: it warns about
// open specs nobody has claimed, creates the spec claimed by the server's
// agent, and answers with the new id and the project's spec listing.

#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/json_read.hpp"
#include "mcp/params.hpp"
#include "mcp/tool.hpp"

namespace zorv::mcp {

// The ids of the pending or in-progress specs without a string
// `claimed_by`, in listing order (duplicates kept). Elements of any other
// shape are passed over; a listing that is not an array gives none.
std::vector<std::string> unclaimed_spec_ids(const json::Json& listing);

// The id on the first line that begins "spec added:", trimmed; "unknown"
// when no line does.
std::string created_spec_id(std::string_view creation_text);

// Pre-check, create, list; see the header comment.
ToolOutcome zorv_spec_add(const ToolHost& host, const SpecAddParams& params);

}  // namespace zorv::mcp
