// `zorv mcp-serve` and `zorv mcp-install`.

#include "cli/dispatch.hpp"
#include "cli/mcp_commands.hpp"

namespace zorv::cli {

// Placeholders until the commands land.
CommandResult cmd_mcp_serve(const Context&) { return not_available("mcp-serve"); }
CommandResult cmd_mcp_install(const Context&, bool) { return not_available("mcp-install"); }

}  // namespace zorv::cli
