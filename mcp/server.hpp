#pragma once
// The MCP server on standard input and output: JSON-RPC 2.0, one compact
// message per line. Requests run concurrently on a worker pool; one writer
// puts whole answer lines out.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/jsonio.hpp"
#include "mcp/tool.hpp"

namespace zorv::mcp {

// The protocol revision this server speaks.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

// The version the initialize answer carries: the client's own when it sorts
// (byte-wise) before ours, else ours.
std::string negotiate_protocol_version(std::string_view requested);

// "claude-code-" and four lowercase hex digits folded from the clock's
// nanoseconds since the epoch (zero before it): the server's name for its
// agent when nothing names one.
std::string server_agent_id(std::chrono::system_clock::time_point now);

// The result member of an answer, or its error object.
using Answer = std::expected<json::Json, ProtocolError>;

// The server's fixed identity and its route table, shared read-only by every
// request of the connection.
class ZorvMcpServer final : public ToolHost {
 public:
  ZorvMcpServer(std::string executable, std::string start_dir);
  // `routes` must outlive the server. `agent` is the identity the settings
  // or the environment name for the agent; without one the server makes up
  // a name, kept for its life.
  ZorvMcpServer(std::string executable, std::string start_dir, std::span<const ToolRoute> routes,
                std::optional<std::string> agent = std::nullopt);

  const std::string& executable() const { return executable_; }
  const std::string& start_dir() const { return start_dir_; }
  const std::string& agent_id() const override { return agent_id_; }
  ToolOutcome run_zorv(const std::vector<std::string>& args) const override;

  // The route of that exact name, or nullptr.
  const ToolRoute* find_tool(std::string_view name) const;
  // The tools/list result: every tool sorted by name.
  const json::Json& tool_list() const { return tool_list_; }
  json::Json initialize_result(std::string_view requested_version) const;

  // The answer to one request; `params` is null when the request has none.
  Answer answer(std::string_view method, const json::Json& params) const;

 private:
  Answer call_tool(const json::Json& params) const;

  std::string executable_;
  std::string start_dir_;
  std::string agent_id_;
  std::unordered_map<std::string_view, const ToolRoute*> routes_;
  json::Json tool_list_;
};

// Serves one connection read from `in_fd` and answered on `out_fd` until the
// input ends; returns the handshake's or the writer's failure as an error.
Result<void> serve(const ZorvMcpServer& server, int in_fd, int out_fd);

// Serves one client until its input ends, acting as `agent` when given;
// an error carries the text the command prints ("MCP server error: …" for
// a failed handshake).
Result<void> run_mcp_server(const std::string& executable, const std::string& start_dir,
                            const std::optional<std::string>& agent);

}  // namespace zorv::mcp
