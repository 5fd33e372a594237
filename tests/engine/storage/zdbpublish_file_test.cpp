// The published-updates file: record framing, the whole 64-bit time stamp and older 56-byte headers,
// emptying, errors and verification.

#include <filesystem>

#include "rows_test_util.h"

namespace zdb::rowstest {
namespace {

// Drives TZDBPublishedUpdatesManager through real files and compares what it reads back with the
// raw bytes on disk. Open builds a fresh manager over the current owner name, Append writes one
// record through a memory stream, and Walk reads all records back in block order. Tests flush
// before they look at bytes or reopen, and where they damage a file they first destroy the
// manager, then edit the file, then call Open again. The owner is shared state: its name picks the
// file, and its time stamp can be raised by opening.
constexpr int32_t kBlock = 512;
constexpr int32_t kRegion = 16384;
// An engine time stamp of 2026 (milliseconds): far above 16 bits.
constexpr int64_t kStamp = 63900000123456;

// Blocks count from 1 and start after the 16384-byte header region, so block 2 lies at 16384 + 512
// = 16896.
int64_t BlockOffset(int32_t Number) { return kRegion + int64_t{Number - 1} * kBlock; }

class PublishFileTest : public RowsFileTest {
 protected:
  std::string FileName() const { return ToUtf8(owner_->Name) + ".ZDBPbl"; }
  // The old manager is destroyed before its successor is built, so two never stand on the same
  // file. Files holds a plain pointer and has to be set again for each new manager; log_ keeps the
  // ownership.
  void Open() {
    log_.reset();
    log_ = std::make_unique<TZDBPublishedUpdatesManager>(*owner_, kBlock);
    owner_->Files = {log_.get()};
    log_->CreateAndOpen();
  }
  void Append(const std::string& Record) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    stream.Write(Record.data(), static_cast<int32_t>(Record.size()));
    log_->WriteStream(stream);
  }
  // Every record from block 1, with the block each one starts at; End gets where the walk stopped.
  std::vector<std::pair<int32_t, std::string>> Walk(int32_t& End) {
    std::vector<std::pair<int32_t, std::string>> records;
    int32_t block = 1;
    // No increment is needed: ReadStream moves block to the one after the record it read. A record
    // in blocks 2 and 3 takes it from 2 to 4.
    while (block <= log_->GetLastNumber()) {
      const int32_t start = block;
      TZDBMemoryStream stream(CharacterSetUnicode);
      log_->ReadStream(block, stream);
      records.emplace_back(start, std::string(reinterpret_cast<const char*>(stream.GetMemory()),
                                              static_cast<size_t>(stream.GetSize())));
    }
    End = block;
    return records;
  }
  void TearDown() override {
    // The manager was built on *owner_, so it goes before the base fixture tears down.
    log_.reset();
    RowsFileTest::TearDown();
  }

  std::unique_ptr<TZDBPublishedUpdatesManager> log_;
};

TEST_F(PublishFileTest, RecordsFollowEachOtherFromBlockOne) {
  Open();
  int32_t end = 0;
  EXPECT_TRUE(Walk(end).empty());
  EXPECT_EQ(end, 1);
  const std::string big(1000, 'r');
  Append(std::string(10, 'a'));
  Append(big);
  Append("");
  log_->FlushTableFile(true);
  Open();
  const auto records = Walk(end);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], std::make_pair(1, std::string(10, 'a')));
  EXPECT_EQ(records[1], std::make_pair(2, big));
  EXPECT_EQ(records[2], std::make_pair(4, std::string()));
  EXPECT_EQ(end, 5);
  const std::string b = Bytes(FileName());
  // The 10-byte record takes block 1, the 1000-byte one blocks 2 and 3, and the empty one still
  // takes block 4.
  ASSERT_EQ(b.size(), static_cast<size_t>(kRegion + 4 * kBlock));
  const size_t second = static_cast<size_t>(BlockOffset(2));
  // A record's first block holds the next block, a flag of 1, the total length and its own share,
  // 13 bytes in all, which leaves 512 - 13 = 499 for data.
  EXPECT_EQ(IntAt(b, second), 3);
  EXPECT_EQ(b[second + 4], 1);
  EXPECT_EQ(IntAt(b, second + 5), 1000);
  EXPECT_EQ(IntAt(b, second + 9), 499);
  const size_t third = static_cast<size_t>(BlockOffset(3));
  // A continuation block has flag 0 and no total length, so its data starts at byte 9. It ends the
  // chain with link 0 and holds the remaining 1000 - 499 = 501 bytes.
  EXPECT_EQ(IntAt(b, third), 0);
  EXPECT_EQ(b[third + 4], 0);
  EXPECT_EQ(IntAt(b, third + 5), 501);
  EXPECT_EQ(b.substr(third + 9, 501), std::string(501, 'r'));
  EXPECT_EQ(IntAt(b, static_cast<size_t>(BlockOffset(4)) + 5), 0);

  const EZDBException e = storagetest::EngineError([&] {
    int32_t beyond = 5;
    TZDBMemoryStream stream(CharacterSetUnicode);
    log_->ReadStream(beyond, stream);
  });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_CORRUPT);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The table Customer is corrupt (Invalid published updates log block type found)");
  // A walk that lands inside a record finds a continuation block.
  int32_t inside = 3;
  TZDBMemoryStream stream(CharacterSetUnicode);
  EXPECT_EQ(storagetest::EngineError([&] { log_->ReadStream(inside, stream); }).GetErrorCode(), ZDB_ERROR_CORRUPT);
}

TEST_F(PublishFileTest, TheWholeTimeStampSurvivesAndRaisesTheEngines) {
  Open();
  // A new file is the bare header: the stamp at 54 to 61 and the "TS" mark at 62 and 63.
  EXPECT_EQ(Bytes(FileName()).size(), 64u);
  EXPECT_EQ(log_->GetLastTimeStamp(), 0);
  log_->SetLastTimeStamp(kStamp);
  EXPECT_TRUE(log_->GetModified());
  Append("change");
  log_->FlushTableFile(true);
  const std::string b = Bytes(FileName());
  int64_t stored = 0;
  std::memcpy(&stored, b.data() + 54, 8);
  EXPECT_EQ(stored, kStamp);
  EXPECT_EQ(b.substr(62, 2), "TS");
  // Cleared so that the value checked below can only come from opening the file.
  owner_->TimeStamp = 0;
  Open();
  EXPECT_EQ(log_->GetLastTimeStamp(), kStamp);
  EXPECT_EQ(owner_->TimeStamp, kStamp);

  // Altering the table carries the time stamp over; emptying the log restarts it.
  TZDBPublishedUpdatesManager copy(*owner_, kBlock);
  copy.InitializeHeader();
  copy.CopyHeaderFrom(*log_);
  EXPECT_EQ(copy.GetLastTimeStamp(), kStamp);
  log_->Empty();
  log_->FlushTableFile(true);
  Open();
  EXPECT_EQ(log_->GetLastTimeStamp(), 0);
  EXPECT_EQ(log_->GetLastNumber(), 0);
  Append("again");
  int32_t end = 0;
  EXPECT_EQ(Walk(end).size(), 1u);
  EXPECT_EQ(end, 2);
}

// Files of engines whose header ends at 56: only the low 16 bits of the time stamp were stored.
TEST_F(PublishFileTest, OlderShortHeadersAreReadZeroExtended) {
  struct TCase {
    const char* Name;
    bool Encrypted;
    bool WithRecords;
  };
  int32_t n = 0;
  for (const TCase& c : {TCase{"plain, empty", false, false}, TCase{"plain, records", false, true},
                         TCase{"enciphered, empty", true, false}, TCase{"enciphered, records", true, true}}) {
    SCOPED_TRACE(c.Name);
    // A name of its own gives each case a new file, P1 to P4.
    owner_->Name = FromUtf8("P" + std::to_string(++n));
    owner_->Encrypted = c.Encrypted;
    Open();
    log_->SetLastTimeStamp(kStamp);
    if (c.WithRecords) Append(std::string(700, 'x'));
    log_->FlushTableFile(true);
    log_.reset();
    // What the older engine leaves: nothing after byte 56, or never-written zeros up to the region.
    if (c.WithRecords) {
      // With records the file runs on past the header and can't be cut, so zeros wipe the stamp's
      // upper six bytes and the mark.
      Poke(FileName(), 56, std::string(8, '\0'));
    } else {
      std::filesystem::resize_file(PathOf(FileName()), 56);
    }
    owner_->TimeStamp = 0;
    Open();
    // The low 16 bits are 64064, above 32767, so a sign-extending read would give -1472 and fail
    // here.
    EXPECT_EQ(log_->GetLastTimeStamp(), kStamp & 0xFFFF);
    int32_t end = 0;
    const auto records = Walk(end);
    EXPECT_EQ(records.size(), c.WithRecords ? 1u : 0u);
    if (c.WithRecords) {
      EXPECT_EQ(records[0].second, std::string(700, 'x'));
    }
    // The next flush writes the whole header.
    log_->SetLastTimeStamp(kStamp + 1);
    log_->FlushTableFile(true);
    Open();
    EXPECT_EQ(log_->GetLastTimeStamp(), kStamp + 1);
  }
  owner_->Encrypted = false;
}

TEST_F(PublishFileTest, AHeaderShorterThanTheOlderOneIsRefused) {
  Open();
  log_.reset();
  // One byte short of 56, which leaves only half of the 16-bit stamp.
  std::filesystem::resize_file(PathOf(FileName()), 55);
  const EZDBException e = storagetest::EngineError([&] { Open(); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_CORRUPT);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The table Customer is corrupt (Error reading header from disk)");
}

TEST_F(PublishFileTest, VerificationFollowsEachRecord) {
  Open();
  Append(std::string(1000, 'a'));  // blocks 1, 2
  Append("b");                     // block 3
  log_->FlushTableFile(true);
  log_.reset();
  // Block 2 ended its chain with link 0; now the chain runs 1, 2, 1 without end. The manager is
  // already gone, so the next Open reads the changed link from the file.
  Poke(FileName(), BlockOffset(2), Int(1));  // the record's second block points back at its first
  Open();
  bool found = false;
  ASSERT_TRUE(log_->Verify(found, false));
  EXPECT_TRUE(found);
  std::vector<std::string> messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Verification error for the Customer table file " + PathOf(FileName()) +
                             " (Recursive next published updates log block pointer (1)) - Not Fixed");
  EXPECT_EQ(owner_->Statuses.back(), u"Verifying published updates (structure-only)");
  // The first pass only reported; this one repairs. The flush and reopen then show that the repair
  // reached the file and that the undamaged record "b" can still be read after it.
  ASSERT_TRUE(log_->Verify(found, true));
  log_->FlushTableFile(true);
  Open();
  found = false;
  ASSERT_TRUE(log_->Verify(found, false));
  EXPECT_FALSE(found);
  int32_t end = 0;
  const auto records = Walk(end);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].second, "b");
}

}  // namespace
}  // namespace zdb::rowstest
