/*
 * Serves a filter's read, seek and tell calls from memory or from a disk file. The callbacks
 * recover the FileObject from the record they are given, keep its position and clip reads to the
 * size fixed at construction. Bytes come from the held window when it covers the whole request,
 * and otherwise from the derived class's fetch. MemoryFile holds its entire content from the
 * start, while DiskFile moves the window with each refill of its read-ahead.
 */
#include "tools/hostkit/host_file.h"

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

namespace hostkit {

// The record points back to this object, so it is usable only while the object stays at its
// address.
FileObject::FileObject(uint64_t size) : size_(size) {
  record_.file.Read = &FileObject::Read;
  record_.file.Seek = &FileObject::Seek;
  record_.file.Tell = &FileObject::Tell;
  record_.owner = this;
}

// Answers 0 when the full count was delivered and 1 otherwise, but a short read still counts: with
// 10 bytes left and 16 asked for, `got` is 10 and the position moves to the end.
int32_t FileObject::Read(DIBF_HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
  FileObject* o = self(f);
  ++o->readCalls_;
  const uint64_t left = o->pos_ < o->size_ ? o->size_ - o->pos_ : 0;
  auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
  if (n > 0) {
    // The window has to cover all n bytes; a partial hit goes to fetch. Testing against heldEnd_
    // first keeps the subtraction from wrapping.
    if (o->pos_ >= o->heldAt_ && o->pos_ < o->heldEnd_ && o->heldEnd_ - o->pos_ >= n)
      std::memcpy(buffer, o->held_ + (o->pos_ - o->heldAt_), n);
    else if (!o->fetch(o->pos_, buffer, n))
      n = 0;
  }
  // After a failed fetch n is 0, so the position stays where it was.
  o->pos_ += n;
  o->bytesRead_ += n;
  *got = n;
  return n == count ? 0 : 1;
}

int32_t FileObject::Seek(DIBF_HostFile* f, uint16_t origin, int32_t offset) {
  FileObject* o = self(f);
  int64_t base;
  switch (origin) {
    case DIBF_SEEK_SET: base = 0; break;
    case DIBF_SEEK_CUR: base = static_cast<int64_t>(o->pos_); break;
    case DIBF_SEEK_END: base = static_cast<int64_t>(o->size_); break;
    default: return 1;
  }
  const int64_t target = base + offset;
  // The end itself is a valid target, anything beyond it is refused and leaves the position alone.
  // In a 100-byte file, -20 from the end gives 80.
  if (target < 0 || target > static_cast<int64_t>(o->size_)) return 1;
  o->pos_ = static_cast<uint64_t>(target);
  return 0;
}

int32_t FileObject::Tell(DIBF_HostFile* f, uint32_t* pos) {
  FileObject* o = self(f);
  if (o->tellFails_) return 1;
  *pos = static_cast<uint32_t>(o->pos_);
  return 0;
}

bool FileObject::setPos(uint64_t to) {
  if (to > size_) return false;
  pos_ = to;
  return true;
}

// Leaves pos_ and the read counters untouched. The count is clipped at the end of the file, and a
// failed fetch gives 0, not a partial count.
uint32_t FileObject::peek(uint64_t at, void* into, uint32_t count) {
  if (at >= size_) return 0;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - at));
  return n > 0 && fetch(at, into, n) ? n : 0;
}

MemoryFile::MemoryFile(std::vector<uint8_t> bytes)
    : FileObject(bytes.size()), bytes_(std::move(bytes)) {
  // With everything held, Read copies straight from the vector, and fetch is left to serve peek.
  hold(bytes_.data(), 0, bytes_.size());
}

bool MemoryFile::fetch(uint64_t at, void* into, uint32_t count) {
  std::memcpy(into, bytes_.data() + at, count);
  return true;
}

#if defined(_WIN32)
// Windows: a C runtime descriptor, read at a position through its handle.
std::unique_ptr<DiskFile> DiskFile::open(const std::string& path, std::string& error) {
  // Asked first because _open reports a directory merely as a permission error.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "is a directory";
    return nullptr;
  }
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct _stati64 st {};
  const char* notRegular = nullptr;
  if (::_fstati64(fd, &st) != 0)
    notRegular = std::strerror(errno);
  else if ((st.st_mode & _S_IFMT) != _S_IFREG)
    notRegular = "not a regular file";
  if (notRegular) {
    error = notRegular;
    ::_close(fd);
    return nullptr;
  }
  return std::unique_ptr<DiskFile>(new DiskFile(fd, static_cast<uint64_t>(st.st_size)));
}

DiskFile::~DiskFile() { ::_close(fd_); }

uint32_t DiskFile::readAt(uint64_t at, uint8_t* into, uint32_t count) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  uint32_t done = 0;
  while (done < count) {
    OVERLAPPED where{};  // the offset to read at, as pread takes it
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    ++systemReads_;
    // An error and the end of the file both stop the loop, and the caller sees either as a short
    // count.
    if (!ReadFile(handle, into + done, count - done, &n, &where) || n == 0) break;
    done += n;
    at += n;
  }
  return done;
}
#else
std::unique_ptr<DiskFile> DiskFile::open(const std::string& path, std::string& error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check for a regular
  // file then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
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
  return std::unique_ptr<DiskFile>(new DiskFile(fd, static_cast<uint64_t>(st.st_size)));
}

DiskFile::~DiskFile() { ::close(fd_); }

uint32_t DiskFile::readAt(uint64_t at, uint8_t* into, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    ++systemReads_;
    const ssize_t n = ::pread(fd_, into + done, count - done, static_cast<off_t>(at));
    // A read interrupted by a signal has delivered nothing, so the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return done;
}
#endif

DiskFile::DiskFile(int fd, uint64_t size) : FileObject(size), fd_(fd), ahead_(kReadAhead) {}

// Takes what the read-ahead has and reads the rest. If it holds 100 to 199 and 50 bytes are wanted
// at 180, 20 are copied and the other 30 come from a refill at 200. On false the front of the
// buffer may already be written, so its content must not be used.
bool DiskFile::fetch(uint64_t at, void* into, uint32_t count) {
  auto* out = static_cast<uint8_t*>(into);
  // What the read-ahead holds from `at` on.
  if (at >= aheadAt_ && at - aheadAt_ < aheadBytes_) {
    const auto held = static_cast<uint32_t>(aheadAt_ + aheadBytes_ - at);
    const uint32_t n = std::min(count, held);
    std::memcpy(out, ahead_.data() + (at - aheadAt_), n);
    out += n;
    at += n;
    count -= n;
  }
  if (count == 0) return true;
  // A read as large as the read-ahead goes straight into the caller's buffer.
  if (count >= kReadAhead) return readAt(at, out, count) == count;
  // The caller asks only within the file, so `want` is at least `count`.
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(kReadAhead, size() - at));
  aheadAt_ = at;
  aheadBytes_ = readAt(at, ahead_.data(), want);
  // Needed after each refill: Read copies from the window without asking fetch, and the old bounds
  // would describe bytes that have been overwritten.
  hold(ahead_.data(), aheadAt_, aheadBytes_);
  if (aheadBytes_ < count) return false;
  std::memcpy(out, ahead_.data(), count);
  return true;
}

}  // namespace hostkit
