// The PNG encoder for builds without libpng: the chunks written by hand, the
// image data deflated with zlib. Indexed rows go unfiltered; each RGB row
// takes the filter whose output has the smallest sum of absolute values, as
// libpng does, which keeps photographs small.
#include "tools/dibhost/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hostkit {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColorTypeRgb = 2;
constexpr uint8_t kColorTypePalette = 3;
constexpr uint8_t kUnitMetre = 1;
// Compressed bytes per IDAT chunk (the last one may hold fewer).
constexpr size_t kIdatBytes = 8192;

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

// The zlib header at the start of the first IDAT: a small image can never
// reach back further than its own size, so the header may claim the smallest
// window that covers it (as libpng's does), with its check bits made anew.
void narrowWindow(uint8_t* header, uint64_t imageBytes) {
  if (imageBytes > 16384) return;
  unsigned cmf = header[0];
  if ((cmf & 0x0F) != 8 || (cmf & 0xF0) > 0x70) return;
  unsigned info = cmf >> 4;
  unsigned half = 1u << (info + 7);
  if (imageBytes > half) return;
  do {
    half >>= 1;
    --info;
  } while (info > 0 && imageBytes <= half);
  cmf = (cmf & 0x0F) | (info << 4);
  header[0] = static_cast<uint8_t>(cmf);
  unsigned flg = header[1] & 0xE0u;
  flg += 0x1F - ((cmf << 8) + flg) % 0x1F;
  header[1] = static_cast<uint8_t>(flg);
}

// The row filters.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void putU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a}), pb = std::abs(p - int{b}), pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Byte i of `row` under `filter`, with `prior` the row above (zeros for the
// first) and `bpp` bytes per pixel; bytes left of the row count as 0.
// Filtered bytes wrap modulo 256.
uint8_t filtered(Filter filter, const uint8_t* row, const uint8_t* prior, size_t i, size_t bpp) {
  const uint8_t x = row[i];
  const uint8_t a = i >= bpp ? row[i - bpp] : 0;
  const uint8_t b = prior[i];
  const uint8_t c = i >= bpp ? prior[i - bpp] : 0;
  switch (filter) {
    case kNone: return x;
    case kSub: return static_cast<uint8_t>(x - a);
    case kUp: return static_cast<uint8_t>(x - b);
    case kAverage: return static_cast<uint8_t>(x - (int{a} + int{b}) / 2);
    case kPaeth: return static_cast<uint8_t>(x - paeth(a, b, c));
  }
  return x;
}

}  // namespace

struct PngWriter::State {
  z_stream z{};
  bool deflating = false;  // deflateInit succeeded: deflateEnd is owed
  bool adaptive = false;   // RGB: a filter chosen per row
  size_t bpp = 1;          // bytes per pixel, for the filters (at least 1)
  uint64_t imageBytes = 0;  // every row with its filter byte
  bool firstIdat = true;
  std::vector<uint8_t> line;   // the filter type, then the filtered row
  std::vector<uint8_t> prior;  // RGB: the row above, as it was given
  std::vector<uint8_t> idat;   // room for one IDAT chunk's data
};

PngWriter::~PngWriter() { release(); }

void PngWriter::release() {
  if (!state_) return;
  if (state_->deflating) deflateEnd(&state_->z);
  delete state_;
  state_ = nullptr;
}

namespace {

// One chunk: length, type, data, and the CRC of type and data.
bool writeChunk(std::FILE* out, const char type[4], const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return false;
  uint8_t head[8];
  putU32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = ::crc32(0, head + 4, 4);
  if (size > 0) crc = ::crc32(crc, data, static_cast<uInt>(size));
  uint8_t tail[4];
  putU32(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head, 1, sizeof head, out) == sizeof head &&
         (size == 0 || std::fwrite(data, 1, size, out) == size) &&
         std::fwrite(tail, 1, sizeof tail, out) == sizeof tail;
}

}  // namespace

bool PngWriter::begin(std::FILE* out, const PngFormat& format) {
  if (failed_ || state_) return false;
  if (!pngFormatWritable(format)) {
    failed_ = true;
    error_ = "cannot write that format";
    return false;
  }
  const size_t rowBytes = pngRowBytes(format);
  try {
    state_ = new State;
    state_->adaptive = !format.indexed;
    state_->bpp = format.indexed ? 1 : 3;
    state_->line.assign(rowBytes + 1, 0);
    if (state_->adaptive) state_->prior.assign(rowBytes, 0);
    state_->idat.assign(kIdatBytes, 0);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = "out of memory";
    release();
    return false;
  }
  // Filtered rows deflate best with the strategy made for them.
  state_->imageBytes = uint64_t{format.height} * (rowBytes + 1);
  if (deflateInit2(&state_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                   windowBitsFor(state_->imageBytes), 8,
                   state_->adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
    failed_ = true;
    error_ = "zlib: out of memory";
    release();
    return false;
  }
  state_->deflating = true;
  state_->z.next_out = state_->idat.data();
  state_->z.avail_out = static_cast<uInt>(state_->idat.size());

  uint8_t ihdr[13];
  putU32(ihdr, format.width);
  putU32(ihdr + 4, format.height);
  ihdr[8] = format.bitDepth;
  ihdr[9] = format.indexed ? kColorTypePalette : kColorTypeRgb;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // the five row filters
  ihdr[12] = 0;  // not interlaced
  bool ok = std::fwrite(kSignature, 1, sizeof kSignature, out) == sizeof kSignature &&
            writeChunk(out, "IHDR", ihdr, sizeof ihdr);
  if (ok && format.indexed) {
    std::vector<uint8_t> plte;
    for (const Rgb& c : format.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
    ok = writeChunk(out, "PLTE", plte.data(), plte.size());
  }
  if (ok && format.pixelsPerMetreX != 0 && format.pixelsPerMetreY != 0) {
    uint8_t phys[9];
    putU32(phys, format.pixelsPerMetreX);
    putU32(phys + 4, format.pixelsPerMetreY);
    phys[8] = kUnitMetre;
    ok = writeChunk(out, "pHYs", phys, sizeof phys);
  }
  if (!ok) {
    failed_ = true;
    error_ = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  out_ = out;
  rowsLeft_ = format.height;
  return true;
}

namespace {

// Runs deflate over the input set in s.z, writing each full IDAT chunk; with
// Z_FINISH, to the end of the stream and its last chunk.
bool deflateInto(PngWriter::State& s, std::FILE* out, int flush, std::string& error) {
  z_stream& z = s.z;
  for (;;) {
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) {
      error = "zlib: stream error";
      return false;
    }
    const bool full = z.avail_out == 0;
    const bool ended = status == Z_STREAM_END;
    if (full || (ended && z.avail_out < s.idat.size())) {
      if (s.firstIdat) narrowWindow(s.idat.data(), s.imageBytes);
      s.firstIdat = false;
      if (!writeChunk(out, "IDAT", s.idat.data(), s.idat.size() - z.avail_out)) {
        error = std::string("write error: ") + std::strerror(errno);
        return false;
      }
      z.next_out = s.idat.data();
      z.avail_out = static_cast<uInt>(s.idat.size());
    }
    if (ended) return true;
    // Short of the end, deflate has taken all the input once it left room
    // in the buffer.
    if (flush == Z_NO_FLUSH && !full) return true;
  }
}

}  // namespace

bool PngWriter::writeRow(const uint8_t* row) {
  if (failed_ || !state_) return false;
  if (rowsLeft_ == 0) {
    failed_ = true;
    error_ = "more rows than the image has";
    return false;
  }
  State& s = *state_;
  const size_t rowBytes = s.line.size() - 1;
  Filter best = kNone;
  if (s.adaptive) {
    // The filter whose bytes, taken as signed, add up to the least.
    uint64_t bestSum = UINT64_MAX;
    for (Filter f : {kNone, kSub, kUp, kAverage, kPaeth}) {
      uint64_t sum = 0;
      for (size_t i = 0; i < rowBytes && sum < bestSum; ++i) {
        const uint8_t v = filtered(f, row, s.prior.data(), i, s.bpp);
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < bestSum) {
        bestSum = sum;
        best = f;
      }
    }
  }
  s.line[0] = best;
  if (s.adaptive) {
    for (size_t i = 0; i < rowBytes; ++i) s.line[i + 1] = filtered(best, row, s.prior.data(), i, s.bpp);
    std::copy_n(row, rowBytes, s.prior.begin());
  } else {
    std::copy_n(row, rowBytes, s.line.begin() + 1);
  }
  // deflate takes at most UINT_MAX bytes at a time.
  const uint8_t* next = s.line.data();
  size_t left = s.line.size();
  while (left > 0) {
    const size_t n = std::min<size_t>(left, UINT_MAX);
    s.z.next_in = const_cast<uint8_t*>(next);
    s.z.avail_in = static_cast<uInt>(n);
    if (!deflateInto(s, out_, Z_NO_FLUSH, error_)) {
      failed_ = true;
      return false;
    }
    next += n;
    left -= n;
  }
  --rowsLeft_;
  return true;
}

bool PngWriter::finish() {
  if (failed_ || !state_) return false;
  if (rowsLeft_ != 0) {
    failed_ = true;
    error_ = std::to_string(rowsLeft_) + " rows not written";
    return false;
  }
  state_->z.next_in = nullptr;
  state_->z.avail_in = 0;
  if (!deflateInto(*state_, out_, Z_FINISH, error_)) {
    failed_ = true;
    return false;
  }
  release();
  if (!writeChunk(out_, "IEND", nullptr, 0) || std::fflush(out_) != 0 || std::ferror(out_)) {
    failed_ = true;
    error_ = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace hostkit
