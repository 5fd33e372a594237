// Database transactions of the local database manager.
//
// A transaction holds the transaction lock of each of its tables (or of the database entry, whose lock
// range covers every table slot) from START TRANSACTION to its end; COMMIT adds the write locks while
// the table managers write their changes. Tables are locked in lock-slot order and unlocked in the
// reverse order, so two sessions never wait on each other crosswise.

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// Runs Work; an error is logged with FunctionCode and raised again.
template <class F>
void Logged(TZDBLocalSessionManagerBase& Session, int32_t FunctionCode, F&& Work) {
  try {
    Work();
  } catch (const std::exception& e) {
    Session.LogException(e, FunctionCode);
    throw;
  }
}

}  // namespace

void TZDBLocalDatabaseManager::SetupTransactionTables(const TZDBStringsList& TableNames) {
  TZDBSchema& schema = *FCatalog->GetDefaultSchema();
  TZDBReferencedTables& list = schema.GetTransactionTables();
  list.Clear();
  if (TableNames.GetCount() == 0) {
    TZDBBaseTables& tables = schema.GetTables();
    for (int32_t i = 0; i < tables.GetCount(); ++i) list.Add(tables.GetBaseTable(i));
  } else {
    for (const String& name : TableNames.GetStrings())
      list.Add(FCatalog->FindTable(&schema, name, GetSessionManager().GetCurrentUser(), true, false));
  }
  list.SortByLockSlot();
  list.RemoveDuplicates();
}

void TZDBLocalDatabaseManager::ClearTransactionTables() { FCatalog->GetDefaultSchema()->GetTransactionTables().Clear(); }

void TZDBLocalDatabaseManager::LockTransactionTables(int32_t LockType, int32_t LockTimeout) {
  TZDBSchema& schema = *FCatalog->GetDefaultSchema();
  TZDBReferencedTables& list = schema.GetTransactionTables();
  if (list.GetCount() == schema.GetTables().GetCount()) {
    FLockManager->LockObject(GetDatabase(), LockType, LockTimeout);
    return;
  }
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    try {
      FLockManager->LockObject(*list.GetBaseTable(i), LockType, LockTimeout);
    } catch (...) {
      for (int32_t k = i - 1; k >= 0; --k) {
        try {
          FLockManager->UnlockObject(*list.GetBaseTable(k), LockType);
        } catch (...) {
          // The lock error is the one the caller needs to see.
        }
      }
      throw;
    }
  }
}

void TZDBLocalDatabaseManager::UnlockTransactionTables(int32_t UnlockType) {
  TZDBSchema& schema = *FCatalog->GetDefaultSchema();
  if ((schema.GetLockState() & lsTransactionLocked) != 0) {
    FLockManager->UnlockObject(GetDatabase(), UnlockType);
    return;
  }
  TZDBReferencedTables& list = schema.GetTransactionTables();
  for (int32_t i = list.GetCount() - 1; i >= 0; --i) FLockManager->UnlockObject(*list.GetBaseTable(i), UnlockType);
}

void TZDBLocalDatabaseManager::StartTransaction(const TZDBStringsList& TableNames, int32_t LockTimeout) {
  Logged(GetSessionManager(), ZDB_FUNCTION_START_TRANSACTION, [&] {
    CheckNoTransaction(SubstituteArgs(u"START TRANSACTION ON %s", {GetDatabase().GetName()}));
    FCatalogManager->BeginRead();
    try {
      SetupTransactionTables(TableNames);
      try {
        LockTransactionTables(ltTransaction, LockTimeout);
        try {
          GetDatabase().StartTransaction();
          FTableManagers->StartTransaction();
        } catch (...) {
          try {
            FTableManagers->Rollback();
          } catch (...) {
          }
          GetDatabase().EndTransaction();
          try {
            UnlockTransactionTables(ltTransaction);
          } catch (...) {
          }
          throw;
        }
      } catch (...) {
        ClearTransactionTables();
        throw;
      }
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
    FCatalogManager->EndRead();
  });
}

void TZDBLocalDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  Logged(GetSessionManager(), ZDB_FUNCTION_COMMIT_TRANSACTION, [&] {
    CheckTransaction(SubstituteArgs(u"COMMIT ON %s", {GetDatabase().GetName()}));
    LockTransactionTables(ltWrite, TZDBLockManager::NoTimeout);
    try {
      FTableManagers->Commit(Flush || GetSessionManager().FlushWrites);
    } catch (...) {
      try {
        UnlockTransactionTables(ltWrite);
      } catch (...) {
      }
      throw;
    }
    UnlockTransactionTables(ltWrite);
    if (KeepLocks) {
      // The managers ended their part with the write: the transaction goes on from here.
      FTableManagers->StartTransaction();
      return;
    }
    FinishTransaction(nullptr);
  });
}

void TZDBLocalDatabaseManager::Rollback() {
  Logged(GetSessionManager(), ZDB_FUNCTION_ROLLBACK_TRANSACTION, [&] {
    CheckTransaction(SubstituteArgs(u"ROLLBACK ON %s", {GetDatabase().GetName()}));
    // The transaction ends whatever a step raises: a session left half in a transaction could
    // neither commit nor start another one. The first error is raised at the end.
    std::exception_ptr failure;
    try {
      FTableManagers->Rollback();
    } catch (...) {
      failure = std::current_exception();
    }
    FinishTransaction(failure);
  });
}

void TZDBLocalDatabaseManager::FinishTransaction(std::exception_ptr Failure) {
  GetDatabase().EndTransaction();
  try {
    UnlockTransactionTables(ltTransaction);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  try {
    FTableManagers->CloseAllUnused();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  ClearTransactionTables();
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace zdb
