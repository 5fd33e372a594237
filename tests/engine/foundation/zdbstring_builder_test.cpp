/*
 * Checks the growth, truncation and editing rules of TZDBStringBuilder. The first tests pin exact
 * capacities, so they fix both the rounding to multiples of 32 and the larger step used for long
 * texts. The middle ones cover lowering the capacity and what the buffer holds after the length is
 * cut and raised again. A parameterized test then makes the same random edits to a builder and to
 * a plain String and compares them, with shrinking allowed and not allowed.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/zdbstring.h"

namespace zdb {
namespace {

TEST(TZDBStringBuilder, CapacityStepGrowsWithTheText) {
  TZDBStringBuilder builder(String(100000, u'x'));
  EXPECT_EQ(builder.GetLength(), 100000);
  EXPECT_EQ(builder.GetCapacity(), 100000);  // 100000 is a multiple of 32
  builder.Append(u'y');
  // The step is Length / 32 once that exceeds 32: 100000 / 32 = 3125. The sum is not rounded to a
  // multiple of 32 again.
  EXPECT_EQ(builder.GetCapacity(), 100000 + 3125);
  EXPECT_EQ(builder.GetLength(), 100001);

  TZDBStringBuilder small(u"abc");
  EXPECT_EQ(small.GetCapacity(), 32);
  small.Append(String(30, u'd'));
  // 3 + 30 = 33 units no longer fit in 32, so one minimum step of 32 is added.
  EXPECT_EQ(small.GetCapacity(), 64);
}

TEST(TZDBStringBuilder, AppendsReallocateRarely) {
  // Each growth adds at least Length / 32: a million single appends need a few hundred, not
  // tens of thousands, of reallocations.
  TZDBStringBuilder builder;
  int32_t capacity = builder.GetCapacity();
  int growths = 0;
  for (int i = 0; i < 1000000; ++i) {
    builder.Append(u'x');
    // A changed capacity counts as one reallocation. A fixed step of 32 would change it about
    // 1000000 / 32 = 31250 times.
    if (builder.GetCapacity() != capacity) {
      capacity = builder.GetCapacity();
      ++growths;
    }
  }
  EXPECT_LT(growths, 500);
  EXPECT_EQ(builder.GetLength(), 1000000);
}

TEST(TZDBStringBuilder, CapacityChanges) {
  TZDBStringBuilder builder(u"hello world");
  // Zero takes effect although shrinking was never allowed, and it drops the text as well.
  builder.SetCapacity(0);
  EXPECT_EQ(builder.GetLength(), 0);
  EXPECT_EQ(builder.GetCapacity(), 0);
  EXPECT_EQ(builder.ToString(), u"");

  builder.Append(u"abcdef");
  builder.SetCapacity(-7);  // as 0: empty, never a negative length
  EXPECT_EQ(builder.GetLength(), 0);
  EXPECT_EQ(builder.GetCapacity(), 0);

  // Lowering the capacity is ignored unless shrinking is allowed.
  builder.Append(String(200, u'q'));
  // From capacity 0, the 200 units round up to 7 * 32 = 224.
  EXPECT_EQ(builder.GetCapacity(), 224);
  builder.SetCapacity(40);
  EXPECT_EQ(builder.GetCapacity(), 224);
  EXPECT_EQ(builder.GetLength(), 200);
  builder.SetShrinkAllowed(true);
  // The text is cut to the 40 units asked for, while the capacity rounds up to 2 * 32 = 64.
  builder.SetCapacity(40);
  EXPECT_EQ(builder.GetCapacity(), 64);
  EXPECT_EQ(builder.GetLength(), 40);
  EXPECT_EQ(builder.ToString(), String(40, u'q'));
}

TEST(TZDBStringBuilder, NewCapacityIsZeroFilled) {
  TZDBStringBuilder builder(u"abc");
  builder.SetLength(1);
  builder.SetLength(40);  // grows past the old capacity of 32
  EXPECT_EQ(builder.GetChars(0), u'a');
  EXPECT_EQ(builder.GetChars(1), u'b');  // kept: the capacity did not shrink
  // Index 32 is the first unit beyond the old buffer; lower ones may still hold earlier text, as
  // index 1 does.
  for (int32_t i = 32; i < 40; ++i) EXPECT_EQ(builder.GetChars(i), 0) << i;
}

class BuilderModel : public ::testing::TestWithParam<bool> {};

TEST_P(BuilderModel, InsertRemoveAndCharsAgainstAPlainString) {
  // The fixed seed makes a failing run repeatable in the same build.
  std::mt19937 rng(7);
  TZDBStringBuilder builder;
  builder.SetShrinkAllowed(GetParam());
  String model;
  for (int step = 0; step < 5000; ++step) {
    const uint32_t op = rng() % 6;
    const int32_t length = static_cast<int32_t>(model.size());
    if (op == 0) {
      const String text(rng() % 5, static_cast<Char>(u'a' + rng() % 26));
      builder.Append(text);
      model += text;
    } else if (op == 1) {
      const Char c = static_cast<Char>(0x3B1 + rng() % 20);
      builder.Append(c);
      model.push_back(c);
    } else if (op == 2) {
      // The + 1 lets the position equal the length, which inserts at the end, and avoids a modulo
      // by zero on an empty text.
      const int32_t at = static_cast<int32_t>(rng() % (length + 1));
      const String text(rng() % 4, u'#');
      builder.Insert(at, text);
      model.insert(static_cast<size_t>(at), text);
    } else if (op == 3) {
      const int32_t at = static_cast<int32_t>(rng() % (length + 1));
      builder.Insert(at, u'!');
      model.insert(model.begin() + at, u'!');
    } else if (op == 4 && length > 0) {
      const int32_t at = static_cast<int32_t>(rng() % length);
      // The count never reaches past the end: with length 10 and position 7 it is 0 to 3.
      const int32_t count = static_cast<int32_t>(rng() % (length - at + 1));
      builder.Remove(at, count);
      model.erase(static_cast<size_t>(at), static_cast<size_t>(count));
    } else if (op == 5 && length > 0) {
      const int32_t at = static_cast<int32_t>(rng() % length);
      builder.SetChars(at, u'@');
      model[static_cast<size_t>(at)] = u'@';
    }
    ASSERT_EQ(builder.GetLength(), static_cast<int32_t>(model.size()));
    ASSERT_GE(builder.GetCapacity(), builder.GetLength());
  }
  EXPECT_EQ(builder.ToString(), model);
  EXPECT_EQ(builder.View(), model);
}

INSTANTIATE_TEST_SUITE_P(TZDBStringBuilder, BuilderModel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ShrinkAllowed" : "NoShrink"; });

TEST(TZDBStringBuilder, NoOpsForEmptyTextAndNonPositiveCounts) {
  TZDBStringBuilder builder(u"abc");
  builder.Append(u"");
  builder.Insert(1, u"");
  builder.Remove(1, 0);
  builder.Remove(1, -3);
  EXPECT_EQ(builder.ToString(), u"abc");
  builder.Insert(3, u"de");
  builder.Insert(0, u'>');
  // At this point the text is >abcde, so removing two units from index 1 takes out a and b.
  builder.Remove(1, 2);
  EXPECT_EQ(builder.ToString(), u">cde");
}

}  // namespace
}  // namespace zdb
