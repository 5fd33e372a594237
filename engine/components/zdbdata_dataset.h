#pragma once
// The dataset framework: a dataset shows the records of a cursor through a window of record buffers,
// one of which is the active record; descendants supply the cursor and the record-buffer protocol
// (allocate, fetch, bookmark, edit, post), the framework supplies states, navigation, editing, fields,
// calculated and lookup fields, bookmarks, filters' properties, data links, master and detail, and the
// connection base that datasets register with.
//
// States: dsInactive (closed) -> Open -> dsBrowse. From browse: Edit -> dsEdit, Insert/Append ->
// dsInsert; Post or Cancel -> dsBrowse; Close -> dsInactive (a pending edit or insert is cancelled by
// the descendant's DoBeforeClose). Temporary states (dsCalcFields, dsFilter, dsNewValue, dsOldValue,
// dsInternalCalc) are entered around one call with SetTempState and left with RestoreState.
//
// The window: FBuffers holds BufferCount buffers for records plus one spare at the end. The first
// FRecordCount of them hold consecutive records; FActiveRecord is the active one; FCurrentRecord is the
// buffer whose record the cursor stands on (-1: unknown, the cursor must be set again before it moves).
//
// Not thread-safe: a dataset is used from one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/components/zdbdata_classes.h"
#include "engine/components/zdbdata_fields.h"
#include "engine/components/zdbdata_params.h"
#include "engine/components/zdbdata_stream.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

class TDataSource;
class TDataLink;
class TCustomConnection;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
// Stored in record buffers: fixed values.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  deFieldListChange,
};

// Sets of options, as bit masks.
inline constexpr uint32_t loCaseInsensitive = 1;
inline constexpr uint32_t loPartialKey = 2;
inline constexpr uint32_t foCaseInsensitive = 1;
inline constexpr uint32_t foNoPartialCompare = 2;
inline constexpr uint32_t rmExact = 1;
inline constexpr uint32_t rmCenter = 2;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TDataAction { daFail, daAbort, daRetry };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  // Closes the dataset (a descendant's destructor should close first, while its overrides exist).
  ~TDataSet() override;

  // ---- opening and closing ----------------------------------------------------------------------
  bool GetActive() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState GetState() const { return FState; }

  // ---- navigation -------------------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // The number of records actually moved.
  int32_t MoveBy(int32_t Distance);
  bool GetEof() const { return FEOF; }
  bool GetBof() const { return FBOF; }
  bool IsEmpty() const { return FRecordCount == 0 && FState != dsInsert; }
  // Re-reads the records from the cursor's position (rmExact: the record must still be there).
  void Resync(uint32_t Mode);
  void Refresh();
  void CheckBrowseMode();
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t /*Value*/) {}
  virtual bool IsSequenced() { return false; }

  // ---- editing ----------------------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  // Virtual: a descendant with states of its own (a table's key editing) ends them here too.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  bool GetCanModify() { return CanModify(); }
  // A data field changed since the state was last entered.
  bool GetModified() const { return FModified; }

  // ---- fields -----------------------------------------------------------------------------------
  TFieldDefs& GetFieldDefs() { return FFieldDefs; }
  TIndexDefs& GetIndexDefs() { return FIndexDefs; }
  int32_t GetFieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TField& GetField(int32_t Index) const { return *FFields.at(static_cast<size_t>(Index)); }
  // Ignoring case; null when none.
  TField* FindField(StringView FieldName) const;
  // "Field '%s' not found" when none.
  TField& FieldByName(StringView FieldName) const;
  // Fields the application adds before opening (calculated and lookup fields, or its own data fields;
  // with any data field added the dataset makes no default fields).
  TField& AddField(StringView FieldName, TFieldType DataType, int32_t Size, TFieldKind FieldKind);
  bool GetDefaultFields() const { return FDefaultFields; }
  // The values of several fields (';'-separated) as one variant, an array for more than one.
  std::vector<TZDBVariant> GetFieldValues(StringView FieldNames);

  // ---- bookmarks --------------------------------------------------------------------------------
  // Empty when there is no current record.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& /*Bookmark*/) { return false; }
  virtual int32_t CompareBookmarks(const TBookmark& /*Bookmark1*/, const TBookmark& /*Bookmark2*/) { return 0; }
  int32_t GetBookmarkSize() const { return FBookmarkSize; }

  // ---- searching and filters (the descendant does the work) ------------------------------------------
  virtual bool Locate(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, uint32_t Options);
  virtual TZDBVariant Lookup(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues,
                             StringView ResultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  const String& GetFilter() const { return FFilterText; }
  virtual void SetFilterText(StringView Value) { FFilterText = String(Value); }
  bool GetFiltered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  uint32_t GetFilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(uint32_t Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& GetOnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

  // ---- BLOB streams -----------------------------------------------------------------------------
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode);

  // ---- native field data (the record-buffer protocol) --------------------------------------------------
  // Copies the field's value of the record the state works on into Buffer (may be null to ask only);
  // false when it has no value.
  virtual bool GetFieldData(TField& Field, void* Buffer);
  // Stores Buffer (null: no value) as the field's value.
  virtual void SetFieldData(TField& Field, const void* Buffer);
  // The engine value that GetFieldData would copy Field's native form from, for a field that can read
  // it as it stands (TField::ReadsAsIs): true and Value set (null when there is no record the state
  // works on), so that the field skips the native form's round trip. False when the field must go
  // through GetFieldData. A descendant that overrides GetFieldData overrides this too.
  virtual bool GetFieldValue(TField& /*Field*/, const TZDBValue*& /*Value*/) { return false; }

  // ---- controls and links -----------------------------------------------------------------------
  void DisableControls() { ++FDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  int32_t GetBlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(int32_t Value) { FBlockReadSize = Value; }
  int32_t GetBufferCount() const { return FBufferCount; }
  // The record buffer of the active record; null when there is none.
  TRecordBuffer ActiveBuffer() const;
  // Sends a data event to the fields and the data sources.
  virtual void DataEvent(TDataEvent Event, const void* Info);

  bool AutoCalcFields = true;

  // ---- events -----------------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

 protected:
  // ---- the protocol a descendant implements ------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() {}
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalEdit() {}
  // The base checks required fields: "Field '%s' must have a value".
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual bool CanModify() { return false; }
  // The buffer the current state reads and writes fields in.
  virtual TRecordBuffer GetActiveRecordBuffer();
  // Clears the calculated-field area of Buffer.
  virtual void ClearCalcFields(TRecordBuffer /*Buffer*/) {}
  virtual bool FindRecord(bool /*Restart*/, bool /*GoForward*/) { return false; }

  // Descendants may extend these; the base opens the cursor (InternalOpen) and closes it.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  // InternalInitRecord; the descendant may add its own record info.
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void DoOnNewRecord();
  virtual void DoBeforeClose();
  virtual void DoBeforeDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();

  // ---- helpers for descendants -----------------------------------------------------------------------
  // A change of state clears Modified.
  void SetState(TDataSetState Value);
  void SetModified(bool Value) { FModified = Value; }
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void CheckActive() const;
  void CheckInactive();
  // Fields: definitions made up to date; default fields made; calculated offsets bound.
  void InitFieldDefs();
  void CreateFields();
  void BindFields(bool Binding);
  void DestroyDefaultFields();
  int32_t GetCalcFieldsSize() const { return FCalcFieldsSize; }
  void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }
  // Computes the calculated and lookup fields of Buffer (calc-fields state).
  void GetCalcFields(TRecordBuffer Buffer);
  TRecordBuffer GetCalcBuffer() const { return FCalcBuffer; }
  TRecordBuffer GetTempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers.back(); }
  // The cursor is set on the active record when it may stand elsewhere.
  void UpdateCursorPos();
  // The cursor may stand elsewhere than on the current buffer's record.
  void CursorPosChanged() { FCurrentRecord = -1; }
  bool GetRecordBufferEOF() const { return FEOF; }

 private:
  void DoOpen();
  void DoClose();
  void SetBufferCount(int32_t Value);
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int32_t Index);
  void CheckRequiredFields();
  void CalculateFields(TRecordBuffer Buffer);
  void Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
  }
  // Runs Operation; a database error goes to ErrorEvent, which may ask to retry or abort.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void RegisterDataSource(TDataSource& Source);
  void UnregisterDataSource(TDataSource& Source);
  friend class TDataSource;
  friend class TField;

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  std::vector<TRecordBuffer> FBuffers;
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  int32_t FCalcFieldsSize = 0;
  int32_t FBookmarkSize = 0;
  int32_t FDisableCount = 0;
  int32_t FBlockReadSize = 0;
  bool FDefaultFields = true;
  bool FStreamedActive = false;
  TFieldDefs FFieldDefs;
  TIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  std::vector<TDataSource*> FDataSources;
  String FFilterText;
  bool FFiltered = false;
  uint32_t FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;

 protected:
  void Loaded() override;
  // Recorded while loading; applied by Loaded.
  void SetStreamedActive(bool Value) { FStreamedActive = Value; }
};

// ---- data sources and links ---------------------------------------------------------------------

// Connects a dataset to data links (controls, detail datasets). It follows its dataset's events.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TDataSetState GetState() const { return FDataSet && FEnabled ? FDataSet->GetState() : dsInactive; }

  std::function<void(TDataSource& Sender, TField* Field)> OnDataChange;
  std::function<void(TDataSource& Sender)> OnStateChange;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void DataEvent(TDataEvent Event, const void* Info);
  void AddDataLink(TDataLink& Link);
  void RemoveDataLink(TDataLink& Link);
  friend class TDataSet;
  friend class TDataLink;

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

// One consumer of a data source's events.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* GetDataSet() const { return FDataSource ? FDataSource->GetDataSet() : nullptr; }
  // The source is enabled and its dataset open.
  bool GetActive() const { return FActive; }
  bool GetEditing() const { return FEditing; }
  int32_t BufferCount = 1;

 protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*Distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  void DataEvent(TDataEvent Event, const void* Info);
  void UpdateState();
  friend class TDataSource;

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
};

// The link of a detail dataset to its master: knows the master fields and says when their values
// may have changed (OnMasterChange) or the master closed (OnMasterDisable).
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet& DataSet) : FDetail(DataSet) {}

  TDataSet& GetDetail() const { return FDetail; }
  const String& GetFieldNames() const { return FFieldNames; }
  void SetFieldNames(StringView Value);
  // The master's fields named by FieldNames (empty while inactive).
  const std::vector<TField*>& GetFields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void LayoutChanged() override;

 private:
  void UpdateFields();

  TDataSet& FDetail;
  String FFieldNames;
  std::vector<TField*> FFields;
};

// ---- connections --------------------------------------------------------------------------------

// The base of components that stand for a connection (a database): datasets register with it and are
// closed with it. A connected state written while loading is applied by Loaded.
class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomConnection() override;

  bool GetConnected() { return GetConnectedState(); }
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  int32_t GetDataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TDataSet* GetDataSet(int32_t Index) const { return FDataSets.at(static_cast<size_t>(Index)); }
  virtual void RegisterClient(TDataSet& DataSet);
  virtual void UnRegisterClient(TDataSet& DataSet);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnectedState() { return false; }
  void Loaded() override;
  bool GetStreamedConnected() const { return FStreamedConnected; }

 private:
  std::vector<TDataSet*> FDataSets;
  bool FStreamedConnected = false;
};

}  // namespace zdb
