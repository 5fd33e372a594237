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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/client/zdbrowvalues.h"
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
  // the others. When Values are row values bound to Image, the key is read from the image kept, and a
  // text key points at its units there instead of being copied.
  bool Add(const TZDBValues& Values, const uint8_t* Image, size_t Size);
  size_t GetCount() const { return FCount; }
  // The size of every image kept.
  size_t GetImageSize() const { return FImageSize; }
  // The memory the rows kept take.
  size_t GetBytes() const { return FStore.UsedBytes(); }
  // Calls OnRow(Image) for each row kept, in the index's order, rows of equal keys in the order they
  // came; then keeps none.
  template <class TOnRow>
  void Drain(TOnRow&& OnRow) {
    for (uint32_t group : SortedGroups())
      for (uint32_t row = FStore.Groups.At(group)->First; row != NoRow; row = *FStore.NextRow.At(row))
        OnRow(static_cast<const uint8_t*>(FStore.Images.At(row)));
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
    // The value at Position when it is a stored value whose slot the key is read from in the image
    // kept: Unicode text, or a whole number of four bytes.
    const TZDBStaticRowValue* Slot = nullptr;
  };
  // Sixteen bytes a row and key column: a large sort's keys stay a small part of its memory.
  struct TKey {
    // Whole: the stored form; Float: the value's bits; Text: the address of its units in Text.
    int64_t Raw = 0;
    uint32_t TextLength = 0;
    bool Null = false;
  };
  static const Char* TextOf(const TKey& Key) { return reinterpret_cast<const Char*>(static_cast<intptr_t>(Key.Raw)); }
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

  // Records of a fixed number of items in blocks that never move: the store grows without copying
  // what it holds (a million rows' images copied again at each doubling, into memory the system must
  // clear first, cost more than all the rest of the sort), and its blocks stay for the next sort.
  // A record's block is found by a multiplication instead of a division: a division for every record
  // written or read (several a row) took more processor time than the rest of those steps.
  template <class T>
  class TBlocks {
   public:
    static constexpr size_t BlockBytes = size_t{64} << 10;
    // The items of a record; the store must be empty. Blocks too small for a record are let go.
    void SetRecord(size_t Items) {
      const size_t blockItems = std::max(BlockBytes / sizeof(T), Items);
      if (blockItems != FBlockItems) FBlocks.clear();
      FRecordItems = Items;
      FBlockItems = blockItems;
      SetPerBlock(blockItems / Items);
    }
    size_t GetSize() const { return FCount; }
    T* At(size_t Record) {
      const size_t block = BlockOf(Record);
      return FBlocks[block].get() + (Record - block * FPerBlock) * FRecordItems;
    }
    const T* At(size_t Record) const {
      const size_t block = BlockOf(Record);
      return FBlocks[block].get() + (Record - block * FPerBlock) * FRecordItems;
    }
    // A new record at the end, its items left as they were.
    T* Append() {
      if (BlockOf(FCount) == FBlocks.size()) FBlocks.push_back(std::make_unique_for_overwrite<T[]>(FBlockItems));
      return At(FCount++);
    }
    // Keeps the first Count records.
    void Clear(size_t Count = 0) { FCount = std::min(FCount, Count); }
    size_t UsedBytes() const { return FCount * FRecordItems * sizeof(T); }
    size_t CapacityBytes() const { return FBlocks.size() * FBlockItems * sizeof(T); }
    // Lets go of blocks until at most Bytes are kept; gives the bytes kept. Only while empty.
    size_t Trim(size_t Bytes) {
      const size_t block = FBlockItems * sizeof(T);
      const size_t keep = block == 0 ? 0 : std::min(FBlocks.size(), Bytes / block);
      FBlocks.resize(keep);
      return keep * block;
    }

   private:
    // Record / FPerBlock for any record number below 2^32 (the sort holds fewer rows): the high word of
    // the record times FInverse, the reciprocal of FPerBlock rounded up to 64 bits of fraction, exact
    // for a divisor and a dividend of 32 bits each; with one record a block, the record's number.
    size_t BlockOf(size_t Record) const {
      if (FPerBlock == 1) return Record;
      __extension__ using TWide = unsigned __int128;
      return static_cast<size_t>((static_cast<TWide>(FInverse) * static_cast<uint32_t>(Record)) >> 64);
    }
    void SetPerBlock(size_t PerBlock) {
      FPerBlock = PerBlock;
      FInverse = PerBlock <= 1 ? 0 : UINT64_MAX / PerBlock + 1;
    }

    std::vector<std::unique_ptr<T[]>> FBlocks;
    size_t FRecordItems = 1;
    size_t FBlockItems = BlockBytes / sizeof(T);
    size_t FPerBlock = BlockBytes / sizeof(T);
    uint64_t FInverse = UINT64_MAX / (BlockBytes / sizeof(T)) + 1;
    size_t FCount = 0;
  };

  // The units of the keys' texts, each text whole in one block, so that a key points at its units.
  class TTextBlocks {
   public:
    static constexpr size_t BlockUnits = size_t{32} << 10;
    struct TMark {
      size_t Block = 0;
      size_t Used = 0;
      size_t Large = 0;
      size_t LargeUnits = 0;
    };
    // A copy of Count units that stays where it is until the store is cleared.
    const Char* Append(const Char* Units, size_t Count);
    TMark Mark() const { return {FBlock, FUsed, FLarge.size(), FLargeUnits}; }
    // Forgets what was appended after Mark.
    void Rewind(const TMark& Mark) {
      FBlock = Mark.Block;
      FUsed = Mark.Used;
      FLarge.resize(Mark.Large);
      FLargeUnits = Mark.LargeUnits;
    }
    void Clear() { Rewind({}); }
    size_t UsedBytes() const { return (FBlock * BlockUnits + FUsed + FLargeUnits) * sizeof(Char); }
    size_t CapacityBytes() const { return FBlocks.size() * BlockUnits * sizeof(Char); }
    // Lets go of blocks until at most Bytes are kept; gives the bytes kept. Only while empty.
    size_t Trim(size_t Bytes) {
      FBlocks.resize(std::min(FBlocks.size(), Bytes / (BlockUnits * sizeof(Char))));
      return CapacityBytes();
    }

   private:
    std::vector<std::unique_ptr<Char[]>> FBlocks;
    // Texts longer than a block, each in memory of its own.
    std::vector<std::unique_ptr<Char[]>> FLarge;
    size_t FLargeUnits = 0;
    // The block appended to and the units used in it.
    size_t FBlock = 0;
    size_t FUsed = 0;
  };

  // The rows kept. Per row: its image, and a key of FColumns.size() entries, whose texts are in Text.
  // When the sort ends its memory, emptied, stays with the thread: the next sort takes it, so that
  // the next ordered result writes its rows into memory already there instead of growing it again
  // page by page (at most SpareBytes of it is kept).
  struct TStorage {
    TBlocks<uint8_t> Images;
    TBlocks<TKey> Keys;
    TTextBlocks Text;
    TBlocks<uint32_t> NextRow;
    TBlocks<TGroup> Groups;
    // Open addressing over Groups: a group's number + 1, 0 for an empty slot; a power of two long.
    std::vector<uint32_t> Slots;

    void Clear();
    size_t UsedBytes() const {
      return Images.UsedBytes() + Keys.UsedBytes() + Text.UsedBytes() + NextRow.UsedBytes() + Groups.UsedBytes() +
             Slots.size() * sizeof(uint32_t);
    }
    // Lets go of memory beyond Bytes; only while empty.
    void Trim(size_t Bytes);
  };
  static constexpr size_t SpareBytes = size_t{16} << 20;
  static TStorage& Spare();

  TZDBResultRowSort(const TZDBIndexLayout& Layout, std::vector<TColumn> Columns, const TZDBRowValues* RowValues);
  // The key of Column from the generic reading of its value; false when the value is not of its kind.
  bool ReadKey(const TColumn& Column, const TZDBValue& Value, TKey& Key);
  // The same from the column's slot in Image (a kept image, Size bytes).
  bool ReadSlotKey(const TColumn& Column, const uint8_t* Image, size_t Size, TKey& Key);
  // A text key of Count units at Units (trailing blanks left out), pointing at them when Stays (they
  // stay where they are while the row is kept), else at a copy of them.
  void TextKey(const Char* Units, size_t Count, bool Stays, TKey& Key);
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
  // The row values the slots are read through (null: none is); Add reads slots only while they are
  // the values it is given and are bound to the image it keeps.
  const TZDBRowValues* FRowValues = nullptr;
  TStorage FStore;
  size_t FImageSize = 0;
  size_t FCount = 0;
};

}  // namespace zdb
