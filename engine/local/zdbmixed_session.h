#pragma once
// The mixed session: a local session that also reaches stores kept on other servers of this engine.
// For a remote store (store type 2) it hands out a TZDBMixedStoreManager, which opens a client session
// of its own to the store's server, logs in with the store's credentials, opens the store there by
// its remote name and passes every file operation on to it. Every session of the database server is
// one, so that a server can copy files to and from stores on other servers.
//
// States of a mixed store manager:
//   closed: the private session exists but is not connected; no remote store manager.
//   open (Open, first opener): the private session is connected and logged in, and the remote store
//     is open there with a shared lock (FRemoteStoreManager set); the local store lock is held as for
//     any store.
//   -> closed (Close, last user): the remote store is closed, the private session logged out and
//     closed. Every open starts a fresh connection and login.
// A failure while opening leaves the store closed and the private session disconnected.
//
// Errors of the remote server (its codes and messages, 501 for a refused login among them) and
// connection errors of the private session reach the caller unchanged.
//
// Threads: a mixed store manager belongs to its local session and is used by that session's thread;
// the private session takes its own session lock for each request.

#include <memory>

#include "engine/client/zdbremote_session.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_store.h"

namespace zdb {

class TZDBMixedSessionManager : public TZDBLocalSessionManager {
 public:
  using TZDBLocalSessionManager::TZDBLocalSessionManager;
  ~TZDBMixedSessionManager() override { Retire(); }

 protected:
  // A TZDBMixedStoreManager for a remote store; the local session's own store manager for any other.
  std::unique_ptr<TZDBLocalStoreManager> CreateStoreManager(TZDBStore& Store) override;
};

class TZDBMixedStoreManager : public TZDBLocalStoreManager {
 public:
  TZDBMixedStoreManager(TZDBStore& StoreToManage, TZDBFileManager& FileManagerToUse,
                        TZDBLocalSessionManager& SessionManagerToUse);
  // Closes (forced), then frees the private session.
  ~TZDBMixedStoreManager() override;

  TZDBRemoteSessionManager& GetRemoteSessionManager() const { return *FRemoteSessionManager; }
  // The store inside the private session while open; null otherwise.
  TZDBStoreManager* GetRemoteStoreManager() const { return FRemoteStoreManager; }

  // Each runs on the remote store and gives its result; RefreshFiles then makes the local list an
  // exact copy of the remote one.
  void RefreshFiles(const String& FilesToList) override;
  int64_t BeginReadFile(const String& FileToRead) override;
  int32_t ReadFile(TZDBStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const String& FileToWrite) override;
  int32_t WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const String& FileToCopy, const String& NewFileName) override;
  void RenameFile(const String& FileToRename, const String& NewFileName) override;
  void DeleteFile(const String& FileToDelete) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;

 private:
  // Sets up the private session from the owning session and the store, opens and logs it in.
  void ConnectRemoteSession();
  void DisconnectRemoteSession();
  // The remote store; 402 naming the operation while the store is not open.
  TZDBStoreManager& Remote(StringView Operation) const;

  std::unique_ptr<TZDBRemoteSessionManager> FRemoteSessionManager;
  TZDBStoreManager* FRemoteStoreManager = nullptr;
};

}  // namespace zdb
