/*
 * Turns stored column identifiers into pointers to source columns on demand, and builds the lists
 * that depend on them. A cursor column climbs through its parent list to the cursor and searches
 * the cursor's columns; a bookmark column climbs to its parent list and searches the column list
 * given to that list. Both keep the pointer they find in a mutable field, so their const getters
 * write to the object. A search selection travels as positions and comes back as pointers borrowed
 * from the cursor's full list, which must therefore be filled before the selection is loaded.
 */
#include "engine/client/zdbcursorcolumns.h"

#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/foundation/zdbfast_cast.h"

namespace zdb {

// ---- TZDBCursorColumn -----------------------------------------------------------------------------------

TZDBCursor* TZDBCursorColumn::GetCursor() const {
  // A column without a parent, or under some other kind of list, gives null from the cast and so
  // has no cursor.
  const auto* owner = dynamic_cast<const TZDBCursorColumns*>(FParent);
  return owner != nullptr ? owner->GetCursor() : nullptr;
}

TZDBColumn* TZDBCursorColumn::GetSourceColumn() const {
  if (FSourceColumn != nullptr) return FSourceColumn;
  TZDBCursor* cursor = GetCursor();
  if (cursor == nullptr) return nullptr;
  // An identifier the cursor does not know raises here; a null result means that there is no
  // cursor to search.
  FSourceColumn = static_cast<TZDBColumn*>(cursor->GetColumns().FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

void TZDBCursorColumn::SetSourceColumn(TZDBColumn* Value) {
  FSourceColumn = Value;
  FSourceColumnID = Value != nullptr ? Value->GetID() : 0;
}

void TZDBCursorColumn::ClearDependencies() {
  TZDBCatalogObject::ClearDependencies();
  // The identifier stays, so the next GetSourceColumn searches again.
  FSourceColumn = nullptr;
}

void TZDBCursorColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBCursorColumn*>(&FromObject)) {
    FSourceColumnID = from->FSourceColumnID;
    // The pointer is not copied, because this column may sit under another cursor, whose column
    // list has to be searched for the identifier.
    FSourceColumn = nullptr;
  }
}

bool TZDBCursorColumn::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TZDBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* other = dynamic_cast<const TZDBCursorColumn*>(&ObjectToCompare);
  // An object of another type has no source identifier to differ in, so the base comparison alone
  // decides.
  return other == nullptr || other->FSourceColumnID == FSourceColumnID;
}

void TZDBCursorColumn::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceColumnID);
}

void TZDBCursorColumn::Load(TZDBMemoryStream& Stream) {
  TZDBCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FSourceColumn = nullptr;
}

// ---- TZDBCursorColumns ----------------------------------------------------------------------------------

TZDBCursorColumns::TZDBCursorColumns(TZDBCursor* OwnerCursor, bool OwnsObjects)
    : TZDBCatalogObjects(nullptr, nullptr, OwnsObjects), FCursor(OwnerCursor) {
  // The base list gets neither configuration nor catalog, so the character set has to come from
  // the cursor.
  if (OwnerCursor != nullptr) SetCatalogCharacterSet(OwnerCursor->GetCharacterSet());
}

TZDBCursorColumn* TZDBCursorColumns::AddCursorColumn(StringView Name, TZDBColumn* Source) {
  auto column = std::make_unique<TZDBCursorColumn>(FConfig, FCatalog);
  column->SetName(Name);
  column->SetSourceColumn(Source);
  return AddOwned(std::move(column));
}

void TZDBMappedCursorColumns::Save(TZDBMemoryStream& Stream, bool) const {
  Stream.WriteInteger(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) Stream.WriteInteger(GetObject(i)->GetPosition());
}

void TZDBMappedCursorColumns::Load(TZDBMemoryStream& Stream) {
  TZDBCursorColumns& all = GetCursor()->GetCursorColumns();
  if (Stream.GetAvailable() < 4) RaiseRowStreamError();
  const int32_t count = Stream.ReadInteger();
  // Dividing the bytes left bounds the count before memory is reserved for it: with 8 bytes left,
  // a count of 2 passes and 3 is refused.
  if (count < 0 || count > Stream.GetAvailable() / 4) RaiseRowStreamError();
  std::vector<TZDBConfigObject*> columns;
  columns.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = Stream.ReadInteger();
    if (position < 0 || position >= all.GetCount()) RaiseRowStreamError();
    columns.push_back(all.GetObject(position));
  }
  // The old selection goes only after every position has been read and checked, so a refusal in
  // the loop above leaves it whole.
  Clear();
  for (TZDBConfigObject* column : columns) Add(column);
}

void TZDBMappedColumns::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  const auto* mapped = dynamic_cast<const TZDBMappedCursorColumns*>(&FromObject);
  if (mapped == nullptr) {
    // The references only: the borrowed columns keep the offsets of their own list.
    TZDBConfigObjects::Assign(FromObject, CopyReferences);
    return;
  }
  Clear();
  // Each cursor column is replaced by the source column it shows, in the order of the selection.
  for (int32_t i = 0; i < mapped->GetCount(); ++i) Add(mapped->GetCursorColumn(i)->GetSourceColumn());
}

// ---- indexes and bookmark columns -----------------------------------------------------------------------

TZDBCursorIndexes::TZDBCursorIndexes(TZDBColumns* ColumnsToUse, int32_t CharacterSet)
    : TZDBIndexes(nullptr, nullptr), FColumns(ColumnsToUse) {
  SetCatalogCharacterSet(CharacterSet);
}

// Indexes and FNoBookmarkColumns keep the address of Columns, so Columns must stay declared before
// them: it is then built first and destroyed last.
TZDBCursorDefinitions::TZDBCursorDefinitions(int32_t CharacterSet)
    : Columns(nullptr, nullptr), Indexes(&Columns, CharacterSet), FNoBookmarkColumns(&Columns) {
  Columns.SetCatalogCharacterSet(CharacterSet);
}

TZDBBookmarkColumns& TZDBCursorDefinitions::GetBookmarkColumns(int32_t IndexNumber) {
  if (IndexNumber < 0 || IndexNumber >= Indexes.GetCount()) return FNoBookmarkColumns;
  // The vector holds pointers, so growing it moves no list and references handed out earlier stay
  // good. New slots are null until their index is asked for.
  if (FBookmarkColumns.size() < static_cast<size_t>(Indexes.GetCount()))
    FBookmarkColumns.resize(static_cast<size_t>(Indexes.GetCount()));
  std::unique_ptr<TZDBBookmarkColumns>& slot = FBookmarkColumns[static_cast<size_t>(IndexNumber)];
  if (!slot) {
    // The list is filled before it enters the slot, so if Assign raises, the slot stays empty and
    // the next call tries again.
    auto made = std::make_unique<TZDBBookmarkColumns>(&Columns);
    made->Assign(Indexes.GetIndex(IndexNumber)->GetColumns(), true);
    slot = std::move(made);
  }
  return *slot;
}

TZDBColumn* TZDBBookmarkColumn::GetSourceColumn() const {
  if (FBookmarkSource != nullptr) return FBookmarkSource;
  const auto* owner = dynamic_cast<const TZDBBookmarkColumns*>(FParent);
  TZDBColumns* columns = owner != nullptr ? owner->GetColumns() : nullptr;
  if (columns == nullptr) return nullptr;
  FBookmarkSource = static_cast<TZDBColumn*>(columns->FindByID(GetSourceColumnID(), true));
  return FBookmarkSource;
}

void TZDBBookmarkColumn::ClearDependencies() {
  TZDBIndexColumn::ClearDependencies();
  FBookmarkSource = nullptr;
}

void TZDBBookmarkColumn::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBIndexColumn::Assign(FromObject, CopyReferences);
  FBookmarkSource = nullptr;
  // Asking the index column now fills the cache at once; if it gives null, GetSourceColumn later
  // searches by identifier.
  if (const auto* from = ExactOrDynamicCast<const TZDBIndexColumn>(&FromObject))
    FBookmarkSource = from->GetSourceColumn();
}

}  // namespace zdb
