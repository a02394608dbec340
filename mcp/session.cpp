// The connection: the handshake, then one reader, a pool of workers that
// answer requests, and one writer that puts out whole lines in the order the
// answers finish.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/error.hpp"
#include "mcp/server.hpp"

namespace zorv::mcp {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kInternalError = -32603;

std::string os_text(int err) { return ZorvError::io_errno(err).text(); }

// Never throws: text that is not UTF-8 (none should reach here) is replaced.
std::string compact(const json::Json& value, bool ascii = false) {
  return value.dump(-1, ' ', ascii, json::Json::error_handler_t::replace);
}

// One input line, classified.
struct Message {
  enum class Kind { Request, Notification, Response, Invalid, Unparsable };
  Kind kind = Kind::Unparsable;
  json::Json value;    // the whole message
  json::Json id;       // of a request; null when unknown
  std::string method;  // of a request or notification
  json::Json params;   // null when absent
};

bool usable_id(const json::Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

Message classify(std::string_view line) {
  Message m;
  // Duplicate members are taken as the last one says, as most JSON readers
  // do; the depth limit keeps a hostile line from exhausting the stack.
  auto node = json::parse(line, {.reject_duplicate_keys = false});
  if (!node) return m;
  m.value = json::to_json(*node);
  m.kind = Message::Kind::Invalid;
  if (!m.value.is_object()) return m;
  const auto id = m.value.find("id");
  if (id != m.value.end()) {
    if (!usable_id(*id)) return m;
    m.id = *id;
  }
  const auto version = m.value.find("jsonrpc");
  if (version == m.value.end() || *version != "2.0") return m;
  const auto method = m.value.find("method");
  if (method == m.value.end()) {
    if (id != m.value.end() && (m.value.contains("result") || m.value.contains("error"))) {
      m.kind = Message::Kind::Response;
    }
    return m;
  }
  if (!method->is_string()) return m;
  m.method = method->get<std::string>();
  if (const auto params = m.value.find("params"); params != m.value.end()) m.params = *params;
  m.kind = id == m.value.end() ? Message::Kind::Notification : Message::Kind::Request;
  return m;
}

// Notifications of other protocol extensions are passed over wherever they
// come, even during the handshake.
bool foreign_notification(const Message& m) {
  static constexpr std::array<std::string_view, 4> kOwn = {
      "notifications/initialized", "notifications/cancelled", "notifications/progress",
      "notifications/roots/list_changed"};
  return m.kind == Message::Kind::Notification && m.method.starts_with("notifications/") &&
         std::ranges::find(kOwn, m.method) == kOwn.end();
}

json::Json envelope(const json::Json& id) {
  json::Json message = json::Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  return message;
}

json::Json error_message(const json::Json& id, const ProtocolError& error) {
  json::Json message = envelope(id);
  json::Json body = json::Json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  message["error"] = std::move(body);
  return message;
}

json::Json answer_message(const json::Json& id, const Answer& answer) {
  if (!answer) return error_message(id, answer.error());
  json::Json message = envelope(id);
  message["result"] = *answer;
  return message;
}

// Writes whole lines; after the first failure it writes nothing more and
// wakes the reader so the session ends.
class LineWriter {
 public:
  LineWriter(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  void write(const json::Json& message) {
    std::string line = compact(message);
    line += '\n';
    std::lock_guard lock(mutex_);
    if (failure_) return;
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = os_text(n < 0 ? errno : EIO);
        const char wake = 1;
        (void)!::write(wake_fd_, &wake, 1);
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  int fd_;
  int wake_fd_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
};

// The longest line read as a message. Past it the rest of the line is
// passed over as it arrives rather than held: a request of that size is
// no tool call, and buffering and parsing it would cost many times its size.
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
constexpr std::size_t kLongLine = std::size_t{1} << 20;

// One line of the input without its line break (and a carriage return
// before it); `too_long` when it exceeded kMaxLineBytes and was dropped.
struct InputLine {
  std::string text;
  bool too_long = false;
};

// Lines of the input; a last line without a line break counts. Ends at end
// of input, on a read error, or when woken.
class LineReader {
 public:
  LineReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  std::optional<InputLine> next() {
    for (;;) {
      const auto end = buffer_.find('\n', scanned_);
      if (skipping_) {
        buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 1);
        scanned_ = 0;
        if (end != std::string::npos || ended_) {
          skipping_ = false;
          buffer_.shrink_to_fit();  // the long line's room is not kept
          return InputLine{{}, true};
        }
        fill();
        continue;
      }
      if (end != std::string::npos) {
        if (end > kMaxLineBytes) {
          buffer_.erase(0, end + 1);
          scanned_ = 0;
          return InputLine{{}, true};
        }
        return take(end, end + 1);
      }
      if (buffer_.size() > kMaxLineBytes) {
        skipping_ = true;
        continue;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return take(buffer_.size(), buffer_.size());
      }
      fill();
    }
  }

 private:
  InputLine take(std::size_t end, std::size_t next) {
    std::string line = buffer_.substr(0, end);
    if (line.ends_with('\r')) line.pop_back();
    buffer_.erase(0, next);
    scanned_ = 0;
    if (buffer_.capacity() > kLongLine && buffer_.size() <= kLongLine) buffer_.shrink_to_fit();
    return InputLine{std::move(line)};
  }

  void fill() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) stop();
      return;
    }
    if (fds[1].revents != 0) return stop();
    if (fds[0].revents == 0) return;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      // A long line gets room for the longest one kept at once, rather than
      // by doublings whose freed steps would all stay resident.
      const std::size_t wanted = buffer_.size() + static_cast<std::size_t>(n);
      if (wanted > buffer_.capacity() && wanted > kLongLine) {
        buffer_.reserve(kMaxLineBytes + sizeof chunk);
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended_ = true;
    }
  }

  // Woken by the writer: what is still buffered is dropped with the session.
  void stop() {
    buffer_.clear();
    skipping_ = false;
    ended_ = true;
  }

  int fd_;
  int wake_fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool skipping_ = false;  // inside a line that is too long
  bool ended_ = false;
};

// Requests run here; the destructor lets every queued job finish before it
// joins, so answers to calls still running when the input ends are written.
class WorkerPool {
 public:
  Result<void> start(unsigned count) {
    try {
      for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      return fail(ZorvError::io(e.code()));
    }
    return {};
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Each tool call holds a worker until its child exits; with fewer than two,
// one slow call would hold up every other answer.
unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// Answers a line too long to be read; true when it was such.
bool answered_too_long(const InputLine& line, LineWriter& writer) {
  if (!line.too_long) return false;
  writer.write(error_message(
      nullptr, {kInvalidRequest, fmt::format("Invalid Request: line longer than {} bytes",
                                             kMaxLineBytes)}));
  return true;
}

// Answers what cannot be read as a message; true when the line was such.
bool answered_unreadable(const Message& m, LineWriter& writer) {
  if (m.kind == Message::Kind::Unparsable) {
    writer.write(error_message(nullptr, {kParseError, "Parse error"}));
    return true;
  }
  if (m.kind == Message::Kind::Invalid) {
    writer.write(error_message(m.id, {kInvalidRequest, "Invalid Request"}));
    return true;
  }
  return false;
}

ZorvError handshake_error(std::string_view description) {
  return ZorvError::other(fmt::format("MCP server error: {}", description));
}

// The message as the handshake errors show it: compact, non-ASCII escaped so
// the error line stays plain text.
std::string rendering(const Message& m) { return compact(m.value, /*ascii=*/true); }

Result<void> handshake(const ZorvMcpServer& server, LineReader& reader, LineWriter& writer) {
  for (;;) {
    const auto line = reader.next();
    if (!line) return fail(handshake_error("connection closed: initialized request"));
    if (answered_too_long(*line, writer)) continue;
    const Message m = classify(line->text);
    if (answered_unreadable(m, writer) || foreign_notification(m)) continue;
    if (m.kind != Message::Kind::Request || m.method != "initialize") {
      return fail(handshake_error("expect initialized request, but received: " + rendering(m)));
    }
    const Answer answer = server.answer(m.method, m.params);
    writer.write(answer_message(m.id, answer));
    if (auto failure = writer.failure()) {
      return fail(handshake_error("initialize failed: " + *failure));
    }
    // Parameters that do not fit were answered as such; initialize may come again.
    if (answer) break;
  }
  for (;;) {
    const auto line = reader.next();
    if (!line) return fail(handshake_error("connection closed: initialize notification"));
    if (answered_too_long(*line, writer)) continue;
    const Message m = classify(line->text);
    if (answered_unreadable(m, writer) || foreign_notification(m)) continue;
    if (m.kind == Message::Kind::Notification && m.method == "notifications/initialized") {
      return {};
    }
    return fail(handshake_error("expect initialized notification, but received: " + rendering(m)));
  }
}

void answer_request(const ZorvMcpServer& server, LineWriter& writer, const Message& m) {
  try {
    writer.write(answer_message(m.id, server.answer(m.method, m.params)));
  } catch (const std::exception& e) {
    // One faulty handler must not end the whole session.
    writer.write(error_message(m.id, {kInternalError, e.what()}));
  }
}

}  // namespace

Result<void> serve(const ZorvMcpServer& server, int in_fd, int out_fd) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(ZorvError::io_errno(errno));
  LineWriter writer(out_fd, wake[1]);
  LineReader reader(in_fd, wake[0]);
  Result<void> result = handshake(server, reader, writer);
  if (result) {
    WorkerPool pool;
    result = pool.start(worker_count());
    while (result) {
      auto line = reader.next();
      if (!line) break;
      if (answered_too_long(*line, writer)) continue;
      Message m = classify(line->text);
      if (answered_unreadable(m, writer) || m.kind != Message::Kind::Request) continue;
      pool.submit([&server, &writer, m = std::move(m)] { answer_request(server, writer, m); });
    }
  }
  ::close(wake[0]);
  ::close(wake[1]);
  if (!result) return result;
  if (auto failure = writer.failure()) {
    return fail(ZorvError::other("failed to write to standard output: " + *failure));
  }
  return {};
}

Result<void> run_mcp_server(const std::string& executable, const std::string& start_dir,
                            const std::optional<std::string>& agent) {
  const ZorvMcpServer server(executable, start_dir, tool_catalogue(), agent);
  return serve(server, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace zorv::mcp
