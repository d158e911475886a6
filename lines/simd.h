// lines/: whether the conversions take their vector paths. DIB_SSE2 is 1
// where the compiler targets SSE2 (every x86-64 build), unless the build
// defines DIB_NO_SIMD (CMake: -DDIB_SIMD=OFF), which leaves only the scalar
// paths so that they are compiled and tested on x86-64 too.
#pragma once

#if defined(__SSE2__) && !defined(DIB_NO_SIMD)
#define DIB_SSE2 1
#else
#define DIB_SSE2 0
#endif
