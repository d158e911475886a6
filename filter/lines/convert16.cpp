#include "lines/convert16.h"

#include "lines/bgr_store.h"

namespace dibfilter {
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
  const __m128i r =
      widen(_mm_srl_epi16(_mm_and_si128(p, mask(l.red)), count(l.redShift)), count(3), count(2));
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
  storeEight(out, _mm_unpacklo_epi16(bg, r), _mm_unpackhi_epi16(bg, r));
}
#endif

#if DIB_AVX2
// Sixteen pixels at a time, as convertEight does eight: the fields in 16-bit
// lanes, then B, G, R, 0 in 32-bit lanes (pixels 0-3 and 8-11 in the one
// vector, 4-7 and 12-15 in the other), put in order and squeezed to 48
// bytes. Returns the pixels done.
DIB_TARGET_AVX2 uint32_t convertSixteens(uint8_t* out, const uint8_t* raw, uint32_t pixels,
                                         const SixteenBitLayout& l) {
  const __m256i lowByte = _mm256_set1_epi16(0xFF);
  const __m128i three = _mm_cvtsi32_si128(3), two = _mm_cvtsi32_si128(2);
  const __m128i greenShift = _mm_cvtsi32_si128(static_cast<int>(l.greenShift));
  const __m128i redShift = _mm_cvtsi32_si128(static_cast<int>(l.redShift));
  const __m128i greenUp = _mm_cvtsi32_si128(static_cast<int>(l.greenUp));
  const __m128i greenDown = _mm_cvtsi32_si128(static_cast<int>(l.greenDown));
  const __m256i red = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(l.red)));
  const __m256i green = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(l.green)));
  const __m256i blue = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(l.blue)));
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const __m256i p = load32Bytes(raw + 2 * done);
    const __m256i b5 = _mm256_and_si256(p, blue);
    const __m256i g6 = _mm256_srl_epi16(_mm256_and_si256(p, green), greenShift);
    const __m256i r5 = _mm256_srl_epi16(_mm256_and_si256(p, red), redShift);
    const __m256i b = _mm256_and_si256(
        _mm256_or_si256(_mm256_sll_epi16(b5, three), _mm256_srl_epi16(b5, two)), lowByte);
    const __m256i g = _mm256_and_si256(
        _mm256_or_si256(_mm256_sll_epi16(g6, greenUp), _mm256_srl_epi16(g6, greenDown)), lowByte);
    const __m256i r = _mm256_and_si256(
        _mm256_or_si256(_mm256_sll_epi16(r5, three), _mm256_srl_epi16(r5, two)), lowByte);
    const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
    const __m256i low = _mm256_unpacklo_epi16(bg, r);   // 0-3 and 8-11
    const __m256i high = _mm256_unpackhi_epi16(bg, r);  // 4-7 and 12-15
    storeSixteen(out + 3 * done, squeezeEight(_mm256_permute2x128_si256(low, high, 0x20)),
                 squeezeEight(_mm256_permute2x128_si256(low, high, 0x31)));
  }
  return done;
}
#endif

}  // namespace

void convert16BitPixels(uint8_t* out, const uint8_t* raw, uint32_t pixels,
                        const SixteenBitLayout& layout) {
  convert16BitPixelsOn(bestVectorPath(), out, raw, pixels, layout);
}

void convert16BitPixelsOn(VectorPath path, uint8_t* out, const uint8_t* raw, uint32_t pixels,
                          const SixteenBitLayout& layout) {
  uint32_t done = 0;
#if DIB_AVX2
  if (path == VectorPath::Avx2) done = convertSixteens(out, raw, pixels, layout);
#endif
#if DIB_SSE2
  if (path != VectorPath::Scalar)
    for (; done + 8 <= pixels; done += 8) convertEight(out + 3 * done, raw + 2 * done, layout);
#endif
  (void)path;
  const uint8_t* rest = raw + 2 * done;
  storeLine(out + 3 * done, pixels - done,
            [&](uint32_t i) { return layout.bgr(rest[2 * i] | (uint32_t(rest[2 * i + 1]) << 8)); });
}

}  // namespace dibfilter
