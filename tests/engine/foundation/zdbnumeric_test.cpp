/*
 * Checks the numeric helpers: minimum and maximum, wrapping identifiers, conversion to 64-bit
 * integers, trigonometry, rounding to places and random numbers. Doubles and Currency are rounded
 * by separate functions, because a double often only approximates a decimal fraction while
 * Currency holds whole ten-thousandths exactly. Results that do not fit raise EZDBRuntimeError,
 * whereas identifiers restart. The tests are independent apart from the Cur helper and kMax.
 */
#include "engine/foundation/zdbnumeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// llround is needed because the product may fall just under the whole number; plain truncation
// would then lose a ten-thousandth.
Currency Cur(double value) { return Currency::FromRaw(std::llround(value * 10000)); }

TEST(NumericHelpers, MinMax) {
  EXPECT_EQ(MinInteger(-3, 2), -3);
  EXPECT_EQ(MaxInteger(-3, 2), 2);
  EXPECT_EQ(MinLargeInt(INT64_MIN, 0), INT64_MIN);
  EXPECT_EQ(MaxLargeInt(-1, int64_t{1} << 40), int64_t{1} << 40);
}

TEST(IncrementWrapping, RestartsInsteadOfOverflowing) {
  // The first step reaches kMax exactly, which is allowed. The next would pass it, so the counter
  // restarts at the step, here 1.
  int32_t counter = kMax - 1;
  EXPECT_EQ(IncrementWrapping(counter, 1), kMax);
  EXPECT_EQ(IncrementWrapping(counter, 1), 1);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(IncrementWrapping(counter, 10), 11);
  // A step that would pass the maximum restarts as well, never a negative identifier.
  counter = kMax - 2;
  EXPECT_EQ(IncrementWrapping(counter, 5), 5);
}

TEST(IncrementWrapping, InterlockedFromManyThreadsHandsOutEveryValueOnce) {
  // 8 threads take 500 values each, 4000 in all. The first 2000 run up to kMax and the other 2000
  // are 1 to 2000, which is why the counter ends at 2000.
  int32_t counter = kMax - 2000;
  constexpr int kThreads = 8, kPerThread = 500;
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends to its own vector, and seen has its full size before any thread
      // starts, so counter is the only data they share for writing.
      for (int i = 0; i < kPerThread; ++i) seen[t].push_back(InterlockedIncrementWrapping(counter, 1));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int32_t> all;
  for (auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // 2000 values up to the maximum, then the restart at 1 and on.
  ASSERT_EQ(all.size(), size_t{kThreads * kPerThread});
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
  EXPECT_EQ(all.front(), 1);
  EXPECT_EQ(all.back(), kMax);
  EXPECT_EQ(counter, kThreads * kPerThread - 2000);
}

TEST(NumericHelpers, CeilingAndFloorBeyond32Bits) {
  // The literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold; it becomes 2^53 before
  // the call, so both results end in 992.
  const struct {
    double x;
    int64_t ceiling;
    int64_t floor;
  } cases[] = {
      {2.5, 3, 2},
      {-2.5, -2, -3},
      {2147483648.0, 2147483648LL, 2147483648LL},
      {3000000000.25, 3000000001LL, 3000000000LL},
      {-5000000000.5, -5000000000LL, -5000000001LL},
      {9007199254740993.0, 9007199254740992LL, 9007199254740992LL},
      {0.0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CeilingToLargeInt(c.x), c.ceiling) << c.x;
    EXPECT_EQ(FloorToLargeInt(c.x), c.floor) << c.x;
  }
  EXPECT_THROW(CeilingToLargeInt(1e30), EZDBRuntimeError);
  EXPECT_THROW(FloorToLargeInt(std::nan("")), EZDBRuntimeError);
  // 2^63 is one more than INT64_MAX and is refused, while -2^63 is exactly INT64_MIN and passes.
  EXPECT_THROW(FloorToLargeInt(9223372036854775808.0), EZDBRuntimeError);
  EXPECT_EQ(FloorToLargeInt(-9223372036854775808.0), INT64_MIN);
}

TEST(NumericHelpers, TrigonometryAndLogarithms) {
  const double pi = std::acos(-1.0);
  EXPECT_NEAR(Cotangent(pi / 4), 1.0, 1e-15);
  EXPECT_NEAR(Tangent(pi / 4), 1.0, 1e-15);
  EXPECT_NEAR(ArcCosine(0.5), pi / 3, 1e-15);
  EXPECT_NEAR(ArcSine(1.0), pi / 2, 1e-15);
  // The first argument is y. Swapped, this call would give -pi/4 instead of 3 pi/4.
  EXPECT_NEAR(ArcTangent2(1.0, -1.0), 3 * pi / 4, 1e-15);
  EXPECT_NEAR(ArcTangent2(-1.0, -1.0), -3 * pi / 4, 1e-15);
  EXPECT_NEAR(RadiansToDegrees(pi), 180.0, 1e-12);
  EXPECT_NEAR(DegreesToRadians(90.0), pi / 2, 1e-15);
  EXPECT_DOUBLE_EQ(Logarithm10(1000.0), 3.0);
  EXPECT_DOUBLE_EQ(RaiseToPower(2.0, 10.0), 1024.0);
  EXPECT_DOUBLE_EQ(RaiseToPower(9.0, 0.5), 3.0);
}

TEST(FloatRounding, RoundAndTruncateToPlaces) {
  // Exact ties round away from zero, so -2.5 gives -3 and 0.25 gives 0.3 at one place. Truncation
  // goes toward zero for both signs.
  const struct {
    int32_t places;
    double x;
    double rounded;
    double truncated;
  } cases[] = {
      {2, 2.675, 2.67, 2.67},  // the double nearest 2.675 lies just below it
      {0, -2.5, -3, -2},
      {-1, 15.5, 16, 15},       // negative places act as 0
      {2, 0.29, 0.29, 0.29},    // the guard keeps 0.29 from becoming 0.28
      {2, -0.29, -0.29, -0.29},
      {1, 0.25, 0.3, 0.2},
      {3, -1.2345, -1.234, -1.234},  // -1.2345 is held as -1.23449999...: no guard when rounding
      {0, 0.0, 0.0, 0.0},
      {25, 1.0 / 3, 1.0 / 3, 1.0 / 3},  // more than 20 places: 20
      {0, 1e25, 1e25, 1e25},            // beyond the 64-bit range stays whole
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(RoundFloatTo(c.places, c.x), c.rounded) << c.places << " " << c.x;
    EXPECT_DOUBLE_EQ(TruncateFloatTo(c.places, c.x), c.truncated) << c.places << " " << c.x;
  }
}

TEST(CurrencyRounding, RoundAndTruncateToPlaces) {
  // Ties are exact here: 1.005 is 10050 ten-thousandths, and two places means steps of 100, so it
  // rounds up to 10100 and truncates to 10000.
  const struct {
    int32_t places;
    double v;
    double rounded;
    double truncated;
  } cases[] = {
      {2, 1.005, 1.01, 1.0},
      {2, -1.005, -1.01, -1.0},
      {0, -1.9999, -2, -1},
      {0, 2.5, 3, 2},
      {3, 1.2345, 1.235, 1.234},
      {1, -0.05, -0.1, 0},
      {4, 1.2345, 1.2345, 1.2345},   // four places are already the finest
      {9, -7.0001, -7.0001, -7.0001},
      {-2, 12.5, 13, 12},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundCurrencyTo(c.places, Cur(c.v)), Cur(c.rounded)) << c.places << " " << c.v;
    EXPECT_EQ(TruncateCurrencyTo(c.places, Cur(c.v)), Cur(c.truncated)) << c.places << " " << c.v;
  }
  // Near the ends of the range: exact, and a rounding that leaves the range is an error.
  const Currency top = Currency::FromRaw(INT64_MAX);
  EXPECT_EQ(TruncateCurrencyTo(2, top), Currency::FromRaw(INT64_MAX / 100 * 100));
  // INT64_MAX - 7 ends in 5800, already a multiple of 10, so three places must leave it alone. A
  // detour through double would change it.
  EXPECT_EQ(RoundCurrencyTo(3, Currency::FromRaw(INT64_MAX - 7)), Currency::FromRaw(INT64_MAX - 7));
  // The last four digits are 5807, so rounding to whole units goes up and passes INT64_MAX.
  EXPECT_THROW(RoundCurrencyTo(0, top), EZDBRuntimeError);
}

TEST(RandomGenerator, StaysInRange) {
  Randomize();
  bool seen[10] = {};
  for (int i = 0; i < 2000; ++i) {
    const int32_t r = RandomInteger(10);
    // r indexes seen below, so a value out of range must end the test first.
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen[r] = true;
    const double f = RandomFloat();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
  // With 2000 draws from ten values, missing one by chance is practically impossible.
  for (bool s : seen) EXPECT_TRUE(s);
  // A bound of zero or less leaves no value to choose from; the result is 0, not an error.
  EXPECT_EQ(RandomInteger(0), 0);
  EXPECT_EQ(RandomInteger(-5), 0);
}

}  // namespace
}  // namespace zdb
