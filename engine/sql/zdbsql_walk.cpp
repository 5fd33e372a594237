/*
 * Walks a parsed SQL token tree to answer questions about expressions and queries, and rearranges
 * the joins of a query. Many of the questions hand a test to one shared recursive descent, while
 * those about a node's surroundings climb the UpperToken links instead. The join half reads the
 * FROM list and the join list of each table as one graph whose ends are matched by pointer, not by
 * name. Reversing a join edits both join lists, then moves the tables in the FROM list and
 * renumbers them. Join positions are not refreshed by that, so they must be numbered before a
 * reversal that keeps positions.
 */
#include "engine/sql/zdbsql_walk.h"

#include <vector>

namespace zdb {

namespace {

// Calls Test on every node reached by the common descent; stops at the first true.
template <typename TTest>
bool AnyNode(const TZDBExprToken* node, const TTest& test) {
  if (node == nullptr) return false;
  // The node is tested before its type decides the descent, so a test can match a node whose
  // children are not walked, such as a ttCOLUMNREF or a ttQUERY. A test that has to look inside
  // such a node must do so itself, as ReferencesInputParams does for queries.
  if (test(node)) return true;
  switch (node->TokenType) {
    case ttBINARY:
      return AnyNode(node->GetLeftToken(), test) || AnyNode(node->GetRightToken(), test);
    case ttUNARY:
      return AnyNode(node->GetLeftToken(), test);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < node->GetNumArguments(); ++i) {
        if (AnyNode(node->GetArgument(i), test)) return true;
      }
      return false;
    default:
      return false;
  }
}

const TZDBExprToken* Argument(const TZDBExprToken* node, int32_t index) {
  // A missing node and a short argument list both give null, so lookups can be nested without
  // checks in between. Only the upper bound is tested; index must not be negative.
  return node != nullptr && index < node->GetNumArguments() ? node->GetArgument(index) : nullptr;
}

const TZDBExprToken* FromClause(const TZDBExprToken* query) { return Argument(query, 6); }

// Counting a null clause as empty lets the loops below run over an absent clause without a
// separate check.
int32_t CountOf(const TZDBExprToken* clause) { return clause == nullptr ? 0 : clause->GetNumArguments(); }

bool Before(const TZDBExprToken& a, const TZDBExprToken& b) {
  return a.Line < b.Line || (a.Line == b.Line && a.Col < b.Col);
}

// The FROM table of Query that Column is bound to: its SourceToken, when that is one of them.
int32_t FromIndexOf(const TZDBExprToken* query, const TZDBExprToken* column) {
  const TZDBExprToken* from = FromClause(query);
  // Tables are matched by pointer. A column bound to a table of an outer query is not in this FROM
  // list and gives -1, just like a column without a binding.
  if (from == nullptr || column->SourceToken == nullptr) return -1;
  for (int32_t i = 0; i < from->GetNumArguments(); ++i) {
    if (from->GetArgument(i) == column->SourceToken) return i;
  }
  return -1;
}

// The single FROM table (index) the column references under Node belong to: -1 none, -2 several.
int32_t TablesUnder(const TZDBExprToken* query, const TZDBExprToken* node, bool& mixed) {
  int32_t found = -1;
  // The result of the walk is ignored; the captured variables carry the answer. The lambda returns
  // true only to stop at the second distinct table, so found still holds the index of the first
  // one while mixed reports the conflict. Unbound columns and columns of outer queries are passed
  // over.
  AnyNode(node, [&](const TZDBExprToken* n) {
    if (n->TokenType != ttCOLUMNREF) return false;
    const int32_t index = FromIndexOf(query, n);
    if (index < 0) return false;
    if (found >= 0 && found != index) {
      mixed = true;
      return true;
    }
    found = index;
    return false;
  });
  return found;
}

// Operands are examined before the operator above them. For a.x + b.y = 3 the addition below the
// comparison mixes two tables and the result is true, whereas a.x = b.y gives false because a
// comparison itself may join tables. AND is not a comparison, so a.x = b.y AND a.z = 1 gives true
// when the whole AND is passed in.
bool MixesTablesIn(const TZDBExprToken* query, const TZDBExprToken* node) {
  if (node == nullptr) return false;
  switch (node->TokenType) {
    case ttBINARY: {
      if (MixesTablesIn(query, node->GetLeftToken()) || MixesTablesIn(query, node->GetRightToken())) return true;
      if (IsComparisonOperator(node->TokenOperator)) return false;
      bool mixed = false;
      TablesUnder(query, node, mixed);
      return mixed;
    }
    case ttUNARY:
      return MixesTablesIn(query, node->GetLeftToken());
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      // Arguments are compared by the table they draw on. f(a.x, b.y) sees two different indexes
      // and returns true, while f(a.x, a.y, 5) returns false because the constant yields -1 and is
      // skipped.
      int32_t first = -1;
      for (int32_t i = 0; i < node->GetNumArguments(); ++i) {
        const TZDBExprToken* arg = node->GetArgument(i);
        if (MixesTablesIn(query, arg)) return true;
        bool mixed = false;
        const int32_t table = TablesUnder(query, arg, mixed);
        if (mixed) continue;  // within one argument only a non-comparison operator counts (above)
        if (table < 0) continue;
        if (first < 0)
          first = table;
        else if (table != first)
          return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Searches the join lists in FROM order and returns the table that holds the first match. joinOut
// is written only on a match, so a caller that reads it afterwards has to start it at null.
TZDBExprToken* FindJoinIn(TZDBExprToken* query, TZDBTokenOperator op, const TZDBExprToken* table,
                          TZDBExprToken** joinOut) {
  TZDBExprToken* from = query == nullptr ? nullptr : query->GetNumArguments() > 6 ? query->GetArgument(6) : nullptr;
  for (int32_t i = 0; i < CountOf(from); ++i) {
    TZDBExprToken* source = from->GetArgument(i);
    TZDBExprToken* joins = source == nullptr || source->GetNumArguments() <= 2 ? nullptr : source->GetArgument(2);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      TZDBExprToken* join = joins->GetArgument(j);
      if (join != nullptr && join->TokenOperator == op && join->TargetToken == table) {
        if (joinOut != nullptr) *joinOut = join;
        return source;
      }
    }
  }
  return nullptr;
}

// Non-const counterpart of Argument for the places that insert, delete or renumber joins. Null
// means the table has no join list at all, which differs from an empty list: ReverseJoinAt can
// insert into an empty one but gives up on a missing one.
TZDBExprToken* JoinList(TZDBExprToken* table) {
  return table != nullptr && table->GetNumArguments() > 2 ? table->GetArgument(2) : nullptr;
}

// Compares pointers, so an equal-looking token elsewhere in the tree is not a match. A null clause
// gives -1 as well.
int32_t IndexIn(const TZDBExprToken* clause, const TZDBExprToken* item) {
  for (int32_t i = 0; i < CountOf(clause); ++i) {
    if (clause->GetArgument(i) == item) return i;
  }
  return -1;
}

// Every comparison reached through AND, OR and NOT is turned around (its operands swap and the
// operator is mirrored), so that the ON condition reads from the new source.
void ReverseConditions(TZDBExprToken* join) {
  for (int32_t i = 0; i < join->GetNumArguments(); ++i) {
    if (TZDBExprToken* condition = join->GetArgument(i)) condition->ReverseComparisons();
  }
}

}  // namespace

// ---- Analysis walks ----------------------------------------------------------------------------------

bool IsAggregateOperator(TZDBTokenOperator Op) {
  return Op == toAVG || Op == toCOUNT || Op == toLIST || Op == toMAX || Op == toMIN || Op == toRUNSUM ||
         Op == toSTDDEV || Op == toSUM || Op == toSUMSQUARE;
}

bool IsComparisonOperator(TZDBTokenOperator Op) {
  return Op == toEQ || Op == toGE || Op == toGT || Op == toLE || Op == toLT || Op == toNE;
}

bool IsContainsOperator(TZDBTokenOperator Op) {
  return Op == toCONTAINS || Op == toCONTAINSANY || Op == toNOTCONTAINS || Op == toNOTCONTAINSANY;
}

bool ContainsUDF(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) { return n->TokenType == ttFUNCREF && n->TokenOperator == toUDF; });
}

bool ContainsColumnRef(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) { return n->TokenType == ttCOLUMNREF; });
}

bool IsColumnRefOrRow(const TZDBExprToken* Node) {
  if (Node == nullptr) return false;
  if (Node->TokenType == ttCOLUMNREF) return true;
  // An empty row value is refused here, because the loop below would otherwise accept it for
  // having no member that fails.
  if (Node->TokenType != ttROWVALUE || Node->GetNumArguments() == 0) return false;
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) {
    const TZDBExprToken* member = Node->GetArgument(i);
    if (member == nullptr || member->TokenType != ttCOLUMNREF) return false;
  }
  return true;
}

bool ReferencesJoinedTable(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) {
    if (n->TokenType != ttCOLUMNREF || n->SourceToken == nullptr) return false;
    // The query is looked up for each column, and only FROM entry 0 counts as not joined. A column
    // bound to a table of an outer query therefore also answers true, as does one whose query has
    // no FROM tables.
    const TZDBExprToken* from = FromClause(EnclosingQuery(n));
    return from == nullptr || from->GetNumArguments() == 0 || from->GetArgument(0) != n->SourceToken;
  });
}

bool ContainsSelectColumnRef(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) { return n->TokenType == ttSELECTCOLUMNREF; });
}

bool ContainsAggregate(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) {
    return n->TokenType == ttFUNCREF && IsAggregateOperator(n->TokenOperator);
  });
}

bool ContainsQuery(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) { return n->TokenType == ttQUERY; });
}

bool ContainsCorrelatedQuery(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) { return n->TokenType == ttQUERY && n->TokenOperator == toCORRELATED; });
}

bool ReferencesInputParams(const TZDBExprToken* Node) {
  return AnyNode(Node, [](const TZDBExprToken* n) {
    // The mode is read from the routine parameter the reference is bound to. An unbound reference
    // is no match, and the walk goes on to the other nodes.
    if (n->TokenType == ttDYNPARAMREF) {
      return n->SourceToken != nullptr &&
             (n->SourceToken->TokenOperator == toINPUT || n->SourceToken->TokenOperator == toINPUTOUTPUT);
    }
    // AnyNode does not enter a query, so its clauses are visited by hand from here, each
    // expression through a fresh ReferencesInputParams call. That recursion is what carries the
    // search into queries nested in these clauses.
    if (n->TokenType != ttQUERY) return false;
    // Select list, FROM (derived queries, table conditions, joins), WHERE and HAVING; not the next
    // query of a set operation.
    const TZDBExprToken* select = Argument(n, 2);
    for (int32_t i = 0; i < CountOf(select); ++i) {
      if (ReferencesInputParams(Argument(select->GetArgument(i), 0))) return true;
    }
    const TZDBExprToken* from = FromClause(n);
    for (int32_t i = 0; i < CountOf(from); ++i) {
      const TZDBExprToken* table = from->GetArgument(i);
      if (ReferencesInputParams(Argument(table, 0))) return true;
      const TZDBExprToken* conditions = Argument(table, 1);
      for (int32_t c = 0; c < CountOf(conditions); ++c) {
        if (ReferencesInputParams(conditions->GetArgument(c))) return true;
      }
      const TZDBExprToken* joins = Argument(table, 2);
      for (int32_t j = 0; j < CountOf(joins); ++j) {
        const TZDBExprToken* join = joins->GetArgument(j);
        for (int32_t c = 0; c < CountOf(join); ++c) {
          if (ReferencesInputParams(join->GetArgument(c))) return true;
        }
      }
    }
    const TZDBExprToken* where = Argument(n, 7);
    for (int32_t i = 0; i < CountOf(where); ++i) {
      if (ReferencesInputParams(where->GetArgument(i))) return true;
    }
    // HAVING is handed over as a single expression, not looped over as a list of conditions like
    // WHERE. When it is absent the null argument simply gives false.
    return ReferencesInputParams(Argument(n, 9));
  });
}

// ---- Queries ------------------------------------------------------------------------------------------

bool HasJoins(const TZDBExprToken* Query) { return CountOf(FromClause(Query)) > 1; }

bool HasConditions(const TZDBExprToken* Query) {
  // A WHERE clause counts by its mere presence, while the condition clause of a table must hold at
  // least one condition. ON conditions of joins are not considered.
  if (Argument(Query, 7) != nullptr) return true;
  const TZDBExprToken* from = FromClause(Query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    if (CountOf(Argument(from->GetArgument(i), 1)) > 0) return true;
  }
  return false;
}

namespace {
// Options are looked for among the arguments from index 12 on, in whatever order they come, and
// are recognised by their operator alone. A query with 12 or fewer arguments has none.
bool HasOption(const TZDBExprToken* query, TZDBTokenOperator op) {
  for (int32_t i = 12; query != nullptr && i < query->GetNumArguments(); ++i) {
    const TZDBExprToken* option = query->GetArgument(i);
    if (option != nullptr && option->TokenOperator == op) return true;
  }
  return false;
}
}  // namespace

bool HasNoJoinOptimize(const TZDBExprToken* Query) { return HasOption(Query, toNOJOINOPTIMIZE); }
bool HasJoinOptimizeCosts(const TZDBExprToken* Query) { return HasOption(Query, toJOINOPTIMIZECOSTS); }

TZDBExprToken* FirstPositionToken(TZDBExprToken* Node) {
  if (Node == nullptr) return nullptr;
  TZDBExprToken* left = Node->GetLeftToken();
  TZDBExprToken* right = Node->GetRightToken();
  if (Node->TokenType == ttUNARY) return left != nullptr ? left : Node;
  if (Node->TokenType != ttBINARY || left == nullptr) return Node;
  if (right == nullptr) return left;
  // Operand order need not be text order, for instance after ReverseComparisons has swapped the
  // sides, so line and column decide. On equal positions the left operand wins.
  return Before(*right, *left) ? right : left;
}

TZDBExprToken* EnclosingQuery(const TZDBExprToken* Node) {
  for (TZDBExprToken* up = Node == nullptr ? nullptr : Node->UpperToken; up != nullptr; up = up->UpperToken) {
    if (up->TokenType == ttQUERY) return up;
  }
  return nullptr;
}

TZDBExprToken* EnclosingLeadQuery(const TZDBExprToken* Node) {
  for (TZDBExprToken* up = EnclosingQuery(Node); up != nullptr; up = EnclosingQuery(up)) {
    // Argument 1 marks a query as an operand of a set operation when its operator is something
    // other than toNONE. Marked queries are skipped and the climb goes on; null comes back when no
    // unmarked query encloses the node.
    const TZDBExprToken* set = Argument(up, 1);
    if (set == nullptr || set->TokenOperator == toNONE) return up;
  }
  return nullptr;
}

TZDBExprToken* OutermostQuery(const TZDBExprToken* Node) {
  TZDBExprToken* query = EnclosingQuery(Node);
  while (query != nullptr) {
    const TZDBExprToken* set = Argument(query, 1);
    const bool setOperand = set != nullptr && set->TokenOperator != toNONE;
    const bool derived = query->UpperToken != nullptr && query->UpperToken->TokenType == ttTABLEREF &&
                         query->UpperToken->TokenOperator == toDERIVED;
    // The climb ends at the first query that is neither marked by its own operator, nor a set
    // operand, nor a derived table. When nothing lies further out the last query found is kept, so
    // null is returned only if Node has no enclosing query at all.
    if (query->TokenOperator == toNONE && !setOperand && !derived) break;
    TZDBExprToken* outer = EnclosingQuery(query);
    if (outer == nullptr) break;
    query = outer;
  }
  return query;
}

TZDBExprToken* NextColumnRef(TZDBExprToken* Node, const TZDBExprToken* After) {
  const TZDBExprToken* result = nullptr;
  AnyNode(Node, [&](const TZDBExprToken* n) {
    if (n->TokenType != ttCOLUMNREF) return false;
    // Columns at or before the line and column of After are passed over. The walk follows operand
    // order, so where operands have been swapped the column returned need not be the nearest one
    // in the text.
    if (After != nullptr && (n == After || !Before(*After, *n))) return false;
    result = n;
    return true;
  });
  // AnyNode hands out const nodes; the cast gives back the access the caller already had through
  // Node.
  return const_cast<TZDBExprToken*>(result);
}

bool MixesTables(const TZDBExprToken* Node) {
  const TZDBExprToken* query = EnclosingQuery(Node);
  return query != nullptr && MixesTablesIn(query, Node);
}

bool ConditionReferencesTable(const TZDBExprToken* Node, const TZDBExprToken* Table) {
  // The test on Table does more than guard the walk: an unbound column has a null SourceToken and
  // would otherwise match a null Table.
  if (Node == nullptr || Table == nullptr) return false;
  if (Node->TokenType == ttBINARY && (Node->TokenOperator == toAND || Node->TokenOperator == toOR))
    return ConditionReferencesTable(Node->GetLeftToken(), Table) ||
           ConditionReferencesTable(Node->GetRightToken(), Table);
  return AnyNode(Node, [Table](const TZDBExprToken* n) { return n->TokenType == ttCOLUMNREF && n->SourceToken == Table; });
}

TZDBExprToken* FindEnclosingRoutine(const TZDBExprToken* Node) {
  for (TZDBExprToken* up = Node == nullptr ? nullptr : Node->UpperToken; up != nullptr; up = up->UpperToken) {
    // A script counts as a routine here, next to functions and procedures. The climb begins at the
    // parent, so a routine passed in finds the one around it and not itself.
    if (up->TokenType == ttFUNCTION || up->TokenType == ttPROCEDURE || up->TokenType == ttSCRIPT) return up;
  }
  return nullptr;
}

TZDBExprToken* FindEnclosingBlock(const TZDBExprToken* Node) {
  for (TZDBExprToken* up = Node == nullptr ? nullptr : Node->UpperToken; up != nullptr; up = up->UpperToken) {
    if (up->TokenType == ttBLOCK) return up;
  }
  return nullptr;
}

// ---- Join order ----------------------------------------------------------------------------------------

void NumberTables(TZDBExprToken* Query, bool WithJoins) {
  TZDBExprToken* from = Query == nullptr || Query->GetNumArguments() <= 6 ? nullptr : Query->GetArgument(6);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    TZDBExprToken* table = from->GetArgument(i);
    if (table == nullptr) continue;
    table->Position = i;
    // Without WithJoins the join positions stay as they were. MoveTable depends on this, since a
    // later reversal with KeepPosition still reads the index a join had before the tables were
    // moved.
    if (!WithJoins) continue;
    TZDBExprToken* joins = JoinList(table);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      if (TZDBExprToken* join = joins->GetArgument(j)) join->Position = j;
    }
  }
}

TZDBExprToken* FindJoinSource(TZDBExprToken* Query, TZDBTokenOperator Operator, const TZDBExprToken* Table) {
  return FindJoinIn(Query, Operator, Table, nullptr);
}

bool IsInnerJoinTarget(TZDBExprToken* Query, const TZDBExprToken* Table) {
  return FindJoinSource(Query, toINNERJOIN, Table) != nullptr;
}

bool IsJoinedBy(TZDBExprToken* Query, TZDBTokenOperator Operator, const TZDBExprToken* Table) {
  // Up the chain of inner joins; the number of steps is bounded by the tables, cycles included.
  const TZDBExprToken* current = Table;
  // With A LEFT JOIN B and B INNER JOIN C, asking for a left outer join on C finds none at first,
  // steps from C to its inner join source B, and finds the join there.
  for (int32_t steps = 0; current != nullptr && steps <= CountOf(FromClause(Query)); ++steps) {
    if (FindJoinSource(Query, Operator, current) != nullptr) return true;
    current = FindJoinSource(Query, toINNERJOIN, current);
  }
  return false;
}

bool IsOtherJoinTarget(TZDBExprToken* Query, const TZDBExprToken* Join, const TZDBExprToken* Table) {
  const TZDBExprToken* from = FromClause(Query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    const TZDBExprToken* joins = Argument(from->GetArgument(i), 2);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      const TZDBExprToken* join = joins->GetArgument(j);
      // Joins are told apart by pointer, so a second join to the same table counts even when its
      // operator and conditions are the same.
      if (join != nullptr && join != Join && join->TargetToken == Table) return true;
    }
  }
  return false;
}

bool JoinReferencesTable(const TZDBExprToken* Join, const TZDBExprToken* Table) {
  for (int32_t i = 0; Join != nullptr && i < Join->GetNumArguments(); ++i) {
    if (ConditionReferencesTable(Join->GetArgument(i), Table)) return true;
  }
  return false;
}

int32_t JoinInsertPosition(TZDBExprToken*, TZDBExprToken* Table, const TZDBExprToken* Join) {
  const TZDBExprToken* joins = JoinList(Table);
  // The search runs from the end so that the join lands behind the last join whose target its
  // conditions use. With targets B, C, D and a condition on C, j is 1 and the result is 2; a
  // condition that also uses D gives 3.
  for (int32_t j = CountOf(joins) - 1; j >= 0; --j) {
    const TZDBExprToken* other = joins->GetArgument(j);
    if (other != nullptr && JoinReferencesTable(Join, other->TargetToken)) return j + 1;
  }
  // Without such a dependency an inner join goes ahead of the first outer join: in a list of
  // inner, left, left it is inserted at 1. If the list has no outer join, or Join is not an inner
  // join, it goes to the front.
  if (Join != nullptr && Join->TokenOperator == toINNERJOIN) {
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      const TZDBExprToken* other = joins->GetArgument(j);
      if (other != nullptr && (other->TokenOperator == toLEFTOUTERJOIN || other->TokenOperator == toRIGHTOUTERJOIN))
        return j;
    }
  }
  return 0;
}

namespace {
bool ReverseJoinAt(TZDBExprToken* Query, TZDBTokenOperator Operator, TZDBExprToken* Table, bool KeepPosition,
                   int32_t Depth);
}  // namespace

bool ReverseJoin(TZDBExprToken* Query, TZDBTokenOperator Operator, TZDBExprToken* Table, bool KeepPosition) {
  return ReverseJoinAt(Query, Operator, Table, KeepPosition, 0);
}

namespace {
// Turns a chain around from its far end. Take FROM A, B, C, where A drives B and B drives C
// through the same operator. Reversing for C first turns the join between A and B, which gives B,
// A, C. The join to C then moves into C's list with B as its target, and the FROM list becomes C,
// B, A, with C driving B and B driving A.
bool ReverseJoinAt(TZDBExprToken* Query, TZDBTokenOperator Operator, TZDBExprToken* Table, bool KeepPosition,
                   int32_t Depth) {
  // Each step goes one table up a chain of joins; more steps than tables means the lists form a cycle.
  if (Depth > CountOf(FromClause(Query))) return false;
  TZDBExprToken* join = nullptr;
  TZDBExprToken* source = FindJoinIn(Query, Operator, Table, &join);
  // When no join of Operator leads to Table, a cross join that does is turned around instead.
  if (source == nullptr) source = FindJoinIn(Query, toCROSSJOIN, Table, &join);
  if (source == nullptr || join == nullptr) return false;
  // The join that leads into the source is turned around first, so that the source becomes free.
  ReverseJoinAt(Query, Operator, source, false, Depth + 1);
  TZDBExprToken* sourceJoins = JoinList(source);
  TZDBExprToken* tableJoins = JoinList(Table);
  if (sourceJoins == nullptr || tableJoins == nullptr) return false;
  // Counted before the join is taken out, so more than one means source keeps joins of its own. It
  // must then stay ahead of the tables it drives, and Table is put in front of it. In B, A, C with
  // B driving both others, a swap would give C, A, B and leave A ahead of B.
  const bool move = sourceJoins->GetNumArguments() > 1;
  // Only the list entry goes away here. The join token itself is retargeted, its conditions are
  // turned, and it is then inserted into the list of Table.
  sourceJoins->DeleteArgument(IndexIn(sourceJoins, join));
  // With its sides exchanged a right outer join is a left outer join. Other operators are kept as
  // they are.
  if (join->TokenOperator == toRIGHTOUTERJOIN) join->TokenOperator = toLEFTOUTERJOIN;
  join->TargetToken = source;
  ReverseConditions(join);
  // KeepPosition reuses the index the join had in its old list, as NumberTables last recorded it
  // with joins included. A negative Position falls back to the computed place.
  const int32_t position = KeepPosition && join->Position >= 0 ? join->Position
                                                                : JoinInsertPosition(Query, Table, join);
  tableJoins->InsertArgument(position, join);
  MoveTable(Query, source, Table, move);
  if (move) {
    // The other tables Table now drives follow it to the front.
    for (int32_t j = 0; j < tableJoins->GetNumArguments(); ++j) {
      TZDBExprToken* other = tableJoins->GetArgument(j);
      // Each target is placed directly before source, so they line up behind Table in join list
      // order: Table, T1, T2, source. MoveTable leaves the list alone when the target is source
      // itself.
      if (other != nullptr && other != join && other->TargetToken != nullptr) MoveTable(Query, source, other->TargetToken, true);
    }
  }
  return true;
}
}  // namespace

void MoveTable(TZDBExprToken* Query, TZDBExprToken* A, TZDBExprToken* B, bool Move) {
  TZDBExprToken* from = Query == nullptr || Query->GetNumArguments() <= 6 ? nullptr : Query->GetArgument(6);
  const int32_t a = IndexIn(from, A);
  const int32_t b = IndexIn(from, B);
  // A table missing from the FROM list, or the same table given twice, leaves the query untouched.
  if (a < 0 || b < 0 || a == b) return;
  if (Move) {
    from->DeleteArgument(b);
    // The index of A is looked up again because taking B out shifts A when B stood before it: with
    // B at 0 and A at 2, A is at 1 by now.
    from->InsertArgument(IndexIn(from, A), B);
  } else {
    from->SetArgument(a, B);
    from->SetArgument(b, A);
  }
  NumberTables(Query, false);
}

bool JoinFollowsTables(TZDBExprToken* Query, const TZDBExprToken* Table, const TZDBExprToken* Join) {
  const TZDBExprToken* from = FromClause(Query);
  const int32_t start = IndexIn(from, Table);
  // A table that is not in the FROM list has no later tables to conflict with, so it passes.
  if (start < 0) return true;
  for (int32_t i = start + 1; i < CountOf(from); ++i) {
    const TZDBExprToken* later = from->GetArgument(i);
    // The join's own target is exempt because it normally follows Table. For FROM A, B, C, a join
    // from A to B may use B, but fails when its condition refers to C. Join must not be null here.
    if (later != Join->TargetToken && JoinReferencesTable(Join, later)) return false;
  }
  return true;
}

bool CheckJoinOrder(TZDBExprToken* Query) {
  const TZDBExprToken* from = FromClause(Query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    const TZDBExprToken* table = from->GetArgument(i);
    const TZDBExprToken* joins = Argument(table, 2);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      const TZDBExprToken* join = joins->GetArgument(j);
      // The first violation settles the answer. The order is only checked here; nothing is moved
      // to repair it.
      if (join != nullptr && join->TokenOperator != toCROSSJOIN && !JoinFollowsTables(Query, table, join)) return false;
    }
  }
  return true;
}

}  // namespace zdb
