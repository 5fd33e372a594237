// Validates every parsed case of the grammar case files against the test catalog: a case that names
// an outcome (" ?> ...") must give it; any other case must validate or fail with a compile error,
// never with another error or a crash. Result columns of queries are compared as
// "columns name:TYPE ..." with lengths and scales.
//
// With ZDB_PRINT_VALIDATION set in the environment, the outcome of every parsed case is printed as
// "<file>:<line> ?> <outcome>", which is how new outcomes are recorded after review.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_typerules.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/definition_entries.h"
#include "tests/engine/sql/sql_case_file.h"
#include "tests/engine/sql/statement_entries.h"
#include "tests/engine/sql/testcatalog.h"

namespace zdbtest {
namespace {

using namespace zdb;

const std::vector<TSection>& Sections() {
  static const std::vector<TSection> sections = LoadSections(ZDB_SQL_CASES_DIR);
  return sections;
}

// The SQL declaration of a column's type: INTEGER, VARCHAR(30), DECIMAL(19,2), INTERVAL DAY TO SECOND.
std::string TypeText(const TZDBExprToken& Column) {
  const String declaration =
      DataTypeDeclaration(Column.GetDataType(), Column.GetSubType(), Column.GetLength(), Column.GetScale());
  return declaration.empty() ? "?" + std::to_string(Column.GetDataType()) : ToUtf8(declaration);
}

std::string ColumnsText(const TZDBExprToken* Query) {
  std::string text = "columns";
  const TZDBExprToken* select = Query->GetNumArguments() > 2 ? Query->GetArgument(2) : nullptr;
  for (int32_t i = 0; select != nullptr && i < select->GetNumArguments(); ++i) {
    const TZDBExprToken* column = select->GetArgument(i);
    if (column->Hidden) continue;
    text += " " + ToUtf8(column->CorrelationName) + ":" + TypeText(*column);
  }
  return text;
}

// What validating one parsed case gives: "ok", "columns ...", the compile message, or (a failure
// of the test) any other error.
std::string Validate(const TCase& c, bool Columns) {
  static const TTestCatalog catalog = TTestCatalog::Standard();
  TZDBExprValidater validater(false);
  TTestCatalogExpr expr(catalog, validater, TTestCatalogExpr::TKind::Statement, c.Options);
  expr.RecordCalls = false;
  expr.ParseWith = [&c](TZDBExprParser& parser) {
    TZDBTokenPtr tree;
    if (c.Entry == "expr")
      tree = parser.ParseExpr(c.Options);
    else if (!RunStatementEntry(parser, c.Entry, c.Options, tree))
      RunDefinitionEntry(parser, c.Entry, c.Options, tree);
    return tree;
  };
  expr.SetExpression(FromUtf8(c.Sql));
  try {
    expr.Compile();
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_COMPILE) return "error code " + std::to_string(e.GetErrorCode());
    return CompileMessage(e);
  } catch (const std::exception& e) {
    return std::string("exception ") + e.what();
  }
  const TZDBExprToken* root = expr.GetTokens();
  if (Columns && root != nullptr && root->TokenType == ttQUERY) return ColumnsText(root);
  return "ok";
}

class ValidationCases : public ::testing::TestWithParam<size_t> {};

TEST_P(ValidationCases, Section) {
  const TSection& section = Sections()[GetParam()];
  const bool print = std::getenv("ZDB_PRINT_VALIDATION") != nullptr;
  for (const TCase& c : section.Cases) {
    if (c.ExpectError) continue;
    const bool columns = c.Validation.rfind("columns", 0) == 0;
    const std::string outcome = Validate(c, columns || print);
    if (print) std::cout << c.File << ":" << c.Line << " ?> " << outcome << "\n";
    const std::string where = c.File + ":" + std::to_string(c.Line) + "  " + c.Sql;
    if (c.Validation.empty()) {
      // No outcome named: still no error but a compile error.
      EXPECT_TRUE(outcome.rfind("error code", 0) != 0 && outcome.rfind("exception", 0) != 0) << where << "\n  " << outcome;
    } else if (c.Validation == "ok" || columns) {
      EXPECT_EQ(outcome, c.Validation) << where;
    } else {
      EXPECT_EQ(outcome.substr(0, c.Validation.size()), c.Validation) << where << "\n  got: " << outcome;
    }
  }
}

std::vector<size_t> SectionIndexes() {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < Sections().size(); ++i) indexes.push_back(i);
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(Files, ValidationCases, ::testing::ValuesIn(SectionIndexes()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char ch : Sections()[info.param].Name)
                             name += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                           return name;
                         });

}  // namespace
}  // namespace zdbtest
