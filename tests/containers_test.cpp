// The walks to a bitmap embedded in another file: the display chunk and the
// page image chunk of RIFF drawings, and the bitmap records of a metafile.
// Each case names where the walk must stop; the nasty sizes must end it.
#include <gtest/gtest.h>

#include <optional>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "open/containers.h"
#include "tests/support/bytes.h"
#include "tests/support/trace_text.h"
#include "dibread/file_object.h"
#include "dibread/trace.h"

namespace {

using dibtest::Bmp;
using dibtest::ByteWriter;
using dibtest::Bytes;
using dibtest::condensed;

// A file object in front of a MemoryFile that stops delivering bytes after
// a budget of Read calls, so a walk that would never end fails the test
// instead of hanging it.
class BoundedFile {
 public:
  explicit BoundedFile(Bytes bytes, uint64_t budget = 100000)
      : inner_(std::move(bytes)), budget_(budget) {
    record_.file.Read = &BoundedFile::Read;
    record_.file.Seek = &BoundedFile::Seek;
    record_.file.Tell = &BoundedFile::Tell;
    record_.self = this;
  }
  HostFile& file() { return record_.file; }
  dibread::MemoryFile& inner() { return inner_; }
  bool exhausted() const { return exhausted_; }
  uint64_t pos() const { return inner_.pos(); }

 private:
  struct Record {
    HostFile file;
    BoundedFile* self;
  };
  static BoundedFile* of(HostFile* f) { return reinterpret_cast<Record*>(f)->self; }
  static int32_t Read(HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
    BoundedFile* b = of(f);
    if (b->budget_ == 0) {
      b->exhausted_ = true;
      *got = 0;
      return 1;
    }
    --b->budget_;
    HostFile* in = b->inner_.file();
    return in->Read(in, buffer, count, got);
  }
  static int32_t Seek(HostFile* f, uint16_t origin, int32_t offset) {
    HostFile* in = of(f)->inner_.file();
    return in->Seek(in, origin, offset);
  }
  static int32_t Tell(HostFile* f, uint32_t* pos) {
    HostFile* in = of(f)->inner_.file();
    return in->Tell(in, pos);
  }

  Record record_{};
  dibread::MemoryFile inner_;
  uint64_t budget_;
  bool exhausted_ = false;
};

struct Proc {
  Proc() : p(VwAllocProc()) { VwLocalUp(0, nullptr, p); }
  ~Proc() { VwFreeProc(p); }
  FilterProc* p;
};

// RIFF container: the 12-byte header, then chunks as given. Sizes may be
// stated apart from the data, to make files that lie about them.
class Riff {
 public:
  explicit Riff(const std::string& form = "CDR9") { w_.text("RIFF").u32(0).text(form); }
  Riff& chunk(const std::string& id, const Bytes& data) {
    return header(id, static_cast<uint32_t>(data.size())).bytes(data);
  }
  Riff& header(const std::string& id, uint32_t size) {
    w_.text(id).u32(size);
    return *this;
  }
  Riff& list(const std::string& type, const Bytes& chunks) {
    w_.text("LIST").u32(static_cast<uint32_t>(4 + chunks.size())).text(type).bytes(chunks);
    return *this;
  }
  Riff& bytes(const Bytes& b) {
    w_.bytes(b);
    return *this;
  }
  size_t size() const { return w_.size(); }
  Bytes build() const { return w_.data(); }

 private:
  ByteWriter w_;
};

Bytes chunkBytes(const std::string& id, const Bytes& data) {
  ByteWriter w;
  w.text(id).u32(static_cast<uint32_t>(data.size())).bytes(data);
  return w.take();
}

Bytes filled(size_t n, uint8_t v = 0x11) { return Bytes(n, v); }

Bytes truncated(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// ---------------------------------------------------------------------------
// FindDisplayChunk
// ---------------------------------------------------------------------------

constexpr std::optional<uint32_t> kNone;

struct DisplayCase {
  const char* name;
  Bytes file;
  std::optional<uint32_t> want;  // the position found
  uint64_t wantPos;              // where the file is left
};

TEST(FindDisplayChunk, Cases) {
  const DisplayCase cases[] = {
      {"second chunk after 2 data bytes", Riff().chunk("abcd", filled(2)).chunk("DISP", filled(60)).build(),
       34, 34},
      {"first chunk", Riff().chunk("DISP", filled(60)).build(), 24, 24},
      {"odd-sized chunk stepped over with no pad byte",
       Riff().chunk("abcd", filled(3)).chunk("DISP", filled(60)).build(), 35, 35},
      {"several chunks, one empty",
       Riff().chunk("abcd", filled(5)).chunk("null", {}).chunk("efgh", filled(7)).chunk("DISP", filled(44)).build(),
       12 + 13 + 8 + 15 + 12, 12 + 13 + 8 + 15 + 12},
      {"no display chunk", Riff().chunk("abcd", filled(4)).chunk("efgh", filled(9)).build(), kNone, 12 + 12 + 17},
      {"header only", Riff().build(), kNone, 12},
      {"not RIFF", ByteWriter().text("RIFX").u32(0).text("CDR9").bytes(chunkBytes("DISP", filled(8))).take(),
       kNone, 4},
      {"empty file", {}, kNone, 0},
      {"display chunk whose size is cut off", Riff().chunk("abcd", {}).bytes({'D', 'I', 'S', 'P', 1, 2}).build(),
       26, 26},
      {"display chunk with nothing after its size", Riff().header("DISP", 0).build(), 20, 20},
      {"display chunk with a huge size", Riff().header("DISP", 0xFFFFFFFF).bytes(filled(44)).build(), 24, 24},
      // A size past the end: the host refuses the skip and the walk reads on
      // from where it is, here the chunk's own data.
      {"size past the end read on from there",
       Riff().header("junk", 0x7FFFFFFF).bytes(chunkBytes("DISP", filled(44))).build(), 32, 32},
      {"size 2^31 ends the walk", Riff().header("junk", 0x80000000).bytes(chunkBytes("DISP", filled(44))).build(),
       kNone, 20},
      {"size 0xFFFFFFF8 would step back onto the chunk",
       Riff().header("junk", 0xFFFFFFF8).bytes(chunkBytes("DISP", filled(44))).build(), kNone, 20},
  };
  for (const DisplayCase& c : cases) {
    Proc proc;
    BoundedFile f(c.file);
    const std::optional<uint32_t> have = dibfilter::FindDisplayChunk(f.file(), *proc.p);
    EXPECT_EQ(have, c.want) << c.name;
    EXPECT_EQ(f.pos(), c.wantPos) << c.name << ": file left at " << f.pos() << ", want " << c.wantPos;
    EXPECT_FALSE(f.exhausted()) << c.name;
  }
}

TEST(FindDisplayChunk, StartsWhereTheHostLeftTheFile) {
  Bytes file = filled(7, 0xAA);
  const Bytes riff = Riff().chunk("abcd", filled(2)).chunk("DISP", filled(60)).build();
  file.insert(file.end(), riff.begin(), riff.end());
  Proc proc;
  BoundedFile f(file);
  f.file().Seek(&f.file(), kSeekSet, 7);
  EXPECT_EQ(dibfilter::FindDisplayChunk(f.file(), *proc.p), 41u);
}

TEST(FindDisplayChunk, TellFailingGivesNoPosition) {
  Proc proc;
  BoundedFile f(Riff().chunk("DISP", filled(60)).build());
  f.inner().setTellFails(true);
  EXPECT_EQ(dibfilter::FindDisplayChunk(f.file(), *proc.p), 0xFFFFFFFFu);
  EXPECT_EQ(f.pos(), 24u);
}

// Cut a file short at every length: the display chunk is found exactly when
// its identifier is in the file, and is placed as far as the file goes.
TEST(FindDisplayChunk, EveryTruncation) {
  const Bytes full = Riff().chunk("abcd", filled(3)).chunk("efgh", {}).chunk("DISP", filled(20)).build();
  const size_t disp = 12 + 11 + 8;
  for (size_t n = 0; n <= full.size(); ++n) {
    Proc proc;
    BoundedFile f(truncated(full, n));
    const std::optional<uint32_t> have = dibfilter::FindDisplayChunk(f.file(), *proc.p);
    std::optional<uint32_t> want;
    if (n >= disp + 12) want = disp + 12;
    else if (n >= disp + 8) want = disp + 8;  // the 4-byte skip is refused
    else if (n >= disp + 4) want = static_cast<uint32_t>(n);
    EXPECT_EQ(have, want) << "length " << n;
    EXPECT_FALSE(f.exhausted()) << "length " << n;
  }
}

// ---------------------------------------------------------------------------
// FindPageImageChunk
// ---------------------------------------------------------------------------

const Bytes kBmpFile = filled(30, 0x42);

struct PageCase {
  const char* name;
  Bytes file;
  bool found;
  uint64_t wantPos;  // checked when the chunk is found
};

TEST(FindPageImageChunk, Cases) {
  const Bytes imhd = chunkBytes("imhd", kBmpFile);
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const PageCase cases[] = {
      {"imhd first in the page list", Riff("CDR3").list("page", imhd).build(), true, 12 + 12 + 8},
      {"imhd after other chunks of the page list",
       Riff("CDR3").list("page", cat({chunkBytes("abcd", filled(3)), chunkBytes("efgh", {}), imhd})).build(), true,
       12 + 12 + 11 + 8 + 8},
      {"list of another type stepped over whole",
       Riff("CDR3").list("doc ", cat({imhd, chunkBytes("abcd", filled(5))})).list("page", imhd).build(), true,
       12 + (12 + 38 + 13) + 12 + 8},
      {"chunks before the page list",
       Riff("CDR3").chunk("vrsn", filled(2)).chunk("odd ", filled(1)).list("page", imhd).build(), true,
       12 + 10 + 9 + 12 + 8},
      {"imhd outside any list is not taken", Riff("CDR3").bytes(imhd).build(), false, 0},
      {"imhd after the page list is found too",
       Riff("CDR3").list("page", chunkBytes("abcd", filled(4))).bytes(imhd).build(), true, 12 + 12 + 12 + 8},
      {"no page list", Riff("CDR3").list("doc ", imhd).chunk("abcd", filled(4)).build(), false, 0},
      {"page list without imhd at the end", Riff("CDR3").list("page", chunkBytes("abcd", filled(4))).build(), false, 0},
      {"empty page list", Riff("CDR3").list("page", {}).build(), false, 0},
      {"not RIFF", ByteWriter().text("riff").u32(0).text("CDR3").take(), false, 0},
      {"empty file", {}, false, 0},
      // Sizes that would step backwards end the walk.
      {"chunk size 2^31", Riff("CDR3").header("abcd", 0x80000000).list("page", imhd).build(), false, 0},
      {"chunk size 0xFFFFFFFF", Riff("CDR3").header("abcd", 0xFFFFFFFF).list("page", imhd).build(), false, 0},
      {"list size 3", Riff("CDR3").header("LIST", 3).bytes({'d', 'o', 'c', ' '}).list("page", imhd).build(), false, 0},
      {"list size 0", Riff("CDR3").header("LIST", 0).bytes({'d', 'o', 'c', ' '}).list("page", imhd).build(), false, 0},
      {"list size 4 holds only its type",
       Riff("CDR3").header("LIST", 4).bytes({'d', 'o', 'c', ' '}).list("page", imhd).build(), true, 12 + 12 + 12 + 8},
      {"list size 2^31 + 2", Riff("CDR3").header("LIST", 0x80000002).bytes({'d', 'o', 'c', ' '}).list("page", imhd).build(),
       false, 0},
      {"page list of size 0 is entered all the same",
       Riff("CDR3").header("LIST", 0).bytes({'p', 'a', 'g', 'e'}).bytes(imhd).build(), true, 12 + 12 + 8},
      {"chunk size 2^31 inside the page list",
       Riff("CDR3").list("page", cat({ByteWriter().text("abcd").u32(0x80000000).take(), imhd})).build(), false, 0},
      // A size past the end: the skip is refused and the walk reads the
      // chunk's data as the next chunk.
      {"size past the end read on from there (top level)",
       Riff("CDR3").header("abcd", 0x7FFFFFF0).list("page", imhd).build(), true, 12 + 8 + 12 + 8},
      {"size past the end read on from there (page list)",
       Riff("CDR3").list("page", cat({ByteWriter().text("abcd").u32(0x7FFFFFF0).take(), imhd})).build(), true,
       12 + 12 + 8 + 8},
  };
  for (const PageCase& c : cases) {
    Proc proc;
    BoundedFile f(c.file);
    const bool have = dibfilter::FindPageImageChunk(f.file(), *proc.p);
    EXPECT_EQ(have, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(f.pos(), c.wantPos) << c.name << ": file left at " << f.pos() << ", want " << c.wantPos;
    }
    EXPECT_FALSE(f.exhausted()) << c.name;
  }
}

TEST(FindPageImageChunk, EveryTruncation) {
  const Bytes full = Riff("CDR3")
                         .chunk("vrsn", filled(3))
                         .list("doc ", chunkBytes("abcd", filled(2)))
                         .list("page", [] {
                           ByteWriter w;
                           w.bytes(chunkBytes("efgh", filled(5))).bytes(chunkBytes("imhd", kBmpFile));
                           return w.take();
                         }())
                         .build();
  const size_t imhd = 12 + 11 + 22 + 12 + 13;
  for (size_t n = 0; n <= full.size(); ++n) {
    Proc proc;
    BoundedFile f(truncated(full, n));
    EXPECT_EQ(dibfilter::FindPageImageChunk(f.file(), *proc.p), n >= imhd + 4) << "length " << n;
    EXPECT_FALSE(f.exhausted()) << "length " << n;
  }
}

// ---------------------------------------------------------------------------
// FindDibRecord
// ---------------------------------------------------------------------------

// A metafile: the 18-byte header (9 words), then records.
class Wmf {
 public:
  explicit Wmf(uint16_t headerWords = 9) {
    w_.u16(1).u16(headerWords);
    w_.fill(headerWords * 2u >= 4 ? headerWords * 2u - 4 : 0);
  }
  // A record of `words` words in all (6 bytes of length and function, then parameters).
  Wmf& record(uint16_t function, uint32_t words) {
    return header(words, function).fill(words >= 3 ? (words - 3) * 2 : 0);
  }
  // Only the length and function, whatever the length says.
  Wmf& header(uint32_t words, uint16_t function) {
    w_.u32(words).u16(function);
    return *this;
  }
  Wmf& fill(size_t n, uint8_t v = 0x5A) {
    w_.fill(n, v);
    return *this;
  }
  Wmf& bytes(const Bytes& b) {
    w_.bytes(b);
    return *this;
  }
  size_t size() const { return w_.size(); }
  Bytes build() const { return w_.data(); }

 private:
  ByteWriter w_;
};

struct DibRecordCase {
  const char* name;
  Bytes file;
  bool found;
  uint64_t wantPos;  // checked when found
};

TEST(FindDibRecord, Cases) {
  const DibRecordCase cases[] = {
      {"stretch blit after two other records", Wmf().record(0x0103, 5).record(0x020B, 4).record(0x0B41, 40).build(), true,
       18 + 10 + 8 + 26},
      {"DIB bit-block transfer first", Wmf().record(0x0940, 40).build(), true, 18 + 22},
      {"stretch DIB first", Wmf().record(0x0F43, 40).build(), true, 18 + 28},
      {"header of 5 words", Wmf(5).record(0x0F43, 40).build(), true, 10 + 28},
      {"first of two bitmap records", Wmf().record(0x0F43, 40).record(0x0940, 40).build(), true, 18 + 28},
      {"none of the three functions",
       Wmf().record(0x0103, 5).record(0x0B40, 9).record(0x0F42, 4).record(0x0000, 3).build(), false, 0},
      {"end-of-metafile record is not recognised",
       Wmf().record(0x0000, 3).record(0x0940, 40).build(), true, 18 + 6 + 22},
      {"header only", Wmf().build(), false, 0},
      {"empty file", {}, false, 0},
      {"records of 3 words follow each other", Wmf().record(0x0001, 3).record(0x0002, 3).record(0x0940, 12).build(), true,
       18 + 12 + 22},
      // Lengths whose skip would be negative end the walk.
      {"record length 0", Wmf().header(0, 0x0103).record(0x0940, 40).build(), false, 0},
      {"record length 1", Wmf().header(1, 0x0103).record(0x0940, 40).build(), false, 0},
      {"record length 2", Wmf().header(2, 0x0103).record(0x0940, 40).build(), false, 0},
      {"record length 2^31 (doubling wraps to 0)", Wmf().header(0x80000000, 0x0103).record(0x0940, 40).build(), false, 0},
      {"record length 0xFFFFFFFF", Wmf().header(0xFFFFFFFF, 0x0103).record(0x0940, 40).build(), false, 0},
      {"record length 0x7FFFFFFF", Wmf().header(0x7FFFFFFF, 0x0103).record(0x0940, 40).build(), false, 0},
      // A skip of 0 or more is applied: 2^31 + 3 doubles to a skip of 0.
      {"record length 2^31 + 3 skips nothing", Wmf().header(0x80000003, 0x0103).record(0x0940, 40).build(), true,
       18 + 6 + 22},
      // Past the end: the host refuses it and the walk reads on from there.
      {"record length past the end read on from there", Wmf().header(0x40000000, 0x0103).record(0x0B41, 40).build(),
       true, 18 + 6 + 26},
      // A header length below 2 moves the file back once, to the metafile's
      // own first bytes, which are then read as a record.
      {"header length 0", Wmf(0).fill(20).build(), false, 0},
      {"header length 1", ByteWriter().u16(0x1234).u16(1).u16(5).u16(0x0940).fill(30).take(), true, 8 + 16},
  };
  for (const DibRecordCase& c : cases) {
    Proc proc;
    BoundedFile f(c.file);
    const bool have = dibfilter::FindDibRecord(f.file(), *proc.p);
    EXPECT_EQ(have, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(f.pos(), c.wantPos) << c.name << ": file left at " << f.pos() << ", want " << c.wantPos;
    }
    EXPECT_FALSE(f.exhausted()) << c.name;
  }
}

TEST(FindDibRecord, StartsWhereTheHostLeftTheFile) {
  // A placeable metafile: 22 bytes of its own header before the metafile.
  Bytes file = filled(22, 0xCD);
  const Bytes wmf = Wmf().record(0x0103, 5).record(0x0940, 40).build();
  file.insert(file.end(), wmf.begin(), wmf.end());
  Proc proc;
  BoundedFile f(file);
  f.file().Seek(&f.file(), kSeekSet, 22);
  EXPECT_TRUE(dibfilter::FindDibRecord(f.file(), *proc.p));
  EXPECT_EQ(f.pos(), 22u + 18 + 10 + 22);
}

// Cut short at every length: found exactly when the bitmap record's function
// is in the file; the parameter skip may then be refused.
TEST(FindDibRecord, EveryTruncation) {
  const Bytes full = Wmf().record(0x0103, 5).record(0x020B, 4).record(0x0B41, 40).build();
  const size_t record = 18 + 10 + 8;
  for (size_t n = 0; n <= full.size(); ++n) {
    Proc proc;
    BoundedFile f(truncated(full, n));
    const bool have = dibfilter::FindDibRecord(f.file(), *proc.p);
    EXPECT_EQ(have, n >= record + 6) << "length " << n;
    if (have) {
      EXPECT_EQ(f.pos(), n >= record + 26 ? record + 26 : record + 6) << "length " << n;
    }
    EXPECT_FALSE(f.exhausted()) << "length " << n;
  }
}

// ---------------------------------------------------------------------------
// Every walk ends, whatever the sizes: files of random chunks and records
// whose sizes are drawn from the values that break naive walks.
// ---------------------------------------------------------------------------

uint32_t nastySize(std::mt19937& rng) {
  static constexpr uint32_t kSizes[] = {0,          1,          2,          3,          4,          5,
                                        6,          7,          8,          0x7FFFFFFF, 0x80000000, 0x80000001,
                                        0x80000003, 0x80000004, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFC, 0xFFFFFFF8,
                                        0xFFFFFFF4, 0xFFFFFFF0, 0x40000000, 0x7FFFFFFD, 0xC0000000, 0x10};
  if (rng() % 4 == 0) return rng() % 64;
  return kSizes[rng() % std::size(kSizes)];
}

TEST(ContainerWalks, AlwaysEnd) {
  std::mt19937 rng(20240611);
  static const char* const kIds[] = {"LIST", "page", "imhd", "DISP", "abcd"};
  for (int round = 0; round < 3000; ++round) {
    ByteWriter riff;
    riff.text("RIFF").u32(rng()).text("CDR3");
    ByteWriter wmf;
    wmf.u16(1).u16(rng() % 4 == 0 ? rng() % 12 : 9);
    const int pieces = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < pieces; ++i) {
      riff.text(kIds[rng() % std::size(kIds)]).u32(nastySize(rng));
      if (rng() % 2) riff.text(rng() % 2 ? "page" : "doc ");
      riff.fill(rng() % 12, static_cast<uint8_t>(rng()));
      wmf.u32(nastySize(rng)).u16(rng() % 16 == 0 ? 0x0940 : rng() % 0x1000);
      wmf.fill(rng() % 12, static_cast<uint8_t>(rng()));
    }
    Bytes riffBytes = riff.take();
    Bytes wmfBytes = wmf.take();
    riffBytes.resize(riffBytes.size() - rng() % 6);
    wmfBytes.resize(wmfBytes.size() - rng() % 6);

    Proc proc;
    // Every Read of a walk that moves forward delivers at least one byte, so
    // a file of n bytes never needs more than about n + 8 reads.
    const uint64_t riffBudget = riffBytes.size() + 16;
    const uint64_t wmfBudget = wmfBytes.size() + 16;
    {
      BoundedFile f(riffBytes, riffBudget);
      dibfilter::FindDisplayChunk(f.file(), *proc.p);
      ASSERT_FALSE(f.exhausted()) << "display chunk walk, round " << round;
    }
    {
      BoundedFile f(riffBytes, riffBudget);
      dibfilter::FindPageImageChunk(f.file(), *proc.p);
      ASSERT_FALSE(f.exhausted()) << "page chunk walk, round " << round;
    }
    {
      BoundedFile f(wmfBytes, wmfBudget);
      dibfilter::FindDibRecord(f.file(), *proc.p);
      ASSERT_FALSE(f.exhausted()) << "metafile walk, round " << round;
    }
  }
}

// The walkers neither read nor write the record.
TEST(ContainerWalks, LeaveTheRecordAlone) {
  Proc proc;
  std::vector<uint8_t> before(sizeof(FilterProc));
  std::memcpy(before.data(), proc.p, sizeof(FilterProc));
  BoundedFile a(Riff().chunk("DISP", filled(60)).build());
  dibfilter::FindDisplayChunk(a.file(), *proc.p);
  BoundedFile b(Riff("CDR3").list("page", chunkBytes("imhd", kBmpFile)).build());
  dibfilter::FindPageImageChunk(b.file(), *proc.p);
  BoundedFile c(Wmf().record(0x0940, 40).build());
  dibfilter::FindDibRecord(c.file(), *proc.p);
  EXPECT_EQ(std::memcmp(before.data(), proc.p, sizeof(FilterProc)), 0);
}

// ---------------------------------------------------------------------------
// Whole files, driven by the host: the walk places the bitmap, the rest of
// the filter reads it from there.
// ---------------------------------------------------------------------------

std::string traceOf(const Bytes& file, int16_t type, uint32_t offset = 0) {
  dibread::TraceOptions options;
  options.type = type;
  options.offset = offset;
  return condensed(dibread::traceBytes(file, options, &VwGetRtns));
}

std::string opened(int16_t type, int status, const std::string& name = "Windows Bitmap") {
  return "> VwStreamOpen " + std::to_string(type) + "\n< " + std::to_string(status) + " 4 0x00030100 \"" +
         name + "\"\n";
}

std::string sectionStart(uint32_t width, uint32_t height, uint32_t bits) {
  return "> VwStreamSection\nUTGetOption 338781 4\n"
         "OutTagBegin 0xa0010004 0 235 " + std::to_string(width) + "\n"
         "OutTagBegin 0xa0010004 1 236 " + std::to_string(height) + "\n"
         "OutTagBegin 0xa0010004 2 237 " + std::to_string(bits) + "\n"
         "OutSectionKind 4 0 0\n";
}

// A drawing of version 9: a 2x2 24-bit bitmap in the display chunk, whose
// info header lies at 34.
TEST(ContainerTrace, DisplayChunkDrawing) {
  Bytes disp = {0xDE, 0xAD, 0xBE, 0xEF};
  const Bytes dib = Bmp().noFileHeader().size(2, 2).bits(24)
                        .pixels({1, 2, 3, 4, 5, 6, 0, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0}).build();
  disp.insert(disp.end(), dib.begin(), dib.end());
  const Bytes file = Riff("CDR9").chunk("vrsn", filled(2)).chunk("DISP", disp).build();
  EXPECT_EQ(traceOf(file, 1598),
            opened(1598, 0) + sectionStart(2, 2, 24) +
                "OutBitmapHeader 52 33 2 2 2 1 24 1 0 0 0 0 0\n"
                "< 0\n"
                "> VwStreamRead\n"
                "OutScanLine 010203040506\n"
                "OutBreak 8 0 = 0\n"
                "OutScanLine 111213141516\n"
                "OutBreak 2 0\n"
                "< 0\n"
                "> VwStreamClose\n");
}

// A drawing of version 3: a complete BMP file in the "imhd" chunk of the
// "page" list, after a list of another type.
const Bytes kPageBmp = Bmp().size(4, 1).bits(8).colorsUsed(2).palette({0x112233, 0x445566}).pixels({0, 1, 1, 0}).build();

TEST(ContainerTrace, PageImageDrawing) {
  const Bytes file = Riff("CDR3")
                         .list("doc ", chunkBytes("imhd", filled(20)))
                         .list("page", [] {
                           ByteWriter w;
                           w.bytes(chunkBytes("mcfg", filled(3))).bytes(chunkBytes("imhd", kPageBmp));
                           return w.take();
                         }())
                         .build();
  EXPECT_EQ(traceOf(file, 1521),
            opened(1521, 0, "Corel Draw 3.0") + sectionStart(4, 1, 8) +
                "OutBitmapHeader 52 9 4 1 4 1 8 1 0 0 0 0 0\n"
                "OutPaletteBegin\n"
                "OutPaletteEntry 17 34 51\n"
                "OutPaletteEntry 68 85 102\n"
                "OutPaletteEnd\n"
                "< 0\n"
                "> VwStreamRead\n"
                "OutScanLine 00010100\n"
                "OutBreak 2 0\n"
                "< 0\n"
                "> VwStreamClose\n");
}

TEST(ContainerTrace, PageImageMissing) {
  const Bytes file = Riff("CDR3").list("doc ", chunkBytes("imhd", kPageBmp)).build();
  EXPECT_EQ(traceOf(file, 1521), opened(1521, 9, "Corel Draw 3.0") + "> VwStreamClose\n");
}

// A metafile whose third record is a stretch blit of an 8x2 1-bit bitmap.
Bytes metafileWithBitmap() {
  const Bytes dib = Bmp().noFileHeader().size(8, 2).bits(1).palette({0x000000, 0xFFFFFF})
                        .pixels({0x81, 0, 0, 0, 0x7E, 0, 0, 0}).build();
  return Wmf()
      .record(0x0103, 5)
      .record(0x020B, 4)
      .header(static_cast<uint32_t>(6 + 20 + dib.size()) / 2, 0x0B41)
      .fill(20)
      .bytes(dib)
      .record(0x0000, 3)
      .build();
}

const char kMetafileBitmap[] =
    "OutBitmapHeader 52 9 8 2 8 1 1 1 0 0 0 0 0\n"
    "OutPaletteBegin\n"
    "OutPaletteEntry 0 0 0\n"
    "OutPaletteEntry 255 255 255\n"
    "OutPaletteEnd\n"
    "< 0\n"
    "> VwStreamRead\n"
    "OutScanLine 81\n"
    "OutBreak 8 0 = 0\n"
    "OutScanLine 7e\n"
    "OutBreak 2 0\n"
    "< 0\n"
    "> VwStreamClose\n";

TEST(ContainerTrace, MetafileBitmapRecord) {
  EXPECT_EQ(traceOf(metafileWithBitmap(), 5005), opened(5005, 0) + sectionStart(8, 2, 1) + kMetafileBitmap);
}

// A placeable metafile: handed over at 22, past its own header.
TEST(ContainerTrace, PlaceableMetafile) {
  Bytes file = ByteWriter().u32(0x9AC6CDD7).fill(18).take();
  const Bytes wmf = metafileWithBitmap();
  file.insert(file.end(), wmf.begin(), wmf.end());
  EXPECT_EQ(traceOf(file, 5005, 22), opened(5005, 0) + sectionStart(8, 2, 1) + kMetafileBitmap);
}

TEST(ContainerTrace, MetafileWithoutBitmap) {
  const Bytes file = Wmf().record(0x0103, 5).record(0x0000, 3).build();
  EXPECT_EQ(traceOf(file, 5005), opened(5005, 9) + "> VwStreamClose\n");
}

}  // namespace
