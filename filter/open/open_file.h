// open/: VwStreamOpen and what it calls: the per-type handlers that place the
// bitmap header and the pixel data, and the container walks that find a
// bitmap embedded in another file.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

// VwStreamOpen: resets the record, takes the host values, places the bitmap
// for the type identifier and fills the host's FilterInfo (which may be null).
int16_t openFile(HostFile& file, int16_t type, void* filterInfo, FilterProc& proc);

}  // namespace dibfilter
