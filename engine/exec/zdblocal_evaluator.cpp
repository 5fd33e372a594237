// The local evaluator's core: its tables, contexts, value stack, binding of token values and the
// statement dispatch. Procedural statements are in zdblocal_procedural.cpp, aggregates and context
// functions in zdblocal_functions.cpp.

#include "engine/exec/zdblocal_evaluator.h"

#include <typeinfo>
#include <utility>

#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbroutine_value.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdbquery_value.h"
#include "engine/exec/zdbstatement_value.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

// Defined in zdblocal_procedural.cpp.
void FillControlTable(TZDBControlTable& Table);
void ExecuteUseStatement(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token);

void RaiseNotAvailable(const TZDBExprToken& Token, StringView What) {
  throw EZDBException(ZDB_ERROR_STATEMENT,
                      SubstituteArgs(ZDB_MSG_STATEMENT, {IntToText(Token.Line), IntToText(Token.Col),
                                                         String(What) + u" is not available"}),
                      Token.Line, Token.Col);
}

namespace {

constexpr TZDBTokenOperator kVerbs[7] = {toCREATE, toALTER, toDROP, toRENAME, toENABLE, toDISABLE, toRESET};

// Which object kinds each verb has an entry for (the parser builds only these combinations).
bool VerbTakesKind(TZDBTokenOperator Verb, int32_t Kind) {
  switch (Verb) {
    case toCREATE:
    case toALTER: return Kind >= okDatabase && Kind <= okModule;
    case toDROP:
    case toRENAME: return Kind >= okDatabase && Kind <= okModule && Kind != okTextIndex;
    case toENABLE:
    case toDISABLE: return Kind == okJob || Kind == okTrigger;
    case toRESET: return Kind == okJob || Kind == okServerSessionStatistics;
    default: return false;
  }
}

// The query is the right operand of UNION, INTERSECT or EXCEPT: its set-operation clause carries the operator.
bool IsSetOperationOperand(const TZDBExprToken& Query) {
  const TZDBExprToken* clause = exec_tokens::Argument(Query, exec_tokens::SetOperationClause);
  return clause != nullptr && clause->TokenOperator != toNONE;
}

String StatementWords(const TZDBExprToken& Token) {
  String words = FromUtf8(TokenOperatorName(Token.TokenOperator));
  // "toCREATE" -> "CREATE"
  if (words.size() > 2) words.erase(0, 2);
  return words;
}

// The entry of a statement whose machinery lives in a later layer, until that layer installs its own.
TZDBExprToken* NotAvailableStatement(TZDBLocalExprEvaluator&, TZDBExprToken& Token) {
  RaiseNotAvailable(Token, StatementWords(Token));
}

TZDBExprToken* NotAvailableObjectStatement(TZDBLocalExprEvaluator&, TZDBExprToken& Token) {
  RaiseNotAvailable(Token, StatementWords(Token) + u" " + IntToText(Token.TokenID));
}

// The verb entries: the object kind is the token's TokenID.
template <TZDBTokenOperator Verb>
TZDBExprToken* ForwardToObjectKind(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  if (TZDBStatementEvaluator entry = Evaluator.GetObjectKindEntry(Verb, Token.TokenID)) return entry(Evaluator, Token);
  return nullptr;
}

bool IsAggregate(TZDBTokenOperator Op) {
  switch (Op) {
    case toAVG:
    case toCOUNT:
    case toLIST:
    case toMAX:
    case toMIN:
    case toSTDDEV:
    case toSUM:
    case toSUMSQUARE: return true;
    default: return false;
  }
}

}  // namespace

TZDBLocalExprEvaluator::TZDBLocalExprEvaluator(TZDBLocalSessionManagerBase& SessionManagerToUse,
                                               int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : TZDBExprEvaluator(CharacterSetToUse, UseStandardNullBehavior),
      TZDBLocalEvaluatorBase(SessionManagerToUse),
      FValueStack(CharacterSetToUse) {
  FillTables();
}

TZDBLocalExprEvaluator::~TZDBLocalExprEvaluator() = default;

void TZDBLocalExprEvaluator::FillTables() {
  FillControlTable(FControlTable);
  for (int32_t i = 0; i < ZDB_STATEMENTS_TABLE_SIZE; ++i) {
    const auto op = static_cast<TZDBTokenOperator>(toFIRSTSTATEMENT + i);
    switch (op) {
      // Data statements run through the query and DML managers; GRANT and REVOKE always arrive in
      // their PRIVILEGES or ROLES forms.
      case toDELETE:
      case toGRANT:
      case toINSERT:
      case toREVOKE:
      case toSELECT:
      case toSETDYN:
      case toUPDATE: FStatementsTable[static_cast<size_t>(i)] = nullptr; break;
      case toCREATE: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toCREATE>; break;
      case toALTER: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toALTER>; break;
      case toDROP: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toDROP>; break;
      case toRENAME: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toRENAME>; break;
      case toENABLE: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toENABLE>; break;
      case toDISABLE: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toDISABLE>; break;
      case toRESET: FStatementsTable[static_cast<size_t>(i)] = ForwardToObjectKind<toRESET>; break;
      default: FStatementsTable[static_cast<size_t>(i)] = NotAvailableStatement; break;
    }
  }
  for (size_t v = 0; v < FDDLTables.size(); ++v)
    for (int32_t kind = 1; kind <= ZDB_OBJECT_KIND_COUNT; ++kind)
      FDDLTables[v][static_cast<size_t>(kind - 1)] = VerbTakesKind(kVerbs[v], kind) ? NotAvailableObjectStatement : nullptr;
}

TZDBDDLStatementsTable* TZDBLocalExprEvaluator::DDLTable(TZDBTokenOperator Verb) {
  for (size_t v = 0; v < FDDLTables.size(); ++v)
    if (kVerbs[v] == Verb) return &FDDLTables[v];
  return nullptr;
}

const TZDBDDLStatementsTable* TZDBLocalExprEvaluator::DDLTable(TZDBTokenOperator Verb) const {
  return const_cast<TZDBLocalExprEvaluator*>(this)->DDLTable(Verb);
}

TZDBControlEvaluator TZDBLocalExprEvaluator::GetControlEntry(TZDBTokenOperator Operator) const {
  if (Operator < toFIRSTCONTROL || Operator > toLASTCONTROL) return nullptr;
  return FControlTable[static_cast<size_t>(Operator - toFIRSTCONTROL)];
}

TZDBStatementEvaluator TZDBLocalExprEvaluator::GetStatementEntry(TZDBTokenOperator Operator) const {
  if (Operator < toFIRSTSTATEMENT || Operator > toLASTSTATEMENT) return nullptr;
  return FStatementsTable[static_cast<size_t>(Operator - toFIRSTSTATEMENT)];
}

TZDBStatementEvaluator TZDBLocalExprEvaluator::GetObjectKindEntry(TZDBTokenOperator Verb, int32_t Kind) const {
  const TZDBDDLStatementsTable* table = DDLTable(Verb);
  if (table == nullptr || Kind < 1 || Kind > ZDB_OBJECT_KIND_COUNT) return nullptr;
  return (*table)[static_cast<size_t>(Kind - 1)];
}

void TZDBLocalExprEvaluator::SetStatementEntry(TZDBTokenOperator Operator, TZDBStatementEvaluator Entry) {
  if (Operator < toFIRSTSTATEMENT || Operator > toLASTSTATEMENT) return;
  FStatementsTable[static_cast<size_t>(Operator - toFIRSTSTATEMENT)] = Entry;
}

void TZDBLocalExprEvaluator::SetObjectKindEntry(TZDBTokenOperator Verb, int32_t Kind, TZDBStatementEvaluator Entry) {
  TZDBDDLStatementsTable* table = DDLTable(Verb);
  if (table == nullptr || Kind < 1 || Kind > ZDB_OBJECT_KIND_COUNT) return;
  (*table)[static_cast<size_t>(Kind - 1)] = Entry;
}

// ---- Contexts --------------------------------------------------------------------------------------

TZDBEvaluatorContext& TZDBLocalExprEvaluator::Context() const {
  if (!FContext) throw EZDBRuntimeError(u"No evaluation context is installed");
  return *FContext;
}

std::unique_ptr<TZDBEvaluatorContext> TZDBLocalExprEvaluator::PushContext(const TZDBEvaluatorContext& Context) {
  std::unique_ptr<TZDBEvaluatorContext> copy;
  if (!FSpareContexts.empty()) {
    copy = std::move(FSpareContexts.back());
    FSpareContexts.pop_back();
  } else {
    copy = std::make_unique<TZDBEvaluatorContext>();
  }
  copy->Assign(Context);
  std::unique_ptr<TZDBEvaluatorContext> saved = std::move(FContext);
  FContext = std::move(copy);
  return saved;
}

void TZDBLocalExprEvaluator::PopContext(std::unique_ptr<TZDBEvaluatorContext> Saved) noexcept {
  std::unique_ptr<TZDBEvaluatorContext> done = std::exchange(FContext, std::move(Saved));
  if (!done) return;
  // Nothing the copy held (event sinks and what they capture, a handled exception) outlives its use.
  done->Empty();
  if (FSpareContexts.size() >= MaxSpareContexts) return;
  // The room was made at the first keep; a failure to make it only frees the copy.
  try {
    FSpareContexts.push_back(std::move(done));
  } catch (...) {
  }
}

// ---- What storage asks of the evaluator -------------------------------------------------------------

std::unique_ptr<TZDBEvaluatorContextBase> TZDBLocalExprEvaluator::CreateContext(
    TZDBLocalDatabaseManagerBase* DatabaseManager, TZDBVirtualTable* CurrentTable, TZDBProgressEvent OnProgress,
    TZDBUserStatusMessageEvent OnStatusMessage, TZDBLogMessageEvent OnLogMessage) {
  auto context = std::make_unique<TZDBEvaluatorContext>();
  context->SetDatabaseManager(DatabaseManager);
  context->CurrentTable = CurrentTable;
  context->OnProgress = std::move(OnProgress);
  context->OnStatusMessage = std::move(OnStatusMessage);
  context->OnLogMessage = std::move(OnLogMessage);
  return context;
}

TZDBLocalDatabaseManagerBase* TZDBLocalExprEvaluator::GetCurrentDatabase(const TZDBEvaluatorContextBase& Context) const {
  const auto* context = ExactOrDynamicCast<const TZDBEvaluatorContext>(&Context);
  return context != nullptr ? context->CurrentDatabaseManager : nullptr;
}

std::unique_ptr<TZDBEvaluatorContextBase> TZDBLocalExprEvaluator::InstallContext(const TZDBEvaluatorContextBase& Context) {
  const auto* context = ExactOrDynamicCast<const TZDBEvaluatorContext>(&Context);
  if (context == nullptr) throw EZDBRuntimeError(u"The context was not made by this evaluator");
  return PushContext(*context);
}

void TZDBLocalExprEvaluator::RestoreContext(std::unique_ptr<TZDBEvaluatorContextBase> Saved) noexcept {
  // Only contexts of this class are ever installed, so the saved one is one of them (or null).
  PopContext(std::unique_ptr<TZDBEvaluatorContext>(static_cast<TZDBEvaluatorContext*>(Saved.release())));
}

void TZDBLocalExprEvaluator::SetRowOperation(TZDBTableOperation Operation, bool LoadingUpdates,
                                             const EZDBException* Exception) {
  TZDBEvaluatorContext& context = Context();
  context.OperationType = Operation;
  context.LoadingUpdates = LoadingUpdates;
  if (Exception != nullptr)
    context.CurException = *Exception;
  else
    context.CurException.reset();
}

void TZDBLocalExprEvaluator::SetCurrentRowValues(TZDBValues* Values) { Context().CurrentRowValues = Values; }

bool TZDBLocalExprEvaluator::GetAborted() const { return Context().Aborted; }

bool TZDBLocalExprEvaluator::GetRetryAfterException() const { return Context().RetryAfterException; }

bool TZDBLocalExprEvaluator::ConditionHolds(TZDBExprToken& Condition) {
  if (!EvaluateCondition(Condition)) return false;
  // NULL counts as false.
  return Condition.Value && !Condition.Value->GetNull() && Condition.Value->GetAsBoolean();
}

void TZDBLocalExprEvaluator::EvaluateValue(TZDBExprToken& Root, TZDBValue& Result) {
  EvaluateToken(Root);
  if (Root.Value) {
    Result.Assign(*Root.Value);
  } else {
    Result.SetNull(true);
  }
}

void TZDBLocalExprEvaluator::BindRowVariable(TZDBExprToken& RowVariable, TZDBValues* RowValues) {
  if (!RowVariable.Value) InitializeTokenValue(RowVariable);
  auto* row = dynamic_cast<TZDBRowVariableValue*>(RowVariable.Value.get());
  if (row == nullptr) throw EZDBRuntimeError(u"The token is not a row variable");
  row->SetRowValues(RowValues);
}

// ---- Value stack -----------------------------------------------------------------------------------

void TZDBLocalExprEvaluator::PushTokenValue(TZDBExprToken& Token) {
  // The stack owns the value from here on (Add frees it when growing fails).
  FValueStack.Add(Token.Value.release());
}

void TZDBLocalExprEvaluator::PopTokenValue(TZDBExprToken& Token) {
  const int32_t count = FValueStack.GetCount();
  if (count == 0) return;
  TZDBValue* saved = FValueStack.GetItem(count - 1);
  FValueStack.Delete(count - 1);
  Token.Value.reset(saved);
}

void TZDBLocalExprEvaluator::DropTokenValue() {
  const int32_t count = FValueStack.GetCount();
  if (count == 0) return;
  std::unique_ptr<TZDBValue> saved(FValueStack.GetItem(count - 1));
  FValueStack.Delete(count - 1);
}

// ---- Statements ------------------------------------------------------------------------------------

void TZDBLocalExprEvaluator::Notify(TZDBExprToken& Token, const std::exception* Exception) {
  if (FContext && FContext->OnNotification) FContext->OnNotification(Token, Exception);
}

TZDBExprToken* TZDBLocalExprEvaluator::ExecuteStatementToken(TZDBExprToken& Token) {
  if (TZDBStatementEvaluator entry = GetStatementEntry(Token.TokenOperator)) return entry(*this, Token);
  return nullptr;
}

void TZDBLocalExprEvaluator::EvaluateArguments(TZDBExprToken& Token) {
  for (int32_t i = 0; i < Token.GetNumArguments(); ++i)
    if (TZDBExprToken* argument = Token.GetArgument(i)) EvaluateToken(*argument);
}

namespace {

// Params.GetParam(Index), without the class walk of a dynamic_cast for the parameters of a routine's
// or a statement's tokens, the ones a call binds (one walk per parameter and direction at every call).
TZDBParamValue* ParamAt(const TZDBParamValues& Params, int32_t Index) {
  TZDBValue* item = Params.GetItem(Index);
  if (item != nullptr && typeid(*item) == typeid(TZDBDynamicParamValue)) return static_cast<TZDBDynamicParamValue*>(item);
  return LikelyOrDynamicCast<TZDBParamValue, TZDBRoutineParamValue>(item);
}

}  // namespace

void TZDBLocalExprEvaluator::AssignInputParams(TZDBExprToken& Token, TZDBParamValues& Params) {
  for (int32_t i = 0; i < Params.GetCount(); ++i) {
    TZDBParamValue* param = ParamAt(Params, i);
    if (param == nullptr) continue;
    if (i >= Token.GetNumArguments()) {
      param->SetNull(true);
      continue;
    }
    const int32_t kind = param->GetParamType();
    if (kind != ParamTypeInput && kind != ParamTypeInputOutput) continue;
    TZDBExprToken* argument = Token.GetArgument(i);
    if (argument == nullptr) continue;
    if (!argument->Value) InitializeTokenValue(*argument);
    if (param->GetDataType() == DataTypeNone) AssignTokenType(*param, *argument);
    param->Assign(*argument->Value);
  }
}

void TZDBLocalExprEvaluator::AssignOutputParams(TZDBExprToken& Token, TZDBParamValues& Params) {
  const int32_t count = std::min(Params.GetCount(), Token.GetNumArguments());
  for (int32_t i = 0; i < count; ++i) {
    TZDBParamValue* param = ParamAt(Params, i);
    TZDBExprToken* argument = Token.GetArgument(i);
    if (param == nullptr || argument == nullptr) continue;
    const int32_t kind = param->GetParamType();
    if (kind != ParamTypeOutput && kind != ParamTypeInputOutput && kind != ParamTypeResult) continue;
    if (!argument->Value) InitializeTokenValue(*argument);
    TZDBValue& target = *argument->Value;
    if (target.GetDataType() == DataTypeNone) {
      target.SetDataType(param->GetDataType());
      target.SetSubType(param->GetSubType());
      target.SetLength(param->GetLength());
      target.SetScale(param->GetScale());
      target.SetCollation(param->GetCollation());
    }
    target.Assign(*param);
  }
}

// ---- Binding ---------------------------------------------------------------------------------------

void TZDBLocalExprEvaluator::InitializeTokenValue(TZDBExprToken& Token) {
  if (Token.Value) return;
  const int32_t cs = GetCharacterSet();
  std::unique_ptr<TZDBValue> value;
  switch (Token.TokenType) {
    case ttARRAY: value = std::make_unique<TZDBArrayValuesValue>(cs, Token); break;
    case ttARRAYREF: value = std::make_unique<TZDBArrayValuesReferenceValue>(*this, cs, Token); break;
    case ttARRAYELEMENTREF: value = std::make_unique<TZDBArrayElementReferenceValue>(*this, cs, Token); break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: value = std::make_unique<TZDBColumnReferenceValue>(*this, cs, Token); break;
    case ttCURSORREF: value = std::make_unique<TZDBCursorReferenceValue>(*this, cs, Token); break;
    case ttDYNPARAM: value = std::make_unique<TZDBDynamicParamValue>(cs, Token); break;
    case ttDYNPARAMREF:
      // The reference takes its type from the parameter's value: bind that first.
      if (Token.SourceToken != nullptr && !Token.SourceToken->Value) InitializeTokenValue(*Token.SourceToken);
      value = std::make_unique<TZDBDynamicParamReferenceValue>(*this, cs, Token);
      break;
    case ttFUNCREF:
      if (IsAggregate(Token.TokenOperator))
        value = std::make_unique<TZDBAggregateFunctionReferenceValue>(*this, cs, Token);
      else if (Token.TokenOperator == toUDF)
        value = std::make_unique<TZDBRoutineValue>(*this, cs, Token);
      break;
    case ttPROCREF: value = std::make_unique<TZDBRoutineValue>(*this, cs, Token); break;
    case ttPARAM: value = std::make_unique<TZDBRoutineParamValue>(cs, Token); break;
    case ttQUERY:
      // The right operand of a set operation only runs: the left operand reads its result.
      if (IsSetOperationOperand(Token))
        value = std::make_unique<TZDBQueryManagerValue>(*this, cs, Token);
      else
        value = std::make_unique<TZDBQueryValue>(*this, cs, Token);
      break;
    case ttPARAMREF:
      if (Token.SourceToken != nullptr && !Token.SourceToken->Value) InitializeTokenValue(*Token.SourceToken);
      value = std::make_unique<TZDBRoutineParamReferenceValue>(*this, cs, Token);
      break;
    case ttROWVALUE: value = std::make_unique<TZDBRowValueValue>(cs, Token); break;
    case ttROWVARIABLE: value = std::make_unique<TZDBRowVariableValue>(cs, Token); break;
    case ttSELECTCOLUMNREF: value = std::make_unique<TZDBSelectColumnReferenceValue>(*this, cs, Token); break;
    case ttTABLEREF: value = std::make_unique<TZDBCursorValue>(*this, cs, Token); break;
    case ttSTATEMENT: value = std::make_unique<TZDBStatementValue>(*this, cs, Token); break;
    case ttSTATEMENTREF: value = std::make_unique<TZDBStatementReferenceValue>(*this, cs, Token); break;
    case ttVARIABLE: value = std::make_unique<TZDBVariableValue>(cs, Token); break;
    case ttVARIABLEREF: value = std::make_unique<TZDBVariableReferenceValue>(*this, cs, Token); break;
    default: break;
  }
  if (value) {
    Token.Value = std::move(value);
    return;
  }
  TZDBExprEvaluator::InitializeTokenValue(Token);
}

void TZDBLocalExprEvaluator::InitializeToken(TZDBExprToken& Token) {
  if (Token.TokenType == ttCONTROL && Token.TokenOperator == toUSEDB) {
    // The rest of the script is prepared against the database USE names.
    if (FContext) ExecuteUseStatement(*this, Token);
    return;
  }
  if (Token.TokenType == ttDYNPARAMREF) InitializeTokenValue(Token);
  if ((Token.TokenType == ttFUNCREF && Token.TokenOperator == toUDF) || Token.TokenType == ttPROCREF) {
    InitializeTokenValue(Token);
    if (auto* routine = dynamic_cast<TZDBRoutineValue*>(Token.Value.get())) routine->Prepare(Token.Name);
  }
  if (Token.TokenType == ttQUERY && (Token.UpperToken == nullptr || Token.UpperToken->TokenType != ttTABLEREF)) {
    // A derived table is opened by its table reference instead.
    ++FPreparedSubQueries;
    InitializeTokenValue(Token);
    if (auto* query = dynamic_cast<TZDBQueryManagerValue*>(Token.Value.get())) query->Prepare();
  }
}

// ---- Hooks that need query execution, routines or text indexes -------------------------------------

void TZDBLocalExprEvaluator::EvaluateQuery(TZDBExprToken& Token) {
  // Asked for every row a sub-query's condition is evaluated on: a sub-query's value most often.
  auto* query = LikelyOrDynamicCast<TZDBQueryManagerValue, TZDBQueryValue>(Token.Value.get());
  if (query == nullptr) throw EZDBRuntimeError(u"A query token has no query value");
  query->Execute();
}

void TZDBLocalExprEvaluator::EvaluateTableRef(TZDBExprToken& Token) {
  auto* value = dynamic_cast<TZDBCursorValue*>(Token.Value.get());
  if (value == nullptr) throw EZDBRuntimeError(u"A table reference has no cursor value");
  // A derived table opens like a table: its name is that of the temporary view standing in for it.
  // Opened again (a new run of its statement), its query runs again for the values of this run: an
  // insensitive result is made afresh when the cursor refreshes, a live one filters anew.
  if (Token.TokenOperator == toDERIVED)
    if (TZDBLocalCursor* cursor = value->GetCursor()) ResetDerivedTableQueries(*cursor, true);
  value->Open();
}

void TZDBLocalExprEvaluator::EvaluateUDF(TZDBExprToken& Token) {
  EvaluateArguments(Token);
  auto* routine = ExactOrDynamicCast<TZDBRoutineValue>(Token.Value.get());
  if (routine == nullptr) throw EZDBRuntimeError(u"A function call has no routine value");
  routine->Execute(Token);
}

void TZDBLocalExprEvaluator::EvaluateInQuery(TZDBExprToken& ValueToken, int32_t PartialLength, TZDBExprToken& QueryToken,
                                             TZDBExprToken& InToken) {
  auto* query = ExactOrDynamicCast<TZDBQueryValue>(QueryToken.Value.get());
  if (query == nullptr) throw EZDBRuntimeError(u"A sub-query of IN has no query value");
  TZDBValue& result = *InToken.Value;
  query->BuildSubQueryColumns();
  TZDBLocalCursor* cursor = query->GetResultCursor();
  if (cursor == nullptr || query->GetSubQueryColumns() == nullptr) return result.SetAsBoolean(false);
  TZDBContainedCursorColumnValues& search = *query->GetSubQueryValues();
  // A row value searches with each of its elements, a single value with itself.
  const bool row = ValueToken.TokenType == ttROWVALUE;
  const int32_t given = row ? ValueToken.GetNumArguments() : 1;
  if (given != search.GetCount())
    throw EZDBException(ZDB_ERROR_STATEMENT,
                        SubstituteArgs(ZDB_MSG_STATEMENT,
                                       {IntToText(InToken.Line), IntToText(InToken.Col),
                                        u"The values compared by IN do not match the columns of the sub-query"}),
                        InToken.Line, InToken.Col);
  bool inSet = false;
  // A single whole number of the sub-query column's own type is looked up in the value set as it
  // is: assigned to the search value first, it would be copied unchanged for every row tested. Any
  // other type goes through the assignment, which converts it (or refuses it) as the search needs.
  bool looked = false;
  if (!row && ValueToken.Value) {
    const TZDBValue& value = AssignedFrom(*ValueToken.Value);
    if (IsExactIntegerType(value.GetDataType()) && value.GetDataType() == search.GetItem(0)->GetDataType()) {
      looked = true;
      if (query->FindInValueSet(value, inSet)) return result.SetAsBoolean(inSet);
    }
  }
  for (int32_t i = 0; i < given; ++i) {
    TZDBExprToken* element = row ? ValueToken.GetArgument(i) : &ValueToken;
    if (element == nullptr || !element->Value) throw EZDBRuntimeError(u"A value compared by IN has not been evaluated");
    // A column's stored value itself, where it has the column reference's type.
    search.GetItem(i)->Assign(AssignedFrom(*element->Value));
  }
  if (!row && !looked && query->FindInValueSet(*search.GetItem(0), inSet)) return result.SetAsBoolean(inSet);
  const bool found = cursor->Locate(*query->GetSubQueryColumns(), search, PartialLength, ValueToken.GetIgnoreCase());
  result.SetAsBoolean(found);
}

const std::unordered_set<int64_t>* TZDBLocalExprEvaluator::InQueryValueSet(TZDBExprToken& Condition, int64_t Rows) {
  if (Condition.TokenType != ttEXTBINARY || Condition.TokenOperator != toIN || Condition.GetNumArguments() != 2)
    return nullptr;
  TZDBExprToken* value = Condition.GetArgument(0);
  TZDBExprToken* queryToken = Condition.GetArgument(1);
  // A sub-query that reads the row runs again for each: only one that does not stands for the walk.
  if (value == nullptr || value->TokenType != ttCOLUMNREF || value->GetDataType() != DataTypeInteger ||
      queryToken == nullptr || queryToken->TokenType != ttQUERY || queryToken->TokenOperator != toUNCORRELATED)
    return nullptr;
  auto* query = ExactOrDynamicCast<TZDBQueryValue>(queryToken->Value.get());
  if (query == nullptr) return nullptr;
  // What In does before its first search: the sub-query's result, and its columns as search columns.
  EvaluateToken(*queryToken);
  query->BuildSubQueryColumns();
  return query->ValueSetForWalk(DataTypeInteger, Rows);
}

void TZDBLocalExprEvaluator::EvaluateExists(TZDBExprToken& QueryToken, TZDBExprToken& Token) {
  auto* query = ExactOrDynamicCast<TZDBQueryValue>(QueryToken.Value.get());
  if (query == nullptr) throw EZDBRuntimeError(u"A sub-query of EXISTS has no query value");
  Token.Value->SetAsBoolean(query->GetResultRowCount() > 0);
}

void TZDBLocalExprEvaluator::EvaluateContains(TZDBExprToken&, TZDBExprToken&, TZDBExprToken& Token) {
  // Without a text index over a base table's column the search finds nothing.
  Token.Value->SetAsBoolean(false);
}

void TZDBLocalExprEvaluator::EvaluateContainsAny(TZDBExprToken&, TZDBExprToken&, TZDBExprToken& Token) {
  Token.Value->SetAsBoolean(false);
}

TZDBAggregateFunctionReferenceValue& TZDBLocalExprEvaluator::AggregateValue(TZDBExprToken& Token) {
  // Asked for every row of a group by every aggregate: one comparison of classes in the usual case.
  auto* value = ExactOrDynamicCast<TZDBAggregateFunctionReferenceValue>(Token.Value.get());
  if (value == nullptr) throw EZDBRuntimeError(u"An aggregate token has no aggregate value");
  return *value;
}

}  // namespace zdb
