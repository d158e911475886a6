// lines/: VwStreamRead: the line loop, its 16- and 32-bit conversions, the
// widening of 2-bit lines and the folding of an icon's AND mask.
#pragma once

#include <cstdint>

#include "frame/filter_proc.h"

namespace dib {

// VwStreamRead: always 0.
int16_t readLines(HostFile& file, FilterProc& proc);

// Widens the 2-bit line read into the first half of pLine to 4 bits per
// pixel, in place.
void ExpandTwoBitLine(FilterProc& proc);
// Folds the AND-mask row of line wLine into the line at pLine.
void MergeIconMask(FilterProc& proc);

}  // namespace dib
