// The built-in function grammar: one routine per argument shape, bound to every function operator a
// keyword leads to. Each routine makes the ttFUNCREF token at the keyword (so it carries the keyword's
// position), consumes the keyword, parses the arguments and returns with the scanner after the closing
// parenthesis (or after the keyword when the parentheses may be left out).
//
// Arguments are parsed without poAllowAllColumns unless a routine says otherwise, so "*" is refused
// inside calls except in COUNT(*). Argument levels: "add" is ParseSum, "cmp" ParsePredicate, "full"
// ParseOr and "prim" ParsePrimary.

#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// The defaults mean that nothing is preset: an operator outside the switch in PresetOf gets
// DataTypeNone, and zero tells BeginFunction to leave the subtype and the scale alone.
struct TPreset {
  int32_t DataType = DataTypeNone;
  int32_t SubType = 0;
  int32_t Scale = 0;
};

// The result type the parser presets; the validator gives the others theirs.
TPreset PresetOf(TZDBTokenOperator op) {
  // Look up the operator that the token ends up with, not the spelling of the keyword. SUM, ABS,
  // ROUND, IF and CAST, for example, fall to the default because their type depends on their
  // arguments. TRIM and EXTRACT do not come through here at all: their routines set the type
  // themselves.
  switch (op) {
    case toLOWER:
    case toUPPER:
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
    case toCONCAT:
    case toSUBSTRING:
    case toREPLACE:
    case toTRIMLEADING:
    case toTRIMTRAILING:
    case toTRIMBOTH:
    case toQUOTEDSTR:
    case toOPERATION:
    case toERRORMSG:
    case toCOLNAME:
    case toCURCOMPUTER:
    case toCURDATABASE:
    case toCURUSER:
      return {DataTypeCharacter};
    case toCURGUID:
      return {DataTypeCharacter, SubTypeGuid};
    case toPOS:
    case toOCCURS:
    case toLENGTH:
    case toSIGN:
    case toLASTIDENTITY:
    case toERRORCODE:
    case toROWCOUNT:
    case toCOLCOUNT:
    case toROWSAFFECTED:
      return {DataTypeInteger};
    case toACOS:
    case toASIN:
    case toATAN:
    case toATAN2:
    case toCOS:
    case toCOT:
    case toDEGREES:
    case toEXP:
    case toLOG:
    case toLOG10:
    case toRADIANS:
    case toSIN:
    case toSQRT:
    case toTAN:
    case toPOWER:
    case toPI:
    case toRAND:
      return {DataTypeFloat};
    case toCEILING:
    case toFLOOR:
      return {DataTypeBigInt};
    case toEXISTS:
    case toINTRANS:
    case toABORTED:
    case toLOADINGUPDATES:
    case toBOF:
    case toEOF:
    case toSENSITIVE:
    case toSTMTRESULT:
      return {DataTypeBoolean};
    case toCURDATE:
      return {DataTypeDate};
    case toCURTIME:
      return {DataTypeTime};
    case toCURTIMESTAMP:
      return {DataTypeTimestamp};
    case toCURVERSION:
      // The zero keeps the subtype unset, so that the 2 lands in Scale: a decimal with two places.
      return {DataTypeDecimal, 0, 2};
    default:
      return {};
  }
}

// BeginFunction relies on this list to refuse aggregates where they are not allowed. An aggregate
// operator left out of it would be accepted in such places without an error.
bool IsAggregate(TZDBTokenOperator op) {
  return op == toSUM || op == toRUNSUM || op == toAVG || op == toSTDDEV || op == toMIN || op == toMAX ||
         op == toCOUNT || op == toLIST;
}

}  // namespace

// ---- Shared steps -------------------------------------------------------------------------------

TZDBTokenPtr TZDBExprParser::BeginFunction(TZDBParseOptions Flags, TZDBTokenOperator Operator) {
  // The checks come before the keyword is consumed, so that the error names it.
  const TZDBTokenOperator keywordOperator = LookupFunctionName();
  // Both checks test the operator the keyword stands for and not the Operator argument, so a
  // routine that passes a fixed operator is held to the same rules.
  if (IsAggregate(keywordOperator) && !Flags.Has(poAllowAggregates))
    RaiseInvalidExpression(u"aggregate functions not allowed");
  if ((keywordOperator == toERRORCODE || keywordOperator == toERRORMSG) && !Flags.Has(poAllowExceptionHandling))
    RaiseInvalidExpression(u"exception handling statements and functions not allowed");
  // toNONE asks for the operator of the keyword, which lets one routine serve many functions; such
  // a routine then reads node->TokenOperator to tell them apart. The token must be made before
  // NextToken, while the scanner still stands on the keyword.
  TZDBTokenPtr node = NewToken(ttFUNCREF, Operator == toNONE ? keywordOperator : Operator);
  const TPreset preset = PresetOf(node->TokenOperator);
  node->SetDataType(preset.DataType);
  if (preset.SubType != 0) node->SetSubType(preset.SubType);
  if (preset.Scale != 0) node->SetScale(preset.Scale);
  NextToken();
  return node;
}

// Reads a separator that must be there. An empty Keyword means that a comma is the one choice;
// otherwise the word and the comma are equal, so LEFT(Name FOR 3) and LEFT(Name, 3) build the same
// tree.
void TZDBExprParser::SkipSeparator(StringView Keyword) {
  if (Keyword.empty()) {
    SkipChar(u',');
    return;
  }
  if (AcceptKeyword(Keyword) || AcceptChar(u',')) return;
  RaiseExpected(String(Keyword) + u" or ,");
}

// The counterpart of SkipSeparator for an optional argument. A false result means that no further
// argument follows, and the caller then goes on to the closing parenthesis, where anything
// unexpected raises the error.
bool TZDBExprParser::AcceptSeparator(StringView Keyword) {
  return (!Keyword.empty() && AcceptKeyword(Keyword)) || AcceptChar(u',');
}

// Once the opening parenthesis is taken the closing one is required, so PI and PI() are both
// accepted while PI(1) fails at the 1.
void TZDBExprParser::SkipOptionalEmptyParentheses() {
  if (AcceptChar(u'(')) SkipChar(u')');
}

// A cursor is given by its bare name and not by an expression, so an operator after it is left for
// the caller to reject. The name has to be read before NextToken moves the scanner off it.
TZDBTokenPtr TZDBExprParser::ParseCursorName() {
  if (!IsNameToken()) RaiseExpected(u"cursor name");
  TZDBTokenPtr node = NewToken(ttCURSORREF, toNONE);
  node->Name = GetTokenValue();
  NextToken();
  return node;
}

// Works as ParseCursorName does but gives the token its own type, so that later stages can tell a
// statement name from a cursor name.
TZDBTokenPtr TZDBExprParser::ParseStatementReference() {
  if (!IsNameToken()) RaiseExpected(u"statement name");
  TZDBTokenPtr node = NewToken(ttSTATEMENTREF, toNONE);
  node->Name = GetTokenValue();
  NextToken();
  return node;
}

// ---- Routines by shape --------------------------------------------------------------------------

// SUM, RUNSUM, AVG, STDDEV ( [DISTINCT] add ); MIN, MAX ( add ).
TZDBTokenPtr TZDBExprParser::ParseFuncAggregate(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  SkipChar(u'(');
  // TokenID 1 marks DISTINCT. For MIN and MAX the word is not looked for, since duplicates cannot
  // change their result, and it is left to ParseSum as the start of the argument.
  if (node->TokenOperator != toMIN && node->TokenOperator != toMAX && AcceptKeyword(u"DISTINCT")) node->TokenID = 1;
  node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
  SkipChar(u')');
  return node;
}

// COUNT ( DISTINCT add ) or COUNT ( add ), the latter allowing "*".
TZDBTokenPtr TZDBExprParser::ParseFuncCount(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toCOUNT);
  SkipChar(u'(');
  // The star is switched on here whatever the caller allows, because COUNT(*) is legal even where
  // a bare star is not.
  TZDBParseOptions argumentFlags = Flags + poAllowAllColumns;
  if (AcceptKeyword(u"DISTINCT")) {
    node->TokenID = 1;
    argumentFlags = Flags;
  }
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// LIST ( [DISTINCT] [ORDERED] add [USING/, add] ).
TZDBTokenPtr TZDBExprParser::ParseFuncList(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toLIST);
  SkipChar(u'(');
  if (AcceptKeyword(u"DISTINCT")) node->TokenID = 1;
  // TokenID combines the two words: 1 is DISTINCT, 2 is ORDERED and 3 is both. LIST(DISTINCT
  // ORDERED Name) sets 1 first and then turns it into 3. The words are read in this order, so
  // DISTINCT written after ORDERED is not recognized as an option.
  if (AcceptKeyword(u"ORDERED")) node->TokenID = node->TokenID == 1 ? 3 : 2;
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  node->AddArgument(ParseSum(argumentFlags).release());
  // The second argument is added only when written, so a reader of the tree must check the
  // argument count before using it.
  if (AcceptSeparator(u"USING")) node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// ( add ): the string, numeric and conversion functions of one argument.
TZDBTokenPtr TZDBExprParser::ParseFuncOneArgument(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  SkipChar(u'(');
  // The release hands the argument over to the node, which from then on holds it. The same pattern
  // is used for the arguments throughout.
  node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
  SkipChar(u')');
  return node;
}

// ( add SEP/, add ) and ( add , add ).
TZDBTokenPtr TZDBExprParser::ParseFuncTwoArguments(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  // Stays empty for the operators without a separator word, which makes SkipSeparator insist on a
  // comma.
  StringView separator;
  // The word depends on the operator, but the arguments keep the order in which they are written:
  // POS('a' IN Name) and POS('a', Name) both give 'a' first and Name second.
  switch (node->TokenOperator) {
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
      separator = u"FOR";
      break;
    case toCONCAT:
      separator = u"WITH";
      break;
    case toPOS:
    case toOCCURS:
      separator = u"IN";
      break;
    case toPOWER:
      separator = u"TO";
      break;
    default:  // ATAN2, LASTIDENTITY: a comma only
      break;
  }
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  SkipChar(u'(');
  // ParseSum stops below the predicate level, so the IN of POS and OCCURS is left for
  // SkipSeparator and is not taken as the start of an IN predicate.
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipSeparator(separator);
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// SUBSTRING ( add FROM/, add [FOR/, add] ).
TZDBTokenPtr TZDBExprParser::ParseFuncSubstring(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toSUBSTRING);
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  SkipChar(u'(');
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipSeparator(u"FROM");
  node->AddArgument(ParseSum(argumentFlags).release());
  // SUBSTRING(Name FROM 2 FOR 3) has the arguments Name, 2 and 3. Without the last part there are
  // just two, with no empty slot in place of the length.
  if (AcceptSeparator(u"FOR")) node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// REPLACE ( add WITH/, add IN/, add ).
TZDBTokenPtr TZDBExprParser::ParseFuncReplace(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toREPLACE);
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  SkipChar(u'(');
  // The arguments follow the written order, which puts the text to be searched last: REPLACE('a'
  // WITH 'b' IN Name) gives 'a', 'b', Name. The form with commas must use that order too.
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipSeparator(u"WITH");
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipSeparator(u"IN");
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// TRIM ( LEADING/TRAILING/BOTH prim FROM/, add ).
TZDBTokenPtr TZDBExprParser::ParseFuncTrim(TZDBParseOptions Flags) {
  // BeginFunction is not used because the operator is not known until the word after the
  // parenthesis has been read. The token starts with toNONE, and its character type has to be set
  // by hand since no preset lookup takes place.
  TZDBTokenPtr node = NewToken(ttFUNCREF, toNONE);
  node->SetDataType(DataTypeCharacter);
  NextToken();
  SkipChar(u'(');
  // One of the three words is required. The last branch raises, so the operator is settled before
  // the arguments are parsed.
  if (AcceptKeyword(u"LEADING"))
    node->TokenOperator = toTRIMLEADING;
  else if (AcceptKeyword(u"TRAILING"))
    node->TokenOperator = toTRIMTRAILING;
  else if (AcceptKeyword(u"BOTH"))
    node->TokenOperator = toTRIMBOTH;
  else
    RaiseExpected(u"LEADING, TRAILING, BOTH");
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  // The trim character comes first in the tree and the text second, an order ParseFuncTrimBlanks
  // has to match. It is read as a primary, so a compound expression does not fit here without
  // parentheses.
  node->AddArgument(ParsePrimary(argumentFlags).release());
  SkipSeparator(u"FROM");
  node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// LTRIM, RTRIM, ALLTRIM ( add ): the same tree as TRIM with a blank as the trim character.
TZDBTokenPtr TZDBExprParser::ParseFuncTrimBlanks(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  // The blank is added before the written argument is parsed, so that it takes the first position:
  // LTRIM(Name) gives the same arguments as TRIM(LEADING ' ' FROM Name).
  TZDBTokenPtr blank = NewConstant(DataTypeCharacter, u" ");
  blank->SetLength(1);
  node->AddArgument(blank.release());
  SkipChar(u'(');
  node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
  SkipChar(u')');
  return node;
}

// QUOTEDSTR ( add [USING/, add] ).
TZDBTokenPtr TZDBExprParser::ParseFuncQuotedStr(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toQUOTEDSTR);
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  SkipChar(u'(');
  node->AddArgument(ParseSum(argumentFlags).release());
  // Without USING or a comma the node keeps a single argument; no default quote character is
  // filled in here.
  if (AcceptSeparator(u"USING")) node->AddArgument(ParseSum(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// CAST ( full AS/, data type [format clauses] ): always six arguments.
TZDBTokenPtr TZDBExprParser::ParseFuncCast(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toCAST);
  SkipChar(u'(');
  // Parsed at the OR level, so that a whole condition such as a > 1 OR b > 1 can be cast without
  // extra parentheses.
  node->AddArgument(ParseOr(Flags - poAllowAllColumns).release());
  SkipSeparator(u"AS");
  TZDBTokenPtr type = NewToken(ttDATATYPE, toNONE);
  // The plain pointer is kept because release empties the smart pointer. The type token is
  // attached first and filled afterwards, so it is already the second argument, held by the node,
  // if ParseDataType raises.
  TZDBExprToken* typeRaw = type.get();
  node->AddArgument(type.release());
  ParseDataType(*typeRaw, Flags, false, false);
  // The CAST node itself is passed, so the format clauses become its arguments after the value and
  // the type. With six in total, that makes four positions for them.
  ParseFormatClauses(*node);
  SkipChar(u')');
  return node;
}

// EXTRACT ( part FROM/, add ): the part chooses the operator.
TZDBTokenPtr TZDBExprParser::ParseFuncExtract(TZDBParseOptions Flags) {
  // As in ParseFuncTrim, the operator is chosen by a word inside the parentheses, so the token
  // starts with toNONE and gets its integer type here instead of from PresetOf.
  TZDBTokenPtr node = NewToken(ttFUNCREF, toNONE);
  node->SetDataType(DataTypeInteger);
  NextToken();
  SkipChar(u'(');
  static constexpr std::pair<StringView, TZDBTokenOperator> kParts[] = {
      {u"YEAR", toEXTRACTYEAR},       {u"MONTH", toEXTRACTMONTH},         {u"WEEK", toEXTRACTWEEK},
      {u"DAY", toEXTRACTDAY},         {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
      {u"HOUR", toEXTRACTHOUR},       {u"MINUTE", toEXTRACTMINUTE},       {u"SECOND", toEXTRACTSECOND},
      {u"MSECOND", toEXTRACTMSECOND}};
  // AcceptKeyword consumes the word it matches, so the loop must stop at the first hit. Going on
  // would test the remaining words against the token that follows.
  for (const auto& [word, op] : kParts) {
    if (AcceptKeyword(word)) {
      node->TokenOperator = op;
      break;
    }
  }
  // toNONE is still in place only if no part matched, which is why the token must not start out
  // with another operator.
  if (node->TokenOperator == toNONE) RaiseExpected(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  SkipSeparator(u"FROM");
  node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
  SkipChar(u')');
  return node;
}

// ROUND, TRUNCATE ( add [TO/, prim] ).
TZDBTokenPtr TZDBExprParser::ParseFuncRound(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  SkipChar(u'(');
  node->AddArgument(ParseSum(argumentFlags).release());
  // The number of places is a primary and not a sum: in ROUND(x TO 1 + 1) the argument ends before
  // the plus sign, and the closing parenthesis is then missed. Without this part the node has one
  // argument.
  if (AcceptSeparator(u"TO")) node->AddArgument(ParsePrimary(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// [ ( ) ]: the functions of no argument.
TZDBTokenPtr TZDBExprParser::ParseFuncNoArguments(TZDBParseOptions Flags) {
  // One routine can serve these functions because the operator and the preset type both come from
  // the keyword; nothing else distinguishes their trees.
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  SkipOptionalEmptyParentheses();
  return node;
}

// CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP [ ( [UTC] ) ].
TZDBTokenPtr TZDBExprParser::ParseFuncCurrentDateTime(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  if (AcceptChar(u'(')) {
    // The word is tested first and consumed afterwards, so that the constant is made while the
    // scanner is still on it. An argument in the tree means UTC was asked for; empty parentheses
    // leave the same tree as none.
    if (IsKeyword(u"UTC")) {
      node->AddArgument(NewConstant(DataTypeNone, u"UTC").release());
      NextToken();
    }
    SkipChar(u')');
  }
  return node;
}

// RAND [ ( [RANGE add / add] ) ].
TZDBTokenPtr TZDBExprParser::ParseFuncRand(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toRAND);
  if (AcceptChar(u'(')) {
    // RANGE is optional, so RAND(RANGE 10) and RAND(10) give the same tree. Once RANGE has been
    // taken the second test is skipped and a value must follow, whereas RAND() adds no argument.
    if (AcceptKeyword(u"RANGE") || !IsTokenKind(u')')) node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
    SkipChar(u')');
  }
  return node;
}

// INTRANSACTION [ ( add ) ].
TZDBTokenPtr TZDBExprParser::ParseFuncInTransaction(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toINTRANS);
  if (AcceptChar(u'(')) {
    // Parentheses need an argument here, unlike in ParseFuncRand: without one, ParseSum is started
    // on the closing parenthesis. To leave the argument out, the parentheses have to go as well.
    node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
    SkipChar(u')');
  }
  return node;
}

// IF, IFNULL ( full THEN/, full ELSE/, full ). IF passes the caller's options unchanged.
TZDBTokenPtr TZDBExprParser::ParseFuncIf(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  const TZDBParseOptions argumentFlags = node->TokenOperator == toIIF ? Flags : Flags - poAllowAllColumns;
  SkipChar(u'(');
  // The three parts are parsed at the OR level since the first may be a full condition: IF(a > 1
  // OR b > 1 THEN c ELSE d) has the arguments condition, c and d.
  node->AddArgument(ParseOr(argumentFlags).release());
  SkipSeparator(u"THEN");
  node->AddArgument(ParseOr(argumentFlags).release());
  SkipSeparator(u"ELSE");
  node->AddArgument(ParseOr(argumentFlags).release());
  SkipChar(u')');
  return node;
}

// NULLIF ( full , full ); COALESCE ( full {, full} ).
TZDBTokenPtr TZDBExprParser::ParseFuncValueList(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  SkipChar(u'(');
  node->AddArgument(ParseOr(argumentFlags).release());
  // NULLIF takes exactly two values, so a third fails at its comma. COALESCE takes one or more,
  // and COALESCE(a) with a single value is accepted by the grammar.
  if (node->TokenOperator == toNULLIF) {
    SkipChar(u',');
    node->AddArgument(ParseOr(argumentFlags).release());
  } else {
    while (AcceptChar(u',')) node->AddArgument(ParseOr(argumentFlags).release());
  }
  SkipChar(u')');
  return node;
}

// Builds the comparison for one WHEN of a CASE that has an operand. Operand is only read: each
// comparison gets a clone, because the one operand cannot belong to several trees. The whole WHEN
// expression becomes the right side, so CASE x WHEN 1 + 2 gives x = 1 + 2.
TZDBTokenPtr TZDBExprParser::ParseCaseComparison(TZDBExprToken& Operand, TZDBParseOptions Flags) {
  TZDBTokenPtr compare = NewToken(ttBINARY, toEQ);
  // Typed like every comparison, so that CASE x WHEN 1 and CASE WHEN x = 1 give the same tree.
  compare->SetDataType(DataTypeBoolean);
  compare->SetLeftToken(CloneTree(&Operand));
  compare->SetRightToken(ParseOr(Flags).release());
  return compare;
}

// CASE [full] WHEN ... [ELSE ...] END: an option list and a result list of equal length.
TZDBTokenPtr TZDBExprParser::ParseFuncCase(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toICASE);
  const TZDBParseOptions argumentFlags = Flags - poAllowAllColumns;
  // The two lists are attached before anything is parsed into them, so the node already holds them
  // if a later step raises. The plain pointers remain usable as long as the node lives. The
  // options come first and the results second.
  TZDBExprToken* options = NewToken(ttFUNCREF, toCASEOPTION).release();
  node->AddArgument(options);
  TZDBExprToken* results = NewToken(ttFUNCREF, toCASERESULT).release();
  node->AddArgument(results);
  // The operand itself is freed at the end, whatever happens: only its copies live in the tree.
  TZDBTokenPtr operand;
  // WHEN directly after CASE means that there is no operand, and the options are then conditions
  // in their own right. The null operand is what the loop below tests.
  if (!IsKeyword(u"WHEN")) operand = ParseOr(argumentFlags);
  SkipKeyword(u"WHEN");
  do {
    // Each pass adds one option and one result, so the same index in both lists belongs together.
    options->AddArgument(operand != nullptr ? ParseCaseComparison(*operand, argumentFlags).release()
                                            : ParseOr(argumentFlags).release());
    SkipKeyword(u"THEN");
    results->AddArgument(ParseOr(argumentFlags).release());
  } while (AcceptKeyword(u"WHEN"));
  // A last option that is true stands for ELSE and keeps the lists equally long. CASE x WHEN 1
  // THEN 'a' END becomes the options x = 1 and TRUE with the results 'a' and NULL.
  TZDBTokenPtr otherwise = NewConstant(DataTypeBoolean, u"TRUE");
  otherwise->TokenOperator = toDEFAULT;
  options->AddArgument(otherwise.release());
  if (AcceptKeyword(u"ELSE"))
    results->AddArgument(ParseOr(argumentFlags).release());
  else
    results->AddArgument(NewConstant(DataTypeNone, u"NULL").release());
  SkipKeyword(u"END");
  return node;
}

// EXISTS ( prim ).
TZDBTokenPtr TZDBExprParser::ParseFuncExists(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toEXISTS);
  SkipChar(u'(');
  // The parenthesis belongs to the call and is already consumed, so ParsePrimary starts on the
  // first token inside it.
  node->AddArgument(ParsePrimary(Flags - poAllowAllColumns).release());
  SkipChar(u')');
  return node;
}

// CARDINALITY ( cmp ).
TZDBTokenPtr TZDBExprParser::ParseFuncCardinality(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toCARDINALITY);
  SkipChar(u'(');
  // Read at the predicate level, so an AND or OR is not taken into the argument and fails at the
  // closing parenthesis unless it is put in parentheses.
  node->AddArgument(ParsePredicate(Flags - poAllowAllColumns).release());
  SkipChar(u')');
  return node;
}

// BOF, EOF, SENSITIVE, ROWCOUNT, COLUMNCOUNT ( cursor ); COLUMNNAME ( cursor , add ).
TZDBTokenPtr TZDBExprParser::ParseFuncCursor(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  SkipChar(u'(');
  node->AddArgument(ParseCursorName().release());
  // COLUMNNAME alone goes on after the cursor. For the others the closing parenthesis must follow
  // the name at once.
  if (node->TokenOperator == toCOLNAME) {
    SkipChar(u',');
    node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
  }
  SkipChar(u')');
  return node;
}

// ROWSAFFECTED, STMTRESULT ( stmt ).
TZDBTokenPtr TZDBExprParser::ParseFuncStatement(TZDBParseOptions Flags) {
  TZDBTokenPtr node = BeginFunction(Flags, toNONE);
  SkipChar(u'(');
  // The argument is a reference to a statement by name, not an expression, so ParseSum is not
  // involved and no options are passed on.
  node->AddArgument(ParseStatementReference().release());
  SkipChar(u')');
  return node;
}

// Fills the table through which a function operator finds its routine. A new function needs an
// entry here and, if its type is fixed, one in PresetOf; an aggregate also belongs in IsAggregate.
void TZDBExprParser::BindFunctionRoutines() {
  struct TBinding {
    TZDBTokenOperator Operator;
    TFunctionRoutine Routine;
  };
  using P = TZDBExprParser;
  // The entries are the operators keywords lead to, which may differ from those left in the tree.
  // The keyword TRIM uses toTRIM and ends up as toTRIMLEADING, for example, while that operator's
  // own entry serves the form without a trim character. Likewise toEXTRACT is bound but
  // toEXTRACTYEAR is not.
  const TBinding bindings[] = {
      {toSUM, &P::ParseFuncAggregate},          {toRUNSUM, &P::ParseFuncAggregate},
      {toAVG, &P::ParseFuncAggregate},          {toSTDDEV, &P::ParseFuncAggregate},
      {toMIN, &P::ParseFuncAggregate},          {toMAX, &P::ParseFuncAggregate},
      {toCOUNT, &P::ParseFuncCount},            {toLIST, &P::ParseFuncList},
      {toLOWER, &P::ParseFuncOneArgument},      {toUPPER, &P::ParseFuncOneArgument},
      {toLENGTH, &P::ParseFuncOneArgument},     {toABS, &P::ParseFuncOneArgument},
      {toACOS, &P::ParseFuncOneArgument},       {toASIN, &P::ParseFuncOneArgument},
      {toATAN, &P::ParseFuncOneArgument},       {toCOS, &P::ParseFuncOneArgument},
      {toCOT, &P::ParseFuncOneArgument},        {toDEGREES, &P::ParseFuncOneArgument},
      {toEXP, &P::ParseFuncOneArgument},        {toLOG, &P::ParseFuncOneArgument},
      {toLOG10, &P::ParseFuncOneArgument},      {toRADIANS, &P::ParseFuncOneArgument},
      {toSIN, &P::ParseFuncOneArgument},        {toSQRT, &P::ParseFuncOneArgument},
      {toTAN, &P::ParseFuncOneArgument},        {toCEILING, &P::ParseFuncOneArgument},
      {toFLOOR, &P::ParseFuncOneArgument},      {toSIGN, &P::ParseFuncOneArgument},
      {toLEFT, &P::ParseFuncTwoArguments},      {toRIGHT, &P::ParseFuncTwoArguments},
      {toREPEATSTR, &P::ParseFuncTwoArguments}, {toCONCAT, &P::ParseFuncTwoArguments},
      {toPOS, &P::ParseFuncTwoArguments},       {toOCCURS, &P::ParseFuncTwoArguments},
      {toPOWER, &P::ParseFuncTwoArguments},     {toATAN2, &P::ParseFuncTwoArguments},
      {toLASTIDENTITY, &P::ParseFuncTwoArguments}, {toSUBSTRING, &P::ParseFuncSubstring},
      {toREPLACE, &P::ParseFuncReplace},        {toTRIM, &P::ParseFuncTrim},
      {toTRIMLEADING, &P::ParseFuncTrimBlanks}, {toTRIMTRAILING, &P::ParseFuncTrimBlanks},
      {toTRIMBOTH, &P::ParseFuncTrimBlanks},    {toQUOTEDSTR, &P::ParseFuncQuotedStr},
      {toCAST, &P::ParseFuncCast},              {toEXTRACT, &P::ParseFuncExtract},
      {toROUND, &P::ParseFuncRound},            {toTRUNCATE, &P::ParseFuncRound},
      {toPI, &P::ParseFuncNoArguments},         {toOPERATION, &P::ParseFuncNoArguments},
      {toABORTED, &P::ParseFuncNoArguments},    {toLOADINGUPDATES, &P::ParseFuncNoArguments},
      {toERRORCODE, &P::ParseFuncNoArguments},  {toERRORMSG, &P::ParseFuncNoArguments},
      {toCURCOMPUTER, &P::ParseFuncNoArguments}, {toCURDATABASE, &P::ParseFuncNoArguments},
      {toCURUSER, &P::ParseFuncNoArguments},    {toCURGUID, &P::ParseFuncNoArguments},
      {toCURVERSION, &P::ParseFuncNoArguments}, {toCURDATE, &P::ParseFuncCurrentDateTime},
      {toCURTIME, &P::ParseFuncCurrentDateTime}, {toCURTIMESTAMP, &P::ParseFuncCurrentDateTime},
      {toRAND, &P::ParseFuncRand},              {toINTRANS, &P::ParseFuncInTransaction},
      {toIIF, &P::ParseFuncIf},                 {toIFNULL, &P::ParseFuncIf},
      {toNULLIF, &P::ParseFuncValueList},       {toCOALESCE, &P::ParseFuncValueList},
      {toICASE, &P::ParseFuncCase},             {toEXISTS, &P::ParseFuncExists},
      {toCARDINALITY, &P::ParseFuncCardinality}, {toBOF, &P::ParseFuncCursor},
      {toEOF, &P::ParseFuncCursor},             {toSENSITIVE, &P::ParseFuncCursor},
      {toROWCOUNT, &P::ParseFuncCursor},        {toCOLCOUNT, &P::ParseFuncCursor},
      {toCOLNAME, &P::ParseFuncCursor},         {toROWSAFFECTED, &P::ParseFuncStatement},
      {toSTMTRESULT, &P::ParseFuncStatement},
  };
  // The index is the distance from toFIRSTFUNCTION, so a bound operator must not come before it in
  // the enumeration. If an operator were listed twice, the later entry would win.
  for (const TBinding& b : bindings) FFunctionsTable[static_cast<size_t>(b.Operator - toFIRSTFUNCTION)] = b.Routine;
}

}  // namespace zdb
