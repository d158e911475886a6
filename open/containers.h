// open/: walks through RIFF chunks and metafile records to an embedded
// bitmap. Each starts at the file's current position, moves only forward
// (reads and relative seeks) and always ends, whatever the sizes say.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dib {

// Position of the info header inside the "DISP" chunk of a RIFF file, with
// the file left there; 0 when there is none; 0xFFFFFFFF when Tell fails.
uint32_t FindDisplayChunk(HostFile& file, FilterProc& proc);
// 0 with the file at the data of the "imhd" chunk of the "page" list; 1 when
// there is none.
uint16_t FindPageImageChunk(HostFile& file, FilterProc& proc);
// 1 with the file at the info header of the first metafile record that
// carries a bitmap; 0 when there is none.
uint16_t FindDibRecord(HostFile& file, FilterProc& proc);

}  // namespace dib
