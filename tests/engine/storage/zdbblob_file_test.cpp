// The BLOB file: block layout and splits, rewrites in place, row versions, damaged chains, and chain
// verification with repair.

#include "rows_test_util.h"

namespace zdb::rowstest {
namespace {

const std::string kBlobs = "Customer.ZDBBlb";
constexpr int32_t kBlock = 512;
constexpr int32_t kRegion = 4096;

// Block numbers start at 1 and the first block sits at the end of the 4096-byte region, so block 4
// begins at 4096 + 3 x 512 = 5632. The widening to 64 bits comes before the multiplication, so a
// large block number cannot overflow.
int64_t BlockOffset(int32_t Number) { return kRegion + int64_t{Number - 1} * kBlock; }

// Fixture over a table opened with 512-byte BLOB blocks. The helpers go through the BLOB manager,
// while the tests use Bytes and Poke to look at or change the file itself; a poke needs a Flush
// before it and a newly opened table after it.
class BlobFileTest : public RowsFileTest {
 protected:
  void SetUp() override {
    RowsFileTest::SetUp();
    OpenTable(kBlock);
  }
  // Block is a by-value copy that WriteStream updates: 0 asks for a new chain, an existing first
  // block asks for a rewrite. The result is the first block of the chain as WriteStream leaves it.
  int32_t Write(int32_t Version, int32_t Block, const std::string& Value) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    stream.Write(Value.data(), static_cast<int32_t>(Value.size()));
    blobs_->WriteStream(Version, Block, stream);
    return Block;
  }
  // The position check holds ReadStream to handing back a rewound stream, so a caller can read the
  // value from its start.
  std::string ReadValue(int32_t Version, int32_t Block) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    blobs_->ReadStream(Version, Block, stream);
    EXPECT_EQ(stream.GetPosition(), 0);
    return std::string(reinterpret_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
  }
  // Sizes of the blocks of the chain that starts at Block.
  std::vector<int32_t> ChainSizes(int32_t Block) {
    // The walk follows the next links alone and ignores the total size, so it also shows linked
    // blocks that are no longer part of the value. The limit of 50 ends it on a chain that loops.
    std::vector<int32_t> sizes;
    while (Block > 0 && sizes.size() < 50) {
      TZDBBlobBlock* block = blobs_->GetBlock(Block, false, 0);
      sizes.push_back(block->GetSize());
      Block = block->GetNextNumber();
      blobs_->PutBlock(block);
    }
    return sizes;
  }
  static std::string Pattern(size_t Count) {
    std::string s(Count, '\0');
    // Neither 495 nor 503 is a multiple of 26, so a block with the wrong part of the value shows:
    // the second block starts at byte 495, and 495 % 26 = 1 gives 'b'.
    for (size_t i = 0; i < Count; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }
};

TEST_F(BlobFileTest, ValuesSplitIntoBlocksByTheirHeaders) {
  // Before the first value the file holds only its 56 header bytes; it is not padded to the 4096
  // where blocks begin.
  EXPECT_EQ(Bytes(kBlobs).size(), 56u);
  struct TCase {
    size_t Size;
    std::vector<int32_t> Sizes;
  };
  // A first block has a 17-byte header and room for 512 - 17 = 495 bytes; a continuation has a
  // 9-byte header and room for 503. So 496 bytes spill one byte into a second block, and 1000
  // split as 495 + 503 + 2.
  for (const TCase& c : {TCase{495, {495}}, TCase{496, {495, 1}}, TCase{1000, {495, 503, 2}}, TCase{0, {0}}}) {
    SCOPED_TRACE(c.Size);
    const std::string value = Pattern(c.Size);
    const int32_t first = Write(3, 0, value);
    EXPECT_EQ(ChainSizes(first), c.Sizes);
    EXPECT_EQ(ReadValue(3, first), value);
  }
  Reopen();
  // The 1000-byte value is the third written: blocks 4, 5 and 6.
  EXPECT_EQ(ReadValue(3, 4), Pattern(1000));
  const std::string b = Bytes(kBlobs);
  // The four values take 1 + 2 + 3 + 1 = 7 blocks, and the file ends exactly after the last one.
  ASSERT_EQ(b.size(), static_cast<size_t>(kRegion + 7 * kBlock));
  const size_t first = static_cast<size_t>(BlockOffset(4));
  // First block layout: next block at 0, type 1 at 4, row version at 5, total size at 9, size in
  // this block at 13, data from 17.
  EXPECT_EQ(IntAt(b, first), 5);
  EXPECT_EQ(b[first + 4], 1);
  EXPECT_EQ(IntAt(b, first + 5), 3);
  EXPECT_EQ(IntAt(b, first + 9), 1000);
  EXPECT_EQ(IntAt(b, first + 13), 495);
  EXPECT_EQ(b.substr(first + 17, 495), Pattern(495));
  const size_t second = static_cast<size_t>(BlockOffset(5));
  // A continuation has type 0 and carries neither version nor total size, so its own size follows
  // the type at 5 and the data starts at 9.
  EXPECT_EQ(IntAt(b, second), 6);
  EXPECT_EQ(b[second + 4], 0);
  EXPECT_EQ(IntAt(b, second + 5), 503);
  EXPECT_EQ(b.substr(second + 9, 503), Pattern(1000).substr(495, 503));
  const size_t third = static_cast<size_t>(BlockOffset(6));
  // A next number of 0 ends the chain.
  EXPECT_EQ(IntAt(b, third), 0);
  EXPECT_EQ(IntAt(b, third + 5), 2);
  // The empty value still has its first block.
  const size_t empty = static_cast<size_t>(BlockOffset(7));
  EXPECT_EQ(b[empty + 4], 1);
  EXPECT_EQ(IntAt(b, empty + 9), 0);
  EXPECT_EQ(ReadValue(3, 7), "");
}

TEST_F(BlobFileTest, ARewriteKeepsItsFirstBlock) {
  const int32_t first = Write(1, 0, Pattern(1000));
  ASSERT_EQ(first, 1);
  EXPECT_EQ(Write(2, first, "tiny"), 1);
  // The surplus blocks stay linked and mean nothing.
  EXPECT_EQ(ChainSizes(1), (std::vector<int32_t>{4, 503, 2}));
  EXPECT_EQ(ReadValue(2, 1), "tiny");
  // A longer value goes on through the old chain and extends it at the end of the file.
  EXPECT_EQ(Write(2, first, Pattern(2000)), 1);
  // The two old continuations are reused and one block is added: 495 + 503 + 503 = 1501, which
  // leaves 499 for block 4. The third block's size grows from 2 to 503.
  EXPECT_EQ(ChainSizes(1), (std::vector<int32_t>{495, 503, 503, 499}));
  EXPECT_EQ(blobs_->GetLastNumber(), 4);
  Reopen();
  EXPECT_EQ(ReadValue(2, 1), Pattern(2000));
}

TEST_F(BlobFileTest, AValueOfAnotherRowVersionIsADeletedRow) {
  const int32_t first = Write(5, 0, "content");
  struct TCase {
    const char* Name;
    int32_t Version;
    int32_t Block;
  };
  for (const TCase& c : {TCase{"other version", 6, first}, TCase{"beyond the file", 5, 2}}) {
    SCOPED_TRACE(c.Name);
    TZDBMemoryStream stream(CharacterSetUnicode);
    // The stream starts with content so that the size check below proves a failed read empties it
    // and leaves no stale bytes to be taken for the value.
    stream.Write("stale", 5);
    const EZDBException e = storagetest::EngineError([&] { blobs_->ReadStream(c.Version, c.Block, stream); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_ROW_DELETED);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The row has been deleted since last cached for the table Customer");
    EXPECT_EQ(stream.GetSize(), 0);
  }
  EXPECT_EQ(ReadValue(5, first), "content");
}

TEST_F(BlobFileTest, DamagedChainsAreCorruptErrors) {
  struct TCase {
    const char* Name;
    int64_t Offset;
    std::string Data;
    int32_t Version;  // the version to read with
    std::string Detail;
  };
  const std::string missing = "Cannot find BLOB block during retrieval from cache";
  // Each case damages the chain 1, 2, 3 of a 1000-byte value. After two blocks only 998 bytes are
  // read, so the reader still has to follow block 2's link. The empty block linked to itself adds
  // no bytes, so its read must end in an error instead of going round forever.
  const std::vector<TCase> cases = {
      {"continuation of type 1", BlockOffset(2) + 4, "\x01", 1, "Invalid BLOB block type found"},
      {"first of type 0", BlockOffset(1) + 4, std::string(1, '\0'), 0, "Invalid BLOB block type found"},
      {"total beyond the chain", BlockOffset(1) + 9, Int(1200), 1, missing},
      {"total beyond the file", BlockOffset(1) + 9, Int(2000000000), 1, missing},
      {"negative total", BlockOffset(1) + 9, Int(-1), 1, missing},
      {"size beyond the block", BlockOffset(2) + 5, Int(600), 1, "Invalid BLOB block size found"},
      {"chain back to its start", BlockOffset(2), Int(1), 1, "Invalid BLOB block type found"},
      {"empty block linked to itself", BlockOffset(2), Int(2) + std::string(1, '\0') + Int(0), 1, missing},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new name per case gives each one files of its own, so damage from one case cannot reach
    // the next.
    owner_->Name = FromUtf8("B" + std::to_string(++n));
    OpenTable(kBlock);
    ASSERT_EQ(Write(1, 0, Pattern(1000)), 1);
    Flush();
    Poke("B" + std::to_string(n) + ".ZDBBlb", c.Offset, c.Data);
    // Opening the table again makes the read meet the poked bytes instead of blocks cached by the
    // write.
    OpenTable(kBlock);
    TZDBMemoryStream stream(CharacterSetUnicode);
    const EZDBException e = storagetest::EngineError([&] { blobs_->ReadStream(c.Version, 1, stream); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_CORRUPT);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The table B" + std::to_string(n) + " is corrupt (" + c.Detail + ")");
    // Every block fetched was released.
    for (int32_t k = 1; k <= 3; ++k) {
      if (const TZDBTableFileBuffer* b = blobs_->FindCachedBuffer(k)) {
        EXPECT_EQ(b->GetUseCount(), 0);
      }
    }
  }
}

TEST_F(BlobFileTest, VerificationReportsAndRepairsEachChain) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, std::string>> Pokes;
    std::vector<std::string> Findings;
    // Messages the repairing run gives beyond those of the run that only reports, because one
    // repair can expose another error.
    size_t MoreWhenRepairing = 0;
  };
  const std::vector<TCase> cases = {
      {"last block back to the first", {{BlockOffset(3), Int(1)}}, {"Recursive next BLOB block pointer (1)"}},
      {"next beyond the file", {{BlockOffset(3), Int(99)}}, {"Invalid next BLOB block pointer (99)"}},
      {"size beyond the block", {{BlockOffset(2) + 5, Int(600)}}, {"Invalid BLOB block 2 size (600) for start BLOB block 1"}},
      {"total above the chain", {{BlockOffset(1) + 9, Int(5000)}}, {"Invalid total size (5000) for start BLOB block 1"}},
      {"chain cut after its first block",
       {{BlockOffset(1), Int(0)}},
       {"Invalid total size (1000) for start BLOB block 1", "Invalid BLOB block 2 type (0) for start BLOB block 2"},
       // Repaired to a first block, block 2 holds 8 bytes less: its size is repaired too.
       1},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    owner_->Name = FromUtf8("V" + std::to_string(++n));
    const std::string file = "V" + std::to_string(n) + ".ZDBBlb";
    OpenTable(kBlock);
    ASSERT_EQ(Write(1, 0, Pattern(1000)), 1);
    // A second, undamaged chain in block 4 shows at the end that repairing the first one leaves
    // its neighbour readable.
    ASSERT_EQ(Write(1, 0, "second"), 4);
    Flush();
    for (const auto& [offset, data] : c.Pokes) Poke(file, offset, data);
    OpenTable(kBlock);
    // Empties the message list so that only the findings of the next run are counted.
    TakeMessages();
    bool found = false;
    ASSERT_TRUE(blobs_->Verify(found, false));
    EXPECT_TRUE(found);
    std::vector<std::string> messages = TakeMessages();
    ASSERT_EQ(messages.size(), c.Findings.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i], "Verification error for the V" + std::to_string(n) + " table file " + PathOf(file) +
                                 " (" + c.Findings[i] + ") - Not Fixed");
    }
    EXPECT_EQ(owner_->Statuses.back(), u"Verifying BLOBs (structure-only)");
    // Finding the same errors again also shows that the reporting run changed nothing in the file.
    ASSERT_TRUE(blobs_->Verify(found, true));
    EXPECT_EQ(TakeMessages().size(), c.Findings.size() + c.MoreWhenRepairing);
    Reopen();
    // The flag is still true from the earlier runs, so it is cleared for the last check to speak
    // for this run alone.
    found = false;
    ASSERT_TRUE(blobs_->Verify(found, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadValue(1, 4), "second");
  }
}

TEST_F(BlobFileTest, AReadThatMeetsAnotherSessionsWriteStartsOver) {
  ASSERT_EQ(Write(1, 0, std::string(1000, 'o')), 1);
  Flush();
  // A second session without a lock on the table: it sees changes only through the update counter.
  TTableOwner readerOwner(*files_, dir_);
  TZDBBlobManager reader(readerOwner, kBlock);
  readerOwner.Files = {&reader};
  reader.Open();
  reader.PutBlock(reader.GetBlock(1, false, 0));  // only the first block is cached
  // The rewrite keeps row version 1 and first block 1, so neither tells the reader that its cached
  // block is old. Without starting over, it would join 495 old bytes to new ones from blocks 2 and
  // 3.
  ASSERT_EQ(Write(1, 1, std::string(1000, 'n')), 1);
  Flush();
  TZDBMemoryStream stream(CharacterSetUnicode);
  reader.ReadStream(1, 1, stream);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetMemory()), 1000), std::string(1000, 'n'));
  // All three blocks of the chain are cached once each; the restart leaves no second copy of block
  // 1.
  EXPECT_EQ(reader.GetBufferCount(), 3);
}

}  // namespace
}  // namespace zdb::rowstest
