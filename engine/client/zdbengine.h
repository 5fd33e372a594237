#pragma once
// The engine manager: the root object of the engine in a process. It carries the engine's version
// numbers and environment, its settings, the file managers through which every engine file is
// reached, the table of every session manager of the process, and the source of engine timestamps.
//
// States: closed -> Open -> opened -> Close -> closed. Settings change only while closed. Closing
// frees every session manager still registered.
//
// Locking:
//   - FEngineSection (reader-writer) guards the session-manager table: registration and removal
//     write, look-ups and walks read. Each entry has its own lock word (the session lock), taken with
//     bounded, randomised waits and never while waiting for the table's write side.
//   - FTimeStampSection guards FTimeStamp.
//   - FOpened and the settings are changed by the one thread that configures the engine.

#include <cstdint>
#include <memory>

#include "engine/client/zdbengine_settings.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/files/zdbfile_memory.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdbenv.h"

namespace zdb {

class TZDBDatabaseContainer;
class TZDBEngineManager;
class TZDBEngineSessionManager;
class TZDBStore;

inline constexpr Currency ZDB_ENGINE_VERSION = Currency::FromRaw(22400);
inline constexpr int32_t ZDB_ENGINE_BUILD = 3;
inline constexpr Currency ZDB_CATALOG_VERSION = Currency::FromRaw(20500);

// The engine's files on disk; exclusive access follows the engine settings.
class TZDBEngineOSFileManager : public TZDBOSFileManager {
 public:
  TZDBEngineOSFileManager(TZDBEnvironment* EnvironmentToUse, TZDBEngineManager& EngineManagerToUse);

  bool GetExclusiveFileAccess() const override;
  int64_t GetMaximumLockedFileSize() const override { return 4000000000LL; }
  int64_t GetMaximumFileSize() const override { return 4000000000LL; }
  TZDBEngineManager& GetEngineManager() const { return FEngineManager; }

 private:
  TZDBEngineManager& FEngineManager;
};

// The same with the limits of large-file support.
class TZDBEngineLargeOSFileManager : public TZDBEngineOSFileManager {
 public:
  using TZDBEngineOSFileManager::TZDBEngineOSFileManager;

  int64_t GetMaximumLockedFileSize() const override { return 128000000000LL; }
  int64_t GetMaximumFileSize() const override { return 1000000000000LL; }
};

class TZDBEngineManager {
 public:
  static constexpr int32_t MaxSessionManagers = 4098;
  static constexpr uint32_t EngineSectionWaitTime = 1;

  TZDBEngineManager();
  // Closes, then frees every session manager still registered and everything it created.
  virtual ~TZDBEngineManager();
  TZDBEngineManager(const TZDBEngineManager&) = delete;
  TZDBEngineManager& operator=(const TZDBEngineManager&) = delete;

  Currency GetVersion() const { return FVersion; }
  int32_t GetBuildNumber() const { return FBuildNumber; }
  Currency GetCatalogVersion() const { return FCatalogVersion; }
  TZDBEnvironment& GetEnvironment() const { return *FEnvironment; }
  TZDBEngineManagerSettings& GetSettings() const { return *FSettings; }
  bool GetOpened() const { return FOpened; }

  // Nothing when opened; when InternalOpen raises, InternalClose runs and the error passes on.
  void Open();
  // Nothing when closed; InternalClose, and closed in every case.
  void Close();

  TZDBFileManager& GetConfigFileManager(bool InMemory, bool LargeFileSupport) const;
  // In-memory databases: the memory-database manager; "Configuration" and "__Cursor__Cache" (any
  // case): the memory manager; others: the large or plain file manager.
  TZDBFileManager& GetFileManagerForDatabase(bool InMemory, StringView DatabaseName, bool LargeFileSupport) const;
  TZDBFileManager& GetFileManagerForDatabase(const TZDBDatabaseContainer& Database, bool LargeFileSupport) const;
  // Only the large-file flag matters for a store.
  TZDBFileManager& GetFileManagerForStore(bool LargeFileSupport) const;
  TZDBFileManager& GetFileManagerForStore(const TZDBStore& Store, bool LargeFileSupport) const;
  TZDBMemoryFileManager& GetMemoryDatabaseFileManager() const { return *FMemoryDatabaseFileManager; }
  TZDBMemoryFileManager& GetMemoryFileManager() const { return *FMemoryFileManager; }
  TZDBEngineOSFileManager& GetOSFileManager() const { return *FOSFileManager; }
  TZDBEngineOSFileManager& GetLargeOSFileManager() const { return *FLargeOSFileManager; }

  bool SessionManagerExists(int32_t Handle);
  // Finds a session by handle. With AcquireLock it is returned locked, after its identity was
  // checked (a mismatch answers false at once); a session held elsewhere is retried with randomised
  // waits, asked to cancel its progress when CancelSessionProgress, and error 506 is raised after
  // WaitCount attempts.
  bool FindSessionManager(int32_t Handle, TZDBEngineSessionManager*& SessionManager, bool AcquireLock,
                          uint32_t WaitCount, uint32_t WaitTime, bool CancelSessionProgress,
                          StringView SessionUniqueID, StringView SessionProcessName, StringView SessionName,
                          int32_t SessionThreadID);
  void BeginSessionManagerLoop() { FEngineSection.BeginRead(EngineSectionWaitTime); }
  void EndSessionManagerLoop() { FEngineSection.EndRead(); }
  // The next user session after Handle; see FindSessionManager for the locking and error 506.
  bool NextSessionManager(int32_t& Handle, TZDBEngineSessionManager*& SessionManager, int32_t CurHandle,
                          bool AcquireLock, uint32_t WaitCount, uint32_t WaitTime);

  void SetTimeStamp(int64_t Value);
  // Strictly increasing across threads, also when the clock stands still or goes back.
  int64_t GetNextTimeStamp();

  virtual void EnableJob(StringView /*JobName*/) {}
  virtual void EnableJobs() {}
  virtual void DisableJob(StringView /*JobName*/) {}
  virtual void DisableJobs() {}
  virtual bool JobEnabled(StringView /*JobName*/) { return false; }

  // Used by TZDBEngineSessionManager only.
  void RegisterSessionManager(TZDBEngineSessionManager& SessionManager, bool AcquireLock);
  void UnregisterSessionManager(TZDBEngineSessionManager& SessionManager, bool ReleaseLock);
  // Hides a session that is being freed from every look-up; returns once no look-up still uses it.
  void RetireSessionManager(TZDBEngineSessionManager& SessionManager);
  void LockSessionManager(TZDBEngineSessionManager& SessionManager, int32_t WaitCount, uint32_t WaitTime);
  bool TryLockSessionManager(TZDBEngineSessionManager& SessionManager, int32_t WaitCount, uint32_t WaitTime);
  void UnlockSessionManager(TZDBEngineSessionManager& SessionManager);

 protected:
  // Called once by the constructor of this class: a subclass that wants its own file managers
  // replaces them after construction through ReplaceFileManagers.
  virtual std::unique_ptr<TZDBEngineOSFileManager> CreateFileManager();
  virtual std::unique_ptr<TZDBEngineOSFileManager> CreateLargeFileManager();
  virtual void InternalOpen() {}
  virtual void InternalClose();
  [[noreturn]] virtual void RaiseSessionLockError(int32_t Handle);
  // Frees every registered session manager, each taken out of the table before it is freed.
  void FreeSessionManagers();
  // Makes the two operating-system file managers again through the creation slots (a constructor
  // cannot reach a subclass's overrides). Only while no file of them is in use.
  void ReplaceFileManagers();

 private:
  bool FOpened = false;
  Currency FVersion = ZDB_ENGINE_VERSION;
  int32_t FBuildNumber = ZDB_ENGINE_BUILD;
  Currency FCatalogVersion = ZDB_CATALOG_VERSION;
  std::unique_ptr<TZDBEnvironment> FEnvironment;
  std::unique_ptr<TZDBMemoryFileManager> FMemoryDatabaseFileManager;
  std::unique_ptr<TZDBMemoryFileManager> FMemoryFileManager;
  std::unique_ptr<TZDBEngineOSFileManager> FOSFileManager;
  std::unique_ptr<TZDBEngineOSFileManager> FLargeOSFileManager;
  std::unique_ptr<TZDBEngineManagerSettings> FSettings;
  TZDBHandleObjects FSessionManagers;
  TZDBReadWriteSection FEngineSection;
  int64_t FTimeStamp = 0;
  TZDBCriticalSection FTimeStampSection;
};

// The base of every session manager: it is registered in its engine's table for its whole life, and
// its entry's lock is the session lock (one thread at a time uses a session).
class TZDBEngineSessionManager : public TZDBSessionManager {
 public:
  // Registers itself, locked when AcquireLock.
  TZDBEngineSessionManager(TZDBEngineManager& EngineManagerToUse, bool AcquireLock);
  // Unregisters itself (releasing its lock when ReleaseLockOnFree).
  ~TZDBEngineSessionManager() override;

  TZDBEngineManager& GetEngineManager() const { return FEngineManager; }
  bool GetReleaseLockOnFree() const { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }

  virtual int32_t GetThreadID() const { return 0; }
  virtual bool IsUserSession() const { return false; }

  // Error 506 after WaitCount attempts.
  void Lock(int32_t WaitCount, uint32_t WaitTime) override;
  bool TryLock(int32_t WaitCount, uint32_t WaitTime) override;
  void Unlock() override;

  // Set under the engine's write lock, read under its read lock.
  bool GetRetired() const { return FRetired; }

 protected:
  // The first step of a destructor that frees anything a look-up reads (identity, thread,
  // CancelProgress): the entry stays in the table until this base unregisters it, and a finder
  // that met a half-freed session would call into freed parts.
  void Retire();

 private:
  friend class TZDBEngineManager;
  TZDBEngineManager& FEngineManager;
  bool FReleaseLockOnFree = true;
  bool FRetired = false;
};

}  // namespace zdb
