// Feeds arbitrary text to the expression parser under varying parse options (the first two bytes
// pick them) and, for every text that parses, checks the SQL text builder: the built text parses
// again with the same options to the same tree, and building that tree gives the same text, with
// line breaks and indentation and without. Names and literals with quotes, blanks and control
// characters, deep nesting and every function shape pass through here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "sql_fuzz.h"

namespace {

using namespace zdb;
using sqlfuzz::Check;

constexpr TZDBParseOption kOptions[] = {
    poAllowAllColumns, poAllowParameters, poAllowRowValues,  poForceRowValues,       poAllowTableQualifier,
    poAllowContains,   poAllowDirection,  poAllowAggregates, poAllowSchemaQualifier, poAllowDatabaseQualifier,
    poNoCollationRef,  poAllowQueries,    poAllowQueryParameters, poAllowExceptionHandling};

TZDBTokenPtr Parse(const String& text, TZDBParseOptions options) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  return parser.ParseExpr(options);
}

String Build(const TZDBExprToken* tree, bool lineBreaks) {
  TZDBExprBuilder builder;
  builder.IncludeLineBreaks = lineBreaks;
  builder.IndentationLevel = lineBreaks ? 1 : -1;
  builder.BuildExpr(tree);
  return builder.GetExpressionLiteral();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TZDBParseOptions options = sqlfuzz::OptionsFromSelector(data[0] | (uint32_t(data[1]) << 8), kOptions);
  String text = sqlfuzz::Latin1Text(data + 2, size - 2);

  TZDBTokenPtr tree;
  try {
    tree = Parse(text, options);
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  }
  for (bool lineBreaks : {false, true}) {
    const String built = Build(tree.get(), lineBreaks);
    TZDBTokenPtr again;
    try {
      again = Parse(built, options);
    } catch (const EZDBException&) {
      // What was read once must read again once written.
      Check(false);
    }
    Check(SameTree(tree.get(), again.get()));
    Check(Build(again.get(), lineBreaks) == built);
  }
  return 0;
}
