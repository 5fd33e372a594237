/*
 * Decides when scheduled routines are due, predicts their next run, and stores and prints their
 * definitions. Setters change a field and, through SetModified, stamp the configuration version on
 * the job. RequiresScheduling reads the clock, applies RequiresSchedulingAt to the date window,
 * time window and last run, and only then looks for the run user by its stored name. NextRunAt
 * walks forward over the same fields to find a future moment. The stored user name is what
 * persists, and the user pointer is only a cache of it. Save and Load must handle the fields in
 * the same order.
 */
#include "engine/catalog/zdbcatalog_job.h"

#include <algorithm>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

constexpr char16_t kLineBreak[] = u"\r\n";
// The raw value has four decimal places, so 20400 is version 2.04.
constexpr Currency kVersion204 = Currency::FromRaw(20400);
// Monday comes first, as in FDays, so weekday 1 is at index 0.
constexpr const char16_t* kDayNames[7] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr const char16_t* kMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
// Indexed by FDayOfMonth - 1, so the value 5 is written as "Last" and not as "Fifth".
constexpr const char16_t* kOrdinalNames[5] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};
// NextRun looks this many days ahead of its first candidate for a day that qualifies; every schedule
// with at least one chosen weekday or month has one well within it.
constexpr int32_t kNextRunSearchDays = 800;

String QuoteText(StringView Text) { return QuoteWithChar(TrimBlanksAndBreaks(Text), u'\''); }

// Flags and Names run in parallel and must both hold at least Count entries. With no flag set the
// result is an empty string.
String JoinNames(const bool* Flags, const char16_t* const* Names, int32_t Count) {
  String text;
  for (int32_t i = 0; i < Count; ++i) {
    if (!Flags[i]) continue;
    if (!text.empty()) text += u", ";
    text += Names[i];
  }
  return text;
}

// A time is the number of milliseconds since midnight. For 13:45:30, which is 49530000, the three
// helpers give 13, 825 % 60 = 45 and 49530 % 60 = 30.
int32_t HourOf(int32_t Time) { return Time / MSecsPerHour; }
int32_t MinuteOf(int32_t Time) { return Time / MSecsPerMinute % 60; }
int32_t SecondOf(int32_t Time) { return Time / MSecsPerSecond % 60; }
int64_t At(int32_t Date, int32_t Time) { return DateToTimestamp(Date) + Time; }

}  // namespace

int64_t ClockTimestamp(const platform::TClock& Clock) {
  // The clock is read once, so that the date and the time belong to the same instant even around
  // midnight.
  const platform::TLocalDateTime now = Clock.Now();
  TZDBTimestampParts parts;
  parts.Year = now.Year;
  parts.Month = now.Month;
  parts.Day = now.Day;
  parts.Hour = now.Hour;
  parts.Minute = now.Minute;
  parts.Second = now.Second;
  parts.MSecond = now.Millisecond;
  int64_t timestamp = 0;
  EncodeTimestamp(parts, true, timestamp);
  return timestamp;
}

// ---- construction and properties ------------------------------------------------------------------------

TZDBJob::TZDBJob(TZDBConfig* OwnerConfig)
    : TZDBLockableConfigObject(OwnerConfig), FDefinition(std::make_unique<TZDBJobRoutine>(this)) {
  // Set directly and not through SetModified, so that creating a job does not mark it as changed.
  FRoutineVersion = GetConfigVersion();
}

TZDBJob::~TZDBJob() {
  // The routine reports to this job while it releases its tree: it goes first.
  FDefinition.reset();
}

void TZDBJob::SetModified(bool Value) {
  // The flag goes to the base class in both cases, but only a real change moves the routine
  // version. Clearing the flag leaves the version as it is.
  TZDBLockableConfigObject::SetModified(Value);
  if (Value) FRoutineVersion = GetConfigVersion();
}

namespace {
template <class T>
bool Change(T& Field, const T& Value) {
  // Equal values return early, so a setter given the value already stored neither marks the job
  // modified nor moves its version.
  if (Field == Value) return false;
  Field = Value;
  return true;
}
}  // namespace

void TZDBJob::SetUserVersion(Currency Value) {
  if (Change(FUserVersion, Value)) SetModified(true);
}

bool TZDBJob::NamesUser(const TZDBConfigObject* User) const {
  // Compares names and not the cached pointer, so it also works before GetRunUser has found the
  // user. An empty run-user name matches nobody, and neither does an object that is not a user.
  return User != nullptr && dynamic_cast<const TZDBUser*>(User) != nullptr && !FRunUserName.empty() &&
         TextEqualsIgnoreCase(TrimRightChar(FRunUserName, u' '), TrimRightChar(User->GetName(), u' '));
}

TZDBUser* TZDBJob::GetRunUser() {
  // Looked up on first use and then cached. A failed lookup is not remembered, so a user created
  // later is found by the next call. Whatever changes FRunUserName or the owning configuration
  // must also keep FRunUser in step.
  if (FRunUser == nullptr && FConfig != nullptr && !FRunUserName.empty())
    FRunUser = dynamic_cast<TZDBUser*>(FConfig->GetUsers().FindByName(TrimRightChar(FRunUserName, u' '), false));
  return FRunUser;
}

void TZDBJob::SetRunUser(TZDBUser* Value) {
  // The pointer is replaced even when the name turns out to be the same, since it may be another
  // object with that name. Null clears both the pointer and the name.
  FRunUser = Value;
  const String name = Value != nullptr ? Value->GetName() : String();
  // The test for emptiness is needed because a name of blanks only is equal to an empty one once
  // trimmed, yet counts as a different value here.
  if (TextEqualsIgnoreCase(TrimRightChar(name, u' '), TrimRightChar(FRunUserName, u' ')) &&
      name.empty() == FRunUserName.empty())
    return;
  FRunUserName = name;
  SetModified(true);
}

void TZDBJob::SetRunCategory(StringView Value) {
  // When only case or trailing blanks differ, the old spelling stays stored.
  if (TextEqualsIgnoreCase(TrimRightChar(Value, u' '), TrimRightChar(FRunCategory, u' '))) return;
  FRunCategory = String(Value);
  SetModified(true);
}

void TZDBJob::SetRunType(int32_t Value) {
  if (Change(FRunType, Value)) SetModified(true);
}
void TZDBJob::SetStartDate(int32_t Value) {
  if (Change(FStartDate, Value)) SetModified(true);
}
void TZDBJob::SetEndDate(int32_t Value) {
  if (Change(FEndDate, Value)) SetModified(true);
}
void TZDBJob::SetStartTime(int32_t Value) {
  // The milliseconds are dropped before the comparison, so setting 08:00:00.500 over a stored
  // 08:00:00.000 is no change.
  if (Change(FStartTime, SetTimeMSecond(Value, 0))) SetModified(true);
}
void TZDBJob::SetEndTime(int32_t Value) {
  // With 999 milliseconds the last second belongs to the window: an end time of 17:00:00 still
  // admits 17:00:00.999.
  if (Change(FEndTime, SetTimeMSecond(Value, 999))) SetModified(true);
}
void TZDBJob::SetInterval(int32_t Value) {
  if (Change(FInterval, Value)) SetModified(true);
}
// The range test stands before the index, so a day outside 1 to 7 reads as not chosen and never
// reaches the array.
bool TZDBJob::GetDay(int32_t Day) const { return Day >= 1 && Day <= 7 && FDays[static_cast<size_t>(Day - 1)]; }
void TZDBJob::SetDay(int32_t Day, bool Value) {
  if (Day >= 1 && Day <= 7 && Change(FDays[static_cast<size_t>(Day - 1)], Value)) SetModified(true);
}
bool TZDBJob::GetMonth(int32_t Month) const {
  return Month >= 1 && Month <= 12 && FMonths[static_cast<size_t>(Month - 1)];
}
void TZDBJob::SetMonth(int32_t Month, bool Value) {
  if (Month >= 1 && Month <= 12 && Change(FMonths[static_cast<size_t>(Month - 1)], Value)) SetModified(true);
}
void TZDBJob::SetDayNumber(int32_t Value) {
  if (Change(FDayNumber, Value)) SetModified(true);
}
// Zero makes a monthly schedule go by FDayNumber. Any other value makes it go by FDayOfMonth
// together with FDayOfWeek.
void TZDBJob::SetDayOfMonth(int32_t Value) {
  if (Change(FDayOfMonth, Value)) SetModified(true);
}
void TZDBJob::SetDayOfWeek(int32_t Value) {
  if (Change(FDayOfWeek, Value)) SetModified(true);
}
// Recording a run goes through SetModified like any other change, so it also marks the job
// modified and stamps the routine version.
void TZDBJob::SetLastRun(int64_t Value) {
  if (Change(FLastRun, Value)) SetModified(true);
}
void TZDBJob::SetLockSlot(int32_t Value) {
  if (Change(FLockSlot, Value)) SetModified(true);
}

const String& TZDBJob::GetDefinitionText() const { return FDefinition->GetExpression(); }

void TZDBJob::SetDefinitionText(StringView Value) {
  // The text is compared exactly, unlike names and categories, so a change of case alone counts as
  // a change.
  if (Value == FDefinition->GetExpression()) return;
  FDefinition->SetExpression(String(Value));
  SetModified(true);
}

String TZDBJob::GetDayNames() const { return JoinNames(FDays.data(), kDayNames, 7); }
String TZDBJob::GetMonthNames() const { return JoinNames(FMonths.data(), kMonthNames, 12); }

String TZDBJob::GetDayOfMonthName() const {
  // For 5 and weekday 5 this gives "Last Fri". A value outside its range leaves its part out, but
  // the blank between the two stays.
  String text = FDayOfMonth >= 1 && FDayOfMonth <= 5 ? String(kOrdinalNames[FDayOfMonth - 1]) : String();
  text += u" ";
  if (FDayOfWeek >= 1 && FDayOfWeek <= 7) text += kDayNames[FDayOfWeek - 1];
  return text;
}

// ---- the schedule ---------------------------------------------------------------------------------------

bool TZDBJob::OnChosenDay(int32_t Date) const { return FDays[static_cast<size_t>(DateWeekday(Date) - 1)]; }

bool TZDBJob::MonthlyDayMatches(int32_t Date) const {
  int32_t year, month, day;
  DecodeDayNumber(Date, year, month, day);
  // A month below 1 would index before the start of FMonths, so such a date matches nothing.
  if (month < 1 || !FMonths[static_cast<size_t>(month - 1)]) return false;
  // A day number past the end of the month falls back to the month's last day: 31 matches April
  // 30, and 30 matches February 28 or 29. Each chosen month thus still has one matching day.
  if (FDayOfMonth == 0) return day == FDayNumber || (day < FDayNumber && Date == LastDayOfMonth(Date));
  return IsNthWeekdayOfMonth(Date, FDayOfMonth, FDayOfWeek);
}

bool TZDBJob::RequiresSchedulingAt(bool IsStartup, int64_t Now) const {
  const int32_t today = TimestampToDate(Now);
  const int32_t t = TimestampToTime(Now);
  const bool inDates = FStartDate <= today && today <= FEndDate;
  // At startup only the date window counts and the time window is ignored. In the other direction,
  // a server-start job reaches the default case below and is never due by the timer.
  if (IsStartup) return FRunType == jrServerStart && inDates;
  const bool inTimes = FStartTime <= t && t <= FEndTime;
  if (!inDates || !inTimes) return false;
  // A job that has never run gets day 0 as its last date, which lies before today, so the tests
  // against the last run pass at once.
  const int32_t lastDate = FLastRun != 0 ? TimestampToDate(FLastRun) : 0;
  const int32_t lastTime = FLastRun != 0 ? TimestampToTime(FLastRun) : 0;
  const int32_t lastHour = HourOf(lastTime);
  const int32_t hour = HourOf(t);
  const int32_t minute = MinuteOf(t);
  const int32_t startMinute = MinuteOf(FStartTime);
  switch (FRunType) {
    case jrOnce:
      return FLastRun == 0;
    // Both kinds run at most once on each chosen weekday, because a last run dated today blocks
    // the rest of the day.
    case jrDaily:
    case jrWeekly:
      return OnChosenDay(today) && lastDate < today;
    case jrMonthly:
      return MonthlyDayMatches(today) && lastDate < today;
    case jrEveryDays:
      // Widened to 64 bits so that a large interval cannot overflow. With a last run on day 100
      // and an interval of 3, the job is due from day 103.
      return static_cast<int64_t>(today) >= static_cast<int64_t>(lastDate) + FInterval;
    case jrEveryWeeks:
      // Weeks are counted from the day of the last run, not by calendar week. With a last run on
      // day 100 and an interval of 2, the first chosen weekday from day 114 on qualifies.
      return OnChosenDay(today) && static_cast<int64_t>(today) >= static_cast<int64_t>(lastDate) + 7LL * FInterval;
    case jrHourly:
      if (!OnChosenDay(today)) return false;
      // The minute of the start time sets the point within each hour. With a start of 08:15 and a
      // last run at 09:40, the job is not due at 10:05 but is due at 10:15.
      if (today == lastDate) return hour >= lastHour + 1 && minute >= startMinute;
      return lastDate < today && minute >= startMinute;
    case jrEveryHours: {
      if (!OnChosenDay(today) || minute < startMinute) return false;
      if (today == lastDate) return hour >= lastHour + FInterval;
      // The hours are carried across midnight by taking off 24 for each day passed. After a run at
      // hour 22 with an interval of 5, the next day qualifies from hour 22 + 5 - 24 = 3.
      return lastDate < today && hour >= static_cast<int64_t>(lastHour) + FInterval - 24LL * (today - lastDate);
    }
    case jrEveryMinutes: {
      if (!OnChosenDay(today) || lastDate > today) return false;
      // Whole minutes between the two moments, with seconds ignored. From 23:50 to 00:05 the next
      // day this is 1440 + 60 * (0 - 23) + (5 - 50) = 15.
      const int64_t elapsed =
          1440LL * (today - lastDate) + 60LL * (hour - lastHour) + (minute - MinuteOf(lastTime));
      return elapsed >= FInterval;
    }
    default:
      return false;
  }
}

bool TZDBJob::RequiresScheduling(bool IsStartup) {
  // A job whose parent is not a jobs container falls back to the system clock and has no event to
  // raise.
  const auto* jobs = dynamic_cast<const TZDBJobs*>(FParent);
  const int64_t now = ClockTimestamp(jobs != nullptr ? jobs->GetClock() : platform::SystemClock());
  // The schedule is tested first, so a missing user is marked and reported only when a run is
  // really due.
  if (!RequiresSchedulingAt(IsStartup, now)) return false;
  if (GetRunUser() != nullptr) {
    // Clearing the mark here lets the event fire again if the user goes missing later.
    FRunUserMissing = false;
    return true;
  }
  // Never run as anyone else: the job waits until an administrator names an existing user.
  if (!FRunUserMissing) {
    FRunUserMissing = true;
    // The event is optional, and calling an empty std::function would throw. The mark is set
    // before the call, so later timer checks stay silent.
    if (jobs != nullptr && jobs->OnRunUserMissing) jobs->OnRunUserMissing(this);
  }
  return false;
}

int64_t TZDBJob::NextRun() {
  const auto* jobs = dynamic_cast<const TZDBJobs*>(FParent);
  return NextRunAt(ClockTimestamp(jobs != nullptr ? jobs->GetClock() : platform::SystemClock()));
}

int64_t TZDBJob::NextRunAt(int64_t Now) const {
  // The end time carries milliseconds 999: BETWEEN TIME '08:00' AND TIME '08:00' is an empty window.
  if (FStartTime >= SetTimeMSecond(FEndTime, 0)) return 0;
  // Relies on the order of the schedule constants. A server-start job has no predictable time, and
  // an unknown kind is treated the same way.
  if (FRunType < jrOnce || FRunType >= jrServerStart) return 0;
  if (FRunType == jrOnce && FLastRun != 0) return 0;
  // The search starts at the later of the last run and Now, so a last run that lies ahead of the
  // clock is not followed by an earlier prediction.
  const int64_t base = std::max(FLastRun, Now);
  int32_t date = TimestampToDate(base);
  int32_t time = std::max(FStartTime, TimestampToTime(base));
  // Before the start date the time of day in Now means nothing, so the search opens at the start
  // of the first day's window.
  if (date < FStartDate) {
    date = FStartDate;
    time = FStartTime;
  }
  const int32_t lastDate = FLastRun != 0 ? TimestampToDate(FLastRun) : 0;
  const int32_t lastTime = FLastRun != 0 ? TimestampToTime(FLastRun) : 0;
  // The every-n kinds cannot run before the day after the last run plus their interval.
  int64_t firstDay = 0;
  if (FRunType == jrEveryDays) firstDay = static_cast<int64_t>(lastDate) + FInterval + 1;
  if (FRunType == jrEveryWeeks) firstDay = static_cast<int64_t>(lastDate) + 7LL * FInterval + 1;
  // The comparison with FEndDate comes before the narrowing cast, so the cast only sees a day that
  // fits in 32 bits.
  if (firstDay > date) {
    if (firstDay > FEndDate) return 0;
    date = static_cast<int32_t>(firstDay);
    time = FStartTime;
  }
  // Hourly is handled as every n hours with n = 1. The step is used only by the hourly,
  // every-n-hours and every-n-minutes kinds.
  const int32_t step = FRunType == jrHourly ? 1 : FInterval;
  const int32_t lastDay = date + kNextRunSearchDays;
  while (date <= FEndDate && date <= lastDay) {
    // When the starting time is already past the window, the day is skipped and the next one
    // begins at FStartTime.
    bool dayMatches = time <= FEndTime;
    switch (FRunType) {
      case jrOnce: break;
      case jrMonthly: dayMatches = dayMatches && MonthlyDayMatches(date); break;
      case jrEveryDays: break;
      default: dayMatches = dayMatches && OnChosenDay(date); break;
    }
    while (dayMatches) {
      // Relies on the order of the constants. Only the hourly and finer kinds step through the
      // day, and only on the date of the last run. On a later date they take the first time in the
      // window.
      if (FRunType < jrHourly || lastDate < date) return At(date, time);
      if (FRunType == jrEveryMinutes) {
        if (HourOf(lastTime) < HourOf(time) || MinuteOf(time) >= MinuteOf(lastTime) + step) return At(date, time);
        // Cuts the time to the minute, adds the step and puts the start time's seconds back. From
        // 10:07:42 with a step of 15 and a start of 08:00:30 the next candidate is 10:22:30.
        const int64_t next = static_cast<int64_t>(time) / MSecsPerMinute * MSecsPerMinute +
                             static_cast<int64_t>(step) * MSecsPerMinute + SecondOf(FStartTime) * MSecsPerSecond;
        // A step past midnight goes on with the next day's window, not with a time before its start.
        if (step <= 0 || next >= MSecsPerDay) break;
        time = static_cast<int32_t>(next);
      } else {
        if (HourOf(time) >= HourOf(lastTime) + step) return At(date, time);
        const int64_t hour = static_cast<int64_t>(HourOf(time)) + step;
        // The step must move the time forward for the loop to end. Hour 24 or later belongs to the
        // next day, which the outer loop opens at FStartTime.
        if (step <= 0 || hour >= 24) break;
        // Later candidates return to the start time's minute. For an hourly job starting at 08:15
        // whose last run and Now are both 10:40, hour 10 is too early, and the next candidate is
        // 11:15.
        time = static_cast<int32_t>(hour * MSecsPerHour + MinuteOf(FStartTime) * MSecsPerMinute);
      }
      // A candidate past the end time ends the inner loop, and the search goes on with the next
      // day.
      dayMatches = time <= FEndTime;
    }
    ++date;
    time = FStartTime;
  }
  return 0;
}

// ---- dependencies ----------------------------------------------------------------------------------------

void TZDBJob::ClearDependencies() {
  TZDBLockableConfigObject::ClearDependencies();
  // Only the cached pointer is dropped. The name stays, so the next GetRunUser looks the user up
  // again.
  FRunUser = nullptr;
  FPrepareError = false;
}

void TZDBJob::CheckReference(TZDBConfigObject* ReferencedObject) {
  TZDBLockableConfigObject::CheckReference(ReferencedObject);
  // The job enters itself in the user's dependencies by name, whether or not the pointer has been
  // resolved.
  if (NamesUser(ReferencedObject)) ReferencedObject->GetDependencies().Add(this);
}

void TZDBJob::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  TZDBLockableConfigObject::RenameReference(ReferencedObject, NewName);
  // The match uses the user's current name, so this must be called while the user still carries
  // the old one.
  if (!NamesUser(ReferencedObject)) return;
  // The cached pointer may stay, because a rename keeps the same user object.
  FRunUserName = String(NewName);
  SetModified(true);
}

void TZDBJob::DropReference(TZDBConfigObject* ReferencedObject) {
  TZDBLockableConfigObject::DropReference(ReferencedObject);
  if (!NamesUser(ReferencedObject)) return;
  // The job keeps no user: it does not run until it names one again.
  FRunUserName.clear();
  // Cleared together with the name, since GetRunUser returns a cached pointer without checking the
  // name again.
  FRunUser = nullptr;
  SetModified(true);
}

// ---- copy, compare, persistence ---------------------------------------------------------------------------

int64_t TZDBJob::GetMemorySize() const {
  return TZDBLockableConfigObject::GetMemorySize() +
         static_cast<int64_t>((FRunUserName.size() + FRunCategory.size()) * sizeof(Char)) +
         FDefinition->GetMemorySize();
}

void TZDBJob::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBLockableConfigObject::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBJob*>(&FromObject);
  // An object of another type passes on only what the base class copies.
  if (from == nullptr) return;
  FUserVersion = from->FUserVersion;
  FRunUserName = from->FRunUserName;
  // The source may belong to another configuration, so its pointer is not taken over. The name is
  // looked up in this job's own configuration when needed.
  FRunUser = nullptr;
  FRunCategory = from->FRunCategory;
  FRunType = from->FRunType;
  FStartDate = from->FStartDate;
  FEndDate = from->FEndDate;
  FStartTime = from->FStartTime;
  FEndTime = from->FEndTime;
  FInterval = from->FInterval;
  FDays = from->FDays;
  FDayNumber = from->FDayNumber;
  FDayOfMonth = from->FDayOfMonth;
  FDayOfWeek = from->FDayOfWeek;
  FMonths = from->FMonths;
  FDefinition->Assign(*from->FDefinition, CopyReferences);
  FLastRun = from->FLastRun;
  // The fields are written directly and not through the setters, so the source's version is kept.
  // FLockSlot and the run-time flags are not copied.
  FRoutineVersion = from->FRoutineVersion;
}

// The last run, routine version and lock slot are left out, so a job does not count as different
// merely because it has run. Names and categories compare without regard to case or trailing
// blanks.
bool TZDBJob::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* other = dynamic_cast<const TZDBJob*>(&ObjectToCompare);
  return other != nullptr && TZDBLockableConfigObject::Compare(ObjectToCompare, CompareID) &&
         FUserVersion == other->FUserVersion &&
         TextEqualsIgnoreCase(TrimRightChar(FRunUserName, u' '), TrimRightChar(other->FRunUserName, u' ')) &&
         TextEqualsIgnoreCase(TrimRightChar(FRunCategory, u' '), TrimRightChar(other->FRunCategory, u' ')) &&
         FRunType == other->FRunType && FStartDate == other->FStartDate && FEndDate == other->FEndDate &&
         FStartTime == other->FStartTime && FEndTime == other->FEndTime && FInterval == other->FInterval &&
         FDays == other->FDays && FDayNumber == other->FDayNumber && FDayOfMonth == other->FDayOfMonth &&
         FDayOfWeek == other->FDayOfWeek && FMonths == other->FMonths &&
         FDefinition->Compare(*other->FDefinition);
}

void TZDBJob::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBLockableConfigObject::Save(Stream, CRCOnly);
  // Written only where it is read again, so that an older configuration's stream stays readable.
  const bool versioned = GetConfigVersion() >= kVersion204;
  // The stream carries no field tags, so each write here needs its matching read at the same place
  // in Load.
  if (versioned) Stream.WriteCurrency(FUserVersion);
  Stream.WriteString(FRunUserName);
  Stream.WriteString(FRunCategory);
  for (int32_t value : {FRunType, FStartDate, FEndDate, FStartTime, FEndTime, FInterval}) Stream.WriteInteger(value);
  for (bool day : FDays) Stream.WriteBoolean(day);
  for (int32_t value : {FDayNumber, FDayOfMonth, FDayOfWeek}) Stream.WriteInteger(value);
  for (bool month : FMonths) Stream.WriteBoolean(month);
  Stream.WriteString(GetDefinitionText());
  Stream.WriteLargeInt(FLastRun);
  if (versioned) Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TZDBJob::Load(TZDBMemoryStream& Stream) {
  // Remembered before anything is read. A stream without a routine version leaves the job with
  // this one.
  const Currency routineVersion = FRoutineVersion;
  TZDBLockableConfigObject::Load(Stream);
  const bool versioned = GetConfigVersion() >= kVersion204;
  if (versioned) FUserVersion = LoadCurrency(Stream);
  FRunUserName = LoadString(Stream);
  // The name has just been replaced, so a pointer cached for the old name must not survive.
  FRunUser = nullptr;
  FRunCategory = LoadString(Stream);
  FRunType = LoadInteger(Stream);
  FStartDate = LoadInteger(Stream);
  FEndDate = LoadInteger(Stream);
  FStartTime = LoadInteger(Stream);
  FEndTime = LoadInteger(Stream);
  FInterval = LoadInteger(Stream);
  for (bool& day : FDays) day = LoadBoolean(Stream);
  FDayNumber = LoadInteger(Stream);
  FDayOfMonth = LoadInteger(Stream);
  FDayOfWeek = LoadInteger(Stream);
  for (bool& month : FMonths) month = LoadBoolean(Stream);
  const String definition = LoadString(Stream);
  FLastRun = LoadLargeInt(Stream);
  Currency version = routineVersion;
  if (versioned) version = LoadCurrency(Stream);
  FLockSlot = LoadInteger(Stream);
  FDefinition->SetExpression(definition);
  // Older streams kept no weekdays for the kinds that now need them: those ran on every day.
  const bool needsDays =
      FRunType == jrDaily || FRunType == jrHourly || FRunType == jrEveryHours || FRunType == jrEveryMinutes;
  // Without this such a job would never run, since OnChosenDay would be false for every date. A
  // weekly job without days is left as it is.
  if (needsDays && std::none_of(FDays.begin(), FDays.end(), [](bool day) { return day; })) FDays.fill(true);
  // Reading is not a change: the text just set must not move the version.
  FRoutineVersion = version;
}

void TZDBJob::Validate() {
  TZDBLockableConfigObject::Validate();
  // The day number counts only for a monthly job that does not go by weekday. Up to 31 is accepted
  // even for shorter months, where MonthlyDayMatches uses the last day.
  if (FRunType == jrMonthly && FDayOfMonth == 0 && (FDayNumber < 1 || FDayNumber > 31)) DayNumberError();
}

void TZDBJob::DayNumberError() const {
  TZDBConfigObject::MetadataError(SubstituteArgs(u"Day number for month must be between %s and %s", {StringView(u"1"), StringView(u"31")}));
}

void TZDBJob::Compile() {
  TZDBDatabaseContainer* database = FConfig != nullptr ? FConfig->GetConfigDatabase() : nullptr;
  // The catalog is bound once, when the configuration has a database and the routine has no
  // catalog yet. Later compilations keep the one already set.
  if (database != nullptr && FDefinition->GetCatalog() == nullptr) FDefinition->SetCatalog(CatalogOf(*database));
  FDefinition->Compile();
}

void TZDBJob::Decompile() { FDefinition->Decompile(); }

// ---- texts -----------------------------------------------------------------------------------------------

String TZDBJob::ScheduleText() const {
  const String days = UpperText(GetDayNames());
  const String interval = IntToText(FInterval);
  switch (FRunType) {
    case jrOnce: return u"ONCE";
    case jrDaily: return u"DAILY ON " + days;
    case jrWeekly: return u"WEEKLY ON " + days;
    case jrMonthly: {
      String text = u"MONTHLY";
      // Gives, for example, "MONTHLY ON DAY 15 OF JAN, JUL" or "MONTHLY ON LAST FRI OF JAN".
      text += FDayOfMonth == 0 ? u" ON DAY " + IntToText(FDayNumber) : u" ON " + UpperText(GetDayOfMonthName());
      return text + u" OF " + UpperText(GetMonthNames());
    }
    case jrEveryDays: return u"EVERY " + interval + u" DAYS";
    case jrEveryWeeks: return u"EVERY " + interval + u" WEEKS ON " + days;
    case jrHourly: return u"HOURLY ON " + days;
    case jrEveryHours: return u"EVERY " + interval + u" HOURS ON " + days;
    case jrEveryMinutes: return u"EVERY " + interval + u" MINUTES ON " + days;
    // Covers jrServerStart and also any value outside the known kinds.
    default: return u"AT SERVER START";
  }
}

String TZDBJob::GetCreateSQL(bool, bool, bool) {
  // The stored name, also when that user is missing: a re-created job then still does not run.
  TZDBUser* user = GetRunUser();
  const String userName = user != nullptr ? user->GetName() : FRunUserName;
  String text = u"CREATE JOB " + QuoteIdentifier(FName);
  // The parentheses are needed: kLineBreak and the literal are both plain character arrays, and
  // they can only be joined once one side is a String.
  text += kLineBreak + (u"RUN AS " + QuoteIdentifier(userName));
  text += kLineBreak + (u"FROM DATE " + QuoteWithChar(DateToText(FStartDate), u'\'') + u" TO DATE " +
                        QuoteWithChar(DateToText(FEndDate), u'\''));
  text += kLineBreak + ScheduleText();
  text += kLineBreak + (u"BETWEEN TIME " + QuoteWithChar(TimeToText(FStartTime, true), u'\'') + u" AND TIME " +
                        QuoteWithChar(TimeToText(FEndTime, true), u'\''));
  if (!FRunCategory.empty()) text += kLineBreak + (u"CATEGORY " + QuoteText(FRunCategory));
  const String& routine = GetDefinitionText();
  // Looks for the first BEGIN in any case and drops the text before it, because the clauses above
  // take the place of the routine's own heading. Without a BEGIN the whole text is written.
  // Testing i + 5 against the size avoids an unsigned underflow for texts shorter than five
  // characters.
  size_t begin = String::npos;
  for (size_t i = 0; i + 5 <= routine.size() && begin == String::npos; ++i)
    if (TextEqualsIgnoreCase(StringView(routine).substr(i, 5), u"BEGIN")) begin = i;
  text += kLineBreak + TrimBlanksAndBreaks(begin != String::npos ? StringView(routine).substr(begin) : StringView(routine));
  if (!FDescription.empty()) text += kLineBreak + (u"DESCRIPTION " + QuoteText(FDescription));
  text += kLineBreak + (u"VERSION " + CurrToSQLText(2, FUserVersion));
  if (!FAttributes.empty()) text += kLineBreak + (u"ATTRIBUTES " + QuoteText(FAttributes));
  return text;
}

String TZDBJob::GetDropSQL(bool, bool) { return u"DROP JOB " + QuoteIdentifier(FName); }

// The offset depends on FLockSlot while the range does not, so jobs need different slots to be
// locked apart from each other.
int32_t TZDBJob::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::Job, LockType, FLockSlot); }
int32_t TZDBJob::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Job, LockType); }

// ---- the container's table -----------------------------------------------------------------------------------

void TZDBJobs::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddDecimal(u"Version", 2);
  Table.AddVarChar(u"Category", 15);
  Table.AddVarChar(u"UserName", MaxObjectNameLength);
  Table.AddColumn(u"StartDate", DataTypeDate);
  Table.AddColumn(u"EndDate", DataTypeDate);
  Table.AddVarChar(u"Type", 15);
  Table.AddColumn(u"Interval", DataTypeInteger);
  // All seven names need 7 * 3 letters and 6 * 2 separator characters, 33 in all.
  Table.AddVarChar(u"Days", 60);
  Table.AddColumn(u"DayNumber", DataTypeInteger);
  Table.AddVarChar(u"DayOfMonth", 15);
  // All twelve names need 12 * 3 + 11 * 2 = 58 characters, so longer month names or separators
  // would no longer fit in 60.
  Table.AddVarChar(u"Months", 60);
  Table.AddColumn(u"StartTime", DataTypeTime);
  Table.AddColumn(u"EndTime", DataTypeTime);
  Table.AddClob(u"Definition", false);
  Table.AddColumn(u"LastRun", DataTypeTimestamp);
  Table.AddColumn(u"NextRun", DataTypeTimestamp);
  Table.AddColumn(u"Enabled", DataTypeBoolean);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.Indexes.push_back({u"Name", 1});
}

}  // namespace zdb
