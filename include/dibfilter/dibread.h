/* dibread: the pictures of a file in one call each.
 *
 * dibread drives the dibfilter library through its exported routines the way
 * a document host does and gathers what it delivers into whole images: the
 * size, depths, palette and resolution of each image, and its pixels top row
 * first, as delivered (palette indices, or B,G,R) or as R,G,B bytes, into a
 * buffer of the caller's or line by line through a callback.
 *
 * Call order:
 *
 *   dibread_options options;
 *   dibread_default_options(&options);          (optional: NULL means defaults)
 *   dibread_file* file;
 *   int code = dibread_open_path("pic.bmp", &options, &file);
 *   if (code != DIBREAD_OK) { puts(dibread_message(file)); dibread_close(file); }
 *   for (uint32_t i = 0; ; ++i) {
 *     dibread_image_info info;
 *     code = dibread_image_info_get(file, i, &info);
 *     if (code == DIBREAD_ERROR_NO_IMAGE) break;      (the file has no more)
 *     if (code != DIBREAD_OK) { puts(dibread_message(file)); break; }
 *     size_t stride = dibread_min_stride(&info, DIBREAD_FORMAT_RGB8);
 *     ... allocate stride * info.height bytes ...
 *     code = dibread_read_image(file, i, DIBREAD_FORMAT_RGB8, buffer, stride, size);
 *   }
 *   dibread_close(file);
 *
 * Images are numbered from 0 in the order the filter delivers them. They may
 * be asked for in any order: the filter goes through a file once, front to
 * back, and dibread keeps the position of each image start, so reading an
 * earlier image again decodes only that image. Asking for image i drives the
 * filter through the lines of the images before it (their pixels are not
 * kept unless they were being read).
 *
 * Every function that can fail returns DIBREAD_OK (0) or one of the
 * DIBREAD_ERROR_ codes, and leaves a message in the file that names the file
 * and the reason (dibread_message; it counts images from 1, as the reference
 * host names its output files). Nothing is thrown or printed, and no
 * function ends the process.
 *
 * Ownership: the file owns every string and array it hands out (messages,
 * the type name, palettes, failure codes), each valid as long as its
 * function says; the caller owns its buffers, its stream context and, for
 * dibread_open_memory, the bytes, which dibread never writes and never frees.
 *
 * Threads: dibread keeps no global state. Separate files may be used on
 * separate threads at the same time; one file is used by one thread at a
 * time.
 *
 * Limits: a file is untrusted input. Before any pixel of an image is decoded
 * and before anything is allocated for it, its size is checked against the
 * limits of the options (pixels per image, pixels over all images of the
 * file, images per file, bytes held); beyond a limit the call fails with a
 * code that names the limit, and the message says how to raise it. The
 * defaults are safe for files from anywhere.
 *
 * This header is C99 and depends only on <stddef.h> and <stdint.h>.
 */
#ifndef DIBFILTER_DIBREAD_H
#define DIBFILTER_DIBREAD_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(DIBREAD_STATIC)
#if defined(DIBREAD_BUILDING)
#define DIBREAD_API __declspec(dllexport)
#else
#define DIBREAD_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define DIBREAD_API __attribute__((visibility("default")))
#else
#define DIBREAD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: compatible changes raise the minor number. */
#define DIBREAD_VERSION_MAJOR 1
#define DIBREAD_VERSION_MINOR 3

/* DIBREAD_VERSION_MAJOR * 1000 + DIBREAD_VERSION_MINOR of the library loaded. */
DIBREAD_API uint32_t dibread_version(void);

/* ------------------------------------------------------------------------
 * Result codes. 0 is success; every other value is an error whose meaning
 * dibread_strerror gives in a few words. The file's own message
 * (dibread_message) adds the file's name and the details.
 * ------------------------------------------------------------------------ */
#define DIBREAD_OK 0
/* A null pointer, an unknown format or order, or a buffer or stride too
 * small for the image. */
#define DIBREAD_ERROR_ARGUMENT 1
/* Memory could not be had. */
#define DIBREAD_ERROR_MEMORY 2
/* The path could not be opened (missing, a directory, not a regular file,
 * no permission). */
#define DIBREAD_ERROR_OPEN 3
/* Reading failed: an I/O error, or the stream's read or seek callback
 * reported failure. */
#define DIBREAD_ERROR_READ 4
/* The type could not be told from the first bytes (give it in
 * dibread_options.type), or the offset lies past the end of the file. */
#define DIBREAD_ERROR_UNKNOWN_TYPE 5
/* The filter refused the file or one of its images (dibread_filter_status
 * gives the filter's status), or sent no header for an image. */
#define DIBREAD_ERROR_REFUSED 6
/* There is no image of that index: the file has fewer. */
#define DIBREAD_ERROR_NO_IMAGE 7
/* The pixel format cannot hold the image: DIBREAD_FORMAT_INDEX8 of an image
 * that is not indexed, or a delivered depth with no conversion. */
#define DIBREAD_ERROR_FORMAT 8
/* The line callback returned nonzero; the image was not finished. */
#define DIBREAD_ERROR_STOPPED 9
/* The filter library is unusable (its routine table lacks a routine it
 * needs, or it gave no state record). */
#define DIBREAD_ERROR_FILTER 10
/* An image has more pixels (width x height) than limits.max_pixels. */
#define DIBREAD_ERROR_MAX_PIXELS 11
/* The images of the file so far have more pixels together than
 * limits.max_file_pixels. */
#define DIBREAD_ERROR_MAX_FILE_PIXELS 12
/* The file has more images than limits.max_images. */
#define DIBREAD_ERROR_MAX_IMAGES 13
/* Holding what was asked for would take more than limits.max_bytes. */
#define DIBREAD_ERROR_MAX_BYTES 14
/* A file whose open failed, or that an earlier call left unusable (a read
 * failure in the middle of an image): only dibread_message and dibread_close
 * are of use. */
#define DIBREAD_ERROR_FILE_FAILED 15
/* The images of the file so far have more lines together (each image's
 * height) than options.max_lines: an image of 0 columns delivers nothing
 * but still has its lines driven (interface 1.3). */
#define DIBREAD_ERROR_MAX_LINES 17
/* An output file could not be written: its folder or the file system
 * refused it, or a file of that name exists and replacing was not asked
 * for (interface 1.3). */
#define DIBREAD_ERROR_WRITE 16

/* Nonzero when `code` is one of the limit codes (11 to 14, and 17). */
DIBREAD_API int dibread_is_limit(int code);

/* A few words for `code` ("no such image", "too many pixels in one image",
 * ...); never null. Static text: valid for the life of the process. */
DIBREAD_API const char* dibread_strerror(int code);

/* ------------------------------------------------------------------------
 * Limits. Each is the most allowed; DIBREAD_UNLIMITED turns one off.
 * ------------------------------------------------------------------------ */
#define DIBREAD_UNLIMITED UINT64_MAX

/* Pixels of one image, width x height: the size at which common image
 * libraries call a picture a decompression bomb (0x0AAAAAAA). */
#define DIBREAD_DEFAULT_MAX_PIXELS 178956970u
/* Pixels of all images of a file together: the same. */
#define DIBREAD_DEFAULT_MAX_FILE_PIXELS 178956970u
/* Images of one file. An icon directory may list up to 65,535 entries; real
 * icons have a few dozen. */
#define DIBREAD_DEFAULT_MAX_IMAGES 4096u
/* Bytes dibread itself holds for one file: what it records of each image
 * (palette, failure codes, the saved position, about 3 KB an image), and a
 * bottom-up image held whole to be handed out top row first by
 * dibread_read_lines with DIBREAD_ORDER_TOP_DOWN. The caller's buffers and a
 * fixed amount per file (the read-ahead and the filter's line buffers, under
 * 512 KB) are not counted. 256 MiB. */
#define DIBREAD_DEFAULT_MAX_BYTES 268435456u
/* Lines of all images of a file together, each image's height counted
 * once: 4,194,304 (an icon of 4,096 images of 1,024 rows). A line costs the
 * filter's work even when it holds no pixel. */
#define DIBREAD_DEFAULT_MAX_LINES 4194304u

typedef struct dibread_limits {
  uint64_t max_pixels;       /* per image; DIBREAD_ERROR_MAX_PIXELS beyond */
  uint64_t max_file_pixels;  /* over all images; DIBREAD_ERROR_MAX_FILE_PIXELS beyond */
  uint64_t max_images;       /* per file; DIBREAD_ERROR_MAX_IMAGES beyond */
  uint64_t max_bytes;        /* held per file; DIBREAD_ERROR_MAX_BYTES beyond */
} dibread_limits;

/* Fills `limits` with the four defaults above. */
DIBREAD_API void dibread_default_limits(dibread_limits* limits);

/* ------------------------------------------------------------------------
 * Opening.
 * ------------------------------------------------------------------------ */

/* dibread_options.type: tell the type from the file's first bytes, as the
 * reference host does:
 *   "BM"                                           1500 (BMP file)
 *   u16 0, u16 1 or 2, an entry count that fits    1515 / 1516 (icon / cursor)
 *   u32 0x9AC6CDD7 (placeable metafile)            5005, handed over at +22
 *   u16 1 or 2, u16 9 (metafile header)            5005
 *   "RIFF" with form type "CDRv"                   a CorelDRAW type by v
 *   u32 40 (info header)                           5009 (DIB)
 *   u32 12 (core header)                           5012 (DIB, core header)
 * Any other value is the file-type identifier handed to the filter as it is
 * (the filter's own list: its information query 7). */
#define DIBREAD_TYPE_DETECT 0

/* The entry point of a filter library, as the filter exports it (VwGetRtns
 * of <dibfilter/dibfilter.h>, the same type): fills `table` with the
 * filter's routines. For a caller that loads a filter library itself
 * (dlopen, LoadLibrary) and hands its VwGetRtns to dibread. */
typedef void (*dibread_routine)(void);
typedef void (*dibread_get_routines_fn)(dibread_routine* table, uint16_t level);

/* dibread_options.flags: `type` is handed to the filter as it stands, even
 * when it is 0 (which the filter refuses as no type of its own). Without
 * it, a type of 0 (DIBREAD_TYPE_DETECT) means: tell it from the bytes. */
#define DIBREAD_OPTION_TYPE_GIVEN 1u

typedef struct dibread_options {
  /* The file-type identifier (-32768 to 32767), or DIBREAD_TYPE_DETECT. */
  int32_t type;
  uint32_t flags;  /* DIBREAD_OPTION_ bits; 0 by default (interface 1.3) */
  /* Where the data begins in the file: the filter is handed the file
   * standing there. With DIBREAD_TYPE_DETECT, detection looks at the bytes
   * from here and adds its own offset (22 for a placeable metafile). 0 by
   * default. */
  uint64_t offset;
  /* The name the messages give the file; NULL: the path for
   * dibread_open_path, "<memory>" and "<stream>" for the others. Copied at
   * open. */
  const char* name;
  dibread_limits limits;
  /* The filter to drive: the VwGetRtns of a filter library the caller
   * loaded. NULL (the default): the filter dibread is linked with. Called
   * at each open; the library must stay loaded until dibread_close. */
  dibread_get_routines_fn get_routines;
  /* Lines of all images of the file together (DIBREAD_ERROR_MAX_LINES
   * beyond); 0: DIBREAD_DEFAULT_MAX_LINES; DIBREAD_UNLIMITED: no limit
   * (interface 1.3). */
  uint64_t max_lines;
  uint64_t reserved[2]; /* 0: room for later options */
} dibread_options;

/* Fills `options` with the defaults: detect the type, offset 0, no name,
 * the default limits, the linked filter. */
DIBREAD_API void dibread_default_options(dibread_options* options);

/* An open file: created by a dibread_open_ function, freed by dibread_close. */
typedef struct dibread_file dibread_file;

/* dibread_stream.seek origins. */
#define DIBREAD_SEEK_SET 0 /* from the start */
#define DIBREAD_SEEK_CUR 1 /* from the current position */
#define DIBREAD_SEEK_END 2 /* from the end */

/* A file the caller reads for dibread. Both callbacks are called only from
 * within dibread calls on the file they were given to, on the calling
 * thread; `context` is handed back unchanged. */
typedef struct dibread_stream {
  void* context;
  /* Reads up to `count` bytes at the current position into `buffer` and
   * moves the position past them. Returns the bytes read (0 at the end of
   * the file; fewer than `count` is fine, dibread asks again), or -1 when
   * reading failed. */
  int64_t (*read)(void* context, void* buffer, size_t count);
  /* Moves the position to `offset` from `origin` (a DIBREAD_SEEK_ value).
   * Returns the new position from the start, or -1 when it failed. dibread
   * asks for the end once at open (DIBREAD_SEEK_END, 0) to learn the size;
   * the file must not change size while it is open. */
  int64_t (*seek)(void* context, int64_t offset, int origin);
} dibread_stream;

/* Open a file and hand it to the filter. `options` may be NULL (defaults).
 *
 * In every case but one *file receives a file, which the caller passes to
 * dibread_close when done with it, whether the open succeeded or not: after
 * a failure it holds the message (dibread_message) and nothing else works on
 * it. Only when not even that could be allocated is *file set to NULL (the
 * code is then DIBREAD_ERROR_MEMORY).
 *
 * The filter's open is run here: a refused file fails now with
 * DIBREAD_ERROR_REFUSED. No image is decoded yet. */

/* A regular file by path (a pipe or device is refused rather than waited
 * on). The file is read through its descriptor and never held whole. */
DIBREAD_API int dibread_open_path(const char* path, const dibread_options* options,
                                  dibread_file** file);
/* `size` bytes at `data`. They are not copied: they must stay valid and
 * unchanged until dibread_close. */
DIBREAD_API int dibread_open_memory(const void* data, size_t size,
                                    const dibread_options* options, dibread_file** file);
/* A file read through the caller's callbacks; the stream record is copied,
 * its context must stay valid until dibread_close. dibread reads ahead in
 * blocks of 64 KiB. */
DIBREAD_API int dibread_open_stream(const dibread_stream* stream,
                                    const dibread_options* options, dibread_file** file);

/* Frees the file and everything it holds; closes a path's descriptor. NULL
 * is ignored. Pointers the file handed out are invalid afterwards. */
DIBREAD_API void dibread_close(dibread_file* file);

/* The message of the most recent failed call on `file`: the file's name,
 * then the reason ("pic.bmp: image 2: too many pixels: 70000 x 70000 is
 * more than the limit of 178956970 (limits.max_pixels)"). "" when no call
 * failed; "out of memory" for NULL. Valid until the next call on the file. */
DIBREAD_API const char* dibread_message(const dibread_file* file);

/* The code of the most recent failed call on `file` (DIBREAD_OK if none). */
DIBREAD_API int dibread_last_error(const dibread_file* file);

/* The status the filter answered when it refused the file or an image (9:
 * not readable as this type, 13: no memory, 14: header refused or no usable
 * image in an icon directory), or 0. */
DIBREAD_API int dibread_filter_status(const dibread_file* file);

/* The file-type identifier handed to the filter (detected or given), and
 * whether it was detected (1) or given (0). 0 for a file whose type was
 * never told. */
DIBREAD_API int32_t dibread_file_type(const dibread_file* file);
DIBREAD_API int dibread_file_type_detected(const dibread_file* file);
/* The filter's name for the type ("Windows Bitmap"); "" when it gave none.
 * Valid until dibread_close. */
DIBREAD_API const char* dibread_file_type_name(const dibread_file* file);
/* Where the filter was handed the file: the offset of the options plus any
 * offset detection added (22 for a placeable metafile). */
DIBREAD_API uint64_t dibread_file_offset(const dibread_file* file);

/* Tells the type of the bytes at `head` (the first `size` bytes of what the
 * filter would be handed; 64 are enough), as DIBREAD_TYPE_DETECT does.
 * `available` is how many bytes there are from `head` on in the whole file
 * (it decides whether an icon directory's entries fit). Returns 1 and sets
 * *type and *offset (where to hand the file over, from `head`) when it
 * could tell; 0, leaving them alone, when it could not. */
#define DIBREAD_DETECT_BYTES 64
DIBREAD_API int dibread_detect_type(const void* head, size_t size, uint64_t available,
                                    int32_t* type, uint32_t* offset);

/* ------------------------------------------------------------------------
 * Images.
 * ------------------------------------------------------------------------ */

/* One palette entry. */
typedef struct dibread_rgb {
  uint8_t r, g, b;
} dibread_rgb;

/* dibread_image_info.line_order: the order the filter delivers the lines
 * in. The pixels dibread hands out are always top row first. */
#define DIBREAD_ORDER_BOTTOM_UP 1 /* the first line delivered is the bottom row */
#define DIBREAD_ORDER_TOP_DOWN 0  /* the first line delivered is the top row */

/* dibread_image_info.filter_flags: the image flags of the filter's header
 * record, as it sent them. */
#define DIBREAD_FLAG_BOTTOM_UP 1        /* delivered bottom row first */
#define DIBREAD_FLAG_FROM_RECORD 4      /* taken from a bitmap record of a metafile */
#define DIBREAD_FLAG_PALETTED 8         /* the lines are palette indices */
#define DIBREAD_FLAG_DELIVERED_24 32    /* 16- or 32-bit pixels delivered as B,G,R */

/* Failure codes kept per image; later ones are only counted. */
#define DIBREAD_FAILURES_KEPT 256

typedef struct dibread_image_info {
  uint32_t index;          /* 0 for the first image of the file */
  uint32_t width;          /* pixels per row */
  uint32_t height;         /* rows */
  uint32_t depth;          /* delivered bits per pixel: 1, 4 or 8 (palette
                              indices; 2-bit files are delivered as 4; a file
                              of another bit count below 8, such as 3, is
                              delivered at that count) or 24 (B, G, R; also
                              for 16- and 32-bit files) */
  uint32_t file_depth;     /* bits per pixel stored in the file; 0 when the
                              filter did not say */
  uint32_t palette_count;  /* entries at `palette`; 0 when the filter sent
                              none (indexed images are then grey levels) */
  uint32_t dpi_x, dpi_y;   /* dots per inch; 0 when unknown */
  uint32_t line_order;     /* DIBREAD_ORDER_BOTTOM_UP or DIBREAD_ORDER_TOP_DOWN */
  uint32_t filter_flags;   /* DIBREAD_FLAG_ bits */
  uint32_t multi_image;    /* 1 when the filter said the file holds several
                              images (an icon directory), else 0 */
  uint32_t decoded;        /* 1 once the image's lines have been driven
                              through (read, or passed on the way to a later
                              image): `truncated`, `lines` and the failures
                              are then final; 0 before */
  uint32_t truncated;      /* 1 when the file ended before the image did:
                              the filter asked for bytes past the end of the
                              file and did not give them back. Bytes the
                              file lacks read as 0 (palette index 0, or
                              black in 24 bits). */
  uint32_t failure_count;  /* codes at `failures`: the first
                              DIBREAD_FAILURES_KEPT the filter reported */
  uint64_t lines;          /* lines the filter delivered (so far) */
  const dibread_rgb* palette;  /* palette_count entries; valid until dibread_close */
  const uint32_t* failures;    /* the failure codes the filter reported for
                                  this image, in order; valid until the next
                                  call on the file */
  const char* type_name;       /* as dibread_file_type_name */
  int32_t type;                /* as dibread_file_type */
  uint32_t failure_total;      /* failure codes reported, kept or not (a
                                  run-length decoder reports one per pixel
                                  of a run that overflows its line);
                                  at most 4294967295 */
  uint32_t limit;              /* 0, or the limit this image is beyond
                                  (DIBREAD_ERROR_MAX_PIXELS,
                                  DIBREAD_ERROR_MAX_FILE_PIXELS or
                                  DIBREAD_ERROR_MAX_LINES): its header
                                  is described, its pixels are not decoded,
                                  and no image after it is reached */
  uint32_t has_alpha;           /* 1 when some pixel of the image is not
                                  opaque in DIBREAD_FORMAT_RGBA8 (an icon
                                  or cursor image with a transparent pixel,
                                  or a PNG image with an alpha channel or
                                  transparency; interface 1.3), else 0 */
  uint32_t compressed;          /* DIBREAD_COMPRESSED_PNG for a PNG image of
                                  an icon or cursor directory (interface
                                  1.3), else 0 */
  uint32_t reserved2;
  uint64_t reserved[2];
} dibread_image_info;

/* dibread_image_info.compressed: a PNG-compressed image of an icon or cursor
 * directory, which the filter passes over and dibread decodes itself (in
 * directory order among the filter's images). Its depth is 32: as
 * delivered, R, G, B, A bytes; RGB8 and RGBA8 hold it, INDEX8 does not. */
#define DIBREAD_COMPRESSED_PNG 1

/* Fills `info` for image `index`, driving the filter up to the start of that
 * image when it has not got there yet. DIBREAD_ERROR_NO_IMAGE when the file
 * has no such image; DIBREAD_ERROR_MAX_IMAGES when it has one but `index` is
 * limits.max_images or more; an error of the filter or of a limit met on the
 * way (the same error for every later index).
 * The header of an image beyond limits.max_pixels or max_file_pixels is
 * still described: the error comes when its pixels are read, or when a
 * later image is asked for (its lines would have to be decoded first). */
DIBREAD_API int dibread_image_info_get(dibread_file* file, uint32_t index,
                                       dibread_image_info* info);

/* The number of images of the file, driving the filter through all of them
 * (their lines are decoded and dropped; every image's info is final after).
 * When the drive ends in an error (a refused image, a limit), that error is
 * returned and *count is the number of images that can be described: those
 * before it, and an image beyond a pixel limit (its header is known, its
 * pixels are not decoded). */
DIBREAD_API int dibread_image_count(dibread_file* file, uint32_t* count);

/* Pixel formats of the rows dibread hands out. Rows are always top row
 * first. */
/* As delivered: (width x depth + 7) / 8 bytes; indices packed from the top
 * bit down for depths below 8, B, G, R for 24. */
#define DIBREAD_FORMAT_DELIVERED 0
/* R, G, B: 3 x width bytes. Indexed images (every depth from 1 to 8)
 * through their palette; an index
 * beyond the palette is black; without a palette, grey levels over the
 * depth (index i of depth d: i x 255 / (2^d - 1)). */
#define DIBREAD_FORMAT_RGB8 1
/* One palette index per byte: width bytes. Indexed images (depths 1 to 8)
 * only. */
#define DIBREAD_FORMAT_INDEX8 2
/* R, G, B, A: 4 x width bytes, straight (not premultiplied) alpha
 * (interface 1.3). The R, G, B of RGB8; the alpha of an icon or cursor
 * image (info.has_alpha): its 32-bit pixels' alpha bytes when any is
 * nonzero, else its AND mask (0 where a mask bit is set), read from the
 * file; 255 everywhere for every other image. */
#define DIBREAD_FORMAT_RGBA8 3

/* Bytes of one row of `info`'s image in `format`; 0 for an unknown format
 * or a depth the format cannot hold. */
DIBREAD_API size_t dibread_min_stride(const dibread_image_info* info, int format);

/* Decodes image `index` into `buffer`: row r (0 = top) at buffer + r x
 * stride, dibread_min_stride bytes of it written; the bytes between rows are
 * left alone. `size` is the room at buffer, at least stride x (height - 1)
 * + dibread_min_stride (DIBREAD_ERROR_ARGUMENT otherwise, before anything is
 * decoded). Rows the filter does not deliver are written as index 0 (as
 * delivered), or as palette entry 0 (RGB8; black for 24-bit images). Each
 * line is converted straight into its row: nothing is allocated for the
 * pixels. An image of 0 rows or 0 columns writes nothing. The limits are
 * checked before anything is decoded. */
DIBREAD_API int dibread_read_image(dibread_file* file, uint32_t index, int format, void* buffer,
                                   size_t stride, size_t size);

/* Memory for the pixels of an image (for dibread_read_image, or for
 * anything else): `size` bytes (0 counts as 1), aligned to 64 bytes, its
 * contents undefined; NULL when memory could not be had. A buffer of 4 MiB
 * or more is mapped on its own and offered to the system for huge pages
 * (Linux, where transparent huge pages are "madvise" or "always"): filling a
 * fresh frame then costs one page fault per 2 MiB instead of one per 4 KiB,
 * which for a large image is much of the time of its first fill. Free it
 * with dibread_buffer_free only (not free()). Any thread may allocate or
 * free. */
DIBREAD_API void* dibread_buffer_alloc(size_t size);
/* Frees a buffer of dibread_buffer_alloc; NULL is ignored. */
DIBREAD_API void dibread_buffer_free(void* buffer);

/* Called with each row of the image: `row` (0 = top), `pixels` its
 * dibread_min_stride bytes in the format asked for, valid only during the
 * call. Return 0 to go on, nonzero to stop (the read then fails with
 * DIBREAD_ERROR_STOPPED). */
typedef int (*dibread_line_fn)(void* context, uint32_t row, const uint8_t* pixels, size_t bytes);

/* Decodes image `index` and hands each of its rows to `fn`, exactly once:
 * with DIBREAD_ORDER_DELIVERED in the order the filter delivers them (a
 * bottom-up image bottom row first: nothing is held), with
 * DIBREAD_ORDER_TOP_DOWN top row first (a bottom-up image is then held
 * whole, which counts against limits.max_bytes). Rows the filter does not
 * deliver are handed over last (delivered order) or in their place, filled
 * as dibread_read_image fills them. */
#define DIBREAD_ORDER_DELIVERED 2
/* `fn` may be NULL (interface 1.3): the image is decoded and its lines are
 * dropped, no row is made and nothing is called per line; its info is final
 * afterwards. */
DIBREAD_API int dibread_read_lines(dibread_file* file, uint32_t index, int format, int order,
                                   dibread_line_fn fn, void* context);

/* ------------------------------------------------------------------------
 * PNG files (interface 1.3). The PNG of an image: indexed at 1, 2, 4 or 8
 * bits with the filter's palette (cut or padded with black to 2^depth
 * entries; grey levels over the depth when it sent none; other depths
 * below 8 widened to 8 bits), or 8-bit RGB for 24-bit lines; an icon or
 * cursor image with transparent pixels (info.has_alpha) with its alpha
 * (see DIBREAD_PNG_OPAQUE); the dots per inch as the pixel size. The bytes depend only on the image, the level and
 * max_memory: every front end of the project writes the same file.
 * ------------------------------------------------------------------------ */

/* dibread_png_options.flags: replace a file that exists at the path (in one
 * step). Without it such a file is kept and the write fails with
 * DIBREAD_ERROR_WRITE. */
#define DIBREAD_PNG_REPLACE 1u
/* dibread_png_options.flags: icon and cursor images without their
 * transparency, as the filter delivers them (opaque). Without it their PNG
 * files carry it: indexed with one transparent palette entry (tRNS) where
 * the palette has room for it, RGBA otherwise. Other images are the same
 * either way. */
#define DIBREAD_PNG_OPAQUE 2u

#define DIBREAD_PNG_DEFAULT_LEVEL 6
/* 256 MiB */
#define DIBREAD_PNG_DEFAULT_MAX_MEMORY 268435456u
/* 1 GiB */
#define DIBREAD_PNG_DEFAULT_MAX_SCRATCH 1073741824u

typedef struct dibread_png_options {
  /* Deflate level: 0 (stored, fastest) to 9 (smallest). */
  int32_t level;
  uint32_t flags; /* DIBREAD_PNG_ bits */
  /* Bytes of one picture held in memory while it is written (a picture
   * within it is deflated whole). A bottom-up picture beyond it is held in
   * a scratch file with no name, in the output's folder (for a stream, the
   * system's temporary folder), until its top row has come. */
  uint64_t max_memory;
  /* The most bytes of that scratch file: a picture beyond it fails with
   * DIBREAD_ERROR_MAX_BYTES before anything is decoded. */
  uint64_t max_scratch;
  /* dibread_convert only: asked with the path of each PNG file before it is
   * written. Nonzero refuses the file: the conversion fails with
   * DIBREAD_ERROR_STOPPED and publishes nothing. NULL: nothing is asked. */
  int (*check_output)(void* context, const char* path);
  void* check_context;
  uint64_t reserved[4]; /* 0 */
} dibread_png_options;

/* Fills `options` with the defaults: level 6, no replacing, 256 MiB in
 * memory, 1 GiB of scratch file, no check. */
DIBREAD_API void dibread_default_png_options(dibread_png_options* options);

/* Writes image `index` as a PNG file at `path`. The file has no name (or a
 * hidden one beside it) until it is complete: a failure leaves nothing at
 * `path`. `options` may be NULL (defaults). */
DIBREAD_API int dibread_write_png(dibread_file* file, uint32_t index, const char* path,
                                  const dibread_png_options* options);

/* Called with the bytes of the PNG file in order; returns 0 to go on,
 * nonzero when they could not be taken (the write then fails with
 * DIBREAD_ERROR_WRITE). */
typedef int (*dibread_write_fn)(void* context, const void* bytes, size_t count);

/* Writes image `index` as PNG through `write`. The bytes are handed over
 * once the image has been decoded whole: none when it fails. */
DIBREAD_API int dibread_write_png_stream(dibread_file* file, uint32_t index, dibread_write_fn write,
                                         void* context, const dibread_png_options* options);

/* Writes every image of the file as a PNG file in the folder `dir` (which
 * must exist), named after `name`: NAME.png for a file of one image,
 * NAME-1.png, NAME-2.png, ... for the images of a directory of several, in
 * the order the filter delivers them. The files take their names together
 * once the file has been read to its end; when any image fails (a refused
 * image, a limit, a file that exists, a name the check refused), none of
 * them does, and the code and message say why. A file of no image fails
 * with DIBREAD_ERROR_NO_IMAGE. *written (may be NULL) receives the files
 * published. */
DIBREAD_API int dibread_convert(dibread_file* file, const char* dir, const char* name,
                                const dibread_png_options* options, uint32_t* written);

/* The path and the bytes of PNG file `k` (from 0) of the last
 * dibread_convert on `file`; NULL and 0 beyond them. The path is valid
 * until the next dibread_convert or dibread_close. */
DIBREAD_API const char* dibread_output_path(const dibread_file* file, uint32_t k);
DIBREAD_API uint64_t dibread_output_size(const dibread_file* file, uint32_t k);

#ifdef __cplusplus
}
#endif

#endif /* DIBFILTER_DIBREAD_H */
