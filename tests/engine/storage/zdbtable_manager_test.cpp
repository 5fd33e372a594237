// The table manager: its file set created at the first open (also by racing processes), table-level
// change detection, the index operations with their revert, and the crash safety of its commits.

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <set>

#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

class TableManagerTest : public StorageTest {
 protected:
  // Index and file-set changes run under the table's exclusive lock, as the database manager runs them.
  static void OpenExclusive(TTableWorld& World) {
    World.Manager().LockObject(ltExclusive);
    World.Manager().Open();
  }
  std::unique_ptr<TTableWorld> World(const std::string& SessionName, TTableShape Shape = {},
                                     TZDBFileManager* Files = nullptr) {
    return std::make_unique<TTableWorld>(*engine_, SessionName, Files, Shape);
  }
  std::set<std::string> TableFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/Sales")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Orders", 0) == 0) names.insert(name);
    }
    return names;
  }
};

// ---- the file set ----

TEST_F(TableManagerTest, TheFirstOpenCreatesOnlyTheFilesTheTableUses) {
  struct TCase {
    const char* Name;
    TTableShape Shape;
    std::set<std::string> Files;
  };
  const TCase cases[] = {
      {"plain", {}, {"Orders.ZDBTbl", "Orders.ZDBIdx"}},
      {"with a BLOB column", {true, false}, {"Orders.ZDBTbl", "Orders.ZDBIdx", "Orders.ZDBBlb"}},
      {"published", {false, true}, {"Orders.ZDBTbl", "Orders.ZDBIdx", "Orders.ZDBPbl"}},
      {"both", {true, true}, {"Orders.ZDBTbl", "Orders.ZDBIdx", "Orders.ZDBBlb", "Orders.ZDBPbl"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(dir_ + "/Sales");
    auto world = World("S1", c.Shape);
    EXPECT_FALSE(world->Manager().Exists());
    world->Manager().Open();
    EXPECT_TRUE(world->Manager().Exists());
    EXPECT_EQ(TableFiles(), c.Files);
    // All four file objects exist while the manager is open, used or not.
    EXPECT_FALSE(world->Manager().GetBlobManager().GetOpened() != c.Shape.Blob);
    EXPECT_FALSE(world->Manager().GetPublishedUpdatesManager().GetOpened() != c.Shape.Published);
    int created = 0;
    for (const TLoggedEvent& e : world->Session().Events)
      if (ToUtf8(e.Description).find("was not present on disk and was automatically created") != std::string::npos)
        ++created;
    EXPECT_EQ(created, static_cast<int>(c.Files.size()));
    world->Insert(7, u"seven");
    world->Manager().Close();
    world->Manager().Open();
    EXPECT_EQ(world->Rows(), (std::map<int32_t, std::string>{{7, "seven"}}));
    world->Manager().Close();
    EXPECT_EQ(TableFiles(), c.Files);
  }
}

// Racing processes open a table whose files do not exist yet: exactly one creates them, every other
// one opens what the creator made, and every row written by any of them is there.
TEST_F(TableManagerTest, RacingProcessesCreateTheFilesOnceAndTheOthersOpenThem) {
  constexpr int kRacers = 4;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(dir_ + "/Sales");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int r = 0; r < kRacers; ++r) {
      const pid_t pid = fork();
      if (pid == 0) {
        int code = 90;
        try {
          close(go[1]);
          TZDBEngineManager engine;
          engine.GetSettings().SetConfigPath(FromUtf8(dir_));
          TTableWorld world(engine, "R" + std::to_string(r));
          char byte = 0;
          if (read(go[0], &byte, 1) < 0) _exit(91);
          world.Manager().Open();
          world.Insert(100 + r, u"racer");
          world.Manager().Close();
          bool created = false;
          for (const TLoggedEvent& e : world.Session().Events)
            created = created || ToUtf8(e.Description).find("automatically created") != std::string::npos;
          code = created ? 10 : 0;
        } catch (...) {
          code = 92;
        }
        _exit(code);
      }
      pids.push_back(pid);
    }
    close(go[0]);
    usleep(200000);
    close(go[1]);
    int creators = 0;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == 0 || code == 10) << code;
      if (code == 10) ++creators;
    }
    EXPECT_EQ(creators, 1);
    auto world = World("S1");
    world->Manager().Open();
    std::map<int32_t, std::string> expected;
    for (int r = 0; r < kRacers; ++r) expected[100 + r] = "racer";
    EXPECT_EQ(world->Rows(), expected);
    EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{100, 101, 102, 103}));
  }
}

// ---- table-level change detection ----

TEST_F(TableManagerTest, ChangesOfAnotherSessionAreSeenOnceAndNotInsideTheOwnTransaction) {
  auto a = World("A");
  auto b = World("B");
  a->Manager().Open();
  b->Manager().Open();
  TZDBTableManager& m = a->Manager();
  EXPECT_FALSE(m.CheckForChanges(false));
  m.UnlockObject(ltRead);
  b->Insert(1, u"one");
  EXPECT_TRUE(m.CheckForChanges(false));
  EXPECT_NE(m.GetTable().GetLockState() & lsReadLocked, 0u) << "the caller releases the read lock";
  EXPECT_EQ(m.GetRowCount(), 1);
  m.UnlockObject(ltRead);
  EXPECT_FALSE(m.CheckForChanges(false));
  m.UnlockObject(ltRead);

  // Inside its own transaction nobody else can write: the files are not even asked. A raised counter
  // written into the rows file behind everyone's back shows it.
  a->StartTransaction();
  const int32_t before = m.GetRowsetManager().GetUpdateCounter();
  {
    std::fstream file(dir_ + "/Sales/Orders.ZDBTbl", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(41);
    const int32_t raised = before + 5;
    file.write(reinterpret_cast<const char*>(&raised), 4);
  }
  EXPECT_FALSE(m.CheckForChanges(false));
  EXPECT_EQ(m.GetRowsetManager().GetUpdateCounter(), before);
  a->Rollback();
  EXPECT_EQ(m.GetRowsetManager().GetUpdateCounter(), before + 5) << "the roll-back reads the header again";
}

// ---- index operations ----

TEST_F(TableManagerTest, CreatingAnIndexBuildsItFromTheRowsAndACancelLeavesTheFileAsItWas) {
  auto world = World("S1");
  TZDBTableManager& m = world->Manager();
  OpenExclusive(*world);
  for (int32_t id : {5, 3, 9, 1}) world->Insert(id, u"n" + FromUtf8(std::to_string(id)));
  m.Flush();
  const std::string before = ReadDiskFile("Sales/Orders.ZDBIdx");
  const int32_t count = m.GetIndexNavigatorCount();

  // A cancelled build: the catalog took the index, the file and the manager are as before.
  int calls = 0;
  world->Session().OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 2; };
  world->Session().WantProgress = true;
  world->Session().SetProgressInterval(0);
  world->AddIndex(u"ByID2", itPlain, u"ID");
  EXPECT_FALSE(m.CreateIndex(count, false));
  world->Table().GetIndexes().DeleteAndFree(world->Table().GetIndexes().GetIndex(count));
  EXPECT_EQ(m.GetIndexNavigatorCount(), count);
  EXPECT_TRUE(ReadDiskFile("Sales/Orders.ZDBIdx") == before) << "the index file is as it was";
  EXPECT_FALSE(DiskFileExists("Sales/Orders.ZDBIdx.Old"));

  world->Session().OnProgress = nullptr;
  world->AddIndex(u"ByID2", itPlain, u"ID");
  EXPECT_TRUE(m.CreateIndex(count, false));
  EXPECT_EQ(m.GetIndexNavigatorCount(), count + 1);
  EXPECT_EQ(world->IndexWalk(count), (std::vector<int32_t>{1, 3, 5, 9}));
  world->Insert(4, u"n4");
  EXPECT_EQ(world->IndexWalk(count), (std::vector<int32_t>{1, 3, 4, 5, 9}));
  EXPECT_FALSE(DiskFileExists("Sales/Orders.ZDBIdx.Old"));
}

TEST_F(TableManagerTest, ABuildThatFailsOnADuplicateRevertsTheIndexFile) {
  TTableShape shape;
  shape.UniqueID = false;
  auto world = World("S1", shape);
  TZDBTableManager& m = world->Manager();
  OpenExclusive(*world);
  for (int32_t id : {5, 3, 5}) world->Insert(id, u"x");
  m.Flush();
  const std::string before = ReadDiskFile("Sales/Orders.ZDBIdx");
  const int32_t count = m.GetIndexNavigatorCount();
  // Only a primary key index refuses a second entry of one key.
  world->AddIndex(u"UniqueID", itPrimaryKey, u"ID");
  const EZDBException e = EngineError([&] { m.CreateIndex(count, false); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_CORRUPT);
  EXPECT_EQ(m.GetIndexNavigatorCount(), count);
  EXPECT_TRUE(ReadDiskFile("Sales/Orders.ZDBIdx") == before) << "the index file is as it was";
  world->Table().GetIndexes().DeleteAndFree(world->Table().GetIndexes().GetIndex(count));
  // The table goes on working with the indexes it had.
  world->Insert(8, u"y");
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{3, 5, 5, 8}));
}

TEST_F(TableManagerTest, DroppingTheMiddleOfThreeIndexesRenumbersTheOthers) {
  auto world = World("S1");
  TZDBTableManager& m = world->Manager();
  OpenExclusive(*world);
  for (int32_t id : {2, 1, 3}) world->Insert(id, u"n" + FromUtf8(std::to_string(4 - id)));
  // ByID, ByName, __PrimaryKey: drop ByName.
  ASSERT_EQ(m.GetIndexNavigatorCount(), 3);
  EXPECT_TRUE(m.DropIndex(1, true));
  world->Table().GetIndexes().DeleteAndFree(world->Table().GetIndexes().GetIndex(1));
  ASSERT_EQ(m.GetIndexNavigatorCount(), 2);
  EXPECT_EQ(m.GetIndexNavigator(0).GetIndexNumber(), 0);
  EXPECT_EQ(m.GetIndexNavigator(1).GetIndexNumber(), 1);
  EXPECT_EQ(&m.GetKeyValues(1).GetOwnerIndex(), &m.GetIndexManager().GetLayout(1));
  EXPECT_EQ(m.GetIndexManager().GetLayout(1).Name, u"__PrimaryKey");
  world->Insert(0, u"zero");
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(world->IndexWalk(1), (std::vector<int32_t>{2, 1, 3, 0})) << "RowID order";
  m.Close();
  m.Open();
  EXPECT_EQ(world->IndexWalk(1), (std::vector<int32_t>{2, 1, 3, 0}));
}

TEST_F(TableManagerTest, AnAlteredIndexIsRebuiltAndACancelBringsTheOldOneBack) {
  auto world = World("S1");
  TZDBTableManager& m = world->Manager();
  OpenExclusive(*world);
  for (int32_t id : {2, 1, 3}) world->Insert(id, u"n" + FromUtf8(std::to_string(4 - id)));
  m.Flush();
  const std::string before = ReadDiskFile("Sales/Orders.ZDBIdx");
  m.BeginAlterIndex(0);
  m.CancelAlterIndex(0);
  EXPECT_TRUE(ReadDiskFile("Sales/Orders.ZDBIdx") == before) << "the index file is as it was";
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{1, 2, 3}));

  // ByID becomes descending.
  m.BeginAlterIndex(0);
  world->Table().GetIndexes().GetIndex(0)->GetColumns().GetIndexColumn(0)->SetDescending(true);
  EXPECT_TRUE(m.EndAlterIndex(0, false));
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_FALSE(DiskFileExists("Sales/Orders.ZDBIdx.Old"));
}

// ---- whole-file operations ----

TEST_F(TableManagerTest, RenameBackupCopiesAndDropWorkOnTheUsedFiles) {
  auto world = World("S1");
  TZDBTableManager& m = world->Manager();
  m.Open();
  world->Insert(1, u"one");
  m.Close();
  m.CreateBackupCopy(true, true, true, true, true);
  EXPECT_EQ(TableFiles(), (std::set<std::string>{"Orders.ZDBTbl.Old", "Orders.ZDBIdx.Old"}));
  m.RestoreBackupCopy(true, true, true, true, true);
  EXPECT_EQ(TableFiles(), (std::set<std::string>{"Orders.ZDBTbl", "Orders.ZDBIdx"}));
  m.Rename(u"Sold", true, true, true, true);
  EXPECT_TRUE(DiskFileExists("Sales/Sold.ZDBTbl"));
  EXPECT_TRUE(TableFiles().empty());
  world->Table().SetName(u"Sold");
  m.Open();
  EXPECT_EQ(world->Rows(), (std::map<int32_t, std::string>{{1, "one"}}));
  m.Close();
  m.Drop();
  m.Drop();  // nothing left: no error
  EXPECT_FALSE(DiskFileExists("Sales/Sold.ZDBTbl"));
  EXPECT_FALSE(DiskFileExists("Sales/Sold.ZDBIdx"));
}

TEST_F(TableManagerTest, BlobValuesRoundTripCompressedAndAnEmptyValueWritesNothing) {
  TTableShape shape;
  shape.Blob = true;
  auto world = World("S1", shape);
  TZDBTableManager& m = world->Manager();
  // Written as a row change writes it: under the transaction lock, then flushed.
  m.Open();
  TZDBMemoryStream value(1);
  for (int i = 0; i < 3000; ++i) value.WriteInteger(i % 7);
  for (int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    int32_t block = 0;
    int32_t size = 0;
    m.LockObject(ltTransaction);
    m.WriteBlobStream(1, block, value, compression, size);
    m.Flush();
    m.UnlockObject(ltTransaction);
    EXPECT_GT(block, 0);
    if (compression == 0) {
      EXPECT_EQ(size, 12000);
    } else {
      EXPECT_LT(size, 12000);
    }
    m.CheckForChanges(false);
    TZDBMemoryStream back(1);
    m.ReadBlobStream(1, block, back, compression > 0);
    EXPECT_EQ(m.GetTable().GetLockState() & lsReadLocked, 0u) << "the read releases the read lock";
    ASSERT_EQ(back.GetSize(), value.GetSize());
    EXPECT_EQ(std::memcmp(back.GetMemory(), value.GetMemory(), 12000), 0);
  }
  TZDBMemoryStream empty(1);
  int32_t block = 0;
  int32_t size = 5;
  const int32_t last = m.GetBlobManager().GetLastNumber();
  m.WriteBlobStream(1, block, empty, 6, size);
  EXPECT_EQ(block, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(m.GetBlobManager().GetLastNumber(), last);
}

}  // namespace
}  // namespace zdb::tablemanagertest
