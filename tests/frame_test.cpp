// The exported frame routines: routine table, information queries, output
// binding, record copies, position save and restore, close.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/exports.h"
#include "record/filter_proc.h"
#include "host/output_binding.h"
#include "platform/heap.h"
#include "platform/platform.h"

namespace {

// Makes a distinct non-null address for each slot, 0x1012 for slot 18. It is only compared and
// never called, so a slot that still holds its marker is one VwGetRtns left alone, which a null
// could not show.
VwRoutine marker(int i) { return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0x1000 + i)); }

// Every slot gets its marker before VwGetRtns runs, so a test can tell apart three results: a
// routine written, a null written, and a slot not touched. The 36 entries cover indices 0 to 35,
// the last two of which are expected null even at level 0.
std::vector<VwRoutine> filledTable(uint16_t level) {
  std::vector<VwRoutine> table(36);
  for (int i = 0; i < 36; ++i) table[i] = marker(i);
  VwGetRtns(table.data(), level);
  return table;
}

// The flags add up as the level rises: 18 fills the routines, 19 adds VwDoSpecial, 23 nulls slots
// 19 to 22 and 30 nulls 23 to 33. Level 65535 would be -1 if it were compared as a signed 16-bit
// value, and would then fill nothing.
TEST(RoutineTable, LevelThresholds) {
  struct Case {
    uint16_t level;
    bool filled, special, nulls19, nulls23;
  } cases[] = {
      {0, false, false, false, false}, {18, true, false, false, false},
      {19, true, true, false, false},  {23, true, true, true, false},
      {30, true, true, true, true},    {65535, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    auto t = filledTable(c.level);
    EXPECT_EQ(t[34], nullptr);
    EXPECT_EQ(t[35], nullptr);
    EXPECT_EQ(t[kRtnStreamOpen] == reinterpret_cast<VwRoutine>(&VwStreamOpen), c.filled);
    EXPECT_EQ(t[kRtnDummy] == reinterpret_cast<VwRoutine>(&SODummy), c.filled);
    EXPECT_EQ(t[kRtnDoSpecial] == reinterpret_cast<VwRoutine>(&VwDoSpecial), c.special);
    if (!c.special) {
      EXPECT_EQ(t[kRtnDoSpecial], marker(18));
    }
    for (int i = 19; i <= 22; ++i) EXPECT_EQ(t[i], c.nulls19 ? nullptr : marker(i)) << i;
    for (int i = 23; i <= 33; ++i) EXPECT_EQ(t[i], c.nulls23 ? nullptr : marker(i)) << i;
  }
  auto t = filledTable(30);
  // Position matters here, since the table is read by index: swapping two routines fails even
  // though both are present.
  const VwRoutine want[] = {
      reinterpret_cast<VwRoutine>(&VwStreamOpen),     reinterpret_cast<VwRoutine>(&VwStreamSection),
      reinterpret_cast<VwRoutine>(&VwStreamRead),     reinterpret_cast<VwRoutine>(&VwStreamTell),
      reinterpret_cast<VwRoutine>(&VwStreamSeek),     reinterpret_cast<VwRoutine>(&VwGetInfo),
      reinterpret_cast<VwRoutine>(&VwGetData),        reinterpret_cast<VwRoutine>(&VwSetData),
      reinterpret_cast<VwRoutine>(&VwLocalUp),        reinterpret_cast<VwRoutine>(&VwLocalDown),
      reinterpret_cast<VwRoutine>(&VwAllocProc),      reinterpret_cast<VwRoutine>(&VwFreeProc),
      reinterpret_cast<VwRoutine>(&VwSetUser),        reinterpret_cast<VwRoutine>(&VwSetSoRtn),
      reinterpret_cast<VwRoutine>(&VwStreamClose),    reinterpret_cast<VwRoutine>(&VwGetSectionData),
      reinterpret_cast<VwRoutine>(&VwSetSectionData), reinterpret_cast<VwRoutine>(&SODummy),
  };
  for (int i = 0; i < 18; ++i) EXPECT_EQ(t[i], want[i]) << i;
}

TEST(InfoQueries, Answers) {
  uint8_t area[64];
  // The area is refilled with 0xAB before each query, so a byte that still reads 0xAB afterwards
  // was not written by that query.
  auto ask = [&](uint16_t q) {
    std::memset(area, 0xAB, sizeof area);
    return VwGetInfo(area, q);
  };
  auto u16 = [&] { uint16_t v; std::memcpy(&v, area, 2); return v; };
  auto u32 = [&] { uint32_t v; std::memcpy(&v, area, 4); return v; };

  for (uint16_t q : {0, 14, 100}) {
    EXPECT_EQ(ask(q), 0u) << q;
    EXPECT_EQ(area[0], 0xAB) << q;
  }
  // Query 6 gives 19, the number of ids query 7 lists. Queries 1 and 11 give 44 and 2084, the
  // sizes of the two blocks saved in the Positions test.
  const std::pair<uint16_t, uint16_t> fixed[] = {{1, 44}, {2, 2224}, {3, 0},  {4, 400},
                                                 {5, 440}, {6, 19},  {10, 0}, {11, 2084}};
  for (auto [q, v] : fixed) {
    ASSERT_EQ(ask(q), 1u);
    EXPECT_EQ(u16(), v) << q;
  }
  ask(12);
  EXPECT_EQ(u32(), 0x12345678u);
  ask(13);
  EXPECT_EQ(u32(), 0u);

  ask(7);
  // 19 ids of two bytes each make the 38 bytes compared below.
  const uint16_t ids[] = {1500, 1602, 1514, 1516, 1515, 1520, 1521, 1537, 1541, 1582,
                          1583, 1596, 1598, 5003, 5005, 1551, 1639, 5009, 5012};
  EXPECT_EQ(std::memcmp(area, ids, 38), 0);
  EXPECT_EQ(area[38], 0xAB) << "query 7 writes exactly 38 bytes";

  // Only the separators and the end are checked, not the date itself: eleven characters put the
  // terminating null at index 11.
  ask(8);  // "Jun 13 2015"
  EXPECT_EQ(area[11], 0);
  EXPECT_EQ(area[12], 0xAB);
  EXPECT_EQ(area[3], ' ');
  EXPECT_EQ(area[6], ' ');
  ask(9);  // "19:48:23"
  EXPECT_EQ(area[2], ':');
  EXPECT_EQ(area[5], ':');
  EXPECT_EQ(area[8], 0);
  EXPECT_EQ(area[9], 0xAB);
}

int gCalls[dibfilter::kHighestOutputId + 1];
// One instantiation per id gives each id its own address and its own counter, so a call through a
// slot tells which id was bound there.
template <int Id>
void countingRoutine() { ++gCalls[Id]; }

// Binds the ids in rising order, the refused ones included. If two ids shared a slot, the later
// would replace the earlier.
template <int... Ids>
void bindAll(FilterProc* proc, std::integer_sequence<int, Ids...>) {
  (VwSetSoRtn(static_cast<int16_t>(Ids), reinterpret_cast<OutRoutine>(&countingRoutine<Ids>), proc),
   ...);
}

// Owns one record for the length of a test. VwLocalUp must run before the slots are used, as it
// points them all at SODummy. The destructor closes before it frees, and a test may have closed
// the record already.
struct Record {
  FilterProc* proc = VwAllocProc();
  Record() {
    uint64_t where = 0;
    VwLocalUp(7, &where, proc);
  }
  ~Record() {
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
  }
};

TEST(OutputBinding, EveryAcceptedIdHasItsOwnSlot) {
  Record r;
  for (auto slot : r.proc->SoRtns) EXPECT_EQ(slot, reinterpret_cast<OutRoutine>(&SODummy));
  bindAll(r.proc, std::make_integer_sequence<int, dibfilter::kHighestOutputId + 1>{});
  std::memset(gCalls, 0, sizeof gCalls);
  // Each slot is called once. An id whose slot was taken over by another would count 0, and one
  // held by two slots would count 2, so a count of 1 proves a slot of its own.
  for (auto slot : r.proc->SoRtns) slot();
  for (int id = 0; id <= dibfilter::kHighestOutputId; ++id) {
    const bool accepted = id >= 1 && id != 119 && id != 120;
    EXPECT_EQ(gCalls[id], accepted ? 1 : 0) << id;
  }
}

TEST(OutputBinding, RefusedIdsAndNullRoutine) {
  Record r;
  std::vector<OutRoutine> before(std::begin(r.proc->SoRtns), std::end(r.proc->SoRtns));
  for (int16_t id : {119, 120, 0, 145, -1, -32768, 32767})
    VwSetSoRtn(id, reinterpret_cast<OutRoutine>(&countingRoutine<1>), r.proc);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), r.proc->SoRtns));

  VwSetSoRtn(5, reinterpret_cast<OutRoutine>(&countingRoutine<5>), r.proc);
  EXPECT_EQ(r.proc->SoRtns[dibfilter::slotOf(5)], reinterpret_cast<OutRoutine>(&countingRoutine<5>));
  // A null routine puts SODummy back, so the slot can still be called without a check.
  VwSetSoRtn(5, nullptr, r.proc);
  EXPECT_EQ(r.proc->SoRtns[dibfilter::slotOf(5)], reinterpret_cast<OutRoutine>(&SODummy));

  VwSetSoRtn(30, reinterpret_cast<OutRoutine>(&countingRoutine<30>), r.proc);
  uint64_t where = 0;
  // A second VwLocalUp on the same record drops the bindings made since the first. The value has
  // eight different bytes, so a cut or swapped half would show.
  VwLocalUp(0x1122334455667788ull, &where, r.proc);
  EXPECT_EQ(where, 0x1122334455667788ull);
  EXPECT_EQ(r.proc->SoRtns[dibfilter::slotOf(30)], reinterpret_cast<OutRoutine>(&SODummy));
}

// A file object whose Tell can fail and which records the last Seek.
struct FakeFile {
  HostFile file{};
  bool tellFails = false;
  uint32_t pos = 1234;
  int32_t seekResult = 0;
  int32_t lastSeekOffset = 0;
  // Starts at a value the test does not expect, so that reading 0 later proves Seek was called.
  uint16_t lastSeekOrigin = 99;

  FakeFile() {
    file.Read = [](HostFile*, void*, uint32_t, uint32_t* got) -> int32_t { *got = 0; return 1; };
    file.Seek = [](HostFile* f, uint16_t origin, int32_t offset) -> int32_t {
      auto* self = reinterpret_cast<FakeFile*>(f);
      self->lastSeekOrigin = origin;
      self->lastSeekOffset = offset;
      return self->seekResult;
    };
    file.Tell = [](HostFile* f, uint32_t* p) -> int32_t {
      auto* self = reinterpret_cast<FakeFile*>(f);
      if (self->tellFails) return 1;
      *p = self->pos;
      return 0;
    };
  }
};
// The callbacks cast the HostFile pointer back to FakeFile, which holds only while file is the
// first member.
static_assert(offsetof(FakeFile, file) == 0);

TEST(Positions, SaveAndRestoreCarryTheStreamPosition) {
  Record r;
  FakeFile f;
  EXPECT_EQ(VwStreamTell(&f.file, r.proc), 0);
  EXPECT_EQ(r.proc->data.dwStreamPos, 1234u);

  uint8_t saved[44], section[2084];
  r.proc->section.abMask[2047] = 0x5A;
  VwGetData(saved, r.proc);
  VwGetSectionData(section, r.proc);
  EXPECT_EQ(section[2083], 0x5A) << "the section copy includes the whole mask";

  // A failed Tell is not reported: the status stays 0 and the position becomes 0xFFFFFFFF.
  // VwStreamSeek passes that on as offset -1 from origin 0, and leaves it to the file object to
  // refuse.
  f.tellFails = true;
  EXPECT_EQ(VwStreamTell(&f.file, r.proc), 0);
  EXPECT_EQ(r.proc->data.dwStreamPos, 0xFFFFFFFFu);
  EXPECT_EQ(VwStreamSeek(&f.file, r.proc), 0);
  EXPECT_EQ(f.lastSeekOrigin, 0);
  EXPECT_EQ(static_cast<uint32_t>(f.lastSeekOffset), 0xFFFFFFFFu);
  // Any failure code from the file object, here 7, comes back as -1.
  f.seekResult = 7;
  EXPECT_EQ(VwStreamSeek(&f.file, r.proc), -1);

  VwSetData(saved, r.proc);
  // Cleared first, so that the 0x5A found below can only come from the saved block.
  std::memset(&r.proc->section, 0, sizeof(SectionData));
  VwSetSectionData(section, r.proc);
  EXPECT_EQ(r.proc->data.dwStreamPos, 1234u);
  EXPECT_EQ(r.proc->section.abMask[2047], 0x5A);
  f.seekResult = 0;
  EXPECT_EQ(VwStreamSeek(&f.file, r.proc), 0);
  EXPECT_EQ(f.lastSeekOffset, 1234);
}

TEST(Lifecycle, CloseReleasesEachBufferOnce) {
  // Counted before the record exists and compared after the inner scope has destroyed it, so the
  // record's own block is included.
  const int64_t live = DibPlatformLiveBlocks();
  {
    Record r;
    EXPECT_EQ(r.proc->pSelf, r.proc);
    r.proc->pLineBuf = static_cast<uint8_t*>(dibfilter::heapAllocZeroed(16));
    r.proc->pRawBuf = static_cast<uint8_t*>(dibfilter::heapAllocZeroed(16));
    VwStreamClose(nullptr, r.proc);
    EXPECT_EQ(r.proc->pLineBuf, nullptr);
    EXPECT_EQ(r.proc->pRawBuf, nullptr);
    VwStreamClose(nullptr, r.proc);  // nothing left to release
  }
  EXPECT_EQ(DibPlatformLiveBlocks(), live);

  FilterProc stray{};
  VwFreeProc(&stray);  // pSelf null: nothing released
  EXPECT_EQ(DibPlatformLiveBlocks(), live);
}

TEST(Lifecycle, AllocationFailureGivesNull) {
  DibPlatformFailAllocation(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  // Turns the forced failure off again before the allocation that must succeed.
  DibPlatformFailAllocation(0);
  FilterProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
  // Stops at pSelf, which VwAllocProc sets to the record's own address and so is not zero.
  for (size_t i = 0; i < offsetof(FilterProc, pSelf); ++i) ASSERT_EQ(bytes[i], 0) << i;
  VwFreeProc(proc);
}

TEST(Frame, SmallRoutinesDoNothing) {
  EXPECT_EQ(VwDoSpecial(), 0);
  EXPECT_EQ(SODummy(), 0u);
  uint64_t where = 0;
  VwLocalDown(42, &where);
  EXPECT_EQ(where, 42u);
  Record r;
  VwSetUser(11, 22, r.proc);
  EXPECT_EQ(r.proc->pUser1, 11u);
  EXPECT_EQ(r.proc->pUser2, 22u);
}

}  // namespace
