/*
 * Compares the process, folder, error and clock queries with what the system reports directly. The
 * identity tests use a second thread and a forked child, because the numbers are remembered and
 * must not carry over from one to the other. Tests that change the environment put it back
 * themselves.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

TEST(SysInfo, IdentityOfProcessAndThread) {
  EXPECT_EQ(ProcessId(), static_cast<uint32_t>(getpid()));
  const uint32_t mine = ThreadId();
  uint32_t other = 0;
  // The join makes the write to other visible here; this thread is still alive, so the two numbers
  // cannot coincide.
  std::thread([&] { other = ThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_FALSE(UserName().empty());
  const std::string computer = ComputerName();
  EXPECT_FALSE(computer.empty());
  // At most 15 characters of up to 4 UTF-8 bytes each, thus 60 bytes.
  EXPECT_LE(computer.size(), 15u * 4);
  EXPECT_EQ(computer.find('.'), std::string::npos);
}

// The numbers are kept once known: a forked child, another process whose thread is another thread,
// must still give its own, and the parent keeps giving its own afterwards.
TEST(SysInfo, IdentityAfterFork) {
  const uint32_t parentProcess = ProcessId();
  const uint32_t parentThread = ThreadId();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Pairs of the library's answer and the kernel's: 0 with 1 for the process, 2 with 3 for the
    // thread. The parent compares them, as a check failing in the child would not reach its
    // report.
    const uint32_t ids[4] = {ProcessId(), static_cast<uint32_t>(getpid()), ThreadId(),
                             static_cast<uint32_t>(syscall(SYS_gettid))};
    const bool written = write(pipeEnds[1], ids, sizeof(ids)) == static_cast<ssize_t>(sizeof(ids));
    // _exit skips the exit handlers and buffers copied from the parent, which would otherwise run
    // or be flushed twice.
    _exit(written ? 0 : 1);
  }
  // With its own write end closed, the parent's read returns at end of file if the child dies
  // before writing, instead of blocking.
  close(pipeEnds[1]);
  uint32_t ids[4] = {};
  EXPECT_EQ(read(pipeEnds[0], ids, sizeof(ids)), static_cast<ssize_t>(sizeof(ids)));
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], static_cast<uint32_t>(child));
  EXPECT_EQ(ids[2], ids[3]);
  EXPECT_NE(ids[2], parentThread);
  EXPECT_EQ(ProcessId(), parentProcess);
  EXPECT_EQ(ProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(ThreadId(), parentThread);
}

TEST(SysInfo, Folders) {
  EXPECT_EQ(CurrentDirectory().front(), '/');
  const std::string temp = TempDirectory();
  EXPECT_EQ(temp.back(), '/');
  // Some character other than a slash must be there, so the bare root does not pass.
  EXPECT_NE(temp.find_first_not_of('/'), std::string::npos);
  EXPECT_EQ(ModuleFileName().front(), '/');
  EXPECT_NE(ModuleFileName().find("platform_tests"), std::string::npos);
  for (auto f : {SpecialFolder::LocalAppData, SpecialFolder::CommonAppData, SpecialFolder::Documents}) {
    const std::string path = SpecialFolderPath(f);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.back(), '/');
  }
}

TEST(SysInfo, TempDirectoryFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied, since the setenv below may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp///", 1);
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(SysInfo, ErrorTextEndsWithLineBreak) {
  const std::string text = SystemErrorText(ENOENT);
  EXPECT_NE(text.find("No such file"), std::string::npos);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  errno = EACCES;
  EXPECT_EQ(LastErrorCode(), EACCES);
}

TEST(SysInfo, TickCountAdvancesWithSleep) {
  const uint32_t begin = TickCount();
  SleepMilliseconds(30);
  // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x0000000E is still
  // 30. The bound of 29 allows for rounding to whole milliseconds.
  const uint32_t elapsed = TickCount() - begin;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 5000u);
  SleepMilliseconds(0);  // yields, returns
}

TEST(SysInfo, OSVersionIsTheKernelsAndNTClass) {
  const OSVersionInfo v = OSVersion();
  EXPECT_GE(v.major, 2u);
  EXPECT_FALSE(v.minorText.empty());
  EXPECT_EQ(v.platformId, 2u);
}

}  // namespace
}  // namespace platform
