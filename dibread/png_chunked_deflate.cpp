#include "dibread/png_chunked_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "dibread/png_filter.h"

namespace dibread {

namespace {

constexpr size_t kAdlerPiece = size_t{1} << 30;

// The deflate window: 32 KiB, or for a small image the smallest power of two
// of at least 512 bytes that still holds it (its whole data plus deflate's
// look-ahead), which is what libpng picks too: the same bytes come out.
int windowBitsFor(uint64_t imageBytes) {
  int bits = 15;
  if (imageBytes <= 16384) {
    uint64_t half = uint64_t{1} << (bits - 1);
    while (imageBytes + 262 <= half) {
      half >>= 1;
      --bits;
    }
  }
  return bits == 8 ? 9 : bits;  // zlib does not take a window of 256 bytes
}

}  // namespace

struct ChunkedDeflate::Chunk {
  uint32_t firstRow = 0;  // the first row it compresses
  uint32_t rows = 0;      // the rows it compresses
  uint32_t leadRows = 0;  // rows in front of it, filtered for the dictionary
  bool hasPrior = false;  // raw starts with the row above the first lead row
  bool last = false;
  std::vector<uint8_t> raw;  // [prior] lead rows, rows: rowBytes each, as given
  uint32_t rawRows = 0;      // rows in raw so far
  uint32_t capacity = 0;     // rows raw has room for
  // Set by the compression.
  std::vector<uint8_t> out;
  // The Adler-32 of the compressed rows' filtered bytes, per piece of at
  // most kAdlerPiece bytes (zlib combines checksums over lengths of a long,
  // which may be 32 bits).
  std::vector<uint32_t> adlers;
  std::string error;
  std::atomic<bool> done{false};

  bool first() const { return firstRow == 0; }
};

namespace {

using Chunk = ChunkedDeflate::Chunk;

// Filters the chunk's rows (and its lead rows, for the dictionary) and
// deflates them; sets out, adler or error. Runs on any thread.
void compress(Chunk& c, const DeflateShape& shape) {
  const size_t stride = shape.rowBytes + 1;
  z_stream z{};
  bool deflating = false;
  try {
    const size_t held = size_t{c.leadRows} + c.rows;
    std::vector<uint8_t> filtered(held * stride);
    std::vector<uint8_t> zeros(c.hasPrior ? 0 : shape.rowBytes, 0);
    const uint8_t* prior = c.hasPrior ? c.raw.data() : zeros.data();
    const uint8_t* row = c.raw.data() + (c.hasPrior ? shape.rowBytes : 0);
    for (size_t i = 0; i < held; ++i) {
      filterRow(shape.adaptive, shape.bpp, row, prior, shape.rowBytes,
                filtered.data() + i * stride);
      prior = row;
      row += shape.rowBytes;
    }
    std::vector<uint8_t>().swap(c.raw);

    const uint8_t* data = filtered.data() + size_t{c.leadRows} * stride;
    const size_t size = size_t{c.rows} * stride;
    // Filtered rows deflate best with the strategy made for them.
    const int strategy = shape.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    // The first chunk starts the zlib stream (its header); the others are
    // raw deflate that continues it.
    const int windowBits = c.first() ? windowBitsFor(shape.imageBytes()) : -15;
    if (deflateInit2(&z, shape.level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK) {
      c.error = "zlib: out of memory";
      return;
    }
    deflating = true;
    if (!c.first()) {
      const size_t lead = size_t{c.leadRows} * stride;
      const size_t n = std::min(lead, ChunkedDeflate::kDictionaryBytes);
      if (n > 0 && deflateSetDictionary(&z, data - n, static_cast<uInt>(n)) != Z_OK) {
        c.error = "zlib: cannot set the dictionary";
        deflateEnd(&z);
        return;
      }
    }
    c.out.resize(deflateBound(&z, static_cast<uLong>(
                                      std::min<size_t>(size, ChunkedDeflate::kChunkBytes * 2))) +
                 64);
    size_t produced = 0;
    const uint8_t* next = data;
    size_t left = size;
    // deflate takes at most UINT_MAX bytes at a time; the chunk ends with
    // the stream (last) or on a byte boundary, so that the next joins it.
    const int end = c.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const size_t n = std::min<size_t>(left, UINT_MAX);
      z.next_in = const_cast<uint8_t*>(next);
      z.avail_in = static_cast<uInt>(n);
      const int flush = n == left ? end : Z_NO_FLUSH;
      int status;
      do {
        if (produced == c.out.size()) c.out.resize(c.out.size() * 2);
        const size_t room = std::min<size_t>(c.out.size() - produced, UINT_MAX);
        z.next_out = c.out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        status = deflate(&z, flush);
        produced += room - z.avail_out;
        if (status == Z_STREAM_ERROR) {
          c.error = "zlib: stream error";
          deflateEnd(&z);
          return;
        }
      } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
      next += n;
      left -= n;
      if (left == 0) break;
    }
    c.out.resize(produced);
    for (size_t at = 0; at < size; at += kAdlerPiece) {
      const size_t n = std::min(size - at, kAdlerPiece);
      c.adlers.push_back(static_cast<uint32_t>(adler32(1, data + at, static_cast<uInt>(n))));
    }
  } catch (const std::bad_alloc&) {
    c.error = "out of memory";
  }
  if (deflating) deflateEnd(&z);
}

}  // namespace

ChunkedDeflate::ChunkedDeflate(const DeflateShape& shape, WorkCrew* crew, Output output)
    : shape_(shape), crew_(crew), output_(std::move(output)) {
  const size_t stride = shape_.rowBytes + 1;
  rowsPerChunk_ = static_cast<uint32_t>(std::clamp<size_t>(kChunkBytes / stride, 1, shape_.rows));
  dictionaryRows_ = static_cast<uint32_t>((kDictionaryBytes + stride - 1) / stride);
  // Chunks compressed or in compression at a time: bounds the memory while
  // the crew's threads are busy with them.
  maxPending_ = crew_ ? 12 : 1;
}

ChunkedDeflate::~ChunkedDeflate() { waitForAll(); }

void ChunkedDeflate::waitForAll() {
  for (const std::unique_ptr<Chunk>& c : pending_) {
    if (!c->done.load(std::memory_order_acquire))
      crew_->helpUntil([&] { return c->done.load(std::memory_order_acquire); });
  }
}

std::unique_ptr<Chunk> ChunkedDeflate::nextChunk(const Chunk* previous) const {
  auto c = std::make_unique<Chunk>();
  c->firstRow = nextRow_;
  c->rows = std::min(rowsPerChunk_, shape_.rows - nextRow_);
  c->leadRows = std::min(nextRow_, dictionaryRows_);
  c->hasPrior = nextRow_ > c->leadRows;
  c->capacity = c->leadRows + c->rows + (c->hasPrior ? 1 : 0);
  c->raw.resize(size_t{c->capacity} * shape_.rowBytes);
  // The rows in front of it come from the chunk before, which holds them:
  // it holds every row from its own lead rows on.
  if (previous) {
    const uint32_t carried = c->capacity - c->rows;
    const size_t bytes = size_t{carried} * shape_.rowBytes;
    std::memcpy(c->raw.data(), previous->raw.data() + previous->raw.size() - bytes, bytes);
    c->rawRows = carried;
  }
  return c;
}

bool ChunkedDeflate::addRow(const uint8_t* row) {
  if (failed_) return false;
  if (nextRow_ >= shape_.rows) return fail("more rows than the image has");
  try {
    if (!filling_) filling_ = nextChunk(nullptr);
    Chunk& c = *filling_;
    std::memcpy(c.raw.data() + size_t{c.rawRows} * shape_.rowBytes, row, shape_.rowBytes);
    ++c.rawRows;
    ++nextRow_;
    if (c.rawRows == c.capacity) return submit();
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  return true;
}

bool ChunkedDeflate::submit() {
  std::unique_ptr<Chunk> full = std::move(filling_);
  full->last = nextRow_ == shape_.rows;
  // The next chunk copies its lead rows before this one is handed over.
  if (!full->last) filling_ = nextChunk(full.get());
  Chunk* chunk = full.get();
  const DeflateShape* shape = &shape_;
  auto task = [chunk, shape] {
    compress(*chunk, *shape);
    chunk->done.store(true, std::memory_order_release);
  };
  pending_.push_back(std::move(full));
  if (!crew_) {
    task();
  } else {
    // One chunk stays queued for the next thread that has a hand free; the
    // others queued are compressed here meanwhile.
    crew_->post(task);
    while (crew_->queued() > 1 && crew_->runOne()) {
    }
  }
  return drain(false);
}

bool ChunkedDeflate::drain(bool all) {
  while (!pending_.empty()) {
    Chunk& front = *pending_.front();
    if (!front.done.load(std::memory_order_acquire)) {
      if (!all && pending_.size() < maxPending_) return true;
      // Only a posted chunk can be unfinished, so there is a crew.
      crew_->helpUntil([&] { return front.done.load(std::memory_order_acquire); });
    }
    const bool ok = emit(front);
    pending_.pop_front();
    if (!ok) return false;
  }
  return true;
}

bool ChunkedDeflate::emit(Chunk& chunk) {
  if (!chunk.error.empty()) return fail(chunk.error);
  if (!output_(chunk.out.data(), chunk.out.size())) return fail("");
  const size_t bytes = size_t{chunk.rows} * (shape_.rowBytes + 1);
  for (size_t i = 0; i < chunk.adlers.size(); ++i) {
    const size_t n = std::min(bytes - i * kAdlerPiece, kAdlerPiece);
    adler_ =
        static_cast<uint32_t>(adler32_combine(adler_, chunk.adlers[i], static_cast<z_off_t>(n)));
  }
  // One chunk is a whole zlib stream; several end with the Adler-32 of all.
  if (chunk.last && !chunk.first()) {
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24),
                                static_cast<uint8_t>(adler_ >> 16),
                                static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    if (!output_(trailer, sizeof trailer)) return fail("");
  }
  if (chunk.last) ended_ = true;
  return true;
}

bool ChunkedDeflate::finish() {
  if (failed_) return false;
  if (nextRow_ != shape_.rows)
    return fail(std::to_string(shape_.rows - nextRow_) + " rows not written");
  if (!drain(true)) return false;
  return ended_ || fail("the stream did not end");
}

bool ChunkedDeflate::fail(const std::string& why) {
  if (!failed_) error_ = why;
  failed_ = true;
  return false;
}

}  // namespace dibread
