// Table maintenance of the local database manager: VERIFY, REPAIR and OPTIMIZE TABLE.
//
// Repair takes the table exclusively; verify takes it shared with a read lock, so that writers wait
// while it looks; optimize takes the table and its maintenance copy exclusively and, only when every
// row was copied, swaps the copy's files in, keeping the old files as backup copies until the swap
// is done so that a failure can put them back.

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// Status message states.
constexpr int32_t Started = 0;
// Sent when the work throws, and also when it returns false without throwing.
constexpr int32_t NotCompleted = 1;
constexpr int32_t Completed = 2;

}  // namespace

bool TZDBLocalDatabaseManager::VerifyTable(const String& TableName, bool StructureOnly) {
  return CheckTableFiles(u"VERIFY TABLE %s", TableName, StructureOnly, false);
}

bool TZDBLocalDatabaseManager::RepairTable(const String& TableName, bool StructureOnly) {
  return CheckTableFiles(u"REPAIR TABLE %s", TableName, StructureOnly, true);
}

// Shared body of verify and repair. Each stage that takes something (catalog read, repair state,
// open manager, read lock) has its own try block, so a failure undoes just the stages already
// reached, innermost first, and then passes on. The result says whether Verify reported errors;
// whether the walk completed goes out only as a status message.
bool TZDBLocalDatabaseManager::CheckTableFiles(const char16_t* Statement, const String& TableName, bool StructureOnly,
                                               bool Repair) {
  const String text = SubstituteArgs(Statement, {TableName});
  // These checks come before BeginRead, so one that throws leaves no catalog read to end.
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  bool found = false;
  bool completed = false;
  FCatalogManager->BeginRead();
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    // The privilege text is built again from the table's own name, not from the name as the caller
    // typed it.
    GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeMaintain,
                                             SubstituteArgs(Statement, {table.GetName()}));
    CheckSystem(table);
    // Stands outside the try below, so EndRepair runs only once StartRepair has returned.
    if (Repair) table.StartRepair();
    try {
      auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(table, Repair ? ltExclusive : ltShared));
      try {
        // For a repair the && stops before LockObject, so readLocked stays false and neither
        // unlock below runs.
        const bool readLocked = !Repair && manager->LockObject(ltRead);
        try {
          GetLocalSession().VerifyStatusMessage(Started, table);
          try {
            completed = manager->Verify(found, Repair, StructureOnly);
          } catch (...) {
            GetLocalSession().VerifyStatusMessage(NotCompleted, table);
            throw;
          }
          // Whether the walk completed, not whether it found errors: a clean table is verified too.
          GetLocalSession().VerifyStatusMessage(completed ? Completed : NotCompleted, table);
        } catch (...) {
          if (readLocked) manager->UnlockObject(ltRead);
          throw;
        }
        if (readLocked) manager->UnlockObject(ltRead);
      } catch (...) {
        // An error from this close is dropped so that the first one reaches the caller.
        try {
          manager->Close(false, true, true);
        } catch (...) {
        }
        throw;
      }
      // Outside the inner try: if this close throws, it is not tried a second time, but EndRepair
      // and EndRead still run.
      manager->Close(false, true, true);
    } catch (...) {
      if (Repair) table.EndRepair();
      throw;
    }
    if (Repair) table.EndRepair();
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();
  return found;
}

void TZDBLocalDatabaseManager::OptimizeTable(const String& TableName, const String& IndexName) {
  const String text = SubstituteArgs(u"OPTIMIZE TABLE %s", {TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  FCatalogManager->BeginRead();
  // Both pointers live outside the try so that the handler can tell how far the work got: null
  // means that there is nothing to undo for that table.
  TZDBBaseTable* copy = nullptr;
  TZDBBaseTable* source = nullptr;
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    source = &table;
    TZDBIndexes& indexes = table.GetIndexes();
    TZDBIndex* index = nullptr;
    // The index passed to Optimize: the named one, or the primary key when the name is empty.
    if (!IndexName.empty()) {
      index = static_cast<TZDBIndex*>(indexes.FindByName(IndexName, true));
    } else {
      const int32_t number = indexes.GetIndexNumberForType(itPrimaryKey);
      if (number < 0) indexes.ObjectNameNotFoundError(u"PRIMARY KEY");
      index = indexes.GetIndex(number);
    }
    GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeMaintain,
                                             SubstituteArgs(u"OPTIMIZE TABLE %s", {table.GetName()}));
    CheckSystem(table);

    copy = CreateMaintenanceTable(table);
    auto* existing = static_cast<TZDBTableManager*>(FTableManagers->Open(table, ltExclusive));
    TZDBTableManager* target = nullptr;
    bool optimized = false;
    // From here errors are held instead of thrown, so that both managers are closed and the copy
    // is dealt with first. The earliest error is the one kept.
    std::exception_ptr failure;
    try {
      target = static_cast<TZDBTableManager*>(FTableManagers->Open(*copy, ltExclusive));
      GetLocalSession().OptimizeStatusMessage(Started, table);
      optimized = existing->Optimize(*target, *index);
    } catch (...) {
      failure = std::current_exception();
    }
    // Still null when opening the copy threw; the close and the Drop below need its manager all
    // the same.
    if (target == nullptr) target = FTableManagers->GetTableManager(*copy);
    try {
      if (target->GetOpened()) target->Close(false, true, true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    try {
      existing->Close(false, true, true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // A failed close also cancels the swap, even if Optimize returned true.
    if (failure) optimized = false;
    try {
      if (optimized) {
        // Outside the inner try, so RestoreBackupCopy runs only when the backup was made and the
        // rename then failed.
        existing->CreateBackupCopy(true, true, true, true, true);
        try {
          const bool keepInternal = table.GetTemporary() || table.GetTemporaryForSession();
          target->Rename(keepInternal ? table.GetInternalName() : table.GetName(), true, true, true, true);
        } catch (...) {
          existing->RestoreBackupCopy(true, true, true, true, true);
          throw;
        }
        GetLocalSession().OptimizeStatusMessage(Completed, table);
      } else {
        // Also reached when Optimize returns false without an error; the call then ends normally,
        // and only the status message tells the caller.
        target->Drop();
        GetLocalSession().OptimizeStatusMessage(NotCompleted, table);
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
      GetLocalSession().OptimizeStatusMessage(NotCompleted, table);
    }
    FTableManagers->Remove(*copy);
    // Lands in the handler below, which does the remaining cleanup; the lines after it serve only
    // the path without an error.
    if (failure) std::rethrow_exception(failure);
  } catch (...) {
    if (copy != nullptr) {
      try {
        FTableManagers->Remove(*copy);
        RemoveTemporaryTable(copy);
      } catch (...) {
      }
    }
    // source is set as soon as the table is found, so the mark is cleared even if a later check
    // fails before the copy exists.
    if (source != nullptr) source->SetMaintaining(false);
    FCatalogManager->EndRead();
    throw;
  }
  RemoveTemporaryTable(copy);
  source->SetMaintaining(false);
  FCatalogManager->EndRead();
}

}  // namespace zdb
