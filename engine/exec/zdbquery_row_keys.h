#pragma once
// TZDBResultRowKeys: the keys of the rows a query has put into its result so far, held in memory so
// that a grouped or distinct generation finds the equal row without searching the result table's
// index for every visited row. Keys compare column by column under each column's collation, as the
// result's duplicate test does; NULL equals NULL. Each key carries a tag (the caller's number for the
// row it stands for).
//
// Where every key column's equality is exact on its stored form (whole numbers, dates and times,
// decimals, binary-collated text without case folding) each key is kept as one string of those forms;
// otherwise the keys are copied into values kept in order and found by comparison.
//
// The strings compare byte by byte as their numbers do (big-endian, the sign bit flipped), and a key
// above every one of an ascending run of them joins that run; any other key goes to an
// open-addressed hash table. A key is looked for in the run from where the last look stopped, then in
// the table. Rows usually come in the order of an index or of their insertion, so most keys of a
// large result go to the end of the run, and a look-up of the next key reads where the last one did:
// over 1,000,000 keys the table is far larger than the processor's caches and each of its look-ups
// is a miss or two.
//
// Not thread-safe: one query's generation owns it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"

namespace zdb {

class TZDBColumn;
class TZDBStaticRowValue;

class TZDBResultRowKeys {
 public:
  struct TColumn {
    int32_t Position = 0;  // the item of the row values
    int32_t Collation = 0;
  };

  TZDBResultRowKeys(std::vector<TColumn> Columns, int32_t CharacterSet);
  TZDBResultRowKeys(const TZDBResultRowKeys&) = delete;
  TZDBResultRowKeys& operator=(const TZDBResultRowKeys&) = delete;

  // The tag of the key equal to Values' items at the key's positions; -1 when there is none.
  int32_t Find(const TZDBValues& Values) const;
  // Keeps a copy of Values' key under Tag (the caller found none equal to it).
  void Add(const TZDBValues& Values, int32_t Tag);
  // Keeps the key the last look-up (Find or FindValues) looked for in vain under Tag, where it would
  // have gone, instead of making it again and looking for it a second time; false, with nothing
  // done, when the last call was not such a look-up (Add then).
  bool AddLastMissed(int32_t Tag);
  // Adds Values' key, tagged with the count before it, unless an equal one is there; whether it was
  // new.
  bool AddIfNew(const TZDBValues& Values);

  // Whether the keys are kept as encoded strings (decided by the first key added): only then do the
  // two below serve.
  bool GetEncoded() const { return FDecided && FEncoded; }
  // As Find and AddIfNew, the key given as one value per key column, in the key's order, instead of
  // a row's values at the key's positions: a caller whose rows' items copy other values as they are
  // looks for the key in those, without making the row first.
  int32_t FindValues(const TZDBValue* const* Values) const;
  bool AddIfNewValues(const TZDBValue* const* Values);
  const std::vector<TColumn>& GetColumns() const { return FColumns; }
  // Whether some text encoded so far lost trailing blanks to its key. Until one does, two values of
  // a text column of one shape with equal keys hold the same units.
  bool GetTrimmedText() const { return FTrimmedText; }

  // Whether a row's item assigned Source holds Source's stored form as it is, so that a key made of
  // Source is the key made of the item: both are columns of stored rows of one shape (type, sub-type,
  // scale, character set, code page, size and length) of a type whose assignment copies the slot's
  // content (whole numbers, dates and times, Unicode text). A key is then looked for in the source
  // row's values before any row is made of them.
  static bool CopiedAsStored(const TZDBValue& Source, const TZDBValue& Item);

 private:
  struct TEntry {
    std::vector<std::unique_ptr<TZDBContainedValue>> Values;
    int32_t Tag = 0;
  };
  // A row's values looked up without copying them.
  struct TProbe {
    const TZDBValues* Values;
  };
  struct TLess {
    using is_transparent = void;
    const TZDBResultRowKeys* Owner;
    bool operator()(int32_t A, int32_t B) const { return Owner->CompareEntries(A, B) < 0; }
    bool operator()(const TProbe& A, int32_t B) const { return Owner->CompareProbe(A, B) < 0; }
    bool operator()(int32_t A, const TProbe& B) const { return Owner->CompareProbe(B, A) > 0; }
  };

  int32_t CompareEntries(int32_t A, int32_t B) const;
  int32_t CompareProbe(const TProbe& A, int32_t B) const;
  // Whether equal values of the column always have equal stored forms, which Encode writes.
  static bool Hashable(const TZDBValue& Value, int32_t Collation);
  // The bytes of the key being looked for. Written through a pointer into room made ahead: the
  // appends and resizes of a string, for every column of every row looked up, cost more than the
  // bytes they wrote.
  class TKeyScratch {
   public:
    const char* data() const { return FBytes.data(); }
    size_t size() const { return FSize; }
    void clear() { FSize = 0; }
    // Room for Bytes more bytes at the end, counted in the size.
    char* Extend(size_t Bytes) {
      if (FSize + Bytes > FBytes.size()) FBytes.resize(std::max(FBytes.size() * 2, FSize + Bytes + 64));
      char* at = FBytes.data() + FSize;
      FSize += Bytes;
      return at;
    }
    // PrefixOf the bytes: once anything was written the room holds more than eight bytes, which are
    // read as one word and those past the size cleared, instead of copied into a padded word first.
    uint64_t Prefix() const;

   private:
    std::vector<char> FBytes;
    size_t FSize = 0;
  };
  // The key of Values into FScratch: per column a NULL mark, or the stored form.
  void Encode(const TZDBValues& Values) const;
  // The same of one value per key column.
  void EncodeValues(const TZDBValue* const* Values) const;
  // One column's part of a key.
  void EncodeValue(const TZDBValue& Value) const;
  // The same of a stored value whose slot is read straight (a four-byte whole number, or text);
  // Column: the key column's number. False, with nothing written, for any other value.
  bool EncodeStoredSlot(const TZDBValue& Value, size_t Column) const;
  struct TStoredColumn;
  void DecideStoredSlot(TStoredColumn& Known, const TZDBStaticRowValue& Value) const;
  // A key of the run: its bytes in FKeyBytes from Offset.
  struct TRunKey {
    size_t Offset = 0;
    uint64_t Prefix = 0;  // PrefixOf the key
    uint32_t Length = 0;
    int32_t Tag = 0;
  };
  // The run's keys in chunks of ChunkKeys that never move. One array grown by doubling wrote every
  // key again into fresh memory at each growth: over a result of a few hundred thousand rows the
  // copies and the first touches of the new memory cost more than the look-ups.
  class TRunKeys {
   public:
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    const TRunKey& operator[](size_t Index) const { return FChunks[Index / ChunkKeys][Index % ChunkKeys]; }
    void push_back(const TRunKey& Key) {
      if (FSize == FChunks.size() * ChunkKeys) FChunks.push_back(std::make_unique<TRunKey[]>(ChunkKeys));
      FChunks[FSize / ChunkKeys][FSize % ChunkKeys] = Key;
      ++FSize;
    }

   private:
    static constexpr size_t ChunkKeys = 4096;
    std::vector<std::unique_ptr<TRunKey[]>> FChunks;
    size_t FSize = 0;
  };
  // The first eight bytes of Key as a big-endian number, zeros past its end.
  static uint64_t PrefixOf(const char* Key, size_t Length);
  // FScratch (whose PrefixOf is FScratchPrefix) against a key of the run: below 0, 0 or above 0.
  int32_t CompareRun(size_t Index) const;
  // The first key of the run not below FScratch (the run's size when there is none), searched from
  // the last one found outwards; Here: FScratch against the finger's key (CompareRun), compared
  // already. Equal: whether that key is FScratch's own, the finger left on it.
  size_t RunLowerBound(int32_t Here, bool& Equal) const;
  // The tag of the key equal to FScratch, in the run or in the table; -1 when there is none. Sets
  // FScratchPrefix. Beyond:
  // whether FScratch is above every key of the run (and so above every key of the table, which only
  // takes keys below the run's last).
  int32_t FindEncoded(bool& Beyond) const;
  // Keeps FScratch under Tag; FindEncoded found none equal to it (and set FScratchPrefix).
  void AddNewEncoded(bool Beyond, int32_t Tag);
  // An encoded key: its bytes in FKeyBytes from Offset, and its hash.
  struct THashedKey {
    uint64_t Hash = 0;
    size_t Offset = 0;
    size_t Length = 0;
    int32_t Tag = 0;
  };
  static uint64_t HashBytes(const char* Data, size_t Length);
  // The slot of the key in FScratch (hashed Hash): the one holding it, or the empty one it would
  // take.
  size_t ProbeSlot(uint64_t Hash) const;
  // Keeps the key in FScratch under Tag in the empty Slot.
  void AddEncoded(uint64_t Hash, size_t Slot, int32_t Tag);

  std::vector<TColumn> FColumns;
  int32_t FCharacterSet = 0;
  std::vector<TEntry> FEntries;
  std::set<int32_t, TLess> FOrder;
  // Decided on the first key added: encoded keys in FHashed, or FEntries kept in FOrder.
  bool FDecided = false;
  bool FEncoded = false;
  TRunKeys FRun;
  mutable size_t FFinger = 0;
  // Whether the last look-up found its key one past the finger (see FindEncoded).
  mutable bool FStepped = false;
  mutable uint64_t FScratchPrefix = 0;
  std::vector<THashedKey> FHashed;
  std::string FKeyBytes;
  // Each slot 0 (empty) or one more than the index of its key in FHashed; a power of two of them,
  // at most half full.
  std::vector<int32_t> FSlots;
  mutable TKeyScratch FScratch;
  // Per key column, the value last encoded for it (the same object row after row: a row's values, or
  // the stored values a row's items copy), the table column of a stored one, and how its slot is read
  // (EncodeStoredSlot): a four-byte whole number, text, or neither (the general way).
  enum class TStoredKind : uint8_t { None, Number, Text };
  struct TStoredColumn {
    const TZDBValue* Value = nullptr;
    const TZDBColumn* Column = nullptr;
    TStoredKind Kind = TStoredKind::None;
  };
  mutable std::vector<TStoredColumn> FStoredColumns;
  mutable bool FTrimmedText = false;
  // Whether FScratch holds the key the last call looked for in vain, and whether it lies beyond the
  // run's last key.
  mutable bool FMissed = false;
  mutable bool FMissedBeyond = false;
  int32_t FCount = 0;
};

}  // namespace zdb
