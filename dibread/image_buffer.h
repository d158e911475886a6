// dibread: memory for whole images. Large buffers are mapped on their own,
// aligned to 2 MiB and offered to the system for huge pages, so that the
// first touch of a fresh frame costs a fault per 2 MiB rather than per 4 KiB;
// small ones come from the heap.
#pragma once

#include <cstddef>

namespace dibread {

// `size` bytes (at least 1), aligned to 64 bytes; null when memory could not
// be had. The contents are undefined.
void* allocateImage(size_t size);
// Frees what allocateImage gave; null is ignored.
void freeImage(void* buffer);

}  // namespace dibread
