#include "engine/storage/zdbcursor_filters.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "engine/foundation/zdbfast_cast.h"
#include "engine/storage/zdbfilter_navigators.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbrows_file.h"


namespace zdb {

// ---- TZDBRangeFilter ------------------------------------------------------------------------------------

TZDBRangeFilter::~TZDBRangeFilter() = default;

void TZDBRangeFilter::Prepare(const TZDBIndexLayout& Layout, int32_t IndexNumber, int32_t CharacterSet) {
  if (GetPrepared() && FIndexNumber == IndexNumber) return;
  FStartKeyValues = std::make_unique<TZDBContainedIndexKeyValues>(Layout, CharacterSet);
  FEndKeyValues = std::make_unique<TZDBContainedIndexKeyValues>(Layout, CharacterSet);
  FIndexNumber = IndexNumber;
}

void TZDBRangeFilter::Unprepare() {
  FStartKeyValues.reset();
  FEndKeyValues.reset();
}

void TZDBRangeFilter::Deactivate() {
  FActive = false;
  if (FBitmap) FBitmap->ClearBits();
}

bool TZDBRangeFilter::KeyInRange(const TZDBValues& Key) const {
  if (!GetPrepared()) return true;
  if (FStartKeyValues->GetCount() > 0 && FStartKeyValues->Compare(Key, 0, false) > 0) return false;
  if (FEndKeyValues->GetCount() > 0 && FEndKeyValues->Compare(Key, 0, false) < 0) return false;
  return true;
}

void TZDBRangeFilter::Evaluate(TZDBIndexManager& Indexes, int32_t BitCount) {
  TZDBSparseBitmap& bitmap = GetBitmap();
  bool changes = false;
  do {
    bitmap.ClearBits();
    bitmap.SetBitCount(BitCount);
    if (!GetPrepared() || FIndexNumber < 0 || FIndexNumber >= Indexes.GetIndexCount()) return;
    // A plain navigator of its own: the cursor's navigators keep their positions.
    TZDBIndexNavigator walk(Indexes, FIndexNumber);
    changes = false;
    bool on;
    if (FStartKeyValues->GetCount() > 0) {
      walk.Search(*FStartKeyValues, 0, false, changes);
      on = !changes && walk.GetRowNumber() > 0 && !(walk.GetBoF() && walk.GetEoF());
    } else {
      on = walk.First(changes) || (!changes && walk.GetRowNumber() > 0 && !walk.GetEoF());
    }
    while (on && !changes) {
      const TZDBIndexKey& key = walk.GetKey();
      if (FEndKeyValues->GetCount() > 0 && FEndKeyValues->Compare(key, 0, false) < 0) break;
      const int32_t number = walk.GetRowNumber();
      if (KeyInRange(key) && number >= 1 && number <= BitCount) bitmap.SetBit(number);
      on = walk.Next(changes);
    }
  } while (changes);
}

// ---- TZDBSeqRangeFilter ---------------------------------------------------------------------------------

void TZDBSeqRangeFilter::Prepare(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber) {
  FIndexNumber = IndexNumber;
  FStartSeqNumber = StartSeqNumber;
  FEndSeqNumber = EndSeqNumber;
}

void TZDBSeqRangeFilter::Deactivate() {
  FActive = false;
  if (FBitmap) FBitmap->ClearBits();
}

void TZDBSeqRangeFilter::Evaluate(TZDBIndexManager& Indexes, int32_t BitCount) {
  TZDBSparseBitmap& bitmap = GetBitmap();
  bool changes = false;
  do {
    bitmap.ClearBits();
    bitmap.SetBitCount(BitCount);
    FActive = true;
    if (FIndexNumber < 0 || FIndexNumber >= Indexes.GetIndexCount()) return;
    const int32_t start = FStartSeqNumber < 1 ? 1 : FStartSeqNumber;
    if (FEndSeqNumber < start) return;
    TZDBIndexNavigator walk(Indexes, FIndexNumber);
    changes = false;
    walk.GotoSequenceNumber(start, changes);
    if (changes) continue;
    // Past the last key GotoSequenceNumber lands on the last key: no position qualifies.
    if (walk.GetRowNumber() < 1 || start > walk.GetRowCount()) return;
    for (int32_t position = start; position <= FEndSeqNumber && !changes; ++position) {
      const int32_t number = walk.GetRowNumber();
      if (number >= 1 && number <= BitCount) bitmap.SetBit(number);
      if (position == FEndSeqNumber || !walk.Next(changes)) break;
    }
  } while (changes);
}

}  // namespace zdb

// ---- the user filters of a local cursor -------------------------------------------------------------------

namespace zdb {

template <class F>
void TZDBLocalCursor::UserFilterOperation(int32_t FunctionCode, F&& Work) {
  Guarded(FunctionCode, [&] {
    try {
      Work();
    } catch (const EZDBException& e) {
      if (e.GetErrorCode() == ZDB_ERROR_FILTER) throw;
      RaiseFilterError(e.GetErrorMsg());
    } catch (const std::exception& e) {
      RaiseFilterError(FromUtf8(e.what()));
    }
  });
  SkipFilteredRows(0);
}

int32_t TZDBLocalCursor::CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                      int32_t OptimizationCosts) {
  int32_t handle = 0;
  Guarded(ZDB_FUNCTION_CURSOR_CREATE_FILTER, [&] {
    try {
      DetectChanges(false);
      auto filter = std::make_unique<TZDBExprFilter>(*this);
      TZDBFilterExpr& expr = filter->GetExpr();
      expr.SetExpression(String(FilterExpression));
      expr.CostOptimization = OptimizationCosts != 0;
      expr.Compile();
      if (expr.GetTokens() == nullptr) throw EZDBRuntimeError(u"The filter expression is empty");
      expr.Normalize(CaseInsensitiveMatch, NoPartialMatch);
      filter->Prepare(GetActiveIndex());
      filter->OptimizeExpression();
      handle = GetTopLayer().UserFilters->Add(std::move(filter), true);
    } catch (const EZDBException& e) {
      if (e.GetErrorCode() == ZDB_ERROR_FILTER) throw;
      RaiseFilterError(e.GetErrorMsg());
    } catch (const std::exception& e) {
      RaiseFilterError(FromUtf8(e.what()));
    }
  });
  return handle;
}

void TZDBLocalCursor::ActivateFilter(int32_t FilterHandle) {
  UserFilterOperation(ZDB_FUNCTION_CURSOR_ACTIVATE_FILTER, [&] {
    DetectChanges(false);
    TZDBLocalFilters& filters = *GetTopLayer().UserFilters;
    TZDBLocalFilter& filter = filters.Validate(FilterHandle);
    filter.SetActive(true);
    FActiveFilters = true;
    const int32_t bits = FTableManager.GetPhysicalRowCount();
    FFilterBitmap.SetBitCount(bits);
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
      FUserFilterExecutionTime =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    try {
      if (filter.GetDependencies()) {
        filters.EvaluateFrom(filter.GetPosition(), bits, GetActiveIndex());
      } else {
        filters.Evaluate(filter, bits, GetActiveIndex());
      }
    } catch (...) {
      elapsed();
      // The failed filter is inactive again; the visible rows are rebuilt from the filters that
      // stand before the error goes out, so no half-built set hides rows.
      FiltersChanged();
      throw;
    }
    elapsed();
    FiltersChanged();
  });
}

void TZDBLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  UserFilterOperation(ZDB_FUNCTION_CURSOR_DEACTIVATE_FILTER, [&] {
    DetectChanges(false);
    TZDBLocalFilters& filters = *GetTopLayer().UserFilters;
    TZDBLocalFilter& filter = filters.Validate(FilterHandle);
    if (filter.GetActive()) {
      filter.SetActive(false);
      UpdateActiveFilters();
      const int32_t bits = FTableManager.GetPhysicalRowCount();
      FFilterBitmap.SetBitCount(bits);
      if (filter.GetDependencies()) filters.EvaluateFrom(filter.GetPosition() + 1, bits, GetActiveIndex());
    }
    FiltersChanged();
  });
}

std::unique_ptr<TZDBLocalFilter> TZDBLocalCursor::DeleteFilter(TZDBLocalFilters& Filters, TZDBLocalFilter& Filter,
                                                              int32_t ActiveIndex, bool Settle) {
  const bool dependents = Filter.GetDependencies();
  const int32_t position = Filter.GetPosition();
  std::unique_ptr<TZDBLocalFilter> taken = Filters.Take(&Filter);
  UpdateActiveFilters();
  const int32_t bits = FTableManager.GetPhysicalRowCount();
  FFilterBitmap.SetBitCount(bits);
  if (dependents) Filters.EvaluateFrom(position, bits, ActiveIndex);
  if (Settle) FiltersChanged();
  return taken;
}

void TZDBLocalCursor::DropFilter(int32_t FilterHandle) {
  UserFilterOperation(ZDB_FUNCTION_CURSOR_DROP_FILTER, [&] {
    DetectChanges(false);
    TZDBLocalFilters& filters = *GetTopLayer().UserFilters;
    TZDBLocalFilter& filter = filters.Validate(FilterHandle);
    DeleteFilter(filters, filter, GetActiveIndex());
  });
}

}  // namespace zdb

// ---- filter layers, query filters and static cursors --------------------------------------------------------

namespace zdb {

std::atomic<uint64_t> gQueryFilterPlacements{0};
std::atomic<uint64_t> gQueryTreeChanges{0};

namespace {

// The integer column a term bounds: the column, of an exact integer type, compared by ">=", ">",
// "<=" or "<" with a literal or a parameter whose value is of the column's own type; null for any
// other term. The filter's index walk takes such a bound as it is (see IntegerBound in
// zdblocal_filter.cpp).
const TZDBExprToken* BoundIntegerColumn(const TZDBExprToken* Term) {
  if (Term == nullptr || Term->TokenType != ttBINARY || Term->PartialLength != 0) return nullptr;
  switch (Term->TokenOperator) {
    case toGE:
    case toGT:
    case toLE:
    case toLT: break;
    default: return nullptr;
  }
  const TZDBExprToken* column = Term->GetLeftToken();
  const TZDBExprToken* value = Term->GetRightToken();
  if (column == nullptr || value == nullptr || column->TokenType != ttCOLUMNREF) return nullptr;
  const bool fixed = value->TokenType == ttCONST || value->TokenType == ttDYNPARAMREF || value->TokenType == ttPARAMREF;
  const int32_t type = column->GetDataType();
  return fixed && IsExactIntegerType(type) && value->Value && value->Value->GetDataType() == type ? column : nullptr;
}

// The estimates of a condition choose something only at an AND or OR: which term runs first, and
// whether a term's index is worth its cost. Two bounds of one integer column (ID >= ? AND ID < ?)
// choose nothing: the filter reads them as one stretch of the column's index whichever comes first
// (see TZDBExprFilter::BuildSpanBitmap), and the estimates walked that index twice at every
// placement.
bool OrdersTerms(const TZDBExprToken* Root) {
  if (Root == nullptr || Root->TokenType != ttBINARY) return false;
  if (Root->TokenOperator == toOR) return true;
  if (Root->TokenOperator != toAND) return false;
  const TZDBExprToken* first = BoundIntegerColumn(Root->GetLeftToken());
  const TZDBExprToken* second = BoundIntegerColumn(Root->GetRightToken());
  return first == nullptr || second == nullptr || first->Position != second->Position;
}

// Work with the cursor's read lock released at the end, also on failure; nothing is logged.
template <class F, class U>
void Unlocking(U&& Unlock, F&& Work) {
  try {
    Work();
  } catch (...) {
    try {
      Unlock();
    } catch (...) {
    }
    throw;
  }
  Unlock();
}

}  // namespace

void TZDBLocalCursor::PushFilterLayer() {
  auto layer = std::make_unique<TZDBCursorFilterLayer>();
  layer->ActiveIndex = GetActiveIndex();
  layer->QueryFilters = std::make_unique<TZDBLocalFilters>(*this);
  layer->UserFilters = std::make_unique<TZDBLocalFilters>(*this);
  FLayers.push_back(std::move(layer));
}

bool TZDBLocalCursor::ServesAsPlaced(TZDBQueryFilter& Filter, const TZDBEvaluatorContextBase* Context,
                                     TZDBExprToken* Tokens, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                     bool CostOptimization, TZDBExprToken* LinkToken, bool CostsToOrderOnly) const {
  // Placed last over this tree in the same way, with no placement anywhere since: placing it again
  // would set up, prepare and optimise nothing anew.
  const TZDBQueryFilter::TPlacement& last = Filter.GetPlacement();
  return last.Count == gQueryFilterPlacements.load() && last.Tokens == Tokens && last.LinkToken == LinkToken &&
         last.CaseInsensitiveMatch == CaseInsensitiveMatch && last.NoPartialMatch == NoPartialMatch &&
         last.CostOptimization == CostOptimization && last.CostsToOrderOnly == CostsToOrderOnly &&
         Filter.CanServeAgain(Context, Tokens) && Filter.ServesInPlace(LinkToken);
}

int32_t TZDBLocalCursor::BuildEqualityAlone(TZDBCursorFilterLayer& Layer, TZDBQueryFilter& Filter, int32_t Bits,
                                            bool OneRow) {
  int32_t single = -1;
  try {
    single = Filter.BuildEqualityBitmap(Bits);
  } catch (...) {
    FiltersChanged();
    throw;
  }
  if (OneRow && single >= 0) {
    BuildFilterOfOneRow(Layer, Filter, single);
    return single;
  }
  BuildFiltersAlone(Layer, Filter);
  return -1;
}

TZDBQueryFilter* TZDBLocalCursor::TakeUpKeptPoint(const TZDBEvaluatorContextBase* Context, TZDBExprToken* Tokens,
                                                  bool CaseInsensitiveMatch, bool NoPartialMatch,
                                                  bool CostOptimization, TZDBExprToken* LinkToken,
                                                  bool CostsToOrderOnly, bool Look) {
  if (!FPointKept) return nullptr;
  TZDBQueryFilter* taken = nullptr;
  Guarded(ZDB_FUNCTION_CURSOR_ACTIVATE_FILTER, [&] {
    TZDBCursorFilterLayer& layer = GetTopLayer();
    TZDBLocalFilters& filters = *layer.QueryFilters;
    // The filter as AddQueryFilter would take it up, its handle the one a new list gives its first
    // filter, and the one the park kept: still alone and an indexed equality.
    auto* kept = filters.GetCount() == 1 && filters.GetLastHandle() == 1 && FLayers.size() == 1
                     ? ExactOrDynamicCast<TZDBQueryFilter>(&filters.GetFilter(0))
                     : nullptr;
    if (kept == nullptr || !kept->GetActive() || kept->GetDependencies() || !FiltersAlone(layer, *kept) ||
        !ServesAsPlaced(*kept, Context, Tokens, CaseInsensitiveMatch, NoPartialMatch, CostOptimization, LinkToken,
                        CostsToOrderOnly) ||
        !kept->IsIndexedEquality()) {
      SettleParked();
      return;
    }
    FPointKept = false;
    taken = kept;
    // ActivateQueryFilter's path for the cursor's one filter that an index answers by equality.
    const bool changed = DetectChanges(false, false, Look);
    if (kept->SameOrSaveInputs(!changed && !FStatic && kept->GetActive() && !kept->GetDependencies(), FFilterBuilds,
                               GetActiveIndex()))
      return;
    FActiveFilters = true;
    const int32_t bits = FTableManager.GetPhysicalRowCount();
    FFilterBitmap.SetBitCount(bits);
    const int32_t single = BuildEqualityAlone(layer, *kept, bits, true);
    // The only row of the span of the active index: where the move to the first row goes.
    if (single > 0 && FFilterRowCount == 1 && layer.EqualitySpanIndex >= 0 &&
        layer.EqualitySpanIndex == GetActiveIndex()) {
      FOnlyRow = single;
      FOnlyRowBuilds = FFilterBuilds;
      FOnlyRowIndex = layer.EqualitySpanIndex;
    }
    kept->SetInputsStamp(FFilterBuilds, GetActiveIndex());
  });
  return taken;
}

TZDBQueryFilter& TZDBLocalCursor::AddQueryFilter(const TZDBEvaluatorContextBase* Context, TZDBExprToken* Tokens,
                                                 bool CaseInsensitiveMatch, bool NoPartialMatch,
                                                 bool CostOptimization, TZDBExprToken* LinkToken, bool Ordered,
                                                 bool CostsToOrderOnly) {
  TZDBQueryFilter* added = nullptr;
  Unlocking([this] { ReleaseReadLock(); }, [&] {
    if (Tokens == nullptr) throw EZDBRuntimeError(u"A query filter needs a condition");
    TZDBCursorFilterLayer& layer = GetTopLayer();
    // A filter's last placement set it up over this tree as this one would, with no placement anywhere
    // since (Count: the placements counted by then).
    const auto placedAlike = [&](const TZDBQueryFilter::TPlacement& Last, uint64_t Count) {
      return Last.Count == Count && Last.Tokens == Tokens && Last.LinkToken == LinkToken &&
             Last.CaseInsensitiveMatch == CaseInsensitiveMatch && Last.NoPartialMatch == NoPartialMatch;
    };
    // A kept point look-up not taken up is first put back as a plain park leaves it.
    SettleKeptPoint();
    if (FQueryFilterAtRest) {
      FQueryFilterAtRest = false;
      // The filter a parked cursor kept in its list (see ServesAsPlaced) serves as it is, its handle the
      // one a new list gives its first filter.
      TZDBLocalFilters& filters = *layer.QueryFilters;
      auto* resting = filters.GetCount() == 1 && filters.GetLastHandle() == 1 && FLayers.size() == 1
                          ? ExactOrDynamicCast<TZDBQueryFilter>(&filters.GetFilter(0))
                          : nullptr;
      if (resting != nullptr && !resting->GetActive() &&
          ServesAsPlaced(*resting, Context, Tokens, CaseInsensitiveMatch, NoPartialMatch, CostOptimization, LinkToken,
                         CostsToOrderOnly)) {
        added = resting;
        return;
      }
      if (std::unique_ptr<TZDBLocalFilter> only = filters.TakeOnly()) FKeptQueryFilter = std::move(only);
    }
    // Counted before anything can change the tree, this placement included.
    const uint64_t placements = gQueryFilterPlacements.fetch_add(1);
    // The filter the owner's last cursor left over the same tree is made new again, keeping what it
    // made for its walks; any other goes.
    std::unique_ptr<TZDBQueryFilter> filter;
    // The kept filter's expression as its last placement set it up, over a tree no placement or
    // unlinking touched since: setting it up the same way again would change nothing.
    bool setUp = false;
    bool stayedPrepared = false;
    if (auto* kept = ExactOrDynamicCast<TZDBQueryFilter>(FKeptQueryFilter.get());
        kept != nullptr && FLayers.size() == 1 && kept->CanServeAgain(Context, Tokens)) {
      FKeptQueryFilter.release();
      filter.reset(kept);
      stayedPrepared = filter->RenewForReuse();
      setUp = placedAlike(filter->GetPlacement(), placements);
    } else {
      FKeptQueryFilter.reset();
      filter = std::make_unique<TZDBQueryFilter>(*this, Context);
    }
    TZDBQueryFilterExpr& expr = filter->GetQueryExpr();
    if (!setUp) gQueryTreeChanges.fetch_add(1, std::memory_order_relaxed);
    try {
      if (!setUp) expr.SetTokens(Tokens);
      expr.CostOptimization = CostOptimization;
      if (!setUp) {
        if (LinkToken != nullptr) expr.SetupLinkedColumns(LinkToken);
        expr.NormalizeInPlace(CaseInsensitiveMatch, NoPartialMatch);
      }
      // An estimate walks the index twice; where no AND or OR has terms to order, only a plan would
      // show it.
      if (CostsToOrderOnly && !OrdersTerms(expr.GetTokens())) expr.CostOptimization = false;
      filter->Prepare(layer.ActiveIndex);
      const bool marksAsBefore = filter->OptimizeFor(LinkToken);
      if (setUp && marksAsBefore) filter->CarryTreeAnswers(placements, placements + 1);
      filter->SetPlacement({expr.GetTokens(), LinkToken, CaseInsensitiveMatch, NoPartialMatch, placements + 1,
                            CostOptimization, CostsToOrderOnly, setUp && stayedPrepared});
    } catch (...) {
      // The plan's tree goes back as it came: no linked references left behind.
      if (!expr.GetOwnsTokens()) expr.SetupLinkedColumns(nullptr);
      throw;
    }
    added = filter.get();
    layer.QueryFilters->Add(std::move(filter), Ordered);
  });
  return *added;
}

bool TZDBLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool Settle, bool Look) {
  Guarded(ZDB_FUNCTION_CURSOR_ACTIVATE_FILTER, [&] {
    const bool changed = DetectChanges(false, false, Look);
    TZDBCursorFilterLayer& layer = GetTopLayer();
    TZDBLocalFilters& filters = *layer.QueryFilters;
    TZDBLocalFilter& filter = filters.Validate(FilterHandle);
    auto* query = ExactOrDynamicCast<TZDBQueryFilter>(&filter);
    // Active already over the same rows and the same linked values, with no filter built since and
    // none after it that would be evaluated again: evaluating it once more would leave every bitmap
    // as it is, so only the position is settled as after a build.
    if (query != nullptr &&
        query->SameOrSaveInputs(!changed && !FStatic && filter.GetActive() && !filter.GetDependencies(),
                                FFilterBuilds, GetActiveIndex())) {
      if (Settle) RepositionAndSettle();
      return;
    }
    filter.SetActive(true);
    FActiveFilters = true;
    const int32_t bits = FTableManager.GetPhysicalRowCount();
    FFilterBitmap.SetBitCount(bits);
    // The cursor's one filter, an equality an index answers (a prepared query's look-up by its key):
    // its walk of the index makes its bitmap, which is the cursor's.
    if (query != nullptr && !filter.GetDependencies() && FiltersAlone(layer, filter) && query->IsIndexedEquality()) {
      BuildEqualityAlone(layer, *query, bits, false);
      if (Settle) RepositionAndSettle();
      query->SetInputsStamp(FFilterBuilds, GetActiveIndex());
      return;
    }
    try {
      if (filter.GetDependencies()) {
        filters.EvaluateFrom(filter.GetPosition(), bits, layer.ActiveIndex);
      } else {
        filters.Evaluate(filter, bits, layer.ActiveIndex);
      }
    } catch (...) {
      FiltersChanged();
      throw;
    }
    UpdateActiveFilters();
    if (!BuildFiltersFrom(filter)) BuildFilters();
    if (Settle) RepositionAndSettle();
    if (query != nullptr) query->SetInputsStamp(FFilterBuilds, GetActiveIndex());
  });
  return Settle ? SkipFilteredRows(0) : true;
}

namespace {

// The active index a probe's rows are stamped with (see TZDBQueryFilter::SetInputsStamp): no
// activation's (-1 or an index number) matches it.
constexpr int32_t ProbeStamp = -2;

}  // namespace

bool TZDBLocalCursor::ProbeQueryFilter(int32_t FilterHandle, std::vector<int32_t>& Rows, bool Kept) {
  if (FStatic || FLayers.size() != 1 || GetActiveIndex() >= 0 || !FViewManagers.empty() || FSynchronized) return false;
  return Guarded(ZDB_FUNCTION_CURSOR_ACTIVATE_FILTER, [&] {
    TZDBLocalFilters& filters = *GetTopLayer().QueryFilters;
    TZDBLocalFilter* found = filters.Find(FilterHandle);
    auto* query = ExactOrDynamicCast<TZDBQueryFilter>(found != nullptr ? found : &filters.Validate(FilterHandle));
    // An active filter is in the cursor's bitmap, which the probe's rows are tested against.
    if (query == nullptr || query->GetActive() || !query->IsIndexedEquality()) return false;
    const bool changed = DetectChanges(false, false, true);
    if (query->SameOrSaveInputs(Kept && !changed, FFilterBuilds, ProbeStamp)) return true;
    Rows.clear();
    // Other filters in effect keep some rows only: a key that none of those rows holds finds nothing,
    // whatever the index holds (a filtered table that the whole of another table drives).
    const bool filtered = GetFiltersInEffect();
    if (filtered && KeyKeptOut(*query)) {
      query->SetInputsStamp(FFilterBuilds, ProbeStamp);
      return true;
    }
    // The value side read a moment ago for the comparison with the last probe is the key as it stands.
    const int32_t bits = FTableManager.GetPhysicalRowCount();
    int64_t whole = 0;
    if (!query->SavedWholeKey(whole) || !query->CollectEqualRowsOfWhole(bits, whole, Rows))
      query->CollectEqualRows(bits, Rows);
    // The entries of one key lie in RowID order; the rows go in the order the filter's bitmap gives.
    std::sort(Rows.begin(), Rows.end());
    if (filtered) {
      const bool found = !Rows.empty();
      Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [&](int32_t Number) { return !IsRowInFilter(Number); }),
                 Rows.end());
      if (found && Rows.empty()) ++query->GetKeptKeys().Dropped;
    }
    query->SetInputsStamp(FFilterBuilds, ProbeStamp);
    return true;
  });
}

namespace {

// The other filters of a probed cursor keep at most this many rows for their keys to be gathered: the
// keys take memory of their own, and a filter that keeps more drops few of the rows a probe finds.
constexpr int32_t MaxKeptKeys = 1 << 16;

}  // namespace

bool TZDBLocalCursor::KeyKeptOut(TZDBQueryFilter& Query) {
  TZDBRowsetManager* rows = FTableManager.GetRowsetManager();
  if (rows == nullptr) return false;
  TZDBQueryFilter::TKeptKeys& kept = Query.GetKeptKeys();
  const TZDBQueryFilter::TKeptKeys::TStamps stamps{FFilterBuilds,
                                                   FTableManager.GetUpdateCounter(),
                                                   rows->GetRowChangeStamp(),
                                                   rows->GetCacheStamp(),
                                                   FTableManager.GetDefinitionStamp(),
                                                   Query.GetExpr().GetTokens()->OptimizeNumber};
  if (!(stamps == kept.Stamps)) {
    kept.Stamps = stamps;
    kept.Keys.clear();
    kept.Gathered = false;
    kept.Dropped = 0;
  }
  if (!kept.Gathered) {
    // Gathering reads every kept row once: worth it once the probes dropped about half as many rows
    // as it reads, each of which cost a walk of the index.
    if (FFilterRowCount > MaxKeptKeys || kept.Dropped < std::max<int64_t>(16, FFilterRowCount / 2)) return false;
    const int32_t position = Query.WholeKeyColumn();
    bool shaped = position >= 0;
    if (shaped) {
      Query.GetRowsetNavigator().VisitRows(FFilterBitmap, [&](TZDBRowValues& Values) {
        // The rows' values are laid out as the table's columns, which the position counts in.
        if (Values.GetColumns() != &FTableManager.GetColumns() || position >= Values.GetCount()) {
          shaped = false;
          return;
        }
        const TZDBValue& value = *Values.GetItem(position);
        if (!value.GetNull()) kept.Keys.push_back(value.GetAsLargeInt());
      });
    }
    if (!shaped) {
      // Not asked again until the stamps move.
      kept.Keys.clear();
      kept.Dropped = INT64_MIN;
      return false;
    }
    // A walk that met another process's write went over the rows again: keys of rows as they were
    // before may be among them, which only sends their probes to the index.
    std::sort(kept.Keys.begin(), kept.Keys.end());
    kept.Keys.erase(std::unique(kept.Keys.begin(), kept.Keys.end()), kept.Keys.end());
    kept.Gathered = true;
  }
  int64_t key = 0;
  return Query.WholeProbeKey(key) && !std::binary_search(kept.Keys.begin(), kept.Keys.end(), key);
}

bool TZDBLocalCursor::GotoProbedRow(int32_t Number, int32_t Run, bool Look) {
  return Guarded(ZDB_FUNCTION_CURSOR_ROW_NUMBER, [&] {
    if (Look && DetectChanges(false, true)) return false;
    TZDBRowsetManager& rows = FRowsetNavigator->GetRowsetManager();
    // A cached row is taken where the look-up found it, as it stood when the probe looked at the
    // table. One that must come from the file is read after a look of its own, which a move that did
    // not look makes now: the file is read under the lock the look takes, and a write since the
    // probe sends the caller to probe again.
    TZDBRowsetRow* row = rows.RetrieveCachedRow(Number);
    if (row == nullptr) {
      if (!Look && DetectChanges(false, true)) return false;
      bool found = false;
      row = rows.GetRow(Number, Run > 1, NavigateForward, Run, found);
      if (found || row == nullptr) {
        DetectChanges(false);
        return false;
      }
    }
    try {
      FRowsetNavigator->SetRow(row);
    } catch (...) {
      rows.PutRow(row);
      throw;
    }
    rows.PutRow(row);
    FRowsetNavigator->SetBoF(false);
    FRowsetNavigator->SetEoF(false);
    return true;
  });
}

bool TZDBLocalCursor::DropQueryFilter(int32_t FilterHandle, bool Settle) {
  // A static cursor with no filter left would otherwise build a bitmap of every row of the table,
  // only for the static mode that its caller ends next.
  const bool deferred = !Settle && FStatic;
  Guarded(ZDB_FUNCTION_CURSOR_DROP_FILTER, [&] {
    // Files whose headers hold what this session last saw were not written since: the look needs no
    // lock (two lock calls at the end of every execution of a query with a WHERE). A read of the
    // rebuild or the settling that must go to a file takes it then.
    DetectChanges(false, true);
    TZDBCursorFilterLayer& layer = GetTopLayer();
    TZDBLocalFilters& filters = *layer.QueryFilters;
    auto& filter = static_cast<TZDBQueryFilter&>(filters.Validate(FilterHandle));
    TZDBQueryFilterExpr& expr = filter.GetQueryExpr();
    const bool inPlace = !expr.GetOwnsTokens();
    // An unlinking that finds no linked reference (a condition on the filtered table's own columns)
    // leaves the tree as it was: counted, it would have the next placement over the tree (the next
    // execution of a query that drops its filters at the end of each) set the tree up again, and a
    // prepared statement walk its whole tree again.
    if (inPlace && expr.SetupLinkedColumns(nullptr)) {
      gQueryFilterPlacements.fetch_add(1);
      gQueryTreeChanges.fetch_add(1, std::memory_order_relaxed);
    }
    std::unique_ptr<TZDBLocalFilter> taken = DeleteFilter(filters, filter, layer.ActiveIndex, !deferred);
    // A query dropping its filters at the end of an execution places them again over the same tree
    // at the next: the filter is made new from what it keeps (see AddQueryFilter).
    if (inPlace && FLayers.size() == 1) FKeptQueryFilter = std::move(taken);
  });
  return deferred || SkipFilteredRows(0);
}

void TZDBLocalCursor::LeaveQueryFilter(int32_t FilterHandle) {
  TZDBCursorFilterLayer& layer = GetTopLayer();
  TZDBLocalFilters& filters = *layer.QueryFilters;
  TZDBLocalFilter* only = filters.GetCount() == 1 ? &filters.GetFilter(0) : nullptr;
  // Another filter left in effect is combined again, which reads rows: that goes the usual way.
  if (FStatic || FLayers.size() != 1 || only == nullptr || only->GetHandle() != FilterHandle ||
      only->GetDependencies() || layer.UserFilters->GetActive() || layer.RangeFilter.GetActive() || layer.SeqRange) {
    DropQueryFilter(FilterHandle);
    return;
  }
  Guarded(ZDB_FUNCTION_CURSOR_DROP_FILTER, [&] {
    auto& filter = static_cast<TZDBQueryFilter&>(*only);
    TZDBQueryFilterExpr& expr = filter.GetQueryExpr();
    const bool inPlace = !expr.GetOwnsTokens();
    // Counted only when the unlinking changed the tree, as DropQueryFilter does.
    if (inPlace && expr.SetupLinkedColumns(nullptr)) gQueryTreeChanges.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<TZDBLocalFilter> taken = DeleteFilter(filters, filter, layer.ActiveIndex, false);
    // The ranges the filter lent the cursor go with it; nothing is left to combine.
    BuildFilters();
    if (inPlace) FKeptQueryFilter = std::move(taken);
  });
}

void TZDBLocalCursor::SetStatic(bool Value) {
  if (Value == FStatic) return;
  Unlocking([this] { ReleaseReadLock(); }, [&] {
    if (Value) {
      // The rows visible now, filters or not, are the rows walked from here on.
      DetectChanges(false);
      FStatic = true;
      if (!FActiveFilters) {
        FFilterBitmap.ClearBits();
        FFilterBitmap.SetBitCount(FTableManager.GetPhysicalRowCount());
        FFilterBitmap.SetBits();
        FFilterRowCount = FFilterBitmap.GetBitCount();
      }
    } else {
      FStatic = false;
      // Edits made meanwhile were not followed: the filters are evaluated again over the table. The
      // look for other writers is the one before reads: files whose headers are as this session last
      // wrote or read them need no lock, and a read that must go to a file takes it then. Most often
      // nothing is read at all (the walk's filters are gone and the cursor stands past its rows), and
      // the next execution looks again before it reads; the locked look cost two system calls at the
      // end of every UPDATE and DELETE.
      DetectChanges(true, true);
      if (!FActiveFilters) BuildFilters();
    }
    RepositionAndSettle();
  });
}

}  // namespace zdb
