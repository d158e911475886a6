// The guard value the compiler's stack protector compares on Windows. With
// MinGW-w64 it would otherwise come from libssp-0.dll together with that
// library's own failure handler; the DLL keeps its own, so that a damaged
// guard always reaches the handler in frame/stack_guard.cpp.
#include "platform/platform.h"

#include <bcrypt.h>

extern "C" {
// Read by every protected routine; written once, while the DLL loads.
uintptr_t __stack_chk_guard = 0;
}

namespace {

// Runs while the DLL loads, before any exported routine can run. It changes
// the guard, so it must not be protected by it itself.
__attribute__((constructor(101), no_stack_protector)) void initStackCookie() {
  uintptr_t cookie = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&cookie), sizeof cookie,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // No generator: mix what differs between processes and loads.
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    cookie = (uintptr_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) ^
             uintptr_t(counter.QuadPart) ^ (uintptr_t(GetCurrentProcessId()) << 32) ^
             GetCurrentThreadId() ^ reinterpret_cast<uintptr_t>(&cookie);
  }
  // A zero low byte stops a string over-read or over-write at the guard.
  cookie &= ~uintptr_t(0xff);
  if (cookie == 0) cookie = uintptr_t(0x2b992ddfa23249d6ull) & ~uintptr_t(0xff);
  __stack_chk_guard = cookie;
}

}  // namespace
