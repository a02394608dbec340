#pragma once
// The MCP server on standard input and output: JSON-RPC 2.0, one compact
// message per line. Requests run concurrently on a worker pool; one writer
// puts whole answer lines out.

#include <string>

#include "core/error.hpp"

namespace zorv::mcp {

// Serves one client until its input ends; an error carries the text the
// command prints ("MCP server error: …" for a failed handshake).
Result<void> run_mcp_server(const std::string& executable, const std::string& start_dir);

}  // namespace zorv::mcp
