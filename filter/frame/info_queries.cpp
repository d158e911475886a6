// VwGetInfo: what the filter is and which file types it reads.
#include <cstring>

#include "format/file_types.h"
#include "frame/exports.h"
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
    case DIBF_QUERY_FILTER_DATA_SIZE: putU16(area, sizeof(FilterData)); break;
    case DIBF_QUERY_RECORD_SIZE: putU16(area, offsetof(FilterProc, SoRtns)); break;  // 2224
    case DIBF_QUERY_3: putU16(area, 0); break;
    case DIBF_QUERY_4: putU16(area, 400); break;
    case DIBF_QUERY_5: putU16(area, 440); break;
    case DIBF_QUERY_TYPE_COUNT: putU16(area, dibfilter::kFileTypeCount); break;
    case DIBF_QUERY_TYPE_IDS: {
      auto* out = static_cast<uint8_t*>(area);
      for (const dibfilter::FileType& t : dibfilter::kFileTypeTable) {
        putU16(out, static_cast<uint16_t>(t.id));
        out += 2;
      }
      break;
    }
    case DIBF_QUERY_BUILD_DATE:  // "Jun 13 2015" and a NUL
      std::memcpy(area, DIB_BUILD_DATE, DIBF_QUERY_BUILD_DATE_BYTES);
      break;
    case DIBF_QUERY_BUILD_TIME:  // "19:48:23" and a NUL
      std::memcpy(area, DIB_BUILD_TIME, DIBF_QUERY_BUILD_TIME_BYTES);
      break;
    case DIBF_QUERY_10: putU16(area, 0); break;
    case DIBF_QUERY_SECTION_DATA_SIZE: putU16(area, sizeof(SectionData)); break;
    case DIBF_QUERY_BYTE_ORDER: putU32(area, 0x12345678); break;
    case DIBF_QUERY_13: putU32(area, 0); break;
    default: return 0;
  }
  return 1;
}
