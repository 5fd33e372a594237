#include "platform/largeblock.h"

#include <sys/mman.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_LEAK_CHECKED 1
#endif
#endif
#ifdef PLATFORM_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

size_t WholeBlocks(size_t Size) { return (Size + LargeBlockSize - 1) / LargeBlockSize * LargeBlockSize; }

}  // namespace

void* AllocateLargePages(size_t Size) {
  if (Size == 0 || Size > SIZE_MAX / 2) return nullptr;
  const size_t size = WholeBlocks(Size);
  // A block more is mapped so that an aligned run lies inside; the parts before and after it go
  // back at once.
  const size_t span = size + LargeBlockSize;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + LargeBlockSize - 1) & ~(uintptr_t{LargeBlockSize} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + span;
  if (aligned + size < end) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where the system has no large page to give, the memory works with small ones.
  madvise(memory, size, MADV_HUGEPAGE);
#endif
#ifdef PLATFORM_LEAK_CHECKED
  // Objects placed in the block (buffers, bucket arrays) hold the only pointers to memory of the
  // heap; the leak checker does not look into mapped memory unless told to, and would report that
  // memory as lost while the block still holds it.
  __lsan_register_root_region(memory, size);
#endif
  return memory;
}

void FreeLargePages(void* Memory, size_t Size) {
  if (Memory == nullptr) return;
#ifdef PLATFORM_LEAK_CHECKED
  __lsan_unregister_root_region(Memory, WholeBlocks(Size));
#endif
  munmap(Memory, WholeBlocks(Size));
}

void* AllocateLargeBlock() { return AllocateLargePages(LargeBlockSize); }

void FreeLargeBlock(void* block) { FreeLargePages(block, LargeBlockSize); }

}  // namespace platform
