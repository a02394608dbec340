// The MCP server: its line protocol spoken raw, in-process over pipes with a
// small route table of its own and end to end against `zorv mcp-serve`; the
// child-running host; and `zorv mcp-install`.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "mcp/server.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using mcp::ProtocolError;
using mcp::ToolHost;
using mcp::ToolOutcome;
using mcp::ToolResult;
using mcp::ToolRoute;

// Literals are joined without a line break because one message is one line on the wire. The id 0
// is the one initialize_answer() repeats, and the version text is cut out and replaced by the test
// that tries other protocol versions.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})";
// A notification has no id and gets no answer, so the next line read after sending it belongs to
// the request that follows.
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Builds the handshake answer byte for byte, member order included, since several tests compare it
// with raw output. Only the version varies; the id is fixed at 0 to match kInitialize.
std::string initialize_answer(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{"tools":{}},"serverInfo":{"name":"zorv","title":"zorv MCP Server",)"
         R"("version":"0.1.0","description":"Version control for coding agents"},)"
         R"("instructions":"zorv is a version control system for coding agents. Start with )"
         R"(zorv_context to see project state, create specs with zorv_spec_add, checkpoint work )"
         R"(with zorv_seal, and mark tasks complete with zorv_spec_done."}})";
}

// Pastes its parts in without escaping, so name and arguments must already be valid JSON text.
// `extra` lands inside params right after the arguments and has to bring its own leading comma:
// `,"task":null` gives `"arguments":{},"task":null}}`.
std::string tool_call(int id, std::string_view name, std::string_view arguments = "{}",
                      std::string_view extra = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(name) + R"(","arguments":)" +
         std::string(arguments) + std::string(extra) + "}}";
}

// Ends each line with a newline, the last one too, so the server sees a complete last message
// before its input ends. An empty list gives an empty input.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Undoes joined(): a newline at the end adds no empty element, while an empty line in between is
// kept and an unterminated rest becomes the last element. "a\n\nb" gives "a", "" and "b".
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Used where calls run side by side and their answers may come in either order. Sorting both lists
// still catches a missing, extra or repeated line.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::ranges::sort(lines);
  return lines;
}

// Reads answer lines from a descriptor, with a time limit per line.
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}

  // Returns one line without its newline, or nothing when the limit passes, the input ends or a
  // read fails. One read may bring in several lines; the surplus stays in buffer_ for the next
  // call.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The deadline is fixed once, on a clock that does not jump, so output trickling in without a
    // newline cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before polling: a line that came in with an earlier read is no
      // longer in the pipe, and poll would wait for it in vain.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // This check also keeps a negative timeout away from poll, which would take it as a wait
      // without limit.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides whether
      // to go on.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      // A closed write end wakes poll as well; the read then gives 0, and an unfinished line in
      // the buffer is not handed out.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The answer's parsed form.
  Json message() {
    // A missing line is recorded as a failure and a null value returned, so the caller's
    // comparison fails too instead of the test hanging or stopping here.
    auto text = line();
    if (!text) {
      ADD_FAILURE() << "no answer line";
      return Json();
    }
    return Json::parse(*text);
  }

 private:
  int fd_;
  std::string buffer_;
};

// The pipe is blocking, so a text larger than the pipe holds goes through only while the server
// keeps reading. The assertion needs a void function and, when it fails, leaves this helper but
// not the calling test.
void send_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// ---- in-process, with routes of the test's own -------------------------------------

std::atomic<int> g_calls{0};
// The gate is global because the routes are plain functions with no place for a test's state. The
// mutex guards g_gate_open, which the test thread writes and the server's calls read.
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;

// The flag changes under the mutex, so a call that has just found the gate closed cannot miss the
// wake-up. All waiters are notified because two slow calls can be waiting at once.
void set_gate(bool open) {
  {
    std::lock_guard lock(g_gate_mutex);
    g_gate_open = open;
  }
  g_gate_cv.notify_all();
}

// Built on first use and kept to the end of the program, so the reference stays valid for the
// route table, which stores this function's address and not a value.
const Json& empty_schema() {
  static const Json schema = Json::parse(R"({"type":"object","properties":{}})");
  return schema;
}

// Counts the call and sends back the arguments as the server passed them on, which shows what
// became of absent, null or duplicate members.
ToolOutcome echo_call(const ToolHost&, const Json& arguments) {
  ++g_calls;
  return ToolResult{arguments.dump(), false};
}

// Holds its call open until set_gate(true). The predicate covers both a gate already open and a
// wake-up without cause.
ToolOutcome slow_call(const ToolHost&, const Json&) {
  std::unique_lock lock(g_gate_mutex);
  g_gate_cv.wait(lock, [] { return g_gate_open; });
  return ToolResult{"slow done", false};
}

// Returns a protocol error, which reaches the client as a JSON-RPC `error` member; a ToolResult,
// even one flagged as an error, arrives as a `result`.
ToolOutcome refuse_call(const ToolHost&, const Json&) {
  return std::unexpected(ProtocolError{-32602, "failed to deserialize parameters: nope"});
}

// The flag is true although nothing failed, so a test can see it carried into `isError` together
// with the host's id.
ToolOutcome agent_call(const ToolHost& host, const Json&) {
  return ToolResult{host.agent_id(), true};
}

// Out of byte order on purpose; "Zed" sorts before the lower-case names.
const ToolRoute kRoutes[] = {
    {"slow", "Waits for the gate.", &empty_schema, &slow_call},
    {"echo", "Echoes its arguments.", &empty_schema, &echo_call},
    {"Zed", "Refuses its arguments.", &empty_schema, &refuse_call},
    {"agent", "Names the agent.", &empty_schema, &agent_call},
};

// serve() on two pipes in a thread of its own, past the handshake.
class InProcess : public ::testing::Test {
 protected:
  // Gate and counter are globals that outlive a test, so they are reset first. The test writes to
  // in_[1] and reads out_[0]; the server has the other two ends. When this returns, the handshake
  // answer has been consumed and the next line read is a test's own.
  void SetUp() override {
    set_gate(false);
    g_calls = 0;
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
    answers_.emplace(out_[0]);
    // The launch policy matters: a deferred call would not run until someone waited on the future,
    // and the handshake below would get no answer.
    served_ =
        std::async(std::launch::async, [this] { return mcp::serve(server_, in_[0], out_[1]); });
    send_line(in_[1], kInitialize);
    EXPECT_EQ(answers_->line(), initialize_answer("2025-06-18"));
    send_line(in_[1], kInitialized);
  }

  // The order matters. A slow call still at the gate would keep serve() from returning, so the
  // gate opens first; closing the input then ends the session; and the descriptors the server uses
  // are closed only after it has returned, since a closed number may be given out again.
  void TearDown() override {
    set_gate(true);
    close_input();
    // A test that called get() has already taken the result, and waiting on the emptied future is
    // not allowed.
    if (served_.valid()) served_.wait();
    for (int fd : {in_[0], out_[0], out_[1]}) close(fd);
  }

  // Can be called twice: the -1 makes the call in TearDown do nothing after a test has closed the
  // input itself.
  void close_input() {
    if (in_[1] >= 0) close(in_[1]);
    in_[1] = -1;
  }

  // Takes the next line as the answer to this one, so no other request may be able to finish in
  // between. A slow call behind the closed gate is fine.
  Json call(const std::string& line) {
    send_line(in_[1], line);
    return answers_->message();
  }

  // None of the four routes starts a child through the host, so these tests do not depend on what
  // the program given here would print.
  mcp::ZorvMcpServer server_{"/bin/false", "/", kRoutes};
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::optional<LineSource> answers_;
  // Declared after server_ and so destroyed before it. The destructor of a future from std::async
  // waits for its thread, so the server outlives the thread using it.
  std::future<Result<void>> served_;
};

// The message is pasted in unescaped, so it must hold no double quote or backslash. The backticks
// in some messages are fine.
Json error_answer(int id, int code, std::string_view message) {
  return Json::parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
                     std::to_string(code) + R"(,"message":")" + std::string(message) + R"("}})");
}

// Unlike error_answer(), the text is assigned as a value and escaped when dumped, so it may itself
// be JSON such as `{"a":1}`. `isError` is added last because the comparisons on dumped text depend
// on member order.
Json text_answer(int id, std::string_view text, bool is_error) {
  Json answer = Json::parse(R"({"jsonrpc":"2.0","id":0,"result":{"content":[{"type":"text"}]}})");
  answer["id"] = id;
  answer["result"]["content"][0]["text"] = text;
  answer["result"]["isError"] = is_error;
  return answer;
}

// The table lists slow, echo, Zed, agent; in byte order `Z` (0x5A) comes before `a` (0x61), so Zed
// leads. A case-blind sort would put it last.
TEST_F(InProcess, ToolsAreListedInByteOrderWithOnlyTheirThreeMembers) {
  const Json answer = call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const Json schema = empty_schema();
  Json expected = Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
  for (const auto& [name, description] :
       std::vector<std::pair<std::string, std::string>>{{"Zed", "Refuses its arguments."},
                                                        {"agent", "Names the agent."},
                                                        {"echo", "Echoes its arguments."},
                                                        {"slow", "Waits for the gate."}}) {
    Json tool = Json::object();
    tool["name"] = name;
    tool["description"] = description;
    tool["inputSchema"] = schema;
    expected["result"]["tools"].push_back(tool);
  }
  // The whole dumped text is compared, so an extra member in a tool or members in another order
  // fail as well.
  EXPECT_EQ(answer.dump(), expected.dump());
}

// Sends one line per case and checks both the answer and whether the echo route ran, so a refusal
// that came only after the route had been called would show. The task check comes after the name
// lookup: case 7 has a task but is answered "tool not found".
TEST_F(InProcess, ToolCallsReachTheirRouteOrAreRefusedBeforeIt) {
  struct Case {
    std::string line;
    Json answer;
    int calls;  // how often the echo route ran
  };
  const std::vector<Case> cases = {
      {tool_call(1, "echo", R"({"a":[1,"-x"]})"), text_answer(1, R"({"a":[1,"-x"]})", false), 1},
      // Without arguments the route sees an empty object; null counts as absent.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})",
       text_answer(2, "{}", false), 1},
      {tool_call(3, "echo", "null"), text_answer(3, "{}", false), 1},
      {tool_call(4, "echo", "{}", R"(,"task":{"ttl":5})"),
       error_answer(4, -32602, "Tool does not support task-based invocation"), 0},
      {tool_call(5, "echo", "{}", R"(,"task":null)"), text_answer(5, "{}", false), 1},
      // Names are matched exactly; the task check is for tools that exist.
      {tool_call(6, "Echo"), error_answer(6, -32602, "tool not found"), 0},
      {tool_call(7, "nope", "{}", R"(,"task":{})"), error_answer(7, -32602, "tool not found"), 0},
      {tool_call(8, "Zed"), error_answer(8, -32602, "failed to deserialize parameters: nope"), 0},
      {tool_call(9, "echo", "[1]"),
       error_answer(9, -32602, "Invalid params: `arguments` must be an object"), 0},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"arguments":{}}})",
       error_answer(10, -32602, "Invalid params: missing field `name`"), 0},
      // Duplicate members: the last one counts.
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"Zed","name":"echo",)"
       R"("arguments":{"k":1,"k":2}}})",
       text_answer(11, R"({"k":2})", false), 1},
  };
  for (const auto& c : cases) {
    // Reset for each case. Reading the count straight after the answer is enough, because
    // echo_call() counts before it returns.
    g_calls = 0;
    EXPECT_EQ(call(c.line).dump(), c.answer.dump()) << c.line;
    EXPECT_EQ(g_calls, c.calls) << c.line;
  }
  // The agent route answers from the host it is handed, so an equal id shows that routes get the
  // serving object itself.
  const Json agent = call(tool_call(12, "agent"));
  EXPECT_EQ(agent["result"]["content"][0]["text"], server_.agent_id());
  EXPECT_EQ(agent["result"]["isError"], true);
}

// Call 1 waits at the gate while an echo and a ping are answered past it. Call 4 then waits too,
// the input is closed, and serve() has to stay until the gate opens and both are answered. The 200
// ms wait expects a timeout, so a slow machine cannot make it fail.
TEST_F(InProcess, ASlowCallDoesNotHoldUpOthersAndIsAnsweredAfterInputEnds) {
  send_line(in_[1], tool_call(1, "slow"));
  EXPECT_EQ(call(tool_call(2, "echo")).dump(), text_answer(2, "{}", false).dump());
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":3,"method":"ping"})").dump(),
            R"({"jsonrpc":"2.0","id":3,"result":{}})");
  send_line(in_[1], tool_call(4, "slow"));
  close_input();
  // The server waits for the running calls before it returns.
  EXPECT_EQ(served_.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  set_gate(true);
  // The two calls are released together and may answer in either order, hence the sorted
  // comparison.
  std::vector<std::string> rest = {answers_->message().dump(), answers_->message().dump()};
  EXPECT_EQ(sorted(rest), sorted({text_answer(1, "slow done", false).dump(),
                                  text_answer(4, "slow done", false).dump()}));
  // Taking the result empties the future, which TearDown checks for before it waits.
  EXPECT_TRUE(served_.get().has_value());
}

// Versions are compared as plain text, not as dates. "1.0" and the empty string sort before
// "2025-06-18" and are given back as asked; "3000", "latest" and "2025-11-25" sort after it and
// get ours.
TEST(McpServer, ProtocolVersionIsTheClientsOnlyWhenItSortsBeforeOurs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-11-05", "2024-11-05"},
      {"2025-03-26", "2025-03-26"},
      {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-06-18"},
      {"3000", "2025-06-18"},
      {"1.0", "1.0"},
      {"", ""},
      {"latest", "2025-06-18"},
  };
  for (const auto& [asked, answered] : cases) {
    EXPECT_EQ(mcp::negotiate_protocol_version(asked), answered) << asked;
  }
}

// The four digits are the two 16-bit halves of the low 32 bits combined by exclusive or. The first
// cases pass fixed times; the last part takes a server built on the real clock, of whose id only
// the shape can be checked.
TEST(McpServer, AgentIdFoldsTheLowBitsOfTheClocksNanoseconds) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  // The cast is needed because the system clock's tick may be coarser than a nanosecond, and that
  // conversion is not implicit.
  const auto at = [](long long ns) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(nanoseconds(ns)));
  };
  // 0x1234 ^ 0x5678 is 0x444c. In the next case the high half of the low 32 bits is zero, so
  // 0x0a3f comes through unchanged and keeps its leading zero.
  EXPECT_EQ(mcp::server_agent_id(at(0x12345678)), "claude-code-444c");
  // Bits above the low 32 do not take part; the digits are zero-padded.
  EXPECT_EQ(mcp::server_agent_id(at(0x7BCD00000a3fLL)), "claude-code-0a3f");
  // A time before 1970 gives zeros instead of digits made from a negative count.
  EXPECT_EQ(mcp::server_agent_id(system_clock::time_point(-std::chrono::seconds(5))),
            "claude-code-0000");
  const mcp::ZorvMcpServer server("zorv", "/", {});
  EXPECT_TRUE(server.agent_id().starts_with("claude-code-")) << server.agent_id();
  // Twelve characters of "claude-code-" and four digits make 16; the search on the next line
  // starts at index 12, just behind the prefix.
  EXPECT_EQ(server.agent_id().size(), 16u);
  EXPECT_EQ(server.agent_id().find_first_not_of("0123456789abcdef", 12), std::string::npos);
}

// ---- running the child ------------------------------------------------------------

TEST(McpHost, ChildOutputBecomesTheTrimmedResultText) {
  // The shell takes the place of zorv as the program to run, so each case can script the child's
  // output and exit status through run_zorv().
  TempDir dir;
  // Set in the test's own environment before a child starts; the last case prints it to show that
  // the child inherits it.
  ASSERT_EQ(setenv("ZORV_MCP_PROBE", "inherited", 1), 0);
  const mcp::ZorvMcpServer server("/bin/sh", dir.path().string(), {});
  struct Case {
    std::string script;
    std::string text;
    bool is_error;
  };
  // The octal bytes in the second printf are an em space, a no-break space and an ideographic
  // space, all of them beyond ASCII. Byte 0xFF is not valid UTF-8 and turns into U+FFFD. Its
  // expected literal is split in two because the `b` would otherwise be read as a further hex
  // digit.
  const std::vector<Case> cases = {
      {"exit 0", "", false},
      // Success: standard output only, trimmed of Unicode white space at both ends.
      {"printf '\\n\\n  one\\n  two \\n\\n'; echo warning >&2", "one\n  two", false},
      {"printf '\\342\\200\\203x\\302\\240\\343\\200\\200'", "x", false},
      // Failure: standard error when it holds anything but white space.
      {"echo out; printf ' error: bad\\n' >&2; exit 1", "error: bad", true},
      {"echo ' out '; printf ' \\n' >&2; exit 2", "out", true},
      {"kill -9 $$", "", true},
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b",
       false},
      // The child reads an empty input, runs in the start directory and sees
      // the server's environment.
      {"cat; pwd", fs::canonical(dir.path()).string(), false},
      {"printf %s \"$ZORV_MCP_PROBE\"", "inherited", false},
  };
  for (const auto& c : cases) {
    const ToolOutcome outcome = server.run_zorv({"-c", c.script});
    // A child that ran and failed, or was killed, still gives a result, marked by is_error. The
    // error side is for a child that could not be started, as the next test shows.
    ASSERT_TRUE(outcome.has_value()) << c.script;
    EXPECT_EQ(outcome->text, c.text) << c.script;
    EXPECT_EQ(outcome->is_error, c.is_error) << c.script;
  }
  // Elements are arguments as they are, hyphens and all.
  const ToolOutcome args =
      server.run_zorv({"-c", "printf '[%s]' \"$@\"", "sh", "--help", "-x", "a b"});
  ASSERT_TRUE(args.has_value());
  // The shell takes "sh" as $0, so it is not among the printed values. printf repeats its format
  // per argument, and the brackets show that "a b" stayed one argument.
  EXPECT_EQ(args->text, "[--help][-x][a b]");
  unsetenv("ZORV_MCP_PROBE");
}

TEST(McpHost, AChildThatCannotStartIsAnInternalError) {
  TempDir dir;
  const std::string gone = (dir / "gone").string();
  // One server has a missing start directory, the other a missing program. Both end in the same
  // system error and the same message, so the text does not tell which of the two was missing.
  for (const auto& server : {mcp::ZorvMcpServer("/bin/sh", gone, {}),
                             mcp::ZorvMcpServer(gone, dir.path().string(), {})}) {
    const ToolOutcome outcome = server.run_zorv({"-c", "exit 0"});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, -32603);
    EXPECT_EQ(outcome.error().message,
              "Failed to run zorv: No such file or directory (os error 2)");
  }
}

TEST(McpHost, AnArgumentTooLongToPassIsAToolErrorNamingIt) {
  TempDir dir;
  const mcp::ZorvMcpServer server("/bin/sh", dir.path().string(), {});
  // Linux allows one argument 32 pages including its closing zero byte. With 4096-byte pages that
  // is 131072, which leaves 131071 bytes of text.
  const std::size_t limit = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) * 32 - 1;
  // At the limit the child still starts and sees the whole value.
  const std::string fits = "--summary=" + std::string(limit - 10, 'a');
  // The flag `--summary=` takes 10 bytes and the value limit - 10, so the argument is exactly at
  // the limit. The child counts what it received, which rules out a silent cut.
  const ToolOutcome ran = server.run_zorv({"-c", "printf %s \"$1\" | wc -c", "sh", fits});
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->text, std::to_string(limit));
  struct Case {
    std::string arg;
    std::string text;
  };
  // The value is counted without its flag.
  const std::vector<Case> cases = {
      {"--summary=" + std::string(limit - 9, 'b'),
       fmt::format("the `--summary` value is {} bytes; at most {} fit", limit - 9, limit - 10)},
      {std::string(limit + 1, 'c'), fmt::format("argument 4 is {} bytes; at most {} fit", limit + 1, limit)},
  };
  for (const auto& c : cases) {
    // The tested argument follows "-c", "exit 0" and "sh", so counting from one it is argument 4,
    // as the message for the flagless case says. The flagged case is also one byte over in total,
    // but its message speaks of the value alone.
    const ToolOutcome outcome = server.run_zorv({"-c", "exit 0", "sh", c.arg});
    ASSERT_TRUE(outcome.has_value()) << c.text;
    EXPECT_TRUE(outcome->is_error);
    EXPECT_EQ(outcome->text, c.text + " in one argument to zorv: send a shorter text");
  }
  // Arguments that each fit but together pass the limit on one start.
  const std::size_t room = static_cast<std::size_t>(sysconf(_SC_ARG_MAX));
  // One more argument than fits by division, so the total must pass the limit. With room for
  // 2097152 bytes and 131071 per argument, 2097152 / 131071 is 16, and 17 of them come to 2228207.
  const std::vector<std::string> many(room / limit + 1, std::string(limit, 'd'));
  std::vector<std::string> args = {"-c", "exit 0", "sh"};
  args.insert(args.end(), many.begin(), many.end());
  const ToolOutcome crowded = server.run_zorv(args);
  ASSERT_TRUE(crowded.has_value());
  EXPECT_TRUE(crowded->is_error);
  // The total itself is left open here; the start and end of the message and the limit it names
  // are pinned.
  EXPECT_TRUE(crowded->text.starts_with("the arguments come to ")) << crowded->text;
  EXPECT_TRUE(crowded->text.ends_with(fmt::format("; at most {} fit in one start of zorv: send shorter texts", room)))
      << crowded->text;
}

// ---- zorv mcp-serve ---------------------------------------------------------------

class McpServe : public ::testing::Test {
 protected:
  // Hands over the whole session as input and returns once the server has exited, so requests are
  // still running when the input ends. Tests that must act between two messages use ServeProcess
  // instead.
  RunResult serve(const std::vector<std::string>& lines) {
    return run_zorv({"mcp-serve"}, work_.path(), home_.path(), {.input = joined(lines)});
  }

  TempDir home_;
  TempDir work_;
};

// The handshake has two waits: for the initialize request, then for the initialized notification.
// Unreadable lines and an initialize without params are answered and the wait goes on; another
// message or the end of input ends the server. The message that broke the handshake gets no answer
// on standard output and is quoted in the error.
TEST_F(McpServe, AFailedHandshakeEndsWithItsErrorLineAndStatusOne) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string parse_error =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  struct Case {
    std::vector<std::string> lines;
    std::string out;
    std::string error;
  };
  // The first column is the input, the second everything expected on standard output and the third
  // the tail of the error line. In the case with "{" and an empty line each gets its own parse
  // error, so an empty line is not skipped.
  const std::vector<Case> cases = {
      {{}, "", "connection closed: initialized request"},
      {{ping}, "", "expect initialized request, but received: " + ping},
      {{kInitialized}, "", "expect initialized request, but received: " + kInitialized},
      // Non-ASCII text in the rendering is escaped.
      {{R"({"jsonrpc":"2.0","id":"é","method":"ping"})"},
       "",
       R"(expect initialized request, but received: {"jsonrpc":"2.0","id":"\u00e9","method":"ping"})"},
      // An unreadable line is answered and the handshake still waits.
      {{"{", ""},
       parse_error + "\n" + parse_error + "\n",
       "connection closed: initialized request"},
      {{R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"},
       R"({"jsonrpc":"2.0","id":0,"error":{"code":-32602,"message":"Invalid params: expected an object"}})"
       "\n",
       "connection closed: initialized request"},
      {{kInitialize},
       initialize_answer("2025-06-18") + "\n",
       "connection closed: initialize notification"},
      {{kInitialize, ping},
       initialize_answer("2025-06-18") + "\n",
       "expect initialized notification, but received: " + ping},
  };
  for (const auto& c : cases) {
    const RunResult r = serve(c.lines);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, c.out) << c.error;
    EXPECT_EQ(r.err, "error: MCP server error: " + c.error + "\n");
  }
}

// Only the version before ours is given back; ours stays ours, and the later one is answered with
// ours. The session then ends with status 0 because the handshake was complete when the input
// ended.
TEST_F(McpServe, TheInitializeAnswerIsExactAndTheEndOfInputEndsTheSession) {
  for (const std::string version : {"2024-11-05", "2025-06-18", "2025-11-25"}) {
    std::string line = kInitialize;
    // The version is ten characters long, and replacing it in place leaves the rest of the request
    // as it was.
    line.replace(line.find("2025-06-18"), 10, version);
    const RunResult r = serve({line, kInitialized});
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, initialize_answer(version == "2024-11-05" ? version : "2025-06-18") + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Mixes known, unknown and malformed lines in one session. Four of the 23 lines get no answer: the
// three notifications and the stray result with id 99. That leaves 19. An invalid request is
// answered with its own id where that is usable (9) and with null where it is not (1.5 or an
// array). The last line shows that a carriage return at the end is accepted.
TEST_F(McpServe, EveryRequestIsAnsweredAndUnreadableLinesDoNotEndTheSession) {
  const std::vector<std::string> lines = {
      kInitialize,
      kInitialized,
      R"({"jsonrpc":"2.0","id":1,"method":"custom/thing"})",
      R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"x"}})",
      R"({"jsonrpc":"2.0","id":"three","method":"ping"})",
      R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
      R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})",
      R"({"jsonrpc":"2.0","id":6,"method":"resources/templates/list"})",
      R"({"jsonrpc":"2.0","id":7,"method":"completion/complete","params":{}})",
      R"({"jsonrpc":"2.0","id":8,"method":"prompts/get"})",
      "{\"jsonrpc\":",
      "",
      "\r",
      "[1]",
      R"({"jsonrpc":"1.0","id":9,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
      // The last of duplicate members counts.
      R"({"jsonrpc":"2.0","id":10,"method":"nope","method":"ping","id":11})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
      R"({"jsonrpc":"2.0","method":"notifications/unheard/of"})",
      R"({"jsonrpc":"2.0","id":99,"result":{}})",
      tool_call(12, "zorv_Seal", R"({"summary":"x"})"),
      R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"zorv_status","task":{}}})",
      R"({"jsonrpc":"2.0","id":14,"method":"ping"})"
      "\r",
  };
  const RunResult r = serve(lines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string parse_error =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const std::string invalid =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
  const std::vector<std::string> expected = {
      initialize_answer("2025-06-18"),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"custom/thing"}})",
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"resources/read"}})",
      R"({"jsonrpc":"2.0","id":"three","result":{}})",
      R"({"jsonrpc":"2.0","id":4,"result":{"resources":[]}})",
      R"({"jsonrpc":"2.0","id":5,"result":{"prompts":[]}})",
      R"({"jsonrpc":"2.0","id":6,"result":{"resourceTemplates":[]}})",
      R"({"jsonrpc":"2.0","id":7,"result":{"completion":{"values":[]}}})",
      R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"prompts/get"}})",
      parse_error,
      parse_error,
      parse_error,
      invalid,
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request"}})",
      invalid,
      R"({"jsonrpc":"2.0","id":11,"result":{}})",
      R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"tool not found"}})",
      R"({"jsonrpc":"2.0","id":13,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}})",
      R"({"jsonrpc":"2.0","id":14,"result":{}})",
  };
  const std::vector<std::string> got = split(r.out);
  ASSERT_FALSE(got.empty());
  // The handshake is over before other requests are taken, so its answer must come first. The rest
  // may come in another order and are compared sorted.
  EXPECT_EQ(got.front(), expected.front());
  EXPECT_EQ(sorted(got), sorted(expected));
}

// Names and order are compared in full, so adding, renaming or dropping a tool means changing the
// list here too. Descriptions and schemas are not compared, only that each tool has these three
// members in this order.
TEST_F(McpServe, ListsTheWholeCatalogueInNameOrder) {
  const RunResult r =
      serve({kInitialize, kInitialized, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split(r.out);
  ASSERT_EQ(lines.size(), 2u);
  const Json tools = Json::parse(lines[1])["result"]["tools"];
  std::vector<std::string> names;
  for (const Json& tool : tools) {
    std::vector<std::string> members;
    // Collects the keys in the order they stand in the answer, so their order is checked as well
    // as their presence.
    for (const auto& [key, value] : tool.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"name", "description", "inputSchema"}));
    names.push_back(tool["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"zorv_context",
                                             "zorv_converge",
                                             "zorv_diff",
                                             "zorv_doctor",
                                             "zorv_finish",
                                             "zorv_log",
                                             "zorv_restore",
                                             "zorv_seal",
                                             "zorv_show",
                                             "zorv_spec_add",
                                             "zorv_spec_done",
                                             "zorv_spec_reopen",
                                             "zorv_spec_show",
                                             "zorv_spec_status",
                                             "zorv_status",
                                             "zorv_summary",
                                             "zorv_task",
                                             "zorv_verify",
                                             "zorv_workspace_create",
                                             "zorv_workspace_delete",
                                             "zorv_workspace_list",
                                             "zorv_workspace_status"}));
}

// Six calls, the odd ids asking for the status and the even ones for the context, are sent at once
// and the input ends behind them. The server has to answer all six before it exits.
TEST_F(McpServe, CallsStillRunningWhenInputEndsAreAnswered) {
  std::vector<std::string> lines = {kInitialize, kInitialized};
  for (int id = 1; id <= 6; ++id)
    lines.push_back(tool_call(id, id % 2 ? "zorv_status" : "zorv_context"));
  const RunResult r = serve(lines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> got = split(r.out);
  // Six calls and the initialize answer. The loop below starts at 1 to pass over the latter.
  ASSERT_EQ(got.size(), 7u) << r.out;
  std::vector<int> ids;
  for (std::size_t i = 1; i < got.size(); ++i) {
    const Json answer = Json::parse(got[i]);
    ids.push_back(answer["id"]);
    // Outside a project each command fails, and says why.
    EXPECT_EQ(answer["result"]["isError"], true) << got[i];
    EXPECT_NE(answer["result"]["content"][0]["text"].get<std::string>().find("error:"),
              std::string::npos);
  }
  // The calls may finish in another order than they were sent.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// Both paths lead back to the start directory once `..` is resolved, although neither "a" nor
// "nosuch" exists. The refusal has to come before anything is created, which the last three checks
// confirm.
TEST_F(McpServe, AWorkspaceThatWouldBeTheProjectRootIsRefused) {
  ASSERT_TRUE(Repository::init(work_.path()));
  const std::vector<std::string> paths = {"a/..", "nosuch/../."};
  std::vector<std::string> lines = {kInitialize, kInitialized};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Ids start at 1 because the handshake request has used 0.
    lines.push_back(tool_call(static_cast<int>(i) + 1, "zorv_workspace_create",
                              R"({"name":"hij","path":")" + paths[i] + R"("})"));
  }
  const RunResult r = serve(lines);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = split(r.out);
  ASSERT_EQ(got.size(), paths.size() + 1) << r.out;
  for (std::size_t i = 1; i < got.size(); ++i) {
    const Json answer = Json::parse(got[i]);
    EXPECT_EQ(answer["result"]["isError"], true) << got[i];
    EXPECT_NE(answer["result"]["content"][0]["text"].get<std::string>().find(
                  "already contains a .zorv/ directory"),
              std::string::npos)
        << got[i];
  }
  EXPECT_FALSE(fs::exists(work_ / ".zorv-workspace"));
  EXPECT_FALSE(fs::exists(work_ / ".zorv/workspaces/hij"));
  EXPECT_FALSE(fs::exists(work_ / "a"));
}

// Writing to /dev/full fails with "No space left on device", so the very first answer cannot go
// out. The redirection covers standard output alone; the error line still arrives on standard
// error.
TEST_F(McpServe, AnAnswerThatCannotBeWrittenEndsTheHandshakeWithTheSystemError) {
  const RunResult r =
      run_program("/bin/sh", {"-c", "exec \"$0\" mcp-serve >/dev/full", ZORV_BINARY}, work_.path(),
                  home_.path(), {.input = joined({kInitialize, kInitialized})});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: MCP server error: initialize failed: No space left on device (os error 28)\n");
}

// `zorv mcp-serve` as a child the test talks to line by line.
class ServeProcess {
 public:
  // Starts the server with a pipe on each side and keeps both open, so a test can change the file
  // system or measure the process between two messages.
  ServeProcess(const fs::path& cwd, const fs::path& home,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, STDERR_FILENO);
      // The originals must go once they are duplicated. If the child kept in[1], it would hold the
      // write end of its own input open and would not see the end of input when finish() closes
      // the parent's copy.
      for (int fd : {in[0], in[1], out[0], out[1], null_fd}) close(fd);
      // Clears what the surrounding environment may have set before the test's own values go in.
      // The other way round, a listed variable such as an agent id could be wiped again.
      for (const char* name : kCleanedVariables) unsetenv(name);
      setenv("HOME", home.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      // _exit() leaves the forked copy without running the test program's exit handlers or writing
      // its buffered output a second time. Status 127 follows the shell's habit for a command that
      // could not be run.
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execl(ZORV_BINARY, ZORV_BINARY, "mcp-serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent drops the child's ends. With out[1] still open here, a server that died would not
    // show as end of input, and reading would wait for the whole time limit.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    answers_.emplace(output_);
  }

  // Covers a test that left early at a failed assertion: the server is killed rather than asked to
  // stop, then waited for so that no dead process remains. After finish() the pid is -1 and this
  // part is skipped.
  ~ServeProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  void send(const std::string& line) { send_line(input_, line); }

  // Reads the next line as the answer, so one request at a time may be open.
  Json call(const std::string& line) {
    send(line);
    return answers_->message();
  }

  // The highest resident memory the server has used so far, in KiB.
  std::uint64_t peak_kib() const {
    // The kernel reports this peak in kB on the `VmHWM:` line. stoull skips the blanks after the
    // six-character label and stops before the unit. Without such a line the result is 0.
    const std::string status = read_text(fs::path("/proc") / std::to_string(pid_) / "status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
  }

  // Closes the input; the exit status.
  int finish() {
    // Closing the input is the way a session ends normally. The wait has no time limit, and a
    // server ended by a signal gives -1, which no expected exit status equals.
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as waited for; its number may now belong to another process, which the
    // destructor must not kill.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<LineSource> answers_;
};

// The directory disappears while the server is already running in it. Starting a child there
// fails, which is answered as an internal error on that request alone: the ping after it works and
// the server still ends with status 0.
TEST_F(McpServe, ACallAfterTheStartDirectoryWasRemovedIsAnInternalError) {
  const fs::path start = work_ / "project";
  fs::create_directories(start);
  ServeProcess server(start, home_.path());
  EXPECT_EQ(server.call(kInitialize).dump(), Json::parse(initialize_answer("2025-06-18")).dump());
  server.send(kInitialized);
  // This removes an empty directory only, so its success also shows that the handshake left no
  // file in it.
  ASSERT_TRUE(fs::remove(start));
  EXPECT_EQ(
      server.call(tool_call(1, "zorv_status")).dump(),
      error_answer(1, -32603, "Failed to run zorv: No such file or directory (os error 2)").dump());
  EXPECT_EQ(server.call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").dump(),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(server.finish(), 0);
}

// The tools act as the agent the settings or the environment name, in the
// order the agent's own commands take them; the server makes a name up
// only when nothing names one, and keeps it for every call of its life.
TEST_F(McpServe, ToolsActAsTheAgentTheSettingsOrTheEnvironmentName) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> default_agent;
    std::optional<std::string> agent;  // nothing: a made-up "claude-code-xxxx"
  };
  // Each row lists the environment, the configured default and the expected name. In the second
  // row both are set and the configured "lead" wins over the variable.
  const std::vector<Case> cases = {
      {"ZORV_AGENT_ID", {{"ZORV_AGENT_ID", "agent-a"}}, std::nullopt, "agent-a"},
      {"settings before the environment", {{"ZORV_AGENT_ID", "agent-a"}}, "lead", "lead"},
      {"a session", {{"CLAUDE_CODE_SESSION_ID", "abc"}}, std::nullopt, "claude-code-251d"},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh project for each case, since the settings, spec and seals of one would otherwise
    // show up in the next. The setting is written before the server starts.
    TempDir work;
    ASSERT_TRUE(Repository::init(work.path())) << c.what;
    if (c.default_agent) {
      ASSERT_EQ(
          run_zorv({"config", "set", "default_agent", *c.default_agent}, work.path(), home_.path())
              .status,
          0);
    }
    ServeProcess server(work.path(), home_.path(), c.env);
    // The answer is not checked, but it has to be read, or the next call would take it for its
    // own.
    server.call(kInitialize);
    server.send(kInitialized);
    const Json added = server.call(tool_call(1, "zorv_spec_add", R"({"summary":"Greeting"})"));
    ASSERT_EQ(added["result"]["isError"], false) << c.what << ": " << added.dump();
    // Two seals are made so that a made-up name can be seen to stay the same from one call to the
    // next. The id also names the file, which gives each seal a change of its own.
    for (int id : {2, 3}) {
      write_text(work / (std::to_string(id) + ".txt"), "work\n");
      const Json sealed = server.call(tool_call(id, "zorv_seal", R"({"summary":"work"})"));
      ASSERT_EQ(sealed["result"]["isError"], false) << c.what << ": " << sealed.dump();
    }
    EXPECT_EQ(server.finish(), 0);

    const RunResult log = run_zorv({"log", "--all", "--format", "json"}, work.path(), home_.path());
    ASSERT_EQ(log.status, 0) << log.err;
    const Json seals = Json::parse(log.out);
    ASSERT_EQ(seals.size(), 2u) << log.out;
    const Json spec = Json::parse(run_zorv({"spec", "status", "--format", "json"}, work.path(),
                                           home_.path())
                                      .out)
                          .at(0);
    // The claimant is checked against the expected name or the made-up shape first; the seals are
    // then compared with it, which ties all calls to one name even where that name cannot be known
    // beforehand.
    const std::string claimant = spec.value("claimed_by", "");
    if (c.agent) {
      EXPECT_EQ(claimant, *c.agent) << c.what;
    } else {
      EXPECT_TRUE(claimant.starts_with("claude-code-") && claimant.size() == 16) << claimant;
    }
    for (const Json& seal : seals) EXPECT_EQ(seal["agent"]["id"], claimant) << c.what;
  }
}

// The padding is 128 MiB against a limit of 16777216 bytes (16 MiB). The peak must stay below 64
// << 10 = 65536 KiB, or 64 MiB, half of the line, so a server that gathered the line before
// refusing it would fail. The 1 MiB line afterwards shows that lines far longer than one read are
// still accepted.
TEST_F(McpServe, AnOversizedLineIsRefusedWithoutBeingHeldAndServingGoesOn) {
  ServeProcess server(work_.path(), home_.path());
  EXPECT_EQ(server.call(kInitialize).dump(), Json::parse(initialize_answer("2025-06-18")).dump());
  server.send(kInitialized);
  const auto padded_ping = [](int id, std::size_t pad) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"p":")" +
           std::string(pad, 'x') + R"("}})";
  };
  // The id in the answer is null, since the refused line is not read as a message. The server must
  // also keep reading up to the newline: the blocking write would not finish otherwise.
  EXPECT_EQ(server.call(padded_ping(1, std::size_t{128} << 20)).dump(),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
            R"("message":"Invalid Request: line longer than 16777216 bytes"}})");
  // Shows that reading resumed exactly at the next line; leftover padding would be answered as a
  // parse error here.
  EXPECT_EQ(server.call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").dump(),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // Far below the line's own size: it was passed over, not buffered.
  EXPECT_LT(server.peak_kib(), 64u << 10);
  // A long line within the limit is still read as a message.
  EXPECT_EQ(server.call(padded_ping(3, std::size_t{1} << 20)).dump(),
            R"({"jsonrpc":"2.0","id":3,"result":{}})");
  EXPECT_EQ(server.finish(), 0);
}

// ---- zorv mcp-install -------------------------------------------------------------

class McpInstall : public ::testing::Test {
 protected:
  // Runs in work_ with home_ as HOME, so project files and the desktop file land in separate
  // directories. The options let a test take HOME away.
  RunResult install(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> full = {"mcp-install"};
    full.insert(full.end(), args.begin(), args.end());
    return run_zorv(full, work_.path(), home_.path(), options);
  }

  // Takes the base as a parameter because it is the home directory in most tests and "." when HOME
  // is unset.
  fs::path desktop_file(const fs::path& base) const {
    return base / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json";
  }

  TempDir home_;
  TempDir work_;
};

// Puts the expected JSON through the pretty printer and adds the final newline, so a comparison
// with the file covers member order and layout too.
std::string rendered(std::string_view json_text) {
  return json::dump_pretty(Json::parse(json_text)) + "\n";
}

// Three states of the project file: absent, already holding other servers, and of a shape that
// cannot take the entry. The old zorv entry is replaced where it stands, between `a` and `b`, and
// the members around the server object keep their places.
TEST_F(McpInstall, ProjectFileRegistersTheServerBesideTheUsersOwn) {
  const fs::path file = work_ / ".mcp.json";
  RunResult r = install({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Generated " + file.string() +
                       " (MCP server for Claude Code)\n"
                       "  Commit this file so collaborators get MCP tools automatically.\n");
  EXPECT_EQ(read_text(file), mcp_json_content());

  write_text(
      file,
      R"({"note":1,"mcpServers":{"a":{"command":"a"},"zorv":{"command":"old"},"b":{}},"z":[]})");
  r = install({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      read_text(file),
      rendered(R"({"note":1,"mcpServers":{"a":{"command":"a"},"zorv":{"command":"zorv","args":)"
               R"(["mcp-serve"]},"b":{}},"z":[]})"));

  // In the first the top level is an array, in the second the server object is. Both are valid
  // JSON, so the refusal is about shape, and the file must remain as it was to the byte.
  for (const std::string refused : {"[1]", R"({"mcpServers":[]})"}) {
    write_text(file, refused);
    r = install({});
    EXPECT_EQ(r.status, 1) << refused;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: .mcp.json: ")) << r.err;
    EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(file), refused);
  }
}

// Without HOME the path is built on ".", and the message shows it in that relative form. The test
// runs in another directory than the command, so it puts work_ in front to read the file.
TEST_F(McpInstall, DesktopConfigWithoutHomeIsBelowTheCurrentDirectory) {
  const RunResult r = install({"--desktop"}, {.unset = {"HOME"}});
  EXPECT_EQ(r.status, 0) << r.err;
  const fs::path shown = desktop_file(".");
  EXPECT_EQ(r.out, "\u2713 Updated Claude Desktop config at " + shown.string() + "\n");
  EXPECT_EQ(read_text(work_.path() / shown), mcp_json_content());
  EXPECT_FALSE(fs::exists(desktop_file(home_.path())));
}

TEST_F(McpInstall, DesktopConfigKeepsEverythingElseInItsOrder) {
  const fs::path file = desktop_file(home_.path());
  fs::create_directories(file.parent_path());
  write_text(
      file,
      R"({"theme":"dark","mcpServers":{"x":{"command":"x"},"zorv":{"command":"old","env":{}},)"
      R"("y":{}},"last":true})");
  // The old entry had an `env` member that is missing from the expected text: the entry is
  // replaced as a whole, not merged, while its place between `x` and `y` stays.
  const RunResult r = install({"--desktop"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Updated Claude Desktop config at " + file.string() + "\n");
  EXPECT_EQ(
      read_text(file),
      rendered(R"({"theme":"dark","mcpServers":{"x":{"command":"x"},"zorv":{"command":"zorv",)"
               R"("args":["mcp-serve"]},"y":{}},"last":true})"));
  // A missing server object is added at the end.
  write_text(file, R"({"theme":"dark"})");
  EXPECT_EQ(install({"--desktop"}).status, 0);
  EXPECT_EQ(
      read_text(file),
      rendered(
          R"({"theme":"dark","mcpServers":{"zorv":{"command":"zorv","args":["mcp-serve"]}}})"));
}

// Two inputs are valid JSON of the wrong shape and two cannot be parsed. An empty file counts
// among the latter and is not treated like a missing one, so nothing is written to it.
TEST_F(McpInstall, DesktopConfigThatCannotTakeTheServerIsLeftUnchanged) {
  const fs::path file = desktop_file(home_.path());
  fs::create_directories(file.parent_path());
  const std::string unreadable = "error: JSON error: failed to read " + file.string() + ": ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "error: Desktop config is not a JSON object\n"},
      {R"({"mcpServers":"x"})", "error: mcpServers is not a JSON object\n"},
      {"", unreadable},
      {R"({"a":)", unreadable},
  };
  for (const auto& [content, error] : cases) {
    write_text(file, content);
    const RunResult r = install({"--desktop"});
    EXPECT_EQ(r.status, 1) << content;
    EXPECT_EQ(r.out, "") << content;
    // Compared by its start because the parse errors go on with the parser's own detail after the
    // path.
    EXPECT_TRUE(r.err.starts_with(error)) << content << " -> " << r.err;
    EXPECT_EQ(read_text(file), content);
  }
}

}  // namespace
}  // namespace zorv::testing
