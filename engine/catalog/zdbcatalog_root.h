#pragma once
// TZDBCatalog: the root of one database's catalog. It owns the schemas ("Information", a system
// schema, then "Default"), hands out the catalog-wide IDs, carries the catalog format version and is
// the content of the database's catalog file. It is also the catalog service of the SQL compiler:
// the catalog expressions ask it to bind the names of a token tree, turn derived tables into
// temporary views, expand "*", and the statement executor asks it how a query must be answered and
// to lay out result tables.
//
// Stream form (the catalog file's content; no base fields):
//   Currency  Version    raw 20500 for 2.05; a newer stream is refused with error 100
//   Int32     LastID     last ID handed out
//   Int32     N          schemas that are not system objects (the Default schema and user schemas)
//   ...                  each schema's form (zdbcatalog_schema.h)
// Worked example, a new catalog: 14 50 00 00 00 00 00 00 | 02 00 00 00 | 01 00 00 00 | <Default>.
//
// IDs: the catalog is 1 and the built-in schemas have fixed IDs (Information 1, Default 2), so that a
// catalog read from a file matches its Default schema by ID and the first ID handed out is 3.
//
// Query token layout read here: argument 1 the set-operation token, 2 the select list (operator
// toDISTINCT for DISTINCT), 5 INTO, 6 FROM, 7 WHERE (condition as argument 0), 8 GROUP BY, 9 HAVING,
// 10 the merged query, 11 ORDER BY (items: expression, COLLATE clause, direction as arguments 0 to 2),
// 12 and up the options. A missing part is a nil slot or a slot beyond the argument count.

#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_lockable.h"

namespace zdb {

class TZDBDatabaseContainer;

// What a query's result table is made of (TZDBCatalog::PlanResultTable): a column for every select
// item after the table's system columns, then its indexes, each key naming a column by its position
// in the table. A key that names no column of the table is left out as the table is made.
struct TZDBResultTablePlan {
  // A key's collation: the column's own, or none given (the index column's default).
  static constexpr int32_t ColumnCollation = -2;
  static constexpr int32_t NoCollation = -1;
  struct TColumn {
    String Name;
    String Description;
    String Origin;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
    bool Hidden = false;
  };
  struct TKey {
    int32_t Position = 0;
    bool Descending = false;
    int32_t Collation = NoCollation;
  };
  struct TIndex {
    StringView Name;
    std::vector<TKey> Keys;
    // Left out when none of its keys names a column.
    bool OnlyWhenNotEmpty = false;
    // Keyed on the first column when none of its keys names a column.
    bool FirstColumnWhenEmpty = false;
  };
  std::vector<TColumn> Columns;
  std::vector<TIndex> Indexes;
};

class TZDBCatalog : public TZDBLockableConfigObject {
 public:
  using TZDBAddTemporaryViewEvent = std::function<void(TZDBView* ViewToAdd)>;
  using TZDBRemoveTemporaryViewEvent = std::function<void(TZDBView*& ViewToRemove)>;

  static constexpr int32_t InformationSchemaID = 1;
  static constexpr int32_t DefaultSchemaID = 2;

  explicit TZDBCatalog(TZDBConfig* OwnerConfig);
  ~TZDBCatalog() override;

  Currency GetVersion() const { return FVersion; }
  // Marks the catalog modified when the value differs.
  void SetVersion(Currency Value);
  int32_t GetLastID() const { return FLastID; }
  // The next ID (2147483647 is followed by 1); marks the catalog modified.
  int32_t GetNextID();
  TZDBSchemas& GetSchemas() { return *FSchemas; }
  TZDBSchema* GetInformationSchema() const { return FInformationSchema; }
  TZDBSchema* GetDefaultSchema() const { return FDefaultSchema; }
  // The database definition that owns the catalog (its parent), or null.
  TZDBDatabaseContainer* GetDatabase() const;

  TZDBAddTemporaryViewEvent OnAddTemporaryView;
  TZDBRemoveTemporaryViewEvent OnRemoveTemporaryView;

  // ---- overrides ----
  Currency GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"catalog"; }
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;

  // The smallest slot from 1 up that no routine (table or view) of the Default schema holds.
  int32_t GetNewRoutineLockSlot() const;
  int32_t GetNewVirtualTableLockSlot() const;

  // ---- lookups ----
  // The Default schema for an empty SourceName, else the schema of that name.
  TZDBSchema* GetSchema(const TZDBExprToken& Token, bool RaiseException);
  // The schema named Name, the Default schema for an empty name.
  TZDBSchema* GetSchemaByName(StringView Name, bool RaiseException);
  // With IncludeTemporary the session's temporary tables, then its temporary views, shadow the stored
  // objects; those are searched with EffectiveUser so that an invisible object counts as missing.
  TZDBVirtualTable* FindVirtualTable(TZDBSchema* Schema, StringView TableName, TZDBUser* EffectiveUser,
                                     bool RaiseException, bool IncludeTemporary);
  TZDBBaseTable* FindTable(TZDBSchema* Schema, StringView TableName, TZDBUser* EffectiveUser, bool RaiseException,
                           bool IncludeTemporary);
  // A new token describing the parameter (the caller owns it); nil when there is none.
  TZDBTokenPtr GetFunctionParam(StringView FunctionName, int32_t ParamIndex);
  TZDBTokenPtr GetProcedureParam(StringView ProcedureName, int32_t ParamIndex);
  bool TableHasColumn(const TZDBExprToken& TableToken, const TZDBExprToken& ColumnToken, TZDBUser* EffectiveUser);
  bool ColumnHasTextIndex(const TZDBExprToken& Token, TZDBUser* EffectiveUser, TZDBVirtualTable* DefaultTable,
                          StringView DefaultSchemaName, StringView DefaultTableName);

  // ---- resolution ----
  TZDBVirtualTable* FindColumnTable(const TZDBExprToken& Token, TZDBUser* EffectiveUser, TZDBVirtualTable* DefaultTable,
                                    StringView DefaultSchemaName, StringView DefaultTableName, bool IncludeTemporary);
  void ResolveReference(TZDBExprToken& Token, TZDBTokenType Kind, TZDBUser* EffectiveUser,
                        TZDBVirtualTable* DefaultTable, StringView DefaultSchemaName, StringView DefaultTableName);
  void ReleaseDerivedTable(TZDBExprToken& Token, TZDBUser* EffectiveUser);
  void AddTemporaryView(TZDBView* View);
  void RemoveTemporaryView(TZDBView*& View);
  // Inserts a copy of StarItem for every visible column of Table into the select list at Position.
  void ExpandSelectColumns(TZDBVirtualTable& Table, int32_t& Position, TZDBExprToken& StarItem,
                           TZDBExprToken& TableToken);
  // Appends a bound column reference for every visible column of Table to TargetToken.
  void ExpandTableColumns(TZDBVirtualTable& Table, TZDBExprToken& TableToken, TZDBExprToken& TargetToken);

  // ---- how a query is answered ----
  static bool ReturnsNoTableResult(const TZDBExprToken* Query);
  static bool ReturnsParamsResult(const TZDBExprToken* Query);
  static bool ReturnsGroupedResult(const TZDBExprToken* Query);
  static bool ReturnsOrderedResult(const TZDBExprToken* Query);
  static bool ReturnsMergedResult(const TZDBExprToken* Query);
  static bool ReturnsMergedInputResult(const TZDBExprToken* Query);
  static bool ReturnsDistinctResult(const TZDBExprToken* Query);
  static bool ReturnsSingleRowResult(const TZDBExprToken* Query);
  static bool ReturnsRangedResult(const TZDBExprToken* Query);
  // Source, here and below: the table of the query's first FROM table when the caller has it at hand
  // (a base table, never a view, which is followed to its own source); null to look it up by name.
  // IndexNumber (when given): the index a MIN or MAX reads, -1 for COUNT(*) or any other answer.
  bool ReturnsFunctionResult(TZDBExprToken* Query, TZDBVirtualTable* Source = nullptr, int32_t* IndexNumber = nullptr);
  // Whether the query's rows can be read straight from its table through one index (LiveIndex, -1
  // when none).
  bool ReturnsLiveResult(TZDBExprToken* Query, int32_t& LiveIndex, TZDBVirtualTable* Source = nullptr);
  // The list is a prefix of the index: names, collations and directions agree item by item.
  static bool IndexMatchesColumns(const TZDBColumns& SourceColumns, const TZDBExprToken* ListToken,
                                  const TZDBIndex& Index);

  // ---- result tables ----
  // ValidateTable false: the caller validates the table itself later (a temporary table validates as
  // it joins the temporary tables).
  void BuildResultTable(TZDBExprToken* Query, TZDBVirtualTable& TableToUse, bool IncludePrimaryKey,
                        bool IncludeColumnOrigins, bool ValidateTable = true);
  // The same in two steps: what the query's result table is made of, read from the query, then the
  // table made from it. A table is the same function of its plan every time.
  TZDBResultTablePlan PlanResultTable(TZDBExprToken* Query, bool IncludeColumnOrigins,
                                      TZDBVirtualTable* Source = nullptr);
  void BuildResultTable(const TZDBResultTablePlan& Plan, TZDBVirtualTable& TableToUse, bool IncludePrimaryKey,
                        bool ValidateTable = true);
  void BuildLiveResultTable(TZDBExprToken* Query, TZDBVirtualTable& TableToUse);
  void BuildUpdatesTable(TZDBVirtualTable& TableToUse);
  TZDBVirtualTable* GetQuerySourceTable(TZDBExprToken* Query, bool FollowViews);
  void SetViewOriginPositions(TZDBView* View, int32_t& Count);

 private:
  // The catalog of the database the token names, this catalog for an empty name.
  TZDBCatalog* CatalogOfDatabase(StringView DatabaseName);

  int32_t FLastID = 2;
  Currency FVersion = CurrentConfigVersion;
  mutable bool FModified = false;
  std::unique_ptr<TZDBSchemas> FSchemas;
  TZDBSchema* FInformationSchema = nullptr;
  TZDBSchema* FDefaultSchema = nullptr;
};

// The argument at Index of a token, nil when the slot is empty or beyond the count.
TZDBExprToken* QueryPart(const TZDBExprToken* Token, int32_t Index);

// The catalog held by a database definition; error 100 "The catalog was not read properly" without.
TZDBCatalog* CatalogOf(TZDBDatabaseContainer& Database);

}  // namespace zdb
