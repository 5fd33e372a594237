// Feeds arbitrary text to the expression parser under varying parse options (the first two bytes
// pick them). Beyond not crashing:
// every failure is engine error 700 with a position inside the text; every tree links each child to
// its parent, stays within the height bound, carries positions inside the text, and clones into an
// equal tree; the scanner alone always moves forward to the end or to an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_parser.h"

namespace {

using namespace zdb;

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

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckTree(const TZDBExprToken* node, int32_t length) {
  if (node == nullptr) return;
  Check(node->Line >= 1 && node->Col >= 1);
  Check(node->ExprPos >= 1 && node->ExprPos <= length + 1);
  auto child = [&](const TZDBExprToken* c) {
    if (c == nullptr) return;
    Check(c->UpperToken == node);
    CheckTree(c, length);
  };
  child(node->GetLeftToken());
  child(node->GetRightToken());
  Check(node->GetNumArguments() <= node->GetArgumentTokensCapacity());
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) child(node->GetArgument(i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t selector = data[0] | (uint32_t(data[1]) << 8);
  TZDBParseOptions options;
  for (size_t bit = 0; bit < std::size(kOptions); ++bit)
    if (selector & (1u << bit)) options = options + kOptions[bit];
  // Text: one character per byte (Latin-1), so that the dictionary's keywords stay whole.
  String text(size - 2, u'\0');
  for (size_t i = 2; i < size; ++i) text[i - 2] = static_cast<Char>(data[i]);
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
