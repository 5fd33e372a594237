#include "engine/exec/zdbroutine_value.h"

#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_procedure_manager.h"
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
  database->Open(ltShared);
  try {
    TZDBProcedureManager* prepared = database->PrepareProcedure(RoutineToPrepare);
    auto* manager = dynamic_cast<TZDBLocalProcedureManager*>(prepared);
    if (manager == nullptr) {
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

void TZDBRoutineValue::RunBound(TZDBExprToken& ParamsToken) {
  TZDBLocalProcedureManager& manager = *FProcedureManager;
  TZDBExprToken* list = Argument(manager.GetDefinitionTokens(), 0);
  // The caller's own values of the parameters (a routine calling itself) wait on the value stack. An
  // INOUT parameter, and one whose argument is that parameter itself, keeps its value.
  std::vector<TZDBExprToken*> saved;
  for (int32_t i = 0; list != nullptr && i < list->GetNumArguments(); ++i) {
    TZDBExprToken* param = list->GetArgument(i);
    if (param == nullptr || param->TokenOperator == toINPUTOUTPUT || !param->Value) continue;
    TZDBExprToken* argument = Argument(&ParamsToken, i);
    if (argument == nullptr || argument->SourceToken == param) continue;
    FEvaluator.PushTokenValue(*param);
    saved.push_back(param);
  }
  auto restore = [&] {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) FEvaluator.PopTokenValue(**it);
    saved.clear();
    manager.BuildParams();
  };
  WithCleanUp([&] {
    manager.BuildParams();
    if (TZDBValue* result = manager.GetResultValue()) result->SetNull(true);
    TZDBParamValues& params = manager.GetParamValues();
    FEvaluator.AssignInputParams(ParamsToken, params);
    if (FTokens.UpperToken != nullptr && FTokens.UpperToken->TokenType == ttCURSOR)
      manager.SetResultCursorName(FTokens.UpperToken->Name);
    manager.Execute();
    FEvaluator.AssignOutputParams(ParamsToken, params);
    if (TZDBValue* result = manager.GetResultValue())
      Assign(*result);
    else
      SetNull(true);
  }, restore);
}

void TZDBRoutineValue::Execute(TZDBExprToken& ParamsToken) {
  CheckPrepared();
  try {
    RunBound(ParamsToken);
  } catch (const EZDBException& e) {
    RaiseRoutineError(e.GetErrorCode(), e.GetErrorMsg());
  } catch (const EZDBRuntimeError& e) {
    RaiseRoutineError(ZDB_ERROR_ROUTINE, e.GetMessage());
  } catch (const std::exception& e) {
    RaiseRoutineError(ZDB_ERROR_ROUTINE, FromUtf8(e.what()));
  }
}

}  // namespace zdb
