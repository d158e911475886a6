/*
 * Sends the filter's results to the host through the routines bound in SoRtns. Each wrapper pairs
 * one identifier with one function type, and `bound` turns that pair into a callable pointer or
 * null, so an output the host has not bound costs a lookup and nothing more. No state is kept
 * here, and no wrapper checks the order in which it is called.
 */
#include "host/output.h"

#include "dibfilter/dibfilter.h"
#include "host/output_binding.h"

namespace dibfilter {
namespace {

// The bound routine for `id` as type Fn, or null when only SODummy is there.
template <typename Fn>
Fn bound(const FilterProc& proc, int id) {
  // slotOf gives -1 for an identifier without a slot and the result is used as an index unchecked,
  // so `id` must be an accepted one.
  const OutRoutine r = proc.SoRtns[slotOf(id)];
  if (r == nullptr || r == reinterpret_cast<OutRoutine>(&SODummy)) return nullptr;
  // The stored type is only a carrier: Fn has to be the routine's real signature, and the compiler
  // cannot check that it matches `id`.
  return reinterpret_cast<Fn>(r);
}

}  // namespace

void outChar(FilterProc& proc, uint16_t c) {
  if (auto f = bound<OutCharFn>(proc, kOutChar)) f(c, proc.pUser1, proc.pUser2);
}

uint16_t outBreak(FilterProc& proc, uint16_t kind) {
  if (auto f = bound<OutBreakFn>(proc, kOutBreak)) return f(kind, 0, proc.pUser1, proc.pUser2);
  // A caller cannot tell this 0 from a 0 the host returned.
  return 0;
}

void outSectionKind(FilterProc& proc, uint32_t a, uint32_t b, uint32_t c) {
  if (auto f = bound<OutSectionKindFn>(proc, kOutSectionKind)) f(a, b, c, proc.pUser1, proc.pUser2);
}

void outFailure(FilterProc& proc, uint32_t code) {
  if (auto f = bound<OutFailureFn>(proc, kOutFailure)) f(code, proc.pUser1, proc.pUser2);
}

void outBitmapHeader(FilterProc& proc, const BitmapHeaderRecord& record) {
  if (auto f = bound<OutBitmapHeaderFn>(proc, kOutBitmapHeader)) f(&record, proc.pUser1, proc.pUser2);
}

void outPaletteBegin(FilterProc& proc) {
  if (auto f = bound<OutPaletteBeginFn>(proc, kOutPaletteBegin)) f(proc.pUser1, proc.pUser2);
}

void outPaletteEntry(FilterProc& proc, uint32_t red, uint32_t green, uint32_t blue) {
  if (auto f = bound<OutPaletteEntryFn>(proc, kOutPaletteEntry))
    f(red, green, blue, proc.pUser1, proc.pUser2);
}

void outPaletteEnd(FilterProc& proc) {
  if (auto f = bound<OutPaletteEndFn>(proc, kOutPaletteEnd)) f(proc.pUser1, proc.pUser2);
}

void outScanLine(FilterProc& proc, const uint8_t* line) {
  // No length goes with the pointer, so `line` must already hold as many bytes as the host takes
  // for a line.
  if (auto f = bound<OutScanLineFn>(proc, kOutScanLine)) f(line, proc.pUser1, proc.pUser2);
}

void outTagBegin(FilterProc& proc, uint32_t kind, uint32_t id, const void* record) {
  if (auto f = bound<OutTagBeginFn>(proc, kOutTagBegin)) f(kind, id, record, proc.pUser1, proc.pUser2);
}

void outTagEnd(FilterProc& proc, uint32_t kind, uint32_t id) {
  if (auto f = bound<OutTagEndFn>(proc, kOutTagEnd)) f(kind, id, proc.pUser1, proc.pUser2);
}

void outTagAttribute(FilterProc& proc, uint32_t a, uint32_t b, uint32_t property) {
  if (auto f = bound<OutTagAttributeFn>(proc, kOutTagAttribute))
    f(a, b, property, proc.pUser1, proc.pUser2);
}

void outTagData(FilterProc& proc, uint16_t count, uint32_t b, const void* value) {
  if (auto f = bound<OutTagDataFn>(proc, kOutTagData)) f(count, b, value, proc.pUser1, proc.pUser2);
}

void outStreamInfo(FilterProc& proc, uint32_t value) {
  if (auto f = bound<OutStreamInfoFn>(proc, kOutStreamInfo)) f(value, proc.pUser1, proc.pUser2);
}

}  // namespace dibfilter
