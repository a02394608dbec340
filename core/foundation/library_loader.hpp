#pragma once
// What the libraries zorv opens with dlopen, when first needed, share. A
// library that is linked costs every process its loading and relocation at
// start-up, also the many commands that never call it.
//
// Each such library has a loader module (libgit2, libcrypto, libicu) with an
// X-macro list of the functions zorv calls; their types come from the
// library's installed headers, so a signature cannot drift from them.

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/foundation/error.hpp"

// The text of a name after macro expansion: libraries that rename their
// symbols with a version suffix (ICU's u_charType is u_charType_72) are
// looked up under the name the header gives.
#define ZORV_LOADER_TEXT_OF(name) ZORV_LOADER_TEXT_OF_EXPANDED(name)
#define ZORV_LOADER_TEXT_OF_EXPANDED(name) #name

namespace zorv::library_loader {

// dlopen with every symbol bound at once, kept out of the global scope; on
// failure the dynamic loader's reason.
std::expected<void*, std::string> open(const char* soname);

// The address of `name` in `handle`; on failure the dynamic loader's
// reason, or "undefined symbol: <name>".
std::expected<void*, std::string> symbol(void* handle, const char* name);

void close(void* handle);

// Writes "zorv: <message>" to standard error and ends the process with
// status 127, as the dynamic loader does when a linked library is missing:
// for a library whose callers have no error result to give.
[[noreturn]] void fail_to_load(std::string_view message);

// Starts a library once per process, safe from any thread: every call gives
// the first call's outcome, and after a success costs one atomic load.
class LoadOnce {
 public:
  template <class Load>
  Result<void> run(Load&& load) {
    if (ready_.load(std::memory_order_acquire)) return {};
    std::call_once(once_, [&] {
      if (Result<void> loaded = load(); !loaded) {
        failure_ = std::move(loaded).error();
      } else {
        ready_.store(true, std::memory_order_release);
      }
    });
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  std::atomic<bool> ready_{false};
  std::once_flag once_;
  std::optional<ZorvError> failure_;
};

// The function table of a library that ends the process when it cannot be
// loaded (`fail_to_load`), loaded once by `load` on the first `api()`.
template <class Api>
class LoadedLibrary {
 public:
  using Load = Result<Api> (*)();
  explicit constexpr LoadedLibrary(Load load) : load_(load) {}

  Result<void> start() {
    return once_.run([this]() -> Result<void> {
      ZORV_TRY(api_, load_());
      return {};
    });
  }

  const Api& api() {
    if (Result<void> started = start(); !started) fail_to_load(started.error().message());
    return api_;
  }

 private:
  Load load_;
  LoadOnce once_;
  Api api_;
};

// Calls the function `Member` of the table that `Table()` returns (and
// starts once). A variable rather than a function, so that a call by the
// function's own name cannot be resolved by argument-dependent lookup to the
// library's declaration, which is not linked.
template <auto Table, auto Member>
struct LazyCall {
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return (Table().*Member)(std::forward<Args>(args)...);
  }
};

}  // namespace zorv::library_loader

// Inside a loader's `load`: sets `api.field` to the symbol `text` of
// `handle`, or closes `handle` and returns `on_error(reason)`.
#define ZORV_LOADER_RESOLVE(api, handle, field, text, on_error)    \
  if (auto found = ::zorv::library_loader::symbol(handle, text)) { \
    (api).field = reinterpret_cast<decltype((api).field)>(*found); \
  } else {                                                         \
    const std::string reason = std::move(found).error();           \
    ::zorv::library_loader::close(handle);                         \
    return on_error(reason);                                       \
  }
