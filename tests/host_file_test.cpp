// The host's file object over memory and over disk: Read, Seek and Tell as
// every host of the project gives them to the filter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/host_api.h"
#include "dibread/file_object.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i holds 0x10 + i, so a wrong byte tells which offset it came from. The values repeat every
// 256 bytes, and in the short files used with the 0xEE filler no content byte equals it.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
  return b;
}

// The process id keeps test processes that run side by side from using each other's files.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "host_file_test_" + std::to_string(::getpid()) + "_" + name;
}

// Makes a file object over the bytes, of one kind or the other.
struct Kind {
  const char* name;
  // Each call builds a fresh object, so position and counters start anew in every case.
  std::function<std::unique_ptr<dibread::FileObject>(const Bytes&)> make;
};

std::unique_ptr<dibread::FileObject> memoryFile(const Bytes& b) {
  return std::make_unique<dibread::MemoryFile>(b);
}

std::unique_ptr<dibread::FileObject> diskFile(const Bytes& b) {
  static int serial = 0;
  const std::string path = tempPath(std::to_string(serial++));
  {
    // The inner scope closes the stream, and so flushes it, before the file is opened for reading.
    // Without it DiskFile could find fewer bytes than were written.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string error;
  auto file = dibread::DiskFile::open(path, error);
  std::remove(path.c_str());  // the open descriptor keeps the bytes
  // An ASSERT can't be used in a function that returns a value, so a failed open is recorded here
  // and a null pointer returned. Callers therefore check the pointer before using it.
  EXPECT_TRUE(file) << error;
  return file;
}

// The tests loop over both kinds with the same table, which holds memory and disk to the same
// answers.
const Kind kKinds[] = {{"memory", memoryFile}, {"disk", diskFile}};

// The file object is a table of functions that take the object itself as first argument, so these
// wrappers pass `f.file()` twice. A status of 0 is success and 1 is failure.
int32_t doRead(dibread::FileObject& f, void* buffer, uint32_t count, uint32_t* got) {
  return f.file()->Read(f.file(), buffer, count, got);
}
int32_t doSeek(dibread::FileObject& f, uint16_t origin, int32_t offset) {
  return f.file()->Seek(f.file(), origin, offset);
}
int32_t doTell(dibread::FileObject& f, uint32_t* pos) { return f.file()->Tell(f.file(), pos); }

// Status 1 means fewer bytes than asked, even if some arrived: from 8 in a 10-byte file, a read of
// 4 delivers 2, returns 1 and stops at 10. Asking for nothing succeeds, even at the end.
TEST(HostFile, ReadDeliversWhatIsLeft) {
  struct Case {
    const char* name;
    size_t size;
    int32_t start;
    uint32_t count;
    uint32_t got;
    int32_t status;
  } cases[] = {
      {"inside", 10, 0, 4, 4, 0},      {"up to the end", 10, 6, 4, 4, 0},
      {"short at the end", 10, 8, 4, 2, 1}, {"at the end", 10, 10, 4, 0, 1},
      {"nothing asked", 10, 3, 0, 0, 0}, {"empty file", 0, 0, 4, 0, 1},
      {"nothing asked at the end", 10, 10, 0, 0, 0},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      const Bytes content = counting(c.size);
      auto f = kind.make(content);
      ASSERT_TRUE(f);
      ASSERT_EQ(doSeek(*f, kSeekSet, c.start), 0);
      // The buffer is larger than the biggest count, 4, so bytes written beyond the request are
      // caught as well as those beyond what was delivered.
      uint8_t buffer[8];
      std::fill(std::begin(buffer), std::end(buffer), 0xEE);
      // The preset shows that the count is written on every read, including those that deliver 0.
      uint32_t got = 0xDEADBEEF;
      EXPECT_EQ(doRead(*f, buffer, c.count, &got), c.status);
      EXPECT_EQ(got, c.got) << "have got " << got << ", want " << c.got;
      EXPECT_EQ(f->pos(), static_cast<uint64_t>(c.start) + c.got);
      for (uint32_t i = 0; i < c.got; ++i) EXPECT_EQ(buffer[i], content[c.start + i]) << i;
      for (size_t i = c.got; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " written past what was delivered";
    }
  }
}

// Positions from 0 to the size, both included, are valid. A refused seek returns 1 and leaves the
// position at 5 rather than clamping it. The INT32_MAX rows need a sum wider than 32 bits, since 5
// + 2147483647 would wrap to a negative number.
TEST(HostFile, SeekStaysInsideTheFile) {
  struct Case {
    const char* name;
    int32_t start;
    uint16_t origin;
    int32_t offset;
    int32_t status;
    uint64_t pos;  // afterwards
  } cases[] = {
      {"set 0", 5, kSeekSet, 0, 0, 0},
      {"set to the end", 5, kSeekSet, 10, 0, 10},
      {"set past the end", 5, kSeekSet, 11, 1, 5},
      {"set below 0", 5, kSeekSet, -1, 1, 5},
      {"set INT32_MIN", 5, kSeekSet, INT32_MIN, 1, 5},
      {"cur forward", 5, kSeekCur, 3, 0, 8},
      {"cur back to 0", 5, kSeekCur, -5, 0, 0},
      {"cur below 0", 5, kSeekCur, -6, 1, 5},
      {"cur past the end", 5, kSeekCur, 6, 1, 5},
      {"cur INT32_MAX", 5, kSeekCur, INT32_MAX, 1, 5},
      {"cur INT32_MIN", 5, kSeekCur, INT32_MIN, 1, 5},
      {"end 0", 5, kSeekEnd, 0, 0, 10},
      {"end back to 0", 5, kSeekEnd, -10, 0, 0},
      {"end below 0", 5, kSeekEnd, -11, 1, 5},
      {"end past the end", 5, kSeekEnd, 1, 1, 5},
      {"end INT32_MAX", 5, kSeekEnd, INT32_MAX, 1, 5},
      {"end INT32_MIN", 5, kSeekEnd, INT32_MIN, 1, 5},
      {"unknown origin", 5, 3, 0, 1, 5},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      auto f = kind.make(counting(10));
      ASSERT_TRUE(f);
      ASSERT_EQ(doSeek(*f, kSeekSet, c.start), 0);
      EXPECT_EQ(doSeek(*f, c.origin, c.offset), c.status);
      EXPECT_EQ(f->pos(), c.pos) << "have pos " << f->pos() << ", want " << c.pos;
    }
  }
}

TEST(HostFile, TellReportsThePositionOrFailsWritingNothing) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto f = kind.make(counting(10));
    ASSERT_TRUE(f);
    ASSERT_EQ(doSeek(*f, kSeekSet, 7), 0);
    uint32_t pos = 0xDEADBEEF;
    EXPECT_EQ(doTell(*f, &pos), 0);
    EXPECT_EQ(pos, 7u);
    // From here Tell fails on demand, which LoadBitmapRecord's test uses too. The host's own
    // `pos()` must go on answering 7.
    f->setTellFails(true);
    pos = 0xDEADBEEF;
    EXPECT_EQ(doTell(*f, &pos), 1);
    EXPECT_EQ(pos, 0xDEADBEEFu) << "a failing Tell wrote the position";
    EXPECT_EQ(f->pos(), 7u);
  }
}

// The seek from the end lands at 296 and the read takes the position to 300, so going back 300
// reaches exactly 0. The counters take in reads alone: two calls, 4 + 2 = 6 bytes, and nothing for
// the seeks.
TEST(HostFile, ReadsAfterSeeksDeliverTheRightBytes) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes content = counting(300);
    auto f = kind.make(content);
    ASSERT_TRUE(f);
    ASSERT_EQ(doSeek(*f, kSeekEnd, -4), 0);
    uint8_t b[4] = {};
    uint32_t got = 0;
    EXPECT_EQ(doRead(*f, b, 4, &got), 0);
    EXPECT_EQ(Bytes(b, b + 4), Bytes(content.end() - 4, content.end()));
    ASSERT_EQ(doSeek(*f, kSeekCur, -300), 0);
    EXPECT_EQ(doRead(*f, b, 2, &got), 0);
    EXPECT_EQ(b[0], content[0]);
    EXPECT_EQ(b[1], content[1]);
    EXPECT_EQ(f->readCalls(), 2u);
    EXPECT_EQ(f->bytesRead(), 6u);
  }
}

TEST(HostFile, HostMovesAndPeeksLeaveTheFilterViewAlone) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes content = counting(10);
    auto f = kind.make(content);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->setPos(10));
    // Position 10, the end, is allowed and 11 is not; the refused move must leave 10 in place.
    EXPECT_FALSE(f->setPos(11));
    EXPECT_EQ(f->pos(), 10u);
    uint8_t b[4] = {};
    // A peek gives its own offset and is cut at the end of the file: 4 bytes wanted at 8 yield 2,
    // and at 10 yield 0. Neither the position nor the count of bytes read may change.
    EXPECT_EQ(f->peek(8, b, 4), 2u);
    EXPECT_EQ(b[0], content[8]);
    EXPECT_EQ(f->peek(10, b, 4), 0u);
    EXPECT_EQ(f->pos(), 10u);
    EXPECT_EQ(f->bytesRead(), 0u);
  }
}

// The disk file reads ahead: whatever the pattern of reads and seeks (small
// reads across the edges of what it holds, seeks back into it and past it,
// reads larger than it), every Read answers as the memory file does, and
// small reads in order cost one system read per kReadAhead bytes.
TEST(HostFile, DiskFileReadAheadAnswersAsMemoryDoes) {
  constexpr uint32_t kAhead = dibread::DiskFile::kReadAhead;
  Bytes content(3 * kAhead + 1000);
  // Mixing in the higher bits of i keeps 256-byte stretches from all being alike, as they would be
  // with `counting`. Otherwise data taken from a wrong offset, off by a multiple of 256, would go
  // unnoticed.
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i * 7 ^ i >> 8 ^ i >> 16);
  struct Step {
    int32_t seekTo;  // -1: read on from where the file stands
    uint32_t count;
  };
  struct Case {
    const char* name;
    // The steps of the first case are filled in after the table. In the second case the reads
    // reach 10 and then kAhead - 10, so the last 40 bytes straddle the edge, ending at kAhead +
    // 30.
    std::vector<Step> steps;
  } cases[] = {
      {"small reads to the end and past it", {}},
      {"a read across the edge of the read-ahead", {{0, 10}, {-1, kAhead - 20}, {-1, 40}}},
      {"back into what is held, then before it",
       {{static_cast<int32_t>(kAhead), 100}, {static_cast<int32_t>(kAhead) + 50, 10},
        {static_cast<int32_t>(kAhead) - 5, 10}}},
      {"a read larger than the read-ahead, from inside what is held",
       {{0, 100}, {50, 2 * kAhead}, {-1, 16}}},
      {"short at the end", {{static_cast<int32_t>(content.size()) - 3, 10}, {-1, 1}}},
      {"a read of the whole file", {{0, static_cast<uint32_t>(content.size()) + 5}}},
  };
  // Reads of 256 bytes from the start to past the end.
  for (uint32_t at = 0; at <= content.size(); at += 256) cases[0].steps.push_back({-1, 256});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = memoryFile(content);
    auto disk = diskFile(content);
    ASSERT_TRUE(disk);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // Both objects must get the same seeks. With -1 no seek is made, so the read depends on the
      // position that the previous step left.
      if (s.seekTo >= 0) {
        ASSERT_EQ(doSeek(*memory, kSeekSet, s.seekTo), 0);
        ASSERT_EQ(doSeek(*disk, kSeekSet, s.seekTo), 0);
      }
      // Equal filler lets the whole buffers be compared, so a difference in the undelivered part
      // counts as well.
      Bytes want(s.count, 0xEE), have(s.count, 0xEE);
      uint32_t wantGot = 0, haveGot = 0;
      EXPECT_EQ(doRead(*disk, have.data(), s.count, &haveGot),
                doRead(*memory, want.data(), s.count, &wantGot));
      EXPECT_EQ(haveGot, wantGot);
      EXPECT_TRUE(have == want) << "the bytes differ";
      EXPECT_EQ(disk->pos(), memory->pos());
    }
    // The counters follow what the filter asked for, so reading ahead must not show in them.
    EXPECT_EQ(disk->readCalls(), memory->readCalls());
    EXPECT_EQ(disk->bytesRead(), memory->bytesRead());
  }
}

TEST(HostFile, DiskFileSmallReadsInOrderCostOneSystemReadPerReadAhead) {
  constexpr uint32_t kAhead = dibread::DiskFile::kReadAhead;
  const Bytes content = counting(4 * kAhead + 100);
  auto object = diskFile(content);
  ASSERT_TRUE(object);
  // The cast holds because diskFile makes its object with DiskFile::open; it is needed to ask for
  // systemReads.
  auto& disk = static_cast<dibread::DiskFile&>(*object);
  uint8_t piece[256];
  uint32_t got = 0;
  for (size_t at = 0; at < content.size(); at += sizeof piece) doRead(disk, piece, sizeof piece, &got);
  // Rounded up, because the last piece is shorter than 256 bytes but still takes a call.
  EXPECT_EQ(disk.readCalls(), (content.size() + 255) / 256);
  EXPECT_EQ(disk.systemReads(), 5u) << "four full read-aheads and the last 100 bytes";
  // Back into what is held: no system read.
  ASSERT_EQ(doSeek(disk, kSeekCur, -50), 0);
  doRead(disk, piece, 40, &got);
  EXPECT_EQ(got, 40u);
  EXPECT_EQ(disk.systemReads(), 5u);
}

TEST(HostFile, DiskFileNamesWhyItCannotOpen) {
  std::string error;
  // diskFile names its files by number, so none of them can be called "missing".
  EXPECT_FALSE(dibread::DiskFile::open(tempPath("missing"), error));
  EXPECT_EQ(error, "No such file or directory");
  // On POSIX a directory can be opened for reading, so this refusal needs a check of its own and
  // has its own wording instead of a system message.
  EXPECT_FALSE(dibread::DiskFile::open(testing::TempDir(), error));
  EXPECT_EQ(error, "is a directory");
}

}  // namespace
