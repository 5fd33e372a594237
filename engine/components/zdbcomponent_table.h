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
  // Puts the range start and end keys in effect; the first row follows unless they already were.
  void ApplyRange();
  void CancelRange();

  // Key editing: the dataset enters the set-key state, in which field reads and writes go to one key
  // (the lookup key, the range start or the range end) instead of a record. Set... starts from an
  // empty key, Edit... from the key as it was. Post keeps the key, Cancel puts back the key as it was
  // before the edit began; moving or any other browse-mode check posts it.
  void SetKey() { StartKeyEdit(kiLookup, true); }
  void EditKey() { StartKeyEdit(kiLookup, false); }
  void SetRangeStart() { StartKeyEdit(kiRangeStart, true); }
  void EditRangeStart() { StartKeyEdit(kiRangeStart, false); }
  void SetRangeEnd() { StartKeyEdit(kiRangeEnd, true); }
  void EditRangeEnd() { StartKeyEdit(kiRangeEnd, false); }
  // How many leading index columns the key being edited holds (0: all of them); only in the set-key
  // state.
  int32_t GetKeyFieldCount() const;
  void SetKeyFieldCount(int32_t Value);
  // Searches the lookup key: GotoKey moves only when a row has it, GotoNearest always moves (to the
  // first row at or after it).
  bool GotoKey() { return GotoLookupKey(false); }
  void GotoNearest() { GotoLookupKey(true); }
  // Moves to the row Table stands on; Table must show the same table of the same database.
  void GotoCurrent(TZDBTable& Table);

  void Post() override;
  void Cancel() override;

  TDataSource* GetMasterSource() const { return FMasterLink.GetDataSource(); }
  // "Circular datalinks are not allowed" when Value is linked to this table.
  void SetMasterSource(TDataSource* Value);
  const String& GetMasterFields() const { return FMasterLink.GetFieldNames(); }
  // On an open table under an active master, the range follows the new fields at once.
  void SetMasterFields(StringView Value);
  TDataSource* GetDataSource() const { return GetMasterSource(); }
  // The master's fields named by MasterFields, and this table's fields of the index that links them
  // (IndexName, IndexFieldNames, else the primary key).
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  // Whether Field stands for a column of the active index.
  bool GetIsIndexField(const TField& Field);

  // ---- provider support ------------------------------------------------------------------------
  const String& PSGetTableNameW() const { return FTableName; }
  // A non-empty text becomes the table name.
  void PSSetCommandText(StringView Text);
  // The fields of the first unique index whose fields all exist; '' when none.
  String PSGetKeyFieldsW();
  // A copy of the index the rows follow, else of the primary key, else of the first unique index
  // (each only when its fields exist); none when there is none.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  // The index definitions of any of the kinds IndexTypes (ixPrimary, ixUnique; 0: every one).
  std::vector<TIndexDef> PSGetIndexDefs(uint32_t IndexTypes);
  // Values become the range start and end (a named parameter sets its field, an unnamed one the index
  // field of its position; fewer than the index has columns make a partial key); none cancels the
  // range.
  void PSSetParams(const TParams& Params);

 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override;
  void AfterOpenHandle() override;
  void BeforeCloseHandle() override;
  void InternalInitFieldDefs() override;
  void InternalPost() override;
  void InternalDelete() override;
  void DoOnNewRecord() override;
  TRecordBuffer GetActiveRecordBuffer() override;
  void RecreateCursorRows() override;
  void SaveCursorState() override;
  void ClearCursorState() override;
  void RestoreCursorState() override;


 private:
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSavedKey, kiCount };
  // A key: a record buffer of the dataset's own (its pool row holds the key's field values, its
  // KeyValues the computed key), whether it was set, and how many leading index columns count.
  struct TKeyBuffer {
    TRecordBuffer Buffer = nullptr;
    bool Modified = false;
    int32_t FieldCount = 0;
  };

  void StartKeyEdit(TKeyIndex Index, bool Clear);
  void EndKeyEdit(bool Commit);
  TZDBCursorRow& KeyRow(const TKeyBuffer& Key) const { return RowOf(Key.Buffer); }
  // The key the buffer makes on the active index: its leading FieldCount columns, or all when 0.
  TZDBCursorKeyValues& KeyValuesOf(TKeyBuffer& Key);
  bool GotoLookupKey(bool Nearest);
  void SplitTableName(String& SchemaName, String& TableName) const;
  // The index name that IndexName or IndexFieldNames gives ('' for none).
  String ResolveIndexName();
  // The definition among Defs of the index IndexName or IndexFieldNames names; null when they name
  // none or no definition matches.
  const TIndexDef* SelectedIndexDef(TIndexDefs& Defs) const;
  void SetIndex(StringView Value, bool FieldsIndex);
  void ComputeIndexFieldCount();
  void MakeKeyBuffers();
  void FreeKeyBuffers();
  void ClearKeyBuffer(TKeyBuffer& Key);
  void FillKey(TKeyBuffer& Key, const std::vector<TZDBVariant>& Values);
  bool SameKey(TKeyBuffer& A, TKeyBuffer& B);
  void CopyKey(const TKeyBuffer& From, TKeyBuffer& To);
  // Puts the range keys in effect; false when they already were.
  bool ApplyRangeKeys();
  // Index field Index, or the field named Name when it is not empty, takes Value.
  void AssignKeyField(int32_t Index, const String& Name, const TZDBVariant& Value);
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
  // Parked while cached updates run.
  TKeyBuffer FSaveKeyBuffers[kiCount];
  TKeyBuffer* FKeyBuffer = nullptr;
  TDataSource* FSaveMasterSource = nullptr;
  String FSaveMasterFields;
  TZDBTableMasterLink FMasterLink;
};

}  // namespace zdb
