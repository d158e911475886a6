/*
 * Does the POSIX file work of the converter. An output file starts in createTempFile, which hands
 * the caller a stream and a path in the final file's directory; publishFile then renames or links
 * it into place, or removeFile drops it. ScratchFile wraps a descriptor whose name is already gone
 * and moves whole ranges at explicit positions. Both kinds of temporary name draw on one
 * process-wide counter.
 */
#include "tools/dibhost/os_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostkit {

namespace {

// Tells apart the temporary files of the threads of one process.
std::atomic<uint64_t> gTempCounter{0};

// "out/a.png" gives "out" and "a.png" gives "."; "/a.png" needs its own case, as the text before
// its slash is empty.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Later calls may overwrite errno, so call this straight after the one that failed.
std::string lastSystemError() { return std::strerror(errno); }

bool createTempFile(const std::string& finalPath, TempFile& temp, std::string& error) {
  const std::string dir = directoryOf(finalPath);
  const std::string base = baseOf(finalPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(gTempCounter.fetch_add(1));
    // O_EXCL refuses a name already taken instead of opening that file; the loop then tries the
    // next counter value. The umask narrows 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = "cannot create a file in " + dir + ": " + lastSystemError();
      return false;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
      // The message is built before close and unlink, which could change errno.
      error = "cannot write " + path + ": " + lastSystemError();
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    // temp is filled in only on success; from here the stream and the file are the caller's to
    // finish.
    temp.stream = stream;
    temp.path = path;
    return true;
  }
  error = "cannot find a free temporary name in " + dir;
  return false;
}

bool publishFile(const std::string& tempPath, const std::string& finalPath, bool replace,
                 std::string& error) {
  if (replace) {
    // rename works only within one file system, which a temporary file in the same directory
    // satisfies.
    if (::rename(tempPath.c_str(), finalPath.c_str()) == 0) return true;
    error = "cannot rename to " + finalPath + ": " + lastSystemError();
    return false;
  }
  // A second name that is refused when the file exists, so that a file made
  // meanwhile by someone else is never replaced.
  if (::link(tempPath.c_str(), finalPath.c_str()) != 0) {
    error = errno == EEXIST ? finalPath + " exists (--force replaces it)"
                            : "cannot write " + finalPath + ": " + lastSystemError();
    return false;
  }
  ::unlink(tempPath.c_str());
  // The file already stands under its final name, so the result of the unlink does not matter.
  return true;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

bool pathExists(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, so a dangling symbolic link counts as existing, just as link()
  // refuses its name.
  return ::lstat(path.c_str(), &st) == 0;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::string& dir, std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/.rows.tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(gTempCounter.fetch_add(1));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = "cannot create a scratch file in " + dir + ": " + lastSystemError();
      return nullptr;
    }
    // Nameless from now on: the space goes back when the descriptor closes.
    ::unlink(path.c_str());
    return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
  }
  error = "cannot find a free scratch name in " + dir;
  return nullptr;
}

ScratchFile::~ScratchFile() { ::close(fd_); }

bool ScratchFile::resize(uint64_t size, std::string& error) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  error = "cannot size the scratch file: " + lastSystemError();
  return false;
}

// pwrite may take fewer bytes than asked: if 60 of 100 go out at position 0, the next round writes
// 40 at 60.
bool ScratchFile::writeAt(uint64_t at, const void* bytes, size_t count, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is a failure too, or the loop could go round without progress.
    if (n <= 0) {
      error = "cannot write the scratch file: " + (n < 0 ? lastSystemError() : "no room");
      return false;
    }
    p += n;
    at += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool ScratchFile::readAt(uint64_t at, void* into, size_t count, std::string& error) {
  auto* p = static_cast<uint8_t*>(into);
  while (count > 0) {
    const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the end of the file: the range reaches beyond its size.
    if (n <= 0) {
      error = "cannot read the scratch file: " + (n < 0 ? lastSystemError() : "cut short");
      return false;
    }
    p += n;
    at += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace hostkit
