// dibread: the bytes of a file, and the host's file object the filter reads
// them through. Every front end (trace, the resume check, whole images,
// convert, the tests) hands the filter this one object.
//
// A Source is where the bytes come from: memory (the caller's, or owned), a
// regular file by path, or the caller's read and seek callbacks. The last
// two read ahead in blocks, so that the filter's small reads cost no system
// or callback call each.
//
// The FileObject is the record handed to the filter: Read delivers
// min(count, size - pos) bytes, Seek refuses targets outside [0, size], Tell
// reports the position (or fails on request). It also counts the filter's
// reads and watches for reads past the end of the file, which is how a
// truncated image shows.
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
  // System or callback reads made so far.
  uint64_t systemReads() const { return systemReads_; }

  // The bytes of the file from heldAt() to heldEnd() that stand in memory
  // (until the next fetch): the file object copies what lies within them
  // itself.
  const uint8_t* held() const { return held_; }
  uint64_t heldAt() const { return heldAt_; }
  uint64_t heldEnd() const { return heldEnd_; }

 protected:
  void hold(const uint8_t* bytes, uint64_t at, uint64_t count) {
    held_ = bytes;
    heldAt_ = at;
    heldEnd_ = at + count;
  }
  uint64_t size_ = 0;
  std::string error_;
  uint64_t systemReads_ = 0;

 private:
  const uint8_t* held_ = nullptr;
  uint64_t heldAt_ = 0;
  uint64_t heldEnd_ = 0;
};

// Bytes read ahead per system or callback read.
constexpr uint32_t kReadAheadBytes = 64 * 1024;

// The caller's bytes, not copied.
std::unique_ptr<Source> memorySource(const void* data, size_t size);
// Bytes the source owns.
std::unique_ptr<Source> ownedMemorySource(std::vector<uint8_t> bytes);
// A regular file by path. Null, with `error` set to the reason ("No such file
// or directory", "is a directory", "not a regular file"), when it cannot be
// opened. A pipe or device is refused rather than waited on.
std::unique_ptr<Source> pathSource(const char* path, std::string& error);
// The caller's callbacks. Null, with `error` set, when the size cannot be
// learned.
std::unique_ptr<Source> streamSource(const dibread_stream& stream, std::string& error);

class FileObject {
 public:
  explicit FileObject(std::unique_ptr<Source> source);
  virtual ~FileObject() = default;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  DIBF_HostFile* file() { return &record_.file; }
  Source& source() { return *source_; }
  uint64_t size() const { return source_->size(); }
  uint64_t pos() const { return pos_; }
  // Every Tell fails (returns 1, writes nothing).
  void setTellFails(bool fails) { tellFails_ = fails; }

  // The host's own moves, outside the filter's calls: puts pos at `to`
  // (false, pos unchanged, when `to` is past the end), and copies up to
  // `count` bytes at `at` without moving pos or counting them as read.
  bool setPos(uint64_t to);
  uint32_t peek(uint64_t at, void* into, uint32_t count);

  // Bytes delivered by Read so far, and Read calls made.
  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t readCalls() const { return readCalls_; }

  // The source failed during a Read or a peek: the reason, kept for good.
  bool failed() const { return failed_; }
  const std::string& failure() const { return source_->error(); }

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
  // What Read does when the bytes are not all held in memory, or a part read
  // is open, or the source failed.
  __attribute__((noinline)) int32_t readSlowly(void* buffer, uint32_t count, uint32_t* got);
  static int32_t Seek(DIBF_HostFile* f, uint16_t origin, int32_t offset);
  static int32_t Tell(DIBF_HostFile* f, uint32_t* pos);
  // The record the filter sees, followed by the way back to its object.
  struct Record {
    DIBF_HostFile file;
    FileObject* owner;
  };
  static FileObject* self(DIBF_HostFile* f) { return reinterpret_cast<Record*>(f)->owner; }

  Record record_{};
  std::unique_ptr<Source> source_;
  uint64_t pos_ = 0;
  bool tellFails_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t readCalls_ = 0;
  bool failed_ = false;
  bool pastEnd_ = false;
  bool partRead_ = false;
};

// A file object over bytes it owns.
class MemoryFile final : public FileObject {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  const std::vector<uint8_t>& bytes_;  // held by the source
};

// A file object over a regular file by path, read through its descriptor
// with kReadAheadBytes read ahead; never holds the whole file.
class DiskFile final : public FileObject {
 public:
  static constexpr uint32_t kReadAhead = kReadAheadBytes;
  // Null with `error` set (the reason, e.g. "No such file or directory") when
  // the file cannot be opened.
  static std::unique_ptr<DiskFile> open(const std::string& path, std::string& error);
  // System reads made so far.
  uint64_t systemReads() { return source().systemReads(); }

 private:
  explicit DiskFile(std::unique_ptr<Source> source) : FileObject(std::move(source)) {}
};

}  // namespace dibread
