// Scripts end to end: script texts prepared through a real local database manager of a real local
// session, compiled against its catalog and run by the script manager through the session's evaluator:
// declarations, control flow, statements, cursors, parameters in and out, the returned cursor, errors
// with their place in the script, status messages and the event log.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_script_manager.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"
#include "tests/engine/local/script_test_util.h"

namespace zdb {
namespace {

using scripttest::Rows;

// Drives scripts through the fixture's session_ and db_ and judges them from outside: by the
// Customers rows, the parameter values, the returned cursor, the messages or the exception that
// comes back. The usual path is Prepare, then values set through GetParamValues, then Execute,
// then a comparison. The expected rows build on a table that starts as 1 Ann, 2 Bob and 3 Cid, so
// changing those rows in the fixture breaks many cases at once. Several tests also count cursors,
// statements and script managers before and after, to show that a run, a failure or a freed script
// leaves nothing registered.
class LocalScriptTest : public scripttest::ScriptFixture {};

// The loop inserts for i = 4 with names[1] and for i = 6 with names[3]. At i = 5 the IF branch
// raises i to 6 before ITERATE skips the insert; without that step the loop would stay at 5
// forever. The DELETE matches no row and raises nothing, so the block goes on to its RAISE and
// from there into the EXCEPTION part.
TEST_F(LocalScriptTest, DeclarationsControlFlowAndStatementsChangeTheDatabase) {
  auto script = Prepare(
      "SCRIPT\n"
      "BEGIN\n"
      "  DECLARE i INTEGER DEFAULT 4;\n"
      "  DECLARE names VARCHAR(20) ARRAY[3];\n"
      "  SET names[1] = 'Dan'; SET names[2] = 'Eve'; SET names[3] = 'Fay';\n"
      "  WHILE i <= 6 DO\n"
      "    IF i = 5 THEN\n"
      "      SET i = i + 1;\n"
      "      ITERATE;\n"
      "    END IF;\n"
      "    EXECUTE IMMEDIATE 'INSERT INTO Customers VALUES (' + CAST(i AS VARCHAR(5)) + ', ''' + names[i - 3] + ''')';\n"
      "    SET i = i + 1;\n"
      "  END WHILE;\n"
      "  BEGIN\n"
      "    EXECUTE IMMEDIATE 'DELETE FROM Customers WHERE ID = 99';\n"
      "    RAISE ERROR CODE 10001 MESSAGE 'caught';\n"
      "  EXCEPTION\n"
      "    IF ERRORCODE() = 10001 THEN\n"
      "      EXECUTE IMMEDIATE 'UPDATE Customers SET Name = ''Bo'' WHERE ID = 2';\n"
      "    END IF;\n"
      "  END;\n"
      "END");
  // The script declares no cursor WITH RETURN, so a successful run still gives null.
  EXPECT_EQ(script->Execute(), nullptr);
  // The missing row 5 shows that ITERATE skipped the insert, and 'Bo' shows that the handler ran
  // and saw code 10001.
  EXPECT_EQ(Table(), (Rows{"1|Ann", "2|Bo", "3|Cid", "4|Dan", "6|Fay"}));
}

// The same prepared script runs three times with different bounds, so the test also covers what
// carries over between runs.
TEST_F(LocalScriptTest, ParametersGoInAndComeBackOut) {
  auto script = Prepare(
      "SCRIPT (IN First INTEGER, IN Last INTEGER, OUT Names VARCHAR(100), INOUT Calls INTEGER)\n"
      "BEGIN\n"
      "  DECLARE c CURSOR FOR s;\n"
      "  DECLARE n VARCHAR(20);\n"
      "  PREPARE s FROM 'SELECT Name FROM Customers WHERE ID BETWEEN ? AND ? ORDER BY ID';\n"
      "  OPEN c USING First, Last;\n"
      "  SET Names = '';\n"
      "  WHILE NOT EOF(c) DO\n"
      "    FETCH FROM c ('Name') INTO n;\n"
      "    SET Names = Names + n + ';';\n"
      "    FETCH NEXT FROM c;\n"
      "  END WHILE;\n"
      "  SET Calls = COALESCE(Calls, 0) + 1;\n"
      "END");
  TZDBParamValues& params = script->GetParamValues();
  ASSERT_EQ(params.GetCount(), 4);
  // The order of the cases matters for Calls: it is INOUT and the test never sets it. COALESCE
  // turns its missing first value into 0, giving 1, and each later run adds 1 to what the run
  // before left there. The bounds 0 and 0 match no row, so EOF is true at once and Names keeps the
  // '' it was set to.
  const struct {
    int32_t First, Last;
    const char* Names;
    int32_t Calls;
  } cases[] = {{1, 2, "Ann;Bob;", 1}, {2, 9, "Bob;Cid;", 2}, {0, 0, "", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Names);
    params.FindByName(u"First").SetAsInteger(c.First);
    params.FindByName(u"Last").SetAsInteger(c.Last);
    script->Execute();
    EXPECT_EQ(ToUtf8(params.FindByName(u"Names").GetAsString()), c.Names);
    EXPECT_EQ(params.FindByName(u"Calls").GetAsInteger(), c.Calls);
  }
}

TEST_F(LocalScriptTest, ReturnedCursorIsTheScriptsResultUntilTheNextRun) {
  auto script = Prepare(
      "SCRIPT (IN MinID INTEGER)\n"
      "BEGIN\n"
      "  DECLARE Result INSENSITIVE CURSOR WITH RETURN FOR s;\n"
      "  PREPARE s FROM 'SELECT ID, Name FROM Customers WHERE ID >= ? ORDER BY ID DESC';\n"
      "  OPEN Result USING MinID;\n"
      "END");
  // Baseline taken after Prepare and before the first run; the count must return to it once the
  // script is freed.
  const int32_t cursors = CountObjects(session_->GetCursors());
  script->GetParamValues().FindByName(u"MinID").SetAsInteger(2);
  TZDBCursor* first = script->Execute();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ToUtf8(first->GetName()), "Result");
  EXPECT_EQ(Read(*first), (Rows{"3|Cid", "2|Bob"}));
  // After a plain run, too, GetDebugCursor hands out the very cursor that Execute returned.
  EXPECT_EQ(script->GetDebugCursor(), first);
  // The count while one result is held. The second run must end at the same number, which fails if
  // the old result stays alive beside the new one.
  const int32_t withResult = CountObjects(session_->GetCursors());

  script->GetParamValues().FindByName(u"MinID").SetAsInteger(3);
  // This call frees the previous result, so first must not be used from here on.
  TZDBCursor* second = script->Execute();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Read(*second), (Rows{"3|Cid"}));
  // The first result went with the second run.
  EXPECT_EQ(CountObjects(session_->GetCursors()), withResult);
  script.reset();
  EXPECT_EQ(CountObjects(session_->GetCursors()), cursors);
  // Freeing the script also gives up the statement its result was reading from.
  EXPECT_EQ(SessionStatements(), 0);
}

// A result the caller frees is no longer the script's: the script does not hand it out again, and its
// next run gives a new one, freed with the script.
TEST_F(LocalScriptTest, AResultItsCallerFreedIsNoLongerTheScripts) {
  auto script = Prepare(
      "SCRIPT (IN MinID INTEGER)\n"
      "BEGIN\n"
      "  DECLARE Result CURSOR WITH RETURN FOR s;\n"
      "  PREPARE s FROM 'SELECT ID, Name FROM Customers WHERE ID >= ?';\n"
      "  OPEN Result USING MinID;\n"
      "END");
  const int32_t cursors = CountObjects(session_->GetCursors());
  script->GetParamValues().FindByName(u"MinID").SetAsInteger(2);
  TZDBCursor* result = script->Execute();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(script->GetDebugCursor(), result);
  // The caller deletes the cursor directly, without telling the script. The script has to drop its
  // own pointer at this moment, or GetDebugCursor would return a freed object and the next run
  // would free it a second time.
  delete result;
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  script->GetParamValues().FindByName(u"MinID").SetAsInteger(1);
  TZDBCursor* next = script->Execute();
  ASSERT_NE(next, nullptr);
  // The script takes up the new result as its own, so the cursor count after the reset below can
  // return to the baseline.
  EXPECT_EQ(script->GetDebugCursor(), next);
  EXPECT_EQ(Read(*next), (Rows{"1|Ann", "2|Bob", "3|Cid"}));
  script.reset();
  EXPECT_EQ(CountObjects(session_->GetCursors()), cursors);
}

TEST_F(LocalScriptTest, CursorWithoutReturnIsNotTheResult) {
  // The script ends with c still open and has no CLOSE, so the run itself has to release the
  // cursor and its statement.
  auto script = Prepare(
      "SCRIPT BEGIN DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT * FROM Customers'; OPEN c; END");
  EXPECT_EQ(script->Execute(), nullptr);
  EXPECT_EQ(SessionStatements(), 0);
}

TEST_F(LocalScriptTest, FetchOrientationsPositionTheCursor) {
  // With these rows the IDs run from 1 to 6 without a gap, so under ORDER BY ID a row's position
  // equals its ID.
  Insert({{"4", "Dan"}, {"5", "Eve"}, {"6", "Fay"}});
  // From position 5, RELATIVE -2 lands on row 3, Cid. RELATIVE -10 would land before the first row
  // and stops at row 1, Ann.
  const struct {
    const char* Moves;
    const char* Name;
  } cases[] = {
      {"FETCH FIRST FROM c", "Ann"},
      {"FETCH LAST FROM c", "Fay"},
      {"FETCH ABSOLUTE 5 FROM c", "Eve"},
      {"FETCH ABSOLUTE 5 FROM c; FETCH RELATIVE -2 FROM c", "Cid"},
      {"FETCH ABSOLUTE 5 FROM c; FETCH RELATIVE -10 FROM c", "Ann"},
      {"FETCH FIRST FROM c; FETCH RELATIVE 2 FROM c", "Cid"},
      {"FETCH LAST FROM c; FETCH PRIOR FROM c", "Eve"},
      {"FETCH FIRST FROM c; FETCH NEXT FROM c; FETCH NEXT FROM c", "Cid"},
      // Without an orientation the position stays.
      {"FETCH ABSOLUTE 2 FROM c; FETCH FROM c", "Bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Moves);
    // The moves are placed between OPEN and a last FETCH without orientation, which reads the row
    // the cursor stands on into the OUT parameter. Each case gets a script of its own, so no
    // position carries over. The text after the moves supplies their final semicolon.
    auto script = Prepare(std::string("SCRIPT (OUT Name VARCHAR(20)) BEGIN DECLARE c INSENSITIVE CURSOR FOR s;\n"
                                      "PREPARE s FROM 'SELECT Name FROM Customers ORDER BY ID'; OPEN c;\n") +
                          c.Moves + "; FETCH FROM c INTO Name; END");
    script->Execute();
    EXPECT_EQ(ToUtf8(script->GetParamValues().FindByName(u"Name").GetAsString()), c.Name);
  }
}

TEST_F(LocalScriptTest, CursorChangesReachTheTable) {
  // Position 2 is Bob, who becomes Bea; FETCH FIRST then goes back to Ann, whose row is deleted.
  // The first INSERT gives its values in the table's column order, the second names its columns
  // and gives them the other way round.
  auto script = Prepare(
      "SCRIPT\n"
      "BEGIN\n"
      "  DECLARE c SENSITIVE CURSOR FOR s;\n"
      "  PREPARE s FROM 'SELECT * FROM Customers';\n"
      "  OPEN c;\n"
      "  FETCH ABSOLUTE 2 FROM c;\n"
      "  UPDATE c SET 'Name' = 'Bea';\n"
      "  FETCH FIRST FROM c;\n"
      "  DELETE FROM c;\n"
      "  INSERT INTO c VALUES (7, 'Gus');\n"
      "  INSERT INTO c ('Name', 'ID') VALUES ('Hal', 8);\n"
      "  CLOSE c;\n"
      "END");
  script->Execute();
  EXPECT_EQ(Table(), (Rows{"2|Bea", "3|Cid", "7|Gus", "8|Hal"}));
}

// A cursor stands on its first row once open; an INSENSITIVE one is a copy of the rows.
TEST_F(LocalScriptTest, CursorFunctionsDescribeTheOpenCursor) {
  auto script = Prepare(
      "SCRIPT (OUT Info VARCHAR(200))\n"
      "BEGIN\n"
      "  DECLARE c INSENSITIVE CURSOR FOR s;\n"
      "  DECLARE u STATEMENT;\n"
      "  PREPARE s FROM 'SELECT ID, Name FROM Customers';\n"
      "  OPEN c;\n"
      "  PREPARE u FROM 'UPDATE Customers SET Name = Name WHERE ID > 1';\n"
      "  EXECUTE u;\n"
      "  SET Info = CAST(ROWCOUNT(c) AS VARCHAR(5)) + ',' + CAST(COLUMNCOUNT(c) AS VARCHAR(5)) + ',' + COLUMNNAME(c, 2) +\n"
      "    ',' + COLUMNNAME(c, 3) + ',' + CAST(BOF(c) AS VARCHAR(5)) + ',' + CAST(EOF(c) AS VARCHAR(5)) + ',' +\n"
      "    CAST(SENSITIVE(c) AS VARCHAR(5)) + ',' + CAST(ROWSAFFECTED(u) AS VARCHAR(5));\n"
      "END");
  script->Execute();
  // In order: 3 rows, 2 columns, the second column's name, an empty text for column 3, which does
  // not exist, BOF true and EOF false on the first row, not sensitive, and 2 rows affected because
  // the UPDATE matches IDs 2 and 3.
  EXPECT_EQ(ToUtf8(script->GetParamValues().FindByName(u"Info").GetAsString()), "3,2,Name,,TRUE,FALSE,FALSE,2");
}

TEST_F(LocalScriptTest, CursorMisuseNamesTheCursorAndTheStatement) {
  // The ordered query gives a cursor that refuses UPDATE as read-only. The cases that must get as
  // far as the missing active row therefore use a plain SELECT *.
  const char* kOrdered = "SELECT Name FROM Customers ORDER BY ID";
  const struct {
    const char* Query;
    const char* Body;
    int32_t Code;
    int32_t Line;
    int32_t Column;
    const char* Detail;
  } cases[] = {
      {kOrdered, "FETCH FROM c INTO n;", 1000, 3, 1, "cursor c at line 3 and column 1 (An attempt was made to access a closed cursor)"},
      {kOrdered, "OPEN c; CLOSE c;\nSET n = CAST(ROWCOUNT(c) AS VARCHAR(20));", 1000, 4, 14,
       "An attempt was made to access a closed cursor"},
      {kOrdered, "OPEN c;\nFETCH FROM c ('Nowhere') INTO n;", 401, 0, 0, "The column Nowhere does not exist"},
      {"SELECT * FROM Customers WHERE ID = 99", "OPEN c;\n  UPDATE c SET 'Name' = 'x';", 1000, 4, 3,
       "cursor c at line 4 and column 3 (The cursor has no active row)"},
      {"SELECT * FROM Customers WHERE ID = 99", "OPEN c;\nDELETE FROM c;", 1000, 4, 1, "The cursor has no active row"},
      {kOrdered, "OPEN c;\nUPDATE c SET 'Name' = 'x';", 1000, 0, 0, "An attempt was made to update a read-only cursor"},
      {nullptr, "EXECUTE s;", 900, 3, 1, "An attempt was made to execute the unprepared statement s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    std::string text = "SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE n VARCHAR(20);\n";
    if (c.Query != nullptr) text += std::string("PREPARE s FROM '") + c.Query + "';";
    text += std::string("\n") + c.Body + " END";
    auto script = Prepare(text);
    const EZDBException e = localtest::EngineError([&] { script->Execute(); });
    EXPECT_EQ(e.GetErrorCode(), c.Code) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorLine(), c.Line) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorColumn(), c.Column) << localtest::Utf8(e.GetMessage());
    // Detail is only a part of the message, so it is searched for and not compared whole.
    EXPECT_NE(localtest::Utf8(e.GetMessage()).find(c.Detail), std::string::npos) << localtest::Utf8(e.GetMessage());
    // Some cases fail while c is open; the failed run must release its statement all the same.
    EXPECT_EQ(SessionStatements(), 0);
  }
  EXPECT_EQ(Table(), (Rows{"1|Ann", "2|Bob", "3|Cid"}));
}

TEST_F(LocalScriptTest, ErrorsKeepTheirCodeAndPlaceInTheScript) {
  const struct {
    const char* Script;
    int32_t Code;
    int32_t Line;
    int32_t Column;
  } cases[] = {
      // Raised by the script itself, outside any EXCEPTION part.
      {"SCRIPT\nBEGIN\n  RAISE ERROR CODE 10001 MESSAGE 'x';\nEND", 10001, 0, 0},
      // A statement run from the script keeps its code and takes the text's place.
      {"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE\n    'INSERT INTO Customers VALUES (1, ''a name far longer than twenty characters'')';\nEND",
       1011, 4, 5},
      {"SCRIPT BEGIN\n  EXECUTE IMMEDIATE 'SELECT * FROM Nowhere';\nEND", 700, 2, 21},
      // A bare RAISE in an EXCEPTION part passes the caught error on unchanged.
      {"SCRIPT BEGIN\n BEGIN RAISE ERROR CODE 10002 MESSAGE 'y'; EXCEPTION RAISE; END;\nEND", 10002, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    auto script = Prepare(c.Script);
    // Cleared after Prepare, so that the size and the indexes below count the run's own messages.
    messages_.clear();
    const EZDBException e = localtest::EngineError([&] { script->Execute(); });
    EXPECT_EQ(e.GetErrorCode(), c.Code) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorLine(), c.Line) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorColumn(), c.Column) << localtest::Utf8(e.GetMessage());
    // A run that fails is logged as an execution too, and as the last entry.
    EXPECT_EQ(LoggedFunctionCodes().back(), ZDB_FUNCTION_EXECUTE_SCRIPT);
    // An assertion that ends the test, because the next lines index both messages.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0], "Executing the script...");
    EXPECT_TRUE(scripttest::SaysSeconds(messages_[1], "The execution of the script did not complete and was stopped at "))
        << messages_[1];
  }
  EXPECT_EQ(Table(), (Rows{"1|Ann", "2|Bob", "3|Cid"}));
}

TEST_F(LocalScriptTest, RaisedErrorCarriesItsMessage) {
  auto script = Prepare("SCRIPT BEGIN RAISE ERROR CODE 10001 MESSAGE 'x'; END");
  const EZDBException e = localtest::EngineError([&] { script->Execute(); });
  // GetErrorMsg must equal the raised text exactly, with nothing about its place added.
  EXPECT_EQ(localtest::Utf8(e.GetErrorMsg()), "x");
}

TEST_F(LocalScriptTest, CompileErrorsPlaceTheFaultAndLeaveNoManager) {
  // The places point at the first token that does not fit: the undeclared x, the semicolon where
  // an expression should stand, the word after the closing END, and the BEGIN that stands where
  // SCRIPT is required.
  const struct {
    const char* Script;
    int32_t Line;
    int32_t Column;
  } cases[] = {
      {"SCRIPT BEGIN\n  SET x = 1;\nEND", 2, 7},
      {"SCRIPT BEGIN\n  DECLARE i INTEGER;\n  SET i = ;\nEND", 3, 11},
      {"SCRIPT BEGIN END trailing", 1, 18},
      {"BEGIN END", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    // Calls the database directly, since no script comes back to be held.
    const EZDBException e = localtest::EngineError([&] { db_->PrepareScript(FromUtf8(c.Script)); });
    EXPECT_EQ(e.GetErrorCode(), 700) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorLine(), c.Line) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorColumn(), c.Column) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(LoggedFunctionCodes().back(), ZDB_FUNCTION_PREPARE_SCRIPT);
    // A failed prepare has to free the manager it was working with and take it off both lists, the
    // session's and the database's.
    EXPECT_EQ(CountObjects(session_->GetScriptManagers()), 0);
    EXPECT_EQ(CountObjects(db_->GetScriptManagers()), 0);
  }
}

TEST_F(LocalScriptTest, CompletedRunSendsItsMessagesAndTakesItsTime) {
  auto script = Prepare("SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < 100 DO SET i = i + 1; END WHILE; END");
  messages_.clear();
  script->Execute();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], "Executing the script...");
  EXPECT_TRUE(scripttest::SaysSeconds(messages_[1], "The script was executed successfully in ")) << messages_[1];
  // A wide bound that checks for a sane value and not for speed, so a slow machine does not fail
  // it.
  EXPECT_LT(script->GetElapsedTime(), 60000u);
}

TEST_F(LocalScriptTest, StatusAndLogMessagesOfTheScriptReachTheSession) {
  std::vector<std::string> logged;
  session_->OnLogMessage = [&](const String& Text) { logged.push_back(ToUtf8(Text)); };
  auto script = Prepare("SCRIPT BEGIN SET STATUS MESSAGE TO 'half way'; SET LOG MESSAGE TO 'noted'; END");
  messages_.clear();
  script->Execute();
  // The start message, the script's own status text and the completion message. The log text goes
  // to OnLogMessage alone and would make a fourth if it arrived here as well.
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[1], "half way");
  EXPECT_EQ(logged, (std::vector<std::string>{"noted"}));
}

TEST_F(LocalScriptTest, PreparingNeedsAnOpenDatabase) {
  // The script text used below is valid, so the error can only come from the closed database.
  db_->Close(true);
  const EZDBException e = localtest::EngineError([&] { db_->PrepareScript(u"SCRIPT BEGIN END"); });
  EXPECT_EQ(e.GetErrorCode(), 402) << localtest::Utf8(e.GetMessage());
  EXPECT_EQ(CountObjects(session_->GetScriptManagers()), 0);
}

TEST_F(LocalScriptTest, ClosingTheDatabaseFreesItsScriptsAndTheirResults) {
  const int32_t cursors = CountObjects(session_->GetCursors());
  auto script = Prepare(
      "SCRIPT BEGIN DECLARE r CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT * FROM Customers'; OPEN r; END");
  ASSERT_NE(script->Execute(), nullptr);
  // Checked while the script and its result are alive, so that the Close below meets a database
  // that is still in use.
  EXPECT_GT(db_->GetUseCount(), 1);
  // The database owns its scripts: they go with it, and the result with them.
  script.release();
  // Close deletes the script, which is why the unique_ptr gave it up just before; otherwise its
  // destructor would delete the same object again.
  db_->Close(true);
  EXPECT_EQ(CountObjects(session_->GetScriptManagers()), 0);
  EXPECT_EQ(SessionStatements(), 0);
  // Compared with the count from before Prepare, so the returned cursor must be gone although the
  // test never freed it.
  EXPECT_EQ(CountObjects(session_->GetCursors()), cursors);
}

TEST_F(LocalScriptTest, UnpreparedScriptRefusesToRun) {
  auto script = Prepare(
      "SCRIPT BEGIN DECLARE r CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT * FROM Customers'; OPEN r; END");
  ASSERT_NE(script->Execute(), nullptr);
  // Drops the compiled script together with the result of the last run; the manager object itself
  // lives on.
  script->Unprepare();
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  EXPECT_EQ(SessionStatements(), 0);
  EXPECT_THROW(script->Execute(), EZDBRuntimeError);
  // Without a compiled body there is no statement to mark, so the answer is false and not an
  // exception.
  EXPECT_FALSE(script->SetBreakpoint(1));
  // The same manager can be prepared again with another text. The run after it returns null, so
  // nothing of the earlier result comes back.
  script->Prepare(u"SCRIPT BEGIN END");
  EXPECT_EQ(script->Execute(), nullptr);
}

TEST_F(LocalScriptTest, ScriptsAreRegisteredWhileTheyLive) {
  auto script = Prepare("SCRIPT BEGIN END");
  // A script is listed twice, with its session and with its database, and its destructor must take
  // it off both lists.
  EXPECT_EQ(CountObjects(session_->GetScriptManagers()), 1);
  EXPECT_EQ(CountObjects(db_->GetScriptManagers()), 1);
  script.reset();
  EXPECT_EQ(CountObjects(session_->GetScriptManagers()), 0);
  EXPECT_EQ(CountObjects(db_->GetScriptManagers()), 0);
}

}  // namespace
}  // namespace zdb
