// bench/: the peers that run as processes of their own. Pillow is timed
// inside its interpreter (bench/peer_pillow.py, started once and kept); an
// ImageMagick decode is timed as the whole process, start to exit. The
// equal-terms contenders in Python (bench/peer_python.py) run the same way.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

namespace dibbench {

class PillowPeer {
 public:
  // Starts `python` (Debian's, which has python3-pil) on `script`; not
  // running (running() false) when either is missing or Pillow is not
  // installed.
  PillowPeer(const std::string& python, const std::string& script);
  ~PillowPeer();
  PillowPeer(const PillowPeer&) = delete;
  PillowPeer& operator=(const PillowPeer&) = delete;

  bool running() const { return to_ != nullptr; }
  // Reads the file at `path` into the interpreter; false when Pillow cannot
  // decode it (`kind`: "bmp" or "ico").
  bool load(const std::string& path, const char* kind);
  // Seconds of `runs` decodes of the file loaded; nullopt if it failed.
  std::optional<double> time(int runs);
  // One line of any other question the script answers, and its answer
  // (bench/peer_python.py's questions).
  std::optional<std::string> request(const std::string& line) {
    return running() ? ask(line) : std::nullopt;
  }

 private:
  std::optional<std::string> ask(const std::string& line);
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// ImageMagick's command that decodes `path` to 8-bit R,G,B and writes it to
// /dev/null (convert-im6.q16, or magick), or "" when none is installed.
std::string imageMagickCommand();
// Seconds of one whole process decoding `path`; nullopt when it failed.
std::optional<double> imageMagickDecode(const std::string& command, const std::string& path);

}  // namespace dibbench
