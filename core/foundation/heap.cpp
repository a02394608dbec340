#include "core/foundation/heap.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zorv {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
// Below glibc's 32 MiB ceiling for the mmap limit, so a block comes from
// the heap, not from a mapping of its own.
constexpr std::size_t kBlock = std::size_t{30} << 20;
constexpr std::size_t kTopPad = std::size_t{32} << 20;
constexpr std::size_t kMostPrepared = std::size_t{256} << 20;

std::mutex heap_mutex;
char* heap_low = nullptr;     // where the main heap began; null until prepared
std::size_t prepared = 0;     // bytes grown and marked so far

// Grows the main heap by at least `bytes` in blocks that are freed at once
// (the trim limit keeps them with the heap) and marks what it grew by for
// large pages. The caller holds heap_mutex and has set the limits.
void grow(std::size_t bytes) {
  auto* const low = static_cast<char*>(::sbrk(0));
  if (low == reinterpret_cast<char*>(-1)) return;
  std::vector<void*> blocks;
  while (static_cast<char*>(::sbrk(0)) - low < static_cast<std::ptrdiff_t>(bytes) && blocks.size() < 16) {
    void* block = std::malloc(kBlock);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  auto* const high = static_cast<char*>(::sbrk(0));
  for (void* block : blocks) std::free(block);
  if (high <= low) return;
  if (heap_low == nullptr) heap_low = low;
  prepared += static_cast<std::size_t>(high - low);
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(low) + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(high) & ~(kLargePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

#ifdef __GLIBC__
// Limits under which freed blocks stay with the heap: the trim limit above
// all that was grown and the top pad beside it.
bool set_limits(std::size_t keep) {
  const std::size_t trim = std::max<std::size_t>(std::size_t{128} << 20, keep + 2 * kTopPad);
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBlock + (std::size_t{2} << 20))) == 1 &&
         ::mallopt(M_TOP_PAD, static_cast<int>(kTopPad)) == 1 &&
         ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(trim)) == 1;
}
#endif

}  // namespace

void prepare_heap(std::size_t bytes) {
#ifdef __GLIBC__
  const std::lock_guard lock(heap_mutex);
  bytes = std::min(bytes, kMostPrepared);
  if (!set_limits(bytes)) return;
  grow(bytes);
#else
  (void)bytes;
#endif
}

void extend_prepared_heap(std::size_t bytes) {
#ifdef __GLIBC__
  const std::lock_guard lock(heap_mutex);
  if (heap_low == nullptr || prepared >= kMostPrepared) return;
  // The heap's free top is what the work fills first (glibc names its size
  // keepcost, for the main heap only).
  const std::size_t top = ::mallinfo2().keepcost;
  if (top >= bytes) return;
  bytes = std::min(bytes - top, kMostPrepared - prepared);
  if (!set_limits(prepared + bytes)) return;
  grow(bytes);
#else
  (void)bytes;
#endif
}

// glibc serves worker threads from heaps of their own: each is mapped
// 64 MiB-aligned, and its first page is already touched when the thread
// first allocates, so large pages can back it only past its first 2 MiB. A
// heap met for the first time is marked for large pages and that first
// stretch is taken once and kept, so later allocations land where large
// pages can serve them. A few dozen heaps at most ever exist; past a bound
// nothing more is done.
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
  std::uintptr_t low = 0;
  {
    const std::lock_guard lock(heap_mutex);
    low = reinterpret_cast<std::uintptr_t>(heap_low);
  }
  // The main heap is prepared by the calls above.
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

}  // namespace zorv
