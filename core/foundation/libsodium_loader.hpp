#pragma once
// libsodium's Ed25519 verification, opened with dlopen when the first
// signature is checked, where the system has the library: it checks a
// signature in less than half the instructions libcrypto's takes, which is
// most of what a pull of a long history costs. Without it nothing changes:
// libcrypto checks every signature. Its headers are not needed: the two
// functions called have kept these C signatures since libsodium 1.0.

namespace zorv::libsodium {

struct Ed25519 {
  // 0 when `sig` (64 bytes) is a signature of the `mlen` bytes of `m`
  // under the public key `pk` (32 bytes).
  int (*verify_detached)(const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                         const unsigned char* pk) = nullptr;
  // 1 when the 32 bytes of `p` encode, canonically, a point of the main
  // subgroup other than the identity.
  int (*is_valid_point)(const unsigned char* p) = nullptr;
};

// The functions, loaded once per process and safe from any thread; none
// when the library is not there or cannot be started.
const Ed25519* ed25519();

}  // namespace zorv::libsodium
