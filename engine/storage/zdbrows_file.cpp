// The rows file: its row buffers, header counters, free chain and row locks, and the row values bound
// to a row. The navigator is in zdbrows_navigator.cpp, the row verification in zdbrows_verify.cpp.

#include "engine/storage/zdbrows_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbrows_walk.h"

namespace zdb {

// ---- TZDBRowsetRow ----

TZDBRowsetRow::TZDBRowsetRow(TZDBRowsetManager& Owner) : TZDBTableFileBuffer(Owner) {}

void TZDBRowsetRow::SetStatus(uint8_t Value) {
  if (FStatus != Value) {
    FStatus = Value;
    SetModified(true);
  }
}

void TZDBRowsetRow::SetVersion(int32_t Value) {
  if (FVersion != Value) {
    FVersion = Value;
    SetModified(true);
  }
}

void TZDBRowsetRow::SetUpdateCounter(int32_t Value) {
  if (FUpdateCounter != Value) {
    FUpdateCounter = Value;
    SetModified(true);
  }
}

void TZDBRowsetRow::SetInternalCounter(int32_t Value) {
  if (FInternalCounter != Value) {
    FInternalCounter = Value;
    SetModified(true);
  }
}

int32_t TZDBRowsetRow::GetRowID() const {
  const TZDBMemoryStream& image = GetBufferStream();
  int32_t value = 0;
  if (image.GetSize() >= RowHeaderSize + 5) std::memcpy(&value, image.GetMemory() + RowHeaderSize + 1, 4);
  return value;
}

void TZDBRowsetRow::SetRowID(int32_t Value) {
  TZDBMemoryStream& image = GetBufferStream();
  if (image.GetSize() < RowHeaderSize + 5) return;
  image.GetMemory()[RowHeaderSize] = 1;
  std::memcpy(image.GetMemory() + RowHeaderSize + 1, &Value, 4);
  SetModified(true);
}

void TZDBRowsetRow::IncVersion() {
  IncrementWrapping(FVersion, 1);
  SetModified(true);
}

void TZDBRowsetRow::IncUpdateCounter() {
  IncrementWrapping(FUpdateCounter, 1);
  SetModified(true);
  GetRowsetManager().NoteRowChange();
}

void TZDBRowsetRow::Save(TZDBMemoryStream& Stream) {
  // Every row is saved before it is written: the header's fields go straight to their places when
  // the stream has room for them where it stands, as the stream's writes would put them.
  const int64_t at = Stream.GetPosition();
  if (at >= 0 && Stream.GetSize() - at >= RowHeaderSize) {
    uint8_t* p = Stream.GetMemory() + at;
    const int32_t next = GetNextNumber();
    std::memcpy(p, &next, 4);
    p[4] = FStatus;
    std::memcpy(p + 5, &FVersion, 4);
    std::memcpy(p + 9, &FUpdateCounter, 4);
    std::memcpy(p + 13, &FInternalCounter, 4);
    Stream.SetPositionDirect(static_cast<int32_t>(at) + RowHeaderSize);
    SetModified(false);
    return;
  }
  TZDBTableFileBuffer::Save(Stream);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
}

void TZDBRowsetRow::Load(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Load(Stream);
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
}

void TZDBRowsetRow::Initialize() {
  TZDBTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FStatus = FStatus == StatusFree ? StatusReused : StatusLive;
}

void TZDBRowsetRow::ResetToNew() {
  Initialize();
  SetStatus(StatusLive);
  SetNumber(0);
  SetModified(false);
}

void TZDBRowsetRow::Assign(const TZDBTableFileBuffer& FromRow) {
  TZDBTableFileBuffer::Assign(FromRow);
  if (const auto* from = ExactOrDynamicCast<const TZDBRowsetRow>(&FromRow)) {
    FStatus = from->FStatus;
    FVersion = from->FVersion;
    FUpdateCounter = from->FUpdateCounter;
    FInternalCounter = from->FInternalCounter;
  }
}

bool TZDBRowsetRow::Compare(const TZDBTableFileBuffer& RowToCompare) const {
  const auto* other = dynamic_cast<const TZDBRowsetRow*>(&RowToCompare);
  return TZDBTableFileBuffer::Compare(RowToCompare) && other != nullptr && other->FStatus == FStatus &&
         other->FVersion == FVersion && other->FUpdateCounter == FUpdateCounter &&
         other->FInternalCounter == FInternalCounter;
}

// ---- TZDBRowsetManager: header ----

TZDBRowsetManager::TZDBRowsetManager(TZDBTableFileOwner& Owner, TZDBRowsetOwner& Table)
    : TZDBTableFileManager(Owner, TZDBTableFileKind::tfRows), FTable(Table) {
  // A long transaction appends row after row, each written once.
  SetParksAppends(true);
  SetReadsNeighbours(true);
}

TZDBRowsetManager::~TZDBRowsetManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed flush; the next open finds the file as the flush left it.
  }
}

int32_t TZDBRowsetManager::ActualHeaderSize() const {
  return RoundUpToMultiple(BaseHeaderSize + 21 + 4 * FTable.GetColumns().GetCount(), 8);
}

void TZDBRowsetManager::InitializeRowsHeader() {
  TZDBColumns& columns = FTable.GetColumns();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  // The update time is stamped as the header is saved (SaveHeader), never read before: a spare result
  // table emptied for every execution of its query read the clock each time for nothing.
  FLastValues.assign(static_cast<size_t>(columns.GetCount()), 0);
  for (int32_t i = 0; i < columns.GetCount(); ++i) FLastValues[static_cast<size_t>(i)] = columns.GetColumn(i)->GetSeedValue();
}

void TZDBRowsetManager::InitializeHeader() {
  TZDBTableFileManager::InitializeHeader();
  InitializeRowsHeader();
}

void TZDBRowsetManager::LoadHeader() {
  TZDBTableFileManager::LoadHeader();
  TZDBMemoryStream& s = GetHeaderStream();
  s.SetPosition(BaseHeaderSize);
  FRowCount = s.ReadInteger();
  FLastRowID = s.ReadInteger();
  FLastVersion = s.ReadInteger();
  FStatus = s.ReadByte();
  FUpdated = s.ReadLargeInt();
  FLastValues.assign(static_cast<size_t>(FTable.GetColumns().GetCount()), 0);
  for (int32_t& value : FLastValues) value = s.ReadInteger();
}

void TZDBRowsetManager::SaveHeader(bool IncrementCounter) {
  TZDBTableFileManager::SaveHeader(IncrementCounter);
  FUpdated = CurrentTimestamp(false);
  TZDBMemoryStream& s = GetHeaderStream();
  const int32_t size = ActualHeaderSize();
  std::memset(s.GetMemory() + BaseHeaderSize, 0, static_cast<size_t>(size - BaseHeaderSize));
  s.SetPosition(BaseHeaderSize);
  s.WriteInteger(FRowCount);
  s.WriteInteger(FLastRowID);
  s.WriteInteger(FLastVersion);
  s.WriteByte(FStatus);
  s.WriteLargeInt(FUpdated);
  for (size_t i = 0; i < FLastValues.size() && s.GetPosition() + 4 <= size; ++i) s.WriteInteger(FLastValues[i]);
}

void TZDBRowsetManager::CopyHeaderFrom(const TZDBTableFileManager& Other) {
  const auto* other = dynamic_cast<const TZDBRowsetManager*>(&Other);
  if (other == nullptr) return;
  FLastRowID = other->FLastRowID;
  FLastVersion = other->FLastVersion;
  FStatus = other->FStatus;
  TZDBColumns& columns = FTable.GetColumns();
  TZDBColumns& oldColumns = other->FTable.GetColumns();
  for (int32_t i = 0; i < columns.GetCount() && i < static_cast<int32_t>(FLastValues.size()); ++i) {
    const TZDBColumn* column = columns.GetColumn(i);
    const int32_t old = column->GetOldPosition();
    if (old < 0 || old >= oldColumns.GetCount() || old >= static_cast<int32_t>(other->FLastValues.size())) continue;
    if (!column->GetIdentity() || !oldColumns.GetColumn(old)->GetIdentity() || column->GetAlterRestartIdentity()) {
      continue;
    }
    FLastValues[static_cast<size_t>(i)] = other->FLastValues[static_cast<size_t>(old)];
  }
  SetModified(true);
}

void TZDBRowsetManager::Empty() {
  const int32_t lastVersion = FLastVersion;
  TZDBTableFileManager::Empty();
  InitializeRowsHeader();
  FLastVersion = lastVersion;
}

void TZDBRowsetManager::CheckFileFull() {
  const int32_t rowSize = BufferSize();
  if (GetNextNumber() < FRoomBelow && rowSize == FRoomRowSize) return;
  TZDBTableFileOwner& owner = GetTableManager();
  const int64_t header = AvailableHeaderSize();
  const int64_t limit = owner.GetFileManager().GetMaximumLockedFileSize();
  // The row locks lie just past this limit: the file must never reach them.
  if (header + int64_t{GetNextNumber()} * rowSize > limit) {
    throw EZDBException(ZDB_ERROR_FULL,
                        SubstituteArgs(ZDB_MSG_FULL, {owner.GetTableTypeName(), owner.GetTableName(), GetFullFileName()}));
  }
  // Every number up to the last that fits: the header's size and the file manager's limit are fixed
  // for the file, and a new row size is looked at again.
  const int64_t fitting = rowSize > 0 ? (limit - header) / rowSize : 0;
  FRoomBelow = static_cast<int32_t>(std::min<int64_t>(fitting, INT32_MAX - 1) + 1);
  FRoomRowSize = rowSize;
}

std::unique_ptr<TZDBTableFileBuffer> TZDBRowsetManager::CreateBuffer() { return std::make_unique<TZDBRowsetRow>(*this); }

// ---- counters ----

void TZDBRowsetManager::SetLastRowID(int32_t Value) {
  if (FLastRowID != Value) {
    FLastRowID = Value;
    SetModified(true);
  }
}

void TZDBRowsetManager::SetLastVersion(int32_t Value) {
  if (FLastVersion != Value) {
    FLastVersion = Value;
    SetModified(true);
  }
}

void TZDBRowsetManager::SetStatus(uint8_t Value) {
  if (FStatus != Value) {
    FStatus = Value;
    SetModified(true);
  }
}

int32_t TZDBRowsetManager::GetLastRowID() {
  int32_t next = FLastRowID;
  IncrementWrapping(next, 1);
  // Past the top the counter starts again at 1, where old rows may still live: the row would get the
  // RowID of another, and the hidden primary key would only report that as a damaged index.
  if (FTable.RowIDInUse(next)) {
    TZDBTableFileOwner& owner = GetTableManager();
    throw EZDBException(ZDB_ERROR_FULL,
                        SubstituteArgs(ZDB_MSG_FULL, {owner.GetTableTypeName(), owner.GetTableName(),
                                                      SubstituteArgs(ZDB_DETAIL_ROWID_EXHAUSTED, {IntToText(next)})}));
  }
  FLastRowID = next;
  SetModified(true);
  return next;
}

int32_t TZDBRowsetManager::GetLastVersion() {
  IncrementWrapping(FLastVersion, 1);
  SetModified(true);
  return FLastVersion;
}

int32_t TZDBRowsetManager::GetLastValue(int32_t Index) {
  TZDBColumns& columns = FTable.GetColumns();
  if (Index < 0 || Index >= static_cast<int32_t>(FLastValues.size()) || Index >= columns.GetCount()) {
    throw EZDBRuntimeError(u"Invalid identity column position " + IntToText(Index));
  }
  const int32_t increment = columns.GetColumn(Index)->GetIncrementValue();
  IncrementWrapping(FLastValues[static_cast<size_t>(Index)], increment == 0 ? 1 : increment);
  SetModified(true);
  return FLastValues[static_cast<size_t>(Index)];
}

void TZDBRowsetManager::SetLastValue(int32_t Index, int32_t Value) {
  if (Index < 0 || Index >= static_cast<int32_t>(FLastValues.size())) return;
  FLastValues[static_cast<size_t>(Index)] = Value;
  SetModified(true);
}

void TZDBRowsetManager::SetRowCount(int32_t Value) {
  FRowCount = Value;
  SetModified(true);
}

void TZDBRowsetManager::UpdateIdentityValues(const TZDBRowValues& Values) {
  TZDBColumns* columns = Values.GetColumns();
  if (columns == nullptr || !columns->HasIdentityColumns()) return;
  TZDBSelectedColumns& identities = columns->GetIdentityColumns();
  for (int32_t i = 0; i < identities.GetCount(); ++i) {
    const int32_t position = identities.GetColumn(i)->GetPosition();
    if (position < 0 || position >= Values.GetCount() || position >= static_cast<int32_t>(FLastValues.size())) continue;
    const TZDBRowValue* value = Values.GetRowValue(position);
    if (value->GetNull()) continue;
    int32_t& last = FLastValues[static_cast<size_t>(position)];
    last = std::max(last, value->GetAsInteger());
  }
  SetModified(true);
}

// ---- row locks ----

bool TZDBRowsetManager::LockRow(int32_t RowNumber) {
  TZDBFileStream* stream = GetFileStream();
  if (stream == nullptr || RowNumber < 1) return false;
  return stream->LockRegion(GetTableManager().GetFileManager().GetMaximumLockedFileSize() + RowNumber, 1, true);
}

bool TZDBRowsetManager::UnlockRow(int32_t RowNumber) {
  TZDBFileStream* stream = GetFileStream();
  if (stream == nullptr || RowNumber < 1) return false;
  return stream->LockRegion(GetTableManager().GetFileManager().GetMaximumLockedFileSize() + RowNumber, 1, false);
}

bool TZDBRowsetManager::UnlockRows(int32_t FirstRow, int32_t Count) {
  TZDBFileStream* stream = GetFileStream();
  if (stream == nullptr || FirstRow < 1 || Count < 1) return false;
  return stream->UnlockRun(GetTableManager().GetFileManager().GetMaximumLockedFileSize() + FirstRow, 1, Count);
}

bool TZDBRowsetManager::LockRows(int32_t FirstRow, int32_t Count) {
  TZDBFileStream* stream = GetFileStream();
  if (stream == nullptr || FirstRow < 1 || Count < 1) return false;
  return stream->LockRun(GetTableManager().GetFileManager().GetMaximumLockedFileSize() + FirstRow, 1, Count);
}

// ---- rows ----

std::unique_ptr<TZDBRowsetRow> TZDBRowsetManager::CreateNewRow() {
  auto row = std::make_unique<TZDBRowsetRow>(*this);
  row->Initialize();
  return row;
}

namespace {

// Parts made for the columns and row size as they stand.
bool PartsFit(uint64_t PartsStamp, const TZDBRowsetRow* Row, const TZDBRowsetRowValues* Values, uint64_t Stamp,
              const TZDBColumns& Columns, int64_t RowBytes) {
  return Stamp != 0 && PartsStamp == Stamp && Row != nullptr && Values != nullptr && Values->GetColumns() == &Columns &&
         Values->GetCount() == Columns.GetCount() && Row->GetBufferStream().GetSize() == RowBytes;
}

}  // namespace

bool TZDBRowsetManager::TakeRowParts(int32_t CharacterSet, std::unique_ptr<TZDBRowsetRow>& Row,
                                     std::unique_ptr<TZDBRowsetRowValues>& Values) {
  const uint64_t stamp = FTable.GetColumnsStamp();
  while (!FKeptNavigatorParts.empty()) {
    TRowParts kept = std::move(FKeptNavigatorParts.back());
    FKeptNavigatorParts.pop_back();
    if (!PartsFit(kept.ColumnsStamp, kept.Row.get(), kept.Values.get(), stamp, FTable.GetColumns(),
                  BufferStreamSize()))
      continue;
    // Parts of another character set are freed: the taker makes its own.
    if (kept.Values->GetCharacterSet() != CharacterSet) return false;
    Row = std::move(kept.Row);
    Row->ResetToNew();
    Values = std::move(kept.Values);
    Values->SetRow(Row.get());
    // A new row's image is zeroed and its values untouched.
    Values->Clear();
    return true;
  }
  return false;
}

void TZDBRowsetManager::KeepRowParts(uint64_t ColumnsStamp, std::unique_ptr<TZDBRowsetRow> Row,
                                     std::unique_ptr<TZDBRowsetRowValues> Values) noexcept {
  try {
    if (Values) Values->SetRow(nullptr);
    const uint64_t stamp = FTable.GetColumnsStamp();
    const TZDBColumns& columns = FTable.GetColumns();
    if (!PartsFit(ColumnsStamp, Row.get(), Values.get(), stamp, columns, BufferStreamSize())) return;
    // A computed column's value holds its expression's tokens, which the table may compile again.
    for (int32_t i = 0; i < columns.GetCount(); ++i)
      if (columns.GetColumn(i)->GetComputed()) return;
    // Parts of columns that changed since are of no use to anyone.
    if (!FKeptNavigatorParts.empty() && FKeptNavigatorParts.front().ColumnsStamp != stamp)
      FKeptNavigatorParts.clear();
    if (FKeptNavigatorParts.size() >= KeptNavigatorParts) return;
    FKeptNavigatorParts.push_back(TRowParts{ColumnsStamp, std::move(Row), std::move(Values)});
  } catch (...) {
    // Out of memory while keeping them: the parts are freed instead.
  }
}

TZDBRowsetRow* TZDBRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                                         bool& FoundChanges) {
  return static_cast<TZDBRowsetRow*>(RetrieveBuffer(RowNumber, ReadAhead, FoundChanges, ReadAheadRows, Direction));
}

TZDBRowsetRow* TZDBRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows) {
  bool changes = false;
  TZDBRowsetRow* row = GetRow(RowNumber, ReadAhead, Direction, ReadAheadRows, changes);
  // The callers hold the table's write, transaction or exclusive lock after its change check, so no
  // other process can have written. Going on would mix the header counters of two versions.
  if (changes || row == nullptr) {
    throw EZDBRuntimeError(u"The table file " + GetFullFileName() + u" was changed by another session while locked");
  }
  return row;
}

// ---- TZDBRowsetRunReader ----

bool TZDBRowsetRunReader::Read(int32_t Number, int32_t Direction, TZDBRowsetRow& Row, bool& FoundChanges) {
  FoundChanges = false;
  if (FManager.CopyParkedImage(Number, Row.GetBufferStream().GetMemory())) {
    Row.SetNumber(Number);
    Row.SetLoadFlag(false);
    Row.CheckLoad();
    return true;
  }
  // A file that fits its cache keeps what the walk reads for the next one.
  if (!ReadsPastFile(FManager)) return false;
  if (Number < 1 || Number > FManager.GetLastNumber() || FManager.FindCachedBuffer(Number) != nullptr) return false;
  const int32_t size = FManager.BufferSize();
  if (FStamp != FManager.GetCacheStamp() || Number < FFirst || Number - FFirst >= FWhole) {
    FWhole = 0;
    const int32_t rows = std::max(PastCacheRunBytes / std::max(size, 1), 1);
    const int32_t first = Direction == 2 ? std::max(1, Number - rows + 1) : Number;
    int32_t whole = 0;
    if (!FManager.ReadRunPastCache(first, Direction == 2 ? Number - first + 1 : rows, FRun, whole)) {
      FoundChanges = true;
      return false;
    }
    FFirst = first;
    FWhole = whole;
    FStamp = FManager.GetCacheStamp();
    if (Number - FFirst >= FWhole) return false;
  }
  std::memcpy(Row.GetBufferStream().GetMemory(), FRun.GetMemory() + int64_t{Number - FFirst} * size,
              static_cast<size_t>(size));
  Row.SetNumber(Number);
  Row.SetLoadFlag(false);
  Row.CheckLoad();
  return true;
}

TZDBRowsetRow* TZDBRowsetManager::GetNextFreeRow() {
  const int32_t number = GetNextFreeNumber();
  const bool append = number == GetNextNumber();
  const int32_t buffers = GetBufferCount();
  TZDBRowsetRow* row = GetRow(number, false, 0, 0);
  // An appended row either reuses a buffer of the cache, which may still hold the image of the row it
  // held before, or is a buffer made for it now, whose image was zeroed as it was made.
  if (append && GetBufferCount() <= buffers) {
    TZDBMemoryStream& image = row->GetBufferStream();
    std::memset(image.GetMemory(), 0, static_cast<size_t>(image.GetSize()));
  }
  SetNextFreeNumber(row->GetNextNumber());
  // Initializing clears the queue flag of a row that is already waiting to be written; it stays
  // queued, and it stays dirty so that a rollback drops it.
  const bool queued = row->GetWriteFlag();
  row->Initialize();
  row->SetWriteFlag(queued);
  row->SetModified(true);
  return row;
}

bool TZDBRowsetManager::AppendParkedRow(int32_t Version, const TZDBRowValues& NewValues, int32_t& NewNumber) {
  const TZDBMemoryStream* source = NewValues.GetBufferStream();
  if (source == nullptr || source->GetMemory() == nullptr) return false;
  uint8_t* slot = AppendParked();
  if (slot == nullptr) return false;
  NewNumber = GetNextNumber() - 1;
  // The row as a buffer appended for it would be saved when parked: no next free row, live, its first
  // update counted, then the values' bytes and zeros past them.
  const size_t size = static_cast<size_t>(BufferSize());
  const int32_t next = 0;
  const int32_t counter = 1;
  const int32_t internal = 0;
  std::memcpy(slot, &next, 4);
  slot[TZDBRowsetRow::StatusOffset] = TZDBRowsetRow::StatusLive;
  std::memcpy(slot + 5, &Version, 4);
  std::memcpy(slot + 9, &counter, 4);
  std::memcpy(slot + 13, &internal, 4);
  const size_t header = TZDBRowsetRow::RowHeaderSize;
  const size_t bytes = std::min(static_cast<size_t>(source->GetSize()), size);
  if (bytes > header) std::memcpy(slot + header, source->GetMemory() + header, bytes - header);
  if (size > std::max(bytes, header)) std::memset(slot + std::max(bytes, header), 0, size - std::max(bytes, header));
  NoteRowChange();
  SetLastVersion(Version);
  UpdateIdentityValues(NewValues);
  IncRowCount();
  return true;
}

void TZDBRowsetManager::SetNextFreeRow(TZDBRowsetRow& FreeRow) {
  FreeRow.SetNextNumber(GetStoredNextFreeNumber());
  SetNextFreeNumber(FreeRow.GetNumber());
}

// ---- TZDBRowsetRowValues ----

TZDBRowsetRowValues::TZDBRowsetRowValues(TZDBRowsetManager& Manager, int32_t CharacterSetToUse)
    : TZDBRowValues(CharacterSetToUse, &Manager.GetRowsetOwner().GetColumns(), true), FManager(Manager) {}

void TZDBRowsetRowValues::SetRow(TZDBRowsetRow* Value) {
  FRow = Value;
  SetBufferStream(Value != nullptr ? &Value->GetBufferStream() : nullptr);
}

void TZDBRowsetRowValues::ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) {
  FManager.GetRowsetOwner().ReadBlobStream(FRow != nullptr ? FRow->GetVersion() : 0, BlockNumber, Stream, Compressed);
}

void TZDBRowsetRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                                          TZDBMemoryStream& Stream) {
  FManager.GetRowsetOwner().WriteBlobStream(RowVersion, BlockNumber, Stream, Compression, Size);
}

void TZDBRowsetRowValues::ComputeColumn(TZDBExprToken* Tokens, TZDBValue& ResultValue) {
  FManager.GetRowsetOwner().ComputeColumn(*this, Tokens, ResultValue);
}

}  // namespace zdb
