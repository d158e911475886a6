# dibread's sources, by name, for its own build and the fuzzer's (which
# compiles them in with its instrumented filter). `libdeflate` says whether
# pictures held whole are deflated by libdeflate or by zlib only, `libpng`
# whether the PNG images of icons are decoded (by libpng) or only described.
function(dibread_engine_sources out top libdeflate libpng)
  set(dir ${top}/dibread)
  set(sources
    # files, the session and its sinks
    file_object.cpp session.cpp image_events.cpp trace.cpp resume_check.cpp crc32.cpp icon_alpha.cpp
    detect.cpp limits.cpp
    # whole images, and the C interface over them
    file.cpp api.cpp picture_file.cpp info.cpp png_entry_header.cpp
    image_buffer.cpp pixels.cpp row_kernels.cpp
    # PNG files
    png_chunked_deflate.cpp png_filter.cpp png_format.cpp png_writer.cpp work_crew.cpp
    # converting files into a directory
    convert.cpp held_picture.cpp output_plan.cpp)
  if(WIN32)
    list(APPEND sources os_files_win.cpp filter_library_win.cpp)
  else()
    list(APPEND sources os_files.cpp filter_library.cpp)
  endif()
  if(libpng)
    list(APPEND sources png_entry.cpp)
  else()
    list(APPEND sources png_entry_none.cpp)
  endif()
  if(libdeflate)
    list(APPEND sources png_whole_deflate.cpp)
  else()
    list(APPEND sources png_whole_deflate_none.cpp)
  endif()
  list(TRANSFORM sources PREPEND ${dir}/)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
