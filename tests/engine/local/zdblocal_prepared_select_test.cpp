// A prepared point SELECT executed many times: each execution reads the table as it stands at that
// execution, whoever changed it in between (another session of this process, or another process),
// and an execution leaves no lock behind that would keep another process from writing while the
// caller still holds the cursor it was given.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdblockfile.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_schema_fixture.h"

namespace zdb {
namespace {

using localtest::Rows;

class PreparedPointSelectTest : public localtest::SchemaObjectsTest {
 protected:
  // The statement under test, prepared in the fixture's database; freed at the end of the test.
  TZDBLocalStatementManager& PreparePointSelect(bool Live) {
    statement_.reset(&Prepare("SELECT Name FROM Customers WHERE ID = ?"));
    statement_->WantLiveResult = Live;
    return *statement_;
  }
  // Executes the prepared statement for Key; the cursor is freed before the rows come back.
  Rows ExecuteFor(int32_t Key) {
    statement_->GetParamValues().GetParam(0)->SetAsInteger(Key);
    std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
    if (!cursor) {
      ADD_FAILURE() << "no cursor for key " << Key;
      return {};
    }
    return Read(*cursor);
  }
  void TearDown() override {
    statement_.reset();
    SchemaObjectsTest::TearDown();
  }

  std::unique_ptr<TZDBLocalStatementManager> statement_;
};

// One step: a change made elsewhere (none when empty), then the execution for Key.
struct TStep {
  const char* Change;
  int32_t Key;
  Rows Expected;
};

const std::vector<TStep>& Steps() {
  static const std::vector<TStep> steps = {
      {"", 1, {"Ann"}},
      {"", 3, {"Cid"}},
      {"UPDATE Customers SET Name = 'Amy' WHERE ID = 1", 1, {"Amy"}},
      {"INSERT INTO Customers (ID, Name) VALUES (4, 'Dee')", 4, {"Dee"}},
      {"DELETE FROM Customers WHERE ID = 2", 2, {}},
      {"UPDATE Customers SET ID = 2 WHERE ID = 3", 2, {"Cid"}},
      {"", 3, {}},
      {"", 9, {}},
  };
  return steps;
}

TEST_F(PreparedPointSelectTest, EachExecutionSeesWhatAnotherSessionChangedSinceTheLast) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    TZDBLocalSessionManager& other = LoggedInSession(live ? u"Other1" : u"Other2");
    localtest::TOpenedDatabase otherDb(other, other.OpenDatabase(u"Sales", ltShared));
    ASSERT_TRUE(otherDb);
    PreparePointSelect(live);
    for (const TStep& step : Steps()) {
      SCOPED_TRACE(std::string(step.Change) + " / key " + std::to_string(step.Key));
      if (*step.Change != '\0') localtest::Run(*otherDb, step.Change);
      EXPECT_EQ(ExecuteFor(step.Key), step.Expected);
      EXPECT_EQ(statement_->GetLiveResult(), live);
    }
    statement_.reset();
  }
}

// Executions around what this session itself does between them: a transaction's changes seen, then
// rolled back; a NULL parameter, which matches no row; and the table's indexes changed by statements
// prepared meanwhile, after which the statement is prepared again and finds its rows through the
// indexes as they stand.
TEST_F(PreparedPointSelectTest, EachExecutionSeesTransactionsRollbacksNullsAndChangedIndexes) {
  struct TSelfStep {
    const char* Name;
    std::function<void()> Change;
    std::optional<int32_t> Key;  // none: NULL
    Rows Expected;
  };
  const std::vector<TSelfStep> steps = {
      {"first", [] {}, 1, {"Ann"}},
      {"update in a transaction",
       [&] {
         db_->StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
         Run("UPDATE Customers SET Name = 'Amy' WHERE ID = 1");
       },
       1,
       {"Amy"}},
      {"rolled back", [&] { db_->Rollback(); }, 1, {"Ann"}},
      {"delete in a transaction",
       [&] {
         db_->StartTransaction(TZDBStringsList(), TZDBLockManager::NoTimeout);
         Run("DELETE FROM Customers WHERE ID = 2");
       },
       2,
       {}},
      {"delete rolled back", [&] { db_->Rollback(); }, 2, {"Bob"}},
      {"NULL", [] {}, std::nullopt, {}},
      {"after NULL", [] {}, 3, {"Cid"}},
      {"index added",
       [&] {
         statement_.reset();
         Run("CREATE INDEX ByName ON Customers (Name)");
       },
       3,
       {"Cid"}},
      {"index dropped",
       [&] {
         statement_.reset();
         Run("DROP INDEX ByName FROM Customers");
       },
       2,
       {"Bob"}},
      {"after the drop", [] {}, 1, {"Ann"}},
  };
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    for (const TSelfStep& step : steps) {
      SCOPED_TRACE(step.Name);
      step.Change();
      if (!statement_) PreparePointSelect(live);
      if (step.Key) {
        EXPECT_EQ(ExecuteFor(*step.Key), step.Expected);
      } else {
        statement_->GetParamValues().GetParam(0)->SetNull(true);
        std::unique_ptr<TZDBCursor> cursor(statement_->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(Read(*cursor), step.Expected);
      }
    }
    statement_.reset();
    // The table as the fixture made it, for the other kind of result.
    Run("DROP TABLE Customers");
    CreateTable(u"Customers", {{u"ID", true}, {u"Name", false}}, u"ID");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
  }
}

// Runs Sql in the test's database from a process of its own; the exit status is 0 when it succeeded.
pid_t ChangeFromAnotherProcess(const std::string& Dir, const std::string& Sql) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 1;
  try {
    TZDBEngineManager engine;
    engine.GetSettings().SetConfigPath(FromUtf8(Dir));
    engine.GetSettings().SetTempTablesPath(FromUtf8(Dir + "/tmp"));
    TZDBLocalSessionManager session(engine, false, false);
    session.Open(u"P", u"Child", u"Another process");
    session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    auto* entry = static_cast<TZDBDatabaseContainer*>(session.GetConfig().GetDatabases().FindByName(u"Sales", false));
    if (entry != nullptr) {
      TZDBLocalDatabaseManager database(*entry, false, session, engine.GetOSFileManager());
      database.Open(ltShared);
      std::unique_ptr<TZDBStatementManager> statement(database.PrepareStatement(FromUtf8(Sql)));
      std::unique_ptr<TZDBCursor> cursor(statement->Execute());
      status = 0;
    }
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

// The cursor of the last execution stays open while the other process writes: an execution must
// give back every lock it took on the table, or the write would be refused.
TEST_F(PreparedPointSelectTest, AnotherProcessWritesWhileTheCursorIsOpenAndTheNextExecutionSeesIt) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    Run("DELETE FROM Customers");
    Run("INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    PreparePointSelect(live);
    std::unique_ptr<TZDBCursor> held;
    for (const TStep& step : Steps()) {
      SCOPED_TRACE(std::string(step.Change) + " / key " + std::to_string(step.Key));
      if (*step.Change != '\0') {
        const pid_t child = ChangeFromAnotherProcess(dir_, step.Change);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could not write";
      }
      held.reset();
      statement_->GetParamValues().GetParam(0)->SetAsInteger(step.Key);
      held.reset(statement_->Execute());
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(Read(*held), step.Expected);
    }
    held.reset();
    statement_.reset();
  }
}

}  // namespace
}  // namespace zdb
