// host/: what the filter knows of its host. The host's file object, the
// signatures of the output routines it binds by number, and the two routines
// of the host's libraries (tornil, quessa). Only code that talks to the host
// includes this header; hosts include it too.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// On Windows the host's libraries are the DLLs tornil.dll and quessa.dll:
// their routines are imported, except while that DLL itself is built
// (TORNIL_BUILDING, QUESSA_BUILDING), which exports them.
#if defined(_WIN32)
#define DIB_IMPORT __declspec(dllimport)
#if defined(TORNIL_BUILDING)
#define DIB_TORNIL_API __declspec(dllexport)
#else
#define DIB_TORNIL_API DIB_IMPORT
#endif
#if defined(QUESSA_BUILDING)
#define DIB_QUESSA_API __declspec(dllexport)
#else
#define DIB_QUESSA_API DIB_IMPORT
#endif
#else
#define DIB_IMPORT
#define DIB_TORNIL_API
#define DIB_QUESSA_API
#endif

// ---------------------------------------------------------------------------
// The host's file object: a record of 64-bit entries, of which the 2nd, 4th
// and 5th are routines. Each routine takes the record itself first and
// returns 0 for success.
// ---------------------------------------------------------------------------
struct HostFile;

typedef int32_t (*HostReadFn)(struct HostFile* file, void* buffer, uint32_t count,
                              uint32_t* got);
// origin: 0 from the start, 1 from the current position, 2 from the end.
typedef int32_t (*HostSeekFn)(struct HostFile* file, uint16_t origin, int32_t offset);
typedef int32_t (*HostTellFn)(struct HostFile* file, uint32_t* pos);

struct HostFile {
  uint64_t reserved0;
  HostReadFn Read;
  uint64_t reserved2;
  HostSeekFn Seek;
  HostTellFn Tell;
};

enum { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// ---------------------------------------------------------------------------
// Output routines. Every one receives pUser1 and pUser2 after its own
// arguments. Integers are 32-bit unless noted.
// ---------------------------------------------------------------------------
typedef uint64_t HostUser;

enum OutputId {
  kOutChar = 2,
  kOutBreak = 5,
  kOutSectionKind = 18,
  kOutFailure = 20,
  kOutBitmapHeader = 26,
  kOutPaletteBegin = 27,
  kOutPaletteEntry = 28,
  kOutPaletteEnd = 29,
  kOutScanLine = 30,
  kOutTagBegin = 49,
  kOutTagEnd = 50,
  kOutTagAttribute = 61,
  kOutTagData = 62,
  kOutStreamInfo = 142,
};

// OutBreak kinds.
enum { kBreakLastImageDone = 2, kBreakImageDone = 3, kBreakAfterLine = 8 };

// The 52-byte record handed to OutBitmapHeader.
struct BitmapHeaderRecord {
  uint32_t size;        // 52
  uint32_t flags;       // image flags
  uint32_t width;       // low 16 bits of dwWidth
  uint32_t height;      // low 16 bits of dwHeight
  uint32_t width2;      // the width again
  uint32_t one1;        // 1
  uint32_t bitsPerPixel;  // delivered depth
  uint32_t one2;        // 1
  uint32_t dpiX;
  uint32_t dpiY;
  uint32_t zero[3];
};

// Image flags of a BitmapHeaderRecord.
enum {
  kImageBottomUp = 1,
  kImageFromBitmapRecord = 4,
  kImagePaletted = 8,
  kImageDelivered24 = 32,
};

typedef void (*OutCharFn)(uint16_t c, HostUser u1, HostUser u2);
typedef uint16_t (*OutBreakFn)(uint16_t kind, uint32_t arg, HostUser u1, HostUser u2);
typedef void (*OutSectionKindFn)(uint32_t a, uint32_t b, uint32_t c, HostUser u1, HostUser u2);
typedef void (*OutFailureFn)(uint32_t code, HostUser u1, HostUser u2);
typedef void (*OutBitmapHeaderFn)(const struct BitmapHeaderRecord* record, HostUser u1,
                                  HostUser u2);
typedef void (*OutPaletteBeginFn)(HostUser u1, HostUser u2);
typedef void (*OutPaletteEntryFn)(uint32_t red, uint32_t green, uint32_t blue, HostUser u1,
                                  HostUser u2);
typedef void (*OutPaletteEndFn)(HostUser u1, HostUser u2);
typedef void (*OutScanLineFn)(const uint8_t* line, HostUser u1, HostUser u2);
typedef void (*OutTagBeginFn)(uint32_t kind, uint32_t id, const void* record, HostUser u1,
                              HostUser u2);
typedef void (*OutTagEndFn)(uint32_t kind, uint32_t id, HostUser u1, HostUser u2);
typedef void (*OutTagAttributeFn)(uint32_t a, uint32_t b, uint32_t property, HostUser u1,
                                  HostUser u2);
typedef void (*OutTagDataFn)(uint16_t count, uint32_t b, const void* value, HostUser u1,
                             HostUser u2);
typedef void (*OutStreamInfoFn)(uint32_t value, HostUser u1, HostUser u2);

// A routine as the binding stores it; cast to its own type to call it.
typedef void (*OutRoutine)(void);

// ---------------------------------------------------------------------------
// Routines of the host's libraries.
// ---------------------------------------------------------------------------
enum { kOptionNoImage = 338781 };  // 0x52B5D; bit 0 of its value: no palette, no pixels

// tornil: the host's utility library.
DIB_TORNIL_API int32_t UTGetOption(uint64_t handle, uint32_t option, void* value, uint32_t* size);
// quessa: the host's core library. Nonzero: raise a catchable exception on a
// stack-buffer overrun; 0: end the process.
DIB_QUESSA_API int32_t Win32VGetUseNewSBOHandler(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#include <type_traits>
static_assert(sizeof(BitmapHeaderRecord) == 52);
static_assert(offsetof(BitmapHeaderRecord, bitsPerPixel) == 24);
static_assert(offsetof(BitmapHeaderRecord, dpiX) == 32);
static_assert(std::is_standard_layout_v<BitmapHeaderRecord>);
static_assert(offsetof(HostFile, Read) == 8);
static_assert(offsetof(HostFile, Seek) == 24);
static_assert(offsetof(HostFile, Tell) == 32);
#endif
