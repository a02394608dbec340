// The heap's preparation is advice for the command line alone: a program
// that embeds the core keeps its allocator as it set it.

#include <unistd.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "core/foundation/heap.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zorv {
namespace {

#ifdef __GLIBC__
TEST(Heap, OnlyAPreparedHeapIsGrownForLargeWork) {
  constexpr std::size_t kLarge = std::size_t{120} << 20;
  // One process per test under ctest: nothing prepared the heap yet.
  const void* top = ::sbrk(0);
  extend_prepared_heap(kLarge);
  EXPECT_EQ(::sbrk(0), top) << "an unprepared heap was grown";

  prepare_heap(kProgramHeapBytes);
  EXPECT_GE(::mallinfo2().keepcost, kProgramHeapBytes);
  extend_prepared_heap(kLarge);
  // The work finds the free room at the heap's top, where it was marked.
  EXPECT_GE(::mallinfo2().keepcost, kLarge);
  const void* grown = ::sbrk(0);
  extend_prepared_heap(kLarge / 2);  // room enough already
  EXPECT_EQ(::sbrk(0), grown);
}
#endif

}  // namespace
}  // namespace zorv
