// The table definition statements end to end: SQL text prepared through a real local database
// manager of a real local session, run by the session's evaluator, the catalog looked at afterwards,
// rows written and read through SQL, files looked at on disk, and the event log read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using localtest::EngineError;
using Rows = std::vector<std::string>;

// Each test starts with a logged-in session and an open Sales database. It changes the database
// through SQL and then looks at the catalog objects behind it. The lookup helpers ask the catalog
// afresh at each call. Keep it that way: Reopen replaces the manager and statements rebuild
// tables, so a pointer kept across either may no longer be the current object.
class SchemaTablesTest : public localtest::LocalSessionTest {
 protected:
  // The handlers are set before the database is opened, so anything reported during the opening is
  // collected too. They capture this, and so rely on the fixture outliving their last call.
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    session_->OnLogMessage = [this](const String& Text) { logLines_.push_back(ToUtf8(Text)); };
    db_ = OpenSalesDatabase(*session_);
  }
  // The opened database was built on the session, so it is let go before the base class takes down
  // its own state.
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  // Frees the database manager and reads the database afresh through a new one of the session.
  void Reopen() {
    // The reference has to be taken first: once db_ is reset there is no manager left to ask for
    // its database entry. The release then names the entry whose manager is to go. Any table,
    // column or constraint pointer taken earlier must not be used after this call.
    TZDBDatabaseContainer& entry = db_->GetDatabase();
    db_.reset();
    session_->ReleaseDatabaseManager(entry);
    db_ = localtest::TOpenedDatabase(*session_, session_->OpenDatabase(u"Sales", ltShared));
  }
  // Prepares and runs one statement; the rows of a query's result come back.
  Rows Run(const std::string& Sql) {
    // The statement is declared before the cursor, so the cursor is destroyed first and never
    // outlives the statement that made it.
    std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
    auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement.get());
    // The flag has to be set before Execute to have an effect on this run. The cast gives null for
    // any other kind of statement manager, which then runs with its own settings.
    if (local != nullptr) local->WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    Rows rows;
    // A statement without a result hands back no cursor and gives empty rows. An empty return
    // value therefore does not tell a definition statement from a query that found nothing.
    if (cursor != nullptr) rows = Read(*cursor);
    return rows;
  }
  // One string per row, the values joined by a bar and a null written as NULL: the row (5, null,
  // 1) reads "5|NULL|1". The expected rows in the tests are written in this form.
  static Rows Read(TZDBCursor& Cursor) { return localtest::ReadRows(Cursor); }
  // Run both prepares and executes inside the callable, so the error may come from either stage.
  // The tests do not tell the two apart.
  int32_t ErrorOf(const std::string& Sql) {
    return EngineError([&] { Run(Sql); }).GetErrorCode();
  }
  TZDBSchema& DefaultSchema() const { return *db_->GetCatalogObject().GetDefaultSchema(); }
  // Gives null when the schema has no such table, which the tests use to show that a table is
  // gone. Helpers that go on to read the table need it to exist.
  TZDBBaseTable* Table(StringView Name) const {
    return db_->GetCatalogObject().FindTable(&DefaultSchema(), Name, nullptr, false, true);
  }
  // The names of the table's visible columns in order.
  std::vector<std::string> ColumnNames(StringView TableName) const {
    std::vector<std::string> names;
    // Hidden columns sit in the same collection as the declared ones, so a plain index into it is
    // not the position a user sees. The LIKE test shows one at index 0.
    const TZDBColumns& columns = Table(TableName)->GetColumns();
    for (int32_t i = 0; i < columns.GetCount(); ++i)
      if (!columns.GetColumn(i)->GetHidden()) names.push_back(ToUtf8(columns.GetColumn(i)->GetName()));
    return names;
  }
  // The collection's lookup gives the general catalog type, while its members are constraints, so
  // the static cast holds. Null stays null through the cast, so a missing constraint can be
  // compared with nullptr.
  TZDBConstraint* ConstraintOf(StringView TableName, StringView Name) const {
    return static_cast<TZDBConstraint*>(Table(TableName)->GetConstraints().FindByName(Name, false));
  }
  // The function codes of the logged errors with the given code.
  std::vector<int32_t> LoggedFunctions(int32_t ErrorCode) {
    // This goes through the whole event log, not just the last statement's part, so callers look
    // for a function code among the results instead of expecting an exact list.
    std::vector<int32_t> codes;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode == ErrorCode) codes.push_back(event.FunctionCode);
    return codes;
  }
  bool Saw(const std::string& Message) const {
    return std::find(messages_.begin(), messages_.end(), Message) != messages_.end();
  }
  // Looks at the top level of the Sales folder only. Pass the table name with its dot: "Orders."
  // matches the files of Orders, while "Orders" would also match those of a table named Orders2.
  std::set<std::string> DatabaseFiles(const std::string& Prefix) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/Sales")) {
      const std::string name = entry.path().filename().string();
      // Searching backwards from position 0 can only match at the very start, which makes this a
      // prefix test.
      if (name.rfind(Prefix, 0) == 0) names.insert(name);
    }
    return names;
  }
  // Other tests depend on these quantities: Qty > 15 must pick rows 2 and 3, and Qty < 25 must be
  // broken by row 3 alone. Change the rows and those expectations change with them.
  void CreateOrders() {
    Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
    Run("INSERT INTO Orders (ID, Name, Qty) VALUES (1, 'a', 10)");
    Run("INSERT INTO Orders (ID, Name, Qty) VALUES (2, 'b', 20)");
    Run("INSERT INTO Orders (ID, Name, Qty) VALUES (3, 'c', 30)");
  }

  // Not owned: it points at the session that LoggedInSession returns by reference.
  TZDBLocalSessionManager* session_ = nullptr;
  localtest::TOpenedDatabase db_;
  std::vector<std::string> messages_;
  std::vector<std::string> logLines_;
};

// ---- CREATE TABLE --------------------------------------------------------------------------------

TEST_F(SchemaTablesTest, CreateTableNamesItsConstraintsAndIndexesAndEnforcesThem) {
  // No constraint is given a name here, so the engine has to make them all up. One declared on a
  // column takes the column's name, as in Check_Qty. Table checks are numbered in the order
  // written, so ID < 1000 becomes Check_1 and ID > 0 becomes Check_2.
  Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20) NOT NULL, Qty INTEGER DEFAULT 1 "
      "CHECK (Qty > 0), Code VARCHAR(10) UNIQUE, CHECK (ID < 1000), CHECK (ID > 0)) "
      "DESCRIPTION 'Open orders' VERSION 2.5");
  TZDBBaseTable* table = Table(u"Orders");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(ColumnNames(u"Orders"), (std::vector<std::string>{"ID", "Name", "Qty", "Code"}));
  EXPECT_EQ(ToUtf8(table->GetDescription()), "Open orders");
  // Currency holds four decimal places as a whole number, so version 2.5 is the raw value 2.5 *
  // 10000 = 25000.
  EXPECT_EQ(table->GetUserVersion(), Currency::FromRaw(25000));
  EXPECT_TRUE(table->GetColumns().FindColumn(u"Name", true)->GetRequired());
  EXPECT_TRUE(table->GetColumns().FindColumn(u"Qty", true)->GetDefaulted());

  struct TExpected {
    const char16_t* Name;
    int32_t Type;
    int32_t IndexType;  // -1: no enforcing index
  };
  const TExpected expected[] = {
      {u"PrimaryKey", ctPrimaryKey, itPrimaryKey}, {u"Check_Qty", ctCheck, -1},
      {u"UniqueKey_Code", ctUnique, itUnique},     {u"Check_1", ctCheck, -1},
      {u"Check_2", ctCheck, -1},
  };
  for (const TExpected& e : expected) {
    SCOPED_TRACE(ToUtf8(e.Name));
    TZDBConstraint* constraint = ConstraintOf(u"Orders", e.Name);
    ASSERT_NE(constraint, nullptr);
    EXPECT_EQ(constraint->GetConstraintType(), e.Type);
    // A check is tested by its expression and has no index, so the rest applies to the key
    // constraints only.
    if (e.IndexType < 0) continue;
    TZDBIndex* index = constraint->GetEnforcingIndex();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetName(), String(e.Name)) << "the index is named like its constraint";
    EXPECT_EQ(index->GetIndexType(), e.IndexType);
    // The link has to hold in both directions: the constraint finds its index, and the index
    // carries the ID of the constraint that owns it.
    EXPECT_EQ(index->GetOwnerConstraintID(), constraint->GetID());
  }
  EXPECT_EQ(ConstraintOf(u"Orders", SystemPrimaryKeyName), nullptr) << "a declared primary key replaces the system one";

  // Qty is left out so that the default has to supply it. The value 1 also satisfies the check Qty
  // > 0.
  Run("INSERT INTO Orders (ID, Name) VALUES (1, 'a')");
  EXPECT_EQ(Run("SELECT ID, Name, Qty FROM Orders"), (Rows{"1|a|1"})) << "the default fills Qty";
  struct TRefused {
    const char* Sql;
  };
  // The values are chosen to aim at one rule each. 1000 is the smallest ID that ID < 1000 refuses,
  // and it passes ID > 0. -1 passes the first check, so the second has to refuse it. 0 is the
  // largest Qty that the column check refuses.
  const TRefused refused[] = {
      {"INSERT INTO Orders (ID, Name) VALUES (1, 'dup')"},            // primary key
      {"INSERT INTO Orders (ID) VALUES (5)"},                           // NOT NULL
      {"INSERT INTO Orders (ID, Name, Qty) VALUES (6, 'q', 0)"},       // column check
      {"INSERT INTO Orders (ID, Name) VALUES (1000, 'big')"},          // table check 1
      {"INSERT INTO Orders (ID, Name) VALUES (-1, 'neg')"},            // table check 2
  };
  for (const TRefused& r : refused) {
    SCOPED_TRACE(r.Sql);
    EXPECT_GT(ErrorOf(r.Sql), 0);
  }
  Run("INSERT INTO Orders (ID, Name, Code) VALUES (7, 'x', 'C1')");
  EXPECT_GT(ErrorOf("INSERT INTO Orders (ID, Name, Code) VALUES (8, 'y', 'C1')"), 0) << "unique key";
  // Only the two accepted inserts are there, so a refused insert leaves no row behind.
  EXPECT_EQ(Run("SELECT ID FROM Orders ORDER BY ID"), (Rows{"1", "7"}));

  // The catalog file holds all of it: a new manager reads it back and the constraints still hold.
  Reopen();
  // The stored text is the expression with its parentheses, without the word CHECK.
  EXPECT_EQ(ConstraintOf(u"Orders", u"Check_2")->GetCheckText(), u"(ID > 0)");
  // ID 7 was inserted before the reopening, so this refusal needs both the row and the primary key
  // to have been read back.
  EXPECT_GT(ErrorOf("INSERT INTO Orders (ID, Name) VALUES (7, 'again')"), 0);
}

TEST_F(SchemaTablesTest, CreateTableAsQueryCopiesTheShapeAndWithDataTheRows) {
  CreateOrders();
  // Of the quantities 10, 20 and 30, the last two pass Qty > 15, so Big receives IDs 2 and 3.
  Run("CREATE TABLE Big AS SELECT ID, Name FROM Orders WHERE Qty > 15 WITH DATA");
  // This query has no WHERE clause and would return three rows, so an empty Shape can only come
  // from WITH NO DATA.
  Run("CREATE TABLE Shape AS SELECT ID, Name FROM Orders WITH NO DATA");
  EXPECT_EQ(ColumnNames(u"Big"), (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(ColumnNames(u"Shape"), (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(Run("SELECT ID, Name FROM Big ORDER BY ID"), (Rows{"2|b", "3|c"}));
  EXPECT_TRUE(Run("SELECT ID FROM Shape").empty());
  // The copied shape has to be a working table, not just a catalog entry: it takes a row, and the
  // row is still there after the reopening.
  Run("INSERT INTO Shape (ID, Name) VALUES (9, 'z')");
  Reopen();
  EXPECT_EQ(Run("SELECT ID, Name FROM Shape"), (Rows{"9|z"}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Big"), (Rows{"2"}));
}

TEST_F(SchemaTablesTest, LikeCopiesVisibleColumnsAndKeepsOnlyWhatItIsAskedToInclude) {
  // Src has one of each property that LIKE might carry over: an identity, a default and a unique
  // key. Each copy below leaves some of them out.
  Run("CREATE TABLE Src (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(10) DEFAULT 'x', Q INTEGER UNIQUE)");
  Run("CREATE TABLE Plain (LIKE Src INCLUDING INDEXES INCLUDING CONSTRAINTS)");
  Run("CREATE TABLE Full (LIKE Src INCLUDING IDENTITY INCLUDING DEFAULTS, Extra INTEGER)");
  // Index 0 is the hidden column, which each new table has besides the copied ones. ColumnNames
  // skips it, so it is looked at directly here.
  for (StringView name : {u"Plain", u"Full"}) EXPECT_EQ(Table(name)->GetColumns().GetColumn(0)->GetHidden(), true);
  EXPECT_EQ(ColumnNames(u"Plain"), (std::vector<std::string>{"ID", "Name", "Q"}));
  // LIKE can stand beside ordinary column definitions, and the copied columns come first because
  // it was written first.
  EXPECT_EQ(ColumnNames(u"Full"), (std::vector<std::string>{"ID", "Name", "Q", "Extra"}));
  const TZDBColumns& plain = Table(u"Plain")->GetColumns();
  EXPECT_FALSE(plain.FindColumn(u"ID", true)->GetIdentity()) << "identity needs INCLUDING IDENTITY";
  EXPECT_FALSE(plain.FindColumn(u"Name", true)->GetDefaulted()) << "a default needs INCLUDING DEFAULTS";
  const TZDBColumns& full = Table(u"Full")->GetColumns();
  EXPECT_TRUE(full.FindColumn(u"ID", true)->GetIdentity());
  EXPECT_TRUE(full.FindColumn(u"Name", true)->GetDefaulted());
  // INCLUDING INDEXES and CONSTRAINTS copy columns only: the unique key of Src is not there.
  for (StringView name : {u"Plain", u"Full"}) {
    const TZDBConstraints& constraints = Table(name)->GetConstraints();
    // The one constraint is the system primary key, which a table gets when it declares no key of
    // its own. A copied unique key would make the count 2.
    ASSERT_EQ(constraints.GetCount(), 1);
    EXPECT_EQ(constraints.GetConstraint(0)->GetName(), String(SystemPrimaryKeyName));
  }
  // Two rows with Q = 1 would break the unique key of Src, so both going in shows that it was not
  // copied. Name stays NULL because its default was not asked for.
  Run("INSERT INTO Plain (ID, Q) VALUES (5, 1)");
  Run("INSERT INTO Plain (ID, Q) VALUES (6, 1)");
  EXPECT_EQ(Run("SELECT ID, Name, Q FROM Plain ORDER BY ID"), (Rows{"5|NULL|1", "6|NULL|1"}));
  // ID is left out for the identity to fill, and Name for the default, so the insert works only if
  // both were copied.
  Run("INSERT INTO Full (Q, Extra) VALUES (1, 2)");
  EXPECT_EQ(Run("SELECT Name, Q, Extra FROM Full"), (Rows{"x|1|2"}));
}

// ---- ALTER TABLE ---------------------------------------------------------------------------------

TEST_F(SchemaTablesTest, AlterTableChangesTheDefinitionAndKeepsEveryRow) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Columns;
    Rows Table;  // SELECT * ordered by ID
  };
  // Positions count visible columns from 1, so AT 2 puts Note between ID and Name. Both 0 and 1
  // mean the front, and 99, being past the end, means the last place. MOVE TO 3 leaves Qty where
  // it already is. A new column is NULL in existing rows unless it has a default, which then fills
  // them. In the combined case A is appended, Name goes and Qty is renamed, giving ID, Q, A.
  const TCase cases[] = {
      {"ALTER TABLE Orders ADD COLUMN Note VARCHAR(10) AT 2", {"ID", "Note", "Name", "Qty"},
       {"1|NULL|a|10", "2|NULL|b|20", "3|NULL|c|30"}},
      {"ALTER TABLE Orders ADD Note VARCHAR(10) DEFAULT 'n'", {"ID", "Name", "Qty", "Note"},
       {"1|a|10|n", "2|b|20|n", "3|c|30|n"}},
      {"ALTER TABLE Orders ADD COLUMN Note VARCHAR(10) AT 0", {"Note", "ID", "Name", "Qty"},
       {"NULL|1|a|10", "NULL|2|b|20", "NULL|3|c|30"}},
      {"ALTER TABLE Orders DROP COLUMN Qty", {"ID", "Name"}, {"1|a", "2|b", "3|c"}},
      {"ALTER TABLE Orders RENAME COLUMN Qty TO Amount", {"ID", "Name", "Amount"}, {"1|a|10", "2|b|20", "3|c|30"}},
      {"ALTER TABLE Orders ALTER COLUMN Qty MOVE TO 1", {"Qty", "ID", "Name"}, {"10|1|a", "20|2|b", "30|3|c"}},
      {"ALTER TABLE Orders ALTER COLUMN Qty MOVE TO 3", {"ID", "Name", "Qty"}, {"1|a|10", "2|b|20", "3|c|30"}},
      {"ALTER TABLE Orders ALTER COLUMN ID MOVE TO 99", {"Name", "Qty", "ID"}, {"a|10|1", "b|20|2", "c|30|3"}},
      {"ALTER TABLE Orders ALTER COLUMN Qty MOVE TO 0", {"Qty", "ID", "Name"}, {"10|1|a", "20|2|b", "30|3|c"}},
      {"ALTER TABLE Orders ALTER COLUMN Name AS VARCHAR(40) NOT NULL", {"ID", "Name", "Qty"},
       {"1|a|10", "2|b|20", "3|c|30"}},
      {"ALTER TABLE Orders ADD COLUMN A INTEGER, DROP COLUMN Name, RENAME COLUMN Qty TO Q", {"ID", "Q", "A"},
       {"1|10|NULL", "2|20|NULL", "3|30|NULL"}},
      {"ALTER TABLE Orders DESCRIPTION 'changed'", {"ID", "Name", "Qty"}, {"1|a|10", "2|b|20", "3|c|30"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // The table is made anew for each case and dropped at its end, so every case starts from the
    // same three rows and columns.
    CreateOrders();
    Run(c.Sql);
    EXPECT_EQ(ColumnNames(u"Orders"), c.Columns);
    // Sorting by ID works for every case because none of them drops or renames that column. A new
    // case has to keep it.
    EXPECT_EQ(Run("SELECT * FROM Orders ORDER BY ID"), c.Table);
    Reopen();
    EXPECT_EQ(ColumnNames(u"Orders"), c.Columns) << "the catalog file holds the new definition";
    EXPECT_EQ(Run("SELECT * FROM Orders ORDER BY ID"), c.Table) << "the files carry the new structure";
    // No maintenance copy is left; the results of the queries are spares at most.
    EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), SpareResultCount(*db_));
    Run("DROP TABLE Orders");
  }
}

TEST_F(SchemaTablesTest, AlterTableConstraintsAreCheckedAgainstTheRowsAndEnforcedAfterwards) {
  CreateOrders();
  // A check the rows break: the statement fails and nothing of the table changes.
  const uint32_t checkSum = Table(u"Orders")->GetCheckSum();
  // Row 3 has Qty 30, so the new check already fails on the existing data.
  EXPECT_GT(ErrorOf("ALTER TABLE Orders ADD CONSTRAINT Small CHECK (Qty < 25)"), 0);
  EXPECT_EQ(ConstraintOf(u"Orders", u"Small"), nullptr);
  EXPECT_EQ(Table(u"Orders")->GetCheckSum(), checkSum);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Orders"), (Rows{"3"}));

  // Unnamed constraints added to the table as a whole are numbered, hence UniqueKey_1 and not
  // UniqueKey_Name.
  Run("ALTER TABLE Orders ADD CHECK (Qty < 100), ADD UNIQUE (Name)");
  ASSERT_NE(ConstraintOf(u"Orders", u"Check_1"), nullptr);
  ASSERT_NE(ConstraintOf(u"Orders", u"UniqueKey_1"), nullptr);
  EXPECT_NE(ConstraintOf(u"Orders", u"UniqueKey_1")->GetEnforcingIndex(), nullptr) << "the rebuild made its index";
  // Each of the two inserts breaks one new constraint: the first has a new name but Qty 200, the
  // second a fitting Qty but the name 'a' again. Both can use ID 4, because a refused row does not
  // take it.
  EXPECT_GT(ErrorOf("INSERT INTO Orders (ID, Name, Qty) VALUES (4, 'd', 200)"), 0);
  EXPECT_GT(ErrorOf("INSERT INTO Orders (ID, Name, Qty) VALUES (4, 'a', 1)"), 0);

  Run("ALTER TABLE Orders RENAME CONSTRAINT Check_1 TO Limit");
  EXPECT_NE(ConstraintOf(u"Orders", u"Limit"), nullptr);
  Run("ALTER TABLE Orders DROP CONSTRAINT Limit");
  // The same row was refused above while the check existed. That it goes in now shows that the
  // check is no longer enforced, not merely missing from the catalog.
  Run("INSERT INTO Orders (ID, Name, Qty) VALUES (4, 'd', 200)");

  // Dropping the primary key leaves the system key; IDs may then repeat.
  Run("ALTER TABLE Orders DROP CONSTRAINT PrimaryKey");
  EXPECT_EQ(ConstraintOf(u"Orders", u"PrimaryKey"), nullptr);
  ASSERT_NE(ConstraintOf(u"Orders", SystemPrimaryKeyName), nullptr);
  // The name has to be a new one, since UniqueKey_1 still holds. Only the ID repeats.
  Run("INSERT INTO Orders (ID, Name, Qty) VALUES (4, 'e', 5)");
  EXPECT_EQ(Run("SELECT ID, Name FROM Orders WHERE ID = 4 ORDER BY Name"), (Rows{"4|d", "4|e"}));
  Reopen();
  // Three original rows and the two with ID 4.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Orders"), (Rows{"5"}));
}

TEST_F(SchemaTablesTest, AlterTableWritesItsStartAndEndToTheLogMessages) {
  CreateOrders();
  // Lines written while the session and the table were being set up would upset the exact count
  // below.
  logLines_.clear();
  Run("ALTER TABLE Orders ADD Note VARCHAR(5)");
  // This has to be an assertion that stops the test, because the next lines index into the vector.
  ASSERT_EQ(logLines_.size(), 2u);
  // Only the beginning is compared, since the text goes on after "at" with something that is not
  // fixed here.
  EXPECT_EQ(logLines_[0].rfind("Alteration of the table Orders started at ", 0), 0u) << logLines_[0];
  EXPECT_EQ(logLines_[1].rfind("Alteration of the table Orders ended at ", 0), 0u) << logLines_[1];
}

// ---- DROP, RENAME, temporary tables ----------------------------------------------------------------

TEST_F(SchemaTablesTest, ATableAForeignKeyReferencesCannotBeDroppedButTheReferringOneCan) {
  Run("CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name VARCHAR(10))");
  Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Cust INTEGER REFERENCES Customers (ID))");
  ASSERT_NE(ConstraintOf(u"Orders", u"ForeignKey_Cust"), nullptr);
  // A foreign key has an enforcing index too, named and reached like those of the other keys.
  EXPECT_EQ(ConstraintOf(u"Orders", u"ForeignKey_Cust")->GetEnforcingIndex()->GetIndexType(), itForeignKey);
  Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann')");
  Run("INSERT INTO Orders (ID, Cust) VALUES (10, 1)");
  // Order ID 11 is free, so the missing customer is the only reason for a refusal.
  EXPECT_GT(ErrorOf("INSERT INTO Orders (ID, Cust) VALUES (11, 7)"), 0) << "no customer 7";

  EXPECT_EQ(ErrorOf("DROP TABLE Customers"), 201);
  EXPECT_NE(Table(u"Customers"), nullptr);
  EXPECT_EQ(Run("SELECT Name FROM Customers"), (Rows{"Ann"}));
  // Code 201 has to appear in the log under the drop statement's function code, not just reach the
  // caller.
  const std::vector<int32_t> logged = LoggedFunctions(201);
  EXPECT_NE(std::find(logged.begin(), logged.end(), schemastmt::DropTableFunction), logged.end());

  // The referring table goes, and takes its back reference from the customers' key with it.
  Run("DROP TABLE Orders");
  // The customers' primary key keeps a list of the foreign keys that refer to it. An entry left
  // behind by the dropped table would go on counting as a reference.
  EXPECT_EQ(ConstraintOf(u"Customers", u"PrimaryKey")->GetSourceConstraints()->GetCount(), 0);
  // Customer 1 was referenced by order 10 until a moment ago. Deleting the row and then dropping
  // the table shows that nothing holds on to them any more.
  Run("DELETE FROM Customers WHERE ID = 1");
  Run("DROP TABLE Customers");
  EXPECT_EQ(Table(u"Customers"), nullptr);
  EXPECT_TRUE(DatabaseFiles("Customers.").empty()) << "its files went with it";
  EXPECT_TRUE(DatabaseFiles("Orders.").empty());

  // A table whose foreign key refers to its own key drops as well.
  Run("CREATE TABLE Tree (ID INTEGER PRIMARY KEY, Up INTEGER REFERENCES Tree (ID))");
  Run("DROP TABLE Tree");
  EXPECT_EQ(Table(u"Tree"), nullptr);
  Reopen();
  EXPECT_EQ(Table(u"Tree"), nullptr);
}

TEST_F(SchemaTablesTest, RenameTableMovesItsFilesAndKeepsItsRows) {
  CreateOrders();
  // The files on disk begin with the table's name, so a rename has to move them together with the
  // catalog entry.
  Run("RENAME TABLE Orders TO Sales2026");
  EXPECT_EQ(Table(u"Orders"), nullptr);
  EXPECT_TRUE(DatabaseFiles("Orders.").empty());
  EXPECT_FALSE(DatabaseFiles("Sales2026.").empty());
  // The new manager has only the catalog file and the moved files to go by, so finding the rows
  // shows that the two agree on the new name.
  Reopen();
  EXPECT_EQ(Run("SELECT ID FROM Sales2026 ORDER BY ID"), (Rows{"1", "2", "3"}));
}

TEST_F(SchemaTablesTest, ATemporaryTableLivesInTheSessionOnlyAndItsRenameKeepsItsFiles) {
  Run("CREATE TEMPORARY TABLE Scratch (A INTEGER, B VARCHAR(5))");
  TZDBBaseTable* table = Table(u"Scratch");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->GetTemporaryForSession());
  Run("INSERT INTO Scratch (A, B) VALUES (1, 'x')");
  // A copy taken before the rename, to be compared with the name of the table as it is looked up
  // afterwards.
  const String internalName = table->GetInternalName();
  Run("RENAME TABLE Scratch TO Scratch2");
  // The internal name does not follow the visible one, unlike a permanent table's files, so the
  // row is found with nothing moved.
  EXPECT_EQ(Table(u"Scratch2")->GetInternalName(), internalName);
  EXPECT_EQ(Run("SELECT A, B FROM Scratch2"), (Rows{"1|x"}));
  // The alteration has to work on a temporary table as well: the row stays and the new column
  // reads NULL.
  Run("ALTER TABLE Scratch2 ADD C INTEGER");
  EXPECT_EQ(Run("SELECT * FROM Scratch2"), (Rows{"1|x|NULL"}));
  Run("DROP TABLE Scratch2");
  EXPECT_EQ(Table(u"Scratch2"), nullptr);
  Run("CREATE TEMPORARY TABLE Gone (A INTEGER)");
  Reopen();
  EXPECT_EQ(Table(u"Gone"), nullptr) << "never in the catalog file";
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(SchemaTablesTest, FailuresAreLoggedUnderTheirStatementAndLeaveTheCatalogAsItWas) {
  CreateOrders();
  struct TCase {
    const char* Sql;
    int32_t FunctionCode;
  };
  // The less obvious cases: Name in Orders has no key for a foreign key to refer to, a repeated
  // column name is refused even with another type, and "a/b" cannot begin a file name. Recent is a
  // view, made below, and its name is closed to tables both by creation and by rename.
  const TCase cases[] = {
      {"CREATE TABLE Orders (ID INTEGER)", schemastmt::CreateTableFunction},
      {"CREATE TABLE T2 (ID INTEGER, FOREIGN KEY (ID) REFERENCES Orders (Name))", schemastmt::CreateTableFunction},
      {"CREATE TABLE T2 (ID INTEGER, CHECK (Nope > 1))", schemastmt::CreateTableFunction},
      {"CREATE TABLE T2 (ID INTEGER, ID VARCHAR(3))", schemastmt::CreateTableFunction},
      {"ALTER TABLE Orders DROP COLUMN Nope", schemastmt::AlterTableFunction},
      {"ALTER TABLE Orders RENAME COLUMN ID TO Name", schemastmt::AlterTableFunction},
      {"ALTER TABLE Orders ALTER CONSTRAINT Nope DESCRIPTION 'x'", schemastmt::AlterTableFunction},
      {"ALTER TABLE Nope ADD A INTEGER", schemastmt::AlterTableFunction},
      {"DROP TABLE Nope", schemastmt::DropTableFunction},
      {"RENAME TABLE Nope TO Other", schemastmt::RenameTableFunction},
      {"RENAME TABLE Orders TO \"a/b\"", schemastmt::RenameTableFunction},
      {"RENAME TABLE Orders TO Recent", schemastmt::RenameTableFunction},
      {"CREATE TABLE Recent (ID INTEGER)", schemastmt::CreateTableFunction},
  };
  // This has to come before the loop, since two of the cases fail only because the name is taken.
  Run("CREATE VIEW Recent AS SELECT ID FROM Orders");
  const uint32_t checkSum = Table(u"Orders")->GetCheckSum();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Only events added after this point are searched, so an entry from an earlier case with the
    // same codes cannot pass for this one.
    const size_t before = localtest::ReadEvents(*session_).size();
    const int32_t code = ErrorOf(c.Sql);
    EXPECT_GT(code, 0);
    const std::vector<localtest::TReadEvent> events = localtest::ReadEvents(*session_);
    bool logged = false;
    for (size_t i = before; i < events.size(); ++i)
      logged = logged || (events[i].FunctionCode == c.FunctionCode && events[i].ErrorCode == code);
    EXPECT_TRUE(logged) << "logged under " << c.FunctionCode;
    EXPECT_EQ(Table(u"T2"), nullptr);
    EXPECT_EQ(ColumnNames(u"Orders"), (std::vector<std::string>{"ID", "Name", "Qty"}));
    EXPECT_EQ(Table(u"Orders")->GetCheckSum(), checkSum);
    // A failure in the middle of a change must also end the catalog update it had begun.
    EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
    // Exactly zero is expected here, without the spare results the other test allows for, because
    // no SELECT has been run yet in this test.
    EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 0);
  }
  Reopen();
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Orders"), (Rows{"3"}));
}

TEST_F(SchemaTablesTest, APreparedDefinitionRunsAtEachExecution) {
  // The statement is kept and executed three times, which Run cannot do because it prepares a new
  // one at each call.
  std::unique_ptr<TZDBStatementManager> create(db_->PrepareStatement(u"CREATE TABLE P (A INTEGER)"));
  create->Execute();
  EXPECT_NE(Table(u"P"), nullptr);
  EXPECT_EQ(EngineError([&] { create->Execute(); }).GetErrorCode(), 400) << "it exists now";
  Run("DROP TABLE P");
  // The failed execution must leave the prepared statement usable: once P is gone, the same object
  // creates it again.
  create->Execute();
  EXPECT_NE(Table(u"P"), nullptr);
}

TEST_F(SchemaTablesTest, CollationNamesResolveToTheirNumberAndFlags) {
  // The suffixes in any order and case; the base name must be a collation of the configuration.
  TZDBConfig& config = session_->GetConfig();
  // The test reads the entry at index 1, so there must be at least two collations.
  ASSERT_GT(config.GetCollations().GetCount(), 1);
  const TZDBConfigObject* collation = config.GetCollations().GetObject(1);
  const int32_t id = collation->GetID();
  const String base = collation->GetName();
  // The names are kept in variables because the cases store only pointers to their characters. A
  // temporary string would be gone before the loop reads it.
  const String ci = base + u"_CI", aici = base + u"_ai_ci", kiwi = base + u"_KI_WI";
  struct TCase {
    const char16_t* Name;
    int32_t Expected;
  };
  // The value is the collation's number with one flag bit set for each suffix, so the plain name
  // gives the number alone.
  const TCase cases[] = {
      {base.c_str(), id},
      {ci.c_str(), id | CollationIgnoreCase},
      {aici.c_str(), id | CollationIgnoreCase | CollationIgnoreAccent},
      {kiwi.c_str(), id | CollationIgnoreKana | CollationIgnoreWidth},
  };
  for (const TCase& c : cases) EXPECT_EQ(schemastmt::CollationValue(config, c.Name), c.Expected) << ToUtf8(c.Name);
  // The suffix is a valid one here, so it is the unknown base name that has to be refused.
  EXPECT_THROW(schemastmt::CollationValue(config, u"NOPE_CI"), EZDBException);

  // A column declared with the collation keeps it, with its flags.
  Run("CREATE TABLE Names (N VARCHAR(10) COLLATE " + ToUtf8(ci) + ")");
  EXPECT_EQ(Table(u"Names")->GetColumns().FindColumn(u"N", true)->GetCollation(), id | CollationIgnoreCase);
  Run("INSERT INTO Names (N) VALUES ('abc')");
  // The comparison ignores case, so 'ABC' finds the row, while the result still shows the value as
  // it was stored.
  EXPECT_EQ(Run("SELECT N FROM Names WHERE N = 'ABC'"), (Rows{"abc"}));
}

}  // namespace
}  // namespace zdb
