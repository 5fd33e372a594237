#include "engine/storage/zdbindex_file_build.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

using detail::At;
using detail::Put;

// The stored units of a character column (presence byte first), as the key's value reads them.
const uint8_t* StoredText(const TZDBIndexColumnLayout& Column, const uint8_t* Data, size_t& Units) {
  if (Column.SubType != SubTypeVarying) {
    Units = static_cast<size_t>(std::max(Column.ColumnLength, 0));
    return Data + 1;
  }
  Units = static_cast<size_t>(std::clamp<int32_t>(At<uint16_t>(Data + 1), 0, Column.ColumnLength));
  return Data + 3;
}

// A column compared by its stored bytes, as the navigator compares it with a row's value of the
// column's own type (CompareStoredPrepared and CompareStoredText); ascending.
int32_t CompareDirect(const TZDBIndexColumnLayout& Column, const uint8_t* A, const uint8_t* B) {
  const bool nullA = A[0] == 0;
  const bool nullB = B[0] == 0;
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  if (Column.DataType == DataTypeCharacter) {
    size_t unitsA = 0;
    size_t unitsB = 0;
    const uint8_t* a = StoredText(Column, A, unitsA);
    const uint8_t* b = StoredText(Column, B, unitsB);
    return detail::CompareStoredUnits(a, unitsA, b, unitsB);
  }
  const uint8_t* a = A + 1;
  const uint8_t* b = B + 1;
  int64_t x = 0;
  int64_t y = 0;
  switch (Column.DataType) {
    case DataTypeBoolean:
      x = a[0] != 0 ? 1 : 0;
      y = b[0] != 0 ? 1 : 0;
      break;
    case DataTypeSmallInt:
      x = At<int16_t>(a);
      y = At<int16_t>(b);
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      x = At<int32_t>(a);
      y = At<int32_t>(b);
      break;
    case DataTypeFloat: {
      const double u = At<double>(a);
      const double v = At<double>(b);
      return u < v ? -1 : (v < u ? 1 : 0);
    }
    default:
      x = At<int64_t>(a);
      y = At<int64_t>(b);
      break;
  }
  return x < y ? -1 : (y < x ? 1 : 0);
}

// Selects an index for a scope.
class TSelectIndex {
 public:
  TSelectIndex(TZDBIndexManager& Manager, int32_t Index) : FManager(Manager), FSelected(Manager.GetIndexNumber()) {
    FManager.SetIndexNumber(Index);
  }
  ~TSelectIndex() { FManager.SetIndexNumber(FSelected); }
  TSelectIndex(const TSelectIndex&) = delete;
  TSelectIndex& operator=(const TSelectIndex&) = delete;

 private:
  TZDBIndexManager& FManager;
  int32_t FSelected;
};

}  // namespace

TZDBIndexBuilder::TZDBIndexBuilder(TZDBIndexManager& Manager, int32_t IndexNumber, size_t MaxBytes)
    : FManager(Manager),
      FIndexNumber(IndexNumber),
      FMaxBytes(MaxBytes),
      FEntryBytes(static_cast<size_t>(Manager.GetLayout(IndexNumber).KeySize) + 2 * sizeof(TEntry) + sizeof(TItem) + 1),
      FLayout(Manager.GetLayout(IndexNumber)) {
  TSelectIndex select(FManager, FIndexNumber);
  // The work pages only hold keys, each written over its whole size before it is read (WriteKey
  // clears the key first, the comparisons copy whole keys in): their images are not zeroed, which for
  // the one row of a small result cost more than building its index.
  FStagePage = FManager.CreateNavigatorPage();
  FStageKey = std::make_unique<TZDBIndexKey>(FLayout, FLayout.CharacterSet);
  FStageKey->SetIndexPage(FStagePage.get());
  for (const TZDBIndexColumnLayout& c : FLayout.Columns) {
    // The navigator compares these by their stored bytes too (see PrepareStoredFixed).
    const bool text = c.DataType == DataTypeCharacter && FLayout.CharacterSet == CharacterSetUnicode &&
                      (c.Collation & CollationLocaleMask) == 0 && !IsBitSet(c.Collation, CollationCaseInsensitiveBit);
    const bool direct = c.Fixed || text;
    FDirect.push_back(direct ? 1 : 0);
    FAllDirect = FAllDirect && direct;
  }
  if (FAllDirect && FLayout.ColumnCount() == 1) FSingleDirect = &FLayout.Columns[0];
  if (!FAllDirect) {
    FLeftPage = FManager.CreateNavigatorPage();
    FRightPage = FManager.CreateNavigatorPage();
    FLeftKey = std::make_unique<TZDBIndexKey>(FLayout, FLayout.CharacterSet);
    FRightKey = std::make_unique<TZDBIndexKey>(FLayout, FLayout.CharacterSet);
    FLeftKey->SetIndexPage(FLeftPage.get());
    FRightKey->SetIndexPage(FRightPage.get());
  }
}

TZDBIndexBuilder::~TZDBIndexBuilder() = default;

void TZDBIndexBuilder::Reserve(int32_t Count) {
  Count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(Count, 0)), FMaxBytes / FEntryBytes + 1));
  if (Count <= 0) return;
  FEntries.reserve(static_cast<size_t>(Count));
  FKeys.reserve(static_cast<size_t>(Count) * static_cast<size_t>(FLayout.KeySize));
}

void TZDBIndexBuilder::Add(const TZDBKeyValues& Values, int32_t Number) {
  if (FInserter) {
    FInserter->Insert(Values, Number);
    return;
  }
  TZDBIndexPage::WriteKey(Values, *FStageKey);
  const size_t offset = FKeys.size();
  FKeys.resize(offset + static_cast<size_t>(FLayout.KeySize));
  std::memcpy(FKeys.data() + offset, FStageKey->KeyData(), static_cast<size_t>(FLayout.KeySize));
  FEntries.push_back({static_cast<uint32_t>(offset), FLayout.UniqueKeys ? 0 : Values.GetRowID(), Number});
  if (FEntries.size() * FEntryBytes >= FMaxBytes) Build();
}

bool TZDBIndexBuilder::AddKey(const uint8_t* Key, int32_t RowID, int32_t Number) {
  if (FInserter) return false;
  const size_t offset = FKeys.size();
  FKeys.insert(FKeys.end(), Key, Key + FLayout.KeySize);
  FEntries.push_back({static_cast<uint32_t>(offset), FLayout.UniqueKeys ? 0 : RowID, Number});
  if (FEntries.size() * FEntryBytes >= FMaxBytes) Build();
  return true;
}

int32_t TZDBIndexBuilder::CompareKeys(const uint8_t* A, const uint8_t* B) const {
  if (const TZDBIndexColumnLayout* c = FSingleDirect) {
    const int32_t r = CompareDirect(*c, A + c->KeyOffset, B + c->KeyOffset);
    return c->Descending ? -r : r;
  }
  const int32_t n = FLayout.ColumnCount();
  for (int32_t i = 0; i < n; ++i) {
    if (FDirect[static_cast<size_t>(i)] == 0) return CompareColumnsGenerally(A, B, i);
    const TZDBIndexColumnLayout& c = FLayout.Columns[static_cast<size_t>(i)];
    const int32_t r = CompareDirect(c, A + c.KeyOffset, B + c.KeyOffset);
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

int32_t TZDBIndexBuilder::CompareColumnsGenerally(const uint8_t* A, const uint8_t* B, int32_t From) const {
  // The keys' values compared as the navigator compares a stored key with a row's values.
  const auto size = static_cast<size_t>(FLayout.KeySize);
  std::memcpy(FLeftKey->KeyData(), A, size);
  std::memcpy(FRightKey->KeyData(), B, size);
  const int32_t n = FLayout.ColumnCount();
  for (int32_t i = From; i < n; ++i) {
    const TZDBIndexColumnLayout& c = FLayout.Columns[static_cast<size_t>(i)];
    int32_t r;
    if (FDirect[static_cast<size_t>(i)] != 0) {
      r = CompareDirect(c, A + c.KeyOffset, B + c.KeyOffset);
    } else if (c.DataType == DataTypeCharacter) {
      r = FLeftKey->KeyValue(i).Compare(FRightKey->KeyValue(i), 0, false, c.Collation);
    } else {
      r = FLeftKey->KeyValue(i).Compare(FRightKey->KeyValue(i), 0, false, 0);
    }
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

int32_t TZDBIndexBuilder::CompareEntries(const TEntry& A, const TEntry& B) const {
  const int32_t r = CompareKeys(KeyAt(A), KeyAt(B));
  if (r != 0) return r;
  if (A.RowID != B.RowID) return A.RowID < B.RowID ? -1 : 1;
  return A.Number < B.Number ? -1 : (B.Number < A.Number ? 1 : 0);
}

void TZDBIndexBuilder::Sort() {
  // A merge of the ascending runs the entries came in: a result given in key order (an ORDER BY's
  // rows) costs one comparison per entry, one that grew from a few ordered sources a few.
  const size_t n = FEntries.size();
  std::vector<size_t> runs{0};
  // While the entries are found in order, whether each one's key equals the one before it.
  FSameKey.assign(n, 0);
  for (size_t i = 1; i < n; ++i) {
    const TEntry& a = FEntries[i - 1];
    const TEntry& b = FEntries[i];
    const int32_t r = CompareKeys(KeyAt(a), KeyAt(b));
    FSameKey[i] = r == 0 ? 1 : 0;
    const bool descends =
        r != 0 ? r > 0 : (a.RowID != b.RowID ? a.RowID > b.RowID : a.Number > b.Number);
    if (descends) runs.push_back(i);
  }
  if (runs.size() == 1) return;
  FSameKey.clear();
  runs.push_back(n);
  std::vector<TEntry> merged(n);
  const auto less = [this](const TEntry& A, const TEntry& B) { return CompareEntries(A, B) < 0; };
  while (runs.size() > 2) {
    std::vector<size_t> next{0};
    for (size_t k = 0; k + 1 < runs.size(); k += 2) {
      const auto lo = static_cast<std::ptrdiff_t>(runs[k]);
      const auto mid = static_cast<std::ptrdiff_t>(runs[k + 1]);
      if (k + 2 < runs.size()) {
        const auto hi = static_cast<std::ptrdiff_t>(runs[k + 2]);
        std::merge(FEntries.begin() + lo, FEntries.begin() + mid, FEntries.begin() + mid, FEntries.begin() + hi,
                   merged.begin() + lo, less);
        next.push_back(runs[k + 2]);
      } else {
        std::copy(FEntries.begin() + lo, FEntries.begin() + mid, merged.begin() + lo);
        next.push_back(runs[k + 1]);
      }
    }
    FEntries.swap(merged);
    runs = std::move(next);
  }
}

std::vector<TZDBIndexBuilder::TItem> TZDBIndexBuilder::LeafItems() const {
  std::vector<TItem> items;
  items.reserve(FEntries.size());
  size_t group = 0;
  size_t first = 0;
  auto closeGroup = [&](size_t End) {
    // Every entry of a key shows the bytes of the one with the lowest row number.
    for (size_t j = group; j < End; ++j) items[j].Key = KeyAt(FEntries[first]);
  };
  for (size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& e = FEntries[i];
    const bool newKey =
        i == 0 || (FSameKey.empty() ? CompareKeys(KeyAt(FEntries[i - 1]), KeyAt(e)) != 0 : FSameKey[i] == 0);
    if (!newKey && FLayout.UniqueKeys)
      FManager.CorruptError(SubstituteArgs(ZDB_DETAIL_DUPLICATE_KEYS, {FLayout.Name}));
    if (newKey) {
      closeGroup(i);
      group = first = i;
    } else if (e.Number < FEntries[first].Number) {
      first = i;
    }
    items.push_back({KeyAt(e), e.RowID, e.Number, newKey});
  }
  closeGroup(items.size());
  return items;
}

std::vector<size_t> TZDBIndexBuilder::PageStarts(const std::vector<TItem>& Items, int32_t HeaderSize) const {
  const int32_t room = FManager.GetPageSize() - HeaderSize;
  const int32_t keyStream = FLayout.KeyStreamSize();
  const int32_t rowStream = FLayout.RowStreamSize();
  // The bytes of the items From..To on one page: a key entry for the first and for each new key, and
  // a row entry for each.
  const auto bytes = [&](size_t From, size_t To) {
    int64_t total = 0;
    for (size_t j = From; j < To; ++j) total += (j == From || Items[j].NewKey ? keyStream : 0) + rowStream;
    return total;
  };
  std::vector<size_t> starts{0};
  int32_t used = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    int32_t cost = (used == 0 || Items[i].NewKey ? keyStream : 0) + rowStream;
    if (used > 0 && used + cost > room) {
      starts.push_back(i);
      used = 0;
      cost = keyStream + rowStream;
    }
    used += cost;
  }
  if (starts.size() >= 2) {
    // The last page shares the items of the one before it when it holds fewer than half as many, so
    // that no page starts below the fill at which deletes merge pages.
    const size_t before = starts[starts.size() - 2];
    const size_t last = starts.back();
    const size_t end = Items.size();
    if (end - last < (last - before) / 2) {
      size_t split = before + (end - before) / 2;
      while (split < last && bytes(split, end) > room) ++split;
      starts.back() = split;
    }
  }
  return starts;
}

void TZDBIndexBuilder::WritePage(TZDBIndexPage& Page, const std::vector<TItem>& Items, size_t From, size_t To) {
  uint8_t* memory = Page.Memory();
  const int32_t header = Page.GetHeaderSize();
  const int32_t keySize = FLayout.KeySize;
  const int32_t keyStream = FLayout.KeyStreamSize();
  int32_t keys = 0;
  if (FLayout.UniqueKeys) {
    for (size_t j = From; j < To; ++j, ++keys) {
      uint8_t* at = memory + header + keys * keyStream;
      std::memcpy(at, Items[j].Key, static_cast<size_t>(keySize));
      Put<int32_t>(at + keySize, Items[j].Number);
    }
  } else {
    for (size_t j = From; j < To; ++j)
      if (j == From || Items[j].NewKey) ++keys;
    uint8_t* row = memory + header + keys * keyStream;
    uint8_t* key = nullptr;
    for (size_t j = From; j < To; ++j, row += 8) {
      if (j == From || Items[j].NewKey) {
        key = key == nullptr ? memory + header : key + keyStream;
        std::memcpy(key, Items[j].Key, static_cast<size_t>(keySize));
        Put<uint16_t>(key + keySize, 0);
      }
      Put<uint16_t>(key + keySize, static_cast<uint16_t>(At<uint16_t>(key + keySize) + 1));
      Put<int32_t>(row, Items[j].RowID);
      Put<int32_t>(row + 4, Items[j].Number);
    }
  }
  Page.TakeWrittenEntries(keys);
}

std::vector<TZDBIndexBuilder::TItem> TZDBIndexBuilder::WriteLevel(const std::vector<TItem>& Items, bool Leaves,
                                                                  int32_t& Root) {
  const std::vector<size_t> starts = PageStarts(Items, Leaves ? 11 : 7);
  const size_t count = starts.size();
  const uint8_t type = Leaves ? (count == 1 ? ptRootExternal : ptExternal) : (count == 1 ? ptRoot : ptInternal);
  std::vector<TItem> above;
  above.reserve(count);
  TZDBIndexPageHold prior(FManager, nullptr);
  for (size_t p = 0; p < count; ++p) {
    const size_t from = starts[p];
    const size_t to = p + 1 < count ? starts[p + 1] : Items.size();
    TZDBIndexPageHold page(FManager, FManager.GetNextFreePage(type));
    TZDBIndexPage& current = *page.Get();
    FTaken.push_back(current.GetNumber());
    WritePage(current, Items, from, to);
    TZDBIndexHeader& header = FManager.CurrentHeader();
    const auto rows = static_cast<int32_t>(to - from);
    if (Leaves) {
      header.ExternalKeys += rows;
      if (prior.Get() != nullptr) {
        current.SetPriorNumber(prior.Get()->GetNumber());
        prior.Get()->SetNextNumber(current.GetNumber());
        prior.Get()->SetModified(true);
      }
    } else if (type == ptInternal) {
      header.InternalKeys += rows;
    }
    // Every page's first entry goes up; equal keys share one bytes' copy, so the same address is the
    // same key.
    const TItem& first = Items[from];
    above.push_back({first.Key, first.RowID, current.GetNumber(), above.empty() || above.back().Key != first.Key});
    if (count == 1) Root = current.GetNumber();
    // A leaf stays held until the next one links to it.
    if (Leaves) prior.Reset(page.Detach());
  }
  FManager.SetModified(true);
  return above;
}

void TZDBIndexBuilder::GiveBackPages() {
  try {
    for (const int32_t number : FTaken) {
      TZDBIndexPageHold page(FManager, FManager.GetPage(number));
      FManager.SetNextFreePage(*page.Get());
    }
  } catch (...) {
    // The pages not given back stay unreachable until the index is rebuilt; the index itself is empty.
  }
  FTaken.clear();
  FManager.CurrentHeader() = TZDBIndexHeader{};
  FManager.SetModified(true);
}

void TZDBIndexBuilder::Build() {
  if (FInserter) return;
  TSelectIndex select(FManager, FIndexNumber);
  if (FManager.CurrentHeader().RootNumber != 0) throw EZDBRuntimeError(u"Only an empty index is built in bulk");
  auto inserter = std::make_unique<TZDBIndexNavigator>(FManager, FIndexNumber);
  if (FEntries.empty()) {
    FInserter = std::move(inserter);
    return;
  }
  Sort();
  std::vector<TItem> items = LeafItems();
  try {
    int32_t root = 0;
    for (bool leaves = true; root == 0; leaves = false) items = WriteLevel(items, leaves, root);
    FManager.CurrentHeader().RootNumber = root;
    FManager.SetModified(true);
  } catch (...) {
    GiveBackPages();
    throw;
  }
  FTaken.clear();
  FEntries = {};
  FKeys = {};
  FSameKey = {};
  FInserter = std::move(inserter);
}

}  // namespace zdb
