// hostkit: the host's file object, over a buffer in memory or a file on
// disk. Both behave alike: Read delivers min(count, size - pos) bytes, Seek
// refuses targets outside [0, size], Tell reports pos (or fails on request).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"

namespace hostkit {

// Base of both file objects. The DIBF_HostFile record comes first, so the
// routines find their object from the pointer the filter hands back.
class FileObject {
 public:
  virtual ~FileObject() = default;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  DIBF_HostFile* file() { return &record_.file; }
  uint64_t size() const { return size_; }
  uint64_t pos() const { return pos_; }
  void setTellFails(bool fails) { tellFails_ = fails; }
  // The host's own moves, outside the filter's calls: puts pos at `to`
  // (false, pos unchanged, when `to` is past the end), and copies up to
  // `count` bytes at `at` without moving pos or counting them as read.
  bool setPos(uint64_t to);
  uint32_t peek(uint64_t at, void* into, uint32_t count);
  // Bytes delivered by Read so far, and Read calls made.
  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t readCalls() const { return readCalls_; }

 protected:
  explicit FileObject(uint64_t size);
  // Copies `count` bytes at `at` (within the file) into `into`.
  virtual bool fetch(uint64_t at, void* into, uint32_t count) = 0;
  // The bytes of the file from `at` on, `count` of them, held in memory
  // (until the next call): Read copies what lies within them itself,
  // without asking fetch.
  void hold(const uint8_t* bytes, uint64_t at, uint64_t count) {
    held_ = bytes;
    heldAt_ = at;
    heldEnd_ = at + count;
  }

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
  const uint8_t* held_ = nullptr;
  uint64_t heldAt_ = 0;
  uint64_t heldEnd_ = 0;
  uint64_t size_;
  uint64_t pos_ = 0;
  bool tellFails_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t readCalls_ = 0;
};

class MemoryFile final : public FileObject {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  bool fetch(uint64_t at, void* into, uint32_t count) override;
  std::vector<uint8_t> bytes_;
};

// Reads through the descriptor; never holds the whole file. Only regular
// files open (a pipe or device is refused rather than waited on).
//
// The filter reads in small pieces (fields, lines, 256 bytes of run-length
// codes at a time); each system read fetches kReadAhead bytes from the
// position asked for, and the reads that follow are served from them. What
// the filter sees (the bytes, Read's answers, readCalls, bytesRead) is the
// same as without it.
class DiskFile final : public FileObject {
 public:
  static constexpr uint32_t kReadAhead = 64 * 1024;

  // Null with `error` set (the reason, e.g. "No such file or directory") when
  // the file cannot be opened.
  static std::unique_ptr<DiskFile> open(const std::string& path, std::string& error);
  ~DiskFile() override;

  // System reads made so far.
  uint64_t systemReads() const { return systemReads_; }

 private:
  DiskFile(int fd, uint64_t size);
  bool fetch(uint64_t at, void* into, uint32_t count) override;
  // Up to `count` bytes at `at` from the descriptor: the bytes read, fewer
  // only at the end of the file or on an error.
  uint32_t readAt(uint64_t at, uint8_t* into, uint32_t count);
  int fd_;
  std::vector<uint8_t> ahead_;  // the bytes of the file from aheadAt_ on
  uint64_t aheadAt_ = 0;
  uint32_t aheadBytes_ = 0;
  uint64_t systemReads_ = 0;
};

}  // namespace hostkit
