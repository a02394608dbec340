#include "mcp/server.hpp"

namespace zorv::mcp {

// Placeholder until the server lands.
Result<void> run_mcp_server(const std::string&, const std::string&) {
  return fail(ZorvError::other("the MCP server is not written yet"));
}

}  // namespace zorv::mcp
