#include "engine/foundation/zdbcommon_bitmap.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <new>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr int32_t kNodeBits = 256;
constexpr int32_t kLeafLevel = 3;
constexpr int32_t kArrayStep = 32;   // node and object arrays grow by this many entries
constexpr int32_t kWordStep = 8;     // word arrays grow by this many words

String Num(int64_t Value) {
  std::string text = std::to_string(Value);
  return String(text.begin(), text.end());
}

[[noreturn]] void Fail(StringView Template, std::initializer_list<StringView> Args) {
  throw EZDBRuntimeError(SubstituteArgs(Template, Args));
}

int32_t ReadChecked(TZDBStream& Stream, const char16_t* What) {
  int32_t value = 0;
  if (Stream.ReadInteger(value) != 4) Fail(u"Bitmap stream ends before its %s", {What});
  return value;
}

// Child index (1 ... 256) and offset within the child (0 ... span) of Value at a node whose
// children span 2^Shift bits. Value 0 is before the first bit of child 1.
inline void SplitBitNumber(int64_t Value, int Shift, int32_t& Index, int32_t& Offset) {
  if (Value <= 0) {
    Index = 1;
    Offset = 0;
    return;
  }
  Index = static_cast<int32_t>(((Value - 1) >> Shift) + 1);
  Offset = static_cast<int32_t>(Value - (int64_t{Index - 1} << Shift));
}

// Backward searches: Value 0 is after the last bit of child 256.
inline void SplitFromEnd(int64_t Value, int Shift, int32_t& Index, int32_t& Offset) {
  if (Value <= 0) {
    Index = kNodeBits;
    Offset = 0;
    return;
  }
  SplitBitNumber(Value, Shift, Index, Offset);
}

}  // namespace

// ============================ TZDBBitmap ============================

TZDBBitmapWords& TZDBBitmapWords::operator=(const TZDBBitmapWords& Source) {
  if (this == &Source) return *this;
  resize(0, 0);
  if (Source.OnHeap()) {
    FHeap = new uint32_t[Source.FSize];
  }
  FSize = Source.FSize;
  std::copy(Source.begin(), Source.end(), data());
  return *this;
}

TZDBBitmapWords& TZDBBitmapWords::operator=(TZDBBitmapWords&& Source) noexcept {
  if (this == &Source) return *this;
  if (OnHeap()) delete[] FHeap;
  if (Source.OnHeap()) {
    FHeap = Source.FHeap;
  } else {
    std::copy(Source.FInline, Source.FInline + kInlineWords, FInline);
  }
  FSize = Source.FSize;
  Source.FSize = 0;
  std::fill(Source.FInline, Source.FInline + kInlineWords, 0u);
  return *this;
}

void TZDBBitmapWords::resize(size_t Size, uint32_t Fill) {
  if (Size > kInlineWords) {
    if (Size == FSize) return;
    auto* heap = new uint32_t[Size];
    const size_t kept = std::min<size_t>(Size, FSize);
    std::copy(data(), data() + kept, heap);
    std::fill(heap + kept, heap + Size, Fill);
    if (OnHeap()) delete[] FHeap;
    FHeap = heap;
  } else if (OnHeap()) {
    uint32_t* heap = FHeap;
    std::copy(heap, heap + Size, FInline);
    delete[] heap;
  } else if (Size > FSize) {
    std::fill(FInline + FSize, FInline + Size, Fill);
  }
  FSize = static_cast<uint32_t>(Size);
}

void TZDBBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Fail(u"Bitmap bit count must not be negative (%s)", {Num(Value)});
  if (Value == FBitCount) return;
  FBitCount = Value;
  FEdgeBitCount = Value % 32;
  FAllocatedBitCount = static_cast<int32_t>((int64_t{Value} + 31) / 32 * 32);
  int32_t words = static_cast<int32_t>((int64_t{Value} + 31) / 32);
  // SetWordCount: the words coming into use start as 0; SetWordCapacity: the array follows the
  // word count in steps of 8 words, both ways.
  int32_t capacity = (words + kWordStep - 1) / kWordStep * kWordStep;
  if (capacity != FCapacity) {
    FBitmap.resize(static_cast<size_t>(capacity), 0);
    FCapacity = capacity;
  }
  if (words > FWordCount)
    std::fill(FBitmap.begin() + FWordCount, FBitmap.begin() + words, 0u);
  FWordCount = words;
  if (FWordCount > 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

void TZDBBitmap::BitOutOfRange(int32_t Value) const {
  Fail(u"Bit number %s out of range 1 to %s", {Num(Value), Num(FBitCount)});
}

int32_t TZDBBitmap::TotalBitsSet() const {
  int32_t total = 0;
  for (int32_t i = 0; i < FWordCount; ++i) total += std::popcount(FBitmap[static_cast<size_t>(i)]);
  return total;
}

bool TZDBBitmap::NextBitSetAfterWord(int32_t& Value, size_t w) const {
  const uint32_t* words = FBitmap.data();
  const auto count = static_cast<size_t>(FWordCount);
  if constexpr (std::endian::native == std::endian::little) {
    // Two words at a time: in memory they are one 64-bit word with the same bit numbers.
    for (; w + 2 <= count; w += 2) {
      uint64_t pair;
      std::memcpy(&pair, words + w, 8);
      if (pair != 0) {
        Value = static_cast<int32_t>(w * 32) + std::countr_zero(pair) + 1;
        return true;
      }
    }
  }
  for (; w < count; ++w) {
    if (words[w] != 0) {
      Value = static_cast<int32_t>(w * 32) + std::countr_zero(words[w]) + 1;
      return true;
    }
  }
  return false;
}

bool TZDBBitmap::NextBitClear(int32_t& Value) const {
  int64_t start = int64_t{std::max(Value, 0)} + 1;
  if (start > FBitCount) return false;
  auto n = static_cast<uint32_t>(start - 1);
  int32_t w = static_cast<int32_t>(n >> 5);
  uint32_t word = ~FBitmap[static_cast<size_t>(w)] & (~0u << (n & 31));
  for (;;) {
    if (word != 0) {
      int64_t found = int64_t{w} * 32 + std::countr_zero(word) + 1;
      if (found > FBitCount) return false;  // the clear bits above BitCount are not bits
      Value = static_cast<int32_t>(found);
      return true;
    }
    if (++w >= FWordCount) return false;
    word = ~FBitmap[static_cast<size_t>(w)];
  }
}

bool TZDBBitmap::PriorBitSet(int32_t& Value) const {
  if (Value <= 1) return false;
  int64_t start = std::min<int64_t>(int64_t{Value} - 1, FBitCount);
  if (start < 1) return false;
  auto n = static_cast<uint32_t>(start - 1);
  int32_t w = static_cast<int32_t>(n >> 5);
  uint32_t b = n & 31;
  uint32_t word = FBitmap[static_cast<size_t>(w)] & (b == 31 ? ~0u : (2u << b) - 1);
  for (;;) {
    if (word != 0) {
      Value = w * 32 + (31 - std::countl_zero(word)) + 1;
      return true;
    }
    if (--w < 0) return false;
    word = FBitmap[static_cast<size_t>(w)];
  }
}

bool TZDBBitmap::PriorBitClear(int32_t& Value) const {
  if (Value <= 1) return false;
  int64_t start = std::min<int64_t>(int64_t{Value} - 1, FBitCount);
  if (start < 1) return false;
  auto n = static_cast<uint32_t>(start - 1);
  int32_t w = static_cast<int32_t>(n >> 5);
  uint32_t b = n & 31;
  uint32_t word = ~FBitmap[static_cast<size_t>(w)] & (b == 31 ? ~0u : (2u << b) - 1);
  for (;;) {
    if (word != 0) {
      Value = w * 32 + (31 - std::countl_zero(word)) + 1;
      return true;
    }
    if (--w < 0) return false;
    word = ~FBitmap[static_cast<size_t>(w)];
  }
}

bool TZDBBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool counted = false;
  int64_t bit = int64_t{std::max(Value, 0)} + 1;
  while (ResultValue < MaxBits && bit <= FAllocatedBitCount) {
    auto n = static_cast<uint32_t>(bit - 1);
    uint32_t b = n & 31;
    int32_t ones = std::countr_one(FBitmap[n >> 5] >> b);  // at most 32 - b: zeros are shifted in
    if (ones == 0) break;
    int32_t take = std::min(ones, MaxBits - ResultValue);
    ResultValue += take;
    bit += take;
    Value = static_cast<int32_t>(bit - 1);
    counted = true;
    if (ones < static_cast<int32_t>(32 - b)) break;  // a clear bit ends the run
  }
  return counted;
}

bool TZDBBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool counted = false;
  int64_t bit = int64_t{Value} - 1;
  while (ResultValue < MaxBits && bit >= 1 && bit <= FAllocatedBitCount) {
    auto n = static_cast<uint32_t>(bit - 1);
    uint32_t b = n & 31;
    int32_t ones = std::countl_one(FBitmap[n >> 5] << (31 - b));  // at most b + 1
    if (ones == 0) break;
    int32_t take = std::min(ones, MaxBits - ResultValue);
    ResultValue += take;
    bit -= take;
    Value = static_cast<int32_t>(bit + 1);
    counted = true;
    if (ones < static_cast<int32_t>(b + 1)) break;
  }
  return counted;
}

void TZDBBitmap::CheckSource(const TZDBBitmap& Source) const {
  if (Source.FWordCount < FWordCount)
    Fail(u"Bitmap of %s bits cannot be combined with one of %s bits", {Num(FBitCount), Num(Source.FBitCount)});
}

void TZDBBitmap::AndBits(const TZDBBitmap& Source) {
  CheckSource(Source);
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[static_cast<size_t>(i)] &= Source.FBitmap[static_cast<size_t>(i)];
}

void TZDBBitmap::OrBits(const TZDBBitmap& Source) {
  CheckSource(Source);
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[static_cast<size_t>(i)] |= Source.FBitmap[static_cast<size_t>(i)];
  if (FWordCount > 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

void TZDBBitmap::XorBits(const TZDBBitmap& Source) {
  CheckSource(Source);
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[static_cast<size_t>(i)] ^= Source.FBitmap[static_cast<size_t>(i)];
  if (FWordCount > 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

void TZDBBitmap::NotBits() {
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[static_cast<size_t>(i)] = ~FBitmap[static_cast<size_t>(i)];
  if (FWordCount > 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

void TZDBBitmap::ClearBits() { std::fill(FBitmap.begin(), FBitmap.end(), 0u); }

void TZDBBitmap::SetBits() {
  std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, ~0u);
  if (FWordCount > 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

void TZDBBitmap::Assign(const TZDBBitmap& Source) {
  if (&Source == this) return;
  SetBitCount(Source.FBitCount);
  std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

void TZDBBitmap::Save(TZDBStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  Stream.WriteInteger(FWordCount);
  if (FWordCount > 0) Stream.Write(FBitmap.data(), FWordCount * 4);
}

void TZDBBitmap::Load(TZDBStream& Stream) {
  int32_t bitCount = ReadChecked(Stream, u"bit count");
  int32_t wordCount = ReadChecked(Stream, u"word count");
  if (bitCount < 0 || int64_t{wordCount} != (int64_t{bitCount} + 31) / 32)
    Fail(u"Bitmap stream holds %s words for %s bits", {Num(wordCount), Num(bitCount)});
  if (int64_t{wordCount} * 4 > Stream.GetSize() - Stream.GetPosition())
    Fail(u"Bitmap stream ends before its %s words", {Num(wordCount)});
  SetBitCount(bitCount);
  if (wordCount > 0 && Stream.Read(FBitmap.data(), wordCount * 4) != wordCount * 4)
    Fail(u"Bitmap stream ends before its %s words", {Num(wordCount)});
  if (FWordCount > 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

// ============================ TZDBSparseBitmapNodePool ============================

// Node memory in blocks of kBlockNodes; freed nodes are kept on a list for the next ones. The blocks go
// when the tree goes, so a tree holds at most the memory of its largest size.
//
// The pool also holds the first-size slot arrays of the nodes (kArrayStep children or objects): a tree
// of one bit has three inner nodes, each with such an array. The first nodes and arrays live inside
// the pool itself, so that a new bitmap of a few bits (a cursor's filters, a point query's row) costs
// one or two allocations, not one for the pool, one for its block list, one for its first block and
// one per inner node.
class TZDBSparseBitmapNodePool {
 public:
  // No value-initialisation: the inline memory is handed out raw.
  TZDBSparseBitmapNodePool() {}
  ~TZDBSparseBitmapNodePool() {
    while (FArrayBlocks != nullptr) {
      ArrayBlock* next = FArrayBlocks->Next;
      delete FArrayBlocks;
      FArrayBlocks = next;
    }
  }
  TZDBSparseBitmapNodePool(const TZDBSparseBitmapNodePool&) = delete;
  TZDBSparseBitmapNodePool& operator=(const TZDBSparseBitmapNodePool&) = delete;

  template <class... Args>
  TZDBSparseBitmapNodePtr New(Args&&... Arguments) {
    void* memory = Allocate();
    try {
      return TZDBSparseBitmapNodePtr(new (memory) TZDBSparseBitmapNode(this, std::forward<Args>(Arguments)...));
    } catch (...) {
      Release(memory);
      throw;
    }
  }
  void Release(void* Memory) {
    auto* slot = static_cast<Slot*>(Memory);
    slot->Next = FFree;
    FFree = slot;
  }

  // Raw memory for kArrayStep pointer-sized slots; the caller constructs and destroys them.
  void* AllocateArray() {
    if (FFreeArray != nullptr) {
      ArraySlot* slot = FFreeArray;
      FFreeArray = slot->Next;
      return slot;
    }
    if (FInlineArraysUsed < kInlineArrays) return &FInlineArrays[FInlineArraysUsed++];
    if (FArrayBlocks == nullptr || FArrayBlockUsed == kBlockArrays) {
      auto* block = new ArrayBlock;
      block->Next = FArrayBlocks;
      FArrayBlocks = block;
      FArrayBlockUsed = 0;
    }
    return &FArrayBlocks->Arrays[FArrayBlockUsed++];
  }
  void ReleaseArray(void* Memory) {
    auto* slot = static_cast<ArraySlot*>(Memory);
    slot->Next = FFreeArray;
    FFreeArray = slot;
  }

 private:
  union Slot {
    Slot* Next;
    alignas(TZDBSparseBitmapNode) std::byte Node[sizeof(TZDBSparseBitmapNode)];
  };
  union ArraySlot {
    ArraySlot* Next;
    alignas(void*) std::byte Slots[kArrayStep * sizeof(void*)];
  };
  // Blocks grow from the first size to the last by doubling: most bitmaps (a cursor's filters and
  // row locks, a point query's few rows) never hold more than a handful of nodes, and a full-size
  // first block made every new bitmap allocate and free tens of kilobytes.
  static constexpr size_t kFirstBlockNodes = 4;
  static constexpr size_t kBlockNodes = 256;
  // Two arrays inline keep the pool small enough for the allocator's fast path; more come in blocks.
  static constexpr size_t kInlineArrays = 2;
  static constexpr size_t kBlockArrays = 4;
  struct ArrayBlock {
    ArrayBlock* Next;
    ArraySlot Arrays[kBlockArrays];
  };

  void* Allocate() {
    if (FFree != nullptr) {
      Slot* slot = FFree;
      FFree = slot->Next;
      return slot;
    }
    if (FInlineUsed < kFirstBlockNodes) return &FInlineNodes[FInlineUsed++];
    if (FBlocks.empty() || FUsed == FBlockSize) {
      const size_t size = std::min((FBlocks.empty() ? kFirstBlockNodes : FBlockSize) * 2, kBlockNodes);
      FBlocks.push_back(std::make_unique_for_overwrite<Slot[]>(size));
      FBlockSize = size;
      FUsed = 0;
    }
    return &FBlocks.back()[FUsed++];
  }

  Slot FInlineNodes[kFirstBlockNodes];
  ArraySlot FInlineArrays[kInlineArrays];
  size_t FInlineUsed = 0;
  size_t FInlineArraysUsed = 0;
  std::vector<std::unique_ptr<Slot[]>> FBlocks;
  size_t FBlockSize = 0;
  size_t FUsed = 0;
  Slot* FFree = nullptr;
  ArraySlot* FFreeArray = nullptr;
  ArrayBlock* FArrayBlocks = nullptr;
  size_t FArrayBlockUsed = 0;
};

namespace {

static_assert(sizeof(TZDBSparseBitmapNodePtr) == sizeof(void*) && sizeof(TZDBSparseBitmapObject*) == sizeof(void*),
              "the pool's slot arrays hold pointer-sized entries");

// A slot array of Count entries, all empty: one of the first size comes from the pool, a larger one
// from the heap (so its size alone tells where it goes back to).
template <class T>
T* NewSlots(TZDBSparseBitmapNodePool& Pool, uint16_t Count) {
  if (Count != kArrayStep) return new T[Count]();
  T* array = static_cast<T*>(Pool.AllocateArray());
  std::uninitialized_value_construct_n(array, Count);
  return array;
}

template <class T>
void FreeSlots(TZDBSparseBitmapNodePool& Pool, T* Array, uint16_t Count) {
  if (Array == nullptr) return;
  if (Count != kArrayStep) {
    delete[] Array;
    return;
  }
  std::destroy_n(Array, Count);
  Pool.ReleaseArray(Array);
}

}  // namespace

void TZDBSparseBitmapNodeDeleter::operator()(TZDBSparseBitmapNode* Node) const {
  TZDBSparseBitmapNodePool* pool = Node->FPool;
  Node->~TZDBSparseBitmapNode();
  pool->Release(Node);
}

// ============================ TZDBSparseBitmapNode ============================

TZDBSparseBitmapNode::TZDBSparseBitmapNode(TZDBSparseBitmapNodePool* Pool, TZDBSparseBitmapNode* Owner,
                                           bool OwnsObjects, bool Minimal, int32_t Level)
    : FUpperNode(Owner),
      FPool(Pool),
      FNodes(nullptr),
      FLevel(static_cast<uint8_t>(Level)),
      FMinimal(Minimal),
      FOwnsObjects(OwnsObjects) {
  FBitmap.SetBitCount(kNodeBits);
}

TZDBSparseBitmapNode::~TZDBSparseBitmapNode() {
  if (FLevel != kLeafLevel) {
    FreeSlots(*FPool, FNodes, FSlotCount);
    return;
  }
  if (FOwnsObjects)
    for (int32_t i = 0; i < FSlotCount; ++i) delete FObjects[i];
  FreeSlots(*FPool, FObjects, FSlotCount);
}

namespace {

// Makes Index a valid slot of Array (Count slots), growing it by whole steps; new slots are empty.
template <class T>
void GrowSlots(TZDBSparseBitmapNodePool& Pool, T*& Array, uint16_t& Count, int32_t Index) {
  if (Index < Count) return;
  const auto count = static_cast<uint16_t>((Index + 1 + kArrayStep - 1) / kArrayStep * kArrayStep);
  T* bigger = NewSlots<T>(Pool, count);
  std::move(Array, Array + Count, bigger);
  FreeSlots(Pool, Array, Count);
  Array = bigger;
  Count = count;
}

}  // namespace

const TZDBSparseBitmapNode* TZDBSparseBitmapNode::GetNode(int32_t Index) const {
  if (Index < 1 || Index >= FSlotCount) return nullptr;
  return Child(Index);
}

int64_t TZDBSparseBitmapNode::Span() const { return int64_t{1} << Shift(); }

TZDBSparseBitmapNode* TZDBSparseBitmapNode::CreateNode(int32_t Index) {
  GrowSlots(*FPool, FNodes, FSlotCount, Index);
  auto& slot = FNodes[Index];
  if (!slot) slot = FPool->New(this, FOwnsObjects, FMinimal, FLevel + 1);
  return slot.get();
}

// An emptied child: freed in a minimal tree, cleared and kept otherwise; its bit goes.
void TZDBSparseBitmapNode::ReleaseNode(int32_t Index) {
  FBitmap.ClearBit(Index);
  if (Index >= FSlotCount) return;
  auto& slot = FNodes[Index];
  if (!slot) return;
  if (FMinimal)
    slot.reset();
  else
    slot->ClearAll();
}

void TZDBSparseBitmapNode::ReleaseAbove(int32_t Last) {
  int32_t i = Last;
  while (FBitmap.NextBitSet(i)) ReleaseNode(i);
}

bool TZDBSparseBitmapNode::Empty() const {
  int32_t v = 0;
  return !FBitmap.NextBitSet(v);
}

TZDBSparseBitmapObject* TZDBSparseBitmapNode::ObjectAt(int32_t Index) const {
  return Index < FSlotCount ? FObjects[Index] : nullptr;
}

void TZDBSparseBitmapNode::StoreObject(int32_t Index, TZDBSparseBitmapObject* Object, bool FreeStoredObject) {
  GrowSlots(*FPool, FObjects, FSlotCount, Index);
  TZDBSparseBitmapObject*& slot = FObjects[Index];
  if (slot != nullptr && slot != Object && FreeStoredObject && FOwnsObjects) delete slot;
  slot = Object;
}

void TZDBSparseBitmapNode::DropObject(int32_t Index, bool FreeStoredObject) {
  if (Index >= FSlotCount) return;
  TZDBSparseBitmapObject*& slot = FObjects[Index];
  if (slot != nullptr && FreeStoredObject && FOwnsObjects) delete slot;
  slot = nullptr;
}

// After a set operation: a bit that went clear takes its object with it, so that the object can
// neither leak nor come back when the bit is set again.
void TZDBSparseBitmapNode::DropObjectsOfClearBits() {
  for (int32_t i = 1; i < FSlotCount; ++i)
    if (FObjects[i] != nullptr && !FBitmap.BitSet(i)) DropObject(i, true);
}

const TZDBSparseBitmapNode* TZDBSparseBitmapNode::LeafOf(int64_t Value) const {
  const TZDBSparseBitmapNode* node = this;
  while (node->FLevel < kLeafLevel) {
    int32_t index, offset;
    SplitBitNumber(Value, node->Shift(), index, offset);
    if (!node->FBitmap.BitSet(index)) return nullptr;
    node = node->Child(index);
    Value = offset;
  }
  return node;
}

void TZDBSparseBitmapNode::SetBit(int32_t Value, TZDBSparseBitmapObject* StoredObject, bool Store, bool FreeStoredObject,
                                  TZDBSparseBitmapNode** Leaf) {
  TZDBSparseBitmapNode* node = this;
  int64_t v = Value;
  while (node->FLevel < kLeafLevel) {
    int32_t index, offset;
    SplitBitNumber(v, node->Shift(), index, offset);
    node->FBitmap.SetBit(index);
    node = node->CreateNode(index);
    v = offset;
  }
  node->FBitmap.SetBit(static_cast<int32_t>(v));
  if (Store) node->StoreObject(static_cast<int32_t>(v), StoredObject, FreeStoredObject);
  if (Leaf != nullptr) *Leaf = node;
}

bool TZDBSparseBitmapNode::ClearBit(int32_t Value, bool FreeStoredObject) {
  if (FLevel == kLeafLevel) {
    DropObject(Value, FreeStoredObject);
    FBitmap.ClearBit(Value);
    return Empty();
  }
  int32_t index, offset;
  SplitBitNumber(Value, Shift(), index, offset);
  if (FBitmap.BitSet(index) && Child(index)->ClearBit(offset, FreeStoredObject)) ReleaseNode(index);
  return Empty();
}

int32_t TZDBSparseBitmapNode::TotalBitsSet() const {
  if (FLevel == kLeafLevel) return FBitmap.TotalBitsSet();
  int32_t total = 0;
  int32_t i = 0;
  while (FBitmap.NextBitSet(i)) total += Child(i)->TotalBitsSet();
  return total;
}

bool TZDBSparseBitmapNode::NextBitSet(int32_t& Value, TZDBSparseBitmapObject** StoredObject,
                                      const TZDBSparseBitmapNode** Leaf) const {
  if (FLevel == kLeafLevel) {
    if (!FBitmap.NextBitSet(Value)) return false;
    if (StoredObject != nullptr) *StoredObject = ObjectAt(Value);
    if (Leaf != nullptr) *Leaf = this;
    return true;
  }
  const int64_t span = Span();
  int32_t index, offset;
  SplitBitNumber(Value, Shift(), index, offset);
  for (;;) {
    if (FBitmap.BitSet(index)) {
      int32_t sub = offset;
      if (Child(index)->NextBitSet(sub, StoredObject, Leaf)) {
        Value = static_cast<int32_t>(sub + span * (index - 1));
        return true;
      }
    }
    if (!FBitmap.NextBitSet(index)) return false;
    offset = 0;
  }
}

bool TZDBSparseBitmapNode::PriorBitSet(int32_t& Value, TZDBSparseBitmapObject** StoredObject) const {
  if (FLevel == kLeafLevel) {
    int32_t v = Value == 0 ? kNodeBits + 1 : Value;
    if (!FBitmap.PriorBitSet(v)) return false;
    Value = v;
    if (StoredObject != nullptr) *StoredObject = ObjectAt(Value);
    return true;
  }
  const int64_t span = Span();
  int32_t index, offset;
  SplitFromEnd(Value, Shift(), index, offset);
  for (;;) {
    if (FBitmap.BitSet(index)) {
      int32_t sub = offset;
      if (Child(index)->PriorBitSet(sub, StoredObject)) {
        Value = static_cast<int32_t>(sub + span * (index - 1));
        return true;
      }
    }
    if (!FBitmap.PriorBitSet(index)) return false;
    offset = 0;
  }
}

bool TZDBSparseBitmapNode::NextBitClear(int32_t& Value) const {
  if (FLevel == kLeafLevel) return FBitmap.NextBitClear(Value);
  const int64_t span = Span();
  int32_t index, offset;
  SplitBitNumber(Value, Shift(), index, offset);
  for (; index <= kNodeBits; ++index, offset = 0) {
    if (!FBitmap.BitSet(index)) {
      // A child without a set bit is all clear: the bit after the offset, if it is in this child.
      if (offset < span) {
        Value = static_cast<int32_t>(span * (index - 1) + offset + 1);
        return true;
      }
    } else {
      int32_t sub = offset;
      if (Child(index)->NextBitClear(sub)) {
        Value = static_cast<int32_t>(sub + span * (index - 1));
        return true;
      }
    }
  }
  return false;
}

bool TZDBSparseBitmapNode::PriorBitClear(int32_t& Value) const {
  if (FLevel == kLeafLevel) {
    int32_t v = Value == 0 ? kNodeBits + 1 : Value;
    if (!FBitmap.PriorBitClear(v)) return false;
    Value = v;
    return true;
  }
  const int64_t span = Span();
  int32_t index, offset;
  SplitFromEnd(Value, Shift(), index, offset);
  for (; index >= 1; --index, offset = 0) {
    if (!FBitmap.BitSet(index)) {
      if (offset == 0) {  // from the child's end: its last bit
        Value = static_cast<int32_t>(span * index);
        return true;
      }
      if (offset > 1) {
        Value = static_cast<int32_t>(span * (index - 1) + offset - 1);
        return true;
      }
    } else {
      int32_t sub = offset;
      if (Child(index)->PriorBitClear(sub)) {
        Value = static_cast<int32_t>(sub + span * (index - 1));
        return true;
      }
    }
  }
  return false;
}

bool TZDBSparseBitmapNode::NextBitsSet(int32_t Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (FLevel == kLeafLevel) return FBitmap.NextBitsSet(Value, ResultValue, MaxBits);
  int32_t index, offset;
  SplitBitNumber(Value, Shift(), index, offset);
  if (!FBitmap.BitSet(index) || !Child(index)->NextBitsSet(offset, ResultValue, MaxBits)) return false;
  // The count goes on into adjacent children that hold set bits.
  for (int32_t next = index + 1; ResultValue < MaxBits && next <= kNodeBits && FBitmap.BitSet(next); ++next)
    if (!Child(next)->NextBitsSet(0, ResultValue, MaxBits)) break;
  return true;
}

bool TZDBSparseBitmapNode::PriorBitsSet(int32_t Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (FLevel == kLeafLevel) {
    int32_t v = Value == 0 ? kNodeBits + 1 : Value;
    return FBitmap.PriorBitsSet(v, ResultValue, MaxBits);
  }
  int32_t index, offset;
  SplitFromEnd(Value, Shift(), index, offset);
  if (!FBitmap.BitSet(index) || !Child(index)->PriorBitsSet(offset, ResultValue, MaxBits)) return false;
  for (int32_t prior = index - 1; ResultValue < MaxBits && prior >= 1 && FBitmap.BitSet(prior); --prior)
    if (!Child(prior)->PriorBitsSet(0, ResultValue, MaxBits)) break;
  return true;
}

// The set operations cover bits 1 ... Bits of this node: children before the last one whole, the
// last one (Index of Bits) up to its offset, children after it released. The result tells whether
// a bit is left. At a leaf the dense bitmap is limited to Bits for the operation and then given its
// 256 bits back, which clears everything above Bits.

bool TZDBSparseBitmapNode::AndBits(const TZDBSparseBitmapNode* Source, int64_t Bits) {
  if (FLevel == kLeafLevel) {
    FBitmap.SetBitCount(static_cast<int32_t>(Bits));
    if (Source != nullptr)
      FBitmap.AndBits(Source->FBitmap);
    else
      FBitmap.ClearBits();
    FBitmap.SetBitCount(kNodeBits);
    DropObjectsOfClearBits();
    return !Empty();
  }
  const int64_t span = Span();
  int32_t last, offset;
  SplitBitNumber(Bits, Shift(), last, offset);
  ReleaseAbove(last);
  int32_t i = 0;
  while (FBitmap.NextBitSet(i) && i <= last) {
    const TZDBSparseBitmapNode* source =
        Source != nullptr && Source->FBitmap.BitSet(i) ? Source->Child(i) : nullptr;
    if (source == nullptr || !Child(i)->AndBits(source, i < last ? span : offset)) ReleaseNode(i);
  }
  return !Empty();
}

bool TZDBSparseBitmapNode::OrBits(const TZDBSparseBitmapNode* Source, int64_t Bits) {
  if (FLevel == kLeafLevel) {
    FBitmap.SetBitCount(static_cast<int32_t>(Bits));
    if (Source != nullptr) FBitmap.OrBits(Source->FBitmap);
    FBitmap.SetBitCount(kNodeBits);
    DropObjectsOfClearBits();
    return !Empty();
  }
  const int64_t span = Span();
  int32_t last, offset;
  SplitBitNumber(Bits, Shift(), last, offset);
  ReleaseAbove(last);
  for (int32_t i = 1; i <= last; ++i) {
    bool sourceHas = Source != nullptr && Source->FBitmap.BitSet(i);
    bool hereHas = FBitmap.BitSet(i);
    // A child the source lacks stays as it is, except the last one, whose bits above the offset go.
    if (!sourceHas && !(i == last && hereHas)) continue;
    TZDBSparseBitmapNode* child = CreateNode(i);
    if (child->OrBits(sourceHas ? Source->Child(i) : nullptr, i < last ? span : offset))
      FBitmap.SetBit(i);
    else
      ReleaseNode(i);
  }
  return !Empty();
}

bool TZDBSparseBitmapNode::NotBits(int64_t Bits) {
  if (FLevel == kLeafLevel) {
    FBitmap.SetBitCount(static_cast<int32_t>(Bits));
    FBitmap.NotBits();
    FBitmap.SetBitCount(kNodeBits);
    DropObjectsOfClearBits();
    return !Empty();
  }
  const int64_t span = Span();
  int32_t last, offset;
  SplitBitNumber(Bits, Shift(), last, offset);
  ReleaseAbove(last);
  for (int32_t i = 1; i <= last; ++i) {
    if (CreateNode(i)->NotBits(i < last ? span : offset))
      FBitmap.SetBit(i);
    else
      ReleaseNode(i);
  }
  return !Empty();
}

bool TZDBSparseBitmapNode::SetBits(int64_t Bits) {
  if (FLevel == kLeafLevel) {
    FBitmap.SetBitCount(static_cast<int32_t>(Bits));
    FBitmap.SetBits();
    FBitmap.SetBitCount(kNodeBits);
    return Bits > 0;
  }
  const int64_t span = Span();
  int32_t last, offset;
  SplitBitNumber(Bits, Shift(), last, offset);
  ReleaseAbove(last);
  for (int32_t i = 1; i <= last; ++i) {
    if (CreateNode(i)->SetBits(i < last ? span : offset))
      FBitmap.SetBit(i);
    else
      ReleaseNode(i);
  }
  return !Empty();
}

void TZDBSparseBitmapNode::ClearAll() {
  if (FLevel == kLeafLevel) {
    for (int32_t i = 1; i < FSlotCount; ++i) DropObject(i, true);
  } else {
    for (int32_t i = 1; i < FSlotCount; ++i) {
      auto& slot = FNodes[i];
      if (!slot) continue;
      if (FMinimal)
        slot.reset();
      else
        slot->ClearAll();
    }
  }
  FBitmap.ClearBits();
}

bool TZDBSparseBitmapNode::HasObjects() const {
  if (FLevel == kLeafLevel)
    return std::any_of(FObjects, FObjects + FSlotCount, [](auto* o) { return o != nullptr; });
  int32_t i = 0;
  while (FBitmap.NextBitSet(i))
    if (Child(i)->HasObjects()) return true;
  return false;
}

// The node may hold bits: a filter's set is copied again and again over the set it last copied, so
// children both sets use are kept and take the source's bits instead of being freed and made anew.
void TZDBSparseBitmapNode::Assign(const TZDBSparseBitmapNode& Source) {
  if (FLevel == kLeafLevel) {
    for (int32_t i = 1; i < FSlotCount; ++i) DropObject(i, true);
    FBitmap.Assign(Source.FBitmap);
    for (int32_t i = 1; i < Source.FSlotCount; ++i)
      if (Source.FObjects[i] != nullptr) StoreObject(i, Source.FObjects[i], false);
    return;
  }
  for (int32_t i = 1; i < FSlotCount; ++i) {
    auto& slot = FNodes[i];
    if (!slot || Source.FBitmap.BitSet(i)) continue;
    if (FMinimal)
      slot.reset();
    else
      slot->ClearAll();
  }
  FBitmap.Assign(Source.FBitmap);
  int32_t i = 0;
  while (Source.FBitmap.NextBitSet(i)) CreateNode(i)->Assign(*Source.Child(i));
}

void TZDBSparseBitmapNode::Save(TZDBStream& Stream) const {
  Stream.WriteInteger(FLevel);
  FBitmap.Save(Stream);
  if (FLevel == kLeafLevel) return;
  int32_t i = 0;
  while (FBitmap.NextBitSet(i)) Child(i)->Save(Stream);
}

void TZDBSparseBitmapNode::Load(TZDBStream& Stream) {
  int32_t level = ReadChecked(Stream, u"node level");
  if (level != FLevel) Fail(u"Sparse bitmap stream holds a node of level %s where level %s belongs", {Num(level), Num(FLevel)});
  FBitmap.Load(Stream);
  if (FBitmap.GetBitCount() != kNodeBits)
    Fail(u"Sparse bitmap stream holds a node of %s bits", {Num(FBitmap.GetBitCount())});
  if (FLevel == kLeafLevel) return;
  int32_t i = 0;
  while (FBitmap.NextBitSet(i)) {
    TZDBSparseBitmapNode* child = CreateNode(i);
    child->Load(Stream);
    if (child->Empty()) Fail(u"Sparse bitmap stream marks an empty node %s as used", {Num(i)});
  }
}

void TZDBSparseBitmapNode::Dump(String& Text, int32_t ChildNumber) const {
  // Appended piece by piece: the text can be long, and each piece goes straight into it.
  Text.append(u"Node: ").append(Num(ChildNumber));
  Text.append(u"\r\nLevel: ").append(Num(FLevel));
  Text.append(u"\r\nTotal Bits Set: ").append(Num(FBitmap.TotalBitsSet()));
  Text.append(u"\r\nBit Set:");
  int32_t i = 0;
  if (FLevel == kLeafLevel) {
    while (FBitmap.NextBitSet(i)) {
      Text.append(u"\r\n\r\n").append(Num(i)).append(u": ");
      Text.append(Num(static_cast<int64_t>(reinterpret_cast<uintptr_t>(ObjectAt(i)))));
    }
    return;
  }
  while (FBitmap.NextBitSet(i)) Text.append(u" ").append(Num(i));
  i = 0;
  while (FBitmap.NextBitSet(i)) {
    Text.append(u"\r\n\r\n");
    Child(i)->Dump(Text, i);
  }
}

// ============================ TZDBSparseBitmap ============================

TZDBSparseBitmap::TZDBSparseBitmap(bool Minimal, int32_t InitialLevel, bool OwnsObjects) {
  if (InitialLevel < 0 || InitialLevel > kLeafLevel) Fail(u"Sparse bitmap level %s out of range 0 to 3", {Num(InitialLevel)});
  FPool = std::make_unique<TZDBSparseBitmapNodePool>();
  FRootNode = FPool->New(nullptr, OwnsObjects, Minimal, InitialLevel);
  // A tree that keeps its cleared nodes for reuse holds every bit in them.
  FTreeUsed = !Minimal;
}

// The root goes (with every node below it) before the pool that holds their memory.
TZDBSparseBitmap::~TZDBSparseBitmap() { FRootNode.reset(); }

TZDBSparseBitmap::TZDBSparseBitmap(TZDBSparseBitmap&& Source) noexcept
    : FBitCount(Source.FBitCount),
      FPool(std::move(Source.FPool)),
      FRootNode(std::move(Source.FRootNode)),
      FFingerLeaf(Source.FFingerLeaf),
      FFingerBase(Source.FFingerBase),
      FFewCount(Source.FFewCount),
      FTreeUsed(Source.FTreeUsed) {
  std::copy(Source.FFew, Source.FFew + Source.FFewCount, FFew);
  Source.FFingerLeaf = nullptr;
  Source.FFewCount = 0;
}

TZDBSparseBitmap& TZDBSparseBitmap::operator=(TZDBSparseBitmap&& Source) noexcept {
  if (&Source == this) return *this;
  FRootNode.reset();
  FBitCount = Source.FBitCount;
  FPool = std::move(Source.FPool);
  FRootNode = std::move(Source.FRootNode);
  FFingerLeaf = Source.FFingerLeaf;
  FFingerBase = Source.FFingerBase;
  std::copy(Source.FFew, Source.FFew + Source.FFewCount, FFew);
  FFewCount = Source.FFewCount;
  FTreeUsed = Source.FTreeUsed;
  Source.FFingerLeaf = nullptr;
  Source.FFewCount = 0;
  return *this;
}

void TZDBSparseBitmap::MoveFewIntoTree() const {
  if (FFewCount > 0) {
    try {
      for (int32_t i = 0; i < FFewCount; ++i) FRootNode->SetBit(FFew[i], nullptr, false, false, &FFingerLeaf);
    } catch (...) {
      // The tree goes back to empty, the bits stay where they were.
      DropFinger();
      FRootNode->ClearAll();
      throw;
    }
    FFingerBase = (int64_t{FFew[FFewCount - 1]} - 1) / kNodeBits * kNodeBits;
    FFewCount = 0;
  }
  FTreeUsed = true;
}

// Bit numbers the root covers: 256 children of its span (more than every Integer at level 0).
int64_t TZDBSparseBitmap::Range() const { return FRootNode->Span() * kNodeBits; }

// The finger answers for a bit of its leaf; any other bit walks down from the root, and the leaf the
// walk reaches (through set bits, so one in the tree) becomes the finger: a look at a bit is mostly
// followed by a look at, or a change of, a near one (a row's lock taken and let go, the next row of a
// run).
bool TZDBSparseBitmap::BitSet(int32_t Value) const {
  TZDBSparseBitmapObject* object = nullptr;
  return BitSet(Value, object);
}

bool TZDBSparseBitmap::BitSet(int32_t Value, TZDBSparseBitmapObject*& StoredObject) const {
  StoredObject = nullptr;
  if (FFingerLeaf == nullptr || Value <= FFingerBase || Value > FFingerBase + kNodeBits) {
    // The few bits held outside the tree all lie in range.
    if (!FTreeUsed) return FewHas(Value);
    if (Value < 1 || Value > Range()) return false;
    const TZDBSparseBitmapNode* leaf = FRootNode->LeafOf(Value);
    if (leaf == nullptr) return false;
    FFingerLeaf = const_cast<TZDBSparseBitmapNode*>(leaf);
    FFingerBase = (int64_t{Value} - 1) / kNodeBits * kNodeBits;
  }
  const auto offset = static_cast<int32_t>(Value - FFingerBase);
  if (!FFingerLeaf->FBitmap.BitSet(offset)) return false;
  StoredObject = FFingerLeaf->ObjectAt(offset);
  return true;
}

void TZDBSparseBitmap::SetBit(int32_t Value) {
  if (FFingerLeaf != nullptr && Value > FFingerBase && Value <= FFingerBase + kNodeBits) {
    FFingerLeaf->FBitmap.SetBit(static_cast<int32_t>(Value - FFingerBase));
    return;
  }
  if (Value < 1 || Value > Range()) Fail(u"Bit number %s out of range 1 to %s", {Num(Value), Num(std::min<int64_t>(Range(), INT32_MAX))});
  if (!FTreeUsed) {
    const int32_t i = FewPlace(Value);
    if (i < FFewCount && FFew[i] == Value) return;
    if (FFewCount < FewBits) {
      std::copy_backward(FFew + i, FFew + FFewCount, FFew + FFewCount + 1);
      FFew[i] = Value;
      ++FFewCount;
      return;
    }
    MoveFewIntoTree();
  }
  FRootNode->SetBit(Value, nullptr, false, false, &FFingerLeaf);
  FFingerBase = (int64_t{Value} - 1) / kNodeBits * kNodeBits;
}

void TZDBSparseBitmap::SetBit(int32_t Value, TZDBSparseBitmapObject* StoredObject, bool FreeStoredObject) {
  // A table's kept row locks are set one row after another: the leaf of the last one mostly holds the
  // next, and the walk down from the root is spared as for a bit alone.
  if (FFingerLeaf != nullptr && Value > FFingerBase && Value <= FFingerBase + kNodeBits) {
    const auto offset = static_cast<int32_t>(Value - FFingerBase);
    FFingerLeaf->FBitmap.SetBit(offset);
    FFingerLeaf->StoreObject(offset, StoredObject, FreeStoredObject);
    return;
  }
  if (Value < 1 || Value > Range()) Fail(u"Bit number %s out of range 1 to %s", {Num(Value), Num(std::min<int64_t>(Range(), INT32_MAX))});
  UseTree();
  FRootNode->SetBit(Value, StoredObject, true, FreeStoredObject, &FFingerLeaf);
  FFingerBase = (int64_t{Value} - 1) / kNodeBits * kNodeBits;
}

void TZDBSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
  if (FFingerLeaf != nullptr && Value > FFingerBase && Value <= FFingerBase + kNodeBits) {
    // A leaf that keeps a set bit stays where it is, and so does the finger; an emptied one leaves
    // the tree through the walk below, which finds its bit already clear.
    const auto offset = static_cast<int32_t>(Value - FFingerBase);
    FFingerLeaf->DropObject(offset, FreeStoredObject);
    FFingerLeaf->FBitmap.ClearBit(offset);
    if (!FFingerLeaf->Empty()) return;
  }
  if (Value < 1 || Value > Range()) return;
  if (!FTreeUsed) {
    const int32_t i = FewPlace(Value);
    if (i < FFewCount && FFew[i] == Value) {
      std::copy(FFew + i + 1, FFew + FFewCount, FFew + i);
      --FFewCount;
    }
    return;
  }
  DropFinger();
  FRootNode->ClearBit(Value, FreeStoredObject);
}

int32_t TZDBSparseBitmap::TotalBitsSet() const {
  if (!FTreeUsed) return FFewCount;
  return FRootNode->TotalBitsSet();
}

bool TZDBSparseBitmap::NextBitSet(int32_t& Value) const { return NextBitSetFrom(Value, nullptr); }

bool TZDBSparseBitmap::NextBitSet(int32_t& Value, TZDBSparseBitmapObject*& StoredObject) const {
  StoredObject = nullptr;
  return NextBitSetFrom(Value, &StoredObject);
}

// StoredObject, when given, receives the found bit's object.
bool TZDBSparseBitmap::NextBitSetFrom(int32_t& Value, TZDBSparseBitmapObject** StoredObject) const {
  if (Value >= FBitCount || Value >= Range()) return false;
  int32_t v = std::max(Value, 0);
  if (!FTreeUsed) {
    const int32_t i = FewPlace(v == INT32_MAX ? v : v + 1);
    if (i == FFewCount || FFew[i] <= v) return false;
    Value = FFew[i];
    return true;
  }
  // The bits after v in the finger's leaf are the tree's: a set one there is the answer.
  if (FFingerLeaf != nullptr && v >= FFingerBase && v < FFingerBase + kNodeBits) {
    int32_t offset = static_cast<int32_t>(v - FFingerBase);
    if (FFingerLeaf->FBitmap.NextBitSet(offset)) {
      if (StoredObject != nullptr) *StoredObject = FFingerLeaf->ObjectAt(offset);
      Value = static_cast<int32_t>(FFingerBase + offset);
      return true;
    }
  }
  const TZDBSparseBitmapNode* leaf = nullptr;
  if (!FRootNode->NextBitSet(v, StoredObject, &leaf)) return false;
  // Only the tree's own walk hands out its nodes; the finger may change what it points to.
  FFingerLeaf = const_cast<TZDBSparseBitmapNode*>(leaf);
  FFingerBase = (int64_t{v} - 1) / kNodeBits * kNodeBits;
  Value = v;
  return true;
}

bool TZDBSparseBitmap::NextBitClear(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  int32_t v = std::max(Value, 0);
  if (!FTreeUsed) {
    // The number after v, past the bits held that follow it one by one (they lie in range).
    int64_t next = int64_t{v} + 1;
    for (int32_t i = FewPlace(v); i < FFewCount && FFew[i] <= next; ++i)
      if (FFew[i] == next) ++next;
    if (next > INT32_MAX) return false;
    Value = static_cast<int32_t>(next);
    return true;
  }
  const int64_t range = Range();
  const int32_t from = v;
  if (v < range && FRootNode->NextBitClear(v)) {
    // A level-0 root spans past the Integers: the clear bit after a set bit INT32_MAX is none.
    if (v <= from) return false;
    Value = v;
    return true;
  }
  // Beyond the root's range no bit can be set: the first number there is clear.
  int64_t beyond = std::max<int64_t>(int64_t{v} + 1, range + 1);
  if (beyond > INT32_MAX) return false;
  Value = static_cast<int32_t>(beyond);
  return true;
}

bool TZDBSparseBitmap::PriorBitSet(int32_t& Value) const { return PriorBitSetFrom(Value, nullptr); }

bool TZDBSparseBitmap::PriorBitSet(int32_t& Value, TZDBSparseBitmapObject*& StoredObject) const {
  StoredObject = nullptr;
  return PriorBitSetFrom(Value, &StoredObject);
}

bool TZDBSparseBitmap::PriorBitSetFrom(int32_t& Value, TZDBSparseBitmapObject** StoredObject) const {
  if (Value <= 0) return false;
  int32_t v = Value > Range() ? 0 : Value;  // 0: from the end of the root
  if (!FTreeUsed) {
    // The highest bit held below v (v 0: the highest of all).
    const int32_t i = v == 0 ? FFewCount : FewPlace(v);
    if (i == 0) return false;
    Value = FFew[i - 1];
    return true;
  }
  if (!FRootNode->PriorBitSet(v, StoredObject)) return false;
  Value = v;
  return true;
}

bool TZDBSparseBitmap::PriorBitClear(int32_t& Value) const {
  if (Value <= 0) return false;
  if (Value > Range() + 1) {  // the number just below is beyond the root: clear
    --Value;
    return true;
  }
  if (!FTreeUsed) {
    int32_t below = Value - 1;
    for (int32_t i = FewPlace(Value) - 1; i >= 0 && FFew[i] >= below; --i)
      if (FFew[i] == below) --below;
    if (below < 1) return false;
    Value = below;
    return true;
  }
  int32_t v = Value > Range() ? 0 : Value;
  if (!FRootNode->PriorBitClear(v)) return false;
  Value = v;
  return true;
}

int32_t TZDBSparseBitmap::NextBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value >= FBitCount || Value >= Range()) return 1;
  // A run of at most one bit; longer ones are the tree's to count.
  if (!FTreeUsed && FFewCount <= 1) return 1;
  UseTree();
  int32_t result = 0;
  FRootNode->NextBitsSet(std::max(Value, 0), result, MaxBits);
  return result > 0 ? result : 1;
}

int32_t TZDBSparseBitmap::PriorBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value <= 0 || Value > Range() + 1) return 1;
  if (!FTreeUsed && FFewCount <= 1) return 1;
  UseTree();
  int32_t result = 0;
  FRootNode->PriorBitsSet(Value > Range() ? 0 : Value, result, MaxBits);
  return result > 0 ? result : 1;
}

void TZDBSparseBitmap::AndBits(const TZDBSparseBitmap& Source) {
  if (&Source == this) return OrBits(Source);
  DropFinger();
  if (!FTreeUsed) {
    // A bit stays while it lies within BitCount and Source, of a root of the same level, has it.
    const bool sameLevel = Source.FRootNode->FLevel == FRootNode->FLevel;
    int32_t kept = 0;
    for (int32_t i = 0; i < FFewCount; ++i)
      if (FFew[i] <= FBitCount && sameLevel && Source.BitSet(FFew[i])) FFew[kept++] = FFew[i];
    FFewCount = kept;
    return;
  }
  Source.UseTree();
  FRootNode->AndBits(Source.FRootNode->FLevel == FRootNode->FLevel ? Source.FRootNode.get() : nullptr,
                     std::clamp<int64_t>(FBitCount, 0, Range()));
}

void TZDBSparseBitmap::OrBits(const TZDBSparseBitmap& Source) {
  UseTree();
  Source.UseTree();
  DropFinger();
  FRootNode->OrBits(Source.FRootNode->FLevel == FRootNode->FLevel ? Source.FRootNode.get() : nullptr,
                    std::clamp<int64_t>(FBitCount, 0, Range()));
}

void TZDBSparseBitmap::NotBits() {
  UseTree();
  DropFinger();
  FRootNode->NotBits(std::clamp<int64_t>(FBitCount, 0, Range()));
}

void TZDBSparseBitmap::SetBits() {
  UseTree();
  DropFinger();
  FRootNode->SetBits(std::clamp<int64_t>(FBitCount, 0, Range()));
}

void TZDBSparseBitmap::ClearBits() {
  DropFinger();
  FFewCount = 0;
  if (!FTreeUsed) return;
  FRootNode->ClearAll();
  FTreeUsed = !FRootNode->FMinimal;
}

void TZDBSparseBitmap::Assign(const TZDBSparseBitmap& Source) {
  if (&Source == this) return;
  if (FRootNode->FOwnsObjects && Source.FRootNode->HasObjects())
    Fail(u"A sparse bitmap that owns its objects cannot take over another bitmap's objects", {});
  DropFinger();
  if (!Source.FTreeUsed && FRootNode->FMinimal && Source.FRootNode->FLevel == FRootNode->FLevel) {
    ClearBits();
    FBitCount = Source.FBitCount;
    std::copy(Source.FFew, Source.FFew + Source.FFewCount, FFew);
    FFewCount = Source.FFewCount;
    return;
  }
  Source.UseTree();
  if (Source.FRootNode->FLevel != FRootNode->FLevel) {
    ClearBits();
    FRootNode = FPool->New(nullptr, FRootNode->FOwnsObjects, FRootNode->FMinimal, Source.FRootNode->FLevel);
  }
  // The copy replaces whatever the tree holds.
  FFewCount = 0;
  FTreeUsed = true;
  FBitCount = Source.FBitCount;
  FRootNode->Assign(*Source.FRootNode);
}

void TZDBSparseBitmap::Save(TZDBStream& Stream) const {
  UseTree();
  Stream.WriteInteger(FBitCount);
  FRootNode->Save(Stream);
}

void TZDBSparseBitmap::Load(TZDBStream& Stream) {
  ClearBits();
  FBitCount = ReadChecked(Stream, u"bit count");
  FTreeUsed = true;
  try {
    FRootNode->Load(Stream);
  } catch (...) {
    ClearBits();  // nothing half-read stays behind
    throw;
  }
}

String TZDBSparseBitmap::Dump() const {
  UseTree();
  String text;
  FRootNode->Dump(text, 1);
  return text;
}

}  // namespace zdb
