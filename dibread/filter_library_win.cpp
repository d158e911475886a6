// dibread on Windows: the filter is dibfilter.dll, loaded with LoadLibrary.
#include "dibread/filter_library.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace dibread {

namespace {

// The system's text for the last error, on one line.
std::string lastError() {
  // Taken first, since later system calls may overwrite it.
  const DWORD code = GetLastError();
  char text[512] = {};
  // Without IGNORE_INSERTS, texts with placeholders such as %1 would look for arguments that are
  // not passed.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  // System messages usually end in a line break, which becomes spaces that are then trimmed.
  std::string line = n ? std::string(text, n) : "error " + std::to_string(code);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::unique_ptr<FilterLibrary> FilterLibrary::load(const std::string& path, std::string& error) {
  // A library named with its directory finds the DLLs it imports beside it.
  const bool hasDirectory = path.find_first_of("/\\") != std::string::npos;
  // The altered search path is meant for a path with a directory; a bare name goes through the
  // usual DLL search.
  HMODULE module = hasDirectory
                       ? LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                       : LoadLibraryA(path.c_str());
  if (!module) {
    error = "cannot load the filter " + path + ": " + lastError();
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "VwGetRtns");
  if (!symbol) {
    // Built before FreeLibrary, which could change the last error.
    error = "the filter " + path + " has no VwGetRtns: " + lastError();
    FreeLibrary(module);
    return nullptr;
  }
  return std::unique_ptr<FilterLibrary>(new FilterLibrary(
      module, reinterpret_cast<DIBF_GetRtnsFn>(reinterpret_cast<void*>(symbol)), path));
}

FilterLibrary::FilterLibrary(void* handle, DIBF_GetRtnsFn entry, std::string path)
    : handle_(handle), getRtns_(entry), path_(std::move(path)) {}

// Unloads the code behind getRtns(), so no call into the filter may follow.
FilterLibrary::~FilterLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

std::string defaultFilterPath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return kFilterFileName;
    // A result as long as the buffer means the path was cut off, so only a shorter one is used.
    if (n < buf.size()) {
      std::string exe(buf.data(), n);
      const size_t slash = exe.find_last_of("/\\");
      if (slash == std::string::npos) return kFilterFileName;
      return exe.substr(0, slash + 1) + kFilterFileName;
    }
    // Doubling from MAX_PATH (260) goes 520, 1040 and on to 33280, where a path that still does
    // not fit falls back to the bare name.
    if (buf.size() >= 32768) return kFilterFileName;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace dibread
