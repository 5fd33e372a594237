#pragma once
// The statements of the local evaluator that act on whole databases through the session: BACKUP and
// RESTORE DATABASE. The local session installs them in its evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallDatabaseStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
