// Loads dibfilter.dll the way a Windows host does (LoadLibrary and
// GetProcAddress) and checks what the loader sees: the 21 names, the second
// name of SODummy, and a routine table that leads to the exported routines.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/exports.h"

namespace {

// Raised by fail(), which lets the run go on, so one run can report several mismatches. main()
// turns any nonzero count into exit status 1 at its end.
int gFailures = 0;

void fail(const char* what, const char* have, const char* want) {
  std::printf("load_check: %s: have %s, want %s\n", what, have, want);
  ++gFailures;
}

const char* const kNames[] = {
    "SODummy",          "VwAllocProc",     "VwDoSpecial",      "VwFreeProc",
    "VwGetData",        "VwGetInfo",       "VwGetRtns",        "VwGetSectionData",
    "VwLocalDown",      "VwLocalUp",       "VwSetData",        "VwSetSectionData",
    "VwSetSoRtn",       "VwSetUser",       "VwStreamClose",    "VwStreamOpen",
    "VwStreamRead",     "VwStreamReadRecord", "VwStreamSection", "VwStreamSeek",
    "VwStreamTell",
};

// The routine each table entry must hold, by exported name.
const char* const kTable[] = {
    "VwStreamOpen",  "VwStreamSection", "VwStreamRead",     "VwStreamTell",
    "VwStreamSeek",  "VwGetInfo",       "VwGetData",        "VwSetData",
    "VwLocalUp",     "VwLocalDown",     "VwAllocProc",      "VwFreeProc",
    "VwSetUser",     "VwSetSoRtn",      "VwStreamClose",    "VwGetSectionData",
    "VwSetSectionData", "SODummy",      "VwDoSpecial",
};

// Looks up an export and casts it to the caller's function type. The step through void* joins two
// unrelated function pointer types. A missing name comes back as null, so the result must be
// tested before it is called.
template <typename Fn>
Fn routine(HMODULE dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

int main() {
  HMODULE dll = LoadLibraryW(L"dibfilter.dll");
  if (!dll) {
    std::printf("load_check: LoadLibrary(dibfilter.dll) failed, error %lu\n", GetLastError());
    return 1;
  }

  for (const char* name : kNames)
    if (!GetProcAddress(dll, name)) fail(name, "no such export", "exported");
  // Two missing names would compare equal here as null, but the loop above has then already
  // reported both.
  if (GetProcAddress(dll, "SODummy") != GetProcAddress(dll, "VwStreamReadRecord"))
    fail("VwStreamReadRecord", "another routine", "SODummy itself");

  auto getRtns = routine<VwGetRtnsFn>(dll, "VwGetRtns");
  auto getInfo = routine<VwGetInfoFn>(dll, "VwGetInfo");
  auto allocProc = routine<VwAllocProcFn>(dll, "VwAllocProc");
  auto freeProc = routine<VwFreeProcFn>(dll, "VwFreeProc");
  // Nothing is printed here, because the loop over kNames has already named the missing export.
  // Going on would call through a null pointer.
  if (!getRtns || !getInfo || !allocProc || !freeProc) return 1;

  VwRoutine table[DIB_ROUTINE_TABLE_ENTRIES];
  // The fill makes every entry non-null before the call, so an entry that getRtns leaves untouched
  // cannot pass for the null expected past the named ones.
  std::memset(table, 0xAB, sizeof table);
  getRtns(table, 30);
  for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
    if (reinterpret_cast<void*>(table[i]) !=
        reinterpret_cast<void*>(GetProcAddress(dll, kTable[i]))) {
      char what[32];
      std::snprintf(what, sizeof what, "table entry %zu", i);
      fail(what, "another routine", kTable[i]);
    }
  }
  // kTable names entries 0 to 18: the 21 exports without VwGetRtns and VwStreamReadRecord. The
  // rest of the table, from 19 on, must be null.
  for (size_t i = 19; i < DIB_ROUTINE_TABLE_ENTRIES; ++i) {
    if (table[i] != nullptr) {
      char what[32];
      std::snprintf(what, sizeof what, "table entry %zu", i);
      fail(what, "a routine", "null");
    }
  }

  uint8_t ids[38] = {};
  uint16_t first = 0;
  if (getInfo(ids, 7) != 1) fail("VwGetInfo(7)", "0", "1");
  // The id is copied out of the byte array instead of read through a cast pointer. Windows is
  // little-endian, so 1500 (0x05DC) is stored as the bytes DC 05.
  std::memcpy(&first, ids, 2);
  if (first != 1500) {
    char have[16];
    std::snprintf(have, sizeof have, "%u", first);
    fail("first file type", have, "1500");
  }

  // The record comes from and goes back to the process heap.
  FilterProc* proc = allocProc();
  if (!proc) fail("VwAllocProc", "null", "a record");
  freeProc(proc);

  FreeLibrary(dll);
  if (gFailures) return 1;
  std::printf("load_check: dibfilter.dll loads; 21 names, VwStreamReadRecord is SODummy, "
              "routine table as exported\n");
  return 0;
}
