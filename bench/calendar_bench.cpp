// Calendar arithmetic and message formatting on their hot paths: day-number decoding and encoding (every
// date value read or written as text), the ISO week (the job scheduler), and SubstituteArgs (every raised
// error). Day numbers are compared with the standard library's civil calendar doing the same work.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_report.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"

namespace {

using namespace zdb;

// Day numbers spread over the whole calendar, visited in a scattered order.
constexpr int32_t kStep = 7919;

// 1970-01-01 as a day number; std::chrono counts days from there.
constexpr int32_t kUnixEpochDay = 719163;

// One item per iteration. This gives both sides of a pair an items_per_second counter, which the
// ratio is then taken from.
void Record(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

void BM_DecodeDayNumber(benchmark::State& state) {
  int32_t date = 1;
  int64_t sum = 0;
  for (auto _ : state) {
    int32_t y, m, d;
    DecodeDayNumber(date, y, m, d);
    sum += y + m + d;
    // The wrap keeps date in 1 to MaxDayNumber: a value just past the end comes back as 1 or more,
    // never 0. One subtraction is enough because the step is smaller than the range.
    date += kStep;
    if (date > MaxDayNumber) date -= MaxDayNumber;
  }
  benchmark::DoNotOptimize(sum);
  Record(state);
}
BENCHMARK(BM_DecodeDayNumber);

// Walks through exactly the same day numbers as the engine's benchmark, since start, step and wrap
// are equal.
void BM_DecodeDayNumber_StdChrono(benchmark::State& state) {
  using namespace std::chrono;
  int32_t date = 1;
  int64_t sum = 0;
  for (auto _ : state) {
    // Moves the day number to the library's epoch: 719163 becomes day 0, 1970-01-01, and 1 becomes
    // day -719162, 0001-01-01.
    const year_month_day ymd{sys_days{days{date - kUnixEpochDay}}};
    sum += static_cast<int>(ymd.year()) + static_cast<unsigned>(ymd.month()) + static_cast<unsigned>(ymd.day());
    date += kStep;
    if (date > MaxDayNumber) date -= MaxDayNumber;
  }
  benchmark::DoNotOptimize(sum);
  Record(state);
}
BENCHMARK(BM_DecodeDayNumber_StdChrono);

void BM_EncodeDayNumber(benchmark::State& state) {
  int32_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    int32_t date;
    // Days stop at 28, so every combination is a real date in any month and year. For i = 28 the
    // date is year 29, month 5, day 1.
    EncodeDayNumber(1 + i % 9999, 1 + i % 12, 1 + i % 28, false, date);
    sum += date;
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  Record(state);
}
BENCHMARK(BM_EncodeDayNumber);

void BM_EncodeDayNumber_StdChrono(benchmark::State& state) {
  using namespace std::chrono;
  int32_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    const year_month_day ymd{year{1 + i % 9999}, month{static_cast<unsigned>(1 + i % 12)},
                             day{static_cast<unsigned>(1 + i % 28)}};
    // The validity check belongs to the work compared, though it holds for all these dates. Adding
    // the epoch day brings the result back to the engine's numbering, so 1970-01-01 gives 719163.
    if (ymd.ok()) sum += sys_days{ymd}.time_since_epoch().count() + kUnixEpochDay;
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  Record(state);
}
BENCHMARK(BM_EncodeDayNumber_StdChrono);

// Has no peer here, so it appears in the console table but not among the ratios.
void BM_DateWeekOfYear(benchmark::State& state) {
  int32_t date = 1;
  int64_t sum = 0;
  for (auto _ : state) {
    sum += DateWeekOfYear(date);
    date += kStep;
    if (date > MaxDayNumber) date -= MaxDayNumber;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateWeekOfYear);

// Four short arguments, the common shape of a message. Summing the lengths keeps the built text in
// use.
void BM_SubstituteArgs(benchmark::State& state) {
  const String type = u"table", name = u"Customers", parentType = u"database", parent = u"Shop";
  size_t length = 0;
  for (auto _ : state) {
    const String msg = SubstituteArgs(ZDB_MSG_ALREADY_EXISTS_IN, {type, name, parentType, parent});
    length += msg.size();
  }
  benchmark::DoNotOptimize(length);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubstituteArgs);

// The same call with a 400-character fourth argument, which shows how the cost grows with the
// length of the text put in.
void BM_SubstituteArgs_LongDetail(benchmark::State& state) {
  const String detail(400, u'x');
  size_t length = 0;
  for (auto _ : state) {
    const String msg = SubstituteArgs(ZDB_MSG_COMPILE, {u"trigger", u"12", u"40", detail});
    length += msg.size();
  }
  benchmark::DoNotOptimize(length);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubstituteArgs_LongDetail);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken the flags it knows out of argv, so anything left is a mistake and the
  // program ends before measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The reporter holds its own copies of the runs, so it can print after Shutdown. Only the two
  // day-number pairs have a peer.
  reporter.PrintRatios({{"day number decode vs std::chrono", "BM_DecodeDayNumber", "BM_DecodeDayNumber_StdChrono"},
                        {"day number encode vs std::chrono", "BM_EncodeDayNumber", "BM_EncodeDayNumber_StdChrono"}});
  return 0;
}
