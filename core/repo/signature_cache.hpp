#pragma once
// Signatures found to hold, remembered between runs so that the log does
// not check the signature of every seal it shows on every run.
//
// Whether an Ed25519 signature holds depends only on the key, the message
// and the signature, so a triple that held once holds for good. Each is
// remembered as its keyed BLAKE3 digest under a key derived from the
// repository's master key: without that key no entry can be made for a
// signature that does not hold, and a damaged entry matches nothing.
// Without a readable master key nothing is remembered and every signature
// is checked. The file (`.zorv/signature-cache`) is one digest a line,
// only ever appended to; a missing or unreadable file is an empty cache and
// a failed write is dropped. Verification (`zorv verify`) never uses it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/crypto.hpp"

namespace zorv {

class Repository;

class SignatureCache {
 public:
  static std::filesystem::path file_in(const std::filesystem::path& zorv_dir);

  // Reads the repository's file; no cache without the master key.
  static SignatureCache open(const Repository& repo);

  // verify_signature, answered from the file for a triple that held
  // before. Safe to call from several threads at once.
  bool verify(std::string_view message, std::string_view signature, const PublicKey& key);

  // Appends the triples that held in this run; false when that failed.
  bool save();

  SignatureCache(SignatureCache&& other) noexcept;
  SignatureCache& operator=(SignatureCache&&) = delete;

 private:
  SignatureCache() = default;
  std::string digest(std::string_view message, std::string_view signature,
                     const PublicKey& key) const;

  std::filesystem::path file_;
  std::optional<Blake3Key> key_;
  std::unordered_set<std::string> known_;  // as read; not changed after open
  std::mutex fresh_lock_;
  std::vector<std::string> fresh_;
};

}  // namespace zorv
