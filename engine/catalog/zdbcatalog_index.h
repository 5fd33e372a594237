#pragma once
// Indexes of tables and views: plain and text indexes that stand alone, and the primary-key,
// foreign-key and unique indexes their constraints own; the index columns with the key and page sizes
// they need; and the lookups that pick the index serving a condition.
//
// Stream form of an index column, after the base form (which carries no name):
//   full form  Int32 SourceColumnID, Int32 Collation, Boolean DefaultCollation, Boolean Descending
//   CRC form   string source column name, Int32 Collation
// Stream form of an index, after the base form ("v" is the catalog version of the index container):
//   #  field                                            written when
//   1  Int32 IndexType                                  always
//   2  the index columns (container form)               always (their CRC form in the CRC form)
//   3  Int32 OwnerConstraintID                          types 1 to 3, full form
//   4  Int32 TextWordLength                             type 4 (also in the CRC form)
//   5  Int32 TextFilterTypeColumnID                     type 4, full form
//   6  string WordGeneratorName (v >= 2.03)             type 4, full form
//      or Int32 WordGeneratorID (v < 2.03)
// Worked example, version 2.05, Unicode: a plain index ID 12 named "I" over the column with ID 5,
// collation 0, ascending:
//   0C 00 00 00 | 01 00 00 00 49 00 | 00 00 00 00 | 00 00     base form
//   00 00 00 00                                                IndexType 0
//   01 00 00 00 | 0D 00 00 00 00 00 | 05 00 00 00 00 00 00 00 01 00
//                                                              one index column (ID 13), source 5,
//                                                              collation 0, default collation, ascending
//
// Sizes: a text index's key is 3 bytes plus TextWordLength characters (1 byte each in ANSI, 2 in
// Unicode); any other key is the sum of its columns' IndexSize. The page must hold four keys with 10
// bytes each of overhead plus an 11-byte page header, rounded up to a multiple of 8.
//
// Cached objects (source columns, owner constraint, filter type column, word generator) are looked up
// by ID or name on first use and dropped by ClearDependencies. Whoever frees a column of a table drops
// the indexes over it first, or clears their dependencies, so that no entry keeps a freed column.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_column.h"

namespace zdb {

class TZDBWordGenerator;
class TZDBWordList;
class TZDBIndex;
class TZDBIndexes;

// Index types (fixed values).
inline constexpr int32_t itPlain = 0;
inline constexpr int32_t itPrimaryKey = 1;
inline constexpr int32_t itForeignKey = 2;
inline constexpr int32_t itUnique = 3;
inline constexpr int32_t itText = 4;

inline constexpr int32_t DefaultTextWordLength = 30;
inline constexpr int32_t MaxTextWordLength = 1024;

// The smallest index page that holds keys of KeySize bytes.
int32_t RequiredIndexPageSize(int32_t KeySize);

class TZDBIndexColumn : public TZDBCatalogObject {
 public:
  using TZDBCatalogObject::TZDBCatalogObject;

  // The cached column, else the table's column with SourceColumnID (error 401 when missing).
  virtual TZDBColumn* GetSourceColumn() const;
  // Caches the column; a new column also gives its ID and (for character and CLOB columns) its
  // collation, case-insensitive in a text index.
  void SetSourceColumn(TZDBColumn* Value);
  int32_t GetSourceColumnID() const { return FSourceColumnID; }
  int32_t GetCollation() const { return FCollation; }
  // Only for character and CLOB source columns; the collation stops following the column.
  void SetCollation(int32_t Value);
  bool GetDefaultCollation() const { return FDefaultCollation; }
  bool GetDescending() const { return FDescending; }
  void SetDescending(bool Value);
  // When the entry indexes ColumnToReset: a collation taken from the column follows it again.
  void ResetCollation(const TZDBColumn& ColumnToReset);
  // The index the entry belongs to (null when detached).
  TZDBIndex* GetIndex() const;

  const String& GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"index column"; }
  void ClearDependencies() override;
  TZDBConfigObject* GetDependencyParentObject() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

  [[noreturn]] virtual void BlobIndexColumnError() const;
  [[noreturn]] virtual void TextIndexColumnError() const;

 private:
  bool IsTextIndex() const;
  mutable TZDBColumn* FSourceColumn = nullptr;
  int32_t FSourceColumnID = 0;
  int32_t FCollation = 0;
  bool FDefaultCollation = false;
  bool FDescending = false;
};

class TZDBIndexColumns : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBIndexColumn* GetIndexColumn(int32_t Index) const { return static_cast<TZDBIndexColumn*>(GetObject(Index)); }
  int32_t GetKeySize() const { return FKeySize; }
  // Also recomputes RequiredPageSize.
  void SetKeySize(int32_t Value);
  int32_t GetRequiredPageSize() const { return FRequiredPageSize; }
  // Key and page size from the index kind and the entries' source columns.
  void UpdateSizes();

  String GetTypeName() const override { return u"index column"; }
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBIndexColumn>(FConfig, FCatalog);
  }
  // The same column may appear twice.
  bool IsDuplicate(TZDBConfigObject*, TZDBConfigObject*) const override { return false; }
  void ObjectsChanged() override { UpdateSizes(); }
  String GetCreateSQLSeparator() const override { return u", "; }
  int32_t GetMinElementStreamSize() const override { return 16; }

  static String GetTableName() { return u"IndexColumns"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 private:
  int32_t FKeySize = 0;
  int32_t FRequiredPageSize = 0;
};

class TZDBIndex : public TZDBCatalogObject {
 public:
  TZDBIndex(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  ~TZDBIndex() override;

  int32_t GetIndexType() const { return FIndexType; }
  void SetIndexType(int32_t Value);
  bool GetUniqueKeys() const { return FUniqueKeys; }
  TZDBIndexColumns& GetColumns() { return *FIndexColumns; }
  const TZDBIndexColumns& GetColumns() const { return *FIndexColumns; }
  // Appends an entry over Column (which must belong to the index's table); Collation -1 keeps the one
  // the entry takes from the column.
  TZDBIndexColumn* AddColumn(TZDBColumn* Column, bool Descending = false, int32_t Collation = -1);
  int32_t GetOwnerConstraintID() const { return FOwnerConstraintID; }
  void SetOwnerConstraintID(int32_t Value);
  int32_t GetTextWordLength() const { return FTextWordLength; }
  void SetTextWordLength(int32_t Value);
  int32_t GetTextFilterTypeColumnID() const { return FTextFilterTypeColumnID; }
  // The cached column, else the table's column with the ID (error 401 when missing); null without ID.
  TZDBColumn* GetTextFilterTypeColumn() const;
  void SetTextFilterTypeColumn(TZDBColumn* Value);
  int32_t GetWordGeneratorID() const { return FWordGeneratorID; }
  const String& GetWordGeneratorName() const { return FWordGeneratorName; }
  // The recorded generator, else the configuration's default one (never raises).
  TZDBWordGenerator* GetWordGenerator() const;
  void SetWordGenerator(TZDBWordGenerator* Value);
  bool GetAltered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }
  bool GetRequiresRebuild() const { return FRequiresRebuild; }
  void SetRequiresRebuild(bool Value) { FRequiresRebuild = Value; }
  // A hidden index named "__OrderBy", "__Distinct" or "__GroupBy".
  bool GetResultSetIndex() const;
  TZDBVirtualTable* GetTable() const;

  // The text through the configuration's text filter of that type; unchanged without one.
  void FilterText(StringView FilterType, StringView TextToFilter, String& FilteredText) const;
  // The words of Value, each cut to TextWordLength characters, in the first entry's collation.
  std::unique_ptr<TZDBWordList> BuildWordList(StringView Value, bool SearchWords) const;
  void ResetCollation(const TZDBColumn& ColumnToReset);
  TZDBAlterStates GetAlterState(const TZDBIndex& OldIndex);
  String BuildIndexText(bool WithOptions) const;

  int32_t GetConfigCharacterSet() const override;
  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"index"; }
  void ClearDependencies() override;
  void BuildDependencies() override;
  TZDBConfigObject* GetDependencyParentObject() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  void AddToSelection(TZDBSelectedConfigObjects& Selection) override;
  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void CheckSystemObject() const override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  [[noreturn]] virtual void MinimumWordSizeError() const;
  [[noreturn]] virtual void MaximumWordSizeError() const;
  [[noreturn]] virtual void FilterTypeColumnError() const;

 private:
  String BuildOptionsDifference(const TZDBIndex& Target) const;
  String FilterTypeColumnName() const;
  String WordGeneratorNameText() const;

  int32_t FIndexType = itPlain;
  bool FUniqueKeys = false;
  std::unique_ptr<TZDBIndexColumns> FIndexColumns;
  int32_t FOwnerConstraintID = 0;
  int32_t FTextWordLength = DefaultTextWordLength;
  int32_t FTextFilterTypeColumnID = 0;
  mutable TZDBColumn* FTextFilterTypeColumn = nullptr;
  int32_t FWordGeneratorID = 0;
  String FWordGeneratorName;
  mutable TZDBWordGenerator* FWordGenerator = nullptr;
  bool FAltered = false;
  bool FRequiresRebuild = false;
  String FAlterSQL;
};

class TZDBIndexes : public TZDBCatalogObjects {
 public:
  using TZDBCatalogObjects::TZDBCatalogObjects;
  TZDBIndex* GetIndex(int32_t Index) const { return static_cast<TZDBIndex*>(GetObject(Index)); }
  // The columns of the table that owns the indexes (null when detached).
  virtual TZDBColumns* GetColumns() const;
  // The index (not a text index) that serves a condition on the reference or row value: the smallest
  // key among those that qualify, the earlier one on a tie; -1 when none.
  int32_t GetIndexNumberForToken(const TZDBExprToken& Token) const;
  // The first text index whose leading entries match the reference or row value; -1 when none.
  int32_t GetTextIndexNumberForToken(const TZDBExprToken& Token) const;
  // The position of the first index of the kind, -1 when none.
  int32_t GetIndexNumberForType(int32_t IndexType) const;

  String GetTypeName() const override { return u"index"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBIndex>(FConfig, FCatalog); }
  int32_t GetMaxCount() const override { return 512; }
  int32_t GetMinElementStreamSize() const override { return 22; }

  static String GetTableName() { return u"Indexes"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
