#pragma once
// The statements of the local evaluator that change the configuration every database of a session
// shares: CREATE, ALTER, DROP and RENAME of databases, users, roles, jobs, stores, modules, text
// filters, word generators and migrators; GRANT and REVOKE of roles and of privileges on databases and
// stores; ENABLE, DISABLE and RESET JOB; SET MIGRATOR and SET INFORMATION COLLATE; and the server
// session statements. The local session installs them in its evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallAdminStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
