// The parser object: keyword tables, scanner, accept/expect vocabulary, error raisers, literal stack
// and the expression entry. The grammar routines live in zdbsql_parser_expr.cpp.

#include "engine/sql/zdbsql_parser.h"

#include <utility>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// Pairs a spelling with its operator. Several spellings may share one, as CEIL and CEILING both
// give toCEILING. WordsOf and FillOperators split a table into two parallel arrays, so a row's
// index is what ties word and operator together.
struct TKeyword {
  StringView Word;
  TZDBTokenOperator Operator;
};

// Sorted by TextCompareIgnoreCase: "_" sorts after the letters.
constexpr TKeyword kFunctionKeywords[] = {
    {u"ABORTED", toABORTED},
    {u"ABS", toABS},
    {u"ACOS", toACOS},
    {u"ALLTRIM", toTRIMBOTH},
    {u"ASIN", toASIN},
    {u"ATAN", toATAN},
    {u"ATAN2", toATAN2},
    {u"AVG", toAVG},
    {u"BOF", toBOF},
    {u"CARDINALITY", toCARDINALITY},
    {u"CASE", toICASE},
    {u"CAST", toCAST},
    {u"CEIL", toCEILING},
    {u"CEILING", toCEILING},
    {u"CHARACTER_LENGTH", toLENGTH},
    {u"CHAR_LENGTH", toLENGTH},
    {u"COALESCE", toCOALESCE},
    {u"COLUMNCOUNT", toCOLCOUNT},
    {u"COLUMNNAME", toCOLNAME},
    {u"CONCAT", toCONCAT},
    {u"COS", toCOS},
    {u"COT", toCOT},
    {u"COUNT", toCOUNT},
    {u"CURRENT_COMPUTER", toCURCOMPUTER},
    {u"CURRENT_DATABASE", toCURDATABASE},
    {u"CURRENT_DATE", toCURDATE},
    {u"CURRENT_GUID", toCURGUID},
    {u"CURRENT_TIME", toCURTIME},
    {u"CURRENT_TIMESTAMP", toCURTIMESTAMP},
    {u"CURRENT_USER", toCURUSER},
    {u"CURRENT_VERSION", toCURVERSION},
    {u"DEGREES", toDEGREES},
    {u"EOF", toEOF},
    {u"ERRORCODE", toERRORCODE},
    {u"ERRORMSG", toERRORMSG},
    {u"EXISTS", toEXISTS},
    {u"EXP", toEXP},
    {u"EXTRACT", toEXTRACT},
    {u"FLOOR", toFLOOR},
    {u"IF", toIIF},
    {u"IFNULL", toIFNULL},
    {u"INTRANSACTION", toINTRANS},
    {u"LASTIDENTITY", toLASTIDENTITY},
    {u"LCASE", toLOWER},
    {u"LEFT", toLEFT},
    {u"LENGTH", toLENGTH},
    {u"LIST", toLIST},
    {u"LN", toLOG},
    {u"LOADINGUPDATES", toLOADINGUPDATES},
    {u"LOG", toLOG},
    {u"LOG10", toLOG10},
    {u"LOWER", toLOWER},
    {u"LTRIM", toTRIMLEADING},
    {u"MAX", toMAX},
    {u"MIN", toMIN},
    {u"NULLIF", toNULLIF},
    {u"OCCURS", toOCCURS},
    {u"OPERATION", toOPERATION},
    {u"PI", toPI},
    {u"POS", toPOS},
    {u"POSITION", toPOS},
    {u"POWER", toPOWER},
    {u"QUOTEDSTR", toQUOTEDSTR},
    {u"RADIANS", toRADIANS},
    {u"RAND", toRAND},
    {u"REPEAT", toREPEATSTR},
    {u"REPLACE", toREPLACE},
    {u"RIGHT", toRIGHT},
    {u"ROUND", toROUND},
    {u"ROWCOUNT", toROWCOUNT},
    {u"ROWSAFFECTED", toROWSAFFECTED},
    {u"RTRIM", toTRIMTRAILING},
    {u"RUNSUM", toRUNSUM},
    {u"SENSITIVE", toSENSITIVE},
    {u"SIGN", toSIGN},
    {u"SIN", toSIN},
    {u"SQRT", toSQRT},
    {u"STDDEV", toSTDDEV},
    {u"STMTRESULT", toSTMTRESULT},
    {u"SUBSTR", toSUBSTRING},
    {u"SUBSTRING", toSUBSTRING},
    {u"SUM", toSUM},
    {u"TAN", toTAN},
    {u"TRIM", toTRIM},
    {u"TRUNC", toTRUNCATE},
    {u"TRUNCATE", toTRUNCATE},
    {u"UCASE", toUPPER},
    {u"UPPER", toUPPER},
};

// The three lists are searched separately because a word can mean different things by context:
// DELETE is toDELETE here but toDELETECURSOR among the control words, and SET is toSETDYN here but
// toSET there. Lookup does a binary search, so rows must stay in TextCompareIgnoreCase order.
constexpr TKeyword kStatementKeywords[] = {
    {u"ALTER", toALTER},
    {u"BACKUP", toBACKUPDB},
    {u"COMPARE", toCOMPAREDB},
    {u"COPY", toCOPYFILE},
    {u"CREATE", toCREATE},
    {u"DELETE", toDELETE},
    {u"DISABLE", toDISABLE},
    {u"DISCONNECT", toDISCONNECTSESSION},
    {u"DROP", toDROP},
    {u"EMPTY", toEMPTYTABLE},
    {u"ENABLE", toENABLE},
    {u"EXPORT", toEXPORTTABLE},
    {u"GRANT", toGRANT},
    {u"IMPORT", toIMPORTTABLE},
    {u"INSERT", toINSERT},
    {u"LOAD", toLOADDBUPDATES},
    {u"MIGRATE", toMIGRATEDB},
    {u"OPTIMIZE", toOPTIMIZETABLE},
    {u"PUBLISH", toPUBLISH},
    {u"REMOVE", toREMOVESESSION},
    {u"RENAME", toRENAME},
    {u"REPAIR", toREPAIRTABLE},
    {u"RESET", toRESET},
    {u"RESTORE", toRESTOREDB},
    {u"REVOKE", toREVOKE},
    {u"SAVE", toSAVEDBUPDATES},
    {u"SELECT", toSELECT},
    {u"SET", toSETDYN},
    {u"TABLE", toSELECT},
    {u"UNPUBLISH", toUNPUBLISH},
    {u"UPDATE", toUPDATE},
    {u"VERIFY", toVERIFYTABLE},
};

// Sorted row by row, left to right. CASE, IF and REPEAT also stand in the function list with other
// operators (toICASE, toIIF, toREPEATSTR), so the caller's choice of lookup decides which meaning
// applies.
constexpr TKeyword kControlKeywords[] = {
    {u"ABORT", toABORT},       {u"CALL", toCALL},         {u"CASE", toCASE},
    {u"CLOSE", toCLOSE},       {u"COMMIT", toCOMMIT},     {u"DECLARE", toDECLARE},
    {u"DELETE", toDELETECURSOR}, {u"EXECUTE", toEXECUTE}, {u"FETCH", toFETCH},
    {u"IF", toIF},             {u"INSERT", toINSERTCURSOR}, {u"ITERATE", toITERATE},
    {u"LEAVE", toLEAVE},       {u"LOOP", toLOOP},         {u"OPEN", toOPEN},
    {u"PREPARE", toPREPARE},   {u"RAISE", toRAISE},       {u"REFRESH", toREFRESH},
    {u"REPEAT", toREPEAT},     {u"RETRY", toRETRY},       {u"ROLLBACK", toROLLBACK},
    {u"SET", toSET},           {u"START", toSTARTTRANS},  {u"UNPREPARE", toUNPREPARE},
    {u"UPDATE", toUPDATECURSOR}, {u"USE", toUSEDB},       {u"WHILE", toWHILE},
};

// Ties each table to the count in the header, which sizes the lookup arrays and bounds the binary
// search. The row order is not checked, so a new word must be put in its sorted place by hand.
static_assert(std::size(kFunctionKeywords) == TZDBExprParser::FunctionKeywordCount);
static_assert(std::size(kStatementKeywords) == TZDBExprParser::StatementKeywordCount);
static_assert(std::size(kControlKeywords) == TZDBExprParser::ControlKeywordCount);

// The views point at string literals, which live as long as the program, so the array can be
// copied and returned freely.
template <size_t N>
std::array<StringView, N> WordsOf(const TKeyword (&keywords)[N]) {
  std::array<StringView, N> words{};
  for (size_t i = 0; i < N; ++i) words[i] = keywords[i].Word;
  return words;
}

// Entry i belongs to entry i of the array WordsOf builds from the same table; Lookup relies on
// this.
template <size_t N>
void FillOperators(const TKeyword (&keywords)[N], std::array<TZDBTokenOperator, N>& table) {
  for (size_t i = 0; i < N; ++i) table[i] = keywords[i].Operator;
}

inline bool IsLineBreak(Char c) { return c == u'\r' || c == u'\n'; }

// The scanner's classes on their hot path: ASCII decided here, everything else by the engine's sets.
inline bool IsBlank(Char c) { return c <= 32; }
inline bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }
inline bool IsNameStart(Char c) {
  if (c < 128) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  return IsNameStartChar(c);
}
// As IsNameStart plus the digits: a1 is one name, while 1a starts as a number.
inline bool IsNamePart(Char c) {
  if (c < 128) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || IsDigit(c);
  return IsNameChar(c);
}

}  // namespace

const std::array<StringView, TZDBExprParser::FunctionKeywordCount>& TZDBExprParser::FunctionKeywords() {
  // Built once, on the first call, and shared by every parser; the returned reference stays valid
  // until the program ends.
  static const auto words = WordsOf(kFunctionKeywords);
  return words;
}

const std::array<StringView, TZDBExprParser::StatementKeywordCount>& TZDBExprParser::StatementKeywords() {
  static const auto words = WordsOf(kStatementKeywords);
  return words;
}

const std::array<StringView, TZDBExprParser::ControlKeywordCount>& TZDBExprParser::ControlKeywords() {
  static const auto words = WordsOf(kControlKeywords);
  return words;
}

// Copies the operators into this object's tables, then lets the Bind routines fill the dispatch
// tables. This is done once per parser; Initialize leaves these tables alone.
TZDBExprParser::TZDBExprParser() {
  FillOperators(kFunctionKeywords, FFunctionsLookupTable);
  FillOperators(kStatementKeywords, FStatementsLookupTable);
  FillOperators(kControlKeywords, FControlsLookupTable);
  BindFunctionRoutines();
  BindStatementRoutines();
  BindControlRoutines();
  BindDefinitionRoutines();
  FLiteralStack.resize(16, 0);
}

// Resets the whole scan state, so a parse that ended in an exception leaves nothing behind for the
// next one. A null expression acts as an empty text, and the first token is then tkEnd.
void TZDBExprParser::Initialize(TZDBCompiledExpr* ExprToParse) {
  FExpr = ExprToParse;
  // The text is borrowed, not copied: it must stay unchanged in memory while this parser scans it
  // or hands out views of it.
  FText = ExprToParse != nullptr ? ExprToParse->GetExpression().data() : nullptr;
  FLength = ExprToParse != nullptr ? ExprToParse->GetExpressionLength() : 0;
  FToken = tkEnd;
  // Positions count from 1, so the character at FPos is FText[FPos - 1] and FPos == FLength + 1
  // means the text is used up.
  FPos = FTokenPos = FTokenLinePos = FTokenLine = FLine = FLinePos = 1;
  FLiteralTokenPos = 1;
  FControlLine = 1;
  if (FLiteralStack.size() < 16) FLiteralStack.resize(16, 0);
  FLiteralStackIndex = 0;
  FNesting = 0;
  // Must come last: scanning can already raise, for instance on an unterminated string, and the
  // raisers need FExpr and the counters in place.
  NextToken();
}

TZDBTokenPtr TZDBExprParser::ParseExpr(TZDBParseOptions ParseOptions) {
  TZDBTokenPtr root = ParseOr(ParseOptions);
  // ParseOr stops at the first token it cannot use, so in "a b" the b is still current here and is
  // refused.
  if (FToken != tkEnd) RaiseExpected(u"end of expression");
  CheckTreeHeight(root.get());
  return root;
}

// ---- Scanner ------------------------------------------------------------------------------------

void TZDBExprParser::AdvanceChar() {
  // The caller must have checked that FPos <= FLength. FPos moves before NewLine runs, so that
  // FLinePos is the first position of the new line. In a, CR, LF, b the CR at 2 takes the LF at 3
  // with it; FLinePos becomes 4 and b gets column 4 - 4 + 1 = 1.
  const Char c = FText[FPos - 1];
  ++FPos;
  if (c == u'\n') {
    NewLine();
  } else if (c == u'\r') {
    if (FPos <= FLength && FText[FPos - 1] == u'\n') ++FPos;
    NewLine();
  }
}

void TZDBExprParser::SkipBlanksAndComments() {
  // Repeats because blanks and further comments may follow a comment.
  for (;;) {
    while (FPos <= FLength && IsBlank(FText[FPos - 1])) {
      // Line breaks go through AdvanceChar so that they are counted; a plain ++FPos would lose the
      // line.
      if (IsLineBreak(FText[FPos - 1]))
        AdvanceChar();
      else
        ++FPos;
    }
    if (FPos >= FLength) return;  // fewer than two characters left: no comment can start
    const Char c = FText[FPos - 1];
    const Char next = FText[FPos];
    if (c == u'-' && next == u'-') {
      // Stops in front of the line break, which the blank loop of the next round then counts.
      FPos += 2;
      while (FPos <= FLength && !IsLineBreak(FText[FPos - 1])) ++FPos;
    } else if (c == u'/' && next == u'*') {
      FPos += 2;
      for (;;) {
        if (FPos > FLength) {
          // Moves the token start past the end of the text, which makes RaiseMissingChar say
          // "Missing /" and report the position where the text ran out.
          MarkTokenStart();
          RaiseMissingChar(u'/');
        }
        if (FText[FPos - 1] == u'*' && FPos < FLength && FText[FPos] == u'/') {
          FPos += 2;
          break;
        }
        AdvanceChar();
      }
    } else {
      return;
    }
  }
}

void TZDBExprParser::ScanNumber() {
  // Digits, points, exponent letters and a sign right after an exponent letter all stay in one
  // token: 1.2.3 is one (bad) number, while 1-2 is three tokens.
  while (FPos <= FLength) {
    // The test for a sign looks back at FText[FPos - 2]; this is within the text because both
    // callers have consumed a digit or a point first. 1E-5 is thus one token. Whether the text is
    // a valid number is not decided here.
    const Char c = FText[FPos - 1];
    if (IsDigit(c) || c == u'.' || c == u'E' || c == u'e' ||
        ((c == u'+' || c == u'-') && (FText[FPos - 2] == u'E' || FText[FPos - 2] == u'e'))) {
      ++FPos;
    } else {
      break;
    }
  }
}

// Skips blanks, marks the token start, then picks the kind by the first character. On return FPos
// is just behind the token, so the token is the text from FTokenPos up to FPos. At the end of the
// text repeated calls keep giving tkEnd.
Char TZDBExprParser::NextToken() {
  if (FPos > FLength) {
    MarkTokenStart();
    return FToken = tkEnd;
  }
  SkipBlanksAndComments();
  MarkTokenStart();
  if (FPos > FLength) return FToken = tkEnd;
  const Char c = FText[FPos - 1];
  if (IsNameStart(c)) {
    // Tested before ordinary names, since X alone is a valid name start. Only an apostrophe
    // directly behind the X makes a byte string; X 'a' with a blank gives two tokens.
    if ((c == u'X' || c == u'x') && FPos < FLength && FText[FPos] == u'\'') {
      ++FPos;
      // Leaving the X out lets GetTokenValue strip one character at each end, as for strings:
      // X'4A' has the text '4A' in quotes and the value 4A. The content is not checked for
      // hexadecimal digits here.
      FTokenPos = FPos;  // the token starts at the apostrophe
      ++FPos;
      while (FPos <= FLength && FText[FPos - 1] != u'\'') AdvanceChar();
      if (FPos > FLength) {
        MarkTokenStart();
        RaiseMissingChar(u'\'');
      }
      ++FPos;
      return FToken = tkHexBytes;
    }
    ++FPos;
    while (FPos <= FLength && IsNamePart(FText[FPos - 1])) ++FPos;
    return FToken = tkIdentifier;
  }
  if (c == u'#') {
    // The digits are optional to the scanner: a lone # is also a tkCharCode.
    ++FPos;
    while (FPos <= FLength && IsDigit(FText[FPos - 1])) ++FPos;
    return FToken = tkCharCode;
  }
  if (c == u'\'') {
    ++FPos;
    for (;;) {
      if (FPos > FLength) {
        MarkTokenStart();
        RaiseMissingChar(u'\'');
      }
      if (FText[FPos - 1] == u'\'') {
        ++FPos;
        // Two apostrophes in a row stand for one and do not end the string. 'it''s' is one token
        // of seven characters, whose value it's has four.
        if (FPos <= FLength && FText[FPos - 1] == u'\'') {
          ++FPos;
          continue;
        }
        return FToken = tkString;
      }
      // A string may run over several lines, so its line breaks must be counted.
      AdvanceChar();
    }
  }
  if (c == u'"') {
    ++FPos;
    for (;;) {
      // Unlike a string, a quoted identifier must close on its own line. The token start is moved
      // to the break or the end, where the raiser reports a missing quote and not a wrong
      // character.
      if (FPos > FLength || IsLineBreak(FText[FPos - 1])) {
        MarkTokenStart();
        RaiseMissingChar(u'"');
      }
      if (FText[FPos - 1] == u'"') {
        ++FPos;
        if (FPos <= FLength && FText[FPos - 1] == u'"') {
          ++FPos;
          continue;
        }
        return FToken = tkQuotedIdentifier;
      }
      ++FPos;
    }
  }
  if (IsDigit(c)) {
    ++FPos;
    while (FPos <= FLength && IsDigit(FText[FPos - 1])) ++FPos;
    // If ScanNumber moves no further than the plain digits, the token is an integer: 12 is
    // tkInteger, while 12.5 and 1E3 are tkNumber.
    const int32_t digitsEnd = FPos;
    ScanNumber();
    return FToken = (FPos == digitsEnd ? tkInteger : tkNumber);
  }
  // A point starts a number only when a digit follows, as in .5; otherwise it is a token of its
  // own, as between the parts of a qualified name.
  if (c == u'.' && FPos < FLength && IsDigit(FText[FPos])) {
    ++FPos;
    ScanNumber();
    return FToken = tkNumber;
  }
  // Codes up to 32 were skipped as blanks, so a character returned as its own kind cannot collide
  // with the tk constants, which end at 8.
  ++FPos;
  return FToken = c;
}

// The result is a view into the expression's text, quotes included and doubled quotes still
// doubled. It is empty at the end of the text.
StringView TZDBExprParser::GetTokenText() const {
  if (FTokenPos > FLength || FPos <= FTokenPos) return StringView();
  const int32_t end = FPos <= FLength + 1 ? FPos : FLength + 1;
  return StringView(FText + (FTokenPos - 1), static_cast<size_t>(end - FTokenPos));
}

String TZDBExprParser::GetTokenValue() const {
  const StringView text = GetTokenText();
  // The length test guards the substr below, which takes away an opening and a closing quote.
  if ((FToken != tkString && FToken != tkQuotedIdentifier && FToken != tkHexBytes) || text.size() < 2)
    return String(text);
  const StringView inner = text.substr(1, text.size() - 2);
  if (FToken == tkString) return UndoubleChar(u'\'', inner);
  return UndoubleChar(u'"', UndoubleChar(u'\'', inner));
}

int32_t TZDBExprParser::GetColumn() const {
  // FTokenLinePos is the position of the line's first character: a token at 12 on a line starting
  // at 10 has column 3.
  if (FTokenPos <= FLength) return FTokenPos - FTokenLinePos + 1;
  // The remaining cases are for the end of the text. After a final line break the column is 1,
  // that of the empty last line; otherwise it is the column of the last character, so "a +" gives
  // 3. An empty text would give 0 and is raised to 1.
  if (FLength > 0 && IsLineBreak(FText[FLength - 1])) return 1;
  const int32_t column = FLength - FTokenLinePos + 1;
  return column < 1 ? 1 : column;
}

// Binary search ignoring case. Quoted kinds are compared by their unquoted value, so a quoted
// "count" finds toCOUNT too; a caller that wants plain words only has to test the token kind
// itself.
TZDBTokenOperator TZDBExprParser::Lookup(const StringView* Words, const TZDBTokenOperator* Operators,
                                         int32_t Count) const {
  // Declared outside the block because value may point into it during the whole search.
  String quoted;
  StringView value = GetTokenText();
  if (FToken == tkString || FToken == tkQuotedIdentifier || FToken == tkHexBytes) {
    quoted = GetTokenValue();
    value = quoted;
  }
  int32_t low = 0;
  int32_t high = Count - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t c = TextCompareIgnoreCase(Words[mid], value);
    if (c == 0) return Operators[mid];
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return toNONE;
}

TZDBTokenOperator TZDBExprParser::LookupFunctionName() const {
  return Lookup(FunctionKeywords().data(), FFunctionsLookupTable.data(), FunctionKeywordCount);
}

TZDBTokenOperator TZDBExprParser::LookupStatementName() const {
  return Lookup(StatementKeywords().data(), FStatementsLookupTable.data(), StatementKeywordCount);
}

TZDBTokenOperator TZDBExprParser::LookupControlName() const {
  return Lookup(ControlKeywords().data(), FControlsLookupTable.data(), ControlKeywordCount);
}

// There is one slot, and PeekTokenKind and PeekKeyword use it too: a peek between a save and its
// restore overwrites the saved position.
void TZDBExprParser::SaveScanPosition() {
  FSave = TScanState{FToken, FPos, FTokenPos, FTokenLinePos, FTokenLine, FLine, FLinePos};
}

// Puts back the scanner state only; the literal stack and the nesting count stay as they are.
void TZDBExprParser::RestoreScanPosition() {
  FToken = FSave.Token;
  FPos = FSave.Pos;
  FTokenPos = FSave.TokenPos;
  FTokenLinePos = FSave.TokenLinePos;
  FTokenLine = FSave.TokenLine;
  FLine = FSave.Line;
  FLinePos = FSave.LinePos;
}

// FLiteralTokenPos holds the start of the innermost open construct, and the stack holds those of
// the outer ones. Pushing at token positions 5 and then 9 stacks 1 and 5 and leaves 9 current; a
// pop with the current token at 15 returns characters 9 to 14 and makes 5 current again.
void TZDBExprParser::PushLiteral() {
  if (FLiteralStackIndex >= static_cast<int32_t>(FLiteralStack.size()))
    FLiteralStack.resize(FLiteralStack.size() + 16, 0);
  FLiteralStack[static_cast<size_t>(FLiteralStackIndex++)] = FLiteralTokenPos;
  FLiteralTokenPos = FTokenPos;
}

String TZDBExprParser::PopLiteralText() {
  String text;
  // The end is exclusive, being the start of the current token, and is capped for a token at the
  // end of the text. If no token was consumed since the push, the result is empty.
  const int32_t end = FTokenPos <= FLength + 1 ? FTokenPos : FLength + 1;
  if (FLiteralTokenPos >= 1 && end > FLiteralTokenPos)
    text.assign(FText + (FLiteralTokenPos - 1), static_cast<size_t>(end - FLiteralTokenPos));
  FLiteralTokenPos = FLiteralStackIndex > 0 ? FLiteralStack[static_cast<size_t>(--FLiteralStackIndex)] : 1;
  return text;
}

// Takes its position from the current token, so it has to be called before NextToken moves on. The
// caller owns the node.
TZDBTokenPtr TZDBExprParser::NewToken(TZDBTokenType TokenType, TZDBTokenOperator TokenOperator) {
  TZDBTokenPtr token(new TZDBExprToken());
  token->TokenType = TokenType;
  token->TokenOperator = TokenOperator;
  // A control node gets the line last stored by MarkControlLine; other nodes get the line on which
  // the current token starts.
  token->Line = TokenType == ttCONTROL ? FControlLine : FTokenLine;
  token->Col = GetColumn();
  token->ExprPos = FTokenPos;
  return token;
}

// ---- Accept/expect ------------------------------------------------------------------------------

bool TZDBExprParser::CurrentWordIs(StringView Word) const {
  // Keywords hold no blanks, so the engine's comparison (case and trailing blanks ignored) comes down
  // to equal lengths and equal upper-case characters.
  const StringView text = GetTokenText();
  if (text.size() != Word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperCharLatin1(text[i]) != UpperCharLatin1(Word[i])) return false;
  }
  return true;
}

bool TZDBExprParser::IsKeyword(StringView Word) const { return FToken == tkIdentifier && CurrentWordIs(Word); }

bool TZDBExprParser::PeekTokenKind(Char Kind) {
  SaveScanPosition();
  // This is a real scan: a broken string or comment behind the current token raises from the peek
  // itself, and the position is then not restored.
  NextToken();
  const bool result = FToken == Kind;
  RestoreScanPosition();
  return result;
}

bool TZDBExprParser::PeekKeyword(StringView Word) {
  SaveScanPosition();
  NextToken();
  const bool result = IsKeyword(Word);
  RestoreScanPosition();
  return result;
}

// Only checks, leaving the token current; SkipChar checks and consumes. AcceptChar consumes on a
// match and otherwise answers false without moving. The keyword versions differ in the same way.
void TZDBExprParser::ExpectChar(Char Ch) {
  if (FToken != Ch) RaiseMissingChar(Ch);
}

void TZDBExprParser::ExpectKeyword(StringView Word) {
  if (!IsKeyword(Word)) RaiseExpected(Word);
}

bool TZDBExprParser::AcceptChar(Char Ch) {
  if (FToken != Ch) return false;
  NextToken();
  return true;
}

bool TZDBExprParser::AcceptKeyword(StringView Word) {
  if (!IsKeyword(Word)) return false;
  NextToken();
  return true;
}

void TZDBExprParser::SkipChar(Char Ch) {
  ExpectChar(Ch);
  NextToken();
}

void TZDBExprParser::SkipKeyword(StringView Word) {
  ExpectKeyword(Word);
  NextToken();
}

// ---- Errors -------------------------------------------------------------------------------------

void TZDBExprParser::RaiseMissingChar(Char Ch) {
  const String ch(1, Ch);
  // At the end of the text or at a line break there is no token worth quoting, so the message
  // falls through to "Missing".
  if (FTokenPos <= FLength && !IsLineBreak(FText[FTokenPos - 1]))
    RaiseSyntaxError(SubstituteArgs(u"Expected %s but instead found %s", {ch, GetTokenText()}));
  RaiseSyntaxError(SubstituteArgs(u"Missing %s", {ch}));
}

void TZDBExprParser::RaiseExpected(StringView Words) {
  // No else is needed, as RaiseSyntaxError does not return.
  if (FTokenPos > FLength) RaiseSyntaxError(SubstituteArgs(u"Missing %s", {Words}));
  RaiseSyntaxError(SubstituteArgs(u"Expected %s but instead found %s", {Words, GetTokenText()}));
}

void TZDBExprParser::RaiseInvalidExpression(StringView Detail) {
  RaiseSyntaxError(SubstituteArgs(u"Invalid expression %s found, %s", {GetTokenText(), Detail}));
}

void TZDBExprParser::RaiseSyntaxError(const String& Message) { RaiseSyntaxErrorAt(Message, FLine, GetColumn()); }

void TZDBExprParser::RaiseSyntaxErrorAt(const String& Message, int32_t Line, int32_t Column) {
  // Gives the expression the first chance to raise, so that it can shape the error. The throw
  // below also keeps the [[noreturn]] promise when this call comes back.
  if (FExpr != nullptr) FExpr->RaiseCompileError(Message, Line, Column);
  // Without an expression (or with an override that forgot to raise) the message goes out as it is.
  throw EZDBException(ZDB_ERROR_COMPILE, Message, Line, Column);
}

// ---- Nesting ------------------------------------------------------------------------------------

namespace {

String NestingMessage() {
  return SubstituteArgs(u"Expression nested deeper than %s levels", {IntToText(ZDB_SQL_MAX_NESTING)});
}

String HeightMessage() {
  return SubstituteArgs(u"Expression tree deeper than %s levels", {IntToText(ZDB_SQL_MAX_TREE_HEIGHT)});
}

}  // namespace

TZDBExprParser::TNestingGuard::TNestingGuard(TZDBExprParser& Parser) : FParser(Parser) {
  // Checked before counting: the destructor does not run when a constructor throws, so an
  // increment made earlier would not be undone. Exactly ZDB_SQL_MAX_NESTING levels may be open at
  // once.
  if (FParser.FNesting >= ZDB_SQL_MAX_NESTING) FParser.RaiseSyntaxError(NestingMessage());
  ++FParser.FNesting;
}

// Walks with a list of its own instead of recursion, so that measuring a very deep tree cannot
// exhaust the stack. The root counts as 1: a + b + c, built as (a + b) + c, has height 3. A nil
// root passes.
void TZDBExprParser::CheckTreeHeight(const TZDBExprToken* Node) {
  // Left-deep chains (a + b + c ...) are built by loops, not by nesting: measure what came out.
  std::vector<std::pair<const TZDBExprToken*, int32_t>> pending;
  if (Node != nullptr) pending.emplace_back(Node, 1);
  while (!pending.empty()) {
    // Copied out, not referenced, because pop_back destroys the entry.
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > ZDB_SQL_MAX_TREE_HEIGHT) RaiseSyntaxErrorAt(HeightMessage(), node->Line, node->Col);
    if (const TZDBExprToken* left = node->GetLeftToken()) pending.emplace_back(left, depth + 1);
    if (const TZDBExprToken* right = node->GetRightToken()) pending.emplace_back(right, depth + 1);
    for (int32_t i = 0; i < node->GetNumArguments(); ++i) {
      // Argument slots can be empty, so each is tested. Arguments count one level below their
      // node, just as the left and right operands do.
      if (const TZDBExprToken* arg = node->GetArgument(i)) pending.emplace_back(arg, depth + 1);
    }
  }
}

}  // namespace zdb
