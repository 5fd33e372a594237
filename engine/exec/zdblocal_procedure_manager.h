#pragma once
// TZDBLocalProcedureManager: a stored procedure or function of a local database, prepared once and
// run any number of times. Prepare opens the routine through the database's routine managers (one
// open held until Unprepare) and builds the parameter list from the values of the definition's
// parameter tokens, a function's result value last. Execute runs the body as the configuration's
// System user under the manager's own context (an external routine is called with the list); the
// values of the list are the tokens' own, so callers read the OUT and INOUT values and the result
// from the list after the run.
//
// States: created (registered with the session and the database) --Prepare--> prepared --Execute--> ...
// --Unprepare or destruction--> unprepared. Inside a script or routine (InRoutine) a run sends no
// status messages and runs no progress of its own.
//
// Not thread-safe: used by the thread that holds the session.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_context.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBCursor;
class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;
class TZDBParamValue;
class TZDBRoutineManager;
class TZDBStatementValue;
class TZDBValue;

class TZDBLocalProcedureManager : public TZDBProcedureManager {
 public:
  explicit TZDBLocalProcedureManager(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse);
  TZDBLocalProcedureManager(const TZDBLocalProcedureManager&) = delete;
  TZDBLocalProcedureManager& operator=(const TZDBLocalProcedureManager&) = delete;
  // Unprepares and unregisters; failures are logged (262) and swallowed.
  ~TZDBLocalProcedureManager() override;

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBRoutineManager* GetRoutineManager() const { return FRoutineManager; }
  bool GetFreeReturnCursorStatement() const { return FFreeReturnCursorStatement; }
  void SetFreeReturnCursorStatement(bool Value) { FFreeReturnCursorStatement = Value; }
  const String& GetResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(StringView Value) { FResultCursorName = String(Value); }
  bool GetInRoutine() const { return FInRoutine; }
  void SetInRoutine(bool Value) { FInRoutine = Value; }
  TZDBEvaluatorContext& GetContext() const { return *FContext; }

  // Opens the routine of that name (Default schema) and builds the parameter list.
  void Prepare(const String& ProcedureToPrepare);
  // Gives the routine's open back (nothing when unprepared).
  void Unprepare();
  // The routine token (null when unprepared): parameters in argument 0, a function's result clause
  // in argument 2, the body in argument 5.
  TZDBExprToken* GetDefinitionTokens() const;
  // The value of a function's result token; null for a procedure.
  TZDBValue* GetResultValue() const;
  // Empties the list, then adds the value of each parameter token and of the result token (each
  // bound by evaluating it); for an external routine a value per parameter of its definition (and
  // its result).
  void BuildParams();
  // Whether the list is made of the values of the definition's tokens (a prepared SQL routine).
  bool GetBindsTokenValues() const;
  // Whether the list is as BuildParams would make it now: the values the parameter and result tokens
  // hold, in order. False for an external routine.
  bool ListsTokenValues();
  // Whether the routine is an SQL function whose whole body is RETURN of an expression over its
  // parameters, constants and built-in functions that give the same value for the same arguments: no
  // data read or written, no other routine called, nothing of the session or the clock read. A call of
  // it then gives what its arguments alone decide, whenever and however often it is made.
  bool ComputesFromArgumentsAlone() const;

  std::unique_ptr<TZDBParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  // Runs the routine; gives the cursor a WITH RETURN cursor of the body left open (or null). The
  // cursor stays with this manager (through the statement that made it) until the next run or
  // Unprepare. Failures are logged (261) and pass on. Inside a routine or expression, a function
  // that computes from its arguments alone has its RETURN expression evaluated into the result, with
  // no context, user or body run of its own: it reads nothing they would give.
  TZDBCursor* Execute() override;
  TZDBCursor* GetResultCursor() const;

 private:
  TZDBLocalExprEvaluator& Evaluator() const;
  TZDBExprToken* ResultToken() const;

  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  TZDBRoutineManager* FRoutineManager = nullptr;
  std::unique_ptr<TZDBStatementValue> FResultStatement;
  // The parameter values of an external routine, which has no compiled body whose tokens could hold
  // them; the parameter list refers to them.
  std::vector<std::unique_ptr<TZDBParamValue>> FExternalParams;
  bool FFreeReturnCursorStatement = false;
  String FResultCursorName = u"Query";
  std::unique_ptr<TZDBEvaluatorContext> FContext;
  uint32_t FElapsedTime = 0;
  bool FInRoutine = false;
  bool FRegistered = false;
  // The RETURN expression of a prepared function that computes from its arguments alone: a run
  // inside a routine or expression evaluates it straight into the result.
  TZDBExprToken* FComputedReturn = nullptr;
};

}  // namespace zdb
