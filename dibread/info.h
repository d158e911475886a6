// dibread: what the filter tells a host about a file, through dibread: its
// type and name and, per section, size, depths, palette, resolution and
// line order; or why it refused the file. Printed as a table or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibread/detect.h"
#include "dibread/file_object.h"
#include "dibread/limits.h"

namespace dibread {

// What VwStreamOpen answered.
struct Opened {
  int16_t status = 0;
  std::string name;  // the filter's name for the type
};

// One section of a file, as dibread described it.
struct Picture {
  uint32_t index = 0;       // 1 for the first section of the file
  int16_t status = 0;       // VwStreamSection's answer
  bool hasHeader = false;   // false for a section start that was refused
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;       // of the delivered lines
  std::optional<uint32_t> fileDepth;  // property 237: the bit count in the file
  uint32_t flags = 0;       // of the header record
  uint32_t dpiX = 0, dpiY = 0;
  uint32_t paletteEntries = 0;
  uint64_t lines = 0;       // scan lines delivered
  // The failure codes the filter reported, in order: the first
  // DIBREAD_FAILURES_KEPT of them, and how many there were.
  std::vector<uint32_t> failures;
  uint32_t failureTotal = 0;
  bool decoded = true;      // false for an image beyond a limit: lines not decoded
  bool truncated = false;   // the file ended before the image did
  bool hasAlpha = false;    // an icon image with transparent pixels

  bool bottomUp() const { return (flags & DIBREAD_FLAG_BOTTOM_UP) != 0; }
};

struct FileInfo {
  std::string input;  // the path as given
  // Why the file could not be handed to the filter or read (unreadable, type
  // not told, filter unusable); empty when it was.
  std::string error;
  int16_t type = 0;         // the identifier handed to VwStreamOpen
  bool typeDetected = false;
  std::optional<Opened> opened;
  // Every section start, refused ones included, in order; the last one
  // may be beyond a limit.
  std::vector<Picture> pictures;
  // The limit that ended the report, named with the option that raises it;
  // empty when none was reached.
  std::string limit;

  // The first nonzero status: the open's, else that of a section; 0 when
  // the filter took the whole file.
  int16_t status() const;
};

// Drives `file` (which stays the caller's), handed over as `start`, through
// the whole file and gathers what the filter told, up to the first limit
// reached: the header of an image beyond a limit is reported, its lines
// are not decoded.
FileInfo describeFile(DIBF_GetRtnsFn getRtns, FileObject& file, const Start& start,
                      const Limits& limits = {});

// The same for the file at `path`, its type and offset as resolveStart
// takes them.
FileInfo describePath(DIBF_GetRtnsFn getRtns, const std::string& path, std::optional<int16_t> type,
                      std::optional<uint32_t> offset = std::nullopt, const Limits& limits = {});

// One line per section (one per file for a file refused or not read), in
// columns under a heading.
std::string formatInfoTable(const std::vector<FileInfo>& files);

// A JSON array with one object per file.
std::string formatInfoJson(const std::vector<FileInfo>& files);

}  // namespace dibread
