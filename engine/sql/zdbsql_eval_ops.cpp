// The operator entries of the evaluator (toADD..toSUBINTERVAL): arithmetic on numbers, text, bytes,
// dates, times and intervals, chosen by the operands' types; the comparisons, the logic and the
// predicates are in zdbsql_eval_ops_pred.cpp.
//
// Whole-number +, - and * are checked: a sum, difference or product that does not fit 32 bits (SmallInt
// and Integer operands) or 64 bits (a BigInt operand) raises the value error 1011 instead of wrapping
// into a plausible wrong number. Decimal arithmetic runs on the scaled integers (value x 10000) in 128
// bits and rounds to the nearest 1/10000, ties to even; a result beyond 64 bits raises 1011 too.
//
// Division and MOD by zero give NULL in both NULL modes, intervals included; the smallest integer MOD
// -1 gives 0 (the machine's division would trap). A Float result that overflows raises the host's
// floating-point error (EZDBRuntimeError), as the Float functions do.

#include <cmath>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_eval.h"
#include "engine/sql/zdbsql_eval_ops.h"

namespace zdb {

namespace {

using eval_ops::IsSmallWhole;
using eval_ops::IsWhole;

// Only these three share NumericArith. Division and MOD stay apart because a zero divisor gives
// NULL there, and because two whole numbers divide into a Float.
enum class TArith { Add, Sub, Mul };

// Rebuilds the failed computation for the error text, for example "2147483647 + 1". NumericArith
// calls it only once an overflow is known, so ordinary rows build no strings.
String OpText(const String& Left, TArith Op, const String& Right) {
  return Left + (Op == TArith::Add ? u" + " : Op == TArith::Sub ? u" - " : u" * ") + Right;
}

// n / d rounded to the nearest whole number, ties to even; d != 0.
__int128 DivRoundEven(__int128 n, __int128 d) {
  // With the sign moved to n, the remainder fix and the tie test below may both count on d > 0.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // C++ division cuts toward zero, so a negative n can leave a negative remainder: -7 / 2 gives q
  // = -3 and r = -1, which the next step turns into q = -4 and r = 1.
  __int128 q = n / d;
  __int128 r = n % d;
  if (r < 0) {  // toward minus infinity, so that the remainder is 0 <= r < d
    q -= 1;
    r += d;
  }
  // Comparing 2r with d finds the half without fractions. 5 / 2 has q = 2, r = 1, a tie on an even
  // q, and stays 2; 7 / 2 has q = 3, a tie on an odd q, and becomes 4; -5 / 2 has q = -3 after the
  // fix and becomes -2.
  const __int128 twice = 2 * r;
  if (twice > d || (twice == d && (q & 1) != 0)) q += 1;
  return q;
}

// Floating-point results: an overflow or an invalid operation is the host's floating-point error, as
// the built-in functions raise it, never an infinity or NaN stored in a row.
void StoreDouble(TZDBExprToken& Token, double Value) {
  // Both tests come before the result is touched, so a failed computation writes nothing into it.
  if (std::isnan(Value)) throw EZDBRuntimeError(u"Invalid floating point operation");
  if (std::isinf(Value)) throw EZDBRuntimeError(u"Floating point overflow");
  TZDBExprEvaluator::Result(Token).SetAsDouble(Value);
}

// Stores a scaled Decimal computed in 128 bits; beyond 64 bits is a range error.
void StoreScaled(TZDBExprToken& Token, __int128 Scaled) {
  // The limits are compared in 128 bits. The cast below keeps the value only because this test has
  // run; without it the upper bits would be dropped silently.
  if (Scaled > INT64_MAX || Scaled < INT64_MIN) TZDBExprEvaluator::RaiseValueError(Token, u"Decimal result");
  TZDBExprEvaluator::Result(Token).SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(Scaled)));
}

// The numeric pairs of +, - and *; false when the pair is not numeric.
bool NumericArith(TZDBExprToken& Token, const TZDBValue& L, int32_t LT, const TZDBValue& R, int32_t RT, TArith Op) {
  // The pairs are tried from narrow to wide: two small whole numbers, whole numbers with a BigInt,
  // a pair with a Float, and last a pair with a Decimal. LT and RT come from the caller and may
  // differ from the values' own types, because an operand of type None is given the other's type.
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  if (IsSmallWhole(LT) && IsSmallWhole(RT)) {
    const int32_t a = L.GetAsInteger(), b = R.GetAsInteger();
    int32_t r = 0;
    // The builtin returns true when the exact result does not fit, and r then holds the wrapped
    // value. The error must therefore be raised before r is stored.
    const bool overflow = Op == TArith::Add   ? __builtin_add_overflow(a, b, &r)
                          : Op == TArith::Sub ? __builtin_sub_overflow(a, b, &r)
                                              : __builtin_mul_overflow(a, b, &r);
    if (overflow) TZDBExprEvaluator::RaiseValueError(Token, OpText(IntToText(a), Op, IntToText(b)));
    result.SetAsInteger(r);
    return true;
  }
  // At least one operand is a BigInt here, so 2147483647 + 1 gives 2147483648 instead of the error
  // that two Integers would raise.
  if (IsWhole(LT) && IsWhole(RT)) {
    const int64_t a = L.GetAsLargeInt(), b = R.GetAsLargeInt();
    int64_t r = 0;
    const bool overflow = Op == TArith::Add   ? __builtin_add_overflow(a, b, &r)
                          : Op == TArith::Sub ? __builtin_sub_overflow(a, b, &r)
                                              : __builtin_mul_overflow(a, b, &r);
    if (overflow) TZDBExprEvaluator::RaiseValueError(Token, OpText(Int64ToText(a), Op, Int64ToText(b)));
    result.SetAsLargeInt(r);
    return true;
  }
  const bool lNumber = IsWhole(LT) || LT == DataTypeFloat || LT == DataTypeDecimal;
  const bool rNumber = IsWhole(RT) || RT == DataTypeFloat || RT == DataTypeDecimal;
  // Nothing has been stored at this point, so the caller can go on to its own cases for text,
  // dates and intervals.
  if (!lNumber || !rNumber) return false;
  // One Float makes the whole computation a Float one, even against a Decimal, so this test has to
  // come before the exact Decimal path.
  if (LT == DataTypeFloat || RT == DataTypeFloat) {
    const double a = L.GetAsDouble(), b = R.GetAsDouble();
    StoreDouble(Token, Op == TArith::Add ? a + b : Op == TArith::Sub ? a - b : a * b);
    return true;
  }
  // Decimal with a whole number or a Decimal, on the scaled integers.
  const __int128 a = LT == DataTypeDecimal ? __int128{L.GetAsCurrency().Raw} : __int128{L.GetAsLargeInt()};
  const __int128 b = RT == DataTypeDecimal ? __int128{R.GetAsCurrency().Raw} : __int128{R.GetAsLargeInt()};
  // Addition and subtraction need both sides on the same scale: 1.5 + 2 becomes 15000 + 20000 =
  // 35000, which is 3.5. A 64-bit number times 10000 stays far inside 128 bits.
  const __int128 sa = LT == DataTypeDecimal ? a : a * Currency::Scale;
  const __int128 sb = RT == DataTypeDecimal ? b : b * Currency::Scale;
  switch (Op) {
    case TArith::Add:
      StoreScaled(Token, sa + sb);
      break;
    case TArith::Sub:
      StoreScaled(Token, sa - sb);
      break;
    case TArith::Mul:
      // The product of two scaled numbers carries the scale twice, so one factor is divided out:
      // 1.5 * 2.5 is 15000 * 25000 = 375000000, then 37500, which is 3.75. With only one Decimal
      // the unscaled a and b are used, the scale occurs once and the product is exact: 2 * 1.5 is
      // 2 * 15000 = 30000.
      if (LT == DataTypeDecimal && RT == DataTypeDecimal)
        StoreScaled(Token, DivRoundEven(a * b, Currency::Scale));
      else
        StoreScaled(Token, a * b);  // the whole number times the scaled Decimal
      break;
  }
  return true;
}

// Type is passed in because the caller may have replaced a None type, while the sub-type that
// marks a CLOB is read from the value itself.
bool IsText(const TZDBValue& V, int32_t Type) {
  return Type == DataTypeCharacter || (Type == DataTypeLargeObject && V.GetSubType() == SubTypeClob);
}

// Numeric pairs go to NumericArith; for the rest the left operand's type picks the case and the
// right one's type the variant within it. A pair without a variant, such as a Time plus a
// year-month interval, leaves the result as it was.
void Add(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  TZDBValue* r = E.Operand(Token.GetRightToken());
  // A missing operand value leaves the result untouched, which is not the same as the NULL stored
  // on the next line.
  if (l == nullptr || r == nullptr) return;
  if (E.TestNull(l) || E.TestNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  int32_t lt = l->GetDataType(), rt = r->GetDataType();
  // An operand without a type takes the type of the other, so None with Integer is computed as
  // Integer with Integer. This must happen before NumericArith, which goes by these two variables.
  if (lt == DataTypeNone) lt = rt;
  if (rt == DataTypeNone) rt = lt;
  if (NumericArith(Token, *l, lt, *r, rt, TArith::Add)) return;
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  switch (lt) {
    case DataTypeCharacter:
      result.SetAsString(l->GetAsString() + r->GetAsString());
      return;
    case DataTypeByte: {
      // The left bytes go into a local buffer that then grows, so the left operand keeps its own
      // content.
      TZDBBytes bytes = l->GetAsBytes();
      const TZDBBytes right = r->GetAsBytes();
      bytes.insert(bytes.end(), right.begin(), right.end());
      result.SetAsBytes(bytes);
      return;
    }
    case DataTypeLargeObject:
      // A CLOB is joined as text and other large objects byte by byte.
      if (IsText(*l, lt)) {
        result.SetAsString(l->GetAsString() + r->GetAsString());
      } else {
        TZDBBytes bytes = l->GetAsBytes();
        const TZDBBytes right = r->GetAsBytes();
        bytes.insert(bytes.end(), right.begin(), right.end());
        result.SetAsBytes(bytes);
      }
      return;
    // A year-month interval moves a Date to another Date. A day-time interval may carry hours, so
    // the Date is first turned into a Timestamp and the result is a Timestamp as well.
    case DataTypeDate:
      if (rt == DataTypeYearMonthInterval)
        result.SetAsDate(AddYearMonthIntervalToDate(l->GetAsDate(), r->GetAsYearMonthInterval(), r->GetSubType()));
      else if (rt == DataTypeDayTimeInterval)
        result.SetAsTimeStamp(
            AddDayTimeIntervalToTimestamp(DateToTimestamp(l->GetAsDate()), r->GetAsDayTimeInterval(), r->GetSubType()));
      return;
    case DataTypeTime:
      if (rt == DataTypeDayTimeInterval)
        result.SetAsTime(AddDayTimeIntervalToTime(l->GetAsTime(), r->GetAsDayTimeInterval(), r->GetSubType()));
      return;
    case DataTypeTimestamp:
      if (rt == DataTypeYearMonthInterval)
        result.SetAsTimeStamp(
            AddYearMonthIntervalToTimestamp(l->GetAsTimeStamp(), r->GetAsYearMonthInterval(), r->GetSubType()));
      else if (rt == DataTypeDayTimeInterval)
        result.SetAsTimeStamp(
            AddDayTimeIntervalToTimestamp(l->GetAsTimeStamp(), r->GetAsDayTimeInterval(), r->GetSubType()));
      return;
    // Year-month intervals are counted in 32 bits and day-time intervals in 64, so each kind has
    // its own checked sum in its own width.
    case DataTypeYearMonthInterval: {
      int32_t sum = 0;
      if (__builtin_add_overflow(l->GetAsYearMonthInterval(), r->GetAsYearMonthInterval(), &sum))
        TZDBExprEvaluator::RaiseValueError(Token, u"interval sum");
      result.SetAsYearMonthInterval(sum);
      return;
    }
    case DataTypeDayTimeInterval: {
      int64_t sum = 0;
      if (__builtin_add_overflow(l->GetAsDayTimeInterval(), r->GetAsDayTimeInterval(), &sum))
        TZDBExprEvaluator::RaiseValueError(Token, u"interval sum");
      result.SetAsDayTimeInterval(sum);
      return;
    }
    default:
      return;
  }
}

// Follows the same steps as Add, but has no cases for text, bytes or large objects. Two dates,
// times or timestamps give a day-time interval, while taking an interval from one of them gives a
// moved date, time or timestamp.
void Sub(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (l == nullptr || r == nullptr) return;
  if (E.TestNull(l) || E.TestNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  int32_t lt = l->GetDataType(), rt = r->GetDataType();
  if (lt == DataTypeNone) lt = rt;
  if (rt == DataTypeNone) rt = lt;
  if (NumericArith(Token, *l, lt, *r, rt, TArith::Sub)) return;
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  // Two sub-types are in play: the token's gives the form of an interval that results from two
  // points in time, while r's own tells how to read an interval being subtracted.
  const int32_t resultSubType = Token.GetSubType();
  switch (lt) {
    // Two dates give a day-time interval here; their difference in years and months is made in
    // SubInterval.
    case DataTypeDate:
      if (rt == DataTypeDate)
        result.SetAsDayTimeInterval(SubtractDatesDayTime(l->GetAsDate(), r->GetAsDate(), resultSubType));
      else if (rt == DataTypeYearMonthInterval)
        result.SetAsDate(SubtractYearMonthIntervalFromDate(l->GetAsDate(), r->GetAsYearMonthInterval(), r->GetSubType()));
      else if (rt == DataTypeDayTimeInterval)
        result.SetAsTimeStamp(SubtractDayTimeIntervalFromTimestamp(DateToTimestamp(l->GetAsDate()),
                                                                   r->GetAsDayTimeInterval(), r->GetSubType()));
      return;
    case DataTypeTime:
      if (rt == DataTypeTime)
        result.SetAsDayTimeInterval(SubtractTimes(l->GetAsTime(), r->GetAsTime(), resultSubType));
      else if (rt == DataTypeDayTimeInterval)
        result.SetAsTime(SubtractDayTimeIntervalFromTime(l->GetAsTime(), r->GetAsDayTimeInterval(), r->GetSubType()));
      return;
    case DataTypeTimestamp:
      if (rt == DataTypeTimestamp)
        result.SetAsDayTimeInterval(SubtractTimestamps(l->GetAsTimeStamp(), r->GetAsTimeStamp(), resultSubType));
      else if (rt == DataTypeYearMonthInterval)
        result.SetAsTimeStamp(
            SubtractYearMonthIntervalFromTimestamp(l->GetAsTimeStamp(), r->GetAsYearMonthInterval(), r->GetSubType()));
      else if (rt == DataTypeDayTimeInterval)
        result.SetAsTimeStamp(
            SubtractDayTimeIntervalFromTimestamp(l->GetAsTimeStamp(), r->GetAsDayTimeInterval(), r->GetSubType()));
      return;
    // A negative difference is an ordinary result; only one that leaves the interval's width
    // raises the error.
    case DataTypeYearMonthInterval: {
      int32_t difference = 0;
      if (__builtin_sub_overflow(l->GetAsYearMonthInterval(), r->GetAsYearMonthInterval(), &difference))
        TZDBExprEvaluator::RaiseValueError(Token, u"interval difference");
      result.SetAsYearMonthInterval(difference);
      return;
    }
    case DataTypeDayTimeInterval: {
      int64_t difference = 0;
      if (__builtin_sub_overflow(l->GetAsDayTimeInterval(), r->GetAsDayTimeInterval(), &difference))
        TZDBExprEvaluator::RaiseValueError(Token, u"interval difference");
      result.SetAsDayTimeInterval(difference);
      return;
    }
    default:
      return;
  }
}

// Here the token's data type, not only the operands, decides the kind of interval: the same two
// dates can give a year-month or a day-time difference. Operands that do not fit the wanted kind
// leave the result untouched.
void SubInterval(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (l == nullptr || r == nullptr) return;
  if (E.TestNull(l) || E.TestNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  const int32_t lt = l->GetDataType(), rt = r->GetDataType();
  const int32_t subType = Token.GetSubType();
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  const bool yearMonth = Token.GetDataType() == DataTypeYearMonthInterval;
  if (Token.GetDataType() != DataTypeYearMonthInterval && Token.GetDataType() != DataTypeDayTimeInterval) return;
  // Times of day have no years or months, so a year-month difference of two Times stores nothing.
  if (lt == DataTypeTime && rt == DataTypeTime) {
    if (!yearMonth) result.SetAsDayTimeInterval(SubtractTimes(l->GetAsTime(), r->GetAsTime(), subType));
    return;
  }
  // Only the day-time difference needs the time of day. Two timestamps with a year-month result go
  // on to the date path below.
  if (lt == DataTypeTimestamp && rt == DataTypeTimestamp && !yearMonth) {
    result.SetAsDayTimeInterval(SubtractTimestamps(l->GetAsTimeStamp(), r->GetAsTimeStamp(), subType));
    return;
  }
  const bool datesLeft = lt == DataTypeDate || lt == DataTypeTimestamp;
  // A Timestamp minus a Date passes, but a Date minus a Timestamp does not: a Timestamp on the
  // right is accepted only beside one on the left.
  const bool datesRight = rt == DataTypeDate || (rt == DataTypeTimestamp && lt == DataTypeTimestamp);
  if (!datesLeft || !datesRight) return;
  // Timestamps are read as dates here, so their time of day has no part in the difference.
  const int32_t a = l->GetAsDate(), b = r->GetAsDate();
  if (yearMonth)
    result.SetAsYearMonthInterval(SubtractDatesYearMonth(a, b, subType));
  else
    result.SetAsDayTimeInterval(SubtractDatesDayTime(a, b, subType));
}

void Mul(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (l == nullptr || r == nullptr) return;
  if (E.TestNull(l) || E.TestNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  int32_t lt = l->GetDataType(), rt = r->GetDataType();
  if (lt == DataTypeNone) lt = rt;
  if (rt == DataTypeNone) rt = lt;
  if (NumericArith(Token, *l, lt, *r, rt, TArith::Mul)) return;
  // What remains is an interval on the left times a whole number on the right; a Float or Decimal
  // factor stores nothing.
  if (!IsWhole(rt)) return;
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  if (lt == DataTypeYearMonthInterval)
    result.SetAsYearMonthInterval(
        MultiplyYearMonthInterval(l->GetAsYearMonthInterval(), l->GetSubType(), r->GetAsLargeInt()));
  else if (lt == DataTypeDayTimeInterval)
    result.SetAsDayTimeInterval(MultiplyDayTimeInterval(l->GetAsDayTimeInterval(), l->GetSubType(), r->GetAsLargeInt()));
}

// Whether a numeric divisor reads as zero.
bool IsZero(const TZDBValue& V, int32_t Type) {
  // A Decimal is tested on its scaled integer, so 0.0001, stored as 1, is not zero. For a Float,
  // negative zero equals 0.0 and counts as zero too. The default reads a whole number, so callers
  // must rule out non-numeric types first.
  switch (Type) {
    case DataTypeFloat:
      return V.GetAsDouble() == 0.0;
    case DataTypeDecimal:
      return V.GetAsCurrency().Raw == 0;
    default:
      return V.GetAsLargeInt() == 0;
  }
}

// Works without NumericArith because two whole numbers give a Float: 7 / 2 is 3.5, not 3. The
// divisor is checked first, for its type and then for zero, and only then does the left type
// choose the computation.
void Div(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (l == nullptr || r == nullptr) return;
  if (E.TestNull(l) || E.TestNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  int32_t lt = l->GetDataType(), rt = r->GetDataType();
  if (lt == DataTypeNone) lt = rt;
  if (rt == DataTypeNone) rt = lt;
  const bool rNumber = IsWhole(rt) || rt == DataTypeFloat || rt == DataTypeDecimal;
  // Must stand before IsZero, which would read a divisor of another type as a whole number.
  if (!rNumber) return;
  // This one test serves the interval, Float and Decimal paths below, and it meets DivRoundEven's
  // condition that d is not 0.
  if (IsZero(*r, rt)) return TZDBExprEvaluator::SetResultNull(Token);
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  if (lt == DataTypeYearMonthInterval || lt == DataTypeDayTimeInterval) {
    if (!IsWhole(rt)) return;
    if (lt == DataTypeYearMonthInterval)
      result.SetAsYearMonthInterval(
          DivideYearMonthInterval(l->GetAsYearMonthInterval(), l->GetSubType(), r->GetAsLargeInt()));
    else
      result.SetAsDayTimeInterval(DivideDayTimeInterval(l->GetAsDayTimeInterval(), l->GetSubType(), r->GetAsLargeInt()));
    return;
  }
  if (IsWhole(lt) && IsWhole(rt)) {
    // No finite check is needed: the divisor is at least 1 in size, so the quotient cannot exceed
    // the dividend. Beyond 2^53 the conversion to double may round an operand.
    result.SetAsDouble(static_cast<double>(l->GetAsLargeInt()) / static_cast<double>(r->GetAsLargeInt()));
    return;
  }
  if (lt == DataTypeFloat || rt == DataTypeFloat) {
    // Only the right operand is known to be numeric so far, so the left one is tested before it is
    // read as a double.
    if ((lt == DataTypeFloat || IsWhole(lt) || lt == DataTypeDecimal))
      StoreDouble(Token, l->GetAsDouble() / r->GetAsDouble());
    return;
  }
  if (lt == DataTypeDecimal || rt == DataTypeDecimal) {
    if (!IsWhole(lt) && lt != DataTypeDecimal) return;
    // Both as scaled integers; the quotient scaled again.
    const __int128 a = lt == DataTypeDecimal ? __int128{l->GetAsCurrency().Raw} : __int128{l->GetAsLargeInt()} * Currency::Scale;
    const __int128 b = rt == DataTypeDecimal ? __int128{r->GetAsCurrency().Raw} : __int128{r->GetAsLargeInt()} * Currency::Scale;
    // The scales of a and b cancel in a quotient, so a is scaled once more beforehand: 1 / 3.0 is
    // 10000 * 10000 / 30000, rounded to 3333, which is 0.3333. The enlarged dividend stays below
    // 2^90. Dividing by a small Decimal can still pass 64 bits, which StoreScaled catches.
    StoreScaled(Token, DivRoundEven(a * Currency::Scale, b));
  }
}

// The remainder takes the sign of the left operand, as in C++: -7 MOD 3 is -1. There is no case
// for Float or Decimal operands, which leave the result untouched. NULLs are tested with
// TestAnyNull here, where the other arithmetic functions use TestNull.
void Mod(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (l == nullptr || r == nullptr) return;
  if (E.TestAnyNull(l) || E.TestAnyNull(r)) return TZDBExprEvaluator::SetResultNull(Token);
  int32_t lt = l->GetDataType(), rt = r->GetDataType();
  if (lt == DataTypeNone) lt = rt;
  if (rt == DataTypeNone) rt = lt;
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  if (IsSmallWhole(lt) && IsSmallWhole(rt)) {
    const int32_t a = l->GetAsInteger(), b = r->GetAsInteger();
    if (b == 0) return TZDBExprEvaluator::SetResultNull(Token);
    // The test for -1 must come before the % operator, because the smallest integer divided by -1
    // has a quotient that does not fit. The answer 0 is exact, since every whole number is
    // divisible by -1.
    result.SetAsInteger(b == -1 ? 0 : a % b);
    return;
  }
  if (IsWhole(lt) && IsWhole(rt)) {
    const int64_t a = l->GetAsLargeInt(), b = r->GetAsLargeInt();
    if (b == 0) return TZDBExprEvaluator::SetResultNull(Token);
    result.SetAsLargeInt(b == -1 ? 0 : a % b);
    return;
  }
  // Intervals use the remainder of their stored counts, with the same guards for 0 and -1 as the
  // whole numbers.
  if (lt == DataTypeYearMonthInterval) {
    const int32_t a = l->GetAsYearMonthInterval(), b = r->GetAsYearMonthInterval();
    if (b == 0) return TZDBExprEvaluator::SetResultNull(Token);
    result.SetAsYearMonthInterval(b == -1 ? 0 : a % b);
  } else if (lt == DataTypeDayTimeInterval) {
    const int64_t a = l->GetAsDayTimeInterval(), b = r->GetAsDayTimeInterval();
    if (b == 0) return TZDBExprEvaluator::SetResultNull(Token);
    result.SetAsDayTimeInterval(b == -1 ? 0 : a % b);
  }
}

// The only operator here with one operand, which is taken from the left token.
void Negate(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* v = E.Operand(Token.GetLeftToken());
  if (v == nullptr) return;
  if (E.TestNull(v)) return TZDBExprEvaluator::SetResultNull(Token);
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  // Each whole type negates in its own width: the most negative value stays as it is.
  switch (v->GetDataType()) {
    case DataTypeSmallInt:
      // The value is widened to int before the minus, so nothing overflows, and the cast back
      // keeps the low 16 bits: 5 gives -5, and -32768 gives -32768 again.
      result.SetAsSmallInt(static_cast<int16_t>(-static_cast<uint16_t>(v->GetAsSmallInt())));
      return;
    case DataTypeInteger:
      // Unsigned subtraction wraps by definition, while negating the smallest signed value
      // directly would be undefined behaviour. The BigInt, Decimal and interval cases use the same
      // form.
      result.SetAsInteger(static_cast<int32_t>(0u - static_cast<uint32_t>(v->GetAsInteger())));
      return;
    case DataTypeBigInt:
      result.SetAsLargeInt(static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(v->GetAsLargeInt())));
      return;
    case DataTypeFloat:
      // Changing the sign cannot make a finite number overflow, so this does not go through
      // StoreDouble.
      result.SetAsDouble(-v->GetAsDouble());
      return;
    case DataTypeDecimal:
      // Negating the scaled integer negates the Decimal exactly, with no rounding: 1.5 is 15000
      // and becomes -15000.
      result.SetAsCurrency(
          Currency::FromRaw(static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(v->GetAsCurrency().Raw))));
      return;
    case DataTypeYearMonthInterval:
      result.SetAsYearMonthInterval(static_cast<int32_t>(0u - static_cast<uint32_t>(v->GetAsYearMonthInterval())));
      return;
    case DataTypeDayTimeInterval:
      result.SetAsDayTimeInterval(
          static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(v->GetAsDayTimeInterval())));
      return;
    default:
      return;
  }
}

}  // namespace

// Gives the function that evaluates an operator, or nullptr for a token operator outside this
// list, so the result has to be tested before it is called. Each comparison is its own instance of
// one template, with its operator fixed at compile time.
TZDBEvalEntry OperatorEntry(TZDBTokenOperator Operator) {
  switch (Operator) {
    case toADD: return Add;
    case toAND: return eval_ops::And;
    case toDIV: return Div;
    case toEQ: return eval_ops::Compare<toEQ>;
    case toGE: return eval_ops::Compare<toGE>;
    case toGT: return eval_ops::Compare<toGT>;
    case toLE: return eval_ops::Compare<toLE>;
    case toLT: return eval_ops::Compare<toLT>;
    case toMOD: return Mod;
    case toMUL: return Mul;
    case toNE: return eval_ops::Compare<toNE>;
    case toNEGATE: return Negate;
    case toNOT: return eval_ops::Not;
    case toOR: return eval_ops::Or;
    case toSUB: return Sub;
    case toSUBINTERVAL: return SubInterval;
    default: return nullptr;
  }
}

}  // namespace zdb
