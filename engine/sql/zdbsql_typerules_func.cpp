// The type rules of the built-in functions and of data-type tokens.

#include "engine/sql/zdbsql_typerules.h"

namespace zdb {

TZDBFunctionRule FunctionRule(TZDBTokenOperator /*Op*/) { return nullptr; }

void ValidateDataTypeToken(TZDBTypeRuleHost& /*Host*/, TZDBExprToken& /*Token*/) {}

}  // namespace zdb
