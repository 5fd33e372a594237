#pragma once
// A database of a test session with real catalog tables and its lock file open, for the tests of the
// schema object managers: two sessions of one configuration each see the database through their own
// catalog, whose tables share lock slots, so that locks meet in the one lock file.

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdblockfile.h"
#include "storage_test_util.h"

namespace zdb::storagetest {

class TSchemaDatabase {
 public:
  // The database "Sales" in the folder "Data" of Session's configuration, its lock file open.
  TSchemaDatabase(TStorageTestSession& Session, TZDBFileManager& FileManager) : FSession(Session) {
    TZDBConfig& config = Session.GetConfig();
    auto entry = std::make_unique<TZDBDatabaseContainer>(&config);
    entry->SetName(u"Sales");
    entry->SetPath(u"Data");
    auto catalog = std::make_unique<TZDBCatalog>(&config);
    catalog->SetParent(entry.get());
    Catalog = catalog.get();
    entry->SetCatalog(std::move(catalog));
    Entry = std::move(entry);
    Database = std::make_unique<TTestDatabaseManager>(Session, *Entry, FileManager);
    Database->OpenFiles();
  }
  ~TSchemaDatabase() {
    if (Database) Database->CloseFiles();
  }

  // A table with an INTEGER column per name, in lock slot Slot.
  TZDBBaseTable* AddTable(StringView Name, int32_t Slot, std::initializer_list<StringView> Columns = {u"A"}) {
    TZDBSchema& schema = *Catalog->GetDefaultSchema();
    auto created = schema.GetTables().GetNewObject(FSession.GetConfig().GetSystemUser());
    std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(created.release()));
    table->SetName(Name);
    table->SetLockSlot(Slot);
    table->CreateSystemColumns();
    for (StringView column : Columns) table->GetColumns().AddColumn(column, DataTypeInteger);
    TZDBBaseTable* added = schema.GetTables().AddOwned(std::move(table));
    added->GrantDefaultPrivileges();
    return added;
  }

  TZDBLockManager& Locks() const { return Database->GetDatabaseLockManager(); }

  // Whether this session can take Type on the table at once (and gives it back).
  bool CanLock(TZDBBaseTable& Table, int32_t Type) {
    try {
      if (!Locks().LockObject(Table, Type, 0)) return true;
    } catch (const EZDBException&) {
      return false;
    }
    Locks().UnlockObject(Table, Type);
    return true;
  }

  TStorageTestSession& FSession;
  std::unique_ptr<TZDBDatabaseContainer> Entry;
  TZDBCatalog* Catalog = nullptr;
  std::unique_ptr<TTestDatabaseManager> Database;
};

}  // namespace zdb::storagetest
