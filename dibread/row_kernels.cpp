#include "dibread/row_kernels.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DIBREAD_X86 1
#include <immintrin.h>
#else
#define DIBREAD_X86 0
#endif

namespace dibread::kernels {

namespace {

// --- Plain C++, a byte at a time ---

void bgrScalar(const uint8_t* in, uint8_t* out, uint32_t pixels) {
  for (uint32_t i = 0; i < pixels; ++i) {
    out[3 * i] = in[3 * i + 2];
    out[3 * i + 1] = in[3 * i + 1];
    out[3 * i + 2] = in[3 * i];
  }
}

void index8Scalar(const uint8_t* in, uint8_t* out, uint32_t pixels, const uint32_t* rgb) {
  for (uint32_t i = 0; i < pixels; ++i) {
    const uint32_t c = rgb[in[i]];
    out[3 * i] = static_cast<uint8_t>(c);
    out[3 * i + 1] = static_cast<uint8_t>(c >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(c >> 16);
  }
}

template <uint32_t Depth>
void packedScalar(const uint8_t* in, uint8_t* out, uint32_t pixels, const uint8_t* table) {
  constexpr uint32_t kPerByte = 8 / Depth;
  for (uint32_t i = 0; i < pixels; i += kPerByte) {
    const uint8_t* entry = table + size_t{in[i / kPerByte]} * kTableEntry<Depth>;
    const uint32_t n = 3 * (pixels - i < kPerByte ? pixels - i : kPerByte);
    for (uint32_t k = 0; k < n; ++k) out[size_t{3} * i + k] = entry[k];
  }
}

// --- Wide stores: whole table entries, each overwriting the slack of the one
// before; the last entries of the row exactly ---

template <uint32_t Depth>
__attribute__((always_inline)) inline void packedWide(const uint8_t* in, uint8_t* out,
                                                      uint32_t pixels, const uint8_t* table) {
  constexpr uint32_t kPerByte = 8 / Depth;
  constexpr size_t kEntry = kTableEntry<Depth>;
  constexpr size_t kOut = 3 * kPerByte;  // bytes of one entry's pixels
  const size_t rowBytes = size_t{3} * pixels;
  const uint32_t whole = pixels / kPerByte;
  uint32_t j = 0;
  // An entry stored whole must end within the row.
  for (; j < whole && j * kOut + kEntry <= rowBytes; ++j)
    std::memcpy(out + j * kOut, table + size_t{in[j]} * kEntry, kEntry);
  for (uint32_t i = j * kPerByte; i < pixels; i += kPerByte) {
    const uint32_t n = 3 * (pixels - i < kPerByte ? pixels - i : kPerByte);
    std::memcpy(out + size_t{3} * i, table + size_t{in[i / kPerByte]} * kEntry, n);
  }
}

// Four bytes a pixel (the fourth overwritten by the next), the last exactly.
__attribute__((always_inline)) inline void index8Wide(const uint8_t* in, uint8_t* out,
                                                      uint32_t from, uint32_t pixels,
                                                      const uint32_t* rgb) {
  uint32_t i = from;
  for (; i + 1 < pixels; ++i) std::memcpy(out + size_t{3} * i, &rgb[in[i]], 4);
  if (i < pixels) index8Scalar(in + i, out + size_t{3} * i, 1, rgb);
}

#if DIBREAD_X86

// --- B,G,R to R,G,B by masks: output byte i of a pixel's three takes the
// input byte two on (i = 0), its own (i = 1) or two back (i = 2). Three
// loads per vector (at the vector, two bytes on, two bytes back), each
// masked to the bytes whose place in the pixel it serves. A vector's bytes
// start at place (offset mod 3) of a pixel: `kPhases` vectors make up a
// whole number of pixels. ---

template <size_t Bytes>
struct PhaseMasks {
  // masks[phase][0 | 1 | 2][byte]: 0xFF where the byte is at that place.
  alignas(32) uint8_t masks[3][3][Bytes];
  constexpr PhaseMasks() : masks{} {
    for (size_t phase = 0; phase < 3; ++phase)
      for (size_t b = 0; b < Bytes; ++b) masks[phase][(phase + b) % 3][b] = 0xFF;
  }
};

constexpr PhaseMasks<16> kMasks16{};
constexpr PhaseMasks<32> kMasks32{};

// The first pixel is done by hand so that the loads two bytes back stay in
// the line; the tail likewise for the loads two bytes on.
uint32_t bgrSse2Body(const uint8_t* in, uint8_t* out, uint32_t pixels) {
  const size_t n = size_t{3} * pixels;
  size_t p = 3;
  const __m128i* m = reinterpret_cast<const __m128i*>(kMasks16.masks);
  // 48 bytes: vectors at places 0, 1 (16 mod 3), 2 (32 mod 3).
  for (; p + 48 + 2 <= n; p += 48) {
    for (size_t v = 0; v < 3; ++v) {
      const uint8_t* s = in + p + 16 * v;
      const size_t phase = (16 * v) % 3;
      const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i on = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2));
      const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 2));
      const __m128i r =
          _mm_or_si128(_mm_or_si128(_mm_and_si128(on, _mm_load_si128(m + 3 * phase + 0)),
                                    _mm_and_si128(own, _mm_load_si128(m + 3 * phase + 1))),
                       _mm_and_si128(back, _mm_load_si128(m + 3 * phase + 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p + 16 * v), r);
    }
  }
  return static_cast<uint32_t>(p / 3);
}

__attribute__((target("avx2"))) uint32_t bgrAvx2Body(const uint8_t* in, uint8_t* out,
                                                     uint32_t pixels) {
  const size_t n = size_t{3} * pixels;
  size_t p = 3;
  const __m256i* m = reinterpret_cast<const __m256i*>(kMasks32.masks);
  // 96 bytes: vectors at places 0, 2 (32 mod 3), 1 (64 mod 3).
  for (; p + 96 + 2 <= n; p += 96) {
    for (size_t v = 0; v < 3; ++v) {
      const uint8_t* s = in + p + 32 * v;
      const size_t phase = (32 * v) % 3;
      const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2));
      const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s - 2));
      const __m256i r = _mm256_or_si256(
          _mm256_or_si256(_mm256_and_si256(on, _mm256_load_si256(m + 3 * phase + 0)),
                          _mm256_and_si256(own, _mm256_load_si256(m + 3 * phase + 1))),
          _mm256_and_si256(back, _mm256_load_si256(m + 3 * phase + 2)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p + 32 * v), r);
    }
  }
  return static_cast<uint32_t>(p / 3);
}

void bgrVector(uint32_t (*body)(const uint8_t*, uint8_t*, uint32_t), const uint8_t* in,
               uint8_t* out, uint32_t pixels) {
  if (pixels == 0) return;
  bgrScalar(in, out, 1);
  const uint32_t done = body(in, out, pixels);
  bgrScalar(in + size_t{3} * done, out + size_t{3} * done, pixels - done);
}

// --- One index per byte to R,G,B on AVX-512: 64 pixels at a time, each
// plane of the table looked up by two-register byte permutes (the low seven
// bits of an index pick within 128 entries, its top bit between the two
// halves), then R, G and B interleaved into three vectors by permutes. The
// end of a row by masked loads and stores: nothing past it is read or
// written. ---

struct Interleave {
  // Output vector v, byte j: pixel (64v + j) / 3 of R (that index) or G (the
  // index + 64) from the first permute, and of B where bMask has a bit.
  alignas(64) uint8_t rg[3][64];
  alignas(64) uint8_t b[3][64];
  uint64_t bMask[3];
  constexpr Interleave() : rg{}, b{}, bMask{} {
    for (size_t v = 0; v < 3; ++v)
      for (size_t j = 0; j < 64; ++j) {
        const size_t at = 64 * v + j, pixel = at / 3, place = at % 3;
        rg[v][j] = static_cast<uint8_t>(place == 1 ? pixel + 64 : pixel);
        b[v][j] = static_cast<uint8_t>(pixel);
        if (place == 2) bMask[v] |= uint64_t{1} << j;
      }
  }
};

constexpr Interleave kInterleave{};

#define DIBREAD_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

DIBREAD_AVX512 inline __m512i lookup(__m512i idx, __mmask64 high, const uint8_t* plane) {
  const auto* p = reinterpret_cast<const __m512i*>(plane);
  const __m512i lo = _mm512_permutex2var_epi8(_mm512_load_si512(p), idx, _mm512_load_si512(p + 1));
  const __m512i hi =
      _mm512_permutex2var_epi8(_mm512_load_si512(p + 2), idx, _mm512_load_si512(p + 3));
  return _mm512_mask_blend_epi8(high, lo, hi);
}

DIBREAD_AVX512 void index8Avx512(const uint8_t* in, uint8_t* out, uint32_t pixels,
                                 const uint8_t* planes) {
  const auto* rg = reinterpret_cast<const __m512i*>(kInterleave.rg);
  const auto* bi = reinterpret_cast<const __m512i*>(kInterleave.b);
  const __m512i rg0 = _mm512_load_si512(rg), rg1 = _mm512_load_si512(rg + 1),
                rg2 = _mm512_load_si512(rg + 2);
  const __m512i b0 = _mm512_load_si512(bi), b1 = _mm512_load_si512(bi + 1),
                b2 = _mm512_load_si512(bi + 2);
  const __mmask64 m0 = kInterleave.bMask[0], m1 = kInterleave.bMask[1], m2 = kInterleave.bMask[2];
  auto pixels64 = [&](__m512i idx, __m512i& o0, __m512i& o1, __m512i& o2) DIBREAD_AVX512 {
    const __mmask64 high = _mm512_movepi8_mask(idx);
    const __m512i r = lookup(idx, high, planes);
    const __m512i g = lookup(idx, high, planes + 256);
    const __m512i b = lookup(idx, high, planes + 512);
    o0 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, rg0, g), m0, b0, b);
    o1 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, rg1, g), m1, b1, b);
    o2 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, rg2, g), m2, b2, b);
  };
  uint32_t i = 0;
  __m512i o0, o1, o2;
  for (; i + 64 <= pixels; i += 64) {
    pixels64(_mm512_loadu_si512(in + i), o0, o1, o2);
    uint8_t* to = out + size_t{3} * i;
    _mm512_storeu_si512(to, o0);
    _mm512_storeu_si512(to + 64, o1);
    _mm512_storeu_si512(to + 128, o2);
  }
  if (i == pixels) return;
  const uint32_t n = pixels - i;  // 1 to 63
  pixels64(_mm512_maskz_loadu_epi8((uint64_t{1} << n) - 1, in + i), o0, o1, o2);
  auto bytesMask = [](uint32_t bytes) {
    return bytes >= 64 ? ~uint64_t{0} : (uint64_t{1} << bytes) - 1;
  };
  const uint32_t bytes = 3 * n;
  uint8_t* to = out + size_t{3} * i;
  _mm512_mask_storeu_epi8(to, bytesMask(bytes), o0);
  if (bytes > 64) _mm512_mask_storeu_epi8(to + 64, bytesMask(bytes - 64), o1);
  if (bytes > 128) _mm512_mask_storeu_epi8(to + 128, bytesMask(bytes - 128), o2);
}

// 4-bit indices on AVX-512: 32 bytes spread to 64 indices (the high nibble
// first), each looked up in a 16-entry plane by an in-lane byte shuffle,
// then interleaved as above.
DIBREAD_AVX512 void index4Avx512(const uint8_t* in, uint8_t* out, uint32_t pixels,
                                 const uint8_t* planes) {
  const auto* rg = reinterpret_cast<const __m512i*>(kInterleave.rg);
  const auto* bi = reinterpret_cast<const __m512i*>(kInterleave.b);
  const __m512i rg0 = _mm512_load_si512(rg), rg1 = _mm512_load_si512(rg + 1),
                rg2 = _mm512_load_si512(rg + 2);
  const __m512i b0 = _mm512_load_si512(bi), b1 = _mm512_load_si512(bi + 1),
                b2 = _mm512_load_si512(bi + 2);
  const __mmask64 m0 = kInterleave.bMask[0], m1 = kInterleave.bMask[1], m2 = kInterleave.bMask[2];
  const auto* p = reinterpret_cast<const __m512i*>(planes);
  const __m512i rt = _mm512_load_si512(p), gt = _mm512_load_si512(p + 1),
                bt = _mm512_load_si512(p + 2);
  alignas(64) static constexpr uint8_t kSpread[64] = {
      0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
      11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,
      22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31};
  const __m512i spread = _mm512_load_si512(kSpread);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  constexpr __mmask64 kLow = 0xAAAAAAAAAAAAAAAAull;  // odd pixels: the low nibble
  auto pixels64 = [&](__m512i bytes, __m512i& o0, __m512i& o1, __m512i& o2) DIBREAD_AVX512 {
    const __m512i twice = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, spread, bytes);
    const __m512i idx = _mm512_mask_blend_epi8(
        kLow, _mm512_and_si512(_mm512_srli_epi16(twice, 4), nibble), _mm512_and_si512(twice, nibble));
    const __m512i r = _mm512_shuffle_epi8(rt, idx);
    const __m512i g = _mm512_shuffle_epi8(gt, idx);
    const __m512i b = _mm512_shuffle_epi8(bt, idx);
    o0 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, rg0, g), m0, b0, b);
    o1 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, rg1, g), m1, b1, b);
    o2 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, rg2, g), m2, b2, b);
  };
  uint32_t i = 0;
  __m512i o0, o1, o2;
  for (; i + 64 <= pixels; i += 64) {
    // The 32 bytes of 64 pixels, the upper half of the vector zero.
    pixels64(_mm512_maskz_loadu_epi8(0xFFFFFFFFull, in + i / 2), o0, o1, o2);
    uint8_t* to = out + size_t{3} * i;
    _mm512_storeu_si512(to, o0);
    _mm512_storeu_si512(to + 64, o1);
    _mm512_storeu_si512(to + 128, o2);
  }
  if (i == pixels) return;
  const uint32_t n = pixels - i;  // 1 to 63
  pixels64(_mm512_maskz_loadu_epi8((uint64_t{1} << ((n + 1) / 2)) - 1, in + i / 2), o0, o1, o2);
  auto bytesMask = [](uint32_t bytes) {
    return bytes >= 64 ? ~uint64_t{0} : (uint64_t{1} << bytes) - 1;
  };
  const uint32_t bytes = 3 * n;
  uint8_t* to = out + size_t{3} * i;
  _mm512_mask_storeu_epi8(to, bytesMask(bytes), o0);
  if (bytes > 64) _mm512_mask_storeu_epi8(to + 64, bytesMask(bytes - 64), o1);
  if (bytes > 128) _mm512_mask_storeu_epi8(to + 128, bytesMask(bytes - 128), o2);
}

template <uint32_t Depth>
__attribute__((target("avx2"))) void packedAvx2(const uint8_t* in, uint8_t* out, uint32_t pixels,
                                                const uint8_t* table) {
  packedWide<Depth>(in, out, pixels, table);
}

#endif  // DIBREAD_X86

template <uint32_t Depth>
void packedSse2(const uint8_t* in, uint8_t* out, uint32_t pixels, const uint8_t* table) {
  packedWide<Depth>(in, out, pixels, table);
}

}  // namespace

Path bestPath() {
#if DIBREAD_X86
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi"))
    return Path::Avx512;
  if (__builtin_cpu_supports("avx2")) return Path::Avx2;
  return Path::Sse2;
#else
  return Path::Scalar;
#endif
}

bool runs(Path path) {
  switch (path) {
    case Path::Scalar:
      return true;
    case Path::Sse2:
      return DIBREAD_X86 != 0;
    case Path::Avx2:
      return bestPath() >= Path::Avx2;
    case Path::Avx512:
      return bestPath() == Path::Avx512;
  }
  return false;
}

const char* pathName(Path path) {
  switch (path) {
    case Path::Scalar:
      return "scalar";
    case Path::Sse2:
      return "SSE2";
    case Path::Avx2:
      return "AVX2";
    case Path::Avx512:
      return "AVX-512";
  }
  return "?";
}

void bgrToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels) {
#if DIBREAD_X86
  if (path == Path::Avx2 || path == Path::Avx512) return bgrVector(bgrAvx2Body, in, out, pixels);
  if (path == Path::Sse2) return bgrVector(bgrSse2Body, in, out, pixels);
#endif
  (void)path;
  bgrScalar(in, out, pixels);
}

void makePlanes16(const uint32_t* rgb, uint8_t* planes) {
  for (size_t i = 0; i < 64; ++i) {
    planes[i] = static_cast<uint8_t>(rgb[i % 16]);
    planes[64 + i] = static_cast<uint8_t>(rgb[i % 16] >> 8);
    planes[128 + i] = static_cast<uint8_t>(rgb[i % 16] >> 16);
  }
}

void index4ToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels, const uint8_t* table,
                 const uint8_t* planes) {
#if DIBREAD_X86
  if (path == Path::Avx512) return index4Avx512(in, out, pixels, planes);
#endif
  (void)planes;
  packedToRgb<4>(path, in, out, pixels, table);
}

void makePlanes(const uint32_t* rgb, uint8_t* planes) {
  for (size_t i = 0; i < 256; ++i) {
    planes[i] = static_cast<uint8_t>(rgb[i]);
    planes[256 + i] = static_cast<uint8_t>(rgb[i] >> 8);
    planes[512 + i] = static_cast<uint8_t>(rgb[i] >> 16);
  }
}

void index8ToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels, const uint32_t* rgb,
                 const uint8_t* planes) {
#if DIBREAD_X86
  if (path == Path::Avx512) return index8Avx512(in, out, pixels, planes);
#endif
  (void)planes;
  // Gathering eight entries at a time in AVX2 was no faster than these
  // stores on the processors measured: both vector paths take them.
  if (path != Path::Scalar) return index8Wide(in, out, 0, pixels, rgb);
  index8Scalar(in, out, pixels, rgb);
}

template <uint32_t Depth>
void packedToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels,
                 const uint8_t* table) {
#if DIBREAD_X86
  if (path == Path::Avx2 || path == Path::Avx512) return packedAvx2<Depth>(in, out, pixels, table);
#endif
  if (path != Path::Scalar) return packedSse2<Depth>(in, out, pixels, table);
  packedScalar<Depth>(in, out, pixels, table);
}

template void packedToRgb<1>(Path, const uint8_t*, uint8_t*, uint32_t, const uint8_t*);
template void packedToRgb<2>(Path, const uint8_t*, uint8_t*, uint32_t, const uint8_t*);
template void packedToRgb<4>(Path, const uint8_t*, uint8_t*, uint32_t, const uint8_t*);

}  // namespace dibread::kernels
