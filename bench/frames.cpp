/*
 * Hands out and releases benchmark frames through whichever allocator the process-wide gKind
 * selects. Release consults the same variable, so a frame must be freed before setFrameKind
 * switches kind, or it reaches the wrong allocator.
 */
#include "bench/frames.h"

#include <cstdlib>

#include "dibfilter/dibread.h"

namespace dibbench {

namespace {
FrameKind gKind = FrameKind::Malloc;
}

const char* frameKindName(FrameKind kind) {
  return kind == FrameKind::Malloc ? "malloc" : "huge-page";
}

void setFrameKind(FrameKind kind) { gKind = kind; }
FrameKind frameKind() { return gKind; }

void* frameAlloc(size_t size) {
  // A zero request becomes one byte, because malloc(0) may return null and look like a failure.
  if (size == 0) size = 1;
  return gKind == FrameKind::Malloc ? std::malloc(size) : dibread_buffer_alloc(size);
}

void frameFree(void* frame) {
  if (gKind == FrameKind::Malloc)
    std::free(frame);
  else
    dibread_buffer_free(frame);
}

}  // namespace dibbench

extern "C" {
void* dibbench_frame_alloc(size_t size) { return dibbench::frameAlloc(size); }
void dibbench_frame_free(void* frame) { dibbench::frameFree(frame); }
int dibbench_frame_is_malloc(void) { return dibbench::frameKind() == dibbench::FrameKind::Malloc; }
}
