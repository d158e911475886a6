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
      return bestPath() == Path::Avx2;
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
  }
  return "?";
}

void bgrToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels) {
#if DIBREAD_X86
  if (path == Path::Avx2) return bgrVector(bgrAvx2Body, in, out, pixels);
  if (path == Path::Sse2) return bgrVector(bgrSse2Body, in, out, pixels);
#endif
  (void)path;
  bgrScalar(in, out, pixels);
}

void index8ToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels, const uint32_t* rgb) {
  // Gathering eight entries at a time in AVX2 was no faster than these
  // stores on the processors measured: both vector paths take them.
  if (path != Path::Scalar) return index8Wide(in, out, 0, pixels, rgb);
  index8Scalar(in, out, pixels, rgb);
}

template <uint32_t Depth>
void packedToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels,
                 const uint8_t* table) {
#if DIBREAD_X86
  if (path == Path::Avx2) return packedAvx2<Depth>(in, out, pixels, table);
#endif
  if (path != Path::Scalar) return packedSse2<Depth>(in, out, pixels, table);
  packedScalar<Depth>(in, out, pixels, table);
}

template void packedToRgb<1>(Path, const uint8_t*, uint8_t*, uint32_t, const uint8_t*);
template void packedToRgb<2>(Path, const uint8_t*, uint8_t*, uint32_t, const uint8_t*);
template void packedToRgb<4>(Path, const uint8_t*, uint8_t*, uint32_t, const uint8_t*);

}  // namespace dibread::kernels
