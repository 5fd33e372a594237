// INSERT, UPDATE and DELETE FROM. Each is a ttDYNSTATEMENT whose argument 0 is a query-shaped token,
// so that later stages treat the target table, the column lists, the values, the source query and the
// WHERE condition like a query's FROM table, select list and WHERE clause:
//   0, 1  empty clauses
//   2     INSERT: target columns; UPDATE: SET targets          (empty slot for DELETE)
//   3     INSERT: VALUES rows;    UPDATE: SET values, by position (empty slot for DELETE)
//   4     INSERT: the source query, or empty
//   5     empty
//   6     a clause holding the target table (ttTABLEREF with an empty slot and two empty clauses,
//         the shape of a FROM item)
//   7     UPDATE, DELETE: a clause holding the WHERE condition, or empty (INSERT has no slot 7)

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// The query-shaped token with slots 0 and 1 in place, attached to the statement at once so that an
// error frees it with the statement.
TZDBExprToken& AddStatementQuery(TZDBExprParser& Parser, TZDBExprToken& Statement) {
  TZDBTokenPtr query = Parser.NewToken(ttQUERY, toNONE);
  query->AddArgument(Parser.NewClause(toNONE).release());
  query->AddArgument(Parser.NewClause(toNONE).release());
  TZDBExprToken& result = *query;
  Statement.AddArgument(query.release());
  return result;
}

// Slot 6: the target table in a clause; UPDATE and DELETE take an optional correlation name.
void AddTargetTable(TZDBExprParser& Parser, TZDBExprToken& Query, TZDBParseOptions Flags, bool WithCorrelation) {
  TZDBExprToken& from = *Query.GetArgument(Query.GetNumArguments() - 1);
  TZDBTokenPtr table = Parser.ParseTableName(Flags);
  table->AddArgument(nullptr);
  table->AddArgument(Parser.NewClause(toNONE).release());
  table->AddArgument(Parser.NewClause(toNONE).release());
  TZDBExprToken& target = *table;
  from.AddArgument(table.release());
  if (WithCorrelation) Parser.ParseCorrelationName(target, false);
}

}  // namespace

TZDBTokenPtr TZDBExprParser::ParseInsertStatement(TZDBParseOptions Flags) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toINSERT);
  NextToken();
  SkipKeyword(u"INTO");
  TZDBExprToken& query = AddStatementQuery(*this, *statement);
  TZDBExprToken* columns = NewClause(toNONE).release();
  query.AddArgument(columns);
  TZDBExprToken* values = NewClause(toNONE).release();
  query.AddArgument(values);
  query.AddArgument(nullptr);  // 4 source query
  query.AddArgument(nullptr);  // 5
  query.AddArgument(NewClause(toNONE).release());
  AddTargetTable(*this, query, Flags, false);

  // "(" SELECT starts a parenthesised source query, not a column list.
  if (FToken == u'(' && !PeekKeyword(u"SELECT")) {
    NextToken();
    do {
      // The column routine takes whatever token stands there as the name.
      if (!IsNameToken()) RaiseExpected(u"column name");
      columns->AddArgument(ParseColumnReference(TZDBParseOptions{poAllowTableQualifier}).release());
    } while (AcceptChar(u','));
    SkipChar(u')');
  }

  if (AcceptKeyword(u"VALUES")) {
    const TZDBParseOptions rowFlags = Flags + poAllowParameters + poAllowRowValues + poForceRowValues;
    do {
      values->AddArgument(ParsePrimary(rowFlags).release());
    } while (AcceptChar(u','));
  } else if (FToken == u'(' || IsKeyword(u"SELECT")) {
    const bool parenthesized = AcceptChar(u'(');
    TZDBTokenPtr source = ParseQuery(Flags - poAllowInto);
    if (parenthesized) {
      source->Parentheses = true;
      SkipChar(u')');
    }
    query.SetArgument(4, source.release());
  } else {
    RaiseExpected(u"VALUES, SELECT");
  }
  return statement;
}

TZDBTokenPtr TZDBExprParser::ParseUpdateStatement(TZDBParseOptions Flags) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toUPDATE);
  NextToken();
  TZDBExprToken& query = AddStatementQuery(*this, *statement);
  TZDBExprToken* targets = NewClause(toNONE).release();
  query.AddArgument(targets);
  TZDBExprToken* values = NewClause(toNONE).release();
  query.AddArgument(values);
  query.AddArgument(nullptr);  // 4
  query.AddArgument(nullptr);  // 5
  query.AddArgument(NewClause(toNONE).release());
  AddTargetTable(*this, query, Flags, true);

  SkipKeyword(u"SET");
  const TZDBParseOptions targetFlags{poAllowTableQualifier, poAllowRowValues};
  const TZDBParseOptions valueFlags = Flags + poAllowRowValues + poAllowParameters;
  do {
    targets->AddArgument(ParsePrimary(targetFlags).release());
    SkipChar(u'=');
    values->AddArgument(ParseOr(valueFlags).release());
  } while (AcceptChar(u','));
  AddWhereSlot(query, Flags);
  return statement;
}

TZDBTokenPtr TZDBExprParser::ParseDeleteStatement(TZDBParseOptions Flags) {
  if (PeekKeyword(u"FILE")) {
    // The file command shares the word; its routine takes DELETE FILE itself.
    const TStatementRoutine routine = FStatementsTable[static_cast<size_t>(toDELETEFILE - toFIRSTSTATEMENT)];
    if (routine == nullptr) RaiseUnknownStatement();
    return (this->*routine)(Flags);
  }
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toDELETE);
  NextToken();
  if (!AcceptKeyword(u"FROM")) RaiseExpected(u"FROM, FILE");
  TZDBExprToken& query = AddStatementQuery(*this, *statement);
  for (int slot = 2; slot <= 5; ++slot) query.AddArgument(nullptr);
  query.AddArgument(NewClause(toNONE).release());
  AddTargetTable(*this, query, Flags, true);
  AddWhereSlot(query, Flags);
  return statement;
}

void TZDBExprParser::AddWhereSlot(TZDBExprToken& Query, TZDBParseOptions Flags) {
  TZDBTokenPtr where;
  if (AcceptKeyword(u"WHERE")) {
    where = NewClause(toNONE);
    where->AddArgument(ParseWhereCondition(Flags).release());
  }
  Query.AddArgument(where.release());
}

}  // namespace zdb
