#pragma once
// The bulk build of one empty index: every entry is given first, in any order; Build sorts them by the
// index's own comparison and writes the tree bottom-up, the leaves full and linked in key order, then
// each level above them from the first entry of each page below, up to the root.
//
// The tree is one the navigator reads and changes as it does a tree built by inserts: the same page
// layout, page types, links, separators and header counters; equal keys of a non-unique index share one
// key entry per page with their rows in RowID order, and that entry holds the bytes of the entry given
// with the lowest row number, as the first insert of the key would have left it. Only the fill of the
// pages differs: each page is filled to the brim instead of half.
//
// States: collecting (Add) until Build, which runs once, or until the entries gathered reach MaxBytes:
// then they are built into the tree at once and every later Add inserts its entry into it, so that the
// memory a build takes stays bounded. A unique index given two equal keys raises the corrupt error that
// an insert of the second would, before any page is taken. A Build that fails half way gives its pages
// back to the free list and leaves the index empty.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"

namespace zdb {

class TZDBIndexBuilder {
 public:
  // The index must be empty when Build runs.
  static constexpr size_t DefaultMaxBytes = size_t{64} << 20;
  TZDBIndexBuilder(TZDBIndexManager& Manager, int32_t IndexNumber, size_t MaxBytes = DefaultMaxBytes);
  ~TZDBIndexBuilder();
  TZDBIndexBuilder(const TZDBIndexBuilder&) = delete;
  TZDBIndexBuilder& operator=(const TZDBIndexBuilder&) = delete;

  void Reserve(int32_t Count);
  // Values carry the RowID that the entry stores (none in a unique index); Number is the row number.
  void Add(const TZDBKeyValues& Values, int32_t Number);
  // The same entry from its key's bytes (KeySize of them, as the index stores them) and RowID; false,
  // taking nothing, once the tree is built (later entries go in by Add).
  bool AddKey(const uint8_t* Key, int32_t RowID, int32_t Number);
  // The tree holds the entries gathered so far and takes the later ones by inserts.
  bool GetBuilt() const { return FInserter != nullptr; }
  // Builds the tree of the entries gathered (nothing when it is built already).
  void Build();

 private:
  struct TEntry {
    uint32_t KeyOffset;
    int32_t RowID;
    int32_t Number;
  };
  // One entry of a level: a row of a leaf, or a child's first entry in the level above.
  struct TItem {
    const uint8_t* Key;
    int32_t RowID;
    int32_t Number;
    // Its key differs from the one before it.
    bool NewKey;
  };
  const uint8_t* KeyAt(const TEntry& Entry) const { return FKeys.data() + Entry.KeyOffset; }
  int32_t CompareKeys(const uint8_t* A, const uint8_t* B) const;
  int32_t CompareColumnsGenerally(const uint8_t* A, const uint8_t* B, int32_t From) const;
  int32_t CompareEntries(const TEntry& A, const TEntry& B) const;
  void Sort();
  std::vector<TItem> LeafItems() const;
  // The items of one level, page by page: the start of each page.
  std::vector<size_t> PageStarts(const std::vector<TItem>& Items, int32_t HeaderSize) const;
  // Writes the level's pages; the items of the level above (one per page) come back.
  std::vector<TItem> WriteLevel(const std::vector<TItem>& Items, bool Leaves, int32_t& Root);
  void WritePage(TZDBIndexPage& Page, const std::vector<TItem>& Items, size_t From, size_t To);
  void GiveBackPages();

  TZDBIndexManager& FManager;
  int32_t FIndexNumber;
  size_t FMaxBytes;
  // The bytes an entry takes while it is gathered and built.
  size_t FEntryBytes;
  // After a build: the navigator that inserts the later entries.
  std::unique_ptr<TZDBIndexNavigator> FInserter;
  const TZDBIndexLayout& FLayout;
  std::vector<uint8_t> FKeys;
  std::vector<TEntry> FEntries;
  // Set by a Sort that found the entries in order: 1 where an entry's key equals the one before it.
  std::vector<uint8_t> FSameKey;
  // Pages taken by Build so far, given back when it fails.
  std::vector<int32_t> FTaken;
  // A key written from values, and two keys compared through their values where their stored bytes
  // cannot be compared directly (collations, code-page text, byte columns): each on a page of its own.
  std::unique_ptr<TZDBIndexPage> FStagePage;
  std::unique_ptr<TZDBIndexKey> FStageKey;
  std::unique_ptr<TZDBIndexPage> FLeftPage;
  std::unique_ptr<TZDBIndexPage> FRightPage;
  std::unique_ptr<TZDBIndexKey> FLeftKey;
  std::unique_ptr<TZDBIndexKey> FRightKey;
  // Per column: compared by its stored bytes (fixed-width, or Unicode text of the binary collation).
  std::vector<uint8_t> FDirect;
  bool FAllDirect = true;
  // The key's one column, when it is compared by its stored bytes.
  const TZDBIndexColumnLayout* FSingleDirect = nullptr;
};

}  // namespace zdb
