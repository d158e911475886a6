// section/: VwStreamSection: the option check, line lengths and buffers, the
// property tags, the header record, the palette and the move to the pixels.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

// VwStreamSection. 0, or 9 / 14 (header), 13 (no buffer).
int16_t startSection(HostFile& file, FilterProc& proc);

// Sends the size properties 235, 236 and 237 as tags counter, counter + 1,
// counter + 2, and advances the counter by 3. Does nothing without a counter.
void PutSizeTags(uint32_t* counter, uint32_t width, uint32_t height, uint32_t bitCount,
                 FilterProc& proc);
// The inner tag of one property.
void PutPropertyTag(uint32_t property, uint16_t count, const uint32_t* value, FilterProc& proc);

}  // namespace dibfilter
