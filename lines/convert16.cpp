#include "lines/convert16.h"

#include "lines/bgr_store.h"

namespace dib {
namespace {

#if DIB_SSE2
// Eight 16-bit pixels through the layout, as bgr() does each of them: the
// fields in 16-bit lanes (the low 8 bits of a widened field are the same in
// 16 bits as in 32), then B, G, R, 0 in 32-bit lanes.
inline void convertEight(uint8_t* out, const uint8_t* raw, const SixteenBitLayout& l) {
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  auto widen = [&](__m128i v, __m128i up, __m128i down) {
    return _mm_and_si128(_mm_or_si128(_mm_sll_epi16(v, up), _mm_srl_epi16(v, down)), lowByte);
  };
  auto count = [](uint32_t n) { return _mm_cvtsi32_si128(static_cast<int>(n)); };
  auto mask = [](uint32_t m) {
    return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(m)));
  };
  const __m128i p = load16(raw);
  const __m128i b = widen(_mm_and_si128(p, mask(l.blue)), count(3), count(2));
  const __m128i g = widen(_mm_srl_epi16(_mm_and_si128(p, mask(l.green)), count(l.greenShift)),
                          count(l.greenUp), count(l.greenDown));
  const __m128i r = widen(_mm_srl_epi16(_mm_and_si128(p, mask(l.red)), count(l.redShift)), count(3),
                          count(2));
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
  storeEight(out, _mm_unpacklo_epi16(bg, r), _mm_unpackhi_epi16(bg, r));
}
#endif

}  // namespace

void convert16BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels,
                        const SixteenBitLayout& layout) {
  uint32_t done = 0;
#if DIB_SSE2
  for (; done + 8 <= pixels; done += 8) convertEight(out + 3 * done, raw + 2 * done, layout);
#endif
  const uint8_t* rest = raw + 2 * done;
  storeLine(out + 3 * done, pixels - done,
            [&](uint32_t i) { return layout.bgr(rest[2 * i] | (uint32_t(rest[2 * i + 1]) << 8)); });
}

}  // namespace dib
