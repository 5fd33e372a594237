// Feeds arbitrary text to the expression parser under varying parse options (the first two bytes
// pick them). Beyond not crashing:
// every failure is engine error 700 with a position inside the text; every tree links each child to
// its parent, stays within the height bound, carries positions inside the text, and clones into an
// equal tree; the scanner alone always moves forward to the end or to an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_parser.h"
#include "sql_fuzz.h"

namespace {

using namespace zdb;
using sqlfuzz::Check;
using sqlfuzz::CheckTree;

class TFuzzExpr : public TZDBCompiledExpr {
 public:
  bool AllowQualifier = false;
  bool AllowTableQualifier() override { return AllowQualifier; }
};

// The options worth varying, chosen by the bits of the first two input bytes.
constexpr TZDBParseOption kOptions[] = {
    poAllowAllColumns, poAllowParameters, poAllowRowValues,  poForceRowValues,         poAllowTableQualifier,
    poAllowContains,   poAllowDirection,  poCheckForNotNull, poAllowAggregates,        poAllowExceptionHandling,
    poNoUDFs,          poNoCollationRef,  poAllowQueries,    poAllowQueryParameters};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TZDBParseOptions options = sqlfuzz::OptionsFromSelector(data[0] | (uint32_t(data[1]) << 8), kOptions);
  String text = sqlfuzz::Latin1Text(data + 2, size - 2);
  const int32_t length = static_cast<int32_t>(text.size());

  TFuzzExpr expr;
  expr.AllowQualifier = size % 3 == 0;  // a qualifier accepted and dropped without the option
  expr.SetExpression(text);
  TZDBExprParser parser;

  // The scanner alone.
  try {
    parser.Initialize(&expr);
    int32_t last = 0;
    while (parser.GetToken() != tkEnd) {
      Check(parser.GetTokenPos() > last && parser.GetTokenPos() <= length);
      Check(!parser.GetTokenText().empty());
      last = parser.GetTokenPos();
      parser.NextToken();
    }
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE && e.GetErrorLine() >= 1 && e.GetErrorColumn() >= 1);
  }

  // The grammar.
  try {
    parser.Initialize(&expr);
    TZDBTokenPtr tree = parser.ParseExpr(options);
    Check(tree != nullptr);
    Check(TreeHeight(tree.get()) <= ZDB_SQL_MAX_TREE_HEIGHT);
    CheckTree(tree.get(), length);
    TZDBTokenPtr copy(CloneTree(tree.get()));
    Check(SameTree(tree.get(), copy.get()));
    Check(copy->GetMemorySize() == tree->GetMemorySize());
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE && e.GetErrorLine() >= 1 && e.GetErrorColumn() >= 1);
  }
  return 0;
}
