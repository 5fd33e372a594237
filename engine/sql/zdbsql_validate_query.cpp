// Query validation: FROM tables and joins, the select list ("*" expansion, lengths, names), the
// clause requirements of aggregates, INTO, WHERE, GROUP BY, HAVING, set operations, ORDER BY and
// RANGE, and the binding of column references to the tables of the query scopes.
//
// Slots of a query token: 0 parameter list (outermost query), 1 set-operation clause, 2 select list,
// 5 INTO, 6 FROM, 7 WHERE clause, 8 GROUP BY, 9 HAVING, 10 next query of a set operation, 11 ORDER BY,
// 12 and on the options.

#include <algorithm>

#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_validate_parts.h"
#include "engine/sql/zdbsql_typerules_sets.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

// GROUP BY and ORDER BY share this limit: 256 items pass, 257 raise. Both error messages spell the
// number out, so they have to change together with it.
constexpr int32_t kMaxGroupOrderItems = 256;
// FitSelectExpression gives this length to a character or byte expression that arrives with length
// 0.
constexpr int32_t kDefaultSelectLength = 60;

using validating::Arg;
using validating::Count;


bool IsLargeObject(const TZDBExprToken* Token) { return Token->GetDataType() == DataTypeLargeObject; }

// The operator that joins two queries sits in slot 1 of the later one, so the lead query of a
// chain is not a member by this test. A missing slot and toNONE both answer false.
bool IsSetMember(const TZDBExprToken* Query) {
  const TZDBExprToken* set = Arg(Query, 1);
  return set != nullptr && set->TokenOperator != toNONE;
}

// A correlation name hides the table name: for "Orders O" this yields "O", for plain "Orders" it
// yields "Orders". The result is a reference into the token and lives no longer than the token
// does.
const String& EffectiveName(const TZDBExprToken* Table) {
  return Table->CorrelationName.empty() ? Table->Name : Table->CorrelationName;
}

// An empty result means the operator has no words of its own; FirstColumnName relies on that to
// fall through to its general names.
String AggregateWords(TZDBTokenOperator Op) {
  switch (Op) {
    case toAVG: return u"AVG of";
    case toCOUNT: return u"COUNT of";
    case toLIST: return u"LIST of";
    case toMAX: return u"MAX of";
    case toMIN: return u"MIN of";
    case toRUNSUM: return u"RUNSUM of";
    case toSTDDEV: return u"STDDEV of";
    case toSUM: return u"SUM of";
    case toSUMSQUARE: return u"SUM SQUARES of";
    default: return String();
  }
}

// The name a select column takes from its expression.
String FirstColumnName(const TZDBExprToken* Expr) {
  if (Expr == nullptr) return u"Expression";
  if (Expr->TokenType == ttFUNCREF) {
    // For example, SUM(Amount) becomes "SUM of Amount", COUNT(*) becomes "COUNT of ALL" and SUM(A
    // + B) becomes "SUM of Expression".
    const String words = AggregateWords(Expr->TokenOperator);
    if (!words.empty()) {
      const TZDBExprToken* argument = Arg(Expr, 0);
      if (argument != nullptr && argument->TokenType == ttCOLUMNREF)
        return words + u" " + (IsWildcard(argument) ? String(u"ALL") : argument->Name);
      return words + u" Expression";
    }
  }
  if (Expr->TokenType == ttCOLUMNREF) return Expr->Name;
  return u"Expression";
}

// The same expression, as GROUP BY and ORDER BY items are matched to select columns.
bool SameExpression(const TZDBExprToken* A, const TZDBExprToken* B) {
  // Two missing expressions count as the same; one missing against one present does not.
  if (A == nullptr || B == nullptr) return A == B;
  if (A->TokenType != B->TokenType || A->TokenOperator != B->TokenOperator) return false;
  switch (A->TokenType) {
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttVARIABLEREF:
    case ttPARAMREF:
    case ttSELECTCOLUMNREF:
      // References are the same when they point at the same token, so names play no part here.
      return A->SourceToken == B->SourceToken;
    case ttBINARY:
      // Operands are compared in place: A + B matches A + B but not B + A.
      return SameExpression(A->GetLeftToken(), B->GetLeftToken()) &&
             SameExpression(A->GetRightToken(), B->GetRightToken());
    case ttUNARY:
      return SameExpression(A->GetLeftToken(), B->GetLeftToken());
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
      // SourceToken is the table that binding has set, so both sides should be validated before
      // they are compared. T1.ID and T2.ID differ although their names agree.
      return A->SourceToken == B->SourceToken && TextEqualsIgnoreCase(A->Name, B->Name);
    case ttCONST:
      return TextEqualsIgnoreCase(A->TokenConstant, B->TokenConstant);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      if (A->GetNumArguments() != B->GetNumArguments()) return false;
      // toUDF is shared by the user functions, so the name has to tell one from another; for other
      // functions the operator checked above is enough.
      if (A->TokenOperator == toUDF && !TextEqualsIgnoreCase(A->Name, B->Name)) return false;
      for (int32_t i = 0; i < A->GetNumArguments(); ++i) {
        if (!SameExpression(A->GetArgument(i), B->GetArgument(i))) return false;
      }
      return true;
    case ttQUERY:
      // A sub-query matches nothing, not even an identical one, so each use of it that needs a
      // select column gets a column of its own.
      return false;
    default:
      return true;
  }
}

bool IsComparison(const TZDBExprToken* Node) {
  return Node != nullptr && Node->TokenType == ttBINARY && IsComparisonOperator(Node->TokenOperator);
}

bool IsAndOr(const TZDBExprToken* Node) {
  return Node != nullptr && Node->TokenType == ttBINARY &&
         (Node->TokenOperator == toAND || Node->TokenOperator == toOR);
}

// Compares token identity, not names, so a table of an outer query is not counted even when it has
// the same name.
bool IsFromTableOf(const TZDBExprToken* Query, const TZDBExprToken* Table) {
  const TZDBExprToken* from = Arg(Query, 6);
  for (int32_t i = 0; i < Count(from); ++i) {
    if (from->GetArgument(i) == Table) return true;
  }
  return false;
}

// The FROM tables of Query that column references under Node are bound to (sub-queries not entered).
void CollectTables(const TZDBExprToken* Query, const TZDBExprToken* Node, std::vector<const TZDBExprToken*>& Tables) {
  if (Node == nullptr || Node->TokenType == ttQUERY) return;
  // A table enters the list once however many references it has, which lets TableCount take the
  // list's size as the number of distinct tables.
  if (Node->TokenType == ttCOLUMNREF && IsFromTableOf(Query, Node->SourceToken) &&
      std::find(Tables.begin(), Tables.end(), Node->SourceToken) == Tables.end())
    Tables.push_back(Node->SourceToken);
  CollectTables(Query, Node->GetLeftToken(), Tables);
  CollectTables(Query, Node->GetRightToken(), Tables);
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) CollectTables(Query, Node->GetArgument(i), Tables);
}

// A.X = B.Y gives 2, A.X = A.Y gives 1, and a reference to an outer query's table adds nothing.
size_t TableCount(const TZDBExprToken* Query, const TZDBExprToken* Node) {
  std::vector<const TZDBExprToken*> tables;
  CollectTables(Query, Node, tables);
  return tables.size();
}

// A comparison whose two sides refer to columns of two different tables of the query.
bool IsTwoTableComparison(const TZDBExprToken* Query, const TZDBExprToken* Node) {
  if (!IsComparison(Node)) return false;
  // All three tests are needed. A.X = A.Y has columns on both sides but one table; A.X + B.Y = 5
  // has two tables but none on the right. Neither relates the rows of one table to those of
  // another.
  return TableCount(Query, Node->GetLeftToken()) > 0 && TableCount(Query, Node->GetRightToken()) > 0 &&
         TableCount(Query, Node) > 1;
}

bool HasTwoTableComparison(const TZDBExprToken* Query, const TZDBExprToken* Node) {
  // Looks through AND and OR only; a node of another kind is judged as a single condition.
  if (IsAndOr(Node))
    return HasTwoTableComparison(Query, Node->GetLeftToken()) || HasTwoTableComparison(Query, Node->GetRightToken());
  return IsTwoTableComparison(Query, Node);
}

// Frees an AND or OR node whose operands were taken away; returns the operand that remains.
TZDBExprToken* Collapse(TZDBExprToken* Node, TZDBExprToken* Left, TZDBExprToken* Right) {
  // With both operands left, the node is kept and relinked, since an operand may have come back as
  // a different token than the one it held.
  if (Left != nullptr && Right != nullptr) {
    Node->SetLeftToken(Left);
    Node->SetRightToken(Right);
    return Node;
  }
  TZDBExprToken* rest = Left != nullptr ? Left : Right;
  // Both links are cleared before the node is deleted, so the operand handed back is no longer
  // reachable from it. It inherits the node's parent instead; if both operands are gone the result
  // is nil.
  Node->SetLeftToken(nullptr);
  Node->SetRightToken(nullptr);
  if (rest != nullptr) rest->UpperToken = Node->UpperToken;
  delete Node;
  return rest;
}

// Unlike CollectTables, this walk has no stop at a sub-query, so a parameter reached through a
// nested query's arguments counts too.
bool ContainsDynParam(const TZDBExprToken* Node) {
  if (Node == nullptr) return false;
  if (Node->TokenType == ttDYNPARAMREF) return true;
  if (ContainsDynParam(Node->GetLeftToken()) || ContainsDynParam(Node->GetRightToken())) return true;
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) {
    if (ContainsDynParam(Node->GetArgument(i))) return true;
  }
  return false;
}

// Returns the condition list in the given slot and creates it on first use, growing the owner as
// needed. PlaceCondition uses it for slot 1 of a table and slot 7, the WHERE clause, of a query.
TZDBExprToken* ConditionList(TZDBExprToken* Owner, int32_t Slot) {
  if (Owner->GetNumArguments() <= Slot) Owner->SetNumArguments(Slot + 1);
  TZDBExprToken* list = Owner->GetArgument(Slot);
  if (list == nullptr) {
    list = new TZDBExprToken();
    list->TokenType = ttCLAUSE;
    Owner->SetArgument(Slot, list);
    list->UpperToken = Owner;
  }
  return list;
}

}  // namespace

// ---- Column references in query scopes ------------------------------------------------------------------

void TZDBExprValidater::BindColumnToQueryScope(TZDBExprToken* Token) {
  TZDBExprToken* start = EnclosingQuery(Token);
  // A reference outside any query is left unbound without an error.
  if (start == nullptr) return;
  const bool qualified = !Token->SourceName.empty();
  // Pass 1 matches the name a table goes by in its query, pass 2 its own table name. Pass 1 climbs
  // through all reachable scopes before pass 2 starts, so an outer table with a fitting
  // correlation name wins over an inner one that fits only by table name. With "Orders O", O.ID
  // binds in pass 1 and Orders.ID in pass 2.
  for (int pass = 1; pass <= (qualified ? 2 : 1); ++pass) {
    for (TZDBExprToken* query = start; query != nullptr;) {
      const TZDBExprToken* from = Arg(query, 6);
      for (int32_t i = 0; i < Count(from); ++i) {
        TZDBExprToken* table = from->GetArgument(i);
        if (table == nullptr) continue;
        bool match;
        // Without a qualifier only the hook can tell which table has the column; with no hook
        // nothing matches. The first table in FROM order that has it is taken.
        if (!qualified)
          match = FExpr != nullptr && FExpr->TableHasColumn(table, Token);
        else if (pass == 1)
          match = TextEqualsIgnoreCase(EffectiveName(table), Token->SourceName);
        else
          match = TextEqualsIgnoreCase(table->Name, Token->SourceName);
        if (match) {
          Token->SourceToken = table;
          return;
        }
      }
      const TZDBExprToken* up = query->UpperToken;
      // The search does not climb out of a member of a set operation, a derived table, or a query
      // whose grandparent token is a CREATE; these see their own FROM tables only.
      const bool canMove = !IsSetMember(query) && up != nullptr &&
                           !(up->TokenType == ttTABLEREF && up->TokenOperator == toDERIVED) &&
                           (up->UpperToken == nullptr || up->UpperToken->TokenOperator != toCREATE);
      if (!canMove) break;
      TZDBExprToken* outer = EnclosingQuery(query);
      if (outer == nullptr) break;
      // The rows an INSERT reads never see the table it writes.
      const TZDBExprToken* statement = outer->UpperToken;
      if (statement != nullptr && statement->TokenType == ttDYNSTATEMENT && statement->TokenOperator == toINSERT) break;
      // The mark is set as the search leaves the query, before a table is found outside. It
      // replaces toUNCORRELATED, which ValidateQuery sets before it validates any expression of
      // the query.
      query->TokenOperator = toCORRELATED;
      query = outer;
    }
  }
  // A qualified name that fits no table is an error here; an unqualified one returns with
  // SourceToken unset.
  if (qualified) RaiseExpectedKinds(Token, {ttCOLUMNREF});
}

// ---- Queries --------------------------------------------------------------------------------------------

void TZDBExprValidater::ValidateCondition(TZDBExprToken* Holder, int32_t Index) {
  // TransformBooleans is shared validator state, so the caller's value is put back on the normal
  // path and on a throw alike. Nested conditions can therefore call this method again without
  // disturbing the outer one.
  const bool saved = TransformBooleans;
  TransformBooleans = true;
  try {
    TZDBExprToken* condition = Holder->GetArgument(Index);
    ValidateExpr(condition);
    CheckType(*this, condition, typesets::kBoolean);
  } catch (...) {
    TransformBooleans = saved;
    throw;
  }
  TransformBooleans = saved;
  // The slot is read again because validation may have put another token there, and PushNot may
  // return a new root as well. The result has to be stored back and its parent link reset.
  TZDBExprToken* pushed = PushNot(Holder->GetArgument(Index), false);
  Holder->SetArgument(Index, pushed);
  if (pushed != nullptr) pushed->UpperToken = Holder;
}

// Validates one query in a fixed order: FROM, select list, INTO, WHERE and joins, GROUP BY,
// HAVING, the next query of a set operation, ORDER BY, aggregates, RANGE. Tables come first
// because columns bind to them. The later clauses may append hidden select columns, so the select
// list is not final before the aggregates are resolved.
void TZDBExprValidater::ValidateQuery(TZDBExprToken* Query) {
  // Parameters are numbered in text order although FROM is validated first: remember where the
  // list stood before FROM, validate the select list from there, and put FROM's entries after.
  TZDBExprToken* outermost = OutermostQuery(Query);
  // The list belongs to the outermost query and is shared by the queries nested in it; when there
  // is no outer one, this query holds it. Position is the place where the next entry goes, with
  // negative values read as 0.
  TZDBExprToken* paramList = Arg(outermost != nullptr ? outermost : Query, 0);
  const int32_t p0 = paramList != nullptr ? std::max(paramList->Position, 0) : 0;

  // Sub-queries start out as uncorrelated, and BindColumnToQueryScope raises that to correlated
  // when a reference looks outside. Set members, derived tables and a query without a parent keep
  // their operator.
  if (Query->TokenOperator == toNONE && !IsSetMember(Query) && Query->UpperToken != nullptr &&
      Query->UpperToken->TokenOperator != toDERIVED)
    Query->TokenOperator = toUNCORRELATED;

  TZDBExprToken* from = Arg(Query, 6);
  if (from != nullptr) ValidateFromClause(Query, from);

  int32_t p1 = p0;
  if (paramList != nullptr) {
    p1 = std::max(paramList->Position, 0);
    // With p0 = 2 and one parameter in FROM, p1 is 3 and the position goes back to 2. If the
    // select list and INTO then add two, it stands at 4, and the correction after INTO makes it 4
    // + 3 - 2 = 5, past all of them.
    paramList->Position = p0;
  }

  TZDBExprToken* select = Arg(Query, 2);
  if (Count(select) == 0) RaiseExpectedThing(select != nullptr ? select : Query, u"column expression");
  // The bound is read anew on each turn because expanding "*" changes the number of columns, and
  // the step is left to the two paths of the body.
  for (int32_t i = 0; i < select->GetNumArguments();) {
    TZDBExprToken* column = select->GetArgument(i);
    column->Position = i;
    TZDBExprToken* expr = Arg(column, 0);
    if (expr != nullptr && IsWildcard(expr)) {
      if (from == nullptr) RaiseInvalid(expr, u"FROM clause required for any column references");
      ValidateExpr(expr);
      const int32_t before = i;
      // A plain "*" passes nil, meaning no particular table; "T.*" passes the table T was bound
      // to, which is why the wildcard is validated first. The hook has to move i past the columns
      // it put in.
      if (FExpr != nullptr) FExpr->ExpandSelectColumns(Query, expr->SourceName.empty() ? nullptr : expr->SourceToken, i, column);
      // A hook that expands nothing must not leave the "*" column in place for ever.
      if (i == before) RaiseInvalid(expr, u"FROM clause required for any column references");
      continue;
    }
    ValidateExpr(expr);
    // Validation may replace the expression in its slot, so the pointer taken before it is not
    // used further.
    expr = Arg(column, 0);
    FitSelectExpression(expr);
    ++i;
  }
  // Naming waits until the wildcards are expanded, as a generated name has to avoid the names of
  // the columns to its left.
  for (int32_t i = 0; i < select->GetNumArguments(); ++i) FinishSelectColumn(select, select->GetArgument(i));

  CheckClauseRequirements(Query);
  // A query of one column can stand as a value in an expression and takes that column's type.
  // ValidateSetOperation assigns it again after the types of both members are unified.
  if (select->GetNumArguments() == 1) Query->AssignType(*select->GetArgument(0));

  if (TZDBExprToken* into = Arg(Query, 5)) {
    if (into->GetNumArguments() != select->GetNumArguments())
      RaiseInvalid(into, u"the number of SELECT column must match the number of INTO clause parameters");
    const TZDBTokenOperator savedOperator = ParamOperator;
    // References in INTO receive values, so they are validated as output parameters. The operator
    // is restored on both paths, since later clauses hold input parameters.
    ParamOperator = toOUTPUT;
    try {
      for (int32_t i = 0; i < into->GetNumArguments(); ++i) {
        TZDBExprToken* target = into->GetArgument(i);
        ValidateExpr(target);
        CheckKind(target, {ttDYNPARAMREF});
        // Each target takes its type from the select column at the same place, which the count
        // check above has made sure exists.
        GiveDynParamType(target, *select->GetArgument(i));
      }
    } catch (...) {
      ParamOperator = savedOperator;
      throw;
    }
    ParamOperator = savedOperator;
  }

  if (paramList != nullptr) paramList->Position = std::max(paramList->Position, 0) + p1 - p0;

  if (TZDBExprToken* where = Arg(Query, 7)) {
    for (int32_t i = 0; i < where->GetNumArguments(); ++i) ValidateCondition(where, i);
  }
  // Placement looks at the tables that references are bound to, so it has to follow validation. It
  // runs without a WHERE clause too, because join conditions are placed as well.
  PlaceConditions(Query);

  // Done before this member's own GROUP BY and HAVING can append hidden columns, so the sort
  // columns come first among them.
  if (IsSetMember(Query)) CheckLeadOrderBy(Query);

  if (TZDBExprToken* group = Arg(Query, 8)) {
    if (group->GetNumArguments() > kMaxGroupOrderItems)
      RaiseInvalid(Arg(group->GetArgument(0), 0), u"the maximum number of GROUP BY columns (256) exceeded");
    for (int32_t i = 0; i < group->GetNumArguments(); ++i) {
      TZDBExprToken* item = group->GetArgument(i);
      ResolveCollation(item);
      TZDBExprToken* expr = Arg(item, 0);
      if (ContainsAggregate(expr)) RaiseInvalid(expr, u"aggregate functions not allowed in the GROUP BY clause");
      // Names are not matched here: a GROUP BY item finds its select column by expression, not by
      // a correlation name given in the select list.
      BindItemToSelectColumn(Query, item, false, false);
    }
  }

  if (TZDBExprToken* having = Arg(Query, 9)) {
    // The flags are computed again because validating nested queries overwrites them and GROUP BY
    // may have added hidden columns.
    CheckClauseRequirements(Query);
    if (FHasColumns && !FHasAggregates && Arg(Query, 8) == nullptr)
      RaiseInvalid(having, u"GROUP BY clause required for any column references");
    ValidateExpr(having);
    // Every aggregate, column reference and sub-query in HAVING is turned into a reference to a
    // select column, added as hidden if none computes it. HAVING SUM(Qty) > 5 thus tests a column
    // of the result.
    ResolveAggregates(Query, Arg(Query, 9), true, false, false);
    CheckType(*this, Arg(Query, 9), typesets::kBoolean);
  }

  // The next query validates its own successor in turn, so the chain is worked off from its end
  // back to the lead.
  if (TZDBExprToken* next = Arg(Query, 10)) ValidateSetOperation(Query, next);

  // An IN sub-query is read in the order of its columns.
  const TZDBExprToken* up = Query->UpperToken;
  if (Arg(Query, 11) == nullptr && up != nullptr && up->TokenType == ttEXTBINARY &&
      (up->TokenOperator == toIN || up->TokenOperator == toNOTIN)) {
    CheckClauseRequirements(Query);
    // A select list of aggregates alone is left without an order, since the ORDER BY check below
    // would reject it.
    if (!FHasAggregates || FHasColumns) {
      if (Query->GetNumArguments() <= 11) Query->SetNumArguments(12);
      TZDBExprToken* order = new TZDBExprToken();
      order->TokenType = ttCLAUSE;
      Query->SetArgument(11, order);
      order->UpperToken = Query;
      for (int32_t i = 0; i < select->GetNumArguments(); ++i) {
        const TZDBExprToken* column = select->GetArgument(i);
        if (column->Hidden) continue;
        TZDBExprToken* item = new TZDBExprToken();
        item->TokenType = ttSELECTCOLUMNREF;
        item->AssignPos(*column);
        TZDBExprToken* name = new TZDBExprToken();
        name->TokenType = ttCOLUMNREF;
        // The item names the column by its finished name, so BindItemToSelectColumn finds it by
        // name and adds no hidden column. The nil argument that follows is the empty COLLATE slot.
        name->Name = column->CorrelationName;
        name->AssignPos(*column);
        name->SetNumArguments(2);
        item->AddArgument(name);
        item->AddArgument(nullptr);
        order->AddArgument(item);
      }
    }
  }

  if (TZDBExprToken* order = Arg(Query, 11)) {
    CheckClauseRequirements(Query);
    if (FHasAggregates && !FHasColumns) RaiseInvalid(Arg(order->GetArgument(0), 0), u"ORDER BY clause not allowed");
    if (order->GetNumArguments() > kMaxGroupOrderItems)
      RaiseInvalid(Arg(order->GetArgument(0), 0), u"the maximum number of ORDER BY columns (256) exceeded");
    for (int32_t i = 0; i < order->GetNumArguments(); ++i) {
      TZDBExprToken* item = order->GetArgument(i);
      ResolveCollation(item);
      BindItemToSelectColumn(Query, item, true, false);
    }
  }
  // ORDER BY may have added an aggregate as a hidden column. SELECT Name FROM T ORDER BY SUM(Qty)
  // passes the earlier check, but now has a plain column beside an aggregate and no GROUP BY, so
  // it raises here.
  CheckClauseRequirements(Query);

  // Resolving appends hidden columns to this same list, so the count is read on each turn and the
  // new columns are visited as well.
  for (int32_t i = 0; i < select->GetNumArguments(); ++i) {
    TZDBExprToken* expr = Arg(select->GetArgument(i), 0);
    // Whether the expression contains an aggregate is decided per column: in Name, SUM(A) + B only
    // the second has its plain reference B bound to a select column.
    ResolveAggregates(Query, expr, false, ContainsAggregate(expr), true);
  }

  for (int32_t i = 12; i < Query->GetNumArguments(); ++i) {
    TZDBExprToken* option = Query->GetArgument(i);
    if (option == nullptr || option->TokenOperator != toRANGE) continue;
    // RANGE holds up to two bounds and either may be absent. A dynamic parameter has no type of
    // its own yet, so it is made an integer before the type check.
    for (int32_t b = 0; b < 2; ++b) {
      TZDBExprToken* bound = Arg(option, b);
      if (bound == nullptr) continue;
      ValidateExpr(bound);
      CheckKind(bound, {ttCONST, ttDYNPARAMREF});
      if (IsDynParam(bound)) GiveDynParamType(bound, DataTypeInteger, 0, 0);
      CheckType(*this, bound, typesets::kInteger);
    }
  }

  // Entries are made in validation order (FROM before the select list) but kept in text order; the
  // statement's parameters are named by their place in the text.
  if (outermost == nullptr && paramList != nullptr && paramList->TokenType == ttCLAUSE) {
    for (int32_t i = 0; i < paramList->GetNumArguments(); ++i) {
      TZDBExprToken* entry = paramList->GetArgument(i);
      if (entry != nullptr && entry->TokenType == ttDYNPARAM) entry->Name = u"Parameter" + IntToText(i + 1);
    }
  }
}

void TZDBExprValidater::CheckLeadOrderBy(TZDBExprToken* Member) {
  // The rows of every member are sorted together, so each member computes what the lead sorts by,
  // in its own scope and at the same place among the hidden columns as the lead will. An item the
  // lead finds among its select columns (by name or as the same expression) adds no column there,
  // so it adds none here either.
  TZDBExprToken* lead = EnclosingLeadQuery(Member);
  const TZDBExprToken* order = Arg(lead, 11);
  TZDBExprToken* leadSelect = Arg(lead, 2);
  TZDBExprToken* select = Arg(Member, 2);
  for (int32_t i = 0; i < Count(order); ++i) {
    TZDBExprToken* item = order->GetArgument(i);
    TZDBExprToken* expr = Arg(item, 0);
    if (expr == nullptr || ContainsDynParam(expr) || select == nullptr) continue;
    bool named = false;
    // Only an unqualified column can mean a select column's name; the test mirrors the one in
    // BindItemToSelectColumn and has to stay in step with it.
    if (expr->TokenType == ttCOLUMNREF && expr->SourceName.empty()) {
      for (int32_t c = 0; !named && c < Count(leadSelect); ++c)
        named = TextEqualsIgnoreCase(leadSelect->GetArgument(c)->CorrelationName, expr->Name);
    }
    if (named) continue;
    {
      // The probe is validated as if it stood in the lead's ORDER BY item, through its parent
      // link, so its columns bind to the lead's tables. The item itself stays unbound for the lead
      // to handle later. The probe is unlocked and freed on both paths.
      TZDBExprToken* probe = CopyTree(expr);
      probe->UpperToken = item;
      bool found = false;
      try {
        ValidateExpr(probe);
        for (int32_t c = 0; !found && c < Count(leadSelect); ++c) found = SameExpression(Arg(leadSelect->GetArgument(c), 0), probe);
      } catch (...) {
        UnlockExpr(probe);
        FreeTokenTree(probe);
        throw;
      }
      UnlockExpr(probe);
      FreeTokenTree(probe);
      if (found) continue;
    }
    TZDBExprToken* column = new TZDBExprToken();
    column->TokenType = ttSELECTCOLUMN;
    // Hidden keeps the column out of the count and type comparison in ValidateSetOperation.
    column->Hidden = true;
    column->AssignPos(*expr);
    select->AddArgument(column);
    // Copied from the unbound item, not from the probe, whose references already point at the
    // lead's tables. Validating it under the member's select list binds the same names to the
    // member's tables.
    TZDBExprToken* copy = CopyTree(expr);
    column->AddArgument(copy);
    column->Position = select->GetNumArguments() - 1;
    ValidateExpr(copy);
    copy = Arg(column, 0);
    FitSelectExpression(copy);
    FinishSelectColumn(select, column);
  }
}

void TZDBExprValidater::ValidateFromClause(TZDBExprToken* Query, TZDBExprToken* From) {
  if (From->GetNumArguments() == 0) RaiseExpectedThing(Query, u"table name");
  for (int32_t i = 0; i < From->GetNumArguments(); ++i) {
    TZDBExprToken* table = From->GetArgument(i);
    // Positions follow the order of the text and are what the join move below compares to tell an
    // earlier table from a later one.
    table->Position = i;
    if (TZDBExprToken* derived = Arg(table, 0)) ValidateExpr(derived);
    if (FExpr != nullptr) FExpr->OpenReferencedDatabase(table);
    BindCatalogReference(table, ttTABLEREF);
    if (FExpr != nullptr) FExpr->TableFound(table);
  }
  // Join conditions wait until every table is bound, because a condition may name a table that
  // stands after the one holding the join.
  for (int32_t i = 0; i < From->GetNumArguments(); ++i) {
    const TZDBExprToken* joins = Arg(From->GetArgument(i), 2);
    for (int32_t j = 0; j < Count(joins); ++j) {
      TZDBExprToken* join = joins->GetArgument(j);
      if (join == nullptr || join->TokenOperator == toCROSSJOIN) continue;
      join->Position = j;
      if (join->GetNumArguments() > 0 && join->GetArgument(0) != nullptr) ValidateCondition(join, 0);
    }
  }
  for (int32_t i = 0; i < From->GetNumArguments(); ++i) {
    TZDBExprToken* table = From->GetArgument(i);
    for (int32_t k = 0; k < i; ++k) {
      // "T, T" raises while "T A, T B" passes, since the names in effect are compared. Each table
      // is tested against those before it, so the error points at the later one.
      if (TextEqualsIgnoreCase(EffectiveName(From->GetArgument(k)), EffectiveName(table)))
        RaiseInvalid(table, u"duplicate table or table correlation name found");
    }
    if (!table->CorrelationName.empty() && !IsValidName(table->CorrelationName))
      RaiseInvalid(table, u"invalid correlation name");
  }
  // A join moves to the last table before the joined one that its condition refers to.
  for (int32_t i = From->GetNumArguments() - 1; i >= 0; --i) {
    TZDBExprToken* owner = From->GetArgument(i);
    TZDBExprToken* joins = Arg(owner, 2);
    for (int32_t j = Count(joins) - 1; j >= 0; --j) {
      TZDBExprToken* join = joins->GetArgument(j);
      if (join == nullptr || join->TokenOperator == toCROSSJOIN || join->TargetToken == nullptr) continue;
      TZDBExprToken* to = nullptr;
      // With tables A, B, C at 0, 1, 2 and a join to C whose condition names A and B, the search
      // from the end passes over C and stops at B, whose list then gets the join. If no earlier
      // table is named, the join stays where it is.
      for (int32_t k = From->GetNumArguments() - 1; k >= 0 && to == nullptr; --k) {
        TZDBExprToken* candidate = From->GetArgument(k);
        if (candidate->Position < join->TargetToken->Position && JoinReferencesTable(join, candidate)) to = candidate;
      }
      if (to == nullptr || Arg(to, 2) == nullptr) continue;
      // The join is only unlinked from this list; the same token goes into the other table's list
      // on the next line.
      joins->DeleteArgument(j);
      Arg(to, 2)->InsertArgument(JoinInsertPosition(Query, to, join), join);
    }
  }
  for (int32_t i = 0; i < From->GetNumArguments(); ++i) {
    const TZDBExprToken* joins = Arg(From->GetArgument(i), 2);
    for (int32_t j = Count(joins) - 1; j >= 0; --j) {
      // ReverseJoin may shorten the list during this loop, so the index is tested against the
      // current count before use.
      TZDBExprToken* join = j < Count(joins) ? joins->GetArgument(j) : nullptr;
      if (join == nullptr || join->TokenOperator == toCROSSJOIN) continue;
      // A right outer join is reversed, and the order is checked after each join so that the error
      // can point at the one just handled.
      if (join->TokenOperator == toRIGHTOUTERJOIN) ReverseJoin(Query, toRIGHTOUTERJOIN, join->TargetToken, false);
      if (!CheckJoinOrder(Query))
        RaiseInvalid(Arg(join, 0) != nullptr ? Arg(join, 0) : join,
                     u"this expression refers to a table or column that is not in scope yet");
    }
  }
  // A table that two joins lead to: the first such join is turned around as an inner join. Each turn
  // changes the lists; the bound keeps a cycle of turns from running for ever (step 8 then reports it).
  for (int32_t i = 0; i < From->GetNumArguments(); ++i) {
    // The bound applies to each starting table: with 3 tables it allows turns 0 to 12, that is 13
    // of them. The scan restarts from the first join after a turn, as the list may have changed
    // under it.
    for (int32_t turns = 0; turns <= 4 * From->GetNumArguments();) {
      const TZDBExprToken* joins = Arg(From->GetArgument(i), 2);
      bool turned = false;
      for (int32_t j = 0; j < Count(joins) && !turned; ++j) {
        const TZDBExprToken* join = joins->GetArgument(j);
        if (join != nullptr && join->TargetToken != nullptr && IsOtherJoinTarget(Query, join, join->TargetToken))
          turned = ReverseJoin(Query, toINNERJOIN, join->TargetToken, false);
      }
      if (!turned) break;
      ++turns;
    }
  }
  for (int32_t i = 0; i < From->GetNumArguments(); ++i) {
    const TZDBExprToken* joins = Arg(From->GetArgument(i), 2);
    for (int32_t j = 0; j < Count(joins); ++j) {
      const TZDBExprToken* join = joins->GetArgument(j);
      // A table may be reached by one join only; what the turns above could not settle is reported
      // here.
      if (join != nullptr && join->TargetToken != nullptr && IsOtherJoinTarget(Query, join, join->TargetToken))
        RaiseInvalid(join->TargetToken, u"this table is the target of multiple join conditions");
    }
  }
  // Comes last because the steps above still move and reverse joins.
  NumberTables(Query, true);
}

// Gives an expression a length a result column can have. It must run before FinishSelectColumn,
// which copies the type to the column; other types than character and byte pass unchanged.
void TZDBExprValidater::FitSelectExpression(TZDBExprToken* Expr) {
  if (Expr == nullptr) return;
  const int32_t type = Expr->GetDataType();
  if (type != DataTypeCharacter && type != DataTypeByte) return;
  if (Expr->GetLength() == 0) {
    Expr->SetLength(kDefaultSelectLength);
  } else if (Expr->GetLength() > MaxDeclaredLength) {
    // The collation is carried over the change of type, so text that becomes a large object keeps
    // it.
    const int32_t collation = Expr->Collation;
    Expr->SetDataType(DataTypeLargeObject);
    Expr->SetSubType(type == DataTypeCharacter ? SubTypeClob : SubTypeVarying);
    Expr->Collation = collation;
  }
}

void TZDBExprValidater::FinishSelectColumn(TZDBExprToken* Select, TZDBExprToken* Column) {
  TZDBExprToken* expr = Arg(Column, 0);
  if (Column->CorrelationName.empty()) {
    const String first = FirstColumnName(expr);
    String name = first;
    // Tries the base name, then the name with 1, 2 and so on: SUM(A), SUM(A) gives "SUM of A" and
    // "SUM of A1". Only columns before this one are compared. "__RowID" counts as taken, so a
    // column of that name becomes "__RowID1".
    for (int32_t counter = 0;;) {
      bool taken = TextEqualsIgnoreCase(name, u"__RowID");
      for (int32_t i = 0; !taken && i < Select->GetNumArguments() && Select->GetArgument(i) != Column; ++i)
        taken = TextEqualsIgnoreCase(Select->GetArgument(i)->CorrelationName, name);
      if (!taken) break;
      name = first + IntToText(++counter);
    }
    Column->CorrelationName = name;
  }
  // Applies to written and generated names alike.
  if (!IsValidName(Column->CorrelationName)) RaiseInvalid(Column, u"invalid correlation name");
  if (expr != nullptr && expr->GetNullConstant())
    RaiseInvalid(expr, u"a constant NULL value is not allowed as a SELECT expression");
  if (Select->TokenOperator == toDISTINCT && expr != nullptr && IsLargeObject(expr))
    RaiseInvalid(expr, u"BLOB expressions not allowed");
  if (expr != nullptr) Column->AssignType(*expr);
}

void TZDBExprValidater::CheckClauseRequirements(TZDBExprToken* Query) {
  // Both flags are shared state and describe the select list of the query examined last, hidden
  // columns included. Callers run this again before they read them.
  FHasAggregates = false;
  FHasColumns = false;
  TZDBExprToken* remembered = nullptr;
  const TZDBExprToken* select = Arg(Query, 2);
  for (int32_t i = 0; i < Count(select); ++i) {
    TZDBExprToken* expr = Arg(select->GetArgument(i), 0);
    if (expr == nullptr) continue;
    // An expression with an aggregate counts as an aggregate even if it also holds a plain column,
    // as in SUM(A) + B. A list of such expressions alone therefore does not ask for GROUP BY here.
    if (ContainsAggregate(expr)) {
      FHasAggregates = true;
    } else if (ContainsColumnRef(expr)) {
      FHasColumns = true;
      remembered = expr;
    }
  }
  if (!FHasColumns) return;
  // Points the error at a reference inside the last plain column expression, or at the expression
  // itself if none is found.
  TZDBExprToken* at = NextColumnRef(remembered, nullptr);
  if (at == nullptr) at = remembered;
  if (Arg(Query, 6) == nullptr) RaiseInvalid(at, u"FROM clause required for any column references");
  if (FHasAggregates && Arg(Query, 8) == nullptr) RaiseInvalid(at, u"GROUP BY clause required for any column references");
}

void TZDBExprValidater::ValidateSetOperation(TZDBExprToken* Query, TZDBExprToken* Next) {
  // Comes first, so that the next query's own columns, and those of the queries chained behind it,
  // have their types before they are compared here.
  ValidateExpr(Next);
  const TZDBExprToken* select = Arg(Query, 2);
  const TZDBExprToken* nextSelect = Arg(Next, 2);
  // Hidden columns serve sorting and grouping inside one member, so they take no part in matching
  // the members.
  auto visible = [](const TZDBExprToken* list) {
    TZDBExprTokens columns;
    for (int32_t i = 0; i < Count(list); ++i) {
      if (!list->GetArgument(i)->Hidden) columns.push_back(list->GetArgument(i));
    }
    return columns;
  };
  const TZDBExprTokens mine = visible(select);
  const TZDBExprTokens theirs = visible(nextSelect);
  if (mine.size() != theirs.size())
    RaiseInvalid(theirs.empty() ? Next : Arg(theirs[0], 0), u"column counts do not match");
  const TZDBExprToken* set = Arg(Next, 1);
  // These three operators have to compare whole rows, which rules out large objects; other set
  // operators let them through.
  const bool distinctSet = set != nullptr && (set->TokenOperator == toUNION || set->TokenOperator == toINTERSECT ||
                                              set->TokenOperator == toEXCEPT);
  for (size_t i = 0; i < mine.size(); ++i) {
    TZDBExprToken* value = Arg(theirs[i], 0) != nullptr ? Arg(theirs[i], 0) : theirs[i];
    CheckAssignment(*this, mine[i], value);
    if (distinctSet && (IsLargeObject(mine[i]) || IsLargeObject(theirs[i])))
      RaiseInvalid(IsLargeObject(theirs[i]) ? value : Arg(mine[i], 0), u"BLOB expressions not allowed");
    UnifyBranches(*this, *mine[i], TZDBExprTokens{mine[i], theirs[i]});
    // Checked after unifying, because a column that passed the DISTINCT check in
    // FinishSelectColumn may have become a large object through the other member's type.
    if (select->TokenOperator == toDISTINCT && IsLargeObject(mine[i]))
      RaiseInvalid(Arg(mine[i], 0), u"BLOB expressions not allowed");
  }
  if (Count(select) == 1) Query->AssignType(*select->GetArgument(0));
}

void TZDBExprValidater::BindItemToSelectColumn(TZDBExprToken* Query, TZDBExprToken* Item, bool MatchNames,
                                               bool OnlyCheck) {
  // An item keeps its expression as argument 0 (the builder writes it), its COLLATE clause as 1 and
  // its direction as 2; binding points it at the select column that computes the expression.
  TZDBExprToken* select = Arg(Query, 2);
  TZDBExprToken* expr = Arg(Item, 0);
  if (expr == nullptr) return;
  TZDBExprToken* match = nullptr;
  // For ORDER BY Total this finds the column named Total, and the item's expression is then left
  // unvalidated, since Total need not be a column of any table. With a qualifier, as in T.Total,
  // the name means a table column and is resolved below.
  if (MatchNames && expr->TokenType == ttCOLUMNREF && expr->SourceName.empty()) {
    for (int32_t i = 0; match == nullptr && i < Count(select); ++i) {
      if (TextEqualsIgnoreCase(select->GetArgument(i)->CorrelationName, expr->Name)) match = select->GetArgument(i);
    }
  }
  if (match == nullptr) {
    ValidateExpr(expr);
    expr = Arg(Item, 0);
    for (int32_t i = 0; match == nullptr && i < Count(select); ++i) {
      if (SameExpression(Arg(select->GetArgument(i), 0), expr)) match = select->GetArgument(i);
    }
  }
  // An expression that no select column computes gets a hidden column. The copy is made after
  // validation, so it is already bound; unlike the copy in CheckLeadOrderBy it needs no second
  // pass.
  if (match == nullptr) {
    TZDBExprToken* column = new TZDBExprToken();
    column->TokenType = ttSELECTCOLUMN;
    column->Hidden = true;
    column->AssignPos(*expr);
    select->AddArgument(column);
    TZDBExprToken* copy = CopyTree(expr);
    column->AddArgument(copy);
    column->Position = select->GetNumArguments() - 1;
    FitSelectExpression(copy);
    FinishSelectColumn(select, column);
    match = column;
    // A column just added has no user yet, so the item is bound to it even when only a check was
    // asked for.
    OnlyCheck = false;
  }
  if (OnlyCheck) return;
  if (IsLargeObject(match)) RaiseInvalid(expr, u"BLOB expressions not allowed");
  Item->SourceToken = match;
  Item->AssignType(*match);
}

// ---- Placing conditions ---------------------------------------------------------------------------------

bool TZDBExprValidater::PlaceCondition(TZDBExprToken* Query, TZDBExprToken* Condition, TZDBTokenOperator From) {
  // The condition goes to the first table of this query it refers to; without any reference, to
  // the first FROM table. Callers have to rule out a second table beforehand. A true result means
  // a list now holds the condition and the caller must let go of it.
  TZDBExprToken* table = nullptr;
  for (TZDBExprToken* ref = NextColumnRef(Condition, nullptr); ref != nullptr && table == nullptr;
       ref = NextColumnRef(Condition, ref)) {
    if (IsFromTableOf(Query, ref->SourceToken)) table = ref->SourceToken;
  }
  if (table == nullptr) table = Arg(Arg(Query, 6), 0);
  if (table == nullptr) return false;
  const bool outerTarget = IsJoinedBy(Query, toLEFTOUTERJOIN, table);
  TZDBExprToken* list = nullptr;
  if (From == toNONE) {
    // A WHERE condition on the target of a left outer join must stay in WHERE. On the table it
    // would filter before the join, and a row it should remove would come back with nulls on that
    // side.
    if (outerTarget) return false;
    list = ConditionList(table, 1);
  } else if (From == toINNERJOIN) {
    // An inner join's condition on a table that is also an outer join's target moves to WHERE,
    // where it is tested after the outer join has been made.
    list = outerTarget ? ConditionList(Query, 7) : ConditionList(table, 1);
  } else {
    // In A LEFT JOIN B ON A.X = B.X AND B.Y = 1 the second condition can go to B. A condition on A
    // stays in the join, because a row of A that fails it still belongs in the result.
    if (!outerTarget) return false;
    list = ConditionList(table, 1);
  }
  list->AddArgument(Condition);
  return true;
}

// Returns what has to remain in WHERE, or nil when all of it was placed. The result may be another
// token than the one passed in, so the caller stores it back.
TZDBExprToken* TZDBExprValidater::PlaceWhereCondition(TZDBExprToken* Query, TZDBExprToken* Condition) {
  if (Condition == nullptr) return nullptr;
  const bool correlated = ContainsCorrelatedQuery(Condition);
  // A condition without columns, such as 1 = 0, is tried on the first table.
  if (!ContainsColumnRef(Condition) && !correlated) return PlaceCondition(Query, Condition, toNONE) ? nullptr : Condition;
  if (IsAndOr(Condition)) {
    // An AND or OR that concerns one table moves there as a whole.
    if (!HasTwoTableComparison(Query, Condition) && !correlated && !MixesTables(Condition))
      return PlaceCondition(Query, Condition, toNONE) ? nullptr : Condition;
    if (Condition->TokenOperator == toOR) return Condition;
    // Only AND may be split, as both operands must hold on their own. From A.X = 1 AND A.Y = B.Y
    // the left side goes to A, the AND node is freed and the right side is what remains.
    TZDBExprToken* left = PlaceWhereCondition(Query, Condition->GetLeftToken());
    TZDBExprToken* right = PlaceWhereCondition(Query, Condition->GetRightToken());
    return Collapse(Condition, left, right);
  }
  if (IsComparison(Condition)) {
    // Brings the column to the left, so that 5 = A.X is handled in the form A.X = 5.
    if (!ContainsColumnRef(Condition->GetLeftToken()) && ContainsColumnRef(Condition->GetRightToken()))
      ReverseComparison(*Condition);
    if (IsTwoTableComparison(Query, Condition)) return Condition;
    if (correlated || MixesTables(Condition)) return Condition;
    return PlaceCondition(Query, Condition, toNONE) ? nullptr : Condition;
  }
  if (Condition->TokenType == ttEXTBINARY || Condition->TokenType == ttFUNCREF || Condition->TokenType == ttROWVALUE) {
    if (correlated || MixesTables(Condition)) return Condition;
    return PlaceCondition(Query, Condition, toNONE) ? nullptr : Condition;
  }
  // Conditions of other kinds stay in WHERE.
  return Condition;
}

// The join counterpart of PlaceWhereCondition. Or tells that an OR encloses the condition; such an
// operand is not placed alone, as it need not hold for every row.
TZDBExprToken* TZDBExprValidater::PlaceJoinCondition(TZDBExprToken* Query, TZDBExprToken* Condition,
                                                     TZDBTokenOperator Join, bool Or) {
  if (Condition == nullptr) return nullptr;
  // A sub-query that reads the row of another table is one more table the condition depends on,
  // though no column reference of the condition's own shows it: placed on one table, it would be
  // evaluated once for all the other table's rows.
  const bool correlated = ContainsCorrelatedQuery(Condition);
  const bool twoTables = correlated || TableCount(Query, Condition) > 1;
  if (IsAndOr(Condition)) {
    // An OR over two tables can be decided only once both rows are there, so it stays in the join
    // unsplit.
    if (Condition->TokenOperator == toOR && twoTables) return Condition;
    if (!Or && !twoTables && !IsTwoTableComparison(Query, Condition->GetLeftToken()) &&
        !IsTwoTableComparison(Query, Condition->GetRightToken()))
      return PlaceCondition(Query, Condition, Join) ? nullptr : Condition;
    // Once below an OR, the flag stays set for everything deeper.
    const bool operandsOr = Or || Condition->TokenOperator == toOR;
    TZDBExprToken* left = PlaceJoinCondition(Query, Condition->GetLeftToken(), Join, operandsOr);
    TZDBExprToken* right = PlaceJoinCondition(Query, Condition->GetRightToken(), Join, operandsOr);
    return Collapse(Condition, left, right);
  }
  if (IsComparison(Condition)) {
    const bool leftRefs = ContainsColumnRef(Condition->GetLeftToken());
    const bool rightRefs = ContainsColumnRef(Condition->GetRightToken());
    // Columns on both sides relate the rows being joined, and columns on neither side name no
    // table to move to; both stay in the join.
    if (leftRefs == rightRefs) return Condition;
    if (!leftRefs) ReverseComparison(*Condition);
    if (Or || twoTables) return Condition;
    return PlaceCondition(Query, Condition, Join) ? nullptr : Condition;
  }
  if (Condition->TokenType == ttEXTBINARY || Condition->TokenType == ttROWVALUE) {
    if (Or || twoTables) return Condition;
    return PlaceCondition(Query, Condition, Join) ? nullptr : Condition;
  }
  return Condition;
}

void TZDBExprValidater::PlaceConditions(TZDBExprToken* Query) {
  // WHERE goes first, so conditions that the joins later append to it are not tried again and do
  // not move back.
  if (TZDBExprToken* where = Arg(Query, 7)) {
    // Conditions placed from a join may append to WHERE meanwhile; only the original ones are tried.
    const int32_t original = where->GetNumArguments();
    // i advances only past conditions that stay, while tried counts each attempt. With three
    // conditions of which the first is placed, i is 0, 0, 1 for the attempts.
    for (int32_t i = 0, tried = 0; tried < original; ++tried) {
      TZDBExprToken* rest = PlaceWhereCondition(Query, where->GetArgument(i));
      if (rest == nullptr) {
        where->DeleteArgument(i);
      } else {
        where->SetArgument(i, rest);
        rest->UpperToken = where;
        ++i;
      }
    }
  }
  TZDBExprToken* from = Arg(Query, 6);
  for (int32_t t = 0; t < Count(from); ++t) {
    TZDBExprToken* joins = Arg(from->GetArgument(t), 2);
    for (int32_t j = 0; j < Count(joins);) {
      TZDBExprToken* join = joins->GetArgument(j);
      if (join == nullptr || join->TokenOperator == toCROSSJOIN) {
        ++j;
        continue;
      }
      // A placed condition leaves the join and the next one slides into the same index, so c
      // advances only when something remains.
      for (int32_t c = 0; c < join->GetNumArguments();) {
        TZDBExprToken* rest = PlaceJoinCondition(Query, join->GetArgument(c), join->TokenOperator, false);
        if (rest == nullptr) {
          join->DeleteArgument(c);
        } else {
          join->SetArgument(c, rest);
          rest->UpperToken = join;
          ++c;
        }
      }
      // A join whose conditions have all moved away is removed if its list holds others; the last
      // one stays and becomes a cross join, which the loops over joins pass over.
      if (join->GetNumArguments() == 0) {
        if (joins->GetNumArguments() > 1) {
          joins->DeleteArgument(j);
          FreeTokenTree(join);
          continue;
        }
        join->TokenOperator = toCROSSJOIN;
      }
      ++j;
    }
  }
}

// ---- Aggregates -----------------------------------------------------------------------------------------

void TZDBExprValidater::BindExprToSelectColumn(TZDBExprToken* Query, TZDBExprToken* Node) {
  // The node stays where it is and becomes the reference; its content moves into a copy kept as the
  // reference's argument 0, which the builder writes.
  TZDBExprToken* content = new TZDBExprToken();
  content->Assign(*Node, true);
  RelinkTree(content, Node, content);
  // The copy now owns the operands and arguments, so the node drops them before it takes the copy
  // as its argument.
  Node->SetLeftToken(nullptr);
  Node->SetRightToken(nullptr);
  Node->SetNumArguments(0);
  Node->TokenType = ttSELECTCOLUMNREF;
  // SameExpression compares the operator before the source, so references to one select column
  // match only if the old operator is cleared.
  Node->TokenOperator = toNONE;
  Node->TokenConstant.clear();
  Node->SourceName.clear();
  Node->SourceToken = nullptr;
  Node->AddArgument(content);
  Node->AddArgument(nullptr);
  TZDBExprToken* select = Arg(Query, 2);
  TZDBExprToken* match = nullptr;
  for (int32_t i = 0; match == nullptr && i < Count(select); ++i) {
    if (SameExpression(Arg(select->GetArgument(i), 0), content)) match = select->GetArgument(i);
  }
  if (match == nullptr) {
    TZDBExprToken* column = new TZDBExprToken();
    column->TokenType = ttSELECTCOLUMN;
    column->Hidden = true;
    column->AssignPos(*content);
    select->AddArgument(column);
    // The select column gets a copy of its own, since the content itself stays below the reference
    // and the two trees must not share tokens.
    column->AddArgument(CopyTree(content));
    column->Position = select->GetNumArguments() - 1;
    FitSelectExpression(Arg(column, 0));
    FinishSelectColumn(select, column);
    match = column;
  }
  Node->SourceToken = match;
  Node->AssignType(*match);
}

// Walks an expression and points its parts at select columns. Whole is true only for the top of a
// select expression, and the recursion passes false; SelectHasAggregate says that the surrounding
// select expression has an aggregate, which makes its plain columns references too.
void TZDBExprValidater::ResolveAggregates(TZDBExprToken* Query, TZDBExprToken* Node, bool Having,
                                          bool SelectHasAggregate, bool Whole) {
  if (Node == nullptr) return;
  switch (Node->TokenType) {
    case ttBINARY:
    case ttUNARY:
      ResolveAggregates(Query, Node->GetLeftToken(), Having, SelectHasAggregate, false);
      ResolveAggregates(Query, Node->GetRightToken(), Having, SelectHasAggregate, false);
      return;
    case ttEXTBINARY:
    case ttROWVALUE:
      for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
        ResolveAggregates(Query, Node->GetArgument(i), Having, SelectHasAggregate, false);
      return;
    case ttCOLUMNREF:
      if (Having || SelectHasAggregate) BindExprToSelectColumn(Query, Node);
      return;
    case ttQUERY:
      if (Having) BindExprToSelectColumn(Query, Node);
      return;
    case ttFUNCREF:
      break;
    default:
      return;
  }
  if (!IsAggregateOperator(Node->TokenOperator)) {
    for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
      ResolveAggregates(Query, Node->GetArgument(i), Having, SelectHasAggregate, false);
    return;
  }
  // Tested before anything is bound, because binding moves the arguments into a copy and would
  // hide an inner aggregate such as the SUM in MAX(SUM(A)).
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) {
    if (ContainsAggregate(Node->GetArgument(i))) RaiseInvalid(Node, u"nested aggregate functions not allowed");
  }
  // An aggregate inside a larger expression is computed by a column of its own: SUM(A) / COUNT(B)
  // becomes a quotient of two references. One that is the whole select expression stays, as its
  // column already computes it.
  if (!Whole || Having) {
    BindExprToSelectColumn(Query, Node);
    return;
  }
  std::vector<TZDBTokenOperator> parts;
  if (Node->TokenOperator == toAVG)
    parts = {toSUM, toCOUNT};
  else if (Node->TokenOperator == toRUNSUM)
    parts = {toSUM};
  else if (Node->TokenOperator == toSTDDEV)
    parts = {toSUM, toSUMSQUARE, toCOUNT};
  // SUM, COUNT, MIN and the like need no running parts.
  if (parts.empty()) return;
  // The running parts are copies of the call as it was written (its own arguments only).
  const int32_t written = Node->GetNumArguments();
  for (TZDBTokenOperator op : parts) {
    TZDBExprToken* copy = CopyTree(Node);
    // Parts added earlier in this loop are arguments of the node by now and would be copied too.
    // For AVG(X) written is 1; when COUNT is copied the node already has the SUM part at index 1,
    // and that copy is dropped.
    for (int32_t i = copy->GetNumArguments() - 1; i >= written; --i) {
      TZDBExprToken* extra = copy->GetArgument(i);
      copy->DeleteArgument(i);
      FreeTokenTree(extra);
    }
    copy->TokenOperator = op;
    Node->AddArgument(copy);
    // Validated again because the copy has a new operator. Binding then reuses a select column
    // that computes the same, so AVG(X) beside SUM(X) shares that sum. AVG(X) ends with three
    // arguments: X and references to SUM(X) and COUNT(X).
    ValidateExpr(copy);
    BindExprToSelectColumn(Query, copy);
  }
}

}  // namespace zdb
