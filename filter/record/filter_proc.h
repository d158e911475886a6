// record/: the per-file state record FilterProc, the ground floor of the
// filter, and the two blocks of it the host saves and restores as raw bytes
// (FilterData, SectionData), their layouts fixed and checked here. To the
// host the record is the opaque DIBF_FilterProc of <dibfilter/dibfilter.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dibfilter/dibfilter.h"

// How the bitmap is stored in the file (wSourceKind).
enum SourceKind : uint16_t {
  kSourceDib = 0,           // Windows/OS/2 bitmap, with or without the file header
  kSourceIconDirectory = 1, // icon or cursor directory
  kSourceCorel2 = 2,        // CorelDRAW 2.x preview: 16-bit BITMAP record
  kSourceWinWord = 4,       // WinWord preview: 16-bit BITMAP record
  kSourceMetafile = 5,      // packed DIB inside a metafile record
  kSourceCoreDib = 6,       // begins directly with a 12-byte core header
};

// How a line is decoded (dwLineMode). Other values may come from a header's
// compression field; nothing is read for their lines, which are zeros.
enum LineMode : uint32_t {
  kLineRaw = 0,
  kLineRle8 = 1,
  kLineRle4 = 2,
  kLineBitFields = 3,
  kLine32Bit = 16,
  kLine16Bit = 32,
};

// Position state: where decoding stands. 44 bytes.
struct FilterData {
  uint32_t dwStreamPos;    // position saved by VwStreamTell, 0xFFFFFFFF if Tell failed
  uint16_t wLine;          // next line of the current image, in file order
  uint16_t wImage;         // current image of an icon or cursor directory
  uint32_t dwTagId;        // identifier of the next property tag
  uint32_t dwSkipPending;  // run-length skip still to be applied
  uint8_t bySkipFill;      // value written into skipped pixels
  uint16_t wSkipX;         // column where decoding resumes after a skip
  uint16_t wSkipLine;      // line where decoding resumes; the height after end of bitmap
  uint32_t dwOptionsRead;  // 1 once the host option has been consulted
  uint32_t dwRedMask;
  uint32_t dwGreenMask;
  uint32_t dwBlueMask;
  uint16_t wRedShift;
  uint16_t wGreenShift;
};

constexpr size_t kMaskBytes = 2048;

// The current image's description. 2084 bytes.
struct SectionData {
  uint32_t dwImageSize;    // pixel data size from the info header, 0 if none
  uint32_t dwWidth;
  uint32_t dwHeight;       // always positive
  uint16_t wBitCount;      // bits per pixel in the file
  uint16_t wLineBytes;     // bytes of one line in pLineBuf
  uint16_t wDpiX;
  uint16_t wDpiY;
  uint16_t wPaletteCount;
  uint32_t dwLineMode;     // a LineMode
  uint32_t dwDataPos;      // first pixel line of the current image
  uint32_t dwMaskLineBytes;  // bytes of one row of the icon AND mask
  uint8_t abMask[kMaskBytes];  // icon AND mask, rows in file order
};

constexpr size_t kRoutineSlots = 142;

struct DIBF_FilterProc {
  FilterData data;
  uint32_t dwNoImage;      // host option says: no palette, no pixels
  uint16_t wSourceKind;    // a SourceKind
  SectionData section;
  uint32_t dwHeaderPos;    // bitmap header, or first directory entry
  uint16_t wImageCount;
  uint8_t* pLine;          // the line handed to the host
  uint8_t* pLineBuf;       // owned line buffer
  uint32_t dwLineBufSize;
  uint8_t* pRaw;           // read cursor into pRawBuf
  uint8_t* pRawBuf;        // owned raw buffer (16- and 32-bit images)
  uint16_t wRawBytes;      // size of pRawBuf; 0 when there is none
  uint64_t HostValues[4];  // from FilterInfo at open; the 4th is the option handle
  DIBF_OutRoutine SoRtns[kRoutineSlots];  // bound output routines, by slot
  DIBF_HostUser pUser1;
  DIBF_HostUser pUser2;
  void* pSelf;
};

using FilterProc = DIBF_FilterProc;

static_assert(std::is_standard_layout_v<FilterData>);
static_assert(std::is_standard_layout_v<SectionData>);
static_assert(std::is_standard_layout_v<FilterProc>);
static_assert(sizeof(FilterData) == 44 && sizeof(FilterData) == DIBF_FILTER_DATA_BYTES);
static_assert(offsetof(FilterData, dwStreamPos) == 0);
static_assert(offsetof(FilterData, wLine) == 4);
static_assert(offsetof(FilterData, wImage) == 6);
static_assert(offsetof(FilterData, dwTagId) == 8);
static_assert(offsetof(FilterData, dwSkipPending) == 12);
static_assert(offsetof(FilterData, bySkipFill) == 16);
static_assert(offsetof(FilterData, wSkipX) == 18);
static_assert(offsetof(FilterData, wSkipLine) == 20);
static_assert(offsetof(FilterData, dwOptionsRead) == 24);
static_assert(offsetof(FilterData, dwRedMask) == 28);
static_assert(offsetof(FilterData, wRedShift) == 40);
static_assert(offsetof(FilterData, wGreenShift) == 42);
static_assert(sizeof(SectionData) == 2084 && sizeof(SectionData) == DIBF_SECTION_DATA_BYTES);
static_assert(offsetof(SectionData, wBitCount) == 12);
static_assert(offsetof(SectionData, wLineBytes) == 14);
static_assert(offsetof(SectionData, wPaletteCount) == 20);
static_assert(offsetof(SectionData, dwLineMode) == 24);
static_assert(offsetof(SectionData, dwDataPos) == 28);
static_assert(offsetof(SectionData, dwMaskLineBytes) == 32);
static_assert(offsetof(SectionData, abMask) == 36);
static_assert(offsetof(FilterProc, data) == 0);
static_assert(offsetof(FilterProc, dwNoImage) == 44);
static_assert(offsetof(FilterProc, wSourceKind) == 48);
static_assert(offsetof(FilterProc, section) == 52);
static_assert(offsetof(FilterProc, dwHeaderPos) == 2136);
// Everything in front of the output routine slots: what an open clears.
static_assert(offsetof(FilterProc, SoRtns) == 2224);

// Defaults of a fresh open: the 5-5-5 layout of a 16-bit pixel.
constexpr uint32_t kDefaultRedMask = 0x7C00;
constexpr uint32_t kDefaultGreenMask = 0x03E0;
constexpr uint32_t kDefaultBlueMask = 0x001F;
constexpr uint16_t kDefaultRedShift = 10;
constexpr uint16_t kDefaultGreenShift = 5;

// Statuses.
constexpr int16_t kStatusOk = DIBF_STATUS_OK;
constexpr int16_t kStatusNotThisType = DIBF_STATUS_NOT_THIS_TYPE;
constexpr int16_t kStatusNoMemory = DIBF_STATUS_NO_MEMORY;
constexpr int16_t kStatusRefused = DIBF_STATUS_REFUSED;
constexpr int16_t kStatusSeekFailed = DIBF_STATUS_SEEK_FAILED;
