// Lock listing and page-cache statistics of a local session. Both walk the session's open database
// managers (not its own Configuration database) in handle order and read what the managers and their
// entries already hold; nothing here takes or releases a lock of the database.

#include <cmath>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbrowlocks.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbpublish_file.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

constexpr int32_t ListCapacityStep = 256;

// Makes room for Needed entries: the capacity goes up to a multiple of the step and never down.
template <class TList>
void GrowList(TList& List, int32_t& Capacity, int32_t Needed) {
  if (Needed <= Capacity) return;
  Capacity = (Needed + ListCapacityStep - 1) / ListCapacityStep * ListCapacityStep;
  List.reserve(static_cast<size_t>(Capacity));
}

// Frees from the last entry to the first.
template <class TList>
void FreeList(TList& List) {
  while (!List.empty()) List.pop_back();
}

// The table managers of a database that are listed: open ones, of tables outside the Information
// schema that are not temporary.
template <class F>
void ForEachListedTableManager(TZDBLocalDatabaseManagerBase& Database, F&& Visit) {
  TZDBTableManagers* managers = Database.GetTableManagers();
  if (managers == nullptr) return;
  auto* catalog = dynamic_cast<TZDBCatalog*>(&Database.GetCatalog());
  const TZDBSchema* information = catalog != nullptr ? catalog->GetInformationSchema() : nullptr;
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (managers->NextManager(handle, manager)) {
    auto* table = dynamic_cast<TZDBTableManager*>(manager);
    if (table == nullptr || !table->GetOpened()) continue;
    TZDBBaseTable& entry = table->GetTable();
    if (entry.GetTemporary() || (information != nullptr && entry.GetSchema() == information)) continue;
    Visit(*table);
  }
}

// The session's open database managers in handle order, its own Configuration database left out.
template <class F>
void ForEachListedDatabase(TZDBLocalSessionManager& Session, F&& Visit) {
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (Session.GetDatabaseManagers().NextObject(handle, object)) {
    if (object == Session.GetConfigDatabaseManager()) continue;
    auto* database = static_cast<TZDBLocalDatabaseManagerBase*>(object);
    if (database->GetOpened()) Visit(*database);
  }
}

}  // namespace

Currency CacheHitRatio(int64_t Hits, int64_t Misses) {
  const int64_t total = Hits + Misses;
  if (total <= 0) return Currency{};
  // Four decimals to the nearest first, so that a ratio just under a half-hundredth that rounds up at
  // four decimals also rounds up at two.
  const int64_t tenThousandths = std::llround(static_cast<double>(Hits) * 10000.0 / static_cast<double>(total));
  const int64_t hundredths = (tenThousandths + 50) / 100;  // never negative: halves go up
  return Currency::FromRaw(hundredths * 100);
}

void TZDBLocalSessionManager::GetLocks() {
  std::vector<std::unique_ptr<TZDBLock>> rows;
  ForEachListedDatabase(*this, [&](TZDBLocalDatabaseManagerBase& Database) {
    const String databaseName = Database.GetDatabase().GetName();
    auto add = [&](const TZDBConfigObject& Entry, int32_t LockType, int32_t Number) {
      auto row = std::make_unique<TZDBLock>();
      row->DatabaseName = databaseName;
      row->ObjectName = Entry.GetName();
      row->ObjectType = CapitalizeWords(Entry.GetTypeName());
      row->LockType = LockType;
      row->Number = Number;
      rows.push_back(std::move(row));
    };
    auto addStates = [&](const TZDBLockableConfigObject& Entry) {
      const TZDBLockStates states = Entry.GetLockState();
      for (int32_t type : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction}) {
        if ((states & (1u << (type - 1))) != 0) add(Entry, type, 0);
      }
    };
    auto addList = [&](const TZDBConfigObjects& List, bool SessionTemporaryOnly) {
      for (TZDBConfigObject* entry : List.GetObjects()) {
        if (SessionTemporaryOnly && !entry->GetTemporaryForSession()) continue;
        if (auto* lockable = dynamic_cast<TZDBLockableConfigObject*>(entry)) addStates(*lockable);
      }
    };

    addStates(Database.GetCatalog());
    addStates(Database.GetDatabase());
    if (auto* catalog = dynamic_cast<TZDBCatalog*>(&Database.GetCatalog());
        catalog != nullptr && catalog->GetDefaultSchema() != nullptr) {
      TZDBSchema& schema = *catalog->GetDefaultSchema();
      addList(schema.GetTables(), false);
      addList(schema.GetViews(), false);
      addList(schema.GetTemporaryTables(), true);
      addList(schema.GetRoutines(), false);
    }
    ForEachListedTableManager(Database, [&](TZDBTableManager& Table) {
      auto addRows = [&](const TZDBRowLocks& Locks) {
        for (int32_t row = 0; Locks.FindNext(row);) add(Table.GetTable(), ZDB_ROW_LOCK_TYPE, row);
      };
      addRows(Table.GetRowLocks());
      if (Table.GetTransactionLocked()) {
        for (int32_t row = 0; Table.FindNextTransactionRow(row);) add(Table.GetTable(), ZDB_ROW_LOCK_TYPE, row);
      }
    });
  });
  GrowList(FLocks, FLocksCapacity, static_cast<int32_t>(FLocks.size() + rows.size()));
  for (auto& row : rows) FLocks.push_back(std::move(row));
}

void TZDBLocalSessionManager::FreeLocks() { FreeList(FLocks); }

namespace {

// The buffer managers of a table that the statistics cover, in listing order.
template <class F>
void ForEachBufferManager(TZDBTableManager& Table, F&& Visit) {
  TZDBTableFileManager* files[] = {
      Table.GetRowsetManager(), Table.GetIndexManager(),
      Table.UsesBlobFile() ? static_cast<TZDBTableFileManager*>(Table.GetBlobManager()) : nullptr,
      Table.UsesPublishedUpdatesFile() ? static_cast<TZDBTableFileManager*>(Table.GetPublishedUpdatesManager())
                                       : nullptr};
  for (TZDBTableFileManager* file : files) {
    if (file != nullptr) Visit(*file);
  }
}

}  // namespace

void TZDBLocalSessionManager::GetStatistics() {
  std::vector<std::unique_ptr<TZDBStatistics>> rows;
  ForEachListedDatabase(*this, [&](TZDBLocalDatabaseManagerBase& Database) {
    const String databaseName = Database.GetDatabase().GetName();
    ForEachListedTableManager(Database, [&](TZDBTableManager& Table) {
      ForEachBufferManager(Table, [&](TZDBTableFileManager& File) {
        auto row = std::make_unique<TZDBStatistics>();
        row->DatabaseName = databaseName;
        row->TableName = Table.GetTable().GetName();
        row->BufferManagerName = CapitalizeWords(File.BufferName());
        const int64_t size = File.BufferSize();
        row->MaxBufferSize = static_cast<int32_t>(size * File.GetBufferBucketCount());
        row->CurrentBufferSize = static_cast<int32_t>(size * File.GetBufferCount());
        row->Hits = File.GetHits();
        row->Misses = File.GetMisses();
        row->HitRatio = CacheHitRatio(row->Hits, row->Misses);
        row->Reads = File.GetReads();
        row->BytesRead = File.GetBytesRead();
        row->Writes = File.GetWrites();
        row->BytesWritten = File.GetBytesWritten();
        rows.push_back(std::move(row));
      });
    });
  });
  GrowList(FStatistics, FStatisticsCapacity, static_cast<int32_t>(FStatistics.size() + rows.size()));
  for (auto& row : rows) FStatistics.push_back(std::move(row));
}

void TZDBLocalSessionManager::FreeStatistics() { FreeList(FStatistics); }

void TZDBLocalSessionManager::ClearStatistics() {
  ForEachListedDatabase(*this, [](TZDBLocalDatabaseManagerBase& Database) {
    ForEachListedTableManager(Database, [](TZDBTableManager& Table) {
      ForEachBufferManager(Table, [](TZDBTableFileManager& File) { File.ResetCacheStatistics(); });
    });
  });
}

void TZDBLocalSessionManager::ClearStatisticsLocked() {
  // The largest wait count (every try) with no wait between them.
  Lock(-1, 0);
  struct TUnlock {
    TZDBLocalSessionManager& Session;
    ~TUnlock() { Session.Unlock(); }
  } unlock{*this};
  ClearStatistics();
}

}  // namespace zdb
