/*
 * Presents an engine cursor as a dataset with record buffers, fields, bookmarks and BLOB streams.
 * Each record buffer is a byte block whose first bytes number a cursor row in a pool; table values
 * live in that row, while calculated fields, record info and the bookmark live in the block.
 * Opening creates the cursor, binds the fields, works out the block's layout and only then
 * allocates buffers, and closing undoes this before the cursor is freed. Fetching copies the
 * cursor's current row into a buffer and stores its bookmark there, which later brings the cursor
 * back to that record. FHandle is the cursor in use, and may differ from the owned one while
 * updates are cached.
 */
#include "engine/components/zdbcomponent_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

TApplicationExceptionHandler& ApplicationHandler() {
  // Created on first use, so a handler can be set even from the initialization of another static
  // object.
  static TApplicationExceptionHandler handler;
  return handler;
}

// The slot number at the start of each record buffer, an index into FCursorRows.
constexpr int32_t kRowSlotSize = 4;
// Holds the 4-byte number that GetRecNo reads, then the bookmark flag in the byte after it.
constexpr int32_t kRecordInfoSize = 8;
constexpr int32_t kPoolGrowth = 16;

// A user abort becomes the silent abort; anything else is raised as the components report it.
template <class F>
void AbortSilent(F&& Call) {
  try {
    Call();
  } catch (...) {
    RaiseComponentError();
  }
}

// The states in which SetFieldData takes a value and a BLOB stream may be opened for writing.
bool IsWritableState(TDataSetState State) {
  switch (State) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: return true;
    default: return false;
  }
}

// The field type of a source column in the cursor's character set, with its size.
TFieldType FieldTypeOfColumn(const TZDBColumn& Column, int32_t CharacterSet, int32_t& Size) {
  // Size stays 0 for types that need none. Character and byte columns report their length and
  // decimals their scale.
  Size = 0;
  if (CharacterSet != CharacterSetAnsi && CharacterSet != CharacterSetUnicode) return ftUnknown;
  const bool ansi = CharacterSet == CharacterSetAnsi;
  const int32_t subType = Column.GetSubType();
  switch (Column.GetDataType()) {
    case DataTypeCharacter:
      Size = Column.GetLength();
      if (subType == SubTypeFixed) return ansi ? ftFixedChar : ftFixedWideChar;
      if (subType == SubTypeGuid) return ansi ? ftGuid : ftWideString;
      return ansi ? ftString : ftWideString;
    case DataTypeByte:
      Size = Column.GetLength();
      if (subType == SubTypeFixed) return ftBytes;
      if (subType == SubTypeGuid) return ftGuid;
      return ftVarBytes;
    case DataTypeLargeObject:
      if (subType == SubTypeClob) return ansi ? ftMemo : ftWideMemo;
      return ftBlob;
    case DataTypeBoolean: return ftBoolean;
    case DataTypeSmallInt: return ftSmallint;
    case DataTypeInteger: return Column.GetIdentity() ? ftAutoInc : ftInteger;
    case DataTypeBigInt: return ftLargeint;
    case DataTypeFloat: return ftFloat;
    case DataTypeDecimal:
      Size = Column.GetScale();
      return ftBCD;
    case DataTypeDate: return ftDate;
    case DataTypeTime: return ftTime;
    case DataTypeTimestamp: return ftDateTime;
    // Intervals appear as plain whole numbers. GetYearMonthIntervalTypeForField and
    // GetDayTimeIntervalTypeForField tell which units they count.
    case DataTypeYearMonthInterval: return ftInteger;
    case DataTypeDayTimeInterval: return ftLargeint;
    default: return ftUnknown;
  }
}

// Bytes one bookmark column takes: its key size, plus one character for a character column, less the
// two length bytes a varying column's key size already counts.
int32_t BookmarkColumnStep(const TZDBColumn& Column, int32_t CharacterSet) {
  // The step includes the null flag in its first byte. A varying ANSI column with a key size of 23
  // takes 23 + 1 - 2 = 22 bytes: the flag and 21 bytes of data.
  int32_t step = Column.GetIndexSize();
  if (Column.GetDataType() == DataTypeCharacter) {
    step += CharacterSet == CharacterSetAnsi ? 1 : 2;
    if (Column.GetSubType() == SubTypeVarying) step -= 2;
  }
  return step;
}

// While the buffers fill, the cursor reads at least a bufferful of rows at a time; its own setting
// comes back afterwards.
class RowsToReadAtLeast {
 public:
  RowsToReadAtLeast(TZDBCursor& Cursor, int32_t Count) : FCursor(Cursor), FSaved(Cursor.GetRowsToRead()) {
    // Raises the setting but does not lower it: with 20 buffers, 1 becomes 20 and 50 stays 50.
    Cursor.SetRowsToRead(std::max(FSaved, Count));
  }
  RowsToReadAtLeast(const RowsToReadAtLeast&) = delete;
  RowsToReadAtLeast& operator=(const RowsToReadAtLeast&) = delete;
  ~RowsToReadAtLeast() { FCursor.SetRowsToRead(FSaved); }

 private:
  TZDBCursor& FCursor;
  const int32_t FSaved;
};

}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler Handler) { ApplicationHandler() = std::move(Handler); }

// ---- construction -------------------------------------------------------------------------------

TZDBDataSet::TZDBDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TZDBDataSet::~TZDBDataSet() {
  // Set first so that InternalCancel, reached through Close, lets no error out. Derived parts are
  // destroyed already, so virtual calls from here end at this class's versions.
  BeginDestroy();
  try {
    SetUpdateObject(nullptr);
  } catch (...) {
  }
  try {
    Close();
  } catch (...) {
  }
  // Frees rows that a failed Close may have left in the pool.
  ReleasePool();
}

void TZDBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  // The object is being freed, so only the pointer is dropped; calling into it as SetUpdateObject
  // does would come too late.
  if (Operation == opRemove && FUpdateObject != nullptr && AComponent == FUpdateObject) FUpdateObject = nullptr;
  TDataSet::Notification(AComponent, Operation);
}

// ---- properties ---------------------------------------------------------------------------------

void TZDBDataSet::SetRemoteReadSize(int32_t Value) {
  if (Value == FRemoteReadSize || Value <= 0) return;
  FRemoteReadSize = Value;
  // An open cursor takes the new size at once; a closed dataset passes it on in InternalOpen.
  if (FHandle != nullptr) FHandle->SetRowsToRead(Value);
}

bool TZDBDataSet::GetReadOnly() const { return FHandle != nullptr ? FHandle->GetReadOnly() : FReadOnly; }

void TZDBDataSet::SetReadOnly(bool Value) {
  // Compared with the value in force, which on an open dataset is the cursor's and not the one
  // stored here.
  if (Value == GetReadOnly()) return;
  CheckInactive();
  FReadOnly = Value;
}

void TZDBDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  // Switching the labels off leaves those already set, since UpdateDisplayLabels then returns at
  // once.
  if (FHandle != nullptr) UpdateDisplayLabels();
}

void TZDBDataSet::SetUpdateObject(TZDBDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    RemoveFreeNotification(FUpdateObject);
    // The old object is released only if it still points here, so a link it has since made to
    // another dataset is not cut.
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = Value;
  if (Value == nullptr) return;
  FreeNotification(Value);
  TZDBDataSet* other = Value->GetDataSet();
  // An update object serves one dataset. If it belongs to B and A takes it, B lets go first, which
  // clears the object's link, and the next line points it at A.
  if (other != nullptr && other != this) other->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
}

// ---- record buffers and the row pool -----------------------------------------------------------------

TZDBCursorRow& TZDBDataSet::RowOf(TRecordBuffer Buffer) const {
  // There is no range check: the buffer must hold a slot whose row has not been released.
  return *FCursorRows[static_cast<size_t>(SlotOf(Buffer))];
}

int32_t TZDBDataSet::TakePoolSlot() {
  int32_t slot = -1;
  // Fewer rows in use than slots handed out means there is a gap, and the first one is reused.
  // Otherwise the pool grows at its end.
  if (FNumUsedCursorRows < FNumCursorRows) {
    for (int32_t i = 0; i < FNumCursorRows; ++i) {
      if (!FCursorRows[static_cast<size_t>(i)]) {
        slot = i;
        break;
      }
    }
  }
  if (slot < 0) {
    slot = FNumCursorRows++;
    if (static_cast<int32_t>(FCursorRows.size()) < FNumCursorRows) {
      // Rounds up to a multiple of 16, so the 17th slot resizes the pool to (17 + 15) / 16 * 16 =
      // 32.
      const int32_t grown = (FNumCursorRows + kPoolGrowth - 1) / kPoolGrowth * kPoolGrowth;
      FCursorRows.resize(static_cast<size_t>(grown));
      FCursorRowsCapacity = grown;
    }
  }
  ++FNumUsedCursorRows;
  return slot;
}

void TZDBDataSet::ReleasePool() {
  for (auto& row : FCursorRows) row.reset();
  FNumCursorRows = 0;
  FNumUsedCursorRows = 0;
}

TRecordBuffer TZDBDataSet::AllocRecordBuffer() {
  RequireHandle();
  // The parentheses zero the block, so calculated fields start out as null.
  auto* buffer = new uint8_t[static_cast<size_t>(FRecordBufferSize)]();
  try {
    const int32_t slot = TakePoolSlot();
    SlotOf(buffer) = slot;
    try {
      FCursorRows[static_cast<size_t>(slot)] = FHandle->CreateRow(true);
    } catch (...) {
      // The slot stays empty and within the pool's range, so correcting the count is enough for
      // the next call to find it.
      --FNumUsedCursorRows;
      throw;
    }
  } catch (...) {
    delete[] buffer;
    RaiseComponentError();
  }
  return buffer;
}

void TZDBDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  const int32_t slot = SlotOf(Buffer);
  // A buffer can outlive the pool. After ReleasePool the number of slots is 0, so only the bytes
  // are freed and the use count is left alone.
  if (slot >= 0 && slot < FNumCursorRows && FCursorRows[static_cast<size_t>(slot)]) {
    FCursorRows[static_cast<size_t>(slot)].reset();
    --FNumUsedCursorRows;
  }
  delete[] Buffer;
  Buffer = nullptr;
}

void TZDBDataSet::RecreateCursorRows() {
  for (int32_t i = 0; i < FNumCursorRows; ++i) {
    auto& row = FCursorRows[static_cast<size_t>(i)];
    // Rows in use are made anew by the present FHandle. Slots keep their numbers, so existing
    // buffers stay attached, but the old contents of the rows are lost.
    if (row) row = FHandle->CreateRow(true);
  }
}

void TZDBDataSet::CopyRecordBuffer(TRecordBuffer From, TRecordBuffer To) {
  TZDBCursorRow& target = RowOf(To);
  target.Initialize();
  target.Assign(RowOf(From));
  // The slot number is left out of the copy. With it, both buffers would share one row, and
  // freeing one would take the row from the other.
  std::memcpy(To + kRowSlotSize, From + kRowSlotSize, static_cast<size_t>(FRecordBufferSize - kRowSlotSize));
}

void TZDBDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // A zero in a calculated field's first byte marks it as null, so clearing the area empties all
  // of them.
  if (Buffer != nullptr) std::memset(Buffer + kRowSlotSize, 0, static_cast<size_t>(GetCalcFieldsSize()));
}

// Picks the buffer that field access works on in the present state. Null means there is no record,
// as when browsing an empty dataset; GetFieldData then reports no value.
TRecordBuffer TZDBDataSet::GetActiveRecordBuffer() {
  switch (GetState()) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    // A lookup buffer, when set, takes precedence over the normal calculation buffer.
    case dsCalcFields: return FLookupBuffer != nullptr ? FLookupBuffer : GetCalcBuffer();
    case dsFilter: return FFilterRecordBuffer;
    case dsOldValue: return FOldRecordBuffer;
    default: return nullptr;
  }
}

void TZDBDataSet::RequireHandle() const {
  if (FHandle == nullptr) throw EDatabaseError(u"Cannot perform this operation on a closed dataset");
}

// ---- bookmarks ----------------------------------------------------------------------------------

int32_t TZDBDataSet::ComputeBookmarkSize() const {
  const TZDBBookmarkColumns& columns = FHandle->GetBookmarkColumns();
  int32_t size = 0;
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    // Columns without a source are skipped here just as in EncodeBookmark and DecodeBookmark. All
    // three must agree, or the offsets drift apart.
    const TZDBColumn* source = columns.GetBookmarkColumn(i)->GetSourceColumn();
    if (source != nullptr) size += BookmarkColumnStep(*source, FHandle->GetCharacterSet());
  }
  if (FHandle->GetBookmarkRowID()) size += 4;
  return size;
}

void TZDBDataSet::EncodeBookmark(const TZDBKeyValues& Values, uint8_t* Out) const {
  const int32_t size = GetBookmarkSize();
  // Zeroed first, so bytes that are not written below have a fixed value and not whatever the
  // buffer held before.
  std::memset(Out, 0, static_cast<size_t>(size));
  const TZDBBookmarkColumns& columns = FHandle->GetBookmarkColumns();
  const int32_t characterSet = FHandle->GetCharacterSet();
  int32_t at = 0;
  // Kept between calls: every fetched record encodes its bookmark.
  std::vector<uint8_t>& scratch = FBookmarkScratch;
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBColumn* source = columns.GetBookmarkColumn(i)->GetSourceColumn();
    if (source == nullptr) continue;
    const int32_t step = BookmarkColumnStep(*source, characterSet);
    const TZDBValue* value = i < Values.GetCount() ? Values.GetItem(i) : nullptr;
    if (value == nullptr || value->GetNull()) {
      // One flag byte leads each column: 1 for null, 0 for a value whose raw bytes fill the rest
      // of the step. A step of 5 is the flag and 4 bytes.
      Out[at] = 1;
    } else {
      // The raw form is written into a scratch buffer first, so that a value longer than its column
      // allows can never write past the bookmark.
      const size_t room = static_cast<size_t>(step) + static_cast<size_t>(value->GetDeclaredLength()) * 2 + 16;
      if (scratch.size() < room) scratch.resize(room);
      // The scratch buffer is shared by all columns and calls, so without this the tail of a
      // longer earlier value could end up in the bookmark.
      std::fill_n(scratch.begin(), room, uint8_t{0});
      value->SaveRaw(scratch.data(), false);
      std::memcpy(Out + at + 1, scratch.data(), static_cast<size_t>(std::max(step - 1, 0)));
    }
    at += step;
  }
  // The row ID comes behind the last column, matching the 4 bytes that ComputeBookmarkSize adds.
  if (FHandle->GetBookmarkRowID() && at + 4 <= size) {
    const int32_t rowID = Values.GetRowID();
    std::memcpy(Out + at, &rowID, 4);
  }
}

// Reads the layout written by EncodeBookmark. The length of In is not checked here, so callers
// must make sure it holds GetBookmarkSize bytes.
void TZDBDataSet::DecodeBookmark(const uint8_t* In, TZDBContainedBookmarkValues& Values) const {
  const TZDBBookmarkColumns& columns = FHandle->GetBookmarkColumns();
  const int32_t characterSet = FHandle->GetCharacterSet();
  int32_t at = 0;
  std::vector<uint8_t> scratch;
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBColumn* source = columns.GetBookmarkColumn(i)->GetSourceColumn();
    if (source == nullptr) continue;
    const int32_t step = BookmarkColumnStep(*source, characterSet);
    if (i < Values.GetCount()) {
      TZDBValue* value = Values.GetItem(i);
      if (In[at] != 0) {
        value->LoadRaw(nullptr, false);
      } else {
        // Zero padding behind the column's bytes keeps a reader that looks for a terminator inside.
        scratch.assign(static_cast<size_t>(step) + 16, 0);
        std::memcpy(scratch.data(), In + at + 1, static_cast<size_t>(std::max(step - 1, 0)));
        value->LoadRaw(scratch.data(), false);
      }
    }
    // Moves on even when Values has no item for the column, so that the following columns and the
    // row ID are still read from their own places.
    at += step;
  }
  if (FHandle->GetBookmarkRowID()) {
    int32_t rowID = 0;
    // Copied bytewise because the offset depends on the column sizes and need not be aligned for
    // an integer.
    std::memcpy(&rowID, In + at, 4);
    Values.SetRowID(rowID);
  }
}

void TZDBDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.assign(BookmarkArea(Buffer), BookmarkArea(Buffer) + GetBookmarkSize());
}

void TZDBDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  const size_t n = std::min(Data.size(), static_cast<size_t>(GetBookmarkSize()));
  if (n > 0) std::memcpy(BookmarkArea(Buffer), Data.data(), n);
}

TBookmarkFlag TZDBDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecordInfoOffset + 4]);
}

void TZDBDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecordInfoOffset + 4] = static_cast<uint8_t>(Value);
}

void TZDBDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  // A bookmark that is too short is ignored, since decoding it would read past its end.
  if (static_cast<int32_t>(Bookmark.size()) < GetBookmarkSize()) return;
  AbortSwallowed([&] {
    DecodeBookmark(Bookmark.data(), *FBookmarkValues1);
    FHandle->SetToBookmark(*FBookmarkValues1);
  });
}

void TZDBDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  AbortSwallowed([&] {
    // The bookmark stored by Fetch finds the record again, so the cursor may have moved anywhere
    // in the meantime.
    DecodeBookmark(BookmarkArea(Buffer), *FBookmarkValues1);
    FHandle->SetToBookmark(*FBookmarkValues1);
  });
}

int32_t TZDBDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  const bool has1 = !Bookmark1.empty();
  const bool has2 = !Bookmark2.empty();
  // Missing bookmarks are settled without an open dataset: two are equal, and a present one sorts
  // before a missing one.
  if (!has1 && !has2) return 0;
  if (has1 && !has2) return -1;
  if (!has1) return 1;
  RequireHandle();
  const auto size = static_cast<size_t>(GetBookmarkSize());
  if (Bookmark1.size() < size || Bookmark2.size() < size) throw EDatabaseError(u"Invalid bookmark");
  // Both value sets are members reused between calls, so what an earlier call decoded into them is
  // overwritten.
  DecodeBookmark(Bookmark1.data(), *FBookmarkValues1);
  DecodeBookmark(Bookmark2.data(), *FBookmarkValues2);
  // Without key columns only the row IDs tell bookmarks apart.
  if (FBookmarkValues1->GetCount() > 0) {
    const int32_t result = FBookmarkValues1->Compare(*FBookmarkValues2, 0, false);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  if (FHandle->GetBookmarkRowID()) {
    const int32_t id1 = FBookmarkValues1->GetRowID();
    const int32_t id2 = FBookmarkValues2->GetRowID();
    if (id1 < id2) return -1;
    if (id1 > id2) return 1;
  }
  return 0;
}

bool TZDBDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (FHandle == nullptr || Bookmark.empty()) return false;
  if (static_cast<int32_t>(Bookmark.size()) < GetBookmarkSize()) return false;
  // The test really moves the cursor to the bookmark, so the base is told first that the cursor no
  // longer stands on the active record.
  CursorPosChanged();
  bool result = false;
  AbortSwallowed([&] {
    DecodeBookmark(Bookmark.data(), *FBookmarkValues1);
    result = FHandle->SetToBookmark(*FBookmarkValues1);
  });
  return result;
}

// ---- opening and closing ------------------------------------------------------------------------

void TZDBDataSet::OpenCursor(bool InfoQuery) {
  std::unique_ptr<TZDBCursor> cursor = CreateHandle();
  if (!cursor) throw EDatabaseError(u"Error creating table handle");
  FOwnedHandle = std::move(cursor);
  // Set before the base opens, because InternalOpen does nothing without a cursor.
  FHandle = FOwnedHandle.get();
  TDataSet::OpenCursor(InfoQuery);
}

void TZDBDataSet::CloseCursor() {
  if (FCachingUpdates) {
    // Closing neither applies nor cancels: the base cursor comes back, the changes stay with it.
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    RestoreCursorState();
  }
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    // The cursor is destroyed after the base has closed, on both ways out, because InternalClose
    // still needs it for filters and buffers.
    DestroyHandle();
    throw;
  }
  DestroyHandle();
}

void TZDBDataSet::DestroyHandle() {
  // The bookmark values were created for this cursor, so they go before it does.
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
  FHandle = nullptr;
  FOwnedHandle.reset();
}

void TZDBDataSet::InternalInitFieldDefs() {
  TFieldDefs& defs = GetFieldDefs();
  defs.Clear();
  const TZDBCursorColumns& columns = FHandle->GetCursorColumns();
  // Definitions follow the order of the cursor's columns, which is what lets SourceColumn map
  // field number n to column n - 1.
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBCursorColumn* column = columns.GetCursorColumn(i);
    const TZDBColumn* source = column->GetSourceColumn();
    int32_t size = 0;
    const TFieldType type = source != nullptr ? FieldTypeOfColumn(*source, FHandle->GetCharacterSet(), size) : ftUnknown;
    TFieldDef& def = defs.Add(column->GetName(), type, size, false);
    def.InternalCalcField = source != nullptr && source->GetComputed();
    def.ReadOnly = column->GetReadOnly();
  }
}

void TZDBDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  // The bookmark size has to be known first, as the record buffer's length is computed from it
  // below.
  SetBookmarkSize(ComputeBookmarkSize());
  FBookmarkValues1 = std::make_unique<TZDBContainedBookmarkValues>(FHandle);
  FBookmarkValues2 = std::make_unique<TZDBContainedBookmarkValues>(FHandle);
  FCanModify = !FHandle->GetReadOnly();
  GetFieldDefs().Updated = false;
  InitFieldDefs();
  CreateFields();
  BindFields(true);
  UpdateDisplayLabels();
  UpdateFieldOrigins();
  // The layout is slot, calculated fields, record info, bookmark. With 10 bytes of calculated
  // fields and a 12-byte bookmark the info starts at 14, the bookmark at 22, and the buffer takes
  // 34 bytes.
  FRecordInfoOffset = GetCalcFieldsSize() + kRowSlotSize;
  FBookmarkOffset = FRecordInfoOffset + kRecordInfoSize;
  FRecordBufferSize = FBookmarkOffset + GetBookmarkSize();
  FOldRecordBuffer = AllocRecordBuffer();
  FFilterRecordBuffer = AllocRecordBuffer();
  FHandle->SetRowsToRead(FRemoteReadSize);
  AfterOpenHandle();
  // Filters are set before the cursor goes to its first row, so that the row it finds is one the
  // filter lets through.
  if (GetFiltered()) ActivateFilters();
  AbortSilent([&] { FHandle->First(); });
}

void TZDBDataSet::InternalClose() {
  if (FHandle == nullptr) return;
  // Filters are taken off while the cursor they belong to still exists.
  DeactivateFilters(true);
  if (FExprFilterHandle != 0) {
    try {
      FHandle->DropFilter(FExprFilterHandle);
    } catch (...) {
    }
    FExprFilterHandle = 0;
  }
  BeforeCloseHandle();
  FreeRecordBuffer(FFilterRecordBuffer);
  FreeRecordBuffer(FOldRecordBuffer);
  FSequenceField = nullptr;
  BindFields(false);
  DestroyDefaultFields();
  FCanModify = false;
  FFieldSources.clear();
  // The cache recognizes its cursor by address, and a later cursor could be given the same one, so
  // it is emptied here.
  FFieldSourcesOf = nullptr;
  ReleasePool();
}

void TZDBDataSet::InternalHandleException() {
  // Only finds an error when called from within a catch block. Without a handler set by the
  // application the error is dropped.
  std::exception_ptr error = std::current_exception();
  if (error && ApplicationHandler()) ApplicationHandler()(error);
}

void TZDBDataSet::UpdateDisplayLabels() {
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  const TZDBCursorColumns& columns = FHandle->GetCursorColumns();
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    TField& field = GetField(i);
    // Field numbers count from 1. Fields that are calculated or not bound to a column keep their
    // labels, as do those whose column has no description.
    if (field.IsCalculated() || field.GetFieldNo() < 1 || field.GetFieldNo() > columns.GetCount()) continue;
    const String& description = columns.GetCursorColumn(field.GetFieldNo() - 1)->GetDescription();
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TZDBDataSet::UpdateFieldOrigins() {
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    TField& field = GetField(i);
    if (field.IsCalculated() || field.GetFieldNo() < 1) continue;
    if (const TZDBColumn* source = SourceColumn(field.GetFieldNo())) field.Origin = source->GetOrigin();
  }
}

TZDBColumn* TZDBDataSet::SourceColumn(int32_t FieldNo) const {
  if (FHandle == nullptr) return nullptr;
  const TZDBCursorColumns& columns = FHandle->GetCursorColumns();
  // Numbers outside 1 to the column count give null, as does a column that has no source, so
  // callers must test the result.
  if (FieldNo < 1 || FieldNo > columns.GetCount()) return nullptr;
  return columns.GetCursorColumn(FieldNo - 1)->GetSourceColumn();
}

void TZDBDataSet::AddScannedParam(StringView Name, int32_t ParamType, TParams& Params) {
  Params.CreateParam(ftUnknown, Name, EngineParamTypeToParamType(ParamType));
}

// ---- fetching -----------------------------------------------------------------------------------

void TZDBDataSet::Fetch(TRecordBuffer Buffer) {
  TZDBCursorRow& row = RowOf(Buffer);
  // The row is filled first because the bookmark at the end is encoded from the row's own values.
  FHandle->GetCurrentRow(row, false);
  std::memset(Buffer + FRecordInfoOffset, 0, kRecordInfoSize);
  SetBookmarkFlag(Buffer, bfCurrent);
  GetCalcFields(Buffer);
  EncodeBookmark(row.GetBookmarkValues(), BookmarkArea(Buffer));
}

TGetResult TZDBDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/) {
  try {
    TZDBCursor& cursor = *FHandle;
    switch (GetMode) {
      case gmCurrent:
        if (!cursor.GetBoF() && !cursor.GetEoF()) {
          Fetch(Buffer);
          return grOK;
        }
        // Both ends at once mean that there are no rows.
        if (cursor.GetBoF() && cursor.GetEoF()) return grError;
        return cursor.GetBoF() ? grBOF : grEOF;
      case gmNext:
        if (cursor.GetBoF() && !cursor.GetEoF()) {
          // The cursor stands on its first row with BoF still set: that row is the next record.
          Fetch(Buffer);
          // One step forward and one back leave the cursor on the same row but off the starting
          // mark, so the next call does not return this row again. If it was the only row, the
          // step runs into the end and the bookmark leads back.
          cursor.Next();
          if (cursor.GetEoF())
            cursor.SetToBookmark(RowOf(Buffer).GetBookmarkValues());
          else
            cursor.Prior();
          return grOK;
        }
        if (cursor.GetEoF()) return grEOF;
        cursor.Next();
        if (cursor.GetEoF()) return grEOF;
        Fetch(Buffer);
        return grOK;
      case gmPrior:
        // The mirror of gmNext: after a move to the end the cursor stands on its last row with EoF
        // set, and that row is the one to return.
        if (cursor.GetEoF() && !cursor.GetBoF()) {
          Fetch(Buffer);
          cursor.Prior();
          if (cursor.GetBoF())
            cursor.SetToBookmark(RowOf(Buffer).GetBookmarkValues());
          else
            cursor.Next();
          return grOK;
        }
        if (cursor.GetBoF()) return grBOF;
        cursor.Prior();
        if (cursor.GetBoF()) return grBOF;
        Fetch(Buffer);
        return grOK;
    }
  } catch (...) {
  }
  // Errors of the cursor do not leave this method; they come out as grError.
  return grError;
}

int32_t TZDBDataSet::GetNextRecords() {
  const RowsToReadAtLeast rows(*FHandle, GetBufferCount());
  return TDataSet::GetNextRecords();
}

int32_t TZDBDataSet::GetPriorRecords() {
  const RowsToReadAtLeast rows(*FHandle, GetBufferCount());
  return TDataSet::GetPriorRecords();
}

bool TZDBDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // A newly inserted record has no row in the cursor yet, which its bookmark flag shows.
  if (IsEmpty() || Buffer == nullptr || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  try {
    // The cursor may stand on another buffered record, so it is first brought to the active one.
    UpdateCursorPos();
    FHandle->GetCurrentRow(RowOf(Buffer), false);
    return true;
  } catch (...) {
    return false;
  }
}

void TZDBDataSet::FlushBuffers() {
  CheckActive();
  AbortSwallowed([&] { FHandle->Flush(); });
}

int32_t TZDBDataSet::GetRecordCount() {
  CheckActive();
  int32_t count = 0;
  AbortSilent([&] { count = FHandle->GetRowCount(); });
  return count;
}

int32_t TZDBDataSet::GetRecordSize() {
  if (FHandle == nullptr) return 0;
  return FHandle->GetColumns().GetRowsetRowSize();
}

void TZDBDataSet::InternalFirst() {
  AbortSwallowed([&] { FHandle->First(); });
}

void TZDBDataSet::InternalLast() {
  AbortSwallowed([&] { FHandle->Last(); });
}

// ---- record numbers -----------------------------------------------------------------------------

int32_t TZDBDataSet::GetRecNo() {
  CheckActive();
  if (FSequenceField != nullptr) return FSequenceField->GetAsInteger();
  TRecordBuffer buffer = GetState() == dsCalcFields ? GetCalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return 0;
  int32_t number = 0;
  // The offset follows from the size of the calculated fields and need not be aligned, hence the
  // bytewise copy.
  std::memcpy(&number, buffer + FRecordInfoOffset, 4);
  return number;
}

void TZDBDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  if (FSequenceField != nullptr) {
    // With a sequence field the number is data, and the OnSetSequence handler has to do the
    // moving. Without a handler nothing changes before the resync.
    DoSetSequence(Value);
  } else {
    // Cleared only once the cursor has moved. If the call was aborted, the method returns without
    // a resync or the after-scroll step.
    bool aborted = true;
    AbortSwallowed([&] {
      FHandle->SetToSequenceNumber(Value);
      aborted = false;
    });
    if (aborted) return;
  }
  Resync(0);
  DoAfterScroll();
}

void TZDBDataSet::SetSequenceField(StringView FieldName) {
  CheckActive();
  if (FSequenceField != nullptr && TextCompareIgnoreCase(FSequenceField->GetFieldName(), FieldName) == 0) return;
  TField& field = FieldByName(FieldName);
  if (field.GetDataType() != ftInteger) throw EDatabaseError(u"A sequence field must have an Integer field type");
  FSequenceField = &field;
  UpdateCursorPos();
  Resync(0);
}

void TZDBDataSet::DoSetSequence(int32_t Value) {
  if (OnSetSequence) OnSetSequence(*this, Value);
}

// ---- field data ---------------------------------------------------------------------------------

TZDBValue* TZDBDataSet::FieldSourceValue(TRecordBuffer Record, int32_t FieldNo) const {
  const TZDBColumn* source = SourceColumn(FieldNo);
  if (source == nullptr) return nullptr;
  // Values are found by the source column's position in its row, which need not equal the field
  // number.
  return RowOf(Record).GetValues().GetItem(source->GetPosition());
}

bool TZDBDataSet::GetFieldData(int32_t FieldNo, void* Buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  const TZDBValue* value = FieldSourceValue(record, FieldNo);
  return value != nullptr && value->SaveRaw(Buffer, true);
}

// The same record and value as GetFieldData, read in place: no native form built and parsed again.
bool TZDBDataSet::GetFieldValue(TField& Field, const TZDBValue*& Value) {
  const int32_t fieldNo = Field.GetFieldNo();
  // False tells the caller that it must read through GetFieldData. True with a null Value means
  // there is no active record.
  if (fieldNo < 1) return false;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) {
    Value = nullptr;
    return true;
  }
  // What is known about a field holds for one cursor, so another cursor in FHandle starts the
  // cache afresh.
  if (FFieldSourcesOf != FHandle) {
    FFieldSources.clear();
    FFieldSourcesOf = FHandle;
  }
  if (static_cast<size_t>(fieldNo) >= FFieldSources.size()) FFieldSources.resize(static_cast<size_t>(fieldNo) + 1);
  TFieldSource& known = FFieldSources[static_cast<size_t>(fieldNo)];
  // A negative AsIs means not yet decided. The first record read settles it as 1 or 0, and later
  // reads only look up the position.
  if (known.AsIs < 0) {
    const TZDBColumn* source = SourceColumn(fieldNo);
    const TZDBValue* value = source != nullptr ? RowOf(record).GetValues().GetItem(source->GetPosition()) : nullptr;
    known.Position = source != nullptr ? source->GetPosition() : -1;
    known.AsIs = value != nullptr && Field.ReadsAsIs(*value) ? 1 : 0;
  }
  if (known.AsIs == 0) return false;
  Value = RowOf(record).GetValues().GetItem(known.Position);
  return true;
}

bool TZDBDataSet::GetFieldData(TField& Field, void* Buffer) {
  if (Field.GetFieldNo() > 0) return GetFieldData(Field.GetFieldNo(), Buffer);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  // A calculated field is stored as one flag byte followed by its data. At field offset 5 the flag
  // is byte 4 + 5 = 9 of the buffer and the data starts at 10.
  const uint8_t* at = record + kRowSlotSize + Field.GetOffset();
  const bool has = at[0] != 0;
  if (has && Buffer != nullptr) std::memcpy(Buffer, at + 1, static_cast<size_t>(Field.GetDataSize()));
  return has;
}

void TZDBDataSet::SetFieldData(TField& Field, const void* Buffer) {
  const TDataSetState state = GetState();
  if (!IsWritableState(state)) throw EDatabaseError(u"Dataset not in edit or insert mode");
  TRecordBuffer record = GetActiveRecordBuffer();
  if (Field.GetFieldNo() < 1) {
    if (record != nullptr) {
      uint8_t* at = record + kRowSlotSize + Field.GetOffset();
      // A null Buffer stores a null: only the flag is cleared, and the old data bytes stay behind
      // it.
      at[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(at + 1, Buffer, static_cast<size_t>(Field.GetDataSize()));
    }
  } else {
    // While fields are being calculated only the calculated ones may be set, as those with a
    // column belong to the record itself.
    if (state == dsCalcFields) throw EDatabaseError(u"Dataset not in edit or insert mode");
    if (!Field.InternalCalcField) {
      // Read-only fields still take values in key and filter states, where the values serve a
      // search and not a change to the record.
      if (Field.ReadOnly && state != dsSetKey && state != dsFilter)
        throw EDatabaseError(SubstituteArgs(u"Field '%s' cannot be modified", {Field.GetDisplayName()}));
      Field.Validate(Buffer);
    }
    // Computed columns are passed over without an error, except when a key is being set.
    if (record != nullptr && (!Field.InternalCalcField || state == dsSetKey)) {
      if (const TZDBColumn* source = SourceColumn(Field.GetFieldNo())) {
        TZDBValue* value = RowOf(record).GetValues().GetItem(source->GetPosition());
        AbortSilent([&] { value->LoadRaw(Buffer, true); });
      }
    }
  }
  // No change is announced from the calculating, filter and new-value states.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, &Field);
}

TZDBYearMonthIntervalType TZDBDataSet::GetYearMonthIntervalTypeForField(StringView FieldName) {
  if (FHandle == nullptr) return ymUnknown;
  const TZDBCursorColumns& columns = FHandle->GetCursorColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBCursorColumn* column = columns.GetCursorColumn(i);
    if (TextCompareIgnoreCase(column->GetName(), FieldName) != 0) continue;
    const TZDBColumn* source = column->GetSourceColumn();
    if (source == nullptr || source->GetDataType() != DataTypeYearMonthInterval) return ymUnknown;
    // The subtype adds one bit per unit, 2 for months and 4 for years, so 6 covers both.
    switch (source->GetSubType()) {
      case 2: return ymMonth;
      case 4: return ymYear;
      case 6: return ymYearMonth;
      default: return ymUnknown;
    }
  }
  return ymUnknown;
}

TZDBDayTimeIntervalType TZDBDataSet::GetDayTimeIntervalTypeForField(StringView FieldName) {
  if (FHandle == nullptr) return dtUnknown;
  const TZDBCursorColumns& columns = FHandle->GetCursorColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBCursorColumn* column = columns.GetCursorColumn(i);
    if (TextCompareIgnoreCase(column->GetName(), FieldName) != 0) continue;
    const TZDBColumn* source = column->GetSourceColumn();
    if (source == nullptr || source->GetDataType() != DataTypeDayTimeInterval) return dtUnknown;
    // One bit per unit again: 8 milliseconds, 16 seconds, 32 minutes, 64 hours, 128 days. Hour to
    // second is 64 + 32 + 16 = 112.
    switch (source->GetSubType()) {
      case 8: return dtMSecond;
      case 16: return dtSecond;
      case 24: return dtSecondMSecond;
      case 32: return dtMinute;
      case 48: return dtMinuteSecond;
      case 56: return dtMinuteMSecond;
      case 64: return dtHour;
      case 96: return dtHourMinute;
      case 112: return dtHourSecond;
      case 120: return dtHourMSecond;
      case 128: return dtDay;
      case 192: return dtDayHour;
      case 224: return dtDayMinute;
      case 240: return dtDaySecond;
      case 248: return dtDayMSecond;
      default: return dtUnknown;
    }
  }
  return dtUnknown;
}

// Cuts every character up to and including the space from both ends, so tabs and line ends go too.
// The result points into the caller's text and must not outlive it.
StringView TrimWhite(StringView Value) {
  while (!Value.empty() && Value.front() <= u' ') Value.remove_prefix(1);
  while (!Value.empty() && Value.back() <= u' ') Value.remove_suffix(1);
  return Value;
}

String TZDBDataSet::GetCollationForField(StringView FieldName) {
  if (FHandle == nullptr) return String();
  const TZDBCursorColumns& columns = FHandle->GetCursorColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBCursorColumn* column = columns.GetCursorColumn(i);
    if (TextCompareIgnoreCase(column->GetName(), FieldName) != 0) continue;
    const TZDBColumn* source = column->GetSourceColumn();
    if (source == nullptr) return String();
    const bool text = source->GetDataType() == DataTypeCharacter ||
                      (source->GetDataType() == DataTypeLargeObject && source->GetSubType() == SubTypeClob);
    // Only character and CLOB columns have a collation to report; others give an empty name.
    return text ? FHandle->GetCollationName(source->GetCollation()) : String();
  }
  return String();
}

// ---- editing ------------------------------------------------------------------------------------

void TZDBDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  std::memset(Buffer + FRecordInfoOffset, 0, 4);
  // The flag makes GetCurrentRecord refuse the record until it has been fetched from the cursor.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TZDBDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  if (GetState() == dsBrowse) {
    AbortSilent([&] { FHandle->InitializeRow(RowOf(Buffer)); });
    return;
  }
  for (int32_t i = 0; i < GetFieldCount(); ++i) GetField(i).Clear();
}

void TZDBDataSet::DoOnNewRecord() {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (FCopyOnAppend && record != nullptr) {
    // The cursor stands on the record the new one was placed at.
    AbortSilent([&] { FHandle->CloneCurrentRow(RowOf(record)); });
    // The old values start equal to the cloned ones. Without copying they start blank, so nothing
    // of an earlier record shows through.
    CopyRecordBuffer(record, FOldRecordBuffer);
  } else {
    RowOf(FOldRecordBuffer).Initialize();
  }
  TDataSet::DoOnNewRecord();
}

void TZDBDataSet::InternalEdit() {
  TRecordBuffer record = ActiveBuffer();
  // The row is read again before its copy is taken, so the old values are those the edit really
  // starts from.
  AbortSilent([&] { FHandle->GetCurrentRow(RowOf(record), true); });
  CopyRecordBuffer(record, FOldRecordBuffer);
}

void TZDBDataSet::InternalPost() {
  // Comes first, so an error raised by the base stops the post before anything reaches the cursor.
  TDataSet::InternalPost();
  TRecordBuffer record = ActiveBuffer();
  if (GetState() == dsEdit) {
    AbortSilent([&] { FHandle->Update(RowOf(record)); });
  } else if (GetState() == dsInsert) {
    AbortSilent([&] { FHandle->Insert(RowOf(record)); });
  }
}

void TZDBDataSet::InternalCancel() {
  // A record being inserted has not been given to the cursor yet, so only an edit has something to
  // cancel there.
  if (GetState() != dsEdit) return;
  TRecordBuffer record = ActiveBuffer();
  if (IsDestroying()) {
    try {
      FHandle->Cancel(RowOf(record));
    } catch (...) {
    }
    return;
  }
  AbortSwallowed([&] { FHandle->Cancel(RowOf(record)); });
}

void TZDBDataSet::InternalDelete() {
  TRecordBuffer record = ActiveBuffer();
  AbortSilent([&] { FHandle->Delete(RowOf(record)); });
}

void TZDBDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  AbortSilent([&] { FHandle->Insert(RowOf(Buffer)); });
}

void TZDBDataSet::InternalRefresh() {
  if (FCachingUpdates) {
    // While updates are cached the base cursor starts the caching over, and the cursor in use is
    // not refreshed itself.
    AbortSwallowed([&] { FCachedHandle->StartCachedUpdates(); });
    CursorPosChanged();
    return;
  }
  AbortSwallowed([&] { FHandle->Refresh(); });
}

void TZDBDataSet::DoBeforeClose() {
  TDataSet::DoBeforeClose();
  const TDataSetState state = GetState();
  // An unfinished edit, insert or key is dropped, so closing does not post it.
  if (state == dsEdit || state == dsInsert || state == dsSetKey) Cancel();
}

void TZDBDataSet::DoBeforeDelete() {
  CheckBrowseMode();
  // Keeps the record's values as old values, since the buffer moves on to another record after the
  // delete.
  if (ActiveBuffer() != nullptr) CopyRecordBuffer(ActiveBuffer(), FOldRecordBuffer);
  TDataSet::DoBeforeDelete();
}

void TZDBDataSet::SetBlockReadSize(int32_t Value) {
  TDataSet::SetBlockReadSize(Value);
  // Leaving block reading with 0 keeps the last read size, because SetRemoteReadSize ignores
  // values below 1.
  SetRemoteReadSize(Value);
}

// ---- BLOB streams -------------------------------------------------------------------------------

std::unique_ptr<TStream> TZDBDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && !IsWritableState(GetState())) throw EDatabaseError(u"Dataset not in edit or insert mode");
  auto* blob = dynamic_cast<TBlobField*>(&Field);
  if (blob == nullptr)
    throw EDatabaseError(SubstituteArgs(u"Field '%s' is not a BLOB field of this dataset", {Field.GetFieldName()}));
  return std::make_unique<TZDBBlobStream>(*blob, Mode);
}

void TZDBDataSet::CloseBlob(TField& Field) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return;
  const TZDBColumn* source = SourceColumn(Field.GetFieldNo());
  if (source == nullptr) return;
  auto* value = static_cast<TZDBRowValue*>(RowOf(record).GetValues().GetItem(source->GetPosition()));
  // Lets go of the content loaded for this field; the record itself stays as it is.
  value->UnloadBlobStream();
}

// Works directly on the BLOB value of the record that is active now. With no record, column or
// content, FRowValue stays null and the stream is inert: it reads and writes 0 bytes.
TZDBBlobStream::TZDBBlobStream(TBlobField& Field, TBlobStreamMode Mode)
    : FField(Field),
      FDataSet(dynamic_cast<TZDBDataSet&>(Field.GetDataSet())),
      FFieldNo(Field.GetFieldNo()),
      FCreateMode(Mode) {
  FBuffer = FDataSet.GetActiveRecordBuffer();
  if (FBuffer == nullptr) return;
  const TDataSetState state = FDataSet.GetState();
  const bool special = state == dsFilter || state == dsOldValue;
  // Once the field counts as modified the checks were passed by an earlier stream of the same
  // edit, so they are not repeated.
  if (special || !FField.Modified) {
    if (Mode != bmRead) {
      if (FField.ReadOnly && !FField.InternalCalcField)
        throw EDatabaseError(SubstituteArgs(u"Field '%s' cannot be modified", {FField.GetDisplayName()}));
      if (state != dsEdit && state != dsInsert && state != dsSetKey)
        throw EDatabaseError(u"Dataset not in edit or insert mode");
    }
  }
  try {
    const TZDBColumn* source = FDataSet.SourceColumn(FFieldNo);
    if (source == nullptr) return;
    auto* value = static_cast<TZDBRowValue*>(FDataSet.RowOf(FBuffer).GetValues().GetItem(source->GetPosition()));
    FRowValue = value;
    TZDBMemoryStream* content = value->GetBlobStream();
    if (content == nullptr) {
      FRowValue = nullptr;
      return;
    }
    // The content stream belongs to the value and is shared, so its position may be wherever the
    // last user left it.
    content->SetPosition(0);
    if (Mode == bmWrite) {
      content->SetSize(0);
      value->SetNull(true);
      // Opening for writing already empties the value, so this counts as a change even if nothing
      // is written afterwards.
      FModified = true;
    }
  } catch (const EZDBAbortException&) {
    FRowValue = nullptr;
  } catch (...) {
    FRowValue = nullptr;
    RaiseComponentError();
  }
}

TZDBBlobStream::~TZDBBlobStream() {
  try {
    if (FModified || FCreateMode == bmWrite) FField.Modified = true;
    if (FRowValue != nullptr) {
      const TDataSetState state = FDataSet.GetState();
      // Loaded content is released when it was only read. A modified field keeps it, as it holds
      // the new value until the record is posted.
      if (state == dsFilter || state == dsOldValue || !FField.Modified) FRowValue->UnloadBlobStream();
    }
    FRowValue = nullptr;
    if (FModified) {
      try {
        // The change is announced once, when the stream is freed, not on each write. An error from
        // it goes to the application's handler, since it must not leave a destructor.
        FDataSet.DataEvent(deFieldChange, &FField);
      } catch (...) {
        FDataSet.InternalHandleException();
      }
    }
  } catch (...) {
  }
}

void TZDBBlobStream::CheckWritable() const {
  if (FCreateMode == bmRead)
    throw EDatabaseError(SubstituteArgs(u"Field '%s' cannot be modified", {FField.GetDisplayName()}));
}

int64_t TZDBBlobStream::Read(void* Buffer, int64_t Count) {
  if (FRowValue == nullptr || Count <= 0) return 0;
  TZDBMemoryStream* content = FRowValue->GetBlobStream();
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    // The engine's stream takes 32-bit counts, so large requests are split: 3221225472 bytes
    // become 2147483647 and then 1073741825.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(Count - done, INT32_MAX));
    const int32_t n = content->Read(out + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TZDBBlobStream::Write(const void* Buffer, int64_t Count) {
  if (FRowValue == nullptr) return 0;
  CheckWritable();
  if (Count <= 0) return 0;
  TZDBMemoryStream* content = FRowValue->GetBlobStream();
  int64_t done = 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(Count - done, INT32_MAX));
    const int32_t n = content->Write(in + done, chunk);
    // A short write ends the loop, so the caller must compare the result with Count.
    if (n <= 0) break;
    done += n;
  }
  FModified = true;
  return done;
}

int64_t TZDBBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FRowValue == nullptr) return 0;
  if (Origin != soBeginning && Origin != soCurrent && Origin != soEnd) return 0;
  return FRowValue->GetBlobStream()->Seek(Offset, Origin);
}

void TZDBBlobStream::SetSize(int64_t NewSize) {
  if (FRowValue == nullptr) return;
  FRowValue->GetBlobStream()->SetSize(NewSize);
  FModified = true;
}

void TZDBBlobStream::Truncate() {
  if (FRowValue == nullptr) return;
  CheckWritable();
  // Empties the whole value, whatever the current position.
  FRowValue->GetBlobStream()->SetSize(0);
  FModified = true;
}

}  // namespace zdb
