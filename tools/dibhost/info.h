// hostkit: what the filter tells a host about a file: its type and name and,
// per section, size, depths, palette, resolution and line order; or why it
// refused the file. Printed as a table or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "tools/dibhost/detect.h"
#include "tools/dibhost/driver.h"
#include "tools/dibhost/host_file.h"
#include "tools/dibhost/picture_sink.h"

namespace hostkit {

struct FileInfo {
  std::string input;  // the path as given
  // Why the file could not be handed to the filter (unreadable, type not
  // told, filter unusable); empty when it was.
  std::string error;
  int16_t type = 0;         // the identifier handed to VwStreamOpen
  bool typeDetected = false;
  std::optional<OpenAnswer> opened;
  // Every section start, refused ones included, in order.
  std::vector<Picture> pictures;

  // The first nonzero status: the open's, else that of a section; 0 when
  // the filter took the whole file.
  int16_t status() const;
};

// Drives `file`, handed over as `start` (the file is put at start.offset),
// through the whole file and gathers what the filter told.
FileInfo describeFile(VwGetRtnsFn getRtns, FileObject& file, const Start& start);

// The same for the file at `path`, its type detected unless given.
FileInfo describePath(VwGetRtnsFn getRtns, const std::string& path, std::optional<int16_t> type);

// One line per section (one per file for a file refused or not read), in
// columns under a heading.
std::string formatInfoTable(const std::vector<FileInfo>& files);

// A JSON array with one object per file.
std::string formatInfoJson(const std::vector<FileInfo>& files);

}  // namespace hostkit
