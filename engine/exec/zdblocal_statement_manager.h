#pragma once
// The prepared statements and procedures of a local database: TZDBDatabaseStatement compiles one SQL
// statement against the database's catalog; TZDBLocalStatementManager prepares it once and runs it any
// number of times through the execution manager of its kind (a query through a TZDBQueryManager) or,
// for any other statement, through the session's evaluator; TZDBLocalProcedureManager runs a stored
// procedure or function.
//
// States of a statement manager:
//   created (registered in the session's and the database's statement lists, nothing compiled)
//     -> Prepare: compiled, its execution manager made and initialized, its parameter list built
//        (a failed Prepare leaves it unprepared; the database frees it)
//     -> Execute, any number of times: every run starts from fresh per-run token state, and the
//        query's result is reused by a later run when its tables did not change
//     -> destruction: unregistered, execution managers freed, unprepared.
// The manager's own evaluation context (FContext) is installed around every compile and run; its
// events go to the session's progress, status and log messages.
//
// Ownership: the manager owns the statement, its context and its execution manager. A result cursor
// that Execute gives is registered with the result database, which owns it; the query manager frees
// the last one it handed out when it goes. A live cursor of an earlier execution that its caller
// still holds reads through the compiled tree, the context and the query manager: when the statement
// is unprepared or goes while such cursors are held, those three move to an owner the cursors keep,
// freed (with the clean-up Unprepare does) when the last of them is reset, and the statement goes on
// with a new, empty one of its own.
//
// Not thread-safe: used by the thread that holds the session.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_context.h"
#include "engine/foundation/zdbbase.h"
#include "engine/exec/zdblocal_procedure_manager.h"

namespace zdb {

class TZDBCursor;
class TZDBDeleteManager;
class TZDBExecutionManager;
class TZDBInsertManager;
class TZDBModifyManager;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;
class TZDBQueryManager;
class TZDBUpdateManager;

// Function codes under which failures of prepared statements and procedures are logged.
inline constexpr int32_t ZDB_FUNCTION_PREPARE_STATEMENT = 250;
inline constexpr int32_t ZDB_FUNCTION_EXECUTE_STATEMENT = 251;
inline constexpr int32_t ZDB_FUNCTION_FREE_STATEMENT = 252;
inline constexpr int32_t ZDB_FUNCTION_PREPARE_PROCEDURE = 260;
inline constexpr int32_t ZDB_FUNCTION_EXECUTE_PROCEDURE = 261;
inline constexpr int32_t ZDB_FUNCTION_FREE_PROCEDURE = 262;

// One statement of a client or of a script, compiled against a database catalog. It accepts an INTO
// clause and dynamic parameters. Its type name follows what it holds: "query" for a query,
// "statement" otherwise; status messages and compile errors name it so.
class TZDBDatabaseStatement : public TZDBCatalogStatement {
 public:
  // EffectiveUser: the user whose rights the statement compiles under (not owned).
  TZDBDatabaseStatement(TZDBCatalog& Catalog, TZDBUser* EffectiveUser);

  String GetTypeName() const override;
  TZDBTokenPtr Parse() override;

 protected:
  void ExpressionChanged() override;
};

class TZDBLocalStatementManager : public TZDBStatementManager {
 public:
  // What the prepared statement is; decides its execution path.
  enum class TZDBStatementKind { skNone, skQuery, skDelete, skInsert, skUpdate, skOther };

  // Registers itself with the session and the database; the statement is bound to the database's
  // catalog and the session's current user.
  explicit TZDBLocalStatementManager(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse);
  // Unregisters, frees the execution manager, unprepares and frees the statement. A failure on the
  // way is logged (252); a destructor cannot pass it on.
  ~TZDBLocalStatementManager() override;

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBDatabaseStatement& GetStatement() const { return *FStatement; }
  const String& GetResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(StringView Value) { FResultCursorName = String(Value); }
  TZDBStatementKind GetKind() const { return FKind; }
  // The execution manager of a query, insert, update or delete (null for other statements).
  TZDBQueryManager* GetQueryManager() const { return FQueryManager.get(); }
  TZDBInsertManager* GetInsertManager() const { return FInsertManager.get(); }
  TZDBUpdateManager* GetUpdateManager() const { return FUpdateManager.get(); }
  TZDBDeleteManager* GetDeleteManager() const { return FDeleteManager.get(); }
  TZDBEvaluatorContext& GetContext() const { return *FContext; }

  // Compiles the text under the catalog's read lock and makes the execution manager and the
  // parameter list. Compile errors (700) and the rest pass on.
  void Prepare(const String& StatementToPrepare);
  // Frees the values bound to the statement's tokens and the query's last cursor (see the ownership
  // note above for the live cursors of earlier executions still held).
  void Unprepare();

  // ---- TZDBStatementManager ----
  // References to the values of the statement's parameter tokens.
  std::unique_ptr<TZDBParamValues> CreateParamValues() override;
  bool GetLiveResult() const override;
  String GetExecutionPlan() const override;
  int32_t GetAffectedRowCount() const override;
  uint32_t GetElapsedTime() const override;
  bool GetStmtResult() const override { return FStmtResult; }
  // The query's result cursor (registered with the result database), or null for other statements.
  // Failures are logged (251) and pass on.
  TZDBCursor* Execute() override;

 private:
  TZDBLocalExprEvaluator& Evaluator() const;
  // The manager a query, delete, insert or update runs through; null for other statements.
  TZDBExecutionManager* ExecutionManager() const;
  TZDBModifyManager* ModifyManager() const;
  // Frees the execution managers, the data-changing ones first.
  void FreeExecutionManagers();
  // Unprepare; Going: the manager is being destroyed and needs no new statement of its own.
  void Release(bool Going);
  // When live cursors the query handed out before its last one are still held: frees the last one,
  // moves the statement, context and query manager to an owner those cursors keep and, unless Going,
  // makes a new statement and context. False (nothing done) when none is held.
  bool LeaveToHeldCursors(bool Going);
  // Empties the parameter list and adds the value of each parameter token of the clause.
  void BuildParams(TZDBExprToken* ParamsClause);
  // Readies every token of the tree for a new run (parameter references, sub-queries, RUNSUM, derived
  // tables). The walk over the whole tree is made while the tree may still change; once it has stood
  // unchanged for a whole execution, the tokens the walk acts on are kept and readied straight, until
  // a query changes the shape of a condition tree anywhere (gQueryTreeChanges) or the statement is
  // prepared again.
  void ResetRunState(TZDBExprToken* Root);
  // Walks the tree, readying each token; Kept: the tokens acted on are added there.
  void WalkRunState(TZDBExprToken* Token, std::vector<TZDBExprToken*>* Kept);
  // Readies one token; false for a token the readying passes over.
  static bool ResetTokenRunState(TZDBExprToken& Token);
  void ForgetRunStateTokens();
  void RunQuery(TZDBCursor*& ResultCursor, bool& Completed);

  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  std::unique_ptr<TZDBDatabaseStatement> FStatement;
  String FResultCursorName = u"Query";
  TZDBStatementKind FKind = TZDBStatementKind::skNone;
  std::unique_ptr<TZDBQueryManager> FQueryManager;
  std::unique_ptr<TZDBInsertManager> FInsertManager;
  std::unique_ptr<TZDBUpdateManager> FUpdateManager;
  std::unique_ptr<TZDBDeleteManager> FDeleteManager;
  std::unique_ptr<TZDBEvaluatorContext> FContext;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  bool FRegistered = false;
  // What the last walk of ResetRunState went over: its root (compared only) and the count of tree
  // changes then; the tokens it acted on, in the walk's order, once kept.
  const TZDBExprToken* FRunStateRoot = nullptr;
  uint64_t FRunStateTreeChanges = 0;
  bool FRunStateKept = false;
  std::vector<TZDBExprToken*> FRunStateTokens;
};

}  // namespace zdb
