/*
 * Fills a table of function pointers from a libcrypto opened at run time. start() and api() share
 * one static library object, which runs load_configured on first use and keeps its outcome; load()
 * can also be called directly and leaves that object untouched.
 */
#include "core/foundation/libcrypto_loader.hpp"

#include <fmt/format.h>

#include <string>

#ifndef ZORV_LIBCRYPTO_SONAME
#error "ZORV_LIBCRYPTO_SONAME must name the libcrypto library found at configure time"
#endif

namespace zorv::libcrypto {

namespace {

ZorvError load_error(const char* soname, const std::string& reason) {
  return ZorvError::other(fmt::format("cannot load libcrypto ({}): {}", soname, reason));
}

Result<Api> load_configured();
// Initialized at compile time, so a call made from another file's static initializer already finds
// it usable.
constinit library_loader::LoadedLibrary<Api> library(load_configured);

Result<Api> load_configured() { return load(soname()); }

}  // namespace

const char* soname() { return ZORV_LIBCRYPTO_SONAME; }

Result<Api> load(const char* soname) {
  auto handle = library_loader::open(soname);
  if (!handle) return fail(load_error(soname, handle.error()));
  Api api;
  const auto failed = [&](const std::string& reason) { return fail(load_error(soname, reason)); };
#define ZORV_LIBCRYPTO_RESOLVE(name) ZORV_LOADER_RESOLVE(api, *handle, name, #name, failed)
  // Expands to one lookup per listed function; the first that fails closes the handle and returns
  // the error, so no partly filled table gets out.
  ZORV_LIBCRYPTO_FUNCTIONS(ZORV_LIBCRYPTO_RESOLVE)
#undef ZORV_LIBCRYPTO_RESOLVE
  return api;
}

Result<void> start() { return library.start(); }

const Api& api() { return library.api(); }

}  // namespace zorv::libcrypto
