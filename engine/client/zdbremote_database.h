#pragma once
// The database and store managers of a remote session: each operation is one request to the server,
// whose first body field is the manager's server handle (Integer).
//
// Database requests (after the handle):
//   123 open table      String schema, String table, Boolean read-only, Boolean exclusive
//                       <- Integer cursor handle, Boolean read-only (servers 1.06+), columns, cursor
//                          columns (servers 2.03+), indexes, cursor state
//   250 / 260 / 360     String SQL text / procedure name / script text
//                       <- Integer handle, the parameter values
//   40 start transaction Integer count, that many Strings, Integer lock time-out (servers 2.03+)
//   41 commit            Boolean flush, Boolean keep locks
//   42 rollback          nothing
// Store requests (after the handle): 401 list (String pattern <- store file list), 402 begin read
// (String name <- Int64 size), 403 read (Integer count <- Integer n, n bytes), 404 cancel read,
// 405 end read, 406 begin write (String name), 407 write (Integer n, n bytes <- Integer written),
// 408 cancel write, 409 end write, 410 copy and 411 rename (String, String), 412 delete (String).
// Replies that carry nothing beyond their code are empty.

#include <cstdint>
#include <functional>

#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_store.h"

namespace zdb {

class TZDBCommsMemoryStream;
class TZDBRemoteReader;
class TZDBRemoteSessionManager;

namespace remote_version {
inline constexpr int64_t ReadOnlyFlag = 10600;       // 1.06: open table replies carry the read-only flag
inline constexpr int64_t CursorColumns = 20300;      // 2.03: cursor columns travel; lock time-out is sent
}  // namespace remote_version

class TZDBRemoteDatabaseManager : public TZDBDatabaseManager {
 public:
  TZDBRemoteDatabaseManager(TZDBRemoteSessionManager& SessionManagerToUse, int32_t ServerHandleToUse);
  // Closes (ForceClose), freeing its cursors and prepared items, each of which tells the server.
  ~TZDBRemoteDatabaseManager() override;

  TZDBRemoteSessionManager& GetSessionManager() const { return FSessionManager; }
  int32_t GetServerHandle() const { return FServerHandle; }

  TZDBCursor* OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  TZDBStatementManager* PrepareStatement(const String& StatementToPrepare) override;
  TZDBProcedureManager* PrepareProcedure(const String& ProcedureToPrepare) override;
  TZDBScriptManager* PrepareScript(const String& ScriptToPrepare) override;
  void StartTransaction(const TZDBStringsList& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

 private:
  TZDBRemoteSessionManager& FSessionManager;
  int32_t FServerHandle;
};

class TZDBRemoteStoreManager : public TZDBStoreManager {
 public:
  TZDBRemoteStoreManager(TZDBRemoteSessionManager& SessionManagerToUse, int32_t ServerHandleToUse);
  ~TZDBRemoteStoreManager() override;

  TZDBRemoteSessionManager& GetSessionManager() const { return FSessionManager; }
  int32_t GetServerHandle() const { return FServerHandle; }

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

 private:
  // One store request with the handle first and the handle as trace text.
  void Request(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& WriteBody,
               const std::function<void(TZDBRemoteReader&)>& ReadReply, bool Idempotent = false);

  TZDBRemoteSessionManager& FSessionManager;
  int32_t FServerHandle;
};

}  // namespace zdb
