// dibread: the inner loops that turn delivered lines into R,G,B rows, each
// in the forms a processor may run: plain C++ one byte at a time, SSE2 (every
// x86-64 has it), AVX2 and AVX-512 (with the byte permutes of VBMI; the
// other conversions take AVX2's loops there). RowConverter picks the best the
// processor runs; the tests run every one the processor can and compare them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibread::kernels {

enum class Path : uint8_t { Scalar, Sse2, Avx2, Avx512 };

// The fastest path this processor runs (asked of the processor itself).
Path bestPath();
// Whether this processor can run `path`.
bool runs(Path path);
const char* pathName(Path path);

// B,G,R to R,G,B: `pixels` pixels from `in` to `out` (which do not overlap).
void bgrToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels);

// One index per byte to R,G,B through `rgb` (256 entries, R in the lowest
// byte, the fourth byte 0). On Path::Avx512 through `planes` instead: the
// same table as three planes of 256 bytes, R, G then B, 64-byte aligned
// (made by makePlanes; the other paths do not read it).
void index8ToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels, const uint32_t* rgb,
                 const uint8_t* planes);
void makePlanes(const uint32_t* rgb, uint8_t* planes);

// 4-bit indices to R,G,B: on Path::Avx512 through `planes` (made by
// makePlanes16 from the 16 entries of `rgb`: R, G and B, each 16 entries
// four times over, 64-byte aligned), elsewhere as packedToRgb<4> through
// `table`.
void index4ToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels, const uint8_t* table,
                 const uint8_t* planes);
void makePlanes16(const uint32_t* rgb, uint8_t* planes);

// Packed indices of `Depth` bits (1, 2 or 4) to R,G,B a whole byte at a
// time: `table` holds for every byte value the R,G,B of its 8 / Depth pixels,
// each entry kTableEntry<Depth> bytes apart (the bytes past the pixels are
// free to be overwritten in `out` by a later entry). `pixels` may end within
// a byte.
template <uint32_t Depth>
inline constexpr size_t kTableEntry = Depth == 1   ? 32
                                      : Depth == 2 ? 16
                                                   : 8;

template <uint32_t Depth>
void packedToRgb(Path path, const uint8_t* in, uint8_t* out, uint32_t pixels, const uint8_t* table);

}  // namespace dibread::kernels
