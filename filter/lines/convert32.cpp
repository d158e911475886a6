/*
 * Drops the fourth byte of each pixel, widest step first, each later step starting where `done`
 * stands.
 */
#include "lines/convert32.h"

#include "lines/bgr_store.h"

namespace dibfilter {

namespace {

#if DIB_AVX2
// Sixteen pixels at a time: each eight squeezed to 24 bytes. Returns the
// pixels done.
DIB_TARGET_AVX2 uint32_t convertSixteens(uint8_t* out, const uint8_t* raw, uint32_t pixels) {
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16)
    storeSixteen(out + 3 * done, squeezeEight(load32Bytes(raw + 4 * done)),
                 squeezeEight(load32Bytes(raw + 4 * done + 32)));
  return done;
}
#endif

}  // namespace

void convert32BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels) {
  convert32BitPixelsOn(bestVectorPath(), out, raw, pixels);
}

void convert32BitPixelsOn(VectorPath path, uint8_t* out, const uint8_t* raw, uint32_t pixels) {
  uint32_t done = 0;
#if DIB_AVX2
  if (path == VectorPath::Avx2) done = convertSixteens(out, raw, pixels);
#endif
#if DIB_SSE2
  // Also runs after the AVX2 step, on what it left: of 29 pixels, that step takes 16, this loop 8,
  // and storeLine the last 5.
  if (path != VectorPath::Scalar)
    for (; done + 8 <= pixels; done += 8)
      storeEight(out + 3 * done, load16(raw + 4 * done), load16(raw + 4 * done + 16));
#endif
  (void)path;
  const uint8_t* rest = raw + 4 * done;
  // The mask is needed because storeFour ORs neighbours together: a leftover X would spill into
  // the next pixel's blue.
  storeLine(out + 3 * done, pixels - done,
            [rest](uint32_t i) { return load32(rest + 4 * i) & 0xFFFFFF; });
}

}  // namespace dibfilter
