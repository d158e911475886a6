// The lines of the benchmark's files, pinned: every kind the benchmark
// decodes (made by bench/bench_files.h, at 512 x 512 and at odd and wide
// sizes), streams of arbitrary run-length codes, icons of every depth and
// 16-bit pixels under odd masks and shifts. Each case is one CRC-32 over the
// bytes of every line the host reads, in delivery order, with the count of
// lines and bytes and of the Read calls and bytes read. Fast paths of the
// line code must leave every byte as it is and read the file as before: a
// case whose figure moves has changed a pixel or the read pattern.
//
// Each case is driven straight through and with a stop after every line
// (both must give the pinned figure), and its files pass the resume check.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "frame/exports.h"
#include "dibread/crc32.h"
#include "dibread/session.h"
#include "dibread/file_object.h"
#include "dibread/resume_check.h"

namespace {

using dibbench::Bytes;
using dibbench::Uncompressed;

constexpr int16_t kTypeBmp = 1500;
constexpr int16_t kTypeIcon = 1515;

// One CRC over every line, with counts, and how the file was read: the
// Read calls and the bytes they delivered (the run-length decoders read 256
// bytes at a time and give back what they did not use; that pattern is
// part of the contract too).
struct Figure {
  uint32_t crc = 0;
  uint64_t lines = 0;
  uint64_t bytes = 0;
  uint64_t failures = 0;  // OutFailure calls, of any code
  uint64_t reads = 0;
  uint64_t readBytes = 0;

  std::string text() const {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "crc32=%08x lines=%" PRIu64 " bytes=%" PRIu64 " failures=%" PRIu64
                  " reads=%" PRIu64 " read=%" PRIu64,
                  crc, lines, bytes, failures, reads, readBytes);
    return buf;
  }
};

class CrcSink final : public dibread::Sink {
 public:
  CrcSink(Figure& figure, bool stopEveryLine) : f_(figure), stop_(stopEveryLine) {}
  void onScanLine(const uint8_t* line, uint64_t bytes) override {
    ++f_.lines;
    f_.bytes += bytes;
    if (line != nullptr) f_.crc = dibread::crc32(line, bytes, f_.crc);
  }
  void onFailure(uint32_t) override { ++f_.failures; }
  uint16_t answerLineBreak(uint32_t) override { return stop_ ? 1 : 0; }

 private:
  Figure& f_;
  bool stop_;
};

// Changes a saved FilterData before the first line: how a host that restores
// a position may hand the 16-bit conversion any masks and shifts.
struct Restored {
  uint32_t masks[3];
  uint16_t redShift, greenShift;
};

struct File {
  Bytes bytes;
  int16_t type = kTypeBmp;
  std::optional<Restored> restored;
};

void driveThrough(const File& file, dibread::MemoryFile& memory, CrcSink& sink) {
  if (!file.restored) {
    ASSERT_EQ(dibread::driveFile(&VwGetRtns, memory, file.type, sink), "");
    return;
  }
  dibread::Session session(&VwGetRtns, memory, sink);
  ASSERT_EQ(session.error(), "");
  ASSERT_EQ(session.open(file.type), 0);
  ASSERT_EQ(session.section(), 0);
  dibread::SavedPosition at = session.save();
  const Restored& r = *file.restored;
  // FilterData: the masks at 28, 32, 36 and the shifts at 40 and 42.
  std::memcpy(at.data.data() + 28, r.masks, sizeof r.masks);
  std::memcpy(at.data.data() + 40, &r.redShift, 2);
  std::memcpy(at.data.data() + 42, &r.greenShift, 2);
  ASSERT_EQ(session.restore(at), 0);
  do session.read(); while (session.lastBreak() == kBreakAfterLine);
  session.close();
}

void drive(const File& file, Figure& figure, bool stopEveryLine) {
  dibread::MemoryFile memory(file.bytes);
  CrcSink sink(figure, stopEveryLine);
  driveThrough(file, memory, sink);
  figure.reads += memory.readCalls();
  figure.readBytes += memory.bytesRead();
}

struct Case {
  std::string name;
  std::function<std::vector<File>()> files;
  std::string want;
};

File bmp(Bytes b) { return File{std::move(b), kTypeBmp, std::nullopt}; }

Uncompressed plain(uint32_t w, uint32_t h, uint16_t bits) { return {w, h, bits}; }

Uncompressed fields(uint32_t w, uint32_t h, uint16_t bits, uint32_t r, uint32_t g, uint32_t b) {
  Uncompressed u{w, h, bits};
  u.bitFields = true;
  u.masks[0] = r;
  u.masks[1] = g;
  u.masks[2] = b;
  return u;
}

// The same kind at every odd width, a few lines each, and one wide file.
using Maker = std::function<Bytes(uint32_t width, uint32_t height, uint32_t seed)>;

std::vector<File> oddWidths(const Maker& make) {
  std::vector<File> out;
  uint32_t seed = 1;
  for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 13u, 31u, 33u, 509u})
    out.push_back(bmp(make(w, 3, seed++)));
  out.push_back(bmp(make(4095, 2, seed++)));
  out.push_back(bmp(make(4096, 4, seed++)));
  return out;
}

std::function<std::vector<File>()> one(std::function<Bytes()> make) {
  return [make] { return std::vector<File>{bmp(make())}; };
}

std::function<std::vector<File>()> odd(uint16_t bits) {
  return [bits] {
    return oddWidths([bits](uint32_t w, uint32_t h, uint32_t seed) {
      return dibbench::makeUncompressed(plain(w, h, bits), seed);
    });
  };
}

std::function<std::vector<File>()> rleOdd(uint16_t bits) {
  return [bits] {
    return oddWidths([bits](uint32_t w, uint32_t h, uint32_t seed) {
      return dibbench::makeRlePicture(w, h, bits, seed);
    });
  };
}

// Arbitrary run-length codes at many widths and seeds, whole and cut short.
std::function<std::vector<File>()> rleCodes(uint16_t bits) {
  return [bits] {
    std::vector<File> out;
    uint32_t seed = bits;
    for (uint32_t w : {1u, 2u, 3u, 4u, 7u, 8u, 13u, 64u, 255u, 300u, 513u}) {
      for (int k = 0; k < 3; ++k) {
        out.push_back(bmp(dibbench::makeRleCodes(w, 9, bits, ++seed)));
        out.push_back(bmp(dibbench::makeRleCodes(w, 9, bits, ++seed, 8, 40 + 13 * k)));
      }
    }
    // Long lines: codes cross many 256-byte reads.
    out.push_back(bmp(dibbench::makeRleCodes(4000, 30, bits, ++seed, 40)));
    return out;
  };
}

std::function<std::vector<File>()> icon(std::vector<uint32_t> sizes, dibbench::MaskStyle style,
                                        uint32_t seed) {
  return [sizes, style, seed] {
    const Bytes b = dibbench::makeIcon(dibbench::iconSet(sizes, {1, 4, 8, 24, 32}, 1), seed, style);
    return std::vector<File>{File{b, kTypeIcon, std::nullopt}};
  };
}

// 16-bit pixels under bit-field masks: the usual layouts and odd ones (a
// green field of 8 bits, red at bit 0, masks of no low bits, empty masks).
std::vector<File> maskedSixteen() {
  const uint32_t sets[][3] = {
      {0xF800, 0x07E0, 0x001F}, {0x7C00, 0x03E0, 0x001F}, {0x0F00, 0x00F0, 0x000F},
      {0x001F, 0x03E0, 0x7C00}, {0xFFFF0000, 0x0000FF00, 0x000000FF}, {0, 0, 0},
      {0xF000, 0x0FF0, 0x000F}, {0x8000, 0x4000, 0xFFFF}, {0xFC00, 0x03F0, 0x000F},
      {0x1F800, 0x107E0, 0x1001F}, {0xFFFF, 0xFFFF, 0xFFFF}, {0x0001, 0x0002, 0x0004},
  };
  std::vector<File> out;
  uint32_t seed = 160;
  for (const auto& m : sets)
    for (uint32_t w : {1u, 4u, 37u})
      out.push_back(bmp(dibbench::makeUncompressed(fields(w, 3, 16, m[0], m[1], m[2]), ++seed)));
  return out;
}

// Masks and shifts as a restored FilterData may hold them: shifts of 16 and
// more, shifts that do not match the masks.
std::vector<File> restoredSixteen() {
  const Restored sets[] = {
      {{0xF800, 0x07E0, 0x001F}, 11, 5}, {{0xF800, 0x07E0, 0x001F}, 20, 3},
      {{0xFFFF, 0xFFFF, 0xFFFF}, 15, 0}, {{0xFFFF, 0xFFFF, 0xFFFF}, 16, 16},
      {{0x7C00, 0x03E0, 0x001F}, 65535, 1}, {{0xFFFFFFFF, 0x12345678, 0x9ABCDEF0}, 11, 4},
      {{0x7C00, 0x03E0, 0x001F}, 0, 0}, {{0x00FF, 0xFF00, 0x0F0F}, 11, 8},
  };
  std::vector<File> out;
  uint32_t seed = 170;
  for (const Restored& r : sets) {
    File f = bmp(dibbench::makeUncompressed(fields(29, 3, 16, 0xF800, 0x07E0, 0x001F), ++seed));
    f.restored = r;
    out.push_back(std::move(f));
  }
  return out;
}

const std::vector<Case>& cases() {
  using namespace dibbench;
  static const std::vector<Case> all = {
      // The benchmark's kinds at 512 x 512.
      {"1-bit 512", one([] { return makeUncompressed(plain(512, 512, 1), 1); }),
       "crc32=4821c682 lines=512 bytes=32768 failures=0 reads=531 read=32834"},
      {"2-bit 512", one([] { return makeUncompressed(plain(512, 512, 2), 2); }),
       "crc32=db136edb lines=512 bytes=131072 failures=0 reads=533 read=65610"},
      {"4-bit 512", one([] { return makeUncompressed(plain(512, 512, 4), 4); }),
       "crc32=7d18e565 lines=512 bytes=131072 failures=0 reads=545 read=131194"},
      {"8-bit 512", one([] { return makeUncompressed(plain(512, 512, 8), 8); }),
       "crc32=3027815d lines=512 bytes=262144 failures=0 reads=785 read=263226"},
      {"24-bit 512", one([] { return makeUncompressed(plain(512, 512, 24), 24); }),
       "crc32=59e52b4b lines=512 bytes=786432 failures=0 reads=529 read=786490"},
      {"16-bit 565 512",
       one([] { return makeUncompressed(fields(512, 512, 16, 0xF800, 0x07E0, 0x001F), 16); }),
       "crc32=f8dc1336 lines=512 bytes=786432 failures=0 reads=532 read=524358"},
      {"16-bit 555 512", one([] { return makeUncompressed(plain(512, 512, 16), 15); }),
       "crc32=761f9521 lines=512 bytes=786432 failures=0 reads=529 read=524346"},
      {"32-bit 512", one([] { return makeUncompressed(plain(512, 512, 32), 32); }),
       "crc32=fb837a0e lines=512 bytes=786432 failures=0 reads=529 read=1048634"},
      {"32-bit fields 512",
       one([] { return makeUncompressed(fields(512, 512, 32, 0xFF0000, 0xFF00, 0xFF), 33); }),
       "crc32=61f81bd1 lines=512 bytes=786432 failures=0 reads=532 read=1048646"},
      {"RLE8 512", one([] { return makeRlePicture(512, 512, 8, 8); }),
       "crc32=91c9c8c3 lines=512 bytes=262144 failures=0 reads=791 read=133290"},
      {"RLE4 512", one([] { return makeRlePicture(512, 512, 4, 4); }),
       "crc32=65b8d24e lines=512 bytes=131072 failures=0 reads=545 read=130756"},
      {"icon", icon({16, 24, 32, 48, 64, 96, 128, 192, 255, 256}, MaskStyle::Round, 1515),
       "crc32=dbd9822a lines=5555 bytes=1534927 failures=0 reads=9741 read=1794742"},
      // Odd and wide sizes.
      {"1-bit odd", odd(1), "crc32=d972a1fd lines=33 bytes=3312 failures=0 reads=242 read=4098"},
      {"2-bit odd", odd(2), "crc32=344ba630 lines=33 bytes=13206 failures=0 reads=264 read=7474"},
      {"4-bit odd", odd(4), "crc32=5255194b lines=33 bytes=13206 failures=0 reads=396 read=14590"},
      {"8-bit odd", odd(8), "crc32=585d9e2d lines=33 bytes=26386 failures=0 reads=3036 read=38350"},
      {"24-bit odd", odd(24),
       "crc32=f3b2a187 lines=33 bytes=79158 failures=0 reads=220 read=79850"},
      {"16-bit 555 odd", odd(16),
       "crc32=53e684d2 lines=33 bytes=79158 failures=0 reads=220 read=53462"},
      {"32-bit odd", odd(32),
       "crc32=6248271c lines=33 bytes=79158 failures=0 reads=220 read=106182"},
      {"16-bit 565 odd",
       [] {
         return oddWidths([](uint32_t w, uint32_t h, uint32_t seed) {
           return makeUncompressed(fields(w, h, 16, 0xF800, 0x07E0, 0x001F), seed);
         });
       },
       "crc32=30b8bad3 lines=33 bytes=79158 failures=0 reads=253 read=53594"},
      {"RLE8 odd", rleOdd(8),
       "crc32=c1eaec02 lines=33 bytes=26386 failures=0 reads=3054 read=18626"},
      {"RLE4 odd", rleOdd(4),
       "crc32=e0371966 lines=33 bytes=13206 failures=0 reads=406 read=5844"},
      // Every corner of the run-length codes, and icons whose masks differ in every byte.
      {"RLE8 codes", rleCodes(8),
       "crc32=3b693903 lines=624 bytes=183180 failures=0 reads=18794 read=152654"},
      {"RLE4 codes", rleCodes(4),
       "crc32=e405f266 lines=624 bytes=91752 failures=0 reads=2585 read=70878"},
      {"icon odd sizes",
       icon({1, 2, 3, 5, 8, 13, 16, 31, 32, 33, 64, 127, 128, 129, 255, 256}, MaskStyle::Random,
            77),
       "crc32=572ceb51 lines=5515 bytes=1429527 failures=0 reads=12215 read=1691374"},
      {"16-bit masks", maskedSixteen,
       "crc32=6c5ebb0f lines=108 bytes=4536 failures=0 reads=828 read=5688"},
      {"16-bit restored shifts", restoredSixteen,
       "crc32=62d0f76c lines=24 bytes=2088 failures=0 reads=184 read=2000"},
  };
  return all;
}

class BenchCrc : public testing::TestWithParam<Case> {};

TEST_P(BenchCrc, LinesAsPinned) {
  const Case& c = GetParam();
  Figure straight, stopped;
  const std::vector<File> files = c.files();
  for (const File& f : files) {
    drive(f, straight, false);
    drive(f, stopped, true);
  }
  EXPECT_EQ(straight.text(), c.want) << "have " << straight.text() << ", want " << c.want;
  EXPECT_EQ(stopped.text(), straight.text())
      << "stopped after every line: have " << stopped.text() << ", want " << straight.text();
  for (size_t i = 0; i < files.size(); ++i) {
    // At an odd RLE4 width the nibble past the last pixel comes from earlier
    // lines (runs past the width write it); the resume check compares only
    // the pixels, so these files are checked too.
    if (files[i].restored) continue;
    dibread::MemoryFile memory(files[i].bytes);
    dibread::ResumeCheckOptions options;
    options.type = files[i].type;
    const dibread::ResumeCheckResult r = dibread::checkResume(memory, options, &VwGetRtns);
    EXPECT_TRUE(r.ok()) << "file " << i << ": " << r.error << r.difference << " (section "
                        << r.section << ", line " << r.line << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BenchCrc, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string n;
                           for (char ch : param.param.name)
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
