#pragma once
// What the validator tests share: the standard test catalog, one validator, and statements compiled
// against them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/testcatalog.h"

namespace zdbtest {

class TValidateFixture : public ::testing::Test {
 protected:
  TTestCatalog Catalog = TTestCatalog::Standard();
  zdb::TZDBExprValidater Validater{false};

  std::unique_ptr<TTestCatalogExpr> Statement(const zdb::String& Text) {
    auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Validater, TTestCatalogExpr::TKind::Statement,
                                                   StatementOptions());
    expr->SetExpression(Text);
    return expr;
  }

  // "ok", or the message of the compile error.
  std::string Outcome(const zdb::String& Text) {
    auto expr = Statement(Text);
    try {
      expr->Compile();
      return "ok";
    } catch (const zdb::EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 700) << zdb::ToUtf8(Text);
      return CompileMessage(e);
    }
  }
};

}  // namespace zdbtest
