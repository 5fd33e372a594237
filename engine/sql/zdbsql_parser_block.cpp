// The procedural language: blocks, labels and the procedural statements. SQL statements never stand
// in procedural code themselves: they are prepared from text and executed, or reached through cursors.
//
// A block (ttBLOCK) keeps four slots:
//   0  ttBLOCKCLAUSE of DECLARE statements (only a BEGIN block has any)
//   1  ttBLOCKCLAUSE of the statements, in order
//   2  the RETURN statement (ttCONTROL toRETURN, its value as argument 0) or empty
//   3  ttBLOCKCLAUSE of the FINALLY (TokenID 0) or EXCEPTION (TokenID 1) section, or empty
// A BEGIN block is toNAMED with its label in Name; the statement list of IF, CASE, LOOP, REPEAT and
// WHILE is a toNONE block. Every statement is a ttCONTROL whose operator names it and whose Line is the
// line of its first word.
//
// Nesting: every block counts one level of the parser's nesting bound, so deeply nested control
// statements are refused with error 700 before they exhaust the stack.

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// Turns the text of a procedural block into a tree by recursive descent. ParseNamedBlock enters
// ParseBlock, which reads the optional label of each statement and hands the statement to
// ParseControl; that picks a routine from FControlsTable, which BindControlRoutines has to fill
// beforehand. The routines for IF, CASE and loops come back to ParseBlock through
// ParseStatementList. All of them share one current token: a routine starts with it on the
// statement's first word and leaves it behind the last one, where ParseControl takes the
// terminator. What is permitted at a place travels down in the option set, which ParseBlock
// adjusts for the statements it holds.
constexpr StringView kControlWords =
    u"BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
constexpr StringView kControlWordsWithoutRaise =
    u"BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

constexpr StringView kExceptionHandlingNotAllowed = u"exception handling statements and functions not allowed";

// Words that start a statement, so that no label stands before them.
constexpr StringView kNotLabels[] = {
    u"BEGIN",  u"END",   u"DECLARE", u"RAISE",  u"RETRY",   u"SET",      u"ABORT",   u"IF",
    u"ELSE",   u"CASE",  u"ITERATE", u"LEAVE",  u"LOOP",    u"REPEAT",   u"WHILE",   u"FOR",
    u"USE",    u"START", u"ROLLBACK", u"COMMIT", u"OPEN",   u"CLOSE",    u"REFRESH", u"FETCH",
    u"CALL",   u"PREPARE", u"EXECUTE", u"UNPREPARE", u"INSERT", u"UPDATE", u"DELETE"};

// The words after which a label must be followed.
constexpr StringView kLabelled[] = {u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"};

// Where a block's statement loop stops.
constexpr StringView kNamedBlockEnd[] = {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"};
// The words that end an unnamed list also include those that continue the enclosing statement,
// such as ELSEIF for IF and UNTIL for REPEAT. The list leaves the word it stopped at as the
// current token, and the routine that owns the list takes it.
constexpr StringView kListEnd[] = {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"};
constexpr StringView kExceptionEnd[] = {u"END", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"};

template <size_t N>
bool IsOneOf(const TZDBExprParser& Parser, const StringView (&Words)[N]) {
  for (StringView word : Words)
    if (Parser.IsKeyword(word)) return true;
  return false;
}

// A bare name in a column or table list of dynamic statements stands for the name's text.
TZDBTokenPtr ConvertDynamicName(TZDBTokenPtr Node, bool DropQualifier) {
  // With DropQualifier a qualified column such as Sales.Orders is converted too and yields the
  // text Orders; without it a qualified column stays a reference. Nodes of other kinds, for
  // instance a constant, come back unchanged.
  const bool column = Node->TokenType == ttCOLUMNREF && (DropQualifier || Node->SourceName.empty());
  const bool function = Node->TokenType == ttFUNCREF && Node->TokenOperator == toUDF;
  if (!column && !function) return Node;
  TZDBTokenPtr constant(new TZDBExprToken());
  constant->TokenType = ttCONST;
  // The position of the name moves to the constant, so that a later message about it can still
  // point at the source text.
  constant->Line = Node->Line;
  constant->Col = Node->Col;
  constant->ExprPos = Node->ExprPos;
  constant->SetDataType(DataTypeCharacter);
  constant->TokenConstant = Node->Name;
  // The length follows the text, so the name Customers becomes a character constant of length 9.
  constant->SetLength(static_cast<int32_t>(Node->Name.size()));
  return constant;
}

}  // namespace

// Falls back to a semicolon while no expression object is attached. Besides being skipped after a
// statement, the terminator tells ParseUse and ParseLoop that an optional name was left out, so
// all of them must ask here.
Char TZDBExprParser::StatementTerm() const { return FExpr != nullptr ? FExpr->LineTerm : u';'; }

void TZDBExprParser::BindControlRoutines() {
  struct TBinding {
    TZDBTokenOperator Operator;
    TControlRoutine Routine;
  };
  using P = TZDBExprParser;
  // Operators that share a routine are told apart inside it by a second LookupControlName. The SET
  // message variants and toEXECUTEIMMEDIATE have no row, because their routines choose them after
  // reading further words.
  const TBinding bindings[] = {
      {toDECLARE, &P::ParseDeclare},          {toRAISE, &P::ParseRaise},
      {toSET, &P::ParseSetControl},           {toABORT, &P::ParseSimpleControl},
      {toIF, &P::ParseIf},                    {toCASE, &P::ParseCaseControl},
      {toLOOP, &P::ParseLoop},                {toREPEAT, &P::ParseLoop},
      {toWHILE, &P::ParseLoop},               {toITERATE, &P::ParseIterateLeave},
      {toLEAVE, &P::ParseIterateLeave},       {toRETRY, &P::ParseRetry},
      {toCALL, &P::ParseCall},                {toUSEDB, &P::ParseUse},
      {toSTARTTRANS, &P::ParseStartTransaction}, {toCOMMIT, &P::ParseCommit},
      {toROLLBACK, &P::ParseRollback},        {toEXECUTE, &P::ParseExecute},
      {toPREPARE, &P::ParsePrepare},          {toUNPREPARE, &P::ParseStatementControl},
      {toOPEN, &P::ParseOpen},                {toCLOSE, &P::ParseCursorControl},
      {toREFRESH, &P::ParseCursorControl},    {toFETCH, &P::ParseFetch},
      {toINSERTCURSOR, &P::ParseInsertCursor}, {toUPDATECURSOR, &P::ParseUpdateCursor},
      {toDELETECURSOR, &P::ParseDeleteCursor},
  };
  // The table starts at toFIRSTCONTROL, so an operator bound here must not lie before it: the
  // difference would turn into a huge index. ParseControl subtracts the same base.
  for (const TBinding& b : bindings) FControlsTable[static_cast<size_t>(b.Operator - toFIRSTCONTROL)] = b.Routine;
}

// Returns an empty string when the current word starts a statement, and otherwise insists on a
// name, a colon and a word that can carry a label. "Outer: WHILE" returns Outer and leaves WHILE
// current, while "Outer: SET" is refused. A misspelled statement word is taken for a label as well
// and so fails at the missing colon.
String TZDBExprParser::ParseLabel() {
  // The token type is tested first because a quoted identifier spelled like a statement word may
  // still be a label.
  if (FToken == tkIdentifier && IsOneOf(*this, kNotLabels)) return String();
  if (!IsNameToken()) RaiseExpected(u"label name");
  String label = GetTokenValue();
  NextToken();
  SkipChar(u':');
  if (!IsOneOf(*this, kLabelled)) RaiseExpected(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
  return label;
}

TZDBTokenPtr TZDBExprParser::ParseControl(TZDBParseOptions ParseOptions, const String& LabelName) {
  // Must run while the first word is current. ParseSetControl and ParseExecute may create their
  // final node several words later, and its Line must still be that of the first word.
  MarkControlLine();
  // A quoted identifier is never a keyword.
  const TZDBTokenOperator op = FToken == tkIdentifier ? LookupControlName() : toNONE;
  // toNONE has to be sorted out before the subtraction, as it is no index into the table. A word
  // without an operator and an operator without a routine then end in the same message.
  const TControlRoutine routine = op == toNONE ? nullptr : FControlsTable[static_cast<size_t>(op - toFIRSTCONTROL)];
  if (routine == nullptr)
    RaiseExpected(ParseOptions.Has(poAllowExceptionHandling) ? kControlWords : kControlWordsWithoutRaise);
  // Every routine receives the label to fit one signature, but ParseLoop is the one that uses it.
  // The label of a BEGIN block goes directly to ParseBlock.
  TZDBTokenPtr statement = (this->*routine)(ParseOptions, LabelName);
  // The terminator is taken here once for all statements, so a routine must stop in front of it.
  if (ParseOptions.Has(poRequireLineTerm)) SkipChar(StatementTerm());
  return statement;
}

// Entry point for a whole routine body, whose outermost block has no label. The height is checked
// on the finished tree, in addition to the nesting bound that applies while reading.
TZDBTokenPtr TZDBExprParser::ParseNamedBlock(TZDBParseOptions ParseOptions) {
  TZDBTokenPtr block = ParseBlock(ParseOptions + poRequireNamedBlock, String());
  CheckTreeHeight(block.get());
  return block;
}

// Reads both kinds of block. A named one takes its BEGIN, declarations and END itself; an unnamed
// one starts at its first statement and leaves the closing word to the caller, which knows whether
// END IF, END LOOP or UNTIL has to follow. The four slots are appended strictly in order, empty
// ones included, because readers find them by index.
TZDBTokenPtr TZDBExprParser::ParseBlock(TZDBParseOptions Flags, const String& Label) {
  TNestingGuard nesting(*this);
  const bool named = Flags.Has(poRequireNamedBlock);
  TZDBTokenPtr block;
  if (named) {
    ExpectKeyword(u"BEGIN");
    block = NewToken(ttBLOCK, toNAMED);
    block->Name = Label;
    NextToken();
  } else {
    block = NewToken(ttBLOCK, toNONE);
  }

  // The clause is handed to the block at once and then filled through the raw pointer, which stays
  // valid as long as the block lives. If an error is raised midway, the partial tree goes with the
  // block.
  TZDBExprToken* declarations = NewToken(ttBLOCKCLAUSE, toNONE).release();
  block->AddArgument(declarations);
  if (named) {
    // Declarations are accepted only at the head of the block. A DECLARE after the first statement
    // reaches ParseDeclare through the loop below, without poAllowDeclarations, and is refused
    // there.
    while (IsKeyword(u"DECLARE"))
      declarations->AddArgument(ParseControl(Flags + poAllowDeclarations + poRequireLineTerm, String()).release());
  }

  // Options for the statements inside: each needs a terminator, and the permissions that belong to
  // this block alone are removed. Everything else, such as poAllowExceptionHandling, is inherited
  // by nested blocks.
  TZDBParseOptions S = Flags - poAllowDeclarations - poRequireNamedBlock + poRequireLineTerm;
  // The RETURN check below looks at Flags, not at S. So an IF branch directly in a BEGIN block
  // that may return can itself end in RETURN, but a branch nested inside that branch cannot.
  if (!named) S = S - poRequireReturn;
  TZDBExprToken* statements = NewToken(ttBLOCKCLAUSE, toNONE).release();
  block->AddArgument(statements);
  // Each turn either consumes a statement or raises an error. A text that ends without a stop word
  // therefore fails in ParseLabel instead of looping.
  while (!(named ? IsOneOf(*this, kNamedBlockEnd) : IsOneOf(*this, kListEnd))) {
    const String label = ParseLabel();
    if (IsKeyword(u"BEGIN"))
      statements->AddArgument(ParseBlock(S + poRequireNamedBlock, label).release());
    else
      statements->AddArgument(ParseControl(S, label).release());
  }

  // RETURN does not pass through ParseControl, so its line is marked here.
  MarkControlLine();
  TZDBTokenPtr returnStatement;
  // RETURN closes the statement list: only a section or the end of the block can follow. In "BEGIN
  // RETURN 1; SET X = 2; END" the SET is met where END is required and raises an error.
  if (IsKeyword(u"RETURN")) {
    if (!Flags.Has(poRequireReturn)) RaiseInvalidExpression(u"RETURN statement not allowed");
    returnStatement = NewToken(ttCONTROL, toRETURN);
    NextToken();
    returnStatement->AddArgument(ParseOr(Flags).release());
    SkipChar(StatementTerm());
  }
  // Without a RETURN this adds a null argument, which keeps the section at index 3.
  block->AddArgument(returnStatement.release());

  TZDBTokenPtr section;
  if (IsKeyword(u"FINALLY")) {
    section = NewToken(ttBLOCKCLAUSE, toNONE);
    section->TokenID = 0;
    NextToken();
    // RETURN is among the stop words, so one written inside the section ends it and then fails
    // where END is expected.
    while (!IsOneOf(*this, kListEnd)) {
      const String label = ParseLabel();
      if (IsKeyword(u"BEGIN"))
        section->AddArgument(ParseBlock(S + poRequireNamedBlock, label).release());
      else
        section->AddArgument(ParseControl(S, label).release());
    }
  } else if (IsKeyword(u"EXCEPTION")) {
    section = NewToken(ttBLOCKCLAUSE, toNONE);
    section->TokenID = 1;
    NextToken();
    // Only the EXCEPTION section adds this permission, which admits a bare RAISE. Since ParseBlock
    // and the control statements pass their options on, it also holds in blocks and branches
    // nested in the handler.
    const TZDBParseOptions handler = S + poAllowExceptionHandling;
    while (!IsOneOf(*this, kExceptionEnd)) {
      const String label = ParseLabel();
      if (IsKeyword(u"BEGIN"))
        section->AddArgument(ParseBlock(handler + poRequireNamedBlock, label).release());
      else
        section->AddArgument(ParseControl(handler, label).release());
    }
  }
  block->AddArgument(section.release());

  // Inner BEGIN blocks carry poRequireLineTerm from S and so need a terminator after END. The
  // outermost block may come without that option; poCheckEndRoutine then demands that nothing at
  // all follows END.
  if (named) {
    SkipKeyword(u"END");
    if (Flags.Has(poRequireLineTerm))
      SkipChar(StatementTerm());
    else if (Flags.Has(poCheckEndRoutine) && FToken != tkEnd)
      RaiseExpected(u"end of expression");
  }
  return block;
}

TZDBTokenPtr TZDBExprParser::ParseProcedureReference(TZDBParseOptions ParseOptions) {
  if (!IsNameToken()) RaiseExpected(u"procedure name");
  TZDBTokenPtr procedure = NewToken(ttPROCREF, toNONE);
  procedure->Name = GetTokenValue();
  NextToken();
  // The parentheses are optional: "P" and "P()" both give a node without arguments. The second
  // AcceptChar consumes the closing one of an empty list, so the loop is entered only when at
  // least one argument must follow.
  if (AcceptChar(u'(') && !AcceptChar(u')')) {
    do {
      procedure->AddArgument(ParseOr(ParseOptions - poAllowAllColumns).release());
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  return procedure;
}

// ---- Statement routines -------------------------------------------------------------------------

TZDBTokenPtr TZDBExprParser::NewNameNode(TZDBTokenType TokenType, StringView What) {
  if (!IsNameToken()) RaiseExpected(What);
  TZDBTokenPtr node = NewToken(TokenType, toNONE);
  node->Name = GetTokenValue();
  NextToken();
  return node;
}

// Creates the statement node while its first word is current and then steps over that word.
// Callers that need LookupControlName must call it before or within the argument, since afterwards
// the word is gone.
TZDBTokenPtr TZDBExprParser::BeginControl(TZDBTokenOperator Operator) {
  TZDBTokenPtr node = NewToken(ttCONTROL, Operator);
  NextToken();
  return node;
}

// A variable or array declaration has four arguments: the names, the type, the array size and the
// default, the last two possibly empty. Cursor and statement declarations have the names clause
// alone, and the type of the name nodes tells which kind was declared.
TZDBTokenPtr TZDBExprParser::ParseDeclare(TZDBParseOptions Flags, const String&) {
  if (!Flags.Has(poAllowDeclarations)) RaiseInvalidExpression(u"declarations not allowed");
  TZDBTokenPtr node = BeginControl(toDECLARE);
  TZDBExprToken* names = NewClause(toNONE).release();
  node->AddArgument(names);
  // What is being declared shows only after the name, so the node starts as a variable and is
  // retyped below when CURSOR, STATEMENT or ARRAY follows.
  TZDBTokenPtr first = NewNameNode(ttVARIABLE, u"variable name");

  // -1 means that no sensitivity word was written, which differs from 0 for ASENSITIVE.
  int32_t sensitivity = -1;
  if (IsKeyword(u"SENSITIVE"))
    sensitivity = 1;
  else if (IsKeyword(u"INSENSITIVE"))
    sensitivity = 2;
  else if (IsKeyword(u"ASENSITIVE"))
    sensitivity = 0;
  // Tested before any comma is read, so a cursor declaration takes exactly one name.
  if (sensitivity >= 0 || IsKeyword(u"CURSOR")) {
    TZDBExprToken* cursor = first.release();
    names->AddArgument(cursor);
    cursor->TokenType = ttCURSOR;
    // A plain CURSOR gets 1, the same value as SENSITIVE.
    cursor->TokenID = sensitivity >= 0 ? sensitivity : 1;
    if (sensitivity >= 0) NextToken();
    SkipKeyword(u"CURSOR");
    TZDBTokenPtr withReturn;
    if (IsKeyword(u"WITH")) {
      if (!Flags.Has(poAllowCursorReturn)) RaiseInvalidExpression(u"result cursor declarations not allowed");
      // The node serves as a mark: argument 0 of the cursor is filled for WITH RETURN and empty
      // otherwise. WITHOUT RETURN leaves the same tree as writing nothing.
      withReturn = NewToken(ttSTATEMENT, toNONE);
      NextToken();
      SkipKeyword(u"RETURN");
    } else if (AcceptKeyword(u"WITHOUT")) {
      SkipKeyword(u"RETURN");
    }
    cursor->AddArgument(withReturn.release());
    SkipKeyword(u"FOR");
    cursor->AddArgument(NewNameNode(ttSTATEMENT, u"statement name").release());
    return node;
  }

  names->AddArgument(first.release());
  while (AcceptChar(u',')) names->AddArgument(NewNameNode(ttVARIABLE, u"variable name").release());
  if (AcceptKeyword(u"STATEMENT")) {
    // All names share the kind, so "DECLARE A, B STATEMENT" retypes both nodes.
    for (int32_t i = 0; i < names->GetNumArguments(); ++i) names->GetArgument(i)->TokenType = ttSTATEMENT;
    return node;
  }
  TZDBExprToken* type = NewToken(ttDATATYPE, toNONE).release();
  node->AddArgument(type);
  ParseDataType(*type, Flags, false, false);
  TZDBTokenPtr size;
  if (AcceptKeyword(u"ARRAY")) {
    for (int32_t i = 0; i < names->GetNumArguments(); ++i) names->GetArgument(i)->TokenType = ttARRAY;
    SkipChar(u'[');
    size = ParsePrimary(Flags - poAllowAllColumns);
    SkipChar(u']');
  }
  // Added even when empty, so that the default stays at index 3.
  node->AddArgument(size.release());
  TZDBTokenPtr defaultValue;
  if (AcceptKeyword(u"DEFAULT")) defaultValue = ParseOr(Flags - poAllowAllColumns);
  node->AddArgument(defaultValue.release());
  return node;
}

// RAISE is still current during the check, so the word after it is peeked at. RAISE ERROR is thus
// accepted anywhere, with or without poAllowExceptionHandling.
TZDBTokenPtr TZDBExprParser::ParseRaise(TZDBParseOptions Flags, const String&) {
  // A bare RAISE passes the exception being handled on, so it only stands in an EXCEPTION section.
  if (!Flags.Has(poAllowExceptionHandling) && !PeekKeyword(u"ERROR"))
    RaiseInvalidExpression(kExceptionHandlingNotAllowed);
  TZDBTokenPtr node = BeginControl(toRAISE);
  if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"CODE");
    node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
    SkipKeyword(u"MESSAGE");
    node->AddArgument(ParseSum(Flags - poAllowAllColumns).release());
  } else {
    // A bare RAISE gets two empty arguments, the same shape as RAISE ERROR with its code and
    // message.
    node->SetNumArguments(2);
  }
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseSetControl(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toSET);
  // The three message variants; a variable named LOG, PROGRESS or STATUS is still assigned to.
  TZDBTokenOperator variant = toNONE;
  if (IsKeyword(u"LOG") && PeekKeyword(u"MESSAGE")) {
    NextToken();
    NextToken();
    variant = toSETLOGMSG;
  } else if (IsKeyword(u"PROGRESS") && PeekKeyword(u"TO")) {
    NextToken();
    variant = toSETPROGRESS;
  } else if (IsKeyword(u"STATUS") && PeekKeyword(u"MESSAGE")) {
    NextToken();
    NextToken();
    variant = toSETSTATUSMSG;
  }
  if (variant != toNONE) {
    SkipKeyword(u"TO");
    // Replaces the toSET node made above, which is freed by the assignment.
    node = NewToken(ttCONTROL, variant);
    node->AddArgument(ParsePredicate(Flags - poAllowAllColumns).release());
    return node;
  }
  do {
    TZDBTokenPtr pair = NewClause(toNONE);
    // The target is read as a primary so that the equals sign is left for SkipChar; a full
    // expression would take "A = 1" as one comparison. On the right a full expression is wanted,
    // so "SET A = B = C" assigns the outcome of comparing B with C.
    pair->SetLeftToken(ParsePrimary(TZDBParseOptions{poAllowTableQualifier}).release());
    SkipChar(u'=');
    pair->SetRightToken(ParseOr(Flags - poAllowAllColumns).release());
    node->AddArgument(pair.release());
  } while (AcceptChar(u','));
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseSimpleControl(TZDBParseOptions, const String&) {
  return BeginControl(LookupControlName());
}

TZDBTokenPtr TZDBExprParser::ParseStatementList(TZDBParseOptions Flags) {
  // The list's own statement loop reads the label of its first statement too: taken off here, the
  // label of a loop that opens a branch or a loop body would be lost, and its END LOOP label or a LEAVE
  // naming it refused.
  return ParseBlock(Flags - poRequireNamedBlock, String());
}

// Conditions and branches stand in two parallel clauses, matched by index. "IF A THEN .. ELSEIF B
// THEN .. ELSE .. END IF" gives three entries in each, the last condition being empty.
TZDBTokenPtr TZDBExprParser::ParseIf(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toIF);
  TZDBExprToken* conditions = NewClause(toIFOPTION).release();
  node->AddArgument(conditions);
  TZDBExprToken* lists = NewClause(toIFRESULT).release();
  node->AddArgument(lists);
  do {
    conditions->AddArgument(ParseOr(Flags - poAllowAllColumns).release());
    SkipKeyword(u"THEN");
    lists->AddArgument(ParseStatementList(Flags).release());
  } while (AcceptKeyword(u"ELSEIF"));
  if (AcceptKeyword(u"ELSE")) {
    // The empty condition marks the ELSE branch and keeps both clauses equally long.
    conditions->AddArgument(nullptr);
    lists->AddArgument(ParseStatementList(Flags).release());
  }
  SkipKeyword(u"END");
  SkipKeyword(u"IF");
  return node;
}

// Builds the same pair of parallel clauses as ParseIf. With an operand after CASE, each WHEN value
// is turned into a comparison with that operand; without one, each WHEN holds a condition of its
// own. At least one WHEN is required in both forms.
TZDBTokenPtr TZDBExprParser::ParseCaseControl(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toCASE);
  TZDBExprToken* conditions = NewClause(toCASEOPTION).release();
  node->AddArgument(conditions);
  TZDBExprToken* lists = NewClause(toCASERESULT).release();
  node->AddArgument(lists);
  const TZDBParseOptions expressionFlags = Flags - poAllowAllColumns;
  // Only copies of the operand enter the tree; the operand itself goes when the routine ends.
  TZDBTokenPtr operand;
  if (!IsKeyword(u"WHEN")) operand = ParseOr(expressionFlags);
  SkipKeyword(u"WHEN");
  do {
    conditions->AddArgument(operand != nullptr ? ParseCaseComparison(*operand, expressionFlags).release()
                                               : ParseOr(expressionFlags).release());
    SkipKeyword(u"THEN");
    lists->AddArgument(ParseStatementList(Flags).release());
  } while (AcceptKeyword(u"WHEN"));
  if (AcceptKeyword(u"ELSE")) {
    conditions->AddArgument(nullptr);
    lists->AddArgument(ParseStatementList(Flags).release());
  }
  SkipKeyword(u"END");
  SkipKeyword(u"CASE");
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseLoop(TZDBParseOptions Flags, const String& LabelName) {
  // Looked up before BeginControl moves past the word; the word is needed again to match the one
  // after END.
  const TZDBTokenOperator op = LookupControlName();
  const StringView word = op == toLOOP ? u"LOOP" : op == toREPEAT ? u"REPEAT" : u"WHILE";
  TZDBTokenPtr node = BeginControl(op);
  node->Name = LabelName;
  const TZDBParseOptions expressionFlags = Flags - poAllowAllColumns;
  // The arguments follow the source order: WHILE has its condition at 0 and its body at 1, REPEAT
  // the body at 0 and the condition at 1, and LOOP the body alone.
  if (op == toWHILE) {
    node->AddArgument(ParseOr(expressionFlags).release());
    SkipKeyword(u"DO");
  }
  node->AddArgument(ParseStatementList(Flags).release());
  if (op == toREPEAT) {
    SkipKeyword(u"UNTIL");
    node->AddArgument(ParseOr(expressionFlags).release());
  }
  SkipKeyword(u"END");
  SkipKeyword(word);
  // The label may be repeated after the end and must then match.
  if (FToken != StatementTerm() && !LabelName.empty()) {
    // Case is ignored, so "Outer: LOOP .. END LOOP outer" is accepted. A name after the end of an
    // unlabelled loop is not looked at here and fails as a missing terminator in ParseControl.
    if (!IsNameToken() || !TextEqualsIgnoreCase(GetTokenValue(), LabelName)) RaiseExpected(LabelName);
    NextToken();
  }
  return node;
}

// An empty Name means that no label was given. Whether a loop with the given label encloses the
// statement is not checked here.
TZDBTokenPtr TZDBExprParser::ParseIterateLeave(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(LookupControlName());
  if (IsNameToken()) {
    node->Name = GetTokenValue();
    NextToken();
  }
  return node;
}

// RETRY depends on an option of its own, so standing in an EXCEPTION section is not enough by
// itself.
TZDBTokenPtr TZDBExprParser::ParseRetry(TZDBParseOptions Flags, const String&) {
  if (!Flags.Has(poAllowRetry)) RaiseInvalidExpression(kExceptionHandlingNotAllowed);
  return BeginControl(toRETRY);
}

TZDBTokenPtr TZDBExprParser::ParseCall(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toCALL);
  node->AddArgument(ParseProcedureReference(Flags).release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseUse(TZDBParseOptions Flags, const String&) {
  if (!Flags.Has(poAllowDatabaseUse)) RaiseInvalidExpression(u"database operations not allowed");
  TZDBTokenPtr node = BeginControl(toUSEDB);
  TZDBTokenPtr database;
  // USE directly followed by the terminator is valid and leaves the argument empty.
  if (FToken != StatementTerm()) database = NewNameNode(ttDATABASE, u"database name");
  node->AddArgument(database.release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseStartTransaction(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toSTARTTRANS);
  SkipKeyword(u"TRANSACTION");
  TZDBTokenPtr tables;
  if (AcceptKeyword(u"ON")) {
    SkipKeyword(u"TABLES");
    tables = NewClause(toNONE);
    do {
      TZDBTokenPtr table = ParseSum(Flags - poAllowAllColumns);
      // Qualifiers are dropped here, unlike in ParseCursorColumn, so a table written as
      // Sales.Orders stands for the text Orders.
      if (Flags.Has(poConvertDynamic)) table = ConvertDynamicName(std::move(table), true);
      tables->AddArgument(table.release());
    } while (AcceptChar(u','));
  }
  node->AddArgument(tables.release());
  TZDBTokenPtr timeout;
  if (AcceptKeyword(u"TIMEOUT")) timeout = ParsePrimary(Flags - poAllowAllColumns);
  node->AddArgument(timeout.release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseCommit(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(toCOMMIT);
  AcceptKeyword(u"WORK");
  TZDBTokenPtr noFlush;
  if (IsKeyword(u"NO")) {
    // An empty clause serves as the mark for NO FLUSH; a plain COMMIT has a null argument in its
    // place.
    noFlush = NewClause(toNONE);
    NextToken();
    SkipKeyword(u"FLUSH");
  }
  node->AddArgument(noFlush.release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseRollback(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(toROLLBACK);
  AcceptKeyword(u"WORK");
  return node;
}

// Returns a clause in every case, empty when USING is absent, so EXECUTE and OPEN have it at
// argument 1 either way.
TZDBTokenPtr TZDBExprParser::ParseUsingClause(TZDBParseOptions Flags) {
  TZDBTokenPtr values = NewClause(toNONE);
  if (AcceptKeyword(u"USING")) {
    do {
      values->AddArgument(ParseOr(Flags - poAllowAllColumns + poAllowTableQualifier).release());
    } while (AcceptChar(u','));
  }
  return values;
}

TZDBTokenPtr TZDBExprParser::ParseExecute(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toEXECUTE);
  if (AcceptKeyword(u"IMMEDIATE")) {
    // Both forms keep their USING values at argument 1; the operator tells whether argument 0 is
    // an expression for the text or the name of a statement.
    node = NewToken(ttCONTROL, toEXECUTEIMMEDIATE);
    node->AddArgument(ParseSum(TZDBParseOptions{poAllowTableQualifier}).release());
  } else {
    node->AddArgument(NewNameNode(ttSTATEMENTREF, u"statement name").release());
  }
  node->AddArgument(ParseUsingClause(Flags).release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParsePrepare(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(toPREPARE);
  node->AddArgument(NewNameNode(ttSTATEMENTREF, u"statement name").release());
  SkipKeyword(u"FROM");
  node->AddArgument(ParseSum(TZDBParseOptions{poAllowTableQualifier}).release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseStatementControl(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(LookupControlName());
  node->AddArgument(NewNameNode(ttSTATEMENTREF, u"statement name").release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseOpen(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toOPEN);
  node->AddArgument(NewNameNode(ttCURSORREF, u"cursor name").release());
  node->AddArgument(ParseUsingClause(Flags).release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseCursorControl(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(LookupControlName());
  node->AddArgument(NewNameNode(ttCURSORREF, u"cursor name").release());
  return node;
}

// Reads a column given as an expression that yields its name. It stops below comparisons, which
// leaves the equals sign in UPDATE to the caller.
TZDBTokenPtr TZDBExprParser::ParseCursorColumn(TZDBParseOptions Flags) {
  TZDBTokenPtr column = ParseSum(Flags - poAllowAllColumns);
  if (Flags.Has(poConvertDynamic)) column = ConvertDynamicName(std::move(column), false);
  return column;
}

TZDBTokenPtr TZDBExprParser::ParseFetch(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toFETCH);
  const TZDBParseOptions expressionFlags = Flags - poAllowAllColumns;
  TZDBExprToken* orientation = NewClause(toNONE).release();
  node->AddArgument(orientation);
  static constexpr StringView kOrientations[] = {u"NEXT", u"PRIOR", u"FIRST", u"LAST", u"ABSOLUTE", u"RELATIVE"};
  for (int32_t i = 0; i < 6; ++i) {
    if (!IsKeyword(kOrientations[i])) continue;
    // The number is the place in kOrientations plus one, from 1 for NEXT to 6 for RELATIVE, so the
    // order of the words must be kept. "FETCH RELATIVE -1 FROM C" stores 6 with -1 as the
    // argument.
    orientation->TokenID = i + 1;
    NextToken();
    // A signed position (RELATIVE -1) is the natural way to write one.
    if (i >= 4) orientation->AddArgument(ParseUnary(expressionFlags).release());
    break;
  }
  SkipKeyword(u"FROM");
  node->AddArgument(NewNameNode(ttCURSORREF, u"cursor name").release());
  TZDBTokenPtr pairs;
  if (FToken == u'(' || IsKeyword(u"INTO")) {
    pairs = NewClause(toNONE);
    if (AcceptChar(u'(')) {
      do {
        TZDBTokenPtr pair = NewClause(toNONE);
        pair->SetLeftToken(ParseCursorColumn(Flags).release());
        pairs->AddArgument(pair.release());
      } while (AcceptChar(u','));
      SkipChar(u')');
    }
    SkipKeyword(u"INTO");
    int32_t index = 0;
    do {
      // Targets are matched to columns by position. "('A', 'B') INTO X, Y" fills the two pairs
      // made above; without a column list, each target finds index equal to the count and appends
      // a pair whose left side is empty.
      if (index == pairs->GetNumArguments()) pairs->AddArgument(NewClause(toNONE).release());
      pairs->GetArgument(index++)->SetRightToken(ParsePrimary(expressionFlags).release());
    } while (AcceptChar(u','));
  }
  node->AddArgument(pairs.release());
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseInsertCursor(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toINSERTCURSOR);
  SkipKeyword(u"INTO");
  node->AddArgument(NewNameNode(ttCURSORREF, u"cursor name").release());
  // Unlike in FETCH this clause is present in every case, because VALUES is mandatory.
  TZDBExprToken* pairs = NewClause(toNONE).release();
  node->AddArgument(pairs);
  if (AcceptChar(u'(')) {
    do {
      TZDBTokenPtr pair = NewClause(toNONE);
      pair->SetLeftToken(ParseCursorColumn(Flags).release());
      pairs->AddArgument(pair.release());
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  SkipKeyword(u"VALUES");
  SkipChar(u'(');
  int32_t index = 0;
  do {
    // Pairs values with columns as FETCH does with targets: without a column list, "VALUES (1, 2)"
    // appends two pairs that have only a right side.
    if (index == pairs->GetNumArguments()) pairs->AddArgument(NewClause(toNONE).release());
    pairs->GetArgument(index++)->SetRightToken(ParseOr(Flags - poAllowAllColumns).release());
  } while (AcceptChar(u','));
  SkipChar(u')');
  return node;
}

TZDBTokenPtr TZDBExprParser::ParseUpdateCursor(TZDBParseOptions Flags, const String&) {
  TZDBTokenPtr node = BeginControl(toUPDATECURSOR);
  node->AddArgument(NewNameNode(ttCURSORREF, u"cursor name").release());
  SkipKeyword(u"SET");
  TZDBExprToken* pairs = NewClause(toNONE).release();
  node->AddArgument(pairs);
  do {
    TZDBTokenPtr pair = NewClause(toNONE);
    pair->SetLeftToken(ParseCursorColumn(Flags).release());
    SkipChar(u'=');
    pair->SetRightToken(ParseOr(Flags - poAllowAllColumns).release());
    pairs->AddArgument(pair.release());
  } while (AcceptChar(u','));
  return node;
}

// Takes nothing beyond the cursor name, so a WHERE after it fails where ParseControl expects the
// terminator.
TZDBTokenPtr TZDBExprParser::ParseDeleteCursor(TZDBParseOptions, const String&) {
  TZDBTokenPtr node = BeginControl(toDELETECURSOR);
  SkipKeyword(u"FROM");
  node->AddArgument(NewNameNode(ttCURSORREF, u"cursor name").release());
  return node;
}

}  // namespace zdb
