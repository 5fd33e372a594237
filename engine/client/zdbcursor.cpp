/*
 * Supplies the parts of row navigation and cursors that don't depend on where the rows are stored.
 * The navigator walks from a position to the nearest qualifying row, first in the asked direction
 * and then in the other, and records the outcome in its BoF and EoF flags. The cursor does the
 * same for its row filter through the virtual row moves. Selecting an index by name leads to
 * selection by number, which switches the bookmark columns; key building, column look-ups and
 * partial lengths then read the active index.
 */
#include "engine/client/zdbcursor.h"

#include <algorithm>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// ---- TZDBNavigator --------------------------------------------------------------------------------------

bool TZDBNavigator::CheckRow(int32_t, int32_t, bool& Stop) {
  // By default each row qualifies and no search is cut short, so ValidatePosition accepts the
  // first row it tests.
  Stop = false;
  return true;
}

int32_t TZDBNavigator::GetReadAhead(int32_t, int32_t, int32_t) { return 1; }

// Touches neither the position nor the flags; a navigator that has to move overrides it.
bool TZDBNavigator::First(bool&) { return true; }

bool TZDBNavigator::Last(bool&) { return true; }

void TZDBNavigator::ResetToEmpty() {
  // Runs before the flags are set, so the state ends as empty whatever ResetPosition does to them.
  ResetPosition();
  FBOF = true;
  FEOF = true;
}

void TZDBNavigator::ValidatePosition(int32_t Direction, bool& FoundChanges) {
  // Next and Prior are virtual and may validate the position themselves. Such a nested call
  // returns at once and leaves the walk to the outer one; the guard clears the flag on every way
  // out, exceptions included.
  if (FValidating) return;
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& F) : Flag(F) { Flag = true; }
    ~TGuard() { Flag = false; }
  } guard(FValidating);

  if (GetRowCount() <= 0) {
    ResetToEmpty();
    return;
  }
  bool stop = false;
  if (Direction <= NavigateForward) {
    // The moves below may change the flag. Putting it back lets a search that began at BoF still
    // report BoF after skipping rows that don't qualify.
    const bool startBoF = FBOF;
    while (!FEOF) {
      if (CheckRow(GetRowNumber(), NavigateForward, stop)) {
        FBOF = startBoF;
        return;
      }
      if (stop) break;
      Next(FoundChanges);
      // The rows changed under the walk, so the flags stay as the move left them and the caller
      // has to repeat.
      if (FoundChanges) return;
    }
    // Nothing qualifies after the position: settle on the last qualifying row before it, flagged as
    // past the end.
    stop = false;
    while (!FBOF) {
      if (CheckRow(GetRowNumber(), NavigateBackward, stop)) {
        FBOF = startBoF;
        // Example: of rows 1 to 5 only row 2 qualifies and a forward search starts on row 4. It
        // runs off the end, walks back and settles on row 2 with EoF set.
        FEOF = true;
        return;
      }
      if (stop) break;
      Prior(FoundChanges);
      if (FoundChanges) return;
    }
  } else {
    const bool startEoF = FEOF;
    while (!FBOF) {
      if (CheckRow(GetRowNumber(), NavigateBackward, stop)) {
        FEOF = startEoF;
        return;
      }
      if (stop) break;
      Prior(FoundChanges);
      if (FoundChanges) return;
    }
    // A stop met while going backward, at a range's start for example, must not end the forward
    // walk as well.
    stop = false;
    while (!FEOF) {
      if (CheckRow(GetRowNumber(), NavigateForward, stop)) {
        FBOF = true;
        FEOF = startEoF;
        return;
      }
      if (stop) break;
      Next(FoundChanges);
      if (FoundChanges) return;
    }
  }
  // No row qualifies in either direction, so the position becomes the same as for no rows at all.
  ResetToEmpty();
}

// ---- TZDBCursor: life and state -------------------------------------------------------------------------

TZDBCursor::TZDBCursor(StringView CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive,
                       std::shared_ptr<TZDBCursorDefinitions> SharedDefinitions)
    : FName(CursorName),
      FCharacterSet(CharacterSetToUse),
      FReadOnly(OpenReadOnly),
      FExclusive(OpenExclusive),
      FDefinitions(std::move(SharedDefinitions)),
      FDefinitionsShared(FDefinitions != nullptr) {
  // FDefinitionsShared was settled in the initialiser list, so it stays false for definitions made
  // here.
  if (!FDefinitions) FDefinitions = std::make_shared<TZDBCursorDefinitions>(CharacterSetToUse);
  FCursorColumns = std::make_unique<TZDBCursorColumns>(this);
  if (FDefinitionsShared) {
    // Shared definitions hold the bookmark lists themselves, and the cursor only points at one; -1
    // stands for no active index.
    FBookmarkColumns = &FDefinitions->GetBookmarkColumns(-1);
  } else {
    FOwnBookmarkColumns = std::make_unique<TZDBBookmarkColumns>(&FDefinitions->Columns);
    FBookmarkColumns = FOwnBookmarkColumns.get();
  }
  FRowLocks = std::make_unique<TZDBRowLocks>();
}

// What was built on the definitions goes before them. The last reset gives up only this cursor's
// share, so shared definitions live on while others hold them.
TZDBCursor::~TZDBCursor() {
  FRowLocks.reset();
  FBookmarkColumns = nullptr;
  FOwnBookmarkColumns.reset();
  FCursorColumns.reset();
  FDefinitions.reset();
}

TZDBIndex* TZDBCursor::GetActiveIndexObject() const {
  const int32_t n = GetActiveIndex();
  TZDBCursorIndexes& indexes = FDefinitions->Indexes;
  return n >= 0 && n < indexes.GetCount() ? indexes.GetIndex(n) : nullptr;
}

void TZDBCursor::RaiseReadOnlyError() const {
  throw EZDBException(ZDB_ERROR_CURSOR,
                      SubstituteArgs(ZDB_MSG_CURSOR, {StringView(FName), StringView(ZDB_DETAIL_CURSOR_READ_ONLY)}));
}

void TZDBCursor::CheckReadOnly() const {
  if (FReadOnly) RaiseReadOnlyError();
}

void TZDBCursor::RaiseFilterError(StringView Reason) const {
  throw EZDBException(ZDB_ERROR_FILTER, SubstituteArgs(ZDB_MSG_FILTER, {Reason}));
}

void TZDBCursor::UpdateBoFEoF() {
  // The base AtBoF and AtEoF return these same flags, so this changes something only where an
  // implementation overrides them.
  FBOF = AtBoF();
  FEOF = AtEoF();
}

// ---- row locks and rows ---------------------------------------------------------------------------------

bool TZDBCursor::GetRowLocked() { return FRowLocks->Find(GetRowNumber()); }

// The retry count and wait time are ignored, as nothing here waits for another lock holder.
void TZDBCursor::LockRow(int32_t RowToLock, int32_t, int32_t) { FRowLocks->Add(this, RowToLock, true); }

void TZDBCursor::UnlockRow(int32_t RowToUnlock) { FRowLocks->Remove(RowToUnlock); }

void TZDBCursor::UnlockAllRows() { FRowLocks->RemoveAll(); }

std::unique_ptr<TZDBCursorRow> TZDBCursor::CreateRow(bool CreateComputedColumns) {
  return std::make_unique<TZDBCursorRow>(this, CreateComputedColumns);
}

void TZDBCursor::InitializeRow(TZDBCursorRow& NewRow) { NewRow.Initialize(); }

void TZDBCursor::CloneCurrentRow(TZDBCursorRow& NewRow) {
  GetCurrentRow(NewRow, false);
  // The copy must not carry the source row's number, update counter or first value, so all three
  // are zeroed after the read.
  NewRow.SetNumber(0);
  NewRow.SetUpdateCounter(0);
  TZDBCursorRowValues& values = NewRow.GetValues();
  if (values.GetCount() > 0) values.GetItem(0)->SetAsInteger(0);
  values.LoadBlobStreams();
  values.SetModified(true);
}

void TZDBCursor::PopulateKey(TZDBCursorRow& Row, int32_t ColumnCount) {
  TZDBCursorKeyValues& keys = Row.GetKeyValues();
  // Old keys go first, so without an active index the row ends with no key values.
  keys.DeleteAll();
  const TZDBIndex* index = GetActiveIndexObject();
  if (index == nullptr) return;
  const TZDBIndexColumns& columns = index->GetColumns();
  // For an index of three columns, -1 gives 3, 2 gives 2 and 5 gives 3.
  const int32_t count = ColumnCount < 0 ? columns.GetCount() : std::min(ColumnCount, columns.GetCount());
  TZDBCursorRowValues& values = Row.GetValues();
  for (int32_t i = 0; i < count; ++i) {
    const TZDBColumn* source = columns.GetIndexColumn(i)->GetSourceColumn();
    const int32_t position = source != nullptr ? source->GetPosition() : -1;
    // A key column with no source, or with a position outside the row's values, is left out, so
    // there may be fewer keys than count.
    if (position >= 0 && position < values.GetCount()) keys.Add(values.GetItem(position));
  }
}

// ---- active index ---------------------------------------------------------------------------------------

void TZDBCursor::SetActiveIndex(int32_t Value) {
  // The number itself isn't stored here. An override must call this before its GetActiveIndex
  // returns the new number; otherwise the first test ends the call and the bookmark columns stay
  // those of the old index.
  if (Value == GetActiveIndex() || Value < 0 || Value >= FDefinitions->Indexes.GetCount()) return;
  TZDBIndex* index = FDefinitions->Indexes.GetIndex(Value);
  if (FDefinitionsShared) {
    // Shared lists must not change, so the pointer moves to another list; a cursor's own list is
    // rewritten in place below.
    FBookmarkColumns = &FDefinitions->GetBookmarkColumns(Value);
  } else {
    FBookmarkColumns->Assign(index->GetColumns(), true);
  }
  // A primary key identifies a row by itself, while other indexes may hold equal keys, so
  // bookmarks on those need the row ID too.
  FBookmarkRowID = index->GetIndexType() != itPrimaryKey;
  FActiveIndexName = index->GetName();
  // The filter row's bookmark values belong to the previous index's columns.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TZDBCursor::SetActiveIndexName(StringView Value) {
  if (TextEqualsIgnoreCase(Value, FActiveIndexName)) return;
  int32_t number = -1;
  if (!Value.empty()) {
    const TZDBConfigObject* found = FDefinitions->Indexes.FindByName(Value, true);
    // SetActiveIndex takes a number, so the object found by name is matched by address to get its
    // place in the list.
    for (int32_t i = 0; i < FDefinitions->Indexes.GetCount(); ++i) {
      if (FDefinitions->Indexes.GetObject(i) == found) number = i;
    }
  } else {
    number = FDefinitions->Indexes.GetIndexNumberForType(itPrimaryKey);
    if (number < 0) number = FDefinitions->Indexes.GetIndexNumberForType(itPlain);
  }
  // With neither a primary key nor a plain index to fall back on, the current index stays active.
  if (number >= 0) SetActiveIndex(number);
}

// ---- column and index look-ups --------------------------------------------------------------------------

void TZDBCursor::MapDefaultTableColumns() {
  for (int32_t i = 0; i < FDefinitions->Columns.GetCount(); ++i) {
    TZDBColumn* column = FDefinitions->Columns.GetColumn(i);
    if (column->GetHidden()) continue;
    TZDBCursorColumn* shown = FCursorColumns->AddCursorColumn(column->GetName(), column);
    shown->SetDescription(column->GetDescription());
    shown->SetReadOnly(column->GetReadOnly());
  }
}

std::unique_ptr<TZDBMappedCursorColumns> TZDBCursor::GetColumnsForNames(StringView ColumnNames) {
  std::vector<String> names;
  size_t start = 0;
  // The "<=" lets a final ";" yield one more, empty name: "a;b;" gives "a", "b" and "". An empty
  // list gives a single empty name.
  while (start <= ColumnNames.size()) {
    size_t end = ColumnNames.find(u';', start);
    if (end == StringView::npos) end = ColumnNames.size();
    names.emplace_back(ColumnNames.substr(start, end - start));
    start = end + 1;
  }
  return GetColumnsForNames(names);
}

std::unique_ptr<TZDBMappedCursorColumns> TZDBCursor::GetColumnsForNames(const std::vector<String>& ColumnNames) {
  auto result = std::make_unique<TZDBMappedCursorColumns>(this);
  for (const String& name : ColumnNames) {
    // Everything up to the space character is dropped in front, tabs included; blanks after a name
    // stay part of it.
    StringView trimmed(name);
    while (!trimmed.empty() && trimmed.front() <= u' ') trimmed.remove_prefix(1);
    // A list ending in ";" names no further column.
    if (trimmed.empty() && &name == &ColumnNames.back() && ColumnNames.size() > 1) continue;
    // An empty name elsewhere, as in "a;;b", or as the only one, is looked up like any other.
    result->Add(FCursorColumns->FindByName(trimmed, true));
  }
  return result;
}

std::unique_ptr<TZDBMappedCursorColumns> TZDBCursor::GetColumnsForIndex(int32_t IndexNumber) {
  auto result = std::make_unique<TZDBMappedCursorColumns>(this);
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  // Also covers -1 with no active index, where the number is still -1 and the result stays empty.
  if (number < 0 || number >= FDefinitions->Indexes.GetCount()) return result;
  const TZDBIndexColumns& columns = FDefinitions->Indexes.GetIndex(number)->GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    const TZDBColumn* source = columns.GetIndexColumn(i)->GetSourceColumn();
    if (source != nullptr) result->Add(FCursorColumns->FindByName(source->GetName(), true));
  }
  return result;
}

TZDBIndex* TZDBCursor::GetIndexForColumns(const TZDBMappedCursorColumns& Columns, bool CaseInsensitive) {
  for (int32_t i = 0; i < FDefinitions->Indexes.GetCount(); ++i) {
    TZDBIndex* index = FDefinitions->Indexes.GetIndex(i);
    // Text indexes are passed over before their columns are looked at.
    if (index->GetIndexType() == itText) continue;
    const TZDBIndexColumns& keys = index->GetColumns();
    if (keys.GetCount() < Columns.GetCount()) continue;
    bool qualifies = true;
    for (int32_t k = 0; k < Columns.GetCount() && qualifies; ++k) {
      const TZDBIndexColumn* key = keys.GetIndexColumn(k);
      const TZDBColumn* keySource = key->GetSourceColumn();
      const TZDBColumn* given = Columns.GetCursorColumn(k)->GetSourceColumn();
      // Columns are compared by ID and in order: City, Name fits an index on City, Name, Zip but
      // not one on Name, City.
      if (keySource == nullptr || given == nullptr || keySource->GetID() != given->GetID()) {
        qualifies = false;
      } else if (given->GetDataType() == DataTypeCharacter &&
                 ((key->GetCollation() & CollationIgnoreCase) != 0) != CaseInsensitive) {
        qualifies = false;
      }
    }
    if (qualifies) return index;
  }
  return nullptr;
}

// ---- the filter step and searches -----------------------------------------------------------------------

bool TZDBCursor::SkipFilteredRows(int32_t Direction) {
  // Comes first so that the flags are fresh even when there is no filter and the method returns at
  // once.
  UpdateBoFEoF();
  if (!FOnFilterRow || FFilterRow == nullptr || GetRowCount() < 1) return true;
  bool result = true;
  auto accepted = [&] {
    // The event receives only the accept flag, so the row has to be in FFilterRow before it is
    // called.
    ReadRow(*FFilterRow);
    bool accept = true;
    FOnFilterRow(accept);
    return accept;
  };
  if (Direction <= NavigateForward) {
    // Only EoF is refreshed in this loop. If a move to the first row lands on row 1 and the filter
    // rejects rows 1 and 2, the cursor rests on row 3 with BoF still true, and the result is
    // false.
    while (!FEOF) {
      if (accepted()) return result;
      NextRow();
      FEOF = AtEoF();
      result = false;
    }
    // Skipped when the walk began at BoF, as all rows have then been tested. Otherwise a row
    // accepted here leaves EoF set: the last accepted row, past the end.
    while (!FBOF) {
      if (accepted()) return result;
      PriorRow();
      FBOF = AtBoF();
      result = false;
    }
  } else {
    while (!FBOF) {
      if (accepted()) return result;
      PriorRow();
      FBOF = AtBoF();
      result = false;
    }
    while (!FEOF) {
      if (accepted()) return result;
      NextRow();
      FEOF = AtEoF();
      result = false;
    }
  }
  // Reached only with both flags set, which marks the cursor as having no row to show.
  return result;
}

bool TZDBCursor::CurrentRowMatches(const TZDBMappedCursorColumns& Columns, const TZDBValues& Values,
                                   bool CaseInsensitive, int32_t PartialLength) {
  // Both flags set means that the filter step found no row, so there is nothing to read.
  if (FBOF && FEOF) return false;
  // A row of its own leaves the owner's filter row untouched, and it includes computed columns so
  // that these can be compared as well.
  std::unique_ptr<TZDBCursorRow> row = CreateRow(true);
  ReadRow(*row);
  TZDBMappedColumns sources;
  sources.Assign(Columns, false);
  return row->GetValues().Compare(Values, PartialLength, CaseInsensitive, sources) == 0;
}

// Returns 0 wherever a partial match makes no sense. For the values "Smith", "Jo" on an index over
// two character columns, the last value counts and the result is 2, in characters rather than
// bytes.
int32_t TZDBCursor::GetPartialLength(const TZDBValues* Values) {
  if (Values == nullptr || Values->GetCount() == 0) return 0;
  const TZDBIndex* index = GetActiveIndexObject();
  if (index == nullptr) return 0;
  const int32_t last = Values->GetCount() - 1;
  // More values than the index has columns leaves the last one without a key column.
  if (last >= index->GetColumns().GetCount()) return 0;
  const TZDBColumn* source = index->GetColumns().GetIndexColumn(last)->GetSourceColumn();
  if (source == nullptr || source->GetDataType() != DataTypeCharacter) return 0;
  const TZDBValue* value = Values->GetItem(last);
  if (value->GetNull()) return 0;
  return static_cast<int32_t>(value->GetAsString().size());
}

}  // namespace zdb
