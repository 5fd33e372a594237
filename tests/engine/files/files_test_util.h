#pragma once
// Helpers shared by the file-layer tests: a fresh folder per test, the real file system with
// failures injected on purpose, and a child process that holds files while the test looks on.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/foundation/zdbbase.h"
#include "platform/filesystem.h"

namespace zdb::filestest {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The full name of Name in the test's folder, as engine text.
  String Path(const std::string& Name) const { return FromUtf8(dir_ + "/" + Name); }
  std::string PathUtf8(const std::string& Name) const { return dir_ + "/" + Name; }

  void WriteDiskFile(const std::string& Name, const std::string& Contents) const {
    std::ofstream(PathUtf8(Name), std::ios::binary) << Contents;
  }
  std::string ReadDiskFile(const std::string& Name) const {
    std::ifstream in(PathUtf8(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool DiskFileExists(const std::string& Name) const { return std::filesystem::exists(PathUtf8(Name)); }

  std::string dir_;
};

// The real file system, where each operation can be made to fail with a chosen error code (0: runs).
class TFaultyFileSystem : public platform::TPosixFileSystem {
 public:
  std::atomic<int> FailOpenForWriting{0};
  std::atomic<int> FailRead{0};
  std::atomic<int> FailWrite{0};
  std::atomic<int> FailSetSize{0};
  std::atomic<int> FailFlush{0};
  std::atomic<int> FailLock{0};
  std::atomic<int> FailUnlock{0};
  std::atomic<int> FailRemove{0};
  // Calls of LockRange and of UnlockRange that reached the system.
  std::atomic<int> Locks{0};
  std::atomic<int> Unlocks{0};

  int Open(const std::string& Path, const platform::TFileOpenRequest& Request, int& Handle) override {
    if (!Request.ReadOnly && FailOpenForWriting != 0) {
      Handle = -1;
      return FailOpenForWriting;
    }
    return TPosixFileSystem::Open(Path, Request, Handle);
  }
  int ReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override {
    Done = 0;
    return FailRead != 0 ? FailRead.load() : TPosixFileSystem::ReadAt(Handle, Buffer, Count, Offset, Done);
  }
  int WriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override {
    Done = 0;
    return FailWrite != 0 ? FailWrite.load() : TPosixFileSystem::WriteAt(Handle, Buffer, Count, Offset, Done);
  }
  int WriteGatherAt(int Handle, const platform::TWritePiece* Pieces, int PieceCount, int64_t Offset,
                    int64_t& Done) override {
    Done = 0;
    return FailWrite != 0 ? FailWrite.load() : TPosixFileSystem::WriteGatherAt(Handle, Pieces, PieceCount, Offset, Done);
  }
  int SetSize(int Handle, int64_t Size) override {
    return FailSetSize != 0 ? FailSetSize.load() : TPosixFileSystem::SetSize(Handle, Size);
  }
  int Flush(int Handle) override { return FailFlush != 0 ? FailFlush.load() : TPosixFileSystem::Flush(Handle); }
  int LockRange(int Handle, int64_t Offset, int64_t Length) override {
    if (FailLock != 0) return FailLock;
    ++Locks;
    return TPosixFileSystem::LockRange(Handle, Offset, Length);
  }
  int UnlockRange(int Handle, int64_t Offset, int64_t Length) override {
    if (FailUnlock != 0) return FailUnlock;
    ++Unlocks;
    return TPosixFileSystem::UnlockRange(Handle, Offset, Length);
  }
  int Remove(const std::string& Path) override {
    return FailRemove != 0 ? FailRemove.load() : TPosixFileSystem::Remove(Path);
  }
};

// A forked child that runs Body, reports its answer ('Y' true, 'N' false) through a pipe, and then
// stays alive holding whatever Body opened until it is killed. The child never returns into the test
// program.
class TChildProcess {
 public:
  explicit TChildProcess(const std::function<bool()>& Body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      char answer = 'N';
      try {
        answer = Body() ? 'Y' : 'N';
      } catch (...) {
        answer = 'E';
      }
      (void)!write(fds[1], &answer, 1);
      for (;;) pause();
    }
    close(fds[1]);
    FPipe = fds[0];
  }
  ~TChildProcess() {
    Kill();
    if (FPipe >= 0) close(FPipe);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The child's answer once Body has run; 0 when the child died first.
  char Answer() {
    char answer = 0;
    if (FPipe < 0 || read(FPipe, &answer, 1) != 1) return 0;
    return answer;
  }
  // kill -9, then reaps the child.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FPipe = -1;
};

}  // namespace zdb::filestest
