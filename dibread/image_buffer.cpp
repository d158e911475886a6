#include "dibread/image_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dibread {

namespace {

// Kept just before the buffer: how to give it back.
struct Head {
  void* base;     // what the heap or the mapping returned
  size_t length;  // of the mapping; 0 for the heap
};
constexpr size_t kHeadRoom = 64;  // keeps the buffer 64-byte aligned
static_assert(sizeof(Head) <= kHeadRoom);

constexpr size_t kHugePage = size_t{2} << 20;
// From here on a buffer is mapped: below it, huge pages would mostly be
// rounding.
constexpr size_t kMapFrom = size_t{4} << 20;

void* fromHeap(size_t size) {
  if (size > SIZE_MAX - kHeadRoom - 64) return nullptr;
  void* base = std::malloc(size + kHeadRoom + 64);
  if (!base) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + kHeadRoom + 63) & ~uintptr_t{63};
  auto* buffer = reinterpret_cast<uint8_t*>(at);
  ::new (buffer - sizeof(Head)) Head{base, 0};
  return buffer;
}

#if defined(__linux__)
// The buffer starts on a 2 MiB boundary; its head lies in the page before.
void* mapped(size_t size) {
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t length = size + 2 * kHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + kHugePage) & ~uintptr_t{kHugePage - 1};
  auto* buffer = reinterpret_cast<uint8_t*>(at);
  // Only advice: where the system offers no huge pages the buffer still works.
  madvise(buffer, (size + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
  ::new (buffer - sizeof(Head)) Head{base, length};
  return buffer;
}
#endif

}  // namespace

void* allocateImage(size_t size) {
  if (size == 0) size = 1;
#if defined(__linux__)
  if (size >= kMapFrom) {
    if (void* buffer = mapped(size)) return buffer;
  }
#endif
  return fromHeap(size);
}

void freeImage(void* buffer) {
  if (!buffer) return;
  const Head head = *reinterpret_cast<const Head*>(static_cast<uint8_t*>(buffer) - sizeof(Head));
#if defined(__linux__)
  if (head.length != 0) {
    munmap(head.base, head.length);
    return;
  }
#endif
  std::free(head.base);
}

}  // namespace dibread
