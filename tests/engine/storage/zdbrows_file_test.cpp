// The rows file: header and row layout, the free chain, counters, row locks between processes, the
// navigator's moves and changes, and row verification with repair.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "rows_test_util.h"

namespace zdb::rowstest {
namespace {

const std::string kRows = "Customer.ZDBTbl";
constexpr int32_t kRowSize = 80;  // 17 + 5 + 43 + 5 + 9 = 79, rounded to 8
constexpr int32_t kRegion = 16384;

int64_t RowOffset(int32_t Number) { return kRegion + int64_t{Number - 1} * kRowSize; }

TEST_F(RowsFileTest, HeaderAndRowLieAtTheirOffsets) {
  OpenTable();
  EXPECT_EQ(rows_->GetFileName(), u"Customer.ZDBTbl");
  EXPECT_EQ(rows_->ActualHeaderSize(), 96);  // 54 + 21 + 4 x 4 = 91
  EXPECT_EQ(Bytes(kRows).size(), 96u);
  const int64_t before = CurrentTimestamp(false);
  Insert(u"Ann", 42);
  Insert(u"Bob", 7);
  Flush();
  const std::string b = Bytes(kRows);
  ASSERT_EQ(b.size(), static_cast<size_t>(kRegion + 2 * kRowSize));
  EXPECT_EQ(IntAt(b, 54), 2);  // RowCount
  EXPECT_EQ(IntAt(b, 58), 2);  // LastRowID
  EXPECT_EQ(IntAt(b, 62), 2);  // LastVersion
  EXPECT_EQ(b[66], 0);         // Status
  int64_t updated = 0;
  std::memcpy(&updated, b.data() + 67, 8);
  EXPECT_GE(updated, before);
  EXPECT_LE(updated, CurrentTimestamp(false));
  EXPECT_EQ(b.substr(75, 21), std::string(21, '\0'));  // four LastValues of seed 0, then padding
  // Row 2: chain link, status, version, update counter, internal counter, then the RowID.
  const size_t r = static_cast<size_t>(RowOffset(2));
  EXPECT_EQ(IntAt(b, r + 0), 0);
  EXPECT_EQ(b[r + 4], 0);
  EXPECT_EQ(IntAt(b, r + 5), 2);
  EXPECT_EQ(IntAt(b, r + 9), 1);
  EXPECT_EQ(IntAt(b, r + 13), 0);
  EXPECT_EQ(b[r + 17], 1);
  EXPECT_EQ(IntAt(b, r + 18), 2);
  EXPECT_EQ(b.substr(r + 22, 9), std::string("\x01\x03\x00"
                                             "B\0o\0b\0",
                                             9));
  EXPECT_EQ(b[r + 65], 1);
  EXPECT_EQ(IntAt(b, r + 66), 7);

  Reopen();
  EXPECT_EQ(rows_->GetRowCount(), 2);
  EXPECT_EQ(rows_->LastRowID(), 2);
  EXPECT_EQ(rows_->LastVersion(), 2);
  EXPECT_EQ(rows_->GetUpdated(), updated);
  const TRowRead second = Read(2);
  EXPECT_EQ(second.RowID, 2);
  EXPECT_EQ(second.Name, "Bob");
  EXPECT_EQ(second.Amount, 7);
}

TEST_F(RowsFileTest, TheFreeChainIsAStack) {
  OpenTable();
  for (int32_t i = 1; i <= 10; ++i) ASSERT_EQ(Insert(u"row", i), i);
  Delete(5);
  Delete(9);
  EXPECT_EQ(rows_->GetStoredNextFreeNumber(), 9);
  EXPECT_EQ(HeaderOf(9).Next, 5);
  EXPECT_EQ(HeaderOf(5).Next, 0);
  EXPECT_EQ(HeaderOf(9).Status, 1);
  EXPECT_EQ(rows_->GetRowCount(), 8);
  Reopen();  // the chain lives in the file
  EXPECT_EQ(rows_->GetStoredNextFreeNumber(), 9);
  EXPECT_EQ(Insert(u"x", 100), 9);
  EXPECT_EQ(Insert(u"y", 101), 5);
  EXPECT_EQ(rows_->GetStoredNextFreeNumber(), 0);
  EXPECT_EQ(Insert(u"z", 102), 11);
  EXPECT_EQ(rows_->GetRowCount(), 11);
  // A reused slot is live again, with its update counter going on from the delete.
  const TRowHeader h = HeaderOf(9);
  EXPECT_EQ(h.Status, 0);
  EXPECT_EQ(h.Next, 0);
  EXPECT_EQ(h.UpdateCounter, 1);
  EXPECT_EQ(Read(9).Amount, 100);
  EXPECT_EQ(Read(9).RowID, 11);
}

TEST_F(RowsFileTest, AReusedRowWritesItsBlobsIntoTheDeletedRowsBlocks) {
  OpenTable(512);
  ASSERT_EQ(Insert(u"a", 1, std::string(1000, 'a')), 1);  // blocks 1, 2, 3
  ASSERT_EQ(Insert(u"b", 2, std::string(10, 'b')), 2);    // block 4
  EXPECT_EQ(blobs_->GetLastNumber(), 4);
  Delete(1);
  ASSERT_EQ(Insert(u"c", 3, std::string(600, 'c')), 1);
  EXPECT_EQ(blobs_->GetLastNumber(), 4);  // nothing appended: the old chain holds 600 bytes
  Reopen();
  EXPECT_EQ(Read(1).Photo, std::string(600, 'c'));
  EXPECT_EQ(nav_->GetRowValues().GetRowValue(3)->GetBlobBlockNumber(), 1);
  EXPECT_EQ(Read(2).Photo, std::string(10, 'b'));
  // A row appended at the end starts a chain of its own.
  ASSERT_EQ(Insert(u"d", 4, std::string(5, 'd')), 3);
  EXPECT_EQ(blobs_->GetLastNumber(), 5);
  EXPECT_EQ(Read(3).Photo, std::string(5, 'd'));
  EXPECT_EQ(Read(1).Photo, std::string(600, 'c'));
}

// An appended row holds nothing but what its insert wrote, whether its buffer is made for it or
// taken over from a row written out before, whose bytes it still holds: the name's room past a short
// name, a NULL photo and the padding stay zero in the file.
TEST_F(RowsFileTest, AnAppendedRowHoldsNoBytesOfTheRowItsBufferHeldBefore) {
  constexpr int32_t kSet = 200;
  struct TCase {
    const char* Name;
    int32_t MaxBufferSize;
    bool Reused;
  };
  for (const TCase& c : {TCase{"buffers taken over", 0, true}, TCase{"buffers made for each row", 1 << 20, false}}) {
    SCOPED_TRACE(c.Name);
    // A new table in the emptied folder.
    nav_.reset();
    rows_.reset();
    blobs_.reset();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    owner_->MaxBufferSize = c.MaxBufferSize;
    OpenTable();
    for (int32_t i = 1; i <= kSet; ++i) ASSERT_EQ(Insert(u"abcdefghijklmnopqrst", 1000 + i, "photo"), i);
    Flush();
    const int32_t cached = rows_->GetBufferCount();
    for (int32_t i = kSet + 1; i <= 2 * kSet; ++i) ASSERT_EQ(Insert(u"x", i), i);
    // Each appended row that did not add a buffer took over one written before.
    if (c.Reused) {
      EXPECT_LT(rows_->GetBufferCount(), cached + kSet / 2);
    } else {
      EXPECT_EQ(rows_->GetBufferCount(), cached + kSet);
    }
    Flush();
    const std::string b = Bytes(kRows);
    ASSERT_EQ(b.size(), static_cast<size_t>(kRegion + 2 * kSet * kRowSize));
    for (int32_t i = kSet + 1; i <= 2 * kSet; ++i) {
      const size_t r = static_cast<size_t>(RowOffset(i));
      ASSERT_EQ(b.substr(r + 22, 5), std::string("\x01\x01\x00x\0", 5)) << i;
      ASSERT_EQ(b.substr(r + 27, 38), std::string(38, '\0')) << i;
      ASSERT_EQ(b[r + 65], 1) << i;
      ASSERT_EQ(IntAt(b, r + 66), i) << i;
      ASSERT_EQ(b.substr(r + 70, 10), std::string(10, '\0')) << i;
    }
    Reopen();
    EXPECT_EQ(Read(2 * kSet).Name, "x");
    EXPECT_EQ(Read(2 * kSet).Photo, "");
    EXPECT_EQ(Read(kSet).Photo, "photo");
  }
}

TEST_F(RowsFileTest, EmptyKeepsTheLastVersion) {
  OpenTable();
  for (int32_t i = 1; i <= 3; ++i) Insert(u"r", i);
  Delete(2);
  rows_->Empty();
  Flush();
  EXPECT_EQ(Bytes(kRows).size(), static_cast<size_t>(kRegion));
  Reopen();
  EXPECT_EQ(rows_->GetRowCount(), 0);
  EXPECT_EQ(rows_->LastRowID(), 0);
  EXPECT_EQ(rows_->LastVersion(), 3);
  EXPECT_EQ(rows_->GetStoredNextFreeNumber(), 0);
  EXPECT_EQ(Insert(u"n", 9), 1);
  EXPECT_EQ(HeaderOf(1).Version, 4);
  EXPECT_EQ(Read(1).RowID, 1);
}

TEST_F(RowsFileTest, IdentityValuesStartAtTheSeedAndWrapToTheIncrement) {
  struct TCase {
    int32_t Seed;
    int32_t Increment;
    int32_t SetTo;  // INT_MIN: leave the seed
    int32_t Expected;
  };
  for (const TCase& c : {TCase{0, 1, INT_MIN, 1}, TCase{100, 10, INT_MIN, 110}, TCase{0, 1, INT_MAX, 1},
                         TCase{0, 5, INT_MAX - 2, 5}, TCase{0, 1, INT_MAX - 1, INT_MAX}}) {
    SCOPED_TRACE(testing::Message() << c.Seed << "/" << c.Increment << "/" << c.SetTo);
    TRowsTable table;
    table.Add(u"__RowID", DataTypeInteger);
    table.AddIdentity(u"Code", c.Seed, c.Increment);
    TZDBRowsetManager rows(*owner_, table);
    rows.InitializeHeader();
    EXPECT_EQ(rows.LastValues()[1], c.Seed);
    if (c.SetTo != INT_MIN) rows.SetLastValue(1, c.SetTo);
    EXPECT_EQ(rows.GetLastValue(1), c.Expected);
  }
}

TEST_F(RowsFileTest, InsertedIdentityValuesRaiseTheLastValue) {
  table_.AddIdentity(u"Code", 0, 1);
  OpenTable();
  auto insertCode = [&](int32_t Code) {
    auto row = rows_->CreateNewRow();
    TZDBRowsetRowValues values(*rows_, CharacterSetUnicode);
    values.SetRow(row.get());
    values.Clear();
    values.GetRowValue(0)->SetAsInteger(rows_->GetLastRowID());
    values.GetRowValue(4)->SetAsInteger(Code);
    int32_t number = 0;
    int32_t counter = 0;
    nav_->Insert(rows_->GetLastVersion(), values, number, counter);
  };
  insertCode(500);
  insertCode(300);
  EXPECT_EQ(rows_->LastValues()[4], 500);
  Reopen();
  EXPECT_EQ(rows_->LastValues()[4], 500);
  EXPECT_EQ(rows_->GetLastValue(4), 501);
  // A last value below a stored one is reported, and repaired to the highest.
  rows_->SetLastValue(4, 10);
  bool found = false;
  ASSERT_TRUE(rows_->Verify(found, true));
  EXPECT_TRUE(found);
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("(Invalid last row identity value (10)) - Fixed"), std::string::npos) << messages[0];
  EXPECT_EQ(rows_->LastValues()[4], 500);
}

TEST_F(RowsFileTest, CopyHeaderFromKeepsTheIdentitiesThatStay) {
  table_.AddIdentity(u"A", 0, 1);  // 4
  table_.AddIdentity(u"B", 0, 1);  // 5
  table_.AddIdentity(u"C", 0, 1);  // 6
  OpenTable();
  Insert(u"r", 1);
  rows_->SetLastValue(4, 10);
  rows_->SetLastValue(5, 20);
  rows_->SetLastValue(6, 30);
  rows_->SetStatus(3);

  TRowsTable altered;
  altered.Add(u"__RowID", DataTypeInteger)->SetOldPosition(0);
  altered.AddIdentity(u"B", 7, 1)->SetOldPosition(5);    // stays an identity: carried over
  TZDBColumn* c = altered.AddIdentity(u"C", 7, 1);      // restarts
  c->SetOldPosition(6);
  c->SetAlterRestartIdentity(true);
  altered.AddIdentity(u"D", 7, 1)->SetOldPosition(-1);  // new
  altered.AddIdentity(u"E", 7, 1)->SetOldPosition(1);   // was not an identity column
  altered.Add(u"A", DataTypeInteger)->SetOldPosition(4);  // no identity any more
  TZDBRowsetManager rebuilt(*owner_, altered);
  rebuilt.InitializeHeader();
  rebuilt.CopyHeaderFrom(*rows_);
  EXPECT_EQ(rebuilt.LastValues(), (std::vector<int32_t>{0, 20, 7, 7, 7, 0}));
  EXPECT_EQ(rebuilt.LastRowID(), 1);
  EXPECT_EQ(rebuilt.LastVersion(), 1);
  EXPECT_EQ(rebuilt.GetStatus(), 3);
  EXPECT_TRUE(rebuilt.GetModified());
}

TEST_F(RowsFileTest, AWrappedRowIDStillInUseIsACounterExhaustedError) {
  OpenTable();
  rows_->SetLastRowID(INT_MAX);
  table_.UsedRowIDs = {1, 2};
  const EZDBException e = storagetest::EngineError([&] { rows_->GetLastRowID(); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FULL);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "The table Customer is full (The row ID counter is exhausted: the next row ID 1 is still in use)");
  EXPECT_EQ(rows_->LastRowID(), INT_MAX);  // unchanged: the next attempt meets the same row
  table_.UsedRowIDs = {2};
  EXPECT_EQ(rows_->GetLastRowID(), 1);
  EXPECT_EQ(storagetest::EngineError([&] { rows_->GetLastRowID(); }).GetErrorCode(), ZDB_ERROR_FULL);
  table_.UsedRowIDs.clear();
  EXPECT_EQ(rows_->GetLastRowID(), 2);
}

// The file never reaches the row locks past the locked size: an append that would is refused, with
// the room for exactly as many rows as fit whole (a few bytes more are no room for another), again
// after a freed row is taken instead, and after the file is opened again.
TEST_F(RowsFileTest, ARowPastTheLockedSizeIsRefusedAsFull) {
  struct Case {
    int32_t Room;
    int32_t Slack;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {2, kRowSize - 1}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("room for " + std::to_string(c.Room) + " rows and " + std::to_string(c.Slack) + " bytes");
    nav_.reset();
    rows_.reset();
    blobs_.reset();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    files_->MaximumLockedFileSize = kRegion + int64_t{c.Room} * kRowSize + c.Slack;
    OpenTable();
    const auto refused = [&] {
      const EZDBException e = storagetest::EngineError([&] { Insert(u"over", 99); });
      EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FULL);
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The table Customer is full (" + PathOf(kRows) + ")");
      EXPECT_EQ(rows_->GetRowCount(), c.Room);
      EXPECT_EQ(rows_->GetNextNumber(), c.Room + 1);
    };
    for (int32_t i = 1; i <= c.Room; ++i) EXPECT_EQ(Insert(u"a", i), i);
    refused();
    if (c.Room > 0) {
      Delete(1);
      EXPECT_EQ(Insert(u"again", 1), 1) << "a freed row is no append";
      refused();
    }
    Reopen();
    refused();
  }
}

TEST_F(RowsFileTest, RowLocksConflictBetweenProcessesOnTheSameRowOnly) {
  OpenTable();
  for (int32_t i = 1; i <= 6; ++i) Insert(u"r", i);
  Flush();
  ASSERT_TRUE(rows_->LockRow(5));
  // The other process opens the table through a file manager of its own.
  auto other = [&]() {
    TRowsFileManager files(nullptr, fs_);
    TTableOwner owner(files, dir_);
    TZDBRowsetManager rows(owner, table_);
    rows.Open();
    int result = 0;
    // The lock is one byte at the locked size + the row number.
    const int fd = ::open((dir_ + "/" + kRows).c_str(), O_RDWR);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = files.GetMaximumLockedFileSize() + 5;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) result |= 4;
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = files.GetMaximumLockedFileSize() + 4;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) result |= 8;
    ::close(fd);
    if (rows.LockRow(5)) result |= 1;
    if (rows.LockRow(6)) result |= 2;
    return result;
  };
  EXPECT_EQ(storagetest::RunChild(other), 2 | 4 | 8);
  // Within the process a second manager of the table conflicts too.
  {
    TZDBRowsetManager second(*owner_, table_);
    second.Open();
    EXPECT_FALSE(second.LockRow(5));
    EXPECT_TRUE(second.LockRow(4));
    EXPECT_TRUE(second.UnlockRow(4));
  }
  ASSERT_TRUE(rows_->UnlockRow(5));
  EXPECT_FALSE(rows_->UnlockRow(5));
  EXPECT_EQ(storagetest::RunChild(other), 1 | 2 | 8);
}

TEST_F(RowsFileTest, NavigatorMovesInPhysicalOrder) {
  table_.GetColumns().GetColumn(0)->SetHidden(true);
  OpenTable();
  bool changes = false;
  EXPECT_FALSE(nav_->First(changes));
  EXPECT_TRUE(nav_->GetBoF());
  EXPECT_TRUE(nav_->GetEoF());
  EXPECT_FALSE(nav_->GotoNumber(1, 0, changes));
  const char16_t* names[] = {u"Ann", u"Bob", u"Cid", u"Dan", u"Eve"};
  for (int32_t i = 0; i < 5; ++i) Insert(names[i], (i + 1) * 10);
  Reopen();

  ASSERT_TRUE(nav_->First(changes));
  EXPECT_EQ(nav_->GetRowNumber(), 1);
  EXPECT_TRUE(nav_->GetBoF());
  std::vector<int32_t> seen;
  while (nav_->Next(changes)) seen.push_back(nav_->GetRowValues().GetRowValue(2)->GetAsInteger());
  EXPECT_EQ(seen, (std::vector<int32_t>{20, 30, 40, 50}));
  EXPECT_TRUE(nav_->GetEoF());
  EXPECT_EQ(nav_->GetRowNumber(), 5);
  // Next on the last row reads nothing.
  const int64_t hits = rows_->GetHits();
  const int64_t misses = rows_->GetMisses();
  EXPECT_FALSE(nav_->Next(changes));
  EXPECT_TRUE(nav_->GetEoF());
  EXPECT_EQ(rows_->GetHits(), hits);
  EXPECT_EQ(rows_->GetMisses(), misses);

  seen.clear();
  while (nav_->Prior(changes)) seen.push_back(nav_->GetRowNumber());
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_TRUE(nav_->GetBoF());
  EXPECT_FALSE(changes);

  ASSERT_TRUE(nav_->Last(changes));
  EXPECT_EQ(nav_->GetRowNumber(), 5);
  EXPECT_TRUE(nav_->GetEoF());

  struct TGoto {
    int32_t To;
    int32_t Number;
    bool BoF;
    bool EoF;
  };
  for (const TGoto& g : {TGoto{0, 1, true, false}, TGoto{-7, 1, true, false}, TGoto{99, 5, false, true},
                         TGoto{3, 3, false, false}}) {
    SCOPED_TRACE(g.To);
    EXPECT_TRUE(nav_->GotoNumber(g.To, 1, changes));
    EXPECT_EQ(nav_->GetRowNumber(), g.Number);
    EXPECT_EQ(nav_->GetBoF(), g.BoF);
    EXPECT_EQ(nav_->GetEoF(), g.EoF);
  }

  // Search by Name: free rows are passed over; no match leaves the last row current with EoF.
  Delete(2);
  TZDBValues search(CharacterSetUnicode);
  search.Add(std::make_unique<TZDBContainedValue>(CharacterSetUnicode).release());
  auto name = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  name->SetDataType(DataTypeCharacter);
  name->SetLength(20);
  TZDBContainedValue* wanted = name.get();
  search.Add(name.release());
  struct TSearch {
    const char16_t* Name;
    int32_t Result;
    int32_t Number;
    bool EoF;
  };
  for (const TSearch& s : {TSearch{u"Dan", 0, 4, false}, TSearch{u"Bob", 1, 5, true}, TSearch{u"Zed", 1, 5, true}}) {
    SCOPED_TRACE(ToUtf8(s.Name));
    nav_->ResetPosition();
    wanted->SetAsString(s.Name);
    EXPECT_EQ(nav_->Search(search, 0, false, changes), s.Result);
    EXPECT_EQ(nav_->GetRowNumber(), s.Number);
    EXPECT_EQ(nav_->GetEoF(), s.EoF);
  }
}

// A row read on its own from the file brings in the aligned run of rows around it (4 KB of 80-byte
// rows: 51) with the same read, while the cache (64 rows here) has room for every one of them; without
// the room the row is read alone. A run over rows the cache holds changed leaves them as they are, and
// one that passes the end of the file into rows appended in memory stops at the end of the file.
TEST_F(RowsFileTest, ARowReadOnItsOwnBringsTheRunAroundItWhileTheCacheHasRoom) {
  OpenTable();
  constexpr int32_t Rows = 120;
  constexpr int32_t Run = 4096 / kRowSize;
  for (int32_t i = 1; i <= Rows; ++i) Insert(u"r", i);
  Reopen();
  ASSERT_EQ(rows_->GetBufferBucketCount(), 64);
  int64_t reads = rows_->GetReads();
  EXPECT_EQ(Read(60).Amount, 60);
  EXPECT_EQ(rows_->GetReads(), reads + 1);
  EXPECT_EQ(rows_->GetBufferCount(), Run);
  for (int32_t n = Run + 1; n <= 2 * Run; ++n) EXPECT_EQ(Read(n).Amount, n);
  EXPECT_EQ(rows_->GetReads(), reads + 1);
  // Rows 1 to 51 would not fit beside the run held: each row is a read of its own.
  EXPECT_EQ(Read(20).Amount, 20);
  EXPECT_EQ(Read(21).Amount, 21);
  EXPECT_EQ(rows_->GetReads(), reads + 3);
  EXPECT_EQ(rows_->GetBufferCount(), Run + 2);

  Reopen();
  // Row 121 in the file with Amount 121 and changed to 1210 in the cache; rows 122 and 123 appended
  // in the cache only.
  EXPECT_EQ(Insert(u"r", 121), 121);
  Flush();
  bool changes = false;
  ASSERT_TRUE(nav_->GotoNumber(121, 0, changes));
  nav_->GetRowValues().GetRowValue(2)->SetAsInteger(1210);
  int32_t counter = 0;
  nav_->Update(nav_->GetRowValues(), 121, counter);
  EXPECT_EQ(Insert(u"r", 122), 122);
  EXPECT_EQ(Insert(u"r", 123), 123);
  reads = rows_->GetReads();
  EXPECT_EQ(Read(110).Amount, 110);
  EXPECT_EQ(rows_->GetReads(), reads + 1);
  for (int32_t n = 2 * Run + 1; n <= Rows; ++n) EXPECT_EQ(Read(n).Amount, n);
  EXPECT_EQ(Read(121).Amount, 1210);
  EXPECT_EQ(Read(122).Amount, 122);
  EXPECT_EQ(Read(123).Amount, 123);
  EXPECT_EQ(rows_->GetReads(), reads + 1);
  Reopen();
  EXPECT_EQ(Read(121).Amount, 1210);
  EXPECT_EQ(Read(123).Amount, 123);

  // The rows a session without a lock brought in beside the one it asked for go with the rest of its
  // cache once another session wrote the table.
  TTableOwner readerOwner(*files_, dir_);
  TZDBRowsetManager reader(readerOwner, table_);
  readerOwner.Files = {&reader};
  reader.Open();
  TZDBRowsetNavigator walk(reader);
  auto amount = [&](int32_t Number) {
    EXPECT_TRUE(walk.GotoNumber(Number, 0, changes));
    return walk.GetRowValues().GetRowValue(2)->GetAsInteger();
  };
  EXPECT_EQ(amount(60), 60);
  reads = reader.GetReads();
  EXPECT_EQ(amount(75), 75);
  EXPECT_EQ(reader.GetReads(), reads);
  ASSERT_TRUE(nav_->GotoNumber(75, 0, changes));
  nav_->GetRowValues().GetRowValue(2)->SetAsInteger(750);
  nav_->Update(nav_->GetRowValues(), 75, counter);
  Flush();
  EXPECT_TRUE(reader.CheckForChanges());
  EXPECT_EQ(amount(75), 750);
  EXPECT_EQ(amount(76), 76);
  EXPECT_FALSE(changes);
}

// A navigator made after another went takes that one's row and values while the table's columns are
// as they were (the owner's stamp): it starts where a new one does (no row, every value NULL) and
// reads every row as a new one does, with the BLOB of the row it reads, not of the row the other
// stood on. Parts of other columns and of an owner that cannot tell (stamp 0) are not taken, and no
// more than a few are kept.
TEST_F(RowsFileTest, ANavigatorTakesTheRowAndValuesOfOneThatWentForTheSameColumns) {
  table_.ColumnsStamp = 1;
  OpenTable();
  Insert(u"Ann", 10, "photo of Ann");
  Insert(u"Bob", 20);
  Insert(u"Cid", 30, "photo of Cid");
  EXPECT_EQ(Read(1).Photo, "photo of Ann");
  const TZDBRowsetRowValues* values = &nav_->GetRowValues();
  nav_.reset();
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 1u);
  nav_ = std::make_unique<TZDBRowsetNavigator>(*rows_);
  EXPECT_EQ(&nav_->GetRowValues(), values);
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 0u);
  EXPECT_EQ(nav_->GetRowNumber(), 0);
  EXPECT_EQ(nav_->GetRow().GetStatus(), TZDBRowsetRow::StatusLive);
  EXPECT_FALSE(nav_->GetRow().GetModified());
  for (int32_t i = 0; i < nav_->GetRowValues().GetCount(); ++i)
    EXPECT_TRUE(nav_->GetRowValues().GetRowValue(i)->GetNull()) << i;
  const struct {
    int32_t Number;
    const char* Name;
    int32_t Amount;
    const char* Photo;
  } reads[] = {{2, "Bob", 20, ""}, {3, "Cid", 30, "photo of Cid"}, {1, "Ann", 10, "photo of Ann"}, {2, "Bob", 20, ""}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.Number);
    const TRowRead read = Read(r.Number);
    EXPECT_EQ(read.RowID, r.Number);
    EXPECT_EQ(read.Name, r.Name);
    EXPECT_EQ(read.Amount, r.Amount);
    EXPECT_EQ(read.Photo, r.Photo);
  }
  {
    std::vector<std::unique_ptr<TZDBRowsetNavigator>> many;
    for (size_t i = 0; i < TZDBRowsetManager::KeptNavigatorParts + 3; ++i)
      many.push_back(std::make_unique<TZDBRowsetNavigator>(*rows_));
  }
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), TZDBRowsetManager::KeptNavigatorParts);
  // The columns changed: the next navigator takes nothing and the kept parts go; its own are kept.
  table_.ColumnsStamp = 2;
  auto changed = std::make_unique<TZDBRowsetNavigator>(*rows_);
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 0u);
  EXPECT_NE(&changed->GetRowValues(), values);
  changed.reset();
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 1u);
  // Columns that change while a navigator lives leave it parts of the old ones: they are not kept.
  table_.ColumnsStamp = 3;
  auto during = std::make_unique<TZDBRowsetNavigator>(*rows_);
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 0u);
  table_.ColumnsStamp = 4;
  during.reset();
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 0u);
  table_.ColumnsStamp = 0;
  { TZDBRowsetNavigator untold(*rows_); }
  EXPECT_EQ(rows_->GetKeptNavigatorPartsCount(), 0u);
}

// A temporary table keeps its first appends of a transaction cached (64 KB of them) and parks the
// rest, though the cache would hold them all (a large result is such a table): each walk reads every
// row back, rows changed after they went in among them, in the transaction, past its commit (the run
// waits in memory), once the next transaction's start wrote the run, and from the file alone, a walk
// over the parked rows without taking a buffer for each.
TEST_F(RowsFileTest, ATemporaryTablesAppendsParkPastItsFirstRowsAndEveryWalkReadsThemBack) {
  owner_->Temporary = true;
  owner_->ExclusiveLocked = true;
  owner_->MaxBufferSize = 1 << 20;
  OpenTable();
  constexpr int32_t Rows = 2000;
  constexpr int32_t CachedRows = 65536 / kRowSize;
  ASSERT_LT(Rows, rows_->GetBufferBucketCount());
  auto begin = [&] {
    owner_->TransactionLocked = true;
    rows_->StartTransaction();
    blobs_->StartTransaction();
  };
  auto commit = [&] {
    rows_->Commit(false, true);
    blobs_->Commit(false, true);
    owner_->TransactionLocked = false;
  };
  begin();
  std::map<int32_t, int32_t> expected;
  for (int32_t i = 1; i <= Rows; ++i) {
    ASSERT_EQ(Insert(u"r", i * 10), i);
    expected[i] = i * 10;
  }
  EXPECT_EQ(rows_->GetParkedCount(), Rows - CachedRows);
  EXPECT_LE(rows_->GetBufferCount(), CachedRows + 1);
  for (const int32_t number : {7, CachedRows + 1, 1500, Rows}) {
    bool changes = false;
    ASSERT_TRUE(nav_->GotoNumber(number, 0, changes));
    nav_->GetRowValues().GetRowValue(2)->SetAsInteger(number * 7);
    int32_t counter = 0;
    nav_->Update(nav_->GetRowValues(), number, counter);
    expected[number] = number * 7;
  }
  auto walks = [&](const char* When) {
    SCOPED_TRACE(When);
    struct TWay {
      const char* Name;
      std::function<bool(TZDBRowsetNavigator&, bool&)> Start;
      std::function<bool(TZDBRowsetNavigator&, bool&)> Move;
    };
    const TWay ways[] = {
        {"forward", [](TZDBRowsetNavigator& N, bool& C) { return N.First(C); },
         [](TZDBRowsetNavigator& N, bool& C) { return N.Next(C); }},
        {"backward", [](TZDBRowsetNavigator& N, bool& C) { return N.Last(C); },
         [](TZDBRowsetNavigator& N, bool& C) { return N.Prior(C); }},
        {"by number", [](TZDBRowsetNavigator& N, bool& C) { return N.GotoNumber(1, 1, C); },
         [](TZDBRowsetNavigator& N, bool& C) {
           return N.GetRowNumber() < Rows && N.GotoNumber(N.GetRowNumber() + 1, 1, C);
         }},
        // Every third row, then back from the end: no move is a step of a walk.
        {"at random",
         [](TZDBRowsetNavigator& N, bool& C) { return N.GotoNumber(2, 0, C); },
         [](TZDBRowsetNavigator& N, bool& C) {
           const int32_t n = N.GetRowNumber();
           const int32_t next = n % 3 == 2 ? (n + 3 <= Rows ? n + 3 : Rows - Rows % 3) : n - 3;
           return next >= 1 && N.GotoNumber(next, 0, C);
         }},
    };
    for (const TWay& way : ways) {
      SCOPED_TRACE(way.Name);
      const bool random = std::string(way.Name) == "at random";
      const int32_t cached = rows_->GetBufferCount();
      TZDBRowsetNavigator walk(*rows_);
      bool changes = false;
      std::map<int32_t, int32_t> seen;
      for (bool on = way.Start(walk, changes); on; on = way.Move(walk, changes)) {
        ASSERT_EQ(seen.count(walk.GetRowNumber()), 0u) << walk.GetRowNumber();
        seen[walk.GetRowNumber()] = walk.GetRowValues().GetRowValue(2)->GetAsInteger();
      }
      EXPECT_FALSE(changes);
      // A walk copies parked rows from the run into its own row.
      if (rows_->GetParkedCount() > 0 && !random) {
        EXPECT_LE(rows_->GetBufferCount(), cached + 1);
      }
      std::map<int32_t, int32_t> wanted = expected;
      if (random) std::erase_if(wanted, [](const auto& Row) { return Row.first % 3 == 1; });
      EXPECT_EQ(seen, wanted);
    }
  };
  walks("in the transaction");
  commit();
  EXPECT_EQ(rows_->GetParkedCount(), Rows - CachedRows);
  walks("past the commit");
  begin();
  EXPECT_EQ(rows_->GetParkedCount(), 0);
  walks("once written");
  commit();
  Flush();
  rows_->DiscardBuffers(false);
  walks("from the file");
}

TEST_F(RowsFileTest, AMoveThatMeetsAnotherSessionsWriteStopsWherePositioned) {
  OpenTable();
  for (int32_t i = 1; i <= 20; ++i) Insert(u"r", i);
  Flush();
  // A second session reading without a lock on the table.
  TTableOwner readerOwner(*files_, dir_);
  TZDBRowsetManager reader(readerOwner, table_);
  readerOwner.Files = {&reader};
  reader.Open();
  TZDBRowsetNavigator nav(reader);
  bool changes = false;
  ASSERT_TRUE(nav.First(changes));  // reads ahead: rows 1 .. 16 are cached
  ASSERT_TRUE(nav.GotoNumber(16, 0, changes));
  ASSERT_EQ(reader.FindCachedBuffer(17), nullptr);

  bool moved = nav_->GotoNumber(17, 0, changes);
  ASSERT_TRUE(moved);
  nav_->GetRowValues().GetRowValue(2)->SetAsInteger(1700);
  int32_t counter = 0;
  nav_->Update(nav_->GetRowValues(), 17, counter);
  Flush();

  EXPECT_FALSE(nav.Next(changes));
  EXPECT_TRUE(changes);
  EXPECT_EQ(nav.GetRowNumber(), 16);
  EXPECT_EQ(nav.GetRowValues().GetRowValue(2)->GetAsInteger(), 16);
  EXPECT_EQ(reader.GetBufferCount(), 0);  // the stale cache is gone
  ASSERT_TRUE(nav.Next(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(nav.GetRowValues().GetRowValue(2)->GetAsInteger(), 1700);
}

// A walk over more rows than the cache holds reads the rows the cache lacks past it, a run at a time,
// forward and backward: it sees the rows the cache holds changed and not written yet, a row deleted,
// rows changed ahead of it during the walk (in the cache, or written and let go by it), and takes no
// buffer of the cache for the rows it reads past it.
TEST_F(RowsFileTest, AWalkOverMoreRowsThanTheCacheReadsPastItAndSeesEveryChange) {
  OpenTable();
  // Past two runs of the reads past the cache (64 KB of 80-byte rows).
  constexpr int32_t Rows = 2000;
  for (int32_t i = 1; i <= Rows; ++i) Insert(u"r", i);
  Reopen();
  ASSERT_GT(Rows, 4 * rows_->GetBufferBucketCount());
  std::map<int32_t, int32_t> expected;
  for (int32_t i = 1; i <= Rows; ++i) expected[i] = i;
  // The aligned runs of rows (4 KB of 80-byte rows) that a read of a changed row may bring in with it.
  constexpr int32_t Run = 4096 / kRowSize;
  std::set<int32_t> touchedRuns;
  auto update = [&](int32_t Number, int32_t Amount) {
    bool changes = false;
    touchedRuns.insert((Number - 1) / Run);
    ASSERT_TRUE(nav_->GotoNumber(Number, 0, changes));
    nav_->GetRowValues().GetRowValue(2)->SetAsInteger(Amount);
    int32_t counter = 0;
    nav_->Update(nav_->GetRowValues(), Number, counter);
    expected[Number] = Amount;
  };
  update(5, 500);
  update(1200, 12000);
  touchedRuns.insert((1500 - 1) / Run);
  Delete(1500);
  expected[1500] = -1;
  // Forward and backward by Next and Prior, then forward by moves to the next number (as an index
  // walk over rows in its order moves).
  struct TWay {
    const char* Name;
    bool Forward;
    bool ByNumber;
    // Changes made when the walk reaches a row: in the cache only, or written with the cache let go.
    std::map<int32_t, std::function<void()>> During;
  };
  const TWay ways[] = {
      {"forward", true, false,
       {{300, [&] { update(600, 6000); }},
        {1000, [&] {
           update(1100, 11000);
           update(1900, 19000);
           Flush();
           rows_->DiscardBuffers(false);
           update(1950, 19500);
         }}}},
      {"backward", false, false,
       {{1700, [&] { update(1300, 13000); }},
        {900, [&] {
           update(800, 8000);
           update(30, 3000);
           Flush();
           rows_->DiscardBuffers(false);
           update(20, 2000);
         }}}},
      {"by number", true, true,
       {{100, [&] { update(200, 2001); }},
        {850, [&] {
           update(860, 8601);
           Flush();
           rows_->DiscardBuffers(false);
         }}}},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    TZDBRowsetNavigator walk(*rows_);
    bool changes = false;
    std::map<int32_t, int32_t> seen;
    auto note = [&] {
      const int32_t number = walk.GetRowNumber();
      seen[number] = walk.GetRow().GetStatus() == TZDBRowsetRow::StatusFree
                         ? -1
                         : walk.GetRowValues().GetRowValue(2)->GetAsInteger();
      if (const auto change = way.During.find(number); change != way.During.end()) change->second();
    };
    ASSERT_TRUE(way.Forward ? walk.First(changes) : walk.Last(changes));
    note();
    auto move = [&] {
      if (!way.ByNumber) return way.Forward ? walk.Next(changes) : walk.Prior(changes);
      return walk.GetRowNumber() < Rows && walk.GotoNumber(walk.GetRowNumber() + 1, 1, changes);
    };
    while (move()) note();
    EXPECT_FALSE(changes);
    EXPECT_EQ(seen, expected);
    // The read-ahead of the first move and the rows changed, with the runs their reads brought in,
    // are all the cache holds: a walk through the cache would have left the rows it passed there.
    const int32_t ahead = rows_->GetMaxReadAheadBuffers() + 1;
    for (int32_t n = 1; n <= Rows; ++n) {
      if (rows_->FindCachedBuffer(n) == nullptr) continue;
      const bool firstMove = way.Forward ? n <= ahead : n > Rows - ahead;
      EXPECT_TRUE(firstMove || touchedRuns.count((n - 1) / Run) != 0) << n;
    }
  }
}

// A walk past the cache of a session without a lock meets another session's write at its next read
// of a run and stops where it stood, then goes on with the rows written; a run read before a write
// goes once the session's change check has found the write.
TEST_F(RowsFileTest, AWalkPastTheCacheMeetsAnotherSessionsWrite) {
  OpenTable();
  constexpr int32_t Rows = 2000;
  for (int32_t i = 1; i <= Rows; ++i) Insert(u"r", i);
  Flush();
  auto write = [&](int32_t Number, int32_t Amount) {
    bool changes = false;
    ASSERT_TRUE(nav_->GotoNumber(Number, 0, changes));
    nav_->GetRowValues().GetRowValue(2)->SetAsInteger(Amount);
    int32_t counter = 0;
    nav_->Update(nav_->GetRowValues(), Number, counter);
    Flush();
  };
  TTableOwner readerOwner(*files_, dir_);
  TZDBRowsetManager reader(readerOwner, table_);
  readerOwner.Files = {&reader};
  reader.Open();
  ASSERT_GT(Rows, reader.GetBufferBucketCount());
  TZDBRowsetNavigator walk(reader);
  bool changes = false;
  auto amount = [&] { return walk.GetRowValues().GetRowValue(2)->GetAsInteger(); };
  ASSERT_TRUE(walk.First(changes));
  while (walk.GetRowNumber() < 100) ASSERT_TRUE(walk.Next(changes));
  // Lands after the walk read the run it stands in, before it reads the run that holds row 1000.
  write(1000, 10000);
  int32_t at = walk.GetRowNumber();
  while (walk.Next(changes)) {
    ASSERT_EQ(walk.GetRowNumber(), at + 1);
    ASSERT_EQ(amount(), ++at);
  }
  ASSERT_TRUE(changes);
  EXPECT_EQ(walk.GetRowNumber(), at);
  EXPECT_LT(at, 1000);
  while (walk.GetRowNumber() < 1000) ASSERT_TRUE(walk.Next(changes)) << walk.GetRowNumber();
  EXPECT_EQ(amount(), 10000);
  // Row 1001 lies in the run just read.
  write(1001, 10010);
  EXPECT_TRUE(reader.CheckForChanges());
  ASSERT_TRUE(walk.Next(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(walk.GetRowNumber(), 1001);
  EXPECT_EQ(amount(), 10010);
}

TEST_F(RowsFileTest, UpdateKeepsTheVersionAndRewritesTheBlobInPlace) {
  OpenTable(512);
  Insert(u"a", 1, std::string(1000, 'x'));
  bool changes = false;
  ASSERT_TRUE(nav_->GotoNumber(1, 0, changes));
  TZDBRowsetRowValues& values = nav_->GetRowValues();
  values.GetRowValue(2)->SetAsInteger(77);
  TZDBMemoryStream* photo = values.GetRowValue(3)->GetBlobStream();
  photo->SetSize(0);
  photo->Write("short", 5);
  int32_t counter = 0;
  nav_->Update(values, 1, counter);
  EXPECT_EQ(counter, 2);
  Reopen();
  const TRowRead r = Read(1);
  EXPECT_EQ(r.Amount, 77);
  EXPECT_EQ(r.Photo, "short");
  EXPECT_EQ(HeaderOf(1).Version, 1);
  EXPECT_EQ(nav_->GetRowValues().GetRowValue(3)->GetBlobBlockNumber(), 1);
  EXPECT_EQ(blobs_->GetLastNumber(), 3);
}

TEST_F(RowsFileTest, ChangingAFreeRowIsRefusedAndTheChainStaysWhole) {
  OpenTable();
  for (int32_t i = 1; i <= 3; ++i) Insert(u"r", i);
  Delete(2);
  int32_t counter = 0;
  for (bool update : {false, true}) {
    SCOPED_TRACE(update);
    const EZDBException e = storagetest::EngineError([&] {
      if (update) {
        nav_->Update(nav_->GetRowValues(), 2, counter);
      } else {
        nav_->Delete(nav_->GetRowValues(), 2, counter);
      }
    });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_ROW_DELETED);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "The row has been deleted since last cached for the table Customer");
  }
  EXPECT_EQ(rows_->GetStoredNextFreeNumber(), 2);
  EXPECT_EQ(HeaderOf(2).Next, 0);
  EXPECT_EQ(rows_->GetRowCount(), 2);
  EXPECT_EQ(Insert(u"n", 4), 2);
  EXPECT_EQ(Insert(u"m", 5), 4);
}

// A table of 10 rows with rows 2, 5 and 9 deleted (chain 9 -> 5 -> 2), damaged one way, verified,
// repaired and verified again.
TEST_F(RowsFileTest, VerificationReportsAndRepairsEachDamage) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, int32_t>> Pokes;  // offset, int32 value
    std::vector<std::string> Findings;
    std::vector<int32_t> ChainAfterRepair;
  };
  const auto row = [](int32_t Number, int32_t Field) { return RowOffset(Number) + Field; };
  const std::vector<TCase> cases = {
      {"chain loops", {{row(5, 0), 9}}, {"Recursive next row pointer (9)"}, {9, 5, 2}},
      {"head at a live row", {{45, 3}}, {"Invalid next free row pointer (3)"}, {9, 5, 2}},
      {"free link out of range", {{row(9, 0), 50}}, {"Invalid next free row pointer (50)"}, {9, 5, 2}},
      {"live row with a link", {{row(4, 0), 7}}, {"Invalid next row pointer (7)"}, {9, 5, 2}},
      {"negative version", {{row(3, 5), -5}}, {"Invalid row 3 version (-5)"}, {9, 5, 2}},
      {"negative update counter", {{row(6, 9), -1}}, {"Invalid row 6 update counter (-1)"}, {9, 5, 2}},
      {"RowID seen before", {{row(7, 18), 1}}, {"Invalid row 7 ID (1)"}, {9, 5, 2}},
      {"RowID zero", {{row(8, 18), 0}}, {"Invalid row 8 ID (0)"}, {9, 5, 2}},
      {"row count", {{54, 99}}, {"Invalid row count (99)"}, {9, 5, 2}},
      {"last RowID", {{58, 3}}, {"Invalid last row ID (3)"}, {9, 5, 2}},
      {"last version", {{62, 2}}, {"Invalid last row version (2)"}, {9, 5, 2}},
      {"negative counters",
       {{58, -2}, {62, -3}, {row(3, 5), -5}, {row(8, 18), 0}},
       {"Invalid row 3 version (-5)", "Invalid row 8 ID (0)", "Invalid last row ID (-2)", "Invalid last row version (-3)"},
       {9, 5, 2}},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    owner_->Name = FromUtf8("T" + std::to_string(++n));
    const std::string file = "T" + std::to_string(n) + ".ZDBTbl";
    OpenTable();
    for (int32_t i = 1; i <= 10; ++i) Insert(u"r", i);
    Delete(2);
    Delete(5);
    Delete(9);
    Flush();
    nav_.reset();
    rows_.reset();
    for (const auto& [offset, value] : c.Pokes) Poke(file, offset, Int(value));
    OpenTable();
    TakeMessages();

    bool found = false;
    ASSERT_TRUE(rows_->Verify(found, false));
    EXPECT_TRUE(found);
    std::vector<std::string> messages = TakeMessages();
    ASSERT_EQ(messages.size(), c.Findings.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i], "Verification error for the T" + std::to_string(n) + " table file " + PathOf(file) +
                                 " (" + c.Findings[i] + ") - Not Fixed");
    }
    ASSERT_EQ(owner_->Statuses.back(), u"Verifying rows (structure-only)");

    found = false;
    ASSERT_TRUE(rows_->Verify(found, true));
    EXPECT_TRUE(found);
    messages = TakeMessages();
    ASSERT_EQ(messages.size(), c.Findings.size());
    EXPECT_NE(messages[0].find(") - Fixed"), std::string::npos);
    Reopen();
    found = false;
    ASSERT_TRUE(rows_->Verify(found, false));
    EXPECT_FALSE(found) << (TakeMessages().empty() ? "" : "still damaged");
    std::vector<int32_t> chain;
    for (int32_t k = rows_->GetStoredNextFreeNumber(); k != 0 && chain.size() < 20; k = HeaderOf(k).Next) {
      chain.push_back(k);
    }
    EXPECT_EQ(chain, c.ChainAfterRepair);
    EXPECT_EQ(rows_->GetRowCount(), 7);
  }
}

TEST_F(RowsFileTest, VerificationStopsWhenCancelled) {
  OpenTable();
  for (int32_t i = 1; i <= 4; ++i) Insert(u"r", i);
  Flush();
  owner_->Cancel = true;
  bool found = false;
  EXPECT_FALSE(rows_->Verify(found, false));
  EXPECT_FALSE(found);
  EXPECT_EQ(owner_->Progress, (std::vector<int32_t>{25}));
}

}  // namespace
}  // namespace zdb::rowstest
