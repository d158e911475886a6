// section/: the header stage of a section start: for the record's source
// kind, which bitmap header is read, whether it is accepted, and how its
// values are stored in SectionData.
#pragma once

#include <cstdint>

#include "format/bitmap_headers.h"
#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

// Reads a 16-bit BITMAP record into SectionData; returns the image flags, 4.
uint16_t LoadBitmapRecord(HostFile& file, FilterProc& proc);

// What the header stage hands to the rest of the section start.
struct HeaderStage {
  int16_t status;             // kStatusOk, or 9 / 14 (refused) to end the section start
  uint16_t paletteEntrySize;  // 0, 3 or 4
  uint16_t imageFlags;        // 1, 0 or 4
  uint32_t headerSize;        // 12, 40, 64, 108, 124; 40 for icons; 0 for kinds 2, 4, 6
};

// Whether an info header's width and height are within 1,000,000 (a height
// as far below 0) and a 124-byte header's compression is raw, RLE8 or RLE4.
bool infoHeaderFits(const InfoHeader& header, uint32_t headerSize);

// An info header read before it (by ReadInfoHeader, or for an icon by
// LoadIconImage): refused when it does not fit; otherwise the tail of a
// longer header is skipped and its values are stored in SectionData.
HeaderStage LoadInfoHeader(HostFile& file, uint32_t headerSize, const InfoHeader& header,
                           FilterProc& proc);

// With the file at dwHeaderPos: reads and validates the header for the
// record's SourceKind, leaving the file at the colour table.
HeaderStage readHeaderStage(HostFile& file, FilterProc& proc);

}  // namespace dibfilter
