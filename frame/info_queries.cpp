// VwGetInfo: what the filter is and which file types it reads.
#include <cstring>

#include "frame/exports.h"
#include "format/file_types.h"
#include "record/filter_proc.h"

// The build's date and time: those of SOURCE_DATE_EPOCH when the build is
// configured with it (CMakeLists.txt defines them), otherwise the compiler's.
#ifndef DIB_BUILD_DATE
#define DIB_BUILD_DATE __DATE__
#endif
#ifndef DIB_BUILD_TIME
#define DIB_BUILD_TIME __TIME__
#endif
static_assert(sizeof(DIB_BUILD_DATE) == DIBF_QUERY_BUILD_DATE_BYTES);
static_assert(sizeof(DIB_BUILD_TIME) == DIBF_QUERY_BUILD_TIME_BYTES);

namespace {

void putU16(void* area, uint16_t v) { std::memcpy(area, &v, 2); }
void putU32(void* area, uint32_t v) { std::memcpy(area, &v, 4); }

}  // namespace

extern "C" uint32_t VwGetInfo(void* area, uint16_t query) {
  switch (query) {
    case 1: putU16(area, sizeof(FilterData)); break;
    case 2: putU16(area, offsetof(FilterProc, SoRtns)); break;  // 2224
    case 3: putU16(area, 0); break;
    case 4: putU16(area, 400); break;
    case 5: putU16(area, 440); break;
    case 6: putU16(area, dib::kFileTypeCount); break;
    case 7: {
      auto* out = static_cast<uint8_t*>(area);
      for (const dib::FileType& t : dib::kFileTypeTable) {
        putU16(out, static_cast<uint16_t>(t.id));
        out += 2;
      }
      break;
    }
    case 8: std::memcpy(area, DIB_BUILD_DATE, 12); break;  // "Jun 13 2015" and a NUL
    case 9: std::memcpy(area, DIB_BUILD_TIME, 9); break;   // "19:48:23" and a NUL
    case 10: putU16(area, 0); break;
    case 11: putU16(area, sizeof(SectionData)); break;
    case 12: putU32(area, 0x12345678); break;
    case 13: putU32(area, 0); break;
    default: return 0;
  }
  return 1;
}
