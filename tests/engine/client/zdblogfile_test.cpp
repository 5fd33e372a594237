// Event log: the record form, the ring, listings (wrapped ones included), read-only logs, and
// several processes writing one log.

#include "engine/client/zdblogfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "tests/engine/client/lock_test_objects.h"

namespace zdb {
namespace {

using clienttest::LockFolderTest;
using clienttest::TTestLockable;
using clienttest::TTestLockManager;

// One configuration's log in a fresh folder: the configuration object, its lock manager and the log.
struct TLogSetup {
  TLogSetup(const std::string& Folder, int32_t CharacterSet, int32_t MaximumFileSize)
      : Config(std::make_unique<TTestLockable>(TZDBLockKind::Config, u"configuration", u"Main", 1, CharacterSet)),
        Log(clienttest::MakeTestLog(CharacterSet)),
        Files(nullptr),
        Locks(Config.get(), Files, FromUtf8(Folder + "/Main.ZDBLck")),
        Manager(*Log, Files, Locks) {
    Manager.SetFileName(FromUtf8(Folder + "/Main.ZDBLog"));
    Manager.SetMaximumFileSize(MaximumFileSize);
    Locks.Open();
    Manager.Open();
  }

  std::unique_ptr<TTestLockable> Config;
  std::unique_ptr<TTestLockable> Log;
  TZDBOSFileManager Files;
  TTestLockManager Locks;
  TZDBLogManager Manager;
};

TZDBLogEvent Event(TZDBLogManager& Manager, int32_t Number, const String& Description = String()) {
  TZDBLogEvent event(Manager);
  event.Category = Number % 3;
  event.FunctionCode = 10;
  event.ErrorCode = Number;
  event.Description = Description.empty() ? u"event " + FromUtf8(std::to_string(Number)) : Description;
  event.DateTime = 63000000000000LL + Number;
  event.Version = Currency::FromRaw(22400);
  event.Build = 3;
  event.ProductType = u"Server";
  event.UserName = u"Administrator";
  event.ProcessName = u"billing";
  event.ThreadID = 77;
  event.SessionID = Number % 5;
  event.SessionName = u"Night";
  event.SessionDescription = u"Nightly batch";
  event.Address = u"127.0.0.1";
  event.Encrypted = Number % 2 == 0;
  return event;
}

// Every event of a listing, oldest first, by its ErrorCode.
std::vector<int32_t> Listing(TZDBLogManager& Manager) {
  std::vector<int32_t> numbers;
  TZDBLogEvent event(Manager);
  Manager.BeginRead();
  for (bool more = Manager.First(event); more; more = Manager.Next(event)) numbers.push_back(event.ErrorCode);
  Manager.EndRead();
  return numbers;
}

std::vector<int32_t> Range(int32_t From, int32_t To) {
  std::vector<int32_t> numbers;
  for (int32_t n = From; n <= To; ++n) numbers.push_back(n);
  return numbers;
}

class LogFileTest : public LockFolderTest {
 protected:
  int64_t LogSize() const { return static_cast<int64_t>(std::filesystem::file_size(dir_ + "/Main.ZDBLog")); }
  int32_t Header() const {
    std::ifstream in(dir_ + "/Main.ZDBLog", std::ios::binary);
    int32_t value = 0;
    in.read(reinterpret_cast<char*>(&value), 4);
    return value;
  }
};

TEST_F(LogFileTest, RecordForm) {
  TLogSetup unicode(dir_, 1, 1048576);
  EXPECT_EQ(unicode.Manager.GetRecordSize(), 1024);
  TZDBLogEvent event = Event(unicode.Manager, 4, String(400, u'd'));
  event.ProductType = String(40, u'p');
  event.UserName = String(40, u'u');
  event.ProcessName = String(40, u'r');
  event.SessionName = String(40, u's');
  event.SessionDescription = String(80, u'e');
  event.Address = String(20, u'a');

  TZDBMemoryStream stream(1);
  stream.WriteInteger(-1);  // records start where the stream stands
  event.Save(stream);
  EXPECT_EQ(stream.GetPosition(), 4 + 1024);
  const uint8_t* record = stream.GetMemory() + 4;
  auto int32At = [&](int offset) {
    int32_t v;
    std::memcpy(&v, record + offset, 4);
    return v;
  };
  auto int64At = [&](int offset) {
    int64_t v;
    std::memcpy(&v, record + offset, 8);
    return v;
  };
  EXPECT_EQ(int32At(0), 1);    // category
  EXPECT_EQ(int32At(4), 10);   // function code
  EXPECT_EQ(int32At(8), 4);    // error code
  EXPECT_EQ(int32At(12), 300);  // description cut to 300 characters
  EXPECT_EQ(int64At(16 + 600), 63000000000004LL);
  EXPECT_EQ(int64At(24 + 600), 22400);  // version 2.24
  EXPECT_EQ(int32At(32 + 600), 3);
  EXPECT_EQ(int32At(36 + 600), 10);  // product type cut to 10
  // With every string at its maximum a Unicode record holds 1021 bytes; the rest is zero padding.
  EXPECT_EQ(record[1020], 1);  // Encrypted
  for (int i = 1021; i < 1024; ++i) EXPECT_EQ(record[i], 0);

  stream.SetPosition(4);
  TZDBLogEvent loaded(unicode.Manager);
  loaded.Load(stream);
  EXPECT_EQ(stream.GetPosition(), 4 + 1024);
  EXPECT_EQ(loaded.Description, String(300, u'd'));
  EXPECT_EQ(loaded.SessionDescription, String(60, u'e'));
  EXPECT_EQ(loaded.Address, String(16, u'a'));
  EXPECT_EQ(loaded.Version.Raw, 22400);
  EXPECT_TRUE(loaded.Encrypted);
  EXPECT_FALSE(loaded.Compare(event));
  TZDBLogEvent copy(unicode.Manager);
  copy.Assign(loaded);
  EXPECT_TRUE(copy.Compare(loaded));
  copy.UserName = UpperText(copy.UserName) + u"  ";
  EXPECT_TRUE(copy.Compare(loaded));  // case and trailing blanks do not count
  copy.SessionID = 99;
  EXPECT_FALSE(copy.Compare(loaded));
}

TEST_F(LogFileTest, AnsiRecordIsCutToItsSize) {
  TLogSetup ansi(dir_, 0, 1048576);
  EXPECT_EQ(ansi.Manager.GetRecordSize(), 512);
  TZDBLogEvent event = Event(ansi.Manager, 8, String(400, u'd'));
  event.ProductType = String(40, u'p');
  event.UserName = String(40, u'u');
  event.ProcessName = String(40, u'r');
  event.SessionName = String(40, u's');
  event.SessionDescription = String(80, u'e');
  event.Address = String(20, u'a');
  TZDBMemoryStream stream(0);
  event.Save(stream);
  event.Save(stream);
  EXPECT_EQ(stream.GetSize(), 1024);  // two records, neither spilling into the other
  stream.SetPosition(0);
  for (int i = 0; i < 2; ++i) {
    TZDBLogEvent loaded(ansi.Manager);
    loaded.Load(stream);
    EXPECT_EQ(loaded.Description, String(300 - 33, u'd'));  // 545 bytes of content less 512
    EXPECT_EQ(loaded.Address, String(16, u'a'));
    EXPECT_TRUE(loaded.Encrypted);
    EXPECT_EQ(loaded.SessionDescription, String(60, u'e'));
  }
  // A short description is not cut.
  TZDBLogEvent small = Event(ansi.Manager, 9);
  stream.SetSize(0);
  small.Save(stream);
  stream.SetPosition(0);
  TZDBLogEvent loaded(ansi.Manager);
  loaded.Load(stream);
  EXPECT_TRUE(loaded.Compare(small));
}

TEST_F(LogFileTest, NamesOfCategories) {
  TLogSetup setup(dir_, 1, 1048576);
  TZDBLogEvent event(setup.Manager);
  const std::pair<int32_t, const char*> cases[] = {{0, "Information"}, {1, "Warning"}, {2, "Error"}, {5, ""}, {-1, ""}};
  for (const auto& [category, name] : cases) {
    event.Category = category;
    EXPECT_EQ(ToUtf8(event.GetCategoryName()), name) << category;
  }
}

TEST_F(LogFileTest, AppendAndList) {
  TLogSetup setup(dir_, 1, 1048576);
  EXPECT_TRUE(Listing(setup.Manager).empty());
  for (int32_t n = 1; n <= 40; ++n) setup.Manager.LogEvent(Event(setup.Manager, n));
  EXPECT_EQ(Header(), 41);
  EXPECT_EQ(LogSize(), 4 + 40 * 1024);
  EXPECT_EQ(Listing(setup.Manager), Range(1, 40));  // two blocks of 31 and 9
  // Nothing is held between writes and after a listing.
  EXPECT_EQ(setup.Log->GetLockState(), 0u);
  EXPECT_EQ(setup.Log->GetTransactionLockCount(), 0);

  TZDBLogEvent event(setup.Manager);
  setup.Manager.BeginRead();
  ASSERT_TRUE(setup.Manager.First(event));
  EXPECT_TRUE(event.Compare(Event(setup.Manager, 1)));
  setup.Manager.EndRead();
}

// The default size with 1024-byte records holds records 1 to 1023; event 1024 goes to record 1, and a
// listing of the wrapped log gives every event still there, oldest first.
TEST_F(LogFileTest, RingWrapsAndWrappedListingsKeepEveryEvent) {
  TLogSetup setup(dir_, 1, 1048576);
  for (int32_t n = 1; n <= 1023; ++n) setup.Manager.LogEvent(Event(setup.Manager, n));
  EXPECT_EQ(LogSize(), 4 + 1023 * 1024);
  EXPECT_EQ(Header(), 1024);
  setup.Manager.LogEvent(Event(setup.Manager, 1024));
  EXPECT_EQ(Header(), 2);
  EXPECT_EQ(LogSize(), 4 + 1023 * 1024);
  // Oldest first: records 2 .. 1023 (1022 of them, a last block of 30 before the wrap), then record 1.
  EXPECT_EQ(Listing(setup.Manager), Range(2, 1024));
  for (int32_t n = 1025; n <= 1100; ++n) setup.Manager.LogEvent(Event(setup.Manager, n));
  EXPECT_EQ(Listing(setup.Manager), Range(1100 - 1022, 1100));
}

TEST_F(LogFileTest, ZeroMaximumKeepsOneRecord) {
  TLogSetup setup(dir_, 1, 0);
  for (int32_t n = 1; n <= 3; ++n) setup.Manager.LogEvent(Event(setup.Manager, n));
  EXPECT_EQ(LogSize(), 4 + 1024);
  EXPECT_EQ(Header(), 2);
  EXPECT_EQ(Listing(setup.Manager), std::vector<int32_t>{3});
}

TEST_F(LogFileTest, ReadOnlyLogRefusesWrites) {
  { std::ofstream(dir_ + "/Main.ZDBLog", std::ios::binary).write("\x01\x00\x00\x00", 4); }
  std::filesystem::permissions(dir_ + "/Main.ZDBLog",
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  TLogSetup setup(dir_, 1, 1048576);
  EXPECT_TRUE(setup.Log->GetReadOnly());
  try {
    setup.Manager.LogEvent(Event(setup.Manager, 1));
    FAIL() << "a read-only log was written";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 101);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "There was an error updating the log Events (The file is read-only)");
  }
  EXPECT_EQ(setup.Log->GetLockState(), 0u);
  EXPECT_TRUE(Listing(setup.Manager).empty());
}

TEST_F(LogFileTest, DamagedRecordIsReportedNotRead) {
  TLogSetup setup(dir_, 1, 1048576);
  setup.Manager.LogEvent(Event(setup.Manager, 1));
  {
    std::fstream file(dir_ + "/Main.ZDBLog", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4 + 12);
    const int32_t huge = 100000;
    file.write(reinterpret_cast<const char*>(&huge), 4);
  }
  TZDBLogEvent event(setup.Manager);
  setup.Manager.BeginRead();
  try {
    setup.Manager.First(event);
    ADD_FAILURE() << "a damaged record was read";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 601);
  }
  setup.Manager.EndRead();
}

TEST_F(LogFileTest, NestedReadersShareOneReadLock) {
  TLogSetup setup(dir_, 1, 1048576);
  setup.Manager.BeginRead();
  setup.Manager.BeginRead();
  EXPECT_EQ(setup.Log->GetLockState(), static_cast<uint32_t>(lsReadLocked));
  setup.Manager.EndRead();
  EXPECT_EQ(setup.Log->GetLockState(), static_cast<uint32_t>(lsReadLocked));
  setup.Manager.EndRead();
  EXPECT_EQ(setup.Log->GetLockState(), 0u);
  setup.Manager.EndRead();  // unbalanced: nothing
}

TEST_F(LogFileTest, OtherProcessesShareOneRing) {
  TLogSetup setup(dir_, 1, 1048576);
  int changes = 0;
  setup.Manager.LogEventsChanged = [&](TZDBLockableConfigObject& Log) {
    EXPECT_EQ(&Log, setup.Log.get());
    ++changes;
  };
  setup.Manager.LogEvent(Event(setup.Manager, 1));
  EXPECT_EQ(changes, 1);
  changes = 0;

  // Two writers in their own processes, each with its own lock slot and file.
  std::vector<pid_t> children;
  for (int32_t c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        TLogSetup mine(dir_, 1, 1048576);
        for (int32_t n = 0; n < 150; ++n) mine.Manager.LogEvent(Event(mine.Manager, 1000 * (c + 1) + n));
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The next listing sees their events through the header.
  const std::vector<int32_t> listed = Listing(setup.Manager);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(listed.size(), 301u);
  EXPECT_EQ(std::set<int32_t>(listed.begin(), listed.end()).size(), 301u);
  EXPECT_EQ(Header(), 302);
  // Each writer's events keep their order.
  for (int32_t c = 1; c <= 2; ++c) {
    int32_t last = -1;
    for (int32_t n : listed) {
      if (n / 1000 != c) continue;
      EXPECT_GT(n, last);
      last = n;
    }
  }
  setup.Manager.LogEvent(Event(setup.Manager, 2));
  EXPECT_EQ(Header(), 303);
}

TEST_F(LogFileTest, DropDeletesTheLog) {
  TLogSetup setup(dir_, 1, 1048576);
  setup.Manager.LogEvent(Event(setup.Manager, 1));
  setup.Manager.Drop();
  EXPECT_FALSE(setup.Manager.GetOpened());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Main.ZDBLog"));
  EXPECT_THROW(setup.Manager.Drop(), EZDBException);  // nothing left: the failure is raised
}

}  // namespace
}  // namespace zdb
