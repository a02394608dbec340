#pragma once
// A small fork-join helper for the I/O-bound loops of the core (hashing the
// working tree, writing object batches, measuring the state directory).

#include <cstddef>
#include <functional>

namespace zorv {

// Runs fn(i) for every i below n on up to `max_threads` threads (the
// calling thread included); fn must not throw. When no thread can be
// started the calling thread does all the work.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn,
                  unsigned max_threads = 8);

}  // namespace zorv
