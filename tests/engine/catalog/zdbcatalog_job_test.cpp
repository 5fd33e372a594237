// Jobs: the due test and the next run of every schedule kind against brute-force models that walk the
// calendar minute by minute (with std::chrono's calendar, not the engine's), across month ends, leap
// days and year ends; the cases the schedule rules single out; the run user (a job never runs as
// anyone else); texts parsed back by the SQL front end; the stream; the configuration's containers.

#include <chrono>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbdate.h"
#include "tests/engine/catalog/catalog_fixture.h"
#include "tests/engine/catalog/catalog_sql_text.h"
#include "tests/engine/catalog/catalog_tables_fixture.h"

namespace {

using namespace zdbtest;
using namespace zdb;
namespace chr = std::chrono;

// The schedule tests compare a job's answers with TModel, which works out the same answers from a
// plain TSchedule. Apply copies that schedule into the job, so both sides start from the same
// settings, and the last run has to be kept equal on both sides as time advances. Dates are engine
// day numbers, times are milliseconds since midnight, and At joins the two into a timestamp in
// which 0 stands for no run at all. The later tests work on a whole configuration with a settable
// clock and check the run user, the generated SQL, the saved stream and the layout of the jobs
// table.
int32_t Day(int32_t Year, int32_t Month, int32_t DayOfMonth) {
  int32_t date = 0;
  EXPECT_TRUE(EncodeDayNumber(Year, Month, DayOfMonth, false, date));
  return date;
}
// Milliseconds since midnight, so Time(8, 30) is (8 * 60 + 30) * 60 * 1000 = 30600000. Nothing is
// range checked here.
int32_t Time(int32_t Hour, int32_t Minute, int32_t Second = 0, int32_t MSecond = 0) {
  return ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSecond;
}
// Timestamps count milliseconds, so a time of day can simply be added to the timestamp of
// midnight.
int64_t At(int32_t Date, int32_t TimeOfDay) { return DateToTimestamp(Date) + TimeOfDay; }
int64_t At(int32_t Year, int32_t Month, int32_t DayOfMonth, int32_t Hour, int32_t Minute) {
  return At(Day(Year, Month, DayOfMonth), Time(Hour, Minute));
}
// Comparing texts instead of raw numbers makes a failed expectation readable. Zero needs its own
// word because it means that there is no run.
std::string Text(int64_t Timestamp) { return Timestamp == 0 ? "none" : ToUtf8(TimestampToText(true, Timestamp)); }

// A clock that shows the engine timestamp it is set to.
class TFixedClock : public platform::TClock {
 public:
  // Read again on each call of Now, so a test moves time by assigning here, even after the clock
  // has been handed to the job list.
  int64_t Value = 0;
  platform::TLocalDateTime Now() const override {
    const TZDBTimestampParts parts = DecodeTimestamp(Value);
    return {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, parts.MSecond};
  }
};

// ---- the model ------------------------------------------------------------------------------------------

// One engine day number anchors the chrono calendar; everything else the model asks of dates comes
// from chrono.
chr::sys_days ChronoDay(int32_t Date) {
  // Computed once, on the first call. The difference to this day number is the count of days since
  // 1970-01-01, which is what sys_days holds.
  static const int32_t epoch = Day(1970, 1, 1);
  return chr::sys_days{chr::days{Date - epoch}};
}

// The plain settings that both the model and, through Apply, the job are given. Days[0] is Monday
// and Months[0] is January. DayOfMonth 0 selects by DayNumber, 1 to 4 select that occurrence of
// DayOfWeek in the month, and 5 selects its last occurrence. StartDate and EndDate default to 0,
// so a caller has to set them or every real day lies past the end.
struct TSchedule {
  int32_t Kind = jrOnce;
  int32_t StartDate = 0, EndDate = 0;
  int32_t StartTime = 0, EndTime = Time(23, 59, 59, 999);
  int32_t Interval = 1;
  std::array<bool, 7> Days{true, true, true, true, true, true, true};
  int32_t DayNumber = 1, DayOfMonth = 0, DayOfWeek = 1;
  std::array<bool, 12> Months{true, true, true, true, true, true, true, true, true, true, true, true};
};

// Holds a reference, not a copy: the schedule must outlive the model, and a later change to the
// schedule changes the model's answers.
struct TModel {
  const TSchedule& S;

  bool Weekday(int32_t Date) const {
    const unsigned iso = chr::weekday{ChronoDay(Date)}.iso_encoding();  // 1 Monday .. 7 Sunday
    return S.Days[iso - 1];
  }
  // Tells whether a date is the month's run day, either by day number or by the nth weekday.
  bool Monthly(int32_t Date) const {
    const chr::year_month_day ymd{ChronoDay(Date)};
    if (!S.Months[static_cast<unsigned>(ymd.month()) - 1]) return false;
    const unsigned day = static_cast<unsigned>(ymd.day());
    if (S.DayOfMonth == 0) {
      const unsigned last = static_cast<unsigned>(chr::year_month_day_last{ymd.year(), chr::month_day_last{ymd.month()}}.day());
      // A day number beyond the month's end falls back to the last day. With DayNumber 31, 30
      // April matches because 30 < 31 and 30 is the last day, while 30 March does not because
      // March ends on the 31st.
      return static_cast<int32_t>(day) == S.DayNumber || (static_cast<int32_t>(day) < S.DayNumber && day == last);
    }
    // DayOfWeek runs from 1 Monday to 7 Sunday, while chrono counts Sunday as 0. The remainder
    // maps 7 to 0 and leaves the others alone.
    const chr::weekday wanted{static_cast<unsigned>(S.DayOfWeek % 7)};
    if (chr::weekday{ChronoDay(Date)} != wanted) return false;
    if (S.DayOfMonth == 5) {
      // The last occurrence can be the fourth or the fifth in the month, so it is asked of the
      // calendar and not derived from the division below.
      const chr::sys_days last{chr::year_month_weekday_last{ymd.year(), ymd.month(), chr::weekday_last{wanted}}};
      return last == ChronoDay(Date);
    }
    // Days 1 to 7 hold the first occurrence of a weekday, 8 to 14 the second, and so on: the 9th
    // gives (9 - 1) / 7 + 1 = 2.
    return (day - 1) / 7 + 1 == static_cast<unsigned>(S.DayOfMonth);
  }

  // Answers whether a run should start at Now, given the last run or 0. It changes nothing, so the
  // caller has to carry the new last run into the next question.
  bool Due(int64_t Now, int64_t Last) const {
    const int32_t today = TimestampToDate(Now);
    const int32_t t = TimestampToTime(Now);
    // Dates and times are inclusive at both ends, and the window is checked before the kind, so no
    // kind can be due outside it.
    if (today < S.StartDate || today > S.EndDate || t < S.StartTime || t > S.EndTime) return false;
    const chr::hh_mm_ss<chr::milliseconds> now{chr::milliseconds{t}};
    const chr::hh_mm_ss<chr::milliseconds> last{chr::milliseconds{Last != 0 ? TimestampToTime(Last) : 0}};
    // A job that has not run gets day 0. The distance to today is then huge, which makes the
    // interval kinds due at their first allowed moment without a special case.
    const int32_t lastDay = Last != 0 ? TimestampToDate(Last) : 0;
    const int64_t hour = now.hours().count(), minute = now.minutes().count();
    const int64_t lastHour = last.hours().count(), lastMinute = last.minutes().count();
    const int64_t startMinute = chr::hh_mm_ss<chr::milliseconds>{chr::milliseconds{S.StartTime}}.minutes().count();
    switch (S.Kind) {
      case jrOnce: return Last == 0;
      case jrDaily:
      // Weekly is judged just like daily: due on each chosen weekday, at most once per date. The
      // comparison is by date, so a run at 23:50 does not hold back one at 00:00 on the next
      // chosen day.
      case jrWeekly: return Weekday(today) && lastDay < today;
      case jrMonthly: return Monthly(today) && lastDay < today;
      // Whole dates are counted, not spans of 24 hours: with an interval of 2, a run late on the
      // 10th allows one from the first minute of the window on the 12th.
      case jrEveryDays: return today - lastDay >= S.Interval;
      case jrEveryWeeks: return Weekday(today) && today - lastDay >= 7 * S.Interval;
      case jrHourly:
      case jrEveryHours: {
        // Hours counted across days: the last run's hour plus n, on the clock of today.
        if (!Weekday(today) || minute < startMinute || lastDay > today) return false;
        const int64_t n = S.Kind == jrHourly ? 1 : S.Interval;
        // With every 5 hours and a last run at 20:00, the next day at 01:00 gives 24 + 1 = 25 >=
        // 20 + 5, so it is due, while 00:00 gives 24 and is not. The minutes of the last run do
        // not count, just its hour.
        return 24 * (today - lastDay) + hour >= lastHour + n;
      }
      case jrEveryMinutes: {
        if (!Weekday(today) || lastDay > today) return false;
        // Seconds are dropped on both sides. For a last run at 23:58 and now 00:03 on the next day
        // this is 1440 + 0 + 3 - (23 * 60 + 58) = 5.
        const int64_t minutes = 1440LL * (today - lastDay) + 60 * hour + minute - (60 * lastHour + lastMinute);
        return minutes >= S.Interval;
      }
      // A server start job lands here: it is not due by the clock, and the tests ask for it
      // through the other value of the job's first argument.
      default: return false;
    }
  }

  // The next run as a minute-by-minute walk from the first candidate: the first minute in the time
  // window of a qualifying day; on the day of the last run, the hourly kinds step from the first
  // candidate by n hours (at the start minute) and the minutes kind by n minutes.
  int64_t Next(int64_t Now, int64_t Last) const {
    // The end time carries 999 milliseconds, so it is cut to whole seconds first; otherwise a
    // window from 08:00 to 08:00 would look one second long. The comparison with jrServerStart,
    // like the one with jrHourly below, depends on the numeric order of the kinds.
    if (S.StartTime >= S.EndTime / 1000 * 1000 || S.Kind >= jrServerStart || (S.Kind == jrOnce && Last != 0)) return 0;
    // The search starts at the later of the two, so a Now that lies before the last run cannot
    // yield a time before that run.
    const int64_t base = std::max(Now, Last);
    // Before the start date the search begins at the opening of the first day. Later it begins at
    // the current time, or at the opening if that is still to come. A time after the window's end
    // is left for the loop to move on.
    const int64_t first = TimestampToDate(base) < S.StartDate
                              ? At(S.StartDate, S.StartTime)
                              : At(TimestampToDate(base), std::max(S.StartTime, TimestampToTime(base)));
    const int32_t lastDay = Last != 0 ? TimestampToDate(Last) : 0;
    const int64_t lastTime = Last != 0 ? TimestampToTime(Last) : 0;
    const int64_t n = S.Kind == jrHourly ? 1 : S.Interval;
    for (int64_t u = first; TimestampToDate(u) <= S.EndDate;) {
      const int32_t d = TimestampToDate(u);
      const int32_t t = TimestampToTime(u);
      bool dayOK = true;
      switch (S.Kind) {
        case jrOnce: break;
        case jrMonthly: dayOK = Monthly(d); break;
        // Strictly greater, unlike the >= in Due, so the date shown is one day later than the
        // first date on which the job is due. With no last run, lastDay is 0 and any current date
        // passes.
        case jrEveryDays: dayOK = d > lastDay + n; break;
        case jrEveryWeeks: dayOK = Weekday(d) && d > lastDay + 7 * n; break;
        default: dayOK = Weekday(d); break;
      }
      // A day that does not qualify, or whose window has closed, is skipped as a whole. Restarting
      // at StartTime also drops any odd minutes that came from Now.
      if (!dayOK || t > S.EndTime) {
        u = At(d + 1, S.StartTime);
        continue;
      }
      // Stepping past midnight lands at 00:00, which may lie before the window opens; such minutes
      // are walked over without being offered.
      if (t >= S.StartTime) {
        // Kinds ordered before jrHourly take the first minute found. The others do so too once the
        // day of the last run is behind them, because their step rule below applies to that day
        // alone.
        if (S.Kind < jrHourly || d > lastDay) return u;
        const int64_t sinceFirst = (u - first) / MSecsPerMinute;
        if (S.Kind == jrEveryMinutes) {
          const bool onStep = sinceFirst % n == 0;
          // With every 5 minutes, a last run at 09:00 and now 09:02, the steps are 09:02 and
          // 09:07. The first fails because 2 < 0 + 5, the second passes because 7 >= 5, so the
          // answer is 09:07. In a later hour than the last run, the first step is accepted
          // whatever its minute.
          if (onStep && (lastTime / MSecsPerHour < t / MSecsPerHour || (t / MSecsPerMinute) % 60 >= (lastTime / MSecsPerMinute) % 60 + n))
            return u;
        } else {
          // Counted between clock hours, not elapsed time: from 10:10 to 13:20 is 3.
          const int64_t hours = t / MSecsPerHour - TimestampToTime(first) / MSecsPerHour;
          // The first candidate counts as a step even off the start minute; later ones must fall
          // on the start minute, a multiple of n hours on.
          const bool onStep = u == first || (hours > 0 && hours % n == 0 && (t / MSecsPerMinute) % 60 ==
                                                                                (S.StartTime / MSecsPerMinute) % 60 &&
                                               t % MSecsPerMinute == 0);
          // For every 3 hours from 09:20, last run 09:00 and now 10:10: the candidate 10:10 fails
          // because 10 < 9 + 3, and 13:20 is the next step and passes with 13 >= 12.
          if (onStep && t / MSecsPerHour >= lastTime / MSecsPerHour + n) return u;
        }
      }
      u += MSecsPerMinute;
    }
    // The end date was passed without a match, so there is no next run.
    return 0;
  }
};

// Copies the schedule alone. The job's last run, name and run user stay as they were, so a test
// that reuses a job has to set the last run itself.
void Apply(TZDBJob& Job, const TSchedule& S) {
  Job.SetRunType(S.Kind);
  Job.SetStartDate(S.StartDate);
  Job.SetEndDate(S.EndDate);
  Job.SetStartTime(S.StartTime);
  Job.SetEndTime(S.EndTime);
  Job.SetInterval(S.Interval);
  // The job numbers weekdays and months from 1, the arrays from 0.
  for (int32_t i = 0; i < 7; ++i) Job.SetDay(i + 1, S.Days[static_cast<size_t>(i)]);
  for (int32_t i = 0; i < 12; ++i) Job.SetMonth(i + 1, S.Months[static_cast<size_t>(i)]);
  Job.SetDayNumber(S.DayNumber);
  Job.SetDayOfMonth(S.DayOfMonth);
  Job.SetDayOfWeek(S.DayOfWeek);
}

// Schedules of every kind, some with a narrow time window or chosen weekdays.
std::vector<TSchedule> Schedules(int32_t From, int32_t To) {
  std::vector<TSchedule> list;
  // Each schedule starts from the defaults with the date range filled in, and Adjust then changes
  // just what the case is about.
  auto add = [&](int32_t Kind, auto&& Adjust) {
    TSchedule s;
    s.Kind = Kind;
    s.StartDate = From;
    s.EndDate = To;
    Adjust(s);
    list.push_back(s);
  };
  auto none = [](TSchedule&) {};
  auto office = [](TSchedule& s) {
    s.StartTime = Time(8, 30);
    s.EndTime = Time(17, 0, 0, 999);
    s.Days = {true, false, true, false, true, false, false};
  };
  add(jrOnce, none);
  add(jrOnce, office);
  add(jrDaily, none);
  add(jrDaily, office);
  add(jrWeekly, office);
  add(jrMonthly, [](TSchedule& s) { s.DayNumber = 31; });
  add(jrMonthly, [](TSchedule& s) { s.DayNumber = 29; s.StartTime = Time(22, 0); });
  // The last Friday of the month; 28 April 2023 is one, and it is the first day of the April
  // window.
  add(jrMonthly, [](TSchedule& s) { s.DayOfMonth = 5; s.DayOfWeek = 5; });
  // The first Wednesday, in January and March alone. The empty braces switch all months off before
  // two are switched on again.
  add(jrMonthly, [](TSchedule& s) { s.DayOfMonth = 1; s.DayOfWeek = 3; s.Months = {}; s.Months[0] = s.Months[2] = true; });
  add(jrEveryDays, [](TSchedule& s) { s.Interval = 2; });
  add(jrEveryDays, [](TSchedule& s) { s.Interval = 1; s.StartTime = Time(23, 0); });
  add(jrEveryWeeks, [](TSchedule& s) { s.Interval = 1; s.Days = {false, false, false, false, false, true, true}; });
  add(jrHourly, none);
  add(jrHourly, [](TSchedule& s) { s.StartTime = Time(6, 45); s.EndTime = Time(20, 0, 0, 999); });
  // Five does not divide 24, so the hours drift from day to day: 00, 05, 10, 15, 20, then 01 on
  // the following day.
  add(jrEveryHours, [](TSchedule& s) { s.Interval = 5; });
  add(jrEveryHours, [](TSchedule& s) { s.Interval = 3; s.StartTime = Time(9, 20); s.Days = {true, true, true, true, true, false, false}; });
  add(jrEveryMinutes, [](TSchedule& s) { s.Interval = 5; });
  // The window holds two runs, 23:10 and 23:55. The step after that crosses midnight and has to
  // wait for the next opening at 23:10.
  add(jrEveryMinutes, [](TSchedule& s) { s.Interval = 45; s.StartTime = Time(23, 10); });
  add(jrEveryMinutes, [](TSchedule& s) { s.Interval = 7; s.StartTime = Time(0, 30); s.EndTime = Time(23, 58, 0, 999); });
  add(jrServerStart, none);
  return list;
}

// Both dates are inclusive and become the start and end date of each schedule.
struct TWindow {
  const char* Name;
  int32_t From, To;
};

std::vector<TWindow> Windows() {
  return {{"month end of April", Day(2023, 4, 28), Day(2023, 5, 2)},
          {"leap day", Day(2024, 2, 27), Day(2024, 3, 2)},
          {"common February", Day(2023, 2, 26), Day(2023, 3, 1)},
          {"year end", Day(2023, 12, 30), Day(2024, 1, 2)},
          {"first Wednesday of March", Day(2023, 2, 28), Day(2023, 3, 3)}};
}

TEST(CatalogJobSchedule, DueTestMatchesTheMinuteModelAcrossMonthAndYearEnds) {
  TZDBConfig config;
  for (const TWindow& w : Windows()) {
    for (const TSchedule& s : Schedules(w.From, w.To)) {
      SCOPED_TRACE(std::string(w.Name) + ", kind " + std::to_string(s.Kind));
      TZDBJob job(&config);
      Apply(job, s);
      const TModel model{s};
      int64_t last = 0;
      // Counts the due minutes, so that the check after the loop can tell real agreement from two
      // sides that both stay silent.
      int32_t runs = 0;
      // The server asks every minute and a due job runs at once; a day before the window starts too.
      for (int64_t now = At(w.From - 1, 0); now < At(w.To + 1, 0); now += MSecsPerMinute) {
        const bool expected = model.Due(now, last);
        ASSERT_EQ(job.RequiresSchedulingAt(false, now), expected) << Text(now) << " last " << Text(last);
        // The run is recorded on both sides at once. If just one of them learned of it, the next
        // minute would already compare different histories.
        if (expected) {
          last = now;
          job.SetLastRun(now);
          ++runs;
        }
        // The same minute is asked again as a server start. That must be answered yes for the
        // server start kind on each day of its date range and no for the other kinds.
        ASSERT_EQ(job.RequiresSchedulingAt(true, now), s.Kind == jrServerStart && TimestampToDate(now) >= w.From &&
                                                           TimestampToDate(now) <= w.To);
      }
      // These kinds have at least one run in each window. Others may rightly have none: the
      // weekend schedule finds no weekend between 28 February and 3 March 2023.
      if (s.Kind == jrOnce || s.Kind == jrEveryDays || s.Kind == jrHourly || s.Kind == jrEveryMinutes) {
        EXPECT_GT(runs, 0);
      }
    }
  }
}

TEST(CatalogJobSchedule, NextRunMatchesTheMinuteModelAcrossMonthAndYearEnds) {
  TZDBConfig config;
  for (const TWindow& w : Windows()) {
    for (const TSchedule& s : Schedules(w.From, w.To)) {
      SCOPED_TRACE(std::string(w.Name) + ", kind " + std::to_string(s.Kind));
      TZDBJob job(&config);
      Apply(job, s);
      const TModel model{s};
      // No run yet, a run just before midnight, one on a full hour and one in the last minute of
      // an hour: the places where hour and minute arithmetic changes over.
      const int64_t lasts[] = {0, At(w.From, Time(23, 58)), At(w.From + 1, Time(9, 0)), At(w.From + 1, Time(16, 59))};
      for (int64_t last : lasts) {
        job.SetLastRun(last);
        // Steps of 37 minutes share no factor with 60, so the probes move through different
        // minutes of the hour. Early probes lie before the last run, which exercises the rule that
        // the later of the two counts.
        for (int64_t now = At(w.From - 1, Time(12, 0)); now < At(w.To + 1, 0); now += 37 * MSecsPerMinute)
          ASSERT_EQ(Text(job.NextRunAt(now)), Text(model.Next(now, last))) << "now " << Text(now) << " last " << Text(last);
      }
    }
  }
}

TEST(CatalogJobSchedule, TheCasesTheRulesSingleOut) {
  TZDBConfig config;
  TZDBJob job(&config);
  job.SetName(u"Month End");
  TSchedule s;
  s.StartDate = Day(2000, 1, 1);
  s.EndDate = Day(2099, 12, 31);

  // Monthly on day 31: 30 April, 28 or 29 February, 31 March; not 30 March.
  s.Kind = jrMonthly;
  s.DayNumber = 31;
  Apply(job, s);
  // The job has no last run and asking does not record one, so the dates can be out of order and
  // each is judged by itself.
  for (auto [date, due] : {std::pair{Day(2023, 4, 30), true}, {Day(2023, 2, 28), true}, {Day(2024, 2, 28), false},
                           {Day(2024, 2, 29), true}, {Day(2023, 3, 31), true}, {Day(2023, 3, 30), false}})
    EXPECT_EQ(job.RequiresSchedulingAt(false, At(date, Time(12, 0))), due) << ToUtf8(DateToText(date));
  // The setter accepts the value, and it is Validate that refuses it. Zero, below, covers the
  // other end of the range.
  s.DayNumber = 32;
  Apply(job, s);
  EXPECT_EQ(MetadataDetail([&] { job.Validate(); }), "Day number for month must be between 1 and 31");
  s.DayNumber = 0;
  Apply(job, s);
  EXPECT_EQ(MetadataDetail([&] { job.Validate(); }), "Day number for month must be between 1 and 31");
  s.DayNumber = 31;
  Apply(job, s);
  EXPECT_EQ(MetadataDetail([&] { job.Validate(); }), "");

  // The second Tuesday of May 2023 is the 9th; no other day of May qualifies.
  s.DayOfMonth = 2;
  // DayNumber is still 31 from above; it has no say once DayOfMonth is not 0.
  s.DayOfWeek = 2;
  Apply(job, s);
  for (int32_t day = 1; day <= 31; ++day)
    EXPECT_EQ(job.RequiresSchedulingAt(false, At(2023, 5, day, 10, 0)), day == 9) << day;

  // Every 2 days, last run on the 10th: due on the 12th, while the next run shown on the 10th is the 13th.
  s = TSchedule{};
  // The fresh schedule cleared the dates as well, so they have to be set again before it is
  // applied.
  s.StartDate = Day(2000, 1, 1);
  s.EndDate = Day(2099, 12, 31);
  s.Kind = jrEveryDays;
  s.Interval = 2;
  Apply(job, s);
  job.SetLastRun(At(2023, 5, 10, 8, 0));
  EXPECT_FALSE(job.RequiresSchedulingAt(false, At(2023, 5, 11, 8, 0)));
  EXPECT_TRUE(job.RequiresSchedulingAt(false, At(2023, 5, 12, 0, 0)));
  EXPECT_EQ(Text(job.NextRunAt(At(2023, 5, 10, 9, 0))), Text(At(2023, 5, 13, 0, 0)));

  // Every 5 minutes, last run at 23:58: not due at 00:01, due from 00:03.
  s.Kind = jrEveryMinutes;
  s.Interval = 5;
  Apply(job, s);
  job.SetLastRun(At(2023, 12, 31, 23, 58));
  EXPECT_FALSE(job.RequiresSchedulingAt(false, At(2024, 1, 1, 0, 1)));
  EXPECT_FALSE(job.RequiresSchedulingAt(false, At(2024, 1, 1, 0, 2)));
  EXPECT_TRUE(job.RequiresSchedulingAt(false, At(2024, 1, 1, 0, 3)));
  // Due is "at least the interval", not "exactly": a server that misses 00:03 still starts the job
  // a minute later.
  EXPECT_TRUE(job.RequiresSchedulingAt(false, At(2024, 1, 1, 0, 4)));

  // A time window that is empty (BETWEEN TIME '08:00' AND TIME '08:00') or reversed never has a next run.
  for (int32_t end : {Time(8, 0), Time(7, 0), Time(7, 59, 59)}) {
    job.SetStartTime(Time(8, 0));
    // The setter raises the end to the last millisecond of its second, so 08:00 is kept as
    // 08:00:00.999. The window must still count as empty.
    job.SetEndTime(end);
    EXPECT_EQ(job.NextRunAt(At(2023, 5, 10, 6, 0)), 0);
  }
}

// A step past midnight used to give a time of the next day before the window's start.
TEST(CatalogJobSchedule, NextRunNeverFallsOutsideTheTimeWindow) {
  TZDBConfig config;
  TZDBJob job(&config);
  TSchedule s;
  s.StartDate = Day(2023, 1, 1);
  s.EndDate = Day(2023, 12, 31);
  s.StartTime = Time(8, 0);
  struct TCase {
    int32_t Kind, Interval;
  } cases[] = {{jrEveryMinutes, 5}, {jrEveryHours, 3}, {jrHourly, 1}};
  for (const TCase& c : cases) {
    s.Kind = c.Interval == 1 ? jrHourly : c.Kind;
    s.Interval = c.Interval;
    Apply(job, s);
    // Two minutes before midnight a step of 5 minutes, 1 hour or 3 hours leads into the next day,
    // before the window opens at 08:00.
    job.SetLastRun(At(2023, 6, 1, 23, 58));
    const int64_t next = job.NextRunAt(At(2023, 6, 1, 23, 59));
    EXPECT_EQ(Text(next), Text(At(2023, 6, 2, 8, 0))) << c.Kind;
    // The time shown must also be one at which the due test says yes, or the job would be
    // announced for a moment at which it does not start.
    EXPECT_TRUE(job.RequiresSchedulingAt(false, next)) << c.Kind;
  }
}

// ---- times, setters, texts ----------------------------------------------------------------------------

TEST(CatalogJob, SettersKeepWindowTimesWholeAndIgnoreCategoryCase) {
  TZDBConfig config;
  auto created = std::make_unique<TZDBJob>(&config);
  created->SetName(u"Tidy");
  // The list takes ownership; the raw pointer stays usable for as long as the job remains in the
  // configuration.
  TZDBJob* job = config.GetJobs().AddOwned(std::move(created));
  // The start is cut to the whole second and the end is filled up to .999, so a window that ends
  // at 17:00:00 includes that entire second.
  job->SetStartTime(Time(8, 30, 15, 123));
  job->SetEndTime(Time(17, 0, 0, 0));
  EXPECT_EQ(job->GetStartTime(), Time(8, 30, 15, 0));
  EXPECT_EQ(job->GetEndTime(), Time(17, 0, 0, 999));
  job->SetRunCategory(u"Nightly");
  // Cleared here so that the flag reports on the following calls alone.
  config.SetModified(false);
  // Differs from the stored category in case and trailing blanks, which counts as no change; the
  // first spelling is kept.
  job->SetRunCategory(u"NIGHTLY  ");
  // Five milliseconds past 17:00:00 becomes 17:00:00.999, the value already stored, so this is no
  // change either.
  job->SetEndTime(Time(17, 0, 0, 5));
  // Weekday 8 and month 0 lie outside the ranges 1 to 7 and 1 to 12 and are ignored without
  // marking the configuration as modified.
  job->SetDay(8, true);
  job->SetMonth(0, true);
  EXPECT_FALSE(config.GetModified());
  EXPECT_EQ(job->GetRunCategory(), u"Nightly");
  // The counterpart: a real change must set the flag, which shows that the job reports to this
  // configuration.
  job->SetInterval(3);
  EXPECT_TRUE(config.GetModified());
  EXPECT_EQ(job->GetRoutineVersion(), config.GetVersion());
}

TEST(CatalogJob, ScheduleWordingAndTheCreateTextParseBack) {
  TZDBConfig config;
  TZDBJob job(&config);
  job.SetName(u"Night Work");
  job.SetRunUser(config.GetAdminUser());
  job.SetStartDate(Day(2023, 1, 1));
  job.SetEndDate(Day(2023, 12, 31));
  job.SetStartTime(Time(8, 0));
  job.SetEndTime(Time(17, 30));
  // The header line of the definition does not appear in the created text, which writes its own
  // from the job's properties, and the blank lines after END are trimmed.
  job.SetDefinitionText(u"JOB \"Night Work\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = 1;\r\nEND\r\n\r\n");
  struct TCase {
    std::function<void(TZDBJob&)> Set;
    const char* Wording;
  };
  auto days = [](std::initializer_list<int32_t> Chosen) {
    // The initializer_list is captured without its elements, which live just until the end of the
    // full expression. The returned function therefore has to be called at once, as in days({1, 3,
    // 5})(j), and not be stored.
    return [Chosen](TZDBJob& j) {
      for (int32_t d = 1; d <= 7; ++d) j.SetDay(d, false);
      for (int32_t d : Chosen) j.SetDay(d, true);
    };
  };
  auto months = [](TZDBJob& j, std::initializer_list<int32_t> Chosen) {
    for (int32_t m = 1; m <= 12; ++m) j.SetMonth(m, false);
    for (int32_t m : Chosen) j.SetMonth(m, true);
  };
  // All cases share one job and settings carry over from one to the next, so each case sets
  // whatever its wording depends on.
  const TCase cases[] = {
      {[](TZDBJob& j) { j.SetRunType(jrOnce); }, "ONCE"},
      {[&](TZDBJob& j) { j.SetRunType(jrDaily); days({1, 3, 5})(j); }, "DAILY ON MON, WED, FRI"},
      {[&](TZDBJob& j) { j.SetRunType(jrWeekly); days({7})(j); }, "WEEKLY ON SUN"},
      {[&](TZDBJob& j) {
         j.SetRunType(jrMonthly);
         j.SetDayOfMonth(5);
         j.SetDayOfWeek(5);
         months(j, {1, 7});
       },
       "MONTHLY ON LAST FRI OF JAN, JUL"},
      {[&](TZDBJob& j) {
         j.SetRunType(jrMonthly);
         // Needed because the case before left 5 here, which would still word the schedule as the
         // last Friday.
         j.SetDayOfMonth(0);
         j.SetDayNumber(15);
         months(j, {3});
       },
       "MONTHLY ON DAY 15 OF MAR"},
      {[](TZDBJob& j) { j.SetRunType(jrEveryDays); j.SetInterval(3); }, "EVERY 3 DAYS"},
      {[&](TZDBJob& j) { j.SetRunType(jrEveryWeeks); j.SetInterval(2); days({2, 4})(j); }, "EVERY 2 WEEKS ON TUE, THU"},
      {[&](TZDBJob& j) { j.SetRunType(jrHourly); days({1, 2, 3, 4, 5, 6, 7})(j); }, "HOURLY ON MON, TUE, WED, THU, FRI, SAT, SUN"},
      {[&](TZDBJob& j) { j.SetRunType(jrEveryHours); j.SetInterval(4); days({6})(j); }, "EVERY 4 HOURS ON SAT"},
      {[&](TZDBJob& j) { j.SetRunType(jrEveryMinutes); j.SetInterval(15); days({1})(j); }, "EVERY 15 MINUTES ON MON"},
      {[](TZDBJob& j) { j.SetRunType(jrServerStart); }, "AT SERVER START"},
  };
  for (const TCase& c : cases) {
    c.Set(job);
    const String text = job.GetCreateSQL(false, false, false);
    EXPECT_EQ(ToUtf8(text), std::string("CREATE JOB \"Night Work\"\r\nRUN AS \"Administrator\"\r\n"
                                        "FROM DATE '2023-01-01' TO DATE '2023-12-31'\r\n") +
                                c.Wording +
                                "\r\nBETWEEN TIME '08:00' AND TIME '17:30:00.999'\r\n"
                                "BEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = 1;\r\nEND\r\nVERSION 1.00");
    // The exact text is not enough: it must also be accepted by the parser.
    EXPECT_TRUE(StatementRoundTrips(text)) << c.Wording;
  }
  job.SetRunCategory(u"night's");
  job.SetDescription(u"Cleans up  \r\n");
  job.SetAttributes(u"x=1");
  // Raw currency values carry four decimals, so 20000 is 2.00, as the expected text shows.
  job.SetUserVersion(Currency::FromRaw(20000));
  const String full = job.GetCreateSQL(false, false, false);
  // The quote in the category is doubled inside the literal. The description, checked next, loses
  // its trailing blanks and line end.
  EXPECT_NE(full.find(u"\r\nCATEGORY 'night''s'\r\nBEGIN"), String::npos) << ToUtf8(full);
  EXPECT_NE(full.find(u"END\r\nDESCRIPTION 'Cleans up'\r\nVERSION 2.00\r\nATTRIBUTES 'x=1'"), String::npos) << ToUtf8(full);
  EXPECT_TRUE(StatementRoundTrips(full));
  EXPECT_EQ(ToUtf8(job.GetDropSQL(false, false)), "DROP JOB \"Night Work\"");
  EXPECT_TRUE(StatementRoundTrips(job.GetDropSQL(false, false)));
  job.SetDayOfMonth(5);
  job.SetDayOfWeek(5);
  // The names can be read although the job is still of the server start kind from the last case.
  EXPECT_EQ(ToUtf8(job.GetDayOfMonthName()), "Last Fri");
  job.SetDayOfMonth(2);
  job.SetDayOfWeek(2);
  EXPECT_EQ(ToUtf8(job.GetDayOfMonthName()), "Second Tue");
}

// ---- the run user --------------------------------------------------------------------------------------

struct TJobConfigFixture {
  TZDBConfig Config;
  TFixedClock Clock;
  TZDBUser* Clerk;
  TZDBJob* Job;
  std::vector<std::u16string> Missing;

  TJobConfigFixture() {
    auto clerk = std::make_unique<TZDBUser>(&Config);
    clerk->SetName(u"Clerk");
    clerk->SetPassword(u"pw");
    Clerk = Config.GetUsers().AddOwned(std::move(clerk));
    Config.GetJobs().SetClock(&Clock);
    // The handler captures this, so a fixture must stay where it was built and must not be copied
    // or moved.
    Config.GetJobs().OnRunUserMissing = [this](TZDBJob* Job) { Missing.push_back(Job->GetName()); };
    auto job = std::make_unique<TZDBJob>(&Config);
    job->SetName(u"Tally");
    job->SetRunType(jrEveryMinutes);
    job->SetInterval(1);
    // Weekdays are switched on one by one, because a minutes job is due on chosen weekdays alone.
    for (int32_t d = 1; d <= 7; ++d) job->SetDay(d, true);
    job->SetStartDate(Day(2023, 1, 1));
    job->SetEndDate(Day(2023, 12, 31));
    job->SetEndTime(Time(23, 59));
    job->SetRunUser(Clerk);
    Job = Config.GetJobs().AddOwned(std::move(job));
    Clock.Value = At(2023, 6, 1, 12, 0);
  }
};

TEST(CatalogJobRunUser, AJobRunsOnlyAsTheUserItNames) {
  TJobConfigFixture f;
  EXPECT_TRUE(f.Job->RequiresScheduling(false));
  EXPECT_EQ(f.Job->GetRunUser(), f.Clerk);
  // With no last run the current minute itself is the next run.
  EXPECT_EQ(Text(f.Job->NextRun()), Text(At(2023, 6, 1, 12, 0)));

  // A name nobody has: the job is due but does not run, is marked, and the event fires once.
  auto ghost = std::make_unique<TZDBJob>(&f.Config);
  // Takes over the schedule and the run user from the first job, so the new name and user are what
  // sets the two jobs apart.
  ghost->Assign(*f.Job, false);
  ghost->SetName(u"Ghost");
  TZDBJob* job = f.Config.GetJobs().AddOwned(std::move(ghost));
  auto stranger = std::make_unique<TZDBUser>(&f.Config);
  stranger->SetName(u"Stranger");
  // This user is not added to the configuration, so its name cannot be found there later.
  job->SetRunUser(stranger.get());
  stranger.reset();
  // The user object is gone by now. Clearing the dependencies comes before GetRunUser so that the
  // job looks for the user by name and finds none.
  job->ClearDependencies();
  EXPECT_EQ(job->GetRunUser(), nullptr);
  EXPECT_FALSE(job->RequiresScheduling(false));
  EXPECT_TRUE(job->GetRunUserMissing());
  // Asked a second time on purpose: the answer stays no, and the list below must still hold a
  // single entry.
  EXPECT_FALSE(job->RequiresScheduling(false));
  EXPECT_EQ(f.Missing, (std::vector<std::u16string>{u"Ghost"}));
  // The text keeps the name it was given, so a re-created job does not run as anyone else either.
  EXPECT_NE(job->GetCreateSQL(false, false, false).find(u"RUN AS \"Stranger\""), String::npos);
}

TEST(CatalogJobRunUser, TheNamedUserCannotBeDroppedAndARenameFollows) {
  TJobConfigFixture f;
  // The session layer reads a database's catalog when asked; here every catalog is empty.
  f.Config.OnBeginReadCatalog = [&f](TZDBDatabaseContainer* database) {
    if (database->GetCatalog() == nullptr) database->SetCatalog(std::make_unique<TZDBConfigObject>(&f.Config));
  };
  f.Config.OnBeginUpdateCatalog = f.Config.OnBeginReadCatalog;
  // Runs at once and returns the caught exception. If nothing is thrown, it returns code 0, which
  // fails the check for 201.
  const EZDBException refused = [&] {
    try {
      f.Clerk->CheckDependencies(u"dropped");
    } catch (const EZDBException& e) {
      return e;
    }
    return EZDBException(0, u"");
  }();
  EXPECT_EQ(refused.GetErrorCode(), 201);
  EXPECT_EQ(ToUtf8(refused.GetErrorMsg()), "The user Clerk cannot be dropped because it is still referenced by the job Tally");
  // Another user can go.
  EXPECT_EQ(ErrorCode([&] { f.Config.GetAdminUser()->CheckDependencies(u"dropped"); }), 0);

  // References are changed while the user still has the old name, and the user is renamed
  // afterwards. The job's stored name must have followed.
  f.Clerk->AlterReferences(u"Teller");
  f.Clerk->SetName(u"Teller");
  EXPECT_EQ(f.Job->GetRunUserName(), u"Teller");
  // Forces a new lookup, so the next check shows that the stored name leads to the renamed user
  // and not just that an old pointer survived.
  f.Job->ClearDependencies();
  EXPECT_EQ(f.Job->GetRunUser(), f.Clerk);

  // Were the user's references dropped anyway, the job would name nobody and stop running.
  f.Clerk->DropReferences();
  EXPECT_EQ(f.Job->GetRunUserName(), u"");
  EXPECT_EQ(f.Job->GetRunUser(), nullptr);
  EXPECT_FALSE(f.Job->RequiresScheduling(false));
  EXPECT_TRUE(f.Job->GetRunUserMissing());
}

// ---- stream and containers ---------------------------------------------------------------------------

TEST(CatalogJob, StreamRoundTripOlderStreamsAndTheConfigurationsContainers) {
  TJobConfigFixture f;
  f.Job->SetRunCategory(u"Nightly");
  f.Job->SetLastRun(At(2023, 5, 31, 23, 0));
  f.Job->SetDefinitionText(u"JOB \"Tally\"\r\nBEGIN\r\nEND");
  f.Job->SetLockSlot(3);
  f.Job->SetAttributes(u"a");
  auto migrator = std::make_unique<TZDBMigrator>(&f.Config);
  migrator->SetName(u"FromOld");
  f.Config.GetMigrators().AddOwned(std::move(migrator));

  TZDBMemoryStream stream(csUnicode);
  f.Config.Save(stream, false);
  // Saving leaves the position behind the last byte written, so it goes back to the start before
  // loading.
  stream.SetPosition(0);
  TZDBConfig copy;
  copy.Load(stream);
  ASSERT_EQ(copy.GetJobs().GetCount(), 1);
  TZDBJob* loaded = copy.GetJobs().GetJob(0);
  EXPECT_TRUE(loaded->Compare(*f.Job, true));
  EXPECT_EQ(loaded->GetLastRun(), f.Job->GetLastRun());
  EXPECT_EQ(loaded->GetLockSlot(), 3);
  EXPECT_EQ(loaded->GetAttributes(), u"a");
  EXPECT_EQ(loaded->GetRoutineVersion(), f.Job->GetRoutineVersion());
  ASSERT_EQ(copy.GetMigrators().GetCount(), 1);
  EXPECT_EQ(copy.GetMigrators().GetMigrator(0)->GetName(), u"FromOld");
  TZDBMemoryStream again(csUnicode);
  copy.Save(again, false);
  // Saving the loaded copy must give the same bytes, which also covers stored values that the
  // single checks do not name.
  EXPECT_EQ(Bytes(again), Bytes(stream));

  // A daily job stored without weekdays runs on every day.
  TZDBJob daily(&f.Config);
  daily.SetRunType(jrDaily);
  TZDBMemoryStream old(csUnicode);
  daily.Save(old, false);
  old.SetPosition(0);
  TZDBJob read(&f.Config);
  read.Load(old);
  EXPECT_EQ(ToUtf8(read.GetDayNames()), "Mon, Tue, Wed, Thu, Fri, Sat, Sun");

  // A configuration of 2.03 has neither version field; reading keeps the constructor's.
  TZDBConfig older;
  // Raw 20300 is 2.03. It is set before the job is created, because the job takes its routine
  // version from the configuration.
  older.SetVersion(Currency::FromRaw(20300));
  TZDBJob early(&older);
  // Given a value other than the constructor's 1.00, so the check below can tell a field that was
  // not stored from one that was.
  early.SetUserVersion(Currency::FromRaw(30000));
  early.SetLockSlot(7);
  TZDBMemoryStream earlyStream(csUnicode);
  early.Save(earlyStream, false);
  earlyStream.SetPosition(0);
  TZDBJob earlyRead(&older);
  earlyRead.Load(earlyStream);
  // The reader must consume exactly what was written: a version field expected on just one side
  // would shift the position.
  EXPECT_EQ(earlyStream.GetPosition(), earlyStream.GetSize());
  EXPECT_EQ(earlyRead.GetUserVersion(), Currency::FromInt(1));
  EXPECT_EQ(earlyRead.GetRoutineVersion(), Currency::FromRaw(20300));
  // Unlike the version fields, the lock slot is part of the older layout and comes back as saved.
  EXPECT_EQ(earlyRead.GetLockSlot(), 7);

  // Every cut of a job's stream is refused.
  TZDBMemoryStream one(csUnicode);
  f.Job->Save(one, false);
  const std::vector<uint8_t> bytes = Bytes(one);
  // Runs from the empty stream up to one byte short of the whole, with a new stream and a new job
  // each time, so that no failed load affects the next.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TZDBMemoryStream part(csUnicode);
    part.Write(bytes.data(), static_cast<int32_t>(cut));
    part.SetPosition(0);
    TZDBJob victim(&f.Config);
    EXPECT_EQ(ErrorCode([&] { victim.Load(part); }), 100) << cut;
  }
}

TEST(CatalogJob, TheJobsTable) {
  TZDBInfoTableDef table;
  TZDBJobs::BuildTable(csAnsi, table);
  std::vector<std::string> names;
  for (const TZDBInfoColumnDef& column : table.Columns) names.push_back(ToUtf8(column.Name));
  // The order matters as well as the names, because the checks below address columns by position:
  // 3 is Version, 4 Category, 10 Days, 16 Definition, 18 NextRun and 20 CreateSQL.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Description", "Attributes", "Version", "Category", "UserName",
                                             "StartDate", "EndDate", "Type", "Interval", "Days", "DayNumber",
                                             "DayOfMonth", "Months", "StartTime", "EndTime", "Definition", "LastRun",
                                             "NextRun", "Enabled", "CreateSQL", "DropSQL"}));
  EXPECT_EQ(table.Columns[3].Scale, 2);
  EXPECT_EQ(table.Columns[4].Length, 15);
  EXPECT_EQ(table.Columns[10].Length, 60);
  EXPECT_TRUE(table.Columns[10].IgnoreCase);
  EXPECT_FALSE(table.Columns[16].IgnoreCase);
  EXPECT_TRUE(table.Columns[20].IgnoreCase);
  EXPECT_EQ(table.Columns[18].DataType, DataTypeTimestamp);
  EXPECT_EQ(table.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}}));
  EXPECT_EQ(ToUtf8(TZDBJobs::GetTableName()), "Jobs");
  TZDBConfig config;
  EXPECT_EQ(config.GetJobs().GetMaxCount(), 4096);
  EXPECT_EQ(ToUtf8(config.GetJobs().GetTypeName()), "job");
}

}  // namespace
