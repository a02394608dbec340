#pragma once
// The process heap made cheap to fill: on a virtual machine each first touch
// of a 4 KiB page is a costly fault, and a report or a large merge fills
// tens of megabytes in small allocations. Only advice to the allocator and
// the kernel: where they do otherwise, nothing changes but the speed.

#include <cstddef>

namespace zorv {

// For a program (the command line) that owns its allocator: grows the main
// heap by at least `bytes` that stay with it when freed and are marked for
// large pages, so the same memory costs a few hundred faults instead of
// thousands. Sets glibc's mmap, top-pad and trim limits for the process.
void prepare_heap(std::size_t bytes);
// What the command line prepares at its start.
inline constexpr std::size_t kProgramHeapBytes = std::size_t{30} << 20;

// The same growth for work about to fill more than the heap was prepared
// for (a merge of large files), done only where prepare_heap was called:
// a program that embeds the core keeps its allocator's settings. At most
// 256 MiB in all.
void extend_prepared_heap(std::size_t bytes);

// A worker thread's heap marked for large pages the first time the thread
// allocates (set as the thread start hook); nothing before prepare_heap.
void prepare_thread_heap();

}  // namespace zorv
