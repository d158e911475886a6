/* Opens FILE with libdibread and prints the size of each image, as a
 * project that builds dibfilter inside itself would. */
#include <stdio.h>

#include <dibfilter/dibread.h>

int main(int argc, char** argv) {
  dibread_file* file = NULL;
  dibread_image_info info;
  uint32_t i;
  if (argc != 2) return 2;
  if (dibread_open_path(argv[1], NULL, &file) != DIBREAD_OK) {
    fprintf(stderr, "%s\n", file ? dibread_message(file) : "no memory");
    dibread_close(file);
    return 1;
  }
  for (i = 0; dibread_image_info_get(file, i, &info) == DIBREAD_OK; ++i)
    printf("%u x %u\n", (unsigned)info.width, (unsigned)info.height);
  dibread_close(file);
  return i > 0 ? 0 : 1;
}
