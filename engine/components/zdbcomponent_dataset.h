#pragma once
// The dataset over an engine cursor: the common base of the table, query and script components. It
// implements the framework's record-buffer protocol (zdbdata_dataset.h) on the rows of one cursor and
// reaches the engine through that cursor only; a descendant supplies the cursor (CreateHandle).
//
// Record buffer (zero-filled, FRecordBufferSize bytes; CalcFieldsSize is the framework's size of the
// calculated-field area):
//
//   offset                   width            content
//   -----------------------  ---------------  ------------------------------------------------------
//   0                        4, signed        index of the buffer's cursor row in the row pool
//   4                        CalcFieldsSize   per calculated or lookup field, at its offset: 1 flag
//                                             byte (non-zero: has a value), then DataSize bytes
//   CalcFieldsSize + 4       8                record number (int32, always 0), bookmark flag (1 byte:
//                                             0 current, 1 BOF, 2 EOF, 3 inserted), 3 spare bytes
//   CalcFieldsSize + 12      BookmarkSize     the record's bookmark
//
// The data fields are not in the buffer: they live in the buffer's cursor row.
//
// Bookmark: per bookmark column of the cursor, in order, 1 null byte (non-zero: NULL) then the value's
// raw form; the next column starts after the column's IndexSize plus, for a character column, one
// character width (1 ANSI, 2 Unicode) less 2 when it is varying; a 4-byte row ID follows when the
// cursor's bookmarks carry one. Worked example: one Integer column (IndexSize 5) with row ID, value 7,
// row ID 5: 00 | 07 00 00 00 | 05 00 00 00 (BookmarkSize 9).
//
// Row pool: a buffer's row is a slot of FCursorRows. Freed slots are reused from index 0; a new slot
// goes at the high-water mark; the array grows in steps of 16 and never shrinks.
//
// States: closed (no cursor, no pool rows, no scratch buffers) -> open (the framework's states) ->
// closed. While caching updates FHandle is the caching cursor (owned by the base cursor) and
// FCachedHandle the base cursor. The dataset owns the base cursor from CreateHandle to DestroyHandle.
//
// Errors: a call into the cursor that fails with a user abort becomes the silent EAbort or is
// swallowed (per operation); any other failure is raised as EZDBError.
//
// Not thread-safe: a dataset is used from one thread at a time; the cursor's session serialises the
// engine requests.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_types.h"
#include "engine/components/zdbdata_dataset.h"

namespace zdb {

class TZDBCursor;
class TZDBCursorRow;
class TZDBColumn;
class TZDBRowValue;
class TZDBContainedBookmarkValues;
class TZDBKeyValues;
class TZDBDataSet;

// Value without the blanks, tabs and line breaks at its ends.
StringView TrimWhite(StringView Value);

using TZDBSetSequenceEvent = std::function<void(TDataSet& Sender, int32_t Value)>;
using TUpdateRecordEvent = std::function<void(TDataSet& DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

// Where a dataset hands an exception it does not let through (a failing filter handler, a failing
// change event of a BLOB stream): the application's exception handler. Without one the exception is
// dropped.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr Error)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler Handler);

// The error a provider gets for a failed update.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(String Message, String Context, int32_t ErrorCode, int32_t PreviousError,
               std::exception_ptr OriginalException)
      : EDatabaseError(std::move(Message)),
        FContext(std::move(Context)),
        FErrorCode(ErrorCode),
        FPreviousError(PreviousError),
        FOriginalException(std::move(OriginalException)) {}
  const String& GetContext() const { return FContext; }
  int32_t GetErrorCode() const { return FErrorCode; }
  int32_t GetPreviousError() const { return FPreviousError; }
  const std::exception_ptr& GetOriginalException() const { return FOriginalException; }

 private:
  String FContext;
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

class TZDBDataSet : public TDataSet {
 public:
  explicit TZDBDataSet(TComponent* AOwner);
  ~TZDBDataSet() override;

  // ---- properties ---------------------------------------------------------------------------------
  TZDBCursor* GetHandle() const { return FHandle; }
  bool GetCachingUpdates() const { return FCachingUpdates; }
  double GetFilterExecutionTime() const { return FFilterExecutionTime; }
  int32_t GetRemoteReadSize() const { return FRemoteReadSize; }
  // Ignored when equal or not positive; reaches an open cursor's RowsToRead at once.
  void SetRemoteReadSize(int32_t Value);
  // The open cursor's read-only flag, else the stored value.
  bool GetReadOnly() const;
  void SetReadOnly(bool Value);
  bool GetAutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool GetCopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  TZDBDataSetUpdateObject* GetUpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TZDBDataSetUpdateObject* Value);
  TField* GetSequenceField() const { return FSequenceField; }

  TZDBSetSequenceEvent OnSetSequence;
  TUpdateRecordEvent OnUpdateRecord;

  // ---- operations ---------------------------------------------------------------------------------
  void FlushBuffers();
  // Copies the cursor's current row into Buffer's row; false when there is no current record or on
  // any failure.
  bool GetCurrentRecord(TRecordBuffer Buffer);
  bool GetFieldData(TField& Field, void* Buffer) override;
  bool GetFieldData(int32_t FieldNo, void* Buffer);
  bool GetFieldValue(TField& Field, const TZDBValue*& Value) override;
  void SetFieldData(TField& Field, const void* Buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;
  // Unloads the field's BLOB from the current row.
  void CloseBlob(TField& Field);
  int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNo(int32_t Value) override;
  bool IsSequenced() override { return FSequenceField != nullptr; }
  // The framework's, and the cursor reads as many rows at a time.
  void SetBlockReadSize(int32_t Value) override;
  // Bytes of one row of the cursor (its columns' RowsetRowSize), in full: rows beyond 64 KB exist.
  int32_t GetRecordSize();
  // Interval and collation attributes of a column, looked up by name ignoring case (first match).
  TZDBYearMonthIntervalType GetYearMonthIntervalTypeForField(StringView FieldName);
  TZDBDayTimeIntervalType GetDayTimeIntervalTypeForField(StringView FieldName);
  String GetCollationForField(StringView FieldName);

  // ---- searching, filters, locks, streams, cached updates (zdbcomponent_dataset_search.cpp) ------
  bool Locate(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, uint32_t Options) override;
  TZDBVariant Lookup(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues,
                     StringView ResultFields) override;
  void SetFiltered(bool Value) override;
  void SetFilterText(StringView Value) override;
  void SetFilterOptions(uint32_t Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  void LockCurrentRecord();
  void UnlockCurrentRecord();
  void UnlockAllRecords();
  bool RecordIsLocked();
  // The cursor's rows from its current position, appended at the stream's position.
  void SaveToStream(TStream& DestStream);
  // Loads the whole stream from its start.
  void LoadFromStream(TStream& SourceStream);
  void BeginCachedUpdates();
  void ApplyCachedUpdates(bool IgnoreMissingUpdates);
  void CancelCachedUpdates();

  // ---- provider support ------------------------------------------------------------------------
  // An EUpdateError for a failed update: an engine error gives its message and code, Prev's code
  // becomes the previous error and E the original exception.
  std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);
  bool PSIsSQLSupported() const { return true; }
  void PSReset();
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta);

 protected:
  // ---- new virtual operations ---------------------------------------------------------------------
  TRecordBuffer GetActiveRecordBuffer() override;
  virtual void SaveCursorState();
  virtual void ClearCursorState();
  virtual void RestoreCursorState();
  virtual void RecreateCursorRows();
  // The cursor to open, owned by the dataset from here on; none makes opening fail.
  virtual std::unique_ptr<TZDBCursor> CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  virtual void UpdateDisplayLabels();
  virtual void AfterOpenHandle() {}
  virtual void BeforeCloseHandle() {}
  virtual void UpdateFieldOrigins();
  virtual void AddScannedParam(StringView Name, int32_t ParamType, TParams& Params);
  virtual void SetSequenceField(StringView FieldName);
  virtual void DoSetSequence(int32_t Value);

  // ---- the framework's protocol ---------------------------------------------------------------
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalRefresh() override;
  void DoOnNewRecord() override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  bool CanModify() override { return FCanModify && !GetReadOnly(); }
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  bool FindRecord(bool Restart, bool GoForward) override;

  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- helpers for descendants -------------------------------------------------------------------
  TZDBCursorRow& RowOf(TRecordBuffer Buffer) const;
  // The source table column of field number FieldNo (from 1).
  TZDBColumn* SourceColumn(int32_t FieldNo) const;
  // Buffer B takes A's row and every byte after the row slot.
  void CopyRecordBuffer(TRecordBuffer From, TRecordBuffer To);
  TRecordBuffer GetOldRecordBuffer() const { return FOldRecordBuffer; }
  TRecordBuffer GetFilterRecordBuffer() const { return FFilterRecordBuffer; }

  TZDBCursor* FHandle = nullptr;

 private:
  friend class TZDBBlobStream;

  // Record buffer parts.
  int32_t& SlotOf(TRecordBuffer Buffer) const { return *reinterpret_cast<int32_t*>(Buffer); }
  uint8_t* BookmarkArea(TRecordBuffer Buffer) const { return Buffer + FBookmarkOffset; }
  // The cursor row stands at Buffer's pool slot.
  int32_t TakePoolSlot();
  void ReleasePool();
  void Fetch(TRecordBuffer Buffer);
  // Bookmark codec over the cursor's bookmark columns.
  int32_t ComputeBookmarkSize() const;
  void EncodeBookmark(const TZDBKeyValues& Values, uint8_t* Out) const;
  void DecodeBookmark(const uint8_t* In, TZDBContainedBookmarkValues& Values) const;
  void RequireHandle() const;
  // The value of field number FieldNo in Record's row; null when the field has no source column.
  TZDBValue* FieldSourceValue(TRecordBuffer Record, int32_t FieldNo) const;

  // Filters (zdbcomponent_dataset_search.cpp).
  void ActivateFilters();
  void DeactivateFilters(bool Closing);
  void InstallExprFilter(int32_t Handle);
  // The cursor's expression filter becomes the one of Text under Options (none for an empty text, or
  // when the user aborts building it); its execution time is taken over.
  void ReplaceExprFilter(StringView Text, uint32_t Options);
  void AttachRecordFilter();
  void DetachRecordFilter();
  void FilterCallback(bool& Accept);
  void EndCachedUpdates();
  // Shared by Locate and Lookup.
  bool LocateRecord(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, uint32_t Options);

  std::unique_ptr<TZDBCursor> FOwnedHandle;
  std::vector<std::unique_ptr<TZDBCursorRow>> FCursorRows;
  int32_t FCursorRowsCapacity = 0;
  int32_t FNumCursorRows = 0;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TZDBContainedBookmarkValues> FBookmarkValues1;
  std::unique_ptr<TZDBContainedBookmarkValues> FBookmarkValues2;
  bool FInternalFiltered = false;
  int32_t FExprFilterHandle = 0;
  double FFilterExecutionTime = 0;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  String FSaveFilterText;
  uint32_t FSaveFilterOptions = 0;
  int32_t FSaveExprFilterHandle = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;
  bool FReadOnly = false;
  bool FCanModify = false;
  TRecordBuffer FFilterRecordBuffer = nullptr;
  TRecordBuffer FOldRecordBuffer = nullptr;
  int32_t FBookmarkOffset = 0;
  int32_t FRecordInfoOffset = 0;
  int32_t FRecordBufferSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 10;
  bool FCachingUpdates = false;
  TZDBCursor* FCachedHandle = nullptr;
  TField* FSequenceField = nullptr;
  TZDBDataSetUpdateObject* FUpdateObject = nullptr;
  mutable std::vector<uint8_t> FBookmarkScratch;
  // Per field number (index 0 unused): the row position of the field's source column, and whether
  // the field reads that value as it stands; worked out on first use for the cursor FFieldSourcesOf.
  // Fields, cursor columns and their types stay fixed while a cursor is open.
  struct TFieldSource {
    int32_t Position = -1;
    int8_t AsIs = -1;  // -1: not yet known
  };
  std::vector<TFieldSource> FFieldSources;
  const TZDBCursor* FFieldSourcesOf = nullptr;
  // The buffer Lookup reads its result fields from (calc-fields state).
  TRecordBuffer FLookupBuffer = nullptr;
};

// A stream over one BLOB or CLOB field of a dataset's active record. Detached (reads and writes
// nothing) when the dataset has no record the state works on.
class TZDBBlobStream : public TStream {
 public:
  TZDBBlobStream(TBlobField& Field, TBlobStreamMode Mode);
  ~TZDBBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // No mode check: a read-only stream may be resized.
  void SetSize(int64_t NewSize) override;
  void Truncate();
  bool GetModified() const { return FModified; }
  bool GetAttached() const { return FRowValue != nullptr; }

 private:
  void CheckWritable() const;

  TBlobField& FField;
  TZDBDataSet& FDataSet;
  TRecordBuffer FBuffer = nullptr;
  int32_t FFieldNo;
  TBlobStreamMode FCreateMode;
  bool FModified = false;
  TZDBRowValue* FRowValue = nullptr;
};

}  // namespace zdb
