# The filter's own sources, listed by folder from the ground floor up (the
# order scripts/include-graph.sh checks): record/ has headers only. The
# platform layer comes apart, since it differs between Linux and Windows.
# dibfilter_core_sources(VAR ROOT) sets VAR to them, each under ROOT/filter.
function(dibfilter_core_sources var root)
  set(sources
    host/file_io.cpp
    host/output.cpp
    host/output_binding.cpp
    platform/heap.cpp
    format/bitmap_headers.cpp
    format/file_header.cpp
    format/icon_directory.cpp
    open/containers.cpp
    open/open_file.cpp
    section/header_stage.cpp
    section/section_start.cpp
    lines/convert16.cpp
    lines/convert32.cpp
    lines/icon_mask.cpp
    lines/line_loop.cpp
    lines/rle4.cpp
    lines/rle8.cpp
    lines/rle_stream.cpp
    lines/two_bit.cpp
    frame/info_queries.cpp
    frame/routines.cpp
    frame/stack_guard.cpp
    frame/stream_routines.cpp)
  list(TRANSFORM sources PREPEND "${root}/filter/")
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# The options the filter's sources are compiled with, wherever they are built:
# nothing may throw across the exported routines, so the core has neither
# exceptions nor run-time type information; DIB_SIMD=OFF leaves out the vector
# paths of the conversions (lines/simd.h).
function(dibfilter_core_options target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong -fno-exceptions -fno-rtti)
  if(DEFINED DIB_SIMD AND NOT DIB_SIMD)
    target_compile_definitions(${target} PRIVATE DIB_NO_SIMD)
  endif()
endfunction()
