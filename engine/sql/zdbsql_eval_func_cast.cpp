// CAST(x AS type [DATE FORMAT d] [TIME FORMAT t [AM LITERAL a PM LITERAL p]] [DECIMAL CHAR c]
// [BOOLEAN TRUE LITERAL tl FALSE LITERAL fl]).
//
// The call always has six arguments: x, the data type, then the four format clauses, nil where absent.
// The time format's token carries the AM and PM literals as its two arguments (nil without them), the
// Boolean clause its TRUE and FALSE literals. Without any clause the cast is a plain conversion of the
// value; with clauses, texts are written and read by the formats.

#include <cstdint>

#include "engine/foundation/zdbstring_datetime.h"
#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb::evalfunc {
namespace {

constexpr int32_t kDateFormatArg = 2, kTimeFormatArg = 3, kDecimalArg = 4, kBooleanArg = 5;

struct TCastFormats {
  TZDBDateFormat Date;
  TZDBTimeFormat Time;
  Char Decimal = u'.';
  String TrueText = u"TRUE";
  String FalseText = u"FALSE";
};

// The text of an optional clause token, evaluated; Default when the clause is absent.
String ClauseText(TZDBExprEvaluator& E, TZDBExprToken* Clause, StringView Default) {
  if (Clause == nullptr) return String(Default);
  E.EvaluateToken(*Clause);
  return Clause->Value->GetAsString();
}

void ReadFormats(TZDBExprEvaluator& E, TZDBExprToken& Token, TCastFormats& F) {
  ParseDateFormat(ClauseText(E, ArgToken(Token, kDateFormatArg), u"yyyy-mm-dd"), F.Date);
  TZDBExprToken* time = ArgToken(Token, kTimeFormatArg);
  const String timeText = ClauseText(E, time, u"hh:mm:ss.zzz");
  const String am = ClauseText(E, time != nullptr ? ArgToken(*time, 0) : nullptr, u"AM");
  const String pm = ClauseText(E, time != nullptr ? ArgToken(*time, 1) : nullptr, u"PM");
  ParseTimeFormat(timeText, am, pm, F.Time);
  const String decimal = ClauseText(E, ArgToken(Token, kDecimalArg), u".");
  if (!decimal.empty()) F.Decimal = decimal[0];
  if (TZDBExprToken* booleans = ArgToken(Token, kBooleanArg)) {
    F.TrueText = ClauseText(E, ArgToken(*booleans, 0), u"TRUE");
    F.FalseText = ClauseText(E, ArgToken(*booleans, 1), u"FALSE");
  }
}

bool HasFormatClause(const TZDBExprToken& Token) {
  for (int32_t i = kDateFormatArg; i <= kBooleanArg; ++i) {
    if (ArgToken(Token, i) != nullptr) return true;
  }
  return false;
}

// x written as text by the formats.
String FormatAsText(const TZDBValue& X, const TCastFormats& F) {
  switch (X.GetDataType()) {
    case DataTypeBoolean:
      return FormatBooleanValue(X.GetAsBoolean(), F.TrueText, F.FalseText);
    case DataTypeFloat:
      return FormatFloatValue(F.Decimal, X.GetAsDouble());
    case DataTypeDecimal:
      return FormatCurrencyValue(F.Decimal, X.GetAsCurrency());
    case DataTypeDate:
      return FormatDateValue(X.GetAsDate(), F.Date);
    case DataTypeTime:
      return FormatTimeValue(X.GetAsTime(), F.Time);
    case DataTypeTimestamp:
      return FormatTimestampValue(F.Date, F.Time, X.GetAsTimeStamp());
    default:
      return X.GetAsString();
  }
}

// The text x read by the formats into the result. A text that does not read raises the conversion
// error instead of leaving the result as it was (which would repeat the previous row's value).
void ParseIntoResult(const TZDBValue& X, const TCastFormats& F, TZDBValue& R) {
  const String text = X.GetAsString();
  bool parsed = false;
  switch (R.GetDataType()) {
    case DataTypeBoolean: {
      bool b = false;
      if ((parsed = ParseBooleanValue(text, F.TrueText, F.FalseText, b))) R.SetAsBoolean(b);
      break;
    }
    case DataTypeFloat: {
      double d = 0;
      if ((parsed = ParseFloatValue(text, F.Decimal, d))) R.SetAsDouble(d);
      break;
    }
    case DataTypeDecimal: {
      Currency c;
      if ((parsed = ParseCurrencyValue(text, F.Decimal, c))) R.SetAsCurrency(c);
      break;
    }
    case DataTypeDate: {
      int32_t d = 0;
      if ((parsed = ParseDateValue(text, F.Date, d))) R.SetAsDate(d);
      break;
    }
    case DataTypeTime: {
      int32_t t = 0;
      if ((parsed = ParseTimeValue(text, F.Time, t))) R.SetAsTime(t);
      break;
    }
    case DataTypeTimestamp: {
      int64_t ts = 0;
      if ((parsed = ParseTimestampValue(text, F.Date, F.Time, ts))) R.SetAsTimeStamp(ts);
      break;
    }
    default:
      break;
  }
  if (!parsed) R.RaiseConversionError(text, false);
}

bool IsFormattedTarget(int32_t DataType) {
  return DataType == DataTypeBoolean || DataType == DataTypeFloat || DataType == DataTypeDecimal ||
         DataType == DataTypeDate || DataType == DataTypeTime || DataType == DataTypeTimestamp;
}

void EvalCast(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* x = EvalArg(E, Token, 0);
  if (x == nullptr) return;
  if (NullInMode(E, x)) return SetNullResult(Token);
  TZDBValue& r = Result(Token);
  if (!HasFormatClause(Token)) {
    r.Assign(*x);
    return;
  }
  TCastFormats formats;
  ReadFormats(E, Token, formats);
  if (IsText(r)) {
    r.SetAsString(FormatAsText(*x, formats));
  } else if (IsFormattedTarget(r.GetDataType()) && x->GetDataType() == DataTypeCharacter && !x->GetNull()) {
    // The formats read texts; a value that is no text (a date cast to a date) converts as it is.
    ParseIntoResult(*x, formats, r);
  } else {
    r.Assign(*x);
  }
}

}  // namespace

void FillCastEntries(TZDBFunctionTable& Table) { SetEntry(Table, toCAST, EvalCast); }

}  // namespace zdb::evalfunc
