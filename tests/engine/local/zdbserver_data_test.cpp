// Data requests end to end: the engine's remote client against a started database server on
// 127.0.0.1, through its connection threads, sessions and request handlers: tables and cursors in row
// blocks, statements and scripts with the callbacks 9001 to 9003, BLOBs, store files and the script
// debugger.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_session.h"
#include "tests/engine/local/server_test_util.h"

namespace zdb::servertest {
namespace {

// Drives one remote client against a server started for each test, and checks that rows, BLOBs,
// script callbacks and store files come back through the connection as they were sent. The setup
// creates the Sales database and the Files store before the server starts, then logs in and opens
// Sales shared, so a test body begins with a working client_ and db_. Tests create their own
// tables and files, and compare whole ID lists or byte strings, so a lost, repeated or reordered
// item fails as well as a wrong one. Handlers set on client_ capture locals of the test by
// reference and are valid only within that test body.
class ServerDataTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    PrepareBeforeStart([this](TZDBLocalSessionManager& Setup) {
      AddSalesDatabase(Setup);
      AddFilesStore(Setup);
    });
    Start();
    client_ = &NewClient();
    client_->SetTimeout(30);
    client_->Open(u"proc", u"data", u"");
    client_->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    db_ = client_->OpenDatabase(u"Sales", ltShared);
  }

  // Executes one statement and drops its result. The cursor is declared after the statement, so it
  // is destroyed first; a statement without a result set may leave it null.
  void Run(const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  static int32_t Column(TZDBCursor& Cursor, const char16_t* Name) {
    return Cursor.GetColumns().IndexOf(Cursor.GetColumns().FindColumn(Name, true));
  }
  // Collects the ID column in cursor order, starting from the first row wherever the cursor stood
  // and leaving it at the end. One row buffer is refilled for each step.
  static std::vector<int32_t> IDs(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*row, false);
      ids.push_back(row->GetValues().GetItem(Column(Cursor, u"ID"))->GetAsInteger());
    }
    return ids;
  }

  // Both pointers are borrowed: nothing in this class deletes them, and they are set anew by each
  // SetUp.
  TZDBRemoteSessionManager* client_ = nullptr;
  TZDBDatabaseManager* db_ = nullptr;
};

TEST_F(ServerDataTest, TablesStatementsAndBlobsThroughTheServer) {
  Run("CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Body CLOB)");
  std::unique_ptr<TZDBStatementManager> insert(db_->PrepareStatement(u"INSERT INTO Items (ID, Body) VALUES (?, ?)"));
  String big;
  // 2000 lines of 7 to 10 characters, 18890 in all, so the BLOB of row 7 is far larger than the
  // "small" of the others.
  for (int i = 0; i < 2000; ++i) big += u"text " + IntToText(i) + u"\n";
  for (int32_t i = 1; i <= 13; ++i) {
    insert->GetParamValues().GetItem(0)->SetAsInteger(i);
    insert->GetParamValues().GetItem(1)->SetAsString(i == 7 ? big : u"small");
    insert->Execute();
  }
  std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Items", false, false));
  // With 13 rows and 10 to a read, the scan has to fetch a second block for rows 11 to 13.
  cursor->SetRowsToRead(10);
  std::vector<int32_t> expected(13);
  for (int32_t i = 0; i < 13; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(IDs(*cursor), expected);
  // Backwards from the end, across two blocks.
  std::vector<int32_t> back;
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  for (cursor->Last(); !cursor->GetBoF(); cursor->Prior()) {
    cursor->GetCurrentRow(*row, false);
    // Inserting at the front turns the 13 to 1 order of the backward walk into 1 to 13, so the
    // same expected list serves both directions.
    back.insert(back.begin(), row->GetValues().GetItem(Column(*cursor, u"ID"))->GetAsInteger());
  }
  EXPECT_EQ(back, expected);
  // Rows were inserted in ID order into a new table, so row number 7 is the row with ID 7, which
  // holds the big text.
  cursor->SetRowNumber(7);
  cursor->GetCurrentRow(*row, false);
  EXPECT_EQ(row->GetValues().GetItem(Column(*cursor, u"Body"))->GetAsString(), big);

  std::unique_ptr<TZDBStatementManager> select(db_->PrepareStatement(u"SELECT ID FROM Items WHERE ID > ?"));
  select->GetParamValues().GetItem(0)->SetAsInteger(10);
  std::unique_ptr<TZDBCursor> result(select->Execute());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(IDs(*result), (std::vector<int32_t>{11, 12, 13}));
}

TEST_F(ServerDataTest, ScriptMessagesArriveAsCallbacks) {
  std::mutex lock;
  std::vector<std::string> heard;
  // Callbacks append under the lock, so the list stays intact whichever thread delivers them.
  auto note = [&](const std::string& Text) {
    std::lock_guard<std::mutex> guard(lock);
    heard.push_back(Text);
  };
  client_->OnProgress = [&](int32_t Percent, bool& Continue) {
    note("progress " + std::to_string(Percent));
    Continue = true;
  };
  client_->OnStatusMessage = [&](const String& Msg) { note("status " + ToUtf8(Msg)); };
  client_->OnLogMessage = [&](const String& Msg) { note("log " + ToUtf8(Msg)); };
  std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(
      u"SCRIPT BEGIN SET PROGRESS TO 50; SET STATUS MESSAGE TO 'half way'; SET LOG MESSAGE TO 'noted'; END"));
  // The wishes are set before Execute, since they decide which messages that run sends back.
  script->WantProgress = true;
  script->WantStatusMessages = true;
  script->WantLogMessages = true;
  script->Execute();
  EXPECT_NE(std::find(heard.begin(), heard.end(), "progress 50"), heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), "status half way"), heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), "log noted"), heard.end());
  // Without wishes nothing is called back.
  heard.clear();
  script->WantProgress = false;
  script->WantStatusMessages = false;
  script->WantLogMessages = false;
  script->Execute();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "status half way"), 0);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "log noted"), 0);
}

TEST_F(ServerDataTest, StoreFilesMoveThroughTheServer) {
  TZDBStoreManager* store = client_->OpenStore(u"Files", ltShared, false);
  TZDBMemoryStream source(TZDBMemoryStream::CharacterSetUnicode);
  std::string bytes(150000, '\0');
  // The cast keeps the low 8 bits of i * 13. As 13 is odd, the pattern runs through all 256 byte
  // values before repeating, zero bytes included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  source.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  source.SetPosition(0);
  client_->SaveStreamToStoreFile(u"Files", u"a.bin", source);
  // a.bin is copied to b.bin, which becomes c.bin, and then a.bin is deleted, so c.bin alone must
  // remain and its content has passed through both copy and rename.
  store->CopyFile(u"a.bin", u"b.bin");
  store->RenameFile(u"b.bin", u"c.bin");
  store->DeleteFile(u"a.bin");
  store->RefreshFiles(u"*.*");
  ASSERT_EQ(store->GetFilesList().GetNumStoreFiles(), 1);
  EXPECT_EQ(ToUtf8(store->GetFilesList().GetStoreFile(0).Name), "c.bin");
  TZDBMemoryStream back(TZDBMemoryStream::CharacterSetUnicode);
  client_->SaveStoreFileToStream(u"Files", u"c.bin", back);
  // Fatal on a mismatch, because the next line reads bytes.size() bytes straight from the stream's
  // memory.
  ASSERT_EQ(back.GetSize(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetMemory()), bytes.size()), bytes);
  // Near the end of the file a read is short.
  EXPECT_EQ(store->BeginReadFile(u"c.bin"), static_cast<int64_t>(bytes.size()));
  TZDBMemoryStream chunk(TZDBMemoryStream::CharacterSetUnicode);
  // Of 150000 bytes the first read takes 100000, which leaves 50000 for the second although it
  // asks for 100000 again.
  EXPECT_EQ(store->ReadFile(chunk, 100000), 100000);
  EXPECT_EQ(store->ReadFile(chunk, 100000), 50000);
  store->EndReadFile();
}

TEST_F(ServerDataTest, TheDebuggerCallsBackThroughTheConnection) {
  std::vector<int32_t> stops;
  std::vector<bool> completions;
  client_->OnDebugNotification = [&](int32_t Line, const EZDBException*, bool&) { stops.push_back(Line); };
  client_->OnDebugCompletion = [&](bool Stopped) { completions.push_back(Stopped); };
  std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(
      u"SCRIPT\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  SET i = 1;\n  SET i = i + 1;\nEND"));
  // Script lines count from 1 at SCRIPT, so 4 is "SET i = 1" and 5 is "SET i = i + 1".
  ASSERT_TRUE(script->SetBreakpoint(4));
  script->WantDebug = true;
  script->Debug();
  EXPECT_EQ(stops, (std::vector<int32_t>{4}));
  script->StepOver();
  EXPECT_EQ(stops, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(ToUtf8(script->GetVariableData(u"i").Value), "1");
  script->Resume();
  // The script ran to its end by itself, so the single completion reports false for Stopped.
  EXPECT_EQ(completions, (std::vector<bool>{false}));
  std::unique_ptr<TZDBCursor> none(script->GetDebugCursor());
  // The session serves on after the run.
  EXPECT_FALSE(client_->GetRemoteServerName().empty());
}

}  // namespace
}  // namespace zdb::servertest
