// host/: the one reader of the host's file object. Every byte the filter
// takes from a file goes through readInto; the field readers below are built
// on it, and Seek and Tell are wrapped here too.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "host/host_api.h"

static_assert(std::endian::native == std::endian::little,
              "fields are read from little-endian files straight into memory");

namespace dibfilter {

struct ReadResult {
  int32_t status;  // the host's answer: 0 when every byte requested came
  uint32_t got;    // bytes delivered
};

// Reads up to into.size() bytes into `into`. Bytes that are not delivered are
// left as they were; the count is set to 0 before the call and clamped to the
// room asked for, so a host that reports more than it was asked for cannot
// make a caller step past its buffer.
ReadResult readInto(HostFile& file, std::span<uint8_t> into);

// Reads as readInto does, then sets to 0 the bytes of `into` that were not
// delivered. For lines and masks: one cut short by the end of the file then
// reads the same whatever the buffer held before, so a position the host
// restores gives the pixels of a straight run, and no byte the file does not
// hold reaches the host as if it did. The read itself is the same one call.
ReadResult readZeroPadded(HostFile& file, std::span<uint8_t> into);

// Reads the bytes of `field` in place: bytes not delivered keep what the field held.
template <typename T>
ReadResult readInPlace(HostFile& file, T& field) {
  static_assert(std::is_trivially_copyable_v<T>);
  return readInto(file, std::span<uint8_t>(reinterpret_cast<uint8_t*>(&field), sizeof(T)));
}

// Zeroes `record` first, then reads it: bytes a short read does not deliver read as 0.
template <typename T>
ReadResult readZeroed(HostFile& file, T& record) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memset(&record, 0, sizeof(T));
  return readInPlace(file, record);
}

// One field, zeroed first.
inline uint8_t readU8(HostFile& file) { uint8_t v; readZeroed(file, v); return v; }
inline uint16_t readU16(HostFile& file) { uint16_t v; readZeroed(file, v); return v; }
inline uint32_t readU32(HostFile& file) { uint32_t v; readZeroed(file, v); return v; }

// The host's Seek; returns its status.
int32_t seek(HostFile& file, uint16_t origin, int32_t offset);
inline int32_t seekTo(HostFile& file, uint32_t pos) {
  return seek(file, kSeekSet, static_cast<int32_t>(pos));  // positions are u32; Seek takes i32
}
inline int32_t skip(HostFile& file, int32_t offset) { return seek(file, kSeekCur, offset); }

constexpr uint32_t kNoPosition = 0xFFFFFFFF;
// The host's Tell, or kNoPosition when it fails.
uint32_t tell(HostFile& file);

}  // namespace dibfilter
