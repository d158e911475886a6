/* A C host built with a stack protector of its own and linked with the
 * filter's installed static library. It takes the filter's routine table,
 * then damages the guard of one of its own frames: the C library's
 * __stack_chk_fail must answer (SIGABRT, "stack smashing detected"), not
 * the filter's handler, which applies the host's overrun policy to the
 * filter's own frames only.
 *
 *   own_stack_guard_host TEXT    (TEXT longer than 8 bytes overruns)
 */
#include <stdio.h>
#include <string.h>

#include <dibfilter/dibfilter.h>

static size_t copy(char* to, const char* from, size_t n) {
  memcpy(to, from, n);
  return n;
}

/* Copies the text into a buffer of 8 bytes: past its end when longer. */
static int overrun(const char* text) {
  char buffer[8];
  size_t (*volatile copier)(char*, const char*, size_t) = copy;
  copier(buffer, text, strlen(text) + 1);
  return buffer[0];
}

int main(int argc, char** argv) {
  DIBF_Routine table[DIBF_ROUTINE_TABLE_ENTRIES];
  VwGetRtns(table, DIBF_ROUTINE_TABLE_LEVEL);
  if (table[0] == NULL) {
    fputs("own_stack_guard_host: the filter filled no routine table\n", stderr);
    return 2;
  }
  if (argc < 2) return 2;
  printf("%d\n", overrun(argv[1]));
  return 0;
}
