#include "cli/entry.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/dispatch.hpp"
#include "cli/hints.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/parallel.hpp"
#include "core/store/location.hpp"

namespace zorv::cli {

int report_failure(const Context& ctx, const CommandError& error) {
  if (error.own_lines) {
    if (!error.text.empty()) ctx.write_err(error.text);
    return error.status;
  }
  std::string text = ctx.bold_red("error:") + " " + error.text + "\n";
  if (auto hint = error_hint(error, ctx.location())) text += "  " + ctx.yellow("hint:") + " " + *hint + "\n";
  ctx.write_err(text);
  return error.status;
}

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
char* heap_low = nullptr;  // where the main heap began

// The reports build their histories in tens of megabytes of small
// allocations, and on a virtual machine each first touch of a 4 KiB page is
// a costly fault (about 11,000 of them for a status report at 20,000 seals).
// The heap is grown once by a block that stays with it when freed, and that
// block is marked for large pages, so the same memory costs a few hundred
// faults. Only advice: where the allocator or the kernel does otherwise,
// nothing changes but the speed.
void prepare_heap() {
  constexpr std::size_t kBlock = std::size_t{30} << 20;
  // Small enough that the block comes from the heap, not from a mapping of
  // its own; the heap grows by as much again beyond it, and the trim limit
  // is above both, so freeing the block keeps it.
  if (::mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1) return;
  if (::mallopt(M_TOP_PAD, 32 << 20) != 1) return;
  if (::mallopt(M_TRIM_THRESHOLD, 128 << 20) != 1) return;
  auto* const low = static_cast<char*>(::sbrk(0));
  void* block = std::malloc(kBlock);
  auto* const high = static_cast<char*>(::sbrk(0));
  std::free(block);
  if (block == nullptr || low == reinterpret_cast<char*>(-1) || high <= low) return;
  heap_low = low;
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(low) + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(high) & ~(kLargePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The same for the worker threads (the tree walk, the index and stat cache
// reads, compression), whose allocations glibc serves from heaps of their
// own: each is mapped 64 MiB-aligned, and its first page is already touched
// when the thread first allocates, so large pages can back it only past its
// first 2 MiB. A heap met for the first time is marked for large pages and
// that first stretch is taken once and kept, so later allocations land
// where large pages can serve them. A few dozen heaps at most ever exist;
// past a bound nothing more is done. Again only advice, and only under glibc.
void prepare_thread_heap() {
#ifdef __GLIBC__
  constexpr std::uintptr_t kHeap = std::uintptr_t{64} << 20;
  constexpr std::size_t kMaxHeaps = 64;
  static std::mutex mutex;
  static std::vector<std::uintptr_t> seen;
  static std::vector<void*> kept;
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  // The main heap was prepared above.
  const auto low = reinterpret_cast<std::uintptr_t>(heap_low);
  if (low == 0 || (at >= low && at < reinterpret_cast<std::uintptr_t>(::sbrk(0)))) return;
  const std::uintptr_t base = at & ~(kHeap - 1);
  const std::lock_guard lock(mutex);
  if (seen.size() >= kMaxHeaps || std::find(seen.begin(), seen.end(), base) != seen.end()) return;
  seen.push_back(base);
  if (::madvise(reinterpret_cast<void*>(base), kHeap, MADV_HUGEPAGE) != 0) return;
  // Kept for the life of the process; only its first page is ever touched.
  if (at - base + 4096 < kLargePage) kept.push_back(std::malloc(kLargePage - (at - base) - 256));
#endif
}

// A workspace pointer here that is not followed (it belongs to another
// directory) leaves this one plain files: said before any command runs. A
// broken one is the error of every command that needs the place.
void warn_of_unfollowed_pointer(const Context& ctx) {
  const Location& where = ctx.location();
  if (where.kind != LocationKind::UnfollowedPointer) return;
  ctx.write_err(ctx.bold_yellow("warning:") + " " +
                safe_text(fmt::format("{} is not followed, as {}; this directory is not that "
                                      "workspace",
                                      where.pointer_file().string(), where.reason)) +
                "\n");
}

}  // namespace

int run_main(int argc, char** argv) {
  prepare_heap();
  set_thread_start(prepare_thread_heap);
  // Writing into a closed pipe ends the process quietly, as for any filter.
  std::signal(SIGPIPE, SIG_DFL);

  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  if (args.empty()) args.emplace_back("zorv");

  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  const Context ctx = Context::process(cwd);

  auto parsed = parse_command_line(args, [&](const LiveDefault& live) { return format_default_text(ctx, live); });
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    Output& out = exit->to_stderr ? ctx.err : ctx.out;
    out.write(exit->text);
    (void)out.flush();
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  if (ec) {
    ctx.write_err("error: cannot determine current directory: " + ec.message() + "\n");
    return 1;
  }

  warn_of_unfollowed_pointer(ctx);
  CommandResult result = dispatch(ctx, cli.command);
  (void)ctx.out.flush();
  if (!result) return report_failure(ctx, result.error());
  return 0;
}

}  // namespace zorv::cli
