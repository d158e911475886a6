/*
 * Answers each search with its not-found value, which for FindPageImageChunk is 1, not 0.
 */
#include "open/containers.h"

namespace dib {

uint32_t FindDisplayChunk(HostFile&, FilterProc&) { return 0; }
uint16_t FindPageImageChunk(HostFile&, FilterProc&) { return 1; }
uint16_t FindDibRecord(HostFile&, FilterProc&) { return 0; }

}  // namespace dib
