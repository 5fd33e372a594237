#pragma once
// The definition statements of the local evaluator for views, indexes and text indexes, triggers,
// functions and procedures of the current database: CREATE, ALTER, DROP, RENAME, and ENABLE and
// DISABLE of triggers. The local session installs them in its evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallSchemaObjectStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
