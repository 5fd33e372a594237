#pragma once
// Row-value conditions such as (Name, ID) >= ('a', 1) compiled against a local cursor's table the way
// a query's WHERE clause has them: expression filters take no row values, so the condition is parsed
// by a filter expression that admits them and its tree is copied under a table node, where a query
// hangs its conditions. Shared by the filter tests and the filter benchmark.

#include <memory>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/storage/zdblocal_filter.h"

namespace zdb::tablemanagertest {

// A filter expression that admits row values.
class TRowValueExpr : public TZDBFilterExpr {
 public:
  using TZDBFilterExpr::TZDBFilterExpr;
  TZDBTokenPtr Parse() override {
    TZDBExprParser& parser = GetConfig()->GetParser();
    parser.Initialize(this);
    return parser.ParseExpr(TZDBParseOptions{poAllowContains, poAllowRowValues});
  }
};

class TRowValueScratch : public TZDBExprFilter {
 public:
  explicit TRowValueScratch(TZDBLocalCursor& Cursor) : TZDBExprFilter(Cursor, nullptr) {
    SetExpr(std::make_unique<TRowValueExpr>(*this));
  }
};

// Condition compiled against Cursor's table and hung under a table node the caller owns: its one
// argument is the tree to give a query filter.
inline TZDBTokenPtr RowValueConditionTree(TZDBLocalCursor& Cursor, const String& Condition) {
  TRowValueScratch scratch(Cursor);
  scratch.GetExpr().SetExpression(Condition);
  scratch.GetExpr().Compile();
  TZDBTokenPtr holder(new TZDBExprToken());
  holder->TokenType = ttTABLEREF;
  holder->AddArgument(CloneTree(scratch.GetExpr().GetTokens()));
  return holder;
}

}  // namespace zdb::tablemanagertest
