// Numeric built-in functions: ABS, the trigonometric and logarithmic functions, CEILING and FLOOR,
// ROUND and TRUNCATE, SIGN, PI, POWER, SQRT and RAND.
//
// Arguments are read as doubles unless the function works in its argument's own type (ABS, ROUND and
// TRUNCATE). A computation that has no number as its result (the square root of a negative number, an
// overflowing power) raises the host's floating-point error, except where the function gives NULL for
// it (ACOS, ASIN, COT, EXP, LOG, LOG10).

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbvalue_numbers.h"
#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb::evalfunc {
namespace {

using TUnary = double (*)(double);

// The argument read as a double; false when standard NULL behaviour made the result NULL.
bool DoubleArg(TZDBExprEvaluator& E, TZDBExprToken& Token, int32_t Index, double& X) {
  const TZDBValue* v = EvalArg(E, Token, Index);
  if (NullInMode(E, v)) {
    SetNullResult(Token);
    return false;
  }
  X = v != nullptr ? v->GetAsDouble() : 0;
  return true;
}

// What the host's arithmetic raises for a result that is not a finite number.
double Checked(double R) {
  if (std::isnan(R)) throw EZDBRuntimeError(u"Invalid floating point operation");
  if (std::isinf(R)) throw EZDBRuntimeError(u"Floating point overflow");
  return R;
}

template <TUnary F>
void EvalUnchecked(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  double x = 0;
  if (DoubleArg(E, Token, 0, x)) Result(Token).SetAsDouble(Checked(F(x)));
}

// A computation that fails (outside its domain, a pole, an overflow) gives NULL.
template <TUnary F>
void EvalGuarded(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  double x = 0;
  if (!DoubleArg(E, Token, 0, x)) return;
  const double r = F(x);
  if (std::isfinite(r))
    Result(Token).SetAsDouble(r);
  else
    SetNullResult(Token);
}

double Acos(double x) { return ArcCosine(x); }
double Asin(double x) { return ArcSine(x); }
double Atan(double x) { return std::atan(x); }
double Cos(double x) { return std::cos(x); }
double Sin(double x) { return std::sin(x); }
double Tan(double x) { return Tangent(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return Logarithm10(x); }
double Degrees(double x) { return RadiansToDegrees(x); }
double Radians(double x) { return DegreesToRadians(x); }
double Cot(double x) { return Cotangent(x); }

void EvalAtan2(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  double y = 0, x = 0;
  if (DoubleArg(E, Token, 0, y) && DoubleArg(E, Token, 1, x)) Result(Token).SetAsDouble(Checked(ArcTangent2(y, x)));
}

void EvalPower(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  double x = 0, y = 0;
  if (DoubleArg(E, Token, 0, x) && DoubleArg(E, Token, 1, y)) Result(Token).SetAsDouble(Checked(RaiseToPower(x, y)));
}

void EvalPi(TZDBExprEvaluator&, TZDBExprToken& Token) { Result(Token).SetAsDouble(3.141592653589793); }

// CEILING and FLOOR work on the whole 64-bit range and then store through the writer of the result's
// type, whose range check refuses a value that does not fit (a 32-bit computation would wrap). A value
// beyond 64 bits, or no number at all, fails with the same range error.
template <int64_t (*Whole)(double)>
void EvalWholeNumber(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  double x = 0;
  if (!DoubleArg(E, Token, 0, x)) return;
  TZDBValue& r = Result(Token);
  if (!(x > -detail::kTwoPow63 && x < detail::kTwoPow63)) r.RaiseRangeError(ArgToken(Token, 0)->Value->GetAsString(), true);
  r.SetAsLargeInt(Whole(x));
}

void EvalSign(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  double x = 0;
  if (DoubleArg(E, Token, 0, x)) Result(Token).SetAsInteger(x < 0 ? -1 : x > 0 ? 1 : 0);
}

template <class T>
T AbsKeepingMinimum(T v) {
  return v < 0 && v != std::numeric_limits<T>::min() ? static_cast<T>(-v) : v;
}

void EvalAbs(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* x = EvalArg(E, Token, 0);
  if (x == nullptr) return;
  if (NullInMode(E, x)) return SetNullResult(Token);
  TZDBValue& r = Result(Token);
  switch (x->GetDataType()) {
    case DataTypeSmallInt:
      r.SetAsSmallInt(AbsKeepingMinimum(x->GetAsSmallInt()));
      break;
    case DataTypeInteger:
      r.SetAsInteger(AbsKeepingMinimum(x->GetAsInteger()));
      break;
    case DataTypeBigInt:
      r.SetAsLargeInt(AbsKeepingMinimum(x->GetAsLargeInt()));
      break;
    case DataTypeFloat:
      r.SetAsDouble(std::fabs(x->GetAsDouble()));
      break;
    case DataTypeDecimal:
      r.SetAsCurrency(Currency::FromRaw(AbsKeepingMinimum(x->GetAsCurrency().Raw)));
      break;
    case DataTypeYearMonthInterval:
      r.SetAsYearMonthInterval(AbsKeepingMinimum(x->GetAsYearMonthInterval()));
      break;
    case DataTypeDayTimeInterval:
      r.SetAsDayTimeInterval(AbsKeepingMinimum(x->GetAsDayTimeInterval()));
      break;
    default:
      break;
  }
}

// ROUND and TRUNCATE: whole numbers stay as they are; Float and Decimal go to n places (default 0).
template <bool Round>
void EvalRoundOrTruncate(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* x = EvalArg(E, Token, 0);
  if (x == nullptr) return;
  if (NullInMode(E, x)) return SetNullResult(Token);
  const TZDBValue* places = EvalArg(E, Token, 1);
  const int32_t n = places != nullptr ? places->GetAsInteger() : 0;
  TZDBValue& r = Result(Token);
  switch (x->GetDataType()) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      r.Assign(*x);
      break;
    case DataTypeFloat: {
      const double v = x->GetAsDouble();
      r.SetAsDouble(Round ? RoundFloatTo(n, v) : TruncateFloatTo(n, v));
      break;
    }
    case DataTypeDecimal: {
      const Currency v = x->GetAsCurrency();
      Currency rounded = v;
      // Rounding the largest Decimals up leaves the type: the result's range error, as for any value.
      if (!Round)
        rounded = TruncateCurrencyTo(n, v);
      else if (!TryRoundCurrencyTo(n, v, rounded))
        r.RaiseRangeError(x->GetAsString(), true);
      r.SetAsCurrency(rounded);
      break;
    }
    default:
      break;
  }
}

// RAND gives a number in [0, 1); RAND(n) a whole number from 0 to n - 1, and NULL for an n of 0 or less,
// which has no such number. Both come from 64 random bits of the evaluator's source: the top 53 make
// the fraction, the top 32 scale the range without a modulo's bias toward small numbers.
void EvalRand(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* range = EvalArg(E, Token, 0);
  if (range == nullptr || range->GetNull()) {
    Result(Token).SetAsDouble(std::ldexp(static_cast<double>(E.Sources.Random() >> 11), -53));
    return;
  }
  const int32_t n = range->GetAsInteger();
  if (n <= 0) return SetNullResult(Token);
  const uint64_t bits = E.Sources.Random() >> 32;
  Result(Token).SetAsDouble(static_cast<double>((bits * static_cast<uint64_t>(n)) >> 32));
}

}  // namespace

void FillNumericEntries(TZDBFunctionTable& Table) {
  SetEntry(Table, toABS, EvalAbs);
  SetEntry(Table, toACOS, EvalGuarded<Acos>);
  SetEntry(Table, toASIN, EvalGuarded<Asin>);
  SetEntry(Table, toATAN, EvalUnchecked<Atan>);
  SetEntry(Table, toATAN2, EvalAtan2);
  SetEntry(Table, toCEILING, EvalWholeNumber<CeilingToLargeInt>);
  SetEntry(Table, toCOS, EvalUnchecked<Cos>);
  SetEntry(Table, toCOT, EvalGuarded<Cot>);
  SetEntry(Table, toDEGREES, EvalUnchecked<Degrees>);
  SetEntry(Table, toEXP, EvalGuarded<Exp>);
  SetEntry(Table, toFLOOR, EvalWholeNumber<FloorToLargeInt>);
  SetEntry(Table, toLOG, EvalGuarded<Log>);
  SetEntry(Table, toLOG10, EvalGuarded<Log10>);
  SetEntry(Table, toPI, EvalPi);
  SetEntry(Table, toPOWER, EvalPower);
  SetEntry(Table, toRADIANS, EvalUnchecked<Radians>);
  SetEntry(Table, toRAND, EvalRand);
  SetEntry(Table, toROUND, EvalRoundOrTruncate<true>);
  SetEntry(Table, toSIGN, EvalSign);
  SetEntry(Table, toSIN, EvalUnchecked<Sin>);
  SetEntry(Table, toSQRT, EvalUnchecked<Sqrt>);
  SetEntry(Table, toTAN, EvalUnchecked<Tan>);
  SetEntry(Table, toTRUNCATE, EvalRoundOrTruncate<false>);
}

}  // namespace zdb::evalfunc
