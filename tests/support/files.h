// Files of the tests on disk: whole files read and written, and a directory
// of the running test's own under the build tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dibtest {

// The bytes of the file at `path`. A file that cannot be read fails the
// running test, naming the file and the reason, and gives no bytes.
std::vector<uint8_t> readFile(const std::filesystem::path& path);

// Writes `bytes` as the whole file at `path` (a write that fails fails the
// running test) and returns the path.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// An empty directory of the running test's own, made afresh:
// test-output/SUITE.NAME under the build directory, or a folder `leaf` in it.
std::filesystem::path freshDir(const std::string& leaf = "");

}  // namespace dibtest
