/*
 * Computes the checksum byte by byte through a table built at compile time.
 */
#include "dibread/crc32.h"

#include <array>

namespace dibread {

namespace {

constexpr std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

}  // namespace

uint32_t crc32(const uint8_t* bytes, size_t n, uint32_t crc) {
  // Undoes the inversion of an earlier return, so calls chain; 0 becomes all ones.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace dibread
