// lines/: the two run-length decoders. Each decodes one line into `line`
// (never past lineBufSize bytes), reading through a 256-byte read-ahead and
// giving the unread bytes back with a Seek before it returns, so that the
// file stands at the first code not yet decoded.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

void DecodeRle8Line(uint8_t* line, uint32_t lineBufSize, FilterProc& proc, HostFile& file);
void DecodeRle4Line(uint8_t* line, uint32_t lineBufSize, FilterProc& proc, HostFile& file);

}  // namespace dibfilter
