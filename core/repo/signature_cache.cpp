/*
 * Answers signature checks from digests kept on disk. Opening derives the key and loads the old
 * digests, verifying looks there before doing the real check and queues each new success, and
 * saving appends the queue. Saving reads that queue without the lock, so it must run after the
 * verifying threads have finished.
 */
#include "core/repo/signature_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/repo.hpp"
#include "core/store/hash.hpp"
#include "core/store/keystore.hpp"

namespace zorv {

namespace {

// Context for the key derivation: changing this text changes every digest, so existing entries
// stop matching.
constexpr std::string_view kPurpose = "zorv signature cache 1: signatures that held";
constexpr std::size_t kDigestLength = 64;

}  // namespace

std::filesystem::path SignatureCache::file_in(const std::filesystem::path& zorv_dir) {
  return zorv_dir / "signature-cache";
}

// A mutex cannot be moved, so the new object gets its own; no other thread may be using the
// source.
SignatureCache::SignatureCache(SignatureCache&& other) noexcept
    : file_(std::move(other.file_)),
      key_(std::move(other.key_)),
      known_(std::move(other.known_)),
      fresh_(std::move(other.fresh_)) {}

SignatureCache SignatureCache::open(const Repository& repo) {
  SignatureCache cache;
  auto master = KeyStore(repo.state_dir() / "keys").load_master_key();
  if (!master) return cache;
  const auto& bytes = master->bytes();
  cache.key_ = blake3_derive_key(
      kPurpose, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Set before the read, so that save can create a file that does not exist yet.
  cache.file_ = file_in(repo.state_dir());
  auto content = read_file_bytes(cache.file_, true, nullptr, &kCacheFileLimit);
  if (!content) return cache;
  const std::string_view all = content->view();
  cache.known_.reserve(all.size() / (kDigestLength + 1));
  for (std::string_view line : text::split_lines(all)) {
    // A line cut short by a crash, or anything else, matches nothing.
    if (line.size() == kDigestLength && is_object_id(line)) cache.known_.emplace(line);
  }
  return cache;
}

std::string SignatureCache::digest(std::string_view message, std::string_view signature,
                                   const PublicKey& key) const {
  // Lengths first: no two triples give the same bytes.
  std::string input(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size());
  // Signature "ab" with message "c" gives "2:abc", while "a" with "bc" gives "1:abc".
  input += std::to_string(signature.size());
  input += ':';
  input += signature;
  input += message;
  return blake3_keyed_hex(*key_, input);
}

bool SignatureCache::verify(std::string_view message, std::string_view signature,
                            const PublicKey& key) {
  if (!key_) return verify_signature(message, signature, key);
  std::string d = digest(message, signature, key);
  if (known_.contains(d)) return true;
  if (!verify_signature(message, signature, key)) return false;
  // Guards only the queue, so slow checks run in parallel. Two threads may queue the same digest;
  // the set drops the duplicate on loading.
  const std::lock_guard lock(fresh_lock_);
  fresh_.push_back(std::move(d));
  return true;
}

bool SignatureCache::save() {
  if (!key_ || fresh_.empty()) return true;
  std::string lines;
  lines.reserve(fresh_.size() * (kDigestLength + 1));
  for (const std::string& d : fresh_) {
    lines += d;
    lines += '\n';
  }
  // One append: concurrent runs add their lines whole.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = fd_write_all(fd, lines);
  // Closing comes first in the condition, so the descriptor is released even after a failed write.
  if (::close(fd) != 0 || !written) return false;
  fresh_.clear();
  return true;
}

}  // namespace zorv
