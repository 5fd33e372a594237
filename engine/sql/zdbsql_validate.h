#pragma once
// TZDBExprValidater: the second stage of compiling SQL text. It walks the parser's token tree once,
// binds every name and fixes the type of every node, so that the builder and the evaluators work on a
// fully typed tree. The first semantic error ends the walk; it is raised as error 700 through the bound
// expression's RaiseCompileError at the first-positioned token of the offending expression.
//
// The validator knows no catalog: whatever depends on stored objects is asked of the compiled
// expression being validated, through its hooks (ResolveReference, TableHasColumn, the default table
// name...). The type rules of operators, predicates and functions live in the type-rule files; they
// call back into the validator through the services below (validate an operand, raise an error, type a
// dynamic parameter).
//
// States: Initialize binds one expression and remembers the one bound before; Validate and Unlock
// always go back to the remembered one, also when an error escapes, so a compilation nested inside a
// hook works when bracketed by its own Initialize and Validate or Unlock. One level is remembered.
//
// Rewrites made in place: dynamic parameters ("?") become entries of the statement's parameter list
// (argument 0 of its outermost query, named Parameter1, Parameter2, ... in text order); with
// TransformBooleans, a Boolean-valued term of a condition becomes "term = TRUE".
//
// Threads: no locks; one compilation at a time per validator (one per session manager).

#include <array>
#include <cstdint>
#include <initializer_list>

#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_typerules.h"

namespace zdb {

class TZDBExprValidater;

// One rule of the statement and control tables: checks a statement or a control statement node.
using TZDBValidateEntry = void (*)(TZDBExprValidater& Validater, TZDBExprToken& Token);

class TZDBExprValidater : public TZDBTypeRuleHost {
 public:
  static constexpr int32_t FunctionEntryCount = toLASTFUNCTION - toFIRSTFUNCTION + 1;
  static constexpr int32_t StatementEntryCount = toLASTSTATEMENT - toFIRSTSTATEMENT + 1;
  static constexpr int32_t ControlEntryCount = toLASTCONTROL - toFIRSTCONTROL + 1;

  // StandardNullBehavior: a NULL constant operand of a binary operator must satisfy the operand checks
  // itself; without it the constant takes the other operand's type for the checks.
  explicit TZDBExprValidater(bool StandardNullBehavior);
  ~TZDBExprValidater() override = default;
  TZDBExprValidater(const TZDBExprValidater&) = delete;
  TZDBExprValidater& operator=(const TZDBExprValidater&) = delete;

  // Whether the column reference has a text index with a matching collation (asks the expression).
  bool HasTextIndex(TZDBExprToken* ColumnRef) override;
  bool GetStandardNullBehavior() const override { return FStandardNullBehavior; }

  // ---- Entry points ------------------------------------------------------------------------------
  // Binds Expr; ParamOperator toINPUT, ParamNum 1, TransformBooleans off. The required type is kept.
  void Initialize(TZDBCompiledExpr* Expr);
  // Validates the bound expression's tree, then rebinds the previous expression.
  void Validate();
  // Releases what validation opened (referenced databases), then rebinds the previous expression.
  void Unlock();

  TZDBCompiledExpr* GetExpr() const { return FExpr; }
  int32_t GetParamNum() const { return FParamNum; }

  // 0: no requirement on a plain expression's result; else it must be assignable to this type.
  int32_t RequiredDataType = 0;
  int32_t RequiredSubType = 0;
  bool TransformBooleans = false;
  // Direction given to new dynamic parameters: toINPUT, toOUTPUT or toINPUTOUTPUT.
  TZDBTokenOperator ParamOperator = toINPUT;

  // ---- Dispatch tables ------------------------------------------------------------------------------
  // Nil entries check nothing. Operators outside the table's range are ignored (set) or nil (get).
  void SetFunctionEntry(TZDBTokenOperator Operator, TZDBFunctionRule Entry);
  void SetStatementEntry(TZDBTokenOperator Operator, TZDBValidateEntry Entry);
  void SetControlEntry(TZDBTokenOperator Operator, TZDBValidateEntry Entry);
  TZDBFunctionRule GetFunctionEntry(TZDBTokenOperator Operator) const;
  TZDBValidateEntry GetStatementEntry(TZDBTokenOperator Operator) const;
  TZDBValidateEntry GetControlEntry(TZDBTokenOperator Operator) const;

  // ---- The walk -------------------------------------------------------------------------------------
  // Validates one expression node by its kind (nil is nothing to do).
  void ValidateExpr(TZDBExprToken* Token);
  // A query: its clauses, names and types; TransformBooleans is off while it runs.
  virtual void ValidateQuery(TZDBExprToken* Query);

  // ---- Messages (all raise error 700 through the bound expression) ---------------------------------
  // "Expected <Sets described> but instead found <text of Token>".
  [[noreturn]] void RaiseExpectedType(TZDBExprToken* Token, const TZDBTypeSets& Sets) override;
  // The same form with a fixed word: "row value", "expression", "column expression", "table name".
  [[noreturn]] void RaiseExpectedThing(TZDBExprToken* Token, const String& Thing) override;
  // The expected-kind form: the kinds' words joined, then " expression".
  [[noreturn]] void RaiseExpectedKinds(TZDBExprToken* Token, std::initializer_list<TZDBTokenType> Kinds);
  // "Invalid expression <text of Token> found, <Reason>".
  [[noreturn]] void RaiseInvalid(TZDBExprToken* Token, const String& Reason) override;
  // Passes when the token's kind is one of Kinds; otherwise the expected-kind error.
  void CheckKind(TZDBExprToken* Token, std::initializer_list<TZDBTokenType> Kinds) override;
  // The SQL text of a token as the bound expression builds it.
  String TokenText(TZDBExprToken* Token);

  // The word naming a token kind in messages; empty for kinds without one.
  static StringView KindWord(TZDBTokenType Kind);
  // "column name or variable name expression".
  static String DescribeKinds(std::initializer_list<TZDBTokenType> Kinds);

  // ---- Services of the type rules -------------------------------------------------------------------
  void ValidateToken(TZDBExprToken* Token) override { ValidateExpr(Token); }
  // Applies the Boolean rewrite to Token when TransformBooleans is on and the token qualifies.
  void ApplyBooleanRewrite(TZDBExprToken* Token) override;
  // Binds a reference of the expected kind through the expression's ResolveReference.
  void BindCatalogReference(TZDBExprToken* Token, TZDBTokenType Kind) override;
  void OpenReferencedDatabase(TZDBExprToken* Token) override;
  TZDBTokenPtr GetFunctionParam(TZDBExprToken* Function, int32_t Index) override;

  // ---- Bindings -------------------------------------------------------------------------------------
  // A routine parameter named like Token; binds it. Not found: error when RaiseError, else false.
  bool BindParameter(TZDBExprToken* Token, bool RaiseError);
  // A declared variable or array of the enclosing blocks; binds it and sets the reference's kind.
  bool BindVariable(TZDBExprToken* Token, bool RaiseError);
  void BindCursor(TZDBExprToken* Token);
  void BindStatement(TZDBExprToken* Token);
  // The block or loop that ITERATE, LEAVE or RETRY (a ttCONTROL) refers to, into its SourceToken.
  void BindLabel(TZDBExprToken* Control);
  // COLLATE clauses of a reference: binds them; the token takes the collation of argument 1's.
  void ResolveCollation(TZDBExprToken* Token);

  // ---- Statements, routines and procedural statements (zdbsql_validate_stmt.cpp, _control.cpp) -----
  // A routine (function, procedure, script, job, trigger): parameters, result, body.
  void ValidateRoutine(TZDBExprToken* Routine);
  // A BEGIN block: declarations, statements, final RETURN, exception part.
  void ValidateBlock(TZDBExprToken* Block);
  // One procedural statement (ttCONTROL) through the control table.
  void ValidateControl(TZDBExprToken* Control);
  // A statement option that must be a literal of the given class; nil passes.
  void CheckConstantOption(TZDBExprToken* Option, const TZDBTypeSets& Sets);
  // Argument Index of Holder as a condition (WHERE of a statement: Boolean rewrite, NOT pushed in).
  void ValidateStatementCondition(TZDBExprToken* Holder, int32_t Index) { ValidateCondition(Holder, Index); }
  // Moves single-table WHERE conditions of a statement onto its tables.
  void PlaceStatementConditions(TZDBExprToken* Query) { PlaceConditions(Query); }
  // What SET and FETCH may assign to (Value nil: no value to compare with).
  void CheckAssignmentTarget(TZDBExprToken* Target, TZDBExprToken* Value);
  // The unlock counterparts.
  void UnlockStatement(TZDBExprToken* Statement);
  void UnlockRoutine(TZDBExprToken* Routine);
  void UnlockBlock(TZDBExprToken* Block);
  void UnlockControl(TZDBExprToken* Control);

 protected:
  void ValidateColumnRef(TZDBExprToken* Token);
  // Binds an unbound column reference to the FROM table of the nearest query scope that has it,
  // marking the queries it passes on the way out as correlated.
  void BindColumnToQueryScope(TZDBExprToken* Token);
  void ValidateDynParamRef(TZDBExprToken* Token);
  void ValidateConstant(TZDBExprToken* Token);
  // Query validation (zdbsql_validate_query.cpp).
  void ValidateFromClause(TZDBExprToken* Query, TZDBExprToken* From);
  // Validates argument Index of Holder as a condition (Boolean rewrite on, must be Boolean, NOT
  // pushed inward; the result replaces the argument).
  void ValidateCondition(TZDBExprToken* Holder, int32_t Index);
  // Char and Byte select expressions: no length gives 60, over the declared maximum a large object.
  void FitSelectExpression(TZDBExprToken* Expr);
  // Names the column, checks NULL and DISTINCT large objects, and gives it its expression's type.
  void FinishSelectColumn(TZDBExprToken* Select, TZDBExprToken* Column);
  // Sets FHasAggregates and FHasColumns from the select list and checks FROM and GROUP BY for them.
  void CheckClauseRequirements(TZDBExprToken* Query);
  void ValidateSetOperation(TZDBExprToken* Query, TZDBExprToken* Next);
  // A set-operation member: hidden columns for what the lead's ORDER BY sorts by.
  void CheckLeadOrderBy(TZDBExprToken* Member);
  // Binds a GROUP BY or ORDER BY item to the select column computing its expression, adding a hidden
  // one when none does.
  void BindItemToSelectColumn(TZDBExprToken* Query, TZDBExprToken* Item, bool MatchNames, bool OnlyCheck);
  // Turns Node into a reference to the select column computing it (a hidden one when none does).
  void BindExprToSelectColumn(TZDBExprToken* Query, TZDBExprToken* Node);
  // Aggregates of a select expression (Whole: Node is the whole expression) or of HAVING: bound to
  // select columns, with the running parts of AVG, RUNSUM and STDDEV added.
  void ResolveAggregates(TZDBExprToken* Query, TZDBExprToken* Node, bool Having, bool SelectHasAggregate, bool Whole);
  // Moves single-table conditions of WHERE and of the joins onto the tables they filter.
  void PlaceConditions(TZDBExprToken* Query);
  // What remains where the condition stood (nil when all of it was placed).
  TZDBExprToken* PlaceWhereCondition(TZDBExprToken* Query, TZDBExprToken* Condition);
  TZDBExprToken* PlaceJoinCondition(TZDBExprToken* Query, TZDBExprToken* Condition, TZDBTokenOperator Join, bool Or);
  // Moves the condition onto its table (or WHERE) by the join it comes from (toNONE: WHERE); false
  // when it stays.
  bool PlaceCondition(TZDBExprToken* Query, TZDBExprToken* Condition, TZDBTokenOperator From);
  void ValidateProceduralRef(TZDBExprToken* Token);
  void UnlockExpr(TZDBExprToken* Token);
  // The type of the token from what its SourceToken is bound to (a variable, array or parameter).
  void TakeBoundType(TZDBExprToken* Token);

 private:
  [[noreturn]] void RaiseAt(const TZDBExprToken* At, const String& Message);
  // Fill the statement and control tables.
  void InstallStatementRules();
  void InstallControlRules();
  // Declarations of a block: types, then duplicates and the result cursor.
  void ValidateDeclarations(TZDBExprToken* Block);

  TZDBCompiledExpr* FLastExpr = nullptr;
  TZDBCompiledExpr* FExpr = nullptr;
  bool FStandardNullBehavior;
  std::array<TZDBFunctionRule, FunctionEntryCount> FFunctionsTable{};
  std::array<TZDBValidateEntry, StatementEntryCount> FStatementsTable{};
  std::array<TZDBValidateEntry, ControlEntryCount> FControlsTable{};
  int32_t FParamNum = 1;
  // Clause requirements of the query being validated.
  bool FHasAggregates = false;
  bool FHasColumns = false;
};

}  // namespace zdb
