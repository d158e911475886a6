/* dibfilter: the routines the filter calls in the host's own libraries.
 *
 * The filter imports one routine from each of two libraries of its host:
 * UTGetOption from tornil (libtornil.so, tornil.dll) and
 * Win32VGetUseNewSBOHandler from quessa (libquessa.so, quessa.dll). A host
 * that has these libraries brings its own; the project's stand-ins (the
 * targets dibfilter::tornil and dibfilter::quessa) answer as described below
 * and let a host decide their answers through a hook each.
 *
 * This header is C99 and C++ and depends only on <stdint.h>.
 */
#ifndef DIBFILTER_HOSTLIBS_H
#define DIBFILTER_HOSTLIBS_H

#include <stdint.h>

/* On Windows the routines are imported from tornil.dll and quessa.dll, except
 * while that DLL itself is built (TORNIL_BUILDING, QUESSA_BUILDING). */
#if defined(_WIN32)
#if defined(TORNIL_BUILDING)
#define DIBF_TORNIL_API __declspec(dllexport)
#else
#define DIBF_TORNIL_API __declspec(dllimport)
#endif
#if defined(QUESSA_BUILDING)
#define DIBF_QUESSA_API __declspec(dllexport)
#else
#define DIBF_QUESSA_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define DIBF_TORNIL_API __attribute__((visibility("default")))
#define DIBF_QUESSA_API __attribute__((visibility("default")))
#else
#define DIBF_TORNIL_API
#define DIBF_QUESSA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* tornil, the host's utility library. The filter calls it once per file, at
 * the first section, when the fourth host value of the FilterInfo record is
 * not 0: UTGetOption(that value, DIBF_OPTION_NO_IMAGE, &value, &size) with a
 * u32 value set to 0 and size 4. Its result is ignored; bit 0 of the value
 * means: no palette and no lines. The stand-in leaves the value alone (so
 * images are delivered) unless a hook is set. */
DIBF_TORNIL_API int32_t UTGetOption(uint64_t handle, uint32_t option, void* value,
                                    uint32_t* size);

/* quessa, the host's core library. Called only when the filter's stack guard
 * finds a damaged stack: nonzero raises the non-continuable exception
 * 0xC0000409 that the host may handle (on Linux: SIGABRT); 0 ends the process
 * at once with that status. The stand-in answers 1 unless told otherwise. */
DIBF_QUESSA_API int32_t Win32VGetUseNewSBOHandler(void);

/* The stand-ins' hooks. */
typedef int32_t (*TornilOptionHook)(uint64_t handle, uint32_t option, void* value,
                                    uint32_t* size);
/* The routine the stand-in UTGetOption hands its calls to, on this thread;
 * NULL for none. */
DIBF_TORNIL_API void TornilSetOptionHook(TornilOptionHook hook);
/* The answer the stand-in Win32VGetUseNewSBOHandler gives from now on. */
DIBF_QUESSA_API void QuessaSetSboAnswer(int32_t answer);

#ifdef __cplusplus
}
#endif

#endif /* DIBFILTER_HOSTLIBS_H */
