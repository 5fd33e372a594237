// Statement checks of the validator: the statement table (definitions, INSERT, UPDATE, DELETE and the
// administration statements whose options must be literals), table definition items and options,
// and the unlocking of statements.
//
// Options reach the executing layer as parsed; anything but a literal of the expected class would
// be evaluated there without a row or a session context, so it is refused here.

#include <cstdint>

#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_typerules_sets.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_validate_parts.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

using namespace typesets;

constexpr int32_t kMinErrorCode = 10000;

using validating::Arg;

using validating::Count;

// Job run kinds (the schedule's TokenID) that take a count, and the monthly one.
bool RunKindHasCount(int32_t Kind) { return Kind == 4 || Kind == 5 || Kind == 7 || Kind == 8; }
constexpr int32_t kRunMonthly = 3;

// The functions hold no state of their own: results go into the validator V and the token tree.
// Those taking a TZDBExprToken& are, apart from Table, Job and Trigger, which CreateAlter calls,
// the handlers that InstallStatementRules registers. Operands are addressed by fixed argument
// positions, so a change of position in the parser must be repeated here and in UnlockStatement.
struct TStatementRules {
  // ---- Options ------------------------------------------------------------------------------------
  static void Strings(TZDBExprValidater& V, const TZDBExprToken& S, std::initializer_list<int32_t> Slots) {
    // A slot that yields null is an option that was not written; CheckConstantOption returns at
    // once for it, so callers can list optional slots freely.
    for (int32_t slot : Slots) V.CheckConstantOption(Arg(&S, slot), kChar);
  }

  // A literal string option that may not be empty.
  static void NonEmpty(TZDBExprValidater& V, TZDBExprToken* Option, const char16_t* Reason) {
    // CheckConstantOption accepts null by itself, but the text is read afterwards, so absence has
    // to be settled first. An option left out passes; one written as '' is refused with Reason.
    if (Option == nullptr) return;
    V.CheckConstantOption(Option, kChar);
    if (Option->TokenConstant.empty()) V.RaiseInvalid(Option, Reason);
  }

  // ERROR CODE of a NOT NULL clause or a constraint: the codes below 10000 belong to the engine.
  static void ErrorClause(TZDBExprValidater& V, TZDBExprToken* Clause) {
    if (Clause == nullptr) return;
    if (TZDBExprToken* code = Arg(Clause, 0)) {
      V.CheckConstantOption(code, kInteger);
      int64_t value = 0;
      // Text that does not convert to a 64-bit integer is refused with the same message as a code
      // that is too small. The bound is inclusive: 9999 is refused, 10000 passes.
      if (!TryTextToLargeInt(code->TokenConstant, value) || value < kMinErrorCode)
        V.RaiseInvalid(code, u"an invalid error code was specified, the error code must be greater than or equal to " +
                                 IntToText(kMinErrorCode));
    }
    // This stands outside the block above, so the second argument is checked even when the clause
    // carries no code.
    V.CheckConstantOption(Arg(Clause, 1), kChar);
  }

  // ---- Table definitions ----------------------------------------------------------------------------
  static void ColumnDefinition(TZDBExprValidater& V, TZDBExprToken* Column) {
    // Shared by CREATE TABLE items, ADD, and an ALTER whose target carries no operator. The type
    // may be missing, and the steps that need it are then skipped.
    TZDBExprToken* type = Arg(Column, 0);
    if (type != nullptr) {
      // The type token is validated before it is copied, so the column takes over the checked
      // type.
      ValidateDataTypeToken(V, *type);
      Column->AssignType(*type);
    }
    if (TZDBExprToken* compression = Arg(Column, 1)) V.CheckConstantOption(Arg(compression, 0), kInteger);
    // The column type has to match kInteger only for the two identity operators, and their first
    // two arguments must then be integer literals. The error is placed on the type, not on the
    // identity clause.
    if (TZDBExprToken* identity = Arg(Column, 2);
        identity != nullptr && (identity->TokenOperator == toIDENTITY || identity->TokenOperator == toDEFAULTIDENTITY)) {
      if (type != nullptr && !kInteger.Matches(*type)) V.RaiseExpectedType(type, kInteger);
      V.CheckConstantOption(Arg(identity, 0), kInteger);
      V.CheckConstantOption(Arg(identity, 1), kInteger);
    }
    ErrorClause(V, Arg(Column, 3));
    // Constraints written with the column are defined with it.
    const TZDBExprToken* constraints = Arg(Column, 4);
    // Null entries in the list are tolerated because ConstraintDefinition returns for them.
    for (int32_t i = 0; i < Count(constraints); ++i) ConstraintDefinition(V, constraints->GetArgument(i));
    V.CheckConstantOption(Arg(Column, 5), kChar);
    V.CheckConstantOption(Arg(Column, 6), kInteger);
  }

  // Reached both from a column's own constraint list and from TableItem for constraints that are
  // items of the table, so both spellings follow the same rules.
  static void ConstraintDefinition(TZDBExprValidater& V, TZDBExprToken* Constraint) {
    if (Constraint == nullptr) return;
    ErrorClause(V, Arg(Constraint, 5));
    V.CheckConstantOption(Arg(Constraint, 6), kChar);
  }

  static void TableItem(TZDBExprValidater& V, TZDBExprToken* Item) {
    TZDBExprToken* target = Arg(Item, 0);
    if (Item == nullptr || target == nullptr) return;
    const bool add = Item->TokenOperator == toADD;
    // Items with another operator carry no options to check here and are left alone.
    if (Item->TokenOperator != toADD && Item->TokenOperator != toALTER) return;
    if (target->TokenType == ttCOLUMN) {
      // For ADD the target's own operator is ignored and the full definition is checked. For
      // ALTER, toNONE means a full definition too, while the other operators change one property,
      // so just the slot holding that property is checked.
      switch (add ? toNONE : target->TokenOperator) {
        case toNONE:
          ColumnDefinition(V, target);
          return;
        case toMOVECOLUMN:
          V.CheckConstantOption(Arg(target, 6), kInteger);
          return;
        case toRESTARTIDENTITY:
          V.CheckConstantOption(Arg(target, 7), kInteger);
          return;
        case toSETDESC:
          V.CheckConstantOption(Arg(target, 5), kChar);
          return;
        default:
          return;
      }
    }
    if (target->TokenType == ttCONSTRAINT) {
      // An ALTER that sets the description looks at slot 6 alone; the remaining constraint
      // operands are checked in the other cases.
      if (!add && target->TokenOperator == toSETDESC)
        V.CheckConstantOption(Arg(target, 6), kChar);
      else
        ConstraintDefinition(V, target);
    }
  }

  static void TableOptions(TZDBExprValidater& V, const TZDBExprToken& S) {
    V.CheckConstantOption(Arg(&S, 4), kChar);
    V.CheckConstantOption(Arg(&S, 5), kNumeric);
    // Both ends are included, so this covers eight consecutive slots, 8 to 15, which all take
    // integer literals.
    for (int32_t slot = 8; slot <= 15; ++slot) V.CheckConstantOption(Arg(&S, slot), kInteger);
    V.CheckConstantOption(Arg(&S, 16), kChar);
  }

  // Has two forms. CREATE with a query validates the query and compares its column count with the
  // element list; otherwise the elements are validated one by one as table items. The table
  // options are checked after either form.
  static void Table(TZDBExprValidater& V, TZDBExprToken& S) {
    TZDBExprToken* as = Arg(&S, 1);
    TZDBExprToken* elements = Arg(&S, 3);
    if (as != nullptr && S.TokenOperator == toCREATE && Arg(as, 0) != nullptr) {
      V.ValidateExpr(Arg(as, 0));
      // The slot is read again after validation, so the code below works on the token that is in
      // the tree now, even if validation put another one there.
      TZDBExprToken* query = Arg(as, 0);
      const TZDBExprToken* select = Arg(query, 2);
      int32_t visible = 0;
      TZDBExprToken* first = nullptr;
      for (int32_t i = 0; i < Count(select); ++i) {
        TZDBExprToken* column = select->GetArgument(i);
        // Hidden select columns are not part of the visible result, so they neither count nor
        // serve as the error position.
        if (column->Hidden) continue;
        // Remembers where to report a mismatch: the expression under the first visible column, or
        // the column token itself if it has no argument.
        if (first == nullptr) first = Arg(column, 0) != nullptr ? Arg(column, 0) : column;
        ++visible;
      }
      // An empty element list accepts any number of query columns. With two elements, a select of
      // three columns of which one is hidden passes (2 = 2), while three visible columns are
      // refused.
      if (Count(elements) > 0 && Count(elements) != visible)
        V.RaiseInvalid(first != nullptr ? first : query,
                       u"the number of query columns does not match the number of defined columns for the table");
    } else {
      for (int32_t i = 0; i < Count(elements); ++i) TableItem(V, elements->GetArgument(i));
    }
    TableOptions(V, S);
  }

  // ---- CREATE and ALTER -----------------------------------------------------------------------------
  static void Routine(TZDBExprValidater& V, TZDBExprToken* Routine) {
    if (Routine != nullptr) V.ValidateRoutine(Routine);
  }

  static void Job(TZDBExprValidater& V, TZDBExprToken& S) {
    Routine(V, Arg(&S, 0));
    V.CheckConstantOption(Arg(&S, 2), kDate);
    V.CheckConstantOption(Arg(&S, 3), kDate);
    if (const TZDBExprToken* schedule = Arg(&S, 4)) {
      // The run kind decides which slot is examined: kind 5 checks slot 5, kind 3 checks slot 7,
      // and kind 6 checks neither.
      if (RunKindHasCount(schedule->TokenID)) V.CheckConstantOption(Arg(&S, 5), kInteger);
      if (schedule->TokenID == kRunMonthly) V.CheckConstantOption(Arg(&S, 7), kInteger);
    }
    V.CheckConstantOption(Arg(&S, 10), kTime);
    V.CheckConstantOption(Arg(&S, 11), kTime);
    Strings(V, S, {12, 13});
    V.CheckConstantOption(Arg(&S, 14), kNumeric);
    V.CheckConstantOption(Arg(&S, 15), kChar);
  }

  static void Trigger(TZDBExprValidater& V, TZDBExprToken& S) {
    if (TZDBExprToken* when = Arg(&S, 4)) {
      if (TZDBExprToken* condition = Arg(when, 0)) {
        V.ValidateExpr(condition);
        // Reads the condition from its slot again instead of using the pointer taken before
        // validation. The type may be boolean or integer.
        CheckType(V, Arg(when, 0), kBoolean | kInteger);
      }
    }
    Routine(V, Arg(&S, 0));
    V.CheckConstantOption(Arg(&S, 5), kChar);
  }

  // Serves both CREATE and ALTER and chooses by the object kind in TokenID. Where the two differ,
  // the operator is tested further down, as for tables and text filters. Kinds without a case pass
  // with no checks.
  static void CreateAlter(TZDBExprValidater& V, TZDBExprToken& S) {
    switch (S.TokenID) {
      case okDatabase:
        Strings(V, S, {1, 3, 4});
        return;
      case okFunction:
      case okProcedure:
        Routine(V, Arg(&S, 0));
        V.CheckConstantOption(Arg(&S, 1), kChar);
        V.CheckConstantOption(Arg(&S, 2), kNumeric);
        V.CheckConstantOption(Arg(&S, 3), kChar);
        return;
      case okIndex:
        Strings(V, S, {3});
        return;
      case okJob:
        Job(V, S);
        return;
      case okStore:
        // PORT, COMPRESSION, TIMEOUT and PING are left to the executing layer.
        Strings(V, S, {1, 2, 3, 5, 7, 9, 11, 15, 16});
        return;
      case okMigrator:
      case okWordGenerator:
        Strings(V, S, {2});
        return;
      case okRole:
        Strings(V, S, {1, 2});
        return;
      case okTable:
        Table(V, S);
        return;
      case okTextFilter:
        // Slot 1 is checked as an option only on CREATE; slot 3 is checked for both operators.
        if (S.TokenOperator == toCREATE) Strings(V, S, {1});
        Strings(V, S, {3});
        return;
      case okTextIndex:
        Strings(V, S, {3});
        V.CheckConstantOption(Arg(&S, 4), kInteger);
        return;
      case okTrigger:
        Trigger(V, S);
        return;
      case okUser:
        Strings(V, S, {1, 2, 3});
        return;
      case okView:
        // The view's query is an expression to be validated in full, unlike the literal options
        // that follow it.
        V.ValidateExpr(Arg(&S, 1));
        V.CheckConstantOption(Arg(&S, 3), kChar);
        V.CheckConstantOption(Arg(&S, 4), kNumeric);
        V.CheckConstantOption(Arg(&S, 5), kChar);
        return;
      case okModule:
        Strings(V, S, {1, 2});
        return;
      default:
        return;
    }
  }

  // ---- INSERT, UPDATE, DELETE -------------------------------------------------------------------------
  // The query-shaped token: parameter position and the target table.
  static TZDBExprToken* OpenTarget(TZDBExprValidater& V, TZDBExprToken& S) {
    // First step of INSERT, UPDATE and DELETE: column references and conditions are validated
    // against the target bound here. A null result means there is no query token, and the callers
    // then do nothing.
    TZDBExprToken* query = Arg(&S, 0);
    if (query == nullptr) return nullptr;
    // A negative position is raised to 0; a position already set is kept.
    if (TZDBExprToken* params = Arg(query, 0); params != nullptr && params->Position < 0) params->Position = 0;
    TZDBExprToken* target = Arg(Arg(query, 6), 0);
    if (target != nullptr) {
      // The order matters: the referenced database is opened, then the name is bound as a table
      // reference, then the expression is told of the table. UnlockStatement closes the database
      // again under the same null test, so the two must stay paired.
      if (V.GetExpr() != nullptr) V.GetExpr()->OpenReferencedDatabase(target);
      V.BindCatalogReference(target, ttTABLEREF);
      if (V.GetExpr() != nullptr) V.GetExpr()->TableFound(target);
    }
    return query;
  }

  static void Where(TZDBExprValidater& V, TZDBExprToken* Query) {
    TZDBExprToken* where = Arg(Query, 7);
    // The list and the index are passed rather than the condition itself, so the callee can work
    // on the slot.
    for (int32_t i = 0; i < Count(where); ++i) V.ValidateStatementCondition(where, i);
    // Runs once, after the whole list has been validated. UnlockStatement looks for conditions
    // under the target and its joins as well as in slot 7.
    V.PlaceStatementConditions(Query);
  }

  // Settles the column list first, since its length is the measure for the values. Then either the
  // source query in slot 4 is checked, or the value rows in slot 3.
  static void Insert(TZDBExprValidater& V, TZDBExprToken& S) {
    TZDBExprToken* query = OpenTarget(V, S);
    if (query == nullptr) return;
    // Guarantees that slots 0 to 7 exist before slot 2 may be filled below.
    if (query->GetNumArguments() < 8) query->SetNumArguments(8);
    TZDBExprToken* columns = Arg(query, 2);
    if (columns == nullptr) {
      columns = new TZDBExprToken();
      columns->TokenType = ttCLAUSE;
      query->SetArgument(2, columns);
      columns->UpperToken = query;
    }
    // A missing list and an empty one are treated alike: both are filled from the target table,
    // which OpenTarget has bound by now. Without an expression object the list stays empty and the
    // expected number of values is 0.
    if (Count(columns) == 0 && V.GetExpr() != nullptr) V.GetExpr()->ExpandTableColumns(Arg(Arg(query, 6), 0), columns);
    for (int32_t i = 0; i < Count(columns); ++i) {
      if (columns->GetArgument(i) == nullptr) V.RaiseExpectedKinds(columns, {ttCOLUMNREF});
      // The parent link is set before validation, for columns that were written as well as for
      // those just added by the expansion.
      columns->GetArgument(i)->UpperToken = columns;
      V.ValidateExpr(columns->GetArgument(i));
    }
    // Counted after the expansion, so INSERT without a column list expects one value for each
    // column that the expansion added.
    const int32_t targets = Count(columns);
    static const char16_t* const kCountMismatch = u"the number of INSERT values does not match the number of columns";

    if (TZDBExprToken* source = Arg(query, 4)) {
      V.ValidateExpr(source);
      // Validation may leave a different token in the slot, so the source is fetched again before
      // its select list is read.
      source = Arg(query, 4);
      TZDBExprToken* select = Arg(source, 2);
      TZDBExprTokens visible;
      for (int32_t i = 0; i < Count(select); ++i) {
        if (!select->GetArgument(i)->Hidden) visible.push_back(select->GetArgument(i));
      }
      // Only visible columns count: for three target columns, a select of four with one hidden
      // passes. The error points at the first visible expression, or at the source if nothing is
      // visible.
      if (static_cast<int32_t>(visible.size()) != targets)
        V.RaiseInvalid(visible.empty() ? source : Arg(visible[0], 0), kCountMismatch);
      for (int32_t i = 0; i < targets; ++i) {
        // The value to compare is the expression under the select column, or the column token
        // itself if it has no argument. Indexing is within range because both counts were found
        // equal above.
        TZDBExprToken* value = Arg(visible[static_cast<size_t>(i)], 0) != nullptr ? Arg(visible[static_cast<size_t>(i)], 0)
                                                                                 : visible[static_cast<size_t>(i)];
        CheckAssignment(V, columns->GetArgument(i), value);
      }
      return;
    }

    TZDBExprToken* rows = Arg(query, 3);
    const TZDBTokenOperator saved = V.ParamOperator;
    // Parameters inside the value rows are validated under this operator. The validator is shared
    // with the code that follows, so the previous value is put back on the normal path and on an
    // exception.
    V.ParamOperator = toINPUTOUTPUT;
    try {
      for (int32_t r = 0; r < Count(rows); ++r) {
        TZDBExprToken* row = rows->GetArgument(r);
        if (row == nullptr) continue;
        V.CheckKind(row, {ttROWVALUE});
        V.ValidateExpr(row);
        // Each row is measured on its own: with three columns, (1, 2) is refused even if the rows
        // before it had three values.
        if (row->GetNumArguments() != targets) V.RaiseInvalid(row, kCountMismatch);
        for (int32_t i = 0; i < targets; ++i) {
          // A null entry counts towards the length of the row, but there is no value to check
          // against the column.
          if (row->GetArgument(i) != nullptr) CheckAssignment(V, columns->GetArgument(i), row->GetArgument(i));
        }
      }
    } catch (...) {
      V.ParamOperator = saved;
      throw;
    }
    V.ParamOperator = saved;
  }

  // Targets and values are parallel lists matched by index. Each target is validated before its
  // value, and the conditions come last.
  static void Update(TZDBExprValidater& V, TZDBExprToken& S) {
    TZDBExprToken* query = OpenTarget(V, S);
    if (query == nullptr) return;
    TZDBExprToken* targets = Arg(query, 2);
    TZDBExprToken* values = Arg(query, 3);
    for (int32_t i = 0; i < Count(targets); ++i) {
      TZDBExprToken* target = targets->GetArgument(i);
      if (target == nullptr) continue;
      V.ValidateExpr(target);
      // Fetched again after validation, so the kind test and the assignment check see the token
      // now in the list.
      target = targets->GetArgument(i);
      if (target->TokenType == ttROWVALUE) {
        // A target can be a row of columns. Its members must each be a column reference, so an
        // expression such as a + 1 inside the row is refused.
        for (int32_t m = 0; m < target->GetNumArguments(); ++m) V.CheckKind(target->GetArgument(m), {ttCOLUMNREF});
      } else {
        V.CheckKind(target, {ttCOLUMNREF});
      }
      TZDBExprToken* value = Arg(values, i);
      if (value == nullptr) continue;
      V.ValidateExpr(value);
      // The value is read from the list again because the local pointer was taken before
      // validation.
      CheckAssignment(V, target, values->GetArgument(i));
    }
    Where(V, query);
  }

  static void Delete(TZDBExprValidater& V, TZDBExprToken& S) {
    if (TZDBExprToken* query = OpenTarget(V, S)) Where(V, query);
  }

  // ---- Administration ---------------------------------------------------------------------------------
  static void Backup(TZDBExprValidater& V, TZDBExprToken& S) {
    V.CheckConstantOption(Arg(&S, 4), kChar);
    V.CheckConstantOption(Arg(&S, 5), kInteger);
  }

  static void Compare(TZDBExprValidater& V, TZDBExprToken& S) {
    NonEmpty(V, Arg(&S, 2), u"the statement termination character cannot be empty");
  }

  static void Migrate(TZDBExprValidater& V, TZDBExprToken& S) {
    const TZDBExprToken* params = Arg(&S, 1);
    for (int32_t i = 0; i < Count(params); ++i) {
      TZDBExprToken* param = params->GetArgument(i);
      if (param == nullptr) continue;
      // For a parameter with a right-hand token, that token is the value; otherwise the parameter
      // itself is tested. Only the kind is checked, so a literal of any type is accepted.
      TZDBExprToken* value = param->GetRightToken();
      V.CheckKind(value != nullptr ? value : param, {ttCONST});
    }
  }

  static void ImportExport(TZDBExprValidater& V, TZDBExprToken& S) {
    NonEmpty(V, Arg(&S, 5), u"the delimiter character cannot be empty");
    NonEmpty(V, Arg(&S, 6), u"the quote character cannot be empty");
    V.CheckConstantOption(Arg(&S, 7), kChar);
    // The token in slot 8 is a string literal itself and can carry two more string literals as
    // arguments, so all three are checked.
    if (TZDBExprToken* time = Arg(&S, 8)) {
      V.CheckConstantOption(time, kChar);
      V.CheckConstantOption(Arg(time, 0), kChar);
      V.CheckConstantOption(Arg(time, 1), kChar);
    }
    NonEmpty(V, Arg(&S, 9), u"the decimal character cannot be empty");
    // Here the token only holds the two literals, so it is not checked itself.
    if (TZDBExprToken* boolean = Arg(&S, 10)) {
      V.CheckConstantOption(Arg(boolean, 0), kChar);
      V.CheckConstantOption(Arg(boolean, 1), kChar);
    }
    if (TZDBExprToken* rows = Arg(&S, 12)) {
      // A unary expression is allowed beside a plain literal, which CheckConstantOption would
      // refuse. The kind is therefore tested separately before validation, and the type afterwards
      // on the token read again from the slot.
      V.CheckKind(rows, {ttCONST, ttUNARY});
      V.ValidateExpr(rows);
      CheckType(V, Arg(&S, 12), kInteger);
    }
  }

  static void Reset(TZDBExprValidater& V, TZDBExprToken& S) {
    if (S.TokenID == okServerSessionStatistics) V.CheckConstantOption(Arg(&S, 0), kInteger);
  }

  static void Session(TZDBExprValidater& V, TZDBExprToken& S) { V.CheckConstantOption(Arg(&S, 0), kInteger); }
};

}  // namespace

// Connects statement operators with their handlers. Handlers registered for two operators either
// treat both alike or test TokenOperator themselves. An operator not listed gets no entry from
// this function.
void TZDBExprValidater::InstallStatementRules() {
  SetStatementEntry(toCREATE, TStatementRules::CreateAlter);
  SetStatementEntry(toALTER, TStatementRules::CreateAlter);
  SetStatementEntry(toINSERT, TStatementRules::Insert);
  SetStatementEntry(toUPDATE, TStatementRules::Update);
  SetStatementEntry(toDELETE, TStatementRules::Delete);
  SetStatementEntry(toBACKUPDB, TStatementRules::Backup);
  SetStatementEntry(toSAVEDBUPDATES, TStatementRules::Backup);
  SetStatementEntry(toCOMPAREDB, TStatementRules::Compare);
  SetStatementEntry(toMIGRATEDB, TStatementRules::Migrate);
  SetStatementEntry(toIMPORTTABLE, TStatementRules::ImportExport);
  SetStatementEntry(toEXPORTTABLE, TStatementRules::ImportExport);
  SetStatementEntry(toRESET, TStatementRules::Reset);
  SetStatementEntry(toDISCONNECTSESSION, TStatementRules::Session);
  SetStatementEntry(toREMOVESESSION, TStatementRules::Session);
}

// Null passes, which makes options optional for the callers. The kind is tested before validation,
// so a column reference or a call is refused as an option instead of being resolved, and the type
// is tested last.
void TZDBExprValidater::CheckConstantOption(TZDBExprToken* Option, const TZDBTypeSets& Sets) {
  if (Option == nullptr) return;
  CheckKind(Option, {ttCONST});
  ValidateExpr(Option);
  CheckType(*this, Option, Sets);
}

// ---- Unlocking --------------------------------------------------------------------------------------------

void TZDBExprValidater::UnlockStatement(TZDBExprToken* Statement) {
  // Statement must not be null. The expressions visited mirror those the handlers validate, such
  // as routines, conditions, queries and values; literal options of CREATE and ALTER are not
  // visited. A handler that gains a new expression slot in these statements needs a matching visit
  // here.
  switch (Statement->TokenOperator) {
    case toCREATE:
    case toALTER:
      switch (Statement->TokenID) {
        case okFunction:
        case okJob:
        case okProcedure:
          UnlockExpr(Arg(Statement, 0));
          return;
        case okTrigger:
          UnlockExpr(Arg(Statement, 0));
          UnlockExpr(Arg(Arg(Statement, 4), 0));
          return;
        case okTable:
          // Only CREATE can have a source query in slot 1, matching the test in Table.
          if (Statement->TokenOperator == toCREATE) UnlockExpr(Arg(Arg(Statement, 1), 0));
          return;
        case okView:
          UnlockExpr(Arg(Statement, 1));
          return;
        default:
          return;
      }
    case toDELETE:
    case toINSERT:
    case toUPDATE: {
      TZDBExprToken* query = Arg(Statement, 0);
      if (query == nullptr) return;
      if (TZDBExprToken* target = Arg(Arg(query, 6), 0)) {
        // Conditions can hang on the target itself or on its joins, where each join is a list of
        // its own, hence the nested loop.
        const TZDBExprToken* conditions = Arg(target, 1);
        for (int32_t c = 0; c < Count(conditions); ++c) UnlockExpr(conditions->GetArgument(c));
        const TZDBExprToken* joins = Arg(target, 2);
        for (int32_t j = 0; j < Count(joins); ++j) {
          const TZDBExprToken* join = joins->GetArgument(j);
          for (int32_t c = 0; c < Count(join); ++c) UnlockExpr(join->GetArgument(c));
        }
        // Comes after the target's conditions have been unlocked and undoes the opening done in
        // OpenTarget.
        if (FExpr != nullptr) FExpr->CloseReferencedDatabase(target);
      }
      const TZDBExprToken* where = Arg(query, 7);
      for (int32_t i = 0; i < Count(where); ++i) UnlockExpr(where->GetArgument(i));
      if (Statement->TokenOperator == toINSERT) {
        // Both sources are tried, the query in slot 4 and the rows in slot 3; a missing row list
        // simply has a count of zero.
        UnlockExpr(Arg(query, 4));
        const TZDBExprToken* rows = Arg(query, 3);
        for (int32_t i = 0; i < Count(rows); ++i) UnlockExpr(rows->GetArgument(i));
      } else if (Statement->TokenOperator == toUPDATE) {
        const TZDBExprToken* values = Arg(query, 3);
        for (int32_t i = 0; i < Count(values); ++i) UnlockExpr(values->GetArgument(i));
      }
      return;
    }
    default:
      // Other statements have no special layout here, so their direct arguments are unlocked in
      // order.
      for (int32_t i = 0; i < Statement->GetNumArguments(); ++i) UnlockExpr(Statement->GetArgument(i));
      return;
  }
}

}  // namespace zdb
