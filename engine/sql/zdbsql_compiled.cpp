#include "engine/sql/zdbsql_compiled.h"

namespace zdb {

void TZDBCompiledExpr::SetExpression(const String& Value) {
  if (Value == FExpression) return;
  FExpression = Value;
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  ExpressionChanged();
}

void TZDBCompiledExpr::RaiseCompileError(const String& Message, int32_t Line, int32_t Column) {
  TZDBExpr::RaiseCompileError(Message, StartLine != 0 ? StartLine : Line, StartColumn != 0 ? StartColumn : Column);
}

}  // namespace zdb
