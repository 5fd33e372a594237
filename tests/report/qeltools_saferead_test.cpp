#include "report/qeltools_saferead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "platform/procmemory.h"

namespace {

// Seven pages, each with its own protection; the sixth is unmapped after mapping, leaving a hole.
class SafeReadPages : public ::testing::Test {
 protected:
  static constexpr int kPages = 7;
  const int kProt[kPages] = {PROT_READ, PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC, PROT_EXEC,
                             PROT_NONE, PROT_READ, PROT_READ | PROT_WRITE};
  const bool kReadable[kPages] = {true, true, true, false, false, false, true};
  static constexpr int kHole = 5;

  void SetUp() override {
    page_ = platform::PageSize();
    // Far below where the system places new mappings (it fills from the top down), so that no
    // allocation made during the test lands in the hole.
    void* far = reinterpret_cast<void*>(uintptr_t{0x200000000000});
    base_ = static_cast<uint8_t*>(mmap(far, page_ * kPages, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    if (base_ == MAP_FAILED)
      base_ = static_cast<uint8_t*>(
          mmap(nullptr, page_ * kPages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base_, MAP_FAILED);
    for (size_t i = 0; i < page_ * kPages; ++i) base_[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int p = 0; p < kPages; ++p) ASSERT_EQ(mprotect(base_ + p * page_, page_, kProt[p]), 0);
    ASSERT_EQ(munmap(base_ + kHole * page_, page_), 0);
  }
  void TearDown() override {
    munmap(base_, kHole * page_);
    munmap(base_ + (kHole + 1) * page_, (kPages - kHole - 1) * page_);
  }
  // What a read of [offset, offset + count) must give: every page it touches is readable.
  bool Expected(size_t offset, size_t count) const {
    for (size_t p = offset / page_; p <= (offset + count - 1) / page_; ++p)
      if (!kReadable[p]) return false;
    return true;
  }
  uint8_t Pattern(size_t offset) const { return static_cast<uint8_t>(offset * 7 + 3); }

  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

TEST_F(SafeReadPages, EveryRangeFailsExactlyWhereAPageIsNotReadable) {
  auto snapshot = qel::StartSafeReadSnapshot();
  // Starts near each page border, lengths that stay inside, reach the next page or span several.
  const size_t lengths[] = {1, 16, page_ - 1, page_, page_ + 1, 3 * page_};
  std::vector<uint8_t> buffer(3 * page_ + 1);
  for (size_t p = 0; p < kPages; ++p) {
    for (size_t start : {p * page_, p * page_ + 1, (p + 1) * page_ - 8, (p + 1) * page_ - 1}) {
      for (size_t count : lengths) {
        if (start + count > kPages * page_) continue;
        const bool expected = Expected(start, count);
        SCOPED_TRACE(testing::Message() << "start " << start << " count " << count);
        for (const qel::TDATryRead* snap : {static_cast<const qel::TDATryRead*>(nullptr),
                                            static_cast<const qel::TDATryRead*>(snapshot.get())}) {
          std::memset(buffer.data(), 0xEE, buffer.size());
          ASSERT_EQ(qel::SafeRead(base_ + start, buffer.data(), count, snap), expected);
          if (expected) {
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(buffer[i], Pattern(start + i));
          } else {
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(buffer[i], 0xEE) << "destination touched";
          }
        }
        ASSERT_EQ(qel::IsBadReadRange(base_ + start, count), !expected);
      }
    }
  }
}

TEST_F(SafeReadPages, SnapshotKindsPerPage) {
  auto snapshot = qel::StartSafeReadSnapshot();
  const uint8_t kinds[kPages] = {qel::daReadable,     qel::daReadable,     qel::daReadable, qel::daExecuteOnly,
                                 qel::daNotReadable, qel::daNotReadable, qel::daReadable};
  for (int p = 0; p < kPages; ++p) EXPECT_EQ(qel::SnapshotAccess(*snapshot, base_ + p * page_, page_), kinds[p]) << p;
  // The first three pages are one readable entry; a range into the execute-only page is in no entry.
  EXPECT_EQ(qel::SnapshotAccess(*snapshot, base_, 3 * page_), qel::daReadable);
  EXPECT_EQ(qel::SnapshotAccess(*snapshot, base_ + 2 * page_, 2 * page_), qel::daNotReadable);
  // The hole and the PROT_NONE page next to it merge into one unreadable entry.
  EXPECT_EQ(qel::SnapshotAccess(*snapshot, base_ + 4 * page_, 2 * page_), qel::daNotReadable);
}

TEST(SafeReadSnapshot, CoversTheAddressSpaceWithoutGaps) {
  auto snapshot = qel::StartSafeReadSnapshot();
  const auto& e = snapshot->Entries;
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.front().Begin, 0u);
  EXPECT_EQ(e.back().End, UINTPTR_MAX);
  for (size_t i = 1; i < e.size(); ++i) {
    EXPECT_EQ(e[i].Begin, e[i - 1].End);
    EXPECT_NE(e[i].Access, e[i - 1].Access) << "neighbours of one kind are merged";
  }
  static const int kStatic = 42;
  int local = 7;
  EXPECT_EQ(qel::SnapshotAccess(*snapshot, &kStatic, sizeof kStatic), qel::daReadable);
  EXPECT_EQ(qel::SnapshotAccess(*snapshot, &local, sizeof local), qel::daReadable);
  EXPECT_EQ(qel::SnapshotAccess(*snapshot, nullptr, 1), qel::daNotReadable);
  qel::EndSafeReadSnapshot(snapshot);
  EXPECT_EQ(snapshot, nullptr);
}

TEST(SafeRead, NullAndWrappingRangesFail) {
  uint8_t out[8] = {};
  EXPECT_FALSE(qel::SafeRead(nullptr, out, 1));
  EXPECT_FALSE(qel::SafeRead(reinterpret_cast<const void*>(UINTPTR_MAX - 3), out, 8));
  EXPECT_TRUE(qel::IsBadReadRange(reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8));
  uint64_t value = 0;
  static const uint64_t kValue = 0x1122334455667788u;
  EXPECT_TRUE(qel::SafeReadValue(reinterpret_cast<uintptr_t>(&kValue), value));
  EXPECT_EQ(value, kValue);
}

}  // namespace
