// hostkit: the few operating-system calls the converter makes, in one place
// (a port replaces os_files.cpp): files written under a hidden temporary name
// and then put under their final one, scratch files that vanish when closed,
// and whether standard error is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace hostkit {

// A new file beside `finalPath` under a hidden unique name
// (DIR/.NAME.tmp-PID-N), open for writing; false, with `error` set, when it
// cannot be created.
struct TempFile {
  std::FILE* stream = nullptr;
  std::string path;
};
bool createTempFile(const std::string& finalPath, TempFile& temp, std::string& error);

// Puts the finished file `tempPath` under `finalPath`. Without `replace` an
// existing file at `finalPath` is kept (and this fails); with it, it is
// replaced in one step. On failure `tempPath` is left for the caller.
bool publishFile(const std::string& tempPath, const std::string& finalPath, bool replace,
                 std::string& error);

// Removes a file, ignoring failure.
void removeFile(const std::string& path);

// Whether something (a file, a directory, ...) exists at `path`.
bool pathExists(const std::string& path);

// A file of scratch space in `dir` with no name: nothing is left of it once
// it is closed, or when the process ends.
class ScratchFile {
 public:
  static std::unique_ptr<ScratchFile> create(const std::string& dir, std::string& error);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file `size` bytes long; bytes never written read as 0.
  bool resize(uint64_t size, std::string& error);
  bool writeAt(uint64_t at, const void* bytes, size_t count, std::string& error);
  bool readAt(uint64_t at, void* into, size_t count, std::string& error);

 private:
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_;
};

bool standardErrorIsTerminal();

// The text of the last system error (errno).
std::string lastSystemError();

}  // namespace hostkit
