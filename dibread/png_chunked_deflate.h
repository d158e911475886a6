// dibread: the image data of a PNG file (filtered rows, deflated in one
// zlib stream) made with zlib from rows handed over one at a time, top row
// first, without holding the picture.
//
// The rows are cut into chunks of about kChunkBytes; each chunk is filtered
// and deflated on its own, with the 32 KiB of filtered bytes in front of it
// as its dictionary (so that matches still reach back across the cut) and
// ends on a byte boundary, so the chunks join into one stream, with one
// Adler-32 over all of them at its end. The cuts depend only on the
// picture's size, so the bytes are the same whoever compresses the chunks:
// with a crew, chunks are compressed on the threads that have a hand free
// while the caller goes on. A picture of one chunk is one plain zlib stream,
// the very bytes zlib makes of it in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "dibread/work_crew.h"

namespace dibread {

struct DeflateShape {
  size_t rowBytes = 0;  // without the filter byte
  uint32_t rows = 0;
  bool adaptive = false;  // RGB: a filter chosen per row (else none)
  size_t bpp = 1;         // bytes per pixel, for the filters
  int level = 6;          // zlib's 0 to 9
  // The whole stream's input: rows x (rowBytes + 1).
  uint64_t imageBytes() const { return uint64_t{rows} * (rowBytes + 1); }
};

class ChunkedDeflate {
 public:
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  static constexpr size_t kDictionaryBytes = 32768;

  // Hands the compressed bytes over in order; false stops the stream (a
  // write error: the sink keeps its reason).
  using Output = std::function<bool(const uint8_t* bytes, size_t count)>;

  ChunkedDeflate(const DeflateShape& shape, WorkCrew* crew, Output output);
  // Waits for the chunks still being compressed.
  ~ChunkedDeflate();
  ChunkedDeflate(const ChunkedDeflate&) = delete;
  ChunkedDeflate& operator=(const ChunkedDeflate&) = delete;

  // The next row (rowBytes bytes). Every call answers false once anything
  // failed; error() tells why (empty when the output refused).
  bool addRow(const uint8_t* row);
  // After the last row: the rest of the stream.
  bool finish();
  const std::string& error() const { return error_; }

  struct Chunk;

 private:
  // The chunk that starts at nextRow_, with the rows it carries over from
  // `previous`.
  std::unique_ptr<Chunk> nextChunk(const Chunk* previous) const;
  // Hands the full chunk to the crew or compresses it here.
  bool submit();
  // Writes the chunks at the front that are compressed; with `all`, or when
  // as many are pending as may be, waits for them.
  bool drain(bool all);
  bool emit(Chunk& chunk);
  bool fail(const std::string& why);
  void waitForAll();

  DeflateShape shape_;
  WorkCrew* crew_;
  Output output_;
  uint32_t rowsPerChunk_ = 1;
  uint32_t dictionaryRows_ = 0;  // rows before a chunk that hold its dictionary
  uint32_t nextRow_ = 0;
  std::unique_ptr<Chunk> filling_;
  std::deque<std::unique_ptr<Chunk>> pending_;  // compressed or being compressed, in order
  size_t maxPending_ = 1;
  uint32_t adler_ = 1;  // of the stream's input so far
  bool ended_ = false;  // the last chunk was written
  bool failed_ = false;
  std::string error_;
};

}  // namespace dibread
