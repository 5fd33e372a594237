#pragma once
// The statements of the local evaluator that work with stores: SET BACKUPS, UPDATES and FILES STORE,
// COPY, RENAME and DELETE FILE, IMPORT TABLE and EXPORT TABLE. The local session installs them in its
// evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallStoreStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
