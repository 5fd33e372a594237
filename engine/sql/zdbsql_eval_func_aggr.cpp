// The final steps of AVG and STDDEV and the running total of RUNSUM. The aggregate machinery of the
// local evaluator fills the hidden arguments that follow the written one: AVG (x, sum, count), STDDEV
// (x, sum, sum of squares, count), RUNSUM (x, running operand).

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb::evalfunc {
namespace {

// Sum / Count rounded to the nearest whole number, ties to even (Count above 0).
int64_t DivideRoundingToEven(int64_t Sum, int64_t Count) {
  int64_t q = Sum / Count;
  const int64_t r = Sum % Count;
  // Compare 2|r| with Count without overflow: |r| < Count.
  const uint64_t twice = 2 * static_cast<uint64_t>(r < 0 ? -r : r);
  const uint64_t count = static_cast<uint64_t>(Count);
  if (twice > count || (twice == count && (q & 1) != 0)) q += (Sum < 0) ? -1 : 1;
  return q;
}

String NumberText(int64_t V) {
  const std::string s = std::to_string(V);
  return String(s.begin(), s.end());
}

void EvalAvg(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* sum = EvalArg(E, Token, 1);
  const TZDBValue* countValue = EvalArg(E, Token, 2);
  if (sum == nullptr) return;
  if (NullInMode(E, sum)) return SetNullResult(Token);
  const int64_t count = countValue != nullptr ? countValue->GetAsLargeInt() : 0;
  TZDBValue& r = Result(Token);
  switch (sum->GetDataType()) {
    case DataTypeSmallInt:
    case DataTypeInteger:
      r.SetAsInteger(count <= 0 ? 0 : static_cast<int32_t>(sum->GetAsInteger() / count));
      break;
    case DataTypeBigInt: {
      const int64_t s = sum->GetAsLargeInt();
      // The one quotient that leaves 64 bits is out of reach: a count is never negative.
      r.SetAsLargeInt(count <= 0 ? 0 : s / count);
      break;
    }
    case DataTypeFloat:
      r.SetAsDouble(count <= 0 ? 0 : sum->GetAsDouble() / static_cast<double>(count));
      break;
    case DataTypeDecimal:
      r.SetAsCurrency(Currency::FromRaw(count <= 0 ? 0 : DivideRoundingToEven(sum->GetAsCurrency().Raw, count)));
      break;
    case DataTypeYearMonthInterval:
      r.SetAsYearMonthInterval(count <= 0 ? 0 : static_cast<int32_t>(sum->GetAsYearMonthInterval() / count));
      break;
    case DataTypeDayTimeInterval:
      r.SetAsDayTimeInterval(count <= 0 ? 0 : sum->GetAsDayTimeInterval() / count);
      break;
    default:
      break;
  }
}

// The sample standard deviation. Rounding can leave the sum of squares a hair below sum * sum / count
// when every value is the same; the variance is then 0, not the root of a negative number.
void EvalStdDev(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* sum = EvalArg(E, Token, 1);
  const TZDBValue* squares = EvalArg(E, Token, 2);
  const TZDBValue* countValue = EvalArg(E, Token, 3);
  if (NullInMode(E, sum) || NullInMode(E, squares)) return SetNullResult(Token);
  const int64_t count = countValue != nullptr ? countValue->GetAsLargeInt() : 0;
  const double s = sum != nullptr ? sum->GetAsDouble() : 0;
  const double sq = squares != nullptr ? squares->GetAsDouble() : 0;
  double deviation = 0;
  if (count > 1) {
    const double m = s * s / static_cast<double>(count);
    const double variance = (sq - m) / static_cast<double>(count - 1);
    deviation = variance > 0 ? std::sqrt(variance) : 0;
  }
  Result(Token).SetAsDouble(deviation);
}

// RUNSUM: the total lives in the result, which starts NULL (reading 0) and is kept from row to row. A
// NULL operand leaves it as it is. Whole numbers add in 64 bits; a total that leaves its type fails in
// the result's writer, and one that leaves 64 bits with the range error too, instead of wrapping.
void EvalRunSum(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* operand = EvalArg(E, Token, 1);
  if (operand == nullptr || operand->GetNull()) return;
  TZDBValue& r = Result(Token);
  switch (operand->GetDataType()) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: {
      int64_t total = 0;
      if (__builtin_add_overflow(r.GetAsLargeInt(), operand->GetAsLargeInt(), &total))
        r.RaiseRangeError(NumberText(operand->GetAsLargeInt()), true);
      r.SetAsLargeInt(total);
      break;
    }
    case DataTypeFloat:
      r.SetAsDouble(r.GetAsDouble() + operand->GetAsDouble());
      break;
    case DataTypeDecimal: {
      int64_t total = 0;
      if (__builtin_add_overflow(r.GetAsCurrency().Raw, operand->GetAsCurrency().Raw, &total))
        r.RaiseRangeError(operand->GetAsString(), true);
      r.SetAsCurrency(Currency::FromRaw(total));
      break;
    }
    case DataTypeYearMonthInterval: {
      int32_t total = 0;
      if (__builtin_add_overflow(r.GetAsYearMonthInterval(), operand->GetAsYearMonthInterval(), &total))
        r.RaiseRangeError(operand->GetAsString(), true);
      r.SetAsYearMonthInterval(total);
      break;
    }
    case DataTypeDayTimeInterval: {
      int64_t total = 0;
      if (__builtin_add_overflow(r.GetAsDayTimeInterval(), operand->GetAsDayTimeInterval(), &total))
        r.RaiseRangeError(operand->GetAsString(), true);
      r.SetAsDayTimeInterval(total);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void FillAggregateEntries(TZDBFunctionTable& Table) {
  SetEntry(Table, toAVG, EvalAvg);
  SetEntry(Table, toSTDDEV, EvalStdDev);
  SetEntry(Table, toRUNSUM, EvalRunSum);
}

}  // namespace zdb::evalfunc
