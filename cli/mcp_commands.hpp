#pragma once
// `zorv mcp-serve` runs the MCP server on standard input and output;
// `zorv mcp-install` registers it for Claude Code or Claude Desktop.

#include "cli/command.hpp"
#include "cli/context.hpp"

namespace zorv::cli {

CommandResult cmd_mcp_serve(const Context& ctx);
CommandResult cmd_mcp_install(const Context& ctx, bool desktop);

}  // namespace zorv::cli
