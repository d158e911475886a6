// platform/: the filter's view of the process heap.
#pragma once

#include <cstddef>

namespace dibfilter {

// A zero-filled block from the process heap, or null when the heap refuses.
void* heapAllocZeroed(size_t bytes);
// Returns a block to the process heap; null is ignored.
void heapFree(void* block);

// The stack-overrun policy: asks the host whether to raise a catchable
// exception or to end the process, and never returns.
[[noreturn]] void reportStackOverrun();

}  // namespace dibfilter
