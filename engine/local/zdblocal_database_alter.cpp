// ALTER TABLE in the local database manager.
//
// The statement gets the existing table from BeginAlterTable (which opens a catalog update), makes
// the new definition as a maintenance copy (CreateMaintenanceTable), changes the copy and records in
// its alter states what the change needs. EndAlterTable then works under the table's exclusive lock:
//   rebuild (asRebuild): the table's files are rebuilt into the copy's own files, which replace the
//     existing ones by renaming (the existing ones kept as backup copies until the rename is done);
//   check-only changes: the existing rows are checked against new required columns and checks;
//   otherwise: nothing of the rows.
// Then the copy's definition is assigned to the existing table, the catalog written and the new
// structure checksum stamped into the table files. Whatever fails, the existing table's files and
// the catalog are as before the statement.

#include <chrono>
#include <optional>
#include <vector>
#include <ctime>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbenv.h"
#include "engine/files/zdbfile.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_alter_journal.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// The four kinds of table file a rebuild replaces.
struct TFileSelection {
  bool Rows = false;
  bool Indexes = false;
  bool Blobs = false;
  bool Updates = false;
};

TFileSelection RebuiltFiles(TZDBAlterStates States) {
  if (HasAlterState(States, asRebuildAll)) return {true, true, true, true};
  TFileSelection files;
  files.Rows = HasAlterState(States, asRebuildRows);
  files.Indexes = HasAlterState(States, asRebuildIndexes);
  files.Blobs = files.Rows;
  files.Updates = HasAlterState(States, asRebuildUpdates);
  return files;
}

String NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return FromUtf8(text);
}

// The rebuild of step 4: false when a step did not complete.
bool Rebuild(TZDBTableManager& Existing, TZDBTableManager& Target, TZDBBaseTable& NewTable, TZDBAlterStates States) {
  if (HasAlterState(States, asRebuildAll)) return Existing.Alter(Target);
  bool result = false;
  if (HasAlterState(States, asRebuildRows)) {
    result = Existing.AlterRows(Target);
  } else {
    // A check dropped in the same statement does not excuse the existing rows from one added or changed.
    const bool checks = HasAlterState(States, asConstraintsAltered) &&
                        (HasAlterState(States, asCheckConstraintAdded) ||
                         HasAlterState(States, asCheckConstraintAltered));
    result = checks ? Existing.AlterCheckConstraints(NewTable) : true;
    if (result && HasAlterState(States, asIdentityColumnsAltered)) result = Existing.AlterIdentityColumns(NewTable);
  }
  if (result && HasAlterState(States, asRebuildIndexes)) {
    if (HasAlterState(States, asRebuildAllIndexes) || HasAlterState(States, asIndexesAltered) ||
        HasAlterState(States, asIndexesDropped)) {
      result = Existing.AlterIndexes(Target);
    }
    if (result && HasAlterState(States, asConstraintsAltered) &&
        (HasAlterState(States, asKeyConstraintAdded) || HasAlterState(States, asKeyConstraintAltered) ||
         HasAlterState(States, asKeyConstraintDropped))) {
      result = Existing.AlterConstraints(Target);
    }
  }
  if (result && HasAlterState(States, asRebuildUpdates)) result = Existing.AlterPublishedUpdates(Target);
  return result;
}

// Stamps CheckSum into the files of Table that the rebuild left as they were.
void StampCheckSum(TZDBBaseTable& Table, TZDBTableManager& Manager, uint32_t CheckSum) {
  Table.StartUpdatingCheckSum();
  try {
    Manager.Open(true);
    try {
      Manager.UpdateCheckSum(CheckSum);
    } catch (...) {
      Manager.Close(false, true, false);
      throw;
    }
    Manager.Close(false, true, false);
  } catch (...) {
    Table.EndUpdatingCheckSum();
    throw;
  }
  Table.EndUpdatingCheckSum();
}

}  // namespace

void TZDBLocalDatabaseManager::AlterLogMessage(StringView Verb, const TZDBBaseTable& Table) {
  GetSessionManager().LogMessage(SubstituteArgs(u"Alteration of the %s %s %s at %s",
                                                {Table.GetTypeName(), Table.GetName(), Verb, NowText()}));
}

TZDBBaseTable* TZDBLocalDatabaseManager::CreateMaintenanceTable(TZDBBaseTable& Table) {
  TZDBTemporaryTables& tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  std::unique_ptr<TZDBBaseTable> copy(
      static_cast<TZDBBaseTable*>(tables.GetNewObject(GetSessionManager().GetCurrentUser()).release()));
  copy->SetTemporary(false);
  copy->SetTemporaryForSession(true);
  copy->SetMaintenance(true);
  copy->SetTemporaryMaintenance(Table.GetTemporaryForSession());
  copy->Assign(Table, true);
  copy->AssignCheckSum(Table.GetCheckSum());
  const TZDBEnvironment& environment = GetSessionManager().GetEngineManager().GetEnvironment();
  const int64_t ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  copy->SetInternalName(tables.GetUniqueInternalName(environment.GetComputerName() +
                                                     IntToText(environment.GetProcessID()) +
                                                     IntToText(environment.GetThreadID()) + Int64ToText(ticks) +
                                                     GetDatabase().GetName()));
  copy->SetParent(&tables);
  TZDBBaseTable* added = tables.AddOwned(std::move(copy));
  TZDBColumns& columns = added->GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    columns.GetColumn(i)->SetOldPosition(columns.GetColumn(i)->GetPosition());
    columns.GetColumn(i)->SetAlterRestartIdentity(false);
  }
  Table.SetMaintaining(true);
  return added;
}

TZDBBaseTable* TZDBLocalDatabaseManager::BeginAlterTable(const String& ExistingTableName) {
  const String text = SubstituteArgs(u"ALTER TABLE %s", {ExistingTableName});
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBBaseTable* table = nullptr;
  try {
    table = &FindExistingTable(ExistingTableName);
    if (!table->GetTemporaryForSession()) CheckNoTransaction(text);
    GetLocalSession().AlterStatusMessage(0, *table);
    GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeAlter,
                                             SubstituteArgs(u"ALTER TABLE %s", {table->GetName()}));
    table->CheckSystemObject();
  } catch (...) {
    TZDBBaseTable* none = nullptr;
    try {
      CancelAlterTable(table, none);
    } catch (...) {
    }
    throw;
  }
  return table;
}

void TZDBLocalDatabaseManager::CancelAlterTable(TZDBBaseTable* ExistingTable, TZDBBaseTable*& NewTable) {
  std::exception_ptr failure;
  if (ExistingTable != nullptr) {
    try {
      GetLocalSession().AlterStatusMessage(1, *ExistingTable);
    } catch (...) {
      failure = std::current_exception();
    }
    ExistingTable->SetMaintaining(false);
  }
  if (NewTable != nullptr) {
    try {
      FTableManagers->Remove(*NewTable);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    RemoveTemporaryTable(NewTable);
  }
  try {
    FCatalogManager->CancelUpdate();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TZDBLocalDatabaseManager::RestoreBackupFiles(const String& FileName, uint8_t Kinds) {
  TZDBFileManager& files = GetFileManager();
  const TZDBEngineManagerSettings& settings = GetSessionManager().GetSettings();
  const String folder = AddTrailingBackslash(GetDatabasePath());
  const String* extensions[] = {&settings.GetRowExtension(), &settings.GetIndexExtension(),
                                &settings.GetBlobExtension(), &settings.GetPublishExtension()};
  for (int kind = 0; kind < 4; ++kind) {
    if ((Kinds & (1u << kind)) == 0) continue;
    const String name = folder + FileName + *extensions[kind];
    const String backup = name + settings.GetCopyExtension();
    // Only a kind that was moved has a backup copy; the others are still in their place.
    if (!files.FileExists(backup, false)) continue;
    if (files.FileExists(name, false)) files.DeleteFile(name);
    files.RenameFile(backup, name);
  }
}

void TZDBLocalDatabaseManager::DropTableFiles(const String& FileName) {
  TZDBFileManager& files = GetFileManager();
  const TZDBEngineManagerSettings& settings = GetSessionManager().GetSettings();
  const String folder = AddTrailingBackslash(GetDatabasePath());
  for (const String* extension : {&settings.GetRowExtension(), &settings.GetIndexExtension(),
                                  &settings.GetBlobExtension(), &settings.GetPublishExtension()}) {
    const String name = folder + FileName + *extension;
    if (files.FileExists(name, false)) files.DeleteFile(name);
  }
}

String TZDBLocalDatabaseManager::AlterJournalName(const TZDBBaseTable& Table) const {
  // Only the tables of the catalog file outlive their process; memory databases go with it.
  if (GetFileManager().GetVirtualOnly() || Table.GetTemporary() || Table.GetTemporaryForSession()) return String();
  return TZDBAlterJournal::FileName(AddTrailingBackslash(GetDatabasePath()), Table.GetInternalName());
}

void TZDBLocalDatabaseManager::EndAlterTable(TZDBBaseTable* ExistingTable, TZDBBaseTable*& NewTable) {
  NewTable->Validate();
  const TZDBAlterStates states = NewTable->GetAlterState();
  AlterLogMessage(u"started", *ExistingTable);
  TZDBTableManager* existing = FTableManagers->GetTableManager(*ExistingTable);
  const TFileSelection files = RebuiltFiles(states);
  const uint8_t fileKinds = static_cast<uint8_t>((files.Rows ? TZDBAlterJournal::RowsFile : 0) |
                                                 (files.Indexes ? TZDBAlterJournal::IndexFile : 0) |
                                                 (files.Blobs ? TZDBAlterJournal::BlobFile : 0) |
                                                 (files.Updates ? TZDBAlterJournal::UpdatesFile : 0));
  const String journalName = AlterJournalName(*ExistingTable);
  TZDBAlterJournal journal;
  journal.TableID = ExistingTable->GetID();
  journal.OldCheckSum = ExistingTable->GetCheckSum();
  journal.NewInternalName = NewTable->GetInternalName();
  bool journalWritten = false;
  // The backup copies hold the only whole version of the table while they exist: once restoring
  // them failed, the journal stays for the next open of the database.
  bool restoreFailed = false;
  auto writeJournal = [&] {
    if (journalName.empty()) return;
    journal.Write(GetFileManager(), journalName);
    journalWritten = true;
  };
  auto removeJournal = [&] {
    if (!journalWritten || restoreFailed) return;
    try {
      TZDBAlterJournal::Remove(GetFileManager(), journalName);
    } catch (...) {
    }
  };
  bool locked = false;
  try {
    // A kept-open manager nobody uses gives up its files first.
    if (existing->GetOpened() && existing->GetUseCount() == 0) existing->Close(true, true, true);
    locked = existing->LockObject(ltExclusive);
    bool result = false;
    bool filesMoved = false;
    if (HasAlterState(states, asRebuild)) {
      if (!journalName.empty()) {
        // Backup copies older than this statement would be taken for its own by a recovery.
        existing->DropBackupCopy();
        journal.Files = fileKinds;
        writeJournal();
      }
      std::exception_ptr rebuildFailure;
      existing->Open(true);
      TZDBTableManager* target = nullptr;
      try {
        target = static_cast<TZDBTableManager*>(FTableManagers->Open(*NewTable, ltExclusive));
        result = Rebuild(*existing, *target, *NewTable, states);
        // The rebuilt files carry the new structure's checksum from their close on, so that files
        // of the two definitions never pass for each other.
        if (result) NewTable->SetCheckSum();
      } catch (...) {
        rebuildFailure = std::current_exception();
        result = false;
      }
      if (target == nullptr) target = FTableManagers->GetTableManager(*NewTable);
      try {
        if (target->GetOpened()) target->Close(false, true, true);
      } catch (...) {
        if (!rebuildFailure) rebuildFailure = std::current_exception();
        result = false;
      }
      try {
        existing->Close(false, true, false);
      } catch (...) {
        if (!rebuildFailure) rebuildFailure = std::current_exception();
        result = false;
      }
      if (result) {
        journal.NewCheckSum = NewTable->GetCheckSum();
        writeJournal();
        filesMoved = true;
        try {
          existing->CreateBackupCopy(true, files.Rows, files.Indexes, files.Blobs, files.Updates);
          const bool keepInternal = ExistingTable->GetTemporary() || ExistingTable->GetTemporaryForSession();
          target->Rename(keepInternal ? ExistingTable->GetInternalName() : ExistingTable->GetName(), files.Rows,
                         files.Indexes, files.Blobs, files.Updates);
          target->Drop();
        } catch (...) {
          try {
            RestoreBackupFiles(ExistingTable->GetInternalName(), fileKinds);
          } catch (...) {
            restoreFailed = true;
          }
          filesMoved = false;
          throw;
        }
      } else {
        target->Drop();
      }
      FTableManagers->Remove(*NewTable);
      if (rebuildFailure) std::rethrow_exception(rebuildFailure);
    } else {
      // The files are opened before the journal is written, so that a writing mark left by an
      // earlier write is refused here and never taken by a recovery for one this statement left.
      existing->Open(true);
      try {
        // From here on every write to the files is a header write (identity restarts, the
        // checksum stamp): the journal covers them all.
        journal.Files = 0;
        writeJournal();
        const bool checks = HasAlterState(states, asConstraintsAltered) &&
                            (HasAlterState(states, asCheckConstraintAdded) ||
                             HasAlterState(states, asCheckConstraintAltered));
        result = checks ? existing->AlterCheckConstraints(*NewTable) : true;
        if (result && HasAlterState(states, asIdentityColumnsAltered))
          result = existing->AlterIdentityColumns(*NewTable);
      } catch (...) {
        existing->Close(false, true, false);
        throw;
      }
      existing->Close(false, true, false);
    }

    if (result) {
      bool catalogWritten = false;
      try {
        NewTable->SetCheckSum();
        const uint32_t checkSum = NewTable->GetCheckSum();
        // The catalog decides from here on: until it is written, a recovery puts rebuilt files' old
        // versions back; after it, a recovery stamps the new checksum into the files.
        const int32_t position = ExistingTable->GetPosition();
        const String name = ExistingTable->GetName();
        const String internalName = ExistingTable->GetInternalName();
        NewTable->ResetConstraintTables();
        NewTable->Decompile();
        ExistingTable->Assign(*NewTable, true);
        ExistingTable->AssignCheckSum(checkSum);
        // Copies of the old definitions kept for cursors are no longer the table's.
        existing->RenewDefinitionStamp();
        FTableManagers->Remove(*NewTable);
        RemoveTemporaryTable(NewTable);
        ExistingTable->SetPosition(position);
        ExistingTable->SetName(name);
        ExistingTable->SetInternalName(internalName);
        ExistingTable->SetMaintaining(false);
        ExistingTable->ResetConstraintTables();
        ExistingTable->Decompile();
        ExistingTable->Compile();
        ExistingTable->Validate();
        ExistingTable->DecompileDependentViews();
        FCatalogManager->EndUpdate();
        catalogWritten = !ExistingTable->GetTemporary() && !ExistingTable->GetTemporaryForSession();
        StampCheckSum(*ExistingTable, *existing, checkSum);
        GetLocalSession().AlterStatusMessage(2, *ExistingTable);
      } catch (...) {
        if (catalogWritten) {
          try {
            FCatalogManager->RestoreBackupCopy();
            FCatalogManager->DropBackupCopy();
          } catch (...) {
            restoreFailed = true;
          }
        }
        if (filesMoved) {
          try {
            RestoreBackupFiles(ExistingTable->GetInternalName(), fileKinds);
          } catch (...) {
            restoreFailed = true;
          }
        }
        throw;
      }
    } else {
      CancelAlterTable(ExistingTable, NewTable);
    }
  } catch (...) {
    removeJournal();
    try {
      if (locked) existing->UnlockObject(ltExclusive);
    } catch (...) {
    }
    try {
      CancelAlterTable(ExistingTable, NewTable);
    } catch (...) {
    }
    try {
      AlterLogMessage(u"ended", *ExistingTable);
    } catch (...) {
    }
    throw;
  }
  removeJournal();
  if (locked) existing->UnlockObject(ltExclusive);
  AlterLogMessage(u"ended", *ExistingTable);
}

void TZDBLocalDatabaseManager::RecoverInterruptedAlters() {
  if (GetFileManager().GetVirtualOnly() || GetDatabase().GetReadOnly() || FCatalog->GetReadOnly()) return;
  std::vector<int32_t> tableIDs;
  FCatalogManager->BeginRead();
  try {
    TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTables();
    for (int32_t i = 0; i < tables.GetCount(); ++i) {
      const String journalName = AlterJournalName(*tables.GetBaseTable(i));
      if (!journalName.empty() && TZDBAlterJournal::Exists(GetFileManager(), journalName))
        tableIDs.push_back(tables.GetBaseTable(i)->GetID());
    }
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();
  for (int32_t id : tableIDs) {
    try {
      RecoverInterruptedAlter(id);
    } catch (const std::exception& e) {
      // The table stays as the crash left it (its open reports it); the rest of the database opens.
      try {
        GetSessionManager().LogException(e, ZDB_FUNCTION_ALTER_TABLE);
      } catch (...) {
      }
    }
  }
}

void TZDBLocalDatabaseManager::RecoverInterruptedAlter(int32_t TableID) {
  auto* table = static_cast<TZDBBaseTable*>(FCatalog->GetDefaultSchema()->GetTables().FindByID(TableID, false));
  if (table == nullptr) return;
  TZDBTableManager* manager = FTableManagers->GetTableManager(*table);
  // A session that is altering the table right now holds it exclusively and finishes the work itself.
  const bool locked = manager->LockObject(ltExclusive);
  try {
    FCatalogManager->BeginRead();
    const uint32_t catalogCheckSum = table->GetCheckSum();
    const String journalName = AlterJournalName(*table);
    FCatalogManager->EndRead();
    const std::optional<TZDBAlterJournal> journal = TZDBAlterJournal::Read(GetFileManager(), journalName);
    if (journal && journal->TableID == table->GetID()) {
      if (journal->Files != 0 && catalogCheckSum == journal->OldCheckSum) {
        // The catalog was not written: the old files go back in their place.
        RestoreBackupFiles(table->GetInternalName(), journal->Files);
      } else {
        // The files that were not rebuilt get the catalog's checksum. Every file of the table was
        // whole when the journal without rebuilt files was written, or when the catalog was
        // written after a rebuild (the rebuilt ones closed before the swap, the others untouched),
        // so the only writes that can have been cut since are header writes: a writing mark they
        // left is taken as it stands, and the stamp written again clears it. Without rebuilt files
        // it does not matter whether the catalog was written (a check constraint added or dropped
        // leaves the checksum as it was, so the checksum could not tell): the stamp gives the files
        // the checksum of whichever definition the catalog holds.
        table->StartRepair();
        try {
          StampCheckSum(*table, *manager, catalogCheckSum);
        } catch (...) {
          table->EndRepair();
          throw;
        }
        table->EndRepair();
      }
      if (!journal->NewInternalName.empty() && IsPlainFileName(journal->NewInternalName))
        DropTableFiles(journal->NewInternalName);
    }
    TZDBAlterJournal::Remove(GetFileManager(), journalName);
  } catch (...) {
    if (locked) {
      try {
        manager->UnlockObject(ltExclusive);
      } catch (...) {
      }
    }
    throw;
  }
  if (locked) manager->UnlockObject(ltExclusive);
}

}  // namespace zdb
