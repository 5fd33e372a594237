// ALTER TABLE survives the death of its process: a forked child runs ALTER TABLE on a small table and
// is killed (SIGKILL) after a random delay; the parent then opens the database afresh and finds the
// table with either its old or its new definition and every one of its rows. The child alternates
// between adding and dropping a column, so that every round rebuilds the rows, and now and then adds
// or drops a check constraint (an alteration without a rebuild). The number of rounds is
// ZDB_ALTER_KILLS (100 when unset).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

class AlterCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/alter_crash.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/tmp");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // What the parent finds: the visible columns, the check constraint's presence and the rows.
  struct TState {
    std::vector<std::string> Columns;
    bool Checked = false;
    std::vector<std::string> Rows;
  };
  TState Look() {
    TWorld world(dir_);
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
  // The statement the next round's child runs, chosen from what the table is now.
  static std::string NextAlter(const TState& State, int32_t Round) {
    const bool hasNote = State.Columns.size() == 3;
    if (Round % 5 == 4) return State.Checked ? "ALTER TABLE Orders DROP CONSTRAINT Positive"
                                             : "ALTER TABLE Orders ADD CONSTRAINT Positive CHECK (ID > 0)";
    return hasNote ? "ALTER TABLE Orders DROP COLUMN Note" : "ALTER TABLE Orders ADD COLUMN Note VARCHAR(30) AT 2";
  }
  // Forks a child that opens the database and runs Sql, and exits 0 when it succeeded. Once the
  // child is about to run the statement, the parent waits Delay and kills it (with Kill); Elapsed
  // gets the time from then to the child's end. True when the child was killed before it ended.
  bool RunChild(const std::string& Sql, std::chrono::microseconds Delay, bool Kill,
                std::chrono::microseconds* Elapsed = nullptr) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      int status = 0;
      try {
        TWorld world(dir_);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        world.Run(Sql);
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    close(ready[1]);
    EXPECT_GT(pid, 0);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    const auto from = std::chrono::steady_clock::now();
    if (Kill && started) {
      std::this_thread::sleep_for(Delay);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (Elapsed != nullptr)
      *Elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from);
    if (!Kill) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Sql;
    }
    return WIFSIGNALED(status);
  }

  std::string dir_;
};

TEST_F(AlterCrashTest, AKilledAlterLeavesTheOldOrTheNewDefinitionWithEveryRow) {
  std::vector<std::string> expectedRows;
  {
    TWorld world(dir_);
    world.Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    for (int32_t id = 1; id <= RowCount; ++id) {
      world.Run("INSERT INTO Orders (ID, Name) VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) + "')");
      expectedRows.push_back(std::to_string(id) + "|name" + std::to_string(id));
    }
  }
  std::sort(expectedRows.begin(), expectedRows.end());

  // One undisturbed run measures how long the statement takes; the kills fall anywhere in that span
  // and a little after it.
  TState state = Look();
  std::chrono::microseconds span{};
  RunChild(NextAlter(state, 0), {}, false, &span);
  state = Look();
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int64_t> delay(0, span.count() + span.count() / 5);
  const auto loopStart = std::chrono::steady_clock::now();

  const int32_t rounds = Rounds();
  int32_t killed = 0;
  for (int32_t round = 1; round <= rounds; ++round) {
    const TState before = state;
    const std::string sql = NextAlter(before, round);
    if (RunChild(sql, std::chrono::microseconds(delay(random)), true)) ++killed;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + sql);
    try {
      state = Look();
    } catch (const std::exception& e) {
      FAIL() << "the table cannot be read: " << e.what();
    }
    const bool noteBefore = before.Columns.size() == 3;
    if (sql.find("Note") != std::string::npos) {
      // The old or the new definition, and the check as it was.
      const std::vector<std::string> altered =
          noteBefore ? std::vector<std::string>{"ID", "Name"} : std::vector<std::string>{"ID", "Note", "Name"};
      EXPECT_TRUE(state.Columns == before.Columns || state.Columns == altered);
      EXPECT_EQ(state.Checked, before.Checked);
    } else {
      EXPECT_EQ(state.Columns, before.Columns);
    }
    ASSERT_EQ(state.Rows, expectedRows) << "every row, with its values";
  }
  printf("[ note     ] %d rounds, %d killed; one child %lld us, the rounds %lld ms\n", rounds, killed,
         static_cast<long long>(span.count()),
         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - loopStart)
                                    .count()));
  // The kills must have hit the work itself, not only the start of the child.
  EXPECT_GT(killed, rounds / 4);

  // The table still works: a row goes in, and an alter runs to its end.
  {
    TWorld world(dir_);
    world.Run("INSERT INTO Orders (ID, Name) VALUES (1000, 'last')");
  }
  RunChild(NextAlter(Look(), 1), {}, false);
  EXPECT_EQ(Look().Rows.size(), expectedRows.size() + 1);
}

}  // namespace
}  // namespace zdb
