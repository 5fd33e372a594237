/*
 * Runs a stored routine on behalf of one call token and holds what it returns. Prepare takes an
 * open of the current database and a procedure manager from it; Execute then goes through
 * RunBound, which picks how the parameters get fresh values, and both ways end in RunCall, which
 * moves arguments in, runs the manager and moves outputs and the result back. The parameter tokens
 * are shared with other calls of the same routine, so whatever a run puts in them is taken out
 * again even when the run fails.
 */
#include "engine/exec/zdbroutine_value.h"

#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_procedure_manager.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_database_base.h"

namespace zdb {

using exec_tokens::Argument;
using exec_tokens::WithCleanUp;

TZDBRoutineValue::TZDBRoutineValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                   TZDBExprToken& TokensToUse)
    : TZDBContainedValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse) {
  SetDataType(TokensToUse.GetDataType());
  SetSubType(TokensToUse.GetSubType());
  SetScale(TokensToUse.GetScale());
  SetCollation(TokensToUse.Collation);
}

TZDBRoutineValue::~TZDBRoutineValue() {
  try {
    UnPrepare();
  } catch (...) {
  }
}

void TZDBRoutineValue::RaiseRoutineError(int32_t Code, StringView Message) const {
  throw EZDBException(Code,
                      SubstituteArgs(ZDB_MSG_ROUTINE, {StringView(FTokens.Name), IntToText(FTokens.Line),
                                                       IntToText(FTokens.Col), Message}),
                      FTokens.Line, FTokens.Col);
}

void TZDBRoutineValue::RaiseUnpreparedError(StringView Name) const {
  RaiseRoutineError(ZDB_ERROR_ROUTINE, SubstituteArgs(ZDB_MSG_UNPREPARED_PROCEDURE, {Name}));
}

void TZDBRoutineValue::CheckPrepared() const {
  if (FProcedureManager == nullptr) RaiseUnpreparedError(FTokens.Name);
}

void TZDBRoutineValue::Prepare(const String& RoutineToPrepare) {
  UnPrepare();
  TZDBLocalDatabaseManagerBase* database = FEvaluator.Context().CurrentDatabaseManager;
  if (database == nullptr) throw EZDBRuntimeError(u"A routine call needs a current database");
  // This open is held for as long as the value stays prepared. The catch below gives it back on
  // failure, and FDatabaseManager is set only after success, so UnPrepare closes exactly the opens
  // that were kept.
  database->Open(ltShared);
  try {
    TZDBProcedureManager* prepared = database->PrepareProcedure(RoutineToPrepare);
    auto* manager = dynamic_cast<TZDBLocalProcedureManager*>(prepared);
    if (manager == nullptr) {
      // No member holds the manager yet, so it is freed here; the error raised next passes through
      // the catch, which closes the database.
      delete prepared;
      RaiseRoutineError(ZDB_ERROR_ROUTINE, u"The database " + database->GetDatabase().GetName() +
                                               u" cannot prepare the procedure " + RoutineToPrepare);
    }
    manager->SetInRoutine(true);
    manager->SetFreeReturnCursorStatement(true);
    FProcedureManager = manager;
  } catch (...) {
    database->Close(false);
    throw;
  }
  FDatabaseManager = database;
}

void TZDBRoutineValue::UnPrepare() {
  // A run in progress still swaps its caller's values back from there.
  if (!FRunning) {
    FKept.clear();
    FKeptFor = nullptr;
  }
  // Both releases are tried whatever the first one does, and the first exception is rethrown at
  // the end. Each member is cleared before its object is released, so a later call, such as the
  // destructor's, finds nothing to free twice.
  std::exception_ptr failure;
  TZDBLocalProcedureManager* manager = FProcedureManager;
  FProcedureManager = nullptr;
  try {
    delete manager;
  } catch (...) {
    failure = std::current_exception();
  }
  TZDBLocalDatabaseManagerBase* database = FDatabaseManager;
  FDatabaseManager = nullptr;
  if (database != nullptr) {
    try {
      database->Close(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  SetNull(true);
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Whether a call binds a value of its own to the parameter at Index, the caller's one set aside: not
// to an INOUT parameter, nor to one whose argument is that parameter itself (both keep their value).
bool TakesOwnValue(const TZDBExprToken& Param, const TZDBExprToken& Call, int32_t Index) {
  if (Param.TokenOperator == toINPUTOUTPUT) return false;
  const TZDBExprToken* argument = Argument(&Call, Index);
  return argument != nullptr && argument->SourceToken != &Param;
}

}  // namespace

void TZDBRoutineValue::RunCall(TZDBExprToken& ParamsToken) {
  TZDBLocalProcedureManager& manager = *FProcedureManager;
  // Cleared before the run, so that a result left by the previous run cannot pass for this one's.
  if (TZDBValue* result = manager.GetResultValue()) result->SetNull(true);
  TZDBParamValues& params = manager.GetParamValues();
  FEvaluator.AssignInputParams(ParamsToken, params);
  // A call standing directly under a cursor token hands that token's name on as the name of the
  // result cursor.
  if (FTokens.UpperToken != nullptr && FTokens.UpperToken->TokenType == ttCURSOR)
    manager.SetResultCursorName(FTokens.UpperToken->Name);
  manager.Execute();
  FEvaluator.AssignOutputParams(ParamsToken, params);
  if (TZDBValue* result = manager.GetResultValue())
    Assign(*result);
  else
    SetNull(true);
}

void TZDBRoutineValue::RunWithNewValues(TZDBExprToken& ParamsToken, TZDBExprToken* List) {
  TZDBLocalProcedureManager& manager = *FProcedureManager;
  // The caller's own values of the parameters wait on the value stack.
  std::vector<TZDBExprToken*> saved;
  for (int32_t i = 0; List != nullptr && i < List->GetNumArguments(); ++i) {
    TZDBExprToken* param = List->GetArgument(i);
    if (param == nullptr || !param->Value || !TakesOwnValue(*param, ParamsToken, i)) continue;
    FEvaluator.PushTokenValue(*param);
    saved.push_back(param);
  }
  // The value stack is last in, first out, so parameters pushed as 0, 2 must be popped as 2, 0.
  // BuildParams then runs again so that the manager's parameters follow the caller's restored
  // values and not those of the finished call.
  auto restore = [&] {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) FEvaluator.PopTokenValue(**it);
    saved.clear();
    manager.BuildParams();
  };
  WithCleanUp([&] {
    manager.BuildParams();
    RunCall(ParamsToken);
  }, restore);
}

void TZDBRoutineValue::RunWithKeptValues(TZDBExprToken& ParamsToken, TZDBExprToken& List) {
  TZDBLocalProcedureManager& manager = *FProcedureManager;
  // The list is compared by address: values kept for another parameter list do not fit this one's
  // positions and are dropped.
  if (FKeptFor != &List) {
    FKept.clear();
    FKeptFor = &List;
  }
  const int32_t count = List.GetNumArguments();
  // Slots match parameter positions. For an IN parameter at 0 and an INOUT one at 1, slot 0 is
  // swapped with its token and slot 1 stays empty.
  if (static_cast<int32_t>(FKept.size()) < count) FKept.resize(count);
  // Swapped in and, after the run, back: the caller's values are where the run's were.
  auto swap = [&] {
    for (int32_t i = 0; i < count; ++i) {
      TZDBExprToken* param = List.GetArgument(i);
      if (param != nullptr && TakesOwnValue(*param, ParamsToken, i)) param->Value.swap(FKept[i]);
    }
  };
  swap();
  // Set until the values are swapped back, as FKept holds the caller's values meanwhile. A nested
  // call through this value sees the flag in RunBound and uses the value stack, so it neither
  // resizes nor swaps FKept.
  FRunning = true;
  WithCleanUp([&] {
    // As new, as a value made for the call would be; the first run of a call site makes them.
    for (int32_t i = 0; i < count; ++i) {
      TZDBExprToken* param = List.GetArgument(i);
      if (param == nullptr || !param->Value || !TakesOwnValue(*param, ParamsToken, i)) continue;
      TZDBValue& value = *param->Value;
      // When all five attributes still match the parameter, a repeated call only has to set the
      // value to NULL.
      if (value.GetDataType() != param->GetDataType() || value.GetSubType() != param->GetSubType() ||
          value.GetLength() != param->GetLength() || value.GetScale() != param->GetScale() ||
          value.GetCollation() != param->Collation)
        AssignTokenType(value, *param);
      value.SetNull(true);
    }
    if (!manager.ListsTokenValues()) manager.BuildParams();
    RunCall(ParamsToken);
  }, [&] {
    swap();
    FRunning = false;
  });
}

void TZDBRoutineValue::RunBound(TZDBExprToken& ParamsToken) {
  TZDBLocalProcedureManager& manager = *FProcedureManager;
  TZDBExprToken* list = Argument(manager.GetDefinitionTokens(), 0);
  if (list != nullptr && !FRunning && manager.GetBindsTokenValues())
    RunWithKeptValues(ParamsToken, *list);
  else
    RunWithNewValues(ParamsToken, list);
}

void TZDBRoutineValue::Execute(TZDBExprToken& ParamsToken) {
  // This stays outside the try because its error already has the routine's form and place; the
  // handlers below would wrap it a second time.
  CheckPrepared();
  try {
    RunBound(ParamsToken);
  } catch (const EZDBException& e) {
    // The code passes through unchanged, so when routines are nested the outermost error still
    // carries the code raised by the innermost one.
    RaiseRoutineError(e.GetErrorCode(), e.GetErrorMsg());
  } catch (const EZDBRuntimeError& e) {
    RaiseRoutineError(ZDB_ERROR_ROUTINE, e.GetMessage());
  } catch (const std::exception& e) {
    RaiseRoutineError(ZDB_ERROR_ROUTINE, FromUtf8(e.what()));
  }
}

}  // namespace zdb
