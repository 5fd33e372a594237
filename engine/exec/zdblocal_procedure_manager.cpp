/*
 * Prepares, runs and releases one stored routine of a local database, keeping its definition
 * tokens, parameter list and evaluator context in step. Prepare opens the routine, lets
 * BuildParams fill the list and decides once whether the body is a lone RETURN computable from the
 * arguments. Execute takes that shortcut when run inside another routine or script; otherwise it
 * runs the SQL body or the external call and holds on to a cursor left open. An SQL routine's list
 * points at values its tokens hold, so Unprepare empties the list before it closes the routine.
 */
#include "engine/exec/zdblocal_procedure_manager.h"

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_manager_support.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/exec/zdbroutine_manager.h"
#include "engine/exec/zdbstatement_value.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

using namespace local_managers;
using exec_tokens::Argument;
using exec_tokens::Count;

constexpr int32_t ParamsArgument = 0;
constexpr int32_t ResultArgument = 2;
constexpr int32_t ResultCursorArgument = 3;
constexpr int32_t BodyArgument = 5;

// Built-in functions whose value follows from their arguments alone.
bool IsArgumentsOnlyFunction(TZDBTokenOperator Op) {
  // An allow list: an operator missing here merely sends the function through the ordinary body
  // run. Add one only if equal arguments give an equal value, with no clock, session or data
  // involved.
  switch (Op) {
    case toABS: case toACOS: case toASIN: case toATAN: case toATAN2: case toCAST: case toCEILING:
    case toCOALESCE: case toCONCAT: case toCOS: case toCOT: case toDEGREES: case toEXP: case toEXTRACT:
    case toEXTRACTDAY: case toEXTRACTDAYOFWEEK: case toEXTRACTDAYOFYEAR: case toEXTRACTHOUR:
    case toEXTRACTMINUTE: case toEXTRACTMONTH: case toEXTRACTMSECOND: case toEXTRACTSECOND:
    case toEXTRACTWEEK: case toEXTRACTYEAR: case toFLOOR: case toICASE: case toCASEOPTION:
    case toCASERESULT: case toIFNULL: case toIIF: case toLEFT: case toLENGTH: case toLOG: case toLOG10:
    case toLOWER: case toNULLIF: case toOCCURS: case toPI: case toPOS: case toPOWER: case toQUOTEDSTR:
    case toRADIANS: case toREPEATSTR: case toREPLACE: case toRIGHT: case toROUND: case toSIGN: case toSIN:
    case toSQRT: case toSUBSTRING: case toTAN: case toTRIM: case toTRIMBOTH: case toTRIMLEADING:
    case toTRIMTRAILING: case toTRUNCATE: case toUPPER:
      return true;
    default:
      return false;
  }
}

// Every node of the expression a constant, a parameter of the routine, a type, an operator, a
// comparison or predicate (a sub-query is none of these), or one of the functions above.
bool ComputesFromParameters(const TZDBExprToken* Node, int32_t Depth) {
  // An absent operand adds nothing that could break the rule, so null passes.
  if (Node == nullptr) return true;
  // Bounds the recursion. The root counts as depth 0, and a tree that is too deep is answered with
  // false, which costs the shortcut but not the call.
  if (Depth > ZDB_SQL_MAX_TREE_HEIGHT) return false;
  switch (Node->TokenType) {
    case ttCONST:
    case ttPARAMREF:
    case ttDATATYPE:
    case ttBINARY:
    case ttUNARY:
      break;
    case ttEXTBINARY:
      // Contains operators are the exception among the extended binary nodes: one anywhere in the
      // expression rules the shortcut out.
      if (IsContainsOperator(Node->TokenOperator)) return false;
      break;
    case ttFUNCREF:
      if (!IsArgumentsOnlyFunction(Node->TokenOperator)) return false;
      break;
    default:
      return false;
  }
  // Operands and arguments must all pass. For ABS(A) + 1 the binary node, the listed function, the
  // parameter and the constant each pass, giving true; put an unlisted function in place of ABS
  // and the whole expression gives false.
  if (!ComputesFromParameters(Node->GetLeftToken(), Depth + 1) ||
      !ComputesFromParameters(Node->GetRightToken(), Depth + 1))
    return false;
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
    if (!ComputesFromParameters(Node->GetArgument(i), Depth + 1)) return false;
  return true;
}

}  // namespace

TZDBLocalProcedureManager::TZDBLocalProcedureManager(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse), FContext(CreateSessionContext(DatabaseManagerToUse)) {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  // Registered with both lists once the context exists; FRegistered tells the destructor that
  // there are entries to take out.
  session.GetProcedureManagers().AddObject(this, false);
  FDatabaseManager.GetProcedureManagers().SetObject(this);
  FRegistered = true;
}

TZDBLocalProcedureManager::~TZDBLocalProcedureManager() {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  try {
    // Leaves both lists before the routine is closed, so neither leads to a manager that is half
    // torn down.
    if (FRegistered) {
      FRegistered = false;
      FDatabaseManager.GetProcedureManagers().ClearObject(this);
      session.GetProcedureManagers().RemoveObject(this, false);
    }
    Unprepare();
  } catch (const std::exception& e) {
    LogQuietly(session, e, ZDB_FUNCTION_FREE_PROCEDURE);
  }
}

TZDBLocalExprEvaluator& TZDBLocalProcedureManager::Evaluator() const {
  return LocalEvaluatorOf(FDatabaseManager, u"A procedure");
}

std::unique_ptr<TZDBParamValues> TZDBLocalProcedureManager::CreateParamValues() {
  return CreateReferencedParamValues(FDatabaseManager);
}

TZDBExprToken* TZDBLocalProcedureManager::GetDefinitionTokens() const {
  return FRoutineManager != nullptr ? FRoutineManager->GetDefinitionTokens() : nullptr;
}

TZDBExprToken* TZDBLocalProcedureManager::ResultToken() const {
  // The result clause wraps the result token as its first argument, hence the two steps.
  return Argument(Argument(GetDefinitionTokens(), ResultArgument), 0);
}

TZDBValue* TZDBLocalProcedureManager::GetResultValue() const {
  TZDBExprToken* result = ResultToken();
  return result != nullptr ? result->Value.get() : nullptr;
}

void TZDBLocalProcedureManager::BuildParams() {
  TZDBParamValues& params = GetParamValues();
  // The list holds bare pointers, for an external routine into FExternalParams, so it is emptied
  // before those objects are destroyed.
  params.DeleteAll();
  FExternalParams.clear();
  if (FRoutineManager != nullptr && FRoutineManager->GetRoutine().GetImplementationType() != ImplementationSQL) {
    TZDBRoutine& routine = FRoutineManager->GetRoutine();
    const int32_t characterSet = params.GetCharacterSet();
    auto add = [&](const TZDBRoutineParam& Defined, int32_t ParamType) {
      auto value = std::make_unique<TZDBParamValue>(characterSet);
      value->SetName(Defined.GetName());
      value->SetParamType(ParamType);
      value->SetDataType(Defined.GetDataType());
      value->SetSubType(Defined.GetSubType());
      value->SetLength(Defined.GetLength());
      value->SetScale(Defined.GetScale());
      value->SetCollation(Defined.GetCollation());
      // The list gets the address while FExternalParams takes ownership. Growth of the vector
      // moves the unique_ptrs and not the objects, so the address stays good.
      params.Add(value.get());
      FExternalParams.push_back(std::move(value));
    };
    TZDBRoutineParams& defined = routine.GetParams();
    for (int32_t i = 0; i < defined.GetCount(); ++i) {
      const TZDBRoutineParam& param = *defined.GetParam(i);
      add(param, param.GetParamType());
    }
    // DataTypeNone marks a routine without a result. Parameters A and B plus a result give a list
    // of three, the result at index 2.
    if (routine.GetResultParam().GetDataType() != DataTypeNone) add(routine.GetResultParam(), ParamTypeResult);
    return;
  }
  TZDBExprToken* definition = GetDefinitionTokens();
  if (definition == nullptr) return;
  TZDBLocalExprEvaluator& evaluator = Evaluator();
  AddParamValues(evaluator, params, Argument(definition, ParamsArgument));
  if (TZDBExprToken* result = ResultToken()) {
    // Evaluated before its value is read, because evaluation is what binds a value to the token.
    // It is added last, the order ListsTokenValues checks against.
    evaluator.Evaluate(result);
    if (result->Value) params.Add(result->Value.get());
  }
}

bool TZDBLocalProcedureManager::GetBindsTokenValues() const {
  return FRoutineManager != nullptr && FRoutineManager->GetRoutine().GetImplementationType() == ImplementationSQL;
}

bool TZDBLocalProcedureManager::ListsTokenValues() {
  TZDBExprToken* definition = GetDefinitionTokens();
  if (definition == nullptr || !GetBindsTokenValues()) return false;
  TZDBParamValues& params = GetParamValues();
  const int32_t count = params.GetCount();
  int32_t at = 0;
  auto listed = [&](const TZDBExprToken& Token) {
    // Compares addresses, not contents: the list is current only while it holds the very objects
    // the tokens hold. The bound test comes before the read, so a list that is too short gives
    // false.
    return Token.Value && at < count && params.GetItem(at++) == Token.Value.get();
  };
  TZDBExprToken* list = Argument(definition, ParamsArgument);
  for (int32_t i = 0; list != nullptr && i < list->GetNumArguments(); ++i) {
    const TZDBExprToken* param = list->GetArgument(i);
    if (param != nullptr && !listed(*param)) return false;
  }
  if (const TZDBExprToken* result = ResultToken(); result != nullptr && !listed(*result)) return false;
  // Catches surplus entries: two parameters and a result bring the index to 3, which fails against
  // a list of four.
  return at == count;
}

bool TZDBLocalProcedureManager::ComputesFromArgumentsAlone() const {
  TZDBExprToken* definition = GetDefinitionTokens();
  if (definition == nullptr || !GetBindsTokenValues() || ResultToken() == nullptr) return false;
  // The block: declarations, statements, the RETURN clause, a handler.
  const TZDBExprToken* body = Argument(definition, BodyArgument);
  // With no declarations, no statements and no handler, the RETURN clause in argument 2 is all the
  // block can do, so evaluating its expression can stand in for running the body.
  if (body == nullptr || body->TokenType != ttBLOCK || Count(Argument(body, 0)) != 0 ||
      Count(Argument(body, 1)) != 0 || Argument(body, 3) != nullptr)
    return false;
  const TZDBExprToken* expression = Argument(Argument(body, 2), 0);
  return expression != nullptr && ComputesFromParameters(expression, 0);
}

void TZDBLocalProcedureManager::Prepare(const String& ProcedureToPrepare) {
  // Gives back the open of an earlier Prepare first; otherwise the pointer to it would be
  // overwritten below and that open never closed.
  Unprepare();
  TZDBSchemaObjectManager* opened = FDatabaseManager.OpenRoutine(u"", ProcedureToPrepare);
  FRoutineManager = dynamic_cast<TZDBRoutineManager*>(opened);
  if (FRoutineManager == nullptr) {
    // The open has been taken but FRoutineManager is null, so Unprepare could not return it later;
    // it is closed here before the error is raised.
    if (opened != nullptr) opened->Close(false, true, true);
    throw EZDBRuntimeError(u"The routine " + ProcedureToPrepare + u" has no routine manager");
  }
  try {
    // BuildParams evaluates tokens, so the manager's own context has to be in place while it runs.
    TZDBEvaluatorContextScope scope(Evaluator(), *FContext);
    BuildParams();
  } catch (...) {
    // A half-built list must not keep the routine open.
    Unprepare();
    throw;
  }
  // Checked once per Prepare so that repeated calls skip the tree walk. The pointer leads into the
  // definition's tokens and is good only while the routine stays open.
  if (ComputesFromArgumentsAlone())
    FComputedReturn = Argument(Argument(Argument(GetDefinitionTokens(), BodyArgument), 2), 0);
}

TZDBCursor* TZDBLocalProcedureManager::GetResultCursor() const {
  return FResultStatement ? FResultStatement->GetResultCursor() : nullptr;
}

void TZDBLocalProcedureManager::Unprepare() {
  // What refers to the routine goes first: this pointer, the result statement and the list.
  // Closing comes last, since the tokens and their values belong to the open routine.
  FComputedReturn = nullptr;
  FResultStatement.reset();
  TZDBRoutineManager* manager = FRoutineManager;
  // Cleared ahead of Close, so that a Close that raises is not repeated by the next Unprepare.
  FRoutineManager = nullptr;
  GetParamValues().DeleteAll();
  FExternalParams.clear();
  if (manager != nullptr) manager->Close(false, true, true);
}

TZDBCursor* TZDBLocalProcedureManager::Execute() {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  // FInRoutine is part of the test because a run from outside owes the session status messages and
  // progress, which this path does not send.
  if (FComputedReturn != nullptr && FInRoutine) {
    try {
      FResultStatement.reset();
      FElapsedTime = 0;
      TZDBLocalExprEvaluator& evaluator = Evaluator();
      evaluator.EvaluateToken(*FComputedReturn);
      if (TZDBExprToken* result = ResultToken()) {
        if (!result->Value) evaluator.InitializeTokenValue(*result);
        // Assigns into the value object the result token holds instead of replacing it, so a
        // parameter list that points at that object shows the new result.
        result->Value->Assign(*FComputedReturn->Value);
      }
    } catch (const std::exception& e) {
      LogQuietly(session, e, ZDB_FUNCTION_EXECUTE_PROCEDURE);
      throw;
    }
    return nullptr;
  }
  // Named only by the status messages, which a run inside a routine sends none of.
  String typeName;
  bool progress = false;
  try {
    if (FRoutineManager == nullptr) throw EZDBRuntimeError(u"The procedure is not prepared");
    TZDBRoutine& routine = FRoutineManager->GetRoutine();
    // The cursor of the previous run ends here, even if this run fails later.
    FResultStatement.reset();
    FElapsedTime = 0;
    if (!FInRoutine) {
      typeName = routine.GetDefinition().GetTypeName();
      session.ExecutionStatusMessage(ExecutionStarted, typeName, false, 0, false, 0);
      session.StartProgress();
      // Set after StartProgress has succeeded, so the failure path ends only progress that was
      // really begun.
      progress = true;
    }
    {
      // Routine bodies run with the System user's rights.
      TZDBSystemUserScope systemUser(session);
      TZDBLocalExprEvaluator& evaluator = Evaluator();
      // Ends before the System user scope, and both end before the completion message below, which
      // is therefore sent with the caller's user and context back in place.
      TZDBEvaluatorContextScope scope(evaluator, *FContext);
      TZDBExprToken* definition = GetDefinitionTokens();
      try {
        if (routine.GetImplementationType() == ImplementationSQL) {
          if (definition == nullptr) throw EZDBRuntimeError(u"The routine " + routine.GetName() + u" is not compiled");
          evaluator.ExecuteRoutineBody(*definition);
        } else {
          routine.CallExternalRoutine(GetParamValues());
        }
        // A WITH RETURN cursor the body left open is the routine's result set.
        FResultStatement = evaluator.TakeResultCursor(Argument(definition, ResultCursorArgument), true);
      } catch (...) {
        try {
          // With false the cursor is given up instead of kept. An error raised here is swallowed
          // so that the one that broke the run reaches the caller.
          evaluator.TakeResultCursor(Argument(definition, ResultCursorArgument), false);
        } catch (...) {
        }
        throw;
      }
    }
    if (progress) {
      // Cleared before EndProgress: if that call or the message raises, the handler below does not
      // end the progress a second time.
      progress = false;
      session.EndProgress();
      FElapsedTime = session.GetTotalProgressTime();
      session.ExecutionStatusMessage(ExecutionCompleted, typeName, true, FElapsedTime, false, 0);
    }
  } catch (const std::exception& e) {
    if (progress) {
      try {
        // A failed run records its time as well. Errors from this reporting are dropped in favour
        // of the original one.
        session.EndProgress();
        FElapsedTime = session.GetTotalProgressTime();
        session.ExecutionStatusMessage(ExecutionNotCompleted, typeName, true, FElapsedTime, false, 0);
      } catch (...) {
      }
    }
    LogQuietly(session, e, ZDB_FUNCTION_EXECUTE_PROCEDURE);
    throw;
  }
  return GetResultCursor();
}

}  // namespace zdb
