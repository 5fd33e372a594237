// Views, indexes, triggers, functions and procedures defined by SQL end to end: statements prepared
// through a real local database manager of a real local session, run by the session's evaluator, the
// catalog file read back by a second session, index files built over existing rows and used by later
// queries, with the status messages and the event log observed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using Rows = std::vector<std::string>;
using Texts = std::vector<std::string>;

class SchemaObjectTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    db_ = OpenSalesDatabase(*session_);
    CreateCustomers();
    std::vector<std::vector<std::string>> rows;
    for (int32_t id = 1; id <= 300; ++id) rows.push_back({std::to_string(id), "n" + std::to_string(1000 - id)});
    Insert(rows);
  }
  void TearDown() override {
    db_.reset();
    second_.reset();
    LocalSessionTest::TearDown();
  }

  // Customers (ID Integer, Name VarChar(20)) with the index ByID on ID.
  void CreateCustomers() {
    TZDBBaseTable* table = db_->BeginCreateTable(u"Customers");
    try {
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"ID", DataTypeInteger);
      table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
      auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
      index->SetName(u"ByID");
      index->SetIndexType(itPlain);
      TZDBIndex* added = table->GetIndexes().AddOwned(std::move(index));
      added->AddColumn(table->GetColumns().FindColumn(u"ID", true));
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      db_->CancelCreateTable(table);
      throw;
    }
  }
  void Insert(const std::vector<std::vector<std::string>>& Values) {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (const auto& values : Values) {
      cursor->InitializeRow(*row);
      for (size_t i = 0; i < values.size(); ++i)
        row->GetValues().GetItem(static_cast<int32_t>(i) + 1)->SetAsString(FromUtf8(values[i]));
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  // Prepares and runs one statement of the database.
  void Exec(const std::string& Sql, TZDBLocalDatabaseManager* Database = nullptr) {
    TZDBLocalDatabaseManager& database = Database != nullptr ? *Database : *db_;
    std::unique_ptr<TZDBStatementManager> statement(database.PrepareStatement(FromUtf8(Sql)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  // The engine error a statement raises (code 0 when it raises none).
  int32_t ErrorOf(const std::string& Sql) {
    try {
      Exec(Sql);
    } catch (const EZDBException& e) {
      return e.GetErrorCode();
    }
    return 0;
  }
  // The rows of a query (visible columns joined by "|") and, when asked, its execution plan.
  Rows Query(const std::string& Sql, std::string* Plan = nullptr) {
    std::unique_ptr<TZDBStatementManager> prepared(db_->PrepareStatement(FromUtf8(Sql)));
    auto& statement = dynamic_cast<TZDBLocalStatementManager&>(*prepared);
    statement.WantLiveResult = false;
    statement.WantExecutionPlan = Plan != nullptr;
    std::unique_ptr<TZDBCursor> cursor(statement.Execute());
    Rows rows;
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(true);
    TZDBCursorColumns& columns = cursor->GetCursorColumns();
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      std::string text;
      for (int32_t i = 0; i < columns.GetCount(); ++i) {
        const TZDBColumn* source = columns.GetCursorColumn(i)->GetSourceColumn();
        if (source == nullptr || source->GetHidden()) continue;
        const TZDBValue& value = *row->GetValues().GetItem(cursor->GetColumns().IndexOf(source));
        text += (text.empty() ? "" : "|") + (value.GetNull() ? std::string("NULL") : ToUtf8(value.GetAsString()));
      }
      rows.push_back(text);
    }
    if (Plan != nullptr) *Plan = ToUtf8(statement.GetExecutionPlan());
    return rows;
  }
  // The function codes of the logged errors, oldest first.
  std::vector<int32_t> LoggedFunctionCodes() {
    std::vector<int32_t> codes;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode != 0) codes.push_back(event.FunctionCode);
    return codes;
  }
  // The Sales database as a second session sees it: its catalog read from the file.
  TZDBCatalog& CatalogOfSecondSession() {
    TZDBLocalSessionManager& other = LoggedInSession(u"S2");
    TZDBDatabaseContainer* entry =
        static_cast<TZDBDatabaseContainer*>(other.GetConfig().GetDatabases().FindByName(u"Sales", true));
    second_ = std::make_unique<TZDBLocalDatabaseManager>(*entry, false, other, engine_->GetOSFileManager());
    second_->Open(ltShared);
    return second_->GetCatalogObject();
  }
  TZDBSchema& Schema() { return *db_->GetCatalogObject().GetDefaultSchema(); }
  TZDBBaseTable& Customers() { return *static_cast<TZDBBaseTable*>(Schema().GetTables().FindByName(u"Customers", true)); }
  static Texts Names(const TZDBConfigObjects& Objects) {
    Texts names;
    for (int32_t i = 0; i < Objects.GetCount(); ++i) names.push_back(ToUtf8(Objects.GetObject(i)->GetName()));
    return names;
  }
  bool FileExists(const std::string& Name) const { return std::filesystem::exists(dir_ + "/Sales/" + Name); }
  std::string FileBytes(const std::string& Name) const {
    std::ifstream in(dir_ + "/Sales/" + Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TZDBLocalSessionManager* session_ = nullptr;
  std::unique_ptr<TZDBLocalDatabaseManager> db_;
  std::unique_ptr<TZDBLocalDatabaseManager> second_;
  std::vector<std::string> messages_;
};

// ---- views and routines ---------------------------------------------------------------------------

TEST_F(SchemaObjectTest, ViewsFunctionsAndProceduresCreatedBySqlAreInTheCatalogFile) {
  Exec("CREATE VIEW Early AS SELECT ID, Name FROM Customers WHERE ID < 4 ORDER BY Name DESCRIPTION 'first ones' "
       "VERSION 2.5");
  Exec("CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END DESCRIPTION 'doubles'");
  Exec("CREATE PROCEDURE Touch (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X; END VERSION 3");
  // The view's version lives in this session's catalog only: the view's stored form has no place for it.
  EXPECT_EQ(static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Early", true))->GetUserVersion(),
            Currency::FromRaw(25000));

  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  auto* view = static_cast<TZDBView*>(stored.GetViews().FindByName(u"Early", true));
  EXPECT_EQ(ToUtf8(view->GetDescription()), "first ones");
  EXPECT_GT(view->GetLockSlot(), 0);
  view->Compile();
  EXPECT_EQ(Names(view->GetColumns()).back(), "Name");

  auto* function = static_cast<TZDBFunction*>(stored.GetFunctions().FindByName(u"Twice", true));
  ASSERT_EQ(function->GetParams().GetCount(), 1);
  EXPECT_EQ(ToUtf8(function->GetParams().GetParam(0)->GetName()), "X");
  EXPECT_EQ(function->GetResultParam().GetDataType(), DataTypeInteger);
  EXPECT_EQ(ToUtf8(function->GetDescription()), "doubles");
  auto* procedure = static_cast<TZDBProcedure*>(stored.GetProcedures().FindByName(u"Touch", true));
  EXPECT_EQ(procedure->GetParams().GetCount(), 2);
  EXPECT_EQ(procedure->GetNumOutputParams(), 1);
  EXPECT_EQ(procedure->GetUserVersion(), Currency::FromInt(3));
  // Routines take their own lock slots, views the slots of tables.
  EXPECT_GT(function->GetLockSlot(), 0);
  EXPECT_NE(function->GetLockSlot(), procedure->GetLockSlot());
  EXPECT_NE(view->GetLockSlot(), Customers().GetLockSlot());
}

TEST_F(SchemaObjectTest, AlterViewWithTheSameQueryKeepsItsColumnsAndIndexes) {
  const std::string query = "SELECT ID, Name FROM Customers WHERE ID < 4 ORDER BY Name";
  Exec("CREATE VIEW Early AS " + query);
  Exec("CREATE INDEX EarlyByName ON Early (Name)");
  auto& view = *static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Early", true));
  const int32_t nameID = view.GetColumns().FindColumn(u"Name", true)->GetID();

  const Texts indexes = Names(view.GetIndexes());
  ASSERT_EQ(indexes.back(), "EarlyByName");

  Exec("ALTER VIEW Early AS " + query + " DESCRIPTION 'same query'");
  EXPECT_EQ(Names(view.GetIndexes()), indexes);
  EXPECT_EQ(view.GetColumns().FindColumn(u"Name", true)->GetID(), nameID);
  EXPECT_EQ(ToUtf8(view.GetDescription()), "same query");

  // Another query: the indexes went with the old columns.
  Exec("ALTER VIEW Early AS SELECT Name FROM Customers WHERE ID < 3 ORDER BY Name");
  EXPECT_EQ(view.GetIndexes().FindByName(u"EarlyByName", false), nullptr);
  EXPECT_EQ(view.GetColumns().FindColumn(u"ID", false), nullptr);
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  auto* reread = static_cast<TZDBView*>(stored.GetViews().FindByName(u"Early", true));
  EXPECT_NE(ToUtf8(reread->GetDefinitionText()).find("ID < 3"), std::string::npos);
  EXPECT_EQ(reread->GetIndexes().FindByName(u"EarlyByName", false), nullptr);
}

TEST_F(SchemaObjectTest, AnIndexOnAnUpdateableViewIsRefused) {
  Exec("CREATE VIEW Live AS SELECT ID, Name FROM Customers WHERE ID < 4");
  ASSERT_TRUE(static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Live", true))->GetUpdateable());
  EXPECT_EQ(ErrorOf("CREATE INDEX LiveByName ON Live (Name)"), 902);
  EXPECT_TRUE(Names(static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Live", true))->GetIndexes()).empty());
  EXPECT_EQ(LoggedFunctionCodes().front(), 140);
}

TEST_F(SchemaObjectTest, RenameAndDropOfViewsAndRoutines) {
  Exec("CREATE VIEW V1 AS SELECT ID FROM Customers ORDER BY ID");
  Exec("CREATE FUNCTION F1 (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X; END");
  Exec("CREATE PROCEDURE P1 () BEGIN END");
  const struct {
    const char* Sql;
    Texts Views, Functions, Procedures;
  } steps[] = {
      {"RENAME VIEW V1 TO V2", {"V2"}, {"F1"}, {"P1"}},
      {"RENAME FUNCTION F1 TO F2", {"V2"}, {"F2"}, {"P1"}},
      {"RENAME PROCEDURE P1 TO P2", {"V2"}, {"F2"}, {"P2"}},
      {"DROP VIEW V2", {}, {"F2"}, {"P2"}},
      {"DROP FUNCTION F2", {}, {}, {"P2"}},
      {"DROP PROCEDURE P2", {}, {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Sql);
    Exec(step.Sql);
    EXPECT_EQ(Names(Schema().GetViews()), step.Views);
    EXPECT_EQ(Names(Schema().GetFunctions()), step.Functions);
    EXPECT_EQ(Names(Schema().GetProcedures()), step.Procedures);
  }
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  EXPECT_EQ(stored.GetViews().GetCount() + stored.GetFunctions().GetCount() + stored.GetProcedures().GetCount(), 0);
}

TEST_F(SchemaObjectTest, FailedDefinitionsChangeNothingAndAreLoggedUnderTheirCodes) {
  Exec("CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  Exec("CREATE VIEW Doubled AS SELECT Twice(ID) AS D FROM Customers ORDER BY 1");
  const struct {
    const char* Sql;
    int32_t Code;
    int32_t FunctionCode;
  } cases[] = {
      // Other objects depend on the function.
      {"DROP FUNCTION Twice", 201, 162},
      {"DROP VIEW Missing", 401, 132},
      {"RENAME VIEW Doubled TO Customers", 0, 134},
      {"CREATE VIEW Doubled AS SELECT ID FROM Customers", 0, 130},
      {"CREATE VIEW Customers AS SELECT ID FROM Customers", 0, 130},
      {"ALTER PROCEDURE Missing () BEGIN END", 401, 171},
      // Tables and views share their names, functions and procedures theirs.
      {"CREATE PROCEDURE Twice () BEGIN END", 0, 170},
      {"RENAME FUNCTION Missing TO Other", 401, 163},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const int32_t code = ErrorOf(c.Sql);
    if (c.Code != 0) {
      EXPECT_EQ(code, c.Code);
    } else {
      EXPECT_NE(code, 0);
    }
    EXPECT_EQ(LoggedFunctionCodes().back(), ZDB_FUNCTION_EXECUTE_STATEMENT);
    const std::vector<int32_t> codes = LoggedFunctionCodes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], c.FunctionCode);
  }
  EXPECT_EQ(Names(Schema().GetViews()), (Texts{"Doubled"}));
  EXPECT_EQ(Names(Schema().GetFunctions()), (Texts{"Twice"}));
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  EXPECT_EQ(Names(stored.GetViews()), (Texts{"Doubled"}));
  EXPECT_EQ(Names(stored.GetFunctions()), (Texts{"Twice"}));
}


TEST_F(SchemaObjectTest, DefinitionsSendTheirStatusMessagesAroundTheirWork) {
  messages_.clear();
  TZDBView* view = db_->BeginCreateView(u"V");
  view->SetDefinitionText(u"SELECT ID FROM Customers");
  view->Compile();
  db_->EndCreateView(view);
  db_->RenameView(u"V", u"W");
  TZDBFunction* function = db_->BeginCreateFunction(u"F");
  db_->CancelCreateFunction(function);
  // Not found: no message, since nothing started.
  EXPECT_EQ(localtest::EngineError([&] { db_->DropView(u"V"); }).GetErrorCode(), 401);
  db_->DropView(u"W");
  EXPECT_EQ(messages_, (Texts{"Creating the view V...", "The view V was created successfully", "Renaming the view V...",
                              "The view W was renamed successfully", "Creating the function F...",
                              "The creation of the function F did not complete", "Dropping the view W...",
                              "The view W was dropped successfully"}));
  EXPECT_EQ(Schema().GetFunctions().GetCount(), 0);
}

TEST_F(SchemaObjectTest, AlterOfAViewHoldsItsExclusiveLockUntilItEnds) {
  Exec("CREATE VIEW V AS SELECT ID FROM Customers ORDER BY ID");
  TZDBView* view = db_->BeginAlterView(u"V");
  // Another session of the database could not take the view now.
  TZDBCatalog& other = CatalogOfSecondSession();
  auto* seen = static_cast<TZDBView*>(other.GetDefaultSchema()->GetViews().FindByName(u"V", true));
  EXPECT_THROW(second_->GetDatabaseLockManager().LockObject(*seen, ltShared, 0), EZDBException);
  db_->EndAlterView(view);
  EXPECT_TRUE(second_->GetDatabaseLockManager().LockObject(*seen, ltShared, 0));
  second_->GetDatabaseLockManager().UnlockObject(*seen, ltShared);
}
}  // namespace
}  // namespace zdb
