#pragma once
// The navigator of one index: walks its B+-tree in key order, and inserts and deletes its entries.
//
// States: empty (the private page holds nothing; BoF and EoF), on an entry (the private page is a copy
// of the current leaf and Key rests on the entry), at BoF or EoF beside an entry. Between calls the
// navigator holds no cache page: every operation fetches the path it needs and releases it before it
// returns, also when it raises. The private copy may be stale; Next and Prior read the neighbour leaf
// from the cache, and a retrieval that finds another session's changes ends the call with FoundChanges
// set and the position unchanged, for the caller to refresh and repeat.
//
// Changes (Insert, Delete) descend from the root keeping the path, change the leaf, then repair the
// path upward: split an overflowed page, renew the separator of a page whose first entry changed,
// merge or unlink an underflowed one, grow a new root or collapse a root with a single child.
// Ascending inserts (a result filled in key order, the RowIDs of new rows) skip the descent: the
// navigator remembers the last leaf its last insert ended, and the next key that lies above that
// leaf's last key goes straight there while the leaf has room; a split or any doubt descends again.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/storage/zdbindex_file.h"

namespace zdb {

class TZDBIndexNavigator : public TZDBNavigator {
 public:
  TZDBIndexNavigator(TZDBIndexManager& Owner, int32_t Number);
  ~TZDBIndexNavigator() override;

  TZDBIndexManager& GetIndexManager() const { return FIndexManager; }
  int32_t GetIndexNumber() const { return FIndexNumber; }
  TZDBIndexPage& GetPrivatePage() const { return *FPage; }
  TZDBIndexKey& GetKey() const { return *FKey; }
  // Made on first use.
  TZDBContainedIndexKeyValues& GetHigherKeyValues() const;
  // The layouts generation of the index manager the navigator was made at.
  int32_t GetLayoutsGeneration() const { return FLayoutsGeneration; }
  // Back to the state of a navigator just made, keeping its page and keys: no position, no path, no
  // remembered last leaf. The index manager's selected index is left as it is, as GetIndexNavigator
  // leaves it around a new navigator.
  void Renew();

  // ---- TZDBNavigator ----
  int32_t GetRowCount() override;
  void ResetPosition() override;
  bool CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop) override;
  int32_t GetRowNumber() override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  int32_t Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // ---- the hooks of a cursor's navigator ----
  virtual const TZDBKeyValues* GetRangeStartValues() { return nullptr; }
  virtual const TZDBKeyValues* GetRangeEndValues() { return nullptr; }
  // -1 before the range start, 1 after the range end, 0 inside.
  virtual int32_t CheckRange(const TZDBValues& /*Values*/) { return 0; }
  virtual bool GetKeyRestricted() { return false; }
  virtual int32_t CheckRestrictedKey(const TZDBIndexKey& /*Key*/) { return 0; }

  // Visit(key) for each entry in index order from the one Search(Values) settles on, read where it lies
  // on the cache's pages: no leaf is copied into the private page, and the position stays as it was.
  // Visit returns false to end the walk. A cursor's range and restricted key play no part. False when
  // another session's changes were found on the way (FoundChanges set): the walk is to be made again.
  template <class F>
  bool Scan(TZDBValues& Values, bool& FoundChanges, F&& Visit) {
    return ScanFrom(&Values, FoundChanges, &Visit, [](void* Context, TZDBIndexKey& Key) {
      return (*static_cast<std::remove_reference_t<F>*>(Context))(Key);
    });
  }
  // While Scan(Values) visits its entries: Values as its search took them apart, which a visit comparing
  // entries with the same values may compare with instead of taking them apart again. Null otherwise.
  const TZDBIndexPage::TPreparedValues* ScanPrepared(const TZDBValues& Values) const {
    return FScanPreparedFor == &Values ? &FScanPrepared : nullptr;
  }
  // The same from the first entry of the index.
  template <class F>
  bool ScanFromFirst(bool& FoundChanges, F&& Visit) {
    return ScanFrom(nullptr, FoundChanges, &Visit, [](void* Context, TZDBIndexKey& Key) {
      return (*static_cast<std::remove_reference_t<F>*>(Context))(Key);
    });
  }

  // The row of the entry of a unique index equal to Values, which hold a value for each of its columns
  // and no NULL, found by the search a Scan from them starts with, read where the entry lies: no visit
  // of the entries it lands on, which only the search's own comparison tells apart. 0 when no entry
  // equals them; -1 when the search ends past every entry of its leaf, where a Scan goes on to the
  // next leaf to settle it. 0 with FoundChanges set when another session's changes were found on the
  // way: the look-up is to be made again.
  int32_t FindUniqueRow(TZDBValues& Values, bool& FoundChanges);
  // The row number of the index's last (Last) or first entry, read on its leaf where it lies in the
  // cache: no leaf is copied into the private page, and the position stays as it was. 0 when the index
  // is empty, when that entry's key leads with NULL (the caller positions the navigator then, which
  // passes such entries over), or when another session's changes were found (FoundChanges set). A
  // cursor's range, restricted key and filters play no part.
  int32_t EndRowNumber(bool Last, bool& FoundChanges);
  // On the exact key and RowID, or the first entry after it; the comparison of values only.
  int32_t GotoKey(const TZDBKeyValues& NewKeyValues, bool& FoundChanges);
  int32_t GetRowCountEstimate(const TZDBValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                              bool CaseInsensitive);
  int32_t GetNextRowCountEstimate(const TZDBValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                                  bool CaseInsensitive);
  void UpdateBoundaryFlags(bool CheckBoF, bool CheckEoF, bool& FoundChanges);

  // ---- changes ----
  // NewValues carry the row's RowID; NewNumber is its row number.
  void Insert(const TZDBKeyValues& NewValues, int32_t NewNumber);
  void Delete(const TZDBKeyValues& ExistingValues, int32_t ExistingNumber);
  void Update(const TZDBKeyValues& ExistingValues, int32_t ExistingNumber);
  bool Verify(const TZDBKeyValues& ExistingValues, int32_t ExistingNumber);

 private:
  struct TLevel {
    TZDBIndexPage* Page = nullptr;
    std::unique_ptr<TZDBIndexKey> Key;
  };
  class TReleaseGuard;

  void SelectIndex() { FIndexManager.SetIndexNumber(FIndexNumber); }
  TZDBIndexHeader& Header() { return FIndexManager.GetHeader(FIndexNumber); }
  TLevel& Level(int32_t Index) {
    if (Index >= static_cast<int32_t>(FLevels.size())) return GrowLevels(Index);
    if (Index >= FLevelCount) FLevelCount = Index + 1;
    return FLevels[static_cast<size_t>(Index)];
  }
  TLevel& GrowLevels(int32_t Index);
  // Raises the corrupt error for a page whose type does not fit its place on a path from the root.
  void CheckPathPage(const TZDBIndexPage& Page, int32_t Depth) const;
  void SetLevelPage(int32_t Index, TZDBIndexPage* Page);
  // Puts back every path page (forgets them when a refreshed cache already dropped them).
  void ReleaseLevels();
  std::unique_ptr<TZDBIndexKey> NewKey() const;
  // Descends from the root; PageSearch positions a level's key and gives its result. Returns the
  // leaf's result; FoundChanges ends it early (then the path is released).
  // Prefetch: whether each page's lines are fetched ahead, for the steps after its search and for the
  // copy of the leaf into the private page.
  template <class F>
  int32_t Descend(F&& PageSearch, bool& FoundChanges, bool Prefetch = true);
  // Values null: from the first entry.
  bool ScanFrom(TZDBValues* Values, bool& FoundChanges, void* Context, bool (*Visit)(void*, TZDBIndexKey&));
  // The leaf level on the entry Search(Values) settles on, or on the last one before it (Result -1);
  // false when changes were found. Exact: a whole key of a unique index.
  bool ScanSearch(TZDBValues& Values, bool Exact, int32_t& Result, bool& FoundChanges);
  // After a scan or look-up that began with the stamps given: the leaf the path ends on is remembered
  // for the next one's search, unless a page left the tree or the cache was read again on the way.
  void RememberScanLeaf(uint32_t TreeStamp, uint32_t CacheStamp);
  // A search in the leaf where a scan ended (Known), in place of a descent: true (the leaf as the
  // path's only level, Result the search's) when that leaf is still one of this index and the first
  // entry at or above the values lies in it for certain, or the values are above every entry of the
  // index; false otherwise (nothing held), FoundChanges set when the page showed another session's
  // changes.
  // Near: an entry of that leaf the values most likely settle beside (-1: none known), asked before
  // the leaf is searched whole.
  bool SearchScanLeaf(const TZDBIndexManager::TScanLeaf& Known, const TZDBIndexPage::TPreparedValues& Values,
                      bool Exact, int32_t& Result, bool& FoundChanges, int32_t Near = -1);
  // The leaf level's key one entry on, into the next leaf at the page's end; false at the end of the
  // index or when changes were found.
  bool ScanStep(bool& FoundChanges);
  // The leaf level on the page after its own (which has one), its key on the first entry; false
  // (the level as it was) when the page could not be had.
  bool MoveToNextLeaf(bool& FoundChanges);
  // The leaf level's key one entry on (into the next leaf at the page's end), compared with Values.
  // Values: the search values, or the same taken apart once for the whole search.
  template <class V>
  int32_t NextAndCompare(const V& Values, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges);
  void CopyResult();
  bool LinearLeafSearch(const TZDBValues& Values, int32_t PartialLength) const;
  int32_t Estimate(const TZDBValues& Values, int32_t PartialLength, bool& FoundChanges, bool CaseInsensitive,
                   bool NextEstimate);
  template <class V>
  int32_t CompareCurrent(const V& Values, int32_t PartialLength, bool CaseInsensitive);
  bool HookStop(const TZDBIndexKey& Key, int32_t Stop);
  void AdjustLevels(int32_t LevelIndex);
  void SplitRoot(TZDBIndexPage& P, TZDBIndexPage& S);
  // Appending: see TZDBIndexPage::SearchKey.
  // Prepared: where the values are taken apart for the pages of the path (left untouched when the root
  // is the leaf), for the leaf's search to use again.
  bool ChangeDescend(const TZDBKeyValues& Values, bool Appending = false,
                     TZDBIndexPage::TPreparedValues* Prepared = nullptr);
  // The path of the last delete as the levels, the pages held, when it still leads from the root to
  // a leaf; false (nothing held, the path forgotten) otherwise.
  bool TakeLastDeletePath();
  void KeepDeletePath();
  // Inserts into the remembered last leaf without a descent when the values still go at its end and
  // it has room; false (nothing held, nothing changed) otherwise.
  bool InsertIntoLastLeaf(const TZDBKeyValues& NewValues, int32_t NewNumber);
  // Inserts into the leaf of the last insert that descended, without a descent, when the values lie
  // strictly between its first and last keys and it has room; false (nothing held, nothing changed)
  // otherwise.
  bool InsertIntoKeptLeaf(const TZDBKeyValues& NewValues, int32_t NewNumber);

  TZDBIndexManager& FIndexManager;
  int32_t FIndexNumber;
  std::unique_ptr<TZDBIndexPage> FPage;
  std::unique_ptr<TZDBIndexKey> FKey;
  std::unique_ptr<TZDBIndexKey> FReadAheadKey;
  mutable std::unique_ptr<TZDBContainedIndexKeyValues> FHigherKeyValues;
  // The index manager's layouts generation when the navigator was made: its parts are of those layouts.
  int32_t FLayoutsGeneration;
  std::vector<TLevel> FLevels;
  int32_t FLevelNumber = 0;
  int32_t FLevelCount = 0;
  // The last insert went to the end of its leaf: the next one most likely follows it (ascending keys,
  // such as the RowIDs of new rows), and each page of its path is asked first about its last key.
  bool FAppending = false;
  // The last leaf of the tree (no next leaf) where the last insert went, and the stamps that tell it
  // is still that: while neither moves on, no page has left the tree, and a leaf without a next leaf
  // is the last. 0: none known (the next insert descends from the root).
  int32_t FLastLeaf = 0;
  uint32_t FLastLeafTreeStamp = 0;
  uint32_t FLastLeafCacheStamp = 0;
  // The cache's buffer that held the last leaf, and the cache's free stamp then: the next insert takes
  // the page through it without a look-up while the cache has let go of no buffer (see
  // RetrieveKnownBuffer).
  TZDBIndexPage* FLastLeafPage = nullptr;
  uint32_t FLastLeafFreeStamp = 0;
  // The leaf where the last insert that descended went, when it did not split, with the same stamps
  // as the last leaf's and its buffer then. 0: none known.
  int32_t FKeptLeaf = 0;
  uint32_t FKeptLeafTreeStamp = 0;
  uint32_t FKeptLeafCacheStamp = 0;
  TZDBIndexPage* FKeptLeafPage = nullptr;
  uint32_t FKeptLeafFreeStamp = 0;
  // The path the last delete took, from the root down: each level's page and the entry its key was
  // left on. Empty: none known.
  struct TPathStep {
    int32_t Page = 0;
    int32_t KeyIndex = 0;
    int32_t RowIndex = 0;
    // The cache's buffer that held the page then.
    TZDBIndexPage* Buffer = nullptr;
  };
  std::vector<TPathStep> FDeletePath;
  uint32_t FDeletePathFreeStamp = 0;
  uint32_t FDeletePathCacheStamp = 0;
  // The leaf where this navigator's last scan ended (a join probes with rising keys, which most often
  // lie in the same leaf), and the stamps that tell it is still a leaf of this index. 0: none known.
  TZDBIndexManager::TScanLeaf FScanLeaf;
  // The entry of that leaf the scan ended on: the first entry past the probed key, or the probed key
  // itself, where a probe with the next rising key most often settles.
  int32_t FScanLeafKey = -1;
  // Probes that keep missing that leaf (point look-ups of keys far apart) try it ever more seldom: after
  // the n-th miss in a row, the next 2^n - 1 probes descend at once (n at most MaxScanLeafMisses). A hit
  // starts the count again.
  static constexpr int32_t MaxScanLeafMisses = 6;
  // The values of the scan under way, taken apart by its search (see ScanPrepared).
  TZDBIndexPage::TPreparedValues FScanPrepared;
  const TZDBValues* FScanPreparedFor = nullptr;
  int32_t FScanLeafMisses = 0;
  int32_t FScanLeafSkips = 0;
};

}  // namespace zdb
