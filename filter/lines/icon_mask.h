// lines/: folding an icon's AND mask into its lines: a transparent pixel of
// a 1-bit line is inverted, of a 4- or 8-bit line set to all ones.
#pragma once

#include "record/filter_proc.h"

namespace dibfilter {

// Folds the AND-mask row of line wLine into the line at pLine.
void MergeIconMask(FilterProc& proc);

}  // namespace dibfilter
