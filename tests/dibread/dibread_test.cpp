// dibread through its C interface: every sample decoded as `dibhost convert`
// writes it, the three sources alike, random access, line callbacks, the
// limits on tiny hostile files, truncated files, failing streams, errors and
// threads.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "dibfilter/dibfilter.h"
#include "dibfilter/dibread.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"
#include "tests/support/icon_builder.h"
#include "tests/support/png_read.h"

namespace {

namespace fs = std::filesystem;
using dibtest::Bmp;
using dibtest::Bytes;
using dibtest::ByteWriter;
using dibtest::emptyRle8;
using dibtest::freshDir;
using dibtest::iconOfMany;
using dibtest::readFile;
using dibtest::writeFile;

// DIB_SOURCE_DIR comes from the build, so the tests find their data whatever folder they are
// started from. Both paths are built from the macro itself and do not depend on each other's
// initialisation.
const fs::path kSamples = fs::path(DIB_SOURCE_DIR) / "samples";
const fs::path kCorpus = fs::path(DIB_SOURCE_DIR) / "tests" / "corpus" / "bmpsuite";

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

std::vector<fs::path> filesIn(const fs::path& dir) {
  // Regular files directly in the folder only; subfolders are not entered. The iterator throws
  // when the folder does not exist, so a wrong source path shows up as an exception and not as an
  // empty list.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  // A directory is listed in no particular order. Sorting gives the tests the same sequence on
  // every run, and the command lines built from it the same order of inputs.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> samples() { return filesIn(kSamples); }

// Closes the file at the end of a scope.
struct Opened {
  // Stays null until an open stores a file here. A failed open may store one too, and it is then
  // what carries the message.
  dibread_file* file = nullptr;
  // Outside the range of the library's codes, so a test that forgot to open anything does not pass
  // for DIBREAD_OK.
  int code = -1;
  // Runs on every way out of a scope, including the early return of a failing ASSERT. Hand an
  // Opened on by reference: a copy would hold the same pointer and close the file a second time.
  ~Opened() { dibread_close(file); }
  // Copied into a string, so a test can keep the text and compare it after further calls on the
  // same file have set another message.
  std::string message() const { return dibread_message(file); }
};

// Takes a plain function pointer, so a table of cases can hold lambdas as long as they capture
// nothing. Null leaves the defaults as they are.
dibread_options optionsWith(void (*set)(dibread_options&) = nullptr) {
  dibread_options o;
  // Fills the struct, which is uninitialised up to here; it has to come before `set`, which
  // changes single fields on top of the defaults.
  dibread_default_options(&o);
  if (set) set(o);
  return o;
}

void openPath(Opened& o, const fs::path& path, const dibread_options* options = nullptr) {
  // The temporary string lives to the end of the statement, so the pointer is good for the length
  // of the call. The result goes into `o` unchecked: some tests open files that must fail.
  o.code = dibread_open_path(path.string().c_str(), options, &o.file);
}

void openMemory(Opened& o, const Bytes& bytes, const dibread_options* options = nullptr) {
  // The callers declare the bytes before the Opened, so at the end of a scope the file is closed
  // first and the bytes go after it.
  o.code = dibread_open_memory(bytes.data(), bytes.size(), options, &o.file);
}

// A stream over bytes in memory that can be told to misbehave.
struct TestStream {
  // Borrowed: the bytes must outlive the stream.
  const Bytes* bytes = nullptr;
  // May lie past the end of the bytes after a seek; reads from there give 0 bytes.
  int64_t pos = 0;
  size_t most = SIZE_MAX;           // bytes one read gives at most
  int64_t failReadsFrom = INT64_MAX;  // a read at or past this position fails
  bool failSeeks = false;           // every seek but the first (to the end) fails
  // Counted only while failSeeks is set, because the && in seek skips the increment otherwise. It
  // is no general count of seeks.
  int seeks = 0;
  // Every call counts, failed ones and those that give 0 bytes included; ReadAheadKeepsCallsFew
  // puts a bound on it.
  int reads = 0;

  // Static, to fit the C function pointer in dibread_stream; the object itself comes back through
  // `context`.
  static int64_t read(void* context, void* buffer, size_t count) {
    auto* s = static_cast<TestStream*>(context);
    ++s->reads;
    // Only the start of a read is tested. With failReadsFrom at 100,000 a read of 100 bytes from
    // 99,950 still succeeds, and the next one, from 100,050, fails.
    if (s->pos >= s->failReadsFrom) return -1;
    // Signed, as the position can be past the end: 10 bytes and position 12 leave -2, which the
    // clamp below turns into 0.
    const auto left = static_cast<int64_t>(s->bytes->size()) - s->pos;
    // The least of what was asked for, what one read may give and what is left. With 10 bytes,
    // position 8, most 3 and count 100 that is 2; at the end it is 0, which tells the caller the
    // stream is over.
    const auto n = static_cast<size_t>(std::clamp<int64_t>(
        static_cast<int64_t>(std::min(count, s->most)), 0, std::max<int64_t>(left, 0)));
    std::memcpy(buffer, s->bytes->data() + s->pos, n);
    s->pos += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }
  static int64_t seek(void* context, int64_t offset, int origin) {
    auto* s = static_cast<TestStream*>(context);
    // The first seek sees 0 in the counter and goes through; from the second on it fails. The
    // failure thus comes after the seek to the end has worked, and not at the very first call.
    if (s->failSeeks && s->seeks++ > 0) return -1;
    // An origin that is neither SET nor CUR counts as the end.
    const int64_t base = origin == DIBREAD_SEEK_SET   ? 0
                         : origin == DIBREAD_SEEK_CUR ? s->pos
                                                      : static_cast<int64_t>(s->bytes->size());
    // A position before the start is refused and leaves the old one in place. One past the end is
    // accepted, as with ordinary files.
    if (base + offset < 0) return -1;
    s->pos = base + offset;
    return s->pos;
  }
  // The struct holds the address of this object, so the TestStream must stay where it is, and
  // alive, until the file opened over it is closed.
  dibread_stream stream() { return dibread_stream{this, &TestStream::read, &TestStream::seek}; }
};

dibread_image_info infoOf(dibread_file* f, uint32_t i) {
  // Zeroed, so that the caller gets defined values even when the call below fails.
  dibread_image_info info{};
  // An EXPECT, since ASSERT returns without a value and cannot stand in a function that returns
  // one. A failure is recorded and the test goes on with what it has.
  EXPECT_EQ(dibread_image_info_get(f, i, &info), DIBREAD_OK) << dibread_message(f);
  return info;
}

// Image i in `format`, rows packed.
Bytes pixelsOf(dibread_file* f, uint32_t i, int format) {
  // The size of the buffer follows from the info, so the image's info has to be had before its
  // pixels.
  const dibread_image_info info = infoOf(f, i);
  // 0 when the image cannot be given in `format`; the buffer is then empty and the read below
  // fails the test.
  const size_t stride = dibread_min_stride(&info, format);
  Bytes out(stride * info.height);
  EXPECT_EQ(dibread_read_image(f, i, format, out.data(), stride, out.size()), DIBREAD_OK)
      << dibread_message(f);
  return out;
}

// Two lists in step: infos[i] and rgb[i] belong to the same image.
struct AllImages {
  std::vector<dibread_image_info> infos;
  // In the format decodeAll was asked for, rows packed; RGB8 by default.
  std::vector<Bytes> rgb;
};

// Walks the images by index until the library says there is no further one, without asking for the
// count first, so the images are met in file order with each read before the next is looked for.
AllImages decodeAll(dibread_file* f, int format = DIBREAD_FORMAT_RGB8) {
  AllImages all;
  for (uint32_t i = 0;; ++i) {
    dibread_image_info info{};
    const int code = dibread_image_info_get(f, i, &info);
    // The one regular way out of the loop, which has no upper bound of its own.
    if (code == DIBREAD_ERROR_NO_IMAGE) break;
    EXPECT_EQ(code, DIBREAD_OK) << dibread_message(f);
    // A failing image ends the walk as well; without this a code that repeats for every index
    // would keep the loop running for ever.
    if (code != DIBREAD_OK) break;
    // Read before the info is stored: the truncated flag and the line count are settled by
    // decoding, so the info taken at the top of the loop would be too early.
    all.rgb.push_back(pixelsOf(f, i, format));
    all.infos.push_back(infoOf(f, i));  // final now that its lines were read
  }
  return all;
}

// ---------------------------------------------------------------------------
// A PNG file as R, G, B rows, and the indices of an indexed one
// ---------------------------------------------------------------------------
struct Png {
  // Empty when the file was read; tests check it before they look at the pixels.
  std::string error;
  uint32_t width = 0, height = 0;
  // True for palette files only. `indices` then has width x height bytes, and is empty otherwise.
  bool indexed = false;
  Bytes rgb;      // R, G, B, rows packed
  Bytes indices;  // one byte per pixel, indexed files only
};

Png readPng(const fs::path& path) {
  // One byte per index whatever the PNG's bit depth, so that row[x] below is pixel x even for a
  // file of 1 or 4 bits.
  const dibtest::PngImage image = dibtest::readPng(path, dibtest::PngRows::OneBytePerIndex);
  Png png;
  png.error = image.error;
  png.width = image.width;
  png.height = image.height;
  png.indexed = image.colorType == PNG_COLOR_TYPE_PALETTE;
  for (const Bytes& row : image.rows) {
    if (image.colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
      // R, G, B of R, G, B, A (a PNG image of an icon, as stored).
      for (uint32_t x = 0; x < png.width; ++x)
        png.rgb.insert(png.rgb.end(), row.begin() + 4 * x, row.begin() + 4 * x + 3);
      // Alpha is dropped here: the comparison is with RGB8, which has none. Pixel 2 takes bytes 8
      // to 10 of its row and byte 11 is left out.
      continue;
    }
    // What is neither RGBA nor indexed is taken as three bytes a pixel.
    if (!png.indexed) {
      png.rgb.insert(png.rgb.end(), row.begin(), row.begin() + 3 * size_t{png.width});
      continue;
    }
    for (uint32_t x = 0; x < png.width; ++x) {
      const uint8_t index = row[x];
      // Both forms are kept: the raw index to compare with INDEX8 and the looked-up colour to
      // compare with RGB8.
      png.indices.push_back(index);
      // An index beyond the palette gets a default colour and does not read past the palette's
      // end; the comparison with dibread's pixels then decides.
      const dibread::Rgb c = index < image.palette.size() ? image.palette[index] : dibread::Rgb{};
      png.rgb.insert(png.rgb.end(), {c.r, c.g, c.b});
    }
  }
  return png;
}

// The PNG files `dibhost convert` writes for `inputs`, in `dir`.
void convertWithDibhost(const std::vector<fs::path>& inputs, const fs::path& dir,
                        const char* extra = "") {
  // Program and paths stand in double quotes, so that folders with spaces survive the shell.
  // `extra` goes in bare, ahead of the inputs, so it can carry options.
  std::string command = std::string("\"") + DIBHOST_PATH + "\" convert " + extra;
  for (const fs::path& in : inputs) command += " \"" + in.string() + "\"";
  command += " -o \"" + dir.string() + "\" >/dev/null 2>&1";
  // Demands that every input converts. The ASSERT leaves only this helper; the calling test goes
  // on and fails again where it misses the PNG files.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The name `dibhost convert` gives image i of a file.
fs::path pngName(const fs::path& dir, const fs::path& input, const dibread_image_info& info) {
  // The number in the name starts at 1 and is there only for files of several images: image 0 of
  // icon.ico is icon-1.png, the one image of bmp1.bmp is bmp1.png.
  const std::string stem = input.stem().string();
  return dir / (info.multi_image ? stem + "-" + std::to_string(info.index + 1) + ".png"
                                 : stem + ".png");
}

// ---------------------------------------------------------------------------
// PNG files through the C interface: the very bytes `dibhost convert`
// writes, all of a file's files or none
// ---------------------------------------------------------------------------

int appendBytes(void* context, const void* bytes, size_t count) {
  // The context is the Bytes the test passed in. Returning 0 lets the writer go on; the chunks add
  // up, in order, to the whole PNG file.
  auto* out = static_cast<Bytes*>(context);
  const auto* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + count);
  return 0;
}

// Compares whole files byte for byte, so compression, chunks and palette order count as well as
// the pixels. dibhost is run once over all samples; the library then converts each sample by
// itself.
TEST(DibreadPng, EverySampleAsConvertWritesIt) {
  const fs::path byDibhost = freshDir("dibhost");
  const std::vector<fs::path> inputs = samples();
  convertWithDibhost(inputs, byDibhost);
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const fs::path dir = freshDir("convert");
    Opened o;
    openPath(o, input);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    uint32_t written = 0;
    // The stem is passed as the base name, so the library forms the same file names as the program
    // and they can be matched below.
    ASSERT_EQ(dibread_convert(o.file, dir.string().c_str(), input.stem().string().c_str(), nullptr,
                              &written),
              DIBREAD_OK)
        << o.message();
    // The folder was empty before, so the number of files in it must be exactly the number
    // reported, with nothing left over from the writing.
    ASSERT_EQ(filesIn(dir).size(), written);
    for (uint32_t k = 0; k < written; ++k) {
      // The output's own file name is looked up among dibhost's files, which checks the naming
      // along with the content.
      const fs::path png = dibread_output_path(o.file, k);
      EXPECT_EQ(dibread_output_size(o.file, k), fs::file_size(png));
      const Bytes want = readFile(byDibhost / png.filename());
      EXPECT_TRUE(readFile(png) == want) << png;
      // One image at a time, to a file and to a stream: the same bytes.
      const fs::path one = freshDir("one") / "one.png";
      // Output k is taken to be image k, which holds as long as each image of a sample gives one
      // file.
      ASSERT_EQ(dibread_write_png(o.file, k, one.string().c_str(), nullptr), DIBREAD_OK) << o.message();
      EXPECT_TRUE(readFile(one) == want) << png;
      Bytes streamed;
      ASSERT_EQ(dibread_write_png_stream(o.file, k, &appendBytes, &streamed, nullptr), DIBREAD_OK);
      EXPECT_TRUE(streamed == want) << png;
    }
    // One past the last output gives null, so a caller can also walk the outputs until null.
    EXPECT_EQ(dibread_output_path(o.file, written), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Icons with their transparency: the alpha of RGBA8 from the AND mask, or
// from 32-bit pixels' alpha bytes when any is nonzero; the PNG files carry
// it (a transparent palette entry, or RGBA)
// ---------------------------------------------------------------------------

// A PNG file as R, G, B, A rows, through libpng's own conversion.
Bytes pngRgba(const fs::path& path, uint32_t& width, uint32_t& height) {
  // Zeroed and then given its version: libpng's simplified reader refuses a struct whose version
  // is not set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Failure is told by an empty result; callers compare the size before they index into it.
  if (!png_image_begin_read_from_file(&image, path.string().c_str())) return {};
  // Set between the two calls: the format chosen here is what libpng converts to, whether the file
  // is indexed, RGB or RGBA, and what PNG_IMAGE_SIZE goes by on the next line.
  image.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows, the layout pixelsOf uses too.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return rgba;
}

// Builds an icon for each depth pixel by pixel, along with the alpha and colour it should have,
// then checks RGBA8, the PNG file with transparency and the opaque PNG file against them.
TEST(DibreadAlpha, IconsAsTheyAreDrawn) {
  // A square image of `n` pixels a side: colour value (x + y) % levels, the
  // mask set on the diagonal band where (x + 2y) % 5 == 0, 32-bit alpha
  // bytes (x * 7 + y) % 256 when asked for (some 0).
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t n;
    bool alphaBytes;
    // An 8-bit image that uses 256 palette entries has none left for a transparent one, so it is
    // expected as RGBA; 1-bit and 4-bit images have room for one more entry and stay indexed.
    int pngColorType;  // of the PNG convert writes
  } cases[] = {
      {"1-bit", 1, 32, false, PNG_COLOR_TYPE_PALETTE},
      {"4-bit", 4, 16, false, PNG_COLOR_TYPE_PALETTE},
      {"8-bit, a full palette", 8, 16, false, PNG_COLOR_TYPE_RGBA},
      {"24-bit", 24, 20, false, PNG_COLOR_TYPE_RGBA},
      {"32-bit, alpha bytes 0: the mask", 32, 16, false, PNG_COLOR_TYPE_RGBA},
      {"32-bit with alpha bytes", 32, 16, true, PNG_COLOR_TYPE_RGBA},
      {"256 x 256, 1-bit", 1, 256, false, PNG_COLOR_TYPE_PALETTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = c.n;
    // Rows are padded to whole 32-bit words: 20 pixels of 24 bits are 480 bits, 15 words, 60
    // bytes; 16 pixels of 4 bits are 64 bits, 2 words, 8 bytes.
    const uint64_t stride = (uint64_t{n} * c.bits + 31) / 32 * 4;
    // The mask has one bit a pixel and the same padding: 16 pixels take 4 bytes, 256 take 32.
    const uint64_t maskStride = (uint64_t{n} + 31) / 32 * 4;
    std::vector<uint32_t> palette;
    // Entries are 0x010203 times i + 1, cut to 24 bits. The factor is odd, so all 256 differ and a
    // wrong index shows as a wrong colour.
    if (c.bits < 16)
      for (uint32_t i = 0; i < (1u << c.bits); ++i) palette.push_back(0x010203u * (i + 1) & 0xFFFFFF);
    Bytes colour(stride * n, 0);
    Bytes mask(maskStride * n, 0);
    std::vector<uint8_t> wantAlpha(size_t{n} * n);
    std::vector<dibread_rgb> wantRgb(size_t{n} * n);
    for (uint32_t y = 0; y < n; ++y) {     // y = 0 on top; rows stored bottom first
      // Row 0 of the picture goes to the last row of the file: with n = 16, y = 0 is stored as row
      // 15.
      const uint64_t row = n - 1 - y;
      for (uint32_t x = 0; x < n; ++x) {
        // Five does not divide the widths used here, so the pattern shifts against byte borders
        // and a mask read with rows or bits reversed does not match.
        const bool masked = (x + 2 * y) % 5 == 0;
        // The leftmost pixel is the top bit of its byte: x = 5 sets 0x80 >> 5 = 0x04 in byte 0.
        if (masked) mask[row * maskStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        // A set mask bit means transparent, a clear one opaque. This holds unless the pixel's own
        // alpha byte replaces it below.
        uint8_t a = masked ? 0 : 255;
        dibread_rgb rgb{};
        if (c.bits < 16) {
          const uint32_t v = (x + y) % (1u << c.bits);
          const uint64_t bit = uint64_t{x} * c.bits;
          // Packs from the top bit down. With 4 bits, x = 2 starts at bit 8 and is shifted by 4
          // into the high half of byte 1; x = 3 starts at bit 12 and is shifted by 0 into the low
          // half.
          colour[row * stride + bit / 8] |= static_cast<uint8_t>(v << (8 - c.bits - bit % 8));
          const uint32_t p = palette[v];
          // Palette values are 0xRRGGBB: 0x020406 gives R 2, G 4, B 6.
          rgb = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
        } else {
          const size_t at = row * stride + size_t{x} * (c.bits / 8);
          // Each channel follows another formula, so swapped channels or swapped axes cannot pass
          // unseen.
          rgb = {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x ^ y)};
          // Stored blue first, the order of 24-bit and 32-bit DIB pixels.
          colour[at] = rgb.b;
          colour[at + 1] = rgb.g;
          colour[at + 2] = rgb.r;
          // Where alpha bytes are given they win over the mask: pixel (5, 0) is masked, yet 5 * 7
          // + 0 = 35 is expected. Without them the fourth byte keeps the 0 it was filled with and
          // the mask decides.
          if (c.bits == 32 && c.alphaBytes) a = colour[at + 3] = static_cast<uint8_t>((x * 7 + y) % 256);
        }
        wantAlpha[size_t{y} * n + x] = a;
        wantRgb[size_t{y} * n + x] = rgb;
      }
    }
    // The directory entry has one byte for each side, and 256 is written as 0.
    const auto side = static_cast<uint8_t>(n == 256 ? 0 : n);
    const Bytes icon = dibtest::Ico().entry({side, side, dibtest::iconBitmap(
        static_cast<int32_t>(n), static_cast<int32_t>(n), c.bits, colour, mask, palette)}).build();
    Opened o;
    openMemory(o, icon);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    const dibread_image_info info = infoOf(o.file, 0);
    EXPECT_EQ(info.has_alpha, 1u);
    const Bytes rgba = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGBA8);
    ASSERT_EQ(rgba.size(), size_t{n} * n * 4);
    // Counted and checked after the loop, so a wrong image gives one failure with the extent of it
    // and not one for each pixel.
    size_t alphaDiffer = 0, rgbDiffer = 0;
    for (size_t i = 0; i < size_t{n} * n; ++i) {
      alphaDiffer += rgba[4 * i + 3] != wantAlpha[i];
      // The colour under a fully transparent pixel is left open, so only pixels that show are
      // compared.
      if (wantAlpha[i] != 0)
        rgbDiffer += rgba[4 * i] != wantRgb[i].r || rgba[4 * i + 1] != wantRgb[i].g ||
                     rgba[4 * i + 2] != wantRgb[i].b;
    }
    EXPECT_EQ(alphaDiffer, 0u);
    EXPECT_EQ(rgbDiffer, 0u);
    // The PNG file holds the same, and the opaque one what the filter delivered.
    const fs::path dir = freshDir();
    ASSERT_EQ(dibread_convert(o.file, dir.string().c_str(), "icon", nullptr, nullptr), DIBREAD_OK)
        << o.message();
    uint32_t w = 0, h = 0;
    // Width and height are filled in but not compared; the size of the data stands for them. It
    // must be checked before the loop, since an unreadable file gives no bytes at all.
    const Bytes png = pngRgba(dir / "icon.png", w, h);
    ASSERT_EQ(png.size(), rgba.size());
    size_t pngDiffer = 0;  // the same alpha, and the same colour where it shows
    for (size_t i = 0; i < size_t{n} * n; ++i)
      pngDiffer += png[4 * i + 3] != rgba[4 * i + 3] ||
                   (rgba[4 * i + 3] != 0 && std::memcmp(&png[4 * i], &rgba[4 * i], 3) != 0);
    EXPECT_EQ(pngDiffer, 0u) << "the PNG file's pixels";
    // Reads the file a second time, because libpng's conversion to RGBA above hides the colour
    // type it is stored with.
    EXPECT_EQ(dibtest::readPng(dir / "icon.png").colorType, c.pngColorType);
    dibread_png_options opaque;
    dibread_default_png_options(&opaque);
    // REPLACE is needed because the first convert has already written icon.png here; without it
    // the second would fail as a file that exists.
    opaque.flags = DIBREAD_PNG_OPAQUE | DIBREAD_PNG_REPLACE;
    ASSERT_EQ(dibread_convert(o.file, dir.string().c_str(), "icon", &opaque, nullptr), DIBREAD_OK);
    const Bytes flat = pngRgba(dir / "icon.png", w, h);
    const Bytes rgb = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
    // Four bytes a pixel against three: 16 x 16 pixels are 1,024 and 768 bytes, and 768 / 3 * 4 =
    // 1,024.
    ASSERT_EQ(flat.size(), rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
      // Opaque means 255 in every pixel, the masked ones included, with the colour RGB8 gives
      // there.
      ASSERT_EQ(flat[4 * i + 3], 255);
      ASSERT_TRUE(flat[4 * i] == rgb[3 * i] && flat[4 * i + 1] == rgb[3 * i + 1] &&
                  flat[4 * i + 2] == rgb[3 * i + 2]);
    }
  }
}

TEST(DibreadAlpha, WhatHasNoTransparencyIsOpaque) {
  // A BMP file, an icon whose mask is clear, an icon entry that does not
  // agree with its header (no alpha is read for it).
  const Bytes clearMask = dibtest::Ico().entry({8, 8, dibtest::iconBitmap(8, 8, 4, Bytes(32), Bytes(32))}).build();
  // Every mask bit set: if this mask were used, the whole image would be transparent, so an alpha
  // of 255 throughout proves it was passed over.
  Bytes setMask(32, 0xFF);
  // The entry says 16 x 8, the bitmap's own header 8 x 8.
  const Bytes disagreeing = dibtest::Ico().entry({16, 8, dibtest::iconBitmap(8, 8, 4, Bytes(32), setMask)}).build();
  for (const Bytes* bytes : {&clearMask, &disagreeing}) {
    Opened o;
    openMemory(o, *bytes);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    EXPECT_EQ(infoOf(o.file, 0).has_alpha, 0u);
    const Bytes rgba = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGBA8);
    // Starts at byte 3 and goes on by 4, so it looks at the alpha bytes alone.
    for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255);
  }
  Opened bmp;
  openPath(bmp, kSamples / "bmp8-topdown.bmp");
  EXPECT_EQ(infoOf(bmp.file, 0).has_alpha, 0u);
}

// Notes each path it is asked about and refuses the second by returning nonzero. The first file
// has been agreed to by then, which makes this a failure halfway through a file's outputs.
int refuseSecond(void* context, const char* path) {
  auto* asked = static_cast<std::vector<std::string>*>(context);
  asked->push_back(path);
  return asked->size() == 2 ? 1 : 0;
}

// Four ways for a convert to fail, then names that are refused, then a replace that works. After
// each failure the folder must look as it did before.
TEST(DibreadPng, AFileThatFailsPublishesNothing) {
  const fs::path icon = kSamples / "icon.ico";
  struct Case {
    const char* name;
    fs::path input;
    void (*setOptions)(dibread_options&);
    void (*setPng)(dibread_png_options&);
    bool existing;  // icon-1.png is there before
    int code;
    const char* message;
  } cases[] = {
      {"a limit on the third image", icon,
       [](dibread_options& o) { o.limits.max_file_pixels = 1100; }, nullptr, false,
       DIBREAD_ERROR_MAX_FILE_PIXELS, "limits.max_file_pixels"},
      {"the check refuses the second file", icon, nullptr,
       [](dibread_png_options& p) { p.check_output = &refuseSecond; }, false,
       DIBREAD_ERROR_STOPPED, "the caller refused"},
      {"a file exists", icon, nullptr, nullptr, true, DIBREAD_ERROR_WRITE,
       "exists (kept: replacing was not asked for)"},
      {"no image", kCorpus / "b" / "badwidth.bmp", nullptr, nullptr, false,
       DIBREAD_ERROR_REFUSED, "status 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshDir();
    // Three bytes that are no PNG file, so that any write to it would show in the comparison
    // below.
    if (c.existing) writeFile(dir / "icon-1.png", Bytes{1, 2, 3});
    dibread_options options = optionsWith(c.setOptions);
    dibread_png_options png;
    dibread_default_png_options(&png);
    std::vector<std::string> asked;
    // Set for every case; it has an effect only where the case installs refuseSecond.
    png.check_context = &asked;
    if (c.setPng) c.setPng(png);
    Opened o;
    openPath(o, c.input, &options);
    // Starts at a value convert must overwrite, so the 0 expected below is one it stored and not
    // one left over.
    uint32_t written = 7;
    EXPECT_EQ(dibread_convert(o.file, dir.string().c_str(), "icon", &png, &written), c.code)
        << o.message();
    EXPECT_EQ(written, 0u);
    EXPECT_NE(o.message().find(c.message), std::string::npos) << o.message();
    // Nothing but the earlier file, if there was one: images finished before the failure are not
    // left behind, nor are files used on the way.
    EXPECT_EQ(filesIn(dir).size(), c.existing ? 1u : 0u);
    if (c.existing) {
      EXPECT_TRUE(readFile(dir / "icon-1.png") == (Bytes{1, 2, 3}));
    }
  }
  // The name is a file name, never a path out of the folder.
  for (const char* name : {"../out", "/tmp/abs", "..", ".", "a\\b"}) {
    SCOPED_TRACE(name);
    // A folder inside a fresh one, so that a file written one level up by "../out" would land
    // where the test looks for it.
    const fs::path inner = freshDir() / "inner";
    fs::create_directories(inner);
    Opened o;
    openPath(o, icon);
    EXPECT_EQ(dibread_convert(o.file, inner.string().c_str(), name, nullptr, nullptr),
              DIBREAD_ERROR_ARGUMENT);
    EXPECT_TRUE(filesIn(inner).empty());
    // filesIn lists regular files only, so `inner` itself does not count.
    EXPECT_EQ(filesIn(inner.parent_path()).size(), 0u);
  }
  // Replacing was asked for: the three are written.
  const fs::path dir = freshDir();
  writeFile(dir / "icon-1.png", Bytes{1, 2, 3});
  dibread_png_options png;
  dibread_default_png_options(&png);
  // The same folder state that failed as "a file exists" above; only this flag differs.
  png.flags = DIBREAD_PNG_REPLACE;
  Opened o;
  openPath(o, icon);
  uint32_t written = 0;
  EXPECT_EQ(dibread_convert(o.file, dir.string().c_str(), "icon", &png, &written), DIBREAD_OK)
      << o.message();
  // The three bitmaps of the icon and its PNG image, one file each.
  EXPECT_EQ(written, 4u);
}

// ---------------------------------------------------------------------------
// Every sample as `dibhost convert` writes it
// ---------------------------------------------------------------------------

TEST(DibreadSamples, EveryImageEqualsWhatConvertWrites) {
  const fs::path dir = freshDir();
  const std::vector<fs::path> inputs = samples();
  // With no samples there would be nothing to compare and dibhost would be run without an input.
  ASSERT_FALSE(inputs.empty());
  // Without --opaque the icon's files could be RGBA or carry an extra palette entry, and their
  // colours under the mask need not be those RGB8 gives.
  convertWithDibhost(inputs, dir, "--opaque");  // the pixels as delivered
  size_t compared = 0;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    Opened o;
    openPath(o, input);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    // Decodes the whole file first; the INDEX8 reads further down then go back to images already
    // passed.
    const AllImages all = decodeAll(o.file);
    ASSERT_FALSE(all.infos.empty());
    for (size_t i = 0; i < all.infos.size(); ++i) {
      const dibread_image_info& info = all.infos[i];
      const Png png = readPng(pngName(dir, input, info));
      ASSERT_EQ(png.error, "");
      EXPECT_EQ(png.width, info.width);
      EXPECT_EQ(png.height, info.height);
      EXPECT_TRUE(all.rgb[i] == png.rgb) << "image " << i << ": RGB differs from the PNG";
      EXPECT_EQ(info.truncated, 0u);
      EXPECT_EQ(info.decoded, 1u);
      // Only an indexed PNG has indices to compare; for the others the RGB rows above are the
      // whole check.
      if (png.indexed) {
        EXPECT_TRUE(pixelsOf(o.file, static_cast<uint32_t>(i), DIBREAD_FORMAT_INDEX8) == png.indices)
            << "image " << i << ": indices differ from the PNG";
      }
      ++compared;
    }
  }
  // Samples: one image each, and the icon's four images (three bitmaps, and
  // its PNG image, which the filter passes over and dibread decodes).
  EXPECT_EQ(compared, inputs.size() + 3);
}

// The BMP suite, good files and bad: what dibread decodes of each equals
// the PNG files `dibhost convert` writes of it, and a file convert fails
// fails in dibread too. Of the good files none is truncated.
TEST(DibreadCorpus, EveryFileAsConvertWritesIt) {
  for (const char* set : {"g", "b"}) {
    SCOPED_TRACE(set);
    // A folder for each set, so that good and bad files of the same stem do not overwrite each
    // other's PNG files.
    const fs::path dir = freshDir() / set;
    fs::create_directories(dir);
    const std::vector<fs::path> inputs = filesIn(kCorpus / set);
    // Guards against an empty or partly missing corpus, with which the loop below would pass
    // without checking much.
    ASSERT_GT(inputs.size(), 10u);
    // Built here and not by convertWithDibhost, which demands exit code 0: the bad files are meant
    // to make some conversions fail.
    std::string command = std::string("\"") + DIBHOST_PATH + "\" convert";
    for (const fs::path& in : inputs) command += " \"" + in.string() + "\"";
    command += " -o \"" + dir.string() + "\" >/dev/null 2>&1";
    const int status = std::system(command.c_str());  // 1 when some file failed
    // std::system gives a wait status, not the exit code, so WEXITSTATUS has to take it out. Any
    // exit code but 0 and 1 means the run itself went wrong and its files prove nothing.
    ASSERT_TRUE(status == 0 || WEXITSTATUS(status) == 1) << command;
    for (const fs::path& input : inputs) {
      SCOPED_TRACE(input.filename().string());
      const fs::path png = dir / (input.stem().string() + ".png");
      Opened o;
      openPath(o, input);
      dibread_image_info info{};
      // `code` carries the first failure of open, info and read, so it does not matter at which of
      // the three steps dibread turns a file down.
      int code = o.code == DIBREAD_OK ? dibread_image_info_get(o.file, 0, &info) : o.code;
      Bytes rgb;
      if (code == DIBREAD_OK) {
        // Sized from the file's own header, three bytes a pixel with packed rows, and only after
        // the info call has succeeded.
        rgb.resize(3u * info.width * info.height);
        code = dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, rgb.data(), 3u * info.width,
                                  rgb.size());
      }
      // A PNG that is absent is how convert's failure on this one file is seen, since its exit
      // code covers all of them together.
      if (!fs::exists(png)) {
        EXPECT_NE(code, DIBREAD_OK) << "convert wrote nothing, dibread decoded it";
        // The reason must name the file, so that a message stands on its own when many files are
        // handled.
        EXPECT_NE(o.message().find(input.string()), std::string::npos) << o.message();
        continue;
      }
      ASSERT_EQ(code, DIBREAD_OK) << o.message();
      const Png want = readPng(png);
      ASSERT_EQ(want.error, "");
      EXPECT_TRUE(rgb == want.rgb) << "RGB differs from the PNG";
      // Asked for after the read, because only decoding finds out that the file ends early.
      const uint32_t truncated = infoOf(o.file, 0).truncated;
      if (std::string(set) == "g") {
        EXPECT_EQ(truncated, 0u);
      }
      if (input.filename() == "shortfile.bmp") {
        EXPECT_EQ(truncated, 1u);
      }
    }
  }
}

// What the header says of each sample.
TEST(DibreadSamples, InfoOfEachKind) {
  struct Case {
    const char* file;
    int32_t type;
    // Where the DIB data's own format begins in the file: 22 for the placeable metafile, whose
    // extra header comes first, and 0 for the others.
    uint64_t offset;
    uint32_t images;
    // `depth` is what the pixels are delivered at, `fileDepth` what the file stores: the 16-bit
    // sample is delivered at 24.
    uint32_t width, height, depth, fileDepth;
    uint32_t order;
  };
  const Case cases[] = {
      {"bmp1.bmp", 1500, 0, 1, 64, 48, 1, 1, DIBREAD_ORDER_BOTTOM_UP},
      {"bmp8-topdown.bmp", 1500, 0, 1, 64, 48, 8, 8, DIBREAD_ORDER_TOP_DOWN},
      {"bmp16-565.bmp", 1500, 0, 1, 64, 48, 24, 16, DIBREAD_ORDER_BOTTOM_UP},
      {"icon.ico", 1515, 0, 4, 16, 16, 4, 4, DIBREAD_ORDER_BOTTOM_UP},
      {"stretchdib.wmf", 5005, 22, 1, 64, 48, 4, 4, DIBREAD_ORDER_BOTTOM_UP},
      {"preview.cdr", 1598, 0, 1, 64, 48, 8, 8, DIBREAD_ORDER_BOTTOM_UP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Opened o;
    openPath(o, kSamples / c.file);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    EXPECT_EQ(dibread_file_type(o.file), c.type);
    // No type was given in the options, so it has to come from the file's first bytes.
    EXPECT_EQ(dibread_file_type_detected(o.file), 1);
    EXPECT_EQ(dibread_file_offset(o.file), c.offset);
    EXPECT_STRNE(dibread_file_type_name(o.file), "");
    uint32_t count = 0;
    // Drives the filter through all the images; the info asked for afterwards is therefore the
    // final one, with its lines counted.
    EXPECT_EQ(dibread_image_count(o.file, &count), DIBREAD_OK) << o.message();
    EXPECT_EQ(count, c.images);
    const dibread_image_info info = infoOf(o.file, 0);
    EXPECT_EQ(info.index, 0u);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.file_depth, c.fileDepth);
    EXPECT_EQ(info.line_order, c.order);
    EXPECT_EQ(info.multi_image, c.images > 1 ? 1u : 0u);
    EXPECT_EQ(info.decoded, 1u);  // the count went through every image
    EXPECT_EQ(info.lines, c.height);
    EXPECT_EQ(info.type, c.type);
    EXPECT_STREQ(info.type_name, dibread_file_type_name(o.file));
    // Up to 8 bits a pixel is an index, so a palette must come with the image.
    if (c.depth <= 8) {
      EXPECT_GT(info.palette_count, 0u);
      EXPECT_NE(info.palette, nullptr);
    }
  }
}

// The same pixels from a path, from memory, from a stream, from a stream
// that gives a few bytes a read, and line by line in both orders.
TEST(DibreadSamples, EverySourceAndEveryWayAlike) {
  for (const fs::path& input : samples()) {
    SCOPED_TRACE(input.filename().string());
    const Bytes bytes = readFile(input);
    Opened byPath;
    openPath(byPath, input);
    ASSERT_EQ(byPath.code, DIBREAD_OK) << byPath.message();
    // The reading from a path is the yardstick for the other sources.
    const AllImages want = decodeAll(byPath.file);

    Opened inMemory;
    openMemory(inMemory, bytes);
    ASSERT_EQ(inMemory.code, DIBREAD_OK) << inMemory.message();
    EXPECT_TRUE(decodeAll(inMemory.file).rgb == want.rgb) << "from memory";

    // No cap on a read, then 3 bytes at a time: a source may give fewer bytes than asked for
    // without being at its end, and the library has to ask again.
    for (size_t most : {SIZE_MAX, size_t{3}}) {
      TestStream s;
      s.bytes = &bytes;
      s.most = most;
      const dibread_stream stream = s.stream();
      Opened streamed;
      streamed.code = dibread_open_stream(&stream, nullptr, &streamed.file);
      ASSERT_EQ(streamed.code, DIBREAD_OK) << streamed.message();
      EXPECT_TRUE(decodeAll(streamed.file).rgb == want.rgb) << "from a stream of reads of " << most;
    }

    for (int order : {DIBREAD_ORDER_TOP_DOWN, DIBREAD_ORDER_DELIVERED}) {
      for (uint32_t i = 0; i < want.infos.size(); ++i) {
        // What the callback needs, reached through its context pointer: the picture being put
        // together, the bytes a row must have, and the row numbers in the order they came.
        struct Rows {
          Bytes image;
          size_t bytes;
          std::vector<uint32_t> seen;
        } rows{Bytes(want.rgb[i].size()), 3u * want.infos[i].width, {}};
        // Captures nothing, so it converts to a C function pointer. It places each row by the
        // number it is given and not by the order of the calls, so a wrong number spoils the
        // picture.
        auto each = [](void* context, uint32_t row, const uint8_t* pixels, size_t n) {
          auto* r = static_cast<Rows*>(context);
          EXPECT_EQ(n, r->bytes);
          std::memcpy(r->image.data() + row * r->bytes, pixels, n);
          r->seen.push_back(row);
          return 0;
        };
        // The file was decoded to its end above, so each of these reads starts an earlier image
        // afresh.
        ASSERT_EQ(dibread_read_lines(inMemory.file, i, DIBREAD_FORMAT_RGB8, order, each, &rows),
                  DIBREAD_OK)
            << inMemory.message();
        EXPECT_TRUE(rows.image == want.rgb[i]) << "lines of image " << i << ", order " << order;
        // Every row once, top first or as delivered.
        const uint32_t h = want.infos[i].height;
        ASSERT_EQ(rows.seen.size(), h);
        // Only delivery in the file's own order can run upwards, and only for a bottom-up image;
        // asking for TOP_DOWN must turn the rows round.
        const bool reversed =
            order == DIBREAD_ORDER_DELIVERED && want.infos[i].line_order == DIBREAD_ORDER_BOTTOM_UP;
        // For 48 rows delivered bottom-up the numbers run 47, 46, ... 0; otherwise 0 to 47.
        for (uint32_t k = 0; k < h; ++k) EXPECT_EQ(rows.seen[k], reversed ? h - 1 - k : k);
      }
    }
  }
}

// Images asked for out of order: each decoded again from its own start.
TEST(DibreadSamples, ImagesInAnyOrder) {
  Opened first;
  openPath(first, kSamples / "icon.ico");
  ASSERT_EQ(first.code, DIBREAD_OK);
  const AllImages want = decodeAll(first.file);
  ASSERT_EQ(want.rgb.size(), 4u);

  // A second, fresh file, so that nothing decoded for `want` can help the reads below.
  Opened o;
  openPath(o, kSamples / "icon.ico");
  ASSERT_EQ(o.code, DIBREAD_OK);
  // Starts at the last image without having read those before it, then goes back by one and by
  // two, forwards, and back again.
  for (uint32_t i : {3u, 2u, 0u, 1u, 2u, 3u, 1u}) {
    EXPECT_TRUE(pixelsOf(o.file, i, DIBREAD_FORMAT_RGB8) == want.rgb[i]) << "image " << i;
  }
  dibread_image_info info{};
  EXPECT_EQ(dibread_image_info_get(o.file, 4, &info), DIBREAD_ERROR_NO_IMAGE);
  EXPECT_NE(o.message().find("icon.ico"), std::string::npos) << o.message();
  uint32_t count = 0;
  // Asking for an image past the end does no harm to the file: the count still works.
  EXPECT_EQ(dibread_image_count(o.file, &count), DIBREAD_OK);
  EXPECT_EQ(count, 4u);
}

// An earlier image read after a later, smaller one: the filter must hold
// the earlier image's line buffers again, not the later one's.
TEST(DibreadSamples, AnEarlierImageAfterASmallerLaterOne) {
  Bytes big(32 * 32);
  // The bytes run through all 256 values, and 7 x 32 = 224 separates a row from the next, so
  // neighbouring rows differ and a misplaced one is found.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const Bytes icon = dibtest::Ico()
                         .entry({32, 32, dibtest::iconBitmap(32, 32, 8, big, Bytes(32 * 4, 0))})
                         .entry({8, 8, dibtest::iconBitmap(8, 8, 1, Bytes(8 * 4, 0x5A), Bytes(8 * 4, 0))})
                         .build();
  Opened ahead;
  openMemory(ahead, icon);
  ASSERT_EQ(ahead.code, DIBREAD_OK) << ahead.message();
  // Reads the images in file order, each while the filter is at it, as the result to compare with.
  const AllImages want = decodeAll(ahead.file);
  ASSERT_EQ(want.rgb.size(), 2u);

  Opened o;
  openMemory(o, icon);
  ASSERT_EQ(o.code, DIBREAD_OK);
  uint32_t count = 0;
  // Counting first takes the filter past both images, so that reading image 0 afterwards means
  // going back from the small image to the large one.
  ASSERT_EQ(dibread_image_count(o.file, &count), DIBREAD_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8) == want.rgb[0]);
  EXPECT_TRUE(pixelsOf(o.file, 1, DIBREAD_FORMAT_RGB8) == want.rgb[1]);
  // Stored bottom row first.
  const Bytes indices = pixelsOf(o.file, 0, DIBREAD_FORMAT_INDEX8);
  // The stored bytes are the indices themselves at 8 bits, so they can be compared with the input
  // directly: picture row 0 is stored row 31.
  for (uint32_t y = 0; y < 32; ++y)
    EXPECT_TRUE(std::equal(indices.begin() + 32 * y, indices.begin() + 32 * (y + 1),
                           big.begin() + 32 * (31 - y)))
        << "row " << y;
}

// Pixels as delivered: B, G, R for 24 bits, packed indices below 8 bits.
TEST(DibreadSamples, DeliveredPixels) {
  Opened o;
  openPath(o, kSamples / "bmp24.bmp");
  ASSERT_EQ(o.code, DIBREAD_OK);
  const Bytes rgb = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
  // At 24 bits both formats take three bytes a pixel, hence the equal sizes; only the first and
  // third byte of each pixel change places.
  const Bytes bgr = pixelsOf(o.file, 0, DIBREAD_FORMAT_DELIVERED);
  ASSERT_EQ(rgb.size(), bgr.size());
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    ASSERT_EQ(rgb[i], bgr[i + 2]);
    ASSERT_EQ(rgb[i + 1], bgr[i + 1]);
    ASSERT_EQ(rgb[i + 2], bgr[i]);
  }

  Opened one;
  openPath(one, kSamples / "bmp1.bmp");
  ASSERT_EQ(one.code, DIBREAD_OK);
  const dibread_image_info info = infoOf(one.file, 0);
  // Eight pixels a byte, rounded up, with no padding to 32 bits as in the file: 64 pixels take 8
  // bytes.
  EXPECT_EQ(dibread_min_stride(&info, DIBREAD_FORMAT_DELIVERED), (info.width + 7) / 8);
  const Bytes packed = pixelsOf(one.file, 0, DIBREAD_FORMAT_DELIVERED);
  const Bytes indices = pixelsOf(one.file, 0, DIBREAD_FORMAT_INDEX8);
  const size_t stride = (info.width + 7) / 8;
  // Unpacks by hand: pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
  for (uint32_t y = 0; y < info.height; ++y)
    for (uint32_t x = 0; x < info.width; ++x)
      ASSERT_EQ((packed[y * stride + x / 8] >> (7 - x % 8)) & 1, indices[y * info.width + x]);
}

// A stride wider than a row: the bytes between rows stay as they were.
TEST(DibreadSamples, StrideLeavesTheGapsAlone) {
  Opened o;
  openPath(o, kSamples / "gradient8.bmp");
  ASSERT_EQ(o.code, DIBREAD_OK);
  const Bytes packed = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
  const dibread_image_info info = infoOf(o.file, 0);
  // Five extra bytes make a stride that is no multiple of 4 or of a pixel, so none is quietly
  // assumed.
  const size_t row = 3u * info.width, stride = row + 5;
  // The last row has no gap after it, so this is the smallest buffer that will do, filled with a
  // value to recognise untouched bytes by.
  Bytes wide(stride * (info.height - 1) + row, 0xAB);
  ASSERT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, wide.data(), stride, wide.size()),
            DIBREAD_OK);
  for (uint32_t y = 0; y < info.height; ++y) {
    EXPECT_TRUE(std::equal(packed.begin() + y * row, packed.begin() + (y + 1) * row,
                           wide.begin() + y * stride));
    // After the last row there is nothing to look at; the range would lie beyond the buffer.
    if (y + 1 < info.height) {
      EXPECT_TRUE(std::all_of(wide.begin() + y * stride + row, wide.begin() + (y + 1) * stride,
                              [](uint8_t b) { return b == 0xAB; }));
    }
  }
}

// Pixels read into memory from dibread_buffer_alloc must be the same as those read into the test's
// own, for two sizes of buffer.
TEST(DibreadSamples, ReadIntoBuffersOfTheLibrary) {
  Opened o;
  openPath(o, kSamples / "gradient8.bmp");
  ASSERT_EQ(o.code, DIBREAD_OK);
  const Bytes packed = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
  const dibread_image_info info = infoOf(o.file, 0);
  const size_t stride = 3u * info.width;
  // A small buffer from the heap and one large enough to be mapped on its own.
  for (const size_t size : {packed.size(), size_t{8} << 20}) {
    SCOPED_TRACE(size);
    auto* buffer = static_cast<uint8_t*>(dibread_buffer_alloc(size));
    ASSERT_NE(buffer, nullptr);
    // `size` may be larger than the image needs; the rows still go at `stride` from the start.
    ASSERT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, buffer, stride, size),
              DIBREAD_OK);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), buffer));
    dibread_buffer_free(buffer);
  }
  // Freeing null must do nothing.
  dibread_buffer_free(nullptr);
}

// ---------------------------------------------------------------------------
// Fixtures: tiny files made here
// ---------------------------------------------------------------------------

// An 8-bit bottom-up BMP of w x h whose pixel (x, y from the top) is
// (x + 16 y) mod 256, with a palette of 256 entries i -> (i, 255 - i, i / 2).
Bytes gradientBmp(uint32_t w, uint32_t h) {
  std::vector<uint32_t> palette;
  // 0xRRGGBB: entry 7 is red 7, green 248, blue 3, the half being cut down.
  for (uint32_t i = 0; i < 256; ++i) palette.push_back(i << 16 | (255 - i) << 8 | i / 2);
  // Rows padded to 4 bytes: a width of 5 gives 8.
  const uint32_t stride = (w + 3) & ~3u;
  Bytes pixels(stride * h, 0);
  // Writes picture row y to file row h - 1 - y. For 5 x 3, pixel (2, 1) goes to byte 1 * 8 + 2 =
  // 10 and has the value 18; the padding bytes stay 0.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      pixels[(h - 1 - y) * stride + x] = static_cast<uint8_t>(x + 16 * y);
  return Bmp().size(static_cast<int32_t>(w), static_cast<int32_t>(h)).bits(8).palette(palette)
      .pixels(pixels).build();
}

TEST(DibreadFixtures, GradientPixelsAndPalette) {
  // A width of 5 brings 3 bytes of padding a row, which must not turn up among the pixels; the
  // largest value is 4 + 32 = 36.
  const Bytes file = gradientBmp(5, 3);
  Opened o;
  openMemory(o, file);
  ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
  const Bytes indices = pixelsOf(o.file, 0, DIBREAD_FORMAT_INDEX8);
  const Bytes rgb = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t i = static_cast<uint8_t>(x + 16 * y);
      ASSERT_EQ(indices[y * 5 + x], i) << "have " << int(indices[y * 5 + x]) << ", want " << int(i);
      // Red, green and blue each depend on the index in another way, so the lookup and the order
      // of the channels are checked together.
      ASSERT_EQ(rgb[3 * (y * 5 + x)], i);
      ASSERT_EQ(rgb[3 * (y * 5 + x) + 1], 255 - i);
      ASSERT_EQ(rgb[3 * (y * 5 + x) + 2], i / 2);
    }
  const dibread_image_info info = infoOf(o.file, 0);
  EXPECT_EQ(info.palette_count, 256u);
  EXPECT_EQ(info.palette[7].r, 7);
  EXPECT_EQ(info.palette[7].g, 248);
  EXPECT_EQ(info.palette[7].b, 3);
  EXPECT_EQ(info.truncated, 0u);
}

// Depths that do not divide a byte: a 3-bit file is delivered at 3 bits,
// and INDEX8 and RGB8 unpack its indices, straddling bytes, from the top bit
// down; without a palette RGB8 gives grey levels over the depth.
TEST(DibreadFixtures, OddDepthsUnpacked) {
  // Indices 0..7 then 7..0 across 16 pixels: 48 bits, 6 bytes (+2 of padding).
  const Bytes row = {0x05, 0x39, 0x77, 0xFA, 0xC6, 0x88, 0, 0};
  // Only blue is set, so that in the palette case red must be 0, while in the grey case all
  // channels are alike.
  const std::vector<uint32_t> palette = {0x000010, 0x000020, 0x000030, 0x000040,
                                         0x000050, 0x000060, 0x000070, 0x000080};
  struct Case {
    const char* name;
    Bytes file;
    bool greys;
  } cases[] = {
      {"with a palette", Bmp().size(16, 1).bits(3).colorsUsed(8).palette(palette).pixels(row).build(),
       false},
      {"without one", Bmp().size(16, 1).bits(3).pixels(row).build(), true},
  };
  // The bytes of `row` read three bits at a time: 0x05, 0x39 is 00000101 00111001, which gives
  // 000, 001, 010, 011, 100; pixel 2 takes two bits from the first byte and one from the second.
  const uint8_t want[16] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    openMemory(o, c.file);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    const dibread_image_info info = infoOf(o.file, 0);
    ASSERT_EQ(info.depth, 3u);
    EXPECT_EQ(info.palette_count, c.greys ? 0u : 8u);
    // INDEX8 has one byte a pixel whatever the depth, so 16 here against 6 bytes of packed bits.
    EXPECT_EQ(dibread_min_stride(&info, DIBREAD_FORMAT_INDEX8), 16u);
    const Bytes indices = pixelsOf(o.file, 0, DIBREAD_FORMAT_INDEX8);
    const Bytes rgb = pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
    ASSERT_EQ(indices.size(), 16u);
    ASSERT_EQ(rgb.size(), 48u);
    for (uint32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(indices[x], want[x]) << "pixel " << x;
      // Grey spreads 0 to 7 over 0 to 255 and cuts down: index 3 gives 765 / 7 = 109. With the
      // palette the same index gives 0x40.
      const uint8_t blue = c.greys ? static_cast<uint8_t>(want[x] * 255 / 7)
                                   : static_cast<uint8_t>(0x10 * (want[x] + 1));
      EXPECT_EQ(rgb[3 * x + 2], blue) << "pixel " << x;
      EXPECT_EQ(rgb[3 * x], c.greys ? blue : 0) << "pixel " << x;
    }
  }
}

// A filter handed over by its routine-table entry point, as a host that
// loaded the library itself does, is the one driven; one whose table lacks
// a routine dibread needs is refused with its name.
TEST(DibreadFilter, GivenByItsEntryPoint) {
  // Static, because a static member function of a local class can use no other local variable; set
  // to 0 apart, so that a repeated run in the same process starts afresh.
  static int calls;
  calls = 0;
  struct Entry {
    static void counting(dibread_routine* table, uint16_t level) {
      ++calls;
      VwGetRtns(table, level);  // the same type as DIBF_GetRtnsFn
    }
    // Leaves the table as it was handed over, which stands for a library that has none of the
    // routines.
    static void empty(dibread_routine*, uint16_t) {}
  };
  const Bytes file = gradientBmp(5, 3);
  dibread_options options = optionsWith();
  options.get_routines = &Entry::counting;
  Opened o;
  openMemory(o, file, &options);
  ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
  // The table is fetched once, at the open; the pixel reads that follow use what was fetched.
  EXPECT_EQ(calls, 1);
  const Bytes indices = pixelsOf(o.file, 0, DIBREAD_FORMAT_INDEX8);
  ASSERT_EQ(indices.size(), 15u);
  // The first pixel of the second row: x = 0, y = 1 gives 16.
  EXPECT_EQ(indices[5], 16);

  options.get_routines = &Entry::empty;
  Opened none;
  openMemory(none, file, &options);
  EXPECT_EQ(none.code, DIBREAD_ERROR_FILTER);
  // The exact text: "<memory>" stands in for a file name when the options give none, and the
  // routine named is the first one missed.
  EXPECT_EQ(none.message(), "<memory>: the filter's routine table has no VwStreamOpen");
}

// ---------------------------------------------------------------------------
// Limits: tiny files whose headers are beyond them, refused before anything
// is decoded or allocated
// ---------------------------------------------------------------------------

TEST(DibreadLimits, DefaultsAreSafe) {
  dibread_limits l;
  dibread_default_limits(&l);
  EXPECT_EQ(l.max_pixels, 178956970u);
  EXPECT_EQ(l.max_file_pixels, 178956970u);
  EXPECT_EQ(l.max_images, DIBREAD_DEFAULT_MAX_IMAGES);
  EXPECT_EQ(l.max_bytes, DIBREAD_DEFAULT_MAX_BYTES);
  // Counts on the limit codes between these two having consecutive values. The code for lines is
  // checked on its own, in ImagesOfNoColumnEndAtTheLineLimit.
  for (int code = DIBREAD_ERROR_MAX_PIXELS; code <= DIBREAD_ERROR_MAX_BYTES; ++code)
    EXPECT_TRUE(dibread_is_limit(code));
  EXPECT_FALSE(dibread_is_limit(DIBREAD_ERROR_REFUSED));
}

// Opening and describing such a file must work; the limit bites when pixels are asked for, by
// either kind of read, and when the drive would have to go past the image.
TEST(DibreadLimits, AnImageOfTooManyPixelsIsDescribedButNotDecoded) {
  // 65,532 x 65,535 pixels in 1,080 bytes: one end-of-bitmap code.
  const Bytes file = emptyRle8(65532, 65535);
  Opened o;
  openMemory(o, file);
  ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
  const dibread_image_info info = infoOf(o.file, 0);
  EXPECT_EQ(info.width, 65532u);
  EXPECT_EQ(info.height, 65535u);
  EXPECT_EQ(info.decoded, 0u);
  EXPECT_EQ(info.limit, uint32_t{DIBREAD_ERROR_MAX_PIXELS}) << "the info tells the limit";
  // The limit comes before the buffer is looked at: a tiny one will do.
  uint8_t tiny[16];
  EXPECT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, tiny, 16, sizeof tiny),
            DIBREAD_ERROR_MAX_PIXELS);
  const std::string m = o.message();
  EXPECT_NE(m.find("<memory>"), std::string::npos) << m;
  EXPECT_NE(m.find("65532 x 65535"), std::string::npos) << m;
  EXPECT_NE(m.find("limits.max_pixels"), std::string::npos) << m;
  EXPECT_EQ(dibread_last_error(o.file), DIBREAD_ERROR_MAX_PIXELS);
  auto never = [](void*, uint32_t, const uint8_t*, size_t) { return 0; };
  EXPECT_EQ(dibread_read_lines(o.file, 0, DIBREAD_FORMAT_RGB8, DIBREAD_ORDER_DELIVERED, never,
                               nullptr),
            DIBREAD_ERROR_MAX_PIXELS);
  // Going on would mean decoding its lines: the drive ends here.
  uint32_t count = 0;
  EXPECT_EQ(dibread_image_count(o.file, &count), DIBREAD_ERROR_MAX_PIXELS);
  // The image beyond the limit has been described, so it is counted although the count as a whole
  // fails.
  EXPECT_EQ(count, 1u);
  dibread_image_info next{};
  // Image 1 cannot be reached without decoding image 0, so the same limit answers; NO_IMAGE would
  // claim to know that the file ends there.
  EXPECT_EQ(dibread_image_info_get(o.file, 1, &next), DIBREAD_ERROR_MAX_PIXELS);
}

TEST(DibreadLimits, EachLimitNamedWhenReached) {
  // All images have the same size, so how many fit a limit is plain arithmetic.
  const Bytes icon = iconOfMany(6, 32);  // six images of 1,024 pixels
  struct Case {
    const char* name;
    dibread_limits limits;
    // Follows from the limit: 3 * 1,024 pixels a file let three images of 1,024 through, and the
    // fourth, making 4,096, goes beyond.
    uint32_t readable;  // images that read
    int code;           // for the next one
    const char* field;
  };
  // The defaults, from which each case changes one field, so that no other limit can be the one
  // that stops it.
  const dibread_limits d{DIBREAD_DEFAULT_MAX_PIXELS, DIBREAD_DEFAULT_MAX_FILE_PIXELS,
                         DIBREAD_DEFAULT_MAX_IMAGES, DIBREAD_DEFAULT_MAX_BYTES};
  const Case cases[] = {
      {"pixels per image", {1023, d.max_file_pixels, d.max_images, d.max_bytes}, 0,
       DIBREAD_ERROR_MAX_PIXELS, "limits.max_pixels"},
      {"pixels per file", {d.max_pixels, 3 * 1024, d.max_images, d.max_bytes}, 3,
       DIBREAD_ERROR_MAX_FILE_PIXELS, "limits.max_file_pixels"},
      {"images per file", {d.max_pixels, d.max_file_pixels, 4, d.max_bytes}, 4,
       DIBREAD_ERROR_MAX_IMAGES, "limits.max_images"},
      {"bytes held", {d.max_pixels, d.max_file_pixels, d.max_images, 1000}, 0,
       DIBREAD_ERROR_MAX_BYTES, "limits.max_bytes"},
      {"none reached", d, 6, DIBREAD_ERROR_NO_IMAGE, "no image 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread_options options = optionsWith();
    options.limits = c.limits;
    // The name replaces "<memory>" at the front of the messages, as checked below.
    options.name = "many.ico";
    Opened o;
    openMemory(o, icon, &options);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    for (uint32_t i = 0; i < c.readable; ++i) {
      EXPECT_EQ(pixelsOf(o.file, i, DIBREAD_FORMAT_RGB8).size(), 32u * 32 * 3);
      EXPECT_EQ(infoOf(o.file, i).limit, 0u);
    }
    // An image beyond a pixel limit is described, with the limit it is beyond.
    dibread_image_info beyond{};
    // Limits on pixels leave a description to look at. Where the info call itself fails, as for an
    // image that does not exist, there is nothing to check here.
    if (dibread_image_info_get(o.file, c.readable, &beyond) == DIBREAD_OK) {
      EXPECT_EQ(beyond.limit, dibread_is_limit(c.code) ? uint32_t(c.code) : 0u);
    }
    Bytes room(32 * 32 * 3);
    EXPECT_EQ(dibread_read_image(o.file, c.readable, DIBREAD_FORMAT_RGB8, room.data(), 96,
                                 room.size()),
              c.code);
    const std::string m = o.message();
    // rfind with position 0 looks at the start alone: the message must begin with the name.
    EXPECT_EQ(m.rfind("many.ico: ", 0), 0u) << m;
    EXPECT_NE(m.find(c.field), std::string::npos) << m;
  }
}

// 65,535 entries pointing at one image: the images per file stop it.
// Images of no column hold no pixel, yet the filter delivers their lines:
// the lines of a file's images count against options.max_lines, so an icon
// of 4,096 such images of 65,535 rows stops once its images have more
// lines than that, before a line of the image beyond.
TEST(DibreadLimits, ImagesOfNoColumnEndAtTheLineLimit) {
  // An info header of 40 bytes and 256 palette entries of 4, 1,064 in all. The width is 0, and the
  // height is doubled because an icon's header counts the rows of the mask as well.
  const Bytes header = ByteWriter().u32(40).u32(0).u32(2 * 65535).u16(1).u16(8).u32(0).u32(0)
                           .u32(0).u32(0).u32(0).u32(0).bytes(Bytes(1024)).take();
  ByteWriter w;
  w.u16(0).u16(1).u16(4096);
  // Every entry gives the same offset, 6 + 16 * 4,096 = 65,542, just behind the directory. One
  // header thus serves 4,096 images and the file stays under 67,000 bytes.
  for (int i = 0; i < 4096; ++i)
    w.u8(0).u8(0).u8(0).u8(0).u16(1).u16(8).u32(static_cast<uint32_t>(header.size()))
        .u32(6 + 16 * 4096);
  const Bytes icon = w.bytes(header).take();
  struct Case {
    const char* name;
    // 0 stands for the default here, not for a limit of no lines.
    uint64_t maxLines;
    // With 200,000 lines three images fit, 196,605 lines; the fourth would make 262,140. It is
    // described and counted, but not driven.
    uint32_t described;  // images described, the last one beyond the limit
  } cases[] = {
      {"the default", 0, 65},  // 64 x 65,535 lines are within 4,194,304
      {"a lower limit", 200000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread_options options = optionsWith();
    options.max_lines = c.maxLines;
    Opened o;
    openMemory(o, icon, &options);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    uint32_t count = 0;
    EXPECT_EQ(dibread_image_count(o.file, &count), DIBREAD_ERROR_MAX_LINES);
    EXPECT_EQ(count, c.described);
    EXPECT_NE(o.message().find("options.max_lines"), std::string::npos) << o.message();
    uint64_t lines = 0;
    // Leaves out the last image; written as i + 1 < count so that a count of 0 does not wrap
    // round.
    for (uint32_t i = 0; i + 1 < count; ++i) lines += infoOf(o.file, i).lines;
    EXPECT_EQ(lines, uint64_t{count - 1} * 65535) << "lines driven";
    const dibread_image_info beyond = infoOf(o.file, count - 1);
    EXPECT_EQ(beyond.limit, uint32_t{DIBREAD_ERROR_MAX_LINES});
    // The check comes before the first line of the image and not partway through it.
    EXPECT_EQ(beyond.lines, 0u);
  }
  EXPECT_TRUE(dibread_is_limit(DIBREAD_ERROR_MAX_LINES));
}

TEST(DibreadLimits, AnIconOfManyEntriesEndsAtTheImageLimit) {
  const Bytes icon = iconOfMany(65535, 1);
  Opened o;
  openMemory(o, icon);
  ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
  uint32_t count = 0;
  EXPECT_EQ(dibread_image_count(o.file, &count), DIBREAD_ERROR_MAX_IMAGES) << o.message();
  // Counts the images up to the limit; the entry that goes beyond is not among them.
  EXPECT_EQ(count, DIBREAD_DEFAULT_MAX_IMAGES);
}

// Holding a bottom-up image to hand its rows top first counts as held bytes.
TEST(DibreadLimits, TopDownLinesOfABottomUpImageWithinTheBytesHeld) {
  const Bytes file = gradientBmp(64, 64);  // 12,288 bytes of RGB
  auto each = [](void*, uint32_t, const uint8_t*, size_t) { return 0; };
  // 8,000 is less than the 12,288 bytes of the image; 64,000 has room for it and for what else the
  // file keeps.
  for (uint64_t maxBytes : {uint64_t{8000}, uint64_t{64000}}) {
    dibread_options options = optionsWith();
    options.limits.max_bytes = maxBytes;
    Opened o;
    openMemory(o, file, &options);
    ASSERT_EQ(o.code, DIBREAD_OK);
    // Asked for on the same file before the delivered order, so the second read also shows that
    // running into this limit leaves the file usable.
    EXPECT_EQ(dibread_read_lines(o.file, 0, DIBREAD_FORMAT_RGB8, DIBREAD_ORDER_TOP_DOWN, each,
                                 nullptr),
              maxBytes < 12288 ? DIBREAD_ERROR_MAX_BYTES : DIBREAD_OK)
        << o.message();
    // As delivered, nothing is held.
    EXPECT_EQ(dibread_read_lines(o.file, 0, DIBREAD_FORMAT_RGB8, DIBREAD_ORDER_DELIVERED, each,
                                 nullptr),
              DIBREAD_OK);
  }
}

// The bytes a top-down read of image 0 of `file` holds, all told: the
// image held whole beside what is kept of the file's images, as the
// message of a read one byte short of the image alone tells it.
uint64_t bytesHeldReadingTopDown(const Bytes& file, uint64_t imageBytes) {
  dibread_options options = optionsWith();
  // Exactly the image's own size: the image alone would fit, so it is what is kept beside it that
  // goes over, and the message tells how much that is.
  options.limits.max_bytes = imageBytes;
  Opened o;
  openMemory(o, file, &options);
  auto each = [](void*, uint32_t, const uint8_t*, size_t) { return 0; };
  EXPECT_EQ(dibread_read_lines(o.file, 0, DIBREAD_FORMAT_RGB8, DIBREAD_ORDER_TOP_DOWN, each,
                               nullptr),
            DIBREAD_ERROR_MAX_BYTES);
  const std::string m = o.message();
  // The fixed part of the message up to the second number. A change of the library's wording has
  // to be made here too.
  const std::string image = "(" + std::to_string(imageBytes) + " bytes) beside what is kept (";
  const size_t at = m.find(image);
  EXPECT_NE(at, std::string::npos) << m;
  // The 0 returned goes into the table of cases as `need`, where ASSERT_GE stops the test before a
  // limit is derived from it.
  if (at == std::string::npos) return 0;
  // stoull reads the digits and stops at the first other character, so the rest of the message
  // does no harm.
  return imageBytes + std::stoull(m.substr(at + image.size()));
}

// Every limit at its boundary: a file that needs exactly the limit is read
// whole, and one unit beyond it (the limit one lower) fails with that
// limit's code at the image that goes beyond, the images before it read.
TEST(DibreadLimits, AFileAtEachLimitReadsWholeAndOneUnitBeyondFails) {
  struct Case {
    const char* name;
    Bytes file;
    uint32_t images;
    // Also the first limit tried; the second is this less one.
    uint64_t need;                        // units of the limit the file takes
    void (*set)(dibread_options&, uint64_t);
    int code;                             // one unit beyond
    // Earlier images must still read. For a limit over the whole file this is the last image; for
    // one on a single image of equal size it is the first.
    uint32_t failsAt;                     // the image that fails then
    const char* field;
    bool topDown = false;                 // read top row first (held whole)
  };
  const Bytes bmp = gradientBmp(41, 25);  // 1,025 pixels in 25 lines
  const Bytes icon = iconOfMany(5, 16);   // five images of 256 pixels and 16 lines
  const Bytes held = gradientBmp(64, 64); // 12,288 bytes of R, G, B held whole
  // Each case sets one limit. The icon's images are alike, so five of 256 pixels need 1,280 a
  // file, and at 1,279 the fifth is the one that fails. Building the table already runs a read,
  // which finds out what the last case needs.
  const Case cases[] = {
      {"pixels per image", bmp, 1, 41 * 25,
       [](dibread_options& o, uint64_t n) { o.limits.max_pixels = n; },
       DIBREAD_ERROR_MAX_PIXELS, 0, "limits.max_pixels"},
      {"pixels per image, the largest of an icon", icon, 5, 256,
       [](dibread_options& o, uint64_t n) { o.limits.max_pixels = n; },
       DIBREAD_ERROR_MAX_PIXELS, 0, "limits.max_pixels"},
      {"pixels per file", icon, 5, 5 * 256,
       [](dibread_options& o, uint64_t n) { o.limits.max_file_pixels = n; },
       DIBREAD_ERROR_MAX_FILE_PIXELS, 4, "limits.max_file_pixels"},
      {"pixels per file, one image", bmp, 1, 41 * 25,
       [](dibread_options& o, uint64_t n) { o.limits.max_file_pixels = n; },
       DIBREAD_ERROR_MAX_FILE_PIXELS, 0, "limits.max_file_pixels"},
      {"images per file", icon, 5, 5,
       [](dibread_options& o, uint64_t n) { o.limits.max_images = n; },
       DIBREAD_ERROR_MAX_IMAGES, 4, "limits.max_images"},
      {"images per file, one image", bmp, 1, 1,
       [](dibread_options& o, uint64_t n) { o.limits.max_images = n; },
       DIBREAD_ERROR_MAX_IMAGES, 0, "limits.max_images"},
      {"lines per file", icon, 5, 5 * 16,
       [](dibread_options& o, uint64_t n) { o.max_lines = n; },
       DIBREAD_ERROR_MAX_LINES, 4, "options.max_lines"},
      {"lines per file, one image", bmp, 1, 25,
       [](dibread_options& o, uint64_t n) { o.max_lines = n; },
       DIBREAD_ERROR_MAX_LINES, 0, "options.max_lines"},
      {"bytes held", held, 1, bytesHeldReadingTopDown(held, 64 * 64 * 3),
       [](dibread_options& o, uint64_t n) { o.limits.max_bytes = n; },
       DIBREAD_ERROR_MAX_BYTES, 0, "limits.max_bytes", true},
  };
  auto each = [](void*, uint32_t, const uint8_t*, size_t) { return 0; };
  // Reads image i as the case reads it: DIBREAD_OK or the code it fails with.
  auto read = [&](const Case& c, dibread_file* f, uint32_t i) {
    // Only a top-down read of a bottom-up image holds it whole, which is what the limit on bytes
    // is measured with.
    if (c.topDown)
      return dibread_read_lines(f, i, DIBREAD_FORMAT_RGB8, DIBREAD_ORDER_TOP_DOWN, each, nullptr);
    // A limit may stop the info call already, as the one on images does, or let the image be
    // described and stop the read. Either way its code comes back.
    dibread_image_info info{};
    if (const int code = dibread_image_info_get(f, i, &info); code != DIBREAD_OK) return code;
    Bytes out(dibread_min_stride(&info, DIBREAD_FORMAT_RGB8) * info.height);
    return dibread_read_image(f, i, DIBREAD_FORMAT_RGB8, out.data(),
                              dibread_min_stride(&info, DIBREAD_FORMAT_RGB8), out.size());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 0 the lower limit, need - 1, would wrap to the largest number and the case would test
    // nothing.
    ASSERT_GE(c.need, 1u);
    // For one image the lower limit on images is 0, which must act as a limit and not as "use the
    // default". For max_lines 0 does mean the default, but its cases stay well above that.
    for (const uint64_t limit : {c.need, c.need - 1}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      dibread_options options = optionsWith();
      c.set(options, limit);
      options.name = "limits.bmp";
      Opened o;
      openMemory(o, c.file, &options);
      ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
      // Exactly at the limit nothing may report it: reads, count and infos succeed, and the image
      // after the last is NO_IMAGE, not a limit reached.
      if (limit == c.need) {
        for (uint32_t i = 0; i < c.images; ++i)
          EXPECT_EQ(read(c, o.file, i), DIBREAD_OK) << o.message();
        uint32_t count = 0;
        EXPECT_EQ(dibread_image_count(o.file, &count), DIBREAD_OK) << o.message();
        EXPECT_EQ(count, c.images);
        dibread_image_info next{};
        EXPECT_EQ(dibread_image_info_get(o.file, c.images, &next), DIBREAD_ERROR_NO_IMAGE);
        for (uint32_t i = 0; i < c.images; ++i) EXPECT_EQ(infoOf(o.file, i).limit, 0u);
      } else {
        // The images before the failing one are read first, which also uses up the units that a
        // limit over the whole file adds up.
        for (uint32_t i = 0; i < c.failsAt; ++i)
          EXPECT_EQ(read(c, o.file, i), DIBREAD_OK) << o.message();
        EXPECT_EQ(read(c, o.file, c.failsAt), c.code) << o.message();
        EXPECT_EQ(dibread_last_error(o.file), c.code);
        const std::string m = o.message();
        EXPECT_EQ(m.rfind("limits.bmp: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.field), std::string::npos) << m;
        // The space after the number keeps a limit of 25 from matching one of 250 or 256.
        EXPECT_NE(m.find("the limit of " + std::to_string(limit) + " "), std::string::npos) << m;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Truncated files
// ---------------------------------------------------------------------------

TEST(DibreadTruncated, FlaggedOnlyWhenTheFileEndsBeforeTheImage) {
  // A file header of 14 bytes, an info header of 40 and a palette of 1,024 make the 1,078.
  const Bytes whole = gradientBmp(8, 4);  // 32 bytes of pixels after 1,078
  const Bytes rle = readFile(kSamples / "rle8.bmp");
  struct Case {
    const char* name;
    Bytes file;
    uint32_t truncated;
  };
  // Cutting 20 of the 32 pixel bytes leaves 12: the first stored row of 8 and half of the second.
  // Cutting all 32 leaves a file that ends with its palette, which still opens and decodes.
  const Case cases[] = {
      {"whole BMP", whole, 0},
      {"BMP cut inside its second line", Bytes(whole.begin(), whole.end() - 20), 1},
      {"BMP without pixels", Bytes(whole.begin(), whole.end() - 32), 1},
      {"whole RLE8 (read ahead past the end, given back)", rle, 0},
      {"RLE8 cut before its end", Bytes(rle.begin(), rle.end() - 40), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    openMemory(o, c.file);
    ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
    // The pixels themselves are not looked at here; the read is needed because `truncated` is
    // settled only by decoding.
    pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
    const dibread_image_info info = infoOf(o.file, 0);
    EXPECT_EQ(info.decoded, 1u);
    EXPECT_EQ(info.truncated, c.truncated);
  }
}

// The rows a cut file still holds come out in their places.
TEST(DibreadTruncated, RowsTheFileHoldsInTheirPlaces) {
  const Bytes whole = gradientBmp(8, 4);
  const Bytes cut(whole.begin(), whole.end() - 16);  // the top two rows gone
  Opened o;
  openMemory(o, cut);
  ASSERT_EQ(o.code, DIBREAD_OK);
  const Bytes indices = pixelsOf(o.file, 0, DIBREAD_FORMAT_INDEX8);
  // Rows are stored from the bottom, so the 16 bytes left are rows 3 and 2; what the missing rows
  // 0 and 1 hold is not checked.
  for (uint32_t y = 2; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      ASSERT_EQ(indices[y * 8 + x], x + 16 * y) << "x " << x << ", y " << y;
  EXPECT_EQ(infoOf(o.file, 0).truncated, 1u);
}

// ---------------------------------------------------------------------------
// Streams that fail
// ---------------------------------------------------------------------------

TEST(DibreadStreams, AFailingReadFailsTheFileWithItsReason) {
  const Bytes file = gradientBmp(256, 512);  // two blocks of read-ahead and more
  struct Case {
    const char* name;
    // 100,000 lies inside the pixels, which run from 1,078 to 132,150, and far enough in for the
    // open to succeed first.
    int64_t failFrom;
    bool failSeeks;
    int openCode;  // 0: the open works and the pixels fail
  };
  const Case cases[] = {
      {"read fails at once", 0, false, DIBREAD_ERROR_READ},
      {"read fails in the pixels", 100000, false, DIBREAD_OK},
      {"seeks fail", INT64_MAX, true, DIBREAD_ERROR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStream s;
    s.bytes = &file;
    s.failReadsFrom = c.failFrom;
    s.failSeeks = c.failSeeks;
    s.most = 100;  // so that the read ahead comes in pieces
    const dibread_stream stream = s.stream();
    dibread_options options = optionsWith();
    options.name = "flaky";
    Opened o;
    o.code = dibread_open_stream(&stream, &options, &o.file);
    // A failed open still hands over a file, since the message is asked of it.
    ASSERT_NE(o.file, nullptr);
    std::string m;
    if (c.openCode != DIBREAD_OK) {
      EXPECT_EQ(o.code, c.openCode) << o.message();
      m = o.message();
    } else {
      ASSERT_EQ(o.code, DIBREAD_OK) << o.message();
      Bytes rgb(256 * 512 * 3);
      // 768 is a packed row: 256 pixels of three bytes.
      EXPECT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, rgb.data(), 768, rgb.size()),
                DIBREAD_ERROR_READ);
      m = o.message();
      // The file is of no further use, and says why.
      dibread_image_info info{};
      // Unlike a limit, a failed read ends the file for good: later calls get FILE_FAILED, and the
      // message goes on naming the stream as the cause.
      EXPECT_EQ(dibread_image_info_get(o.file, 0, &info), DIBREAD_ERROR_FILE_FAILED);
      EXPECT_NE(std::string(o.message()).find("stream"), std::string::npos) << o.message();
    }
    EXPECT_EQ(m.rfind("flaky: ", 0), 0u) << m;
    EXPECT_NE(m.find("stream"), std::string::npos) << m;
  }
}

// Counts the calls of the read callback for a whole decode, with a stream that gives as much as it
// is asked for.
TEST(DibreadStreams, ReadAheadKeepsCallsFew) {
  const Bytes file = readFile(kSamples / "rle8.bmp");
  TestStream s;
  s.bytes = &file;
  const dibread_stream stream = s.stream();
  Opened o;
  o.code = dibread_open_stream(&stream, nullptr, &o.file);
  ASSERT_EQ(o.code, DIBREAD_OK);
  pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8);
  // The run-length decoder reads 256 bytes at a time; the stream is read a
  // block at a time.
  EXPECT_LE(s.reads, 4) << "reads of a " << file.size() << "-byte file";
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

TEST(DibreadErrors, OpeningFailsWithTheFileAndTheReason) {
  const fs::path dir = freshDir();
  const fs::path noise = writeFile(dir / "noise.bin", Bytes(100, 0x5A));
  const fs::path text = writeFile(dir / "text.bmp", Bytes(200, 'x'));
  // The four bytes that mark a placeable metafile and two more: the metafile proper would begin at
  // 22, beyond these 6 bytes.
  const fs::path placeableCut = writeFile(dir / "cut.wmf", Bytes{0xD7, 0xCD, 0xC6, 0x9A, 0, 0});
  struct Case {
    const char* name;
    fs::path path;
    // 0 in every case, with no flag set, which asks for the type to be detected.
    int32_t type;
    uint64_t offset;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"missing file", dir / "missing.bmp", 0, 0, DIBREAD_ERROR_OPEN, "No such file"},
      {"a directory", dir, 0, 0, DIBREAD_ERROR_OPEN, "directory"},
      {"type not told", noise, 0, 0, DIBREAD_ERROR_UNKNOWN_TYPE, "cannot tell the file type"},
      {"offset past the end", noise, 0, 101, DIBREAD_ERROR_UNKNOWN_TYPE, "past the end"},
      {"placeable header cut short", placeableCut, 0, 0, DIBREAD_ERROR_UNKNOWN_TYPE,
       "past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread_options options = optionsWith();
    options.type = c.type;
    options.offset = c.offset;
    Opened o;
    openPath(o, c.path, &options);
    EXPECT_EQ(o.code, c.code) << o.message();
    ASSERT_NE(o.file, nullptr);
    // Taken before the info call further down, which fails in its own right.
    const std::string m = o.message();
    EXPECT_EQ(m.rfind(c.path.string() + ": ", 0), 0u) << m;
    EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    // Also has to come before that call, which fails with another code.
    EXPECT_EQ(dibread_last_error(o.file), c.code);
    dibread_image_info info{};
    // A file that failed to open answers later calls with FILE_FAILED and does not try again.
    EXPECT_EQ(dibread_image_info_get(o.file, 0, &info), DIBREAD_ERROR_FILE_FAILED);
  }
}

// A type the filter refuses: at the open, or at the first image.
TEST(DibreadErrors, RefusedTypes) {
  const fs::path dir = freshDir();
  // 200 bytes that fit none of the types below, so any refusal comes from the content or the type
  // number.
  const fs::path text = writeFile(dir / "text.bmp", Bytes(200, 'x'));
  struct Case {
    const char* name;
    int32_t type;
    // As BMP the file opens and is refused when its first image is asked for; the others are
    // refused at the open, and the info call then meets a file that has failed.
    int openCode, infoCode;
    int status;
    // Without the flag a type of 0 asks for detection; with it the 0 goes to the filter as it is.
    uint32_t flags = 0;
  };
  const Case cases[] = {
      {"not a BMP file", 1500, DIBREAD_OK, DIBREAD_ERROR_REFUSED, 9},
      {"not a metafile", 5005, DIBREAD_ERROR_REFUSED, DIBREAD_ERROR_FILE_FAILED, 9},
      {"a type the filter does not know", 4242, DIBREAD_ERROR_REFUSED, DIBREAD_ERROR_FILE_FAILED, 9},
      // 0 given is a type like any other: the filter's to refuse.
      {"type 0 given", 0, DIBREAD_ERROR_REFUSED, DIBREAD_ERROR_FILE_FAILED, 9,
       DIBREAD_OPTION_TYPE_GIVEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dibread_options options = optionsWith();
    options.type = c.type;
    options.flags = c.flags;
    Opened o;
    openPath(o, text, &options);
    EXPECT_EQ(o.code, c.openCode) << o.message();
    dibread_image_info info{};
    EXPECT_EQ(dibread_image_info_get(o.file, 0, &info), c.infoCode) << o.message();
    // The filter's own status can still be asked for after the failure, also when the later info
    // call has returned FILE_FAILED.
    EXPECT_EQ(dibread_filter_status(o.file), c.status);
    // The type came from the options in each case, so none counts as detected.
    EXPECT_EQ(dibread_file_type_detected(o.file), 0);
    const std::string m = o.message();
    EXPECT_EQ(m.rfind(text.string() + ": ", 0), 0u) << m;
    EXPECT_NE(m.find("status " + std::to_string(c.status)), std::string::npos) << m;
  }
}

TEST(DibreadErrors, BadArgumentsAndFormats) {
  const Bytes file = readFile(kSamples / "bmp24.bmp");
  Opened o;
  openMemory(o, file);
  ASSERT_EQ(o.code, DIBREAD_OK);
  const dibread_image_info info = infoOf(o.file, 0);
  const size_t stride = dibread_min_stride(&info, DIBREAD_FORMAT_RGB8);
  // Exactly as large as needed, so that one byte less, in the stride or in the size, is already
  // too small.
  Bytes room(stride * info.height);
  EXPECT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, room.data(), stride - 1, room.size()),
            DIBREAD_ERROR_ARGUMENT);
  EXPECT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, room.data(), stride, room.size() - 1),
            DIBREAD_ERROR_ARGUMENT);
  EXPECT_NE(o.message().find("too small"), std::string::npos) << o.message();
  EXPECT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_RGB8, nullptr, stride, room.size()),
            DIBREAD_ERROR_ARGUMENT);
  EXPECT_EQ(dibread_read_image(o.file, 0, 99, room.data(), stride, room.size()),
            DIBREAD_ERROR_ARGUMENT);
  // 24-bit pixels have no indices. That is FORMAT, a valid format this image cannot give, while
  // the unknown number 99 is an ARGUMENT.
  EXPECT_EQ(dibread_read_image(o.file, 0, DIBREAD_FORMAT_INDEX8, room.data(), stride, room.size()),
            DIBREAD_ERROR_FORMAT);
  // The same answer without a read: a stride of 0 says the format is not to be had for this image.
  EXPECT_EQ(dibread_min_stride(&info, DIBREAD_FORMAT_INDEX8), 0u);
  // No callback: decoded and dropped.
  EXPECT_EQ(dibread_read_lines(o.file, 0, DIBREAD_FORMAT_RGB8, DIBREAD_ORDER_DELIVERED, nullptr,
                               nullptr),
            DIBREAD_OK);
  EXPECT_EQ(infoOf(o.file, 0).decoded, 1u);
  // None of these harmed the file.
  EXPECT_EQ(pixelsOf(o.file, 0, DIBREAD_FORMAT_RGB8).size(), room.size());

  EXPECT_EQ(dibread_open_path(nullptr, nullptr, nullptr), DIBREAD_ERROR_ARGUMENT);
  EXPECT_EQ(dibread_image_info_get(nullptr, 0, nullptr), DIBREAD_ERROR_ARGUMENT);
  // With no file there is nowhere to keep a message, so null has a fixed one.
  EXPECT_STREQ(dibread_message(nullptr), "out of memory");
  // Relies on the codes running without gaps from OK to FILE_FAILED; a new code in between needs a
  // text of its own.
  for (int code = DIBREAD_OK; code <= DIBREAD_ERROR_FILE_FAILED; ++code)
    EXPECT_STRNE(dibread_strerror(code), "unknown error") << code;
  EXPECT_STREQ(dibread_strerror(-1), "unknown error");
}

// The line callback may stop a read; the image reads whole afterwards.
TEST(DibreadErrors, ALineCallbackThatStops) {
  const Bytes file = gradientBmp(16, 16);
  Opened o;
  openMemory(o, file);
  ASSERT_EQ(o.code, DIBREAD_OK);
  int calls = 0;
  auto stopAtThird = [](void* context, uint32_t, const uint8_t*, size_t) {
    // Counts first and then compares, so calls one and two return 0 and the third returns 1, which
    // stops the read.
    return ++*static_cast<int*>(context) == 3 ? 1 : 0;
  };
  EXPECT_EQ(dibread_read_lines(o.file, 0, DIBREAD_FORMAT_INDEX8, DIBREAD_ORDER_DELIVERED,
                               stopAtThird, &calls),
            DIBREAD_ERROR_STOPPED);
  // The nonzero return must take effect at once, without a fourth call.
  EXPECT_EQ(calls, 3);
  const Bytes indices = pixelsOf(o.file, 0, DIBREAD_FORMAT_INDEX8);
  // 16 x 16 is the largest square in which x + 16 y stays within a byte, up to 15 + 240 = 255, so
  // every pixel has a value of its own and a shifted row is found.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(indices[y * 16 + x], uint8_t(x + 16 * y));
}

TEST(DibreadDetect, TypesFromTheFirstBytes) {
  struct Case {
    const char* name;
    Bytes head;
    // How many bytes the file has in all, which may be more than the head given: an icon of one
    // entry needs 6 + 16 = 22, one of two needs 38 and is turned down at 22.
    uint64_t available;
    int told;
    int32_t type;
    uint32_t offset;
  };
  const Case cases[] = {
      {"BMP", {'B', 'M', 0, 0}, 4, 1, 1500, 0},
      {"placeable metafile", {0xD7, 0xCD, 0xC6, 0x9A}, 100, 1, 5005, 22},
      {"metafile", {1, 0, 9, 0}, 100, 1, 5005, 0},
      {"icon", {0, 0, 1, 0, 1, 0}, 22, 1, 1515, 0},
      {"icon whose entries do not fit", {0, 0, 1, 0, 2, 0}, 22, 0, 0, 0},
      {"cursor", {0, 0, 2, 0, 1, 0}, 22, 1, 1516, 0},
      {"CorelDRAW 9", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'D', 'R', '9'}, 12, 1, 1598, 0},
      {"info header", {40, 0, 0, 0}, 40, 1, 5009, 0},
      {"core header", {12, 0, 0, 0}, 12, 1, 5012, 0},
      {"noise", {1, 2, 3, 4}, 4, 0, 0, 0},
      {"nothing", {}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both start at 0, the value expected in the cases where no type is told.
    int32_t type = 0;
    uint32_t offset = 0;
    EXPECT_EQ(dibread_detect_type(c.head.data(), c.head.size(), c.available, &type, &offset), c.told);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(offset, c.offset);
  }
}

// ---------------------------------------------------------------------------
// The fuzzer's seeds: odd files of every kind, decoded whole, again out of
// order and through a stream of short reads, with the same outcome each time
// (the memory checkers watch the ASan build)
// ---------------------------------------------------------------------------

// What dibread gives of a file: the codes of every call and the pixels.
struct Outcome {
  // Results in the order of the calls, together with the truncated flag and the failure total of
  // each image, so two outcomes agree only if every step did.
  std::vector<int> codes;
  std::vector<Bytes> pixels;
  bool operator==(const Outcome&) const = default;
};

Outcome decodeEverything(dibread_file* f, bool backwards) {
  Outcome out;
  uint32_t count = 0;
  // The code is noted and not required to be OK: where a limit or bad data ends the count, the
  // images counted so far are still gone through.
  out.codes.push_back(dibread_image_count(f, &count));
  std::vector<uint32_t> order;
  // For three images backwards the order is 2, 1, 0.
  for (uint32_t i = 0; i < count; ++i) order.push_back(backwards ? count - 1 - i : i);
  for (uint32_t i : order) {
    // Zeroed, so that a failing info call leaves the same values each time and the sizes below do
    // not depend on chance.
    dibread_image_info info{};
    out.codes.push_back(dibread_image_info_get(f, i, &info));
    for (int format : {DIBREAD_FORMAT_RGB8, DIBREAD_FORMAT_DELIVERED, DIBREAD_FORMAT_INDEX8}) {
      const size_t stride = dibread_min_stride(&info, format);
      // At least one byte, so that a stride or height of 0 still gives a pointer that is not null;
      // the read is then judged by its format and not by a missing buffer.
      Bytes pixels(std::max<size_t>(stride * info.height, 1));
      out.codes.push_back(dibread_read_image(f, i, format, pixels.data(), stride, pixels.size()));
      if (out.codes.back() != DIBREAD_OK) {
        // Whatever the reason, a failed read has to leave a message.
        EXPECT_STRNE(dibread_message(f), "");
      }
      // Kept after a failed read too, so that each image has exactly three buffers; the reversed
      // comparison computes its positions from that.
      out.pixels.push_back(std::move(pixels));
    }
    dibread_image_info after{};
    // Asked for again after the reads, when the truncated flag and the failures have been settled.
    out.codes.push_back(dibread_image_info_get(f, i, &after));
    out.codes.push_back(static_cast<int>(after.truncated));
    out.codes.push_back(static_cast<int>(after.failure_total));
  }
  return out;
}

TEST(DibreadSeeds, EveryFuzzSeedDecodedAlikeEveryWay) {
  const fs::path seeds = fs::path(DIB_SOURCE_DIR) / "fuzz" / "seeds";
  size_t files = 0;
  for (const fs::path& seed : filesIn(seeds)) {
    SCOPED_TRACE(seed.filename().string());
    Bytes bytes = readFile(seed);
    // Nothing would be left of such a seed once its control bytes are off.
    if (bytes.size() <= 16) continue;
    bytes.erase(bytes.begin(), bytes.begin() + 16);  // the harness's control bytes
    ++files;
    dibread_options options = optionsWith();
    // 4,194,304 pixels for an image and for a file, far below the defaults, so that seeds with
    // huge sizes in their headers do not slow the test down.
    options.limits.max_pixels = options.limits.max_file_pixels = 1u << 22;
    options.limits.max_images = 64;

    Opened ahead;
    openMemory(ahead, bytes, &options);
    const Outcome want = ahead.code == DIBREAD_OK ? decodeEverything(ahead.file, false) : Outcome{};

    Opened back;
    openMemory(back, bytes, &options);
    // Opening the same bytes twice has to end the same way; only then is it right to leave out the
    // seeds that do not open.
    ASSERT_EQ(back.code, ahead.code);
    if (back.code != DIBREAD_OK) continue;
    // Only the pixels of this pass are compared: its codes come in another order than those of the
    // forward pass.
    Outcome reversed = decodeEverything(back.file, true);
    // The same images, in the other order.
    const size_t perImage = 3;
    // Three buffers an image, one for each format in decodeEverything; a format added there
    // changes this number.
    const size_t images = want.pixels.size() / perImage;
    for (size_t i = 0; i < images; ++i)
      for (size_t k = 0; k < perImage; ++k)
        EXPECT_TRUE(reversed.pixels[(images - 1 - i) * perImage + k] == want.pixels[i * perImage + k])
            << "image " << i;

    TestStream s;
    s.bytes = &bytes;
    // Short and odd, so that the fields of the headers are split between reads.
    s.most = 7;
    const dibread_stream stream = s.stream();
    Opened streamed;
    streamed.code = dibread_open_stream(&stream, &options, &streamed.file);
    ASSERT_EQ(streamed.code, DIBREAD_OK) << streamed.message();
    // In the same direction as `want`, so here codes and pixels can be compared as a whole.
    EXPECT_TRUE(decodeEverything(streamed.file, false) == want) << "through a stream";
  }
  // Guards against a missing or emptied folder of seeds, with which the loop would check nothing.
  EXPECT_GT(files, 100u);
}

// ---------------------------------------------------------------------------
// Threads: separate files on separate threads at the same time
// ---------------------------------------------------------------------------

TEST(DibreadThreads, SeparateFilesAtTheSameTime) {
  // Filled on this thread before any other starts and only read afterwards, so it needs no lock.
  // The same holds for `files`.
  std::map<std::string, std::vector<Bytes>> want;
  std::vector<std::pair<std::string, Bytes>> files;
  for (const fs::path& input : samples()) {
    Opened o;
    openPath(o, input);
    ASSERT_EQ(o.code, DIBREAD_OK);
    want[input.filename().string()] = decodeAll(o.file).rgb;
    files.emplace_back(input.filename().string(), readFile(input));
  }
  constexpr int kThreads = 8, kRounds = 20;
  // One slot for each thread, made beforehand: no two threads write to the same element and the
  // vector does not grow while they run.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, because the loop goes on changing it while the thread runs;
    // everything else is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts one file further on, so different files are decoded at the same time,
        // and with more rounds than files the same bytes also come up on several threads.
        const auto& [name, bytes] = files[(t + round) % files.size()];
        dibread_file* f = nullptr;
        if (dibread_open_memory(bytes.data(), bytes.size(), nullptr, &f) != DIBREAD_OK) {
          ++mismatches[t];
        } else {
          std::vector<Bytes> got;
          for (uint32_t i = 0;; ++i) {
            dibread_image_info info{};
            // Any code but OK ends the loop, an error as well as the regular end; an error leaves
            // `got` short, and the comparison below then counts it.
            if (dibread_image_info_get(f, i, &info) != DIBREAD_OK) break;
            Bytes rgb(3u * info.width * info.height);
            if (dibread_read_image(f, i, DIBREAD_FORMAT_RGB8, rgb.data(), 3u * info.width,
                                   rgb.size()) != DIBREAD_OK)
              break;
            got.push_back(std::move(rgb));
          }
          // at() only looks up, where operator[] could insert into the map the threads share.
          if (got != want.at(name)) ++mismatches[t];
        }
        // Reached after a failed open too, so that a file handed over with an error is closed as
        // well.
        dibread_close(f);
      }
    });
  }
  // All threads must have ended before their counts are read, and before the vectors they refer to
  // go away.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
