#include "engine/exec/zdbquery_row_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// The types the stored form of which is a four-byte whole number, read so from a slot.
bool SlotInteger(int32_t DataType) {
  return DataType == DataTypeInteger || DataType == DataTypeDate || DataType == DataTypeTime ||
         DataType == DataTypeYearMonthInterval;
}

}  // namespace

std::unique_ptr<TZDBResultRowSort> TZDBResultRowSort::ForIndex(const TZDBIndexLayout& Layout,
                                                               std::vector<int32_t> Positions,
                                                               const TZDBValues& Values) {
  if (Layout.TextIndex || Layout.Columns.empty() || Positions.size() != Layout.Columns.size()) return nullptr;
  std::vector<TColumn> columns;
  const auto* rowValues = dynamic_cast<const TZDBRowValues*>(&Values);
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
    const auto* stored = dynamic_cast<const TZDBStaticRowValue*>(&value);
    if (rowValues != nullptr && stored != nullptr && stored->GetRowValues() == rowValues &&
        (column.Kind == TKind::Text ||
         (SlotInteger(c.DataType) && stored->GetColumn()->GetRowsetSize() > static_cast<int32_t>(sizeof(int32_t)))))
      column.Slot = stored;
    columns.push_back(column);
  }
  return std::unique_ptr<TZDBResultRowSort>(new TZDBResultRowSort(Layout, std::move(columns), rowValues));
}

TZDBResultRowSort::TZDBResultRowSort(const TZDBIndexLayout& Layout, std::vector<TColumn> Columns,
                                     const TZDBRowValues* RowValues)
    : FLayout(Layout), FColumns(std::move(Columns)), FRowValues(RowValues) {
  // The spare holds no rows: a sort leaves its memory there emptied (below).
  std::swap(FStore, Spare());
}

TZDBResultRowSort::~TZDBResultRowSort() {
  // Memory beyond the bound goes back; the next sort grows its own past it.
  FStore.Clear();
  FStore.Trim(SpareBytes);
  std::swap(FStore, Spare());
}

TZDBResultRowSort::TStorage& TZDBResultRowSort::Spare() {
  thread_local TStorage spare;
  return spare;
}

const Char* TZDBResultRowSort::TTextBlocks::Append(const Char* Units, size_t Count) {
  if (Count > BlockUnits) {
    FLarge.push_back(std::make_unique_for_overwrite<Char[]>(Count));
    FLargeUnits += Count;
    std::memcpy(FLarge.back().get(), Units, Count * sizeof(Char));
    return FLarge.back().get();
  }
  if (FBlock == FBlocks.size() || FUsed + Count > BlockUnits) {
    // The rest of a full block stays unused: a text is never split.
    if (FBlock < FBlocks.size()) ++FBlock;
    FUsed = 0;
    if (FBlock == FBlocks.size()) FBlocks.push_back(std::make_unique_for_overwrite<Char[]>(BlockUnits));
  }
  Char* to = FBlocks[FBlock].get() + FUsed;
  if (Count > 0) std::memcpy(to, Units, Count * sizeof(Char));
  FUsed += Count;
  return to;
}

void TZDBResultRowSort::TStorage::Clear() {
  Images.Clear();
  Keys.Clear();
  Text.Clear();
  NextRow.Clear();
  Groups.Clear();
  Slots.clear();
}

void TZDBResultRowSort::TStorage::Trim(size_t Bytes) {
  // The images take most: they keep their share first.
  Bytes -= Images.Trim(Bytes);
  Bytes -= Keys.Trim(Bytes);
  Bytes -= Text.Trim(Bytes);
  Bytes -= NextRow.Trim(Bytes);
  Bytes -= Groups.Trim(Bytes);
  if (Slots.capacity() * sizeof(uint32_t) > Bytes) std::vector<uint32_t>().swap(Slots);
}

bool TZDBResultRowSort::Add(const TZDBValues& Values, const uint8_t* Image, size_t Size) {
  if (FCount == 0) FImageSize = Size;
  if (Size != FImageSize || Size == 0 || FCount >= NoRow - 1) return false;
  if (FCount == 0) {
    // Records of whole words: a text key pointing into a kept image is aligned as in the image.
    FStore.Images.SetRecord((Size + 7) / 8 * 8);
    FStore.Keys.SetRecord(FColumns.size());
  }
  // The row's image and key are written in place and counted once every column is taken.
  uint8_t* kept = FStore.Images.Append();
  std::memcpy(kept, Image, Size);
  TKey* keys = FStore.Keys.Append();
  const TTextBlocks::TMark text = FStore.Text.Mark();
  // The values show the image kept, byte for byte, while they are bound to Image.
  const TZDBMemoryStream* bound = FRowValues != nullptr ? FRowValues->GetBufferStream() : nullptr;
  const bool slots = &Values == FRowValues && bound != nullptr && bound->GetMemory() == Image &&
                     static_cast<size_t>(bound->TZDBMemoryStream::GetSize()) == Size;
  for (size_t k = 0; k < FColumns.size(); ++k) {
    const TColumn& column = FColumns[k];
    const bool read = slots && column.Slot != nullptr ? ReadSlotKey(column, kept, Size, keys[k])
                                                      : ReadKey(column, *Values.GetItem(column.Position), keys[k]);
    if (!read) {
      FStore.Images.Clear(FCount);
      FStore.Keys.Clear(FCount);
      FStore.Text.Rewind(text);
      return false;
    }
  }
  *FStore.NextRow.Append() = NoRow;
  const auto row = static_cast<uint32_t>(FCount++);
  Gather(row, HashKey(keys));
  return true;
}

bool TZDBResultRowSort::ReadKey(const TColumn& Column, const TZDBValue& Value, TKey& Key) {
  const TZDBStoredSearchValue v = PrepareStoredFixed(*Column.Layout, Value, FLayout.CharacterSet);
  if (Column.Kind == TKind::Text ? !v.Text : !v.Fast) return false;
  Key = TKey{};
  Key.Null = v.Null;
  if (v.Null) return true;
  if (Column.Kind == TKind::Text) {
    TextKey(v.Units, v.Units != nullptr ? static_cast<size_t>(std::max(v.Count, 0)) : 0, false, Key);
  } else if (Column.Kind == TKind::Float) {
    // A NaN compares equal to every number, which no grouping can follow; zero has one sign here, as
    // both compare equal.
    if (std::isnan(v.Float)) return false;
    const double value = v.Float == 0 ? 0.0 : v.Float;
    std::memcpy(&Key.Raw, &value, sizeof value);
  } else {
    Key.Raw = v.Raw;
  }
  return true;
}

bool TZDBResultRowSort::ReadSlotKey(const TColumn& Column, const uint8_t* Image, size_t Size, TKey& Key) {
  // What the generic reading checks of the value at each row (its type and character set) holds of a
  // stored value for good: they are its column's. They are looked at all the same.
  const TZDBStaticRowValue& value = *Column.Slot;
  if (value.GetDataType() != Column.Layout->DataType ||
      (Column.Kind == TKind::Text && value.GetCharacterSet() != CharacterSetUnicode))
    return false;
  const auto size = static_cast<int64_t>(Size);
  const uint8_t* slot = value.SlotIn(Image, size);
  Key = TKey{};
  // A value without its slot in the image reads NULL, as the value itself does.
  Key.Null = slot == nullptr || slot[0] == 0;
  if (Key.Null) return true;
  if (Column.Kind == TKind::Text) {
    int32_t bytes = 0;
    const uint8_t* data = value.SlotDataIn(Image, size, bytes);
    const auto* units = reinterpret_cast<const Char*>(data);
    // Units at an odd address are copied, as the value would hand out an aligned copy.
    const bool aligned = reinterpret_cast<uintptr_t>(data) % alignof(Char) == 0;
    TextKey(units, data != nullptr ? static_cast<size_t>(bytes / 2) : 0, aligned, Key);
    return true;
  }
  // A four-byte whole number, which the slot has room for (ForIndex).
  int32_t number = 0;
  std::memcpy(&number, slot + 1, sizeof number);
  Key.Raw = number;
  return true;
}

void TZDBResultRowSort::TextKey(const Char* Units, size_t Count, bool Stays, TKey& Key) {
  // Trailing blanks do not count in the index's comparison: they are left out here. The units are
  // read where they are only while they are aligned; memcpy takes them from anywhere.
  if (Stays) {
    while (Count > 0 && Units[Count - 1] == u' ') --Count;
    Key.Raw = static_cast<int64_t>(reinterpret_cast<intptr_t>(Units));
  } else {
    const Char* copy = FStore.Text.Append(Units, Count);
    while (Count > 0 && copy[Count - 1] == u' ') --Count;
    Key.Raw = static_cast<int64_t>(reinterpret_cast<intptr_t>(copy));
  }
  Key.TextLength = static_cast<uint32_t>(Count);
}

uint64_t TZDBResultRowSort::HashKey(const TKey* Key) const {
  // Each word multiplied into all the bits above it and folded back; the slots take the low bits, which
  // the last step stirs from all of them.
  uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](uint64_t V) {
    h = (h ^ V) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 32;
  };
  for (size_t k = 0; k < FColumns.size(); ++k) {
    const TKey& key = Key[k];
    if (key.Null) {
      mix(0x9e3779b97f4a7c15ULL);
      continue;
    }
    switch (FColumns[k].Kind) {
      case TKind::Whole:
      case TKind::Float: mix(static_cast<uint64_t>(key.Raw)); break;
      case TKind::Text: {
        // Four units a mix: a row's text is hashed once as it comes, and most keys are short.
        const Char* units = TextOf(key);
        mix(key.TextLength);
        uint32_t i = 0;
        for (; i + 4 <= key.TextLength; i += 4) {
          uint64_t word = 0;
          std::memcpy(&word, units + i, sizeof word);
          mix(word);
        }
        if (i < key.TextLength) {
          uint64_t word = 0;
          std::memcpy(&word, units + i, (key.TextLength - i) * sizeof(Char));
          mix(word);
        }
        break;
      }
    }
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

bool TZDBResultRowSort::SameKeys(uint32_t A, uint32_t B) const {
  const size_t n = FColumns.size();
  const TKey* a = FStore.Keys.At(A);
  const TKey* b = FStore.Keys.At(B);
  for (size_t k = 0; k < n; ++k) {
    if (a[k].Null != b[k].Null) return false;
    if (a[k].Null) continue;
    // Keys as Add keeps them: texts without their trailing blanks, floats without NaN and with one zero,
    // so that equal keys are equal units and equal bits.
    if (FColumns[k].Kind == TKind::Text) {
      if (a[k].TextLength != b[k].TextLength ||
          std::memcmp(TextOf(a[k]), TextOf(b[k]), a[k].TextLength * sizeof(Char)) != 0)
        return false;
    } else if (a[k].Raw != b[k].Raw) {
      return false;
    }
  }
  return true;
}

void TZDBResultRowSort::Gather(uint32_t Row, uint64_t Hash) {
  if ((FStore.Groups.GetSize() + 1) * 2 > FStore.Slots.size()) Rehash(std::max<size_t>(FStore.Slots.size() * 2, 64));
  const size_t mask = FStore.Slots.size() - 1;
  for (size_t slot = static_cast<size_t>(Hash) & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = FStore.Slots[slot];
    if (entry == 0) {
      *FStore.Groups.Append() = {Row, Row, Hash};
      FStore.Slots[slot] = static_cast<uint32_t>(FStore.Groups.GetSize());
      return;
    }
    TGroup& group = *FStore.Groups.At(entry - 1);
    if (group.Hash == Hash && SameKeys(group.First, Row)) {
      *FStore.NextRow.At(group.Last) = Row;
      group.Last = Row;
      return;
    }
  }
}

void TZDBResultRowSort::Rehash(size_t Slots) {
  FStore.Slots.assign(Slots, 0);
  const size_t mask = Slots - 1;
  for (size_t g = 0; g < FStore.Groups.GetSize(); ++g) {
    size_t slot = static_cast<size_t>(FStore.Groups.At(g)->Hash) & mask;
    while (FStore.Slots[slot] != 0) slot = (slot + 1) & mask;
    FStore.Slots[slot] = static_cast<uint32_t>(g + 1);
  }
}

int32_t TZDBResultRowSort::CompareColumn(const TColumn& Column, const TKey& A, const TKey& B) const {
  if (A.Null || B.Null) return A.Null == B.Null ? 0 : (A.Null ? -1 : 1);
  switch (Column.Kind) {
    case TKind::Whole: return A.Raw < B.Raw ? -1 : (B.Raw < A.Raw ? 1 : 0);
    case TKind::Float: {
      const double a = FloatOf(A);
      const double b = FloatOf(B);
      return a < b ? -1 : (b < a ? 1 : 0);
    }
    case TKind::Text: {
      const std::u16string_view a(TextOf(A), A.TextLength);
      const std::u16string_view b(TextOf(B), B.TextLength);
      const int r = a.compare(b);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
  return 0;
}

int32_t TZDBResultRowSort::CompareRows(uint32_t A, uint32_t B) const {
  const size_t n = FColumns.size();
  const TKey* a = FStore.Keys.At(A);
  const TKey* b = FStore.Keys.At(B);
  for (size_t k = 0; k < n; ++k) {
    const int32_t r = CompareColumn(FColumns[k], a[k], b[k]);
    if (r != 0) return FColumns[k].Descending ? -r : r;
  }
  return 0;
}

uint64_t TZDBResultRowSort::OrderedHead(const TKey& Key, uint32_t Skip) const {
  const TColumn& column = FColumns[0];
  uint64_t head = 0;
  if (!Key.Null) {
    constexpr uint64_t signBit = uint64_t{1} << 63;
    switch (column.Kind) {
      case TKind::Whole: head = static_cast<uint64_t>(Key.Raw) ^ signBit; break;
      case TKind::Float: {
        // No NaN is held, and zero has one sign: the bits, negatives turned over, order as the values.
        head = static_cast<uint64_t>(Key.Raw);
        head = (head & signBit) != 0 ? ~head : head ^ signBit;
        break;
      }
      case TKind::Text: {
        // Four units from Skip, missing ones as zeros: a text that ends sooner comes first.
        const Char* units = TextOf(Key);
        for (uint32_t i = Skip; i < Skip + 4; ++i) head = (head << 16) | (i < Key.TextLength ? uint64_t{units[i]} : 0);
        break;
      }
    }
  }
  return column.Descending ? ~head : head;
}

std::vector<uint32_t> TZDBResultRowSort::SortedGroups() const {
  // Each group goes with its first column's key as a number (OrderedHead) and a rank that puts NULL
  // first, or last when descending: wherever two of those differ they give the order of the whole
  // keys, so most comparisons read neither the keys nor their text.
  struct TEntry {
    uint64_t Head;
    uint32_t Group;
    uint32_t Rank;
  };
  const bool descending = FColumns[0].Descending;
  auto firstKey = [this](size_t Group) -> const TKey& {
    return *FStore.Keys.At(FStore.Groups.At(Group)->First);
  };
  // Texts that all begin alike ("name1", "name2", ...) are told apart by what follows what they share.
  uint32_t skip = 0;
  if (FColumns[0].Kind == TKind::Text) {
    const TKey* first = nullptr;
    for (size_t g = 0; g < FStore.Groups.GetSize(); ++g) {
      const TKey& key = firstKey(g);
      if (key.Null) continue;
      if (first == nullptr) {
        first = &key;
        skip = key.TextLength;
        continue;
      }
      const Char* a = TextOf(*first);
      const Char* b = TextOf(key);
      uint32_t same = 0;
      const uint32_t most = std::min(skip, key.TextLength);
      while (same < most && a[same] == b[same]) ++same;
      skip = same;
      if (skip == 0) break;
    }
  }
  std::vector<TEntry> entries(FStore.Groups.GetSize());
  for (size_t g = 0; g < entries.size(); ++g) {
    const TKey& key = firstKey(g);
    const uint32_t rank = key.Null != descending ? 0U : 1U;
    entries[g] = TEntry{key.Null ? 0 : OrderedHead(key, skip), static_cast<uint32_t>(g), rank};
  }
  // No two groups have equal keys: the order among them is total.
  std::sort(entries.begin(), entries.end(), [this](const TEntry& A, const TEntry& B) {
    if (A.Rank != B.Rank) return A.Rank < B.Rank;
    if (A.Head != B.Head) return A.Head < B.Head;
    return CompareRows(FStore.Groups.At(A.Group)->First, FStore.Groups.At(B.Group)->First) < 0;
  });
  std::vector<uint32_t> order(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].Group;
  return order;
}

void TZDBResultRowSort::Clear() {
  FStore.Clear();
  FCount = 0;
}

}  // namespace zdb
