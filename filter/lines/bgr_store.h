// lines/: storing converted pixels as B, G, R bytes, shared by the 16- and
// 32-bit conversions. Nothing is written after the last pixel of a line.
#pragma once

#include <cstdint>
#include <cstring>

#include "lines/simd.h"

#if DIB_AVX2
#include <immintrin.h>
#elif DIB_SSE2
#include <emmintrin.h>
#endif

namespace dibfilter {

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes the pixel B, G, R in the low three bytes of `bgr` at out[3i]. Every
// pixel but the last is stored as four bytes, the fourth being overwritten
// by the next pixel; the last is stored as three, so nothing after it is
// touched.
inline void storePixels(uint8_t* out, uint32_t i, uint32_t pixels, uint32_t bgr) {
  if (i + 1 < pixels) {
    std::memcpy(out + 3 * i, &bgr, 4);
  } else {
    out[3 * i] = static_cast<uint8_t>(bgr);
    out[3 * i + 1] = static_cast<uint8_t>(bgr >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(bgr >> 16);
  }
}

// Four pixels' B, G, R (each in the low three bytes of a value) as the 12
// bytes at out.
inline void storeFour(uint8_t* out, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  const uint64_t first = p0 | (uint64_t{p1} << 24) | (uint64_t{p2} << 48);
  const uint32_t last = (p2 >> 16) | (p3 << 8);
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, &last, 4);
}

// The line of `pixels` pixels whose B, G, R `bgrOf`(i) gives, in the low
// three bytes; four pixels at a time as 12 bytes. Nothing after the last
// pixel is written.
template <typename BgrOf>
inline void storeLine(uint8_t* out, uint32_t pixels, BgrOf bgrOf) {
  uint32_t i = 0;
  for (; i + 4 <= pixels; i += 4)
    storeFour(out + 3 * i, bgrOf(i), bgrOf(i + 1), bgrOf(i + 2), bgrOf(i + 3));
  for (; i < pixels; ++i) storePixels(out, i, pixels, bgrOf(i));
}

#if DIB_SSE2
// Eight pixels at a time where every x86-64 processor has the instructions:
// two vectors of four pixels, each pixel a 32-bit lane B, G, R, X (X is
// dropped), stored as the 24 bytes at out.
inline void storeEight(uint8_t* out, __m128i first, __m128i second) {
  // Within each 64-bit half, the second pixel moved down over the first's X:
  // 6 bytes of B, G, R, B, G, R; then the upper half moved down over the
  // lower's 2 spare bytes: 12 bytes.
  const __m128i lowPixel = _mm_set1_epi64x(0xFFFFFF);
  const __m128i highPixel = _mm_set1_epi64x(0xFFFFFF000000);
  const __m128i lowHalf = _mm_set_epi64x(0, -1);
  auto twelve = [&](__m128i x) {
    const __m128i six = _mm_or_si128(_mm_and_si128(x, lowPixel),
                                     _mm_and_si128(_mm_srli_epi64(x, 8), highPixel));
    return _mm_or_si128(_mm_and_si128(six, lowHalf),
                        _mm_srli_si128(_mm_andnot_si128(lowHalf, six), 2));
  };
  const __m128i a = twelve(first), b = twelve(second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(b, 4));
}

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

#if DIB_AVX2
// Eight pixels, each a 32-bit lane B, G, R, X, as 24 bytes at the bottom of
// the vector: X squeezed out within each half, then the halves joined.
DIB_TARGET_AVX2 inline __m256i squeezeEight(__m256i bgrx) {
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bgrx, squeeze),
                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// Sixteen pixels as the 48 bytes at out: the first eight (24 bytes at the
// bottom of `first`) stored as 32 bytes whose last 8 the second eight then
// overwrite; nothing after the 48th byte is written.
DIB_TARGET_AVX2 inline void storeSixteen(uint8_t* out, __m256i first, __m256i second) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(second));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
}

DIB_TARGET_AVX2 inline __m256i load32Bytes(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
#endif

}  // namespace dibfilter
