/*
 * Runs TPosixFileSystem against real files in a temporary folder, checking sharing between opens,
 * creation, attributes, transfers, range locks, renaming, listing and times. Calls return 0 for
 * success, otherwise an errno value or kSharingViolation, and pass results back through reference
 * arguments. Most tests open files through the fixture, which remembers the handles for teardown,
 * and read contents back through plain streams so that the code under test does not vouch for
 * itself. Two tests change process-level state: one forks a child that holds a file until it is
 * killed, the other lowers the file-size limit to stop a write part-way.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "platform_test_util.h"

namespace platform {
namespace {

class FileSystemTest : public platformtest::TempFolderTest {
 protected:
  void TearDown() override {
    // A test that closes a remembered handle itself must also take it out of handles_. Descriptor
    // numbers are reused, so a second close here could hit a different file.
    for (int handle : handles_) fs_.Close(handle);
    TempFolderTest::TearDown();
  }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  // Opens and remembers the handle for TearDown; gives the error.
  int Open(const std::string& name, bool exclusive, bool readOnly = false, bool create = false, int* handle = nullptr) {
    int h = -1;
    // The braces fill the request by position: read-only, exclusive, create. A new member placed
    // among these three would silently shift the values; OwnerOnly is left at its default and is
    // set by name where needed.
    const int error = fs_.Open(P(name), TFileOpenRequest{readOnly, exclusive, create}, h);
    if (error == 0) handles_.push_back(h);
    if (handle != nullptr) *handle = h;
    return error;
  }
  void Put(const std::string& name, const std::string& contents) const {
    // The stream is a temporary, so the file is flushed and closed when the statement ends, and
    // the next call sees the whole contents.
    std::ofstream(P(name), std::ios::binary) << contents;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TPosixFileSystem fs_;
  std::vector<int> handles_;
};

TEST_F(FileSystemTest, SharingBetweenTwoOpensOfOneProcess) {
  struct Case {
    bool first;
    bool second;
    int expected;
  };
  // Two opens coexist only when neither asks for exclusive use; it does not matter which of them
  // came first.
  const Case cases[] = {
      {false, false, 0},
      {false, true, kSharingViolation},
      {true, false, kSharingViolation},
      {true, true, kSharingViolation},
  };
  Put("t.dat", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
    int first = -1;
    ASSERT_EQ(Open("t.dat", c.first, false, false, &first), 0);
    EXPECT_EQ(Open("t.dat", c.second), c.expected);
    EXPECT_EQ(Open("t.dat", c.second, true), c.expected);  // reading only changes nothing
    // A handle left from one row would spoil a later one: the exclusive first open of the third
    // row would make the first open of the fourth fail.
    for (int handle : handles_) fs_.Close(handle);
    handles_.clear();
  }
}

TEST_F(FileSystemTest, CreateTruncatesOnlyWhenItGetsTheFile) {
  Put("t.dat", "precious");
  ASSERT_EQ(Open("t.dat", true), 0);
  // The refused request also asks for creation. Truncating as part of the system open would empty
  // the file before the sharing conflict is noticed, so the contents are checked right after.
  EXPECT_EQ(Open("t.dat", false, false, true), kSharingViolation);
  EXPECT_EQ(Get("t.dat"), "precious");
  for (int handle : handles_) fs_.Close(handle);
  handles_.clear();
  int handle = -1;
  ASSERT_EQ(Open("t.dat", false, false, true, &handle), 0);
  int64_t size = -1;
  EXPECT_EQ(fs_.GetSize(handle, size), 0);
  EXPECT_EQ(size, 0);
  // A new file is created; a missing folder is not.
  EXPECT_EQ(Open("new.dat", false, false, true), 0);
  EXPECT_TRUE(std::filesystem::exists(P("new.dat")));
  EXPECT_EQ(Open("none/new.dat", false, false, true), ENOENT);
  EXPECT_EQ(Open("missing.dat", false), ENOENT);
}

TEST_F(FileSystemTest, OwnerOnlyCreatesPrivateFilesWhateverTheUmask) {
  // With a umask of 0 nothing is masked away, so the modes seen below are exactly those the file
  // system asked for. The umask belongs to the whole process and is put back at the end.
  const mode_t old = ::umask(0);
  struct TCase {
    const char* Name;
    bool Existing;   // a file of mode 0666 is there before
    bool OwnerOnly;
    unsigned Mode;
  };
  // The row "old-private" shows that an existing file is tightened from 0666 to 0600, which a mode
  // passed at creation alone would not do.
  const TCase cases[] = {
      {"new-private", false, true, 0600}, {"old-private", true, true, 0600}, {"new-plain", false, false, 0666},
      {"old-plain", true, false, 0666}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Existing) {
      Put(c.Name, "old contents");
      ASSERT_EQ(::chmod(P(c.Name).c_str(), 0666), 0);
    }
    TFileOpenRequest request;
    request.Create = true;
    request.OwnerOnly = c.OwnerOnly;
    int handle = -1;
    ASSERT_EQ(fs_.Open(P(c.Name), request, handle), 0);
    handles_.push_back(handle);
    struct stat st {};
    ASSERT_EQ(::stat(P(c.Name).c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.Mode);
    EXPECT_EQ(st.st_size, 0);
  }
  ::umask(old);
}

TEST_F(FileSystemTest, ReadOnlyAttributeAndFolders) {
  Put("ro.dat", "fixed");
  // Root passes the kernel's permission check even on mode 0444, so the EACCES expected below has
  // to come from looking at the mode bits, not from the system open alone.
  ASSERT_EQ(chmod(P("ro.dat").c_str(), 0444), 0);
  TFileEntry entry;
  ASSERT_EQ(fs_.Stat(P("ro.dat"), entry), 0);
  EXPECT_TRUE(entry.ReadOnly);
  EXPECT_FALSE(entry.Directory);
  EXPECT_EQ(entry.Size, 5);
  // Refused for writing whoever runs the test, root included.
  EXPECT_EQ(Open("ro.dat", false), EACCES);
  EXPECT_EQ(Open("ro.dat", false, false, true), EACCES);
  EXPECT_EQ(Get("ro.dat"), "fixed");
  EXPECT_EQ(Open("ro.dat", false, true), 0);

  ASSERT_TRUE(std::filesystem::create_directory(P("dir")));
  // POSIX lets a folder be opened for reading, so a plain read-only open would succeed here;
  // callers are promised EISDIR instead.
  EXPECT_EQ(Open("dir", false, true), EISDIR);
  ASSERT_EQ(fs_.Stat(P("dir"), entry), 0);
  EXPECT_TRUE(entry.Directory);
  EXPECT_EQ(fs_.Stat(P("none"), entry), ENOENT);
  EXPECT_EQ(fs_.Stat("", entry), ENOENT);
}

TEST_F(FileSystemTest, PositionedTransfers) {
  int h = -1;
  ASSERT_EQ(Open("t.dat", false, false, true, &h), 0);
  int64_t done = 0;
  // The file is empty, so writing 3 bytes at offset 10 leaves a gap that reads as ten zero bytes
  // and makes the file 13 long.
  ASSERT_EQ(fs_.WriteAt(h, "end", 3, 10, done), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(Get("t.dat"), std::string(10, '\0') + "end");
  char buffer[20] = {};
  // From offset 8 only 13 - 8 = 5 bytes remain: two zeros of the gap and "end". A short or empty
  // read at the end is success, with the count in done.
  ASSERT_EQ(fs_.ReadAt(h, buffer, 20, 8, done), 0);
  EXPECT_EQ(done, 5);  // short at the end of the file
  EXPECT_EQ(std::string(buffer, 5), std::string("\0\0end", 5));
  ASSERT_EQ(fs_.ReadAt(h, buffer, 20, 100, done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(fs_.ReadAt(h, buffer, 1, -1, done), EINVAL);
  EXPECT_EQ(fs_.SetSize(h, 4), 0);
  int64_t size = 0;
  EXPECT_EQ(fs_.GetSize(h, size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(fs_.SetSize(h, -1), EINVAL);
  EXPECT_EQ(fs_.Flush(h), 0);

  int ro = -1;
  ASSERT_EQ(Open("t.dat", false, true, false, &ro), 0);
  EXPECT_EQ(fs_.WriteAt(ro, "x", 1, 0, done), EBADF);
}

// A gathered write puts the pieces one after another, as one write of them joined would, also when
// there are more pieces than one system call takes, and empty pieces among them.
TEST_F(FileSystemTest, GatheredWriteIsTheWriteOfThePiecesJoined) {
  struct Case {
    const char* name;
    std::vector<int64_t> sizes;
    int64_t offset;
  };
  // Linux takes at most 1024 pieces in one gathered write, so 2500 pieces need several calls. The
  // empty pieces at 0 and 1023 and the one-byte piece at 1024 sit at the start and around the
  // first boundary, where an index slip would show.
  std::vector<int64_t> many(2500, 7);
  many[0] = 0;
  many[1023] = 0;
  many[1024] = 1;
  const Case cases[] = {
      {"three pieces", {5, 1, 9}, 0},
      {"empty pieces among them", {0, 4, 0, 0, 3, 0}, 6},
      {"no piece", {}, 3},
      {"more pieces than one call takes", many, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".dat";
    // The file is filled with dots up to the offset, so a write that starts too early overwrites
    // some of them and one that starts too late leaves a gap.
    Put(name, std::string(c.offset, '.'));
    int h = -1;
    ASSERT_EQ(Open(name, false, false, false, &h), 0);
    std::vector<std::string> bytes;
    std::string joined;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string piece;
      // Piece i starts 7 letters after piece i - 1, so swapped or repeated neighbours change the
      // result: sizes 5, 1, 9 give "abcde", "h", "opqrstuvw".
      for (int64_t k = 0; k < c.sizes[i]; ++k) piece += static_cast<char>('a' + (i * 7 + k) % 26);
      bytes.push_back(piece);
      joined += piece;
    }
    std::vector<TWritePiece> pieces;
    // The pieces point into the strings, so they are taken in a second loop, once bytes has
    // stopped growing; a reallocation would move short strings and leave the pointers dangling.
    for (const std::string& piece : bytes) pieces.push_back(TWritePiece{piece.data(), static_cast<int64_t>(piece.size())});
    int64_t done = -1;
    ASSERT_EQ(fs_.WriteGatherAt(h, pieces.data(), static_cast<int>(pieces.size()), c.offset, done), 0);
    EXPECT_EQ(done, static_cast<int64_t>(joined.size()));
    EXPECT_EQ(Get(name), std::string(c.offset, '.') + joined);
  }

  int h = -1;
  ASSERT_EQ(Open("three pieces.dat", false, false, false, &h), 0);
  const std::string before = Get("three pieces.dat");
  const TWritePiece bad[] = {{"ab", 2}, {"cd", -1}};
  int64_t done = -1;
  // The first piece is valid and the second has a negative size. The unchanged contents at the end
  // show that the list is refused before the first piece is written.
  EXPECT_EQ(fs_.WriteGatherAt(h, bad, 2, 0, done), EINVAL);
  EXPECT_EQ(fs_.WriteGatherAt(h, bad, 1, -1, done), EINVAL);
  EXPECT_EQ(done, 0);
  int ro = -1;
  ASSERT_EQ(Open("three pieces.dat", false, true, false, &ro), 0);
  EXPECT_EQ(fs_.WriteGatherAt(ro, bad, 1, 0, done), EBADF);
  EXPECT_EQ(Get("three pieces.dat"), before);
}

// A write that the system stops part-way (here at the file-size limit, in the middle of a piece)
// reports the failure with the bytes that did reach the file, as WriteAt does.
TEST_F(FileSystemTest, GatheredWriteStoppedPartWayReportsWhatItMoved) {
  int h = -1;
  ASSERT_EQ(Open("t.dat", false, false, true, &h), 0);
  const std::string first(3000, 'x'), second(3000, 'y'), third(3000, 'z');
  const TWritePiece pieces[] = {{first.data(), 3000}, {second.data(), 3000}, {third.data(), 3000}};
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the file-size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with EFBIG instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int64_t done = -1;
  // From offset 100 the first piece ends at 3100, and 996 bytes of the second fit before 4096, so
  // 3996 bytes are moved before the failure.
  const int error = fs_.WriteGatherAt(h, pieces, 3, 100, done);
  int64_t doneAtLimit = -1;
  const int errorAtLimit = fs_.WriteGatherAt(h, pieces, 3, 4096, doneAtLimit);
  // The limit covers the whole process, so it is lifted before the checks, whose output may itself
  // go to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(done, 4096 - 100);
  EXPECT_EQ(errorAtLimit, EFBIG);
  EXPECT_EQ(doneAtLimit, 0);
  EXPECT_EQ(Get("t.dat"), std::string(100, '\0') + first + std::string(4096 - 3100, 'y'));
}

TEST_F(FileSystemTest, RangeLocksConflictBetweenOpensOfOneProcess) {
  int a = -1, b = -1, r1 = -1, r2 = -1;
  ASSERT_EQ(Open("t.dat", false, false, true, &a), 0);
  ASSERT_EQ(Open("t.dat", false, false, false, &b), 0);
  ASSERT_EQ(Open("t.dat", false, true, false, &r1), 0);
  ASSERT_EQ(Open("t.dat", false, true, false, &r2), 0);

  EXPECT_EQ(fs_.LockRange(a, 100, 10), 0);
  // The lock on 100 with length 10 covers bytes 100 to 109, so 109 conflicts and 110 is free.
  EXPECT_EQ(fs_.LockRange(b, 109, 1), EAGAIN);
  EXPECT_EQ(fs_.LockRange(r1, 100, 1), EAGAIN);
  EXPECT_EQ(fs_.LockRange(b, 110, 1), 0);
  // Beyond the end of the file, past 32 bits.
  EXPECT_EQ(fs_.LockRange(a, 5'000'000'000LL, 10), 0);
  EXPECT_EQ(fs_.LockRange(b, 5'000'000'009LL, 1), EAGAIN);
  EXPECT_EQ(fs_.LockRange(a, 0, 0), EINVAL);  // never "to the end of the file"
  EXPECT_EQ(fs_.LockRange(a, -1, 1), EINVAL);

  EXPECT_EQ(fs_.UnlockRange(a, 100, 10), 0);
  EXPECT_EQ(fs_.LockRange(b, 105, 1), 0);
  // Read-only opens hold read locks: they keep writers out, not each other.
  EXPECT_EQ(fs_.LockRange(r1, 200, 1), 0);
  EXPECT_EQ(fs_.LockRange(r2, 200, 1), 0);
  EXPECT_EQ(fs_.LockRange(a, 200, 1), EAGAIN);
  // Closing an open releases its locks.
  fs_.Close(b);
  handles_.erase(std::find(handles_.begin(), handles_.end(), b));
  // Bytes 105 to 110 span both locks that b held, at 105 and at 110, so success shows that both
  // went with the close.
  EXPECT_EQ(fs_.LockRange(a, 105, 6), 0);
}

TEST_F(FileSystemTest, ExclusiveOpenOfAnotherProcessAndItsDeath) {
  Put("t.dat", "data");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    int h = -1;
    const char answer = fs_.Open(P("t.dat"), TFileOpenRequest{false, true, false}, h) == 0 &&
                                fs_.LockRange(h, 0, 1) == 0
                            ? 'Y'
                            : 'N';
    (void)!write(fds[1], &answer, 1);
    // The child must stay alive to keep its claim, and must not return into the test runner, where
    // it would go on running tests as a second process.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies without answering makes the
  // read return 0 instead of blocking for good.
  close(fds[1]);
  char answer = 0;
  ASSERT_EQ(read(fds[0], &answer, 1), 1);
  close(fds[0]);
  EXPECT_EQ(answer, 'Y');
  EXPECT_EQ(Open("t.dat", false), kSharingViolation);
  EXPECT_EQ(Open("t.dat", false, true), kSharingViolation);
  kill(pid, SIGKILL);
  int status = 0;
  // kill only sends the signal; waiting for the child makes sure its descriptors, and the claim
  // and lock tied to them, are gone before the file is opened again.
  waitpid(pid, &status, 0);
  int h = -1;
  ASSERT_EQ(Open("t.dat", true, false, false, &h), 0);
  EXPECT_EQ(fs_.LockRange(h, 0, 1), 0);
}

TEST_F(FileSystemTest, DescriptorsDoNotPassToStartedPrograms) {
  int h = -1;
  ASSERT_EQ(Open("t.dat", false, false, true, &h), 0);
  EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileSystemTest, RenameNeverReplaces) {
  Put("a", "A");
  Put("b", "B");
  // The POSIX rename call replaces an existing target without a word, so this result needs more
  // than passing the call on.
  EXPECT_EQ(fs_.Rename(P("a"), P("b")), EEXIST);
  EXPECT_EQ(Get("a"), "A");
  EXPECT_EQ(Get("b"), "B");
  EXPECT_EQ(fs_.Rename(P("a"), P("c")), 0);
  EXPECT_EQ(Get("c"), "A");
  EXPECT_FALSE(std::filesystem::exists(P("a")));
  EXPECT_EQ(fs_.Rename(P("a"), P("d")), ENOENT);
  EXPECT_EQ(fs_.Remove(P("c")), 0);
  EXPECT_EQ(fs_.Remove(P("c")), ENOENT);
}

TEST_F(FileSystemTest, FoldersAndListing) {
  EXPECT_EQ(fs_.MakeFolder(P("sub")), 0);
  EXPECT_EQ(fs_.MakeFolder(P("sub")), EEXIST);
  EXPECT_EQ(fs_.MakeFolder(P("x/y")), ENOENT);
  Put("sub/f.dat", "12345");
  Put("g.txt", "1");
  std::vector<TFileEntry> entries;
  ASSERT_EQ(fs_.List(dir_, entries), 0);
  // Folder order is up to the system, so the entries are sorted. Two entries also mean that "."
  // and "..", and the file inside sub, are left out.
  std::sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) { return l.Name < r.Name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "g.txt");
  EXPECT_FALSE(entries[0].Directory);
  EXPECT_EQ(entries[1].Name, "sub");
  EXPECT_TRUE(entries[1].Directory);
  EXPECT_EQ(fs_.List(P("none"), entries), ENOENT);

  EXPECT_EQ(fs_.RemoveFolder(P("sub")), ENOTEMPTY);
  EXPECT_EQ(fs_.Remove(P("sub")), EISDIR);
  EXPECT_EQ(fs_.Remove(P("sub/f.dat")), 0);
  EXPECT_EQ(fs_.RemoveFolder(P("sub")), 0);
}

TEST_F(FileSystemTest, TimesAreLocalAndOrdered) {
  int h = -1;
  ASSERT_EQ(Open("t.dat", false, false, true, &h), 0);
  TLocalDateTime created, modified;
  ASSERT_EQ(fs_.GetTimes(h, created, modified), 0);
  const TLocalDateTime now = SystemClock().Now();
  EXPECT_EQ(modified.Year, now.Year);
  EXPECT_EQ(modified.Day, now.Day);
  // Tuples compare from the first element on, so with the year first and the milliseconds last,
  // their order is the order in time.
  auto key = [](const TLocalDateTime& t) {
    return std::make_tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond);
  };
  EXPECT_LE(key(created), key(modified));
  TFileEntry entry;
  ASSERT_EQ(fs_.Stat(P("t.dat"), entry), 0);
  EXPECT_EQ(key(entry.Modified), key(modified));
  EXPECT_EQ(fs_.GetTimes(-1, created, modified), EBADF);
}

}  // namespace
}  // namespace platform
