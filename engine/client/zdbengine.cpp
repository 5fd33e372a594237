/*
 * Builds the root object of the engine, picks the file manager for each kind of storage, tracks
 * sessions by handle and issues timestamps. A session registers itself from its base constructor
 * and unregisters from its base destructor, so the table follows object lifetimes without help
 * from callers. Look-ups find an entry in the read section, try its lock once without waiting, and
 * sleep only after leaving the section. A session whose destructor frees parts that look-ups read
 * must call Retire first. Open and Close wrap the virtual InternalOpen and InternalClose and keep
 * FOpened, which the settings consult before they accept a change.
 */
#include "engine/client/zdbengine.h"

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr char16_t ConfigurationDatabaseName[] = u"Configuration";
constexpr char16_t CursorCacheDatabaseName[] = u"__Cursor__Cache";

}  // namespace

// ---- file managers ------------------------------------------------------------------------------

TZDBEngineOSFileManager::TZDBEngineOSFileManager(TZDBEnvironment* EnvironmentToUse,
                                                 TZDBEngineManager& EngineManagerToUse)
    : TZDBOSFileManager(EnvironmentToUse), FEngineManager(EngineManagerToUse) {}

// Asks the settings on each call, so a changed setting needs no new file manager. FSettings is
// created after the file managers, so this can't be called before the engine manager's constructor
// has finished.
bool TZDBEngineOSFileManager::GetExclusiveFileAccess() const {
  return FEngineManager.GetSettings().GetExclusiveFileAccess();
}

// ---- TZDBEngineManager --------------------------------------------------------------------------

TZDBEngineManager::TZDBEngineManager()
    : FEnvironment(std::make_unique<TZDBEnvironment>()),
      FMemoryDatabaseFileManager(std::make_unique<TZDBMemoryFileManager>(FEnvironment.get())),
      FMemoryFileManager(std::make_unique<TZDBMemoryFileManager>(FEnvironment.get())),
      FSessionManagers(MaxSessionManagers, true),
      FTimeStamp(CurrentTimestamp(false)) {
  // The qualified call says openly what a constructor would do anyway: it runs this class's
  // version, not an override.
  FOSFileManager = TZDBEngineManager::CreateFileManager();
  FLargeOSFileManager = TZDBEngineManager::CreateLargeFileManager();
  // Comes after FEnvironment exists, because the settings constructor reads the temporary
  // directory through this manager.
  FSettings = std::make_unique<TZDBEngineManagerSettings>(this);
}

TZDBEngineManager::~TZDBEngineManager() {
  // A virtual call from here reaches this class's InternalClose, as the subclass part is already
  // gone. A subclass with its own InternalClose must therefore call Close in its own destructor.
  try {
    Close();
  } catch (...) {
    // A destructor has nobody to report to; what is left is freed below all the same.
  }
  // Needed besides Close, which returns at once on an engine that isn't opened, although sessions
  // may be registered there too.
  FreeSessionManagers();
  // Settings and file managers go while FEnvironment, to which the file managers were given a
  // pointer, is still alive; it is destroyed later with the members.
  FSettings.reset();
  FLargeOSFileManager.reset();
  FOSFileManager.reset();
  FMemoryFileManager.reset();
  FMemoryDatabaseFileManager.reset();
}

std::unique_ptr<TZDBEngineOSFileManager> TZDBEngineManager::CreateFileManager() {
  return std::make_unique<TZDBEngineOSFileManager>(FEnvironment.get(), *this);
}

std::unique_ptr<TZDBEngineOSFileManager> TZDBEngineManager::CreateLargeFileManager() {
  return std::make_unique<TZDBEngineLargeOSFileManager>(FEnvironment.get(), *this);
}

// Called after construction, so the virtual calls reach a subclass's overrides. Each assignment
// frees the old manager, and references handed out earlier by the getters then dangle.
void TZDBEngineManager::ReplaceFileManagers() {
  FOSFileManager = CreateFileManager();
  FLargeOSFileManager = CreateLargeFileManager();
}

void TZDBEngineManager::Open() {
  if (FOpened) return;
  try {
    InternalOpen();
  } catch (...) {
    try {
      // InternalClose has to cope with a partly finished InternalOpen, since it runs here whatever
      // step failed.
      InternalClose();
    } catch (...) {
      // The opening failure is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the error from InternalOpen, not one
    // from InternalClose.
    throw;
  }
  // Set last, so GetOpened is still false while InternalOpen runs and the settings can be changed
  // from there.
  FOpened = true;
}

void TZDBEngineManager::Close() {
  if (!FOpened) return;
  // Clears the flag when the scope ends, by return or by exception. Until then FOpened stays true,
  // so settings changes are refused while InternalClose runs.
  struct TClosedScope {
    bool& Flag;
    ~TClosedScope() { Flag = false; }
  } closed{FOpened};
  InternalClose();
}

void TZDBEngineManager::InternalClose() { FreeSessionManagers(); }

// Takes one session per pass and starts again from handle 0, so no position has to survive between
// passes. With sessions 3 and 7 registered, the first pass frees 3, the second frees 7, and the
// third finds no object and leaves. The session lock is not acquired first, so the caller must
// make sure that no thread still uses a session.
void TZDBEngineManager::FreeSessionManagers() {
  for (;;) {
    TZDBHandleObject* object = nullptr;
    FEngineSection.BeginWrite(EngineSectionWaitTime);
    int32_t handle = 0;
    if (FSessionManagers.NextObject(handle, object)) FSessionManagers.RemoveObject(object, true);
    // The section ends before the delete, because the session's destructor enters the same write
    // section through UnregisterSessionManager.
    FEngineSection.EndWrite();
    if (object == nullptr) break;
    // Out of the table already: its own unregistering finds nothing to do.
    delete object;
  }
}

TZDBFileManager& TZDBEngineManager::GetConfigFileManager(bool InMemory, bool LargeFileSupport) const {
  if (InMemory) return *FMemoryFileManager;
  return LargeFileSupport ? *FLargeOSFileManager : *FOSFileManager;
}

TZDBFileManager& TZDBEngineManager::GetFileManagerForDatabase(bool InMemory, StringView DatabaseName,
                                                              bool LargeFileSupport) const {
  // Tested before the names, so an in-memory database called "Configuration" gets the
  // memory-database manager. With InMemory false, "configuration" gets FMemoryFileManager whatever
  // LargeFileSupport says.
  if (InMemory) return *FMemoryDatabaseFileManager;
  if (TextEqualsIgnoreCase(DatabaseName, ConfigurationDatabaseName) ||
      TextEqualsIgnoreCase(DatabaseName, CursorCacheDatabaseName)) {
    return *FMemoryFileManager;
  }
  return LargeFileSupport ? *FLargeOSFileManager : *FOSFileManager;
}

TZDBFileManager& TZDBEngineManager::GetFileManagerForDatabase(const TZDBDatabaseContainer& Database,
                                                              bool LargeFileSupport) const {
  return GetFileManagerForDatabase(Database.GetInMemory(), Database.GetName(), LargeFileSupport);
}

TZDBFileManager& TZDBEngineManager::GetFileManagerForStore(bool LargeFileSupport) const {
  return LargeFileSupport ? *FLargeOSFileManager : *FOSFileManager;
}

TZDBFileManager& TZDBEngineManager::GetFileManagerForStore(const TZDBStore& /*Store*/, bool LargeFileSupport) const {
  return GetFileManagerForStore(LargeFileSupport);
}

// The answer describes the moment of the read section only; the session may be gone when the
// caller acts on it.
bool TZDBEngineManager::SessionManagerExists(int32_t Handle) {
  FEngineSection.BeginRead(EngineSectionWaitTime);
  const bool exists = FSessionManagers.ObjectExists(Handle);
  FEngineSection.EndRead();
  return exists;
}

namespace {

// Whether a session is the one a caller names: by unique ID when given, else by process name, name
// and thread when a process name is given; with neither, any session matches.
bool SessionMatches(const TZDBEngineSessionManager& Session, StringView UniqueID, StringView ProcessName,
                    StringView Name, int32_t ThreadID) {
  if (!UniqueID.empty()) return TextEqualsIgnoreCase(Session.GetUniqueID(), UniqueID);
  if (!ProcessName.empty()) {
    return TextEqualsIgnoreCase(Session.GetProcessName(), ProcessName) &&
           TextEqualsIgnoreCase(Session.GetName(), Name) && Session.GetThreadID() == ThreadID;
  }
  return true;
}

}  // namespace

// Looks the handle up afresh on each attempt, because the session may be retired or freed during
// the sleep between attempts. SessionManager is null unless the result is true.
bool TZDBEngineManager::FindSessionManager(int32_t Handle, TZDBEngineSessionManager*& SessionManager,
                                           bool AcquireLock, uint32_t WaitCount, uint32_t WaitTime,
                                           bool CancelSessionProgress, StringView SessionUniqueID,
                                           StringView SessionProcessName, StringView SessionName,
                                           int32_t SessionThreadID) {
  SessionManager = nullptr;
  uint32_t attempt = 0;
  for (;;) {
    FEngineSection.BeginRead(EngineSectionWaitTime);
    // The cast holds because RegisterSessionManager is the only place that adds to the table, and
    // it takes this type.
    auto* found = static_cast<TZDBEngineSessionManager*>(FSessionManagers.FindObject(Handle));
    if (found == nullptr || found->FRetired) {
      FEngineSection.EndRead();
      return false;
    }
    // Without a lock the identity arguments are not checked, and nothing here keeps the session
    // alive after EndRead; the caller needs its own guarantee.
    if (!AcquireLock) {
      FEngineSection.EndRead();
      SessionManager = found;
      return true;
    }
    bool identityMatches = false;
    try {
      // One try with no wait, as the read section is held and a wait here would keep writers out.
      if (FSessionManagers.LockObject(found, 1, 0)) {
        identityMatches =
            SessionMatches(*found, SessionUniqueID, SessionProcessName, SessionName, SessionThreadID);
        // A session under this handle that isn't the one meant must not stay locked, as the caller
        // gets no pointer with which to unlock it.
        if (!identityMatches) FSessionManagers.UnlockObject(found);
        FEngineSection.EndRead();
        if (!identityMatches) return false;
        SessionManager = found;
        return true;
      }
      // The session is busy, so its identity is checked without its lock, to avoid cancelling
      // somebody else's work. The read section keeps Retire from completing until CancelProgress
      // has returned.
      if (CancelSessionProgress &&
          SessionMatches(*found, SessionUniqueID, SessionProcessName, SessionName, SessionThreadID)) {
        found->CancelProgress();
      }
    } catch (...) {
      FEngineSection.EndRead();
      throw;
    }
    FEngineSection.EndRead();
    SleepMilliseconds(RandomBackoff(static_cast<int32_t>(attempt), WaitTime));
    ++attempt;
    // With WaitCount 3 the error comes after three failed tries, each followed by a sleep.
    // WaitCount 0 still gives one try, since attempt is 1 at the first test.
    if (attempt >= WaitCount) RaiseSessionLockError(Handle);
  }
}

bool TZDBEngineManager::NextSessionManager(int32_t& Handle, TZDBEngineSessionManager*& SessionManager,
                                           int32_t CurHandle, bool AcquireLock, uint32_t WaitCount,
                                           uint32_t WaitTime) {
  // Applies without AcquireLock too, so a walk needs a WaitCount of at least 1. Handle and
  // SessionManager are written only on success.
  if (WaitCount == 0) return false;
  uint32_t attempt = 0;
  int32_t after = Handle;
  for (;;) {
    FEngineSection.BeginRead(EngineSectionWaitTime);
    int32_t handle = after;
    TZDBHandleObject* object = nullptr;
    TZDBEngineSessionManager* session = nullptr;
    while (FSessionManagers.NextObject(handle, object)) {
      auto* candidate = static_cast<TZDBEngineSessionManager*>(object);
      if (!candidate->FRetired && candidate->IsUserSession()) {
        session = candidate;
        break;
      }
    }
    if (session == nullptr) {
      FEngineSection.EndRead();
      return false;
    }
    // The session with CurHandle is returned without locking it here, so the caller must not
    // release a lock on account of this walk.
    const bool taken =
        !AcquireLock || handle == CurHandle || FSessionManagers.LockObject(session, 1, 0);
    FEngineSection.EndRead();
    if (taken) {
      Handle = handle;
      SessionManager = session;
      return true;
    }
    // Retry the same session: skipping it would leave it out of the walk.
    after = handle - 1;
    // If 7 was busy, after is now 6, so the next pass meets 7 again, or a later session if 7 has
    // gone meanwhile. The attempts are counted over the whole call.
    SleepMilliseconds(RandomBackoff(static_cast<int32_t>(attempt), WaitTime));
    ++attempt;
    if (attempt >= WaitCount) RaiseSessionLockError(handle);
  }
}

// Moves the stamp forward only; a lower or equal value is ignored, so stamps already issued can't
// come again.
void TZDBEngineManager::SetTimeStamp(int64_t Value) {
  FTimeStampSection.Enter();
  if (Value > FTimeStamp) FTimeStamp = Value;
  FTimeStampSection.Leave();
}

int64_t TZDBEngineManager::GetNextTimeStamp() {
  const int64_t now = CurrentTimestamp(false);
  FTimeStampSection.Enter();
  // With FTimeStamp at 1000, a clock at 1500 gives 1500, while a clock at 1000 or 990 gives 1001.
  // The clock was read outside the section, so another thread may have passed it already; the same
  // rule covers that.
  FTimeStamp = now > FTimeStamp ? now : FTimeStamp + 1;
  const int64_t result = FTimeStamp;
  FTimeStampSection.Leave();
  return result;
}

// The retry loops rely on this not returning, so an override has to throw as well.
void TZDBEngineManager::RaiseSessionLockError(int32_t Handle) {
  throw EZDBException(ZDB_ERROR_SESSION_LOCK, SubstituteArgs(ZDB_MSG_SESSION_LOCK, {IntToText(Handle)}));
}

void TZDBEngineManager::RegisterSessionManager(TZDBEngineSessionManager& SessionManager, bool AcquireLock) {
  FEngineSection.BeginWrite(EngineSectionWaitTime);
  try {
    FSessionManagers.AddObject(&SessionManager, AcquireLock);
  } catch (...) {
    // A new entry whose lock could not be taken stays registered: take it out, as the object that
    // it points to is about to be freed.
    FSessionManagers.RemoveObject(&SessionManager, false);
    // The failure leaves the session's constructor, so its destructor won't run and couldn't
    // unregister it later.
    FEngineSection.EndWrite();
    throw;
  }
  FEngineSection.EndWrite();
}

void TZDBEngineManager::UnregisterSessionManager(TZDBEngineSessionManager& SessionManager, bool ReleaseLock) {
  FEngineSection.BeginWrite(EngineSectionWaitTime);
  FSessionManagers.RemoveObject(&SessionManager, ReleaseLock);
  FEngineSection.EndWrite();
}

// Entering the write section waits for running look-ups to finish; later ones see the flag and
// treat the session as absent.
void TZDBEngineManager::RetireSessionManager(TZDBEngineSessionManager& SessionManager) {
  FEngineSection.BeginWrite(EngineSectionWaitTime);
  SessionManager.FRetired = true;
  FEngineSection.EndWrite();
}

// Doesn't enter FEngineSection, so the table stays usable during the wait. The caller must know
// that the session can't be freed meanwhile.
void TZDBEngineManager::LockSessionManager(TZDBEngineSessionManager& SessionManager, int32_t WaitCount,
                                           uint32_t WaitTime) {
  if (!FSessionManagers.LockObject(&SessionManager, WaitCount, WaitTime)) {
    RaiseSessionLockError(SessionManager.GetHandle());
  }
}

bool TZDBEngineManager::TryLockSessionManager(TZDBEngineSessionManager& SessionManager, int32_t WaitCount,
                                              uint32_t WaitTime) {
  return FSessionManagers.LockObject(&SessionManager, WaitCount, WaitTime);
}

void TZDBEngineManager::UnlockSessionManager(TZDBEngineSessionManager& SessionManager) {
  FSessionManagers.UnlockObject(&SessionManager);
}

// ---- TZDBEngineSessionManager -------------------------------------------------------------------

TZDBEngineSessionManager::TZDBEngineSessionManager(TZDBEngineManager& EngineManagerToUse, bool AcquireLock)
    : FEngineManager(EngineManagerToUse) {
  FEngineManager.RegisterSessionManager(*this, AcquireLock);
}

TZDBEngineSessionManager::~TZDBEngineSessionManager() {
  // Runs after the derived destructors, which is why those must retire the session before freeing
  // what look-ups read.
  FEngineManager.UnregisterSessionManager(*this, FReleaseLockOnFree);
}

void TZDBEngineSessionManager::Retire() {
  // Several destructors of one class hierarchy can call this; after the first call the write
  // section is not entered again.
  if (!FRetired) FEngineManager.RetireSessionManager(*this);
}

void TZDBEngineSessionManager::Lock(int32_t WaitCount, uint32_t WaitTime) {
  FEngineManager.LockSessionManager(*this, WaitCount, WaitTime);
}

bool TZDBEngineSessionManager::TryLock(int32_t WaitCount, uint32_t WaitTime) {
  return FEngineManager.TryLockSessionManager(*this, WaitCount, WaitTime);
}

void TZDBEngineSessionManager::Unlock() { FEngineManager.UnlockSessionManager(*this); }

}  // namespace zdb
