/*
 * Reports kStatusOk for every section start, without reading the file or changing the record.
 */
#include "section/section_start.h"

namespace dib {

int16_t startSection(HostFile&, FilterProc&) { return kStatusOk; }

}  // namespace dib
