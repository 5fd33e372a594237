// Publishing and update files of the local database manager: PUBLISH and UNPUBLISH DATABASE switch the
// change log of tables on and off, SAVE UPDATES writes the logged changes into an update file of a
// store, LOAD UPDATES applies such a file, and CREATE TABLE ... FROM UPDATES lists one as rows.
//
// The update file (byte layout in zdblocal_store_header.h) is written as UpdatesName + ".Tmp" and
// takes its real name only once it is whole; its header is written first with zero offsets and sizes
// and rewritten, at the same length, once every table's section is in. The logs are emptied only
// after the file has its name: a failure on the way leaves the changes in the logs (and perhaps in a
// finished file too), never in neither.
//
// A load reads the whole directory and checks that every section it uses lies inside the file and
// that its records' sizes chain to the section's end before it starts the transaction, so a cut or
// overwritten file is refused before any row changes. Records are then applied in time-stamp order
// across the tables, all in one transaction; a failing record rolls every change back.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store.h"
#include "engine/local/zdblocal_store_header.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

using localsteps::TAllSteps;

namespace {

constexpr int64_t NoMoreUpdates = std::numeric_limits<int64_t>::max();

TZDBLocalStoreManager& LocalStore(TZDBStoreManager* Store) {
  auto* local = dynamic_cast<TZDBLocalStoreManager*>(Store);
  if (local == nullptr) throw EZDBRuntimeError(u"A local store manager is required");
  return *local;
}

TZDBFileStream& TransferStream(TZDBLocalStoreManager& Store) {
  TZDBFileStream* stream = Store.GetFileStream();
  if (stream == nullptr) throw EZDBRuntimeError(u"No file is being transferred");
  return *stream;
}

int32_t Percent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return static_cast<int32_t>(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
}

// The batch list as a plain vector, in its current order.
std::vector<TZDBBaseTable*> BatchList(TZDBReferencedTables& List) {
  std::vector<TZDBBaseTable*> tables;
  tables.reserve(static_cast<size_t>(List.GetCount()));
  for (int32_t i = 0; i < List.GetCount(); ++i) tables.push_back(List.GetBaseTable(i));
  return tables;
}

}  // namespace

// ---- PUBLISH and UNPUBLISH DATABASE ---------------------------------------------------------------

namespace {

// Publishing and unpublishing share everything but the table's own step and which tables it skips.
struct TPublishChange {
  const char16_t* Statement;
  bool WantPublished;  // the tables that already are in this state are skipped
  std::function<void(TZDBTableManager&)> Change;
};

bool ChangePublishing(TZDBLocalDatabaseManager& Database, TZDBTableManagers& Managers,
                             TZDBCatalogManager& Catalog, TZDBCatalog& CatalogObject, const TZDBStringsList& Tables,
                             const TPublishChange& Change) {
  const String text = SubstituteArgs(Change.Statement, {Database.GetDatabase().GetName()});
  Database.GetSessionManager().CheckObjectPrivilege(Database.GetDatabase(), PrivilegeMaintain, text);
  Database.CheckNoTransaction(text);
  Database.Open(ltShared);
  TAllSteps steps;
  steps.Run([&] {
    Catalog.BeginUpdate();
    bool changed = false;
    std::exception_ptr failure;
    try {
      Database.SetupBatchTables(Tables);
      for (TZDBBaseTable* table : BatchList(CatalogObject.GetDefaultSchema()->GetBatchTables())) {
        if (table->GetIsPublished() == Change.WantPublished) continue;
        TZDBTableManager* manager = Managers.GetTableManager(*table);
        // A manager kept open without users holds the files the change rewrites.
        if (manager->GetOpened() && manager->GetUseCount() == 0) manager->Close(true, true, true);
        const bool locked = manager->LockObject(ltExclusive);
        localsteps::Guarded([&] { Change.Change(*manager); },
                            [&] {
                              if (locked) manager->UnlockObject(ltExclusive);
                            });
        if (locked) manager->UnlockObject(ltExclusive);
        changed = true;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      Database.ClearBatchTables();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The tables changed before a failure keep their new state: the catalog file must say so.
    try {
      if (changed) CatalogObject.SetModified(true);
      Catalog.EndUpdate();
    } catch (...) {
      if (!failure) failure = std::current_exception();
      try {
        Catalog.CancelUpdate();
      } catch (...) {
      }
    }
    if (failure) std::rethrow_exception(failure);
  });
  steps.Run([&] { Database.Close(false); });
  steps.RaiseFirst();
  return true;
}

}  // namespace

bool TZDBLocalDatabaseManager::Publish(const TZDBStringsList& TablesToPublish, int32_t PublishBy) {
  return ChangePublishing(*this, *FTableManagers, *FCatalogManager, *FCatalog, TablesToPublish,
                          {u"PUBLISH DATABASE %s", true, [PublishBy](TZDBTableManager& M) { M.Publish(PublishBy); }});
}

bool TZDBLocalDatabaseManager::Unpublish(const TZDBStringsList& TablesToUnpublish) {
  return ChangePublishing(*this, *FTableManagers, *FCatalogManager, *FCatalog, TablesToUnpublish,
                          {u"UNPUBLISH DATABASE %s", false, [](TZDBTableManager& M) { M.Unpublish(); }});
}

// ---- SAVE UPDATES ---------------------------------------------------------------------------------

bool TZDBLocalDatabaseManager::SaveUpdates(const String& UpdatesName, const String& StoreName,
                                           const TZDBStringsList& Tables, const String& Description,
                                           int32_t Compression, bool IfNotEmpty) {
  const String text = SubstituteArgs(u"SAVE UPDATES TO DATABASE %s", {GetDatabase().GetName()});
  GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeMaintain, text);
  CheckNoTransaction(text);
  TZDBLocalSessionManager& session = GetLocalSession();
  const TZDBLocalSessionEngineManagerSettings& settings = session.GetSettings();
  const String tempName = UpdatesName + u".Tmp";
  const String finalName = UpdatesName + settings.GetUpdateExtension();

  Open(ltShared);
  bool transactionTables = false;
  bool locked = false;
  bool batch = false;
  TZDBStoreManager* store = nullptr;
  bool writing = false;
  // Gives back what was reached, in the reverse order; every step runs.
  auto cleanUp = [&](bool Failed) {
    TAllSteps steps;
    if (Failed && writing) steps.Run([&] { store->CancelWriteFile(); });
    if (store != nullptr) steps.Run([&] { session.CloseStore(store); });
    if (batch) steps.Run([&] { ClearBatchTables(); });
    if (locked) steps.Run([&] { UnlockTransactionTables(ltTransaction); });
    if (transactionTables) steps.Run([&] { ClearTransactionTables(); });
    steps.Run([&] { Close(false); });
    if (!Failed) steps.RaiseFirst();
  };
  // The file's work; false when cancelled. What it reached is given back by cleanUp.
  auto save = [&]() -> bool {
    SetupTransactionTables(Tables);
    transactionTables = true;
    // Nobody changes the tables between the copy of their logs and the emptying of them.
    LockTransactionTables(ltTransaction, TZDBLockManager::NoTimeout);
    locked = true;
    SetupBatchTables(Tables);
    batch = true;
    std::vector<TZDBBaseTable*> tables = BatchList(FCatalog->GetDefaultSchema()->GetBatchTables());
    // Without a TABLES list the save is of the database's published tables: a database that publishes
    // only some of its tables must still be able to save them. A table named in the list, or a database
    // without any published table, still gets the not-published error from its table manager.
    if (Tables.GetCount() == 0 &&
        std::any_of(tables.begin(), tables.end(), [](const TZDBBaseTable* T) { return T->GetIsPublished(); })) {
      std::erase_if(tables, [](const TZDBBaseTable* T) { return !T->GetIsPublished(); });
    }

    TZDBUpdateFileHeader header;
    header.TimeStamp = CurrentTimestamp(false);
    header.Description = Description;
    header.DatabaseName = GetDatabase().GetName();
    if (!GetDatabase().GetSystemObject()) header.DatabasePath = GetDatabase().GetPath();
    if (TZDBUser* user = session.GetCurrentUser()) header.User = user->GetName();
    header.Compression = Compression;

    store = session.OpenStore(StoreName, ltShared, true);
    TZDBLocalStoreManager& local = LocalStore(store);
    store->BeginWriteFile(tempName);
    writing = true;

    int64_t total = 0;
    for (TZDBBaseTable* table : tables) {
      auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*table, ltShared));
      localsteps::Guarded(
          [&] {
            manager->BeginBatchRead();
            total += manager->GetPublishedUpdatesSize();
          },
          [&] { manager->Close(false, true, true); });
      manager->Close(false, true, true);
      header.Tables.push_back({table->GetName(), 0, 0});
    }

    if (total == 0 && IfNotEmpty) {
      store->CancelWriteFile();
      writing = false;
      return true;
    }

    TZDBFileStream& file = TransferStream(local);
    const TZDBDigest& signature = settings.GetSignatureDigest();
    const int32_t characterSet = session.GetCharacterSet();
    if (!WriteUpdateFileHeader(file, signature, characterSet, header)) {
      SaveUpdatesError(u"Error writing the header to the update file");
    }

    bool completed = true;
    session.StartProgress();
    localsteps::Guarded(
        [&] {
          int64_t current = 0;
          for (size_t i = 0; i < tables.size() && completed; ++i) {
            TZDBBaseTable& table = *tables[i];
            table.SetBatchOperation(true);
            auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(table, ltShared));
            localsteps::Guarded(
                [&] {
                  table.SetBatchOffset(file.GetPosition());
                  int64_t lastStamp = header.TimeStamp;
                  if (!manager->SaveUpdates(file, total, current, lastStamp, Compression)) {
                    completed = false;
                    return;
                  }
                  table.SetBatchSize(file.GetPosition() - table.GetBatchOffset());
                  header.Tables[i].Offset = table.GetBatchOffset();
                  header.Tables[i].Size = table.GetBatchSize();
                },
                [&] { manager->Close(false, true, true); });
            manager->Close(false, true, true);
          }
        },
        [&] { session.EndProgress(); });
    session.EndProgress();

    if (!completed) {
      // Cancelled: no file, and the logs keep every record.
      store->CancelWriteFile();
      writing = false;
      return false;
    }

    file.SetPosition(0);
    if (!WriteUpdateFileHeader(file, signature, characterSet, header)) {
      SaveUpdatesError(u"Error writing the header to the update file");
    }
    store->EndWriteFile();
    writing = false;
    store->DeleteFile(finalName);
    store->RenameFile(tempName, finalName);

    // The file holds the changes under its name: only now do they leave the logs.
    for (TZDBBaseTable* table : tables) {
      auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*table, ltShared));
      localsteps::Guarded([&] { manager->EmptyUpdates(); }, [&] { manager->Close(false, true, true); });
      manager->Close(false, true, true);
    }
    return true;
  };
  bool result = false;
  try {
    result = save();
  } catch (...) {
    cleanUp(true);
    throw;
  }
  cleanUp(false);
  return result;
}

// ---- LOAD UPDATES and CREATE TABLE ... FROM UPDATES ------------------------------------------------

namespace {

// One update file being read: its header and the directory entries of the batch tables, checked.
class TUpdateFileReader {
 public:
  TUpdateFileReader(TZDBLocalDatabaseManager& Database, TZDBFileStream& File) : FDatabase(Database), FFile(File) {}

  // Reads and checks the header (1305 on failure); keeps the compression level.
  void ReadHeader(const std::function<void(StringView)>& LoadError) {
    TZDBLocalSessionManagerBase& session = FDatabase.GetSessionManager();
    const TZDBDigest& signature = session.GetEngineManager().GetSettings().GetSignatureDigest();
    switch (ReadUpdateFileHeader(FFile, signature, session.GetCharacterSet(), FHeader)) {
      case TZDBUpdateHeaderCheck::Valid: break;
      case TZDBUpdateHeaderCheck::WrongSignature: LoadError(u"Invalid update file header signature"); break;
      case TZDBUpdateHeaderCheck::Unreadable: LoadError(u"Error reading the header from the update file"); break;
    }
    FHeaderEnd = FFile.GetPosition();
  }

  // Sets the batch numbers of the listed tables that have records in the file, checks their sections
  // and takes the others out of the list; answers the total size of the sections to load.
  int64_t ReadDirectory(TZDBReferencedTables& List, const std::function<void(StringView)>& LoadError) {
    int64_t total = 0;
    for (const TZDBUpdateFileTable& entry : FHeader.Tables) {
      if (entry.Size == 0) continue;
      TZDBBaseTable* table = nullptr;
      for (int32_t i = 0; i < List.GetCount() && table == nullptr; ++i) {
        if (TextEqualsIgnoreCase(List.GetBaseTable(i)->GetName(), entry.Name)) table = List.GetBaseTable(i);
      }
      if (table == nullptr) continue;
      if (!CheckUpdateFileSection(FFile, FHeaderEnd, entry.Offset, entry.Size)) {
        LoadError(SubstituteArgs(u"Error reading the %s %s from the update file", {table->GetTypeName(), entry.Name}));
      }
      table->SetBatchOffset(entry.Offset);
      table->SetBatchPos(entry.Offset);
      table->SetBatchSize(entry.Size);
      total += entry.Size;
    }
    for (int32_t i = List.GetCount() - 1; i >= 0; --i) {
      if (List.GetBaseTable(i)->GetBatchSize() == 0) List.Delete(i);
    }
    FTotal = total;
    return total;
  }

  // Reads the table's next record into its manager and moves its batch numbers past it.
  void ReadNext(TZDBTableManager& Manager, TZDBBaseTable& Table) {
    FFile.SetPosition(Table.GetBatchPos());
    const int32_t consumed = Manager.LoadNextUpdate(FFile, FTotal, FCurrent, FHeader.Compression);
    Table.SetBatchPos(FFile.GetPosition());
    Table.SetBatchSize(Table.GetBatchSize() - consumed);
    Table.SetBatchTimeStamp(Manager.GetNextUpdateTimestamp());
  }

  // After the table's current record was applied: its next one, or the end of its records.
  void Advance(TZDBTableManager& Manager, TZDBBaseTable& Table) {
    if (Table.GetBatchSize() > 0) {
      ReadNext(Manager, Table);
    } else {
      Table.SetBatchTimeStamp(NoMoreUpdates);
    }
  }

  int32_t GetPercent() const { return Percent(FCurrent, FTotal); }
  const TZDBUpdateFileHeader& GetHeader() const { return FHeader; }

 private:
  TZDBLocalDatabaseManager& FDatabase;
  TZDBFileStream& FFile;
  TZDBUpdateFileHeader FHeader;
  int64_t FHeaderEnd = 0;
  int64_t FTotal = 0;
  int64_t FCurrent = 0;
};

// What a load holds while it reads an update file: the database (opened shared by the caller), the
// store, the file and the batch tables, each given back by CleanUp however the load ends.
class TUpdateFileLoad {
 public:
  TUpdateFileLoad(TZDBLocalDatabaseManager& Database, TZDBLocalSessionManager& Session)
      : FDatabase(Database), FSession(Session) {}

  TZDBFileStream& OpenFile(const String& UpdatesName, const String& StoreName) {
    FStore = FSession.OpenStore(StoreName, ltShared, true);
    TZDBLocalStoreManager& local = LocalStore(FStore);
    FStore->BeginReadFile(UpdatesName + FSession.GetSettings().GetUpdateExtension());
    FReading = true;
    return TransferStream(local);
  }

  TZDBReferencedTables& SetupBatchTables(const TZDBStringsList& Tables) {
    FDatabase.SetupBatchTables(Tables);
    FBatch = true;
    return FDatabase.GetCatalogObject().GetDefaultSchema()->GetBatchTables();
  }

  // After a failure the first error is the one already on its way; otherwise the first step's to fail.
  void CleanUp(bool Failed) {
    TAllSteps steps;
    if (FBatch) steps.Run([&] { FDatabase.ClearBatchTables(); });
    if (FReading) steps.Run([&] { FStore->EndReadFile(); });
    if (FStore != nullptr) steps.Run([&] { FSession.CloseStore(FStore); });
    steps.Run([&] { FDatabase.Close(false); });
    if (!Failed) steps.RaiseFirst();
  }

 private:
  TZDBLocalDatabaseManager& FDatabase;
  TZDBLocalSessionManager& FSession;
  TZDBStoreManager* FStore = nullptr;
  bool FReading = false;
  bool FBatch = false;
};

using TOpenedManagers = std::vector<std::pair<TZDBBaseTable*, TZDBTableManager*>>;

TZDBTableManager& ManagerOf(const TOpenedManagers& Opened, const TZDBBaseTable* Table) {
  for (const auto& [table, manager] : Opened)
    if (table == Table) return *manager;
  throw EZDBRuntimeError(u"A table of the load has no manager");
}

}  // namespace

bool TZDBLocalDatabaseManager::LoadUpdates(const String& UpdatesName, const String& StoreName, bool DisableTriggers,
                                           bool IgnoreMissingUpdates, const TZDBStringsList& Tables) {
  const String text = SubstituteArgs(u"LOAD UPDATES FOR DATABASE %s", {GetDatabase().GetName()});
  GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeMaintain, text);
  CheckNoTransaction(text);
  TZDBLocalSessionManager& session = GetLocalSession();
  const auto loadError = [this](StringView Text) { LoadUpdatesError(Text); };

  Open(ltShared);
  TUpdateFileLoad load(*this, session);
  bool result = true;
  try {
    TUpdateFileReader reader(*this, load.OpenFile(UpdatesName, StoreName));
    reader.ReadHeader(loadError);
    TZDBReferencedTables& list = load.SetupBatchTables(Tables);
    reader.ReadDirectory(list, loadError);
    if (list.GetCount() > 0) {
      // The managers opened so far, each given back (with its triggers) however the load ends.
      TOpenedManagers opened;
      auto endLoads = [&](bool Failed) {
        TAllSteps steps;
        for (auto& entry : opened) {
          TZDBTableManager* manager = entry.second;
          steps.Run([&] { manager->EndLoadUpdates(DisableTriggers); });
          steps.Run([&] { manager->Close(false, true, true); });
        }
        opened.clear();
        if (!Failed) steps.RaiseFirst();
      };
      try {
        for (TZDBBaseTable* table : BatchList(list)) {
          auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*table, ltShared));
          try {
            manager->BeginLoadUpdates(DisableTriggers);
          } catch (...) {
            try {
              manager->Close(false, true, true);
            } catch (...) {
            }
            throw;
          }
          opened.emplace_back(table, manager);
          reader.ReadNext(*manager, *table);
        }

        session.StartProgress();
        localsteps::Guarded(
            [&] {
              StartTransaction(Tables, TZDBLockManager::NoTimeout);
              try {
                for (;;) {
                  list.SortByTimeStamp();
                  TZDBBaseTable* first = list.GetBaseTable(0);
                  if (first->GetBatchTimeStamp() == NoMoreUpdates) break;
                  TZDBTableManager& manager = ManagerOf(opened, first);
                  manager.LoadUpdate(IgnoreMissingUpdates);
                  reader.Advance(manager, *first);
                  // A cancel keeps what was applied so far: the commit below still runs.
                  if (!session.CheckProgressInterval(reader.GetPercent())) {
                    result = false;
                    break;
                  }
                }
                Commit(true, false);
              } catch (...) {
                if ((GetDatabase().GetObjectState() & osInTransaction) != 0) {
                  try {
                    Rollback();
                  } catch (...) {
                  }
                }
                throw;
              }
              GetSessionManager().GetEngineManager().SetTimeStamp(reader.GetHeader().TimeStamp);
            },
            [&] { session.EndProgress(); });
        session.EndProgress();
      } catch (...) {
        list.SortByID();
        endLoads(true);
        throw;
      }
      list.SortByID();
      endLoads(false);
    }
  } catch (...) {
    load.CleanUp(true);
    throw;
  }
  load.CleanUp(false);
  return result;
}

void TZDBLocalDatabaseManager::LoadUpdatesIntoTable(const String& UpdatesName, const String& StoreName,
                                                    TZDBBaseTable& TableToUse, const TZDBStringsList& TablesToLoad) {
  TZDBLocalSessionManager& session = GetLocalSession();
  const auto loadError = [this](StringView Text) { LoadUpdatesError(Text); };

  Open(ltShared);
  TUpdateFileLoad load(*this, session);
  try {
    TUpdateFileReader reader(*this, load.OpenFile(UpdatesName, StoreName));
    reader.ReadHeader(loadError);
    TZDBReferencedTables& list = load.SetupBatchTables(TablesToLoad);
    // The target lists the records; it is never one of their sources.
    for (int32_t i = list.GetCount() - 1; i >= 0; --i) {
      if (list.GetBaseTable(i) == &TableToUse) list.Delete(i);
    }
    reader.ReadDirectory(list, loadError);
    if (list.GetCount() > 0) {
      auto* target = static_cast<TZDBTableManager*>(FTableManagers->Open(TableToUse, ltShared));
      TOpenedManagers opened;
      auto endLoads = [&](bool Failed) {
        TAllSteps steps;
        for (auto& entry : opened) {
          TZDBTableManager* manager = entry.second;
          steps.Run([&] { manager->EndLoadUpdates(false); });
          steps.Run([&] { manager->Close(false, true, true); });
        }
        opened.clear();
        steps.Run([&] { target->Close(false, true, true); });
        if (!Failed) steps.RaiseFirst();
      };
      try {
        target->BeginBatchUpdate();
        try {
          for (TZDBBaseTable* table : BatchList(list)) {
            auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(*table, ltShared));
            opened.emplace_back(table, manager);
            reader.ReadNext(*manager, *table);
          }
          session.StartProgress();
          localsteps::Guarded(
              [&] {
                int64_t rows = 0;
                for (;;) {
                  list.SortByTimeStamp();
                  TZDBBaseTable* first = list.GetBaseTable(0);
                  if (first->GetBatchTimeStamp() == NoMoreUpdates) break;
                  TZDBTableManager& manager = ManagerOf(opened, first);
                  manager.LoadUpdatesIntoTable(*target);
                  // The target's batch is written every 65,536 rows, as query result tables are,
                  // so that a large file does not hold all its rows in memory.
                  if (++rows % 65536 == 0) target->FlushBatchUpdate();
                  reader.Advance(manager, *first);
                  if (!session.CheckProgressInterval(reader.GetPercent())) break;
                }
              },
              [&] { session.EndProgress(); });
          session.EndProgress();
        } catch (...) {
          try {
            target->AbortBatchUpdate();
          } catch (...) {
          }
          throw;
        }
        target->EndBatchUpdate();
      } catch (...) {
        list.SortByID();
        endLoads(true);
        throw;
      }
      list.SortByID();
      endLoads(false);
    }
  } catch (...) {
    load.CleanUp(true);
    throw;
  }
  load.CleanUp(false);
}

}  // namespace zdb
