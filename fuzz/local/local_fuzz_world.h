#pragma once
// Shared by the local database fuzz targets: an engine in a folder of its own with an Administrator
// session and the database Sales opened shared, made once and removed at exit, and the start of its
// table Customers (ID, Name), with its three rows when wanted.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"

namespace zdb::localfuzz {

inline void Check(bool Condition) {
  if (!Condition) std::abort();
}

struct TFuzzWorld {
  std::string Dir;
  std::unique_ptr<TZDBEngineManager> Engine;
  std::unique_ptr<TZDBLocalSessionManager> Session;
  std::unique_ptr<TZDBLocalDatabaseManager> Database;
};

inline TFuzzWorld* gWorld = nullptr;

// Starts the foundation and makes gWorld in a new folder from Pattern (a mkdtemp pattern).
inline TZDBLocalDatabaseManager& MakeWorld(const char* Pattern) {
  StartupFoundation();
  gWorld = new TFuzzWorld();
  std::string folder = Pattern;
  Check(mkdtemp(folder.data()) != nullptr);
  gWorld->Dir = folder;
  std::filesystem::create_directory(folder + "/tmp");
  gWorld->Engine = std::make_unique<TZDBEngineManager>();
  gWorld->Engine->GetSettings().SetConfigPath(FromUtf8(folder));
  gWorld->Engine->GetSettings().SetTempTablesPath(FromUtf8(folder + "/tmp"));
  gWorld->Session = std::make_unique<TZDBLocalSessionManager>(*gWorld->Engine, false, false);
  TZDBLocalSessionManager& session = *gWorld->Session;
  session.Open(u"P", u"Fuzz", u"Fuzz session");
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBConfig& config = session.GetConfig();
  session.GetConfigManager().BeginUpdate();
  auto entry = std::make_unique<TZDBDatabaseContainer>(&config);
  entry->SetName(u"Sales");
  entry->SetPath(u"Sales");
  entry->GrantDefaultPrivileges();
  TZDBDatabaseContainer* added = config.GetDatabases().AddOwned(std::move(entry));
  config.SetModified(true);
  session.GetConfigManager().EndUpdate();
  gWorld->Database =
      std::make_unique<TZDBLocalDatabaseManager>(*added, false, session, gWorld->Engine->GetOSFileManager());
  std::atexit([] {
    gWorld->Database.reset();
    gWorld->Session.reset();
    gWorld->Engine.reset();
    std::filesystem::remove_all(gWorld->Dir);
  });
  TZDBLocalDatabaseManager& db = *gWorld->Database;
  db.Open(ltShared);
  return db;
}

// Begins the table Customers with its system columns, ID (integer) and Name (varchar 20); the caller
// adds what else it wants and creates it.
inline TZDBBaseTable* BeginCustomers(TZDBLocalDatabaseManager& Database) {
  TZDBBaseTable* table = Database.BeginCreateTable(u"Customers");
  table->CreateSystemColumns();
  table->GetColumns().AddColumn(u"ID", DataTypeInteger);
  table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
  return table;
}

// Creates Customers (as BeginCustomers) with the rows 1 Ann, 2 Bob and 3 Cid.
inline void MakeCustomers(TZDBLocalDatabaseManager& Database) {
  TZDBBaseTable* table = BeginCustomers(Database);
  table->DynamicCreate();
  Database.EndCreateTable(table);
  std::unique_ptr<TZDBCursor> cursor(Database.OpenTable(u"", u"Customers", false, false));
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  const char16_t* names[] = {u"Ann", u"Bob", u"Cid"};
  for (int32_t i = 0; i < 3; ++i) {
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(i + 1);
    row->GetValues().GetItem(2)->SetAsString(names[i]);
    Check(cursor->Insert(*row));
  }
}

}  // namespace zdb::localfuzz
