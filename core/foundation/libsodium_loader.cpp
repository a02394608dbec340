/*
 * Looks for a system libsodium at run time and hands out its two Ed25519 functions. The first call
 * tries each library name in turn and keeps the first that has the needed symbols and initialises;
 * later calls reuse that outcome, even a failed one.
 */
#include "core/foundation/libsodium_loader.hpp"

#include <optional>

#include "core/foundation/library_loader.hpp"

namespace zorv::libsodium {

namespace {

std::optional<Ed25519> load() {
#ifdef __APPLE__
  constexpr const char* kNames[] = {"libsodium.26.dylib", "libsodium.23.dylib"};
#else
  constexpr const char* kNames[] = {"libsodium.so.26", "libsodium.so.23"};
#endif
  for (const char* name : kNames) {
    auto handle = library_loader::open(name);
    if (!handle) continue;
    auto init = library_loader::symbol(*handle, "sodium_init");
    auto verify = library_loader::symbol(*handle, "crypto_sign_ed25519_verify_detached");
    auto valid = library_loader::symbol(*handle, "crypto_core_ed25519_is_valid_point");
    // sodium_init gives -1 only when the library cannot be used at all.
    if (init && verify && valid && reinterpret_cast<int (*)()>(*init)() >= 0) {
      Ed25519 out;
      out.verify_detached = reinterpret_cast<decltype(out.verify_detached)>(*verify);
      out.is_valid_point = reinterpret_cast<decltype(out.is_valid_point)>(*valid);
      // The handle stays open on purpose: the returned pointers lead into the library's code, so
      // closing it would leave them dangling.
      return out;
    }
    library_loader::close(*handle);
  }
  return std::nullopt;
}

}  // namespace

const Ed25519* ed25519() {
  // Static initialisation runs load() once, with concurrent first callers waiting for it.
  static const std::optional<Ed25519> loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace zorv::libsodium
