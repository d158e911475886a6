// dibread: where and as what a file is handed to the filter. The type is
// told from the first bytes, as a document host does before it picks a
// filter (the table of dibread_detect_type in <dibfilter/dibread.h>), or
// given by the caller, and then handed to the filter as it stands (0
// included: it is the filter that refuses it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dibread/file_object.h"

namespace dibread {

struct Detected {
  int16_t type;     // the host's file-type identifier
  uint32_t offset;  // where the filter is handed the file, from the start of `head`
};

// Bytes detection looks at.
constexpr uint32_t kDetectHeadBytes = 64;

// The type of the bytes `head` (the first bytes of what the filter will be
// handed; `available` is how many bytes there are from there on, to judge an
// icon directory's count), or nothing when it cannot be told: "BM" is 1500,
// a placeable metafile 5005 handed over at 22, and so on.
std::optional<Detected> detectType(std::span<const uint8_t> head, uint64_t available);

// The same over `file` from byte `at` on.
std::optional<Detected> detectType(FileObject& file, uint64_t at);

// Where and as what a file is handed to the filter.
struct Start {
  int16_t type;
  uint64_t offset;
};

// The start for `file` from what the caller gave: the type, or detection
// from the bytes at `offset` (0 when absent), whose own offset is then
// added. Nothing, with `error` set, when the type cannot be told (the error
// ends with "; " and `howToGive`, how this caller gives a type) or the
// offset lies past the end of the file.
std::optional<Start> resolveStart(FileObject& file, std::optional<int16_t> type,
                                  std::optional<uint64_t> offset, std::string& error,
                                  const char* howToGive = "give it with --type N");

}  // namespace dibread
