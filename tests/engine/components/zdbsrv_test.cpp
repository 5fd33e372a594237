// The server program: started from an ini file in a temporary folder, it serves a remote session
// over loopback and stops cleanly on SIGTERM; an ini file without a configuration folder is refused.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "components_test_util.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/components/zdbcomponent_session.h"
#include "platform/inifile.h"

namespace zdb::componenttest {
namespace {

// A child process running the server program, its standard output and error read through pipes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& IniFile) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      execl(ZDBSRV_PROGRAM, "zdbsrv", IniFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // The first line of standard output, waiting at most Seconds; empty when none came.
  std::string ReadLine(int Seconds) { return ReadLineFrom(out_, Seconds); }
  std::string ReadError(int Seconds) { return ReadLineFrom(err_, Seconds); }

  // The exit status after SIGTERM (or without a signal when Signal is 0); -1 when it did not end
  // within Seconds.
  int Stop(int Signal, int Seconds) {
    if (Signal != 0) kill(pid_, Signal);
    for (int i = 0; i < Seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  pid_t Pid() const { return pid_; }

 private:
  static std::string ReadLineFrom(int Fd, int Seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(Fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
};

class ServerProgram : public EngineTest {
 protected:
  std::string WriteIni(bool WithConfigFolder) {
    const std::string ini = dir_ + "/TVNZDBsrvr.ini";
    std::filesystem::create_directory(dir_ + "/Config");
    std::filesystem::create_directory(dir_ + "/Temp");
    if (WithConfigFolder) platform::WriteProfileString(ini, "Server", "Configuration Folder", dir_ + "/Config");
    platform::WriteProfileString(ini, "Server", "Temporary Tables Folder", dir_ + "/Temp");
    platform::WriteProfileString(ini, "Server", "Address", "127.0.0.1");
    platform::WriteProfileString(ini, "Server", "Port", "0");
    return ini;
  }
};

TEST_F(ServerProgram, ServesARemoteSessionAndStopsOnSigterm) {
  ServerProcess server(WriteIni(true));
  ASSERT_GT(server.Pid(), 0);
  const std::string line = server.ReadLine(60);
  ASSERT_EQ(line.rfind("Listening on 127.0.0.1:", 0), 0u) << line << server.ReadError(1);
  const int port = std::stoi(line.substr(line.rfind(':') + 1));
  ASSERT_GT(port, 0);

  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Remote");
  session->SetSessionType(stRemote);
  session->SetRemoteAddress(u"127.0.0.1");
  session->SetRemotePort(port);
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(u"wrong");
  EXPECT_EQ(ErrorCodeOf([&] { session->Open(); }), 501);
  EXPECT_FALSE(session->GetConnected());
  session->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  session->Open();
  EXPECT_TRUE(session->GetConnected());
  EXPECT_EQ(Utf8(session->GetCurrentUser()), "Administrator");
  session->Close();
  // The configuration lives in the folder the ini file names.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Config/ZDBConfig.ZDBCfg"));

  EXPECT_EQ(server.Stop(SIGTERM, 60), 0);
}

TEST_F(ServerProgram, RefusesAnIniWithoutConfigurationFolder) {
  ServerProcess server(WriteIni(false));
  ASSERT_GT(server.Pid(), 0);
  EXPECT_NE(server.ReadError(60).find("names no Configuration Folder"), std::string::npos);
  EXPECT_EQ(server.Stop(0, 60), 1);
}

}  // namespace
}  // namespace zdb::componenttest
