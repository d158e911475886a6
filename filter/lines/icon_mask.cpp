#include "lines/icon_mask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace dibfilter {
namespace {

// XORs the mask bytes from `row` on into a 1-bit line, a word at a time.
// Line bytes whose mask byte lies beyond abMask stay as they are.
void xorMaskInto(uint8_t* line, uint32_t bytes, const FilterProc& proc, uint32_t row) {
  if (row >= kMaskBytes) return;
  const uint32_t n = std::min<uint32_t>(bytes, kMaskBytes - row);
  const uint8_t* mask = proc.section.abMask + row;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t l, m;
    std::memcpy(&l, line + i, 8);
    std::memcpy(&m, mask + i, 8);
    l ^= m;
    std::memcpy(line + i, &l, 8);
  }
  for (; i < n; ++i) line[i] ^= mask[i];
}

// What one mask byte ORs into the line bytes it covers, the first in the
// lowest byte: 4 bytes of a 4-bit line (two bits each, 0xF0 and 0x0F) and 8
// bytes of an 8-bit line (one bit each, 0xFF).
constexpr std::array<uint32_t, 256> kNibbleMask = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t m = 0; m < 256; ++m)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t high = (m & (0x80u >> (2 * k))) ? 0xF0 : 0;
      const uint32_t low = (m & (0x40u >> (2 * k))) ? 0x0F : 0;
      t[m] |= (high | low) << (8 * k);
    }
  return t;
}();
constexpr std::array<uint64_t, 256> kByteMask = [] {
  std::array<uint64_t, 256> t{};
  for (uint32_t m = 0; m < 256; ++m)
    for (uint32_t k = 0; k < 8; ++k)
      if (m & (0x80u >> k)) t[m] |= uint64_t{0xFF} << (8 * k);
  return t;
}();
static_assert(kNibbleMask[0x80] == 0xF0 && kNibbleMask[0x40] == 0x0F && kNibbleMask[0xC0] == 0xFF &&
              kNibbleMask[0x01] == 0x0F000000);
static_assert(kByteMask[0x80] == 0xFF && kByteMask[0x01] == 0xFF00000000000000);

// ORs the mask bytes from `row` on into the line, `span` line bytes to a
// mask byte, by `table`: whole spans a word at a time, a last partial span
// byte by byte. Mask bytes beyond abMask are clear and end the work.
template <typename Word, size_t N>
void orMaskInto(uint8_t* line, uint32_t bytes, const FilterProc& proc, uint32_t row,
                const std::array<Word, N>& table) {
  constexpr uint32_t span = sizeof(Word);
  for (uint32_t at = 0, m = row; at < bytes && m < kMaskBytes; at += span, ++m) {
    const uint8_t bits = proc.section.abMask[m];
    if (bits == 0) continue;
    const Word folded = table[bits];
    if (bytes - at >= span) {
      Word w;
      std::memcpy(&w, line + at, span);
      w |= folded;
      std::memcpy(line + at, &w, span);
    } else {
      for (uint32_t k = 0; at + k < bytes; ++k)
        line[at + k] |= static_cast<uint8_t>(folded >> (8 * k));
    }
  }
}

}  // namespace

void MergeIconMask(FilterProc& proc) {
  const uint32_t bytes = std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize);
  // Row m of the mask; the product wraps at 16 bits.
  const uint32_t row = static_cast<uint16_t>(proc.section.dwMaskLineBytes * proc.data.wLine);
  uint8_t* line = proc.pLine;
  switch (proc.section.wBitCount) {
    case 1: xorMaskInto(line, bytes, proc, row); break;
    case 4: orMaskInto(line, bytes, proc, row, kNibbleMask); break;  // a transparent pixel is 0xF
    case 8: orMaskInto(line, bytes, proc, row, kByteMask); break;    // and 0xFF
    default: break;
  }
}

}  // namespace dibfilter
