// The buffer cache of a table file: look-up, reuse, read-ahead, write-back in runs and write modes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/largeblock.h"
#include "table_file_test_util.h"

namespace zdb::tablefiletest {
namespace {

using storagetest::EngineError;

constexpr int64_t kRow1 = 16384;

// The stored hash's formula, spelled out, against the engine's hash.
TEST(TableFileHashTest, BucketsFollowTheStoredHash) {
  for (uint32_t n : {1u, 2u, 3u, 64u, 1000u, 0x7FFFFFFFu}) {
    uint32_t k = n * 0x5BD1E995u;
    k ^= k >> 24;
    k *= 0x5BD1E995u;
    uint32_t h = 0x021702EBu ^ k;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    EXPECT_EQ(HashBufferNumber(n), h) << n;
  }
}

// Memory on its own cache line (buffers outside the pools, the bucket arrays): aligned, usable to its
// last byte, apart from every other block, and a container growing in it keeps its elements.
TEST(CacheLineMemoryTest, BlocksAreAlignedWholeAndApart) {
  const std::vector<size_t> sizes = {0, 1, 8, 63, 64, 65, 200, 4096, 8192 + 17, 1 << 20};
  std::vector<uint8_t*> blocks;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto* block = static_cast<uint8_t*>(AllocateCacheLineMemory(sizes[i]));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << sizes[i];
    std::memset(block, static_cast<int>(i + 1), sizes[i]);
    blocks.push_back(block);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    for (size_t b = 0; b < sizes[i]; ++b) ASSERT_EQ(blocks[i][b], static_cast<uint8_t>(i + 1)) << sizes[i] << " at " << b;
    FreeCacheLineMemory(blocks[i]);
  }
  FreeCacheLineMemory(nullptr);

  struct alignas(64) TLine {
    int32_t Value = 0;
  };
  std::vector<TLine, TZDBCacheLineAllocator<TLine>> lines;
  for (int32_t i = 0; i < 1000; ++i) {
    lines.push_back(TLine{i});
    ASSERT_EQ(reinterpret_cast<uintptr_t>(lines.data()) % 64, 0u) << i;
  }
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(lines[static_cast<size_t>(i)].Value, i);
  decltype(lines) other(3);
  other.swap(lines);
  EXPECT_EQ(other.size(), 1000u);
  EXPECT_EQ(lines.size(), 3u);
}

// Arrays (the buckets) of every size: aligned to a cache line, usable to their last byte and apart
// from each other, whether they come from the heap, from a large block of the store (which takes a
// block-sized array back when it is given up) or from large pages; a container doubling through all
// of them keeps its elements.
TEST(ArrayMemoryTest, ArraysOfEverySizeAreAlignedWholeApartAndGoBackWhereTheyCameFrom) {
  constexpr size_t block = platform::LargeBlockSize;
  const std::vector<size_t> sizes = {0, 64, block / 2 - 64, block / 2, block - 64, block, block + 64, 3 * block + 1};
  std::vector<uint8_t*> arrays;
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto* array = static_cast<uint8_t*>(AllocateArrayMemory(sizes[i]));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 64, 0u) << sizes[i];
    std::memset(array, static_cast<int>(i + 1), sizes[i]);
    arrays.push_back(array);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 0) continue;
    ASSERT_EQ(arrays[i][0], static_cast<uint8_t>(i + 1)) << sizes[i];
    ASSERT_EQ(arrays[i][sizes[i] / 2], static_cast<uint8_t>(i + 1)) << sizes[i];
    ASSERT_EQ(arrays[i][sizes[i] - 1], static_cast<uint8_t>(i + 1)) << sizes[i];
  }
  for (size_t i = 0; i < sizes.size(); ++i) FreeArrayMemory(arrays[i], sizes[i]);
  FreeArrayMemory(nullptr, block);

  // A block-sized array is a block of the store, given back to it.
  const int32_t before = TZDBLargeBlockStore::GetKeptCount();
  void* array = AllocateArrayMemory(block);
  const int32_t during = TZDBLargeBlockStore::GetKeptCount();
  EXPECT_EQ(during, std::max(before - 1, 0));
  FreeArrayMemory(array, block);
  EXPECT_EQ(TZDBLargeBlockStore::GetKeptCount(), std::min(during + 1, TZDBLargeBlockStore::KeptBlocks));

  struct alignas(64) TLine {
    int32_t Value = 0;
  };
  std::vector<TLine, TZDBCacheLineAllocator<TLine>> lines;
  const int32_t count = static_cast<int32_t>(3 * block / sizeof(TLine));
  for (int32_t i = 0; i < count; ++i) lines.push_back(TLine{i});
  for (int32_t i = 0; i < count; ++i) ASSERT_EQ(lines[static_cast<size_t>(i)].Value, i);
}

// Arrays from 64 KB to half a block take a block the store keeps empty when it has one, and give it
// back; with none kept they come from the heap, never at a block's start (which is how their free
// tells them apart), and the store is left as it was. Either way they are aligned and whole.
TEST(ArrayMemoryTest, MidSizedArraysTakeAKeptBlockWhenThereIsOneAndTheHeapOtherwise) {
  constexpr size_t block = platform::LargeBlockSize;
  struct TCase {
    size_t Size;
    bool MayTakeBlock;
  };
  const std::vector<TCase> cases = {
      {65536 - 64, false}, {65536, true}, {65536 + 64, true}, {300000, true}, {block / 2 - 64, true}};
  std::vector<uint8_t*> taken;
  while (TZDBLargeBlockStore::GetKeptCount() > 0) {
    bool fresh = false;
    taken.push_back(TZDBLargeBlockStore::Take(fresh));
  }
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    if (kept) {
      bool fresh = false;
      TZDBLargeBlockStore::Give(TZDBLargeBlockStore::Take(fresh));
      ASSERT_EQ(TZDBLargeBlockStore::GetKeptCount(), 1);
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Size);
      const int32_t before = TZDBLargeBlockStore::GetKeptCount();
      auto* array = static_cast<uint8_t*>(AllocateArrayMemory(c.Size));
      ASSERT_NE(array, nullptr);
      const bool fromStore = kept && c.MayTakeBlock;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 64, 0u);
      if (c.MayTakeBlock) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % block == 0, fromStore);
      }
      EXPECT_EQ(TZDBLargeBlockStore::GetKeptCount(), before - (fromStore ? 1 : 0));
      std::memset(array, 0xA5, c.Size);
      ASSERT_EQ(array[0], 0xA5);
      ASSERT_EQ(array[c.Size - 1], 0xA5);
      FreeArrayMemory(array, c.Size);
      EXPECT_EQ(TZDBLargeBlockStore::GetKeptCount(), before);
    }
  }
  for (uint8_t* b : taken) TZDBLargeBlockStore::Give(b);
}

class TableFileCacheTest : public TableFileTest {
 protected:
  // A closed file of Rows rows whose values are their numbers times 10.
  void MakeRows(int32_t Rows, int32_t RowSize = 100) {
    auto file = NewFile(3, RowSize);
    file->CreateAndOpen();
    for (int32_t i = 1; i <= Rows; ++i) file->Append(i * 10);
    file->FlushTableFile(true);
    file->Close();
  }
  // Offsets and sizes of the writes after the header's.
  std::vector<std::pair<int64_t, int64_t>> RecordWrites() {
    auto writes = std::make_shared<std::vector<std::pair<int64_t, int64_t>>>();
    recorded_ = writes;
    fs_.BeforeWrite = [writes](int64_t Offset, int64_t Count) {
      if (Offset != 0) writes->emplace_back(Offset, Count);
      return 0;
    };
    return {};
  }
  std::shared_ptr<std::vector<std::pair<int64_t, int64_t>>> recorded_;
};

// A bucket holds its first few buffers in its own bytes, moves them to memory of its own when it
// fills and back when it empties: random insertions and removals across that boundary keep it
// sorted, and a moved bucket takes its buffers along.
TEST_F(TableFileCacheTest, ABucketStaysSortedWhenItOutgrowsItsOwnRoom) {
  auto file = NewFile();
  TZDBTableFileBufferBucket bucket;
  std::map<int32_t, TZDBTableFileBuffer*> model;
  std::mt19937 random(7);
  auto check = [&](const TZDBTableFileBufferBucket& b) {
    ASSERT_EQ(b.GetBufferCount(), static_cast<int32_t>(model.size()));
    ASSERT_GE(b.GetBufferCapacity(), b.GetBufferCount());
    // Well inside its own room again, a bucket keeps its entries there.
    if (b.GetBufferCount() < TZDBTableFileBufferBucket::InlineCapacity) {
      ASSERT_EQ(b.GetBufferCapacity(), TZDBTableFileBufferBucket::InlineCapacity);
    }
    int32_t i = 0;
    for (const auto& [number, buffer] : model) {
      ASSERT_EQ(&b.GetBuffer(i), buffer) << number;
      ASSERT_EQ(b.Find(number), buffer);
      ++i;
    }
    ASSERT_EQ(b.Find(1000), nullptr);
  };
  for (int32_t step = 0; step < 600; ++step) {
    const int32_t number = std::uniform_int_distribution<int32_t>(1, 40)(random);
    int32_t index = -1;
    if (bucket.FindBuffer(number, index)) {
      std::unique_ptr<TZDBTableFileBuffer> gone = bucket.DeleteBuffer(index);
      EXPECT_EQ(gone.get(), model[number]);
      model.erase(number);
    } else {
      std::unique_ptr<TZDBTableFileBuffer> buffer = file->CreateBuffer();
      buffer->SetNumber(number);
      model[number] = buffer.get();
      bucket.InsertBuffer(index, std::move(buffer));
    }
    check(bucket);
  }
  ASSERT_GT(model.size(), static_cast<size_t>(TZDBTableFileBufferBucket::InlineCapacity));
  TZDBTableFileBufferBucket moved(std::move(bucket));
  EXPECT_EQ(bucket.GetBufferCount(), 0);
  check(moved);
  // Only the modified ones go; the rest keep their order.
  int32_t modified = 0;
  for (auto it = model.begin(); it != model.end();) {
    if (it->first % 3 == 0) {
      it->second->SetModified(true);
      ++modified;
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(moved.FreeBuffers(true), modified);
  check(moved);
  EXPECT_EQ(moved.FreeBuffers(false), static_cast<int32_t>(model.size()));
  model.clear();
  check(moved);
}

// A long transaction's cache passes its capacity and keeps every row: its buckets double again and
// again on the way (each time moving every entry), with rows changed, read back and appended in
// between. Every cached row stays in the one bucket its number leads to, holds its own value, and
// the commit writes them all.
TEST_F(TableFileCacheTest, EveryRowIsFoundInItsBucketAfterTheBucketsGrow) {
  owner_->MaxBufferSize = 100 * 2048;
  MakeRows(300);
  auto file = NewFile();
  file->Open();
  ASSERT_EQ(file->GetBufferBucketCount(), 2048);
  std::map<int32_t, int32_t> model;
  for (int32_t n = 1; n <= 300; ++n) model[n] = n * 10;
  const auto check = [&](const char* When) {
    SCOPED_TRACE(When);
    int32_t cached = 0;
    for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer(), ++cached) {
      TZDBTableFileBufferBucket* bucket = b->GetTableFileBufferBucket();
      ASSERT_NE(bucket, nullptr) << b->GetNumber();
      ASSERT_EQ(bucket->Find(b->GetNumber()), b) << b->GetNumber();
      ASSERT_EQ(file->FindCachedBuffer(b->GetNumber()), b) << b->GetNumber();
    }
    ASSERT_EQ(cached, file->GetBufferCount());
    for (const auto& [n, v] : model) {
      if (TZDBTableFileBuffer* b = file->FindCachedBuffer(n)) {
        ASSERT_EQ(static_cast<TTestRow*>(b)->Value, v) << n;
      }
    }
  };
  std::mt19937 random(99);
  owner_->WriteLocked = true;
  owner_->TransactionLocked = true;
  file->StartTransaction();
  for (int32_t round = 0; round < 6; ++round) {
    for (int32_t i = 0; i < 1000; ++i) {
      const int32_t v = static_cast<int32_t>(random());
      file->Append(v);
      model[file->GetLastNumber()] = v;
      if (i % 7 == 0) {
        const int32_t n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->GetLastNumber()));
        file->Put(n, -n);
        model[n] = -n;
      }
    }
    check("growing");
    for (int32_t i = 0; i < 50; ++i) {
      const int32_t n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(file->GetLastNumber()));
      ASSERT_EQ(file->Value(n), model[n]) << n;
    }
  }
  EXPECT_GE(file->GetBufferCount(), 6000);
  // A buffer that left the cache is in no bucket.
  std::unique_ptr<TZDBTableFileBuffer> loose = file->CreateBuffer();
  loose->SetNumber(5);
  EXPECT_EQ(loose->GetTableFileBufferBucket(), nullptr);
  file->Commit(false, true);
  check("after the commit");
  file->Close();
  owner_->TransactionLocked = false;
  auto again = NewFile();
  again->Open();
  ASSERT_EQ(again->GetLastNumber(), static_cast<int32_t>(model.size()));
  for (const auto& [n, v] : model) ASSERT_EQ(again->Value(n), v) << n;
}

// Rows cached at numbers sixteen apart crowd a few buckets, which keep their entries outside
// themselves: as the buckets double, every crowded bucket splits into two that stay sorted and
// find each of their rows.
TEST_F(TableFileCacheTest, CrowdedBucketsSplitIntoSortedBucketsAsTheyDouble) {
  constexpr int32_t stride = 16;
  constexpr int32_t reads = 1200;
  owner_->MaxBufferSize = 32 * 4096;
  MakeRows(stride * reads, 32);
  auto file = NewFile(3, 32);
  file->Open();
  ASSERT_GE(file->GetBufferBucketCount(), reads);
  const auto check = [&](int32_t Read) {
    SCOPED_TRACE(Read);
    int32_t cached = 0;
    for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer(), ++cached) {
      TZDBTableFileBufferBucket* bucket = b->GetTableFileBufferBucket();
      ASSERT_NE(bucket, nullptr) << b->GetNumber();
      ASSERT_EQ(bucket->Find(b->GetNumber()), b) << b->GetNumber();
      for (int32_t i = 1; i < bucket->GetBufferCount(); ++i) {
        ASSERT_LT(bucket->GetBuffer(i - 1).GetNumber(), bucket->GetBuffer(i).GetNumber()) << b->GetNumber();
      }
    }
    ASSERT_EQ(cached, file->GetBufferCount());
  };
  int32_t slots = 0;
  int32_t doublings = 0;
  for (int32_t i = 1; i <= reads; ++i) {
    ASSERT_EQ(file->Value(i * stride), i * stride * 10) << i;
    if (file->GetBucketSlotCount() != slots) {
      if (slots != 0) {
        EXPECT_EQ(file->GetBucketSlotCount(), slots * 2);
        ++doublings;
      }
      slots = file->GetBucketSlotCount();
      check(i);
    }
  }
  EXPECT_GE(doublings, 5);
  ASSERT_EQ(file->GetBufferCount(), reads);
  check(reads);
  for (int32_t i = 1; i <= reads; ++i) {
    TZDBTableFileBuffer* b = file->FindCachedBuffer(i * stride);
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(static_cast<TTestRow*>(b)->Value, i * stride * 10) << i;
    EXPECT_EQ(file->FindCachedBuffer(i * stride + 1), nullptr) << i;
  }
}

// A file emptied to be filled again (a result table taken over for the next execution) keeps, empty,
// the buckets it grew within its capacity: its rows come back without a doubling, each found in its
// bucket with its own value. A smaller cache asked for next brings them down within its own limit.
TEST_F(TableFileCacheTest, AnEmptiedFileKeepsItsBucketsForTheRowsThatComeBack) {
  owner_->MaxBufferSize = 100 * 2048;
  constexpr int32_t rows = 300;
  auto file = NewFile();
  file->CreateAndOpen();
  int32_t grown = 0;
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int32_t n = 1; n <= rows; ++n) {
      file->Append(round * 1000 + n);
      if (round > 0) {
        ASSERT_EQ(file->GetBucketSlotCount(), grown) << n;
      }
    }
    if (round == 0) grown = file->GetBucketSlotCount();
    ASSERT_GE(grown * 2, rows);
    ASSERT_LE(grown, file->GetBucketSlotLimit());
    for (int32_t n = 1; n <= rows; ++n) {
      TZDBTableFileBuffer* b = file->FindCachedBuffer(n);
      ASSERT_NE(b, nullptr) << n;
      ASSERT_EQ(b->GetTableFileBufferBucket()->Find(n), b) << n;
      ASSERT_EQ(static_cast<TTestRow*>(b)->Value, round * 1000 + n) << n;
    }
    file->Empty();
    EXPECT_EQ(file->GetBufferCount(), 0);
    EXPECT_EQ(file->GetBucketSlotCount(), grown);
    EXPECT_EQ(file->FindCachedBuffer(1), nullptr);
  }
  owner_->MaxBufferSize = 100 * 64;
  file->Empty();
  EXPECT_LT(file->GetBucketSlotLimit(), grown);
  EXPECT_LE(file->GetBucketSlotCount(), file->GetBucketSlotLimit());
  for (int32_t n = 1; n <= 40; ++n) file->Append(n);
  for (int32_t n = 1; n <= 40; ++n) ASSERT_EQ(file->Value(n), n) << n;
}

// Buffers reserved ahead (a result's rows, all cached until it is read) find their buckets made: the
// buckets do not change as they come, past the capacity too, and every row is found in its bucket,
// written and read back. A file that already holds buffers reserves for those and the new ones; past
// the reservation the buckets double on as before.
TEST_F(TableFileCacheTest, ReservedBuffersComeIntoBucketsMadeForThem) {
  struct TCase {
    int32_t Before;    // rows appended before the reservation
    int32_t Reserved;  // rows reserved
    int32_t After;     // rows appended after it
  };
  for (const TCase& c : {TCase{0, 5000, 5000}, TCase{300, 3000, 3000}, TCase{0, 1000, 2500}, TCase{40, 0, 10}}) {
    SCOPED_TRACE(std::to_string(c.Before) + " " + std::to_string(c.Reserved) + " " + std::to_string(c.After));
    owner_->MaxBufferSize = 100 * 64;
    auto file = NewFile();
    file->CreateAndOpen();
    owner_->WriteLocked = true;
    owner_->TransactionLocked = true;
    file->StartTransaction();
    int32_t n = 0;
    for (; n < c.Before; ++n) file->Append((n + 1) * 7);
    file->ReserveBuffers(c.Reserved);
    const int32_t slots = file->GetBucketSlotCount();
    if (c.Reserved > 0) {
      EXPECT_GE(int64_t{slots} * 2, int64_t{c.Before} + c.Reserved);
    }
    for (; n < c.Before + c.After; ++n) {
      file->Append((n + 1) * 7);
      if (n < c.Before + c.Reserved) {
        ASSERT_EQ(file->GetBucketSlotCount(), slots) << n;
      }
    }
    const int32_t rows = c.Before + c.After;
    EXPECT_GE(int64_t{file->GetBucketSlotCount()} * 2, rows);
    for (int32_t r = 1; r <= rows; ++r) {
      TZDBTableFileBuffer* b = file->FindCachedBuffer(r);
      ASSERT_NE(b, nullptr) << r;
      ASSERT_EQ(b->GetTableFileBufferBucket()->Find(r), b) << r;
      ASSERT_EQ(static_cast<TTestRow*>(b)->Value, r * 7) << r;
    }
    file->Commit(false, true);
    file->Close();
    owner_->TransactionLocked = false;
    owner_->WriteLocked = false;
    auto again = NewFile();
    again->Open();
    ASSERT_EQ(again->GetLastNumber(), rows);
    for (int32_t r = 1; r <= rows; r += 13) ASSERT_EQ(again->Value(r), r * 7) << r;
    ASSERT_EQ(again->Value(rows), rows * 7);
    again->Close();
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
  }
}

// A transaction of so many rows that its buckets outgrow a large block (they then lie in large
// pages) finds every row as it goes, commits them all and gives its buckets back for fewer.
TEST_F(TableFileCacheTest, ATransactionWhoseBucketsOutgrowALargeBlockFindsAndCommitsEveryRow) {
  constexpr int32_t rows = 70000;
  owner_->MaxBufferSize = 16 * 1024;
  auto file = NewFile(3, 16);
  file->CreateAndOpen();
  owner_->WriteLocked = true;
  owner_->TransactionLocked = true;
  file->StartTransaction();
  for (int32_t i = 1; i <= rows; ++i) {
    file->Append(i * 3);
    if (i % 9973 == 0) {
      for (int32_t n = 1; n <= i; n += 997) ASSERT_EQ(file->Value(n), n * 3) << i << " " << n;
    }
  }
  ASSERT_GT(static_cast<size_t>(file->GetBucketSlotCount()) * sizeof(TZDBTableFileBufferBucket), platform::LargeBlockSize);
  for (int32_t n = 1; n <= rows; ++n) {
    TZDBTableFileBuffer* b = file->FindCachedBuffer(n);
    ASSERT_NE(b, nullptr) << n;
    ASSERT_EQ(static_cast<TTestRow*>(b)->Value, n * 3) << n;
  }
  file->Commit(false, true);
  EXPECT_EQ(file->GetBucketSlotCount(), file->GetBucketSlotLimit());
  file->Close();
  owner_->TransactionLocked = false;
  owner_->WriteLocked = false;
  auto again = NewFile(3, 16);
  again->Open();
  ASSERT_EQ(again->GetLastNumber(), rows);
  for (int32_t n = 1; n <= rows; n += 7) ASSERT_EQ(again->Value(n), n * 3) << n;
  ASSERT_EQ(again->Value(rows), rows * 3);
}

// A transaction caching three times its capacity of rows keeps each in its bucket's own room (the
// buckets go on doubling past the capacity's count) and, once the commit or the rollback lets the
// rows go, the buckets come back to the capacity's count; every row left is still found, and the
// file holds the committed rows or the ones from before.
class TableFileCachePastCapacityTest : public TableFileCacheTest {
 protected:
  void Run(bool Commit) {
    owner_->MaxBufferSize = 100 * 1024;
    MakeRows(300);
    auto file = NewFile();
    file->Open();
    const int32_t capacity = file->GetBufferBucketCount();
    ASSERT_EQ(capacity, 1024);
    const int32_t limit = file->GetBucketSlotLimit();
    ASSERT_LE(limit, capacity);
    std::map<int32_t, int32_t> before, after;
    for (int32_t n = 1; n <= 300; ++n) before[n] = after[n] = n * 10;
    const auto findsEveryCachedRow = [&] {
      int32_t cached = 0;
      for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer(), ++cached) {
        ASSERT_EQ(file->FindCachedBuffer(b->GetNumber()), b) << b->GetNumber();
      }
      ASSERT_EQ(cached, file->GetBufferCount());
    };
    owner_->WriteLocked = true;
    owner_->TransactionLocked = true;
    file->StartTransaction();
    for (int32_t i = 0; i < 3 * capacity; ++i) {
      file->Append(-i);
      after[file->GetLastNumber()] = -i;
      if (i % 11 == 0) {
        const int32_t n = 1 + i % 300;
        file->Put(n, n + 1);
        after[n] = n + 1;
      }
    }
    ASSERT_GE(file->GetBufferCount(), 3 * capacity);
    EXPECT_GT(file->GetBucketSlotCount(), limit);
    EXPECT_LE(file->GetBucketSlotCount(), file->GetBufferCount());
    // Rows read back and reused under other numbers may crowd a bucket now and then; held at the
    // capacity's count, every bucket would keep its rows outside itself.
    std::set<const TZDBTableFileBufferBucket*> outside;
    for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
      const TZDBTableFileBufferBucket* bucket = b->GetTableFileBufferBucket();
      if (bucket->GetBufferCapacity() > TZDBTableFileBufferBucket::InlineCapacity) outside.insert(bucket);
    }
    EXPECT_LT(outside.size(), static_cast<size_t>(limit / 16));
    findsEveryCachedRow();
    for (const auto& [n, v] : after) ASSERT_EQ(file->Value(n), v) << n;
    if (Commit) {
      file->Commit(false, true);
    } else {
      file->Rollback();
    }
    EXPECT_EQ(file->GetBucketSlotCount(), limit);
    EXPECT_LE(file->GetBufferCount(), capacity);
    findsEveryCachedRow();
    const std::map<int32_t, int32_t>& expected = Commit ? after : before;
    for (const auto& [n, v] : expected) ASSERT_EQ(file->Value(n), v) << n;
    file->Close();
    owner_->TransactionLocked = false;
    owner_->WriteLocked = false;
    auto again = NewFile();
    again->Open();
    ASSERT_EQ(again->GetLastNumber(), static_cast<int32_t>(expected.size()));
    for (const auto& [n, v] : expected) ASSERT_EQ(again->Value(n), v) << n;
    again->Close();
  }
};

TEST_F(TableFileCachePastCapacityTest, Commit) { Run(true); }
TEST_F(TableFileCachePastCapacityTest, Rollback) { Run(false); }

// A rollback that leaves no row cached lets the buckets go too; the next rows make them again.
TEST_F(TableFileCachePastCapacityTest, RollbackOfEveryCachedRow) {
  owner_->MaxBufferSize = 100 * 1024;
  auto file = NewFile();
  file->CreateAndOpen();
  owner_->WriteLocked = true;
  owner_->TransactionLocked = true;
  file->StartTransaction();
  for (int32_t i = 0; i < 3 * 1024; ++i) file->Append(i);
  ASSERT_GT(file->GetBucketSlotCount(), file->GetBucketSlotLimit());
  file->Rollback();
  EXPECT_EQ(file->GetBufferCount(), 0);
  EXPECT_EQ(file->GetBucketSlotCount(), 0);
  EXPECT_EQ(file->GetLastNumber(), 0);
  file->StartTransaction();
  for (int32_t i = 1; i <= 5; ++i) file->Append(i * 7);
  file->Commit(false, true);
  EXPECT_GT(file->GetBucketSlotCount(), 0);
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(file->Value(n), n * 7) << n;
  file->Close();
  owner_->TransactionLocked = false;
  owner_->WriteLocked = false;
  auto again = NewFile();
  again->Open();
  ASSERT_EQ(again->GetLastNumber(), 5);
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(again->Value(n), n * 7) << n;
}

TEST_F(TableFileCacheTest, AppendingTakesANewRowWithoutReading) {
  auto file = NewFile();
  file->CreateAndOpen();
  file->ResetCacheStatistics();
  TTestRow* row = file->Get(1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetNumber(), 1);
  EXPECT_EQ(file->GetNextNumber(), 2);
  EXPECT_EQ(file->GetHits(), 1);
  EXPECT_EQ(file->GetReads(), 0);
  EXPECT_EQ(row->GetUseCount(), 1);
  file->ReleaseBuffer(row);
  EXPECT_EQ(file->GetBufferBucketCount(), 64);
  EXPECT_EQ(file->GetMaxReadAheadBuffers(), 16);
}

TEST_F(TableFileCacheTest, InvalidNumbersAndMissingRowsAreCorruptErrors) {
  MakeRows(3);
  auto file = NewFile();
  file->Open();
  for (int32_t number : {0, -1}) {
    EZDBException e = EngineError([&] { file->Get(number); });
    EXPECT_EQ(e.GetErrorCode(), 601);
    EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (Invalid row number specified for retrieval from cache)");
  }
  // Row 5 lies past the end of a shared file: the short read is reported with its figures.
  EZDBException e = EngineError([&] { file->Get(5); });
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (Error reading rows into cache - Size: 16684 Offset: 16784 "
                             u"Requested: 100 Actual: 0)");
  EXPECT_EQ(file->GetBufferCount(), 0);
}

TEST_F(TableFileCacheTest, ReadAheadReadsOneRunInTheDirectionOfTravel) {
  MakeRows(14);
  auto file = NewFile();
  file->Open();
  TTestRow* row = file->Get(10, true, 16, 1);
  EXPECT_EQ(row->Value, 100);
  file->ReleaseBuffer(row);
  EXPECT_EQ(file->GetReads(), 1);
  EXPECT_EQ(file->GetBytesRead(), 500);
  EXPECT_EQ(file->GetFirstBuffer()->GetNumber(), 10);
  for (int32_t n = 10; n <= 14; ++n) EXPECT_NE(file->FindCachedBuffer(n), nullptr) << n;
  EXPECT_EQ(file->FindCachedBuffer(9), nullptr);
  // The rows read ahead are served from the cache and parsed on demand.
  EXPECT_EQ(file->Value(14), 140);
  EXPECT_EQ(file->GetReads(), 1);

  row = file->Get(3, true, 16, 2);
  EXPECT_EQ(row->Value, 30);
  file->ReleaseBuffer(row);
  EXPECT_EQ(file->GetReads(), 2);
  EXPECT_EQ(file->GetBytesRead(), 800);
  EXPECT_EQ(file->GetFirstBuffer()->GetNumber(), 3);
  EXPECT_NE(file->FindCachedBuffer(1), nullptr);
  EXPECT_EQ(file->Value(1), 10);
  EXPECT_EQ(file->GetReads(), 2);
  EXPECT_EQ(file->GetMisses(), 2);
}

TEST_F(TableFileCacheTest, TheLeastRecentlyUsedCleanRowIsReusedAndDirtyRowsGrowTheCache) {
  MakeRows(100);
  auto file = NewFile();
  file->Open();
  std::vector<TTestRow*> pinned;
  for (int32_t n = 1; n <= 16; ++n) pinned.push_back(file->Get(n));
  for (int32_t n = 17; n <= 64; ++n) EXPECT_EQ(file->Value(n), n * 10);
  ASSERT_EQ(file->GetBufferCount(), 64);
  EXPECT_EQ(file->Value(65), 650);
  EXPECT_EQ(file->GetBufferCount(), 64);
  EXPECT_EQ(file->FindCachedBuffer(17), nullptr);
  for (TTestRow* row : pinned) EXPECT_EQ(file->FindCachedBuffer(row->GetNumber()), row);
  for (TTestRow* row : pinned) file->ReleaseBuffer(row);

  // Every cached row dirty in the shared mode: no victim, the cache grows past its capacity.
  for (int32_t n = 18; n <= 81; ++n) file->Put(n, -n);
  EXPECT_GT(file->GetBufferCount(), 64);
  file->FlushTableFile(false);
  EXPECT_EQ(file->Value(81), -81);
}

// A run read past the cache brings the file's images and leaves the cache as it was: a changed row
// stays changed in the cache while the run holds what the file holds; an image placed afterwards
// enters only where the cache holds nothing of that number. The stamp moves with every write and
// discard, after which a run read earlier may no longer be the file's.
TEST_F(TableFileCacheTest, ARunReadPastTheCacheLeavesTheCacheAsItWas) {
  MakeRows(100);
  auto file = NewFile();
  file->Open();
  file->Put(5, -5);
  EXPECT_EQ(file->Value(7), 70);
  const int32_t cached = file->GetBufferCount();
  const int64_t reads = file->GetReads();
  const uint32_t stamp = file->GetCacheStamp();
  auto valueIn = [](const TZDBMemoryStream& Run, int32_t Index) {
    int32_t value = 0;
    std::memcpy(&value, Run.GetMemory() + int64_t{Index} * 100 + 4, sizeof value);
    return value;
  };

  TZDBMemoryStream run(CharacterSetUnicode);
  int32_t whole = 0;
  ASSERT_TRUE(file->ReadRunPastCache(1, 20, run, whole));
  ASSERT_EQ(whole, 20);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(valueIn(run, i), (i + 1) * 10) << i;
  EXPECT_EQ(file->GetReads(), reads + 1);
  EXPECT_EQ(file->GetBufferCount(), cached);
  EXPECT_EQ(file->FindCachedBuffer(10), nullptr);
  EXPECT_EQ(file->GetCacheStamp(), stamp);

  // Rows 95 to 100 are all the file has from 95 on.
  TZDBMemoryStream tail(CharacterSetUnicode);
  ASSERT_TRUE(file->ReadRunPastCache(95, 20, tail, whole));
  EXPECT_EQ(whole, 6);
  EXPECT_EQ(valueIn(tail, 5), 1000);

  file->CacheImage(10, run.GetMemory() + 9 * 100);
  file->CacheImage(5, run.GetMemory() + 4 * 100);
  ASSERT_NE(file->FindCachedBuffer(10), nullptr);
  EXPECT_EQ(file->Value(10), 100);
  EXPECT_EQ(file->Value(5), -5);
  EXPECT_EQ(file->GetReads(), reads + 2);

  file->FlushTableFile(false);
  const uint32_t written = file->GetCacheStamp();
  EXPECT_NE(written, stamp);
  file->DiscardBuffers(false);
  EXPECT_NE(file->GetCacheStamp(), written);
  EXPECT_EQ(file->Value(5), -5);
}

// A hit on a buffer among the most recent quarter of the list leaves the list alone; a hit on an
// older one moves it to the head.
TEST_F(TableFileCacheTest, AHitMovesABufferToTheHeadOnlyFromOutsideTheRecentQuarter) {
  MakeRows(64);
  auto file = NewFile();
  file->Open();
  ASSERT_EQ(file->GetBufferBucketCount(), 64);
  for (int32_t n = 1; n <= 64; ++n) EXPECT_EQ(file->Value(n), n * 10);
  // Row 64 was linked last, row 1 first: row n lies 64 - n places from the head.
  struct TCase {
    int32_t Hit;
    int32_t Head;
  } cases[] = {{64, 64}, {60, 64}, {49, 64}, {48, 48}, {1, 1}, {2, 2}, {48, 2}};
  for (const TCase& c : cases) {
    EXPECT_EQ(file->Value(c.Hit), c.Hit * 10);
    EXPECT_EQ(file->GetFirstBuffer()->GetNumber(), c.Head) << c.Hit;
  }
  EXPECT_EQ(file->GetReads(), 64);
}

// Whatever the order of hits, the buffer a miss reuses is one of the least recently used quarter:
// each miss is checked against the exact order of use.
TEST_F(TableFileCacheTest, AReusedBufferIsAlwaysAmongTheLeastRecentlyUsedQuarter) {
  MakeRows(400, 16);
  auto file = NewFile(3, 16);
  file->Open();
  const int32_t capacity = file->GetBufferBucketCount();
  ASSERT_EQ(capacity, 64);
  std::vector<int32_t> recency;  // numbers by last use, most recent first
  std::mt19937 random(99);
  int32_t reuses = 0;
  for (int step = 0; step < 20000; ++step) {
    // Mostly a hot set that fits the cache, now and then a number from the whole file.
    const bool cold = random() % 4 == 0;
    const int32_t n = 1 + static_cast<int32_t>(random() % (cold ? 400u : 56u)) + (cold ? 0 : 100);
    const bool cached = file->FindCachedBuffer(n) != nullptr;
    std::vector<int32_t> before;
    if (!cached && file->GetBufferCount() == capacity) {
      for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
        before.push_back(b->GetNumber());
      }
    }
    ASSERT_EQ(file->Value(n), n * 10);
    if (!before.empty()) {
      int32_t gone = 0;
      for (int32_t m : before) {
        if (file->FindCachedBuffer(m) == nullptr) gone = m;
      }
      ASSERT_NE(gone, 0);
      const auto rank = std::find(recency.begin(), recency.end(), gone) - recency.begin();
      ASSERT_GE(rank, capacity * 3 / 4) << "step " << step << " reused row " << gone;
      ++reuses;
    }
    recency.erase(std::remove(recency.begin(), recency.end(), n), recency.end());
    recency.insert(recency.begin(), n);
    ASSERT_EQ(file->GetBufferCount(), std::min<int32_t>(capacity, static_cast<int32_t>(recency.size())));
  }
  EXPECT_GT(reuses, 1000);
}

TEST_F(TableFileCacheTest, DirtyRowsAreWrittenSortedInContiguousRuns) {
  MakeRows(20);
  auto file = NewFile();
  file->Open();
  for (int32_t n : {7, 3, 4, 5, 20}) file->Put(n, n + 1000);
  RecordWrites();
  file->FlushTableFile(false);
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {kRow1 + 2 * 100, 300}, {kRow1 + 6 * 100, 100}, {kRow1 + 19 * 100, 100}};
  EXPECT_EQ(*recorded_, expected);
  EXPECT_EQ(file->GetWrites(), 3);
  EXPECT_EQ(file->GetBytesWritten(), 500);
  file->Close();
  fs_.BeforeWrite = nullptr;
  auto again = NewFile();
  again->Open();
  for (int32_t n = 1; n <= 20; ++n) {
    const bool changed = n == 3 || n == 4 || n == 5 || n == 7 || n == 20;
    EXPECT_EQ(again->Value(n), changed ? n + 1000 : n * 10) << n;
  }
}

TEST_F(TableFileCacheTest, RunsCloseOnceTheyHoldMoreThanAMegabyte) {
  owner_->MaxBufferSize = 400 * 4096;
  auto file = NewFile(3, 4096);
  file->CreateAndOpen();
  for (int32_t i = 1; i <= 300; ++i) file->Append(i);
  RecordWrites();
  file->FlushTableFile(false);
  const std::vector<std::pair<int64_t, int64_t>> expected = {{kRow1, 257 * 4096}, {kRow1 + 257 * 4096, 43 * 4096}};
  EXPECT_EQ(*recorded_, expected);
  EXPECT_EQ(file->GetMaxWriteBufferCount(), 300);
}

TEST_F(TableFileCacheTest, AnExclusiveTableWritesOnlyWhenRoomIsNeededOrAtAFlush) {
  MakeRows(10);
  owner_->ExclusiveLocked = true;
  auto file = NewFile();
  file->Open();
  EXPECT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbWhenFull);
  RecordWrites();
  for (int32_t n = 1; n <= 10; ++n) file->Put(n, -n);
  for (int32_t i = 0; i < 54; ++i) file->Append(i);
  EXPECT_TRUE(recorded_->empty());
  EXPECT_EQ(file->GetBufferCount(), 64);
  // The cache is full of dirty rows: the next row needs room, so everything is flushed first.
  file->Append(99);
  EXPECT_FALSE(recorded_->empty());
  EXPECT_EQ(file->GetBufferCount(), 64);
  file->Close();
  owner_->ExclusiveLocked = false;
  auto again = NewFile();
  again->Open();
  EXPECT_EQ(again->GetLastNumber(), 65);
  EXPECT_EQ(again->Value(1), -1);
  EXPECT_EQ(again->Value(65), 99);
}

// An exclusive table's flush passes over a changed row that is in use at that moment (a flush made
// to find room, while the caller still holds its row): the row is written by a later flush, also when
// nothing else changed in between.
TEST_F(TableFileCacheTest, AChangedRowInUseDuringAnExclusiveFlushIsWrittenByALaterOne) {
  owner_->ExclusiveLocked = true;
  struct TCase {
    const char* Name;
    std::function<void(TTestRowsFile&)> Flush;
  } cases[] = {
      {"explicit flush", [](TTestRowsFile& F) { F.FlushTableFile(false); }},
      // Every cached row changed: taking a row not cached must write them all to find room.
      {"flush to find room",
       [](TTestRowsFile& F) {
         for (int32_t n = 2; n <= 64; ++n) F.Put(n, -n);
         ASSERT_EQ(F.GetBufferCount(), F.GetBufferBucketCount());
         F.Value(99);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
    MakeRows(100);
    {
      auto file = NewFile();
      file->Open();
      ASSERT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbWhenFull);
      file->Put(1, 7);
      TTestRow* held = file->Get(1);
      held->SetValue(8);
      c.Flush(*file);
      file->ReleaseBuffer(held);
      file->Close();
    }
    auto again = NewFile();
    again->Open();
    EXPECT_EQ(again->Value(1), 8);
    EXPECT_EQ(again->Value(100), 1000);
  }
}

TEST_F(TableFileCacheTest, ATransactionReachesTheFileOnlyAtCommit) {
  MakeRows(5);
  auto file = NewFile();
  file->Open();
  RecordWrites();
  file->StartTransaction();
  EXPECT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbNever);
  file->Put(2, 222);
  file->Append(60);
  file->Rollback();
  EXPECT_TRUE(recorded_->empty());
  EXPECT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbNormal);
  EXPECT_EQ(file->GetLastNumber(), 5);
  EXPECT_EQ(file->Value(2), 20);

  file->StartTransaction();
  for (int32_t i = 0; i < 100; ++i) file->Append(i);
  EXPECT_GT(file->GetBufferCount(), 64);
  file->Commit(true, true);
  EXPECT_LE(file->GetBufferCount(), 64);
  EXPECT_EQ(file->GetLastNumber(), 105);
  file->Close();
  auto again = NewFile();
  again->Open();
  EXPECT_EQ(again->GetLastNumber(), 105);
  EXPECT_EQ(again->Value(105), 99);
}

// An engine's own temporary file held exclusively (a query's result) keeps what a transaction changed
// in the cache at its commit: nothing is written while the cache has room. The next transaction
// writes it first, so that a rollback goes back to what the last one committed; rows past the cache's
// room are written to make it and read back; a close writes nothing, the file going with it.
TEST_F(TableFileCacheTest, AnEnginesTemporaryFileKeepsCommittedChangesInItsCache) {
  owner_->Temporary = true;
  owner_->ExclusiveLocked = true;
  auto file = NewFile();
  file->CreateAndOpen();
  file->ResetCacheStatistics();
  file->StartTransaction();
  for (int32_t i = 1; i <= 40; ++i) file->Append(i * 10);
  file->Commit(true, true);
  EXPECT_EQ(file->GetWrites(), 0);
  EXPECT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbWhenFull);
  EXPECT_EQ(file->GetLastNumber(), 40);
  EXPECT_EQ(file->Value(40), 400);

  file->StartTransaction();
  EXPECT_GT(file->GetWrites(), 0);
  file->Put(1, -1);
  file->Append(999);
  file->Rollback();
  EXPECT_EQ(file->GetLastNumber(), 40);
  EXPECT_EQ(file->Value(1), 10);
  EXPECT_EQ(file->Value(40), 400);

  // Far more rows than the cache holds (64): the rows written to make room come back from the file.
  file->ResetCacheStatistics();
  file->StartTransaction();
  for (int32_t i = 41; i <= 300; ++i) file->Append(i * 10);
  file->Commit(true, true);
  for (int32_t n : {300, 1, 41, 150, 299, 2}) EXPECT_EQ(file->Value(n), n * 10) << n;
  EXPECT_GT(file->GetWrites(), 0);
  EXPECT_GT(file->GetReads(), 0);

  file->Put(7, -7);
  file->Append(3010);
  const int64_t written = file->GetWrites();
  file->Close();
  EXPECT_EQ(file->GetWrites(), written);
  EXPECT_FALSE(std::filesystem::exists(PathOf("Customer.ZDBTbl")));
}

// A table of its session's, or one not held exclusively, still writes at each commit.
TEST_F(TableFileCacheTest, OtherTablesWriteTheirChangesAtCommit) {
  struct TCase {
    const char* Name;
    bool Temporary, ForSession, Exclusive;
  } cases[] = {{"session's temporary", false, true, true},
               {"shared temporary", true, false, false},
               {"plain exclusive", false, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
    // Temporary files lie in the temporary tables' folder: the test's own.
    owner_->Settings.SetTempTablesPath(owner_->Place.DatabasePath);
    owner_->Temporary = c.Temporary;
    owner_->TemporaryForSession = c.ForSession;
    owner_->ExclusiveLocked = c.Exclusive;
    auto file = NewFile();
    file->CreateAndOpen();
    file->ResetCacheStatistics();
    file->StartTransaction();
    for (int32_t i = 1; i <= 5; ++i) file->Append(i);
    file->Commit(false, true);
    EXPECT_GT(file->GetWrites(), 0);
    file->Close();
  }
}

TEST_F(TableFileCacheTest, FlushingARowInUseIsRefused) {
  MakeRows(2);
  auto file = NewFile();
  file->Open();
  file->Put(1, 5);
  TTestRow* row = file->Get(1);
  EZDBException e = EngineError([&] { file->FlushTableFile(false); });
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (Attempted to flush a row from the cache while it is in use)");
  file->ReleaseBuffer(row);
}

// A failed write leaves the rows it could not write dirty: discarding the changes must give back what
// the file holds, never the rows in memory that the file lacks.
TEST_F(TableFileCacheTest, AFailedWriteIsDiscardedBackToTheFile) {
  MakeRows(4);
  auto file = NewFile();
  file->Open();
  file->Put(2, 77);
  fs_.BeforeWrite = [](int64_t Offset, int64_t) { return Offset == 0 ? 0 : 5; };
  EZDBException e = EngineError([&] { file->FlushTableFile(false); });
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (Error flushing rows from cache to disk)");
  fs_.BeforeWrite = nullptr;
  // The header says a write was interrupted.
  EXPECT_EQ(EngineError([&] { file->DiscardChanges(); }).GetErrorCode(), 100);
  owner_->InRepair = true;
  file->DiscardChanges();
  EXPECT_EQ(file->Value(2), 20);
}

// A flush that fails raises the failure and leaves queued what it did not write: the next flush writes
// every row still changed, in each write mode, whichever write failed (the first run, a later one, the
// write of the parked appends) and also when the flush was refused for a row in use. No row is lost,
// the file ends where the appends end, and it opens without a repair (the next flush ended the
// interrupted write).
TEST_F(TableFileCacheTest, WhatAFailedFlushDidNotWriteIsWrittenByTheNextOne) {
  constexpr int32_t kRowSize = 4096;
  constexpr int32_t kRows = 600;  // three runs of at most 257 rows
  constexpr int32_t kAppended = 5;
  enum TMode { mdShared, mdExclusive, mdTransaction };
  struct TCase {
    const char* Name;
    TMode Mode;
    int FailingWrite;  // the buffer write that fails, counted from 1; 0: none fails
    bool HoldRow;      // a changed row is in use during the first flush
    bool Parks;        // appends in the transaction are parked
  };
  const TCase cases[] = {
      {"shared, first run fails", mdShared, 1, false, false},
      {"shared, second run fails", mdShared, 2, false, false},
      {"shared, a changed row in use", mdShared, 0, true, false},
      {"exclusive, first run fails", mdExclusive, 1, false, false},
      {"exclusive, last run fails", mdExclusive, 3, false, false},
      {"transaction, first run fails", mdTransaction, 1, false, false},
      {"transaction, second run fails", mdTransaction, 2, false, false},
      {"transaction, parked appends fail", mdTransaction, 1, false, true},
      {"transaction, a queued run after the parked appends fails", mdTransaction, 2, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
    owner_->MaxBufferSize = 2 * (kRows + kAppended) * kRowSize;
    owner_->ExclusiveLocked = false;
    owner_->InRepair = false;
    MakeRows(kRows, kRowSize);
    owner_->ExclusiveLocked = c.Mode == mdExclusive;
    auto file = NewFile(3, kRowSize);
    file->ParkAppends(c.Parks);
    file->Open();
    if (c.Mode == mdTransaction) file->StartTransaction();
    for (int32_t n = 1; n <= kRows; ++n) file->Put(n, -n);
    for (int32_t i = 1; i <= kAppended; ++i) file->Append(7000 + i);
    TTestRow* held = c.HoldRow ? file->Get(300) : nullptr;
    int writes = 0;
    fs_.BeforeWrite = [&](int64_t Offset, int64_t) { return Offset != 0 && ++writes == c.FailingWrite ? ENOSPC : 0; };
    const auto flush = [&] {
      if (c.Mode == mdTransaction) {
        file->Commit(false, false);
      } else {
        file->FlushTableFile(false);
      }
    };
    EZDBException e = EngineError(flush);
    EXPECT_EQ(e.GetErrorCode(), 601);
    fs_.BeforeWrite = nullptr;
    file->ReleaseBuffer(held);
    flush();
    EXPECT_EQ(file->GetWriteBufferCount(), 0);
    file->Close();
    owner_->ExclusiveLocked = false;
    EXPECT_EQ(SizeOf("Customer.ZDBTbl"), kRow1 + int64_t{kRows + kAppended} * kRowSize);
    auto again = NewFile(3, kRowSize);
    again->Open();
    ASSERT_EQ(again->GetLastNumber(), kRows + kAppended);
    for (int32_t n = 1; n <= kRows; ++n) ASSERT_EQ(again->Value(n), -n) << n;
    for (int32_t i = 1; i <= kAppended; ++i) EXPECT_EQ(again->Value(kRows + i), 7000 + i);
  }
}

// An exclusive table whose flush to find room fails: the change that needed the room fails, the rows
// changed before it stay changed in the cache, and closing the table writes them.
TEST_F(TableFileCacheTest, RowsOfAnExclusiveFlushToFindRoomThatFailedAreWrittenAtTheClose) {
  MakeRows(100);
  owner_->ExclusiveLocked = true;
  {
    auto file = NewFile();
    file->Open();
    ASSERT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbWhenFull);
    for (int32_t n = 1; n <= 64; ++n) file->Put(n, -n);
    ASSERT_EQ(file->GetBufferCount(), file->GetBufferBucketCount());
    fs_.BeforeWrite = [](int64_t Offset, int64_t) { return Offset != 0 ? ENOSPC : 0; };
    EXPECT_EQ(EngineError([&] { file->Value(99); }).GetErrorCode(), 601);
    fs_.BeforeWrite = nullptr;
    EXPECT_EQ(file->Value(5), -5);
    file->Close();
  }
  owner_->ExclusiveLocked = false;
  auto again = NewFile();
  again->Open();
  for (int32_t n = 1; n <= 100; ++n) ASSERT_EQ(again->Value(n), n <= 64 ? -n : n * 10) << n;
}

// Random work against a map in every write mode, then the file read back by a fresh manager.
TEST_F(TableFileCacheTest, RandomWorkMatchesAModel) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
    owner_->ExclusiveLocked = mode == 1;
    owner_->WriteLocked = true;
    owner_->TransactionLocked = mode == 2;
    std::mt19937 random(1234 + mode);
    std::map<int32_t, int32_t> model;
    auto file = NewFile(3, 64);
    file->CreateAndOpen();
    if (mode == 2) file->StartTransaction();
    for (int step = 0; step < 3000; ++step) {
      const int action = static_cast<int>(random() % 10);
      const int32_t last = file->GetLastNumber();
      if (action < 3 || last == 0) {
        const int32_t v = static_cast<int32_t>(random());
        file->Append(v);
        model[file->GetLastNumber()] = v;
      } else if (action < 6) {
        const int32_t n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(last));
        const int32_t v = static_cast<int32_t>(random());
        file->Put(n, v);
        model[n] = v;
      } else if (action < 9) {
        // A shared table's writer flushes after each change.
        if (mode == 0) file->FlushTableFile(false);
        const int32_t n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(last));
        const int32_t direction = static_cast<int32_t>(random() % 3);
        TTestRow* row = file->Get(n, true, 8, direction);
        ASSERT_EQ(row->Value, model[n]) << n;
        file->ReleaseBuffer(row);
      } else if (mode == 2) {
        file->Commit(false, true);
        file->StartTransaction();
      } else {
        file->FlushTableFile(false);
      }
    }
    if (mode == 2) file->Commit(false, false);
    file->FlushTableFile(false);
    file->Close();
    owner_->ExclusiveLocked = false;
    owner_->TransactionLocked = false;
    auto again = NewFile(3, 64);
    again->Open();
    ASSERT_EQ(again->GetLastNumber(), static_cast<int32_t>(model.size()));
    for (const auto& [n, v] : model) ASSERT_EQ(again->Value(n), v) << n;
  }
}

// Changes that reach the tail of an exclusive file's cache are written when reuse reaches them; left
// there, every later reuse walked past all of them (a read through a table larger than the cache after
// changing part of it cost tens of thousands of steps per row).
TEST_F(TableFileCacheTest, ChangesReachingTheTailOfAnExclusiveCacheAreWrittenNotPassedByEveryReuse) {
  owner_->ExclusiveLocked = true;
  owner_->MaxBufferSize = 2000 * 100;  // about 2,000 rows of 100 bytes
  MakeRows(4000);
  {
    auto file = NewFile();
    file->Open();
    ASSERT_EQ(file->GetWriteBehavior(), TZDBWriteBehavior::wbWhenFull);
    const int32_t capacity = file->GetBufferBucketCount();
    ASSERT_GT(capacity, 1000);
    ASSERT_LT(capacity, 3000);
    for (int32_t n = 1; n <= 500; ++n) file->Put(n, -n);
    const int64_t writes = file->GetWrites();
    // Clean rows fill the cache above the changed ones, then reuse starts at the tail.
    for (int32_t n = 501; n <= 4000; ++n) ASSERT_EQ(file->Value(n), n * 10);
    EXPECT_GT(file->GetWrites(), writes);
    file->Close();
  }
  auto again = NewFile();
  again->Open();
  for (int32_t n : {1, 250, 500}) EXPECT_EQ(again->Value(n), -n);
  EXPECT_EQ(again->Value(501), 5010);
  EXPECT_EQ(again->Value(4000), 40000);
}

// ---- the pool of the cached buffers ----

// A rows file whose buffer constructor fails on demand.
class TFailingRowsFile : public TTestRowsFile {
 public:
  using TTestRowsFile::TTestRowsFile;
  bool FailNext = false;
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override {
    struct TFailingRow : TTestRow {
      TFailingRow(TZDBTableFileManager& Owner, bool Fail) : TTestRow(Owner) {
        if (Fail) throw std::runtime_error("no buffer");
      }
    };
    const bool fail = FailNext;
    FailNext = false;
    return std::make_unique<TFailingRow>(*this, fail);
  }
};

// Every row of a long transaction is cached; the slots of its buffers (each with its image in the
// slot behind it) come from the file's pool, and
// whatever way the cache lets them go (a trim after the commit, a rollback, closing), the pool keeps
// empty slabs for no more than the cache's capacity.
TEST_F(TableFileCacheTest, ThePoolHoldsEveryCachedBufferAndKeepsNoMoreRoomThanTheCache) {
  constexpr int32_t kSlab = TZDBTableFileBufferPool::SlabSlots;
  MakeRows(10);
  auto file = NewFile();
  file->Open();
  const TZDBTableFileBufferPool& pool = file->GetBufferPool();
  struct TCase {
    const char* Name;
    std::function<void(TTestRowsFile&)> End;
    int32_t MaxBuffersAfter;
  };
  const std::vector<TCase> cases = {
      {"commit and trim", [](TTestRowsFile& f) { f.Commit(false, true); }, 64},
      {"rollback", [](TTestRowsFile& f) { f.Rollback(); }, 64},
      {"commit, then close", [](TTestRowsFile& f) {
         f.Commit(false, false);
         f.Close();
       }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!file->GetOpened()) file->Open();
    file->StartTransaction();
    for (int32_t i = 0; i < 1000; ++i) file->Append(i);
    ASSERT_GE(file->GetBufferCount(), 1000);
    EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount());
    const uint8_t* lowest = nullptr;
    const uint8_t* highest = nullptr;
    for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
      ASSERT_TRUE(b->GetPooled()) << b->GetNumber();
      const uint8_t* object = reinterpret_cast<const uint8_t*>(b);
      const uint8_t* image = b->GetBufferStream().GetMemory();
      ASSERT_FALSE(b->GetBufferStream().GetOwnsMemory()) << b->GetNumber();
      ASSERT_GE(image, object + sizeof(TTestRow)) << b->GetNumber();
      ASSERT_LE(image + file->BufferSize(), object + pool.GetSlotSize()) << b->GetNumber();
      ASSERT_EQ(reinterpret_cast<uintptr_t>(object) % alignof(std::max_align_t), 0u) << b->GetNumber();
      ASSERT_EQ(b->GetBufferStream().GetSize(), file->BufferSize());
      lowest = lowest == nullptr ? image : std::min(lowest, image);
      highest = std::max(highest, image);
    }
    // The images of different buffers never share bytes, and a slot is its object and image with no
    // more padding than the alignment's.
    EXPECT_GE(highest - lowest, static_cast<ptrdiff_t>(file->GetBufferCount() - 1) * file->BufferSize());
    const size_t tight = (sizeof(TTestRow) + 7) / 8 * 8 + static_cast<size_t>(file->BufferSize());
    EXPECT_LE(static_cast<size_t>(pool.GetSlotSize()), (tight + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t));
    EXPECT_LE(pool.GetSlabCount() * kSlab, file->GetBufferCount() + pool.GetRetainedSlots() + kSlab);
    c.End(*file);
    EXPECT_LE(file->GetBufferCount(), c.MaxBuffersAfter);
    EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount());
    EXPECT_LE(pool.GetEmptySlabCount() * kSlab, pool.GetRetainedSlots());
    EXPECT_EQ(pool.GetRetainedSlots(), file->GetBufferBucketCount());
  }
  // What was committed is in the file.
  file->Open();
  EXPECT_EQ(file->GetLastNumber(), 2010);
  EXPECT_EQ(file->Value(2010), 999);
  // A buffer made outside the cache is the heap's, and freed there.
  std::unique_ptr<TZDBTableFileBuffer> loose = file->CreateBuffer();
  EXPECT_FALSE(loose->GetPooled());
  EXPECT_TRUE(loose->GetBufferStream().GetOwnsMemory());
  EXPECT_EQ(loose->GetBufferStream().GetSize(), file->BufferSize());
}

// A slot given back and taken again holds a buffer built afresh: nothing of the buffer that lay there
// before (fields, flags, image bytes) reaches the new buffer or the file.
TEST_F(TableFileCacheTest, AReusedSlotCarriesNothingOfTheBufferThatLayThere) {
  constexpr int32_t kRowSize = 100;
  MakeRows(2, kRowSize);
  auto file = NewFile(3, kRowSize);
  file->Open();
  const TZDBTableFileBufferPool& pool = file->GetBufferPool();
  file->StartTransaction();
  std::set<const void*> slots;
  for (int32_t i = 0; i < 200; ++i) {
    TTestRow* row = file->Get(file->GetNextNumber());
    row->SetValue(0x5A5A5A5A);
    std::memset(row->GetBufferStream().GetMemory(), 0xA5, kRowSize);
    row->SetNextNumber(77);
    row->SetReadFlag(true);
    slots.insert(row);
    file->ReleaseBuffer(row);
  }
  const int32_t slabs = pool.GetSlabCount();
  file->Rollback();
  ASSERT_EQ(file->GetLastNumber(), 2);

  RecordWrites();
  file->StartTransaction();
  int32_t reused = 0;
  for (int32_t i = 0; i < 50; ++i) {
    TTestRow* row = file->Get(file->GetNextNumber());
    reused += slots.count(row) != 0 ? 1 : 0;
    EXPECT_EQ(row->Value, 0);
    EXPECT_EQ(row->GetNextNumber(), 0);
    EXPECT_FALSE(row->GetReadFlag());
    EXPECT_FALSE(row->GetWriteFlag());
    EXPECT_EQ(row->GetUseCount(), 1);
    const uint8_t* image = row->GetBufferStream().GetMemory();
    EXPECT_TRUE(std::all_of(image, image + kRowSize, [](uint8_t b) { return b == 0; })) << row->GetNumber();
    row->SetModified(true);
    file->ReleaseBuffer(row);
  }
  EXPECT_EQ(reused, 50);
  EXPECT_LE(pool.GetSlabCount(), slabs);
  file->Commit(true, false);
  // Each new row reached the file as zeros: the chain link and the value, then untouched bytes.
  const std::string bytes = Bytes("Customer.ZDBTbl");
  ASSERT_EQ(SizeOf("Customer.ZDBTbl"), kRow1 + 52 * kRowSize);
  for (int32_t n = 3; n <= 52; ++n) {
    const std::string row = bytes.substr(static_cast<size_t>(kRow1 + (n - 1) * kRowSize), kRowSize);
    EXPECT_EQ(row, std::string(kRowSize, '\0')) << n;
  }
}

// A file emptied to be filled again (a result table taken over by the next execution) keeps the
// buffers it let go, up to its cache's capacity, and takes them for its next rows before it makes
// any: each comes back as a new buffer would (value, link, flags, use count and image bytes of its
// last row gone), rows beyond the capacity get buffers made for them, what the rows hold reaches the
// file, and a close frees what is kept.
TEST_F(TableFileCacheTest, AnEmptiedFileTakesTheBuffersItLetGoAgainAsNewOnes) {
  constexpr int32_t kRowSize = 100;
  constexpr int32_t kRows = 200;
  struct TCase {
    const char* Name;
    int32_t Capacity;
  };
  const std::vector<TCase> cases = {{"every row within the capacity", 256}, {"rows beyond the capacity", 64}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    owner_->MaxBufferSize = c.Capacity * kRowSize;
    auto file = NewFile(3, kRowSize);
    file->CreateAndOpen();
    ASSERT_EQ(file->GetBufferBucketCount(), c.Capacity);
    const TZDBTableFileBufferPool& pool = file->GetBufferPool();
    const int32_t kept = std::min(kRows, c.Capacity);
    std::set<const void*> before;
    for (int32_t round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::set<const void*> taken;
      for (int32_t i = 1; i <= kRows; ++i) {
        TTestRow* row = file->Get(file->GetNextNumber());
        ASSERT_EQ(row->GetNumber(), i);
        // The kept buffers go first (a buffer made later may lie in a slot freed at the discard).
        if (round > 0 && i <= kept) {
          EXPECT_EQ(before.count(row), 1u) << i;
        }
        taken.insert(row);
        EXPECT_EQ(row->Value, 0) << i;
        EXPECT_EQ(row->GetNextNumber(), 0) << i;
        EXPECT_FALSE(row->GetReadFlag()) << i;
        EXPECT_FALSE(row->GetWriteFlag()) << i;
        EXPECT_FALSE(row->GetModified()) << i;
        EXPECT_EQ(row->GetUseCount(), 1) << i;
        const uint8_t* image = row->GetBufferStream().GetMemory();
        ASSERT_EQ(row->GetBufferStream().GetSize(), kRowSize);
        EXPECT_TRUE(std::all_of(image, image + kRowSize, [](uint8_t b) { return b == 0; })) << i;
        std::memset(row->GetBufferStream().GetMemory(), 0xA5, kRowSize);
        row->SetNextNumber(77);
        row->SetReadFlag(true);
        row->SetValue(round * 1000 + i);
        file->ReleaseBuffer(row);
      }
      for (int32_t i = 1; i <= kRows; i += 37) ASSERT_EQ(file->Value(i), round * 1000 + i) << i;
      if (round == 2) break;
      file->Empty();
      EXPECT_EQ(file->GetBufferCount(), 0);
      EXPECT_EQ(file->FindCachedBuffer(1), nullptr);
      EXPECT_EQ(file->GetNextNumber(), 1);
      // The kept buffers hold their slots; no more of them than the capacity.
      EXPECT_EQ(pool.GetUsedSlotCount(), kept);
      before = taken;
    }
    file->FlushTableFile(true);
    file->Close();
    EXPECT_EQ(pool.GetUsedSlotCount(), 0);
    file->Open();
    EXPECT_EQ(file->GetLastNumber(), kRows);
    for (int32_t i = 1; i <= kRows; ++i) ASSERT_EQ(file->Value(i), 2000 + i) << i;
    file->Close();
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
  }
}

// The pool's slabs are carved from the process's large blocks, which go back to the process's store
// when the cache lets its buffers go; the next file takes them again. Whatever a block held for the
// file before (rows filled with other bytes), a buffer of the next file starts with zeros, and only
// zeros reach that file.
TEST_F(TableFileCacheTest, LargeBlocksGoBackToTheStoreAndTheNextFileFindsZerosInThem) {
  constexpr int32_t kRowSize = 100;
  constexpr int32_t kRows = 40000;
  MakeRows(2, kRowSize);
  int32_t blocks = 0;
  owner_->WriteLocked = true;
  owner_->TransactionLocked = true;
  {
    auto file = NewFile(3, kRowSize);
    file->Open();
    const TZDBTableFileBufferPool& pool = file->GetBufferPool();
    file->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      TTestRow* row = file->Get(file->GetNextNumber());
      std::memset(row->GetBufferStream().GetMemory(), 0xA5, kRowSize);
      row->SetValue(0x5A5A5A5A);
      file->ReleaseBuffer(row);
    }
    blocks = pool.GetBlockCount();
    // Every slab lies in a block: the blocks hold at least the slots in use, and not a block more
    // than they need (one partly carved block aside).
    const int64_t slotBytes = int64_t{pool.GetSlabCount()} * TZDBTableFileBufferPool::SlabSlots * pool.GetSlotSize();
    EXPECT_GE(int64_t{blocks} * static_cast<int64_t>(platform::LargeBlockSize), slotBytes);
    EXPECT_LE(int64_t{blocks - 1} * static_cast<int64_t>(platform::LargeBlockSize), slotBytes);
    for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
      ASSERT_TRUE(b->GetPooled()) << b->GetNumber();
    }
    ASSERT_GE(blocks, 2);
    file->Rollback();
    file->Close();
    // What the pool keeps for the cache's capacity lies in one block at most; the rest went back.
    EXPECT_LE(pool.GetBlockCount(), 1);
  }
  // The store keeps some of them for the next file.
  const int32_t kept = TZDBLargeBlockStore::GetKeptCount();
  EXPECT_GE(kept, std::min(blocks, TZDBLargeBlockStore::KeptBlocks));
  EXPECT_LE(kept, TZDBLargeBlockStore::KeptBlocks);

  auto file = NewFile(3, kRowSize);
  file->Open();
  file->StartTransaction();
  for (int32_t i = 0; i < kRows; ++i) {
    TTestRow* row = file->Get(file->GetNextNumber());
    const uint8_t* image = row->GetBufferStream().GetMemory();
    ASSERT_TRUE(std::all_of(image, image + kRowSize, [](uint8_t b) { return b == 0; })) << row->GetNumber();
    ASSERT_EQ(row->Value, 0);
    row->SetModified(true);
    file->ReleaseBuffer(row);
  }
  EXPECT_LT(TZDBLargeBlockStore::GetKeptCount(), kept);
  file->Commit(true, false);
  file->Close();
  owner_->TransactionLocked = false;
  const std::string bytes = Bytes("Customer.ZDBTbl");
  ASSERT_EQ(SizeOf("Customer.ZDBTbl"), kRow1 + int64_t{kRows + 2} * kRowSize);
  EXPECT_EQ(bytes.find_first_not_of('\0', static_cast<size_t>(kRow1 + 2 * kRowSize)), std::string::npos);
}

// Slots as large as an index page make slabs of fewer slots, so that a block holds several of them:
// a file of a few such buffers (a query's result) takes its slab from a block the store keeps, not
// from the heap. Every buffer is pooled, the pool counts its slots right as the cache fills and lets
// them go, and what was written reaches the file.
TEST_F(TableFileCacheTest, LargeSlotsMakeSmallerSlabsCarvedFromBlocks) {
  constexpr int32_t kRowSize = 8192;
  constexpr int32_t kRows = 300;
  MakeRows(2, kRowSize);
  owner_->WriteLocked = true;
  owner_->TransactionLocked = true;
  auto file = NewFile(3, kRowSize);
  file->Open();
  const TZDBTableFileBufferPool& pool = file->GetBufferPool();
  file->StartTransaction();
  for (int32_t i = 0; i < kRows; ++i) {
    TTestRow* row = file->Get(file->GetNextNumber());
    row->SetValue(1000 + i);
    row->SetModified(true);
    file->ReleaseBuffer(row);
    if (i == 0) {
      // The first buffer's slab already lies in a block.
      EXPECT_EQ(pool.GetBlockCount(), 1);
      EXPECT_EQ(pool.GetSlabCount(), 1);
    }
  }
  const int64_t slabBytes = int64_t{pool.GetSlabSlots()} * pool.GetSlotSize();
  EXPECT_LT(pool.GetSlabSlots(), TZDBTableFileBufferPool::SlabSlots);
  EXPECT_GE(pool.GetSlabSlots(), 8);
  EXPECT_GT(pool.GetSlotSize(), kRowSize);
  EXPECT_LE(slabBytes * 4, static_cast<int64_t>(platform::LargeBlockSize));
  EXPECT_GE(int64_t{pool.GetBlockCount()} * static_cast<int64_t>(platform::LargeBlockSize),
            int64_t{pool.GetSlabCount()} * slabBytes);
  ASSERT_GE(file->GetBufferCount(), kRows);
  EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount());
  EXPECT_LE(int64_t{pool.GetSlabCount()} * pool.GetSlabSlots(), file->GetBufferCount() + pool.GetSlabSlots());
  for (TZDBTableFileBuffer* b = file->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
    ASSERT_TRUE(b->GetPooled()) << b->GetNumber();
  }
  file->Commit(true, true);
  EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount());
  EXPECT_LE(pool.GetEmptySlabCount() * pool.GetSlabSlots(), pool.GetRetainedSlots());
  file->Close();
  EXPECT_EQ(pool.GetUsedSlotCount(), 0);
  owner_->TransactionLocked = false;
  owner_->WriteLocked = false;
  file->Open();
  EXPECT_EQ(file->GetLastNumber(), 2 + kRows);
  EXPECT_EQ(file->Value(1), 10);
  EXPECT_EQ(file->Value(3), 1000);
  EXPECT_EQ(file->Value(2 + kRows), 1000 + kRows - 1);
  file->Close();
}

// A kind whose buffer cannot be built leaves the pool as it was: the slot goes back, and the next
// buffer takes it.
TEST_F(TableFileCacheTest, ABufferThatCannotBeBuiltGivesItsSlotBack) {
  MakeRows(3);
  auto file = std::make_unique<TFailingRowsFile>(*owner_);
  owner_->File = file.get();
  file->Open();
  file->Append(1);
  const TZDBTableFileBufferPool& pool = file->GetBufferPool();
  const int32_t used = pool.GetUsedSlotCount();
  file->FailNext = true;
  EXPECT_THROW(file->Get(file->GetNextNumber()), std::runtime_error);
  EXPECT_EQ(pool.GetUsedSlotCount(), used);
  EXPECT_EQ(file->GetBufferCount(), used);
  file->Append(2);
  EXPECT_EQ(pool.GetUsedSlotCount(), used + 1);
  EXPECT_TRUE(file->FindCachedBuffer(file->GetLastNumber())->GetPooled());
  file->FlushTableFile(false);
  EXPECT_EQ(file->Value(file->GetLastNumber()), 2);
}

// The memory a run is gathered in is never cleared between runs or flushes: every byte of each run
// must come from its rows' images. Two flushes, the second over every other row, in runs of every
// kind of memory (kept small runs, runs in a large block, rows larger than a block), plain and
// enciphered; a fresh manager then reads every row's whole image back.
TEST_F(TableFileCacheTest, EveryRunHoldsItsRowsWholeWhateverMemoryItIsGatheredIn) {
  struct TCase {
    const char* Name;
    int32_t RowSize;
    int32_t Rows;
    bool Enciphered;
  };
  const TCase cases[] = {
      {"small runs", 100, 40, false},
      {"runs past the kept size", 4096, 300, false},
      {"enciphered runs past the kept size", 4096, 300, true},
      {"rows larger than a block", 3 << 20, 3, false},
  };
  const auto fill = [](TTestRow& Row, int32_t RowSize, uint8_t Pattern) {
    uint8_t* image = Row.GetBufferStream().GetMemory();
    std::memset(image + 8, Pattern, static_cast<size_t>(RowSize - 8));
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(PathOf("Customer.ZDBTbl"));
    owner_->Encrypted = c.Enciphered;
    owner_->MaxBufferSize = 2 * c.Rows * c.RowSize;
    {
      auto file = NewFile(3, c.RowSize);
      file->CreateAndOpen();
      for (int32_t i = 1; i <= c.Rows; ++i) {
        TTestRow* row = file->Get(file->GetNextNumber());
        row->SetValue(i);
        fill(*row, c.RowSize, static_cast<uint8_t>(i));
        file->ReleaseBuffer(row);
      }
      const int32_t kept = TZDBLargeBlockStore::GetKeptCount();
      file->FlushTableFile(false);
      EXPECT_GE(TZDBLargeBlockStore::GetKeptCount(), kept) << "a block a run took went back to the store";
      for (int32_t n = 2; n <= c.Rows; n += 2) {
        TTestRow* row = file->Get(n);
        row->SetValue(-n);
        fill(*row, c.RowSize, 0xC3);
        file->ReleaseBuffer(row);
      }
      file->FlushTableFile(false);
      file->Close();
    }
    auto again = NewFile(3, c.RowSize);
    again->Open();
    ASSERT_EQ(again->GetLastNumber(), c.Rows);
    for (int32_t n = 1; n <= c.Rows; ++n) {
      TTestRow* row = again->Get(n);
      const bool changed = n % 2 == 0;
      EXPECT_EQ(row->Value, changed ? -n : n);
      const uint8_t* image = row->GetBufferStream().GetMemory();
      const uint8_t pattern = changed ? 0xC3 : static_cast<uint8_t>(n);
      const int64_t wrong = std::count_if(image + 8, image + c.RowSize, [&](uint8_t b) { return b != pattern; });
      EXPECT_EQ(wrong, 0) << "row " << n;
      again->ReleaseBuffer(row);
    }
    again->Close();
  }
}

// A run goes to the file from its rows' own images in one gathered write: the rows hold exactly what
// a write of the run joined in memory leaves, plain and enciphered, over new rows whose runs span more
// rows than one system call takes, then over every third row changed.
TEST_F(TableFileCacheTest, ARunWrittenFromItsRowsLeavesWhatAJoinedWriteLeaves) {
  struct TCase {
    const char* Name;
    int32_t RowSize;
    int32_t Rows;
    bool Enciphered;
  };
  const TCase cases[] = {
      {"plain runs of thousands of rows", 100, 5000, false},
      {"enciphered runs of thousands of rows", 100, 5000, true},
      {"plain runs of pages", 4096, 600, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    owner_->Encrypted = c.Enciphered;
    owner_->MaxBufferSize = 2 * c.Rows * c.RowSize;
    std::string rows[2];
    for (const bool joined : {false, true}) {
      std::filesystem::remove(PathOf("Customer.ZDBTbl"));
      fs_.JoinGathered = joined;
      {
        auto file = NewFile(3, c.RowSize);
        file->CreateAndOpen();
        for (int32_t i = 1; i <= c.Rows; ++i) {
          TTestRow* row = file->Get(file->GetNextNumber());
          row->SetValue(i * 7);
          uint8_t* image = row->GetBufferStream().GetMemory();
          for (int32_t k = 8; k < c.RowSize; ++k) image[k] = static_cast<uint8_t>(i * 31 + k);
          file->ReleaseBuffer(row);
        }
        file->FlushTableFile(false);
        for (int32_t n = 3; n <= c.Rows; n += 3) file->Put(n, -n);
        file->FlushTableFile(false);
        file->Close();
      }
      const std::string bytes = Bytes("Customer.ZDBTbl");
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), kRow1 + int64_t{c.Rows} * c.RowSize);
      rows[joined ? 1 : 0] = bytes.substr(static_cast<size_t>(kRow1));
    }
    fs_.JoinGathered = false;
    EXPECT_TRUE(rows[0] == rows[1]) << "the rows differ from byte "
                                    << std::mismatch(rows[0].begin(), rows[0].end(), rows[1].begin()).first - rows[0].begin();
    auto again = NewFile(3, c.RowSize);
    again->Open();
    for (int32_t n = 1; n <= c.Rows; ++n) ASSERT_EQ(again->Value(n), n % 3 == 0 ? -n : n * 7) << n;
    again->Close();
  }
}

// A flush that fails in its second run, whose rows lie in a large block: the runs written before
// stay, the rest are discarded back to what the file holds, the block goes back to the store, and
// the next flush writes everything right.
TEST_F(TableFileCacheTest, AFlushFailingInALargeRunIsDiscardedBackToTheFileAndGivesItsBlockBack) {
  constexpr int32_t kRowSize = 4096;
  constexpr int32_t kRows = 600;
  owner_->MaxBufferSize = 2 * kRows * kRowSize;
  MakeRows(kRows, kRowSize);
  auto file = NewFile(3, kRowSize);
  file->Open();
  for (int32_t n = 1; n <= kRows; ++n) file->Put(n, -n);
  const int32_t kept = TZDBLargeBlockStore::GetKeptCount();
  int32_t runs = 0;
  fs_.BeforeWrite = [&runs](int64_t Offset, int64_t Count) {
    if (Offset == 0 || Count <= kRowSize) return 0;
    return ++runs == 2 ? 5 : 0;
  };
  EZDBException e = EngineError([&] { file->FlushTableFile(false); });
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (Error flushing rows from cache to disk)");
  EXPECT_EQ(runs, 2);
  EXPECT_GE(TZDBLargeBlockStore::GetKeptCount(), kept);
  fs_.BeforeWrite = nullptr;
  owner_->InRepair = true;
  file->DiscardChanges();
  // The first run (257 rows of a megabyte) reached the file; the others are the file's again.
  for (int32_t n = 1; n <= kRows; ++n) ASSERT_EQ(file->Value(n), n <= 257 ? -n : n * 10) << n;
  for (int32_t n = 1; n <= kRows; ++n) file->Put(n, n + 7);
  file->FlushTableFile(false);
  file->Close();
  // The flush that wrote everything ended the interrupted write: the file opens without a repair.
  owner_->InRepair = false;
  auto again = NewFile(3, kRowSize);
  again->Open();
  for (int32_t n = 1; n <= kRows; ++n) ASSERT_EQ(again->Value(n), n + 7) << n;
}

}  // namespace
}  // namespace zdb::tablefiletest
