#pragma once
// Progress of long operations: turns the many steps of an operation into rate-limited progress
// reports, status messages and log messages.
//
// States: idle (UseCount 0) -> running (UseCount >= 1, Start) -> idle again (the matching Finish).
// Operations nest: only the outermost one reports, and only while it is the single one running
// (UseCount 1). One report goes out at the outermost Start (0 %) and one at its Finish (100 %); in
// between CheckInterval reports at most once per Interval milliseconds and UpdateProgress each time.
// A report is DoProgress: its answer is the "continue" of the operation (false: the user asked to stop).
// Not thread-safe: the owner (a session) uses it from one thread at a time.

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// The figure a report carries.
class TZDBProgressInfo {
 public:
  virtual ~TZDBProgressInfo() = default;

  int32_t PercentDone = 0;

  virtual void Reset() { PercentDone = 0; }
  virtual void Complete() { PercentDone = 100; }
};

class TZDBProgress {
 public:
  static constexpr uint32_t DefaultInterval = 1000;

  TZDBProgress() = default;
  virtual ~TZDBProgress() = default;
  TZDBProgress(const TZDBProgress&) = delete;
  TZDBProgress& operator=(const TZDBProgress&) = delete;

  // Minimum time between two reports of CheckInterval, in milliseconds.
  uint32_t Interval = DefaultInterval;

  int32_t GetUseCount() const { return FUseCount; }
  uint32_t GetStartTicks() const { return FStartTicks; }
  uint32_t GetEndTicks() const { return FEndTicks; }
  // Created by CreateProgressInfo on first use and owned.
  TZDBProgressInfo& GetProgressInfo();

  // Milliseconds from the outermost Start to its Finish; 0 while an operation runs or when none has
  // finished yet.
  uint32_t GetTotalTime();

  virtual std::unique_ptr<TZDBProgressInfo> CreateProgressInfo() { return std::make_unique<TZDBProgressInfo>(); }
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) = 0;
  // A report of ProgressInfo; true = go on.
  virtual bool DoProgress() = 0;
  virtual void DoStatus(const String& Msg) = 0;
  virtual void DoLog(const String& Msg) = 0;

  virtual void Start();
  // True without a report unless UseCount is 1 and Interval has passed since the last report;
  // otherwise the report's answer.
  virtual bool CheckInterval();
  // The report's answer when UseCount is 1; true otherwise.
  virtual bool UpdateProgress();
  virtual void Finish();
  // Passed on when no operation runs, or when UserStatus is set and exactly one runs.
  virtual void Status(const String& StatusMsg, bool UserStatus);
  virtual void Log(const String& LogMsg);

 private:
  int32_t FUseCount = 0;
  uint32_t FStartTicks = 0;
  uint32_t FStartIntervalTicks = 0;
  uint32_t FEndIntervalTicks = 0;
  uint32_t FEndTicks = 0;
  // An operation has finished since the last Start (a tick count of 0 is a valid reading).
  bool FFinished = false;
  std::unique_ptr<TZDBProgressInfo> FProgressInfo;
};

}  // namespace zdb
