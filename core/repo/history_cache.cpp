#include "core/repo/history_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <utility>

#include "core/store/cache_file.hpp"
#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"

namespace zorv::reports {
namespace {

// Line 1 names the form, line 2 "start <ns>": when the run that wrote the
// file began. Then one record per seal file, "<file id> <size> <mtime>
// <ctime> <inode> <device> <length>:<fields>" and a line break; last "end
// <count> <BLAKE3 of everything before this line>", so a file cut short or
// damaged reads as no cache rather than as wrong seals. Records come in
// strictly ascending order of file id.
//
// The fields: numbers end with a blank, strings are "<length>:<bytes>", an
// absent value is "-".
constexpr std::string_view kHeader = "zorv history cache 4\n";
constexpr std::string_view kStart = "start ";
// After the start line, "chunks <n>" and the offset (into the records that
// follow that line) of every kChunk-th record from the kChunk-th on, each
// after a blank: the chunks are read on several threads.
constexpr std::string_view kChunks = "chunks ";
constexpr std::size_t kChunk = 128;

// Seals recorded after the file was written are appended to a file beside
// it in segments, "more <start ns> <count> <length>" and a line break, the
// <length> bytes of <count> records as above in ascending order of file
// id, then the BLAKE3 of the segment's first line and records and a line
// break: a new seal costs its own record, not a rewrite of every seal's.
// A later segment's record of a seal replaces an earlier one's. Once the
// segments, and the records that no longer hold, outgrow an eighth of the
// file's records (and at least kMoreRecords), all are written into a new
// file and the segments are removed.
constexpr std::string_view kMore = "more ";
constexpr std::size_t kMoreRecords = 512;

class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}

  template <class T>
  void number(T v) {
    fmt::format_to(std::back_inserter(out_), "{} ", v);
  }
  void text(std::string_view s) { cache_file::append_sized(out_, s); }
  void maybe_text(const std::optional<std::string>& s) {
    if (s) {
      text(*s);
    } else {
      out_ += '-';
    }
  }
  void maybe_number(const std::optional<std::uint32_t>& v) {
    if (v) {
      number(*v);
    } else {
      out_ += '-';
    }
  }

 private:
  std::string& out_;
};

class FieldReader {
 public:
  explicit FieldReader(std::string_view in) : in_(in) {}

  bool done() const { return in_.empty(); }
  std::string_view rest() const { return in_; }

  // Takes `w` when the input starts with it.
  bool word(std::string_view w) {
    if (!in_.starts_with(w)) return false;
    in_.remove_prefix(w.size());
    return true;
  }

  template <class T>
  bool number(T& v, char after = ' ') {
    return cache_file::read_number(in_, v, after);
  }
  bool stat(FileStat& st) { return cache_file::read_stat(in_, st); }
  bool flag(bool& v) {
    unsigned n = 0;
    if (!number(n) || n > 1) return false;
    v = n == 1;
    return true;
  }
  bool text(std::string_view& s) { return cache_file::read_sized(in_, s); }
  bool text(std::string& s) {
    std::string_view v;
    if (!text(v)) return false;
    s.assign(v);
    return true;
  }
  bool absent() { return word("-"); }
  template <class S>
  bool maybe_text(std::optional<S>& s) {
    if (absent()) {
      s.reset();
      return true;
    }
    return text(s.emplace());
  }
  bool maybe_number(std::optional<std::uint32_t>& v) {
    if (absent()) {
      v.reset();
      return true;
    }
    return number(v.emplace());
  }
  template <class E, class Parse>
  bool choice(E& v, Parse parse) {
    std::string_view name;
    if (!text(name)) return false;
    const std::optional<E> parsed = parse(name);
    if (!parsed) return false;
    v = *parsed;
    return true;
  }

 private:
  std::string_view in_;
};

// What the log shows of a seal beyond the reports' fields: its signature
// (for the author's verdict) and its warnings.
void write_log_fields(FieldWriter& w, const Seal& seal) {
  w.maybe_text(seal.signature);
  w.number(seal.warnings.size());
  for (const std::string& warning : seal.warnings) w.text(warning);
}

bool read_log_fields(FieldReader& r, std::string_view in, SealStore& store, SealHeader& s) {
  std::size_t warnings = 0;
  if (!r.maybe_text(s.signature) || !r.number(warnings) || warnings > in.size()) return false;
  const std::span<std::string_view> texts = store.texts(warnings);
  for (std::string_view& text : texts) {
    if (!r.text(text)) return false;
  }
  s.warnings = texts;
  return true;
}

// The fields of a record: what the reports read of the seal and its check.
void write_fields(std::string& out, std::string_view file_id, const Seal& seal,
                  const HistoryCache::HashCheck& check) {
  FieldWriter w(out);
  w.maybe_text(seal.id == file_id ? std::nullopt : std::optional<std::string>(seal.id));
  w.maybe_text(seal.parent);
  w.number(unix_nanos(seal.timestamp));
  w.text(seal.agent.id);
  w.text(json_text(seal.agent.agent_type));
  w.maybe_text(seal.spec_id);
  w.text(json_text(seal.status));
  w.number(seal.changes.size());
  for (const FileChange& c : seal.changes) {
    w.text(json_text(c.change_type));
    w.text(c.path);
  }
  w.maybe_number(seal.verification.tests_passed);
  w.maybe_number(seal.verification.tests_failed);
  w.number(seal.verification.linted ? 1 : 0);
  w.text(seal.summary);
  w.text(seal.workspace);
  w.maybe_text(seal.parent_seal_hash);
  w.maybe_text(seal.content_hash);
  w.maybe_text(seal.chain_hash);
  w.number(check.content_hash_valid ? 1 : 0);
  w.number(check.chain_hash_valid ? 1 : 0);
  w.number(check.signature_present ? 1 : 0);
  w.maybe_text(check.error);
  write_log_fields(w, seal);
}

// The first 16 hex digits of a seal id as a number: ids in ascending
// order have ascending keys.
std::uint64_t id_key(std::string_view id) {
  std::uint64_t key = 0;
  for (char c : id.substr(0, 16)) {
    key = key << 4 | (static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10) & 0xF);
  }
  return key;
}

// `file_id` is the record's own key: the header's id may point at it.
bool read_fields(std::string_view in, std::string_view file_id, SealStore& store,
                 HistoryCache::Loaded& out) {
  FieldReader r(in);
  SealHeader& s = out.header;
  std::optional<std::string_view> own_id;
  std::int64_t nanos = 0;
  std::size_t changes = 0;
  if (!r.maybe_text(own_id) || !r.maybe_text(s.parent) || !r.number(nanos) || !r.text(s.agent.id) ||
      !r.choice(s.agent.agent_type, agent_type_from_text) || !r.maybe_text(s.spec_id) ||
      !r.choice(s.status, task_status_from_text) || !r.number(changes)) {
    return false;
  }
  s.id = own_id ? *own_id : file_id;
  s.timestamp = Timestamp(std::chrono::nanoseconds(nanos));
  if (changes > in.size()) return false;
  const std::span<ChangeRef> refs = store.changes(changes);
  for (ChangeRef& c : refs) {
    if (!r.choice(c.change_type, change_type_from_text) || !r.text(c.path)) return false;
  }
  s.changes = refs;
  HistoryCache::HashCheck& v = out.check;
  if (!r.maybe_number(s.verification.tests_passed) ||
      !r.maybe_number(s.verification.tests_failed) || !r.flag(s.verification.linted) ||
      !r.text(s.summary) || !r.text(s.workspace) || !r.maybe_text(s.parent_seal_hash) ||
      !r.maybe_text(s.content_hash) || !r.maybe_text(s.chain_hash) ||
      !r.flag(v.content_hash_valid) || !r.flag(v.chain_hash_valid) ||
      !r.flag(v.signature_present) || !r.maybe_text(v.error) ||
      !read_log_fields(r, in, store, s) || !r.done()) {
    return false;
  }
  return true;
}

// Whether a record of the seal `id` made with the stat data `recorded`
// still stands for its file in the seals directory `dir_fd`: the same stat
// data, last changed before `trusted_before`.
bool still_holds(int dir_fd, std::string_view id, const FileStat& recorded,
                 std::int64_t trusted_before) {
  // "<64 hex>.json" on the stack: no allocation per file on the threads.
  char name[70] = {};
  std::memcpy(name, id.data(), 64);
  std::memcpy(name + 64, ".json", 5);
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  const FileStat now = FileStat::of(st);
  return now == recorded && now.settled_before(trusted_before);
}

std::string record(std::string_view file_id, const FileStat& st, const Seal& seal,
                   const HistoryCache::HashCheck& check) {
  std::string fields;
  write_fields(fields, file_id, seal, check);
  std::string out;
  out.reserve(file_id.size() + fields.size() + 80);
  out += file_id;
  out += ' ';
  cache_file::append_stat(out, st);
  cache_file::append_sized(out, fields);
  out += '\n';
  return out;
}

}  // namespace

HistoryCache::HashCheck HistoryCache::HashCheck::of(const SealVerification& v) {
  return {.content_hash_valid = v.content_hash_valid,
          .chain_hash_valid = v.chain_hash_valid,
          .signature_present = v.signature_present,
          .error = v.error};
}

SealVerification HistoryCache::HashCheck::of_seal(std::string_view seal_id) const {
  return {.seal_id = std::string(seal_id),
          .content_hash_valid = content_hash_valid,
          .chain_hash_valid = chain_hash_valid,
          .signature_present = signature_present,
          .signature_valid = std::nullopt,
          .error = error};
}

std::filesystem::path HistoryCache::file_in(const std::filesystem::path& zorv_dir) {
  return zorv_dir / "history-cache";
}

std::filesystem::path HistoryCache::extension_in(const std::filesystem::path& zorv_dir) {
  return zorv_dir / "history-cache-more";
}

HistoryCache HistoryCache::open(const Repository& repo) {
  HistoryCache cache;
  // Taken before any seal file is looked at: a record made in this run is
  // trusted later only for a file unchanged since before this moment.
  cache.started_ns_ = file_clock_now_ns();
  cache.file_ = file_in(repo.state_dir());
  cache.seals_dir_ = repo.state_dir() / "seals";
  cache.more_file_ = extension_in(repo.state_dir());

  struct stat file_st {};
  auto bytes = read_file_bytes(cache.file_, true, &file_st, &kCacheFileLimit);
  if (!bytes || bytes->view().empty()) {
    // Nothing to reuse; whatever stands in its place is replaced.
    cache.dirty_ = path_exists(cache.file_);
    cache.whole_ = true;
    return cache;
  }
  cache.bytes_ = std::move(*bytes);
  const std::string_view all = cache.bytes_.view();

  const auto damaged = [&cache] {
    cache.entries_.clear();
    cache.keys_.clear();
    cache.dirty_ = cache.whole_ = true;
    return std::move(cache);
  };
  const auto unchecked = cache_file::open_unchecked(all, kHeader);
  if (!unchecked) return damaged();
  const cache_file::Body* const body = &unchecked->body;
  const std::size_t count = body->count;

  FieldReader start(body->records);
  std::int64_t recorded_start = 0;
  if (!start.word(kStart) || !start.number(recorded_start, '\n')) return damaged();
  std::size_t chunk_count = 0;
  if (!start.word(kChunks) ||
      !(start.number(chunk_count, ' ') || (start.number(chunk_count, '\n') && chunk_count == 0))) {
    return damaged();
  }
  // One chunk per kChunk records, and never more records than the file can
  // hold (a record takes well over 64 bytes): a wrong count cannot make the
  // tables huge.
  if (count > all.size() / 64 || chunk_count != (count == 0 ? 0 : (count - 1) / kChunk)) {
    return damaged();
  }
  std::vector<std::size_t> bounds{0};
  bounds.reserve(chunk_count + 2);
  for (std::size_t k = 0; k < chunk_count; ++k) {
    std::size_t offset = 0;
    if (!start.number(offset, k + 1 == chunk_count ? '\n' : ' ') || offset <= bounds.back()) {
      return damaged();
    }
    bounds.push_back(offset);
  }
  const std::string_view records = start.rest();
  if (bounds.back() >= records.size() && count > 0) return damaged();
  bounds.push_back(records.size());

  // A record is trusted only for a file last changed before the run that
  // wrote it began and before the cache file itself was written.
  const std::int64_t trusted_before = std::min(recorded_start, nanoseconds(file_st.st_mtim));
  const int dir_fd = ::open(cache.seals_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) cache.dirty_ = count > 0;

  // Each chunk is read and its seal files are stat'ed (most of the cost of a
  // warm run) on the threads; a chunk must hold exactly its share of the
  // records, in ascending order, and end where the next one starts.
  cache.entries_.resize(count);
  cache.keys_.resize(count);
  std::atomic<bool> bad = false;
  // The checksum is computed beside: until it holds, nothing read counts.
  bool sound = false;
  std::vector<std::function<void()>> beside{[&] {
    try {
      sound = cache_file::checksum_holds(*unchecked);
    } catch (const std::bad_alloc&) {
      sound = false;
    }
  }};
  const std::function<void(std::size_t)> read_chunk = [&](std::size_t c) {
    std::string_view in = records.substr(bounds[c], bounds[c + 1] - bounds[c]);
    const std::size_t first = c * kChunk;
    const std::size_t last = std::min(count, first + kChunk);
    for (std::size_t i = first; i < last; ++i) {
      if (in.size() < 65 || in[64] != ' ' || !is_object_id(in.substr(0, 64))) {
        bad = true;
        return;
      }
      Entry& e = cache.entries_[i];
      e.begin = static_cast<std::size_t>(in.data() - all.data());
      FieldReader r(in.substr(65));
      std::string_view fields;
      if (!r.stat(e.stat) || !r.text(fields) || !r.word("\n") ||
          (i > first && all.substr(cache.entries_[i - 1].begin, 64) >= in.substr(0, 64))) {
        bad = true;
        return;
      }
      e.payload = static_cast<std::size_t>(fields.data() - all.data());
      e.end = static_cast<std::size_t>(r.rest().data() - all.data());
      cache.keys_[i] = id_key(in.substr(0, 64));
      in = r.rest();
      if (dir_fd >= 0) e.usable = still_holds(dir_fd, all.substr(e.begin, 64), e.stat, trusted_before);
    }
    if (!in.empty()) bad = true;
  };
  run_beside(beside, [&] { parallel_for(chunk_count + 1, read_chunk); });
  if (!sound) bad = true;
  for (std::size_t c = 1; !bad && c <= chunk_count; ++c) {
    const std::size_t i = c * kChunk;
    if (all.substr(cache.entries_[i - 1].begin, 64) >= all.substr(cache.entries_[i].begin, 64)) {
      bad = true;
    }
  }
  if (bad) {
    if (dir_fd >= 0) ::close(dir_fd);
    return damaged();
  }
  for (const Entry& e : cache.entries_) {
    if (!e.usable) ++cache.stale_;
  }
  if (dir_fd >= 0) {
    cache.read_more(dir_fd);
  } else {
    cache.whole_ = true;
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return cache;
}

void HistoryCache::read_more(int dir_fd) {
  struct stat file_st {};
  auto bytes = read_file_bytes(more_file_, true, &file_st, &kCacheFileLimit);
  if (!bytes) {
    // None yet, or something that is no file of segments: written anew.
    if (path_exists(more_file_)) whole_ = dirty_ = true;
    return;
  }
  more_bytes_ = std::move(*bytes);
  const std::string_view all = more_bytes_.view();
  std::string_view in = all;
  std::vector<Entry> found;
  while (!in.empty()) {
    FieldReader r(in);
    std::int64_t start = 0;
    std::size_t count = 0;
    std::size_t length = 0;
    if (!r.word(kMore) || !r.number(start) || !r.number(count) || !r.number(length, '\n')) break;
    const std::size_t head = in.size() - r.rest().size();
    if (r.rest().size() < length + 65 || r.rest()[length + 64] != '\n' ||
        r.rest().substr(length, 64) != blake3_hex(in.substr(0, head + length))) {
      break;
    }
    std::string_view records = r.rest().substr(0, length);
    const std::int64_t trusted_before = std::min(start, nanoseconds(file_st.st_mtim));
    std::size_t read = 0;
    bool bad = false;
    for (; !records.empty() && !bad; ++read) {
      Entry e;
      if (records.size() < 65 || records[64] != ' ' || !is_object_id(records.substr(0, 64))) {
        bad = true;
        break;
      }
      e.begin = static_cast<std::size_t>(records.data() - all.data());
      FieldReader fields(records.substr(65));
      std::string_view payload;
      if (!fields.stat(e.stat) || !fields.text(payload) || !fields.word("\n")) {
        bad = true;
        break;
      }
      e.payload = static_cast<std::size_t>(payload.data() - all.data());
      e.end = static_cast<std::size_t>(fields.rest().data() - all.data());
      e.usable = still_holds(dir_fd, all.substr(e.begin, 64), e.stat, trusted_before);
      found.push_back(e);
      records = fields.rest();
    }
    if (bad || read != count) break;
    in = in.substr(head + length + 65);
  }
  // What follows a segment that does not hold (one cut short by a crash)
  // is dropped with it when the file is next written whole.
  if (!in.empty()) whole_ = dirty_ = true;
  // In id order, a later segment's record of a seal in place of earlier ones.
  std::stable_sort(found.begin(), found.end(), [&](const Entry& a, const Entry& b) {
    return all.substr(a.begin, 64) < all.substr(b.begin, 64);
  });
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i + 1 < found.size() && all.substr(found[i].begin, 64) == all.substr(found[i + 1].begin, 64)) {
      ++stale_;
      continue;
    }
    if (!found[i].usable) ++stale_;
    more_.push_back(found[i]);
  }
}

Result<HistoryCache::Loaded> HistoryCache::load(const Repository& repo, std::string_view id,
                                                SealStore& store) {
  std::string_view all = bytes_.view();
  // A seal recorded in the segments is found there: their record is the
  // later one.
  Entry* found = nullptr;
  const std::string_view more = more_bytes_.view();
  if (auto m = std::lower_bound(
          more_.begin(), more_.end(), id,
          [&](const Entry& e, std::string_view want) { return more.substr(e.begin, 64) < want; });
      m != more_.end() && more.substr(m->begin, 64) == id) {
    found = &*m;
    all = more;
  }
  // The search runs over the ids' leading digits, a small table, and only
  // the entries with the same ones are compared in full (an id that is no
  // seal id gets some key and matches no entry).
  const std::uint64_t key = id_key(id);
  for (auto k = std::lower_bound(keys_.begin(), keys_.end(), key);
       found == nullptr && k != keys_.end() && *k == key; ++k) {
    Entry& e = entries_[static_cast<std::size_t>(k - keys_.begin())];
    if (all.substr(e.begin, 64) == id) {
      found = &e;
      break;
    }
  }
  if (found != nullptr) {
    Entry& e = *found;
    if (all.data() == bytes_.view().data() && !read_.empty()) {
      if (auto& read = read_[static_cast<std::size_t>(&e - entries_.data())]) {
        ++hits_;
        return *read;
      }
    }
    if (e.usable) {
      Loaded out;
      if (read_fields(all.substr(e.payload, e.end - 1 - e.payload), all.substr(e.begin, 64), store,
                      out)) {
        ++hits_;
        return out;
      }
      // A record that does not read under a good checksum: the file is
      // written whole next time.
      e.usable = false;
      whole_ = dirty_ = true;
    }
  }

  // The stat data are taken before the read: a change during the read then
  // shows as a mismatch next time instead of hiding behind new stat data.
  struct stat st {};
  const bool have_stat = is_object_id(id) &&
                         ::stat((seals_dir_ / fmt::format("{}.json", id)).c_str(), &st) == 0 &&
                         S_ISREG(st.st_mode);
  ZORV_TRY(Seal seal, repo.load_seal(id));
  Loaded out{.header = store.keep(std::move(seal)), .check = {}};
  const Seal& kept = *out.header.full;
  out.check = HashCheck::of(verify_seal(repo, kept));
  if (have_stat) {
    fresh_.insert_or_assign(std::string(id), record(id, FileStat::of(st), kept, out.check));
    dirty_ = true;
  }
  return out;
}

void HistoryCache::read_all() {
  constexpr std::size_t kRun = 1024;
  const std::string_view all = bytes_.view();
  const std::size_t runs = (entries_.size() + kRun - 1) / kRun;
  try {
    read_.assign(entries_.size(), std::nullopt);
    read_stores_.clear();
    read_stores_.resize(runs);
    parallel_for_throwing(runs, [&](std::size_t r) {
      for (std::size_t i = r * kRun; i < std::min(entries_.size(), (r + 1) * kRun); ++i) {
        const Entry& e = entries_[i];
        if (!e.usable) continue;
        Loaded out;
        if (read_fields(all.substr(e.payload, e.end - 1 - e.payload), all.substr(e.begin, 64), read_stores_[r], out))
          read_[i] = std::move(out);
      }
    });
  } catch (const std::bad_alloc&) {
    // Each record is then read as load() gives it.
    read_.clear();
    read_stores_.clear();
  }
}

bool HistoryCache::save() {
  if (file_.empty()) return true;
  const std::size_t extra = more_.size() + fresh_.size() + stale_;
  if (!whole_ && extra <= std::max(kMoreRecords, entries_.size() / 8)) {
    return fresh_.empty() || append_fresh();
  }
  if (!dirty_ && extra == 0) return true;
  // The segments' records that still hold join the fresh ones.
  const std::string_view more = more_bytes_.view();
  for (const Entry& e : more_) {
    if (e.usable) fresh_.try_emplace(std::string(more.substr(e.begin, 64)), more.substr(e.begin, e.end - e.begin));
  }
  // The kept records and the fresh ones, each in id order, merged; a fresh
  // record replaces a kept one of the same id. Gone through twice: for the
  // chunk offsets the file starts with, then to write the records after
  // them, so the text is built once.
  const std::string_view all = bytes_.view();
  const auto each_record = [&](const auto& put) {
    auto fresh = fresh_.begin();
    const auto put_fresh_before = [&](std::string_view id) {
      for (; fresh != fresh_.end() && (id.empty() || fresh->first <= id); ++fresh) {
        put(fresh->second);
      }
    };
    for (const Entry& e : entries_) {
      const std::string_view id = all.substr(e.begin, 64);
      put_fresh_before(id);
      if (!e.usable || fresh_.contains(id)) continue;
      put(all.substr(e.begin, e.end - e.begin));
    }
    put_fresh_before({});
  };
  std::size_t count = 0;
  std::size_t length = 0;
  std::string out(kHeader);
  fmt::format_to(std::back_inserter(out), "{}{}\n{}", kStart, started_ns_, kChunks);
  std::string offsets;
  each_record([&](std::string_view record) {
    if (count > 0 && count % kChunk == 0)
      fmt::format_to(std::back_inserter(offsets), " {}", length);
    length += record.size();
    ++count;
  });
  fmt::format_to(std::back_inserter(out), "{}{}\n", count == 0 ? 0 : (count - 1) / kChunk, offsets);
  out.reserve(out.size() + length + 128);
  each_record([&](std::string_view record) { out += record; });
  if (!cache_file::save(file_, std::move(out), count)) return false;
  // Everything the segments held is in the file now.
  std::error_code ec;
  std::filesystem::remove(more_file_, ec);
  dirty_ = whole_ = false;
  return true;
}

bool HistoryCache::append_fresh() {
  std::string records;
  for (const auto& [id, record] : fresh_) records += record;
  std::string segment;
  fmt::format_to(std::back_inserter(segment), "{}{} {} {}\n", kMore, started_ns_, fresh_.size(),
                 records.size());
  segment += records;
  segment += blake3_hex(segment);
  segment += '\n';
  // One write at the end of the file: a reader sees the segment whole or
  // not at all (then it is read from the seal files).
  // Never through a link: the cache is appended to, not replaced.
  const int fd = ::open(more_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::string_view left = segment;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return false;
  fresh_.clear();
  dirty_ = false;
  return true;
}

}  // namespace zorv::reports
