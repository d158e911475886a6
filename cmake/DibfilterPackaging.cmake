# Debian packages of an installed build (`cpack -G DEB` in the build
# directory), one per install component:
#   libdibfilterN       runtime: the filter's shared object, and the host's
#                       stand-in libraries in LIBDIR/dibfilter/
#   libdibreadM         dibread: libdibread's shared object (M: the major
#                       version of its interface, DIBREAD_VERSION_MAJOR)
#   libdibfilter-dev    development: headers, the link names, the static
#                       library, the CMake package and the pkg-config files
#   dibfilter-tools     tools: dibhost and its manual page
#   python3-dibfilter   python: the Python package in
#                       /usr/lib/python3/dist-packages and the batch's manual page
# and, for those holding ELF files, NAME-dbgsym (.ddeb) with their debug
# symbols (the packaged files are stripped). Each package has its copyright
# file and changelog in /usr/share/doc/NAME; the library packages activate
# the ldconfig trigger. docs/packaging.md tells why the packages are cut so;
# scripts/check-package.sh checks their file lists (tests/packages/*.list),
# their dependencies, lintian and dpkg -i / dpkg -r.
#
# Packages for /usr need the multiarch library folder, which GNUInstallDirs
# gives for the prefix /usr: configure the build to package with
# -DCMAKE_INSTALL_PREFIX=/usr.
include_guard(GLOBAL)

set(DIB_PACKAGE_MAINTAINER "the dibfilter developers <dibfilter@dibfilter.invalid>" CACHE STRING
  "The Maintainer of the Debian packages (and of their changelog)")

set(CPACK_PACKAGE_NAME dibfilter)
set(CPACK_PACKAGE_VENDOR "the dibfilter developers")
set(CPACK_PACKAGE_CONTACT "${DIB_PACKAGE_MAINTAINER}")
# Each package's Description is its CPACK_DEBIAN_<COMPONENT>_DESCRIPTION
# (a summary would be put before each).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dibread development tools python
  runtime-dbg dibread-dbg tools-dbg)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE dibfilter)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The packaged ELF files are stripped; their debug symbols go into
# NAME-dbg packages (dibfilter_debug_symbols below). cpack's own
# CPACK_DEBIAN_DEBUGINFO_PACKAGE and CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS
# are not used: its -dbgsym packages have neither copyright nor changelog
# and their md5sums name the build folder, and either option makes cpack
# write maintainer scripts that call ldconfig beside the trigger
# (docs/packaging.md). The shlibs files are written here instead.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "packages: the prefix is ${CMAKE_INSTALL_PREFIX}, not /usr, so the libraries "
    "are packaged in /usr/${CMAKE_INSTALL_LIBDIR}; configure with -DCMAKE_INSTALL_PREFIX=/usr "
    "for the multiarch folder Debian uses")
endif()

set(dib_runtime_package libdibfilter${PROJECT_VERSION_MAJOR})
set(dib_dibread_package libdibread${DIBREAD_VERSION_MAJOR})
set(dib_python_package python3-dibfilter)
set(dib_exact "(= ${PROJECT_VERSION})")
set(dib_libc "libc6 (>= 2.34)")
set(dib_cxx "libstdc++6, libgcc-s1, ${dib_libc}")
# libdibread's (and dibhost's) PNG files: zlib, libdeflate where the build
# has it, and libpng where it was found (the PNG images of icons).
set(dib_png_depends "zlib1g")
if(DIB_LIBDEFLATE_LIBRARY)
  string(APPEND dib_png_depends ", libdeflate0")
endif()
if(PNG_LIBRARY_RELEASE OR PNG_LIBRARY)
  string(APPEND dib_png_depends ", libpng16-16")
endif()

# runtime: the filter needs the C library only, and the stand-ins.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${dib_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${dib_libc}")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"image filter library that hands a document host bitmaps as scan lines
The filter reads Windows and OS/2 BMP files, the images of icon and cursor
directories, the previews of CorelDRAW and WinWord files, the bitmaps of
Windows Metafile records and headerless DIBs, and sends a host loading it
sections, property tags, palettes and scan lines one line at a time.

This package holds the filter, libdibfilter.so.${PROJECT_VERSION_MAJOR}, and the stand-ins for the
host's two libraries (libtornil, libquessa) in a folder of their own.")

# dibread: whole images through the filter.
set(CPACK_DEBIAN_DIBREAD_PACKAGE_NAME ${dib_dibread_package})
set(CPACK_DEBIAN_DIBREAD_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DIBREAD_PACKAGE_DEPENDS
  "${dib_runtime_package} ${dib_exact}, ${dib_png_depends}, ${dib_cxx}")
set(CPACK_DEBIAN_DIBREAD_DESCRIPTION
"whole images and PNG files from the dibfilter image filter library
libdibread is the host side of the filter as a C library: the images of
every file the filter reads, with their sizes, palettes and pixels top row
first, the transparency of icons, limits that are safe for files from
anywhere, and PNG files.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdibfilter-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${dib_runtime_package} ${dib_exact}, ${dib_dibread_package} ${dib_exact}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files of the dibfilter image filter library and libdibread
The headers <dibfilter/dibfilter.h> (C99) and <dibfilter/dibread.h>, the
link names, the filter's static library (its 21 routines its only global
symbols), the CMake package (find_package(dibfilter)) and the pkg-config
files dibfilter.pc and dibread.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME dibfilter-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
# dibhost's libraries beside the filter (check-package.sh compares this list
# with what the program needs).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "${dib_runtime_package} ${dib_exact}, ${dib_png_depends}, ${dib_cxx}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"reference host of the dibfilter image filter library
dibhost loads the filter as a document-reading host does: it prints every
call the filter makes (trace), checks that every saved position resumes
exactly (check-resume), writes PNG files (convert) and describes files
(info).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${dib_python_package})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "${dib_dibread_package} ${dib_exact}, python3-numpy, python3:any")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil, python3-distributed, python3-tqdm")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"bitmaps, icons and drawings' previews as numpy arrays (Python 3)
The Python package dibfilter gives the pictures of every file the
dibfilter image filter library reads as numpy arrays, PIL images (a Pillow
plugin; python3-pil) or PNG files, through libdibread. python3 -m
dibfilter.batch converts whole archives on a Dask cluster
(python3-distributed, python3-tqdm).")

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "dibfilter: the filter's shared library and the host's stand-in libraries")
set(CPACK_COMPONENT_DIBREAD_DESCRIPTION "dibfilter: libdibread, whole images through the filter")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "dibfilter: headers and package files for hosts")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "dibfilter: dibhost, the reference host")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "dibfilter: the Python package")

# The debug symbols of the packages' ELF files, by build ID
# (/usr/lib/debug/.build-id/NN/REST.debug, where gdb looks for them).
foreach(component runtime dibread tools)
  string(TOUPPER ${component} upper)
  set(name ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(CPACK_DEBIAN_${upper}-DBG_PACKAGE_NAME ${name}-dbg)
  set(CPACK_DEBIAN_${upper}-DBG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${upper}-DBG_PACKAGE_DEPENDS "${name} ${dib_exact}")
  set(CPACK_DEBIAN_${upper}-DBG_DESCRIPTION "debug symbols of ${name}
The debug symbols of the stripped ELF files of ${name},
by build ID, where gdb looks for them.")
  set(CPACK_COMPONENT_${upper}-DBG_DESCRIPTION "dibfilter: debug symbols of ${name}")
endforeach()
find_program(DIB_READELF NAMES ${CMAKE_READELF} readelf)
find_program(DIB_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
# dibfilter_debug_symbols(COMPONENT TARGET...): the debug symbols of the
# targets' files, in COMPONENT-dbg (not in a plain `cmake --install`).
function(dibfilter_debug_symbols component)
  if(NOT DIB_READELF OR NOT DIB_OBJCOPY)
    return()
  endif()
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    install(CODE "
      set(dib_file \"$<TARGET_FILE:${target}>\")
      execute_process(COMMAND \"${DIB_READELF}\" -n \"\${dib_file}\" OUTPUT_VARIABLE dib_notes
        COMMAND_ERROR_IS_FATAL ANY)
      if(NOT dib_notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
        message(FATAL_ERROR \"\${dib_file} has no build ID\")
      endif()
      set(dib_debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\")
      file(MAKE_DIRECTORY \"\${dib_debug}\")
      execute_process(COMMAND \"${DIB_OBJCOPY}\" --only-keep-debug \"\${dib_file}\"
        \"\${dib_debug}/\${CMAKE_MATCH_2}.debug\" COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD \"\${dib_debug}/\${CMAKE_MATCH_2}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE
        GROUP_READ WORLD_READ)
    " COMPONENT ${component}-dbg EXCLUDE_FROM_ALL)
  endforeach()
endfunction()
dibfilter_debug_symbols(runtime dibfilter tornil quessa)
dibfilter_debug_symbols(dibread dibread)
dibfilter_debug_symbols(tools dibhost)

# The control files: the ldconfig trigger and the shlibs file of the library
# packages, the Python package's byte-compilation and its removal.
set(dib_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(dib_control ${PROJECT_BINARY_DIR}/packaging/control)
file(CONFIGURE OUTPUT ${dib_control}/runtime/shlibs CONTENT
  "libdibfilter ${PROJECT_VERSION_MAJOR} ${dib_runtime_package} (>= ${PROJECT_VERSION})\n")
file(CONFIGURE OUTPUT ${dib_control}/dibread/shlibs CONTENT
  "libdibread ${DIBREAD_VERSION_MAJOR} ${dib_dibread_package} (>= ${PROJECT_VERSION})\n")
foreach(component runtime dibread)
  string(TOUPPER ${component} upper)
  file(COPY ${dib_packaging}/triggers DESTINATION ${dib_control}/${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${dib_control}/${component}/triggers
    ${dib_control}/${component}/shlibs)
endforeach()
set(DIB_PYTHON_PACKAGE ${dib_python_package})
if(IS_ABSOLUTE "${DIB_PYTHON_SITE_DIR}")
  set(DIB_PYTHON_SITE_FULL "${DIB_PYTHON_SITE_DIR}")
else()
  set(DIB_PYTHON_SITE_FULL "${CPACK_PACKAGING_INSTALL_PREFIX}/${DIB_PYTHON_SITE_DIR}")
endif()
foreach(script postinst prerm)
  configure_file(${dib_packaging}/python3-dibfilter.${script}.in ${dib_control}/python/${script}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${dib_control}/python/${script})
endforeach()

# /usr/share/doc/NAME/copyright and changelog.gz (a native package's), only
# in the packages (and `cmake --install --component`), not in a plain
# `cmake --install`.
find_program(DIB_GZIP gzip)
set(dib_doc ${PROJECT_BINARY_DIR}/packaging/doc)
configure_file(${dib_packaging}/changelog.in ${dib_doc}/changelog @ONLY)
if(DIB_GZIP)
  add_custom_command(OUTPUT ${dib_doc}/changelog.gz
    COMMAND ${DIB_GZIP} -9nkf ${dib_doc}/changelog
    DEPENDS ${dib_doc}/changelog VERBATIM)
  add_custom_target(dibfilter_package_docs ALL DEPENDS ${dib_doc}/changelog.gz)
  foreach(component runtime dibread development tools python runtime-dbg dibread-dbg tools-dbg)
    string(TOUPPER ${component} upper)
    install(FILES ${dib_packaging}/copyright ${dib_doc}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
else()
  message(STATUS "packages: no gzip, so no changelog in the packages")
endif()

# Manual pages: dibhost's made by help2man from its --help (Debian:
# help2man) with tools/dibhost/dibhost.h2m, the batch's written by hand.
find_program(DIB_HELP2MAN help2man)
set(dib_man ${PROJECT_BINARY_DIR}/packaging/man)
if(DIB_GZIP AND TARGET dibhost AND DIB_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${dib_man}/dibhost.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dib_man}
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ASAN_OPTIONS=detect_leaks=0 ${DIB_HELP2MAN} --no-info
      --name "the reference host of the dibfilter image filter library"
      --include ${PROJECT_SOURCE_DIR}/tools/dibhost/dibhost.h2m
      --output ${dib_man}/dibhost.1 $<TARGET_FILE:dibhost>
    COMMAND ${DIB_GZIP} -9nf ${dib_man}/dibhost.1
    DEPENDS dibhost ${PROJECT_SOURCE_DIR}/tools/dibhost/dibhost.h2m VERBATIM
    COMMENT "Writing dibhost's manual page from its --help")
  add_custom_target(dibhost_manual ALL DEPENDS ${dib_man}/dibhost.1.gz)
  install(FILES ${dib_man}/dibhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tools)
elseif(TARGET dibhost)
  message(STATUS "packages: no help2man or gzip (Debian: help2man), so dibhost has no manual page")
endif()
if(DIB_GZIP AND NOT WIN32)
  add_custom_command(OUTPUT ${dib_man}/dibfilter-batch.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dib_man}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/dibfilter-batch.1
      ${dib_man}/dibfilter-batch.1
    COMMAND ${DIB_GZIP} -9nf ${dib_man}/dibfilter-batch.1
    DEPENDS ${PROJECT_SOURCE_DIR}/python/dibfilter-batch.1 VERBATIM)
  add_custom_target(dibfilter_batch_manual ALL DEPENDS ${dib_man}/dibfilter-batch.1.gz)
  install(FILES ${dib_man}/dibfilter-batch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT python)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DibfilterDesktopPackaging.cmake)
# The loader and the thumbnailer load libdibread, which has a package of its own.
if(DIB_DESKTOP AND CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS)
  string(APPEND CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS ", ${dib_dibread_package} ${dib_exact}")
endif()

include(CPack)
