#include "dibread/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "dibread/png_chunked_deflate.h"
#include "dibread/png_filter.h"
#include "dibread/png_whole_deflate.h"

namespace dibread {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColorTypeRgb = 2;
constexpr uint8_t kColorTypePalette = 3;
constexpr uint8_t kColorTypeRgba = 6;
constexpr uint8_t kUnitMetre = 1;
// Compressed bytes per IDAT chunk (the last one may hold fewer), as libpng
// writes them.
constexpr size_t kIdatBytes = 8192;
// Image data up to this size held whole is deflated both ways (see finish).
constexpr size_t kSmallPicture = 64 * 1024;

void putU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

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

}  // namespace

struct PngWriter::State {
  DeflateShape shape;
  size_t stride = 0;  // a row with its filter byte
  // Held whole: every row in place behind its filter byte.
  bool whole = false;
  std::vector<uint8_t> image;
  // Streamed.
  std::unique_ptr<ChunkedDeflate> chunks;
  uint32_t rowsGiven = 0;  // by writeRow
  // The IDAT chunk being filled.
  std::vector<uint8_t> idat;
  size_t idatFill = 0;
  bool firstIdat = true;
  std::FILE* out = nullptr;

  // Appends compressed bytes, writing each IDAT chunk once full.
  bool emit(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      const size_t n = std::min(count, idat.size() - idatFill);
      std::memcpy(idat.data() + idatFill, bytes, n);
      idatFill += n;
      bytes += n;
      count -= n;
      if (idatFill == idat.size() && !writeIdat()) return false;
    }
    return true;
  }
  bool writeIdat() {
    if (idatFill == 0) return true;
    if (firstIdat && idatFill >= 2) narrowWindow(idat.data(), shape.imageBytes());
    firstIdat = false;
    const bool ok = writeChunk(out, "IDAT", idat.data(), idatFill);
    idatFill = 0;
    return ok;
  }
};

PngWriter::PngWriter() = default;

bool PngWriter::holdsWhole(const PngFormat& format, const PngSettings& settings) {
  // When the rows and the most their compressed form can take fit in the
  // budget.
  const uint64_t imageBytes = uint64_t{format.height} * (pngRowBytes(format) + 1);
  if (imageBytes > SIZE_MAX / 4) return false;
  const size_t bound = wholeDeflateBound(static_cast<size_t>(imageBytes));
  return bound != 0 && imageBytes + bound <= settings.memoryBudget;
}

PngWriter::~PngWriter() { release(); }

void PngWriter::release() { state_.reset(); }

bool PngWriter::fail(const std::string& why) {
  if (!failed_) error_ = why;
  failed_ = true;
  release();
  return false;
}

bool PngWriter::writeError() { return fail(std::string("write error: ") + std::strerror(errno)); }

bool PngWriter::begin(std::FILE* out, const PngFormat& format, const PngSettings& settings) {
  if (failed_ || state_) return false;
  if (!pngFormatWritable(format)) return fail("cannot write that format");
  if (settings.level < 0 || settings.level > 9)
    return fail("no compression level " + std::to_string(settings.level));
  try {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.out = out;
    s.shape.rowBytes = pngRowBytes(format);
    s.shape.rows = format.height;
    s.shape.adaptive = !format.indexed;
    s.shape.bpp = format.indexed ? 1 : (format.alpha ? 4 : 3);
    s.shape.level = settings.level;
    s.stride = s.shape.rowBytes + 1;
    s.idat.assign(kIdatBytes, 0);
    s.whole = holdsWhole(format, settings);
    if (s.whole) s.image.assign(static_cast<size_t>(s.shape.imageBytes()), 0);
    if (!s.whole)
      s.chunks = std::make_unique<ChunkedDeflate>(
          s.shape, settings.crew,
          [&s](const uint8_t* bytes, size_t count) { return s.emit(bytes, count); });
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }

  uint8_t ihdr[13];
  putU32(ihdr, format.width);
  putU32(ihdr + 4, format.height);
  ihdr[8] = format.bitDepth;
  ihdr[9] = format.indexed ? kColorTypePalette : (format.alpha ? kColorTypeRgba : kColorTypeRgb);
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // the five row filters
  ihdr[12] = 0;  // not interlaced
  bool ok = std::fwrite(kSignature, 1, sizeof kSignature, out) == sizeof kSignature &&
            writeChunk(out, "IHDR", ihdr, sizeof ihdr);
  if (ok && format.indexed) {
    std::vector<uint8_t> plte;
    for (const Rgb& c : format.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
    ok = writeChunk(out, "PLTE", plte.data(), plte.size());
    if (ok && !format.transparency.empty())
      ok = writeChunk(out, "tRNS", format.transparency.data(), format.transparency.size());
  }
  if (ok && format.pixelsPerMetreX != 0 && format.pixelsPerMetreY != 0) {
    uint8_t phys[9];
    putU32(phys, format.pixelsPerMetreX);
    putU32(phys + 4, format.pixelsPerMetreY);
    phys[8] = kUnitMetre;
    ok = writeChunk(out, "pHYs", phys, sizeof phys);
  }
  if (!ok) return writeError();
  out_ = out;
  return true;
}

bool PngWriter::holdsWholePicture() const { return state_ && state_->whole; }

bool PngWriter::putRow(uint32_t y, const uint8_t* row) {
  if (failed_ || !state_) return false;
  State& s = *state_;
  if (!s.whole) return fail("rows out of order for a streamed picture");
  if (y >= s.shape.rows) return fail("row " + std::to_string(y) + " outside the image");
  std::memcpy(s.image.data() + size_t{y} * s.stride + 1, row, s.shape.rowBytes);
  return true;
}

bool PngWriter::writeRow(const uint8_t* row) {
  if (failed_ || !state_) return false;
  State& s = *state_;
  if (s.rowsGiven >= s.shape.rows) return fail("more rows than the image has");
  const uint32_t y = s.rowsGiven++;
  if (s.whole) return putRow(y, row);
  if (s.chunks->addRow(row)) return true;
  return s.chunks->error().empty() ? writeError() : fail(s.chunks->error());
}

bool PngWriter::finish() {
  if (failed_ || !state_) return false;
  State& s = *state_;
  if (s.whole) {
    // A small picture is also deflated as libpng does it (a single chunk
    // of the streamed form), which libdeflate may miss by a few bytes there;
    // the smaller is kept.
    std::vector<uint8_t> asLibpng;
    if (s.image.size() <= kSmallPicture) {
      auto keep = [&asLibpng](const uint8_t* bytes, size_t count) {
        asLibpng.insert(asLibpng.end(), bytes, bytes + count);
        return true;
      };
      try {
        ChunkedDeflate one(s.shape, nullptr, keep);
        for (uint32_t y = 0;
             y < s.shape.rows && one.addRow(s.image.data() + size_t{y} * s.stride + 1); ++y) {
        }
        if (!one.finish()) asLibpng.clear();
      } catch (const std::bad_alloc&) {
        return fail("out of memory");
      }
    }
    // Filtered in place from the bottom up: the row above a row is still as
    // given when its turn comes.
    if (s.shape.adaptive) {
      try {
        std::vector<uint8_t> filtered(s.stride);
        const std::vector<uint8_t> zeros(s.shape.rowBytes, 0);
        for (uint32_t y = s.shape.rows; y-- > 0;) {
          uint8_t* at = s.image.data() + size_t{y} * s.stride;
          const uint8_t* prior = y > 0 ? at - s.stride + 1 : zeros.data();
          filterRow(true, s.shape.bpp, at + 1, prior, s.shape.rowBytes, filtered.data());
          std::memcpy(at, filtered.data(), s.stride);
        }
      } catch (const std::bad_alloc&) {
        return fail("out of memory");
      }
    }
    std::vector<uint8_t> compressed;
    std::string why;
    if (!wholeDeflate(s.image.data(), s.image.size(), s.shape.level, s.shape.adaptive, compressed,
                      why))
      return fail(why);
    std::vector<uint8_t>().swap(s.image);
    if (!asLibpng.empty() && asLibpng.size() <= compressed.size()) compressed.swap(asLibpng);
    if (!s.emit(compressed.data(), compressed.size())) return writeError();
  } else {
    if (s.rowsGiven != s.shape.rows)
      return fail(std::to_string(s.shape.rows - s.rowsGiven) + " rows not written");
    if (!s.chunks->finish())
      return s.chunks->error().empty() ? writeError() : fail(s.chunks->error());
  }
  if (!s.writeIdat()) return writeError();
  release();
  if (!writeChunk(out_, "IEND", nullptr, 0) || std::fflush(out_) != 0 || std::ferror(out_))
    return writeError();
  return true;
}

}  // namespace dibread
