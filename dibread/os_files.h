// dibread: the few operating-system calls the converter makes, in one place
// (a port replaces os_files.cpp): files that take their final name only once
// complete, scratch files that vanish when closed, what identifies a file,
// the free space of a file system, and whether standard error is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace dibread {

// A file being written that takes its final name only once it is complete,
// and of which nothing outlives the process otherwise. On Linux it has no
// name until then (O_TMPFILE, then linkat), whatever ends the process. Where
// the file system has no nameless files, and on Windows, it is written under
// a hidden temporary name beside the final one (DIR/.NAME.tmp-PID-N) that is
// removed when the file is dropped, on SIGINT and SIGTERM (on Windows also a
// console's Ctrl-C, Ctrl-Break and close), and by sweepPendingFiles().
class PendingFile {
 public:
  // Null, with `error` set, when no file can be created in the final
  // path's directory.
  static std::unique_ptr<PendingFile> create(const std::string& finalPath, std::string& error);
  // Drops the file unless it was published.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() const { return stream_; }
  const std::string& finalPath() const { return finalPath_; }
  // The hidden temporary name, or "" for a file that has no name yet.
  const std::string& temporaryPath() const { return tempPath_; }

  // Writes out what the stream holds and lets go of the stream (stream()
  // is then null): the file stays pending, holding at most a descriptor,
  // until it is published or dropped. On failure the file is dropped.
  bool finish(std::string& error);

  // Bytes written, once finish() succeeded.
  uint64_t bytes() const { return bytes_; }

  // Finishes the file and puts it under its final name. Without `replace`
  // an existing file there is kept and this fails ("PATH exists (--force
  // replaces it)"); with it, it is replaced in one step. On failure the file
  // is dropped.
  bool publish(bool replace, std::string& error);

 private:
  PendingFile(std::FILE* stream, std::string finalPath, std::string tempPath);
  void drop();
  // Copies a nameless file into a new file of a hidden name, which it then is.
  bool nameToTemporary(std::string& error);
  std::FILE* stream_;
  int fd_ = -1;  // a nameless file once its stream is let go
  std::string finalPath_;
  std::string tempPath_;
  int slot_ = -1;  // where the temporary name is registered for removal
  uint64_t bytes_ = 0;
  bool dropped_ = false;
};

// Lets this process hold as many open files as the system allows it (the
// soft limit raised to the hard one), as a batch that keeps the finished
// images of a file pending until the file is done may need.
void allowManyOpenFiles();

// Removes the files this process still has under temporary names (none
// once every PendingFile was published or dropped).
void sweepPendingFiles();

// For tests of the temporary names on Linux: false makes PendingFile::create
// use them as where the file system has no nameless files (true at start;
// other systems always use them).
void allowNamelessFiles(bool allow);

// For tests on Linux: true makes a nameless file's publication go as where
// /proc is missing (its bytes copied under a hidden name, and no later file
// made nameless).
void pretendNoProc(bool missing);

// Removes a file, ignoring failure.
void removeFile(const std::string& path);

// Whether something (a file, a directory, ...) exists at `path`.
bool pathExists(const std::string& path);

// What tells one file from another, whatever names it has: the device and
// the file's number on it. Links are followed.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
  bool operator<(const FileIdentity& o) const {
    return device != o.device ? device < o.device : file < o.file;
  }
};
std::optional<FileIdentity> fileIdentity(const std::string& path);

// The form in which two file names of one directory name the same file: the
// name itself on Linux; with ASCII letters folded to lower case on Windows,
// whose file systems ignore case.
std::string sameFileKey(const std::string& name);

// Bytes an unprivileged user may still write on the file system of `dir`;
// nothing when that cannot be told.
std::optional<uint64_t> freeSpace(const std::string& dir);

// A file of scratch space in `dir` with no name: nothing is left of it once
// it is closed, or when the process ends.
class ScratchFile {
 public:
  static std::unique_ptr<ScratchFile> create(const std::string& dir, std::string& error);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file `size` bytes long; bytes never written read as 0. Where
  // the file system can, the space is taken at once, so that a full disk
  // shows here rather than in the middle of the picture.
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

}  // namespace dibread
