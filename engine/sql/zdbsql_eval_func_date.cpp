// Date and time built-in functions: CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and CURRENT_GUID from
// the evaluator's sources, and the EXTRACT parts of dates, times, timestamps and intervals.

#include <cstdint>

#include "engine/foundation/zdbdate.h"
#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb::evalfunc {
namespace {

// CURRENT_DATE (UTC) and its kin: the parser gives the UTC form one argument.
bool WantsUTC(const TZDBExprToken& Token) { return ArgToken(Token, 0) != nullptr; }

void EvalCurrentDate(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  Result(Token).SetAsDate(TimestampToDate(E.Sources.Clock(WantsUTC(Token))));
}

void EvalCurrentTime(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  Result(Token).SetAsTime(TimestampToTime(E.Sources.Clock(WantsUTC(Token))));
}

void EvalCurrentTimestamp(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  Result(Token).SetAsTimeStamp(E.Sources.Clock(WantsUTC(Token)));
}

void EvalCurrentGuid(TZDBExprEvaluator& E, TZDBExprToken& Token) { Result(Token).SetAsString(E.Sources.Guid()); }

enum class TPart { Year, Month, Week, Day, DayOfWeek, DayOfYear, Hour, Minute, Second, MSecond };

// The fields of the argument that a part may ask for; Has* say which kinds the argument gives.
struct TFields {
  bool HasDate = false, HasTime = false, HasYearMonth = false, HasDayTime = false;
  int32_t Date = 0;
  TZDBTimestampParts Parts;
  int32_t Years = 0, Months = 0;
  TZDBDayTimeParts DayTime;
};

TFields FieldsOf(const TZDBValue& X) {
  TFields f;
  switch (X.GetDataType()) {
    case DataTypeDate:
      f.HasDate = true;
      f.Date = X.GetAsDate();
      DecodeDayNumber(f.Date, f.Parts.Year, f.Parts.Month, f.Parts.Day);
      break;
    case DataTypeTime:
      f.HasTime = true;
      DecodeTimeOfDay(X.GetAsTime(), f.Parts.Hour, f.Parts.Minute, f.Parts.Second, f.Parts.MSecond);
      break;
    case DataTypeTimestamp: {
      f.HasDate = f.HasTime = true;
      const int64_t timestamp = X.GetAsTimeStamp();
      f.Date = TimestampToDate(timestamp);
      f.Parts = DecodeTimestamp(timestamp);
      break;
    }
    case DataTypeYearMonthInterval:
      f.HasYearMonth = true;
      DecodeYearMonthInterval(X.GetAsYearMonthInterval(), X.GetSubType(), f.Years, f.Months);
      break;
    case DataTypeDayTimeInterval:
      f.HasDayTime = true;
      f.DayTime = DecodeDayTimeInterval(X.GetAsDayTimeInterval(), X.GetSubType());
      break;
    default:
      break;
  }
  return f;
}

// Stores the part, or leaves the result untouched for an argument that has no such part. Parts of a
// day-time interval's days may pass 32 bits: the result's writer refuses them.
template <TPart Part>
void EvalExtract(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* x = EvalArg(E, Token, 0);
  if (x == nullptr) return;
  if (NullInMode(E, x)) return SetNullResult(Token);
  const TFields f = FieldsOf(*x);
  TZDBValue& r = Result(Token);
  const bool date = f.HasDate, time = f.HasTime;
  // A date of 0 (a NULL read without standard NULL behaviour) has no weekday or week.
  const bool realDate = date && f.Date > 0;
  switch (Part) {
    case TPart::Year:
      if (date) r.SetAsInteger(f.Parts.Year);
      if (f.HasYearMonth) r.SetAsInteger(f.Years);
      break;
    case TPart::Month:
      if (date) r.SetAsInteger(f.Parts.Month);
      if (f.HasYearMonth) r.SetAsInteger(f.Months);
      break;
    case TPart::Week:
      if (date) r.SetAsInteger(realDate ? DateWeekOfYear(f.Date) : 0);
      break;
    case TPart::Day:
      if (date) r.SetAsInteger(f.Parts.Day);
      if (f.HasDayTime) r.SetAsLargeInt(f.DayTime.Days);
      break;
    case TPart::DayOfWeek:
      if (date) r.SetAsInteger(realDate ? DateWeekday(f.Date) : 0);
      break;
    case TPart::DayOfYear:
      if (date) r.SetAsInteger(realDate ? DateDayOfYear(f.Date) : 0);
      break;
    case TPart::Hour:
      if (time) r.SetAsInteger(f.Parts.Hour);
      if (f.HasDayTime) r.SetAsLargeInt(f.DayTime.Hours);
      break;
    case TPart::Minute:
      if (time) r.SetAsInteger(f.Parts.Minute);
      if (f.HasDayTime) r.SetAsLargeInt(f.DayTime.Minutes);
      break;
    case TPart::Second:
      if (time) r.SetAsInteger(f.Parts.Second);
      if (f.HasDayTime) r.SetAsLargeInt(f.DayTime.Seconds);
      break;
    case TPart::MSecond:
      if (time) r.SetAsInteger(f.Parts.MSecond);
      if (f.HasDayTime) r.SetAsLargeInt(f.DayTime.MSeconds);
      break;
  }
}

}  // namespace

void FillDateTimeEntries(TZDBFunctionTable& Table) {
  SetEntry(Table, toCURDATE, EvalCurrentDate);
  SetEntry(Table, toCURTIME, EvalCurrentTime);
  SetEntry(Table, toCURTIMESTAMP, EvalCurrentTimestamp);
  SetEntry(Table, toCURGUID, EvalCurrentGuid);
  SetEntry(Table, toEXTRACTYEAR, EvalExtract<TPart::Year>);
  SetEntry(Table, toEXTRACTMONTH, EvalExtract<TPart::Month>);
  SetEntry(Table, toEXTRACTWEEK, EvalExtract<TPart::Week>);
  SetEntry(Table, toEXTRACTDAY, EvalExtract<TPart::Day>);
  SetEntry(Table, toEXTRACTDAYOFWEEK, EvalExtract<TPart::DayOfWeek>);
  SetEntry(Table, toEXTRACTDAYOFYEAR, EvalExtract<TPart::DayOfYear>);
  SetEntry(Table, toEXTRACTHOUR, EvalExtract<TPart::Hour>);
  SetEntry(Table, toEXTRACTMINUTE, EvalExtract<TPart::Minute>);
  SetEntry(Table, toEXTRACTSECOND, EvalExtract<TPart::Second>);
  SetEntry(Table, toEXTRACTMSECOND, EvalExtract<TPart::MSecond>);
}

}  // namespace zdb::evalfunc
