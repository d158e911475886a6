/* dibread2ppm: every image of a file as a binary PPM file, through libdibread
 * in plain C99.
 *
 *   dibread2ppm FILE OUT     writes OUT.ppm, or OUT-1.ppm, OUT-2.ppm, ... for
 *                            the images of a file that holds several
 *
 * Exit status: 0 when every image was written, 1 when the file could not be
 * read or written (the reason on standard error), 2 for a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dibfilter/dibread.h>

static int writePpm(const char* path, const dibread_image_info* info, const unsigned char* rgb,
                    size_t stride) {
  FILE* out = fopen(path, "wb");
  uint32_t row;
  int ok;
  if (!out) {
    perror(path);
    return 0;
  }
  ok = fprintf(out, "P6\n%u %u\n255\n", (unsigned)info->width, (unsigned)info->height) > 0;
  for (row = 0; ok && row < info->height; ++row)
    ok = fwrite(rgb + row * stride, 1, stride, out) == stride;
  if (fclose(out) != 0) ok = 0;
  if (!ok) fprintf(stderr, "%s: cannot write it\n", path);
  return ok;
}

int main(int argc, char** argv) {
  dibread_file* file = NULL;
  uint32_t i;
  int status = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: dibread2ppm FILE OUT\n");
    return 2;
  }
  if (dibread_open_path(argv[1], NULL, &file) != DIBREAD_OK) {
    fprintf(stderr, "%s\n", dibread_message(file));
    dibread_close(file);
    return 1;
  }
  for (i = 0;; ++i) {
    dibread_image_info info;
    size_t stride, size;
    unsigned char* rgb;
    char path[4096];
    int code = dibread_image_info_get(file, i, &info);
    if (code == DIBREAD_ERROR_NO_IMAGE && i > 0) break;
    if (code != DIBREAD_OK) {
      fprintf(stderr, "%s\n", dibread_message(file));
      status = 1;
      break;
    }
    stride = dibread_min_stride(&info, DIBREAD_FORMAT_RGB8);
    size = stride * info.height;
    rgb = malloc(size ? size : 1);
    if (!rgb) {
      fprintf(stderr, "%s: out of memory\n", argv[1]);
      status = 1;
      break;
    }
    code = dibread_read_image(file, i, DIBREAD_FORMAT_RGB8, rgb, stride, size);
    if (code != DIBREAD_OK) {
      fprintf(stderr, "%s\n", dibread_message(file));
      status = 1;
    } else {
      if (info.multi_image)
        snprintf(path, sizeof path, "%s-%u.ppm", argv[2], (unsigned)i + 1);
      else
        snprintf(path, sizeof path, "%s.ppm", argv[2]);
      if (!writePpm(path, &info, rgb, stride)) status = 1;
    }
    free(rgb);
    if (status != 0) break;
  }
  dibread_close(file);
  return status;
}
