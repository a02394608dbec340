#pragma once
// ICU's common library (character properties and case mapping), opened with
// dlopen the first time text outside ASCII needs it rather than linked: its
// loading, with the 30 MB data library it brings, costs every process about
// 2 ms at start-up.
//
// Only ICU's C interface is used, so each function can be a pointer typed
// from its declaration in the installed headers. ICU's headers give each
// function a version suffix (u_charType is u_charType_72); the loader looks
// the functions up under those names, and inside namespace zorv every
// function below is reachable under its usual name and starts the library on
// its first call. A library that cannot be loaded ends the process with the
// loader's reason ("cannot load libicuuc (<soname>): <reason>"), as a missing
// linked library did; hosts that can report it instead call `start()` first.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/foundation/error.hpp"
#include "core/foundation/library_loader.hpp"

// Every ICU function zorv calls.
#define ZORV_LIBICU_FUNCTIONS(X) \
  X(u_charType)                  \
  X(u_hasBinaryProperty)         \
  X(u_isUAlphabetic)             \
  X(u_strFromUTF8WithSub)        \
  X(u_strToLower)                \
  X(u_strToUTF8WithSub)          \
  X(u_strToUpper)

namespace zorv::libicu {

struct Api {
#define ZORV_LIBICU_POINTER(name) decltype(&::name) name = nullptr;
  ZORV_LIBICU_FUNCTIONS(ZORV_LIBICU_POINTER)
#undef ZORV_LIBICU_POINTER
};

// The library's name as the loader asks for it, found when zorv was built.
const char* soname();

// Opens the library `soname` and resolves every function above under its
// versioned name; the library stays loaded for the life of the process.
Result<Api> load(const char* soname);

// Loads the configured library once per process, safe from any thread;
// every later call gives the first call's outcome (an `Other` error naming
// the library and the reason). Nothing is ever unloaded.
Result<void> start();

// The started library's functions; starts it first, and ends the process
// when it cannot be loaded.
const Api& api();

}  // namespace zorv::libicu

namespace zorv {

#define ZORV_LIBICU_NAME(name) \
  inline constexpr library_loader::LazyCall<&libicu::api, &libicu::Api::name> name{};
ZORV_LIBICU_FUNCTIONS(ZORV_LIBICU_NAME)
#undef ZORV_LIBICU_NAME

}  // namespace zorv
