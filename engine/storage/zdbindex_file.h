#pragma once
// The index file of a table: one B+-tree per index of the table, in pages of one table file.
//
// Header (little-endian; FIXED, the index file's format), after the 54 bytes of the table-file header:
//
//   for each index of the table, in the order of the table's indexes, 20 bytes:
//   offset  size  field
//   0       4     RootNumber     root page; 0 = the index is empty
//   4       4     InternalPages  pages of type 1
//   8       4     InternalKeys   row entries in pages of type 1
//   12      4     ExternalPages  pages of types 2 and 3
//   16      4     ExternalKeys   row entries in pages of types 2 and 3 (the rows the index holds)
//
// The used header is 54 + 20 x index count rounded up to a multiple of 8, inside a reserved region of
// 8,192 bytes (1,024 for system tables); page N lies at that region + (N - 1) x page size. A root page
// of type 0 and its entries are counted nowhere. Worked example: a table of two indexes has a 96-byte
// header (54 + 40 = 94, rounded up); page 1 lies at 8,192.
//
// Tree shape: a tree of one page is a type-3 page; otherwise a type-0 root, type-1 internal pages and
// type-2 leaves, the leaves linked both ways in key order. Every entry of a non-leaf page carries its
// child's first entry. All indexes share the file and one free list: the table file's NextFreeNumber
// is the first free page, each free page's NextNumber the next one, 0 ends the list.
//
// The index worked on is chosen by setting IndexNumber before each operation; pages created or
// initialized take that index.
//
// Concurrency: none of its own; the table manager's locks cover it (see TZDBTableFileManager).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/zdbindex_file_key.h"
#include "engine/storage/zdbindex_file_page.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

class TZDBIndexes;

struct TZDBIndexHeader {
  int32_t RootNumber = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
};

using TZDBIndexHeaders = std::vector<TZDBIndexHeader>;

inline constexpr char16_t ZDB_DETAIL_INVALID_ROOT[] = u"Invalid root %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_NEXT_FREE[] = u"Invalid next free %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_RECURSIVE_NEXT[] = u"Recursive next %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_RECURSIVE_ROOT[] = u"Invalid recursive root %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_ACCESSING[] = u"Error accessing %s (%s)";
inline constexpr char16_t ZDB_DETAIL_INTERNAL_COUNT[] = u"Invalid internal %s count (%s)";
inline constexpr char16_t ZDB_DETAIL_INTERNAL_KEY_COUNT[] = u"Invalid internal %s key count (%s)";
inline constexpr char16_t ZDB_DETAIL_EXTERNAL_COUNT[] = u"Invalid external %s count (%s)";
inline constexpr char16_t ZDB_DETAIL_EXTERNAL_KEY_COUNT[] = u"Invalid external %s key count (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_NEXT[] = u"Invalid next %s %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_PRIOR[] = u"Invalid prior %s %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_KEY_COUNT[] = u"Invalid %s %s key count (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_KEY_VALUE[] = u"Invalid %s %s key value (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_ROW_POINTER[] = u"Invalid %s %s key row pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_PAGE_POINTER[] = u"Invalid %s %s key page pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_PAGE_RECURSIVE[] = u"Invalid recursive %s %s key page pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_VERIFYING_INDEX[] = u"Verifying %s %s (structure-only)";
inline constexpr char16_t ZDB_MSG_PAGE_HELD[] =
    u"The %s %s of the index %s in the %s %s was in use by another user and was not returned to the free list";

class TZDBIndexManager : public TZDBTableFileManager {
 public:
  // Layouts: one per index of the table, in the table's order.
  TZDBIndexManager(TZDBTableFileOwner& Owner, std::vector<TZDBIndexLayout> Layouts, int32_t IndexPageSize);
  ~TZDBIndexManager() override;

  // The layouts of a table's catalog indexes.
  static std::vector<TZDBIndexLayout> LayoutsOf(TZDBIndexes& Indexes, int32_t CharacterSet);

  int32_t GetIndexNumber() const { return FIndexNumber; }
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  int32_t GetIndexCount() const { return static_cast<int32_t>(FLayouts.size()); }
  const TZDBIndexLayout& GetLayout(int32_t Index) const { return *FLayouts[static_cast<size_t>(Index)]; }
  const TZDBIndexLayout& GetCurrentLayout() const { return GetLayout(FIndexNumber); }
  TZDBIndexHeaders& GetIndexHeaders() {
    PayOwedKeys();
    return FIndexHeaders;
  }
  TZDBIndexHeader& GetHeader(int32_t Index) {
    if (FOwedIndexes != 0 && IsOwed(Index)) [[unlikely]]
      PayOwedKeys(Index);
    return FIndexHeaders[static_cast<size_t>(Index)];
  }
  TZDBIndexHeader& CurrentHeader() { return GetHeader(FIndexNumber); }
  int32_t GetPageSize() const { return FPageSize; }
  // Room of a page's buffer: the page and one more entry of the widest key.
  int32_t GetPageRoom() const { return FPageRoom; }
  int32_t GetAverageInternalKeys();
  int32_t GetAverageExternalKeys();
  // Replaces the layouts (indexes added, altered or dropped): writes what is pending and empties the cache.
  void SetLayouts(std::vector<TZDBIndexLayout> Layouts);

  // The row file's last row number, for verification; unset: row pointers are checked against 1 only.
  std::function<int32_t()> OnGetLastRowNumber;
  // The table's verification status line (the session's status message).
  std::function<void(StringView)> OnVerifyStatus;

  // ---- table-file overrides ----
  int32_t ActualHeaderSize() const override;
  void InitializeHeader() override;
  // The base's Empty, and every index's header record back to an empty tree.
  void Empty() override;
  void LoadHeader() override;
  void SaveHeader(bool IncrementCounter) override;
  String BufferName() const override { return u"index page"; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override;
  int32_t BufferSize() const override { return FPageSize; }
  int32_t BufferStreamSize() const override { return FPageRoom; }
  bool VerifyStructure(bool& FoundErrors, bool RepairErrors) override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  // ---- pages ----
  // A page object outside the cache, of the current index.
  std::unique_ptr<TZDBIndexPage> CreateNewPage();
  // The same for a navigator's own page, whose image is not cleared: every page the navigator reads
  // is copied over it first, and a page without keys is read no further than the header fields that
  // Initialize sets (as a navigator's kept page is reused).
  std::unique_ptr<TZDBIndexPage> CreateNavigatorPage();
  // The cached page with its use count raised; the corrupt error when it cannot be had.
  TZDBIndexPage* GetPage(int32_t Number);
  // Null with FoundChanges when another session changed the file.
  TZDBIndexPage* GetPage(int32_t Number, bool& FoundChanges);
  void PutPage(TZDBIndexPage* Page) { ReleaseBuffer(Page); }
  // GetPage(Number, FoundChanges) of the current index's root, Number (its header's): every descent
  // starts there, and the buffer that held it at the index's last descent is taken again without a
  // look-up while the cache has let go of no buffer (see RetrieveKnownBuffer).
  TZDBIndexPage* GetRootPage(int32_t Number, bool& FoundChanges) {
    if (static_cast<size_t>(FIndexNumber) < FKnownRoots.size()) {
      const TKnownRoot& known = FKnownRoots[static_cast<size_t>(FIndexNumber)];
      if (known.Number == Number && Number <= GetLastNumber()) {
        if (auto* page = static_cast<TZDBIndexPage*>(RetrieveKnownBuffer(Number, known.Buffer, known.FreeStamp))) {
          if (page->GetOwnerIndex() == FIndexNumber) {
            FoundChanges = false;
            return page;
          }
          // Parsed for another index since: the usual retrieval parses it again.
          PutPage(page);
        }
      }
    }
    return GetRootPageAnew(Number, FoundChanges);
  }
  // The same, raising the corrupt error when the page cannot be had.
  TZDBIndexPage* GetRootPage(int32_t Number);
  // The first free page (or a new one), initialized for the current index with that type and counted.
  TZDBIndexPage* GetNextFreePage(uint8_t NewPageType);
  // Uncounts the page and puts it at the head of the free list.
  void SetNextFreePage(TZDBIndexPage& FreePage);
  // Moves on whenever a page may have left the tree it was in: a page freed, the headers read or
  // reset, the layouts changed. With the cache stamp unchanged as well, a page known to be an index's
  // leaf is still a leaf of that index.
  uint32_t GetTreeStamp() const { return FTreeStamp; }
  // The leaf where the last scan of an index ended, with the stamps it was seen at. A query's filter
  // scans the index for its key and its cursor then goes to the first entry of the same key: the
  // cursor's search tries that leaf before it descends from the root. Leaf 0: none known.
  struct TScanLeaf {
    int32_t IndexNumber = -1;
    int32_t Leaf = 0;
    uint32_t TreeStamp = 0;
    uint32_t CacheStamp = 0;
    // The cache's buffer that held the leaf, and the cache's free stamp then: the leaf is taken through
    // it without a look-up while the cache has let go of no buffer (see RetrieveKnownBuffer).
    TZDBIndexPage* Buffer = nullptr;
    uint32_t FreeStamp = 0;
  };
  const TScanLeaf& GetLastScanLeaf() const { return FLastScanLeaf; }
  void SetLastScanLeaf(const TScanLeaf& Value) { FLastScanLeaf = Value; }

  // ---- indexes whose keys are owed ----
  // An index may stay empty while rows go in, its keys owed (the indexes of an engine-internal table
  // that a query fills with its result, by which most results are never read): every reader and
  // every change of an index looks at its header first, and the first look at an owed one has Pay
  // put in the keys of all the live rows, with the selected index kept. An index must be empty when
  // its keys begin to be owed, and the rows' inserts leave it out (IsOwed) until it is paid. Only a
  // file that no one else reads may owe: the header written holds the empty index. Whenever the
  // header is read again or made anew (a rollback, a failed change, an emptied file) and shows such
  // an index empty, its keys are owed again, for the rows read back with it have none. Owed keys are
  // paid before the layouts change; forgotten, unpaid, only when the files go. The first
  // MaxOwedIndexes indexes may owe.
  static constexpr int32_t MaxOwedIndexes = 64;
  bool IsOwed(int32_t IndexNumber) const {
    return IndexNumber >= 0 && IndexNumber < MaxOwedIndexes && ((FOwedIndexes >> IndexNumber) & 1) != 0;
  }
  bool OwesKeys() const { return FOwedIndexes != 0; }
  // Pay is the same for every index of the file: it is given the index's number.
  void OweKeys(int32_t IndexNumber, std::function<void(int32_t)> Pay);
  // Nothing when nothing is owed. A payment that fails leaves the index empty and its keys owed.
  void PayOwedKeys(int32_t IndexNumber);
  void PayOwedKeys();
  void ForgetOwedKeys();

  // ---- whole indexes ----
  void CreateIndex(int32_t IndexNumber);
  void AlterIndex(int32_t IndexNumber);
  // False when the progress check stopped it (nothing changed then).
  bool DropIndex(int32_t IndexNumber);
  // False when the progress check stopped the walk.
  bool FreePages(int32_t PageNumber, int32_t TotalKeys, int32_t& FreedKeys);
  int64_t CalculateSpace(int32_t IndexNumber);
  int64_t CalculateSlackSpace(int32_t IndexNumber);
  int32_t CalculateInternalPages(int32_t IndexNumber);
  String DumpIndex(int32_t IndexNumber, bool RowIDs);
  int64_t GetCostForCount(int32_t Count);

  // ---- the parts of navigators that went ----
  // A navigator's private page and keys, kept when it goes for the next navigator of the same index:
  // every cursor makes one navigator per index, and a query executed again makes a new cursor each
  // time, so that allocating them cost more than the search itself. Parts belong to the layouts they
  // were made for (LayoutsGeneration): a change of the layouts or of the index numbers drops them.
  struct TNavigatorParts {
    int32_t IndexNumber = -1;
    int32_t LayoutsGeneration = -1;
    std::unique_ptr<TZDBIndexPage> Page;
    std::unique_ptr<TZDBIndexKey> Key;
    std::unique_ptr<TZDBIndexKey> ReadAheadKey;
    std::vector<std::unique_ptr<TZDBIndexKey>> LevelKeys;
  };
  static constexpr size_t KeptNavigatorParts = 8;
  int32_t GetLayoutsGeneration() const { return FLayoutsGeneration; }
  // Moves kept parts of index IndexNumber into Parts; false when none are kept.
  bool TakeNavigatorParts(int32_t IndexNumber, TNavigatorParts& Parts);
  // Keeps the parts for a later navigator, unless they are of other layouts or enough are kept.
  void KeepNavigatorParts(TNavigatorParts&& Parts);
  size_t GetKeptNavigatorPartsCount() const { return FKeptNavigatorParts.size(); }
  // The search keys of filter navigators, kept in the same way for the next one of the same index
  // and character set: each cursor of a query executed again makes its filter's navigator and keys
  // anew. TakeKeyValues gives null when none is kept; a key's values are whatever it last held.
  std::unique_ptr<TZDBContainedIndexKeyValues> TakeKeyValues(int32_t IndexNumber, int32_t CharacterSet);
  // Kept unless made for other layouts (LayoutsGeneration) or enough are kept.
  void KeepKeyValues(int32_t IndexNumber, int32_t LayoutsGeneration, std::unique_ptr<TZDBContainedIndexKeyValues> Values);
  size_t GetKeptKeyValuesCount() const { return FKeptKeyValues.size(); }

 private:
  struct TVerifyCounts {
    int32_t InternalPages = 0;
    int32_t InternalKeys = 0;
    int32_t ExternalPages = 0;
    int32_t ExternalKeys = 0;
    int32_t Base = 1;
    // The leaf chain and key order as the walk meets the leaves.
    int32_t LastLeaf = 0;
    int32_t LastLeafNext = 0;
    std::unique_ptr<TZDBContainedIndexKeyValues> Previous;
    int32_t PreviousRowID = 0;
    bool HavePrevious = false;
    int32_t Depth = 0;
    int32_t LeafDepth = -1;
  };
  void ComputeRoom();
  template <class F>
  void WalkPages(int32_t Number, int32_t Depth, F&& Visit);
  void DumpPage(TZDBIndexPage& Page, bool RowIDs, String& Text);
  // False when a finding or a stop ends the walk; Stopped tells which.
  bool VerifyPage(int32_t Number, TZDBIndexKey* ParentKey, TZDBBitmap& Seen, TVerifyCounts& Counts, bool& Found,
                  bool& Stopped, bool RepairErrors);
  // Leaves: linked to their neighbours in walk order, entries ascending across the whole index.
  bool VerifyLeafOrder(TZDBIndexPage& Page, TVerifyCounts& Counts, bool& Found);
  void Finding(StringView Msg, bool& FoundErrors, bool RepairErrors);

  std::vector<std::unique_ptr<TZDBIndexLayout>> FLayouts;
  TZDBIndexHeaders FIndexHeaders;
  int32_t FIndexNumber = 0;
  int32_t FPageSize;
  int32_t FPageRoom = 0;
  // While verifying: the index whose findings are logged.
  int32_t FVerifyIndex = -1;
  int32_t FLayoutsGeneration = 0;
  uint32_t FTreeStamp = 0;
  TScanLeaf FLastScanLeaf;
  // Per index, the root that its last descent took and the buffer that held it, with the cache's
  // free stamp then (see GetRootPage).
  struct TKnownRoot {
    int32_t Number = 0;
    TZDBIndexPage* Buffer = nullptr;
    uint32_t FreeStamp = 0;
  };
  std::vector<TKnownRoot> FKnownRoots;
  // GetRootPage through the cache's look-up, the buffer found remembered.
  TZDBIndexPage* GetRootPageAnew(int32_t Number, bool& FoundChanges);
  // A bit per index: those that may owe their keys, and those that owe them now.
  uint64_t FOwingIndexes = 0;
  uint64_t FOwedIndexes = 0;
  std::function<void(int32_t)> FPayOwedKeys;
  // With the headers just read or made: each owing index, empty, owes its keys again.
  void OweAgainIfEmpty();
  std::vector<TNavigatorParts> FKeptNavigatorParts;
  struct TKeptKeyValues {
    int32_t IndexNumber;
    std::unique_ptr<TZDBContainedIndexKeyValues> Values;
  };
  std::vector<TKeptKeyValues> FKeptKeyValues;
};

// Holds a page of the index file's cache for a scope, and puts it back at the scope's end unless it
// was detached.
class TZDBIndexPageHold {
 public:
  TZDBIndexPageHold(TZDBIndexManager& Manager, TZDBIndexPage* Page) : FManager(Manager), FPage(Page) {}
  ~TZDBIndexPageHold() { Release(); }
  TZDBIndexPageHold(const TZDBIndexPageHold&) = delete;
  TZDBIndexPageHold& operator=(const TZDBIndexPageHold&) = delete;
  TZDBIndexPage* operator->() const { return FPage; }
  TZDBIndexPage& operator*() const { return *FPage; }
  TZDBIndexPage* Get() const { return FPage; }
  void Release() {
    if (FPage != nullptr) FManager.PutPage(FPage);
    FPage = nullptr;
  }
  void Reset(TZDBIndexPage* Page) {
    Release();
    FPage = Page;
  }
  // The page, no longer held here.
  TZDBIndexPage* Detach() {
    TZDBIndexPage* page = FPage;
    FPage = nullptr;
    return page;
  }

 private:
  TZDBIndexManager& FManager;
  TZDBIndexPage* FPage;
};

}  // namespace zdb
