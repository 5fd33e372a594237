// The operator and predicate entries of the evaluator.

#include "engine/sql/zdbsql_eval.h"

namespace zdb {

TZDBEvalEntry OperatorEntry(TZDBTokenOperator /*Operator*/) { return nullptr; }
TZDBEvalEntry PredicateEntry(TZDBTokenOperator /*Operator*/) { return nullptr; }

}  // namespace zdb
