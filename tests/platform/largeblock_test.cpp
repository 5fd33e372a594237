// Large blocks straight from the system: aligned to their size, zero-filled, writable, distinct.

#include "platform/largeblock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_LEAK_CHECKED 1
#endif
#endif
#ifdef TEST_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(LargeBlockTest, BlocksAreAlignedZeroFilledWritableAndDistinct) {
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 3; ++i) {
    auto* block = static_cast<unsigned char*>(platform::AllocateLargeBlock());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % platform::LargeBlockSize, 0u);
    for (size_t at : {size_t{0}, size_t{4096}, platform::LargeBlockSize / 2, platform::LargeBlockSize - 1}) {
      EXPECT_EQ(block[at], 0) << at;
    }
    std::memset(block, 0x40 + i, platform::LargeBlockSize);
    blocks.push_back(block);
  }
  // No block overlaps another: each still holds its own bytes at both ends.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i][0], 0x40 + i);
    EXPECT_EQ(blocks[i][platform::LargeBlockSize - 1], 0x40 + i);
  }
  for (unsigned char* block : blocks) platform::FreeLargeBlock(block);
  platform::FreeLargeBlock(nullptr);
  // What was given back can be taken again.
  void* again = platform::AllocateLargeBlock();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(again)[100], 0);
  platform::FreeLargeBlock(again);
}

// Memory of several blocks' worth: aligned to a block, zero-filled, writable to its last byte and
// apart from other such memory, whatever the size asked for.
TEST(LargeBlockTest, LargePagesOfAnySizeAreAlignedZeroFilledWholeAndApart) {
  constexpr size_t block = platform::LargeBlockSize;
  const std::vector<size_t> sizes = {1, block, block + 1, 3 * block};
  std::vector<unsigned char*> memories;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto* memory = static_cast<unsigned char*>(platform::AllocateLargePages(sizes[i]));
    ASSERT_NE(memory, nullptr) << sizes[i];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % block, 0u) << sizes[i];
    EXPECT_EQ(memory[0], 0) << sizes[i];
    EXPECT_EQ(memory[sizes[i] - 1], 0) << sizes[i];
    std::memset(memory, static_cast<int>(0x60 + i), sizes[i]);
    memories.push_back(memory);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(memories[i][0], 0x60 + i) << sizes[i];
    EXPECT_EQ(memories[i][sizes[i] - 1], 0x60 + i) << sizes[i];
  }
  for (size_t i = 0; i < sizes.size(); ++i) platform::FreeLargePages(memories[i], sizes[i]);
  platform::FreeLargePages(nullptr, block);
  EXPECT_EQ(platform::AllocateLargePages(0), nullptr);
}

#ifdef TEST_LEAK_CHECKED
// Stores the only pointer to new heap memory at Slot; out of line, so that no frame of the test keeps
// a copy of it.
[[gnu::noinline]] void PlaceHeapPointer(int** Slot) { *Slot = new int[64]; }
#endif

// Objects placed in a block (a cache's buffers, a bucket array) can hold the only pointer to heap
// memory: the leak checker must see it as held, not lost.
TEST(LargeBlockTest, HeapMemoryHeldOnlyByABlockIsNotTakenForALeak) {
#ifndef TEST_LEAK_CHECKED
  GTEST_SKIP() << "only a build with the leak checker can tell";
#else
  constexpr size_t block = platform::LargeBlockSize;
  for (const size_t size : {block, 3 * block + 1}) {
    SCOPED_TRACE(size);
    void* memory = size == block ? platform::AllocateLargeBlock() : platform::AllocateLargePages(size);
    ASSERT_NE(memory, nullptr);
    int** slot = static_cast<int**>(memory) + (size / sizeof(int*)) - 1;
    PlaceHeapPointer(slot);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    delete[] *slot;
    if (size == block)
      platform::FreeLargeBlock(memory);
    else
      platform::FreeLargePages(memory, size);
  }
#endif
}

}  // namespace
