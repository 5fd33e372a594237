// The validation cases of the SQL front end (tests/engine/sql/cases), run against a real catalog that
// is built from SQL text: the tables, functions and procedure of the front end's own test catalog are
// declared as CREATE statements, parsed, and turned into catalog objects; every case compiles through
// a catalog statement of that catalog and must give the outcome recorded for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbconfig_datatype.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"
#include "tests/engine/sql/definition_entries.h"
#include "tests/engine/sql/sql_case_file.h"
#include "tests/engine/sql/statement_entries.h"

namespace zdbtest {
namespace {

// The same objects as the front end's standard test catalog.
const char16_t* const kDefinitions[] = {
    u"CREATE TABLE t (Qty INTEGER, Price DECIMAL(10,2), Name VARCHAR(30), Code CHAR(4), Flag BOOLEAN, "
    u"Small SMALLINT, Big BIGINT, Ratio FLOAT, Born DATE, At TIME, Stamp TIMESTAMP, Notes CLOB, Data BLOB, "
    u"Months INTERVAL YEAR TO MONTH, Span INTERVAL DAY TO SECOND, Id GUID, Bytes VARBYTE(8))",
    u"CREATE TABLE u (Id INTEGER, Qty INTEGER, Label VARCHAR(20))",
    u"CREATE TABLE v (Id INTEGER, Note VARCHAR(10))",
    u"CREATE FUNCTION Twice (X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END",
    u"CREATE FUNCTION Greeting () RETURNS VARCHAR(20) BEGIN RETURN 'hello'; END",
    u"CREATE PROCEDURE Touch (A INTEGER, B VARCHAR(5)) BEGIN END",
};

TZDBTokenPtr ParseDefinition(const String& Text) {
  TZDBCompiledExpr expr;
  expr.SetExpression(Text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  return parser.ParseStatement(TZDBParseOptions{poAllowQueries, poAllowOutParameters});
}

// The type attributes a parsed type token carries.
struct TType {
  int32_t DataType, SubType, Length, Scale;
};
// The written parts stand as constant arguments: the length of a character or byte type, precision
// and scale of a decimal.
TType TypeOf(const TZDBExprToken* Type) {
  auto number = [&](int32_t Index) {
    const TZDBExprToken* part = Index < Type->GetNumArguments() ? Type->GetArgument(Index) : nullptr;
    return part != nullptr && part->TokenType == ttCONST ? std::stoi(ToUtf8(part->TokenConstant)) : 0;
  };
  TType type{Type->GetDataType(), Type->GetSubType(), 0, 0};
  if ((type.DataType == DataTypeCharacter || type.DataType == DataTypeByte) && type.SubType != SubTypeGuid)
    type.Length = number(0);
  if (type.DataType == DataTypeDecimal) {
    type.Length = number(0);
    type.Scale = number(1);
  }
  return type;
}

// A catalog whose objects come from kDefinitions, with the collations "ANSI" and "ANSI_CI".
struct TSqlBuiltCatalog : TCatalogFixture {
  TZDBExprValidater Validater{false};

  TSqlBuiltCatalog() {
    Config.SetValidater(&Validater);
    auto collation = std::make_unique<TZDBCollation>(&Config);
    collation->SetName(u"ANSI");
    Config.GetCollations().AddOwned(std::move(collation));
    for (const char16_t* text : kDefinitions) Define(ParseDefinition(text));
  }

  void Define(const TZDBTokenPtr& Statement) {
    const TZDBExprToken* object = Statement->GetArgument(0);
    if (object->TokenType == ttTABLE) {
      TZDBBaseTable* table = AddTable(object->Name, {});
      const TZDBExprToken* elements = Statement->GetArgument(3);
      for (int32_t i = 0; i < elements->GetNumArguments(); ++i) {
        const TZDBExprToken* column = elements->GetArgument(i)->GetArgument(0);
        const TType type = TypeOf(column->GetArgument(0));
        table->GetColumns().AddColumn(column->Name, type.DataType, type.SubType, type.Length, type.Scale);
      }
      // The front end's catalog gives t.Name a text index.
      if (object->Name == u"t") {
        TZDBIndex* index = AddIndex(*table, u"NameWords", itText, {u"Name"});
        index->SetTextWordLength(30);
      }
      return;
    }
    const bool function = object->TokenType == ttFUNCTION;
    TZDBRoutine* routine = AddRoutine(function, object->Name);
    const TZDBExprToken* params = object->GetArgument(0);
    for (int32_t i = 0; params != nullptr && i < params->GetNumArguments(); ++i) {
      const TZDBExprToken* param = params->GetArgument(i);
      const TType type = TypeOf(param->GetArgument(0));
      const int32_t mode = param->TokenOperator == toOUTPUT        ? RoutineParamOut
                           : param->TokenOperator == toINPUTOUTPUT ? RoutineParamInOut
                                                                   : RoutineParamIn;
      routine->GetParams().AddParam(param->Name, mode, type.DataType, type.SubType, type.Length, type.Scale);
    }
    if (function) {
      const TZDBExprToken* result = object->GetArgument(2)->GetArgument(0);
      const TType type = TypeOf(result->GetArgument(0));
      TZDBRoutineParam& returns = routine->GetResultParam();
      returns.SetName(result->Name);
      returns.SetParamType(RoutineParamReturns);
      returns.SetDataType(type.DataType);
      returns.SetSubType(type.SubType);
      returns.SetLength(type.Length);
      returns.SetScale(type.Scale);
    }
  }
};

// A catalog statement that parses with the entry and options a case names.
class TCaseStatement : public TZDBCatalogStatement {
 public:
  TCaseStatement(TZDBConfigObject* Parent, const TCase& Case) : TZDBCatalogStatement(Parent), FCase(Case) {}
  TZDBTokenPtr Parse() override {
    RestoreCatalog();
    TZDBExprParser& parser = GetConfig()->GetParser();
    parser.Initialize(this);
    TZDBTokenPtr tree;
    if (FCase.Entry == "expr")
      tree = parser.ParseExpr(FCase.Options);
    else if (!RunStatementEntry(parser, FCase.Entry, FCase.Options, tree))
      RunDefinitionEntry(parser, FCase.Entry, FCase.Options, tree);
    return tree;
  }

 private:
  const TCase& FCase;
};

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

// The message inside the compile error's parentheses.
std::string Detail(const EZDBException& E) {
  const std::string message = ToUtf8(E.GetErrorMsg());
  const size_t open = message.find(" (");
  if (open == std::string::npos || message.back() != ')') return message;
  return message.substr(open + 2, message.size() - open - 3);
}

std::string Validate(TSqlBuiltCatalog& Catalog, const TCase& c, bool Columns) {
  TCaseStatement statement(Catalog.Database, c);
  statement.SetCatalog(Catalog.Catalog);
  statement.SetExpression(FromUtf8(c.Sql));
  try {
    statement.Compile();
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_COMPILE) return "error code " + std::to_string(e.GetErrorCode());
    return Detail(e);
  } catch (const std::exception& e) {
    return std::string("exception ") + e.what();
  }
  const TZDBExprToken* root = statement.GetTokens();
  if (Columns && root != nullptr && root->TokenType == ttQUERY) return ColumnsText(root);
  return "ok";
}

TEST(CatalogSqlCases, TheFrontEndCatalogBuiltFromSqlText) {
  TSqlBuiltCatalog catalog;
  TZDBBaseTable* t = static_cast<TZDBBaseTable*>(catalog.Schema().GetTables().FindByName(u"t", true));
  ASSERT_EQ(t->GetColumns().GetCount(), 18);  // with the hidden "__RowID"
  const TZDBColumn* price = t->GetColumns().FindColumn(u"Price", true);
  EXPECT_EQ(price->GetDataType(), DataTypeDecimal);
  EXPECT_EQ(price->GetScale(), 2);
  EXPECT_EQ(t->GetColumns().FindColumn(u"Code", true)->GetSubType(), SubTypeFixed);
  TZDBRoutine* twice = static_cast<TZDBRoutine*>(catalog.Schema().GetFunctions().FindByName(u"Twice", true));
  EXPECT_EQ(twice->GetResultParam().GetParamType(), RoutineParamReturns);
  EXPECT_EQ(twice->GetResultParam().GetDataType(), DataTypeInteger);
  EXPECT_EQ(twice->GetParams().GetCount(), 1);
}

// Cases whose outcome depends on objects only the front end's catalog has: any database name is a
// database there (the real configuration has one database, "Sales").
bool NamesAnotherDatabase(const TCase& c) {
  for (const char* text : {"USE db", "db.t", "D.T"})
    if (c.Sql.find(text) != std::string::npos) return true;
  return false;
}

// What succeeds against the front end's catalog succeeds here with the same result columns; what fails
// to compile there fails to compile here too (the real catalog words some messages differently: "The
// table or view w does not exist in the schema Default"); nothing raises any other error.
TEST(CatalogSqlCases, ValidationOutcomesHoldAgainstTheRealCatalog) {
  const std::vector<TSection> sections = LoadSections(ZDB_SQL_CASES_DIR);
  ASSERT_FALSE(sections.empty());
  TSqlBuiltCatalog catalog;
  int32_t succeeded = 0, failed = 0;
  for (const TSection& section : sections)
    for (const TCase& c : section.Cases) {
      if (c.ExpectError || c.Validation.empty()) continue;
      const bool columns = c.Validation.rfind("columns", 0) == 0;
      const std::string outcome = Validate(catalog, c, columns);
      const std::string where = c.File + ":" + std::to_string(c.Line) + "  " + c.Sql;
      EXPECT_TRUE(outcome.rfind("error code", 0) != 0 && outcome.rfind("exception", 0) != 0) << where << "\n  " << outcome;
      if (NamesAnotherDatabase(c)) continue;
      if (c.Validation == "ok" || columns) {
        EXPECT_EQ(outcome, c.Validation) << where;
        ++succeeded;
      } else {
        EXPECT_NE(outcome, "ok") << where;
        EXPECT_EQ(outcome.rfind("columns", 0), std::string::npos) << where;
        ++failed;
      }
    }
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(failed, 0);
}

// A reference to a database that does not exist is a compile error at the reference: releasing what
// the failed validation opened must not look the database up again and raise in its place.
TEST(CatalogSqlCases, UnknownDatabaseIsACompileError) {
  TSqlBuiltCatalog catalog;
  for (const char16_t* text : {u"SELECT Qty FROM Nowhere.t", u"SELECT * FROM Nowhere.t", u"INSERT INTO Nowhere.t VALUES (1)",
                               u"DELETE FROM Nowhere.t",
                               u"SELECT Qty FROM t WHERE EXISTS (SELECT * FROM Nowhere.u)"}) {
    TZDBCatalogStatement statement(catalog.Database);
    statement.SetCatalog(catalog.Catalog);
    statement.SetExpression(text);
    try {
      statement.Compile();
      ADD_FAILURE() << ToUtf8(text);
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_COMPILE) << ToUtf8(text) << " " << ToUtf8(e.GetErrorMsg());
      EXPECT_NE(e.GetErrorMsg().find(u"Nowhere"), String::npos) << ToUtf8(e.GetErrorMsg());
    }
    EXPECT_EQ(statement.GetTokens(), nullptr);
  }
}

}  // namespace
}  // namespace zdbtest
