#pragma once
// A page of the index file: one node of an index's B+-tree.
//
// Page layout (little-endian; FIXED, the index file's format):
//
//   offset            size                  field
//   0                 4                     NextNumber: leaves, next leaf (0 = last); a free page, next
//                                           free page; root and internal pages 0
//   4                 1                     PageType: 0 root, 1 internal, 2 leaf, 3 root that is the
//                                           only leaf (stored values are fixed)
//   5                 4                     PriorNumber, types 2 and 3 only: prior leaf (0 = first)
//   5 (types 0, 1)    2                     KeyCount (unsigned)
//   or 9 (2, 3)
//   HeaderSize        KeyCount x KSS        key entries in ascending key order
//   after the keys    RowCount x 8          row entries (indexes without unique keys only)
//
// HeaderSize is 7 for types 0 and 1, 11 for types 2 and 3. A key entry is the key (KeySize bytes)
// followed by an int32 Number (unique keys; KSS = KeySize + 4) or a uint16 row count of the key in
// this page (KSS = KeySize + 2). A row entry is an int32 RowID and an int32 Number; the rows of key 0
// come first, then those of key 1, each key's rows in ascending RowID. Number is a row number in a
// leaf and a child page in a root or internal page, whose entries carry the first entry of their child.
// Bytes after TotalPageSize mean nothing.
//
// Worked example: a unique leaf of an index over one Integer column holding the keys 5 (row 1) and 9
// (row 2), next leaf 12, no prior leaf:
//   0C 00 00 00 | 02 | 00 00 00 00 | 02 00 | 01 05 00 00 00 01 00 00 00 | 01 09 00 00 00 02 00 00 00
//
// Entries are edited in place in the buffer; the header fields live in members and reach the bytes at
// Save. The buffer has room for one entry beyond the page so that an insertion can overflow before the
// split that follows it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/storage/zdbindex_file_key.h"
#include "engine/storage/zdbtable_file_buffer.h"

namespace zdb {

class TZDBIndexManager;

// Stored page types (fixed values).
inline constexpr uint8_t ptRoot = 0;
inline constexpr uint8_t ptInternal = 1;
inline constexpr uint8_t ptExternal = 2;
inline constexpr uint8_t ptRootExternal = 3;

inline constexpr char16_t ZDB_DETAIL_PAGE_EMPTY[] = u"The %s is empty";
inline constexpr char16_t ZDB_DETAIL_DUPLICATE_KEYS[] = u"The index %s contains duplicate keys";
inline constexpr char16_t ZDB_DETAIL_MISSING_KEY[] = u"The index %s is missing a required key";

class TZDBIndexPage : public TZDBTableFileBuffer {
 public:
  explicit TZDBIndexPage(TZDBIndexManager& Manager);
  ~TZDBIndexPage() override;

  TZDBIndexManager& GetIndexManager() const { return FIndexManager; }
  int32_t GetOwnerIndex() const { return FOwnerIndex; }
  const TZDBIndexLayout& GetLayout() const { return *FLayout; }
  uint8_t GetPageType() const { return FPageType; }
  void SetPageType(uint8_t Value);
  bool IsLeaf() const { return FPageType >= ptExternal; }
  bool IsRoot() const { return FPageType == ptRoot || FPageType == ptRootExternal; }
  int32_t GetHeaderSize() const { return FHeaderSize; }
  int32_t GetKeyStreamSize() const { return FKeyStreamSize; }
  int32_t GetRowStreamSize() const { return FRowStreamSize; }
  bool GetUniqueKeys() const { return FRowStreamSize == 0; }
  int32_t GetPriorNumber() const { return FPriorNumber; }
  void SetPriorNumber(int32_t Value);
  int32_t GetKeyCount() const { return FKeyCount; }
  int32_t GetRowCount() const { return FRowCount; }
  int32_t GetTotalPageSize() const { return FTotalPageSize; }
  int32_t GetPageSize() const { return FPageSize; }
  // Rows before key Index (Index = KeyCount: RowCount); unique keys: Index.
  int32_t GetKeyRowCount(int32_t Index) const { return FRowStreamSize == 0 ? Index : FKeyRowCounts[static_cast<size_t>(Index)]; }
  uint8_t* Memory() const { return FMemory; }
  // Starts loading the page's entries into the processor's cache side by side, instead of one miss
  // after another along a binary search, and ahead of the copy a navigator takes of a leaf.
  void PrefetchEntries() const {
    for (int32_t offset = 0; offset < FTotalPageSize; offset += 64) __builtin_prefetch(FMemory + offset);
  }
  int32_t KeyEntryOffset(int32_t Index) const { return FHeaderSize + Index * FKeyStreamSize; }
  int32_t RowEntryOffset(int32_t Ordinal) const { return FHeaderSize + FKeyCount * FKeyStreamSize + Ordinal * 8; }
  // The stored row count of key Index (1 for unique keys).
  int32_t StoredKeyRowCount(int32_t Index) const;

  // ---- buffer operations ----
  int32_t HeaderSize() const override { return FHeaderSize; }
  void Save(TZDBMemoryStream& Stream) override;
  void Load(TZDBMemoryStream& Stream) override;
  void Initialize() override;
  void Assign(const TZDBTableFileBuffer& FromBuffer) override;
  // Assign from a page known to be one.
  void AssignPage(const TZDBIndexPage& FromPage);
  bool Compare(const TZDBTableFileBuffer& BufferToCompare) const override;

  // The search values taken apart once per search: every probe of the search then compares the
  // fixed-width columns with plain numbers. They hold for the pages of the layout they were taken
  // apart for; a page of another layout takes them apart again.
  struct TPreparedValues {
    static constexpr int32_t MaxColumns = 8;
    // Columns are written as they are taken apart; only those are read (see TZDBStoredSearchValue).
    TPreparedValues() {}
    const TZDBIndexLayout* Layout = nullptr;
    const TZDBValues* Values = nullptr;
    // Columns compared: the fewer of the layout's and the values'.
    int32_t Count = 0;
    int32_t LastValue = -1;
    // The column when the search compares one fixed-width column only (the usual integer key).
    const TZDBIndexColumnLayout* Single = nullptr;
    // The column when the search compares one character column whose prepared value is Text.
    const TZDBIndexColumnLayout* SingleText = nullptr;
    TZDBStoredSearchValue Columns[MaxColumns];
  };
  void PrepareValues(const TZDBValues& Values, TPreparedValues& Prepared) const;

  // ---- searches (each leaves Key on the entry found and returns the last comparison) ----
  int32_t Search(const TZDBValues& Values, bool CaseInsensitive, TZDBIndexKey& Key);
  int32_t Search(const TPreparedValues& Values, bool CaseInsensitive, TZDBIndexKey& Key);
  int32_t SearchNext(const TZDBValues& Values, bool CaseInsensitive, TZDBIndexKey& Key);
  int32_t SearchPartial(const TZDBValues& Values, int32_t PartialLength, bool Linear, TZDBIndexKey& Key,
                        bool CaseInsensitive);
  int32_t SearchPartial(const TPreparedValues& Values, int32_t PartialLength, bool Linear, TZDBIndexKey& Key,
                        bool CaseInsensitive);
  int32_t SearchNextPartial(const TZDBValues& Values, int32_t PartialLength, bool Linear, TZDBIndexKey& Key,
                            bool CaseInsensitive);
  int32_t SearchRangeEndKey(const TZDBValues& KeyValues, TZDBIndexKey& Key);
  // KeyValues carry the RowID. Appending: the values most likely follow every key of the page (a run
  // of ascending inserts), so the last key is compared first; when they do, that one comparison
  // replaces the binary search, whose answer it is.
  int32_t SearchKey(const TZDBKeyValues& KeyValues, TZDBIndexKey& Key, bool Appending = false);
  // The same with KeyValues taken apart once for a whole descent (again here for a page of another layout).
  int32_t SearchKey(const TPreparedValues& Prepared, const TZDBKeyValues& KeyValues, TZDBIndexKey& Key,
                    bool Appending);
  // Prepared: KeyValues taken apart by the descent that found this page (taken apart again when they
  // were not, or for another layout).
  int32_t SearchKeyForInsert(const TZDBKeyValues& KeyValues, TZDBIndexKey& Key, bool Appending = false,
                             const TPreparedValues* Prepared = nullptr);

  // ---- changes ----
  void InsertKey(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key, bool Appending = false,
                 const TPreparedValues* Prepared = nullptr);
  // InsertKey of values the caller found above the page's last key (EntryFollowsLast 1 with Prepared):
  // the entry goes after it without a search.
  void AppendKey(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key, const TPreparedValues& Prepared);
  // InsertKey of values of the last key with a RowID above its rows (EntryFollowsLast 0): the row goes
  // after the key's last one without a search.
  void AppendRow(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key);
  void DeleteKey(TZDBIndexKey& Key);
  // DeleteKey(Key) then InsertKey(Source, the entry's number, Key) in one step where that pair would
  // put Source back in the entry's place: Source on a page of the same index, its key strictly between
  // the entry's neighbours, and (plain keys) the entry the only row of its key. The entry's key bytes
  // (and RowID) become Source's, as the pair would leave them, without moving the entries after it out
  // and back. False (nothing changed) otherwise.
  bool ReplaceKeyInPlace(TZDBIndexKey& Key, const TZDBIndexKey& Source);
  // The key bytes an insert of Values writes, at Key's entry (a bulk build stages each key so).
  static void WriteKey(const TZDBValues& Values, TZDBIndexKey& Key);
  // KeyCount key entries and their rows were written into the image in the page's layout (a bulk
  // build): the page takes them as its entries.
  void TakeWrittenEntries(int32_t KeyCount);
  void Split(TZDBIndexPage& NewPage);
  void Merge(TZDBIndexPage& MergePage, int32_t MergeAdjustKeyCount);
  int32_t GetReadAhead(TZDBIndexKey& Key, int32_t Direction, int32_t MaxReadAhead);

  // ---- fill ----
  int32_t MaxKeyCount() const { return (FPageSize - FHeaderSize) / (FKeyStreamSize + FRowStreamSize); }
  int32_t MinKeyCount() const { return MaxKeyCount() / 2; }
  bool Overflowed() const { return FTotalPageSize > FPageSize; }
  // One more entry (a new key with its row) fits without a split.
  bool HasRoomForEntry() const { return FTotalPageSize + FKeyStreamSize + FRowStreamSize <= FPageSize; }
  // Where an entry of Values with RowID would go in a page whose entries it all follows: 1 when the
  // values lie above the last key (a new key, AppendKey), 0 when they are the last key's and RowID
  // lies above each of its rows (a new row of that key, AppendRow, never in a unique or text index);
  // -1 otherwise, and on a page without keys.
  int32_t EntryFollowsLast(const TPreparedValues& Values, int32_t RowID);
  bool Underflowed() const { return FRowCount < MinKeyCount(); }
  bool CanMerge(const TZDBIndexPage& OtherPage) const {
    return FPageSize - FTotalPageSize >= OtherPage.FTotalPageSize;
  }
  int32_t GetKeyPosition(const TZDBIndexKey& Key) const {
    return FRowStreamSize == 0 ? Key.GetKeyIndex() : GetKeyRowCount(Key.GetKeyIndex()) + Key.GetRowIndex();
  }

  // The stored key Index compared with Values (as TZDBKeyValues::Compare of a key on it would).
  int32_t CompareKey(int32_t Index, const TZDBValues& Values, int32_t PartialLength, bool CaseInsensitive);
  int32_t CompareKey(int32_t Index, const TPreparedValues& Values, int32_t PartialLength, bool CaseInsensitive);
  // The page's key and row entries are consistent with its counts (verification and fuzzing).
  bool CountsConsistent() const;

  // Sets the owner index and sizes from the manager's current index.
  void AdoptIndex(int32_t Index);
  // An empty page of that type for the manager's current index, in place: a cached page keeps its
  // place in the write queue (Initialize would forget it). ImageZeroed: every byte of the page is
  // known to be zero already (a buffer made just now), so it is not written again.
  void Reset(uint8_t NewPageType, bool ImageZeroed = false);

 private:
  enum class TSearchKind { Exact, Lower, Upper, RangeEnd };
  int32_t ComparePrepared(int32_t Index, const TPreparedValues& Prepared, int32_t PartialLength, bool CaseInsensitive) {
    if (const TZDBIndexColumnLayout* c = Prepared.Single) {
      const int32_t r = CompareStoredPrepared(*c, FMemory + KeyEntryOffset(Index) + c->KeyOffset, Prepared.Columns[0]);
      return c->Descending ? -r : r;
    }
    // One character column of the binary collation, compared whole: the stored units in place.
    if (const TZDBIndexColumnLayout* c = Prepared.SingleText;
        c != nullptr && !CaseInsensitive && (PartialLength == 0 || Prepared.LastValue != 0)) {
      int32_t r = 0;
      if (CompareStoredText(*c, FMemory + KeyEntryOffset(Index) + c->KeyOffset, Prepared.Columns[0], r))
        return c->Descending ? -r : r;
    }
    return CompareColumns(Index, Prepared, PartialLength, CaseInsensitive);
  }
  int32_t CompareColumns(int32_t Index, const TPreparedValues& Prepared, int32_t PartialLength, bool CaseInsensitive);
  int32_t BinarySearch(const TZDBValues& Values, int32_t PartialLength, bool CaseInsensitive, TSearchKind Kind,
                       bool Linear, TZDBIndexKey& Key);
  int32_t BinarySearch(const TPreparedValues& Given, int32_t PartialLength, bool CaseInsensitive, TSearchKind Kind,
                       bool Linear, TZDBIndexKey& Key);
  // Binary search of the stored keys, whole and case-sensitive: Probe is the last key compared and
  // the result its comparison with the values (-1 when the page has no keys).
  int32_t ProbeKeys(const TPreparedValues& Values, int32_t& Probe, bool Appending = false);
  [[noreturn]] void EmptyError() const;
  void ApplyTypeSizes();
  void RebuildKeyRowCounts();
  void SetKeyCountField(int32_t Value);
  void Recount();
  TZDBIndexKey& Probe();
  void CountKeys(int32_t Delta);
  // Puts the entry at Key, where the insert's search left it with comparison R.
  void PutEntry(const TZDBKeyValues& NewValues, int32_t NewNumber, TZDBIndexKey& Key, int32_t R,
                const TPreparedValues* Prepared);
  // A memmove inside the buffer.
  void Shift(int32_t From, int32_t To, int32_t Bytes) {
    if (Bytes > 0) std::memmove(FMemory + To, FMemory + From, static_cast<size_t>(Bytes));
  }

  // What a search reads first, next to the buffer's own fields (the second cache line of the object).
  uint8_t* FMemory = nullptr;
  const TZDBIndexLayout* FLayout = nullptr;
  int32_t FKeyCount = 0;
  int32_t FRowCount = 0;
  int32_t FHeaderSize = 11;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FTotalPageSize = 11;
  int32_t FPriorNumber = 0;
  int32_t FPageSize = 0;
  // The bytes of the image: the page, and room for one entry beyond it.
  int32_t FMemorySize = 0;
  uint8_t FPageType = ptRootExternal;
  int32_t FOwnerIndex = 0;
  TZDBIndexManager& FIndexManager;
  std::vector<int32_t> FKeyRowCounts;
  std::unique_ptr<TZDBIndexKey> FProbe;
};

}  // namespace zdb
