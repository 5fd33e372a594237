// The server's job timer: one tick asks every job of a full container (4096 jobs of all schedule
// kinds) whether it must run now, and the "Jobs" table asks each job for its next run. Absolute
// times: no other engine keeps these schedules.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstartup.h"

namespace {

using namespace zdb;

// Times schedule questions put to jobs at a simulated clock, not the real one. The first benchmark
// walks a container of jobs built once and shared, moving the clock a minute per pass; the second
// asks a single job of its own for its next run, moving it a second. Dates are encoded to day
// numbers here, turned into timestamps, and times of day are added in milliseconds.
int32_t Day(int32_t Year, int32_t Month, int32_t DayOfMonth) {
  int32_t date = 0;
  EncodeDayNumber(Year, Month, DayOfMonth, false, date);
  return date;
}

constexpr int32_t kOneMinute = 60000;

struct Jobs {
  TZDBConfig Config;
  // Borrowed pointers for a fast walk; the configuration's job container owns the jobs.
  std::vector<TZDBJob*> List;

  Jobs() {
    for (int32_t i = 0; i < MaxJobCount; ++i) {
      auto job = std::make_unique<TZDBJob>(&Config);
      const std::string number = std::to_string(i);
      job->SetName(u"Job" + std::u16string(number.begin(), number.end()));
      const int32_t kind = i % 9;
      job->SetRunType(kind);
      job->SetStartDate(Day(2024, 1, 1));
      job->SetEndDate(Day(2026, 12, 31));
      // Starts fall on the hours 0 to 11 and the end is 23:59, so the daily window is never empty.
      job->SetStartTime((i % 12) * 3600000);
      job->SetEndTime(23 * 3600000 + 59 * kOneMinute);
      job->SetInterval(1 + i % 7);
      // Leaves each job four or five weekdays: job 0 loses days 3 and 6, job 2 loses days 1, 4 and
      // 7.
      for (int32_t d = 1; d <= 7; ++d) job->SetDay(d, (i + d) % 3 != 0);
      // Even jobs get the even months and odd jobs the odd ones, so in March only odd jobs have
      // their month set.
      for (int32_t m = 1; m <= 12; ++m) job->SetMonth(m, (i + m) % 2 == 0);
      job->SetDayNumber(1 + i % 31);
      job->SetDayOfMonth(i % 6);
      job->SetDayOfWeek(1 + i % 7);
      // Spreads the last runs over the minutes of 1 March 2025, the day before the tick
      // benchmark's clock starts.
      job->SetLastRun(DateToTimestamp(Day(2025, 3, 1)) + (i % 1440) * int64_t{kOneMinute});
      List.push_back(Config.GetJobs().AddOwned(std::move(job)));
    }
  }
};

Jobs& Shared() {
  // Built on the first call, ahead of the timed loop, and kept when the benchmark function is
  // entered again.
  static Jobs jobs;
  return jobs;
}

void BM_DueTestTickOf4096Jobs(benchmark::State& state) {
  Jobs& jobs = Shared();
  int64_t now = DateToTimestamp(Day(2025, 3, 2)) + 8 * 3600000;
  int64_t due = 0;
  for (auto _ : state) {
    for (TZDBJob* job : jobs.List) due += job->RequiresSchedulingAt(false, now) ? 1 : 0;
    now += kOneMinute;
  }
  benchmark::DoNotOptimize(due);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jobs.List.size()));
}

void BM_NextRunOfAnEveryMinuteJob(benchmark::State& state) {
  TZDBConfig config;
  TZDBJob job(&config);
  job.SetRunType(jrEveryMinutes);
  job.SetInterval(1);
  for (int32_t d = 1; d <= 7; ++d) job.SetDay(d, true);
  job.SetStartDate(Day(2024, 1, 1));
  job.SetEndDate(Day(2026, 12, 31));
  job.SetStartTime(8 * 3600000);
  job.SetEndTime(18 * 3600000);
  job.SetLastRun(DateToTimestamp(Day(2025, 3, 2)) + 9 * 3600000);
  int64_t now = DateToTimestamp(Day(2025, 3, 2)) + 9 * 3600000;
  int64_t sum = 0;
  for (auto _ : state) {
    // Exclusive or uses each result without the signed overflow that adding up large timestamps
    // could reach.
    sum ^= job.NextRunAt(now);
    // After 32,400 steps the clock reaches 18:00, so longer runs also time answers outside the
    // daily window.
    now += 1000;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DueTestTickOf4096Jobs);
BENCHMARK(BM_NextRunOfAnEveryMinuteJob);

}  // namespace

int main(int argc, char** argv) {
  StartupFoundation();
  return zdbbench::RunWithRatios(argc, argv, {});
}
