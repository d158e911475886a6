// lines/: which vector paths the conversions have, and which one runs.
// DIB_SSE2 is 1 where the compiler targets SSE2 (every x86-64 build), unless
// the build defines DIB_NO_SIMD (CMake: -DDIB_SIMD=OFF), which leaves only
// the scalar paths so that they are compiled and tested on x86-64 too.
// DIB_AVX2 is 1 where, beside it, the compiler can build AVX2 functions for
// processors that have them; whether this processor has them is asked of
// the processor on each call (nothing is kept).
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(DIB_NO_SIMD)
#define DIB_SSE2 1
#else
#define DIB_SSE2 0
#endif

#if DIB_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DIB_AVX2 1
#define DIB_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define DIB_AVX2 0
#endif

namespace dibfilter {

enum class VectorPath : uint8_t { Scalar, Sse2, Avx2 };

// The widest path built that this processor runs.
inline VectorPath bestVectorPath() {
#if DIB_AVX2
  if (__builtin_cpu_supports("avx2")) return VectorPath::Avx2;
#endif
  return DIB_SSE2 ? VectorPath::Sse2 : VectorPath::Scalar;
}

// Whether `path` is built and this processor runs it.
inline bool runsVectorPath(VectorPath path) {
  switch (path) {
    case VectorPath::Scalar: return true;
    case VectorPath::Sse2: return DIB_SSE2 != 0;
    case VectorPath::Avx2: return bestVectorPath() == VectorPath::Avx2;
  }
  return false;
}

}  // namespace dibfilter
