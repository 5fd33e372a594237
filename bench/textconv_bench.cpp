// Value text conversion: floats to SQL text and back, dates and timestamps both ways, each beside
// std::to_chars / std::from_chars of the same numbers in the same run. The engine's forms produce and read
// UTF-16 text and follow the engine's rules (15 significant digits, the general format, trimmed and
// validated date parts), so the peers are the floor, not an equal task. Ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstring_convert.h"

namespace {

using zdb::String;

// Times the conversion of doubles, dates and timestamps to text and back, following each engine
// function with a standard-library peer that works on the same inputs. Fixed-seed generators fill
// lists of 4096 inputs on first use; each benchmark fetches its inputs before its timed loop and
// then walks them with a wrapping index. Results go through benchmark::DoNotOptimize so that the
// conversions are really carried out. main runs everything through one reporter and then asks it
// for ratios, pairing the benchmarks by their registered names.
constexpr size_t kCount = 4096;
// 24 * 60 * 60 * 1000. Dividing a timestamp by it gives the day number, and the remainder is the
// time of day.
constexpr int64_t kMsPerDay = 86400000;

// Doubles of every magnitude the general format distinguishes: fixed and scientific, short and 15-digit.
const std::vector<double>& Doubles() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference. The benchmarks call this before their loops, which keeps the building out of the
  // measured time.
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<double> v;
    for (size_t i = 0; i < kCount; ++i) {
      // A mantissa from 1 up to 10 times a power from -30 to 30 gives magnitudes from 1e-30 to
      // just under 1e31.
      double x = mantissa(rng) * std::pow(10.0, exponent(rng));
      // Rounds to two decimals: 3.14159 becomes 314.159, then 314, then 3.14. Anything below 0.005
      // becomes 0.
      if (i % 4 == 0) x = std::round(x * 100) / 100;  // some short decimals, as prices are
      // Odd positions are negative, so half the texts carry a sign. The rounded values sit at even
      // positions, so a zero among them is never -0.
      v.push_back(i % 2 ? -x : x);
    }
    return v;
  }();
  return values;
}

const std::vector<String>& DoubleTexts() {
  // The texts come from the engine's own writer, so the reading benchmark parses exactly the form
  // that FloatToSQLText produces.
  static const std::vector<String> texts = [] {
    std::vector<String> t;
    for (double d : Doubles()) t.push_back(zdb::FloatToSQLText(d));
    return t;
  }();
  return texts;
}

const std::vector<std::string>& DoubleTextsAscii() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (double d : Doubles()) {
      // With 15 digits and two-digit exponents the longest text is 21 characters, such as
      // -1.23456789012345e-30, so to_chars cannot run out of room.
      char buf[40];
      auto r = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::general, 15);
      // to_chars writes no terminating zero; r.ptr, one past the last character, is what marks the
      // end of the text.
      t.emplace_back(buf, r.ptr);
    }
    return t;
  }();
  return texts;
}

// Timestamps between 1900 and 2100 with milliseconds; dates are their day parts.
const std::vector<int64_t>& Timestamps() {
  static const std::vector<int64_t> values = [] {
    std::mt19937_64 rng(7);
    // Both ends are inclusive. They lie 73,049 days apart, which is 200 years of 365 days plus 49
    // leap days. The products are near 6e13 and need 64 bits.
    std::uniform_int_distribution<int64_t> dist(693596LL * kMsPerDay, 766645LL * kMsPerDay);
    std::vector<int64_t> v;
    for (size_t i = 0; i < kCount; ++i) v.push_back(dist(rng));
    return v;
  }();
  return values;
}

void BM_FloatToSQLText(benchmark::State& state) {
  const auto& values = Doubles();
  size_t i = 0;
  for (auto _ : state) {
    // The String is created and destroyed inside the loop, so the cost of both is part of the
    // measured time.
    String s = zdb::FloatToSQLText(values[i++ % kCount]);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToSQLText);

void BM_ToCharsFloat15(benchmark::State& state) {
  const auto& values = Doubles();
  size_t i = 0;
  // One buffer serves all iterations, so the peer creates no string object at all.
  char buf[40];
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof(buf), values[i++ % kCount], std::chars_format::general, 15);
    benchmark::DoNotOptimize(r.ptr);
    // r.ptr points into buf and has just been exposed, so this forces the characters to be written
    // to memory in every round.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToCharsFloat15);

void BM_TryTextToFloat(benchmark::State& state) {
  const auto& texts = DoubleTexts();
  size_t i = 0;
  for (auto _ : state) {
    // Reset in each round, so no result carries over from the text before.
    double v = 0;
    bool ok = zdb::TryTextToFloat(texts[i++ % kCount], v);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryTextToFloat);

void BM_FromCharsFloat(benchmark::State& state) {
  const auto& texts = DoubleTextsAscii();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % kCount];
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromCharsFloat);

void BM_DateToText(benchmark::State& state) {
  const auto& values = Timestamps();
  size_t i = 0;
  for (auto _ : state) {
    // The values are positive, so the division rounds down to the day: 63,000,000,000,000 /
    // 86,400,000 gives 729,166. Day numbers stay at or below 766,645 and fit int32_t. The peer
    // does the same division in its loop, so both sides carry its cost.
    String s = zdb::DateToText(static_cast<int32_t>(values[i++ % kCount] / kMsPerDay));
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateToText);

// The peer writes the same date's number: the day number as decimal digits.
void BM_ToCharsDate(benchmark::State& state) {
  const auto& values = Timestamps();
  size_t i = 0;
  char buf[24];
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<int32_t>(values[i++ % kCount] / kMsPerDay));
    benchmark::DoNotOptimize(r.ptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToCharsDate);

void BM_TryTextToDate(benchmark::State& state) {
  std::vector<String> texts;
  // Prepared before the loop and therefore untimed. The library may call a benchmark function
  // several times while it settles the iteration count, and the list is then built again.
  for (int64_t ts : Timestamps()) texts.push_back(zdb::DateToText(static_cast<int32_t>(ts / kMsPerDay)));
  size_t i = 0;
  for (auto _ : state) {
    int32_t v = 0;
    bool ok = zdb::TryTextToDate(texts[i++ % kCount], v);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryTextToDate);

void BM_FromCharsDate(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int64_t ts : Timestamps()) texts.push_back(std::to_string(ts / kMsPerDay));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % kCount];
    int32_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromCharsDate);

void BM_TimestampToText(benchmark::State& state) {
  const auto& values = Timestamps();
  size_t i = 0;
  for (auto _ : state) {
    // The same true is passed when the texts for BM_TryTextToTimestamp are made, so writing and
    // reading are measured on one text form.
    String s = zdb::TimestampToText(true, values[i++ % kCount]);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimestampToText);

void BM_ToCharsTimestamp(benchmark::State& state) {
  const auto& values = Timestamps();
  size_t i = 0;
  // All the timestamps have 14 digits, and 24 characters would hold any int64_t, whose longest
  // text is 20 characters.
  char buf[24];
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof(buf), values[i++ % kCount]);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToCharsTimestamp);

void BM_TryTextToTimestamp(benchmark::State& state) {
  std::vector<String> texts;
  for (int64_t ts : Timestamps()) texts.push_back(zdb::TimestampToText(true, ts));
  size_t i = 0;
  for (auto _ : state) {
    int64_t v = 0;
    bool ok = zdb::TryTextToTimestamp(texts[i++ % kCount], v);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryTextToTimestamp);

void BM_FromCharsTimestamp(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int64_t ts : Timestamps()) texts.push_back(std::to_string(ts));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % kCount];
    // Must be 64 bits wide: from_chars takes its range from this type and would report a 14-digit
    // number as out of range for int32_t.
    int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromCharsTimestamp);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The reporter outlives the run because PrintRatios is called on it afterwards. The names given
  // there must match those registered with BENCHMARK, so renaming a benchmark means changing its
  // pair too.
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The peers convert the bare numbers: lower bounds (see the top of this file).
  reporter.PrintRatios({{"float to SQL text vs to_chars", "BM_FloatToSQLText", "BM_ToCharsFloat15", true},
                        {"SQL text to float vs from_chars", "BM_TryTextToFloat", "BM_FromCharsFloat", true},
                        {"date to text vs to_chars", "BM_DateToText", "BM_ToCharsDate", true},
                        {"text to date vs from_chars", "BM_TryTextToDate", "BM_FromCharsDate", true},
                        {"timestamp to text vs to_chars", "BM_TimestampToText", "BM_ToCharsTimestamp", true},
                        {"text to timestamp vs from_chars", "BM_TryTextToTimestamp", "BM_FromCharsTimestamp", true}});
  return 0;
}
