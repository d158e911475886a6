// platform/: what the operating system provides the filter: the process heap
// and exceptions. On Windows these are the system's own routines; elsewhere
// platform_posix.cpp, built into the filter, stands in for them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <intrin.h>

// Older MinGW-w64 headers lack the fail-fast intrinsic: interrupt 0x29 with
// the reason in ecx, which the system turns into its overrun report.
#if defined(__GNUC__) && !defined(__INTRINSIC_DEFINED___fastfail)
#define __INTRINSIC_DEFINED___fastfail
static inline __attribute__((noreturn)) void __fastfail(unsigned int code) {
  __asm__ __volatile__("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}
#endif

#else

// Outside Windows the filter carries its own stand-ins, with the forms of
// the system's routines but in the filter's namespace: they are not
// exported from the shared object, and a host's own routines of these names
// (it may define a HeapAlloc of its own) neither reach the filter nor clash
// with it in a static link.
namespace dibfilter {

typedef void* HANDLE;
#define HEAP_ZERO_MEMORY 0x00000008u
#define EXCEPTION_NONCONTINUABLE 0x1u
#define STATUS_STACK_BUFFER_OVERRUN 0xC0000409u

HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, uint32_t flags, size_t bytes);
int HeapFree(HANDLE heap, uint32_t flags, void* block);
// Records the code (DibPlatformLastException) and raises SIGABRT, which a
// host may catch. A non-continuable exception that returns ends the process.
void RaiseException(uint32_t code, uint32_t flags, uint32_t argCount, const uintptr_t* args);
// Ends the process at once with the given status, as the system's overrun report does.
void DibPlatformFailFast(uint32_t code);

}  // namespace dibfilter

// Test seam, reached by the tests through the static library (the shared
// object does not export it).
extern "C" {

// The n-th allocation from now on this thread fails (1 is the next one); 0
// turns the seam off.
void DibPlatformFailAllocation(uint64_t n);
// Allocations made on this thread so far, failed ones included.
uint64_t DibPlatformAllocationCount(void);
// Blocks allocated and not yet released, in the whole process.
int64_t DibPlatformLiveBlocks(void);
// Code of the last RaiseException, 0 if none.
uint32_t DibPlatformLastException(void);

}  // extern "C"

#endif
