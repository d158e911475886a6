/*
 * Drops the fourth byte of each pixel, eight pixels at a time with SSE2.
 */
#include "lines/convert32.h"

#include "lines/bgr_store.h"

namespace dib {

void convert32BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels) {
  uint32_t done = 0;
#if DIB_SSE2
  for (; done + 8 <= pixels; done += 8)
    storeEight(out + 3 * done, load16(raw + 4 * done), load16(raw + 4 * done + 16));
#endif
  // Of 11 pixels, 3 remain here, from raw + 32 to out + 24.
  const uint8_t* rest = raw + 4 * done;
  storeLine(out + 3 * done, pixels - done,
            [rest](uint32_t i) { return load32(rest + 4 * i) & 0xFFFFFF; });
}

}  // namespace dib
