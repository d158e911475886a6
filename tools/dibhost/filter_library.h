// hostkit: loading the filter library by path and finding its VwGetRtns.
// This is the only code that loads libraries; a port replaces the one .cpp.
#pragma once

#include <memory>
#include <string>

#include "frame/exports.h"

// The filter library's file name on this system; a macro, so that help
// texts can name it inside their string literals.
#if defined(_WIN32)
#define DIBHOST_FILTER_FILE "dibfilter.dll"
#else
#define DIBHOST_FILTER_FILE "libdibfilter.so"
#endif

namespace hostkit {

constexpr const char* kFilterFileName = DIBHOST_FILTER_FILE;

class FilterLibrary {
 public:
  // Null, with `error` set to one line naming the library and the reason,
  // when it cannot be loaded or has no VwGetRtns.
  static std::unique_ptr<FilterLibrary> load(const std::string& path, std::string& error);
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  VwGetRtnsFn getRtns() const { return getRtns_; }
  const std::string& path() const { return path_; }

 private:
  FilterLibrary(void* handle, VwGetRtnsFn entry, std::string path);
  void* handle_;
  VwGetRtnsFn getRtns_;
  std::string path_;
};

// The filter beside the running program (kFilterFileName in its directory),
// or the bare name when the program's own path cannot be found.
std::string defaultFilterPath();

}  // namespace hostkit
