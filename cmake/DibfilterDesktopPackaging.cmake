# The Debian package of the install component `desktop` (desktop/), made by
# cpack beside the others when the desktop stack is built (DIB_DESKTOP):
#   dibfilter-gdk-pixbuf  the gdk-pixbuf loader module, dibfilter-thumbnailer
#                         and dibfilter.thumbnailer
# Its postinst and postrm make gdk-pixbuf's loader cache again
# (gdk-pixbuf-query-loaders --update-cache). Included by
# DibfilterPackaging.cmake before CPack.
include_guard(GLOBAL)
if(NOT DIB_DESKTOP)
  return()
endif()

list(APPEND CPACK_COMPONENTS_ALL desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME dibfilter-gdk-pixbuf)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION graphics)
# The module and the thumbnailer need libdibread (the runtime package) and
# gdk-pixbuf with GLib; desktop/tests/package_test.sh checks the list
# against what they need.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
  "libdibfilter${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libgdk-pixbuf-2.0-0 (>= 2.40), libglib2.0-0, libc6 (>= 2.34)")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
  "dibfilter: CorelDRAW drawings' previews in gdk-pixbuf (a loader module) and as thumbnails")

# The maintainer scripts, for the package's prefix.
if(IS_ABSOLUTE "${DIB_DESKTOP_MODULEDIR}")
  set(DIB_MODULEDIR_FULL "${DIB_DESKTOP_MODULEDIR}")
else()
  set(DIB_MODULEDIR_FULL "${CPACK_PACKAGING_INSTALL_PREFIX}/${DIB_DESKTOP_MODULEDIR}")
endif()
set(DIB_QUERY_LOADERS "${DIB_DESKTOP_QUERY_LOADERS}")
set(dib_desktop_scripts)
foreach(DIB_SCRIPT postinst postrm)
  if(DIB_SCRIPT STREQUAL "postinst")
    set(DIB_SCRIPT_ACTIONS "configure|abort-remove|abort-deconfigure")
  else()
    set(DIB_SCRIPT_ACTIONS "remove|purge|abort-install|abort-upgrade|disappear")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/desktop/debian/loader-cache.in
    ${CMAKE_BINARY_DIR}/desktop/debian/${DIB_SCRIPT} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  list(APPEND dib_desktop_scripts ${CMAKE_BINARY_DIR}/desktop/debian/${DIB_SCRIPT})
endforeach()
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_EXTRA "${dib_desktop_scripts}")
