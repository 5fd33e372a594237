// The mixed session and its remote store manager (see zdbmixed_session.h).

#include "engine/local/zdbmixed_session.h"

#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

// ---- TZDBMixedSessionManager ------------------------------------------------------------------------

std::unique_ptr<TZDBLocalStoreManager> TZDBMixedSessionManager::CreateStoreManager(TZDBStore& Store) {
  if (Store.GetStoreType() != StoreTypeRemote) return TZDBLocalSessionManager::CreateStoreManager(Store);
  // The file manager is fetched for a remote store too, because the local store manager that a
  // mixed one is built on takes one in its constructor. The file operations of the mixed class do
  // not go through it.
  TZDBFileManager& files = GetEngineManager().GetFileManagerForStore(Store, GetSettings().GetLargeFileSupport());
  return std::make_unique<TZDBMixedStoreManager>(Store, files, *this);
}

// ---- TZDBMixedStoreManager --------------------------------------------------------------------------

TZDBMixedStoreManager::TZDBMixedStoreManager(TZDBStore& StoreToManage, TZDBFileManager& FileManagerToUse,
                                             TZDBLocalSessionManager& SessionManagerToUse)
    : TZDBLocalStoreManager(StoreToManage, SessionManagerToUse, FileManagerToUse),
      FRemoteSessionManager(std::make_unique<TZDBRemoteSessionManager>(SessionManagerToUse.GetEngineManager(), false)) {}

TZDBMixedStoreManager::~TZDBMixedStoreManager() {
  // The local store manager's destructor would close through its own InternalClose, which knows
  // nothing of the remote store.
  try {
    // This has to run while the object is still a mixed store manager. Once the base destructor
    // runs, virtual calls reach only the base versions, and the remote login would be left behind.
    Close(true);
  } catch (...) {
    // Logged by Close; a destructor cannot pass it on.
  }
  // Freed only after Close, because InternalClose uses this session to close the remote store and
  // to log out.
  FRemoteSessionManager.reset();
}

// Runs at every open, so a setting changed in the local session or in the store takes effect at
// the next open and not in a session already connected. All settings are in place before the
// session is opened, since the connection and the login depend on them.
void TZDBMixedStoreManager::ConnectRemoteSession() {
  TZDBLocalSessionManager& local = GetSessionManager();
  TZDBStore& store = GetStore();
  TZDBRemoteSessionManager& remote = *FRemoteSessionManager;
  remote.KeepTablesOpen = local.KeepTablesOpen;
  remote.RowLockProtocol = local.RowLockProtocol;
  remote.RowLockRetries = local.RowLockRetries;
  remote.RowLockWait = local.RowLockWait;
  remote.DetectRowChanges = local.DetectRowChanges;
  remote.FlushWrites = local.FlushWrites;
  remote.SetProgressInterval(local.GetProgressInterval());
  remote.GetSettings().SetCharacterSet(local.GetSettings().GetCharacterSet());
  remote.SetCompression(store.GetCompression());
  // A store that names no signature or password of its own speaks as the local session does.
  remote.GetSettings().SetSignature(store.GetSignature().empty() ? local.GetSettings().GetSignature()
                                                                 : store.GetSignature());
  // Encryption is switched by the store alone. The password below is handed over either way.
  remote.SetEncrypted(store.GetEncrypted());
  remote.GetSettings().SetCommsEncryptionPassword(store.GetEncryptionPassword().empty()
                                                      ? local.GetSettings().GetCommsEncryptionPassword()
                                                      : store.GetEncryptionPassword());
  // Unlike the signature and the encryption password, these values have no fallback: an empty host
  // or a zero port is passed on just as the store holds it.
  remote.Host = store.GetHostName();
  remote.Address = store.GetAddress();
  remote.Port = store.GetPort();
  remote.Service = store.GetService();
  remote.SetTimeout(store.GetTimeout());
  remote.SetPing(store.GetPing());
  remote.SetPingInterval(store.GetPingInterval());

  const TZDBEnvironment& environment = local.GetEngineManager().GetEnvironment();
  // Gives a name such as HOST:4120, the computer name and the process identifier joined by a
  // colon.
  const String process = environment.GetComputerName() + u":" + IntToText(environment.GetProcessID());
  // Login can fail after Open has already connected. The second step then closes the session, so a
  // refused login leaves no connection open, and the caller still gets the error.
  localsteps::Guarded(
      [&] {
        remote.Open(process, local.GetName(), local.GetDescription());
        remote.Login(store.GetUserName(), store.GetPassword());
      },
      [&] { remote.Close(); });
}

// Both steps are tried even when the first one fails, so a failed logout cannot keep the
// connection open. The first failure is raised once both have run.
void TZDBMixedStoreManager::DisconnectRemoteSession() {
  TZDBRemoteSessionManager& remote = *FRemoteSessionManager;
  localsteps::TAllSteps steps;
  steps.Run([&] {
    // Logout is asked for only while a login is in force; Close below runs in either case.
    if (remote.GetLoggedIn()) remote.Logout();
  });
  steps.Run([&] { remote.Close(); });
  steps.RaiseFirst();
}

// ConnectRemoteSession cleans up after its own failure, so only the opening of the remote store
// needs a guard here.
void TZDBMixedStoreManager::InternalOpen() {
  ConnectRemoteSession();
  localsteps::Guarded(
      [&] { FRemoteStoreManager = FRemoteSessionManager->OpenStore(GetStore().GetRemoteStore(), ltShared, false); },
      [&] {
        // Cleared before disconnecting, so that Remote reports a store that is not open instead of
        // handing out a stale pointer.
        FRemoteStoreManager = nullptr;
        DisconnectRemoteSession();
      });
}

// Undoes InternalOpen in reverse: the remote store first, as closing it needs the login, then the
// session.
void TZDBMixedStoreManager::InternalClose() {
  localsteps::TAllSteps steps;
  steps.Run([&] {
    // The pointer is null when the store was never opened or its opening failed, and then only the
    // session is left to close.
    if (FRemoteStoreManager != nullptr) FRemoteSessionManager->CloseStore(FRemoteStoreManager);
  });
  // The reference goes even when the remote close failed: the session that held it closes next.
  FRemoteStoreManager = nullptr;
  steps.Run([&] { DisconnectRemoteSession(); });
  steps.RaiseFirst();
}

TZDBStoreManager& TZDBMixedStoreManager::Remote(StringView Operation) const {
  // The next line dereferences the pointer, so NotOpenError has to raise and must not return.
  if (FRemoteStoreManager == nullptr) NotOpenError(Operation);
  return *FRemoteStoreManager;
}

// ---- store-file operations ---------------------------------------------------------------------------

void TZDBMixedStoreManager::RefreshFiles(const String& FilesToList) {
  TZDBStoreManager& remote = Remote(u"REFRESH FILES");
  remote.RefreshFiles(FilesToList);
  // Reached only when the remote refresh succeeded; if it raises, the local list keeps its former
  // content.
  GetFilesList().Assign(remote.GetFilesList());
}

// Begin, the reads and the final End or Cancel all go to the same remote store manager, which
// keeps the position of the transfer; this class keeps none. The file name is put into the
// operation text only for the error raised when the store is closed.
int64_t TZDBMixedStoreManager::BeginReadFile(const String& FileToRead) {
  return Remote(SubstituteArgs(u"READ FILE %s", {FileToRead})).BeginReadFile(FileToRead);
}

int32_t TZDBMixedStoreManager::ReadFile(TZDBStream& DestStream, int32_t BytesToRead) {
  return Remote(u"READ FILE").ReadFile(DestStream, BytesToRead);
}

void TZDBMixedStoreManager::CancelReadFile() { Remote(u"READ FILE").CancelReadFile(); }

void TZDBMixedStoreManager::EndReadFile() { Remote(u"READ FILE").EndReadFile(); }

void TZDBMixedStoreManager::BeginWriteFile(const String& FileToWrite) {
  Remote(SubstituteArgs(u"WRITE FILE %s", {FileToWrite})).BeginWriteFile(FileToWrite);
}

int32_t TZDBMixedStoreManager::WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) {
  return Remote(u"WRITE FILE").WriteFile(SourceStream, BytesToWrite);
}

void TZDBMixedStoreManager::CancelWriteFile() { Remote(u"WRITE FILE").CancelWriteFile(); }

void TZDBMixedStoreManager::EndWriteFile() { Remote(u"WRITE FILE").EndWriteFile(); }

void TZDBMixedStoreManager::CopyFile(const String& FileToCopy, const String& NewFileName) {
  // Both names go to the one remote store, so this copies within that store. Copying between
  // stores takes the read and write operations instead.
  Remote(SubstituteArgs(u"COPY FILE %s TO %s", {FileToCopy, NewFileName})).CopyFile(FileToCopy, NewFileName);
}

void TZDBMixedStoreManager::RenameFile(const String& FileToRename, const String& NewFileName) {
  Remote(SubstituteArgs(u"RENAME FILE %s TO %s", {FileToRename, NewFileName})).RenameFile(FileToRename, NewFileName);
}

void TZDBMixedStoreManager::DeleteFile(const String& FileToDelete) {
  Remote(SubstituteArgs(u"DELETE FILE %s", {FileToDelete})).DeleteFile(FileToDelete);
}

}  // namespace zdb
