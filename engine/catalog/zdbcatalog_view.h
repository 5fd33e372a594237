#pragma once
// Views: a stored query of a schema read like a table and, when the query reads one table row by row,
// updated through it. The view class itself is declared with the other tables in zdbcatalog_table.h;
// this unit holds its query definition, the reference list its query fills, and the information
// tables of views and their parts.
//
// Compiling a stored view parses and validates its query, records the tables, views and functions it
// names, and settles its columns: they stay when the result's shape is unchanged (so their IDs and
// the view's indexes survive a recompile) and are rebuilt otherwise, without ever marking the catalog
// modified. A derived table (a temporary view) borrows its statement's tree and runs only the last
// step.

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_privilege.h"

namespace zdb {

// Tables and views a view's query names (not owned), sorted by ID after a compile.
class TZDBReferencedVirtualTables : public TZDBSelectedConfigObjects {
 public:
  using TZDBSelectedConfigObjects::TZDBSelectedConfigObjects;
  TZDBVirtualTable* GetTable(int32_t Index) const { return static_cast<TZDBVirtualTable*>(GetObject(Index)); }
  String GetTypeName() const override { return u"table or view"; }
};

// A catalog expression that holds one query.
class TZDBCatalogQuery : public TZDBCatalogExpr {
 public:
  using TZDBCatalogExpr::TZDBCatalogExpr;
  String GetTypeName() const override { return u"query"; }
  TZDBTokenPtr Parse() override;
};

// The query of a view (its parent).
class TZDBViewDefinition : public TZDBCatalogQuery {
 public:
  explicit TZDBViewDefinition(TZDBView* ParentView, TZDBCatalog* OwnerCatalog);
  TZDBView* View() const { return static_cast<TZDBView*>(FParent); }

  // The view's name and "view", as compile errors name it.
  String GetTypeName() const override;
  // A derived table's definition borrows the tokens of the statement it stands in.
  bool GetOwnsTokens() const override;
  void TableFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

// The information tables of a view's parts.
class TZDBViewColumns : public TZDBColumns {
 public:
  using TZDBColumns::TZDBColumns;
  static String GetTableName() { return u"ViewColumns"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBViewIndexes : public TZDBIndexes {
 public:
  using TZDBIndexes::TZDBIndexes;
  static String GetTableName() { return u"ViewIndexes"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBViewIndexColumns : public TZDBIndexes {
 public:
  using TZDBIndexes::TZDBIndexes;
  static String GetTableName() { return u"ViewIndexColumns"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBViewPrivileges : public TZDBPrivileges {
 public:
  using TZDBPrivileges::TZDBPrivileges;
  static String GetTableName() { return u"ViewPrivileges"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
