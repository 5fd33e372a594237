#pragma once
// TZDBCompiledExpr: the base of every object that holds SQL text and compiles it. This is the part the
// parser works against: the text, its length, the statement terminator, the start position that
// callers may impose on every error, the compile-error raise and the hook that decides whether a
// table qualifier may stand in front of a column name. The compile cycle and the remaining hooks
// build on it.

#include <cstdint>

#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBCompiledExpr : public TZDBExpr {
 public:
  TZDBCompiledExpr() = default;

  const String& GetExpression() const { return FExpression; }
  // Stores a text that differs from the current one (exact comparison) and calls ExpressionChanged.
  void SetExpression(const String& Value);
  int32_t GetExpressionLength() const { return FExpressionLength; }

  // Statement terminator.
  Char LineTerm = u';';
  // When nonzero, the line or column reported for every error of the expression.
  int32_t StartLine = 0;
  int32_t StartColumn = 0;

  // Error 700 at Line and Column, or at StartLine and StartColumn where those are set.
  [[noreturn]] void RaiseCompileError(const String& Message, int32_t Line, int32_t Column) override;

  // Whether a table qualifier is accepted (and dropped) in front of a column name when the parse
  // options do not keep it.
  virtual bool AllowTableQualifier() { return false; }

 protected:
  // Called after the text changed; the base discards the tree.
  virtual void ExpressionChanged() { Clear(); }

 private:
  String FExpression;
  int32_t FExpressionLength = 0;
};

}  // namespace zdb
