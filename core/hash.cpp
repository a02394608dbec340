/*
 * Computes SHA-256 digests with OpenSSL and writes bytes as lowercase hex, two characters a byte.
 */
#include "core/hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace zorv {

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside the table.
    // 0xAF gives 'a', then 'f'.
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0F];
  }
  return out;
}

std::string hash_bytes(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  // EVP picks the SHA-NI / AVX code paths where the CPU has them.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace zorv
