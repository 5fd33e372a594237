// Sessions of several threads and of several processes on one configuration folder: logins and
// logouts meet only in the lock file and the event log, and every event arrives.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

using SharedConfigurationTest = LocalSessionTest;

constexpr int kRounds = 25;

// Opens a session of its own on the engine's configuration and logs in and out kRounds times;
// gives the number of rounds that failed.
int LoginRounds(TZDBEngineManager& Engine, const String& Name) {
  int failures = 0;
  TZDBLocalSessionManager session(Engine, false, false);
  session.Open(u"P", Name, u"");
  for (int i = 0; i < kRounds; ++i) {
    try {
      session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
      if (!session.GetLoggedIn()) ++failures;
      session.Logout();
    } catch (const std::exception&) {
      ++failures;
    }
  }
  session.Close();
  return failures;
}

size_t CountEvents(const std::vector<TReadEvent>& Events, int32_t FunctionCode) {
  size_t count = 0;
  for (const TReadEvent& event : Events) count += event.FunctionCode == FunctionCode && event.Category == lcInformation;
  return count;
}

TEST_F(SharedConfigurationTest, EightThreadsLogInAndOutWithoutLosingAnEvent) {
  OpenSession(u"Creator").Close();  // the configuration exists before the threads race
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        failures += LoginRounds(*engine_, u"T" + IntToText(t));
      } catch (const std::exception&) {
        failures += kRounds;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<TReadEvent> events = ReadEvents(OpenSession(u"Reader"));
  EXPECT_EQ(CountEvents(events, 3), size_t{kThreads * kRounds});
  EXPECT_EQ(CountEvents(events, 4), size_t{kThreads * kRounds});
}

TEST_F(SharedConfigurationTest, FourProcessesLogInAndOutWithoutLosingAnEvent) {
  OpenSession(u"Creator").Close();
  constexpr int kChildren = 4;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = kRounds;
      try {
        TZDBEngineManager engine;
        engine.GetSettings().SetConfigPath(FromUtf8(dir_));
        failures = LoginRounds(engine, u"C" + IntToText(c));
      } catch (...) {
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<TReadEvent> events = ReadEvents(OpenSession(u"Reader"));
  EXPECT_EQ(CountEvents(events, 3), size_t{kChildren * kRounds});
  EXPECT_EQ(CountEvents(events, 4), size_t{kChildren * kRounds});
}

}  // namespace
}  // namespace zdb::localtest
