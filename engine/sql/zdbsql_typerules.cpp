// Type sets, their description, and the rules of operators, predicates, assignments and
// multi-branch expressions.
//
// Operand pairs are admitted only where the evaluator computes them, directly or in the mirrored
// order (interval + Date is computed as Date + interval, integer * interval as interval * integer).
// Pairs that nothing computes are refused here instead of reaching the evaluator and leaving a stale
// result behind: an interval times or divided by an interval, a year-month interval plus a Time, and
// a day-based day-time interval plus a Time.

#include "engine/sql/zdbsql_typerules.h"
#include "engine/sql/zdbsql_typerules_sets.h"
#include "engine/sql/zdbsql_walk.h"

#include <algorithm>

#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

using namespace typesets;

// ---- Token classes ------------------------------------------------------------------------------------

int32_t DT(const TZDBExprToken* t) { return t->GetDataType(); }
bool IsLob(const TZDBExprToken* t) { return DT(t) == DataTypeLargeObject; }
bool IsClob(const TZDBExprToken* t) { return IsLob(t) && t->GetSubType() == SubTypeClob; }
// The codes from SmallInt to Decimal are tested as one contiguous range. DescribeTypeSets lists
// them in the order SmallInt, Integer, BigInt, Float, Decimal; a code inserted between them would
// count as numeric in each rule below.
bool IsNumericType(int32_t dt) { return dt >= DataTypeSmallInt && dt <= DataTypeDecimal; }
bool IsInteger(const TZDBExprToken* t) { return IsExactIntegerType(DT(t)); }
bool IsNumeric(const TZDBExprToken* t) { return IsNumericType(DT(t)); }
bool IsYM(const TZDBExprToken* t) { return DT(t) == DataTypeYearMonthInterval; }
bool IsDTI(const TZDBExprToken* t) { return DT(t) == DataTypeDayTimeInterval; }
bool IsInterval(const TZDBExprToken* t) { return IsYM(t) || IsDTI(t); }
bool IsSingleField(const TZDBExprToken* t) { return kSingleInterval.Matches(*t); }
// A day-time qualifier is a bit mask with one bit per field, so "time-based" means that the Day
// bit is absent: Hour To Second (64+32+16 = 112) qualifies, Day To Hour (128+64 = 192) does not.
bool IsTimeBasedDT(const TZDBExprToken* t) { return IsDTI(t) && (t->GetSubType() & kDay) == 0; }
// Exact match, not a bit test: Day To Hour contains the Day bit but is not a pure day count, and
// DateWithDT depends on that difference.
bool IsDayDT(const TZDBExprToken* t) { return IsDTI(t) && t->GetSubType() == kDay; }

// See CharOrClob: the same for byte strings.
const TZDBTypeSets& ByteOrBlob(const TZDBExprToken* other) { return IsLob(other) ? kBlob : kByte; }

// The right-hand sets of a comparison for a given left operand.
TZDBTypeSets ComparisonRightSets(TZDBTokenOperator op, const TZDBExprToken* left, const TZDBExprToken* right) {
  // Requires a left operand that LeftSets has already admitted. The right token is consulted only
  // to choose between the string sets and the large object sets.
  switch (DT(left)) {
    case DataTypeCharacter:
      // One set or the other is returned, not their union. Data types and sub-types are held in
      // two separate sets, and both VarChar and BLOB use SubTypeVarying, so a merged Char and CLOB
      // set would also let a BLOB match.
      return CharOrClob(right);
    case DataTypeByte:
      return ByteOrBlob(right);
    case DataTypeLargeObject:
      return IsClob(left) ? CharOrClob(right) : ByteOrBlob(right);
    case DataTypeBoolean:
      return kBoolean | kInteger;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // An integer is compared with an interval as a plain count, which needs a single field:
      // Interval Day is accepted here, Interval Day To Hour is not. The two interval cases below
      // mirror this by taking an integer for single fields.
      return kBoolean | kNumeric | kSingleInterval;
    case DataTypeFloat:
    case DataTypeDecimal:
      return kNumeric;
    case DataTypeDate:
      // ValidateBetweenIn checks its pairs as toEQ, so a Date tested with BETWEEN or IN takes the
      // narrower set as well.
      return op == toEQ || op == toNE ? kDate : kDate | kTimestamp;
    case DataTypeTime:
      return kTime;
    case DataTypeTimestamp:
      return kDate | kTimestamp;
    case DataTypeYearMonthInterval:
      switch (left->GetSubType()) {
        case IntervalYear:
          return kInteger | kYMYear;
        case IntervalMonth:
          return kInteger | kYMMonth;
        default:
          return kYMYearMonth;
      }
    case DataTypeDayTimeInterval:
      return IsSingleField(left) ? kInteger | DTOf(left->GetSubType()) : DTOf(left->GetSubType());
    default:
      return {};
  }
}

// The pairs admitted here must stay in step with AddResult and ResultSubType. A pair added here
// alone would pass the check and then be typed 0.
TZDBTypeSets AddRightSets(const TZDBExprToken* left, const TZDBExprToken* right) {
  switch (DT(left)) {
    case DataTypeCharacter:
      return CharOrClob(right);
    case DataTypeByte:
      return ByteOrBlob(right);
    case DataTypeLargeObject:
      return IsClob(left) ? CharOrClob(right) : ByteOrBlob(right);
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      return kNumeric | kSingleInterval;
    case DataTypeFloat:
    case DataTypeDecimal:
      return kNumeric;
    case DataTypeDate:
    case DataTypeTimestamp:
      return kYM | kDT;
    case DataTypeTime:
      return kDTTimeBased;
    case DataTypeYearMonthInterval: {
      TZDBTypeSets result = kDate | kTimestamp | kYM;
      // A bare integer needs one field to count in. Interval Year + 2 is two more years, while for
      // Year To Month the 2 could mean either field.
      return left->GetSubType() == IntervalYearToMonth ? result : result | kInteger;
    }
    case DataTypeDayTimeInterval: {
      TZDBTypeSets result = kDate | kTimestamp | kDT;
      // The Day bit decides: an Hour To Minute interval may be added to a Time, a Day To Minute
      // interval may not. AddResult repeats this test when it types the pair.
      if (IsTimeBasedDT(left)) result = result | kTime;
      return IsSingleField(left) ? result | kInteger : result;
    }
    default:
      return {};
  }
}

// Subtraction has no mirrored form, unlike addition: Date - interval is admitted, but an interval
// on the left takes no Date, Time or Timestamp. The right token is not needed, since no string
// type can be subtracted.
TZDBTypeSets SubRightSets(const TZDBExprToken* left) {
  switch (DT(left)) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
      return kNumeric;
    case DataTypeDate:
      return kDate | kYM | kDT;
    case DataTypeTime:
      return kTime | kDTTimeBased;
    case DataTypeTimestamp:
      return kDate | kTimestamp | kYM | kDT;
    case DataTypeYearMonthInterval:
      return left->GetSubType() == IntervalYearToMonth ? kYM : kInteger | kYM;
    case DataTypeDayTimeInterval:
      return IsSingleField(left) ? kInteger | kDT : kDT;
    default:
      return {};
  }
}

// LeftSets restricts the left side to numbers and single-field intervals, so an interval seen here
// has one count to work on. An integer may multiply an interval but not be divided by one;
// MulResult and DivResult draw the same line.
TZDBTypeSets MulDivModRightSets(TZDBTokenOperator op, const TZDBExprToken* left) {
  if (IsInteger(left)) {
    if (op == toMUL) return kNumeric | kSingleInterval;
    return op == toDIV ? kNumeric : kInteger;
  }
  if (IsNumeric(left)) return kNumeric;  // Float, Decimal (not on the left of MOD)
  // MOD also takes an interval of the same kind, whereas MUL and DIV take a bare integer only.
  // Year and Month may be mixed under MOD, and ResultSubType then combines the two qualifiers.
  if (IsYM(left)) return op == toMOD ? kInteger | kYMYear | kYMMonth : kInteger;
  if (IsDTI(left)) return op == toMOD ? kInteger | kDTSingle : kInteger;
  return {};
}

// First half of the operand check; it looks at the operator alone. Equality takes a wider range of
// left types than the ordering operators, and an operator without a case gets an empty set.
TZDBTypeSets LeftSets(TZDBTokenOperator op) {
  switch (op) {
    case toAND:
    case toOR:
      return kBoolean;
    case toEQ:
    case toNE:
      return kAnyButNull;
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toADD:
      return kOrdered;
    case toSUB:
      return kNumeric | kDate | kTime | kTimestamp | kYM | kDT;
    case toMUL:
    case toDIV:
      return kNumeric | kSingleInterval;
    case toMOD:
      return kInteger | kSingleInterval;
    default:
      return {};
  }
}

// Second half of the operand check. The accepted right types depend on the left type, so the left
// operand has to be checked, and any parameter or NULL constant typed, before this is called.
TZDBTypeSets RightSets(TZDBTokenOperator op, const TZDBExprToken* left, const TZDBExprToken* right) {
  if (IsComparisonOperator(op)) return ComparisonRightSets(op, left, right);
  switch (op) {
    case toAND:
    case toOR:
      return kBoolean;
    case toADD:
      return AddRightSets(left, right);
    case toSUB:
      return SubRightSets(left);
    case toMUL:
    case toDIV:
    case toMOD:
      return MulDivModRightSets(op, left);
    default:
      return {};
  }
}

// ---- Results ------------------------------------------------------------------------------------------

int32_t NumericResult(int32_t l, int32_t r) {
  // The tests run from the widest type down and the first hit wins: BigInt with Decimal gives
  // Decimal, Decimal with Float gives Float. Two SmallInts fall through to Integer, so SmallInt is
  // not a result type.
  if (l == DataTypeFloat || r == DataTypeFloat) return DataTypeFloat;
  if (l == DataTypeDecimal || r == DataTypeDecimal) return DataTypeDecimal;
  if (l == DataTypeBigInt || r == DataTypeBigInt) return DataTypeBigInt;
  return DataTypeInteger;
}

// A Date can absorb whole days but not hours or smaller fields. Date + Interval Day stays a Date,
// while Date + Interval Day To Hour needs a Timestamp to hold the time part.
int32_t DateWithDT(const TZDBExprToken* interval) { return IsDayDT(interval) ? DataTypeDate : DataTypeTimestamp; }

// Gives the type of an already admitted pair, with 0 for a pair it has no rule for. It tests less
// than AddRightSets does, so it does not replace the operand check.
int32_t AddResult(const TZDBExprToken* l, const TZDBExprToken* r) {
  const int32_t ld = DT(l), rd = DT(r);
  if (ld == DataTypeCharacter) return rd == DataTypeCharacter ? DataTypeCharacter : rd == DataTypeLargeObject ? rd : 0;
  if (ld == DataTypeByte) return rd == DataTypeByte ? DataTypeByte : rd == DataTypeLargeObject ? rd : 0;
  if (ld == DataTypeLargeObject) return DataTypeLargeObject;
  if (IsNumericType(ld) && IsNumericType(rd)) return NumericResult(ld, rd);
  // The integer is a count in the interval's field, so the interval's type wins. Multi-field
  // intervals are not filtered out here; AddRightSets has already refused them.
  if (IsExactIntegerType(ld) && IsInterval(r)) return rd;
  switch (ld) {
    case DataTypeDate:
      if (IsYM(r)) return DataTypeDate;
      return IsDTI(r) ? DateWithDT(r) : 0;
    case DataTypeTime:
      return IsTimeBasedDT(r) ? DataTypeTime : 0;
    case DataTypeTimestamp:
      return IsInterval(r) ? DataTypeTimestamp : 0;
    case DataTypeYearMonthInterval:
      if (IsExactIntegerType(rd) || IsYM(r)) return ld;
      if (rd == DataTypeDate) return DataTypeDate;
      return rd == DataTypeTimestamp ? DataTypeTimestamp : 0;
    case DataTypeDayTimeInterval:
      if (IsExactIntegerType(rd) || IsDTI(r)) return ld;
      if (rd == DataTypeDate) return DateWithDT(l);
      if (rd == DataTypeTime) return IsTimeBasedDT(l) ? DataTypeTime : 0;
      return rd == DataTypeTimestamp ? DataTypeTimestamp : 0;
    default:
      return 0;
  }
}

// Order matters here as it does not for addition. Two points in time give a day-time interval,
// whose qualifier ResultSubType supplies; a point in time minus an interval gives a point in time
// again.
int32_t SubResult(const TZDBExprToken* l, const TZDBExprToken* r) {
  const int32_t ld = DT(l), rd = DT(r);
  if (IsNumericType(ld) && IsNumericType(rd)) return NumericResult(ld, rd);
  switch (ld) {
    case DataTypeDate:
      if (rd == DataTypeDate) return DataTypeDayTimeInterval;
      if (IsYM(r)) return DataTypeDate;
      return IsDTI(r) ? DateWithDT(r) : 0;
    case DataTypeTime:
      if (rd == DataTypeTime) return DataTypeDayTimeInterval;
      return IsTimeBasedDT(r) ? DataTypeTime : 0;
    case DataTypeTimestamp:
      if (rd == DataTypeDate || rd == DataTypeTimestamp) return DataTypeDayTimeInterval;
      return IsInterval(r) ? DataTypeTimestamp : 0;
    case DataTypeYearMonthInterval:
      return IsExactIntegerType(rd) || IsYM(r) ? ld : 0;
    case DataTypeDayTimeInterval:
      return IsExactIntegerType(rd) || IsDTI(r) ? ld : 0;
    default:
      return 0;
  }
}

// Integer * interval and interval * integer both give the interval's type. Two intervals match
// none of the tests and give 0.
int32_t MulResult(const TZDBExprToken* l, const TZDBExprToken* r) {
  const int32_t ld = DT(l), rd = DT(r);
  if (IsNumericType(ld) && IsNumericType(rd)) return NumericResult(ld, rd);
  if (IsExactIntegerType(ld) && IsInterval(r)) return rd;
  if (IsInterval(l) && IsExactIntegerType(rd)) return ld;
  return 0;
}

int32_t DivResult(const TZDBExprToken* l, const TZDBExprToken* r) {
  const int32_t ld = DT(l), rd = DT(r);
  if (IsNumericType(ld) && IsNumericType(rd)) {
    if (ld == DataTypeFloat || rd == DataTypeFloat) return DataTypeFloat;
    if (ld == DataTypeDecimal || rd == DataTypeDecimal) return DataTypeDecimal;
    return DataTypeFloat;  // a true division of two integers
  }
  // Just the interval on the left is covered: Interval Hour / 2 is an Interval Hour, but 2 /
  // Interval Hour has no type.
  if (IsInterval(l) && IsExactIntegerType(rd)) return ld;
  return 0;
}

int32_t ModResult(const TZDBExprToken* l, const TZDBExprToken* r) {
  const int32_t ld = DT(l), rd = DT(r);
  // Two SmallInts give an Integer here too, in line with NumericResult; BigInt on either side
  // gives BigInt.
  if (IsExactIntegerType(ld) && IsExactIntegerType(rd)) return ld == DataTypeBigInt || rd == DataTypeBigInt ? DataTypeBigInt : DataTypeInteger;
  // The remainder of two intervals of one kind is computed on their counts and is of that kind.
  if (IsInterval(l) && (IsExactIntegerType(rd) || rd == ld)) return ld;
  return 0;
}

int32_t ResultDataType(TZDBTokenOperator op, const TZDBExprToken* l, const TZDBExprToken* r) {
  if (op == toAND || op == toOR || IsComparisonOperator(op)) return DataTypeBoolean;
  switch (op) {
    case toADD:
      return AddResult(l, r);
    case toSUB:
      return SubResult(l, r);
    case toMUL:
      return MulResult(l, r);
    case toDIV:
      return DivResult(l, r);
    case toMOD:
      return ModResult(l, r);
    default:
      return 0;
  }
}

// Two day-time qualifiers together span every field from the larger one down to the smaller one
// (Day with Minute is Day To Minute, not a set of two separate fields).
int32_t CombineQualifiers(int32_t dataType, int32_t a, int32_t b) {
  // Day (128) with Minute (32) gives bits = 160. The highest bit is 128 and the lowest 32, so the
  // result is 256 - 32 = 224, which is Day To Minute with the Hour bit (64) filled in. Year-month
  // qualifiers are simply united.
  int32_t bits = a | b;
  if (dataType != DataTypeDayTimeInterval || bits == 0) return bits;
  // Zero has returned above; without that, this search for the highest field would shift down to 0
  // and not end.
  int32_t high = kDay;
  while ((bits & high) == 0) high >>= 1;
  // In two's complement, bits & -bits leaves the lowest set bit, here the smallest field of either
  // operand.
  int32_t low = bits & -bits;
  return (high << 1) - low;
}

// Companion of ResultDataType and called with the same operands. The tests are ordered: strings
// and large objects first, then an integer beside an interval, then an interval on the left, and
// finally the differences of two points in time.
int32_t ResultSubType(TZDBTokenOperator op, const TZDBExprToken* l, const TZDBExprToken* r) {
  const int32_t ld = DT(l);
  if (op == toADD && (ld == DataTypeCharacter || ld == DataTypeByte))
    return IsLob(r) ? r->GetSubType() : (l->GetSubType() & r->GetSubType());
  if (op == toADD && ld == DataTypeLargeObject) return l->GetSubType();
  // The integer brings no qualifier, so 2 * Interval Hour keeps the Hour qualifier. With a number
  // on the right the result is numeric and has sub-type 0.
  if ((op == toADD || op == toMUL) && IsExactIntegerType(ld)) return IsInterval(r) ? r->GetSubType() : 0;
  if ((op == toADD || op == toSUB || op == toMUL || op == toDIV || op == toMOD) && IsInterval(l)) {
    return IsInterval(r) && DT(r) == ld ? CombineQualifiers(ld, l->GetSubType(), r->GetSubType()) : l->GetSubType();
  }
  // The operands carry no qualifier, so it follows from what they can differ in: Date - Date in
  // days (128), Time - Time from Hour to MSecond (64+32+16+8 = 120), and a Timestamp minus a Date
  // or Timestamp in all five fields (248).
  if (op == toSUB) {
    const int32_t rd = DT(r);
    if (ld == DataTypeDate && rd == DataTypeDate) return kDay;
    if (ld == DataTypeTime && rd == DataTypeTime) return kHour | kMinute | kSecond | kMSecond;
    if (ld == DataTypeTimestamp && (rd == DataTypeDate || rd == DataTypeTimestamp))
      return kDay | kHour | kMinute | kSecond | kMSecond;
  }
  return 0;
}

}  // namespace

// Performs no checks: the pair must have passed CheckOperands, and a NULL constant must still
// carry its borrowed type. The data type is set first because the length and scale steps below
// read it back from the node.
void TypeBinaryResult(TZDBExprToken& node, TZDBTokenOperator op, const TZDBExprToken* l, const TZDBExprToken* r) {
  node.SetDataType(ResultDataType(op, l, r));
  node.SetSubType(ResultSubType(op, l, r));
  const int32_t ld = DT(l), rd = DT(r);
  // A concatenation keeps the collation of its left operand, even if the right one has another.
  // Other results, comparisons of strings included, get 0.
  node.Collation = op == toADD && (ld == DataTypeCharacter || IsClob(l)) ? l->Collation : 0;
  auto stringLike = [](int32_t dt) {
    return dt == DataTypeCharacter || dt == DataTypeByte || dt == DataTypeLargeObject;
  };
  // Char(10) + VarChar(20) gets length 30. The operand types are tested as well as the operator,
  // because toADD also serves numbers, dates and intervals, whose lengths must not be added.
  if (op == toADD && stringLike(ld) && stringLike(rd)) {
    // Concatenation: room for both; Byte results are sized like Char ones.
    node.SetLength(l->GetLength() + r->GetLength());
  } else if (node.GetDataType() == DataTypeCharacter) {
    node.SetLength(std::max(l->GetLength(), r->GetLength()));
  }
  // The larger scale is used for each arithmetic operator, multiplication included: scale 2 times
  // scale 4 gives scale 4, not 6.
  if (node.GetDataType() == DataTypeDecimal) node.SetScale(std::max(l->GetScale(), r->GetScale()));
}

namespace {

// ---- Pieces of the node work -----------------------------------------------------------------------------

const String kNoRowValues = u"row values not allowed";
const String kCannotInfer = u"dynamic parameter type cannot be inferred";
const String kMemberCount = u"invalid number of row value members specified";

// Without standard null behaviour a NULL constant operand takes the other operand's type while the
// operands are checked and the node typed, and is untyped again afterwards, also on error.
class TNullConstantTyping {
 public:
  // The operands must outlive this object, and whatever needs the borrowed type must run within
  // its scope. If both operands are NULL constants, each copies the other and both are reset at
  // the end.
  TNullConstantTyping(TZDBTypeRuleHost& host, TZDBExprToken* l, TZDBExprToken* r) {
    if (host.GetStandardNullBehavior()) return;
    if (l->GetNullConstant()) {
      l->AssignType(*r);
      FLeft = l;
    }
    if (r->GetNullConstant()) {
      r->AssignType(*l);
      FRight = r;
    }
  }
  ~TNullConstantTyping() {
    // The pointers are set only for tokens typed by the constructor, so other operands, and both
    // operands under standard null behaviour, keep their types.
    for (TZDBExprToken* t : {FLeft, FRight}) {
      if (t != nullptr) {
        t->SetDataType(0);
        t->SetSubType(0);
        t->SetLength(0);
        t->SetScale(0);
        t->Collation = 0;
      }
    }
  }
  // A copy would untype the operands when the first of the two objects ended, while the other one
  // still relied on their types.
  TNullConstantTyping(const TNullConstantTyping&) = delete;
  TNullConstantTyping& operator=(const TNullConstantTyping&) = delete;

 private:
  TZDBExprToken* FLeft = nullptr;
  TZDBExprToken* FRight = nullptr;
};

// Only a parameter still without a type takes one: in IN and BETWEEN lists the parameters were typed
// from the first known argument before the pairs are compared.
bool IsUntypedParam(const TZDBExprToken* t) { return IsDynParam(t) && t->GetDataType() == DataTypeNone; }

void TypeParamsFromEachOther(TZDBTypeRuleHost& host, TZDBExprToken* l, TZDBExprToken* r) {
  // Both flags are read before either token changes; once the left parameter had a type, a second
  // look could no longer tell that neither side had one to give.
  const bool lp = IsUntypedParam(l), rp = IsUntypedParam(r);
  if (lp && rp) host.RaiseInvalid(l, kCannotInfer);
  if (lp) GiveDynParamType(l, *r);
  if (rp) GiveDynParamType(r, *l);
}

void CheckOperands(TZDBTypeRuleHost& host, TZDBTokenOperator op, TZDBExprToken* l, TZDBExprToken* r) {
  // The left check has to come first, since RightSets chooses its sets by the left operand's type.
  CheckType(host, l, LeftSets(op));
  CheckType(host, r, RightSets(op, l, r));
}

// The difference of two date or time values written with an interval qualifier: the node's own type
// (set by the parser) is the result and picks the accepted operands.
void CheckSubInterval(TZDBTypeRuleHost& host, TZDBExprToken& node, TZDBExprToken* l, TZDBExprToken* r) {
  // Here timeBased refers to the qualifier of the requested result. Two Time values may be
  // subtracted as Hour To Minute, but not as Day To Hour, because a Time holds no days.
  const bool timeBased = IsTimeBasedDT(&node);
  CheckType(host, l, timeBased ? kDate | kTime | kTimestamp : kDate | kTimestamp);
  switch (DT(l)) {
    case DataTypeDate:
      CheckType(host, r, kDate);
      break;
    case DataTypeTime:
      CheckType(host, r, kTime);
      break;
    default:
      // Reached with a Timestamp on the left. The right side may be a Time only when the requested
      // qualifier has no Day field.
      CheckType(host, r, timeBased ? kDate | kTime | kTimestamp : kDate | kTimestamp);
      break;
  }
}

void CheckEachRowMember(TZDBTypeRuleHost& host, TZDBExprToken* l, TZDBExprToken* r,
                        void (*check)(TZDBTypeRuleHost&, TZDBTokenOperator, TZDBExprToken*, TZDBExprToken*),
                        TZDBTokenOperator op) {
  const TZDBExprTokens lm = RowValueMembers(l), rm = RowValueMembers(r);
  // Must precede the loop, which indexes both lists by the length of the left one.
  if (lm.size() != rm.size()) host.RaiseInvalid(r, kMemberCount);
  for (size_t i = 0; i < lm.size(); ++i) check(host, op, lm[i], rm[i]);
}

void TypeAndCheckComparisonOperands(TZDBTypeRuleHost& host, TZDBTokenOperator op, TZDBExprToken* l,
                                    TZDBExprToken* r) {
  // The parameters are typed before the NULL constants borrow their types, so a parameter's type
  // does not come from a borrowed one. The borrowing ends on return, which suits callers that need
  // the check alone; ValidateBinaryOperator needs the types longer and repeats these steps itself.
  TypeParamsFromEachOther(host, l, r);
  TNullConstantTyping nulls(host, l, r);
  CheckOperands(host, op, l, r);
}

// The first argument that is not a dynamic parameter gives the others their type.
void TypeParamsFromFirstKnown(TZDBTypeRuleHost& host, TZDBExprToken& node) {
  // The tested value is searched along with the list: in ? IN (1, 2) the parameter takes the type
  // of 1, and in x IN (?, 5) it takes the type of x.
  TZDBExprToken* source = nullptr;
  for (int32_t i = 0; i < node.GetNumArguments() && source == nullptr; ++i) {
    if (!IsDynParam(node.GetArgument(i))) source = node.GetArgument(i);
  }
  // RaiseInvalid must not return, as the lines below use source without a test. The node needs at
  // least one argument, which ValidateBetweenIn makes sure of.
  if (source == nullptr) host.RaiseInvalid(node.GetArgument(0), kCannotInfer);
  if (IsRowValue(source)) return;  // members are typed by the row-wise comparison
  for (int32_t i = 0; i < node.GetNumArguments(); ++i) {
    if (IsDynParam(node.GetArgument(i))) GiveDynParamType(node.GetArgument(i), *source);
  }
}

// The token is its own partner here: a large object is held against the CLOB set and other types
// against the Char set, so a BLOB is refused without merging the two sets.
void CheckStringOrClob(TZDBTypeRuleHost& host, TZDBExprToken* t) { CheckType(host, t, CharOrClob(t)); }

void ValidateArguments(TZDBTypeRuleHost& host, TZDBExprToken& node, bool rowValuesAllowed) {
  for (int32_t i = 0; i < node.GetNumArguments(); ++i) {
    TZDBExprToken* arg = node.GetArgument(i);
    if (arg == nullptr) continue;
    // Validated before the checks, so that the rules in the callers read types that have been
    // worked out. Absent arguments are skipped.
    host.ValidateToken(arg);
    if (!rowValuesAllowed) CheckNotRowValue(host, arg);
    CheckNotArrayRef(host, arg);
  }
}

void ValidateContains(TZDBTypeRuleHost& host, TZDBExprToken& node) {
  ValidateArguments(host, node, false);
  TZDBExprToken* column = node.GetArgument(0);
  TZDBExprToken* words = node.GetArgument(1);
  // A parameter for the search words becomes a VarChar of length 0 instead of taking the column's
  // type, which would be wrong for a CLOB column holding far more than the words.
  if (IsDynParam(words)) GiveDynParamType(words, DataTypeCharacter, SubTypeVarying, 0);
  host.CheckKind(column, {ttCOLUMNREF});
  CheckStringOrClob(host, column);
  CheckStringOrClob(host, words);
  // Asked last, when the token is known to be a column reference of a string or CLOB type.
  if (!host.HasTextIndex(column)) {
    host.RaiseInvalid(column,
                      u"CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a matching "
                      u"collation");
  }
}

void ValidateLike(TZDBTypeRuleHost& host, TZDBExprToken& node) {
  ValidateArguments(host, node, false);
  TZDBExprToken* value = node.GetArgument(0);
  TZDBExprToken* pattern = node.GetArgument(1);
  const bool vp = IsDynParam(value), pp = IsDynParam(pattern);
  // Two parameters are refused before either is typed. A lone pattern parameter copies the type of
  // the value, whereas a lone value parameter becomes a VarChar whatever the pattern is.
  if (vp && pp) host.RaiseInvalid(value, kCannotInfer);
  if (pp) GiveDynParamType(pattern, *value);
  if (vp) GiveDynParamType(value, DataTypeCharacter, SubTypeVarying, 0);
  CheckStringOrClob(host, value);
  CheckStringOrClob(host, pattern);
  if (node.GetNumArguments() > 2 && node.GetArgument(2) != nullptr) {
    TZDBExprToken* escape = node.GetArgument(2);
    host.CheckKind(escape, {ttCONST});
    CheckStringOrClob(host, escape);
    // The limit is an upper one: a constant of one character passes, and so does an empty one.
    if (escape->TokenConstant.size() > 1) host.RaiseInvalid(escape, u"only a single character allowed");
  }
}

void ValidateBetweenIn(TZDBTypeRuleHost& host, TZDBExprToken& node) {
  ValidateArguments(host, node, true);
  // An empty argument list has nothing to infer or compare, and TypeParamsFromFirstKnown may not
  // be called with one. ValidatePredicate still types the node as Boolean.
  if (node.GetNumArguments() == 0) return;
  TypeParamsFromFirstKnown(host, node);
  // Argument 0 is paired with each of the others, the bounds of BETWEEN included; the others are
  // not compared among themselves. CheckComparison handles row values and lets a NULL borrow a
  // type for its own pair only.
  for (int32_t i = 1; i < node.GetNumArguments(); ++i) CheckComparison(host, toEQ, node.GetArgument(0), node.GetArgument(i));
}

// True only for a strict step up, so equal types and narrowing give false. Float has no wider
// type, and Decimal widens to Float alone.
bool IsWidening(int32_t from, int32_t to) {
  switch (from) {
    case DataTypeSmallInt:
      return to == DataTypeInteger || to == DataTypeBigInt || to == DataTypeFloat || to == DataTypeDecimal;
    case DataTypeInteger:
      return to == DataTypeBigInt || to == DataTypeFloat || to == DataTypeDecimal;
    case DataTypeBigInt:
      return to == DataTypeFloat || to == DataTypeDecimal;
    case DataTypeDecimal:
      return to == DataTypeFloat;
    default:
      return false;
  }
}

// Folds one branch into the type gathered so far, so the node can grow but not shrink. Checks
// nothing: UnifyBranches must have accepted the branch first.
void Widen(TZDBExprToken& node, const TZDBExprToken& branch) {
  const int32_t nd = node.GetDataType(), bd = branch.GetDataType();
  if ((nd == DataTypeCharacter || nd == DataTypeByte) && bd == nd) {
    // Taken before AssignType can replace the node's type. Char(5) with a VarChar(3) branch
    // becomes a VarChar, yet must keep length 5.
    const int32_t length = std::max(node.GetLength(), branch.GetLength());
    if (node.GetSubType() != SubTypeVarying && branch.GetSubType() == SubTypeVarying) node.AssignType(branch);
    node.SetLength(length);
  } else if (nd == DataTypeCharacter && IsClob(&branch)) {
    node.AssignType(branch);
  } else if (nd == DataTypeByte && bd == DataTypeLargeObject) {
    node.AssignType(branch);
  } else if (IsWidening(nd, bd)) {
    node.AssignType(branch);
  } else if (nd == DataTypeDecimal) {
    // Reached when the branch is not a wider type, so Float has been dealt with above. Decimal of
    // scale 2 with a branch of scale 4 becomes scale 4; an integer branch leaves the data type
    // Decimal.
    node.SetScale(std::max(node.GetScale(), branch.GetScale()));
  }
}

}  // namespace

// ---- Description ------------------------------------------------------------------------------------------

String JoinDescriptionWords(const std::vector<String>& Words) {
  String result;
  // Gives "Date", "Date or Time" and "Date, Time, or Timestamp" for one, two and three words; an
  // empty list gives an empty string.
  for (size_t i = 0; i < Words.size(); ++i) {
    if (i > 0) {
      if (i + 1 < Words.size())
        result += u", ";
      else
        result += Words.size() == 2 ? u" or " : u", or ";
    }
    result += Words[i];
  }
  return result;
}

String DescribeTypeSets(const TZDBTypeSets& Sets) {
  std::vector<String> words;
  const TZDBCodeSet& d = Sets.DataTypes;
  const TZDBCodeSet& s = Sets.SubTypes;
  auto add = [&](bool present, const char16_t* word) {
    if (present) words.emplace_back(word);
  };
  add(d.Has(DataTypeNone), u"NULL");
  // Sub-types have a different meaning for each data type, so they are looked up under the data
  // type they belong to: SubTypeVarying reads VarChar here, VarByte for Byte and BLOB for a large
  // object.
  if (d.Has(DataTypeCharacter)) {
    add(s.Has(SubTypeFixed), u"Char");
    add(s.Has(SubTypeGuid), u"GUID");
    add(s.Has(SubTypeVarying), u"VarChar");
  }
  if (d.Has(DataTypeByte)) {
    add(s.Has(SubTypeFixed), u"Byte");
    add(s.Has(SubTypeGuid), u"GUID");
    add(s.Has(SubTypeVarying), u"VarByte");
  }
  if (d.Has(DataTypeLargeObject)) {
    add(s.Has(SubTypeClob), u"CLOB");
    add(s.Has(SubTypeVarying), u"BLOB");
  }
  static const char16_t* const kPlain[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                           u"Decimal", u"Date",     u"Time",    u"Timestamp"};
  // kPlain is indexed by the distance from DataTypeBoolean, so its order must follow the type
  // codes without a gap up to Timestamp.
  for (int32_t dt = DataTypeBoolean; dt <= DataTypeTimestamp; ++dt) add(d.Has(dt), kPlain[dt - DataTypeBoolean]);
  if (d.Has(DataTypeYearMonthInterval)) {
    add(s.Has(IntervalYear), u"Interval Year");
    add(s.Has(IntervalYearToMonth), u"Interval Year To Month");
    add(s.Has(IntervalMonth), u"Interval Month");
  }
  if (d.Has(DataTypeDayTimeInterval)) {
    // Each qualifier is the sum of its field bits: Day 128, Hour 64, Minute 32, Second 16, MSecond
    // 8. Day To Minute is 128+64+32 = 224. The fields between the two ends are included.
    static const struct {
      int32_t Qualifier;
      const char16_t* Word;
    } kDayTime[] = {{128, u"Interval Day"},
                    {192, u"Interval Day To Hour"},
                    {224, u"Interval Day To Minute"},
                    {240, u"Interval Day To Second"},
                    {248, u"Interval Day To MSecond"},
                    {64, u"Interval Hour"},
                    {96, u"Interval Hour To Minute"},
                    {112, u"Interval Hour To Second"},
                    {120, u"Interval Hour To MSecond"},
                    {32, u"Interval Minute"},
                    {48, u"Interval Minute To Second"},
                    {56, u"Interval Minute To MSecond"},
                    {16, u"Interval Second"},
                    {24, u"Interval Second To MSecond"},
                    {8, u"Interval MSecond"}};
    for (const auto& q : kDayTime) add(s.Has(q.Qualifier), q.Word);
  }
  if (words.empty()) return u"expression";
  return JoinDescriptionWords(words) + u" expression";
}

// ---- Helpers ------------------------------------------------------------------------------------------------

bool IsDynParam(const TZDBExprToken* Token) { return Token != nullptr && Token->TokenType == ttDYNPARAMREF; }

// When the parameter has a SourceToken, the type is written there first and then copied back, so
// that both agree. The write is skipped when Source is that same token, which would only be
// assigned to itself.
void GiveDynParamType(TZDBExprToken* Param, const TZDBExprToken& Source) {
  if (Param->SourceToken != nullptr && Param->SourceToken != &Source) {
    Param->SourceToken->AssignType(Source);
    Param->AssignType(*Param->SourceToken);
  } else {
    Param->AssignType(Source);
  }
}

void GiveDynParamType(TZDBExprToken* Param, int32_t DataType, int32_t SubType, int32_t Length) {
  // A temporary token carries the type so that both overloads share the handling of SourceToken.
  // It ends with this call, so nothing may keep a pointer to it.
  TZDBExprToken type;
  type.SetDataType(DataType);
  type.SetSubType(SubType);
  type.SetLength(Length);
  GiveDynParamType(Param, type);
}

bool IsRowValue(const TZDBExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType == ttROWVALUE) return true;
  // A query with one visible column is an ordinary scalar operand; from two columns on it is
  // compared and assigned member by member.
  return Token->TokenType == ttQUERY && RowValueMembers(Token).size() > 1;
}

// Returns borrowed pointers in member order. A query yields its list even with a single visible
// column, so a non-empty result does not by itself mean a row value.
TZDBExprTokens RowValueMembers(const TZDBExprToken* Token) {
  TZDBExprTokens result;
  if (Token == nullptr) return result;
  if (Token->TokenType == ttROWVALUE) {
    for (int32_t i = 0; i < Token->GetNumArguments(); ++i) result.push_back(Token->GetArgument(i));
  } else if (Token->TokenType == ttQUERY && Token->GetNumArguments() > 2 && Token->GetArgument(2) != nullptr) {
    const TZDBExprToken* list = Token->GetArgument(2);
    for (int32_t i = 0; i < list->GetNumArguments(); ++i) {
      TZDBExprToken* column = list->GetArgument(i);
      // Hidden columns are left out, so they affect neither the member count nor whether
      // IsRowValue sees a row.
      if (column != nullptr && column->TokenType == ttSELECTCOLUMN && !column->Hidden) result.push_back(column);
    }
  }
  return result;
}

void CheckNotRowValue(TZDBTypeRuleHost& Host, TZDBExprToken* Token) {
  if (IsRowValue(Token)) Host.RaiseInvalid(Token, kNoRowValues);
}

void CheckNotArrayRef(TZDBTypeRuleHost& Host, TZDBExprToken* Token) {
  if (Token != nullptr && Token->TokenType == ttARRAYREF) Host.RaiseInvalid(Token, u"array references not allowed");
}

void CheckType(TZDBTypeRuleHost& Host, TZDBExprToken* Token, const TZDBTypeSets& Sets) {
  // The tested sets are also the ones handed to the error, so what is reported as expected cannot
  // drift from what is accepted.
  if (!Sets.Matches(*Token)) Host.RaiseExpectedType(Token, Sets);
}

// ---- Operators --------------------------------------------------------------------------------------------------

void ValidateUnaryOperator(TZDBTypeRuleHost& Host, TZDBExprToken& Node) {
  TZDBExprToken* operand = Node.GetLeftToken();
  Host.ValidateToken(operand);
  CheckNotRowValue(Host, operand);
  CheckNotArrayRef(Host, operand);
  const bool isNot = Node.TokenOperator == toNOT;
  // NOT fixes its operand as Boolean, so a parameter can be typed. The other unary operators take
  // numbers and intervals alike, which leaves the parameter's type open.
  if (IsDynParam(operand)) {
    if (!isNot) Host.RaiseInvalid(operand, kCannotInfer);
    GiveDynParamType(operand, DataTypeBoolean, 0, 0);
  }
  CheckType(Host, operand, isNot ? kBoolean : kNumeric | kYM | kDT);
  Node.SetDataType(isNot ? DataTypeBoolean : operand->GetDataType());
  Node.SetSubType(isNot ? 0 : operand->GetSubType());
  Node.SetLength(operand->GetLength());
  Node.SetScale(operand->GetScale());
}

void CheckComparison(TZDBTypeRuleHost& Host, TZDBTokenOperator Op, TZDBExprToken* Left, TZDBExprToken* Right) {
  const bool lr = IsRowValue(Left), rr = IsRowValue(Right);
  // Mixed operands are refused, and the error points at the side that is not a row value.
  if (lr != rr) Host.RaiseExpectedThing(lr ? Right : Left, u"row value");
  if (lr) {
    // Passes itself as the check, so nested row values are unfolded too, and a parameter or NULL
    // inside a row takes its type from the member opposite.
    CheckEachRowMember(Host, Left, Right, CheckComparison, Op);
    return;
  }
  TypeAndCheckComparisonOperands(Host, Op, Left, Right);
}

// Types the node from the bottom up: operands first, then their shape, then parameters and NULL
// constants, then the pair against the rules, and last the result. Each step reads what the
// previous ones set.
void ValidateBinaryOperator(TZDBTypeRuleHost& Host, TZDBExprToken& Node) {
  const TZDBTokenOperator op = Node.TokenOperator;
  TZDBExprToken* l = Node.GetLeftToken();
  TZDBExprToken* r = Node.GetRightToken();
  Host.ValidateToken(l);
  Host.ValidateToken(r);
  CheckNotArrayRef(Host, l);
  CheckNotArrayRef(Host, r);
  // Leaves early because the node already carries its result type from the parser;
  // TypeBinaryResult has no rule for this operator and would overwrite that type with 0.
  if (op == toSUBINTERVAL) {
    TNullConstantTyping nulls(Host, l, r);
    CheckSubInterval(Host, Node, l, r);
    return;
  }
  if (IsComparisonOperator(op)) {
    // Row values are taken out here because their members are typed pair by pair, and the row
    // tokens themselves are not operands for the type sets. One row beside a plain value also goes
    // this way, and CheckComparison refuses it.
    const bool lr = IsRowValue(l), rr = IsRowValue(r);
    if (lr || rr) {
      CheckComparison(Host, op, l, r);
      Node.SetDataType(DataTypeBoolean);
      Node.SetSubType(0);
      return;
    }
  } else {
    CheckNotRowValue(Host, l);
    CheckNotRowValue(Host, r);
  }
  // MOD infers a parameter's type like the other arithmetic operators: an untyped parameter would
  // only fail the check with nothing the user could change.
  TypeParamsFromEachOther(Host, l, r);
  TNullConstantTyping nulls(Host, l, r);
  CheckOperands(Host, op, l, r);
  // Typed while a NULL constant still carries the other operand's type: 1 + NULL is an Integer.
  TypeBinaryResult(Node, op, l, r);
}

void ValidatePredicate(TZDBTypeRuleHost& Host, TZDBExprToken& Node) {
  switch (Node.TokenOperator) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      ValidateContains(Host, Node);
      break;
    case toISNULL:
    case toISNOTNULL:
      // No type rule applies, since a value of any type can be tested for NULL; row values are let
      // through as well.
      for (int32_t i = 0; i < Node.GetNumArguments(); ++i) {
        if (Node.GetArgument(i) == nullptr) continue;
        Host.ValidateToken(Node.GetArgument(i));
        CheckNotArrayRef(Host, Node.GetArgument(i));
      }
      break;
    case toLIKE:
    case toNOTLIKE:
      ValidateLike(Host, Node);
      break;
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toNOTIN:
      ValidateBetweenIn(Host, Node);
      break;
    default:
      // Returns without touching the node, so the Boolean result below is given just to the
      // operators listed above.
      return;
  }
  Node.SetDataType(DataTypeBoolean);
  Node.SetSubType(0);
}

// ---- Assignments ---------------------------------------------------------------------------------------------------

namespace {

TZDBTypeSets ValueSets(int32_t DataType, int32_t SubType, int32_t ValueDataType) {
  // The string cases use the value's own kind to pick the large object set or the plain one, for
  // the same reason as CharOrClob: a merged set would admit a BLOB for a CLOB.
  const bool lobValue = ValueDataType == DataTypeLargeObject;
  TZDBTypeSets result;
  switch (DataType) {
    case DataTypeCharacter:
      result = lobValue ? kClob : kChar;
      break;
    case DataTypeByte:
      result = lobValue ? kBlob : kByte;
      break;
    case DataTypeLargeObject:
      if (SubType == SubTypeClob)
        result = lobValue ? kClob : kChar;
      else
        result = lobValue ? kBlob : kByte;
      break;
    case DataTypeBoolean:
      result = kBoolean | kInteger;
      break;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // The integer sizes are not told apart, so a BigInt or Decimal value may be assigned to a
      // SmallInt target. Only the kind of type is checked here, not whether the value fits.
      result = kNumeric | kSingleInterval;
      break;
    case DataTypeFloat:
    case DataTypeDecimal:
      result = kNumeric;
      break;
    case DataTypeDate:
      // A Date target refuses a Timestamp, while a Timestamp target further down takes a Date.
      result = kDate;
      break;
    case DataTypeTime:
      result = kTime;
      break;
    case DataTypeTimestamp:
      result = kDate | kTimestamp;
      break;
    case DataTypeYearMonthInterval:
      if (SubType == IntervalYear)
        result = kInteger | kYMYear;
      else if (SubType == IntervalMonth)
        result = kInteger | kYMMonth;
      else
        result = kYM;
      break;
    case DataTypeDayTimeInterval:
      if (kDTSingleSubs.Has(SubType)) {
        result = kInteger | DTOf(SubType);
      } else {
        // Any qualifier that starts with the target's leading field and ends within it.
        int32_t lead = kDay;
        while (lead != 0 && (SubType & lead) == 0) lead >>= 1;
        result.DataTypes = {DataTypeDayTimeInterval};
        // Starts at 1 because the inner search for the leading bit would not end for 0. A target
        // without any field bit has lead 0, which no qlead equals, so no sub-type is included.
        for (int32_t q = 1; q <= 255; ++q) {
          if (!kDTSubs.Has(q)) continue;
          int32_t qlead = kDay;
          while ((q & qlead) == 0) qlead >>= 1;
          if (qlead == lead) result.SubTypes.Include(q);
        }
      }
      break;
    default:
      return {};
  }
  return result;
}

}  // namespace

TZDBTypeSets AssignmentSets(int32_t DataType, int32_t SubType, int32_t ValueDataType) {
  const TZDBTypeSets values = ValueSets(DataType, SubType, ValueDataType);
  // An unknown target type keeps its empty set; adding NULL would make it look assignable.
  return values.DataTypes.Empty() ? values : values | kNull;
}

void CheckAssignmentType(TZDBTypeRuleHost& Host, int32_t DataType, int32_t SubType, TZDBExprToken* Value) {
  // NULL is tested on its own: merged into the sets, its sub-type 0 would let a BLOB pass where only
  // a CLOB may go.
  const TZDBTypeSets values = ValueSets(DataType, SubType, Value->GetDataType());
  // A target type without a rule refuses each value, NULL included. The sets with NULL merged in
  // serve the error alone.
  if (values.DataTypes.Empty() || !(kNull.Matches(*Value) || values.Matches(*Value)))
    Host.RaiseExpectedType(Value, AssignmentSets(DataType, SubType, Value->GetDataType()));
}

// Works through nested row values by calling itself on each pair of members. Apart from
// parameters, which take the type of their target, neither side is changed.
void CheckAssignment(TZDBTypeRuleHost& Host, TZDBExprToken* Target, TZDBExprToken* Value) {
  const bool tr = IsRowValue(Target), vr = IsRowValue(Value);
  // Both mismatches are reported at the value, as the target sets the shape.
  if (tr && !vr) Host.RaiseExpectedThing(Value, u"row value");
  if (vr && !tr) Host.RaiseExpectedThing(Value, u"expression");
  if (tr) {
    const TZDBExprTokens tm = RowValueMembers(Target), vm = RowValueMembers(Value);
    if (tm.size() != vm.size()) Host.RaiseInvalid(Value, kMemberCount);
    for (size_t i = 0; i < tm.size(); ++i) CheckAssignment(Host, tm[i], vm[i]);
    return;
  }
  // Must precede the check, which reads the data type of the value to choose the accepted sets.
  if (IsDynParam(Value)) GiveDynParamType(Value, *Target);
  CheckAssignmentType(Host, Target->GetDataType(), Target->GetSubType(), Value);
}

// The first branch that is neither a parameter nor a NULL constant acts as the target for the
// rest, so order matters: Timestamp followed by Date is accepted, Date followed by Timestamp is
// refused.
void UnifyBranches(TZDBTypeRuleHost& Host, TZDBExprToken& Node, const TZDBExprTokens& Branches) {
  if (Branches.empty()) return;
  TZDBExprToken* source = nullptr;
  TZDBExprToken* firstParam = nullptr;
  for (TZDBExprToken* b : Branches) {
    if (IsDynParam(b)) {
      if (firstParam == nullptr) firstParam = b;
    } else if (!b->GetNullConstant() && source == nullptr) {
      source = b;
    }
  }
  // Both calls must not return, as source is used below. With parameters among the branches the
  // error points at the first of them; otherwise all branches are NULL.
  if (source == nullptr) {
    if (firstParam != nullptr) Host.RaiseInvalid(firstParam, kCannotInfer);
    Host.RaiseInvalid(Branches.front(), u"at least one of the result expressions must be non-NULL");
  }
  // All branches are checked, and the parameters typed, before the node is touched, so Widen sees
  // final types. The source is checked against itself too.
  for (TZDBExprToken* b : Branches) CheckAssignment(Host, source, b);
  Node.AssignType(*source);
  // SmallInt, NULL, Decimal of scale 2, Decimal of scale 4: the node starts as SmallInt, ignores
  // the NULL, becomes Decimal of scale 2 and ends with scale 4.
  for (TZDBExprToken* b : Branches) Widen(Node, *b);
}

}  // namespace zdb
