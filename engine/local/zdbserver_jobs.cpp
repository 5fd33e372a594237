// The server's job scheduler: the jobs due at start and every minute, one thread and one job session
// per run, the job switches on the job-manager session, and the bounded wait for running jobs at stop.

#include <chrono>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/local/zdbserver_engine.h"
#include "engine/storage/zdbconfig_managers.h"

namespace zdb {

// ---- TZDBServerJobThread -------------------------------------------------------------------------------

TZDBServerJobThread::TZDBServerJobThread(TZDBServerEngineManager& EngineManagerToUse, int32_t JobID,
                                         const String& JobName, const String& JobDescription,
                                         const String& RunUserName)
    : TZDBThread(true),
      FEngineManager(EngineManagerToUse),
      FJobID(JobID),
      FJobName(JobName),
      FJobDescription(JobDescription),
      FRunUserName(RunUserName) {}

// The name is copied out before EndRead, so the caller keeps no reference into the configuration.
// When the ID finds no job, LastName comes back unchanged and Execute sees no rename.
String TZDBServerJobThread::CurrentJobName(TZDBLocalSessionManager& Session, const String& LastName) const {
  String name = LastName;
  TZDBConfigManager& config = Session.GetConfigManager();
  config.BeginRead();
  try {
    if (auto* job = static_cast<TZDBJob*>(Session.GetConfig().GetJobs().FindByID(FJobID, false)))
      name = job->GetName();
  } catch (...) {
    config.EndRead();
    throw;
  }
  config.EndRead();
  return name;
}

// Each path ends in JobThreadEnded, which takes back the in-progress flag and the running count
// that ScheduleJobs set for this run. Exceptions stop here and do not leave the thread.
// prepareError becomes true only when PrepareJob gave no job, so a run that fails with an
// exception does not bar the job from later schedules.
void TZDBServerJobThread::Execute() {
  bool prepareError = false;
  try {
    auto session = std::make_unique<TZDBServerJobSessionManager>(FEngineManager, true, false);
    // Registered before Open, so a stop that comes during opening or login already finds the
    // session and can cancel it.
    FEngineManager.JobSessionStarted(*session);
    try {
      session->Open(FEngineManager.GetProcessName(), FJobName, FJobDescription);
      session->LoginJobUser(FRunUserName);
      // Preparing goes by name, and the job may have been renamed since the scheduler started this run:
      // its ID still finds it. A rename between the look-up and the preparation gets one more try.
      String jobName = CurrentJobName(*session, FJobName);
      TZDBJob* job = session->PrepareJob(jobName);
      if (job == nullptr) {
        // Example: the first look-up gave "A" and the job became "B" before PrepareJob("A")
        // returned null. This look-up gives "B", which differs, so "B" is tried. With an unchanged
        // name a second try would only repeat the first.
        const String renamed = CurrentJobName(*session, jobName);
        if (renamed != jobName) job = session->PrepareJob(renamed);
      }
      if (job != nullptr)
        session->ExecuteJob(job);
      else
        prepareError = true;
      session->LogoutJobUser();
      session->Close();
    } catch (...) {
      try {
        session->Close();
      } catch (...) {
      }
      // The engine manager's list holds plain pointers, so the session leaves it before the
      // unique_ptr frees the object, here as on the normal path. Otherwise WaitForJobs could
      // cancel a session that is gone.
      FEngineManager.JobSessionEnded(*session);
      session->SetReleaseLockOnFree(true);
      throw;
    }
    FEngineManager.JobSessionEnded(*session);
    session->SetReleaseLockOnFree(true);
  } catch (const std::exception& e) {
    FEngineManager.HandleServerException(e, ZDB_EVENT_EXECUTE_JOB);
  } catch (...) {
  }
  FEngineManager.JobThreadEnded(FJobID, prepareError);
}

// ---- TZDBServerJobSessionManager: cancelling -------------------------------------------------------------

void TZDBServerJobSessionManager::CancelProgress() { FCancelled.store(true); }

// A cancelled run gets its answer at once and the base class is not called.
bool TZDBServerJobSessionManager::DoProgress(int32_t PercentDone) {
  if (FCancelled.load()) return false;
  return TZDBServerSystemSessionManager::DoProgress(PercentDone);
}

// Here the base class goes first, so its own handling of the value takes place even in a cancelled
// run. The flag can only turn its answer into false, never into true. Both CheckProgressInterval
// overloads work the same way.
bool TZDBServerJobSessionManager::SetProgress(int32_t PercentDone) {
  const bool proceed = TZDBServerSystemSessionManager::SetProgress(PercentDone);
  return proceed && !FCancelled.load();
}

bool TZDBServerJobSessionManager::CheckProgressInterval(int32_t PercentDone) {
  const bool proceed = TZDBServerSystemSessionManager::CheckProgressInterval(PercentDone);
  return proceed && !FCancelled.load();
}

bool TZDBServerJobSessionManager::CheckProgressInterval() {
  const bool proceed = TZDBServerSystemSessionManager::CheckProgressInterval();
  return proceed && !FCancelled.load();
}

// ---- TZDBServerEngineManager: jobs -----------------------------------------------------------------------

void TZDBServerEngineManager::WithJobSession(const std::function<void(TZDBServerSystemSessionManager&)>& Work) {
  // Without a job session the work is skipped with no error: the switches change nothing and
  // JobEnabled answers false.
  if (FJobSessionManager == nullptr) return;
  TZDBServerSystemSessionManager& session = *FJobSessionManager;
  // Outside the try block, because a Lock that throws must not be followed by Unlock.
  session.Lock(-1, SessionWaitTime);
  try {
    Work(session);
  } catch (...) {
    session.Unlock();
    throw;
  }
  session.Unlock();
}

void TZDBServerEngineManager::EnableJob(StringView JobName) {
  WithJobSession([&](TZDBServerSystemSessionManager& Session) { Session.EnableJob(String(JobName)); });
}

void TZDBServerEngineManager::EnableJobs() {
  WithJobSession([&](TZDBServerSystemSessionManager& Session) { Session.EnableJobs(); });
}

void TZDBServerEngineManager::DisableJob(StringView JobName) {
  WithJobSession([&](TZDBServerSystemSessionManager& Session) { Session.DisableJob(String(JobName)); });
}

void TZDBServerEngineManager::DisableJobs() {
  WithJobSession([&](TZDBServerSystemSessionManager& Session) { Session.DisableJobs(); });
}

bool TZDBServerEngineManager::JobEnabled(StringView JobName) {
  bool enabled = false;
  WithJobSession([&](TZDBServerSystemSessionManager& Session) { enabled = Session.JobEnabled(String(JobName)); });
  return enabled;
}

// The whole pass holds the job session's lock and a configuration read, so it only starts threads
// and leaves the work to them. An exception ends the pass, and the jobs further down the list wait
// for a later call.
void TZDBServerEngineManager::ScheduleJobs(bool IsStartup) {
  try {
    WithJobSession([&](TZDBServerSystemSessionManager& Session) {
      Session.GetConfigManager().BeginRead();
      try {
        TZDBJobs& jobs = Session.GetConfig().GetJobs();
        for (int32_t i = 0; i < jobs.GetCount(); ++i) {
          TZDBJob* job = jobs.GetJob(i);
          // A run that lasts longer than its interval is not started a second time beside itself.
          // A job marked with a prepare error stays out for as long as the mark is set.
          if (!job->GetEnabled() || job->GetInProgress() || job->GetPrepareError()) continue;
          // An empty JobRunCategory lets jobs of every category run; otherwise the two must match,
          // ignoring case.
          if (!JobRunCategory.empty() && !TextEqualsIgnoreCase(JobRunCategory, job->GetRunCategory())) continue;
          if (!job->RequiresScheduling(IsStartup)) continue;
          // Set before the thread exists: a very short run could otherwise clear the flag in
          // JobThreadEnded before it was set here, and the job would look busy from then on.
          job->SetInProgress(true);
          try {
            auto thread = std::make_unique<TZDBServerJobThread>(*this, job->GetID(), job->GetName(),
                                                                job->GetDescription(), job->GetRunUserName());
            thread->SetFreeOnTerminate(true);
            thread->SetPriority(tpLower);
            // Counted before the thread runs. Otherwise a stop could see zero while a run is about
            // to begin, or a quick run could take the count to -1.
            JobThreadStarted();
            // The thread frees itself when it ends, so the unique_ptr gives it up first. After
            // Resume the object may already be gone and must not be touched.
            thread.release()->Resume();
          } catch (...) {
            job->SetInProgress(false);
            throw;
          }
        }
      } catch (...) {
        Session.GetConfigManager().EndRead();
        throw;
      }
      Session.GetConfigManager().EndRead();
    });
  } catch (const std::exception& e) {
    HandleServerException(e, ZDB_EVENT_EXECUTE_JOB);
  }
}

void TZDBServerEngineManager::JobThreadStarted() {
  std::lock_guard<std::mutex> lock(FJobsLock);
  ++FRunningJobs;
}

void TZDBServerEngineManager::JobSessionStarted(TZDBServerJobSessionManager& Session) {
  std::lock_guard<std::mutex> lock(FJobsLock);
  FJobSessions.insert(&Session);
  // A session that registers after WaitForJobs has gone through the list is cancelled here. Both
  // hold FJobsLock, so none slips in between.
  if (FCancellingJobs) Session.CancelProgress();
}

void TZDBServerEngineManager::JobSessionEnded(TZDBServerJobSessionManager& Session) {
  std::lock_guard<std::mutex> lock(FJobsLock);
  FJobSessions.erase(&Session);
}

void TZDBServerEngineManager::JobThreadEnded(int32_t JobID, bool PrepareError) {
  // The flags live in the job-manager session's configuration: changed under its lock. The job is
  // found by its ID, which a rename during the run leaves alone.
  try {
    WithJobSession([&](TZDBServerSystemSessionManager& Session) {
      Session.GetConfigManager().BeginRead();
      if (auto* job = static_cast<TZDBJob*>(Session.GetConfig().GetJobs().FindByID(JobID, false))) {
        job->SetInProgress(false);
        if (PrepareError) job->SetPrepareError(true);
      }
      Session.GetConfigManager().EndRead();
    });
  } catch (...) {
  }
  // Reached even when the flags could not be changed, or a stop would wait for a run that is over.
  // The session lock is free again by now: ScheduleJobs takes FJobsLock while holding the session
  // lock, so nesting them the other way round could deadlock.
  std::lock_guard<std::mutex> lock(FJobsLock);
  --FRunningJobs;
  FJobsChanged.notify_all();
}

// A negative timeout waits without limit and returns true. Otherwise the result tells whether the
// count reached zero in time; a timeout of 0 just tests it.
bool TZDBServerEngineManager::WaitForRunningJobs(int64_t TimeoutMS) {
  std::unique_lock<std::mutex> lock(FJobsLock);
  if (TimeoutMS < 0) {
    FJobsChanged.wait(lock, [this] { return FRunningJobs.load() == 0; });
    return true;
  }
  return FJobsChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMS), [this] { return FRunningJobs.load() == 0; });
}

void TZDBServerEngineManager::WaitForJobs() {
  // JobStopWait is in seconds: 30 gives 30000 ms, while 0 or less gives -1, an endless wait that
  // never gets to the cancelling below. Widening comes before the multiplication, since 3000000 *
  // 1000 would not fit in 32 bits.
  const int64_t limit = JobStopWait > 0 ? int64_t{JobStopWait} * 1000 : -1;
  if (WaitForRunningJobs(limit)) return;
  // Jobs still running after the wait are asked to stop at their next progress check, and the stop
  // goes on without them; their threads are waited for when the engine manager is freed.
  {
    std::lock_guard<std::mutex> lock(FJobsLock);
    FCancellingJobs = true;
    for (TZDBServerJobSessionManager* session : FJobSessions) session->CancelProgress();
  }
  LogServerEvent(1, ZDB_EVENT_STOP_SERVER, 0, u"Running jobs were cancelled when the server stopped");
  // The same limit applies once more, so with 30 seconds the two waits together can take about 60.
  // The result is not needed, as the stop goes on either way.
  WaitForRunningJobs(limit);
}

}  // namespace zdb
