// The Configuration database's server tables (ServerSessions, ServerSessionLocks,
// ServerSessionStatistics) read through a started server on 127.0.0.1 by the engine's own remote
// clients: the sessions of other clients, their locks and their buffer statistics, as seen by the
// user who reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_session.h"
#include "tests/engine/local/server_test_util.h"

namespace zdb::servertest {
namespace {

using TRow = std::map<std::string, std::string>;
using TRows = std::vector<TRow>;

class ServerConfigTablesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    PrepareBeforeStart([](TZDBLocalSessionManager& Setup) {
      AddSalesDatabase(Setup);
      TZDBUser* clerk = Setup.BeginCreateUser(u"Clerk");
      clerk->SetPassword(u"clerk-pw");
      Setup.EndCreateUser(clerk);
    });
    Start();
    TZDBDatabaseManager& admin = Connect("setup-client", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    Run(admin, "CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
    for (int i = 1; i <= 6; ++i)
      Run(admin, "INSERT INTO Items (ID, Name) VALUES (" + std::to_string(i) + ", 'item')");
  }

  // A new client, logged in, with Sales open shared.
  TZDBDatabaseManager& Connect(const std::string& Name, const String& User, const String& Password) {
    TZDBRemoteSessionManager& client = NewClient();
    client.SetTimeout(30);
    client.Open(u"proc", FromUtf8(Name), u"the " + FromUtf8(Name) + u" client");
    client.Login(User, Password);
    TZDBDatabaseManager* database = client.OpenDatabase(u"Sales", ltShared);
    handles_[database] = client.GetServerHandle();
    return *database;
  }

  static void Run(TZDBDatabaseManager& Database, const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(Database.PrepareStatement(FromUtf8(Sql)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }

  // Every row of a Configuration table as the reading client's user sees it ("NULL" for a NULL), after
  // the explicit refresh that fills these tables again.
  TRows Read(TZDBDatabaseManager& Database, const std::string& Table) {
    std::unique_ptr<TZDBStatementManager>& statement = statements_[{&Database, Table}];
    if (statement == nullptr)
      statement.reset(Database.PrepareStatement(FromUtf8("SELECT * FROM Configuration." + Table)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    TRows rows;
    if (cursor == nullptr) return rows;
    cursor->Refresh();
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    TZDBColumns& columns = cursor->GetColumns();
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      TRow values;
      for (int32_t i = 0; i < columns.GetCount(); ++i) {
        const TZDBValue& value = *row->GetValues().GetItem(i);
        values[Utf8(columns.GetColumn(i)->GetName())] = value.GetNull() ? "NULL" : Utf8(value.GetAsString());
      }
      rows.push_back(std::move(values));
    }
    return rows;
  }
  static TRows Where(const TRows& Rows, const std::string& Column, const std::string& Value) {
    TRows found;
    for (const TRow& row : Rows)
      if (row.at(Column) == Value) found.push_back(row);
    return found;
  }

  // A cursor on Items of Database with the rows of the given IDs locked.
  static std::unique_ptr<TZDBCursor> LockRows(TZDBDatabaseManager& Database, const std::vector<int32_t>& IDs) {
    std::unique_ptr<TZDBCursor> cursor(Database.OpenTable(u"", u"Items", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    const int32_t id = cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"ID", true));
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      const int32_t value = row->GetValues().GetItem(id)->GetAsInteger();
      if (std::find(IDs.begin(), IDs.end(), value) != IDs.end()) cursor->LockRow(row->GetNumber(), 1, 0);
    }
    return cursor;
  }
  // The server's handle of the session that opened Database.
  std::string Handle(TZDBDatabaseManager& Database) { return std::to_string(handles_.at(&Database)); }
  int32_t ServerHandle(TZDBDatabaseManager& Database) { return handles_.at(&Database); }

  std::map<TZDBDatabaseManager*, int32_t> handles_;
  std::map<std::pair<TZDBDatabaseManager*, std::string>, std::unique_ptr<TZDBStatementManager>> statements_;
  void TearDown() override {
    statements_.clear();
    ServerTest::TearDown();
  }
};

TEST_F(ServerConfigTablesTest, AdministratorsSeeEverySessionOfTheServer) {
  TZDBDatabaseManager& alpha = Connect("alpha", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& beta = Connect("beta", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  const TRows sessions = Read(beta, "ServerSessions");
  for (const auto& [name, database] : {std::pair<std::string, TZDBDatabaseManager*>{"alpha", &alpha}, {"beta", &beta}}) {
    SCOPED_TRACE(name);
    const TRows rows = Where(sessions, "Name", name);
    ASSERT_EQ(rows.size(), 1u);
    const TRow& row = rows[0];
    EXPECT_EQ(row.at("ID"), Handle(*database));
    EXPECT_EQ(row.at("Description"), "the " + name + " client");
    EXPECT_EQ(row.at("Connected"), "TRUE");
    EXPECT_EQ(row.at("Encrypted"), "FALSE");
    EXPECT_EQ(row.at("IPAddress"), "127.0.0.1");
    EXPECT_EQ(row.at("User"), "Administrator");
    EXPECT_EQ(row.at("Process"), "proc");
    EXPECT_NE(row.at("Created"), "NULL");
    EXPECT_NE(row.at("LastConnected"), "NULL");
  }
  // A client may name itself longer than the table's column: its row is still there, cut to fit,
  // and nobody's listing fails for it.
  const std::string longName(60, 'n');
  Connect(longName, u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  const TRows withLong = Read(beta, "ServerSessions");
  EXPECT_EQ(withLong.size(), sessions.size() + 1);
  EXPECT_EQ(Where(withLong, "Name", longName.substr(0, 40)).size(), 1u);
  // No column of the table can carry a password, and none of the values is the stored one.
  for (const TRow& row : sessions)
    for (const auto& [column, value] : row) EXPECT_EQ(value.find(ToUtf8(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD)), std::string::npos);
}

TEST_F(ServerConfigTablesTest, AnotherClientsRowLocksShowAsRowWithTheirNumbers) {
  TZDBDatabaseManager& alpha = Connect("alpha", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& beta = Connect("beta", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  std::unique_ptr<TZDBCursor> locked = LockRows(alpha, {2, 5});
  const TRows locks = Read(beta, "ServerSessionLocks");
  const TRows alphas = Where(locks, "SessionName", "alpha");
  for (const TRow& row : alphas) EXPECT_EQ(row.at("SessionID"), Handle(alpha));
  // The row locks of alpha, ascending, each with its row number; no other lock type has a number.
  std::vector<std::string> numbers;
  for (const TRow& row : Where(alphas, "LockType", "Row")) {
    EXPECT_EQ(row.at("DatabaseName"), "Sales");
    EXPECT_EQ(row.at("ObjectName"), "Items");
    EXPECT_EQ(row.at("ObjectType"), "Table");
    numbers.push_back(row.at("Number"));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"2", "5"}));
  for (const TRow& row : alphas) {
    if (row.at("LockType") != "Row") {
      EXPECT_EQ(row.at("Number"), "NULL") << row.at("ObjectName");
    }
  }
  // The database that both opened shared shows for each; the reader's own locks are listed as well.
  EXPECT_EQ(Where(Where(alphas, "ObjectType", "Database"), "LockType", "Shared").size(), 1u);
  const TRows betas = Where(locks, "SessionName", "beta");
  EXPECT_EQ(Where(Where(betas, "ObjectType", "Database"), "LockType", "Shared").size(), 1u);
  EXPECT_TRUE(Where(betas, "LockType", "Row").empty());

  // Read again after alpha gave one lock back (a remote cursor unlocks its current row): the table is
  // rebuilt, not served from its last fill.
  std::unique_ptr<TZDBCursorRow> row = locked->CreateRow(false);
  const int32_t id = locked->GetColumns().IndexOf(locked->GetColumns().FindColumn(u"ID", true));
  for (locked->First(); !locked->GetEoF(); locked->Next()) {
    locked->GetCurrentRow(*row, false);
    if (row->GetValues().GetItem(id)->GetAsInteger() == 2) break;
  }
  locked->UnlockRow(row->GetNumber());
  numbers.clear();
  for (const TRow& row : Where(Where(Read(beta, "ServerSessionLocks"), "SessionName", "alpha"), "LockType", "Row"))
    numbers.push_back(row.at("Number"));
  EXPECT_EQ(numbers, (std::vector<std::string>{"5"}));
}

TEST_F(ServerConfigTablesTest, ADeadSessionIsListedNotConnectedWithTheLocksItKeeps) {
  TZDBDatabaseManager& alpha = Connect("alpha", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& beta = Connect("beta", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  std::unique_ptr<TZDBCursor> locked = LockRows(alpha, {3});
  const int32_t handle = ServerHandle(alpha);
  ASSERT_TRUE(server_->DisconnectServerSession(handle));
  ASSERT_TRUE(WaitUntil([&] { return !Session(handle)->GetConnected(); }));
  const TRows alphaSessions = Where(Read(beta, "ServerSessions"), "Name", "alpha");
  ASSERT_EQ(alphaSessions.size(), 1u);
  EXPECT_EQ(alphaSessions[0].at("Connected"), "FALSE");
  EXPECT_EQ(alphaSessions[0].at("User"), "Administrator");
  const TRows rowLocks = Where(Where(Read(beta, "ServerSessionLocks"), "SessionName", "alpha"), "LockType", "Row");
  ASSERT_EQ(rowLocks.size(), 1u);
  EXPECT_EQ(rowLocks[0].at("Number"), "3");
}

TEST_F(ServerConfigTablesTest, StatisticsListEveryBufferManagerOfAnotherClientsOpenTables) {
  TZDBDatabaseManager& alpha = Connect("alpha", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager& beta = Connect("beta", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  std::unique_ptr<TZDBCursor> open = LockRows(alpha, {});
  const TRows rows = Where(Read(beta, "ServerSessionStatistics"), "SessionName", "alpha");
  std::vector<std::string> managers;
  for (const TRow& row : rows) {
    EXPECT_EQ(row.at("SessionID"), Handle(alpha));
    EXPECT_EQ(row.at("DatabaseName"), "Sales");
    EXPECT_EQ(row.at("TableName"), "Items");
    EXPECT_NE(row.at("MaxBufferSize"), "NULL");
    EXPECT_NE(row.at("HitRatio"), "NULL");
    managers.push_back(row.at("BufferMgr"));
  }
  EXPECT_EQ(managers, (std::vector<std::string>{"Row", "Index Page"}));
}

TEST_F(ServerConfigTablesTest, OthersThanAdministratorsSeeNoServerRows) {
  TZDBDatabaseManager& alpha = Connect("alpha", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  std::unique_ptr<TZDBCursor> locked = LockRows(alpha, {1});
  TZDBDatabaseManager& clerk = Connect("clerk", u"Clerk", u"clerk-pw");
  for (const char* table : {"ServerSessions", "ServerSessionLocks", "ServerSessionStatistics"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(Read(clerk, table).empty());
    EXPECT_FALSE(Read(alpha, table).empty());
  }
}

}  // namespace
}  // namespace zdb::servertest
