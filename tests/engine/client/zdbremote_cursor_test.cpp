// Remote statements and cursors against the scripted server, which keeps a real table (a cursor in
// memory) and answers with the server's row blocks: the row-block cache and its arithmetic, the
// checks on blocks from outside, filters, version differences of the replies, and cached updates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cursor_test_objects.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "remote_test_peer.h"

namespace {

using namespace zdb;
using rowtest::TMemoryCursor;
using zdbtest::PeerConnection;
using zdbtest::PeerRequest;
using zdbtest::ScriptedPeer;

// The server's table: __RowID INTEGER (hidden), Name VARCHAR(10), Age INTEGER; primary key on
// __RowID; row i has __RowID i.
struct ServerTable {
  // The hidden flag is set before the default mapping, which takes over only visible columns: two
  // of the three become cursor columns. Rows come last, once the columns and the index exist. Row
  // 5, for example, holds 5, "Row 5" and 25.
  explicit ServerTable(int32_t Rows) {
    TZDBColumn* id = Table.AddColumn(u"__RowID", DataTypeInteger);
    id->SetHidden(true);
    Table.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 10);
    Table.AddColumn(u"Age", DataTypeInteger);
    Table.MapDefaultTableColumns();
    Table.AddIndex(u"PK", itPrimaryKey, {id});
    Table.SetActiveIndex(0);
    for (int32_t i = 1; i <= Rows; ++i) {
      Table.AddRow([&](TZDBCursorRowValues& v) {
        v.GetItem(0)->SetAsInteger(i);
        v.GetItem(1)->SetAsString(u"Row " + IntToText(i));
        v.GetItem(2)->SetAsInteger(20 + i);
      });
    }
  }
  int32_t Count() const { return static_cast<int32_t>(Table.Rows.size()); }

  // The order is part of the format: columns, cursor columns, indexes, then the state. It
  // describes a cursor returned by a statement; the open-table handler writes its own sequence
  // because some parts depend on the version.
  void WriteDefinition(TZDBMemoryStream& Out) {
    Table.GetColumns().Save(Out, false);
    Table.GetCursorColumns().Save(Out, false);
    Table.GetIndexes().Save(Out, false);
    WriteState(Out);
  }
  void WriteState(TZDBMemoryStream& Out) {
    // The active index, 0 being the primary key. The damaged-description test overwrites this
    // field to get an index outside the list.
    Out.WriteInteger(0);
    Out.WriteBoolean(FiltersInEffect);
    // The filter execution time that the open-table test reads back.
    Out.WriteDouble(0.25);
    Out.WriteBoolean(false);
    Out.WriteInteger(Count());
    Out.WriteInteger(Count());
  }
  // Rows First..Last (1-based) with the current row at Current.
  void WriteBlock(TZDBMemoryStream& Out, int32_t First, int32_t Last, int32_t Current, bool Bof = false,
                  bool Eof = false) {
    // The block format: two end flags, the size of all entries in bytes, the entries, and the
    // current row as a byte offset into them. Rows 16 to 25 with current row 25 give a size of 10
    // entries and an offset of 9 entries.
    Out.WriteBoolean(Bof);
    Out.WriteBoolean(Eof);
    // An entry is the row's number in four bytes followed by the row itself.
    const int32_t entry = Table.GetColumns().GetRowsetRowSize() + 4;
    Out.WriteInteger((Last - First + 1) * entry);
    for (int32_t i = First; i <= Last; ++i) {
      Out.WriteInteger(i);
      // Row numbers start at 1 and the vector at 0.
      const TZDBBytes& row = Table.Rows[static_cast<size_t>(i - 1)];
      Out.Write(row.data(), static_cast<int32_t>(row.size()));
    }
    Out.WriteInteger((Current - First) * entry);
  }
  // The reply shared by the navigation, refresh, filter and apply requests: the state always goes
  // before the block.
  void WriteStateAndBlock(TZDBMemoryStream& Out, int32_t First, int32_t Last, int32_t Current, bool Bof = false,
                          bool Eof = false) {
    WriteState(Out);
    WriteBlock(Out, First, Last, Current, Bof, Eof);
  }
  // The row identifier in a position block.
  int32_t ReadBookmark(TZDBMemoryStream& In) {
    // The bookmark takes its layout from the table, so loading it also moves the stream on to the
    // fields that follow. An empty bookmark counts as row 0, which makes the next-row handler
    // start at row 1.
    TZDBContainedBookmarkValues bookmark(&Table);
    bookmark.Load(In);
    return bookmark.GetCount() > 0 ? bookmark.GetItem(0)->GetAsInteger() : 0;
  }

  TMemoryCursor Table;
  // Sent with every state, so a test that sets it changes what the client learns from the next
  // reply.
  bool FiltersInEffect = false;
};

struct Fixture {
  // Versions are written with four decimals: 22400 is 2.24 and 10600 is 1.06. The constructor logs
  // in and opens the database, so each test starts with a connected session.
  explicit Fixture(int32_t Rows = 25, int64_t Version = 22400) : Server(Rows) {
    // Set before the session connects, since the shape of requests and replies depends on it.
    Peer.Version = Version;
    Session = new TZDBRemoteSessionManager(Engine, false);
    Session->Port = Peer.Port;
    Session->SetTimeout(2);
    // Tests compare the request log exactly, so it should hold only what the calls under test ask
    // for.
    Session->SetPing(false);
    Session->Open(u"proc", u"sess", u"desc");
    Session->Login(u"Administrator", u"secret");
    // Has to be registered before OpenDatabase below, which needs the answer.
    Peer.On(ZDB_REQUEST_OPEN_DATABASE, [](PeerConnection& c) { c.Out->WriteInteger(4); });
    Database = static_cast<TZDBRemoteDatabaseManager*>(Session->OpenDatabase(u"Sales", ltShared));
    // The server writes its definitions in its own version's format.
    Server.Table.GetColumns().SetCatalogVersion(Currency::FromRaw(Version));
    Server.Table.GetCursorColumns().SetCatalogVersion(Currency::FromRaw(Version));
    Server.Table.GetIndexes().SetCatalogVersion(Currency::FromRaw(Version));
    // 31 is the server's handle for the cursor. Servers from 1.06 on add a flag after it, and
    // those from 2.03 on send the cursor columns; a client that misjudged the version would read
    // everything after that point from the wrong place.
    Peer.On(ZDB_REQUEST_OPEN_TABLE, [this](PeerConnection& c) {
      c.Out->WriteInteger(31);
      if (Peer.Version >= 10600) c.Out->WriteBoolean(false);
      Server.Table.GetColumns().Save(*c.Out, false);
      if (Peer.Version >= 20300) Server.Table.GetCursorColumns().Save(*c.Out, false);
      Server.Table.GetIndexes().Save(*c.Out, false);
      Server.WriteState(*c.Out);
    });
    // The cursor handle is read only to reach the row count behind it. A count larger than the
    // table is cut to what exists: 30 wanted of 25 gives rows 1 to 25.
    Peer.On(ZDB_REQUEST_FIRST_ROW, [this](PeerConnection& c) {
      c.In->ReadInteger();
      const int32_t rows = c.In->ReadInteger();
      Server.WriteStateAndBlock(*c.Out, 1, std::min(rows, Server.Count()), 1);
    });
    // The block ends with the table's last row, which is also the current one: 10 wanted of 25
    // gives rows 16 to 25.
    Peer.On(ZDB_REQUEST_LAST_ROW, [this](PeerConnection& c) {
      c.In->ReadInteger();
      const int32_t rows = c.In->ReadInteger();
      const int32_t last = Server.Count();
      Server.WriteStateAndBlock(*c.Out, std::max(1, last - rows + 1), last, last);
    });
    // The block starts just after the row in the bookmark: from row 10 with 10 wanted it is 11 to
    // 20, current 11. Past the end the server repeats the row it was given and sets Eof, so the
    // client still has a current row.
    Peer.On(ZDB_REQUEST_NEXT_ROW, [this](PeerConnection& c) {
      c.In->ReadInteger();
      const int32_t from = Server.ReadBookmark(*c.In);
      c.In->ReadBoolean();
      c.In->ReadBoolean();
      const int32_t rows = c.In->ReadInteger();
      if (from >= Server.Count()) {
        Server.WriteStateAndBlock(*c.Out, from, from, from, false, true);
        return;
      }
      Server.WriteStateAndBlock(*c.Out, from + 1, std::min(from + rows, Server.Count()), from + 1);
    });
    // The mirror image of the next-row handler: from row 16 with 10 wanted the block is 6 to 15
    // and the current row is its last, 15. From row 1 the answer is row 1 alone with Bof set.
    Peer.On(ZDB_REQUEST_PRIOR_ROW, [this](PeerConnection& c) {
      c.In->ReadInteger();
      const int32_t from = Server.ReadBookmark(*c.In);
      c.In->ReadBoolean();
      c.In->ReadBoolean();
      const int32_t rows = c.In->ReadInteger();
      if (from <= 1) {
        Server.WriteStateAndBlock(*c.Out, 1, 1, 1, true, false);
        return;
      }
      Server.WriteStateAndBlock(*c.Out, std::max(1, from - rows), from - 1, from - 1);
    });
  }
  // The body runs before the members are destroyed, so the peer and the engine still exist while
  // the session shuts down.
  ~Fixture() { delete Session; }

  // The cursor is registered in the database's table, so tests that get it from here do not delete
  // it.
  TZDBRemoteCursor& Open() {
    auto* cursor = dynamic_cast<TZDBRemoteCursor*>(Database->OpenTable(u"", u"Items", false, false));
    EXPECT_NE(cursor, nullptr);
    return *cursor;
  }
  // Value 0 is __RowID, which equals the row's number in the server table. The row is read from
  // the block the client already holds; tests that compare the request log exactly rely on this
  // causing no request.
  int32_t CurrentID(TZDBRemoteCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*row, false);
    return row->GetValues().GetItem(0)->GetAsInteger();
  }

  ServerTable Server;
  ScriptedPeer Peer;
  TZDBEngineManager Engine;
  TZDBRemoteSessionManager* Session;
  TZDBRemoteDatabaseManager* Database = nullptr;
};

// Turns the outcome into one string, such as "1005 Duplicate key", so a test can compare code and
// text together. Foreign exceptions start with "other", and a body that ends normally gives "(no
// error)", so neither can pass for an engine error.
std::string CodeAndText(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EZDBException& e) {
    return std::to_string(e.GetErrorCode()) + " " + ToUtf8(e.GetErrorMsg());
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
  return "(no error)";
}

TEST(RemoteCursor, OpenTableReadsTheDefinitionInTheServersVersion) {
  // One version from each range of the open-table reply: before 1.06 without the flag, before 2.03
  // without cursor columns, and with both.
  for (int64_t version : {10500, 20200, 22400}) {
    Fixture f(3, version);
    TZDBRemoteCursor& cursor = f.Open();
    EXPECT_EQ(cursor.GetServerHandle(), 31);
    EXPECT_EQ(cursor.GetName(), u"Items");
    EXPECT_FALSE(cursor.GetReadOnly());
    EXPECT_EQ(cursor.GetColumns().GetCount(), 3);
    EXPECT_EQ(cursor.GetColumns().GetRowsetRowSize(), f.Server.Table.GetColumns().GetRowsetRowSize());
    // Servers before 2.03 send no cursor columns: the visible table columns are mapped.
    EXPECT_EQ(cursor.GetCursorColumns().GetCount(), 2) << version;
    EXPECT_EQ(cursor.GetActiveIndex(), 0);
    EXPECT_EQ(cursor.GetActiveIndexName(), u"PK");
    EXPECT_EQ(cursor.GetRowCount(), 3);
    EXPECT_DOUBLE_EQ(cursor.GetFilterExecutionTime(), 0.25);
    // The cursor is found under the client's own handle, which is separate from the server's
    // handle 31.
    EXPECT_EQ(f.Database->GetCursors().FindObject(cursor.GetHandle()), &cursor);
  }
}

TEST(RemoteCursor, TenRowsToReadMakeOneRequestForTenRows) {
  Fixture f;
  TZDBRemoteCursor& cursor = f.Open();
  cursor.SetRowsToRead(10);
  // Drops the login and open requests so that the log starts with First.
  f.Peer.ClearLog();
  cursor.First();
  EXPECT_EQ(f.CurrentID(cursor), 1);
  for (int32_t i = 2; i <= 10; ++i) {
    cursor.Next();
    EXPECT_EQ(f.CurrentID(cursor), i);
    EXPECT_EQ(cursor.GetRowNumber(), i);
    EXPECT_FALSE(cursor.AtBoF());
    EXPECT_FALSE(cursor.AtEoF());
  }
  // Nine calls of Next were served from the block that First had fetched.
  EXPECT_EQ(f.Peer.Codes(), std::vector<int32_t>{ZDB_REQUEST_FIRST_ROW});
  // The eleventh row is beyond the block: one request carrying the bookmark of row 10.
  cursor.Next();
  EXPECT_EQ(f.CurrentID(cursor), 11);
  EXPECT_EQ(f.Peer.Codes(), (std::vector<int32_t>{ZDB_REQUEST_FIRST_ROW, ZDB_REQUEST_NEXT_ROW}));
  const PeerRequest next = f.Peer.Requests().back();
  TZDBMemoryStream body(TZDBMemoryStream::CharacterSetUnicode);
  body.Write(next.Body.data(), static_cast<int32_t>(next.Body.size()));
  // Writing left the position at the end, so it goes back to the start before the fields are read.
  body.SetPosition(0);
  EXPECT_EQ(body.ReadInteger(), 31);
  EXPECT_EQ(f.Server.ReadBookmark(body), 10);
  EXPECT_FALSE(body.ReadBoolean());
  EXPECT_FALSE(body.ReadBoolean());
  EXPECT_EQ(body.ReadInteger(), 10);
  // Nothing follows the five fields: cursor handle, bookmark, two flags and the number of rows
  // wanted.
  EXPECT_EQ(body.GetPosition(), body.GetSize());
}

TEST(RemoteCursor, LastPutsTheRowInTheLastEntryAndNinePriorsAreFree) {
  Fixture f;
  TZDBRemoteCursor& cursor = f.Open();
  cursor.SetRowsToRead(10);
  f.Peer.ClearLog();
  cursor.Last();
  const int32_t entry = cursor.GetColumns().GetRowsetRowSize() + 4;
  EXPECT_EQ(cursor.GetCachedRowsStream().GetSize(), 10 * entry);
  // The block position sits just after the last entry's row number: Size - RowsetRowSize - 4 + 4.
  EXPECT_EQ(cursor.GetCachedRowsStream().GetPosition(), cursor.GetCachedRowsStream().GetSize() - entry + 4);
  EXPECT_EQ(f.CurrentID(cursor), 25);
  // The block holds rows 16 to 25, so the nine steps from 25 down to 16 need no request. The step
  // to 15 is the first that does.
  for (int32_t i = 24; i >= 16; --i) {
    cursor.Prior();
    EXPECT_EQ(f.CurrentID(cursor), i);
  }
  EXPECT_EQ(f.Peer.Codes(), std::vector<int32_t>{ZDB_REQUEST_LAST_ROW});
  cursor.Prior();
  EXPECT_EQ(f.CurrentID(cursor), 15);
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_PRIOR_ROW), 1);
  // Walking off the start without reading rows: each request still names the row the cursor is on,
  // and the server reports BoF.
  f.Peer.ClearLog();
  // Row 15 is 14 steps from row 1, and one more step makes the server report Bof. The limit of 30
  // ends the loop if that never happens, and the check after it then fails.
  for (int32_t i = 0; i < 30 && !cursor.AtBoF(); ++i) cursor.Prior();
  EXPECT_TRUE(cursor.AtBoF());
  EXPECT_EQ(f.CurrentID(cursor), 1);
}

TEST(RemoteCursor, DamagedRowBlocksAreRefusedAndTheOldBlockKept) {
  Fixture f;
  TZDBRemoteCursor& cursor = f.Open();
  cursor.SetRowsToRead(5);
  // Loads a good block of five rows, which has to survive every damaged reply below.
  cursor.First();
  const int32_t entry = cursor.GetColumns().GetRowsetRowSize() + 4;
  // A valid block has a size of whole entries that the reply really contains, and an offset that
  // is not negative, falls on the start of an entry and lies below the size. Each case breaks one
  // of these rules; for two entries, an offset of 2 * entry is already one past the last.
  struct Case {
    const char* what;
    int32_t size;    // the Size field
    int32_t bytes;   // entry bytes actually sent
    int32_t position;
  } cases[] = {
      {"size beyond the bytes", 3 * entry, entry, 0},
      {"size not whole entries", entry + 3, entry + 3, 0},
      {"negative size", -entry, 0, 0},
      {"position past the entries", 2 * entry, 2 * entry, 2 * entry},
      {"position inside an entry", 2 * entry, 2 * entry, 5},
      {"negative position", 2 * entry, 2 * entry, -entry},
  };
  for (const Case& c : cases) {
    f.Peer.On(ZDB_REQUEST_REFRESH_CURSOR, [&](PeerConnection& p) {
      // The result flag and the state are well formed, so the refusal can only come from the block
      // behind them.
      p.Out->WriteBoolean(true);
      f.Server.WriteState(*p.Out);
      p.Out->WriteBoolean(false);
      p.Out->WriteBoolean(false);
      p.Out->WriteInteger(c.size);
      for (int32_t i = 0; i < c.bytes; ++i) p.Out->WriteByte(0x41);
      p.Out->WriteInteger(c.position);
    });
    const std::string error = CodeAndText([&] { cursor.Refresh(); });
    EXPECT_EQ(error, "1101 The connection to the server at '127.0.0.1' has been lost ('The reply received is "
                     "incomplete or damaged')")
        << c.what;
    // The size and the current row are still those of the block from First, so a reply is checked
    // before it replaces anything.
    EXPECT_EQ(cursor.GetCachedRowsStream().GetSize(), 5 * entry) << c.what;
    EXPECT_EQ(f.CurrentID(cursor), 1) << c.what;
  }
}

TEST(RemoteCursor, RefreshReadsItsResultOnlyFromServers201) {
  // Version 2.00 sends no result flag, and Refresh then answers false. Reading a flag anyway would
  // take the first byte of the state and shift all that follows.
  for (int64_t version : {20000, 20100}) {
    Fixture f(5, version);
    TZDBRemoteCursor& cursor = f.Open();
    f.Peer.On(ZDB_REQUEST_REFRESH_CURSOR, [&](PeerConnection& p) {
      if (version >= 20100) p.Out->WriteBoolean(true);
      f.Server.WriteStateAndBlock(*p.Out, 3, 3, 3);
    });
    EXPECT_EQ(cursor.Refresh(), version >= 20100);
    EXPECT_EQ(f.CurrentID(cursor), 3) << "state and block are read either way";
  }
}

TEST(RemoteCursor, FiltersLiveOnTheServerUnderHandlesOfTheirOwn) {
  Fixture f(3);
  TZDBRemoteCursor& cursor = f.Open();
  // The server's handles start at 100 and the cursor's own at 1, so the two cannot be mistaken for
  // each other in the checks.
  int32_t next = 100;
  f.Peer.On(ZDB_REQUEST_CREATE_FILTER, [&](PeerConnection& p) { p.Out->WriteInteger(next++); });
  // The scripted server does not evaluate the condition. It sets the flag and returns row 1, which
  // is enough to see the state reach the cursor.
  f.Peer.On(ZDB_REQUEST_ACTIVATE_FILTER, [&](PeerConnection& p) {
    f.Server.FiltersInEffect = true;
    f.Server.WriteStateAndBlock(*p.Out, 1, 1, 1);
  });
  f.Peer.On(ZDB_REQUEST_DROP_FILTER, [&](PeerConnection& p) { f.Server.WriteStateAndBlock(*p.Out, 1, 1, 1); });
  const int32_t handle = cursor.CreateFilter(u"Age > 21", true, false, 1);
  EXPECT_EQ(handle, 1);
  cursor.ActivateFilter(handle);
  EXPECT_TRUE(cursor.GetFiltersInEffect());
  PeerRequest activate = f.Peer.Requests().back();
  // The first four bytes are the cursor's handle, so byte 4 is the lowest byte of the filter's
  // handle.
  EXPECT_EQ(activate.Body[4], 100) << "the server's handle is sent, not the cursor's";

  f.Peer.ClearLog();
  EXPECT_EQ(CodeAndText([&] { cursor.DropFilter(77); }), "1001 A filter error occurred (Filter not found)");
  EXPECT_EQ(CodeAndText([&] { cursor.DeactivateFilter(2); }), "1001 A filter error occurred (Filter not found)");
  // Unknown handles are refused from the cursor's own table before anything is sent.
  EXPECT_TRUE(f.Peer.Requests().empty()) << "no request for a handle the cursor does not hold";
  cursor.DropFilter(handle);
  EXPECT_EQ(cursor.GetFilters().FindObject(handle), nullptr);

  // 256 filters at once, then the table is full after the server made the 257th.
  f.Peer.ClearLog();
  // The first filter has been dropped, so all 256 places are free at this point.
  for (int i = 0; i < 256; ++i) cursor.CreateFilter(u"Age > 1", false, false, 0);
  const std::string error = CodeAndText([&] { cursor.CreateFilter(u"Age > 2", false, false, 0); });
  EXPECT_NE(error.find("Handle objects container capacity (256) exceeded"), std::string::npos) << error;
  // The server is asked first and the local table refuses afterwards, so the failed call is
  // counted among the requests as well.
  EXPECT_EQ(f.Peer.Count(ZDB_REQUEST_CREATE_FILTER), 257);
}

TEST(RemoteCursor, LockRowSendsRetriesOnlyToServers204) {
  // Servers from 2.04 on take the retries and the wait, two integers and so 8 more bytes. For 2.03
  // the request ends after the row, and 7 and 250 are not sent.
  for (int64_t version : {20300, 20400}) {
    Fixture f(3, version);
    TZDBRemoteCursor& cursor = f.Open();
    f.Peer.On(ZDB_REQUEST_LOCK_ROW, [](PeerConnection&) {});
    cursor.First();
    cursor.LockRow(1, 7, 250);
    // The lock is recorded under the row's identifier once the server has accepted it.
    EXPECT_TRUE(cursor.GetRowLocks().Find(1));
    const PeerRequest lock = f.Peer.Requests().back();
    const size_t row = static_cast<size_t>(cursor.GetColumns().GetRowsetRowSize()) + 4;  // + empty BLOB section
    EXPECT_EQ(lock.Body.size(), 4 + row + (version >= 20400 ? 8 : 0)) << version;
    // A refused lock records nothing.
    f.Peer.On(ZDB_REQUEST_LOCK_ROW, [](PeerConnection& p) { p.Error(1005, u"Cannot lock the row in the table Items"); });
    EXPECT_EQ(CodeAndText([&] { cursor.LockRow(2, 1, 0); }), "1005 Cannot lock the row in the table Items");
    EXPECT_FALSE(cursor.GetRowLocks().Find(2));
  }
}

// A cached-updates service that records what the cursor asks of it.
class RecordingUpdates : public TZDBCachedUpdatesService {
 public:
  std::unique_ptr<TZDBCursor> CreateCachingCursor(TZDBCursor&) override { return std::make_unique<TMemoryCursor>(); }
  void LoadRows(TZDBCursor&, TZDBCursor&) override { ++Loads; }
  // Writes the pending count and leaves it unchanged. Only DiscardUpdates sets it to 0, so Pending
  // shows whether the cursor has given up its changes.
  void WriteUpdates(TZDBCursor&, TZDBMemoryStream& Stream, bool WriteSize) override {
    EXPECT_TRUE(WriteSize) << "the request carries the updates' size";
    Stream.WriteInteger(Pending);
    ++Writes;
  }
  void DiscardUpdates(TZDBCursor&) override { Pending = 0; }
  int32_t Pending = 0;
  int Loads = 0;
  int Writes = 0;
};

TEST(RemoteCursor, CachedUpdatesAreDiscardedOnlyOnceTheServerTookThem) {
  RecordingUpdates updates;
  // The service is shared by all cursors and lives on this function's stack. The inner block makes
  // the fixture and its cursor go away before the service is unset and destroyed.
  SetCachedUpdatesService(&updates);
  {
    Fixture f(5);
    TZDBRemoteCursor& cursor = f.Open();
    cursor.First();
    ASSERT_NE(cursor.StartCachedUpdates(), nullptr);
    EXPECT_EQ(updates.Loads, 1);
    updates.Pending = 3;
    int attempt = 0;
    // Three answers in turn: an error from the server, a connection dropped without a reply, and
    // success with row 2 as the new block.
    f.Peer.On(ZDB_REQUEST_APPLY_CACHED_UPDATES, [&](PeerConnection& p) {
      ++attempt;
      if (attempt == 1) {
        p.Error(1005, u"Duplicate key");
      } else if (attempt == 2) {
        p.DropConnection = true;
      } else {
        f.Server.WriteStateAndBlock(*p.Out, 2, 2, 2);
      }
    });
    EXPECT_EQ(CodeAndText([&] { cursor.ApplyCachedUpdates(false); }), "1005 Duplicate key");
    EXPECT_EQ(updates.Pending, 3) << "refused by the server: still cached";
    EXPECT_EQ(f.CurrentID(cursor), 1) << "and the block as it was";
    // After a dropped connection the client cannot know whether the server applied the updates, so
    // they stay pending. Only the code is compared here.
    EXPECT_EQ(CodeAndText([&] { cursor.ApplyCachedUpdates(false); }).substr(0, 5), "1101 ");
    EXPECT_EQ(updates.Pending, 3) << "a lost reply: still cached";
    cursor.ApplyCachedUpdates(true);
    EXPECT_EQ(updates.Pending, 0);
    EXPECT_EQ(f.CurrentID(cursor), 2);
    EXPECT_EQ(attempt, 3);
    // Cancelling empties the block; the counts stay as last reported.
    cursor.CancelCachedUpdates();
    EXPECT_EQ(cursor.GetCachedRowsStream().GetSize(), 0);
    EXPECT_EQ(cursor.GetRowCount(), 5);
  }
  SetCachedUpdatesService(nullptr);
}

// ---- statements ----

struct StatementFixture : Fixture {
  // Preparing a statement yields server handle 61 and an empty parameter list. Tests set the
  // execute handler themselves.
  explicit StatementFixture(int64_t Version = 22400) : Fixture(4, Version) {
    Peer.On(ZDB_REQUEST_PREPARE_STATEMENT, [](PeerConnection& c) {
      c.Out->WriteInteger(61);
      TZDBParamValues params(TZDBMemoryStream::CharacterSetUnicode);
      params.Save(*c.Out);
    });
  }
};

TEST(RemoteStatement, ExecuteReadsTheResultFieldsOfTheServersVersion) {
  // The versions lie on either side of two changes: output parameters are sent from 1.06 on and
  // the statement result from 2.08 on. The last case also returns a cursor.
  struct Case {
    int64_t version;
    bool cursor;
  } cases[] = {{10500, false}, {20700, false}, {20800, false}, {22400, true}};
  for (const Case& c : cases) {
    StatementFixture f(c.version);
    TZDBStatementManager* statement = f.Database->PrepareStatement(u"SELECT * FROM Items");
    EXPECT_EQ(f.Database->GetStatementManagers().FindObject(statement->GetHandle()), statement);
    f.Peer.On(ZDB_REQUEST_EXECUTE_STATEMENT, [&](PeerConnection& p) {
      if (c.version >= 10600) TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).SaveOutputParams(*p.Out);
      p.Out->WriteBoolean(true);
      p.Out->WriteString(u"plan text");
      p.Out->WriteInteger(12);
      p.Out->WriteInteger(345);
      if (c.version >= 20800) p.Out->WriteBoolean(true);
      if (!c.cursor) {
        // A cursor handle of 0 ends the reply and means that there is no result set, so Execute
        // returns null.
        p.Out->WriteInteger(0);
        return;
      }
      // A handle other than 0 is followed by the name, two flags and the full definition with its
      // state. No row block is sent with it.
      p.Out->WriteInteger(44);
      p.Out->WriteString(u"Result");
      p.Out->WriteBoolean(true);
      p.Out->WriteBoolean(false);
      f.Server.WriteDefinition(*p.Out);
    });
    TZDBCursor* cursor = statement->Execute();
    EXPECT_EQ(cursor != nullptr, c.cursor) << c.version;
    EXPECT_TRUE(statement->GetLiveResult());
    EXPECT_EQ(statement->GetExecutionPlan(), u"plan text");
    EXPECT_EQ(statement->GetAffectedRowCount(), 12);
    EXPECT_EQ(statement->GetElapsedTime(), 345u);
    // Older servers do not send this field, and the statement then reports false.
    EXPECT_EQ(statement->GetStmtResult(), c.version >= 20800) << c.version;
    if (cursor != nullptr) {
      auto* remote = dynamic_cast<TZDBRemoteCursor*>(cursor);
      ASSERT_NE(remote, nullptr);
      EXPECT_EQ(remote->GetServerHandle(), 44);
      EXPECT_EQ(remote->GetName(), u"Result");
      EXPECT_TRUE(remote->GetReadOnly());
      EXPECT_EQ(remote->GetRowCount(), 4);
    }
    // The request as it went.
    const std::vector<uint8_t> body = [&] {
      std::vector<uint8_t> b;
      for (const PeerRequest& r : f.Peer.Requests())
        if (r.Code == ZDB_REQUEST_EXECUTE_STATEMENT) b = r.Body;
      return b;
    }();
    // Covers the four handle bytes and the eleven bytes compared below, so the iterators stay
    // inside the body.
    ASSERT_GE(body.size(), 15u);
    EXPECT_EQ(body[0], 61);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 4, body.begin() + 15),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

// A cursor's description is read once, straight into the new cursor's lists: cut anywhere, or with a
// count or a length its bytes cannot hold, it is the damaged-reply error and no cursor is left behind;
// whole, the cursor's lists are the server's.
TEST(RemoteStatement, ADescriptionCutShortOrImpossibleIsADamagedReplyAndLeavesNoCursor) {
  StatementFixture f;
  TZDBStatementManager* statement = f.Database->PrepareStatement(u"SELECT * FROM Items");
  TZDBMemoryStream described(TZDBMemoryStream::CharacterSetUnicode);
  described.WriteInteger(44);
  described.WriteString(u"Result");
  described.WriteBoolean(true);
  described.WriteBoolean(false);
  // The offsets are noted while the description is written. They point at the count that opens
  // each list, or at the state, so the patches below can overwrite exactly that field.
  const int32_t columnsAt = static_cast<int32_t>(described.GetSize());
  f.Server.Table.GetColumns().Save(described, false);
  const int32_t cursorColumnsAt = static_cast<int32_t>(described.GetSize());
  f.Server.Table.GetCursorColumns().Save(described, false);
  const int32_t indexesAt = static_cast<int32_t>(described.GetSize());
  f.Server.Table.GetIndexes().Save(described, false);
  const int32_t stateAt = static_cast<int32_t>(described.GetSize());
  f.Server.WriteState(described);
  const std::vector<uint8_t> whole(described.GetMemory(), described.GetMemory() + described.GetSize());
  // The Name column's type, sub-type, length and size (VARCHAR(10) in two-byte characters).
  const int32_t nameType[] = {DataTypeCharacter, SubTypeVarying, 10, 22};
  // Finds the four integers as one run of bytes inside the columns section only, so an equal
  // pattern further on cannot be hit.
  const auto nameAt = std::search(whole.begin() + columnsAt, whole.begin() + cursorColumnsAt,
                                  reinterpret_cast<const uint8_t*>(nameType),
                                  reinterpret_cast<const uint8_t*>(nameType) + sizeof nameType);
  ASSERT_NE(nameAt, whole.begin() + cursorColumnsAt);
  // Skips type, sub-type and length, four bytes each, to reach the size.
  const int32_t nameSizeAt = static_cast<int32_t>(nameAt - whole.begin()) + 12;

  std::vector<uint8_t> sent;
  // Captures sent by reference, so each execution replies with whatever the test has put there
  // last. The fixed fields in front of it are valid, which leaves the description as the only
  // thing that can be damaged.
  f.Peer.On(ZDB_REQUEST_EXECUTE_STATEMENT, [&](PeerConnection& p) {
    TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).SaveOutputParams(*p.Out);
    p.Out->WriteBoolean(false);
    p.Out->WriteString(u"");
    p.Out->WriteInteger(0);
    p.Out->WriteInteger(0);
    p.Out->WriteBoolean(true);
    if (!sent.empty()) p.Out->Write(sent.data(), static_cast<int32_t>(sent.size()));
  });
  const std::string damaged =
      "1101 The connection to the server at '127.0.0.1' has been lost ('The reply received is incomplete or "
      "damaged')";
  auto expectDamaged = [&](const std::string& What) {
    // If Execute should return a cursor after all, it is deleted at once and the comparison fails
    // with "(no error)". Deleting null does nothing.
    EXPECT_EQ(CodeAndText([&] { delete statement->Execute(); }), damaged) << What;
    int32_t handle = 0;
    TZDBHandleObject* left = nullptr;
    // A cursor half built from the reply must not stay in the database's table.
    EXPECT_FALSE(f.Database->GetCursors().NextObject(handle, left)) << What;
  };
  // Tries every length from one byte up to one byte short of the whole, so each field is cut at
  // each of its bytes at least once.
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    sent.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    expectDamaged("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
  }
  struct Patch {
    const char* What;
    int32_t At;
    int32_t Value;
  } patches[] = {
      {"a negative column count", columnsAt, -1},
      {"more columns than a list may hold", columnsAt, 2049},
      {"more columns than the bytes hold", columnsAt, 40},
      {"a column name longer than the reply", columnsAt + 8, 1000000},
      {"a negative column name length", columnsAt + 8, -3},
      {"a negative cursor column count", cursorColumnsAt, -1},
      {"more indexes than the bytes hold", indexesAt, 7},
      {"an active index past the indexes", stateAt, 1},
      {"an active index below none", stateAt, -2},
      // Rows of a column this large would be allocated and cleared for every cursor row.
      {"a column larger than any a server describes", nameSizeAt, 2051},
      {"a column of nearly 2 GB", nameSizeAt, 0x70000000},
      {"a negative column size", nameSizeAt, -1},
  };
  for (const Patch& patch : patches) {
    sent = whole;
    // Copies the bytes because the offset need not be aligned for an integer.
    std::memcpy(sent.data() + patch.At, &patch.Value, 4);
    expectDamaged(patch.What);
  }

  // The largest column a server describes, a VARCHAR(1024) in two-byte characters, is read.
  sent = whole;
  // 1024 * 2 + 2 = 2050, so the patch with 2051 above is the smallest size that is refused.
  const int32_t largest = 1024 * 2 + 2;
  std::memcpy(sent.data() + nameSizeAt, &largest, 4);
  {
    // The block frees this cursor before the unpatched description is read.
    std::unique_ptr<TZDBCursor> wide(statement->Execute());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetColumns().FindColumn(u"Name", false)->GetSize(), largest);
    // Only the Name column has changed, so the row grows by exactly the difference, 2050 - 22 =
    // 2028 bytes.
    EXPECT_EQ(wide->GetColumns().GetRowsetRowSize(),
              f.Server.Table.GetColumns().GetRowsetRowSize() + largest - 22);
  }

  // After all the refused replies the same statement still reads an intact one, and the lists
  // match the server's.
  sent = whole;
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(cursor->GetColumns().Compare(f.Server.Table.GetColumns(), true));
  EXPECT_TRUE(cursor->GetCursorColumns().Compare(f.Server.Table.GetCursorColumns(), true));
  EXPECT_TRUE(cursor->GetIndexes().Compare(f.Server.Table.GetIndexes(), true));
  EXPECT_EQ(cursor->GetColumns().GetRowsetRowSize(), f.Server.Table.GetColumns().GetRowsetRowSize());
  EXPECT_EQ(cursor->GetActiveIndexName(), u"PK");
  EXPECT_EQ(cursor->GetRowCount(), 4);
}

TEST(RemoteStatement, AServerErrorLeavesTheResultsAndFreeingNeverFails) {
  StatementFixture f;
  TZDBStatementManager* statement = f.Database->PrepareStatement(u"INSERT INTO Items VALUES (1)");
  f.Peer.On(ZDB_REQUEST_EXECUTE_STATEMENT, [](PeerConnection& p) { p.Error(900, u"Statement failed", 1, 8); });
  // Opens a progress operation around the execution. The error must close it again, or later
  // operations of this session would count as nested and report nothing.
  statement->WantProgress = true;
  int ended = 0;
  f.Session->OnProgress = [&](int32_t, bool&) { ++ended; };
  EXPECT_EQ(CodeAndText([&] { statement->Execute(); }), "900 Statement failed");
  EXPECT_EQ(statement->GetAffectedRowCount(), 0);
  EXPECT_EQ(f.Session->GetProgress().GetUseCount(), 0) << "progress ended on failure";
  // The connection drops; freeing the statement afterwards completes quietly.
  f.Peer.On(ZDB_REQUEST_GET_SERVER_NAME, [](PeerConnection& p) { p.DropConnection = true; });
  // Claims the decision and declines to reconnect, so the session stays disconnected for the rest
  // of the test.
  f.Session->OnReconnect = [](bool& Handled, bool& Continue, bool&) {
    Handled = true;
    Continue = false;
  };
  EXPECT_EQ(CodeAndText([&] { f.Session->GetRemoteServerName(); }).substr(0, 5), "1101 ");
  EXPECT_FALSE(f.Session->GetConnected());
  // The server cannot be told that its statement is no longer needed. The destructor has to finish
  // all the same and take the statement out of the database's table.
  delete statement;
  EXPECT_EQ(f.Database->GetStatementManagers().FindObject(1), nullptr);
}

TEST(RemoteProcedure, WishFlagsFromServers102AndOutputParametersAlways) {
  // Version 1.01 sends no wish flags, 1.02 sends them, and 1.06 also returns the elapsed time.
  for (int64_t version : {10100, 10200, 10600}) {
    Fixture f(1, version);
    f.Peer.On(ZDB_REQUEST_PREPARE_PROCEDURE, [](PeerConnection& c) {
      c.Out->WriteInteger(71);
      TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).Save(*c.Out);
    });
    f.Peer.On(ZDB_REQUEST_EXECUTE_PROCEDURE, [&](PeerConnection& p) {
      TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).SaveOutputParams(*p.Out);
      if (version >= 10600) p.Out->WriteInteger(55);
      // A cursor handle of 0: the procedure returns no result set, so Execute gives null.
      p.Out->WriteInteger(0);
    });
    TZDBProcedureManager* procedure = f.Database->PrepareProcedure(u"Rebuild");
    procedure->WantProgress = true;
    EXPECT_EQ(procedure->Execute(), nullptr);
    EXPECT_EQ(procedure->GetElapsedTime(), version >= 10600 ? 55u : 0u);
    std::vector<uint8_t> body;
    for (const PeerRequest& r : f.Peer.Requests())
      if (r.Code == ZDB_REQUEST_EXECUTE_PROCEDURE) body = r.Body;
    TZDBParamValues empty(TZDBMemoryStream::CharacterSetUnicode);
    TZDBMemoryStream params(TZDBMemoryStream::CharacterSetUnicode);
    empty.Save(params);
    // The handle takes 4 bytes and the wish flags 3. The size of an empty parameter list is
    // measured by saving one, so the check does not depend on its format.
    EXPECT_EQ(body.size(), 4u + (version >= 10200 ? 3u : 0u) + static_cast<size_t>(params.GetSize())) << version;
    if (version >= 10200) {
      // The first flag, directly after the handle.
      EXPECT_EQ(body[4], 1) << "WantProgress";
    }
  }
}

TEST(RemoteScript, DebuggerRequestsFollowTheServersVersion) {
  // 2.01 and 2.02 lie on either side of the version that added the exceptions flag.
  for (int64_t version : {20100, 20200}) {
    Fixture f(1, version);
    f.Peer.On(ZDB_REQUEST_PREPARE_SCRIPT, [](PeerConnection& c) {
      c.Out->WriteInteger(81);
      TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).Save(*c.Out);
    });
    f.Peer.On(ZDB_REQUEST_DEBUG_SCRIPT, [](PeerConnection&) {});
    f.Peer.On(ZDB_REQUEST_SCRIPT_BREAKPOINT, [](PeerConnection& p) {
      p.In->ReadInteger();
      p.Out->WriteBoolean(p.In->ReadInteger() == 4);
    });
    // The fields go out in the order the client reads them: name, variable type, line, column,
    // data type, count and value. Different numbers for type, line and column would expose a
    // swapped pair.
    f.Peer.On(ZDB_REQUEST_GET_SCRIPT_VARIABLE_DATA, [](PeerConnection& p) {
      p.Out->WriteString(u"Total");
      p.Out->WriteInteger(1);
      p.Out->WriteInteger(3);
      p.Out->WriteInteger(9);
      p.Out->WriteString(u"INTEGER");
      p.Out->WriteInteger(1);
      p.Out->WriteString(u"42");
    });
    TZDBScriptManager* script = f.Database->PrepareScript(u"SCRIPT BEGIN END");
    script->WantDebug = true;
    script->WantDebugExceptions = true;
    script->Debug();
    std::vector<uint8_t> debug;
    for (const PeerRequest& r : f.Peer.Requests())
      if (r.Code == ZDB_REQUEST_DEBUG_SCRIPT) debug = r.Body;
    ASSERT_GE(debug.size(), 9u);
    // Handle, three wishes, WantDebug, then the exceptions flag only for 2.02.
    EXPECT_EQ(debug[7], 1);
    TZDBParamValues empty(TZDBMemoryStream::CharacterSetUnicode);
    TZDBMemoryStream params(TZDBMemoryStream::CharacterSetUnicode);
    empty.Save(params);
    // 8 bytes are the handle, the three wishes and WantDebug. For 2.01 the parameters follow at
    // once, even though the script asked for exceptions too.
    EXPECT_EQ(debug.size(), 8u + (version >= 20200 ? 1u : 0u) + static_cast<size_t>(params.GetSize())) << version;
    EXPECT_TRUE(script->BreakpointSet(4));
    EXPECT_FALSE(script->BreakpointSet(5));
    const TZDBVariableData data = script->GetVariableData(u"Total");
    EXPECT_EQ(data.Name, u"Total");
    EXPECT_EQ(data.VariableType, 1);
    EXPECT_EQ(data.Line, 3);
    EXPECT_EQ(data.Column, 9);
    EXPECT_EQ(data.DataType, u"INTEGER");
    EXPECT_EQ(data.Count, 1);
    EXPECT_EQ(data.Value, u"42");
  }
}

}  // namespace
