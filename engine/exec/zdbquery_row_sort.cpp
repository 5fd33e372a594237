#include "engine/exec/zdbquery_row_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

std::unique_ptr<TZDBResultRowSort> TZDBResultRowSort::ForIndex(const TZDBIndexLayout& Layout,
                                                               std::vector<int32_t> Positions,
                                                               const TZDBValues& Values) {
  if (Layout.TextIndex || Layout.Columns.empty() || Positions.size() != Layout.Columns.size()) return nullptr;
  std::vector<TColumn> columns;
  for (size_t k = 0; k < Positions.size(); ++k) {
    const TZDBIndexColumnLayout& c = Layout.Columns[k];
    const int32_t p = Positions[k];
    if (p < 0 || p >= Values.GetCount()) return nullptr;
    const TZDBValue& value = *Values.GetItem(p);
    TColumn column;
    column.Position = p;
    column.Descending = c.Descending;
    column.Layout = &c;
    if (c.Fixed && value.GetDataType() == c.DataType) {
      column.Kind = c.DataType == DataTypeFloat ? TKind::Float : TKind::Whole;
    } else if (c.DataType == DataTypeCharacter && Layout.CharacterSet == CharacterSetUnicode &&
               value.GetDataType() == DataTypeCharacter && value.GetCharacterSet() == CharacterSetUnicode &&
               (c.Collation & CollationLocaleMask) == 0 && !IsBitSet(c.Collation, CollationCaseInsensitiveBit)) {
      column.Kind = TKind::Text;
    } else {
      return nullptr;
    }
    columns.push_back(column);
  }
  return std::unique_ptr<TZDBResultRowSort>(new TZDBResultRowSort(Layout, std::move(columns)));
}

TZDBResultRowSort::TZDBResultRowSort(const TZDBIndexLayout& Layout, std::vector<TColumn> Columns)
    : FLayout(Layout), FColumns(std::move(Columns)) {
  Exchange(Spare());
}

TZDBResultRowSort::~TZDBResultRowSort() {
  Clear();
  TStorage& spare = Spare();
  // Memory beyond the bound goes back; the next sort then grows its own.
  if (CapacityBytes() > SpareBytes) return;
  Exchange(spare);
}

TZDBResultRowSort::TStorage& TZDBResultRowSort::Spare() {
  thread_local TStorage spare;
  return spare;
}

void TZDBResultRowSort::Exchange(TStorage& Storage) {
  FImages.swap(Storage.Images);
  FKeys.swap(Storage.Keys);
  FText.swap(Storage.Text);
  FNextRow.swap(Storage.NextRow);
  FGroups.swap(Storage.Groups);
  FSlots.swap(Storage.Slots);
  Storage.Images.clear();
  Storage.Keys.clear();
  Storage.Text.clear();
  Storage.NextRow.clear();
  Storage.Groups.clear();
  Storage.Slots.clear();
}

size_t TZDBResultRowSort::CapacityBytes() const {
  return FImages.capacity() + FKeys.capacity() * sizeof(TKey) + FText.capacity() * sizeof(Char) +
         FNextRow.capacity() * sizeof(uint32_t) + FGroups.capacity() * sizeof(TGroup) +
         FSlots.capacity() * sizeof(uint32_t);
}

bool TZDBResultRowSort::Add(const TZDBValues& Values, const uint8_t* Image, size_t Size) {
  if (FCount == 0) FImageSize = Size;
  if (Size != FImageSize || Size == 0 || FCount >= NoRow - 1) return false;
  const size_t keys = FKeys.size();
  const size_t text = FText.size();
  auto refuse = [&] {
    FKeys.resize(keys);
    FText.resize(text);
    return false;
  };
  for (const TColumn& column : FColumns) {
    const TZDBStoredSearchValue v = PrepareStoredFixed(*column.Layout, *Values.GetItem(column.Position), FLayout.CharacterSet);
    if (column.Kind == TKind::Text ? !v.Text : !v.Fast) return refuse();
    TKey key;
    key.Null = v.Null;
    if (!v.Null) {
      if (column.Kind == TKind::Text) {
        // Trailing blanks do not count in the index's comparison: they are left out here.
        size_t n = v.Units != nullptr ? static_cast<size_t>(std::max(v.Count, 0)) : 0;
        while (n > 0 && v.Units[n - 1] == u' ') --n;
        key.TextOffset = static_cast<uint32_t>(FText.size());
        key.TextLength = static_cast<uint32_t>(n);
        FText.append(v.Units != nullptr ? v.Units : u"", n);
      } else if (column.Kind == TKind::Float) {
        // A NaN compares equal to every number, which no grouping can follow; zero has one sign
        // here, as both compare equal.
        if (std::isnan(v.Float)) return refuse();
        key.Float = v.Float == 0 ? 0.0 : v.Float;
      } else {
        key.Raw = v.Raw;
      }
    }
    FKeys.push_back(key);
  }
  FImages.insert(FImages.end(), Image, Image + Size);
  FNextRow.push_back(NoRow);
  const auto row = static_cast<uint32_t>(FCount++);
  Gather(row, HashKey(FKeys.data() + keys));
  return true;
}

uint64_t TZDBResultRowSort::HashKey(const TKey* Key) const {
  uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](uint64_t V) {
    h ^= V;
    h *= 0x100000001b3ULL;
    h ^= h >> 29;
  };
  for (size_t k = 0; k < FColumns.size(); ++k) {
    const TKey& key = Key[k];
    if (key.Null) {
      mix(0x9e3779b97f4a7c15ULL);
      continue;
    }
    switch (FColumns[k].Kind) {
      case TKind::Whole: mix(static_cast<uint64_t>(key.Raw)); break;
      case TKind::Float: {
        uint64_t bits = 0;
        std::memcpy(&bits, &key.Float, sizeof bits);
        mix(bits);
        break;
      }
      case TKind::Text: {
        const Char* units = FText.data() + key.TextOffset;
        mix(key.TextLength);
        for (uint32_t i = 0; i < key.TextLength; ++i) mix(units[i]);
        break;
      }
    }
  }
  return h;
}

void TZDBResultRowSort::Gather(uint32_t Row, uint64_t Hash) {
  if ((FGroups.size() + 1) * 2 > FSlots.size()) Rehash(std::max<size_t>(FSlots.size() * 2, 64));
  const size_t mask = FSlots.size() - 1;
  for (size_t slot = static_cast<size_t>(Hash) & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = FSlots[slot];
    if (entry == 0) {
      FGroups.push_back({Row, Row, Hash});
      FSlots[slot] = static_cast<uint32_t>(FGroups.size());
      return;
    }
    TGroup& group = FGroups[entry - 1];
    if (group.Hash == Hash && CompareRows(group.First, Row) == 0) {
      FNextRow[group.Last] = Row;
      group.Last = Row;
      return;
    }
  }
}

void TZDBResultRowSort::Rehash(size_t Slots) {
  FSlots.assign(Slots, 0);
  const size_t mask = Slots - 1;
  for (size_t g = 0; g < FGroups.size(); ++g) {
    size_t slot = static_cast<size_t>(FGroups[g].Hash) & mask;
    while (FSlots[slot] != 0) slot = (slot + 1) & mask;
    FSlots[slot] = static_cast<uint32_t>(g + 1);
  }
}

int32_t TZDBResultRowSort::CompareColumn(const TColumn& Column, const TKey& A, const TKey& B) const {
  if (A.Null || B.Null) return A.Null == B.Null ? 0 : (A.Null ? -1 : 1);
  switch (Column.Kind) {
    case TKind::Whole: return A.Raw < B.Raw ? -1 : (B.Raw < A.Raw ? 1 : 0);
    case TKind::Float: return A.Float < B.Float ? -1 : (B.Float < A.Float ? 1 : 0);
    case TKind::Text: {
      const std::u16string_view a(FText.data() + A.TextOffset, A.TextLength);
      const std::u16string_view b(FText.data() + B.TextOffset, B.TextLength);
      const int r = a.compare(b);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
  return 0;
}

int32_t TZDBResultRowSort::CompareRows(uint32_t A, uint32_t B) const {
  const size_t n = FColumns.size();
  const TKey* a = FKeys.data() + static_cast<size_t>(A) * n;
  const TKey* b = FKeys.data() + static_cast<size_t>(B) * n;
  for (size_t k = 0; k < n; ++k) {
    const int32_t r = CompareColumn(FColumns[k], a[k], b[k]);
    if (r != 0) return FColumns[k].Descending ? -r : r;
  }
  return 0;
}

std::vector<uint32_t> TZDBResultRowSort::SortedGroups() const {
  std::vector<uint32_t> order(FGroups.size());
  std::iota(order.begin(), order.end(), 0U);
  // No two groups have equal keys: the order among them is total.
  std::sort(order.begin(), order.end(), [this](uint32_t A, uint32_t B) {
    return CompareRows(FGroups[A].First, FGroups[B].First) < 0;
  });
  return order;
}

void TZDBResultRowSort::Clear() {
  FImages.clear();
  FKeys.clear();
  FText.clear();
  FNextRow.clear();
  FGroups.clear();
  FSlots.clear();
  FCount = 0;
}

}  // namespace zdb
