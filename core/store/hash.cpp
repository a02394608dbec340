#include "core/store/hash.hpp"

#include <openssl/opensslv.h>
#include <openssl/sha.h>

#include "core/foundation/libcrypto_loader.hpp"

namespace zorv {

namespace {

// Fetching the digest and making a context for every call costs more than
// hashing a small file, so each thread keeps one of each. EVP picks the
// SHA-NI / AVX code paths where the CPU has them.
struct Sha256Context {
  const EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
#endif

  Sha256Context() : ctx(EVP_MD_CTX_new()) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    md = fetched;
#endif
    if (!md) md = EVP_sha256();
  }
  ~Sha256Context() {
    EVP_MD_CTX_free(ctx);
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    EVP_MD_free(fetched);
#endif
  }
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;
};

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0F];
  }
  return out;
}

bool is_object_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hash_bytes(std::string_view bytes) {
  thread_local Sha256Context sha;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  bool ok = sha.ctx && EVP_DigestInit_ex(sha.ctx, sha.md, nullptr) == 1 &&
            EVP_DigestUpdate(sha.ctx, bytes.data(), bytes.size()) == 1 &&
            EVP_DigestFinal_ex(sha.ctx, digest, &len) == 1;
  if (!ok) EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

void prepare_hashing() { (void)hash_bytes({}); }

}  // namespace zorv
