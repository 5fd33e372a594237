// The builder's definition and administration statements: CREATE, ALTER, DROP, RENAME, ENABLE,
// DISABLE and RESET of named objects, GRANT and REVOKE, backup, restore, publishing, comparison,
// migration, table maintenance, import and export, store settings, file commands and sessions.
//
// Each writer reads the statement's slots at the positions the grammar gives them and writes the
// clauses in the one order the grammar reads them, so that the text parses again to the same tree.
// Every name is written in double quotes (a quoted name is never taken for a keyword); privileges,
// which the grammar reads as words only, are written bare.

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_builder_parts.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

using builder::Arg;
using builder::Count;

namespace {

// Pairs an object kind with the word or words that name it in a statement. The table below is
// searched from the front, so its order has no effect on the text, but each kind needs its own
// entry.
struct TKindWord {
  int32_t Kind;
  StringView Word;
};

// The object words of CREATE, ALTER, DROP and RENAME by object kind.
constexpr TKindWord kKindWords[] = {
    {okDatabase, u"DATABASE"}, {okFunction, u"FUNCTION"},        {okIndex, u"INDEX"},
    {okJob, u"JOB"},           {okStore, u"STORE"},              {okMigrator, u"MIGRATOR"},
    {okProcedure, u"PROCEDURE"}, {okRole, u"ROLE"},              {okTable, u"TABLE"},
    {okTextFilter, u"TEXT FILTER"}, {okTextIndex, u"TEXT INDEX"}, {okTrigger, u"TRIGGER"},
    {okUser, u"USER"},         {okView, u"VIEW"},                {okWordGenerator, u"WORD GENERATOR"},
    {okModule, u"MODULE"},
};

// Looks the kind up by linear search. A kind without an entry gives an empty view, so the caller
// would write a statement with no object word: a new kind needs a row in kKindWords as well as a
// case in WriteCreateOrAlter.
StringView KindWord(int32_t kind) {
  for (const TKindWord& w : kKindWords)
    if (w.Kind == kind) return w.Word;
  return u"";
}

// Gives the words after ON UPDATE or ON DELETE. A missing action is treated as toNONE, and
// operators not listed here give an empty view too; WriteConstraintBody takes an empty result as
// the sign to leave the whole clause out.
StringView ReferentialAction(const TZDBExprToken* action) {
  switch (action == nullptr ? toNONE : action->TokenOperator) {
    case toCASCADE: return u"CASCADE";
    case toRESTRICT: return u"RESTRICT";
    case toSETNULL: return u"SET NULL";
    case toSETDEFAULT: return u"SET DEFAULT";
    default: return u"";
  }
}

// Indexed by argument position in a LIKE element: argument 0 present means INCLUDING IDENTITY,
// argument 5 means INCLUDING TRIGGERS. Reordering these words would change the meaning of the
// written statement.
constexpr StringView kLikeOptions[] = {u"IDENTITY", u"DEFAULTS", u"GENERATED", u"CONSTRAINTS", u"INDEXES", u"TRIGGERS"};
// Indexed from slot 12 of a table statement, so slot 12 is the ROW buffer size and slot 15 the
// PUBLISH one. The order has to match the slots.
constexpr StringView kMaxOptions[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
// Indexed by a digit that counts from 1: the constant "3" gives index 2, which is Wed.
constexpr StringView kDays[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
// Indexed by a digit from 1 to 5, so "5" stands for LAST and not for a fifth week.
constexpr StringView kOrdinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};

// Compares the flag's constant without regard to case. An absent flag also gives false, so callers
// test for null first: absent means no clause, while present and false means the opposite word,
// such as READWRITE or UNENCRYPTED.
bool IsTrue(const TZDBExprToken* flag) { return flag != nullptr && TextEqualsIgnoreCase(flag->TokenConstant, u"TRUE"); }

}  // namespace

// ---- Pieces ------------------------------------------------------------------------------------------------

void TZDBExprBuilder::Word(StringView Words) {
  // The blank goes before the words, so a clause can follow any text that does not itself end in a
  // blank. Callers that put a value next add the trailing blank inside Words, as in "DEFAULT ".
  // Statements open with Append instead, which keeps a blank off the start of the text.
  Append(u" ");
  Append(Words);
}

// Writes an optional clause with its value, and nothing at all for a null value. That lets callers
// list optional clauses one after another without tests; for VERSION the result is a blank, the
// word, a blank and the value.
void TZDBExprBuilder::WriteSlot(StringView Words, const TZDBExprToken* Value) {
  if (Value == nullptr) return;
  Word(Words);
  Append(u" ");
  BuildExpr(Value);
}

// Masks only constants, and only while one of the two flags is set. With neither flag the password
// goes through BuildExpr like any other expression, because masked text would not parse back to
// the same tree.
void TZDBExprBuilder::WriteSecret(const TZDBExprToken* Value) {
  // Text meant for plans and logs never carries a password; a parameter masks its own value.
  if (Value != nullptr && Value->TokenType == ttCONST && (IncludePlan || IncludeParameterValues))
    Append(PasswordMask);
  else
    BuildExpr(Value);
}

void TZDBExprBuilder::WriteObjectName(const TZDBExprToken* Name) {
  if (Name != nullptr) WriteName(Name->Name);
}

// Writes up to three quoted parts joined by dots, leaving out the empty ones. The comparison with
// DefaultDatabase ignores case: with a default of "Sales", a table whose database is "SALES" is
// written without it. Callers outside a table list pass an empty default, so that a database named
// in the token is kept.
void TZDBExprBuilder::WriteTableName(const TZDBExprToken* Table, const String& DefaultDatabase) {
  if (Table == nullptr) return;
  // A table of a list that names its database took that database without a qualifier.
  if (!Table->DatabaseName.empty() && !TextEqualsIgnoreCase(Table->DatabaseName, DefaultDatabase)) {
    WriteName(Table->DatabaseName);
    Append(u".");
  }
  if (!Table->SourceName.empty()) {
    WriteName(Table->SourceName);
    Append(u".");
  }
  WriteName(Table->Name);
}

// Starts with its own blank, so callers write the preceding keyword without a trailing one
// (FOREIGN KEY, OF, GRANT). A null list writes nothing, whereas a list that is present but empty
// still gets its parentheses when these are asked for.
void TZDBExprBuilder::WriteNameList(const TZDBExprToken* List, bool Parenthesised) {
  if (List == nullptr) return;
  Append(Parenthesised ? u" (" : u" ");
  for (int32_t i = 0; i < List->GetNumArguments(); ++i) {
    if (i > 0) Append(u", ");
    WriteObjectName(List->GetArgument(i));
  }
  if (Parenthesised) Append(u")");
}

// Writes the optional TABLES clause of backup, restore, publish, save and load. Database is the
// statement's database name token; its name becomes the default for WriteTableName, so only tables
// of another database are written with a database qualifier.
void TZDBExprBuilder::WriteTablesList(const TZDBExprToken* List, const TZDBExprToken* Database) {
  if (List == nullptr) return;
  const String database = Database != nullptr ? Database->Name : String();
  Word(u"TABLES ");
  for (int32_t i = 0; i < List->GetNumArguments(); ++i) {
    if (i > 0) Append(u", ");
    WriteTableName(List->GetArgument(i), database);
  }
}

// ---- Columns and constraints ---------------------------------------------------------------------------

void TZDBExprBuilder::WriteValueClause(const TZDBExprToken& Clause) {
  // The clause is the token from slot 2 of a column, and its operator tells which form it takes. A
  // column has one such slot, so a default, a generated or computed expression and an identity
  // exclude one another.
  switch (Clause.TokenOperator) {
    case toDEFAULT:
      Word(u"DEFAULT ");
      BuildExpr(Arg(&Clause, 0));
      break;
    case toGENERATED:
      Word(u"GENERATED ALWAYS AS ");
      BuildExpr(Arg(&Clause, 0));
      break;
    case toCOMPUTED:
      Word(u"COMPUTED ALWAYS AS ");
      BuildExpr(Arg(&Clause, 0));
      break;
    case toIDENTITY:
    case toDEFAULTIDENTITY:
      Word(Clause.TokenOperator == toIDENTITY ? u"GENERATED ALWAYS AS IDENTITY" : u"GENERATED BY DEFAULT AS IDENTITY");
      // Argument 0 is the start value and argument 1 the increment. Both live inside one pair of
      // parentheses opened by the start value, so 10 and 5 give (START WITH 10, INCREMENT BY 5),
      // and an identity without a start value gets no parentheses.
      if (const TZDBExprToken* start = Arg(&Clause, 0)) {
        Append(u" (START WITH ");
        BuildExpr(start);
        if (const TZDBExprToken* increment = Arg(&Clause, 1)) {
          Append(u", INCREMENT BY ");
          BuildExpr(increment);
        }
        Append(u")");
      }
      break;
    default:
      break;
  }
}

// Clause holds the code in argument 0 and the message in argument 1. It is optional twice over:
// the clause token may be missing, or may be there without a code, as with a plain NOT NULL whose
// token serves only as the marker.
void TZDBExprBuilder::WriteErrorCode(const TZDBExprToken* Clause) {
  if (Clause == nullptr || Arg(Clause, 0) == nullptr) return;
  Word(u"ERROR CODE ");
  BuildExpr(Arg(Clause, 0));
  Append(u" MESSAGE ");
  BuildExpr(Arg(Clause, 1));
}

// Writes what follows the column name; the caller has written the name already, which lets CREATE,
// ADD COLUMN and ALTER COLUMN ... AS share it. Slots 0 to 5 are type, compression, value clause,
// NOT NULL, constraints and description. Slots 6 and 7 belong to ALTER TABLE and are handled in
// WriteAlterAction.
void TZDBExprBuilder::WriteColumnDefinition(const TZDBExprToken& Column) {
  Append(u" ");
  if (const TZDBExprToken* type = Arg(&Column, 0)) WriteDataType(*type);
  // The compression value sits one level down, inside a wrapper token. The nested call relies on
  // Arg accepting a null parent when the column has no compression.
  WriteSlot(u"COMPRESSION", Arg(Arg(&Column, 1), 0));
  if (const TZDBExprToken* value = Arg(&Column, 2)) WriteValueClause(*value);
  if (const TZDBExprToken* notNull = Arg(&Column, 3)) {
    Word(u"NOT NULL");
    WriteErrorCode(notNull);
  }
  const TZDBExprToken* constraints = Arg(&Column, 4);
  for (int32_t i = 0; i < Count(constraints); ++i) {
    // Passing false keeps the constraint's own description out of the text: a DESCRIPTION at this
    // point is where the column's description goes, as written after the loop.
    if (const TZDBExprToken* constraint = constraints->GetArgument(i)) WriteConstraint(*constraint, false);
  }
  WriteSlot(u"DESCRIPTION", Arg(&Column, 5));
}

// Writes the constraint without its name, error code or description. WriteConstraint uses it for a
// full constraint, and WriteAlterAction for ALTER CONSTRAINT ... AS, where the name has already
// been written before the AS.
void TZDBExprBuilder::WriteConstraintBody(const TZDBExprToken& Constraint) {
  switch (Constraint.TokenOperator) {
    case toPRIMARYKEY:
      Word(u"PRIMARY KEY");
      WriteNameList(Arg(&Constraint, 0), true);
      break;
    case toUNIQUE:
      Word(u"UNIQUE");
      WriteNameList(Arg(&Constraint, 0), true);
      break;
    case toFOREIGNKEY: {
      // Without its own columns (a column's constraint) it is the bare REFERENCES form.
      if (const TZDBExprToken* columns = Arg(&Constraint, 0)) {
        Word(u"FOREIGN KEY");
        WriteNameList(columns, true);
      }
      Word(u"REFERENCES ");
      WriteTableName(Arg(&Constraint, 1), String());
      WriteNameList(Arg(&Constraint, 2), true);
      // Slot 3 is the update action and slot 4 the delete action. Both are turned into words
      // first, so that the ON keyword is written only when there is an action to follow it.
      const StringView onUpdate = ReferentialAction(Arg(&Constraint, 3));
      const StringView onDelete = ReferentialAction(Arg(&Constraint, 4));
      if (!onUpdate.empty()) {
        Word(u"ON UPDATE ");
        Append(onUpdate);
      }
      if (!onDelete.empty()) {
        Word(u"ON DELETE ");
        Append(onDelete);
      }
      break;
    }
    case toCHECK:
      Word(u"CHECK ");
      BuildExpr(Arg(&Constraint, 0));
      break;
    default:
      break;
  }
}

// The result begins with a blank whether or not the constraint has a name, since both CONSTRAINT
// and the body are written through Word. Callers depend on this: ADD is written without a trailing
// blank, and WriteTableElement cuts the first character off.
void TZDBExprBuilder::WriteConstraint(const TZDBExprToken& Constraint, bool TableLevel) {
  if (!Constraint.Name.empty()) {
    Word(u"CONSTRAINT ");
    WriteName(Constraint.Name);
  }
  WriteConstraintBody(Constraint);
  WriteErrorCode(Arg(&Constraint, 5));
  if (TableLevel) WriteSlot(u"DESCRIPTION", Arg(&Constraint, 6));
}

// Writes one entry of the parenthesised list of CREATE TABLE. The token type decides between a
// column, a table constraint and a LIKE clause; the caller writes the parentheses and commas.
void TZDBExprBuilder::WriteTableElement(const TZDBExprToken& Element) {
  switch (Element.TokenType) {
    case ttCOLUMN:
      WriteName(Element.Name);
      WriteColumnDefinition(Element);
      break;
    case ttCONSTRAINT:
      // The constraint's leading blank goes: the element stands right after "(" or ", ".
      {
        const size_t start = ExpressionView().size();
        WriteConstraint(Element, true);
        // The text has to be copied out before the buffer is cut back, because the view points
        // into that same buffer. Then the buffer returns to its length before the constraint, and
        // the copy goes in again without its first character. This needs WriteConstraint to have
        // written at least that one blank.
        const String text = String(ExpressionView().substr(start + 1));
        FStringBuilder.SetLength(static_cast<int32_t>(start));
        Append(text);
      }
      break;
    case ttTABLE:
      Append(u"LIKE ");
      WriteTableName(&Element, String());
      for (int32_t i = 0; i < 6; ++i) {
        if (Arg(&Element, i) == nullptr) continue;
        Word(u"INCLUDING ");
        Append(kLikeOptions[i]);
      }
      break;
    default:
      break;
  }
}

// Writes one action of ALTER TABLE. Two operators work together: the action's own operator is the
// verb (ADD, ALTER, RENAME, DROP), and the operator of its target, a column or constraint in
// argument 0, picks the form of ALTER. An action without a target writes nothing.
void TZDBExprBuilder::WriteAlterAction(const TZDBExprToken& Action) {
  const TZDBExprToken* target = Arg(&Action, 0);
  if (target == nullptr) return;
  const bool constraint = target->TokenType == ttCONSTRAINT;
  switch (Action.TokenOperator) {
    case toADD:
      Append(u"ADD");
      if (constraint) {
        WriteConstraint(*target, true);
      } else {
        Append(u" COLUMN ");
        WriteName(target->Name);
        WriteColumnDefinition(*target);
        // Slot 6 of a column is its position. It is written here as AT for a new column and below
        // as MOVE TO for an existing one; for constraints the same slot holds the description.
        WriteSlot(u"AT", Arg(target, 6));
      }
      break;
    case toALTER:
      Append(constraint ? u"ALTER CONSTRAINT " : u"ALTER COLUMN ");
      WriteName(target->Name);
      if (constraint) {
        // A constraint being altered carries either toSETDESC, when only the description changes,
        // or its constraint kind, which WriteConstraintBody then switches on.
        if (target->TokenOperator == toSETDESC) {
          WriteSlot(u"DESCRIPTION", Arg(target, 6));
        } else {
          Word(u"AS");
          WriteConstraintBody(*target);
          WriteErrorCode(Arg(target, 5));
          WriteSlot(u"DESCRIPTION", Arg(target, 6));
        }
        break;
      }
      switch (target->TokenOperator) {
        case toMOVECOLUMN: WriteSlot(u"MOVE TO", Arg(target, 6)); break;
        case toSETDEFAULT:
          Word(u"SET ");
          BuildExpr(Arg(Arg(target, 2), 0));
          break;
        case toDROPDEFAULT: Word(u"DROP DEFAULT"); break;
        case toSETDESC: WriteSlot(u"DESCRIPTION", Arg(target, 5)); break;
        case toRESTARTIDENTITY: WriteSlot(u"RESTART WITH", Arg(target, 7)); break;
        // A column whose operator is none of the special forms is being redefined, so the full
        // definition follows AS.
        default:
          Word(u"AS");
          WriteColumnDefinition(*target);
          break;
      }
      break;
    case toRENAME:
      Append(constraint ? u"RENAME CONSTRAINT " : u"RENAME COLUMN ");
      WriteName(target->Name);
      Word(u"TO ");
      // For a rename, argument 0 of the target is the new name, not the column type or the key
      // columns that the slot holds in the other actions.
      WriteObjectName(Arg(target, 0));
      break;
    case toDROP:
      Append(constraint ? u"DROP CONSTRAINT " : u"DROP COLUMN ");
      WriteName(target->Name);
      break;
    default:
      break;
  }
}

// Writes the options shared by CREATE TABLE and ALTER TABLE, held in slots 4 to 16 of the
// statement. Slots 0 to 3 hold the name and the body and are written before by WriteCreateOrAlter.
void TZDBExprBuilder::WriteTableOptions(const TZDBExprToken& Statement) {
  WriteSlot(u"DESCRIPTION", Arg(&Statement, 4));
  WriteSlot(u"VERSION", Arg(&Statement, 5));
  if (const TZDBExprToken* readOnly = Arg(&Statement, 6)) Word(IsTrue(readOnly) ? u"READONLY" : u"READWRITE");
  if (const TZDBExprToken* encrypted = Arg(&Statement, 7)) Word(IsTrue(encrypted) ? u"ENCRYPTED" : u"UNENCRYPTED");
  WriteSlot(u"INDEX PAGE SIZE", Arg(&Statement, 8));
  WriteSlot(u"BLOB BLOCK SIZE", Arg(&Statement, 9));
  WriteSlot(u"PUBLISH BLOCK SIZE", Arg(&Statement, 10));
  WriteSlot(u"PUBLISH COMPRESSION", Arg(&Statement, 11));
  for (int32_t i = 0; i < 4; ++i) {
    // The word is chosen by the same index as the slot: i = 2 reads slot 14 and writes MAX BLOB
    // BUFFER SIZE. A missing size skips its word as well.
    const TZDBExprToken* size = Arg(&Statement, 12 + i);
    if (size == nullptr) continue;
    Word(u"MAX ");
    Append(kMaxOptions[i]);
    Append(u" BUFFER SIZE ");
    BuildExpr(size);
  }
  WriteSlot(u"ATTRIBUTES", Arg(&Statement, 16));
}

// ---- CREATE and ALTER --------------------------------------------------------------------------------

void TZDBExprBuilder::WriteStoreBody(const TZDBExprToken& S) {
  // Writes a store after CREATE STORE or ALTER STORE. A path in slot 1 makes it a local store;
  // without one it is written as remote with the connection settings from slots 2 to 14.
  // Description and attributes follow in both cases.
  WriteObjectName(Arg(&S, 0));
  if (const TZDBExprToken* path = Arg(&S, 1)) {
    Word(u"AS LOCAL PATH ");
    BuildExpr(path);
  } else {
    Word(u"AS REMOTE");
    // ADDRESS takes precedence over HOST, and PORT over SERVICE, so one of each pair at most
    // reaches the text. If both are missing, WriteSlot gets null and writes nothing.
    if (const TZDBExprToken* address = Arg(&S, 2))
      WriteSlot(u"ADDRESS", address);
    else
      WriteSlot(u"HOST", Arg(&S, 3));
    if (const TZDBExprToken* port = Arg(&S, 4))
      WriteSlot(u"PORT", port);
    else
      WriteSlot(u"SERVICE", Arg(&S, 5));
    Word(u"USER ");
    WriteObjectName(Arg(&S, 6));
    Word(u"PASSWORD ");
    WriteSecret(Arg(&S, 7));
    Word(u"STORE ");
    WriteObjectName(Arg(&S, 8));
    WriteSlot(u"SIGNATURE", Arg(&S, 9));
    // Slot 10 marks encryption and slot 11 holds its password, which gives three forms: the marker
    // alone is ENCRYPTED, both are ENCRYPTED WITH PASSWORD and the value, and the password alone
    // is ENCRYPTION PASSWORD and the value. The password itself is written once, after the
    // keywords are settled.
    const TZDBExprToken* password = Arg(&S, 11);
    if (Arg(&S, 10) != nullptr) {
      Word(u"ENCRYPTED");
      if (password != nullptr) Word(u"WITH PASSWORD ");
    } else if (password != nullptr) {
      Word(u"ENCRYPTION PASSWORD ");
    }
    if (password != nullptr) WriteSecret(password);
    WriteSlot(u"COMPRESSION", Arg(&S, 12));
    WriteSlot(u"TIMEOUT", Arg(&S, 13));
    WriteSlot(u"PING", Arg(&S, 14));
  }
  WriteSlot(u"DESCRIPTION", Arg(&S, 15));
  WriteSlot(u"ATTRIBUTES", Arg(&S, 16));
}

// Serves plain and text indexes, which share slots 0 to 3: name, table, columns and description.
// The clauses after that exist only for a text index.
void TZDBExprBuilder::WriteIndexBody(const TZDBExprToken& S) {
  WriteObjectName(Arg(&S, 0));
  Word(u"ON ");
  WriteTableName(Arg(&S, 1), String());
  Append(u" (");
  const TZDBExprToken* columns = Arg(&S, 2);
  for (int32_t i = 0; i < Count(columns); ++i) {
    const TZDBExprToken* column = columns->GetArgument(i);
    if (i > 0) Append(u", ");
    WriteObjectName(column);
    // Each index column keeps its collation in argument 1, wrapped in a token, and its direction
    // in argument 2, where the operator tells DESC from ASC. A column without a direction gets
    // neither word, so the text does not state a choice the tree lacks.
    if (const TZDBExprToken* collation = Arg(column, 1)) {
      Append(u" COLLATE ");
      BuildExpr(Arg(collation, 0));
    }
    if (const TZDBExprToken* direction = Arg(column, 2)) Word(direction->TokenOperator == toDESC ? u"DESC" : u"ASC");
  }
  Append(u")");
  WriteSlot(u"DESCRIPTION", Arg(&S, 3));
  if (S.TokenID != okTextIndex) return;
  WriteSlot(u"INDEXED WORD LENGTH", Arg(&S, 4));
  if (const TZDBExprToken* filter = Arg(&S, 5)) {
    Word(u"FILTER TYPE COLUMN ");
    WriteObjectName(filter);
  }
  if (const TZDBExprToken* generator = Arg(&S, 6)) {
    Word(u"WORD GENERATOR ");
    WriteObjectName(generator);
  }
}

// The object kind in TokenID selects both the object word and the meaning of the slots, which
// differs by kind: slot 1 is a password for a user, a path for a module and a query for a view. A
// change to a slot in the grammar must be matched in the case for that kind.
void TZDBExprBuilder::WriteCreateOrAlter(const TZDBExprToken& S) {
  const bool create = S.TokenOperator == toCREATE;
  Append(create ? u"CREATE " : u"ALTER ");
  const TZDBExprToken* name = Arg(&S, 0);
  // TEMPORARY comes before the object word, so it has to be settled before the switch. The mark is
  // a TokenID of 1 on the table's name token, and ALTER ignores it.
  if (S.TokenID == okTable && create && name != nullptr && name->TokenID == 1) Append(u"TEMPORARY ");
  Append(KindWord(S.TokenID));
  Append(u" ");
  switch (S.TokenID) {
    case okDatabase:
      WriteObjectName(name);
      if (const TZDBExprToken* path = Arg(&S, 1))
        WriteSlot(u"PATH", path);
      else
        Word(u"IN MEMORY");
      if (const TZDBExprToken* encrypted = Arg(&S, 2))
        Word(IsTrue(encrypted) ? u"ENCRYPTED CATALOG" : u"UNENCRYPTED CATALOG");
      WriteSlot(u"DESCRIPTION", Arg(&S, 3));
      WriteSlot(u"ATTRIBUTES", Arg(&S, 4));
      break;
    case okUser:
      WriteObjectName(name);
      Word(u"PASSWORD ");
      WriteSecret(Arg(&S, 1));
      WriteSlot(u"DESCRIPTION", Arg(&S, 2));
      WriteSlot(u"ATTRIBUTES", Arg(&S, 3));
      break;
    case okRole:
      WriteObjectName(name);
      WriteSlot(u"DESCRIPTION", Arg(&S, 1));
      WriteSlot(u"ATTRIBUTES", Arg(&S, 2));
      break;
    case okModule:
      WriteObjectName(name);
      WriteSlot(u"PATH", Arg(&S, 1));
      WriteSlot(u"DESCRIPTION", Arg(&S, 2));
      break;
    case okWordGenerator:
    case okMigrator:
      WriteObjectName(name);
      if (const TZDBExprToken* module = Arg(&S, 1)) {
        Word(u"MODULE ");
        WriteObjectName(module);
      }
      WriteSlot(u"DESCRIPTION", Arg(&S, 2));
      break;
    case okTextFilter:
      WriteObjectName(name);
      // A text filter has its type in slot 1, which moves module and description one slot further
      // than in a word generator or migrator.
      WriteSlot(u"TYPE", Arg(&S, 1));
      if (const TZDBExprToken* module = Arg(&S, 2)) {
        Word(u"MODULE ");
        WriteObjectName(module);
      }
      WriteSlot(u"DESCRIPTION", Arg(&S, 3));
      break;
    case okTable: {
      WriteTableName(name, String());
      const TZDBExprToken* elements = Arg(&S, 3);
      // The table body has four forms, tested in this order: a query, published updates from a
      // store, the element list of CREATE, and the action list of ALTER. The last two read the
      // same slot 3, and whichever form applies, the table options follow it.
      if (const TZDBExprToken* as = Arg(&S, 1)) {
        Word(u"AS ");
        BuildQuery(Arg(as, 0), true);
        // The presence of argument 1 alone means WITH DATA. Its absence is written out as WITH NO
        // DATA instead of being left implicit.
        Word(Arg(as, 1) != nullptr ? u"WITH DATA" : u"WITH NO DATA");
      } else if (const TZDBExprToken* from = Arg(&S, 2)) {
        Word(u"FROM UPDATES ");
        WriteObjectName(Arg(from, 0));
        Word(u"IN STORE ");
        WriteObjectName(Arg(from, 1));
      } else if (create) {
        Append(u" (");
        for (int32_t i = 0; i < Count(elements); ++i) {
          if (i > 0) Append(u", ");
          // In CREATE each list entry is a wrapper with the element in its argument 0. ALTER below
          // passes the entry itself, since its operator is the action's verb.
          if (const TZDBExprToken* element = Arg(elements->GetArgument(i), 0)) WriteTableElement(*element);
        }
        Append(u")");
      } else {
        for (int32_t i = 0; i < Count(elements); ++i) {
          Append(i > 0 ? u", " : u" ");
          if (const TZDBExprToken* action = elements->GetArgument(i)) WriteAlterAction(*action);
        }
      }
      WriteTableOptions(S);
      break;
    }
    case okView: {
      WriteObjectName(name);
      Word(u"AS ");
      BuildQuery(Arg(&S, 1), true);
      if (const TZDBExprToken* check = Arg(&S, 2)) Word(IsTrue(check) ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
      WriteSlot(u"DESCRIPTION", Arg(&S, 3));
      WriteSlot(u"VERSION", Arg(&S, 4));
      WriteSlot(u"ATTRIBUTES", Arg(&S, 5));
      break;
    }
    case okIndex:
    case okTextIndex:
      WriteIndexBody(S);
      break;
    case okStore:
      WriteStoreBody(S);
      break;
    case okJob:
      WriteJobStatement(S);
      break;
    case okTrigger:
      WriteTriggerStatement(S);
      break;
    case okFunction:
    case okProcedure:
      WriteRoutineStatement(S);
      break;
    default:
      break;
  }
}

// ---- Objects with routine bodies -----------------------------------------------------------------------

void TZDBExprBuilder::WriteJobSchedule(const TZDBExprToken& S) {
  // Writes the schedule part of a job. Slot 4 carries the schedule kind in its TokenID, slot 5 the
  // count for the EVERY forms, and slot 6 the weekdays, which are optional. Without a schedule
  // token the switch gets -1 and nothing is written.
  const TZDBExprToken* schedule = Arg(&S, 4);
  const TZDBExprToken* count = Arg(&S, 5);
  const TZDBExprToken* days = Arg(&S, 6);
  auto dayList = [&](const TZDBExprToken* list) {
    // A separate flag, not the index, decides on the comma: null entries are skipped, and with i >
    // 0 a list whose first entry is null would begin with a comma. The constants are written bare,
    // and the list of months in slot 9 goes through here too.
    bool first = true;
    for (int32_t i = 0; i < Count(list); ++i) {
      const TZDBExprToken* day = list->GetArgument(i);
      if (day == nullptr) continue;
      Append(first ? u" " : u", ");
      Append(day->TokenConstant);
      first = false;
    }
  };
  auto optionalDays = [&] {
    if (days == nullptr) return;
    Word(u"ON");
    dayList(days);
  };
  auto every = [&](StringView unit) {
    Word(u"EVERY ");
    BuildExpr(count);
    Word(unit);
  };
  switch (schedule == nullptr ? -1 : schedule->TokenID) {
    case 0: Word(u"ONCE"); break;
    case 1:
      Word(u"DAILY");
      optionalDays();
      break;
    case 2:
      Word(u"WEEKLY");
      optionalDays();
      break;
    case 3:
      Word(u"MONTHLY ON");
      // A monthly job names either a day number in slot 7 or a weekday in slot 8. For the second
      // form the weekday token's constant is the ordinal and its argument 0 the day.
      if (const TZDBExprToken* dayOfMonth = Arg(&S, 7)) {
        Word(u"DAY ");
        BuildExpr(dayOfMonth);
      } else if (const TZDBExprToken* weekday = Arg(&S, 8)) {
        // Only the first character counts, turned into an index from 0: ordinal "2" with day "5"
        // gives 1 and 4, written as SECOND Fri. An empty constant gives -1, and the range tests
        // leave out a word whose index falls outside its table.
        const int ordinal = weekday->TokenConstant.empty() ? -1 : weekday->TokenConstant[0] - u'1';
        if (ordinal >= 0 && ordinal < 5) Word(kOrdinals[ordinal]);
        const TZDBExprToken* day = Arg(weekday, 0);
        const int index = day == nullptr || day->TokenConstant.empty() ? -1 : day->TokenConstant[0] - u'1';
        if (index >= 0 && index < 7) Word(kDays[index]);
      }
      Word(u"OF");
      dayList(Arg(&S, 9));
      break;
    case 4: every(u"DAYS"); break;
    case 5:
      every(u"WEEKS");
      optionalDays();
      break;
    case 6:
      Word(u"HOURLY");
      optionalDays();
      break;
    case 7:
      every(u"HOURS");
      optionalDays();
      break;
    case 8:
      every(u"MINUTES");
      optionalDays();
      break;
    case 9: Word(u"AT SERVER START"); break;
    default: break;
  }
}

// The job's token in slot 0 holds both the name and, in its own argument 5, the body. The clauses
// around the body come from the statement's slots, so Arg(job, 5) and Arg(&S, 5), the schedule
// count, are different things.
void TZDBExprBuilder::WriteJobStatement(const TZDBExprToken& S) {
  const TZDBExprToken* job = Arg(&S, 0);
  WriteObjectName(job);
  Word(u"RUN AS ");
  WriteObjectName(Arg(&S, 1));
  WriteSlot(u"FROM", Arg(&S, 2));
  WriteSlot(u"TO", Arg(&S, 3));
  WriteJobSchedule(S);
  // BETWEEN and AND are two separate slots written as two clauses; together they form the time
  // range.
  WriteSlot(u"BETWEEN", Arg(&S, 10));
  WriteSlot(u"AND", Arg(&S, 11));
  WriteSlot(u"CATEGORY", Arg(&S, 12));
  if (const TZDBExprToken* body = Arg(job, 5)) {
    NewLine();
    WriteBlock(*body);
  }
  WriteSlot(u"DESCRIPTION", Arg(&S, 13));
  WriteSlot(u"VERSION", Arg(&S, 14));
  WriteSlot(u"ATTRIBUTES", Arg(&S, 15));
}

void TZDBExprBuilder::WriteTriggerStatement(const TZDBExprToken& S) {
  const TZDBExprToken* trigger = Arg(&S, 0);
  WriteObjectName(trigger);
  // The trigger's operator combines timing and event in one value, which the switch splits into
  // two words. The starting values are BEFORE and ALL, so each case sets only what differs:
  // toAFTERALL changes the timing alone, toBEFOREINSERT the event alone.
  const int32_t event = trigger == nullptr ? 0 : trigger->TokenOperator;
  StringView timing = u"BEFORE";
  StringView what = u"ALL";
  switch (event) {
    case toBEFOREALL: break;
    case toBEFOREINSERT: what = u"INSERT"; break;
    case toBEFOREUPDATE: what = u"UPDATE"; break;
    case toBEFOREDELETE: what = u"DELETE"; break;
    case toBEFORELOAD: what = u"LOAD UPDATE"; break;
    case toAFTERALL: timing = u"AFTER"; break;
    case toAFTERINSERT: timing = u"AFTER", what = u"INSERT"; break;
    case toAFTERUPDATE: timing = u"AFTER", what = u"UPDATE"; break;
    case toAFTERDELETE: timing = u"AFTER", what = u"DELETE"; break;
    case toAFTERLOAD: timing = u"AFTER", what = u"LOAD UPDATE"; break;
    case toERRORALL: timing = u"ERROR"; break;
    case toERRORINSERT: timing = u"ERROR", what = u"INSERT"; break;
    case toERRORUPDATE: timing = u"ERROR", what = u"UPDATE"; break;
    case toERRORDELETE: timing = u"ERROR", what = u"DELETE"; break;
    case toERRORLOAD: timing = u"ERROR", what = u"LOAD UPDATE"; break;
    default: break;
  }
  Word(timing);
  Word(what);
  if (const TZDBExprToken* columns = Arg(&S, 1)) {
    Word(u"OF");
    WriteNameList(columns, false);
  }
  Word(u"ON ");
  WriteTableName(Arg(&S, 2), String());
  WriteSlot(u"AT", Arg(&S, 3));
  // The condition is wrapped in a token of its own, so the expression is taken from its argument
  // 0.
  if (const TZDBExprToken* condition = Arg(&S, 4)) WriteSlot(u"WHEN", Arg(condition, 0));
  // The body belongs to the trigger token, while the description comes from slot 5 of the
  // statement. The equal numbers refer to different parents.
  if (const TZDBExprToken* body = Arg(trigger, 5)) {
    NewLine();
    WriteBlock(*body);
  }
  WriteSlot(u"DESCRIPTION", Arg(&S, 5));
}

// The routine's token carries its name and everything that WriteRoutineParts writes; the statement
// adds only the three closing clauses. Without a routine token those are dropped as well, as they
// would have nothing to attach to.
void TZDBExprBuilder::WriteRoutineStatement(const TZDBExprToken& S) {
  const TZDBExprToken* routine = Arg(&S, 0);
  if (routine == nullptr) return;
  WriteName(routine->Name);
  WriteRoutineParts(*routine);
  WriteSlot(u"DESCRIPTION", Arg(&S, 1));
  WriteSlot(u"VERSION", Arg(&S, 2));
  WriteSlot(u"ATTRIBUTES", Arg(&S, 3));
}

// ---- DROP, RENAME, ENABLE, DISABLE, RESET ------------------------------------------------------------------

void TZDBExprBuilder::WriteDropOrRename(const TZDBExprToken& S) {
  const bool drop = S.TokenOperator == toDROP;
  // A text index is dropped and renamed as an index.
  Append(drop ? u"DROP " : u"RENAME ");
  Append(S.TokenID == okTextIndex ? u"INDEX" : KindWord(S.TokenID));
  Append(u" ");
  // Table names keep their qualifiers; the other kinds are written as a plain name. It is used for
  // the old name and the new one.
  auto name = [&](const TZDBExprToken* node) {
    if (S.TokenID == okTable)
      WriteTableName(node, String());
    else
      WriteObjectName(node);
  };
  name(Arg(&S, 0));
  // The slot of the new name depends on the kind. Usually it is 1; an index has its table in slot
  // 1 and a trigger in slot 2, so their new names are in slots 2 and 3.
  int32_t next = 1;
  if (S.TokenID == okIndex || S.TokenID == okTextIndex || S.TokenID == okTrigger) {
    Word(drop ? u"FROM " : u"ON ");
    next = S.TokenID == okTrigger ? 2 : 1;
    WriteTableName(Arg(&S, next), String());
    // For DROP of a database or store, slot 1 is the KEEP CONTENTS marker; for RENAME the same
    // slot is the new name, hence the test for drop.
    ++next;
  } else if (drop && (S.TokenID == okDatabase || S.TokenID == okStore) && Arg(&S, 1) != nullptr) {
    Word(u"KEEP CONTENTS");
  }
  if (!drop) {
    Word(u"TO ");
    name(Arg(&S, next));
  }
}

// ---- GRANT and REVOKE ------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteGrant(const TZDBExprToken& S) {
  // Handles four operators. The role forms have the roles in slot 0 and the receivers in slot 1;
  // the privilege forms put the object in slot 1 and the receivers in slot 2. GRANT pairs with TO
  // and REVOKE with FROM in both.
  const bool grant = S.TokenOperator == toGRANTROLES || S.TokenOperator == toGRANTPRIVILEGES;
  Append(grant ? u"GRANT" : u"REVOKE");
  const StringView preposition = grant ? u"TO" : u"FROM";
  if (S.TokenOperator == toGRANTROLES || S.TokenOperator == toREVOKEROLES) {
    WriteNameList(Arg(&S, 0), false);
    Word(preposition);
    WriteNameList(Arg(&S, 1), false);
    return;
  }
  const TZDBExprToken* privileges = Arg(&S, 0);
  for (int32_t i = 0; i < Count(privileges); ++i) {
    Append(i > 0 ? u", " : u" ");
    // Privileges are words of the grammar, never names.
    const TZDBExprToken* privilege = privileges->GetArgument(i);
    if (privilege != nullptr) Append(TextEqualsIgnoreCase(privilege->Name, u"ALL") ? u"ALL PRIVILEGES" : privilege->Name);
  }
  Word(u"ON ");
  const TZDBExprToken* object = Arg(&S, 1);
  // The object's kind is read from its token type, not from a TokenID as in the other statements
  // of this file. A missing object or another type writes no object word.
  switch (object == nullptr ? ttNONE : object->TokenType) {
    case ttDATABASE: Append(u"DATABASE "); break;
    case ttSTORE: Append(u"STORE "); break;
    case ttTABLE: Append(u"TABLE "); break;
    case ttVIEW: Append(u"VIEW "); break;
    case ttPROCEDURE: Append(u"PROCEDURE "); break;
    case ttFUNCTION: Append(u"FUNCTION "); break;
    default: break;
  }
  if (object != nullptr && object->TokenType == ttTABLE)
    WriteTableName(object, String());
  else
    WriteObjectName(object);
  Word(preposition);
  WriteNameList(Arg(&S, 2), false);
}

// ---- Administration ------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteTransfer(const TZDBExprToken& S) {
  // IMPORT and EXPORT share one slot layout and differ only in a few words: FROM or TO before the
  // file, and USE or INCLUDE before HEADERS.
  const bool import = S.TokenOperator == toIMPORTTABLE;
  Append(import ? u"IMPORT TABLE " : u"EXPORT TABLE ");
  WriteTableName(Arg(&S, 0), String());
  Word(import ? u"FROM " : u"TO ");
  WriteObjectName(Arg(&S, 1));
  Word(u"IN STORE ");
  WriteObjectName(Arg(&S, 2));
  WriteNameList(Arg(&S, 3), true);
  // Delimited text is the format without the clause.
  if (S.TokenID == 1) Word(u"FORMAT XML");
  if (const TZDBExprToken* encoding = Arg(&S, 4); encoding != nullptr && encoding->TokenID >= 0)
    Word(encoding->TokenID == 0 ? u"ENCODING ANSI" : u"ENCODING UNICODE");
  WriteSlot(u"DELIMITER CHAR", Arg(&S, 5));
  WriteSlot(u"QUOTE CHAR", Arg(&S, 6));
  // Starts at slot 7; the next slot read here is 11, the headers marker.
  WriteFormatClauses(S, 7);
  if (Arg(&S, 11) != nullptr) Word(import ? u"USE HEADERS" : u"INCLUDE HEADERS");
  WriteSlot(u"MAX ROWS", Arg(&S, 12));
}

// Writes the statements that BuildDefinition does not send elsewhere. The three small lambdas
// cover the repeated pieces: a clause whose mere presence is the information, a store name after a
// preposition, and a list of assignments. An operator without a case writes nothing.
void TZDBExprBuilder::WriteAdministration(const TZDBExprToken& S) {
  auto marker = [&](int32_t slot, StringView words) {
    if (Arg(&S, slot) != nullptr) Word(words);
  };
  auto store = [&](StringView preposition, int32_t slot) {
    Word(preposition);
    Append(u" STORE ");
    WriteObjectName(Arg(&S, slot));
  };
  auto assignments = [&](const TZDBExprToken* list) {
    for (int32_t i = 0; i < Count(list); ++i) {
      const TZDBExprToken* item = list->GetArgument(i);
      // USING is written together with the first item, so an empty or missing list leaves the
      // keyword out. Two assignments come out as USING "a" = 1, "b" = 2.
      Append(i > 0 ? u", " : u" USING ");
      if (item == nullptr) continue;
      WriteObjectName(item->GetLeftToken());
      Append(u" = ");
      BuildExpr(item->GetRightToken());
    }
  };
  // Slot 0 is the statement's main operand, and a database in only some of the cases; elsewhere
  // the same variable is a table, job, trigger, store, file or session expression.
  const TZDBExprToken* database = Arg(&S, 0);
  switch (S.TokenOperator) {
    case toENABLE:
    case toDISABLE:
      Append(S.TokenOperator == toENABLE ? u"ENABLE " : u"DISABLE ");
      if (S.TokenID == okTrigger) {
        // Without a name the statement applies to the plural form, TRIGGERS or JOBS.
        // WriteObjectName then gets null and adds nothing, so no second test is needed.
        Append(database != nullptr ? u"TRIGGER " : u"TRIGGERS");
        WriteObjectName(database);
        Word(u"ON ");
        WriteTableName(Arg(&S, 2), String());
      } else {
        Append(database != nullptr ? u"JOB " : u"JOBS");
        WriteObjectName(database);
      }
      break;
    case toRESET:
      // A reset of a job is told apart by TokenID; any other value is written as the reset of
      // session statistics, whose operand is an expression and not a name.
      if (S.TokenID == okJob) {
        Append(u"RESET JOB ");
        WriteObjectName(database);
      } else {
        Append(u"RESET SERVER SESSION STATISTICS ");
        BuildExpr(database);
      }
      break;
    case toEMPTYTABLE:
      Append(u"EMPTY TABLE ");
      WriteTableName(database, String());
      marker(1, u"IGNORE CONSTRAINTS");
      break;
    case toBACKUPSSTORE:
    case toFILESSTORE:
    case toUPDATESSTORE:
      Append(S.TokenOperator == toBACKUPSSTORE ? u"SET BACKUPS STORE TO "
             : S.TokenOperator == toFILESSTORE ? u"SET FILES STORE TO "
                                               : u"SET UPDATES STORE TO ");
      WriteObjectName(database);
      break;
    case toSETMIGRATOR:
      Append(u"SET MIGRATOR TO ");
      WriteObjectName(database);
      assignments(Arg(&S, 1));
      break;
    case toINFOCOLLATE:
      Append(u"SET INFORMATION COLLATE TO");
      if (database != nullptr) {
        Append(u" ");
        WriteName(database->Name);
      }
      break;
    case toBACKUPDB:
      Append(u"BACKUP DATABASE ");
      WriteObjectName(database);
      Word(u"AS ");
      WriteObjectName(Arg(&S, 1));
      Word(u"TO STORE ");
      WriteObjectName(Arg(&S, 2));
      WriteTablesList(Arg(&S, 3), database);
      WriteSlot(u"DESCRIPTION", Arg(&S, 4));
      WriteSlot(u"COMPRESSION", Arg(&S, 5));
      // The marker slots differ between statements: the catalog markers are 6 and 7 here but 4 and
      // 5 in RESTORE, which has no description or compression slots before them.
      marker(6, u"INCLUDE CATALOG");
      marker(7, u"ONLY");
      marker(8, u"EXCLUDE PUBLISHED UPDATES");
      break;
    case toRESTOREDB:
      Append(u"RESTORE DATABASE ");
      WriteObjectName(database);
      Word(u"FROM ");
      WriteObjectName(Arg(&S, 1));
      Word(u"IN STORE ");
      WriteObjectName(Arg(&S, 2));
      WriteTablesList(Arg(&S, 3), database);
      marker(4, u"INCLUDE CATALOG");
      marker(5, u"ONLY");
      marker(6, u"RESET PUBLISHED TABLES");
      break;
    case toCOMPAREDB:
      Append(u"COMPARE DATABASE ");
      WriteObjectName(database);
      Word(u"TO ");
      WriteObjectName(Arg(&S, 1));
      WriteSlot(u"STATEMENT TERM CHAR", Arg(&S, 2));
      break;
    case toMIGRATEDB:
      Append(u"MIGRATE DATABASE FROM ");
      WriteObjectName(database);
      assignments(Arg(&S, 1));
      marker(2, u"WITH DATA");
      break;
    case toREPAIRTABLE:
    case toVERIFYTABLE:
      Append(S.TokenOperator == toREPAIRTABLE ? u"REPAIR TABLE " : u"VERIFY TABLE ");
      WriteTableName(database, String());
      marker(1, u"STRUCTURE ONLY");
      marker(2, u"STATISTICS");
      break;
    case toOPTIMIZETABLE:
      Append(u"OPTIMIZE TABLE ");
      WriteTableName(database, String());
      if (const TZDBExprToken* index = Arg(&S, 1)) {
        Word(u"USING ");
        WriteObjectName(index);
      }
      break;
    case toIMPORTTABLE:
    case toEXPORTTABLE:
      WriteTransfer(S);
      break;
    case toDISCONNECTSESSION:
    case toREMOVESESSION:
      Append(S.TokenOperator == toDISCONNECTSESSION ? u"DISCONNECT SERVER SESSION " : u"REMOVE SERVER SESSION ");
      BuildExpr(database);
      break;
    case toPUBLISH:
    case toUNPUBLISH:
      Append(S.TokenOperator == toPUBLISH ? u"PUBLISH DATABASE " : u"UNPUBLISH DATABASE ");
      WriteObjectName(database);
      WriteTablesList(Arg(&S, 1), database);
      // An absent method writes no clause. If present, a TokenID of 0 means BY COLUMN and any
      // other value BY ROW.
      if (const TZDBExprToken* method = Arg(&S, 2)) Word(method->TokenID == 0 ? u"BY COLUMN" : u"BY ROW");
      break;
    case toSAVEDBUPDATES:
      Append(u"SAVE UPDATES FOR DATABASE ");
      WriteObjectName(database);
      Word(u"AS ");
      WriteObjectName(Arg(&S, 1));
      store(u"TO", 2);
      WriteTablesList(Arg(&S, 3), database);
      WriteSlot(u"DESCRIPTION", Arg(&S, 4));
      WriteSlot(u"COMPRESSION", Arg(&S, 5));
      marker(6, u"IF NOT EMPTY");
      break;
    case toLOADDBUPDATES:
      Append(u"LOAD UPDATES FOR DATABASE ");
      WriteObjectName(database);
      Word(u"FROM ");
      WriteObjectName(Arg(&S, 1));
      store(u"IN", 2);
      WriteTablesList(Arg(&S, 3), database);
      marker(4, u"IGNORE MISSING UPDATES");
      marker(5, u"DISABLE TRIGGERS");
      break;
    case toCOPYFILE:
      Append(u"COPY FILE ");
      WriteObjectName(database);
      store(u"IN", 1);
      Word(u"TO ");
      WriteObjectName(Arg(&S, 2));
      // The target store is optional, so slot 3 is tested first; the store lambda would otherwise
      // write IN STORE with no name after it.
      if (Arg(&S, 3) != nullptr) store(u"IN", 3);
      break;
    case toDELETEFILE:
      Append(u"DELETE FILE ");
      WriteObjectName(database);
      store(u"FROM", 1);
      break;
    case toRENAMEFILE:
      Append(u"RENAME FILE ");
      WriteObjectName(database);
      store(u"IN", 1);
      Word(u"TO ");
      WriteObjectName(Arg(&S, 2));
      break;
    default:
      break;
  }
}

// Entry point for these statements: it picks the writer by the token's operator. Operators not
// listed go to WriteAdministration, so a new administration statement needs its case there and
// none here. A null token leaves the text unchanged.
void TZDBExprBuilder::BuildDefinition(const TZDBExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenOperator) {
    case toCREATE:
    case toALTER:
      WriteCreateOrAlter(*Token);
      break;
    case toDROP:
    case toRENAME:
      WriteDropOrRename(*Token);
      break;
    case toGRANTROLES:
    case toREVOKEROLES:
    case toGRANTPRIVILEGES:
    case toREVOKEPRIVILEGES:
      WriteGrant(*Token);
      break;
    default:
      WriteAdministration(*Token);
      break;
  }
}

}  // namespace zdb
