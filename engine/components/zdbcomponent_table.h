#pragma once
// The table component: one table of a database opened by name, its rows in the order of an index,
// with key searches, ranges, master and detail, and index definitions read from the table.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/components/zdbcomponent_dbdataset.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

class TZDBCursorRow;

class TZDBTable;

// The table's link to its master: a change of the master's key fields moves the table's range.
class TZDBTableMasterLink : public TMasterDataLink {
 public:
  using TMasterDataLink::TMasterDataLink;
};

// One table of a database opened by name, its rows in the order of an index. TableName may carry a
// schema: "Sales.Orders" is table Orders of schema Sales.
//
// Keys for searching and ranges are rows of the table's own cursor, made when it opens (lookup key,
// range start, range end, and the start and end of the range in effect); a key of fewer values than
// the index has columns is a partial key. The range in effect is remembered, so applying the same
// range again changes nothing.
class TZDBTable : public TZDBDBDataSet {
 public:
  explicit TZDBTable(TComponent* AOwner);
  ~TZDBTable() override;

  String GetEngineVersion() const { return u"2.24 Build 3"; }
  const String& GetTableName() const { return FTableName; }
  // The dataset must be closed for a different name.
  void SetTableName(StringView Value);
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  // The index the rows follow, by name ('' when chosen by fields).
  String GetIndexName() const { return FFieldsIndex ? String() : FIndexName; }
  void SetIndexName(StringView Value) { SetIndex(Value, false); }
  // The fields (';'-separated) of the index the rows follow ('' when chosen by name). An index whose
  // fields begin with them is chosen; none raises and leaves the index as it was.
  String GetIndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
  void SetIndexFieldNames(StringView Value) { SetIndex(Value, !Value.empty()); }
  // The index definitions read from the table (read first when not yet up to date).
  TIndexDefs& UpdatedIndexDefs();
  void GetIndexNames(TStrings& List);
  int32_t GetIndexFieldCount() const { return FIndexFieldCount; }
  // The dataset field of column Index of the active index.
  TField& GetIndexField(int32_t Index);
  bool GetRanged();
  int32_t GetPhysicalRecordCount();

  // Searching on the active index; fewer values than columns make a partial key.
  bool FindKey(const std::vector<TZDBVariant>& KeyValues);
  void FindNearest(const std::vector<TZDBVariant>& KeyValues);
  // Rows from the start key to the end key of the active index.
  void SetRange(const std::vector<TZDBVariant>& StartValues, const std::vector<TZDBVariant>& EndValues);
  void CancelRange();

  TDataSource* GetMasterSource() const { return FMasterLink.GetDataSource(); }
  // "Circular datalinks are not allowed" when Value is linked to this table.
  void SetMasterSource(TDataSource* Value);
  const String& GetMasterFields() const { return FMasterLink.GetFieldNames(); }
  void SetMasterFields(StringView Value) { FMasterLink.SetFieldNames(Value); }


 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override;
  void AfterOpenHandle() override;
  void BeforeCloseHandle() override;
  void InternalInitFieldDefs() override;
  void InternalPost() override;
  void InternalDelete() override;
  void DoOnNewRecord() override;


 private:
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiCount };
  struct TKeyBuffer {
    std::unique_ptr<TZDBCursorRow> Row;
    bool Modified = false;
    int32_t FieldCount = 0;
  };

  void SplitTableName(String& SchemaName, String& TableName) const;
  // The index name that IndexName or IndexFieldNames gives ('' for none).
  String ResolveIndexName();
  void SetIndex(StringView Value, bool FieldsIndex);
  void ComputeIndexFieldCount();
  void MakeKeyBuffers();
  void FreeKeyBuffers();
  void ClearKeyBuffer(TKeyBuffer& Key);
  void FillKey(TKeyBuffer& Key, const std::vector<TZDBVariant>& Values);
  bool SameKey(TKeyBuffer& A, TKeyBuffer& B);
  void CopyKey(const TKeyBuffer& From, TKeyBuffer& To);
  bool GotoKey(bool Nearest);
  // Puts the range keys in effect; false when they already were.
  bool ApplyRangeKeys();
  void ApplyRange();
  // True when a range was in effect.
  bool CancelCursorRange();
  void MasterChanged();
  void MasterDisabled();
  void ReadIndexDefs(TZDBCursor& Cursor);
  // Opens the table non-exclusive and read-only for reading its definitions, under Flag.
  template <class F>
  void WithDefinitionCursor(TZDBDatabaseFlag Flag, F&& Read);

  bool FExclusive = false;
  bool FFieldsIndex = false;
  String FTableName;
  String FIndexName;
  int32_t FIndexFieldCount = 0;
  TKeyBuffer FKeyBuffers[kiCount];
  TZDBTableMasterLink FMasterLink;
};

}  // namespace zdb
