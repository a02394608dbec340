/*
 * Resolves libgit2's functions into a table, which start() stores in the global `loaded` and then
 * uses to initialize the library. Calling load() directly returns a separate table and leaves the
 * global one as it was.
 */
#include "core/foundation/libgit2_loader.hpp"

#include <fmt/format.h>

#include <string>

#include "core/foundation/library_loader.hpp"

#ifndef ZORV_LIBGIT2_SONAME
#error "ZORV_LIBGIT2_SONAME must name the libgit2 library found at configure time"
#endif

namespace zorv::libgit2 {

// The function names in namespace zorv are references to these members, so assigning the table
// here makes them all callable at once.
Api loaded;

namespace {

ZorvError load_error(const char* soname, const char* reason) {
  return ZorvError::git(
      fmt::format("cannot load libgit2 ({}): {}", soname, reason ? reason : "unknown reason"));
}

}  // namespace

const char* soname() { return ZORV_LIBGIT2_SONAME; }

Result<Api> load(const char* soname) {
  auto handle = library_loader::open(soname);
  if (!handle) return fail(load_error(soname, handle.error().c_str()));
  Api api;
  const auto failed = [&](const std::string& reason) {
    return fail(load_error(soname, reason.c_str()));
  };
#define ZORV_LIBGIT2_RESOLVE(name) ZORV_LOADER_RESOLVE(api, *handle, name, #name, failed)
  ZORV_LIBGIT2_FUNCTIONS(ZORV_LIBGIT2_RESOLVE)
#undef ZORV_LIBGIT2_RESOLVE
  return api;
}

Result<void> start() {
  static library_loader::LoadOnce once;
  return once.run([]() -> Result<void> {
    // The table must be stored before the next line, which calls through it; a failed load returns
    // here with the pointers still null.
    ZORV_TRY(loaded, load(soname()));
    loaded.git_libgit2_init();
    return {};
  });
}

}  // namespace zorv::libgit2
