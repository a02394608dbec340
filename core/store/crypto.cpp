/*
 * Computes BLAKE3 digests and makes and checks Ed25519 signatures, with digests and signatures
 * returned as lowercase hex. Key work starts from a 32-byte seed: from_seed derives the public
 * half, sign rebuilds the OpenSSL key from the seed on each call, and verify_signature needs only
 * the public bytes. Failures split in two: making keys and signing abort the process, while
 * decoding and verifying report failure through the return value. The one thing kept between calls
 * is a decoded public key per thread.
 */
#include "core/store/crypto.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <blake3.h>

#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/libcrypto_loader.hpp"

namespace zorv {

namespace {

// Lets unique_ptr release the OpenSSL object on every return path; the deleter runs only for a
// non-null pointer.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL failing on a well-formed key or the system random source failing
// leaves no safe way on: a silently unsigned or weak key would be worse than
// stopping. Neither happens outside memory exhaustion or a broken system.
[[noreturn]] void crypto_fatal(const char* what) {
  std::fprintf(stderr, "zorv: fatal cryptographic failure: %s\n", what);
  std::abort();
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which decode_hex tests before it
// shifts.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Even length and hex pairs only; nullopt otherwise.
std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // High digit first: "aF" gives hi 10 and lo 15, so 160 + 15 = 175, the byte 0xAF.
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

// Never returns null, so callers use the key unchecked.
PkeyPtr private_pkey(const SigningKey::Seed& seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) crypto_fatal("Ed25519 private key");
  return key;
}

}  // namespace

// ---- keys ------------------------------------------------------------------

std::optional<PublicKey> PublicKey::from_hex(std::string_view text) {
  // Checked before decoding so that raw holds exactly kSize bytes and the copy loop stays in
  // range.
  if (text.size() != 2 * kSize) return std::nullopt;
  auto raw = decode_hex(text);
  if (!raw) return std::nullopt;
  Bytes b{};
  for (std::size_t i = 0; i < kSize; ++i) b[i] = static_cast<std::uint8_t>((*raw)[i]);
  return PublicKey(b);
}

std::string PublicKey::to_hex() const {
  // The qualifier is needed: inside the class, plain to_hex would find this member and not the
  // free function.
  return zorv::to_hex(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

SigningKey SigningKey::from_seed(const Seed& seed) {
  SigningKey key;
  key.seed_ = seed;
  PkeyPtr pkey = private_pkey(seed);
  PublicKey::Bytes pub{};
  std::size_t len = pub.size();
  // len goes in as the buffer's capacity and comes back as the bytes written, so both the status
  // and the length are checked.
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != pub.size())
    crypto_fatal("Ed25519 public key derivation");
  key.public_key_ = PublicKey(pub);
  return key;
}

// With the copy operations and destructor declared there is no implicit move: std::move on a key
// copies it, and the source holds its seed until its own destructor wipes it.
SigningKey::SigningKey(const SigningKey& other)
    : seed_(other.seed_), public_key_(other.public_key_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
  if (this != &other) {
    seed_ = other.seed_;
    public_key_ = other.public_key_;
  }
  return *this;
}

// OPENSSL_cleanse rather than memset, which a compiler may drop for an object about to die.
SigningKey::~SigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

bool random_bytes(std::uint8_t* out, std::size_t n) {
  // Asking for nothing succeeds without touching out or the random source.
  if (n == 0) return true;
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

KeyPair generate_keypair() {
  SigningKey::Seed seed{};
  if (!random_bytes(seed.data(), seed.size())) crypto_fatal("random source");
  SigningKey key = SigningKey::from_seed(seed);
  // The key has its own copy by now, so this local one is wiped separately.
  OPENSSL_cleanse(seed.data(), seed.size());
  PublicKey pub = key.public_key();
  return KeyPair{std::move(key), pub};
}

// ---- hashes ----------------------------------------------------------------

std::string blake3_hex(std::string_view data) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), data.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  return to_hex(std::string_view(reinterpret_cast<const char*>(out), BLAKE3_OUT_LEN));
}

Blake3Key blake3_derive_key(std::string_view context, std::string_view material) {
  blake3_hasher hasher;
  const std::string context_text(context);  // the library takes a C string
  blake3_hasher_init_derive_key(&hasher, context_text.c_str());
  blake3_hasher_update(&hasher, material.data(), material.size());
  Blake3Key key{};
  blake3_hasher_finalize(&hasher, key.data(), key.size());
  return key;
}

std::string blake3_keyed_hex(const Blake3Key& key, std::string_view data) {
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  blake3_hasher_update(&hasher, data.data(), data.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  return to_hex(std::string_view(reinterpret_cast<const char*>(out), BLAKE3_OUT_LEN));
}

std::string compute_chain_hash(const std::optional<std::string>& previous,
                               std::string_view content_hash) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // The hex text itself is hashed, with no separator. Without a previous hash the result equals
  // blake3_hex(content_hash).
  if (previous) blake3_hasher_update(&hasher, previous->data(), previous->size());
  blake3_hasher_update(&hasher, content_hash.data(), content_hash.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  return to_hex(std::string_view(reinterpret_cast<const char*>(out), BLAKE3_OUT_LEN));
}

// ---- signatures ------------------------------------------------------------

std::string sign(std::string_view message, const SigningKey& key) {
  PkeyPtr pkey = private_pkey(key.seed());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) crypto_fatal("digest context");
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 does its own hashing, so the digest type stays null and the message goes in whole, in
  // one call.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sizeof sig)
    crypto_fatal("Ed25519 signing");
  return to_hex(std::string_view(reinterpret_cast<const char*>(sig), len));
}

bool verify_signature(std::string_view message, std::string_view signature, const PublicKey& key) {
  auto raw = decode_hex(signature);
  // An Ed25519 signature is 64 bytes, so 128 hex digits.
  if (!raw || raw->size() != 64) return false;
  // A history is mostly signed by a few keys, checked many times over on
  // each thread: each thread keeps the key it used last, decoded, since
  // making one takes the library's shared locks.
  thread_local PublicKey::Bytes last_bytes{};
  thread_local PkeyPtr last_key;
  // Only one key is kept: checks under A, A, B, A decode three times. The null test covers a
  // thread's first call and a key that failed to decode.
  if (!last_key || last_bytes != key.bytes()) {
    last_key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes().data(),
                                               key.bytes().size()));
    last_bytes = last_key ? key.bytes() : PublicKey::Bytes{};
  }
  if (!last_key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, last_key.get()) != 1) return false;
  // Only 1 means valid; a mismatch (0) and a library error both come out as false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace zorv
