// MIGRATE DATABASE through a real local session: migrator modules whose statements are this engine's
// SQL (tests/engine/local/modules/sql_migrator_module.cpp, a table-wise and an object-wise form),
// copied into the configuration folder, tied to migrator entries and run into a real database, as the
// statement and through the database manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbcursor.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

#ifdef ZDB_TEST_LOCAL_MODULE_DIR

namespace zdb::localtest {
namespace {

constexpr int32_t MigrateFunctionCode = 54;

class MigrateTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    AddMigrator(u"Legacy", u"SqlTables", "localmod_sql_migrator.so");
    AddMigrator(u"Objects", u"SqlObjects", "localmod_sql_migrator_objects.so");
    TZDBDatabaseContainer* database = session_->BeginCreateDatabase(u"Target");
    database->SetPath(u"Target");
    session_->EndCreateDatabase(database);
    db_ = TOpenedDatabase(*session_, session_->OpenDatabase(u"Target", ltShared));
    ASSERT_NE(db_.get(), nullptr);
    messages_.clear();
  }
  void TearDown() override {
    db_.reset();
    LocalSessionTest::TearDown();
  }
  void AddMigrator(const String& Name, const String& ModuleName, const std::string& Library) {
    std::filesystem::copy_file(std::string(ZDB_TEST_LOCAL_MODULE_DIR) + "/" + Library, dir_ + "/" + Library);
    TZDBModule* module = session_->BeginCreateModule(ModuleName);
    module->SetPath(FromUtf8(Library));
    session_->EndCreateModule(module);
    TZDBMigrator* migrator = session_->BeginCreateMigrator(Name);
    migrator->SetModule(Module(ModuleName));
    session_->EndCreateMigrator(migrator);
  }
  TZDBModule* Module(const String& Name) {
    return static_cast<TZDBModule*>(session_->GetConfig().GetModules().FindByName(Name, true));
  }
  Rows Run(const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
    auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement.get());
    if (local != nullptr) local->WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    return cursor != nullptr ? ReadRows(*cursor) : Rows{};
  }
  bool Saw(const std::string& Message) const {
    return std::find(messages_.begin(), messages_.end(), Message) != messages_.end();
  }
  // Runs Migrate with the session's progress reports recorded in Percents (every one, the interval
  // set to 0) and gives those between each step's start and end (0 and 100).
  std::vector<int32_t> RowPercentsOf(const std::function<void()>& Migrate, std::vector<int32_t>& Percents) {
    session_->SetProgressInterval(0);
    session_->OnProgress = [&](int32_t Percent, bool& Continue) {
      Percents.push_back(Percent);
      Continue = true;
    };
    try {
      Migrate();
    } catch (...) {
      session_->OnProgress = nullptr;
      throw;
    }
    session_->OnProgress = nullptr;
    std::vector<int32_t> rows;
    for (int32_t percent : Percents)
      if (percent != 0 && percent != 100) rows.push_back(percent);
    return rows;
  }
  // The status messages that start with "Migrating" or end a migration, in order.
  std::vector<std::string> MigrateMessages() const {
    std::vector<std::string> found;
    for (const std::string& m : messages_) {
      if (m.rfind("Migrating", 0) == 0 || m.find("migrate") != std::string::npos) found.push_back(m);
    }
    return found;
  }
  TZDBBaseTable* Table(const String& Name) {
    TZDBCatalog& catalog = db_->GetCatalogObject();
    return catalog.FindTable(catalog.GetDefaultSchema(), Name, session_->GetCurrentUser(), false, false);
  }
  bool HasIndex(const String& TableName, const String& IndexName) {
    TZDBBaseTable* table = Table(TableName);
    return table != nullptr && table->GetIndexes().FindByName(IndexName, false) != nullptr;
  }
  Rows Ids(const std::string& Table) { return Run("SELECT ID FROM " + Table + " ORDER BY ID"); }
  int32_t TableCount() { return db_->GetCatalogObject().GetDefaultSchema()->GetTables().GetCount(); }

  TZDBLocalSessionManager* session_ = nullptr;
  TOpenedDatabase db_;
  std::vector<std::string> messages_;
};

TEST_F(MigrateTest, TheStatementBringsTheObjectsAndRowsUnderTheParametersNames) {
  Run("MIGRATE DATABASE FROM Legacy USING Prefix = 'old_' WITH DATA");
  EXPECT_EQ(Ids("old_A"), (Rows{"1", "2", "3"}));
  // B announces three rows and gives an empty statement for the third: its copy ends there, no error.
  EXPECT_EQ(Ids("old_B"), (Rows{"1", "2"}));
  EXPECT_EQ(Ids("old_V"), (Rows{"1", "2", "3"}));
  EXPECT_TRUE(HasIndex(u"old_A", u"I_A"));
  // The copies ended their batches: the rows are in the files, seen by a second session.
  TZDBLocalSessionManager& other = LoggedInSession(u"S2");
  TOpenedDatabase second(other, other.OpenDatabase(u"Target", ltShared));
  ASSERT_NE(second.get(), nullptr);
  std::unique_ptr<TZDBStatementManager> statement(second->PrepareStatement(u"SELECT COUNT(*) FROM old_A"));
  std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  EXPECT_EQ(ReadRows(*cursor), (Rows{"3"}));
  cursor.reset();
  statement.reset();
  second.reset();
  EXPECT_EQ(Module(u"SqlTables")->GetModuleInstanceCount(), 0) << "the module is closed at the end";
}

TEST_F(MigrateTest, WithoutDataOnlyTheDefinitionsArrive) {
  for (const char* sql : {"MIGRATE DATABASE FROM Legacy", "MIGRATE DATABASE FROM Legacy USING Prefix = 'n_' WITH NO DATA"}) {
    SCOPED_TRACE(sql);
    messages_.clear();
    Run(sql);
    const std::string prefix = std::string(sql).find("n_") != std::string::npos ? "n_" : "";
    EXPECT_TRUE(Ids(prefix + "A").empty());
    EXPECT_TRUE(Ids(prefix + "B").empty());
    EXPECT_TRUE(Ids(prefix + "V").empty());
    EXPECT_TRUE(HasIndex(FromUtf8(prefix + "A"), u"I_A"));
  }
}

TEST_F(MigrateTest, TheDatabaseAndEachCopiedTableAreAnnouncedAndEachRowReportsItsProgress) {
  std::vector<int32_t> percents;
  bool migrated = false;
  const std::vector<int32_t> rows =
      RowPercentsOf([&] { migrated = db_->Migrate(u"Legacy", nullptr, true); }, percents);
  ASSERT_TRUE(migrated);
  EXPECT_EQ(MigrateMessages(),
            (std::vector<std::string>{"Migrating the database Target...", "Migrating the table A...",
                                      "Migrating the table B...", "The database Target was migrated successfully"}));
  // A: rows 1 to 3 of 3; B: rows 1 and 2 of the 3 it announced, its copy ending at the empty statement;
  // then the build of the index I_A over A's three rows. Each reports its own start and end (0 and 100).
  EXPECT_EQ(rows, (std::vector<int32_t>{33, 66, 33, 66, 33, 66})) << ::testing::PrintToString(percents);
}

// Run as a statement, the migration reports to the session's handlers as the direct call does.
TEST_F(MigrateTest, MigrateThroughSqlSendsItsStatusMessagesAndProgress) {
  std::vector<int32_t> percents;
  const std::vector<int32_t> rows = RowPercentsOf([&] { Run("MIGRATE DATABASE FROM Legacy WITH DATA"); }, percents);
  EXPECT_EQ(MigrateMessages(),
            (std::vector<std::string>{"Migrating the database Target...", "Migrating the table A...",
                                      "Migrating the table B...", "The database Target was migrated successfully"}));
  EXPECT_EQ(rows, (std::vector<int32_t>{33, 66, 33, 66, 33, 66})) << ::testing::PrintToString(percents);
  EXPECT_EQ(Ids("A"), (Rows{"1", "2", "3"}));
}

TEST_F(MigrateTest, AnObjectMigratorMakesItsObjectsThenRowsThenIndexesThenItsPostCreateStatements) {
  ASSERT_TRUE(db_->Migrate(u"Objects", nullptr, true));
  EXPECT_EQ(Ids("A"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(Ids("B"), (Rows{"1", "2"}));
  EXPECT_EQ(Ids("V"), (Rows{"1", "2", "3"}));
  EXPECT_TRUE(HasIndex(u"A", u"I_A"));
  EXPECT_TRUE(HasIndex(u"A", u"P_A")) << "the post-create statement ran";
  EXPECT_EQ(MigrateMessages(),
            (std::vector<std::string>{"Migrating the database Target...", "Migrating the table A...",
                                      "Migrating the table B...", "The database Target was migrated successfully"}));
}

// More rows than one batch holds: the batch is written as it fills and every row arrives once.
TEST_F(MigrateTest, ManyRowsArriveThroughSeveralBatches) {
  Run("MIGRATE DATABASE FROM Legacy USING Rows = 5000 WITH DATA");
  EXPECT_EQ(Run("SELECT COUNT(*), MIN(ID), MAX(ID), COUNT(DISTINCT ID) FROM A"), (Rows{"5000|1|5000|5000"}));
}

TEST_F(MigrateTest, AStopKeepsWhatWasMadeAndEndsTheMigration) {
  session_->SetProgressInterval(0);
  session_->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  EXPECT_FALSE(db_->Migrate(u"Legacy", nullptr, true));
  session_->OnProgress = nullptr;
  EXPECT_EQ(MigrateMessages(),
            (std::vector<std::string>{"Migrating the database Target...", "Migrating the table A...",
                                      "The migrate of the database Target did not complete"}));
  // The row copied before the stop stays, in the files; nothing after it was made.
  EXPECT_EQ(Ids("A"), (Rows{"1"}));
  EXPECT_FALSE(HasIndex(u"A", u"I_A"));
  EXPECT_EQ(Table(u"B"), nullptr);
  EXPECT_EQ(Module(u"SqlTables")->GetModuleInstanceCount(), 0);
}

TEST_F(MigrateTest, AFailingRowAbortsItsTablesBatchAndLeavesTheTableUsable) {
  const EZDBException e = EngineError([&] { Run("MIGRATE DATABASE FROM Legacy USING Rows = 5, FailAt = 4 WITH DATA"); });
  EXPECT_NE(e.GetErrorCode(), 0);
  EXPECT_TRUE(Ids("A").empty()) << "the rows of the aborted batch are gone";
  EXPECT_EQ(Table(u"B"), nullptr);
  EXPECT_EQ(Module(u"SqlTables")->GetModuleInstanceCount(), 0);
  // No batch is left open on the table: a plain insert is written and seen.
  Run("INSERT INTO A (ID, Name) VALUES (9, 'x')");
  EXPECT_EQ(Ids("A"), (Rows{"9"}));
  bool logged = false;
  for (const TReadEvent& event : ReadEvents(*session_)) logged |= event.FunctionCode == MigrateFunctionCode;
  EXPECT_TRUE(logged) << "the failure is logged under the statement's function code";
}

TEST_F(MigrateTest, UnknownMigratorsAndParametersAreRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* Sql;
    const char* Text;
  };
  for (const Case& c : {Case{"MIGRATE DATABASE FROM NoSuch WITH DATA", "NoSuch"},
                        Case{"MIGRATE DATABASE FROM Legacy USING Color = 'red' WITH DATA", "Color"}}) {
    SCOPED_TRACE(c.Sql);
    messages_.clear();
    const EZDBException e = EngineError([&] { Run(c.Sql); });
    EXPECT_EQ(e.GetErrorCode(), 401);
    EXPECT_NE(ToUtf8(e.GetMessage()).find(c.Text), std::string::npos) << ToUtf8(e.GetMessage());
  }
  messages_.clear();
  EXPECT_EQ(EngineError([&] { db_->Migrate(u"NoSuch", nullptr, true); }).GetErrorCode(), 401);
  EXPECT_EQ(MigrateMessages(), (std::vector<std::string>{"Migrating the database Target...",
                                                         "The migrate of the database Target did not complete"}));
  EXPECT_EQ(TableCount(), 0) << "nothing was made";
  EXPECT_EQ(Module(u"SqlTables")->GetModuleInstanceCount(), 0);
}

TEST_F(MigrateTest, AMigrationNeedsNoOpenTransaction) {
  db_->StartTransaction(TZDBStringsList(), -1);
  const EZDBException e = EngineError([&] { db_->Migrate(u"Legacy", nullptr, true); });
  db_->Rollback();
  EXPECT_EQ(e.GetErrorCode(), 404);
  EXPECT_EQ(TableCount(), 0);
}

}  // namespace
}  // namespace zdb::localtest

#endif
