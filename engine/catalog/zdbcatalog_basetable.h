#pragma once
// Stored tables: the definition the storage engine opens (structure checksum, encryption, page, block
// and cache sizes), their constraints, publishing settings, and the run-time flags the storage,
// execution and server layers keep on them.
//
// Stream form, after the privileged form (zdbconfig_privilege.h). Int32 = 4-byte signed, Boolean = 1
// byte, Currency and Int64 = 8 bytes, Cardinal = 4-byte unsigned, all little-endian:
//   #   field                                             read when the catalog version v is
//   1   Currency UserVersion                              v >= 2.04 (older: after item 7)
//   2   columns container                                 always
//   3   indexes container                                 always
//   4   triggers container                                v > 1.02 (older: after item 13)
//   5   Int32 LockSlot                                    always
//   6   Cardinal CheckSum                                 always
//   7   Boolean Encrypted, Int32 RowsetRowSize, Int32 IndexPageSize, Int32 BlobBlockSize
//   8   Int32 PublishBlockSize                            v >= 2.00
//   9   constraints container                             always
//   10  Int32 MaxRowBufferSize, MaxIndexBufferSize, MaxBlobBufferSize          v > 1.04
//   11  Int32 MaxPublishBufferSize, PublishCompression, Boolean IsPublished,
//       Int64 PublishedOn, string PublishID                                    v >= 2.00
//   12  Int32 PublishType                                                      v >= 2.04
// Save writes the layout of the catalog's version (the current one unless the catalog was read from an
// older stream), so that the catalog reads back what it wrote. Fields an older stream lacks keep
// their defaults.
// The triggers container has the form of zdbcatalog_trigger.h.
//
// The structure checksum (CRC-32 of the CRC-only form) covers: name and Hidden, UserVersion, the
// columns' and indexes' CRC forms, Encrypted, RowsetRowSize, IndexPageSize, BlobBlockSize,
// PublishBlockSize, PublishCompression and IsPublished. Lock slot, triggers, constraints and the cache
// sizes stay out of it, so that changing them never makes the table files look foreign. For a
// maintenance copy the indexes are written one after the other without a count, system indexes
// included: plain and text indexes always, key indexes only when a constraint owns them.
//
// Sizes: the row, page and block sizes are kept as multiples of 8 (the writers round up); the cache
// sizes have floors (4096, the index cache 8192). Defaults by character set:
//                  ANSI default  ANSI min  Unicode default  Unicode min
//   index page     4096          1024      8192             2048
//   BLOB block     512           64        1024             128
//   publish block  512           64        1024             128
//
// States: unpublished (PublishedOn 0, no PublishID) and published (a local timestamp and a "{GUID}").
// A maintenance copy (Maintenance) lives among the temporary tables under the source's ID while the
// source has Maintaining set; ClearDependencies ends that.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

class TZDBBaseTableObjects;
class TZDBBaseTableDifference;

// The information-table definition a system table is built from on first use.
using TZDBBuildTableFunction = void (*)(int32_t CharacterSet, TZDBInfoTableDef& Table);
// Fills the rows of a system information table (the server layer supplies it).
using TZDBLoadTableMethod = void (*)(TZDBBaseTable& Table, void* Context);

// Rounds up to a multiple of 8 without overflowing.
int32_t RoundUpToMultipleOf8(int32_t Value);

class TZDBBaseTable : public TZDBVirtualTable {
 public:
  TZDBBaseTable(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  TZDBBaseTable(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog) : TZDBBaseTable(OwnerConfig, nullptr, OwnerCatalog) {}
  ~TZDBBaseTable() override;

  // ---- what the storage engine reads when it opens or creates the table files ----
  uint32_t GetCheckSum() const { return FCheckSum; }
  // CheckSum := CRC-32 of the CRC-only form; marks the table modified.
  void SetCheckSum();
  void AssignCheckSum(uint32_t NewCheckSum);
  // The CRC-only form the checksum is computed from.
  void SaveCheckSumForm(TZDBMemoryStream& Stream) const;
  bool GetEncrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  int32_t GetRowsetRowSize() const { return FRowsetRowSize; }
  void SetRowsetRowSize(int32_t Value);
  int32_t GetIndexPageSize() const { return FIndexPageSize; }
  void SetIndexPageSize(int32_t Value);
  int32_t GetBlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value);
  int32_t GetPublishBlockSize() const { return FPublishBlockSize; }
  void SetPublishBlockSize(int32_t Value);
  int32_t GetMaxRowBufferSize() const { return FMaxRowBufferSize; }
  void SetMaxRowBufferSize(int32_t Value);
  int32_t GetMaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t Value);
  int32_t GetMaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t Value);
  int32_t GetMaxPublishBufferSize() const { return FMaxPublishBufferSize; }
  void SetMaxPublishBufferSize(int32_t Value);

  // ---- publishing ----
  int32_t GetPublishCompression() const { return FPublishCompression; }
  void SetPublishCompression(int32_t Value);
  int32_t GetPublishType() const { return FPublishType; }
  void SetPublishType(int32_t Value);
  bool GetIsPublished() const { return FPublished; }
  // True stamps PublishedOn with the local time and gives a new "{GUID}"; false clears both.
  void SetIsPublished(bool Value);
  int64_t GetPublishedOn() const { return FPublishedOn; }
  const String& GetPublishID() const { return FPublishID; }
  // A published table gets a new publish ID.
  void ResetPublishID();
  TZDBStringsList& GetUpdatePublishIDs() { return *FUpdatePublishIDs; }
  bool GetLoadingUpdates() const { return FLoadingUpdates; }
  void SetLoadingUpdates(bool Value) { FLoadingUpdates = Value; }

  // ---- constraints ----
  TZDBConstraints& GetConstraints() { return *FConstraints; }
  const TZDBConstraints& GetConstraints() const { return *FConstraints; }
  // The hidden primary key "__PrimaryKey" over column 0; unless Altering also its enforcing index.
  TZDBConstraint* CreateSystemConstraint(bool Altering);
  bool RemoveSystemConstraint(bool Altering);
  // The system primary key when no constraint of the table is a primary key.
  void CheckForPrimaryKeyConstraint();
  // The first primary or unique key whose columns match TargetColumns by ID and data type, position
  // by position; else the "No candidate keys" error.
  TZDBConstraint* GetConstraintForColumns(const TZDBTargetTableColumns& TargetColumns) const;
  // Takes a new index into the table, keeping the index page size large enough for it.
  void AddIndex(std::unique_ptr<TZDBIndex> Index);
  // The larger of the page size and the index's required one, rounded up to the default page size.
  static void AdjustIndexPageSize(TZDBBaseTable& Table, const TZDBIndex& Index);

  // ---- the tables related by constraints ----
  void SetupConstraintTables();
  void ResetConstraintTables();
  bool GetConstraintTablesSet() const { return FConstraintTablesSet; }
  bool HasConstraintTables() const { return FConstraintTables != nullptr && FConstraintTables->GetCount() > 0; }
  TZDBReferencedTables& GetConstraintTables();
  bool GetIsTargetOfForeignKey() const { return FIsTargetOfForeignKey; }
  // Removes the back references of this table's foreign keys (when the table is dropped).
  void RemoveSourceConstraints();
  // Whether the table depends on TableToCheck through its foreign keys.
  bool DependsUponTable(TZDBBaseTable* TableToCheck);
  void DecompileDependentViews();
  // Completes foreign keys that reference this table itself and the back references to them.
  void FillForeignKeyTableIDs();

  // ---- system information tables built on first use ----
  TZDBBuildTableFunction GetTableLoadClass() const { return FTableLoadClass; }
  void SetTableLoadClass(TZDBBuildTableFunction Value) { FTableLoadClass = Value; }
  TZDBLoadTableMethod GetTableLoadMethod() const { return FTableLoadMethod; }
  void SetTableLoadMethod(TZDBLoadTableMethod Value) { FTableLoadMethod = Value; }
  bool GetTableLoaded() const { return FTableLoaded; }
  void SetTableLoaded(bool Value) { FTableLoaded = Value; }
  bool GetAlwaysLoadTable() const { return FAlwaysLoadTable; }
  void SetAlwaysLoadTable(bool Value) { FAlwaysLoadTable = Value; }
  bool GetNonCatalogTableLoad() const { return FNonCatalogTableLoad; }
  void SetNonCatalogTableLoad(bool Value) { FNonCatalogTableLoad = Value; }

  // ---- run-time state kept for the storage, execution and server layers ----
  int64_t GetBatchOffset() const { return FBatchOffset; }
  void SetBatchOffset(int64_t Value) { FBatchOffset = Value; }
  int64_t GetBatchSize() const { return FBatchSize; }
  void SetBatchSize(int64_t Value) { FBatchSize = Value; }
  int64_t GetBatchPos() const { return FBatchPos; }
  void SetBatchPos(int64_t Value) { FBatchPos = Value; }
  int64_t GetBatchTimeStamp() const { return FBatchTimeStamp; }
  void SetBatchTimeStamp(int64_t Value) { FBatchTimeStamp = Value; }
  bool GetDelayedConstraintCheck() const { return FDelayedConstraintCheck; }
  void SetDelayedConstraintCheck(bool Value) { FDelayedConstraintCheck = Value; }
  bool GetAlteringConstraint() const { return FAlteringConstraint; }
  void SetAlteringConstraint(bool Value) { FAlteringConstraint = Value; }
  TZDBAlterStates GetAlterState() const { return FAlterState; }
  void SetAlterState(TZDBAlterStates Value) { FAlterState = Value; }
  bool GetResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool GetSuppressCreateWarning() const { return FSuppressCreateWarning; }
  void SetSuppressCreateWarning(bool Value) { FSuppressCreateWarning = Value; }
  const String& GetAlterSQLText() const { return FAlterSQL; }

  // ---- SQL texts and alteration (zdbcatalog_tablesql.cpp) ----
  // The table's columns, constraints, indexes and triggers; made on first use.
  TZDBBaseTableObjects& GetTableObjects();
  TZDBBaseTableDifference& GetTableDifference();
  // The settings of OtherTable (the new definition) that differ from this table's, one per line.
  String BuildAlterSettingsSQL(const TZDBBaseTable& OtherTable) const;
  // The work an ALTER TABLE into this definition needs as far as the table's own settings go; asked of
  // the new definition with the old one.
  TZDBAlterStates GetAlterState(const TZDBBaseTable& OldTable) const;

  // ---- overrides ----
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override;
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) override;
  void DynamicCreate() override;
  void GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;

  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetPostCreateSQL() override;
  String GetPreDropSQL() override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) override;
  String GetAlterSQL() override { return FAlterSQL; }

  [[noreturn]] virtual void NoCandidateKeysError(const TZDBTargetTableColumns& TargetColumns) const;
  [[noreturn]] virtual void InvalidCompressionError() const;

 private:
  // The table of the same ID among the schema's temporary tables (the maintenance copy), or null.
  TZDBBaseTable* MaintenanceCopy() const;
  void FillSourceTableIDs(TZDBBaseTable& TargetTable);
  void ResetSizes();
  // The catalog version the stream form follows.
  Currency StreamVersion() const;

  uint32_t FCheckSum = 0;
  bool FEncrypted = false;
  int32_t FRowsetRowSize = 0;
  int32_t FIndexPageSize = 0;
  int32_t FBlobBlockSize = 0;
  int32_t FPublishBlockSize = 0;
  std::unique_ptr<TZDBConstraints> FConstraints;
  bool FConstraintTablesSet = false;
  bool FProcessingConstraintTables = false;
  std::unique_ptr<TZDBReferencedTables> FConstraintTables;
  bool FIsTargetOfForeignKey = false;
  int32_t FMaxRowBufferSize = 32768;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxPublishBufferSize = 32768;
  int32_t FPublishCompression = 0;
  bool FPublished = false;
  int64_t FPublishedOn = 0;
  String FPublishID;
  int32_t FPublishType = 0;
  TZDBLoadTableMethod FTableLoadMethod = nullptr;
  TZDBBuildTableFunction FTableLoadClass = nullptr;
  bool FTableLoaded = false;
  bool FAlwaysLoadTable = false;
  bool FNonCatalogTableLoad = false;
  int64_t FBatchOffset = 0;
  int64_t FBatchSize = 0;
  int64_t FBatchPos = 0;
  int64_t FBatchTimeStamp = 0;
  bool FDelayedConstraintCheck = false;
  bool FAlteringConstraint = false;
  TZDBAlterStates FAlterState = 0;
  bool FLoadingUpdates = false;
  std::unique_ptr<TZDBStringsList> FUpdatePublishIDs;
  bool FResultSet = false;
  bool FSuppressCreateWarning = false;
  std::unique_ptr<TZDBBaseTableObjects> FTableObjects;
  std::unique_ptr<TZDBBaseTableDifference> FTableDifference;
  String FAlterSQL;
};

}  // namespace zdb
