// Routine entries: the text of a stored function, procedure, script, job or trigger parsed into one
// node with six arguments, the last being the body (a BEGIN block):
//   0  parameter list (a ttCLAUSE of ttPARAM; always empty for jobs and triggers)
//   1  a trigger's two row variables (TokenID 0 the old row, 1 the new row), else empty
//   2  a function's result clause, else empty
//   3  empty
//   4  the module of an EXTERNAL NAME routine (functions and procedures), else empty
//   5  the body, empty for an external routine

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

TZDBTokenPtr TZDBExprParser::ParseRoutine(TZDBParseOptions ParseOptions, TZDBTokenType Kind) {
  StringView word;
  StringView nameWord;
  switch (Kind) {
    case ttFUNCTION: word = u"FUNCTION", nameWord = u"function name"; break;
    case ttPROCEDURE: word = u"PROCEDURE", nameWord = u"procedure name"; break;
    case ttJOB: word = u"JOB", nameWord = u"job name"; break;
    case ttTRIGGER: word = u"TRIGGER", nameWord = u"trigger name"; break;
    default: word = u"SCRIPT"; break;
  }
  ExpectKeyword(word);
  TZDBTokenPtr routine;
  if (Kind == ttSCRIPT) {
    routine = NewToken(ttSCRIPT, toNONE);
    NextToken();
  } else {
    NextToken();
    routine = NewNameNode(Kind, nameWord);
  }

  // Jobs and triggers take no parameters: their list is always empty.
  const bool withParameters = Kind == ttFUNCTION || Kind == ttPROCEDURE || Kind == ttSCRIPT;
  routine->AddArgument(
      ParseParameterList(withParameters ? ParseOptions + poAllowOutParameters : ParseOptions + poNoParameters)
          .release());

  TZDBTokenPtr rows;
  if (Kind == ttTRIGGER) {
    rows = NewClause(toNONE);
    for (int32_t id = 0; id <= 1; ++id) {
      TZDBTokenPtr row = NewToken(ttROWVARIABLE, toNONE);
      row->TokenID = id;
      rows->AddArgument(row.release());
    }
  }
  routine->AddArgument(rows.release());

  TZDBTokenPtr result;
  if (Kind == ttFUNCTION) {
    SkipKeyword(u"RETURNS");
    result = ParseFunctionResult(TZDBParseOptions{});
  }
  routine->AddArgument(result.release());
  routine->AddArgument(nullptr);

  const bool mayBeExternal = Kind == ttFUNCTION || Kind == ttPROCEDURE;
  if (mayBeExternal && AcceptKeyword(u"EXTERNAL")) {
    SkipKeyword(u"NAME");
    routine->AddArgument(NewNameNode(ttMODULE, u"module name").release());
    routine->AddArgument(nullptr);
    // Nothing may follow an external routine either.
    if (ParseOptions.Has(poCheckEndRoutine) && FToken != tkEnd) RaiseExpected(u"end of expression");
  } else {
    routine->AddArgument(nullptr);
    const TZDBParseOptions bodyOptions = Kind == ttFUNCTION ? ParseOptions + poRequireReturn : ParseOptions;
    routine->AddArgument(ParseNamedBlock(bodyOptions).release());
  }
  CheckTreeHeight(routine.get());
  return routine;
}

TZDBTokenPtr TZDBExprParser::ParseFunctionRoutine(TZDBParseOptions ParseOptions) {
  return ParseRoutine(ParseOptions, ttFUNCTION);
}

TZDBTokenPtr TZDBExprParser::ParseProcedureRoutine(TZDBParseOptions ParseOptions) {
  return ParseRoutine(ParseOptions, ttPROCEDURE);
}

TZDBTokenPtr TZDBExprParser::ParseScriptRoutine(TZDBParseOptions ParseOptions) {
  return ParseRoutine(ParseOptions, ttSCRIPT);
}

TZDBTokenPtr TZDBExprParser::ParseJobRoutine(TZDBParseOptions ParseOptions) { return ParseRoutine(ParseOptions, ttJOB); }

TZDBTokenPtr TZDBExprParser::ParseTriggerRoutine(TZDBParseOptions ParseOptions) {
  return ParseRoutine(ParseOptions, ttTRIGGER);
}

}  // namespace zdb
