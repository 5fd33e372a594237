#include "engine/storage/zdblocal_cursor.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/client/zdbcursorrow.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/storage/zdbfilter_navigators.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// Sets a flag for the life of a scope.
struct TFlagScope {
  bool& Flag;
  explicit TFlagScope(bool& F) : Flag(F) { Flag = true; }
  ~TFlagScope() { Flag = false; }
};

}  // namespace

// ---- life ------------------------------------------------------------------------------------------------

TZDBLocalCursor::TZDBLocalCursor(TZDBVirtualTableManager& TableManager, StringView CursorName, bool ReadOnly,
                                 bool Exclusive)
    : TZDBCursor(CursorName, TableManager.GetSessionManager().GetSettings().GetCharacterSet(), ReadOnly, Exclusive,
                 TableManager.TakeCursorDefinitions()),
      FTableManager(TableManager) {
  TZDBLocalSessionManagerBase& session = TableManager.GetSessionManager();
  session.GetCursors().AddObject(this, false);
  try {
    TableManager.GetDatabaseManager().GetCursors().SetObject(this);
    FRegistered = true;
    if (!GetDefinitionsShared()) {
      GetColumns().Assign(TableManager.GetColumns(), true);
      GetIndexes().Assign(TableManager.GetIndexes(), true);
    }
    TZDBRowsetManager* rows = TableManager.GetRowsetManager();
    if (rows == nullptr) throw EZDBRuntimeError(u"A cursor needs an open table");
    FPartsOwner = TableManager.TakeCursorPartsOwner();
    FPartsStamp = TableManager.GetDefinitionStamp();
    std::unique_ptr<TZDBLocalCursorParts> parts = TakeOwnersParts();
    if (parts && parts->RowsetNavigator && &parts->RowsetNavigator->GetRowsetManager() == rows) {
      FRowsetNavigator = std::move(parts->RowsetNavigator);
      FRowsetNavigator->MoveToCursor(*this);
    } else {
      FRowsetNavigator = std::make_unique<TZDBCursorRowsetNavigator>(*this, *rows);
    }
    if (TZDBIndexManager* indexes = TableManager.GetIndexManager()) {
      const size_t count = static_cast<size_t>(indexes->GetIndexCount());
      if (parts && parts->IndexNavigators.size() == count && parts->KeyValues.size() == count) {
        FIndexNavigators.swap(parts->IndexNavigators);
        FKeyValues.swap(parts->KeyValues);
        for (auto& navigator : FIndexNavigators) {
          if (!navigator) continue;
          if (&navigator->GetIndexManager() != indexes ||
              navigator->GetLayoutsGeneration() != indexes->GetLayoutsGeneration()) {
            navigator.reset();
          } else {
            navigator->MoveToCursor(*this);
          }
        }
      } else {
        FIndexNavigators.resize(count);
        FKeyValues.resize(count);
      }
    }
    if (FLayers.empty()) PushFilterLayer();
    FPartsHolder = std::move(parts);
    FUpdateCounter = TableManager.GetUpdateCounter();
  } catch (...) {
    TableManager.GetDatabaseManager().GetCursors().ClearObject(this);
    session.GetCursors().RemoveObject(this, false);
    throw;
  }
}

TZDBLocalCursor::~TZDBLocalCursor() {
  // The rows still out are freed for good when they go; the one kept goes now.
  if (FRowHome) *FRowHome = nullptr;
  DropSpareRow();
  if (FRegistered) {
    FTableManager.GetDatabaseManager().GetCursors().ClearObject(this);
    FTableManager.GetSessionManager().GetCursors().RemoveObject(this, false);
    FRegistered = false;
  }
  try {
    ResetCursor();
  } catch (const std::exception& e) {
    // A destructor cannot raise: the failure goes to the session's log only.
    try {
      LogFailure(e, ZDB_FUNCTION_CURSOR_DESTROY);
    } catch (...) {
    }
  }
}

TZDBCursorIndexNavigator& TZDBLocalCursor::GetIndexNavigator(int32_t IndexNumber) const {
  std::unique_ptr<TZDBCursorIndexNavigator>& slot = FIndexNavigators[static_cast<size_t>(IndexNumber)];
  FIndexNavigatorsUsed = true;
  if (!slot) {
    TZDBIndexManager* indexes = FTableManager.GetIndexManager();
    if (indexes == nullptr) throw EZDBRuntimeError(u"A cursor needs an open table");
    // A new navigator selects its index in the shared index manager: the index selected for a walk
    // under way stays selected.
    const int32_t selected = indexes->GetIndexNumber();
    slot = std::make_unique<TZDBCursorIndexNavigator>(const_cast<TZDBLocalCursor&>(*this), *indexes, IndexNumber);
    indexes->SetIndexNumber(selected);
  }
  return *slot;
}

void TZDBLocalCursor::ResetCursor() {
  if (FReset || FResetting) return;
  // Released last, once nothing of the cursor reads through it any more.
  std::shared_ptr<void> kept = std::move(FKeptUntilReset);
  TFlagScope resetting(FResetting);
  struct TDone {
    bool& Reset;
    ~TDone() { Reset = true; }
  } done{FReset};
  FSynchronizeRow.reset();
  // The caching cursor belongs to the cache's own session; this cursor only owns the object.
  FCachedUpdatesCursor.reset();
  std::exception_ptr first;
  auto step = [&](auto&& Work) {
    try {
      Work();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  step([&] { UnlockAllRows(); });
  step([&] { ReleaseReadLock(); });
  FKeptQueryFilter.reset();
  // Parts are left as a plain park leaves them.
  step([&] { SettleKeptPoint(); });
  step([&] { LeaveParts(); });
  FLayers.clear();
  FFilterBitmap.ClearBits();
  FIndexNavigators.clear();
  for (auto& key : FKeyValues)
    if (key) key->DeleteAll();
  FKeyValues.clear();
  FRowsetNavigator.reset();
  FRestrictedKeyValues.reset();
  // The table first: the result table of a view goes when its view closes.
  step([&] { FTableManager.Close(false, true, true); });
  std::vector<TZDBVirtualTableManager*> views;
  views.swap(FViewManagers);
  for (TZDBVirtualTableManager* view : views) step([&] { view->Close(false, true, true); });
  if (first) std::rethrow_exception(first);
}

std::unique_ptr<TZDBLocalCursorParts> TZDBLocalCursor::TakeOwnersParts() {
  std::shared_ptr<TZDBCursorPartsOwner> owner = FPartsOwner.lock();
  if (!owner) return nullptr;
  std::unique_ptr<TZDBLocalCursorParts> parts = FTableManager.TakeCursorParts(*owner);
  if (!parts || !parts->Layer) return parts;
  TZDBCursorFilterLayer& layer = *parts->Layer;
  layer.ActiveIndex = GetActiveIndex();
  layer.QueryFilters->MoveToCursor(*this);
  layer.UserFilters->MoveToCursor(*this);
  // Out of the list until AddQueryFilter takes it up again: until then the layer is a new one.
  FKeptQueryFilter = layer.QueryFilters->TakeOnly();
  FLayers.push_back(std::move(parts->Layer));
  return parts;
}

bool TZDBLocalCursor::LayersLikeNew() const {
  if (FStatic || FLayers.size() != 1) return false;
  const TZDBCursorFilterLayer& layer = *FLayers.front();
  // A list that gave handles to filters since gone would give the next ones other handles than a
  // new list gives.
  const int32_t queryFilters = layer.QueryFilters->GetCount();
  return !layer.RangeFilter.GetActive() && !layer.SeqRange && layer.UserFilters->GetCount() == 0 &&
         layer.UserFilters->GetLastHandle() == 0 && queryFilters <= 1 &&
         layer.QueryFilters->GetLastHandle() == queryFilters &&
         (queryFilters == 0 || ExactOrDynamicCast<TZDBQueryFilter>(&layer.QueryFilters->GetFilter(0)) != nullptr);
}

void TZDBLocalCursor::RenewParts() {
  TZDBCursorFilterLayer& layer = *FLayers.front();
  // The ranges as a new layer's: none, and no key lists prepared for an index.
  layer.SeqRangeFilter.Deactivate();
  layer.BoundRangeFilter.SetActive(false);
  layer.ExprRangeFilter.Deactivate();
  layer.EqualitySpanIndex = -1;
  layer.RangeFilter.Unprepare();
  layer.BoundRangeFilter.Unprepare();
  layer.ExprRangeFilter.Unprepare();
  // The navigators without a position, the key buffers empty (they point into rows that go).
  FIndexPositionOwed = false;
  if (FRowsetNavigator) {
    FRowsetNavigator->ResetPosition();
    FRowsetNavigator->SetBoF(false);
    FRowsetNavigator->SetEoF(false);
  }
  if (FIndexNavigatorsUsed) {
    for (auto& navigator : FIndexNavigators)
      if (navigator) navigator->Renew();
    FIndexNavigatorsUsed = false;
  }
  for (auto& key : FKeyValues)
    if (key) key->DeleteAll();
}

void TZDBLocalCursor::LeaveParts() {
  std::shared_ptr<TZDBCursorPartsOwner> owner = FPartsOwner.lock();
  FPartsOwner.reset();
  if (!owner || FPartsStamp != FTableManager.GetDefinitionStamp() || !LayersLikeNew()) return;
  RenewParts();
  std::unique_ptr<TZDBLocalCursorParts> parts = std::move(FPartsHolder);
  if (!parts) parts = std::make_unique<TZDBLocalCursorParts>();
  parts->Layer = std::move(FLayers.front());
  FLayers.clear();
  parts->RowsetNavigator = std::move(FRowsetNavigator);
  parts->IndexNavigators.swap(FIndexNavigators);
  FIndexNavigators.clear();
  parts->KeyValues.swap(FKeyValues);
  FKeyValues.clear();
  FTableManager.KeepCursorParts(*owner, std::move(parts));
}

// ---- kept for the next execution ------------------------------------------------------------------------

void TZDBLocalCursor::operator delete(TZDBLocalCursor* Cursor, std::destroying_delete_t) {
  TZDBCursorRecycler* recycler = Cursor->FRecycler;
  Cursor->FRecycler = nullptr;
  if (recycler != nullptr && recycler->TakeBack(*Cursor)) return;
  void* memory = dynamic_cast<void*>(Cursor);
  Cursor->~TZDBLocalCursor();
  ::operator delete(memory);
}

namespace {

// A row of a local cursor, which comes back to the cursor when freed (see TZDBLocalCursor::CreateRow).
// It keeps what its values took from the columns as they were made and cannot show again: where
// each value's slot lies, how long it is, and whether it has one.
class TZDBLocalCursorRow final : public TZDBCursorRow {
 public:
  struct TSlot {
    int32_t Offset;
    int32_t Size;
    bool Computed;
  };

  TZDBLocalCursorRow(TZDBLocalCursor& Owner, std::shared_ptr<TZDBLocalCursor*> Home)
      : TZDBCursorRow(&Owner, false), FHome(std::move(Home)) {
    const TZDBColumns& columns = *GetValues().GetColumns();
    FSlots.reserve(static_cast<size_t>(columns.GetCount()));
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      const TZDBColumn* column = columns.GetColumn(i);
      FSlots.push_back({column->GetRowOffset(), column->GetRowsetSize(), column->GetComputed()});
    }
  }

  static void operator delete(TZDBLocalCursorRow* Row, std::destroying_delete_t) {
    TZDBLocalCursor* home = Row->FHome ? *Row->FHome : nullptr;
    if (home != nullptr && home->TakeRowBack(*Row)) return;
    Row->~TZDBLocalCursorRow();
    ::operator delete(Row);
  }

  // Its values are those a row made now for Cursor would have: of the same columns, each as it was.
  bool Fits(const TZDBLocalCursor& Cursor) {
    const TZDBColumns& columns = Cursor.GetColumns();
    TZDBCursorRowValues& values = GetValues();
    if (values.GetColumns() != &columns || values.GetBufferStream() != &GetBufferStream() ||
        values.GetCount() != columns.GetCount() ||
        static_cast<size_t>(columns.GetCount()) != FSlots.size() ||
        GetBufferStream().GetSize() != columns.GetRowsetRowSize() ||
        GetBufferStream().GetCharacterSet() != Cursor.GetCharacterSet())
      return false;
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      const TZDBColumn* column = columns.GetColumn(i);
      const TZDBRowValue* value = values.GetRowValue(i);
      const TSlot& slot = FSlots[static_cast<size_t>(i)];
      if (value->GetColumn() != column || value->GetDataType() != column->GetDataType() ||
          value->GetSubType() != column->GetSubType() || value->GetScale() != column->GetScale() ||
          value->GetOriginalCollation() != column->GetCollation() || slot.Offset != column->GetRowOffset() ||
          slot.Size != column->GetRowsetSize() || slot.Computed != column->GetComputed())
        return false;
    }
    return true;
  }

  // Back to a new row's state.
  void Renew() {
    SetNumber(0);
    SetStatus(0);
    SetVersion(0);
    SetUpdateCounter(0);
    SetInternalCounter(0);
    TZDBCursorRowValues& values = GetValues();
    values.Clear();
    // A reset keeps the mark it clears as the last one: the second clears that too.
    values.Reset();
    for (int32_t i = 0; i < values.GetCount(); ++i) {
      TZDBRowValue* value = values.GetRowValue(i);
      if (value->GetCollation() != value->GetOriginalCollation()) value->ResetCollation();
    }
    GetBufferStream().SetPosition(0);
    GetKeyValues().DeleteAll();
    ResetBookmarkValues();
  }

  // Freed for good when it next goes.
  void Leave() { FHome.reset(); }

 private:
  std::shared_ptr<TZDBLocalCursor*> FHome;
  std::vector<TSlot> FSlots;
};

}  // namespace

std::unique_ptr<TZDBCursorRow> TZDBLocalCursor::CreateRow(bool CreateComputedColumns) {
  if (CreateComputedColumns) return TZDBCursor::CreateRow(true);
  if (FSpareRow) {
    auto& spare = static_cast<TZDBLocalCursorRow&>(*FSpareRow);
    if (spare.Fits(*this)) {
      try {
        spare.Renew();
        return std::move(FSpareRow);
      } catch (...) {
      }
    }
    DropSpareRow();
  }
  if (!FRowHome) FRowHome = std::make_shared<TZDBLocalCursor*>(this);
  return std::make_unique<TZDBLocalCursorRow>(*this, FRowHome);
}

bool TZDBLocalCursor::TakeRowBack(TZDBCursorRow& Row) noexcept {
  if (FSpareRow || Row.GetCursor() != this) return false;
  FSpareRow.reset(&Row);
  return true;
}

void TZDBLocalCursor::DropSpareRow() noexcept {
  if (!FSpareRow) return;
  static_cast<TZDBLocalCursorRow&>(*FSpareRow).Leave();
  FSpareRow.reset();
}

bool TZDBLocalCursor::Park(bool KeepPoint) {
  TZDBLocalSessionManagerBase& session = FTableManager.GetSessionManager();
  TZDBLocalDatabaseManagerBase& database = FTableManager.GetDatabaseManager();
  if (!FRegistered || FReset || FResetting || FHoldReadLock || FCachedUpdatesCursor || FSynchronizeRow ||
      FRestrictedKey || FKeptUntilReset || FRowLocks->GetCount() != 0 ||
      !FRowsetNavigator || FRowsToRead != 1 || FOnFilterRow || FFilterRow != nullptr ||
      FPartsStamp != FTableManager.GetDefinitionStamp() || session.GetCursors().GetFreeing() ||
      database.GetCursors().GetFreeing() || !LayersLikeNew())
    return false;
  try {
    ReleaseReadLock();
  } catch (...) {
    return false;
  }
  database.GetCursors().ClearObject(this);
  session.GetCursors().RemoveObject(this, false);
  FRegistered = false;
  // A look-up made again for the next key where it stands: renewing what it set up now would only
  // have it set up again. Whether it is one is asked when it is taken up, which settles it otherwise.
  TZDBLocalFilters& filters = *FLayers.front()->QueryFilters;
  FPointKept = KeepPoint && filters.GetCount() == 1 && filters.GetFilter(0).GetActive();
  if (!FPointKept) SettleParked();
  return true;
}

void TZDBLocalCursor::SettleKeptPoint() {
  if (FPointKept) SettleParked();
}

void TZDBLocalCursor::SettleParked() {
  FPointKept = false;
  RenewParts();
  TZDBLocalFilters& filters = *FLayers.front()->QueryFilters;
  // The query's next execution places its filter over the same tree again: left in the list at rest,
  // it is taken up there when that would change nothing (see AddQueryFilter), and taken out first
  // otherwise, as the filter of a cursor made from left parts is.
  if (filters.GetCount() == 1) {
    static_cast<TZDBQueryFilter&>(filters.GetFilter(0)).Rest();
    FQueryFilterAtRest = true;
  }
  FFilterBitmap.ClearBits();
  FFilterRowCount = 0;
  FActiveFilters = false;
  FBOF = false;
  FEOF = false;
}

bool TZDBLocalCursor::Unpark(bool KeepPoint) {
  if (&FRowsetNavigator->GetRowsetManager() != FTableManager.GetRowsetManager()) return false;
  TZDBIndexManager* indexes = FTableManager.GetIndexManager();
  if (indexes != nullptr && FIndexNavigators.size() != static_cast<size_t>(indexes->GetIndexCount())) return false;
  if (!KeepPoint) SettleKeptPoint();
  TZDBLocalSessionManagerBase& session = FTableManager.GetSessionManager();
  session.GetCursors().AddObject(this, false);
  try {
    FTableManager.GetDatabaseManager().GetCursors().SetObject(this);
  } catch (...) {
    session.GetCursors().RemoveObject(this, false);
    throw;
  }
  FRegistered = true;
  // An index whose layout changed meanwhile gets a new navigator at its next use.
  for (auto& navigator : FIndexNavigators)
    if (navigator && (&navigator->GetIndexManager() != indexes ||
                      navigator->GetLayoutsGeneration() != indexes->GetLayoutsGeneration()))
      navigator.reset();
  FUserFilterExecutionTime = 0;
  FUpdateCounter = FTableManager.GetUpdateCounter();
  return true;
}

// ---- shared machinery ------------------------------------------------------------------------------------

void TZDBLocalCursor::ReleaseReadLock() {
  // An export holds the read lock across its moves and releases it itself.
  if (!FHoldReadLock) FTableManager.UnlockObject(ltRead);
}

void TZDBLocalCursor::LogFailure(const std::exception& Error, int32_t FunctionCode) {
  FTableManager.GetSessionManager().LogException(Error, FunctionCode);
}

bool TZDBLocalCursor::PessimisticLocks() const {
  return FTableManager.GetSessionManager().RowLockProtocol == rpPessimistic;
}

bool TZDBLocalCursor::DetectChanges(bool Force, bool BeforeReads, bool Look) {
  if (FStatic) return false;
  // The table manager refreshes what another process wrote (and takes the read lock, released at
  // the end of the operation), so that its update counter is current.
  if (Look && BeforeReads) {
    FTableManager.CheckForChangesBeforeReads(false);
  } else if (Look) {
    FTableManager.CheckForChanges(false);
  }
  const int32_t counter = FTableManager.GetUpdateCounter();
  if (!Force && counter == FUpdateCounter) return false;
  FUpdateCounter = counter;
  RefreshFilters();
  return true;
}

void TZDBLocalCursor::RepositionNavigator() {
  bool found = false;
  do {
    found = false;
    const int32_t number = FRowsetNavigator->GetRowNumber();
    if (number < 1) {
      FRowsetNavigator->ResetPosition();
      FRowsetNavigator->SetBoF(true);
      FRowsetNavigator->SetEoF(true);
    } else {
      FRowsetNavigator->GotoNumber(number, 0, found);
    }
    if (found) DetectChanges(false);
  } while (found);
}

void TZDBLocalCursor::RepositionAndSettle(bool Written) {
  // The row the cursor wrote a moment before is in the cache as the navigator holds it (see
  // TakeWrittenRow): in physical order, looking it up again found the same row, at every changed row
  // of an UPDATE or DELETE.
  if (!(Written && GetActiveIndex() < 0 && FRowsetNavigator->HoldsCachedRow())) RepositionNavigator();
  if (GetActiveIndex() >= 0) return;
  // In physical order the slot may no longer hold a visible row (deleted, filtered out): the next
  // visible row takes its place. Next and Prior do without this, stepping from the slot itself.
  bool found = false;
  do {
    found = false;
    bool stop = false;
    const int32_t number = FRowsetNavigator->GetRowNumber();
    if (number >= 1 && !FRowsetNavigator->CheckRow(number, NavigateForward, stop)) {
      FRowsetNavigator->ValidatePosition(NavigateForward, found);
    }
    if (found) {
      DetectChanges(false);
      RepositionNavigator();
    }
  } while (found);
}

void TZDBLocalCursor::GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (RowNumber <= 0) {
    FRowsetNavigator->ResetPosition();
    FRowsetNavigator->SetBoF(true);
    FRowsetNavigator->SetEoF(true);
    return;
  }
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) DetectChanges(false);
}

int32_t TZDBLocalCursor::GetReadAhead(int32_t, int32_t, int32_t MaxBits) { return MaxBits; }

int32_t TZDBLocalCursor::GetRowCount() {
  return GetFiltersInEffect() ? FFilterRowCount : FTableManager.GetRowCount();
}

// ---- errors ----------------------------------------------------------------------------------------------

void TZDBLocalCursor::CursorStreamError(StringView Message) const {
  throw EZDBException(ZDB_ERROR_CURSOR_STREAM, SubstituteArgs(ZDB_MSG_CURSOR_STREAM, {Message}));
}

void TZDBLocalCursor::ViewNestingError(StringView ViewName) const {
  const String detail = SubstituteArgs(ZDB_DETAIL_VIEW_NESTING, {IntToText(ZDB_MAX_VIEW_NESTING)});
  throw EZDBException(ZDB_ERROR_VIEW, SubstituteArgs(ZDB_MSG_VIEW, {ViewName, StringView(detail)}));
}

void TZDBLocalCursor::ConstraintError() const {
  throw EZDBException(ZDB_ERROR_CURSOR_CONDITION, String(ZDB_MSG_CURSOR_CONDITION));
}

void TZDBLocalCursor::LocateError(StringView Message) const {
  throw EZDBException(ZDB_ERROR_LOCATE, SubstituteArgs(ZDB_MSG_LOCATE, {Message}));
}

// ---- filters ---------------------------------------------------------------------------------------------

bool TZDBLocalCursor::IsRowInFilter(int32_t RowNumber) {
  if (!GetFiltersInEffect()) return true;
  return RowNumber >= 1 && RowNumber <= FFilterBitmap.GetBitCount() && FFilterBitmap.BitSet(RowNumber);
}

bool TZDBLocalCursor::RowPassesFilters(TZDBRowValues& RowValues) {
  if (!GetFiltersInEffect()) return true;
  for (auto& layer : FLayers) {
    if (!layer->QueryFilters->CheckRow(RowValues)) return false;
  }
  for (auto& layer : FLayers) {
    TZDBRangeFilter& range = layer->RangeFilter;
    if (range.GetActive() && !CheckRangeFilter(range, RowValues, range.GetIndexNumber())) return false;
    if (!layer->UserFilters->CheckRow(RowValues)) return false;
  }
  return true;
}

bool TZDBLocalCursor::CheckRangeFilter(TZDBRangeFilter&, TZDBRowValues&, int32_t) { return false; }

void TZDBLocalCursor::UpdateActiveFilters() {
  FActiveFilters = false;
  for (auto it = FLayers.rbegin(); it != FLayers.rend() && !FActiveFilters; ++it) {
    const TZDBCursorFilterLayer& layer = **it;
    if (layer.RangeFilter.GetActive() || layer.SeqRange || layer.QueryFilters->GetActive() ||
        layer.UserFilters->GetActive()) {
      FActiveFilters = true;
    }
  }
}

int32_t TZDBLocalCursor::BuildFilters() {
  ++FFilterBuilds;
  DeactivateDerivedRanges();
  FFilterBitmap.SetBitCount(FTableManager.GetPhysicalRowCount());
  if (!GetFiltersInEffect()) return FFilterRowCount;
  TZDBIndexManager* indexes = FTableManager.GetIndexManager();
  const int32_t bits = FFilterBitmap.GetBitCount();
  bool assigned = false;
  // The number of rows in the filter bitmap as it stands, when counted since its last change: the
  // span's test counts them, and the count at the end is the same when nothing changed the bitmap since.
  int32_t counted = -1;
  auto combine = [&](const TZDBSparseBitmap& Bitmap) {
    counted = -1;
    if (!assigned) {
      FFilterBitmap.Assign(Bitmap);
      FFilterBitmap.SetBitCount(bits);
      assigned = true;
    } else {
      FFilterBitmap.AndBits(Bitmap);
    }
  };
  for (auto& layer : FLayers) {
    bool foundExpr = false;
    layer->QueryFilters->Build(FFilterBitmap, assigned, foundExpr);
    layer->UserFilters->Build(FFilterBitmap, assigned, foundExpr);
    counted = -1;
    // Few rows left by the expressions: their key span spares index walks the keys around them.
    if (assigned && foundExpr && bits > 0 && GetActiveIndex() >= 0) {
      counted = FFilterBitmap.TotalBitsSet();
      if (static_cast<int64_t>(counted) * 100 / bits <= 1) BuildExprRange(*layer, counted > 0);
    }
    TZDBRangeFilter& range = layer->RangeFilter;
    if (range.GetActive()) {
      range.GetBitmap().SetBitCount(bits);
      combine(range.GetBitmap());
      // The range also bounds index navigation in this layer.
      layer->BoundRangeFilter.SetActive(true);
    }
    if (layer->SeqRange && indexes != nullptr) {
      layer->SeqRangeFilter.Evaluate(*indexes, bits);
      combine(layer->SeqRangeFilter.GetBitmap());
    }
  }
  if (!assigned) {
    // Static with no filter: every row number up to the count.
    FFilterBitmap.ClearBits();
    FFilterBitmap.SetBitCount(bits);
    FFilterBitmap.SetBits();
  }
  FFilterRowCount = counted >= 0 ? counted : FFilterBitmap.TotalBitsSet();
  return FFilterRowCount;
}

bool TZDBLocalCursor::FiltersAlone(const TZDBCursorFilterLayer& Layer, const TZDBLocalFilter& Filter) const {
  return !FStatic && FLayers.size() == 1 && Layer.QueryFilters->GetCount() == 1 &&
         &Layer.QueryFilters->GetFilter(0) == &Filter && !Layer.UserFilters->GetActive() &&
         !Layer.RangeFilter.GetActive() && !Layer.SeqRange;
}

void TZDBLocalCursor::BuildFiltersAlone(TZDBCursorFilterLayer& Layer, TZDBLocalFilter& Filter) {
  // BuildFilters over the one layer whose one filter is active, the rest of it as that build does.
  ++FFilterBuilds;
  DeactivateDerivedRanges();
  const int32_t bits = FTableManager.GetPhysicalRowCount();
  FFilterBitmap.Assign(Filter.GetBitmap());
  FFilterBitmap.SetBitCount(bits);
  const int32_t counted = FFilterBitmap.TotalBitsSet();
  if (bits > 0 && GetActiveIndex() >= 0 && static_cast<int64_t>(counted) * 100 / bits <= 1)
    BuildExprRange(Layer, counted > 0);
  FFilterRowCount = counted;
}

void TZDBLocalCursor::BuildFilterOfOneRow(TZDBCursorFilterLayer& Layer, TZDBLocalFilter& Filter, int32_t Row) {
  ++FFilterBuilds;
  DeactivateDerivedRanges();
  const int32_t bits = FTableManager.GetPhysicalRowCount();
  const int32_t counted = Row > 0 && Row <= bits ? 1 : 0;
  FFilterBitmap.ClearBits();
  FFilterBitmap.SetBitCount(bits);
  if (counted > 0) FFilterBitmap.SetBit(Row);
  FFilterRowCount = counted;
  const int32_t index = GetActiveIndex();
  if (bits <= 0 || index < 0 || static_cast<int64_t>(counted) * 100 / bits > 1) return;
  // BuildExprRange's span where the filter's own walk of the active index made its bitmap: the one
  // row equals its key (the filter is the layer's one active filter, its key the layer's).
  TZDBIndexManager* indexes = FTableManager.GetIndexManager();
  const TZDBIndexKeyValues* key = Filter.GetEqualityKey(index);
  if (key != nullptr && key->GetRowID() == 0 && indexes != nullptr && FTableManager.GetRowsetManager() != nullptr &&
      index < indexes->GetIndexCount()) {
    const TZDBIndexLayout& layout = indexes->GetLayout(index);
    if (layout.Index != nullptr && !layout.TextIndex) {
      if (counted > 0) Layer.EqualitySpanIndex = index;
      return;
    }
  }
  BuildExprRange(Layer, counted > 0);
}

void TZDBLocalCursor::DeactivateDerivedRanges() {
  for (auto& layer : FLayers) {
    layer->SeqRangeFilter.Deactivate();
    layer->BoundRangeFilter.SetActive(false);
    layer->ExprRangeFilter.Deactivate();
    layer->EqualitySpanIndex = -1;
  }
}

bool TZDBLocalCursor::BuildFiltersFrom(TZDBLocalFilter& Few) {
  // Past this many rows a copy of the tree costs no more than the tests.
  constexpr size_t MaxRows = 64;
  if (FStatic || !Few.GetActive()) return false;
  // True when Fn is for every active filter of every layer but Few.
  auto everyOther = [&](auto&& Fn) {
    for (const auto& layer : FLayers) {
      for (const TZDBLocalFilters* filters : {layer->QueryFilters.get(), layer->UserFilters.get()}) {
        for (int32_t i = 0; i < filters->GetCount(); ++i) {
          TZDBLocalFilter& other = filters->GetFilter(i);
          if (&other != &Few && other.GetActive() && !Fn(other)) return false;
        }
      }
    }
    return true;
  };
  for (const auto& layer : FLayers)
    if (layer->RangeFilter.GetActive() || layer->SeqRange) return false;
  // Alone, Few's tree is copied over the one it left last time, which keeps the nodes both use: the
  // question is asked first, as it is the answer for most joins.
  if (everyOther([](TZDBLocalFilter&) { return false; }) || GetActiveIndex() >= 0) return false;
  const int32_t bits = FTableManager.GetPhysicalRowCount();
  const TZDBSparseBitmap& own = Few.GetBitmap();
  const int32_t level = own.GetRootLevel();
  // An intersection with a tree of another height is empty: the whole build says so.
  if (!everyOther([level](TZDBLocalFilter& Other) { return Other.GetBitmap().GetRootLevel() == level; }))
    return false;
  if (FFilterBitmap.GetRootLevel() != level) return false;
  FFewRows.clear();
  int32_t number = 0;
  while (own.NextBitSet(number) && number <= bits) {
    if (FFewRows.size() == MaxRows) return false;
    FFewRows.push_back(number);
  }
  ++FFilterBuilds;
  DeactivateDerivedRanges();
  size_t kept = 0;
  for (const int32_t row : FFewRows)
    if (everyOther([row](TZDBLocalFilter& Other) { return Other.GetBitmap().BitSet(row); })) FFewRows[kept++] = row;
  FFewRows.resize(kept);
  // The rows of the last build make way for the new ones bit by bit, the new ones set first: a tree
  // emptied and filled again would free and make its nodes anew, while consecutive driver rows mostly
  // select rows under the same leaf.
  FOldRows.clear();
  number = 0;
  bool few = true;
  while (FFilterBitmap.NextBitSet(number)) {
    if (FOldRows.size() == MaxRows) {
      few = false;
      break;
    }
    FOldRows.push_back(number);
  }
  if (!few) FFilterBitmap.ClearBits();
  FFilterBitmap.SetBitCount(bits);
  for (const int32_t row : FFewRows) FFilterBitmap.SetBit(row);
  if (few) {
    for (const int32_t row : FOldRows)
      if (!std::binary_search(FFewRows.begin(), FFewRows.end(), row)) FFilterBitmap.ClearBit(row);
  }
  FFilterRowCount = static_cast<int32_t>(kept);
  return true;
}

void TZDBLocalCursor::BuildExprRange(TZDBCursorFilterLayer& Layer, bool RowsLeft) {
  TZDBIndexManager* indexes = FTableManager.GetIndexManager();
  TZDBRowsetManager* rows = FTableManager.GetRowsetManager();
  const int32_t index = GetActiveIndex();
  if (indexes == nullptr || rows == nullptr || index >= indexes->GetIndexCount()) return;
  const TZDBIndexLayout& layout = indexes->GetLayout(index);
  if (layout.Index == nullptr || layout.TextIndex) return;
  // A filter of the layer that an equality walk of this index made: each row left equals its key by
  // value, which is the span without reading the rows back (a key of fewer values than the index
  // holds spans every entry that starts with them). The key is the filter's, compared by value only.
  if (EqualityKeyOf(Layer, index) != nullptr) {
    if (RowsLeft) Layer.EqualitySpanIndex = index;
    return;
  }
  TZDBRangeFilter& span = PrepareRangeFilter(Layer.ExprRangeFilter, index);
  TZDBContainedIndexKeyValues& low = *span.GetStartKeyValues();
  TZDBContainedIndexKeyValues& high = *span.GetEndKeyValues();
  bool found = false;
  TZDBFilterRowsetNavigator walk(*rows, GetCharacterSet());
  walk.VisitRows(FFilterBitmap, [&](TZDBRowValues& Values) {
    TZDBIndexKeyValues& key = BuildIndexKey(Values, index);
    if (!found || low.Compare(key, 0, false) > 0) low.Assign(key);
    if (!found || high.Compare(key, 0, false) < 0) high.Assign(key);
    found = true;
  });
  if (!found) return;
  // Both ends by value only: every entry with an equal key lies inside the span. The span selects no
  // rows of its own (the filter bitmap does): its bitmap stays empty.
  low.SetRowID(0);
  high.SetRowID(0);
  span.SetActive(true);
}

bool TZDBLocalCursor::GetNavigationBounds(const TZDBKeyValues*& Start, const TZDBKeyValues*& End) {
  Start = End = nullptr;
  const int32_t index = GetActiveIndex();
  if (FLayers.empty() || index < 0) return false;
  TZDBCursorFilterLayer& top = GetTopLayer();
  const TZDBRangeFilter* range = nullptr;
  if (GetRangeInEffect()) {
    range = &top.RangeFilter;
  } else if (FStatic) {
    return false;
  } else if (top.EqualitySpanIndex == index) {
    Start = End = EqualityKeyOf(top, index);
    return Start != nullptr;
  } else {
    const TZDBRangeFilter& span = top.ExprRangeFilter;
    if (!span.GetActive() || !span.GetPrepared() || span.GetIndexNumber() != index) return false;
    range = &span;
  }
  Start = range->GetStartKeyValues();
  End = range->GetEndKeyValues();
  return true;
}

const TZDBIndexKeyValues* TZDBLocalCursor::EqualityKeyOf(const TZDBCursorFilterLayer& Layer, int32_t IndexNumber) {
  const TZDBIndexKeyValues* key = Layer.QueryFilters->GetEqualityKey(IndexNumber);
  if (key == nullptr) key = Layer.UserFilters->GetEqualityKey(IndexNumber);
  // A span compares by value only.
  return key != nullptr && key->GetRowID() == 0 ? key : nullptr;
}

void TZDBLocalCursor::RefreshFilters() {
  if (!GetFiltersInEffect()) return;
  const int32_t bits = FTableManager.GetPhysicalRowCount();
  FFilterBitmap.SetBitCount(bits);
  if (TZDBIndexManager* indexes = FTableManager.GetIndexManager()) {
    for (auto& layer : FLayers) {
      if (layer->RangeFilter.GetActive()) layer->RangeFilter.Evaluate(*indexes, bits);
    }
  }
  try {
    for (auto& layer : FLayers) {
      layer->QueryFilters->EvaluateFrom(0, bits, layer->ActiveIndex);
      layer->UserFilters->EvaluateFrom(0, bits, layer->ActiveIndex);
    }
  } catch (...) {
    // The filter that failed is inactive now: the bitmap shows what the remaining filters allow.
    UpdateActiveFilters();
    BuildFilters();
    throw;
  }
  BuildFilters();
}

void TZDBLocalCursor::UpdateFilterBitmaps(int32_t RowNumber, int32_t Status, TZDBRowValues& RowValues) {
  if (FStatic) {
    // The rows seen when the static mode began stay the rows walked, less those this cursor deleted
    // since: no move reads their free slots again. Settling after the last row of a walk that
    // deleted its rows stepped back over every one of them.
    if (Status == TZDBRowsetRow::StatusFree && RowNumber >= 1 && RowNumber <= FFilterBitmap.GetBitCount())
      FFilterBitmap.ClearBit(RowNumber);
    return;
  }
  const int32_t bits = FTableManager.GetPhysicalRowCount();
  FFilterBitmap.SetBitCount(bits);
  if (!GetFiltersInEffect()) return;
  for (auto& layer : FLayers) {
    if (Status == TZDBRowsetRow::StatusFree) {
      layer->QueryFilters->DeleteRow(RowNumber);
      layer->UserFilters->DeleteRow(RowNumber);
    } else {
      layer->QueryFilters->ValidateRow(RowNumber, RowValues);
      layer->UserFilters->ValidateRow(RowNumber, RowValues);
    }
    TZDBRangeFilter& range = layer->RangeFilter;
    if (!range.GetActive()) continue;
    TZDBSparseBitmap& bitmap = range.GetBitmap();
    if (bitmap.GetBitCount() < RowNumber) bitmap.SetBitCount(RowNumber);
    if (Status != TZDBRowsetRow::StatusFree && CheckRangeFilter(range, RowValues, range.GetIndexNumber())) {
      bitmap.SetBit(RowNumber);
    } else {
      bitmap.ClearBit(RowNumber);
    }
  }
  BuildFilters();
}

void TZDBLocalCursor::CheckConstraint(TZDBRowValues& RowValues) {
  if (FConstrained && !RowPassesFilters(RowValues)) ConstraintError();
}

TZDBRangeFilter& TZDBLocalCursor::PrepareRangeFilter(TZDBRangeFilter& Filter, int32_t IndexNumber) {
  TZDBIndexManager* indexes = FTableManager.GetIndexManager();
  if (indexes == nullptr || IndexNumber < 0 || IndexNumber >= indexes->GetIndexCount()) {
    throw EZDBException(ZDB_ERROR_CURSOR, SubstituteArgs(ZDB_MSG_CURSOR, {StringView(FName), u"No active index"}));
  }
  Filter.Prepare(indexes->GetLayout(IndexNumber), IndexNumber, GetCharacterSet());
  return Filter;
}

void TZDBLocalCursor::FiltersChanged() {
  UpdateActiveFilters();
  BuildFilters();
  RepositionAndSettle();
}

// ---- navigation ------------------------------------------------------------------------------------------

void TZDBLocalCursor::MoveToEnd(bool Last, bool Detect) {
  ChangeLoop(
      Last ? ZDB_FUNCTION_CURSOR_LAST : ZDB_FUNCTION_CURSOR_FIRST, Last ? NavigateBackward : NavigateForward, Detect,
      [&](bool& Found) {
        if (Last) {
          FRowsetNavigator->Last(Found);
        } else {
          FRowsetNavigator->First(Found);
        }
      },
      true);
}

void TZDBLocalCursor::NextRow() {
  Guarded(ZDB_FUNCTION_CURSOR_NEXT, [&] {
    if (DetectChanges(false, true)) RepositionNavigator();
    bool found = false;
    do {
      FRowsetNavigator->Next(found);
      if (found) DetectChanges(false);
    } while (found);
  });
}

void TZDBLocalCursor::PriorRow() {
  Guarded(ZDB_FUNCTION_CURSOR_PRIOR, [&] {
    if (DetectChanges(false, true)) RepositionNavigator();
    bool found = false;
    do {
      FRowsetNavigator->Prior(found);
      if (found) DetectChanges(false);
    } while (found);
  });
}

void TZDBLocalCursor::Next() {
  NextRow();
  SkipFilteredRows(NavigateForward);
}

void TZDBLocalCursor::Prior() {
  PriorRow();
  SkipFilteredRows(NavigateBackward);
}

void TZDBLocalCursor::SetRowNumber(int32_t Value) {
  ChangeLoop(ZDB_FUNCTION_CURSOR_ROW_NUMBER, 0, false,
             [&](bool& Found) { FRowsetNavigator->GotoNumber(Value, NavigateForward, Found); });
}

void TZDBLocalCursor::SetToSequenceNumber(int32_t Value) {
  ChangeLoop(ZDB_FUNCTION_CURSOR_SEQUENCE_NUMBER, 0, true,
             [&](bool& Found) { FRowsetNavigator->GotoSequenceNumber(Value, Found); });
}

void TZDBLocalCursor::SetToRowValues(TZDBRowValues& Values) {
  ChangeLoop(ZDB_FUNCTION_CURSOR_ROW_VALUES, 0, true, [&](bool& Found) {
    FRowsetNavigator->Search(Values, 0, false, Found);
    if (!Found) GotoRowNumber(FRowsetNavigator->GetRowNumber(), 0, Found);
  });
}

bool TZDBLocalCursor::SetToBookmark(TZDBKeyValues&) {
  SkipFilteredRows(0);
  return false;
}

bool TZDBLocalCursor::Find(TZDBKeyValues&, bool, bool) {
  SkipFilteredRows(0);
  return false;
}

void TZDBLocalCursor::SetRange(TZDBKeyValues&, TZDBKeyValues&) { SkipFilteredRows(0); }
void TZDBLocalCursor::CancelRange() { SkipFilteredRows(0); }
void TZDBLocalCursor::SetSequenceRange(int32_t, int32_t) { SkipFilteredRows(0); }
void TZDBLocalCursor::CancelSequenceRange() { SkipFilteredRows(0); }
void TZDBLocalCursor::Copy(TZDBCursor&) {}

void TZDBLocalCursor::SetRestrictedKey(int32_t IndexNumber, TZDBValues& Values, bool CaseInsensitive,
                                       int32_t PartialLength) {
  const TZDBIndexLayout& layout = FTableManager.GetIndexManager()->GetLayout(IndexNumber);
  // The key list of the last restricted index serves again for the same index.
  if (!FRestrictedKeyValues || &FRestrictedKeyValues->GetOwnerIndex() != &layout) {
    FRestrictedKeyValues = std::make_unique<TZDBContainedIndexKeyValues>(layout, GetCharacterSet());
  }
  FRestrictedKeyValues->Assign(Values);
  FRestrictedPartialLength = PartialLength;
  FRestrictedCaseInsensitive = CaseInsensitive;
  FRestrictedKey = true;
}

void TZDBLocalCursor::ClearRestrictedKey() { FRestrictedKey = false; }

bool TZDBLocalCursor::Locate(TZDBMappedCursorColumns& ColumnsToSearch, TZDBValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  bool found = false;
  Guarded(ZDB_FUNCTION_CURSOR_LOCATE, [&] {
    if (ColumnsToSearch.GetCount() == 0 || ColumnsToSearch.GetCount() != ColumnValues.GetCount()) {
      LocateError(u"The number of search columns does not match the number of search values");
    }
    TZDBIndex* index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
    int32_t indexNumber = -1;
    for (int32_t i = 0; index != nullptr && i < GetIndexes().GetCount(); ++i) {
      if (GetIndexes().GetIndex(i) == index) indexNumber = i;
    }
    if (indexNumber >= 0 && indexNumber < GetIndexNavigatorCount()) {
      DetectChanges(false);
      SettleIndexPosition();
      TZDBCursorIndexNavigator& navigator = GetIndexNavigator(indexNumber);
      bool changes = false;
      do {
        changes = false;
        SetRestrictedKey(indexNumber, ColumnValues, CaseInsensitive, PartialLength);
        try {
          found = navigator.Search(ColumnValues, PartialLength, CaseInsensitive, changes) == 0;
        } catch (...) {
          ClearRestrictedKey();
          throw;
        }
        ClearRestrictedKey();
        if (changes) {
          DetectChanges(false);
        } else {
          GotoRowNumber(found ? navigator.GetRowNumber() : 0, 0, changes);
        }
      } while (changes);
    } else {
      // No index leads with these columns: a scan in the cursor's own order.
      TZDBMappedColumns sources;
      sources.Assign(ColumnsToSearch, false);
      std::unique_ptr<TZDBCursorRow> scratch = CreateRow(false);
      First();
      while (!FEOF) {
        ReadRow(*scratch);
        if (scratch->GetValues().Compare(ColumnValues, PartialLength, CaseInsensitive, sources) == 0) {
          found = true;
          break;
        }
        Next();
      }
    }
    // Found through the active index, both navigators stand on the row already.
    if (!(found && indexNumber >= 0 && indexNumber == GetActiveIndex())) RepositionNavigator();
  });
  if (found) {
    SkipFilteredRows(0);
    return CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength);
  }
  if (!SkipFilteredRows(0)) return CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength);
  return false;
}

void TZDBLocalCursor::GotoIndexEnd(int32_t IndexNumber, bool Last, bool Detect) {
  SettleIndexPosition();
  TZDBCursorIndexNavigator& navigator = GetIndexNavigator(IndexNumber);
  const int32_t direction = Last ? NavigateBackward : NavigateForward;
  ChangeLoop(
      Last ? ZDB_FUNCTION_CURSOR_LAST : ZDB_FUNCTION_CURSOR_FIRST, direction, Detect,
      [&](bool& Found) {
        // An index the cursor does not move by, under no filter: its end entry's row is read where it
        // lies, without the copy of its leaf that positioning the index would make (half the cost of
        // finding a MIN or MAX). Nothing reads that index's position afterwards: the cursor moves by
        // its rows or its active index, both put on the row below.
        if (GetActiveIndex() != IndexNumber && !GetFiltersInEffect() && !FRestrictedKey) {
          const int32_t row = navigator.EndRowNumber(Last, Found);
          if (Found) return;
          if (row != 0) {
            GotoRowNumber(row, 0, Found);
            if (!Found && GetActiveIndex() >= 0) RepositionNavigator();
            return;
          }
        }
        bool on = Last ? navigator.Last(Found) : navigator.First(Found);
        while (on && !Found && navigator.GetKey().GetCount() > 0 && navigator.GetKey().GetItem(0)->GetNull())
          on = Last ? navigator.Prior(Found) : navigator.Next(Found);
        if (Found) return;
        GotoRowNumber(on ? navigator.GetRowNumber() : 0, 0, Found);
        // Another active index follows the row the rows navigator stands on.
        if (!Found && GetActiveIndex() >= 0 && GetActiveIndex() != IndexNumber) RepositionNavigator();
      },
      true);
}

void TZDBLocalCursor::CreateSynchronizeRow() { FSynchronizeRow = CreateRow(true); }

void TZDBLocalCursor::SynchronizeToBookmark(TZDBKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF) {
  if (FSynchronized) return;
  struct TSet {
    bool& Flag;
    ~TSet() { Flag = true; }
  } synchronizedAtEnd{FSynchronized};
  const int32_t active = GetActiveIndex();
  if (active < 0 || active >= GetIndexNavigatorCount()) return;
  SettleIndexPosition();
  TZDBCursorIndexNavigator& navigator = GetIndexNavigator(active);
  ChangeLoop(
      ZDB_FUNCTION_CURSOR_BOOKMARK, 0, true,
      [&](bool& Found) {
        navigator.GotoKey(BookmarkValues, Found);
        if (Found) return;
        navigator.UpdateBoundaryFlags(BookmarkBOF, BookmarkEOF, Found);
        if (Found) return;
        GotoRowNumber(navigator.GetRowNumber(), 0, Found);
      },
      true);
}

TZDBIndexKeyValues& TZDBLocalCursor::BuildIndexKey(TZDBRowValues& Values, int32_t IndexNumber) {
  std::unique_ptr<TZDBIndexKeyValues>& slot = FKeyValues.at(static_cast<size_t>(IndexNumber));
  if (!slot) {
    TZDBIndexManager* indexes = FTableManager.GetIndexManager();
    if (indexes == nullptr) throw EZDBRuntimeError(u"A cursor needs an open table");
    slot = std::make_unique<TZDBIndexKeyValues>(indexes->GetLayout(IndexNumber), GetCharacterSet());
  }
  TZDBIndexKeyValues& key = *slot;
  key.DeleteAll();
  const TZDBIndexLayout& layout = key.GetOwnerIndex();
  if (layout.Index == nullptr || layout.TextIndex) {
    throw EZDBRuntimeError(u"A cursor cannot build the key of a text index");
  }
  TZDBColumns& columns = FTableManager.GetColumns();
  const TZDBIndexColumns& indexColumns = layout.Index->GetColumns();
  for (int32_t c = 0; c < indexColumns.GetCount(); ++c) {
    const int32_t at = columns.IndexOf(indexColumns.GetIndexColumn(c)->GetSourceColumn());
    if (at < 0 || at >= Values.GetCount()) throw EZDBRuntimeError(u"An index column is not a column of the table");
    key.AddValue(Values.GetItem(at));
  }
  key.SetRowID(Values.GetCount() > 0 && !Values.GetItem(0)->GetNull() ? Values.GetItem(0)->GetAsInteger() : 0);
  return key;
}

// ---- reading ---------------------------------------------------------------------------------------------

void TZDBLocalCursor::ReadRow(TZDBCursorRow& Row) {
  TZDBRowsetRow& current = FRowsetNavigator->GetRow();
  if (current.GetNumber() != 0 && !(FRowsetNavigator->GetBoF() && FRowsetNavigator->GetEoF())) {
    Row.SetNumber(current.GetNumber());
    Row.SetStatus(current.GetStatus());
    Row.SetVersion(current.GetVersion());
    Row.SetUpdateCounter(current.GetUpdateCounter());
    Row.SetInternalCounter(current.GetInternalCounter());
    Row.GetValues().Assign(FRowsetNavigator->GetRowValues());
  } else {
    Row.GetValues().Clear();
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
  }
  SynchronizeLiveRow(Row);
}

// Live query results and generated columns come with query execution.
void TZDBLocalCursor::SynchronizeLiveRow(TZDBCursorRow&) {}

bool TZDBLocalCursor::HasChanged() { return FTableManager.GetUpdateCounter() != FUpdateCounter; }

bool TZDBLocalCursor::Refresh() {
  return Guarded(ZDB_FUNCTION_CURSOR_REFRESH, [&] {
    // Files whose headers hold what this session last saw were not written since: the look needs
    // no lock (two lock calls for every execution of a prepared INSERT). What was written is read
    // under the lock, which the check takes then, as the catch-up below does.
    const bool changed = FTableManager.CheckForChangesBeforeReads(true);
    if (!changed && !HasChanged()) return false;
    DetectChanges(true);
    RepositionAndSettle();
    return true;
  });
}

void TZDBLocalCursor::GetCurrentRow(TZDBCursorRow& CurrentRow, bool LockIt) {
  if (!LockIt) {
    ReadRow(CurrentRow);
    SkipFilteredRows(0);
    return;
  }
  Guarded(ZDB_FUNCTION_CURSOR_GET_CURRENT_ROW, [&] {
    if (PessimisticLocks()) {
      LockCursorRow(CurrentRow, false);
    } else {
      FTableManager.Refresh(CurrentRow.GetNumber(), CurrentRow.GetVersion(), CurrentRow.GetUpdateCounter(), true,
                            false);
    }
    const int32_t before = CurrentRow.GetNumber();
    if (DetectChanges(false)) RepositionAndSettle();
    ReadRow(CurrentRow);
    FTableManager.CheckLockVisibility(before, CurrentRow.GetNumber());
  });
  UpdateBoFEoF();
}

void TZDBLocalCursor::InitializeRow(TZDBCursorRow& NewRow) {
  Guarded(ZDB_FUNCTION_CURSOR_INITIALIZE_ROW, [&] {
    TZDBCursor::InitializeRow(NewRow);
    FTableManager.AssignDefaultValues(NewRow.GetValues());
  });
}

void TZDBLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& Stream,
                                     bool Compressed) {
  Guarded(ZDB_FUNCTION_CURSOR_READ_BLOB,
          [&] { FTableManager.ReadBlobStream(RowVersion, BlockNumber, Stream, Compressed); });
}

void TZDBLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                                      TZDBMemoryStream& Stream) {
  Guarded(ZDB_FUNCTION_CURSOR_WRITE_BLOB,
          [&] { FTableManager.WriteBlobStream(RowVersion, BlockNumber, Stream, Compression, Size); });
}

void TZDBLocalCursor::EvaluateComputedColumn(TZDBExprToken* Tokens, TZDBRowValues& RowValues, TZDBValue* ResultValue) {
  if (Tokens == nullptr) return;
  TZDBLocalEvaluatorBase& evaluator = FTableManager.GetEvaluator();
  std::unique_ptr<TZDBEvaluatorContextBase> saved = evaluator.InstallContext(FTableManager.GetContext());
  try {
    evaluator.SetCurrentRowValues(&RowValues);
    if (ResultValue != nullptr) {
      evaluator.EvaluateValue(*Tokens, *ResultValue);
    } else {
      TZDBContainedValue scratch(GetCharacterSet());
      evaluator.EvaluateValue(*Tokens, scratch);
    }
  } catch (...) {
    evaluator.RestoreContext(std::move(saved));
    throw;
  }
  evaluator.RestoreContext(std::move(saved));
}

String TZDBLocalCursor::GetCollationName(int32_t ID) {
  return FTableManager.GetSessionManager().GetEngineManager().GetEnvironment().GetCollationName(ID,
                                                                                                GetCharacterSet());
}

// ---- row locks -------------------------------------------------------------------------------------------

void TZDBLocalCursor::LockCursorRow(TZDBCursorRow& Row, bool Keep) {
  const int32_t number = Row.GetNumber();
  if (FRowLocks->Find(number)) return;
  FTableManager.LockAndRefresh(this, number, Row.GetVersion(), Row.GetUpdateCounter(), false, false, !Keep);
  if (Keep) FRowLocks->Add(this, number, true);
}

void TZDBLocalCursor::UnlockCursorRow(TZDBCursorRow& Row, bool Release) {
  const int32_t number = Row.GetNumber();
  if (number < 1) return;
  const bool kept = FRowLocks->Find(number);
  if (Release) {
    if (kept) {
      FRowLocks->Remove(number);
      FTableManager.Unlock(number);
    }
  } else if (!kept) {
    FTableManager.Unlock(number);
  }
}

void TZDBLocalCursor::LockRow(int32_t RowToLock, int32_t, int32_t) {
  Guarded(ZDB_FUNCTION_CURSOR_LOCK_ROW, [&] {
    if (FRowLocks->Find(RowToLock)) return;
    // The row as the cursor last read it when it is the current row, else as it is stored now.
    std::unique_ptr<TZDBCursorRow> row = CreateRow(false);
    ReadRow(*row);
    if (row->GetNumber() != RowToLock) {
      FTableManager.CheckForChanges(false);
      TZDBRowsetRow* stored = FTableManager.GetRow(RowToLock, 0);
      row->SetNumber(RowToLock);
      row->SetVersion(stored->GetVersion());
      row->SetUpdateCounter(stored->GetUpdateCounter());
      FTableManager.PutRow(stored);
    }
    LockCursorRow(*row, true);
  });
}

void TZDBLocalCursor::UnlockRow(int32_t RowToUnlock) {
  Guarded(ZDB_FUNCTION_CURSOR_UNLOCK_ROW, [&] {
    if (!FRowLocks->Find(RowToUnlock)) return;
    FRowLocks->Remove(RowToUnlock);
    FTableManager.Unlock(RowToUnlock);
  });
}

void TZDBLocalCursor::UnlockAllRows() {
  Guarded(ZDB_FUNCTION_CURSOR_UNLOCK_ALL_ROWS, [&] {
    std::exception_ptr first;
    int32_t number = 0;
    while (FRowLocks->FindNext(number)) {
      // The entry goes even when the unlock fails.
      FRowLocks->Remove(number);
      try {
        FTableManager.Unlock(number);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    FTableManager.UnlockAll(this);
    if (first) std::rethrow_exception(first);
  });
}

// ---- editing ---------------------------------------------------------------------------------------------

void TZDBLocalCursor::TakeWrittenRow(TZDBCursorRow& Row) {
  TZDBRowsetRow& current = FRowsetNavigator->GetRow();
  current.SetNumber(Row.GetNumber());
  current.SetStatus(Row.GetStatus());
  current.SetVersion(Row.GetVersion());
  current.SetUpdateCounter(Row.GetUpdateCounter());
  if (Row.GetStatus() != TZDBRowsetRow::StatusFree) FRowsetNavigator->GetRowValues().Assign(Row.GetValues());
  FRowsetNavigator->SetBoF(false);
  FRowsetNavigator->SetEoF(false);
}

bool TZDBLocalCursor::Insert(TZDBCursorRow& NewRow, bool MoveToRow) {
  const bool result = Guarded(ZDB_FUNCTION_CURSOR_INSERT, [&] {
    CheckReadOnly();
    TZDBCursorRowValues& values = NewRow.GetValues();
    CheckConstraint(values);
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    if (!FTableManager.Insert(values, number, version, counter)) return false;
    FUpdateCounter = FTableManager.GetUpdateCounter();
    NewRow.SetNumber(number);
    NewRow.SetStatus(0);
    NewRow.SetVersion(version);
    NewRow.SetUpdateCounter(counter);
    if (MoveToRow) TakeWrittenRow(NewRow);
    UpdateFilterBitmaps(number, 0, values);
    if (MoveToRow) RepositionAndSettle();
    return true;
  });
  if (MoveToRow) SkipFilteredRows(0);
  return result;
}

bool TZDBLocalCursor::Update(TZDBCursorRow& ExistingRow) {
  const bool result = Guarded(ZDB_FUNCTION_CURSOR_UPDATE, [&] {
    CheckReadOnly();
    TZDBCursorRowValues& values = ExistingRow.GetValues();
    CheckConstraint(values);
    int32_t counter = ExistingRow.GetUpdateCounter();
    // A failed update keeps the edit lock until Cancel.
    const bool changed = FTableManager.Update(this, values, counter, ExistingRow.GetVersion(), ExistingRow.GetNumber());
    if (PessimisticLocks()) UnlockCursorRow(ExistingRow, false);
    if (!changed) return false;
    FUpdateCounter = FTableManager.GetUpdateCounter();
    ExistingRow.SetUpdateCounter(counter);
    TakeWrittenRow(ExistingRow);
    UpdateFilterBitmaps(ExistingRow.GetNumber(), ExistingRow.GetStatus(), values);
    RepositionAndSettle(true);
    return true;
  });
  SkipFilteredRows(0);
  return result;
}

bool TZDBLocalCursor::Delete(TZDBCursorRow& ExistingRow) {
  const bool result = Guarded(ZDB_FUNCTION_CURSOR_DELETE, [&] {
    CheckReadOnly();
    TZDBCursorRowValues& values = ExistingRow.GetValues();
    int32_t counter = ExistingRow.GetUpdateCounter();
    bool changed = false;
    try {
      changed = FTableManager.Delete(this, values, counter, ExistingRow.GetVersion(), ExistingRow.GetNumber());
    } catch (...) {
      UnlockCursorRow(ExistingRow, true);
      throw;
    }
    UnlockCursorRow(ExistingRow, true);
    if (!changed) return false;
    FUpdateCounter = FTableManager.GetUpdateCounter();
    ExistingRow.SetStatus(TZDBRowsetRow::StatusFree);
    ExistingRow.SetUpdateCounter(counter);
    TakeWrittenRow(ExistingRow);
    UpdateFilterBitmaps(ExistingRow.GetNumber(), TZDBRowsetRow::StatusFree, values);
    RepositionAndSettle(true);
    return true;
  });
  SkipFilteredRows(0);
  return result;
}

void TZDBLocalCursor::Cancel(TZDBCursorRow& ExistingRow) {
  Guarded(ZDB_FUNCTION_CURSOR_CANCEL, [&] {
    if (PessimisticLocks()) UnlockCursorRow(ExistingRow, false);
    ExistingRow.GetValues().SetModified(false);
  });
}

void TZDBLocalCursor::Flush() { Guarded(ZDB_FUNCTION_CURSOR_FLUSH, [&] { FTableManager.Flush(); }); }

void TZDBLocalCursor::Empty(bool IgnoreConstraints) {
  Guarded(ZDB_FUNCTION_CURSOR_EMPTY, [&] {
    CheckReadOnly();
    FTableManager.Empty(IgnoreConstraints);
  });
}

void TZDBLocalCursor::BeginUpdate() {
  CheckReadOnly();
  FTableManager.BeginBatchUpdate();
  DetectChanges(false);
  ReleaseReadLock();
}

void TZDBLocalCursor::FlushUpdate() { FTableManager.FlushBatchUpdate(); }

void TZDBLocalCursor::EndUpdate() { FTableManager.EndBatchUpdate(); }

void TZDBLocalCursor::AbortUpdate() {
  FTableManager.AbortBatchUpdate();
  DetectChanges(false);
  ReleaseReadLock();
}

// ---- views -----------------------------------------------------------------------------------------------

void TZDBLocalCursor::AddViewManager(TZDBVirtualTableManager* ViewManager) {
  if (ViewManager == nullptr) return;
  if (GetNumViewManagers() >= ZDB_MAX_VIEW_NESTING) ViewNestingError(ViewManager->GetVirtualTable().GetName());
  FViewManagers.push_back(ViewManager);
}

}  // namespace zdb
