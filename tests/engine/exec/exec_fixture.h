#pragma once
// The local evaluator's test fixture: scripts written as SQL text are parsed and validated against the
// SQL tests' catalog, then run end to end by a real local evaluator under an evaluation context.
//
// The session is a local session with nothing but its evaluator (the evaluator asks it for the user
// name and the engine's environment only). The database stands in for the local database manager,
// which a later layer supplies: it records transactions and closes, and prepares statements whose
// text decides what they do ("FAIL <code> <message>" raises that engine error, "THROW <text>" a
// non-engine exception; anything else is recorded with its parameters and succeeds).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"
#include "tests/engine/sql/testcatalog.h"

namespace zdbtest {

class TExecSession : public zdb::TZDBLocalSessionManagerBase {
 public:
  explicit TExecSession(zdb::TZDBEngineManager& Engine, bool StandardNullBehavior = true);
  ~TExecSession() override;

  zdb::TZDBLocalExprEvaluator& Evaluator() const { return *FEvaluator; }
  zdb::String UserName = u"Administrator";

  zdb::TZDBConfig& GetConfig() const override;
  zdb::TZDBConfigLockManager& GetConfigLockManager() const override;
  zdb::TZDBConfigManager& GetConfigManager() const override;
  zdb::TZDBLocalLogManager& GetLogManager() const override;
  zdb::TZDBCompressionManager& GetCompressionManager() const override;
  zdb::TZDBLocalEvaluatorBase& GetEvaluator() const override { return *FEvaluator; }
  zdb::TZDBUser* GetCurrentUser() const override { return nullptr; }
  void SetCurrentUser(zdb::TZDBUser*) override {}
  void PushCurrentUser() override {}
  void PopCurrentUser() override {}
  void CheckLoggedIn(zdb::StringView) override {}
  void AdministratorError(zdb::StringView Operation) override;
  void PrivilegeError(zdb::StringView Operation) override;
  void ConfigReadOnlyError(zdb::StringView Operation) override;
  void LogEvent(int32_t, int32_t, zdb::StringView, int32_t) override {}
  void LogException(const std::exception&, int32_t) override {}
  int32_t GetCharacterSet() const override { return zdb::CharacterSetUnicode; }
  zdb::String GetCurrentUserName() const override { return UserName; }
  uint32_t GetTickCount() override { return 0; }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  zdb::String GetCollationName(int32_t) const override { return u"UNI"; }
  void Login(const zdb::String&, const zdb::String&) override {}
  void Logout() override {}
  zdb::TZDBDatabaseManager* OpenDatabase(const zdb::String&, zdb::TZDBLockType) override { return nullptr; }
  zdb::TZDBStoreManager* OpenStore(const zdb::String&, zdb::TZDBLockType, bool) override { return nullptr; }

 private:
  std::unique_ptr<zdb::TZDBLocalExprEvaluator> FEvaluator;
};

class TExecDatabase;

class TExecStatement : public zdb::TZDBStatementManager {
 public:
  TExecStatement(TExecDatabase& Database, zdb::String Text) : FDatabase(Database), FText(std::move(Text)) {}
  std::unique_ptr<zdb::TZDBParamValues> CreateParamValues() override;
  bool GetLiveResult() const override { return false; }
  zdb::String GetExecutionPlan() const override { return {}; }
  int32_t GetAffectedRowCount() const override { return 0; }
  uint32_t GetElapsedTime() const override { return 0; }
  bool GetStmtResult() const override { return false; }
  zdb::TZDBCursor* Execute() override;

 private:
  TExecDatabase& FDatabase;
  zdb::String FText;
};

class TExecDatabase : public zdb::TZDBLocalDatabaseManagerBase {
 public:
  TExecDatabase(zdb::TZDBLocalSessionManagerBase& Session, zdb::TZDBDatabaseContainer& Entry,
                zdb::TZDBFileManager& FileManager)
      : zdb::TZDBLocalDatabaseManagerBase(Session, Entry, FileManager) {}
  ~TExecDatabase() override;

  // What happened, in order: "start a,b 5", "commit flush", "commit", "rollback", "execute <text> <params>",
  // "close".
  std::vector<std::string> Log;

  zdb::TZDBLockableConfigObject& GetCatalog() const override;
  zdb::TZDBDatabaseLockManager& GetDatabaseLockManager() const override;
  zdb::TZDBCatalogManager& GetCatalogManager() const override;
  void Close(bool ForceClose) override;
  zdb::TZDBCursor* OpenTable(const zdb::String&, const zdb::String&, bool, bool) override { return nullptr; }
  using zdb::TZDBLocalDatabaseManagerBase::PrepareStatement;
  zdb::TZDBStatementManager* PrepareStatement(const zdb::String& StatementToPrepare) override;
  zdb::TZDBProcedureManager* PrepareProcedure(const zdb::String&) override { return nullptr; }
  zdb::TZDBScriptManager* PrepareScript(const zdb::String&) override { return nullptr; }
  void StartTransaction(const zdb::TZDBStringsList& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;
};

class TExecFixture {
 public:
  explicit TExecFixture(bool StandardNullBehavior = true);
  ~TExecFixture();

  zdb::TZDBEngineManager Engine;
  TExecSession Session;
  zdb::TZDBLocalExprEvaluator& Evaluator;
  TTestCatalog Catalog;
  zdb::TZDBConfig Config;
  zdb::TZDBDatabaseContainer Entry;
  zdb::TZDBDatabaseContainer OtherEntry;
  TExecDatabase Database;
  TExecDatabase OtherDatabase;
  // The context each run installs a copy of (its database is Database).
  zdb::TZDBEvaluatorContext Context;
  // The installed copy as it stood when the last run ended (also after a failure).
  zdb::TZDBEvaluatorContext Final;

  // Parses and validates a script (SCRIPT [(parameters)] BEGIN ... END); errors propagate. Extra
  // parse options are added to a script's.
  zdb::TZDBExprToken& Compile(const std::string& Script, zdb::TZDBParseOptions Extra = {});
  // Runs the compiled script: binds its parameters, gives the named ones their input text, runs the
  // body under a copy of Context.
  void Run(const std::map<std::string, std::string>& Inputs = {});
  // The text of a parameter's value ("NULL" for NULL).
  std::string Param(const std::string& Name) const;
  // "=> name=value ..." over the OUT and INOUT parameters, or "!> <code> <message>" for an engine
  // error raised while compiling or running.
  std::string Result(const std::string& Script, zdb::TZDBParseOptions Extra = {});

 private:
  zdb::TZDBExprValidater FValidater;
  std::unique_ptr<TTestCatalogExpr> FExpr;
};

}  // namespace zdbtest
