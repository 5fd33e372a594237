// Aggregates and the token-bound values that read rows: an aggregate of a compiled query is evaluated
// once per source row, its column references reading the context's current row, as a grouped query
// evaluates it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/exec/exec_fixture.h"
#include "tests/engine/exec/exec_raised.h"

namespace {

using namespace zdb;
using zdbtest::Raised;
using zdbtest::TExecFixture;

// The rows of table t: one contained value per column, typed as the catalog declares it.
class TRow {
 public:
  explicit TRow(const zdbtest::TTestTable& Table) : Values(CharacterSetUnicode) {
    for (const zdbtest::TTestColumn& column : Table.Columns) {
      auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
      value->SetDataType(column.DataType);
      value->SetSubType(column.SubType);
      if (column.Length > 0) value->SetLength(column.Length);
      value->SetScale(column.Scale);
      value->SetNull(true);
      Names.push_back(ToUtf8(column.Name));
      Values.Add(value.release());
    }
  }
  void Set(const std::string& Column, const std::string& Text) {
    for (size_t i = 0; i < Names.size(); ++i) {
      if (Names[i] != Column) continue;
      if (Text == "NULL")
        Values.GetItem(static_cast<int32_t>(i))->SetNull(true);
      else
        Values.GetItem(static_cast<int32_t>(i))->SetAsString(FromUtf8(Text));
      return;
    }
    throw std::invalid_argument("no column " + Column);
  }
  std::vector<std::string> Names;
  TZDBValues Values;
};

class AggregateFixture {
 public:
  AggregateFixture() : Row(*F.Catalog.FindTable(u"t")) { F.Context.CurrentRowValues = &Row.Values; }

  // Compiles "SELECT <Expression> FROM t" and gives the first aggregate node of its select list.
  TZDBExprToken& Compile(const std::string& Expression) {
    Expr = std::make_unique<zdbtest::TTestCatalogExpr>(F.Catalog, Validater, zdbtest::TTestCatalogExpr::TKind::Statement,
                                                       zdbtest::StatementOptions());
    Expr->RecordCalls = false;
    Expr->SetExpression(FromUtf8("SELECT " + Expression + " FROM t"));
    Expr->Compile();
    Place(Expr->GetTokens());
    TZDBExprToken* found = Find(Expr->GetTokens());
    if (found == nullptr) throw std::logic_error("no aggregate in " + Expression);
    return *found;
  }

  // The aggregate's result after one evaluation per value of Column; "error <code>" when one raises.
  std::string Over(const std::string& Expression, const std::string& Column, const std::vector<std::string>& Values) {
    TZDBExprToken& aggregate = Compile(Expression);
    TZDBEvaluatorContextScope scope(F.Evaluator, F.Context);
    try {
      for (const std::string& value : Values) {
        Row.Set(Column, value);
        F.Evaluator.EvaluateToken(aggregate);
      }
    } catch (const EZDBException& e) {
      return "error " + std::to_string(e.GetErrorCode());
    }
    if (!aggregate.Value) return "unbound";
    return aggregate.Value->GetNull() ? "NULL" : ToUtf8(aggregate.Value->GetAsString());
  }

  TExecFixture F;
  TRow Row;
  TZDBExprValidater Validater{true};
  std::unique_ptr<zdbtest::TTestCatalogExpr> Expr;

 private:
  // The catalog gives a column reference its column's position in the row; the SQL tests' catalog
  // does not, so the fixture does it here.
  void Place(TZDBExprToken* Token) {
    if (Token == nullptr) return;
    if (Token->TokenType == ttCOLUMNREF)
      for (size_t i = 0; i < Row.Names.size(); ++i)
        if (Row.Names[i] == ToUtf8(Token->Name)) Token->Position = static_cast<int32_t>(i);
    Place(Token->GetLeftToken());
    Place(Token->GetRightToken());
    for (int32_t i = 0; i < Token->GetNumArguments(); ++i) Place(Token->GetArgument(i));
  }
  static bool IsAggregate(const TZDBExprToken& Token) {
    switch (Token.TokenOperator) {
      case toCOUNT: case toLIST: case toMAX: case toMIN: case toSUM: case toSUMSQUARE: case toAVG: case toSTDDEV:
        return Token.TokenType == ttFUNCREF;
      default:
        return false;
    }
  }
  static TZDBExprToken* Find(TZDBExprToken* Token) {
    if (Token == nullptr) return nullptr;
    if (IsAggregate(*Token)) return Token;
    if (TZDBExprToken* found = Find(Token->GetLeftToken())) return found;
    if (TZDBExprToken* found = Find(Token->GetRightToken())) return found;
    for (int32_t i = 0; i < Token->GetNumArguments(); ++i)
      if (TZDBExprToken* found = Find(Token->GetArgument(i))) return found;
    return nullptr;
  }
};

struct TAggregateCase {
  const char* Expression;
  const char* Column;
  std::vector<std::string> Values;
  const char* Expected;
};

TEST(LocalAggregates, OverTheRowsOfOneGroup) {
  const TAggregateCase cases[] = {
      {"COUNT(DISTINCT Qty)", "Qty", {"2", "1", "2", "NULL"}, "2"},
      {"COUNT(Qty)", "Qty", {"NULL", "NULL"}, "0"},
      {"COUNT(*)", "Qty", {"NULL", "NULL"}, "2"},
      {"COUNT(Qty)", "Qty", {"5", "NULL", "5"}, "2"},
      {"LIST(DISTINCT Name)", "Name", {"b", "a", "b"}, "b,a"},
      {"LIST(ORDERED Name)", "Name", {"b", "a", "b"}, "a,b,b"},
      {"LIST(DISTINCT ORDERED Name)", "Name", {"b", "a", "b"}, "a,b"},
      {"LIST(Name USING '; ')", "Name", {"b", "NULL", "a"}, "b; a"},
      {"LIST(Name)", "Name", {"NULL"}, "NULL"},
      {"MAX(Qty)", "Qty", {"3", "NULL", "7", "5"}, "7"},
      {"MIN(Qty)", "Qty", {"3", "NULL", "7", "5"}, "3"},
      {"MAX(Name)", "Name", {"b", "B"}, "b"},
      // Under a case-insensitive collation b and B are equal: the first one stays.
      {"MAX(Name COLLATE ANSI_CI)", "Name", {"b", "B"}, "b"},
      {"MAX(Name COLLATE ANSI_CI)", "Name", {"B", "b"}, "B"},
      {"MIN(Name COLLATE ANSI_CI)", "Name", {"B", "b", "a"}, "a"},
      {"SUM(Qty)", "Qty", {"1", "2", "NULL"}, "3"},
      {"SUM(DISTINCT Qty)", "Qty", {"1", "1", "2"}, "3"},
      {"SUM(Qty)", "Qty", {"NULL"}, "NULL"},
      // An Integer sum is a BigInt: no wrap at 32 bits.
      {"SUM(Qty)", "Qty", {"2147483647", "1"}, "2147483648"},
      {"SUM(Big)", "Big", {"9000000000", "1"}, "9000000001"},
      {"SUM(Big)", "Big", {"9223372036854775807", "1"}, "error 1011"},
      {"SUM(Price)", "Price", {"1.25", "2.5"}, "3.75"},
      {"SUM(Ratio)", "Ratio", {"0.5", "0.25"}, "0.75"},
  };
  for (const TAggregateCase& c : cases) {
    AggregateFixture a;
    EXPECT_EQ(a.Over(c.Expression, c.Column, c.Values), c.Expected) << c.Expression;
  }
}

TEST(LocalAggregates, SumOfSquaresIsAFloat) {
  AggregateFixture a;
  // SUMSQUARE is no SQL function: it stands among STDDEV's hidden arguments. Turn a SUM node into one.
  TZDBExprToken& sum = a.Compile("SUM(Small)");
  sum.TokenOperator = toSUMSQUARE;
  sum.SetDataType(DataTypeFloat);
  TZDBEvaluatorContextScope scope(a.F.Evaluator, a.F.Context);
  for (const char* value : {"200", "-300", "NULL"}) {
    a.Row.Set("Small", value);
    a.F.Evaluator.EvaluateToken(sum);
  }
  EXPECT_EQ(sum.Value->GetDataType(), DataTypeFloat);
  EXPECT_DOUBLE_EQ(sum.Value->GetAsDouble(), 130000.0);
}

// In a grouped query the aggregate's value is its column of the result row being built, and each
// result row keeps its own list of values.
TEST(LocalAggregates, EachResultRowHasItsOwnGroup) {
  AggregateFixture a;
  TZDBExprToken& count = a.Compile("COUNT(DISTINCT Qty)");
  TZDBValues result(CharacterSetUnicode);
  for (int i = 0; i < 2; ++i) {
    auto column = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    column->SetDataType(DataTypeInteger);
    column->SetNull(true);
    result.Add(column.release());
  }
  a.F.Context.ResultRowValues = &result;
  TZDBEvaluatorContextScope scope(a.F.Evaluator, a.F.Context);
  TZDBEvaluatorContext& context = a.F.Evaluator.Context();
  auto group = [&](int32_t RowCount, std::vector<const char*> Values) {
    context.ResultRowCount = RowCount;
    result.GetItem(1)->SetNull(true);
    for (const char* value : Values) {
      a.Row.Set("Qty", value);
      a.F.Evaluator.EvaluateToken(count);
    }
    return result.GetItem(1)->GetAsInteger();
  };
  EXPECT_EQ(group(0, {"2", "2", "3"}), 2);
  EXPECT_EQ(group(1, {"3", "4", "5", "4"}), 3);
  // A result row that starts again (NULL result) begins with a fresh list.
  EXPECT_EQ(group(0, {"2"}), 1);
}

TEST(LocalTokenValues, ColumnReferencesReadTheContextsCurrentRow) {
  TExecFixture f;
  TRow row(*f.Catalog.FindTable(u"t"));
  f.Context.CurrentRowValues = &row.Values;
  f.Context.OperationType = toUpdateRow;
  f.Compile("SCRIPT (OUT r VARCHAR(20)) BEGIN SET r = OPERATION(); END");
  f.Run();
  EXPECT_EQ(f.Param("r"), "Update");
  row.Set("Qty", "41");
  AggregateFixture a;
  a.Row.Set("Qty", "41");
  TZDBExprToken& max = a.Compile("MAX(Qty + 1)");
  TZDBEvaluatorContextScope scope(a.F.Evaluator, a.F.Context);
  a.F.Evaluator.EvaluateToken(max);
  EXPECT_EQ(max.Value->GetAsInteger(), 42);
}

TEST(LocalContextFunctions, OperationKeepsItsValueWhileLoadingOrVerifying) {
  for (TZDBTableOperation operation : {toLoadRow, toVerifyRow}) {
    TExecFixture f;
    f.Context.OperationType = operation;
    f.Compile("SCRIPT (INOUT r VARCHAR(10)) BEGIN SET r = OPERATION(); END");
    f.Run({{"r", "before"}});
    EXPECT_EQ(f.Param("r"), "NULL");  // the function's own value was never set
  }
}

TEST(LocalTokenValues, RowReferenceWithoutARowNamesTheOperation) {
  struct TCase {
    TZDBTableOperation Operation;
    const char* Word;
  };
  for (const TCase& c : {TCase{toInsertRow, "INSERT"}, TCase{toUpdateRow, "UPDATE"}, TCase{toDeleteRow, "DELETE"},
                         TCase{toLoadRow, "All"}}) {
    TExecFixture f;
    TZDBExprToken row;
    row.TokenType = ttROWVARIABLE;
    TZDBExprToken column;
    column.TokenType = ttROWCOLUMNREF;
    column.SourceToken = &row;
    column.SourceName = u"OldRow";
    column.Position = 0;
    column.SetDataType(DataTypeInteger);
    f.Context.OperationType = c.Operation;
    TZDBEvaluatorContextScope scope(f.Evaluator, f.Context);
    f.Evaluator.EvaluateToken(row);
    f.Evaluator.EvaluateToken(column);
    const EZDBException e = Raised([&] { (void)column.Value->GetAsInteger(); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_VALUE);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), std::string("An error occurred with the row OldRow (The row value cannot be "
                                                   "referenced in an ") + c.Word + " operation)");
    // With the trigger's row in place the column reads it.
    TZDBValues values(CharacterSetUnicode);
    auto qty = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    qty->SetDataType(DataTypeInteger);
    qty->SetAsInteger(9);
    values.Add(qty.release());
    dynamic_cast<TZDBRowVariableValue&>(*row.Value).SetRowValues(&values);
    EXPECT_EQ(column.Value->GetAsInteger(), 9);
  }
}

}  // namespace
