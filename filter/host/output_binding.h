// host/: where each output routine the host binds is kept. SoRtns has one
// slot per accepted identifier (1 to 118 and 121 to 144), in a fixed order.
#pragma once

#include <array>
#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

struct IdRun {
  int16_t first;
  int16_t last;
};

// The slot order, as runs of consecutive identifiers.
inline constexpr IdRun kSlotOrder[] = {
    {1, 1},     {138, 138}, {139, 139}, {129, 129}, {131, 131}, {132, 132}, {2, 26},
    {135, 136}, {27, 30},   {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 69},
    {122, 122}, {70, 75},   {114, 114}, {76, 103},  {105, 108}, {115, 118}, {121, 121},
    {123, 128}, {130, 130}, {133, 134}, {137, 137}, {140, 140}, {143, 143}, {141, 141},
    {142, 142}, {144, 144},
};

constexpr int16_t kHighestOutputId = 144;

// Slot of each identifier 0..144, or -1 when the identifier has no slot.
inline constexpr std::array<int16_t, kHighestOutputId + 1> kSlotOfId = [] {
  std::array<int16_t, kHighestOutputId + 1> slots{};
  for (auto& s : slots) s = -1;
  int16_t next = 0;
  for (const IdRun& run : kSlotOrder)
    for (int id = run.first; id <= run.last; ++id) slots[id] = next++;
  return slots;
}();

constexpr int slotOf(int id) {
  return (id < 1 || id > kHighestOutputId) ? -1 : kSlotOfId[id];
}

static_assert([] {
  int count = 0;
  for (int id = 0; id <= kHighestOutputId; ++id) count += kSlotOfId[id] >= 0;
  return count;
}() == kRoutineSlots);
static_assert(slotOf(119) < 0 && slotOf(120) < 0 && slotOf(0) < 0 && slotOf(145) < 0);
static_assert(slotOf(1) == 0 && slotOf(138) == 1 && slotOf(2) == 6 && slotOf(144) == 141);

// Every slot back to the do-nothing routine.
void resetOutputRoutines(FilterProc& proc);
// Binds `routine` (SODummy when null) to an accepted identifier; others are ignored.
void bindOutputRoutine(FilterProc& proc, int16_t id, OutRoutine routine);

}  // namespace dibfilter
