#pragma once
// TOON (Token-Oriented Object Notation) encoder for JSON value trees.
//
// Follows the TOON specification version 3.3 with its default encoder
// options: two spaces per indentation level, the comma as document and
// array delimiter, key folding off. Encoding only; the system never reads
// TOON back.

#include <string>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

// The TOON text of `value`, without a final line break. Fails with Other
// when a string or key is not valid UTF-8 or the value holds something
// outside the JSON data model (binary or discarded values).
Result<std::string> toon_encode(const json::Json& value);

}  // namespace zorv
