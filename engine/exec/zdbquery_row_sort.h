#pragma once
// TZDBResultRowSort: rows of an ordered result held back and put into the result in the order of its
// index, so that each key lands after the last one (the index's append path) instead of being
// searched for from the root.
//
// The index stays the judge of the order: the rows only go in presorted. What the sort must keep is
// the order of rows whose keys the index finds equal, which the index orders by RowID, that is by
// the order the rows go in. Rows are gathered by equal key as they come (a hash of the key), each
// gathering keeping its rows in their order, and the distinct keys are sorted: two keys are equal
// here exactly when the index finds them equal, as each column compares the way the index's own
// search does (whole numbers, dates and times and decimals by their stored form, floats by value,
// binary-collated Unicode text by code unit with trailing blanks not counting; NULL first).
// Indexes with other columns are not sorted.
//
// Not thread-safe: one query's generation owns it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/zdbvalue_list.h"
#include "engine/storage/zdbindex_file_key.h"

namespace zdb {

class TZDBResultRowSort {
 public:
  // Positions: the item of the row values of each column of Layout, in the layout's order. Null when
  // a column is not one the sort compares as the index does.
  static std::unique_ptr<TZDBResultRowSort> ForIndex(const TZDBIndexLayout& Layout, std::vector<int32_t> Positions,
                                                     const TZDBValues& Values);

  TZDBResultRowSort(const TZDBResultRowSort&) = delete;
  TZDBResultRowSort& operator=(const TZDBResultRowSort&) = delete;
  ~TZDBResultRowSort();

  // Keeps the row's image (Size bytes at Image) with its key, read from Values; false, keeping
  // nothing, when a value is not of the form the sort compares or the image is not of the size of
  // the others.
  bool Add(const TZDBValues& Values, const uint8_t* Image, size_t Size);
  size_t GetCount() const { return FCount; }
  // The size of every image kept.
  size_t GetImageSize() const { return FImageSize; }
  // The memory the rows kept take.
  size_t GetBytes() const {
    return FStore.Measure([](const auto& Items) { return Items.size(); });
  }
  // Calls OnRow(Image) for each row kept, in the index's order, rows of equal keys in the order they
  // came; then keeps none.
  template <class TOnRow>
  void Drain(TOnRow&& OnRow) {
    for (uint32_t group : SortedGroups())
      for (uint32_t row = FStore.Groups[group].First; row != NoRow; row = FStore.NextRow[row])
        OnRow(FStore.Images.data() + static_cast<size_t>(row) * FImageSize);
    Clear();
  }

 private:
  static constexpr uint32_t NoRow = UINT32_MAX;
  enum class TKind : uint8_t { Whole, Float, Text };
  struct TColumn {
    int32_t Position = 0;
    TKind Kind = TKind::Whole;
    bool Descending = false;
    const TZDBIndexColumnLayout* Layout = nullptr;
  };
  // Sixteen bytes a row and key column: a large sort's keys stay a small part of its memory.
  struct TKey {
    // Whole: the stored form; Float: the value's bits; Text: where its units start in Text.
    int64_t Raw = 0;
    uint32_t TextLength = 0;
    bool Null = false;
  };
  static double FloatOf(const TKey& Key) {
    double value = 0;
    std::memcpy(&value, &Key.Raw, sizeof value);
    return value;
  }
  // The rows of one key: the first (whose key stands for them all) and the last, chained by NextRow.
  struct TGroup {
    uint32_t First = 0;
    uint32_t Last = 0;
    uint64_t Hash = 0;
  };

  // The rows kept. Per row: its image, and a key of FColumns.size() entries, whose text units are
  // in Text. When the sort ends its memory, emptied, stays with the thread: the next sort takes it,
  // so that the next ordered result writes its rows into memory already there instead of growing it
  // again page by page (at most SpareBytes of it is kept).
  struct TStorage {
    std::vector<uint8_t> Images;
    std::vector<TKey> Keys;
    std::u16string Text;
    std::vector<uint32_t> NextRow;
    std::vector<TGroup> Groups;
    // Open addressing over Groups: a group's number + 1, 0 for an empty slot; a power of two long.
    std::vector<uint32_t> Slots;

    void Clear();
    // The bytes of the six, each counted in items by Count (its size or its capacity).
    template <class TCount>
    size_t Measure(TCount Count) const {
      auto bytes = [&](const auto& Items) {
        return Count(Items) * sizeof(typename std::decay_t<decltype(Items)>::value_type);
      };
      return bytes(Images) + bytes(Keys) + bytes(Text) + bytes(NextRow) + bytes(Groups) + bytes(Slots);
    }
    size_t CapacityBytes() const {
      return Measure([](const auto& Items) { return Items.capacity(); });
    }
  };
  static constexpr size_t SpareBytes = size_t{16} << 20;
  static TStorage& Spare();

  TZDBResultRowSort(const TZDBIndexLayout& Layout, std::vector<TColumn> Columns);
  int32_t CompareColumn(const TColumn& Column, const TKey& A, const TKey& B) const;
  // The keys of two rows: their order (Descending columns reversed), 0 when the index finds them equal.
  int32_t CompareRows(uint32_t A, uint32_t B) const;
  uint64_t HashKey(const TKey* Key) const;
  // Whether the keys of two rows are equal (CompareRows would give 0), without ordering them.
  bool SameKeys(uint32_t A, uint32_t B) const;
  // The first column's key (not NULL) as a number in the column's order, direction included: of two
  // keys, the one whose number is less comes first, and keys whose numbers are equal may still differ.
  // A text's number is taken from its unit Skip on, the units before being the same in every key.
  uint64_t OrderedHead(const TKey& Key, uint32_t Skip) const;
  // The group of the key of Row (hashed Hash), a new one when no row kept so far has its key.
  void Gather(uint32_t Row, uint64_t Hash);
  void Rehash(size_t Slots);
  std::vector<uint32_t> SortedGroups() const;
  void Clear();

  const TZDBIndexLayout& FLayout;
  std::vector<TColumn> FColumns;
  TStorage FStore;
  size_t FImageSize = 0;
  size_t FCount = 0;
};

}  // namespace zdb
