// Views, indexes, triggers, functions and procedures defined by SQL end to end: statements prepared
// through a real local database manager of a real local session, run by the session's evaluator, the
// catalog file read back by a second session, index files built over existing rows and used by later
// queries, with the status messages and the event log observed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_constraint.h"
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
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using Rows = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Fixture behind the tests below. Each test starts with a logged-in session, an open Sales
// database and 300 customers. The helpers run SQL through db_, read query rows and plans, list the
// logged errors, and open the database again through a second session, which shows what really
// reached the catalog file.
class SchemaObjectTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    // The handler captures this and is installed before the database is opened, so messages_ may
    // already hold text from the setup. Tests that compare the whole list clear it first.
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    db_ = OpenSalesDatabase(*session_);
    CreateCustomers();
    std::vector<std::vector<std::string>> rows;
    // Names fall as IDs rise: ID 1 is 'n999', ID 10 is 'n990' and ID 300 is 'n700'. They all have
    // four characters, so comparing them as strings gives the same order as comparing the numbers.
    for (int32_t id = 1; id <= 300; ++id) rows.push_back({std::to_string(id), "n" + std::to_string(1000 - id)});
    Insert(rows);
  }
  // Both databases are let go before the base class tears down. As members of this class they
  // would otherwise live until the destructor, which runs after TearDown.
  void TearDown() override {
    db_.reset();
    second_.reset();
    LocalSessionTest::TearDown();
  }

  void CreateCustomers() { localtest::CreateCustomers(*db_); }
  void Insert(const std::vector<std::vector<std::string>>& Values) { localtest::InsertCustomers(*db_, Values); }
  // Prepares and runs one statement of the database.
  void Exec(const std::string& Sql, TZDBLocalDatabaseManager* Database = nullptr) {
    // Without a Database argument the statement runs on db_. The rights test passes the second
    // session's database instead.
    TZDBLocalDatabaseManager& database = Database != nullptr ? *Database : *db_;
    std::unique_ptr<TZDBStatementManager> statement(database.PrepareStatement(FromUtf8(Sql)));
    // The cursor is declared after the statement, so it is destroyed first and never outlives the
    // manager that made it. Any result rows are ignored.
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  // The engine error a statement raises (code 0 when it raises none).
  int32_t ErrorOf(const std::string& Sql) {
    // Only engine exceptions become a code. Anything else passes through and fails the test, so a
    // result of 0 does mean that the statement ran.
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
    // The cast is to a reference, so a manager that is not a local one throws std::bad_cast here
    // rather than giving a null pointer. The cast is needed to reach the result and plan options.
    auto& statement = dynamic_cast<TZDBLocalStatementManager&>(*prepared);
    // Both options have to be set before Execute, since the plan is produced by the run and is
    // read only after the rows were fetched.
    statement.WantLiveResult = false;
    statement.WantExecutionPlan = Plan != nullptr;
    std::unique_ptr<TZDBCursor> cursor(statement.Execute());
    Rows rows = localtest::ReadRows(*cursor);
    // The plan replaces the old text, so a test may pass the same string to several queries
    // without finding an earlier plan in it.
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
  // Runs a statement that must fail with Code (0: any error), its failure logged under FunctionCode
  // just before the last logged failure.
  void ExpectFailure(const char* Sql, int32_t Code, int32_t FunctionCode) {
    // A failing definition leaves two entries: first the one of the definition itself, such as 140
    // for CREATE INDEX, then the one of the statement that ran it. That is why the expected code
    // is looked for in the last place but one.
    const int32_t code = ErrorOf(Sql);
    if (Code != 0) {
      EXPECT_EQ(code, Code);
    } else {
      EXPECT_NE(code, 0);
    }
    const std::vector<int32_t> codes = LoggedFunctionCodes();
    // The size is unsigned, so with fewer than two entries the subtraction below would wrap round
    // to a huge index. The assertion leaves this helper only; the calling test goes on.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], FunctionCode);
  }
  // The Sales database as a second session sees it: its catalog read from the file.
  TZDBCatalog& CatalogOfSecondSession() {
    TZDBLocalSessionManager& other = LoggedInSession(u"S2");
    // The opened database is kept in second_ because the returned reference belongs to it. A
    // second call or a reset of second_ ends that lifetime, and with it all pointers taken from
    // the catalog.
    second_ = localtest::TOpenedDatabase(other, other.OpenDatabase(u"Sales", ltShared));
    return second_->GetCatalogObject();
  }
  TZDBSchema& Schema() { return *db_->GetCatalogObject().GetDefaultSchema(); }
  // The table is looked up afresh at each call, so tests that close and reopen db_ don't go on
  // using an object from the earlier opening.
  TZDBBaseTable& Customers() { return *static_cast<TZDBBaseTable*>(Schema().GetTables().FindByName(u"Customers", true)); }
  // Names come in the order of the collection. The trigger test depends on this, since it compares
  // positions and not just membership.
  static Texts Names(const TZDBConfigObjects& Objects) {
    Texts names;
    for (int32_t i = 0; i < Objects.GetCount(); ++i) names.push_back(ToUtf8(Objects.GetObject(i)->GetName()));
    return names;
  }
  bool FileExists(const std::string& Name) const { return std::filesystem::exists(dir_ + "/Sales/" + Name); }
  std::string FileBytes(const std::string& Name) const {
    // Binary mode keeps the bytes exact for comparison. A file that can't be opened yields an
    // empty string, and two empty strings would compare equal, so several tests first assert that
    // the content is not empty.
    std::ifstream in(dir_ + "/Sales/" + Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Not owned: it points to the session that LoggedInSession returned by reference.
  TZDBLocalSessionManager* session_ = nullptr;
  localtest::TOpenedDatabase db_;
  localtest::TOpenedDatabase second_;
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

  // From here on the objects are those the second session read from the file, not the ones the
  // statements above built in memory.
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  auto* view = static_cast<TZDBView*>(stored.GetViews().FindByName(u"Early", true));
  EXPECT_EQ(ToUtf8(view->GetDescription()), "first ones");
  EXPECT_GT(view->GetLockSlot(), 0);
  // The definition is compiled before the columns are listed. Only the last column is checked, so
  // columns placed ahead of the selected ones would not disturb the test.
  view->Compile();
  EXPECT_EQ(Names(view->GetColumns()).back(), "Name");

  auto* function = static_cast<TZDBFunction*>(stored.GetFunctions().FindByName(u"Twice", true));
  ASSERT_EQ(function->GetParams().GetCount(), 1);
  EXPECT_EQ(ToUtf8(function->GetParams().GetParam(0)->GetName()), "X");
  EXPECT_EQ(function->GetResultParam().GetDataType(), DataTypeInteger);
  EXPECT_EQ(ToUtf8(function->GetDescription()), "doubles");
  auto* procedure = static_cast<TZDBProcedure*>(stored.GetProcedures().FindByName(u"Touch", true));
  EXPECT_EQ(procedure->GetParams().GetCount(), 2);
  // X is IN and Y is OUT, so one of the two parameters counts as output.
  EXPECT_EQ(procedure->GetNumOutputParams(), 1);
  EXPECT_EQ(procedure->GetUserVersion(), Currency::FromInt(3));
  // Routines take their own lock slots, views the slots of tables.
  EXPECT_GT(function->GetLockSlot(), 0);
  // The two slots must differ because functions and procedures draw from the same set. The next
  // check does the same for a view and a table.
  EXPECT_NE(function->GetLockSlot(), procedure->GetLockSlot());
  EXPECT_NE(view->GetLockSlot(), Customers().GetLockSlot());
}

TEST_F(SchemaObjectTest, AlterViewWithTheSameQueryKeepsItsColumnsAndIndexes) {
  // The ORDER BY matters: the same SELECT without it gives an updateable view, on which the engine
  // refuses an index, as the next test shows.
  const std::string query = "SELECT ID, Name FROM Customers WHERE ID < 4 ORDER BY Name";
  Exec("CREATE VIEW Early AS " + query);
  Exec("CREATE INDEX EarlyByName ON Early (Name)");
  auto& view = *static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Early", true));
  // The column's ID is noted before the ALTER. Finding the same ID afterwards shows that the
  // column was kept, whereas a rebuilt column could carry the same name and still be a new one.
  const int32_t nameID = view.GetColumns().FindColumn(u"Name", true)->GetID();

  const Texts indexes = Names(view.GetIndexes());
  ASSERT_EQ(indexes.back(), "EarlyByName");

  // Only the description differs, so the columns and the index built on them have to survive the
  // statement.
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
  // The bound went from 4 to 3, so this text can only come from the second ALTER and proves that
  // the new definition was stored.
  EXPECT_NE(ToUtf8(reread->GetDefinitionText()).find("ID < 3"), std::string::npos);
  EXPECT_EQ(reread->GetIndexes().FindByName(u"EarlyByName", false), nullptr);
}

TEST_F(SchemaObjectTest, AnIndexOnAnUpdateableViewIsRefused) {
  Exec("CREATE VIEW Live AS SELECT ID, Name FROM Customers WHERE ID < 4");
  // Asserted first because the refusal below would prove nothing about updateable views if this
  // one were not updateable.
  ASSERT_TRUE(static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Live", true))->GetUpdateable());
  EXPECT_EQ(ErrorOf("CREATE INDEX LiveByName ON Live (Name)"), 902);
  EXPECT_TRUE(Names(static_cast<TZDBView*>(Schema().GetViews().FindByName(u"Live", true))->GetIndexes()).empty());
  // The first logged failure is the index creation itself, code 140. The entry for the surrounding
  // statement follows it, so front() is the one to check.
  EXPECT_EQ(LoggedFunctionCodes().front(), 140);
}

TEST_F(SchemaObjectTest, RenameAndDropOfViewsAndRoutines) {
  Exec("CREATE VIEW V1 AS SELECT ID FROM Customers ORDER BY ID");
  Exec("CREATE FUNCTION F1 (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X; END");
  Exec("CREATE PROCEDURE P1 () BEGIN END");
  // The steps build on each other: V2 exists for the DROP only because the first step renamed V1.
  // All three lists are compared after each step, so a statement that touched the wrong kind of
  // object would show at once.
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
  // Counts can't be negative, so a sum of 0 means that each of the three collections is empty in
  // the stored catalog too.
  EXPECT_EQ(stored.GetViews().GetCount() + stored.GetFunctions().GetCount() + stored.GetProcedures().GetCount(), 0);
}

TEST_F(SchemaObjectTest, FailedDefinitionsChangeNothingAndAreLoggedUnderTheirCodes) {
  Exec("CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  // This view calls Twice and so creates the dependency that makes the first case below, DROP
  // FUNCTION Twice, fail with 201.
  Exec("CREATE VIEW Doubled AS SELECT Twice(ID) AS D FROM Customers ORDER BY 1");
  // A Code of 0 accepts any engine error. FunctionCode is always exact, as it tells which
  // operation logged the failure.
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
    ExpectFailure(c.Sql, c.Code, c.FunctionCode);
    // ExpectFailure looked at the last entry but one. This completes the pair: the last entry is
    // the execution of the statement as a whole.
    EXPECT_EQ(LoggedFunctionCodes().back(), ZDB_FUNCTION_EXECUTE_STATEMENT);
  }
  EXPECT_EQ(Names(Schema().GetViews()), (Texts{"Doubled"}));
  EXPECT_EQ(Names(Schema().GetFunctions()), (Texts{"Twice"}));
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  // The same lists are read through the second session, so a failed definition that had been
  // written to the file but not kept in memory would be caught.
  EXPECT_EQ(Names(stored.GetViews()), (Texts{"Doubled"}));
  EXPECT_EQ(Names(stored.GetFunctions()), (Texts{"Twice"}));
}


TEST_F(SchemaObjectTest, DefinitionsSendTheirStatusMessagesAroundTheirWork) {
  // Drops what the setup reported, because the whole list is compared below.
  messages_.clear();
  TZDBView* view = db_->BeginCreateView(u"V");
  view->SetDefinitionText(u"SELECT ID FROM Customers");
  view->Compile();
  db_->EndCreateView(view);
  // The message before the work names the old V and the one after it names the new W, since by
  // then the rename has taken place.
  db_->RenameView(u"V", u"W");
  TZDBFunction* function = db_->BeginCreateFunction(u"F");
  // A begun creation ends in either End or Cancel. Cancel reports that the creation did not
  // complete, and the function must not remain in the schema, which the last check confirms.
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
  // Begin takes the exclusive lock and End gives it back. The probes on either side of
  // EndAlterView show the difference.
  TZDBView* view = db_->BeginAlterView(u"V");
  // Another session of the database could not take the view now.
  TZDBCatalog& other = CatalogOfSecondSession();
  // The second session locks through its own object for the view, not through the one being
  // altered here.
  auto* seen = static_cast<TZDBView*>(other.GetDefaultSchema()->GetViews().FindByName(u"V", true));
  // Even a shared lock is refused while the exclusive one is held.
  EXPECT_THROW(second_->GetDatabaseLockManager().LockObject(*seen, ltShared, 0), EZDBException);
  db_->EndAlterView(view);
  EXPECT_TRUE(second_->GetDatabaseLockManager().LockObject(*seen, ltShared, 0));
  // The lock taken by the successful probe is given back, so none is left on the view when the
  // databases are closed.
  second_->GetDatabaseLockManager().UnlockObject(*seen, ltShared);
}

// ---- indexes --------------------------------------------------------------------------------------

TEST_F(SchemaObjectTest, IndexCreatedBySqlIsBuiltOverTheRowsAndServesLaterQueries) {
  Exec("CREATE INDEX ByName ON Customers (Name DESC) DESCRIPTION 'names'");
  std::string plan;
  // 1000 - 990 = 10, so ID 10 is the only match. The row alone would also be found by a full scan,
  // which is why the plan is checked as well.
  EXPECT_EQ(Query("SELECT ID FROM Customers WHERE Name = 'n990'", &plan), (Rows{"10"}));
  EXPECT_NE(plan.find("Customers.ByName"), std::string::npos) << plan;
  // 'n990' to 'n999' belong to IDs 10 down to 1, ten rows. The range runs against the descending
  // order of the index.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers WHERE Name >= 'n990'"), (Rows{"10"}));
  // The index file and the table agree: nothing for VERIFY to find.
  EXPECT_FALSE(db_->VerifyTable(u"Customers", false));

  TZDBIndex* index = Customers().GetIndexes().FindByName(u"ByName", true) != nullptr
                         ? static_cast<TZDBIndex*>(Customers().GetIndexes().FindByName(u"ByName", true))
                         : nullptr;
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->GetColumns().GetIndexColumn(0)->GetDescending());
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  auto* table = static_cast<TZDBBaseTable*>(stored.GetTables().FindByName(u"Customers", true));
  EXPECT_EQ(Names(table->GetIndexes()).back(), "ByName");
  // The files carry the checksum of the new structure: the table opens again after a close.
  second_.reset();
  db_->Close(true);
  db_->Open(ltShared);
  // 1000 - 300 = 700: the last inserted row is found after the files were closed and opened again.
  EXPECT_EQ(Query("SELECT ID FROM Customers WHERE Name = 'n700'"), (Rows{"300"}));
}

TEST_F(SchemaObjectTest, AlterRenameAndDropOfAnIndexKeepFilesAndCatalogTogether) {
  Exec("CREATE INDEX ByName ON Customers (Name)");
  // Each step works on the index as the step before left it: ByName is altered, then renamed to
  // NameFirst, then dropped under that name.
  const struct {
    const char* Sql;
    Texts Indexes;
    const char* PlanIndex;  // the index the lookup by name goes through, or none
  } steps[] = {
      {"ALTER INDEX ByName ON Customers (Name DESC, ID)", {"ByID", "ByName"}, "Customers.ByName"},
      {"RENAME INDEX ByName ON Customers TO NameFirst", {"ByID", "NameFirst"}, "Customers.NameFirst"},
      {"DROP INDEX NameFirst FROM Customers", {"ByID"}, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Sql);
    Exec(step.Sql);
    Texts names = Names(Customers().GetIndexes());
    // Indexes whose names begin with two underscores are left out of the comparison. A search from
    // the end limited to position 0 can only match at the start, so it works as a prefix test.
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("__", 0) == 0; }),
                names.end());
    EXPECT_EQ(names, step.Indexes);
    std::string plan;
    EXPECT_EQ(Query("SELECT ID FROM Customers WHERE Name = 'n990'", &plan), (Rows{"10"}));
    if (step.PlanIndex != nullptr) {
      EXPECT_NE(plan.find(step.PlanIndex), std::string::npos) << plan;
    } else {
      // Once the index is dropped the lookup must still return ID 10, but by reading the table
      // without an index.
      EXPECT_EQ(plan.find("Index scan"), std::string::npos) << plan;
    }
    EXPECT_FALSE(db_->VerifyTable(u"Customers", false));
    // Reopening after every step makes the next one start from what the files hold, so a mismatch
    // between them shows at the step that caused it.
    db_->Close(true);
    db_->Open(ltShared);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Customers"), (Rows{"300"}));
  }
  EXPECT_EQ(LoggedFunctionCodes(), std::vector<int32_t>{});
}

TEST_F(SchemaObjectTest, AnIndexBuildCancelledByTheUserLeavesFilesAndCatalogAsTheyWere) {
  // The files are read while the database is closed, and again after a later close, so both
  // readings are of the same settled state and can be compared byte by byte.
  db_->Close(true);
  const std::string indexFile = FileBytes("Customers.ZDBIdx");
  const std::string catalogFile = FileBytes("ZDBDatabase.ZDBCat");
  ASSERT_FALSE(indexFile.empty());
  ASSERT_FALSE(catalogFile.empty());
  db_->Open(ltShared);

  TZDBVirtualTable* table = nullptr;
  // Begin also sets table through its reference parameter. The new index needs that table object
  // to find its columns, and EndCreateIndex takes both.
  TZDBIndex* index = db_->BeginCreateIndex(u"Customers", table, u"ByName");
  index->AddColumn(table->GetColumns().FindColumn(u"Name", true));
  session_->SetProgressInterval(0);
  // The handler refuses to go on at its first call, and the interval of 0 is set so that the short
  // build over 300 rows reports progress at all.
  session_->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  // Cleared after Begin, so the message about the start is gone and only the outcome of
  // EndCreateIndex remains.
  messages_.clear();
  // A cancelled build raises no exception here. It shows only in the message and in the missing
  // index.
  db_->EndCreateIndex(table, index);
  // Without this the handler would stay installed and could stop the later verification and query
  // too.
  session_->OnProgress = nullptr;
  EXPECT_EQ(messages_, (Texts{"The creation of the index ByName did not complete"}));
  EXPECT_EQ(Customers().GetIndexes().FindByName(u"ByName", false), nullptr);
  EXPECT_FALSE(db_->VerifyTable(u"Customers", false));
  db_->Close(true);
  EXPECT_EQ(FileBytes("Customers.ZDBIdx"), indexFile);
  EXPECT_EQ(FileBytes("ZDBDatabase.ZDBCat"), catalogFile);
  // No old copy of the index file may be left beside the restored one.
  EXPECT_FALSE(FileExists("Customers.ZDBIdx.Old"));
  db_->Open(ltShared);
  EXPECT_EQ(Query("SELECT ID FROM Customers WHERE ID = 7"), (Rows{"7"}));
}

TEST_F(SchemaObjectTest, IndexesOfASessionTemporaryTableLeaveTheCatalogFileAlone) {
  TZDBBaseTable* temp = db_->BeginCreateTemporaryTable(u"Scratch", true);
  temp->CreateSystemColumns();
  temp->GetColumns().AddColumn(u"Code", DataTypeInteger);
  temp->DynamicCreate();
  db_->EndCreateTemporaryTable(temp);
  {
    // The inner block closes the cursor and its row before the index is created on the table.
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Scratch", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t code : {5, 3, 9}) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(code);
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  // Taken after the temporary table was made, so the final comparison covers just the creating,
  // renaming and dropping of its index.
  const std::string catalogFile = FileBytes("ZDBDatabase.ZDBCat");
  ASSERT_FALSE(catalogFile.empty());
  Exec("CREATE INDEX ByCode ON Scratch (Code)");
  std::string plan;
  EXPECT_EQ(Query("SELECT Code FROM Scratch WHERE Code = 9", &plan), (Rows{"9"}));
  EXPECT_NE(plan.find("Scratch.ByCode"), std::string::npos) << plan;
  Exec("RENAME INDEX ByCode ON Scratch TO Codes");
  EXPECT_EQ(Query("SELECT Code FROM Scratch WHERE Code = 3", &plan), (Rows{"3"}));
  // The row alone can't tell whether the rename worked; the plan has to name the index as Codes.
  EXPECT_NE(plan.find("Scratch.Codes"), std::string::npos) << plan;
  Exec("DROP INDEX Codes FROM Scratch");
  EXPECT_EQ(Query("SELECT Code FROM Scratch WHERE Code = 5"), (Rows{"5"}));
  EXPECT_EQ(FileBytes("ZDBDatabase.ZDBCat"), catalogFile);
}

TEST_F(SchemaObjectTest, TextIndexTakesItsWordLengthFilterColumnAndWordGenerator) {
  Exec("CREATE TEXT INDEX Words ON Customers (Name) INDEXED WORD LENGTH 12 FILTER TYPE COLUMN Name WORD GENERATOR "
       "\"Default\"");
  auto* index = static_cast<TZDBIndex*>(Customers().GetIndexes().FindByName(u"Words", true));
  EXPECT_EQ(index->GetIndexType(), itText);
  EXPECT_EQ(index->GetTextWordLength(), 12);
  ASSERT_NE(index->GetTextFilterTypeColumn(), nullptr);
  EXPECT_EQ(ToUtf8(index->GetTextFilterTypeColumn()->GetName()), "Name");
  EXPECT_EQ(ToUtf8(index->GetWordGenerator()->GetName()), "Default");
  EXPECT_FALSE(db_->VerifyTable(u"Customers", false));
  // The word generator doesn't exist, so the ALTER fails. The statement gives no word length
  // either, and finding the earlier 12 afterwards shows that the index wasn't partly changed.
  EXPECT_NE(ErrorOf("ALTER TEXT INDEX Words ON Customers (Name) WORD GENERATOR Missing"), 0);
  EXPECT_EQ(index->GetTextWordLength(), 12);
  EXPECT_EQ(LoggedFunctionCodes().front(), 141);
}

// ---- triggers -------------------------------------------------------------------------------------

TEST_F(SchemaObjectTest, TriggerPositionsFollowAtAndAlterKeepsThePlace) {
  // Places count from 1 and are taken after the trigger has left its old one. With T4, T2, T1, T3,
  // moving T3 to place 2 first leaves T4, T2, T1 and then gives T4, T3, T2, T1. Place 10 is past
  // the end, so T4 goes last.
  const struct {
    const char* Sql;
    Texts Order;
  } steps[] = {
      {"CREATE TRIGGER T1 AFTER INSERT ON Customers BEGIN END", {"T1"}},
      {"CREATE TRIGGER T2 AFTER INSERT ON Customers AT 1 BEGIN END", {"T2", "T1"}},
      // Beyond the end appends, a negative place goes first.
      {"CREATE TRIGGER T3 BEFORE UPDATE ON Customers AT 99 BEGIN END", {"T2", "T1", "T3"}},
      {"CREATE TRIGGER T4 AFTER DELETE ON Customers AT 0 BEGIN END", {"T4", "T2", "T1", "T3"}},
      // A new body without AT keeps the place.
      {"ALTER TRIGGER T1 AFTER UPDATE ON Customers BEGIN DECLARE X INTEGER; END", {"T4", "T2", "T1", "T3"}},
      {"ALTER TRIGGER T3 BEFORE UPDATE ON Customers AT 2 BEGIN END", {"T4", "T3", "T2", "T1"}},
      {"ALTER TRIGGER T4 AFTER DELETE ON Customers AT 10 BEGIN END", {"T3", "T2", "T1", "T4"}},
      {"RENAME TRIGGER T2 ON Customers TO Second", {"T3", "Second", "T1", "T4"}},
      {"DROP TRIGGER T1 FROM Customers", {"T3", "Second", "T4"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Sql);
    Exec(step.Sql);
    EXPECT_EQ(Names(Customers().GetTriggers()), step.Order);
  }
  auto* t3 = static_cast<TZDBTrigger*>(Customers().GetTriggers().FindByName(u"T3", true));
  // T3 was declared BEFORE UPDATE, so an action time of 1 stands for BEFORE and an action type of
  // 2 for UPDATE. Moving it left both as they were.
  EXPECT_EQ(t3->GetActionTime(), 1);
  EXPECT_EQ(t3->GetActionType(), 2);
  TZDBSchema& stored = *CatalogOfSecondSession().GetDefaultSchema();
  auto* table = static_cast<TZDBBaseTable*>(stored.GetTables().FindByName(u"Customers", true));
  EXPECT_EQ(Names(table->GetTriggers()), (Texts{"T3", "Second", "T4"}));
}

TEST_F(SchemaObjectTest, TriggerKeepsItsColumnsConditionAndText) {
  Exec("CREATE TRIGGER Watch BEFORE UPDATE OF Name, ID ON Customers WHEN NewRow.ID > 10 BEGIN END DESCRIPTION 'w'");
  auto* trigger = static_cast<TZDBTrigger*>(Customers().GetTriggers().FindByName(u"Watch", true));
  ASSERT_EQ(trigger->GetTriggerColumns().GetCount(), 2);
  // The columns keep the order of the OF clause: Name comes first because the statement names it
  // first.
  EXPECT_EQ(ToUtf8(trigger->GetTriggerColumns().GetTriggerColumn(0)->GetName()), "Name");
  // The condition and the body are searched for rather than compared whole, so the test doesn't
  // depend on the text stored around them.
  EXPECT_NE(ToUtf8(trigger->GetConditionText()).find("NewRow.ID > 10"), std::string::npos);
  EXPECT_NE(ToUtf8(trigger->GetDefinitionText()).find("BEGIN END"), std::string::npos);
  EXPECT_EQ(ToUtf8(trigger->GetDescription()), "w");
  // A missing column fails the statement and leaves the trigger as it was.
  EXPECT_EQ(ErrorOf("ALTER TRIGGER Watch BEFORE UPDATE OF Missing ON Customers BEGIN END"), 401);
  // Looked up again, so the check sees the trigger the table holds after the failed ALTER and not
  // a pointer from before it.
  trigger = static_cast<TZDBTrigger*>(Customers().GetTriggers().FindByName(u"Watch", true));
  EXPECT_EQ(trigger->GetTriggerColumns().GetCount(), 2);
  EXPECT_EQ(LoggedFunctionCodes().front(), 151);
}

TEST_F(SchemaObjectTest, EnableAndDisableChangeOnlyThisSessionsTriggers) {
  Exec("CREATE TRIGGER T1 AFTER INSERT ON Customers BEGIN END");
  Exec("CREATE TRIGGER T2 AFTER DELETE ON Customers BEGIN END");
  // Read after both triggers were created, so any difference at the end must come from enabling or
  // disabling them.
  const std::string catalogFile = FileBytes("ZDBDatabase.ZDBCat");
  ASSERT_FALSE(catalogFile.empty());
  messages_.clear();
  db_->DisableTriggers(u"Customers");
  db_->EnableTrigger(u"Customers", u"T2");
  // Disabling all of them reports each trigger by itself, in the order of the table's list, with
  // no message before the work.
  EXPECT_EQ(messages_, (Texts{"The trigger T1 was disabled successfully", "The trigger T2 was disabled successfully",
                              "The trigger T2 was enabled successfully"}));
  auto enabled = [&](const char16_t* Name) {
    return static_cast<TZDBTrigger*>(Customers().GetTriggers().FindByName(Name, true))->GetEnabled();
  };
  EXPECT_FALSE(enabled(u"T1"));
  EXPECT_TRUE(enabled(u"T2"));
  Exec("DISABLE TRIGGER T2 ON Customers");
  EXPECT_FALSE(enabled(u"T2"));
  // T1 has been disabled since the first call; only the form for all triggers turns it on again.
  Exec("ENABLE TRIGGERS ON Customers");
  EXPECT_TRUE(enabled(u"T1"));
  EXPECT_EQ(FileBytes("ZDBDatabase.ZDBCat"), catalogFile);

  // A table without triggers: no message at all.
  TZDBBaseTable* other = db_->BeginCreateTable(u"Empty");
  other->CreateSystemColumns();
  other->GetColumns().AddColumn(u"X", DataTypeInteger);
  other->DynamicCreate();
  db_->EndCreateTable(other);
  // Creating the table Empty reports messages of its own, which have to go before silence can be
  // checked.
  messages_.clear();
  db_->DisableTriggers(u"Empty");
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(localtest::EngineError([&] { db_->EnableTrigger(u"Customers", u"Missing"); }).GetErrorCode(), 401);
}

TEST_F(SchemaObjectTest, TheIndexThatEnforcesAKeyCannotBeDroppedWithoutItsConstraint) {
  TZDBBaseTable* table = db_->BeginCreateTable(u"Codes");
  // A begun table must be ended or cancelled. If a step fails, the handler cancels the creation
  // and passes the exception on so that the test still fails.
  try {
    table->CreateSystemColumns();
    table->GetColumns().AddColumn(u"Code", DataTypeInteger);
    auto constraint = std::make_unique<TZDBConstraint>(table->GetConfig(), table->GetCatalog());
    constraint->SetName(u"UniqueCode");
    constraint->SetConstraintType(ctUnique);
    constraint->GetConstraintColumns()->AddColumn(table->GetColumns().FindColumn(u"Code", true));
    // AddOwned takes the constraint over and returns a plain pointer. That pointer is used below,
    // since the unique_ptr is empty after the move.
    TZDBConstraint* key = table->GetConstraints().AddOwned(std::move(constraint));
    auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
    index->SetName(u"UniqueCode");
    index->SetIndexType(itUnique);
    TZDBIndex* added = table->GetIndexes().AddOwned(std::move(index));
    added->AddColumn(table->GetColumns().FindColumn(u"Code", true));
    // This ID is what ties the index to the constraint. Sharing the name UniqueCode is not the
    // link being tested.
    added->SetOwnerConstraintID(key->GetID());
    table->DynamicCreate();
    db_->EndCreateTable(table);
  } catch (...) {
    db_->CancelCreateTable(table);
    throw;
  }
  // The key's index counts as a system index of the table.
  EXPECT_EQ(ErrorOf("DROP INDEX UniqueCode FROM Codes"), 200);
  auto& codes = *static_cast<TZDBBaseTable*>(Schema().GetTables().FindByName(u"Codes", true));
  // The refused DROP must leave the index in place, and the verification after it shows that the
  // table's files still agree.
  EXPECT_NE(codes.GetIndexes().FindByName(u"UniqueCode", false), nullptr);
  EXPECT_FALSE(db_->VerifyTable(u"Codes", false));
  EXPECT_EQ(LoggedFunctionCodes().front(), 142);
}

TEST_F(SchemaObjectTest, TriggersCreatedBySqlFireOnInsert) {
  Exec("CREATE TRIGGER Refuse BEFORE INSERT ON Customers BEGIN RAISE ERROR CODE 10001 MESSAGE 'refused'; END");
  // The code given in RAISE comes out unchanged as the engine error of the INSERT.
  EXPECT_EQ(ErrorOf("INSERT INTO Customers (ID, Name) VALUES (500, 'x')"), 10001);
  db_->DisableTrigger(u"Customers", u"Refuse");
  Exec("INSERT INTO Customers (ID, Name) VALUES (501, 'y')");
  // The setup stops at ID 300, so only the two inserts could match. The list shows that 500 was
  // refused and that 501 went in once the trigger was disabled.
  EXPECT_EQ(Query("SELECT ID FROM Customers WHERE ID > 499"), (Rows{"501"}));
}

TEST_F(SchemaObjectTest, FailedIndexStatementsLeaveTheIndexFileAndCatalogAsTheyWere) {
  Exec("CREATE INDEX ByName ON Customers (Name)");
  // Closed so that the bytes are read with the index in place and nothing still open. The final
  // comparison is made in the same state.
  db_->Close(true);
  const std::string indexFile = FileBytes("Customers.ZDBIdx");
  const std::string catalogFile = FileBytes("ZDBDatabase.ZDBCat");
  db_->Open(ltShared);
  const struct {
    const char* Sql;
    int32_t Code;  // 0: any error
    int32_t FunctionCode;
  } cases[] = {
      {"CREATE INDEX ByCode ON Customers (Missing)", 401, 140},
      {"CREATE INDEX ByID ON Customers (Name)", 0, 140},
      {"CREATE INDEX ByName2 ON Missing (Name)", 401, 140},
      {"ALTER INDEX Missing ON Customers (Name)", 401, 141},
      // Fails after the table's index file was opened for the alteration.
      {"ALTER INDEX ByName ON Customers (Name, Missing)", 401, 141},
      {"ALTER TEXT INDEX ByName ON Customers (Name) WORD GENERATOR Missing", 0, 141},
      {"DROP INDEX Missing FROM Customers", 401, 142},
      {"RENAME INDEX ByName ON Customers TO ByID", 0, 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    ExpectFailure(c.Sql, c.Code, c.FunctionCode);
    EXPECT_FALSE(db_->VerifyTable(u"Customers", false));
    std::string plan;
    // After every failure the index must still be usable, not just listed: the lookup has to find
    // ID 10 and go through ByName.
    EXPECT_EQ(Query("SELECT ID FROM Customers WHERE Name = 'n990'", &plan), (Rows{"10"}));
    EXPECT_NE(plan.find("Customers.ByName"), std::string::npos) << plan;
  }
  db_->Close(true);
  // One comparison covers all the failed statements together, including the one that had already
  // opened the index file for its alteration.
  EXPECT_EQ(FileBytes("Customers.ZDBIdx"), indexFile);
  EXPECT_EQ(FileBytes("ZDBDatabase.ZDBCat"), catalogFile);
  db_->Open(ltShared);
}

TEST_F(SchemaObjectTest, CreateAndAlterOfATriggerHoldTheTablesExclusiveLockUntilTheyEnd) {
  TZDBCatalog& other = CatalogOfSecondSession();
  auto* seen = static_cast<TZDBBaseTable*>(other.GetDefaultSchema()->GetTables().FindByName(u"Customers", true));
  TZDBDatabaseLockManager& locks = second_->GetDatabaseLockManager();
  // Tells whether the second session can get a shared lock on the table. A lock it does get is
  // given back at once, otherwise the probe itself would stand in the way of the next exclusive
  // lock.
  auto otherSessionCanUse = [&] {
    try {
      locks.LockObject(*seen, ltShared, 0);
    } catch (const EZDBException&) {
      return false;
    }
    locks.UnlockObject(*seen, ltShared);
    return true;
  };
  TZDBBaseTable* table = nullptr;
  // Begin locks the table, not just the new trigger, and sets table through its reference
  // parameter for the End and Cancel calls below.
  TZDBTrigger* trigger = db_->BeginCreateTrigger(u"Customers", table, u"T1");
  EXPECT_FALSE(otherSessionCanUse());
  trigger->SetActionTime(2);
  trigger->SetActionType(1);
  trigger->SetDefinitionText(u"TRIGGER \"T1\"\r\nBEGIN END");
  db_->EndCreateTrigger(table, trigger);
  EXPECT_TRUE(otherSessionCanUse());
  trigger = db_->BeginAlterTrigger(u"Customers", table, u"T1");
  EXPECT_FALSE(otherSessionCanUse());
  // Cancel has to release the lock just as End does, and the trigger T1 must still be there
  // afterwards.
  db_->CancelAlterTrigger(table, trigger);
  EXPECT_TRUE(otherSessionCanUse());
  EXPECT_EQ(Names(Customers().GetTriggers()), (Texts{"T1"}));
}

// Routine and trigger bodies run with the System user's rights whoever calls or fires them, so only an
// administrator may write one; a user with every privilege on the database and table still may not.
TEST_F(SchemaObjectTest, OnlyAdministratorsWriteRoutineAndTriggerBodies) {
  Exec("CREATE PROCEDURE Touch (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X; END");
  AddUser(*session_, u"Clerk", u"pw", false);
  TZDBConfig& config = session_->GetConfig();
  session_->GetConfigManager().BeginUpdate();
  auto* clerk = static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Clerk", true));
  // The clerk gets all privileges on the database here and on the table below. A refusal later on
  // can therefore not be put down to a missing privilege.
  static_cast<TZDBDatabaseContainer*>(config.GetDatabases().FindByName(u"Sales", true))
      ->GrantAllPrivileges(config.GetSystemUser(), clerk);
  config.SetModified(true);
  session_->GetConfigManager().EndUpdate();
  db_->GrantPrivilege(u"Clerk", u"Customers", PrivilegeAll, otTable);

  TZDBLocalSessionManager& other = OpenSession(u"S2");
  other.Login(u"Clerk", u"pw");
  // Opened after the grants were made. From here second_ acts with the clerk's rights while db_
  // stays with the first session.
  second_ = localtest::TOpenedDatabase(other, other.OpenDatabase(u"Sales", ltShared));
  // Works like ErrorOf, but runs the statement on the clerk's database.
  const auto errorOf = [&](const std::string& Sql) {
    try {
      Exec(Sql, second_.get());
    } catch (const EZDBException& e) {
      return e.GetErrorCode();
    }
    return 0;
  };
  // Taken after Touch and the table privilege were stored, so the later comparison covers only
  // what the clerk tried.
  const std::string before = [&] {
    std::ifstream in(dir_ + "/Sales/ZDBDatabase.ZDBCat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Both ways of writing a body are tried, creating and altering, for procedures, functions and
  // triggers; altering a trigger follows at the end.
  for (const char* sql : {
           "CREATE PROCEDURE Mine (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X + 1; END",
           "CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END",
           "ALTER PROCEDURE Touch (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X + 1; END",
           "CREATE TRIGGER Wipe BEFORE INSERT ON Customers BEGIN END",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(errorOf(sql), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  }
  {
    std::ifstream in(dir_ + "/Sales/ZDBDatabase.ZDBCat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  }
  // The user's other definitions are untouched by the rule; the administrator writes bodies as before.
  EXPECT_EQ(errorOf("CREATE VIEW Few AS SELECT ID FROM Customers WHERE ID < 3"), 0);
  Exec("CREATE TRIGGER Audit BEFORE INSERT ON Customers BEGIN END");
  TZDBBaseTable* table = nullptr;
  // The refusal comes from Begin itself, before anything can be edited, so there is no alteration
  // left to cancel.
  EXPECT_EQ(localtest::EngineError([&] { second_->BeginAlterTrigger(u"Customers", table, u"Audit"); }).GetErrorCode(),
            ZDB_ERROR_ADMINISTRATOR_REQUIRED);
}

}  // namespace
}  // namespace zdb
