// The engine component in server mode, in this process: settings reach the server engine manager at
// start, the server operations answer, a port in use fails the start cleanly, and the type cannot
// change while the server runs.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components_test_util.h"
#include "engine/client/zdbremote_session.h"
#include "engine/components/zdbcomponent_server.h"
#include "engine/local/zdbserver_engine.h"

namespace zdb::componenttest {
namespace {

class ServerEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Instance().SetEngineType(etServer);
    Instance().SetServerAddress(u"127.0.0.1");
    Instance().SetServerPort(0);
  }
};

TEST_F(ServerEngine, StartAppliesTheServerSettings) {
  TZDBEngineInstance& e = Instance();
  e.SetServerName(u"Test server");
  e.SetServerSessionTimeout(90);
  e.SetServerMaxDeadSessions(3);
  e.SetServerEncryptionPassword(u"wire secret");
  TStrings blocked;
  blocked.Add(u"10.*");
  e.SetServerBlockedAddresses(blocked);
  e.SetServerTrace(true);
  EXPECT_TRUE(e.GetServerTrace());
  Engine().Open();
  TZDBServerEngineManager* server = GetServerEngineManager(e);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Utf8(server->Name), "Test server");
  EXPECT_EQ(server->Timeout, 90);
  EXPECT_EQ(server->GetMaxDeadSessions(), 3);
  EXPECT_EQ(server->GetBlockedAddresses(), (std::vector<String>{u"10.*"}));
  EXPECT_EQ(server->GetAuthorizedAddresses(), (std::vector<String>{u"*"}));
  EXPECT_EQ(Utf8(server->GetSettings().GetCommsEncryptionPassword()), "wire secret");
  EXPECT_TRUE(server->Tracing);
  EXPECT_GT(server->GetListeningPort(), 0);
  EXPECT_GE(Engine().GetServerUpTime(), 0);
  EXPECT_EQ(Engine().GetServerSessionCount(), 0);
  EXPECT_GT(Engine().GetServerUTCDateTime(), 40000.0);
  EXPECT_EQ(ErrorOf<EDatabaseError>([] { Instance().SetEngineType(etClient); }),
            "Cannot perform this operation when the engine has been started");
  // A remote session cannot connect inside a server engine.
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Far");
  session->SetSessionType(stRemote);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session->Open(); }), "Cannot connect a remote session with the server engine");
  Engine().Close();
  EXPECT_EQ(server->GetListeningPort(), 0);
  Instance().SetEngineType(etClient);
  EXPECT_EQ(GetServerEngineManager(Instance()), nullptr);
}

TEST_F(ServerEngine, PortInUseFailsTheStartCleanly) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof(address);
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  Instance().SetServerPort(ntohs(address.sin_port));
  std::vector<std::string> fired;
  Engine().SetBeforeStart([&](TComponent*) { fired.push_back("BeforeStart"); });
  Engine().SetAfterStart([&](TComponent*) { fired.push_back("AfterStart"); });
  Engine().SetBeforeStop([&](TComponent*) { fired.push_back("BeforeStop"); });
  Engine().SetAfterStop([&](TComponent*) { fired.push_back("AfterStop"); });
  EXPECT_EQ(ErrorCodeOf([&] { Engine().Open(); }), 505);
  EXPECT_FALSE(Engine().GetActive());
  EXPECT_EQ(fired, (std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}));
  close(holder);
}

// A client process against this process's server engine: this test program again, running only the
// test ServerClientChild.Run in the given mode against the port. Its exit status is 0 when that test
// passed; -1 when it did not end within a minute.
int RunClientProcess(const std::string& Mode, int32_t Port) {
  // Everything the child needs is made before the fork: after it, only exec.
  std::vector<std::string> settings = {"ZDB_TEST_CLIENT_MODE=" + Mode, "ZDB_TEST_CLIENT_PORT=" + std::to_string(Port)};
  std::vector<char*> env;
  for (std::string& setting : settings) env.push_back(setting.data());
  // A sharded run's settings would give the child's one test to a single shard, and the others
  // would run nothing and report success.
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) == 0 || strncmp(*e, "GTEST_SHARD_INDEX=", 18) == 0) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char name[] = "components_tests";
  char filter[] = "--gtest_filter=ServerClientChild.Run";
  char* args[] = {name, filter, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execve(self, args, env.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  for (int i = 0; i < 600; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The client side of the server tests below; skipped when the program runs on its own.
TEST(ServerClientChild, Run) {
  const char* mode = getenv("ZDB_TEST_CLIENT_MODE");
  const char* port = getenv("ZDB_TEST_CLIENT_PORT");
  if (mode == nullptr || port == nullptr) GTEST_SKIP() << "the client process of the server callback tests";
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Child");
  session->SetSessionType(stRemote);
  session->SetRemoteAddress(u"127.0.0.1");
  session->SetRemotePort(std::stoi(port));
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  if (std::string(mode) == "events") {
    session->SetLoginUser(u"Blocked");
    try {
      session->Open();
      ADD_FAILURE() << "the blocked user got in";
    } catch (const EZDBError& e) {
      EXPECT_EQ(e.GetErrorCode(), 501);
    }
    session->SetLoginUser(u"Administrator");
    session->Open();
    session->Close();
  } else {
    session->Open();
    auto& remote = dynamic_cast<TZDBRemoteSessionManager&>(session->GetHandle());
    TParams params;
    params.CreateParam(ftInteger, u"Value", ptInput).SetValue(TZDBVariant::FromInteger(21));
    params.CreateParam(ftInteger, u"Twice", ptOutput);
    ParamsToEngineValues(params, remote.GetParamValues());
    remote.CallServerProcedure(u"Double");
    OutputParamsFromEngine(params, remote.GetParamValues());
    EXPECT_EQ(params[1].GetValue(), TZDBVariant::FromInteger(42));
    session->Close();
  }
}

class ServerCallbacks : public ServerEngine {
 protected:
  // The handlers capture the test's locals: none may outlive its test on the shared engine.
  void TearDown() override {
    Engine().SetOnServerSessionLogin(nullptr);
    Engine().SetOnServerSessionEvent(nullptr);
    Engine().SetOnServerProcedure(nullptr);
    ServerEngine::TearDown();
  }
  int32_t Port() { return GetServerEngineManager(Instance())->GetListeningPort(); }
};

// The application's login handler refuses one user; the session events arrive with the session's
// facts; the object the application attaches to a server session comes back with its later events.
TEST_F(ServerCallbacks, LoginsAndSessionEventsReachTheApplication) {
  std::mutex lock;
  std::vector<std::string> logins;
  std::vector<std::string> events;
  int marker = 0;
  bool markerCameBack = false;
  Engine().SetOnServerSessionLogin([&](TComponent* Sender, const String& UserName, const String&,
                                       const String& ProcessName, int32_t, Currency ReleaseNumber, int32_t,
                                       bool& AllowLogin) {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(Sender, &Engine());
    EXPECT_FALSE(ProcessName.empty());
    EXPECT_EQ(ReleaseNumber, Currency::FromRaw(22400));
    logins.push_back(Utf8(UserName));
    AllowLogin = UserName != u"Blocked";
  });
  Engine().SetOnServerSessionEvent([&](TComponent*, TZDBServerSessionEventType Type, const TZDBServerSession& Session,
                                       void*& UserObject) {
    std::lock_guard<std::mutex> guard(lock);
    if (Session.Name != u"Child") return;  // the server's own sessions
    events.push_back(std::to_string(static_cast<int>(Type)));
    if (Type == TZDBServerSessionEventType::seOpen) UserObject = &marker;
    if (Type == TZDBServerSessionEventType::seLogin) {
      EXPECT_EQ(Utf8(Session.UserName), "Administrator");
      EXPECT_EQ(Utf8(Session.Address), "127.0.0.1");
      EXPECT_TRUE(Session.Connected);
      EXPECT_GT(Session.Created, 40000.0);
      markerCameBack = UserObject == &marker;
    }
  });
  Engine().Open();
  EXPECT_EQ(RunClientProcess("events", Port()), 0);
  // The server finishes the last session's close on its own thread.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!events.empty() && events.back() == "5") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Engine().Close();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(logins, (std::vector<std::string>{"Blocked", "Administrator"}));
  EXPECT_TRUE(markerCameBack);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "5");                                            // close
  EXPECT_NE(std::find(events.begin(), events.end(), "2"), events.end());  // login
}

// A server procedure: the application's handler reads the input parameter by name and sets the
// output one, which reaches the client.
TEST_F(ServerCallbacks, ServerProcedureParametersGoBothWays) {
  std::mutex lock;
  std::string procedure;
  Engine().SetOnServerProcedure([&](TComponent*, TZDBServerProcedure& Procedure) {
    std::lock_guard<std::mutex> guard(lock);
    procedure = Utf8(Procedure.GetName());
    TParams& params = Procedure.GetParams();
    params.ParamByName(u"Twice").SetValue(TZDBVariant::FromInteger(params.ParamByName(u"Value").GetValue().GetWhole() * 2));
  });
  Engine().Open();
  EXPECT_EQ(RunClientProcess("procedure", Port()), 0);
  Engine().Close();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(procedure, "Double");
}

}  // namespace
}  // namespace zdb::componenttest
