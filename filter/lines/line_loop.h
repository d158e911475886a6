// lines/: VwStreamRead: the line loop, which decodes each line of the
// current image (stored, run-length coded or converted from 16 or 32 bits),
// hands it to the host and moves on to the next image after the last line.
// The decoders and conversions it calls live beside it, one job a file.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

// VwStreamRead: always 0.
int16_t readLines(HostFile& file, FilterProc& proc);

}  // namespace dibfilter
