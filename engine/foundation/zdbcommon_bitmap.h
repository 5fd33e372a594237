#pragma once
// Bitmaps: sets of numbers counted from 1.
//
// TZDBBitmap is a dense bitmap of BitCount bits held in 32-bit words: bit n is bit (n - 1) mod 32 of
// word (n - 1) div 32. Every bit above BitCount in the words in use is 0.
//
// TZDBSparseBitmap is a tree of 256-bit TZDBBitmap nodes: levels 0, 1 and 2 are inner nodes whose bit
// i says that child i holds a set bit; level 3 nodes (leaves) hold the bits themselves. One child of
// a node covers 16,777,216 bits at level 0, 65,536 at level 1 and 256 at level 2, so a level-0 root
// spans every positive Integer. Bit 70000 under a level-0 root is child 1 (offset 70000), then child 2
// (offset 4464), then child 18 (offset 112): bit 112 of that leaf. A leaf can keep one object with
// each set bit. Nodes exist only below set bits (a minimal tree frees emptied nodes, a non-minimal
// one clears and keeps them for reuse).
//
// Stream forms (all integers 4 bytes, little-endian):
//   dense bitmap    BitCount, word count (= BitCount rounded up to 32, divided by 32), the words
//   sparse bitmap   BitCount, then the root node
//   node            level; its bitmap in the dense form (256, 8, eight words); for an inner node
//                   (level < 3) the nodes of its set children, in ascending child order
// Example: a sparse bitmap of BitCount 1000 holding bit 5 is
//   E8 03 00 00 | 00 00 00 00  00 01 00 00  08 00 00 00  01 00 00 00  00 x 28   (root, level 0)
//   | 01 00 00 00  00 01 00 00  08 00 00 00  01 00 00 00  00 x 28               (level 1, child 1)
//   | 02 00 00 00  ... 01 00 00 00 ...                                          (level 2, child 1)
//   | 03 00 00 00  00 01 00 00  08 00 00 00  10 00 00 00  00 x 28               (leaf, bit 5)
// A stream whose counts do not match what it holds is refused with EZDBRuntimeError.
//
// Neither class has a lock: a bitmap belongs to one thread at a time, under its owner's lock. (The sparse
// bitmap's searches move its finger, so even they are not for two threads at once.)

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBStream;

// The words of a TZDBBitmap: up to 8 words (256 bits, a sparse bitmap node) live inside the object, so
// that the many small nodes of a sparse bitmap cost no allocation of their own; more go to the heap,
// through a pointer that takes the inline words' place.
class TZDBBitmapWords {
 public:
  TZDBBitmapWords() = default;
  TZDBBitmapWords(const TZDBBitmapWords& Source) { *this = Source; }
  TZDBBitmapWords(TZDBBitmapWords&& Source) noexcept { *this = std::move(Source); }
  TZDBBitmapWords& operator=(const TZDBBitmapWords& Source);
  TZDBBitmapWords& operator=(TZDBBitmapWords&& Source) noexcept;
  ~TZDBBitmapWords() {
    if (OnHeap()) delete[] FHeap;
  }

  uint32_t* data() { return OnHeap() ? FHeap : FInline; }
  const uint32_t* data() const { return OnHeap() ? FHeap : FInline; }
  uint32_t& operator[](size_t Index) { return data()[Index]; }
  uint32_t operator[](size_t Index) const { return data()[Index]; }
  uint32_t* begin() { return data(); }
  uint32_t* end() { return data() + FSize; }
  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + FSize; }
  // As std::vector::resize: the words kept keep their values, new ones take Fill.
  void resize(size_t Size, uint32_t Fill);

 private:
  static constexpr size_t kInlineWords = 8;
  bool OnHeap() const { return FSize > kInlineWords; }
  union {
    uint32_t FInline[kInlineWords] = {};
    uint32_t* FHeap;  // exactly FSize words
  };
  uint32_t FSize = 0;
};

class TZDBBitmap {
 public:
  TZDBBitmap() = default;

  int32_t GetBitCount() const { return FBitCount; }
  // Words that come into use start as 0; bits above the new BitCount are cleared.
  void SetBitCount(int32_t Value);

  // Value must lie in 1 ... BitCount.
  bool BitSet(int32_t Value) const {
    CheckBit(Value);
    auto n = static_cast<uint32_t>(Value - 1);
    return (FBitmap[n >> 5] >> (n & 31)) & 1u;
  }
  void SetBit(int32_t Value) {
    CheckBit(Value);
    auto n = static_cast<uint32_t>(Value - 1);
    FBitmap[n >> 5] |= 1u << (n & 31);
  }
  void ClearBit(int32_t Value) {
    CheckBit(Value);
    auto n = static_cast<uint32_t>(Value - 1);
    FBitmap[n >> 5] &= ~(1u << (n & 31));
  }

  int32_t TotalBitsSet() const;
  // Moves Value to the nearest set (clear) bit above it, up to BitCount; Value 0 starts at bit 1.
  // False, with Value unchanged, when there is none.
  // A set bit in the same word is found inline, the rest by a scan of the words above (set bits above
  // BitCount do not exist, so no word needs a mask).
  bool NextBitSet(int32_t& Value) const {
    const int64_t start = int64_t{Value > 0 ? Value : 0} + 1;
    if (start > FBitCount) return false;
    const auto n = static_cast<uint32_t>(start - 1);
    const uint32_t word = FBitmap[n >> 5] & (~0u << (n & 31));
    if (word != 0) {
      Value = static_cast<int32_t>((n & ~31u) + static_cast<uint32_t>(std::countr_zero(word)) + 1);
      return true;
    }
    return NextBitSetAfterWord(Value, (n >> 5) + 1);
  }
  bool NextBitClear(int32_t& Value) const;
  // Moves Value to the nearest set (clear) bit below it, down to bit 1.
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitClear(int32_t& Value) const;
  // Counts the run of set bits from Value + 1 upward (PriorBitsSet: from Value - 1 downward): for each,
  // Value moves to it and ResultValue grows by 1, until a clear bit, the end of the words, or
  // ResultValue reaching MaxBits. True when at least one bit was counted.
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

  // Word by word with a Source of at least as many words; only bits up to BitCount take part.
  void AndBits(const TZDBBitmap& Source);
  void OrBits(const TZDBBitmap& Source);
  void XorBits(const TZDBBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  void Assign(const TZDBBitmap& Source);

  void Save(TZDBStream& Stream) const;
  void Load(TZDBStream& Stream);

 private:
  uint32_t EdgeMask() const { return FEdgeBitCount == 0 ? ~0u : (1u << FEdgeBitCount) - 1; }
  void CheckBit(int32_t Value) const {
    if (Value < 1 || Value > FBitCount) BitOutOfRange(Value);
  }
  [[noreturn]] void BitOutOfRange(int32_t Value) const;
  bool NextBitSetAfterWord(int32_t& Value, size_t FirstWord) const;
  void CheckSource(const TZDBBitmap& Source) const;

  TZDBBitmapWords FBitmap;  // FCapacity words
  int32_t FWordCount = 0;
  int32_t FCapacity = 0;
  int32_t FBitCount = 0;
  int32_t FAllocatedBitCount = 0;
  int32_t FEdgeBitCount = 0;
};

// What a sparse bitmap can keep with a set bit (the row locks keep their lock records so). A tree
// that owns its objects deletes them through this base.
class TZDBSparseBitmapObject {
 public:
  virtual ~TZDBSparseBitmapObject() = default;
};

class TZDBSparseBitmapNode;
class TZDBSparseBitmapNodePool;

// Gives a node's memory back to the pool of its tree.
struct TZDBSparseBitmapNodeDeleter {
  void operator()(TZDBSparseBitmapNode* Node) const;
};
using TZDBSparseBitmapNodePtr = std::unique_ptr<TZDBSparseBitmapNode, TZDBSparseBitmapNodeDeleter>;

// One node of a sparse bitmap; only the tree changes it.
class TZDBSparseBitmapNode {
 public:
  TZDBSparseBitmapNode(TZDBSparseBitmapNodePool* Pool, TZDBSparseBitmapNode* Owner, bool OwnsObjects, bool Minimal,
                       int32_t Level);
  ~TZDBSparseBitmapNode();
  TZDBSparseBitmapNode(const TZDBSparseBitmapNode&) = delete;
  TZDBSparseBitmapNode& operator=(const TZDBSparseBitmapNode&) = delete;

  int32_t GetLevel() const { return FLevel; }
  const TZDBBitmap& GetBitmap() const { return FBitmap; }
  TZDBSparseBitmapNode* GetUpperNode() const { return FUpperNode; }
  // Child Index (1 ... 256), or null when it was never created or has been freed.
  const TZDBSparseBitmapNode* GetNode(int32_t Index) const;

 private:
  friend class TZDBSparseBitmap;
  friend struct TZDBSparseBitmapNodeDeleter;

  // Bits under one child: 256^(3 - level) = 2^Shift.
  int Shift() const { return 8 * (3 - FLevel); }
  int64_t Span() const;
  TZDBSparseBitmapNode* Child(int32_t Index) const { return FNodes[static_cast<size_t>(Index)].get(); }
  TZDBSparseBitmapNode* CreateNode(int32_t Index);
  void ReleaseNode(int32_t Index);
  void StoreObject(int32_t Index, TZDBSparseBitmapObject* Object, bool FreeStoredObject);
  TZDBSparseBitmapObject* ObjectAt(int32_t Index) const;
  void DropObject(int32_t Index, bool FreeStoredObject);
  void DropObjectsOfClearBits();
  bool Empty() const;

  // The leaf under which bit Value (of this node's span) lies, or null when the walk down meets a
  // clear bit.
  const TZDBSparseBitmapNode* LeafOf(int64_t Value) const;
  // Leaf, when given, receives the leaf that holds the bit.
  void SetBit(int32_t Value, TZDBSparseBitmapObject* StoredObject, bool Store, bool FreeStoredObject,
              TZDBSparseBitmapNode** Leaf = nullptr);
  bool ClearBit(int32_t Value, bool FreeStoredObject);
  int32_t TotalBitsSet() const;
  bool NextBitSet(int32_t& Value, TZDBSparseBitmapObject** StoredObject,
                  const TZDBSparseBitmapNode** Leaf = nullptr) const;
  bool PriorBitSet(int32_t& Value, TZDBSparseBitmapObject** StoredObject) const;
  bool NextBitClear(int32_t& Value) const;
  bool PriorBitClear(int32_t& Value) const;
  bool NextBitsSet(int32_t Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitsSet(int32_t Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool AndBits(const TZDBSparseBitmapNode* Source, int64_t Bits);
  bool OrBits(const TZDBSparseBitmapNode* Source, int64_t Bits);
  bool NotBits(int64_t Bits);
  bool SetBits(int64_t Bits);
  void ReleaseAbove(int32_t Last);
  void ClearAll();
  bool HasObjects() const;
  void Assign(const TZDBSparseBitmapNode& Source);
  void Save(TZDBStream& Stream) const;
  void Load(TZDBStream& Stream);
  void Dump(String& Text, int32_t ChildNumber) const;

  // Leaves are most of a tree, so a node holds no more than its bitmap, its links and one array made
  // on first use: an inner node's children, or a leaf's objects (a leaf without objects has none).
  TZDBBitmap FBitmap;
  TZDBSparseBitmapNode* FUpperNode;
  TZDBSparseBitmapNodePool* FPool;
  union {
    TZDBSparseBitmapNodePtr* FNodes;    // inner node: children 1 ... FSlotCount - 1
    TZDBSparseBitmapObject** FObjects;  // leaf: objects 1 ... FSlotCount - 1
  };
  uint16_t FSlotCount = 0;
  uint8_t FLevel;
  bool FMinimal;
  bool FOwnsObjects;
};

// A set of positive Integers (row numbers) as a tree of 256-bit nodes.
class TZDBSparseBitmap {
 public:
  // Minimal: emptied nodes are freed (else cleared and kept). InitialLevel: the root's level (the
  // engine uses 0). OwnsObjects: objects stored with bits are deleted with them when asked.
  explicit TZDBSparseBitmap(bool Minimal = true, int32_t InitialLevel = 0, bool OwnsObjects = false);
  ~TZDBSparseBitmap();
  TZDBSparseBitmap(TZDBSparseBitmap&&) noexcept;
  TZDBSparseBitmap& operator=(TZDBSparseBitmap&&) noexcept;

  int32_t GetBitCount() const { return FBitCount; }
  void SetBitCount(int32_t Value) { FBitCount = Value; }
  // The tree, with the few bits held outside it moved in first.
  const TZDBSparseBitmapNode& GetRootNode() const {
    UseTree();
    return *FRootNode;
  }
  int32_t GetRootLevel() const { return FRootNode->GetLevel(); }

  bool BitSet(int32_t Value) const;
  bool BitSet(int32_t Value, TZDBSparseBitmapObject*& StoredObject) const;
  // Value must lie in 1 ... the root's range.
  void SetBit(int32_t Value);
  // Also stores the object; one already stored there is deleted first when FreeStoredObject is true
  // and the tree owns its objects.
  void SetBit(int32_t Value, TZDBSparseBitmapObject* StoredObject, bool FreeStoredObject);
  void ClearBit(int32_t Value, bool FreeStoredObject = true);
  int32_t TotalBitsSet() const;

  // False when Value >= BitCount; else the nearest set bit above Value.
  bool NextBitSet(int32_t& Value) const;
  bool NextBitSet(int32_t& Value, TZDBSparseBitmapObject*& StoredObject) const;
  // False when Value >= BitCount; else the nearest clear bit above Value (BitCount + 1 when every bit
  // up to BitCount is set: callers compare with their own limit).
  bool NextBitClear(int32_t& Value) const;
  // False when Value <= 0; else the nearest set (clear) bit below Value.
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitSet(int32_t& Value, TZDBSparseBitmapObject*& StoredObject) const;
  bool PriorBitClear(int32_t& Value) const;
  // Read-ahead counts for navigating forward or backward: between 1 and MaxBits.
  int32_t NextBitsSet(int32_t Value, int32_t MaxBits) const;
  int32_t PriorBitsSet(int32_t Value, int32_t MaxBits) const;

  // Over bits 1 ... BitCount; afterwards no bit above BitCount is set.
  void AndBits(const TZDBSparseBitmap& Source);
  void OrBits(const TZDBSparseBitmap& Source);
  void NotBits();
  void SetBits();
  // Clears everything, deleting owned objects.
  void ClearBits();
  // Copies BitCount, the tree and the object references (not into a tree that owns its objects).
  void Assign(const TZDBSparseBitmap& Source);

  void Save(TZDBStream& Stream) const;
  void Load(TZDBStream& Stream);
  // Diagnostic text of the tree.
  String Dump() const;

 private:
  int64_t Range() const;
  bool NextBitSetFrom(int32_t& Value, TZDBSparseBitmapObject** StoredObject) const;
  bool PriorBitSetFrom(int32_t& Value, TZDBSparseBitmapObject** StoredObject) const;
  void DropFinger() const { FFingerLeaf = nullptr; }
  // Moves the few bits held outside the tree into it; the tree is in use from then on, until ClearBits.
  void UseTree() const {
    if (!FTreeUsed) MoveFewIntoTree();
  }
  void MoveFewIntoTree() const;
  // The place of Value among the few bits: the first that is not below it.
  int32_t FewPlace(int32_t Value) const {
    int32_t i = 0;
    while (i < FFewCount && FFew[i] < Value) ++i;
    return i;
  }
  bool FewHas(int32_t Value) const {
    const int32_t i = FewPlace(Value);
    return i < FFewCount && FFew[i] == Value;
  }

  int32_t FBitCount = 0;
  // Every node of the tree comes from its pool, which outlives them (declared first, destroyed last):
  // a tree makes many small nodes, and one block of many nodes costs far less than an allocation each.
  std::unique_ptr<TZDBSparseBitmapNodePool> FPool;
  TZDBSparseBitmapNodePtr FRootNode;
  // The finger: the leaf of the last bit set or found, holding bits FFingerBase + 1 ... FFingerBase + 256,
  // so that runs of near bits skip the walk from the root. It is only kept while the leaf is in the tree
  // below set bits: every change other than setting a bit drops it.
  mutable TZDBSparseBitmapNode* FFingerLeaf = nullptr;
  mutable int64_t FFingerBase = 0;
  // Until more than FewBits bits, an object or an operation on whole trees needs the tree, a minimal
  // bitmap made or cleared keeps its bits here, ascending, and its tree stays empty: a point query's
  // filters hold one row, a join's probe of an index a few, and a tree for them costs three nodes or
  // more to make, copy, count and free for every probe.
  // FTreeUsed (always for a tree that keeps its cleared nodes): the tree holds the bits, FFewCount is 0.
  static constexpr int32_t FewBits = 8;
  mutable int32_t FFew[FewBits] = {};
  mutable int32_t FFewCount = 0;
  mutable bool FTreeUsed = false;
};

}  // namespace zdb
