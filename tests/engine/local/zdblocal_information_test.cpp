// The Information schema end to end: tables made through the real database manager of a real local
// session, then read by SQL ("SELECT ... FROM Information.Tables") through prepared statements, as
// the administrator and as users with fewer rights.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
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
#include "engine/local/zdblocal_information.h"
#include "engine/local/zdblocal_system_tables.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using Rows = std::vector<std::string>;

// Runs a real local session against a database named Sales and checks what the Information tables
// return when they are read by SQL. The fixtures build on each other: the first opens the
// database, the next adds a table, two users and a message log, and the last adds helpers for the
// loader tests. A test changes the catalog through the manager or a statement, then compares query
// results, flattened to strings, with literal rows. Tests about rights log out and in on one
// session, so the manager and its already filled tables stay the same while the user changes.
class InformationTest : public localtest::LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    entry_ = AddDatabase(*session_, u"Sales");
    db_ = OpenDatabase(*session_);
  }
  // The managers go first because both were built with a reference to a session and to the
  // engine's file manager, which the base fixture is responsible for. Reversing the order would
  // leave them closing against objects that may be gone.
  void TearDown() override {
    other_.reset();
    db_.reset();
    LocalSessionTest::TearDown();
  }

  // Adds a database entry to the session's configuration inside one BeginUpdate/EndUpdate pair.
  // The name also serves as the path, so two databases of different names get different folders.
  static TZDBDatabaseContainer* AddDatabase(TZDBLocalSessionManager& Session, StringView Name) {
    TZDBConfig& config = Session.GetConfig();
    Session.GetConfigManager().BeginUpdate();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(Name);
    database->SetPath(Name);
    database->GrantDefaultPrivileges();
    // The configuration takes ownership here, so the pointer returned to the caller must not be
    // deleted.
    TZDBDatabaseContainer* entry = config.GetDatabases().AddOwned(std::move(database));
    // Marked before EndUpdate, so that the change is already flagged when the update closes.
    config.SetModified(true);
    Session.GetConfigManager().EndUpdate();
    return entry;
  }
  // A manager of Sales with its Information schema, opened shared for Session.
  std::unique_ptr<TZDBLocalDatabaseManager> OpenDatabase(TZDBLocalSessionManager& Session) {
    // The entry is looked up in the configuration of the session passed in, not taken from entry_,
    // so a second session opens Sales through its own view of the configuration.
    TZDBDatabaseContainer* entry = Session.GetConfig().GetDatabases().FindByName(u"Sales", false) != nullptr
                                       ? static_cast<TZDBDatabaseContainer*>(
                                             Session.GetConfig().GetDatabases().FindByName(u"Sales", false))
                                       : nullptr;
    auto db = std::make_unique<TZDBLocalDatabaseManager>(*entry, true, Session, engine_->GetOSFileManager());
    // Shared, because one test holds Sales open from two sessions at the same time.
    db->Open(ltShared);
    return db;
  }

  // A table of Columns (name, type; VarChar columns 20 long), a primary key on the first column.
  void CreateTable(TZDBLocalDatabaseManager& Db, StringView Name,
                   const std::vector<std::pair<String, int32_t>>& Columns) {
    // From here the new table is pending and has to be finished by exactly one of EndCreateTable
    // or CancelCreateTable. System columns are added before the caller's columns, and these follow
    // in the order given, which later shows as their ordinal position.
    TZDBBaseTable* table = Db.BeginCreateTable(String(Name));
    try {
      table->CreateSystemColumns();
      for (const auto& [column, type] : Columns) {
        if (type == DataTypeCharacter) {
          // 20 is the length and the last argument the scale; the Decimal branch passes 0 for the
          // length and 2 for the scale.
          table->GetColumns().AddColumn(column, DataTypeCharacter, SubTypeVarying, 20, 0);
        } else if (type == DataTypeDecimal) {
          table->GetColumns().AddColumn(column, DataTypeDecimal, 0, 0, 2);
        } else {
          table->GetColumns().AddColumn(column, type);
        }
      }
      table->DynamicCreate();
      Db.EndCreateTable(table);
    } catch (...) {
      // Withdraws the half-made table before rethrowing, so the manager keeps no pending creation
      // while the test still fails with the original error.
      Db.CancelCreateTable(table);
      throw;
    }
  }

  // The rows of a query, each row its visible columns joined by "|" (NULL for a null value).
  static Rows Query(TZDBLocalDatabaseManager& Db, const std::string& Sql) {
    // Declared before the cursor and the row, so these are destroyed in the reverse order: row,
    // cursor, statement. Each one was made by the one before it and must not outlive it.
    std::unique_ptr<TZDBStatementManager> statement(Db.PrepareStatement(FromUtf8(Sql)));
    auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement.get());
    EXPECT_NE(local, nullptr);
    // Has to be set before Execute, which makes the cursor.
    local->WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(local->Execute());
    Rows rows;
    // A statement without a cursor gives no rows, so to the caller it looks the same as a query
    // that found nothing.
    if (cursor == nullptr) return rows;
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(true);
    TZDBCursorColumns& columns = cursor->GetCursorColumns();
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      std::string text;
      bool first = true;
      for (int32_t i = 0; i < columns.GetCount(); ++i) {
        // Columns are walked in the order of the select list, but the value is fetched by the
        // position of the source column in the cursor's own columns. The two positions can differ,
        // so i must not be used to index the row's values.
        const TZDBColumn* source = columns.GetCursorColumn(i)->GetSourceColumn();
        if (source == nullptr || source->GetHidden()) continue;
        const TZDBValue& value = *row->GetValues().GetItem(cursor->GetColumns().IndexOf(source));
        // The separator depends on the flag and not on i, because hidden columns are skipped: if
        // column 0 is hidden, the first visible one still gets no leading bar. A row of Customers
        // and a null becomes "Customers|NULL", so a text value of NULL could not be told from a
        // real null.
        text += (first ? "" : "|") + (value.GetNull() ? std::string("NULL") : ToUtf8(value.GetAsString()));
        first = false;
      }
      rows.push_back(text);
    }
    return rows;
  }
  Rows Query(const std::string& Sql) { return Query(*db_, Sql); }

  // Not owned here; it refers to the session that LoggedInSession returned. Tests change its user
  // by Logout and Login and never replace the object.
  TZDBLocalSessionManager* session_ = nullptr;
  TZDBDatabaseContainer* entry_ = nullptr;
  // Owned by the fixture. A test may reset and reopen it to force a fresh read of the catalog, so
  // references into its catalog must not be kept across that.
  std::unique_ptr<TZDBLocalDatabaseManager> db_;
  // A manager of the same database for a second session; null except in the test that needs two
  // writers.
  std::unique_ptr<TZDBLocalDatabaseManager> other_;
};

// Pins the names and the order of registration. The order matters to other code that fetches a
// table by position, as the next but one test does with index 3.
TEST_F(InformationTest, RegistersTheTwentyFiveTablesInOrderAtTheFirstOpen) {
  TZDBBaseTables& tables = db_->GetCatalogObject().GetInformationSchema()->GetTables();
  const std::vector<std::string> expected = {
      "SchemaObjects", "SchemaDifference", "Dependencies", "Tables", "TemporaryTables", "TablePrivileges",
      "TableColumns", "Constraints", "ConstraintColumns", "Indexes", "IndexColumns", "Triggers",
      "TriggerColumns", "Views", "TemporaryViews", "ViewPrivileges", "ViewColumns", "ViewIndexes",
      "ViewIndexColumns", "Procedures", "ProcedurePrivileges", "ProcedureParams", "Functions",
      "FunctionPrivileges", "FunctionParams"};
  // An assertion that stops the test, because the loop below indexes the expected names by the
  // number of real tables and would run past their end if there were more.
  ASSERT_EQ(tables.GetCount(), static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    TZDBBaseTable& table = *tables.GetBaseTable(i);
    EXPECT_EQ(ToUtf8(table.GetName()), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(table.GetInternalName(), table.GetName());
    EXPECT_TRUE(table.GetSystemObject() && table.GetTemporary() && table.GetReadOnly() && table.GetDynamicCreation());
    // Registration alone must not fill a table: the rows come with the first read.
    EXPECT_FALSE(table.GetTableLoaded() || table.GetAlwaysLoadTable() || table.GetNonCatalogTableLoad());
    EXPECT_EQ(table.GetLockSlot(), 0);
  }
  // A second open registers nothing more, and the stored catalog knows nothing of them.
  db_->Close(false);
  // The reference taken at the top is used again after this reopening, so the count would show a
  // second set of registrations added to the same list, 50 instead of 25.
  db_->Open(ltShared);
  EXPECT_EQ(tables.GetCount(), 25);
}

// Besides the two rows, this shows that the Information tables do not list themselves, and that a
// table which was not published has a null PublishedOn and not some default date.
TEST_F(InformationTest, TablesListsTheTablesOfTheDatabase) {
  CreateTable(*db_, u"Customers", {{u"ID", DataTypeInteger}, {u"Name", DataTypeCharacter}});
  CreateTable(*db_, u"Orders", {{u"ID", DataTypeInteger}});
  EXPECT_EQ(Query("SELECT Name, ReadOnly, Published, PublishedOn FROM Information.Tables ORDER BY Name"),
            (Rows{"Customers|FALSE|FALSE|NULL", "Orders|FALSE|FALSE|NULL"}));
}

// Follows the loaded flag of one table through its whole cycle: unfilled, filled by a read, marked
// stale by a catalog change, filled again. The flag is checked next to the rows because correct
// rows alone would not show whether they were kept or rebuilt.
TEST_F(InformationTest, ATableIsFilledAtItsFirstReadAndAgainAfterTheCatalogChanged) {
  // Index 3 is the fourth registered table, after SchemaObjects, SchemaDifference and
  // Dependencies. The name is asserted next, so a change in the order fails here and not in a
  // confusing way later.
  TZDBBaseTable& tables = *db_->GetCatalogObject().GetInformationSchema()->GetTables().GetBaseTable(3);
  ASSERT_EQ(ToUtf8(tables.GetName()), "Tables");
  CreateTable(*db_, u"Customers", {{u"ID", DataTypeInteger}});
  EXPECT_FALSE(tables.GetTableLoaded());
  EXPECT_EQ(Query("SELECT Name FROM Information.Tables"), (Rows{"Customers"}));
  EXPECT_TRUE(tables.GetTableLoaded());
  // Writing the catalog marks every Information table: the next read sees the new table.
  CreateTable(*db_, u"Orders", {{u"ID", DataTypeInteger}});
  // The flag drops at the write itself, before any query asks for the rows again.
  EXPECT_FALSE(tables.GetTableLoaded());
  EXPECT_EQ(Query("SELECT Name FROM Information.Tables ORDER BY Name"), (Rows{"Customers", "Orders"}));
  // So does a change written by another session of the same database, found when the catalog is read.
  TZDBLocalSessionManager& second = LoggedInSession(u"S2");
  other_ = OpenDatabase(second);
  // Written through the other manager, so nothing in db_ has been told of it. The query below
  // gives three names only if the read looks at the catalog first and then refills the table.
  CreateTable(*other_, u"Returns", {{u"ID", DataTypeInteger}});
  EXPECT_EQ(Query("SELECT Name FROM Information.Tables ORDER BY Name"), (Rows{"Customers", "Orders", "Returns"}));
  // Closing the table's manager (here with the database) drops its rows: the next read fills it again.
  db_->Close(true);
  EXPECT_FALSE(tables.GetTableLoaded());
  db_->Open(ltShared);
  // Customers, Orders and Returns: the tables are stored, so they outlive the closing, while the
  // Information rows do not.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Information.Tables"), (Rows{"3"}));
  // The direct way to mark the tables, without a catalog change and without closing the database.
  db_->ResetInformationTables();
  EXPECT_FALSE(tables.GetTableLoaded());
}

// Filled rows depend on the reader's rights, so they may be reused only for the user they were
// made for. The test reads as the administrator, then as Ann, then as the administrator again,
// through one manager, to catch rows carried over in either direction.
TEST_F(InformationTest, RowsAreMadeForTheUserWhoReadsAndMadeAgainForAnother) {
  CreateTable(*db_, u"Customers", {{u"ID", DataTypeInteger}});
  CreateTable(*db_, u"Salaries", {{u"ID", DataTypeInteger}});
  AddUser(*session_, u"Ann", u"AnnPass1", false);
  TZDBConfig& config = session_->GetConfig();
  TZDBUser* ann = static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Ann", false));
  ASSERT_NE(ann, nullptr);
  // What CREATE USER gives every user: the Public role, which may read the Information schema.
  ann->GrantRole(config.GetSystemUser(), config.GetPublicRole());
  // Tables are found by position in the order of creation: 0 is Customers and 1 is Salaries.
  TZDBBaseTable& customers = *db_->GetCatalogObject().GetDefaultSchema()->GetTables().GetBaseTable(0);
  // Granted on the catalog object in memory, not through the manager, so no statement check or
  // catalog write comes into play here.
  customers.GrantPrivilege(config.GetSystemUser(), ann, PrivilegeSelect);
  // Salaries: nothing for the Public role, so nothing for Ann.
  db_->GetCatalogObject().GetDefaultSchema()->GetTables().GetBaseTable(1)->RevokeAllPrivileges(config.GetPublicRole());

  // This read is needed for the test to mean anything: it leaves the administrator's two rows
  // loaded when Ann logs in.
  EXPECT_EQ(Query("SELECT Name FROM Information.Tables ORDER BY Name"), (Rows{"Customers", "Salaries"}));
  // The same manager, nothing marked in between: Ann must not get the administrator's rows.
  session_->Logout();
  session_->Login(u"Ann", u"AnnPass1");
  EXPECT_EQ(Query("SELECT Name FROM Information.Tables ORDER BY Name"), (Rows{"Customers"}));
  // A second table is read because each one is filled separately; being right for Tables does not
  // prove that column rows follow the user as well.
  EXPECT_EQ(Query("SELECT TableName, Name FROM Information.TableColumns ORDER BY TableName"), (Rows{"Customers|ID"}));
  // Nor the administrator Ann's.
  session_->Logout();
  session_->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  EXPECT_EQ(Query("SELECT Name FROM Information.Tables ORDER BY Name"), (Rows{"Customers", "Salaries"}));
  EXPECT_EQ(Query("SELECT TableName FROM Information.TableColumns ORDER BY TableName"), (Rows{"Customers", "Salaries"}));
}

// ---- privileges ----------------------------------------------------------------------------------

class PrivilegeTest : public InformationTest {
 protected:
  void SetUp() override {
    InformationTest::SetUp();
    // The handler captures this fixture and appends to messages_, so tests can compare the exact
    // texts and their order.
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    CreateTable(*db_, u"Customers", {{u"ID", DataTypeInteger}});
    AddUser(*session_, u"Ann", u"AnnPass1", false);
    AddUser(*session_, u"Bob", u"BobPass1", false);
    // Drops whatever the setup steps reported, so a test sees only the messages of its own calls.
    messages_.clear();
  }
  // Looked up anew on each call. A reference held by a test would dangle once db_ is reset and
  // opened again. Position 0 holds because Customers is the first table created.
  TZDBBaseTable& Customers() { return *db_->GetCatalogObject().GetDefaultSchema()->GetTables().GetBaseTable(0); }
  // The privilege numbers held by Grantee on the table, by its own entries, in entry order.
  std::vector<int32_t> Held(StringView Grantee) {
    std::vector<int32_t> numbers;
    TZDBPrivileges& privileges = Customers().GetPrivileges();
    for (int32_t i = 0; i < privileges.GetCount(); ++i) {
      TZDBPrivilege& entry = *privileges.GetPrivilege(i);
      // Entries are compared by the grantee's own name, so what a user holds through a role is
      // left out. Duplicates are kept: a privilege stored twice would appear twice in the result.
      if (entry.GetGrantedToName() == Grantee) numbers.push_back(entry.GetNumber());
    }
    return numbers;
  }
  void Run(const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
    // The cursor is held only so that it is released, before the statement, when the function
    // returns.
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  std::vector<std::string> messages_;
};

// Granting twice leaves one entry, and revoking twice is no error. Both grant calls still report,
// hence four messages for a single stored entry.
TEST_F(PrivilegeTest, GrantAddsOneEntryPerPrivilegeAndRevokeTakesItBack) {
  db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeSelect, otTable);
  db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeSelect, otTable);
  EXPECT_EQ(Held(u"Ann"), (std::vector<int32_t>{PrivilegeSelect}));
  TZDBPrivileges& privileges = Customers().GetPrivileges();
  // A new entry is appended, so the last one is Ann's, and it records the logged-in user as the
  // grantor.
  EXPECT_EQ(ToUtf8(privileges.GetPrivilege(privileges.GetCount() - 1)->GetGrantedByName()), "Administrator");
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "Granting the privilege Select on the table Customers...",
                           "The privilege Select was granted successfully on the table Customers",
                           "Granting the privilege Select on the table Customers...",
                           "The privilege Select was granted successfully on the table Customers"}));
  db_->RevokePrivilege(u"Ann", u"Customers", PrivilegeSelect, otTable);
  db_->RevokePrivilege(u"Ann", u"Customers", PrivilegeSelect, otTable);
  EXPECT_TRUE(Held(u"Ann").empty());
}

TEST_F(PrivilegeTest, AllGrantsTheObjectsSetAndRevokesEveryPrivilegeOfThatGranteeOnly) {
  db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeAll, otTable);
  db_->GrantPrivilege(u"Bob", u"Customers", PrivilegeAll, otTable);
  // Execute is not part of the set that All stands for on a table. It is granted separately so
  // that the revoke below has something outside that set to remove.
  db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeExecute, otTable);
  const std::vector<int32_t> tableSet = {PrivilegeSelect, PrivilegeInsert, PrivilegeUpdate, PrivilegeDelete,
                                         PrivilegeCreate, PrivilegeAlter,  PrivilegeDrop};
  EXPECT_EQ(Held(u"Bob"), tableSet);
  // For a revoke, All means whatever the grantee holds, not the seven table privileges: if only
  // those were taken, Execute would remain and Held would not be empty.
  db_->RevokePrivilege(u"Ann", u"Customers", PrivilegeAll, otTable);
  EXPECT_TRUE(Held(u"Ann").empty());
  EXPECT_EQ(Held(u"Bob"), tableSet);
}

TEST_F(PrivilegeTest, AGrantIsWrittenToTheCatalogFile) {
  db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeUpdate, otTable);
  // Destroys the manager before a new one is opened, so the privilege found afterwards can only
  // have come from the stored catalog.
  db_.reset();
  db_ = OpenDatabase(*session_);
  EXPECT_EQ(Held(u"Ann"), (std::vector<int32_t>{PrivilegeUpdate}));
}

// The checks run in groups: names that do not resolve, a user who is not an administrator, and a
// closed database. After the first two the privileges are read again to show that a refused call
// changed nothing.
TEST_F(PrivilegeTest, FailedChecksNameTheirStatementAndLeaveTheCatalogAlone) {
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    int32_t Code;
    std::string Text;
  };
  // The calls are stored as closures and run only in the loop, each under a trace naming its case.
  // The third asks for Customers as a view: the name exists, but as another type of object, so it
  // counts as not found.
  std::vector<TCase> cases = {
      {"unknown grantee", [&] { db_->GrantPrivilege(u"Nobody", u"Customers", PrivilegeSelect, otTable); }, 401, "Nobody"},
      {"unknown table", [&] { db_->GrantPrivilege(u"Ann", u"Nothing", PrivilegeSelect, otTable); }, 401, "Nothing"},
      {"a table is no view", [&] { db_->RevokePrivilege(u"Ann", u"Customers", PrivilegeSelect, otView); }, 401,
       "Customers"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const EZDBException error = localtest::EngineError(c.Call);
    EXPECT_EQ(error.GetErrorCode(), c.Code);
    EXPECT_NE(ToUtf8(error.GetErrorMsg()).find(c.Text), std::string::npos) << ToUtf8(error.GetErrorMsg());
  }
  EXPECT_TRUE(Held(u"Ann").empty());
  // No message either, so the names are checked before the first "Granting" text is sent.
  EXPECT_TRUE(messages_.empty());

  // Not an administrator: 502, the text ending with the statement's own form.
  session_->Logout();
  session_->Login(u"Ann", u"AnnPass1");
  // The statement text is built from the arguments, with All kept as one word and not spelled out
  // as the seven privileges.
  EZDBException error = localtest::EngineError([&] { db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeAll, otTable); });
  EXPECT_EQ(error.GetErrorCode(), 502);
  EXPECT_EQ(ToUtf8(error.GetErrorMsg()),
            "Administrator privileges are required to perform this operation (GRANT All ON Customers TO Ann)");
  error = localtest::EngineError([&] { db_->RevokePrivilege(u"Bob", u"Customers", PrivilegeSelect, otTable); });
  EXPECT_EQ(ToUtf8(error.GetErrorMsg()),
            "Administrator privileges are required to perform this operation (REVOKE Select ON Customers FROM Bob)");
  EXPECT_TRUE(Held(u"Ann").empty());

  // A closed database: 402.
  session_->Logout();
  // Back to the administrator, so that missing rights cannot be what the next call fails on.
  session_->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  db_->Close(true);
  error = localtest::EngineError([&] { db_->GrantPrivilege(u"Ann", u"Customers", PrivilegeSelect, otTable); });
  EXPECT_EQ(error.GetErrorCode(), 402);
  EXPECT_NE(ToUtf8(error.GetErrorMsg()).find("(GRANT Select ON Customers TO Ann)"), std::string::npos);
}

// Two privileges for two grantees make four entries. They are checked on the catalog object first
// and then through TablePrivileges, which separates a fault in granting from one in listing.
TEST_F(PrivilegeTest, GrantStatementGrantsEachPrivilegeToEachGranteeAndShowsInTablePrivileges) {
  Run("GRANT SELECT, INSERT ON TABLE Customers TO Ann, Bob");
  EXPECT_EQ(Held(u"Ann"), (std::vector<int32_t>{PrivilegeSelect, PrivilegeInsert}));
  EXPECT_EQ(Held(u"Bob"), (std::vector<int32_t>{PrivilegeSelect, PrivilegeInsert}));
  // The filter leaves out entries the table has from its creation, such as those of Public.
  // Sorting is by the privilege's text, so Insert comes before Select although Held lists Select
  // first.
  EXPECT_EQ(Query("SELECT Privilege, GrantedTo, GrantedBy FROM Information.TablePrivileges "
                  "WHERE GrantedTo = 'Ann' OR GrantedTo = 'Bob' ORDER BY GrantedTo, Privilege"),
            (Rows{"Insert|Ann|Administrator", "Select|Ann|Administrator", "Insert|Bob|Administrator",
                  "Select|Bob|Administrator"}));
  // A user sees the entries granted to itself and to its roles, not those of others.
  TZDBConfig& config = session_->GetConfig();
  // AddUser alone does not make Ann a member of Public, and without that role she could not read
  // the Information schema.
  static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Ann", false))->GrantRole(config.GetSystemUser(), config.GetPublicRole());
  session_->Logout();
  session_->Login(u"Ann", u"AnnPass1");
  // Six rows: Ann's own two and the four of Public. Bob's two are on the same table and must be
  // absent.
  EXPECT_EQ(Query("SELECT Privilege, GrantedTo FROM Information.TablePrivileges ORDER BY GrantedTo, Privilege"),
            (Rows{"Insert|Ann", "Select|Ann", "Delete|Public", "Insert|Public", "Select|Public", "Update|Public"}));
  session_->Logout();
  session_->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  Run("REVOKE ALL PRIVILEGES ON TABLE Customers FROM Ann");
  EXPECT_TRUE(Held(u"Ann").empty());
  EXPECT_EQ(Held(u"Bob"), (std::vector<int32_t>{PrivilegeSelect, PrivilegeInsert}));
}

// ---- loaders ----------------------------------------------------------------------------------------

class InformationLoaderTest : public PrivilegeTest {
 protected:
  void Exec(const std::string& Sql) { Run(Sql); }
  // Customers has one column ID; Kinds adds one column of each kind the type columns describe.
  void CreateKinds() {
    // Built through the manager because the shared CreateTable helper cannot make a column
    // required, which V needs to show Nullable as FALSE.
    TZDBBaseTable* table = db_->BeginCreateTable(u"Kinds");
    try {
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"I", DataTypeInteger);
      table->GetColumns().AddColumn(u"F", DataTypeFloat);
      table->GetColumns().AddColumn(u"D", DataTypeDecimal, 0, 0, 2);
      table->GetColumns().AddColumn(u"V", DataTypeCharacter, SubTypeVarying, 20, 0)->SetRequired(true);
      table->GetColumns().AddColumn(u"B", DataTypeLargeObject, 0, 0, 0);
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      db_->CancelCreateTable(table);
      throw;
    }
  }
  String CollationOf(int32_t ID) { return session_->GetCollationName(ID); }
};

TEST_F(InformationLoaderTest, TypeColumnsAndPositionsOfColumnsAndIndexes) {
  CreateKinds();
  // Asked from the session and not written out, so the expected rows do not depend on which name
  // collation 0 has.
  const std::string collation = ToUtf8(CollationOf(0));
  // Float: precision 16, no scale; Decimal: precision 19 and its scale; Integer: its scale, no
  // precision; VarChar: its length and collation. The first column of a table counts 1.
  // (Collation and Length name functions too: qualified, they are the columns.)
  EXPECT_EQ(Query("SELECT c.Name, c.Type, c.Collation, c.Length, c.Precision, c.Scale, c.BlobCompression, c.Nullable, "
                  "c.OrdinalPos FROM Information.TableColumns c WHERE c.TableName = 'Kinds' ORDER BY c.OrdinalPos"),
            (Rows{"I|Integer|NULL|NULL|NULL|0|NULL|TRUE|1", "F|Float|NULL|NULL|16|NULL|NULL|TRUE|2",
                  "D|Decimal|NULL|NULL|19|2|NULL|TRUE|3", "V|VarChar|" + collation + "|20|NULL|NULL|NULL|FALSE|4",
                  "B|BLOB|NULL|NULL|NULL|NULL|0|TRUE|5"}));
  // The index lists its columns in another order than the table, V before I, so the positions 0
  // and 1 below can only come from the index definition.
  Exec("CREATE INDEX ByVI ON Kinds (V, I DESC)");
  EXPECT_EQ(Query("SELECT TableName, Name, Type, OwnerConstraint FROM Information.Indexes WHERE TableName = 'Kinds'"),
            (Rows{"Kinds|ByVI|Index|NULL"}));
  // Columns of an index count from 0; only character columns have a collation.
  EXPECT_EQ(Query("SELECT i.IndexName, i.ColumnName, i.Descending, i.Collation, i.OrdinalPos FROM Information.IndexColumns i "
                  "WHERE i.TableName = 'Kinds' ORDER BY i.OrdinalPos"),
            (Rows{"ByVI|V|FALSE|" + collation + "|0", "ByVI|I|TRUE|NULL|1"}));
}

TEST_F(InformationLoaderTest, ConstraintsShowTheirKindTargetsActionsAndColumns) {
  // Parent must exist before Child, whose foreign key names it as the target.
  Exec("CREATE TABLE Parent (ID INTEGER, Code VARCHAR(10), CONSTRAINT PK_Parent PRIMARY KEY (ID), "
       "CONSTRAINT U_Code UNIQUE (Code))");
  Exec("CREATE TABLE Child (ID INTEGER, ParentID INTEGER, Qty INTEGER, CONSTRAINT PK_Child PRIMARY KEY (ID), "
       "CONSTRAINT FK_Parent FOREIGN KEY (ParentID) REFERENCES Parent (ID) ON UPDATE RESTRICT, "
       "CONSTRAINT Positive CHECK (Qty > 0))");
  // Each kind fills its own columns: the enforcing index of a key, the target and both actions of a
  // foreign key (the update action under UpdateAction, the delete action, here the default, under
  // DeleteAction), the expression of a check.
  const Rows constraints =
      Query("SELECT TableName, Name, Type, EnforcingIndex IS NULL, TargetTable, TargetTableConstraint, UpdateAction, "
            "DeleteAction, CheckExpr FROM Information.Constraints ORDER BY TableName, Name");
  // The enforcing index is tested only for null, so its name is left open: keys have one, the
  // check has none. The foreign key sets just its update action; with Restrict in one column and
  // No Action in the other, mixing the two up would show.
  EXPECT_EQ(constraints,
            (Rows{"Child|FK_Parent|Foreign Key|FALSE|Parent|PK_Parent|Restrict|No Action|NULL",
                  "Child|PK_Child|Primary Key|FALSE|NULL|NULL|NULL|NULL|NULL",
                  "Child|Positive|Check|TRUE|NULL|NULL|NULL|NULL|(Qty > 0)",
                  "Parent|PK_Parent|Primary Key|FALSE|NULL|NULL|NULL|NULL|NULL",
                  "Parent|U_Code|Unique|FALSE|NULL|NULL|NULL|NULL|NULL"}));
  const Rows texts = Query("SELECT CreateSQL, DropSQL FROM Information.Constraints WHERE Name = 'FK_Parent'");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("FOREIGN KEY"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("DROP CONSTRAINT"), std::string::npos) << texts[0];
  // Columns of keys count from 0; a check constraint has none listed.
  // (ColumnName is also a function's name: qualified, it is the column.)
  EXPECT_EQ(Query("SELECT c.TableName, c.ConstraintName, c.ColumnName, c.OrdinalPos FROM Information.ConstraintColumns c "
                  "ORDER BY c.TableName, c.ConstraintName, c.OrdinalPos"),
            (Rows{"Child|FK_Parent|ParentID|0", "Child|PK_Child|ID|0", "Parent|PK_Parent|ID|0", "Parent|U_Code|Code|0"}));

  // A user without privileges on the table sees nothing of it: no constraint, column, index,
  // trigger, privilege or dependency; an administrator sees all of them.
  Exec("CREATE INDEX ByQty ON Child (Qty)");
  Exec("CREATE TRIGGER Touched AFTER UPDATE ON Child BEGIN END");
  // Bob's entry stays on Child after Public loses its privileges. There is then still something to
  // list for the table, so Ann's count of zero shows that it was hidden from her.
  Run("GRANT SELECT ON TABLE Child TO Bob");
  const char* aboutChild[] = {
      "SELECT COUNT(*) FROM Information.Constraints WHERE TableName = 'Child'",
      "SELECT COUNT(*) FROM Information.ConstraintColumns WHERE TableName = 'Child'",
      "SELECT COUNT(*) FROM Information.TableColumns WHERE TableName = 'Child'",
      "SELECT COUNT(*) FROM Information.Indexes WHERE TableName = 'Child'",
      "SELECT COUNT(*) FROM Information.IndexColumns WHERE TableName = 'Child'",
      "SELECT COUNT(*) FROM Information.Triggers WHERE TableName = 'Child'",
      "SELECT COUNT(*) FROM Information.TablePrivileges WHERE Name = 'Child'",
      // The dependencies of the table and of its parts (a visible table's own rows may still name a
      // dependent part of it, as a foreign key of Child on Parent).
      "SELECT COUNT(*) FROM Information.Dependencies WHERE Name = 'Child' OR ParentName = 'Child'",
  };
  // Each query must find something as the administrator first; otherwise the zeros expected for
  // Ann would prove nothing.
  for (const char* sql : aboutChild) EXPECT_NE(Query(sql), (Rows{"0"})) << sql;
  // Public has privileges on a new table by default, and Ann is about to get that role, so without
  // this she would see Child through it.
  Run("REVOKE ALL PRIVILEGES ON TABLE Child FROM Public");
  TZDBConfig& config = session_->GetConfig();
  static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Ann", false))->GrantRole(config.GetSystemUser(), config.GetPublicRole());
  session_->Logout();
  session_->Login(u"Ann", u"AnnPass1");
  for (const char* sql : aboutChild) EXPECT_EQ(Query(sql), (Rows{"0"})) << sql;
  // Parent has two constraints, which DISTINCT folds into one row. Customers has none, so Parent
  // is all that remains once Child is hidden.
  EXPECT_EQ(Query("SELECT DISTINCT TableName FROM Information.Constraints"), (Rows{"Parent"}));
}

TEST_F(InformationLoaderTest, TriggersAndTheirColumnsCountFromZero) {
  Exec("CREATE TABLE Stock (ID INTEGER, Qty INTEGER, Price INTEGER)");
  Exec("CREATE TRIGGER Added AFTER INSERT ON Stock BEGIN END");
  // The columns are named in the opposite order to the table, where Qty comes before Price. The
  // rows expected below have Price at 0, so the position follows the trigger's list. Added names
  // no columns and therefore has no rows there.
  Exec("CREATE TRIGGER Changed AFTER UPDATE OF Price, Qty ON Stock BEGIN END");
  EXPECT_EQ(Query("SELECT TableName, Name, Enabled, OrdinalPos FROM Information.Triggers ORDER BY OrdinalPos"),
            (Rows{"Stock|Added|TRUE|0", "Stock|Changed|TRUE|1"}));
  EXPECT_EQ(Query("SELECT t.TableName, t.TriggerName, t.ColumnName, t.OrdinalPos FROM Information.TriggerColumns t "
                  "ORDER BY t.OrdinalPos"),
            (Rows{"Stock|Changed|Price|0", "Stock|Changed|Qty|1"}));
}

TEST_F(InformationLoaderTest, AnInformationCollationRebuildsTheTablesOfEveryOpenDatabase) {
  // A database the session itself opened, as SET INFORMATION COLLATE reaches it.
  AddDatabase(*session_, u"Other");
  // The pointer is only borrowed and is not released here. The fixture's own db_ would not do for
  // this test, since it was constructed directly and not opened through the session.
  auto* other = dynamic_cast<TZDBLocalDatabaseManager*>(session_->OpenDatabase(u"Other", ltShared));
  ASSERT_NE(other, nullptr);
  CreateTable(*other, u"Names", {{u"ID", DataTypeInteger}, {u"N", DataTypeCharacter}});
  // The creation text of a character column names its collation, which makes a rebuilt row visible
  // without any change to the catalog.
  const std::string sql = "SELECT CreateSQL FROM Information.TableColumns WHERE Name = 'N'";
  const Rows before = Query(*other, sql);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].find("COLLATE \"UNI\""), std::string::npos) << before[0];
  // Filled once: the next read is answered from the loaded table until the collation changes.
  session_->SetInformationCollation(u"ANSI");
  const Rows after = Query(*other, sql);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("COLLATE \"ANSI\""), std::string::npos) << after[0];
  session_->SetInformationCollation(u"");
  EXPECT_EQ(Query(*other, sql), before);
}

TEST_F(InformationLoaderTest, RoutinesAndTheirParameters) {
  Exec("CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END DESCRIPTION 'doubles'");
  // The result type is DECIMAL(19,2) so that one function shows a scale; Twice returns an integer
  // and must show none.
  Exec("CREATE FUNCTION Half (IN X DECIMAL(19,2)) RETURNS DECIMAL(19,2) BEGIN RETURN X / 2; END");
  Exec("CREATE PROCEDURE Touch (IN X INTEGER, OUT Y FLOAT) BEGIN SET Y = X; END");
  // A function's result shows a scale for Decimal only: Integer has neither precision nor scale.
  EXPECT_EQ(Query("SELECT Name, Description, Implementation, NumParams, Type, \"Precision\", Scale FROM "
                  "Information.Functions ORDER BY Name"),
            (Rows{"Half|NULL|SQL|1|Decimal|19|2", "Twice|doubles|SQL|1|Integer|NULL|NULL"}));
  EXPECT_EQ(Query("SELECT Name, NumParams FROM Information.Procedures"), (Rows{"Touch|2"}));
  // A parameter is described as a column is, not as a function's result: the Integer X has scale 0
  // here, while an Integer result above has a null scale. The last number in each row is the
  // position, counted from 0.
  EXPECT_EQ(Query("SELECT ProcedureName, Name, Mode, Type, \"Precision\", Scale, OrdinalPos FROM "
                  "Information.ProcedureParams ORDER BY OrdinalPos"),
            (Rows{"Touch|X|In|Integer|NULL|0|0", "Touch|Y|Out|Float|16|NULL|1"}));
  // One row for each function, both at position 0, since counting starts again with each routine.
  EXPECT_EQ(Query("SELECT FunctionName, Name, Mode, OrdinalPos FROM Information.FunctionParams ORDER BY FunctionName"),
            (Rows{"Half|X|In|0", "Twice|X|In|0"}));
  const Rows texts = Query("SELECT Definition, CreateSQL, DropSQL FROM Information.Procedures");
  ASSERT_EQ(texts.size(), 1u);
  // Query writes a null value as NULL, so the absence of that word in the joined row shows that
  // all three texts are filled. This works because the procedure's own text does not contain it.
  EXPECT_EQ(texts[0].find("NULL"), std::string::npos) << texts[0];
}

TEST_F(InformationLoaderTest, SchemaObjectsComeAfterWhatTheyDependOn) {
  // The view is listed after the function it calls, although views come before functions otherwise.
  Exec("CREATE FUNCTION Twice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  Exec("CREATE VIEW Doubled AS SELECT Twice(ID) AS D FROM Customers");
  // No ORDER BY on purpose: the order in which the rows were written is the thing being tested.
  const Rows objects = Query("SELECT Name, Type FROM Information.SchemaObjects");
  // Gives the position of a row, or the number of rows if it is missing. The three assertions
  // below must come first, because a missing view would otherwise count as last and the order
  // checks would pass.
  const auto at = [&](const std::string& Row) { return std::find(objects.begin(), objects.end(), Row) - objects.begin(); };
  ASSERT_LT(at("Customers|Table"), static_cast<std::ptrdiff_t>(objects.size()));
  ASSERT_LT(at("Doubled|View"), static_cast<std::ptrdiff_t>(objects.size()));
  ASSERT_LT(at("Twice|Function"), static_cast<std::ptrdiff_t>(objects.size()));
  EXPECT_LT(at("Twice|Function"), at("Doubled|View"));
  EXPECT_LT(at("Customers|Table"), at("Doubled|View"));
  // The view depends on the table and on the function.
  EXPECT_EQ(Query("SELECT Name, Type, DependentType FROM Information.Dependencies WHERE DependentName = 'Doubled' "
                  "ORDER BY Name"),
            (Rows{"Customers|Table|View", "Twice|Function|View"}));
}

// Ann may select from the view but did not create it. She gets its row and its columns, while the
// three texts that would reveal its query come back null.
TEST_F(InformationLoaderTest, AViewOfAnotherOwnerIsListedWithoutItsTexts) {
  Exec("CREATE VIEW Early AS SELECT ID FROM Customers WHERE ID < 4");
  Run("GRANT SELECT ON VIEW Early TO Ann");
  // The administrator created the view and sees the texts, which shows that the nulls in Ann's row
  // come from who is reading and not from texts that were never stored.
  EXPECT_EQ(Query("SELECT Name, Definition IS NULL, CreateSQL IS NULL, DropSQL IS NULL FROM Information.Views"),
            (Rows{"Early|FALSE|FALSE|FALSE"}));
  TZDBConfig& config = session_->GetConfig();
  static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Ann", false))->GrantRole(config.GetSystemUser(), config.GetPublicRole());
  session_->Logout();
  session_->Login(u"Ann", u"AnnPass1");
  EXPECT_EQ(Query("SELECT Name, Definition, CreateSQL, DropSQL FROM Information.Views"), (Rows{"Early|NULL|NULL|NULL"}));
  // Columns of a view count from 1, as those of a table do, unlike the columns of indexes and
  // keys.
  EXPECT_EQ(Query("SELECT ViewName, Name, OrdinalPos FROM Information.ViewColumns"), (Rows{"Early|ID|1"}));
}

TEST_F(InformationLoaderTest, OnlyTheSessionsOwnTemporaryTablesAreListed) {
  TZDBBaseTable* mine = db_->BeginCreateTemporaryTable(u"Scratch", true);
  mine->CreateSystemColumns();
  mine->GetColumns().AddColumn(u"ID", DataTypeInteger);
  mine->DynamicCreate();
  db_->EndCreateTemporaryTable(mine);
  // An engine table, as query execution makes for its results.
  TZDBBaseTable* internal = db_->BeginCreateTemporaryTable(u"Result", false);
  internal->CreateSystemColumns();
  internal->GetColumns().AddColumn(u"ID", DataTypeInteger);
  internal->DynamicCreate();
  db_->EndCreateTemporaryTable(internal);
  EXPECT_EQ(Query("SELECT Name, ReadOnly FROM Information.TemporaryTables"), (Rows{"Scratch|FALSE"}));
  // A temporary table is dropped through the same call as a stored one, and its row must be gone
  // at the next read.
  db_->DropTable(u"Scratch");
  EXPECT_TRUE(Query("SELECT Name FROM Information.TemporaryTables").empty());
}

// A loader that fails on its first call and writes one row on later calls.
int gBrokenCalls = 0;
void LoadBrokenOnce(TZDBBaseTable&, void* Context) {
  // The count goes up even when the call throws, so the second call sees 1 and goes on to write
  // its row.
  if (gBrokenCalls++ == 0) throw EZDBException(100, u"The loader failed");
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  // A row exists only between BeginRow and PostRow; values are set in between, and column 1 is the
  // one the test reads as Name.
  load.BeginRow();
  load.SetText(1, u"Row");
  load.PostRow();
}

TEST_F(InformationLoaderTest, AFailedFillReachesTheStatementAndTheNextReadTriesAgain) {
  gBrokenCalls = 0;
  // Registered after the database was opened, which shows that a table can join the schema late
  // and is still filled at its first read.
  db_->RegisterInformationTable(u"Broken", &TZDBBaseTables::BuildTable, false, LoadBrokenOnce, false);
  TZDBBaseTable* broken = static_cast<TZDBBaseTable*>(
      db_->GetCatalogObject().GetInformationSchema()->GetTables().FindByName(u"Broken", true));
  // Remembered so that the state after the failure can be compared with the state before it.
  TZDBUser* administrator = session_->GetCurrentUser();
  const EZDBException error = localtest::EngineError([&] { Query("SELECT Name FROM Information.Broken"); });
  EXPECT_EQ(ToUtf8(error.GetErrorMsg()), "The loader failed");
  // Had the table been marked as loaded despite the error, the next query would return no rows and
  // the loader would not run again.
  EXPECT_FALSE(broken->GetTableLoaded());
  EXPECT_EQ(session_->GetCurrentUser(), administrator);
  // No change of user may be left open on the session by a fill that ended in an exception; later
  // statements would run with the wrong rights.
  EXPECT_EQ(session_->GetNumCurrentUsers(), 0);
  EXPECT_EQ(Query("SELECT Name FROM Information.Broken"), (Rows{"Row"}));
  // One failed call and one good one: the error was not retried behind the statement's back, and
  // the second read did fill the table.
  EXPECT_EQ(gBrokenCalls, 2);
}

// The password is a distinctive text, so finding it in a row cannot be a coincidence. The
// procedure and the grant give the new user a place in the privilege rows.
TEST_F(InformationLoaderTest, NoInformationTableShowsAStoredPassword) {
  AddUser(*session_, u"Cid", u"Zq7-Very-Secret", true);
  Exec("CREATE PROCEDURE Touch (IN X INTEGER) BEGIN END");
  Run("GRANT EXECUTE ON PROCEDURE Touch TO Cid");
  // Goes through the registered list instead of a fixed set of names, so a table added to that
  // list later is checked without changing this test. SELECT * covers each visible column.
  for (const TZDBInformationTable& table : InformationTables()) {
    SCOPED_TRACE(ToUtf8(table.Name));
    for (const std::string& row : Query("SELECT * FROM Information." + ToUtf8(table.Name)))
      EXPECT_EQ(row.find("Zq7-Very-Secret"), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace zdb
