// The server's job scheduler over a real configuration: jobs due at start run in sessions of their own
// as their run user, only in the server's run category, and a stop waits for running jobs only so long.

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/foundation/zdbstring_convert.h"
#include "server_test_util.h"

namespace zdb::servertest {
namespace {

class ServerJobsTest : public ServerTest {
 protected:
  // Adds a job that runs at server start, through a session of the server's own configuration.
  void AddStartupJob(const String& Name, const String& Category, const String& Body) {
    TZDBLocalSessionManager session(*server_, false, false);
    session.Open(u"P", u"Setup", u"");
    session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBJob* job = session.BeginCreateJob(Name);
    job->SetDescription(u"Job " + Name);
    job->SetRunUser(static_cast<TZDBUser*>(session.GetConfig().GetUsers().FindByName(u"Administrator", true)));
    job->SetRunCategory(Category);
    job->SetRunType(jrServerStart);
    job->SetStartDate(0);
    job->SetEndDate(INT32_MAX);
    job->SetDefinitionText(u"JOB " + Name + u"\r\nBEGIN\r\n" + Body + u"END");
    session.EndCreateJob(job);
    session.Close();
  }
  int64_t LastRun(const String& Name) {
    TZDBLocalSessionManager session(*server_, false, false);
    session.Open(u"P", u"Reader", u"");
    const int64_t run = static_cast<TZDBJob*>(session.GetConfig().GetJobs().FindByName(Name, true))->GetLastRun();
    session.Close();
    return run;
  }
};

TEST_F(ServerJobsTest, StartupJobsRunOnlyInTheServersRunCategory) {
  AddStartupJob(u"Nightly", u"Nightly", u"DECLARE x INTEGER;\r\nSET x = 1;\r\n");
  AddStartupJob(u"Daily", u"Daily", u"DECLARE x INTEGER;\r\nSET x = 2;\r\n");
  server_->JobRunCategory = u"NIGHTLY";
  Start();
  EXPECT_TRUE(WaitUntil([&] { return server_->GetRunningJobs() == 0 && !EventsOf("Nightly").empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return EventsOf("Nightly").size() == 4; }));
  EXPECT_EQ(EventsOf("Nightly"), (std::vector<TZDBServerSessionManagerEventType>{meOpen, meLogin, meLogout, meClose}))
      << "a job runs in a session of its own, as its run user";
  EXPECT_TRUE(EventsOf("Daily").empty());
  EXPECT_GT(LastRun(u"Nightly"), 0);
  EXPECT_EQ(LastRun(u"Daily"), 0);
  EXPECT_EQ(server_->GetSessionCount(), 0) << "job sessions are no user sessions";
}

TEST_F(ServerJobsTest, EveryEnabledJobRunsWithoutARunCategory) {
  AddStartupJob(u"First", u"Nightly", u"DECLARE x INTEGER;\r\nSET x = 1;\r\n");
  AddStartupJob(u"Second", u"", u"DECLARE x INTEGER;\r\nSET x = 2;\r\n");
  Start();
  ASSERT_TRUE(WaitUntil([&] { return EventsOf("First").size() == 4 && EventsOf("Second").size() == 4; }));
  EXPECT_TRUE(WaitUntil([&] { return server_->GetRunningJobs() == 0; }));
  EXPECT_GT(LastRun(u"First"), 0);
  EXPECT_GT(LastRun(u"Second"), 0);
  // Run at start only: the scheduler does not start them again while they are done.
  server_->ScheduleJobs(false);
  EXPECT_EQ(server_->GetRunningJobs(), 0);
}

TEST_F(ServerJobsTest, AStopWaitsForARunningJobOnlySoLongThenCancelsIt) {
  AddStartupJob(u"Endless", u"", u"WHILE NOT ABORTED() DO\r\nSET PROGRESS TO 1;\r\nEND WHILE;\r\n");
  server_->JobStopWait = 1;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !EventsOf("Endless").empty(); }));
  EXPECT_EQ(server_->GetRunningJobs(), 1);
  const auto before = std::chrono::steady_clock::now();
  server_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
  EXPECT_TRUE(WaitUntil([&] { return server_->GetRunningJobs() == 0; })) << "the cancelled job ends";
  // The stop logged the cancel as a warning.
  TZDBLocalSessionManager session(*server_, false, false);
  session.Open(u"P", u"Reader", u"");
  bool warned = false;
  TZDBLogManager& log = session.GetLogManager();
  TZDBLogEvent event(log);
  log.BeginRead();
  for (bool more = log.First(event); more; more = log.Next(event))
    if (event.FunctionCode == 306 && event.Category == lcWarning) warned = true;
  log.EndRead();
  session.Close();
  EXPECT_TRUE(warned);
}

TEST_F(ServerJobsTest, ARenamedJobIsStillKnownToTheSchedulerAsTheJobItRan) {
  // A run of a few seconds, so that the job can be renamed while the scheduler counts it running.
  AddStartupJob(u"Slow", u"",
                u"DECLARE until TIMESTAMP;\r\nSET until = CURRENT_TIMESTAMP + INTERVAL '4' SECOND;\r\n"
                u"WHILE CURRENT_TIMESTAMP < until DO\r\nSET PROGRESS TO 1;\r\nEND WHILE;\r\n");
  Start();
  ASSERT_TRUE(WaitUntil([&] { return server_->GetRunningJobs() == 1; }));
  // Once its session has logged in and taken the job up (a rename before that would leave the run
  // nothing of its name to prepare).
  ASSERT_TRUE(WaitUntil([&] { return EventsOf("Slow").size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TZDBLocalSessionManager session(*server_, false, false);
  session.Open(u"P", u"Renamer", u"");
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  // The run's session holds the job while it works (300); a rename goes through in the moment after it
  // lets the job go and before the run ends. Tried until then, or else after the run.
  bool renamed = false;
  while (!renamed && server_->GetRunningJobs() == 1) {
    try {
      session.RenameJob(u"Slow", u"Renamed");
      renamed = true;
    } catch (const EZDBException& e) {
      ASSERT_EQ(e.GetErrorCode(), ZDB_ERROR_LOCK) << ToUtf8(e.GetErrorMsg());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->GetRunningJobs() == 0; }, 30));
  if (!renamed) session.RenameJob(u"Slow", u"Renamed");
  session.Close();
  // The run's end cleared the running mark of the job it ran, renamed or not: the next start runs it.
  server_->ScheduleJobs(true);
  EXPECT_EQ(server_->GetRunningJobs(), 1);
  ASSERT_TRUE(WaitUntil([&] { return EventsOf("Renamed").size() == 4; }, 30));
  EXPECT_TRUE(WaitUntil([&] { return server_->GetRunningJobs() == 0; }, 30));
}

TEST_F(ServerJobsTest, JobSwitchesWorkOnTheJobManagerSession) {
  AddStartupJob(u"Switchable", u"Never", u"DECLARE x INTEGER;\r\nSET x = 1;\r\n");
  server_->JobRunCategory = u"Other";
  Start();
  EXPECT_TRUE(server_->JobEnabled(u"Switchable"));
  server_->DisableJob(u"Switchable");
  EXPECT_FALSE(server_->JobEnabled(u"Switchable"));
  server_->EnableJobs();
  EXPECT_TRUE(server_->JobEnabled(u"Switchable"));
  EXPECT_FALSE(server_->JobEnabled(u"Missing"));
}

}  // namespace
}  // namespace zdb::servertest
