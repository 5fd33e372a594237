#pragma once
// TZDBRoutineValue: the value of a call of a stored routine inside an expression, a script or
// another routine: a user function in an expression (ttFUNCREF toUDF) or the procedure of a CALL
// (ttPROCREF). Prepare gives it a procedure manager of the context's current database; each Execute
// binds the routine's parameters afresh (the caller's values set aside, so that a routine may call
// itself and a procedure prepared elsewhere keeps what was given to it), passes the call's arguments
// in, runs the routine and copies OUT and INOUT values back into the arguments; the value then holds a
// function's result (NULL for a procedure).
//
// The values a call binds to an SQL routine's parameters are this call site's own, kept from one of
// its runs to the next and made as new (the parameter's type, NULL) at each: a run swaps them with
// the caller's values in the parameter tokens and back. A call site run again while its own run is
// still going (a routine calling itself through it) saves the values of the run in progress on the
// evaluator's value stack and binds new ones instead, as does every call of an external routine.
//
// States: unprepared --Prepare--> prepared (a procedure manager, one open of its database held)
// --Execute--> ... --UnPrepare or destruction--> unprepared and NULL.
//
// Errors keep the call's place: engine errors come back with their own code as "An error occurred
// with the <name> routine at line L and column C (<message>)", any other failure as code 901 in the
// same form.
//
// Not thread-safe: used by the thread that holds the session.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue_contained.h"

namespace zdb {

class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;
class TZDBLocalProcedureManager;

class TZDBRoutineValue : public TZDBContainedValue {
 public:
  // TokensToUse: the call token (not owned; it owns this value). Takes its type from the token.
  TZDBRoutineValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TZDBExprToken& TokensToUse);
  // UnPrepare; failures are swallowed (a destructor cannot pass them on).
  ~TZDBRoutineValue() override;

  TZDBLocalProcedureManager* GetProcedureManager() const { return FProcedureManager; }

  // Prepares the routine of that name in the context's current database (opened once more).
  void Prepare(const String& RoutineToPrepare);
  // Frees the procedure manager, gives the database open back and sets the value NULL.
  void UnPrepare();
  // Runs the routine with the arguments of ParamsToken (the call token itself).
  void Execute(TZDBExprToken& ParamsToken);
  // 901 naming the routine when there is no procedure manager.
  void CheckPrepared() const;

  [[noreturn]] virtual void RaiseUnpreparedError(StringView Name) const;

 private:
  // The parameters of one call bound; the caller's values saved and, after the call, put back.
  void RunBound(TZDBExprToken& ParamsToken);
  // RunBound with values made for the call, the caller's ones saved on the value stack.
  void RunWithNewValues(TZDBExprToken& ParamsToken, TZDBExprToken* List);
  // RunBound with the call site's kept values swapped into the parameter tokens of List.
  void RunWithKeptValues(TZDBExprToken& ParamsToken, TZDBExprToken& List);
  // The arguments passed in, the routine run and the outputs and result taken, the parameters bound.
  void RunCall(TZDBExprToken& ParamsToken);
  [[noreturn]] void RaiseRoutineError(int32_t Code, StringView Message) const;

  TZDBLocalExprEvaluator& FEvaluator;
  TZDBExprToken& FTokens;
  TZDBLocalDatabaseManagerBase* FDatabaseManager = nullptr;
  TZDBLocalProcedureManager* FProcedureManager = nullptr;
  // The kept values, by parameter position in FKeptFor (the definition's parameter list they were
  // made for); empty slots for parameters that keep the caller's value. FRunning: a run with them is
  // in progress.
  std::vector<std::unique_ptr<TZDBValue>> FKept;
  const TZDBExprToken* FKeptFor = nullptr;
  bool FRunning = false;
};

}  // namespace zdb
