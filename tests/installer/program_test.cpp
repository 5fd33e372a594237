// Starts the real installer program on a private Xvfb display, drives it with a UI script (press
// Install on a missing folder, answer the dialog, close the window) and checks what it leaves behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cloud_fixture.h"
#include "installer/installmain.h"
#include "installer_fixture.h"
#include "platform/inifile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using installer_test::InstallerTest;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Waits for a child up to Seconds; kills it when it does not end. Returns its wait status or -1.
int WaitFor(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A private X server: Xvfb picks a free display number and reports it on a pipe when it is ready.
class TXvfb {
 public:
  bool Start(const std::string& xvfb, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end stays open in the child as descriptor 3 (dup2 clears close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      error = "cannot start Xvfb";
      return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[32];
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      error = "Xvfb did not report a display";
      return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~TXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (WaitFor(pid_, 10) == -1) kill(pid_, SIGKILL);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the installer program on Display with the UI script; returns its wait status (-1: it did not
// end) and its output.
int RunProgram(const std::string& dir, const std::string& display, const std::string& script, std::string& transcript,
               double seconds, const std::string& extraEnv = "") {
  // In a sanitizer build the program reports leaks at exit; fontconfig keeps its caches for the
  // life of the process, which is no leak of ours.
  const std::string suppressions = dir + "/lsan.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  std::string lsanOptions = "suppressions=" + suppressions;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("TVN_UI_SCRIPT=", 0) == 0) continue;
    if (entry.rfind("LSAN_OPTIONS=", 0) == 0) {
      lsanOptions = entry.substr(13) + ":" + lsanOptions;
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("TVN_UI_SCRIPT=" + script);
  env.push_back("LSAN_OPTIONS=" + lsanOptions);
  if (!extraEnv.empty()) env.push_back(extraEnv);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string output = dir + "/program.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, (dir + "/run").c_str());
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = TVNINSTALL_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    transcript = "cannot start the program";
    return -1;
  }
  const int status = WaitFor(pid, seconds);
  transcript = installer_test::ReadAll(output);
  return status;
}

using ProgramTest = InstallerTest;

TEST_F(ProgramTest, InstallOnAMissingFolderUnderXvfb) {
  const std::string xvfb = FindOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TXvfb server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, error)) << error;

  const std::string missing = dir_ + "/home/No Such Folder";
  const std::string script = dir_ + "/script.txt";
  std::ofstream(script) << "wait\tfrmInstallMain\n"
                        << "expect\tfrmInstallMain\tedtFolder\t" << dir_ << "/home\n"
                        << "settext\tfrmInstallMain\tedtFolder\t" << missing << "\n"
                        << "click\tfrmInstallMain\tbtnInstall\n"
                        << "wait\tMessageDlg\n"
                        << "expect\tMessageDlg\tMessage\tThe folder \"" << missing << "\" does not exist.\n"
                        << "click\tMessageDlg\tOK\n"
                        << "expect\tfrmInstallMain\tmemLog\t\n"
                        << "close\tfrmInstallMain\n";
  {
    std::ofstream old(dir_ + "/run/TVNInstall.log");
    old << "an older log\n";
  }

  std::string transcript;
  const int status = RunProgram(dir_, server.Display(), script, transcript, 120);
  ASSERT_NE(status, -1) << "the program did not end\n" << transcript;
  ASSERT_TRUE(WIFEXITED(status)) << transcript;
  EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
  EXPECT_NE(transcript.find("ui-script: close frmInstallMain"), std::string::npos) << transcript;

  // The log replaced the older one in the program's current directory; the missing folder was not made.
  EXPECT_EQ(ReadFile(dir_ + "/run/TVNInstall.log"), "\n") << transcript;
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(dir_ + "/home/TVNInstall.log"));
}

// The whole install, end to end: the real program under Xvfb, driven by its script, against the
// cloud; the local server it downloads and starts is ended by the test afterwards.
TEST_F(ProgramTest, InstallAgainstTheCloudUnderXvfb) {
  const std::string xvfb = FindOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TXvfb display;
  std::string error;
  ASSERT_TRUE(display.Start(xvfb, error)) << error;
  installer_test::TCloud cloud(dir_ + "/cloud", true);

  // The settings file: owner-only, with the cloud's port, a free local port and the digests.
  const installer::TInstallerSettings settings = cloud.Settings();
  const std::string ini = dir_ + "/home/.config/tolvane/tvninstall.ini";
  fs::create_directories(dir_ + "/home/.config/tolvane");
  {
    std::ofstream out(ini);
    out << "[Cloud]\nAddress=127.0.0.2\nPort=" << settings.CloudPort << "\n[LocalServer]\nPort=" << settings.LocalPort
        << "\n[Digests]\n";
    for (const auto& [name, digest] : settings.Digests) out << name << "=" << digest << "\n";
  }
  ASSERT_EQ(chmod(ini.c_str(), 0600), 0);

  const std::string script = dir_ + "/script.txt";
  std::ofstream(script) << "wait\tfrmInstallMain\n"
                        << "settext\tfrmInstallMain\tedtFolder\t" << dir_ << "/home\n"
                        << "click\tfrmInstallMain\tbtnInstall\n"
                        << "wait\tfrmComplete\n"
                        << "click\tfrmComplete\tbtnRunLater\n";
  std::string transcript;
  // The install's own time, on a machine busy with every other test: its download of the server program
  // alone has taken over three minutes there.
  const int status = RunProgram(dir_, display.Display(), script, transcript, 840, "TVN_UI_SCRIPT_WAIT=820");

  // The server the program started lives on; it is found by its program file.
  const std::string B = dir_ + "/home/CORVEL/Tolvmgr/";
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.string() == B + "TVNZDBsrvr.exe") installer_test::StopProcess(std::stoi(entry.path().filename()));
  }

  ASSERT_NE(status, -1) << "the program did not end\n" << transcript;
  ASSERT_TRUE(WIFEXITED(status)) << transcript;
  EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
  const std::string log = ReadFile(dir_ + "/run/TVNInstall.log");
  size_t at = 0;
  for (const char* line : {": Logged into server\n", ": Root folder created\n", ": Downloaded: TVNZDBsrvr.exe\n",
                           ": Server started\n", ": Connected to Local Server\n", ": Database created\n",
                           ": Created Remote Install Store\n", ": Loaded clean demo data into DB\n",
                           ": Downloaded: Spell.cfg\n", ": Security settings done.\n", ": Creating INI file\n",
                           ": Tidying up Configuration Table\n"}) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in order\n" << log << transcript;
    if (found != std::string::npos) at = found;
  }
  for (const char* file : {"TVNZDBsrvr.exe", "tvn.exe", "Utilities/TVNUninstall.exe", "Spell.cfg", "tvn.ini",
                           "Bank/Week 2 Tenant Receipts.CSV"})
    EXPECT_TRUE(fs::exists(B + file)) << file;
  EXPECT_TRUE(fs::exists(dir_ + "/home/Desktop/Tolvane.desktop"));
}

}  // namespace
