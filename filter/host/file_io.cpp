/*
 * Each call goes through the host object's own function pointers with the object as first
 * argument; nothing here retries, so a short read goes back to the caller.
 */
#include "host/file_io.h"

namespace dibfilter {

ReadResult readInto(HostFile& file, std::span<uint8_t> into) {
  uint32_t got = 0;
  const int32_t status = file.Read(&file, into.data(), static_cast<uint32_t>(into.size()), &got);
  if (got > into.size()) got = static_cast<uint32_t>(into.size());
  return {status, got};
}

ReadResult readZeroPadded(HostFile& file, std::span<uint8_t> into) {
  const ReadResult r = readInto(file, into);
  if (r.got < into.size()) std::memset(into.data() + r.got, 0, into.size() - r.got);
  return r;
}

int32_t seek(HostFile& file, uint16_t origin, int32_t offset) {
  return file.Seek(&file, origin, offset);
}

uint32_t tell(HostFile& file) {
  uint32_t pos = 0;
  // Position 0 is a real one, so failure needs its own value.
  if (file.Tell(&file, &pos) != 0) return kNoPosition;
  return pos;
}

}  // namespace dibfilter
