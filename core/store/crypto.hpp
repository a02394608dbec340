#pragma once
// Hashing and signing primitives of seal history: BLAKE3 digest texts, the
// chain hash, and Ed25519 signing and verification in hex text form. Pure
// functions, no state. The bytes a seal's content hash covers are the
// seal record's (canonical_bytes in core/records/seal.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// An encoded Ed25519 public key (32 bytes); text form is 64 lowercase hex.
class PublicKey {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  PublicKey() = default;
  explicit PublicKey(const Bytes& bytes) : bytes_(bytes) {}

  // 64 hex digits in either case; anything else gives nullopt.
  static std::optional<PublicKey> from_hex(std::string_view text);
  std::string to_hex() const;

  const Bytes& bytes() const { return bytes_; }
  bool operator==(const PublicKey&) const = default;

 private:
  Bytes bytes_{};
};

// An Ed25519 secret: the 32-byte seed and the public key derived from it.
// The seed is wiped when the value dies; it has no text form so it cannot
// end up in a message or a log by accident.
class SigningKey {
 public:
  static constexpr std::size_t kSeedSize = 32;
  using Seed = std::array<std::uint8_t, kSeedSize>;

  // Derives the public key from the seed.
  static SigningKey from_seed(const Seed& seed);

  SigningKey(const SigningKey& other);
  SigningKey& operator=(const SigningKey& other);
  ~SigningKey();

  const Seed& seed() const { return seed_; }
  const PublicKey& public_key() const { return public_key_; }

 private:
  SigningKey() = default;
  Seed seed_{};
  PublicKey public_key_;
};

struct KeyPair {
  SigningKey signing_key;
  PublicKey public_key;
};

// 64 lowercase hex digits of the unkeyed BLAKE3 digest.
std::string blake3_hex(std::string_view data);

// A 32-byte key derived from `material` for the purpose `context` names
// (BLAKE3's key derivation), and the keyed BLAKE3 digest of `data` under
// such a key, as 64 lowercase hex digits.
using Blake3Key = std::array<std::uint8_t, 32>;
Blake3Key blake3_derive_key(std::string_view context, std::string_view material);
std::string blake3_keyed_hex(const Blake3Key& key, std::string_view data);

// BLAKE3 of `previous` (when given) immediately followed by `content_hash`.
std::string compute_chain_hash(const std::optional<std::string>& previous,
                               std::string_view content_hash);

// 128 lowercase hex digits: the deterministic Ed25519 signature of `message`.
std::string sign(std::string_view message, const SigningKey& key);

// Whether `signature` (hex, either case) is a valid signature of `message`
// under `key`. Malformed input answers false.
bool verify_signature(std::string_view message, std::string_view signature, const PublicKey& key);

// A fresh key pair from the operating system's random source.
KeyPair generate_keypair();

// Fills `out` with `n` bytes from the operating system's random source
// (through OpenSSL); false when the source fails.
bool random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace zorv
