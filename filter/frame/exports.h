// frame/: the routines the library exports, in the form a host calls them
// (declared in <dibfilter/dibfilter.h>; the names here are the filter's own).
// Each is thin: it hands the call to the stage that does the work, and
// nothing throws across it.
#pragma once

#include "dibfilter/dibfilter.h"
#include "host/host_api.h"

using FilterProc = DIBF_FilterProc;

// The host's routine table: at least 36 entries.
#define DIB_ROUTINE_TABLE_ENTRIES DIBF_ROUTINE_TABLE_ENTRIES
using VwRoutine = DIBF_Routine;

// The routines as a host calls them through the table.
using VwGetRtnsFn = DIBF_GetRtnsFn;
using VwGetInfoFn = DIBF_GetInfoFn;
using VwAllocProcFn = DIBF_AllocProcFn;
using VwFreeProcFn = DIBF_FreeProcFn;
using VwLocalUpFn = DIBF_LocalUpFn;
using VwLocalDownFn = DIBF_LocalDownFn;
using VwSetUserFn = DIBF_SetUserFn;
using VwSetSoRtnFn = DIBF_SetSoRtnFn;
using VwGetDataFn = DIBF_GetDataFn;
using VwSetDataFn = DIBF_SetDataFn;
using VwStreamFileFn = DIBF_StreamFileFn;
using VwStreamCloseFn = DIBF_StreamCloseFn;
using VwStreamOpenFn = DIBF_StreamOpenFn;

// Entries of the routine table.
enum VwRoutineIndex {
  kRtnStreamOpen = DIBF_RTN_STREAM_OPEN,
  kRtnStreamSection = DIBF_RTN_STREAM_SECTION,
  kRtnStreamRead = DIBF_RTN_STREAM_READ,
  kRtnStreamTell = DIBF_RTN_STREAM_TELL,
  kRtnStreamSeek = DIBF_RTN_STREAM_SEEK,
  kRtnGetInfo = DIBF_RTN_GET_INFO,
  kRtnGetData = DIBF_RTN_GET_DATA,
  kRtnSetData = DIBF_RTN_SET_DATA,
  kRtnLocalUp = DIBF_RTN_LOCAL_UP,
  kRtnLocalDown = DIBF_RTN_LOCAL_DOWN,
  kRtnAllocProc = DIBF_RTN_ALLOC_PROC,
  kRtnFreeProc = DIBF_RTN_FREE_PROC,
  kRtnSetUser = DIBF_RTN_SET_USER,
  kRtnSetSoRtn = DIBF_RTN_SET_SO_RTN,
  kRtnStreamClose = DIBF_RTN_STREAM_CLOSE,
  kRtnGetSectionData = DIBF_RTN_GET_SECTION_DATA,
  kRtnSetSectionData = DIBF_RTN_SET_SECTION_DATA,
  kRtnDummy = DIBF_RTN_DUMMY,
  kRtnDoSpecial = DIBF_RTN_DO_SPECIAL,
};

// Sizes the host needs for its save areas (VwGetInfo queries 1 and 11), and
// the room of a FilterInfo record.
#define DIB_FILTER_DATA_BYTES DIBF_FILTER_DATA_BYTES
#define DIB_SECTION_DATA_BYTES DIBF_SECTION_DATA_BYTES
#define DIB_FILTER_INFO_BYTES DIBF_FILTER_INFO_BYTES
#define DIB_FILTER_INFO_NAME_OFFSET DIBF_FILTER_INFO_NAME_OFFSET
