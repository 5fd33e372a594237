// The engine's remote client against a real server started by the test on 127.0.0.1: the behaviours
// of the client's scripted-peer tests (tests/engine/client) that do not depend on a made-up reply, an
// older server version or a frame damaged on purpose, checked once more against this engine's own
// server. The client layer cannot link the server, so these variants live here. What the client sent
// is read from its own request trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_session.h"
#include "tests/engine/local/server_test_util.h"

namespace zdb::servertest {
namespace {

std::string CodeAndText(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EZDBException& e) {
    return std::to_string(e.GetErrorCode()) + " " + ToUtf8(e.GetErrorMsg());
  } catch (const EZDBAbortException& e) {
    return "abort " + ToUtf8(e.GetMessage());
  }
  return "(no error)";
}

class RemoteClientOnServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    PrepareBeforeStart([this](TZDBLocalSessionManager& Setup) {
      AddSalesDatabase(Setup);
      AddFilesStore(Setup);
    });
    {
      std::ofstream out(dir_ + "/Files/a.bin", std::ios::binary);
      out << "0123456789";
    }
    Start();
    TZDBRemoteSessionManager& setup = Client("setup-client");
    setup.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBDatabaseManager* db = setup.OpenDatabase(u"Sales", ltShared);
    Run(*db, "CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
    for (int i = 1; i <= 25; ++i) Run(*db, "INSERT INTO Items (ID, Name) VALUES (" + std::to_string(i) + ", 'n')");
    setup.CloseDatabase(db);
  }

  // A new client, opened (not logged in), whose request codes are recorded.
  TZDBRemoteSessionManager& Client(const std::string& Name) {
    TZDBRemoteSessionManager& client = NewClient();
    client.SetTimeout(10);
    client.Tracing = true;
    client.OnTrace = [this](const TZDBCommsTrace& Trace) {
      std::lock_guard<std::mutex> lock(traceLock_);
      traces_.push_back(Trace);
    };
    client.Open(u"proc", FromUtf8(Name), u"desc");
    return client;
  }
  TZDBDatabaseManager& LoggedInSales(const std::string& Name) {
    TZDBRemoteSessionManager& client = Client(Name);
    client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    return *client.OpenDatabase(u"Sales", ltShared);
  }

  static void Run(TZDBDatabaseManager& Database, const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(Database.PrepareStatement(FromUtf8(Sql)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  static int32_t CurrentID(TZDBCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*row, false);
    return row->GetValues().GetItem(Cursor.GetColumns().IndexOf(Cursor.GetColumns().FindColumn(u"ID", true)))
        ->GetAsInteger();
  }

  // The codes of the requests (not replies) traced since the last ClearTrace.
  std::vector<int32_t> RequestCodes() {
    std::lock_guard<std::mutex> lock(traceLock_);
    std::vector<int32_t> codes;
    for (const TZDBCommsTrace& trace : traces_)
      if (trace.ResultCode == -1) codes.push_back(trace.FunctionCode);
    return codes;
  }
  int Count(int32_t Code) {
    const std::vector<int32_t> codes = RequestCodes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), Code));
  }
  void ClearTrace() {
    std::lock_guard<std::mutex> lock(traceLock_);
    traces_.clear();
  }

  std::mutex traceLock_;
  std::vector<TZDBCommsTrace> traces_;
};

TEST_F(RemoteClientOnServer, ConnectExchangesVersionsAndSessionSettings) {
  TZDBRemoteSessionManager& client = NewClient();
  client.KeepTablesOpen = true;
  client.RowLockProtocol = rpOptimistic;
  client.RowLockRetries = 9;
  client.RowLockWait = 250;
  client.SetODBCVersion(2);
  client.Open(u"proc", u"sess", u"desc");
  EXPECT_TRUE(client.GetConnected());
  EXPECT_EQ(client.GetServerEngineVersion().Raw, server_->GetVersion().Raw);
  EXPECT_EQ(client.GetServerEngineBuild(), server_->GetBuildNumber());
  TZDBServerUserSessionManager* session = Session(client.GetServerHandle());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(client.GetServerUniqueID(), session->GetUniqueID());
  EXPECT_EQ(session->GetName(), u"sess");
  EXPECT_EQ(session->GetDescription(), u"desc");
  EXPECT_EQ(session->GetProcessName(), u"proc");
  EXPECT_TRUE(session->KeepTablesOpen);
  EXPECT_EQ(session->RowLockProtocol, rpOptimistic);
  EXPECT_EQ(session->RowLockRetries, 9);
  EXPECT_EQ(session->RowLockWait, 250);
  EXPECT_EQ(session->GetODBCVersion(), 2);
  EXPECT_EQ(session->GetProgressInterval(), client.GetProgressInterval());
}

TEST_F(RemoteClientOnServer, ALostConnectionResumesTheSameSessionByItsUniqueID) {
  TZDBRemoteSessionManager& client = Client("resumed");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  const int32_t handle = client.GetServerHandle();
  const String name = client.GetRemoteServerName();
  ASSERT_TRUE(server_->DisconnectServerSession(handle));
  ASSERT_TRUE(WaitUntil([&] { return !Session(handle)->GetConnected(); }));
  ClearTrace();
  // The next request reconnects naming the old session and then runs.
  EXPECT_EQ(client.GetRemoteServerName(), name);
  EXPECT_EQ(Count(ZDB_REQUEST_RECONNECT_SESSION), 1);
  EXPECT_EQ(client.GetServerHandle(), handle);
  EXPECT_TRUE(client.GetLoggedIn()) << "a lost connection keeps the login";
  EXPECT_TRUE(Session(handle)->GetConnected());
  EXPECT_EQ(Session(handle)->GetCurrentUserName(), u"Administrator");
}

TEST_F(RemoteClientOnServer, AnIdempotentRequestIsSentAgainAfterAReconnect) {
  TZDBRemoteSessionManager& client = Client("again");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  ASSERT_TRUE(server_->DisconnectServerSession(client.GetServerHandle()));
  ClearTrace();
  EXPECT_GT(client.GetRemoteUTCDateTime(), 40000.0);
  EXPECT_GE(Count(ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME), 1);
  EXPECT_EQ(Count(ZDB_REQUEST_RECONNECT_SESSION), 1);
  EXPECT_TRUE(client.GetLoggedIn());
}

TEST_F(RemoteClientOnServer, AReconnectionRefusedStopsAskingAndAbortsLaterRequests) {
  TZDBRemoteSessionManager& client = Client("refused");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  int asked = 0;
  client.OnReconnect = [&](bool& Handled, bool& Continue, bool& StopAsking) {
    ++asked;
    Handled = true;
    Continue = false;
    StopAsking = true;
  };
  ASSERT_TRUE(server_->DisconnectServerSession(client.GetServerHandle()));
  ClearTrace();
  EXPECT_EQ(CodeAndText([&] { client.GetRemoteServerName(); }),
            "1101 The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(CodeAndText([&] { client.GetRemoteServerName(); }),
            "abort The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Count(ZDB_REQUEST_RECONNECT_SESSION), 0);
}

TEST_F(RemoteClientOnServer, LoginRefusalsAndPasswordsStayOutOfTraces) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TZDBRemoteSessionManager& client = NewClient();
    client.SetEncrypted(encrypted);
    client.SetTimeout(10);
    client.Tracing = true;
    std::vector<TZDBCommsTrace> traces;
    client.OnTrace = [&](const TZDBCommsTrace& Trace) { traces.push_back(Trace); };
    client.Open(u"proc", u"login", u"desc");
    EXPECT_EQ(CodeAndText([&] { client.Login(u"Administrator", u"wrong-pass"); }),
              "501 Login failed (The user name or password is incorrect)");
    EXPECT_FALSE(client.GetLoggedIn());
    client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    EXPECT_TRUE(client.GetLoggedIn());
    EXPECT_EQ(client.GetCurrentUserName(), u"Administrator");
    ASSERT_FALSE(traces.empty());
    for (const TZDBCommsTrace& trace : traces) {
      EXPECT_EQ(trace.Info.find(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD), String::npos);
      EXPECT_EQ(trace.Info.find(u"wrong-pass"), String::npos);
    }
  }
}

TEST_F(RemoteClientOnServer, ErrorRepliesCarryTheStatementPositionAndKeepTheConnection) {
  TZDBRemoteSessionManager& client = Client("errors");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& db = *client.OpenDatabase(u"Sales", ltShared);
  try {
    std::unique_ptr<TZDBStatementManager> statement(db.PrepareStatement(u"SELECT *\r\nFROM Items WHER ID = 1"));
    ADD_FAILURE() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_GT(e.GetErrorCode(), 0);
    EXPECT_EQ(e.GetErrorLine(), 2) << ToUtf8(e.GetErrorMsg());
    EXPECT_GT(e.GetErrorColumn(), 0);
  }
  EXPECT_TRUE(client.GetConnected()) << "an error reply keeps the connection";
  EXPECT_EQ(Count(ZDB_REQUEST_RECONNECT_SESSION), 0);
}

TEST_F(RemoteClientOnServer, LogoutEndsTheSessionOnTheServer) {
  TZDBRemoteSessionManager& client = Client("leaving");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  const int32_t handle = client.GetServerHandle();
  client.Logout();
  EXPECT_FALSE(client.GetLoggedIn());
  EXPECT_FALSE(client.GetConnected());
  EXPECT_TRUE(WaitUntil([&] { return !server_->SessionManagerExists(handle); }));
  // Logging out of a server that is gone reports nothing.
  TZDBRemoteSessionManager& other = Client("orphan");
  other.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  server_->Close();
  other.Logout();
  EXPECT_FALSE(other.GetConnected());
}

TEST_F(RemoteClientOnServer, StoreFilesAreReadInPiecesUpToTheirEnd) {
  TZDBRemoteSessionManager& client = Client("store");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBStoreManager* store = client.OpenStore(u"Files", ltShared, false);
  EXPECT_EQ(client.GetStoreManagers().FindObject(store->GetHandle()), store);
  EXPECT_EQ(store->BeginReadFile(u"a.bin"), 10);
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  EXPECT_EQ(store->ReadFile(dest, 4), 4);
  EXPECT_EQ(store->ReadFile(dest, 100), 6);
  EXPECT_EQ(store->ReadFile(dest, 100), 0) << "the end of the file";
  store->EndReadFile();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.GetMemory()), 10), "0123456789");
  // A file name that is no plain name is the server's error, unchanged.
  EXPECT_EQ(CodeAndText([&] { store->BeginReadFile(u"../a.bin"); }).substr(0, 5), "1306 ");
  client.CloseStore(store);
  EXPECT_EQ(store, nullptr);
}

TEST_F(RemoteClientOnServer, StartTransactionWaitsForTheLockTimeoutOnly) {
  TZDBDatabaseManager& first = LoggedInSales("first");
  TZDBDatabaseManager& second = LoggedInSales("second");
  TZDBStringsList items;
  items.Add(u"Items");
  first.StartTransaction(items, 5000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(second.StartTransaction(items, 300), EZDBException);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
  first.Commit(true, false);
  second.StartTransaction(items, 300);
  second.Commit(true, false);
}

TEST_F(RemoteClientOnServer, TenRowsToReadMakeOneRequestForTenRows) {
  TZDBDatabaseManager& db = LoggedInSales("rows");
  std::unique_ptr<TZDBCursor> cursor(db.OpenTable(u"", u"Items", false, false));
  cursor->SetRowsToRead(10);
  ClearTrace();
  cursor->First();
  EXPECT_EQ(CurrentID(*cursor), 1);
  for (int32_t i = 2; i <= 10; ++i) {
    cursor->Next();
    EXPECT_EQ(CurrentID(*cursor), i);
    EXPECT_FALSE(cursor->AtEoF());
  }
  EXPECT_EQ(RequestCodes(), std::vector<int32_t>{ZDB_REQUEST_FIRST_ROW});
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 11);
  EXPECT_EQ(RequestCodes(), (std::vector<int32_t>{ZDB_REQUEST_FIRST_ROW, ZDB_REQUEST_NEXT_ROW}));
}

TEST_F(RemoteClientOnServer, LastFillsABlockThatNinePriorsWalkWithoutRequests) {
  TZDBDatabaseManager& db = LoggedInSales("last");
  std::unique_ptr<TZDBCursor> cursor(db.OpenTable(u"", u"Items", false, false));
  cursor->SetRowsToRead(10);
  ClearTrace();
  cursor->Last();
  EXPECT_EQ(CurrentID(*cursor), 25);
  for (int32_t i = 24; i >= 16; --i) {
    cursor->Prior();
    EXPECT_EQ(CurrentID(*cursor), i);
  }
  EXPECT_EQ(RequestCodes(), std::vector<int32_t>{ZDB_REQUEST_LAST_ROW});
  cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), 15);
  EXPECT_EQ(Count(ZDB_REQUEST_PRIOR_ROW), 1);
  for (int32_t i = 0; i < 30 && !cursor->AtBoF(); ++i) cursor->Prior();
  EXPECT_TRUE(cursor->AtBoF());
  EXPECT_EQ(CurrentID(*cursor), 1);
}

TEST_F(RemoteClientOnServer, FiltersLiveOnTheServerUnderHandlesOfTheirOwn) {
  TZDBDatabaseManager& db = LoggedInSales("filters");
  std::unique_ptr<TZDBCursor> cursor(db.OpenTable(u"", u"Items", false, false));
  const int32_t handle = cursor->CreateFilter(u"ID > 20", true, false, 1);
  EXPECT_EQ(handle, 1);
  cursor->ActivateFilter(handle);
  std::vector<int32_t> ids;
  for (cursor->First(); !cursor->AtEoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
  EXPECT_EQ(ids, (std::vector<int32_t>{21, 22, 23, 24, 25}));
  ClearTrace();
  EXPECT_EQ(CodeAndText([&] { cursor->DropFilter(77); }), "1001 A filter error occurred (Filter not found)");
  EXPECT_EQ(CodeAndText([&] { cursor->DeactivateFilter(2); }), "1001 A filter error occurred (Filter not found)");
  EXPECT_TRUE(RequestCodes().empty()) << "no request for a handle the cursor does not hold";
  cursor->DeactivateFilter(handle);
  cursor->DropFilter(handle);
  int32_t rows = 0;
  for (cursor->First(); !cursor->AtEoF(); cursor->Next()) ++rows;
  EXPECT_EQ(rows, 25);
}

TEST_F(RemoteClientOnServer, ARowLockedElsewhereIsRefusedAndNotRecorded) {
  TZDBDatabaseManager& first = LoggedInSales("holder");
  TZDBDatabaseManager& second = LoggedInSales("asker");
  std::unique_ptr<TZDBCursor> holder(first.OpenTable(u"", u"Items", false, false));
  std::unique_ptr<TZDBCursor> asker(second.OpenTable(u"", u"Items", false, false));
  holder->First();
  std::unique_ptr<TZDBCursorRow> row = holder->CreateRow(false);
  holder->GetCurrentRow(*row, false);
  const int32_t number = row->GetNumber();
  holder->LockRow(number, 1, 0);
  EXPECT_TRUE(holder->GetRowLocks().Find(number));
  asker->First();
  const std::string error = CodeAndText([&] { asker->LockRow(number, 2, 10); });
  EXPECT_NE(error, "(no error)");
  EXPECT_FALSE(asker->GetRowLocks().Find(number));
  holder->UnlockRow(number);
  asker->LockRow(number, 2, 10);
  EXPECT_TRUE(asker->GetRowLocks().Find(number));
}

TEST_F(RemoteClientOnServer, LockRowAndUnlockRowActOnTheRowNumberPassedNotTheCurrentRow) {
  TZDBDatabaseManager& first = LoggedInSales("holder");
  TZDBDatabaseManager& second = LoggedInSales("asker");
  std::unique_ptr<TZDBCursor> holder(first.OpenTable(u"", u"Items", false, false));
  std::unique_ptr<TZDBCursor> asker(second.OpenTable(u"", u"Items", false, false));
  std::unique_ptr<TZDBCursorRow> row = holder->CreateRow(false);
  holder->First();
  holder->GetCurrentRow(*row, false);
  const int32_t current = row->GetNumber();
  holder->Next();
  holder->Next();
  holder->GetCurrentRow(*row, false);
  const int32_t third = row->GetNumber();
  ASSERT_NE(third, current);

  // The holder stands on the first row and locks the third.
  holder->First();
  holder->LockRow(third, 1, 0);
  EXPECT_TRUE(holder->GetRowLocks().Find(third));
  EXPECT_FALSE(holder->GetRowLocks().Find(current));
  asker->First();
  EXPECT_NE(CodeAndText([&] { asker->LockRow(third, 1, 0); }), "(no error)") << "the third row is held";
  asker->LockRow(current, 1, 0);
  EXPECT_TRUE(asker->GetRowLocks().Find(current)) << "the current row of the holder was never locked";
  asker->UnlockRow(current);

  // Unlocking from the first row gives the third back.
  holder->UnlockRow(third);
  EXPECT_FALSE(holder->GetRowLocks().Find(third));
  asker->LockRow(third, 1, 0);
  EXPECT_TRUE(asker->GetRowLocks().Find(third));
}

TEST_F(RemoteClientOnServer, ExecuteReadsTheServersResultFields) {
  TZDBRemoteSessionManager& client = Client("statements");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& db = *client.OpenDatabase(u"Sales", ltShared);
  std::unique_ptr<TZDBStatementManager> update(db.PrepareStatement(u"UPDATE Items SET Name = 'x' WHERE ID <= 12"));
  std::unique_ptr<TZDBCursor> none(update->Execute());
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(update->GetAffectedRowCount(), 12);
  std::unique_ptr<TZDBStatementManager> select(db.PrepareStatement(u"SELECT * FROM Items WHERE Name = 'x'"));
  std::unique_ptr<TZDBCursor> result(select->Execute());
  ASSERT_NE(result, nullptr);
  auto* remote = dynamic_cast<TZDBRemoteCursor*>(result.get());
  ASSERT_NE(remote, nullptr);
  EXPECT_GT(remote->GetServerHandle(), 0);
  EXPECT_EQ(remote->GetRowCount(), 12);
  // A failing execution leaves the last results and the connection as they were.
  std::unique_ptr<TZDBStatementManager> failing(db.PrepareStatement(u"INSERT INTO Items (ID, Name) VALUES (1, 'dup')"));
  EXPECT_THROW(failing->Execute(), EZDBException);
  EXPECT_EQ(failing->GetAffectedRowCount(), 0);
  EXPECT_EQ(client.GetProgress().GetUseCount(), 0) << "progress ended on failure";
}

// A cursor over a result of its own, or a live cursor that only read while its statement is still
// prepared, is freed without waiting for the server's answer: that answer is read before the next
// reply, which stays the reply of its own request.
TEST_F(RemoteClientOnServer, AResultOfItsOwnIsFreedWithoutWaitingAndItsAnswerReadBeforeTheNextReply) {
  TZDBRemoteSessionManager& client = Client("free");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& db = *client.OpenDatabase(u"Sales", ltShared);
  std::unique_ptr<TZDBStatementManager> probe(db.PrepareStatement(u"SELECT ID, Name FROM Items WHERE ID = ?"));
  struct TCase {
    const char16_t* Sql;
    bool Live;
    const char16_t* Column;
    int32_t FirstValue;
  };
  for (const TCase& c : {TCase{u"SELECT ID, Name FROM Items WHERE ID = 3", true, u"ID", 3},
                         TCase{u"SELECT COUNT(*) AS N FROM Items", false, u"N", 25},
                         TCase{u"SELECT ID, Name FROM Items ORDER BY Name, ID DESC", false, u"ID", 25},
                         TCase{u"SELECT MAX(ID) AS Top FROM Items WHERE ID < 10", false, u"Top", 9}}) {
    SCOPED_TRACE(ToUtf8(c.Sql));
    std::unique_ptr<TZDBStatementManager> statement(db.PrepareStatement(c.Sql));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(statement->GetLiveResult(), c.Live);
    cursor->First();
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->GetCurrentRow(*row, false);
    EXPECT_EQ(row->GetValues().GetItem(cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(c.Column, true)))
                  ->GetAsInteger(),
              c.FirstValue);
    row.reset();
    const int32_t handle = dynamic_cast<TZDBRemoteCursor&>(*cursor).GetServerHandle();
    ClearTrace();
    cursor.reset();
    EXPECT_EQ(Count(ZDB_REQUEST_FREE_CURSOR), 1);
    EXPECT_EQ(client.GetRepliesOwed(), 1);
    // The next exchanges get their own replies.
    for (const int32_t id : {7, 19}) {
      probe->GetParamValues().GetItem(0)->SetAsInteger(id);
      std::unique_ptr<TZDBCursor> next(probe->Execute());
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(client.GetRepliesOwed(), 0);
      next->First();
      EXPECT_EQ(CurrentID(*next), id);
    }
    EXPECT_EQ(client.GetRemoteServerName(), client.GetRemoteServerName());
    // The server freed the cursor before it served them.
    EXPECT_EQ(CodeAndText([&] {
                client.Execute(
                    ZDB_REQUEST_FREE_CURSOR, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(handle); }, u"", nullptr);
              }).substr(0, 5),
              "1103 ");
  }
}

// A cursor whose free gives back something another session could be waiting for waits for the
// server's answer, so that the server has freed it when the call returns: a live cursor that locked or
// changed rows, one whose statement was freed before it (it alone holds the table open then), and a
// table opened directly. A live cursor that only read does not wait.
TEST_F(RemoteClientOnServer, ACursorThatHoldsWhatOthersMayWaitForIsFreedBeforeItsFreeReturns) {
  TZDBRemoteSessionManager& client = Client("holder");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& db = *client.OpenDatabase(u"Sales", ltShared);
  TZDBDatabaseManager& other = LoggedInSales("other");
  std::unique_ptr<TZDBCursor> otherItems(other.OpenTable(u"", u"Items", false, false));
  enum TUse { uRead, uLockRow, uReadLocked, uUpdate, uStatementFreedFirst, uTableOpened };
  struct TCase {
    const char* Name;
    TUse Use;
    bool Waits;
  };
  for (const TCase& c : {TCase{"read only", uRead, false}, TCase{"row locked", uLockRow, true},
                         TCase{"row read with its lock", uReadLocked, true}, TCase{"row updated", uUpdate, true},
                         TCase{"statement freed first", uStatementFreedFirst, true},
                         TCase{"table opened directly", uTableOpened, true}}) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TZDBStatementManager> statement(db.PrepareStatement(u"SELECT ID, Name FROM Items WHERE ID = 4"));
    std::unique_ptr<TZDBCursor> cursor;
    if (c.Use == uTableOpened) {
      cursor.reset(db.OpenTable(u"", u"Items", false, false));
    } else {
      cursor.reset(statement->Execute());
      ASSERT_TRUE(statement->GetLiveResult());
    }
    ASSERT_NE(cursor, nullptr);
    cursor->First();
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    switch (c.Use) {
      case uLockRow:
        cursor->LockRow(cursor->GetRowNumber(), 0, 0);
        break;
      case uReadLocked:
        cursor->GetCurrentRow(*row, false);
        cursor->GetCurrentRow(*row, true);
        break;
      case uUpdate:
        // The edit lock first, as a dataset takes it; the update gives it back.
        cursor->GetCurrentRow(*row, false);
        cursor->GetCurrentRow(*row, true);
        row->GetValues().GetItem(cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"Name", true)))
            ->SetAsString(u"changed");
        ASSERT_TRUE(cursor->Update(*row));
        break;
      case uStatementFreedFirst:
        statement.reset();
        break;
      default:
        cursor->GetCurrentRow(*row, false);
        break;
    }
    row.reset();
    auto& remote = dynamic_cast<TZDBRemoteCursor&>(*cursor);
    const int32_t handle = remote.GetServerHandle();
    EXPECT_EQ(remote.FreesWithoutWaiting(), !c.Waits);
    cursor.reset();
    EXPECT_EQ(client.GetRepliesOwed(), c.Waits ? 0 : 1);
    if (c.Waits) {
      // Nothing is left for the next exchange to read first, and the cursor is gone on the server.
      EXPECT_EQ(CodeAndText([&] {
                  client.Execute(
                      ZDB_REQUEST_FREE_CURSOR, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(handle); }, u"",
                      nullptr);
                }).substr(0, 5),
                "1103 ");
      // Its row lock went with it: another session gets the row at the first try.
      otherItems->First();
      for (int32_t n = 1; n < 4; ++n) otherItems->Next();
      ASSERT_EQ(CurrentID(*otherItems), 4);
      otherItems->LockRow(otherItems->GetRowNumber(), 0, 0);
      otherItems->UnlockRow(otherItems->GetRowNumber());
    }
    statement.reset();
    EXPECT_EQ(client.GetRepliesOwed(), 0);
  }
}

// A client keeps the live cursor of an earlier execution and frees the statement: the server keeps
// what the cursor reads through (its computed item, its filter) until the cursor is freed, and the
// cursor reads on, before and after another client's change, as it would with its statement there.
TEST_F(RemoteClientOnServer, ALiveCursorHeldPastItsStatementReadsOnOnTheServer) {
  TZDBDatabaseManager& db = LoggedInSales("held");
  TZDBDatabaseManager& other = LoggedInSales("changer");
  std::unique_ptr<TZDBStatementManager> statement(
      db.PrepareStatement(u"SELECT ID * 10 AS Tens, Name FROM Items WHERE ID >= ?"));
  statement->WantLiveResult = true;
  statement->GetParamValues().GetItem(0)->SetAsInteger(2);
  std::unique_ptr<TZDBCursor> held(statement->Execute());
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(statement->GetLiveResult());
  statement->GetParamValues().GetItem(0)->SetAsInteger(3);
  std::unique_ptr<TZDBCursor> last(statement->Execute());
  ASSERT_NE(last, nullptr);
  last.reset();
  statement.reset();
  // The rows walked from the first and the Tens of the last one, reached by Last.
  auto walk = [&] {
    int32_t rows = 0;
    for (held->First(); !held->GetEoF(); held->Next()) ++rows;
    held->Last();
    const TZDBColumn* column = held->GetCursorColumns().FindCursorColumn(u"Tens", true)->GetSourceColumn();
    std::unique_ptr<TZDBCursorRow> row = held->CreateRow(true);
    held->GetCurrentRow(*row, false);
    const int32_t tens = row->GetValues().GetItem(held->GetColumns().IndexOf(column))->GetAsInteger();
    return std::make_pair(rows, tens);
  };
  EXPECT_EQ(walk(), std::make_pair(24, 250));
  // The filter evaluated again takes the parameter of the statement's last execution.
  Run(other, "DELETE FROM Items WHERE ID = 25");
  EXPECT_EQ(walk(), std::make_pair(22, 240));
  held.reset();
  // The session goes on as before.
  std::unique_ptr<TZDBStatementManager> again(db.PrepareStatement(u"SELECT ID, Name FROM Items WHERE ID = 7"));
  std::unique_ptr<TZDBCursor> cursor(again->Execute());
  ASSERT_NE(cursor, nullptr);
  cursor->First();
  EXPECT_EQ(CurrentID(*cursor), 7);
}

// An item that calls a stored function reaches a remote client with its values: the client, which
// knows no stored function, is never asked to compute it.
TEST_F(RemoteClientOnServer, AnItemCallingAStoredFunctionReachesTheClientComputed) {
  TZDBDatabaseManager& db = LoggedInSales("function");
  Run(db, "CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  std::unique_ptr<TZDBStatementManager> statement(
      db.PrepareStatement(u"SELECT ID, Twice(ID) AS T FROM Items WHERE ID >= ?"));
  statement->GetParamValues().GetItem(0)->SetAsInteger(23);
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(statement->GetLiveResult());
  auto read = [&](bool Computing) {
    std::vector<std::string> rows;
    const TZDBColumn* column = cursor->GetCursorColumns().FindCursorColumn(u"T", true)->GetSourceColumn();
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(Computing);
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      rows.push_back(std::to_string(CurrentID(*cursor)) + "|" +
                     ToUtf8(row->GetValues().GetItem(cursor->GetColumns().IndexOf(column))->GetAsString()));
    }
    return rows;
  };
  const std::vector<std::string> expected{"23|46", "24|48", "25|50"};
  EXPECT_EQ(read(true), expected);
  EXPECT_EQ(read(false), expected);
  cursor.reset();
  statement.reset();
  // The function is no longer cursor: it can go.
  Run(db, "DROP FUNCTION Twice");
}

// A client frees the cursor its script's run gave and then asks the script for its cursor again, as a
// debugger's client does after a run: the server answers with none instead of describing the freed
// one, and the script runs on.
TEST_F(RemoteClientOnServer, AScriptsCursorItsClientFreedIsNotDescribedAgain) {
  TZDBDatabaseManager& db = LoggedInSales("script");
  std::unique_ptr<TZDBScriptManager> script(db.PrepareScript(
      u"SCRIPT BEGIN DECLARE r CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT ID FROM Items WHERE ID >= 24'; "
      u"OPEN r; END"));
  std::unique_ptr<TZDBCursor> result(script->Execute());
  ASSERT_NE(result, nullptr);
  result.reset();
  std::unique_ptr<TZDBCursor> again(script->GetDebugCursor());
  EXPECT_EQ(again, nullptr);
  result.reset(script->Execute());
  ASSERT_NE(result, nullptr);
  int32_t rows = 0;
  for (result->First(); !result->GetEoF(); result->Next()) ++rows;
  EXPECT_EQ(rows, 2);
}

// The range values a cursor gives are those of its active index, made when first asked for: empty for
// a new cursor and after an index change or a cancel, the values set after a range.
TEST_F(RemoteClientOnServer, RangeValuesFollowTheActiveIndexAndTheRangeLastSet) {
  TZDBDatabaseManager& setup = LoggedInSales("range-setup");
  Run(setup, "CREATE TABLE Ranged (ID INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(10))");
  for (int i = 1; i <= 5; ++i)
    Run(setup, "INSERT INTO Ranged (ID, Code) VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) + "')");
  Run(setup, "CREATE INDEX ByCode ON Ranged (Code)");
  TZDBDatabaseManager& db = LoggedInSales("range");
  std::unique_ptr<TZDBCursor> cursor(db.OpenTable(u"", u"Ranged", true, false));
  const int32_t primary = cursor->GetActiveIndex();
  int32_t byCode = -1;
  for (int32_t i = 0; i < cursor->GetIndexes().GetCount(); ++i)
    if (cursor->GetIndexes().GetIndex(i)->GetName() == u"ByCode") byCode = i;
  ASSERT_GE(byCode, 0);
  auto expectEmpty = [&](int32_t DataType, const char* When) {
    for (TZDBKeyValues* values : {cursor->GetRangeStartValues(), cursor->GetRangeEndValues()}) {
      ASSERT_NE(values, nullptr) << When;
      ASSERT_EQ(values->GetCount(), 1) << When;
      EXPECT_EQ(values->GetItem(0)->GetDataType(), DataType) << When;
      EXPECT_TRUE(values->GetItem(0)->GetNull()) << When;
    }
  };
  expectEmpty(DataTypeInteger, "new");

  cursor->SetActiveIndex(byCode);
  expectEmpty(DataTypeCharacter, "on the second index");
  TZDBContainedCursorKeyValues start(cursor.get());
  TZDBContainedCursorKeyValues end(cursor.get());
  start.GetItem(0)->SetAsString(u"c2");
  end.GetItem(0)->SetAsString(u"c4");
  cursor->SetRange(start, end);
  EXPECT_TRUE(cursor->GetRangeInEffect());
  EXPECT_EQ(cursor->GetRangeStartValues()->GetItem(0)->GetAsString(), u"c2");
  EXPECT_EQ(cursor->GetRangeEndValues()->GetItem(0)->GetAsString(), u"c4");
  int rows = 0;
  for (cursor->First(); !cursor->GetEoF(); cursor->Next()) ++rows;
  EXPECT_EQ(rows, 3);

  cursor->CancelRange();
  EXPECT_FALSE(cursor->GetRangeInEffect());
  expectEmpty(DataTypeCharacter, "after the cancel");
  cursor->SetRange(start, end);
  cursor->SetActiveIndex(primary);
  expectEmpty(DataTypeInteger, "back on the primary key");
}

// Each execution's cursor is described anew: the same SELECT run after its table was altered by
// another session shows the new column and its value.
TEST_F(RemoteClientOnServer, ASelectRunAfterItsTableWasAlteredDescribesTheNewColumns) {
  TZDBDatabaseManager& db = LoggedInSales("alter-reader");
  const char16_t* const sql = u"SELECT * FROM Items WHERE ID = 3";
  std::unique_ptr<TZDBStatementManager> select(db.PrepareStatement(sql));
  std::unique_ptr<TZDBCursor> before(select->Execute());
  ASSERT_NE(before, nullptr);
  const int32_t columnsBefore = before->GetColumns().GetCount();
  EXPECT_EQ(before->GetColumns().FindColumn(u"Note", false), nullptr);
  before.reset();
  // The prepared statement keeps its table open: the other session alters it once it is freed.
  select.reset();

  TZDBDatabaseManager& other = LoggedInSales("alter-writer");
  Run(other, "ALTER TABLE Items ADD COLUMN Note VARCHAR(30)");
  Run(other, "UPDATE Items SET Note = 'three' WHERE ID = 3");

  select.reset(db.PrepareStatement(sql));
  std::unique_ptr<TZDBCursor> after(select->Execute());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->GetColumns().GetCount(), columnsBefore + 1);
  TZDBColumn* note = after->GetColumns().FindColumn(u"Note", false);
  ASSERT_NE(note, nullptr);
  after->First();
  std::unique_ptr<TZDBCursorRow> row = after->CreateRow(false);
  after->GetCurrentRow(*row, false);
  EXPECT_EQ(row->GetValues().GetItem(after->GetColumns().IndexOf(note))->GetAsString(), u"three");
  EXPECT_EQ(CurrentID(*after), 3);
}

// The client refuses a description whose column is larger than any a server describes; the largest a
// server does describe are read whole: a row of the most columns a table holds, each of the largest
// declared length, and a result's computed columns, of which one longer than that is a large object.
TEST_F(RemoteClientOnServer, TheLargestColumnsAndRowsAServerDescribesAreRead) {
  TZDBDatabaseManager& db = LoggedInSales("wide");
  constexpr int kColumns = 2047;  // with the hidden row identifier, the most a table holds
  std::string create = "CREATE TABLE Wide (";
  for (int i = 1; i <= kColumns; ++i) create += (i > 1 ? ", C" : "C") + std::to_string(i) + " VARCHAR(1024)";
  Run(db, create + ")");
  const std::string full(1024, 'a');
  const std::string last = "C" + std::to_string(kColumns);
  Run(db, "INSERT INTO Wide (C1, " + last + ") VALUES ('" + full + "', 'last')");

  // The value of a result's visible column.
  auto valueOf = [](TZDBCursor& Cursor, const char16_t* Name) {
    const TZDBColumn* column = Cursor.GetCursorColumns().FindCursorColumn(Name, true)->GetSourceColumn();
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
    Cursor.GetCurrentRow(*row, false);
    return row->GetValues().GetItem(Cursor.GetColumns().IndexOf(column))->GetAsString();
  };
  auto columnOf = [](TZDBCursor& Cursor, const char16_t* Name) {
    return Cursor.GetCursorColumns().FindCursorColumn(Name, true)->GetSourceColumn();
  };

  std::unique_ptr<TZDBStatementManager> all(db.PrepareStatement(u"SELECT * FROM Wide"));
  std::unique_ptr<TZDBCursor> wide(all->Execute());
  ASSERT_NE(wide, nullptr);
  const int32_t largest = columnOf(*wide, u"C1")->GetSize();
  EXPECT_EQ(largest, 1024 * 2 + 2) << "a two-byte character set";
  EXPECT_GE(wide->GetColumns().GetRowsetRowSize(), kColumns * (largest + 1));
  wide->First();
  EXPECT_EQ(valueOf(*wide, u"C1"), FromUtf8(full));
  EXPECT_EQ(valueOf(*wide, FromUtf8(last).c_str()), u"last");

  Run(db, "CREATE TABLE Long (T VARCHAR(1024))");
  Run(db, "INSERT INTO Long (T) VALUES ('" + full + "')");
  std::unique_ptr<TZDBStatementManager> computed(db.PrepareStatement(
      u"SELECT T || T AS Twice, CAST(T || 'b' AS VARCHAR(1024)) AS Cut, REPEAT(T, 1) AS Again FROM Long"));
  std::unique_ptr<TZDBCursor> result(computed->Execute());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(columnOf(*result, u"Twice")->GetDataType(), DataTypeLargeObject);
  EXPECT_EQ(columnOf(*result, u"Cut")->GetSize(), largest);
  result->First();
  EXPECT_EQ(valueOf(*result, u"Twice"), FromUtf8(full + full));
  EXPECT_EQ(valueOf(*result, u"Cut"), FromUtf8(full));
  EXPECT_EQ(valueOf(*result, u"Again"), FromUtf8(full));

  std::unique_ptr<TZDBStatementManager> aggregate(db.PrepareStatement(u"SELECT MAX(T) AS Most FROM Long"));
  std::unique_ptr<TZDBCursor> most(aggregate->Execute());
  ASSERT_NE(most, nullptr);
  EXPECT_EQ(columnOf(*most, u"Most")->GetSize(), largest);
  most->First();
  EXPECT_EQ(valueOf(*most, u"Most"), FromUtf8(full));
}

// An answer still owed when the connection is lost is not waited for on the next connection.
TEST_F(RemoteClientOnServer, AnAnswerOwedOnALostConnectionIsNotAwaitedAfterTheReconnect) {
  TZDBRemoteSessionManager& client = Client("owed");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& db = *client.OpenDatabase(u"Sales", ltShared);
  std::unique_ptr<TZDBStatementManager> count(db.PrepareStatement(u"SELECT COUNT(*) AS N FROM Items"));
  std::unique_ptr<TZDBCursor> cursor(count->Execute());
  ASSERT_NE(cursor, nullptr);
  ASSERT_FALSE(count->GetLiveResult());
  cursor.reset();
  ASSERT_EQ(client.GetRepliesOwed(), 1);
  const int32_t session = client.GetServerHandle();
  ASSERT_TRUE(server_->DisconnectServerSession(session));
  ASSERT_TRUE(WaitUntil([&] { return !Session(session)->GetConnected(); }));
  ClearTrace();
  EXPECT_GT(client.GetRemoteUTCDateTime(), 40000.0);
  EXPECT_EQ(Count(ZDB_REQUEST_RECONNECT_SESSION), 1);
  EXPECT_EQ(client.GetRepliesOwed(), 0);
  std::unique_ptr<TZDBCursor> again(count->Execute());
  ASSERT_NE(again, nullptr);
  again->First();
  std::unique_ptr<TZDBCursorRow> row = again->CreateRow(false);
  again->GetCurrentRow(*row, false);
  EXPECT_EQ(row->GetValues().GetItem(again->GetColumns().IndexOf(again->GetColumns().FindColumn(u"N", true)))->GetAsInteger(),
            25);
}

// A connection thread that ends late detaches its session only if it still serves it: when a reconnect
// has already moved the session to a new connection that is busy with a request, the old thread waits
// for the request instead of cancelling it, which would close the connection the client has just made.
TEST_F(RemoteClientOnServer, AnEndingConnectionLeavesItsSessionsNewConnectionBusyAndOpen) {
  TZDBRemoteSessionManager& kept = Client("kept");
  kept.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBRemoteSessionManager& other = Client("other");
  other.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  const int32_t handle = kept.GetServerHandle();
  TZDBServerThread* const serving = Session(handle)->GetThread();
  // Another connection's thread stands for the one the session was taken from.
  TZDBServerThread* const former = Session(other.GetServerHandle())->GetThread();
  ASSERT_NE(serving, nullptr);
  ASSERT_NE(former, serving);

  // Holding the session's lock stands for a request in progress on its connection.
  TZDBServerUserSessionManager* busy = server_->AcquireServerSession(handle, true);
  ASSERT_NE(busy, nullptr);
  std::atomic<bool> detached{true};
  std::thread ending([&] { detached = server_->DisconnectServerSession(handle, former); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  busy->Unlock();
  ending.join();

  EXPECT_FALSE(detached);
  EXPECT_EQ(Session(handle)->GetThread(), serving);
  ClearTrace();
  EXPECT_GT(kept.GetRemoteUTCDateTime(), 40000.0);
  EXPECT_EQ(Count(ZDB_REQUEST_RECONNECT_SESSION), 0) << "the session's connection was closed";
}

}  // namespace
}  // namespace zdb::servertest
