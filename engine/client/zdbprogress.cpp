/*
 * Counts nested operations and takes the tick readings, so that only the outermost Start and
 * Finish reset or complete the percentage and report it, while checks made inside a nested
 * operation answer true without a report.
 */
#include "engine/client/zdbprogress.h"

namespace zdb {

TZDBProgressInfo& TZDBProgress::GetProgressInfo() {
  if (!FProgressInfo) FProgressInfo = CreateProgressInfo();
  return *FProgressInfo;
}

uint32_t TZDBProgress::GetTotalTime() {
  if (FUseCount > 0 || !FFinished) return 0;
  return CalcElapsedTime(FStartTicks, FEndTicks);
}

void TZDBProgress::Start() {
  if (FUseCount++ != 0) return;
  FStartTicks = GetTickCount();
  FStartIntervalTicks = FStartTicks;
  FEndTicks = 0;
  FFinished = false;
  GetProgressInfo().Reset();
  DoProgress();
}

bool TZDBProgress::CheckInterval() {
  if (FUseCount != 1) return true;
  FEndIntervalTicks = GetTickCount();
  if (CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) < Interval) return true;
  const bool result = DoProgress();
  // The reading taken before the report starts the next interval, so time spent in DoProgress
  // counts: read at 5000 with Interval 1000, the next report is due at 6000 even if this one took
  // 300.
  FStartIntervalTicks = FEndIntervalTicks;
  return result;
}

bool TZDBProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : true; }

void TZDBProgress::Finish() {
  if (FUseCount <= 0) return;
  if (--FUseCount != 0) return;
  FEndTicks = GetTickCount();
  FFinished = true;
  GetProgressInfo().Complete();
  DoProgress();
}

void TZDBProgress::Status(const String& StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatus(StatusMsg);
}

void TZDBProgress::Log(const String& LogMsg) { DoLog(LogMsg); }

}  // namespace zdb
