#pragma once
// The pieces of the condition passes of TZDBCompiledExpr (Normalize, Optimize, SetupLinkedColumns)
// that work on nodes alone. Optimisation levels: 0 a row scan, 1 an index serves part of the
// condition, 2 an index serves all of it.

#include "engine/sql/zdbsql_token.h"

namespace zdb {

// Brings comparisons into the form column, operator, constant; applies the case option and the "*"
// prefix match (name = 'Smi*' matches what begins with Smi, name = '*' any value, name <> '*' no
// value). NOT is not touched here.
void NormalizeCondition(TZDBExprToken* Node, bool CaseInsensitiveMatch, bool NoPartialMatch);
// Level of two conditions joined by AND: equal levels keep it, different ones give 1.
int32_t CombineOptimizeTypes(int32_t Left, int32_t Right);
// Level of two conditions joined by OR: equal levels keep it; otherwise 1 when the fully served side
// is a CONTAINS-family predicate (the left side first), else 0.
int32_t CombineOrOptimizeTypes(int32_t Left, bool LeftIsContains, int32_t Right, bool RightIsContains);
// The index name, last level and hint of an AND or OR node from its two operands.
void CombineOptimizeNames(TZDBExprToken& Node);
// Moves the best-served AND term to the front of the chain; true when anything moved.
bool ReorderAndTerms(TZDBExprToken* Node, bool CostOptimization);
// Column references bound to another table than Target become linked ones; back again for nil Target.
// True when a reference changed.
bool LinkColumnRefs(const TZDBExprToken* Target, TZDBExprToken* Node);

}  // namespace zdb
