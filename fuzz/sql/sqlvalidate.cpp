// Parses arbitrary text as a statement (first byte even) or as a filter expression on table t (odd),
// then validates it against the validator tests' catalog, with standard NULL behaviour or not (second
// byte). Beyond not crashing: every failure is engine error 700 with a position of at least line 1,
// column 1; after any outcome the validator is bound to no expression again; a validated tree still
// links every child to its parent, and every dynamic parameter it holds names a list entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_validate.h"
#include "sql_fuzz.h"
// The catalog the validator tests answer from, compiled into this target.
#include "tests/engine/sql/testcatalog.h"

namespace {

using namespace zdb;
using sqlfuzz::Check;

void CheckLinks(const TZDBExprToken* Node) {
  if (Node == nullptr) return;
  if (Node->TokenType == ttDYNPARAMREF) Check(Node->SourceToken != nullptr && Node->SourceToken->TokenType == ttDYNPARAM);
  auto child = [&](const TZDBExprToken* c) {
    if (c == nullptr) return;
    Check(c->UpperToken == Node);
    CheckLinks(c);
  };
  child(Node->GetLeftToken());
  child(Node->GetRightToken());
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) child(Node->GetArgument(i));
}

const zdbtest::TTestCatalog& Catalog() {
  static const zdbtest::TTestCatalog catalog = zdbtest::TTestCatalog::Standard();
  return catalog;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool statement = (data[0] & 1) == 0;
  TZDBExprValidater validater((data[1] & 1) != 0);
  zdbtest::TTestCatalogExpr expr(Catalog(), validater,
                                 statement ? zdbtest::TTestCatalogExpr::TKind::Statement
                                           : zdbtest::TTestCatalogExpr::TKind::Expression,
                                 statement ? zdbtest::StatementOptions() : zdbtest::ExpressionOptions());
  if (!statement) {
    expr.DefaultTable = u"t";
    expr.TransformBooleans = (data[1] & 2) != 0;
    expr.RequiredDataType = (data[1] >> 2) % 15;
  }
  expr.SetExpression(sqlfuzz::Latin1Text(data + 2, size - 2));
  try {
    expr.Compile();
    CheckLinks(expr.GetTokens());
    validater.Initialize(&expr);
    validater.Unlock();
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE && e.GetErrorLine() >= 1 && e.GetErrorColumn() >= 1);
  }
  Check(validater.GetExpr() == nullptr);
  return 0;
}
