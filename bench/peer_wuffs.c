/* Wuffs' BMP decoder as a peer of dibbench. Its single C file is not part of
 * this tree: the build is given its path (the CMake cache variable
 * DIB_BENCH_WUFFS) and compiles it here, with the BMP module only, as the
 * macro DIB_BENCH_WUFFS_SOURCE. Each decode starts a fresh decoder and
 * writes R,G,B straight into a frame from the column's allocator. */
#include <stddef.h>
#include <stdint.h>

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__STATIC_FUNCTIONS
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__BMP
#include DIB_BENCH_WUFFS_SOURCE

void* dibbench_frame_alloc(size_t size);
void dibbench_frame_free(void* frame);

/* The decoder's state, initialised afresh for every decode. */
static wuffs_bmp__decoder dibbench_wuffs_state;

/* 1 when the file was decoded: *frame (from dibbench_frame_alloc) holds
 * width x height pixels of R,G,B, top row first, rows packed. */
int dibbench_wuffs_decode(const uint8_t* bytes, size_t size, uint8_t** frame, uint32_t* width,
                          uint32_t* height) {
  *frame = NULL;
  wuffs_bmp__decoder* dec = &dibbench_wuffs_state;
  wuffs_base__status st = wuffs_bmp__decoder__initialize(
      dec, sizeof *dec, WUFFS_VERSION, WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
  if (st.repr) return 0;
  wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)bytes, size, true);
  wuffs_base__image_config ic;
  st = wuffs_bmp__decoder__decode_image_config(dec, &ic, &src);
  if (st.repr) return 0;
  const uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg);
  const uint32_t h = wuffs_base__pixel_config__height(&ic.pixcfg);
  wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__RGB,
                                WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
  const size_t n = (size_t)w * h * 3;
  uint8_t* pixels = (uint8_t*)dibbench_frame_alloc(n ? n : 1);
  if (!pixels) return 0;
  wuffs_base__pixel_buffer pb;
  st = wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg, wuffs_base__make_slice_u8(pixels, n));
  if (!st.repr)
    st = wuffs_bmp__decoder__decode_frame(dec, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                          wuffs_base__empty_slice_u8(), NULL);
  if (st.repr) {
    dibbench_frame_free(pixels);
    return 0;
  }
  *frame = pixels;
  *width = w;
  *height = h;
  return 1;
}
