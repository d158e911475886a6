// dibread when memory runs out: every allocation from the N-th on fails, for
// every N until a run needs none that fails. Each call answers DIBREAD_OK
// until the first failure, which is DIBREAD_ERROR_MEMORY; nothing is thrown
// across the interface and nothing ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "dibfilter/dibread.h"
#include "tests/support/files.h"

namespace {

// Armed on the test's thread only: gtest's own allocations never fail.
thread_local bool tArmed = false;
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tFailFrom = UINT64_MAX;

void* allocate(std::size_t size) {
  if (tArmed && tAllocations++ >= tFailFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

int discard(void*, const void*, size_t) { return 0; }

// Runs one call of dibread with the failures armed (the test's own
// allocations never fail).
template <typename Call>
int armed(Call call) {
  tArmed = true;
  const int code = call();
  tArmed = false;
  return code;
}

// Everything a caller does with a file, each call's code in order.
std::vector<int> useEverything(const std::vector<uint8_t>& bytes) {
  std::vector<int> codes;
  codes.reserve(64);
  dibread_file* f = nullptr;
  codes.push_back(armed([&] { return dibread_open_memory(bytes.data(), bytes.size(), nullptr, &f); }));
  uint32_t count = 0;
  codes.push_back(armed([&] { return dibread_image_count(f, &count); }));
  for (uint32_t i = 0; i < count; ++i) {
    dibread_image_info info{};
    codes.push_back(armed([&] { return dibread_image_info_get(f, i, &info); }));
    const size_t stride = dibread_min_stride(&info, DIBREAD_FORMAT_RGB8);
    std::vector<uint8_t> rgb(stride * info.height + 1);
    codes.push_back(armed([&] {
      return dibread_read_image(f, i, DIBREAD_FORMAT_RGB8, rgb.data(), stride, rgb.size());
    }));
    codes.push_back(armed([&] { return dibread_write_png_stream(f, i, &discard, nullptr, nullptr); }));
  }
  EXPECT_NE(dibread_message(f), nullptr);
  armed([&] {
    dibread_close(f);
    return 0;
  });
  return codes;
}

TEST(DibreadMemory, EveryFailurePointAnswersOutOfMemory) {
  const std::vector<uint8_t> icon = dibtest::readFile(fs::path(DIB_SOURCE_DIR) / "samples" / "icon.ico");
  const std::vector<int> whole = useEverything(icon);
  const uint64_t needed = tAllocations;
  for (const int code : whole) ASSERT_EQ(code, DIBREAD_OK);
  ASSERT_GT(needed, 10u);
  for (uint64_t from = 0; from < needed; ++from) {
    SCOPED_TRACE("allocations fail from the " + std::to_string(from) + "th on");
    tAllocations = 0;
    tFailFrom = from;
    const std::vector<int> codes = useEverything(icon);
    size_t k = 0;
    while (k < codes.size() && codes[k] == DIBREAD_OK) ++k;
    ASSERT_LT(k, codes.size()) << "no call failed";
    EXPECT_EQ(codes[k], DIBREAD_ERROR_MEMORY) << "call " << k;
  }
  tFailFrom = UINT64_MAX;
}

}  // namespace
