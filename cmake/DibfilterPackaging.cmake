# Debian packages of an installed build (`cpack -G DEB` in the build
# directory), one per install component:
#   libdibfilterN     runtime: the shared objects (the filter, libdibread) and the
#                     host's stand-in libraries
#   libdibfilter-dev  development: headers, the link name, the static library,
#                     the CMake package and the pkg-config files
#   dibfilter-tools   the programs (dibhost)
# scripts/check-package.sh checks their file lists with dpkg-deb -c.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME dibfilter)
set(CPACK_PACKAGE_VENDOR "the dibfilter developers")
set(CPACK_PACKAGE_CONTACT "the dibfilter developers <dibfilter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "image filter library that hands a document host bitmaps as scan lines")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(dib_runtime_package libdibfilter${PROJECT_VERSION_MAJOR})
set(dib_exact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${dib_runtime_package})
# The filter needs only the C library; libdibread, beside it, is C++ inside
# and writes PNG files with zlib (and libdeflate where the build has it).
set(dib_png_depends "zlib1g")
if(DIB_WITH_LIBPNG)
  string(APPEND dib_png_depends ", libpng16-16")
endif()
if(DIB_LIBDEFLATE_LIBRARY)
  string(APPEND dib_png_depends ", libdeflate0")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${dib_png_depends}, libstdc++6, libgcc-s1, libc6 (>= 2.34)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdibfilter-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${dib_runtime_package} ${dib_exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME dibfilter-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
# dibhost's libraries beside the filter (check-package.sh compares this list
# with what the program needs).
set(dib_tools_depends "${dib_runtime_package} ${dib_exact}, ${dib_png_depends}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "${dib_tools_depends}, libstdc++6, libgcc-s1, libc6 (>= 2.34)")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "dibfilter: the shared libraries (the filter and libdibread)")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "dibfilter: headers and package files for hosts")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "dibfilter: dibhost, the reference host")

include(${CMAKE_CURRENT_LIST_DIR}/DibfilterDesktopPackaging.cmake)

include(CPack)
