// Start-up's channels to other processes: the process-trace request over the user's own socket and
// the restart hand-over through owner-only shared memory, with real sockets, real shared memory and
// child processes (one of them running as another user when the tests run as the superuser).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/sysinfo.h"
#include "report/qelprocess.h"
#include "report/qelsettings.h"
#include "report/qelstartup.h"
#include "report/qelthreads.h"

namespace {

// Serves as both user id and group id, for the child that gives up its rights and for the owner of
// the foreign memory block.
constexpr uid_t kNobody = 65534;

// Each test runs its own channel in this process and sends requests to its own process id, so
// asker and server are the same program on different threads.
class TraceChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings outlive a single test, so the old value is kept here before it is cleared and
    // put back in TearDown.
    FPlugins = qel::SettingsForModule(qel::InitModuleHandle())->GetPropStr("Plugins");
    qel::SettingsForModule(qel::InitModuleHandle())->SetPropStr("Plugins", u"");
    ASSERT_TRUE(qel::StartTraceChannel());
  }
  // GoogleTest also calls this after a failed SetUp, and one test has already stopped the channel
  // itself, so StopTraceChannel has to cope with a channel that is not running.
  void TearDown() override {
    qel::StopTraceChannel();
    qel::SettingsForModule(qel::InitModuleHandle())->SetPropStr("Plugins", FPlugins);
  }
  qel::WStr FPlugins;
};

TEST_F(TraceChannel, TheOwnUserGetsAReportOfAllThreadsCutToItsBuffer) {
  std::atomic<bool> stop{false};
  // The helper sleeps in steps of 5 ms until stop is set, which keeps it alive and listed through
  // every request below.
  std::thread idle([&stop] {
    qel::SetThreadName(platform::ThreadId(), u"idle helper");
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  qel::AStr report;
  // The buffer of 1 << 22 = 4194304 bytes is meant to hold the whole report. The closing zero is
  // part of the returned bytes.
  ASSERT_TRUE(qel::RequestProcessTrace(platform::ProcessId(), 1 << 22, report));
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\0');
  EXPECT_NE(report.find("idle helper ($"), std::string::npos) << report;
  EXPECT_NE(report.find("The application seems to be frozen."), std::string::npos) << report.substr(0, 2000);
  // The serving thread carries its name while it composes.
  EXPECT_NE(report.find("qelExcept - TraceProcessThread ($"), std::string::npos);

  struct TCase {
    int32_t BufferSize;
    size_t Length;
  };
  // The closing zero counts toward the buffer size: size 1 leaves room for the zero alone, size 40
  // for 39 bytes of text and the zero.
  for (const TCase& c : {TCase{1, 1}, TCase{40, 40}}) {
    SCOPED_TRACE(c.BufferSize);
    ASSERT_TRUE(qel::RequestProcessTrace(platform::ProcessId(), c.BufferSize, report));
    ASSERT_EQ(report.size(), c.Length);
    EXPECT_EQ(report.back(), '\0');
  }
  // Buffer size 0: the report goes to the clipboard, the asker gets nothing.
  qel::CopyTextToClipboard(u"");
  ASSERT_TRUE(qel::RequestProcessTrace(platform::ProcessId(), 0, report));
  EXPECT_TRUE(report.empty());
  // The clipboard was emptied just before the request, so the helper's name can only have come
  // from this report.
  EXPECT_NE(qel::WideStrToUtf8(qel::ClipboardText()).find("idle helper"), std::string::npos);
  // The flag must be set before the join, or the helper would never leave its loop.
  stop = true;
  idle.join();
}

TEST_F(TraceChannel, TheSocketAndItsFolderBelongToTheUserAlone) {
  // The path is fetched while the channel runs and kept, so that the same name can be looked up
  // again after the stop.
  const std::string path = qel::TraceChannelPath(platform::ProcessId());
  ASSERT_FALSE(path.empty());
  struct stat st {};
  // lstat does not follow links, so the checks below apply to the entry itself; a symbolic link to
  // a socket would fail S_ISSOCK.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anybody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  const std::string folder = qel::TraceChannelFolder();
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(path.find("qelTraceProcess$" + qel::WideStrToUtf8(qel::UIntToHexW(platform::ProcessId()))), std::string::npos);
  // Stopping removes the socket.
  qel::StopTraceChannel();
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

// A child that runs as another user connects to a socket that anybody may reach; the server side
// checks the peer and answers nothing.
TEST(TraceChannelPeer, AnotherUsersRequestIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to run a child as another user";
  // mkdtemp writes the final name into this array, so it must be a writable buffer and not a
  // pointer to a literal.
  char folder[] = "/tmp/qeltracepeerXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // mkdtemp creates the folder with mode 0700. Without this change the other user could not reach
  // the socket at all, and the peer check would never be exercised.
  chmod(folder, 0755);
  const std::string path = std::string(folder) + "/open.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path has 33 characters, which fits into sun_path with its closing zero.
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connecting needs write permission on the socket file, and the umask may have removed it at
  // bind. With 0777 the file system refuses nobody.
  chmod(path.c_str(), 0777);
  // Listening starts before the fork, so a child that connects early waits in the queue until the
  // parent accepts.
  ASSERT_EQ(listen(listener, 2), 0);

  // As another user, and as ourselves: the same request.
  for (const bool otherUser : {true, false}) {
    SCOPED_TRACE(otherUser ? "other user" : "same user");
    // Carries one letter from the child to the parent: 'A' for answered, 'N' for not answered.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(result[0]);
      // The group goes first, because after setuid the process no longer has the right to change
      // it.
      if (otherUser && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
      // Four letters, then the buffer size with its lowest byte first: 10 00 00 00 asks for 16
      // bytes.
      const uint8_t request[8] = {'Q', 'T', 'R', 'P', 0x10, 0, 0, 0};
      // A refusal may close the connection before the request is sent: that is an answer too,
      // not a reason for the child to die of SIGPIPE.
      char got = 'N';
      if (send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
        uint8_t head[4];
        // A connection closed without an answer makes read return 0 or an error, and the letter
        // stays 'N'.
        if (read(fd, head, sizeof head) == 4) got = 'A';
      }
      if (write(result[1], &got, 1) != 1) _exit(5);
      _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file at the read
    // below instead of blocking it.
    close(result[1]);
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    // The child's read waits for four bytes or the end of the stream, and the parent then waits
    // for the child's letter. A refusal therefore has to close the connection, or both sides would
    // hang.
    qel::ServeTraceConnection(connection);
    char got = '?';
    EXPECT_EQ(read(result[0], &got, 1), 1);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, otherUser ? 'N' : 'A');
  }
  close(listener);
  unlink(path.c_str());
  rmdir(folder);
}

TEST(TraceRequest, OnlyTheExactRequestIsAccepted) {
  struct TCase {
    std::string Bytes;
    bool Ok;
    int32_t Size;
  };
  // The lengths are given explicitly because the bytes contain zeros, at which a plain literal
  // would end. The size is read lowest byte first: 00 00 40 00 is 0x400000, and four ff bytes are
  // -1.
  const TCase cases[] = {
      {std::string("QTRP\x01\x00\x00\x00", 8), true, 1},
      {std::string("QTRP\x00\x00\x40\x00", 8), true, 0x400000},
      {std::string("QTRP\xff\xff\xff\xff", 8), true, -1},
      {std::string("QTRP\x01\x00\x00", 7), false, 0},
      {std::string("QTRP\x01\x00\x00\x00\x00", 9), false, 0},
      {std::string("QTRX\x01\x00\x00\x00", 8), false, 0},
      {std::string(), false, 0},
  };
  for (const TCase& c : cases) {
    // 77 occurs in no case, so an expected 0 shows that the parser also writes the size when it
    // refuses.
    int32_t size = 77;
    EXPECT_EQ(qel::ParseTraceRequest(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size(), size), c.Ok);
    EXPECT_EQ(size, c.Size);
  }
}

// ---- restart hand-over ----

class RestartHandOver : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = qel::ExceptionTimes(); }
  // The removal catches a block that a failed test left under this process's name. When there is
  // none, the call fails and the result is ignored.
  void TearDown() override {
    qel::SetExceptionTimes(FSaved);
    shm_unlink(qel::RestartStateName(platform::ProcessId()).c_str());
  }
  // Gives a recognisable history that falls by one per entry: Times(900) holds 900, 899, 898 and
  // so on.
  static qel::TExceptionTimes Times(int64_t First) {
    qel::TExceptionTimes t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = First - static_cast<int64_t>(i);
    return t;
  }
  qel::TExceptionTimes FSaved{};
};

TEST_F(RestartHandOver, TheNewProcessWaitsForTheOldOneAndContinuesItsHistory) {
  // The go pipe tells the successor that the block is ready; the answer pipe brings its one-letter
  // verdict to the test.
  int go[2], answer[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(answer), 0);
  // The successor is forked first because the block is named after its process id, which the
  // predecessor must know.
  const pid_t successor = fork();
  if (successor == 0) {
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    const auto start = std::chrono::steady_clock::now();
    const bool taken = qel::TakeOverRestartState();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const bool gone = shm_open(qel::RestartStateName(platform::ProcessId()).c_str(), O_RDONLY, 0) < 0;
    const qel::TExceptionTimes times = qel::ExceptionTimes();
    // The first failed check decides the letter. The predecessor lives about 400 ms after its
    // signal, so a wait of at least 250 ms proves waiting and leaves 150 ms for scheduling delays.
    const char result = !taken ? 'T' : !gone ? 'G' : times != Times(13000000000) ? 'H' : waited < 250 ? 'W' : 'K';
    if (write(answer[1], &result, 1) != 1) _exit(3);
    _exit(0);
  }
  // The old process: writes the hand-over, then lives on a little.
  const pid_t predecessor = fork();
  if (predecessor == 0) {
    if (!qel::PublishRestartState(static_cast<uint32_t>(successor), Times(13000000000))) _exit(2);
    struct stat st {};
    const int fd = shm_open(qel::RestartStateName(static_cast<uint32_t>(successor)).c_str(), O_RDONLY, 0);
    if (fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600 || st.st_size != 88) _exit(4);
    // The signal is sent only once the block exists and has been checked, so the successor cannot
    // look for it too early.
    if (write(go[1], "g", 1) != 1) _exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    _exit(0);
  }
  close(go[1]);
  close(answer[1]);
  int status = 0;
  // Collecting the predecessor comes first: until then it remains as a zombie and its process id
  // stays in use.
  waitpid(predecessor, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char result = '?';
  EXPECT_EQ(read(answer[0], &result, 1), 1);
  waitpid(successor, &status, 0);
  EXPECT_EQ(result, 'K') << "T: not taken, G: left behind, H: other history, W: did not wait";
  close(go[0]);
  close(answer[0]);
}

TEST_F(RestartHandOver, OnlyTheUsersOwnPrivateBlockIsTakenOver) {
  const std::string name = qel::RestartStateName(platform::ProcessId());
  // Marks the current history, so that a refused take-over which still changed it would show.
  qel::SetExceptionTimes(Times(5));
  // None there.
  EXPECT_FALSE(qel::TakeOverRestartState());
  // Open to others, or another user's: left alone.
  struct TCase {
    const char* Name;
    mode_t Mode;
    uid_t Owner;
  };
  std::vector<TCase> cases = {{"readable by others", 0644, geteuid()}};
  // Only the superuser may give the block to another owner.
  if (geteuid() == 0) cases.push_back({"another user's", 0600, kNobody});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // This process publishes under its own id and so plays both the old and the new process.
    ASSERT_TRUE(qel::PublishRestartState(platform::ProcessId(), Times(900)));
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, c.Mode), 0);
    if (c.Owner != geteuid()) {
      ASSERT_EQ(fchown(fd, c.Owner, c.Owner), 0);
    }
    close(fd);
    EXPECT_FALSE(qel::TakeOverRestartState());
    EXPECT_EQ(qel::ExceptionTimes(), Times(5));
    // A successful unlink proves that the block was still there. It also frees the name for the
    // next case, since publishing over an existing block is refused.
    EXPECT_EQ(shm_unlink(name.c_str()), 0) << "the foreign block stays where it was";
  }
  // A second hand-over of the same name is refused while the first is there.
  ASSERT_TRUE(qel::PublishRestartState(platform::ProcessId(), Times(900)));
  EXPECT_FALSE(qel::PublishRestartState(platform::ProcessId(), Times(1)));
  EXPECT_TRUE(qel::TakeOverRestartState());
  // The result is 900 and not 1, so the refused second call did not overwrite the first block.
  EXPECT_EQ(qel::ExceptionTimes(), Times(900));
}

}  // namespace
