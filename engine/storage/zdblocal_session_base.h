#pragma once
// What the storage layer needs of a local session. The local session manager itself lives in a
// higher layer (engine/local), which derives from this class; storage reaches the session only
// through these operations.
//
// The base owns the session's copy of the engine settings (made and filled from the engine's at
// construction, kept until destruction). Everything else named here belongs to the implementation:
// the configuration and its three file managers, the compression manager, the evaluator, the current
// user with its push and pop, the privilege checks and the event log.
//
// Not thread-safe: a session and all it owns are used by the one thread that holds the session.

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbbase.h"
#include "engine/storage/zdblocal_settings.h"

namespace zdb {

class TZDBCompressionManager;
class TZDBConfig;
class TZDBConfigLockManager;
class TZDBConfigManager;
class TZDBLocalEvaluatorBase;
class TZDBLocalLogManager;
class TZDBPrivilegedConfigObject;
class TZDBTableManager;
class TZDBUser;

class TZDBLocalSessionManagerBase : public TZDBEngineSessionManager {
 public:
  TZDBLocalSessionManagerBase(TZDBEngineManager& EngineManagerToUse, bool AcquireLock);
  ~TZDBLocalSessionManagerBase() override;

  TZDBLocalSessionEngineManagerSettings& GetSettings() const { return *FSettings; }

  // ---- what the session owns ----
  virtual TZDBConfig& GetConfig() const = 0;
  virtual TZDBConfigLockManager& GetConfigLockManager() const = 0;
  virtual TZDBConfigManager& GetConfigManager() const = 0;
  virtual TZDBLocalLogManager& GetLogManager() const = 0;
  virtual TZDBCompressionManager& GetCompressionManager() const = 0;
  virtual TZDBLocalEvaluatorBase& GetEvaluator() const = 0;

  // ---- the current user ----
  // Null while nobody is logged in.
  virtual TZDBUser* GetCurrentUser() const = 0;
  virtual void SetCurrentUser(TZDBUser* User) = 0;
  // Saves the current user and makes the configuration's System user current; PopCurrentUser puts
  // the saved one back. Pairs nest.
  virtual void PushCurrentUser() = 0;
  virtual void PopCurrentUser() = 0;

  // ---- checks; each raises with the operation's text in the parenthesis ----
  // 500 when nobody is logged in.
  virtual void CheckLoggedIn(StringView Operation) = 0;
  // 502
  [[noreturn]] virtual void AdministratorError(StringView Operation) = 0;
  // 503
  [[noreturn]] virtual void PrivilegeError(StringView Operation) = 0;
  // 403 for the configuration.
  [[noreturn]] virtual void ConfigReadOnlyError(StringView Operation) = 0;
  // True when User (the current user for null) is the configuration's System user.
  virtual bool IsSystemUser(const TZDBUser* User = nullptr) const;
  // AdministratorError unless the current user is an administrator (the System user or a member of
  // the Administrators role).
  virtual void CheckAdministrator(StringView Operation);
  // PrivilegeError unless the current user holds Privilege (PrivilegeInsert and its kin) on Object.
  virtual void CheckObjectPrivilege(TZDBPrivilegedConfigObject& Object, int32_t Privilege, StringView Operation);

  // ---- system tables ----
  // Fills one table of the Configuration database for the current user; the session layer supplies
  // it (nothing here). Called by the table's change check.
  virtual void PopulateConfigurationTable(TZDBTableManager& /*TableManager*/) {}

  // ---- the event log ----
  // Category: the LogCategory bits of the engine settings (1 information, 2 warning, 4 error).
  virtual void LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) = 0;
  virtual void LogException(const std::exception& Exception, int32_t FunctionCode) = 0;

  // ---- status messages of executions ----
  // State 0 "Executing the <TypeName>...", 1 did not complete, 2 completed; with details the elapsed
  // seconds and, when RowsKnown, the rows affected. A session without status messages sends nothing.
  virtual void ExecutionStatusMessage(int32_t /*State*/, StringView /*TypeName*/, bool /*HasDetails*/,
                                      uint32_t /*ElapsedMs*/, bool /*RowsKnown*/, int32_t /*RowsAffected*/) {}

 private:
  std::unique_ptr<TZDBLocalSessionEngineManagerSettings> FSettings;
};

// The configuration's System user is current for the scope's life (PushCurrentUser); the session's
// user comes back at its end.
class TZDBSystemUserScope {
 public:
  explicit TZDBSystemUserScope(TZDBLocalSessionManagerBase& Session) : FSession(Session) { FSession.PushCurrentUser(); }
  ~TZDBSystemUserScope() { FSession.PopCurrentUser(); }
  TZDBSystemUserScope(const TZDBSystemUserScope&) = delete;
  TZDBSystemUserScope& operator=(const TZDBSystemUserScope&) = delete;

 private:
  TZDBLocalSessionManagerBase& FSession;
};

}  // namespace zdb
