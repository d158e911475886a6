// bench/: the frames the equal-terms benchmark decodes into. Every contender
// of a column gets its frames from the same allocator: plain malloc, or
// dibread_buffer_alloc (a frame of 4 MiB and more mapped alone on a 2 MiB
// boundary and offered for huge pages; smaller ones from the heap).
#pragma once

#include <cstddef>

namespace dibbench {

enum class FrameKind { Malloc, Huge };

const char* frameKindName(FrameKind kind);

// The allocator of the column in force: set before each contender runs.
void setFrameKind(FrameKind kind);
FrameKind frameKind();

// A frame of `size` bytes (at least 1) from the allocator in force, and its
// release by the same allocator.
void* frameAlloc(size_t size);
void frameFree(void* frame);

}  // namespace dibbench

// The same, for the peers in C (stb_image's allocation is hooked to it).
extern "C" {
void* dibbench_frame_alloc(size_t size);
void dibbench_frame_free(void* frame);
int dibbench_frame_is_malloc(void);
}
