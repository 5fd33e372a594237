// Statement entry: the dispatch of a whole statement on its first word, and the query statement.
//
// The statement table maps each statement word's operator to its routine; BindStatementRoutines is
// the one place where a word gets its routine. Words of the keyword list that have no routine yet
// are refused like any unknown word.

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

constexpr StringView kStatementWords =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, "
    u"MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
    u"SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

}  // namespace

void TZDBExprParser::BindStatementRoutines() {
  struct TBinding {
    TZDBTokenOperator Operator;
    TStatementRoutine Routine;
  };
  using P = TZDBExprParser;
  const TBinding bindings[] = {
      {toSELECT, &P::ParseQueryStatement},   // SELECT and TABLE
      {toINSERT, &P::ParseInsertStatement},
      {toUPDATE, &P::ParseUpdateStatement},
      {toDELETE, &P::ParseDeleteStatement},  // DELETE FROM; DELETE FILE goes to toDELETEFILE's routine
  };
  for (const TBinding& b : bindings) SetStatementRoutine(b.Operator, b.Routine);
}

void TZDBExprParser::SetStatementRoutine(TZDBTokenOperator Operator, TStatementRoutine Routine) {
  if (Operator < toFIRSTSTATEMENT || Operator > toLASTSTATEMENT) return;
  FStatementsTable[static_cast<size_t>(Operator - toFIRSTSTATEMENT)] = Routine;
}

TZDBTokenPtr TZDBExprParser::ParseStatement(TZDBParseOptions ParseOptions) {
  // A quoted identifier is never a keyword, so "SELECT" in double quotes starts no statement.
  const TZDBTokenOperator op = FToken == tkIdentifier ? LookupStatementName() : toNONE;
  const TStatementRoutine routine =
      op == toNONE ? nullptr : FStatementsTable[static_cast<size_t>(op - toFIRSTSTATEMENT)];
  if (routine == nullptr) RaiseUnknownStatement();
  TZDBTokenPtr statement = (this->*routine)(ParseOptions);
  const Char term = FExpr != nullptr ? FExpr->LineTerm : u';';
  if (ParseOptions.Has(poRequireLineTerm))
    SkipChar(term);
  else
    AcceptChar(term);
  if (FToken != tkEnd) RaiseExpected(u"end of expression");
  CheckTreeHeight(statement.get());
  return statement;
}

void TZDBExprParser::RaiseUnknownStatement() { RaiseExpected(kStatementWords); }

TZDBTokenPtr TZDBExprParser::ParseQueryStatement(TZDBParseOptions Flags) {
  if (!Flags.Has(poAllowQueries)) RaiseInvalidExpression(u"query expression not allowed");
  return ParseQuery(Flags);
}

}  // namespace zdb
