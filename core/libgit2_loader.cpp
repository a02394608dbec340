/*
 * Opens the libgit2 shared library at run time and fills a table of function pointers, so that
 * calls go through `loaded` instead of link-time symbols. start() has to succeed before `loaded`
 * is used. It fills the table and initialises the library once, even when several threads call it
 * together.
 */
#include "core/libgit2_loader.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>

#ifndef ZORV_LIBGIT2_SONAME
#error "ZORV_LIBGIT2_SONAME must name the libgit2 library found at configure time"
#endif

namespace zorv::libgit2 {

Api loaded;

namespace {

ZorvError load_error(const char* soname, const char* reason) {
  return ZorvError::git(
      fmt::format("cannot load libgit2 ({}): {}", soname, reason ? reason : "unknown reason"));
}

}  // namespace

const char* soname() { return ZORV_LIBGIT2_SONAME; }

Result<Api> load(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(load_error(soname, ::dlerror()));
  Api api;
  // dlerror() names the missing symbol; it is taken before dlclose, which
  // may set its own.
#define ZORV_LIBGIT2_RESOLVE(name)                                        \
  api.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!api.name) {                                                        \
    const char* why = ::dlerror();                                        \
    const std::string reason = why ? why : "undefined symbol: " #name;    \
    ::dlclose(handle);                                                    \
    return fail(load_error(soname, reason.c_str()));                      \
  }
  // Expands the resolver once per listed function. On success the handle is left open, because the
  // returned pointers lead into the library.
  ZORV_LIBGIT2_FUNCTIONS(ZORV_LIBGIT2_RESOLVE)
#undef ZORV_LIBGIT2_RESOLVE
  return api;
}

Result<void> start() {
  static std::once_flag once;
  // Remembers a failed load, so later calls return the same error without another attempt.
  static std::optional<ZorvError> failure;
  std::call_once(once, [] {
    Result<Api> api = load(soname());
    if (!api) {
      failure = std::move(api).error();
      return;
    }
    loaded = *api;
    loaded.git_libgit2_init();
  });
  if (failure) return fail(*failure);
  return {};
}

}  // namespace zorv::libgit2
