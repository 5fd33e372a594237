// Scheduled jobs on a started database server over a configuration on disk: which jobs the scheduler
// starts, that each runs in a session of its own as its run user and stores its last run, and what it
// refuses to run (a missing run user, a switched-off job, another category, a job whose preparation
// failed). Jobs and users are made through a local session of the server's own engine.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/foundation/zdbstring_format.h"
#include "tests/engine/local/local_test_util.h"
#include "tests/engine/local/server_test_util.h"

namespace zdb::servertest {
namespace {

using localtest::EngineError;
using localtest::TReadEvent;

// Day numbers wide enough for any test run: 0001-01-01 to 9999-12-31.
constexpr int32_t FirstDay = 1;
constexpr int32_t LastDay = 3652059;
constexpr int32_t LastMillisecond = 86399999;

class ServerJobRunTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Start();
    admin_ = &Session(u"Admin");
    admin_->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBConfig& config = admin_->GetConfig();
    admin_->GetConfigManager().BeginUpdate();
    auto ann = std::make_unique<TZDBUser>(&config);
    ann->SetName(u"Ann");
    ann->SetPassword(u"pw");
    ann->SetLockSlot(config.GetNewUserLockSlot());
    config.GetUsers().AddOwned(std::move(ann));
    config.SetModified(true);
    admin_->GetConfigManager().EndUpdate();
  }
  void TearDown() override {
    sessions_.clear();
    ServerTest::TearDown();
  }
  // A local session of the server's engine, opened (freed before the server).
  TZDBLocalSessionManager& Session(const String& Name) {
    sessions_.push_back(std::make_unique<TZDBLocalSessionManager>(*server_, false, false));
    sessions_.back()->Open(u"P", Name, u"Test session");
    return *sessions_.back();
  }
  // A job due now (once, never run, any day and time) that runs as RunUser.
  void CreateJob(const String& Name, TZDBUser* RunUser, const String& Body = u"", const String& Category = u"") {
    TZDBJob* job = admin_->BeginCreateJob(Name);
    try {
      job->SetDescription(u"Test job");
      job->SetRunUser(RunUser);
      job->SetRunCategory(Category);
      job->SetRunType(jrOnce);
      job->SetStartDate(FirstDay);
      job->SetEndDate(LastDay);
      job->SetStartTime(0);
      job->SetEndTime(LastMillisecond);
      job->SetDefinitionText(u"JOB " + QuoteIdentifier(Name) + u"\r\nBEGIN\r\n" + Body + u"END");
      admin_->EndCreateJob(job);
    } catch (...) {
      admin_->CancelCreateJob(job);
      throw;
    }
  }
  TZDBUser* User(const String& Name) {
    return static_cast<TZDBUser*>(admin_->GetConfig().GetUsers().FindByName(Name, true));
  }
  // Runs the scheduler once and waits for the jobs it started.
  void Schedule(bool IsStartup) {
    server_->ScheduleJobs(IsStartup);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_->GetRunningJobs() > 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server_->GetRunningJobs(), 0);
  }
  int64_t LastRun(const String& Name) {
    TZDBLocalSessionManager& reader = Session(u"Reader");
    const int64_t run = static_cast<TZDBJob*>(reader.GetConfig().GetJobs().FindByName(Name, true))->GetLastRun();
    reader.Close();
    return run;
  }
  // The events of job runs and preparations, oldest first.
  std::vector<TReadEvent> JobEvents() {
    std::vector<TReadEvent> found;
    for (const TReadEvent& e : localtest::ReadEvents(*admin_))
      if (e.FunctionCode == ZDB_EVENT_EXECUTE_JOB || e.FunctionCode == ZDB_EVENT_PREPARE_JOB) found.push_back(e);
    return found;
  }

  TZDBLocalSessionManager* admin_ = nullptr;
  std::vector<std::unique_ptr<TZDBLocalSessionManager>> sessions_;
  // A user that no configuration holds: a job names it as its run user. Freed after the sessions.
  std::unique_ptr<TZDBUser> ghost_;
};

TEST_F(ServerJobRunTest, ADueJobRunsInASessionOfItsOwnAsItsRunUser) {
  CreateJob(u"Nightly Tally", User(u"Ann"), u"DECLARE x INTEGER;\r\nSET x = 1;\r\n");
  Schedule(false);
  EXPECT_GT(LastRun(u"Nightly Tally"), 0);
  std::vector<TReadEvent> events = JobEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Description, "Job: Nightly Tally Description: Test job");
  EXPECT_EQ(events[0].UserName, "Ann");
  EXPECT_EQ(events[0].SessionName, "Nightly Tally");
  EXPECT_EQ(events[0].ErrorCode, 0);
  // A once-only job that ran is not due again.
  Schedule(false);
  EXPECT_EQ(JobEvents().size(), 1u);
  // A job at server start runs only when the scheduler is asked at the start.
  TZDBJob* job = admin_->BeginAlterJob(u"Nightly Tally");
  job->SetRunType(jrServerStart);
  admin_->EndAlterJob(job);
  Schedule(false);
  EXPECT_EQ(JobEvents().size(), 1u);
  Schedule(true);
  EXPECT_EQ(JobEvents().size(), 2u);
}

TEST_F(ServerJobRunTest, AJobWhoseRunUserIsMissingOrDroppedNeverRuns) {
  ghost_ = std::make_unique<TZDBUser>(&admin_->GetConfig());
  ghost_->SetName(u"Ghost");
  CreateJob(u"Orphan", ghost_.get());
  Schedule(false);
  Schedule(true);
  EXPECT_EQ(LastRun(u"Orphan"), 0);
  EXPECT_TRUE(JobEvents().empty());

  // A job whose run user is dropped forgets the user and stops running; it never runs as System.
  CreateJob(u"Owned", User(u"Ann"));
  admin_->DropUser(u"Ann");
  Schedule(false);
  Schedule(true);
  EXPECT_EQ(LastRun(u"Owned"), 0);
  EXPECT_TRUE(JobEvents().empty());
}

TEST_F(ServerJobRunTest, SwitchedOffOtherCategoryAndFailedJobsAreNotStarted) {
  CreateJob(u"Off", User(u"Ann"));
  CreateJob(u"Night", User(u"Ann"), u"", u"Nightly");
  CreateJob(u"Garbled", User(u"Ann"), u"THIS IS NOT A STATEMENT;\r\n");
  server_->DisableJob(u"Off");
  EXPECT_FALSE(server_->JobEnabled(u"Off"));
  EXPECT_FALSE(server_->JobEnabled(u"Nobody"));
  // A set category runs only its own jobs (compared ignoring case): none is of Daily.
  server_->JobRunCategory = u"Daily";
  Schedule(false);
  EXPECT_TRUE(JobEvents().empty());
  server_->JobRunCategory = u"NIGHTLY";
  Schedule(false);
  EXPECT_GT(LastRun(u"Night"), 0);
  EXPECT_EQ(LastRun(u"Garbled"), 0);

  // Without a category every enabled job runs; a preparation that fails marks the job, which is then
  // not started again.
  server_->JobRunCategory = u"";
  Schedule(false);
  EXPECT_EQ(LastRun(u"Garbled"), 0);
  EXPECT_EQ(LastRun(u"Off"), 0);
  const size_t afterFirstTry = JobEvents().size();
  Schedule(false);
  EXPECT_EQ(JobEvents().size(), afterFirstTry);
  server_->EnableJob(u"Off");
  Schedule(false);
  EXPECT_GT(LastRun(u"Off"), 0);
}

TEST_F(ServerJobRunTest, AFailingRunIsLoggedTwiceAndKeepsItsLastRun) {
  CreateJob(u"Broken", User(u"Ann"), u"RAISE ERROR CODE 10001 MESSAGE 'boom';\r\n");
  Schedule(false);
  EXPECT_EQ(LastRun(u"Broken"), 0);
  std::vector<TReadEvent> events = JobEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Description, "Job: Broken Description: Test job");
  EXPECT_EQ(events[0].ErrorCode, 0);
  EXPECT_EQ(events[1].FunctionCode, ZDB_EVENT_EXECUTE_JOB);
  EXPECT_NE(events[1].ErrorCode, 0);
  // Not left in progress: a once-only job that never ran is considered again.
  Schedule(false);
  EXPECT_EQ(JobEvents().size(), 4u);
}

// The scheduler hands a run the job's ID and the name it had then; a rename before the run's session
// prepares it must not make the job a preparation failure.
TEST_F(ServerJobRunTest, AJobRenamedAfterItsRunStartedRunsUnderItsNewName) {
  CreateJob(u"Before", User(u"Ann"), u"DECLARE x INTEGER;\r\nSET x = 1;\r\n");
  const int32_t id = static_cast<TZDBJob*>(admin_->GetConfig().GetJobs().FindByName(u"Before", true))->GetID();
  admin_->RenameJob(u"Before", u"After");

  server_->JobThreadStarted();
  TZDBServerJobThread run(*server_, id, u"Before", u"Test job", u"Ann");
  run.Resume();
  run.WaitFor();
  EXPECT_EQ(server_->GetRunningJobs(), 0);
  EXPECT_GT(LastRun(u"After"), 0);
  const std::vector<TReadEvent> events = JobEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].FunctionCode, ZDB_EVENT_EXECUTE_JOB);
  EXPECT_EQ(events[0].Description, "Job: After Description: Test job");
}

}  // namespace
}  // namespace zdb::servertest
