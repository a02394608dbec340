#pragma once
// The JSON value and the parsed node by name only, for headers that declare
// records' readers and writers: the JSON library's full header stays with
// the sources that build or read values (core/foundation/jsonio.hpp).

#include <nlohmann/json_fwd.hpp>

namespace zorv::json {

using Json = nlohmann::ordered_json;
class Node;

}  // namespace zorv::json
