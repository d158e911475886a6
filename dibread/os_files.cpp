#include "dibread/os_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dibread {

namespace {

// Tells apart the temporary files of the threads of one process.
std::atomic<uint64_t> gTempCounter{0};

std::atomic<bool> gNamelessAllowed{true};
// For tests: behave as where /proc is missing.
std::atomic<bool> gNoProc{false};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string uniqueSuffix() {
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter.fetch_add(1));
}

// A hidden unique name beside `finalPath`, within the longest name the file
// system takes (the final name's part cut short, at a character, when the
// whole would be longer).
std::string temporaryName(const std::string& finalPath) {
  const std::string suffix = uniqueSuffix();
  std::string base = baseOf(finalPath);
  const size_t room = NAME_MAX - 1 - suffix.size();
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return directoryOf(finalPath) + "/." + base + suffix;
}

// ---------------------------------------------------------------------------
// Temporary names to remove when SIGINT, SIGTERM or SIGHUP ends the process.
// The handler may run at any moment on any thread, so it only reads slots
// that are armed and calls unlink, and a slot is filled before it is armed
// and disarmed before it is filled again. One slot per file being written:
// a job writes one at a time, and there are at most 1024 jobs.
// ---------------------------------------------------------------------------
constexpr int kSlots = 1100;
constexpr int kFree = 0, kBusy = 1, kArmed = 2;

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
std::atomic<Slot*> gSlots[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeAndResignal(int signal) {
  const int saved = errno;
  for (std::atomic<Slot*>& s : gSlots) {
    Slot* slot = s.load();
    if (slot && slot->state.load() == kArmed) ::unlink(slot->path);
  }
  errno = saved;
  // SA_RESETHAND put back the default action: the signal ends the process
  // once this handler returns.
  ::raise(signal);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : kSignals) {
      struct sigaction previous {};
      if (::sigaction(signal, nullptr, &previous) != 0) continue;
      // A signal the process ignores or handles itself is left to it.
      if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) continue;
      struct sigaction action {};
      action.sa_handler = &removeAndResignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

// Registers `path` for removal; the slot, or -1 when none is free or the
// path is too long to keep.
int arm(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  installHandlers();
  for (int i = 0; i < kSlots; ++i) {
    Slot* slot = gSlots[i].load();
    if (!slot) {
      auto* fresh = new Slot;
      if (gSlots[i].compare_exchange_strong(slot, fresh)) {
        slot = fresh;
      } else {
        delete fresh;
      }
    }
    int expected = kFree;
    if (!slot->state.compare_exchange_strong(expected, kBusy)) continue;
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->state.store(kArmed);
    return i;
  }
  return -1;
}

void disarm(int i) {
  if (i < 0) return;
  Slot* slot = gSlots[i].load();
  slot->state.store(kBusy);
  slot->path[0] = '\0';
  slot->state.store(kFree);
}

// Puts the nameless file of `fd` under `path`; false (errno set) when the
// path exists or the link cannot be made.
bool linkNameless(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // No /proc: the descriptor itself (needs the right to search any path).
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

std::string publishError(const std::string& finalPath) {
  return errno == EEXIST ? finalPath + " exists (--force replaces it)"
                         : "cannot write " + finalPath + ": " + lastSystemError();
}

}  // namespace

std::string lastSystemError() { return std::strerror(errno); }

void allowNamelessFiles(bool allow) { gNamelessAllowed = allow; }

void pretendNoProc(bool missing) { gNoProc = missing; }

PendingFile::PendingFile(std::FILE* stream, std::string finalPath, std::string tempPath)
    : stream_(stream), finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)) {
  if (!tempPath_.empty()) slot_ = arm(tempPath_);
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string& finalPath,
                                                 std::string& error) {
  const std::string dir = directoryOf(finalPath);
  int fd = -1;
  std::string tempPath;
  // Read and write: a file that cannot be linked is copied (nameToTemporary).
  if (gNamelessAllowed) fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  // Without nameless files (EISDIR, EOPNOTSUPP, ...): a hidden unique name.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const std::string path = temporaryName(finalPath);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempPath = path;
    } else if (errno != EEXIST) {
      error = "cannot create a file in " + dir + ": " + lastSystemError();
      return nullptr;
    }
  }
  if (fd < 0) {
    error = "cannot find a free temporary name in " + dir;
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "wb");
  if (!stream) {
    error = "cannot write " + finalPath + ": " + lastSystemError();
    ::close(fd);
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return nullptr;
  }
  return std::unique_ptr<PendingFile>(new PendingFile(stream, finalPath, tempPath));
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  disarm(slot_);
  slot_ = -1;
  tempPath_.clear();
  dropped_ = true;
}

bool PendingFile::finish(std::string& error) {
  if (dropped_) {
    error = "cannot write " + finalPath_ + ": the file was dropped";
    return false;
  }
  if (!stream_) return true;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (ok) {
    const off_t at = ::ftello(stream_);
    if (at > 0) bytes_ = static_cast<uint64_t>(at);
  }
  // A nameless file lives as long as a descriptor of it.
  if (ok && tempPath_.empty()) ok = (fd_ = ::fcntl(::fileno(stream_), F_DUPFD_CLOEXEC, 0)) >= 0;
  if (ok) {
    ok = std::fclose(stream_) == 0;
    stream_ = nullptr;
  }
  if (ok) return true;
  error = "cannot write " + finalPath_ + ": " + lastSystemError();
  drop();
  return false;
}

bool PendingFile::nameToTemporary(std::string& error) {
  int out = -1;
  std::string path;
  for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
    path = temporaryName(finalPath_);
    out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    error = "cannot write " + finalPath_ + ": " + lastSystemError();
    return false;
  }
  tempPath_ = path;
  slot_ = arm(tempPath_);
  std::vector<char> block(1 << 16);
  bool ok = true;
  for (off_t at = 0; ok;) {
    const ssize_t n = ::pread(fd_, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t put = 0; ok && put < n;) {
      const ssize_t w = ::write(out, block.data() + put, static_cast<size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) put += w;
    }
    at += n;
  }
  ok = ::close(out) == 0 && ok;
  ::close(fd_);
  fd_ = -1;
  if (!ok) error = "cannot write " + finalPath_ + ": " + lastSystemError();
  return ok;
}

bool PendingFile::publish(bool replace, std::string& error) {
  if (!finish(error)) return false;
  bool done = false;
  if (tempPath_.empty()) {
    // Nameless files that cannot be given a name here (no /proc, and no
    // right to link the descriptor itself): this one is copied under a
    // hidden name, and no later one is made nameless.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (gNoProc || (::access(self.c_str(), F_OK) != 0 && errno == ENOENT)) {
      gNamelessAllowed = false;
      if (!nameToTemporary(error)) {
        drop();
        return false;
      }
    }
  }
  if (tempPath_.empty()) {
    // Nameless: a name refused when the file exists, or, to replace, a
    // hidden name first and then the final one in one step.
    if (!replace) {
      done = linkNameless(fd_, finalPath_);
    } else {
      std::string temp;
      done = false;
      for (int attempt = 0; attempt < 100 && !done; ++attempt) {
        temp = temporaryName(finalPath_);
        done = linkNameless(fd_, temp);
        if (!done && errno != EEXIST) break;
      }
      if (done && ::rename(temp.c_str(), finalPath_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        done = false;
      }
    }
    if (!done) error = publishError(finalPath_);
  } else if (replace) {
    done = ::rename(tempPath_.c_str(), finalPath_.c_str()) == 0;
    if (!done) error = "cannot rename to " + finalPath_ + ": " + lastSystemError();
  } else {
    // A second name that is refused when the file exists, so that a file made
    // meanwhile by someone else is never replaced.
    done = ::link(tempPath_.c_str(), finalPath_.c_str()) == 0;
    if (!done) error = publishError(finalPath_);
  }
  // The temporary name (when there is one) goes; the final one stays.
  drop();
  return done;
}

void allowManyOpenFiles() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void sweepPendingFiles() {
  for (std::atomic<Slot*>& s : gSlots) {
    Slot* slot = s.load();
    int expected = kArmed;
    if (slot && slot->state.compare_exchange_strong(expected, kBusy)) {
      ::unlink(slot->path);
      slot->state.store(kFree);
    }
  }
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string sameFileKey(const std::string& name) { return name; }

std::optional<uint64_t> freeSpace(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  return uint64_t{fs.f_bavail} * fs.f_frsize;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::string& dir, std::string& error) {
  const int nameless = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (nameless >= 0) return std::unique_ptr<ScratchFile>(new ScratchFile(nameless));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/.rows" + uniqueSuffix();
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
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    error = "cannot size the scratch file: " + std::to_string(size) + " bytes";
    return false;
  }
  // The space taken now where the file system can (others leave the file sparse).
  if (size > 0 && ::fallocate(fd_, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    error = "cannot make room for a scratch file of " + std::to_string(size) +
            " bytes: " + lastSystemError();
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  error = "cannot size the scratch file: " + lastSystemError();
  return false;
}

bool ScratchFile::writeAt(uint64_t at, const void* bytes, size_t count, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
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

}  // namespace dibread
