// The server's handlers for statements, procedures, scripts (with the callbacks 9001 to 9003 and the
// script debugger), store files, BLOBs and the application's own requests, between the engine's
// remote client and a real local session over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_store.h"
#include "tests/engine/local/server_handlers_fixture.h"

namespace zdb::servertest {
namespace {

// Null comes out as the word NULL, so a test comparing these strings can't tell a null from a text
// value that spells NULL.
std::string Text(const TZDBValue& Value) { return Value.GetNull() ? "NULL" : ToUtf8(Value.GetAsString()); }

// Records what the client is told. The client's three callbacks write into heard_, tests take the
// list with Heard(), and keepGoing_ decides the answer to every progress question.
// ServerHandlersCleared() then checks the other end, that a finished request left no callback
// behind on the server's session.
class ServerRunTest : public ServerHandlersTest {
 protected:
  // The base must run first, because the lines after it already use server_ and client_. The
  // callbacks capture this, so they write into whichever fixture object is running the test.
  void SetUp() override {
    ServerHandlersTest::SetUp();
    server_->SetProgressInterval(0);
    client_->OnStatusMessage = [this](const String& Msg) { Note("status " + ToUtf8(Msg)); };
    client_->OnLogMessage = [this](const String& Msg) { Note("log " + ToUtf8(Msg)); };
    // Continue is passed by reference and is the client's answer: with keepGoing_ false, the same
    // callback that notes the percentage also tells the run to stop.
    client_->OnProgress = [this](int32_t Percent, bool& Continue) {
      Note("progress " + std::to_string(Percent));
      Continue = keepGoing_;
    };
  }
  void Note(const std::string& Text) {
    std::lock_guard<std::mutex> guard(noteLock_);
    heard_.push_back(Text);
  }
  // Takes the notes and leaves an empty list in one step under the lock, so a second call right
  // away returns nothing. Tests also call it just to throw away notes from an earlier run.
  std::vector<std::string> Heard() {
    std::lock_guard<std::mutex> guard(noteLock_);
    return std::exchange(heard_, {});
  }
  // The first column of every row of the cursor.
  static std::vector<std::string> Column0(TZDBCursor& Cursor) {
    std::vector<std::string> values;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*row, false);
      values.push_back(Text(*row->GetValues().GetItem(1)));
    }
    return values;
  }
  // True when all five handlers on the server's session are empty. One that is still set after its
  // request would carry on reporting to a run that is over.
  bool ServerHandlersCleared() const {
    return !server_->OnProgress && !server_->OnStatusMessage && !server_->OnLogMessage &&
           !server_->OnDebugNotification && !server_->OnDebugCompletion;
  }

  // Guards heard_ alone. keepGoing_ is not covered, and tests change it only between requests.
  std::mutex noteLock_;
  std::vector<std::string> heard_;
  bool keepGoing_ = true;
};

TEST_F(ServerRunTest, StatementsTakeParametersAndGiveCursors) {
  Run("CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
  std::unique_ptr<TZDBStatementManager> insert(db_->PrepareStatement(u"INSERT INTO Items (ID, Name) VALUES (?, ?)"));
  // An assert and not an expectation, since the loop takes items 0 and 1 without checking again.
  ASSERT_EQ(insert->GetParamValues().GetCount(), 2);
  for (int32_t i = 1; i <= 5; ++i) {
    insert->GetParamValues().GetItem(0)->SetAsInteger(i);
    insert->GetParamValues().GetItem(1)->SetAsString(u"N" + IntToText(i));
    // One prepared statement runs five times with new parameter values. An insert has no result
    // set, so Execute returns null, and the affected count must be 1 for each run instead of
    // adding up to 5.
    EXPECT_EQ(insert->Execute(), nullptr);
    EXPECT_EQ(insert->GetAffectedRowCount(), 1);
  }
  std::unique_ptr<TZDBStatementManager> select(
      db_->PrepareStatement(u"SELECT Name FROM Items WHERE ID >= ? ORDER BY ID DESC"));
  select->WantExecutionPlan = true;
  // The table holds IDs 1 to 5, so a lower limit of 3 leaves 3, 4 and 5, and the descending order
  // turns them into N5, N4, N3.
  select->GetParamValues().GetItem(0)->SetAsInteger(3);
  std::unique_ptr<TZDBCursor> cursor(select->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(select->GetExecutionPlan().empty());
  std::vector<std::string> names;
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
    cursor->GetCurrentRow(*row, false);
    names.push_back(Text(*row->GetValues().GetItem(cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"Name", true)))));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"N5", "N4", "N3"}));
  // An error of the statement reaches the client with its position; the session goes on.
  try {
    // Nothing is executed here, so the unknown column has to be reported by the prepare itself.
    // FAIL returns from the test and isn't caught by the handler below, which only takes the
    // engine's exception.
    std::unique_ptr<TZDBStatementManager> bad(db_->PrepareStatement(u"SELECT Missing FROM Items"));
    FAIL() << "prepared";
  } catch (const EZDBException& e) {
    EXPECT_NE(e.GetErrorCode(), 0);
    EXPECT_GT(e.GetErrorLine(), 0);
  }
  EXPECT_TRUE(ServerHandlersCleared());
}

TEST_F(ServerRunTest, ScriptMessagesReachTheClientAsCallbacksOnlyWhenWanted) {
  // Prepared once and executed in each case below, which shows that the wishes belong to each run
  // and not to the prepared script.
  std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(
      u"SCRIPT BEGIN SET PROGRESS TO 50; SET STATUS MESSAGE TO 'half way'; SET LOG MESSAGE TO 'noted'; END"));
  struct TCase {
    bool Progress, Status, Log;
  };
  for (const TCase& c : {TCase{true, true, true}, TCase{false, true, false}, TCase{false, false, false}}) {
    SCOPED_TRACE(std::to_string(c.Progress) + std::to_string(c.Status) + std::to_string(c.Log));
    script->WantProgress = c.Progress;
    script->WantStatusMessages = c.Status;
    script->WantLogMessages = c.Log;
    // Both records are emptied before the run. Otherwise the messages of the previous case would
    // be counted here, and the case that wants nothing would find them.
    context_.TakeCallbacks();
    Heard();
    script->Execute();
    std::vector<std::string> sent;
    // Only the three messages the script sets itself are kept, in the order they were sent. Other
    // progress percentages may be reported by the run and must not disturb the comparison.
    for (const std::string& s : context_.TakeCallbacks())
      if (s == "9001 50" || s == "9002 half way" || s == "9003 noted") sent.push_back(s);
    std::vector<std::string> expected;
    if (c.Progress) expected.push_back("9001 50");
    if (c.Status) expected.push_back("9002 half way");
    if (c.Log) expected.push_back("9003 noted");
    EXPECT_EQ(sent, expected);
    const std::vector<std::string> heard = Heard();
    // The first check looked at what the server sent, this one at what the client's callbacks
    // received. Each wanted message must arrive exactly once and an unwanted one not at all.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "status half way"), c.Status ? 1 : 0);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "log noted"), c.Log ? 1 : 0);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "progress 50"), c.Progress ? 1 : 0);
    EXPECT_TRUE(ServerHandlersCleared());
  }
}

TEST_F(ServerRunTest, ScriptsPreparedAndFreedInsideACallbackLeaveTheRunningScriptsHandlers) {
  std::unique_ptr<TZDBScriptManager> outer(db_->PrepareScript(
      u"SCRIPT BEGIN SET STATUS MESSAGE TO 'one'; SET PROGRESS TO 50; SET STATUS MESSAGE TO 'two'; "
      u"SET LOG MESSAGE TO 'noted'; END"));
  outer->WantProgress = true;
  outer->WantStatusMessages = true;
  outer->WantLogMessages = true;
  // What a client may send while answering the callback: a script prepared and freed, a script
  // prepared, run with its own wishes and freed, a statement prepared and freed.
  const auto prepare = [&](int32_t Code, const String& Text) {
    // The request body is the database handle followed by the text. The reply's first integer is
    // the handle that the free and execute requests send back.
    TZDBMemoryStream reply(TZDBMemoryStream::CharacterSetUnicode);
    EXPECT_EQ(Direct(Code, [&](TZDBMemoryStream& s) {
                s.WriteInteger(db_->GetServerHandle());
                s.WriteString(Text);
              }, &reply), 0);
    return reply.ReadInteger();
  };
  const auto free = [&](int32_t Code, int32_t Handle) {
    EXPECT_EQ(Direct(Code, [&](TZDBMemoryStream& s) { s.WriteInteger(Handle); }), 0);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Nested;
  };
  // The inner script sets a status message of its own, so that a nested run has something to
  // report while the outer run is waiting for its callback to be answered.
  const String innerText = u"SCRIPT BEGIN SET STATUS MESSAGE TO 'inner'; END";
  const std::vector<TCase> cases = {
      {"script prepared and freed",
       [&] { free(ZDB_REQUEST_FREE_SCRIPT, prepare(ZDB_REQUEST_PREPARE_SCRIPT, innerText)); }},
      {"script run and freed",
       [&] {
         // The three booleans are the inner run's wishes and differ from the outer run's, which
         // are all true. If they stayed in force after the inner run, the outer script's later
         // messages would go missing. An empty parameter list ends the body.
         const int32_t inner = prepare(ZDB_REQUEST_PREPARE_SCRIPT, innerText);
         EXPECT_EQ(Direct(ZDB_REQUEST_EXECUTE_SCRIPT, [&](TZDBMemoryStream& s) {
                     s.WriteInteger(inner);
                     s.WriteBoolean(false);
                     s.WriteBoolean(true);
                     s.WriteBoolean(false);
                     TZDBParamValues(TZDBMemoryStream::CharacterSetUnicode).Save(s);
                   }), 0);
         free(ZDB_REQUEST_FREE_SCRIPT, inner);
       }},
      {"script's cursor asked for and freed",
       [&] {
         // The inner script was never executed, so the result of asking for its cursor is not
         // compared. What counts is that asking and then freeing leave the outer run's handlers in
         // place.
         const int32_t inner = prepare(ZDB_REQUEST_PREPARE_SCRIPT, innerText);
         Direct(ZDB_REQUEST_GET_SCRIPT_CURSOR, [&](TZDBMemoryStream& s) { s.WriteInteger(inner); });
         free(ZDB_REQUEST_FREE_SCRIPT, inner);
       }},
      {"statement prepared and freed",
       [&] { free(ZDB_REQUEST_FREE_STATEMENT, prepare(ZDB_REQUEST_PREPARE_STATEMENT, u"SELECT 1 AS N")); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool nested = false;
    // The nested requests go out while the server's callback for 50 percent is still unanswered,
    // in the middle of the outer run. The flag is set before Nested() is called, because the
    // nested requests may cause callbacks of their own and would otherwise start the same work
    // again.
    context_.BeforeCallback = [&](const std::string& Sent) {
      if (Sent != "9001 50" || nested) return;
      nested = true;
      c.Nested();
    };
    context_.TakeCallbacks();
    Heard();
    outer->Execute();
    // The callback refers to c and nested, which end with this pass of the loop, so it is taken
    // off before they do.
    context_.BeforeCallback = nullptr;
    // Without this check a case could pass although the 50 percent message never came and nothing
    // was nested.
    EXPECT_TRUE(nested);
    std::vector<std::string> sent;
    for (const std::string& s : context_.TakeCallbacks())
      if (s == "9001 50" || s.rfind("9002 ", 0) == 0 || s.rfind("9003 ", 0) == 0) sent.push_back(s);
    // "inner" is not among them: only the outermost run reports user status.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "9002 one"), sent.end());
    // The part from the interrupted callback onward is what the nested requests could have
    // spoiled. The std::min keeps the copy inside the list: with only two messages left it copies
    // two, and the comparison fails instead of reading past the end.
    const std::vector<std::string> after(std::find(sent.begin(), sent.end(), "9001 50"), sent.end());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + std::min<size_t>(after.size(), 3)),
              (std::vector<std::string>{"9001 50", "9002 two", "9003 noted"}));
    const std::vector<std::string> heard = Heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "status two"), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "log noted"), heard.end());
    // Reaching 100 shows that the outer run went on to its end with its progress handler still
    // connected after the nested work.
    EXPECT_NE(std::find(heard.begin(), heard.end(), "progress 100"), heard.end());
    EXPECT_TRUE(ServerHandlersCleared());
  }
}

TEST_F(ServerRunTest, AProgressAnswerOfStopEndsTheRunAndTheSessionGoesOn) {
  Run("CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
  // The doubled quotes stand for one quote inside the SQL string, so for i = 7 the script executes
  // INSERT INTO Items (ID, Name) VALUES (7, 'a'). The loop stops after i = 150, which gives 150
  // rows.
  std::unique_ptr<TZDBScriptManager> fill(db_->PrepareScript(
      u"SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < 150 DO SET i = i + 1; "
      u"EXECUTE IMMEDIATE 'INSERT INTO Items (ID, Name) VALUES (' + CAST(i AS VARCHAR(10)) + ', ''a'')'; END WHILE; END"));
  fill->Execute();
  std::unique_ptr<TZDBStatementManager> update(db_->PrepareStatement(u"UPDATE Items SET Name = 'b'"));
  update->WantProgress = true;
  // Set only after the table is filled, so the stop answer is given to the update and not to the
  // script that makes its rows.
  keepGoing_ = false;
  context_.TakeCallbacks();
  try {
    update->Execute();
  } catch (const EZDBException&) {
    // A stopped statement may report the stop as its error.
  }
  int progress = 0;
  // rfind with start position 0 can match only at the beginning, so this is a test for the prefix.
  // It yields 0 or 1, which is added to the count.
  for (const std::string& s : context_.TakeCallbacks()) progress += s.rfind("9001 ", 0) == 0;
  // Every phase of the statement asks once more at most; a run that went on would ask 150 times.
  EXPECT_GE(progress, 1);
  EXPECT_LT(progress, 10);
  // With 150 rows in the table, a lower count proves that the update did not get through all of
  // them.
  EXPECT_LT(update->GetAffectedRowCount(), 150);
  EXPECT_TRUE(ServerHandlersCleared());
  // The next request is an ordinary one, and its normal answer shows that the stopped run left the
  // connection usable.
  keepGoing_ = true;
  EXPECT_EQ(ToUtf8(client_->GetRemoteServerName()), "ZDBSrvr");
}

TEST_F(ServerRunTest, ProceduresGiveBackTheirOutputParameters) {
  Run("CREATE PROCEDURE Twice (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X * 2; END");
  std::unique_ptr<TZDBProcedureManager> procedure(db_->PrepareProcedure(u"Twice"));
  // The reference is to the procedure's own parameters: X is item 0 and Y is item 1. Execute
  // writes the result into the same collection, so 21 goes in and 42 is read from it afterwards.
  TZDBParamValues& params = procedure->GetParamValues();
  ASSERT_EQ(params.GetCount(), 2);
  params.GetParam(0)->SetAsInteger(21);
  EXPECT_EQ(procedure->Execute(), nullptr);
  EXPECT_EQ(params.GetParam(1)->GetAsInteger(), 42);
}

TEST_F(ServerRunTest, TheApplicationsOwnRequestGetsItsParameters) {
  context_.ServerProcedure = [](const String& Name, TZDBParamValues& Params) {
    // ASSERT_EQ leaves only this lambda. With a wrong name nothing is written to the second
    // parameter, which keeps its 0, and the check after the call fails too.
    ASSERT_EQ(ToUtf8(Name), "Echo");
    Params.GetParam(1)->SetAsInteger(Params.GetParam(0)->GetAsInteger() * 2);
  };
  TZDBParamValues& params = client_->GetParamValues();
  TZDBParamValue& in = params.CreateNew();
  in.SetName(u"In");
  in.SetParamType(ParamTypeInput);
  in.SetDataType(DataTypeInteger);
  in.SetAsInteger(21);
  TZDBParamValue& out = params.CreateNew();
  out.SetName(u"Out");
  out.SetParamType(ParamTypeOutput);
  out.SetDataType(DataTypeInteger);
  // Starts at 0, so that the 42 found later can only have come back with the reply. The reference
  // out stays in use after the call, which means the reply must fill the existing parameter.
  out.SetAsInteger(0);
  client_->CallServerProcedure(u"Echo");
  EXPECT_EQ(out.GetAsInteger(), 42);
  // Without a procedure behind it the request fails and the session goes on.
  context_.ServerProcedure = nullptr;
  EXPECT_ANY_THROW(client_->CallServerProcedure(u"Echo"));
  EXPECT_EQ(ToUtf8(client_->GetRemoteServerName()), "ZDBSrvr");
}

// Lines 4 and 5 hold a statement each.
const char16_t kScript[] =
    u"SCRIPT\n"
    u"BEGIN\n"
    u"  DECLARE i INTEGER DEFAULT 0;\n"
    u"  SET i = 1;\n"
    u"  SET i = i + 1;\n"
    u"END";

TEST_F(ServerRunTest, TheDebuggerIsSteeredThroughTheServer) {
  // Debug, StepOver and Resume each return once the run has stopped or ended, so the lists can be
  // compared right after each call without waiting.
  std::vector<int32_t> stops;
  std::vector<bool> completions;
  client_->OnDebugNotification = [&](int32_t Line, const EZDBException*, bool&) { stops.push_back(Line); };
  client_->OnDebugCompletion = [&](bool Stopped) { completions.push_back(Stopped); };
  std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(kScript));
  EXPECT_TRUE(script->SetBreakpoint(4));
  EXPECT_TRUE(script->BreakpointSet(4));
  EXPECT_FALSE(script->BreakpointSet(3));
  script->WantDebug = true;
  script->Debug();
  EXPECT_EQ(stops, (std::vector<int32_t>{4}));
  TZDBStringsList names;
  script->GetVariableNames(names);
  EXPECT_GE(names.GetCount(), 1);
  EXPECT_EQ(ToUtf8(script->GetVariableData(u"i").Name), "i");
  script->StepOver();
  EXPECT_EQ(stops, (std::vector<int32_t>{4, 5}));
  // Line 4 has run: the variable shows its value.
  EXPECT_EQ(ToUtf8(script->GetVariableData(u"i").Value), "1");
  script->Resume();
  EXPECT_EQ(completions, (std::vector<bool>{false}));
  // The debug handlers may stay on the session until the result is collected, so the cursor is
  // asked for before the check that they are gone.
  std::unique_ptr<TZDBCursor> cursor(script->GetDebugCursor());
  EXPECT_TRUE(ServerHandlersCleared());
}

TEST_F(ServerRunTest, ASteeringRequestWaitsWithABoundAndEndsWithTheConnection) {
  std::vector<int32_t> stops;
  client_->OnDebugNotification = [&](int32_t Line, const EZDBException*, bool&) { stops.push_back(Line); };
  client_->OnDebugCompletion = [](bool) {};
  // A small bound set before the run starts, so that the Pause below gives up quickly.
  context_.DebugWaitTimeout = 300;
  std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(kScript));
  EXPECT_TRUE(script->SetBreakpoint(4));
  script->WantDebug = true;
  script->Debug();
  ASSERT_EQ(stops, (std::vector<int32_t>{4}));
  // A pause of a paused run brings no stop: the request gives up at the bound instead of hanging.
  const auto start = std::chrono::steady_clock::now();
  try {
    script->Pause();
    // ADD_FAILURE records the failure and carries on. FAIL would return from the test here and
    // skip the Stop at the end that releases the paused run.
    ADD_FAILURE() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_DEBUGGER);
    EXPECT_NE(ToUtf8(e.GetErrorMsg()).find("in time"), std::string::npos) << ToUtf8(e.GetErrorMsg());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A client that is gone ends the wait at once, whatever the bound.
  context_.DebugWaitTimeout = 60000;
  // The bound was raised from 300 to 60000 just before, so an early return can now be explained
  // only by the lost connection.
  context_.Connected = false;
  const auto gone = std::chrono::steady_clock::now();
  try {
    script->Pause();
    ADD_FAILURE() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_DEBUGGER);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(5));
  // Stop is a steering request as well, so the connection has to count as alive again before it is
  // sent.
  context_.Connected = true;
  script->Stop();
  // Neither of the two pauses nor the stop brought another notification: the only entry is the
  // breakpoint from the start.
  EXPECT_EQ(stops, (std::vector<int32_t>{4}));
}

TEST_F(ServerRunTest, ADebugRunWithoutCallbacksAnswersWhenItEnds) {
  // Without debug callbacks nothing pauses the run; the request must still wake at its end.
  context_.DebugWaitTimeout = 20000;
  std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(kScript));
  script->WantDebug = false;
  const auto start = std::chrono::steady_clock::now();
  script->Debug();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::unique_ptr<TZDBCursor> cursor(script->GetDebugCursor());
  EXPECT_TRUE(ServerHandlersCleared());
}

TEST_F(ServerRunTest, FreeingADebuggedScriptTakesItsHandlersAway) {
  // Freed before its cursor was asked for, and freed after another script was freed meanwhile.
  for (const bool otherFirst : {false, true}) {
    SCOPED_TRACE(otherFirst ? "another script freed first" : "freed at once");
    client_->OnDebugCompletion = [](bool) {};
    std::unique_ptr<TZDBScriptManager> script(db_->PrepareScript(kScript));
    // With debugging not wanted nothing pauses the script, so Debug returns when the run is over.
    // Its handlers are still in place then, because the cursor has not been asked for.
    script->WantDebug = false;
    script->WantStatusMessages = true;
    script->Debug();
    if (otherFirst) {
      std::unique_ptr<TZDBScriptManager> other(db_->PrepareScript(u"SCRIPT BEGIN END"));
      // Freed here and not at the end of the block, since the next check must see the session
      // after the free.
      other.reset();
      EXPECT_TRUE(server_->OnDebugCompletion) << "another script's free leaves the debug run's handlers";
    }
    // The cursor is never requested in this test, so the free itself has to remove the handlers.
    script.reset();
    EXPECT_TRUE(ServerHandlersCleared());
  }
}

class ServerStoreTest : public ServerRunTest {
 protected:
  // The store is defined directly on the server's session, as a local one with a directory of its
  // own. The client can open it by name only after EndCreateStore has finished the definition.
  void SetUp() override {
    ServerRunTest::SetUp();
    std::filesystem::create_directory(dir_ + "/Files");
    TZDBStore* store = server_->BeginCreateStore(u"Files");
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(FromUtf8(dir_ + "/Files"));
    server_->EndCreateStore(store);
    store_ = client_->OpenStore(u"Files", ltShared, false);
  }
  void Upload(const String& Name, const std::string& Bytes) {
    store_->BeginWriteFile(Name);
    TZDBMemoryStream source(TZDBMemoryStream::CharacterSetUnicode);
    source.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    // Writing left the position at the end of the stream. Without going back to 0, WriteFile would
    // find no bytes to send.
    source.SetPosition(0);
    EXPECT_EQ(store_->WriteFile(source, static_cast<int32_t>(Bytes.size())), static_cast<int32_t>(Bytes.size()));
    store_->EndWriteFile();
  }
  std::vector<std::string> Listed() {
    // The list is fetched again on every call, so it shows the copies, renames and deletes made
    // since the last one. Sorting makes the comparison independent of the order in which the store
    // lists its files.
    store_->RefreshFiles(u"*.*");
    std::vector<std::string> names;
    for (int32_t i = 0; i < store_->GetFilesList().GetNumStoreFiles(); ++i)
      names.push_back(ToUtf8(store_->GetFilesList().GetStoreFile(i).Name));
    std::sort(names.begin(), names.end());
    return names;
  }
  TZDBStoreManager* store_ = nullptr;
};

TEST_F(ServerStoreTest, FilesMoveInChunksAndAReadNearTheEndIsShort) {
  std::string bytes(100, '\0');
  // Multiplying by 7 and keeping the low byte gives 100 different values, for example 3 at index
  // 37 (259 - 256). A chunk written to the wrong place or read twice can't go unnoticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Upload(u"a.bin", bytes);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.bin"}));
  EXPECT_EQ(store_->BeginReadFile(u"a.bin"), 100);
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  // The 100 bytes are asked for in pieces of 64. The first read is full, the second gets the 36
  // that are left, and a third at the end returns 0 instead of an error.
  EXPECT_EQ(store_->ReadFile(dest, 64), 64);
  EXPECT_EQ(store_->ReadFile(dest, 64), 36);
  // The reply ends right after the bytes read.
  EXPECT_EQ(LastReply().size(), 4u + 36u);
  EXPECT_EQ(store_->ReadFile(dest, 64), 0);
  store_->EndReadFile();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.GetMemory()), 100), bytes);

  // The copy makes b.bin and the rename turns it into c.bin, so a.bin and c.bin remain.
  store_->CopyFile(u"a.bin", u"b.bin");
  store_->RenameFile(u"b.bin", u"c.bin");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.bin", "c.bin"}));
  store_->DeleteFile(u"a.bin");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"c.bin"}));
  // A failure of the store reaches the client; the store goes on serving.
  EXPECT_ANY_THROW(store_->BeginReadFile(u"missing.bin"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"c.bin"}));
}

TEST_F(ServerStoreTest, TheSessionCopiesStreamsToAndFromTheServersStore) {
  TZDBMemoryStream source(TZDBMemoryStream::CharacterSetUnicode);
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) >> 3);
  source.Write(big.data(), static_cast<int32_t>(big.size()));
  source.SetPosition(0);
  client_->SaveStreamToStoreFile(u"Files", u"big.bin", source);
  TZDBMemoryStream back(TZDBMemoryStream::CharacterSetUnicode);
  client_->SaveStoreFileToStream(u"Files", u"big.bin", back);
  // The next line builds a string of big.size() bytes from the stream's memory, so the size must
  // be right before it is read.
  ASSERT_EQ(back.GetSize(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetMemory()), big.size()), big);
  // Several requests for one file show that the 200000 bytes travelled in pieces in both
  // directions, although the caller made a single call each way.
  EXPECT_GE(peer_.Count(ZDB_REQUEST_WRITE_FILE), 4);
  EXPECT_GE(peer_.Count(ZDB_REQUEST_READ_FILE), 4);
}

TEST_F(ServerStoreTest, ByteCountsFromTheClientAreCheckedAndCapped) {
  Upload(u"a.bin", std::string(10, 'x'));
  const int32_t handle = static_cast<TZDBRemoteStoreManager*>(store_)->GetServerHandle();
  struct TCase {
    const char* Name;
    int32_t Code;
    std::function<void(TZDBMemoryStream&)> Body;
    int32_t Error;
  };
  // A write is opened first, so the write requests below are refused for their byte counts and not
  // because no file is being written.
  ASSERT_EQ(Direct(ZDB_REQUEST_BEGIN_WRITE_FILE, [&](TZDBMemoryStream& s) {
              s.WriteInteger(handle);
              s.WriteString(u"w.bin");
            }),
            0);
  const std::vector<TCase> cases = {
      {"write count past the bytes", ZDB_REQUEST_WRITE_FILE,
       [&](TZDBMemoryStream& s) {
         // The body announces 1000 bytes but only the 4 of one integer follow the count. The
         // server has to compare the count with what really arrived.
         s.WriteInteger(handle);
         s.WriteInteger(1000);
         s.WriteInteger(0);
       },
       ZDB_ERROR_INVALID_REQUEST},
      {"negative write count", ZDB_REQUEST_WRITE_FILE,
       [&](TZDBMemoryStream& s) {
         s.WriteInteger(handle);
         s.WriteInteger(-4);
       },
       ZDB_ERROR_INVALID_REQUEST},
      {"negative read count", ZDB_REQUEST_READ_FILE,
       [&](TZDBMemoryStream& s) {
         s.WriteInteger(handle);
         s.WriteInteger(-1);
       },
       ZDB_ERROR_INVALID_REQUEST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Direct(c.Code, c.Body), c.Error);
  }
  // The refused writes did not end the open one: it can still be cancelled, and w.bin is given up.
  EXPECT_EQ(Direct(ZDB_REQUEST_CANCEL_WRITE_FILE, [&](TZDBMemoryStream& s) { s.WriteInteger(handle); }), 0);
  // A read that asks for more than any reply may carry gets what the file has, no more.
  ASSERT_EQ(Direct(ZDB_REQUEST_BEGIN_READ_FILE, [&](TZDBMemoryStream& s) {
              s.WriteInteger(handle);
              s.WriteString(u"a.bin");
            }),
            0);
  TZDBMemoryStream reply(TZDBMemoryStream::CharacterSetUnicode);
  ASSERT_EQ(Direct(
                ZDB_REQUEST_READ_FILE,
                [&](TZDBMemoryStream& s) {
                  s.WriteInteger(handle);
                  // The largest 32-bit count. The file has 10 bytes, so the reply is the 4-byte
                  // count and those 10, 14 in all.
                  s.WriteInteger(0x7FFFFFFF);
                },
                &reply),
            0);
  EXPECT_EQ(reply.GetSize(), 4 + 10);
  EXPECT_EQ(reply.ReadInteger(), 10);
  EXPECT_EQ(Direct(ZDB_REQUEST_END_READ_FILE, [&](TZDBMemoryStream& s) { s.WriteInteger(handle); }), 0);
}

TEST_F(ServerRunTest, BlobsAreReadThroughTheServer) {
  Run("CREATE TABLE Docs (ID INTEGER NOT NULL PRIMARY KEY, Body CLOB)");
  std::unique_ptr<TZDBStatementManager> insert(db_->PrepareStatement(u"INSERT INTO Docs (ID, Body) VALUES (1, ?)"));
  String text;
  // The 3000 lines come to 28890 characters: 10 lines of 7, 90 of 8, 900 of 9 and 2000 of 10, line
  // ends included.
  for (int i = 0; i < 3000; ++i) text += u"line " + IntToText(i) + u"\n";
  insert->GetParamValues().GetItem(0)->SetAsString(text);
  insert->Execute();
  std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Docs", true, false));
  cursor->First();
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  const int32_t body = cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"Body", true));
  // The text must come back whole, and the count after it shows that at least one separate BLOB
  // request was needed to get it.
  EXPECT_EQ(row->GetValues().GetItem(body)->GetAsString(), text);
  EXPECT_GE(peer_.Count(ZDB_REQUEST_READ_BLOB), 1);
}

}  // namespace
}  // namespace zdb::servertest
