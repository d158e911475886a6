// The exported routines that create, bind, copy and release the state record,
// and the routine table. The three that decode live in frame/stream_routines.cpp.
#include <cstring>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "host/output_binding.h"
#include "host/file_io.h"
#include "platform/heap.h"

namespace {

template <typename Fn>
VwRoutine asRoutine(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

}  // namespace

extern "C" {

void VwGetRtns(VwRoutine* table, uint16_t level) {
  table[34] = nullptr;
  table[35] = nullptr;
  if (level == 0) return;
  table[kRtnStreamOpen] = asRoutine(&VwStreamOpen);
  table[kRtnStreamSection] = asRoutine(&VwStreamSection);
  table[kRtnStreamRead] = asRoutine(&VwStreamRead);
  table[kRtnStreamTell] = asRoutine(&VwStreamTell);
  table[kRtnStreamSeek] = asRoutine(&VwStreamSeek);
  table[kRtnGetInfo] = asRoutine(&VwGetInfo);
  table[kRtnGetData] = asRoutine(&VwGetData);
  table[kRtnSetData] = asRoutine(&VwSetData);
  table[kRtnLocalUp] = asRoutine(&VwLocalUp);
  table[kRtnLocalDown] = asRoutine(&VwLocalDown);
  table[kRtnAllocProc] = asRoutine(&VwAllocProc);
  table[kRtnFreeProc] = asRoutine(&VwFreeProc);
  table[kRtnSetUser] = asRoutine(&VwSetUser);
  table[kRtnSetSoRtn] = asRoutine(&VwSetSoRtn);
  table[kRtnStreamClose] = asRoutine(&VwStreamClose);
  table[kRtnGetSectionData] = asRoutine(&VwGetSectionData);
  table[kRtnSetSectionData] = asRoutine(&VwSetSectionData);
  table[kRtnDummy] = asRoutine(&SODummy);
  if (level >= 19) table[kRtnDoSpecial] = asRoutine(&VwDoSpecial);
  if (level >= 23)
    for (int i = 19; i <= 22; ++i) table[i] = nullptr;
  if (level >= 30)
    for (int i = 23; i <= 33; ++i) table[i] = nullptr;
}

FilterProc* VwAllocProc(void) {
  auto* proc = static_cast<FilterProc*>(dibfilter::heapAllocZeroed(sizeof(FilterProc)));
  if (proc) proc->pSelf = proc;
  return proc;
}

void VwFreeProc(FilterProc* proc) {
  if (!proc || !proc->pSelf) return;
  // The line buffers of a host that did not call VwStreamClose (after the
  // close they are null, and nothing is freed twice).
  dibfilter::heapFree(proc->pLineBuf);
  dibfilter::heapFree(proc->pRawBuf);
  dibfilter::heapFree(proc->pSelf);
}

void VwLocalUp(uint64_t value, uint64_t* where, FilterProc* proc) {
  if (where) *where = value;
  dibfilter::resetOutputRoutines(*proc);
}

void VwLocalDown(uint64_t value, uint64_t* where) {
  if (where) *where = value;
}

void VwSetUser(HostUser user1, HostUser user2, FilterProc* proc) {
  proc->pUser1 = user1;
  proc->pUser2 = user2;
}

void VwSetSoRtn(int16_t id, OutRoutine routine, FilterProc* proc) {
  dibfilter::bindOutputRoutine(*proc, id, routine);
}

void VwGetData(void* area, FilterProc* proc) { std::memcpy(area, &proc->data, sizeof(FilterData)); }
void VwSetData(const void* area, FilterProc* proc) {
  std::memcpy(&proc->data, area, sizeof(FilterData));
}
void VwGetSectionData(void* area, FilterProc* proc) {
  std::memcpy(area, &proc->section, sizeof(SectionData));
}
void VwSetSectionData(const void* area, FilterProc* proc) {
  std::memcpy(&proc->section, area, sizeof(SectionData));
}

int16_t VwStreamTell(HostFile* file, FilterProc* proc) {
  proc->data.dwStreamPos = dibfilter::tell(*file);
  return kStatusOk;
}

int16_t VwStreamSeek(HostFile* file, FilterProc* proc) {
  return dibfilter::seekTo(*file, proc->data.dwStreamPos) == 0 ? kStatusOk : kStatusSeekFailed;
}

void VwStreamClose(HostFile*, FilterProc* proc) {
  dibfilter::heapFree(proc->pLineBuf);
  proc->pLineBuf = nullptr;
  dibfilter::heapFree(proc->pRawBuf);
  proc->pRawBuf = nullptr;
  // The cursors and sizes describe the buffers just released.
  proc->pLine = nullptr;
  proc->pRaw = nullptr;
  proc->dwLineBufSize = 0;
  proc->wRawBytes = 0;
}

int16_t VwDoSpecial(void) { return 0; }

uint64_t SODummy(void) { return 0; }

// The same routine under a second name.
#if defined(_WIN32)
// The module-definition file exports SODummy a second time as VwStreamReadRecord.
#else
uint64_t VwStreamReadRecord(void) __attribute__((alias("SODummy")));
#endif

}  // extern "C"
