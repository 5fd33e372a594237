#pragma once
// The table definition statements of the local evaluator: CREATE [TEMPORARY] TABLE (columns and
// constraints, LIKE, AS query [WITH DATA], FROM UPDATES), ALTER TABLE, DROP TABLE and RENAME TABLE.
// The local session installs them in its evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallTableStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
