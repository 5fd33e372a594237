#include "platform/largeblock.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* AllocateLargeBlock() {
  // Twice the size is mapped so that an aligned block lies inside; the parts before and after it go
  // back at once.
  const size_t span = LargeBlockSize * 2;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + LargeBlockSize - 1) & ~(uintptr_t{LargeBlockSize} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + span;
  if (aligned + LargeBlockSize < end) munmap(reinterpret_cast<void*>(aligned + LargeBlockSize), end - aligned - LargeBlockSize);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where the system has no large page to give, the block works with small ones.
  madvise(block, LargeBlockSize, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLargeBlock(void* block) {
  if (block != nullptr) munmap(block, LargeBlockSize);
}

}  // namespace platform
