// The function table's entries (toABORTED..toUPPER). Until the built-in functions are written, every
// entry is empty: a function node keeps the value it was given (NULL).

#include "engine/sql/zdbsql_eval.h"

namespace zdb {

TZDBEvalEntry FunctionEntry(TZDBTokenOperator /*Operator*/) { return nullptr; }

}  // namespace zdb
