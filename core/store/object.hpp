#pragma once
// The content-addressed object store under .zorv/objects/. An object's id
// is the SHA-256 of its content; the file at objects/<2>/<62> holds one tag
// byte (0x00 raw, 0x01 zstd) and the payload. Any other first byte marks a
// legacy object whose whole file is the content; an empty file is the
// empty content.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

class AddedObjects;

inline constexpr std::int32_t kDefaultCompressionLevel = 3;
inline constexpr std::uint64_t kDefaultMaxObjectSize = 104857600;  // 100 MiB

inline constexpr unsigned char kObjectTagRaw = 0x00;
inline constexpr unsigned char kObjectTagZstd = 0x01;

struct CompressionStats {
  std::uint64_t total_objects = 0;
  std::uint64_t compressed_objects = 0;
  std::uint64_t raw_objects = 0;
  std::uint64_t legacy_objects = 0;  // other first byte, empty or unreadable
  std::uint64_t total_disk_bytes = 0;
  std::uint64_t total_content_bytes = 0;
  double compression_ratio = 1.0;  // content / disk; 1.0 for an empty store
};

json::Json to_json(const CompressionStats& stats);

// A plain record built by its owner, e.g.
// ObjectStore{.objects_dir = zorv_dir / "objects"}.
struct ObjectStore {
  std::filesystem::path objects_dir;
  // Largest decompressed size retrieve accepts for a compressed object;
  // larger content is stored raw.
  std::uint64_t max_object_size = kDefaultMaxObjectSize;
  // zstd level; 0 stores content uncompressed.
  std::int32_t compression_level = kDefaultCompressionLevel;

  // objects_dir/<first 2 chars>/<remaining 62>; `id` must be well-formed.
  std::filesystem::path object_path(std::string_view id) const;

  // Writes the content once and returns its id. An object already present
  // under the id is left as it is. Content over max_object_size is stored
  // raw whatever the level, so that retrieve accepts it.
  Result<std::string> store(std::string_view bytes) const;

  // Stores many contents and returns their ids in input order. New objects
  // are hashed, encoded and synced on several threads (a large batch is
  // made durable by file-system flushes instead of a sync per object);
  // every object is durable when this returns. A failure reports the first
  // error and leaves no temporary file; the objects already in place then
  // are whole, and merely unreferenced.
  Result<std::vector<std::string>> store_batch(std::span<const std::string_view> contents) const;
  // The same with the contents' ids already known (ids_of). With `added`,
  // each fan-out directory written into is noted there before its first
  // new file, and once the batch succeeded every file it added.
  Result<void> store_batch(std::span<const std::string_view> contents,
                           std::span<const std::string> ids, AddedObjects* added = nullptr) const;
  // The ids of the contents, hashed on a few threads.
  static Result<std::vector<std::string>> ids_of(std::span<const std::string_view> contents);

  // The content of object `id`: InvalidHash for a malformed id,
  // ObjectNotFound, Io, DecompressionBomb (also reported to the security
  // log) when a compressed object would exceed max_object_size, and Other
  // when decoding fails or the content does not hash back to the id.
  Result<std::string> retrieve(std::string_view id) const;

  // Counts and sizes of every regular file under the directory; never fails.
  CompressionStats compression_stats() const;

  // Records an over-limit object in <parent of objects_dir>/security/
  // events.jsonl; a failure to log is ignored.
  void emit_bomb_event(std::string_view id) const;
};

// 0x01 followed by the content compressed with zstd at `level` in one frame.
std::string compress_object(std::string_view bytes, std::int32_t level);

// The content of an object file by its first byte; only the compressed form
// is held to `limit`.
Result<std::string> decompress_object(std::string_view file_bytes, std::uint64_t limit);

// Streams zstd data out in 64 KiB chunks and stops before the output would
// exceed `limit` ("decompression bomb: output exceeds {} byte limit").
Result<std::string> decompress_zstd(std::string_view zstd_bytes, std::uint64_t limit);

}  // namespace zorv
