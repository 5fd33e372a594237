#include "engine/foundation/zdbcommon_bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// ======================= dense bitmaps =======================

TZDBBitmap Dense(int32_t bitCount, std::initializer_list<int32_t> bits) {
  TZDBBitmap b;
  b.SetBitCount(bitCount);
  for (int32_t v : bits) b.SetBit(v);
  return b;
}

// The set bits of a dense or sparse bitmap, in order.
template <class Bitmap>
std::vector<int32_t> SetBitsOf(const Bitmap& b) {
  std::vector<int32_t> bits;
  int32_t v = 0;
  while (b.NextBitSet(v)) bits.push_back(v);
  return bits;
}

TEST(BitmapTest, BitCountChangesKeepBitsAboveItClear) {
  TZDBBitmap b = Dense(100, {1, 32, 33, 70, 100});
  EXPECT_EQ(b.TotalBitsSet(), 5);
  b.SetBitCount(40);  // 70 and 100 go; 33 stays in the partial last word
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{1, 32, 33}));
  b.SetBitCount(33);
  b.SetBitCount(32);
  b.SetBitCount(200);  // bits that come back into use start clear
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{1, 32}));
  EXPECT_FALSE(b.BitSet(33));
  EXPECT_FALSE(b.BitSet(100));
  EXPECT_THROW(b.SetBit(0), EZDBRuntimeError);
  EXPECT_THROW(b.SetBit(201), EZDBRuntimeError);
  EXPECT_THROW(b.BitSet(-1), EZDBRuntimeError);
  EXPECT_THROW(b.SetBitCount(-1), EZDBRuntimeError);
}

// Up to 256 bits the words live inside the object, above that on the heap: the bits must survive the
// moves both ways, and copies of either form must not share words.
TEST(BitmapTest, BitsSurviveMovesBetweenInsideAndHeapWords) {
  TZDBBitmap b = Dense(256, {1, 200, 256});
  b.SetBitCount(257);
  b.SetBit(257);
  b.SetBitCount(5000);
  b.SetBit(4999);
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{1, 200, 256, 257, 4999}));
  TZDBBitmap heapCopy = b;
  b.SetBitCount(256);  // back inside: 257 and 4999 go
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{1, 200, 256}));
  TZDBBitmap insideCopy = b;
  b.ClearBit(200);
  heapCopy.ClearBit(1);
  EXPECT_EQ(SetBitsOf(insideCopy), (std::vector<int32_t>{1, 200, 256}));
  EXPECT_EQ(SetBitsOf(heapCopy), (std::vector<int32_t>{200, 256, 257, 4999}));
  b.SetBitCount(300);  // out again: the words above start clear
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{1, 256}));
  TZDBBitmap moved = std::move(heapCopy);
  EXPECT_EQ(SetBitsOf(moved), (std::vector<int32_t>{200, 256, 257, 4999}));
  // Assignments between the two forms, both ways, by copy and by move, and onto itself.
  TZDBBitmap target = Dense(256, {7});
  target = moved;
  EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{200, 256, 257, 4999}));
  target = insideCopy;
  EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{1, 200, 256}));
  target = std::move(moved);
  EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{200, 256, 257, 4999}));
  const TZDBBitmap& same = target;
  target = same;
  EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{200, 256, 257, 4999}));
  target = Dense(256, {9});
  EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{9}));
}

TEST(BitmapTest, SearchesStopAtBitCount) {
  TZDBBitmap full;
  full.SetBitCount(4098);
  full.SetBits();
  EXPECT_EQ(full.TotalBitsSet(), 4098);
  int32_t v = 0;
  EXPECT_FALSE(full.NextBitClear(v));
  EXPECT_EQ(v, 0);
  v = 4099;
  EXPECT_FALSE(full.PriorBitClear(v));

  TZDBBitmap b = Dense(70, {3, 64, 65});
  struct Case {
    int32_t from;
    bool (TZDBBitmap::*search)(int32_t&) const;
    bool found;
    int32_t to;
  };
  const Case cases[] = {
      {0, &TZDBBitmap::NextBitSet, true, 3},      {3, &TZDBBitmap::NextBitSet, true, 64},
      {64, &TZDBBitmap::NextBitSet, true, 65},    {65, &TZDBBitmap::NextBitSet, false, 65},
      {-5, &TZDBBitmap::NextBitSet, true, 3},     {0, &TZDBBitmap::NextBitClear, true, 1},
      {63, &TZDBBitmap::NextBitClear, true, 66},  {69, &TZDBBitmap::NextBitClear, true, 70},
      {70, &TZDBBitmap::NextBitClear, false, 70}, {1000, &TZDBBitmap::PriorBitSet, true, 65},
      {65, &TZDBBitmap::PriorBitSet, true, 64},   {3, &TZDBBitmap::PriorBitSet, false, 3},
      {1, &TZDBBitmap::PriorBitSet, false, 1},    {66, &TZDBBitmap::PriorBitClear, true, 63},
      {4, &TZDBBitmap::PriorBitClear, true, 2},   {2, &TZDBBitmap::PriorBitClear, true, 1},
  };
  for (const Case& c : cases) {
    int32_t value = c.from;
    EXPECT_EQ((b.*c.search)(value), c.found) << "from " << c.from;
    EXPECT_EQ(value, c.to) << "from " << c.from;
  }
}

TEST(BitmapTest, RunCountsWordAtATime) {
  TZDBBitmap b;
  b.SetBitCount(200);
  for (int32_t v = 10; v <= 120; ++v) b.SetBit(v);
  int32_t value = 9, result = 0;
  EXPECT_TRUE(b.NextBitsSet(value, result, 1000));
  EXPECT_EQ(result, 111);
  EXPECT_EQ(value, 120);
  value = 9, result = 0;
  EXPECT_TRUE(b.NextBitsSet(value, result, 40));  // stops at MaxBits
  EXPECT_EQ(result, 40);
  EXPECT_EQ(value, 49);
  value = 8, result = 0;
  EXPECT_FALSE(b.NextBitsSet(value, result, 40));  // bit 9 is clear
  EXPECT_EQ(result, 0);
  value = 121, result = 5;  // ResultValue accumulates
  EXPECT_TRUE(b.PriorBitsSet(value, result, 1000));
  EXPECT_EQ(result, 116);
  EXPECT_EQ(value, 10);
  value = 100, result = 0;
  EXPECT_TRUE(b.PriorBitsSet(value, result, 33));
  EXPECT_EQ(result, 33);
  EXPECT_EQ(value, 67);

  TZDBBitmap full;
  full.SetBitCount(64);
  full.SetBits();
  value = 0, result = 0;
  EXPECT_TRUE(full.NextBitsSet(value, result, 1000));  // runs to the end of the words
  EXPECT_EQ(result, 64);
}

TEST(BitmapTest, CombinationsTouchOnlyBitsUpToBitCount) {
  TZDBBitmap source;
  source.SetBitCount(64);
  source.SetBits();
  TZDBBitmap b = Dense(40, {1, 40});
  b.XorBits(source);
  EXPECT_EQ(b.TotalBitsSet(), 38);
  EXPECT_FALSE(b.BitSet(40));
  b.OrBits(source);
  EXPECT_EQ(b.TotalBitsSet(), 40);
  b.AndBits(Dense(64, {2, 39, 41, 63}));
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{2, 39}));
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 38);
  b.ClearBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  TZDBBitmap small = Dense(20, {});
  EXPECT_THROW(b.AndBits(small), EZDBRuntimeError);

  TZDBBitmap copy;
  copy.Assign(b);
  EXPECT_EQ(copy.GetBitCount(), 40);
  EXPECT_EQ(copy.TotalBitsSet(), 40);
}

TEST(BitmapTest, SaveAndLoad) {
  TZDBBitmap b = Dense(40, {1, 33, 40});
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  b.Save(s);
  // BitCount 40, two words; bit 1 is 0x00000001 of word 0, bits 33 and 40 are 0x00000081 of word 1.
  const uint8_t expected[] = {40, 0, 0, 0, 2, 0, 0, 0, 0x01, 0, 0, 0, 0x81, 0, 0, 0};
  ASSERT_EQ(s.GetSize(), 16);
  EXPECT_EQ(std::memcmp(s.GetMemory(), expected, 16), 0);

  TZDBBitmap loaded = Dense(500, {300});
  s.SetPosition(0);
  loaded.Load(s);
  EXPECT_EQ(loaded.GetBitCount(), 40);
  EXPECT_EQ(SetBitsOf(loaded), (std::vector<int32_t>{1, 33, 40}));
}

TEST(BitmapTest, LoadRefusesInconsistentStreams) {
  struct Case {
    const char* name;
    std::vector<int32_t> ints;
  };
  const Case cases[] = {
      {"word count does not match", {40, 3, 0, 0, 0}},
      {"words missing", {4000, 125, 1, 2}},
      {"negative bit count", {-1, 0}},
      {"huge bit count, no words", {INT32_MAX, 67108864}},
      {"no word count", {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
    for (int32_t v : c.ints) s.WriteInteger(v);
    s.SetPosition(0);
    TZDBBitmap b;
    EXPECT_THROW(b.Load(s), EZDBRuntimeError);
  }
}

// Half the rounds fill about 40% of the bits; the others set a few bits only, so that the searches cross
// long runs of empty words from every alignment.
TEST(BitmapTest, RandomisedAgainstABitArray) {
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    const bool few = round % 2 == 1;
    int32_t bitCount = static_cast<int32_t>(random() % (few ? 1200 : 300));
    TZDBBitmap b;
    b.SetBitCount(bitCount);
    std::vector<bool> model(static_cast<size_t>(bitCount) + 2, false);
    const int setCount = bitCount == 0 ? 0 : few ? static_cast<int>(random() % 4) : bitCount / 2;
    for (int i = 0; i < setCount; ++i) {
      int32_t v = static_cast<int32_t>(random() % static_cast<uint32_t>(bitCount)) + 1;
      b.SetBit(v);
      model[static_cast<size_t>(v)] = true;
    }
    for (int32_t from = 0; from <= bitCount + 1; ++from) {
      int32_t expectNext = -1, expectNextClear = -1, expectPrior = -1, expectPriorClear = -1;
      for (int32_t v = from + 1; v <= bitCount; ++v)
        if (model[static_cast<size_t>(v)] ? expectNext < 0 : false) expectNext = v;
      for (int32_t v = from + 1; v <= bitCount && expectNextClear < 0; ++v)
        if (!model[static_cast<size_t>(v)]) expectNextClear = v;
      for (int32_t v = std::min(from - 1, bitCount); v >= 1 && expectPrior < 0; --v)
        if (model[static_cast<size_t>(v)]) expectPrior = v;
      for (int32_t v = std::min(from - 1, bitCount); v >= 1 && expectPriorClear < 0; --v)
        if (!model[static_cast<size_t>(v)]) expectPriorClear = v;
      int32_t v = from;
      ASSERT_EQ(b.NextBitSet(v) ? v : -1, expectNext) << bitCount << " " << from;
      v = from;
      ASSERT_EQ(b.NextBitClear(v) ? v : -1, expectNextClear) << bitCount << " " << from;
      v = from;
      ASSERT_EQ(b.PriorBitSet(v) ? v : -1, expectPrior) << bitCount << " " << from;
      v = from;
      ASSERT_EQ(b.PriorBitClear(v) ? v : -1, expectPriorClear) << bitCount << " " << from;
    }
  }
}

// ======================= sparse bitmaps =======================

// Counts the objects alive, so that the tests see which ones the tree deleted.
struct Tracked : TZDBSparseBitmapObject {
  explicit Tracked(int* alive) : Alive(alive) { ++*Alive; }
  ~Tracked() override { --*Alive; }
  int* Alive;
};

int CountNodes(const TZDBSparseBitmapNode& node, std::vector<int>* perLevel) {
  int count = 1;
  (*perLevel)[static_cast<size_t>(node.GetLevel())]++;
  for (int32_t i = 1; i <= 256; ++i)
    if (const TZDBSparseBitmapNode* child = node.GetNode(i)) count += CountNodes(*child, perLevel);
  return count;
}

TEST(SparseBitmapTest, Bit70000MakesOneNodePerLevelAndClearingFreesThem) {
  TZDBSparseBitmap b;
  b.SetBitCount(INT32_MAX);
  b.SetBit(70000);
  std::vector<int> perLevel(4, 0);
  EXPECT_EQ(CountNodes(b.GetRootNode(), &perLevel), 4);
  EXPECT_EQ(perLevel, (std::vector<int>{1, 1, 1, 1}));
  const TZDBSparseBitmapNode* leaf = b.GetRootNode().GetNode(1)->GetNode(2)->GetNode(18);
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->GetBitmap().BitSet(112));
  EXPECT_EQ(leaf->GetBitmap().TotalBitsSet(), 1);
  EXPECT_EQ(leaf->GetUpperNode()->GetUpperNode()->GetUpperNode(), &b.GetRootNode());

  b.ClearBit(70000);
  perLevel.assign(4, 0);
  EXPECT_EQ(CountNodes(b.GetRootNode(), &perLevel), 1);
  EXPECT_EQ(b.GetRootNode().GetBitmap().TotalBitsSet(), 0);
}

// A look at a bit leaves its leaf as the finger, and a clear through the finger that empties the leaf
// still frees it and its empty upper nodes (a minimal tree) or clears them (a tree that keeps them).
TEST(SparseBitmapTest, ClearsThroughTheFingerOfALookFreeAnEmptiedLeaf) {
  for (bool minimal : {true, false}) {
    TZDBSparseBitmap b(minimal);
    b.SetBitCount(INT32_MAX);
    for (int32_t v : {5, 70000, 70001}) b.SetBit(v);
    EXPECT_TRUE(b.BitSet(5));  // the finger moves to the first leaf
    EXPECT_FALSE(b.BitSet(70002));  // and back to the second, at a clear bit
    b.ClearBit(70001);
    EXPECT_TRUE(b.BitSet(70000));
    EXPECT_FALSE(b.BitSet(70001));
    b.ClearBit(70000);  // empties the leaf through the finger
    EXPECT_FALSE(b.BitSet(70000));
    EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{5}));
    std::vector<int> perLevel(4, 0);
    if (minimal) {
      EXPECT_EQ(CountNodes(b.GetRootNode(), &perLevel), 4);
    }
    int32_t v = 5;
    EXPECT_FALSE(b.NextBitSet(v));
    b.SetBit(70003);  // the emptied leaf's range again
    EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{5, 70003}));
    b.ClearBit(5);
    b.ClearBit(70003);
    EXPECT_EQ(b.TotalBitsSet(), 0);
    EXPECT_EQ(b.GetRootNode().GetBitmap().TotalBitsSet(), 0) << minimal;
  }
}

TEST(SparseBitmapTest, NonMinimalTreeKeepsClearedNodes) {
  TZDBSparseBitmap b(false);
  b.SetBitCount(INT32_MAX);
  b.SetBit(70000);
  b.ClearBit(70000);
  std::vector<int> perLevel(4, 0);
  EXPECT_EQ(CountNodes(b.GetRootNode(), &perLevel), 4);
  EXPECT_EQ(b.GetRootNode().GetBitmap().TotalBitsSet(), 0);
  EXPECT_FALSE(b.BitSet(70000));
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitSet(v));
  b.SetBit(70001);  // reuses the kept nodes
  perLevel.assign(4, 0);
  EXPECT_EQ(CountNodes(b.GetRootNode(), &perLevel), 4);
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{70001}));
}

TEST(SparseBitmapTest, EdgeCasesOfTheSearches) {
  TZDBSparseBitmap b;
  b.SetBitCount(INT32_MAX);
  b.SetBit(5);
  b.SetBit(70000);
  int32_t v = 0;
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 5);
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 70000);
  EXPECT_FALSE(b.NextBitSet(v));
  EXPECT_EQ(v, 70000);
  v = INT32_MAX;
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 70000);
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(b.PriorBitSet(v));
  v = 0;
  EXPECT_FALSE(b.PriorBitSet(v));

  TZDBSparseBitmap c;
  c.SetBitCount(1000);
  c.SetBit(257);
  v = 256;
  ASSERT_TRUE(c.NextBitClear(v));
  EXPECT_EQ(v, 258);
  v = 1000;
  EXPECT_FALSE(c.NextBitClear(v));
  v = 258;
  ASSERT_TRUE(c.PriorBitClear(v));
  EXPECT_EQ(v, 256);

  TZDBSparseBitmap full;
  full.SetBitCount(300);
  full.SetBits();
  EXPECT_EQ(full.TotalBitsSet(), 300);
  v = 0;
  ASSERT_TRUE(full.NextBitClear(v));
  EXPECT_EQ(v, 301);
  v = 301;
  EXPECT_FALSE(full.PriorBitClear(v));
  // NextBitSet stops at BitCount.
  v = 300;
  EXPECT_FALSE(full.NextBitSet(v));
}

TEST(SparseBitmapTest, ReadAheadCounts) {
  TZDBSparseBitmap b;
  b.SetBitCount(INT32_MAX);
  for (int32_t v = 1; v <= 4; ++v) b.SetBit(v);
  EXPECT_EQ(b.NextBitsSet(0, 10), 4);
  EXPECT_EQ(b.NextBitsSet(0, 3), 3);
  EXPECT_EQ(b.PriorBitsSet(5, 10), 4);
  EXPECT_EQ(b.PriorBitsSet(0, 10), 1);
  b.ClearBit(1);
  EXPECT_EQ(b.NextBitsSet(0, 10), 1);
  b.SetBitCount(3);
  EXPECT_EQ(b.NextBitsSet(3, 10), 1);  // beyond BitCount

  // A run across leaves and inner children goes on while the next child is adjacent.
  TZDBSparseBitmap run;
  run.SetBitCount(INT32_MAX);
  for (int32_t v = 65000; v <= 66000; ++v) run.SetBit(v);
  EXPECT_EQ(run.NextBitsSet(64999, 5000), 1001);
  EXPECT_EQ(run.PriorBitsSet(66001, 5000), 1001);
  EXPECT_EQ(run.NextBitsSet(65500, 100), 100);
}

TEST(SparseBitmapTest, SetOperationsStopAtBitCount) {
  TZDBSparseBitmap b, source;
  b.SetBitCount(100);
  source.SetBitCount(INT32_MAX);
  for (int32_t v : {10, 50, 99, 100, 101, 200, 70000}) {
    b.SetBit(v);
    source.SetBit(v);
  }
  b.SetBit(11);
  b.AndBits(source);
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{10, 50, 99, 100}));
  EXPECT_FALSE(b.BitSet(101));
  EXPECT_FALSE(b.BitSet(70000));
  std::vector<int> perLevel(4, 0);
  EXPECT_EQ(CountNodes(b.GetRootNode(), &perLevel), 4);  // the emptied path to 70000 is gone

  TZDBSparseBitmap o;
  o.SetBitCount(150);
  o.SetBit(3);
  o.OrBits(source);
  b.SetBitCount(INT32_MAX);  // look at every bit
  o.SetBitCount(INT32_MAX);
  EXPECT_EQ(SetBitsOf(o), (std::vector<int32_t>{3, 10, 50, 99, 100, 101}));

  TZDBSparseBitmap n;
  n.SetBitCount(260);
  n.SetBit(2);
  n.SetBit(1000);  // above BitCount: goes
  n.NotBits();
  EXPECT_EQ(n.TotalBitsSet(), 259);
  EXPECT_FALSE(n.BitSet(2));
  EXPECT_TRUE(n.BitSet(260));
  EXPECT_FALSE(n.BitSet(1000));

  TZDBSparseBitmap s;
  s.SetBit(5000);
  s.SetBitCount(513);
  s.SetBits();
  EXPECT_EQ(s.TotalBitsSet(), 513);
  EXPECT_FALSE(s.BitSet(5000));
  s.SetBitCount(0);
  s.SetBits();
  EXPECT_EQ(s.TotalBitsSet(), 0);
  s.SetBitCount(INT32_MAX);
  s.SetBit(9);
  s.ClearBits();
  EXPECT_EQ(s.TotalBitsSet(), 0);
  perLevel.assign(4, 0);
  EXPECT_EQ(CountNodes(s.GetRootNode(), &perLevel), 1);
}

TEST(SparseBitmapTest, StoredObjects) {
  int alive = 0;
  {
    TZDBSparseBitmap b(true, 0, true);
    b.SetBitCount(INT32_MAX);
    auto* obj1 = new Tracked(&alive);
    auto* obj2 = new Tracked(&alive);
    b.SetBit(300, obj1, false);
    TZDBSparseBitmapObject* found = nullptr;
    ASSERT_TRUE(b.BitSet(300, found));
    EXPECT_EQ(found, obj1);
    b.SetBit(300, obj2, false);  // replaces the reference, Obj1 lives on
    EXPECT_EQ(alive, 2);
    ASSERT_TRUE(b.BitSet(300, found));
    EXPECT_EQ(found, obj2);
    delete obj1;

    b.SetBit(300, new Tracked(&alive), true);  // Obj2 is deleted first
    EXPECT_EQ(alive, 1);
    b.SetBit(301, new Tracked(&alive), true);
    int32_t v = 300;
    ASSERT_TRUE(b.NextBitSet(v, found));
    EXPECT_EQ(v, 301);
    EXPECT_NE(found, nullptr);
    v = 302;
    ASSERT_TRUE(b.PriorBitSet(v, found));
    EXPECT_EQ(v, 301);
    b.ClearBit(301, true);
    EXPECT_EQ(alive, 1);
    b.SetBit(301);  // the cleared slot does not bring an object back
    ASSERT_TRUE(b.BitSet(301, found));
    EXPECT_EQ(found, nullptr);
    b.SetBit(5, new Tracked(&alive), true);
    b.SetBitCount(100);
    b.NotBits();  // bit 5 goes clear: its object is deleted, bits above 100 go
    EXPECT_FALSE(b.BitSet(5, found));
    EXPECT_EQ(alive, 0);
    b.SetBit(7, new Tracked(&alive), true);
  }
  EXPECT_EQ(alive, 0);  // the tree deleted what it still held

  // A tree that does not own its objects leaves them alone.
  Tracked kept(&alive);
  {
    TZDBSparseBitmap b(true, 0, false);
    b.SetBit(1, &kept, true);
    b.ClearBit(1, true);
    b.SetBit(2, &kept, true);
  }
  EXPECT_EQ(alive, 1);
}

TEST(SparseBitmapTest, AssignCopiesTheTree) {
  TZDBSparseBitmap source;
  source.SetBitCount(5000000);
  for (int32_t v : {1, 256, 257, 65536, 65537, 4999999}) source.SetBit(v);
  TZDBSparseBitmap copy(false);
  copy.SetBit(77);
  copy.Assign(source);
  EXPECT_EQ(copy.GetBitCount(), 5000000);
  EXPECT_EQ(SetBitsOf(copy), SetBitsOf(source));
  source.ClearBit(1);
  EXPECT_TRUE(copy.BitSet(1));

  int alive = 0;
  TZDBSparseBitmap owning(true, 0, true), withObjects;
  withObjects.SetBit(3, new Tracked(&alive), false);
  EXPECT_THROW(owning.Assign(withObjects), EZDBRuntimeError);
  TZDBSparseBitmapObject* obj = nullptr;
  withObjects.BitSet(3, obj);
  delete obj;
}

// Assigning over a tree that holds bits keeps the nodes both trees use: the result is the source's
// bits whatever the target held (the same leaves, others, none), a minimal tree keeps no node the
// source lacks, the target's owned objects are deleted as a clear deletes them, and the copy goes on
// working and stays apart from the source.
TEST(SparseBitmapTest, AssignOverBitsGivesTheSourcesBitsOnly) {
  struct Case {
    const char* what;
    std::vector<int32_t> target;
    std::vector<int32_t> source;
  };
  const Case cases[] = {
      {"same leaf", {1, 2, 3}, {2, 4}},
      {"other leaves", {1, 300, 70000}, {600, 4999999}},
      {"shared and other leaves", {5, 70000, 70001, 4000000}, {6, 70002, 200000}},
      {"empty source", {1, 65537, 4999999}, {}},
      {"empty target", {}, {9, 65536, 65537}},
  };
  for (bool minimal : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (minimal ? ", minimal" : ", kept nodes"));
      TZDBSparseBitmap source, copy(minimal);
      source.SetBitCount(5000000);
      copy.SetBitCount(100);
      for (int32_t v : c.source) source.SetBit(v);
      for (int32_t v : c.target) copy.SetBit(v);
      int32_t found = 0;
      copy.NextBitSet(found);
      copy.Assign(source);
      EXPECT_EQ(copy.GetBitCount(), 5000000);
      EXPECT_EQ(SetBitsOf(copy), c.source);
      std::vector<int> copied(4, 0), original(4, 0);
      if (minimal) {
        EXPECT_EQ(CountNodes(copy.GetRootNode(), &copied), CountNodes(source.GetRootNode(), &original));
      }
      copy.SetBit(3);
      copy.ClearBit(3);
      source.SetBit(7);
      EXPECT_EQ(SetBitsOf(copy), c.source);
      copy.AndBits(source);
      EXPECT_EQ(SetBitsOf(copy), c.source);
    }
  }
  int alive = 0;
  TZDBSparseBitmap owning(true, 0, true), plain;
  owning.SetBitCount(1000);
  plain.SetBitCount(1000);
  owning.SetBit(3, new Tracked(&alive), false);
  owning.SetBit(700, new Tracked(&alive), false);
  plain.SetBit(3);
  owning.Assign(plain);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(SetBitsOf(owning), (std::vector<int32_t>{3}));
  TZDBSparseBitmapObject* object = nullptr;
  EXPECT_TRUE(owning.BitSet(3, object));
  EXPECT_EQ(object, nullptr);
}

TEST(SparseBitmapTest, StreamFormAndRoundTrip) {
  TZDBSparseBitmap b;
  b.SetBitCount(1000);
  b.SetBit(5);
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  b.Save(s);
  // BitCount, then four nodes of level, 256, 8 and eight words.
  ASSERT_EQ(s.GetSize(), 4 + 4 * (4 + 4 + 4 + 32));
  auto word = [&](int offset) {
    int32_t v;
    std::memcpy(&v, s.GetMemory() + offset, 4);
    return v;
  };
  EXPECT_EQ(word(0), 1000);
  for (int level = 0; level < 4; ++level) {
    int node = 4 + level * 44;
    EXPECT_EQ(word(node), level);
    EXPECT_EQ(word(node + 4), 256);
    EXPECT_EQ(word(node + 8), 8);
    EXPECT_EQ(word(node + 12), level < 3 ? 1 : 0x10);
    for (int w = 1; w < 8; ++w) EXPECT_EQ(word(node + 12 + 4 * w), 0);
  }

  TZDBSparseBitmap big;
  big.SetBitCount(INT32_MAX);
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) big.SetBit(static_cast<int32_t>(random() % 40000000) + 1);
  big.SetBit(INT32_MAX);
  TZDBMemoryStream t(TZDBMemoryStream::CharacterSetUnicode);
  big.Save(t);
  TZDBSparseBitmap loaded(false);
  loaded.SetBit(123);
  t.SetPosition(0);
  loaded.Load(t);
  EXPECT_EQ(loaded.GetBitCount(), INT32_MAX);
  EXPECT_EQ(SetBitsOf(loaded), SetBitsOf(big));
  EXPECT_EQ(t.GetAvailable(), 0);
}

TEST(SparseBitmapTest, LoadRefusesBrokenStreams) {
  TZDBSparseBitmap b;
  b.SetBitCount(1000);
  b.SetBit(5);
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  b.Save(s);
  const int32_t fullSize = static_cast<int32_t>(s.GetSize());
  struct Case {
    const char* name;
    int offset;  // -1: cut the stream short instead
    int32_t value;
  };
  const Case cases[] = {
      {"wrong root level", 4, 1},
      {"wrong child level", 48, 3},
      {"node of another size", 8, 255},
      {"leaf marked used but empty", 4 + 3 * 44 + 12, 0},
      {"stream cut short", -1, fullSize - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZDBMemoryStream broken(TZDBMemoryStream::CharacterSetUnicode);
    broken.Write(s.GetMemory(), c.offset < 0 ? c.value : fullSize);
    if (c.offset >= 0) std::memcpy(broken.GetMemory() + c.offset, &c.value, 4);
    broken.SetPosition(0);
    TZDBSparseBitmap target;
    target.SetBit(9);
    EXPECT_THROW(target.Load(broken), EZDBRuntimeError);
    EXPECT_EQ(target.TotalBitsSet(), 0);  // nothing half-read stays
  }
}

TEST(SparseBitmapTest, DumpText) {
  TZDBSparseBitmap b(true, 2);  // a level-2 root: 256 leaves of 256 bits
  b.SetBit(3);
  b.SetBit(300);
  EXPECT_EQ(ToUtf8(b.Dump()),
            "Node: 1\r\nLevel: 2\r\nTotal Bits Set: 2\r\nBit Set: 1 2"
            "\r\n\r\nNode: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n3: 0"
            "\r\n\r\nNode: 2\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n44: 0");
}

TEST(SparseBitmapTest, SmallerRootsCoverTheirRangeOnly) {
  TZDBSparseBitmap leafRoot(true, 3);
  leafRoot.SetBitCount(1000);
  leafRoot.SetBit(256);
  EXPECT_THROW(leafRoot.SetBit(257), EZDBRuntimeError);
  EXPECT_THROW(leafRoot.SetBit(0), EZDBRuntimeError);
  EXPECT_FALSE(leafRoot.BitSet(300));
  int32_t v = 255;
  ASSERT_TRUE(leafRoot.NextBitClear(v));
  EXPECT_EQ(v, 257);
  v = 500;
  ASSERT_TRUE(leafRoot.PriorBitSet(v));
  EXPECT_EQ(v, 256);
  EXPECT_THROW(TZDBSparseBitmap(true, 4), EZDBRuntimeError);
}

// Searches remember the leaf they last visited, and setting a bit there skips the walk from the root.
// Every other kind of change must leave the searches and later sets right: each change below comes
// right after a search and a set have used the leaf of bits 1 ... 256, in minimal and non-minimal trees.
TEST(SparseBitmapTest, SearchesAndSetsAfterEveryKindOfChange) {
  using Change = std::function<void(TZDBSparseBitmap&)>;
  struct Case { const char* what; Change change; std::vector<int32_t> expected; };
  auto other = [](std::initializer_list<int32_t> bits) {
    auto b = std::make_unique<TZDBSparseBitmap>();
    b->SetBitCount(1000);
    for (int32_t v : bits) b->SetBit(v);
    return b;
  };
  const auto source = other({6, 7, 600});
  const Case cases[] = {
      {"clear the found bit", [](TZDBSparseBitmap& b) { b.ClearBit(5); }, {6, 300}},
      {"clear the leaf empty", [](TZDBSparseBitmap& b) { b.ClearBit(5); b.ClearBit(6); }, {300}},
      {"clear everything", [](TZDBSparseBitmap& b) { b.ClearBits(); }, {}},
      {"and", [&](TZDBSparseBitmap& b) { b.AndBits(*source); }, {6}},
      {"or", [&](TZDBSparseBitmap& b) { b.OrBits(*source); }, {5, 6, 7, 300, 600}},
      {"not", [](TZDBSparseBitmap& b) { b.SetBitCount(8); b.NotBits(); b.SetBitCount(1000); }, {1, 2, 3, 4, 7, 8}},
      {"set all", [](TZDBSparseBitmap& b) { b.SetBitCount(3); b.SetBits(); b.SetBitCount(1000); }, {1, 2, 3}},
      {"assign", [&](TZDBSparseBitmap& b) { b.Assign(*source); }, {6, 7, 600}},
      {"load", [&](TZDBSparseBitmap& b) {
         TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
         source->Save(stream);
         stream.SetPosition(0);
         b.Load(stream);
       }, {6, 7, 600}},
  };
  for (bool minimal : {true, false}) {
    for (const Case& c : cases) {
      TZDBSparseBitmap b(minimal);
      b.SetBitCount(1000);
      for (int32_t v : {5, 6, 300}) b.SetBit(v);
      int32_t v = 0;
      ASSERT_TRUE(b.NextBitSet(v));
      ASSERT_EQ(v, 5);
      c.change(b);
      EXPECT_EQ(SetBitsOf(b), c.expected) << c.what << (minimal ? ", minimal" : "");
      // A set in the same leaf and one in another, then the walk again.
      std::set<int32_t> model(c.expected.begin(), c.expected.end());
      for (int32_t bit : {9, 700, 10}) {
        b.SetBit(bit);
        model.insert(bit);
      }
      EXPECT_EQ(SetBitsOf(b), std::vector<int32_t>(model.begin(), model.end())) << c.what;
      EXPECT_EQ(b.TotalBitsSet(), static_cast<int32_t>(model.size())) << c.what;
      for (int32_t bit : model) EXPECT_TRUE(b.BitSet(bit)) << c.what << " " << bit;
    }
  }
}

// Random operations on minimal and non-minimal trees against a sorted set of numbers, with values
// clustered around the node boundaries where splitting goes wrong first.
// A moved tree takes its nodes and their memory along; the tree it replaces gives its own back.
TEST(SparseBitmapTest, MovedTreeKeepsItsNodes) {
  TZDBSparseBitmap a;
  a.SetBitCount(INT32_MAX);
  for (int32_t v : {5, 70000, 70001, 2000000000}) a.SetBit(v);
  TZDBSparseBitmap b(std::move(a));
  b.SetBit(70002);  // through the finger taken over from a
  b.ClearBit(5);
  TZDBSparseBitmap c;
  c.SetBitCount(10);
  c.SetBit(3);
  c = std::move(b);
  c.SetBit(9);
  EXPECT_EQ(c.GetBitCount(), INT32_MAX);
  EXPECT_EQ(SetBitsOf(c), (std::vector<int32_t>{9, 70000, 70001, 70002, 2000000000}));
  c.ClearBits();
  EXPECT_EQ(c.TotalBitsSet(), 0);
}

TEST(SparseBitmapTest, RandomisedAgainstAModel) {
  const int32_t centres[] = {1, 256, 65536, 16777216, 33554432, 100000, INT32_MAX - 300};
  for (bool minimal : {true, false}) {
    std::mt19937 random(minimal ? 101 : 202);
    TZDBSparseBitmap b(minimal);
    b.SetBitCount(INT32_MAX);
    std::set<int32_t> model;
    auto pick = [&]() -> int32_t {
      int64_t c = centres[random() % std::size(centres)];
      int64_t v = c + static_cast<int64_t>(random() % 600) - 300;
      return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX));
    };
    auto nextClear = [&](int32_t from) {
      int64_t v = int64_t{from} + 1;
      while (model.count(static_cast<int32_t>(v))) ++v;
      return v;
    };
    for (int step = 0; step < 6000; ++step) {
      int32_t v = pick();
      switch (random() % 8) {
        case 0:
        case 1:
        case 2:
          b.SetBit(v);
          model.insert(v);
          break;
        case 3:
        case 4:
          b.ClearBit(v);
          model.erase(v);
          break;
        case 5: {
          int32_t x = v;
          auto it = model.upper_bound(v);
          bool found = b.NextBitSet(x);
          ASSERT_EQ(found, it != model.end()) << v;
          if (found) {
            ASSERT_EQ(x, *it);
          }
          x = v;
          auto lower = model.lower_bound(v);
          found = b.PriorBitSet(x);
          ASSERT_EQ(found, lower != model.begin()) << v;
          if (found) {
            ASSERT_EQ(x, *std::prev(lower));
          }
          break;
        }
        case 6: {
          int32_t x = v;
          int64_t expected = nextClear(v);
          bool found = b.NextBitClear(x);
          if (expected <= INT32_MAX) {
            ASSERT_TRUE(found) << v;
            ASSERT_EQ(x, expected) << v;
          }
          x = v;
          int64_t below = int64_t{v} - 1;
          while (below >= 1 && model.count(static_cast<int32_t>(below))) --below;
          found = b.PriorBitClear(x);
          ASSERT_EQ(found, below >= 1) << v;
          if (found) {
            ASSERT_EQ(x, below);
          }
          break;
        }
        case 7:
          ASSERT_EQ(b.BitSet(v), model.count(v) == 1) << v;
          break;
      }
      if (step % 1000 == 999) {
        ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(model.size()));
        ASSERT_EQ(SetBitsOf(b), std::vector<int32_t>(model.begin(), model.end()));
      }
    }

    // Set operations over a random BitCount, checked against the model.
    for (int round = 0; round < 12; ++round) {
      TZDBSparseBitmap other(minimal);
      other.SetBitCount(INT32_MAX);
      std::set<int32_t> otherModel;
      for (int i = 0; i < 400; ++i) {
        int32_t v = pick();
        other.SetBit(v);
        otherModel.insert(v);
      }
      int32_t bitCount = round % 3 == 0 ? static_cast<int32_t>(random() % 70000) : pick();
      b.SetBitCount(bitCount);
      std::set<int32_t> expected;
      switch (round % 4) {
        case 0:
          b.OrBits(other);
          for (int32_t v : model)
            if (v <= bitCount) expected.insert(v);
          for (int32_t v : otherModel)
            if (v <= bitCount) expected.insert(v);
          break;
        case 1:
          b.AndBits(other);
          for (int32_t v : model)
            if (v <= bitCount && otherModel.count(v)) expected.insert(v);
          break;
        case 2:
          if (bitCount > 70000) bitCount = 70000, b.SetBitCount(bitCount);
          b.NotBits();
          for (int32_t v = 1; v <= bitCount; ++v)
            if (!model.count(v)) expected.insert(v);
          break;
        case 3:
          if (bitCount > 70000) bitCount = 70000, b.SetBitCount(bitCount);
          b.SetBits();
          for (int32_t v = 1; v <= bitCount; ++v) expected.insert(v);
          break;
      }
      model = expected;
      b.SetBitCount(INT32_MAX);
      ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(model.size())) << "round " << round;
      ASSERT_EQ(SetBitsOf(b), std::vector<int32_t>(model.begin(), model.end())) << "round " << round;
      // Reload through the stream form.
      TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
      b.Save(s);
      s.SetPosition(0);
      b.Load(s);
      ASSERT_EQ(SetBitsOf(b), std::vector<int32_t>(model.begin(), model.end())) << "round " << round;
    }
  }
}

// A minimal bitmap holds a few bits outside its tree until it needs the tree; a tree that keeps its
// cleared nodes always uses the tree. Driven through the same random steps over a dozen numbers, runs
// of neighbours among them (so that the bitmaps keep going from no bit to one, to a few, past as many
// as are held outside the tree and back, and are cleared now and then), with roots of level 0 and 3,
// each pair answers every search and count alike, combines and copies alike with partners of either
// kind, and saves the same bytes.
TEST(SparseBitmapTest, AFewBitsOutsideTheTreeAnswerAsTheTreeDoes) {
  for (const int32_t level : {0, 3}) {
    SCOPED_TRACE("root level " + std::to_string(level));
    const std::vector<int32_t> numbers =
        level == 0 ? std::vector<int32_t>{1, 2, 3, 4, 255, 256, 257, 258, 70000, 70001, 70002, INT32_MAX - 1,
                                          INT32_MAX}
                   : std::vector<int32_t>{1, 2, 3, 31, 32, 33, 34, 200, 253, 254, 255, 256};
    const int32_t range = level == 0 ? INT32_MAX : 256;
    const std::vector<int32_t> bitCounts = {0, 1, 32, 256, 70000, INT32_MAX};
    std::mt19937 random(static_cast<unsigned>(41 + level));
    auto pick = [&](const std::vector<int32_t>& From) { return From[random() % From.size()]; };
    // [0]: minimal (a lone bit may stay outside), [1]: keeps cleared nodes (always the tree).
    TZDBSparseBitmap own[2] = {TZDBSparseBitmap(true, level), TZDBSparseBitmap(false, level)};
    TZDBSparseBitmap partner[2] = {TZDBSparseBitmap(true, level), TZDBSparseBitmap(false, level)};
    auto both = [&](TZDBSparseBitmap* Pair, const std::function<void(TZDBSparseBitmap&)>& Step) {
      Step(Pair[0]);
      Step(Pair[1]);
    };
    auto saved = [](const TZDBSparseBitmap& B) {
      TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
      B.Save(s);
      return std::string(reinterpret_cast<const char*>(s.GetMemory()), static_cast<size_t>(s.GetSize()));
    };
    for (int step = 0; step < 4000; ++step) {
      const int32_t v = pick(numbers);
      TZDBSparseBitmap* pair = random() % 3 == 0 ? partner : own;
      switch (random() % 12) {
        case 0:
        case 1:
        case 10:
          both(pair, [&](TZDBSparseBitmap& B) { B.SetBit(v); });
          break;
        case 2:
          both(pair, [&](TZDBSparseBitmap& B) { B.ClearBit(v); });
          break;
        case 3:
          if (random() % 4 == 0) {
            both(pair, [&](TZDBSparseBitmap& B) { B.ClearBits(); });
          } else {
            both(pair, [&](TZDBSparseBitmap& B) { B.SetBit(v); });
          }
          break;
        case 4: {
          const int32_t count = pick(bitCounts);
          both(pair, [&](TZDBSparseBitmap& B) { B.SetBitCount(count); });
          break;
        }
        case 5:
          own[0].AndBits(partner[random() % 2]);
          own[1].AndBits(partner[1]);
          break;
        case 6:
          own[0].OrBits(partner[random() % 2]);
          own[1].OrBits(partner[1]);
          break;
        case 7:
          own[0].Assign(partner[random() % 2]);
          own[1].Assign(partner[1]);
          break;
        case 8:
          partner[0].Assign(own[random() % 2]);
          partner[1].Assign(own[1]);
          break;
        case 9: {
          TZDBSparseBitmapObject* object = nullptr;
          ASSERT_EQ(pair[0].BitSet(v, object), pair[1].BitSet(v));
          EXPECT_EQ(object, nullptr);
          break;
        }
        default:
          break;
      }
      for (TZDBSparseBitmap* p : {own, partner}) {
        ASSERT_EQ(p[0].GetBitCount(), p[1].GetBitCount()) << "step " << step;
        ASSERT_EQ(p[0].TotalBitsSet(), p[1].TotalBitsSet()) << "step " << step;
        ASSERT_EQ(p[0].BitSet(v), p[1].BitSet(v)) << "step " << step;
        for (const int32_t from : {v - 1, v, v == INT32_MAX ? v : v + 1, 0, -1, range, INT32_MAX}) {
          int32_t a = from, b = from;
          ASSERT_EQ(p[0].NextBitSet(a), p[1].NextBitSet(b)) << "step " << step << " from " << from;
          ASSERT_EQ(a, b);
          a = b = from;
          ASSERT_EQ(p[0].PriorBitSet(a), p[1].PriorBitSet(b)) << "step " << step << " from " << from;
          ASSERT_EQ(a, b);
          a = b = from;
          ASSERT_EQ(p[0].NextBitClear(a), p[1].NextBitClear(b)) << "step " << step << " from " << from;
          ASSERT_EQ(a, b);
          a = b = from;
          ASSERT_EQ(p[0].PriorBitClear(a), p[1].PriorBitClear(b)) << "step " << step << " from " << from;
          ASSERT_EQ(a, b);
          ASSERT_EQ(p[0].NextBitsSet(from, 8), p[1].NextBitsSet(from, 8)) << "step " << step;
          ASSERT_EQ(p[0].PriorBitsSet(from, 8), p[1].PriorBitsSet(from, 8)) << "step " << step;
        }
      }
      // Saving moves the bits into the tree: only now and then, so that most steps start outside it.
      if (step % 97 == 0) {
        ASSERT_EQ(saved(own[0]), saved(own[1])) << "step " << step;
      }
    }
  }
}

// Objects kept with bits spread over many leaves and inner nodes, set, replaced and cleared at random
// in owning trees (minimal or not), checked against a map: every object is found with its bit and
// deleted exactly once, while node slot arrays are made, grown, freed and made again.
TEST(SparseBitmapTest, OwnedObjectsRandomisedAgainstAMap) {
  for (bool minimal : {true, false}) {
    int alive = 0;
    {
      std::mt19937 random(minimal ? 7 : 8);
      TZDBSparseBitmap b(minimal, 0, true);
      b.SetBitCount(INT32_MAX);
      std::map<int32_t, const TZDBSparseBitmapObject*> model;
      // Children low and high in their parents' arrays, under few and many inner nodes.
      auto pick = [&]() -> int32_t {
        const int32_t bases[] = {0, 200, 8000, 65536 * 40, 16777216 * 3};
        return bases[random() % std::size(bases)] + static_cast<int32_t>(random() % 9000) + 1;
      };
      for (int step = 0; step < 8000; ++step) {
        const int32_t v = pick();
        switch (random() % 4) {
          case 0:
          case 1: {
            auto* object = new Tracked(&alive);
            b.SetBit(v, object, true);
            model[v] = object;
            break;
          }
          case 2:
            b.ClearBit(v, true);
            model.erase(v);
            break;
          case 3: {
            TZDBSparseBitmapObject* found = nullptr;
            const auto it = model.find(v);
            ASSERT_EQ(b.BitSet(v, found), it != model.end()) << v;
            if (it != model.end()) {
              ASSERT_EQ(found, it->second) << v;
            }
            break;
          }
        }
        ASSERT_EQ(alive, static_cast<int>(model.size())) << step;
        if (step % 2000 == 1999) {
          std::vector<int32_t> bits;
          for (const auto& entry : model) bits.push_back(entry.first);
          ASSERT_EQ(SetBitsOf(b), bits);
          // A copy that does not own them sees the same objects and leaves them alone.
          TZDBSparseBitmap copy(minimal);
          copy.Assign(b);
          ASSERT_EQ(SetBitsOf(copy), bits);
          for (const auto& entry : model) {
            TZDBSparseBitmapObject* found = nullptr;
            ASSERT_TRUE(copy.BitSet(entry.first, found));
            ASSERT_EQ(found, entry.second);
          }
        }
      }
      b.ClearBits();
      EXPECT_EQ(alive, 0);
      for (int i = 0; i < 50; ++i) b.SetBit(pick(), new Tracked(&alive), true);
    }
    EXPECT_EQ(alive, 0) << minimal;
  }
}

}  // namespace
}  // namespace zdb
