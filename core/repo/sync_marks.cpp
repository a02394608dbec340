/*
 * Keeps a table of directory pairs with the stat data both sides had, so that a later run can skip
 * comparing their files. A table is loaded from disk, questioned and updated in memory, and
 * written back only when a record changed it. Callers take the looks themselves and pass them in,
 * so the answers are only as current as those looks.
 */
#include "core/repo/sync_marks.hpp"

#include <sys/stat.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/cache_file.hpp"

namespace zorv {

namespace {

// In the cache-file frame, one line per pair: "<source path> <destination
// path> " as sized texts, then for each side its five stat numbers and the
// clock reading taken before them, each followed by a blank.
constexpr std::string_view kHeader = "zorv sync cache 1\n";

void append_look(std::string& out, const SyncMarks::Look& look) {
  cache_file::append_stat(out, look.stat);
  out += std::to_string(look.taken_ns);
  out += ' ';
}

bool read_look(std::string_view& in, SyncMarks::Look& look) {
  return cache_file::read_stat(in, look.stat) && cache_file::read_number(in, look.taken_ns);
}

// Equal stat data alone are not enough: the recorded times must also lie before the recorded clock
// reading. The reading in `now` plays no part.
bool trusted(const SyncMarks::Look& recorded, const SyncMarks::Look& now) {
  return recorded.stat == now.stat && recorded.stat.settled_before(recorded.taken_ns);
}

}  // namespace

std::optional<SyncMarks::Look> SyncMarks::look(const std::filesystem::path& dir) {
  Look out;
  // The clock first: a change after it moves a time past it.
  out.taken_ns = file_clock_now_ns();
  struct stat st {};
  // stat follows links, so a link to a directory is looked at as the directory it leads to.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  out.stat = FileStat::of(st);
  return out;
}

std::filesystem::path SyncMarks::file_in(const std::filesystem::path& zorv_dir) {
  return zorv_dir / "sync-cache";
}

SyncMarks SyncMarks::load(const std::filesystem::path& zorv_dir) {
  SyncMarks marks;
  marks.file_ = file_in(zorv_dir);
  // Without a device, agree answers false for every pair.
  if (auto own = look(zorv_dir)) marks.device_ = own->stat.device;
  auto bytes = read_file_bytes(marks.file_, true, nullptr, &kCacheFileLimit);
  if (!bytes) return marks;
  const auto body = cache_file::open(bytes->view(), kHeader);
  if (!body) return marks;
  std::string_view in = body->records;
  // Filled aside and moved in only after the last check, so a damaged record leaves the table
  // empty, not half read.
  std::map<std::pair<std::string, std::string>, Pair> pairs;
  for (std::size_t i = 0; i < body->count; ++i) {
    std::string_view source;
    std::string_view destination;
    Pair pair;
    if (!cache_file::read_sized(in, source) || !in.starts_with(' ')) return marks;
    in.remove_prefix(1);
    if (!cache_file::read_sized(in, destination) || !in.starts_with(' ')) return marks;
    in.remove_prefix(1);
    if (!read_look(in, pair.source) || !read_look(in, pair.destination) || !in.starts_with('\n')) {
      return marks;
    }
    in.remove_prefix(1);
    pairs.insert_or_assign({std::string(source), std::string(destination)}, pair);
  }
  // Bytes left after the counted records discard them all.
  if (!in.empty()) return marks;
  marks.pairs_ = std::move(pairs);
  return marks;
}

bool SyncMarks::agree(const std::filesystem::path& source, const Look& source_now,
                      const std::filesystem::path& destination, const Look& destination_now) const {
  if (!device_ || source_now.stat.device != *device_ || destination_now.stat.device != *device_) {
    return false;
  }
  const auto found = pairs_.find({source.string(), destination.string()});
  return found != pairs_.end() && trusted(found->second.source, source_now) &&
         trusted(found->second.destination, destination_now);
}

// The source's look dates from before the copying, so a file added there meanwhile makes the next
// comparison fail.
void SyncMarks::record(const std::filesystem::path& source, const Look& source_then,
                       const std::filesystem::path& destination, const Look& destination_now) {
  const Pair pair{.source = source_then, .destination = destination_now};
  auto [at, added] = pairs_.try_emplace({source.string(), destination.string()}, pair);
  if (!added) {
    // Equality includes the clock reading. A pair recorded in the tick of its change (time 100,
    // reading 100) is not trusted; recorded again at reading 500 with the same stat data, it
    // replaces the old one and is.
    if (at->second == pair) return;
    at->second = pair;
  }
  dirty_ = true;
}

bool SyncMarks::save() {
  if (!dirty_ || file_.empty()) return true;
  std::string out(kHeader);
  for (const auto& [paths, pair] : pairs_) {
    cache_file::append_sized(out, paths.first);
    out += ' ';
    cache_file::append_sized(out, paths.second);
    out += ' ';
    append_look(out, pair.source);
    append_look(out, pair.destination);
    out += '\n';
  }
  // On failure `dirty_` stays set, so another call tries again.
  if (!cache_file::save(file_, std::move(out), pairs_.size())) return false;
  dirty_ = false;
  return true;
}

}  // namespace zorv
