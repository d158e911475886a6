/*
 * Loads the filter with dlopen, looks up its entry point and works out where the filter is by
 * default. The FilterLibrary owns the handle, so the pointer from getRtns() must not be called
 * after it is destroyed.
 */
#include "dibread/filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace dibread {

namespace {

// dlerror's text on one line.
std::string lastError() {
  const char* e = dlerror();
  std::string text = e ? e : "unknown error";
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::unique_ptr<FilterLibrary> FilterLibrary::load(const std::string& path, std::string& error) {
  // RTLD_NOW makes unresolved functions fail here rather than at a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = "cannot load the filter " + path + ": " + lastError();
    return nullptr;
  }
  // Clears any earlier error, so that lastError() reports on dlsym alone.
  dlerror();
  void* symbol = dlsym(handle, "VwGetRtns");
  if (!symbol) {
    // The message is built before dlclose, which could replace dlerror's text.
    error = "the filter " + path + " has no VwGetRtns: " + lastError();
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<FilterLibrary>(
      new FilterLibrary(handle, reinterpret_cast<DIBF_GetRtnsFn>(symbol), path));
}

FilterLibrary::FilterLibrary(void* handle, DIBF_GetRtnsFn entry, std::string path)
    : handle_(handle), getRtns_(entry), path_(std::move(path)) {}

FilterLibrary::~FilterLibrary() { dlclose(handle_); }

std::string defaultFilterPath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink cuts long paths silently, so a full buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return kFilterFileName;
  std::string exe(buf.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return kFilterFileName;
  const std::string beside = exe.substr(0, slash + 1) + kFilterFileName;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  return exe.substr(0, slash + 1) + DIBHOST_LIBDIR_FROM_PROGRAM + "/" + kFilterFileName;
}

}  // namespace dibread
