// The SQL text builder's round trip over statements, procedural code and routines. The first byte
// picks the parser entry, the next two the parse options; the rest is the text, one character per
// byte. For every text that parses, the built text (one line, and with line breaks and indentation)
// must parse again through the same entry to the same tree, and building that tree gives the same
// text again. Definitions with their column, constraint and option clauses, administration
// statements, blocks, every procedural statement and routine texts pass through here.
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

// Without the terminator option: the builder writes the outermost statement without one, as a
// script writes it.
constexpr TZDBParseOption kOptions[] = {
    poAllowQueries,           poAllowParameters,   poAllowSchemaQualifier, poAllowDatabaseQualifier,
    poAllowTableQualifier,    poAllowAllColumns,   poAllowExceptionHandling, poAllowDeclarations,
    poRequireReturn,          poAllowOutParameters, poCheckEndRoutine,     poAllowRetry,
    poAllowCursorReturn,      poAllowDatabaseUse,  poConvertDynamic,       poAllowInto};

TZDBTokenPtr Parse(const String& text, uint8_t entry, TZDBParseOptions options) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  return sqlfuzz::ParseEntry(parser, entry, options);
}

String Build(const TZDBExprToken* tree, bool lineBreaks) {
  TZDBExprBuilder builder;
  builder.IncludeLineBreaks = lineBreaks;
  builder.IndentationLevel = lineBreaks ? 0 : -1;
  builder.BuildStatement(tree);
  return builder.GetExpressionLiteral();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t entry = data[0];
  const TZDBParseOptions options = sqlfuzz::OptionsFromSelector(data[1] | (uint32_t(data[2]) << 8), kOptions);
  const String text = sqlfuzz::Latin1Text(data + 3, size - 3);

  TZDBTokenPtr tree;
  try {
    tree = Parse(text, entry, options);
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  }
  for (bool lineBreaks : {false, true}) {
    const String built = Build(tree.get(), lineBreaks);
    TZDBTokenPtr again;
    try {
      // A bare statement list reads up to a word that ends it, which belongs to the text around it.
      again = Parse(entry % 9 == 3 ? built + u" END" : built, entry, options);
    } catch (const EZDBException&) {
      // What was read once must read again once written.
      Check(false);
    }
    Check(SameTree(tree.get(), again.get()));
    Check(Build(again.get(), lineBreaks) == built);
  }
  return 0;
}
