// host/: the filter's calls into the host's output routines. Each takes the
// record, looks up the bound routine for its identifier and calls it in its
// own form, followed by pUser1 and pUser2. A slot holding the do-nothing
// routine (or nothing at all) is not called; its result reads as 0.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "record/filter_proc.h"

namespace dibfilter {

void outChar(FilterProc& proc, uint16_t c);
uint16_t outBreak(FilterProc& proc, uint16_t kind);
void outSectionKind(FilterProc& proc, uint32_t a, uint32_t b, uint32_t c);
void outFailure(FilterProc& proc, uint32_t code);
void outBitmapHeader(FilterProc& proc, const BitmapHeaderRecord& record);
void outPaletteBegin(FilterProc& proc);
void outPaletteEntry(FilterProc& proc, uint32_t red, uint32_t green, uint32_t blue);
void outPaletteEnd(FilterProc& proc);
void outScanLine(FilterProc& proc, const uint8_t* line);
void outTagBegin(FilterProc& proc, uint32_t kind, uint32_t id, const void* record);
void outTagEnd(FilterProc& proc, uint32_t kind, uint32_t id);
void outTagAttribute(FilterProc& proc, uint32_t a, uint32_t b, uint32_t property);
void outTagData(FilterProc& proc, uint16_t count, uint32_t b, const void* value);
void outStreamInfo(FilterProc& proc, uint32_t value);

// Failure codes sent through outFailure.
constexpr uint32_t kFailureBadHeader = DIBF_FAILURE_BAD_HEADER;
constexpr uint32_t kFailureRunPastLine = DIBF_FAILURE_RUN_PAST_LINE;

}  // namespace dibfilter
