#include "dibread/png_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dibread {

namespace {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  // p = a + b - c; the distances of p from a, b and c.
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  const uint8_t bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// Byte x of a row under filter F, with a its left neighbour, b the byte
// above and c the one above a. Filtered bytes wrap modulo 256.
template <Filter F>
inline uint8_t apply(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
  switch (F) {
    case kNone:
      return x;
    case kSub:
      return static_cast<uint8_t>(x - a);
    case kUp:
      return static_cast<uint8_t>(x - b);
    case kAverage:
      return static_cast<uint8_t>(x - ((a + b) >> 1));
    case kPaeth:
      return static_cast<uint8_t>(x - paeth(a, b, c));
  }
  return x;
}

// A filtered byte read as signed, without its sign: v or 256 - v.
inline uint32_t weight(uint8_t v) {
  const auto minus = static_cast<uint8_t>(-v);
  return v < minus ? v : minus;
}

// The weights of row under F, added up; a sum that reaches `stopAt` cannot
// win, and is answered as soon as a block shows it. The first bpp bytes
// have no left neighbours (they count as 0).
template <Filter F>
uint64_t sumOf(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint64_t stopAt) {
  const size_t head = std::min(bpp, n);
  uint64_t sum = 0;
  for (size_t i = 0; i < head; ++i) sum += weight(apply<F>(row[i], 0, prior[i], 0));
  constexpr size_t kBlock = 2048;  // a sum of one block fits in 32 bits
  for (size_t at = head; at < n && sum < stopAt;) {
    const size_t end = std::min(n, at + kBlock);
    uint32_t s = 0;
    for (size_t i = at; i < end; ++i)
      s += weight(apply<F>(row[i], row[i - bpp], prior[i], prior[i - bpp]));
    sum += s;
    at = end;
  }
  return sum;
}

template <Filter F>
void write(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
  const size_t head = std::min(bpp, n);
  for (size_t i = 0; i < head; ++i) out[i] = apply<F>(row[i], 0, prior[i], 0);
  for (size_t i = head; i < n; ++i)
    out[i] = apply<F>(row[i], row[i - bpp], prior[i], prior[i - bpp]);
}

}  // namespace

void filterRow(bool adaptive, size_t bpp, const uint8_t* row, const uint8_t* prior, size_t n,
               uint8_t* out) {
  if (!adaptive) {
    out[0] = kNone;
    std::memcpy(out + 1, row, n);
    return;
  }
  uint64_t best = sumOf<kNone>(row, prior, n, bpp, UINT64_MAX);
  Filter chosen = kNone;
  auto consider = [&](Filter f, uint64_t sum) {
    if (sum < best) {
      best = sum;
      chosen = f;
    }
  };
  consider(kSub, sumOf<kSub>(row, prior, n, bpp, best));
  consider(kUp, sumOf<kUp>(row, prior, n, bpp, best));
  consider(kAverage, sumOf<kAverage>(row, prior, n, bpp, best));
  consider(kPaeth, sumOf<kPaeth>(row, prior, n, bpp, best));
  out[0] = chosen;
  switch (chosen) {
    case kNone:
      std::memcpy(out + 1, row, n);
      break;
    case kSub:
      write<kSub>(row, prior, n, bpp, out + 1);
      break;
    case kUp:
      write<kUp>(row, prior, n, bpp, out + 1);
      break;
    case kAverage:
      write<kAverage>(row, prior, n, bpp, out + 1);
      break;
    case kPaeth:
      write<kPaeth>(row, prior, n, bpp, out + 1);
      break;
  }
}

}  // namespace dibread
