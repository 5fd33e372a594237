// Stored procedures and functions end to end: routines put into the catalog of a real local
// database, called from queries (user functions in select items, conditions and views), from scripts
// (CALL) and through the database manager's PrepareProcedure, with the session's event log observed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_procedure_manager.h"
#include "engine/exec/zdbroutine_manager.h"
#include "engine/exec/zdbroutine_value.h"
#include "engine/foundation/zdbparam.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/script_test_util.h"

namespace zdb {
namespace {

using localtest::Rows;

class RoutineCallTest : public localtest::SchemaObjectsTest {
 protected:
  void SetUp() override {
    SchemaObjectsTest::SetUp();
    AddRoutine(u"FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
    AddRoutine(u"FUNCTION Fact (IN N INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER DEFAULT 1; "
               u"IF N > 1 THEN SET r = N * Fact(N - 1); END IF; RETURN r; END");
    AddRoutine(u"PROCEDURE Split (IN Total INTEGER, OUT Half INTEGER, INOUT Acc INTEGER) "
               u"BEGIN SET Half = Total / 2; SET Acc = Acc + Total; END");
    AddRoutine(u"PROCEDURE AddOrder (IN OrderID INTEGER, IN Amount INTEGER) BEGIN "
               u"EXECUTE IMMEDIATE 'INSERT INTO Orders (ID, CustomerID, Qty) VALUES (?, 2, ?)' USING OrderID, Amount; END");
    AddRoutine(u"PROCEDURE Fail BEGIN RAISE ERROR CODE 10001 MESSAGE 'boom'; END");
  }
  // Compiles and runs a script in the database through the session's evaluator.
  void RunScript(const std::string& Text) { scripttest::RunScriptIn(*db_, *session_, Text); }
  std::vector<int32_t> LoggedFunctionCodes() {
    std::vector<int32_t> codes;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode != 0) codes.push_back(event.FunctionCode);
    return codes;
  }
  static int32_t CountObjectsOf(const TZDBHandleObjects& Objects) {
    int32_t count = 0;
    int32_t handle = 0;
    TZDBHandleObject* object = nullptr;
    while (Objects.NextObject(handle, object)) ++count;
    return count;
  }
  int32_t OpenRoutines() {
    int32_t count = 0;
    int32_t handle = 0;
    TZDBSchemaObjectManager* manager = nullptr;
    while (db_->GetRoutineManagers().NextManager(handle, manager)) count += manager->GetUseCount();
    return count;
  }
};

TEST_F(RoutineCallTest, UserFunctionsInQueriesAndViews) {
  AddView(u"Doubled", u"SELECT ID, Twice(Qty) AS Q FROM Orders");
  // Items in another order than the table's, a computed one among them.
  AddView(u"Mixed", u"SELECT Qty, Twice(Qty) + ID AS M, ID FROM Orders WHERE ID < 13");
  AddView(u"Plain", u"SELECT Qty, Qty * 2 + ID AS M, ID FROM Orders WHERE ID < 13");
  const struct {
    const char* Sql;
    Rows Expected;
  } cases[] = {
      {"SELECT ID, Twice(Qty) AS Q FROM Orders ORDER BY ID", {"10|10", "11|14", "12|4", "13|8"}},
      {"SELECT ID FROM Orders WHERE Twice(Qty) > 8 ORDER BY ID", {"10", "11"}},
      {"SELECT Twice(Twice(3)) AS V", {"12"}},
      // A function that calls itself keeps each caller's argument across the inner call.
      {"SELECT Fact(1) AS A, Fact(5) AS B, Fact(6) - Fact(5) AS C", {"1|120|600"}},
      {"SELECT ID, Q FROM Doubled WHERE ID > 11 ORDER BY ID", {"12|4", "13|8"}},
      // Conditions on computed items: the view's rows are tested with the items worked out.
      {"SELECT ID, Q FROM Doubled WHERE Q < 9 ORDER BY ID", {"12|4", "13|8"}},
      {"SELECT ID, M FROM Plain WHERE M > 20 ORDER BY ID", {"11|25"}},
      {"SELECT ID, M FROM Mixed WHERE M > 20 AND Qty > 1 ORDER BY ID", {"11|25"}},
      {"SELECT o.ID, c.Name FROM Doubled o INNER JOIN Customers c ON c.ID = o.ID - 9 WHERE o.Q = 10", {"10|Ann"}},
      {"SELECT ID, M, Qty FROM Plain ORDER BY ID", {"10|20|5", "11|25|7", "12|16|2"}},
      {"SELECT ID, M, Qty FROM Mixed ORDER BY ID", {"10|20|5", "11|25|7", "12|16|2"}},
      {"SELECT d.ID, d.M FROM (SELECT Qty, Twice(Qty) + ID AS M, ID FROM Orders) d WHERE d.ID > 11 ORDER BY d.ID",
       {"12|16", "13|21"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Query(c.Sql), c.Expected);
    EXPECT_EQ(Query(c.Sql, true), c.Expected);
  }
  // A condition on a computed item picks the rows that changes through the view reach.
  EXPECT_EQ(Run("UPDATE Mixed SET Qty = 3 WHERE M > 20"), 1);
  EXPECT_EQ(Run("DELETE FROM Plain WHERE M < 17"), 1);
  EXPECT_EQ(Query("SELECT ID, Qty FROM Orders ORDER BY ID"), (Rows{"10|5", "11|3", "13|4"}));
  EXPECT_EQ(OpenRoutines(), 0);
}

TEST_F(RoutineCallTest, PreparedProcedureTakesInputsAndGivesBackOutputs) {
  std::unique_ptr<TZDBProcedureManager> procedure(db_->PrepareProcedure(u"Split"));
  TZDBParamValues& params = procedure->GetParamValues();
  ASSERT_EQ(params.GetCount(), 3);
  EXPECT_EQ(params.GetParam(0)->GetParamType(), ParamTypeInput);
  EXPECT_EQ(params.GetParam(1)->GetParamType(), ParamTypeOutput);
  EXPECT_EQ(params.GetParam(2)->GetParamType(), ParamTypeInputOutput);
  params.GetParam(0)->SetAsInteger(10);
  params.GetParam(2)->SetAsInteger(1);
  EXPECT_EQ(procedure->Execute(), nullptr);
  EXPECT_EQ(params.GetParam(1)->GetAsInteger(), 5);
  EXPECT_EQ(params.GetParam(2)->GetAsInteger(), 11);
  // A second run starts from the values given to it.
  params.GetParam(0)->SetAsInteger(7);
  procedure->Execute();
  EXPECT_EQ(params.GetParam(1)->GetAsInteger(), 3);
  EXPECT_EQ(params.GetParam(2)->GetAsInteger(), 18);
  EXPECT_EQ(OpenRoutines(), 1);
  procedure.reset();
  EXPECT_EQ(OpenRoutines(), 0);

  // A function prepared as a procedure gives its result as the last parameter.
  std::unique_ptr<TZDBProcedureManager> function(db_->PrepareProcedure(u"Twice"));
  TZDBParamValues& args = function->GetParamValues();
  ASSERT_EQ(args.GetCount(), 2);
  EXPECT_EQ(args.GetParam(1)->GetParamType(), ParamTypeResult);
  args.GetParam(0)->SetAsInteger(21);
  function->Execute();
  EXPECT_EQ(args.GetParam(1)->GetAsInteger(), 42);
}

#ifdef ZDB_TEST_MODULE_DIR
TEST_F(RoutineCallTest, AnExternalRoutineWhoseModuleFailsToCloseIsLoggedAndStillCloses) {
  // The module library lies in the configuration folder, where modules may be loaded from.
  const std::string library = "catmod_routines_unicode.so";
  std::filesystem::copy_file(std::filesystem::path(ZDB_TEST_MODULE_DIR) / library,
                             std::filesystem::path(dir_) / library);
  TZDBModule* module = session_->BeginCreateModule(u"Ext");
  module->SetPath(FromUtf8(library));
  session_->EndCreateModule(module);
  module = static_cast<TZDBModule*>(session_->GetConfig().GetModules().FindByName(u"Ext", true));
  AddRoutine(u"PROCEDURE AddOne (IN A INTEGER, OUT B INTEGER, INOUT C INTEGER) EXTERNAL NAME Ext");
  AddRoutine(u"PROCEDURE FailClose () EXTERNAL NAME Ext");
  const size_t errorsBefore = LoggedFunctionCodes().size();

  // A module that closes cleanly: the call goes through it and nothing is logged.
  {
    std::unique_ptr<TZDBProcedureManager> procedure(db_->PrepareProcedure(u"AddOne"));
    TZDBParamValues& params = procedure->GetParamValues();
    ASSERT_EQ(params.GetCount(), 3);
    params.GetParam(0)->SetAsInteger(6);
    params.GetParam(2)->SetAsInteger(21);
    procedure->Execute();
    EXPECT_EQ(params.GetParam(1)->GetAsInteger(), 7);
    EXPECT_EQ(params.GetParam(2)->GetAsInteger(), 42);
    EXPECT_EQ(module->GetModuleInstanceCount(), 1);
  }
  EXPECT_EQ(OpenRoutines(), 0);
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);
  EXPECT_EQ(LoggedFunctionCodes().size(), errorsBefore);

  // The module refuses to close the routine's handle: the close completes, raises nothing and leaves
  // one error event with function code 0; the library's use is given back all the same.
  {
    std::unique_ptr<TZDBProcedureManager> procedure(db_->PrepareProcedure(u"FailClose"));
    procedure->Execute();
    EXPECT_NO_THROW(procedure.reset());
  }
  EXPECT_EQ(OpenRoutines(), 0);
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);
  const std::vector<int32_t> codes = LoggedFunctionCodes();
  ASSERT_EQ(codes.size(), errorsBefore + 1);
  EXPECT_EQ(codes.back(), 0);
  const localtest::TReadEvent logged = localtest::ReadEvents(*session_).back();
  EXPECT_NE(logged.Description.find("CloseZDBModule"), std::string::npos) << logged.Description;

  // The routine opens and runs again afterwards.
  std::unique_ptr<TZDBProcedureManager> again(db_->PrepareProcedure(u"AddOne"));
  again->GetParamValues().GetParam(0)->SetAsInteger(1);
  again->GetParamValues().GetParam(2)->SetAsInteger(1);
  again->Execute();
  EXPECT_EQ(again->GetParamValues().GetParam(1)->GetAsInteger(), 2);
}
#endif

TEST_F(RoutineCallTest, CallInAScriptRunsTheProcedureWithItsArguments) {
  RunScript(
      "SCRIPT BEGIN DECLARE h INTEGER; DECLARE a INTEGER DEFAULT 100; CALL Split(10, h, a); "
      "CALL AddOrder(30, h); CALL AddOrder(31, a); END");
  EXPECT_EQ(Query("SELECT ID, CustomerID, Qty FROM Orders WHERE ID >= 30 ORDER BY ID"), (Rows{"30|2|5", "31|2|110"}));
  EXPECT_EQ(OpenRoutines(), 0);
}

TEST_F(RoutineCallTest, RoutineErrorsNameTheRoutineAndTheirPlace) {
  const EZDBException failed = localtest::EngineError([&] { RunScript("SCRIPT BEGIN\nCALL Fail;\nEND"); });
  EXPECT_EQ(failed.GetErrorCode(), 10001);
  EXPECT_EQ(localtest::Utf8(failed.GetErrorMsg()), "An error occurred with the Fail routine at line 2 and column 6 (boom)");
  EXPECT_EQ(failed.GetErrorLine(), 2);

  // A call whose routine was never prepared.
  TZDBExprToken call;
  call.Name = u"Lost";
  call.Line = 3;
  call.Col = 7;
  TZDBRoutineValue value(session_->GetLocalEvaluator(), 0, call);
  const EZDBException unprepared = localtest::EngineError([&] { value.Execute(call); });
  EXPECT_EQ(unprepared.GetErrorCode(), 901);
  EXPECT_EQ(localtest::Utf8(unprepared.GetErrorMsg()),
            "An error occurred with the Lost routine at line 3 and column 7 (An attempt was made to execute the "
            "unprepared procedure Lost)");

  // A procedure that does not exist is not prepared, and the failure is logged.
  EXPECT_EQ(localtest::EngineError([&] { db_->PrepareProcedure(u"Missing"); }).GetErrorCode(), 401);
  EXPECT_EQ(LoggedFunctionCodes().back(), ZDB_FUNCTION_PREPARE_PROCEDURE);
  EXPECT_EQ(CountObjectsOf(db_->GetProcedureManagers()), 0);
}

}  // namespace
}  // namespace zdb

namespace zdb {
namespace {

TEST_F(RoutineCallTest, ProcedureGivesTheCursorItLeftOpenWithReturn) {
  AddRoutine(
      u"PROCEDURE BigOnes (IN MinQty INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT ID, Qty FROM Orders WHERE Qty >= ? ORDER BY ID'; OPEN c USING MinQty; END");
  std::unique_ptr<TZDBProcedureManager> procedure(db_->PrepareProcedure(u"BigOnes"));
  procedure->GetParamValues().GetParam(0)->SetAsInteger(5);
  TZDBCursor* cursor = procedure->Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Read(*cursor), (Rows{"10|5", "11|7"}));
  // The next run gives a new result; the first one went with it.
  procedure->GetParamValues().GetParam(0)->SetAsInteger(7);
  cursor = procedure->Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Read(*cursor), (Rows{"11|7"}));
}

TEST_F(RoutineCallTest, ARoutineRedefinedAfterUseRunsItsNewBody) {
  EXPECT_EQ(Query("SELECT Twice(4) AS V"), (Rows{"8"}));
  Run("DROP FUNCTION Twice");
  AddRoutine(u"FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X + X + 1; END");
  EXPECT_EQ(Query("SELECT Twice(4) AS V"), (Rows{"9"}));
}

}  // namespace
}  // namespace zdb

namespace zdb {
namespace {

// Calls made again and again through one prepared statement: each execution runs the routine
// through the same call sites, those in the statement and those in the routines' bodies.
class PreparedRoutineCallTest : public RoutineCallTest {
 protected:
  // The rows of the prepared statement's execution for each value of its one parameter, or the
  // failure's code and message.
  std::vector<Rows> ExecuteFor(TZDBLocalStatementManager& Statement, const std::vector<int32_t>& Values) {
    std::vector<Rows> runs;
    for (int32_t value : Values) {
      Statement.GetParamValues().GetParam(0)->SetAsInteger(value);
      try {
        std::unique_ptr<TZDBCursor> cursor(Statement.Execute());
        runs.push_back(cursor ? Read(*cursor) : Rows{"no cursor"});
      } catch (const EZDBException& e) {
        runs.push_back({std::to_string(e.GetErrorCode()) + " " + localtest::Utf8(e.GetErrorMsg())});
      }
    }
    return runs;
  }
  std::vector<Rows> ExecuteFor(const std::string& Sql, const std::vector<int32_t>& Values) {
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(Sql));
    statement->WantLiveResult = false;
    return ExecuteFor(*statement, Values);
  }
};

TEST_F(PreparedRoutineCallTest, EachLevelOfARecursionKeepsItsOwnValues) {
  // Zig calls itself through a procedure, which keeps its own parameter across the call too; each
  // level reads its parameter after the deeper ones have run.
  AddRoutine(u"FUNCTION Zig (IN N INTEGER) RETURNS INTEGER BEGIN RETURN N; END");
  AddRoutine(u"PROCEDURE Zag (IN N INTEGER, OUT R INTEGER) BEGIN SET R = Zig(N) * 10 + N - N; END");
  Run("ALTER FUNCTION Zig (IN N INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER DEFAULT 0; "
      "IF N > 0 THEN CALL Zag(N - 1, r); END IF; RETURN r + N; END");
  // Sum calls itself with an OUT parameter bound to the caller's variable.
  AddRoutine(u"PROCEDURE Sum (IN N INTEGER, OUT S INTEGER) BEGIN DECLARE t INTEGER DEFAULT 0; "
             u"IF N > 0 THEN CALL Sum(N - 1, t); END IF; SET S = t * 10 + N; END");
  AddRoutine(u"FUNCTION SumOf (IN N INTEGER) RETURNS INTEGER BEGIN DECLARE s INTEGER; CALL Sum(N, s); RETURN s; END");
  const std::vector<Rows> runs =
      ExecuteFor("SELECT Fact(Qty) AS F, Zig(Qty) AS Z, SumOf(Qty) AS S, Twice(ID) AS T FROM Orders WHERE ID = ?",
                 {12, 13, 10, 12, 99});
  EXPECT_EQ(runs, (std::vector<Rows>{{"2|12|12|24"},
                                     {"24|1234|1234|26"},
                                     {"120|12345|12345|20"},
                                     {"2|12|12|24"},
                                     {}}));
  // A call from outside any routine, and one nested in another call's arguments.
  EXPECT_EQ(ExecuteFor("SELECT Fact(Qty) + Fact(Fact(3)) AS V FROM Orders WHERE ID = ?", {13, 12}),
            (std::vector<Rows>{{"744"}, {"722"}}));
  EXPECT_EQ(OpenRoutines(), 0);
}

TEST_F(PreparedRoutineCallTest, EveryCallStartsWithItsOutputsNull) {
  AddRoutine(u"PROCEDURE Probe (IN X INTEGER, OUT Y INTEGER) BEGIN IF Y IS NULL THEN SET Y = X; ELSE SET Y = -1; END IF; END");
  AddRoutine(u"FUNCTION Probed (IN X INTEGER) RETURNS INTEGER BEGIN DECLARE y INTEGER DEFAULT 7; CALL Probe(X, y); "
             u"CALL Probe(y + 1, y); RETURN y; END");
  EXPECT_EQ(ExecuteFor("SELECT Probed(Qty) AS P FROM Orders WHERE ID = ?", {10, 11, 11}),
            (std::vector<Rows>{{"6"}, {"8"}, {"8"}}));
}

TEST_F(PreparedRoutineCallTest, AProcedurePreparedByTheClientKeepsItsValuesAcrossOtherCalls) {
  std::unique_ptr<TZDBProcedureManager> procedure(db_->PrepareProcedure(u"Twice"));
  TZDBParamValues& args = procedure->GetParamValues();
  args.GetParam(0)->SetAsInteger(21);
  std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare("SELECT Twice(Qty) AS T FROM Orders WHERE ID = ?"));
  statement->WantLiveResult = false;
  EXPECT_EQ(ExecuteFor(*statement, {10, 11}), (std::vector<Rows>{{"10"}, {"14"}}));
  EXPECT_EQ(args.GetParam(0)->GetAsInteger(), 21);
  procedure->Execute();
  EXPECT_EQ(args.GetParam(1)->GetAsInteger(), 42);
  EXPECT_EQ(ExecuteFor(*statement, {12}), (std::vector<Rows>{{"4"}}));
  procedure->Execute();
  EXPECT_EQ(args.GetParam(1)->GetAsInteger(), 42);
}

TEST_F(PreparedRoutineCallTest, ErrorsInsideTheFunctionSurfaceAtEachExecution) {
  AddRoutine(u"FUNCTION Inv (IN X INTEGER) RETURNS INTEGER BEGIN IF X = 2 THEN RAISE ERROR CODE 10002 MESSAGE 'two'; "
             u"END IF; RETURN 100 / X + Fact(X); END");
  const std::string failed = "10002 An error occurred with the Inv routine at line 1 and column 8 (two)";
  EXPECT_EQ(ExecuteFor("SELECT Inv(Qty) AS V FROM Orders WHERE ID = ?", {10, 12, 12, 11, 12, 13}),
            (std::vector<Rows>{{"140"}, {failed}, {failed}, {"5054"}, {failed}, {"49"}}));
  EXPECT_EQ(OpenRoutines(), 0);
}

TEST_F(PreparedRoutineCallTest, InterleavedExecutionsReadyTheirParametersAndConditionsAnew) {
  // Results made row by row (a function in an item, a join): each execution places its filters and
  // drops them at the end, the join's condition linked to the joined table and back; the parameter
  // changes its type between executions.
  std::unique_ptr<TZDBLocalStatementManager> single(&Prepare("SELECT Twice(Qty) AS T FROM Orders WHERE ID = ?"));
  std::unique_ptr<TZDBLocalStatementManager> joined(
      &Prepare("SELECT o.ID, c.Name, Twice(o.Qty) AS T FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
               "WHERE o.ID >= ? ORDER BY o.ID"));
  single->WantLiveResult = false;
  joined->WantLiveResult = false;
  const struct {
    TZDBLocalStatementManager* Statement;
    std::function<void(TZDBParamValue&)> Set;
    Rows Expected;
  } steps[] = {
      {single.get(), [](TZDBParamValue& P) { P.SetAsInteger(10); }, {"10"}},
      {single.get(), [](TZDBParamValue& P) { P.SetAsString(u"11"); }, {"14"}},
      {joined.get(), [](TZDBParamValue& P) { P.SetAsInteger(11); }, {"11|Ann|14", "12|Cid|4"}},
      {single.get(), [](TZDBParamValue& P) { P.SetAsLargeInt(12); }, {"4"}},
      {single.get(), [](TZDBParamValue& P) { P.SetNull(true); }, {}},
      {joined.get(), [](TZDBParamValue& P) { P.SetAsString(u"10"); }, {"10|Ann|10", "11|Ann|14", "12|Cid|4"}},
      {single.get(), [](TZDBParamValue& P) { P.SetAsDouble(13); }, {"8"}},
      {joined.get(), [](TZDBParamValue& P) { P.SetAsInteger(12); }, {"12|Cid|4"}},
      {single.get(), [](TZDBParamValue& P) { P.SetAsInteger(13); }, {"8"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i].Set(*steps[i].Statement->GetParamValues().GetParam(0));
    std::unique_ptr<TZDBCursor> cursor(steps[i].Statement->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), steps[i].Expected);
  }
}

// A query whose items call only functions that compute from their arguments alone reads its rows
// live from the table, each call made as the row is read; a function that calls another routine, reads
// the clock or runs statements keeps the result made at the execution. Each statement
// runs for two keys, the second reusing what the first set up.
TEST_F(PreparedRoutineCallTest, AFunctionOfItsArgumentsAloneKeepsTheResultLive) {
  AddRoutine(u"FUNCTION Label (IN N INTEGER, IN S VARCHAR(20)) RETURNS VARCHAR(40) BEGIN "
             u"RETURN CASE WHEN N > 5 THEN UPPER(S) ELSE S || '-' || CAST(N AS VARCHAR(10)) END; END");
  AddRoutine(u"FUNCTION TwicePlus (IN X INTEGER) RETURNS INTEGER BEGIN RETURN Twice(X) + 1; END");
  AddRoutine(u"FUNCTION Logged (IN X INTEGER) RETURNS INTEGER BEGIN "
             u"EXECUTE IMMEDIATE 'UPDATE Customers SET Name = Name WHERE ID = 0'; RETURN X; END");
  AddRoutine(u"FUNCTION Dated (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X + EXTRACT(YEAR FROM CURRENT_DATE) * 0; END");
  AddRoutine(u"FUNCTION Noted (IN X INTEGER) RETURNS INTEGER BEGIN DECLARE y INTEGER DEFAULT 0; SET y = X; RETURN y; END");
  const struct {
    const char* Sql;
    bool Live;
    std::vector<Rows> Expected;  // for orders 11 and 12
  } cases[] = {
      {"SELECT ID, Twice(Qty) AS T FROM Orders WHERE ID = ?", true, {{"11|14"}, {"12|4"}}},
      {"SELECT Label(Qty, 'ab') AS L, Twice(Twice(Qty)) + ID AS T FROM Orders WHERE ID = ?", true,
       {{"AB|39"}, {"ab-2|20"}}},
      {"SELECT Fact(Qty) AS F FROM Orders WHERE ID = ?", false, {{"5040"}, {"2"}}},
      {"SELECT TwicePlus(Qty) AS T FROM Orders WHERE ID = ?", false, {{"15"}, {"5"}}},
      {"SELECT Logged(CustomerID) AS C FROM Orders WHERE ID = ?", false, {{"1"}, {"3"}}},
      {"SELECT Dated(Qty) AS D FROM Orders WHERE ID = ?", false, {{"7"}, {"2"}}},
      {"SELECT Noted(Qty) AS N FROM Orders WHERE ID = ?", false, {{"7"}, {"2"}}},
      // An item that reads no column of the row.
      {"SELECT Twice(3) AS T FROM Orders WHERE ID = ?", false, {{"6"}, {"6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(c.Sql));
    EXPECT_EQ(ExecuteFor(*statement, {11, 12}), c.Expected);
    EXPECT_EQ(statement->GetLiveResult(), c.Live);
  }
  EXPECT_EQ(OpenRoutines(), 0);
}

// A live result calls the function again for the row as it is now, and an error the function raises
// comes with the value's read, in the routine's own words; the statement runs on for the next keys.
TEST_F(PreparedRoutineCallTest, ALiveResultCallsTheFunctionForTheRowAsItIsNow) {
  AddRoutine(u"FUNCTION Top (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X + 2147483640; END");
  Run("INSERT INTO Orders (ID, CustomerID, Qty) VALUES (14, 2, 8)");
  std::unique_ptr<TZDBLocalStatementManager> statement(
      &Prepare("SELECT ID, Twice(Qty) AS T, Top(Qty) AS P FROM Orders WHERE ID = ?"));
  statement->GetParamValues().GetParam(0)->SetAsInteger(12);
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  ASSERT_TRUE(statement->GetLiveResult());
  EXPECT_EQ(Read(*cursor), (Rows{"12|4|2147483642"}));
  Run("UPDATE Orders SET Qty = 5 WHERE ID = 12");
  cursor->Refresh();
  EXPECT_EQ(Read(*cursor), (Rows{"12|10|2147483645"}));
  cursor.reset();

  statement->GetParamValues().GetParam(0)->SetAsInteger(14);
  cursor.reset(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  const size_t logged = LoggedFunctionCodes().size();
  const EZDBException failed = localtest::EngineError([&] { Read(*cursor); });
  // The routine's run logs its failure, as every run of a routine does.
  const std::vector<int32_t> codes = LoggedFunctionCodes();
  EXPECT_NE(std::find(codes.begin() + static_cast<std::ptrdiff_t>(logged), codes.end(), ZDB_FUNCTION_EXECUTE_PROCEDURE),
            codes.end());
  EXPECT_EQ(failed.GetErrorCode(), 1011);
  EXPECT_EQ(localtest::Utf8(failed.GetErrorMsg()).rfind("An error occurred with the Top routine at line 1 and column ", 0),
            0u)
      << localtest::Utf8(failed.GetErrorMsg());
  cursor.reset();
  EXPECT_EQ(ExecuteFor(*statement, {11, 10}), (std::vector<Rows>{{"11|14|2147483647"}, {"10|10|2147483645"}}));

  // A cursor of an earlier execution held past its statement still calls the functions, which go
  // only with it.
  statement->GetParamValues().GetParam(0)->SetAsInteger(12);
  cursor.reset(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(ExecuteFor(*statement, {11}), (std::vector<Rows>{{"11|14|2147483647"}}));
  statement.reset();
  EXPECT_EQ(Read(*cursor), (Rows{"12|10|2147483645"}));
  EXPECT_GT(OpenRoutines(), 0);
  cursor.reset();
  EXPECT_EQ(OpenRoutines(), 0);
}

TEST_F(PreparedRoutineCallTest, AFunctionIsRedefinedOnlyOnceNoPreparedStatementHoldsIt) {
  const std::string sql = "SELECT Twice(Qty) AS T FROM Orders WHERE ID = ?";
  std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(sql));
  statement->WantLiveResult = false;
  EXPECT_EQ(ExecuteFor(*statement, {10}), (std::vector<Rows>{{"10"}}));
  for (const char* change : {"DROP FUNCTION Twice",
                             "ALTER FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN 0; END"}) {
    SCOPED_TRACE(change);
    EXPECT_EQ(localtest::EngineError([&] { Run(change); }).GetErrorCode(), 300);
  }
  EXPECT_EQ(ExecuteFor(*statement, {11}), (std::vector<Rows>{{"14"}}));
  // Prepared again after the change, the statement runs the new body.
  statement->Unprepare();
  Run("DROP FUNCTION Twice");
  AddRoutine(u"FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X + X + 1; END");
  statement->Prepare(FromUtf8(sql));
  EXPECT_EQ(ExecuteFor(*statement, {11, 12}), (std::vector<Rows>{{"15"}, {"5"}}));
  statement->Unprepare();
  Run("ALTER FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 3; END");
  statement->Prepare(FromUtf8(sql));
  EXPECT_EQ(ExecuteFor(*statement, {11, 13}), (std::vector<Rows>{{"21"}, {"12"}}));
}

}  // namespace
}  // namespace zdb
