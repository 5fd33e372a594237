// The query grammar: SELECT with its fixed slots, FROM items and their join lists, derived tables,
// set operations, GROUP BY, HAVING, ORDER BY, RANGE and the join options, and TABLE name.
//
// A ttQUERY keeps its clauses at fixed argument positions, an absent clause being an empty slot:
//   0 clause (empty after parsing)     1 clause, or the set operation this query is the right operand of
//   2 select list (toALL or toDISTINCT) holding ttSELECTCOLUMN items
//   3, 4 empty    5 INTO targets       6 FROM items       7 WHERE condition (in a clause)
//   8 GROUP BY items    9 HAVING condition (itself)    10 the query after a set operation
//   11 ORDER BY items   12 on: RANGE, NOJOINOPTIMIZE, JOINOPTIMIZECOSTS clauses, each only when written
// A FROM item (ttTABLEREF) holds 0 its derived query or empty, 1 a condition clause (empty after
// parsing) and 2 its join list. A join (ttJOIN) stands in the list of the item it comes from and names
// the item it leads to in TargetToken; a comma cross-joins the next group's first item from the first
// item of the group before.

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// FULL is here too, so that "t FULL JOIN u" reaches the refusal of full outer joins instead of taking
// FULL for t's alias.
constexpr StringView kNotAliases[] = {u"FULL",    u"SET",       u"LEFT",   u"RIGHT",  u"INNER",  u"JOIN",
                                      u"ON",      u"WHERE",     u"ORDER",  u"GROUP",          u"HAVING",
                                      u"RANGE",   u"NOJOINOPTIMIZE", u"JOINOPTIMIZECOSTS", u"UNION",
                                      u"INTERSECT", u"EXCEPT",  u"DESCRIPTION", u"VERSION",   u"ATTRIBUTES",
                                      u"WITH",    u"WITHOUT"};

// Words that may directly follow a select column. Without this list, SELECT a FROM t would take
// FROM as the name of column a. It is consulted only when AS is absent.
constexpr StringView kNotColumnAliases[] = {u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"};

}  // namespace

TZDBTokenPtr TZDBExprParser::NewClause(TZDBTokenOperator Operator) { return NewToken(ttCLAUSE, Operator); }

// Clauses are told apart by position, so each step up to slot 11 appends exactly one argument,
// null when the clause is absent. Leaving one out would shift the later clauses. A is the caller's
// option set without aggregates; the places that permit aggregates add them back.
TZDBTokenPtr TZDBExprParser::ParseQuery(TZDBParseOptions Flags) {
  // Derived tables and set operands reach here without passing a primary.
  TNestingGuard nesting(*this);
  if (IsKeyword(u"TABLE")) return ParseTableQuery(Flags);
  if (!IsKeyword(u"SELECT")) RaiseExpected(u"SELECT, TABLE");
  const TZDBParseOptions A = Flags - poAllowAggregates;
  TZDBTokenPtr query = NewToken(ttQUERY, toNONE);
  NextToken();
  query->AddArgument(NewClause(toNONE).release());
  query->AddArgument(NewClause(toNONE).release());

  TZDBTokenPtr select = NewClause(toALL);
  // ALL is already the operator of the new clause, so the word is consumed and otherwise ignored.
  if (AcceptKeyword(u"DISTINCT"))
    select->TokenOperator = toDISTINCT;
  else
    AcceptKeyword(u"ALL");
  do {
    select->AddArgument(ParseSelectColumn(A).release());
  } while (AcceptChar(u','));
  query->AddArgument(select.release());
  query->AddArgument(nullptr);
  query->AddArgument(nullptr);

  TZDBTokenPtr into;
  if (IsKeyword(u"INTO")) {
    // The test comes before any target is read. ParseFromItem and ParseSetOperation remove
    // poAllowInto, so INTO can be accepted only in the outermost query.
    if (!Flags.Has(poAllowInto)) RaiseInvalidExpression(u"INTO clause not allowed");
    into = NewClause(toNONE);
    NextToken();
    do {
      into->AddArgument(ParsePrimary(TZDBParseOptions{poAllowParameters}).release());
    } while (AcceptChar(u','));
  }
  query->AddArgument(into.release());

  if (!AcceptKeyword(u"FROM")) {
    // Without FROM, slots 6 to 9 are empty, 10 takes a set operation and 11 is empty. WHERE, ORDER
    // BY, RANGE and the join options are not looked for in this form.
    for (int slot = 6; slot <= 9; ++slot) query->AddArgument(nullptr);
    query->AddArgument(ParseSetOperation(A + poNoOrderBy).release());
    query->AddArgument(nullptr);
    return query;
  }
  query->AddArgument(ParseFromClause(A).release());

  TZDBTokenPtr where;
  if (AcceptKeyword(u"WHERE")) {
    where = NewClause(toNONE);
    where->AddArgument(ParseWhereCondition(A).release());
  }
  query->AddArgument(where.release());

  TZDBTokenPtr groupBy;
  if (AcceptKeyword(u"GROUP")) {
    SkipKeyword(u"BY");
    groupBy = NewClause(toNONE);
    do {
      groupBy->AddArgument(ParseSelectColumnReference(false).release());
    } while (AcceptChar(u','));
  }
  query->AddArgument(groupBy.release());

  TZDBTokenPtr having;
  // Aggregates were removed from A and are put back here. The condition fills the slot directly,
  // without the clause that wraps WHERE.
  if (AcceptKeyword(u"HAVING")) having = ParseOr(A + poAllowRowValues + poAllowAggregates);
  query->AddArgument(having.release());

  // The right operand must not take the trailing ORDER BY. In SELECT a FROM t UNION SELECT a FROM
  // u ORDER BY a, the second query stops before ORDER and the first one reads it into its own slot
  // 11. The option is passed on through longer chains, so the ORDER BY ends up with the first
  // query.
  const bool setFollows = IsKeyword(u"UNION") || IsKeyword(u"INTERSECT") || IsKeyword(u"EXCEPT");
  query->AddArgument(ParseSetOperation(setFollows ? A + poNoOrderBy : A).release());

  TZDBTokenPtr orderBy;
  if (!Flags.Has(poNoOrderBy) && AcceptKeyword(u"ORDER")) {
    SkipKeyword(u"BY");
    orderBy = NewClause(toNONE);
    do {
      orderBy->AddArgument(ParseSelectColumnReference(true).release());
    } while (AcceptChar(u','));
  }
  query->AddArgument(orderBy.release());

  // From here on arguments are appended only when written, so slot 12 may hold any of the three
  // clauses and must be identified by its operator. They are tried once each, in this order.
  if (IsKeyword(u"RANGE")) {
    if (Flags.Has(poNoRange)) RaiseInvalidExpression(u"RANGE clause not allowed");
    TZDBTokenPtr range = NewClause(toRANGE);
    NextToken();
    const TZDBParseOptions rangeFlags = A + poAllowParameters;
    range->AddArgument(ParsePrimary(rangeFlags).release());
    // RANGE 1 TO 10 holds both values; RANGE 1 holds the value and a null second argument.
    range->AddArgument(AcceptKeyword(u"TO") ? ParsePrimary(rangeFlags).release() : nullptr);
    query->AddArgument(range.release());
  }
  if (IsKeyword(u"NOJOINOPTIMIZE")) {
    query->AddArgument(NewClause(toNOJOINOPTIMIZE).release());
    NextToken();
  }
  if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
    query->AddArgument(NewClause(toJOINOPTIMIZECOSTS).release());
    NextToken();
  }
  return query;
}

// Aggregates are refused here even if the caller's flags include them, while row values and
// CONTAINS are permitted.
TZDBTokenPtr TZDBExprParser::ParseWhereCondition(TZDBParseOptions Flags) {
  return ParseOr(Flags - poAllowAggregates + poAllowRowValues + poAllowContains);
}

// Fills slots 0 to 11 by hand in the layout ParseQuery produces, so both have to change together.
// Slot 1 must be a clause and not null, because ParseSetOperation writes its operator there. No
// further clause is read after the table.
TZDBTokenPtr TZDBExprParser::ParseTableQuery(TZDBParseOptions Flags) {
  // TABLE name is SELECT * FROM name.
  const TZDBParseOptions A = Flags - poAllowAggregates;
  TZDBTokenPtr query = NewToken(ttQUERY, toNONE);
  NextToken();
  query->AddArgument(NewClause(toNONE).release());
  query->AddArgument(NewClause(toNONE).release());
  TZDBTokenPtr select = NewClause(toALL);
  TZDBTokenPtr column = NewToken(ttSELECTCOLUMN, toNONE);
  column->TokenConstant = u"*";
  TZDBTokenPtr star = NewToken(ttCOLUMNREF, toALL);
  star->Name = u"*";
  star->SetNumArguments(2);
  column->AddArgument(star.release());
  select->AddArgument(column.release());
  query->AddArgument(select.release());
  for (int slot = 3; slot <= 5; ++slot) query->AddArgument(nullptr);
  TZDBTokenPtr from = NewClause(toNONE);
  TZDBTokenPtr item = ParseFromItem(A);
  // ParseFromItem leaves an item with argument 0 only. Its caller adds the condition clause and
  // the join list, here and in ParseFromClause.
  item->AddArgument(NewClause(toNONE).release());
  item->AddArgument(NewClause(toNONE).release());
  from->AddArgument(item.release());
  query->AddArgument(from.release());
  for (int slot = 7; slot <= 11; ++slot) query->AddArgument(nullptr);
  return query;
}

// Keeps both the parsed expression and its source text, which goes to TokenConstant. A correlation
// name is taken with or without AS.
TZDBTokenPtr TZDBExprParser::ParseSelectColumn(TZDBParseOptions A) {
  TZDBTokenPtr column = NewToken(ttSELECTCOLUMN, toNONE);
  PushLiteral();
  TZDBTokenPtr expression;
  try {
    // Aggregates are permitted again in the select list, and poAllowQueryParameters takes the
    // place of poAllowParameters.
    expression = ParseOr(A - poAllowParameters + poAllowAggregates + poAllowAllColumns + poAllowQueryParameters);
  } catch (...) {
    // Each PushLiteral needs its pop, also when parsing fails; otherwise an enclosing capture
    // would be left with one entry too many.
    PopLiteralText();
    throw;
  }
  // Taken before the correlation name is parsed, so that the name does not become part of the
  // expression's text.
  column->TokenConstant = PopLiteralText();
  // The column takes ownership on the next line, and the wildcard tests below still need the
  // expression.
  const TZDBExprToken* expr = expression.get();
  column->AddArgument(expression.release());
  if (AcceptKeyword(u"AS")) {
    CheckNoWildcard(expr);
    if (!IsNameToken()) RaiseExpected(u"column correlation name");
    column->CorrelationName = GetTokenValue();
    NextToken();
  } else if (IsNameToken()) {
    bool reserved = false;
    for (StringView word : kNotColumnAliases) reserved = reserved || IsKeyword(word);
    if (!reserved) {
      column->CorrelationName = GetTokenValue();
      NextToken();
    }
  }
  // Wildcards get the same text that ParseTableQuery gives its column, whatever was captured.
  if (IsWildcard(expr)) column->TokenConstant = u"*";
  return column;
}

// Produces a flat list of items in written order; the join tokens carry the structure. For a JOIN
// b ON x, c the list is a, b, c, and a's join list holds an inner join to b followed by a cross
// join to c.
TZDBTokenPtr TZDBExprParser::ParseFromClause(TZDBParseOptions A) {
  TZDBTokenPtr from = NewClause(toNONE);
  // First item of the comma group just finished, null during the first group. In a, b, c the cross
  // join to c therefore stands in b's list, not in a's.
  TZDBExprToken* previousGroupFirst = nullptr;
  for (;;) {
    TZDBTokenPtr item = ParseFromItem(A);
    item->AddArgument(NewClause(toNONE).release());
    item->AddArgument(NewClause(toNONE).release());
    TZDBExprToken* groupFirst = item.get();
    if (previousGroupFirst != nullptr) {
      TZDBTokenPtr cross = NewToken(ttJOIN, toCROSSJOIN);
      // TargetToken only points at the item. The item is owned by the from clause, which it joins
      // a few lines below.
      cross->TargetToken = groupFirst;
      previousGroupFirst->GetArgument(2)->AddArgument(cross.release());
    }
    TZDBExprToken* current = groupFirst;
    from->AddArgument(item.release());
    for (;;) {
      TZDBTokenOperator op = toNONE;
      if (IsKeyword(u"FULL")) RaiseInvalidExpression(u"FULL OUTER JOINs not supported");
      if (AcceptKeyword(u"JOIN")) {
        op = toINNERJOIN;
      } else if (AcceptKeyword(u"INNER")) {
        SkipKeyword(u"JOIN");
        op = toINNERJOIN;
      } else if (AcceptKeyword(u"LEFT")) {
        AcceptKeyword(u"OUTER");
        SkipKeyword(u"JOIN");
        op = toLEFTOUTERJOIN;
      } else if (AcceptKeyword(u"RIGHT")) {
        AcceptKeyword(u"OUTER");
        SkipKeyword(u"JOIN");
        op = toRIGHTOUTERJOIN;
      } else {
        break;
      }
      TZDBExprToken* join = NewToken(ttJOIN, op).release();
      // Argument 2 is the join list, so current must already have its two clauses. Attaching the
      // join now also gives the raw pointer an owner before the next item is parsed, which may
      // throw.
      current->GetArgument(2)->AddArgument(join);
      TZDBTokenPtr next = ParseFromItem(A);
      next->AddArgument(NewClause(toNONE).release());
      next->AddArgument(NewClause(toNONE).release());
      join->TargetToken = next.get();
      // The next join starts from the item just read. In a JOIN b ON x JOIN c ON y the join to c
      // is found in b's list, even if y compares c with a.
      current = next.get();
      from->AddArgument(next.release());
      SkipKeyword(u"ON");
      // The condition is parsed after the target item is in place and becomes the join's first
      // argument.
      join->AddArgument(ParseOr(A + poAllowRowValues).release());
    }
    previousGroupFirst = groupFirst;
    if (!AcceptChar(u',')) return from;
  }
}

// Returns an item with exactly one argument: null for a named table, the query for a derived one.
// A derived table must have a correlation name, a named one may.
TZDBTokenPtr TZDBExprParser::ParseFromItem(TZDBParseOptions A) {
  if (FToken != u'(') {
    TZDBTokenPtr table = ParseTableName(A);
    table->AddArgument(nullptr);
    ParseCorrelationName(*table, false);
    return table;
  }
  TZDBTokenPtr derived = NewToken(ttTABLEREF, toDERIVED);
  NextToken();
  // SELECT is only checked for and left as the current token, because ParseQuery tests for it
  // again. The check also excludes the TABLE form, which ParseQuery alone would accept.
  ExpectKeyword(u"SELECT");
  if (!A.Has(poAllowQueries)) RaiseInvalidExpression(u"query expression not allowed");
  PushLiteral();
  TZDBTokenPtr query;
  try {
    // Removing poNoOrderBy lets a derived table have its own ORDER BY, even inside the operand of
    // a set operation, since the parentheses mark where it ends.
    query = ParseQuery(A - poAllowInto - poNoOrderBy);
  } catch (...) {
    PopLiteralText();
    throw;
  }
  derived->TokenConstant = PopLiteralText();
  derived->AddArgument(query.release());
  derived->Parentheses = true;
  SkipChar(u')');
  ParseCorrelationName(*derived, true);
  // A derived table has no name of its own, so its correlation name serves as Name too.
  derived->Name = derived->CorrelationName;
  return derived;
}

// Reads one to three names separated by dots. Orders sets only Name; A.B.C sets DatabaseName A,
// SourceName B and Name C. With two names, Default.Orders sets SourceName, while Sales.Orders sets
// DatabaseName.
TZDBTokenPtr TZDBExprParser::ParseTableName(TZDBParseOptions A) {
  if (!IsNameToken()) RaiseExpected(u"table name");
  TZDBTokenPtr table = NewToken(ttTABLEREF, toNONE);
  String first = GetTokenValue();
  NextToken();
  if (FToken != u'.') {
    table->Name = std::move(first);
    return table;
  }
  if (!A.Has(poAllowSchemaQualifier)) RaiseInvalidExpression(u"schema qualifier not allowed");
  NextToken();
  if (!IsNameToken()) RaiseExpected(u"table name");
  String second = GetTokenValue();
  NextToken();
  if (FToken == u'.') {
    if (!A.Has(poAllowDatabaseQualifier)) RaiseInvalidExpression(u"database qualifier not allowed");
    NextToken();
    if (!IsNameToken()) RaiseExpected(u"table name");
    table->DatabaseName = std::move(first);
    table->SourceName = std::move(second);
    table->Name = GetTokenValue();
    NextToken();
    return table;
  }
  // Two names: a schema only when it is one of the two schemas every database has.
  if (TextEqualsIgnoreCase(first, u"Information") || TextEqualsIgnoreCase(first, u"Default"))
    table->SourceName = std::move(first);
  else
    table->DatabaseName = std::move(first);
  table->Name = std::move(second);
  return table;
}

// After AS the word list is not consulted, so t AS Left names the item Left. Without AS, a word
// from kNotAliases stays unread for the caller, which is how t LEFT JOIN u reaches the join loop.
void TZDBExprParser::ParseCorrelationName(TZDBExprToken& Node, bool Required) {
  if (AcceptKeyword(u"AS")) {
    if (!IsNameToken()) RaiseExpected(u"table or query correlation name");
    Node.CorrelationName = GetTokenValue();
    NextToken();
    return;
  }
  if (IsNameToken()) {
    bool reserved = false;
    for (StringView word : kNotAliases) reserved = reserved || IsKeyword(word);
    if (!reserved) {
      Node.CorrelationName = GetTokenValue();
      NextToken();
      return;
    }
  }
  if (Required) RaiseExpected(u"table or query correlation name");
}

// Returns null and consumes nothing when no set operator follows. The operand is a full
// ParseQuery, which reads any further set operation itself, so q1 UNION q2 EXCEPT q3 nests to the
// right: q1 holds q2, and q2 holds q3.
TZDBTokenPtr TZDBExprParser::ParseSetOperation(TZDBParseOptions Options) {
  TZDBTokenOperator op;
  if (AcceptKeyword(u"UNION"))
    op = AcceptKeyword(u"ALL") ? toUNIONALL : toUNION;
  else if (AcceptKeyword(u"EXCEPT"))
    op = AcceptKeyword(u"ALL") ? toEXCEPTALL : toEXCEPT;
  else if (AcceptKeyword(u"INTERSECT"))
    op = AcceptKeyword(u"ALL") ? toINTERSECTALL : toINTERSECT;
  else
    return nullptr;
  const bool parenthesized = AcceptChar(u'(');
  // Started after the opening parenthesis and popped before the closing one is skipped, so the
  // operand's text covers the query alone.
  PushLiteral();
  TZDBTokenPtr operand;
  try {
    operand = ParseQuery(Options - poAllowInto);
  } catch (...) {
    PopLiteralText();
    throw;
  }
  operand->TokenConstant = PopLiteralText();
  if (parenthesized) {
    operand->Parentheses = true;
    SkipChar(u')');
  }
  // The operator is stored on the right operand. For q1 UNION ALL q2, slot 10 of q1 holds q2, and
  // slot 1 of q2 carries toUNIONALL.
  operand->GetArgument(1)->TokenOperator = op;
  return operand;
}

// Used for GROUP BY and ORDER BY items. Argument 0 is the expression and 1 the collation or null;
// argument 2 exists only with WithDirection and is null when no direction is written, which keeps
// that case distinct from a written ASC.
TZDBTokenPtr TZDBExprParser::ParseSelectColumnReference(bool WithDirection) {
  TZDBTokenPtr item = NewToken(ttSELECTCOLUMNREF, toNONE);
  item->AddArgument(ParseOr(TZDBParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}).release());
  TZDBTokenPtr collate;
  if (IsKeyword(u"COLLATE")) {
    collate = NewClause(toCOLLATE);
    NextToken();
    collate->AddArgument(ParseCollationName().release());
  }
  item->AddArgument(collate.release());
  if (WithDirection) {
    TZDBTokenPtr direction;
    if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING"))
      direction = NewClause(toASC);
    else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING"))
      direction = NewClause(toDESC);
    // The tests above only look at the word, so this one step consumes whichever of the four
    // spellings matched.
    if (direction != nullptr) NextToken();
    item->AddArgument(direction.release());
  }
  return item;
}

}  // namespace zdb
