#pragma once
// Columns of tables, views, query results and cursors, and the container that lays out their stored
// row.
//
// Stream form of a column, after the base form of zdbconfig_object.h (Int32 integers, one-byte
// Booleans, counted strings; "v" is the catalog version of the column's container):
//
//   #   field                                   written when
//   1   Int32   DataType                        always
//   2   Int32   SubType                         always
//   3   Int32   Length                          always
//   4   Int32   Size                            always
//   5   Int32   Scale                           always
//   6   Int32   Collation                       full form
//   7   Boolean Required                        full form
//   8   Int32   ErrorCode, string ErrorMessage  full form, v >= 2.04
//   9   Boolean Generated [, string text]       full form, v > 1.00 (text only when Generated)
//   10  Boolean Identity                        always
//   11  Boolean DefaultIdentity, Int32 SeedValue, Int32 IncrementValue   full form
//   12  Boolean Computed [, string text]        always (text only when Computed, never in CRC form)
//   13  Boolean Defaulted [, string text]       full form (text only when Defaulted)
//   14  Int32   BlobCompression                 always
//   15  string  Origin                          full form
//   16  Boolean OriginUnique, Boolean OriginKey full form, v >= 1.07
//
// Worked example, version 2.05, Unicode: an INTEGER column ID 9 named "A", nothing else set (72 bytes):
//   09 00 00 00 | 01 00 00 00 41 00 | 00 00 00 00 | 00 | 00        base: ID, name, description, flags
//   06 00 00 00 | 00 00 00 00 | 00 00 00 00 | 04 00 00 00 | 00 00 00 00
//                                                   type, sub-type, length, size, scale
//   00 00 00 00 | 00 | 00 00 00 00 | 00 00 00 00 | 00
//                                                   collation, NOT NULL, error code, message, generated
//   00 | 00 | 00 00 00 00 | 01 00 00 00             identity, by default, seed, increment
//   00 | 00 | 00 00 00 00 | 00 00 00 00 | 00 | 00   computed, defaulted, compression, origin, unique, key
// Its CRC form: 01 00 00 00 41 00 | 00 | the five type integers | 00 | 00 | 00 00 00 00.
// Fields behind a closed version gate keep their defaults when read.
//
// Row layout: a stored row starts with a 17-byte header; each column that is not computed takes its
// RowsetSize (9 for BLOB and CLOB, which hold a block reference, otherwise Size + 1 for the null flag)
// at its RowOffset, in container order. A computed column has an offset but takes no room.
//
// States of a column: its generated, computed and default expressions and their reference lists exist
// exactly while their flag is set (the reference lists are also made on first use by an expression
// compiling against the column); Generated and Computed exclude each other.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_object.h"
#include "engine/catalog/zdbconfig_selection.h"

namespace zdb {

class TZDBVirtualTable;
class TZDBRoutine;
class TZDBExprToken;
class TZDBExprParser;
class TZDBExprValidater;
class TZDBExprBuilder;
class TZDBGeneratedColumnExpr;
class TZDBComputedColumnExpr;
class TZDBDefaultColumnExpr;

// What an ALTER TABLE must do, as bit numbers of TZDBAlterStates (fixed order).
enum TZDBAlterState : int32_t {
  asRebuild = 0,
  asRebuildAll,
  asRebuildRows,
  asRebuildIndexes,
  asRebuildAllIndexes,
  asRebuildUpdates,
  asIdentityColumnsAltered,
  asColumnsAltered,
  asColumnAdded,
  asColumnAltered,
  asColumnDropped,
  asIndexesAltered,
  asIndexesDropped,
  asConstraintsAltered,
  asKeyConstraintAdded,
  asKeyConstraintAltered,
  asKeyConstraintDropped,
  asCheckConstraintAdded,
  asCheckConstraintAltered,
  asCheckConstraintDropped,
  asIndexAltered,
  asRebuildIndex
};
using TZDBAlterStates = uint32_t;
constexpr TZDBAlterStates AlterStates(std::initializer_list<TZDBAlterState> States) {
  TZDBAlterStates result = 0;
  for (TZDBAlterState state : States) result |= 1u << state;
  return result;
}
constexpr bool HasAlterState(TZDBAlterStates States, TZDBAlterState State) { return (States >> State) & 1u; }

inline constexpr char16_t RowIDColumnName[] = u"__RowID";

// Collation flag bits.
inline constexpr int32_t CollationIgnoreCase = 1 << 20;
inline constexpr int32_t CollationIgnoreAccent = 1 << 21;
inline constexpr int32_t CollationIgnoreKana = 1 << 22;
inline constexpr int32_t CollationIgnoreWidth = 1 << 23;

// Bytes of the row header that precedes the column values.
inline constexpr int32_t RowsetRowHeaderSize = 17;
// Bytes a BLOB or CLOB takes in the row.
inline constexpr int32_t RowsetBlobSize = 9;

class TZDBColumn;

// Sizes read from a stream may be anything: sums of them saturate instead of overflowing.
inline int32_t SaturatedSize(int64_t Value) {
  return Value > INT32_MAX ? INT32_MAX : (Value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(Value));
}

// Non-owning selections of columns and of functions.
class TZDBSelectedColumns : public TZDBSelectedConfigObjects {
 public:
  using TZDBSelectedConfigObjects::TZDBSelectedConfigObjects;
  TZDBColumn* GetColumn(int32_t Index) const;
};

class TZDBSelectedFunctions : public TZDBSelectedConfigObjects {
 public:
  using TZDBSelectedConfigObjects::TZDBSelectedConfigObjects;
  TZDBRoutine* GetFunction(int32_t Index) const;
};

class TZDBColumn : public TZDBCatalogObject {
 public:
  TZDBColumn(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  ~TZDBColumn() override;

  // ---- type ----
  int32_t GetRowOffset() const { return FRowOffset; }
  void SetRowOffset(int32_t Value) { FRowOffset = Value; }
  int32_t GetDataType() const { return FDataType; }
  // Resets sub-type, length, size, scale and collation to what the type allows.
  void SetDataType(int32_t Value);
  int32_t GetSubType() const { return FSubType; }
  void SetSubType(int32_t Value);
  int32_t GetLength() const { return FLength; }
  void SetLength(int32_t Value);
  int32_t GetSize() const { return FSize; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t Value);
  int32_t GetCollation() const { return FCollation; }
  // Kept for character and CLOB columns; key indexes of the base table follow it.
  void SetCollation(int32_t Value);
  bool GetIgnoreCase() const { return (FCollation & CollationIgnoreCase) != 0; }
  void SetIgnoreCase(bool Value) { SetCollationFlag(CollationIgnoreCase, Value); }
  bool GetIgnoreAccent() const { return (FCollation & CollationIgnoreAccent) != 0; }
  void SetIgnoreAccent(bool Value) { SetCollationFlag(CollationIgnoreAccent, Value); }
  bool GetIgnoreKana() const { return (FCollation & CollationIgnoreKana) != 0; }
  void SetIgnoreKana(bool Value) { SetCollationFlag(CollationIgnoreKana, Value); }
  bool GetIgnoreWidth() const { return (FCollation & CollationIgnoreWidth) != 0; }
  void SetIgnoreWidth(bool Value) { SetCollationFlag(CollationIgnoreWidth, Value); }
  // Sets type, sub-type, length, scale and collation in that order (each through its writer).
  void SetType(int32_t DataType, int32_t SubType = 0, int32_t Length = 0, int32_t Scale = 0, int32_t Collation = 0);
  String GetDataTypeName() const;
  // Bytes in a stored row: 9 for BLOB and CLOB, else Size + 1.
  int32_t GetRowsetSize() const;
  // Bytes in an index key: Size + 1 (the null flag).
  int32_t GetIndexSize() const;
  // The type attributes of the column onto a token.
  void AssignTypeTo(TZDBExprToken& Token) const;

  // ---- NOT NULL ----
  bool GetRequired() const { return FRequired; }
  void SetRequired(bool Value);
  int32_t GetErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const String& GetErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(StringView Value);

  // ---- generated, identity, computed, default ----
  bool GetGenerated() const { return FGenerated; }
  // True clears Computed, creates the expression and its reference lists and makes the column
  // read-only; false frees them (the lists stay while the column is computed).
  void SetGenerated(bool Value);
  TZDBGeneratedColumnExpr* GetGenerateExpr() const { return FGenerateExpr.get(); }
  bool GetIdentity() const { return FIdentity; }
  void SetIdentity(bool Value);
  bool GetDefaultIdentity() const { return FDefaultIdentity; }
  void SetDefaultIdentity(bool Value);
  int32_t GetSeedValue() const { return FSeedValue; }
  void SetSeedValue(int32_t Value);
  int32_t GetIncrementValue() const { return FIncrementValue; }
  void SetIncrementValue(int32_t Value);
  bool GetComputed() const { return FComputed; }
  void SetComputed(bool Value);
  TZDBComputedColumnExpr* GetComputeExpr() const { return FComputeExpr.get(); }
  bool GetDefaulted() const { return FDefaulted; }
  // True creates the default expression and its two lists, false frees them; no read-only change.
  void SetDefaulted(bool Value);
  TZDBDefaultColumnExpr* GetDefaultExpr() const { return FDefaultExpr.get(); }
  int32_t GetBlobCompression() const { return FBlobCompression; }
  void SetBlobCompression(int32_t Value);

  // What the expressions refer to, filled while they compile. Each list is made on first use.
  TZDBSelectedColumns& GetReferencedColumns() { return List(FReferencedColumns); }
  TZDBSelectedColumns& GetReferencingColumns() { return List(FReferencingColumns); }
  bool HasReferencingColumns() const { return FReferencingColumns != nullptr && FReferencingColumns->GetCount() > 0; }
  TZDBSelectedFunctions& GetReferencedFunctions() { return List(FReferencedFunctions); }
  TZDBSelectedColumns& GetReferencedDefaultColumns() { return List(FReferencedDefaultColumns); }
  TZDBSelectedFunctions& GetReferencedDefaultFunctions() { return List(FReferencedDefaultFunctions); }
  bool ReferencesFunctions = false;

  // ---- origin and positions ----
  const String& GetOrigin() const { return FOrigin; }
  // Stored when it differs ignoring case and trailing blanks.
  void SetOrigin(StringView Value);
  bool GetOriginUnique() const { return FOriginUnique; }
  void SetOriginUnique(bool Value) { FOriginUnique = Value; }
  bool GetOriginKey() const { return FOriginKey; }
  void SetOriginKey(bool Value) { FOriginKey = Value; }
  int32_t GetOriginPosition() const { return FOriginPosition; }
  void SetOriginPosition(int32_t Value) { FOriginPosition = Value; }
  int32_t GetOldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  bool GetAlterRestartIdentity() const { return FAlterRestartIdentity; }
  // Only identity columns can restart; the flag does not mark the column modified.
  void SetAlterRestartIdentity(bool Value);
  int32_t GetLastValue() const { return FLastValue; }
  void SetLastValue(int32_t Value) { FLastValue = Value; }

  // The column at the end of the origin chain: the first column reached in a base table or in a view
  // that is not updateable. A column of a live result remembers its base column directly.
  TZDBColumn* GetBaseColumn();
  void SetBaseColumn(TZDBColumn* Value) { FBaseColumn = Value; }
  // OriginUnique and OriginKey from the key constraints of the base table the origin chain reaches.
  void SetOriginConstraintInfo(TZDBVirtualTable* TableToUse);

  // The table that holds the column (null for a detached column).
  TZDBVirtualTable* GetTable() const;
  // Type, collation, compression, expression or identity clause, NOT NULL, description.
  String GetDefinitionSQL(bool IncludeDescription) const;
  // What ALTER TABLE must do to turn OldColumn into this definition.
  TZDBAlterStates GetAlterState(TZDBColumn& OldColumn);

  // ---- virtual operations ----
  int32_t GetConfigCharacterSet() const override;
  void SetHidden(bool Value) override;
  void SetReadOnly(bool Value) override;
  String GetTypeName() const override { return u"column"; }
  void BuildDependencies() override;
  void AlterReferences(StringView NewName) override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) override;
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  void CheckSystemObject() const override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  [[noreturn]] virtual void InvalidDataTypeError() const;
  [[noreturn]] virtual void MinimumSizeError() const;
  [[noreturn]] virtual void MaximumSizeError() const;
  [[noreturn]] virtual void MinimumScaleError() const;
  [[noreturn]] virtual void MaximumScaleError() const;
  [[noreturn]] virtual void InvalidIdentityTypeError() const;
  [[noreturn]] virtual void IdentityDefaultError() const;
  [[noreturn]] virtual void RestartIdentityError() const;
  [[noreturn]] virtual void InvalidCompressionError() const;
  [[noreturn]] virtual void IdentityGeneratedError() const;
  [[noreturn]] virtual void GeneratedDefaultError() const;

 private:
  template <class T>
  T& List(std::unique_ptr<T>& Slot);
  void SetCollationFlag(int32_t Bit, bool Value);
  void SyncIndexCollations();
  void CreateValueParts(bool Generated);
  void FreeValueLists();
  // Follows one step of the origin chain from Catalog; null when the column has no origin.
  TZDBColumn* OriginColumn(TZDBCatalog*& Catalog, TZDBVirtualTable*& Table) const;

  int32_t FRowOffset = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  bool FRequired = false;
  int32_t FErrorCode = 0;
  String FErrorMessage;
  bool FGenerated = false;
  std::unique_ptr<TZDBGeneratedColumnExpr> FGenerateExpr;
  bool FIdentity = false;
  bool FDefaultIdentity = false;
  int32_t FSeedValue = 0;
  int32_t FIncrementValue = 1;
  bool FComputed = false;
  std::unique_ptr<TZDBComputedColumnExpr> FComputeExpr;
  std::unique_ptr<TZDBSelectedColumns> FReferencedColumns;
  std::unique_ptr<TZDBSelectedColumns> FReferencingColumns;
  std::unique_ptr<TZDBSelectedFunctions> FReferencedFunctions;
  bool FDefaulted = false;
  std::unique_ptr<TZDBDefaultColumnExpr> FDefaultExpr;
  std::unique_ptr<TZDBSelectedColumns> FReferencedDefaultColumns;
  std::unique_ptr<TZDBSelectedFunctions> FReferencedDefaultFunctions;
  int32_t FBlobCompression = 0;
  String FOrigin;
  bool FOriginUnique = false;
  bool FOriginKey = false;
  int32_t FOriginPosition = 0;
  int32_t FOldPosition = 0;
  bool FAlterRestartIdentity = false;
  int32_t FLastValue = 0;
  String FAlterSQL;
  TZDBColumn* FBaseColumn = nullptr;
};

// The ordered columns of a table or view (at most 2048). The six selections and the row layout are
// rebuilt by Validate, Assign and Load.
class TZDBColumns : public TZDBCatalogObjects {
 public:
  TZDBColumns(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  ~TZDBColumns() override;

  TZDBColumn* GetColumn(int32_t Index) const { return static_cast<TZDBColumn*>(GetObject(Index)); }
  TZDBColumn* FindColumn(StringView Name, bool RaiseException) const {
    return static_cast<TZDBColumn*>(FindByName(Name, RaiseException));
  }
  // Adds a new column with a name and the type attributes (set through the column's writers).
  TZDBColumn* AddColumn(StringView Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0,
                        int32_t Scale = 0, int32_t Collation = 0);

  TZDBSelectedColumns& GetBlobColumns() { return Selection(FBlobColumns); }
  TZDBSelectedColumns& GetRequiredColumns() { return Selection(FRequiredColumns); }
  TZDBSelectedColumns& GetGeneratedColumns() { return Selection(FGeneratedColumns); }
  TZDBSelectedColumns& GetIdentityColumns() { return Selection(FIdentityColumns); }
  TZDBSelectedColumns& GetComputedColumns() { return Selection(FComputedColumns); }
  TZDBSelectedColumns& GetDefaultColumns() { return Selection(FDefaultColumns); }
  bool HasBlobColumns() const { return Has(FBlobColumns); }
  bool HasRequiredColumns() const { return Has(FRequiredColumns); }
  bool HasGeneratedColumns() const { return Has(FGeneratedColumns); }
  bool HasIdentityColumns() const { return Has(FIdentityColumns); }
  bool HasComputedColumns() const { return Has(FComputedColumns); }
  bool HasDefaultColumns() const { return Has(FDefaultColumns); }
  int32_t GetRowsetRowSize() const { return FRowsetRowSize; }

  // Offsets, row size and the six selections from the columns in order.
  void UpdateColumnSelections();
  // Each column's ReferencingColumns from the other columns' ReferencedColumns.
  void BuildReferencingColumns();

  // The parser, validator and builder the expressions of catalog-less columns use (result and cursor
  // tables); the owner of the columns sets them and keeps them alive.
  TZDBExprParser* Parser = nullptr;
  TZDBExprValidater* Validater = nullptr;
  TZDBExprBuilder* Builder = nullptr;

  String GetTypeName() const override { return u"column"; }
  String GetParentName() const override;
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBColumn>(FConfig, FCatalog);
  }
  int32_t GetMaxCount() const override { return 2048; }
  int32_t GetMinElementStreamSize() const override;

  static String GetTableName() { return u"TableColumns"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 protected:
  // For lists that only refer to columns owned elsewhere (OwnsObjects false).
  TZDBColumns(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog, bool OwnsObjects);

 private:
  TZDBSelectedColumns& Selection(std::unique_ptr<TZDBSelectedColumns>& Slot);
  static bool Has(const std::unique_ptr<TZDBSelectedColumns>& Slot) {
    return Slot != nullptr && Slot->GetCount() > 0;
  }
  std::unique_ptr<TZDBSelectedColumns> FBlobColumns;
  std::unique_ptr<TZDBSelectedColumns> FRequiredColumns;
  std::unique_ptr<TZDBSelectedColumns> FGeneratedColumns;
  std::unique_ptr<TZDBSelectedColumns> FIdentityColumns;
  std::unique_ptr<TZDBSelectedColumns> FComputedColumns;
  std::unique_ptr<TZDBSelectedColumns> FDefaultColumns;
  int32_t FRowsetRowSize = RowsetRowHeaderSize;
};

}  // namespace zdb
