#pragma once
// GRANT and REVOKE of privileges as statements of the local evaluator: each privilege, then each
// grantee, one call of the current database's GrantPrivilege or RevokePrivilege (tables, views,
// procedures, functions). The local session installs them in its evaluator.

namespace zdb {

class TZDBLocalExprEvaluator;

void InstallPrivilegeStatements(TZDBLocalExprEvaluator& Evaluator);

}  // namespace zdb
