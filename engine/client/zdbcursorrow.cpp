/*
 * Keeps one row of a cursor in memory, leaves BLOB access and computed columns to the cursor, and
 * moves whole rows in and out of streams. The values object reaches the cursor through its row, so
 * a row must not outlive its cursor. The row's key lists ask for the active index at each call,
 * while the contained key lists fix it when they are made. The bookmark list holds plain
 * references into the row's values and has to be rebuilt with ResetBookmarkValues when the
 * bookmark columns change. Save and Load must be given the same two flags, since the row header
 * does not record them.
 */
#include "engine/client/zdbcursorrow.h"

#include <cstring>

#include "engine/client/zdbcursor.h"
#include "engine/foundation/zdbvalue_contained.h"

namespace zdb {

// ---- TZDBCursorRowValues --------------------------------------------------------------------------------

TZDBCursorRowValues::TZDBCursorRowValues(TZDBCursorRow* OwnerRow, TZDBColumns* ColumnsToUse, bool CreateComputed)
    : TZDBRowValues(OwnerRow->GetCursor()->GetCharacterSet(), ColumnsToUse, CreateComputed), FCursorRow(OwnerRow) {}

void TZDBCursorRowValues::ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) {
  // A read goes by the version stored in the row, whereas WriteBlobStream passes on the version
  // its caller gives.
  FCursorRow->GetCursor()->ReadBlobStream(FCursorRow->GetVersion(), BlockNumber, Stream, Compressed);
}

void TZDBCursorRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size,
                                          int32_t Compression, TZDBMemoryStream& Stream) {
  // BlockNumber and Size are references, so whatever the cursor sets in them reaches the caller.
  FCursorRow->GetCursor()->WriteBlobStream(RowVersion, BlockNumber, Size, Compression, Stream);
}

void TZDBCursorRowValues::ComputeColumn(TZDBExprToken* Tokens, TZDBValue& ResultValue) {
  // The row's values go along so that the expression is evaluated against this row.
  FCursorRow->GetCursor()->EvaluateComputedColumn(Tokens, *this, &ResultValue);
}

// ---- key value lists ------------------------------------------------------------------------------------

namespace {

// Gives null without an index or for a position outside it, which the callers turn into collation
// 0 and ascending order. For an index of two columns, positions 0 and 1 give a column and 2 gives
// null.
const TZDBIndexColumn* KeyColumn(const TZDBIndex* Index, int32_t Position) {
  if (Index == nullptr || Position < 0 || Position >= Index->GetColumns().GetCount()) return nullptr;
  return Index->GetColumns().GetIndexColumn(Position);
}

bool IndexCarriesRowID(const TZDBIndex* Index) {
  return Index != nullptr && (Index->GetIndexType() == itPlain || Index->GetIndexType() == itForeignKey ||
                              Index->GetIndexType() == itUnique);
}

}  // namespace

TZDBCursorKeyValues::TZDBCursorKeyValues(TZDBCursorRow* OwnerRow)
    : TZDBKeyValues(OwnerRow->GetCursor()->GetCharacterSet()), FCursorRow(OwnerRow) {}

int32_t TZDBCursorKeyValues::GetColumnCollation(int32_t Index) const {
  // The index is looked up at each call, so the answer follows a change of active index at once,
  // even before the referenced values are rebuilt.
  const TZDBIndexColumn* column = KeyColumn(FCursorRow->GetCursor()->GetActiveIndexObject(), Index);
  return column != nullptr ? column->GetCollation() : 0;
}

bool TZDBCursorKeyValues::GetColumnDescending(int32_t Index) const {
  const TZDBIndexColumn* column = KeyColumn(FCursorRow->GetCursor()->GetActiveIndexObject(), Index);
  return column != nullptr && column->GetDescending();
}

int32_t TZDBCursorKeyValues::GetRowID() const {
  if (!IndexCarriesRowID(FCursorRow->GetCursor()->GetActiveIndexObject())) return 0;
  const TZDBCursorRowValues& values = FCursorRow->GetValues();
  // Relies on the row identifier being the first column of the row; a row without values answers
  // 0.
  return values.GetCount() > 0 ? values.GetItem(0)->GetAsInteger() : 0;
}

TZDBContainedCursorKeyValues::TZDBContainedCursorKeyValues(TZDBCursor* OwnerCursor)
    : TZDBKeyValues(OwnerCursor->GetCharacterSet()), FCursor(OwnerCursor), FIndex(OwnerCursor->GetActiveIndexObject()) {
  if (FIndex == nullptr) return;
  const TZDBIndexColumns& columns = FIndex->GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBIndexColumn* key = columns.GetIndexColumn(i);
    const TZDBColumn* source = key->GetSourceColumn();
    auto value = std::make_unique<TZDBContainedValue>(OwnerCursor->GetCharacterSet());
    // A key column without a source leaves its value untyped, but the value is still added, so
    // that positions in this list match positions in the index.
    if (source != nullptr) {
      value->SetDataType(source->GetDataType());
      value->SetSubType(source->GetSubType());
      value->SetLength(source->GetLength());
      value->SetScale(source->GetScale());
    }
    // The collation is the index column's own, not that of the source column, so it agrees with
    // what GetColumnCollation reports.
    value->SetCollation(key->GetCollation());
    // The list gets the bare pointer and FOwned the ownership. Moving the unique_ptr does not move
    // the value, so the pointer in the list stays good.
    Add(value.get());
    FOwned.push_back(std::move(value));
  }
}

// Members are destroyed before the base class, so without this the base list would still point at
// values that FOwned had already freed.
TZDBContainedCursorKeyValues::~TZDBContainedCursorKeyValues() {
  // The list refers to the owned values: forget them before they go.
  DeleteAll();
}

int32_t TZDBContainedCursorKeyValues::GetColumnCollation(int32_t Index) const {
  const TZDBIndexColumn* column = KeyColumn(FIndex, Index);
  return column != nullptr ? column->GetCollation() : 0;
}

bool TZDBContainedCursorKeyValues::GetColumnDescending(int32_t Index) const {
  const TZDBIndexColumn* column = KeyColumn(FIndex, Index);
  return column != nullptr && column->GetDescending();
}

TZDBContainedCursorColumnValues::TZDBContainedCursorColumnValues(TZDBCursorColumns* OwnerCursorColumns)
    : TZDBValues(OwnerCursorColumns->GetCursor()->GetCharacterSet()), FCursorColumns(OwnerCursorColumns) {
  const int32_t characterSet = OwnerCursorColumns->GetCursor()->GetCharacterSet();
  for (int32_t i = 0; i < OwnerCursorColumns->GetCount(); ++i) {
    const TZDBColumn* source = OwnerCursorColumns->GetCursorColumn(i)->GetSourceColumn();
    auto value = std::make_unique<TZDBContainedValue>(characterSet);
    if (source != nullptr) {
      value->SetDataType(source->GetDataType());
      value->SetSubType(source->GetSubType());
      value->SetLength(source->GetLength());
      value->SetScale(source->GetScale());
      // No index is involved here, so the collation comes from the source column, unlike in the
      // key value lists.
      value->SetCollation(source->GetCollation());
    }
    // Ownership passes to the list itself; there is no separate owner as in
    // TZDBContainedCursorKeyValues.
    Add(value.release());
  }
}

// ---- TZDBCursorRow --------------------------------------------------------------------------------------

TZDBCursorRow::TZDBCursorRow(TZDBCursor* Owner, bool CreateComputedColumns)
    : FCursor(Owner), FBufferStream(Owner->GetCharacterSet()) {
  // The objects made below reach the cursor through this row while it is still being built, which
  // works because FCursor is already set. ResetBookmarkValues comes last because it reads both
  // FValues and FBookmarkValues.
  FBufferStream.SetSize(Owner->GetColumns().GetRowsetRowSize());
  FValues = std::make_unique<TZDBCursorRowValues>(this, &Owner->GetColumns(), CreateComputedColumns);
  FValues->SetBufferStream(&FBufferStream);
  FBookmarkValues = std::make_unique<TZDBBookmarkValues>(this);
  FKeyValues = std::make_unique<TZDBCursorKeyValues>(this);
  ResetBookmarkValues();
}

TZDBCursorRow::~TZDBCursorRow() {
  // The key lists refer to the values: drop them first.
  FKeyValues.reset();
  FBookmarkValues.reset();
  FValues.reset();
}

void TZDBCursorRow::ResetBookmarkValues() {
  const TZDBBookmarkColumns& columns = FCursor->GetBookmarkColumns();
  // The row value bookmark column I names, null when it names none of this row's.
  const auto sourceValue = [&](int32_t I) -> TZDBValue* {
    const TZDBColumn* source = columns.GetBookmarkColumn(I)->GetSourceColumn();
    // Position -1 stands for a missing source and fails the range test below, so both cases end in
    // null.
    const int32_t position = source != nullptr ? source->GetPosition() : -1;
    return position >= 0 && position < FValues->GetCount() ? FValues->GetItem(position) : nullptr;
  };
  // A row its cursor hands out again (see TZDBLocalCursor::CreateRow) most often holds the very list
  // this would make: looked over, it is left as it is instead of being emptied and grown again. A new
  // row's list is empty, and is made at once.
  if (FBookmarkValues->GetCount() > 0) {
    int32_t held = 0;
    bool same = true;
    // Compares pointers, not contents. Columns without a value are skipped and do not advance
    // held: if three columns give values A, none and B, items 0 and 1 of the list are compared
    // with A and B.
    for (int32_t i = 0; i < columns.GetCount() && same; ++i) {
      TZDBValue* value = sourceValue(i);
      if (value == nullptr) continue;
      same = held < FBookmarkValues->GetCount() && FBookmarkValues->GetItem(held) == value;
      ++held;
    }
    // The count catches a list that is too long: if one column is wanted and two are held, the
    // loop finds no difference but held is 1, not 2.
    if (same && held == FBookmarkValues->GetCount()) return;
  }
  FBookmarkValues->DeleteAll();
  for (int32_t i = 0; i < columns.GetCount(); ++i)
    if (TZDBValue* value = sourceValue(i)) FBookmarkValues->Add(value);
}

void TZDBCursorRow::Assign(const TZDBCursorRow& FromRow) {
  if (&FromRow == this) return;
  FNumber = FromRow.FNumber;
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
  FValues->Assign(*FromRow.FValues);
}

bool TZDBCursorRow::Compare(const TZDBCursorRow& RowToCompare) const {
  // The header fields come first, so the values are compared only when all five agree.
  return FNumber == RowToCompare.FNumber && FStatus == RowToCompare.FStatus && FVersion == RowToCompare.FVersion &&
         FUpdateCounter == RowToCompare.FUpdateCounter && FInternalCounter == RowToCompare.FInternalCounter &&
         FValues->Compare(*RowToCompare.FValues, 0, false) == 0;
}

void TZDBCursorRow::Initialize() { FValues->Clear(); }

void TZDBCursorRow::Save(TZDBMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  Stream.WriteInteger(FNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  FValues->Save(Stream, StreamModified);
  if (!StreamBlobs) return;
  TZDBColumns& columns = FCursor->GetColumns();
  // The positions are gathered first because the count has to stand before the entries in the
  // stream.
  std::vector<int32_t> modified;
  if (columns.HasBlobColumns()) {
    TZDBSelectedColumns& blobs = columns.GetBlobColumns();
    for (int32_t i = 0; i < blobs.GetCount(); ++i) {
      const int32_t position = blobs.GetColumn(i)->GetPosition();
      if (position >= 0 && position < FValues->GetCount() && FValues->GetRowValue(position)->GetModified()) {
        modified.push_back(position);
      }
    }
  }
  // With StreamBlobs the count is written even when it is 0, since Load then always expects it.
  Stream.WriteInteger(static_cast<int32_t>(modified.size()));
  for (int32_t position : modified) {
    TZDBMemoryStream* content = FValues->GetRowValue(position)->GetBlobStream();
    // A modified column without a content stream still gets an entry, with size 0 and no bytes
    // after it.
    const int32_t size = content != nullptr ? static_cast<int32_t>(content->GetSize()) : 0;
    Stream.WriteInteger(position);
    Stream.WriteInteger(size);
    if (size > 0) Stream.Write(content->GetMemory(), size);
  }
}

namespace {

// The five header fields that Save writes: 4 + 1 + 4 + 4 + 4 bytes. It must change together with
// Save and Load.
constexpr int32_t kRowHeaderStreamSize = 17;

// Copies the bytes because Offset need not be aligned for an integer, and leaves the stream's
// position alone. The caller must first make sure that 4 bytes are there.
int32_t IntegerAt(const TZDBMemoryStream& Stream, int64_t Offset) {
  int32_t v = 0;
  std::memcpy(&v, Stream.GetMemory() + Offset, 4);
  return v;
}

}  // namespace

// Follows the same layout that Load reads, but with its own offset, so the stream is still at the
// start of the row when Load begins to read.
void TZDBCursorRow::CheckBlobSection(const TZDBMemoryStream& Stream, int64_t Offset) const {
  const int64_t end = Stream.GetSize();
  if (Offset + 4 > end) RaiseRowStreamError();
  const int32_t count = IntegerAt(Stream, Offset);
  Offset += 4;
  TZDBColumns& columns = FCursor->GetColumns();
  // The BLOB list is asked for only when there are BLOB columns; otherwise the only count accepted
  // is 0.
  const int32_t blobColumns = columns.HasBlobColumns() ? columns.GetBlobColumns().GetCount() : 0;
  if (count < 0 || count > blobColumns) RaiseRowStreamError();
  for (int32_t i = 0; i < count; ++i) {
    if (Offset + 8 > end) RaiseRowStreamError();
    const int32_t position = IntegerAt(Stream, Offset);
    const int32_t size = IntegerAt(Stream, Offset + 4);
    Offset += 8;
    // The range has to be tested before GetRowValue is called with a position taken from the
    // stream.
    if (position < 0 || position >= FValues->GetCount()) RaiseRowStreamError();
    if (FValues->GetRowValue(position)->GetColumn()->GetDataType() != DataTypeLargeObject) RaiseRowStreamError();
    // Comparing with the bytes left avoids adding a size that is not yet checked. In the header's
    // worked example the content begins at 43 and the stream ends at 45, so size 2 passes and 3 is
    // refused.
    if (size < 0 || size > end - Offset) RaiseRowStreamError();
    Offset += size;
  }
}

void TZDBCursorRow::Load(TZDBMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  // Everything is checked first, so a refused stream leaves the row as it was.
  const int64_t start = Stream.GetPosition();
  // The part of known length, 17 + 14 = 31 bytes in the header's worked example. The BLOB section,
  // if asked for, starts right behind it.
  const int64_t fixed = kRowHeaderStreamSize + int64_t{FValues->GetStreamSize(StreamModified)};
  if (start < 0 || Stream.GetSize() - start < fixed) RaiseRowStreamError();
  if (StreamBlobs) CheckBlobSection(Stream, start + fixed);

  FNumber = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
  FValues->Load(Stream, StreamModified);
  if (!StreamBlobs) return;
  // CheckBlobSection has already been over these same bytes, so the count, positions and sizes are
  // used without further tests.
  const int32_t count = Stream.ReadInteger();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = Stream.ReadInteger();
    const int32_t size = Stream.ReadInteger();
    auto* value = dynamic_cast<TZDBStaticRowValue*>(FValues->GetRowValue(position));
    // A computed column's content is computed, not stored: its entry is passed over.
    if (value == nullptr || value->GetColumn()->GetComputed() || value->GetContentStream() == nullptr) {
      // Stepping over the content keeps the stream in line for the next entry's position and size.
      Stream.Seek(size, 1);
      continue;
    }
    TZDBStaticRowValueBlobMemoryStream& content = *value->GetContentStream();
    // The flag covers both the resizing and the filling, and then gets its earlier value back
    // instead of plain false, so a load already under way is not ended here.
    const bool wasLoading = content.GetLoading();
    content.SetLoading(true);
    content.SetSize(size);
    // The memory is asked for only after SetSize, as resizing may move it. Size 0 leaves the
    // content empty.
    if (size > 0) Stream.Read(content.GetMemory(), size);
    content.SetPosition(0);
    content.SetLoading(wasLoading);
    // The content came with the row, so it counts as loaded without a read through the cursor.
    value->SetBlobStreamLoaded(true);
  }
}

}  // namespace zdb
