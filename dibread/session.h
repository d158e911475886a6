// dibread: one state record of the filter, driven through the filter's
// routine table the way a document host drives it, with the events of each
// call gathered into what dibread keeps of an image.
//
// The output routines find their session through the two user values the
// filter hands back with every call (no thread-local lookup), and check
// them: a call whose values are not this session's is ignored. The host
// values of the open are not offered, so the filter asks no host option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dibfilter/dibfilter.h"
#include "dibfilter/dibread.h"
#include "dibread/source.h"

namespace dibread {

// The failure codes of one image: the first DIBREAD_FAILURES_KEPT, and how
// many there were.
struct Failures {
  std::vector<uint32_t> kept;
  uint32_t total = 0;  // saturates
  void add(uint32_t code);
};

// What a section start told of its image.
struct SectionStart {
  bool hasHeader = false;
  DIBF_BitmapHeaderRecord header{};        // the last one handed over
  std::optional<uint32_t> bitCount;   // property 237: bits per pixel in the file
  bool multiImage = false;            // OutStreamInfo came with it
  std::vector<dibread_rgb> palette;   // of the last palette sent
  bool noPixels = false;              // it ended the file (OutBreak 2)
};

// Where the lines of a read go: one plain call per line. `line` may be null
// (the filter handed none); `bytes` is (width x depth + 7) / 8 of the
// section's header. A nonzero answer stops the read after that line.
struct LineTarget {
  int (*line)(void* context, const uint8_t* line, uint64_t bytes) = nullptr;
  void* context = nullptr;
};

// A saved position: VwStreamTell, then the two save blocks.
struct SavedPosition {
  int16_t tellStatus = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> section;
};

class Session {
 public:
  // A state record of the filter whose routine table `getRoutines` fills
  // (null: the linked filter's VwGetRtns).
  Session(FileObject& file, dibread_get_routines_fn getRoutines);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Empty when the session is ready; otherwise why it is not.
  const std::string& error() const { return error_; }
  // Bytes of one saved position.
  size_t savedBytes() const { return dataBytes_ + sectionBytes_; }

  // VwStreamOpen: its status, and the filter's name for the type.
  int16_t open(int16_t type, std::string& typeName);
  // VwStreamSection: its status; what it told goes into `start`, failure
  // codes into `failures`.
  int16_t section(SectionStart& start, Failures& failures);
  // VwStreamRead over the image whose lines are `lineBytes` long (as its
  // header record gives them): lines to `target`, failures to `failures`.
  int16_t read(uint64_t lineBytes, LineTarget target, Failures& failures);
  void close();

  // The kind of the last OutBreak of the most recent call.
  std::optional<uint16_t> lastBreak() const { return lastBreak_; }
  // Lines delivered by the most recent read.
  uint64_t linesRead() const { return linesRead_; }

  // Allocates the save blocks (may throw std::bad_alloc) and fills them.
  void save(SavedPosition& position);
  // The status of VwStreamSeek.
  int16_t restore(const SavedPosition& position);

  struct Access;  // for the output routines

 private:
  template <typename Fn>
  Fn routine(int index) const {
    return reinterpret_cast<Fn>(table_[static_cast<size_t>(index)]);
  }
  void beginCall(SectionStart* start, Failures* failures, LineTarget target);

  DIBF_Routine table_[DIBF_ROUTINE_TABLE_ENTRIES] = {};
  FileObject& file_;
  DIBF_FilterProc* proc_ = nullptr;
  std::string error_;
  bool open_ = false;
  DIBF_HostUser user1_ = 0;
  DIBF_HostUser user2_ = 0;
  size_t dataBytes_ = DIBF_FILTER_DATA_BYTES;
  size_t sectionBytes_ = DIBF_SECTION_DATA_BYTES;

  // The call in progress.
  SectionStart* start_ = nullptr;  // during a section start
  Failures* failures_ = nullptr;
  LineTarget target_;
  bool inPalette_ = false;
  bool stop_ = false;
  uint64_t lineBytes_ = 0;  // of the image being read
  std::optional<uint16_t> lastBreak_;
  uint64_t linesRead_ = 0;
};

}  // namespace dibread
