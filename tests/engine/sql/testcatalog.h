#pragma once
// A small catalog for the validator tests: a compiled expression that parses its text (as an
// expression or as a statement), validates it with a given validator, and answers the validator's
// hooks from a table of tables, columns, functions, procedures and collations. It records the
// notifications and database opens it receives, so tests can check what was asked and released.
//
// The real catalog expression answers the same hooks; the tests written against this one must pass
// against it too.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"

namespace zdbtest {

struct TTestColumn {
  zdb::String Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool TextIndex = false;
};

struct TTestTable {
  zdb::String Name;
  std::vector<TTestColumn> Columns;
};

// A function's parameters and its result (as Columns: name and type); a procedure's parameters.
struct TTestRoutine {
  zdb::String Name;
  std::vector<TTestColumn> Params;
  TTestColumn Result;
};

struct TTestCatalog {
  std::vector<TTestTable> Tables;
  std::vector<TTestRoutine> Functions;
  std::vector<TTestRoutine> Procedures;
  // Collation name -> code (locale bits, bit 20 ignore case).
  std::map<zdb::String, int32_t> Collations;

  const TTestTable* FindTable(const zdb::String& Name) const;
  const TTestRoutine* FindFunction(const zdb::String& Name) const;
  const TTestRoutine* FindProcedure(const zdb::String& Name) const;

  // t (Qty Integer, Price Decimal(10,2), Name VarChar(30), Code Char(4), Flag Boolean, Small SmallInt,
  // Big BigInt, Ratio Float, Born Date, At Time, Stamp Timestamp, Notes CLOB, Data BLOB,
  // Months Interval Year To Month, Span Interval Day To Second, Id GUID, Bytes VarByte(8));
  // u (Id Integer, Qty Integer, Label VarChar(20)); v (Id Integer, Note VarChar(10)); functions
  // Twice(X Integer) Integer and Greeting() VarChar(20); procedure Touch(A Integer, B VarChar(5));
  // collations ANSI (0) and ANSI_CI (ignore case).
  static TTestCatalog Standard();
};

class TTestCatalogExpr : public zdb::TZDBCompiledExpr {
 public:
  enum class TKind { Expression, Statement, Block, Function };

  TTestCatalogExpr(const TTestCatalog& Catalog, zdb::TZDBExprValidater& Validater, TKind Kind,
                   zdb::TZDBParseOptions Options);
  ~TTestCatalogExpr() override { Clear(); }

  // For expressions outside queries (filters, defaults): the table unqualified columns belong to.
  zdb::String DefaultTable;
  // Set on the validator before Validate.
  int32_t RequiredDataType = 0;
  int32_t RequiredSubType = 0;
  bool TransformBooleans = false;

  // Notifications and opens since the last parse, in order: "TableFound t", "ColumnFound t.Qty",
  // "FunctionFound toUDF", "Open t", "Close t" (only with RecordCalls).
  std::vector<std::string> Calls;
  bool RecordCalls = true;
  // A parser to reuse (as a session keeps one); nil: a new one per parse.
  zdb::TZDBExprParser* Parser = nullptr;
  // When set, parses instead of the entry the kind names (any entry of the parser).
  std::function<zdb::TZDBTokenPtr(zdb::TZDBExprParser&)> ParseWith;

  zdb::TZDBTokenPtr Parse() override;
  void Validate() override;
  void Build(zdb::TZDBExprToken* Token, bool Plan, zdb::String& Text, bool IncludeParameterValues,
             bool IncludePlanCosts) override;
  // Inside CREATE TRIGGER: the trigger's table.
  void GetDefaultTableName(zdb::TZDBExprToken* Token, zdb::String& Name) override;
  // Inside CREATE TRIGGER: OldRow.x and NewRow.x as the trigger's event allows them.
  void ResolveRowColumnRef(zdb::TZDBExprToken* Token) override;
  void ExpandSelectColumns(zdb::TZDBExprToken* Query, zdb::TZDBExprToken* Table, int32_t& Position,
                           zdb::TZDBExprToken* SelectColumn) override;
  void ExpandTableColumns(zdb::TZDBExprToken* Table, zdb::TZDBExprToken* ColumnList) override;
  void OpenReferencedDatabase(zdb::TZDBExprToken* Token) override;
  void CloseReferencedDatabase(zdb::TZDBExprToken* Token) override;
  zdb::TZDBTokenPtr GetFunctionParam(const zdb::String& FunctionName, int32_t Index) override;
  zdb::TZDBTokenPtr GetProcedureParam(const zdb::String& ProcedureName, int32_t Index) override;
  bool TableHasColumn(zdb::TZDBExprToken* Table, zdb::TZDBExprToken* Column) override;
  void ResolveReference(zdb::TZDBExprToken* Token, int32_t Option) override;
  bool ColumnHasTextIndex(zdb::TZDBExprToken* Column) override;
  void TableFound(zdb::TZDBExprToken* Token) override;
  void ColumnFound(zdb::TZDBExprToken* Token) override;
  void FunctionFound(zdb::TZDBExprToken* Token) override;
  void ProcedureFound(zdb::TZDBExprToken* Token) override;

 private:
  void Record(std::string Call) {
    if (RecordCalls) Calls.push_back(std::move(Call));
  }
  // The catalog column a bound column reference stands for (nil for derived tables and unknowns).
  const TTestColumn* CatalogColumn(zdb::TZDBExprToken* Column);
  const TTestTable* TableOf(zdb::TZDBExprToken* Column);
  // The CREATE TRIGGER statement being validated; nil otherwise.
  zdb::TZDBExprToken* TriggerStatement();

  const TTestCatalog& FCatalog;
  zdb::TZDBExprValidater& FValidater;
  TKind FKind;
  zdb::TZDBParseOptions FOptions;
};

// The parse options the tests use for statements and for expressions.
zdb::TZDBParseOptions StatementOptions();
zdb::TZDBParseOptions ExpressionOptions();

// The message inside the compile error's parentheses ("Expected ... but instead found ...").
std::string CompileMessage(const std::exception& Error);

}  // namespace zdbtest
