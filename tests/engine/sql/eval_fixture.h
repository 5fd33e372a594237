#pragma once
// The evaluator's test fixture: SQL text is parsed and validated against the test catalog (as an
// expression over table t), then evaluated by the real evaluator against a row the test supplies.
//
// The row holds one value per column of t, typed as the catalog declares it; column references read
// through to it, so a test changes the row and evaluates the same tree again.

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zdbvalue_contained.h"
#include "engine/sql/zdbsql_eval.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/testcatalog.h"

namespace zdbtest {

// The current row of a table: one contained value per column, NULL until set.
class TTestRow {
 public:
  explicit TTestRow(const TTestTable& Table);

  // Nil for an unknown name (compared ignoring case).
  zdb::TZDBValue* Find(zdb::StringView Name) const;
  // Stores Text through the column's AsString writer; "NULL" (any case) makes the column NULL.
  void Set(zdb::StringView Name, zdb::StringView Text);
  void SetNull(zdb::StringView Name);
  // Every column NULL.
  void Clear();

 private:
  zdb::TZDBValue& Column(zdb::StringView Name) const;

  std::vector<zdb::String> FNames;
  std::vector<std::unique_ptr<zdb::TZDBContainedValue>> FValues;
};

// The evaluator with the context a session would give it: column references read the row.
class TTestEvaluator : public zdb::TZDBExprEvaluator {
 public:
  TTestEvaluator(bool StandardNullBehavior, const TTestRow& Row);

  void InitializeTokenValue(zdb::TZDBExprToken& Token) override;

  // How many times each hook ran (the tests of the hooks' calls).
  int32_t InitializeTokenCalls = 0;
  int32_t ResetTokenCalls = 0;
  void InitializeToken(zdb::TZDBExprToken& Token) override;
  void ResetToken(zdb::TZDBExprToken& Token) override;

 private:
  const TTestRow& FRow;
};

class TEvalFixture {
 public:
  explicit TEvalFixture(bool StandardNullBehavior);
  ~TEvalFixture();

  TTestCatalog Catalog;
  TTestRow Row;
  TTestEvaluator Evaluator;

  // Parses and validates Text over table t (errors propagate); the tree stays until the next Compile.
  zdb::TZDBExprToken& Compile(const zdb::String& Text);
  // Evaluates the compiled tree and gives its result.
  zdb::TZDBValue& Evaluate();
  // Compile, then Evaluate.
  zdb::TZDBValue& Evaluate(const zdb::String& Text) {
    Compile(Text);
    return Evaluate();
  }
  // The result as the case files write it: "NULL", the value's text (Float, Decimal and the rest by
  // their AsString reader), or "error <code>" for an engine error raised while compiling ("error 700")
  // or evaluating, "error runtime <text>" for the host's floating-point errors.
  std::string Result(const zdb::String& Text);

 private:
  zdb::TZDBExprValidater FValidater;
  std::unique_ptr<TTestCatalogExpr> FExpr;
};

// The value's text for a result ("NULL" for a NULL value).
std::string ValueText(const zdb::TZDBValue& Value);

}  // namespace zdbtest
