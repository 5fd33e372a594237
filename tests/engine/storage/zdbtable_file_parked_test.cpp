// Rows a transaction appends, parked outside the cache until the commit writes them: the same file,
// byte for byte, as the cache's queue writes, every row readable in the meantime, nothing of them left
// after a rollback or a failed write.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/largeblock.h"
#include "table_file_test_util.h"

namespace zdb::tablefiletest {
namespace {

constexpr int32_t kRowSize = 1024;

// A row whose fields fill its image to the last byte, so that no byte of an earlier row a reused
// buffer held can tell two ways of writing apart.
class TFullRow : public TTestRow {
 public:
  using TTestRow::TTestRow;
  void Save(TZDBMemoryStream& Stream) override {
    TTestRow::Save(Stream);
    uint8_t rest[kRowSize - 8];
    for (size_t i = 0; i < sizeof rest; ++i) rest[i] = static_cast<uint8_t>(Value + static_cast<int32_t>(i));
    Stream.Write(rest, sizeof rest);
  }
};

// A rows file of TFullRow rows that parks its appends, as the rows kind does, or queues them.
class TFullRowsFile : public TTestRowsFile {
 public:
  TFullRowsFile(TZDBTableFileOwner& Owner, bool Parks) : TTestRowsFile(Owner, 3, kRowSize) { SetParksAppends(Parks); }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override { return std::make_unique<TFullRow>(*this); }

  using TTestRowsFile::Value;
  int32_t Value(int32_t Number, bool ReadAhead) {
    TTestRow* row = Get(Number, ReadAhead, ReadAhead ? 16 : 0, ReadAhead ? 1 : 0);
    const int32_t value = row->Value;
    ReleaseBuffer(row);
    return value;
  }
  // Every buffer the cache holds is unchanged.
  bool CacheClean() const {
    for (TZDBTableFileBuffer* b = GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
      if (b->GetModified()) return false;
    }
    return true;
  }
};

// What a transaction does, drawn once and run on both files.
struct TStep {
  enum TKind { Append, Put, Read, ReadAhead, Scan } Kind;
  int32_t Number;
  int32_t Value;
};

class ParkedAppendsTest : public TableFileTest {
 protected:
  struct TSide {
    std::unique_ptr<TTestOwner> Owner;
    std::unique_ptr<TFullRowsFile> File;
  };
  TSide MakeSide(const char16_t* Name, bool Parks, bool Encrypted) {
    TSide side;
    side.Owner = std::make_unique<TTestOwner>(*files_, dir_);
    side.Owner->Name = Name;
    side.Owner->Encrypted = Encrypted;
    // 64 rows of cache: a transaction of thousands of rows is far past it.
    side.Owner->MaxBufferSize = 64 * kRowSize;
    side.File = std::make_unique<TFullRowsFile>(*side.Owner, Parks);
    side.Owner->File = side.File.get();
    return side;
  }
  static void Begin(TSide& Side) {
    Side.Owner->WriteLocked = true;
    Side.Owner->TransactionLocked = true;
    Side.File->StartTransaction();
  }
  static void End(TSide& Side, bool Commit) {
    if (Commit) {
      Side.File->Commit(false, true);
    } else {
      Side.File->Rollback();
    }
    Side.Owner->TransactionLocked = false;
    Side.Owner->WriteLocked = false;
  }
  // The values of Count rows from First as a filter's scan takes them: a cached buffer where there is
  // one, else the image of the run read past the cache, else (a row the run did not bring) the cache's
  // own way.
  static std::vector<int32_t> Scan(TFullRowsFile& File, int32_t First, int32_t Count, int32_t& Whole) {
    TZDBMemoryStream run(CharacterSetUnicode);
    EXPECT_TRUE(File.ReadRunPastCache(First, Count, run, Whole));
    const int32_t whole = Whole;
    std::vector<int32_t> values;
    for (int32_t i = 0; i < Count && First + i < File.GetNextNumber(); ++i) {
      if (File.FindCachedBuffer(First + i) != nullptr || i >= whole) {
        values.push_back(File.Value(First + i));
      } else {
        int32_t value = 0;
        std::memcpy(&value, run.GetMemory() + int64_t{i} * kRowSize + 4, sizeof value);
        values.push_back(value);
      }
    }
    return values;
  }
};

// The same transactions on a file that parks its appends and on one that queues them: every read in
// the middle of a transaction gives the model's value (rows parked, parked and changed again, read
// ahead across the first parked row, scanned past the cache), the parking file's cache stays within
// its capacity while the other's holds every appended row, and after each commit or rollback the two
// files are the same bytes. Rounds: a commit, a rollback of a long transaction, then one more commit
// on the same files; plain and enciphered.
TEST_F(ParkedAppendsTest, TransactionsWriteTheSameFileAsTheQueueAndReadTheirOwnRows) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TSide parked = MakeSide(u"Parked", true, encrypted);
    TSide queued = MakeSide(u"Queued", false, encrypted);
    std::map<int32_t, int32_t> model;
    for (TSide* side : {&parked, &queued}) {
      side->File->CreateAndOpen();
      for (int32_t n = 1; n <= 300; ++n) side->File->Append(n * 10);
      side->File->FlushTableFile(false);
    }
    for (int32_t n = 1; n <= 300; ++n) model[n] = n * 10;
    std::mt19937 random(encrypted ? 11 : 5);
    for (const bool commit : {true, false, true}) {
      SCOPED_TRACE(commit ? "commit" : "rollback");
      const std::map<int32_t, int32_t> before = model;
      const int32_t start = parked.File->GetNextNumber();
      // Past a large block's worth of parked images: the run grows from small pieces into blocks.
      const int32_t appends = static_cast<int32_t>(platform::LargeBlockSize / kRowSize) + 500;
      std::vector<TStep> steps;
      int32_t last = start - 1;
      while (static_cast<int32_t>(steps.size()) < appends * 2) {
        const int32_t kind = static_cast<int32_t>(random() % 20);
        const int32_t any = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(last));
        if (kind < 10) {
          steps.push_back({TStep::Append, ++last, static_cast<int32_t>(random())});
        } else if (kind < 13) {
          steps.push_back({TStep::Put, any, static_cast<int32_t>(random())});
        } else if (kind < 17) {
          steps.push_back({TStep::Read, any, 0});
        } else if (kind < 19) {
          // From a row of the file towards the parked ones, or from anywhere.
          steps.push_back({TStep::ReadAhead, kind == 17 ? std::max(1, start - 1 - static_cast<int32_t>(random() % 8)) : any, 0});
        } else {
          steps.push_back({TStep::Scan, std::max(1, std::min(any, start - 4)), 0});
        }
      }
      Begin(parked);
      Begin(queued);
      for (size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        for (TSide* side : {&parked, &queued}) {
          SCOPED_TRACE(side == &parked ? "parking file" : "queueing file");
          TFullRowsFile& file = *side->File;
          switch (step.Kind) {
            case TStep::Append:
              ASSERT_EQ(file.GetNextNumber(), step.Number) << i;
              file.Append(step.Value);
              break;
            case TStep::Put:
              file.Put(step.Number, step.Value);
              break;
            case TStep::Read:
            case TStep::ReadAhead:
              ASSERT_EQ(file.Value(step.Number, step.Kind == TStep::ReadAhead), model[step.Number]) << i << " " << step.Number;
              break;
            case TStep::Scan: {
              int32_t whole = 0;
              const std::vector<int32_t> values = Scan(file, step.Number, 40, whole);
              const int32_t expected = std::min(40, file.GetNextNumber() - step.Number);
              ASSERT_EQ(static_cast<int32_t>(values.size()), expected) << i;
              // The run brings the parked rows after those of the file.
              if (side == &parked) {
                ASSERT_EQ(whole, expected) << i;
              }
              for (int32_t k = 0; k < expected; ++k) ASSERT_EQ(values[static_cast<size_t>(k)], model[step.Number + k]) << i << " " << k;
              break;
            }
          }
        }
        if (step.Kind == TStep::Append || step.Kind == TStep::Put) model[step.Number] = step.Value;
      }
      EXPECT_GT(parked.File->GetParkedCount(), appends / 2);
      // The cache holds only the parked rows read again, far from a buffer for each parked row.
      int32_t cachedParked = 0;
      for (TZDBTableFileBuffer* b = parked.File->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
        cachedParked += parked.File->GetParked(b->GetNumber()) ? 1 : 0;
      }
      EXPECT_LT(cachedParked * 20, parked.File->GetParkedCount());
      EXPECT_GT(queued.File->GetBufferCount(), appends);
      End(parked, commit);
      End(queued, commit);
      if (!commit) model = before;
      EXPECT_EQ(parked.File->GetParkedCount(), 0);
      // Nothing cached past the last row: a rollback takes the parked rows' buffers with it.
      for (TZDBTableFileBuffer* b = parked.File->GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer()) {
        ASSERT_LE(b->GetNumber(), parked.File->GetLastNumber());
      }
      ASSERT_EQ(parked.File->GetLastNumber(), static_cast<int32_t>(model.size()));
      for (const auto& [n, v] : model) ASSERT_EQ(parked.File->Value(n, n % 5 == 0), v) << n;
      EXPECT_TRUE(Bytes("Parked.ZDBTbl") == Bytes("Queued.ZDBTbl"));
    }
    parked.File->Close();
    queued.File->Close();
    std::filesystem::remove(PathOf("Parked.ZDBTbl"));
    std::filesystem::remove(PathOf("Queued.ZDBTbl"));
  }
}

// A commit whose write of the parked rows fails half-way raises the flush error and leaves the file
// marked as being written, which the next open refuses as needing repair, as a failed write of queued
// rows does; the rollback then drops the parked rows, and no row the cache holds claims a change the
// file may lack.
TEST_F(ParkedAppendsTest, AFailedWriteOfParkedRowsLeavesNothingOfThemAndTheFileForRepair) {
  for (const bool parks : {true, false}) {
    SCOPED_TRACE(parks ? "parked" : "queued");
    TSide side = MakeSide(u"Failed", parks, false);
    TFullRowsFile& file = *side.File;
    file.CreateAndOpen();
    for (int32_t n = 1; n <= 20; ++n) file.Append(n);
    file.FlushTableFile(false);
    Begin(side);
    for (int32_t i = 0; i < 5000; ++i) file.Append(-i);
    file.Put(3, 333);
    EXPECT_EQ(file.GetParkedCount(), parks ? 5000 : 0);
    int writes = 0;
    fs_.BeforeWrite = [&](int64_t Offset, int64_t) { return Offset != 0 && ++writes == 2 ? ENOSPC : 0; };
    const EZDBException error = storagetest::EngineError([&] { file.Commit(false, true); });
    fs_.BeforeWrite = nullptr;
    EXPECT_EQ(error.GetErrorCode(), 601);
    EXPECT_EQ(writes, 2);
    try {
      End(side, false);
    } catch (const EZDBException&) {
      // The header read back says a write is under way.
    }
    side.Owner->TransactionLocked = false;
    side.Owner->WriteLocked = false;
    EXPECT_EQ(file.GetParkedCount(), 0);
    EXPECT_TRUE(file.CacheClean());
    for (int32_t n = 21; n <= 5020; ++n) ASSERT_FALSE(file.GetParked(n)) << n;
    file.Close();
    TSide again = MakeSide(u"Failed", parks, false);
    const std::string refusal = storagetest::EngineError([&] { again.File->Open(); }).what();
    EXPECT_NE(refusal.find(ToUtf8(ZDB_DETAIL_REPAIR_REQUIRED)), std::string::npos) << refusal;
    again.File.reset();
    std::filesystem::remove(PathOf("Failed.ZDBTbl"));
  }
}

}  // namespace
}  // namespace zdb::tablefiletest
