#include "dibread/png_whole_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace dibread {

namespace {

// `input` Huffman-coded byte by byte by zlib into `out`; false when zlib
// could not start (no memory).
bool huffmanOnly(const uint8_t* input, size_t inputBytes, std::vector<uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK)
    return false;
  // The stream is ended however this returns (a resize may throw).
  struct Ender {
    z_stream& z;
    ~Ender() { deflateEnd(&z); }
  } ender{z};
  out.resize(libdeflate_zlib_compress_bound(nullptr, inputBytes));
  size_t produced = 0;
  size_t left = inputBytes;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const size_t n = std::min<size_t>(left, UINT_MAX);
    z.next_in = const_cast<uint8_t*>(input + (inputBytes - left));
    z.avail_in = static_cast<uInt>(n);
    const int flush = n == left ? Z_FINISH : Z_NO_FLUSH;
    do {
      if (produced == out.size()) out.resize(out.size() + out.size() / 2 + 64);
      const size_t room = std::min<size_t>(out.size() - produced, UINT_MAX);
      z.next_out = out.data() + produced;
      z.avail_out = static_cast<uInt>(room);
      status = deflate(&z, flush);
      produced += room - z.avail_out;
    } while (status == Z_OK && (z.avail_out == 0 || flush == Z_FINISH));
    left -= n - z.avail_in;
    if (status == Z_STREAM_ERROR || status == Z_BUF_ERROR) break;
  }
  out.resize(produced);
  return status == Z_STREAM_END;
}

// The libdeflate level for a level of zlib's scale. At the same number
// libdeflate searches less than zlib on some pictures: one level up for
// filtered rows and three for indexed ones (which compress fast at any
// level) give no file larger than zlib's at its level over the benchmark's
// mixed batch, and still take a fraction of zlib's time.
int libdeflateLevel(int level, bool filtered) {
  if (level == 0) return 0;
  return std::min(level + (filtered ? 1 : 3), 12);
}

}  // namespace

size_t wholeDeflateBound(size_t inputBytes) {
  return 2 * libdeflate_zlib_compress_bound(nullptr, inputBytes);
}

bool wholeDeflate(const uint8_t* input, size_t inputBytes, int level, bool filtered,
                  std::vector<uint8_t>& out, std::string& error) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(libdeflateLevel(level, filtered));
  if (!compressor) {
    error = "libdeflate: out of memory";
    return false;
  }
  try {
    out.resize(libdeflate_zlib_compress_bound(compressor, inputBytes));
    const size_t n =
        libdeflate_zlib_compress(compressor, input, inputBytes, out.data(), out.size());
    libdeflate_free_compressor(compressor);
    compressor = nullptr;
    if (n == 0) {  // cannot happen within the bound
      error = "libdeflate: the output did not fit";
      return false;
    }
    out.resize(n);
    if (filtered && level > 0) {
      std::vector<uint8_t> coded;
      if (huffmanOnly(input, inputBytes, coded) && coded.size() < out.size()) out.swap(coded);
    }
  } catch (const std::bad_alloc&) {
    if (compressor) libdeflate_free_compressor(compressor);
    error = "out of memory";
    return false;
  }
  return true;
}

}  // namespace dibread
