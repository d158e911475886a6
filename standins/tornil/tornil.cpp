/*
 * Forwards option queries to a hook held per thread, so each thread must set its own; without one,
 * UTGetOption returns 0 and writes nothing.
 */
#include "standins/host_libraries.h"

#if defined(_WIN32)
#define TORNIL_API __declspec(dllexport)
#else
#define TORNIL_API __attribute__((visibility("default")))
#endif

namespace {
thread_local TornilOptionHook tHook = nullptr;
}

extern "C" {

TORNIL_API void TornilSetOptionHook(TornilOptionHook hook) { tHook = hook; }

TORNIL_API int32_t UTGetOption(uint64_t handle, uint32_t option, void* value, uint32_t* size) {
  return tHook ? tHook(handle, option, value, size) : 0;
}

}  // extern "C"
