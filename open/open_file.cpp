/*
 * Refuses every file with kStatusNotThisType, reading nothing and leaving the record untouched.
 */
#include "open/open_file.h"

namespace dib {

int16_t openFile(HostFile&, int16_t, void*, FilterProc&) { return kStatusNotThisType; }

}  // namespace dib
