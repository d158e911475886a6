/* stb_image, compiled once here with BMP support only. Its allocations go
 * to the frame allocator of the benchmark's column (bench/frames.h): the
 * BMP decoder's one allocation is the frame it decodes into. */
#include <stddef.h>
#include <stdlib.h>

void* dibbench_frame_alloc(size_t size);
void dibbench_frame_free(void* frame);
int dibbench_frame_is_malloc(void);

static void* dibbench_stb_realloc(void* p, size_t size) {
  /* The BMP decoder never grows a buffer; a frame of the other allocator
   * could not be. */
  if (!dibbench_frame_is_malloc()) abort();
  return realloc(p, size);
}

#define STBI_MALLOC(size) dibbench_frame_alloc(size)
#define STBI_FREE(p) dibbench_frame_free(p)
#define STBI_REALLOC(p, size) dibbench_stb_realloc(p, size)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>
