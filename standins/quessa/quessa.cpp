/*
 * Keeps one answer for the whole process, 1 until set, in an atomic so that threads may set and
 * ask concurrently.
 */
#include <atomic>

#include "standins/host_libraries.h"

#if defined(_WIN32)
#define QUESSA_API __declspec(dllexport)
#else
#define QUESSA_API __attribute__((visibility("default")))
#endif

namespace {
std::atomic<int32_t> gAnswer{1};
}

extern "C" {

QUESSA_API void QuessaSetSboAnswer(int32_t answer) { gAnswer.store(answer); }

QUESSA_API int32_t Win32VGetUseNewSBOHandler(void) { return gAnswer.load(); }

}  // extern "C"
