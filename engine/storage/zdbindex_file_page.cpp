#include "engine/storage/zdbindex_file_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <typeinfo>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbindex_file.h"

namespace zdb {

namespace {

using detail::At;
using detail::Put;

bool IsCharacterColumn(const TZDBIndexColumnLayout& Column) { return Column.DataType == DataTypeCharacter; }

}  // namespace

TZDBIndexPage::TZDBIndexPage(TZDBIndexManager& Manager)
    : TZDBTableFileBuffer(Manager), FPageSize(Manager.GetPageSize()), FIndexManager(Manager) {
  FMemory = GetBufferStream().GetMemory();
  FMemorySize = static_cast<int32_t>(GetBufferStream().GetSize());
  AdoptIndex(Manager.GetIndexNumber());
}

TZDBIndexPage::~TZDBIndexPage() = default;

void TZDBIndexPage::AdoptIndex(int32_t Index) {
  if (Index < 0 || Index >= FIndexManager.GetIndexCount()) Index = 0;
  const TZDBIndexLayout* layout = FIndexManager.GetIndexCount() > 0 ? &FIndexManager.GetLayout(Index) : nullptr;
  FOwnerIndex = Index;
  if (layout != FLayout) {
    FLayout = layout;
    FProbe.reset();
  }
  ApplyTypeSizes();
}

void TZDBIndexPage::ApplyTypeSizes() {
  FHeaderSize = FPageType >= ptExternal ? 11 : 7;
  FKeyStreamSize = FLayout != nullptr ? FLayout->KeyStreamSize() : 0;
  FRowStreamSize = FLayout != nullptr ? FLayout->RowStreamSize() : 0;
}

void TZDBIndexPage::SetPageType(uint8_t Value) {
  if (Value == FPageType) return;
  FPageType = Value;
  ApplyTypeSizes();
  Recount();
  SetModified(true);
}

void TZDBIndexPage::SetPriorNumber(int32_t Value) {
  if (Value == FPriorNumber) return;
  FPriorNumber = Value;
  SetModified(true);
}

void TZDBIndexPage::SetKeyCountField(int32_t Value) {
  if (Value == FKeyCount) return;
  FKeyCount = Value;
  SetModified(true);
}

int32_t TZDBIndexPage::StoredKeyRowCount(int32_t Index) const {
  if (FRowStreamSize == 0) return 1;
  return At<uint16_t>(FMemory + KeyEntryOffset(Index) + FLayout->KeySize);
}

void TZDBIndexPage::RebuildKeyRowCounts() {
  if (FRowStreamSize == 0) {
    FKeyRowCounts.clear();
    FRowCount = FKeyCount;
    return;
  }
  const size_t need = static_cast<size_t>(FKeyCount) + 1;
  if (FKeyRowCounts.capacity() < need) FKeyRowCounts.reserve((need + 63) / 64 * 64);
  FKeyRowCounts.resize(need);
  int32_t rows = 0;
  for (int32_t i = 0; i < FKeyCount; ++i) {
    FKeyRowCounts[static_cast<size_t>(i)] = rows;
    rows += StoredKeyRowCount(i);
  }
  FKeyRowCounts[static_cast<size_t>(FKeyCount)] = rows;
  FRowCount = rows;
}

void TZDBIndexPage::Recount() {
  RebuildKeyRowCounts();
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
}

bool TZDBIndexPage::CountsConsistent() const {
  if (FKeyStreamSize <= 0 || FKeyCount < 0) return false;
  const int64_t total = int64_t{FHeaderSize} + int64_t{FKeyCount} * FKeyStreamSize + int64_t{FRowCount} * FRowStreamSize;
  if (total > FPageSize) return false;
  if (FRowStreamSize != 0)
    for (int32_t i = 0; i < FKeyCount; ++i)
      if (StoredKeyRowCount(i) == 0) return false;
  return true;
}

// ---- buffer operations ----------------------------------------------------------------------------------

void TZDBIndexPage::Save(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Save(Stream);
  FMemory[4] = FPageType;
  if (FPageType >= ptExternal) {
    Put<int32_t>(FMemory + 5, FPriorNumber);
    Put<uint16_t>(FMemory + 9, static_cast<uint16_t>(FKeyCount));
  } else {
    Put<uint16_t>(FMemory + 5, static_cast<uint16_t>(FKeyCount));
  }
  Stream.SetPosition(FHeaderSize);
}

void TZDBIndexPage::Load(TZDBMemoryStream& Stream) {
  TZDBTableFileBuffer::Load(Stream);
  AdoptIndex(FIndexManager.GetIndexNumber());
  FPageType = FMemory[4];
  if (FPageType > ptRootExternal) FPageType = ptRootExternal;
  ApplyTypeSizes();
  if (FPageType >= ptExternal) {
    FPriorNumber = At<int32_t>(FMemory + 5);
    FKeyCount = At<uint16_t>(FMemory + 9);
  } else {
    FPriorNumber = 0;
    FKeyCount = At<uint16_t>(FMemory + 5);
  }
  // A damaged count must not lead reads outside the buffer: keep what fits the page.
  if (FKeyStreamSize > 0) {
    const int32_t room = (FPageSize - FHeaderSize) / (FKeyStreamSize + FRowStreamSize);
    if (FKeyCount > room) FKeyCount = room;
  } else {
    FKeyCount = 0;
  }
  RebuildKeyRowCounts();
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
  if (FTotalPageSize > FPageSize) {
    // Row counts that claim more rows than the page holds: the page reads as empty.
    FKeyCount = 0;
    Recount();
  }
  SetModified(false);
}

void TZDBIndexPage::Initialize() {
  TZDBTableFileBuffer::Initialize();
  AdoptIndex(FIndexManager.GetIndexNumber());
  FPageType = ptRootExternal;
  ApplyTypeSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  Recount();
}

void TZDBIndexPage::Reset(uint8_t NewPageType, bool ImageZeroed) {
  AdoptIndex(FIndexManager.GetIndexNumber());
  if (!ImageZeroed) std::memset(FMemory, 0, static_cast<size_t>(FPageSize));
  FPageType = NewPageType;
  ApplyTypeSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  Recount();
  SetNextNumber(0);
  SetModified(true);
}

void TZDBIndexPage::Assign(const TZDBTableFileBuffer& FromBuffer) {
  const auto* from = dynamic_cast<const TZDBIndexPage*>(&FromBuffer);
  if (from == nullptr) {
    TZDBTableFileBuffer::Assign(FromBuffer);
    return;
  }
  AssignPage(*from);
}

void TZDBIndexPage::AssignPage(const TZDBIndexPage& FromPage) {
  const TZDBIndexPage* from = &FromPage;
  // A navigator takes the page of every search: the room past the entries would be most of the copy.
  AssignImage(FromPage, from->FMemory, std::min(from->FTotalPageSize, from->FMemorySize));
  if (FLayout != from->FLayout) {
    FLayout = from->FLayout;
    FProbe.reset();
  }
  FOwnerIndex = from->FOwnerIndex;
  FPageType = from->FPageType;
  FHeaderSize = from->FHeaderSize;
  FKeyStreamSize = from->FKeyStreamSize;
  FRowStreamSize = from->FRowStreamSize;
  FPriorNumber = from->FPriorNumber;
  FKeyCount = from->FKeyCount;
  FRowCount = from->FRowCount;
  FTotalPageSize = from->FTotalPageSize;
  FKeyRowCounts = from->FKeyRowCounts;
}

bool TZDBIndexPage::Compare(const TZDBTableFileBuffer& BufferToCompare) const {
  const auto* other = dynamic_cast<const TZDBIndexPage*>(&BufferToCompare);
  return TZDBTableFileBuffer::Compare(BufferToCompare) && other != nullptr && FPageType == other->FPageType &&
         FPriorNumber == other->FPriorNumber && FKeyCount == other->FKeyCount && FRowCount == other->FRowCount;
}

// ---- comparison -----------------------------------------------------------------------------------------

TZDBIndexKey& TZDBIndexPage::Probe() {
  if (!FProbe) FProbe = std::make_unique<TZDBIndexKey>(*FLayout, FLayout->CharacterSet);
  if (FProbe->GetIndexPage() != this) FProbe->SetIndexPage(this);
  return *FProbe;
}

void TZDBIndexPage::PrepareValues(const TZDBValues& Values, TPreparedValues& Prepared) const {
  Prepared.Layout = FLayout;
  Prepared.Values = &Values;
  Prepared.LastValue = Values.GetCount() - 1;
  Prepared.Count = std::min(FLayout->ColumnCount(), Values.GetCount());
  const int32_t prepared = std::min(Prepared.Count, TPreparedValues::MaxColumns);
  // An entry of a page of this index (a leaf's first key renewing its parent's separator): each
  // column's value is its stored bytes, read here where they lie instead of through the entry's
  // values one call after another. Told apart by the address of its class's type information, as
  // the insertion's copy of such an entry tells it (another class takes the general way below).
  if (FLayout->AllFixed && &typeid(Values) == &typeid(TZDBIndexKey)) {
    const auto& key = static_cast<const TZDBIndexKey&>(Values);
    if (&key.GetOwnerIndex() == FLayout && key.GetIndexPage() != nullptr) {
      const uint8_t* data = key.KeyData();
      for (int32_t i = 0; i < prepared; ++i) {
        const TZDBIndexColumnLayout& c = FLayout->Columns[static_cast<size_t>(i)];
        Prepared.Columns[i] = StoredSearchValue(c, data + c.KeyOffset);
      }
      Prepared.Single = Prepared.Count == 1 ? &FLayout->Columns[0] : nullptr;
      Prepared.SingleText = nullptr;
      return;
    }
  }
  // One whole-number column searched with a key copy of its own type (a join's probe for every driver
  // row, a cursor's look-up): its value read through the copy's own getters, as the loop below would.
  if (prepared == 1) {
    const TZDBIndexColumnLayout& c = FLayout->Columns[0];
    const TZDBValue& item = *Values.GetItem(0);
    if (c.Fixed && c.DataType == DataTypeInteger && &typeid(item) == &typeid(TZDBContainedIndexKeyValue) &&
        item.GetDataType() == DataTypeInteger) {
      const auto& contained = static_cast<const TZDBContainedValue&>(item);
      TZDBStoredSearchValue& v = Prepared.Columns[0];
      v = TZDBStoredSearchValue{};
      v.Fast = true;
      v.Null = contained.TZDBContainedValue::GetNull();
      if (!v.Null) v.Raw = contained.TZDBContainedValue::GetRawInteger();
      Prepared.Single = &c;
      Prepared.SingleText = nullptr;
      return;
    }
  }
  for (int32_t i = 0; i < prepared; ++i) {
    Prepared.Columns[i] =
        PrepareStoredFixed(FLayout->Columns[static_cast<size_t>(i)], *Values.GetItem(i), FLayout->CharacterSet);
  }
  Prepared.Single = Prepared.Count == 1 && Prepared.Columns[0].Fast ? &FLayout->Columns[0] : nullptr;
  Prepared.SingleText = Prepared.Count == 1 && Prepared.Columns[0].Text ? &FLayout->Columns[0] : nullptr;
}

int32_t TZDBIndexPage::CompareColumns(int32_t Index, const TPreparedValues& Prepared, int32_t PartialLength,
                                      bool CaseInsensitive) {
  const int32_t n = Prepared.Count;
  if (n == 0) return -1;
  const uint8_t* key = FMemory + KeyEntryOffset(Index);
  for (int32_t i = 0; i < n; ++i) {
    const TZDBIndexColumnLayout& c = FLayout->Columns[static_cast<size_t>(i)];
    int32_t r = 0;
    bool fast = i < TPreparedValues::MaxColumns && Prepared.Columns[i].Fast;
    if (fast) {
      r = CompareStoredPrepared(c, key + c.KeyOffset, Prepared.Columns[i]);
    } else if (i < TPreparedValues::MaxColumns) {
      const TZDBStoredSearchValue& text = Prepared.Columns[i];
      if (text.Text && !CaseInsensitive && (i != Prepared.LastValue || PartialLength == 0))
        fast = CompareStoredText(c, key + c.KeyOffset, text, r);
    } else {
      r = CompareStoredFixed(c, key + c.KeyOffset, *Prepared.Values->GetItem(i), fast);
    }
    if (!fast) {
      const TZDBValue& other = *Prepared.Values->GetItem(i);
      TZDBIndexKey& probe = Probe();
      probe.MoveTo(Index);
      const TZDBIndexKeyValue& value = probe.KeyValue(i);
      if (IsCharacterColumn(c)) {
        const int32_t partial = i == Prepared.LastValue ? PartialLength : 0;
        r = value.Compare(other, partial, CaseInsensitive, c.Collation);
      } else {
        r = value.Compare(other, 0, false, 0);
      }
    }
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

int32_t TZDBIndexPage::CompareKey(int32_t Index, const TZDBValues& Values, int32_t PartialLength,
                                  bool CaseInsensitive) {
  TPreparedValues prepared;
  PrepareValues(Values, prepared);
  return ComparePrepared(Index, prepared, PartialLength, CaseInsensitive);
}

int32_t TZDBIndexPage::CompareKey(int32_t Index, const TPreparedValues& Values, int32_t PartialLength,
                                  bool CaseInsensitive) {
  if (Values.Layout != FLayout) return CompareKey(Index, *Values.Values, PartialLength, CaseInsensitive);
  return ComparePrepared(Index, Values, PartialLength, CaseInsensitive);
}

// ---- searches -------------------------------------------------------------------------------------------

void TZDBIndexPage::EmptyError() const {
  FIndexManager.CorruptError(SubstituteArgs(ZDB_DETAIL_PAGE_EMPTY, {FIndexManager.BufferName()}));
  std::abort();  // a virtual call is not known not to return
}

int32_t TZDBIndexPage::BinarySearch(const TZDBValues& Values, int32_t PartialLength, bool CaseInsensitive,
                                    TSearchKind Kind, bool Linear, TZDBIndexKey& Key) {
  TPreparedValues prepared;
  PrepareValues(Values, prepared);
  return BinarySearch(prepared, PartialLength, CaseInsensitive, Kind, Linear, Key);
}

namespace {

// The search values are one four-byte number (Integer, Date, Time, year-month interval), not NULL,
// compared with a single column of that type.
bool FourByteKey(const TZDBIndexPage::TPreparedValues& Prepared) {
  const TZDBIndexColumnLayout* single = Prepared.Single;
  return single != nullptr && !Prepared.Columns[0].Null &&
         (single->DataType == DataTypeInteger || single->DataType == DataTypeDate ||
          single->DataType == DataTypeTime || single->DataType == DataTypeYearMonthInterval);
}

// Below this many keys a page is halved from the start: its few probes cost no more than the guess.
constexpr int32_t InterpolatedKeysFrom = 8;

// The exact or lower binary search of such values on a page of their layout that has keys (Lower: the
// lower one). The first key at or above the value is found by halving the range without a branch on
// each comparison's outcome (a point look-up's keys follow no pattern the processor could predict).
// The page's keys differ from each other, so that the first one not below the value is the one equal
// to it when there is one, and otherwise the first above it: where the search of every probe's outcome
// ends too once it has moved on from the last key below the value, with the same result. A stored
// NULL lies below every value in index order (above it, in a descending one), as
// CompareStoredPrepared compares them; it reads as the least number here.
int32_t SearchFourByteKeys(const TZDBIndexPage& Page, const TZDBIndexPage::TPreparedValues& Prepared, bool Lower,
                           TZDBIndexKey& Key) {
  const TZDBIndexColumnLayout& column = *Prepared.Single;
  const int32_t count = Page.GetKeyCount();
  const uint8_t* first = Page.Memory() + Page.GetHeaderSize() + column.KeyOffset;
  const int64_t wanted = Prepared.Columns[0].Raw;
  const bool descending = column.Descending;
  const ptrdiff_t kss = Page.GetKeyStreamSize();
  auto stored = [](const uint8_t* Data) {
    int32_t v;
    std::memcpy(&v, Data + 1, sizeof v);
    return Data[0] == 0 ? INT64_MIN : int64_t{v};
  };
  auto below = [&](const uint8_t* Data) {
    const int64_t v = stored(Data);
    return descending ? v > wanted : v < wanted;
  };
  // The first key not below the value lies in [from, from + n]. Keys of a table's counter or of
  // another regular series lie evenly over their range, so that where the value falls between the
  // page's first and last keys tells its place nearly or exactly: one look there and at its neighbour
  // settles most searches, and narrows the halving to the stretch on one side of it otherwise. The
  // page's keys differ from each other and rise (read ascending, no NULL: a NULL lies first), so
  // every key before a key below the value lies below it too.
  int32_t from = 0;
  int32_t n = count;
  if (!descending && count > InterpolatedKeysFrom && first[0] != 0) {
    const int64_t low = stored(first);
    const int64_t high = stored(first + (count - 1) * kss);
    if (wanted <= low) {
      n = 0;
    } else if (wanted > high) {
      from = count;
      n = 0;
    } else {
      // low < wanted <= high: the guess lies in [0, count - 1], the product within 64 bits.
      const int32_t guess = static_cast<int32_t>((wanted - low) * (count - 1) / (high - low));
      if (below(first + guess * kss)) {
        // The answer lies after the guess; most often it is the next key.
        from = guess + 1;
        n = count - 1 - guess;
        if (!below(first + from * kss)) n = 0;
      } else {
        // The answer is the guess or lies before it; most often the key before is below the value.
        n = guess;
        if (below(first + (guess - 1) * kss)) {
          from = guess;
          n = 0;
        }
      }
    }
  }
  const uint8_t* base = first + from * kss;
  for (; n > 1;) {
    const int32_t half = n / 2;
    base = below(base + half * kss) ? base + half * kss : base;
    n -= half;
  }
  const int32_t at = static_cast<int32_t>((base - first) / kss) + (n > 0 && below(base) ? 1 : 0);
  if (at == count) {
    // Every key lies below the value: the last row of the last key, as the search's last probe leaves it.
    Key.MoveTo(count - 1);
    Key.LastRow();
    return -1;
  }
  Key.MoveTo(at);
  const int32_t r = stored(first + at * kss) == wanted ? 0 : 1;
  // A root or internal page's entry carries the first entry of its child: the child to descend to is
  // the one before, whose entries reach up to the value.
  if (!Page.IsLeaf() && (r == 1 || (Lower && r == 0))) Key.Prior();
  return r;
}

}  // namespace

int32_t TZDBIndexPage::BinarySearch(const TPreparedValues& Given, int32_t PartialLength, bool CaseInsensitive,
                                    TSearchKind Kind, bool Linear, TZDBIndexKey& Key) {
  if (FKeyCount == 0) EmptyError();
  // Values taken apart for another layout are taken apart again for this page's. The values are
  // made only then, in a search of their own: a search is often one of a descent's, and making room
  // for them here cost as much as a probe (the room was cleared at every search).
  if (Given.Layout != FLayout) {
    TPreparedValues own;
    PrepareValues(*Given.Values, own);
    return BinarySearch(own, PartialLength, CaseInsensitive, Kind, Linear, Key);
  }
  const TPreparedValues& prepared = Given;
  if (!Linear && (Kind == TSearchKind::Exact || Kind == TSearchKind::Lower) && FourByteKey(prepared))
    return SearchFourByteKeys(*this, prepared, Kind == TSearchKind::Lower, Key);
  int32_t lo = 0;
  int32_t hi = FKeyCount - 1;
  int32_t probe = 0;
  int32_t r = -1;
  if (Linear) {
    // Collations that do not sort by code unit cannot be bisected by a prefix.
    for (probe = 0; probe < FKeyCount; ++probe) {
      r = ComparePrepared(probe, prepared, PartialLength, CaseInsensitive);
      if (Kind == TSearchKind::Lower ? r != -1 : r == 1) break;
    }
    if (probe == FKeyCount) probe = FKeyCount - 1;
  } else {
    auto bisect = [&](auto&& Compare) {
      while (lo <= hi) {
        probe = (lo + hi) / 2;
        r = Compare(probe);
        if (r < 0) {
          lo = probe + 1;
        } else if (r > 0) {
          hi = probe - 1;
        } else if (Kind == TSearchKind::Exact) {
          break;
        } else if (Kind == TSearchKind::Lower) {
          hi = probe - 1;
        } else {
          lo = probe + 1;
        }
      }
    };
    const TZDBIndexColumnLayout* single = prepared.Single;
    if (single != nullptr && !prepared.Columns[0].Null &&
        (single->DataType == DataTypeInteger || single->DataType == DataTypeDate || single->DataType == DataTypeTime ||
         single->DataType == DataTypeYearMonthInterval)) {
      // One four-byte column, the usual key: its stored values compared in place, the type's switch
      // and the layout's look-ups made once for the search instead of at every probe (as
      // CompareStoredPrepared compares them: a stored NULL lies below every value).
      const uint8_t* first = FMemory + FHeaderSize + single->KeyOffset;
      const int64_t wanted = prepared.Columns[0].Raw;
      const int32_t sign = single->Descending ? -1 : 1;
      bisect([&](int32_t Index) {
        const uint8_t* data = first + static_cast<ptrdiff_t>(Index) * FKeyStreamSize;
        if (data[0] == 0) return -sign;
        int32_t stored;
        std::memcpy(&stored, data + 1, sizeof stored);
        return stored < wanted ? -sign : (wanted < stored ? sign : 0);
      });
    } else {
      bisect([&](int32_t Index) { return ComparePrepared(Index, prepared, PartialLength, CaseInsensitive); });
    }
  }
  Key.MoveTo(probe);
  const bool leaf = IsLeaf();
  switch (Kind) {
    case TSearchKind::Exact:
    case TSearchKind::Lower:
      if (r == -1) {
        Key.LastRow();
        if (leaf && Key.Next()) r = ComparePrepared(Key.GetKeyIndex(), prepared, PartialLength, CaseInsensitive);
      } else if (!leaf && (r == 1 || (Kind == TSearchKind::Lower && r == 0))) {
        Key.Prior();
      }
      break;
    case TSearchKind::Upper:
      if (r == -1 || r == 0) {
        Key.LastRow();
        if (leaf && Key.Next()) r = ComparePrepared(Key.GetKeyIndex(), prepared, 0, CaseInsensitive);
      } else if (!leaf) {
        Key.Prior();
      }
      break;
    case TSearchKind::RangeEnd:
      if (r == -1 || r == 0) {
        Key.LastRow();
      } else {
        Key.Prior();
      }
      break;
  }
  return r;
}

int32_t TZDBIndexPage::Search(const TZDBValues& Values, bool CaseInsensitive, TZDBIndexKey& Key) {
  return BinarySearch(Values, 0, CaseInsensitive, TSearchKind::Exact, false, Key);
}

int32_t TZDBIndexPage::Search(const TPreparedValues& Values, bool CaseInsensitive, TZDBIndexKey& Key) {
  return BinarySearch(Values, 0, CaseInsensitive, TSearchKind::Exact, false, Key);
}

int32_t TZDBIndexPage::SearchNext(const TZDBValues& Values, bool CaseInsensitive, TZDBIndexKey& Key) {
  return BinarySearch(Values, 0, CaseInsensitive, TSearchKind::Upper, false, Key);
}

int32_t TZDBIndexPage::SearchPartial(const TZDBValues& Values, int32_t PartialLength, bool Linear, TZDBIndexKey& Key,
                                     bool CaseInsensitive) {
  return BinarySearch(Values, PartialLength, CaseInsensitive, TSearchKind::Lower, Linear, Key);
}

int32_t TZDBIndexPage::SearchPartial(const TPreparedValues& Values, int32_t PartialLength, bool Linear,
                                     TZDBIndexKey& Key, bool CaseInsensitive) {
  return BinarySearch(Values, PartialLength, CaseInsensitive, TSearchKind::Lower, Linear, Key);
}

int32_t TZDBIndexPage::SearchNextPartial(const TZDBValues& Values, int32_t PartialLength, bool Linear,
                                         TZDBIndexKey& Key, bool CaseInsensitive) {
  return BinarySearch(Values, PartialLength, CaseInsensitive, TSearchKind::Upper, Linear, Key);
}

int32_t TZDBIndexPage::SearchRangeEndKey(const TZDBValues& KeyValues, TZDBIndexKey& Key) {
  return BinarySearch(KeyValues, 0, false, TSearchKind::RangeEnd, false, Key);
}

int32_t TZDBIndexPage::ProbeKeys(const TPreparedValues& Values, int32_t& Probe, bool Appending) {
  if (Appending && FKeyCount > 0) {
    // Values above every key: the search below would end on the last key with this result.
    const int32_t last = FKeyCount - 1;
    const int32_t r = ComparePrepared(last, Values, 0, false);
    if (r < 0) {
      Probe = last;
      return r;
    }
  }
  int32_t lo = 0;
  int32_t hi = FKeyCount - 1;
  int32_t r = -1;
  while (lo <= hi) {
    Probe = (lo + hi) / 2;
    r = ComparePrepared(Probe, Values, 0, false);
    if (r < 0) {
      lo = Probe + 1;
    } else if (r > 0) {
      hi = Probe - 1;
    } else {
      break;
    }
  }
  return r;
}

int32_t TZDBIndexPage::SearchKey(const TZDBKeyValues& KeyValues, TZDBIndexKey& Key, bool Appending) {
  if (FKeyCount == 0) EmptyError();
  TPreparedValues prepared;
  PrepareValues(KeyValues, prepared);
  return SearchKey(prepared, KeyValues, Key, Appending);
}

int32_t TZDBIndexPage::SearchKey(const TPreparedValues& Given, const TZDBKeyValues& KeyValues, TZDBIndexKey& Key,
                                 bool Appending) {
  if (FKeyCount == 0) EmptyError();
  std::optional<TPreparedValues> own;
  const bool reuse = Given.Layout == FLayout && Given.Values == &KeyValues;
  if (!reuse) PrepareValues(KeyValues, own.emplace());
  const TPreparedValues& prepared = reuse ? Given : *own;
  int32_t probe = 0;
  int32_t r = ProbeKeys(prepared, probe, Appending);
  Key.MoveTo(probe);
  const bool leaf = IsLeaf();
  if (r == 0) {
    r = Key.SearchRow(KeyValues.GetRowID());
    if (r == -1 && leaf) {
      Key.Next();
    } else if (r == 1 && !leaf) {
      Key.Prior();
    }
    return r;
  }
  if (r == -1) {
    Key.LastRow();
    if (leaf && Key.Next()) r = ComparePrepared(Key.GetKeyIndex(), prepared, 0, false);
  } else if (!leaf) {
    Key.Prior();
  }
  return r;
}

int32_t TZDBIndexPage::SearchKeyForInsert(const TZDBKeyValues& KeyValues, TZDBIndexKey& Key, bool Appending,
                                          const TPreparedValues* Given) {
  Key.First();
  if (FKeyCount == 0) return 1;
  std::optional<TPreparedValues> own;
  const bool reuse = Given != nullptr && Given->Layout == FLayout && Given->Values == &KeyValues;
  if (!reuse) PrepareValues(KeyValues, own.emplace());
  const TPreparedValues& prepared = reuse ? *Given : *own;
  int32_t probe = 0;
  int32_t r = ProbeKeys(prepared, probe, Appending);
  if (r == -1) {
    Key.MoveTo(probe + 1);
  } else if (r == 0) {
    Key.MoveTo(probe);
    Key.SearchRowForInsert(KeyValues.GetRowID());
  } else {
    Key.MoveTo(probe);
  }
  return r;
}

// ---- changes --------------------------------------------------------------------------------------------

void TZDBIndexPage::CountKeys(int32_t Delta) {
  TZDBIndexHeader& header = FIndexManager.GetHeader(FOwnerIndex);
  if (FPageType >= ptExternal) {
    header.ExternalKeys += Delta;
  } else if (FPageType == ptInternal) {
    header.InternalKeys += Delta;
  }
  FIndexManager.SetModified(true);
}

namespace {

// Writes the values into the key bytes at Key's entry: raw copies where the types agree, the value
// conversions otherwise. Prepared, when taken apart from these Values for this layout, already holds
// the raw value of each fixed-width column whose type agrees: the bytes are written from it without
// asking the value again.
void WriteKeyValues(const TZDBValues& Values, TZDBIndexKey& Key, const TZDBIndexPage::TPreparedValues* Prepared) {
  const TZDBIndexLayout& layout = Key.GetOwnerIndex();
  uint8_t* data = Key.KeyData();
  // An exact type test: a dynamic_cast that fails walks the class tree comparing names, and most
  // insertions bring values that are not a key on a page. A class derived from the key takes the
  // general path below, which writes the same bytes. The row's key values that nearly every insertion
  // brings are told apart first by the address of their class's type information, the same object
  // for every such value: the test of the types themselves compares the class names when they differ.
  if (&typeid(Values) != &typeid(TZDBIndexKeyValues) && typeid(Values) == typeid(TZDBIndexKey)) {
    const auto* source = static_cast<const TZDBIndexKey*>(&Values);
    if (&source->GetOwnerIndex() == &layout && source->GetIndexPage() != nullptr) {
      std::memmove(data, source->KeyData(), static_cast<size_t>(layout.KeySize));
      return;
    }
  }
  std::memset(data, 0, static_cast<size_t>(layout.KeySize));
  const int32_t n = std::min(layout.ColumnCount(), Values.GetCount());
  const bool prepared = Prepared != nullptr && Prepared->Layout == &layout && Prepared->Values == &Values;
  for (int32_t i = 0; i < n; ++i) {
    const TZDBIndexColumnLayout& c = layout.Columns[static_cast<size_t>(i)];
    uint8_t* p = data + c.KeyOffset;
    if (prepared && i < TZDBIndexPage::TPreparedValues::MaxColumns && Prepared->Columns[i].Fast) {
      // Fast: a fixed-width column of the value's own type, as the test below.
      const TZDBStoredSearchValue& v = Prepared->Columns[i];
      if (v.Null) continue;
      p[0] = 1;
      switch (c.DataType) {
        case DataTypeBoolean: p[1] = v.Raw != 0 ? 1 : 0; break;
        case DataTypeSmallInt: Put<int16_t>(p + 1, static_cast<int16_t>(v.Raw)); break;
        case DataTypeInteger:
        case DataTypeDate:
        case DataTypeTime:
        case DataTypeYearMonthInterval: Put<int32_t>(p + 1, static_cast<int32_t>(v.Raw)); break;
        case DataTypeFloat: Put<double>(p + 1, v.Float); break;
        default: Put<int64_t>(p + 1, v.Raw); break;
      }
      continue;
    }
    const TZDBValue& value = *Values.GetItem(i);
    if (value.GetNull()) continue;
    if (c.Fixed && value.GetDataType() == c.DataType) {
      p[0] = 1;
      switch (c.DataType) {
        case DataTypeBoolean: p[1] = value.GetRawBoolean() ? 1 : 0; break;
        case DataTypeSmallInt: Put<int16_t>(p + 1, value.GetRawSmallInt()); break;
        case DataTypeInteger:
        case DataTypeDate:
        case DataTypeTime:
        case DataTypeYearMonthInterval: Put<int32_t>(p + 1, value.GetRawInteger()); break;
        case DataTypeFloat: Put<double>(p + 1, value.GetRawDouble()); break;
        case DataTypeDecimal: Put<int64_t>(p + 1, value.GetRawCurrency().Raw); break;
        default: Put<int64_t>(p + 1, value.GetRawLargeInt()); break;
      }
      continue;
    }
    TZDBIndexKeyValue& target = Key.KeyValue(i);
    if (c.DataType == DataTypeCharacter && value.GetDataType() == DataTypeCharacter &&
        target.GetCharacterSet() == CharacterSetUnicode && value.GetCharacterSet() == CharacterSetUnicode) {
      // Unicode text into a Unicode key: the units the value's assignment to the key value stores
      // (cut to the column, fixed ones padded with blanks), without its chain of calls.
      int32_t n = 0;
      const Char* units = value.GetRawUnicodeBuffer(n);
      n = units != nullptr ? std::clamp(n, 0, c.ColumnLength) : 0;
      p[0] = 1;
      if (c.SubType == SubTypeVarying) {
        Put<uint16_t>(p + 1, static_cast<uint16_t>(n));
        if (n > 0) std::memcpy(p + 3, units, static_cast<size_t>(n) * 2);
      } else {
        if (n > 0) std::memcpy(p + 1, units, static_cast<size_t>(n) * 2);
        for (int32_t k = n; k < c.ColumnLength; ++k) Put<Char>(p + 1 + 2 * k, u' ');
      }
      continue;
    }
    target.Assign(value);
  }
}

}  // namespace

void TZDBIndexPage::WriteKey(const TZDBValues& Values, TZDBIndexKey& Key) { WriteKeyValues(Values, Key, nullptr); }

void TZDBIndexPage::TakeWrittenEntries(int32_t KeyCount) {
  FKeyCount = KeyCount;
  Recount();
  if (!CountsConsistent()) throw EZDBRuntimeError(u"Entries written into an index page do not fit it");
  SetModified(true);
}

void TZDBIndexPage::InsertKey(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key, bool Appending,
                              const TPreparedValues* Prepared) {
  int32_t r = 1;
  if (FKeyCount == 0) {
    Key.First();
  } else {
    r = SearchKeyForInsert(NewValues, Key, Appending, Prepared);
  }
  PutEntry(NewValues, NewNumber, Key, r, Prepared);
}

void TZDBIndexPage::AppendKey(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key,
                              const TPreparedValues& Prepared) {
  // Where the search would end for values above the last key: past it, as a new key.
  Key.First();
  Key.MoveTo(FKeyCount);
  PutEntry(NewValues, NewNumber, Key, -1, &Prepared);
}

int32_t TZDBIndexPage::EntryFollowsLast(const TPreparedValues& Values, int32_t RowID) {
  if (FKeyCount == 0) return -1;
  const int32_t last = FKeyCount - 1;
  const int32_t r = ComparePrepared(last, Values, 0, false);
  if (r < 0) return 1;
  // Rows of a key lie in RowID order, the last key's last of all.
  if (r > 0 || FRowStreamSize == 0 || FLayout->TextIndex) return -1;
  const int32_t rows = StoredKeyRowCount(last);
  if (rows < 1) return -1;
  const int32_t lastRowID = At<int32_t>(FMemory + RowEntryOffset(FKeyRowCounts[static_cast<size_t>(last)] + rows - 1));
  return RowID > lastRowID ? 0 : -1;
}

void TZDBIndexPage::AppendRow(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key) {
  // Where the search would end for the last key and a RowID above its rows: past its last row.
  Key.First();
  Key.MoveTo(FKeyCount - 1);
  Key.SearchRowForInsert(NewValues.GetRowID());
  PutEntry(NewValues, NewNumber, Key, 0, nullptr);
}

void TZDBIndexPage::PutEntry(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key, int32_t R,
                             const TPreparedValues* Prepared) {
  const int32_t ki = Key.GetKeyIndex();
  if (FRowStreamSize == 0) {
    if (R == 0) FIndexManager.CorruptError(SubstituteArgs(ZDB_DETAIL_DUPLICATE_KEYS, {FLayout->Name}));
    const int32_t at = KeyEntryOffset(ki);
    Shift(at, at + FKeyStreamSize, FTotalPageSize - at);
    FTotalPageSize += FKeyStreamSize;
    ++FKeyCount;
    ++FRowCount;
    Key.MoveTo(ki);
    WriteKeyValues(NewValues, Key, Prepared);
    Put<int32_t>(FMemory + at + FLayout->KeySize, NewNumber);
  } else if (R != 0) {
    const int32_t rowOrdinal = FKeyRowCounts[static_cast<size_t>(ki)];
    const int32_t at = KeyEntryOffset(ki);
    Shift(at, at + FKeyStreamSize, FTotalPageSize - at);
    FTotalPageSize += FKeyStreamSize;
    const int32_t rowAt = FHeaderSize + (FKeyCount + 1) * FKeyStreamSize + rowOrdinal * 8;
    Shift(rowAt, rowAt + 8, FTotalPageSize - rowAt);
    FTotalPageSize += 8;
    ++FKeyCount;
    ++FRowCount;
    FKeyRowCounts.insert(FKeyRowCounts.begin() + ki, rowOrdinal);
    for (size_t i = static_cast<size_t>(ki) + 1; i < FKeyRowCounts.size(); ++i) ++FKeyRowCounts[i];
    Key.MoveTo(ki);
    WriteKeyValues(NewValues, Key, Prepared);
    Put<uint16_t>(FMemory + at + FLayout->KeySize, 1);
    Put<int32_t>(FMemory + rowAt, NewValues.GetRowID());
    Put<int32_t>(FMemory + rowAt + 4, NewNumber);
  } else {
    const int32_t ri = Key.GetRowIndex();
    const int32_t keyRows = StoredKeyRowCount(ki);
    const int32_t ordinal = FKeyRowCounts[static_cast<size_t>(ki)] + ri;
    const int32_t rowAt = RowEntryOffset(ordinal);
    if (ri < keyRows && At<int32_t>(FMemory + rowAt + 4) == NewNumber) {
      if (FLayout->TextIndex) return;
      FIndexManager.CorruptError(SubstituteArgs(ZDB_DETAIL_DUPLICATE_KEYS, {FLayout->Name}));
    }
    Shift(rowAt, rowAt + 8, FTotalPageSize - rowAt);
    FTotalPageSize += 8;
    ++FRowCount;
    for (size_t i = static_cast<size_t>(ki) + 1; i < FKeyRowCounts.size(); ++i) ++FKeyRowCounts[i];
    Put<int32_t>(FMemory + rowAt, NewValues.GetRowID());
    Put<int32_t>(FMemory + rowAt + 4, NewNumber);
    Put<uint16_t>(FMemory + KeyEntryOffset(ki) + FLayout->KeySize, static_cast<uint16_t>(keyRows + 1));
  }
  CountKeys(1);
  SetModified(true);
}

void TZDBIndexPage::DeleteKey(TZDBIndexKey& Key) {
  const int32_t ki = Key.GetKeyIndex();
  if (ki < 0 || ki >= FKeyCount) return;
  const int32_t oldTotal = FTotalPageSize;
  if (FRowStreamSize == 0) {
    const int32_t at = KeyEntryOffset(ki);
    Shift(at + FKeyStreamSize, at, FTotalPageSize - at - FKeyStreamSize);
    FTotalPageSize -= FKeyStreamSize;
    --FKeyCount;
    --FRowCount;
  } else {
    const int32_t keyRows = StoredKeyRowCount(ki);
    const int32_t ordinal = FKeyRowCounts[static_cast<size_t>(ki)] + Key.GetRowIndex();
    const int32_t rowAt = RowEntryOffset(ordinal);
    const size_t starts = FKeyRowCounts.size();
    if (keyRows > 1) {
      Shift(rowAt + 8, rowAt, FTotalPageSize - rowAt - 8);
      FTotalPageSize -= 8;
      --FRowCount;
      for (size_t i = static_cast<size_t>(ki) + 1; i < starts; ++i) --FKeyRowCounts[i];
      Put<uint16_t>(FMemory + KeyEntryOffset(ki) + FLayout->KeySize, static_cast<uint16_t>(keyRows - 1));
    } else {
      // The key goes with its only row. The keys after it and the rows before the row move down by a
      // key entry, the rows after it by a key entry and a row entry: each byte moves once. (Taking the
      // row out and then the key moved every row after the key twice, most of the page when keys go
      // from the front of a leaf, as a DELETE in key order takes them.)
      const int32_t kss = FKeyStreamSize;
      const int32_t at = KeyEntryOffset(ki);
      const int32_t rowArea = RowEntryOffset(0);
      Shift(at + kss, at, rowArea - at - kss);
      Shift(rowArea, rowArea - kss, rowAt - rowArea);
      Shift(rowAt + 8, rowAt - kss, FTotalPageSize - rowAt - 8);
      FTotalPageSize -= kss + 8;
      --FRowCount;
      --FKeyCount;
      // Each later key starts one place earlier in the list and one row earlier on the page.
      for (size_t i = static_cast<size_t>(ki); i + 1 < starts; ++i) FKeyRowCounts[i] = FKeyRowCounts[i + 1] - 1;
      FKeyRowCounts.pop_back();
      Key.MoveTo(ki);
    }
  }
  std::memset(FMemory + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
  CountKeys(-1);
  SetModified(true);
}

bool TZDBIndexPage::ReplaceKeyInPlace(TZDBIndexKey& Key, const TZDBIndexKey& Source) {
  const int32_t ki = Key.GetKeyIndex();
  if (ki < 0 || ki >= FKeyCount || &Source.GetOwnerIndex() != FLayout || Source.GetIndexPage() == nullptr) {
    return false;
  }
  // Plain keys: only a key of one row goes with its row, to come back as a key of one row.
  if (FRowStreamSize != 0 && (Key.GetRowIndex() != 0 || StoredKeyRowCount(ki) != 1)) return false;
  // The insert would search the page without the entry: Source goes where it goes there, at ki, only
  // when it lies above the key before and below the key after (equal to either, it would be a
  // duplicate or join that key's rows).
  if (FLayout->AllFixed && FLayout->ColumnCount() > 0) {
    // Fixed-width columns: the stored keys compared with Source's stored key where both lie, as the
    // comparison with Source's values taken apart would compare them.
    const uint8_t* source = Source.KeyData();
    auto compare = [&](int32_t Index) {
      const uint8_t* key = FMemory + KeyEntryOffset(Index);
      for (const TZDBIndexColumnLayout& c : FLayout->Columns) {
        const int32_t r = CompareStoredPrepared(c, key + c.KeyOffset, StoredSearchValue(c, source + c.KeyOffset));
        if (r != 0) return c.Descending ? -r : r;
      }
      return 0;
    };
    if ((ki > 0 && compare(ki - 1) >= 0) || (ki + 1 < FKeyCount && compare(ki + 1) <= 0)) return false;
  } else {
    TPreparedValues prepared;
    PrepareValues(Source, prepared);
    if ((ki > 0 && ComparePrepared(ki - 1, prepared, 0, false) >= 0) ||
        (ki + 1 < FKeyCount && ComparePrepared(ki + 1, prepared, 0, false) <= 0)) {
      return false;
    }
  }
  std::memmove(FMemory + KeyEntryOffset(ki), Source.KeyData(), static_cast<size_t>(FLayout->KeySize));
  // The row count stays 1 and the row its number; the row's RowID becomes Source's.
  if (FRowStreamSize != 0) Put<int32_t>(FMemory + RowEntryOffset(GetKeyRowCount(ki)), Source.GetRowID());
  SetModified(true);
  return true;
}

void TZDBIndexPage::Split(TZDBIndexPage& NewPage) {
  const int32_t kss = FKeyStreamSize;
  if (FRowStreamSize == 0) {
    const int32_t keep = FKeyCount - FKeyCount / 2;
    const int32_t moved = FKeyCount - keep;
    std::memcpy(NewPage.FMemory + NewPage.FHeaderSize, FMemory + KeyEntryOffset(keep),
                static_cast<size_t>(moved) * kss);
    NewPage.FKeyCount = moved;
    NewPage.Recount();
    const int32_t oldTotal = FTotalPageSize;
    FKeyCount = keep;
    Recount();
    std::memset(FMemory + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
    NewPage.SetModified(true);
    SetModified(true);
    return;
  }
  // By rows: the new page takes the upper half of the rows, and a key whose rows are divided lies in both.
  auto findRow = [&](int32_t Row, int32_t& K, int32_t& O) {
    K = static_cast<int32_t>(std::upper_bound(FKeyRowCounts.begin(), FKeyRowCounts.begin() + FKeyCount, Row) -
                             FKeyRowCounts.begin()) -
        1;
    O = Row - FKeyRowCounts[static_cast<size_t>(K)];
  };
  int32_t a = FRowCount - FRowCount / 2;
  int32_t k = 0;
  int32_t o = 0;
  for (int32_t guard = 0; guard <= FRowCount; ++guard) {
    findRow(a, k, o);
    const int32_t newSize = FHeaderSize + (FKeyCount - k) * kss + (FRowCount - a) * 8;
    const int32_t keptKeys = o == 0 ? k : k + 1;
    const int32_t thisSize = FHeaderSize + keptKeys * kss + a * 8;
    if (newSize > FPageSize && a < FRowCount - 1) {
      ++a;
    } else if (thisSize > FPageSize && a > 1) {
      --a;
    } else {
      break;
    }
  }
  const int32_t keptKeys = o == 0 ? k : k + 1;
  const int32_t keyRows = StoredKeyRowCount(k);
  const int32_t rowArea = RowEntryOffset(0);
  // The new page: keys k.., rows a..
  uint8_t* n = NewPage.FMemory + NewPage.FHeaderSize;
  std::memcpy(n, FMemory + KeyEntryOffset(k), static_cast<size_t>(FKeyCount - k) * kss);
  Put<uint16_t>(n + FLayout->KeySize, static_cast<uint16_t>(keyRows - o));
  std::memcpy(n + (FKeyCount - k) * kss, FMemory + rowArea + a * 8, static_cast<size_t>(FRowCount - a) * 8);
  NewPage.FKeyCount = FKeyCount - k;
  NewPage.Recount();
  // This page: keys ..k (k itself when its rows are divided), rows ..a
  if (o != 0) Put<uint16_t>(FMemory + KeyEntryOffset(k) + FLayout->KeySize, static_cast<uint16_t>(o));
  const int32_t oldTotal = FTotalPageSize;
  Shift(rowArea, FHeaderSize + keptKeys * kss, a * 8);
  FKeyCount = keptKeys;
  Recount();
  std::memset(FMemory + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
  NewPage.SetModified(true);
  SetModified(true);
}

void TZDBIndexPage::Merge(TZDBIndexPage& MergePage, int32_t MergeAdjustKeyCount) {
  const int32_t kss = FKeyStreamSize;
  TZDBIndexPage& q = MergePage;
  if (FRowStreamSize == 0) {
    std::memcpy(q.FMemory + q.FTotalPageSize, FMemory + FHeaderSize, static_cast<size_t>(FKeyCount) * kss);
    q.FKeyCount += FKeyCount;
  } else {
    const int32_t newKeys = FKeyCount - MergeAdjustKeyCount;
    const int32_t qRowArea = q.RowEntryOffset(0);
    // Q's rows move up behind the keys it receives.
    q.Shift(qRowArea, qRowArea + newKeys * kss, q.FRowCount * 8);
    std::memcpy(q.FMemory + qRowArea, FMemory + KeyEntryOffset(MergeAdjustKeyCount), static_cast<size_t>(newKeys) * kss);
    std::memcpy(q.FMemory + qRowArea + newKeys * kss + q.FRowCount * 8, FMemory + RowEntryOffset(0),
                static_cast<size_t>(FRowCount) * 8);
    q.FKeyCount += newKeys;
  }
  q.Recount();
  const int32_t oldTotal = FTotalPageSize;
  FKeyCount = 0;
  Recount();
  std::memset(FMemory + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
  q.SetModified(true);
  SetModified(true);
}

int32_t TZDBIndexPage::GetReadAhead(TZDBIndexKey& Key, int32_t Direction, int32_t MaxReadAhead) {
  if (FKeyCount == 0) EmptyError();
  int32_t count = 1;
  int32_t last = Key.GetNumber();
  while (count < MaxReadAhead) {
    const bool moved = Direction == 1 ? Key.Next() : Key.Prior();
    if (!moved) break;
    const int32_t number = Key.GetNumber();
    if (number != (Direction == 1 ? last + 1 : last - 1)) break;
    last = number;
    ++count;
  }
  return count;
}

}  // namespace zdb
