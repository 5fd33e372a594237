// The table manager: its file set created at the first open (also by racing processes), table-level
// change detection, the index operations with their revert, and the crash safety of its commits.

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <random>
#include <set>

#include "engine/storage/zdbpublish_file.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

class TableManagerTest : public StorageTest {
 protected:
  // Index and file-set changes run under the table's exclusive lock, as the database manager runs them.
  static void OpenExclusive(TTableWorld& World) {
    World.Manager().LockObject(ltExclusive);
    World.Manager().Open(false);
  }
  std::unique_ptr<TTableWorld> World(const std::string& SessionName, TTableShape Shape = {},
                                     TZDBFileManager* Files = nullptr) {
    return std::make_unique<TTableWorld>(*engine_, SessionName, Files, Shape);
  }
  // An exclusive table over Files (whose file system the test makes fail), published with log blocks of
  // LogBlock bytes unless that is 0. Its rows stay cached and its index keeps the fewest pages, so that
  // changes soon write some out.
  std::unique_ptr<TTableWorld> FullDiskWorld(TZDBOSFileManager& Files, int32_t LogBlock) {
    std::filesystem::remove_all(dir_ + "/Sales");
    TTableShape shape;
    shape.Published = LogBlock != 0;
    auto world = World("S1", shape, &Files);
    if (LogBlock != 0) world->Table().SetPublishBlockSize(LogBlock);
    world->Table().SetMaxRowBufferSize(64 * 1024 * 1024);
    world->Table().SetMaxIndexBufferSize(1);
    OpenExclusive(*world);
    return world;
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
    world->Manager().Open(false);
    EXPECT_TRUE(world->Manager().Exists());
    EXPECT_EQ(TableFiles(), c.Files);
    // All four file objects exist while the manager is open, used or not.
    EXPECT_FALSE(world->Manager().GetBlobManager()->GetOpened() != c.Shape.Blob);
    EXPECT_FALSE(world->Manager().GetPublishedUpdatesManager()->GetOpened() != c.Shape.Published);
    int created = 0;
    for (const TLoggedEvent& e : world->Session().Events)
      if (ToUtf8(e.Description).find("was not present on disk and was automatically created") != std::string::npos)
        ++created;
    EXPECT_EQ(created, static_cast<int>(c.Files.size()));
    world->Insert(7, u"seven");
    world->Manager().ForceClose();
    world->Manager().Open(false);
    EXPECT_EQ(world->Rows(), (std::map<int32_t, std::string>{{7, "seven"}}));
    world->Manager().ForceClose();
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
          world.Manager().Open(false);
          world.Insert(100 + r, u"racer");
          world.Manager().ForceClose();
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
    world->Manager().Open(false);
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
  a->Manager().Open(false);
  b->Manager().Open(false);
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
  const int32_t before = m.GetRowsetManager()->GetUpdateCounter();
  {
    std::fstream file(dir_ + "/Sales/Orders.ZDBTbl", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(41);
    const int32_t raised = before + 5;
    file.write(reinterpret_cast<const char*>(&raised), 4);
  }
  EXPECT_FALSE(m.CheckForChanges(false));
  EXPECT_EQ(m.GetRowsetManager()->GetUpdateCounter(), before);
  a->Rollback();
  EXPECT_EQ(m.GetRowsetManager()->GetUpdateCounter(), before + 5) << "the roll-back reads the header again";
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
  EXPECT_EQ(&m.GetKeyValues(1).GetOwnerIndex(), &m.GetIndexManager()->GetLayout(1));
  EXPECT_EQ(m.GetIndexManager()->GetLayout(1).Name, u"__PrimaryKey");
  world->Insert(0, u"zero");
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(world->IndexWalk(1), (std::vector<int32_t>{2, 1, 3, 0})) << "RowID order";
  m.ForceClose();
  m.Open(false);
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

  // ByID comes to be on Name (n3, n2, n1 for IDs 1, 2, 3): the rows inserted after take their keys
  // from the Name column, not from where the index's column was before.
  world->Insert(4, u"n25");
  m.BeginAlterIndex(0);
  TZDBIndexColumn& column = *world->Table().GetIndexes().GetIndex(0)->GetColumns().GetIndexColumn(0);
  column.SetSourceColumn(world->Table().GetColumns().FindColumn(u"Name", true));
  column.SetDescending(false);
  EXPECT_TRUE(m.EndAlterIndex(0, false));
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{3, 2, 4, 1}));
  world->Insert(5, u"n0");
  world->Insert(6, u"n9");
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{5, 3, 2, 4, 1, 6}));
}

// When the RowID counter has come round, the hidden primary key says whether the next RowID is taken.
TEST_F(TableManagerTest, ARowIDStillHeldAfterTheCounterCameRoundIsRefused) {
  auto world = World("S1");
  TZDBTableManager& m = world->Manager();
  OpenExclusive(*world);
  world->Insert(1, u"one");
  world->Insert(2, u"two");
  m.GetRowsetManager()->SetLastRowID(2147483646);
  world->Insert(3, u"last");
  const EZDBException e = EngineError([&] { world->Insert(4, u"wrapped"); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FULL);
  EXPECT_NE(ToUtf8(e.GetErrorMsg()).find("the next row ID 1 is still in use"), std::string::npos);
  EXPECT_EQ(m.GetRowCount(), 3);
}

// Once the counter has come round, RowIDs above it may still be held by old rows: each new RowID is
// looked up, not only the first after the turn, also by a manager that opens the table afterwards.
// Rows 2 and 3 are held when the counter turns; 1 is free.
TEST_F(TableManagerTest, EveryRowIDAfterTheCounterCameRoundIsLookedUp) {
  for (const bool renewed : {false, true}) {
    SCOPED_TRACE(renewed ? "a new manager after the turn" : "the manager that turned");
    std::filesystem::remove_all(dir_ + "/Sales");
    auto world = World("S1");
    OpenExclusive(*world);
    world->Manager().GetRowsetManager()->SetLastRowID(1);
    world->Insert(2, u"two");
    world->Insert(3, u"three");
    world->Manager().GetRowsetManager()->SetLastRowID(2147483647);
    world->Insert(1, u"one");
    EXPECT_EQ(world->Manager().GetRowsetManager()->LastRowID(), 1);
    if (renewed) {
      world->RenewManager();
      OpenExclusive(*world);
    }
    TZDBTableManager& m = world->Manager();
    for (const char* next : {"2", "3"}) {
      const EZDBException e = EngineError([&] { world->Insert(4, u"four"); });
      EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FULL);
      EXPECT_NE(ToUtf8(e.GetErrorMsg()).find(std::string("the next row ID ") + next + " is still in use"),
                std::string::npos)
          << ToUtf8(e.GetErrorMsg());
      EXPECT_EQ(m.GetRowCount(), 3);
      // The refused RowID is passed over by hand, as a repair would.
      m.GetRowsetManager()->SetLastRowID(std::stoi(next));
    }
    world->Insert(4, u"four");
    EXPECT_EQ(m.GetRowsetManager()->LastRowID(), 4);
    EXPECT_EQ(m.GetRowCount(), 4);
    EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{1, 2, 3, 4}));
  }
}

// Runs Step over From..To with the disk full from the FailingWrite-th write past the header on, until
// a step fails (with the corrupt error a failed flush gives); the disk is free again afterwards.
// Returns the failed step, or 0 when every step went through.
int32_t FirstStepFailingOnAFullDisk(THookFileSystem& Fs, int FailingWrite, int32_t From, int32_t To,
                                    const std::function<void(int32_t)>& Step) {
  int writes = 0;
  Fs.BeforeWrite = [&](int64_t Offset, int64_t) { return Offset != 0 && ++writes >= FailingWrite ? ENOSPC : 0; };
  int32_t failedAt = 0;
  for (int32_t n = From; n <= To && failedAt == 0; ++n) {
    try {
      Step(n);
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_CORRUPT) << ToUtf8(e.GetErrorMsg());
      failedAt = n;
    }
  }
  Fs.BeforeWrite = nullptr;
  return failedAt;
}

// The records of a published table's log, walked from its first block.
int32_t PublishedRecords(TZDBTableManager& Manager) {
  TZDBPublishedUpdatesManager& log = *Manager.GetPublishedUpdatesManager();
  int32_t records = 0;
  for (int32_t block = 1; block <= log.GetLastNumber(); ++records) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    log.ReadStream(block, stream);
  }
  return records;
}

// An exclusive table's insert fails when the index or log pages it needs room for cannot be written
// (the disk is full): the row goes with its keys, none of them left behind in any index, and a
// published table logs no insert of it and no part of a record; the inserts after it go in, and the
// table, written out and opened again, holds each row with its keys in every index.
TEST_F(TableManagerTest, AnExclusiveInsertThatFailsOnAnIndexWriteLeavesNoPartOfTheRow) {
  // The log's block size: 0 for a table that is not published; 64 bytes make each record span blocks.
  for (const int32_t logBlock : {0, 512, 64}) {
    for (const int failingWrite : {1, 4}) {
      SCOPED_TRACE("log block " + std::to_string(logBlock) + ", failing write " + std::to_string(failingWrite));
      const bool published = logBlock != 0;
      THookFileSystem fs;
      TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
      auto world = FullDiskWorld(files, logBlock);
      TZDBTableManager& m = world->Manager();
      auto insert = [&](int32_t ID) {
        std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
        TZDBRowsetRowValues values(*m.GetRowsetManager(), world->Session().GetCharacterSet());
        values.SetRow(row.get());
        values.Clear();
        values.GetItem(1)->SetAsInteger(ID);
        values.GetItem(2)->SetAsString(u"name" + FromUtf8(std::to_string(100000 + ID)));
        int32_t number = 0, version = 0, counter = 0;
        try {
          m.InsertRow(values, number, version, counter, false);
        } catch (...) {
          values.SetRow(nullptr);
          throw;
        }
        values.SetRow(nullptr);
      };
      // Each index walked holds every row once (the hidden one on the RowID is the third).
      auto expectWhole = [&](size_t Rows) {
        EXPECT_EQ(world->Rows().size(), Rows);
        for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(world->IndexWalk(n).size(), Rows) << "index " << n;
      };
      int32_t id = 1;
      for (; id <= 300; ++id) insert(id);
      const int32_t failedAt = FirstStepFailingOnAFullDisk(fs, failingWrite, id, 20000, insert);
      ASSERT_NE(failedAt, 0) << "no index write was made";
      id = failedAt + 1;
      expectWhole(static_cast<size_t>(failedAt - 1));
      if (published) {
        EXPECT_EQ(PublishedRecords(m), failedAt - 1);
      }
      for (int32_t more = 0; more < 50; ++more, ++id) insert(id);
      expectWhole(static_cast<size_t>(failedAt - 1 + 50));
      m.UnlockObject(ltExclusive);
      world->RenewManager();
      world->Manager().Open(false);
      expectWhole(static_cast<size_t>(failedAt - 1 + 50));
      if (published) {
        EXPECT_EQ(PublishedRecords(world->Manager()), failedAt - 1 + 50);
      }
      const std::vector<int32_t> ids = world->IndexWalk(0);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), failedAt), 0);
    }
  }
}

// An exclusive table's update or delete fails when the index pages it needs room for cannot be written
// (the disk is full), after some of the row's keys changed: the row stays as it was, each of its keys
// in every index and no key of the new values left behind, and a published table logs no record of the
// change; the changes after it go through, and the table, written out and opened again, holds each row
// with its keys in every index.
TEST_F(TableManagerTest, AnExclusiveUpdateOrDeleteThatFailsOnAnIndexWriteLeavesTheRowWhole) {
  for (const int32_t logBlock : {0, 512, 64}) {
    for (const bool deleting : {false, true}) {
      for (const int failingWrite : {1, 4}) {
        SCOPED_TRACE("log block " + std::to_string(logBlock) + (deleting ? ", delete" : ", update") +
                     ", failing write " + std::to_string(failingWrite));
        const bool published = logBlock != 0;
        THookFileSystem fs;
        TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
        auto world = FullDiskWorld(files, logBlock);
        TZDBTableManager& m = world->Manager();
        constexpr int32_t kRows = 600;
        // Row n holds ID n and a name that sorts with it; an update moves both far away.
        std::map<int32_t, std::string> expected;
        for (int32_t id = 1; id <= kRows; ++id) {
          const std::string name = "name" + std::to_string(100000 + id);
          world->Insert(id, FromUtf8(name));
          expected[id] = name;
        }
        auto change = [&](int32_t Number) {
          bool changes = false;
          ASSERT_TRUE(m.GetRowsetNavigator().GotoNumber(Number, 0, changes));
          std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
          row->Assign(m.GetRowsetNavigator().GetRow());
          TZDBRowsetRowValues values(*m.GetRowsetManager(), world->Session().GetCharacterSet());
          values.SetRow(row.get());
          int32_t counter = row->GetUpdateCounter();
          try {
            if (deleting) {
              m.DeleteRow(values, Number, counter, 0);
            } else {
              values.GetItem(1)->SetAsInteger(Number + 500000);
              values.GetItem(2)->SetAsString(u"upd" + FromUtf8(std::to_string(900000 - Number)));
              m.UpdateRow(values, Number, counter, 0);
            }
          } catch (...) {
            values.SetRow(nullptr);
            throw;
          }
          values.SetRow(nullptr);
          expected.erase(Number);
          if (!deleting) expected[Number + 500000] = "upd" + std::to_string(900000 - Number);
        };
        // Every row as expected, each index holding exactly one key of every row, at its values.
        auto expectWhole = [&] {
          EXPECT_EQ(world->Rows(), expected);
          std::vector<int32_t> ids;
          for (const auto& [id, name] : expected) ids.push_back(id);
          EXPECT_EQ(world->IndexWalk(0), ids);
          std::vector<int32_t> byName = world->IndexWalk(1);
          std::sort(byName.begin(), byName.end());
          EXPECT_EQ(byName, ids);
          EXPECT_EQ(world->IndexWalk(2).size(), ids.size());
          bool found = false;
          EXPECT_TRUE(world->Manager().Verify(found, false, false));
          EXPECT_FALSE(found) << "a row misses a key of its values";
        };
        const int32_t logged = published ? PublishedRecords(m) : 0;
        const int32_t failedAt = FirstStepFailingOnAFullDisk(fs, failingWrite, 1, kRows, change);
        ASSERT_NE(failedAt, 0) << "no index write was made";
        expectWhole();
        // One more record for each change that went through.
        if (published) {
          EXPECT_EQ(PublishedRecords(m), logged + failedAt - 1);
        }
        for (int32_t more = 0; more < 50; ++more) change(failedAt + more);
        expectWhole();
        m.UnlockObject(ltExclusive);
        world->RenewManager();
        world->Manager().Open(false);
        expectWhole();
        if (published) {
          EXPECT_EQ(PublishedRecords(world->Manager()), logged + failedAt - 1 + 50);
        }
      }
    }
  }
}

// ---- whole-file operations ----

TEST_F(TableManagerTest, RenameBackupCopiesAndDropWorkOnTheUsedFiles) {
  auto world = World("S1");
  TZDBTableManager& m = world->Manager();
  m.Open(false);
  world->Insert(1, u"one");
  m.ForceClose();
  m.CreateBackupCopy(true, true, true, true, true);
  EXPECT_EQ(TableFiles(), (std::set<std::string>{"Orders.ZDBTbl.Old", "Orders.ZDBIdx.Old"}));
  m.RestoreBackupCopy(true, true, true, true, true);
  EXPECT_EQ(TableFiles(), (std::set<std::string>{"Orders.ZDBTbl", "Orders.ZDBIdx"}));
  m.Rename(u"Sold", true, true, true, true);
  EXPECT_TRUE(DiskFileExists("Sales/Sold.ZDBTbl"));
  EXPECT_TRUE(TableFiles().empty());
  world->Table().SetName(u"Sold");
  m.Open(false);
  EXPECT_EQ(world->Rows(), (std::map<int32_t, std::string>{{1, "one"}}));
  m.ForceClose();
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
  m.Open(false);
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
  const int32_t last = m.GetBlobManager()->GetLastNumber();
  m.WriteBlobStream(1, block, empty, 6, size);
  EXPECT_EQ(block, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(m.GetBlobManager()->GetLastNumber(), last);
}

}  // namespace
}  // namespace zdb::tablemanagertest

namespace zdb::tablemanagertest {
namespace {

// A whole number from the environment, or Default.
int EnvCount(const char* Name, int Default) {
  const char* text = std::getenv(Name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : Default;
}

// Opens a table that may ask for repair, and repairs it as a table repair does for these files: the
// rows file verified with repair, every index built again from the rows.
void OpenRepairing(TTableWorld& World, bool& Repaired) {
  Repaired = false;
  try {
    World.Manager().Open(false);
    return;
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_METADATA ||
        ToUtf8(e.GetErrorMsg()).find("a repair is required") == std::string::npos) {
      throw;
    }
  }
  Repaired = true;
  TZDBTableManager& m = World.Manager();
  World.Table().StartRepair();
  m.LockObject(ltExclusive);
  m.Open(false);
  bool found = false;
  m.GetRowsetManager()->Verify(found, true);
  // The index file's Empty leaves the per-index roots as they were: they are cleared here.
  m.GetIndexManager()->Empty();
  for (TZDBIndexHeader& header : m.GetIndexManager()->GetIndexHeaders()) header = TZDBIndexHeader{};
  for (int32_t n = 0; n < m.GetIndexNavigatorCount(); ++n) m.BuildIndex(n, false, false);
  m.Flush();
  m.ForceClose();
  m.UnlockObject(ltExclusive);
  World.Table().EndRepair();
  m.Open(false);
}

// Whether the table is whole: every file verifies without a finding, and each index holds the rows.
void ExpectWhole(TTableWorld& World) {
  TZDBTableManager& m = World.Manager();
  bool found = false;
  EXPECT_TRUE(m.GetRowsetManager()->Verify(found, false));
  EXPECT_FALSE(found) << "rows file";
  found = false;
  EXPECT_TRUE(m.GetIndexManager()->Verify(found, false));
  EXPECT_FALSE(found) << "index file";
  std::vector<int32_t> ids;
  for (const auto& [id, name] : World.Rows()) ids.push_back(id);
  EXPECT_EQ(static_cast<size_t>(m.GetRowCount()), ids.size());
  EXPECT_EQ(World.IndexWalk(0), ids);
}

// An insert into a shared table cut off at each of its writes, as a process dying there would leave
// it (that write and every later one never reach the files): the table then opens as it was before
// the insert, or asks for repair and is whole after it, never holding the row without its keys nor
// keys without their row. The rows file, which the insert only appends to, goes without a mark of its
// own, the index file's mark standing for the table: three header writes (that mark and each file's
// header) instead of four, and every cut after the first write leaves the mark.
TEST_F(TableManagerTest, AnInsertCutOffAtAnyWriteLeavesATableThatOpensWholeOrAsksForRepair) {
  THookFileSystem fs;
  TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
  bool wentThrough = false;
  for (int cut = 1; !wentThrough && cut < 20; ++cut) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    std::filesystem::remove_all(dir_ + "/Sales");
    std::map<int32_t, std::string> before;
    {
      auto world = World("S1", {}, &files);
      world->Manager().Open(false);
      // Enough writes for the files to be looked at through their views, as a session in use does.
      for (int32_t id = 1; id <= TZDBOSFile::PeeksBeforeView + 1; ++id) world->Insert(id, u"before");
      before = world->Rows();
      int writes = 0;
      int headers = 0;
      fs.BeforeWrite = [&](int64_t Offset, int64_t) {
        if (++writes >= cut) return EIO;
        headers += Offset == 0 ? 1 : 0;
        return 0;
      };
      try {
        world->Insert(100, u"cut");
        wentThrough = true;
        EXPECT_EQ(headers, 3) << "the index file's mark and each file's header";
      } catch (const std::exception&) {
      }
      // The world goes as the dead process's would: nothing more reaches the files.
    }
    fs.BeforeWrite = nullptr;
    TTableWorld check(*engine_, "Check");
    bool repaired = false;
    try {
      OpenRepairing(check, repaired);
    } catch (const EZDBException& e) {
      FAIL() << ToUtf8(e.GetErrorMsg());
    }
    EXPECT_EQ(repaired, cut > 1 && !wentThrough);
    std::map<int32_t, std::string> after = before;
    after[100] = "cut";
    const std::map<int32_t, std::string> rows = check.Rows();
    if (wentThrough) {
      EXPECT_EQ(rows, after);
    } else if (!repaired) {
      EXPECT_EQ(rows, before);
    } else {
      EXPECT_TRUE(rows == before || rows == after);
    }
    ExpectWhole(check);
  }
  EXPECT_TRUE(wentThrough);
}

class TableProcessesTest : public StorageTest {
 protected:
  void CreateTable() {
    TTableWorld world(*engine_, "Creator");
    world.Manager().Open(false);
    world.Manager().ForceClose();
  }
  // Runs Body in a child with an engine and a session of its own; the result is its exit code.
  pid_t Spawn(const std::string& SessionName, const std::function<int(TTableWorld&)>& Body) {
    return SpawnTableWorld(dir_, SessionName, Body);
  }
  static int Wait(pid_t Pid) { return WaitForChild(Pid); }
};

// Two processes insert into one table through shared mode, each reading back what it wrote now and
// then: afterwards every row is there exactly once, in the rows and in the index, and the files verify.
// ZDB_TABLE_SHARED_SECONDS makes the run longer.
TEST_F(TableProcessesTest, TwoProcessesInsertingInSharedModeLoseAndDoubleNothing) {
  CreateTable();
  const int seconds = EnvCount("ZDB_TABLE_SHARED_SECONDS", 2);
  std::vector<pid_t> pids;
  for (int k = 1; k <= 2; ++k) {
    pids.push_back(Spawn("W" + std::to_string(k), [&, k](TTableWorld& World) {
      World.Manager().Open(false);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      int32_t count = 0;
      while (std::chrono::steady_clock::now() < end) {
        World.Insert(k * 1000000 + count, u"w");
        ++count;
        if (count % 25 == 0) {
          const std::map<int32_t, std::string> rows = World.Rows();
          for (int32_t i = 0; i < count; ++i)
            if (rows.count(k * 1000000 + i) == 0) return 3;
        }
      }
      std::ofstream(dir_ + "/count" + std::to_string(k)) << count;
      World.Manager().ForceClose();
      return 0;
    }));
  }
  for (pid_t pid : pids) ASSERT_EQ(Wait(pid), 0);
  std::vector<int32_t> expected;
  for (int k = 1; k <= 2; ++k) {
    int32_t count = 0;
    std::ifstream(dir_ + "/count" + std::to_string(k)) >> count;
    EXPECT_GT(count, 0);
    for (int32_t i = 0; i < count; ++i) expected.push_back(k * 1000000 + i);
  }
  TTableWorld world(*engine_, "Reader");
  world.Manager().Open(false);
  EXPECT_EQ(world.IndexWalk(0), expected);
  ExpectWhole(world);
}

// Between two reads of one process another process inserts, renames, and inserts in a transaction:
// each change is in the reader's next read, by the rows and by both indexes, and a read after which
// nobody wrote finds nothing new.
TEST_F(TableProcessesTest, EveryChangeOfAnotherProcessIsInTheNextRead) {
  CreateTable();
  TTableWorld reader(*engine_, "Reader");
  TZDBTableManager& m = reader.Manager();
  m.Open(false);
  reader.Insert(1, u"one");
  reader.Insert(2, u"two");
  using TRows = std::map<int32_t, std::string>;
  EXPECT_EQ(reader.Rows(), (TRows{{1, "one"}, {2, "two"}}));
  // Enough looks for the files to answer them from their views from here on.
  for (int32_t i = 0; i < TZDBOSFile::PeeksBeforeView; ++i) {
    EXPECT_FALSE(m.CheckForChanges(false));
    m.UnlockObject(ltRead);
  }
  struct TCase {
    const char* What;
    std::function<void(TTableWorld&)> Change;
    TRows Expected;
    std::vector<int32_t> ByName;
  };
  const TCase cases[] = {
      {"insert", [](TTableWorld& W) { W.Insert(3, u"a three"); }, {{1, "one"}, {2, "two"}, {3, "a three"}}, {3, 1, 2}},
      // The helper renames in the rows file only: the index on Name keeps the old name's place.
      {"rename", [](TTableWorld& W) { W.Rename(1, u"z one"); }, {{1, "z one"}, {2, "two"}, {3, "a three"}}, {3, 1, 2}},
      {"transaction",
       [](TTableWorld& W) {
         W.StartTransaction();
         W.Insert(4, u"b four");
         W.Insert(5, u"c five");
         W.Commit(false);
       },
       {{1, "z one"}, {2, "two"}, {3, "a three"}, {4, "b four"}, {5, "c five"}},
       {3, 4, 5, 1, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(m.CheckForChanges(false)) << "nobody wrote since the last read";
    m.UnlockObject(ltRead);
    const pid_t pid = Spawn("Writer", [&](TTableWorld& World) {
      World.Manager().Open(false);
      c.Change(World);
      World.Manager().ForceClose();
      return 0;
    });
    ASSERT_EQ(Wait(pid), 0);
    EXPECT_TRUE(m.CheckForChanges(false));
    m.UnlockObject(ltRead);
    EXPECT_EQ(reader.Rows(), c.Expected);
    std::vector<int32_t> byID;
    for (const auto& [id, name] : c.Expected) byID.push_back(id);
    EXPECT_EQ(reader.IndexWalk(0), byID);
    EXPECT_EQ(reader.IndexWalk(1), c.ByName);
  }
  m.ForceClose();
}

// A process killed at a random moment while it commits transactions of three rows: the table opens,
// or asks for repair and is whole after it, and every row of a commit that returned is there.
// ZDB_TABLE_KILL_ROUNDS sets the number of rounds.
TEST_F(TableProcessesTest, AProcessKilledDuringItsCommitsLosesNoCommittedRow) {
  CreateTable();
  const int rounds = EnvCount("ZDB_TABLE_KILL_ROUNDS", 25);
  std::mt19937 random(20261213);
  int32_t next = 0;
  int32_t committed = 0;
  int repairs = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int32_t first = next;
    const pid_t pid = Spawn("K", [&](TTableWorld& World) {
      close(report[0]);
      World.Manager().Open(false);
      for (int32_t id = first;; id += 3) {
        World.StartTransaction();
        for (int32_t i = 0; i < 3; ++i) World.Insert(id + i, u"k");
        World.Commit(id % 4 == 0);
        const int32_t done = id + 3;
        if (write(report[1], &done, sizeof done) != sizeof done) return 4;
      }
    });
    close(report[1]);
    // Killed once it commits steadily, at a random moment of its work.
    int32_t done = 0;
    pollfd ready{report[0], POLLIN, 0};
    if (poll(&ready, 1, 60000) == 1 && read(report[0], &done, sizeof done) == sizeof done) {
      committed = std::max(committed, done);
    }
    usleep(static_cast<useconds_t>(random() % 60000));
    kill(pid, SIGKILL);
    Wait(pid);
    while (read(report[0], &done, sizeof done) == sizeof done) committed = std::max(committed, done);
    close(report[0]);

    TTableWorld world(*engine_, "Check");
    bool repaired = false;
    try {
      OpenRepairing(world, repaired);
    } catch (const EZDBException& e) {
      FAIL() << ToUtf8(e.GetErrorMsg());
    }
    if (repaired) ++repairs;
    const std::map<int32_t, std::string> rows = world.Rows();
    for (int32_t id = 0; id < committed; ++id) ASSERT_EQ(rows.count(id), 1u) << "committed row " << id;
    ExpectWhole(world);
    // The next child goes on after every row there is (a transaction cut short may have left some).
    next = rows.empty() ? 0 : rows.rbegin()->first + 1;
    next = std::max(next, committed);
  }
  EXPECT_GT(committed, 0);
  std::printf("kill rounds %d, committed rows %d, repairs %d\n", rounds, committed, repairs);
}

}  // namespace
}  // namespace zdb::tablemanagertest
