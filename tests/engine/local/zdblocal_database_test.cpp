// The local database manager on real files: a configuration and a database folder in a fresh
// temporary folder, tables made through CREATE TABLE's Begin and End, rows written through cursors
// the database opens, and the files looked at on disk.

#include "engine/local/zdblocal_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using localtest::EngineError;

// A logged-in Administrator session over a configuration with the database "Sales" (folder Sales
// under the configuration's), and the database's manager, not yet open.
class LocalDatabaseTest : public localtest::LocalSessionTest {
 protected:
  // Each step needs the one before it: the base fixture provides the engine and the folder, the
  // session comes from the engine, the entry from the session's configuration, and the manager
  // from the entry. The manager is left closed so that tests can check the state before the first
  // open.
  void SetUp() override {
    LocalSessionTest::SetUp();
    // Temporary tables keep their files in the engine's folder for them.
    std::filesystem::create_directory(PathUtf8("tmp"));
    engine_->GetSettings().SetTempTablesPath(Path("tmp"));
    session_ = &LoggedInSession();
    // Keeps the status texts in the order they arrive, for SawStatus and for the test that expects
    // none at all.
    session_->OnStatusMessage = [this](const String& Text) { status_.push_back(ToUtf8(Text)); };
    entry_ = AddDatabase(*session_, u"Sales", u"Sales");
    db_ = NewDatabase(*entry_);
  }
  // The manager was built over the session, the configuration entry and the engine's file manager,
  // so it has to go before the base fixture takes those down.
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }

  String Path(const std::string& Name) const { return FromUtf8(dir_ + "/" + Name); }
  std::string PathUtf8(const std::string& Name) const { return dir_ + "/" + Name; }
  // Writes the bytes exactly as given, without line end conversion, and replaces a file that is
  // already there.
  void WriteDiskFile(const std::string& Name, const std::string& Contents) const {
    std::ofstream(PathUtf8(Name), std::ios::binary | std::ios::trunc) << Contents;
  }
  // A database entry added to the configuration through an update of Session.
  static TZDBDatabaseContainer* AddDatabase(TZDBLocalSessionManager& Session, StringView Name, StringView Folder) {
    TZDBConfig& config = Session.GetConfig();
    Session.GetConfigManager().BeginUpdate();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(Name);
    database->SetPath(Folder);
    database->GrantDefaultPrivileges();
    // The configuration takes over the entry; the pointer returned is a plain reference to it,
    // which the fixture keeps in entry_.
    TZDBDatabaseContainer* added = config.GetDatabases().AddOwned(std::move(database));
    config.SetModified(true);
    Session.GetConfigManager().EndUpdate();
    return added;
  }

  // Builds a closed manager for this fixture's session on the disk file manager. The test of the
  // memory database builds its own, because it needs another file manager.
  std::unique_ptr<TZDBLocalDatabaseManager> NewDatabase(TZDBDatabaseContainer& Entry) {
    return std::make_unique<TZDBLocalDatabaseManager>(Entry, false, *session_, engine_->GetOSFileManager());
  }
  // Frees the database manager and makes a new one over the same entry (nothing kept in memory).
  void Reopen() {
    // The old manager is freed before the new one is built. A plain assignment would construct the
    // new manager first, and two managers would share the entry for a moment.
    db_.reset();
    db_ = NewDatabase(*entry_);
    db_->Open(ltShared);
  }

  // Orders (ID Integer, Name VarChar(20)) made through CREATE TABLE.
  void CreateOrders(const String& Name = u"Orders") {
    TZDBBaseTable* table = db_->BeginCreateTable(Name);
    try {
      // The system columns come first and take position 0 of a row, so ID is value 1 and Name is
      // value 2 in the helpers below.
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"ID", DataTypeInteger);
      table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      // Also reached when EndCreateTable fails. The catalog update begun by BeginCreateTable must
      // be given back, or the next change would find the catalog still updating; the caller still
      // gets the exception.
      db_->CancelCreateTable(table);
      throw;
    }
  }
  // Fills the values by position after the system column: ID 3 is stored with the name n3. It
  // therefore fits any table whose first two own columns are an integer and a text, as the
  // temporary tables below have. One row object serves all the inserts and is initialized again
  // before each.
  void InsertRows(const String& Table, std::initializer_list<int32_t> IDs) {
    TZDBCursor* cursor = db_->OpenTable(u"", Table, false, false);
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t id : IDs) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetAsString(u"n" + IntToText(id));
      ASSERT_TRUE(cursor->Insert(*row));
    }
    delete cursor;
  }
  // Reads the first own column of every row and sorts the result, so tests compare which rows
  // exist and not the order in which the cursor delivers them.
  std::vector<int32_t> ReadIDs(const String& Table) {
    TZDBCursor* cursor = db_->OpenQueryTable(u"", Table, true);
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    std::vector<int32_t> ids;
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->ReadRow(*row);
      ids.push_back(row->GetValues().GetItem(1)->GetAsInteger());
    }
    delete cursor;
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The files of the database folder whose names start with Prefix.
  std::set<std::string> Files(const std::string& Prefix, const std::string& Folder = "Sales") const {
    std::set<std::string> names;
    // A missing folder counts as empty instead of making the directory iterator throw, so this may
    // be asked for a folder that does not exist.
    if (!std::filesystem::exists(PathUtf8(Folder))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(PathUtf8(Folder))) {
      const std::string name = entry.path().filename().string();
      // With 0 as its start position rfind can match only at the beginning, which makes this a
      // prefix test. An empty prefix matches every name; a prefix with the dot, such as "Orders.",
      // leaves out tables whose names merely begin alike.
      if (name.rfind(Prefix, 0) == 0) names.insert(name);
    }
    return names;
  }
  // Asks the current manager on each call. A schema or table pointer taken before Reopen must not
  // be used after it.
  TZDBSchema& DefaultSchema() const { return *db_->GetCatalogObject().GetDefaultSchema(); }
  // Gives null for an unknown name, which tests use to show that a table is gone. Session
  // temporary tables are found as well.
  TZDBBaseTable* FindTable(StringView Name) const {
    return db_->GetCatalogObject().FindTable(&DefaultSchema(), Name, nullptr, false, true);
  }
  // Compares whole texts, so a message must match to the last character.
  bool SawStatus(const std::string& Text) const {
    return std::find(status_.begin(), status_.end(), Text) != status_.end();
  }

  // Not owned. It is the session that db_ works for, and the access tests switch its current user.
  TZDBLocalSessionManager* session_ = nullptr;
  // Owned by the session's configuration. Tests change its path and its flags directly to bring
  // the database into a certain state.
  TZDBDatabaseContainer* entry_ = nullptr;
  // Freed in TearDown, and replaced by Reopen and by the memory database test.
  std::unique_ptr<TZDBLocalDatabaseManager> db_;
  std::vector<std::string> status_;
};

// ---- open, close, catalog version ----------------------------------------------------------------

TEST_F(LocalDatabaseTest, OpenCountsUsesAndTheLastCloseClosesTheFiles) {
  EXPECT_FALSE(DiskFileExists("Sales")) << "nothing exists before the first open";
  db_->Open(ltShared);
  db_->Open(ltShared);
  EXPECT_TRUE(DiskFileExists("Sales/ZDBDatabase.ZDBLck"));
  EXPECT_TRUE(DiskFileExists("Sales/ZDBDatabase.ZDBCat"));
  EXPECT_EQ(db_->GetUseCount(), 2);
  // Two opens need two closes. The use count goes from 2 to 1 and then to 0, and only at 0 do the
  // catalog manager and the lock manager close as well.
  db_->Close(false);
  EXPECT_TRUE(db_->GetOpened()) << "one open is still held";
  EXPECT_TRUE(db_->GetCatalogManager().GetOpened());
  db_->Close(false);
  EXPECT_FALSE(db_->GetOpened());
  EXPECT_EQ(db_->GetUseCount(), 0);
  EXPECT_FALSE(db_->GetCatalogManager().GetOpened());
  EXPECT_FALSE(db_->GetDatabaseLockManager().GetOpened());
}

TEST_F(LocalDatabaseTest, ForceCloseClosesWhateverTheUseCount) {
  db_->Open(ltShared);
  db_->Open(ltShared);
  db_->Open(ltShared);
  db_->Close(true);
  EXPECT_FALSE(db_->GetOpened());
  EXPECT_EQ(db_->GetUseCount(), 0);
  db_->Close(false);  // closing a closed database does nothing
  // The count starts again at 1, so nothing is left of the three opens that the forced close
  // ended.
  db_->Open(ltShared);
  EXPECT_EQ(db_->GetUseCount(), 1);
}

TEST_F(LocalDatabaseTest, CatalogVersionAndCharacterSet) {
  // The path is turned to a folder that does not exist. Both getters are expected to answer zero
  // there, without an error.
  entry_->SetPath(u"Missing");
  EXPECT_EQ(db_->GetCatalogVersion(), Currency::FromRaw(0));
  EXPECT_EQ(db_->GetCatalogCharacterSet(), 0);
  EXPECT_FALSE(DiskFileExists("Missing")) << "reading the version creates nothing";

  entry_->SetPath(u"Sales");
  db_->Open(ltShared);
  CreateOrders();
  EXPECT_EQ(db_->GetCatalogVersion(), engine_->GetCatalogVersion());
  db_->Close(false);
  // Closed: read from the files, which are closed again afterwards.
  EXPECT_EQ(db_->GetCatalogVersion(), engine_->GetCatalogVersion());
  // The catalog was created by this session, so it carries the session's character set.
  EXPECT_EQ(db_->GetCatalogCharacterSet(), session_->GetSettings().GetCharacterSet());
  EXPECT_FALSE(db_->GetCatalogManager().GetOpened());
  EXPECT_FALSE(db_->GetDatabaseLockManager().GetOpened());
}

TEST_F(LocalDatabaseTest, AFolderThatCannotBeMadeGives401) {
  // A plain file stands where the path needs a folder, so the database folder below it cannot be
  // created.
  WriteDiskFile("blocker", "x");
  entry_->SetPath(Path("blocker/Sales"));
  const EZDBException e = EngineError([&] { db_->Open(ltShared); });
  EXPECT_EQ(e.GetErrorCode(), 401);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "The path specified for the database Sales does not exist (" + PathUtf8("blocker/Sales") + ")");
  // The failed open must not count as a use, or a later close would not balance.
  EXPECT_FALSE(db_->GetOpened());
  EXPECT_EQ(db_->GetUseCount(), 0);
}

TEST_F(LocalDatabaseTest, ChecksRaiseTheirCodesAndTexts) {
  // One state in which CREATE TABLE is refused: Prepare brings the database into that state, and
  // Code and Message are what the refusal has to give. What appears only in the trace.
  struct TCase {
    const char* What;
    std::function<void()> Prepare;
    int32_t Code;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"closed", [] {}, 402,
       "The database Sales must be open in order to perform this operation (CREATE TABLE Orders)"},
      {"read-only", [&] { db_->Open(ltShared); entry_->SetReadOnly(true); }, 403,
       "The database Sales is read-only and this operation cannot be performed (CREATE TABLE Orders)"},
      {"in a transaction", [&] { db_->Open(ltShared); entry_->StartTransaction(); }, 404,
       "Transaction error: This operation cannot be performed while the database Sales has an active "
       "transaction (CREATE TABLE Orders)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Prepare();
    const EZDBException e = EngineError([&] { db_->BeginCreateTable(u"Orders"); });
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Message);
    // Both flags are reset after every case, whether the case set them or not, and the database is
    // closed by force. Each case thus starts closed, writable and without a transaction, whatever
    // its place in the list.
    entry_->SetReadOnly(false);
    entry_->EndTransaction();
    db_->Close(true);
  }
  db_->Open(ltShared);
  struct TError {
    std::function<void()> Raise;
    int32_t Code;
    std::string Message;
  };
  // CheckTransaction is the reverse of the last case above: it raises 404 because no transaction
  // is active. The other calls raise their error directly and put the text they are given in
  // brackets at the end.
  const std::vector<TError> errors = {
      {[&] { db_->CheckTransaction(u"COMMIT"); }, 404,
       "Transaction error: This operation cannot be performed without an active transaction on the database "
       "Sales (COMMIT)"},
      {[&] { db_->BackupError(u"x"); }, 1300, "Error backing up the database Sales (x)"},
      {[&] { db_->RestoreError(u"x"); }, 1301, "Error restoring the database Sales (x)"},
      {[&] { db_->SaveUpdatesError(u"x"); }, 1304, "Error saving updates for the database Sales (x)"},
      {[&] { db_->LoadUpdatesError(u"x"); }, 1305, "Error loading the updates for the database Sales (x)"},
  };
  for (const TError& c : errors) {
    const EZDBException e = EngineError(c.Raise);
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Message);
  }
}

// ---- CREATE, DROP, RENAME, EMPTY TABLE ------------------------------------------------------------

TEST_F(LocalDatabaseTest, ACreatedTableIsStoredInTheCatalogAndTakesRows) {
  db_->Open(ltShared);
  CreateOrders();
  EXPECT_TRUE(SawStatus("Creating the table Orders..."));
  EXPECT_TRUE(SawStatus("The table Orders was created successfully"));
  EXPECT_EQ(db_->GetLastCreatedTable(), FindTable(u"Orders"));
  EXPECT_TRUE(Files("Orders").empty()) << "the files are made at the first open";
  InsertRows(u"Orders", {3, 1, 2});
  EXPECT_FALSE(Files("Orders").empty());

  // Reading through a new manager shows that the table and its rows come from the files and not
  // from memory.
  Reopen();
  TZDBBaseTable* table = FindTable(u"Orders");
  ASSERT_NE(table, nullptr) << "the catalog file holds the table";
  // Slots are counted from 1: Orders has the first, and Items, created below, gets 2.
  EXPECT_EQ(table->GetLockSlot(), 1);
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2, 3}));
  CreateOrders(u"Items");
  EXPECT_EQ(FindTable(u"Items")->GetLockSlot(), 2) << "the lowest slot no table holds";
}

// The files of Orders are renamed to look like files of a table Items that the catalog does not
// know. Creating Items must then set them aside and not take their rows over.
TEST_F(LocalDatabaseTest, CreatingOverLeftoverFilesKeepsThemAsBackupCopiesAndStartsEmpty) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  db_->Close(false);
  const std::set<std::string> files = Files("Orders.");
  ASSERT_FALSE(files.empty());
  // "Orders" has six characters, so substr(6) keeps the name from the dot on. A file Orders.x
  // becomes Items.x.
  for (const std::string& name : files)
    std::filesystem::rename(PathUtf8("Sales/" + name), PathUtf8("Sales/Items" + name.substr(6)));

  db_->Open(ltShared);
  CreateOrders(u"Items");
  // Listed before the new table is first opened. Since a table's files are made at its first open,
  // a plain Items file found here could only be a leftover that was not moved.
  const std::set<std::string> items = Files("Items.");
  for (const std::string& name : files) {
    const std::string moved = "Items" + name.substr(6);
    EXPECT_EQ(items.count(moved), 0u) << moved << " is no longer in use";
    EXPECT_EQ(items.count(moved + ToUtf8(session_->GetSettings().GetCopyExtension())), 1u)
        << moved << " became a backup copy";
  }
  // This open makes the new files, and none of the two rows in the old ones may show up.
  EXPECT_TRUE(ReadIDs(u"Items").empty());
}

TEST_F(LocalDatabaseTest, ACancelledCreateLeavesNothingAndReleasesTheCatalog) {
  db_->Open(ltShared);
  TZDBBaseTable* table = db_->BeginCreateTable(u"Orders");
  table->CreateSystemColumns();
  // Given up after the system columns and before EndCreateTable, so the table has not reached the
  // schema or the record of the last created table.
  db_->CancelCreateTable(table);
  EXPECT_TRUE(SawStatus("The creation of the table Orders did not complete"));
  EXPECT_EQ(FindTable(u"Orders"), nullptr);
  EXPECT_EQ(db_->GetLastCreatedTable(), nullptr);
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  CreateOrders();  // the catalog update was given back
  Reopen();
  EXPECT_NE(FindTable(u"Orders"), nullptr);
}

TEST_F(LocalDatabaseTest, ADuplicateTableNameFailsAndLeavesTheCatalogAsItWas) {
  db_->Open(ltShared);
  CreateOrders();
  EXPECT_THROW(CreateOrders(), EZDBException);
  // The failed attempt must have returned its catalog update. The checks after it show that the
  // first table still stands alone under its name and can be written.
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  EXPECT_EQ(DefaultSchema().GetTables().GetCount(), 1);
  InsertRows(u"Orders", {1});
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1}));
}

TEST_F(LocalDatabaseTest, DropTableRemovesItsFilesAndCatalogEntry) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  // The rows were inserted to have files made. Without files on disk, finding none after the drop
  // would prove nothing.
  ASSERT_FALSE(Files("Orders.").empty());
  db_->DropTable(u"Orders");
  EXPECT_TRUE(SawStatus("The table Orders was dropped successfully"));
  EXPECT_EQ(FindTable(u"Orders"), nullptr);
  EXPECT_TRUE(Files("Orders.").empty());
  // The catalog in memory no longer has the table; the new manager shows that the catalog file has
  // lost it too.
  Reopen();
  EXPECT_EQ(FindTable(u"Orders"), nullptr);
  const EZDBException e = EngineError([&] { db_->DropTable(u"Orders"); });
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating()) << "a failed drop gives the catalog update back";
}

TEST_F(LocalDatabaseTest, RenameTableMovesItsFilesAndKeepsItsRows) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  // Compared after the rename, so that no file is left behind or lost on the way: each one has to
  // reappear under the new name.
  const size_t fileCount = Files("Orders.").size();
  db_->RenameTable(u"Orders", u"Sales2026");
  EXPECT_TRUE(SawStatus("The table Sales2026 was renamed successfully"));
  EXPECT_TRUE(Files("Orders.").empty());
  EXPECT_EQ(Files("Sales2026.").size(), fileCount);
  Reopen();
  EXPECT_EQ(FindTable(u"Orders"), nullptr);
  EXPECT_EQ(ReadIDs(u"Sales2026"), (std::vector<int32_t>{1, 2}));
  CreateOrders(u"Items");
  EXPECT_THROW(db_->RenameTable(u"Items", u"Sales2026"), EZDBException) << "the new name is taken";
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  EXPECT_NE(FindTable(u"Items"), nullptr);
}

TEST_F(LocalDatabaseTest, EmptyTableRemovesEveryRow) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2, 3});
  db_->EmptyTable(u"Orders", false);
  EXPECT_TRUE(SawStatus("The table Orders was emptied successfully"));
  EXPECT_TRUE(ReadIDs(u"Orders").empty());
  // The emptied table stays usable, and a new row does not bring the old ones back.
  InsertRows(u"Orders", {4});
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{4}));
}

TEST_F(LocalDatabaseTest, AUserWithoutRightsIsRefusedBeforeAnythingChanges) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  TZDBConfig& config = session_->GetConfig();
  // Kept for switching back: the final read has to run with full rights, so that it shows the rows
  // themselves and not what the clerk may see.
  TZDBUser* administrator = session_->GetCurrentUser();
  AddUser(*session_, u"Clerk", u"secret", false);
  auto* clerk = static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Clerk", true));
  // The clerk sees the table (and may read it), nothing more.
  FindTable(u"Orders")->GrantPrivilege(config.GetSystemUser(), clerk, PrivilegeSelect);
  // The user is exchanged within the same session, so the clerk works on the database and the
  // catalog that are already open, and the calls meet the privileges just granted.
  session_->SetCurrentUser(clerk);
  struct TCase {
    const char* What;
    std::function<void()> Call;
    int32_t Code;
  };
  // Emptying a table while ignoring its constraints is refused with 502, unlike the plain call
  // with its 503, so both forms need a case of their own.
  const std::vector<TCase> cases = {
      {"create", [&] { db_->BeginCreateTable(u"Items"); }, 503},
      {"drop", [&] { db_->DropTable(u"Orders"); }, 503},
      {"rename", [&] { db_->RenameTable(u"Orders", u"Items"); }, 503},
      {"empty", [&] { db_->EmptyTable(u"Orders", false); }, 503},
      {"empty ignoring constraints", [&] { db_->EmptyTable(u"Orders", true); }, 502},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(EngineError(c.Call).GetErrorCode(), c.Code);
    // Checked after each case, because an update left open by one refusal would disturb the cases
    // after it.
    EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  }
  session_->SetCurrentUser(administrator);
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(FindTable(u"Items"), nullptr);
}

TEST_F(LocalDatabaseTest, OpeningATableManagerKeepsAReadLockItFoundHeld) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1});
  // Opening a table manager checks for changes under a read lock. That lock must be released again
  // if the opening took it, but must stay if somebody else already held it; the two opens cover
  // one case each.
  TZDBVirtualTableManager* first = db_->OpenTableManager(u"", u"Orders", false);
  TZDBBaseTable& table = *FindTable(u"Orders");
  EXPECT_EQ(table.GetLockState() & lsReadLocked, 0u) << "the change check gave its read lock back";
  // The test itself now holds the read lock, so the second open finds it taken.
  ASSERT_TRUE(first->LockObject(ltRead));
  TZDBVirtualTableManager* second = db_->OpenTableManager(u"", u"Orders", false);
  EXPECT_NE(table.GetLockState() & lsReadLocked, 0u) << "the holder's read lock stays";
  // Both opens are counted on the same use count, so each needs its own Close. The lock is
  // released in between, before the last use ends.
  EXPECT_EQ(second->GetUseCount(), 2);
  second->Close(false, true, true);
  first->UnlockObject(ltRead);
  first->Close(false, true, true);
}

TEST_F(LocalDatabaseTest, DropFailsWhileAnotherSessionHasTheDatabaseOpenAndKeepsEveryFile) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1});
  // Closed here, so that the other session is the only one holding the database when the drop is
  // tried.
  db_->Close(false);
  const std::set<std::string> before = Files("");
  TZDBLocalSessionManager& other = LoggedInSession(u"S2");
  auto* otherEntry = static_cast<TZDBDatabaseContainer*>(other.GetConfig().GetDatabases().FindByName(u"Sales", true));
  // This manager stands over the second session's own configuration entry, not over entry_, so the
  // conflict is a real one between two sessions of one engine.
  TZDBLocalDatabaseManager otherDb(*otherEntry, false, other, engine_->GetOSFileManager());
  otherDb.Open(ltShared);
  // The drop cannot get the database to itself and fails with 300. It has to fail before it
  // touches a file, and it must let go of its own lock manager, as the next checks show.
  EXPECT_EQ(EngineError([&] { db_->Drop(false); }).GetErrorCode(), 300);
  EXPECT_EQ(Files(""), before);
  EXPECT_FALSE(db_->GetDatabaseLockManager().GetOpened());
  EXPECT_EQ(otherDb.OpenTable(u"", u"Orders", true, false)->GetRowCount(), 1) << "the other session reads on";
  otherDb.Close(true);
  // The same call succeeds once the other session has closed the database.
  db_->Drop(false);
  EXPECT_FALSE(DiskFileExists("Sales"));
}

TEST_F(LocalDatabaseTest, AnIsolatedMemoryDatabaseBelongsToItsSessionAndLeavesNoLockFile) {
  TZDBFileManager& memory = engine_->GetMemoryDatabaseFileManager();
  entry_->SetInMemory(true);
  entry_->SetSessionIsolation(true);
  db_.reset();  // one manager per entry: the entry holds the manager's catalog
  db_ = std::make_unique<TZDBLocalDatabaseManager>(*entry_, false, *session_, memory);
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(DiskFileExists("Sales")) << "nothing on disk";

  TZDBLocalSessionManager& other = LoggedInSession(u"S2");
  auto* otherEntry = static_cast<TZDBDatabaseContainer*>(other.GetConfig().GetDatabases().FindByName(u"Sales", true));
  // The second session has its own entry object, so the two flags set on entry_ have to be set
  // here again.
  otherEntry->SetInMemory(true);
  otherEntry->SetSessionIsolation(true);
  {
    TZDBLocalDatabaseManager otherDb(*otherEntry, false, other, memory);
    otherDb.Open(ltShared);
    EXPECT_EQ(otherDb.GetCatalogObject().FindTable(otherDb.GetCatalogObject().GetDefaultSchema(), u"Orders", nullptr,
                                                   false, true),
              nullptr)
        << "the other session has a catalog of its own";
    // Both sessions use the same database name and the same memory file manager, so it is the
    // different lock file names that keep them apart.
    EXPECT_NE(otherDb.GetDatabaseLockManager().GetFullFileName(), db_->GetDatabaseLockManager().GetFullFileName());
  }
  // The name is taken while the database is open. The check that the file exists gives meaning to
  // its absence after the close.
  const String lockFile = db_->GetDatabaseLockManager().GetFullFileName();
  ASSERT_TRUE(memory.FileExists(lockFile, true));
  db_->Close(false);
  EXPECT_FALSE(memory.FileExists(lockFile, true)) << "an isolated memory database drops its lock file at close";
}

// ---- temporary tables ----------------------------------------------------------------------------

TEST_F(LocalDatabaseTest, EngineTemporaryTablesGetNumberedNamesAndNeverReachTheCatalogFile) {
  db_->Open(ltShared);
  std::vector<TZDBBaseTable*> tables;
  for (int i = 0; i < 2; ++i) {
    // With false as the second argument the table is one of the engine's own: its name gets a
    // number and no status is sent. The session tables in the tests below pass true and keep the
    // name as given.
    TZDBBaseTable* table = db_->BeginCreateTemporaryTable(u"Result", false);
    table->CreateSystemColumns();
    table->GetColumns().AddColumn(u"ID", DataTypeInteger);
    table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
    table->DynamicCreate();
    db_->EndCreateTemporaryTable(table);
    tables.push_back(table);
  }
  EXPECT_EQ(tables[0]->GetName(), u"Result1");
  EXPECT_EQ(tables[1]->GetName(), u"Result2");
  EXPECT_TRUE(tables[0]->GetTemporary());
  EXPECT_NE(tables[0]->GetInternalName(), tables[1]->GetInternalName());
  EXPECT_TRUE(status_.empty()) << "engine tables send no status";

  TZDBBaseTable* unnamed = db_->BeginCreateTemporaryTable(u"", false);
  // Without a base name there is nothing to number, so the table goes by its unique internal name.
  EXPECT_EQ(unnamed->GetName(), unnamed->GetInternalName());
  db_->CancelCreateTemporaryTable(unnamed);

  TZDBVirtualTableManager* manager = db_->OpenTableManager(u"", u"Result1", true);
  EXPECT_EQ(manager->GetUseCount(), 1);
  manager->Close(false, true, true);
  // The table manager is removed before the table it works on, so that it does not outlive it.
  db_->GetTableManagers()->Remove(*tables[0]);
  db_->RemoveTemporaryTable(tables[0]);
  // The pointer is passed by reference and cleared. A null pointer, as passed below, is accepted
  // and does nothing.
  EXPECT_EQ(tables[0], nullptr);
  EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 1);
  TZDBBaseTable* none = nullptr;
  db_->RemoveTemporaryTable(none);

  // The second engine table was never removed by hand. It must not come back from the catalog
  // file, neither as a temporary nor as a stored table.
  Reopen();
  EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 0);
  EXPECT_EQ(DefaultSchema().GetTables().GetCount(), 0);
}

TEST_F(LocalDatabaseTest, ResultSetTablesGetTheQueryResultTableManager) {
  db_->Open(ltShared);
  TZDBBaseTable* table = db_->BeginCreateTemporaryTable(u"", false);
  table->CreateSystemColumns();
  // This mark decides which manager the table gets. An ordinary table such as Orders, checked
  // below, must get a manager of another type.
  table->SetResultSet(true);
  db_->EndCreateTemporaryTable(table);
  TZDBTableManager* manager = db_->GetTableManagers()->GetTableManager(*table);
  EXPECT_NE(dynamic_cast<TZDBQueryResultTableManager*>(manager), nullptr);
  CreateOrders();
  EXPECT_EQ(dynamic_cast<TZDBQueryResultTableManager*>(db_->GetTableManagers()->GetTableManager(*FindTable(u"Orders"))),
            nullptr);
}

TEST_F(LocalDatabaseTest, ASessionTemporaryTableVanishesWithItsFilesAtClose) {
  db_->Open(ltShared);
  CreateOrders();
  TZDBBaseTable* table = db_->BeginCreateTemporaryTable(u"Scratch", true);
  table->CreateSystemColumns();
  table->GetColumns().AddColumn(u"ID", DataTypeInteger);
  table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
  table->DynamicCreate();
  db_->EndCreateTemporaryTable(table);
  EXPECT_TRUE(SawStatus("The temporary table Scratch was created successfully"));
  // The files of a temporary table are named after this unique name and lie in the folder for
  // temporary tables, not in the database folder.
  const std::string internal = ToUtf8(table->GetInternalName());
  InsertRows(u"Scratch", {7, 8});
  EXPECT_EQ(ReadIDs(u"Scratch"), (std::vector<int32_t>{7, 8}));
  EXPECT_FALSE(Files(internal, "tmp").empty());

  // A rename changes the name only: the files keep their unique name.
  db_->RenameTable(u"Scratch", u"Notes");
  EXPECT_EQ(ToUtf8(table->GetInternalName()), internal);
  EXPECT_EQ(ReadIDs(u"Notes"), (std::vector<int32_t>{7, 8}));

  // A second open raises the use count to 2. The first close leaves it at 1 and the table must
  // survive; the second close ends the last use and removes the table with its files.
  db_->Open(ltShared);
  db_->Close(false);
  EXPECT_NE(FindTable(u"Notes"), nullptr) << "still open once";
  db_->Close(false);
  EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 0);
  EXPECT_TRUE(Files(internal, "tmp").empty());
  EXPECT_TRUE(Files("", "tmp").empty());
  EXPECT_EQ(DefaultSchema().GetTables().GetCount(), 1) << "stored tables stay";
}

TEST_F(LocalDatabaseTest, DroppingASessionTemporaryTableDeletesItsFiles) {
  db_->Open(ltShared);
  TZDBBaseTable* table = db_->BeginCreateTemporaryTable(u"Scratch", true);
  table->CreateSystemColumns();
  table->GetColumns().AddColumn(u"ID", DataTypeInteger);
  table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
  table->DynamicCreate();
  db_->EndCreateTemporaryTable(table);
  const std::string internal = ToUtf8(table->GetInternalName());
  InsertRows(u"Scratch", {1});
  // Opening the table for the insert made its files, so the check after the drop has something to
  // miss.
  EXPECT_FALSE(Files(internal, "tmp").empty());
  db_->DropTable(u"Scratch");
  EXPECT_TRUE(Files(internal, "tmp").empty());
  EXPECT_EQ(FindTable(u"Scratch"), nullptr);
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
}

// ---- ALTER TABLE ----------------------------------------------------------------------------------

// Orders with a new column Status VarChar(10) through ALTER TABLE's Begin, the maintenance copy and
// End, the rows rebuilt; Required makes the new column NOT NULL (which the existing rows fail).
void AlterAddStatus(TZDBLocalDatabaseManager& Db, bool Required) {
  TZDBBaseTable* existing = Db.BeginAlterTable(u"Orders");
  // The copy takes the changes while the existing table keeps its definition. EndAlterTable or
  // CancelAlterTable must follow, and either one ends both the copy and the catalog update.
  TZDBBaseTable* copy = Db.CreateMaintenanceTable(*existing);
  try {
    TZDBColumn* status = copy->GetColumns().AddColumn(u"Status", DataTypeCharacter, SubTypeVarying, 10, 0);
    // Marks the column as having no place in the old rows. The rebuild has nothing to copy for it,
    // so the value becomes NULL, which a required column does not accept.
    status->SetOldPosition(-1);
    status->SetRequired(Required);
    // The test edits the copy directly, so it has to state by itself what changed. These flags ask
    // for the rows to be rebuilt; a state of 0, as in a later test, leaves them alone.
    copy->SetAlterState(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
  } catch (...) {
    Db.CancelAlterTable(existing, copy);
    throw;
  }
  // Stands outside the try block because a failing EndAlterTable cleans up by itself. The test of
  // the failed alter checks that no copy and no catalog update remain.
  Db.EndAlterTable(existing, copy);
}

TEST_F(LocalDatabaseTest, AlterTableRebuildsTheRowsIntoTheNewDefinition) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2, 3});
  AlterAddStatus(*db_, false);
  EXPECT_TRUE(SawStatus("Altering the table Orders..."));
  EXPECT_TRUE(SawStatus("The table Orders was altered successfully"));
  EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 0) << "the maintenance copy is gone";
  EXPECT_FALSE(FindTable(u"Orders")->GetMaintaining());
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  EXPECT_TRUE(Files("", "tmp").empty()) << "no file of the copy is left";
  // Anything in the database folder must belong to Orders or to the database itself, so a file
  // left from building the new rows is reported by name.
  for (const std::string& name : Files(""))
    EXPECT_TRUE(name.rfind("Orders.", 0) == 0 || name.rfind("ZDBDatabase.", 0) == 0) << name << " is left over";

  Reopen();
  TZDBBaseTable* table = FindTable(u"Orders");
  ASSERT_NE(table->GetColumns().FindColumn(u"Status", false), nullptr) << "the catalog file holds the new column";
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2, 3}));
  TZDBCursor* cursor = db_->OpenQueryTable(u"", u"Orders", true);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->First();
  cursor->ReadRow(*row);
  // One system column, ID, Name and the new Status make four, with Status at position 3.
  EXPECT_EQ(row->GetValues().GetCount(), 4);
  EXPECT_TRUE(row->GetValues().GetItem(3)->GetNull());
  delete cursor;
  // The helper sets only ID and Name. The insert still succeeds because Status is not required.
  InsertRows(u"Orders", {4});
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(LocalDatabaseTest, AFailedAlterLeavesTheTableAndItsRowsAsTheyWere) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  // Taken before the attempt, so that the comparison afterwards shows the definition itself to be
  // unchanged, not just its columns.
  const uint32_t checkSum = FindTable(u"Orders")->GetCheckSum();
  EXPECT_THROW(AlterAddStatus(*db_, true), EZDBException) << "the existing rows have no Status";
  EXPECT_TRUE(SawStatus("The alteration of the table Orders did not complete"));
  EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 0);
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  EXPECT_TRUE(Files("", "tmp").empty());
  for (const std::string& name : Files(""))
    EXPECT_TRUE(name.rfind("Orders.", 0) == 0 || name.rfind("ZDBDatabase.", 0) == 0)
        << name << ": the files built for the new definition are deleted";
  EXPECT_EQ(FindTable(u"Orders")->GetColumns().FindColumn(u"Status", false), nullptr);
  EXPECT_EQ(FindTable(u"Orders")->GetCheckSum(), checkSum);
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2}));
  // The rows are read once more through a new manager, since the catalog file and the table files
  // must also have stayed as they were.
  Reopen();
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2}));
}

TEST_F(LocalDatabaseTest, AnAlterWithoutRebuildRewritesTheCatalogAndTheChecksumOnly) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2});
  // The user version changed below is part of the definition that the checksum covers, so the
  // checksum must differ afterwards.
  const uint32_t oldCheckSum = FindTable(u"Orders")->GetCheckSum();
  TZDBBaseTable* existing = db_->BeginAlterTable(u"Orders");
  TZDBBaseTable* copy = db_->CreateMaintenanceTable(*existing);
  EXPECT_TRUE(existing->GetMaintaining());
  copy->SetUserVersion(Currency::FromRaw(30000));
  // No flag is set, so the rows are not rebuilt and the existing files stay in use under the new
  // checksum.
  copy->SetAlterState(0);
  db_->EndAlterTable(existing, copy);
  // EndAlterTable clears the caller's pointer, because the maintenance copy does not exist any
  // more.
  EXPECT_EQ(copy, nullptr);
  EXPECT_NE(FindTable(u"Orders")->GetCheckSum(), oldCheckSum);

  // The files carry the new checksum: the table opens with its rows after a fresh read of the catalog.
  Reopen();
  EXPECT_EQ(FindTable(u"Orders")->GetUserVersion(), Currency::FromRaw(30000));
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2}));
}

// A check added while another is dropped is still tested against the existing rows.
TEST_F(LocalDatabaseTest, ACheckAddedWhileAnotherIsDroppedIsTestedAgainstTheRows) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1, 2, 3});
  // Remembered and not assumed to be zero; the failed alter must bring back just this number.
  const int32_t constraints = FindTable(u"Orders")->GetConstraints().GetCount();
  TZDBBaseTable* existing = db_->BeginAlterTable(u"Orders");
  TZDBBaseTable* copy = db_->CreateMaintenanceTable(*existing);
  try {
    auto constraint = std::make_unique<TZDBConstraint>(copy->GetConfig(), copy->GetCatalog());
    constraint->SetName(u"CK_Small");
    constraint->SetConstraintType(ctCheck);
    // Of the rows 1, 2 and 3 the first two meet the condition and the third does not, so testing
    // the existing rows has to fail.
    copy->GetConstraints().AddOwned(std::move(constraint))->SetCheckText(u"ID < 3");
    // Both flags are set together, for a check added and a check dropped. The mark for the dropped
    // one must not keep the added one from being tested.
    copy->SetAlterState(AlterStates({asConstraintsAltered, asCheckConstraintAdded, asCheckConstraintDropped}));
  } catch (...) {
    db_->CancelAlterTable(existing, copy);
    throw;
  }
  EXPECT_THROW(db_->EndAlterTable(existing, copy), EZDBException) << "row 3 breaks the new check";
  EXPECT_EQ(FindTable(u"Orders")->GetConstraints().GetCount(), constraints);
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  EXPECT_EQ(ReadIDs(u"Orders"), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(LocalDatabaseTest, ACancelledAlterDropsTheCopyAndReleasesTheCatalog) {
  db_->Open(ltShared);
  CreateOrders();
  TZDBBaseTable* existing = db_->BeginAlterTable(u"Orders");
  TZDBBaseTable* copy = db_->CreateMaintenanceTable(*existing);
  // The copy bears the name of the table it stands for, and only its internal name tells the two
  // apart.
  EXPECT_EQ(copy->GetName(), u"Orders");
  EXPECT_NE(copy->GetInternalName(), u"Orders");
  db_->CancelAlterTable(existing, copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_FALSE(existing->GetMaintaining());
  EXPECT_EQ(DefaultSchema().GetTemporaryTables().GetCount(), 0);
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
  // Here the Begin itself fails, so there is no copy to cancel. It has to give the catalog update
  // back on its own.
  EXPECT_EQ(EngineError([&] { db_->BeginAlterTable(u"Nowhere"); }).GetErrorCode() > 0, true);
  EXPECT_FALSE(db_->GetCatalogManager().GetUpdating());
}

// ---- DROP and RENAME DATABASE --------------------------------------------------------------------

TEST_F(LocalDatabaseTest, DropDeletesTheFolderUnlessContentsAreKept) {
  db_->Open(ltShared);
  CreateOrders();
  InsertRows(u"Orders", {1});
  // The database is closed before the drop, and the files listed next are what keeping the
  // contents has to preserve.
  db_->Close(false);
  const std::set<std::string> before = Files("");
  db_->Drop(true);
  EXPECT_EQ(Files(""), before) << "KEEP CONTENTS leaves every file";
  db_->Drop(false);
  EXPECT_FALSE(DiskFileExists("Sales"));
  db_->Drop(false);  // nothing left to drop
}

TEST_F(LocalDatabaseTest, RenameKeepsTheFolderAndFailsWhileAnotherSessionHasItOpen) {
  db_->Open(ltShared);
  CreateOrders();
  db_->Close(false);
  const std::set<std::string> before = Files("");
  db_->Rename(u"Revenue");
  // The rename changes the name in the entry only. The folder path is a separate value, so the
  // files stay where they are.
  EXPECT_EQ(entry_->GetName(), u"Revenue");
  EXPECT_EQ(Files(""), before);
  EXPECT_FALSE(db_->GetDatabaseLockManager().GetOpened());

  // Another session of the process holds the database open: no exclusive lock for the rename.
  TZDBLocalSessionManager& other = LoggedInSession(u"S2");
  // The second session finds the database under its old name in its own configuration. Both
  // entries lead to the same folder and so to the same lock file.
  TZDBDatabaseContainer* otherEntry =
      static_cast<TZDBDatabaseContainer*>(other.GetConfig().GetDatabases().FindByName(u"Sales", true));
  {
    TZDBLocalDatabaseManager otherDb(*otherEntry, false, other, engine_->GetOSFileManager());
    otherDb.Open(ltShared);
    // The refused rename must leave the name as it was and release the lock manager, so that the
    // same call can succeed after the other session closes.
    EXPECT_EQ(EngineError([&] { db_->Rename(u"Again"); }).GetErrorCode(), 300);
    EXPECT_EQ(entry_->GetName(), u"Revenue");
    EXPECT_FALSE(db_->GetDatabaseLockManager().GetOpened());
    otherDb.Close(false);
  }
  db_->Rename(u"Again");
  EXPECT_EQ(entry_->GetName(), u"Again");
}

TEST_F(LocalDatabaseTest, OpeningAMissingTableIsLoggedAndLeavesNothingOpen) {
  db_->Open(ltShared);
  EXPECT_THROW(db_->OpenTable(u"", u"Nowhere", false, false), EZDBException);
  // The failed open must have written its event last, with the code for opening a table.
  const std::vector<localtest::TReadEvent> events = localtest::ReadEvents(*session_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, ZDB_FUNCTION_OPEN_TABLE);
  // A single close is enough, because the failed OpenTable did not add a use that would keep the
  // database open.
  db_->Close(false);
  // Orders was never created here, yet the error is 402. The check for an open database comes
  // before the search for the table.
  const EZDBException e = EngineError([&] { db_->OpenTable(u"", u"Orders", false, false); });
  EXPECT_EQ(e.GetErrorCode(), 402);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "The database Sales must be open in order to perform this operation (OPEN TABLE Orders)");
}

}  // namespace
}  // namespace zdb
