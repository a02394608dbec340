#include "core/stat_cache.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <system_error>
#include <vector>

#include "core/fsutil.hpp"
#include "core/hash.hpp"

namespace zorv {
namespace {

// Line 1 names the form; then one line per entry, "<hash> <size> <mtime>
// <ctime> <inode> <device> <path length>:<path>"; last "end <count>
// <hash of everything before this line>", so a file cut short or damaged
// after a crash reads as no cache rather than as wrong hashes.
constexpr std::string_view kHeader = "zorv stat cache 1\n";

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Reads one number and the blank after it.
template <class T>
bool number(std::string_view& in, T& out) {
  const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), out);
  if (ec != std::errc() || end == in.data() + in.size() || *end != ' ') return false;
  in.remove_prefix(static_cast<std::size_t>(end - in.data()) + 1);
  return true;
}

bool is_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

FileStat FileStat::of(const struct stat& st) {
  return {.size = static_cast<std::uint64_t>(st.st_size),
          .mtime_ns = nanoseconds(st.st_mtim),
          .ctime_ns = nanoseconds(st.st_ctim),
          .inode = static_cast<std::uint64_t>(st.st_ino),
          .device = static_cast<std::uint64_t>(st.st_dev)};
}

std::filesystem::path StatCache::file_in(const std::filesystem::path& workspace_dir) {
  return workspace_dir / "stat-cache";
}

StatCache StatCache::load(const std::filesystem::path& file) {
  StatCache cache;
  // The times come from the file that was read, in the same open.
  struct stat st;
  auto bytes = read_regular_file(file, &st);
  if (!bytes || !bytes->starts_with(kHeader)) return cache;

  const std::string_view all(*bytes);
  const std::size_t end_at = all.rfind("\nend ");
  if (end_at == std::string_view::npos || all.back() != '\n') return cache;
  const std::string_view body = all.substr(0, end_at + 1);
  std::string_view trailer = all.substr(end_at + 5);
  std::size_t count = 0;
  if (!number(trailer, count) || trailer != hash_bytes(body) + "\n") return cache;

  std::string_view in = body.substr(kHeader.size());
  StatCache read;
  while (!in.empty()) {
    if (in.size() < 65 || in[64] != ' ' || !is_hash(in.substr(0, 64))) return cache;
    std::string hash(in.substr(0, 64));
    in.remove_prefix(65);
    FileStat fs;
    std::size_t length = 0;
    if (!number(in, fs.size) || !number(in, fs.mtime_ns) || !number(in, fs.ctime_ns) ||
        !number(in, fs.inode) || !number(in, fs.device)) {
      return cache;
    }
    const auto [colon, ec] = std::from_chars(in.data(), in.data() + in.size(), length);
    const std::size_t digits = static_cast<std::size_t>(colon - in.data());
    if (ec != std::errc() || digits >= in.size() || *colon != ':' ||
        in.size() - digits - 1 < length + 1 || in[digits + 1 + length] != '\n') {
      return cache;
    }
    std::string path(in.substr(digits + 1, length));
    in.remove_prefix(digits + 1 + length + 1);
    read.entries_.insert_or_assign(std::move(path), Entry{fs, std::move(hash)});
  }
  if (read.entries_.size() != count) return cache;
  read.written_ns_ = nanoseconds(st.st_mtim);
  return read;
}

const std::string* StatCache::lookup(const std::string& path, const FileStat& st) const {
  if (!written_ns_) return nullptr;
  const auto it = entries_.find(path);
  if (it == entries_.end() || it->second.stat != st) return nullptr;
  if (st.mtime_ns >= *written_ns_ || st.ctime_ns >= *written_ns_) return nullptr;
  return &it->second.hash;
}

void StatCache::put(std::string path, const FileStat& st, std::string hash) {
  entries_.insert_or_assign(std::move(path), Entry{st, std::move(hash)});
}

bool StatCache::save(const std::filesystem::path& file) const {
  std::string out(kHeader);
  out.reserve(kHeader.size() + entries_.size() * 128);
  for (const auto& [path, e] : entries_) {
    fmt::format_to(std::back_inserter(out), "{} {} {} {} {} {} {}:", e.hash, e.stat.size,
                   e.stat.mtime_ns, e.stat.ctime_ns, e.stat.inode, e.stat.device, path.size());
    out += path;
    out += '\n';
  }
  const std::string digest = hash_bytes(out);
  fmt::format_to(std::back_inserter(out), "end {} {}\n", entries_.size(), digest);

  // No sync: a cache lost in a crash is rebuilt by the next scan, and the
  // trailer refuses one that was cut short.
  auto temp = create_temp_file(file, 0644);
  if (!temp) return false;
  const bool written = fd_write_all(temp->fd, out);
  const bool closed = ::close(temp->fd) == 0;
  std::error_code ec;
  if (written && closed) {
    std::filesystem::rename(temp->path, file, ec);
    if (!ec) return true;
  }
  std::filesystem::remove(temp->path, ec);
  return false;
}

}  // namespace zorv
