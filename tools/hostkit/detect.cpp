/*
 * Settles the type and offset under which a file goes to a filter. Detection over a file peeks at
 * its first bytes, leaving the read position alone, and passes them to the detection over bytes,
 * which asks dibread. A type given by the user skips detection, so nothing is then added to the
 * offset.
 */
#include "tools/hostkit/detect.h"

#include "dibfilter/dibread.h"

namespace hostkit {

std::optional<Detected> detectType(std::span<const uint8_t> head, uint64_t available) {
  // The table is dibread's, so that the host and the library tell types alike.
  int32_t type = 0;
  uint32_t offset = 0;
  if (!dibread_detect_type(head.data(), head.size(), available, &type, &offset))
    return std::nullopt;
  return Detected{static_cast<int16_t>(type), offset};
}

std::optional<Detected> detectType(FileObject& file, uint64_t at) {
  uint8_t head[kDetectHeadBytes] = {};
  const uint32_t n = file.peek(at, head, sizeof head);
  // Zero at or past the end, where the unsigned difference would wrap; a 100-byte file seen from
  // 90 has 10 available.
  const uint64_t available = at < file.size() ? file.size() - at : 0;
  return detectType(std::span<const uint8_t>(head, n), available);
}

std::optional<Start> resolveStart(FileObject& file, std::optional<int16_t> type,
                                  std::optional<uint32_t> offset, std::string& error) {
  Start start{0, offset.value_or(0)};
  auto pastTheEnd = [&] {
    error = "offset " + std::to_string(start.offset) + " lies past the end of the file (" +
            std::to_string(file.size()) + " bytes)";
    return std::nullopt;
  };
  if (start.offset > file.size()) return pastTheEnd();
  if (type) {
    start.type = *type;
  } else {
    const std::optional<Detected> detected = detectType(file, start.offset);
    if (!detected) {
      error = "cannot tell the file type from its first bytes; give it with --type N";
      return std::nullopt;
    }
    start.type = detected->type;
    // A placeable metafile found at 10 is handed over at 10 + 22 = 32.
    start.offset += detected->offset;
  }
  if (start.offset > file.size()) return pastTheEnd();  // a placeable header cut short
  return start;
}

}  // namespace hostkit
