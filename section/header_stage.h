// section/: the header stage of a section start: for the record's source
// kind, which bitmap header is read, whether it is accepted, and how its
// values are stored in SectionData.
#pragma once

#include <cstdint>

#include "format/bitmap_headers.h"
#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dib {

// Validates an info header (read here unless the source is an icon, whose
// LoadIconImage filled `header`), skips the tail of a longer header and
// moves its values into SectionData. 0 when accepted, 9 when refused.
uint16_t LoadInfoHeader(HostFile& file, uint32_t headerSize, InfoHeader& header,
                        uint16_t& paletteEntrySize, uint16_t& bottomUp, FilterProc& proc);

// Reads a 16-bit BITMAP record into SectionData; returns the image flags, 4.
uint16_t LoadBitmapRecord(HostFile& file, FilterProc& proc);

// What the header stage hands to the rest of the section start.
struct HeaderStage {
  int16_t status;             // 0, or 9 / 14 to end the section start
  uint16_t paletteEntrySize;  // 0, 3 or 4
  uint16_t imageFlags;        // 1, 0 or 4
  uint32_t headerSize;        // 12, 40, 64, 108, 124; 40 for icons; 0 for kinds 2, 4, 6
};

// With the file at dwHeaderPos: reads and validates the header for the
// record's SourceKind, leaving the file at the colour table.
HeaderStage readHeaderStage(HostFile& file, FilterProc& proc);

}  // namespace dib
