// The server's request handlers between the engine's remote client and a real local session over
// loopback: tables and cursors in row blocks, row edits, statements with their callbacks, store files,
// and the handles and byte counts a client can get wrong.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdbserver_handlers_common.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/local/server_handlers_fixture.h"

namespace zdb::servertest {
namespace {

// The row block at the end of a reply whose cursor state starts at StateAt.
struct TBlock {
  bool Bof = false;
  bool Eof = false;
  // In bytes, not rows: the number of entries times the size of one entry.
  int32_t Size = 0;
  std::vector<int32_t> RowNumbers;
  // The offset inside the block of the entry the client is to stand on: 0 after a forward read,
  // the start of the last entry after a backward one.
  int32_t Trailer = 0;
  size_t End = 0;  // the offset just after the trailer
};

// Copies the four bytes because an offset in a reply need not be aligned for an integer. There is
// no range check here, so At + 4 must lie within Bytes.
int32_t IntAt(const std::vector<uint8_t>& Bytes, size_t At) {
  int32_t value = 0;
  std::memcpy(&value, Bytes.data() + At, 4);
  return value;
}

// Walks the reply by fixed sizes. The cursor state takes 22 bytes, so with StateAt 0 the two flags
// are at 22 and 23, the block's size at 24 and the first entry at 28. The trailer follows the last
// entry.
TBlock BlockAt(const std::vector<uint8_t>& Reply, size_t StateAt, int32_t EntrySize) {
  constexpr size_t stateSize = 4 + 1 + 8 + 1 + 4 + 4;
  size_t at = StateAt + stateSize;
  TBlock block;
  block.Bof = Reply.at(at) != 0;
  block.Eof = Reply.at(at + 1) != 0;
  block.Size = IntAt(Reply, at + 2);
  at += 6;
  // Every entry begins with its row number, so stepping by EntrySize collects the numbers without
  // decoding the rows. A size of three entries gives three numbers.
  for (int32_t offset = 0; offset < block.Size; offset += EntrySize) block.RowNumbers.push_back(IntAt(Reply, at + offset));
  at += static_cast<size_t>(block.Size);
  block.Trailer = IntAt(Reply, at);
  block.End = at + 4;
  return block;
}

class ServerCursorTest : public ServerHandlersTest {
 protected:
  // IDs are given out from 1 in insertion order. The tests rely on this when they compare row
  // numbers in a block with IDs read through the cursor.
  void MakeItems(int32_t Rows, const std::string& Table = "Items") {
    Run("CREATE TABLE " + Table + " (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
    for (int32_t i = 1; i <= Rows; ++i)
      Run("INSERT INTO " + Table + " (ID, Name) VALUES (" + std::to_string(i) + ", 'Item " + std::to_string(i) + "')");
  }
  // The row count is set before the first move, so the first block already has the wanted size.
  // The caller gets a reference to the cursor, and tests that have to free it themselves delete it
  // through its address.
  TZDBRemoteCursor& OpenItems(int32_t RowsToRead, const std::string& Table = "Items") {
    auto* cursor = dynamic_cast<TZDBRemoteCursor*>(db_->OpenTable(u"", FromUtf8(Table), false, false));
    EXPECT_NE(cursor, nullptr);
    cursor->SetRowsToRead(RowsToRead);
    return *cursor;
  }
  // The 4 added bytes are the row number that stands in front of each row in a block.
  int32_t EntrySize(TZDBCursor& Cursor) { return Cursor.GetColumns().GetRowsetRowSize() + 4; }
  // Reads into a new row each time, so nothing from an earlier read can be mistaken for the
  // current one. The cursor must be on a row.
  int32_t CurrentID(TZDBCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*row, false);
    return row->GetValues().GetItem(Cursor.GetColumns().IndexOf(Cursor.GetColumns().FindColumn(u"ID", true)))->GetAsInteger();
  }
  // Runs the cursor from the first row to the end and leaves it there. A caller that needs a
  // current row afterwards has to move it again.
  std::vector<int32_t> AllIDs(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) ids.push_back(CurrentID(Cursor));
    return ids;
  }
};

TEST_F(ServerCursorTest, NextRowNearTheEndGivesTheRowsLeftAndAForwardTrailer) {
  MakeItems(13);
  TZDBRemoteCursor& cursor = OpenItems(10);
  cursor.First();
  // Nine steps lead from row 1 to row 10, the last of the first block, so the client needs nothing
  // from the server until the next move.
  for (int i = 0; i < 9; ++i) cursor.Next();
  ASSERT_EQ(CurrentID(cursor), 10);
  // Counted just before the tenth step, so the difference of one belongs to that step alone.
  const int before = peer_.Count(ZDB_REQUEST_NEXT_ROW);
  cursor.Next();
  EXPECT_EQ(peer_.Count(ZDB_REQUEST_NEXT_ROW), before + 1);
  // Taken before the cursor moves again, since a later request would put its own reply in this
  // place.
  const std::vector<uint8_t> reply = LastReply();
  const TBlock block = BlockAt(reply, 0, EntrySize(cursor));
  EXPECT_EQ(block.RowNumbers, (std::vector<int32_t>{11, 12, 13}));
  // Row 13 is the last of the table and is in this block, yet the end is not reported. It is
  // reached only by the Next after row 13, as the end of the test shows.
  EXPECT_FALSE(block.Eof);
  EXPECT_EQ(block.Trailer, 0);
  // Nothing follows the trailer, so the reply carries no leftover bytes.
  EXPECT_EQ(block.End, reply.size());
  EXPECT_EQ(CurrentID(cursor), 11);
  cursor.Next();
  cursor.Next();
  EXPECT_EQ(CurrentID(cursor), 13);
  cursor.Next();
  EXPECT_TRUE(cursor.GetEoF());
}

// The connection's rows stream keeps its memory from one block to the next: each block, smaller or
// larger than the one before it, and one past the stream's first 64 KB, holds its own rows only.
TEST_F(ServerCursorTest, EachBlockHoldsOnlyItsOwnRowsWhateverTheBlockBeforeIt) {
  Run("CREATE TABLE Wide (ID INTEGER NOT NULL PRIMARY KEY, Text VARCHAR(1024))");
  for (int32_t i = 1; i <= 95; ++i)
    Run("INSERT INTO Wide (ID, Text) VALUES (" + std::to_string(i) + ", 'Row " + std::to_string(i) + "')");
  TZDBRemoteCursor& cursor = OpenItems(80, "Wide");
  const int32_t entry = EntrySize(cursor);
  // Makes sure the test does what it is for: 80 entries must be larger than the stream's starting
  // block, or the stream would never have to grow.
  ASSERT_GT(80 * entry, TZDBServerRequestContext::RowsStreamBlockSize);
  const int32_t text = cursor.GetColumns().IndexOf(cursor.GetColumns().FindColumn(u"Text", true));
  auto numbers = [](int32_t From, int32_t To) {
    std::vector<int32_t> all;
    for (int32_t i = From; i <= To; ++i) all.push_back(i);
    return all;
  };
  // Compares the size in bytes as well as the row numbers, and then the end of the reply. Bytes
  // left in the stream by a larger block before would show up in one of the two.
  auto checkBlock = [&](const std::vector<int32_t>& Expected) {
    const std::vector<uint8_t> reply = LastReply();
    const TBlock block = BlockAt(reply, 0, entry);
    EXPECT_EQ(block.RowNumbers, Expected);
    EXPECT_EQ(block.Size, static_cast<int32_t>(Expected.size()) * entry);
    EXPECT_EQ(block.End, reply.size());
  };
  cursor.First();
  checkBlock(numbers(1, 80));
  for (int32_t id = 1; id <= 95; ++id) {
    ASSERT_FALSE(cursor.GetEoF()) << id;
    // The rows are checked one by one through the client too, so a block with the right row
    // numbers but another row's text would be found.
    ASSERT_EQ(CurrentID(cursor), id);
    std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, false);
    ASSERT_EQ(row->GetValues().GetItem(text)->GetAsString(), u"Row " + IntToText(id));
    cursor.Next();
    // The block after the large one: the rows left, fewer than a block.
    if (id == 80) checkBlock(numbers(81, 95));
  }
  EXPECT_TRUE(cursor.GetEoF());
  // A large block again after the small one, then a small one read backwards.
  cursor.First();
  checkBlock(numbers(1, 80));
  // Reduces the block to two rows, and the move to the end then brings only 94 and 95. This small
  // block follows one of 80 rows in the same stream.
  cursor.SetRowsToRead(2);
  cursor.Last();
  checkBlock(numbers(94, 95));
  EXPECT_EQ(CurrentID(cursor), 95);
  delete &cursor;
}

TEST_F(ServerCursorTest, LastAndPriorGiveBackwardBlocksEndingWithTheRowReached) {
  struct TCase {
    int32_t Rows;
    std::vector<int32_t> Expected;
  };
  // Four rows are fewer than the ten asked for, so the block holds the whole table. With 13 rows
  // it holds the last ten, 4 to 13, still in ascending order although the cursor came from the
  // end.
  for (const TCase& c : {TCase{4, {1, 2, 3, 4}}, TCase{13, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}}) {
    SCOPED_TRACE(c.Rows);
    const std::string table = "Items" + std::to_string(c.Rows);
    MakeItems(c.Rows, table);
    TZDBRemoteCursor& cursor = OpenItems(10, table);
    cursor.Last();
    const std::vector<uint8_t> reply = LastReply();
    const TBlock block = BlockAt(reply, 0, EntrySize(cursor));
    EXPECT_EQ(block.RowNumbers, c.Expected);
    // The client has to start on the last entry of a backward block. For four rows this is three
    // entry sizes from the start of the block.
    EXPECT_EQ(block.Trailer, block.Size - EntrySize(cursor));
    EXPECT_NE(block.Trailer, 0);
    EXPECT_EQ(CurrentID(cursor), c.Rows);
    // Back through the block without a request, then one Prior block before it.
    std::vector<int32_t> seen;
    // Each row is put in front of the ones before, so a walk from 13 down to 1 ends up as 1 to 13
    // and can be compared with the plain list. With 13 rows, the rows 3, 2 and 1 need a second
    // block.
    for (; !cursor.GetBoF(); cursor.Prior()) seen.insert(seen.begin(), CurrentID(cursor));
    std::vector<int32_t> all(static_cast<size_t>(c.Rows));
    for (int32_t i = 0; i < c.Rows; ++i) all[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(seen, all);
    delete &cursor;
  }
}

// After a row block the server's cursor is out of step with the client's row: every move and every
// edit must start from the client's row, whatever the block size and wherever the block ended.
TEST_F(ServerCursorTest, MovesAndEditsAfterABlockStartFromTheClientsRow) {
  MakeItems(7);
  // The sizes cover the different ways a block can end in a table of seven rows: one row at a
  // time, two and three with a single row left over, exactly the whole table, and more than it
  // has.
  for (const int32_t rowsToRead : {1, 2, 3, 7, 10}) {
    SCOPED_TRACE(rowsToRead);
    TZDBRemoteCursor& cursor = OpenItems(rowsToRead);
    EXPECT_EQ(AllIDs(cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    std::vector<int32_t> backwards;
    for (cursor.Last(); !cursor.GetBoF(); cursor.Prior()) backwards.push_back(CurrentID(cursor));
    EXPECT_EQ(backwards, (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
    // Back and forth across block ends, against the row each step must reach.
    cursor.First();
    int32_t expected = 1;
    // The path is 1, 2, 3, 2, 3, 4, 5, 4, 3, 4, 5, 6, 7. With small blocks it turns round just
    // after and just before a block's end, where the two cursors are furthest out of step.
    for (const bool forward : {true, true, false, true, true, true, false, false, true, true, true, true}) {
      if (forward) {
        cursor.Next();
        ++expected;
      } else {
        cursor.Prior();
        --expected;
      }
      // Stops at the first wrong row, because every later step would be counted from the wrong
      // place.
      ASSERT_EQ(CurrentID(cursor), expected);
    }
    EXPECT_EQ(expected, 7);
    cursor.Next();
    EXPECT_TRUE(cursor.GetEoF());
    // An edit right after a block changes the client's row, not the one the block ended on.
    cursor.First();
    // Leaves the client on row 2. With blocks of more than two rows, the server has already read
    // further by now, so an edit at its own position would hit another row.
    cursor.Next();
    std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
    const int32_t name = cursor.GetColumns().IndexOf(cursor.GetColumns().FindColumn(u"Name", true));
    cursor.GetCurrentRow(*row, false);
    // The second read, with true, locks the row for the edit. The plain read before it gives the
    // client the row that is to be locked.
    cursor.GetCurrentRow(*row, true);
    // The text names the block size, so the lookup can't be satisfied by a change that an earlier
    // pass made.
    const String changed = u"Block " + IntToText(rowsToRead);
    row->GetValues().GetItem(name)->SetAsString(changed);
    ASSERT_TRUE(cursor.Update(*row));
    std::unique_ptr<TZDBStatementManager> check(db_->PrepareStatement(u"SELECT ID FROM Items WHERE Name = ?"));
    check->GetParamValues().GetItem(0)->SetAsString(changed);
    std::unique_ptr<TZDBCursor> result(check->Execute());
    ASSERT_NE(result, nullptr);
    // Asked through a separate statement, so the answer shows which row was changed in the table
    // and not what the cursor believes.
    EXPECT_EQ(AllIDs(*result), (std::vector<int32_t>{2}));
    delete &cursor;
  }
}

TEST_F(ServerCursorTest, TheClientChangesRowsThroughTheServer) {
  MakeItems(3);
  TZDBRemoteCursor& cursor = OpenItems(5);
  std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
  const int32_t id = cursor.GetColumns().IndexOf(cursor.GetColumns().FindColumn(u"ID", true));
  const int32_t name = cursor.GetColumns().IndexOf(cursor.GetColumns().FindColumn(u"Name", true));
  cursor.InitializeRow(*row);
  row->GetValues().GetItem(id)->SetAsInteger(7);
  row->GetValues().GetItem(name)->SetAsString(u"Seven");
  ASSERT_TRUE(cursor.Insert(*row));
  // The new row appears in the client's own cursor, after the three that were there, without
  // opening the table again.
  EXPECT_EQ(AllIDs(cursor), (std::vector<int32_t>{1, 2, 3, 7}));

  cursor.First();
  cursor.Next();
  // An edit locks the row the client holds: it reads it first.
  cursor.GetCurrentRow(*row, false);
  cursor.GetCurrentRow(*row, true);
  row->GetValues().GetItem(name)->SetAsString(u"Second");
  ASSERT_TRUE(cursor.Update(*row));
  cursor.First();
  // The delete follows the same order as the update: read the row, lock it, then change it. Row 1
  // is current after First, so 2, 3 and 7 are left.
  cursor.GetCurrentRow(*row, false);
  cursor.GetCurrentRow(*row, true);
  ASSERT_TRUE(cursor.Delete(*row));
  EXPECT_EQ(AllIDs(cursor), (std::vector<int32_t>{2, 3, 7}));

  // The name is read by a new statement, since the cursor's row object still holds the text that
  // was assigned to it on the client.
  std::unique_ptr<TZDBStatementManager> check(db_->PrepareStatement(u"SELECT Name FROM Items WHERE ID = 2"));
  std::unique_ptr<TZDBCursor> result(check->Execute());
  ASSERT_NE(result, nullptr);
  result->First();
  std::unique_ptr<TZDBCursorRow> read = result->CreateRow(false);
  result->GetCurrentRow(*read, false);
  EXPECT_EQ(ToUtf8(read->GetValues().GetItem(result->GetColumns().IndexOf(result->GetColumns().FindColumn(u"Name", true)))->GetAsString()),
            "Second");
}

TEST_F(ServerCursorTest, FindLocateAndRangesPositionTheServersCursor) {
  MakeItems(20);
  TZDBRemoteCursor& cursor = OpenItems(4);
  // The index is chosen before the key values are built from the cursor. The assert that follows
  // makes sure there is an item 0 to fill.
  cursor.SetActiveIndex(0);
  TZDBContainedCursorKeyValues key(&cursor);
  ASSERT_GE(key.GetCount(), 1);
  key.GetItem(0)->SetAsInteger(15);
  EXPECT_TRUE(cursor.Find(key, false, false));
  EXPECT_EQ(CurrentID(cursor), 15);
  // No row has the ID 99, and the search must say so instead of settling for the nearest row.
  key.GetItem(0)->SetAsInteger(99);
  EXPECT_FALSE(cursor.Find(key, false, false));

  TZDBContainedCursorKeyValues start(&cursor);
  TZDBContainedCursorKeyValues end(&cursor);
  start.GetItem(0)->SetAsInteger(5);
  end.GetItem(0)->SetAsInteger(8);
  // Both ends belong to the range, so 5 to 8 gives four rows. After the cancel all 20 are visible
  // again.
  cursor.SetRange(start, end);
  EXPECT_EQ(AllIDs(cursor), (std::vector<int32_t>{5, 6, 7, 8}));
  cursor.CancelRange();
  EXPECT_EQ(AllIDs(cursor).size(), 20u);

  // Row 12 has ID 12 because the rows were inserted in that order into a new table.
  cursor.SetRowNumber(12);
  EXPECT_EQ(CurrentID(cursor), 12);
}

TEST_F(ServerCursorTest, HandlesThatNameNothingOfTheirKindGet1103) {
  MakeItems(2);
  TZDBRemoteCursor& cursor = OpenItems(5);
  const int32_t handle = cursor.GetServerHandle();
  const int32_t database = db_->GetServerHandle();
  // A cursor the engine opened for itself on the same session: its handle was never given out.
  std::unique_ptr<TZDBCursor> own(server_->OpenDatabase(u"Sales", ltShared)->OpenTable(u"", u"Items", true, false));
  // This handle belongs to a real cursor of the same session, so looking it up alone would find
  // something. The server must also know whether it gave the handle to the client.
  const int32_t foreign = own->GetHandle();
  struct TCase {
    const char* Name;
    int32_t Code;
    int32_t Handle;
  };
  // The cases fall into three groups: numbers that can't be a handle, handles that exist but name
  // an object of another kind or owner, and handles of stores and statements in a session that has
  // none. All must get the same error.
  for (const TCase& c : {TCase{"zero", ZDB_REQUEST_FIRST_ROW, 0}, TCase{"negative", ZDB_REQUEST_FIRST_ROW, -1},
                         TCase{"out of range", ZDB_REQUEST_FIRST_ROW, 1 << 30},
                         TCase{"a database as a cursor", ZDB_REQUEST_FLUSH_CURSOR, database},
                         TCase{"a cursor as a database", ZDB_REQUEST_ROLLBACK_TRANSACTION, handle},
                         TCase{"the engine's own cursor", ZDB_REQUEST_FREE_CURSOR, foreign},
                         TCase{"a store never opened", ZDB_REQUEST_END_READ_FILE, 1},
                         TCase{"a statement never prepared", ZDB_REQUEST_FREE_STATEMENT, 1}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Direct(c.Code, [&](TZDBMemoryStream& s) {
                s.WriteInteger(c.Handle);
                s.WriteInteger(10);
              }),
              ZDB_ERROR_INVALID_REQUEST);
  }
  // The engine's own cursor is untouched.
  own->First();
  EXPECT_FALSE(own->GetEoF());
  // The client's free, then a second one for the same handle.
  EXPECT_EQ(Direct(ZDB_REQUEST_FREE_CURSOR, [&](TZDBMemoryStream& s) { s.WriteInteger(handle); }), 0);
  // The first free took the handle away, so the second finds nothing under that number.
  EXPECT_EQ(Direct(ZDB_REQUEST_FREE_CURSOR, [&](TZDBMemoryStream& s) { s.WriteInteger(handle); }),
            ZDB_ERROR_INVALID_REQUEST);
  // A code that is no data request is not handled at all.
  EXPECT_EQ(Direct(ZDB_REQUEST_OPEN_SESSION, nullptr), -1);
  EXPECT_EQ(Direct(ZDB_REQUEST_CREATE_STORE, nullptr), -1);
}

TEST_F(ServerCursorTest, TruncatedRequestsGet1103) {
  MakeItems(2);
  TZDBRemoteCursor& cursor = OpenItems(5);
  const int32_t handle = cursor.GetServerHandle();
  struct TCase {
    const char* Name;
    int32_t Code;
    std::function<void(TZDBMemoryStream&)> Body;
  };
  // Each body breaks off or claims more than it holds. The stream count, for example, announces
  // 1048576 bytes while 4 follow, and the last case announces 268435456 table names with nothing
  // behind it. A null body sends no bytes at all.
  const std::vector<TCase> cases = {
      {"empty open database", ZDB_REQUEST_OPEN_DATABASE, nullptr},
      {"name longer than the body", ZDB_REQUEST_OPEN_DATABASE, [](TZDBMemoryStream& s) { s.WriteInteger(1000); }},
      {"negative name length", ZDB_REQUEST_OPEN_DATABASE, [](TZDBMemoryStream& s) { s.WriteInteger(-5); }},
      {"next row without a bookmark", ZDB_REQUEST_NEXT_ROW, [&](TZDBMemoryStream& s) { s.WriteInteger(handle); }},
      {"stream count past the body", ZDB_REQUEST_LOAD_FROM_STREAM,
       [&](TZDBMemoryStream& s) {
         s.WriteInteger(handle);
         s.WriteInteger(1 << 20);
         s.WriteInteger(0);
       }},
      {"negative stream count", ZDB_REQUEST_LOAD_FROM_STREAM,
       [&](TZDBMemoryStream& s) {
         s.WriteInteger(handle);
         s.WriteInteger(-1);
       }},
      {"updates count past the body", ZDB_REQUEST_APPLY_CACHED_UPDATES,
       [&](TZDBMemoryStream& s) {
         s.WriteInteger(handle);
         s.WriteBoolean(false);
         s.WriteInteger(64);
       }},
      {"table names past the body", ZDB_REQUEST_START_TRANSACTION,
       [&](TZDBMemoryStream& s) {
         s.WriteInteger(db_->GetServerHandle());
         s.WriteInteger(1 << 28);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Direct(c.Code, c.Body), ZDB_ERROR_INVALID_REQUEST);
  }
  // The cursor goes on serving its client.
  EXPECT_EQ(AllIDs(cursor), (std::vector<int32_t>{1, 2}));
}

TEST_F(ServerCursorTest, OlderClientsGetTheLayoutsOfTheirVersion) {
  MakeItems(3);
  // Each version on both sides: a reply in another layout would be refused by the client as damaged.
  for (int64_t version : {10500, 20200, 20400, 20700, 22400}) {
    SCOPED_TRACE(version);
    peer_.Version = version;
    context_.ClientVersion = Currency::FromRaw(version);
    // Every version gets a session of its own, opened only after both sides have been set to it.
    // The session must log in before it can open the database.
    TZDBRemoteSessionManager older(clientEngine_, false);
    older.Port = peer_.Port;
    older.SetTimeout(10);
    older.SetPing(false);
    older.Open(u"proc", u"older", u"desc");
    older.Login(u"Administrator", u"secret");
    auto* database = static_cast<TZDBRemoteDatabaseManager*>(older.OpenDatabase(u"Sales", ltShared));
    auto* cursor = dynamic_cast<TZDBRemoteCursor*>(database->OpenTable(u"", u"Items", false, false));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetCursorColumns().GetCount() > 0, true);
    // Two rows per block for a table of three, so reading them all takes more than one block in
    // each version's layout.
    cursor->SetRowsToRead(2);
    EXPECT_EQ(AllIDs(*cursor), (std::vector<int32_t>{1, 2, 3}));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"ID", true)))
        ->SetAsInteger(static_cast<int32_t>(version));
    ASSERT_TRUE(cursor->Insert(*row));
    cursor->First();
    cursor->GetCurrentRow(*row, false);
    // Nothing is compared for these two requests: the test passes if the lock and the unlock go
    // through without an exception.
    cursor->LockRow(row->GetNumber(), 1, 0);
    cursor->UnlockRow(row->GetNumber());
    // Removes the row inserted above, whose ID is the version number. The next pass therefore
    // starts with the same three rows and expects 1, 2, 3 again.
    std::unique_ptr<TZDBStatementManager> statement(
        database->PrepareStatement(FromUtf8("DELETE FROM Items WHERE ID = " + std::to_string(version))));
    std::unique_ptr<TZDBCursor> none(statement->Execute());
    EXPECT_EQ(statement->GetAffectedRowCount(), 1);
    // The statement was prepared on this database, so it is released before the database is
    // closed.
    statement.reset();
    older.CloseDatabase(reinterpret_cast<TZDBDatabaseManager*&>(database));
  }
  context_.ClientVersion = ZDB_CLIENT_VERSION;
  peer_.Version = 22400;
}

// A cursor's description holds its lists as they save, in the layout of the client's version, whatever
// the description or the rows written before it left behind: an open table's reply and a statement
// result's, after a wider table's.
TEST_F(ServerCursorTest, DescriptionsHoldTheCursorsListsWhateverWasWrittenBefore) {
  // Two long column names, and an index on one of them, make this table's description longer than
  // that of Items.
  Run("CREATE TABLE Wide (ID INTEGER NOT NULL PRIMARY KEY, AFirstRatherLongColumnName VARCHAR(200), "
      "ASecondRatherLongColumnName VARCHAR(100))");
  Run("CREATE INDEX ByTheFirstLongName ON Wide (AFirstRatherLongColumnName)");
  Run("INSERT INTO Wide (ID, AFirstRatherLongColumnName) VALUES (1, 'a value that fills the rows stream')");
  MakeItems(2);
  auto bytes = [](const TZDBMemoryStream& Stream, int64_t From) {
    return std::vector<uint8_t>(Stream.GetMemory() + From, Stream.GetMemory() + Stream.GetSize());
  };
  // Builds the expected bytes from the server's own cursor, in the order columns, cursor columns
  // if the version has them, indexes, state. The reply is compared up to its end, so extra bytes
  // fail as well. The state is part of it, so the check must come before the cursor moves.
  auto expectLists = [&](int32_t Handle, const TZDBMemoryStream& Reply, int64_t ListsAt, bool CursorColumns,
                         const std::string& What) {
    auto* cursor = dynamic_cast<TZDBLocalCursor*>(server_->GetCursors().FindObject(Handle));
    ASSERT_NE(cursor, nullptr) << What;
    TZDBMemoryStream expected(TZDBMemoryStream::CharacterSetUnicode);
    cursor->GetColumns().Save(expected, false);
    if (CursorColumns) cursor->GetCursorColumns().Save(expected, false);
    cursor->GetIndexes().Save(expected, false);
    server_handlers::WriteCursorState(*cursor, expected);
    EXPECT_EQ(bytes(Reply, ListsAt), bytes(expected, 0)) << What;
  };
  // For each version that has both tables, Wide comes before Items. The short description then
  // follows the long one, and anything left over from it would be seen.
  struct TCase {
    const char16_t* Table;
    int64_t Version;
  } cases[] = {{u"Wide", 22400}, {u"Items", 22400}, {u"Wide", 20200}, {u"Items", 20200}, {u"Items", 10500}};
  for (const TCase& c : cases) {
    const std::string what = ToUtf8(c.Table) + " " + std::to_string(c.Version);
    context_.ClientVersion = Currency::FromRaw(c.Version);
    TZDBMemoryStream reply(TZDBMemoryStream::CharacterSetUnicode);
    ASSERT_EQ(Direct(ZDB_REQUEST_OPEN_TABLE,
                     [&](TZDBMemoryStream& In) {
                       In.WriteInteger(db_->GetServerHandle());
                       In.WriteString(u"");
                       In.WriteString(c.Table);
                       In.WriteBoolean(false);
                       In.WriteBoolean(false);
                     },
                     &reply),
              0)
        << what;
    const int32_t handle = reply.ReadInteger();
    // The lists start after the 4-byte handle, and after one more byte in versions that know the
    // read-only flag: at 5 with it, at 4 without.
    const int64_t listsAt = c.Version >= remote_version::ReadOnlyFlag ? 5 : 4;
    expectLists(handle, reply, listsAt, c.Version >= remote_version::CursorColumns, what);
    // A block of rows goes through the same scratch before the next description.
    ASSERT_EQ(Direct(ZDB_REQUEST_FIRST_ROW,
                     [&](TZDBMemoryStream& In) {
                       In.WriteInteger(handle);
                       In.WriteInteger(5);
                     }),
              0)
        << what;
    ASSERT_EQ(Direct(ZDB_REQUEST_FREE_CURSOR, [&](TZDBMemoryStream& In) { In.WriteInteger(handle); }), 0) << what;
  }
  // The statement below is checked in the current layout, with cursor columns, so the version left
  // by the last case must not remain.
  context_.ClientVersion = ZDB_CLIENT_VERSION;

  TZDBMemoryStream prepared(TZDBMemoryStream::CharacterSetUnicode);
  ASSERT_EQ(Direct(ZDB_REQUEST_PREPARE_STATEMENT,
                   [&](TZDBMemoryStream& In) {
                     In.WriteInteger(db_->GetServerHandle());
                     In.WriteString(u"SELECT ID, Name FROM Items WHERE ID = 2");
                   },
                   &prepared),
            0);
  const int32_t statement = prepared.ReadInteger();
  TZDBMemoryStream executed(TZDBMemoryStream::CharacterSetUnicode);
  ASSERT_EQ(Direct(ZDB_REQUEST_EXECUTE_STATEMENT,
                   [&](TZDBMemoryStream& In) {
                     // The body is the statement handle, three booleans, an integer, three more
                     // booleans and an empty parameter list. The server reads them in this order,
                     // so all have to be there even though every one is false or 0.
                     In.WriteInteger(statement);
                     for (int i = 0; i < 3; ++i) In.WriteBoolean(false);
                     In.WriteInteger(0);
                     for (int i = 0; i < 3; ++i) In.WriteBoolean(false);
                     TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).Save(In);
                   },
                   &executed),
            0);
  // The values are read only to get past them. The plan and the name are strings of varying
  // length, so the place where the lists begin can't be a constant and is taken from the stream's
  // position at the end.
  TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).LoadOutputParams(executed);
  executed.ReadBoolean();
  String plan;
  executed.ReadString(plan);
  executed.ReadInteger();
  executed.ReadInteger();
  executed.ReadBoolean();
  const int32_t handle = executed.ReadInteger();
  // Zero would mean that the statement gave no cursor, and there would be no description to
  // compare.
  ASSERT_NE(handle, 0);
  String name;
  executed.ReadString(name);
  executed.ReadBoolean();
  executed.ReadBoolean();
  expectLists(handle, executed, executed.GetPosition(), true, "statement result");
}

TEST_F(ServerCursorTest, TracingNamesTheObjectOfEachRequest) {
  MakeItems(2);
  // Switched on after the table has been made, so the CREATE and INSERT statements are not in the
  // list.
  context_.Tracing = true;
  std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(u"SELECT ID FROM Items"));
  TZDBRemoteCursor& cursor = OpenItems(5);
  cursor.First();
  const std::string handle = std::to_string(cursor.GetServerHandle());
  // Deleting the cursor sends the request that frees it, which gives the second of the two handle
  // entries. Tracing is off before the statement goes out of scope, so its own free is not
  // recorded.
  delete &cursor;
  context_.Tracing = false;
  EXPECT_EQ(context_.Traces, (std::vector<std::string>{"SELECT ID FROM Items", "Items", handle, handle}));
}

TEST_F(ServerHandlersTest, ServerInformationRequests) {
  EXPECT_EQ(ToUtf8(client_->GetRemoteServerName()), "ZDBSrvr");
  EXPECT_EQ(ToUtf8(client_->GetRemoteServerDescription()), "ZenvolyDB Server");
  // Local and UTC time are asked for one after the other, so they differ by the server's zone
  // offset and the moment between the calls. Offsets stay well below 24 hours, hence the limit of
  // one day.
  const double local = client_->GetRemoteDateTime();
  const double utc = client_->GetRemoteUTCDateTime();
  // Both are today's date as days since 1899-12-30, at most a day apart.
  EXPECT_GT(local, 40000.0);
  EXPECT_LT(std::abs(local - utc), 1.0);
}

}  // namespace
}  // namespace zdb::servertest
