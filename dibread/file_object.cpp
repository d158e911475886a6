/*
 * Gives the filter a seekable view of an image's bytes, whether they lie in memory, behind a
 * descriptor or behind callbacks. The factory functions build a Source, and a FileObject owns it
 * and keeps the position. Read copies straight from the window the source has published with
 * hold(); when that does not cover the request, readSlowly clips it to the file's end and calls
 * fetch, which for descriptors and callbacks may refill a block and publish a new window. A failed
 * fetch sets failed_, which nothing clears, so later reads deliver nothing.
 */
#include "dibread/file_object.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dibread {

namespace {

class MemorySource : public Source {
 public:
  // The window spans the whole buffer from the start, so reads inside it never need fetch. Only
  // the pointer is kept: the buffer must outlive the source.
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)) {
    size_ = size;
    hold(data_, 0, size);
  }
  bool fetch(uint64_t at, void* into, uint32_t count) override {
    std::memcpy(into, data_ + at, count);
    return true;
  }

 protected:
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    hold(data_, 0, size);
  }

 private:
  const uint8_t* data_;
};

// Bytes the source owns.
class OwnedMemorySource final : public MemorySource {
 public:
  // The base is built before bytes_ exists, so it starts out empty and reset() points it at the
  // vector once that is in place. The vector is never changed afterwards, which keeps the pointer
  // valid.
  explicit OwnedMemorySource(std::vector<uint8_t> bytes)
      : MemorySource(nullptr, 0), bytes_(std::move(bytes)) {
    reset(bytes_.data(), bytes_.size());
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Serves reads from a block read ahead; reads of a block or more go
// straight through.
class ReadAheadSource : public Source {
 public:
  ReadAheadSource() : block_(kBlock) {}
  bool fetch(uint64_t at, void* into, uint32_t count) override {
    // The whole span must be in the block. With a block of 65536 bytes at 65536, a 4-byte read at
    // 131070 would end at 131074, past 131072, so the block is refilled starting at 131070.
    if (at >= blockAt_ && at + count <= blockAt_ + blockFill_) {
      std::memcpy(into, block_.data() + (at - blockAt_), count);
      return true;
    }
    // Such a read leaves the block and its window untouched, so both still match each other
    // afterwards.
    if (count >= kBlock) return readAt(at, into, count);
    // The span lies within the file, so the block holds all of it.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, size_ - at));
    // A readAt that fails midway may already have overwritten part of the block. Emptying it and
    // withdrawing the window first keeps later reads from taking those bytes for the old ones.
    blockFill_ = 0;
    hold(nullptr, 0, 0);
    if (!readAt(at, block_.data(), n)) return false;
    blockAt_ = at;
    blockFill_ = n;
    hold(block_.data(), blockAt_, blockFill_);
    std::memcpy(into, block_.data(), count);
    return true;
  }

 protected:
  // Reads exactly `count` bytes at `at`; false with error_ set otherwise.
  virtual bool readAt(uint64_t at, void* into, uint32_t count) = 0;

 private:
  static constexpr uint32_t kBlock = kReadAheadBytes;
  std::vector<uint8_t> block_;
  uint64_t blockAt_ = 0;
  uint32_t blockFill_ = 0;
};

std::string endedEarly(uint64_t at, uint64_t size) {
  return "the file ended at byte " + std::to_string(at) + ", before the " +
         std::to_string(size) + " bytes it had when opened";
}

#if defined(_WIN32)
// Owns the descriptor once constructed, and closes it on destruction.
class PathSource final : public ReadAheadSource {
 public:
  PathSource(int fd, uint64_t size) : fd_(fd) { size_ = size; }
  ~PathSource() override { ::_close(fd_); }

 protected:
  bool readAt(uint64_t at, void* into, uint32_t count) override {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    auto* out = static_cast<uint8_t*>(into);
    while (count > 0) {
      // The 64-bit offset travels as two halves: 0x100000010 becomes OffsetHigh 1 and Offset 0x10.
      // It is rebuilt on each pass because `at` moves on after a partial read.
      OVERLAPPED where{};  // the offset to read at
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD n = 0;
      ++systemReads_;
      if (!ReadFile(handle, out, count, &n, &where)) {
        error_ = "reading failed at byte " + std::to_string(at) + " (Windows error " +
                 std::to_string(GetLastError()) + ")";
        return false;
      }
      if (n == 0) {
        error_ = endedEarly(at, size_);
        return false;
      }
      out += n;
      at += n;
      count -= n;
    }
    return true;
  }

 private:
  int fd_;
};
#else
class PathSource final : public ReadAheadSource {
 public:
  PathSource(int fd, uint64_t size) : fd_(fd) { size_ = size; }
  ~PathSource() override { ::close(fd_); }

 protected:
  bool readAt(uint64_t at, void* into, uint32_t count) override {
    auto* out = static_cast<uint8_t*>(into);
    while (count > 0) {
      ++systemReads_;
      // pread takes its offset as an argument, so the descriptor's own position plays no part. It
      // may return fewer bytes than asked for, hence the loop.
      const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(at));
      // A signal interrupted the call before any byte was read; the same span is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = "reading failed at byte " + std::to_string(at) + ": " + std::strerror(errno);
        return false;
      }
      // Callers ask only for spans within size_, so an end of file here means the file has become
      // shorter since it was opened.
      if (n == 0) {
        error_ = endedEarly(at, size_);
        return false;
      }
      out += n;
      at += static_cast<uint64_t>(n);
      count -= static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};
#endif

// Keeps track of where the stream stands, so that consecutive blocks are read without a seek
// between them.
class StreamSource final : public ReadAheadSource {
 public:
  StreamSource(const dibread_stream& stream, uint64_t size, uint64_t at)
      : stream_(stream), at_(at) {
    size_ = size;
  }

 protected:
  bool readAt(uint64_t at, void* into, uint32_t count) override {
    if (at != at_) {
      const int64_t to = stream_.seek(stream_.context, static_cast<int64_t>(at), DIBREAD_SEEK_SET);
      if (to < 0 || static_cast<uint64_t>(to) != at) {
        // After a failed seek the stream could stand anywhere. kUnknown equals no offset that is
        // asked for, so the next read has to seek again.
        at_ = kUnknown;
        error_ = "the stream's seek to byte " + std::to_string(at) + " failed";
        return false;
      }
      at_ = at;
    }
    auto* out = static_cast<uint8_t*>(into);
    while (count > 0) {
      ++systemReads_;
      const int64_t n = stream_.read(stream_.context, out, count);
      // A count above the request is refused before it is used: subtracting it would wrap the
      // unsigned `count` and keep the loop running past the buffer.
      if (n < 0 || static_cast<uint64_t>(n) > count) {
        error_ = n < 0 ? "the stream's read failed at byte " + std::to_string(at_)
                       : "the stream's read gave more bytes than were asked for";
        // Set only after the message has been built from the old at_.
        at_ = kUnknown;
        return false;
      }
      if (n == 0) {
        error_ = endedEarly(at_, size_);
        return false;
      }
      out += n;
      at_ += static_cast<uint64_t>(n);
      count -= static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  static constexpr uint64_t kUnknown = UINT64_MAX;
  dibread_stream stream_;
  uint64_t at_;  // the stream's position, as far as it is known
};

}  // namespace

std::unique_ptr<Source> memorySource(const void* data, size_t size) {
  return std::make_unique<MemorySource>(data, size);
}

std::unique_ptr<Source> ownedMemorySource(std::vector<uint8_t> bytes) {
  return std::make_unique<OwnedMemorySource>(std::move(bytes));
}

#if defined(_WIN32)
std::unique_ptr<Source> pathSource(const char* path, std::string& error) {
  // Checked before opening, because _open reports a directory merely as a permission error.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "is a directory";
    return nullptr;
  }
  const int fd = ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct _stati64 st {};
  if (::_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    error = "not a regular file";
    ::_close(fd);
    return nullptr;
  }
  // If the allocation throws, no PathSource exists to close the descriptor, so it is closed here.
  try {
    return std::make_unique<PathSource>(fd, static_cast<uint64_t>(st.st_size));
  } catch (...) {
    ::_close(fd);
    throw;
  }
}
#else
std::unique_ptr<Source> pathSource(const char* path, std::string& error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // The open descriptor is examined rather than the path, so the check and the later reads concern
  // the same file even if the path is replaced meanwhile.
  struct stat st {};
  const char* notRegular = nullptr;
  if (::fstat(fd, &st) != 0)
    notRegular = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    notRegular = "is a directory";
  else if (!S_ISREG(st.st_mode))
    notRegular = "not a regular file";
  if (notRegular) {
    error = notRegular;
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<PathSource>(fd, static_cast<uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw;
  }
}
#endif

std::unique_ptr<Source> streamSource(const dibread_stream& stream, std::string& error) {
  // The position returned by the seek to the end serves as the size. The stream is left there, so
  // `end` is passed as the starting position too, and a first read at 0 seeks back.
  const int64_t end = stream.seek(stream.context, 0, DIBREAD_SEEK_END);
  if (end < 0) {
    error = "the stream's seek to its end failed, so its size is unknown";
    return nullptr;
  }
  return std::make_unique<StreamSource>(stream, static_cast<uint64_t>(end),
                                        static_cast<uint64_t>(end));
}

// ---------------------------------------------------------------------------

FileObject::FileObject(std::unique_ptr<Source> source) : source_(std::move(source)) {
  record_.file.Read = &FileObject::Read;
  record_.file.Seek = &FileObject::Seek;
  record_.file.Tell = &FileObject::Tell;
  // The callbacks receive only a DIBF_HostFile pointer. Since `file` is the first member of
  // Record, self() can cast that pointer back and find the object here.
  record_.owner = this;
}

bool FileObject::setPos(uint64_t to) {
  // A position equal to size() is allowed: it is the end of the file, where nothing is left to
  // read.
  if (to > size()) return false;
  pos_ = to;
  return true;
}

uint32_t FileObject::peek(uint64_t at, void* into, uint32_t count) {
  if (at >= size() || failed_) return 0;
  // Clips to the end of the file, as fetch requires: 16 bytes at 96 of a 100-byte file become 4.
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, size() - at));
  if (n == 0) return 0;
  if (!source_->fetch(at, into, n)) {
    failed_ = true;
    return 0;
  }
  return n;
}

namespace {

// The filter's reads are mostly a few bytes (a palette entry, a header
// field): copied inline rather than through a call.
inline void copyBytes(void* to, const uint8_t* from, uint32_t n) {
  auto* out = static_cast<uint8_t*>(to);
  if (n > 16) {
    std::memcpy(out, from, n);
  } else if (n >= 8) {
    // Two 8-byte copies that may overlap cover every length from 8 to 16: for 13 bytes they take 0
    // to 7 and 5 to 12. The next branch does the same with 4-byte copies for 4 to 7.
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) out[i] = from[i];
  }
}

}  // namespace

int32_t FileObject::Read(DIBF_HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
  FileObject* o = self(f);
  // The common case, without a frame of its own: no part read open, and all
  // of it in the bytes held in memory (which lie within the file).
  const Source& s = *o->source_;
  const uint64_t pos = o->pos_;
  // Comparing the bytes remaining with `count` avoids a sum that could overflow. A position at the
  // window's end goes the slow way, where the end of the file is noticed.
  if (!o->partRead_ && !o->failed_ && s.held() && pos >= s.heldAt() && pos < s.heldEnd() &&
      s.heldEnd() - pos >= count) {
    ++o->readCalls_;
    copyBytes(buffer, s.held() + (pos - s.heldAt()), count);
    o->pos_ = pos + count;
    o->bytesRead_ += count;
    if (got) *got = count;
    return 0;
  }
  return o->readSlowly(buffer, count, got);
}

// Returns 0 only when all of `count` was delivered. With 10 bytes left, a read of 16 delivers 10,
// opens a part read and returns 1; a Seek by -6 from there closes it quietly, while another Read
// sets pastEnd_.
int32_t FileObject::readSlowly(void* buffer, uint32_t count, uint32_t* got) {
  FileObject* o = this;
  ++o->readCalls_;
  if (o->partRead_) o->pastEnd_ = true;  // read on instead of giving back
  o->partRead_ = false;
  const uint64_t left = o->pos_ < o->size() ? o->size() - o->pos_ : 0;
  auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
  if (n > 0) {
    const Source& s = *o->source_;
    if (o->failed_) {
      n = 0;
    } else if (s.held() && o->pos_ >= s.heldAt() && o->pos_ < s.heldEnd() &&
               s.heldEnd() - o->pos_ >= n) {
      // Reached when the clipped length fits the window although the full `count` did not, as at
      // the end of a file held in memory.
      copyBytes(buffer, s.held() + (o->pos_ - s.heldAt()), n);
    } else if (!o->source_->fetch(o->pos_, buffer, n)) {
      o->failed_ = true;
      n = 0;
    }
  }
  // A source failure also leaves n short, but it says nothing about the file's length and so is
  // not counted as reading past the end. Nor is a read of zero bytes.
  if (n < count && !o->failed_) {
    if (n == 0)
      o->pastEnd_ = true;
    else
      o->partRead_ = true;
  }
  o->pos_ += n;
  o->bytesRead_ += n;
  if (got) *got = n;
  return n == count ? 0 : 1;
}

int32_t FileObject::Seek(DIBF_HostFile* f, uint16_t origin, int32_t offset) {
  FileObject* o = self(f);
  // Only a relative seek by zero or backwards counts as giving bytes back. The part read is
  // settled here even if the seek itself is then refused.
  if (o->partRead_ && !(origin == DIBF_SEEK_CUR && offset <= 0)) o->pastEnd_ = true;
  o->partRead_ = false;
  int64_t base;
  switch (origin) {
    case DIBF_SEEK_SET: base = 0; break;
    case DIBF_SEEK_CUR: base = static_cast<int64_t>(o->pos_); break;
    case DIBF_SEEK_END: base = static_cast<int64_t>(o->size()); break;
    default: return 1;
  }
  // Added in 64 bits, so a 32-bit offset cannot overflow the sum before the range check.
  const int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) > o->size()) return 1;
  o->pos_ = static_cast<uint64_t>(target);
  return 0;
}

int32_t FileObject::Tell(DIBF_HostFile* f, uint32_t* pos) {
  FileObject* o = self(f);
  if (o->tellFails_) return 1;
  if (pos) *pos = static_cast<uint32_t>(o->pos_);  // the filter's positions are 32-bit
  return 0;
}

// The cast holds because ownedMemorySource always makes an OwnedMemorySource. The base is
// initialized first, so source() is ready, and the reference lasts as long as the base keeps its
// source.
MemoryFile::MemoryFile(std::vector<uint8_t> bytes)
    : FileObject(ownedMemorySource(std::move(bytes))),
      bytes_(static_cast<OwnedMemorySource&>(source()).bytes()) {}

std::unique_ptr<DiskFile> DiskFile::open(const std::string& path, std::string& error) {
  std::unique_ptr<Source> source = pathSource(path.c_str(), error);
  if (!source) return nullptr;
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<DiskFile>(new DiskFile(std::move(source)));
}

}  // namespace dibread
