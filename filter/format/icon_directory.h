// format/: icon and cursor directories: choosing the next usable image and
// loading its entry, pixel-data position and AND mask.
#pragma once

#include <cstdint>

#include "format/bitmap_headers.h"
#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

// Moves wImage to the first entry from wImage on whose image is not PNG;
// whether there is one (false: none is left, wImage at the count).
bool FindNextIconImage(FilterProc& proc, HostFile& file);

// With the file at dwHeaderPos: reads entry wImage and its image's info
// header, sets dwDataPos, dwMaskLineBytes and abMask, leaves the file at the
// image's first palette entry and returns the info header, its height
// settled from the entry.
InfoHeader LoadIconImage(HostFile& file, FilterProc& proc);

}  // namespace dibfilter
