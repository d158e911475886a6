// dibread: the PNG row filters. Indexed rows go unfiltered; each RGB row
// takes the filter whose bytes, read as signed, add up to the least (ties go
// to the earlier of None, Sub, Up, Average, Paeth), which is libpng's
// default choice and keeps photographs small.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibread {

// Writes the filter type and the `n` filtered bytes of `row` to out[0 .. n].
// `prior` is the row above as given (all zeros above the first row); `bpp`
// the bytes per pixel (1 to 8). Without `adaptive` the row goes unfiltered.
void filterRow(bool adaptive, size_t bpp, const uint8_t* row, const uint8_t* prior, size_t n,
               uint8_t* out);

}  // namespace dibread
