// dibread on Windows: the converter's files through the Win32 calls. Paths
// are taken in the ANSI code page, as the program's arguments and the C
// runtime's open() take them, and widened for the Win32 calls; both '/' and
// '\' separate directories.
#include "dibread/os_files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>

namespace dibread {

namespace {

// Tells apart the temporary files of the threads of one process.
std::atomic<uint64_t> gTempCounter{0};

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// The system's text for a Win32 error code, on one line.
std::string win32Error(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string line = n ? std::string(text, n) : "error " + std::to_string(code);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line;
}

// Where the name of `path` begins: after its last separator, or after a
// drive's colon ("C:name").
size_t nameStart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) return slash + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

std::string directoryOf(const std::string& path) {
  const size_t at = nameStart(path);
  return at == 0 ? "." : path.substr(0, at);
}

// "DIR\" (or "DIR/", "C:") ready to take a name, or "" for the current
// directory.
std::string prefixFor(const std::string& dir) {
  if (dir.empty() || dir == ".") return "";
  const char last = dir.back();
  return last == '/' || last == '\\' || (dir.size() == 2 && last == ':') ? dir : dir + "\\";
}

std::string uniqueSuffix() {
  return ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(gTempCounter.fetch_add(1));
}

// A C runtime descriptor owning `handle` (which is closed when that fails).
int descriptorOf(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// ---------------------------------------------------------------------------
// Temporary names to remove when the process is ended by a console event
// (Ctrl-C, Ctrl-Break, the console closed, logoff, shutdown) or by SIGINT or
// SIGTERM, and by sweepPendingFiles(). The handlers run on a thread of their
// own (console events) or where raise() was called, never inside the
// registry's own calls. A file still open is only marked for deletion (its
// handle shares deletion) and goes when the process's handles close.
// ---------------------------------------------------------------------------
std::mutex gPendingLock;
std::map<int, std::wstring>& pendingNames() {
  static auto* names = new std::map<int, std::wstring>;  // outlives every handler
  return *names;
}
int gNextSlot = 0;

void removePending() {
  std::lock_guard<std::mutex> lock(gPendingLock);
  for (const auto& [slot, path] : pendingNames()) DeleteFileW(path.c_str());
}

BOOL WINAPI onConsoleEvent(DWORD) {
  removePending();
  return FALSE;  // on to the next handler, and the process ends
}

extern "C" void onSignal(int signal) {
  removePending();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
    for (const int signal : {SIGINT, SIGTERM, SIGBREAK}) {
      // A signal the process handles itself or ignores is left to it.
      const auto previous = std::signal(signal, &onSignal);
      if (previous != SIG_DFL && previous != SIG_ERR) std::signal(signal, previous);
    }
  });
}

int arm(const std::string& path) {
  installHandlers();
  std::lock_guard<std::mutex> lock(gPendingLock);
  const int slot = gNextSlot++;
  pendingNames().emplace(slot, widen(path));
  return slot;
}

void disarm(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(gPendingLock);
  pendingNames().erase(slot);
}

}  // namespace

std::string lastSystemError() { return std::strerror(errno); }

void allowNamelessFiles(bool) {}

PendingFile::PendingFile(std::FILE* stream, std::string finalPath, std::string tempPath)
    : stream_(stream), finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)) {
  slot_ = arm(tempPath_);
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string& finalPath,
                                                 std::string& error) {
  const std::string dir = directoryOf(finalPath);
  const std::string start = finalPath.substr(0, nameStart(finalPath));
  const std::string base = finalPath.substr(nameStart(finalPath));
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Within the longest name the file system takes (255): the final name's
    // part cut short, at a character, when the whole would be longer.
    const std::string suffix = uniqueSuffix();
    std::string part = base;
    const size_t room = 255 - 1 - suffix.size();
    if (part.size() > room) {
      size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
      part.resize(cut);
    }
    const std::string path = start + "." + part + suffix;
    // CREATE_NEW: never an existing file. Not inherited by child processes.
    // Shared for deletion, so that the handlers can remove it while a job
    // still writes it.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      error = "cannot create a file in " + dir + ": " + win32Error(code);
      return nullptr;
    }
    const int fd = descriptorOf(h, _O_WRONLY | _O_BINARY);
    std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!stream) {
      error = "cannot write " + path + ": " + lastSystemError();
      if (fd >= 0) _close(fd);
      DeleteFileW(widen(path).c_str());
      return nullptr;
    }
    return std::unique_ptr<PendingFile>(new PendingFile(stream, finalPath, path));
  }
  error = "cannot find a free temporary name in " + dir;
  return nullptr;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!tempPath_.empty()) DeleteFileW(widen(tempPath_).c_str());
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
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (std::fflush(stream) == 0) {
    const int64_t at = _ftelli64(stream);
    if (at > 0) bytes_ = static_cast<uint64_t>(at);
  }
  if (std::fclose(stream) == 0) return true;
  error = "cannot write " + finalPath_ + ": " + lastSystemError();
  drop();
  return false;
}

bool PendingFile::publish(bool replace, std::string& error) {
  if (!finish(error)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move is refused when the file
  // exists, so that a file made meanwhile by someone else is never replaced;
  // with it, the file is replaced in one step.
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (MoveFileExW(widen(tempPath_).c_str(), widen(finalPath_).c_str(), flags)) {
    tempPath_.clear();
    drop();
    return true;
  }
  const DWORD code = GetLastError();
  if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
    error = finalPath_ + " exists (--force replaces it)";
  } else {
    error = (replace ? "cannot rename to " : "cannot write ") + finalPath_ + ": " +
            win32Error(code);
  }
  drop();
  return false;
}

// A finished file holds no handle here: nothing to raise.
void allowManyOpenFiles() {}

void sweepPendingFiles() { removePending(); }

void removeFile(const std::string& path) { DeleteFileW(widen(path).c_str()); }

bool pathExists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  // No access asked for: the file's information only, whoever holds it open.
  HANDLE h = CreateFileW(widen(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!got) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

std::string sameFileKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (char& c : key)
    if (c == '/') c = '\\';
  return key;
}

std::optional<uint64_t> freeSpace(const std::string& dir) {
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(widen(dir.empty() ? "." : dir).c_str(), &free, nullptr, nullptr))
    return std::nullopt;
  return free.QuadPart;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::string& dir, std::string& error) {
  const std::string start = prefixFor(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = start + ".rows" + uniqueSuffix();
    // Deleted by the system once its last handle closes, or the process ends.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      error = "cannot create a scratch file in " + (dir.empty() ? "." : dir) + ": " +
              win32Error(code);
      return nullptr;
    }
    const int fd = descriptorOf(h, _O_RDWR | _O_BINARY);
    if (fd < 0) {
      error = "cannot use a scratch file in " + (dir.empty() ? "." : dir) + ": " +
              lastSystemError();
      return nullptr;
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
  }
  error = "cannot find a free scratch name in " + (dir.empty() ? "." : dir);
  return nullptr;
}

ScratchFile::~ScratchFile() { _close(fd_); }

bool ScratchFile::resize(uint64_t size, std::string& error) {
  // The bytes between the old end and the new one read as 0.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (size <= INT64_MAX &&
      SetFileInformationByHandle(handleOf(fd_), FileEndOfFileInfo, &end, sizeof end))
    return true;
  error = "cannot size the scratch file: " + win32Error(GetLastError());
  return false;
}

namespace {

// An OVERLAPPED that only names the file position of a synchronous read or
// write.
OVERLAPPED at(uint64_t position) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(position);
  o.OffsetHigh = static_cast<DWORD>(position >> 32);
  return o;
}

// At most this much per ReadFile / WriteFile call (which count in DWORDs).
constexpr size_t kMaxTransfer = 1u << 30;

}  // namespace

bool ScratchFile::writeAt(uint64_t position, const void* bytes, size_t count,
                          std::string& error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    OVERLAPPED o = at(position);
    DWORD n = 0;
    const auto want = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
    if (!WriteFile(handleOf(fd_), p, want, &n, &o)) {
      error = "cannot write the scratch file: " + win32Error(GetLastError());
      return false;
    }
    if (n == 0) {
      error = "cannot write the scratch file: no room";
      return false;
    }
    p += n;
    position += n;
    count -= n;
  }
  return true;
}

bool ScratchFile::readAt(uint64_t position, void* into, size_t count, std::string& error) {
  auto* p = static_cast<uint8_t*>(into);
  while (count > 0) {
    OVERLAPPED o = at(position);
    DWORD n = 0;
    const auto want = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
    if (!ReadFile(handleOf(fd_), p, want, &n, &o)) {
      const DWORD code = GetLastError();
      error = "cannot read the scratch file: " +
              (code == ERROR_HANDLE_EOF ? std::string("cut short") : win32Error(code));
      return false;
    }
    if (n == 0) {
      error = "cannot read the scratch file: cut short";
      return false;
    }
    p += n;
    position += n;
    count -= n;
  }
  return true;
}

bool standardErrorIsTerminal() {
  if (!_isatty(_fileno(stderr))) return false;
  // _isatty also answers yes for the NUL device; only a console shows a
  // progress line, and only once it takes the escape sequences that redraw
  // it (Windows 10 and later).
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace dibread
