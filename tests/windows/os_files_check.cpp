// The converter's file calls on Windows (os_files_win.cpp): files written
// under temporary names, publishing without and with replacing, what SIGINT
// and SIGTERM leave of them (nothing), file identities, scratch files that
// leave nothing, and standard error redirected to a file. Run by scripts/windows.sh with a
// fresh directory as its argument; prints one line per failed check.
#include <process.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dibread/os_files.h"

namespace {

namespace fs = std::filesystem;

// Decides the exit status in main. A child started by interrupted() counts in its own process, so
// its result reaches the parent only as an exit status.
int failures = 0;
int checks = 0;

// Records a failure and carries on. A caller whose later steps depend on the checked thing must
// return by itself, as the callers of pendingWith do on null.
void check(bool ok, const std::string& what) {
  ++checks;
  if (ok) return;
  ++failures;
  std::printf("os_files_check: %s\n", what.c_str());
}

void checkEq(const std::string& have, const std::string& want, const std::string& what) {
  check(have == want, what + ": have \"" + have + "\", want \"" + want + "\"");
}

// Binary mode keeps line ends as stored. A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed before the caller's next statement.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The order of directory entries is unspecified. Callers compare against no name or a single one,
// so nothing is sorted.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> all;
  for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path().filename().string());
  return all;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& n : v) s += (s.empty() ? "" : " ") + n;
  return s;
}

// A file being written for `finalPath`, holding `text`.
std::unique_ptr<dibread::PendingFile> pendingWith(const std::string& finalPath,
                                                  const std::string& text) {
  std::string error;
  auto file = dibread::PendingFile::create(finalPath, error);
  check(file != nullptr, "PendingFile::create(" + finalPath + "): " + error);
  // The text may still sit in the stream's buffer on return; interruptedChild flushes it for that
  // reason.
  if (file) std::fwrite(text.data(), 1, text.size(), file->stream());
  return file;
}

void publishing(const std::string& dir) {
  const std::string target = dir + "\\a.png";
  auto file = pendingWith(target, "new");
  if (!file) return;
  const std::string temp = file->temporaryPath();
  // The compared prefix is the directory plus a backslash and a dot, hence two characters more
  // than dir.
  checkEq(temp.substr(0, dir.size() + 2), dir + "\\.", "the temporary file's directory");
  check(temp.find(".a.png.tmp-") != std::string::npos, "a hidden temporary name: " + temp);
  check(dibread::pathExists(temp), "the temporary file exists while it is written");

  // Without replacing: an existing file is kept, and the new one dropped.
  writeText(target, "old");
  std::string error;
  // The target was written after the pending file was created, so the clash can only be noticed at
  // publishing.
  check(!file->publish(false, error), "publishing over a file succeeded");
  checkEq(error, target + " exists (--force replaces it)", "the refusal");
  checkEq(readText(target), ("old"), "the existing file");
  // Here `file` is still alive, so the refused publish itself must have removed the temporary
  // file, not the destructor.
  check(!dibread::pathExists(temp), "the temporary file of a refused file is gone");

  // Replacing.
  auto again = pendingWith(target, "new");
  if (!again) return;
  const std::string temp2 = again->temporaryPath();
  // Drops the refusal text left from the first publish, so it cannot appear in a later message.
  error.clear();
  check(again->publish(true, error), "replacing: " + error);
  checkEq(readText(target), ("new"), "the replaced file");
  check(!dibread::pathExists(temp2), "the temporary file is gone once published");

  // A new name, with '/' separators.
  const std::string fresh = dir + "/b.png";
  auto bee = pendingWith(fresh, "bee");
  if (!bee) return;
  error.clear();
  check(bee->publish(false, error), "publishing a new file: " + error);
  checkEq(readText(fresh), ("bee"), "the new file");

  // Dropped without publishing: nothing is left.
  { auto dropped = pendingWith(dir + "\\c.png", "sea"); }

  // What identifies a file: one file under two names, another file, none.
  const auto a = dibread::fileIdentity(target);
  const auto b = dibread::fileIdentity(fresh);
  check(a && b && !(*a == *b), "two files have identities of their own");
  // Differs from `target` in both letter case and separator, yet must lead to the same file.
  const auto a2 = dibread::fileIdentity(dir + "/A.PNG");
  check(a2 && a && *a2 == *a, "the same file under another spelling has its identity");
  check(!dibread::fileIdentity(dir + "\\missing.png"), "a missing file has no identity");
  // Works on the text alone: no such file is created here. Letters become lower case and '/'
  // becomes '\'.
  checkEq(dibread::sameFileKey("Out/Icon-2.PNG"), "out\\icon-2.png", "names alike but for case");
  check(dibread::freeSpace(dir).has_value(), "the free space of the folder's file system");

  dibread::removeFile(fresh);
  check(!dibread::pathExists(fresh), "removeFile leaves nothing");
  check(dibread::pathExists(dir), "pathExists on a directory");
  check(!dibread::pathExists(dir + "\\missing.png"), "pathExists on a missing file");
  // Every entry counts, dotted names too, so this also shows that the refused, replaced and
  // dropped files left no temporary behind. b.png was removed just above.
  checkEq(joined(names(dir)), ("a.png"), "what is left in the directory");
}

// A process ended by SIGINT or SIGTERM while it writes a file leaves
// nothing of it: this program run again with --interrupted.
void interrupted(const char* self, const std::string& dir) {
  for (const char* signal : {"SIGINT", "SIGTERM"}) {
    // A directory for each signal, so that leftovers of one cannot be taken for those of the
    // other.
    const std::string sub = dir + "\\" + signal;
    fs::create_directories(sub);
    // With _P_WAIT the call returns the child's exit status, or -1 if it could not be started. The
    // program path is given twice, as the file to run and as the child's argv[0].
    const intptr_t status = _spawnl(_P_WAIT, self, self, "--interrupted", signal, sub.c_str(), nullptr);
    check(status == 3, std::string(signal) + ": have exit status " + std::to_string(status) +
                           ", want 3 (the default action)");
    checkEq(joined(names(sub)), "", std::string("what ") + signal + " leaves");
  }
}

// Exit status 10 means there was no temporary file to begin with, 11 that raise came back. Both
// differ from the 3 the parent wants.
int interruptedChild(const std::string& signal, const std::string& dir) {
  auto file = pendingWith(dir + "\\a.png", "part of a picture");
  if (!file || !dibread::pathExists(file->temporaryPath())) return 10;
  // Puts the bytes into the file itself, so the signal arrives with a partly written file on disk.
  std::fflush(file->stream());
  // The signal ends the process without unwinding, so the destructor of `file` does not run and
  // cannot be what cleans up.
  std::raise(signal == "SIGINT" ? SIGINT : SIGTERM);
  return 11;
}

void scratch(const std::string& dir) {
  const std::string sub = dir + "\\scratch";
  fs::create_directories(sub);
  std::string error;
  {
    std::unique_ptr<dibread::ScratchFile> file = dibread::ScratchFile::create(sub, error);
    check(file != nullptr, "ScratchFile::create: " + error);
    if (!file) return;
    check(file->resize(uint64_t{5} << 20, error), "resize: " + error);
    uint8_t bytes[16];
    // Filled with a nonzero value first, so zeros found afterwards must have come from the read.
    std::memset(bytes, 0xEE, sizeof bytes);
    check(file->readAt(3u << 20, bytes, sizeof bytes, error), "reading unwritten bytes: " + error);
    check(std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; }),
          "bytes never written read as 0");
    const char text[] = "rows of a picture";
    // An odd offset, one byte past 4 MiB. The size of `text` includes its terminating zero, 18
    // bytes in all.
    check(file->writeAt((4u << 20) + 1, text, sizeof text, error), "writeAt: " + error);
    char back[sizeof text] = {};
    check(file->readAt((4u << 20) + 1, back, sizeof back, error), "readAt: " + error);
    check(std::memcmp(back, text, sizeof text) == 0, "readAt gives back what writeAt wrote");
    error.clear();
    // Starts 4 bytes before the 5 MiB end and asks for 8, so half the range exists. A partial read
    // has to count as a failure.
    check(!file->readAt((5u << 20) - 4, back, 8, error), "reading past the end succeeded");
    checkEq(error, ("cannot read the scratch file: cut short"), "reading past the end");
  }
  // The block above has ended, so the scratch file is closed by now.
  checkEq(joined(names(sub)), "", "what a closed scratch file leaves");
  fs::remove(sub);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the directory is cleared: the child works in a subdirectory the parent made
  // and will inspect.
  if (argc == 4 && std::string(argv[1]) == "--interrupted") return interruptedChild(argv[2], argv[3]);
  if (argc != 2) {
    std::printf("usage: os_files_check EMPTY-DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ignored;
  // Whatever the directory holds is deleted, here and again at the end. The error code overload
  // keeps a failed removal from throwing.
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  // Has to run first: its last check expects a.png alone in the directory, and the next two add
  // subdirectories.
  publishing(dir);
  interrupted(argv[0], dir);
  scratch(dir);
  // scripts/windows.sh sends standard error to a file.
  check(!dibread::standardErrorIsTerminal(), "standard error sent to a file counts as a terminal");
  fs::remove_all(dir, ignored);
  if (failures != 0) return 1;
  std::printf("os_files_check: %d checks passed\n", checks);
  return 0;
}
