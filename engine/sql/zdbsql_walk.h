#pragma once
// Read-only questions about a token tree, and the helpers that reorder the joins of a query node.
// They keep no state. Unless a walk says otherwise it descends through binary nodes (left and right),
// unary nodes (the operand), predicates, function calls and row values (every argument) and stops at
// anything else: a sub-query is a node of its own and is not looked into.
//
// Query layout they rely on: the FROM clause is argument 6 of a ttQUERY; a FROM table (ttTABLEREF)
// holds its condition clause as argument 1 and its join list as argument 2; a join (ttJOIN) names its
// target table in TargetToken and holds its ON conditions as arguments. NumberTables writes the index
// of each FROM table (and join) into Position; the helpers that move tables renumber.

#include "engine/sql/zdbsql_token.h"

namespace zdb {

// ---- Analysis walks ------------------------------------------------------------------------------

bool ContainsUDF(const TZDBExprToken* Node);
bool ContainsColumnRef(const TZDBExprToken* Node);
// A column reference, or a row value whose members are all column references (no walk).
bool IsColumnRefOrRow(const TZDBExprToken* Node);
// A column reference bound to another table than the first FROM table of its enclosing query.
bool ReferencesJoinedTable(const TZDBExprToken* Node);
bool ContainsSelectColumnRef(const TZDBExprToken* Node);
bool ContainsAggregate(const TZDBExprToken* Node);
bool ContainsQuery(const TZDBExprToken* Node);
bool ContainsCorrelatedQuery(const TZDBExprToken* Node);
// A dynamic parameter bound to an INPUT or INPUT OUTPUT routine parameter; also looked for inside
// sub-queries (select lists, derived tables, FROM conditions and joins, WHERE, HAVING).
bool ReferencesInputParams(const TZDBExprToken* Node);
bool IsAggregateOperator(TZDBTokenOperator Op);
bool IsComparisonOperator(TZDBTokenOperator Op);
bool IsContainsOperator(TZDBTokenOperator Op);

// ---- Queries -------------------------------------------------------------------------------------

bool HasJoins(const TZDBExprToken* Query);
bool HasConditions(const TZDBExprToken* Query);
bool HasNoJoinOptimize(const TZDBExprToken* Query);
bool HasJoinOptimizeCosts(const TZDBExprToken* Query);
// Of a binary or unary node, the operand that stands first in the text; other nodes themselves.
TZDBExprToken* FirstPositionToken(TZDBExprToken* Node);
// Nearest ttQUERY above the node (the node itself excluded).
TZDBExprToken* EnclosingQuery(const TZDBExprToken* Node);
// Nearest query above that is not the right operand of a set operation.
TZDBExprToken* EnclosingLeadQuery(const TZDBExprToken* Node);
// From the enclosing query outwards past sub-queries, set operands and derived tables.
TZDBExprToken* OutermostQuery(const TZDBExprToken* Node);
// The first column reference, in walk order, that stands after After in the text (nil After: the
// first one); nil when none.
TZDBExprToken* NextColumnRef(TZDBExprToken* Node, const TZDBExprToken* After);
// Two column references of different FROM tables of the node's own query meet under one operator
// that is not a comparison, or in different arguments of a function, predicate or row value.
bool MixesTables(const TZDBExprToken* Node);
// Through AND and OR, some comparison, predicate, function or row value refers to a column of Table.
bool ConditionReferencesTable(const TZDBExprToken* Node, const TZDBExprToken* Table);
TZDBExprToken* FindEnclosingRoutine(const TZDBExprToken* Node);
TZDBExprToken* FindEnclosingBlock(const TZDBExprToken* Node);

// ---- Join order ------------------------------------------------------------------------------------

// Position of every FROM table := its index; with WithJoins also of every join in each join list.
void NumberTables(TZDBExprToken* Query, bool WithJoins);
// The FROM table whose join list holds a join of Operator targeting Table; nil when none.
TZDBExprToken* FindJoinSource(TZDBExprToken* Query, TZDBTokenOperator Operator, const TZDBExprToken* Table);
bool IsInnerJoinTarget(TZDBExprToken* Query, const TZDBExprToken* Table);
// Table is the target of such a join, directly or through a chain of inner joins.
bool IsJoinedBy(TZDBExprToken* Query, TZDBTokenOperator Operator, const TZDBExprToken* Table);
// A join other than Join targets Table.
bool IsOtherJoinTarget(TZDBExprToken* Query, const TZDBExprToken* Join, const TZDBExprToken* Table);
// Some condition of Join refers to Table.
bool JoinReferencesTable(const TZDBExprToken* Join, const TZDBExprToken* Table);
int32_t JoinInsertPosition(TZDBExprToken* Query, TZDBExprToken* Table, const TZDBExprToken* Join);
// Turns the join of Operator that targets Table around so that Table drives it; false (nothing
// changed) when no such join exists.
bool ReverseJoin(TZDBExprToken* Query, TZDBTokenOperator Operator, TZDBExprToken* Table, bool KeepPosition);
// With Move: B is taken out of the FROM list and put at A's place; otherwise A and B swap places.
void MoveTable(TZDBExprToken* Query, TZDBExprToken* A, TZDBExprToken* B, bool Move);
// No FROM table after Table, other than Join's own target, is referred to by Join's conditions.
bool JoinFollowsTables(TZDBExprToken* Query, const TZDBExprToken* Table, const TZDBExprToken* Join);
// JoinFollowsTables holds for every join that is not a cross join.
bool CheckJoinOrder(TZDBExprToken* Query);

}  // namespace zdb
