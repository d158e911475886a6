/* A C99 host that stops in the middle of an image and ends without
 * VwStreamClose: VwFreeProc alone releases the record and its line buffers
 * (under AddressSanitizer the leak checker sees no block left; elsewhere the
 * C library's count of bytes in use is back where it was). It binds its
 * routines with the header's typed helpers and starts its FilterInfo from
 * DIBF_FILTER_INFO_INIT.
 *
 *   skip_close_host FILE.bmp
 */
#if defined(__GLIBC__) || defined(__linux__)
#define _GNU_SOURCE
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dibfilter/dibfilter.h>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define HAVE_MALLINFO2 1
/* uordblks is the total of bytes handed out by malloc and not yet freed, so two equal readings
   mean that nothing was kept on balance between them. */
static size_t bytesInUse(void) { return mallinfo2().uordblks; }
#endif

typedef struct {
  /* Must stay the first member: the callbacks get a DIBF_HostFile pointer and cast it back to
     MemoryFile. */
  DIBF_HostFile file;
  const unsigned char* bytes;
  uint32_t size;
  uint32_t pos;
} MemoryFile;

static int32_t memRead(DIBF_HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
  MemoryFile* m = (MemoryFile*)f;
  /* A seek may leave pos beyond size; the test keeps the unsigned subtraction from wrapping and
     gives a read of 0 bytes. With size 100 and pos 90, a request for 256 delivers 10 and still
     returns 0. */
  uint32_t n = m->pos < m->size ? m->size - m->pos : 0;
  if (n > count) n = count;
  memcpy(buffer, m->bytes + m->pos, n);
  m->pos += n;
  *got = n;
  return 0;
}
static int32_t memSeek(DIBF_HostFile* f, uint16_t origin, int32_t offset) {
  MemoryFile* m = (MemoryFile*)f;
  int64_t base = origin == DIBF_SEEK_SET ? 0 : origin == DIBF_SEEK_CUR ? (int64_t)m->pos : (int64_t)m->size;
  /* The sum is taken in 64 bits so that a target before the start shows as negative: pos 10 with
     offset -12 gives -2, which is refused with pos unchanged. */
  if (base + offset < 0) return 1;
  m->pos = (uint32_t)(base + offset);
  return 0;
}
static int32_t memTell(DIBF_HostFile* f, uint32_t* pos) {
  *pos = ((MemoryFile*)f)->pos;
  return 0;
}

static unsigned lines = 0;
static void onLine(const uint8_t* line, DIBF_HostUser user1, DIBF_HostUser user2) {
  (void)line;
  (void)user1;
  (void)user2;
  ++lines;
}
static uint16_t onBreak(uint16_t kind, uint32_t zero, DIBF_HostUser user1, DIBF_HostUser user2) {
  (void)zero;
  (void)user1;
  (void)user2;
  /* Depends on onLine having counted the line already, and on lines being set to 0 before each
     round. */
  return kind == DIBF_BREAK_AFTER_LINE && lines == 5 ? DIBF_BREAK_STOP : DIBF_BREAK_GO_ON;
}

int main(int argc, char** argv) {
  FILE* f;
  long size;
  unsigned char* bytes;
  MemoryFile file;
  DIBF_FilterInfo info = DIBF_FILTER_INFO_INIT;
  DIBF_FilterProc* proc;
  uint64_t where = 0;
  int16_t status;
  int round;
#ifdef HAVE_MALLINFO2
  size_t before = 0;
#endif
  if (argc != 2 || !(f = fopen(argv[1], "rb"))) return 2;
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  bytes = (unsigned char*)malloc((size_t)size);
  if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) return 2;
  fclose(f);
  /* A known status must have a text of its own, different from the one given for an arbitrary
     code. */
  if (strcmp(DIBF_StatusText(DIBF_STATUS_REFUSED), DIBF_StatusText(12345)) == 0) return 2;
  /* The first round is a warm-up: blocks allocated once and kept are then already in the baseline,
     which is read as the second round starts. */
  for (round = 0; round < 2; ++round) {
#ifdef HAVE_MALLINFO2
    if (round == 1) before = bytesInUse();
#endif
    memset(&file, 0, sizeof file);
    file.file.Read = memRead;
    file.file.Seek = memSeek;
    file.file.Tell = memTell;
    file.bytes = bytes;
    file.size = (uint32_t)size;
    lines = 0;
    proc = VwAllocProc();
    if (!proc) return 2;
    VwLocalUp(0, &where, proc);
    DIBF_BindOutScanLine(VwSetSoRtn, proc, onLine);
    DIBF_BindOutBreak(VwSetSoRtn, proc, onBreak);
    status = VwStreamOpen(&file.file, DIBF_TYPE_BMP, 0, &info, proc);
    /* The section is tried only after a successful open, so status keeps the first failure for the
       message. */
    if (status == DIBF_STATUS_OK) status = VwStreamSection(&file.file, proc);
    if (status != DIBF_STATUS_OK) {
      fprintf(stderr, "skip_close_host: %s: %s\n", argv[1], DIBF_StatusText(status));
      return 1;
    }
    VwStreamRead(&file.file, proc); /* stops after line 5 */
    VwFreeProc(proc);               /* no VwStreamClose */
  }
#ifdef HAVE_MALLINFO2
  /* The file's bytes are still allocated here, as they were at the baseline, so they cancel out;
     freeing them before this comparison would make it fail. */
  if (bytesInUse() != before) {
    fprintf(stderr, "skip_close_host: %zu bytes in use after VwFreeProc, %zu before VwAllocProc\n",
            bytesInUse(), before);
    return 1;
  }
#endif
  printf("skip_close_host: stopped after %u lines; %s (%s); freed without VwStreamClose\n", lines,
         info.name, DIBF_StatusText(status));
  free(bytes);
  return 0;
}
