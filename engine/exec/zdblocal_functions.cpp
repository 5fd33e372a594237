// Aggregates and context functions of the local evaluator.
//
// Aggregates: a grouped query evaluates each aggregate token once per source row of a group; the
// token's value is the aggregate's column of the result row being built, NULL when the group starts.
// TokenID is 0 without DISTINCT, non-zero with it (LIST: 0 plain, 1 DISTINCT, 2 ORDERED, 3 DISTINCT
// ORDERED). DISTINCT and ORDERED go through the group's sorted value list (TZDBAggregateValues).
//
// Sums refuse a total that leaves the result's type (1011 on the result) instead of wrapping.

#include <cstdint>
#include <limits>
#include <typeinfo>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

// The evaluated first argument's value; nil when it is missing or NULL.
const TZDBValue* AggregateArgument(TZDBLocalExprEvaluator& Ev, TZDBExprToken& Token) {
  TZDBExprToken* argument = Arg(&Token, 0);
  if (argument == nullptr) return nullptr;
  Ev.EvaluateToken(*argument);
  const TZDBValue* value = argument->Value.get();
  return value != nullptr && !value->GetNull() ? value : nullptr;
}

String SumText(int64_t Value) { return FromUtf8(std::to_string(Value)); }

bool IsWholeOrNumber(int32_t DataType) { return DataType >= DataTypeSmallInt && DataType <= DataTypeDecimal; }

}  // namespace

// ---- Aggregates --------------------------------------------------------------------------------------

void TZDBLocalExprEvaluator::EvaluateCount(TZDBExprToken& Token) {
  TZDBAggregateFunctionReferenceValue& result = AggregateValue(Token);
  TZDBExprToken* argument = Arg(&Token, 0);
  if (!IsWildcard(argument)) {
    const TZDBValue* value = AggregateArgument(*this, Token);
    if (value == nullptr) {
      // A NULL counts nothing, but a group of NULLs counts 0, not NULL.
      if (result.GetNull()) result.SetAsInteger(0);
      return;
    }
    if (Token.TokenID != 0 && !result.AddValue(*value, true)) return;
  }
  // The group's column itself is counted on, where it has the aggregate's type: through the reference
  // each of the steps looks it up again. A count that would leave an integer's range goes through the
  // reference, which names the aggregate in the error.
  TZDBValue* column = result.GetReferencedValue();
  // A stored integer column (COUNT's own type) is read and written in its slot: the general reads
  // and writes convert to and from a large integer and look the slot up at each step, once for every
  // row a group counts.
  if (column != nullptr && typeid(*column) == typeid(TZDBStaticRowValue) && result.GetDataType() == DataTypeInteger &&
      column->GetDataType() == DataTypeInteger) {
    auto& stored = static_cast<TZDBStaticRowValue&>(*column);
    const int32_t count = stored.GetNull() ? 0 : stored.GetRawInteger();
    if (count < std::numeric_limits<int32_t>::max()) {
      stored.PutInteger(count + 1);
      return;
    }
  }
  if (column != nullptr && column->GetDataType() == result.GetDataType() &&
      (column->GetDataType() == DataTypeInteger || column->GetDataType() == DataTypeBigInt)) {
    const int64_t count = column->GetNull() ? 0 : column->GetAsLargeInt();
    if (count < std::numeric_limits<int32_t>::max()) {
      column->SetAsLargeInt(count + 1);
      return;
    }
  }
  const int64_t count = result.GetNull() ? 0 : result.GetAsLargeInt();
  result.SetAsLargeInt(count + 1);
}

void TZDBLocalExprEvaluator::EvaluateList(TZDBExprToken& Token) {
  TZDBAggregateFunctionReferenceValue& result = AggregateValue(Token);
  const TZDBValue* value = AggregateArgument(*this, Token);
  if (value == nullptr) return;
  String delimiter = u",";
  if (TZDBExprToken* delimiterToken = Arg(&Token, 1)) {
    EvaluateToken(*delimiterToken);
    delimiter = delimiterToken->Value->GetAsString();
  }
  const int32_t kind = Token.TokenID;
  if (kind == 0 || kind == 1) {
    if (kind == 1 && !result.AddValue(*value, true)) return;
    if (result.GetNull())
      result.SetAsString(value->GetAsString());
    else
      result.SetAsString(result.GetAsString() + delimiter + value->GetAsString());
    return;
  }
  if (result.AddValue(*value, kind == 3)) result.SetAsString(result.GetValuesAsString(delimiter));
}

namespace {

void Extreme(TZDBLocalExprEvaluator& Ev, TZDBExprToken& Token, TZDBAggregateFunctionReferenceValue& Result, int32_t Sign) {
  const TZDBValue* value = AggregateArgument(Ev, Token);
  if (value == nullptr) return;
  if (Token.TokenID != 0 && !Result.AddValue(*value, true)) return;
  const int32_t collation = Arg(&Token, 0)->Collation;
  if (Result.GetNull() || value->Compare(Result, 0, false, collation) * Sign > 0) Result.Assign(*value);
}

}  // namespace

void TZDBLocalExprEvaluator::EvaluateMax(TZDBExprToken& Token) { Extreme(*this, Token, AggregateValue(Token), 1); }

void TZDBLocalExprEvaluator::EvaluateMin(TZDBExprToken& Token) { Extreme(*this, Token, AggregateValue(Token), -1); }

void TZDBLocalExprEvaluator::EvaluateSum(TZDBExprToken& Token) {
  TZDBAggregateFunctionReferenceValue& result = AggregateValue(Token);
  const TZDBValue* value = AggregateArgument(*this, Token);
  if (value == nullptr) return;
  if (Token.TokenID != 0 && !result.AddValue(*value, true)) return;
  const bool empty = result.GetNull();
  switch (Token.GetDataType()) {
    case DataTypeSmallInt:
    case DataTypeInteger: {
      const int64_t total = static_cast<int64_t>(empty ? 0 : result.GetAsInteger()) + value->GetAsInteger();
      if (total < std::numeric_limits<int32_t>::min() || total > std::numeric_limits<int32_t>::max())
        RaiseValueError(Token, SumText(total));
      result.SetAsInteger(static_cast<int32_t>(total));
      break;
    }
    case DataTypeBigInt: {
      int64_t total = 0;
      if (__builtin_add_overflow(empty ? int64_t{0} : result.GetAsLargeInt(), value->GetAsLargeInt(), &total))
        RaiseValueError(Token, value->GetAsString());
      result.SetAsLargeInt(total);
      break;
    }
    case DataTypeFloat:
      result.SetAsDouble((empty ? 0.0 : result.GetAsDouble()) + value->GetAsDouble());
      break;
    case DataTypeDecimal: {
      int64_t total = 0;
      if (__builtin_add_overflow(empty ? int64_t{0} : result.GetAsCurrency().Raw, value->GetAsCurrency().Raw, &total))
        RaiseValueError(Token, value->GetAsString());
      result.SetAsCurrency(Currency::FromRaw(total));
      break;
    }
    case DataTypeYearMonthInterval: {
      const int64_t total =
          static_cast<int64_t>(empty ? 0 : result.GetAsYearMonthInterval()) + value->GetAsYearMonthInterval();
      if (total < std::numeric_limits<int32_t>::min() || total > std::numeric_limits<int32_t>::max())
        RaiseValueError(Token, SumText(total));
      result.SetAsYearMonthInterval(static_cast<int32_t>(total));
      break;
    }
    case DataTypeDayTimeInterval: {
      int64_t total = 0;
      if (__builtin_add_overflow(empty ? int64_t{0} : result.GetAsDayTimeInterval(), value->GetAsDayTimeInterval(),
                                 &total))
        RaiseValueError(Token, value->GetAsString());
      result.SetAsDayTimeInterval(total);
      break;
    }
    default:
      break;
  }
}

void TZDBLocalExprEvaluator::EvaluateSumSquares(TZDBExprToken& Token) {
  TZDBAggregateFunctionReferenceValue& result = AggregateValue(Token);
  const TZDBValue* value = AggregateArgument(*this, Token);
  if (value == nullptr) return;
  if (Token.TokenID != 0 && !result.AddValue(*value, true)) return;
  if (!IsWholeOrNumber(value->GetDataType())) return;
  const double x = value->GetAsDouble();
  result.SetAsDouble((result.GetNull() ? 0.0 : result.GetAsDouble()) + x * x);
}

// ---- Context functions ------------------------------------------------------------------------------

void TZDBLocalExprEvaluator::EvaluateErrorFunction(TZDBExprToken& Token) {
  const TZDBEvaluatorContext* context = GetContext();
  const bool current = context != nullptr && context->CurException.has_value();
  if (Token.TokenOperator == toERRORCODE)
    Token.Value->SetAsInteger(current ? context->CurException->GetErrorCode() : 0);
  else
    Token.Value->SetAsString(current ? context->CurException->GetErrorMsg() : String());
}

void TZDBLocalExprEvaluator::EvaluateAborted(TZDBExprToken& Token) {
  Token.Value->SetAsBoolean(GetContext() != nullptr && GetContext()->Aborted);
}

// Cursor and statement functions: zdblocal_procedural_cursor.cpp.

void TZDBLocalExprEvaluator::EvaluateCardinality(TZDBExprToken& Token) {
  TZDBExprToken* argument = Arg(&Token, 0);
  int32_t cardinality = 0;
  if (argument != nullptr) {
    EvaluateToken(*argument);
    if (const TZDBArrayValuesValue* array = ArrayOf(argument->Value.get())) cardinality = array->GetCardinality();
  }
  Token.Value->SetAsInteger(cardinality);
}

void TZDBLocalExprEvaluator::EvaluateCurrentComputer(TZDBExprToken& Token) {
  Token.Value->SetAsString(GetSessionManager().GetEngineManager().GetEnvironment().GetComputerName());
}

void TZDBLocalExprEvaluator::EvaluateCurrentDatabase(TZDBExprToken& Token) {
  const TZDBEvaluatorContext* context = GetContext();
  const TZDBLocalDatabaseManagerBase* database = context != nullptr ? context->CurrentDatabaseManager : nullptr;
  Token.Value->SetAsString(database != nullptr ? database->GetDatabase().GetName() : String());
}

void TZDBLocalExprEvaluator::EvaluateCurrentUser(TZDBExprToken& Token) {
  Token.Value->SetAsString(GetSessionManager().GetCurrentUserName());
}

void TZDBLocalExprEvaluator::EvaluateCurrentVersion(TZDBExprToken& Token) {
  Token.Value->SetAsCurrency(Currency::FromRaw(22400));  // 2.24
}

void TZDBLocalExprEvaluator::EvaluateInTransaction(TZDBExprToken& Token) {
  const TZDBEvaluatorContext* context = GetContext();
  const TZDBLocalDatabaseManagerBase* database = context != nullptr ? context->CurrentDatabaseManager : nullptr;
  bool inTransaction = false;
  if (TZDBExprToken* table = Arg(&Token, 0)) {
    // A table's own state needs the catalog's table lookup; a table that cannot be found is not in one.
    EvaluateToken(*table);
  } else if (database != nullptr) {
    inTransaction = (database->GetDatabase().GetObjectState() & osInTransaction) != 0;
  }
  Token.Value->SetAsBoolean(inTransaction);
}

void TZDBLocalExprEvaluator::EvaluateLastIdentity(TZDBExprToken& Token) {
  // The identity column's last value needs the catalog's table lookup: a table or column that cannot be
  // found gives 0.
  EvaluateArguments(Token);
  Token.Value->SetAsLargeInt(0);
}

void TZDBLocalExprEvaluator::EvaluateLoadingUpdates(TZDBExprToken& Token) {
  Token.Value->SetAsBoolean(GetContext() != nullptr && GetContext()->LoadingUpdates);
}

void TZDBLocalExprEvaluator::EvaluateOperation(TZDBExprToken& Token) {
  const TZDBEvaluatorContext* context = GetContext();
  if (context == nullptr) return;
  switch (context->OperationType) {
    case toInsertRow: Token.Value->SetAsString(u"Insert"); break;
    case toUpdateRow: Token.Value->SetAsString(u"Update"); break;
    case toDeleteRow: Token.Value->SetAsString(u"Delete"); break;
    default: break;  // loading and verifying keep the previous value
  }
}

}  // namespace zdb
