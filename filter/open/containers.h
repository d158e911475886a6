// open/: walks through RIFF chunks and metafile records to an embedded
// bitmap. Each starts at the file's current position, moves only forward
// (reads and relative seeks) and always ends, whatever the sizes say.
#pragma once

#include <cstdint>
#include <optional>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

// Each walk returns whether it found what it looks for, the file then
// standing at it; the record is neither read nor written.

// The position of the info header inside the "DISP" chunk of a RIFF file,
// with the file left there (kNoPosition when Tell fails); none when there is
// no such chunk.
std::optional<uint32_t> FindDisplayChunk(HostFile& file, FilterProc& proc);
// Whether there is an "imhd" chunk in the "page" list, the file then at its data.
bool FindPageImageChunk(HostFile& file, FilterProc& proc);
// Whether a metafile record carries a bitmap, the file then at the first
// one's info header.
bool FindDibRecord(HostFile& file, FilterProc& proc);

}  // namespace dibfilter
