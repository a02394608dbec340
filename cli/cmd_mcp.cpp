// `zorv mcp-serve` and `zorv mcp-install`.

#include <filesystem>
#include <string>
#include <system_error>

#include "cli/identity.hpp"
#include "cli/mcp_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"
#include "mcp/server.hpp"

namespace zorv::cli {

namespace {

// Every tool call starts this program again; a bare name is found on PATH.
std::string running_executable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("zorv") : text::utf8_lossy(self.string());
}

fs::path desktop_config_path(const Context& ctx) {
  const auto home = ctx.getenv("HOME");
  const fs::path base = home && text::is_valid_utf8(*home) ? fs::path(*home) : fs::path(".");
  return base / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json";
}

// The configuration with our server entry set, or the refusal; the file
// itself is not touched here.
Result<json::Json> desktop_config_with_server(const fs::path& path) {
  json::Json doc = json::Json::object();
  if (path_exists(path)) {
    ZORV_TRY(const std::string current, read_text_file(path));
    auto parsed = json::parse(current);
    if (!parsed) return fail(json::file_error(path, parsed.error()));
    doc = json::to_json(*parsed);
    if (!doc.is_object()) return fail(ZorvError::other("Desktop config is not a JSON object"));
  }
  json::Json& servers = doc["mcpServers"];
  if (servers.is_null()) servers = json::Json::object();
  if (!servers.is_object()) return fail(ZorvError::other("mcpServers is not a JSON object"));
  // The same entry the project file registers.
  servers["zorv"] = json::Json::parse(mcp_json_content())["mcpServers"]["zorv"];
  return doc;
}

CommandResult install_desktop(const Context& ctx) {
  const fs::path path = desktop_config_path(ctx);
  auto doc = desktop_config_with_server(path);
  if (!doc) return command_error(CommandError(doc.error()));
  if (auto made = create_dirs(path.parent_path()); !made) {
    return command_error(CommandError(made.error()));
  }
  auto text = json::checked_dump_pretty(*doc);
  if (!text) return command_error(CommandError(text.error()));
  if (auto written = atomic_write(path, *text + "\n"); !written) {
    return command_error(CommandError(written.error()));
  }
  ctx.write_out(ctx.green("\u2713") + " Updated Claude Desktop config at " +
                safe_text(path.string()) + "\n");
  return {};
}

}  // namespace

CommandResult cmd_mcp_serve(const Context& ctx) {
  // The agent's identity as a command of its own would resolve it, read
  // once: the server acts for one agent for its whole life.
  auto served = mcp::run_mcp_server(running_executable(), text::utf8_lossy(ctx.cwd.string()),
                                    configured_agent(ctx));
  if (!served) return command_error(CommandError(served.error()));
  return {};
}

CommandResult cmd_mcp_install(const Context& ctx, bool desktop) {
  if (desktop) return install_desktop(ctx);
  // Servers the user registered beside ours stay registered.
  if (auto written = generate_mcp_json(ctx.cwd); !written) {
    CommandError error(written.error());
    error.text = ".mcp.json: " + error.text;
    return command_error(std::move(error));
  }
  ctx.write_out(ctx.green("\u2713") + " Generated " + safe_text((ctx.cwd / ".mcp.json").string()) +
                " (MCP server for Claude Code)\n" +
                "  Commit this file so collaborators get MCP tools automatically.\n");
  return {};
}

}  // namespace zorv::cli
