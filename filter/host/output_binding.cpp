/*
 * Fills the SoRtns table that output calls look up, with SODummy marking an unbound slot:
 * identifier 2 lands in slot 6, 119 is dropped.
 */
#include "host/output_binding.h"

#include "dibfilter/dibfilter.h"

namespace dibfilter {

void resetOutputRoutines(FilterProc& proc) {
  for (OutRoutine& slot : proc.SoRtns) slot = reinterpret_cast<OutRoutine>(&SODummy);
}

void bindOutputRoutine(FilterProc& proc, int16_t id, OutRoutine routine) {
  const int slot = slotOf(id);  // signed test: negative identifiers have no slot
  if (slot < 0) return;
  proc.SoRtns[slot] = routine ? routine : reinterpret_cast<OutRoutine>(&SODummy);
}

}  // namespace dibfilter
