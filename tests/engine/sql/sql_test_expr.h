#pragma once
// A compiled expression that parses its text as an expression with given options, as the catalog's
// expression classes do, and records which hooks ran; the tests of the compile cycle, the walks, the
// builder and the condition passes use it.

#include <map>
#include <string>
#include <vector>

#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdbtest {

class TTestExpr : public zdb::TZDBCompiledExpr {
 public:
  explicit TTestExpr(zdb::TZDBParseOptions Options = {}, zdb::String TypeName = u"expression")
      : FOptions(Options), FTypeName(std::move(TypeName)) {}
  ~TTestExpr() override { Clear(); }

  zdb::String GetTypeName() const override { return FTypeName; }
  zdb::TZDBTokenPtr Parse() override {
    Calls.push_back("Parse");
    if (NoTree) return nullptr;
    zdb::TZDBExprParser parser;
    parser.Initialize(this);
    return parser.ParseExpr(FOptions);
  }
  void Validate() override {
    Calls.push_back("Validate");
    if (FailValidate) RaiseCompileError(u"validation failed", 1, 1);
  }
  void AfterCompile() override {
    Calls.push_back("AfterCompile");
    if (RecompileInHook) Decompile();
  }
  void AfterDecompile() override { Calls.push_back("AfterDecompile"); }
  void ReleaseDerivedTable(zdb::TZDBExprToken*) override { ++Released; }

  // Table knowledge for the condition passes: Index[name] answers which index serves a column.
  int32_t RowSize = 0;
  int32_t RowCount = 0;
  zdb::String TableName = u"T";
  int32_t GetRowSize() override { return RowSize; }
  int32_t GetRowCount() override { return RowCount; }
  void GetTableName(zdb::String& Name) override { Name = TableName; }
  // Indexes[column] = keys an index on that column returns; each key costs KeyCost. A condition on a
  // column without an index keeps its row-scan marks and suggests an index on the column.
  std::map<zdb::String, int32_t> Indexes;
  int64_t KeyCost = 10;
  void OptimizeCondition(zdb::TZDBExprToken* Token, bool Costs) override {
    const zdb::TZDBExprToken* column = Token->TokenType == zdb::ttBINARY ? Token->GetLeftToken()
                                       : Token->GetNumArguments() > 0    ? Token->GetArgument(0)
                                                                         : nullptr;
    if (column == nullptr || column->TokenType != zdb::ttCOLUMNREF) return;
    const auto index = Indexes.find(column->Name);
    if (index == Indexes.end()) {
      Token->OptimizeHintName = column->Name;
      return;
    }
    Token->OptimizeType = 2;
    Token->OptimizeName = u"ix_" + column->Name;
    if (Costs) {
      Token->OptimizeCount = index->second;
      Token->OptimizeCost = index->second * KeyCost;
    }
  }

  std::vector<std::string> Calls;
  bool NoTree = false;
  bool FailValidate = false;
  bool RecompileInHook = false;
  int Released = 0;

 private:
  zdb::TZDBParseOptions FOptions;
  zdb::String FTypeName;
};

}  // namespace zdbtest
