#include "core/store/object.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include <new>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/parallel.hpp"
#include "core/store/hash.hpp"
#include "core/store/added_objects.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

namespace {

constexpr std::size_t kChunkSize = 65536;

enum class Form { Empty, Raw, Compressed, Legacy };

Form form_of(std::string_view file) {
  if (file.empty()) return Form::Empty;
  switch (static_cast<unsigned char>(file[0])) {
    case kObjectTagRaw: return Form::Raw;
    case kObjectTagZstd: return Form::Compressed;
    default: return Form::Legacy;
  }
}

bool is_hex_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Streaming decode with a running limit. Sets *over_limit when the output
// would cross the limit, which the caller reports differently from other
// decoding failures.
Result<std::string> inflate(std::string_view in_bytes, std::uint64_t limit, bool* over_limit) {
  *over_limit = false;
  // One decoder per thread: creating one per object dominates the cost of
  // reading many small objects. A reset clears what an earlier, possibly
  // failed, decode left in it.
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) dctx.reset(ZSTD_createDCtx());
  if (!dctx) return fail(ZorvError::other("zstd decoder init failed: memory allocation failed"));
  ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
  auto bomb = [&] {
    *over_limit = true;
    return fail(ZorvError::other(fmt::format("decompression bomb: output exceeds {} byte limit", limit)));
  };

  std::string out;
  std::vector<char> chunk(kChunkSize);
  ZSTD_inBuffer in{in_bytes.data(), in_bytes.size(), 0};
  bool frame_start = true;
  for (;;) {
    if (frame_start) {
      // A frame that declares more content than the limit allows can only
      // end over it (the decoder checks the declared size), so it is refused
      // before its buffers are sized from that declaration.
      unsigned long long declared =
          ZSTD_getFrameContentSize(in_bytes.data() + in.pos, in_bytes.size() - in.pos);
      if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
          declared > limit - out.size()) {
        return bomb();
      }
      frame_start = false;
    }
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    std::size_t ret = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(ret)) {
      return fail(ZorvError::other(fmt::format("zstd decompression failed: {}", ZSTD_getErrorName(ret))));
    }
    if (o.pos > limit - out.size()) return bomb();
    out.append(chunk.data(), o.pos);
    if (ret == 0) {
      if (in.pos == in.size) break;  // last frame complete and flushed
      frame_start = true;
      continue;
    }
    // The decoder wants more input but there is none: the data was cut.
    if (in.pos == in.size && o.pos < o.size) {
      return fail(ZorvError::other("zstd decompression failed: incomplete frame"));
    }
  }
  return out;
}

// Content larger than the limit is kept raw: retrieval holds only
// compressed objects to the limit, so a compressed one could never be read
// back.
std::string encode_object(std::string_view bytes, std::int32_t level, std::uint64_t limit) {
  if (level != 0 && bytes.size() <= limit) return compress_object(bytes, level);
  std::string encoded;
  encoded.reserve(1 + bytes.size());
  encoded.push_back(static_cast<char>(kObjectTagRaw));
  encoded.append(bytes);
  return encoded;
}

// Batches of at least this many new objects are flushed with one syncfs.
constexpr std::size_t kSyncfsMinBatch = 256;

#ifdef __linux__
constexpr bool kHaveSyncfs = true;
// Flushes the whole file system holding `dir`: one barrier for many files.
// Since Linux 5.8 it reports write-back errors of the files it flushes.
Result<void> sync_filesystem(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(ZorvError::io_errno(errno, dir));
  if (::syncfs(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, dir));
  }
  ::close(fd);
  return {};
}
#else
constexpr bool kHaveSyncfs = false;
Result<void> sync_filesystem(const std::filesystem::path&) { return {}; }
#endif

}  // namespace

json::Json to_json(const CompressionStats& stats) {
  json::Json j = json::Json::object();
  j["total_objects"] = stats.total_objects;
  j["compressed_objects"] = stats.compressed_objects;
  j["raw_objects"] = stats.raw_objects;
  j["legacy_objects"] = stats.legacy_objects;
  j["total_disk_bytes"] = stats.total_disk_bytes;
  j["total_content_bytes"] = stats.total_content_bytes;
  j["compression_ratio"] = stats.compression_ratio;
  return j;
}

std::string compress_object(std::string_view bytes, std::int32_t level) {
  // One context per thread: creating one per object dominates the cost of
  // compressing small files.
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::bad_alloc();
  std::string out;
  bool failed = false;
  // The buffer is left as it comes: filling a bound of megabytes only to
  // overwrite it costs more than the compression of most objects.
  out.resize_and_overwrite(1 + ZSTD_compressBound(bytes.size()), [&](char* p, std::size_t size) {
    prepare_for_writing(p, size);
    p[0] = static_cast<char>(kObjectTagZstd);
    const std::size_t n =
        ZSTD_compressCCtx(cctx.get(), p + 1, size - 1, bytes.data(), bytes.size(), level);
    failed = ZSTD_isError(n);
    return failed ? std::size_t{0} : 1 + n;
  });
  // With a buffer of the bound's size the only failure left is memory.
  if (failed) throw std::bad_alloc();
  return out;
}

Result<std::string> decompress_zstd(std::string_view zstd_bytes, std::uint64_t limit) {
  bool over_limit = false;
  return inflate(zstd_bytes, limit, &over_limit);
}

Result<std::string> decompress_object(std::string_view file_bytes, std::uint64_t limit) {
  switch (form_of(file_bytes)) {
    case Form::Empty: return std::string();
    case Form::Raw: return std::string(file_bytes.substr(1));
    case Form::Compressed: return decompress_zstd(file_bytes.substr(1), limit);
    case Form::Legacy: break;
  }
  return std::string(file_bytes);
}

std::filesystem::path ObjectStore::object_path(std::string_view id) const {
  return objects_dir / std::string(id.substr(0, 2)) / std::string(id.substr(2));
}

Result<std::string> ObjectStore::store(std::string_view bytes) const {
  std::string id = hash_bytes(bytes);
  const std::filesystem::path path = object_path(id);
  if (path_exists(path)) return id;
  ZORV_TRY_VOID(create_dirs(path.parent_path()));
  ZORV_TRY_VOID(atomic_write(path, encode_object(bytes, compression_level, max_object_size)));
  return id;
}

Result<std::vector<std::string>> ObjectStore::ids_of(std::span<const std::string_view> contents) {
  const std::size_t n = contents.size();
  std::vector<std::string> ids(n);
  std::vector<std::optional<ZorvError>> errors(n);
  parallel_for(n, [&](std::size_t i) {
    try {
      ids[i] = hash_bytes(contents[i]);
    } catch (const std::bad_alloc&) {
      errors[i] = ZorvError::other("out of memory while hashing an object");
    }
  });
  for (auto& e : errors) {
    if (e) return fail(std::move(*e));
  }
  return ids;
}

Result<std::vector<std::string>> ObjectStore::store_batch(
    std::span<const std::string_view> contents) const {
  ZORV_TRY(std::vector<std::string> ids, ids_of(contents));
  ZORV_TRY_VOID(store_batch(contents, ids));
  return ids;
}

Result<void> ObjectStore::store_batch(std::span<const std::string_view> contents,
                                      std::span<const std::string> ids,
                                      AddedObjects* added) const {
  const std::size_t n = contents.size();
  // Whether each object is already stored, asked in parallel: a stat each.
  std::vector<char> present(n, 0);
  parallel_for(n, [&](std::size_t i) { present[i] = path_exists(object_path(ids[i])) ? 1 : 0; });

  // Only the first copy of each id that is not yet stored gets written.
  std::vector<std::size_t> todo;
  std::vector<std::filesystem::path> targets;  // of `todo`
  std::set<std::filesystem::path> dirs;
  {
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen.insert(ids[i]).second || present[i]) continue;
      todo.push_back(i);
      targets.push_back(object_path(ids[i]));
      dirs.insert(targets.back().parent_path());
    }
  }
  for (const auto& dir : dirs) ZORV_TRY_VOID(create_dirs(dir));
  if (added != nullptr) {
    for (const auto& dir : dirs) added->coming(dir);
  }

  // A file-system flush is one barrier for a large batch, but it also waits
  // for every other program's unwritten data on that file system; a small
  // batch syncs its own files instead.
  const bool flush_fs = kHaveSyncfs && todo.size() >= kSyncfsMinBatch;

  // Each new object goes to a temporary file of its own, which is on stable
  // storage before it is renamed into place, so a crash never leaves a
  // published object with missing content. Gives the temporary file's path.
  std::vector<std::uint64_t> sizes(todo.size(), 0);
  const auto write_temp = [&](std::size_t k, bool sync) -> Result<std::filesystem::path> {
    const std::size_t i = todo[k];
    ZORV_TRY(auto tmp, create_temp_file(targets[k]));
    bool ok = false;
    std::optional<ZorvError> error;
    try {
      const std::string encoded = encode_object(contents[i], compression_level, max_object_size);
      ok = fd_write_all(tmp.fd, encoded) && (!sync || fd_full_sync(tmp.fd));
      if (!ok) error = ZorvError::io_errno(errno, tmp.path);
      sizes[k] = encoded.size();
    } catch (const std::bad_alloc&) {
      error = ZorvError::other("out of memory while encoding an object");
    }
    if (::close(tmp.fd) != 0 && ok) error = ZorvError::io_errno(errno, tmp.path);
    if (error) {
      ::unlink(tmp.path.c_str());
      return fail(std::move(*error));
    }
    return std::move(tmp.path);
  };
  std::vector<std::optional<ZorvError>> errors(todo.size());
  const auto first_error = [&]() -> Result<void> {
    for (auto& e : errors) {
      if (e) return fail(std::move(*e));
    }
    return {};
  };
  const auto note_added = [&] {
    if (added == nullptr) return;
    for (std::size_t k = 0; k < todo.size(); ++k) added->added(targets[k].parent_path(), sizes[k]);
  };

  if (!flush_fs) {
    // Each fan-out directory's new objects are synced and renamed, and then
    // the directory synced, on one thread, without waiting for the other
    // directories: each sync mostly waits for the device, and syncs running
    // at once share the file system's journal commits. An object in place
    // when another fails is whole, and merely unreferenced.
    const std::vector<std::filesystem::path> dir_list(dirs.begin(), dirs.end());
    std::vector<std::vector<std::size_t>> by_dir(dir_list.size());
    for (std::size_t k = 0; k < todo.size(); ++k) {
      const auto at = std::lower_bound(dir_list.begin(), dir_list.end(), targets[k].parent_path());
      by_dir[static_cast<std::size_t>(at - dir_list.begin())].push_back(k);
    }
    std::vector<std::optional<ZorvError>> dir_errors(by_dir.size());
    parallel_io_for(by_dir.size(), [&](std::size_t d) {
      bool renamed = false;
      for (const std::size_t k : by_dir[d]) {
        auto tmp = write_temp(k, true);
        if (!tmp) {
          errors[k] = std::move(tmp).error();
          continue;
        }
        if (::rename(tmp->c_str(), targets[k].c_str()) != 0) {
          errors[k] = ZorvError::io_errno(errno, targets[k]);
          ::unlink(tmp->c_str());
          continue;
        }
        renamed = true;
      }
      if (!renamed) return;
      if (auto synced = sync_directory(dir_list[d]); !synced) {
        dir_errors[d] = std::move(synced).error();
      }
    });
    ZORV_TRY_VOID(first_error());
    for (auto& e : dir_errors) {
      if (e) return fail(std::move(*e));
    }
    note_added();
    return {};
  }

  // A large batch: every temporary file is written, one file-system flush
  // puts them all on stable storage, they are renamed in place and a second
  // flush makes the renames durable.
  std::vector<std::filesystem::path> temps(todo.size());
  parallel_for(todo.size(), [&](std::size_t k) {
    if (auto tmp = write_temp(k, false)) {
      temps[k] = std::move(*tmp);
    } else {
      errors[k] = std::move(tmp).error();
    }
  });
  auto discard_from = [&](std::size_t first) {
    for (std::size_t k = first; k < temps.size(); ++k) {
      if (!temps[k].empty()) ::unlink(temps[k].c_str());
    }
  };
  if (auto all_written = first_error(); !all_written) {
    discard_from(0);
    return all_written;
  }
  if (auto synced = sync_filesystem(objects_dir); !synced) {
    discard_from(0);
    return fail(std::move(synced).error());
  }
  for (std::size_t k = 0; k < todo.size(); ++k) {
    if (::rename(temps[k].c_str(), targets[k].c_str()) != 0) {
      const int err = errno;
      discard_from(k);
      return fail(ZorvError::io_errno(err, targets[k]));
    }
  }
  ZORV_TRY_VOID(sync_filesystem(objects_dir));
  note_added();
  return {};
}

Result<std::string> ObjectStore::retrieve(std::string_view id) const {
  if (!is_hex_id(id)) return fail(ErrorKind::InvalidHash, std::string(id));
  const std::filesystem::path path = object_path(id);
  if (!path_exists(path)) return fail(ErrorKind::ObjectNotFound, std::string(id));
  // Never a link: one a copied state directory planted (to a device, say)
  // would be read without end.
  auto read = read_regular_file(path);
  if (!read) return fail(std::move(read).error());
  std::string& file = *read;

  std::string content;
  switch (form_of(file)) {
    case Form::Empty:
      break;
    case Form::Raw:
      file.erase(0, 1);
      content = std::move(file);
      break;
    case Form::Legacy:
      content = std::move(file);
      break;
    case Form::Compressed: {
      bool over_limit = false;
      auto inflated = inflate(std::string_view(file).substr(1), max_object_size, &over_limit);
      if (!inflated) {
        if (!over_limit) return fail(std::move(inflated).error());
        emit_bomb_event(id);
        return fail(ZorvError::decompression_bomb(std::string(id), max_object_size));
      }
      content = std::move(*inflated);
      break;
    }
  }

  std::string actual = hash_bytes(content);
  if (actual != id) {
    return fail(ZorvError::other(
        fmt::format("object corrupted: expected {}, got {}", id.substr(0, 12), actual)));
  }
  return content;
}

void ObjectStore::emit_bomb_event(std::string_view id) const {
  // The log lives in the directory that holds the objects directory (.zorv).
  std::filesystem::path dir = objects_dir;
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // "objects/"
  if (!dir.has_relative_path()) return;  // the root or nothing: no parent
  SecurityEvent event{
      .timestamp = now_utc(),
      .severity = Severity::Critical,
      .event_type = "decompression_bomb_detected",
      .agent_id = std::nullopt,
      .details = fmt::format("object {} exceeds {} byte decompression limit", id, max_object_size),
  };
  discard_result(SecurityEventLogger(dir.parent_path()).emit_event(event), kBestEffortLog);
}

CompressionStats ObjectStore::compression_stats() const {
  CompressionStats stats;
  if (!path_exists(objects_dir)) return stats;

  for_each_regular_file(objects_dir, [&](const std::filesystem::directory_entry& entry) {
    ++stats.total_objects;
    std::error_code size_ec;
    std::uint64_t disk = std::filesystem::file_size(entry.path(), size_ec);
    if (size_ec) disk = 0;
    stats.total_disk_bytes += disk;

    std::uint64_t content = disk;
    auto file = read_regular_file(entry.path());
    switch (file ? form_of(*file) : Form::Legacy) {
      case Form::Empty:
      case Form::Legacy:
        ++stats.legacy_objects;
        break;
      case Form::Raw:
        ++stats.raw_objects;
        content = disk > 0 ? disk - 1 : 0;
        break;
      case Form::Compressed: {
        ++stats.compressed_objects;
        // No security event here: statistics only look.
        auto inflated = decompress_zstd(std::string_view(*file).substr(1), max_object_size);
        if (inflated) content = inflated->size();
        break;
      }
    }
    stats.total_content_bytes += content;
  });
  if (stats.total_disk_bytes != 0) {
    stats.compression_ratio =
        static_cast<double>(stats.total_content_bytes) / static_cast<double>(stats.total_disk_bytes);
  }
  return stats;
}

}  // namespace zorv
