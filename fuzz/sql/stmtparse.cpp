// Feeds arbitrary text to the statement and routine entries of the parser. The first byte picks the
// entry, the next two the parse options; the rest is the text, one character per byte. Beyond not
// crashing: every failure is engine error 700 with a position of at least line 1, column 1; every tree
// links each child to its parent, stays within the height bound, carries positions inside the text
// and clones into an equal tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_parser.h"
#include "sql_fuzz.h"

namespace {

using namespace zdb;
using sqlfuzz::Check;
using sqlfuzz::CheckTree;

constexpr TZDBParseOption kOptions[] = {
    poAllowQueries,         poAllowParameters,      poAllowSchemaQualifier, poAllowDatabaseQualifier,
    poAllowTableQualifier,  poRequireLineTerm,      poAllowExceptionHandling, poAllowDeclarations,
    poRequireReturn,        poRequireNamedBlock,    poCheckEndRoutine,      poAllowRetry,
    poAllowCursorReturn,    poAllowDatabaseUse,     poConvertDynamic,       poAllowInto};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TZDBParseOptions options = sqlfuzz::OptionsFromSelector(data[1] | (uint32_t(data[2]) << 8), kOptions);
  String text = sqlfuzz::Latin1Text(data + 3, size - 3);
  const int32_t length = static_cast<int32_t>(text.size());

  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  try {
    parser.Initialize(&expr);
    TZDBTokenPtr tree = sqlfuzz::ParseEntry(parser, data[0], options);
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
