// The three exported routines that do the real work, each handing over to
// its subsystem.
#include "frame/exports.h"
#include "lines/line_loop.h"
#include "open/open_file.h"
#include "section/section_start.h"

extern "C" {

int16_t VwStreamOpen(HostFile* file, int16_t type, uint64_t, void* filterInfo, FilterProc* proc) {
  return dibfilter::openFile(*file, type, filterInfo, *proc);
}

int16_t VwStreamSection(HostFile* file, FilterProc* proc) { return dibfilter::startSection(*file, *proc); }

int16_t VwStreamRead(HostFile* file, FilterProc* proc) { return dibfilter::readLines(*file, *proc); }

}  // extern "C"
