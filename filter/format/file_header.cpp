/*
 * Reads the file header by field, since two padding bytes after type would make one 14-byte block
 * read misplace fileSize onward.
 */
#include "format/file_header.h"

#include <cstring>

#include "host/file_io.h"

namespace dibfilter {

FileHeader ReadFileHeader(HostFile& file) {
  FileHeader header;
  std::memset(&header, 0, sizeof header);
  readInPlace(file, header.type);
  readInPlace(file, header.fileSize);
  readInPlace(file, header.reserved1);
  readInPlace(file, header.reserved2);
  readInPlace(file, header.dataOffset);
  return header;
}

}  // namespace dibfilter
