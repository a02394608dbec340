#pragma once
// What a tool call produces, and the catalogue of the 22 tools: each has a
// name, its description, the input schema of its argument record, and a
// handler that decodes the call's arguments and runs the program.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/json_read.hpp"

namespace zorv::mcp {

// The call-tool result: one text item and the error flag.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

// A JSON-RPC error object (no data member).
struct ProtocolError {
  int code = 0;
  std::string message;
};

using ToolOutcome = std::expected<ToolResult, ProtocolError>;

// What a tool handler may use of the server.
class ToolHost {
 public:
  virtual ~ToolHost() = default;
  // The agent the tools act as: the identity named when the server
  // started, else "claude-code-xxxx"; fixed for the server's life.
  virtual const std::string& agent_id() const = 0;
  // Runs the program itself with `args` in the start directory (stdin
  // empty, both pipes captured): trimmed stdout on success, else trimmed
  // stderr (or stdout) as an error result; -32603 when it cannot start.
  virtual ToolOutcome run_zorv(const std::vector<std::string>& args) const = 0;
};

struct ToolRoute {
  std::string_view name;
  std::string_view description;
  // The argument record's input schema, built once.
  const json::Json& (*input_schema)();
  // Decodes `arguments` (-32602 "failed to deserialize parameters: …" when
  // they do not fit) and runs the tool.
  ToolOutcome (*call)(const ToolHost& host, const json::Json& arguments);
};

// The 22 tools in catalogue order (zorv_context first, zorv_task last).
std::span<const ToolRoute> tool_catalogue();

}  // namespace zorv::mcp
