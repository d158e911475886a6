// dibread: the common CRC-32 (polynomial 0xEDB88320, as zlib and PNG compute it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibread {

// Continues `crc` (0 to start) over `n` bytes.
uint32_t crc32(const uint8_t* bytes, size_t n, uint32_t crc = 0);

}  // namespace dibread
