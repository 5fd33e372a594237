// Routine, block and procedural-statement checks of the validator: routine parameters and results,
// block declarations (types, duplicates, the result cursor), the control table, procedure calls,
// assignment targets, and the unlocking of routines, blocks and controls.

#include <cstdint>
#include <vector>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_typerules_sets.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_validate_parts.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

using namespace typesets;

using validating::Arg;

using validating::Count;

// Checks the statements of a routine and the declarations they rest on. ValidateRoutine types the
// parameters and the result, then hands the body to ValidateBlock, which handles declarations
// before statements and recurses into nested blocks. ValidateControl sends a control token to the
// TControlRules function stored under its operator, so InstallControlRules has to run first. The
// unlock methods walk the same tree to close the databases that CALL and USE opened; their
// conditions must mirror those used while validating, or opens and closes no longer pair up.
bool SameName(const String& A, const String& B) { return TextEqualsIgnoreCase(A, B); }

bool Contains(const std::vector<String>& Names, const String& Name) {
  for (const String& n : Names) {
    if (SameName(n, Name)) return true;
  }
  return false;
}

constexpr TZDBTypeSets kCondition = kBoolean | kInteger;

// The routine a CALL names when it calls the procedure it stands in; nil otherwise.
TZDBExprToken* RecursiveProcedure(const TZDBExprToken* Call, const TZDBExprToken* ProcRef) {
  // The nearest routine must be a procedure, and names are matched without regard to case. Call
  // and UnlockControl both ask this question, so that they agree on whether a database was opened.
  TZDBExprToken* routine = FindEnclosingRoutine(Call);
  if (routine == nullptr || routine->TokenType != ttPROCEDURE || ProcRef == nullptr) return nullptr;
  return SameName(routine->Name, ProcRef->Name) ? routine : nullptr;
}

// The declared cardinality of the array an array reference is bound to; -1 when none was given.
int32_t DeclaredCardinality(const TZDBExprToken* Ref) {
  const TZDBExprToken* item = Ref->SourceToken;
  const TZDBExprToken* declaration = item != nullptr && item->UpperToken != nullptr ? item->UpperToken->UpperToken : nullptr;
  // Argument 2 of the declaration holds the cardinality as constant text: 10 gives 10, while a
  // missing, non-constant, unreadable or negative value, or one above INT32_MAX such as
  // 2147483648, gives -1. CheckAssignmentTarget treats -1 as unknown, not as zero.
  const TZDBExprToken* cardinality = Arg(declaration, 2);
  int64_t value = 0;
  if (cardinality == nullptr || cardinality->TokenType != ttCONST || !TryTextToLargeInt(cardinality->TokenConstant, value))
    return -1;
  return value < 0 || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

// Functions that take just the validator and a control token have the shape of a table entry; the
// others are building blocks they share. Operands are read by argument position, so a change in
// the layout of a control token must be followed here.
struct TControlRules {
  static void Condition(TZDBExprValidater& V, TZDBExprToken* Holder, int32_t Index) {
    TZDBExprToken* condition = Arg(Holder, Index);
    if (condition == nullptr) return;
    V.ValidateExpr(condition);
    // The slot is read again so that the type check sees the token standing there after
    // validation, even if it is no longer the one passed in.
    CheckType(V, Holder->GetArgument(Index), kCondition);
  }

  static void Block(TZDBExprValidater& V, TZDBExprToken* Block) {
    if (Block != nullptr) V.ValidateBlock(Block);
  }

  static void Typed(TZDBExprValidater& V, TZDBExprToken* Holder, int32_t Index, const TZDBTypeSets& Sets) {
    if (Arg(Holder, Index) == nullptr) return;
    V.ValidateExpr(Holder->GetArgument(Index));
    CheckType(V, Holder->GetArgument(Index), Sets);
  }

  static void Each(TZDBExprValidater& V, TZDBExprToken* List) {
    for (int32_t i = 0; i < Count(List); ++i) V.ValidateExpr(List->GetArgument(i));
  }

  static void IfCase(TZDBExprValidater& V, TZDBExprToken& C) {
    TZDBExprToken* conditions = Arg(&C, 0);
    // Conditions and branches are walked as separate lists, so the branch list may be longer, as
    // with an ELSE branch that has no condition.
    for (int32_t i = 0; i < Count(conditions); ++i) Condition(V, conditions, i);
    const TZDBExprToken* branches = Arg(&C, 1);
    for (int32_t i = 0; i < Count(branches); ++i) Block(V, branches->GetArgument(i));
  }

  static void Loop(TZDBExprValidater& V, TZDBExprToken& C) { Block(V, Arg(&C, 0)); }

  static void Repeat(TZDBExprValidater& V, TZDBExprToken& C) {
    Block(V, Arg(&C, 0));
    Condition(V, &C, 1);
  }

  static void While(TZDBExprValidater& V, TZDBExprToken& C) {
    Condition(V, &C, 0);
    Block(V, Arg(&C, 1));
  }

  static void Label(TZDBExprValidater& V, TZDBExprToken& C) { V.BindLabel(&C); }

  static void Set(TZDBExprValidater& V, TZDBExprToken& C) {
    for (int32_t i = 0; i < C.GetNumArguments(); ++i) {
      TZDBExprToken* assignment = C.GetArgument(i);
      if (assignment == nullptr) continue;
      // Both sides are validated first because the later checks need resolved kinds and types:
      // CheckAssignmentTarget refuses a target still marked as a plain column reference. The sides
      // are then fetched anew for those checks.
      V.ValidateExpr(assignment->GetLeftToken());
      V.ValidateExpr(assignment->GetRightToken());
      TZDBExprToken* target = assignment->GetLeftToken();
      TZDBExprToken* value = assignment->GetRightToken();
      if (target == nullptr || value == nullptr) continue;
      CheckAssignment(V, target, value);
      V.CheckAssignmentTarget(target, value);
    }
  }

  static void Raise(TZDBExprValidater& V, TZDBExprToken& C) {
    if (Arg(&C, 0) == nullptr) return;
    V.ValidateExpr(C.GetArgument(0));
    V.ValidateExpr(Arg(&C, 1));
    CheckType(V, C.GetArgument(0), kInteger);
    if (Arg(&C, 1) != nullptr) CheckType(V, C.GetArgument(1), kChar | kClob);
  }

  // This just validates the returned expression; the comparison with the declared result type is
  // made in ValidateRoutine, after the body is done.
  static void Return(TZDBExprValidater& V, TZDBExprToken& C) { V.ValidateExpr(Arg(&C, 0)); }

  static void Message(TZDBExprValidater& V, TZDBExprToken& C) { Typed(V, &C, 0, kChar | kClob | kBlob); }

  static void Progress(TZDBExprValidater& V, TZDBExprToken& C) { Typed(V, &C, 0, kNumeric); }

  static void StartTransaction(TZDBExprValidater& V, TZDBExprToken& C) {
    TZDBExprToken* tables = Arg(&C, 0);
    for (int32_t i = 0; i < Count(tables); ++i) Typed(V, tables, i, kChar);
  }

  static void Use(TZDBExprValidater& V, TZDBExprToken& C) {
    // This open is paired with the CloseDatabase call in UnlockControl.
    if (V.GetExpr() != nullptr && Arg(&C, 0) != nullptr) V.GetExpr()->OpenDatabase(C.GetArgument(0));
  }

  static void Call(TZDBExprValidater& V, TZDBExprToken& C) {
    TZDBExprToken* call = Arg(&C, 0);
    if (call == nullptr) return;
    // params holds plain pointers, so asked keeps the tokens that came from the catalog alive
    // until the checks are over. The parameters of a recursive call belong to the routine's own
    // tree and need no owner here.
    std::vector<TZDBTokenPtr> asked;
    TZDBExprTokens params;
    // A procedure calling itself is checked against the parameter list in its own tree, with no
    // catalog lookup and no database opened.
    if (const TZDBExprToken* routine = RecursiveProcedure(&C, call)) {
      const TZDBExprToken* list = Arg(routine, 0);
      for (int32_t i = 0; i < Count(list); ++i) params.push_back(list->GetArgument(i));
    } else {
      if (V.GetExpr() != nullptr) V.GetExpr()->OpenReferencedDatabase(call);
      V.BindCatalogReference(call, ttPROCREF);
      // One parameter is asked for per argument, stopping at the first that does not exist. Three
      // arguments for a procedure with two parameters leave two entries in params, and the loop
      // below then rejects the argument at index 2.
      for (int32_t i = 0; i < call->GetNumArguments() && V.GetExpr() != nullptr; ++i) {
        TZDBTokenPtr param = V.GetExpr()->GetProcedureParam(call->Name, i);
        if (param == nullptr) break;
        params.push_back(param.get());
        asked.push_back(std::move(param));
      }
    }
    for (int32_t i = 0; i < call->GetNumArguments(); ++i) V.ValidateExpr(call->GetArgument(i));
    for (int32_t i = 0; i < call->GetNumArguments(); ++i) {
      TZDBExprToken* arg = call->GetArgument(i);
      if (arg == nullptr) continue;
      // RaiseInvalid must not return here, since the next line indexes params with i.
      if (i >= static_cast<int32_t>(params.size())) V.RaiseInvalid(arg, u"invalid number of parameters specified");
      CheckAssignment(V, params[static_cast<size_t>(i)], arg);
    }
    if (V.GetExpr() != nullptr) V.GetExpr()->ProcedureFound(call);
  }

  static void ExecuteImmediate(TZDBExprValidater& V, TZDBExprToken& C) {
    Typed(V, &C, 0, kChar | kClob);
    Each(V, Arg(&C, 1));
  }

  static void Prepare(TZDBExprValidater& V, TZDBExprToken& C) {
    V.ValidateExpr(Arg(&C, 0));
    Typed(V, &C, 1, kChar | kClob);
  }

  static void ExecuteOpen(TZDBExprValidater& V, TZDBExprToken& C) {
    V.ValidateExpr(Arg(&C, 0));
    Each(V, Arg(&C, 1));
  }

  static void Reference(TZDBExprValidater& V, TZDBExprToken& C) { V.ValidateExpr(Arg(&C, 0)); }

  static void Fetch(TZDBExprValidater& V, TZDBExprToken& C) {
    TZDBExprToken* kind = Arg(&C, 0);
    // Of the fetch kinds, those with TokenID 5 and 6 have an operand to check, and it must be an
    // integer.
    if (kind != nullptr && (kind->TokenID == 5 || kind->TokenID == 6)) Typed(V, kind, 0, kInteger);
    V.ValidateExpr(Arg(&C, 1));
    const TZDBExprToken* items = Arg(&C, 2);
    for (int32_t i = 0; i < Count(items); ++i) {
      TZDBExprToken* item = items->GetArgument(i);
      if (item == nullptr) continue;
      // The left token, when given, identifies the column by a text expression, and the right
      // token is the target. An item without a target is an error, reported at the left token if
      // there is one.
      if (item->GetLeftToken() != nullptr) {
        V.ValidateExpr(item->GetLeftToken());
        CheckType(V, item->GetLeftToken(), kChar);
      }
      if (item->GetRightToken() == nullptr)
        V.RaiseInvalid(item->GetLeftToken() != nullptr ? item->GetLeftToken() : item,
                       u"the number of FETCH target variables does not match the number of columns");
      V.ValidateExpr(item->GetRightToken());
      // There is no value token for a fetched column, so nullptr is passed and the checks that
      // compare target and value are skipped.
      V.CheckAssignmentTarget(item->GetRightToken(), nullptr);
    }
  }

  static void CursorItems(TZDBExprValidater& V, TZDBExprToken& C, bool Insert) {
    V.ValidateExpr(Arg(&C, 0));
    const TZDBExprToken* items = Arg(&C, 1);
    for (int32_t i = 0; i < Count(items); ++i) {
      TZDBExprToken* item = items->GetArgument(i);
      if (item == nullptr) continue;
      if (item->GetLeftToken() != nullptr) {
        V.ValidateExpr(item->GetLeftToken());
        CheckType(V, item->GetLeftToken(), kChar);
      }
      // INSERT and UPDATE part ways here: an item without a value is an error for the first and is
      // skipped for the second.
      if (item->GetRightToken() == nullptr) {
        if (Insert)
          V.RaiseInvalid(item->GetLeftToken() != nullptr ? item->GetLeftToken() : item,
                         u"the number of INSERT values does not match the number of columns");
        continue;
      }
      V.ValidateExpr(item->GetRightToken());
    }
  }

  static void InsertCursor(TZDBExprValidater& V, TZDBExprToken& C) { CursorItems(V, C, true); }
  static void UpdateCursor(TZDBExprValidater& V, TZDBExprToken& C) { CursorItems(V, C, false); }
};

}  // namespace

// Operators with the same argument layout share a function, as IF and CASE do. An operator left
// out here has no entry, and ValidateControl lets its statement pass, so a new statement kind
// needs a line here to be checked.
void TZDBExprValidater::InstallControlRules() {
  SetControlEntry(toIF, TControlRules::IfCase);
  SetControlEntry(toCASE, TControlRules::IfCase);
  SetControlEntry(toLOOP, TControlRules::Loop);
  SetControlEntry(toREPEAT, TControlRules::Repeat);
  SetControlEntry(toWHILE, TControlRules::While);
  SetControlEntry(toITERATE, TControlRules::Label);
  SetControlEntry(toLEAVE, TControlRules::Label);
  SetControlEntry(toRETRY, TControlRules::Label);
  SetControlEntry(toSET, TControlRules::Set);
  SetControlEntry(toRAISE, TControlRules::Raise);
  SetControlEntry(toRETURN, TControlRules::Return);
  SetControlEntry(toSETLOGMSG, TControlRules::Message);
  SetControlEntry(toSETSTATUSMSG, TControlRules::Message);
  SetControlEntry(toSETPROGRESS, TControlRules::Progress);
  SetControlEntry(toSTARTTRANS, TControlRules::StartTransaction);
  SetControlEntry(toUSEDB, TControlRules::Use);
  SetControlEntry(toCALL, TControlRules::Call);
  SetControlEntry(toEXECUTEIMMEDIATE, TControlRules::ExecuteImmediate);
  SetControlEntry(toPREPARE, TControlRules::Prepare);
  SetControlEntry(toEXECUTE, TControlRules::ExecuteOpen);
  SetControlEntry(toOPEN, TControlRules::ExecuteOpen);
  SetControlEntry(toUNPREPARE, TControlRules::Reference);
  SetControlEntry(toCLOSE, TControlRules::Reference);
  SetControlEntry(toREFRESH, TControlRules::Reference);
  SetControlEntry(toDELETECURSOR, TControlRules::Reference);
  SetControlEntry(toFETCH, TControlRules::Fetch);
  SetControlEntry(toINSERTCURSOR, TControlRules::InsertCursor);
  SetControlEntry(toUPDATECURSOR, TControlRules::UpdateCursor);
}

// ---- Routines and blocks ----------------------------------------------------------------------------------

void TZDBExprValidater::ValidateRoutine(TZDBExprToken* Routine) {
  const TZDBExprToken* params = Arg(Routine, 0);
  for (int32_t i = 0; i < Count(params); ++i) {
    TZDBExprToken* param = params->GetArgument(i);
    if (param == nullptr) continue;
    // The type is copied onto the parameter itself, which is where TakeBoundType looks first when
    // a reference is bound to it.
    if (TZDBExprToken* type = Arg(param, 0); type != nullptr && type->TokenType == ttDATATYPE) {
      ValidateDataTypeToken(*this, *type);
      param->AssignType(*type);
    }
    // Comparing with earlier parameters puts the error on the later of two equal names; for A, B,
    // a it is raised at the third.
    for (int32_t k = 0; k < i; ++k) {
      const TZDBExprToken* earlier = params->GetArgument(k);
      if (earlier != nullptr && SameName(earlier->Name, param->Name))
        RaiseInvalid(param, u"duplicate variable declaration " + param->Name + u" found");
    }
  }
  TZDBExprToken* result = Arg(Arg(Routine, 2), 0);
  if (TZDBExprToken* type = Arg(result, 0); type != nullptr && type->TokenType == ttDATATYPE) {
    ValidateDataTypeToken(*this, *type);
    result->AssignType(*type);
  }
  // With argument 4 present the body is left alone, and so is the check of the returned value.
  // UnlockRoutine tests the same argument.
  if (Arg(Routine, 4) != nullptr) return;
  TZDBExprToken* body = Arg(Routine, 5);
  if (body == nullptr) return;
  ValidateBlock(body);
  // The returned value is argument 0 of the statement in the body's argument 2. It is read after
  // ValidateBlock, so that its type is settled, and the declared result acts as the assignment
  // target.
  TZDBExprToken* returned = Arg(Arg(body, 2), 0);
  if (result != nullptr && returned != nullptr) CheckAssignment(*this, result, returned);
}

void TZDBExprValidater::ValidateBlock(TZDBExprToken* Block) {
  // Declarations go first: they give variables and arrays the types that statements rely on, and
  // fill the routine's argument 3 for a result cursor.
  ValidateDeclarations(Block);
  auto statement = [this](TZDBExprToken* Item) {
    if (Item == nullptr) return;
    if (Item->TokenType == ttBLOCK)
      ValidateBlock(Item);
    else if (Item->TokenType == ttCONTROL)
      ValidateControl(Item);
  };
  const TZDBExprToken* statements = Arg(Block, 1);
  for (int32_t i = 0; i < Count(statements); ++i) statement(statements->GetArgument(i));
  statement(Arg(Block, 2));
  const TZDBExprToken* handlers = Arg(Block, 3);
  for (int32_t i = 0; i < Count(handlers); ++i) statement(handlers->GetArgument(i));
}

void TZDBExprValidater::ValidateControl(TZDBExprToken* Control) {
  if (TZDBValidateEntry entry = GetControlEntry(Control->TokenOperator)) entry(*this, *Control);
}

void TZDBExprValidater::ValidateDeclarations(TZDBExprToken* Block) {
  const TZDBExprToken* declarations = Arg(Block, 0);
  // Types first, so that a DEFAULT may use a variable declared before it.
  for (int32_t d = 0; d < Count(declarations); ++d) {
    TZDBExprToken* declaration = declarations->GetArgument(d);
    const TZDBExprToken* items = Arg(declaration, 0);
    const TZDBExprToken* first = Arg(items, 0);
    // The first item decides for the whole declaration, so cursor and statement declarations are
    // left to the second pass.
    if (first == nullptr || (first->TokenType != ttVARIABLE && first->TokenType != ttARRAY)) continue;
    TZDBExprToken* type = Arg(declaration, 1);
    if (type != nullptr) ValidateDataTypeToken(*this, *type);
    if (first->TokenType == ttARRAY) CheckConstantOption(Arg(declaration, 2), typesets::kInteger);
    ValidateExpr(Arg(declaration, 3));
    for (int32_t i = 0; type != nullptr && i < Count(items); ++i) {
      if (TZDBExprToken* item = items->GetArgument(i)) item->AssignType(*type);
    }
  }

  TZDBExprToken* routine = FindEnclosingRoutine(Block);
  // In these routine kinds parameters share one name space with variables. A nested block is
  // tested against the same parameter list, so a variable there cannot reuse a parameter's name.
  const bool hasParams = routine != nullptr && (routine->TokenType == ttFUNCTION || routine->TokenType == ttPROCEDURE ||
                                                routine->TokenType == ttSCRIPT);
  const TZDBExprToken* params = hasParams ? Arg(routine, 0) : nullptr;
  // The lists start empty for the block, so an inner block may reuse a variable name of an outer
  // one. Variables, cursors and statements are kept apart: a cursor may have the name of a
  // variable, while an array may not.
  std::vector<String> variables, cursors, statements;
  bool resultCursor = false;
  for (int32_t d = 0; d < Count(declarations); ++d) {
    const TZDBExprToken* items = Arg(declarations->GetArgument(d), 0);
    for (int32_t i = 0; i < Count(items); ++i) {
      TZDBExprToken* item = items->GetArgument(i);
      if (item == nullptr) continue;
      switch (item->TokenType) {
        case ttVARIABLE:
        case ttARRAY: {
          bool duplicate = Contains(variables, item->Name);
          for (int32_t p = 0; !duplicate && p < Count(params); ++p)
            duplicate = params->GetArgument(p) != nullptr && SameName(params->GetArgument(p)->Name, item->Name);
          if (duplicate) RaiseInvalid(item, u"duplicate variable declaration " + item->Name + u" found");
          variables.push_back(item->Name);
          break;
        }
        case ttCURSOR: {
          if (Contains(cursors, item->Name)) RaiseInvalid(item, u"duplicate cursor declaration " + item->Name + u" found");
          cursors.push_back(item->Name);
          // Argument 0 marks the result cursor. The resultCursor flag catches a second one in this
          // block, and the routine's argument 3 catches one in another block.
          const bool withReturn = Arg(item, 0) != nullptr;
          if (withReturn && resultCursor)
            RaiseInvalid(item, u"duplicate result cursor declaration " + item->Name + u" found");
          TZDBExprToken* statement = Arg(item, 1);
          if (statement != nullptr) {
            // A cursor's statement goes into the same list as statements declared on their own, so
            // the two forms cannot share a name within a block.
            if (Contains(statements, statement->Name))
              RaiseInvalid(statement, u"duplicate statement declaration " + statement->Name + u" found");
            statements.push_back(statement->Name);
          }
          if (withReturn) {
            resultCursor = true;
            if (routine != nullptr) {
              // Argument 3 outlives this call, which is how it stops a second result cursor
              // elsewhere in the routine. It also means that validating the same tree again raises
              // here unless the slot has been emptied.
              if (Arg(routine, 3) != nullptr)
                RaiseInvalid(item, u"duplicate result cursor declaration " + item->Name + u" found");
              // Makes room for slot 3 in a short argument list; a longer one must not be cut,
              // since slot 5 holds the body.
              if (routine->GetNumArguments() < 4) routine->SetNumArguments(4);
              TZDBExprToken* ref = new TZDBExprToken();
              ref->TokenType = ttSTATEMENTREF;
              ref->Name = statement != nullptr ? statement->Name : item->Name;
              ref->SourceToken = statement;
              ref->AssignPos(*item);
              routine->SetArgument(3, ref);
            }
          }
          break;
        }
        case ttSTATEMENT:
          if (Contains(statements, item->Name))
            RaiseInvalid(item, u"duplicate statement declaration " + item->Name + u" found");
          statements.push_back(item->Name);
          break;
        default:
          break;
      }
    }
  }
}

// ---- Assignment targets -------------------------------------------------------------------------------------

void TZDBExprValidater::CheckAssignmentTarget(TZDBExprToken* Target, TZDBExprToken* Value) {
  CheckKind(Target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (Target->TokenType == ttPARAMREF) {
    const TZDBExprToken* param = Target->SourceToken;
    // A parameter takes values only when marked toOUTPUT or toINPUTOUTPUT; one with any other
    // operator counts as input.
    if (param != nullptr && param->TokenOperator != toOUTPUT && param->TokenOperator != toINPUTOUTPUT)
      RaiseInvalid(Target, u"a value cannot be assigned to an INPUT parameter");
  }
  if (Target->TokenType == ttROWCOLUMNREF && Target->SourceToken != nullptr) {
    // Climbs to the trigger, whose operator is the event. Outside a trigger, or with toNONE, the
    // row column is accepted without this check.
    const TZDBExprToken* trigger = Target->UpperToken;
    while (trigger != nullptr && trigger->TokenType != ttTRIGGER) trigger = trigger->UpperToken;
    if (trigger != nullptr && trigger->TokenOperator != toNONE) {
      const TZDBTokenOperator event = trigger->TokenOperator;
      // Starting from false, an event not listed below refuses the assignment. Under
      // toBEFOREUPDATE a NewRow column may be set but an OldRow column may not; under toBEFORELOAD
      // both may.
      bool allowed = false;
      if (Target->SourceToken->TokenID == 1) {  // NewRow; OldRow is 0
        allowed = event == toBEFOREALL || event == toBEFOREINSERT || event == toBEFORELOAD || event == toBEFOREUPDATE ||
                  event == toERRORALL || event == toERRORINSERT || event == toERRORLOAD || event == toERRORUPDATE;
      } else {
        allowed = event == toBEFORELOAD || event == toERRORLOAD;
      }
      if (!allowed) RaiseInvalid(Target, u"a value cannot be assigned to this column reference");
    }
  }
  if (Value == nullptr) return;
  const bool arrayTarget = Target->TokenType == ttARRAYREF;
  const bool arrayValue = Value->TokenType == ttARRAYREF;
  // A whole array goes only to a whole array, and an array element counts as a single value. The
  // error is placed on the side that is not an array.
  if (arrayTarget != arrayValue) RaiseInvalid(arrayTarget ? Value : Target, u"invalid array assignment");
  if (arrayTarget) {
    const int32_t room = DeclaredCardinality(Target);
    const int32_t needed = DeclaredCardinality(Value);
    // The declared sizes are compared, not the number of elements in use: 10 into 20 passes and 20
    // into 10 raises. If either is -1 the check is skipped.
    if (room >= 0 && needed >= 0 && room < needed) RaiseInvalid(Value, u"maximum array cardinality exceeded");
  }
}

// ---- Unlocking ----------------------------------------------------------------------------------------------

void TZDBExprValidater::UnlockRoutine(TZDBExprToken* Routine) {
  // Must match the test in ValidateRoutine: a body that was not validated has opened nothing to
  // close.
  if (Arg(Routine, 4) == nullptr) UnlockExpr(Arg(Routine, 5));
}

void TZDBExprValidater::UnlockBlock(TZDBExprToken* Block) {
  // DEFAULT expressions may call functions of other databases like any statement.
  const TZDBExprToken* declarations = Arg(Block, 0);
  for (int32_t d = 0; d < Count(declarations); ++d) UnlockExpr(Arg(declarations->GetArgument(d), 3));
  // The argument positions are those of ValidateBlock and have to change in both places together.
  const TZDBExprToken* statements = Arg(Block, 1);
  for (int32_t i = 0; i < Count(statements); ++i) UnlockExpr(statements->GetArgument(i));
  UnlockExpr(Arg(Block, 2));
  const TZDBExprToken* handlers = Arg(Block, 3);
  for (int32_t i = 0; i < Count(handlers); ++i) UnlockExpr(handlers->GetArgument(i));
}

void TZDBExprValidater::UnlockControl(TZDBExprToken* Control) {
  switch (Control->TokenOperator) {
    case toCALL: {
      TZDBExprToken* call = Arg(Control, 0);
      for (int32_t i = 0; i < Count(call); ++i) UnlockExpr(call->GetArgument(i));
      // A recursive call opened no database, so none is closed; the test is the one Call makes.
      if (call != nullptr && FExpr != nullptr && RecursiveProcedure(Control, call) == nullptr)
        FExpr->CloseReferencedDatabase(call);
      return;
    }
    case toUSEDB:
      if (FExpr != nullptr && Arg(Control, 0) != nullptr) FExpr->CloseDatabase(Control->GetArgument(0));
      return;
    default:
      break;
  }
  // Conditions, branch blocks, loop bodies and the expressions of the other statements.
  for (int32_t i = 0; i < Control->GetNumArguments(); ++i) {
    TZDBExprToken* arg = Control->GetArgument(i);
    if (arg == nullptr) continue;
    // A clause is unpacked here: its left and right tokens and its arguments are unlocked one by
    // one, and deeper levels are left to UnlockExpr.
    if (arg->TokenType == ttCLAUSE) {
      UnlockExpr(arg->GetLeftToken());
      UnlockExpr(arg->GetRightToken());
      for (int32_t k = 0; k < arg->GetNumArguments(); ++k) UnlockExpr(arg->GetArgument(k));
    } else {
      UnlockExpr(arg);
    }
  }
}

}  // namespace zdb
