// Catalog expressions compiled through the validator against a catalog built from objects: names
// bind to the catalog's tables, columns and functions, results take their types from them, a column
// expression must fit its column, and what a validation opens in another database is closed again
// whether the compile fails or the compiled tree is later released.

#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/catalog/catalog_fixture.h"

namespace {

using namespace zdbtest;
using namespace zdb;

// The error a compile raises; a default exception (code 0) when it compiles.
EZDBException CompileError(TZDBCompiledExpr& Expr) {
  try {
    Expr.Compile();
  } catch (const EZDBException& e) {
    return e;
  }
  return EZDBException(0, u"");
}

bool Contains(const String& Text, StringView Part) { return Text.find(Part) != String::npos; }

// Orders(Amount INTEGER, Price DECIMAL, Name CHAR(20), Paid BOOLEAN) in the Sales database.
struct TOrdersFixture : TCatalogFixture {
  TZDBBaseTable* Orders;
  TOrdersFixture() {
    Orders = AddTable(u"Orders", {u"Amount"});
    Orders->GetColumns().AddColumn(u"Price", DataTypeDecimal);
    Orders->GetColumns().AddColumn(u"Name", DataTypeCharacter, 0, 20);
    Orders->GetColumns().AddColumn(u"Paid", DataTypeBoolean);
  }
  TZDBColumn* Column(StringView Name) { return Orders->GetColumns().FindColumn(Name, true); }
};

TEST(CatalogValidate, ColumnDefaultMustFitItsColumn) {
  struct TCase {
    const char16_t* Column;
    const char16_t* Text;
    bool Fits;
  };
  const TCase cases[] = {
      {u"Amount", u"1 + 2", true},
      {u"Amount", u"'abc'", false},
      {u"Amount", u"TRUE", false},
      {u"Name", u"'abc'", true},
      {u"Name", u"CURRENT_DATE", false},
      {u"Paid", u"FALSE", true},
      {u"Paid", u"CURRENT_DATE", false},
      {u"Price", u"12.5", true},
  };
  TOrdersFixture f;
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(String(c.Column) + u" DEFAULT " + c.Text));
    TZDBDefaultColumnExpr expr(f.Column(c.Column));
    expr.SetExpression(c.Text);
    const EZDBException e = CompileError(expr);
    if (c.Fits) {
      EXPECT_EQ(e.GetErrorCode(), 0) << ToUtf8(e.GetErrorMsg());
      EXPECT_TRUE(expr.GetCompiled());
      continue;
    }
    EXPECT_EQ(e.GetErrorCode(), 700);
    EXPECT_TRUE(Contains(e.GetErrorMsg(), String(c.Column) + u" column default expression")) << ToUtf8(e.GetErrorMsg());
    EXPECT_TRUE(Contains(e.GetErrorMsg(), u"Expected ")) << ToUtf8(e.GetErrorMsg());
    EXPECT_FALSE(expr.GetCompiled());
    EXPECT_EQ(expr.GetTokens(), nullptr);
  }
}

TEST(CatalogValidate, ComputedColumnsBindSiblingColumnsAndTakeTheirTypes) {
  TOrdersFixture f;
  TZDBComputedColumnExpr total(f.Column(u"Price"));
  total.SetExpression(u"Price * Amount");
  total.Compile();
  ASSERT_NE(total.GetTokens(), nullptr);
  EXPECT_EQ(total.GetTokens()->GetDataType(), DataTypeDecimal);
  EXPECT_EQ(total.GetTokens()->GetLeftToken()->GetDataType(), DataTypeDecimal);
  EXPECT_EQ(total.GetTokens()->GetRightToken()->GetDataType(), DataTypeInteger);

  TZDBComputedColumnExpr unknown(f.Column(u"Amount"));
  unknown.SetExpression(u"Amount + Missing");
  const EZDBException e = CompileError(unknown);
  EXPECT_EQ(e.GetErrorCode(), 700);
  EXPECT_TRUE(Contains(e.GetErrorMsg(), u"Amount computed column expression")) << ToUtf8(e.GetErrorMsg());
  EXPECT_TRUE(Contains(e.GetErrorMsg(), u"Missing")) << ToUtf8(e.GetErrorMsg());
}

TEST(CatalogValidate, QueryTakesColumnTypesFromTheRealTable) {
  TOrdersFixture f;
  TZDBCatalogStatement expr(f.Database);
  expr.SetCatalog(f.Catalog);
  expr.SetExpression(u"SELECT Name, Amount + Price FROM Orders");
  expr.Compile();
  ASSERT_NE(expr.GetTokens(), nullptr);
  // The select list (argument 2 of the query) carries the types of the table's columns.
  TZDBExprToken* select = expr.GetTokens()->GetArgument(2);
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(select->GetNumArguments(), 2);
  EXPECT_EQ(select->GetArgument(0)->GetDataType(), DataTypeCharacter);
  EXPECT_EQ(select->GetArgument(1)->GetDataType(), DataTypeDecimal);

  TZDBCatalogStatement missing(f.Database);
  missing.SetCatalog(f.Catalog);
  missing.SetExpression(u"SELECT Amount FROM Invoices");
  EXPECT_EQ(CompileError(missing).GetErrorCode(), 700);
}

TEST(CatalogValidate, CataloglessColumnsUseTheirContainersValidator) {
  TZDBConfig config;
  TZDBColumns loose(&config, nullptr);
  TZDBExprParser parser;
  TZDBExprValidater validater(true);
  loose.Parser = &parser;
  loose.Validater = &validater;
  loose.AddColumn(u"A", DataTypeInteger);
  TZDBColumn* b = loose.AddColumn(u"B", DataTypeInteger);

  TZDBComputedColumnExpr sum(b);
  sum.SetExpression(u"A + 1");
  sum.Compile();
  ASSERT_NE(sum.GetTokens(), nullptr);
  EXPECT_EQ(sum.GetTokens()->GetDataType(), DataTypeInteger);
  EXPECT_EQ(sum.GetTokens()->GetLeftToken()->GetDataType(), DataTypeInteger);

  TZDBComputedColumnExpr text(b);
  text.SetExpression(u"'abc'");
  const EZDBException e = CompileError(text);
  EXPECT_EQ(e.GetErrorCode(), 700);
  EXPECT_TRUE(Contains(e.GetErrorMsg(), u"B computed column expression")) << ToUtf8(e.GetErrorMsg());
  // The validator is left free for the next compile.
  EXPECT_EQ(validater.GetExpr(), nullptr);

  // A container that carries no validator only parses its columns' expressions.
  loose.Validater = nullptr;
  TZDBComputedColumnExpr unchecked(b);
  unchecked.SetExpression(u"'abc'");
  unchecked.Compile();
  EXPECT_TRUE(unchecked.GetCompiled());
}

}  // namespace
