#pragma once
// Jobs: routines the server runs on a schedule, as a given user, within a date window and a daily time
// window. A job answers whether it must run now (RequiresScheduling, asked by the server's job timer)
// and when it will run next (NextRun, shown in the "Jobs" table), and writes its CREATE and DROP texts.
// All times are the server's local time in the engine's integer calendar (zdbdate.h); "now" comes from
// the clock of the jobs container (the system clock unless a test sets another).
//
// Run user: a job runs only as the user it names. When that user is missing (never existed, or was
// dropped) the job does not run: it is marked (GetRunUserMissing) and the container's
// OnRunUserMissing event is told once per mark; it never falls back to another user. A user that a
// job names cannot be dropped (the job is one of the user's dependencies).
//
// Stream form, after the lockable configuration object's fields (the checksum form is the same):
//   Currency UserVersion      (configuration version 2.04 and later)
//   string RunUserName, string RunCategory
//   Int32 RunType, StartDate, EndDate, StartTime, EndTime, Interval
//   7 Booleans Days (Monday first), Int32 DayNumber, DayOfMonth, DayOfWeek, 12 Booleans Months
//   string routine text, Int64 LastRun
//   Currency RoutineVersion   (configuration version 2.04 and later)
//   Int32 LockSlot
// A stream without any weekday for a kind that needs them (daily, hourly, every n hours or minutes)
// loads with all seven set.

#include <array>
#include <functional>
#include <memory>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_objects.h"
#include "platform/clock.h"

namespace zdb {

class TZDBUser;
class TZDBJobRoutine;

// Schedule kinds (RunType; fixed values).
inline constexpr int32_t jrOnce = 0;
inline constexpr int32_t jrDaily = 1;
inline constexpr int32_t jrWeekly = 2;
inline constexpr int32_t jrMonthly = 3;
inline constexpr int32_t jrEveryDays = 4;
inline constexpr int32_t jrEveryWeeks = 5;
inline constexpr int32_t jrHourly = 6;
inline constexpr int32_t jrEveryHours = 7;
inline constexpr int32_t jrEveryMinutes = 8;
inline constexpr int32_t jrServerStart = 9;

inline constexpr int32_t MaxJobCount = 4096;

using TZDBJobDays = std::array<bool, 7>;     // Monday first
using TZDBJobMonths = std::array<bool, 12>;  // January first

// The local clock's time as an engine timestamp.
int64_t ClockTimestamp(const platform::TClock& Clock);

class TZDBJob : public TZDBLockableConfigObject {
 public:
  explicit TZDBJob(TZDBConfig* OwnerConfig);
  ~TZDBJob() override;

  // Run-time flags, never stored.
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool GetInProgress() const { return FInProgress; }
  void SetInProgress(bool Value) { FInProgress = Value; }
  bool GetPrepareError() const { return FPrepareError; }
  void SetPrepareError(bool Value) { FPrepareError = Value; }
  // Set when a run was due but the run user is missing.
  bool GetRunUserMissing() const { return FRunUserMissing; }

  // The setters mark the job modified when the value changes.
  Currency GetUserVersion() const { return FUserVersion; }
  void SetUserVersion(Currency Value);
  // The configuration's user of RunUserName; null when there is none (the job then does not run).
  TZDBUser* GetRunUser();
  void SetRunUser(TZDBUser* Value);
  const String& GetRunUserName() const { return FRunUserName; }
  const String& GetRunCategory() const { return FRunCategory; }
  // A change only of case or of trailing blanks is no change.
  void SetRunCategory(StringView Value);
  int32_t GetRunType() const { return FRunType; }
  void SetRunType(int32_t Value);
  int32_t GetStartDate() const { return FStartDate; }
  void SetStartDate(int32_t Value);
  int32_t GetEndDate() const { return FEndDate; }
  void SetEndDate(int32_t Value);
  // The start time is kept with milliseconds 0, the end time with milliseconds 999.
  int32_t GetStartTime() const { return FStartTime; }
  void SetStartTime(int32_t Value);
  int32_t GetEndTime() const { return FEndTime; }
  void SetEndTime(int32_t Value);
  int32_t GetInterval() const { return FInterval; }
  void SetInterval(int32_t Value);
  // Day 1 is Monday; month 1 is January. Indexes outside the range are ignored.
  bool GetDay(int32_t Day) const;
  void SetDay(int32_t Day, bool Value);
  bool GetMonth(int32_t Month) const;
  void SetMonth(int32_t Month, bool Value);
  const TZDBJobDays& GetDays() const { return FDays; }
  const TZDBJobMonths& GetMonths() const { return FMonths; }
  int32_t GetDayNumber() const { return FDayNumber; }
  void SetDayNumber(int32_t Value);
  int32_t GetDayOfMonth() const { return FDayOfMonth; }
  void SetDayOfMonth(int32_t Value);
  int32_t GetDayOfWeek() const { return FDayOfWeek; }
  void SetDayOfWeek(int32_t Value);
  int64_t GetLastRun() const { return FLastRun; }
  void SetLastRun(int64_t Value);
  Currency GetRoutineVersion() const { return FRoutineVersion; }
  int32_t GetLockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  TZDBJobRoutine& GetDefinition() { return *FDefinition; }
  const String& GetDefinitionText() const;
  void SetDefinitionText(StringView Value);

  // "Mon, Wed, Fri"; "Jan, Jul"; "Last Fri".
  String GetDayNames() const;
  String GetMonthNames() const;
  String GetDayOfMonthName() const;

  // Whether the job must run now (the container's clock). False, with the job marked, when the run
  // user is missing.
  bool RequiresScheduling(bool IsStartup);
  // The schedule test alone at the local timestamp Now.
  bool RequiresSchedulingAt(bool IsStartup, int64_t Now) const;
  // The next run as the "Jobs" table shows it (0 for none), from the container's clock or from Now.
  int64_t NextRun();
  int64_t NextRunAt(int64_t Now) const;

  void SetModified(bool Value) override;
  String GetTypeName() const override { return u"job"; }
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  bool GetUseAttributes() const override { return true; }
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;
  [[noreturn]] virtual void DayNumberError() const;

 private:
  // Whether the stored run-user name names User (ignoring case and trailing blanks).
  bool NamesUser(const TZDBConfigObject* User) const;
  // The monthly day rule for a date.
  bool MonthlyDayMatches(int32_t Date) const;
  bool OnChosenDay(int32_t Date) const;
  String ScheduleText() const;

  bool FEnabled = true;
  Currency FUserVersion = Currency::FromInt(1);
  TZDBUser* FRunUser = nullptr;
  String FRunUserName;
  String FRunCategory;
  int32_t FRunType = jrOnce;
  int32_t FStartDate = 0;
  int32_t FEndDate = 0;
  int32_t FStartTime = 0;
  int32_t FEndTime = 999;
  int32_t FInterval = 0;
  TZDBJobDays FDays{};
  int32_t FDayNumber = 0;
  int32_t FDayOfMonth = 0;
  int32_t FDayOfWeek = 0;
  TZDBJobMonths FMonths{};
  std::unique_ptr<TZDBJobRoutine> FDefinition;
  int64_t FLastRun = 0;
  Currency FRoutineVersion;
  bool FInProgress = false;
  bool FPrepareError = false;
  int32_t FLockSlot = 0;
  bool FRunUserMissing = false;
};

class TZDBJobs : public TZDBConfigObjects {
 public:
  using TZDBConfigObjects::TZDBConfigObjects;
  TZDBJob* GetJob(int32_t Index) const { return static_cast<TZDBJob*>(GetObject(Index)); }
  String GetTypeName() const override { return u"job"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBJob>(FConfig); }
  int32_t GetMaxCount() const override { return MaxJobCount; }
  int32_t GetMinElementStreamSize() const override { return 60; }

  // The clock the jobs read "now" from; the system clock unless one is set (not owned).
  const platform::TClock& GetClock() const { return FClock != nullptr ? *FClock : platform::SystemClock(); }
  void SetClock(const platform::TClock* Value) { FClock = Value; }
  // Told when a job that was due could not run because its run user is missing (for the server log).
  std::function<void(TZDBJob* Job)> OnRunUserMissing;

  static String GetTableName() { return u"Jobs"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 private:
  const platform::TClock* FClock = nullptr;
};

}  // namespace zdb
