// The expression grammar: the precedence chain from OR down to primaries, constants of every type,
// parameters, column references, user-defined function calls, row values and interval subtraction.
//
// Levels, lowest binding first: OR, AND, NOT, predicate (one comparison or predicate, no chaining),
// sum (+ - ||), term (* / MOD), unary sign, primary. Every right operand and every later operand is
// parsed without poAllowAllColumns, so the wildcard "*" can only ever be a whole expression.
//
// Positions: a node takes the position of the current token when it is made. Operator nodes are made
// after their operator was consumed and carry the position of the token after it; a negation is made
// after its operand; a row value takes its first member's position.
//
// Partial trees live in TZDBTokenPtr variables, so an error anywhere frees what was built.

#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// Shared by CheckNoWildcard, ParsePrimaryMark and ParseColumnReference, so the user sees one
// wording wherever the wildcard is refused.
constexpr char16_t kWildcardNotAllowed[] = u"columns wildcard (*) not allowed";
constexpr char16_t kRowValuesNotAllowed[] = u"row values not allowed";
constexpr char16_t kContainsNotAllowed[] = u"CONTAINS and DOES NOT CONTAIN operators not allowed";

// A sign folds into constants of these types only: folding it into a text, a date or NULL would change
// the value silently ('-abc', a NULL constant that no longer reads as NULL).
bool IsSignedConstantType(int32_t dataType) {
  return dataType == DataTypeSmallInt || dataType == DataTypeInteger || dataType == DataTypeBigInt ||
         dataType == DataTypeFloat || dataType == DataTypeDecimal || dataType == DataTypeYearMonthInterval ||
         dataType == DataTypeDayTimeInterval;
}

}  // namespace

// Called on a left operand once an operator has been found behind it. That operand was parsed with
// the caller's flags and may be a lone "*", which is fine until it becomes part of a larger
// expression.
void TZDBExprParser::CheckNoWildcard(const TZDBExprToken* Node) {
  if (IsWildcard(Node)) RaiseInvalidExpression(kWildcardNotAllowed);
}

// Builds a left-associative chain for one keyword: a OR b OR c becomes (a OR b) OR c. Operand is
// the parser of the next tighter level, so passing a different one changes the precedence.
TZDBTokenPtr TZDBExprParser::ParseBinaryChain(TZDBParseOptions Flags, StringView Keyword,
                                              TZDBTokenOperator Operator,
                                              TZDBTokenPtr (TZDBExprParser::*Operand)(TZDBParseOptions)) {
  TZDBTokenPtr left = (this->*Operand)(Flags);
  while (AcceptKeyword(Keyword)) {
    CheckNoWildcard(left.get());
    TZDBTokenPtr node = NewToken(ttBINARY, Operator);
    node->SetDataType(DataTypeBoolean);
    // Ownership moves into the node here; left is empty until the finished node is moved back into
    // it for the next round.
    node->SetLeftToken(left.release());
    node->SetRightToken((this->*Operand)(Flags - poAllowAllColumns).release());
    left = std::move(node);
  }
  return left;
}

// The operands are whole AND chains, so a OR b AND c is read as a OR (b AND c).
TZDBTokenPtr TZDBExprParser::ParseOr(TZDBParseOptions Flags) {
  return ParseBinaryChain(Flags, u"OR", toOR, &TZDBExprParser::ParseAnd);
}

TZDBTokenPtr TZDBExprParser::ParseAnd(TZDBParseOptions Flags) {
  return ParseBinaryChain(Flags, u"AND", toAND, &TZDBExprParser::ParseNot);
}

// NOT sits above the predicate level, so NOT a = b negates the comparison and not just a.
TZDBTokenPtr TZDBExprParser::ParseNot(TZDBParseOptions Flags) {
  if (!AcceptKeyword(u"NOT")) return ParsePredicate(Flags);
  TZDBTokenPtr node = NewToken(ttUNARY, toNOT);
  node->SetDataType(DataTypeBoolean);
  // NOT * would hide the wildcard inside an operand.
  node->SetLeftToken(ParsePredicate(Flags - poAllowAllColumns).release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParsePredicate(TZDBParseOptions Flags) {
  // The left side keeps the caller's flags, because without an operator behind it, it is the
  // entire result and may be the wildcard.
  TZDBTokenPtr left = ParseSum(Flags);
  const TZDBParseOptions operandFlags = Flags - poAllowAllColumns;
  TZDBTokenOperator comparison = toNONE;
  if (AcceptChar(u'=')) {
    comparison = toEQ;
  } else if (AcceptChar(u'<')) {
    // Two-character operators arrive as two tokens and are put together here: "<" then ">" gives
    // toNE, "<" then "=" gives toLE, and "<" alone toLT. The branch below also takes "><" as toNE.
    comparison = AcceptChar(u'>') ? toNE : AcceptChar(u'=') ? toLE : toLT;
  } else if (AcceptChar(u'>')) {
    comparison = AcceptChar(u'<') ? toNE : AcceptChar(u'=') ? toGE : toGT;
  }
  if (comparison != toNONE) {
    CheckNoWildcard(left.get());
    TZDBTokenPtr node = NewToken(ttBINARY, comparison);
    node->SetDataType(DataTypeBoolean);
    node->SetLeftToken(left.release());
    node->SetRightToken(ParseSum(operandFlags).release());
    return node;
  }
  // The remaining predicates all start with a bare word, so anything else ends the expression
  // without a call.
  if (FToken != tkIdentifier) return left;
  return ParseWordPredicate(std::move(left), Flags);
}

// Takes over the finished left operand and either builds a predicate around it or hands it back
// unchanged. A word that is returned on is not consumed, so the caller can use it.
[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParseWordPredicate(TZDBTokenPtr left, TZDBParseOptions Flags) {
  const TZDBParseOptions operandFlags = Flags - poAllowAllColumns;

  if (IsKeyword(u"NOT")) {
    // In a column definition "NOT NULL" after the default expression belongs to the caller.
    if (Flags.Has(poCheckForNotNull) && PeekKeyword(u"NULL")) return left;
    // From here on NOT is consumed, so ParsePredicateTail must find BETWEEN, LIKE or IN or raise
    // an error.
    NextToken();
    CheckNoWildcard(left.get());
    return ParsePredicateTail(std::move(left), Flags, true);
  }
  // The word is only looked at, because ParsePredicateTail reads it again to choose the operator.
  if (IsKeyword(u"LIKE") || IsKeyword(u"BETWEEN") || IsKeyword(u"IN")) {
    CheckNoWildcard(left.get());
    return ParsePredicateTail(std::move(left), Flags, false);
  }
  if (AcceptKeyword(u"IS")) {
    CheckNoWildcard(left.get());
    TZDBTokenPtr node = NewToken(ttEXTBINARY, toISNULL);
    node->SetDataType(DataTypeBoolean);
    if (AcceptKeyword(u"NOT")) {
      node->TokenOperator = toISNOTNULL;
      // NULL must still be the current token after this test: the constant below takes its
      // position, and the NextToken after it is what consumes the word.
      ExpectKeyword(u"NULL");
    } else if (!IsKeyword(u"NULL")) {
      RaiseExpected(u"NULL, NOT");
    }
    // The NULL is kept as a second argument, so both IS forms have two operands.
    TZDBTokenPtr null = NewToken(ttCONST, toNONE);
    null->TokenConstant = u"NULL";
    NextToken();
    node->AddArgument(left.release());
    node->AddArgument(null.release());
    return node;
  }
  const bool contains = IsKeyword(u"CONTAINS");
  if (contains || IsKeyword(u"DOES")) {
    // The flag is tested before anything is consumed or handed back. Where it is missing, a bare
    // CONTAINS or DOES after an expression is an error and is not left to the caller as some other
    // word.
    if (!Flags.Has(poAllowContains)) RaiseInvalidExpression(kContainsNotAllowed);
    NextToken();
    if (!contains) {
      SkipKeyword(u"NOT");
      SkipKeyword(u"CONTAIN");
    }
    CheckNoWildcard(left.get());
    TZDBTokenPtr node = NewToken(ttEXTBINARY, contains ? toCONTAINS : toNOTCONTAINS);
    node->SetDataType(DataTypeBoolean);
    // ANY only changes the operator; the two arguments stay the same.
    if (AcceptKeyword(u"ANY")) node->TokenOperator = contains ? toCONTAINSANY : toNOTCONTAINSANY;
    node->AddArgument(left.release());
    // The right side is a single primary. In a CONTAINS b + c the "+ c" is not part of the search
    // text unless parentheses enclose it.
    node->AddArgument(ParsePrimary(operandFlags).release());
    return node;
  }
  // Words such as AND, OR or the start of the next clause end up here and remain current.
  return left;
}

// Finishes BETWEEN, LIKE and IN for both the plain and the negated form. The left operand becomes
// argument 0, and everything read after the word follows from argument 1 on.
[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParsePredicateTail(TZDBTokenPtr Left, TZDBParseOptions Flags, bool Negated) {
  const TZDBParseOptions operandFlags = Flags - poAllowAllColumns;
  // After NOT the node takes the position of the predicate word; without NOT, of the token after it.
  TZDBTokenPtr node;
  if (Negated) node = NewToken(ttEXTBINARY, toNONE);
  TZDBTokenOperator op = toNONE;
  if (IsKeyword(u"BETWEEN")) {
    op = Negated ? toNOTBETWEEN : toBETWEEN;
  } else if (IsKeyword(u"LIKE")) {
    op = Negated ? toNOTLIKE : toLIKE;
  } else if (IsKeyword(u"IN")) {
    op = Negated ? toNOTIN : toIN;
  } else {
    // Can only happen after NOT, since the other call is made only when one of the three words is
    // current.
    RaiseExpected(u"BETWEEN, LIKE, IN");
  }
  NextToken();
  if (!Negated) node = NewToken(ttEXTBINARY, toNONE);
  node->TokenOperator = op;
  node->SetDataType(DataTypeBoolean);
  node->AddArgument(Left.release());
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN:
      // The bounds are parsed below the AND level. In a BETWEEN 1 AND 5 AND b the first AND
      // separates the bounds, and the second is left for ParseAnd.
      node->AddArgument(ParseSum(operandFlags).release());
      SkipKeyword(u"AND");
      node->AddArgument(ParseSum(operandFlags).release());
      break;
    case toLIKE:
    case toNOTLIKE:
      node->AddArgument(ParseSum(operandFlags).release());
      // The escape character is argument 2 and exists only when written, so the number of
      // arguments tells whether there is one.
      if (AcceptKeyword(u"ESCAPE")) node->AddArgument(ParsePrimary(operandFlags).release());
      break;
    default:  // IN list
      SkipChar(u'(');
      // An empty list is accepted and leaves the node with its left operand alone. A SELECT inside
      // the parentheses comes through ParseSum as a subquery and becomes an ordinary list member.
      if (!AcceptChar(u')')) {
        do {
          node->AddArgument(ParseSum(operandFlags).release());
        } while (AcceptChar(u','));
        SkipChar(u')');
      }
      break;
  }
  return node;
}

// Loops instead of recursing to the right, so a - b - c is (a - b) - c. Concatenation shares toADD
// with "+", which leaves it to later stages to tell them apart by the operand types.
TZDBTokenPtr TZDBExprParser::ParseSum(TZDBParseOptions Flags) {
  TZDBTokenPtr left = ParseTerm(Flags);
  for (;;) {
    TZDBTokenOperator op;
    if (AcceptChar(u'+')) {
      op = toADD;
    } else if (AcceptChar(u'-')) {
      op = toSUB;
    } else if (AcceptChar(u'|')) {
      // Concatenation arrives as two "|" tokens, and a single one is an error.
      SkipChar(u'|');
      op = toADD;
    } else {
      return left;
    }
    CheckNoWildcard(left.get());
    TZDBTokenPtr node = NewToken(ttBINARY, op);
    // The type is copied from the left operand and has to be read before the next line releases
    // it. The right operand has not been parsed yet and has no say here.
    node->SetDataType(left->GetDataType());
    node->SetLeftToken(left.release());
    node->SetRightToken(ParseTerm(Flags - poAllowAllColumns).release());
    left = std::move(node);
  }
}

// At the start of an operand "*" is a wildcard for ParsePrimary; here, after a complete operand,
// it means multiplication.
TZDBTokenPtr TZDBExprParser::ParseTerm(TZDBParseOptions Flags) {
  TZDBTokenPtr left = ParseUnary(Flags);
  for (;;) {
    TZDBTokenOperator op;
    if (AcceptChar(u'*')) {
      op = toMUL;
    } else if (AcceptChar(u'/')) {
      op = toDIV;
    } else if (AcceptKeyword(u"MOD")) {
      op = toMOD;
    } else {
      return left;
    }
    CheckNoWildcard(left.get());
    TZDBTokenPtr node = NewToken(ttBINARY, op);
    node->SetDataType(left->GetDataType());
    node->SetLeftToken(left.release());
    // The right side goes through ParseUnary, so a * -b needs no parentheses.
    node->SetRightToken(ParseUnary(Flags - poAllowAllColumns).release());
    left = std::move(node);
  }
}

TZDBTokenPtr TZDBExprParser::ParseUnary(TZDBParseOptions Flags) {
  // A plus sign leaves no trace in the tree, but it still removes the wildcard, so "+*" is
  // refused.
  if (AcceptChar(u'+')) return ParsePrimary(Flags - poAllowAllColumns);
  if (!AcceptChar(u'-')) return ParsePrimary(Flags);
  TZDBTokenPtr operand = ParsePrimary(Flags - poAllowAllColumns);
  // -(-5) keeps its inner constant: prefixing a second sign would make "--5".
  if (operand->TokenType == ttCONST && !operand->Parentheses && IsSignedConstantType(operand->GetDataType())) {
    // Folding turns -5 into one constant with the text "-5". Its data type stays the one chosen
    // from the digits without the sign.
    operand->TokenConstant.insert(0, 1, u'-');
    return operand;
  }
  // Taken for columns, calls, parenthesized operands and constants of unsigned types: -(-5)
  // becomes toNEGATE around the constant "-5".
  TZDBTokenPtr node = NewToken(ttUNARY, toNEGATE);
  node->SetLeftToken(operand.release());
  return node;
}

// Takes the position of the current token, so it has to be called before NextToken leaves the
// constant.
TZDBTokenPtr TZDBExprParser::NewConstant(int32_t DataType, String Text) {
  TZDBTokenPtr node = NewToken(ttCONST, toNONE);
  node->SetDataType(DataType);
  node->TokenConstant = std::move(Text);
  return node;
}

// Returns false without consuming a token or touching the outputs when no qualifier starts here;
// whether that is an error is up to the caller. Once a qualifier has begun, a wrong word after TO
// raises an error.
bool TZDBExprParser::ParseIntervalQualifier(int32_t& DataType, int32_t& SubType) {
  if (FToken != tkIdentifier) return false;
  if (AcceptKeyword(u"YEAR")) {
    DataType = DataTypeYearMonthInterval;
    SubType = IntervalYear;
    if (AcceptKeyword(u"TO")) {
      SkipKeyword(u"MONTH");
      SubType = IntervalYearToMonth;
    }
    return true;
  }
  // MONTH is the smallest year-month field, so no TO is looked for after it.
  if (AcceptKeyword(u"MONTH")) {
    DataType = DataTypeYearMonthInterval;
    SubType = IntervalMonth;
    return true;
  }
  // Day-time fields in order; a qualifier sets every bit from its first field to its last.
  struct TField {
    StringView Word;
    int32_t Bit;
    StringView Continuations;  // what may follow "TO"
  };
  static constexpr TField kFields[] = {
      {u"DAY", IntervalDay, u"HOUR, MINUTE, SECOND, MSECOND"},
      {u"HOUR", IntervalHour, u"MINUTE, SECOND, MSECOND"},
      {u"MINUTE", IntervalMinute, u"SECOND, MSECOND"},
      {u"SECOND", IntervalSecond, u"MSECOND"},
      {u"MSECOND", IntervalMSecond, u""},
  };
  constexpr int32_t fieldCount = static_cast<int32_t>(std::size(kFields));
  for (int32_t first = 0; first < fieldCount; ++first) {
    if (!AcceptKeyword(kFields[first].Word)) continue;
    DataType = DataTypeDayTimeInterval;
    SubType = kFields[first].Bit;
    // The last field has nothing below it, so after MSECOND a TO is not consumed.
    if (first + 1 < fieldCount && AcceptKeyword(u"TO")) {
      int32_t last = -1;
      // The search starts behind the first field, which rejects reversed or equal ranges such as
      // HOUR TO DAY.
      for (int32_t f = first + 1; f < fieldCount && last < 0; ++f) {
        if (IsKeyword(kFields[f].Word)) last = f;
      }
      if (last < 0) {
        // After SECOND TO only MSECOND may follow, and SkipKeyword says so.
        if (first == fieldCount - 2) SkipKeyword(u"MSECOND");
        RaiseExpected(kFields[first].Continuations);
      }
      NextToken();
      // Adds each field up to the last one: DAY TO MINUTE ends with the day, hour and minute bits
      // set.
      for (int32_t f = first + 1; f <= last; ++f) SubType |= kFields[f].Bit;
    }
    return true;
  }
  return false;
}

TZDBTokenPtr TZDBExprParser::ParsePrimary(TZDBParseOptions Flags) {
  // Every nesting passes through here; the work of each kind of primary lives in its own routine so
  // that the frames kept on the stack across a nesting level stay small.
  TNestingGuard nesting(*this);
  switch (FToken) {
    case tkIdentifier:
      return ParsePrimaryWord(Flags);
    case tkQuotedIdentifier:
      // Quoted names skip the word tests, so a column called "DATE" can be reached in quotes. For
      // the same reason a quoted name is never taken as a function call.
      if (!IsNameToken()) RaiseExpected(u"column name");
      return ParseColumnReference(Flags);
    case u'(':
      return ParseParenthesized(Flags);
    case u'*':
    case u'?':
      return ParsePrimaryMark(Flags);
    default:
      return ParsePrimaryConstant();
  }
}

// The order of the tests settles what a bare word means: literals first, then dates and intervals,
// queries, built-in functions, and last a user-defined function or a column.
[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParsePrimaryWord(TZDBParseOptions Flags) {
  if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE")) {
    TZDBTokenPtr node = NewConstant(DataTypeBoolean, String(GetTokenText()));
    NextToken();
    return node;
  }
  if (IsKeyword(u"NULL")) {
    TZDBTokenPtr node = NewConstant(DataTypeNone, String(GetTokenText()));
    NextToken();
    return node;
  }
  struct TDateKind {
    StringView Word;
    int32_t DataType;
    StringView Missing;
  };
  static constexpr TDateKind kDateKinds[] = {{u"DATE", DataTypeDate, u"date constant"},
                                             {u"TIME", DataTypeTime, u"time constant"},
                                             {u"TIMESTAMP", DataTypeTimestamp, u"timestamp constant"}};
  for (const TDateKind& kind : kDateKinds) {
    if (!IsKeyword(kind.Word)) continue;
    // Made with empty text while the type word is current, so that it takes that position; the
    // text is filled in once the string has been reached.
    TZDBTokenPtr node = NewConstant(kind.DataType, String());
    NextToken();
    // There is no way back to a column name at this point: a bare DATE, TIME or TIMESTAMP must be
    // followed by a string.
    if (!IsStringToken()) RaiseExpected(kind.Missing);
    node->TokenConstant = GetTokenValue();
    node->SetLength(static_cast<int32_t>(node->TokenConstant.size()));
    NextToken();
    return node;
  }
  if (IsKeyword(u"INTERVAL")) {
    TZDBTokenPtr node = NewToken(ttCONST, toNONE);
    NextToken();
    if (!IsStringToken()) RaiseExpected(u"interval constant");
    node->TokenConstant = GetTokenValue();
    NextToken();
    int32_t dataType = 0;
    int32_t subType = 0;
    // Here the qualifier is mandatory, because the string alone does not say which fields it
    // holds. In INTERVAL '5' DAY the data type comes from DAY.
    if (!ParseIntervalQualifier(dataType, subType)) RaiseExpected(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    node->SetDataType(dataType);
    node->SetSubType(subType);
    return node;
  }
  if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE")) return ParseSubQuery(Flags);
  const TZDBTokenOperator function = LookupFunctionName();
  if (function != toNONE) {
    const TFunctionRoutine routine = FFunctionsTable[static_cast<size_t>(function - toFIRSTFUNCTION)];
    // A known built-in name without a routine is reported and does not fall through to be read as
    // a column.
    if (routine == nullptr) RaiseInvalidExpression(u"built-in function not available");
    return (this->*routine)(Flags);
  }
  return ParseUDFOrColumn(Flags);
}

[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParseSubQuery(TZDBParseOptions Flags) {
  if (!Flags.Has(poAllowQueries)) RaiseInvalidExpression(u"query expression not allowed");
  TZDBParseOptions queryFlags = Flags - poAllowInto;
  // Lets "?" be used inside the query even where the surrounding expression refuses it; the added
  // flag ends with the query.
  if (Flags.Has(poAllowQueryParameters)) queryFlags = queryFlags + poAllowParameters;
  PushLiteral();
  TZDBTokenPtr query;
  try {
    query = ParseQuery(queryFlags);
  } catch (...) {
    // Balances the PushLiteral above when the query fails, as ParseCapturedText does.
    PopLiteralText();
    throw;
  }
  query->TokenConstant = PopLiteralText();
  return query;
}

[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParsePrimaryMark(TZDBParseOptions Flags) {
  if (FToken == u'*') {
    if (!Flags.Has(poAllowAllColumns)) RaiseInvalidExpression(kWildcardNotAllowed);
    TZDBTokenPtr node = NewToken(ttCOLUMNREF, toALL);
    node->Name = u"*";
    // Gives the wildcard the empty subscript and collation slots of an ordinary column reference.
    node->SetNumArguments(2);
    NextToken();
    return node;
  }
  if (!Flags.Has(poAllowParameters)) RaiseInvalidExpression(u"dynamic parameter references not allowed");
  TZDBTokenPtr node = NewToken(ttDYNPARAMREF, toNONE);
  NextToken();
  return node;
}

[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParsePrimaryConstant() {
  TZDBTokenPtr node;
  switch (FToken) {
    case tkString:
      node = NewConstant(DataTypeCharacter, GetTokenValue());
      node->SetLength(static_cast<int32_t>(node->TokenConstant.size()));
      break;
    case tkCharCode: {
      Char code = 0;
      const StringView text = GetTokenText();
      // The form of the text is checked before it is converted, and either failure gives the same
      // message.
      if (!IsCharCodeText(text) || !TryTextToCharCode(text, code)) RaiseExpected(u"character constant");
      node = NewConstant(DataTypeCharacter, String(1, code));
      node->SetLength(1);
      break;
    }
    case tkInteger: {
      const StringView text = GetTokenText();
      int32_t dataType = DataTypeNone;
      // Tried from the narrowest type to the widest, so digits the integer test turns down can
      // still become a big integer or, failing that, a float.
      if (IsIntegerText(text, false))
        dataType = DataTypeInteger;
      else if (IsLargeIntText(text))
        dataType = DataTypeBigInt;
      else if (IsFloatText(text))
        dataType = DataTypeFloat;
      else
        RaiseExpected(u"numeric constant");
      node = NewConstant(dataType, String(text));
      break;
    }
    case tkNumber: {
      const StringView text = GetTokenText();
      if (!IsFloatText(text)) RaiseExpected(u"numeric constant");
      node = NewConstant(DataTypeFloat, String(text));
      break;
    }
    case tkHexBytes:
      node = NewConstant(DataTypeByte, GetTokenValue());
      // Two hexadecimal digits make one byte: for 0AFF the text has 4 characters and the length is
      // 2.
      node->SetLength(static_cast<int32_t>(node->TokenConstant.size() / 2));
      break;
    default:
      RaiseExpected(u"expression");
  }
  NextToken();
  return node;
}

// One pair of parentheses can mean three things: plain grouping, a row value, or a subtraction
// whose result is an interval. Which one it is becomes clear only after the first member or after
// the closing parenthesis.
TZDBTokenPtr TZDBExprParser::ParseParenthesized(TZDBParseOptions Flags) {
  SkipChar(u'(');
  // Only a first member that begins with its own parenthesis may itself be a row value.
  TZDBParseOptions innerFlags = Flags - poAllowAllColumns - poForceRowValues;
  if (FToken != u'(') innerFlags = innerFlags - poAllowRowValues;
  // poForceRowValues is no longer among these flags. In a forced row such as ((1 + 2) * 3) only
  // the outer pair makes a row, and the inner pair stays a grouped sum.
  TZDBTokenPtr result = ParseOr(innerFlags);
  result->Parentheses = true;
  // A comma makes a row, and the force flag does so even for a single member, so VALUES (1) yields
  // a row with one argument.
  if (FToken == u',' || Flags.Has(poForceRowValues)) {
    if (!Flags.Has(poAllowRowValues)) RaiseInvalidExpression(kRowValuesNotAllowed);
    TZDBTokenPtr row = NewToken(ttROWVALUE, toNONE);
    row->AssignPos(*result);
    // The parentheses belong to the row and not to its first member, so the mark set above is
    // taken back.
    result->Parentheses = false;
    row->AddArgument(result.release());
    const TZDBParseOptions memberFlags = Flags - poAllowAllColumns - poAllowRowValues - poForceRowValues;
    while (AcceptChar(u',')) row->AddArgument(ParseOr(memberFlags).release());
    result = std::move(row);
  }
  SkipChar(u')');
  // An interval word is looked for only behind a subtraction: (a - b) DAY becomes toSUBINTERVAL.
  // The outermost operator counts, so (a - b + c) is a toADD and leaves the next word to the
  // caller.
  if (result->TokenType == ttBINARY && result->TokenOperator == toSUB) {
    int32_t dataType = 0;
    int32_t subType = 0;
    if (ParseIntervalQualifier(dataType, subType)) {
      result->TokenOperator = toSUBINTERVAL;
      result->SetDataType(dataType);
      result->SetSubType(subType);
    }
  }
  return result;
}

TZDBTokenPtr TZDBExprParser::ParseUDFOrColumn(TZDBParseOptions Flags) {
  // The token after the name decides: with "(" it is a call, otherwise a column.
  if (!PeekTokenKind(u'(')) return ParseColumnReference(Flags);
  if (Flags.Has(poNoUDFs)) RaiseInvalidExpression(u"user-defined function references not allowed");
  TZDBTokenPtr node = NewToken(ttFUNCREF, toUDF);
  node->Name = GetTokenValue();
  NextToken();
  SkipChar(u'(');
  // A call without arguments is allowed; the node then has none.
  if (!AcceptChar(u')')) {
    do {
      node->AddArgument(ParseOr(Flags - poAllowAllColumns).release());
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  return node;
}

// Takes the current token as the name without testing it, so callers have to make sure that it is
// one.
[[gnu::noinline]] TZDBTokenPtr TZDBExprParser::ParseColumnReference(TZDBParseOptions Flags) {
  TZDBTokenPtr node = NewToken(ttCOLUMNREF, toNONE);
  node->Name = GetTokenValue();
  NextToken();
  if (FToken == u'.') {
    const bool keepQualifier = Flags.Has(poAllowTableQualifier);
    // There are two ways to permit a qualifier. poAllowTableQualifier keeps it in SourceName; the
    // expression's own setting only tolerates it, and t.a is then stored as plain a. Without an
    // expression object the flag is the only way.
    if (!keepQualifier && (FExpr == nullptr || !FExpr->AllowTableQualifier()))
      RaiseInvalidExpression(u"table qualifier not allowed");
    NextToken();
    if (keepQualifier) node->SourceName = node->Name;
    node->Name.clear();
    if (FToken == u'*') {
      // A subscript after the wildcard is refused here as well, since t.*[1] names no single
      // column.
      if (!Flags.Has(poAllowAllColumns) || PeekTokenKind(u'[')) RaiseInvalidExpression(kWildcardNotAllowed);
      node->TokenOperator = toALL;
    } else if (!IsNameToken()) {
      RaiseExpected(u"column name");
    }
    node->Name = GetTokenValue();
    NextToken();
  }
  // Slot 0 is for the subscript, slot 1 for the collation, and slot 2 exists only where a
  // direction may follow. The slots are sized first because the parts below are set by index.
  node->SetNumArguments(Flags.Has(poAllowDirection) ? 3 : 2);
  if (FToken == u'[') {
    TZDBTokenPtr index = NewToken(ttCLAUSE, toNONE);
    NextToken();
    index->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
    SkipChar(u']');
    node->SetArgument(0, index.release());
  }
  // With poNoCollationRef the word COLLATE is left unread for the caller.
  if (!Flags.Has(poNoCollationRef) && IsKeyword(u"COLLATE")) {
    TZDBTokenPtr clause = NewToken(ttCLAUSE, toCOLLATE);
    NextToken();
    clause->AddArgument(ParseCollationName().release());
    node->SetArgument(1, clause.release());
  }
  if (Flags.Has(poAllowDirection)) {
    TZDBTokenOperator direction = toNONE;
    if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING"))
      direction = toASC;
    else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING"))
      direction = toDESC;
    // Without a direction word slot 2 stays empty and the current token is not touched.
    if (direction != toNONE) {
      TZDBTokenPtr clause = NewToken(ttCLAUSE, direction);
      NextToken();
      node->SetArgument(2, clause.release());
    }
  }
  return node;
}

}  // namespace zdb
