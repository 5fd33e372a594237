#pragma once
// TZDBExprBuilder: writes a token tree back as SQL text. Catalog objects store their definitions as
// the text built from their compiled trees, so that text must parse again to the same tree; the query
// planner writes queries, conditions and data-manipulation statements into execution plans, with an
// annotation after each optimised condition; validation messages quote expressions through it.
//
// Use: set the options, build one or more trees (the text accumulates), read GetExpressionLiteral,
// ClearExpr. Names are always written in double quotes with embedded quotes doubled; constants as
// literals of their type. Parameter values (IncludeParameterValues) of a password slot of a
// statement are written as a mask, never as the value.
//
// Threads: one builder per session manager or configuration, one caller at a time.

#include <cstdint>

#include "engine/foundation/zdbstring_builder.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBExprBuilder {
 public:
  TZDBExprBuilder() = default;
  TZDBExprBuilder(const TZDBExprBuilder&) = delete;
  TZDBExprBuilder& operator=(const TZDBExprBuilder&) = delete;

  // The literal written instead of a password parameter's value.
  static constexpr char16_t PasswordMask[] = u"'********'";

  // Write the current value of a dynamic parameter instead of "?".
  bool IncludeParameterValues = false;
  // Write the optimisation annotation after each condition.
  bool IncludePlan = false;
  // Row or key counts and estimated costs in the annotations.
  bool IncludePlanCosts = false;
  // -1: no indentation; L >= 0: L + 1 times three blanks after every new line.
  int32_t IndentationLevel = -1;
  // A new line is CR LF; otherwise one blank.
  bool IncludeLineBreaks = false;

  // A ttQUERY token.
  void BuildQuery(const TZDBExprToken* Token, bool NoLineBreaks);
  // INSERT, UPDATE, DELETE statements: a ttDYNSTATEMENT whose argument 0 is the query-shaped body.
  void BuildInsert(const TZDBExprToken* Token);
  void BuildUpdate(const TZDBExprToken* Token);
  void BuildDelete(const TZDBExprToken* Token);
  // Every other statement the grammar builds (CREATE, ALTER, DROP, RENAME, GRANT, BACKUP, IMPORT...),
  // without its terminator. A password written as a constant shows as the mask when plans or
  // parameter values are included (text meant for plans and logs).
  void BuildDefinition(const TZDBExprToken* Token);
  // A BEGIN block (ttBLOCK toNAMED), a statement list (ttBLOCK toNONE) or one procedural statement
  // (ttCONTROL). The statements inside a block or list are each followed by the terminator; the
  // outermost block or statement is written without one, like every statement.
  void BuildControl(const TZDBExprToken* Token);
  // The text of a stored routine as its entry reads it: FUNCTION, PROCEDURE, SCRIPT, JOB or TRIGGER
  // with its parameters, result, external module or body.
  void BuildRoutine(const TZDBExprToken* Token);
  // Nil writes nothing; INSERT, UPDATE and DELETE as above, any other ttDYNSTATEMENT by
  // BuildDefinition; blocks and procedural statements by BuildControl; a routine entry's tree by
  // BuildRoutine; anything else is an expression.
  void BuildStatement(const TZDBExprToken* Token);
  // Any expression token; a query in it is written on one line.
  void BuildExpr(const TZDBExprToken* Token);

  String GetExpressionLiteral() const { return FStringBuilder.ToString(); }
  StringView ExpressionView() const { return FStringBuilder.View(); }
  void ClearExpr() { FStringBuilder.SetLength(0); }

  // The literal of a constant text of the given type ('it''s', X'0A', DATE '2024-01-31',
  // INTERVAL '1 02:03:04' DAY TO SECOND, or the text itself for numbers, TRUE, NULL).
  static String Literal(int32_t DataType, int32_t SubType, StringView Text);

 private:
  void Append(StringView Text) { FStringBuilder.Append(Text); }
  void NewLine();
  void WriteName(const String& Name);
  void WriteQualifiedName(const TZDBExprToken& Token);
  void WriteBareName(const String& Name);
  void WriteConstant(const TZDBExprToken& Token);
  void WriteParameter(const TZDBExprToken& Token);
  void WriteTableRef(const TZDBExprToken& Token);
  void WriteColumnRef(const TZDBExprToken& Token);
  void WriteColumnSuffixes(const TZDBExprToken& Token);
  void WriteDataType(const TZDBExprToken& Token);
  void WriteBinary(const TZDBExprToken& Token);
  void WritePredicate(const TZDBExprToken& Token);
  void WriteFunction(const TZDBExprToken& Token);
  void WriteCast(const TZDBExprToken& Token);
  void WriteCase(const TZDBExprToken& Token);
  void WriteArguments(const TZDBExprToken& Token, int32_t First, StringView Separator);
  void WriteAnnotation(const TZDBExprToken& Token);
  void WriteHint(const TZDBExprToken& Token);
  void WriteFromClause(const TZDBExprToken* From);
  void WriteWhere(const TZDBExprToken* From, const TZDBExprToken* Where);
  void WriteColumnRefList(StringView Keyword, const TZDBExprToken* Clause);
  void WriteOption(const TZDBExprToken& Option);
  void BuildExprWithoutPlan(const TZDBExprToken* Token);
  // An operand that needs parentheses when it binds less tightly than Lowest.
  void BuildOperand(const TZDBExprToken* Operand, int32_t Lowest, bool WithPlan);
  void WriteFormatClauses(const TZDBExprToken& Token, int32_t First);

  // Definitions and administration (zdbsql_builder_def.cpp).
  void Word(StringView Words);
  void WriteSlot(StringView Words, const TZDBExprToken* Value);
  void WriteSecret(const TZDBExprToken* Value);
  void WriteObjectName(const TZDBExprToken* Name);
  void WriteTableName(const TZDBExprToken* Table, const String& DefaultDatabase);
  void WriteNameList(const TZDBExprToken* List, bool Parenthesised);
  void WriteTablesList(const TZDBExprToken* List, const TZDBExprToken* Database);
  void WriteColumnDefinition(const TZDBExprToken& Column);
  void WriteValueClause(const TZDBExprToken& Clause);
  void WriteConstraint(const TZDBExprToken& Constraint, bool TableLevel);
  void WriteConstraintBody(const TZDBExprToken& Constraint);
  void WriteErrorCode(const TZDBExprToken* Clause);
  void WriteTableElement(const TZDBExprToken& Element);
  void WriteAlterAction(const TZDBExprToken& Action);
  void WriteTableOptions(const TZDBExprToken& Statement);
  void WriteCreateOrAlter(const TZDBExprToken& Statement);
  void WriteStoreBody(const TZDBExprToken& Statement);
  void WriteIndexBody(const TZDBExprToken& Statement);
  void WriteJobStatement(const TZDBExprToken& Statement);
  void WriteJobSchedule(const TZDBExprToken& Statement);
  void WriteTriggerStatement(const TZDBExprToken& Statement);
  void WriteRoutineStatement(const TZDBExprToken& Statement);
  void WriteDropOrRename(const TZDBExprToken& Statement);
  void WriteGrant(const TZDBExprToken& Statement);
  void WriteTransfer(const TZDBExprToken& Statement);
  void WriteAdministration(const TZDBExprToken& Statement);

  // Procedural code and routines (zdbsql_builder_block.cpp).
  void WriteBlock(const TZDBExprToken& Block);
  void WriteStatementList(const TZDBExprToken* List);
  void WriteTerminated(const TZDBExprToken& Statement);
  void WriteControl(const TZDBExprToken& Control);
  void WriteDeclare(const TZDBExprToken& Declare);
  void WriteBranches(const TZDBExprToken& Control, StringView Word);
  void WriteFetch(const TZDBExprToken& Fetch);
  void WriteUsing(const TZDBExprToken* Values);
  void WriteParameterList(const TZDBExprToken* List);
  void WriteRoutineParts(const TZDBExprToken& Routine);

  TZDBStringBuilder FStringBuilder;
};

}  // namespace zdb
