#pragma once
// Checks that SQL text the catalog writes is text the SQL front end reads: each statement parses, the
// builder writes it back, and that text parses to the same tree and builds to itself again.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdbtest {

using namespace zdb;

// Collation names as a configuration with its collations gives them: "UNI" for the binary Unicode
// collation, "ENU" for a locale, "_CI" for case-insensitive.
inline void NameCollations(TZDBConfig& Config) {
  Config.OnGetInformationCollationName = [](int32_t Collation) {
    String name = (Collation & 0xFFFFF) == 0 ? u"UNI" : u"ENU";
    if (Collation & CollationIgnoreCase) name += u"_CI";
    return name;
  };
}

// The tree of one statement, or null with a test failure naming the parser's message.
inline TZDBTokenPtr ParseOneStatement(const String& Text) {
  TZDBCompiledExpr expr;
  expr.SetExpression(Text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  try {
    return parser.ParseStatement(TZDBParseOptions{poAllowQueries, poAllowTableQualifier});
  } catch (const EZDBException& e) {
    ADD_FAILURE() << ToUtf8(e.GetErrorMsg()) << "\n" << ToUtf8(Text);
    return nullptr;
  }
}

inline String BuildStatementText(const TZDBExprToken* Tree) {
  TZDBExprBuilder builder;
  builder.BuildStatement(const_cast<TZDBExprToken*>(Tree));
  return builder.GetExpressionLiteral();
}

// True when Text parses and builds back as described above.
inline bool StatementRoundTrips(const String& Text) {
  TZDBTokenPtr tree = ParseOneStatement(Text);
  if (tree == nullptr) return false;
  const String built = BuildStatementText(tree.get());
  TZDBTokenPtr again = ParseOneStatement(built);
  if (again == nullptr) return false;
  EXPECT_TRUE(SameTree(tree.get(), again.get())) << ToUtf8(Text) << "\nbuilt: " << ToUtf8(built);
  EXPECT_EQ(ToUtf8(BuildStatementText(again.get())), ToUtf8(built));
  return SameTree(tree.get(), again.get());
}

// The statements of a script whose statements end with Terminator followed by an empty line (the
// last one by Terminator alone).
inline std::vector<String> ScriptStatements(const String& Script, Char Terminator) {
  std::vector<String> statements;
  const String separator = String(1, Terminator) + u"\r\n\r\n";
  size_t start = 0;
  while (start < Script.size()) {
    size_t end = Script.find(separator, start);
    if (end == String::npos) {
      String last = Script.substr(start);
      if (!last.empty() && last.back() == Terminator) last.pop_back();
      statements.push_back(last);
      break;
    }
    statements.push_back(Script.substr(start, end - start));
    start = end + separator.size();
  }
  return statements;
}

}  // namespace zdbtest
