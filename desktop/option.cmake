# DIB_DESKTOP: the desktop stack of desktop/ (the gdk-pixbuf loader, the
# thumbnailer, the install component `desktop` and its tests). Included from
# the top directory, before desktop/ is added.
#
# ON by default on Linux where pkg-config finds gdk-pixbuf-2.0 (Debian:
# libgdk-pixbuf-2.0-dev), OFF elsewhere and in a library-only build
# (DIB_TOOLS=OFF and DIB_TESTS=OFF, which looks for nothing but zlib). The
# default is taken at the first configuration: after gdk-pixbuf is installed
# an existing build directory needs -DDIB_DESKTOP=ON.
include_guard(GLOBAL)

set(dib_desktop_default OFF)
set(dib_desktop_why "not a Linux build")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(dib_desktop_why "a library-only build (DIB_TOOLS=OFF, DIB_TESTS=OFF)")
  if(DIB_TOOLS OR DIB_TESTS)
    set(dib_desktop_why "pkg-config finds no gdk-pixbuf-2.0 (Debian: libgdk-pixbuf-2.0-dev)")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(DIB_DESKTOP_PROBE QUIET gdk-pixbuf-2.0)
      if(DIB_DESKTOP_PROBE_FOUND)
        set(dib_desktop_default ON)
      endif()
    endif()
  endif()
endif()
option(DIB_DESKTOP "Build the gdk-pixbuf loader and the thumbnailer (desktop/)"
  ${dib_desktop_default})

if(DIB_DESKTOP)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "DIB_DESKTOP is for the Linux build")
  endif()
  # The loader and the thumbnailer are C. A language is enabled in the
  # highest directory common to all that compile it, which is this one.
  enable_language(C)
else()
  set(dib_desktop_skip_reason "${dib_desktop_why}")
  if(dib_desktop_default)
    set(dib_desktop_skip_reason "DIB_DESKTOP=OFF")
  endif()
  message(STATUS "desktop: the gdk-pixbuf loader and the thumbnailer are not built: "
    "${dib_desktop_skip_reason}")
  if(DIB_TESTS)
    # ctest -R desktop says why nothing of the desktop stack was tested.
    add_test(NAME desktop_not_built COMMAND sh -c
      "echo 'SKIP: the desktop stack is not built: ${dib_desktop_skip_reason}'; exit 77")
    set_tests_properties(desktop_not_built PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
