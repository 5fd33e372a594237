// The Configuration database's tables read through real sessions made with their configuration
// information: what each user is shown, that no stored password is ever shown, that the session's own
// databases stay out of the Databases table, and the file tables of the chosen stores.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/foundation/zdbstring_compare.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

namespace fs = std::filesystem;
using TRows = std::vector<std::map<std::string, std::string>>;

// Sets up sessions on one shared engine and compares what they read from the Configuration
// database's tables. Admin() is the session that prepares each test: helpers and tests create
// users, stores, databases, jobs and modules through its Begin and End pairs. Read then turns a
// table into text rows, and Column narrows them to one column. InformedSession opens further
// sessions under other users, so that the same table can be compared between an administrator and
// an ordinary user.
class ConfigurationTablesTest : public LocalSessionTest {
 protected:
  // A logged-in session that has the Configuration database's tables.
  TZDBLocalSessionManager& InformedSession(const String& Name, const String& User, const String& Password) {
    // The session lives on the heap, so it keeps its address when sessions_ grows. The reference
    // returned here and the pointer kept in admin_ stay valid after later calls.
    sessions_.push_back(std::make_unique<TZDBLocalSessionManager>(*engine_, false, true));
    TZDBLocalSessionManager& session = *sessions_.back();
    session.Open(u"P", Name, u"Test session");
    session.Login(User, Password);
    return session;
  }
  TZDBLocalSessionManager& Admin() {
    // Made on first use and then reused, so all the preparation of a test goes through one session
    // and its configuration. A test that needs a second administrator session makes it with
    // InformedSession under another name.
    if (admin_ == nullptr) admin_ = &InformedSession(u"S1", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    return *admin_;
  }

  // Every row of a Configuration table, column name to text ("NULL" for a NULL).
  static TRows Read(TZDBLocalSessionManager& Session, const String& Table) {
    auto* database = dynamic_cast<TZDBLocalDatabaseManager*>(Session.GetConfigDatabaseManager());
    // ASSERT_NE cannot be used in a function that returns a value. The failure is recorded here,
    // and the return below keeps a null manager from being used.
    EXPECT_NE(database, nullptr);
    TRows rows;
    if (database == nullptr) return rows;
    // The table is opened anew on each call, so a later Read can show changes made since the last
    // one. An exception from the opening goes through to the caller, which the migrator test
    // expects. The row is declared after the cursor and is therefore freed before it.
    std::unique_ptr<TZDBCursor> cursor(database->OpenTable(u"", Table, true, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(true);
    TZDBColumns& columns = cursor->GetColumns();
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      std::map<std::string, std::string> values;
      for (int32_t i = 0; i < columns.GetCount(); ++i) {
        const TZDBValue& value = *row->GetValues().GetItem(i);
        // NULL is asked for first, so that a NULL and an empty text stay different in the result.
        values[Utf8(columns.GetColumn(i)->GetName())] = value.GetNull() ? "NULL" : Utf8(value.GetAsString());
      }
      rows.push_back(std::move(values));
    }
    return rows;
  }
  // Keeps the order of the rows as read; tests that do not fix an order sort the result. at()
  // throws for a column the table does not have, so a misspelt or removed column fails the test
  // instead of giving empty text.
  static std::vector<std::string> Column(const TRows& Rows, const std::string& Name) {
    std::vector<std::string> values;
    for (const auto& row : Rows) values.push_back(row.at(Name));
    return values;
  }

  // Creates the store as the administrator and returns the configuration's entry, looked up by
  // name again after EndCreateStore. Only a remote store gets an address, a user and the two
  // secrets, so a local store serves as the case without a stored password.
  TZDBStore& AddStore(const String& Name, int32_t Type, const String& StorePath) {
    TZDBStore* store = Admin().BeginCreateStore(Name);
    store->SetStoreType(Type);
    store->SetPath(StorePath);
    if (Type == StoreTypeRemote) {
      store->SetAddress(u"127.0.0.1");
      store->SetUserName(u"far");
      // The two secrets are different words that occur in no other value of the store, so a search
      // through the columns can tell which one leaked.
      store->SetPassword(u"hunter2");
      store->SetEncryptionPassword(u"blowfish-key");
    }
    Admin().EndCreateStore(store);
    return static_cast<TZDBStore&>(*Admin().GetConfig().GetStores().FindByName(Name, true));
  }

  // Writes the entry straight into the configuration within one update, and marks the
  // configuration modified before the update ends. The name serves as the folder path too: Sales
  // gets the path Sales.
  void AddDatabase(const String& Name) {
    TZDBConfig& config = Admin().GetConfig();
    Admin().GetConfigManager().BeginUpdate();
    auto database = std::make_unique<TZDBDatabaseContainer>(&config);
    database->SetName(Name);
    database->SetPath(Name);
    database->GrantDefaultPrivileges();
    config.GetDatabases().AddOwned(std::move(database));
    config.SetModified(true);
    Admin().GetConfigManager().EndUpdate();
  }

  // Not owned: points to a session held by sessions_, and is null until Admin() is first called.
  TZDBLocalSessionManager* admin_ = nullptr;
};

// The tables are made in one catalog update: the catalog file then holds the whole catalog the session
// has in memory, every table in the order of creation under its own lock slot, and reading it back
// changes nothing.
TEST_F(ConfigurationTablesTest, TheCatalogFileHoldsEveryTableAsMade) {
  auto* database = dynamic_cast<TZDBLocalDatabaseManager*>(Admin().GetConfigDatabaseManager());
  ASSERT_NE(database, nullptr);
  auto& catalog = dynamic_cast<TZDBCatalog&>(database->GetCatalog());
  // Gives the bytes of the catalog as it stands in memory. The length is passed explicitly because
  // Unicode text contains zero bytes, which would otherwise end the string early.
  auto image = [&] {
    TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
    catalog.Save(stream, false);
    return std::string(reinterpret_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
  };
  const std::string made = image();
  // A cancelled update of a modified catalog reads the file back.
  TZDBCatalogManager& manager = database->GetCatalogManager();
  manager.BeginUpdate();
  // Only the flag is set and no definition is touched, so the catalog read back from the file must
  // give the same bytes as before.
  catalog.SetModified(true);
  manager.CancelUpdate();
  EXPECT_EQ(image(), made);

  // The comparison below goes by position. A new configuration table has to be entered here at its
  // place in the order of creation, not at the end by habit.
  const std::vector<std::string> names = {
      "DataTypes", "Collations", "Modules", "TextFilters", "WordGenerators", "Migrators", "MigratorParams",
      "MigratorTables", "MigratorViews", "MigratorFunctions", "MigratorProcedures", "LogEvents", "Backups",
      "ServerSessions", "ServerSessionLocks", "ServerSessionStatistics", "Updates", "Users", "Roles", "UserRoles",
      "Databases", "DatabasePrivileges", "Jobs", "Stores", "Files", "StorePrivileges"};
  TZDBBaseTables& tables = catalog.GetDefaultSchema()->GetTables();
  std::vector<std::string> found;
  std::vector<int32_t> slots;
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    found.push_back(Utf8(tables.GetObject(i)->GetName()));
    slots.push_back(static_cast<TZDBBaseTable*>(tables.GetObject(i))->GetLockSlot());
  }
  EXPECT_EQ(found, names);
  // Strictly rising slots prove two things at once: the order of creation, and that no two tables
  // share a slot. Slots 1, 2, 2 would fail at the third table, whose name is then printed.
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_GT(slots[i], slots[i - 1]) << found[i];
  // A table can still be filled after the catalog was read back. A fresh configuration holds just
  // these two users.
  EXPECT_EQ(Column(Read(Admin(), u"Users"), "Name"), (std::vector<std::string>{"System", "Administrator"}));
}

TEST_F(ConfigurationTablesTest, UsersNeverShowAStoredPasswordAndOthersSeeOnlyThemselves) {
  // The setting that speaks for showing passwords is on, and still the Password column has to be
  // NULL and the CREATE statement has to be free of the password's text.
  engine_->GetSettings().SetShowPasswords(true);
  // A new user holds the Public role, through which every user reads these tables.
  TZDBUser* ann = Admin().BeginCreateUser(u"Ann");
  ann->SetPassword(u"ann-secret");
  Admin().EndCreateUser(ann);
  const TRows all = Read(Admin(), u"Users");
  std::vector<std::string> names = Column(all, "Name");
  std::sort(names.begin(), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Ann"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Administrator"), names.end());
  for (const auto& row : all) {
    SCOPED_TRACE(row.at("Name"));
    EXPECT_EQ(row.at("Password"), "NULL");
    EXPECT_EQ(row.at("CreateSQL").find("ann-secret"), std::string::npos);
  }

  TZDBLocalSessionManager& annSession = InformedSession(u"S2", u"Ann", u"ann-secret");
  // The same table gave the administrator several rows; Ann gets her own and no other.
  EXPECT_EQ(Column(Read(annSession, u"Users"), "Name"), std::vector<std::string>{"Ann"});
  const TRows granted = Read(annSession, u"UserRoles");
  // Without this check an empty table would pass, since the loop below would have nothing to
  // compare.
  EXPECT_FALSE(granted.empty());
  for (const auto& row : granted) EXPECT_EQ(row.at("GrantedTo"), "Ann");
  const std::vector<std::string> roles = Column(Read(annSession, u"Roles"), "Name");
  EXPECT_FALSE(roles.empty());
  // Ann sees some roles, as checked above, but not the administrators' role, which she was not
  // given.
  EXPECT_EQ(std::find(roles.begin(), roles.end(), "Administrators"), roles.end());
}

TEST_F(ConfigurationTablesTest, DatabasesNeverListTheSessionsOwnDatabases) {
  AddDatabase(u"Sales");
  const std::vector<std::string> names = Column(Read(Admin(), u"Databases"), "Name");
  // Finding Sales first shows that the list is filled, so the loop after it tests real rows
  // against the names of the session's own databases.
  EXPECT_NE(std::find(names.begin(), names.end(), "Sales"), names.end());
  for (const std::string& name : names) {
    EXPECT_NE(name, "Configuration");
    EXPECT_NE(name, "__Cursor__Cache");
  }
  // A database added after the first read shows at the next one.
  AddDatabase(u"Later");
  const std::vector<std::string> again = Column(Read(Admin(), u"Databases"), "Name");
  EXPECT_NE(std::find(again.begin(), again.end(), "Later"), again.end());
  // The session's own databases are entries of the configuration all the same.
  EXPECT_NE(Admin().GetConfig().GetConfigDatabase(), nullptr);
}

// One store with secrets is set against one without. The mask may stand only where a secret is
// stored: Far shows eight asterisks in both password columns, while Near shows NULL for its
// password.
TEST_F(ConfigurationTablesTest, StoresShowAMaskInPlaceOfEveryStoredSecret) {
  AddStore(u"Far", StoreTypeRemote, u"");
  AddStore(u"Near", StoreTypeLocal, u"Near");
  const TRows rows = Read(Admin(), u"Stores");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("Name"));
    for (const auto& [column, value] : row) {
      // All columns are searched, not just the two for passwords, so a secret that slips into
      // another text such as CreateSQL is found and its column named.
      EXPECT_EQ(value.find("hunter2"), std::string::npos) << column;
      EXPECT_EQ(value.find("blowfish-key"), std::string::npos) << column;
    }
    if (row.at("Name") == "Far") {
      EXPECT_EQ(row.at("Type"), "Remote");
      EXPECT_EQ(row.at("Password"), "********");
      EXPECT_EQ(row.at("EncryptionPassword"), "********");
      EXPECT_EQ(row.at("UserName"), "far");
      EXPECT_NE(row.at("CreateSQL").find("PASSWORD '********'"), std::string::npos) << row.at("CreateSQL");
    } else {
      EXPECT_EQ(row.at("Type"), "Local");
      EXPECT_EQ(row.at("Path"), "Near");
      EXPECT_EQ(row.at("Password"), "NULL");
    }
  }
}

TEST_F(ConfigurationTablesTest, FileTablesListTheChosenStoresOnly) {
  AddStore(u"Files", StoreTypeLocal, u"Files");
  // The store's relative path leads to this folder below dir_. A folder that is already there is
  // no error for create_directories.
  fs::create_directories(dir_ + "/Files");
  // The temporary stream closes at the end of the statement, so the contents are on disk before
  // the tables are read. The five characters are what the Size check below expects.
  std::ofstream(dir_ + "/Files/a.txt") << "12345";
  std::ofstream(dir_ + "/Files/b") << "1";
  std::ofstream(dir_ + "/Files/junk.ZDBBkp") << "not a backup";
  EXPECT_TRUE(Read(Admin(), u"Files").empty());
  EXPECT_TRUE(Read(Admin(), u"Backups").empty());

  // Files and Backups each follow a choice of their own. Both point to one folder here, so
  // junk.ZDBBkp is offered to both tables and has to appear in the first alone.
  Admin().SetFilesStore(u"Files");
  Admin().SetBackupsStore(u"Files");
  TRows files = Read(Admin(), u"Files");
  std::vector<std::string> names = Column(files, "Name");
  // A folder gives its entries in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b", "junk.ZDBBkp"}));
  for (const auto& row : files) {
    if (row.at("Name") == "a.txt") {
      EXPECT_EQ(row.at("Size"), "5");
    }
  }
  // A file with the backup extension that holds no backup is no backup.
  EXPECT_TRUE(Read(Admin(), u"Backups").empty());

  // Choosing the store again reads the folder again.
  std::ofstream(dir_ + "/Files/c.txt") << "c";
  Admin().SetFilesStore(u"Files");
  // The three files from before and c.txt make four.
  EXPECT_EQ(Read(Admin(), u"Files").size(), 4u);
  Admin().SetFilesStore(u"");
  EXPECT_TRUE(Read(Admin(), u"Files").empty());
}

TEST_F(ConfigurationTablesTest, AnEngineThatServesNoClientsHasNoServerRows) {
  // Another session of the engine holds a database open: still nothing, even for an administrator.
  AddDatabase(u"Sales");
  TZDBLocalSessionManager& other = InformedSession(u"S2", u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  other.OpenDatabase(u"Sales", ltShared);
  // The list holds plain UTF-16 literals; each becomes a String for Read and for the trace text.
  for (const String table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"}) {
    SCOPED_TRACE(Utf8(table));
    EXPECT_TRUE(Read(Admin(), table).empty());
  }
}

TEST_F(ConfigurationTablesTest, DataTypesAndCollationsAreListed) {
  const TRows types = Read(Admin(), u"DataTypes");
  EXPECT_FALSE(types.empty());
  // Stays false when no row is named Integer, so a missing type fails the test just as a
  // BinarySize other than 4 does.
  bool integer = false;
  for (const auto& row : types)
    if (TextEqualsIgnoreCase(FromUtf8(row.at("Name")), u"Integer")) integer = row.at("BinarySize") == "4";
  EXPECT_TRUE(integer);
  EXPECT_FALSE(Read(Admin(), u"Collations").empty());
}

TEST_F(ConfigurationTablesTest, TheEventLogIsShownToAdministratorsOnly) {
  // Fails on purpose, to leave an entry with error code 401 under the administrator's name for the
  // loop below to find.
  EXPECT_ANY_THROW(Admin().OpenStore(u"NoSuchStore", ltShared, false));
  bool found = false;
  for (const auto& row : Read(Admin(), u"LogEvents")) {
    if (row.at("ErrorCode") == "401") {
      found = true;
      EXPECT_EQ(row.at("Category"), "Error");
      EXPECT_EQ(row.at("User"), "Administrator");
    }
  }
  EXPECT_TRUE(found);
  TZDBUser* bob = Admin().BeginCreateUser(u"Bob");
  bob->SetPassword(u"bob-secret");
  Admin().EndCreateUser(bob);
  // The log is known to hold at least the entry found above, so an empty result means that Bob is
  // refused the rows, not that there are none.
  EXPECT_TRUE(Read(InformedSession(u"S2", u"Bob", u"bob-secret"), u"LogEvents").empty());
}

TEST_F(ConfigurationTablesTest, TheSystemWordGeneratorNamesNoModule) {
  const TRows generators = Read(Admin(), u"WordGenerators");
  ASSERT_FALSE(generators.empty());
  for (const auto& row : generators) {
    if (row.at("Name") == "Default") {
      EXPECT_EQ(row.at("ModuleName"), "NULL");
    }
  }
  // Nothing was added to this configuration, so text filters and migrators are empty, whereas the
  // word generators above have rows from the start.
  EXPECT_TRUE(Read(Admin(), u"TextFilters").empty());
  // This engine serves no clients: its server tables stay empty, also for an administrator.
  for (const String table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_TRUE(Read(Admin(), table).empty()) << Utf8(table);
  EXPECT_TRUE(Read(Admin(), u"Migrators").empty());
}

TEST_F(ConfigurationTablesTest, JobsAreShownToAdministratorsWithTheColumnsOfTheirRunType) {
  TZDBJob* job = Admin().BeginCreateJob(u"Nightly");
  job->SetDefinitionText(u"JOB Nightly\r\nBEGIN\r\nEND");
  // Run type 4 reads as "Every X Days" and uses the interval, here 3. The columns Days and Months
  // belong to other run types and must therefore be NULL.
  job->SetRunType(4);
  job->SetInterval(3);
  Admin().EndCreateJob(job);
  const TRows jobs = Read(Admin(), u"Jobs");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].at("Name"), "Nightly");
  EXPECT_EQ(jobs[0].at("Type"), "Every X Days");
  EXPECT_EQ(jobs[0].at("Interval"), "3");
  EXPECT_EQ(jobs[0].at("Days"), "NULL");
  EXPECT_EQ(jobs[0].at("Months"), "NULL");
  // The test never enables the job, so it shows as disabled and without a next run.
  EXPECT_EQ(jobs[0].at("Enabled"), "FALSE");
  EXPECT_EQ(jobs[0].at("NextRun"), "NULL");
  EXPECT_NE(jobs[0].at("Definition").find("BEGIN"), std::string::npos);
  TZDBUser* bob = Admin().BeginCreateUser(u"Bob");
  bob->SetPassword(u"bob-secret");
  Admin().EndCreateUser(bob);
  EXPECT_TRUE(Read(InformedSession(u"S2", u"Bob", u"bob-secret"), u"Jobs").empty());
}

TEST_F(ConfigurationTablesTest, MigratorTablesAreEmptyUntilAMigratorIsChosenAndNeedItsModule) {
  for (const String table : {u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"})
    EXPECT_TRUE(Read(Admin(), table).empty()) << Utf8(table);
  TZDBMigrator* migrator = Admin().BeginCreateMigrator(u"Legacy");
  Admin().EndCreateMigrator(migrator);
  Admin().SetMigrator(u"Legacy");
  // It names no module that could be opened: the read fails and the table stays unfilled.
  EXPECT_ANY_THROW(Read(Admin(), u"MigratorTables"));
  // With the choice taken back the read succeeds again and gives no rows, so the failure above
  // came from the chosen migrator.
  Admin().SetMigrator(u"");
  EXPECT_TRUE(Read(Admin(), u"MigratorTables").empty());
}

#ifdef ZDB_TEST_MODULE_DIR
TEST_F(ConfigurationTablesTest, MigratorTablesShowWhatTheChosenMigratorsModuleOffers) {
  // The module library lies in the configuration folder, where modules may be loaded from.
  const std::string library = "catmod_migrator_tables_unicode.so";
  fs::copy_file(fs::path(ZDB_TEST_MODULE_DIR) / library, fs::path(dir_) / library);
  TZDBModule* module = Admin().BeginCreateModule(u"Tables");
  module->SetPath(FromUtf8(library));
  Admin().EndCreateModule(module);
  // After EndCreateModule the module is looked up in the configuration again, so that the migrator
  // refers to the configuration's own entry.
  module = static_cast<TZDBModule*>(Admin().GetConfig().GetModules().FindByName(u"Tables", true));
  TZDBMigrator* migrator = Admin().BeginCreateMigrator(u"Legacy");
  migrator->SetModule(module);
  Admin().EndCreateMigrator(migrator);
  // The migrator exists but is not chosen yet, and creating it alone must not fill the table.
  EXPECT_TRUE(Read(Admin(), u"MigratorParams").empty());

  Admin().SetMigrator(u"Legacy");
  const TRows params = Read(Admin(), u"MigratorParams");
  ASSERT_EQ(params.size(), 1u);
  // A VarChar parameter has a length but neither precision nor scale, so those columns are
  // expected as NULL. Collation is checked separately, for being present only.
  const std::map<std::string, std::string> expected = {
      {"Name", "Prefix"}, {"Mode", "In"},       {"Type", "VarChar"},    {"Length", "20"},
      {"Precision", "NULL"}, {"Scale", "NULL"}, {"DefaultValue", "NULL"}, {"OrdinalPos", "NULL"}};
  for (const auto& [column, value] : expected) EXPECT_EQ(params[0].at(column), value) << column;
  EXPECT_NE(params[0].at("Collation"), "NULL");
  EXPECT_EQ(Column(Read(Admin(), u"MigratorTables"), "Name"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Column(Read(Admin(), u"MigratorViews"), "Name"), (std::vector<std::string>{"V"}));
  EXPECT_EQ(Column(Read(Admin(), u"MigratorProcedures"), "Name"), (std::vector<std::string>{"P"}));
  // The module is open only while a table is filled.
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);

  Admin().SetMigrator(u"");
  EXPECT_TRUE(Read(Admin(), u"MigratorParams").empty());
  EXPECT_TRUE(Read(Admin(), u"MigratorTables").empty());
}
#endif

TEST_F(ConfigurationTablesTest, AModuleWhoseLibraryCannotBeLoadedIsStillListed) {
  TZDBModule* module = Admin().BeginCreateModule(u"Gone");
  module->SetPath(u"libGone.so");
  module->SetDescription(u"a module without its library");
  Admin().EndCreateModule(module);
  const TRows modules = Read(Admin(), u"Modules");
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].at("Name"), "Gone");
  EXPECT_EQ(modules[0].at("Description"), "a module without its library");
  EXPECT_EQ(modules[0].at("FilePath"), "libGone.so");
  // The name, description and path set above are shown without the library. FileVersion, which the
  // test never sets, is left NULL instead of making the whole read fail.
  EXPECT_EQ(modules[0].at("FileVersion"), "NULL");
  EXPECT_NE(modules[0].at("CreateSQL").find("Gone"), std::string::npos);
}

}  // namespace
}  // namespace zdb::localtest
