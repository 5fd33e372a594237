#pragma once
// TZDBLocalExprEvaluator: the expression, statement and routine evaluator of a local session. It adds
// to the base evaluator what needs the local engine: values bound to tokens (zdblocal_values.h), the
// procedural statements of scripts, routines, triggers and jobs (zdblocal_procedural.cpp), aggregates
// and context functions (zdblocal_functions.cpp), and the dispatch of the statements that define and
// administer objects.
//
// Dispatch tables (entries are plain functions taking the evaluator and the statement token and
// returning the token that must travel outward, or nil):
//   control table     33 entries, operator - toABORT (toABORT .. toWHILE)
//   statement table   42 entries, operator - toALTER (toALTER .. toVERIFYTABLE); the seven verbs
//                     CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET forward to
//   object-kind tables, 17 entries each, indexed by the token's TokenID (1-based object kind, FIXED):
//     1 DATABASE 2 FUNCTION 3 INDEX 4 JOB 5 STORE 6 MIGRATOR 7 PROCEDURE 8 ROLE 9 TABLE 10 TEXT FILTER
//     11 TEXT INDEX 12 TRIGGER 13 USER 14 VIEW 15 WORD GENERATOR 16 MODULE 17 SERVER SESSION STATISTICS
// Statement entries that need databases, tables or routines belong to the layers above, which install
// them at start-up (SetStatementEntry, SetObjectKindEntry); until then they raise code 900 "... (<WHAT>
// is not available)".
//
// Contexts: FContext is the context in force, nil until a caller installs one. PushContext installs a
// copy of the caller's and hands back the previous one; PopContext puts the previous one back and keeps
// the copy, emptied, for a later push (TZDBEvaluatorContextScope does both). Value stack: PushTokenValue / PopTokenValue move a
// token's value away and back around nested declarations and calls; they nest strictly.
//
// Threads: one evaluator serves one session, used by one thread at a time under the session's lock.
// The only field read across threads is the installed context's EvaluationState (atomic).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/exec/zdblocal_context.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/sql/zdbsql_eval.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/storage/zdblocal_evaluator_base.h"

namespace zdb {

class TZDBLocalExprEvaluator;
class TZDBLocalSessionManagerBase;
class TZDBStatementValue;

using TZDBControlEvaluator = TZDBExprToken* (*)(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token);
using TZDBStatementEvaluator = TZDBExprToken* (*)(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token);

inline constexpr int32_t ZDB_CONTROL_TABLE_SIZE = toLASTCONTROL - toFIRSTCONTROL + 1;        // 33
inline constexpr int32_t ZDB_STATEMENTS_TABLE_SIZE = toLASTSTATEMENT - toFIRSTSTATEMENT + 1;  // 42
inline constexpr int32_t ZDB_OBJECT_KIND_COUNT = 17;

using TZDBControlTable = std::array<TZDBControlEvaluator, ZDB_CONTROL_TABLE_SIZE>;
using TZDBStatementsTable = std::array<TZDBStatementEvaluator, ZDB_STATEMENTS_TABLE_SIZE>;
using TZDBDDLStatementsTable = std::array<TZDBStatementEvaluator, ZDB_OBJECT_KIND_COUNT>;

// Code 900 "An error occurred with the statement at line <l> and column <c> (<What> is not available)":
// the entry of a statement whose machinery this build does not have yet.
[[noreturn]] void RaiseNotAvailable(const TZDBExprToken& Token, StringView What);

class TZDBLocalExprEvaluator : public TZDBExprEvaluator, public TZDBLocalEvaluatorBase {
 public:
  TZDBLocalExprEvaluator(TZDBLocalSessionManagerBase& SessionManagerToUse, int32_t CharacterSetToUse,
                         bool UseStandardNullBehavior);
  ~TZDBLocalExprEvaluator() override;

  // ---- Contexts ------------------------------------------------------------------------------------
  // The installed context; nil when none is.
  TZDBEvaluatorContext* GetContext() const { return FContext.get(); }
  // The installed context; EZDBRuntimeError when none is (a caller forgot to install one).
  TZDBEvaluatorContext& Context() const;
  // Installs a copy of Context and gives back the context that was installed (nil when none was).
  std::unique_ptr<TZDBEvaluatorContext> PushContext(const TZDBEvaluatorContext& Context);
  // Frees the installed context and installs Saved.
  void PopContext(std::unique_ptr<TZDBEvaluatorContext> Saved) noexcept;

  // ---- Value stack ---------------------------------------------------------------------------------
  // Moves the token's value (possibly none) onto the stack; the token is left without one.
  void PushTokenValue(TZDBExprToken& Token) override;
  // Frees the token's value and gives it back the value on top of the stack; nothing on an empty stack.
  void PopTokenValue(TZDBExprToken& Token) override;
  // Frees the value on top of the stack; the token keeps the value it has (a WITH RETURN cursor).
  void DropTokenValue();
  int32_t GetValueStackCount() const { return FValueStack.GetCount(); }

  // ---- Query runs ----------------------------------------------------------------------------------
  // Each run of a query holds a mark of its own (TZDBQueryRunScope) while it produces its rows; 0
  // outside every run. An uncorrelated sub-query evaluated again under the mark of its last run is
  // being asked for another row of the same run of its enclosing query, whose sources cannot change
  // from one of its rows to the next except through a write of this process (which moves their
  // update counters): it may answer from the result that run made.
  uint64_t GetQueryRunMark() const { return FQueryRunMark; }
  // A new mark, and the one it replaces, which EndQueryRun puts back.
  uint64_t BeginQueryRun() {
    const uint64_t saved = FQueryRunMark;
    FQueryRunMark = ++FLastQueryRunMark;
    return saved;
  }
  void EndQueryRun(uint64_t Saved) { FQueryRunMark = Saved; }
  // A running count of the sub-queries InitializeToken prepared: a query's set-up that saw it stay
  // still has no sub-query among the tokens it initialized.
  uint64_t GetPreparedSubQueries() const { return FPreparedSubQueries; }

  // ---- Statements ----------------------------------------------------------------------------------
  // Calls the context's OnNotification (when a context is installed and the event assigned).
  void Notify(TZDBExprToken& Token, const std::exception* Exception);
  // Runs the statement table's entry for a statement token (no notification).
  TZDBExprToken* ExecuteStatementToken(TZDBExprToken& Token);
  // Runs the body (argument 5) of a routine, trigger, job or script token: EvaluationState becomes
  // esRun, RetryAfterException and Aborted false; a database opened by USE is closed at the end.
  void ExecuteRoutineBody(TZDBExprToken& Token) override;
  void EvaluateValue(TZDBExprToken& Root, TZDBValue& Result) override;
  const std::unordered_set<int64_t>* InQueryValueSet(TZDBExprToken& Condition, int64_t Rows) override;
  // Runs a block: declarations, statements, FINALLY or EXCEPTION section, RETURN clause. Gives the
  // control token that travels outward (LEAVE, ITERATE, RETRY or bare RAISE of an outer statement).
  TZDBExprToken* ExecuteBlock(TZDBExprToken& Block);
  TZDBExprToken* ExecuteStatements(TZDBExprToken* Clause, bool& ReRaise);
  TZDBExprToken* ExecuteStatement(TZDBExprToken& Token);
  // Evaluates a condition with the debugger's notifications; false when stopped before it ran.
  bool EvaluateCondition(TZDBExprToken& Token);
  // Raises a copy of the context's current exception (nothing when there is none).
  void RaiseCurrentException();
  // Evaluates every argument of Token, in order.
  void EvaluateArguments(TZDBExprToken& Token);
  // The result set a WITH RETURN cursor left behind when its block ended: Token is the routine's or
  // script's result-cursor reference (its SourceToken the cursor's statement). The statement value is
  // taken off its token; with Keep and an open result cursor it is given to the caller, who reads the
  // cursor through it and frees both with it (the cursor cannot outlive its statement's manager);
  // otherwise it is freed here and the result is nil.
  std::unique_ptr<TZDBStatementValue> TakeResultCursor(TZDBExprToken* Token, bool Keep);
  // Moves values between the argument tokens of a call and a parameter list.
  void AssignInputParams(TZDBExprToken& Token, TZDBParamValues& Params);
  void AssignOutputParams(TZDBExprToken& Token, TZDBParamValues& Params);

  // ---- What storage asks of the evaluator (zdblocal_evaluator_base.h) ------------------------------
  // Contexts made and installed here are TZDBEvaluatorContext objects.
  std::unique_ptr<TZDBEvaluatorContextBase> CreateContext(TZDBLocalDatabaseManagerBase* DatabaseManager,
                                                          TZDBVirtualTable* CurrentTable, TZDBProgressEvent OnProgress,
                                                          TZDBUserStatusMessageEvent OnStatusMessage,
                                                          TZDBLogMessageEvent OnLogMessage) override;
  TZDBLocalDatabaseManagerBase* GetCurrentDatabase(const TZDBEvaluatorContextBase& Context) const override;
  std::unique_ptr<TZDBEvaluatorContextBase> InstallContext(const TZDBEvaluatorContextBase& Context) override;
  void RestoreContext(std::unique_ptr<TZDBEvaluatorContextBase> Saved) noexcept override;
  // The four below act on the installed context (EZDBRuntimeError when none is).
  void SetRowOperation(TZDBTableOperation Operation, bool LoadingUpdates, const EZDBException* Exception) override;
  void SetCurrentRowValues(TZDBValues* Values) override;
  bool GetAborted() const override;
  bool GetRetryAfterException() const override;
  void InitializeTokens(TZDBExprToken* Root) override { Initialize(Root); }
  void ResetTokens(TZDBExprToken* Root) override { Reset(Root); }
  bool ConditionHolds(TZDBExprToken& Condition) override;
  void BindRowVariable(TZDBExprToken& RowVariable, TZDBValues* RowValues) override;

  // ---- Tables --------------------------------------------------------------------------------------
  TZDBControlEvaluator GetControlEntry(TZDBTokenOperator Operator) const;
  TZDBStatementEvaluator GetStatementEntry(TZDBTokenOperator Operator) const;
  TZDBStatementEvaluator GetObjectKindEntry(TZDBTokenOperator Verb, int32_t Kind) const;
  // For the layers above, at start-up.
  void SetStatementEntry(TZDBTokenOperator Operator, TZDBStatementEvaluator Entry);
  void SetObjectKindEntry(TZDBTokenOperator Verb, int32_t Kind, TZDBStatementEvaluator Entry);

  // ---- Hooks of the layers above -------------------------------------------------------------------
  // USE of another database: opens it for the session. Nil here: USE of another database is not
  // available until the session supplies it.
  std::function<TZDBLocalDatabaseManagerBase*(const String& Name)> OnOpenDatabase;

  // ---- Overrides of the base evaluator -------------------------------------------------------------
  void InitializeTokenValue(TZDBExprToken& Token) override;
  void EvaluateQuery(TZDBExprToken& Token) override;
  void EvaluateTableRef(TZDBExprToken& Token) override;
  void EvaluateUDF(TZDBExprToken& Token) override;
  void EvaluateCount(TZDBExprToken& Token) override;
  void EvaluateList(TZDBExprToken& Token) override;
  void EvaluateMax(TZDBExprToken& Token) override;
  void EvaluateMin(TZDBExprToken& Token) override;
  void EvaluateSum(TZDBExprToken& Token) override;
  void EvaluateSumSquares(TZDBExprToken& Token) override;
  void EvaluateInQuery(TZDBExprToken& ValueToken, int32_t PartialLength, TZDBExprToken& QueryToken,
                       TZDBExprToken& InToken) override;
  void EvaluateExists(TZDBExprToken& QueryToken, TZDBExprToken& Token) override;
  void EvaluateContains(TZDBExprToken& ValueToken, TZDBExprToken& WordsToken, TZDBExprToken& Token) override;
  void EvaluateContainsAny(TZDBExprToken& ValueToken, TZDBExprToken& WordsToken, TZDBExprToken& Token) override;
  void EvaluateErrorFunction(TZDBExprToken& Token) override;
  void EvaluateAborted(TZDBExprToken& Token) override;
  void EvaluateCursorFunction(TZDBExprToken& Token) override;
  void EvaluateStatementFunction(TZDBExprToken& Token) override;
  void EvaluateCardinality(TZDBExprToken& Token) override;
  void EvaluateCurrentComputer(TZDBExprToken& Token) override;
  void EvaluateCurrentDatabase(TZDBExprToken& Token) override;
  void EvaluateCurrentUser(TZDBExprToken& Token) override;
  void EvaluateCurrentVersion(TZDBExprToken& Token) override;
  void EvaluateInTransaction(TZDBExprToken& Token) override;
  void EvaluateLastIdentity(TZDBExprToken& Token) override;
  void EvaluateLoadingUpdates(TZDBExprToken& Token) override;
  void EvaluateOperation(TZDBExprToken& Token) override;
  // Carries out USE at once; binds dynamic parameter references. Routine calls and sub-queries are
  // prepared by the layers that supply them.
  void InitializeToken(TZDBExprToken& Token) override;
  // Whether InitializeToken may do anything to a token of Token's kind (it acts on no other kind, and
  // the two change together): a walk that sets up a whole tree calls it for these alone.
  static bool InitializesToken(const TZDBExprToken& Token) {
    switch (Token.TokenType) {
      case ttCONTROL:
      case ttDYNPARAMREF:
      case ttPROCREF:
      case ttQUERY: return true;
      case ttFUNCREF: return Token.TokenOperator == toUDF;
      default: return false;
    }
  }

 private:
  TZDBControlTable FControlTable{};
  TZDBStatementsTable FStatementsTable{};
  // CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE, RESET.
  std::array<TZDBDDLStatementsTable, 7> FDDLTables{};
  TZDBValues FValueStack;
  std::unique_ptr<TZDBEvaluatorContext> FContext;
  // The copies the pops put away, for the pushes that follow: every statement execution pushes one,
  // and a filter it evaluates pushes another inside it; making and freeing them each time was a fair
  // part of a one-row statement's set-up. A few are kept, as deep as pushes usually nest.
  static constexpr size_t MaxSpareContexts = 4;
  std::vector<std::unique_ptr<TZDBEvaluatorContext>> FSpareContexts;
  uint64_t FQueryRunMark = 0;
  uint64_t FLastQueryRunMark = 0;
  uint64_t FPreparedSubQueries = 0;

  TZDBDDLStatementsTable* DDLTable(TZDBTokenOperator Verb);
  const TZDBDDLStatementsTable* DDLTable(TZDBTokenOperator Verb) const;
  void FillTables();
  // The aggregate reference bound to an aggregate token.
  TZDBAggregateFunctionReferenceValue& AggregateValue(TZDBExprToken& Token);
};

// Installs a copy of a context around one evaluation and puts the previous one back when it ends,
// also when the evaluation raises.
class TZDBEvaluatorContextScope {
 public:
  TZDBEvaluatorContextScope(TZDBLocalExprEvaluator& Evaluator, const TZDBEvaluatorContext& Context)
      : FEvaluator(Evaluator), FSaved(Evaluator.PushContext(Context)) {}
  ~TZDBEvaluatorContextScope() { FEvaluator.PopContext(std::move(FSaved)); }
  TZDBEvaluatorContextScope(const TZDBEvaluatorContextScope&) = delete;
  TZDBEvaluatorContextScope& operator=(const TZDBEvaluatorContextScope&) = delete;

 private:
  TZDBLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TZDBEvaluatorContext> FSaved;
};

// The mark of one run of a query, from its start to its end (also when the run raises).
class TZDBQueryRunScope {
 public:
  explicit TZDBQueryRunScope(TZDBLocalExprEvaluator& Evaluator)
      : FEvaluator(Evaluator), FSaved(Evaluator.BeginQueryRun()) {}
  ~TZDBQueryRunScope() { FEvaluator.EndQueryRun(FSaved); }
  TZDBQueryRunScope(const TZDBQueryRunScope&) = delete;
  TZDBQueryRunScope& operator=(const TZDBQueryRunScope&) = delete;

 private:
  TZDBLocalExprEvaluator& FEvaluator;
  uint64_t FSaved;
};

}  // namespace zdb
