#pragma once
// Expression filters of a local cursor and the lists that hold them.
//
// A filter is a set of physical row numbers (its bitmap): bit n is set when row n passes. The cursor
// ands the bitmaps of its active filters into its own filter bitmap, so a filter is evaluated once and
// afterwards costs one bit test per row; an edit re-tests only the edited row.
//
// An expression filter is evaluated condition by condition: a condition on an indexed column against
// values is answered from the index without reading rows, other conditions by reading rows, and the
// partial bitmaps are combined with AND and OR. Under an AND the right side only visits the rows the
// left side left, so a selective indexed condition keeps the row reads to its own rows.
//
// Each condition and the whole filter carry an optimisation level (0 none, 1 partial, 2 full). A list
// keeps the more optimised filters in front, and a filter that is not fully optimised starts from the
// intersection of the active filters before it; changing such a filter's predecessor therefore needs
// the list re-evaluated from the changed position on (Dependencies).
//
// States: created inactive with an empty bitmap -> added to a list (which numbers it) -> active (its
// bitmap built by Evaluate) -> inactive (bitmap cleared) -> deleted (freed by the list).
//
// Not thread-safe: filters belong to one cursor, used by its session's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/client/zdbcursor.h"
#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/storage/zdblocal_evaluator_base.h"

namespace zdb {

// Every placement of a query filter and every unlinking of a tree a filter leaves, in any session:
// a filter placed again over its tree with none counted since its own last placement finds the tree
// as that placement left it.
extern std::atomic<uint64_t> gQueryFilterPlacements;
// Every change a query makes to the shape of its own condition trees, in any session: a placement
// that sets a tree up (which may normalize it, replacing nodes), the unlinking of a tree a filter
// leaves, and a new join order. A tree with none counted since it was last looked at holds the same
// nodes (a placement that finds its tree as it left it changes nothing and counts nothing here).
extern std::atomic<uint64_t> gQueryTreeChanges;

class TZDBLocalCursor;
class TZDBExprFilter;
class TZDBFilterRowsetNavigator;
class TZDBFilterIndexNavigator;
class TZDBIndexKeyValues;
class TZDBRowValues;
class TZDBLocalDatabaseManagerBase;

class TZDBLocalFilter : public TZDBFilter {
 public:
  explicit TZDBLocalFilter(TZDBLocalCursor& OwnerCursor);
  ~TZDBLocalFilter() override;

  TZDBLocalCursor& GetCursor() const { return *FCursor; }
  // The filter goes with the filter layer it belongs to into another cursor over the same table
  // (see TZDBLocalCursorParts).
  void MoveToCursor(TZDBLocalCursor& Cursor) { FCursor = &Cursor; }
  int32_t GetPosition() const { return FPosition; }
  virtual void SetPosition(int32_t Value) { FPosition = Value; }
  bool GetDependencies() const { return FDependencies; }
  virtual void SetDependents(bool Value) { FDependencies = Value; }
  bool GetActive() const { return FActive; }
  // False clears the bitmap.
  virtual void SetActive(bool Value);
  TZDBSparseBitmap& GetBitmap() { return FBitmap; }
  int32_t GetExecutionType() const { return FExecutionType; }
  int32_t GetOptimizeType() const { return FOptimizeType; }
  void SetOptimizeType(int32_t Value) { FOptimizeType = Value; }

  // Created on first use.
  TZDBFilterRowsetNavigator& GetRowsetNavigator();
  // The navigator of index N, created on first use; null for -1 or a number the table lacks.
  TZDBFilterIndexNavigator* GetIndexNavigator(int32_t N);
  // The navigator of the first primary-key index, else of index 0; null when the table has none.
  TZDBFilterIndexNavigator* GetPrimaryIndexNavigator();
  // The key every row of the bitmap equals by value in index IndexNumber, while the bitmap is just
  // what one equality walk of that index marked (the filter's whole condition an equality the index
  // answers); null otherwise.
  const TZDBIndexKeyValues* GetEqualityKey(int32_t IndexNumber) const;

  virtual void Prepare(int32_t /*IndexNumber*/) {}
  virtual void Unprepare() {}
  virtual void OptimizeExpression() {}
  // Rebuilds the bitmap; UpperOperator toAND means the bitmap holds the candidate rows already.
  virtual void Update(TZDBTokenOperator UpperOperator, int32_t IndexNumber) = 0;
  virtual bool CheckRow(TZDBRowValues& /*RowValues*/) { return true; }
  bool ValidateRow(int32_t RowNumber, TZDBRowValues& RowValues);
  virtual void UpdateRow(int32_t RowNumber, TZDBRowValues& RowValues);
  void DeleteRow(int32_t RowNumber);

 protected:
  void RaiseBitCount(int32_t RowNumber) {
    if (FBitmap.GetBitCount() < RowNumber) FBitmap.SetBitCount(RowNumber);
  }

  TZDBLocalCursor* FCursor;
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  TZDBSparseBitmap FBitmap;
  int32_t FExecutionType = 0;
  int32_t FOptimizeType = 0;
  std::unique_ptr<TZDBFilterRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TZDBFilterIndexNavigator>> FIndexNavigators;
  // The navigator whose equality walk made the bitmap as it stands; null once anything else changed
  // the bitmap (every change of it goes through this class, the evaluation of its filter list or
  // Update, each of which drops it first).
  TZDBFilterIndexNavigator* FEqualityWalk = nullptr;

 private:
  friend class TZDBLocalFilters;
};

// The condition text of an expression filter, compiled against the cursor's table.
class TZDBFilterExpr : public TZDBCatalogExpr {
 public:
  explicit TZDBFilterExpr(TZDBExprFilter& OwnerFilter);
  ~TZDBFilterExpr() override;

  TZDBExprFilter& GetFilter() const { return FFilter; }
  String GetTypeName() const override { return u"filter expression"; }
  TZDBTokenPtr Parse() override;
  void Validate() override;
  void GetDefaultTableName(TZDBExprToken* Token, String& Name) override;
  void GetTableName(String& Name) override;
  TZDBVirtualTable* GetDefaultTable() override;
  void ResolveReference(TZDBExprToken* Token, int32_t Kind) override;
  int32_t GetRowSize() override;
  int32_t GetRowCount() override;
  void OptimizeCondition(TZDBExprToken* Token, bool CostOptimization) override;
  void Optimize() override;
  // The search words of a CONTAINS-family condition through its text index (OptimizeNumber), its
  // text argument evaluated; none for a NULL text.
  std::vector<String> SearchWords(TZDBExprToken& Token);

 protected:
  void ExpressionChanged() override { Decompile(); }

 private:
  void OptimizeContains(TZDBExprToken* Token, bool CostOptimization);
  // Marks Token as answered through the index (text index with TextIndex) of Column and answers its
  // number; -1, with Column named as the hint, when the table has no such index.
  int32_t MarkIndexed(TZDBExprToken& Token, const TZDBExprToken& Column, bool TextIndex);

  TZDBExprFilter& FFilter;
};

class TZDBExprFilter : public TZDBLocalFilter {
 public:
  explicit TZDBExprFilter(TZDBLocalCursor& OwnerCursor);
  ~TZDBExprFilter() override;

  TZDBFilterExpr& GetExpr() const { return *FExpr; }
  TZDBLocalEvaluatorBase& GetEvaluator() const { return FEvaluator; }
  TZDBEvaluatorContextBase& GetContext() const { return *FContext; }
  bool GetStandardNullBehavior() const { return FStandardNullBehavior; }
  // The value the value sides of the conditions an index answers are evaluated into, made at the first
  // and kept: a join evaluates them again for every row of the table it is driven by.
  TZDBValue& GetSideValue();

  // Initialises the expression's token values (once).
  void Prepare(int32_t IndexNumber) override;
  // Resets them.
  void Unprepare() override;
  void OptimizeExpression() override;
  void Update(TZDBTokenOperator UpperOperator, int32_t IndexNumber) override;
  bool CheckRow(TZDBRowValues& RowValues) override;
  void UpdateRow(int32_t RowNumber, TZDBRowValues& RowValues) override;

  // Builds into Bitmap the rows for which Token holds; see the file comment for UpperOperator.
  void BuildExpressionBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken* Token, TZDBTokenOperator UpperOperator);
  // The condition is one equality of a column with a value that an index of the column answers
  // ("o.CustomerID = c.ID" on a join's target), with no sub-query that reads the filtered row.
  bool IsIndexedEquality();
  // A placement that found the tree as the one at count From left it, and wrote the marks of that
  // placement's optimisation back as they were, leaves the tree as it was then: IsIndexedEquality's
  // answer of that time holds at count To.
  void CarryIndexedEquality(uint64_t From, uint64_t To) {
    if (FIndexedEqualityAt == From) FIndexedEqualityAt = To;
  }
  // For such a condition, the filter's whole bitmap made as an evaluation makes it (Evaluate with no
  // filter before this one), straight from the index walk of its value: the tests an evaluation
  // walks down the tree with were made when IsIndexedEquality answered. BitCount as Evaluate's.
  // Returns the one row a search of a unique index found for the whole key (0: none), or -1 when the
  // bitmap came of a walk, which may have found any number.
  int32_t BuildEqualityBitmap(int32_t BitCount);
  // For such a condition: its value evaluated now, the rows of the index's entries equal to it
  // (among the first BitCount row numbers) appended to Rows in index order, as the filter's bitmap
  // would hold them.
  void CollectEqualRows(int32_t BitCount, std::vector<int32_t>& Rows);
  // The same for a value already known as the whole number Whole (see
  // TZDBQueryFilter::SavedWholeKey); false, with nothing collected, where the index's column holds no
  // whole number: the caller collects by the value side instead.
  bool CollectEqualRowsOfWhole(int32_t BitCount, int64_t Whole, std::vector<int32_t>& Rows);
  // For such a condition whose index leads with a whole-number column of the table, the position of
  // that column in the table's rows; -1 for any other index or column.
  int32_t WholeKeyColumn();
  // For such a condition, its value side as it stands now into Key when it is a whole number (not
  // NULL) ready without the evaluator, which such an index compares exactly with the stored values;
  // false for any other value.
  bool WholeProbeKey(int64_t& Key);

 protected:
  // The evaluation context is made for ContextDatabase (null: the cursor's own database); the
  // expression is left to the subclass.
  TZDBExprFilter(TZDBLocalCursor& OwnerCursor, TZDBLocalDatabaseManagerBase* ContextDatabase);
  void SetExpr(std::unique_ptr<TZDBFilterExpr> Expr);

 private:
  void BuildConditionBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken* Token, TZDBTokenOperator UpperOperator);
  void BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator);
  // An AND of two comparisons of one integer column that bound a stretch of the index its first term
  // is answered from, such as "ID >= ? AND ID < ?": the stretch walked once. False, Bitmap untouched,
  // when the AND has not that shape; the rows are those the terms' own ways select.
  bool BuildSpanBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token);
  void BuildContainsBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token, TZDBFilterIndexNavigator& Navigator,
                           TZDBTokenOperator UpperOperator);

  TZDBLocalEvaluatorBase& FEvaluator;
  std::unique_ptr<TZDBEvaluatorContextBase> FContext;
  std::unique_ptr<TZDBFilterExpr> FExpr;
  std::unique_ptr<TZDBValue> FSideValue;
  // IsIndexedEquality's answer and the count of placements (gQueryFilterPlacements) it was given at:
  // only a placement or an unlinking changes the tree it looks at.
  uint64_t FIndexedEqualityAt = UINT64_MAX;
  bool FIndexedEquality = false;
  bool FPrepared = false;
  bool FStandardNullBehavior = true;

 protected:
  // The database FContext was made for.
  TZDBLocalDatabaseManagerBase* FContextDatabase = nullptr;
};

// The expression of a query filter: the condition tree of a query plan, which the filter works on in
// place and neither frees nor resets unless CopyTokens (set before SetTokens) gives it a copy.
class TZDBQueryFilterExpr : public TZDBFilterExpr {
 public:
  explicit TZDBQueryFilterExpr(TZDBExprFilter& OwnerFilter) : TZDBFilterExpr(OwnerFilter) {}
  ~TZDBQueryFilterExpr() override;

  bool GetCopyTokens() const { return FCopyTokens; }
  void SetCopyTokens(bool Value) { FCopyTokens = Value; }
  bool GetOwnsTokens() const override { return FCopyTokens; }
  String GetTypeName() const override { return u"query filter expression"; }
  // Normalises the tree; when the tree is the plan's own and its root is replaced, the plan's link
  // to the root follows, so that the plan never holds a freed node.
  void NormalizeInPlace(bool CaseInsensitiveMatch, bool NoPartialMatch);

 private:
  bool FCopyTokens = false;
};

// A filter that query execution places on a cursor over a condition tree of its plan. Column
// references of other tables in the tree (linked column references) are values to the filter: each
// activation evaluates them against the rows those tables stand on at that moment.
class TZDBQueryFilter : public TZDBExprFilter {
 public:
  // Context: the query's evaluation context; the filter's own context is made for that context's
  // current database.
  TZDBQueryFilter(TZDBLocalCursor& OwnerCursor, const TZDBEvaluatorContextBase* Context);
  ~TZDBQueryFilter() override;

  TZDBQueryFilterExpr& GetQueryExpr() const { return static_cast<TZDBQueryFilterExpr&>(GetExpr()); }

  // A filter that a cursor of a prepared query left (see TZDBLocalCursorParts) serves the query's
  // next cursor in place of a new one over the same tree: when it works on Tokens in place, for the
  // database a new filter made under Context would work for, with the session's NULL rules and user
  // as they were when it was made.
  bool CanServeAgain(const TZDBEvaluatorContextBase* Context, const TZDBExprToken* Tokens) const;
  // Back to the state a new filter is in (inactive, empty, unprepared unless preparing the tree again
  // would change nothing in it, no inputs recorded), keeping what it made for its walks (its
  // navigators and their keys); its expression is set up again by the caller, as a new filter's is.
  // True when it stays prepared: preparing the tree again would change nothing in it.
  bool RenewForReuse();
  // Inactive and empty, no inputs recorded, but kept in its list with its handle, its preparation and
  // the marks of its last optimisation: a parked cursor's filter (see TZDBLocalCursor::Park), which
  // the query's next execution takes up as it stands when placing it again would change nothing.
  void Rest();
  // Placing the filter again over its tree, linked to LinkToken, would leave everything as it is:
  // its last placement kept it prepared (the tree, which no placement changed since, holds nothing a
  // preparation binds), its last optimisation is the one that would be repeated (see OptimizeFor),
  // and the root still bears the marks it wrote.
  bool ServesInPlace(const TZDBExprToken* LinkToken) const;
  // Optimises the expression as a new filter over the tree would. A filter serving again skips the
  // work when its last optimisation would be repeated unchanged: the same root, linked to the same
  // table, without costs, answered from an index, over the same definitions of the table; it then
  // writes back what that optimisation wrote into the root, which another filter over the tree may
  // have changed since. LinkToken is the one the expression was set up with. True when the marks were
  // written back.
  bool OptimizeFor(const TZDBExprToken* LinkToken);

  // A join filter is activated again for every row of the table that drives it, and consecutive
  // driver rows often carry the same key (the orders of one customer). The bitmap of a tree made only
  // of column references, linked column references and comparisons joined by AND depends on nothing
  // but the table's rows and the linked values, so it is the same as long as those are.
  // Records the linked values an evaluation is about to see (none when the tree is of another kind)
  // and answers whether the bitmap as it stands was made from the same inputs, so that the evaluation
  // can be left out: MayReuse (the owner saw no change and the bitmap stands alone), the tree of that
  // kind, every linked value an integer (compared exactly) holding what the last evaluation saw, and
  // the owner's count of bitmap builds and its active index (which the bitmap's key span is built
  // for) those recorded with that evaluation. One read of each value serves both questions: a driver
  // row with a new key asks them one after the other. The tree is walked again only when a filter was
  // placed or a tree unlinked anywhere since the last walk (see gQueryFilterPlacements), or a
  // reference found then no longer holds an integer value: nothing else links or unlinks references.
  bool SameOrSaveInputs(bool MayReuse, int64_t Builds, int32_t ActiveIndex);
  // Right after SameOrSaveInputs, for an indexed equality whose value side is the tree's one linked
  // reference: the whole number that call read through it from the row its table stands on, which is
  // the probe's key (see CollectEqualRowsOfWhole); false when the reference read no stored whole
  // number (NULL, no row, a value of another kind), which the value side's own way then sees to.
  bool SavedWholeKey(int64_t& Whole) const;
  // A placement that found the tree as the one at count From left it, and wrote the marks of that
  // placement's optimisation back as they were: what was found then of the tree's shape (see
  // CarryIndexedEquality, and the kind of tree SameOrSaveInputs looks for) holds at count To.
  void CarryTreeAnswers(uint64_t From, uint64_t To) {
    CarryIndexedEquality(From, To);
    if (FOtherKindAt == From) FOtherKindAt = To;
  }
  // The owner's count and index, recorded once the evaluation has gone into its rows.
  void SetInputsStamp(int64_t Builds, int32_t ActiveIndex) {
    FInputsBuilds = Builds;
    FInputsIndex = ActiveIndex;
  }

  // The keys of a join's probe that the rows the owner's other filters keep hold, sorted: a probe
  // whose key is not among them finds no row the owner shows without walking the index (see
  // TZDBLocalCursor::ProbeQueryFilter). They are gathered from those rows once probes have shown that
  // the other filters drop the rows the index finds; they stand for the rows as long as every stamp
  // of the rows and of the owner's bitmap stays as it was when they were gathered.
  struct TKeptKeys {
    // What the keys go with: the owner's count of bitmap builds, the table's update counter, the
    // rows' change and cache stamps, the table's definitions and the index the keys are of.
    struct TStamps {
      int64_t Builds = -1;
      int32_t UpdateCounter = 0;
      uint64_t RowChanges = 0;
      uint32_t RowsCache = 0;
      uint64_t Definitions = 0;
      int32_t IndexNumber = -1;
      bool operator==(const TStamps&) const = default;
    };
    TStamps Stamps;
    std::vector<int64_t> Keys;
    bool Gathered = false;
    // Probes under these stamps whose every row found by the index the other filters dropped.
    int64_t Dropped = 0;
  };
  TKeptKeys& GetKeptKeys() { return FKeptKeys; }

  // How the filter's last placement set its expression up over the tree (the tokens, the linked
  // table, the normalisation's options) and the count of placements of every filter that placement
  // took (see TZDBLocalCursor::AddQueryFilter); kept across RenewForReuse.
  struct TPlacement {
    const TZDBExprToken* Tokens = nullptr;  // compared only
    const TZDBExprToken* LinkToken = nullptr;  // compared only
    bool CaseInsensitiveMatch = false;
    bool NoPartialMatch = false;
    uint64_t Count = 0;
    // What the caller asked of the estimates (see TZDBLocalCursor::AddQueryFilter).
    bool CostOptimization = false;
    bool CostsToOrderOnly = false;
    // The placement found the filter prepared for good (see RenewForReuse).
    bool StayedPrepared = false;
  };
  const TPlacement& GetPlacement() const { return FPlacement; }
  void SetPlacement(const TPlacement& Value) { FPlacement = Value; }

 private:
  // The linked column references of the tree into Refs; false when a node is of another kind.
  static bool CollectLinkedRefs(TZDBExprToken* Node, std::vector<TZDBExprToken*>& Refs);

  // What the last optimisation went by and what it wrote into the root, kept across RenewForReuse;
  // Root null when that optimisation cannot be repeated by writing its marks back.
  struct TOptimization {
    const TZDBExprToken* Root = nullptr;  // compared only
    const TZDBExprToken* LinkToken = nullptr;  // compared only
    uint64_t DefinitionStamp = 0;
    const void* IndexManager = nullptr;  // compared only
    int32_t LayoutsGeneration = -1;
    int32_t IndexCount = -1;
    int32_t OptimizeNumber = -1;
    String OptimizeName;
  };
  TPlacement FPlacement;
  bool SameOptimization(const TZDBExprToken* LinkToken) const;
  void RecordOptimization(const TZDBExprToken* LinkToken);

  TOptimization FOptimization;
  std::vector<TZDBExprToken*> FLinkedRefs;
  // The root FLinkedRefs were found in and the count of placements when they were.
  const TZDBExprToken* FLinkedRoot = nullptr;  // compared only
  uint64_t FLinkedPlacements = 0;
  // The root of a tree found of another kind than SameOrSaveInputs looks for by its nodes alone (not
  // by the values its references held then), and the count of placements when it was.
  const TZDBExprToken* FOtherKindRoot = nullptr;  // compared only
  uint64_t FOtherKindAt = UINT64_MAX;
  // The references found by the latest walk, kept so that the walk allocates nothing.
  std::vector<TZDBExprToken*> FCheckedRefs;
  // NULL flag and value of each linked reference at the last evaluation.
  std::vector<std::pair<bool, int64_t>> FInputs;
  // The first of FInputs was read from the stored whole number its reference reads.
  bool FFirstInputStored = false;
  bool FInputsSaved = false;
  int64_t FInputsBuilds = -1;
  int32_t FInputsIndex = -1;
  TKeptKeys FKeptKeys;
};

// The filters of one kind (user or query) in one filter layer; owns them.
class TZDBLocalFilters {
 public:
  explicit TZDBLocalFilters(TZDBLocalCursor& OwnerCursor) : FCursor(&OwnerCursor) {}
  ~TZDBLocalFilters();
  TZDBLocalFilters(const TZDBLocalFilters&) = delete;
  TZDBLocalFilters& operator=(const TZDBLocalFilters&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FFilters.size()); }
  TZDBLocalFilter& GetFilter(int32_t Index) const { return *FFilters[static_cast<size_t>(Index)]; }
  int32_t GetLastHandle() const { return FLastHandle; }
  // The list and its filters go into another cursor over the same table (see TZDBLocalCursorParts).
  void MoveToCursor(TZDBLocalCursor& Cursor);
  // Takes the list's only filter out, leaving the list as a new one (no filter, no handle given);
  // null when it holds none, or more than one.
  std::unique_ptr<TZDBLocalFilter> TakeOnly();
  // Some member is active.
  bool GetActive() const;

  // Gives the filter the next handle and inserts it: by execution type, and with Ordered the more
  // optimised filters of one kind in front (in order of arrival among equals). Returns the handle.
  int32_t Add(std::unique_ptr<TZDBLocalFilter> Filter, bool Ordered);
  // Takes the filter out of the list and gives it to the caller; null when it is not in the list.
  std::unique_ptr<TZDBLocalFilter> Take(TZDBLocalFilter* Filter);
  // Nothing when the filter is not in the list.
  void Delete(TZDBLocalFilter* Filter) { Take(Filter); }
  void DeleteAll();
  // The filter of that handle with Position and Dependencies refreshed; 1001 "Filter not found" else.
  TZDBLocalFilter& Validate(int32_t Handle);
  // The filter of that handle as it stands, null when there is none: for a caller that neither
  // evaluates it nor combines it with the others (a join's probe, asked for every driver row).
  TZDBLocalFilter* Find(int32_t Handle) const {
    for (const auto& filter : FFilters)
      if (filter->GetHandle() == Handle) return filter.get();
    return nullptr;
  }
  void SetDependencies(TZDBLocalFilter& Filter);
  void Evaluate(TZDBLocalFilter& Filter, int32_t BitCount, int32_t IndexNumber);
  void EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber);
  // Ands the bitmaps of the active filters into FilterBitmap (the first found anywhere assigns it).
  void Build(TZDBSparseBitmap& FilterBitmap, bool& FoundActive, bool& FoundExpr);
  bool CheckRow(TZDBRowValues& RowValues);
  // The equality key of the first active filter that has one for index IndexNumber (see
  // TZDBLocalFilter::GetEqualityKey); null when none has.
  const TZDBIndexKeyValues* GetEqualityKey(int32_t IndexNumber) const;
  void ValidateRow(int32_t RowNumber, TZDBRowValues& RowValues);
  void DeleteRow(int32_t RowNumber);

 private:
  TZDBLocalCursor* FCursor;
  int32_t FLastHandle = 0;
  std::vector<std::unique_ptr<TZDBLocalFilter>> FFilters;
};

// The value a linked reference (a column of another table in a filter's condition) reads, when it
// holds an integer of its own: each read through the reference (its NULL flag, then its content) finds
// that value again, at every activation or probe of a join's filter. Value itself when it is no
// reference, when it has no row to read, or when the row's value is of another kind.
const TZDBValue& LinkedIntegerSource(const TZDBValue& Value);

}  // namespace zdb
