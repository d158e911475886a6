#include "lines/line_loop.h"

namespace dib {

int16_t readLines(HostFile&, FilterProc&) { return kStatusOk; }

}  // namespace dib
