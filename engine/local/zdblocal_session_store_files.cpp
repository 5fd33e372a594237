// The session's side of stores: handing out its store managers, and the COPY, RENAME and DELETE FILE
// commands. The file work itself is the store managers'.

#include <algorithm>

#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store.h"

namespace zdb {

using localsteps::Guarded;

// ---- store managers -------------------------------------------------------------------------------------

std::unique_ptr<TZDBLocalStoreManager> TZDBLocalSessionManager::CreateStoreManager(TZDBStore& Store) {
  // The file manager is picked for this store and for the session's large file setting, then
  // handed to the new manager by reference.
  TZDBFileManager& files = GetEngineManager().GetFileManagerForStore(Store, GetSettings().GetLargeFileSupport());
  return std::make_unique<TZDBLocalStoreManager>(Store, *this, files);
}

TZDBLocalStoreManager* TZDBLocalSessionManager::GetStoreManager(TZDBStore& Store) {
  // The store keeps only a handle, and the session's table turns it into the manager. A handle
  // that finds nothing leads to a new manager, so repeated opens of one store share the same one.
  if (TZDBHandleObject* found = GetStoreManagers().FindObject(Store.GetManagerHandle())) {
    return static_cast<TZDBLocalStoreManager*>(found);
  }
  // Held by the unique_ptr until it is in the table and the store has its handle, so a failing
  // AddObject frees it.
  std::unique_ptr<TZDBLocalStoreManager> manager = CreateStoreManager(Store);
  GetStoreManagers().AddObject(manager.get(), false);
  Store.SetManagerHandle(manager->GetHandle());
  // The table owns the manager from here on; the caller gets a borrowed pointer and must not
  // delete it.
  return manager.release();
}

void TZDBLocalSessionManager::ReleaseStoreManager(TZDBStore& Store) {
  TZDBHandleObject* found = GetStoreManagers().FindObject(Store.GetManagerHandle());
  // Cleared before the null test, so a handle that no longer finds a manager is reset too.
  Store.SetManagerHandle(0);
  if (found == nullptr) return;
  // Taken out of the table before the delete, so the table never holds a pointer to a freed
  // manager.
  GetStoreManagers().RemoveObject(found, false);
  delete found;  // the table owned it
}

TZDBStore& TZDBLocalSessionManager::FindVisibleStore(const String& StoreName) {
  // The lookup runs under the configuration's read lock. If it raises, Guarded ends the read and
  // passes the error on; otherwise the EndRead below does it, so each path releases the lock once.
  FConfigManager->BeginRead();
  TZDBStore* store = nullptr;
  Guarded([&] { store = static_cast<TZDBStore*>(FConfig->GetStores().FindByName(StoreName, FCurrentUser, true)); },
          [&] { FConfigManager->EndRead(); });
  FConfigManager->EndRead();
  return *store;
}

TZDBStoreManager* TZDBLocalSessionManager::OpenStore(const String& StoreName, TZDBLockType StoreLockType,
                                                     bool LocalOnly) {
  try {
    // The login check comes before the lookup, and lies inside the try so that its error is logged
    // as a failed open as well.
    CheckLoggedIn(SubstituteArgs(u"OPEN STORE %s", {StoreName}));
    TZDBStore& store = FindVisibleStore(StoreName);
    // The file commands below pass LocalOnly as false, so this test does not stop them from using
    // remote stores.
    if (LocalOnly && store.GetStoreType() == StoreTypeRemote) RemoteStoreTargetError(store);
    TZDBLocalStoreManager* manager = GetStoreManager(store);
    manager->Open(StoreLockType);
    return manager;
  } catch (const std::exception& e) {
    LogException(e, ZDB_EVENT_OPEN_STORE);
    throw;
  }
}

// Closes the manager but does not free it; it stays in the session's table for the next open. The
// caller's pointer is set to null, which makes a second call do nothing.
void TZDBLocalSessionManager::CloseStore(TZDBStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose == nullptr) return;
  StoreManagerToClose->Close(false);
  StoreManagerToClose = nullptr;
}

// With Failed set, an error from closing is dropped so that the caller's rethrow still carries the
// first one. Without it, a close error goes to the caller.
void TZDBLocalSessionManager::CloseCommandStore(TZDBStoreManager*& Store, bool Failed) {
  if (!Failed) {
    CloseStore(Store);
    return;
  }
  try {
    CloseStore(Store);
  } catch (...) {
    // The command's own failure is the one to report.
  }
}

// ---- file commands --------------------------------------------------------------------------------------

void TZDBLocalSessionManager::CopyStoreFile(const String& SourceStoreName, const String& SourceFileName,
                                            const String& DestFileName, const String& DestStoreName) {
  const String operation = SubstituteArgs(u"COPY FILE %s TO %s", {SourceFileName, DestFileName});
  TZDBStoreManager* source = OpenStore(SourceStoreName, ltShared, false);
  bool failed = true;
  try {
    TZDBStore& sourceStore = FindVisibleStore(SourceStoreName);
    // An empty destination name means the source store, and so does the same name in other case
    // ("Main" and "MAIN"). One manager then does the whole copy, with no second open.
    if (DestStoreName.empty() || TextCompareIgnoreCase(DestStoreName, SourceStoreName) == 0) {
      // Checked before any status message, so a refused copy does not announce a start.
      CheckObjectPrivilege(sourceStore, PrivilegeCreate, operation);
      // The store manager sends the copy's messages itself.
      source->CopyFile(SourceFileName, DestFileName);
    } else {
      TZDBStoreManager* dest = OpenStore(DestStoreName, ltShared, false);
      bool destFailed = true;
      try {
        CheckObjectPrivilege(FindVisibleStore(DestStoreName), PrivilegeCreate, operation);
        bool proceed = true;
        CopyFileStatusMessage(0, sourceStore, SourceFileName);
        // The nested guards undo in reverse order of what was begun: cancel the write, cancel the
        // read, end the progress, send state 1. Each guard starts only after its own begin call
        // succeeded, so a failing BeginWriteFile cancels the read but not a write that never
        // started.
        Guarded(
            [&] {
              StartProgress();
              Guarded(
                  [&] {
                    TZDBMemoryStream buffer(GetCharacterSet());
                    const int64_t size = source->BeginReadFile(SourceFileName);
                    Guarded(
                        [&] {
                          dest->BeginWriteFile(DestFileName);
                          Guarded(
                              [&] {
                                int64_t done = 0;
                                // A file of size 0 skips the loop, which also keeps the division
                                // by size away from zero; the write is then begun and ended with
                                // no data.
                                while (proceed && done < size) {
                                  // Emptied and rewound for each block, so the size test below
                                  // measures this read alone and not what an earlier block left.
                                  buffer.SetSize(0);
                                  buffer.SetPosition(0);
                                  const int32_t n = source->ReadFile(buffer, ZDB_STORE_COPY_BUFFER_SIZE);
                                  // A store that answers more than was asked for is as broken as one
                                  // that answers nothing.
                                  if (n <= 0 || n > ZDB_STORE_COPY_BUFFER_SIZE || buffer.GetSize() < n) {
                                    StoreReadError(sourceStore, SourceFileName);
                                  }
                                  done += n;
                                  // Percent of the bytes read: 100000 of 250000 gives 40. The
                                  // product is taken in 64 bits before the division. When the user
                                  // stops here, the current block is still written and the loop
                                  // ends at its next test.
                                  proceed = CheckProgressInterval(static_cast<int32_t>(done * 100 / size));
                                  // Reading left the position behind the block, so it is set back
                                  // for the write to start at the first byte.
                                  buffer.SetPosition(0);
                                  if (dest->WriteFile(buffer, n) != n) {
                                    StoreWriteError(FindVisibleStore(DestStoreName), DestFileName);
                                  }
                                }
                                if (proceed) {
                                  dest->EndWriteFile();
                                } else {
                                  // A stop is not an error: the partial write is cancelled, the
                                  // read ends normally and state 1 is sent, but nothing is raised.
                                  dest->CancelWriteFile();
                                }
                              },
                              [&] { dest->CancelWriteFile(); });
                          source->EndReadFile();
                        },
                        [&] { source->CancelReadFile(); });
                  },
                  [&] { EndProgress(); });
              EndProgress();
              CopyFileStatusMessage(proceed ? 2 : 1, sourceStore, SourceFileName);
            },
            [&] { CopyFileStatusMessage(1, sourceStore, SourceFileName); });
        destFailed = false;
      } catch (...) {
        CloseCommandStore(dest, true);
        throw;
      }
      // Still inside the outer try, so an error from closing the destination also closes the
      // source before it goes on.
      CloseCommandStore(dest, destFailed);
    }
    failed = false;
  } catch (...) {
    CloseCommandStore(source, true);
    throw;
  }
  CloseCommandStore(source, failed);
}

void TZDBLocalSessionManager::RenameStoreFile(const String& StoreName, const String& FileName,
                                              const String& NewFileName) {
  const String operation = SubstituteArgs(u"RENAME FILE %s IN STORE %s TO %s", {FileName, StoreName, NewFileName});
  TZDBStoreManager* manager = OpenStore(StoreName, ltShared, false);
  try {
    TZDBStore& store = FindVisibleStore(StoreName);
    CheckObjectPrivilege(store, PrivilegeAlter, operation);
    RenameFileStatusMessage(0, store, FileName);
    // The failure message belongs to the rename alone. State 2 is sent after the guard, so an
    // error while sending it does not also send state 1.
    Guarded([&] { manager->RenameFile(FileName, NewFileName); }, [&] { RenameFileStatusMessage(1, store, FileName); });
    RenameFileStatusMessage(2, store, FileName);
  } catch (...) {
    CloseCommandStore(manager, true);
    throw;
  }
  CloseCommandStore(manager, false);
}

// Follows the same order as the rename: open, check the privilege, announce, work, report, close.
// The manager is closed on both paths, and on the failing one a close error is dropped.
void TZDBLocalSessionManager::DeleteStoreFile(const String& StoreName, const String& FileName) {
  const String operation = SubstituteArgs(u"DELETE FILE %s", {FileName});
  TZDBStoreManager* manager = OpenStore(StoreName, ltShared, false);
  try {
    TZDBStore& store = FindVisibleStore(StoreName);
    CheckObjectPrivilege(store, PrivilegeDrop, operation);
    DeleteFileStatusMessage(0, store, FileName);
    Guarded([&] { manager->DeleteFile(FileName); }, [&] { DeleteFileStatusMessage(1, store, FileName); });
    DeleteFileStatusMessage(2, store, FileName);
  } catch (...) {
    CloseCommandStore(manager, true);
    throw;
  }
  CloseCommandStore(manager, false);
}

}  // namespace zdb
