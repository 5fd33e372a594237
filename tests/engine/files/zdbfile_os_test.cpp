#include "engine/files/zdbfile_os.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring_list.h"
#include "files_test_util.h"

namespace zdb {
namespace {

using filestest::TChildProcess;
using filestest::TFaultyFileSystem;

// The message of the file manager error raised by Action, or "" when none was raised.
template <class TAction>
String FileErrorMsg(TAction Action) {
  try {
    Action();
  } catch (const EZDBException& error) {
    EXPECT_EQ(error.GetErrorCode(), 600);
    return error.GetErrorMsg();
  }
  return String();
}

String Quoted(int Code) { return OSErrorText(Code); }

// A manager whose files are used by this engine alone.
class TExclusiveOSFileManager : public TZDBOSFileManager {
 public:
  using TZDBOSFileManager::TZDBOSFileManager;
  bool GetExclusiveFileAccess() const override { return true; }
};

class OSFileTest : public filestest::TempFolderTest {
 protected:
  std::unique_ptr<TZDBFileStream> Create(TZDBFileManager& Manager, const std::string& Name, bool Exclusive = false,
                                         bool Temporary = false) {
    return Manager.CreateFile(Path(Name), Exclusive, Temporary, false);
  }
  std::unique_ptr<TZDBFileStream> Open(TZDBFileManager& Manager, const std::string& Name, bool Exclusive = false,
                                       bool ReadOnly = false) {
    return Manager.OpenFile(Path(Name), Exclusive, ReadOnly, false);
  }

  TZDBOSFileManager manager_{nullptr};
};

TEST_F(OSFileTest, WritesReachTheDiskAndReadBack) {
  auto s = Create(manager_, "t.dat");
  ASSERT_EQ(s->Write("hello world", 11), 11);
  s->SetPosition(6);
  char five[5];
  ASSERT_EQ(s->Read(five, 5), 5);
  EXPECT_EQ(std::string(five, 5), "world");
  EXPECT_EQ(s->Read(five, 5), 0);
  s->Flush();
  EXPECT_EQ(ReadDiskFile("t.dat"), "hello world");

  s->SetSize(5);
  EXPECT_EQ(s->GetPosition(), 5);
  EXPECT_EQ(ReadDiskFile("t.dat"), "hello");
  s->SetSize(8);
  EXPECT_EQ(ReadDiskFile("t.dat"), std::string("hello\0\0\0", 8));
  EXPECT_EQ(s->Seek(-2, soEnd), 6);
  EXPECT_EQ(s->Seek(-7, soCurrent), -1);  // before the start: refused
  char c = 'x';
  EXPECT_EQ(s->Read(&c, 1), 0);
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->GetSize(), 8);
}

TEST_F(OSFileTest, PositionsAndSizesAre64Bit) {
  auto s = Create(manager_, "big.dat");
  const int64_t far = 5'000'000'000LL;  // the file stays sparse
  ASSERT_EQ(s->Seek(far, soBeginning), far);
  ASSERT_EQ(s->Write("end", 3), 3);
  EXPECT_EQ(s->GetSize(), far + 3);
  EXPECT_EQ(manager_.FileSize(Path("big.dat"), false), far + 3);
  char three[3];
  s->SetPosition(far);
  ASSERT_EQ(s->Read(three, 3), 3);
  EXPECT_EQ(std::string(three, 3), "end");
  // Locks far beyond the end of the file, above 32 bits.
  EXPECT_TRUE(s->LockRegion(128'000'000'000LL, 1'000'000, true));
  EXPECT_TRUE(s->LockRegion(128'000'000'000LL, 1'000'000, false));
}

// A gathered write lands at the stream's position as one write of its pieces joined would, and the
// stream stands after it: on disk, in a temporary file kept in memory, and in one that the write
// itself moves to disk.
TEST_F(OSFileTest, AGatheredWriteIsTheWriteOfItsPiecesJoined) {
  const std::string big(static_cast<size_t>(TZDBOSFile::DeferredLimit), 'g');
  struct TCase {
    const char* What;
    bool Temporary;
    std::vector<std::string> Pieces;
    bool DeferredAfter;
  };
  const TCase cases[] = {
      {"a file on disk", false, {"abc", "", "defgh", "i"}, false},
      {"a temporary file in memory", true, {"abc", "", "defgh", "i"}, true},
      {"a temporary file the write moves to disk", true, {"abc", big, "i"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "g" + std::to_string(&c - cases) + ".tmp";
    auto s = Create(manager_, name, false, c.Temporary);
    ASSERT_EQ(s->Write("0123456789", 10), 10);
    std::vector<platform::TWritePiece> pieces;
    std::string joined;
    for (const std::string& piece : c.Pieces) {
      pieces.push_back(platform::TWritePiece{piece.data(), static_cast<int64_t>(piece.size())});
      joined += piece;
    }
    s->SetPosition(4);
    ASSERT_EQ(s->WriteGather(pieces.data(), static_cast<int32_t>(pieces.size())), static_cast<int32_t>(joined.size()));
    EXPECT_EQ(s->GetPosition(), 4 + static_cast<int64_t>(joined.size()));
    EXPECT_EQ(static_cast<TZDBOSFile&>(s->GetFileObject()).GetDeferred(), c.DeferredAfter);
    const std::string expected = "0123" + joined + (joined.size() < 6 ? std::string("456789").substr(joined.size()) : "");
    ASSERT_EQ(s->GetSize(), static_cast<int64_t>(expected.size()));
    std::string back(expected.size(), '\0');
    s->SetPosition(0);
    ASSERT_EQ(s->Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
    EXPECT_TRUE(back == expected);
    if (!c.Temporary) {
      EXPECT_TRUE(ReadDiskFile(name) == expected);
    }
  }
}

TEST_F(OSFileTest, UnusedFilesLeaveTheTableAndTheirDescriptorCloses) {
  auto a = Create(manager_, "t.dat");
  auto b = Open(manager_, "T.DAT");  // the table ignores case
  const int handle = static_cast<TZDBOSFile&>(a->GetFileObject()).GetPhysicalHandle();
  EXPECT_GE(handle, 0);
  EXPECT_EQ(&a->GetFileObject(), &b->GetFileObject());
  a.reset();
  EXPECT_EQ(manager_.GetNumFiles(), 1);
  b.reset();
  EXPECT_EQ(manager_.GetNumFiles(), 0);
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
}

TEST_F(OSFileTest, TemporaryFileIsDeletedAtItsLastClose) {
  auto a = Create(manager_, "sort.tmp", false, true);
  auto b = Open(manager_, "sort.tmp");
  a->Write("scratch", 7);
  // Past the size kept in memory: the file is on disk.
  const std::vector<char> bulk(static_cast<size_t>(TZDBOSFile::DeferredLimit), 'x');
  ASSERT_EQ(a->Write(bulk.data(), static_cast<int32_t>(bulk.size())), static_cast<int32_t>(bulk.size()));
  a.reset();
  EXPECT_TRUE(DiskFileExists("sort.tmp"));
  b.reset();
  EXPECT_FALSE(DiskFileExists("sort.tmp"));
  EXPECT_EQ(manager_.GetNumFiles(), 0);
}

// A temporary file below the limit lives in memory: it reads, writes, seeks and sizes like a disk file,
// and nothing reaches the disk. The step that passes the limit (a write, a size change, a rename)
// writes what it held to a disk file first; in-process locks go with it.
TEST_F(OSFileTest, ASmallTemporaryFileStaysInMemoryUntilItGrowsPastTheLimit) {
  const int64_t limit = TZDBOSFile::DeferredLimit;
  struct TCase {
    const char* What;
    std::function<void(TZDBFileStream&)> Grow;
    int64_t SizeAfter;
  };
  const std::vector<char> bulk(static_cast<size_t>(limit), 'b');
  const TCase cases[] = {
      {"a write past the limit",
       [&](TZDBFileStream& S) {
         S.SetPosition(10);
         ASSERT_EQ(S.Write(bulk.data(), static_cast<int32_t>(bulk.size())), static_cast<int32_t>(bulk.size()));
       },
       limit + 10},
      {"a size past the limit", [&](TZDBFileStream& S) { S.SetSize(limit + 1); }, limit + 1},
      {"a rename",
       [&](TZDBFileStream& S) {
         TZDBFile& file = S.GetFileObject();
         file.Rename(Path("moved.tmp"));
         file.Rename(Path("sort.tmp"));
       },
       10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TZDBOSFileManager other(nullptr);
    {
      auto s = Create(manager_, "sort.tmp", false, true);
      auto& file = static_cast<TZDBOSFile&>(s->GetFileObject());
      ASSERT_EQ(s->Write("0123456789", 10), 10);
      s->SetPosition(4);
      char read[8] = {};
      EXPECT_EQ(s->Read(read, 8), 6);
      EXPECT_EQ(std::string(read, 6), "456789");
      EXPECT_EQ(s->Seek(0, soEnd), 10);
      EXPECT_EQ(s->GetSize(), 10);
      s->SetSize(20);
      s->SetPosition(10);
      EXPECT_EQ(s->Read(read, 8), 8);
      EXPECT_EQ(std::string(read, 8), std::string(8, '\0')) << "a file grown by its size reads zeros";
      s->SetSize(10);
      EXPECT_TRUE(s->LockRegion(100, 1, true));
      EXPECT_TRUE(file.GetDeferred());
      EXPECT_FALSE(DiskFileExists("sort.tmp"));

      c.Grow(*s);
      EXPECT_FALSE(file.GetDeferred());
      ASSERT_TRUE(DiskFileExists("sort.tmp"));
      EXPECT_EQ(s->GetSize(), c.SizeAfter);
      EXPECT_EQ(std::filesystem::file_size(PathUtf8("sort.tmp")), static_cast<uintmax_t>(c.SizeAfter));
      s->SetPosition(0);
      EXPECT_EQ(s->Read(read, 8), 8);
      EXPECT_EQ(std::string(read, 8), "01234567") << "what it held in memory is on disk";
      // The lock taken in memory now keeps another open of the disk file out.
      auto foreign = Open(other, "sort.tmp");
      EXPECT_FALSE(foreign->LockRegion(100, 1, true));
      EXPECT_TRUE(s->LockRegion(100, 1, false));
      EXPECT_TRUE(foreign->LockRegion(100, 1, true));
      EXPECT_TRUE(foreign->LockRegion(100, 1, false));
    }
    EXPECT_FALSE(DiskFileExists("sort.tmp"));
    EXPECT_EQ(manager_.GetNumFiles(), 0);
  }
}

// A file cut down (or grown) to a size with new bytes at its start in one call holds those bytes, then
// what was left of it, then zeros; the stream stands after the bytes written and its next write goes
// there, while another stream on the object keeps its own place. In memory and on disk alike.
TEST_F(OSFileTest, ACutWithANewStartLeavesTheStartThenWhatWasLeftThenZeros) {
  struct TCase {
    const char* What;
    bool Temporary;
    int64_t Size;
    std::string Start;
    std::string After;  // the whole file once "+" is written at the stream's place
  };
  const TCase cases[] = {
      {"a temporary file cut below its old end", true, 6, "ab", "ab+345"},
      {"a temporary file grown past its old end", true, 12, "abc", std::string("abc+456789\0\0", 12)},
      {"a disk file cut below its old end", false, 6, "ab", "ab+345"},
      {"a disk file cut to its new start", false, 3, "xyz", "xyz+"},
      {"a disk file grown past its old end", false, 12, "abc", std::string("abc+456789\0\0", 12)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto s = Create(manager_, "cut.dat", false, c.Temporary);
    auto other = Open(manager_, "cut.dat");
    ASSERT_EQ(s->Write("0123456789", 10), 10);
    other->SetPosition(1);
    ASSERT_TRUE(s->CutAndWriteStart(c.Size, c.Start.data(), static_cast<int32_t>(c.Start.size())));
    EXPECT_EQ(s->GetSize(), c.Size);
    EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(c.Start.size()));
    char one = 0;
    ASSERT_EQ(other->Read(&one, 1), 1);
    EXPECT_EQ(one, c.Start[1]);
    ASSERT_EQ(s->Write("+", 1), 1);
    std::string whole(c.After.size() + 4, '?');
    s->SetPosition(0);
    ASSERT_EQ(s->Read(whole.data(), static_cast<int32_t>(whole.size())), static_cast<int32_t>(c.After.size()));
    EXPECT_EQ(whole.substr(0, c.After.size()), c.After);
    other.reset();
    s.reset();
    if (!c.Temporary) {
      EXPECT_EQ(std::filesystem::file_size(PathUtf8("cut.dat")), static_cast<uintmax_t>(c.After.size()));
      manager_.DeleteFile(Path("cut.dat"));
    }
    EXPECT_FALSE(DiskFileExists("cut.dat"));
  }
}

TEST_F(OSFileTest, ATemporaryFileThatCannotReachTheDiskStaysWholeInMemory) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  // Creating it needs no disk yet.
  faulty.FailOpenForWriting = EACCES;
  auto s = Create(manager, "sort.tmp", false, true);
  ASSERT_EQ(s->Write("abcd", 4), 4);
  const std::vector<char> bulk(static_cast<size_t>(TZDBOSFile::DeferredLimit), 'b');
  EXPECT_EQ(FileErrorMsg([&] { s->Write(bulk.data(), static_cast<int32_t>(bulk.size())); }),
            u"File manager error (Cannot create file " + Path("sort.tmp") + u" (OS Error: " + Quoted(EACCES) + u"))");
  faulty.FailOpenForWriting = 0;
  faulty.FailWrite = ENOSPC;
  EXPECT_FALSE(FileErrorMsg([&] { s->SetSize(TZDBOSFile::DeferredLimit + 1); }).empty());
  EXPECT_FALSE(DiskFileExists("sort.tmp")) << "a half-made disk file goes again";
  faulty.FailWrite = 0;
  EXPECT_TRUE(static_cast<TZDBOSFile&>(s->GetFileObject()).GetDeferred());
  EXPECT_EQ(s->GetSize(), 4);
  s->SetPosition(0);
  char read[4] = {};
  EXPECT_EQ(s->Read(read, 4), 4);
  EXPECT_EQ(std::string(read, 4), "abcd");
}

TEST_F(OSFileTest, OpenAndCreateErrors) {
  EXPECT_EQ(FileErrorMsg([&] { Open(manager_, "none.dat"); }),
            u"File manager error (Cannot open file " + Path("none.dat") + u" (OS Error: " + Quoted(ENOENT) + u"))");
  EXPECT_EQ(FileErrorMsg([&] { manager_.CreateFile(Path("no/such/folder.dat"), false, false, false); }),
            u"File manager error (Cannot create file " + Path("no/such/folder.dat") + u" (OS Error: " +
                Quoted(ENOENT) + u"))");
  std::filesystem::create_directory(PathUtf8("folder"));
  EXPECT_EQ(FileErrorMsg([&] { Open(manager_, "folder"); }),
            u"File manager error (Cannot open file " + Path("folder") + u" (OS Error: " + Quoted(EISDIR) + u"))");
  // A failed open leaves nothing behind in the table.
  EXPECT_EQ(manager_.GetNumFiles(), 0);
}

TEST_F(OSFileTest, ReadOnlyAttributeOpensReadOnlyAndWritesFail) {
  WriteDiskFile("ro.dat", "fixed");
  ASSERT_EQ(chmod(PathUtf8("ro.dat").c_str(), 0444), 0);
  auto s = Open(manager_, "ro.dat");
  EXPECT_TRUE(s->GetReadOnly());
  EXPECT_TRUE(s->GetMarkedReadOnly());
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->GetPosition(), 0);
  char five[5];
  EXPECT_EQ(s->Read(five, 5), 5);
  s.reset();
  EXPECT_EQ(ReadDiskFile("ro.dat"), "fixed");
  // Creating it anew is refused as well.
  EXPECT_EQ(FileErrorMsg([&] { Create(manager_, "ro.dat"); }),
            u"File manager error (Cannot create file " + Path("ro.dat") + u" (OS Error: " + Quoted(EACCES) + u"))");
  EXPECT_EQ(ReadDiskFile("ro.dat"), "fixed");
}

TEST_F(OSFileTest, FileThatCannotBeOpenedForWritingOpensReadOnlyOnTheRetry) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  WriteDiskFile("shared.dat", "data");
  faulty.FailOpenForWriting = platform::kSharingViolation;
  auto s = Open(manager, "shared.dat");
  EXPECT_TRUE(s->GetReadOnly());
  EXPECT_FALSE(s->GetMarkedReadOnly());
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(ReadDiskFile("shared.dat"), "data");
  // A later open of the same object shares the read-only descriptor without looking again.
  faulty.FailOpenForWriting = 0;
  EXPECT_TRUE(Open(manager, "shared.dat")->GetReadOnly());
  s.reset();
  // Opened afresh once unused, it may write again.
  EXPECT_FALSE(Open(manager, "shared.dat")->GetReadOnly());
}

TEST_F(OSFileTest, SharingBetweenTwoManagersOfOneProcess) {
  // Each manager has its own descriptor, as two processes would.
  TZDBOSFileManager other(nullptr);
  struct Case {
    const char* what;
    bool firstExclusive;
    bool secondExclusive;
    bool expectOpen;  // the second open succeeds (for writing)
  };
  const Case cases[] = {
      {"shared, shared", false, false, true},
      {"shared, exclusive", false, true, false},
      {"exclusive, shared", true, false, false},
  };
  WriteDiskFile("t.dat", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = Open(manager_, "t.dat", c.firstExclusive);
    std::unique_ptr<TZDBFileStream> second;
    const String error = FileErrorMsg([&] { second = Open(other, "t.dat", c.secondExclusive); });
    if (c.expectOpen) {
      ASSERT_NE(second, nullptr);
      EXPECT_FALSE(second->GetReadOnly());
    } else {
      EXPECT_EQ(error, u"File manager error (Cannot open file " + Path("t.dat") + u" (OS Error: " +
                           Quoted(platform::kSharingViolation) + u"))");
    }
  }
}

// A look at a file's start sees what a read would: another process's write shows at the next look,
// a file shorter than the bytes compared never matches, and a cut and regrown file is looked at
// afresh. A handle answers its first looks without a view (the caller reads instead). A deferred
// temporary file answers from memory.
TEST_F(OSFileTest, ALookAtTheStartFollowsEveryWriteAndRefusesAShortFile) {
  WriteDiskFile("peek.dat", "0123456789");
  auto s = Open(manager_, "peek.dat");
  for (int32_t i = 0; i < TZDBOSFile::PeeksBeforeView; ++i) EXPECT_FALSE(s->StartEquals("0123", 4)) << i;
  const auto equals = [&](const std::string& Expected) {
    return s->StartEquals(Expected.data(), static_cast<int32_t>(Expected.size()));
  };
  EXPECT_TRUE(equals("0123"));
  EXPECT_FALSE(equals("0124"));
  TChildProcess child([&] {
    auto* childManager = new TZDBOSFileManager(nullptr);
    TZDBFileStream* other = childManager->OpenFile(Path("peek.dat"), false, false, false).release();
    other->SetPosition(1);
    return other->Write("ab", 2) == 2;
  });
  ASSERT_EQ(child.Answer(), 'Y');
  EXPECT_TRUE(equals("0ab3")) << "another process's write";
  EXPECT_FALSE(equals("0123"));
  s->SetPosition(2);
  ASSERT_EQ(s->Write("C", 1), 1);
  EXPECT_TRUE(equals("0aC3")) << "this process's write";
  EXPECT_TRUE(equals("0aC34567"));
  s->SetSize(3);
  EXPECT_FALSE(equals(std::string("0aC\0", 4))) << "the file holds fewer bytes than compared";
  EXPECT_FALSE(equals("0aC3"));
  EXPECT_TRUE(equals("0aC"));
  s->SetSize(0);
  EXPECT_FALSE(equals("0"));
  s->SetPosition(0);
  ASSERT_EQ(s->Write("xyzw", 4), 4);
  EXPECT_TRUE(equals("xyzw"));
  EXPECT_FALSE(equals(""));
  s.reset();
  s = Open(manager_, "peek.dat");
  EXPECT_FALSE(equals("xyzw")) << "a new handle starts without a view";
  s.reset();

  auto temporary = Create(manager_, "peek.tmp", false, true);
  ASSERT_EQ(temporary->Write("temp", 4), 4);
  EXPECT_FALSE(DiskFileExists("peek.tmp")) << "still in memory";
  EXPECT_TRUE(temporary->StartEquals("temp", 4));
  EXPECT_FALSE(temporary->StartEquals("tent", 4));
  EXPECT_FALSE(temporary->StartEquals("temp\0", 5));
}

TEST_F(OSFileTest, CreateRefusedBySharingTruncatesNothing) {
  WriteDiskFile("held.dat", "precious");
  TChildProcess child([&] {
    // Manager and stream are kept (never freed) until the child is killed.
    auto* childManager = new TZDBOSFileManager(nullptr);
    childManager->OpenFile(Path("held.dat"), true, false, false).release();
    return true;
  });
  ASSERT_EQ(child.Answer(), 'Y');
  EXPECT_NE(FileErrorMsg([&] { Create(manager_, "held.dat"); }), u"");
  EXPECT_NE(FileErrorMsg([&] { Open(manager_, "held.dat", false, true); }), u"");
  EXPECT_EQ(ReadDiskFile("held.dat"), "precious");
  child.Kill();
  // The child's open died with it.
  auto s = Open(manager_, "held.dat", true);
  EXPECT_EQ(s->GetSize(), 8);
}

TEST_F(OSFileTest, TwoProcessesConflictOnAByteRangeUntilTheHolderDies) {
  Create(manager_, "lock.dat");
  TChildProcess child([&] {
    auto* childManager = new TZDBOSFileManager(nullptr);
    return childManager->OpenFile(Path("lock.dat"), false, false, true).release()->LockRegion(4'000'000'100LL, 10, true);
  });
  ASSERT_EQ(child.Answer(), 'Y');
  auto s = Open(manager_, "lock.dat");
  struct Case {
    int64_t offset;
    int64_t length;
    bool expected;
  };
  const Case cases[] = {
      {4'000'000'100LL, 10, false},
      {4'000'000'105LL, 1, false},
      {4'000'000'095LL, 6, false},
      {4'000'000'110LL, 5, true},
      {4'000'000'090LL, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.length));
    EXPECT_EQ(s->LockRegion(c.offset, c.length, true), c.expected);
  }
  // A refused lock leaves nothing in the in-process list.
  EXPECT_EQ(s->GetFileObject().GetNumLocks(), 2);
  child.Kill();
  EXPECT_TRUE(s->LockRegion(4'000'000'100LL, 10, true));
}

TEST_F(OSFileTest, LocksOfTwoManagersInOneProcessConflict) {
  TZDBOSFileManager other(nullptr);
  auto a = Create(manager_, "lock.dat");
  auto b = Open(other, "lock.dat");
  EXPECT_TRUE(a->LockRegion(100, 10, true));
  EXPECT_FALSE(b->LockRegion(105, 1, true));
  // Unlocking needs the exact range that was locked.
  EXPECT_FALSE(a->LockRegion(100, 5, false));
  EXPECT_FALSE(b->LockRegion(100, 1, true));
  EXPECT_TRUE(a->LockRegion(100, 10, false));
  EXPECT_TRUE(b->LockRegion(105, 1, true));
  // Freeing the streams releases their locks.
  b.reset();
  EXPECT_TRUE(a->LockRegion(105, 1, true));
}

// A run of one-byte locks laid end to end (a run of row locks) goes with one system call, and only
// when every lock of it is held exactly so: otherwise nothing is released.
TEST_F(OSFileTest, ARunOfLocksIsReleasedAtOnceOnlyWhenHeldWhole) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  TZDBOSFileManager other(nullptr);
  auto a = Create(manager, "lock.dat");
  auto b = Open(other, "lock.dat");
  for (int64_t offset : {100, 101, 102, 103, 104, 110}) ASSERT_TRUE(a->LockRegion(offset, 1, true));
  ASSERT_TRUE(a->LockRegion(120, 2, true));
  ASSERT_TRUE(a->LockRegion(122, 1, true));
  struct TRun {
    int64_t Offset;
    int64_t Length;
    int32_t Count;
  };
  // A gap after 104, a first lock not held, a wrong length (asked or held), no locks at all, and a
  // run past the last lock.
  for (const TRun& run : {TRun{100, 1, 6}, TRun{99, 1, 2}, TRun{100, 2, 2}, TRun{120, 1, 3}, TRun{100, 1, 0},
                          TRun{100, 1, -1}, TRun{122, 1, 2}}) {
    SCOPED_TRACE(std::to_string(run.Offset) + " x" + std::to_string(run.Count));
    EXPECT_FALSE(a->UnlockRun(run.Offset, run.Length, run.Count));
    EXPECT_EQ(a->GetFileObject().GetNumLocks(), 8);
  }
  EXPECT_EQ(faulty.Unlocks, 0);
  for (int64_t offset : {100, 104, 110, 121, 122}) EXPECT_FALSE(b->LockRegion(offset, 1, true)) << offset;

  // A failed system call releases nothing either.
  faulty.FailUnlock = EINVAL;
  EXPECT_FALSE(a->UnlockRun(101, 1, 3));
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 8);
  faulty.FailUnlock = 0;

  EXPECT_TRUE(a->UnlockRun(101, 1, 3));
  EXPECT_EQ(faulty.Unlocks, 1);
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 5);
  for (int64_t offset : {101, 102, 103}) EXPECT_TRUE(b->LockRegion(offset, 1, true)) << offset;
  for (int64_t offset : {100, 104}) EXPECT_FALSE(b->LockRegion(offset, 1, true)) << offset;
  EXPECT_FALSE(a->LockRegion(101, 1, false)) << "no longer held";
  EXPECT_TRUE(a->LockRegion(100, 1, false));
  EXPECT_TRUE(b->LockRegion(100, 1, true));

  // In exclusive mode the run leaves the in-process list alone.
  TExclusiveOSFileManager exclusive(nullptr);
  auto e = Create(exclusive, "t.dat");
  for (int64_t offset : {10, 11, 12}) ASSERT_TRUE(e->LockRegion(offset, 1, true));
  EXPECT_FALSE(e->UnlockRun(10, 1, 4));
  EXPECT_TRUE(e->UnlockRun(10, 1, 3));
  EXPECT_EQ(e->GetFileObject().GetNumLocks(), 0);
  EXPECT_TRUE(e->LockRegion(11, 1, true));
}

// Two locks (an object's write and transaction ranges) go with one system call over the span between
// them, and only when both are held exactly so and no other lock of the descriptor lies between them,
// which the span would let go too: otherwise nothing is released and the caller goes lock by lock.
TEST_F(OSFileTest, TwoLocksAreReleasedAtOnceOnlyWhenNothingOfTheirsLiesBetween) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  TZDBOSFileManager other(nullptr);
  auto a = Create(manager, "lock.dat");
  auto b = Open(other, "lock.dat");
  ASSERT_TRUE(a->LockRegion(100, 1, true));
  ASSERT_TRUE(a->LockRegion(200, 50, true));
  ASSERT_TRUE(a->LockRegion(300, 10, true));
  ASSERT_TRUE(a->LockRegion(400, 1, true));
  // Another process's lock between two of ours stays where it is.
  ASSERT_TRUE(b->LockRegion(150, 5, true));
  struct TPair {
    int64_t FirstOffset;
    int64_t FirstLength;
    int64_t SecondOffset;
    int64_t SecondLength;
  };
  // One not held, a wrong length (either one), the same lock twice, and two with one of ours between.
  for (const TPair& pair : {TPair{100, 1, 120, 1}, TPair{99, 1, 200, 50}, TPair{100, 2, 200, 50},
                            TPair{100, 1, 200, 49}, TPair{200, 50, 200, 50}, TPair{100, 1, 300, 10},
                            TPair{400, 1, 200, 50}}) {
    SCOPED_TRACE(std::to_string(pair.FirstOffset) + " and " + std::to_string(pair.SecondOffset));
    EXPECT_FALSE(a->UnlockPair(pair.FirstOffset, pair.FirstLength, pair.SecondOffset, pair.SecondLength));
    EXPECT_EQ(a->GetFileObject().GetNumLocks(), 4);
  }
  EXPECT_EQ(faulty.Unlocks, 0);

  // A failed system call releases nothing either.
  faulty.FailUnlock = EINVAL;
  EXPECT_FALSE(a->UnlockPair(200, 50, 100, 1));
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 4);
  faulty.FailUnlock = 0;
  for (int64_t offset : {100, 200, 249}) EXPECT_FALSE(b->LockRegion(offset, 1, true)) << offset;

  // The higher one first: both go, with one call, and nothing else of either process.
  EXPECT_TRUE(a->UnlockPair(200, 50, 100, 1));
  EXPECT_EQ(faulty.Unlocks, 1);
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 2);
  for (int64_t offset : {100, 200, 249}) EXPECT_TRUE(b->LockRegion(offset, 1, true)) << offset;
  for (int64_t offset : {300, 309, 400}) EXPECT_FALSE(b->LockRegion(offset, 1, true)) << offset;
  EXPECT_FALSE(a->LockRegion(152, 1, true)) << "the other process still holds its lock";
  EXPECT_FALSE(a->LockRegion(100, 1, false)) << "no longer held";
  EXPECT_TRUE(a->UnlockPair(300, 10, 400, 1));
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 0);
  for (int64_t offset : {300, 400}) EXPECT_TRUE(b->LockRegion(offset, 1, true)) << offset;

  // In exclusive mode the pair leaves the in-process list alone, whatever lies between.
  TExclusiveOSFileManager exclusive(nullptr);
  auto e = Create(exclusive, "t.dat");
  for (int64_t offset : {10, 20, 30}) ASSERT_TRUE(e->LockRegion(offset, 1, true));
  EXPECT_FALSE(e->UnlockPair(10, 1, 40, 1));
  EXPECT_TRUE(e->UnlockPair(30, 1, 10, 1));
  EXPECT_EQ(e->GetFileObject().GetNumLocks(), 1);
  EXPECT_TRUE(e->LockRegion(10, 1, true));
  EXPECT_FALSE(e->LockRegion(20, 1, true));
}

// A run of one-byte locks (a run of row locks) is taken with one system call and listed lock by lock,
// so that each goes on its own or with the others; a run that one lock would refuse (held here, held
// elsewhere, or the system failing) takes none.
TEST_F(OSFileTest, ARunOfLocksIsTakenAtOnceOrNotAtAll) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  TZDBOSFileManager other(nullptr);
  auto a = Create(manager, "lock.dat");
  auto b = Open(other, "lock.dat");
  ASSERT_TRUE(a->LockRegion(105, 1, true));
  ASSERT_TRUE(b->LockRegion(120, 1, true));
  struct TRun {
    int64_t Offset;
    int64_t Length;
    int32_t Count;
    int32_t SystemCalls;
  };
  // Over a lock of its own (refused in the list), over another's (refused by the system), no pieces,
  // pieces of no bytes, and a run past the largest offset.
  for (const TRun& run : {TRun{100, 1, 10, 0}, TRun{115, 1, 10, 1}, TRun{100, 1, 0, 0}, TRun{100, 1, -1, 0},
                          TRun{100, 0, 3, 0}, TRun{INT64_MAX - 1, 1, 3, 0}, TRun{INT64_MAX / 2, INT64_MAX / 2, 3, 0}}) {
    SCOPED_TRACE(std::to_string(run.Offset) + " x" + std::to_string(run.Count));
    const int calls = faulty.Locks;
    EXPECT_FALSE(a->LockRun(run.Offset, run.Length, run.Count));
    EXPECT_EQ(faulty.Locks - calls, run.SystemCalls);
    EXPECT_EQ(a->GetFileObject().GetNumLocks(), 1);
  }
  for (int64_t offset : {100, 104, 106, 115, 119}) {
    EXPECT_TRUE(b->LockRegion(offset, 1, true)) << offset;
    EXPECT_TRUE(b->LockRegion(offset, 1, false)) << offset;
  }
  faulty.FailLock = EACCES;
  EXPECT_FALSE(a->LockRun(106, 1, 5));
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 1);
  faulty.FailLock = 0;

  const int calls = faulty.Locks;
  EXPECT_TRUE(a->LockRun(106, 1, 5));
  EXPECT_EQ(faulty.Locks - calls, 1);
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 6);
  for (int64_t offset = 106; offset <= 110; ++offset) EXPECT_FALSE(b->LockRegion(offset, 1, true)) << offset;
  EXPECT_TRUE(b->LockRegion(111, 1, true));
  // One piece alone, then runs that straddle the earlier lock and the taken run.
  EXPECT_TRUE(a->LockRegion(108, 1, false));
  EXPECT_TRUE(b->LockRegion(108, 1, true));
  EXPECT_TRUE(a->UnlockRun(105, 1, 3));
  EXPECT_TRUE(a->UnlockRun(109, 1, 2));
  EXPECT_EQ(a->GetFileObject().GetNumLocks(), 0);
  for (int64_t offset : {105, 106, 107, 109, 110}) EXPECT_TRUE(b->LockRegion(offset, 1, true)) << offset;

  // In exclusive mode the run lives in the in-process list alone.
  TExclusiveOSFileManager exclusive(nullptr);
  auto e = Create(exclusive, "t.dat");
  ASSERT_TRUE(e->LockRegion(12, 1, true));
  EXPECT_FALSE(e->LockRun(10, 1, 3));
  EXPECT_EQ(e->GetFileObject().GetNumLocks(), 1);
  EXPECT_TRUE(e->LockRun(13, 1, 3));
  EXPECT_EQ(e->GetFileObject().GetNumLocks(), 4);
  EXPECT_FALSE(e->LockRegion(14, 1, true));
  EXPECT_TRUE(e->UnlockRun(12, 1, 4));
  EXPECT_EQ(e->GetFileObject().GetNumLocks(), 0);
}

// A run is refused exactly when one of its pieces, taken alone, would be: against held locks of
// several lengths lying before, inside, across and just beside it. What a taken run leaves listed
// (each piece, and the list's capacity past its first step) is what the pieces taken one by one leave.
TEST_F(OSFileTest, ARunIsRefusedExactlyWhenOneOfItsPiecesWouldBe) {
  struct THeld {
    int64_t Offset;
    int64_t Length;
  };
  struct TCase {
    const char* Name;
    std::vector<THeld> Held;
  };
  // The run: 4 pieces of 3 bytes from 100, bytes 100 ... 111.
  const std::vector<TCase> cases = {
      {"nothing held", {}},
      {"one held ends just before", {{90, 10}}},
      {"one held starts just after", {{112, 5}}},
      {"held on both sides, touching", {{97, 3}, {112, 1}}},
      {"one held overlaps the first byte", {{95, 6}}},
      {"one held starts at the run", {{100, 1}}},
      {"one held inside a piece", {{104, 1}}},
      {"one held overlaps the last byte", {{111, 4}}},
      {"one held covers the whole run", {{50, 100}}},
      {"one before and one inside", {{10, 2}, {107, 2}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBOSFileManager runManager(nullptr);
    TZDBOSFileManager pieceManager(nullptr);
    auto run = Create(runManager, "run.dat");
    auto pieces = Create(pieceManager, "pieces.dat");
    for (const THeld& held : c.Held) {
      ASSERT_TRUE(run->LockRegion(held.Offset, held.Length, true));
      ASSERT_TRUE(pieces->LockRegion(held.Offset, held.Length, true));
    }
    bool each = true;
    for (int64_t i = 0; i < 4 && each; ++i) each = pieces->GetFileObject().Lock(100 + i * 3, 3);
    EXPECT_EQ(run->LockRun(100, 3, 4), each);
    if (!each) {
      EXPECT_EQ(run->GetFileObject().GetNumLocks(), static_cast<int32_t>(c.Held.size()));
      continue;
    }
    const TZDBFileLocks& listed = run->GetFileObject().GetFileLocks();
    const TZDBFileLocks& expected = pieces->GetFileObject().GetFileLocks();
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].BeginOffset, expected[i].BeginOffset) << i;
      EXPECT_EQ(listed[i].EndOffset, expected[i].EndOffset) << i;
      EXPECT_EQ(listed[i].ByteLength, expected[i].ByteLength) << i;
    }
  }

  // Past the list's first capacity: a run that crosses it grows the list as its pieces would.
  TZDBOSFileManager runManager(nullptr);
  TZDBOSFileManager pieceManager(nullptr);
  auto run = Create(runManager, "run.dat");
  auto pieces = Create(pieceManager, "pieces.dat");
  const int32_t before = TZDBFile::InitialLocksCapacity - 10;
  ASSERT_TRUE(run->LockRun(1, 1, before));
  ASSERT_TRUE(pieces->LockRun(1, 1, before));
  for (const int32_t count : {64, TZDBFile::LocksCapacityStep}) {
    const int64_t from = 1 + run->GetFileObject().GetNumLocks();
    ASSERT_TRUE(run->LockRun(from, 1, count));
    for (int32_t i = 0; i < count; ++i) ASSERT_TRUE(pieces->GetFileObject().Lock(from + i, 1));
    EXPECT_EQ(run->GetFileObject().GetNumLocks(), pieces->GetFileObject().GetNumLocks());
    EXPECT_EQ(run->GetFileObject().GetLocksCapacity(), pieces->GetFileObject().GetLocksCapacity());
  }
  EXPECT_TRUE(run->UnlockRun(1, 1, run->GetFileObject().GetNumLocks()));
}

TEST_F(OSFileTest, StreamsOfOneObjectShareItsInProcessLocks) {
  auto a = Create(manager_, "lock.dat");
  auto b = Open(manager_, "lock.dat");
  EXPECT_TRUE(a->LockRegion(100, 10, true));
  EXPECT_FALSE(b->LockRegion(105, 1, true));
  EXPECT_TRUE(b->LockRegion(110, 5, true));
  EXPECT_FALSE(b->LockRegion(100, 1, true));
}

TEST_F(OSFileTest, ExclusiveModeKeepsFilesAndLocksInProcess) {
  TExclusiveOSFileManager exclusive(nullptr);
  auto s = Create(exclusive, "t.dat");
  EXPECT_TRUE(s->LockRegion(10, 1, true));
  // Nothing reaches the system: another descriptor may lock the same bytes...
  {
    TZDBOSFileManager other(nullptr);
    EXPECT_NE(FileErrorMsg([&] { Open(other, "t.dat"); }), u"");  // ...once it gets the file, which is unshared
  }
  s->Write("abc", 3);
  s.reset();
  // The unused object stays in the table with its locks; its descriptor is closed.
  ASSERT_EQ(exclusive.GetNumFiles(), 1);
  EXPECT_EQ(static_cast<TZDBOSFile&>(exclusive.GetFiles(0)).GetPhysicalHandle(), -1);
  TZDBOSFileManager other(nullptr);
  auto outside = Open(other, "t.dat");
  EXPECT_TRUE(outside->LockRegion(10, 1, true));
  outside.reset();
  auto again = Open(exclusive, "t.dat");
  EXPECT_FALSE(again->LockRegion(10, 1, true));
  EXPECT_EQ(again->GetSize(), 3);
}

TEST_F(OSFileTest, CreatingAnewAFileOnceFoundReadOnlyGivesAWritableFile) {
  TExclusiveOSFileManager exclusive(nullptr);
  WriteDiskFile("t.dat", "old");
  ASSERT_EQ(chmod(PathUtf8("t.dat").c_str(), 0444), 0);
  EXPECT_TRUE(Open(exclusive, "t.dat")->GetMarkedReadOnly());
  ASSERT_EQ(exclusive.GetNumFiles(), 1);  // kept, with what its open found
  ASSERT_EQ(chmod(PathUtf8("t.dat").c_str(), 0644), 0);
  auto s = Create(exclusive, "t.dat");
  EXPECT_FALSE(s->GetReadOnly());
  EXPECT_FALSE(s->GetMarkedReadOnly());
  EXPECT_EQ(s->Write("new", 3), 3);
  s.reset();
  EXPECT_EQ(ReadDiskFile("t.dat"), "new");
}

TEST_F(OSFileTest, RenameAndDelete) {
  WriteDiskFile("a.dat", "A");
  WriteDiskFile("b.dat", "B");
  // Onto an existing file on disk: refused, nothing replaced.
  EXPECT_EQ(FileErrorMsg([&] { manager_.RenameFile(Path("a.dat"), Path("b.dat")); }),
            u"File manager error (Cannot rename the file " + Path("a.dat") + u" to " + Path("b.dat") +
                u" (OS Error: " + Quoted(EEXIST) + u"))");
  EXPECT_EQ(ReadDiskFile("b.dat"), "B");
  // Onto a name in the table.
  auto held = Open(manager_, "b.dat");
  EXPECT_EQ(FileErrorMsg([&] { manager_.RenameFile(Path("a.dat"), Path("B.dat")); }),
            u"File manager error (Access denied to the file " + Path("B.dat") + u")");
  EXPECT_EQ(FileErrorMsg([&] { manager_.DeleteFile(Path("b.dat")); }),
            u"File manager error (Access denied to the file " + Path("b.dat") + u")");
  held.reset();

  manager_.RenameFile(Path("a.dat"), Path("c.dat"));
  EXPECT_FALSE(DiskFileExists("a.dat"));
  EXPECT_EQ(ReadDiskFile("c.dat"), "A");
  manager_.DeleteFile(Path("c.dat"));
  EXPECT_FALSE(DiskFileExists("c.dat"));
  EXPECT_EQ(FileErrorMsg([&] { manager_.DeleteFile(Path("c.dat")); }),
            u"File manager error (Cannot delete the file " + Path("c.dat") + u" (OS Error: " + Quoted(ENOENT) +
                u"))");
  EXPECT_EQ(manager_.GetNumFiles(), 0);
}

TEST_F(OSFileTest, RenameInTheTableOfAnExclusiveManager) {
  TExclusiveOSFileManager exclusive(nullptr);
  Create(exclusive, "a.dat")->Write("A", 1);
  exclusive.RenameFile(Path("a.dat"), Path("z.dat"));
  EXPECT_EQ(ReadDiskFile("z.dat"), "A");
  ASSERT_EQ(exclusive.GetNumFiles(), 1);
  EXPECT_EQ(exclusive.GetFiles(0).GetFileName(), Path("z.dat"));
  exclusive.DeleteFile(Path("z.dat"));
  EXPECT_FALSE(DiskFileExists("z.dat"));
  EXPECT_EQ(exclusive.GetNumFiles(), 0);
}

TEST_F(OSFileTest, QueriesAnswerFromTheDisk) {
  WriteDiskFile("Customers.ZDB", "12345");
  WriteDiskFile("orders.zdb", "1");
  WriteDiskFile("orders.idx", "1");
  std::filesystem::create_directory(PathUtf8("sub.zdb"));

  TZDBStringsList names;
  manager_.GetFileNames(Path("*.zdb"), false, names);
  EXPECT_EQ(names.GetText(), u"Customers\r\norders");  // folders left out, sorted ignoring case
  names.Clear();
  manager_.GetFileNames(Path("ORD*"), true, names);
  EXPECT_EQ(names.GetText(), u"orders.idx\r\norders.zdb");
  names.Clear();
  manager_.GetFileNames(Path("orders.idx"), true, names);
  EXPECT_EQ(names.GetText(), u"orders.idx");
  names.Clear();
  manager_.GetFileNames(Path("nothing*"), true, names);
  manager_.GetFileNames(FromUtf8(dir_) + u"/missing/*", true, names);
  EXPECT_EQ(names.GetCount(), 0);

  EXPECT_TRUE(manager_.FileExists(Path("Customers.ZDB"), true));
  EXPECT_TRUE(manager_.FileExists(Path("sub.zdb"), false));  // a folder counts
  EXPECT_TRUE(manager_.FileExists(Path("cust*"), false));
  EXPECT_FALSE(manager_.FileExists(Path("none"), false));
  EXPECT_EQ(manager_.FileSize(Path("Customers.ZDB"), false), 5);
  EXPECT_EQ(manager_.FileSize(Path("sub.zdb"), false), 0);
  EXPECT_EQ(manager_.FileSize(Path("none"), false), 0);

  const int64_t now = CurrentTimestamp(false);
  const int64_t modified = manager_.FileModification(Path("Customers.ZDB"), false);
  const int64_t created = manager_.FileCreation(Path("Customers.ZDB"), false);
  EXPECT_LE(std::abs(now - modified), 60'000);
  EXPECT_GT(created, 0);
  EXPECT_LE(created, modified);
  EXPECT_EQ(manager_.FileModification(Path("sub.zdb"), false), 0);
  EXPECT_EQ(manager_.FileCreation(Path("none"), false), 0);

  auto s = Open(manager_, "Customers.ZDB");
  EXPECT_EQ(s->GetModified(), modified);
  EXPECT_EQ(s->GetCreated(), created);
}

TEST_F(OSFileTest, Folders) {
  const String base = FromUtf8(dir_);
  EXPECT_TRUE(manager_.PathExists(base));
  EXPECT_FALSE(manager_.PathExists(base + u"/A"));
  std::filesystem::create_directory(PathUtf8("A"));
  // Only A exists: B and C are made, in that order.
  EXPECT_TRUE(manager_.CreatePath(base + u"/A/B/C/"));
  EXPECT_TRUE(manager_.PathExists(base + u"/A/B/C"));
  EXPECT_TRUE(manager_.CreatePath(base + u"/A/B/C"));  // already there
  EXPECT_TRUE(manager_.CreatePath(u"/"));
  EXPECT_TRUE(manager_.CreatePath(u""));
  WriteDiskFile("file", "x");
  EXPECT_FALSE(manager_.CreatePath(base + u"/file/sub"));
  EXPECT_FALSE(manager_.PathExists(base + u"/file"));

  EXPECT_FALSE(manager_.DeletePath(base + u"/A/B"));  // not empty
  EXPECT_TRUE(manager_.DeletePath(base + u"/A/B/C/"));
  EXPECT_FALSE(manager_.PathExists(base + u"/A/B/C"));
  EXPECT_TRUE(manager_.DeletePath(u""));
}

TEST_F(OSFileTest, RelativeFolderIsCreatedInTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const bool created = manager_.CreatePath(u"Data");
  const bool nested = manager_.CreatePath(u"Logs/2026");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(created);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(std::filesystem::is_directory(PathUtf8("Data")));
  EXPECT_TRUE(std::filesystem::is_directory(PathUtf8("Logs/2026")));
}

TEST_F(OSFileTest, SystemFailuresReachTheCaller) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  auto s = Create(manager, "t.dat");
  ASSERT_EQ(s->Write("abcd", 4), 4);

  // A failed write moves nothing, not even the stream's position.
  faulty.FailWrite = ENOSPC;
  EXPECT_EQ(s->Write("efgh", 4), -1);
  EXPECT_EQ(s->GetPosition(), 4);
  const platform::TWritePiece pieces[] = {{"ef", 2}, {"gh", 2}};
  EXPECT_EQ(s->WriteGather(pieces, 2), -1);
  EXPECT_EQ(s->GetPosition(), 4);
  faulty.FailWrite = 0;
  faulty.FailRead = EIO;
  s->SetPosition(0);
  char c;
  EXPECT_EQ(s->Read(&c, 1), -1);
  EXPECT_EQ(s->GetPosition(), 0);
  faulty.FailRead = 0;

  // A refused system lock leaves no in-process lock behind.
  faulty.FailLock = EAGAIN;
  EXPECT_FALSE(s->LockRegion(10, 1, true));
  EXPECT_EQ(s->GetFileObject().GetNumLocks(), 0);
  faulty.FailLock = 0;
  EXPECT_TRUE(s->LockRegion(10, 1, true));
  faulty.FailUnlock = EINVAL;
  EXPECT_FALSE(s->LockRegion(10, 1, false));
  EXPECT_EQ(s->GetFileObject().GetNumLocks(), 1);
  faulty.FailUnlock = 0;
  EXPECT_TRUE(s->LockRegion(10, 1, false));

  faulty.FailFlush = EIO;
  try {
    s->Flush();
    ADD_FAILURE() << "no error";
  } catch (const EZDBOSError& error) {
    EXPECT_EQ(error.GetErrorCode(), EIO);
    EXPECT_EQ(error.GetMessage(), Quoted(EIO));
  }
  faulty.FailSetSize = EFBIG;
  EXPECT_THROW(s->SetSize(1), EZDBOSError);
  EXPECT_EQ(s->GetSize(), 4);
}

TEST_F(OSFileTest, TemporaryFileLeavesTheTableEvenWhenItsDeleteFails) {
  TFaultyFileSystem faulty;
  TZDBOSFileManager manager(nullptr, faulty);
  faulty.FailRemove = EACCES;
  Create(manager, "sort.tmp", false, true);
  EXPECT_EQ(manager.GetNumFiles(), 0);
  faulty.FailRemove = 0;
  // The name can be used again.
  EXPECT_NE(Create(manager, "sort.tmp"), nullptr);
}

TEST(EncodeFileTime, LocalPartsBecomeAnEngineTimestamp) {
  platform::TLocalDateTime t;
  t.Year = 2026;
  t.Month = 12;
  t.Day = 12;
  t.Hour = 16;
  t.Minute = 30;
  t.Second = 5;
  t.Millisecond = 250;
  int64_t expected = 0;
  ASSERT_TRUE(EncodeTimestamp({2026, 12, 12, 16, 30, 5, 250}, false, expected));
  EXPECT_EQ(EncodeFileTime(t), expected);
  EXPECT_EQ(EncodeFileTime(platform::TLocalDateTime{}), 0);
}

}  // namespace
}  // namespace zdb
