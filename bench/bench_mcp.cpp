// Times the MCP server under load: one session of `zorv mcp-serve` in a
// small project gets `requests` tools/call requests, zorv_status and
// zorv_context in turn, written all at once, and reads the answers as they
// come. Each call starts a zorv process, so beside the figures stands the
// time of one plain `zorv status` process.
//
//   zorv_bench_mcp [requests [zorv]]
//       (defaults 200 and the zorv built beside this program)

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns fractional milliseconds, so 1.5 ms is not cut to 1. The result is negative if b is the
// earlier time; callers pass the start first.
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Runs one command to its end in cwd and prints why it did not work, telling a command that could
// not be run from one that ran and failed. Its standard output is dropped. argv must hold at least
// the program name; argv[1], if there is one, only names the subcommand in the message.
bool run_ok(const std::vector<std::string>& argv, const fs::path& cwd) {
  auto out = zorv::run_process(argv, cwd);
  if (!out) {
    fmt::print(stderr, "error: {}: {}\n", argv[0], out.error().message());
    return false;
  }
  if (!out->success()) {
    fmt::print(stderr, "error: {} {} failed: {}\n", argv[0], argv.size() > 1 ? argv[1] : "",
               out->err);
    return false;
  }
  return true;
}

// A git project of a few files, sealed by zorv, with one spec in progress,
// so status and context have something to report.
bool make_project(const fs::path& dir, const std::string& zorv) {
  // The files fall into four directories by k % 4: k = 5 gives src/m1/f05.py, holding f5, which
  // returns 5.
  for (int k = 0; k < 20; ++k) {
    const fs::path file = dir / fmt::format("src/m{}/f{:02}.py", k % 4, k);
    if (!zorv::create_dirs(file.parent_path()) ||
        !zorv::write_file(file, fmt::format("def f{}():\n    return {}\n", k, k))) {
      fmt::print(stderr, "error: cannot write {}\n", file.string());
      return false;
    }
  }
  // The order matters: git needs a repository and a first commit, and the spec must exist before
  // the seal below names it. The name and email are set in the repository itself because main
  // points HOME at a new, empty directory.
  const std::vector<std::vector<std::string>> steps = {
      {"git", "init", "-q", "-b", "main"},
      {"git", "config", "user.name", "bench"},
      {"git", "config", "user.email", "bench@example.com"},
      {"git", "add", "-A"},
      {"git", "commit", "-q", "-m", "base"},
      {zorv, "init", "--yes", "--bare"},
      {zorv, "spec", "add", "Bench work", "--agent=bench", "--id=bench"},
  };
  for (const auto& step : steps) {
    if (!run_ok(step, dir)) return false;
  }
  // Rewrites the file made for k = 0, which returned 0, so the seal that follows has a change to
  // record.
  if (!zorv::write_file(dir / "src/m0/f00.py", "def f0():\n    return 100\n")) return false;
  return run_ok({zorv, "seal", "--summary=bench change", "--agent=bench", "--spec=bench"}, dir);
}

// One child process and the two pipes to it. Call start first, then send and read_line, and finish
// exactly once at the end: there is no destructor, so without finish the child is not waited for
// and the pipes stay open.
struct Server {
  pid_t pid = -1;
  int to_server = -1;
  int from_server = -1;
  std::string buffer;

  // Pipe `in` carries requests to the child's standard input and `out` brings its standard output
  // back; standard error stays shared. The parent closes the ends it does not use: if it kept the
  // write end of `out`, read_line would never see the end of output when the child exits. True
  // means only that the fork worked. A failed chdir or exec ends the child with 127, which the
  // handshake then meets as end of output.
  bool start(const std::string& zorv, const fs::path& dir) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(zorv.c_str(), zorv.c_str(), "mcp-serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_server = in[1];
    from_server = out[0];
    return true;
  }

  // Each message is one line, so the newline added here is what ends it. A write to a pipe may
  // take only part of the data, hence the loop, which goes on from the bytes already taken. False
  // means the pipe failed, for instance because the server has gone.
  bool send(const std::string& line) const {
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(to_server, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Blocks until a whole line is there and returns it without its newline. One read can bring
  // several answers or part of one; what follows the newline stays in `buffer` for the next call.
  // At end of output or on a read error it returns nullopt, and an unfinished last line is not
  // handed out.
  std::optional<std::string> read_line() {
    for (;;) {
      const auto end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_server, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int finish() {
    // Closing the request pipe comes before the wait: end of input is what tells the server that
    // the session is over, and waiting first could block for good.
    if (to_server >= 0) ::close(to_server);
    to_server = -1;
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (from_server >= 0) ::close(from_server);
    // A child ended by a signal has no exit code and gives -1, which run reports as a failure like
    // any other nonzero status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Even ids ask for zorv_status and odd ones for zorv_context, so 200 requests make 100 of each.
// The id is also the index under which run_batch files the times.
std::string call_line(std::size_t id) {
  zorv::json::Json request = {{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params",
                               {{"name", id % 2 == 0 ? "zorv_status" : "zorv_context"},
                                {"arguments", zorv::json::Json::object()}}}};
  return zorv::json::dump_compact(request);
}

// Must run before the batch: it waits for the answer to initialize, then sends the initialized
// notification, which has no id and so gets no answer to read. The text id "init" cannot be
// mistaken for a batch request, whose ids are numbers.
bool handshake(Server& server) {
  const zorv::json::Json init = {
      {"jsonrpc", "2.0"},
      {"id", "init"},
      {"method", "initialize"},
      {"params",
       {{"protocolVersion", "2025-06-18"},
        {"capabilities", zorv::json::Json::object()},
        {"clientInfo", {{"name", "zorv_bench_mcp"}, {"version", "0.1.0"}}}}}};
  if (!server.send(zorv::json::dump_compact(init))) return false;
  auto answer = server.read_line();
  if (!answer || answer->find("\"result\"") == std::string::npos) {
    fmt::print(stderr, "error: no initialize answer: {}\n", answer.value_or("(end of output)"));
    return false;
  }
  return server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// `answers` counts distinct ids answered, failed ones included, and `errors` is the part of them
// that failed. The latencies are in order of id, not of arrival, with unanswered requests left
// out.
struct Batch {
  std::size_t answers = 0;
  std::size_t errors = 0;
  double wall_ms = 0;
  std::vector<double> latencies_ms;
};

// Writes every request from a thread of its own, so a server that answers
// before it has read them all cannot block on a full pipe, and reads the
// answers on this one.
bool run_batch(Server& server, std::size_t requests, Batch& batch) {
  // The writer thread alone fills `sent` and this thread alone fills `arrived`. `sent` and
  // `write_ok` are read here only after the join, so no lock is needed.
  std::vector<Clock::time_point> sent(requests);
  std::vector<std::optional<Clock::time_point>> arrived(requests);
  bool write_ok = true;
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t id = 0; id < requests && write_ok; ++id) {
      // Taken before the write, so a latency includes any time the request waits for room in the
      // pipe or behind earlier requests.
      sent[id] = Clock::now();
      write_ok = server.send(call_line(id));
    }
  });
  std::string first_error;
  while (batch.answers < requests) {
    auto line = server.read_line();
    if (!line) break;
    const auto now = Clock::now();
    // Parsing is told not to throw: a line that is not JSON gives a value that is no object and is
    // skipped below.
    zorv::json::Json answer = zorv::json::Json::parse(*line, nullptr, false);
    if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_number_unsigned() ||
        answer["id"].get<std::size_t>() >= requests) {
      continue;  // not one of ours
    }
    const auto id = answer["id"].get<std::size_t>();
    // A second answer to the same id is ignored; counting it would end the loop while another
    // request was still open.
    if (arrived[id]) continue;
    arrived[id] = now;
    ++batch.answers;
    // A result without isError counts as failed, since the default is true; so does an answer with
    // no result object.
    const bool ok = answer.contains("result") && answer["result"].is_object() &&
                    answer["result"].value("isError", true) == false;
    if (!ok) {
      ++batch.errors;
      if (first_error.empty()) first_error = *line;
    }
  }
  // Taken before the join, so the figure ends with the last answer read.
  batch.wall_ms = ms_between(start, Clock::now());
  writer.join();
  for (std::size_t id = 0; id < requests; ++id) {
    if (arrived[id]) batch.latencies_ms.push_back(ms_between(sent[id], *arrived[id]));
  }
  if (!first_error.empty()) fmt::print(stderr, "first failed answer: {}\n", first_error);
  return write_ok && batch.answers == requests;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

int run(std::size_t requests, const std::string& zorv, const fs::path& dir) {
  if (!make_project(dir, zorv)) return 1;

  // One plain status process, the cost every tool call carries.
  constexpr int kStarts = 5;
  std::vector<double> starts;
  for (int k = 0; k < kStarts; ++k) {
    const auto t = Clock::now();
    if (!run_ok({zorv, "status"}, dir)) return 1;
    starts.push_back(ms_between(t, Clock::now()));
  }

  Server server;
  if (!server.start(zorv, dir)) {
    fmt::print(stderr, "error: cannot start {} mcp-serve\n", zorv);
    return 1;
  }
  if (!handshake(server)) {
    (void)server.finish();
    return 1;
  }
  Batch batch;
  const bool complete = run_batch(server, requests, batch);
  const int status = server.finish();

  std::vector<double> sorted = batch.latencies_ms;
  std::sort(sorted.begin(), sorted.end());
  // Picks a value by rank, rounding down: of 200 latencies, q = 0.5 gives index 99 (from 99.5), q
  // = 0 the smallest and q = 1 the largest.
  const auto at = [&](double q) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
  };
  fmt::print("one session, {} tools/call requests (zorv_status, zorv_context) sent at once\n",
             requests);
  fmt::print("  {:<30} {}\n", "answers", batch.answers);
  fmt::print("  {:<30} {}\n", "error answers", batch.errors);
  fmt::print("  {:<30} {:.1f} ms\n", "all answered after", batch.wall_ms);
  fmt::print("  {:<30} {:.1f}\n", "requests per second", 1000.0 * batch.answers / batch.wall_ms);
  fmt::print("  {:<30} {:.1f} ms\n", "mean latency", mean(batch.latencies_ms));
  fmt::print("  {:<30} {:.1f} / {:.1f} / {:.1f} ms\n", "latency min / median / max", at(0), at(0.5),
             at(1));
  fmt::print("  {:<30} {:.1f} ms (mean of {})\n", "plain `zorv status` process", mean(starts),
             kStarts);
  fmt::print("  {:<30} {}\n", "hardware threads", std::thread::hardware_concurrency());
  if (!complete) {
    fmt::print(stderr, "error: the session ended before every request was answered\n");
    return 1;
  }
  if (status != 0) {
    fmt::print(stderr, "error: mcp-serve exited with status {}\n", status);
    return 1;
  }
  return batch.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t requests = 200;
  std::string zorv;
  if (argc > 3) {
    fmt::print(stderr, "usage: zorv_bench_mcp [requests [zorv]]\n");
    return 2;
  }
  try {
    if (argc > 1) requests = std::stoul(argv[1]);
  } catch (...) {
    fmt::print(stderr, "usage: zorv_bench_mcp [requests [zorv]]\n");
    return 2;
  }
  if (argc > 2) {
    zorv = argv[2];
  } else {
    std::error_code ec;
    // The default is found from this program's own path: /build/bench/zorv_bench_mcp leads to
    // /build/cli/zorv.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    zorv = (self.parent_path().parent_path() / "cli" / "zorv").string();
  }
  if (requests == 0 || ::access(zorv.c_str(), X_OK) != 0) {
    fmt::print(stderr, "error: no requests, or {} is not an executable zorv\n", zorv);
    return 2;
  }
  // The server's child changes into the project directory before exec, where a relative path that
  // passed the check above would no longer lead to the program.
  zorv = fs::absolute(zorv).string();
  ::signal(SIGPIPE, SIG_IGN);

  // mkdtemp writes the chosen name over the six X's in place, so it needs a string it can modify.
  std::string dir_template = (fs::temp_directory_path() / "zorv-bench-mcp-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    fmt::print(stderr, "error: cannot make a temporary directory\n");
    return 1;
  }
  const fs::path root = dir_template;
  // A private home and none of the variables that name an agent or a format,
  // for every process this starts.
  const fs::path home = root / "home";
  const fs::path project = root / "project";
  std::error_code ec;
  fs::create_directories(home, ec);
  fs::create_directories(project, ec);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  for (const char* name :
       {"ZORV_AGENT_ID", "CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID", "ANTHROPIC_SESSION_ID",
        "CLAUDECODE", "CODEX_SESSION", "CODEX_SESSION_ID", "ZORV_FORMAT"}) {
    ::unsetenv(name);
  }
  const int rc = run(requests, zorv, project);
  // run returns on failure instead of exiting, so the project and the private home are removed on
  // that path too.
  fs::remove_all(root, ec);
  return rc;
}
