// The type rules of the built-in functions, of CAST and of data-type tokens, and the binding of
// user-defined function calls to their parameters.
//
// Each entry validates the arguments it knows (the common steps: validate, no row value, no array
// reference), gives untyped dynamic parameters the type the function expects, checks the argument
// classes, and sets the call's result type. Arguments a call lacks are skipped: the parser never makes
// such calls, and a hand-made tree must not crash the rules.

#include <array>
#include <climits>
#include <cstdint>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_typerules.h"
#include "engine/sql/zdbsql_typerules_sets.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

using namespace typesets;

// Char or Byte of sub-type 0 or 130: the texts and byte strings a conversion reads.
constexpr TZDBTypeSets kCastText{{DataTypeCharacter, DataTypeByte}, {SubTypeVarying, SubTypeFixed}};

// Pairs the one day-time interval data type with the given sub-types, so DTWith({128, 192})
// accepts such an interval of sub-type 128 or 192 and no other.
constexpr TZDBTypeSets DTWith(std::initializer_list<int32_t> Qualifiers) {
  return {{DataTypeDayTimeInterval}, TZDBCodeSet(Qualifiers)};
}

// A union joins the data types and the sub-types separately, so it also matches a data type of one
// member with a sub-type of another. Keep that in mind when adding a class to any of these sets.
constexpr TZDBTypeSets kStringOrBlob = kChar | kClob | kBlob;
// What a condition may be: the first argument of IIF and the conditions of CASE, where an integer
// can stand in for a Boolean.
constexpr TZDBTypeSets kCondition = kBoolean | kInteger;
// Shared by SUM, RUNSUM and ABS; dates and times are left out, intervals are in.
constexpr TZDBTypeSets kSummable = kNumeric | kYM | kDT;
// AVG takes dates, times and timestamps on top of what SUM takes.
constexpr TZDBTypeSets kAverageable = kNumeric | kDate | kTime | kTimestamp | kYM | kDT;

int32_t Count(const TZDBExprToken& call) { return call.GetNumArguments(); }

// Nil past the last argument, and also for an empty slot within the count, so callers test the
// pointer and not the number of arguments. Only the upper bound is tested: i must not be negative.
TZDBExprToken* ArgAt(const TZDBExprToken& call, int32_t i) { return i < Count(call) ? call.GetArgument(i) : nullptr; }

// The common steps on argument i; nil when the call has no such argument.
TZDBExprToken* Arg(TZDBTypeRuleHost& host, TZDBExprToken& call, int32_t i, bool rowCheck = true) {
  // The token is validated first, because the walk gives it the type that later checks read.
  // Passing rowCheck as false leaves out the row-value test alone; array references are refused
  // either way.
  TZDBExprToken* arg = ArgAt(call, i);
  if (arg == nullptr) return nullptr;
  host.ValidateToken(arg);
  if (rowCheck) CheckNotRowValue(host, arg);
  CheckNotArrayRef(host, arg);
  return arg;
}

// Touches nothing but dynamic parameters, so callers can apply it to any present argument before
// the class check. The length is given as 0.
void ParamAs(TZDBExprToken* arg, int32_t dataType, int32_t subType = 0) {
  if (IsDynParam(arg)) GiveDynParamType(arg, dataType, subType, 0);
}

// The accepted set is chosen by the argument itself. Nil passes silently, which lets callers feed
// it the result of Arg for an optional argument.
void CheckString(TZDBTypeRuleHost& host, TZDBExprToken* arg) {
  if (arg != nullptr) CheckType(host, arg, CharOrClob(arg));
}

// A string argument: a parameter becomes Char, then the class check.
TZDBExprToken* StringArg(TZDBTypeRuleHost& host, TZDBExprToken& call, int32_t i) {
  // The parameter gets its type before the check, so that an untyped "?" is judged as Char and not
  // by the type it lacks.
  TZDBExprToken* arg = Arg(host, call, i);
  if (arg == nullptr) return nullptr;
  ParamAs(arg, DataTypeCharacter);
  CheckString(host, arg);
  return arg;
}

// Validates argument i and requires one of the given classes. With paramType 0 a dynamic parameter
// keeps the type it has after the walk and must pass the check with that; otherwise it takes
// paramType first.
TZDBExprToken* ClassArg(TZDBTypeRuleHost& host, TZDBExprToken& call, int32_t i, const TZDBTypeSets& sets,
                        int32_t paramType = 0) {
  TZDBExprToken* arg = Arg(host, call, i);
  if (arg == nullptr) return nullptr;
  if (paramType != 0) ParamAs(arg, paramType);
  CheckType(host, arg, sets);
  return arg;
}

// Sets only the data type and sub-type; length, scale and collation of the call stay as they were.
// Rules that need those copy a whole type with TakeType or set them afterwards.
void SetType(TZDBExprToken& call, int32_t dataType, int32_t subType = 0) {
  call.SetDataType(dataType);
  call.SetSubType(subType);
}

// With nil the call keeps its present type, so the result of an argument helper can be passed in
// directly, even for an argument the call lacks.
void TakeType(TZDBExprToken& call, const TZDBExprToken* from) {
  if (from != nullptr) call.AssignType(*from);
}

// The value of a constant whole number, or -1 when the token is no such constant.
int32_t ConstantCount(const TZDBExprToken* t) {
  // Text that does not read as a whole number gives -1, just like a nil token or an expression.
  // Callers therefore need only one test for "no usable count".
  int64_t value = 0;
  if (t == nullptr || t->TokenType != ttCONST || !TryTextToLargeInt(t->TokenConstant, value)) return -1;
  // Zero is a valid result. A constant of 3000000000 exceeds INT32_MAX (2147483647) and gives -1
  // instead of a truncated number.
  return value < 0 || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

// ---- Aggregates ---------------------------------------------------------------------------------------

void RuleSum(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The result starts as the argument's full type and is then widened one step for the two smaller
  // integer types; other types, such as BigInt, are kept.
  TZDBExprToken* arg = ClassArg(host, call, 0, kSummable);
  if (arg == nullptr) return;
  TakeType(call, arg);
  // Both tests read the argument, not the call just changed: a SmallInt sum becomes Integer and
  // stops there, where testing the call would carry it on to BigInt.
  if (arg->GetDataType() == DataTypeSmallInt) call.SetDataType(DataTypeInteger);
  if (arg->GetDataType() == DataTypeInteger) call.SetDataType(DataTypeBigInt);
}

void RuleSumSquare(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  Arg(host, call, 0);
  SetType(call, DataTypeFloat);
}

// The average keeps the argument's type, so the average of an Integer expression is typed Integer.
void RuleAvg(TZDBTypeRuleHost& host, TZDBExprToken& call) { TakeType(call, ClassArg(host, call, 0, kAverageable)); }

void RuleMinMax(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  TZDBExprToken* arg = Arg(host, call, 0);
  if (arg == nullptr) return;
  // The test is on the data type alone, so it refuses every large object, character ones included.
  // Other types pass, and the result has the argument's type.
  if (arg->GetDataType() == DataTypeLargeObject) host.RaiseInvalid(arg, u"BLOB expressions not allowed");
  TakeType(call, arg);
}

void RuleStdDev(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  ClassArg(host, call, 0, kNumeric);
  SetType(call, DataTypeFloat);
}

// The argument's class does not matter, and a call without an argument is typed Integer as well.
void RuleCount(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  Arg(host, call, 0);
  SetType(call, DataTypeInteger);
}

void RuleList(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The value is kept for its collation, which the result takes over. The second argument is
  // optional: CheckString ignores nil.
  TZDBExprToken* value = Arg(host, call, 0);
  CheckString(host, value);
  CheckString(host, Arg(host, call, 1));
  SetType(call, DataTypeLargeObject, SubTypeClob);
  if (value != nullptr) call.Collation = value->Collation;
}

// ---- Strings ------------------------------------------------------------------------------------------

void RuleUpperLower(TZDBTypeRuleHost& host, TZDBExprToken& call) { TakeType(call, StringArg(host, call, 0)); }

// LEFT, RIGHT, REPEAT, SUBSTRING: a string and counts; the result is the string's type, varying, and a
// constant count fixes the length.
void RuleStringCount(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  TZDBExprToken* text = StringArg(host, call, 0);
  TZDBExprToken* count = nullptr;
  // SUBSTRING has a start and a length, the others a single count. After the loop, count is the
  // last argument present, which is the length whenever all of them are there.
  const int32_t counts = call.TokenOperator == toSUBSTRING ? 2 : 1;
  for (int32_t i = 1; i <= counts; ++i) {
    TZDBExprToken* arg = ClassArg(host, call, i, kInteger, DataTypeInteger);
    if (arg != nullptr) count = arg;
  }
  // With two arguments, as in SUBSTRING from position 3, the loop has left the start in count;
  // without this reset the result would get length 3.
  if (call.TokenOperator == toSUBSTRING && Count(call) < 3) count = nullptr;  // the start is no length
  if (text == nullptr) return;
  TakeType(call, text);
  // Follows TakeType because it adjusts the type just copied from the string; the length is set
  // only after both.
  call.AdjustCharType();
  const int32_t n = ConstantCount(count);
  // A count that is not constant is unknown until execution, so no length is derived from it.
  if (n < 0) return;
  if (call.TokenOperator == toREPEATSTR) {
    // Multiplied in 64 bits and capped: 100000 repeats of a 30000-character string make
    // 3000000000, which would overflow 32 bits, so the length becomes INT32_MAX.
    const int64_t length = static_cast<int64_t>(n) * text->GetLength();
    call.SetLength(length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
  } else {
    // The count is taken as it is, not limited by the string: LEFT of a 3-character string with
    // count 5 is typed with length 5.
    call.SetLength(n);
  }
}

void RuleConcat(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  TZDBExprToken* l = StringArg(host, call, 0);
  TZDBExprToken* r = StringArg(host, call, 1);
  if (l == nullptr || r == nullptr) return;
  // The call is typed as if it were l + r. The length is set afterwards because it must be the sum
  // of both: lengths 10 and 20 give 30.
  TypeBinaryResult(call, toADD, l, r);
  call.SetLength(l->GetLength() + r->GetLength());
}

void RuleStringsToInteger(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  StringArg(host, call, 0);
  StringArg(host, call, 1);
  SetType(call, DataTypeInteger);
}

void RuleLength(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // Unlike the other string functions this one also accepts binary large objects, hence ClassArg
  // with its own set in place of StringArg. A parameter still becomes Char.
  ClassArg(host, call, 0, kStringOrBlob, DataTypeCharacter);
  SetType(call, DataTypeInteger);
}

void RuleTrim(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  StringArg(host, call, 0);
  // The second argument is the one that gives the result its type; the first is only checked to be
  // a string.
  TakeType(call, StringArg(host, call, 1));
  call.AdjustCharType();
}

void RuleReplace(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  StringArg(host, call, 0);
  StringArg(host, call, 1);
  // All three arguments must be strings, and it is the third whose type the result takes.
  TakeType(call, StringArg(host, call, 2));
  call.AdjustCharType();
}

void RuleQuotedStr(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  TakeType(call, StringArg(host, call, 0));
  call.AdjustCharType();
  // The quote character is optional; without it the rule ends with the type taken from the text.
  TZDBExprToken* quote = Arg(host, call, 1);
  if (quote == nullptr) return;
  // A parameter is not a constant and would fail the kind check. It goes around that check so that
  // it is refused below with the message about a single character.
  if (IsDynParam(quote)) {
    ParamAs(quote, DataTypeCharacter);
  } else {
    host.CheckKind(quote, {ttCONST});
  }
  // An empty constant and one of two or more characters are both refused after this class check.
  CheckString(host, quote);
  // A parameter has no text yet, so it cannot be known to be one character.
  if (IsDynParam(quote) || quote->TokenConstant.size() != 1) host.RaiseInvalid(quote, u"only a single character allowed");
}

// ---- Dates and times ------------------------------------------------------------------------------------

TZDBTypeSets ExtractSets(TZDBTokenOperator op) {
  // Gives the argument types that contain the field asked for. In the numeric lists, every DAY
  // code has bit 128 set, HOUR 64, MINUTE 32, SECOND 16 and MSECOND 8. A code therefore appears
  // once for each bit it has: 192 = 128 + 64 is under DAY and HOUR, and 248 under all five.
  switch (op) {
    case toEXTRACTYEAR:
      // A year-to-month interval is accepted for YEAR and for MONTH, while an interval of only one
      // of these fields is accepted for that field alone.
      return kDate | kTimestamp | TZDBTypeSets{{DataTypeYearMonthInterval}, {IntervalYear, IntervalYearToMonth}};
    case toEXTRACTMONTH:
      return kDate | kTimestamp | TZDBTypeSets{{DataTypeYearMonthInterval}, {IntervalMonth, IntervalYearToMonth}};
    case toEXTRACTDAY:
      return kDate | kTimestamp | DTWith({128, 192, 224, 240, 248});
    case toEXTRACTHOUR:
      return kTime | kTimestamp | DTWith({64, 96, 112, 120, 192, 224, 240, 248});
    case toEXTRACTMINUTE:
      return kTime | kTimestamp | DTWith({32, 48, 56, 96, 112, 120, 224, 240, 248});
    case toEXTRACTSECOND:
      return kTime | kTimestamp | DTWith({16, 24, 48, 56, 112, 120, 240, 248});
    case toEXTRACTMSECOND:
      return kTime | kTimestamp | DTWith({8, 24, 56, 120, 248});
    default:  // WEEK, DAYOFWEEK, DAYOFYEAR
      // These fields need a calendar date, so neither a time nor an interval is accepted.
      return kDate | kTimestamp;
  }
}

void RuleExtract(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // Timestamp suits a parameter for each field, since every set from ExtractSets includes it.
  ClassArg(host, call, 0, ExtractSets(call.TokenOperator), DataTypeTimestamp);
  SetType(call, DataTypeInteger);
}

// ---- Numbers ------------------------------------------------------------------------------------------

void RuleAbs(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The result keeps the argument's type, intervals included; only a parameter is made Float.
  TakeType(call, ClassArg(host, call, 0, kSummable, DataTypeFloat));
}

void RuleFloatOfNumerics(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // ATAN2 and POWER take two numbers, the rest one. The result is Float whatever numeric types
  // come in.
  const int32_t arguments = call.TokenOperator == toATAN2 || call.TokenOperator == toPOWER ? 2 : 1;
  for (int32_t i = 0; i < arguments; ++i) ClassArg(host, call, i, kNumeric, DataTypeFloat);
  SetType(call, DataTypeFloat);
}

void RuleIntegerOfNumeric(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The argument may be any numeric type, but the result is Integer even for Float or Decimal
  // input.
  ClassArg(host, call, 0, kNumeric, DataTypeFloat);
  SetType(call, DataTypeInteger);
}

void RuleRound(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The result type comes from the number alone. The second argument is optional and has no
  // influence on it.
  TakeType(call, ClassArg(host, call, 0, kNumeric, DataTypeFloat));
  ClassArg(host, call, 1, kInteger, DataTypeInteger);
}

void RulePi(TZDBTypeRuleHost&, TZDBExprToken& call) { SetType(call, DataTypeFloat); }

void RuleRand(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // Without an argument the result is Float; with one it takes the argument's own integer type.
  if (Count(call) == 0 || call.GetArgument(0) == nullptr) {
    SetType(call, DataTypeFloat);
    return;
  }
  TakeType(call, ClassArg(host, call, 0, kInteger, DataTypeInteger));
}

// ---- Arrays, cursors, statements ------------------------------------------------------------------------

void RuleCardinality(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // Does not go through Arg, which refuses array references: here one is required.
  if (TZDBExprToken* arg = ArgAt(call, 0)) {
    host.ValidateToken(arg);
    host.CheckKind(arg, {ttARRAYREF});
  }
  SetType(call, DataTypeInteger);
}

// Validates the first argument and requires the given token kind. It sets no result type, so the
// call keeps the one it came with; rules built on it share that.
void RuleKindArg(TZDBTypeRuleHost& host, TZDBExprToken& call, TZDBTokenType kind) {
  if (TZDBExprToken* arg = ArgAt(call, 0)) {
    host.ValidateToken(arg);
    host.CheckKind(arg, {kind});
  }
}

void RuleCursor(TZDBTypeRuleHost& host, TZDBExprToken& call) { RuleKindArg(host, call, ttCURSORREF); }

void RuleColName(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  RuleKindArg(host, call, ttCURSORREF);
  // The second argument must be an integer; no type is supplied for a parameter here.
  ClassArg(host, call, 1, kInteger);
}

void RuleStatement(TZDBTypeRuleHost& host, TZDBExprToken& call) { RuleKindArg(host, call, ttSTATEMENTREF); }

// The string argument is optional, since both Arg and CheckString let a missing one pass. The
// result type is left alone.
void RuleInTrans(TZDBTypeRuleHost& host, TZDBExprToken& call) { CheckString(host, Arg(host, call, 0)); }

void RuleRewriteOnly(TZDBTypeRuleHost& host, TZDBExprToken& call) { host.ApplyBooleanRewrite(&call); }

// ---- Multi-branch and conditions ----------------------------------------------------------------------

TZDBExprTokens ArgsFrom(const TZDBExprToken& call, int32_t first) {
  // Collects the arguments from position first onward, skipping empty slots, so that UnifyBranches
  // gets only real tokens.
  TZDBExprTokens result;
  for (int32_t i = first; i < Count(call); ++i) {
    if (call.GetArgument(i) != nullptr) result.push_back(call.GetArgument(i));
  }
  return result;
}

void RuleCoalesce(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  if (Count(call) == 1) host.RaiseInvalid(&call, u"the COALESCE function must contain more than one argument");
  // Every argument has to be validated before UnifyBranches, which works on validated branches.
  // The Boolean rewrite comes last, once the call has its type.
  for (int32_t i = 0; i < Count(call); ++i) Arg(host, call, i);
  UnifyBranches(host, call, ArgsFrom(call, 0));
  host.ApplyBooleanRewrite(&call);
}

void RuleNullIf(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  Arg(host, call, 0);
  // The row-value test is left out for the second argument only; the first must still be a single
  // value.
  Arg(host, call, 1, false);
  UnifyBranches(host, call, ArgsFrom(call, 0));
}

void RuleIfNull(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  for (int32_t i = 0; i < Count(call); ++i) Arg(host, call, i);
  // The first argument is validated but does not shape the result: for three arguments the type is
  // unified from the second and third.
  UnifyBranches(host, call, ArgsFrom(call, 1));
  host.ApplyBooleanRewrite(&call);
}

void RuleIif(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The condition is checked separately and kept out of the unification, which starts at argument
  // 1. A parameter used as the condition becomes Boolean.
  ClassArg(host, call, 0, kCondition, DataTypeBoolean);
  for (int32_t i = 1; i < Count(call); ++i) Arg(host, call, i);
  UnifyBranches(host, call, ArgsFrom(call, 1));
  host.ApplyBooleanRewrite(&call);
}

// Here call is the node holding the conditions of a CASE, each an argument of its own. The node
// itself gets no type.
void RuleCaseOption(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  for (int32_t i = 0; i < Count(call); ++i) ClassArg(host, call, i, kCondition, DataTypeBoolean);
}

// Here call is the node holding the results of a CASE; it takes their unified type, which RuleCase
// then copies to the CASE itself.
void RuleCaseResult(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  for (int32_t i = 0; i < Count(call); ++i) Arg(host, call, i);
  UnifyBranches(host, call, ArgsFrom(call, 0));
}

void RuleCase(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  TZDBExprToken* options = ArgAt(call, 0);
  TZDBExprToken* results = ArgAt(call, 1);
  // The two list nodes are handled by calling their rules directly, not through the host's walk;
  // their arguments are still validated one by one inside those rules.
  if (options != nullptr) RuleCaseOption(host, *options);
  if (results != nullptr) {
    RuleCaseResult(host, *results);
    call.AssignType(*results);
  }
  host.ApplyBooleanRewrite(&call);
}

void RuleExists(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // The sub-query of EXISTS may select any number of columns: no row-value test.
  if (TZDBExprToken* arg = ArgAt(call, 0)) {
    host.ValidateToken(arg);
    host.CheckKind(arg, {ttQUERY});
  }
  SetType(call, DataTypeBoolean);
  host.ApplyBooleanRewrite(&call);
}

// ---- CAST ----------------------------------------------------------------------------------------------

TZDBTypeSets CastSourceSets(const TZDBExprToken& target) {
  // Chooses the accepted source types by the target type. Each known target also accepts texts, so
  // whether a given text can really be converted is not decided here.
  const int32_t sub = target.GetSubType();
  switch (target.GetDataType()) {
    case DataTypeCharacter:
    case DataTypeByte:
    case DataTypeLargeObject:
      return kAnyButNull;
    case DataTypeBoolean:
    case DataTypeFloat:
    case DataTypeDecimal:
      return kCastText | kBoolean | kNumeric;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // Integer targets accept intervals too, but only those of kSingleInterval; Float and Decimal
      // targets accept none.
      return kCastText | kBoolean | kNumeric | kSingleInterval;
    case DataTypeDate:
      return kCastText | kDate | kTimestamp;
    case DataTypeTime:
      return kCastText | kTime | kTimestamp;
    case DataTypeTimestamp:
      return kCastText | kDate | kTime | kTimestamp;
    case DataTypeYearMonthInterval:
      // A plain integer can become an interval of one field, such as YEAR, but not YEAR TO MONTH,
      // where it would not say which field it counts. The day-time case below follows the same
      // rule.
      return sub == IntervalYearToMonth ? kCastText | kYM : kCastText | kInteger | kYM;
    case DataTypeDayTimeInterval:
      return sub == kDay || sub == kHour || sub == kMinute || sub == kSecond || sub == kMSecond
                 ? kCastText | kInteger | kDT
                 : kCastText | kDT;
    default:
      // An empty set matches nothing, so a target type not listed here makes the check fail for
      // any source.
      return {};
  }
}

// A missing option is fine; one that is present must be a string constant, so a parameter or an
// expression is refused.
void CheckFormatLiteral(TZDBTypeRuleHost& host, TZDBExprToken* option) {
  if (option == nullptr) return;
  host.ValidateToken(option);
  host.CheckKind(option, {ttCONST});
  CheckString(host, option);
}

void RuleCast(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  TZDBExprToken* value = Arg(host, call, 0);
  TZDBExprToken* target = ArgAt(call, 1);
  if (target == nullptr) return;
  // The target is validated before its type is copied, because validation is what fills in its
  // length, scale and collation.
  ValidateDataTypeToken(host, *target);
  call.AssignType(*target);
  // A NULL constant and a parameter have no source type to judge, so they can be cast to any
  // target.
  if (value != nullptr && !value->GetNullConstant() && !IsDynParam(value)) CheckType(host, value, CastSourceSets(*target));
  CheckFormatLiteral(host, ArgAt(call, 2));  // DATE FORMAT
  // The time format is a constant that carries the AM and PM texts as its own arguments, hence the
  // nested lookups.
  if (TZDBExprToken* time = ArgAt(call, 3)) {
    CheckFormatLiteral(host, time);
    CheckFormatLiteral(host, ArgAt(*time, 0));  // AM LITERAL
    CheckFormatLiteral(host, ArgAt(*time, 1));  // PM LITERAL
  }
  if (TZDBExprToken* decimal = ArgAt(call, 4)) {
    CheckFormatLiteral(host, decimal);
    if (decimal->TokenConstant.empty()) host.RaiseInvalid(decimal, u"the decimal character cannot be empty");
  }
  // This node only holds the two Boolean texts, so its arguments are checked and the node itself
  // is not.
  if (TZDBExprToken* booleans = ArgAt(call, 5)) {
    CheckFormatLiteral(host, ArgAt(*booleans, 0));
    CheckFormatLiteral(host, ArgAt(*booleans, 1));
  }
}

// ---- User-defined functions -------------------------------------------------------------------------

// A routine parameter carries its type itself once its declaration was validated, else in its
// data-type argument.
const TZDBExprToken* DeclaredType(const TZDBExprToken* param) {
  if (param == nullptr) return nullptr;
  // Also used for the result clause. A token that already has a type, or has no data-type
  // argument, is returned itself; nil gives nil.
  const TZDBExprToken* type = ArgAt(*param, 0);
  if (param->GetDataType() == 0 && type != nullptr && type->TokenType == ttDATATYPE) return type;
  return param;
}

void RuleUDF(TZDBTypeRuleHost& host, TZDBExprToken& call) {
  // A call that names the routine it stands in, ignoring case, is a recursive one. Its parameter
  // and result types are read from the surrounding tree; for any other call they come from the
  // host's catalog binding.
  const TZDBExprToken* routine = FindEnclosingRoutine(&call);
  const bool recursive = routine != nullptr &&
                         (routine->TokenType == ttFUNCTION || routine->TokenType == ttPROCEDURE ||
                          routine->TokenType == ttSCRIPT) &&
                         TextEqualsIgnoreCase(routine->Name, call.Name);
  // Owns the parameter tokens the host creates, while params holds plain pointers to them. It must
  // live until the last CheckAssignment below, or those pointers would dangle.
  std::vector<TZDBTokenPtr> asked;
  TZDBExprTokens params;
  if (recursive) {
    // The routine's argument 2 is its result clause and argument 0, read below, its parameter
    // list; either may be missing.
    const TZDBExprToken* resultClause = ArgAt(*routine, 2);
    if (const TZDBExprToken* result = DeclaredType(resultClause == nullptr ? nullptr : ArgAt(*resultClause, 0))) {
      call.AssignType(*result);
    }
    call.Position = 0;
    if (const TZDBExprToken* list = ArgAt(*routine, 0)) {
      for (int32_t i = 0; i < Count(*list); ++i) {
        // The cast is needed because CheckAssignment takes a changeable target, while DeclaredType
        // hands out a const token of the routine's declaration.
        if (TZDBExprToken* p = list->GetArgument(i)) params.push_back(const_cast<TZDBExprToken*>(DeclaredType(p)));
      }
    }
  } else {
    host.OpenReferencedDatabase(&call);
    host.BindCatalogReference(&call, ttFUNCREF);
    for (int32_t i = 0; i < Count(call); ++i) {
      TZDBTokenPtr param = host.GetFunctionParam(&call, i);
      // Nil means the function has no more parameters. Surplus arguments are not reported here but
      // in the checking loop below.
      if (param == nullptr) break;
      // The pointer is stored before the owner is moved into asked; after the move, param no
      // longer holds the token.
      params.push_back(param.get());
      asked.push_back(std::move(param));
    }
  }
  for (int32_t i = 0; i < Count(call); ++i) Arg(host, call, i);
  for (int32_t i = 0; i < Count(call); ++i) {
    TZDBExprToken* arg = call.GetArgument(i);
    if (arg == nullptr) continue;
    // With two parameters and three arguments, the error is raised at the third argument, and the
    // test also keeps the index below within params.
    if (i >= static_cast<int32_t>(params.size())) host.RaiseInvalid(arg, u"invalid number of parameters specified");
    // The parameter is the assignment target, so an untyped "?" passed to the function takes the
    // declared type of its parameter.
    CheckAssignment(host, params[static_cast<size_t>(i)], arg);
  }
  host.ApplyBooleanRewrite(&call);
}

// ---- The table ----------------------------------------------------------------------------------------

constexpr int32_t kFunctionCount = toLASTFUNCTION - toFIRSTFUNCTION + 1;

// Rules are indexed by operator minus toFIRSTFUNCTION. An operator that no Set call names keeps
// nil, which FunctionRule passes on as "no rule".
struct TFunctionTable {
  std::array<TZDBFunctionRule, kFunctionCount> Entries{};

  // The operators must lie between toFIRSTFUNCTION and toLASTFUNCTION, as the index is not
  // checked. Naming an operator twice makes the later rule win.
  void Set(std::initializer_list<TZDBTokenOperator> ops, TZDBFunctionRule rule) {
    for (TZDBTokenOperator op : ops) Entries[static_cast<size_t>(op - toFIRSTFUNCTION)] = rule;
  }

  TFunctionTable() {
    Set({toSUM, toRUNSUM}, RuleSum);
    Set({toSUMSQUARE}, RuleSumSquare);
    Set({toAVG}, RuleAvg);
    Set({toMIN, toMAX}, RuleMinMax);
    Set({toSTDDEV}, RuleStdDev);
    Set({toCOUNT}, RuleCount);
    Set({toLIST}, RuleList);
    Set({toUPPER, toLOWER}, RuleUpperLower);
    Set({toLEFT, toRIGHT, toREPEATSTR, toSUBSTRING}, RuleStringCount);
    Set({toCONCAT}, RuleConcat);
    Set({toLASTIDENTITY, toPOS, toOCCURS}, RuleStringsToInteger);
    Set({toLENGTH}, RuleLength);
    Set({toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, RuleTrim);
    Set({toREPLACE}, RuleReplace);
    Set({toQUOTEDSTR}, RuleQuotedStr);
    Set({toEXTRACTYEAR, toEXTRACTMONTH, toEXTRACTWEEK, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTDAY,
         toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTSECOND, toEXTRACTMSECOND},
        RuleExtract);
    Set({toABS}, RuleAbs);
    Set({toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS, toSIN, toSQRT, toTAN,
         toATAN2, toPOWER},
        RuleFloatOfNumerics);
    Set({toCEILING, toFLOOR, toSIGN}, RuleIntegerOfNumeric);
    Set({toROUND, toTRUNCATE}, RuleRound);
    Set({toPI}, RulePi);
    Set({toRAND}, RuleRand);
    Set({toCARDINALITY}, RuleCardinality);
    Set({toCAST}, RuleCast);
    Set({toCOALESCE}, RuleCoalesce);
    Set({toNULLIF}, RuleNullIf);
    Set({toIFNULL}, RuleIfNull);
    Set({toIIF}, RuleIif);
    Set({toICASE}, RuleCase);
    Set({toCASEOPTION}, RuleCaseOption);
    Set({toCASERESULT}, RuleCaseResult);
    Set({toEXISTS}, RuleExists);
    Set({toINTRANS}, RuleInTrans);
    Set({toBOF, toEOF, toROWCOUNT, toSENSITIVE, toCOLCOUNT}, RuleCursor);
    Set({toCOLNAME}, RuleColName);
    Set({toROWSAFFECTED, toSTMTRESULT}, RuleStatement);
    Set({toABORTED, toLOADINGUPDATES}, RuleRewriteOnly);
    Set({toUDF}, RuleUDF);
  }
};

}  // namespace

TZDBFunctionRule FunctionRule(TZDBTokenOperator Op) {
  // Built on the first call and only read afterwards; C++ guarantees that concurrent first calls
  // initialize it once.
  static const TFunctionTable table;
  // Must come before the lookup, because an operator outside the range would index past the array.
  if (Op < toFIRSTFUNCTION || Op > toLASTFUNCTION) return nullptr;
  return table.Entries[static_cast<size_t>(Op - toFIRSTFUNCTION)];
}

void ValidateDataTypeToken(TZDBTypeRuleHost& Host, TZDBExprToken& Token) {
  // Any code outside DataTypeCharacter to DataTypeLast is refused here, so the switch below sees
  // only codes in that range.
  const int32_t dataType = Token.GetDataType();
  if (dataType < DataTypeCharacter || dataType > DataTypeLast)
    Host.RaiseInvalid(&Token, u"an invalid or unknown data type was specified");
  // Binding gives the collation token its collation, which is then copied to the data type.
  // Without a collation argument the token keeps what it has.
  auto bindCollation = [&]() {
    TZDBExprToken* collation = ArgAt(Token, 1);
    if (collation == nullptr) return;
    Host.BindCatalogReference(collation, ttCOLLATIONREF);
    Token.Collation = collation->Collation;
  };
  switch (dataType) {
    case DataTypeCharacter:
    case DataTypeByte: {
      // A GUID has a fixed length that depends only on whether it is stored as characters or
      // bytes; a length argument is not looked at.
      if (Token.GetSubType() == SubTypeGuid) {
        Token.SetLength(dataType == DataTypeCharacter ? GuidCharLength : GuidByteLength);
      } else if (TZDBExprToken* length = ArgAt(Token, 0)) {
        Host.ValidateToken(length);
        CheckType(Host, length, kInteger);
        Host.CheckKind(length, {ttCONST});
        const int32_t n = ConstantCount(length);
        // A negative or unreadable length is as unusable as 0.
        if (n <= 0) Host.RaiseInvalid(length, u"an invalid length was specified");
        Token.SetLength(n);
      }
      // Byte strings share the length rules but have no collation.
      if (dataType == DataTypeCharacter) bindCollation();
      break;
    }
    case DataTypeLargeObject:
      // Only character large objects have a collation; binary ones need nothing further.
      if (Token.GetSubType() == SubTypeClob) bindCollation();
      break;
    case DataTypeDecimal:
      // The scale is argument 1, the same slot that holds the collation of a character type.
      if (TZDBExprToken* scale = ArgAt(Token, 1)) {
        Host.ValidateToken(scale);
        CheckType(Host, scale, kInteger);
        Host.CheckKind(scale, {ttCONST});
        const int32_t n = ConstantCount(scale);
        // A scale of 0 is valid, unlike a length of 0.
        if (n >= 0) Token.SetScale(n);
      }
      break;
    default:
      break;
  }
}

}  // namespace zdb
