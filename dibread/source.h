// dibread: the bytes of a file, and the file object the filter reads them
// through.
//
// A Source is where the bytes come from: memory of the caller's, a regular
// file by path, or the caller's read and seek callbacks (the last two read
// ahead in blocks, so that the filter's small reads cost no system or
// callback call each). The FileObject is the host's file record handed to
// the filter: Read delivers min(count, size - pos) bytes, Seek refuses
// targets outside [0, size], Tell reports the position. It also watches for
// reads past the end of the file, which is how a truncated image shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibfilter/dibread.h"

namespace dibread {

class Source {
 public:
  virtual ~Source() = default;
  uint64_t size() const { return size_; }
  // Copies `count` bytes at `at` (the whole span lies within size()) into
  // `into`; false, with error() set to the reason, when they could not be had.
  virtual bool fetch(uint64_t at, void* into, uint32_t count) = 0;
  const std::string& error() const { return error_; }

 protected:
  uint64_t size_ = 0;
  std::string error_;
};

// The caller's bytes, not copied.
std::unique_ptr<Source> memorySource(const void* data, size_t size);

// A regular file by path. Null, with `error` set to the reason ("No such file
// or directory", "is a directory"), when it cannot be opened.
std::unique_ptr<Source> pathSource(const char* path, std::string& error);

// The caller's callbacks. Null, with `error` set, when the size cannot be
// learned.
std::unique_ptr<Source> streamSource(const dibread_stream& stream, std::string& error);

// The host's file record over a source.
class FileObject {
 public:
  explicit FileObject(Source& source);
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  DIBF_HostFile* file() { return &record_.file; }
  uint64_t size() const { return source_.size(); }
  // Puts the position at `to` outside the filter's calls; false when past the end.
  bool setPos(uint64_t to);
  // Up to `count` bytes at `at`, without moving the position or watching
  // for the end; the bytes copied.
  uint32_t peek(uint64_t at, void* into, uint32_t count);

  // The source failed during a Read: the reason, kept until cleared.
  bool failed() const { return failed_; }
  const std::string& failure() const { return source_.error(); }

  // Reads past the end. A Read that delivers nothing of what it asked for
  // counts at once; one that delivers part counts unless the filter's next
  // move on the file is a Seek back from where it stands (a run-length
  // decoder giving back bytes it read ahead but did not use). endOfCall()
  // settles a part read still open when a call into the filter returns.
  void resetPastEnd() {
    pastEnd_ = false;
    partRead_ = false;
  }
  void endOfCall() {
    if (partRead_) pastEnd_ = true;
    partRead_ = false;
  }
  bool pastEnd() const { return pastEnd_; }

 private:
  static int32_t Read(DIBF_HostFile* f, void* buffer, uint32_t count, uint32_t* got);
  static int32_t Seek(DIBF_HostFile* f, uint16_t origin, int32_t offset);
  static int32_t Tell(DIBF_HostFile* f, uint32_t* pos);
  // The record the filter sees, followed by the way back to its object.
  struct Record {
    DIBF_HostFile file;
    FileObject* owner;
  };
  static FileObject* self(DIBF_HostFile* f) { return reinterpret_cast<Record*>(f)->owner; }

  Record record_{};
  Source& source_;
  uint64_t pos_ = 0;
  bool failed_ = false;
  bool pastEnd_ = false;
  bool partRead_ = false;
};

}  // namespace dibread
