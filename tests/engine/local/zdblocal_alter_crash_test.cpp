// ALTER TABLE survives the death of its process: a forked child runs ALTER TABLE on a small table and
// is killed (SIGKILL) after a random delay; the parent then opens the database afresh and finds the
// table with either its old or its new definition and every one of its rows. The child alternates
// between adding and dropping a column, so that most rounds rebuild the rows, and now and then adds
// or drops a check constraint (an alteration without a rebuild). The number of rounds is
// ZDB_ALTER_KILLS (100 when unset); they run in four lanes, each a configuration and database of its
// own, whose children work at the same time (the parent stays single-threaded, so forking is safe).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

constexpr int32_t RowCount = 60;

int32_t Rounds() {
  const char* text = std::getenv("ZDB_ALTER_KILLS");
  if (text == nullptr || *text == '\0') return 100;
  const int value = std::atoi(text);
  return value > 0 ? value : 100;
}

// One session over the test's configuration, with the database Sales open; everything it holds goes
// with it.
class TWorld {
 public:
  explicit TWorld(const std::string& Dir) {
    FEngine = std::make_unique<TZDBEngineManager>();
    FEngine->GetSettings().SetConfigPath(FromUtf8(Dir));
    FEngine->GetSettings().SetTempTablesPath(FromUtf8(Dir + "/tmp"));
    FSession = std::make_unique<TZDBLocalSessionManager>(*FEngine, false, false);
    FSession->Open(u"P", u"S", u"Crash test");
    FSession->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBDatabaseContainer* entry =
        static_cast<TZDBDatabaseContainer*>(FSession->GetConfig().GetDatabases().FindByName(u"Sales", false));
    if (entry == nullptr) {
      TZDBConfig& config = FSession->GetConfig();
      FSession->GetConfigManager().BeginUpdate();
      auto database = std::make_unique<TZDBDatabaseContainer>(&config);
      database->SetName(u"Sales");
      database->SetPath(u"Sales");
      database->GrantDefaultPrivileges();
      entry = config.GetDatabases().AddOwned(std::move(database));
      config.SetModified(true);
      FSession->GetConfigManager().EndUpdate();
    }
    FDatabase = std::make_unique<TZDBLocalDatabaseManager>(*entry, false, *FSession, FEngine->GetOSFileManager());
    FDatabase->Open(ltShared);
  }
  ~TWorld() {
    FDatabase.reset();
    FSession.reset();
    FEngine.reset();
  }
  TZDBLocalDatabaseManager& Database() { return *FDatabase; }
  void Run(const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(FDatabase->PrepareStatement(FromUtf8(Sql)));
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  TZDBBaseTable* Table(StringView Name) {
    TZDBCatalog& catalog = FDatabase->GetCatalogObject();
    FDatabase->GetCatalogManager().BeginRead();
    TZDBBaseTable* table = catalog.FindTable(catalog.GetDefaultSchema(), Name, nullptr, false, true);
    FDatabase->GetCatalogManager().EndRead();
    return table;
  }

 private:
  std::unique_ptr<TZDBEngineManager> FEngine;
  std::unique_ptr<TZDBLocalSessionManager> FSession;
  std::unique_ptr<TZDBLocalDatabaseManager> FDatabase;
};

// What the parent finds: the visible columns, the check constraint's presence and the rows.
struct TState {
  std::vector<std::string> Columns;
  bool Checked = false;
  std::vector<std::string> Rows;
};

TState Look(const std::string& Dir) {
  TWorld world(Dir);
  TState state;
  TZDBBaseTable* table = world.Table(u"Orders");
  if (table == nullptr) return state;
  for (int32_t i = 0; i < table->GetColumns().GetCount(); ++i)
    if (!table->GetColumns().GetColumn(i)->GetHidden())
      state.Columns.push_back(ToUtf8(table->GetColumns().GetColumn(i)->GetName()));
  state.Checked = table->GetConstraints().FindByName(u"Positive", false) != nullptr;
  const int32_t id = table->GetColumns().FindColumn(u"ID", true)->GetPosition();
  const int32_t name = table->GetColumns().FindColumn(u"Name", true)->GetPosition();
  std::unique_ptr<TZDBCursor> cursor(world.Database().OpenQueryTable(u"", u"Orders", true));
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
    cursor->ReadRow(*row);
    state.Rows.push_back(ToUtf8(row->GetValues().GetItem(id)->GetAsString()) + "|" +
                         ToUtf8(row->GetValues().GetItem(name)->GetAsString()));
  }
  std::sort(state.Rows.begin(), state.Rows.end());
  return state;
}

// The statement the next child of a lane runs, chosen from what the table is now.
std::string NextAlter(const TState& State, int32_t Round) {
  const bool hasNote = State.Columns.size() == 3;
  if (Round % 5 == 4)
    return State.Checked ? "ALTER TABLE Orders DROP CONSTRAINT Positive"
                         : "ALTER TABLE Orders ADD CONSTRAINT Positive CHECK (ID > 0)";
  return hasNote ? "ALTER TABLE Orders DROP COLUMN Note" : "ALTER TABLE Orders ADD COLUMN Note VARCHAR(30) AT 2";
}

// A forked child that opens the database of Dir and runs Sql; it exits 0 when the statement
// succeeded. Ready is readable once the child is about to run the statement.
struct TChild {
  pid_t Pid = -1;
  int Ready = -1;
  std::chrono::steady_clock::time_point Started;
};

TChild StartChild(const std::string& Dir, const std::string& Sql) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int status = 0;
    try {
      TWorld world(Dir);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      world.Run(Sql);
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  close(ready[1]);
  return {pid, ready[0], {}};
}

// Waits until the child is about to run its statement (false when it died before).
bool AwaitReady(TChild& Child) {
  char byte = 0;
  const bool ready = read(Child.Ready, &byte, 1) == 1;
  close(Child.Ready);
  Child.Started = std::chrono::steady_clock::now();
  return ready;
}

// The child's end: true when it was killed, false when it exited.
bool AwaitEnd(const TChild& Child, int* ExitCode = nullptr) {
  int status = 0;
  waitpid(Child.Pid, &status, 0);
  if (ExitCode != nullptr) *ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return WIFSIGNALED(status);
}

class AlterCrashTest : public ::testing::Test {
 protected:
  static constexpr int32_t Lanes = 4;

  struct TLane {
    std::string Dir;
    TState State;
    std::vector<std::string> Expected;
  };

  void SetUp() override {
    for (int32_t i = 0; i < Lanes; ++i) {
      char pattern[] = "/tmp/alter_crash.XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      lanes_.push_back({pattern, {}, {}});
      std::filesystem::create_directory(lanes_.back().Dir + "/tmp");
    }
  }
  void TearDown() override {
    for (const TLane& lane : lanes_) std::filesystem::remove_all(lane.Dir);
  }

  // Runs Sql in a child of the lane to its end.
  void RunToEnd(TLane& Lane, const std::string& Sql, std::chrono::microseconds* Elapsed = nullptr) {
    TChild child = StartChild(Lane.Dir, Sql);
    ASSERT_GT(child.Pid, 0);
    AwaitReady(child);
    int exitCode = -1;
    AwaitEnd(child, &exitCode);
    EXPECT_EQ(exitCode, 0) << Sql;
    if (Elapsed != nullptr)
      *Elapsed =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - child.Started);
  }

  std::vector<TLane> lanes_;
};

TEST_F(AlterCrashTest, AKilledAlterLeavesTheOldOrTheNewDefinitionWithEveryRow) {
  for (TLane& lane : lanes_) {
    TWorld world(lane.Dir);
    world.Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    for (int32_t id = 1; id <= RowCount; ++id) {
      world.Run("INSERT INTO Orders (ID, Name) VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) + "')");
      lane.Expected.push_back(std::to_string(id) + "|name" + std::to_string(id));
    }
    std::sort(lane.Expected.begin(), lane.Expected.end());
  }

  // Undisturbed runs measure how long the statement takes; the kills fall anywhere in that span and a
  // little after it. The quickest of three is taken: one slow run on a loaded machine would put most
  // kills after the statement's end.
  std::chrono::microseconds span = std::chrono::microseconds::max();
  for (int32_t run = 0; run < 3; ++run) {
    std::chrono::microseconds took{};
    RunToEnd(lanes_[0], NextAlter(Look(lanes_[0].Dir), 0), &took);
    span = std::min(span, took);
  }
  for (TLane& lane : lanes_) lane.State = Look(lane.Dir);
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int64_t> delay(0, span.count() + span.count() / 5);

  const int32_t rounds = Rounds();
  int32_t killed = 0;
  int32_t round = 0;
  const auto loopStart = std::chrono::steady_clock::now();
  while (round < rounds) {
    const int32_t batch = std::min(Lanes, rounds - round);
    std::vector<TChild> children(static_cast<size_t>(batch));
    std::vector<std::string> statements(static_cast<size_t>(batch));
    std::vector<std::chrono::microseconds> delays(static_cast<size_t>(batch));
    for (int32_t i = 0; i < batch; ++i) {
      statements[i] = NextAlter(lanes_[i].State, round / Lanes + 1);
      delays[i] = std::chrono::microseconds(delay(random));
      children[i] = StartChild(lanes_[i].Dir, statements[i]);
      ASSERT_GT(children[i].Pid, 0);
    }
    std::vector<bool> ready(static_cast<size_t>(batch));
    for (int32_t i = 0; i < batch; ++i) ready[i] = AwaitReady(children[i]);
    // The kills in the order of their moments.
    std::vector<int32_t> order(static_cast<size_t>(batch));
    for (int32_t i = 0; i < batch; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return children[a].Started + delays[a] < children[b].Started + delays[b];
    });
    for (int32_t i : order) {
      if (!ready[i]) continue;
      std::this_thread::sleep_until(children[i].Started + delays[i]);
      kill(children[i].Pid, SIGKILL);
    }
    for (int32_t i = 0; i < batch; ++i) {
      if (AwaitEnd(children[i])) ++killed;
    }
    for (int32_t i = 0; i < batch; ++i, ++round) {
      TLane& lane = lanes_[i];
      SCOPED_TRACE("round " + std::to_string(round + 1) + ", lane " + std::to_string(i) + ": " + statements[i]);
      const TState before = lane.State;
      try {
        lane.State = Look(lane.Dir);
      } catch (const std::exception& e) {
        FAIL() << "the table cannot be read: " << e.what();
      }
      if (statements[i].find("Note") != std::string::npos) {
        // The old or the new definition, and the check as it was.
        const std::vector<std::string> altered = before.Columns.size() == 3
                                                     ? std::vector<std::string>{"ID", "Name"}
                                                     : std::vector<std::string>{"ID", "Note", "Name"};
        EXPECT_TRUE(lane.State.Columns == before.Columns || lane.State.Columns == altered);
        EXPECT_EQ(lane.State.Checked, before.Checked);
      } else {
        EXPECT_EQ(lane.State.Columns, before.Columns);
      }
      ASSERT_EQ(lane.State.Rows, lane.Expected) << "every row, with its values";
    }
  }
  printf("[ note     ] %d rounds, %d killed; one statement %lld us, the rounds %lld ms\n", rounds, killed,
         static_cast<long long>(span.count()),
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loopStart)
                 .count()));
  // The kills must have hit the work itself, not only its end.
  EXPECT_GT(killed, rounds / 4);

  // The tables still work: a row goes in, and an alter runs to its end.
  for (TLane& lane : lanes_) {
    {
      TWorld world(lane.Dir);
      world.Run("INSERT INTO Orders (ID, Name) VALUES (1000, 'last')");
    }
    RunToEnd(lane, NextAlter(Look(lane.Dir), 1));
    EXPECT_EQ(Look(lane.Dir).Rows.size(), lane.Expected.size() + 1);
  }
}

// The rows file of Orders in Dir.
std::filesystem::path RowsFile(const std::string& Dir, const std::string& InternalName) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir))
    if (entry.path().filename() == InternalName + ".ZDBTbl") return entry.path();
  return {};
}

void SetWritingMark(const std::filesystem::path& Rows) {
  std::fstream file(Rows, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(53);
  file.put(1);
}

int WritingMark(const std::filesystem::path& Rows) {
  std::ifstream file(Rows, std::ios::binary);
  file.seekg(53);
  return file.get();
}

// A journal of an ALTER TABLE as the statement writes it, byte by byte from its documented layout:
// the table, the checksums before and after, the kinds of files replaced and the new files' name.
void WriteJournal(const std::filesystem::path& Path, int32_t TableID, uint32_t OldCheckSum, uint32_t NewCheckSum,
                  uint8_t Files, const std::string& NewName) {
  std::ofstream file(Path, std::ios::binary);
  auto put = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) file.put(static_cast<char>(value >> (8 * i)));
  };
  file.write("ZALT", 4);
  put(static_cast<uint32_t>(TableID));
  put(OldCheckSum);
  put(NewCheckSum);
  file.put(static_cast<char>(Files));
  put(static_cast<uint32_t>(NewName.size()));
  for (char c : NewName) {
    file.put(c);
    file.put(0);
  }
}

// A kill between the two header writes of the checksum stamp that follows the catalog write leaves
// a file whose header carries the writing mark over rows that were never touched. The journal of
// the statement is still there, and the next open finishes the stamp instead of refusing the table,
// also where the statement left the structure checksum as it was (a check constraint added again
// after it was dropped), so that the checksum cannot tell whether the catalog was written.
TEST_F(AlterCrashTest, AStampCutAfterTheCatalogWriteIsFinishedAtTheNextOpen) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Before;  // run to their end first
    bool SameCheckSum;
    uint32_t JournalNewCheckSum;  // 1: the new checksum, 0: none
  };
  const TCase cases[Lanes - 1] = {
      {"the first check constraint", {}, false, 1},
      {"a check constraint added again", {"ALTER TABLE Orders ADD CONSTRAINT Positive CHECK (ID > 0)",
                                          "ALTER TABLE Orders DROP CONSTRAINT Positive"}, true, 0},
      {"a check constraint added again, journal with the checksum",
       {"ALTER TABLE Orders ADD CONSTRAINT Positive CHECK (ID > 0)", "ALTER TABLE Orders DROP CONSTRAINT Positive"},
       true, 1},
  };
  int32_t laneIndex = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string& dir = lanes_[laneIndex++].Dir;
    int32_t tableID = 0;
    uint32_t oldCheckSum = 0;
    uint32_t newCheckSum = 0;
    std::string internalName;
    {
      TWorld world(dir);
      world.Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
      for (int32_t id = 1; id <= 5; ++id)
        world.Run("INSERT INTO Orders (ID, Name) VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) + "')");
      for (const std::string& sql : c.Before) world.Run(sql);
      oldCheckSum = world.Table(u"Orders")->GetCheckSum();
      world.Run("ALTER TABLE Orders ADD CONSTRAINT Positive CHECK (ID > 0)");
      TZDBBaseTable* table = world.Table(u"Orders");
      tableID = table->GetID();
      newCheckSum = table->GetCheckSum();
      internalName = ToUtf8(table->GetInternalName());
    }
    EXPECT_EQ(oldCheckSum == newCheckSum, c.SameCheckSum);

    // The state the kill leaves: the journal of a statement without a rebuild, and the rows file's
    // header with its writing mark (byte 53) set.
    const std::filesystem::path rows = RowsFile(dir, internalName);
    ASSERT_FALSE(rows.empty());
    SetWritingMark(rows);
    const std::filesystem::path journal = rows.parent_path() / (internalName + ".Alter");
    WriteJournal(journal, tableID, oldCheckSum, c.JournalNewCheckSum != 0 ? newCheckSum : 0, 0, "");

    TState state;
    ASSERT_NO_THROW(state = Look(dir));
    EXPECT_TRUE(state.Checked);
    EXPECT_EQ(state.Rows.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(WritingMark(rows), 0) << "the writing mark is cleared";
    // And the table is writable again.
    {
      TWorld world(dir);
      world.Run("INSERT INTO Orders (ID, Name) VALUES (6, 'name6')");
    }
    EXPECT_EQ(Look(dir).Rows.size(), 6u);
  }
}

// A writing mark that an earlier write left (a commit cut by a kill) is the table's own damage: an
// ALTER TABLE without a rebuild refuses the table before it writes its journal, so that no recovery
// takes the mark for one the statement left and clears it.
TEST_F(AlterCrashTest, AnAlterWithoutRebuildRefusesATableThatNeedsARepair) {
  const std::string& dir = lanes_[0].Dir;
  std::string internalName;
  {
    TWorld world(dir);
    world.Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    world.Run("INSERT INTO Orders (ID, Name) VALUES (1, 'name1')");
    internalName = ToUtf8(world.Table(u"Orders")->GetInternalName());
  }
  const std::filesystem::path rows = RowsFile(dir, internalName);
  ASSERT_FALSE(rows.empty());
  SetWritingMark(rows);
  for (const char* sql : {"ALTER TABLE Orders ADD CONSTRAINT Positive CHECK (ID > 0)",
                          "ALTER TABLE Orders ALTER COLUMN Name SET 'none'", "ALTER TABLE Orders DESCRIPTION 'd'"}) {
    SCOPED_TRACE(sql);
    TChild child = StartChild(dir, sql);
    ASSERT_GT(child.Pid, 0);
    AwaitReady(child);
    int exitCode = -1;
    AwaitEnd(child, &exitCode);
    EXPECT_EQ(exitCode, 1) << "the statement fails";
    EXPECT_FALSE(std::filesystem::exists(rows.parent_path() / (internalName + ".Alter")));
    EXPECT_EQ(WritingMark(rows), 1) << "the mark stays";
    EXPECT_THROW(Look(dir), std::exception);
  }
}

// A journal is replaced by deleting it and renaming its new version into place. A kill between the
// two (a rebuild writing its second journal, its new files closed but not yet swapped in) leaves only
// the temporary: the next open reads it from there, drops the new files and keeps the old table.
TEST_F(AlterCrashTest, AJournalCutBetweenItsDeleteAndItsRenameIsReadFromItsTemporary) {
  const std::string& dir = lanes_[0].Dir;
  int32_t tableID = 0;
  uint32_t checkSum = 0;
  std::string internalName;
  {
    TWorld world(dir);
    world.Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    for (int32_t id = 1; id <= 5; ++id)
      world.Run("INSERT INTO Orders (ID, Name) VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) + "')");
    TZDBBaseTable* table = world.Table(u"Orders");
    tableID = table->GetID();
    checkSum = table->GetCheckSum();
    internalName = ToUtf8(table->GetInternalName());
  }
  const std::filesystem::path rows = RowsFile(dir, internalName);
  ASSERT_FALSE(rows.empty());
  const std::filesystem::path folder = rows.parent_path();
  const std::string newName = "Rebuilt1";
  for (const char* extension : {".ZDBTbl", ".ZDBIdx"}) std::ofstream(folder / (newName + extension)) << "new";
  const std::filesystem::path temporary = folder / (internalName + ".Alter.Tmp");
  WriteJournal(temporary, tableID, checkSum, checkSum ^ 0x5A5A5A5Au, 3, newName);

  TState state;
  ASSERT_NO_THROW(state = Look(dir));
  EXPECT_EQ(state.Columns, (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(state.Rows.size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(folder / (newName + ".ZDBTbl")));
  EXPECT_FALSE(std::filesystem::exists(folder / (newName + ".ZDBIdx")));
}

}  // namespace
}  // namespace zdb
