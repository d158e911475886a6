#include "open/containers.h"

#include <cstring>

#include "host/file_io.h"

namespace dibfilter {
namespace {

// A four-character code, compared as it stands in the file.
struct FourCC {
  uint8_t c[4];
  bool is(const char (&code)[5]) const { return std::memcmp(c, code, 4) == 0; }
};
static_assert(sizeof(FourCC) == 4);

// The low 16 bits of the count a Read reported: all the walkers look at.
uint16_t delivered(const ReadResult& r) { return static_cast<uint16_t>(r.got); }

// A size that would move the file backwards as Seek's signed offset.
bool negativeAsOffset(uint32_t size) { return size >= 0x80000000u; }

}  // namespace

// RIFF header, then chunks back to back (no pad byte after an odd size):
//   0 "RIFF"  4 u32 size (not used)  8 form type (not read)  12 first chunk
// chunk:   0 identifier  4 u32 size  8 data
// "DISP": 4 unused bytes, then the bitmap's info header.
std::optional<uint32_t> FindDisplayChunk(HostFile& file, FilterProc&) {
  FourCC id;
  readZeroed(file, id);
  if (!id.is("RIFF")) return std::nullopt;
  skip(file, 8);
  for (;;) {
    readZeroed(file, id);
    uint32_t size;
    const bool last = delivered(readZeroed(file, size)) != 4;
    // A display chunk is taken even when its size could not be read.
    if (id.is("DISP")) {
      skip(file, 4);
      return tell(file);
    }
    if (negativeAsOffset(size)) return std::nullopt;
    skip(file, static_cast<int32_t>(size));
    if (last) return std::nullopt;
  }
}

// As above; a "LIST" chunk's data starts with its list type. Lists of other
// types are stepped over whole; inside the "page" list the walk looks for
// "imhd" and, not bounded by the list's size, goes on past its end.
bool FindPageImageChunk(HostFile& file, FilterProc&) {
  FourCC id;
  readZeroed(file, id);
  if (!id.is("RIFF")) return false;

  // Top level. Every pass reads at least one byte of an identifier, so the
  // walk moves forward even where the host refuses a skip.
  int32_t skipBy = 8;
  uint32_t size;
  for (;;) {
    skip(file, skipBy);
    if (delivered(readZeroed(file, id)) == 0) return false;
    readZeroed(file, size);
    if (id.is("LIST")) {
      FourCC listType;
      readZeroed(file, listType);
      if (listType.is("page")) break;
      // The list type is read already: the rest of the list is size - 4.
      if (negativeAsOffset(size) || size < 4) return false;
      skipBy = static_cast<int32_t>(size - 4);
    } else {
      if (negativeAsOffset(size)) return false;
      skipBy = static_cast<int32_t>(size);
    }
  }

  // Inside the page list.
  readZeroed(file, id);
  readZeroed(file, size);
  if (id.is("imhd")) return true;
  for (;;) {
    if (negativeAsOffset(size)) return false;
    skip(file, static_cast<int32_t>(size));
    if (delivered(readZeroed(file, id)) == 0) return false;
    readZeroed(file, size);
    if (id.is("imhd")) return true;
  }
}

// Windows Metafile: 0 u16 type, 2 u16 header length in words, then records:
//   0 u32 length in words (whole record)  4 u16 function  6 parameters
// Records that carry a packed bitmap, and the parameter bytes before it.
bool FindDibRecord(HostFile& file, FilterProc&) {
  struct BitmapRecordKind {
    uint16_t function;
    int32_t parameterBytes;
  };
  static constexpr BitmapRecordKind kKinds[] = {
      {0x0940, 16},  // DIB bit-block transfer
      {0x0B41, 20},  // DIB stretch bit-block transfer
      {0x0F43, 22},  // stretch DIB
  };

  skip(file, 2);
  const uint16_t headerWords = readU16(file);
  // 2 bytes of type and 2 of length are read already.
  int32_t skipBy = 2 * int32_t{headerWords} - 4;
  for (;;) {
    skip(file, skipBy);
    uint32_t words;
    if (readZeroed(file, words).status != 0) return false;
    uint16_t function;
    const ReadResult r = readZeroed(file, function);
    if (r.status != 0 || delivered(r) == 0) return false;
    for (const BitmapRecordKind& kind : kKinds) {
      if (function == kind.function) {
        skip(file, kind.parameterBytes);
        return true;
      }
    }
    // The length counts the 6 bytes just read. Doubling wraps in 32 bits; a
    // skip that is negative as Seek's offset would walk backwards forever.
    const uint32_t rest = 2 * words - 6;
    if (negativeAsOffset(rest)) return false;
    skipBy = static_cast<int32_t>(rest);
  }
}

}  // namespace dibfilter
