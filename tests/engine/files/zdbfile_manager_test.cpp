// The rules every file manager shares (the table, sharing, streams, in-process locks, errors), run on
// the memory file manager, whose files add nothing to them.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/zdbfile.h"
#include "engine/files/zdbfile_memory.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {
namespace {

// The inner text of a file manager error raised by Action, or "" when none was raised.
template <class TAction>
String FileErrorText(TAction Action) {
  // Other exception types pass through and fail the calling test. The checks are EXPECT because
  // ASSERT cannot stand in a function that returns a value.
  try {
    Action();
  } catch (const EZDBException& error) {
    EXPECT_EQ(error.GetErrorCode(), 600);
    const String& msg = error.GetErrorMsg();
    const String prefix = u"File manager error (";
    EXPECT_EQ(msg.substr(0, prefix.size()), prefix);
    // Drops the prefix and the one character that closes the message: "File manager error (File
    // /db/none.dat not found)" becomes "File /db/none.dat not found".
    return msg.substr(prefix.size(), msg.size() - prefix.size() - 1);
  }
  return String();
}

// Reads from the start whatever the position was, and leaves the stream at its end.
std::string ReadAll(TZDBFileStream& Stream) {
  std::string text(static_cast<size_t>(Stream.GetSize()), '\0');
  Stream.SetPosition(0);
  EXPECT_EQ(Stream.Read(text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(text.size()));
  return text;
}

// Each test gets its own manager and so starts with no files. Streams are locals of the test body,
// gone before manager_ is destroyed.
class FileManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TZDBFileStream> Create(const String& Name, bool Exclusive = false, bool Temporary = false) {
    return manager_.CreateFile(Name, Exclusive, Temporary, false);
  }
  std::unique_ptr<TZDBFileStream> Open(const String& Name, bool Exclusive = false, bool ReadOnly = false) {
    return manager_.OpenFile(Name, Exclusive, ReadOnly, false);
  }

  TZDBMemoryFileManager manager_{nullptr};
};

TEST_F(FileManagerTest, SharingRules) {
  struct Case {
    const char* what;
    bool firstExclusive;
    bool secondExclusive;
    bool shared;
  };
  const Case cases[] = {
      {"shared then shared", false, false, true},
      {"shared then exclusive", false, true, false},
      {"exclusive then shared", true, false, false},
      {"exclusive then exclusive", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = Create(u"/db/t.dat", c.firstExclusive);
    std::unique_ptr<TZDBFileStream> second;
    // The refusal repeats the name as this caller spelled it, not as it was created. When the open
    // raises, the assignment never happens and second stays null.
    const String error = FileErrorText([&] { second = Open(u"/db/T.DAT", c.secondExclusive); });
    if (c.shared) {
      EXPECT_EQ(error, u"");
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(&second->GetFileObject(), &first->GetFileObject());
      EXPECT_EQ(first->GetFileObject().GetUseCount(), 2);
    } else {
      EXPECT_EQ(error, u"Access denied to the file /db/T.DAT");
      EXPECT_EQ(first->GetFileObject().GetUseCount(), 1);
    }
    // Once every stream is freed, anyone may have the file again, exclusively too.
    second.reset();
    first.reset();
    // This stream is a temporary that dies with the statement; if it lived on, DeleteFile would be
    // refused because the file is in use.
    EXPECT_NE(Open(u"/db/t.dat", true), nullptr);
    manager_.DeleteFile(u"/db/t.dat");
  }
}

TEST_F(FileManagerTest, NamesDifferingInCaseShareOneObjectWithOwnPositions) {
  auto a = Create(u"/db/Customers.dat");
  auto b = Open(u"/DB/CUSTOMERS.DAT");
  auto c = Open(u"/db/customers.dat  ");  // trailing blanks do not count either
  EXPECT_EQ(manager_.GetNumFiles(), 1);
  EXPECT_EQ(&a->GetFileObject(), &b->GetFileObject());
  EXPECT_EQ(&a->GetFileObject(), &c->GetFileObject());

  ASSERT_EQ(a->Write("abcdef", 6), 6);
  EXPECT_EQ(a->GetPosition(), 6);
  EXPECT_EQ(b->GetPosition(), 0);
  char two[2];
  ASSERT_EQ(b->Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "ab");
  // b stands at 2 after its first read, so one step on is 3. Counting from a's position 6 would
  // give 7, past the end.
  b->Seek(1, soCurrent);  // from b's own position, not the shared one
  ASSERT_EQ(b->Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "de");
  // a writes on at its own position although b moved the shared one.
  ASSERT_EQ(a->Write("gh", 2), 2);
  EXPECT_EQ(ReadAll(*c), "abcdefgh");
}

TEST_F(FileManagerTest, CreatingANameInUseIsRefusedAndAfterwardsTruncates) {
  auto first = Create(u"/db/t.dat");
  first->Write("contents", 8);
  EXPECT_EQ(FileErrorText([&] { Create(u"/db/t.dat"); }), u"Access denied to the file /db/t.dat");
  EXPECT_EQ(first->GetSize(), 8);
  first.reset();
  // The file stayed in the table after its stream was freed, so this creation meets an entry with
  // 8 bytes and must cut it to 0.
  auto again = Create(u"/db/t.dat");
  EXPECT_EQ(again->GetSize(), 0);
}

TEST_F(FileManagerTest, OpenTakesTheCallersFlagsOnlyWhenUnused) {
  auto created = Create(u"/db/t.dat", true);
  EXPECT_TRUE(created->GetExclusive());
  EXPECT_FALSE(created->GetReadOnly());
  created.reset();
  // The exclusive flag set at creation does not outlive the last stream: this open finds the file
  // unused and makes it shared and read only.
  auto shared = Open(u"/db/t.dat", false, true);
  EXPECT_FALSE(shared->GetExclusive());
  EXPECT_TRUE(shared->GetReadOnly());
  auto writer = Open(u"/db/t.dat");
  EXPECT_FALSE(writer->GetReadOnly());
}

TEST_F(FileManagerTest, RenameRules) {
  auto busy = Create(u"/db/busy.dat");
  // Both streams are temporaries freed with their statements, so idle.dat and other.dat stay in
  // the table unused, while busy.dat is held to the end.
  Create(u"/db/idle.dat")->Write("idle", 4);
  Create(u"/db/other.dat");

  // Onto a name in the table, even one no stream uses.
  EXPECT_EQ(FileErrorText([&] { manager_.RenameFile(u"/db/idle.dat", u"/db/OTHER.dat"); }),
            u"Access denied to the file /db/OTHER.dat");
  EXPECT_EQ(FileErrorText([&] { manager_.RenameFile(u"/db/busy.dat", u"/db/new.dat"); }),
            u"Access denied to the file /db/busy.dat");
  EXPECT_EQ(FileErrorText([&] { manager_.RenameFile(u"/db/none.dat", u"/db/new.dat"); }),
            u"File /db/none.dat not found");

  manager_.RenameFile(u"/db/idle.dat", u"/db/a.dat");
  EXPECT_FALSE(manager_.FileExists(u"/db/idle.dat", false));
  // The table stays sorted, so the new name is found by the binary search.
  int32_t index = -1;
  EXPECT_TRUE(manager_.FindFile(u"/db/A.DAT", index));
  // The order is now a, busy, other. As idle.dat the file stood at slot 1; left there under its
  // new name, it would break the binary search.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(ReadAll(*Open(u"/db/a.dat")), "idle");
}

TEST_F(FileManagerTest, DeleteRules) {
  auto busy = Create(u"/db/busy.dat");
  EXPECT_EQ(FileErrorText([&] { manager_.DeleteFile(u"/db/busy.dat"); }), u"Access denied to the file /db/busy.dat");
  EXPECT_EQ(FileErrorText([&] { manager_.DeleteFile(u"/db/none.dat"); }), u"File /db/none.dat not found");
  EXPECT_EQ(FileErrorText([&] { Open(u"/db/none.dat"); }), u"File /db/none.dat not found");
  busy.reset();
  manager_.DeleteFile(u"/db/BUSY.dat");
  EXPECT_EQ(manager_.GetNumFiles(), 0);
}

TEST_F(FileManagerTest, UnusedFilesStayWithTheirContentsTemporaryOnesGo) {
  Create(u"/db/kept.dat")->Write("kept", 4);
  auto temporary = Create(u"/db/sort.tmp", false, true);
  auto second = Open(u"/db/sort.tmp");
  temporary->Write("scratch", 7);
  // Two streams hold the temporary file, so freeing the one that created it removes nothing yet;
  // the last one to go does.
  temporary.reset();
  EXPECT_TRUE(manager_.FileExists(u"/db/sort.tmp", false));  // one stream left
  second.reset();
  EXPECT_FALSE(manager_.FileExists(u"/db/sort.tmp", false));
  EXPECT_TRUE(manager_.FileExists(u"/db/kept.dat", false));
  EXPECT_EQ(manager_.FileSize(u"/DB/KEPT.DAT", true), 4);
  EXPECT_EQ(manager_.FileSize(u"/db/sort.tmp", false), 0);
}

TEST_F(FileManagerTest, TableStaysSortedAsItGrows) {
  std::vector<std::unique_ptr<TZDBFileStream>> streams;
  // Inserted in a scrambled order, well past the first capacity.
  for (int i = 0; i < 700; ++i) {
    // 379 and 700 share no factor, so n takes each value below 700 once: 0, 379, 58 and so on.
    // Adding 1000 gives every name four digits, which makes text order the same as number order.
    const int n = (i * 379) % 700;
    streams.push_back(Create(FromUtf8("/db/f" + std::to_string(1000 + n) + ".dat")));
  }
  EXPECT_EQ(manager_.GetNumFiles(), 700);
  EXPECT_EQ(manager_.GetFilesCapacity(), 768);  // 512, then steps of 128
  for (int32_t i = 1; i < manager_.GetNumFiles(); ++i) {
    EXPECT_LT(manager_.GetFiles(i - 1).GetFileName(), manager_.GetFiles(i).GetFileName());
  }
  int32_t index = -1;
  // A failed search still sets the index, to the place where the name belongs: "dag" sorts before
  // the first "dat", giving 0, and "z" after the last, giving 700.
  EXPECT_FALSE(manager_.FindFile(u"/db/f1000.dag", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(manager_.FindFile(u"/db/z", index));
  EXPECT_EQ(index, 700);
  EXPECT_TRUE(manager_.FindFile(u"/DB/F1500.DAT", index));
  EXPECT_EQ(index, 500);
}

TEST_F(FileManagerTest, FileNamesFromTheTable) {
  for (const char16_t* name : {u"/db/Customers.ZDB", u"/db/orders.zdb", u"/db/orders.idx", u"/other/x.zdb"}) {
    Create(name);
  }
  TZDBStringsList names;
  manager_.GetFileNames(u"/db/*.zdb", false, names);
  // With false the extension goes as well as the folder. orders.idx does not match the pattern,
  // and x.zdb lies in another folder.
  EXPECT_EQ(names.GetText(), u"Customers\r\norders");
  names.Clear();
  manager_.GetFileNames(u"*.ZDB", true, names);
  EXPECT_EQ(names.GetText(), u"Customers.ZDB\r\norders.zdb\r\nx.zdb");
  names.Clear();
  manager_.GetFileNames(u"/nowhere/*", true, names);
  EXPECT_EQ(names.GetCount(), 0);
}

TEST_F(FileManagerTest, InProcessLocks) {
  auto a = Create(u"/db/lock.dat");
  auto b = Open(u"/db/lock.dat");
  // The locks belong to the file object: every stream sees them.
  EXPECT_TRUE(a->LockRegion(100, 10, true));
  struct Step {
    int64_t offset;
    int64_t length;
    bool lock;
    bool expected;
  };
  // Ends are inclusive: the lock at 100 with length 10 covers 100 to 109, so 110 is free. The
  // steps build on one another, so their order matters.
  const Step steps[] = {
      {105, 1, true, false},    // inside the held range
      {110, 5, true, true},     // right after it
      {100, 1, true, false},    // same begin
      {95, 5, true, true},      // right before it
      {90, 6, true, false},     // touching the lock at 95
      {114, 1, true, false},    // last byte of the lock at 110
      {100, 99, false, true},   // unlocking needs only the begin
      {100, 99, false, false},  // gone now
      {105, 1, true, true},
      {200, 0, true, false},    // no bytes
      {200, -5, true, false},
      {INT64_MAX - 1, 3, true, false},  // passes the largest offset
      {INT64_MAX - 1, 2, true, true},
      {4000000000LL, 1, true, true},    // far beyond the end of the file
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.offset) + "," + std::to_string(s.length) + (s.lock ? " lock" : " unlock"));
    // b runs all the steps, so its unlock at 100 removes the lock that a took: a lock is not tied
    // to its stream.
    EXPECT_EQ(b->LockRegion(s.offset, s.length, s.lock), s.expected);
  }
  const TZDBFileLocks& locks = a->GetFileObject().GetFileLocks();
  // Left in order are 95 to 99, 105, 110 to 114, the byte at 4000000000, and the last two offsets
  // below the limit of int64_t.
  ASSERT_EQ(locks.size(), 5u);
  for (size_t i = 1; i < locks.size(); ++i) EXPECT_LT(locks[i - 1].EndOffset, locks[i].BeginOffset);
  EXPECT_EQ(locks[1].BeginOffset, 105);
  EXPECT_EQ(locks[1].EndOffset, 105);
}

TEST_F(FileManagerTest, LockListGrowsInSteps) {
  auto s = Create(u"/db/lock.dat");
  EXPECT_EQ(s->GetFileObject().GetLocksCapacity(), 2048);
  // Runs from offset 4198 down to 0, so each new lock belongs in front of those held. The odd
  // offsets between them stay free.
  for (int64_t i = 2100; i-- > 0;) ASSERT_TRUE(s->LockRegion(i * 2, 1, true));
  EXPECT_EQ(s->GetFileObject().GetLocksCapacity(), 3072);
  EXPECT_EQ(s->GetFileObject().GetNumLocks(), 2100);
  EXPECT_FALSE(s->LockRegion(2098, 2, true));
  EXPECT_TRUE(s->LockRegion(2099, 1, true));
}

TEST_F(FileManagerTest, LocksOfAnUnusedMemoryFileStay) {
  // The stream is gone after this statement, but its lock remains with the file in the table, and
  // a new stream runs into it.
  Create(u"/db/lock.dat")->LockRegion(10, 1, true);
  auto again = Open(u"/db/lock.dat");
  EXPECT_FALSE(again->LockRegion(10, 1, true));
}

TEST_F(FileManagerTest, SizeChangePullsOnlyThisStreamBack) {
  auto a = Create(u"/db/t.dat");
  auto b = Open(u"/db/t.dat");
  a->Write("0123456789", 10);
  b->SetPosition(8);
  // a stood at 10 and is pulled back to the new end. b keeps 8, now past the end, so its read gets
  // no bytes.
  a->SetSize(4);
  EXPECT_EQ(a->GetPosition(), 4);
  EXPECT_EQ(b->GetPosition(), 8);
  char c;
  EXPECT_EQ(b->Read(&c, 1), 0);
}

TEST_F(FileManagerTest, InheritedStreamOperationsWork) {
  auto s = Create(u"/db/t.dat");
  EXPECT_EQ(s->WriteInteger(-2), 4);
  EXPECT_EQ(s->WriteLongWord(0xA1B2C3D4u), 4);
  s->SetPosition(0);
  int32_t i = 0;
  uint32_t u = 0;
  EXPECT_EQ(s->ReadInteger(i), 4);
  EXPECT_EQ(s->ReadLongWord(u), 4);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 0xA1B2C3D4u);

  auto copy = Create(u"/db/copy.dat");
  // s stands at its end after the two reads, yet 8 bytes are copied: a count of 0 means the whole
  // source from its start.
  EXPECT_EQ(copy->CopyFrom(*s, 0), 8);
  EXPECT_EQ(copy->CalculateCRC32(), s->CalculateCRC32());
  EXPECT_EQ(copy->GetPosition(), 8);
}

TEST_F(FileManagerTest, LockStreamKeepsOtherStreamsOutUntilUnlocked) {
  auto a = Create(u"/db/t.dat");
  auto b = Open(u"/db/t.dat");
  a->Write("0123456789", 10);

  a->LockStream();
  a->Seek(2, soBeginning);
  // started is set before the thread touches b, so the wait and the pause give it time to reach
  // the lock. A thread slow to run cannot make the check on done fail.
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    started = true;
    b->SetPosition(7);
    char c;
    b->Read(&c, 1);
    done = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  char two[2];
  ASSERT_EQ(a->Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "23");
  EXPECT_EQ(a->GetLockCount(), 1);
  a->UnlockStream();
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(a->GetLockCount(), 0);
  a->UnlockStream();  // nothing held: nothing happens
  EXPECT_EQ(a->GetLockCount(), 0);
}

TEST_F(FileManagerTest, ABracketStartsAtTheStreamsOwnPosition) {
  auto a = Create(u"/db/t.dat");
  auto b = Open(u"/db/t.dat");
  a->Write("0123456789", 10);
  struct Case {
    const char* Name;
    int64_t MoveTo;
    const char* Expected;
  };
  // A move outside the bracket is only remembered; another stream then moves the shared position.
  for (const Case& c : {Case{"backwards", 3, "34"}, Case{"forwards", 6, "67"}, Case{"to the start", 0, "01"}}) {
    SCOPED_TRACE(c.Name);
    a->SetPosition(c.MoveTo);
    b->SetPosition(8);
    char one;
    ASSERT_EQ(b->Read(&one, 1), 1);
    // b's read left the shared position at 9. Entering the bracket must bring it back to the
    // position a remembered, or the read below would start at the wrong byte.
    TZDBFileStreamLock lock(*a);
    char two[2];
    ASSERT_EQ(a->Read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), c.Expected);
    EXPECT_EQ(a->GetPosition(), c.MoveTo + 2);
  }
}

TEST_F(FileManagerTest, FreeingAStreamInsideItsBracketReleasesTheFile) {
  auto keep = Create(u"/db/t.dat");
  auto bracketed = Open(u"/db/t.dat");
  bracketed->LockStream();
  bracketed->LockStream();
  bracketed.reset();
  // The write needs another thread, since this one can enter a lock it already holds and would not
  // notice a leftover. With one left, the join would hang.
  std::thread other([&] { keep->Write("x", 1); });
  other.join();
  EXPECT_EQ(keep->GetSize(), 1);
  EXPECT_EQ(keep->GetFileObject().GetUseCount(), 1);
}

TEST_F(FileManagerTest, StreamsOfManyThreadsKeepTheirPositions) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  Create(u"/db/t.dat")->SetSize(kThreads * kRecords * 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto s = Open(u"/db/t.dat");
      for (int r = 0; r < kRecords; ++r) {
        // Records interleave by thread: t 2 and r 3 give offset (3 * 4 + 2) * 8 = 112 and value
        // 2000003. A misplaced write would overwrite another record.
        s->SetPosition((int64_t{r} * kThreads + t) * 8);
        const int64_t value = t * 1000000 + r;
        s->Write(&value, 8);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto s = Open(u"/db/t.dat");
  // Records first, then threads, is the order in the file, so one pass needs no seeking. A write
  // that was lost or misplaced shows here as a wrong value.
  for (int r = 0; r < kRecords; ++r) {
    for (int t = 0; t < kThreads; ++t) {
      int64_t value = -1;
      ASSERT_EQ(s->Read(&value, 8), 8);
      ASSERT_EQ(value, t * 1000000 + r);
    }
  }
}

}  // namespace
}  // namespace zdb
