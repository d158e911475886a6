// Stand-ins for the host's libraries tornil (UTGetOption) and quessa
// (Win32VGetUseNewSBOHandler). A host decides their answers through the
// hooks below; without a hook UTGetOption leaves the value as it is and the
// overrun handler question answers 1.
#pragma once

#include <stdint.h>

#include "host/host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*TornilOptionHook)(uint64_t handle, uint32_t option, void* value, uint32_t* size);

// The routine UTGetOption hands its calls to, on this thread; null for none.
DIB_TORNIL_API void TornilSetOptionHook(TornilOptionHook hook);
// The answer Win32VGetUseNewSBOHandler gives from now on.
DIB_QUESSA_API void QuessaSetSboAnswer(int32_t answer);

#ifdef __cplusplus
}
#endif
