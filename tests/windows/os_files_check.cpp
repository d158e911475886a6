// The converter's file calls on Windows (os_files_win.cpp): temporary files,
// publishing without and with replacing, scratch files that leave nothing,
// and standard error redirected to a file. Run by scripts/windows.sh with a
// fresh directory as its argument; prints one line per failed check.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tools/dibhost/os_files.h"

namespace {

namespace fs = std::filesystem;

int failures = 0;
int checks = 0;

void check(bool ok, const std::string& what) {
  ++checks;
  if (ok) return;
  ++failures;
  std::printf("os_files_check: %s\n", what.c_str());
}

void checkEq(const std::string& have, const std::string& want, const std::string& what) {
  check(have == want, what + ": have \"" + have + "\", want \"" + want + "\"");
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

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

// A temporary file beside `finalPath` holding `text`, closed; "" on failure.
std::string tempWith(const std::string& finalPath, const std::string& text) {
  hostkit::TempFile temp;
  std::string error;
  if (!hostkit::createTempFile(finalPath, temp, error)) {
    check(false, "createTempFile(" + finalPath + "): " + error);
    return "";
  }
  std::fwrite(text.data(), 1, text.size(), temp.stream);
  check(std::fclose(temp.stream) == 0, "closing " + temp.path);
  return temp.path;
}

void publishing(const std::string& dir) {
  const std::string target = dir + "\\a.png";
  const std::string temp = tempWith(target, "new");
  checkEq(temp.substr(0, dir.size() + 2), dir + "\\.", "the temporary file's directory");
  check(temp.find(".a.png.tmp-") != std::string::npos, "a hidden temporary name: " + temp);

  // Without replacing: an existing file is kept, and so is the temporary one.
  writeText(target, "old");
  std::string error;
  check(!hostkit::publishFile(temp, target, false, error), "publishing over a file succeeded");
  checkEq(error, target + " exists (--force replaces it)", "the refusal");
  checkEq(readText(target), ("old"), "the existing file");
  check(hostkit::pathExists(temp), "the temporary file is left for the caller");

  // Replacing.
  error.clear();
  check(hostkit::publishFile(temp, target, true, error), "replacing: " + error);
  checkEq(readText(target), ("new"), "the replaced file");
  check(!hostkit::pathExists(temp), "the temporary file is gone once published");

  // A new name, with '/' separators.
  const std::string fresh = dir + "/b.png";
  const std::string temp2 = tempWith(fresh, "bee");
  error.clear();
  check(hostkit::publishFile(temp2, fresh, false, error), "publishing a new file: " + error);
  checkEq(readText(fresh), ("bee"), "the new file");

  hostkit::removeFile(fresh);
  check(!hostkit::pathExists(fresh), "removeFile leaves nothing");
  check(hostkit::pathExists(dir), "pathExists on a directory");
  check(!hostkit::pathExists(dir + "\\missing.png"), "pathExists on a missing file");
  checkEq(joined(names(dir)), ("a.png"), "what is left in the directory");
}

void scratch(const std::string& dir) {
  const std::string sub = dir + "\\scratch";
  fs::create_directories(sub);
  std::string error;
  {
    std::unique_ptr<hostkit::ScratchFile> file = hostkit::ScratchFile::create(sub, error);
    check(file != nullptr, "ScratchFile::create: " + error);
    if (!file) return;
    check(file->resize(uint64_t{5} << 20, error), "resize: " + error);
    uint8_t bytes[16];
    std::memset(bytes, 0xEE, sizeof bytes);
    check(file->readAt(3u << 20, bytes, sizeof bytes, error), "reading unwritten bytes: " + error);
    check(std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; }),
          "bytes never written read as 0");
    const char text[] = "rows of a picture";
    check(file->writeAt((4u << 20) + 1, text, sizeof text, error), "writeAt: " + error);
    char back[sizeof text] = {};
    check(file->readAt((4u << 20) + 1, back, sizeof back, error), "readAt: " + error);
    check(std::memcmp(back, text, sizeof text) == 0, "readAt gives back what writeAt wrote");
    error.clear();
    check(!file->readAt((5u << 20) - 4, back, 8, error), "reading past the end succeeded");
    checkEq(error, ("cannot read the scratch file: cut short"), "reading past the end");
  }
  checkEq(joined(names(sub)), "", "what a closed scratch file leaves");
  fs::remove(sub);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: os_files_check EMPTY-DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  publishing(dir);
  scratch(dir);
  // scripts/windows.sh sends standard error to a file.
  check(!hostkit::standardErrorIsTerminal(), "standard error sent to a file counts as a terminal");
  fs::remove_all(dir, ignored);
  if (failures != 0) return 1;
  std::printf("os_files_check: %d checks passed\n", checks);
  return 0;
}
