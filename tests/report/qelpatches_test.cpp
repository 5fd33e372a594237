#include "report/qelpatches.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <thread>

#include "platform/procmemory.h"

namespace {

// One page of code of our own: f1 returns 1, f2 returns 2, a stub jumps to f1 through a pointer slot,
// and g calls f1 and returns what it gives. The page is read and execute only, as code is.
class PatchPage : public ::testing::Test {
 protected:
  using Fn = int (*)();
  static constexpr size_t kF1 = 0, kF2 = 0x40, kStub = 0x80, kG = 0xC0, kSlot = 0x200;

  void SetUp() override {
    ASSERT_TRUE(qel::PatchRecords().empty());
    page_ = static_cast<uint8_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page_, MAP_FAILED);
    const uint8_t ret1[] = {0xB8, 1, 0, 0, 0, 0xC3}, ret2[] = {0xB8, 2, 0, 0, 0, 0xC3};
    std::memcpy(page_ + kF1, ret1, sizeof ret1);
    std::memcpy(page_ + kF2, ret2, sizeof ret2);
    const int32_t slotDisp = static_cast<int32_t>(kSlot - (kStub + 6));
    page_[kStub] = 0xFF;
    page_[kStub + 1] = 0x25;
    std::memcpy(page_ + kStub + 2, &slotDisp, 4);
    const uint8_t* f1 = page_ + kF1;
    std::memcpy(page_ + kSlot, &f1, sizeof f1);
    // g: sub rsp,8 / call f1 / add rsp,8 / ret (keeps the stack aligned across the call)
    const uint8_t g[] = {0x48, 0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x08, 0xC3};
    std::memcpy(page_ + kG, g, sizeof g);
    const int32_t callDisp = static_cast<int32_t>(kF1 - (kG + 4 + 5));
    std::memcpy(page_ + kG + 5, &callDisp, 4);
    ASSERT_EQ(mprotect(page_, 4096, PROT_READ | PROT_EXEC), 0);
  }
  void TearDown() override {
    qel::ReleasePatches();
    munmap(page_, 4096);
  }
  Fn At(size_t offset) const { return reinterpret_cast<Fn>(page_ + offset); }
  unsigned AccessOfPage() const {
    for (const auto& r : platform::MappedRegions())
      if (r.begin <= reinterpret_cast<uintptr_t>(page_) && reinterpret_cast<uintptr_t>(page_) < r.end) return r.access;
    return ~0u;
  }

  uint8_t* page_ = nullptr;
};

TEST_F(PatchPage, JumpThroughAnImportStubLandsOnTheRoutineAndRestores) {
  ASSERT_EQ(At(kStub)(), 1);
  ASSERT_TRUE(qel::WriteJump(page_ + kStub, page_ + kF2));
  // The stub still holds its indirect jump; the routine it points to now jumps to f2.
  EXPECT_EQ(page_[kStub], 0xFF);
  EXPECT_EQ(page_[kF1], 0xE9);
  int32_t disp = 0;
  std::memcpy(&disp, page_ + kF1 + 1, 4);
  EXPECT_EQ(disp, static_cast<int32_t>(kF2 - kF1 - 5));
  EXPECT_EQ(At(kF1)(), 2);
  EXPECT_EQ(At(kStub)(), 2);
  EXPECT_EQ(AccessOfPage(), platform::maRead | platform::maExecute) << "protection put back";
  EXPECT_FALSE(qel::WriteJump(page_ + kF1, page_ + kF2)) << "the same bytes again record nothing";
  EXPECT_EQ(qel::PatchRecords().size(), 1u);

  qel::RestorePatches();
  EXPECT_EQ(At(kF1)(), 1);
  EXPECT_EQ(qel::PatchRecords().size(), 1u) << "restoring keeps the records";
}

TEST_F(PatchPage, CallDisplacement) {
  ASSERT_EQ(At(kG)(), 1);
  ASSERT_TRUE(qel::WriteCall(page_ + kG + 4, page_ + kF2));
  EXPECT_EQ(page_[kG + 4], 0xE8);
  EXPECT_EQ(At(kG)(), 2);
  qel::ReleasePatches();
  EXPECT_EQ(At(kG)(), 1);
  EXPECT_TRUE(qel::PatchRecords().empty());
}

TEST_F(PatchPage, StackedPatchesUnwindToTheOriginal) {
  ASSERT_TRUE(qel::WriteJump(page_ + kF1, page_ + kF2));
  ASSERT_TRUE(qel::WriteJump(page_ + kF1, page_ + kG));
  qel::RestorePatches();
  EXPECT_EQ(At(kF1)(), 1);
}

TEST(PatchList, APlaceChangedBySomeoneElseIsLeftAlone) {
  alignas(8) static uint32_t table[4] = {10, 20, 30, 40};
  ASSERT_TRUE(qel::WriteInt32(&table[0], 11));
  ASSERT_TRUE(qel::WriteInt32(&table[1], 21));
  table[1] = 99;  // another party's patch
  qel::ReleasePatches();
  EXPECT_EQ(table[0], 10u);
  EXPECT_EQ(table[1], 99u);
  EXPECT_FALSE(qel::WriteInt32(&table[2], 30));
  EXPECT_TRUE(qel::PatchRecords().empty());
}

TEST(PatchList, PointersOwnBlocksAndRefusals) {
  static const void* slot = nullptr;
  void* block = platform::AllocateExecutable(64);
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(qel::WritePointer(&slot, block, block));
  EXPECT_EQ(slot, block);
  ASSERT_EQ(qel::PatchRecords().size(), 1u);
  EXPECT_EQ(qel::PatchRecords()[0].OwnedBlock, block);
  qel::ReleasePatches();  // frees the block (AddressSanitizer reports a leak otherwise)
  EXPECT_EQ(slot, nullptr);

  // Unmapped memory, and a jump beyond 2 GB.
  // An address far below where the system places mappings: nothing is there.
  void* gone = reinterpret_cast<void*>(uintptr_t{0x200000400000});
  EXPECT_FALSE(qel::WriteInt32(gone, 1));
  static uint8_t code[8] = {};
  EXPECT_FALSE(qel::WriteJump(code, code + 0x100000000ull));
  EXPECT_TRUE(qel::PatchRecords().empty());
}

TEST(PatchList, ThreadsPatchingAtOnceLoseNothing) {
  constexpr int kThreads = 8, kEach = 64;
  static uint32_t slots[kThreads * kEach] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) qel::WriteInt32(&slots[t * kEach + i], static_cast<uint32_t>(t * kEach + i + 1));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(qel::PatchRecords().size(), static_cast<size_t>(kThreads * kEach));
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(slots[i], static_cast<uint32_t>(i + 1));
  qel::ReleasePatches();
  for (uint32_t v : slots) ASSERT_EQ(v, 0u);
}

}  // namespace
