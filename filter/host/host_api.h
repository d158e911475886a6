// host/: what the filter knows of its host: its file object, the output
// routines it binds by number, the routines of its libraries (tornil,
// quessa). Only code that talks to the host includes this header; the names
// here are the filter's own for the public declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dibfilter/dibfilter.h"
#include "dibfilter/hostlibs.h"

// The host's file object.
using HostFile = DIBF_HostFile;
using HostReadFn = DIBF_HostReadFn;
using HostSeekFn = DIBF_HostSeekFn;
using HostTellFn = DIBF_HostTellFn;

enum { kSeekSet = DIBF_SEEK_SET, kSeekCur = DIBF_SEEK_CUR, kSeekEnd = DIBF_SEEK_END };

// Output routines.
using HostUser = DIBF_HostUser;

enum OutputId {
  kOutChar = DIBF_OUT_CHAR,
  kOutBreak = DIBF_OUT_BREAK,
  kOutSectionKind = DIBF_OUT_SECTION_KIND,
  kOutFailure = DIBF_OUT_FAILURE,
  kOutBitmapHeader = DIBF_OUT_BITMAP_HEADER,
  kOutPaletteBegin = DIBF_OUT_PALETTE_BEGIN,
  kOutPaletteEntry = DIBF_OUT_PALETTE_ENTRY,
  kOutPaletteEnd = DIBF_OUT_PALETTE_END,
  kOutScanLine = DIBF_OUT_SCAN_LINE,
  kOutTagBegin = DIBF_OUT_TAG_BEGIN,
  kOutTagEnd = DIBF_OUT_TAG_END,
  kOutTagAttribute = DIBF_OUT_TAG_ATTRIBUTE,
  kOutTagData = DIBF_OUT_TAG_DATA,
  kOutStreamInfo = DIBF_OUT_STREAM_INFO,
};

// OutBreak kinds.
enum {
  kBreakLastImageDone = DIBF_BREAK_LAST_IMAGE_DONE,
  kBreakImageDone = DIBF_BREAK_IMAGE_DONE,
  kBreakAfterLine = DIBF_BREAK_AFTER_LINE,
};

using BitmapHeaderRecord = DIBF_BitmapHeaderRecord;

// Image flags of a BitmapHeaderRecord.
enum {
  kImageBottomUp = DIBF_IMAGE_BOTTOM_UP,
  kImageFromBitmapRecord = DIBF_IMAGE_FROM_BITMAP_RECORD,
  kImagePaletted = DIBF_IMAGE_PALETTED,
  kImageDelivered24 = DIBF_IMAGE_DELIVERED_24,
};

using OutCharFn = DIBF_OutCharFn;
using OutBreakFn = DIBF_OutBreakFn;
using OutSectionKindFn = DIBF_OutSectionKindFn;
using OutFailureFn = DIBF_OutFailureFn;
using OutBitmapHeaderFn = DIBF_OutBitmapHeaderFn;
using OutPaletteBeginFn = DIBF_OutPaletteBeginFn;
using OutPaletteEntryFn = DIBF_OutPaletteEntryFn;
using OutPaletteEndFn = DIBF_OutPaletteEndFn;
using OutScanLineFn = DIBF_OutScanLineFn;
using OutTagBeginFn = DIBF_OutTagBeginFn;
using OutTagEndFn = DIBF_OutTagEndFn;
using OutTagAttributeFn = DIBF_OutTagAttributeFn;
using OutTagDataFn = DIBF_OutTagDataFn;
using OutStreamInfoFn = DIBF_OutStreamInfoFn;

// A routine as the binding stores it; cast to its own type to call it.
using OutRoutine = DIBF_OutRoutine;

// The host option: bit 0 of its value says no palette, no pixels.
enum { kOptionNoImage = DIBF_OPTION_NO_IMAGE };

static_assert(sizeof(BitmapHeaderRecord) == 52);
static_assert(offsetof(BitmapHeaderRecord, bitsPerPixel) == 24);
static_assert(offsetof(BitmapHeaderRecord, dpiX) == 32);
static_assert(std::is_standard_layout_v<BitmapHeaderRecord>);
static_assert(offsetof(HostFile, Read) == 8);
static_assert(offsetof(HostFile, Seek) == 24);
static_assert(offsetof(HostFile, Tell) == 32);
static_assert(sizeof(DIBF_FilterInfo) == DIBF_FILTER_INFO_BYTES);
static_assert(offsetof(DIBF_FilterInfo, hostValues) == 16);
static_assert(offsetof(DIBF_FilterInfo, name) == DIBF_FILTER_INFO_NAME_OFFSET);
