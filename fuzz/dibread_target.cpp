// The libFuzzer target of dibread: two control bytes choose how the file is
// handed over and read, the rest is the file. Every image is read in every
// pixel format and line by line; a broken promise of the interface aborts
// with its message, memory faults are the sanitizers' to report.
//
// Control byte 0: bit 0 a small limits.max_bytes; bit 1 the type given
// (byte 1, bits 4-7, picks it) instead of detected; bit 2 read through a
// stream; bits 3-5 the most bytes a stream read gives (1 + 37 x n, 0: all);
// bit 6 the images in reverse order; bit 7 the offset from byte 1, bits 0-3.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dibfilter/dibread.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "dibread broke a promise: %s\n", what);
  std::abort();
}

constexpr int32_t kTypes[16] = {1500, 1515, 1516, 5005, 5009, 5012, 1598, 1520,
                                1521, 1537, 5003, 1514, 1551, 1602, 1639, 4242};

struct Stream {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  size_t most;

  static int64_t read(void* context, void* buffer, size_t count) {
    auto* s = static_cast<Stream*>(context);
    size_t n = count < s->most ? count : s->most;
    if (n > s->size - s->pos) n = s->size - s->pos;
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int64_t>(n);
  }
  static int64_t seek(void* context, int64_t offset, int origin) {
    auto* s = static_cast<Stream*>(context);
    const int64_t base = origin == DIBREAD_SEEK_SET ? 0
                         : origin == DIBREAD_SEEK_CUR ? static_cast<int64_t>(s->pos)
                                                      : static_cast<int64_t>(s->size);
    const int64_t to = base + offset;
    if (to < 0 || to > static_cast<int64_t>(s->size)) return -1;
    s->pos = static_cast<size_t>(to);
    return to;
  }
};

// Each row once, in the rows of the image, with the bytes of a row.
struct Rows {
  std::vector<uint8_t> seen;
  size_t bytes;
  static int row(void* context, uint32_t row, const uint8_t* pixels, size_t bytes) {
    auto* r = static_cast<Rows*>(context);
    if (row >= r->seen.size() || r->seen[row]) broken("a row handed over twice or outside");
    if (bytes != r->bytes || (bytes != 0 && !pixels)) broken("a row of the wrong size");
    r->seen[row] = 1;
    volatile uint8_t touch = bytes ? pixels[bytes - 1] : 0;
    (void)touch;
    return 0;
  }
};

void readImage(dibread_file* f, uint32_t i, const dibread_limits& limits) {
  dibread_image_info info{};
  const int code = dibread_image_info_get(f, i, &info);
  if (code != DIBREAD_OK) {
    if (dibread_message(f)[0] == '\0') broken("an error without a message");
    return;
  }
  if (info.index != i) broken("the info of another image");
  if (info.palette_count > 256 || (info.palette_count && !info.palette)) broken("a palette");
  if (info.failure_count > DIBREAD_FAILURES_KEPT) broken("more failure codes than kept");
  // Beyond the pixel limit the read must fail before it looks at the buffer.
  const bool beyond = uint64_t{info.width} * info.height > limits.max_pixels;
  for (int format : {DIBREAD_FORMAT_RGB8, DIBREAD_FORMAT_DELIVERED, DIBREAD_FORMAT_INDEX8}) {
    const size_t stride = dibread_min_stride(&info, format);
    std::vector<uint8_t> pixels(beyond ? 1 : stride * info.height + 1);
    const int read = dibread_read_image(f, i, format, pixels.data(), stride, pixels.size() - 1);
    if (beyond && read != DIBREAD_ERROR_MAX_PIXELS) broken("an image beyond max_pixels read");
    if (read != DIBREAD_OK && dibread_message(f)[0] == '\0') broken("an error without a message");
    for (int order : {DIBREAD_ORDER_TOP_DOWN, DIBREAD_ORDER_DELIVERED}) {
      Rows rows{std::vector<uint8_t>(info.height, 0), stride};
      const int lines = dibread_read_lines(f, i, format, order, &Rows::row, &rows);
      if (lines == DIBREAD_OK)
        for (uint8_t s : rows.seen)
          if (!s) broken("a row never handed over");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t c = data[0], d = data[1];
  const uint8_t* file = data + 2;
  const size_t bytes = size - 2;

  dibread_options options;
  dibread_default_options(&options);
  options.limits.max_pixels = 1u << 20;
  options.limits.max_file_pixels = 1u << 22;
  options.limits.max_images = 24;
  options.limits.max_bytes = (c & 1) ? 20000 : 1u << 26;
  if (c & 2) options.type = kTypes[d >> 4];
  if (c & 0x80) options.offset = d & 15;

  dibread_file* f = nullptr;
  Stream stream{file, bytes, 0, ((c >> 3) & 7) ? 1 + 37 * static_cast<size_t>((c >> 3) & 7) : SIZE_MAX};
  int code;
  if (c & 4) {
    const dibread_stream s{&stream, &Stream::read, &Stream::seek};
    code = dibread_open_stream(&s, &options, &f);
  } else {
    code = dibread_open_memory(bytes ? file : nullptr, bytes, &options, &f);
  }
  if (!f) broken("no file from an open");
  if (code == DIBREAD_OK) {
    uint32_t count = 0;
    dibread_image_count(f, &count);
    if (count > options.limits.max_images) broken("more images than max_images");
    for (uint32_t k = 0; k <= count; ++k) readImage(f, (c & 0x40) ? count - k : k, options.limits);
  } else if (dibread_message(f)[0] == '\0') {
    broken("a failed open without a message");
  }
  dibread_close(f);
  return 0;
}
