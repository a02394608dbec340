#include "mcp/tool.hpp"

namespace zorv::mcp {

// Placeholder until the catalogue lands.
std::span<const ToolRoute> tool_catalogue() { return {}; }

}  // namespace zorv::mcp
