// The stack-overrun policy of dibfilter.dll under the real Windows routines.
// The DLL exports neither its guard value nor its failure handler, so the
// caller finds their offsets in the DLL's symbol table and passes them in:
//
//   stack_guard_check guard GUARD_RVA  the guard was set while the DLL loaded
//   stack_guard_check raise FAIL_RVA   host answers 1: exception 0xC0000409,
//                                      non-continuable, no parameters (exit 42)
//   stack_guard_check end FAIL_RVA     host answers 0: a child process ends
//                                      with status 0xC0000409 and raises no
//                                      exception
//   stack_guard_check overrun          a real overrun of a protected array in
//                                      code built like the DLL's (exit 42)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standins/host_libraries.h"

extern "C" uintptr_t __stack_chk_guard;

namespace {

constexpr int kRaised = 42;
constexpr int kWrongException = 43;
constexpr int kReturned = 44;

LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  bool expected = r.ExceptionCode == STATUS_STACK_BUFFER_OVERRUN &&
                  (r.ExceptionFlags & EXCEPTION_NONCONTINUABLE) && r.NumberParameters == 0;
  std::printf("stack_guard_check: exception 0x%08lx flags %lu parameters %lu\n", r.ExceptionCode,
              r.ExceptionFlags, r.NumberParameters);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), expected ? kRaised : kWrongException);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Writes `count` bytes into an 8-byte array: past its end when count > 8.
__attribute__((noipa)) void fillLocal(size_t count) {
  char local[8];
  volatile char* p = local;
  for (size_t i = 0; i < count; ++i) p[i] = 'x';
  __asm__ __volatile__("" : : "r"(local) : "memory");  // the stores stay
}

uint8_t* dllAt(const char* rva) {
  HMODULE dll = LoadLibraryW(L"dibfilter.dll");
  if (!dll) {
    std::printf("stack_guard_check: LoadLibrary(dibfilter.dll) failed, error %lu\n",
                GetLastError());
    std::exit(1);
  }
  return reinterpret_cast<uint8_t*>(dll) + std::strtoull(rva, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  AddVectoredExceptionHandler(1, onException);

  if (std::strcmp(mode, "guard") == 0 && argc == 3) {
    uintptr_t guard = 0;
    std::memcpy(&guard, dllAt(argv[2]), sizeof guard);
    if (guard == 0 || (guard & 0xff) != 0) {
      std::printf("stack_guard_check: guard 0x%016llx: have %s, want a random value with a "
                  "zero low byte\n",
                  static_cast<unsigned long long>(guard), guard ? "a nonzero low byte" : "0");
      return 1;
    }
    std::printf("stack_guard_check: guard set at load (low byte 0)\n");
    return 0;
  }
  if (std::strcmp(mode, "end") == 0 && argc == 3) {
    // The whole status is only seen by a Windows parent.
    char command[MAX_PATH + 64];
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::snprintf(command, sizeof command, "\"%s\" end-child %s", self, argv[2]);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &child)) {
      std::printf("stack_guard_check: CreateProcess failed, error %lu\n", GetLastError());
      return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (status != STATUS_STACK_BUFFER_OVERRUN) {
      std::printf("stack_guard_check: exit status have 0x%08lx, want 0xc0000409\n", status);
      return 1;
    }
    std::printf("stack_guard_check: process ended with status 0x%08lx\n", status);
    return 0;
  }
  if ((std::strcmp(mode, "raise") == 0 || std::strcmp(mode, "end-child") == 0) && argc == 3) {
    auto handler = reinterpret_cast<void (*)(void)>(dllAt(argv[2]));
    QuessaSetSboAnswer(mode[0] == 'r' ? 1 : 0);
    handler();
    return kReturned;
  }
  if (std::strcmp(mode, "overrun") == 0) {
    if (__stack_chk_guard == 0) return 1;
    QuessaSetSboAnswer(1);
    fillLocal(4);
    fillLocal(64);
    return kReturned;
  }
  std::printf("usage: stack_guard_check guard|raise|end RVA | overrun\n");
  return 2;
}
