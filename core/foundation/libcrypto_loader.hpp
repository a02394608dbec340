#pragma once
// OpenSSL's libcrypto, opened with dlopen when the first digest, signature,
// cipher or random number needs it rather than linked: its loading and
// relocation cost every process about 4 ms at start-up, also the commands
// that never hash. A caller that will hash soon can start it beside other
// work (prepare_hashing does).
//
// Inside namespace zorv every function below is reachable under its own name
// and starts the library on its first call, so the code that calls OpenSSL
// reads as it did when the library was linked. Those calls have no error
// result of their own: a library that cannot be loaded ends the process,
// with the loader's reason ("cannot load libcrypto (<soname>): <reason>"),
// as a missing linked library did. Hosts that can report the failure
// instead (the Python module) call `start()` first.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/foundation/error.hpp"
#include "core/foundation/library_loader.hpp"

// Every libcrypto function zorv calls.
#define ZORV_LIBCRYPTO_FUNCTIONS(X) \
  X(ERR_clear_error)                \
  X(ERR_error_string_n)             \
  X(ERR_get_error)                  \
  X(EVP_CIPHER_CTX_ctrl)            \
  X(EVP_CIPHER_CTX_free)            \
  X(EVP_CIPHER_CTX_new)             \
  X(EVP_DecryptFinal_ex)            \
  X(EVP_DecryptInit_ex)             \
  X(EVP_DecryptUpdate)              \
  X(EVP_Digest)                     \
  X(EVP_DigestFinal_ex)             \
  X(EVP_DigestInit_ex)              \
  X(EVP_DigestSign)                 \
  X(EVP_DigestSignInit)             \
  X(EVP_DigestUpdate)               \
  X(EVP_DigestVerify)               \
  X(EVP_DigestVerifyInit)           \
  X(EVP_EncryptFinal_ex)            \
  X(EVP_EncryptInit_ex)             \
  X(EVP_EncryptUpdate)              \
  X(EVP_MD_CTX_free)                \
  X(EVP_MD_CTX_new)                 \
  X(EVP_MD_fetch)                   \
  X(EVP_MD_free)                    \
  X(EVP_PKEY_free)                  \
  X(EVP_PKEY_get_raw_public_key)    \
  X(EVP_PKEY_new_raw_private_key)   \
  X(EVP_PKEY_new_raw_public_key)    \
  X(EVP_aes_256_gcm)                \
  X(EVP_sha256)                     \
  X(OPENSSL_cleanse)                \
  X(RAND_bytes)

namespace zorv::libcrypto {

struct Api {
#define ZORV_LIBCRYPTO_POINTER(name) decltype(&::name) name = nullptr;
  ZORV_LIBCRYPTO_FUNCTIONS(ZORV_LIBCRYPTO_POINTER)
#undef ZORV_LIBCRYPTO_POINTER
};

// The library's name as the loader asks for it, found when zorv was built.
const char* soname();

// Opens the library `soname` and resolves every function above; the library
// stays loaded for the life of the process.
Result<Api> load(const char* soname);

// Loads the configured library once per process, safe from any thread;
// every later call gives the first call's outcome (an `Other` error naming
// the library and the reason). Nothing is ever unloaded.
Result<void> start();

// The started library's functions; starts it first, and ends the process
// when it cannot be loaded.
const Api& api();

}  // namespace zorv::libcrypto

namespace zorv {

#define ZORV_LIBCRYPTO_NAME(name) \
  inline constexpr library_loader::LazyCall<&libcrypto::api, &libcrypto::Api::name> name{};
ZORV_LIBCRYPTO_FUNCTIONS(ZORV_LIBCRYPTO_NAME)
#undef ZORV_LIBCRYPTO_NAME

}  // namespace zorv
