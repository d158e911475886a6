/* dibfilter: an image filter that a document host loads into its own process.
 *
 * The host hands the filter a file object and a file-type identifier; the
 * filter finds the bitmap in the file and sends it back through output
 * routines that the host binds by number: a section per image, property
 * tags, a header record, the palette and the scan lines, one line at a time.
 * The host may stop after any line, save the filter's position and come back
 * to it later.
 *
 * Call order (every routine is also in the table VwGetRtns fills):
 *
 *   once:      VwGetRtns(table, DIBF_ROUTINE_TABLE_LEVEL)
 *              VwGetInfo(area, query)               (optional, DIBF_QUERY_...)
 *   per file:  proc = VwAllocProc()                 (NULL: no memory)
 *              VwLocalUp(0, &where, proc)           (resets every output routine:
 *                                                    call it BEFORE binding them)
 *              VwSetSoRtn(DIBF_OUT_..., fn, proc)   (once per routine offered)
 *              VwSetUser(user1, user2, proc)        (passed back with every output call)
 *              status = VwStreamOpen(file, DIBF_TYPE_..., 0, &info, proc)
 *              for each image:
 *                status = VwStreamSection(file, proc)   (header record, palette)
 *                VwStreamRead(file, proc) until OutBreak is called with
 *                DIBF_BREAK_IMAGE_DONE (another image follows: VwStreamSection
 *                again) or DIBF_BREAK_LAST_IMAGE_DONE (the file is done)
 *              VwStreamClose(file, proc)
 *              VwFreeProc(proc)
 *
 * A nonzero status from VwStreamOpen or VwStreamSection ends the file: call
 * VwStreamClose and VwFreeProc. Faults met while decoding lines do not change
 * a status: they reach OutFailure (DIBF_FAILURE_...) and the lines go on.
 *
 * Stopping and resuming: after each line but the last of an image the filter
 * calls OutBreak(DIBF_BREAK_AFTER_LINE, 0). An answer of DIBF_BREAK_STOP makes
 * VwStreamRead return at once; the next VwStreamRead goes on with the next
 * line. Between lines the host may save the position, VwStreamTell then
 * VwGetData (DIBF_FILTER_DATA_BYTES) and VwGetSectionData
 * (DIBF_SECTION_DATA_BYTES) into areas of its own, and restore it later on
 * the same record: VwSetData, VwSetSectionData, then VwStreamSeek.
 *
 * Threads: the filter keeps no global state. Separate records may be driven
 * on separate threads at the same time; one record is used by one thread at
 * a time. Memory: the filter allocates only its record and two line buffers
 * per image, and frees them in VwStreamClose and VwFreeProc.
 *
 * The host's libraries: the filter calls one routine of each of the host's
 * libraries tornil and quessa (see <dibfilter/hostlibs.h>).
 *
 * This header is C99 and C++ and depends only on <stdint.h>. The filter is
 * built for 64-bit processes only: its records hold 64-bit pointers.
 */
#ifndef DIBFILTER_DIBFILTER_H
#define DIBFILTER_DIBFILTER_H

#include <stdint.h>

/* The library's routines are exported by name; on ELF systems they keep
 * default visibility when the library itself is built with hidden ones. */
#if defined(__GNUC__) && !defined(_WIN32)
#define DIBF_API __attribute__((visibility("default")))
#else
#define DIBF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================
 * The host's file object
 * ========================================================================
 * Every byte the filter reads comes through these three routines; the filter
 * never opens a file. The record is five 64-bit entries of which the filter
 * uses only Read, Seek and Tell; a host may put anything in the others, or
 * embed the record at the start of a larger one of its own (every routine
 * receives the record itself first). Each routine returns 0 for success.
 *
 * File positions and offsets are 32-bit: files and offsets past 4 GB cannot
 * be read.
 *
 * Read: copy up to `count` bytes from the current position into `buffer`,
 *   store the number copied in `*got` and move the position on by that much.
 *   At the end of the file copy what there is (possibly 0) and answer 0 or
 *   nonzero as you like: the filter takes *got as the truth. Never copy more
 *   than `count` bytes. Bytes the host does not deliver read as 0.
 * Seek: move to `offset` counted from DIBF_SEEK_SET, DIBF_SEEK_CUR or
 *   DIBF_SEEK_END; the offset is signed. A seek to before the start of the
 *   file must fail (nonzero) and leave the position where it was; a seek
 *   past the end may succeed (later reads then deliver 0 bytes) or fail.
 * Tell: store the current position in `*pos`; nonzero when it cannot, in
 *   which case the filter uses 0xFFFFFFFF as the position.
 */
typedef struct DIBF_HostFile DIBF_HostFile;

typedef int32_t (*DIBF_HostReadFn)(DIBF_HostFile* file, void* buffer, uint32_t count,
                                   uint32_t* got);
typedef int32_t (*DIBF_HostSeekFn)(DIBF_HostFile* file, uint16_t origin, int32_t offset);
typedef int32_t (*DIBF_HostTellFn)(DIBF_HostFile* file, uint32_t* pos);

struct DIBF_HostFile {
  uint64_t reserved0;   /* the host's own */
  DIBF_HostReadFn Read; /* byte offset 8 */
  uint64_t reserved2;   /* the host's own */
  DIBF_HostSeekFn Seek; /* byte offset 24 */
  DIBF_HostTellFn Tell; /* byte offset 32 */
};

/* Seek origins. */
enum {
  DIBF_SEEK_SET = 0, /* from the start of the file */
  DIBF_SEEK_CUR = 1, /* from the current position */
  DIBF_SEEK_END = 2  /* from the end of the file */
};

/* ========================================================================
 * File types
 * ========================================================================
 * The host's identifier of the file type, the second argument of
 * VwStreamOpen. The filter looks only at the identifier to know where the
 * bitmap lies; it does not tell types apart by their bytes. An identifier
 * not in this list gives DIBF_STATUS_NOT_THIS_TYPE.
 */
enum {
  DIBF_TYPE_BMP = 1500,          /* Windows bitmap file ("BM" file header) */
  DIBF_TYPE_BMP_PLUS = 1602,     /* Windows 98/2000 bitmap file (the same reading) */
  DIBF_TYPE_OS2_BMP = 1514,      /* OS/2 bitmap file */
  DIBF_TYPE_CURSOR = 1516,       /* cursor directory: every image in turn */
  DIBF_TYPE_ICON = 1515,         /* icon directory: every image in turn (PNG entries skipped) */
  DIBF_TYPE_CDR2 = 1520,         /* CorelDRAW 2.x drawing: its preview */
  DIBF_TYPE_CDR3 = 1521,         /* CorelDRAW 3.0 drawing: its preview */
  DIBF_TYPE_CDR4 = 1537,         /* CorelDRAW 4.0 drawing: its preview */
  DIBF_TYPE_CDR5 = 1541,         /* CorelDRAW 5.0 drawing: its preview */
  DIBF_TYPE_CDR6 = 1582,         /* CorelDRAW 6.0 drawing: its preview */
  DIBF_TYPE_CDR7 = 1583,         /* CorelDRAW 7.0 drawing: its preview */
  DIBF_TYPE_CDR8 = 1596,         /* CorelDRAW 8.0 drawing: its preview */
  DIBF_TYPE_CDR9 = 1598,         /* CorelDRAW 9.0 drawing: its preview */
  DIBF_TYPE_WINWORD_BMP = 5003,  /* WinWord bitmap */
  /* Windows metafile: the bitmap of its first stretch-DIB record. A
   * placeable metafile (first u32 0x9AC6CDD7) is handed over at byte offset
   * DIBF_PLACEABLE_HEADER_BYTES, positioned just behind its placeable
   * header; a plain one at its start. */
  DIBF_TYPE_METAFILE = 5005,
  DIBF_TYPE_OS2_WARP_BMP = 1551, /* OS/2 Warp bitmap file */
  DIBF_TYPE_OS2_BMP2 = 1639,     /* OS/2 bitmap version 2 */
  DIBF_TYPE_DIB = 5009,          /* headerless DIB: begins with its info header */
  DIBF_TYPE_CORE_DIB = 5012      /* headerless DIB that begins with a 12-byte core header */
};

/* How many identifiers there are (VwGetInfo DIBF_QUERY_TYPE_COUNT). */
#define DIBF_TYPE_COUNT 19
/* Where a placeable metafile is handed over: the bytes of its header. */
#define DIBF_PLACEABLE_HEADER_BYTES 22

/* ========================================================================
 * Statuses
 * ========================================================================
 * The 16-bit results of VwStreamOpen, VwStreamSection and VwStreamSeek.
 * VwStreamRead, VwStreamTell and VwDoSpecial always answer DIBF_STATUS_OK.
 */
enum {
  DIBF_STATUS_OK = 0,
  /* The type identifier is unknown, or the file or its header cannot be read
   * as this type. */
  DIBF_STATUS_NOT_THIS_TYPE = 9,
  /* A line buffer could not be allocated. */
  DIBF_STATUS_NO_MEMORY = 13,
  /* The header was refused (sizes the filter cannot describe), or an icon or
   * cursor directory has no usable image. */
  DIBF_STATUS_REFUSED = 14,
  /* VwStreamSeek: the file object's Seek failed. */
  DIBF_STATUS_SEEK_FAILED = -1
};

/* ========================================================================
 * The routine table
 * ========================================================================
 * VwGetRtns(table, level) fills a table of DIBF_ROUTINE_TABLE_ENTRIES
 * routine pointers that the host owns; the table MUST have at least that
 * many entries whatever the level, as entries 34 and 35 are always written
 * (set to NULL). Level 0 writes nothing else; a level of 1 or more fills
 * entries 0 to 17; level 19 or more also entry 18; 23 or more sets 19 to 22
 * to NULL, 30 or more 23 to 33. Entries of a level not reached keep what the
 * host had in them. Cast an entry to its DIBF_...Fn type to call it.
 */
#define DIBF_ROUTINE_TABLE_ENTRIES 36
/* The level at which every entry is written. */
#define DIBF_ROUTINE_TABLE_LEVEL 30

typedef void (*DIBF_Routine)(void);

enum {
  DIBF_RTN_STREAM_OPEN = 0,
  DIBF_RTN_STREAM_SECTION = 1,
  DIBF_RTN_STREAM_READ = 2,
  DIBF_RTN_STREAM_TELL = 3,
  DIBF_RTN_STREAM_SEEK = 4,
  DIBF_RTN_GET_INFO = 5,
  DIBF_RTN_GET_DATA = 6,
  DIBF_RTN_SET_DATA = 7,
  DIBF_RTN_LOCAL_UP = 8,
  DIBF_RTN_LOCAL_DOWN = 9,
  DIBF_RTN_ALLOC_PROC = 10,
  DIBF_RTN_FREE_PROC = 11,
  DIBF_RTN_SET_USER = 12,
  DIBF_RTN_SET_SO_RTN = 13,
  DIBF_RTN_STREAM_CLOSE = 14,
  DIBF_RTN_GET_SECTION_DATA = 15,
  DIBF_RTN_SET_SECTION_DATA = 16,
  DIBF_RTN_DUMMY = 17,     /* SODummy */
  DIBF_RTN_DO_SPECIAL = 18 /* VwDoSpecial, from level 19 */
};

/* ========================================================================
 * Output routines
 * ========================================================================
 * The host binds each routine it offers with VwSetSoRtn(id, routine, proc),
 * after VwLocalUp. An unbound identifier, or one bound to NULL, gets
 * SODummy, which does nothing (and whose result reads as 0). Every routine
 * receives the two user values of VwSetUser after its own arguments.
 * VwSetSoRtn accepts identifiers 1 to 118 and 121 to 144 (and ignores any
 * other); the filter calls only those below.
 */
typedef uint64_t DIBF_HostUser;

enum {
  DIBF_OUT_CHAR = 2,            /* DIBF_OutCharFn: DIBF_TAG_FILLER, 13 times in each property tag */
  DIBF_OUT_BREAK = 5,           /* DIBF_OutBreakFn: DIBF_BREAK_... */
  DIBF_OUT_SECTION_KIND = 18,   /* DIBF_OutSectionKindFn: DIBF_SECTION_BITMAP, 0, 0 */
  DIBF_OUT_FAILURE = 20,        /* DIBF_OutFailureFn: DIBF_FAILURE_... */
  DIBF_OUT_BITMAP_HEADER = 26,  /* DIBF_OutBitmapHeaderFn: once per section */
  DIBF_OUT_PALETTE_BEGIN = 27,  /* DIBF_OutPaletteBeginFn: before the entries */
  DIBF_OUT_PALETTE_ENTRY = 28,  /* DIBF_OutPaletteEntryFn: red, green, blue, each 0 to 255 */
  DIBF_OUT_PALETTE_END = 29,    /* DIBF_OutPaletteEndFn: after them */
  DIBF_OUT_SCAN_LINE = 30,      /* DIBF_OutScanLineFn: one line (layout below) */
  DIBF_OUT_TAG_BEGIN = 49,      /* DIBF_OutTagBeginFn */
  DIBF_OUT_TAG_END = 50,        /* DIBF_OutTagEndFn */
  DIBF_OUT_TAG_ATTRIBUTE = 61,  /* DIBF_OutTagAttributeFn: 2, 0, property number */
  DIBF_OUT_TAG_DATA = 62,       /* DIBF_OutTagDataFn: 1, 0, pointer to the u32 value */
  DIBF_OUT_STREAM_INFO = 142    /* DIBF_OutStreamInfoFn: DIBF_STREAM_MULTI_IMAGE */
};

/* OutBreak(kind, 0): the kinds the filter sends. Only the answer to
 * DIBF_BREAK_AFTER_LINE is looked at. */
enum {
  /* The last image of the file has ended (also sent right after the header
   * record when the host's option suppresses the image, and after an
   * DIBF_BREAK_IMAGE_DONE when no usable image remains). */
  DIBF_BREAK_LAST_IMAGE_DONE = 2,
  /* An image has ended and another follows: call VwStreamSection. */
  DIBF_BREAK_IMAGE_DONE = 3,
  /* After each line but the last of an image: answer DIBF_BREAK_STOP to make
   * VwStreamRead return now, DIBF_BREAK_GO_ON to go on. */
  DIBF_BREAK_AFTER_LINE = 8
};

/* Answers of OutBreak to DIBF_BREAK_AFTER_LINE. */
enum {
  DIBF_BREAK_GO_ON = 0, /* any answer other than DIBF_BREAK_STOP goes on */
  DIBF_BREAK_STOP = 1
};

/* OutFailure codes: faults met in the file, reported as they are met. The
 * image is still delivered. */
enum {
  /* A header with a bit count of 0, or an icon entry whose width disagrees
   * with its header (the header's width is used). */
  DIBF_FAILURE_BAD_HEADER = 9,
  /* Run-length data ran past the end of its line (the rest is dropped). */
  DIBF_FAILURE_RUN_PAST_LINE = 461
};

/* The values of the section start. */
#define DIBF_SECTION_BITMAP 4          /* OutSectionKind's first argument */
#define DIBF_STREAM_MULTI_IMAGE 32768  /* OutStreamInfo: the file holds several images */
#define DIBF_TAG_FILLER 257            /* OutChar's argument */
/* Property tags: each property is sent as an outer tag (kind
 * DIBF_TAG_PROPERTY, identifier counting from 0 through the file, record: the
 * property number as a u32 at byte offset 0, its value as a u32 at offset 8)
 * holding an inner tag (kind DIBF_TAG_PROPERTY_VALUE, identifier the property
 * number, no record) with the attribute and the value. */
#define DIBF_TAG_PROPERTY 0xA0010004u
#define DIBF_TAG_PROPERTY_VALUE 0xA0100000u
#define DIBF_PROPERTY_WIDTH 235      /* the full 32-bit width */
#define DIBF_PROPERTY_HEIGHT 236     /* the full 32-bit height */
#define DIBF_PROPERTY_FILE_DEPTH 237 /* bits per pixel stored in the file (not the delivered depth) */

/* The 52-byte record of OutBitmapHeader, the start of every image. It is the
 * filter's: read it during the call, do not keep the pointer. */
typedef struct DIBF_BitmapHeaderRecord {
  uint32_t size;         /* 52 */
  uint32_t flags;        /* DIBF_IMAGE_... */
  uint32_t width;        /* pixels per line (at most 65535) */
  uint32_t height;       /* lines (at most 65535) */
  uint32_t width2;       /* the width again */
  uint32_t one1;         /* 1 */
  uint32_t bitsPerPixel; /* of the delivered lines: 1, 2, 4, 8 or 24 (or
                            another depth below 9 that the file gives, its
                            lines handed over as stored) */
  uint32_t one2;         /* 1 */
  uint32_t dpiX;         /* dots per inch, 0 when the file gives none */
  uint32_t dpiY;
  uint32_t zero[3];
} DIBF_BitmapHeaderRecord;

/* Image flags (DIBF_BitmapHeaderRecord.flags). */
enum {
  /* The lines come bottom row first: line k of the image is row
   * height - 1 - k. Without it the top row comes first. */
  DIBF_IMAGE_BOTTOM_UP = 1,
  /* The image comes from a 16-bit bitmap record (CorelDRAW 2.x, WinWord):
   * top row first, no palette is sent; flags are then exactly this value. */
  DIBF_IMAGE_FROM_BITMAP_RECORD = 4,
  /* Fewer than 16 bits per pixel in the file: the lines hold palette indices. */
  DIBF_IMAGE_PALETTED = 8,
  /* 16 bits or more in the file: the lines are delivered as 24-bit B, G, R. */
  DIBF_IMAGE_DELIVERED_24 = 32
};

/* Scan lines. OutScanLine(line) hands over one line of `width` pixels of
 * bitsPerPixel each; the host may read (width * bitsPerPixel + 7) / 8 bytes
 * and must copy what it keeps (the buffer is reused for the next line).
 * Pixels are packed, the first pixel in the most significant bits of the
 * first byte (1, 4 bits), one byte each at 8 bits, and three bytes blue,
 * green, red at 24 bits (16- and 32-bit files too). 2-bit bitmaps are
 * delivered as 4-bit lines of the same indices (2-bit icon images as 2-bit
 * lines): bitsPerPixel always gives the delivered depth. Lines come in
 * the order the file stores them (DIBF_IMAGE_BOTTOM_UP). In an icon or cursor
 * the filter has folded the AND mask in: a masked pixel of a 4- or 8-bit image
 * carries the index 15 or 255, a masked pixel of a 1-bit image is inverted;
 * deeper images come as stored.
 *
 * Palette: for paletted images OutPaletteBegin, then at most 2^(bits stored
 * in the file) entries of OutPaletteEntry(red, green, blue), each component 0
 * to 255, then OutPaletteEnd. A file may give fewer entries than its indices
 * reach: treat an index past the palette as the host sees fit (black, say). */

typedef void (*DIBF_OutCharFn)(uint16_t c, DIBF_HostUser user1, DIBF_HostUser user2);
/* The answer matters only for DIBF_BREAK_AFTER_LINE. */
typedef uint16_t (*DIBF_OutBreakFn)(uint16_t kind, uint32_t zero, DIBF_HostUser user1,
                                    DIBF_HostUser user2);
typedef void (*DIBF_OutSectionKindFn)(uint32_t kind, uint32_t zero1, uint32_t zero2,
                                      DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutFailureFn)(uint32_t code, DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutBitmapHeaderFn)(const DIBF_BitmapHeaderRecord* record,
                                       DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutPaletteBeginFn)(DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutPaletteEntryFn)(uint32_t red, uint32_t green, uint32_t blue,
                                       DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutPaletteEndFn)(DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutScanLineFn)(const uint8_t* line, DIBF_HostUser user1,
                                   DIBF_HostUser user2);
typedef void (*DIBF_OutTagBeginFn)(uint32_t kind, uint32_t id, const void* record,
                                   DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutTagEndFn)(uint32_t kind, uint32_t id, DIBF_HostUser user1,
                                 DIBF_HostUser user2);
typedef void (*DIBF_OutTagAttributeFn)(uint32_t two, uint32_t zero, uint32_t property,
                                       DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutTagDataFn)(uint16_t count, uint32_t zero, const void* value,
                                  DIBF_HostUser user1, DIBF_HostUser user2);
typedef void (*DIBF_OutStreamInfoFn)(uint32_t value, DIBF_HostUser user1, DIBF_HostUser user2);

/* A routine as VwSetSoRtn takes it: cast the DIBF_Out...Fn to this. */
typedef void (*DIBF_OutRoutine)(void);

/* ========================================================================
 * The FilterInfo record of VwStreamOpen
 * ========================================================================
 * The host's record, passed by address (or NULL). The filter reads
 * hostValues and writes kind, flags and the type's display name, whatever
 * the status; the rest is left as the host had it.
 *
 * Start it from DIBF_FILTER_INFO_INIT (every byte 0: no host values, so the
 * host option is not asked):
 *
 *   DIBF_FilterInfo info = DIBF_FILTER_INFO_INIT;
 *
 * What the filter makes of values the host left in it: hostValues is the
 * only field it reads, and it trusts it. A pointer there that is not NULL
 * is followed whatever it holds: four 64-bit values are copied from that
 * address at VwStreamOpen (a record left uninitialised on the stack makes
 * the filter read from wherever its garbage points, and crash if nothing is
 * mapped there), and the fourth is handed to UTGetOption as the handle at
 * the file's first section, unless it is 0. kind, flags and the name are
 * written over (the name up to its NUL: the bytes after it, and reserved,
 * keep the host's values); none of them is read.
 */
#define DIBF_FILTER_INFO_BYTES 64
#define DIBF_FILTER_INFO_NAME_OFFSET 24
#define DIBF_FILTER_INFO_NAME_BYTES (DIBF_FILTER_INFO_BYTES - DIBF_FILTER_INFO_NAME_OFFSET)

typedef struct DIBF_FilterInfo {
  uint32_t kind;                /* written: DIBF_FILTER_KIND */
  uint32_t flags;               /* written: DIBF_FILTER_FLAGS */
  uint8_t reserved[8];          /* neither read nor written */
  /* Read: NULL, or the address of four 64-bit host values. The fourth is the
   * handle the filter passes to UTGetOption (0: the option is not asked). */
  const uint64_t* hostValues;
  /* Written: the type's display name, NUL-terminated (at most 24 bytes with
   * the NUL, such as "Windows Bitmap"). */
  char name[DIBF_FILTER_INFO_NAME_BYTES];
} DIBF_FilterInfo;

#define DIBF_FILTER_KIND 4
#define DIBF_FILTER_FLAGS 0x30100u

/* The initialiser of a DIBF_FilterInfo: every field 0, hostValues NULL. */
#define DIBF_FILTER_INFO_INIT { 0u, 0u, { 0u }, 0, { 0 } }

/* The host option the filter asks at the first section of a file, through
 * UTGetOption(hostValues[3], DIBF_OPTION_NO_IMAGE, &value, &size) with a u32
 * value: when bit 0 (DIBF_OPTION_NO_IMAGE_BIT) is set, the filter sends each
 * section's header but no palette and no lines. */
#define DIBF_OPTION_NO_IMAGE 338781
#define DIBF_OPTION_NO_IMAGE_BIT 1u

/* ========================================================================
 * Information queries: VwGetInfo(area, query)
 * ========================================================================
 * Writes the answer into the host's area and returns 1; for a query outside
 * 1 to 13 it writes nothing and returns 0. u16 and u32 answers are in the
 * processor's byte order (little-endian).
 */
enum {
  DIBF_QUERY_FILTER_DATA_SIZE = 1,  /* u16: DIBF_FILTER_DATA_BYTES */
  DIBF_QUERY_RECORD_SIZE = 2,       /* u16 2224: the record's bytes before its routine slots */
  DIBF_QUERY_3 = 3,                 /* u16 0 */
  DIBF_QUERY_4 = 4,                 /* u16 400 */
  DIBF_QUERY_5 = 5,                 /* u16 440 */
  DIBF_QUERY_TYPE_COUNT = 6,        /* u16: DIBF_TYPE_COUNT */
  DIBF_QUERY_TYPE_IDS = 7,          /* DIBF_TYPE_COUNT u16 identifiers (DIBF_QUERY_TYPE_IDS_BYTES) */
  DIBF_QUERY_BUILD_DATE = 8,        /* "Jun 13 2015" and a NUL (DIBF_QUERY_BUILD_DATE_BYTES) */
  DIBF_QUERY_BUILD_TIME = 9,        /* "19:48:23" and a NUL (DIBF_QUERY_BUILD_TIME_BYTES) */
  DIBF_QUERY_10 = 10,               /* u16 0 */
  DIBF_QUERY_SECTION_DATA_SIZE = 11,/* u16: DIBF_SECTION_DATA_BYTES */
  DIBF_QUERY_BYTE_ORDER = 12,       /* u32 0x12345678 */
  DIBF_QUERY_13 = 13                /* u32 0 */
};

#define DIBF_QUERY_TYPE_IDS_BYTES (2 * DIBF_TYPE_COUNT)
#define DIBF_QUERY_BUILD_DATE_BYTES 12
#define DIBF_QUERY_BUILD_TIME_BYTES 9

/* The host's save areas for VwGetData / VwSetData and VwGetSectionData /
 * VwSetSectionData: plain bytes, to be handed back unchanged. */
#define DIBF_FILTER_DATA_BYTES 44
#define DIBF_SECTION_DATA_BYTES 2084

/* ========================================================================
 * The exported routines (the names and forms are fixed)
 * ========================================================================
 * The per-file record: opaque to the host, from VwAllocProc to VwFreeProc. */
typedef struct DIBF_FilterProc DIBF_FilterProc;

/* Fills the host's routine table (above). */
DIBF_API void VwGetRtns(DIBF_Routine* table, uint16_t level);
/* Answers an information query (above). */
DIBF_API uint32_t VwGetInfo(void* area, uint16_t query);
/* A new record, zeroed; NULL when there is no memory. */
DIBF_API DIBF_FilterProc* VwAllocProc(void);
/* Releases the record, and the line buffers of an image still open when the
 * host did not call VwStreamClose (VwStreamClose first is still the order:
 * it is what lets the record be opened again). */
DIBF_API void VwFreeProc(DIBF_FilterProc* proc);
/* Stores `value` at `where` (when not NULL) and resets every output routine
 * of the record to SODummy: call it before VwSetSoRtn. */
DIBF_API void VwLocalUp(uint64_t value, uint64_t* where, DIBF_FilterProc* proc);
/* Stores `value` at `where` (when not NULL); touches no record. */
DIBF_API void VwLocalDown(uint64_t value, uint64_t* where);
/* The two values passed to every output routine after its own arguments. */
DIBF_API void VwSetUser(DIBF_HostUser user1, DIBF_HostUser user2, DIBF_FilterProc* proc);
/* Binds output routine `id` (DIBF_OUT_...); NULL unbinds it. */
DIBF_API void VwSetSoRtn(int16_t id, DIBF_OutRoutine routine, DIBF_FilterProc* proc);
/* Copies DIBF_FILTER_DATA_BYTES of position state out of / into the record. */
DIBF_API void VwGetData(void* area, DIBF_FilterProc* proc);
DIBF_API void VwSetData(const void* area, DIBF_FilterProc* proc);
/* Copies DIBF_SECTION_DATA_BYTES of the image's description out / in. */
DIBF_API void VwGetSectionData(void* area, DIBF_FilterProc* proc);
DIBF_API void VwSetSectionData(const void* area, DIBF_FilterProc* proc);
/* Records the file's position in the record (0xFFFFFFFF when Tell fails);
 * always DIBF_STATUS_OK. */
DIBF_API int16_t VwStreamTell(DIBF_HostFile* file, DIBF_FilterProc* proc);
/* Seeks the file to the position in the record: DIBF_STATUS_OK, or
 * DIBF_STATUS_SEEK_FAILED when Seek fails. */
DIBF_API int16_t VwStreamSeek(DIBF_HostFile* file, DIBF_FilterProc* proc);
/* Releases the record's line buffers; the record may be opened again. */
DIBF_API void VwStreamClose(DIBF_HostFile* file, DIBF_FilterProc* proc);
/* Does nothing; answers 0. */
DIBF_API int16_t VwDoSpecial(void);
/* Does nothing, whatever it is called with; its result reads as 0. The
 * stand-in of every unbound output routine. VwStreamReadRecord is the same
 * routine under a second name. */
DIBF_API uint64_t SODummy(void);
DIBF_API uint64_t VwStreamReadRecord(void);
/* Opens the file: `type` is a DIBF_TYPE_..., `ignored` is not used,
 * `filterInfo` a DIBF_FilterInfo or NULL. DIBF_STATUS_OK,
 * DIBF_STATUS_NOT_THIS_TYPE, or DIBF_STATUS_REFUSED (an icon directory with
 * no usable image). Reads from where the host left the file. */
DIBF_API int16_t VwStreamOpen(DIBF_HostFile* file, int16_t type, uint64_t ignored,
                              void* filterInfo, DIBF_FilterProc* proc);
/* Starts the next image: OutStreamInfo (files of several images), three
 * property tags, OutSectionKind, OutBitmapHeader, the palette; the file is
 * left at the first line. DIBF_STATUS_OK, DIBF_STATUS_NOT_THIS_TYPE,
 * DIBF_STATUS_NO_MEMORY or DIBF_STATUS_REFUSED (nothing more is sent then). */
DIBF_API int16_t VwStreamSection(DIBF_HostFile* file, DIBF_FilterProc* proc);
/* Delivers lines until the host's OutBreak answers DIBF_BREAK_STOP or the
 * image ends (OutBreak with DIBF_BREAK_IMAGE_DONE or
 * DIBF_BREAK_LAST_IMAGE_DONE). Always DIBF_STATUS_OK. */
DIBF_API int16_t VwStreamRead(DIBF_HostFile* file, DIBF_FilterProc* proc);

/* The routines as the host calls them through the table. */
typedef void (*DIBF_GetRtnsFn)(DIBF_Routine* table, uint16_t level);
typedef uint32_t (*DIBF_GetInfoFn)(void* area, uint16_t query);
typedef DIBF_FilterProc* (*DIBF_AllocProcFn)(void);
typedef void (*DIBF_FreeProcFn)(DIBF_FilterProc* proc);
typedef void (*DIBF_LocalUpFn)(uint64_t value, uint64_t* where, DIBF_FilterProc* proc);
typedef void (*DIBF_LocalDownFn)(uint64_t value, uint64_t* where);
typedef void (*DIBF_SetUserFn)(DIBF_HostUser user1, DIBF_HostUser user2,
                               DIBF_FilterProc* proc);
typedef void (*DIBF_SetSoRtnFn)(int16_t id, DIBF_OutRoutine routine, DIBF_FilterProc* proc);
typedef void (*DIBF_GetDataFn)(void* area, DIBF_FilterProc* proc);
typedef void (*DIBF_SetDataFn)(const void* area, DIBF_FilterProc* proc);
/* VwStreamSection, VwStreamRead, VwStreamTell, VwStreamSeek. */
typedef int16_t (*DIBF_StreamFileFn)(DIBF_HostFile* file, DIBF_FilterProc* proc);
typedef void (*DIBF_StreamCloseFn)(DIBF_HostFile* file, DIBF_FilterProc* proc);
typedef int16_t (*DIBF_StreamOpenFn)(DIBF_HostFile* file, int16_t type, uint64_t ignored,
                                     void* filterInfo, DIBF_FilterProc* proc);

/* ========================================================================
 * Helpers for hosts (inline: nothing here is a routine of the library)
 * ========================================================================
 * DIBF_StatusText(status): the meaning of a status of VwStreamOpen,
 * VwStreamSection or VwStreamSeek, as a constant string.
 *
 * DIBF_BindOut...(setSoRtn, proc, routine): binds one output routine with
 * its own type, so that the compiler checks the routine's form; setSoRtn is
 * VwSetSoRtn for a host linked with the library, or the table's entry
 * (DIBF_SetSoRtnFn)table[DIBF_RTN_SET_SO_RTN] for one that loads it. As
 * with VwSetSoRtn, bind after VwLocalUp; NULL unbinds.
 *
 *   DIBF_BindOutScanLine(VwSetSoRtn, proc, onLine);
 */
static inline const char* DIBF_StatusText(int16_t status) {
  switch (status) {
    case DIBF_STATUS_OK: return "ok";
    case DIBF_STATUS_NOT_THIS_TYPE: return "not readable as this type";
    case DIBF_STATUS_NO_MEMORY: return "no memory for a line buffer";
    case DIBF_STATUS_REFUSED: return "header refused, or no usable image in the directory";
    case DIBF_STATUS_SEEK_FAILED: return "the file object's Seek failed";
    default: return "unknown status";
  }
}

#define DIBF_BIND_OUT_(name, id, type)                                                  \
  static inline void DIBF_BindOut##name(DIBF_SetSoRtnFn setSoRtn, DIBF_FilterProc* proc, \
                                        type routine) {                                  \
    setSoRtn((int16_t)(id), (DIBF_OutRoutine)routine, proc);                             \
  }
DIBF_BIND_OUT_(Char, DIBF_OUT_CHAR, DIBF_OutCharFn)
DIBF_BIND_OUT_(Break, DIBF_OUT_BREAK, DIBF_OutBreakFn)
DIBF_BIND_OUT_(SectionKind, DIBF_OUT_SECTION_KIND, DIBF_OutSectionKindFn)
DIBF_BIND_OUT_(Failure, DIBF_OUT_FAILURE, DIBF_OutFailureFn)
DIBF_BIND_OUT_(BitmapHeader, DIBF_OUT_BITMAP_HEADER, DIBF_OutBitmapHeaderFn)
DIBF_BIND_OUT_(PaletteBegin, DIBF_OUT_PALETTE_BEGIN, DIBF_OutPaletteBeginFn)
DIBF_BIND_OUT_(PaletteEntry, DIBF_OUT_PALETTE_ENTRY, DIBF_OutPaletteEntryFn)
DIBF_BIND_OUT_(PaletteEnd, DIBF_OUT_PALETTE_END, DIBF_OutPaletteEndFn)
DIBF_BIND_OUT_(ScanLine, DIBF_OUT_SCAN_LINE, DIBF_OutScanLineFn)
DIBF_BIND_OUT_(TagBegin, DIBF_OUT_TAG_BEGIN, DIBF_OutTagBeginFn)
DIBF_BIND_OUT_(TagEnd, DIBF_OUT_TAG_END, DIBF_OutTagEndFn)
DIBF_BIND_OUT_(TagAttribute, DIBF_OUT_TAG_ATTRIBUTE, DIBF_OutTagAttributeFn)
DIBF_BIND_OUT_(TagData, DIBF_OUT_TAG_DATA, DIBF_OutTagDataFn)
DIBF_BIND_OUT_(StreamInfo, DIBF_OUT_STREAM_INFO, DIBF_OutStreamInfoFn)
#undef DIBF_BIND_OUT_

/* Layout checks that hold in C99 too (a negative array size fails). */
typedef char DIBF_CheckHostFileLayout[sizeof(DIBF_HostFile) == 40 ? 1 : -1];
typedef char DIBF_CheckHeaderRecordLayout[sizeof(DIBF_BitmapHeaderRecord) == 52 ? 1 : -1];
typedef char DIBF_CheckFilterInfoLayout[sizeof(DIBF_FilterInfo) == DIBF_FILTER_INFO_BYTES ? 1 : -1];

#ifdef __cplusplus
}
#endif

#endif /* DIBFILTER_DIBFILTER_H */
