#include "engine/storage/zdbindex_file_navigator.h"

#include <algorithm>
#include <optional>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// Releases the path when an operation ends, also by an exception.
class TZDBIndexNavigator::TReleaseGuard {
 public:
  explicit TReleaseGuard(TZDBIndexNavigator& Navigator) : FNavigator(Navigator) { FNavigator.SelectIndex(); }
  ~TReleaseGuard() { FNavigator.ReleaseLevels(); }
  TReleaseGuard(const TReleaseGuard&) = delete;
  TReleaseGuard& operator=(const TReleaseGuard&) = delete;

 private:
  TZDBIndexNavigator& FNavigator;
};

namespace {

constexpr int32_t kInsensitivityBits = (1 << CollationCaseInsensitiveBit) | (1 << CollationAccentInsensitiveBit) |
                                       (1 << CollationKanaInsensitiveBit) | (1 << CollationWidthInsensitiveBit);

bool AtFirstEntry(const TZDBIndexKey& Key) { return Key.GetKeyIndex() == 0 && Key.GetRowIndex() == 0; }

// The leaf an earlier insert remembered, or null when a page may have left the tree since. Pages leave
// a tree only by being freed or by the cache or headers being read again, each of which moves a stamp
// on: with both as they were, the remembered page is still a leaf of this index.
TZDBIndexPage* RememberedLeaf(TZDBIndexManager& Manager, int32_t IndexNumber, int32_t Number,
                              uint32_t TreeStamp, uint32_t CacheStamp, TZDBIndexPage* Known, uint32_t FreeStamp) {
  if (Number == 0 || TreeStamp != Manager.GetTreeStamp() || CacheStamp != Manager.GetCacheStamp() ||
      Number > Manager.GetLastNumber()) {
    return nullptr;
  }
  TZDBIndexPage* page = static_cast<TZDBIndexPage*>(Manager.RetrieveKnownBuffer(Number, Known, FreeStamp));
  // Parsed for another index since (a page of that number freed and taken again moves the tree stamp,
  // but this costs nothing to ask): the usual retrieval parses it again.
  if (page != nullptr && page->GetOwnerIndex() != IndexNumber) {
    Manager.PutPage(page);
    page = nullptr;
  }
  return page != nullptr ? page : Manager.GetPage(Number);
}

}  // namespace

TZDBIndexNavigator::TZDBIndexNavigator(TZDBIndexManager& Owner, int32_t Number)
    : FIndexManager(Owner), FIndexNumber(Number), FLayoutsGeneration(Owner.GetLayoutsGeneration()) {
  SelectIndex();
  TZDBIndexManager::TNavigatorParts parts;
  if (Owner.TakeNavigatorParts(Number, parts)) {
    // The kept page's fields go back to those of an empty page; its bytes are left as they are, since
    // nothing reads past the header of a page without keys and every page the navigator takes is
    // copied over them.
    FPage = std::move(parts.Page);
    FPage->SetNumber(0);
    FPage->Initialize();
    FKey = std::move(parts.Key);
    FReadAheadKey = std::move(parts.ReadAheadKey);
    FLevels.resize(std::max<size_t>(parts.LevelKeys.size(), 1));
    for (size_t i = 0; i < parts.LevelKeys.size(); ++i) FLevels[i].Key = std::move(parts.LevelKeys[i]);
    if (!FLevels[0].Key) FLevels[0].Key = NewKey();
  } else {
    FPage = Owner.CreateNavigatorPage();
    FKey = NewKey();
    FReadAheadKey = NewKey();
    FLevels.resize(1);
    FLevels[0].Key = NewKey();
  }
  FKey->SetIndexPage(FPage.get());
  FReadAheadKey->SetIndexPage(FPage.get());
  FLevelCount = 1;
}

TZDBIndexNavigator::~TZDBIndexNavigator() {
  ReleaseLevels();
  try {
    TZDBIndexManager::TNavigatorParts parts;
    parts.IndexNumber = FIndexNumber;
    parts.LayoutsGeneration = FLayoutsGeneration;
    parts.Page = std::move(FPage);
    parts.Key = std::move(FKey);
    parts.ReadAheadKey = std::move(FReadAheadKey);
    parts.LevelKeys.reserve(FLevels.size());
    for (TLevel& level : FLevels) parts.LevelKeys.push_back(std::move(level.Key));
    FIndexManager.KeepNavigatorParts(std::move(parts));
  } catch (...) {
    // Out of memory while keeping them: the parts are freed instead.
  }
}

void TZDBIndexNavigator::Renew() {
  ReleaseLevels();
  FPage->SetNumber(0);
  FPage->Initialize();
  FKey->SetIndexPage(FPage.get());
  FReadAheadKey->SetIndexPage(FPage.get());
  FLevelNumber = 0;
  FLevelCount = 1;
  FAppending = false;
  FLastLeaf = 0;
  FLastLeafTreeStamp = 0;
  FLastLeafCacheStamp = 0;
  FLastLeafPage = nullptr;
  FKeptLeaf = 0;
  FKeptLeafPage = nullptr;
  FDeletePath.clear();
  FBOF = false;
  FEOF = false;
  FValidating = false;
}

TZDBContainedIndexKeyValues& TZDBIndexNavigator::GetHigherKeyValues() const {
  if (!FHigherKeyValues) {
    const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
    FHigherKeyValues = std::make_unique<TZDBContainedIndexKeyValues>(layout, layout.CharacterSet);
  }
  return *FHigherKeyValues;
}

std::unique_ptr<TZDBIndexKey> TZDBIndexNavigator::NewKey() const {
  const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
  return std::make_unique<TZDBIndexKey>(layout, layout.CharacterSet);
}

TZDBIndexNavigator::TLevel& TZDBIndexNavigator::GrowLevels(int32_t Index) {
  while (static_cast<int32_t>(FLevels.size()) <= Index) {
    FLevels.emplace_back();
    FLevels.back().Key = NewKey();
  }
  FLevelCount = std::max(FLevelCount, Index + 1);
  return FLevels[static_cast<size_t>(Index)];
}

namespace {

// The error of CheckPathPage, out of its way: with the message's making inline, the check itself was
// not inlined into the descents and path takes that run it at every level of every key.
[[gnu::noinline, gnu::cold]] void PathPageError(const TZDBIndexManager& Manager,
                                                             const TZDBIndexPage& Page, int32_t Depth) {
  if (Depth == 0) {
    Manager.CorruptError(
        SubstituteArgs(ZDB_DETAIL_INVALID_ROOT, {Manager.BufferName(), FromUtf8(std::to_string(Page.GetNumber()))}));
  }
  Manager.CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {Manager.BufferName()}));
}

}  // namespace

void TZDBIndexNavigator::CheckPathPage(const TZDBIndexPage& Page, int32_t Depth) const {
  // A split walks up the path until it meets the root: a root page below the top, or a top page that
  // is no root (a damaged file, or one laid out with another page size), would send it past the path.
  if ((Depth == 0) != Page.IsRoot()) PathPageError(FIndexManager, Page, Depth);
}

void TZDBIndexNavigator::SetLevelPage(int32_t Index, TZDBIndexPage* Page) {
  TLevel& level = Level(Index);
  level.Page = Page;
  level.Key->SetIndexPage(Page);
  FLevelNumber = Index;
}

void TZDBIndexNavigator::ReleaseLevels() {
  // A cache emptied by a change check has dropped every page already.
  const bool cached = FIndexManager.GetBufferCount() > 0;
  for (TLevel& level : FLevels) {
    if (level.Page != nullptr && cached) FIndexManager.PutPage(level.Page);
    level.Page = nullptr;
    if (level.Key) level.Key->SetIndexPage(nullptr);
  }
  FLevelNumber = 0;
}

// ---- reading --------------------------------------------------------------------------------------------

template <class F>
int32_t TZDBIndexNavigator::Descend(F&& PageSearch, bool& FoundChanges, bool Prefetch) {
  FoundChanges = false;
  TZDBIndexPage* page = FIndexManager.GetRootPage(Header().RootNumber, FoundChanges);
  if (page == nullptr) return 0;
  SetLevelPage(0, page);
  for (int32_t depth = 0;; ++depth) {
    TLevel& level = Level(FLevelNumber);
    CheckPathPage(*level.Page, depth);
    // The cache started loading the lines a search reads first when it found the page; the rest
    // follows now, for the later steps and for the copy a leaf is then taken into the navigator's page.
    if (Prefetch) level.Page->PrefetchEntries();
    const int32_t r = PageSearch(*level.Page, *level.Key);
    if (level.Page->IsLeaf()) return r;
    // A damaged tree could point back up: no tree of this file is deeper than this.
    if (depth > 64) FIndexManager.CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {FIndexManager.BufferName()}));
    const int32_t child = level.Key->GetNumber();
    page = FIndexManager.GetPage(child, FoundChanges);
    if (page == nullptr) return 0;
    SetLevelPage(FLevelNumber + 1, page);
  }
}

template <class V>
int32_t TZDBIndexNavigator::NextAndCompare(const V& Values, int32_t PartialLength, bool CaseInsensitive,
                                           bool& FoundChanges) {
  TLevel& level = Level(FLevelNumber);
  if (!level.Key->Next() && level.Page->GetNextNumber() != 0 && !MoveToNextLeaf(FoundChanges)) return 0;
  return level.Page->CompareKey(level.Key->GetKeyIndex(), Values, PartialLength, CaseInsensitive);
}

bool TZDBIndexNavigator::MoveToNextLeaf(bool& FoundChanges) {
  TLevel& level = Level(FLevelNumber);
  TZDBIndexPage* page = FIndexManager.GetPage(level.Page->GetNextNumber(), FoundChanges);
  if (page == nullptr) return false;
  FIndexManager.PutPage(level.Page);
  SetLevelPage(FLevelNumber, page);
  return true;
}

void TZDBIndexNavigator::CopyResult() {
  TLevel& level = Level(FLevelNumber);
  FPage->AssignPage(*level.Page);
  FKey->MoveToKey(*level.Key);
  ReleaseLevels();
}

template <class V>
int32_t TZDBIndexNavigator::CompareCurrent(const V& Values, int32_t PartialLength, bool CaseInsensitive) {
  if (FPage->GetKeyCount() == 0) return 1;
  return FPage->CompareKey(FKey->GetKeyIndex(), Values, PartialLength, CaseInsensitive);
}

bool TZDBIndexNavigator::LinearLeafSearch(const TZDBValues& Values, int32_t PartialLength) const {
  if (PartialLength == 0) return false;
  const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
  const int32_t last = Values.GetCount() - 1;
  if (last < 0 || last >= layout.ColumnCount()) return false;
  return (layout.Columns[static_cast<size_t>(last)].Collation & ~kInsensitivityBits) != 0;
}

int32_t TZDBIndexNavigator::GetRowCount() {
  SelectIndex();
  return Header().ExternalKeys;
}

void TZDBIndexNavigator::ResetPosition() {
  // An empty root page in the fields only: the private page is never written, and zeroing all of it
  // cost more than the rest of a cursor's first positioning.
  FPage->Initialize();
  FKey->First();
}

int32_t TZDBIndexNavigator::GetRowNumber() {
  if (FPage->GetKeyCount() == 0) return 0;
  return FKey->GetNumber();
}

bool TZDBIndexNavigator::HookStop(const TZDBIndexKey& Key, int32_t Stop) {
  return CheckRange(Key) == Stop || CheckRestrictedKey(Key) == Stop;
}

bool TZDBIndexNavigator::CheckRow(int32_t /*RowNumber*/, int32_t Direction, bool& Stop) {
  Stop = false;
  bool accept = true;
  auto apply = [&](int32_t r) {
    if (Direction == 0 || Direction == NavigateForward) {
      if (r == -1) accept = false;
      if (r == 1) {
        accept = false;
        Stop = true;
      }
    } else if (Direction == NavigateBackward) {
      if (r == -1) {
        accept = false;
        Stop = true;
      }
      if (r == 1) accept = false;
    }
  };
  if (FPage->GetKeyCount() == 0) return true;
  apply(CheckRange(*FKey));
  if (accept && GetKeyRestricted()) apply(CheckRestrictedKey(*FKey));
  return accept;
}

int32_t TZDBIndexNavigator::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t Direction, int32_t MaxReadAhead) {
  if (FPage->GetKeyCount() == 0 || Direction == 0) return 1;
  FReadAheadKey->MoveToKey(*FKey);
  return FPage->GetReadAhead(*FReadAheadKey, Direction, MaxReadAhead);
}

int32_t TZDBIndexNavigator::Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                   bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    ResetPosition();
    FBOF = FEOF = true;
    return 1;
  }
  const int32_t range = CheckRange(SearchValues);
  if (range == -1) {
    First(FoundChanges);
    return range;
  }
  if (range == 1) {
    Last(FoundChanges);
    return range;
  }
  const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
  const bool exact = layout.UniqueKeys && SearchValues.GetCount() >= layout.ColumnCount() && PartialLength == 0;
  const bool linear = LinearLeafSearch(SearchValues, PartialLength);
  // Taken apart once for every page of the path (the navigator's own page has the index's layout).
  TZDBIndexPage::TPreparedValues values;
  FPage->PrepareValues(SearchValues, values);
  int32_t r = Descend(
      [&](TZDBIndexPage& Page, TZDBIndexKey& Key) {
        if (exact) return Page.Search(values, CaseInsensitive, Key);
        if (!Page.IsLeaf()) return Page.SearchPartial(values, 0, false, Key, CaseInsensitive);
        return Page.SearchPartial(values, PartialLength, linear, Key, CaseInsensitive);
      },
      FoundChanges);
  if (FoundChanges) return 0;
  if (r == -1) {
    NextAndCompare(values, PartialLength, CaseInsensitive, FoundChanges);
    if (FoundChanges) return 0;
  }
  CopyResult();
  FBOF = FEOF = false;
  ValidatePosition(0, FoundChanges);
  return CompareCurrent(values, PartialLength, CaseInsensitive);
}

namespace {
// The values a scan took apart serve that scan's visits only: the caller may change them afterwards.
struct TForgetPrepared {
  const TZDBValues*& For;
  ~TForgetPrepared() { For = nullptr; }
};
}  // namespace

bool TZDBIndexNavigator::ScanFrom(TZDBValues* Values, bool& FoundChanges, void* Context,
                                  bool (*Visit)(void*, TZDBIndexKey&)) {
  TReleaseGuard guard(*this);
  TForgetPrepared forget{FScanPreparedFor};
  FoundChanges = false;
  if (Header().RootNumber == 0) return true;
  const uint32_t treeStamp = FIndexManager.GetTreeStamp();
  const uint32_t cacheStamp = FIndexManager.GetCacheStamp();
  int32_t r = 0;
  if (Values == nullptr) {
    // The leftmost path: the first entry of each page down to the first leaf.
    Descend(
        [](TZDBIndexPage&, TZDBIndexKey& Key) {
          Key.First();
          return 0;
        },
        FoundChanges, false);
    if (FoundChanges) return false;
  } else if (const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
             !ScanSearch(*Values, layout.UniqueKeys && Values->GetCount() >= layout.ColumnCount(), r, FoundChanges)) {
    return false;
  }
  const TLevel& leaf = Level(FLevelNumber);
  if (leaf.Page == nullptr || !leaf.Page->IsLeaf() || leaf.Page->GetKeyCount() == 0) return true;
  // Every entry of the leaf below the values (-1) leaves the key on the leaf's last row: only a leaf
  // after it may hold an entry at or above them (a join's probe for a key past the last one of the
  // index asks no more).
  bool on = r != -1 || (leaf.Page->GetNextNumber() != 0 && ScanStep(FoundChanges));
  while (on && Visit(Context, *Level(FLevelNumber).Key)) on = ScanStep(FoundChanges);
  if (FoundChanges) return false;
  RememberScanLeaf(treeStamp, cacheStamp);
  return true;
}

void TZDBIndexNavigator::RememberScanLeaf(uint32_t TreeStamp, uint32_t CacheStamp) {
  const TLevel& last = Level(FLevelNumber);
  if (TreeStamp == FIndexManager.GetTreeStamp() && CacheStamp == FIndexManager.GetCacheStamp() &&
      last.Page != nullptr && last.Page->IsLeaf()) {
    // Made apart and stored to both places from it: the manager's copy read back from the fields just
    // written one by one waited for those stores at every probe of a join.
    const TZDBIndexManager::TScanLeaf leaf{FIndexNumber, last.Page->GetNumber(), TreeStamp,
                                           CacheStamp,   last.Page,              FIndexManager.GetFreeStamp()};
    FScanLeaf = leaf;
    FScanLeafKey = last.Key->GetKeyIndex();
    FIndexManager.SetLastScanLeaf(leaf);
  }
}

int32_t TZDBIndexNavigator::FindUniqueRow(TZDBValues& Values, bool& FoundChanges) {
  TReleaseGuard guard(*this);
  TForgetPrepared forget{FScanPreparedFor};
  FoundChanges = false;
  if (Header().RootNumber == 0) return 0;
  const uint32_t treeStamp = FIndexManager.GetTreeStamp();
  const uint32_t cacheStamp = FIndexManager.GetCacheStamp();
  int32_t r = 0;
  if (!ScanSearch(Values, true, r, FoundChanges)) return 0;
  const TLevel& leaf = Level(FLevelNumber);
  if (leaf.Page == nullptr || !leaf.Page->IsLeaf() || leaf.Page->GetKeyCount() == 0) return 0;
  if (r == -1) return -1;
  RememberScanLeaf(treeStamp, cacheStamp);
  // An exact search of a unique index stops on the one entry equal to whole values, or on the first
  // entry above them when none is.
  return r == 0 ? leaf.Key->GetNumber() : 0;
}

bool TZDBIndexNavigator::ScanSearch(TZDBValues& Values, bool Exact, int32_t& Result, bool& FoundChanges) {
  TZDBIndexPage::TPreparedValues& values = FScanPrepared;
  FPage->PrepareValues(Values, values);
  FScanPreparedFor = &Values;
  int32_t r = 0;
  // A miss costs a page and a few comparisons more than the descent alone: the leaf is tried again
  // ever more seldom while probes keep missing it, and at every probe while they find it.
  bool found = false;
  if (FScanLeafSkips > 0) {
    --FScanLeafSkips;
  } else if (FScanLeaf.Leaf != 0) {
    found = SearchScanLeaf(FScanLeaf, values, Exact, r, FoundChanges, FScanLeafKey);
    if (found) {
      FScanLeafMisses = 0;
    } else if (!FoundChanges) {
      FScanLeafMisses = std::min(FScanLeafMisses + 1, MaxScanLeafMisses);
      FScanLeafSkips = (1 << FScanLeafMisses) - 1;
    }
  }
  if (!found) {
    FScanLeaf.Leaf = 0;
    if (FoundChanges) return false;
    // The same descent as Search's; a binary search reads a few lines of each page, and the walk the
    // lines it reaches, so nothing is fetched ahead.
    r = Descend(
        [&](TZDBIndexPage& Page, TZDBIndexKey& Key) {
          if (Exact) return Page.Search(values, false, Key);
          return Page.SearchPartial(values, 0, false, Key, false);
        },
        FoundChanges, false);
    if (FoundChanges) return false;
  }
  Result = r;
  return true;
}

namespace {

// The leaf search's answer (Key on the first entry at or above the values, the result its comparison;
// or Key on the last row of the page's last entry, the result -1, when every entry lies below) read
// from the entries beside Near when they settle it: the entry before the one found lies below the
// values. Two comparisons in place of a binary search of the whole leaf, for probes with rising keys
// that most often go on where the last one ended. False when they do not settle it.
bool SettleNear(TZDBIndexPage& Page, const TZDBIndexPage::TPreparedValues& Values, int32_t Near, TZDBIndexKey& Key,
                int32_t& Result) {
  const int32_t count = Page.GetKeyCount();
  if (Near < 0 || count == 0) return false;
  if (Near >= count) Near = count - 1;
  const int32_t r = Page.CompareKey(Near, Values, 0, false);
  if (r >= 0) {
    if (Near > 0 && Page.CompareKey(Near - 1, Values, 0, false) >= 0) return false;
    Key.MoveTo(Near);
    Result = r;
    return true;
  }
  if (Near == count - 1) {
    Key.MoveTo(Near);
    Key.LastRow();
    Result = -1;
    return true;
  }
  const int32_t next = Page.CompareKey(Near + 1, Values, 0, false);
  if (next < 0) return false;
  Key.MoveTo(Near + 1);
  Result = next;
  return true;
}

}  // namespace

bool TZDBIndexNavigator::SearchScanLeaf(const TZDBIndexManager::TScanLeaf& Known,
                                        const TZDBIndexPage::TPreparedValues& Values, bool Exact, int32_t& Result,
                                        bool& FoundChanges, int32_t Near) {
  // Pages leave a tree only by being freed or by the cache or headers being read again, each of which
  // moves a stamp on: with both as they were, the remembered page is still a leaf of this index.
  if (Known.Leaf == 0 || Known.IndexNumber != FIndexNumber || Known.TreeStamp != FIndexManager.GetTreeStamp() ||
      Known.CacheStamp != FIndexManager.GetCacheStamp() || Known.Leaf > FIndexManager.GetLastNumber()) {
    return false;
  }
  // An exact search of a unique index settles on the first entry at or above the values only where no
  // two entries can equal them: values without NULL.
  if (Exact) {
    // The values taken apart tell their NULL without being asked again.
    const int32_t count = Values.Values->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      const bool known = i < Values.Count && i < TZDBIndexPage::TPreparedValues::MaxColumns &&
                         (Values.Columns[i].Fast || Values.Columns[i].Text);
      if (known ? Values.Columns[i].Null : Values.Values->GetItem(i)->GetNull()) return false;
    }
  }
  // A join's probes mostly come back to the leaf the last one ended on: its buffer is taken as it was
  // handed out then, while the cache has let go of none, instead of being looked up again.
  auto* page = static_cast<TZDBIndexPage*>(FIndexManager.RetrieveKnownBuffer(Known.Leaf, Known.Buffer, Known.FreeStamp));
  // Parsed for another index since: the usual retrieval parses it again.
  if (page != nullptr && page->GetOwnerIndex() != FIndexNumber) {
    FIndexManager.PutPage(page);
    page = nullptr;
  }
  if (page == nullptr) {
    page = FIndexManager.GetPage(Known.Leaf, FoundChanges);
    if (page == nullptr) return false;
  }
  if (!page->IsLeaf() || page->GetOwnerIndex() != FIndexNumber || page->GetKeyCount() == 0 ||
      (page->IsRoot() && Header().RootNumber != Known.Leaf)) {
    FIndexManager.PutPage(page);
    return false;
  }
  SetLevelPage(0, page);
  TLevel& level = Level(0);
  int32_t r = 0;
  // Leaves hold their entries in index order, each leaf's below the next one's. An entry of this leaf
  // below the values before the one found: no entry of an earlier leaf is at or above them. Every entry
  // below them on the last leaf: none in the whole index is at or above them. Otherwise the descent
  // decides (entries equal to the values may end the leaf before, or begin the leaf after).
  bool searched = SettleNear(*page, Values, Near, *level.Key, r);
  if (!searched) {
    // Values at or below the leaf's first entry, or above its last one with a leaf after it, are the
    // descent's to find (see below): most probes that go elsewhere than the last one are told so by
    // these two comparisons, instead of by a search of the whole leaf that is then thrown away.
    const int32_t last = page->GetKeyCount() - 1;
    if (page->CompareKey(0, Values, 0, false) < 0 &&
        (page->GetNextNumber() == 0 || page->CompareKey(last, Values, 0, false) >= 0)) {
      r = Exact ? page->Search(Values, false, *level.Key) : page->SearchPartial(Values, 0, false, *level.Key, false);
      searched = true;
    }
  }
  if (searched && ((r != -1 && level.Key->GetKeyIndex() > 0) || (r == -1 && page->GetNextNumber() == 0))) {
    Result = r;
    return true;
  }
  FIndexManager.PutPage(page);
  level.Page = nullptr;
  level.Key->SetIndexPage(nullptr);
  return false;
}

bool TZDBIndexNavigator::ScanStep(bool& FoundChanges) {
  TLevel& level = Level(FLevelNumber);
  if (level.Key->Next()) return true;
  if (level.Page->GetNextNumber() == 0 || !MoveToNextLeaf(FoundChanges)) return false;
  return Level(FLevelNumber).Page->GetKeyCount() > 0;
}

int32_t TZDBIndexNavigator::GotoKey(const TZDBKeyValues& NewKeyValues, bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    ResetPosition();
    FBOF = FEOF = true;
    return 1;
  }
  const int32_t range = CheckRange(NewKeyValues);
  if (range == -1) {
    First(FoundChanges);
    return range;
  }
  if (range == 1) {
    Last(FoundChanges);
    return range;
  }
  const int32_t r = Descend([&](TZDBIndexPage& Page, TZDBIndexKey& Key) { return Page.SearchKey(NewKeyValues, Key); },
                            FoundChanges);
  if (FoundChanges) return 0;
  if (r == -1) {
    NextAndCompare(NewKeyValues, 0, false, FoundChanges);
    if (FoundChanges) return 0;
  }
  CopyResult();
  FBOF = FEOF = false;
  ValidatePosition(0, FoundChanges);
  return CompareCurrent(NewKeyValues, 0, false);
}

bool TZDBIndexNavigator::GotoNumber(int32_t /*NewNumber*/, int32_t /*Direction*/, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  return false;
}

bool TZDBIndexNavigator::First(bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    ResetPosition();
    FBOF = FEOF = true;
    return false;
  }
  const TZDBKeyValues* start = GetRangeStartValues();
  if (start == nullptr) {
    Descend(
        [](TZDBIndexPage&, TZDBIndexKey& Key) {
          Key.First();
          return 0;
        },
        FoundChanges);
    if (FoundChanges) return false;
  } else {
    // The range's first entry: the first at or above its start. Taken apart once for the whole path.
    TZDBIndexPage::TPreparedValues values;
    FPage->PrepareValues(*start, values);
    int32_t r = 0;
    if (!SearchScanLeaf(FIndexManager.GetLastScanLeaf(), values, false, r, FoundChanges)) {
      if (FoundChanges) return false;
      r = Descend(
          [&](TZDBIndexPage& Page, TZDBIndexKey& Key) { return Page.SearchPartial(values, 0, false, Key, false); },
          FoundChanges);
      if (FoundChanges) return false;
    }
    if (r == -1) {
      NextAndCompare(values, 0, false, FoundChanges);
      if (FoundChanges) return false;
    }
  }
  CopyResult();
  FBOF = true;
  FEOF = false;
  ValidatePosition(NavigateForward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZDBIndexNavigator::Last(bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    ResetPosition();
    FBOF = FEOF = true;
    return false;
  }
  const TZDBKeyValues* end = GetRangeEndValues();
  Descend(
      [&](TZDBIndexPage& Page, TZDBIndexKey& Key) {
        if (end != nullptr) return Page.SearchRangeEndKey(*end, Key);
        Key.Last();
        return 0;
      },
      FoundChanges);
  if (FoundChanges) return false;
  CopyResult();
  FBOF = false;
  FEOF = true;
  ValidatePosition(NavigateBackward, FoundChanges);
  return !FoundChanges && !FBOF;
}

int32_t TZDBIndexNavigator::EndRowNumber(bool Last, bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) return 0;
  Descend(
      [Last](TZDBIndexPage&, TZDBIndexKey& Key) {
        if (Last)
          Key.Last();
        else
          Key.First();
        return 0;
      },
      FoundChanges, false);
  if (FoundChanges) return 0;
  const TLevel& leaf = Level(FLevelNumber);
  if (leaf.Page == nullptr || !leaf.Page->IsLeaf() || leaf.Page->GetKeyCount() == 0) return 0;
  const TZDBIndexKey& key = *leaf.Key;
  if (key.GetCount() > 0 && key.GetItem(0)->GetNull()) return 0;
  return key.GetNumber();
}

bool TZDBIndexNavigator::Next(bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    FBOF = FEOF = true;
    return false;
  }
  FBOF = false;
  if (FKey->Next()) {
    if (HookStop(*FKey, 1)) {
      FKey->Prior();
      FEOF = true;
      ValidatePosition(NavigateBackward, FoundChanges);
      return false;
    }
    FEOF = false;
  } else {
    const int32_t next = FPage->GetNextNumber();
    if (next == 0 || FPage->GetKeyCount() == 0) {
      FEOF = true;
      return false;
    }
    TZDBIndexPage* page = FIndexManager.GetPage(next, FoundChanges);
    if (page == nullptr) return false;
    TZDBIndexPageHold hold(FIndexManager, page);
    TZDBIndexKey& key = *Level(0).Key;
    key.SetIndexPage(page);
    key.First();
    const bool stop = page->GetKeyCount() == 0 || HookStop(key, 1);
    key.SetIndexPage(nullptr);
    if (stop) {
      FEOF = true;
      ValidatePosition(NavigateBackward, FoundChanges);
      return false;
    }
    FPage->AssignPage(*page);
    FKey->First();
    FEOF = false;
  }
  ValidatePosition(NavigateForward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZDBIndexNavigator::Prior(bool& FoundChanges) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    FBOF = FEOF = true;
    return false;
  }
  FEOF = false;
  if (FKey->Prior()) {
    if (HookStop(*FKey, -1)) {
      FKey->Next();
      FBOF = true;
      ValidatePosition(NavigateForward, FoundChanges);
      return false;
    }
    FBOF = false;
  } else {
    const int32_t prior = FPage->GetPriorNumber();
    if (prior == 0 || FPage->GetKeyCount() == 0) {
      FBOF = true;
      return false;
    }
    TZDBIndexPage* page = FIndexManager.GetPage(prior, FoundChanges);
    if (page == nullptr) return false;
    TZDBIndexPageHold hold(FIndexManager, page);
    TZDBIndexKey& key = *Level(0).Key;
    key.SetIndexPage(page);
    key.Last();
    const bool stop = page->GetKeyCount() == 0 || HookStop(key, -1);
    key.SetIndexPage(nullptr);
    if (stop) {
      FBOF = true;
      ValidatePosition(NavigateForward, FoundChanges);
      return false;
    }
    FPage->AssignPage(*page);
    FKey->Last();
    FBOF = false;
  }
  ValidatePosition(NavigateBackward, FoundChanges);
  return !FoundChanges && !FBOF;
}

void TZDBIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (Header().RootNumber == 0) {
    ResetPosition();
    FBOF = FEOF = true;
    return;
  }
  do {
    FoundChanges = false;
    const int32_t total = Header().ExternalKeys;
    if (NewSequenceNumber > total) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > total / 2) {
      Last(FoundChanges);
      for (int32_t i = 0; i < total - NewSequenceNumber && !FoundChanges && !FBOF; ++i) Prior(FoundChanges);
    } else {
      First(FoundChanges);
      for (int32_t i = 0; i < NewSequenceNumber - 1 && !FoundChanges && !FEOF; ++i) Next(FoundChanges);
    }
    // The retrieval that found the changes has already emptied the cache: the walk starts over.
  } while (FoundChanges);
}

int32_t TZDBIndexNavigator::Estimate(const TZDBValues& Values, int32_t PartialLength, bool& FoundChanges,
                                     bool CaseInsensitive, bool NextEstimate) {
  TReleaseGuard guard(*this);
  FoundChanges = false;
  if (Header().RootNumber == 0) return 0;
  const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
  const bool exact = layout.UniqueKeys && Values.GetCount() >= layout.ColumnCount() && PartialLength == 0;
  const bool linear = LinearLeafSearch(Values, PartialLength);
  int64_t e = 0;
  Descend(
      [&](TZDBIndexPage& Page, TZDBIndexKey& Key) {
        int32_t r;
        const bool leaf = Page.IsLeaf();
        if (exact) {
          r = NextEstimate ? Page.SearchNext(Values, CaseInsensitive, Key) : Page.Search(Values, CaseInsensitive, Key);
        } else if (NextEstimate) {
          r = Page.SearchNextPartial(Values, leaf ? PartialLength : 0, leaf && linear, Key, CaseInsensitive);
        } else {
          r = Page.SearchPartial(Values, leaf ? PartialLength : 0, leaf && linear, Key, CaseInsensitive);
        }
        const int64_t a =
            leaf ? FIndexManager.GetAverageExternalKeys() : FIndexManager.GetAverageInternalKeys();
        e = e + e * a + Page.GetKeyPosition(Key);
        // A search past the page's last entry stays on that entry: every entry of the page lies
        // before the position (up to and including it for the next estimate).
        if (leaf && (r < 0 || (NextEstimate && r == 0))) ++e;
        return r;
      },
      FoundChanges);
  return static_cast<int32_t>(std::clamp<int64_t>(e, 0, INT32_MAX));
}

int32_t TZDBIndexNavigator::GetRowCountEstimate(const TZDBValues& SearchValues, int32_t PartialLength,
                                                bool& FoundChanges, bool CaseInsensitive) {
  return Estimate(SearchValues, PartialLength, FoundChanges, CaseInsensitive, false);
}

int32_t TZDBIndexNavigator::GetNextRowCountEstimate(const TZDBValues& SearchValues, int32_t PartialLength,
                                                    bool& FoundChanges, bool CaseInsensitive) {
  return Estimate(SearchValues, PartialLength, FoundChanges, CaseInsensitive, true);
}

void TZDBIndexNavigator::UpdateBoundaryFlags(bool CheckBoF, bool CheckEoF, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (Header().RootNumber == 0 || FPage->GetKeyCount() == 0 ||
      CheckRange(*FKey) != 0) {
    FBOF = FEOF = true;
    return;
  }
  if (!CheckBoF) {
    FBOF = false;
  } else if (!FBOF) {
    const bool eof = FEOF;
    if (Prior(FoundChanges) && !FoundChanges) Next(FoundChanges);
    FEOF = eof;
  }
  if (FBOF || FoundChanges) return;
  if (!CheckEoF) {
    FEOF = false;
  } else if (!FEOF) {
    const bool bof = FBOF;
    if (Next(FoundChanges) && !FoundChanges) Prior(FoundChanges);
    FBOF = bof;
  }
}

// ---- changes --------------------------------------------------------------------------------------------

bool TZDBIndexNavigator::ChangeDescend(const TZDBKeyValues& Values, bool Appending,
                                       TZDBIndexPage::TPreparedValues* Prepared) {
  TZDBIndexPage* page = FIndexManager.GetRootPage(Header().RootNumber);
  SetLevelPage(0, page);
  // Taken apart once for every page of the path, which all have the index's layout; made here only
  // when the caller brings none.
  std::optional<TZDBIndexPage::TPreparedValues> own;
  TZDBIndexPage::TPreparedValues& prepared = Prepared != nullptr ? *Prepared : own.emplace();
  for (int32_t depth = 0;; ++depth) {
    TLevel& level = Level(FLevelNumber);
    CheckPathPage(*level.Page, depth);
    if (level.Page->IsLeaf()) return true;
    if (depth > 64) FIndexManager.CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {FIndexManager.BufferName()}));
    if (prepared.Layout == nullptr) level.Page->PrepareValues(Values, prepared);
    level.Page->SearchKey(prepared, Values, *level.Key, Appending);
    SetLevelPage(FLevelNumber + 1, FIndexManager.GetPage(level.Key->GetNumber()));
  }
}

void TZDBIndexNavigator::Insert(const TZDBKeyValues& NewValues, int32_t NewNumber) {
  TReleaseGuard guard(*this);
  if (Header().RootNumber == 0) {
    TZDBIndexPage* page = FIndexManager.GetNextFreePage(ptRootExternal);
    SetLevelPage(0, page);
    Header().RootNumber = page->GetNumber();
    FIndexManager.SetModified(true);
    page->InsertKey(NewValues, NewNumber, *Level(0).Key);
    return;
  }
  const bool appending = FAppending;
  FAppending = false;
  if (appending && InsertIntoLastLeaf(NewValues, NewNumber)) {
    FAppending = true;
    // The page was found sound after any write its retrieval caused.
    FLastLeafTreeStamp = FIndexManager.GetTreeStamp();
    FLastLeafCacheStamp = FIndexManager.GetCacheStamp();
    FLastLeafPage = Level(0).Page;
    FLastLeafFreeStamp = FIndexManager.GetFreeStamp();
    return;
  }
  FLastLeaf = 0;
  FLastLeafPage = nullptr;
  if (InsertIntoKeptLeaf(NewValues, NewNumber)) return;
  FKeptLeaf = 0;
  FKeptLeafPage = nullptr;
  TZDBIndexPage::TPreparedValues prepared;
  ChangeDescend(NewValues, appending, &prepared);
  TLevel& leaf = Level(FLevelNumber);
  leaf.Page->InsertKey(NewValues, NewNumber, *leaf.Key, appending, &prepared);
  const bool atEnd = leaf.Key->GetKeyIndex() == leaf.Page->GetKeyCount() - 1;
  const bool splits = leaf.Page->Overflowed();
  // A split moves the end of the leaf to a new page: the next insert finds that by a descent.
  const int32_t lastLeaf = atEnd && !splits && leaf.Page->GetNextNumber() == 0 ? leaf.Page->GetNumber() : 0;
  // Taken while the leaf is held, so that the buffer is alive at the stamp kept with it.
  FLastLeafPage = lastLeaf != 0 ? leaf.Page : nullptr;
  FLastLeafFreeStamp = FIndexManager.GetFreeStamp();
  // A split or a new page above changes no stamp: the leaf is kept only when it keeps its keys.
  if (!splits && lastLeaf == 0) {
    FKeptLeaf = leaf.Page->GetNumber();
    FKeptLeafPage = leaf.Page;
    FKeptLeafFreeStamp = FLastLeafFreeStamp;
  }
  AdjustLevels(FLevelNumber);
  FAppending = atEnd;
  FLastLeaf = lastLeaf;
  FLastLeafTreeStamp = FIndexManager.GetTreeStamp();
  FLastLeafCacheStamp = FIndexManager.GetCacheStamp();
  FKeptLeafTreeStamp = FLastLeafTreeStamp;
  FKeptLeafCacheStamp = FLastLeafCacheStamp;
}

bool TZDBIndexNavigator::InsertIntoKeptLeaf(const TZDBKeyValues& NewValues, int32_t NewNumber) {
  // Keys that go in near each other (a plain index's values in turn, the new keys of rows changed in
  // key order) most often lie in the leaf of the last insert. While no page has left the tree (see
  // InsertIntoLastLeaf) that page is still a leaf of this index, and values strictly between its first
  // and last keys belong in it whatever the pages above say: the separator before it is at most its
  // first key, the one after it at least its last. The entry goes neither first nor, with room for
  // it, into a split, so no page above changes.
  if (FIndexManager.GetLayout(FIndexNumber).TextIndex) return false;
  TZDBIndexPage* page = RememberedLeaf(FIndexManager, FIndexNumber, FKeptLeaf, FKeptLeafTreeStamp,
                                       FKeptLeafCacheStamp, FKeptLeafPage, FKeptLeafFreeStamp);
  if (page == nullptr) return false;
  TZDBIndexPage::TPreparedValues prepared;
  bool inside = false;
  if (page->IsLeaf() && page->GetKeyCount() >= 2 && page->HasRoomForEntry() &&
      (!page->IsRoot() || Header().RootNumber == FKeptLeaf)) {
    page->PrepareValues(NewValues, prepared);
    inside = page->CompareKey(0, prepared, 0, false) < 0 &&
             page->CompareKey(page->GetKeyCount() - 1, prepared, 0, false) > 0;
  }
  if (!inside) {
    FIndexManager.PutPage(page);
    return false;
  }
  // On the path as its only level, released with it.
  SetLevelPage(0, page);
  page->InsertKey(NewValues, NewNumber, *Level(0).Key, false, &prepared);
  FKeptLeafPage = page;
  FKeptLeafFreeStamp = FIndexManager.GetFreeStamp();
  return true;
}

bool TZDBIndexNavigator::InsertIntoLastLeaf(const TZDBKeyValues& NewValues, int32_t NewNumber) {
  // A remembered leaf without a next leaf is the index's last, where every key above its last key
  // belongs.
  TZDBIndexPage* page = RememberedLeaf(FIndexManager, FIndexNumber, FLastLeaf, FLastLeafTreeStamp,
                                       FLastLeafCacheStamp, FLastLeafPage, FLastLeafFreeStamp);
  if (page == nullptr) return false;
  TZDBIndexPage::TPreparedValues prepared;
  int32_t follows = -1;
  if (page->IsLeaf() && page->GetNextNumber() == 0 && page->HasRoomForEntry() &&
      (!page->IsRoot() || Header().RootNumber == FLastLeaf)) {
    page->PrepareValues(NewValues, prepared);
    follows = page->EntryFollowsLast(prepared, NewValues.GetRowID());
  }
  if (follows < 0) {
    FIndexManager.PutPage(page);
    return false;
  }
  // On the path as its only level, released with it; the entry goes last and fits, and is not the
  // page's first, so no page above it changes.
  SetLevelPage(0, page);
  if (follows > 0) {
    page->AppendKey(NewValues, NewNumber, *Level(0).Key, prepared);
  } else {
    page->AppendRow(NewValues, NewNumber, *Level(0).Key);
  }
  return true;
}

void TZDBIndexNavigator::Update(const TZDBKeyValues& /*ExistingValues*/, int32_t /*ExistingNumber*/) { SelectIndex(); }

bool TZDBIndexNavigator::Verify(const TZDBKeyValues& ExistingValues, int32_t ExistingNumber) {
  TReleaseGuard guard(*this);
  if (Header().RootNumber == 0) return false;
  ChangeDescend(ExistingValues);
  TLevel& leaf = Level(FLevelNumber);
  if (leaf.Page->SearchKey(ExistingValues, *leaf.Key) != 0) return false;
  return leaf.Page->CompareKey(leaf.Key->GetKeyIndex(), ExistingValues, 0, false) == 0 &&
         leaf.Key->GetNumber() == ExistingNumber;
}

bool TZDBIndexNavigator::TakeLastDeletePath() {
  const size_t depth = FDeletePath.size();
  if (depth == 0) return false;
  // The path is taken again only as a chain from the index's root down to a leaf, each page's entry
  // still naming the page below: whatever changed the tree since, such a chain is the one way down
  // to that leaf, and the descent would have left every level's key on the same entry.
  bool sound = FDeletePath[0].Page == Header().RootNumber;
  const bool known = FDeletePathCacheStamp == FIndexManager.GetCacheStamp();
  for (size_t l = 0; sound && l < depth; ++l) {
    const TPathStep& step = FDeletePath[l];
    if (step.Page < 1 || step.Page > FIndexManager.GetLastNumber()) {
      sound = false;
      break;
    }
    // The buffers that held the path are taken without a look-up while the cache has let go of none
    // and read nothing anew since (see RetrieveKnownBuffer).
    TZDBIndexPage* held = nullptr;
    if (known) {
      held = static_cast<TZDBIndexPage*>(FIndexManager.RetrieveKnownBuffer(step.Page, step.Buffer, FDeletePathFreeStamp));
      // Parsed for another index since: the usual retrieval parses it again.
      if (held != nullptr && held->GetOwnerIndex() != FIndexNumber) {
        FIndexManager.PutPage(held);
        held = nullptr;
      }
    }
    SetLevelPage(static_cast<int32_t>(l), held != nullptr ? held : FIndexManager.GetPage(step.Page));
    TLevel& level = Level(static_cast<int32_t>(l));
    TZDBIndexPage& page = *level.Page;
    CheckPathPage(page, static_cast<int32_t>(l));
    if (l + 1 == depth) {
      sound = page.IsLeaf();
      break;
    }
    if (page.IsLeaf() || step.KeyIndex >= page.GetKeyCount() || step.RowIndex >= page.StoredKeyRowCount(step.KeyIndex)) {
      sound = false;
      break;
    }
    level.Key->MoveTo(step.KeyIndex);
    level.Key->MoveToRow(step.RowIndex);
    sound = level.Key->GetNumber() == FDeletePath[l + 1].Page;
  }
  if (!sound) {
    ReleaseLevels();
    FDeletePath.clear();
  }
  return sound;
}

void TZDBIndexNavigator::KeepDeletePath() {
  // Written over the steps of the path kept before, which is mostly as deep.
  const size_t depth = static_cast<size_t>(FLevelNumber) + 1;
  FDeletePath.resize(depth);
  for (size_t l = 0; l < depth; ++l) {
    const TLevel& level = FLevels[l];
    if (level.Page == nullptr) {
      FDeletePath.clear();
      return;
    }
    FDeletePath[l] = {level.Page->GetNumber(), level.Key->GetKeyIndex(), level.Key->GetRowIndex(), level.Page};
  }
  // Taken while the path is held, so that its buffers are alive at the stamps kept with them.
  FDeletePathFreeStamp = FIndexManager.GetFreeStamp();
  FDeletePathCacheStamp = FIndexManager.GetCacheStamp();
}

void TZDBIndexNavigator::Delete(const TZDBKeyValues& ExistingValues, int32_t /*ExistingNumber*/) {
  TReleaseGuard guard(*this);
  if (Header().RootNumber == 0) {
    FDeletePath.clear();
    return;
  }
  TZDBIndexPage::TPreparedValues prepared;
  // Rows are mostly deleted in key order, each key next to the last one: the path of the last delete
  // most often leads to the leaf that holds this one.
  bool reused = TakeLastDeletePath();
  FDeletePath.clear();
  if (!reused) ChangeDescend(ExistingValues, false, &prepared);
  const TZDBIndexLayout& layout = FIndexManager.GetLayout(FIndexNumber);
  for (;;) {
    TLevel& leaf = Level(FLevelNumber);
    TZDBIndexPage& page = *leaf.Page;
    if (prepared.Layout == nullptr) page.PrepareValues(ExistingValues, prepared);
    bool exact = false;
    // Deleted in key order, the entry is the leaf's first: one comparison finds the key where the
    // binary search would (the page's keys differ from each other). The key equal, the row search's
    // 0 is the entry itself: on the RowID sought, or (unique keys) on the key's one row.
    if (page.GetKeyCount() > 0 && page.CompareKey(0, prepared, 0, false) == 0) {
      leaf.Key->MoveTo(0);
      exact = leaf.Key->SearchRow(ExistingValues.GetRowID()) == 0;
    } else {
      const int32_t r = page.SearchKey(prepared, ExistingValues, *leaf.Key, false);
      exact = r == 0 && leaf.Key->GetKeyIndex() < page.GetKeyCount() &&
              page.CompareKey(leaf.Key->GetKeyIndex(), prepared, 0, false) == 0 &&
              (layout.UniqueKeys || leaf.Key->GetRowID() == ExistingValues.GetRowID());
    }
    if (!exact) {
      if (reused) {
        // Not in the last delete's leaf: the descent finds where it is.
        ReleaseLevels();
        reused = false;
        ChangeDescend(ExistingValues, false, &prepared);
        continue;
      }
      if (layout.TextIndex) return;
      FIndexManager.CorruptError(SubstituteArgs(ZDB_DETAIL_MISSING_KEY, {layout.Name}));
    }
    page.DeleteKey(*leaf.Key);
    break;
  }
  const uint32_t treeStamp = FIndexManager.GetTreeStamp();
  int32_t l = FLevelNumber;
  for (;;) {
    TLevel& level = Level(l);
    TZDBIndexPage& p = *level.Page;
    if (!p.Underflowed()) break;
    const uint8_t type = p.GetPageType();
    if (type == ptRootExternal) {
      if (p.GetRowCount() > 0) break;
      FIndexManager.SetNextFreePage(p);
      Header().RootNumber = 0;
      break;
    }
    if (type == ptRoot) {
      if (p.GetRowCount() == 0) {
        FIndexManager.SetNextFreePage(p);
        Header().RootNumber = 0;
      } else if (p.GetRowCount() == 1) {
        level.Key->First();
        TZDBIndexPageHold child(FIndexManager, FIndexManager.GetPage(level.Key->GetNumber()));
        FIndexManager.SetNextFreePage(p);
        if (child->IsLeaf()) {
          child->SetPageType(ptRootExternal);
        } else {
          child->SetPageType(ptRoot);
          --Header().InternalPages;
          Header().InternalKeys -= child->GetRowCount();
        }
        Header().RootNumber = child->GetNumber();
        child->SetNextNumber(0);
        child->SetPriorNumber(0);
      }
      FIndexManager.SetModified(true);
      break;
    }
    if (l == 0) break;
    if (p.GetRowCount() == 0) {
      if (p.IsLeaf()) {
        if (p.GetPriorNumber() != 0) {
          TZDBIndexPageHold prior(FIndexManager, FIndexManager.GetPage(p.GetPriorNumber()));
          prior->SetNextNumber(p.GetNextNumber());
        }
        if (p.GetNextNumber() != 0) {
          TZDBIndexPageHold next(FIndexManager, FIndexManager.GetPage(p.GetNextNumber()));
          next->SetPriorNumber(p.GetPriorNumber());
        }
      }
      FIndexManager.SetNextFreePage(p);
    } else if (p.IsLeaf() && p.GetPriorNumber() != 0) {
      TZDBIndexPageHold q(FIndexManager, FIndexManager.GetPage(p.GetPriorNumber()));
      if (!p.CanMerge(*q)) break;
      TZDBIndexKey& pKey = *level.Key;
      pKey.First();
      std::unique_ptr<TZDBIndexKey> qKey = NewKey();
      qKey->SetIndexPage(q.Get());
      qKey->Last();
      int32_t adjust = 0;
      if (!p.GetUniqueKeys() && q->GetKeyCount() > 0 && p.CompareKey(0, *qKey, 0, false) == 0) {
        qKey->IncRowCount(pKey.GetRowCount());
        adjust = 1;
      }
      p.Merge(*q, adjust);
      q->SetNextNumber(p.GetNextNumber());
      if (p.GetNextNumber() != 0) {
        TZDBIndexPageHold next(FIndexManager, FIndexManager.GetPage(p.GetNextNumber()));
        next->SetPriorNumber(p.GetPriorNumber());
      }
      FIndexManager.SetNextFreePage(p);
    } else {
      break;
    }
    --l;
    TLevel& up = Level(l);
    up.Page->DeleteKey(*up.Key);
  }
  AdjustLevels(l);
  // Kept only when no page left the tree: the path is then the one the next key's descent would
  // take, should that key lie in the same leaf.
  if (FIndexManager.GetTreeStamp() == treeStamp) KeepDeletePath();
}

void TZDBIndexNavigator::SplitRoot(TZDBIndexPage& P, TZDBIndexPage& S) {
  TZDBIndexHeader& h = Header();
  if (P.GetPageType() == ptRootExternal) {
    P.SetPageType(ptExternal);
  } else {
    P.SetPageType(ptInternal);
    ++h.InternalPages;
    h.InternalKeys += P.GetRowCount() + S.GetRowCount();
  }
  TZDBIndexPageHold r(FIndexManager, FIndexManager.GetNextFreePage(ptRoot));
  h.RootNumber = r->GetNumber();
  FIndexManager.SetModified(true);
  std::unique_ptr<TZDBIndexKey> rKey = NewKey();
  rKey->SetIndexPage(r.Get());
  std::unique_ptr<TZDBIndexKey> first = NewKey();
  first->SetIndexPage(&P);
  r->InsertKey(*first, P.GetNumber(), *rKey);
  first->SetIndexPage(&S);
  r->InsertKey(*first, S.GetNumber(), *rKey);
}

void TZDBIndexNavigator::AdjustLevels(int32_t LevelIndex) {
  int32_t l = LevelIndex;
  for (;;) {
    TLevel& level = Level(l);
    TZDBIndexPage& p = *level.Page;
    TZDBIndexKey& key = *level.Key;
    if (!p.Overflowed()) {
      if (l == 0 || !AtFirstEntry(key) || p.GetKeyCount() == 0) return;
      // The first entry changed: the parent's separator follows it. A delete from the front of a
      // leaf (rows deleted in key order) renews it every time, mostly where it stands.
      TLevel& up = Level(l - 1);
      if (up.Key->GetNumber() != p.GetNumber() || !up.Page->ReplaceKeyInPlace(*up.Key, key)) {
        up.Page->DeleteKey(*up.Key);
        up.Page->InsertKey(key, p.GetNumber(), *up.Key);
      }
      --l;
      continue;
    }
    const bool keyAtFirst = AtFirstEntry(key);
    TZDBIndexPageHold s(FIndexManager, FIndexManager.GetNextFreePage(p.IsLeaf() ? ptExternal : ptInternal));
    if (s->IsLeaf()) {
      s->SetPriorNumber(p.GetNumber());
      s->SetNextNumber(p.GetNextNumber());
      p.SetNextNumber(s->GetNumber());
      if (s->GetNextNumber() != 0) {
        TZDBIndexPageHold after(FIndexManager, FIndexManager.GetPage(s->GetNextNumber()));
        after->SetPriorNumber(s->GetNumber());
      }
    }
    p.Split(*s);
    std::unique_ptr<TZDBIndexKey> sKey = NewKey();
    sKey->SetIndexPage(s.Get());
    if (p.IsRoot()) {
      SplitRoot(p, *s);
      return;
    }
    --l;
    TLevel& up = Level(l);
    if (!keyAtFirst) {
      up.Page->InsertKey(*sKey, s->GetNumber(), *up.Key);
    } else {
      up.Page->DeleteKey(*up.Key);
      up.Page->InsertKey(*sKey, s->GetNumber(), *up.Key);
      key.First();
      up.Page->InsertKey(key, p.GetNumber(), *up.Key);
    }
  }
}

}  // namespace zdb
