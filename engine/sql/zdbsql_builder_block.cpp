// The builder's procedural code: BEGIN blocks with their declarations, RETURN and FINALLY or
// EXCEPTION sections, statement lists, every procedural statement, and the routine texts of
// functions, procedures, scripts, jobs and triggers.
//
// Every statement inside a block or list is followed by the terminator, each on a new line and one
// indentation level deeper than its block. Names are written in double quotes, so that a name is
// never read as the keyword that starts a statement or ends a list.

#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_builder_parts.h"

namespace zdb {

using builder::Arg;
using builder::Count;

namespace {

// WriteTerminated puts this after each statement, and WriteStatementList after the closing RETURN.
// The outermost statement or block gets none, so a caller that needs one there must add it itself.
constexpr StringView kTerminator = u";";
// Indexed directly by a cursor token's TokenID in WriteDeclare, so the order of the words is part
// of the tree format.
constexpr StringView kSensitivity[] = {u"ASENSITIVE", u"SENSITIVE", u"INSENSITIVE"};
// Indexed by TokenID - 1 in WriteFetch, because 0 stands for no orientation. The order must match
// the IDs 1 to 6.
constexpr StringView kOrientations[] = {u"NEXT", u"PRIOR", u"FIRST", u"LAST", u"ABSOLUTE", u"RELATIVE"};

}  // namespace

// ---- Blocks and lists ----------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteTerminated(const TZDBExprToken& Statement) {
  // The separator comes before the statement, so the keyword written ahead of it (BEGIN, THEN, DO)
  // needs no trailing blank: without line breaks NewLine supplies the single blank.
  NewLine();
  WriteControl(Statement);
  Append(kTerminator);
}

// Writes the four slots of a list in fixed order: 0 declarations, 1 statements, 2 the closing
// RETURN, 3 the FINALLY or EXCEPTION section. A null slot writes nothing, and a null list writes
// nothing at all, so callers pass optional lists unchecked.
void TZDBExprBuilder::WriteStatementList(const TZDBExprToken* List) {
  if (List == nullptr) return;
  // Raises the level by one for this list only. Callers write END, UNTIL or ELSE after the return
  // and rely on the old level being back by then. -1 must stay -1: raising it to 0 would switch
  // indentation on.
  builder::TValueScope<int32_t> indentation(IndentationLevel, IndentationLevel >= 0 ? IndentationLevel + 1 : -1);
  if (const TZDBExprToken* declarations = Arg(List, 0)) {
    for (int32_t i = 0; i < declarations->GetNumArguments(); ++i)
      if (const TZDBExprToken* declaration = declarations->GetArgument(i)) WriteTerminated(*declaration);
  }
  if (const TZDBExprToken* statements = Arg(List, 1)) {
    for (int32_t i = 0; i < statements->GetNumArguments(); ++i)
      if (const TZDBExprToken* statement = statements->GetArgument(i)) WriteTerminated(*statement);
  }
  // The closing RETURN has its own slot rather than being the last entry of slot 1, so it is
  // written and terminated here and not through WriteTerminated.
  if (const TZDBExprToken* returned = Arg(List, 2)) {
    NewLine();
    Append(u"RETURN ");
    BuildExpr(Arg(returned, 0));
    Append(kTerminator);
  }
  if (const TZDBExprToken* section = Arg(List, 3)) {
    NewLine();
    // TokenID 0 selects FINALLY, any other value EXCEPTION. The heading takes no terminator and
    // stands at the same depth as the statements before and after it.
    Append(section->TokenID == 0 ? u"FINALLY" : u"EXCEPTION");
    for (int32_t i = 0; i < section->GetNumArguments(); ++i)
      if (const TZDBExprToken* statement = section->GetArgument(i)) WriteTerminated(*statement);
  }
}

// Only a toNAMED block gets a label, BEGIN and END; any other block is just its statements. No
// terminator follows END, since WriteTerminated adds it for a nested block.
void TZDBExprBuilder::WriteBlock(const TZDBExprToken& Block) {
  if (Block.TokenOperator != toNAMED) {
    WriteStatementList(&Block);
    return;
  }
  if (!Block.Name.empty()) {
    WriteName(Block.Name);
    Append(u": ");
  }
  Append(u"BEGIN");
  WriteStatementList(&Block);
  NewLine();
  Append(u"END");
}

// ---- Statements ----------------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteUsing(const TZDBExprToken* Values) {
  // An empty or missing value list drops the whole clause, so EXECUTE, EXECUTE IMMEDIATE and OPEN
  // can call this unconditionally.
  if (Count(Values) == 0) return;
  Append(u" USING ");
  WriteArguments(*Values, 0, u", ");
}

// The first name's token type chooses the form: cursor, statement or variable. Arguments are 0 the
// names, 1 the type, 2 the array size and 3 the default; the last three are read only for
// variables.
void TZDBExprBuilder::WriteDeclare(const TZDBExprToken& Declare) {
  Append(u"DECLARE ");
  const TZDBExprToken* names = Arg(&Declare, 0);
  const TZDBExprToken* first = Arg(names, 0);
  if (first == nullptr) return;
  // A cursor carries its details on its own token: TokenID is the sensitivity, argument 0 being
  // present means WITH RETURN, and argument 1 names the statement. With TokenID 2 and no argument
  // 0 the text is DECLARE "c" INSENSITIVE CURSOR FOR "s". Only the first name is written.
  if (first->TokenType == ttCURSOR) {
    WriteName(first->Name);
    if (first->TokenID >= 0 && first->TokenID < 3) {
      Append(u" ");
      Append(kSensitivity[first->TokenID]);
    }
    Append(u" CURSOR");
    if (Arg(first, 0) != nullptr) Append(u" WITH RETURN");
    Append(u" FOR ");
    if (const TZDBExprToken* statement = Arg(first, 1)) WriteName(statement->Name);
    return;
  }
  // Statements and variables may share one declaration. The type, array size and default that
  // follow are written once and apply to all the names.
  for (int32_t i = 0; i < Count(names); ++i) {
    if (i > 0) Append(u", ");
    if (const TZDBExprToken* name = names->GetArgument(i)) WriteName(name->Name);
  }
  if (first->TokenType == ttSTATEMENT) {
    Append(u" STATEMENT");
    return;
  }
  Append(u" ");
  if (const TZDBExprToken* type = Arg(&Declare, 1)) WriteDataType(*type);
  if (const TZDBExprToken* size = Arg(&Declare, 2)) {
    Append(u" ARRAY [");
    BuildExpr(size);
    Append(u"]");
  }
  if (const TZDBExprToken* value = Arg(&Declare, 3)) {
    Append(u" DEFAULT ");
    BuildExpr(value);
  }
}

// Shared by IF and CASE. Argument 0 holds the conditions and argument 1 the statement lists,
// matched by index, so both must keep the same order. A null condition marks the ELSE branch.
// Conditions a, b, null under IF give IF a THEN ... ELSEIF b THEN ... ELSE ... END IF.
void TZDBExprBuilder::WriteBranches(const TZDBExprToken& Control, StringView Word) {
  const TZDBExprToken* conditions = Arg(&Control, 0);
  const TZDBExprToken* lists = Arg(&Control, 1);
  const bool isIf = Control.TokenOperator == toIF;
  Append(Word);
  for (int32_t i = 0; i < Count(conditions); ++i) {
    const TZDBExprToken* condition = conditions->GetArgument(i);
    if (condition == nullptr) {
      NewLine();
      Append(u"ELSE");
    } else {
      // The first IF condition stays on the line of the keyword, later ones start a new line with
      // ELSEIF. CASE has no operand after its keyword, so even its first condition starts with
      // WHEN on a new line.
      if (isIf && i > 0) {
        NewLine();
        Append(u"ELSEIF ");
      } else if (isIf) {
        Append(u" ");
      } else {
        NewLine();
        Append(u"WHEN ");
      }
      BuildExpr(condition);
      Append(u" THEN");
    }
    // The list may be null for an empty branch; then only the branch heading is written.
    WriteStatementList(Arg(lists, i));
  }
  NewLine();
  Append(u"END ");
  Append(Word);
}

void TZDBExprBuilder::WriteFetch(const TZDBExprToken& Fetch) {
  Append(u"FETCH ");
  const TZDBExprToken* orientation = Arg(&Fetch, 0);
  const int32_t which = orientation == nullptr ? 0 : orientation->TokenID;
  // A missing orientation counts as 0, and values outside 1 to 6 write no word, which leaves plain
  // FETCH FROM. TokenID 5 with a position of 3 gives FETCH ABSOLUTE 3 FROM.
  if (which >= 1 && which <= 6) {
    Append(kOrientations[which - 1]);
    Append(u" ");
    if (const TZDBExprToken* position = Arg(orientation, 0)) {
      BuildExpr(position);
      Append(u" ");
    }
  }
  Append(u"FROM ");
  if (const TZDBExprToken* cursor = Arg(&Fetch, 1)) WriteName(cursor->Name);
  const TZDBExprToken* pairs = Arg(&Fetch, 2);
  if (pairs == nullptr) return;
  // The columns and the targets each fill the pairs from the first on.
  bool first = true;
  // Left tokens are columns, right tokens are targets. The two lists can differ in length, so each
  // has its own pass that skips missing sides. The flag, not the index, decides between opening
  // the list and writing a comma; with no columns at all the parentheses are left out.
  for (int32_t i = 0; i < pairs->GetNumArguments(); ++i) {
    const TZDBExprToken* column = pairs->GetArgument(i) != nullptr ? pairs->GetArgument(i)->GetLeftToken() : nullptr;
    if (column == nullptr) continue;
    Append(first ? u" (" : u", ");
    BuildExpr(column);
    first = false;
  }
  if (!first) Append(u")");
  Append(u" INTO");
  // Reset for the second pass; otherwise the first target would be preceded by a comma.
  first = true;
  for (int32_t i = 0; i < pairs->GetNumArguments(); ++i) {
    const TZDBExprToken* target = pairs->GetArgument(i) != nullptr ? pairs->GetArgument(i)->GetRightToken() : nullptr;
    if (target == nullptr) continue;
    Append(first ? u" " : u", ");
    BuildExpr(target);
    first = false;
  }
}

// Writes one statement without its terminator, and calls itself through WriteStatementList for
// nested ones. The meaning of the argument slots depends on the operator, so a change to a slot in
// the tree must be matched in the case here.
void TZDBExprBuilder::WriteControl(const TZDBExprToken& Control) {
  if (Control.TokenType == ttBLOCK) {
    WriteBlock(Control);
    return;
  }
  const TZDBTokenOperator op = Control.TokenOperator;
  auto labelled = [&] {
    if (Control.Name.empty()) return;
    WriteName(Control.Name);
    Append(u": ");
  };
  // Closes a labelled loop with its label. ITERATE and LEAVE use it too, because their Name holds
  // the label they refer to, also written after the keyword.
  auto endLabel = [&] {
    if (Control.Name.empty()) return;
    Append(u" ");
    WriteName(Control.Name);
  };
  auto named = [&](StringView word, const TZDBExprToken* name) {
    Append(word);
    if (name != nullptr) WriteName(name->Name);
  };
  switch (op) {
    case toDECLARE:
      WriteDeclare(Control);
      break;
    case toRAISE:
      Append(u"RAISE");
      // Without a code this is a bare RAISE. When argument 0 is present, the message in argument 1
      // is written with it.
      if (Arg(&Control, 0) != nullptr) {
        Append(u" ERROR CODE ");
        BuildExpr(Arg(&Control, 0));
        Append(u" MESSAGE ");
        BuildExpr(Arg(&Control, 1));
      }
      break;
    case toSET:
      Append(u"SET ");
      for (int32_t i = 0; i < Control.GetNumArguments(); ++i) {
        const TZDBExprToken* pair = Control.GetArgument(i);
        if (i > 0) Append(u", ");
        if (pair == nullptr) continue;
        BuildExpr(pair->GetLeftToken());
        Append(u" = ");
        BuildExpr(pair->GetRightToken());
      }
      break;
    case toSETLOGMSG:
    case toSETPROGRESS:
    case toSETSTATUSMSG:
      Append(op == toSETLOGMSG ? u"SET LOG MESSAGE TO " : op == toSETPROGRESS ? u"SET PROGRESS TO " : u"SET STATUS MESSAGE TO ");
      BuildExpr(Arg(&Control, 0));
      break;
    case toABORT: Append(u"ABORT"); break;
    case toRETRY: Append(u"RETRY"); break;
    case toROLLBACK: Append(u"ROLLBACK"); break;
    case toCOMMIT:
      // Only the presence of argument 0 matters; its value is not looked at.
      Append(Arg(&Control, 0) != nullptr ? u"COMMIT NO FLUSH" : u"COMMIT");
      break;
    case toIF:
      WriteBranches(Control, u"IF");
      break;
    case toCASE:
      WriteBranches(Control, u"CASE");
      break;
    case toLOOP:
      labelled();
      Append(u"LOOP");
      WriteStatementList(Arg(&Control, 0));
      NewLine();
      Append(u"END LOOP");
      endLabel();
      break;
    case toREPEAT:
      labelled();
      Append(u"REPEAT");
      WriteStatementList(Arg(&Control, 0));
      NewLine();
      // The last statement of the body already ends with its terminator, and the condition takes
      // none: REPEAT ...; UNTIL x END REPEAT.
      Append(u"UNTIL ");
      BuildExpr(Arg(&Control, 1));
      NewLine();
      Append(u"END REPEAT");
      endLabel();
      break;
    case toWHILE:
      labelled();
      Append(u"WHILE ");
      // The condition is argument 0 and the body argument 1, the reverse of REPEAT.
      BuildExpr(Arg(&Control, 0));
      Append(u" DO");
      WriteStatementList(Arg(&Control, 1));
      NewLine();
      Append(u"END WHILE");
      endLabel();
      break;
    case toITERATE:
    case toLEAVE:
      Append(op == toITERATE ? u"ITERATE" : u"LEAVE");
      endLabel();
      break;
    case toCALL:
      if (const TZDBExprToken* procedure = Arg(&Control, 0)) {
        Append(u"CALL ");
        WriteName(procedure->Name);
        // A call without arguments is written without parentheses.
        if (procedure->GetNumArguments() > 0) {
          Append(u"(");
          WriteArguments(*procedure, 0, u", ");
          Append(u")");
        }
      }
      break;
    case toUSEDB:
      Append(u"USE");
      if (const TZDBExprToken* database = Arg(&Control, 0)) {
        Append(u" ");
        WriteName(database->Name);
      }
      break;
    case toSTARTTRANS:
      Append(u"START TRANSACTION");
      if (const TZDBExprToken* tables = Arg(&Control, 0)) {
        Append(u" ON TABLES ");
        WriteArguments(*tables, 0, u", ");
      }
      if (const TZDBExprToken* timeout = Arg(&Control, 1)) {
        Append(u" TIMEOUT ");
        BuildExpr(timeout);
      }
      break;
    case toEXECUTEIMMEDIATE:
      Append(u"EXECUTE IMMEDIATE ");
      // The statement text is an expression here, whereas EXECUTE and OPEN take the name of a
      // declared object.
      BuildExpr(Arg(&Control, 0));
      WriteUsing(Arg(&Control, 1));
      break;
    case toEXECUTE:
      named(u"EXECUTE ", Arg(&Control, 0));
      WriteUsing(Arg(&Control, 1));
      break;
    case toPREPARE:
      named(u"PREPARE ", Arg(&Control, 0));
      Append(u" FROM ");
      BuildExpr(Arg(&Control, 1));
      break;
    case toUNPREPARE: named(u"UNPREPARE ", Arg(&Control, 0)); break;
    case toOPEN:
      named(u"OPEN ", Arg(&Control, 0));
      WriteUsing(Arg(&Control, 1));
      break;
    case toCLOSE: named(u"CLOSE ", Arg(&Control, 0)); break;
    case toREFRESH: named(u"REFRESH ", Arg(&Control, 0)); break;
    case toFETCH:
      WriteFetch(Control);
      break;
    case toINSERTCURSOR: {
      named(u"INSERT INTO ", Arg(&Control, 0));
      const TZDBExprToken* pairs = Arg(&Control, 1);
      bool first = true;
      // Columns and values are collected in separate passes over the same pairs, as in WriteFetch.
      // Pairs with only right sides 1 and 2 give INSERT INTO "c" VALUES (1, 2), with no column
      // list.
      for (int32_t i = 0; i < Count(pairs); ++i) {
        const TZDBExprToken* column = pairs->GetArgument(i) != nullptr ? pairs->GetArgument(i)->GetLeftToken() : nullptr;
        if (column == nullptr) continue;
        Append(first ? u" (" : u", ");
        BuildExpr(column);
        first = false;
      }
      if (!first) Append(u")");
      Append(u" VALUES (");
      first = true;
      for (int32_t i = 0; i < Count(pairs); ++i) {
        const TZDBExprToken* value = pairs->GetArgument(i) != nullptr ? pairs->GetArgument(i)->GetRightToken() : nullptr;
        if (value == nullptr) continue;
        if (!first) Append(u", ");
        BuildExpr(value);
        first = false;
      }
      Append(u")");
      break;
    }
    case toUPDATECURSOR: {
      named(u"UPDATE ", Arg(&Control, 0));
      Append(u" SET ");
      const TZDBExprToken* pairs = Arg(&Control, 1);
      for (int32_t i = 0; i < Count(pairs); ++i) {
        const TZDBExprToken* pair = pairs->GetArgument(i);
        if (i > 0) Append(u", ");
        if (pair == nullptr) continue;
        BuildExpr(pair->GetLeftToken());
        Append(u" = ");
        BuildExpr(pair->GetRightToken());
      }
      break;
    }
    case toDELETECURSOR: named(u"DELETE FROM ", Arg(&Control, 0)); break;
    case toRETURN:
      Append(u"RETURN ");
      BuildExpr(Arg(&Control, 0));
      break;
    // An unknown operator writes nothing and reports nothing, so a new procedural statement needs
    // its own case here to appear in the text.
    default:
      break;
  }
}

void TZDBExprBuilder::BuildControl(const TZDBExprToken* Token) {
  if (Token == nullptr) return;
  // WriteStatementList always raises the level for its statements, but a bare list has no BEGIN to
  // be indented under. Lowering it first cancels that: level 2 becomes 1 here and 2 again inside
  // the list.
  if (Token->TokenType == ttBLOCK && Token->TokenOperator != toNAMED) {
    // A bare statement list: each statement on its own line with its terminator.
    builder::TValueScope<int32_t> indentation(IndentationLevel, IndentationLevel >= 0 ? IndentationLevel - 1 : -1);
    WriteStatementList(Token);
    return;
  }
  WriteControl(*Token);
}

// ---- Routines ------------------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteParameterList(const TZDBExprToken* List) {
  // An empty list writes no parentheses. The leading blank belongs to the clause, so callers end
  // the preceding name or keyword without one.
  if (Count(List) == 0) return;
  Append(u" (");
  for (int32_t i = 0; i < List->GetNumArguments(); ++i) {
    const TZDBExprToken* parameter = List->GetArgument(i);
    if (i > 0) Append(u", ");
    if (parameter == nullptr) continue;
    // Only OUT and INOUT are spelled out; a parameter with any other operator is written without a
    // mode word.
    if (parameter->TokenOperator == toOUTPUT) Append(u"OUT ");
    if (parameter->TokenOperator == toINPUTOUTPUT) Append(u"INOUT ");
    WriteName(parameter->Name);
    Append(u" ");
    if (const TZDBExprToken* type = Arg(parameter, 0)) WriteDataType(*type);
    if (const TZDBExprToken* description = Arg(parameter, 1)) {
      Append(u" DESCRIPTION ");
      BuildExpr(description);
    }
  }
  Append(u")");
}

// Reads the routine's slots: 0 the parameters, 2 a holder whose first entry is the result, 4 the
// external module, 5 the body. Each is optional, so the same code serves all five routine kinds.
void TZDBExprBuilder::WriteRoutineParts(const TZDBExprToken& Routine) {
  WriteParameterList(Arg(&Routine, 0));
  if (const TZDBExprToken* result = Arg(Arg(&Routine, 2), 0)) {
    Append(u" RETURNS ");
    if (const TZDBExprToken* type = Arg(result, 0)) WriteDataType(*type);
  }
  // An external module takes the place of a body: once its name is written, slot 5 is not read.
  if (const TZDBExprToken* module = Arg(&Routine, 4)) {
    Append(u" EXTERNAL NAME ");
    WriteName(module->Name);
    return;
  }
  if (const TZDBExprToken* body = Arg(&Routine, 5)) {
    NewLine();
    WriteBlock(*body);
  }
}

void TZDBExprBuilder::BuildRoutine(const TZDBExprToken* Token) {
  if (Token == nullptr) return;
  // The kind is checked before anything is appended, so a token of another type leaves the
  // accumulated text unchanged.
  switch (Token->TokenType) {
    case ttFUNCTION: Append(u"FUNCTION "); break;
    case ttPROCEDURE: Append(u"PROCEDURE "); break;
    case ttJOB: Append(u"JOB "); break;
    case ttTRIGGER: Append(u"TRIGGER "); break;
    // No trailing blank, because a script is written without a name and the parameter list or the
    // new line before the body brings its own separator, as in SCRIPT BEGIN on one line.
    case ttSCRIPT: Append(u"SCRIPT"); break;
    default: return;
  }
  if (Token->TokenType != ttSCRIPT) WriteName(Token->Name);
  WriteRoutineParts(*Token);
}

}  // namespace zdb
