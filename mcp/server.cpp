/*
 * Answers single MCP requests and runs the zorv executable on behalf of the tools. The constructor
 * indexes the routes by name and builds the tools/list result once; after that the const methods
 * only read this state. A request enters at `answer`, and a tools/call goes on through call_tool
 * to the route's handler, which receives the server as its host and can call run_zorv. Failures
 * take two forms: a ProtocolError becomes the JSON-RPC error, while a ToolResult flagged as an
 * error is a normal result whose text the calling agent can read.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/process.hpp"
#include "core/foundation/text.hpp"

namespace zorv::mcp {

namespace {

constexpr int kInvalidParams = -32602;
constexpr int kMethodNotFound = -32601;
// Used when the child process could not be run at all; a child that ran and failed gives a tool
// result instead.
constexpr int kInternalError = -32603;

constexpr std::string_view kInstructions =
    "zorv is a version control system for coding agents. Start with zorv_context to see project "
    "state, create specs with zorv_spec_add, checkpoint work with zorv_seal, and mark tasks "
    "complete with zorv_spec_done.";

// Returns the bare std::unexpected so the same helper converts to both Answer and ToolOutcome.
std::unexpected<ProtocolError> protocol_error(int code, std::string message) {
  return std::unexpected(ProtocolError{code, std::move(message)});
}

// Linux refuses to start a program when one argument exceeds 32 pages.
std::size_t longest_argument() {
  // sysconf gives -1 on failure, hence the fallback. With 4096-byte pages the result is 4096 * 32
  // - 1 = 131071, the one byte being the terminating NUL.
  const long page = sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(page > 0 ? page : 4096) * 32 - 1;
}

// Names an argument too long to pass: the flag it carries (`--summary=...`),
// counting the value alone, or its position when it has none.
std::optional<std::string> too_long(const std::string& arg, std::size_t position,
                                    std::size_t limit) {
  // The whole argument is measured here, flag included; just the message subtracts the flag.
  if (arg.size() <= limit) return std::nullopt;
  std::string name = fmt::format("argument {}", position);
  std::size_t prefix = 0;
  if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
    // For `--summary=...` the '=' is at index 9, so prefix is 10 and the name is `--summary`. With
    // a limit of 131071 the message then allows 131061 bytes for the value.
    prefix = arg.find('=') + 1;
    name = fmt::format("the `{}` value", arg.substr(0, prefix - 1));
  }
  return fmt::format("{} is {} bytes; at most {} fit in one argument to zorv: send a shorter text",
                     name, arg.size() - prefix, limit - prefix);
}

// The arguments and the environment together must fit the system's limit
// on one program start.
std::optional<std::string> too_many_bytes(const std::vector<std::string>& argv) {
  const long limit = sysconf(_SC_ARG_MAX);
  // sysconf returns -1 when there is no fixed limit or it is unknown; the check is then skipped.
  if (limit <= 0) return std::nullopt;
  std::size_t total = 0;
  // Counts the text, its NUL and its pointer in the argument array: "ab" costs 2 + 1 + 8 = 11
  // bytes with 8-byte pointers.
  for (const std::string& arg : argv) total += arg.size() + 1 + sizeof(char*);
  // `environ` itself can be null, for instance after clearenv, so it is tested before its entries.
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    total += std::char_traits<char>::length(*env) + 1 + sizeof(char*);
  }
  if (total <= static_cast<std::size_t>(limit)) return std::nullopt;
  return fmt::format("the arguments come to {} bytes with the environment; at most {} fit in one start of "
                     "zorv: send shorter texts",
                     total, limit);
}

std::unexpected<ProtocolError> invalid_params(std::string_view detail) {
  return protocol_error(kInvalidParams, fmt::format("Invalid params: {}", detail));
}

// An empty list under the given key, such as {"resources":[]}, so clients that ask for these
// features get a valid answer rather than "method not found".
json::Json list_result(std::string_view member) {
  json::Json result = json::Json::object();
  result[member] = json::Json::array();
  return result;
}

}  // namespace

// Year-month-day strings sort by time when compared byte by byte, so a client asking for a later
// revision is offered ours.
std::string negotiate_protocol_version(std::string_view requested) {
  return std::string(requested < kProtocolVersion ? requested : kProtocolVersion);
}

std::string server_agent_id(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const std::uint64_t nanos =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  // Keeps the low 32 bits, then folds their halves together: 0x12345678 gives 0x5678 ^ 0x1234 =
  // 0x444c, so the suffix is 444c. Sixteen bits make a label, not a unique key.
  const std::uint32_t low = static_cast<std::uint32_t>(nanos);
  return fmt::format("claude-code-{:04x}", (low ^ (low >> 16)) & 0xFFFFu);
}

// Serves the full tool catalogue under a made-up agent name.
ZorvMcpServer::ZorvMcpServer(std::string executable, std::string start_dir)
    : ZorvMcpServer(std::move(executable), std::move(start_dir), tool_catalogue()) {}

ZorvMcpServer::ZorvMcpServer(std::string executable, std::string start_dir,
                             std::span<const ToolRoute> routes, std::optional<std::string> agent)
    : executable_(std::move(executable)),
      start_dir_(std::move(start_dir)),
      agent_id_(agent ? std::move(*agent) : server_agent_id(std::chrono::system_clock::now())) {
  std::vector<const ToolRoute*> sorted;
  for (const ToolRoute& route : routes) {
    // Key and pointer both refer into `routes`, which is why the caller's routes must outlive the
    // server. For a repeated name emplace keeps the first route.
    routes_.emplace(route.name, &route);
    sorted.push_back(&route);
  }
  // Sorted separately because the unordered map has no stable order to list from.
  std::ranges::sort(sorted, {}, &ToolRoute::name);
  json::Json tools = json::Json::array();
  for (const ToolRoute* route : sorted) {
    json::Json tool = json::Json::object();
    tool["name"] = route->name;
    tool["description"] = route->description;
    tool["inputSchema"] = route->input_schema();
    tools.push_back(std::move(tool));
  }
  tool_list_ = json::Json::object();
  tool_list_["tools"] = std::move(tools);
}

const ToolRoute* ZorvMcpServer::find_tool(std::string_view name) const {
  const auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : it->second;
}

json::Json ZorvMcpServer::initialize_result(std::string_view requested_version) const {
  json::Json info = json::Json::object();
  info["name"] = "zorv";
  info["title"] = "zorv MCP Server";
  info["version"] = "0.1.0";
  info["description"] = "Version control for coding agents";
  json::Json capabilities = json::Json::object();
  // An empty object announces that tools are supported without claiming further options.
  capabilities["tools"] = json::Json::object();
  json::Json result = json::Json::object();
  result["protocolVersion"] = negotiate_protocol_version(requested_version);
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(info);
  result["instructions"] = kInstructions;
  return result;
}

Answer ZorvMcpServer::answer(std::string_view method, const json::Json& params) const {
  if (method == "initialize") {
    if (!params.is_object()) return invalid_params("expected an object");
    const auto version = params.find("protocolVersion");
    // A value of the wrong type gets the same message as an absent one.
    if (version == params.end() || !version->is_string()) {
      return invalid_params("missing field `protocolVersion`");
    }
    return initialize_result(version->get_ref<const std::string&>());
  }
  if (method == "ping") return json::Json::object();
  if (method == "tools/list") return tool_list_;
  if (method == "tools/call") return call_tool(params);
  if (method == "resources/list") return list_result("resources");
  if (method == "resources/templates/list") return list_result("resourceTemplates");
  if (method == "prompts/list") return list_result("prompts");
  if (method == "completion/complete") {
    json::Json result = json::Json::object();
    // Nested on purpose: the result is {"completion":{"values":[]}}.
    result["completion"] = list_result("values");
    return result;
  }
  return protocol_error(kMethodNotFound, std::string(method));
}

Answer ZorvMcpServer::call_tool(const json::Json& params) const {
  if (!params.is_object()) return invalid_params("expected an object");
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return invalid_params("missing field `name`");
  const ToolRoute* route = find_tool(name->get_ref<const std::string&>());
  const auto task = params.find("task");
  // The task refusal applies to known tools; an unknown name falls through to "tool not found"
  // whether or not a task was sent.
  if (route && task != params.end() && !task->is_null()) {
    return protocol_error(kInvalidParams, "Tool does not support task-based invocation");
  }
  if (!route) return protocol_error(kInvalidParams, "tool not found");
  const auto given = params.find("arguments");
  // Handlers receive an object in every case, since absent and null `arguments` both become {}.
  json::Json arguments = json::Json::object();
  if (given != params.end() && !given->is_null()) {
    if (!given->is_object()) return invalid_params("`arguments` must be an object");
    arguments = *given;
  }
  ToolOutcome outcome = route->call(*this, arguments);
  // Only protocol errors leave here; a tool that ran and failed goes on below and is marked by
  // `isError`.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  json::Json item = json::Json::object();
  item["type"] = "text";
  item["text"] = std::move(outcome->text);
  json::Json result = json::Json::object();
  result["content"] = json::Json::array({std::move(item)});
  result["isError"] = outcome->is_error;
  return result;
}

// Runs the executable with `args` in the start directory and turns its exit and output into a tool
// outcome. Sizes are checked before the start, so oversized text yields a readable message.
ToolOutcome ZorvMcpServer::run_zorv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(executable_);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::size_t limit = longest_argument();
  // Starts at 1 to skip the executable, so the reported position counts the caller's arguments
  // from one.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    // A tool error the caller can act on, rather than a failed start.
    if (auto message = too_long(argv[i], i, limit)) return ToolResult{std::move(*message), true};
  }
  if (auto message = too_many_bytes(argv)) return ToolResult{std::move(*message), true};
  auto ran = run_process(argv, start_dir_);
  if (!ran) return protocol_error(kInternalError, "Failed to run zorv: " + ran.error().text());
  // Output may hold bytes that are not UTF-8, which JSON text cannot carry, so it is converted
  // first.
  const std::string out = text::utf8_lossy(ran->out);
  if (ran->success()) return ToolResult{std::string(text::trim(out)), false};
  const std::string err = text::utf8_lossy(ran->err);
  // Prefers standard error and falls back to standard output when that is blank. The view points
  // into `err` or `out`, so it is copied into the result before they go out of scope.
  const std::string_view message = text::trim(err).empty() ? text::trim(out) : text::trim(err);
  return ToolResult{std::string(message), true};
}

}  // namespace zorv::mcp
