// The definition statements whose objects carry a routine body: JOB with its schedule, TRIGGER,
// FUNCTION and PROCEDURE. Their name token holds the six routine arguments (0 parameters, 1 the
// trigger's row variables, 2 the function result, 3 empty, 4 the external module, 5 the body), and the
// statement keeps the routine's own text in TokenConstant, the form in which it is stored.

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// Builds the opening words of a stored routine text. JOB with the name Nightly gives JOB
// "Nightly", with no line end or trailing space; each caller adds its own separator.
String QuotedHead(StringView Word, const String& Name) { return String(Word) + u" \"" + Name + u"\""; }

}  // namespace

// Appends six arguments to S in a fixed order: schedule clause, count, days, day of month,
// weekday, months. Parts that a kind of schedule does not use stay null but are still appended, so
// the arguments ParseJobBody adds afterwards keep their positions. The kind itself is the clause's
// TokenID, 0 to 9.
void TZDBExprParser::ParseJobSchedule(TZDBExprToken& S) {
  TZDBTokenPtr schedule = NewClause(toNONE);
  TZDBTokenPtr count, days, dayOfMonth, weekday, months;
  // Here a missing ON leaves days null, whereas the WEEKLY and EVERY n WEEKS forms go on to
  // ParseDayList in every case.
  auto optionalDays = [&] {
    if (AcceptKeyword(u"ON")) days = ParseDayList();
  };
  if (AcceptKeyword(u"ONCE")) {
    schedule->TokenID = 0;
  } else if (AcceptKeyword(u"DAILY")) {
    schedule->TokenID = 1;
    optionalDays();
  } else if (AcceptKeyword(u"WEEKLY")) {
    schedule->TokenID = 2;
    SkipKeyword(u"ON");
    days = ParseDayList();
  } else if (AcceptKeyword(u"MONTHLY")) {
    schedule->TokenID = 3;
    SkipKeyword(u"ON");
    if (AcceptKeyword(u"DAY")) {
      dayOfMonth = ParsePrim();
    } else {
      static constexpr StringView kOrdinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};
      weekday = NewToken(ttCONST, toNONE);
      weekday->SetDataType(DataTypeInteger);
      // The ordinal is stored as a digit character: THIRD is index 2 and becomes "3", LAST is
      // index 4 and becomes "5". AcceptKeyword consumes the word it matches, so the break is
      // needed to keep the loop from taking a second ordinal.
      for (int32_t i = 0; i < 5; ++i) {
        if (!AcceptKeyword(kOrdinals[i])) continue;
        weekday->TokenConstant = String(1, static_cast<Char>(u'1' + i));
        break;
      }
      weekday->AddArgument(ParseDayOfWeek().release());
    }
    SkipKeyword(u"OF");
    months = ParseMonthList();
  } else if (AcceptKeyword(u"EVERY")) {
    // The number comes before its unit, so it is parsed before the kind is known. EVERY 2 WEEKS ON
    // a day list gives count 2, TokenID 5 and the days.
    count = ParsePrim();
    if (AcceptKeyword(u"DAYS")) {
      schedule->TokenID = 4;
    } else if (AcceptKeyword(u"WEEKS")) {
      schedule->TokenID = 5;
      SkipKeyword(u"ON");
      days = ParseDayList();
    } else if (AcceptKeyword(u"HOURS")) {
      schedule->TokenID = 7;
      optionalDays();
    } else if (AcceptKeyword(u"MINUTES")) {
      schedule->TokenID = 8;
      optionalDays();
    } else {
      RaiseExpected(u"DAYS, WEEKS");
    }
  } else if (AcceptKeyword(u"HOURLY")) {
    schedule->TokenID = 6;
    optionalDays();
  } else if (AcceptKeyword(u"AT")) {
    SkipKeyword(u"SERVER");
    SkipKeyword(u"START");
    schedule->TokenID = 9;
  } else {
    RaiseExpected(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
  S.AddArgument(schedule.release());
  S.AddArgument(count.release());
  S.AddArgument(days.release());
  S.AddArgument(dayOfMonth.release());
  S.AddArgument(weekday.release());
  S.AddArgument(months.release());
}

// Counted from the job name, S receives: 0 job, 1 user, 2 and 3 the FROM and TO values, 4 to 9 the
// schedule, 10 and 11 the BETWEEN values, 12 category, 13 description, 14 version, 15 attributes.
// Optional ones are null when not written.
void TZDBExprParser::ParseJobBody(TZDBExprToken& S, TZDBParseOptions A) {
  auto prim = [this](StringView Word) -> TZDBExprToken* { return AcceptKeyword(Word) ? ParsePrim().release() : nullptr; };
  // S takes ownership on the next line. The raw pointer is kept because the routine arguments and
  // the name are still needed further down.
  TZDBExprToken* job = ParseObjectName(ttJOB).release();
  S.AddArgument(job);
  SkipKeyword(u"RUN");
  SkipKeyword(u"AS");
  S.AddArgument(ParseObjectName(ttUSER).release());
  SkipKeyword(u"FROM");
  S.AddArgument(ParsePrim().release());
  SkipKeyword(u"TO");
  S.AddArgument(ParsePrim().release());
  ParseJobSchedule(S);
  SkipKeyword(u"BETWEEN");
  S.AddArgument(ParsePrim().release());
  SkipKeyword(u"AND");
  S.AddArgument(ParsePrim().release());
  S.AddArgument(prim(u"CATEGORY"));
  job->AddArgument(ParseParameterList(TZDBParseOptions{poNoParameters}).release());
  // Fills routine arguments 1 to 4, so that the block added next lands at 5.
  AddEmptySlots(*job, 4);
  String body;
  // ParseCapturedText returns the parsed block and fills body with its text, so body can be used
  // only after this call.
  job->AddArgument(ParseCapturedText(body, [this, A] { return ParseNamedBlock(A + poAllowDatabaseUse); }).release());
  // The stored text is the head, a line break and the block. User, dates and schedule are not part
  // of it; they live only in the arguments of S.
  S.TokenConstant = QuotedHead(u"JOB", job->Name) + u"\r\n" + body;
  S.AddArgument(prim(u"DESCRIPTION"));
  S.AddArgument(prim(u"VERSION"));
  S.AddArgument(prim(u"ATTRIBUTES"));
}

// Timing and event together become the operator on the trigger token. S receives the name, OF
// columns, table, AT value, condition and description, with null for the optional ones not
// written.
void TZDBExprParser::ParseTriggerBody(TZDBExprToken& S, TZDBParseOptions A) {
  TZDBExprToken* trigger = ParseObjectName(ttTRIGGER).release();
  S.AddArgument(trigger);
  // Rows follow timing and columns follow event, in the numbering used below. AFTER UPDATE is
  // timing 1 and event 2, which selects toAFTERUPDATE. A new event needs an entry in all three
  // rows.
  static constexpr TZDBTokenOperator kOperators[3][5] = {
      {toBEFOREALL, toBEFOREINSERT, toBEFOREUPDATE, toBEFOREDELETE, toBEFORELOAD},
      {toAFTERALL, toAFTERINSERT, toAFTERUPDATE, toAFTERDELETE, toAFTERLOAD},
      {toERRORALL, toERRORINSERT, toERRORUPDATE, toERRORDELETE, toERRORLOAD}};
  // The value -1 must not reach kOperators, so the branch that finds no keyword has to leave
  // through RaiseExpected. The same holds for event.
  int32_t timing = -1;
  if (AcceptKeyword(u"BEFORE"))
    timing = 0;
  else if (AcceptKeyword(u"AFTER"))
    timing = 1;
  else if (AcceptKeyword(u"ERROR"))
    timing = 2;
  else
    RaiseExpected(u"BEFORE, AFTER, ERROR");
  int32_t event = -1;
  if (AcceptKeyword(u"ALL")) {
    event = 0;
  } else if (AcceptKeyword(u"INSERT")) {
    event = 1;
  } else if (AcceptKeyword(u"UPDATE")) {
    event = 2;
  } else if (AcceptKeyword(u"DELETE")) {
    event = 3;
  } else if (AcceptKeyword(u"LOAD")) {
    SkipKeyword(u"UPDATE");
    event = 4;
  } else {
    RaiseExpected(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  }
  trigger->TokenOperator = kOperators[timing][event];
  const bool error = timing == 2;
  TZDBTokenPtr columns;
  // A column list is read only for BEFORE or AFTER with ALL or UPDATE. AcceptKeyword stands last
  // in the condition so that OF is not consumed in the other cases.
  if (!error && (event == 0 || event == 2) && AcceptKeyword(u"OF")) {
    columns = NewClause(toNONE);
    do {
      columns->AddArgument(ParseObjectName(ttCOLUMN).release());
    } while (AcceptChar(u','));
  }
  S.AddArgument(columns.release());
  SkipKeyword(u"ON");
  S.AddArgument(ParseTableNameClause(A - poAllowSchemaQualifier, String()).release());
  S.AddArgument(AcceptKeyword(u"AT") ? ParsePrim().release() : nullptr);
  S.AddArgument(ParseTriggerCondition(error ? A + poAllowExceptionHandling : A).release());
  trigger->AddArgument(ParseParameterList(TZDBParseOptions{poNoParameters}).release());
  TZDBTokenPtr rows = NewClause(toNONE);
  // Both row variables are created whatever the event is, with TokenID 0 for OldRow and 1 for
  // NewRow.
  for (int32_t id = 0; id < 2; ++id) {
    TZDBTokenPtr row = NewToken(ttROWVARIABLE, toNONE);
    row->TokenID = id;
    row->Name = id == 0 ? u"OldRow" : u"NewRow";
    rows->AddArgument(row.release());
  }
  trigger->AddArgument(rows.release());
  AddEmptySlots(*trigger, 3);
  // ERROR triggers may handle exceptions in condition and body, but retry is added for the body
  // alone.
  const TZDBParseOptions bodyOptions = error ? A + poAllowExceptionHandling + poAllowRetry : A;
  String body;
  trigger->AddArgument(ParseCapturedText(body, [this, bodyOptions] { return ParseNamedBlock(bodyOptions); }).release());
  S.TokenConstant = QuotedHead(u"TRIGGER", trigger->Name) + u"\r\n" + body;
  S.AddArgument(AcceptKeyword(u"DESCRIPTION") ? ParsePrim().release() : nullptr);
}

// The captured text starts at the parameter list rather than at the block, so the whole signature
// belongs to the stored text. The callback therefore adds the six arguments to routine itself and
// returns null, and the result of ParseCapturedText is not used.
void TZDBExprParser::ParseRoutineBody(TZDBExprToken& S, int32_t Kind, TZDBParseOptions A) {
  const bool function = Kind == okFunction;
  TZDBExprToken* routine = ParseObjectName(function ? ttFUNCTION : ttPROCEDURE).release();
  S.AddArgument(routine);
  String text;
  ParseCapturedText(text, [&]() -> TZDBTokenPtr {
    routine->AddArgument(ParseParameterList(A + poAllowOutParameters).release());
    routine->AddArgument(nullptr);
    if (function) {
      SkipKeyword(u"RETURNS");
      routine->AddArgument(ParseFunctionResult(TZDBParseOptions{}).release());
    } else {
      routine->AddArgument(nullptr);
    }
    routine->AddArgument(nullptr);
    // Exactly one of arguments 4 and 5 is filled: the module for EXTERNAL, otherwise the block.
    // Both branches append two arguments to keep the count at six.
    if (AcceptKeyword(u"EXTERNAL")) {
      SkipKeyword(u"NAME");
      routine->AddArgument(ParseObjectName(ttMODULE).release());
      routine->AddArgument(nullptr);
    } else {
      routine->AddArgument(nullptr);
      routine->AddArgument(ParseNamedBlock(function ? A + poRequireReturn : A + poAllowCursorReturn).release());
    }
    return nullptr;
  });
  S.TokenConstant = QuotedHead(function ? u"FUNCTION" : u"PROCEDURE", routine->Name) + u" " + text;
  auto prim = [this](StringView Word) -> TZDBExprToken* { return AcceptKeyword(Word) ? ParsePrim().release() : nullptr; };
  // These are read after the capture and so stay out of the stored text. They are tried once each
  // in this order, so a DESCRIPTION written after VERSION is not picked up here.
  S.AddArgument(prim(u"DESCRIPTION"));
  S.AddArgument(prim(u"VERSION"));
  S.AddArgument(prim(u"ATTRIBUTES"));
}

}  // namespace zdb
