// frame/: the routines the library exports, in the form a host calls them.
// These are thin: each translates the host's call into the subsystem that
// does the work. Nothing throws across them.
#pragma once

#include <stdint.h>

#include "host/host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DIB_EXPORT
#else
#define DIB_EXPORT __attribute__((visibility("default")))
#endif

struct FilterProc;

// The host's routine table: at least 36 entries.
#define DIB_ROUTINE_TABLE_ENTRIES 36
typedef void (*VwRoutine)(void);

DIB_EXPORT void VwGetRtns(VwRoutine* table, uint16_t level);
DIB_EXPORT uint32_t VwGetInfo(void* area, uint16_t query);
DIB_EXPORT struct FilterProc* VwAllocProc(void);
DIB_EXPORT void VwFreeProc(struct FilterProc* proc);
DIB_EXPORT void VwLocalUp(uint64_t value, uint64_t* where, struct FilterProc* proc);
DIB_EXPORT void VwLocalDown(uint64_t value, uint64_t* where);
DIB_EXPORT void VwSetUser(HostUser user1, HostUser user2, struct FilterProc* proc);
DIB_EXPORT void VwSetSoRtn(int16_t id, OutRoutine routine, struct FilterProc* proc);
DIB_EXPORT void VwGetData(void* area, struct FilterProc* proc);
DIB_EXPORT void VwSetData(const void* area, struct FilterProc* proc);
DIB_EXPORT void VwGetSectionData(void* area, struct FilterProc* proc);
DIB_EXPORT void VwSetSectionData(const void* area, struct FilterProc* proc);
DIB_EXPORT int16_t VwStreamTell(struct HostFile* file, struct FilterProc* proc);
DIB_EXPORT int16_t VwStreamSeek(struct HostFile* file, struct FilterProc* proc);
DIB_EXPORT void VwStreamClose(struct HostFile* file, struct FilterProc* proc);
DIB_EXPORT int16_t VwDoSpecial(void);
// Takes any arguments and does nothing; its result reads as 0. Also exported
// as VwStreamReadRecord (the same routine).
DIB_EXPORT uint64_t SODummy(void);
DIB_EXPORT uint64_t VwStreamReadRecord(void);

// Arguments: the file, the host's type identifier, a value the filter
// ignores, the host's FilterInfo (filled whatever the status), the record.
DIB_EXPORT int16_t VwStreamOpen(struct HostFile* file, int16_t type, uint64_t ignored,
                                void* filterInfo, struct FilterProc* proc);
DIB_EXPORT int16_t VwStreamSection(struct HostFile* file, struct FilterProc* proc);
DIB_EXPORT int16_t VwStreamRead(struct HostFile* file, struct FilterProc* proc);

// The routines as a host calls them through the table.
typedef void (*VwGetRtnsFn)(VwRoutine* table, uint16_t level);
typedef uint32_t (*VwGetInfoFn)(void* area, uint16_t query);
typedef struct FilterProc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(struct FilterProc* proc);
typedef void (*VwLocalUpFn)(uint64_t value, uint64_t* where, struct FilterProc* proc);
typedef void (*VwLocalDownFn)(uint64_t value, uint64_t* where);
typedef void (*VwSetUserFn)(HostUser user1, HostUser user2, struct FilterProc* proc);
typedef void (*VwSetSoRtnFn)(int16_t id, OutRoutine routine, struct FilterProc* proc);
typedef void (*VwGetDataFn)(void* area, struct FilterProc* proc);
typedef void (*VwSetDataFn)(const void* area, struct FilterProc* proc);
typedef int16_t (*VwStreamFileFn)(struct HostFile* file, struct FilterProc* proc);
typedef void (*VwStreamCloseFn)(struct HostFile* file, struct FilterProc* proc);
typedef int16_t (*VwStreamOpenFn)(struct HostFile* file, int16_t type, uint64_t ignored,
                                  void* filterInfo, struct FilterProc* proc);

// Entries of the routine table.
enum VwRoutineIndex {
  kRtnStreamOpen = 0,
  kRtnStreamSection = 1,
  kRtnStreamRead = 2,
  kRtnStreamTell = 3,
  kRtnStreamSeek = 4,
  kRtnGetInfo = 5,
  kRtnGetData = 6,
  kRtnSetData = 7,
  kRtnLocalUp = 8,
  kRtnLocalDown = 9,
  kRtnAllocProc = 10,
  kRtnFreeProc = 11,
  kRtnSetUser = 12,
  kRtnSetSoRtn = 13,
  kRtnStreamClose = 14,
  kRtnGetSectionData = 15,
  kRtnSetSectionData = 16,
  kRtnDummy = 17,
  kRtnDoSpecial = 18,
};

// Sizes the host needs for its save areas (VwGetInfo queries 1 and 11), and
// the room of a FilterInfo record.
#define DIB_FILTER_DATA_BYTES 44
#define DIB_SECTION_DATA_BYTES 2084
#define DIB_FILTER_INFO_BYTES 64
#define DIB_FILTER_INFO_NAME_OFFSET 24

#ifdef __cplusplus
}
#endif
