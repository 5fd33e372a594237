#pragma once
// Catalog expressions: the SQL text that catalog objects keep (column expressions, routine bodies,
// job bodies, trigger statements) compiled against a database catalog. The SQL front end reaches the
// catalog only through the hooks of TZDBCompiledExpr; this family answers them from the catalog the
// expression belongs to, and records what the owning object depends on while it compiles.
//
// Catalog switching: Catalog starts as OriginalCatalog (the first catalog ever assigned). A USE
// inside a routine moves Catalog to another database's catalog while the tree is validated; every
// parse, validate and unlock of a TZDBCatalogExpr starts again from OriginalCatalog, so a compile
// never begins in a catalog an earlier run switched to.
//
// Read notifications: a USE of another database, and a reference to a table of another database,
// fire the configuration's begin-read-catalog event once and mark the token DatabaseOpen; the
// matching end-read fires only for a token so marked, so the two stay balanced whatever fails.
//
// Errors: lookups that fail while a token is bound become compile errors (700) naming the expression
// by its type name and the token's line and column.

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/sql/zdbsql_compiled.h"

namespace zdb {

class TZDBExprParser;
class TZDBExprValidater;
class TZDBConstraint;
class TZDBExprBuilder;

class TZDBCatalogExpr : public TZDBCompiledExpr {
 public:
  explicit TZDBCatalogExpr(TZDBConfigObject* ParentObject);
  ~TZDBCatalogExpr() override;

  TZDBCatalog* GetCatalog() const { return FCatalog; }
  // The first catalog ever assigned also becomes the original catalog.
  void SetCatalog(TZDBCatalog* Value);
  TZDBCatalog* GetOriginalCatalog() const { return FOriginalCatalog; }
  void RestoreCatalog() { FCatalog = FOriginalCatalog; }
  TZDBConfigObject* GetParent() const { return FParent; }
  TZDBUser* GetEffectiveUser() const { return FEffectiveUser; }
  void SetEffectiveUser(TZDBUser* Value) { FEffectiveUser = Value; }
  // The configuration of the owner (or of the catalog when the owner has none).
  TZDBConfig* GetConfig() const;

  // The catalog a token's references resolve in: the token's database, its source table's database,
  // the database of the enclosing query's first table, or the current catalog.
  TZDBCatalog* GetTokenCatalog(TZDBExprToken* Token);

  String GetTypeName() const override { return u"expression"; }

  TZDBTokenPtr Parse() override;
  void Validate() override;
  void OpenDatabase(TZDBExprToken* Token) override;
  void CloseDatabase(TZDBExprToken* Token) override;
  void ExpandSelectColumns(TZDBExprToken* Query, TZDBExprToken* Table, int32_t& Position,
                           TZDBExprToken* SelectColumn) override;
  void ExpandTableColumns(TZDBExprToken* Table, TZDBExprToken* ColumnList) override;
  void OpenReferencedDatabase(TZDBExprToken* Token) override;
  void CloseReferencedDatabase(TZDBExprToken* Token) override;
  TZDBTokenPtr GetFunctionParam(const String& FunctionName, int32_t Index) override;
  TZDBTokenPtr GetProcedureParam(const String& ProcedureName, int32_t Index) override;
  bool TableHasColumn(TZDBExprToken* Table, TZDBExprToken* Column) override;
  void ResolveReference(TZDBExprToken* Token, int32_t Kind) override;
  void ReleaseDerivedTable(TZDBExprToken* Token) override;
  bool ColumnHasTextIndex(TZDBExprToken* Token) override;
  void Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
             bool IncludePlanCosts) override;
  void Unlock() override;
  // Releases what validating the compiled tree opened before the tree goes.
  void Clear() override;

  // The table unqualified column references belong to; none in the base.
  virtual TZDBVirtualTable* GetDefaultTable() { return nullptr; }

 protected:
  void ExpressionChanged() override;
  // Runs Call; an engine error it raises becomes a compile error at the token.
  template <class F>
  void AtToken(const TZDBExprToken* Token, F&& Call);
  // The configuration's database of that name (error 401 when missing).
  TZDBDatabaseContainer* FindDatabase(StringView Name);
  // The validator this expression compiles with (the configuration's); nil when there is none.
  virtual TZDBExprValidater* ChooseValidater();
  // Validates the tree, requiring a result type when not 0. When validation fails, what it opened is
  // released before the error goes on.
  void RunValidator(int32_t RequiredDataType, int32_t RequiredSubType);
  // Releases what a validation of the current tree opened (databases of other catalogs).
  void ReleaseValidator();
  // The table named by a FROM table token, in the token's catalog (temporary objects first).
  TZDBVirtualTable* FindFromTable(TZDBExprToken* Table, TZDBCatalog*& Catalog);
  void BuildWith(TZDBExprBuilder& Builder, TZDBExprToken* Token, bool Plan, String& Text,
                 bool IncludeParameterValues, bool IncludePlanCosts, bool Statement);

  TZDBCatalog* FCatalog = nullptr;
  TZDBCatalog* FOriginalCatalog = nullptr;
  TZDBConfigObject* FParent;
  TZDBUser* FEffectiveUser = nullptr;
};

// The text of a CREATE or ALTER statement the catalog keeps (triggers among them).
class TZDBCatalogStatement : public TZDBCatalogExpr {
 public:
  using TZDBCatalogExpr::TZDBCatalogExpr;
  String GetTypeName() const override { return u"statement"; }
  TZDBTokenPtr Parse() override;
  void GetDefaultTableName(TZDBExprToken* Token, String& Name) override;
  // In a trigger statement, OldRow and NewRow columns bind to the row variables the trigger kind has.
  void ResolveRowColumnRef(TZDBExprToken* Token) override;
  void Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
             bool IncludePlanCosts) override;

 protected:
  // The CREATE or ALTER TRIGGER statement at the root of the tree, or nil.
  TZDBExprToken* TriggerStatement() const;
};

class TZDBCatalogRoutine : public TZDBCatalogStatement {
 public:
  using TZDBCatalogStatement::TZDBCatalogStatement;
  String GetTypeName() const override { return u"routine"; }
  TZDBTokenPtr Parse() override;
  // Puts NewName in place of the routine's name in its own text, quoted when the name needs quotes.
  virtual void Rename(const String& NewName);
};

// Routine bodies of procedures and functions: record what they call.
class TZDBUserRoutine : public TZDBCatalogRoutine {
 public:
  using TZDBCatalogRoutine::TZDBCatalogRoutine;
  void FunctionFound(TZDBExprToken* Token) override;
  void ProcedureFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  TZDBRoutine* Routine() const { return dynamic_cast<TZDBRoutine*>(FParent); }
};

class TZDBProcedureRoutine : public TZDBUserRoutine {
 public:
  using TZDBUserRoutine::TZDBUserRoutine;
  String GetTypeName() const override;
};

class TZDBFunctionRoutine : public TZDBUserRoutine {
 public:
  using TZDBUserRoutine::TZDBUserRoutine;
  String GetTypeName() const override;
};

class TZDBConfigRoutine : public TZDBCatalogRoutine {
 public:
  using TZDBCatalogRoutine::TZDBCatalogRoutine;
  TZDBTokenPtr Parse() override;
};

class TZDBJobRoutine : public TZDBConfigRoutine {
 public:
  using TZDBConfigRoutine::TZDBConfigRoutine;
  String GetTypeName() const override;
};

class TZDBScriptRoutine : public TZDBConfigRoutine {
 public:
  using TZDBConfigRoutine::TZDBConfigRoutine;
  String GetTypeName() const override { return u"script"; }
};

// Expressions of a column (its parent). Without a catalog (result and cursor tables) they use the
// parser and builder that the column container carries.
class TZDBColumnExpr : public TZDBCatalogExpr {
 public:
  explicit TZDBColumnExpr(TZDBColumn* ParentColumn);
  // A tree someone else owns is let go before the base destructors, which no longer see
  // GetOwnsTokens, would free it.
  ~TZDBColumnExpr() override;
  bool OwnsExprTokens = true;

  TZDBColumn* Column() const { return static_cast<TZDBColumn*>(FParent); }
  TZDBColumns* Container() const;

  String GetTypeName() const override;
  bool GetOwnsTokens() const override { return OwnsExprTokens; }
  TZDBTokenPtr Parse() override;
  void Validate() override;
  void GetDefaultSchemaName(TZDBExprToken* Token, String& Name) override;
  void GetDefaultTableName(TZDBExprToken* Token, String& Name) override;
  void ResolveReference(TZDBExprToken* Token, int32_t Kind) override;
  bool AllowTableQualifier() override { return FCatalog == nullptr; }
  void Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
             bool IncludePlanCosts) override;
  TZDBVirtualTable* GetDefaultTable() override;

 protected:
  // The expression's kind in its type name ("column expression", ...).
  virtual String KindName() const { return u"column expression"; }
  TZDBExprParser* ChooseParser();
  TZDBExprBuilder* ChooseBuilder();
  TZDBExprValidater* ChooseValidater() override;
  // The column at the token's position in the same container, unless it is the owner; nil else.
  TZDBColumn* ReferencedColumn(const TZDBExprToken* Token) const;
  // The function at the token's position in the Default schema of the column's catalog.
  TZDBRoutine* ReferencedFunction(const TZDBExprToken* Token) const;
};

// Generated and computed expressions record references alike (into the column's ReferencedColumns
// and ReferencedFunctions).
class TZDBGeneratedColumnExpr : public TZDBColumnExpr {
 public:
  using TZDBColumnExpr::TZDBColumnExpr;
  TZDBTokenPtr Parse() override;
  void ColumnFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  String KindName() const override { return u"generated column expression"; }
};

class TZDBComputedColumnExpr : public TZDBColumnExpr {
 public:
  using TZDBColumnExpr::TZDBColumnExpr;
  void ColumnFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  String KindName() const override { return u"computed column expression"; }
};

class TZDBDefaultColumnExpr : public TZDBColumnExpr {
 public:
  using TZDBColumnExpr::TZDBColumnExpr;
  TZDBTokenPtr Parse() override;
  void ColumnFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  String KindName() const override { return u"column default expression"; }
};

// The expression of a check constraint (its parent), compiled against the constraint's table; it
// records the table columns and stored functions it uses in the constraint's selections.
class TZDBCheckExpr : public TZDBCatalogExpr {
 public:
  explicit TZDBCheckExpr(TZDBConstraint* ParentConstraint);
  TZDBConstraint* Constraint() const;

  String GetTypeName() const override;
  void GetDefaultSchemaName(TZDBExprToken* Token, String& Name) override;
  void GetDefaultTableName(TZDBExprToken* Token, String& Name) override;
  TZDBVirtualTable* GetDefaultTable() override;
  void ColumnFound(TZDBExprToken* Token) override;
  void FunctionFound(TZDBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

}  // namespace zdb
