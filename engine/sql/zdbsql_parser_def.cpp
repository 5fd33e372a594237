// The clauses the definition and administration statements are assembled from: object names, the
// table name of a definition, privileges, the parts of a column definition, constraints with their
// referential actions, index column options, trigger conditions, routine parameters and results, and
// the day and month lists of job schedules.
//
// Every clause leaves the scanner on the first token after it. A clause that is absent yields nil, which
// the caller stores as an empty slot so that argument positions stay fixed. Partial trees are held in
// TZDBTokenPtr, so an error passing through frees whatever the clause had built.

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

struct TObjectNameText {
  TZDBTokenType Type;
  StringView Text;
};

// These texts only fill error messages: ParseObjectName looks one up when the current token is no
// name. A type without a row here still parses and is reported as plain "name".
constexpr TObjectNameText kObjectNames[] = {
    {ttBACKUP, u"backup name"},         {ttDATABASE, u"database name"},
    {ttUPDATES, u"updates name"},       {ttTEXTFILTER, u"text filter name"},
    {ttWORDGEN, u"word generator name"}, {ttMIGRATOR, u"migrator name"},
    {ttMODULE, u"module name"},         {ttJOB, u"job name"},
    {ttSTORE, u"store name"},           {ttFILE, u"file name"},
    {ttUSER, u"user name"},             {ttROLE, u"role name"},
    {ttAUTHORIZATION, u"user or role name"}, {ttCOLUMN, u"column name"},
    {ttCONSTRAINT, u"constraint name"}, {ttVIEW, u"view name"},
    {ttPROCEDURE, u"procedure name"},   {ttFUNCTION, u"function name"},
    {ttINDEX, u"index name"},           {ttTRIGGER, u"trigger name"},
    {ttCURSORREF, u"cursor name"},      {ttPARAM, u"parameter name"},
};

// ParsePrivilege spells the same eleven words out in its error message, so a word added here has
// to be added there too.
constexpr StringView kPrivileges[] = {u"SELECT", u"INSERT",  u"UPDATE", u"DELETE",  u"CREATE", u"ALTER",
                                      u"DROP",   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"};

// The order carries meaning. An index here is the argument slot in ParseDayList and, plus one, the
// day number in ParseDayOfWeek, so Mon is 1 and Sun is 7.
constexpr StringView kDays[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr StringView kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

}  // namespace

StringView TZDBExprParser::ObjectNameText(TZDBTokenType Type) {
  for (const TObjectNameText& n : kObjectNames)
    if (n.Type == Type) return n.Text;
  return u"name";
}

// Type does two jobs: it becomes the type of the new token and selects the noun used in the error.
// The token is made before NextToken so that it takes the position of the name itself.
TZDBTokenPtr TZDBExprParser::ParseObjectName(TZDBTokenType Type) {
  // String literals are no names: a file name holding a dot is written as a quoted identifier.
  if (!IsNameToken()) RaiseExpected(ObjectNameText(Type));
  TZDBTokenPtr name = NewToken(Type, toNONE);
  name->Name = GetTokenValue();
  NextToken();
  return name;
}

// Empty options switch off what has to be allowed explicitly, so a wildcard, a subquery or a "?"
// raises an error in the clauses that read their values through here.
TZDBTokenPtr TZDBExprParser::ParsePrim() { return ParsePrimary(TZDBParseOptions{}); }

// Runs Parse between PushLiteral and PopLiteralText and hands back both the tree and the source
// text it covered. Text is assigned only on success; when Parse throws, the caller's string stays
// as it was.
TZDBTokenPtr TZDBExprParser::ParseCapturedText(String& Text, const std::function<TZDBTokenPtr()>& Parse) {
  PushLiteral();
  TZDBTokenPtr result;
  try {
    result = Parse();
  } catch (...) {
    // The pop is needed on the error path too. Without it the capture started above would stay
    // open and the next pop would belong to the wrong one.
    PopLiteralText();
    throw;
  }
  Text = PopLiteralText();
  return result;
}

TZDBTokenPtr TZDBExprParser::ParseTableNameClause(TZDBParseOptions A, const String& DefaultDatabase) {
  TZDBTokenPtr table = ParseTableName(A);
  // Retyped so that the tree shows a table being named in a definition rather than the reference
  // ParseTableName builds for queries.
  table->TokenType = ttTABLE;
  // A schema-qualified name (Information.t, Default.t) keeps the statement's database.
  if (table->DatabaseName.empty()) table->DatabaseName = DefaultDatabase;
  return table;
}

bool TZDBExprParser::IsPrivilegeWord() const {
  // Only a bare word counts as a privilege; a quoted identifier has another token kind and is
  // turned away here even if its letters match.
  if (FToken != tkIdentifier) return false;
  for (StringView word : kPrivileges)
    if (IsKeyword(word)) return true;
  return false;
}

TZDBTokenPtr TZDBExprParser::ParsePrivilege() {
  if (!IsPrivilegeWord())
    RaiseExpected(u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
  TZDBTokenPtr privilege = NewToken(ttPRIVILEGE, toNONE);
  privilege->Name = String(GetTokenText());
  NextToken();
  return privilege;
}

// ---- Column definition clauses ------------------------------------------------------------------

TZDBTokenPtr TZDBExprParser::ParseCompressionClause() {
  if (!IsKeyword(u"COMPRESSION")) return nullptr;
  // Made while COMPRESSION is still the current token, because a node takes its position from the
  // token current at its creation.
  TZDBTokenPtr clause = NewClause(toNONE);
  NextToken();
  clause->AddArgument(ParsePrim().release());
  return clause;
}

TZDBTokenPtr TZDBExprParser::ParseDefaultClause(bool WithKeyword) {
  // With WithKeyword false the word DEFAULT is not looked for: the expression has to start at the
  // current token, and the result is then never nil.
  if (WithKeyword && !AcceptKeyword(u"DEFAULT")) return nullptr;
  TZDBTokenPtr clause = NewClause(toDEFAULT);
  String text;
  // ParseSum and not ParseOr, because it stops in front of predicate words. In DEFAULT 5 NOT NULL
  // the expression is just 5, and NOT NULL remains for ParseNotNullClause.
  TZDBTokenPtr expression = ParseCapturedText(text, [this] { return ParseSum(TZDBParseOptions{}); });
  // A byte constant's captured text starts at its quote: the X goes back in front.
  if (expression->GetDataType() == DataTypeByte) text.insert(text.begin(), u'X');
  clause->TokenConstant = std::move(text);
  clause->AddArgument(expression.release());
  return clause;
}

// Three forms share this clause and are told apart by its operator: ALWAYS AS IDENTITY gives
// toIDENTITY, BY DEFAULT AS IDENTITY gives toDEFAULTIDENTITY, and ALWAYS AS with an expression
// gives toGENERATED with the expression's source text in TokenConstant.
TZDBTokenPtr TZDBExprParser::ParseGeneratedClause() {
  TZDBTokenPtr clause = NewClause(toNONE);
  SkipKeyword(u"GENERATED");
  bool always = false;
  if (AcceptKeyword(u"ALWAYS")) {
    always = true;
  } else if (AcceptKeyword(u"BY")) {
    SkipKeyword(u"DEFAULT");
  } else {
    RaiseExpected(u"ALWAYS, BY");
  }
  SkipKeyword(u"AS");
  // Only ALWAYS can introduce an expression. After BY DEFAULT the code falls through to the
  // identity branch, where IDENTITY is required.
  if (always && !IsKeyword(u"IDENTITY")) {
    clause->TokenOperator = toGENERATED;
    // poCheckForNotNull makes the predicate level stop before NOT NULL. In AS a + b NOT NULL the
    // expression ends at b and the column definition still finds its NOT NULL.
    TZDBTokenPtr expression = ParseCapturedText(
        clause->TokenConstant, [this] { return ParseOr(TZDBParseOptions{poCheckForNotNull}); });
    clause->AddArgument(expression.release());
    return clause;
  }
  clause->TokenOperator = always ? toIDENTITY : toDEFAULTIDENTITY;
  SkipKeyword(u"IDENTITY");
  if (AcceptChar(u'(')) {
    SkipKeyword(u"START");
    SkipKeyword(u"WITH");
    clause->AddArgument(ParsePrim().release());
    if (AcceptChar(u',')) {
      SkipKeyword(u"INCREMENT");
      SkipKeyword(u"BY");
      clause->AddArgument(ParsePrim().release());
    }
    SkipChar(u')');
  } else {
    // Slot 0 stands for the START WITH value and slot 1 for the INCREMENT BY value; both are empty
    // when no parentheses follow IDENTITY.
    clause->AddArgument(nullptr);
    clause->AddArgument(nullptr);
  }
  return clause;
}

// Differs from the GENERATED form in its flags: poNoUDFs makes a call to a user-defined function
// an error inside the expression.
TZDBTokenPtr TZDBExprParser::ParseComputedClause() {
  TZDBTokenPtr clause = NewClause(toCOMPUTED);
  SkipKeyword(u"COMPUTED");
  SkipKeyword(u"ALWAYS");
  SkipKeyword(u"AS");
  TZDBTokenPtr expression = ParseCapturedText(
      clause->TokenConstant, [this] { return ParseOr(TZDBParseOptions{poNoUDFs, poCheckForNotNull}); });
  clause->AddArgument(expression.release());
  return clause;
}

// Chooses by the first word without consuming it, since the two routines read their own keyword. A
// nil result means that none of GENERATED, COMPUTED and DEFAULT stood here.
TZDBTokenPtr TZDBExprParser::ParseValueClause() {
  if (IsKeyword(u"GENERATED")) return ParseGeneratedClause();
  if (IsKeyword(u"COMPUTED")) return ParseComputedClause();
  return ParseDefaultClause(true);
}

// Nil means there was no NOT NULL. A clause with two empty slots is a plain NOT NULL, and a clause
// with both slots filled carries the error code in slot 0 and the message in slot 1.
TZDBTokenPtr TZDBExprParser::ParseNotNullClause() {
  if (!IsKeyword(u"NOT")) return nullptr;
  TZDBTokenPtr clause = NewClause(toNONE);
  NextToken();
  SkipKeyword(u"NULL");
  if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"CODE");
    clause->AddArgument(ParsePrim().release());
    SkipKeyword(u"MESSAGE");
    clause->AddArgument(ParsePrim().release());
  } else {
    clause->AddArgument(nullptr);
    clause->AddArgument(nullptr);
  }
  return clause;
}

TZDBTokenPtr TZDBExprParser::ParseDescriptionClause() {
  if (!AcceptKeyword(u"DESCRIPTION")) return nullptr;
  // The value is returned bare, without a surrounding clause, so the caller stores the primary
  // itself in its description slot.
  return ParsePrim();
}

// Uses the same layout as the ERROR part of ParseNotNullClause, code first and message second, but
// returns nil when the words are absent.
TZDBTokenPtr TZDBExprParser::ParseErrorCodeClause() {
  if (!IsKeyword(u"ERROR")) return nullptr;
  TZDBTokenPtr clause = NewClause(toNONE);
  NextToken();
  SkipKeyword(u"CODE");
  clause->AddArgument(ParsePrim().release());
  SkipKeyword(u"MESSAGE");
  clause->AddArgument(ParsePrim().release());
  return clause;
}

// poColumnsNotAllowed is tested first and wins over poColumnsRequired. With neither flag the list
// is optional and an opening parenthesis decides. An empty pair of parentheses is an error, since
// each round of the loop needs a name.
TZDBTokenPtr TZDBExprParser::ParseColumnList(TZDBParseOptions A) {
  if (A.Has(poColumnsNotAllowed)) return nullptr;
  if (!A.Has(poColumnsRequired) && FToken != u'(') return nullptr;
  TZDBTokenPtr list = NewClause(toNONE);
  SkipChar(u'(');
  do {
    list->AddArgument(ParseObjectName(ttCOLUMN).release());
  } while (AcceptChar(u','));
  SkipChar(u')');
  return list;
}

// ---- Constraints --------------------------------------------------------------------------------

TZDBTokenPtr TZDBExprParser::ParseConstraint(TZDBParseOptions A) {
  // The token exists whether or not a name was written; an unnamed constraint simply keeps an
  // empty Name.
  TZDBTokenPtr constraint = NewToken(ttCONSTRAINT, toNONE);
  if (AcceptKeyword(u"CONSTRAINT")) {
    if (!IsNameToken()) RaiseExpected(u"constraint name");
    constraint->Name = GetTokenValue();
    NextToken();
  }
  ParseConstraintBody(*constraint, A);
  return constraint;
}

// Every kind of constraint ends up with five arguments: 0 its own columns or the CHECK condition,
// 1 the referenced table, 2 the referenced columns, 3 the ON UPDATE action, 4 the ON DELETE
// action. Constraint must arrive without arguments, because everything here is appended.
void TZDBExprParser::ParseConstraintBody(TZDBExprToken& Constraint, TZDBParseOptions A) {
  auto references = [&] {
    SkipKeyword(u"REFERENCES");
    // The empty default database means that a referenced table written without one keeps an empty
    // DatabaseName.
    Constraint.AddArgument(ParseTableNameClause(A - poAllowSchemaQualifier, String()).release());
    // poColumnsNotAllowed has to be removed here, since it would otherwise overrule the added
    // poColumnsRequired and the referenced columns would be refused.
    Constraint.AddArgument(ParseColumnList(A + poColumnsRequired - poColumnsNotAllowed).release());
    ParseReferentialActions(Constraint);
  };
  auto emptySlots = [&](int count) {
    for (int i = 0; i < count; ++i) Constraint.AddArgument(nullptr);
  };
  if (AcceptKeyword(u"PRIMARY")) {
    SkipKeyword(u"KEY");
    Constraint.TokenOperator = toPRIMARYKEY;
    Constraint.AddArgument(ParseColumnList(A).release());
    // Pads slots 1 to 4, so that code reading the referential slots finds them empty instead of
    // out of range.
    emptySlots(4);
  } else if (AcceptKeyword(u"UNIQUE")) {
    Constraint.TokenOperator = toUNIQUE;
    Constraint.AddArgument(ParseColumnList(A).release());
    emptySlots(4);
  } else if (AcceptKeyword(u"FOREIGN")) {
    SkipKeyword(u"KEY");
    Constraint.TokenOperator = toFOREIGNKEY;
    Constraint.AddArgument(ParseColumnList(A).release());
    references();
  } else if (IsKeyword(u"REFERENCES") && !A.Has(poColumnsRequired)) {
    // The form without FOREIGN KEY names no columns of its own, so slot 0 stays empty. It is
    // accepted only where the flags do not demand a column list.
    Constraint.TokenOperator = toFOREIGNKEY;
    Constraint.AddArgument(nullptr);
    references();
  } else if (AcceptKeyword(u"CHECK")) {
    Constraint.TokenOperator = toCHECK;
    TZDBTokenPtr condition =
        ParseCapturedText(Constraint.TokenConstant, [this] { return ParseOr(TZDBParseOptions{}); });
    Constraint.AddArgument(condition.release());
    emptySlots(4);
  } else {
    RaiseExpected(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
}

// Nil stands for NO ACTION, which makes it indistinguishable from an action that was never
// written. The other actions return a clause whose operator names them.
TZDBTokenPtr TZDBExprParser::ParseReferentialAction() {
  static constexpr StringView kActions = u"CASCADE, SET, RESTRICT, NO";
  if (IsKeyword(u"CASCADE")) {
    TZDBTokenPtr action = NewClause(toCASCADE);
    NextToken();
    return action;
  }
  if (IsKeyword(u"RESTRICT")) {
    TZDBTokenPtr action = NewClause(toRESTRICT);
    NextToken();
    return action;
  }
  if (IsKeyword(u"SET")) {
    // The operator is open until the word after SET is read, but the clause is made now to get the
    // position of SET.
    TZDBTokenPtr action = NewClause(toNONE);
    NextToken();
    if (AcceptKeyword(u"NULL"))
      action->TokenOperator = toSETNULL;
    else if (AcceptKeyword(u"DEFAULT"))
      action->TokenOperator = toSETDEFAULT;
    else
      RaiseExpected(u"NULL, DEFAULT");
    return action;
  }
  if (AcceptKeyword(u"NO")) {
    SkipKeyword(u"ACTION");
    return nullptr;
  }
  RaiseExpected(kActions);
}

// Appends two slots whatever was written, update action first. ON UPDATE may be followed by ON
// DELETE; after a leading ON DELETE the clause is finished.
void TZDBExprParser::ParseReferentialActions(TZDBExprToken& Constraint) {
  TZDBTokenPtr onUpdate;
  TZDBTokenPtr onDelete;
  if (AcceptKeyword(u"ON")) {
    if (AcceptKeyword(u"UPDATE")) {
      onUpdate = ParseReferentialAction();
      if (AcceptKeyword(u"ON")) {
        SkipKeyword(u"DELETE");
        onDelete = ParseReferentialAction();
      }
    } else if (AcceptKeyword(u"DELETE")) {
      onDelete = ParseReferentialAction();
    } else {
      RaiseExpected(u"UPDATE, DELETE");
    }
  }
  Constraint.AddArgument(onUpdate.release());
  Constraint.AddArgument(onDelete.release());
}

// ---- Index columns, trigger conditions, parameters ----------------------------------------------

void TZDBExprParser::ParseIndexColumnOptions(TZDBExprToken& Column, TZDBParseOptions A) {
  TZDBTokenPtr collate;
  if (!A.Has(poNoCollationRef) && IsKeyword(u"COLLATE")) {
    collate = NewClause(toCOLLATE);
    NextToken();
    collate->AddArgument(ParseCollationName().release());
  }
  // The collation slot is appended even when empty, which keeps the direction in the slot right
  // behind it.
  Column.AddArgument(collate.release());
  // Without poAllowDirection there is no direction slot at all, so the number of arguments depends
  // on the flag and not on the text.
  if (!A.Has(poAllowDirection)) return;
  TZDBTokenPtr direction;
  if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) {
    direction = NewClause(toASC);
    NextToken();
  } else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) {
    direction = NewClause(toDESC);
    NextToken();
  }
  // An omitted direction leaves the slot empty, so a written ASC can still be told from none.
  Column.AddArgument(direction.release());
}

TZDBTokenPtr TZDBExprParser::ParseTriggerCondition(TZDBParseOptions A) {
  if (!IsKeyword(u"WHEN")) return nullptr;
  TZDBTokenPtr clause = NewClause(toNONE);
  // WHEN is consumed before the capture begins, so the stored text holds the condition without the
  // keyword.
  NextToken();
  TZDBTokenPtr condition = ParseCapturedText(clause->TokenConstant, [this, A] { return ParseOr(A); });
  clause->AddArgument(condition.release());
  return clause;
}

TZDBTokenPtr TZDBExprParser::ParseParameter(TZDBParseOptions A) {
  // A parameter without a direction word is an input parameter, the same as one marked IN.
  TZDBTokenOperator direction = toINPUT;
  if (IsKeyword(u"IN")) {
    NextToken();
  } else if (IsKeyword(u"OUT") || IsKeyword(u"INOUT")) {
    if (!A.Has(poAllowOutParameters)) RaiseInvalidExpression(u"output parameters not allowed");
    direction = IsKeyword(u"OUT") ? toOUTPUT : toINPUTOUTPUT;
    NextToken();
  }
  TZDBTokenPtr parameter = ParseObjectName(ttPARAM);
  parameter->TokenOperator = direction;
  return parameter;
}

TZDBTokenPtr TZDBExprParser::ParseParameterList(TZDBParseOptions A) {
  TZDBTokenPtr list = NewClause(toNONE);
  // The result is an empty clause and never nil: for poNoParameters, for a missing parenthesis and
  // for "()" alike. With poNoParameters an opening parenthesis is left unread for the caller.
  if (A.Has(poNoParameters)) return list;
  if (!AcceptChar(u'(')) return list;
  if (FToken != u')') {
    do {
      TZDBTokenPtr parameter = ParseParameter(A);
      TZDBTokenPtr type = NewToken(ttDATATYPE, toNONE);
      ParseDataType(*type, A, false, false);
      // Slot 0 of a parameter is its data type and slot 1 its description, which is empty when
      // absent.
      parameter->AddArgument(type.release());
      parameter->AddArgument(ParseDescriptionClause().release());
      list->AddArgument(parameter.release());
    } while (AcceptChar(u','));
  }
  SkipChar(u')');
  return list;
}

// Wraps the result type in a ttPARAM inside a clause, the same nesting ParseParameterList builds,
// with toRESULT marking it. It has no name in the source, so a fixed one is set, and there is no
// description slot.
TZDBTokenPtr TZDBExprParser::ParseFunctionResult(TZDBParseOptions A) {
  TZDBTokenPtr clause = NewClause(toNONE);
  TZDBTokenPtr result = NewToken(ttPARAM, toRESULT);
  result->Name = u"Result";
  TZDBTokenPtr type = NewToken(ttDATATYPE, toNONE);
  ParseDataType(*type, A, false, false);
  result->AddArgument(type.release());
  clause->AddArgument(result.release());
  return clause;
}

// ---- Schedule lists -----------------------------------------------------------------------------

TZDBTokenPtr TZDBExprParser::ParseNameSlots(const StringView* Names, int32_t Count, StringView Duplicate,
                                            StringView Missing) {
  // Sizes the list up front and fills it by table index, so the written order is lost on purpose:
  // "Wed, Mon" fills slots 2 and 0 and leaves the other days empty.
  TZDBTokenPtr list = NewClause(toNONE);
  list->SetNumArguments(Count);
  do {
    int32_t slot = -1;
    if (FToken == tkIdentifier)
      for (int32_t i = 0; i < Count && slot < 0; ++i)
        if (IsKeyword(Names[i])) slot = i;
    // Reached for a word that is not in the table as well as for no word at all, for instance
    // after a trailing comma.
    if (slot < 0) RaiseInvalidExpression(Missing);
    // A filled slot can only come from an earlier round of this loop, so it proves a repeated
    // name.
    if (list->GetArgument(slot) != nullptr) RaiseInvalidExpression(Duplicate);
    TZDBTokenPtr name = NewToken(ttCONST, toNONE);
    // Stores the spelling of the table and not that of the source text.
    name->TokenConstant = String(Names[slot]);
    list->SetArgument(slot, name.release());
    NextToken();
  } while (AcceptChar(u','));
  return list;
}

TZDBTokenPtr TZDBExprParser::ParseDayList() {
  // The count has to match the length of kDays, because ParseNameSlots gets a bare pointer and
  // cannot check it.
  return ParseNameSlots(kDays, 7, u"duplicate day specified", u"at least one day must be specified");
}

TZDBTokenPtr TZDBExprParser::ParseMonthList() {
  return ParseNameSlots(kMonths, 12, u"duplicate month specified", u"at least one month must be specified");
}

// Reads one day and returns it as an integer constant, unlike ParseDayList, which keeps names.
TZDBTokenPtr TZDBExprParser::ParseDayOfWeek() {
  if (FToken == tkIdentifier) {
    for (int32_t i = 0; i < 7; ++i) {
      if (!IsKeyword(kDays[i])) continue;
      TZDBTokenPtr day = NewToken(ttCONST, toNONE);
      day->SetDataType(DataTypeInteger);
      // One digit is enough for seven days: Wed has index 2 and becomes "3".
      day->TokenConstant = String(1, static_cast<Char>(u'1' + i));
      NextToken();
      return day;
    }
  }
  RaiseInvalidExpression(u"a day must be specified");
}

}  // namespace zdb
