/* A plain C host that defines routines of the same names as the ones the
 * filter's platform layer stands in for (HeapAlloc, HeapFree,
 * GetProcessHeap, RaiseException). It decodes one BMP file through the
 * public header and checks that the filter delivered every line while never
 * calling the host's routines: the filter's own stay inside it, in the
 * shared object and in the static library alike.
 *
 *   own_heap_host FILE.bmp
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dibfilter/dibfilter.h>

static unsigned long hostHeapCalls = 0;

void* GetProcessHeap(void) {
  ++hostHeapCalls;
  return NULL;
}
void* HeapAlloc(void* heap, uint32_t flags, size_t bytes) {
  (void)heap;
  (void)flags;
  ++hostHeapCalls;
  /* A request for 0 bytes still asks calloc for 1, so a null result means only that memory ran
     out. The block is zeroed whatever the flags say. */
  return calloc(1, bytes ? bytes : 1);
}
int HeapFree(void* heap, uint32_t flags, void* block) {
  (void)heap;
  (void)flags;
  ++hostHeapCalls;
  free(block);
  return 1;
}
void RaiseException(uint32_t code, uint32_t flags, uint32_t count, const uintptr_t* args) {
  (void)code;
  (void)flags;
  (void)count;
  (void)args;
  ++hostHeapCalls;
}

/* The file, from memory. */
typedef struct {
  /* Must stay the first member: the callbacks get a DIBF_HostFile pointer and cast it straight
     back to MemoryFile. */
  DIBF_HostFile file;
  const uint8_t* bytes;
  uint32_t size;
  uint32_t pos;
} MemoryFile;

static int32_t memRead(DIBF_HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
  MemoryFile* m = (MemoryFile*)f;
  /* At or past the end this gives 0 instead of letting the unsigned subtraction wrap. A short read
     still delivers what is there: with size 10, pos 8 and count 4, it copies 2 bytes, sets *got to
     2 and returns 1. */
  uint32_t n = m->pos < m->size ? m->size - m->pos : 0;
  if (n > count) n = count;
  memcpy(buffer, m->bytes + m->pos, n);
  m->pos += n;
  *got = n;
  return n == count ? 0 : 1;
}

static int32_t memSeek(DIBF_HostFile* f, uint16_t origin, int32_t offset) {
  MemoryFile* m = (MemoryFile*)f;
  /* Worked out in 64 bits so that a negative offset or a large sum can be compared with the bounds
     before it is narrowed. Landing exactly on size is allowed; a refused seek leaves pos
     unchanged. */
  int64_t base = origin == DIBF_SEEK_SET ? 0 : origin == DIBF_SEEK_CUR ? (int64_t)m->pos : (int64_t)m->size;
  int64_t to = base + offset;
  if (to < 0 || to > (int64_t)m->size) return 1;
  m->pos = (uint32_t)to;
  return 0;
}

static int32_t memTell(DIBF_HostFile* f, uint32_t* pos) {
  *pos = ((MemoryFile*)f)->pos;
  return 0;
}

typedef struct {
  uint32_t height;
  uint32_t lines;
  int done;
} Counts;

/* u1 carries the address of main's Counts, handed over through VwSetUser; the line and break
   callbacks unpack it the same way. */
static void onHeader(const DIBF_BitmapHeaderRecord* r, DIBF_HostUser u1, DIBF_HostUser u2) {
  (void)u2;
  ((Counts*)(uintptr_t)u1)->height = r->height;
}
static void onLine(const uint8_t* line, DIBF_HostUser u1, DIBF_HostUser u2) {
  (void)line;
  (void)u2;
  ++((Counts*)(uintptr_t)u1)->lines;
}
static uint16_t onBreak(uint16_t kind, uint32_t zero, DIBF_HostUser u1, DIBF_HostUser u2) {
  (void)zero;
  (void)u2;
  /* Setting done is what ends the read loop in main; other kinds of break just let the filter go
     on. */
  if (kind == DIBF_BREAK_LAST_IMAGE_DONE) ((Counts*)(uintptr_t)u1)->done = 1;
  return DIBF_BREAK_GO_ON;
}

int main(int argc, char** argv) {
  /* Static keeps this 1 MiB buffer off the stack. A longer file is cut at 1048576 bytes by the
     fread below. */
  static uint8_t bytes[1 << 20];
  MemoryFile m;
  Counts counts = {0, 0, 0};
  DIBF_FilterInfo info;
  DIBF_FilterProc* proc;
  uint64_t where = 0;
  int16_t status;
  FILE* in;
  if (argc != 2) {
    fprintf(stderr, "usage: own_heap_host FILE.bmp\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (!in) {
    fprintf(stderr, "own_heap_host: cannot open %s\n", argv[1]);
    return 2;
  }
  memset(&m, 0, sizeof m);
  m.file.Read = memRead;
  m.file.Seek = memSeek;
  m.file.Tell = memTell;
  m.bytes = bytes;
  m.size = (uint32_t)fread(bytes, 1, sizeof bytes, in);
  fclose(in);

  proc = VwAllocProc();
  if (!proc) {
    fprintf(stderr, "own_heap_host: no record\n");
    return 1;
  }
  VwLocalUp(0, &where, proc);
  VwSetSoRtn(DIBF_OUT_BITMAP_HEADER, (DIBF_OutRoutine)onHeader, proc);
  VwSetSoRtn(DIBF_OUT_SCAN_LINE, (DIBF_OutRoutine)onLine, proc);
  VwSetSoRtn(DIBF_OUT_BREAK, (DIBF_OutRoutine)onBreak, proc);
  VwSetUser((DIBF_HostUser)(uintptr_t)&counts, 0, proc);
  memset(&info, 0, sizeof info);
  status = VwStreamOpen(&m.file, DIBF_TYPE_BMP, 0, &info, proc);
  if (status == DIBF_STATUS_OK) status = VwStreamSection(&m.file, proc);
  while (status == DIBF_STATUS_OK && !counts.done) VwStreamRead(&m.file, proc);
  VwStreamClose(&m.file, proc);
  VwFreeProc(proc);

  /* The zero test matters because a header that never arrived would leave 0 of 0 lines, which
     would otherwise pass as complete. */
  if (status != DIBF_STATUS_OK || counts.height == 0 || counts.lines != counts.height) {
    fprintf(stderr, "own_heap_host: %s: status %d, %u of %u lines\n", argv[1], status,
            (unsigned)counts.lines, (unsigned)counts.height);
    return 1;
  }
  /* Checked after VwFreeProc, so calls made while releasing the record count as well. */
  if (hostHeapCalls != 0) {
    fprintf(stderr, "own_heap_host: the filter called the host's heap routines %lu times\n",
            hostHeapCalls);
    return 1;
  }
  printf("own_heap_host: %u lines, the host's heap routines never called\n", (unsigned)counts.lines);
  return 0;
}
