// The process heap and exceptions for systems other than Windows.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "platform/platform.h"

namespace {
// The initial-exec model reads the counters without a call into the dynamic
// loader, so the shared object needs nothing beyond the C library.
[[gnu::tls_model("initial-exec")]] thread_local uint64_t tAllocations = 0;
[[gnu::tls_model("initial-exec")]] thread_local uint64_t tFailAt = 0;
std::atomic<int64_t> gLiveBlocks{0};
std::atomic<uint32_t> gLastException{0};
int gHeap;  // the address is the heap handle
}  // namespace

namespace dibfilter {

HANDLE GetProcessHeap() { return &gHeap; }

void* HeapAlloc(HANDLE, uint32_t flags, size_t bytes) {
  ++tAllocations;
  if (tFailAt != 0 && tAllocations == tFailAt) return nullptr;
  void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1)
                                           : std::malloc(bytes ? bytes : 1);
  if (block) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

int HeapFree(HANDLE, uint32_t, void* block) {
  if (!block) return 0;
  std::free(block);
  gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return 1;
}

void RaiseException(uint32_t code, uint32_t flags, uint32_t, const uintptr_t*) {
  gLastException.store(code);
  std::raise(SIGABRT);
  if (flags & EXCEPTION_NONCONTINUABLE) _exit(static_cast<int>(code));
}

void DibPlatformFailFast(uint32_t code) { _exit(static_cast<int>(code)); }

}  // namespace dibfilter

// The test seam. The static library installed for hosts is built without it
// (DIB_NO_TEST_SEAMS): its counters stay, nothing reaches them from outside.
#if !defined(DIB_NO_TEST_SEAMS)
extern "C" {

void DibPlatformFailAllocation(uint64_t n) { tFailAt = n ? tAllocations + n : 0; }

uint64_t DibPlatformAllocationCount(void) { return tAllocations; }

int64_t DibPlatformLiveBlocks(void) { return gLiveBlocks.load(); }

uint32_t DibPlatformLastException(void) { return gLastException.load(); }

}  // extern "C"
#endif
