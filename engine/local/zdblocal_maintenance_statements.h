#pragma once
// The statements of the local evaluator that maintain a table of the current database: VERIFY,
// REPAIR, OPTIMIZE and EMPTY TABLE. The local session installs them in its evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallMaintenanceStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
