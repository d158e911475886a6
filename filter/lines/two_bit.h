// lines/: 2-bit lines, which are delivered as 4 bits per pixel: the stored
// line is read into the first half of the line buffer and widened in place.
#pragma once

#include <algorithm>
#include <cstdint>

#include "record/filter_proc.h"

namespace dibfilter {

// 2-bit plain bitmaps are delivered as 4 bits per pixel.
inline bool widensTwoBit(const FilterProc& proc) {
  return proc.section.wBitCount == 2 && proc.wSourceKind == kSourceDib;
}

// Bytes of the stored 2-bit line: the first half of the buffer holds it.
inline uint32_t twoBitLineBytes(const FilterProc& proc) {
  return std::min<uint32_t>(proc.section.wLineBytes, proc.dwLineBufSize / 2);
}

// Widens the 2-bit line read into the first half of pLine to 4 bits per
// pixel, in place.
void ExpandTwoBitLine(FilterProc& proc);

}  // namespace dibfilter
