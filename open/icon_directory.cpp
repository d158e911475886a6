/*
 * Ends the image walk at once: wImage is raised to wImageCount, never lowered.
 */
#include "open/icon_directory.h"

namespace dib {

int16_t FindNextIconImage(FilterProc& proc, HostFile&) {
  if (proc.data.wImage < proc.wImageCount) proc.data.wImage = proc.wImageCount;
  return kStatusRefused;
}

void LoadIconImage(HostFile&, InfoHeader&, FilterProc&) {}

}  // namespace dib
