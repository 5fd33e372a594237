// Prepared statements end to end: SQL text prepared through a real local database manager of a real
// local session, compiled against its catalog, run by the statement manager through the query manager
// and the session's evaluator, with the session's status messages and event log observed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/sql/zdbsql_parser.h"
#include "tests/engine/local/local_test_util.h"
#include "tests/engine/local/script_test_util.h"

namespace zdb {
namespace {

using Rows = std::vector<std::string>;

using scripttest::SaysSeconds;

class LocalStatementTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    db_ = OpenSalesDatabase(*session_);
    CreateCustomers();
    Insert({{"1", "Ann"}, {"2", "Bob"}, {"3", "Cid"}});
  }
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  // Customers (ID Integer, Name VarChar(20)) with an index on ID.
  void CreateCustomers() { localtest::CreateCustomers(*db_); }
  void Insert(const std::vector<std::vector<std::string>>& Values) { localtest::InsertCustomers(*db_, Values); }
  TZDBLocalStatementManager& Prepare(const std::string& Sql) {
    TZDBStatementManager* statement = db_->PrepareStatement(FromUtf8(Sql));
    auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement);
    EXPECT_NE(local, nullptr);
    return *local;
  }
  // The visible columns of the cursor (a live cursor shows the select items only).
  static Rows Read(TZDBCursor& Cursor) { return localtest::ReadRows(Cursor); }
  // Compiles and runs a script in the database through the session's evaluator.
  void RunScript(const std::string& Text) { scripttest::RunScriptIn(*db_, *session_, Text); }
  Rows Table() {
    TZDBLocalStatementManager& check = Prepare("SELECT ID, Name FROM Customers ORDER BY ID");
    check.WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(check.Execute());
    Rows rows = Read(*cursor);
    cursor.reset();
    delete &check;
    return rows;
  }
  // The statement managers registered with the session and with the database.
  int32_t SessionStatements() { return CountObjects(session_->GetStatementManagers()); }
  int32_t DatabaseStatements() { return CountObjects(db_->GetStatementManagers()); }
  static int32_t CountObjects(const TZDBHandleObjects& Objects) {
    int32_t count = 0;
    int32_t handle = 0;
    TZDBHandleObject* object = nullptr;
    while (Objects.NextObject(handle, object)) ++count;
    return count;
  }
  std::vector<int32_t> LoggedFunctionCodes() {
    std::vector<int32_t> codes;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode != 0) codes.push_back(event.FunctionCode);
    return codes;
  }

  TZDBLocalSessionManager* session_ = nullptr;
  localtest::TOpenedDatabase db_;
  std::vector<std::string> messages_;
};

TEST_F(LocalStatementTest, QueryExecutedTwiceReusesItsResultUntilItsTableChanges) {
  TZDBLocalStatementManager& statement = Prepare("SELECT ID, Name FROM Customers WHERE ID >= 2 ORDER BY ID");
  EXPECT_EQ(statement.GetKind(), TZDBLocalStatementManager::TZDBStatementKind::skQuery);
  EXPECT_EQ(SessionStatements(), 1);
  EXPECT_EQ(DatabaseStatements(), 1);
  statement.WantLiveResult = false;
  statement.WantExecutionPlan = true;

  std::unique_ptr<TZDBCursor> first(statement.Execute());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Read(*first), (Rows{"2|Bob", "3|Cid"}));
  EXPECT_FALSE(statement.GetLiveResult());
  EXPECT_EQ(statement.GetAffectedRowCount(), 2);
  const String plan = statement.GetExecutionPlan();
  const TZDBBaseTable* result = statement.GetQueryManager()->GetResultTable();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(statement.GetQueryManager()->GetExecutionCount(), 1);

  std::unique_ptr<TZDBCursor> second(statement.Execute());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Read(*second), (Rows{"2|Bob", "3|Cid"}));
  EXPECT_EQ(statement.GetExecutionPlan(), plan);
  // The same result table, not emptied and filled again.
  EXPECT_EQ(statement.GetQueryManager()->GetResultTable(), result);
  EXPECT_FALSE(statement.GetQueryManager()->CheckSources());

  Insert({{"4", "Dee"}});
  std::unique_ptr<TZDBCursor> third(statement.Execute());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(Read(*third), (Rows{"2|Bob", "3|Cid", "4|Dee"}));
  EXPECT_EQ(statement.GetAffectedRowCount(), 3);
}

TEST_F(LocalStatementTest, InputParameterSelectsTheRowsOfEachExecution) {
  TZDBLocalStatementManager& statement = Prepare("SELECT Name FROM Customers WHERE ID = ?");
  TZDBParamValues& params = statement.GetParamValues();
  ASSERT_EQ(params.GetCount(), 1);
  EXPECT_EQ(params.GetParam(0)->GetParamType(), ParamTypeInput);
  const struct {
    const char* Value;  // nullptr: NULL
    Rows Expected;
  } cases[] = {{"2", {"Bob"}}, {"3", {"Cid"}}, {"9", {}}, {nullptr, {}}, {"1", {"Ann"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value != nullptr ? c.Value : "NULL");
    if (c.Value != nullptr)
      params.GetParam(0)->SetAsString(FromUtf8(c.Value));
    else
      params.GetParam(0)->SetNull(true);
    std::unique_ptr<TZDBCursor> cursor(statement.Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), c.Expected);
    EXPECT_EQ(statement.GetAffectedRowCount(), static_cast<int32_t>(c.Expected.size()));
  }
}

// A parameter given a value of another type than the one it took at preparation, after an execution
// with a value of its own type: text, a float or a large integer where an Integer is compared, an
// integer where text is, with the parameter retyped to hold it or keeping its type and converting it.
// Every place a parameter is read (an indexed comparison, a range, arithmetic, an IN list, LIKE, a
// function's argument, a concatenation) reads the value it holds now, converted to the type the
// statement was prepared with, in live and insensitive results.
TEST_F(LocalStatementTest, ParametersGivenValuesOfOtherTypesAreReadAsThoseValues) {
  Insert({{"42", "42"}});
  using TGive = std::function<void(TZDBParamValue&)>;
  const auto retyped = [](int32_t DataType, TGive Set) {
    return [DataType, Set](TZDBParamValue& P) {
      P.SetDataType(DataType);
      Set(P);
    };
  };
  const TGive text2 = retyped(DataTypeCharacter, [](TZDBParamValue& P) { P.SetAsString(u"2"); });
  const TGive float3 = retyped(DataTypeFloat, [](TZDBParamValue& P) { P.SetAsDouble(3.0); });
  const TGive large1 = retyped(DataTypeBigInt, [](TZDBParamValue& P) { P.SetAsLargeInt(1); });
  const TGive int42 = retyped(DataTypeInteger, [](TZDBParamValue& P) { P.SetAsInteger(42); });
  const TGive keptFloat3 = [](TZDBParamValue& P) { P.SetAsDouble(3.0); };
  const TGive keptText2 = [](TZDBParamValue& P) { P.SetAsString(u"2"); };
  const struct {
    const char* Sql;
    const char* First;  // the value of the first execution, set as text
    Rows FirstRows;
    const char* Given;
    TGive Give;
    Rows Expected;
  } cases[] = {
      {"SELECT Name FROM Customers WHERE ID = ?", "1", {"Ann"}, "text", text2, {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID = ?", "1", {"Ann"}, "a float", float3, {"Cid"}},
      {"SELECT Name FROM Customers WHERE ID = ?", "2", {"Bob"}, "a large integer", large1, {"Ann"}},
      {"SELECT Name FROM Customers WHERE ID = ?", "1", {"Ann"}, "a float kept", keptFloat3, {"Cid"}},
      {"SELECT Name FROM Customers WHERE ID > ? ORDER BY ID", "3", {"42"}, "text", text2, {"Cid", "42"}},
      {"SELECT Name FROM Customers WHERE ID + 1 = ?", "2", {"Ann"}, "a float", float3, {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID IN (?, 3) ORDER BY ID", "1", {"Ann", "Cid"}, "text", text2,
       {"Bob", "Cid"}},
      {"SELECT Name FROM Customers WHERE Name = ?", "Ann", {"Ann"}, "an integer", int42, {"42"}},
      {"SELECT Name FROM Customers WHERE Name LIKE ?", "B%", {"Bob"}, "an integer", int42, {"42"}},
      {"SELECT Name FROM Customers WHERE SUBSTRING(Name FROM ? FOR 1) = 'o'", "1", {}, "text", text2, {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID = ABS(?)", "1", {"Ann"}, "text", text2, {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID = ABS(?)", "1", {"Ann"}, "text kept", keptText2, {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID = ? + 1", "0", {"Ann"}, "text", text2, {"Cid"}},
      {"SELECT Name FROM Customers WHERE ID = ? * 1", "1", {"Ann"}, "a float", float3, {"Cid"}},
      {"SELECT Name FROM Customers WHERE ID = 4 - ?", "3", {"Ann"}, "text", text2, {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID = ROUND(?)", "1", {"Ann"}, "text", text2, {"Bob"}},
      {"SELECT Name FROM Customers WHERE Name = TRIM(BOTH ' ' FROM ?)", "Ann", {"Ann"}, "an integer", int42,
       {"42"}},
      {"SELECT Name FROM Customers WHERE Name = UPPER(?)", "BOB", {}, "an integer", int42, {"42"}},
      {"SELECT Name FROM Customers WHERE Name = ? || ''", "Ann", {"Ann"}, "an integer", int42, {"42"}},
      {"SELECT Name FROM Customers WHERE CHAR_LENGTH(Name) = ?", "2", {"42"}, "a float", float3,
       {"Ann", "Bob", "Cid"}},
  };
  for (const bool live : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Sql) + " / " + c.Given + (live ? " / live" : " / insensitive"));
      std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(c.Sql));
      statement->WantLiveResult = live;
      TZDBParamValue& param = *statement->GetParamValues().GetParam(0);
      param.SetAsString(FromUtf8(c.First));
      std::unique_ptr<TZDBCursor> cursor(statement->Execute());
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(Read(*cursor), c.FirstRows);
      cursor.reset();
      c.Give(param);
      cursor.reset(statement->Execute());
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(Read(*cursor), c.Expected);
    }
  }
  // Text that is no number fails as the parameter's own conversion does, and the statement runs on.
  std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare("SELECT Name FROM Customers WHERE ID = ? + 0"));
  TZDBParamValue& param = *statement->GetParamValues().GetParam(0);
  text2(param);
  param.SetAsString(u"two");
  const EZDBException e = localtest::EngineError([&] { std::unique_ptr<TZDBCursor> cursor(statement->Execute()); });
  EXPECT_EQ(e.GetErrorCode(), 1011);
  EXPECT_NE(localtest::Utf8(e.GetErrorMsg()).find("parameter"), std::string::npos)
      << localtest::Utf8(e.GetErrorMsg());
  text2(param);
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Read(*cursor), (Rows{"Bob"}));
}

TEST_F(LocalStatementTest, SubQueryOverAParameterRunsAgainAtEachExecution) {
  TZDBLocalStatementManager& statement =
      Prepare("SELECT Name FROM Customers WHERE ID = (SELECT MAX(ID) FROM Customers WHERE ID < ?)");
  statement.WantLiveResult = false;
  const struct {
    int32_t Below;
    Rows Expected;
  } cases[] = {{3, {"Bob"}}, {4, {"Cid"}}, {2, {"Ann"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Below);
    statement.GetParamValues().GetParam(0)->SetAsInteger(c.Below);
    std::unique_ptr<TZDBCursor> cursor(statement.Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), c.Expected);
  }
}

TEST_F(LocalStatementTest, QueryExecutionSendsTheStartAndCompletionMessages) {
  TZDBLocalStatementManager& statement = Prepare("SELECT ID FROM Customers");
  messages_.clear();
  std::unique_ptr<TZDBCursor> cursor(statement.Execute());
  ASSERT_NE(cursor, nullptr);
  ASSERT_GE(messages_.size(), 2u);
  EXPECT_EQ(messages_.front(), "Executing the query...");
  EXPECT_TRUE(SaysSeconds(messages_.back(), "The query was executed successfully, 3 rows were affected in "))
      << messages_.back();
  EXPECT_EQ(statement.GetElapsedTime(), statement.GetQueryManager()->GetElapsedTime());
}

TEST_F(LocalStatementTest, FailedPreparationIsLoggedAndLeavesNoManager) {
  const struct {
    const char* Sql;
    int32_t Code;
  } cases[] = {
      {"SELECT Missing FROM Customers", 700},
      {"SELECT ID FROM Nowhere", 700},
      {"SELEC ID FROM Customers", 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const EZDBException e = localtest::EngineError([&] { db_->PrepareStatement(FromUtf8(c.Sql)); });
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    EXPECT_EQ(SessionStatements(), 0);
    EXPECT_EQ(DatabaseStatements(), 0);
  }
  const std::vector<int32_t> codes = LoggedFunctionCodes();
  EXPECT_EQ(codes, (std::vector<int32_t>{ZDB_FUNCTION_PREPARE_STATEMENT, ZDB_FUNCTION_PREPARE_STATEMENT,
                                         ZDB_FUNCTION_PREPARE_STATEMENT}));
}

TEST_F(LocalStatementTest, CompileErrorOfAStatementInsideATextReportsThePositionInTheText) {
  const EZDBException e = localtest::EngineError([&] { db_->PrepareStatement(u"SELECT Missing FROM Customers", 12, 5); });
  EXPECT_EQ(e.GetErrorCode(), 700);
  EXPECT_EQ(e.GetErrorLine(), 12);
  EXPECT_EQ(e.GetErrorColumn(), 5);
}

TEST_F(LocalStatementTest, PreparationNeedsAnOpenDatabase) {
  db_->Close(true);
  const EZDBException e = localtest::EngineError([&] { db_->PrepareStatement(u"SELECT ID FROM Customers"); });
  EXPECT_EQ(e.GetErrorCode(), 402);
  EXPECT_NE(localtest::Utf8(e.GetErrorMsg()).find("PREPARE STATEMENT SELECT ID FROM Customers"), std::string::npos);
  EXPECT_EQ(SessionStatements(), 0);
}

TEST_F(LocalStatementTest, ClosingTheDatabaseFreesItsStatementsAndTheirResults) {
  TZDBLocalStatementManager& statement = Prepare("SELECT ID, Name FROM Customers ORDER BY Name");
  statement.WantLiveResult = false;
  TZDBCursor* cursor = statement.Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(SessionStatements(), 1);
  db_->Close(true);
  EXPECT_EQ(SessionStatements(), 0);
  EXPECT_EQ(CountObjects(session_->GetCursors()), 0);
  EXPECT_EQ(db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
}

TEST_F(LocalStatementTest, FreeingAStatementUnregistersItAndGivesItsResultBack) {
  TZDBLocalStatementManager& statement = Prepare("SELECT ID, Name FROM Customers ORDER BY Name");
  statement.WantLiveResult = false;
  ASSERT_NE(statement.Execute(), nullptr);
  EXPECT_EQ(db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount(), 1);
  delete &statement;
  EXPECT_EQ(SessionStatements(), 0);
  EXPECT_EQ(DatabaseStatements(), 0);
  // Left to the database as a spare result at most.
  EXPECT_EQ(db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount() - SpareResultCount(*db_), 0);
  // The database still serves new statements.
  TZDBLocalStatementManager& again = Prepare("SELECT Name FROM Customers WHERE ID = 1");
  std::unique_ptr<TZDBCursor> cursor(again.Execute());
  EXPECT_EQ(Read(*cursor), (Rows{"Ann"}));
}

// Table: the rows "SELECT ID, Name FROM Customers ORDER BY ID" gives afterwards.
TEST_F(LocalStatementTest, DataStatementsReportTheirRowCountsPlansAndMessages) {
  const struct {
    const char* Sql;
    std::vector<const char*> Params;
    int32_t Affected;
    Rows Table;
  } cases[] = {
      {"UPDATE Customers SET Name = ? WHERE ID >= ?", {"Zed", "2"}, 2, {"1|Ann", "2|Zed", "3|Zed"}},
      {"INSERT INTO Customers (ID, Name) VALUES (?, ?), (5, 'Eve')", {"4", "Dee"}, 2,
       {"1|Ann", "2|Bob", "3|Cid", "4|Dee", "5|Eve"}},
      {"DELETE FROM Customers WHERE ID <> ?", {"2"}, 2, {"2|Bob"}},
      {"UPDATE Customers SET Name = 'X' WHERE ID = ?", {"99"}, 0, {"1|Ann", "2|Bob", "3|Cid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TearDown();
    SetUp();
    TZDBLocalStatementManager& statement = Prepare(c.Sql);
    statement.WantExecutionPlan = true;
    TZDBParamValues& params = statement.GetParamValues();
    ASSERT_EQ(params.GetCount(), static_cast<int32_t>(c.Params.size()));
    for (size_t i = 0; i < c.Params.size(); ++i)
      params.GetParam(static_cast<int32_t>(i))->SetAsString(FromUtf8(c.Params[i]));
    messages_.clear();
    EXPECT_EQ(statement.Execute(), nullptr);
    EXPECT_EQ(statement.GetAffectedRowCount(), c.Affected);
    EXPECT_FALSE(statement.GetExecutionPlan().empty());
    EXPECT_FALSE(statement.GetLiveResult());
    ASSERT_GE(messages_.size(), 2u);
    EXPECT_EQ(messages_.front(), "Executing the statement...");
    EXPECT_TRUE(SaysSeconds(messages_.back(), "The statement was executed successfully, " +
                                                  std::to_string(c.Affected) + " rows were affected in "))
        << messages_.back();
    TZDBLocalStatementManager& check = Prepare("SELECT ID, Name FROM Customers ORDER BY ID");
    check.WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(check.Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Read(*cursor), c.Table);
  }
}

TEST_F(LocalStatementTest, InsertedParametersComeBackAndTheStatementRunsAgain) {
  TZDBLocalStatementManager& statement = Prepare("INSERT INTO Customers (ID, Name) VALUES (?, ?)");
  TZDBParamValues& params = statement.GetParamValues();
  ASSERT_EQ(params.GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(params.GetParam(i)->GetParamType(), ParamTypeInputOutput);
  for (int32_t id = 10; id < 13; ++id) {
    params.GetParam(0)->SetAsInteger(id);
    params.GetParam(1)->SetAsString(u"N" + IntToText(id));
    statement.Execute();
    EXPECT_EQ(statement.GetAffectedRowCount(), 1);
    EXPECT_EQ(params.GetParam(0)->GetAsInteger(), id);
  }
  TZDBLocalStatementManager& check = Prepare("SELECT ID, Name FROM Customers WHERE ID >= 10 ORDER BY ID");
  check.WantLiveResult = false;
  std::unique_ptr<TZDBCursor> cursor(check.Execute());
  EXPECT_EQ(Read(*cursor), (Rows{"10|N10", "11|N11", "12|N12"}));
}

// What an insert stored comes back to the VALUES row's parameters, for every fixed-width type: the
// values a BEFORE INSERT trigger changed and the identity the table made take the place of the ones
// given, and the values stored as given stay.
TEST_F(LocalStatementTest, InsertedParametersComeBackAsTheRowWasStored) {
  localtest::Run(*db_, "CREATE TABLE Kinds (ID INTEGER GENERATED ALWAYS AS IDENTITY, S SMALLINT, I INTEGER, "
                       "B BIGINT, F BOOLEAN, D DATE, T TIMESTAMP)");
  localtest::Run(*db_, "CREATE TRIGGER Bump BEFORE INSERT ON Kinds WHEN NewRow.I < 0 BEGIN SET NewRow.S = NewRow.S + 1; "
                       "SET NewRow.I = 0 - NewRow.I; SET NewRow.B = NewRow.B * 4294967296 + NewRow.B; SET NewRow.F = NOT NewRow.F; "
                       "SET NewRow.D = DATE '2027-02-03'; SET NewRow.T = TIMESTAMP '2027-02-03 04:05:06'; END");
  // The date and timestamp texts as this session writes and reads them.
  TZDBLocalStatementManager& moments =
      Prepare("SELECT DATE '2026-05-06' AS D, TIMESTAMP '2026-05-06 07:08:09' AS T, DATE '2027-02-03' AS D2, "
              "TIMESTAMP '2027-02-03 04:05:06' AS T2");
  moments.WantLiveResult = false;
  std::unique_ptr<TZDBCursor> read(moments.Execute());
  const Rows momentRows = Read(*read);
  ASSERT_EQ(momentRows.size(), 1u);
  std::vector<std::string> moment;
  for (size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
    bar = momentRows[0].find('|', start);
    moment.push_back(momentRows[0].substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  ASSERT_EQ(moment.size(), 4u);

  TZDBLocalStatementManager& statement = Prepare("INSERT INTO Kinds (ID, S, I, B, F, D, T) VALUES (?, ?, ?, ?, ?, ?, ?)");
  TZDBParamValues& params = statement.GetParamValues();
  ASSERT_EQ(params.GetCount(), 7);
  const struct {
    int32_t I;
    std::string Back;
  } cases[] = {
      // Stored as given, but for the identity.
      {5, "1|7|5|9|TRUE|" + moment[0] + "|" + moment[1]},
      // Changed by the trigger, every column (the large integer keeps its low half).
      {-5, "2|8|5|38654705673|FALSE|" + moment[2] + "|" + moment[3]},
  };
  int32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.I);
    params.GetParam(0)->SetAsInteger(50);
    params.GetParam(1)->SetAsSmallInt(7);
    params.GetParam(2)->SetAsInteger(c.I);
    params.GetParam(3)->SetAsLargeInt(9);
    params.GetParam(4)->SetAsBoolean(true);
    params.GetParam(5)->SetAsString(FromUtf8(moment[0]));
    params.GetParam(6)->SetAsString(FromUtf8(moment[1]));
    statement.Execute();
    EXPECT_EQ(statement.GetAffectedRowCount(), 1);
    std::string back;
    for (int32_t i = 0; i < 7; ++i) {
      const TZDBParamValue& param = *params.GetParam(i);
      back += (i > 0 ? "|" : "") + (param.GetNull() ? std::string("NULL") : ToUtf8(param.GetAsString()));
    }
    EXPECT_EQ(back, c.Back);
    // The parameters read as the stored row does.
    TZDBLocalStatementManager& check = Prepare("SELECT ID, S, I, B, F, D, T FROM Kinds WHERE ID = " + std::to_string(++id));
    check.WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(check.Execute());
    EXPECT_EQ(Read(*cursor), Rows{c.Back});
  }
}

// A parameter that comes back to the caller (a VALUES row's, an INTO target), given a value of another
// type after an execution with its own: what the statement wrote reaches the caller's own parameter,
// read in the type the caller's value has now.
TEST_F(LocalStatementTest, RetypedParametersThatComeBackHoldWhatTheStatementWrote) {
  localtest::Run(*db_, "CREATE TABLE Made (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(20))");
  const struct {
    const char* Sql;
    int32_t DataType;  // the type the caller gives the parameter before the second execution
    int32_t ParamType; // and its direction (ParamTypeUnknown: as prepared)
    const char* First;
    const char* Second;
  } cases[] = {
      {"INSERT INTO Made (ID, Name) VALUES (?, 'N')", DataTypeCharacter, ParamTypeUnknown, "1", "2"},
      {"INSERT INTO Made (ID, Name) VALUES (?, 'N')", DataTypeBigInt, ParamTypeOutput, "3", "4"},
      {"SELECT ID * 10 INTO ? FROM Customers WHERE ID = 2", DataTypeCharacter, ParamTypeUnknown, "20", "20"},
      {"SELECT ID INTO ? FROM Customers WHERE ID = 3", DataTypeCharacter, ParamTypeUnknown, "3", "3"},
      {"SELECT ID INTO ? FROM Customers WHERE ID = 3", DataTypeFloat, ParamTypeInputOutput, "3", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " / " + std::to_string(c.DataType));
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(c.Sql));
    statement->WantLiveResult = false;
    TZDBParamValue& param = *statement->GetParamValues().GetParam(0);
    param.SetNull(true);
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    ASSERT_FALSE(param.GetNull());
    EXPECT_EQ(localtest::Utf8(param.GetAsString()), c.First);
    param.SetDataType(c.DataType);
    if (c.ParamType != ParamTypeUnknown) param.SetParamType(c.ParamType);
    param.SetNull(true);
    cursor.reset(statement->Execute());
    EXPECT_EQ(param.GetDataType(), c.DataType);
    ASSERT_FALSE(param.GetNull());
    EXPECT_EQ(localtest::Utf8(param.GetAsString()), c.Second);
  }
}

// A prepared DELETE walks the rows of its range and each delete moves it on to the next one: a run
// that a trigger stops midway (at the row it keeps) puts back every row it had deleted, and the runs
// after it (one that ends at the table's last row, one over the rest of the range once the row is no
// longer kept, one with no condition) delete exactly their rows.
TEST_F(LocalStatementTest, APreparedDeleteStoppedMidwayLeavesItsRowsAndRunsAgain) {
  std::vector<std::vector<std::string>> rows;
  for (int32_t id = 10; id < 30; ++id) rows.push_back({std::to_string(id), id == 25 ? "Keep" : "N"});
  Insert(rows);
  localtest::Run(*db_, "CREATE TRIGGER Keep BEFORE DELETE ON Customers WHEN OldRow.Name = 'Keep' BEGIN "
                       "RAISE ERROR CODE 10001 MESSAGE 'kept'; END");
  std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare("DELETE FROM Customers WHERE ID >= ?"));
  TZDBParamValue& from = *statement->GetParamValues().GetParam(0);
  const auto ids = [&](int32_t First, int32_t End) {
    Rows kept;
    for (int32_t id = First; id < End; ++id) kept.push_back(std::to_string(id));
    return kept;
  };
  const auto stored = [&] {
    Rows kept;
    for (const std::string& row : Table()) kept.push_back(row.substr(0, row.find('|')));
    return kept;
  };
  Rows all = {"1", "2", "3"};
  for (const std::string& id : ids(10, 30)) all.push_back(id);
  from.SetAsInteger(10);
  EXPECT_EQ(localtest::EngineError([&] { statement->Execute(); }).GetErrorCode(), 10001);
  EXPECT_EQ(stored(), all);

  from.SetAsInteger(26);
  statement->Execute();
  EXPECT_EQ(statement->GetAffectedRowCount(), 4);
  all.resize(all.size() - 4);
  EXPECT_EQ(stored(), all);

  localtest::Run(*db_, "UPDATE Customers SET Name = 'N' WHERE ID = 25");
  from.SetAsInteger(10);
  statement->Execute();
  EXPECT_EQ(statement->GetAffectedRowCount(), 16);
  EXPECT_EQ(stored(), (Rows{"1", "2", "3"}));

  std::unique_ptr<TZDBLocalStatementManager> every(&Prepare("DELETE FROM Customers"));
  every->Execute();
  EXPECT_EQ(every->GetAffectedRowCount(), 3);
  EXPECT_EQ(stored(), Rows{});
}

// A prepared UPDATE or DELETE that runs again after another session wrote the table changes the rows
// the table holds then: rows the other session added to the range, moved into it or out of it, or
// deleted, each right after the statement's own run wrote the table (its files then start as it
// left them) and after another run of the other session's.
TEST_F(LocalStatementTest, APreparedUpdateOrDeleteRunsOverWhatAnotherSessionWroteSinceItsLastRun) {
  TZDBLocalSessionManager& other = LoggedInSession(u"Other");
  localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
  ASSERT_TRUE(otherDb);
  struct TStep {
    const char* Change;  // through the other session before the run
    int32_t Affected;
    Rows Expected;  // the table after the run
  };
  struct TCase {
    const char* Sql;  // changes the rows with IDs from 10 to 19
    std::vector<TStep> Steps;
  };
  const TCase cases[] = {
      {"UPDATE Customers SET Name = ? WHERE ID >= 10 AND ID < 20",
       {{"INSERT INTO Customers (ID, Name) VALUES (10, 'a'), (11, 'b')", 2, {"1|Ann", "10|R1", "11|R1"}},
        {"INSERT INTO Customers (ID, Name) VALUES (12, 'c')", 3, {"1|Ann", "10|R2", "11|R2", "12|R2"}},
        {"UPDATE Customers SET ID = 15 WHERE ID = 1", 4, {"10|R3", "11|R3", "12|R3", "15|R3"}},
        {"UPDATE Customers SET ID = 30 WHERE ID = 10", 3, {"11|R4", "12|R4", "15|R4", "30|R3"}},
        {"DELETE FROM Customers WHERE ID = 12", 2, {"11|R5", "15|R5", "30|R3"}},
        {"", 2, {"11|R6", "15|R6", "30|R3"}}}},
      {"DELETE FROM Customers WHERE ID >= 10 AND ID < 20",
       {{"INSERT INTO Customers (ID, Name) VALUES (10, 'a'), (11, 'b')", 2, {"1|Ann"}},
        {"INSERT INTO Customers (ID, Name) VALUES (12, 'c')", 1, {"1|Ann"}},
        {"UPDATE Customers SET ID = 15 WHERE ID = 1", 1, {}},
        {"INSERT INTO Customers (ID, Name) VALUES (13, 'd'), (40, 'e')", 1, {"40|e"}},
        {"UPDATE Customers SET ID = 19 WHERE ID = 40", 1, {}},
        {"", 0, {}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    localtest::Run(*db_, "DELETE FROM Customers");
    Insert({{"1", "Ann"}});
    std::unique_ptr<TZDBLocalStatementManager> statement(&Prepare(c.Sql));
    int32_t run = 0;
    for (const TStep& step : c.Steps) {
      SCOPED_TRACE(step.Change);
      ++run;
      if (*step.Change != '\0') localtest::Run(*otherDb, step.Change);
      if (statement->GetParamValues().GetCount() > 0) {
        statement->GetParamValues().GetParam(0)->SetAsString(u"R" + IntToText(run));
      }
      statement->Execute();
      EXPECT_EQ(statement->GetAffectedRowCount(), step.Affected);
      EXPECT_EQ(Table(), step.Expected);
    }
  }
}

TEST_F(LocalStatementTest, FailedExecutionSendsTheIncompleteMessageAndIsLogged) {
  // A value too long for Name fails the update after it started.
  TZDBLocalStatementManager& statement = Prepare("UPDATE Customers SET Name = ? WHERE ID = 1");
  statement.GetParamValues().GetParam(0)->SetAsString(u"a name far longer than twenty characters");
  messages_.clear();
  EXPECT_ANY_THROW(statement.Execute());
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.front(), "Executing the statement...");
  EXPECT_TRUE(SaysSeconds(messages_.back(), "The execution of the statement did not complete, 0 rows were affected in "))
      << messages_.back();
  const std::vector<int32_t> codes = LoggedFunctionCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), ZDB_FUNCTION_EXECUTE_STATEMENT);
  // The row is as it was, and the statement runs again with a value that fits.
  statement.GetParamValues().GetParam(0)->SetAsString(u"Short");
  statement.Execute();
  EXPECT_EQ(statement.GetAffectedRowCount(), 1);
}

TEST_F(LocalStatementTest, ScriptPreparesAStatementOnceAndExecutesItWithItsArguments) {
  const int32_t uses = db_->GetUseCount();
  RunScript(
      "SCRIPT BEGIN DECLARE s STATEMENT; PREPARE s FROM 'UPDATE Customers SET Name = ? WHERE ID = ?'; "
      "EXECUTE s USING 'Zed', 2; EXECUTE s USING 'Yan', 3; END");
  EXPECT_EQ(Table(), (Rows{"1|Ann", "2|Zed", "3|Yan"}));
  // The statement went with its block, and with it its open of the database.
  EXPECT_EQ(SessionStatements(), 0);
  EXPECT_EQ(db_->GetUseCount(), uses);
}

TEST_F(LocalStatementTest, ScriptStatementErrorsNameTheirPlaceInTheScript) {
  const struct {
    const char* Script;
    int32_t Code;
    int32_t Line;
    int32_t Column;
  } cases[] = {
      // A compile error of the prepared text is placed at the text in the script.
      {"SCRIPT BEGIN DECLARE s STATEMENT;\n PREPARE s FROM 'UPDATE Nowhere SET Name = 1'; END", 700, 2, 17},
      {"SCRIPT BEGIN DECLARE s STATEMENT;\n  EXECUTE s; END", 900, 2, 3},
      // An execution error keeps its code and takes the EXECUTE's place.
      {"SCRIPT BEGIN DECLARE s STATEMENT; PREPARE s FROM 'UPDATE Customers SET Name = ? WHERE ID = 1';\n"
       "EXECUTE s USING 'a name far longer than twenty characters'; END",
       1011, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    const EZDBException e = localtest::EngineError([&] { RunScript(c.Script); });
    EXPECT_EQ(e.GetErrorCode(), c.Code) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorLine(), c.Line) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(e.GetErrorColumn(), c.Column) << localtest::Utf8(e.GetMessage());
    EXPECT_EQ(SessionStatements(), 0);
  }
  EXPECT_EQ(Table(), (Rows{"1|Ann", "2|Bob", "3|Cid"}));
}

TEST_F(LocalStatementTest, MaintenanceStatementsRunThroughTheEvaluatorWithoutRowsOrPlan) {
  const struct {
    const char* Sql;
    bool StmtResult;
    Rows Table;
  } cases[] = {
      // A sound table: no errors found.
      {"VERIFY TABLE Customers", false, {"1|Ann", "2|Bob", "3|Cid"}},
      {"REPAIR TABLE Customers STRUCTURE ONLY", false, {"1|Ann", "2|Bob", "3|Cid"}},
      {"OPTIMIZE TABLE Customers USING ByID", false, {"1|Ann", "2|Bob", "3|Cid"}},
      {"EMPTY TABLE Customers", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TZDBLocalStatementManager& statement = Prepare(c.Sql);
    EXPECT_EQ(statement.GetKind(), TZDBLocalStatementManager::TZDBStatementKind::skOther);
    EXPECT_EQ(statement.GetParamValues().GetCount(), 0);
    statement.WantExecutionPlan = true;
    messages_.clear();
    EXPECT_EQ(statement.Execute(), nullptr);
    EXPECT_EQ(statement.GetStmtResult(), c.StmtResult);
    EXPECT_EQ(statement.GetAffectedRowCount(), 0);
    EXPECT_TRUE(statement.GetExecutionPlan().empty());
    // The statement's own status messages, none of an execution.
    for (const std::string& message : messages_) EXPECT_EQ(message.find("Executing the"), std::string::npos) << message;
    delete &statement;
    EXPECT_EQ(Table(), c.Table);
  }
}

TEST_F(LocalStatementTest, VerifyAndRepairPassWhetherErrorsWereFoundToTheStatementResult) {
  std::vector<std::vector<std::string>> rows;
  for (int32_t id = 10; id < 130; ++id) rows.push_back({std::to_string(id), "n" + std::to_string(id)});
  Insert(rows);
  db_->Close(true);
  // The index file cut: the rows are whole, the index must be rebuilt from them.
  const std::string indexes = dir_ + "/Sales/Customers.ZDBIdx";
  ASSERT_TRUE(std::filesystem::exists(indexes));
  std::filesystem::resize_file(indexes, std::filesystem::file_size(indexes) - 700);
  db_->Open(ltShared);
  const struct {
    const char* Sql;
    bool ErrorsFound;
  } steps[] = {{"VERIFY TABLE Customers", true}, {"REPAIR TABLE Customers", true}, {"VERIFY TABLE Customers", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Sql);
    TZDBLocalStatementManager& statement = Prepare(step.Sql);
    EXPECT_EQ(statement.Execute(), nullptr);
    EXPECT_EQ(statement.GetStmtResult(), step.ErrorsFound);
    delete &statement;
  }
  EXPECT_EQ(Table().size(), 123u);
}

TEST_F(LocalStatementTest, FailedMaintenanceStatementIsLoggedUnderItsOwnCodeAndTheExecution) {
  TZDBLocalStatementManager& statement = Prepare("VERIFY TABLE Customers");
  db_->StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
  const EZDBException e = localtest::EngineError([&] { statement.Execute(); });
  EXPECT_EQ(e.GetErrorCode(), 404);
  EXPECT_FALSE(statement.GetStmtResult());
  db_->Rollback();
  EXPECT_EQ(LoggedFunctionCodes(), (std::vector<int32_t>{119, ZDB_FUNCTION_EXECUTE_STATEMENT}));
}

TEST_F(LocalStatementTest, ProceduresCannotBePreparedWithoutRoutines) {
  EXPECT_ANY_THROW(db_->PrepareProcedure(u"AddCustomer"));
  EXPECT_EQ(CountObjects(session_->GetProcedureManagers()), 0);
  EXPECT_EQ(CountObjects(db_->GetProcedureManagers()), 0);
  EXPECT_EQ(LoggedFunctionCodes(), (std::vector<int32_t>{ZDB_FUNCTION_PREPARE_PROCEDURE}));
}

}  // namespace
}  // namespace zdb
