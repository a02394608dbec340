/*
 * Opens ICU's common library at run time and resolves the listed functions into a table. The
 * static library object loads the configured soname on the first start() or api() and hands the
 * same table to later callers.
 */
#include "core/foundation/libicu_loader.hpp"

#include <fmt/format.h>

#include <string>

#ifndef ZORV_LIBICU_SONAME
#error "ZORV_LIBICU_SONAME must name the ICU common library found at configure time"
#endif

namespace zorv::libicu {

namespace {

ZorvError load_error(const char* soname, const std::string& reason) {
  return ZorvError::other(fmt::format("cannot load libicuuc ({}): {}", soname, reason));
}

Result<Api> load_configured();
// Needs load_configured's address, hence the declaration above; the function is only called later,
// on first use.
constinit library_loader::LoadedLibrary<Api> library(load_configured);

Result<Api> load_configured() { return load(soname()); }

}  // namespace

const char* soname() { return ZORV_LIBICU_SONAME; }

Result<Api> load(const char* soname) {
  auto handle = library_loader::open(soname);
  if (!handle) return fail(load_error(soname, handle.error()));
  Api api;
  const auto failed = [&](const std::string& reason) { return fail(load_error(soname, reason)); };
// The extra macro expands the name before turning it into text; a plain #name would look up the
// unsuffixed name instead of the one the headers declare.
#define ZORV_LIBICU_RESOLVE(name) \
  ZORV_LOADER_RESOLVE(api, *handle, name, ZORV_LOADER_TEXT_OF(name), failed)
  ZORV_LIBICU_FUNCTIONS(ZORV_LIBICU_RESOLVE)
#undef ZORV_LIBICU_RESOLVE
  return api;
}

Result<void> start() { return library.start(); }

const Api& api() { return library.api(); }

}  // namespace zorv::libicu
