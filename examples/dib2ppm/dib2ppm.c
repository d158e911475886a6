/* dib2ppm: a complete host of the dibfilter library in plain C99.
 *
 * It hands the filter a file through a file object over stdio, binds the
 * output routines it needs, gathers every image the filter delivers into a
 * top-down RGB frame and writes it as a binary PPM file:
 *
 *   dib2ppm [options] FILE OUT     writes OUT.ppm, or OUT-1.ppm, OUT-2.ppm, ...
 *                                  for the images of a file that holds several
 *   dib2ppm --crc [options] FILE   prints "OutScanLine crc32=XXXXXXXX n=N" for
 *                                  each line as delivered, nothing else
 *
 *   --type N         the file-type identifier (default: told from the first bytes)
 *   --offset N       hand the file over positioned at byte N
 *   --max-pixels N   the largest image to hold, in pixels (default 100000000)
 *
 * Exit status: 0 when every image was written, 1 when the file could not be
 * read or written or the filter refused it, 2 for a usage error.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <dibfilter/dibfilter.h>

/* ------------------------------------------------------------------------
 * The file object: the filter's Read, Seek and Tell over a stdio stream.
 * DIBF_HostFile comes first, so the routines find the rest of the record.
 * ------------------------------------------------------------------------ */
typedef struct {
  DIBF_HostFile file;
  FILE* stream;
  uint32_t size; /* the filter's positions are 32-bit */
  uint32_t pos;
} StdioFile;

static int32_t stdioRead(DIBF_HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
  StdioFile* s = (StdioFile*)f;
  size_t n = fread(buffer, 1, count, s->stream);
  s->pos += (uint32_t)n;
  *got = (uint32_t)n;
  return n == count ? 0 : 1;
}

/* Positions outside the file are refused, and the position stays. */
static int32_t stdioSeek(DIBF_HostFile* f, uint16_t origin, int32_t offset) {
  StdioFile* s = (StdioFile*)f;
  int64_t base;
  int64_t to;
  switch (origin) {
    case DIBF_SEEK_SET: base = 0; break;
    case DIBF_SEEK_CUR: base = s->pos; break;
    case DIBF_SEEK_END: base = s->size; break;
    default: return 1;
  }
  to = base + offset;
  if (to < 0 || to > (int64_t)s->size) return 1;
  if (to > LONG_MAX || fseek(s->stream, (long)to, SEEK_SET) != 0) return 1;
  s->pos = (uint32_t)to;
  return 0;
}

static int32_t stdioTell(DIBF_HostFile* f, uint32_t* pos) {
  *pos = ((StdioFile*)f)->pos;
  return 0;
}

/* ------------------------------------------------------------------------
 * Telling the type from the first bytes, as a document host does.
 * ------------------------------------------------------------------------ */
static uint32_t u16At(const uint8_t* b, size_t n, size_t at) {
  return at + 2 <= n ? (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 : 0xFFFFFFFFu;
}

static uint32_t u32At(const uint8_t* b, size_t n, size_t at) {
  if (at + 4 > n) return 0xFFFFFFFFu;
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
         (uint32_t)b[at + 3] << 24;
}

/* 1 with the type and the offset to hand the file over at, 0 when the bytes
 * tell nothing. `available` is the size of the file from `head` on. */
static int detectType(const uint8_t* head, size_t n, uint64_t available, int16_t* type,
                      uint32_t* offset) {
  uint32_t first = u16At(head, n, 0), second = u16At(head, n, 2);
  *offset = 0;
  if (n >= 2 && head[0] == 'B' && head[1] == 'M') {
    *type = DIBF_TYPE_BMP;
    return 1;
  }
  if (n >= 12 && memcmp(head, "RIFF", 4) == 0 && (head[8] | 0x20) == 'c' &&
      (head[9] | 0x20) == 'd' && (head[10] | 0x20) == 'r') {
    static const int16_t corel[] = {DIBF_TYPE_CDR3, DIBF_TYPE_CDR4, DIBF_TYPE_CDR5,
                                    DIBF_TYPE_CDR6, DIBF_TYPE_CDR7, DIBF_TYPE_CDR8,
                                    DIBF_TYPE_CDR9};
    if (head[11] < '3' || head[11] > '9') return 0;
    *type = corel[head[11] - '3'];
    return 1;
  }
  if (u32At(head, n, 0) == 0x9AC6CDD7u) { /* placeable metafile */
    *type = DIBF_TYPE_METAFILE;
    *offset = DIBF_PLACEABLE_HEADER_BYTES;
    return 1;
  }
  if (first == 0 && (second == 1 || second == 2)) { /* icon or cursor directory */
    uint32_t count = u16At(head, n, 4);
    if (count != 0 && count != 0xFFFFFFFFu && 6 + (uint64_t)count * 16 <= available) {
      *type = second == 1 ? DIBF_TYPE_ICON : DIBF_TYPE_CURSOR;
      return 1;
    }
  }
  if ((first == 1 || first == 2) && second == 9) { /* plain metafile */
    *type = DIBF_TYPE_METAFILE;
    return 1;
  }
  if (u32At(head, n, 0) == 40) {
    *type = DIBF_TYPE_DIB;
    return 1;
  }
  if (u32At(head, n, 0) == 12) {
    *type = DIBF_TYPE_CORE_DIB;
    return 1;
  }
  return 0;
}

/* ------------------------------------------------------------------------
 * The picture being gathered, and the output routines that fill it.
 * ------------------------------------------------------------------------ */
static uint32_t crcTable[256];

static void makeCrcTable(void) {
  uint32_t i;
  int k;
  for (i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crcTable[i] = c;
  }
}

static uint32_t crc32(const uint8_t* bytes, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  size_t i;
  for (i = 0; i < n; ++i) c = crcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

typedef struct {
  /* what the user asked for */
  const char* path;
  const char* out;
  int crcOnly;
  uint64_t maxPixels;
  /* the file */
  int severalImages;  /* OutStreamInfo said so: name the PPM files by number */
  unsigned imagesDone;
  int failed;
  int lastImageDone;
  /* the current image */
  int haveHeader;
  uint32_t width, height, depth, flags;
  uint32_t lineBytes;  /* what the host may read of a delivered line */
  uint32_t linesSeen;
  uint8_t palette[256][3];
  uint32_t paletteCount;
  uint8_t* frame;  /* width x height x 3, top row first */
} Picture;

static Picture* pictureOf(DIBF_HostUser user) { return (Picture*)(uintptr_t)user; }

static void onBitmapHeader(const DIBF_BitmapHeaderRecord* r, DIBF_HostUser u1, DIBF_HostUser u2) {
  Picture* p = pictureOf(u1);
  uint64_t pixels = (uint64_t)r->width * r->height;
  (void)u2;
  free(p->frame);
  p->frame = NULL;
  p->haveHeader = 1;
  p->width = r->width;
  p->height = r->height;
  p->depth = r->bitsPerPixel;
  p->flags = r->flags;
  p->lineBytes = (uint32_t)(((uint64_t)r->width * r->bitsPerPixel + 7) / 8);
  p->linesSeen = 0;
  p->paletteCount = 0;
  if (p->crcOnly) return;
  if (p->depth != 24 && (p->depth < 1 || p->depth > 8)) {
    fprintf(stderr, "dib2ppm: %s: image %u: lines of %u bits per pixel\n", p->path,
            p->imagesDone + 1, (unsigned)p->depth);
    p->failed = 1;
  } else if (pixels == 0 || pixels > p->maxPixels) {
    fprintf(stderr, "dib2ppm: %s: image %u is %u x %u pixels (at most %llu: --max-pixels)\n",
            p->path, p->imagesDone + 1, (unsigned)r->width, (unsigned)r->height,
            (unsigned long long)p->maxPixels);
    p->failed = 1;
  } else if (!(p->frame = calloc((size_t)pixels, 3))) {
    fprintf(stderr, "dib2ppm: %s: no memory for a frame of %u x %u\n", p->path,
            (unsigned)r->width, (unsigned)r->height);
    p->failed = 1;
  }
}

static void onPaletteEntry(uint32_t red, uint32_t green, uint32_t blue, DIBF_HostUser u1,
                           DIBF_HostUser u2) {
  Picture* p = pictureOf(u1);
  (void)u2;
  if (p->paletteCount >= 256) return;
  p->palette[p->paletteCount][0] = (uint8_t)red;
  p->palette[p->paletteCount][1] = (uint8_t)green;
  p->palette[p->paletteCount][2] = (uint8_t)blue;
  ++p->paletteCount;
}

/* Pixel i of a line of `depth` bits per pixel, packed from the top bit down. */
static uint32_t indexAt(const uint8_t* line, uint32_t i, uint32_t depth) {
  uint32_t v = 0, k;
  for (k = 0; k < depth; ++k) {
    uint64_t bit = (uint64_t)i * depth + k;
    v = v << 1 | ((line[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return v;
}

static void onScanLine(const uint8_t* line, DIBF_HostUser u1, DIBF_HostUser u2) {
  Picture* p = pictureOf(u1);
  uint32_t row, x;
  uint8_t* out;
  (void)u2;
  if (p->crcOnly) {
    printf("OutScanLine crc32=%08lx n=%lu\n",
           p->lineBytes ? (unsigned long)crc32(line, p->lineBytes) : 0ul,
           (unsigned long)p->lineBytes);
    ++p->linesSeen;
    return;
  }
  if (!p->frame || p->linesSeen >= p->height) return;
  row = (p->flags & DIBF_IMAGE_BOTTOM_UP) ? p->height - 1 - p->linesSeen : p->linesSeen;
  ++p->linesSeen;
  out = p->frame + (size_t)row * p->width * 3;
  if (p->depth == 24) { /* blue, green, red */
    for (x = 0; x < p->width; ++x) {
      out[3 * x] = line[3 * x + 2];
      out[3 * x + 1] = line[3 * x + 1];
      out[3 * x + 2] = line[3 * x];
    }
    return;
  }
  for (x = 0; x < p->width; ++x) {
    uint32_t v = indexAt(line, x, p->depth);
    if (p->paletteCount == 0) { /* no palette: grey levels over the depth */
      uint8_t grey = (uint8_t)(v * 255 / ((1u << p->depth) - 1));
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey;
    } else if (v < p->paletteCount) {
      memcpy(out + 3 * x, p->palette[v], 3);
    } /* an index past the palette stays black */
  }
}

static void onStreamInfo(uint32_t value, DIBF_HostUser u1, DIBF_HostUser u2) {
  (void)u2;
  if (value == DIBF_STREAM_MULTI_IMAGE) pictureOf(u1)->severalImages = 1;
}

static void onFailure(uint32_t code, DIBF_HostUser u1, DIBF_HostUser u2) {
  Picture* p = pictureOf(u1);
  (void)u2;
  if (!p->crcOnly)
    fprintf(stderr, "dib2ppm: %s: image %u: the filter reports fault %u (%s); the image goes on\n",
            p->path, p->imagesDone + 1, (unsigned)code,
            code == DIBF_FAILURE_BAD_HEADER ? "a bit count of 0, or an icon entry's width is not its header's"
            : code == DIBF_FAILURE_RUN_PAST_LINE ? "run-length data ran past the end of a line"
                                                 : "not one the filter documents");
}

static int writePpm(Picture* p) {
  char name[4096];
  FILE* out;
  int ok;
  if (p->severalImages)
    snprintf(name, sizeof name, "%s-%u.ppm", p->out, p->imagesDone + 1);
  else
    snprintf(name, sizeof name, "%s.ppm", p->out);
  out = fopen(name, "wb");
  if (!out) {
    fprintf(stderr, "dib2ppm: %s: %s\n", name, strerror(errno));
    return 0;
  }
  fprintf(out, "P6\n%u %u\n255\n", (unsigned)p->width, (unsigned)p->height);
  ok = fwrite(p->frame, 3, (size_t)p->width * p->height, out) == (size_t)p->width * p->height;
  ok = (fclose(out) == 0) && ok;
  if (!ok) {
    fprintf(stderr, "dib2ppm: %s: cannot be written: %s\n", name, strerror(errno));
    remove(name);
  }
  return ok;
}

/* At the end of an image: write it. The answer to DIBF_BREAK_AFTER_LINE
 * could also stop VwStreamRead (DIBF_BREAK_STOP) to hand control back. */
static uint16_t onBreak(uint16_t kind, uint32_t zero, DIBF_HostUser u1, DIBF_HostUser u2) {
  Picture* p = pictureOf(u1);
  (void)zero;
  (void)u2;
  if (kind == DIBF_BREAK_IMAGE_DONE || kind == DIBF_BREAK_LAST_IMAGE_DONE) {
    if (p->haveHeader && !p->crcOnly && p->frame && !writePpm(p)) p->failed = 1;
    if (p->haveHeader) ++p->imagesDone;
    p->haveHeader = 0;
    if (kind == DIBF_BREAK_LAST_IMAGE_DONE) p->lastImageDone = 1;
  }
  return DIBF_BREAK_GO_ON;
}

/* ------------------------------------------------------------------------
 * Driving the filter over one file.
 * ------------------------------------------------------------------------ */
static const char* statusText(int16_t status) {
  switch (status) {
    case DIBF_STATUS_NOT_THIS_TYPE: return "not readable as this type";
    case DIBF_STATUS_NO_MEMORY: return "no memory for the line buffers";
    case DIBF_STATUS_REFUSED: return "header refused, or no usable image";
    default: return "unknown status";
  }
}

static int decode(Picture* p, StdioFile* file, int16_t type) {
  DIBF_Routine table[DIBF_ROUTINE_TABLE_ENTRIES];
  DIBF_FilterInfo info;
  DIBF_FilterProc* proc;
  uint64_t where = 0;
  int16_t status;

  /* A host that loads the library at run time would call through this
   * table; linked against it, the routines may be called by name too. */
  memset(table, 0, sizeof table);
  VwGetRtns(table, DIBF_ROUTINE_TABLE_LEVEL);
  proc = ((DIBF_AllocProcFn)table[DIBF_RTN_ALLOC_PROC])();
  if (!proc) {
    fprintf(stderr, "dib2ppm: %s: no memory for the filter's record\n", p->path);
    return 0;
  }
  VwLocalUp(0, &where, proc); /* resets the output routines: before binding */
  VwSetSoRtn(DIBF_OUT_BITMAP_HEADER, (DIBF_OutRoutine)onBitmapHeader, proc);
  VwSetSoRtn(DIBF_OUT_PALETTE_ENTRY, (DIBF_OutRoutine)onPaletteEntry, proc);
  VwSetSoRtn(DIBF_OUT_SCAN_LINE, (DIBF_OutRoutine)onScanLine, proc);
  VwSetSoRtn(DIBF_OUT_BREAK, (DIBF_OutRoutine)onBreak, proc);
  VwSetSoRtn(DIBF_OUT_STREAM_INFO, (DIBF_OutRoutine)onStreamInfo, proc);
  VwSetSoRtn(DIBF_OUT_FAILURE, (DIBF_OutRoutine)onFailure, proc);
  VwSetUser((DIBF_HostUser)(uintptr_t)p, 0, proc);

  memset(&info, 0, sizeof info); /* no host values: the option is not asked */
  status = VwStreamOpen(&file->file, type, 0, &info, proc);
  while (status == DIBF_STATUS_OK && !p->lastImageDone && !p->failed) {
    status = VwStreamSection(&file->file, proc);
    if (status != DIBF_STATUS_OK) break;
    /* One image. OutBreak never answers DIBF_BREAK_STOP here, so one call
     * delivers every line and ends with OutBreak(DIBF_BREAK_IMAGE_DONE) or
     * OutBreak(DIBF_BREAK_LAST_IMAGE_DONE). */
    {
      unsigned before = p->imagesDone;
      VwStreamRead(&file->file, proc);
      if (p->imagesDone == before && !p->lastImageDone) {
        fprintf(stderr, "dib2ppm: %s: image %u did not end\n", p->path, before + 1);
        p->failed = 1;
      }
    }
  }
  VwStreamClose(&file->file, proc);
  VwFreeProc(proc);
  free(p->frame);
  p->frame = NULL;
  if (status != DIBF_STATUS_OK) {
    fprintf(stderr, "dib2ppm: %s: the filter refused %s %u (as type %d): status %d, %s\n",
            p->path, p->imagesDone ? "image" : "the file", p->imagesDone + 1, type, status,
            statusText(status));
    return 0;
  }
  return !p->failed;
}

static int parseNumber(const char* text, uint64_t max, uint64_t* value) {
  char* end;
  unsigned long long v;
  if (!text || !*text || *text == '-') return 0;
  errno = 0;
  v = strtoull(text, &end, 10);
  if (errno || *end || v > max) return 0;
  *value = v;
  return 1;
}

static int usage(const char* why) {
  fprintf(stderr, "dib2ppm: %s\nusage: dib2ppm [--type N] [--offset N] [--max-pixels N] FILE OUT\n"
                  "       dib2ppm --crc [--type N] [--offset N] FILE\n", why);
  return 2;
}

int main(int argc, char** argv) {
  Picture p;
  StdioFile file;
  uint64_t value, offset = 0;
  int16_t type = 0;
  int haveType = 0, i, ok;
  long size;
  uint8_t head[64];
  size_t headBytes;
  uint32_t detectedOffset = 0;

  memset(&p, 0, sizeof p);
  p.maxPixels = 100000000;
  for (i = 1; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (strcmp(argv[i], "--crc") == 0) {
      p.crcOnly = 1;
    } else if (strcmp(argv[i], "--type") == 0) {
      if (!parseNumber(argv[++i], 32767, &value)) return usage("--type takes a number");
      type = (int16_t)value;
      haveType = 1;
    } else if (strcmp(argv[i], "--offset") == 0) {
      if (!parseNumber(argv[++i], 0xFFFFFFFFu, &offset)) return usage("--offset takes a number");
    } else if (strcmp(argv[i], "--max-pixels") == 0) {
      if (!parseNumber(argv[++i], UINT64_MAX, &p.maxPixels))
        return usage("--max-pixels takes a number");
    } else {
      return usage("unknown option");
    }
  }
  if (argc - i != (p.crcOnly ? 1 : 2)) return usage(p.crcOnly ? "give FILE" : "give FILE and OUT");
  p.path = argv[i];
  p.out = p.crcOnly ? NULL : argv[i + 1];
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY); /* the same bytes as elsewhere */
#endif
  makeCrcTable();

  memset(&file, 0, sizeof file);
  file.file.Read = stdioRead;
  file.file.Seek = stdioSeek;
  file.file.Tell = stdioTell;
  file.stream = fopen(p.path, "rb");
  if (!file.stream) {
    fprintf(stderr, "dib2ppm: %s: %s\n", p.path, strerror(errno));
    return 1;
  }
  if (fseek(file.stream, 0, SEEK_END) != 0 || (size = ftell(file.stream)) < 0 ||
      (uint64_t)size > 0xFFFFFFFFu) {
    fprintf(stderr, "dib2ppm: %s: not a file of at most 4 GB that can be read at any place\n",
            p.path);
    fclose(file.stream);
    return 1;
  }
  file.size = (uint32_t)size;
  if (offset > file.size || offset > LONG_MAX) {
    fprintf(stderr, "dib2ppm: %s: --offset %llu lies past the end of the file (%lu bytes)\n",
            p.path, (unsigned long long)offset, (unsigned long)file.size);
    fclose(file.stream);
    return 1;
  }
  if (!haveType) {
    fseek(file.stream, (long)offset, SEEK_SET);
    headBytes = fread(head, 1, sizeof head, file.stream);
    if (!detectType(head, headBytes, file.size - offset, &type, &detectedOffset)) {
      fprintf(stderr, "dib2ppm: %s: the type cannot be told from the first bytes (give --type)\n",
              p.path);
      fclose(file.stream);
      return 1;
    }
    offset += detectedOffset;
  }
  /* The file is handed over positioned at the offset. */
  fseek(file.stream, (long)offset, SEEK_SET);
  file.pos = (uint32_t)offset;
  ok = decode(&p, &file, type);
  fclose(file.stream);
  return ok ? 0 : 1;
}
