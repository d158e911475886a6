# What `cmake --install` puts into a prefix, and the package files hosts build
# against: the CMake package `dibfilter` (LIBDIR/cmake/dibfilter/, export set
# dibfilterTargets, targets dibfilter::NAME) and one pkg-config file per
# library (LIBDIR/pkgconfig/NAME.pc).
#
# A library of the project joins the package with one call, where its target
# is defined:
#
#   dibfilter_install_library(dibread COMPONENT dibread
#     HEADERS ${PROJECT_SOURCE_DIR}/include/dibfilter/dibread.h
#     PKG_CONFIG "dibread: whole images from the dibfilter library"
#     PKG_CONFIG_VERSION 1.3 PKG_CONFIG_REQUIRES_PRIVATE dibfilter)
#
# which installs it (shared objects and DLLs into its component, runtime
# unless COMPONENT names another; link names, import and static libraries
# into development), its headers under INCLUDEDIR/dibfilter/, exports it as
# dibfilter::dibread and writes dibread.pc; dibfilter_install_package(),
# called once at the end of the top CMakeLists.txt, writes the package
# configuration for every library so added. Programs are installed with
# dibfilter_install_program(TARGET).
#
# PRIVATE puts a library into LIBDIR/dibfilter/ instead of LIBDIR (not on
# Windows): the stand-ins for the host's libraries, which are no system
# library for other programs to link. The project's libraries and programs
# find them there through their $ORIGIN-relative RUNPATHs.
#
# Components (the Debian packages of cpack -G DEB, DibfilterPackaging.cmake):
# runtime (the filter's shared object, the stand-ins, DLLs), dibread
# (libdibread's shared object), development (headers, link names, import
# and static libraries, package files), tools (programs), python (the
# Python package).
include_guard(GLOBAL)
set(DIBF_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DIBF_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dibfilter)
set(DIBF_PACKAGE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The stand-ins' own folder, and the RUNPATH of what lies in LIBDIR.
set(DIBF_PRIVATE_LIBDIR_NAME dibfilter)
set(DIBF_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${DIBF_PRIVATE_LIBDIR_NAME})
set(DIBF_LIBRARY_RPATH "$ORIGIN" "$ORIGIN/${DIBF_PRIVATE_LIBDIR_NAME}")

# Installed programs find the project's shared objects in LIBDIR, wherever
# the prefix is (a path relative to the program, never the build tree).
file(RELATIVE_PATH DIBF_LIBDIR_FROM_BINDIR
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(DIBF_LIBDIR_FROM_BINDIR STREQUAL "")
  set(DIBF_LIBDIR_FROM_BINDIR ".")
endif()
# The pkg-config files name the prefix relative to themselves, so that an
# installed tree may be moved (and `cmake --install --prefix P` is right).
file(RELATIVE_PATH DIBF_PREFIX_FROM_PC_DIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DIBF_PREFIX_FROM_PC_DIR "${DIBF_PREFIX_FROM_PC_DIR}")

# dibfilter_install_library(TARGET [PRIVATE] [COMPONENT NAME] [EXPORT_NAME NAME]
#   [HEADERS FILE...] [PKG_CONFIG DESCRIPTION] [PKG_CONFIG_NAME NAME]
#   [PKG_CONFIG_VERSION VERSION] [PKG_CONFIG_REQUIRES PC...]
#   [PKG_CONFIG_REQUIRES_PRIVATE PC...] [PKG_CONFIG_LIBS_PRIVATE FLAG...])
function(dibfilter_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE"
    "COMPONENT;EXPORT_NAME;PKG_CONFIG;PKG_CONFIG_NAME;PKG_CONFIG_VERSION"
    "HEADERS;PKG_CONFIG_REQUIRES;PKG_CONFIG_REQUIRES_PRIVATE;PKG_CONFIG_LIBS_PRIVATE")
  if(arg_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME})
  endif()
  set(component runtime)
  if(arg_COMPONENT)
    set(component ${arg_COMPONENT})
  endif()
  set(libdir ${CMAKE_INSTALL_LIBDIR})
  if(arg_PRIVATE AND NOT WIN32)
    set(libdir ${DIBF_PRIVATE_LIBDIR})
  endif()
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(NOT WIN32)
    # Beside its own directory: the project's other libraries; and in the
    # stand-ins' folder the host's libraries (or their stand-ins: a host's
    # own libtornil.so, loaded first, is the one used).
    if(arg_PRIVATE)
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    else()
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${DIBF_LIBRARY_RPATH}")
    endif()
  endif()
  if(DEFINED DIB_INSTALL AND NOT DIB_INSTALL)
    return()  # built inside another project that installs nothing of this one
  endif()
  install(TARGETS ${target} EXPORT dibfilterTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    LIBRARY DESTINATION ${libdir} COMPONENT ${component}
      NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${libdir} COMPONENT development)
  if(arg_HEADERS)
    install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dibfilter
      COMPONENT development)
  endif()
  if(arg_PKG_CONFIG)
    set(PC_NAME ${target})
    if(arg_PKG_CONFIG_NAME)
      set(PC_NAME ${arg_PKG_CONFIG_NAME})
    endif()
    set(PC_DESCRIPTION "${arg_PKG_CONFIG}")
    get_target_property(PC_LIB ${target} OUTPUT_NAME)
    if(NOT PC_LIB)
      set(PC_LIB ${target})
    endif()
    set(PC_VERSION ${PROJECT_VERSION})
    if(arg_PKG_CONFIG_VERSION)
      set(PC_VERSION ${arg_PKG_CONFIG_VERSION})
    endif()
    list(JOIN arg_PKG_CONFIG_REQUIRES ", " PC_REQUIRES)
    list(JOIN arg_PKG_CONFIG_REQUIRES_PRIVATE ", " PC_REQUIRES_PRIVATE)
    list(JOIN arg_PKG_CONFIG_LIBS_PRIVATE " " PC_LIBS_PRIVATE)
    configure_file(${DIBF_CMAKE_DIR}/library.pc.in
      ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc
      DESTINATION ${DIBF_PACKAGE_PC_DIR} COMPONENT development)
  endif()
endfunction()

# dibfilter_install_program(TARGET)
function(dibfilter_install_program target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH
      "$ORIGIN/${DIBF_LIBDIR_FROM_BINDIR};$ORIGIN/${DIBF_LIBDIR_FROM_BINDIR}/${DIBF_PRIVATE_LIBDIR_NAME}")
  endif()
  if(DEFINED DIB_INSTALL AND NOT DIB_INSTALL)
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()

# The package configuration: dibfilterConfig.cmake, its version file and the
# targets of every library installed with dibfilter_install_library.
function(dibfilter_install_package)
  install(EXPORT dibfilterTargets NAMESPACE dibfilter:: FILE dibfilterTargets.cmake
    DESTINATION ${DIBF_PACKAGE_CMAKE_DIR} COMPONENT development)
  configure_package_config_file(${DIBF_CMAKE_DIR}/dibfilterConfig.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/dibfilterConfig.cmake
    INSTALL_DESTINATION ${DIBF_PACKAGE_CMAKE_DIR})
  # The exported routines never change: any version of the same major
  # version (the SONAME's number) serves.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/dibfilterConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/dibfilterConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake/dibfilterConfigVersion.cmake
    DESTINATION ${DIBF_PACKAGE_CMAKE_DIR} COMPONENT development)
endfunction()
