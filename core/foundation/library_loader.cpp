#include "core/foundation/library_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zorv::library_loader {

std::expected<void*, std::string> open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle) return handle;
  const char* why = ::dlerror();
  return std::unexpected(why ? std::string(why) : std::string("unknown reason"));
}

std::expected<void*, std::string> symbol(void* handle, const char* name) {
  ::dlerror();  // a stale message must not stand for this lookup
  void* found = ::dlsym(handle, name);
  if (found) return found;
  const char* why = ::dlerror();
  return std::unexpected(why ? std::string(why) : fmt::format("undefined symbol: {}", name));
}

void close(void* handle) { ::dlclose(handle); }

void fail_to_load(std::string_view message) {
  // Threads that fail at once: the first one speaks and ends the process.
  static std::atomic_flag ending;
  if (ending.test_and_set()) {
    for (;;) ::pause();
  }
  std::fflush(stdout);
  fmt::print(stderr, "zorv: {}\n", message);
  std::fflush(stderr);
  // Other threads may be running: no exit handlers, no destructors.
  std::_Exit(127);
}

}  // namespace zorv::library_loader
