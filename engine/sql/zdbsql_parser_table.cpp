// CREATE TABLE and ALTER TABLE: their bodies and the table options both end with.
//
// The statement token (ttDYNSTATEMENT, toCREATE or toALTER, TokenID 9) keeps its parts at fixed
// argument positions, an absent part being an empty slot:
//   0 table name (TokenID 1 when TEMPORARY)   1 AS query clause   2 FROM UPDATES clause
//   3 element list (CREATE) or action list (ALTER)
//   4 DESCRIPTION  5 VERSION  6 READONLY/READWRITE  7 ENCRYPTED/UNENCRYPTED  8 INDEX PAGE SIZE
//   9 BLOB BLOCK SIZE  10 PUBLISH BLOCK SIZE  11 PUBLISH COMPRESSION  12 to 15 MAX ROW, INDEX, BLOB and
//   PUBLISH BUFFER SIZE  16 ATTRIBUTES
// A column definition is a ttCOLUMN holding 0 its data type, 1 COMPRESSION, 2 GENERATED, COMPUTED or
// DEFAULT, 3 NOT NULL, 4 its constraints, 5 DESCRIPTION and, in ALTER TABLE, 6 its position and 7 a
// new identity seed.

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// The order matters: word i belongs to argument i of the LIKE node, so INCLUDING INDEXES fills
// argument 4.
constexpr StringView kLikeOptions[] = {u"IDENTITY", u"DEFAULTS", u"GENERATED", u"CONSTRAINTS", u"INDEXES", u"TRIGGERS"};
// The order gives the argument positions 12 to 15 of the statement: INDEX is word 1 and so lands
// at 12 + 1 = 13.
constexpr StringView kMaxOptions[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
// Words that begin a table option. In ALTER TABLE the options follow the last action without a
// comma, so these words have to end a column's constraints. DESCRIPTION also ends them, and the
// column takes it first.
constexpr StringView kColumnStops[] = {u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE",
                                       u"ENCRYPTED",   u"UNENCRYPTED", u"INDEX",  u"BLOB",
                                       u"PUBLISH",     u"MAX",     u"ATTRIBUTES"};

}  // namespace

// The value is kept as text, as for a parsed literal, with the Boolean type beside it.
TZDBTokenPtr TZDBExprParser::NewBoolConstant(bool Value) {
  TZDBTokenPtr constant = NewToken(ttCONST, toNONE);
  constant->SetDataType(DataTypeBoolean);
  constant->TokenConstant = Value ? u"TRUE" : u"FALSE";
  return constant;
}

// SetArgument ignores a position beyond the argument count, so a node that is filled out of order
// needs its empty slots first.
void TZDBExprParser::AddEmptySlots(TZDBExprToken& Node, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Node.AddArgument(nullptr);
}

// Only looks at the current word and consumes nothing, so the routine chosen from the answer still
// reads that word itself.
bool TZDBExprParser::IsTableConstraintWord() const {
  return IsKeyword(u"CONSTRAINT") || IsKeyword(u"PRIMARY") || IsKeyword(u"UNIQUE") || IsKeyword(u"FOREIGN") ||
         IsKeyword(u"CHECK");
}

// A constraint at table level has no column of its own to apply to, so its column list is
// required. The error code and the description follow as two more arguments, in that order.
TZDBTokenPtr TZDBExprParser::ParseTableConstraint(TZDBParseOptions A) {
  TZDBTokenPtr constraint = ParseConstraint(A + poColumnsRequired);
  constraint->AddArgument(ParseErrorCodeClause().release());
  constraint->AddArgument(ParseDescriptionClause().release());
  return constraint;
}

// Tells whether the constraints of a column have ended. What is no stop is taken for the start of
// another constraint, so a new clause allowed after a column definition needs its first word here.
bool TZDBExprParser::IsColumnConstraintStop(bool AtStops) const {
  if (FToken == tkEnd || FToken == u',' || FToken == u')') return true;
  // Without a holder no line terminator is known, and the test is left out.
  if (FExpr != nullptr && FToken == FExpr->LineTerm) return true;
  if (FToken != tkIdentifier) return false;
  for (StringView word : kColumnStops)
    if (IsKeyword(word)) return true;
  // AT introduces the position of an added column in ALTER TABLE; CREATE TABLE passes false, as
  // its columns take their place from the list.
  return AtStops && IsKeyword(u"AT");
}

// Appends arguments 0 to 5 in the order the clauses must be written. Column has to come in without
// arguments, or the fixed positions shift.
void TZDBExprParser::ParseColumnDefinition(TZDBExprToken& Column, TZDBParseOptions A, bool AtStops) {
  TZDBTokenPtr type = NewToken(ttDATATYPE, toNONE);
  // A length is required here and the type is not optional: VARCHAR without a length is refused,
  // while CHAR gets length 1.
  ParseDataType(*type, A, true, false);
  Column.AddArgument(type.release());
  Column.AddArgument(ParseCompressionClause().release());
  Column.AddArgument(ParseValueClause().release());
  Column.AddArgument(ParseNotNullClause().release());
  TZDBTokenPtr constraints;
  // Without a constraint, slot 4 stays empty instead of holding an empty clause.
  if (!IsColumnConstraintStop(AtStops)) {
    constraints = NewClause(toNONE);
    // A column constraint applies to its own column, so a column list is ruled out.
    const TZDBParseOptions columnOptions = A - poColumnsRequired + poColumnsNotAllowed;
    do {
      TZDBTokenPtr constraint = ParseConstraint(columnOptions);
      // No description is read for the constraint: DESCRIPTION stops the loop and belongs to the
      // column.
      constraint->AddArgument(ParseErrorCodeClause().release());
      constraints->AddArgument(constraint.release());
    } while (!IsColumnConstraintStop(AtStops));
  }
  Column.AddArgument(constraints.release());
  Column.AddArgument(ParseDescriptionClause().release());
}

// Gives the table name node six slots, one for each copy option. The slots are counted from 0, so
// the name node must bring no arguments of its own.
TZDBTokenPtr TZDBExprParser::ParseLikeTable(TZDBParseOptions A) {
  SkipKeyword(u"LIKE");
  TZDBTokenPtr table = ParseTableNameClause(A, String());
  AddEmptySlots(*table, 6);
  auto anyEmpty = [&] {
    for (int32_t i = 0; i < 6; ++i)
      if (table->GetArgument(i) == nullptr) return true;
    return false;
  };
  // Names the options not yet included, as those are the ones INCLUDING may still take.
  auto raiseStillEmpty = [&]() {
    String words;
    for (int32_t i = 0; i < 6; ++i) {
      if (table->GetArgument(i) != nullptr) continue;
      if (!words.empty()) words += u", ";
      words += kLikeOptions[i];
    }
    RaiseExpected(words);
  };
  // The loop ends once the six slots are filled. EXCLUDING fills none, since an option left out is
  // an empty slot already.
  while (anyEmpty() && (IsKeyword(u"INCLUDING") || IsKeyword(u"EXCLUDING"))) {
    const bool including = IsKeyword(u"INCLUDING");
    NextToken();
    int32_t option = -1;
    for (int32_t i = 0; i < 6 && option < 0; ++i)
      if (IsKeyword(kLikeOptions[i])) option = i;
    // An unknown word is refused after both INCLUDING and EXCLUDING, a repeated option after
    // INCLUDING.
    if (option < 0 || (including && table->GetArgument(option) != nullptr)) raiseStillEmpty();
    // The empty clause is a mere marker: what counts is that the slot is not null.
    if (including) table->SetArgument(option, NewClause(toNONE).release());
    NextToken();
  }
  return table;
}

// Adds arguments 1 to 3 behind the table name, which must be in place already. The three forms of
// the body exclude each other, and the element list is added for each of them, empty for AS and
// FROM UPDATES.
void TZDBExprParser::ParseCreateTableBody(TZDBExprToken& Statement, TZDBParseOptions A) {
  // Slots 1 and 2 are laid down first and filled later by position, so the element list lands at 3
  // in every form.
  Statement.AddArgument(nullptr);
  Statement.AddArgument(nullptr);
  TZDBTokenPtr elements = NewClause(toNONE);
  if (IsKeyword(u"AS")) {
    TZDBTokenPtr as = NewClause(toNONE);
    NextToken();
    const TZDBParseOptions queryOptions = A + poNoOrderBy + poNoRange - poAllowInto;
    if (AcceptChar(u'(')) {
      TZDBTokenPtr query = ParseQuery(queryOptions);
      // The parentheses leave no node of their own, so the query has to remember them.
      query->Parentheses = true;
      as->AddArgument(query.release());
      SkipChar(u')');
    } else {
      as->AddArgument(ParseQuery(queryOptions).release());
    }
    // WITH DATA or WITH NO DATA must be written. The second argument holds the answer: an empty
    // clause for DATA, null for NO DATA.
    SkipKeyword(u"WITH");
    if (AcceptKeyword(u"NO")) {
      SkipKeyword(u"DATA");
      as->AddArgument(nullptr);
    } else {
      SkipKeyword(u"DATA");
      as->AddArgument(NewClause(toNONE).release());
    }
    Statement.SetArgument(1, as.release());
  } else if (IsKeyword(u"FROM")) {
    TZDBTokenPtr from = NewClause(toNONE);
    NextToken();
    SkipKeyword(u"UPDATES");
    from->AddArgument(ParseObjectName(ttUPDATES).release());
    SkipKeyword(u"IN");
    SkipKeyword(u"STORE");
    from->AddArgument(ParseObjectName(ttSTORE).release());
    Statement.SetArgument(2, from.release());
  } else {
    SkipChar(u'(');
    do {
      // Elements are wrapped in the same toADD clause that an ADD action gets in
      // ParseAlterTableBody, so both statements keep their additions in one shape.
      TZDBTokenPtr element = NewClause(toADD);
      // Constraint words and LIKE are tested before the column, because a column definition starts
      // with a mere name.
      if (IsTableConstraintWord()) {
        element->AddArgument(ParseTableConstraint(A).release());
      } else if (IsKeyword(u"LIKE")) {
        element->AddArgument(ParseLikeTable(A).release());
      } else {
        TZDBTokenPtr column = ParseObjectName(ttCOLUMN);
        ParseColumnDefinition(*column, A, false);
        element->AddArgument(column.release());
      }
      elements->AddArgument(element.release());
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  Statement.AddArgument(elements.release());
}

// The shape of the result depends on the action: ADD and ALTER ... AS give a full definition of
// eight arguments, RENAME one argument with the new name, DROP none. ALTER without AS gives eight
// slots, and the column's operator tells which change was asked for.
TZDBTokenPtr TZDBExprParser::ParseAlterColumnAction(TZDBTokenOperator Action, TZDBParseOptions A) {
  AcceptKeyword(u"COLUMN");
  TZDBTokenPtr column = ParseObjectName(ttCOLUMN);
  const bool redefine = Action == toADD || (Action == toALTER && AcceptKeyword(u"AS"));
  if (redefine) {
    ParseColumnDefinition(*column, A, true);
    // Slot 6 is the position, read for ADD alone. Slot 7, the identity seed, stays empty because
    // it is set through RESTART WITH.
    column->AddArgument(Action == toADD && AcceptKeyword(u"AT") ? ParsePrim().release() : nullptr);
    column->AddArgument(nullptr);
    return column;
  }
  if (Action == toRENAME) {
    SkipKeyword(u"TO");
    column->AddArgument(ParseObjectName(ttCOLUMN).release());
    return column;
  }
  if (Action == toDROP) return column;
  // ALTER COLUMN c without AS: one change, its value at the position the full definition keeps it.
  AddEmptySlots(*column, 8);
  if (AcceptKeyword(u"MOVE")) {
    SkipKeyword(u"TO");
    column->TokenOperator = toMOVECOLUMN;
    column->SetArgument(6, ParsePrim().release());
  } else if (AcceptKeyword(u"SET")) {
    column->TokenOperator = toSETDEFAULT;
    column->SetArgument(2, ParseDefaultClause(false).release());
  } else if (AcceptKeyword(u"DROP")) {
    SkipKeyword(u"DEFAULT");
    // Dropping a default has no value to store, so all eight slots stay empty and the operator
    // alone carries the change.
    column->TokenOperator = toDROPDEFAULT;
  } else if (AcceptKeyword(u"DESCRIPTION")) {
    column->TokenOperator = toSETDESC;
    column->SetArgument(5, ParsePrim().release());
  } else if (AcceptKeyword(u"RESTART")) {
    SkipKeyword(u"WITH");
    column->TokenOperator = toRESTARTIDENTITY;
    column->SetArgument(7, ParsePrim().release());
  } else {
    RaiseExpected(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
  }
  return column;
}

// ADD accepts what a table constraint in CREATE TABLE accepts. The other actions address an
// existing constraint by name, so they need the word CONSTRAINT: DROP PRIMARY is refused.
TZDBTokenPtr TZDBExprParser::ParseAlterConstraintAction(TZDBTokenOperator Action, TZDBParseOptions A) {
  if (Action == toADD) return ParseTableConstraint(A);
  SkipKeyword(u"CONSTRAINT");
  TZDBTokenPtr constraint = ParseObjectName(ttCONSTRAINT);
  if (Action == toALTER) {
    if (AcceptKeyword(u"AS")) {
      // The name has been read already, so the body is parsed into the existing node.
      ParseConstraintBody(*constraint, A + poColumnsRequired);
      constraint->AddArgument(ParseErrorCodeClause().release());
      constraint->AddArgument(ParseDescriptionClause().release());
    } else if (AcceptKeyword(u"DESCRIPTION")) {
      constraint->TokenOperator = toSETDESC;
      // Six empty slots put the new description at argument 6.
      AddEmptySlots(*constraint, 6);
      constraint->AddArgument(ParsePrim().release());
    } else {
      RaiseExpected(u"AS, DESCRIPTION");
    }
  } else if (Action == toRENAME) {
    SkipKeyword(u"TO");
    constraint->AddArgument(ParseObjectName(ttCONSTRAINT).release());
  }
  return constraint;
}

// Adds arguments 1 to 3 like ParseCreateTableBody. Slots 1 and 2 stay empty, and the action list
// is an empty clause when the statement changes table options alone.
void TZDBExprParser::ParseAlterTableBody(TZDBExprToken& Statement, TZDBParseOptions A) {
  Statement.AddArgument(nullptr);
  Statement.AddArgument(nullptr);
  TZDBTokenPtr actions = NewClause(toNONE);
  bool first = true;
  do {
    TZDBTokenOperator action = toNONE;
    if (IsKeyword(u"ADD"))
      action = toADD;
    else if (IsKeyword(u"ALTER"))
      action = toALTER;
    else if (IsKeyword(u"RENAME"))
      action = toRENAME;
    else if (IsKeyword(u"DROP"))
      action = toDROP;
    if (action == toNONE) {
      // A first pass without an action word leaves the table options alone to change.
      if (first) break;
      // Later passes come after a comma, so an action word must follow.
      RaiseExpected(u"ADD, ALTER, RENAME, DROP");
    }
    first = false;
    TZDBTokenPtr clause = NewClause(action);
    NextToken();
    // The word after the action word picks the routine, so NextToken has to come first.
    if (IsTableConstraintWord())
      clause->AddArgument(ParseAlterConstraintAction(action, A).release());
    else
      clause->AddArgument(ParseAlterColumnAction(action, A).release());
    actions->AddArgument(clause.release());
  } while (AcceptChar(u','));
  Statement.AddArgument(actions.release());
}

// Appends arguments 4 to 16 and so relies on the four that a body routine has left. The options
// are read in this one order, except the MAX group, and an absent one still takes its slot.
void TZDBExprParser::ParseTableOptions(TZDBExprToken& Statement) {
  auto prim = [this](StringView Word) -> TZDBExprToken* {
    return AcceptKeyword(Word) ? ParsePrim().release() : nullptr;
  };
  Statement.AddArgument(prim(u"DESCRIPTION"));
  Statement.AddArgument(prim(u"VERSION"));
  TZDBTokenPtr flag;
  if (AcceptKeyword(u"READONLY"))
    flag = NewBoolConstant(true);
  else if (AcceptKeyword(u"READWRITE"))
    flag = NewBoolConstant(false);
  Statement.AddArgument(flag.release());
  // release() has emptied flag, so without an encryption word this slot is null and does not
  // repeat the READONLY value. Null means not written, which differs from a written FALSE.
  if (AcceptKeyword(u"ENCRYPTED"))
    flag = NewBoolConstant(true);
  else if (AcceptKeyword(u"UNENCRYPTED"))
    flag = NewBoolConstant(false);
  Statement.AddArgument(flag.release());
  TZDBTokenPtr value;
  if (AcceptKeyword(u"INDEX")) {
    SkipKeyword(u"PAGE");
    SkipKeyword(u"SIZE");
    value = ParsePrim();
  }
  Statement.AddArgument(value.release());
  // value is empty again after its release, so a missing BLOB clause does not take over the index
  // page size.
  if (AcceptKeyword(u"BLOB")) {
    SkipKeyword(u"BLOCK");
    SkipKeyword(u"SIZE");
    value = ParsePrim();
  }
  Statement.AddArgument(value.release());
  TZDBTokenPtr publishBlock;
  TZDBTokenPtr publishCompression;
  // Both publish options begin with PUBLISH, so the second word decides. Compression may stand
  // alone or follow the block size with a PUBLISH of its own.
  if (AcceptKeyword(u"PUBLISH")) {
    if (AcceptKeyword(u"BLOCK")) {
      SkipKeyword(u"SIZE");
      publishBlock = ParsePrim();
      if (AcceptKeyword(u"PUBLISH")) {
        SkipKeyword(u"COMPRESSION");
        publishCompression = ParsePrim();
      }
    } else if (AcceptKeyword(u"COMPRESSION")) {
      publishCompression = ParsePrim();
    } else {
      RaiseExpected(u"BLOCK, COMPRESSION");
    }
  }
  Statement.AddArgument(publishBlock.release());
  Statement.AddArgument(publishCompression.release());
  // This is 12 here: four arguments from the body and eight options before.
  const int32_t first = Statement.GetNumArguments();
  AddEmptySlots(Statement, 4);
  auto anyEmpty = [&] {
    for (int32_t i = 0; i < 4; ++i)
      if (Statement.GetArgument(first + i) == nullptr) return true;
    return false;
  };
  // The MAX options may come in free order, but each once. After the fourth the loop ends without
  // looking for another MAX.
  while (anyEmpty() && AcceptKeyword(u"MAX")) {
    int32_t option = -1;
    for (int32_t i = 0; i < 4 && option < 0; ++i)
      if (IsKeyword(kMaxOptions[i])) option = i;
    // An unknown or repeated word is reported with the first option still open: MAX ROW written
    // twice asks for INDEX. The loop condition has made sure that there is one.
    if (option < 0 || Statement.GetArgument(first + option) != nullptr) {
      for (int32_t i = 0; i < 4; ++i)
        if (Statement.GetArgument(first + i) == nullptr) RaiseExpected(kMaxOptions[i]);
    }
    NextToken();
    SkipKeyword(u"BUFFER");
    SkipKeyword(u"SIZE");
    Statement.SetArgument(first + option, ParsePrim().release());
  }
  Statement.AddArgument(prim(u"ATTRIBUTES"));
}

}  // namespace zdb
