#include "engine/exec/zdblocal_statement_manager.h"

#include <exception>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_manager_support.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_value.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbparam.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

using namespace local_managers;

// Object kind of CREATE TABLE; argument 1 of a CREATE TABLE ... AS holds its query.
constexpr int32_t TableObjectKind = 9;
constexpr int32_t ParamsClause = 0;

// Texts an execution passes on, their lengths settled at compile time: a length taken at run time
// walks the text unit by unit at every execution.
constexpr StringView QueryTypeName = u"query";
constexpr StringView OtherTypeName = u"statement";
constexpr StringView ManagerName = u"A prepared statement";

StringView StatementTypeName(const TZDBExprToken* Root) {
  return Root != nullptr && Root->TokenType == ttQUERY ? QueryTypeName : OtherTypeName;
}

TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

// What the live cursors a statement handed out read through once the statement has let go of them:
// kept by those cursors, and freed as Unprepare would free it when the last of them is reset.
struct TKeptExecution {
  TZDBLocalDatabaseManagerBase& Database;
  std::unique_ptr<TZDBDatabaseStatement> Statement;
  std::unique_ptr<TZDBEvaluatorContext> Context;
  std::unique_ptr<TZDBQueryManager> Query;

  ~TKeptExecution() {
    try {
      TZDBLocalExprEvaluator& evaluator = LocalEvaluatorOf(Database, ManagerName);
      TZDBEvaluatorContextScope scope(evaluator, *Context);
      // The query manager first: it still drops what it placed on the values of the tree's tokens.
      Query.reset();
      if (TZDBExprToken* root = Statement->GetTokens()) evaluator.Reset(root);
      Statement.reset();
    } catch (const std::exception& e) {
      LogQuietly(Database.GetSessionManager(), e, ZDB_FUNCTION_FREE_STATEMENT);
    }
  }
};

}  // namespace

// ---- TZDBDatabaseStatement ---------------------------------------------------------------------------

TZDBDatabaseStatement::TZDBDatabaseStatement(TZDBCatalog& Catalog, TZDBUser* EffectiveUser)
    : TZDBCatalogStatement(nullptr) {
  SetCatalog(&Catalog);
  SetEffectiveUser(EffectiveUser);
}

String TZDBDatabaseStatement::GetTypeName() const { return String(StatementTypeName(GetTokens())); }

TZDBTokenPtr TZDBDatabaseStatement::Parse() {
  RestoreCatalog();
  TZDBExprParser& parser = GetConfig()->GetParser();
  parser.Initialize(this);
  return parser.ParseStatement(TZDBParseOptions{poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                                poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto});
}

void TZDBDatabaseStatement::ExpressionChanged() { Decompile(); }

// ---- TZDBLocalStatementManager -------------------------------------------------------------------------

TZDBLocalStatementManager::TZDBLocalStatementManager(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse), FContext(CreateSessionContext(DatabaseManagerToUse)) {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  FStatement = std::make_unique<TZDBDatabaseStatement>(CatalogOf(FDatabaseManager, ManagerName),
                                                       session.GetCurrentUser());
  session.GetStatementManagers().AddObject(this, false);
  FDatabaseManager.GetStatementManagers().SetObject(this);
  FRegistered = true;
}

TZDBLocalStatementManager::~TZDBLocalStatementManager() {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  if (FRegistered) {
    FDatabaseManager.GetStatementManagers().ClearObject(this);
    session.GetStatementManagers().RemoveObject(this, false);
    FRegistered = false;
  }
  try {
    Release(true);
    FStatement.reset();
  } catch (const std::exception& e) {
    LogQuietly(session, e, ZDB_FUNCTION_FREE_STATEMENT);
  }
}

TZDBLocalExprEvaluator& TZDBLocalStatementManager::Evaluator() const {
  return LocalEvaluatorOf(FDatabaseManager, ManagerName);
}

TZDBModifyManager* TZDBLocalStatementManager::ModifyManager() const {
  switch (FKind) {
    case TZDBStatementKind::skDelete: return FDeleteManager.get();
    case TZDBStatementKind::skInsert: return FInsertManager.get();
    case TZDBStatementKind::skUpdate: return FUpdateManager.get();
    default: return nullptr;
  }
}

TZDBExecutionManager* TZDBLocalStatementManager::ExecutionManager() const {
  if (FKind == TZDBStatementKind::skQuery) return FQueryManager.get();
  return ModifyManager();
}

void TZDBLocalStatementManager::FreeExecutionManagers() {
  std::exception_ptr failure;
  auto free = [&](auto& Manager) {
    try {
      Manager.reset();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  free(FDeleteManager);
  free(FUpdateManager);
  free(FInsertManager);
  free(FQueryManager);
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TZDBParamValues> TZDBLocalStatementManager::CreateParamValues() {
  return CreateReferencedParamValues(FDatabaseManager);
}

void TZDBLocalStatementManager::BuildParams(TZDBExprToken* ParamsClause) {
  TZDBParamValues& params = GetParamValues();
  params.DeleteAll();
  if (ParamsClause == nullptr) return;
  AddParamValues(Evaluator(), params, ParamsClause);
}

void TZDBLocalStatementManager::Prepare(const String& StatementToPrepare) {
  Unprepare();
  FStatement->SetExpression(StatementToPrepare);
  CompileUnderCatalogRead(
      *FStatement, FDatabaseManager.GetCatalogManager(),
      [&] {
        TZDBExprToken* root = FStatement->GetTokens();
        if (root == nullptr) throw EZDBRuntimeError(u"The statement text holds no statement");
        TZDBLocalExprEvaluator& evaluator = Evaluator();
        TZDBEvaluatorContextScope scope(evaluator, *FContext);
        if (root->TokenType == ttQUERY) {
          BuildParams(Arg(root, ParamsClause));
          FQueryManager = std::make_unique<TZDBQueryManager>(evaluator, *root);
          FQueryManager->InitializeStatement();
          FKind = TZDBStatementKind::skQuery;
        } else if (root->TokenType == ttDYNSTATEMENT && (root->TokenOperator == toDELETE ||
                                                         root->TokenOperator == toINSERT ||
                                                         root->TokenOperator == toUPDATE)) {
          // The parameter clause belongs to the statement proper, the statement token's first argument.
          BuildParams(Arg(Arg(root, 0), ParamsClause));
          TZDBModifyManager* manager = nullptr;
          if (root->TokenOperator == toDELETE) {
            FDeleteManager = std::make_unique<TZDBDeleteManager>(evaluator, *root);
            manager = FDeleteManager.get();
            FKind = TZDBStatementKind::skDelete;
          } else if (root->TokenOperator == toINSERT) {
            FInsertManager = std::make_unique<TZDBInsertManager>(evaluator, *root);
            manager = FInsertManager.get();
            FKind = TZDBStatementKind::skInsert;
          } else {
            FUpdateManager = std::make_unique<TZDBUpdateManager>(evaluator, *root);
            manager = FUpdateManager.get();
            FKind = TZDBStatementKind::skUpdate;
          }
          manager->InitializeStatement();
        } else {
          if (root->TokenType == ttDYNSTATEMENT && root->TokenOperator == toCREATE &&
              root->TokenID == TableObjectKind) {
            TZDBExprToken* query = Arg(root, 1);
            if (query != nullptr && query->TokenType == ttQUERY) BuildParams(Arg(query, ParamsClause));
          } else {
            GetParamValues().DeleteAll();
          }
          FKind = TZDBStatementKind::skOther;
        }
      },
      [&] {
        FKind = TZDBStatementKind::skNone;
        TZDBEvaluatorContextScope scope(Evaluator(), *FContext);
        FreeExecutionManagers();
      });
}

bool TZDBLocalStatementManager::LeaveToHeldCursors(bool Going) {
  if (!FQueryManager || !FStatement || !FContext) return false;
  std::vector<TZDBLocalCursor*> held;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  // The session's cursors, not only the database's: a live result read from another database is
  // listed by that database.
  while (FDatabaseManager.GetSessionManager().GetCursors().NextObject(handle, object)) {
    auto* cursor = dynamic_cast<TZDBLocalCursor*>(object);
    if (cursor != nullptr && cursor->GetIssuer() == FQueryManager.get() &&
        cursor != FQueryManager->GetResultCursorReference() && !cursor->GetReset() && !cursor->GetResetting())
      held.push_back(cursor);
  }
  if (held.empty()) return false;
  {
    TZDBEvaluatorContextScope scope(Evaluator(), *FContext);
    FQueryManager->FreeLastCursor();
  }
  std::shared_ptr<TKeptExecution> kept(
      new TKeptExecution{FDatabaseManager, std::move(FStatement), std::move(FContext), std::move(FQueryManager)});
  for (TZDBLocalCursor* cursor : held) cursor->KeepUntilReset(kept);
  FKind = TZDBStatementKind::skNone;
  GetParamValues().DeleteAll();
  if (!Going) {
    FContext = CreateSessionContext(FDatabaseManager);
    FStatement = std::make_unique<TZDBDatabaseStatement>(CatalogOf(FDatabaseManager, ManagerName),
                                                         FDatabaseManager.GetSessionManager().GetCurrentUser());
  }
  return true;
}

void TZDBLocalStatementManager::Unprepare() { Release(false); }

void TZDBLocalStatementManager::Release(bool Going) {
  // The next tree may stand where this one stood.
  ForgetRunStateTokens();
  if (LeaveToHeldCursors(Going)) return;
  TZDBExprToken* root = FStatement ? FStatement->GetTokens() : nullptr;
  if (FKind == TZDBStatementKind::skNone && !FQueryManager && !FInsertManager && !FUpdateManager && !FDeleteManager &&
      root == nullptr)
    return;
  TZDBLocalExprEvaluator& evaluator = Evaluator();
  TZDBEvaluatorContextScope scope(evaluator, *FContext);
  // The execution managers go first: they still drop the filters they placed on the values of the
  // tree's tokens, and the query manager frees the last cursor it handed out.
  std::exception_ptr failure;
  try {
    FreeExecutionManagers();
  } catch (...) {
    failure = std::current_exception();
  }
  FKind = TZDBStatementKind::skNone;
  GetParamValues().DeleteAll();
  try {
    if (root != nullptr) evaluator.Reset(root);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

bool TZDBLocalStatementManager::GetLiveResult() const {
  return FKind == TZDBStatementKind::skQuery && FQueryManager && FQueryManager->GetLiveResult();
}

String TZDBLocalStatementManager::GetExecutionPlan() const {
  TZDBExecutionManager* manager = ExecutionManager();
  return manager != nullptr ? manager->GetExecutionPlan() : String();
}

int32_t TZDBLocalStatementManager::GetAffectedRowCount() const {
  TZDBExecutionManager* manager = ExecutionManager();
  return manager != nullptr ? manager->GetAffectedRowCount() : 0;
}

uint32_t TZDBLocalStatementManager::GetElapsedTime() const {
  if (TZDBExecutionManager* manager = ExecutionManager()) return manager->GetElapsedTime();
  return FKind == TZDBStatementKind::skOther ? FElapsedTime : 0;
}

bool TZDBLocalStatementManager::ResetTokenRunState(TZDBExprToken& Token) {
  if (Token.TokenType == ttDYNPARAMREF) {
    if (auto* reference = ExactOrDynamicCast<TZDBDynamicParamReferenceValue>(Token.Value.get()))
      reference->UpdateTypeInformation();
  } else if (Token.TokenType == ttFUNCREF && Token.TokenOperator == toRUNSUM) {
    if (Token.Value) Token.Value->SetNull(true);
  } else if (Token.TokenType == ttQUERY) {
    // Only a query token carries a query's value: the test spares every other node of the tree a
    // failing type search at every execution.
    if (auto* subQuery = dynamic_cast<TZDBQueryManagerValue*>(Token.Value.get()))
      subQuery->GetQueryManager().SetExecutionCount(0);
  } else if (Token.TokenType == ttTABLEREF && Token.TokenOperator == toDERIVED) {
    // A derived table's query runs again at each execution, as a sub-query does.
    if (auto* table = dynamic_cast<TZDBCursorValue*>(Token.Value.get()))
      if (TZDBLocalCursor* cursor = table->GetCursor()) ResetDerivedTableQueries(*cursor, false);
  } else {
    return false;
  }
  return true;
}

void TZDBLocalStatementManager::WalkRunState(TZDBExprToken* Token, std::vector<TZDBExprToken*>* Kept) {
  // Kept whatever its value is now: a value made later is readied as the walk would ready it.
  if (ResetTokenRunState(*Token) && Kept != nullptr) Kept->push_back(Token);
  // Run over the whole tree, most of whose slots are empty: those are passed over here instead of
  // entered.
  if (TZDBExprToken* left = Token->GetLeftToken()) WalkRunState(left, Kept);
  if (TZDBExprToken* right = Token->GetRightToken()) WalkRunState(right, Kept);
  for (int32_t i = 0; i < Token->GetNumArguments(); ++i)
    if (TZDBExprToken* argument = Token->GetArgument(i)) WalkRunState(argument, Kept);
}

void TZDBLocalStatementManager::ForgetRunStateTokens() {
  FRunStateRoot = nullptr;
  FRunStateKept = false;
  FRunStateTokens.clear();
}

void TZDBLocalStatementManager::ResetRunState(TZDBExprToken* Root) {
  if (Root == nullptr) return;
  const uint64_t changes = gQueryTreeChanges.load(std::memory_order_relaxed);
  const bool unchanged = Root == FRunStateRoot && changes == FRunStateTreeChanges;
  if (unchanged && FRunStateKept) {
    for (TZDBExprToken* token : FRunStateTokens) ResetTokenRunState(*token);
    return;
  }
  // The first execution may still make what it binds at its first run, and sets its filters' trees
  // up: the tokens are kept from a walk that follows a whole execution over the same tree.
  FRunStateTokens.clear();
  WalkRunState(Root, unchanged ? &FRunStateTokens : nullptr);
  FRunStateRoot = Root;
  FRunStateTreeChanges = changes;
  FRunStateKept = unchanged;
}

void TZDBLocalStatementManager::RunQuery(TZDBCursor*& ResultCursor, bool& Completed) {
  FQueryManager->SetWantLiveResult(WantLiveResult);
  FQueryManager->SetWantConstrained(WantConstrained);
  FQueryManager->SetWantExecutionPlan(WantExecutionPlan);
  bool foundChanges = false;
  Completed = FQueryManager->Execute(true, FResultCursorName, false, true, ResultCursor, foundChanges, true);
}

TZDBCursor* TZDBLocalStatementManager::Execute() {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  const bool execution = ExecutionManager() != nullptr;
  // Not made into a string at every execution.
  const StringView typeName = StatementTypeName(FStatement->GetTokens());
  TZDBCursor* cursor = nullptr;
  try {
    if (FKind == TZDBStatementKind::skNone) throw EZDBRuntimeError(u"The statement is not prepared");
    if (execution) session.ExecutionStatusMessage(ExecutionStarted, typeName, false, 0, false, 0);
    FStmtResult = false;
    bool completed = true;
    {
      TZDBLocalExprEvaluator& evaluator = Evaluator();
      TZDBEvaluatorContextScope scope(evaluator, *FContext);
      TZDBExprToken* root = FStatement->GetTokens();
      ResetRunState(root);
      if (FKind == TZDBStatementKind::skQuery) {
        RunQuery(cursor, completed);
      } else if (TZDBModifyManager* manager = ModifyManager()) {
        manager->SetWantExecutionPlan(WantExecutionPlan);
        completed = manager->Execute();
      } else {
        // The statement starts no progress of its own: a command (BACKUP, MIGRATE, ...) runs its own,
        // and inside another one its status messages and progress reports would be nested ones, which
        // never reach the session's handlers. The time is the statement's, counted from here.
        FElapsedTime = 0;
        const uint32_t started = session.GetTickCount();
        exec_tokens::WithCleanUp([&] { evaluator.ExecuteStatementToken(*root); },
                                 [&] { FElapsedTime = session.CalcElapsedTime(started, session.GetTickCount()); });
        FStmtResult = evaluator.Context().StatementResult;
      }
    }
    if (execution)
      session.ExecutionStatusMessage(completed ? ExecutionCompleted : ExecutionNotCompleted, typeName, true,
                                     GetElapsedTime(), true, GetAffectedRowCount());
  } catch (const std::exception& e) {
    if (execution) {
      try {
        session.ExecutionStatusMessage(ExecutionNotCompleted, typeName, true, GetElapsedTime(), true,
                                       GetAffectedRowCount());
      } catch (...) {
      }
    }
    LogQuietly(session, e, ZDB_FUNCTION_EXECUTE_STATEMENT);
    throw;
  }
  return cursor;
}

}  // namespace zdb
