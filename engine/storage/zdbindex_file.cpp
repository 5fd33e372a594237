/*
 * Stores the B-tree indexes of a table in one paged file: a header record per index holds its root
 * page number and page and key counts, and freed pages form a linked list that new pages are taken
 * from first. FIndexNumber selects the index most methods work on, and GetPage parses a cached
 * page by that index's layout, so it must be set before pages are read. Layouts and header records
 * are parallel vectors addressed by index number. An index may owe its keys, which are then put in
 * by a callback when they are paid. The last part walks whole trees to free, measure, dump or
 * verify them.
 */
#include "engine/storage/zdbindex_file.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/catalog/zdbcatalog_index.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

String Decimal(int64_t Value) { return FromUtf8(std::to_string(Value)); }

}  // namespace

// Each layout gets its own allocation, so its address stays the same when the vector grows or
// loses an element. The header records start zeroed, which means no root and an empty index, until
// a header is loaded.
TZDBIndexManager::TZDBIndexManager(TZDBTableFileOwner& Owner, std::vector<TZDBIndexLayout> Layouts,
                                   int32_t IndexPageSize)
    : TZDBTableFileManager(Owner, TZDBTableFileKind::tfIndex), FPageSize(IndexPageSize) {
  for (TZDBIndexLayout& layout : Layouts) FLayouts.push_back(std::make_unique<TZDBIndexLayout>(std::move(layout)));
  FIndexHeaders.assign(FLayouts.size(), TZDBIndexHeader{});
  ComputeRoom();
}

TZDBIndexManager::~TZDBIndexManager() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor reports nothing; Close raised for an exclusive table whose write failed.
  }
}

// The position in the result is the index number used throughout the manager, so the order must
// stay that of the catalog's indexes.
std::vector<TZDBIndexLayout> TZDBIndexManager::LayoutsOf(TZDBIndexes& Indexes, int32_t CharacterSet) {
  std::vector<TZDBIndexLayout> layouts;
  for (int32_t i = 0; i < Indexes.GetCount(); ++i)
    layouts.push_back(TZDBIndexLayout::FromIndex(*Indexes.GetIndex(i), CharacterSet));
  return layouts;
}

// Adds the widest key and row entry of the layouts and 16 bytes to the page size. With pages of
// 4096 bytes and a widest entry of 40 + 8 bytes the room is 4096 + 48 + 16 = 4160. It depends on
// the layouts, so it is computed again when SetLayouts replaces them.
void TZDBIndexManager::ComputeRoom() {
  int32_t widest = 0;
  for (const auto& layout : FLayouts) widest = std::max(widest, layout->KeyStreamSize() + layout->RowStreamSize());
  FPageRoom = FPageSize + widest + 16;
}

// Replaces the layouts of an open or closed file. Everything that depends on the old ones is
// settled first: owed keys are paid, changes flushed and buffers dropped, since a cached page was
// parsed by a layout that is about to be destroyed.
void TZDBIndexManager::SetLayouts(std::vector<TZDBIndexLayout> Layouts) {
  // The owed index's number means nothing under other layouts.
  PayOwedKeys();
  ForgetOwedKeys();
  if (GetOpened()) FlushTableFile(true);
  DiscardBuffers(false);
  // Navigator parts and key values handed out before this point carry the old generation, so the
  // Keep methods refuse them when they come back.
  ++FLayoutsGeneration;
  ++FTreeStamp;
  FKeptNavigatorParts.clear();
  FKeptKeyValues.clear();
  FLayouts.clear();
  for (TZDBIndexLayout& layout : Layouts) FLayouts.push_back(std::make_unique<TZDBIndexLayout>(std::move(layout)));
  // Resized rather than assigned: the indexes that remain keep their roots and counters, and added
  // ones start with a zeroed record.
  FIndexHeaders.resize(FLayouts.size());
  if (FIndexNumber >= GetIndexCount()) FIndexNumber = 0;
  ComputeRoom();
}

// Integer division rounds down: 10 keys on 4 pages give 2. An index without internal pages gives
// 0.
int32_t TZDBIndexManager::GetAverageInternalKeys() {
  const TZDBIndexHeader& h = CurrentHeader();
  return h.InternalPages > 0 ? h.InternalKeys / h.InternalPages : 0;
}

// Can be 0 even for an index with leaves, when it has fewer entries than leaves; GetCostForCount
// handles that case.
int32_t TZDBIndexManager::GetAverageExternalKeys() {
  const TZDBIndexHeader& h = CurrentHeader();
  return h.ExternalPages > 0 ? h.ExternalKeys / h.ExternalPages : 0;
}

// ---- header ---------------------------------------------------------------------------------------------

int32_t TZDBIndexManager::ActualHeaderSize() const {
  // 20 bytes are the five 4-byte integers SaveHeader writes per index. The sum is rounded up to a
  // multiple of 8: 84 becomes (84 + 7) / 8 * 8 = 88.
  return (BaseHeaderSize + 20 * GetIndexCount() + 7) / 8 * 8;
}

// Registers an index whose keys are put in later by Pay. FOwingIndexes remembers that the index
// may owe, FOwedIndexes that it owes now; both are 64-bit masks with one bit per index number.
// There is one callback for all owing indexes, so a second call replaces the first one's, and Pay
// gets the index number to tell them apart.
void TZDBIndexManager::OweKeys(int32_t IndexNumber, std::function<void(int32_t)> Pay) {
  if (IndexNumber < 0 || IndexNumber >= MaxOwedIndexes || IndexNumber >= GetIndexCount())
    throw EZDBRuntimeError(u"Only one of the first indexes of a file may owe its keys");
  const uint64_t bit = uint64_t{1} << IndexNumber;
  FOwingIndexes |= bit;
  FOwedIndexes |= bit;
  FPayOwedKeys = std::move(Pay);
}

// Does nothing for an index that owes nothing, so it can be called before any use of an index. The
// selected index is put back on success and on failure, because the callback may select another
// one.
void TZDBIndexManager::PayOwedKeys(int32_t IndexNumber) {
  if (!IsOwed(IndexNumber)) return;
  const uint64_t bit = uint64_t{1} << IndexNumber;
  // No longer owed before the first key goes in: the inserts look at the header too.
  FOwedIndexes &= ~bit;
  const int32_t selected = FIndexNumber;
  try {
    FPayOwedKeys(IndexNumber);
  } catch (...) {
    // The keys put in so far go again, so that the index is empty and owes all of them, as before.
    try {
      // FreePages reads pages through GetPage, which parses them for the selected index, so the
      // paying index has to be selected here.
      FIndexNumber = IndexNumber;
      TZDBIndexHeader& h = FIndexHeaders[static_cast<size_t>(IndexNumber)];
      if (h.RootNumber != 0) {
        int32_t freed = 0;
        FreePages(h.RootNumber, h.ExternalKeys, freed);
        h = TZDBIndexHeader{};
        ++FTreeStamp;
        SetModified(true);
      }
      // Set only once the partial tree is gone; otherwise the next payment would add the same keys
      // a second time.
      FOwedIndexes |= bit;
    } catch (...) {
    }
    FIndexNumber = selected;
    // Passes on the exception of the callback, not one raised while its keys were being removed.
    throw;
  }
  FIndexNumber = selected;
}

// Pays from the lowest index number up. Each call clears its bit before it inserts, so the loop
// ends; a failed payment sets the bit again, but its exception leaves the loop.
void TZDBIndexManager::PayOwedKeys() {
  while (FOwedIndexes != 0) PayOwedKeys(std::countr_zero(FOwedIndexes));
}

// Drops the debt without putting in a key, so a caller that still needs the keys has to pay first,
// as SetLayouts does.
void TZDBIndexManager::ForgetOwedKeys() {
  FOwingIndexes = FOwedIndexes = 0;
  FPayOwedKeys = nullptr;
}

// Called after the header records were replaced: an owing index without a root has none of its
// keys and so owes them all again. It only sets bits and leaves an index that has a root as it
// was.
void TZDBIndexManager::OweAgainIfEmpty() {
  // Clearing the lowest set bit visits just the marked indexes: 1010 gives index 1, then 1000
  // gives index 3, then the mask is 0.
  for (uint64_t owing = FOwingIndexes; owing != 0; owing &= owing - 1) {
    const int32_t n = std::countr_zero(owing);
    if (n < GetIndexCount() && FIndexHeaders[static_cast<size_t>(n)].RootNumber == 0) FOwedIndexes |= uint64_t{1} << n;
  }
}

// The fresh header describes a file without trees, so every record is zeroed and the owing indexes
// owe their keys again.
void TZDBIndexManager::InitializeHeader() {
  TZDBTableFileManager::InitializeHeader();
  ++FTreeStamp;
  FIndexHeaders.assign(FLayouts.size(), TZDBIndexHeader{});
  OweAgainIfEmpty();
}

void TZDBIndexManager::Empty() {
  TZDBTableFileManager::Empty();
  ++FTreeStamp;
  // The pages are gone: roots and counters kept from before would name pages that no longer exist.
  FIndexHeaders.assign(FLayouts.size(), TZDBIndexHeader{});
  OweAgainIfEmpty();
}

// Reads the records in the order SaveHeader writes them; the two must change together, along with
// the 20 bytes per index in ActualHeaderSize. Whether keys are owed is not stored: it is derived
// again from a root of 0.
void TZDBIndexManager::LoadHeader() {
  TZDBTableFileManager::LoadHeader();
  // The loaded roots may differ from those held before, so a place remembered in a tree under the
  // old stamp no longer counts as current.
  ++FTreeStamp;
  TZDBMemoryStream& s = GetHeaderStream();
  s.SetPosition(BaseHeaderSize);
  FIndexHeaders.assign(FLayouts.size(), TZDBIndexHeader{});
  for (TZDBIndexHeader& h : FIndexHeaders) {
    h.RootNumber = s.ReadInteger();
    h.InternalPages = s.ReadInteger();
    h.InternalKeys = s.ReadInteger();
    h.ExternalPages = s.ReadInteger();
    h.ExternalKeys = s.ReadInteger();
  }
  OweAgainIfEmpty();
}

// The base class writes its part first, then the index records follow from BaseHeaderSize on.
void TZDBIndexManager::SaveHeader(bool IncrementCounter) {
  TZDBTableFileManager::SaveHeader(IncrementCounter);
  TZDBMemoryStream& s = GetHeaderStream();
  s.SetPosition(BaseHeaderSize);
  for (const TZDBIndexHeader& h : FIndexHeaders) {
    s.WriteInteger(h.RootNumber);
    s.WriteInteger(h.InternalPages);
    s.WriteInteger(h.InternalKeys);
    s.WriteInteger(h.ExternalPages);
    s.WriteInteger(h.ExternalKeys);
  }
  const int64_t end = s.GetPosition();
  // Clears the padding from rounding to 8 and any records left from a time with more indexes, so
  // that no old bytes reach the file.
  if (end < s.GetSize()) std::memset(s.GetMemory() + end, 0, static_cast<size_t>(s.GetSize() - end));
}

// The casts to TZDBIndexPage in this class rely on buffers being made here.
std::unique_ptr<TZDBTableFileBuffer> TZDBIndexManager::CreateBuffer() { return std::make_unique<TZDBIndexPage>(*this); }

// ---- pages ----------------------------------------------------------------------------------------------

std::unique_ptr<TZDBIndexPage> TZDBIndexManager::CreateNewPage() {
  // A unique_ptr to the base class does not convert to one of the derived class, so ownership is
  // released and wrapped again.
  return std::unique_ptr<TZDBIndexPage>(static_cast<TZDBIndexPage*>(CreateWorkBuffer().release()));
}

std::unique_ptr<TZDBIndexPage> TZDBIndexManager::CreateNavigatorPage() {
  return std::unique_ptr<TZDBIndexPage>(static_cast<TZDBIndexPage*>(CreateWorkBuffer(false).release()));
}

// Moves a kept set out of the list, so no two navigators share one. The search runs from the
// newest entry to the oldest; on false, Parts is untouched.
bool TZDBIndexManager::TakeNavigatorParts(int32_t IndexNumber, TNavigatorParts& Parts) {
  for (size_t i = FKeptNavigatorParts.size(); i > 0; --i) {
    TNavigatorParts& kept = FKeptNavigatorParts[i - 1];
    if (kept.IndexNumber != IndexNumber) continue;
    Parts = std::move(kept);
    FKeptNavigatorParts.erase(FKeptNavigatorParts.begin() + static_cast<std::ptrdiff_t>(i - 1));
    return true;
  }
  return false;
}

void TZDBIndexManager::KeepNavigatorParts(TNavigatorParts&& Parts) {
  // Refuses parts made under other layouts, whose index number may now name a different index, and
  // incomplete or surplus ones. Refused parts are not moved from and stay with the caller.
  if (Parts.LayoutsGeneration != FLayoutsGeneration || Parts.IndexNumber < 0 || Parts.IndexNumber >= GetIndexCount() ||
      !Parts.Page || !Parts.Key || !Parts.ReadAheadKey || FKeptNavigatorParts.size() >= KeptNavigatorParts) {
    return;
  }
  FKeptNavigatorParts.push_back(std::move(Parts));
}

// Works like TakeNavigatorParts, but the character set must match as well as the index. Returns
// nullptr when the caller has to make new values.
std::unique_ptr<TZDBContainedIndexKeyValues> TZDBIndexManager::TakeKeyValues(int32_t IndexNumber, int32_t CharacterSet) {
  for (size_t i = FKeptKeyValues.size(); i > 0; --i) {
    TKeptKeyValues& kept = FKeptKeyValues[i - 1];
    if (kept.IndexNumber != IndexNumber || kept.Values->GetCharacterSet() != CharacterSet) continue;
    std::unique_ptr<TZDBContainedIndexKeyValues> values = std::move(kept.Values);
    FKeptKeyValues.erase(FKeptKeyValues.begin() + static_cast<std::ptrdiff_t>(i - 1));
    return values;
  }
  return nullptr;
}

void TZDBIndexManager::KeepKeyValues(int32_t IndexNumber, int32_t LayoutsGeneration,
                                     std::unique_ptr<TZDBContainedIndexKeyValues> Values) {
  // The same generation rule and the same limit as for navigator parts. Values is owned by this
  // call, so a refused object is destroyed on return.
  if (!Values || LayoutsGeneration != FLayoutsGeneration || IndexNumber < 0 || IndexNumber >= GetIndexCount() ||
      FKeptKeyValues.size() >= KeptNavigatorParts) {
    return;
  }
  FKeptKeyValues.push_back({IndexNumber, std::move(Values)});
}

// For callers that cannot go on without the page: a missing one is reported as corruption, while
// the overload below hands the nullptr back.
TZDBIndexPage* TZDBIndexManager::GetPage(int32_t Number) {
  bool foundChanges = false;
  TZDBIndexPage* page = GetPage(Number, foundChanges);
  if (page == nullptr) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
  return page;
}

TZDBIndexPage* TZDBIndexManager::GetPage(int32_t Number, bool& FoundChanges) {
  // A page number from a damaged page must not append a page or reach outside the file.
  if (Number < 1 || Number > GetLastNumber()) CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {BufferName()}));
  auto* page = static_cast<TZDBIndexPage*>(RetrieveBuffer(Number, false, FoundChanges, 0, 0));
  if (page != nullptr && page->GetOwnerIndex() != FIndexNumber) {
    // Parsed for another index: its sizes follow the index that reads it now.
    page->GetBufferStream().SetPosition(0);
    // Save and Load here only parse the page anew, so the flag from before is put back: a pending
    // change must still be written, and an unchanged page must not look changed.
    const bool modified = page->GetModified();
    page->Save(page->GetBufferStream());
    // Save leaves the position behind the bytes it wrote; Load has to start at the first one.
    page->GetBufferStream().SetPosition(0);
    page->Load(page->GetBufferStream());
    page->SetModified(modified);
  }
  return page;
}

// Fetches the root through GetPage and notes its number, buffer and free stamp for the selected
// index. A page that was not found is not noted.
TZDBIndexPage* TZDBIndexManager::GetRootPageAnew(int32_t Number, bool& FoundChanges) {
  TZDBIndexPage* page = GetPage(Number, FoundChanges);
  if (page != nullptr && FIndexNumber >= 0) {
    // The table grows on demand up to the selected index number.
    if (static_cast<size_t>(FIndexNumber) >= FKnownRoots.size()) FKnownRoots.resize(static_cast<size_t>(FIndexNumber) + 1);
    // Taken while the page is held, so that its buffer is alive at the stamp kept with it.
    FKnownRoots[static_cast<size_t>(FIndexNumber)] = {Number, page, GetFreeStamp()};
  }
  return page;
}

TZDBIndexPage* TZDBIndexManager::GetRootPage(int32_t Number) {
  bool foundChanges = false;
  TZDBIndexPage* page = GetRootPage(Number, foundChanges);
  if (page == nullptr) CorruptError(SubstituteArgs(ZDB_DETAIL_RETRIEVE_MISSING, {BufferName()}));
  return page;
}

// Supplies a page for the selected index, from the free list if it has one, else by appending to
// the file. The page is reset to the new type and counted in the header.
TZDBIndexPage* TZDBIndexManager::GetNextFreePage(uint8_t NewPageType) {
  TZDBIndexPage* page = nullptr;
  bool zeroed = false;
  const int32_t free = GetStoredNextFreeNumber();
  // A list whose last page points at the page after the file ends there.
  if (free == GetNextNumber()) SetNextFreeNumber(0);
  // The variable still holds the old list head, so the end marker has to be excluded here again.
  // In a file of 10 pages a head of 11 marks the end, and page 11 is then appended below.
  if (free != 0 && free != GetNextNumber()) {
    page = GetPage(free);
    // Unlinks the head before Reset clears the page, because the link to the rest of the list is
    // stored in the page itself.
    SetNextFreeNumber(page->GetNextNumber());
  } else {
    bool foundChanges = false;
    // An appended page either reuses a buffer of the cache, which holds another page's bytes, or is
    // a buffer made for it now, whose image was zeroed as it was made and must not be zeroed again.
    const int32_t buffers = GetBufferCount();
    // Goes to RetrieveBuffer directly, since GetPage refuses a number beyond the last page.
    page = static_cast<TZDBIndexPage*>(RetrieveBuffer(GetNextNumber(), false, foundChanges, 0, 0));
    // A higher buffer count shows that a buffer was made for this page rather than reused.
    zeroed = GetBufferCount() > buffers;
  }
  page->Reset(NewPageType, zeroed);
  TZDBIndexHeader& h = CurrentHeader();
  // Takes in both leaf types, ptExternal and ptRootExternal. A root of type ptRoot is counted in
  // neither field, and VerifyPage counts by the same rule.
  if (NewPageType >= ptExternal) {
    ++h.ExternalPages;
  } else if (NewPageType == ptInternal) {
    ++h.InternalPages;
  }
  SetModified(true);
  return page;
}

// Pushes a page onto the front of the free list: with page 3 at the head, freeing page 7 makes 7
// point to 3 and become the head, so it is reused first. The key counters are not adjusted here;
// callers that free a whole tree reset or remove the record.
void TZDBIndexManager::SetNextFreePage(TZDBIndexPage& FreePage) {
  ++FTreeStamp;
  // Uses the index the page was parsed for, which need not be the selected one.
  TZDBIndexHeader& h = GetHeader(FreePage.GetOwnerIndex());
  if (FreePage.GetPageType() >= ptExternal) {
    --h.ExternalPages;
  } else if (FreePage.GetPageType() == ptInternal) {
    --h.InternalPages;
  }
  FreePage.SetNextNumber(GetStoredNextFreeNumber());
  FreePage.SetModified(true);
  SetNextFreeNumber(FreePage.GetNumber());
  SetModified(true);
}

// ---- whole indexes --------------------------------------------------------------------------------------

void TZDBIndexManager::CreateIndex(int32_t IndexNumber) {
  // Expects the layout of the new index to be in FLayouts already. Clearing its record makes it
  // start empty, without a root left by an earlier use of that number.
  FIndexHeaders.resize(FLayouts.size());
  if (IndexNumber >= 0 && IndexNumber < static_cast<int32_t>(FIndexHeaders.size()))
    FIndexHeaders[static_cast<size_t>(IndexNumber)] = TZDBIndexHeader{};
  ++FTreeStamp;
  SetModified(true);
  FlushTableFile(true);
}

// Frees the whole tree and leaves the index empty under the same number, with a zeroed record. The
// index stays selected afterwards.
void TZDBIndexManager::AlterIndex(int32_t IndexNumber) {
  FIndexNumber = IndexNumber;
  TZDBIndexHeader& h = CurrentHeader();
  if (h.RootNumber != 0) {
    int32_t freed = 0;
    FreePages(h.RootNumber, h.ExternalKeys, freed);
    h = TZDBIndexHeader{};
  }
  SetModified(true);
  FlushTableFile(true);
}

// Returns false if the progress check stopped the freeing; the index then stays. Otherwise the
// later indexes move down one number: dropping 1 of 0, 1, 2 makes the old index 2 number 1.
bool TZDBIndexManager::DropIndex(int32_t IndexNumber) {
  FIndexNumber = IndexNumber;
  TZDBIndexHeader& h = CurrentHeader();
  if (h.RootNumber != 0) {
    int32_t freed = 0;
    if (!FreePages(h.RootNumber, h.ExternalKeys, freed)) {
      // Some pages may already be on the free list, so those changes are thrown away and the tree
      // stays whole.
      DiscardChanges();
      return false;
    }
    h.RootNumber = 0;
  }
  // Must come before the erasures: the freed pages are written and the cached ones dropped while
  // their index numbers and layouts still fit.
  FlushTableFile(true);
  DiscardBuffers(false);
  // Headers and layouts lose the same position, or every later index would be read with another
  // one's layout.
  FIndexHeaders.erase(FIndexHeaders.begin() + IndexNumber);
  ++FLayoutsGeneration;
  ++FTreeStamp;
  FKeptNavigatorParts.clear();
  FKeptKeyValues.clear();
  FLayouts.erase(FLayouts.begin() + IndexNumber);
  FIndexNumber = 0;
  SetModified(true);
  // Writes the header again, now without the dropped index's record.
  FlushTableFile(true);
  return true;
}

// Frees a subtree, children before their parent, and returns false only when the progress check
// asks to stop. A number outside the file counts as nothing to free. FreedKeys adds up leaf rows
// over the whole recursion and TotalKeys stays fixed, so together they give the progress.
bool TZDBIndexManager::FreePages(int32_t PageNumber, int32_t TotalKeys, int32_t& FreedKeys) {
  if (PageNumber < 1 || PageNumber > GetLastNumber()) return true;
  // The hold keeps the page in place while its children are read. It accounts for one use, so any
  // count other than 1 means another user.
  TZDBIndexPageHold page(*this, GetPage(PageNumber));
  if (page->GetUseCount() != 1) {
    // Someone else holds it: it cannot go onto the free list now, and the file keeps it unreachable
    // until the index is rebuilt. Say so rather than lose it without a trace.
    GetTableManager().LogEvent(2, 0,
                               SubstituteArgs(ZDB_MSG_PAGE_HELD, {BufferName(), Decimal(PageNumber),
                                                                  GetCurrentLayout().Name,
                                                                  GetTableManager().GetTableTypeName(),
                                                                  GetTableManager().GetTableName()}),
                               0);
    return true;
  }
  if (page->IsLeaf()) {
    FreedKeys += page->GetRowCount();
    SetNextFreePage(*page);
    return true;
  }
  // The child numbers are copied out first, so the key object that reads this page is gone before
  // any page is freed.
  std::vector<int32_t> children;
  {
    TZDBIndexKey key(page->GetLayout(), page->GetLayout().CharacterSet);
    key.SetIndexPage(&*page);
    // The loop below reads a child before it calls Next, so a page without keys must not enter it.
    if (page->GetKeyCount() > 0) {
      do {
        children.push_back(key.GetNumber());
      } while (key.Next());
    }
  }
  for (int32_t child : children) {
    if (!FreePages(child, TotalKeys, FreedKeys)) return false;
    // With 250 of 1000 keys freed this reports 25. A total of 0 reports 100 instead of dividing by
    // zero.
    const int32_t percent =
        TotalKeys > 0 ? static_cast<int32_t>(std::lround(static_cast<double>(FreedKeys) / TotalKeys * 100.0)) : 100;
    if (!GetTableManager().CheckProgress(percent)) return false;
  }
  SetNextFreePage(*page);
  return true;
}

// Visits a page before its children, left to right, and holds each page on the path until its
// subtree is done. The selected index must be the one that owns the tree.
template <class F>
void TZDBIndexManager::WalkPages(int32_t Number, int32_t Depth, F&& Visit) {
  // A damaged tree could loop: no walk goes deeper than a tree of 2^31 rows can be.
  if (Depth > 64) CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {BufferName()}));
  TZDBIndexPageHold page(*this, GetPage(Number));
  Visit(*page);
  if (page->IsLeaf() || page->GetKeyCount() == 0) return;
  TZDBIndexKey key(page->GetLayout(), page->GetLayout().CharacterSet);
  key.SetIndexPage(&*page);
  do {
    WalkPages(key.GetNumber(), Depth + 1, Visit);
  } while (key.Next());
}

// Sums the bytes in use over all pages of the tree. Like the other calculations here, it leaves
// IndexNumber selected, and an index without a root gives 0.
int64_t TZDBIndexManager::CalculateSpace(int32_t IndexNumber) {
  FIndexNumber = IndexNumber;
  int64_t total = 0;
  if (CurrentHeader().RootNumber != 0)
    WalkPages(CurrentHeader().RootNumber, 0, [&](TZDBIndexPage& Page) { total += Page.GetTotalPageSize(); });
  return total;
}

// Sums what is unused in each page: one of 4096 bytes with 3000 in use adds 1096.
int64_t TZDBIndexManager::CalculateSlackSpace(int32_t IndexNumber) {
  FIndexNumber = IndexNumber;
  int64_t total = 0;
  if (CurrentHeader().RootNumber != 0)
    WalkPages(CurrentHeader().RootNumber, 0,
              [&](TZDBIndexPage& Page) { total += FPageSize - Page.GetTotalPageSize(); });
  return total;
}

// Counts from the pages themselves, not from the header. A root is not of type ptInternal and is
// left out, as in the header's counter.
int32_t TZDBIndexManager::CalculateInternalPages(int32_t IndexNumber) {
  FIndexNumber = IndexNumber;
  int32_t count = 0;
  if (CurrentHeader().RootNumber != 0)
    WalkPages(CurrentHeader().RootNumber, 0, [&](TZDBIndexPage& Page) {
      if (Page.GetPageType() == ptInternal) ++count;
    });
  return count;
}

int64_t TZDBIndexManager::GetCostForCount(int32_t Count) {
  // No leaf entries to average over yet (an empty index, or fewer entries than leaves): each entry
  // is taken to need a page of its own instead of dividing by zero.
  int32_t average = GetAverageExternalKeys();
  if (average <= 0) average = 1;
  // A count that fits in one average leaf, 0 included, still costs one page.
  if (Count <= average) return FPageSize;
  // Rounds up to whole pages: 120 entries at 50 per leaf take 2 + 1 = 3 pages, or 12288 bytes with
  // pages of 4096. The 64-bit type keeps the product from overflowing.
  const int64_t pages = Count / average + (Count % average != 0 ? 1 : 0);
  return pages * FPageSize;
}

// ---- dump -----------------------------------------------------------------------------------------------

String TZDBIndexManager::DumpIndex(int32_t IndexNumber, bool RowIDs) {
  // Selecting the index comes first, since the root and the parsing of pages follow it. An index
  // without a root gives an empty text.
  FIndexNumber = IndexNumber;
  String text;
  if (CurrentHeader().RootNumber == 0) return text;
  std::vector<int32_t> path;
  // A std::function because the lambda calls itself. The size of path is the depth, which bounds
  // the recursion on a damaged tree.
  std::function<void(int32_t)> dump = [&](int32_t Number) {
    if (path.size() > 64) CorruptError(SubstituteArgs(ZDB_DETAIL_INVALID_NUMBER, {BufferName()}));
    TZDBIndexPageHold page(*this, GetPage(Number));
    DumpPage(*page, RowIDs, text);
    if (page->IsLeaf() || page->GetKeyCount() == 0) return;
    TZDBIndexKey key(page->GetLayout(), page->GetLayout().CharacterSet);
    key.SetIndexPage(&*page);
    path.push_back(Number);
    do {
      dump(key.GetNumber());
    } while (key.Next());
    path.pop_back();
  };
  dump(CurrentHeader().RootNumber);
  return text;
}

void TZDBIndexManager::DumpPage(TZDBIndexPage& Page, bool RowIDs, String& Text) {
  // In the order of the page type values 0 to 3; the mask below keeps a damaged type inside the
  // array.
  static const char16_t* const kTitles[] = {u"\r\n\r\nRoot Page # ", u"\r\n\r\nInternal Page # ",
                                            u"\r\n\r\nExternal Page # ", u"\r\n\r\nRoot/External Page # "};
  const String rule(30, u'=');
  Text += kTitles[Page.GetPageType() & 3];
  Text += Decimal(Page.GetNumber());
  Text += u"\r\n" + rule;
  Text += u"\r\nPrior Page #: " + Decimal(Page.GetPriorNumber());
  Text += u"\r\nNext Page #: " + Decimal(Page.GetNextNumber());
  Text += u"\r\nKey Count: " + Decimal(Page.GetKeyCount());
  Text += u"\r\nRow Count: " + Decimal(Page.GetRowCount());
  Text += u"\r\nTotal Page Size: " + Decimal(Page.GetTotalPageSize());
  Text += u"\r\n" + rule + u"\r\n";
  TZDBIndexKey key(Page.GetLayout(), Page.GetLayout().CharacterSet);
  key.SetIndexPage(&Page);
  for (int32_t k = 0; k < Page.GetKeyCount(); ++k) {
    key.MoveTo(k);
    Text += u"\r\n";
    Text += key.KeyText(u"|");
    Text += u"\r\n";
    // With unique keys an entry has a single pointer. Otherwise it carries a list of rows, and the
    // first one is shown even without RowIDs.
    if (Page.GetUniqueKeys()) {
      Text += u"\r\nRow/Page Pointer: " + Decimal(key.GetNumber());
    } else {
      const int32_t rows = key.GetRowCount();
      Text += u"\r\nRow Count: " + Decimal(rows);
      Text += u"\r\nFirst Row ID: " + Decimal(key.GetRowID());
      Text += u"\r\nFirst Row/Page Pointer: " + Decimal(key.GetNumber());
      if (RowIDs) {
        // Writes each row as its ID and pointer, joined by bars, such as 5-12|8-40.
        for (int32_t r = 0; r < rows; ++r) {
          key.MoveToRow(r);
          Text += r == 0 ? u"\r\n" : u"|";
          Text += Decimal(key.GetRowID()) + u"-" + Decimal(key.GetNumber());
        }
      }
    }
    Text += u"\r\n";
  }
}

// ---- verification ---------------------------------------------------------------------------------------

void TZDBIndexManager::Finding(StringView Msg, bool& FoundErrors, bool RepairErrors) {
  // Sets the flag the caller passes in. VerifyBuffers uses this to keep tree damage, which goes to
  // a local flag, apart from wrong counters.
  FoundErrors = true;
  // A negative number means the finding concerns the file and not one index, as with the free
  // list; the names are then empty.
  if (FVerifyIndex >= 0) {
    const TZDBIndexLayout& layout = GetLayout(FVerifyIndex);
    LogVerificationError(Msg, layout.TypeName, layout.Name, RepairErrors);
  } else {
    LogVerificationError(Msg, u"", u"", RepairErrors);
  }
}

// Checks the roots against the size of the file before any tree is walked; 0 is valid and means no
// tree. A repair sets a bad root to 0 and leaves the counters, which VerifyBuffers then compares
// with what it counts.
bool TZDBIndexManager::VerifyStructure(bool& FoundErrors, bool RepairErrors) {
  if (!TZDBTableFileManager::VerifyStructure(FoundErrors, RepairErrors)) return false;
  TZDBFileStreamLock lock(*GetFileStream());
  const int32_t last = GetLastNumber();
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    TZDBIndexHeader& h = GetHeader(i);
    if (h.RootNumber < 0 || h.RootNumber > last) {
      FVerifyIndex = i;
      Finding(SubstituteArgs(ZDB_DETAIL_INVALID_ROOT, {BufferName(), Decimal(h.RootNumber)}), FoundErrors,
              RepairErrors);
      FVerifyIndex = -1;
      if (RepairErrors) {
        h.RootNumber = 0;
        SetModified(true);
      }
    }
  }
  return true;
}

// Walks the free list first and then each tree, marking pages in one shared bitmap, so a page
// reached twice is found whether it is free and in use or in two trees. Returns false only if the
// base check does or the progress check stops the run.
bool TZDBIndexManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  if (!TZDBTableFileManager::VerifyBuffers(FoundErrors, RepairErrors)) return false;
  const int32_t saved = FIndexNumber;
  // Puts back the selected index and ends the naming of indexes in findings on every way out,
  // exceptions included.
  struct TRestore {
    TZDBIndexManager& M;
    int32_t Index;
    ~TRestore() {
      M.FIndexNumber = Index;
      M.FVerifyIndex = -1;
    }
  } restore{*this, saved};
  // Starts clean, so that after the run the flags show only what this pass found.
  for (const auto& layout : FLayouts)
    if (layout->Index != nullptr) layout->Index->SetRequiresRebuild(false);
  const int32_t last = GetLastNumber();
  TZDBBitmap seen;
  // At least one bit, also for a file without pages.
  seen.SetBitCount(std::max(last, 1));
  FVerifyIndex = -1;
  bool freeListBad = false;
  // Ends at 0 or at the number after the last page, both of which are valid ends of the list.
  for (int32_t n = GetStoredNextFreeNumber(); n >= 1 && n <= last;) {
    seen.SetBit(n);
    TZDBIndexPageHold page(*this, GetPage(n));
    const int32_t next = page->GetNextNumber();
    const bool invalid = next < 0 || next > last + 1;
    // With 5 -> 3 -> 5, page 3 names page 5, which is already marked, so the loop is caught before
    // it is followed.
    const bool recursive = !invalid && next >= 1 && next <= last && seen.BitSet(next);
    if (invalid || recursive) {
      Finding(SubstituteArgs(invalid ? ZDB_DETAIL_INVALID_NEXT_FREE : ZDB_DETAIL_RECURSIVE_NEXT,
                             {BufferName(), Decimal(next)}),
              FoundErrors, RepairErrors);
      // Cuts the list at the bad link; the pages up to this one stay on it.
      if (RepairErrors) {
        page->SetNextNumber(0);
        page->SetModified(true);
      }
      freeListBad = true;
      break;
    }
    n = next;
  }
  if (freeListBad) {
    // Pages may be both free and in a tree: every index is rebuilt rather than trusted.
    for (const auto& layout : FLayouts)
      if (layout->Index != nullptr) layout->Index->SetRequiresRebuild(true);
    return true;
  }
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    FIndexNumber = i;
    FVerifyIndex = i;
    const TZDBIndexLayout& layout = GetLayout(i);
    if (OnVerifyStatus) {
      // The detail only: the table's status message puts the table's name before it.
      OnVerifyStatus(SubstituteArgs(ZDB_DETAIL_VERIFYING_INDEX, {layout.TypeName, layout.Name}));
    }
    TZDBIndexHeader& h = GetHeader(i);
    bool found = false;
    TVerifyCounts counts;
    // The page counts come from a header that may be damaged: add them without overflow.
    counts.Base = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(h.InternalPages) + h.ExternalPages, 1,
                                                           std::numeric_limits<int32_t>::max()));
    if (h.RootNumber >= 1 && h.RootNumber <= last) {
      // The root is on the free list or was already reached in the tree of an earlier index.
      if (seen.BitSet(h.RootNumber)) {
        Finding(SubstituteArgs(ZDB_DETAIL_RECURSIVE_ROOT, {BufferName(), Decimal(h.RootNumber)}), found, false);
      } else {
        bool stopped = false;
        try {
          // The last leaf has no successor to compare its link with, so its next number is checked
          // here, after a walk without findings.
          if (VerifyPage(h.RootNumber, nullptr, seen, counts, found, stopped, RepairErrors) && counts.LastLeafNext != 0)
            Finding(SubstituteArgs(ZDB_DETAIL_PAGE_NEXT,
                                   {BufferName(), Decimal(counts.LastLeaf), Decimal(counts.LastLeafNext)}),
                    found, false);
        } catch (const std::exception&) {
          Finding(SubstituteArgs(ZDB_DETAIL_ACCESSING, {BufferName(), Decimal(h.RootNumber)}), found, false);
        }
        if (stopped) return false;
      }
    }
    if (found) {
      FoundErrors = true;
      if (layout.Index != nullptr) layout.Index->SetRequiresRebuild(true);
      // The walk broke off at the damage, so its counts are incomplete and must not be compared
      // with the header or written to it.
      continue;
    }
    // Pairs each header field with its counted value through a member pointer, so one loop
    // compares and repairs all four.
    const struct {
      const char16_t* Text;
      int32_t TZDBIndexHeader::*Field;
      int32_t Counted;
    } checks[] = {{ZDB_DETAIL_INTERNAL_COUNT, &TZDBIndexHeader::InternalPages, counts.InternalPages},
                  {ZDB_DETAIL_INTERNAL_KEY_COUNT, &TZDBIndexHeader::InternalKeys, counts.InternalKeys},
                  {ZDB_DETAIL_EXTERNAL_COUNT, &TZDBIndexHeader::ExternalPages, counts.ExternalPages},
                  {ZDB_DETAIL_EXTERNAL_KEY_COUNT, &TZDBIndexHeader::ExternalKeys, counts.ExternalKeys}};
    for (const auto& check : checks) {
      if (h.*check.Field == check.Counted) continue;
      Finding(SubstituteArgs(check.Text, {BufferName(), Decimal(h.*check.Field)}), FoundErrors, RepairErrors);
      if (RepairErrors) {
        h.*check.Field = check.Counted;
        SetModified(true);
      }
    }
  }
  return true;
}

// Verifies a page and everything below it; ParentKey is nullptr for the root only. Returns true if
// neither this page nor any earlier one of the index had a finding and the run was not stopped.
// Damage inside a tree is logged as not repaired, since the index is marked for a rebuild instead.
bool TZDBIndexManager::VerifyPage(int32_t Number, TZDBIndexKey* ParentKey, TZDBBitmap& Seen, TVerifyCounts& Counts,
                                  bool& Found, bool& Stopped, bool RepairErrors) {
  (void)RepairErrors;
  const int32_t last = GetLastNumber();
  const String name = BufferName();
  const String number = Decimal(Number);
  Seen.SetBit(Number);
  TZDBIndexPageHold page(*this, GetPage(Number));
  auto finding = [&](const char16_t* Text, const String& Value) {
    Finding(SubstituteArgs(Text, {name, number, Value}), Found, false);
  };
  if (page->GetNextNumber() < 0 || page->GetNextNumber() > last) finding(ZDB_DETAIL_PAGE_NEXT, Decimal(page->GetNextNumber()));
  if (page->IsLeaf() && (page->GetPriorNumber() < 0 || page->GetPriorNumber() > last))
    finding(ZDB_DETAIL_PAGE_PRIOR, Decimal(page->GetPriorNumber()));
  // A page without keys does not belong in a tree, and the key reading below needs at least one.
  if (page->GetKeyCount() == 0 || !page->CountsConsistent()) {
    finding(ZDB_DETAIL_PAGE_KEY_COUNT, Decimal(page->GetKeyCount()));
    return false;
  }
  // The root is of type 0 or 3, every other page of type 1 or 2, and every leaf at one depth.
  const bool rootType = page->GetPageType() == ptRoot || page->GetPageType() == ptRootExternal;
  if (rootType != (ParentKey == nullptr)) {
    finding(ZDB_DETAIL_PAGE_KEY_COUNT, Decimal(page->GetKeyCount()));
    return false;
  }
  // The key in the parent must equal the first key of the child it points to.
  if (ParentKey != nullptr && page->CompareKey(0, *ParentKey, 0, false) != 0) {
    finding(ZDB_DETAIL_PAGE_KEY_VALUE, ParentKey->KeyText(u","));
    return false;
  }
  TZDBIndexKey key(page->GetLayout(), page->GetLayout().CharacterSet);
  key.SetIndexPage(&*page);
  if (page->IsLeaf()) {
    if (!VerifyLeafOrder(*page, Counts, Found)) return false;
    // Without a callback the table's row count is unknown, so only numbers below 1 can fail.
    const int32_t lastRow = OnGetLastRowNumber ? OnGetLastRowNumber() : INT32_MAX;
    do {
      const int32_t row = key.GetNumber();
      if (row < 1 || row > lastRow) {
        finding(ZDB_DETAIL_PAGE_ROW_POINTER, Decimal(row));
        break;
      }
    } while (key.Next());
    ++Counts.ExternalPages;
    Counts.ExternalKeys += page->GetRowCount();
    return !Found;
  }
  do {
    const int32_t child = key.GetNumber();
    if (child < 1 || child > last) {
      finding(ZDB_DETAIL_PAGE_PAGE_POINTER, Decimal(child));
      break;
    }
    // Checked before descending, which also keeps the recursion from running in a circle.
    if (Seen.BitSet(child)) {
      finding(ZDB_DETAIL_PAGE_RECURSIVE, Decimal(child));
      break;
    }
    ++Counts.Depth;
    const bool sound = VerifyPage(child, &key, Seen, Counts, Found, Stopped, RepairErrors);
    --Counts.Depth;
    if (!sound) break;
    // With 30 pages counted and a header total of 120 this reports 25. An inner page is added
    // after its children, so the figure covers finished pages.
    const int32_t counted = Counts.InternalPages + Counts.ExternalPages;
    if (!GetTableManager().CheckProgress(
            static_cast<int32_t>(std::lround(static_cast<double>(counted) / Counts.Base * 100.0)))) {
      Stopped = true;
      break;
    }
  } while (key.Next());
  // Leaves out the root, because the header's internal counters do so too.
  if (page->GetPageType() == ptInternal) {
    ++Counts.InternalPages;
    Counts.InternalKeys += page->GetRowCount();
  }
  return !Found && !Stopped;
}

// Works across calls: VerifyPage reaches the leaves from left to right, and Counts carries the
// last leaf, its next number and its last key from one to the next. That way the links and the key
// order are checked over page borders as well.
bool TZDBIndexManager::VerifyLeafOrder(TZDBIndexPage& Page, TVerifyCounts& Counts, bool& Found) {
  const String name = BufferName();
  const String number = Decimal(Page.GetNumber());
  auto finding = [&](const char16_t* Text, const String& Value) {
    Finding(SubstituteArgs(Text, {name, number, Value}), Found, false);
    return false;
  };
  // The first leaf sets the depth that all later ones must match.
  if (Counts.LeafDepth < 0) Counts.LeafDepth = Counts.Depth;
  if (Counts.LeafDepth != Counts.Depth) return finding(ZDB_DETAIL_PAGE_KEY_COUNT, Decimal(Page.GetKeyCount()));
  // The first leaf must have 0 as its prior page, each later one the leaf visited before it.
  if (Page.GetPriorNumber() != Counts.LastLeaf) return finding(ZDB_DETAIL_PAGE_PRIOR, Decimal(Page.GetPriorNumber()));
  // Here the fault lies in the link of the leaf before, so the finding names that page and not
  // this one.
  if (Counts.LastLeaf != 0 && Counts.LastLeafNext != Page.GetNumber()) {
    Finding(SubstituteArgs(ZDB_DETAIL_PAGE_NEXT, {name, Decimal(Counts.LastLeaf), Decimal(Counts.LastLeafNext)}), Found,
            false);
    return false;
  }
  Counts.LastLeaf = Page.GetNumber();
  Counts.LastLeafNext = Page.GetNextNumber();
  const TZDBIndexLayout& layout = Page.GetLayout();
  // Made once per index and holding its own copy of the key, since the leaf it came from is no
  // longer held when the next one is read.
  if (!Counts.Previous) Counts.Previous = std::make_unique<TZDBContainedIndexKeyValues>(layout, layout.CharacterSet);
  TZDBIndexKey key(layout, layout.CharacterSet);
  key.SetIndexPage(&Page);
  do {
    if (Counts.HavePrevious) {
      const int32_t r = Page.CompareKey(key.GetKeyIndex(), *Counts.Previous, 0, false);
      // Equal keys are allowed only without unique keys, and then the row IDs must rise: key A
      // with rows 5, 9 passes, with rows 9, 5 it is a finding, as is a repeated key in a unique
      // index.
      const bool ascending = r > 0 || (r == 0 && !layout.UniqueKeys && key.GetRowID() > Counts.PreviousRowID);
      if (!ascending) return finding(ZDB_DETAIL_PAGE_KEY_VALUE, key.KeyText(u","));
    }
    Counts.Previous->Assign(key);
    Counts.PreviousRowID = key.GetRowID();
    Counts.HavePrevious = true;
  } while (key.Next());
  return true;
}

}  // namespace zdb
