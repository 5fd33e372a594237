// BACKUP DATABASE and RESTORE DATABASE of the local database manager: the batch list of tables, the
// backup file's container (zdblocal_backup_file.h) and the table sections the table managers write
// and read.
//
// A backup holds the database open shared, the catalog read and the transaction locks of its tables
// for its whole run, so that no transaction changes a table while its files are copied. The file is
// written under BackupName + ".Tmp" with a first header whose offsets are 0, then the sections, then
// the header again with the offsets; only the finished file takes the backup's name.
//
// A restore holds the database exclusively. Everything that can be checked before a file changes is
// checked first (header, signature, catalog present, table versions). The catalog's previous stream
// form is kept in memory and each restored table's previous files are kept as backup copies until the
// last table is restored; any failure or a stop puts them all back, so a restore is whole or nothing.

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_backup_file.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store.h"

namespace zdb {

namespace {

// Runs a backup or a restore as one chain of acquire, work and release steps, with flags recording
// how far it got, so that cleanup undoes just what was done. Both fill a batch list in the
// catalog's default schema; its table objects carry offset, size and the operation flag from one
// pass to the next. Backup measures the tables first, then writes each section and records where
// it began, and Restore seeks to those recorded positions. Work errors are held until cleanup has
// run and take precedence over cleanup errors. A stop requested during table work is no error: the
// call returns false.
constexpr StringView TmpExtension = u".Tmp";

// The file stream and the reading state used here are reached through the local type, so a null
// store or one of another kind ends in an exception before any file is touched.
TZDBLocalStoreManager& LocalStore(TZDBStoreManager* Store) {
  auto* local = dynamic_cast<TZDBLocalStoreManager*>(Store);
  if (local == nullptr) throw EZDBRuntimeError(u"A local store manager is required");
  return *local;
}

// Batch values live on the shared catalog table objects and would outlast a run. Restore also
// relies on the zeros: a size still 0 after the header was matched means the table has nothing to
// restore.
void ResetBatch(TZDBBaseTable& Table) {
  Table.SetBatchOffset(0);
  Table.SetBatchSize(0);
  Table.SetBatchPos(0);
  Table.SetBatchTimeStamp(0);
  Table.SetBatchOperation(false);
}

// Copies from the start of the buffer for the stream's full size, whatever its current position,
// and passes the length explicitly so that zero bytes inside the data do not cut it short.
std::string StreamBytes(const TZDBMemoryStream& Stream) {
  return std::string(reinterpret_cast<const char*>(Stream.GetMemory()), static_cast<size_t>(Stream.GetSize()));
}

// Closes a table manager a backup or restore opened; after a failure the close's own error is dropped.
void CloseTableManager(TZDBTableManager* Manager, bool Failed) {
  if (Manager == nullptr) return;
  // On the normal path a close error must reach the caller. On the failure path it would replace
  // the exception already under way, so the close is tried and its result ignored.
  if (!Failed) {
    Manager->Close(false, true, true);
    return;
  }
  try {
    Manager->Close(false, true, true);
  } catch (...) {
  }
}

}  // namespace

// ---- the batch list --------------------------------------------------------------------------------

void TZDBLocalDatabaseManager::SetupBatchTables(const TZDBStringsList& TableNames) {
  TZDBSchema& schema = *FCatalog->GetDefaultSchema();
  TZDBReferencedTables& list = schema.GetBatchTables();
  list.Clear();
  // Null and temporary tables are filtered here for both ways of filling the list, so later loops
  // can dereference each entry without a check.
  auto add = [&](TZDBBaseTable* Table) {
    if (Table != nullptr && !Table->GetTemporary() && !Table->GetTemporaryForSession()) list.Add(Table);
  };
  // An empty name list means every table of the default schema, not none.
  if (TableNames.GetCount() == 0) {
    TZDBBaseTables& tables = schema.GetTables();
    for (int32_t i = 0; i < tables.GetCount(); ++i) add(tables.GetBaseTable(i));
  } else {
    for (const String& name : TableNames.GetStrings())
      add(FCatalog->FindTable(&schema, name, GetSessionManager().GetCurrentUser(), true, false));
  }
  // The order set here becomes the order of header entries and sections in a backup. A table named
  // twice, such as A, B, A, is kept once; otherwise it would be measured, written and counted in
  // the total twice.
  list.SortByID();
  list.RemoveDuplicates();
  for (int32_t i = 0; i < list.GetCount(); ++i) ResetBatch(*list.GetBaseTable(i));
}

void TZDBLocalDatabaseManager::ClearBatchTables() {
  TZDBReferencedTables& list = FCatalog->GetDefaultSchema()->GetBatchTables();
  // The values are reset before the list is cleared, because the list is the way to reach the
  // tables. Call this while those table objects still exist: after a catalog reload the pointers
  // would be stale.
  for (int32_t i = 0; i < list.GetCount(); ++i) ResetBatch(*list.GetBaseTable(i));
  list.Clear();
}

// ---- backup ----------------------------------------------------------------------------------------

bool TZDBLocalDatabaseManager::Backup(const String& BackupName, const String& StoreName, const TZDBStringsList& Tables,
                                      const String& Description, int32_t Compression, bool IncludeCatalog,
                                      bool CatalogOnly, bool IncludePublishedUpdates) {
  // The privilege and transaction checks come before Open, so a refusal leaves nothing to release.
  // From Open on, each exit has to pass through the cleanup at the end.
  TZDBLocalSessionManager& session = GetLocalSession();
  const String text = SubstituteArgs(u"BACKUP DATABASE %s", {GetDatabase().GetName()});
  session.CheckObjectPrivilege(GetDatabase(), PrivilegeBackup, text);
  CheckNoTransaction(text);
  Open(ltShared);

  bool result = false;
  bool reading = false;
  bool tablesSet = false;
  bool locked = false;
  bool batchSet = false;
  TZDBStoreManager* store = nullptr;
  std::exception_ptr failure;
  try {
    FCatalogManager->BeginRead();
    reading = true;
    SetupTransactionTables(Tables);
    tablesSet = true;
    LockTransactionTables(ltTransaction, TZDBLockManager::NoTimeout);
    locked = true;
    // Set before the list is filled, so that a failure halfway through SetupBatchTables still gets
    // cleared. With CatalogOnly the list is not filled and the table loops below have nothing to
    // do.
    batchSet = true;
    if (!CatalogOnly) SetupBatchTables(Tables);

    const auto& settings = session.GetSettings();
    const int32_t characterSet = session.GetCharacterSet();
    TZDBBackupHeader header;
    header.Signature.Assign(settings.GetSignatureDigest());
    header.Description = Description;
    header.DatabaseName = GetDatabase().GetName();
    header.DatabasePath = GetDatabase().GetPath();
    header.TimeStamp = CurrentTimestamp(false);
    header.User = session.GetCurrentUserName();
    header.Compression = Compression;
    header.IncludesCatalog = IncludeCatalog;

    store = session.OpenStore(StoreName, ltShared, true);
    TZDBLocalStoreManager& local = LocalStore(store);
    const String tmpName = BackupName + String(TmpExtension);
    store->BeginWriteFile(tmpName);
    bool written = false;
    try {
      TZDBFileStream& file = *local.GetFileStream();
      if (IncludeCatalog) {
        // Has to precede Save, or the image in the backup would show the catalog as it was before
        // the stamp.
        StampCatalogVersion();
        TZDBMemoryStream catalog(characterSet);
        FCatalog->Save(catalog, false);
        header.Catalog = StreamBytes(catalog);
      }
      TZDBReferencedTables& batch = FCatalog->GetDefaultSchema()->GetBatchTables();
      // First pass: each table is opened only to measure it. The sum gives the table managers a
      // total to set their progress against, for example 1000 and 3000 bytes give 4000. Entries
      // are appended in batch order, so header.Tables[i] belongs to batch entry i, which the
      // second pass relies on.
      int64_t total = 0;
      for (int32_t i = 0; i < batch.GetCount(); ++i) {
        TZDBBaseTable& table = *batch.GetBaseTable(i);
        auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(table, ltShared));
        int64_t size = 0;
        localsteps::Guarded([&] { size = manager->GetTotalFileSize(IncludePublishedUpdates); },
                            [&] { CloseTableManager(manager, true); });
        CloseTableManager(manager, false);
        table.SetBatchSize(size);
        total += size;
        header.Tables.push_back({table.GetName(), table.GetCheckSum(), 0, size});
      }

      TZDBMemoryStream headerStream(characterSet);
      // Writes a 4-byte length and then the header, always from position 0. The second call
      // overwrites the first in place, so between the two calls only values that leave the
      // header's length unchanged may be altered; a longer header would run into the first
      // section.
      auto writeHeader = [&] {
        WriteBackupHeader(header, headerStream);
        const auto length = static_cast<int32_t>(headerStream.GetSize());
        file.SetPosition(0);
        if (file.WriteInteger(length) != 4 || file.Write(headerStream.GetMemory(), length) != length) {
          BackupError(u"Error writing the header to the backup");
        }
      };
      // This call reserves the room. With a header of 500 bytes the file position is then 504, and
      // that becomes the offset of the first table.
      writeHeader();

      bool completed = true;
      int64_t current = 0;
      session.StartProgress();
      localsteps::Guarded(
          [&] {
            for (int32_t i = 0; i < batch.GetCount() && completed; ++i) {
              TZDBBaseTable& table = *batch.GetBaseTable(i);
              table.SetBatchOperation(true);
              auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(table, ltShared));
              localsteps::Guarded(
                  [&] {
                    // The offset is read from the file rather than added up from the sizes, since
                    // a section's length in the file can differ from the measured size, for
                    // instance when compressed.
                    table.SetBatchOffset(file.GetPosition());
                    header.Tables[static_cast<size_t>(i)].Offset = table.GetBatchOffset();
                    // A false result means the run was stopped. It ends the loop after this
                    // manager has been closed, and the offsets are then not written to the file.
                    completed = manager->Backup(file, total, current, Compression, IncludePublishedUpdates);
                  },
                  [&] { CloseTableManager(manager, true); });
              CloseTableManager(manager, false);
            }
          },
          [&] { session.EndProgress(); });
      session.EndProgress();

      if (completed) {
        writeHeader();
        // The file is finished and closed for writing before it is renamed. From here the catch
        // block below must delete it by name, as there is no open write left to cancel; the flag
        // tells it which applies.
        store->EndWriteFile();
        written = true;
        const String finalName = BackupName + settings.GetBackupExtension();
        // An earlier backup of the same name is removed only at this point, so a run that is
        // stopped or fails while writing leaves it in place.
        store->DeleteFile(finalName);
        store->RenameFile(tmpName, finalName);
        result = true;
      } else {
        store->CancelWriteFile();
      }
    } catch (...) {
      // The half-written file goes; so does a finished one that could not take the backup's name.
      try {
        if (written) {
          store->DeleteFile(tmpName);
        } else {
          store->CancelWriteFile();
        }
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Released in reverse order of acquisition, each step run on its own so that one failing does
  // not keep the next from running. A step's error is raised only if the backup itself had none.
  localsteps::TAllSteps cleanup;
  if (store != nullptr) cleanup.Run([&] { session.CloseStore(store); });
  if (batchSet) cleanup.Run([&] { ClearBatchTables(); });
  if (locked) cleanup.Run([&] { UnlockTransactionTables(ltTransaction); });
  if (tablesSet) cleanup.Run([&] { ClearTransactionTables(); });
  if (reading) cleanup.Run([&] { FCatalogManager->EndRead(); });
  cleanup.Run([&] { Close(false); });
  if (failure) std::rethrow_exception(failure);
  cleanup.RaiseFirst();
  return result;
}

// ---- restore ---------------------------------------------------------------------------------------

bool TZDBLocalDatabaseManager::Restore(const String& BackupName, const String& StoreName,
                                       const TZDBStringsList& Tables, bool IncludeCatalog, bool CatalogOnly,
                                       bool ResetPublishedTables) {
  TZDBLocalSessionManager& session = GetLocalSession();
  const String text = SubstituteArgs(u"RESTORE DATABASE %s", {GetDatabase().GetName()});
  session.CheckObjectPrivilege(GetDatabase(), PrivilegeRestore, text);
  CheckNoTransaction(text);
  // Refused before Open, so nothing has to be undone.
  if (Tables.GetCount() > 0 && IncludeCatalog) {
    RestoreError(u"Restoration of individual tables is not permitted when also restoring the database catalog");
  }
  Open(ltExclusive);

  bool result = false;
  bool batchSet = false;
  TZDBStoreManager* store = nullptr;
  std::exception_ptr failure;
  try {
    const auto& settings = session.GetSettings();
    const int32_t characterSet = session.GetCharacterSet();
    store = session.OpenStore(StoreName, ltShared, true);
    TZDBLocalStoreManager& local = LocalStore(store);
    store->BeginReadFile(BackupName + settings.GetBackupExtension());
    TZDBFileStream& file = *local.GetFileStream();

    TZDBBackupHeader header;
    // A signature mismatch gets its own message; all other header problems share one. Both end the
    // restore while catalog and tables are still untouched.
    const TZDBBackupHeaderProblem problem =
        ReadBackupHeader(file, settings.GetSignatureDigest(), characterSet, header);
    if (problem == TZDBBackupHeaderProblem::Signature) RestoreError(u"Invalid backup header signature");
    if (problem != TZDBBackupHeaderProblem::None) RestoreError(u"Error reading the header from the backup");
    if (IncludeCatalog && !header.IncludesCatalog) {
      RestoreError(u"Cannot restore the catalog, the backup does not contain a catalog");
    }

    // Managers nobody uses are let go: the catalog they were made for may be replaced below.
    FTableManagers->CloseAllUnused();
    FTableManagers->RemoveAllUnused();

    // The catalog, with its previous form kept until the tables are in.
    std::string previousCatalog;
    bool catalogReplaced = false;
    // Serves both directions: it loads the backup's catalog and, on rollback, the previous one. An
    // exception at any step, validation included, cancels the update. Publish IDs are reset only
    // on the way in, so a rollback brings back the catalog as it was saved.
    auto loadCatalog = [&](const std::string& Image, bool ResetPublishIDs) {
      FCatalogManager->BeginUpdate();
      localsteps::Guarded(
          [&] {
            TZDBMemoryStream image(characterSet);
            if (!Image.empty()) image.Write(Image.data(), static_cast<int32_t>(Image.size()));
            // Writing left the position at the end, where Load would find nothing to read.
            image.SetPosition(0);
            FCatalog->Load(image);
            if (ResetPublishIDs) FCatalog->GetDefaultSchema()->GetTables().ResetPublishIDs();
            FCatalog->Validate();
            FCatalog->SetModified(true);
            FCatalogManager->EndUpdate();
          },
          [&] { FCatalogManager->CancelUpdate(); });
    };
    if (IncludeCatalog) {
      FCatalogManager->BeginRead();
      localsteps::Guarded(
          [&] {
            TZDBMemoryStream current(characterSet);
            FCatalog->Save(current, false);
            previousCatalog = StreamBytes(current);
          },
          [&] { FCatalogManager->EndRead(); });
      // The read is ended before loadCatalog begins its update.
      FCatalogManager->EndRead();
      loadCatalog(header.Catalog, ResetPublishedTables);
      // Set only once the load has succeeded. If it throws, its own CancelUpdate has dealt with it
      // and there is no earlier catalog to load back.
      catalogReplaced = true;
    }

    // The tables whose files went aside, with the files that did.
    std::vector<std::pair<TZDBBaseTable*, uint32_t>> moved;
    bool completed = true;
    std::exception_ptr tableFailure;
    try {
      batchSet = true;
      // Built after the catalog load, because the list has to point at the table objects of the
      // catalog now in force.
      if (!CatalogOnly) SetupBatchTables(Tables);
      TZDBReferencedTables& batch = FCatalog->GetDefaultSchema()->GetBatchTables();
      int64_t total = 0;
      // Matches header entries to batch tables by name, ignoring case. With A and B in the batch
      // and a and C in the header, A gets its offset and size, C is skipped, and B keeps size 0
      // and is passed over below. This loop finishes before any table file is moved, so a version
      // mismatch in the last entry still costs no file work.
      for (const TZDBBackupTableEntry& entry : header.Tables) {
        TZDBBaseTable* table = nullptr;
        for (int32_t i = 0; i < batch.GetCount() && table == nullptr; ++i) {
          if (TextCompareIgnoreCase(batch.GetBaseTable(i)->GetName(), entry.Name) == 0) table = batch.GetBaseTable(i);
        }
        if (table == nullptr) continue;
        if (entry.CheckSum != table->GetCheckSum()) {
          RestoreError(SubstituteArgs(u"The %s %s version in the backup does not match the version in the database "
                                      u"catalog",
                                      {table->GetTypeName(), table->GetName()}));
        }
        table->SetBatchOffset(entry.Offset);
        table->SetBatchSize(entry.Size);
        total += entry.Size;
      }

      int64_t current = 0;
      session.StartProgress();
      localsteps::Guarded(
          [&] {
            for (int32_t i = 0; i < batch.GetCount() && completed; ++i) {
              TZDBBaseTable& table = *batch.GetBaseTable(i);
              if (table.GetBatchSize() == 0) continue;
              table.SetBatchOperation(true);
              // The flag belongs to the shared table object, so its earlier value is put back on
              // success and on failure alike.
              const bool suppressed = table.GetSuppressCreateWarning();
              table.SetSuppressCreateWarning(true);
              localsteps::Guarded(
                  [&] {
                    TZDBTableManager* manager = FTableManagers->GetTableManager(table);
                    // A manager may be open without users; it is then closed by force so that its
                    // files can be moved. One with users stops the restore.
                    if (manager->GetOpened()) {
                      if (manager->GetUseCount() > 0) {
                        RestoreError(SubstituteArgs(u"The %s %s is in use", {table.GetTypeName(), table.GetName()}));
                      }
                      manager->ForceClose();
                    }
                    // Every file the table may have goes aside, also a BLOB or published-updates file
                    // that only the definition before a catalog restore used.
                    moved.push_back({&table, 0});
                    manager->CreateBackupCopyOfEveryFile(moved.back().second);
                    manager->Drop();
                    auto* opened = static_cast<TZDBTableManager*>(FTableManagers->Open(table, ltExclusive));
                    localsteps::Guarded(
                        [&] {
                          // Sections are reached by offset, not read in sequence, so the batch may
                          // leave out tables or order them differently from the backup.
                          file.SetPosition(table.GetBatchOffset());
                          completed = opened->Restore(file, total, current, header.Compression);
                        },
                        [&] { CloseTableManager(opened, true); });
                    CloseTableManager(opened, false);
                  },
                  [&] { table.SetSuppressCreateWarning(suppressed); });
              table.SetSuppressCreateWarning(suppressed);
            }
          },
          [&] { session.EndProgress(); });
      session.EndProgress();
    } catch (...) {
      tableFailure = std::current_exception();
    }

    if (tableFailure || !completed) {
      // Back to the files and catalog there were: nothing of a failed or stopped restore stays.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        try {
          TZDBTableManager* manager = FTableManagers->GetTableManager(*it->first);
          if (manager->GetOpened()) manager->ForceClose();
          manager->RestoreBackupCopyOfEveryFile(it->second);
        } catch (...) {
        }
      }
      if (catalogReplaced) {
        try {
          // The batch list points into the catalog that is about to be replaced.
          ClearBatchTables();
          batchSet = false;
          FTableManagers->CloseAllUnused();
          FTableManagers->RemoveAllUnused();
          loadCatalog(previousCatalog, false);
        } catch (...) {
          // After a table error that error is the one reported, even if the reload fails too.
          // After a mere stop there is no other error, so the reload's failure must be passed on.
          if (!tableFailure) throw;
        }
      }
      if (tableFailure) std::rethrow_exception(tableFailure);
    } else {
      // The copies are given up only here, when every table is in; until then any of them may be
      // needed for the rollback.
      for (const auto& [table, files] : moved) {
        FTableManagers->GetTableManager(*table)->DropBackupCopyOfEveryFile(files);
      }
      result = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }

  localsteps::TAllSteps cleanup;
  if (batchSet) cleanup.Run([&] { ClearBatchTables(); });
  if (store != nullptr) {
    cleanup.Run([&] {
      // The store can be open without a file being read, for example when BeginReadFile failed, so
      // the state is asked first. Closing the store is a separate step and comes after.
      if (LocalStore(store).GetReading()) store->EndReadFile();
    });
    cleanup.Run([&] { session.CloseStore(store); });
  }
  cleanup.Run([&] { Close(false); });
  if (failure) std::rethrow_exception(failure);
  cleanup.RaiseFirst();
  return result;
}

}  // namespace zdb
