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
// The compressors of this thread, kept from one picture to the next: each
// takes hundreds of kilobytes, which a host whose allocator gives memory
// back at once would otherwise map and fault in again for every picture.
struct ThreadCompressors {
  libdeflate_compressor* byLevel[13] = {};
  z_stream huffman{};
  bool huffmanReady = false;
  ~ThreadCompressors() {
    for (libdeflate_compressor* c : byLevel)
      if (c) libdeflate_free_compressor(c);
    if (huffmanReady) deflateEnd(&huffman);
  }
  libdeflate_compressor* at(int level) {
    if (!byLevel[level]) byLevel[level] = libdeflate_alloc_compressor(level);
    return byLevel[level];
  }
  // A zlib stream that Huffman-codes byte by byte, reset for a new picture.
  z_stream* huffmanStream() {
    if (huffmanReady) return deflateReset(&huffman) == Z_OK ? &huffman : nullptr;
    huffman = z_stream{};
    if (deflateInit2(&huffman, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK)
      return nullptr;
    huffmanReady = true;
    return &huffman;
  }
};

ThreadCompressors& compressors() {
  thread_local ThreadCompressors kept;
  return kept;
}

bool huffmanOnly(const uint8_t* input, size_t inputBytes, std::vector<uint8_t>& out) {
  z_stream* stream = compressors().huffmanStream();
  if (!stream) return false;
  z_stream& z = *stream;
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
  libdeflate_compressor* compressor = compressors().at(libdeflateLevel(level, filtered));
  if (!compressor) {
    error = "libdeflate: out of memory";
    return false;
  }
  try {
    out.resize(libdeflate_zlib_compress_bound(compressor, inputBytes));
    const size_t n =
        libdeflate_zlib_compress(compressor, input, inputBytes, out.data(), out.size());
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
    error = "out of memory";
    return false;
  }
  return true;
}

}  // namespace dibread
