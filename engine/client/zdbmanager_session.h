#pragma once
// The abstract session manager: login, databases and stores, progress, events, and the copies of store
// files to and from engine streams. The local engine, the remote client and the server implement it.
//
// States: closed -> open (Open) -> closed (Close). Databases and stores it opens are registered by the
// implementation in its handle tables (which own them) and given back with CloseDatabase/CloseStore.
// Implementations free what their tables hold in their own destructor, while their overrides can
// still be reached; the base frees whatever is left.
//
// Events: while a debugger notification runs, the six event handlers are set aside, so no other event
// of the session fires during the debugger's handler.
// Not thread-safe: the implementations serialise requests with Lock/TryLock/Unlock.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/client/zdbclient_forward.h"
#include "engine/client/zdbprogress.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"

namespace zdb {

class EZDBException;
class TZDBStream;
class TZDBDatabaseManager;
class TZDBStoreManager;
class TZDBSessionManager;

// How rows are locked for an edit; travels on the wire as a byte. FIXED values.
enum TZDBRowLockProtocol : uint8_t { rpPessimistic = 0, rpOptimistic = 1 };

using TZDBHandledLoginEvent = std::function<void(bool& Handled, String& UserName, String& Password, bool& Continue)>;
using TZDBProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TZDBStatusMessageEvent = std::function<void(const String& StatusMessage)>;
using TZDBLogMessageEvent = std::function<void(const String& LogMessage)>;
// Exception is null when the debugger stopped without an error.
using TZDBDebugNotificationEvent =
    std::function<void(int32_t SourceLine, const EZDBException* Exception, bool& PauseOnException)>;
using TZDBDebugCompletionEvent = std::function<void(bool Stopped)>;

// The progress of a session: ticks, reports, status and log messages go through its session manager.
class TZDBSessionProgress : public TZDBProgress {
 public:
  explicit TZDBSessionProgress(TZDBSessionManager& SessionManagerToUse) : FSessionManager(SessionManagerToUse) {}

  TZDBSessionManager& GetSessionManager() const { return FSessionManager; }

  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  bool DoProgress() override;
  void DoStatus(const String& Msg) override;
  void DoLog(const String& Msg) override;

 private:
  TZDBSessionManager& FSessionManager;
};

class TZDBSessionManager : public TZDBHandleObject {
 public:
  static constexpr int32_t MaxDatabaseManagers = 4096;
  static constexpr int32_t MaxStoreManagers = 4096;
  static constexpr int32_t MaxCursors = 16384;
  static constexpr int32_t MaxStatementManagers = 8192;
  static constexpr int32_t MaxProcedureManagers = 4096;
  static constexpr int32_t MaxScriptManagers = 8192;
  // Bytes per round of a store-file copy.
  static constexpr int32_t StoreCopyBufferSize = 65536;

  TZDBSessionManager();
  ~TZDBSessionManager() override;

  // ---- settings (read by the implementations; the components copy them in before opening) ----
  bool KeepTablesOpen = false;
  TZDBRowLockProtocol RowLockProtocol = rpPessimistic;
  int32_t RowLockRetries = 15;  // attempts to lock a row
  int32_t RowLockWait = 100;    // milliseconds between two attempts
  bool DetectRowChanges = false;
  bool FlushWrites = false;
  // Set by the components when the application handles these events.
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;

  // ---- events ----
  TZDBHandledLoginEvent OnLogin;
  TZDBProgressEvent OnProgress;
  TZDBStatusMessageEvent OnStatusMessage;
  TZDBLogMessageEvent OnLogMessage;
  TZDBDebugNotificationEvent OnDebugNotification;
  TZDBDebugCompletionEvent OnDebugCompletion;

  // A new GUID in braces, made at creation.
  const String& GetUniqueID() const { return FUniqueID; }
  bool GetOpened() const { return FOpened; }
  const String& GetName() const { return FName; }
  const String& GetDescription() const { return FDescription; }
  const String& GetProcessName() const { return FProcessName; }
  int32_t GetODBCVersion() const { return FODBCVersion; }
  void SetODBCVersion(int32_t Value) { FODBCVersion = Value; }
  TZDBProgress& GetProgress() { return *FProgress; }
  uint32_t GetProgressInterval() const { return FProgress->Interval; }
  void SetProgressInterval(uint32_t Value) { FProgress->Interval = Value; }
  uint32_t GetTotalProgressTime() { return FProgress->GetTotalTime(); }

  TZDBHandleObjects& GetDatabaseManagers() { return FDatabaseManagers; }
  TZDBHandleObjects& GetStoreManagers() { return FStoreManagers; }
  TZDBHandleObjects& GetCursors() { return FCursors; }
  TZDBHandleObjects& GetStatementManagers() { return FStatementManagers; }
  TZDBHandleObjects& GetProcedureManagers() { return FProcedureManagers; }
  TZDBHandleObjects& GetScriptManagers() { return FScriptManagers; }

  // ---- virtual operations ----
  // OnLogin with Handled false; the result is Handled (false without a handler).
  virtual bool DoLogin(String& UserName, String& Password, bool& Continue);
  // OnProgress when assigned; the result is its Continue (true without a handler).
  virtual bool DoProgress(int32_t PercentDone);
  virtual void DoStatusMessage(const String& Msg);
  virtual void DoLogMessage(const String& Msg);
  virtual int32_t GetCharacterSet() const = 0;
  virtual String GetCurrentUserName() const = 0;
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) = 0;
  // 1306 "Error with the store <StoreName> (<detail>)".
  [[noreturn]] virtual void RaiseStoreError(const String& StoreName, const String& Msg);
  [[noreturn]] virtual void RaiseStoreReadError(const String& StoreName, const String& FileName);
  [[noreturn]] virtual void RaiseStoreWriteError(const String& StoreName, const String& FileName);
  [[noreturn]] virtual void RaiseStreamReadError(const String& StoreName, const String& FileName);
  [[noreturn]] virtual void RaiseStreamWriteError(const String& StoreName, const String& FileName);
  virtual String GetCollationName(int32_t CollationID) const = 0;
  virtual void Lock(int32_t WaitCount, uint32_t WaitTime) = 0;
  virtual bool TryLock(int32_t WaitCount, uint32_t WaitTime) = 0;
  virtual void Unlock() = 0;
  virtual void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription);
  virtual void Close();
  virtual void Login(const String& UserName, const String& Password) = 0;
  virtual void Logout() = 0;
  virtual TZDBDatabaseManager* OpenDatabase(const String& DatabaseName, TZDBLockType DatabaseLockType) = 0;
  // Closes the manager (ForceClose false); implementations then free it and set the pointer to null.
  virtual void CloseDatabase(TZDBDatabaseManager*& DatabaseManagerToClose);
  virtual TZDBStoreManager* OpenStore(const String& StoreName, TZDBLockType StoreLockType, bool LocalOnly) = 0;
  virtual void CloseStore(TZDBStoreManager*& StoreManagerToClose);
  virtual void StartProgress();
  // Sets the percentage, then reports when the interval has passed; the result is "continue".
  virtual bool CheckProgressInterval(int32_t PercentDone);
  virtual bool CheckProgressInterval();
  // Sets the percentage and reports; the result is "continue".
  virtual bool SetProgress(int32_t PercentDone);
  virtual void CancelProgress();
  virtual void EndProgress();
  virtual void StatusMessage(const String& Msg, bool UserStatus);
  virtual void LogMessage(const String& Msg);
  virtual void DebugNotification(int32_t LineNumber, const EZDBException* Exception, bool& PauseOnException);
  virtual void DebugCompletion(bool Stopped);
  // Copies the store file FileName to DestStream at its Position, in rounds of StoreCopyBufferSize
  // bytes, with progress and status messages. Nothing of a copy that does not complete is left in
  // DestStream: it gets back its old size and Position. A stop asked by the progress handler raises
  // EZDBAbortException; a failure raises its error after the "did not complete" message.
  virtual void SaveStoreFileToStream(const String& StoreName, const String& FileName, TZDBStream& DestStream);
  // Copies SourceStream from its Position to its end into the store file FileName, the same way. A copy
  // that does not complete is cancelled in the store (CancelWriteFile), so no partial file is left; a
  // stop raises EZDBAbortException.
  virtual void SaveStreamToStoreFile(const String& StoreName, const String& FileName, TZDBStream& SourceStream);

 protected:
  // Frees every database, store, statement, procedure and script manager and cursor still registered.
  void FreeManagers();

 private:
  enum class TCopyDirection { ToStream, ToStore };
  void CopyStoreFile(TCopyDirection Direction, const String& StoreName, const String& FileName, TZDBStream& Stream);

  String FUniqueID;
  bool FOpened = false;
  TZDBHandleObjects FDatabaseManagers;
  TZDBHandleObjects FStoreManagers;
  TZDBHandleObjects FCursors;
  TZDBHandleObjects FStatementManagers;
  TZDBHandleObjects FProcedureManagers;
  TZDBHandleObjects FScriptManagers;
  String FName;
  String FDescription;
  String FProcessName;
  int32_t FODBCVersion = 3;
  std::unique_ptr<TZDBSessionProgress> FProgress;
};

}  // namespace zdb
