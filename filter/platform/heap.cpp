/*
 * Serves zero-filled blocks from the process heap and, separately, turns a stack overrun into the
 * ending the host chose.
 */
#include "platform/heap.h"

#include <cstring>

#include "dibfilter/hostlibs.h"
#include "platform/platform.h"

namespace dibfilter {

void* heapAllocZeroed(size_t bytes) {
  // Zero bytes become a request for 1, so null means only that the heap refused.
  void* block = HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void heapFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

void reportStackOverrun() {
  if (Win32VGetUseNewSBOHandler() != 0)
    RaiseException(STATUS_STACK_BUFFER_OVERRUN, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#if defined(_WIN32)
  __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);  // the system's overrun report
#else
  DibPlatformFailFast(STATUS_STACK_BUFFER_OVERRUN);
#endif
  // DibPlatformFailFast is not declared noreturn; the loop keeps this function's own promise.
  for (;;) {
  }
}

}  // namespace dibfilter
