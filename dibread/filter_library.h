// dibread: loading the filter library by path and finding its VwGetRtns.
// This is the only code that loads libraries; a port replaces the one .cpp.
#pragma once

#include <memory>
#include <string>

#include "dibfilter/dibfilter.h"

// The filter library's file name on this system (the build passes the
// SONAME's, libdibfilter.so.N); a macro, so that help texts can name it
// inside their string literals.
#ifndef DIBHOST_FILTER_FILE
#if defined(_WIN32)
#define DIBHOST_FILTER_FILE "dibfilter.dll"
#else
#define DIBHOST_FILTER_FILE "libdibfilter.so"
#endif
#endif
// Where an installed dibhost finds the filter when it is not beside it: the
// library directory, relative to the program's (the build passes the
// installation's).
#ifndef DIBHOST_LIBDIR_FROM_PROGRAM
#define DIBHOST_LIBDIR_FROM_PROGRAM "../lib"
#endif
// Where the default filter is, as help texts say it.
#if defined(_WIN32)
#define DIBHOST_FILTER_DEFAULT DIBHOST_FILTER_FILE " beside dibhost"
#else
#define DIBHOST_FILTER_DEFAULT DIBHOST_FILTER_FILE " beside dibhost, or in " DIBHOST_LIBDIR_FROM_PROGRAM
#endif

namespace dibread {

constexpr const char* kFilterFileName = DIBHOST_FILTER_FILE;

class FilterLibrary {
 public:
  // Null, with `error` set to one line naming the library and the reason,
  // when it cannot be loaded or has no VwGetRtns.
  static std::unique_ptr<FilterLibrary> load(const std::string& path, std::string& error);
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  DIBF_GetRtnsFn getRtns() const { return getRtns_; }
  const std::string& path() const { return path_; }

 private:
  FilterLibrary(void* handle, DIBF_GetRtnsFn entry, std::string path);
  void* handle_;
  DIBF_GetRtnsFn getRtns_;
  std::string path_;
};

// The filter beside the running program (kFilterFileName in its directory;
// outside Windows, when there is none there, in DIBHOST_LIBDIR_FROM_PROGRAM
// from it, as installed), or the bare name when the program's own path
// cannot be found.
std::string defaultFilterPath();

}  // namespace dibread
