// Telling a file's type from its first bytes, as a document host does
// before it picks a filter.
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>

#include "dibread/detect.h"

#include "dibfilter/dibread.h"

namespace dibread {

namespace {

// Little-endian. Past the end it gives 0xFFFFFFFF, which no two bytes can form, so a short head
// matches none of the values it is compared with.
uint32_t u16At(std::span<const uint8_t> b, size_t at) {
  return at + 2 <= b.size() ? uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 : 0xFFFFFFFF;
}

uint32_t u32At(std::span<const uint8_t> b, size_t at) {
  if (at + 4 > b.size()) return 0xFFFFFFFF;
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// False when the bytes end before `text` does. With `anyCase` both sides are lowered, so "cdr"
// also matches "CDR".
bool textAt(std::span<const uint8_t> b, size_t at, const char* text, bool anyCase) {
  for (size_t i = 0; text[i]; ++i) {
    if (at + i >= b.size()) return false;
    const int have = anyCase ? std::tolower(b[at + i]) : b[at + i];
    const int want = anyCase ? std::tolower(static_cast<unsigned char>(text[i])) : text[i];
    if (have != want) return false;
  }
  return true;
}

// The CorelDRAW identifier of a RIFF form type "CDR" + version character.
std::optional<int16_t> corelType(uint8_t version) {
  switch (version) {
    case '3': return 1521;
    case '4': return 1537;
    case '5': return 1541;
    case '6': return 1582;
    case '7': return 1583;
    case '8': return 1596;
    case '9': return 1598;
    default: return std::nullopt;
  }
}

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kPlaceableHeaderBytes = 22;
constexpr uint32_t kDirectoryEntryBytes = 16;

}  // namespace

std::optional<Detected> detectType(std::span<const uint8_t> head, uint64_t available) {
  if (textAt(head, 0, "BM", false)) return Detected{1500, 0};
  // The form type fills bytes 8 to 10 and its version character is byte 11, hence the size test
  // before head[11] is read.
  if (textAt(head, 0, "RIFF", false) && textAt(head, 8, "cdr", true) && head.size() > 11) {
    if (auto type = corelType(head[11])) return Detected{*type, 0};
    return std::nullopt;
  }
  if (u32At(head, 0) == kPlaceableKey) return Detected{5005, kPlaceableHeaderBytes};
  const uint32_t first = u16At(head, 0);
  const uint32_t second = u16At(head, 2);
  if (first == 0 && (second == 1 || second == 2)) {
    const uint32_t count = u16At(head, 4);
    // The sentinel count means fewer than 6 bytes. The directory is measured against `available`,
    // not the head, which it may outgrow: 4 entries need 6 + 4 * 16 = 70 bytes, more than the 64
    // looked at. The product is taken in 64 bits.
    if (count != 0 && count != 0xFFFFFFFF && 6 + uint64_t{count} * kDirectoryEntryBytes <= available)
      return Detected{static_cast<int16_t>(second == 1 ? 1515 : 1516), 0};
  }
  if ((first == 1 || first == 2) && second == 9) return Detected{5005, 0};
  if (u32At(head, 0) == 40) return Detected{5009, 0};
  if (u32At(head, 0) == 12) return Detected{5012, 0};
  return std::nullopt;
}

std::optional<Detected> detectType(FileObject& file, uint64_t at) {
  uint8_t head[kDetectHeadBytes] = {};
  const uint32_t n = file.peek(at, head, sizeof head);
  // Tested first because the unsigned subtraction would wrap for a start beyond the end.
  const uint64_t available = at < file.size() ? file.size() - at : 0;
  return detectType(std::span<const uint8_t>(head, n), available);
}

std::optional<Start> resolveStart(FileObject& file, std::optional<int16_t> type,
                                  std::optional<uint64_t> offset, std::string& error,
                                  const char* howToGive) {
  Start start{0, offset.value_or(0)};
  // Captures `start` by reference, so the message names the offset as it stands at the call,
  // including what detection added.
  auto pastTheEnd = [&] {
    error = "offset " + std::to_string(start.offset) + " lies past the end of the file (" +
            std::to_string(file.size()) + " bytes)";
    return std::nullopt;
  };
  if (start.offset > file.size()) return pastTheEnd();
  // A given type skips detection, so nothing is added to the offset: for a placeable metafile
  // given as 5005, the caller must count the 22 header bytes itself.
  if (type) {
    start.type = *type;
  } else {
    const std::optional<Detected> detected = detectType(file, start.offset);
    if (!detected) {
      error = std::string("cannot tell the file type from its first bytes; ") + howToGive;
      return std::nullopt;
    }
    start.type = detected->type;
    start.offset += detected->offset;
  }
  // For example, a 10-byte file that begins with the placeable key is detected at 0 and moved to
  // 22, past its end.
  if (start.offset > file.size()) return pastTheEnd();  // a placeable header cut short
  return start;
}

}  // namespace dibread

extern "C" DIBREAD_API int dibread_detect_type(const void* head, size_t size, uint64_t available,
                                               int32_t* type, uint32_t* offset) {
  // Null is accepted only with size 0; it then becomes an empty span, which matches no type.
  if (!head && size != 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(head);
  const std::optional<dibread::Detected> d = dibread::detectType(std::span<const uint8_t>(bytes, bytes ? size : 0), available);
  if (!d) return 0;
  // Either result pointer may be null, and neither target is written when detection fails.
  if (type) *type = d->type;
  if (offset) *offset = d->offset;
  return 1;
}
