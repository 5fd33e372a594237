// The configuration statements through a real local session on a configuration in a temporary folder:
// SQL prepared in a database of the session runs CREATE, ALTER, DROP and RENAME of the configuration's
// objects, and a whole life of a database (CREATE DATABASE, CREATE TABLE, INSERT, SELECT, UPDATE,
// DELETE, DROP) runs as SQL end to end. Roles and privileges on databases and stores, publishing and
// update files, and the comparison of two catalogs run as SQL too.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_moduletext.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using localtest::EngineError;
using localtest::Rows;

// Runs configuration statements as SQL in the fixture's session and checks what they did to the
// live configuration objects, the files under dir_ and the session's event log. Run executes a
// statement, Find looks the named object up in the configuration again, and LoggedFailures reduces
// the log to function codes. DatabaseUpdatesStatementsTest builds on this with two databases of
// equal content for publishing, update files and comparison. The log grows through a test, so a
// check on it also covers the statements that ran earlier in that test, and the expected codes
// stand in the order of the failures.
class AdminStatementsTest : public localtest::OpenedSalesTest {
 protected:
  TZDBConfig& Config() { return session_->GetConfig(); }
  // T must be the class the list really holds, or a base of it, because the cast is not checked at
  // run time. A name that is not in the list gives nullptr, which the tests use to prove that an
  // object is gone.
  template <class T>
  T* Find(TZDBConfigObjects& List, StringView Name) {
    return static_cast<T*>(List.FindByName(Name, false));
  }
  // The function codes of the failures the session's log holds, oldest first, without the statement
  // execution's own entry (251) that follows each.
  std::vector<int32_t> LoggedFailures() {
    constexpr int32_t ExecuteStatementFunction = 251;
    std::vector<int32_t> codes;
    // Successful entries carry ErrorCode 0 and are skipped. The log is read from its start at each
    // call, so a second call in the same test returns the earlier failures again.
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode != 0 && event.FunctionCode != ExecuteStatementFunction) codes.push_back(event.FunctionCode);
    return codes;
  }

};

// The one-argument Run goes through the fixture, while localtest::Run and localtest::Query name
// the database they work in. Statements on the configuration take the first way, and those on the
// tables of Shop the second.
TEST_F(AdminStatementsTest, ADatabaseLivesItsWholeLifeThroughSql) {
  Run("CREATE DATABASE Shop PATH 'Shop' DESCRIPTION 'Shop floor'");
  auto* entry = Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Shop");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ToUtf8(entry->GetPath()), "Shop");
  EXPECT_FALSE(entry->GetInMemory());
  EXPECT_EQ(ToUtf8(entry->GetDescription()), "Shop floor");

  // opened is kept beside shop because CloseDatabase is called with it. shop is the same object
  // seen through its local class and is not used after the close.
  TZDBDatabaseManager* opened = session_->OpenDatabase(u"Shop", ltShared);
  auto* shop = dynamic_cast<TZDBLocalDatabaseManager*>(opened);
  ASSERT_NE(shop, nullptr);
  localtest::Run(*shop, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
  // Run returns the number of rows the statement touched: three value lists give 3, and the UPDATE
  // and DELETE by primary key below give 1.
  EXPECT_EQ(localtest::Run(*shop, "INSERT INTO Items (ID, Name) VALUES (1, 'nut'), (2, 'bolt'), (3, 'gear')"), 3);
  // A row comes back as one string with its columns joined by "|", so the ORDER BY is needed for a
  // fixed sequence to compare with.
  EXPECT_EQ(localtest::Query(*shop, "SELECT ID, Name FROM Items ORDER BY ID"), (Rows{"1|nut", "2|bolt", "3|gear"}));
  EXPECT_EQ(localtest::Run(*shop, "UPDATE Items SET Name = 'cog' WHERE ID = 3"), 1);
  EXPECT_EQ(localtest::Run(*shop, "DELETE FROM Items WHERE ID = 1"), 1);
  EXPECT_EQ(localtest::Query(*shop, "SELECT ID, Name FROM Items ORDER BY ID"), (Rows{"2|bolt", "3|cog"}));
  // The relative PATH 'Shop' is resolved against the configuration's folder, so the files lie
  // below dir_.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Shop"));
  localtest::Run(*shop, "DROP TABLE Items");
  // This failure is intended, and it is the one entry that the check of the log at the end of the
  // test expects.
  EXPECT_NE(EngineError([&] { localtest::Query(*shop, "SELECT ID FROM Items"); }).GetErrorCode(), 0);
  session_->CloseDatabase(opened);

  Run("DROP DATABASE Shop");
  EXPECT_EQ(Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Shop"), nullptr);
  // Dropping the database removed its files with its entry.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Shop") && !std::filesystem::is_empty(dir_ + "/Shop"));
  // Only the SELECT of the dropped table failed (at its preparation, 250).
  EXPECT_EQ(LoggedFailures(), std::vector<int32_t>{250});
}

// The entry is looked up again after the ALTER instead of reusing the first pointer, so the checks
// read what the list holds now.
TEST_F(AdminStatementsTest, DatabaseAlterRenameAndDropKeepContents) {
  Run("CREATE DATABASE Shop PATH 'Shop' ENCRYPTED CATALOG ATTRIBUTES 'a=1'");
  auto* entry = Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Shop");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->GetEncryptedCatalog());
  EXPECT_EQ(ToUtf8(entry->GetAttributes()), "a=1");

  // A database never opened changes only its entry.
  Run("ALTER DATABASE Shop IN MEMORY UNENCRYPTED CATALOG DESCRIPTION 'moved'");
  entry = Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Shop");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->GetInMemory());
  // IN MEMORY also clears the path that CREATE DATABASE had stored. The two go together: a
  // database in memory has no folder.
  EXPECT_EQ(ToUtf8(entry->GetPath()), "");
  EXPECT_FALSE(entry->GetEncryptedCatalog());
  EXPECT_EQ(ToUtf8(entry->GetDescription()), "moved");
  EXPECT_EQ(ToUtf8(entry->GetAttributes()), "a=1") << "an absent clause leaves the value";

  Run("RENAME DATABASE Shop TO Store2");
  EXPECT_EQ(Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Shop"), nullptr);
  ASSERT_NE(Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Store2"), nullptr);
  // The database is in memory by now and was never opened, so there are no files to look for and
  // the missing entry is what is checked.
  Run("DROP DATABASE Store2 KEEP CONTENTS");
  EXPECT_EQ(Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Store2"), nullptr);
}

TEST_F(AdminStatementsTest, UsersAndRolesAreCreatedAlteredRenamedAndDropped) {
  Run("CREATE USER Dora PASSWORD 'pw1' DESCRIPTION 'clerk' ATTRIBUTES 'x'");
  auto* user = Find<TZDBUser>(Config().GetUsers(), u"Dora");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(ToUtf8(user->GetDescription()), "clerk");
  EXPECT_EQ(ToUtf8(user->GetAttributes()), "x");
  Run("ALTER USER Dora PASSWORD 'pw2'");
  // The new password logs in.
  TZDBLocalSessionManager& other = OpenSession(u"S2");
  // No assertion follows the login. The test relies on a refused password throwing, which would
  // end the test as a failure.
  other.Login(u"Dora", u"pw2");
  other.Logout();
  // The ALTER named the password alone, so the description from CREATE USER must still be there.
  EXPECT_EQ(ToUtf8(Find<TZDBUser>(Config().GetUsers(), u"Dora")->GetDescription()), "clerk");

  Run("CREATE ROLE Clerks DESCRIPTION 'front desk'");
  ASSERT_NE(Find<TZDBRole>(Config().GetRoles(), u"Clerks"), nullptr);
  Run("ALTER ROLE Clerks DESCRIPTION 'back office'");
  EXPECT_EQ(ToUtf8(Find<TZDBRole>(Config().GetRoles(), u"Clerks")->GetDescription()), "back office");
  Run("RENAME ROLE Clerks TO Staff");
  Run("RENAME USER Dora TO Dina");
  ASSERT_NE(Find<TZDBRole>(Config().GetRoles(), u"Staff"), nullptr);
  ASSERT_NE(Find<TZDBUser>(Config().GetUsers(), u"Dina"), nullptr);
  Run("DROP ROLE Staff");
  Run("DROP USER Dina");
  EXPECT_EQ(Find<TZDBRole>(Config().GetRoles(), u"Staff"), nullptr);
  EXPECT_EQ(Find<TZDBUser>(Config().GetUsers(), u"Dina"), nullptr);
}

// A case creates the store R, compares its fields and drops it again, so that the name is free for
// the next case. The fields that come from the common head are compared with constants, the others
// with the case's own values.
TEST_F(AdminStatementsTest, StoresGetTheRemoteDefaults) {
  struct TCase {
    std::string Sql;
    int32_t Compression, Timeout;
    bool Ping;
    int32_t PingInterval;
    std::string Signature, EncryptionPassword;
    bool Encrypted;
  };
  // The part shared by the cases. None of the optional clauses is in it, so the first case, which
  // runs it alone, shows the defaults: compression 6, timeout 180, no ping and an interval of 60.
  const std::string head = "CREATE STORE R AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER Admin PASSWORD 'pw' STORE Far";
  // PING 10 is stored as 30 while PING 45 stays 45, so a short interval is raised to 30.
  // COMPRESSION 0 stays 0 and is not taken for an absent clause. ENCRYPTED WITH PASSWORD sets both
  // the flag and the password, whereas ENCRYPTION PASSWORD replaces the password and leaves the
  // flag off.
  const TCase cases[] = {
      {head, 6, 180, false, 60, "qrs_watermark", "quillframes", false},
      {head + " PING 10", 6, 180, true, 30, "qrs_watermark", "quillframes", false},
      {head + " PING 45", 6, 180, true, 45, "qrs_watermark", "quillframes", false},
      {head + " SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'k' COMPRESSION 0 TIMEOUT 30", 0, 30, false, 60, "sig", "k",
       true},
      {head + " ENCRYPTION PASSWORD 'e' COMPRESSION 9", 9, 180, false, 60, "qrs_watermark", "e", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Run(c.Sql);
    auto* store = Find<TZDBStore>(Config().GetStores(), u"R");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetStoreType(), StoreTypeRemote);
    EXPECT_EQ(ToUtf8(store->GetAddress()), "10.0.0.1");
    EXPECT_EQ(store->GetPort(), 12010);
    EXPECT_EQ(ToUtf8(store->GetUserName()), "Admin");
    EXPECT_EQ(ToUtf8(store->GetPassword()), "pw");
    EXPECT_EQ(ToUtf8(store->GetRemoteStore()), "Far");
    EXPECT_EQ(store->GetCompression(), c.Compression);
    EXPECT_EQ(store->GetTimeout(), c.Timeout);
    EXPECT_EQ(store->GetPing(), c.Ping);
    EXPECT_EQ(store->GetPingInterval(), c.PingInterval);
    EXPECT_EQ(ToUtf8(store->GetSignature()), c.Signature);
    EXPECT_EQ(ToUtf8(store->GetEncryptionPassword()), c.EncryptionPassword);
    EXPECT_EQ(store->GetEncrypted(), c.Encrypted);
    Run("DROP STORE R");
  }

  // ALTER fills the same way: the host replaces the address, the service the port.
  Run(head + " PING 40");
  // Unlike ALTER DATABASE, this statement does not keep what it leaves out. ADDRESS, PORT and PING
  // 40 are not repeated here, so the address becomes empty, the port 0, the ping is off and the
  // interval returns from 40 to 60.
  Run("ALTER STORE R AS REMOTE HOST 'db.local' SERVICE 'zdb' USER Admin PASSWORD 'pw' STORE Far");
  auto* store = Find<TZDBStore>(Config().GetStores(), u"R");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ToUtf8(store->GetAddress()), "");
  EXPECT_EQ(ToUtf8(store->GetHostName()), "db.local");
  EXPECT_EQ(store->GetPort(), 0);
  EXPECT_EQ(ToUtf8(store->GetService()), "zdb");
  EXPECT_FALSE(store->GetPing());
  EXPECT_EQ(store->GetPingInterval(), 60);

  // The folder is made beforehand, so that the local store has a place to point to and the check
  // after DROP STORE has something that must survive.
  std::filesystem::create_directory(dir_ + "/Files");
  // The same store changes its type from remote to local, keeping its name. The path is absolute
  // and is stored as it was given.
  Run("ALTER STORE R AS LOCAL PATH '" + dir_ + "/Files' DESCRIPTION 'here'");
  store = Find<TZDBStore>(Config().GetStores(), u"R");
  EXPECT_EQ(store->GetStoreType(), StoreTypeLocal);
  EXPECT_EQ(ToUtf8(store->GetPath()), dir_ + "/Files");
  EXPECT_EQ(ToUtf8(store->GetDescription()), "here");
  // The new name is also the word used in AS LOCAL, so the rename and the drop show that it is
  // accepted as a name too.
  Run("RENAME STORE R TO Local");
  Run("DROP STORE Local KEEP CONTENTS");
  // KEEP CONTENTS removes the entry and leaves the folder on disk.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Files"));
  EXPECT_EQ(Find<TZDBStore>(Config().GetStores(), u"Local"), nullptr);
}

// A case puts its schedule clause into an otherwise fixed CREATE JOB and checks how the clause is
// spread over the job's fields. The job is dropped at the end of the case so that the name can be
// used again.
TEST_F(AdminStatementsTest, JobsTakeTheirScheduleFromTheStatement) {
  struct TCase {
    std::string Schedule;
    int32_t RunType, Interval;
    std::string Days;  // "1" per set day, Monday first
    // Twelve characters in the same manner, January first: Jan and Jul give "100000100000".
    std::string Months;
    // DayNumber is set by ON DAY n, the other two by a weekday with its position in the month.
    // Fields that the schedule does not use stay 0.
    int32_t DayNumber, DayOfMonth, DayOfWeek;
  };
  // A schedule in minutes and DAILY, both without a list of days, set all seven days, while EVERY
  // 3 DAYS, the monthly forms, ONCE and AT SERVER START set none. MONTHLY ON LAST Fri stores 5
  // twice, once for LAST and once for Friday, the fifth day counted from Monday.
  const TCase cases[] = {
      {"EVERY 5 MINUTES", jrEveryMinutes, 5, "1111111", "000000000000", 0, 0, 0},
      {"EVERY 2 HOURS ON Mon, Fri", jrEveryHours, 2, "1000100", "000000000000", 0, 0, 0},
      {"EVERY 3 DAYS", jrEveryDays, 3, "0000000", "000000000000", 0, 0, 0},
      {"WEEKLY ON Sun", jrWeekly, 0, "0000001", "000000000000", 0, 0, 0},
      {"DAILY", jrDaily, 0, "1111111", "000000000000", 0, 0, 0},
      {"MONTHLY ON DAY 15 OF Jan, Jul", jrMonthly, 0, "0000000", "100000100000", 15, 0, 0},
      {"MONTHLY ON LAST Fri OF Dec", jrMonthly, 0, "0000000", "000000000001", 0, 5, 5},
      {"ONCE", jrOnce, 0, "0000000", "000000000000", 0, 0, 0},
      {"AT SERVER START", jrServerStart, 0, "0000000", "000000000000", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Schedule);
    // The clauses have a fixed place here: the schedule follows the date range and comes before
    // the time range, the category and the body.
    Run("CREATE JOB Nightly RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' " + c.Schedule +
        " BETWEEN TIME '08:00' AND TIME '17:00' CATEGORY 'night' BEGIN END DESCRIPTION 'tidy' VERSION 1.5");
    auto* job = Find<TZDBJob>(Config().GetJobs(), u"Nightly");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetRunType(), c.RunType);
    EXPECT_EQ(job->GetInterval(), c.Interval);
    std::string days, months;
    // GetDay and GetMonth count from 1, so day d lands at index d - 1 of the string. For "Mon,
    // Fri" days 1 and 5 are set, which gives "1000100".
    for (int32_t d = 1; d <= 7; ++d) days += job->GetDay(d) ? '1' : '0';
    for (int32_t m = 1; m <= 12; ++m) months += job->GetMonth(m) ? '1' : '0';
    EXPECT_EQ(days, c.Days);
    EXPECT_EQ(months, c.Months);
    EXPECT_EQ(job->GetDayNumber(), c.DayNumber);
    EXPECT_EQ(job->GetDayOfMonth(), c.DayOfMonth);
    EXPECT_EQ(job->GetDayOfWeek(), c.DayOfWeek);
    EXPECT_EQ(ToUtf8(job->GetRunUserName()), "Administrator");
    EXPECT_EQ(ToUtf8(job->GetRunCategory()), "night");
    EXPECT_EQ(ToUtf8(job->GetDescription()), "tidy");
    // A version is held as a whole number scaled by 10000, so 1.5 becomes 15000.
    EXPECT_EQ(job->GetUserVersion().Raw, 15000);
    // Dates and times are compared with each other and not with literals, which keeps the test
    // independent of how they are encoded.
    EXPECT_LT(job->GetStartDate(), job->GetEndDate());
    EXPECT_LT(job->GetStartTime(), job->GetEndTime());
    EXPECT_NE(ToUtf8(job->GetDefinitionText()).find("BEGIN END"), std::string::npos);
    Run("DROP JOB Nightly");
  }
}

TEST_F(AdminStatementsTest, JobsAreRenamedResetEnabledAndDisabled) {
  Run("CREATE JOB Nightly RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' DAILY "
      "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END");
  // ALTER JOB states the whole definition again. The job was DAILY and so had every day set;
  // HOURLY ON Tue must leave day 2 set and clear day 1.
  Run("ALTER JOB Nightly RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' HOURLY ON Tue "
      "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END");
  auto* job = Find<TZDBJob>(Config().GetJobs(), u"Nightly");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetRunType(), jrHourly);
  EXPECT_TRUE(job->GetDay(2));
  EXPECT_FALSE(job->GetDay(1));
  Run("RENAME JOB Nightly TO Hourly");
  ASSERT_NE(Find<TZDBJob>(Config().GetJobs(), u"Hourly"), nullptr);
  Run("DISABLE JOB Hourly");
  // Whether a job is enabled is asked of the session by the job's name, not read from the job
  // object.
  EXPECT_FALSE(session_->JobEnabled(u"Hourly"));
  Run("ENABLE JOB Hourly");
  EXPECT_TRUE(session_->JobEnabled(u"Hourly"));
  // The form without a name covers Hourly as well. The job was enabled just before, so the false
  // below can come from this statement alone.
  Run("DISABLE JOBS");
  EXPECT_FALSE(session_->JobEnabled(u"Hourly"));
  // The value is planted directly in the object, because no job runs in this test. Without it the
  // 0 after RESET JOB would prove nothing.
  Find<TZDBJob>(Config().GetJobs(), u"Hourly")->SetLastRun(12345);
  Run("RESET JOB Hourly");
  EXPECT_EQ(Find<TZDBJob>(Config().GetJobs(), u"Hourly")->GetLastRun(), 0);
  Run("DROP JOB Hourly");
  EXPECT_EQ(Find<TZDBJob>(Config().GetJobs(), u"Hourly"), nullptr);
}

// The cases fail in two ways: a CREATE refers to a module file, module or user that does not
// exist, or a DROP or RENAME names an object that does not exist. Both must report the missing
// name and be logged under the code of the statement itself.
TEST_F(AdminStatementsTest, AFailedFillCancelsTheUpdateAndIsLoggedUnderTheStatementsCode) {
  struct TCase {
    std::string Sql;
    int32_t FunctionCode;
    std::string Message;  // a part of the error text
  };
  const TCase cases[] = {
      {"CREATE MODULE Lib PATH 'nowhere.so'", 20, "nowhere.so"},
      {"CREATE TEXT FILTER Plain TYPE 'text/plain' MODULE Missing", 100, "Missing"},
      {"CREATE WORD GENERATOR Words MODULE Missing", 110, "Missing"},
      {"CREATE MIGRATOR Mig MODULE Missing", 114, "Missing"},
      {"CREATE JOB J RUN AS Nobody FROM DATE '2026-01-01' TO DATE '2026-01-02' ONCE "
       "BETWEEN TIME '00:00' AND TIME '01:00' BEGIN END",
       90, "Nobody"},
      {"DROP USER Nobody", 62, "Nobody"},
      {"RENAME DATABASE Nowhere TO Somewhere", 35, "Nowhere"},
  };
  std::vector<int32_t> expected;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // EngineError runs the statement and hands back the exception it threw, so the message can be
    // searched for the name.
    const EZDBException error = EngineError([&] { Run(c.Sql); });
    EXPECT_NE(ToUtf8(error.GetErrorMsg()).find(c.Message), std::string::npos) << ToUtf8(error.GetErrorMsg());
    // The codes are gathered in the order of the cases and compared once after the loop, because
    // the log holds the failures of the earlier cases as well. Here that makes 20, 100, 110, 114,
    // 90, 62, 35.
    expected.push_back(c.FunctionCode);
  }
  EXPECT_EQ(LoggedFailures(), expected);
  // A CREATE that failed while its object was being filled must not leave that object in its list.
  EXPECT_EQ(Find<TZDBModule>(Config().GetModules(), u"Lib"), nullptr);
  EXPECT_EQ(Find<TZDBTextFilter>(Config().GetTextFilters(), u"Plain"), nullptr);
  EXPECT_EQ(Find<TZDBJob>(Config().GetJobs(), u"J"), nullptr);
  // The abandoned updates left the configuration free for the next one.
  Run("CREATE ROLE Later");
  EXPECT_NE(Find<TZDBRole>(Config().GetRoles(), u"Later"), nullptr);
}

TEST_F(AdminStatementsTest, OnlyAnAdministratorChangesTheConfiguration) {
  // The last argument makes Clerk an ordinary user. The logout and login then change the user of
  // session_ itself, so that Run executes as Clerk from here on.
  AddUser(*session_, u"Clerk", u"pw", false);
  session_->Logout();
  session_->Login(u"Clerk", u"pw");
  for (const std::string sql : {"CREATE USER Eve PASSWORD 'x'", "CREATE DATABASE Mine PATH 'Mine'",
                                "CREATE STORE S AS LOCAL PATH 'S'", "DROP USER Administrator"}) {
    SCOPED_TRACE(sql);
    // The exact code matters: a statement refused for another reason, such as a bad path, would
    // not show that the rights were checked.
    EXPECT_EQ(EngineError([&] { Run(sql); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  }
  EXPECT_EQ(Find<TZDBUser>(Config().GetUsers(), u"Eve"), nullptr);
  EXPECT_EQ(Find<TZDBDatabaseContainer>(Config().GetDatabases(), u"Mine"), nullptr);
}

TEST_F(AdminStatementsTest, SessionSettingsAndServerSessionStatements) {
  Run("SET INFORMATION COLLATE TO ANSI");
  EXPECT_EQ(ToUtf8(session_->GetInformationCollation()), "ANSI");
  // With nothing after TO the setting is cleared, which reads back as an empty string.
  Run("SET INFORMATION COLLATE TO");
  EXPECT_EQ(ToUtf8(session_->GetInformationCollation()), "");
  // A local session serves no clients: both succeed and change nothing.
  Run("DISCONNECT SERVER SESSION 5");
  Run("REMOVE SERVER SESSION 5");
  Run("RESET SERVER SESSION STATISTICS 99");
  EXPECT_NE(EngineError([&] { Run("SET MIGRATOR TO Missing"); }).GetErrorCode(), 0);
  // The list holds the failed SET MIGRATOR and nothing else, which also shows that the three
  // server session statements above logged no failure.
  EXPECT_EQ(LoggedFailures(), (std::vector<int32_t>{50}));
}

TEST_F(AdminStatementsTest, BackupAndRestoreRunAsSqlAndLogWhatTheyDid) {
  // The folder has to exist for the store Backups, which takes the files of the backup.
  std::filesystem::create_directory(dir_ + "/Backups");
  Run("CREATE STORE Backups AS LOCAL PATH '" + dir_ + "/Backups'");
  Run("CREATE DATABASE Shop PATH 'Shop'");
  TZDBDatabaseManager* opened = session_->OpenDatabase(u"Shop", ltShared);
  auto* shop = dynamic_cast<TZDBLocalDatabaseManager*>(opened);
  ASSERT_NE(shop, nullptr);
  localtest::Run(*shop, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
  localtest::Run(*shop, "INSERT INTO Items (ID, Name) VALUES (1, 'nut'), (2, 'bolt')");
  session_->CloseDatabase(opened);

  // Without COMPRESSION and TABLES: level 6 and all tables, as the event says.
  Run("BACKUP DATABASE Shop AS Nightly TO STORE Backups INCLUDE CATALOG");
  opened = session_->OpenDatabase(u"Shop", ltShared);
  shop = dynamic_cast<TZDBLocalDatabaseManager*>(opened);
  // This change comes after the backup, so a restore that did nothing would be noticed: the row
  // 1|nut can return only from the backup.
  localtest::Run(*shop, "DELETE FROM Items WHERE ID = 1");
  session_->CloseDatabase(opened);
  Run("RESTORE DATABASE Shop FROM Nightly IN STORE Backups INCLUDE CATALOG");
  // The database is opened anew after the restore, so the query does not read through a manager
  // from before it.
  opened = session_->OpenDatabase(u"Shop", ltShared);
  shop = dynamic_cast<TZDBLocalDatabaseManager*>(opened);
  EXPECT_EQ(localtest::Query(*shop, "SELECT ID, Name FROM Items ORDER BY ID"), (Rows{"1|nut", "2|bolt"}));
  session_->CloseDatabase(opened);

  std::vector<std::string> done;
  // Keeps the successes of the backup (51) and the restore (53), in the order of the log. The
  // statement execution's own entries have another code and drop out here.
  for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
    if (event.ErrorCode == 0 && (event.FunctionCode == 51 || event.FunctionCode == 53))
      done.push_back(std::to_string(event.FunctionCode) + " " + event.Description);
  // The description was not given and is therefore empty, which leaves two spaces in a row after
  // "Description:".
  EXPECT_EQ(done, (std::vector<std::string>{
                      "51 Database: Shop Backup Name: Nightly Destination: Backups Tables: All Tables Description:  "
                      "Compression: 6 Catalog Included: Yes Published Updates Excluded: No",
                      "53 Database: Shop Backup Name: Nightly Destination: Backups Tables: All Tables Catalog "
                      "Included: Yes Published Tables Reset: No"}));

  // A failure is logged under the statement's code (after the session's own entry for the store it
  // could not open, 38) and writes no event of success.
  EXPECT_NE(EngineError([&] { Run("BACKUP DATABASE Shop AS Other TO STORE Missing TABLES Items COMPRESSION 9"); })
                .GetErrorCode(),
            0);
  EXPECT_EQ(LoggedFailures(), (std::vector<int32_t>{38, 51}));
  int32_t successes = 0;
  for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
    if (event.ErrorCode == 0 && event.FunctionCode == 51) ++successes;
  // The 1 is the backup named Nightly. The failed one has an entry under 51 too, but with an error
  // code, so it is not counted.
  EXPECT_EQ(successes, 1);
}

// ---- roles and privileges on databases and stores -----------------------------------------------------

TEST_F(AdminStatementsTest, RolesAndPrivilegesOnDatabasesAndStoresAreGrantedAndRevokedThroughSql) {
  std::filesystem::create_directory(dir_ + "/Archive");
  Run("CREATE USER Clerk PASSWORD 'pw'");
  Run("CREATE USER Ann PASSWORD 'pw'");
  Run("CREATE ROLE Staff");
  Run("CREATE ROLE Auditors");
  Run("CREATE STORE Archive AS LOCAL PATH '" + dir_ + "/Archive'");
  // These helpers search the configuration at each call, so no pointer is kept across the GRANT
  // and REVOKE statements that change it.
  auto user = [&](StringView Name) { return Find<TZDBUser>(Config().GetUsers(), Name); };
  auto role = [&](StringView Name) { return Find<TZDBRole>(Config().GetRoles(), Name); };
  // Databases and stores are both taken as TZDBPrivilegedConfigObject here, since CheckPrivilege
  // is what the test needs from either.
  auto sales = [&] { return Find<TZDBPrivilegedConfigObject>(Config().GetDatabases(), u"Sales"); };
  auto archive = [&] { return Find<TZDBPrivilegedConfigObject>(Config().GetStores(), u"Archive"); };

  // Roles the outer loop, users the inner one: every pair is granted.
  Run("GRANT Staff, Auditors TO Clerk, Ann");
  for (StringView u : {u"Clerk", u"Ann"})
    for (StringView r : {u"Staff", u"Auditors"}) {
      SCOPED_TRACE(ToUtf8(String(u)) + " " + ToUtf8(String(r)));
      // Two roles for two users make four pairs, and the trace names the pair that is missing.
      EXPECT_TRUE(user(u)->HasBeenGrantedRole(role(r)));
    }

  // A privilege given to the role reaches its members, and only while they are members.
  Run("GRANT DROP, BACKUP ON DATABASE Sales TO Staff");
  Run("GRANT RESTORE ON STORE Archive TO Auditors");
  EXPECT_TRUE(sales()->CheckPrivilege(user(u"Clerk"), PrivilegeDrop));
  EXPECT_TRUE(sales()->CheckPrivilege(user(u"Clerk"), PrivilegeBackup));
  EXPECT_TRUE(archive()->CheckPrivilege(user(u"Ann"), PrivilegeRestore));
  // Auditors were given RESTORE on the store and no more, so membership must not bring DROP with
  // it.
  EXPECT_FALSE(archive()->CheckPrivilege(user(u"Ann"), PrivilegeDrop));
  Run("REVOKE Staff FROM Clerk");
  EXPECT_FALSE(user(u"Clerk")->HasBeenGrantedRole(role(u"Staff")));
  EXPECT_FALSE(sales()->CheckPrivilege(user(u"Clerk"), PrivilegeDrop));
  // The privilege belongs to the role and was not touched. Taking the role from Clerk must leave
  // the other members as they were.
  EXPECT_TRUE(sales()->CheckPrivilege(user(u"Ann"), PrivilegeDrop)) << "Ann is still one of the Staff";
  Run("REVOKE RESTORE ON STORE Archive FROM Auditors");
  EXPECT_FALSE(archive()->CheckPrivilege(user(u"Ann"), PrivilegeRestore));

  // ALL PRIVILEGES straight to a user, and back.
  Run("GRANT ALL PRIVILEGES ON STORE Archive TO Clerk");
  EXPECT_TRUE(archive()->CheckPrivilege(user(u"Clerk"), PrivilegeDrop));
  Run("REVOKE ALL PRIVILEGES ON STORE Archive FROM Clerk");
  EXPECT_FALSE(archive()->CheckPrivilege(user(u"Clerk"), PrivilegeDrop));

  // Failures are logged under the statement's code: 80 and 81 for privileges, 82 and 83 for roles.
  for (const std::string sql : {"GRANT SELECT ON DATABASE Missing TO Clerk", "REVOKE DROP ON STORE Missing FROM Ann",
                                "GRANT Staff TO Nobody", "REVOKE Nobody FROM Ann"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(EngineError([&] { Run(sql); }).GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
  }
  // The whole log is compared, so this also shows that the grants and revokes further up failed
  // nowhere.
  EXPECT_EQ(LoggedFailures(), (std::vector<int32_t>{80, 81, 82, 83}));
}

TEST_F(AdminStatementsTest, TheAdministratorsRoleGrantedBySqlGivesItsRightsAtTheNextLogin) {
  Run("CREATE USER Clerk PASSWORD 'pw'");
  // The session of the administrator gives the role. Clerk has to log in afterwards, because the
  // rights are settled at the login.
  Run("GRANT Administrators TO Clerk");
  session_->Logout();
  session_->Login(u"Clerk", u"pw");
  // Creating a role needs an administrator, so its success shows that Clerk now has those rights.
  Run("CREATE ROLE Staff");
  EXPECT_NE(Find<TZDBRole>(Config().GetRoles(), u"Staff"), nullptr);
  // Taking the role away takes the rights from the next login on.
  Run("REVOKE Administrators FROM Clerk");
  session_->Logout();
  session_->Login(u"Clerk", u"pw");
  // The second statement is Clerk trying to take the role back for himself, which must be refused
  // like the others.
  for (const std::string sql : {"CREATE ROLE Later", "GRANT Administrators TO Clerk",
                                "GRANT ALL PRIVILEGES ON DATABASE Sales TO Clerk"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(EngineError([&] { Run(sql); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  }
  EXPECT_EQ(Find<TZDBRole>(Config().GetRoles(), u"Later"), nullptr);
}

// ---- publishing, update files and comparison ----------------------------------------------------------

class DatabaseUpdatesStatementsTest : public AdminStatementsTest {
 protected:
  // The base class comes first because it provides session_, dir_ and Run. Shop and Copy get the
  // same table and the same three rows, so that changes saved from one fit the other.
  void SetUp() override {
    AdminStatementsTest::SetUp();
    std::filesystem::create_directory(dir_ + "/Upd");
    Run("CREATE STORE Updates AS LOCAL PATH '" + dir_ + "/Upd'");
    for (const char* name : {"Shop", "Copy"}) {
      Run(std::string("CREATE DATABASE ") + name + " PATH '" + name + "'");
      TZDBDatabaseManager* opened = session_->OpenDatabase(FromUtf8(name), ltShared);
      // Stored before the cast is checked: if the assertion ends SetUp early, TearDown still runs
      // and closes this database.
      opened_dbs_.push_back(opened);
      auto* db = dynamic_cast<TZDBLocalDatabaseManager*>(opened);
      ASSERT_NE(db, nullptr);
      localtest::Run(*db, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
      localtest::Run(*db, "INSERT INTO Items (ID, Name) VALUES (1, 'nut'), (2, 'bolt'), (3, 'gear')");
    }
    // The positions follow the order of the names in the loop: 0 is Shop, 1 is Copy.
    shop_ = dynamic_cast<TZDBLocalDatabaseManager*>(opened_dbs_[0]);
    copy_ = dynamic_cast<TZDBLocalDatabaseManager*>(opened_dbs_[1]);
  }
  // The databases are closed while the session still exists, so this has to come before the base
  // class's TearDown.
  void TearDown() override {
    for (TZDBDatabaseManager*& opened : opened_dbs_) session_->CloseDatabase(opened);
    AdminStatementsTest::TearDown();
  }
  // The information events of success with the given codes, as "code text".
  std::vector<std::string> Done(std::initializer_list<int32_t> Codes) {
    // The events come in the order of the log. The order in which the codes are passed has no
    // influence.
    std::vector<std::string> done;
    for (const localtest::TReadEvent& event : localtest::ReadEvents(*session_))
      if (event.ErrorCode == 0 && std::find(Codes.begin(), Codes.end(), event.FunctionCode) != Codes.end())
        done.push_back(std::to_string(event.FunctionCode) + " " + event.Description);
    return done;
  }

  // Counts the regular files directly in the folder of the store Updates, leaving out subfolders
  // and what is in them.
  int32_t UpdateFiles() const {
    int32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/Upd")) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  // Keeps the pointers as OpenDatabase returned them, for closing in TearDown; shop_ and copy_
  // point to the same objects and must not be closed separately.
  std::vector<TZDBDatabaseManager*> opened_dbs_;
  TZDBLocalDatabaseManager* shop_ = nullptr;
  TZDBLocalDatabaseManager* copy_ = nullptr;
};

TEST_F(DatabaseUpdatesStatementsTest, PublishedChangesAreSavedAndLoadedIntoASecondDatabase) {
  // Publishing comes before the changes, since the saved file is to hold what happened to the
  // tables after it.
  Run("PUBLISH DATABASE Shop");
  localtest::Run(*shop_, "INSERT INTO Items (ID, Name) VALUES (4, 'cog')");
  localtest::Run(*shop_, "UPDATE Items SET Name = 'screw' WHERE ID = 2");
  localtest::Run(*shop_, "DELETE FROM Items WHERE ID = 1");
  Run("SAVE UPDATES FOR DATABASE Shop AS Batch1 TO STORE Updates DESCRIPTION 'first' COMPRESSION 3");
  EXPECT_EQ(UpdateFiles(), 1);
  // Copy still has rows 1 to 3. Loading inserts 4, renames 2 and deletes 1, which leaves 2|screw,
  // 3|gear and 4|cog, the same as in Shop.
  Run("LOAD UPDATES FOR DATABASE Copy FROM Batch1 IN STORE Updates");
  const Rows expected{"2|screw", "3|gear", "4|cog"};
  EXPECT_EQ(localtest::Query(*shop_, "SELECT ID, Name FROM Items ORDER BY ID"), expected);
  EXPECT_EQ(localtest::Query(*copy_, "SELECT ID, Name FROM Items ORDER BY ID"), expected);

  // The saved changes are gone from the published tables: IF NOT EMPTY then writes no file.
  Run("SAVE UPDATES FOR DATABASE Shop AS Batch2 TO STORE Updates TABLES Items IF NOT EMPTY");
  EXPECT_EQ(UpdateFiles(), 1);
  Run("UNPUBLISH DATABASE Shop TABLES Items");

  // The second save has its event although it wrote no file. It also shows the values for absent
  // clauses, compression 6 and an empty description, and a TABLES clause appears as the names
  // given instead of "All Tables".
  EXPECT_EQ(Done({55, 56, 57, 59}),
            (std::vector<std::string>{
                "55 Database: Shop Tables: All Tables",
                "57 Database: Shop Updates Name: Batch1 Destination: Updates Tables: All Tables Description: first "
                "Compression: 3",
                "59 Database: Copy Updates Name: Batch1 Destination: Updates Tables: All Tables",
                "57 Database: Shop Updates Name: Batch2 Destination: Updates Tables: Items Description:  "
                "Compression: 6",
                "56 Database: Shop Tables: Items"}));
  EXPECT_EQ(LoggedFailures(), std::vector<int32_t>{});
}

TEST_F(DatabaseUpdatesStatementsTest, FailuresAreLoggedUnderTheStatementsCodeAndChangeNothing) {
  const Rows before = localtest::Query(*copy_, "SELECT ID, Name FROM Items ORDER BY ID");
  // One statement for each of the five codes checked below, in the same order: 55, 56, 57, 59, 36.
  const std::vector<std::string> failing = {
      "PUBLISH DATABASE Missing",
      "UNPUBLISH DATABASE Configuration",
      "SAVE UPDATES FOR DATABASE Shop AS B TO STORE Missing",
      "LOAD UPDATES FOR DATABASE Copy FROM NoSuchFile IN STORE Updates",
      "COMPARE DATABASE Shop TO Missing",
  };
  for (const std::string& sql : failing) {
    SCOPED_TRACE(sql);
    EXPECT_NE(EngineError([&] { Run(sql); }).GetErrorCode(), 0);
  }
  std::vector<int32_t> codes = LoggedFailures();
  // Only the statements' own codes, in order (a session command may log its own entry before them).
  codes.erase(std::remove_if(codes.begin(), codes.end(),
                             [](int32_t Code) { return Code != 55 && Code != 56 && Code != 57 && Code != 59 && Code != 36; }),
              codes.end());
  EXPECT_EQ(codes, (std::vector<int32_t>{55, 56, 57, 59, 36}));
  EXPECT_EQ(Done({55, 56, 57, 59}), std::vector<std::string>{});
  // The failed load was aimed at Copy, so its rows are compared with those read before the loop.
  EXPECT_EQ(localtest::Query(*copy_, "SELECT ID, Name FROM Items ORDER BY ID"), before);
}

// The statements a comparison left in Database's schema-difference table, split at their terminator
// (at the end of a line; the last statement of a text may go without it), and how many terminators
// were found.
std::vector<std::string> DifferenceStatements(TZDBLocalDatabaseManager& Database, char Terminator,
                                              int32_t* Terminators = nullptr) {
  std::vector<std::string> statements;
  for (const std::string& text : localtest::Query(Database, "SELECT AlterSQL FROM Information.SchemaDifference")) {
    std::string statement;
    // The loop goes one step past the last character, so that a final statement without a
    // terminator is still taken.
    for (size_t i = 0; i <= text.size(); ++i) {
      // A terminator counts only at the end of a line or of the text, so the same character inside
      // a statement stays part of it. With ';' the text "A;\nB" gives "A" and "\nB" and one
      // terminator; the line break stays at the front of the second piece.
      const bool ends = i == text.size() || (text[i] == Terminator && (i + 1 == text.size() || text[i + 1] == '\r' ||
                                                                        text[i + 1] == '\n'));
      if (!ends) {
        statement += text[i];
        continue;
      }
      // What is left after the last terminator is often just a line break; such blank pieces are
      // not statements.
      if (statement.find_first_not_of(" \r\n") != std::string::npos) statements.push_back(statement);
      // The end of the text is no terminator and is not counted. The number is added to the
      // caller's variable, which therefore has to start at 0.
      if (i < text.size() && Terminators != nullptr) ++*Terminators;
      statement.clear();
    }
  }
  return statements;
}

TEST_F(DatabaseUpdatesStatementsTest, CompareGivesTheStatementsThatMakeTheCatalogsAlike) {
  // Shop gets a table with a foreign key and an index that Copy lacks, so the comparison has
  // several kinds of objects to produce statements for.
  localtest::Run(*shop_, "CREATE TABLE Parts (ID INTEGER PRIMARY KEY, ItemID INTEGER, FOREIGN KEY (ItemID) REFERENCES Items (ID))");
  localtest::Run(*shop_, "CREATE INDEX ByName ON Items (Name)");

  // Without STATEMENT TERM CHAR every statement ends with "!".
  Run("COMPARE DATABASE Copy TO Shop");
  int32_t terminators = 0;
  // The differences are read from Copy, the database named first, and they are the statements that
  // bring it to the state of Shop.
  const std::vector<std::string> statements = DifferenceStatements(*copy_, '!', &terminators);
  ASSERT_FALSE(statements.empty());
  EXPECT_GT(terminators, 0);
  // Another terminator ends the same statements.
  Run("COMPARE DATABASE Copy TO Shop STATEMENT TERM CHAR ';'");
  int32_t others = 0;
  // Equal lists also show that the second comparison replaced the earlier differences and did not
  // add to them.
  EXPECT_EQ(DifferenceStatements(*copy_, ';', &others), statements);
  EXPECT_EQ(others, terminators);

  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    // The statements run in the order they were listed and without their terminator, since each is
    // prepared on its own.
    localtest::Run(*copy_, statement);
  }
  Run("COMPARE DATABASE Copy TO Shop");
  EXPECT_EQ(localtest::Query(*copy_, "SELECT AlterSQL FROM Information.SchemaDifference"), Rows{});
  // The new table is put to use: item 3 exists in Copy, so the row satisfies the foreign key that
  // came over with the table.
  localtest::Run(*copy_, "INSERT INTO Parts (ID, ItemID) VALUES (1, 3)");
  EXPECT_EQ(localtest::Query(*copy_, "SELECT ID, ItemID FROM Parts"), Rows{"1|3"});
  // A comparison writes no event of success.
  EXPECT_EQ(Done({36}), std::vector<std::string>{});
}

}  // namespace
}  // namespace zdb
