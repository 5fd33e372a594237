// Status messages of the session's commands, as a table of (procedure, state, entries) -> exact text,
// sent through a real open session and caught by its status-message event.

#include <functional>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/foundation/zdbstring.h"
#include "tests/engine/foundation/foundation_test_util.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

// Catalog entries (tables, statements, routines) need a whole catalog; their texts depend only on
// the type name and name, which this entry carries.
class TNamedEntry : public TZDBConfigObject {
 public:
  // The base gets a null pointer where the fixture's other entries pass the session's
  // configuration, so this entry belongs to no configuration. An empty name is allowed: statement_
  // and procedure_ have one.
  TNamedEntry(const char16_t* TypeName, const char16_t* Name) : TZDBConfigObject(nullptr), FTypeName(TypeName) {
    SetName(Name);
  }
  // The text goes into the message as it stands, after "the", and may be several words: "temporary
  // table" with the name "Scratch" gives "Creating the temporary table Scratch...".
  String GetTypeName() const override { return FTypeName; }

 private:
  // Owned copy, so the entry does not depend on the string it was built from.
  String FTypeName;
};

// Opens one session without a login, puts a collecting handler on its status-message event and
// holds a named entry of each kind the message procedures take. A test calls the procedures
// through Sent() and compares the texts that came back.
class StatusMessageTest : public LocalSessionTest {
 protected:
  // The order matters: the base's set-up comes before OpenSession, and the session must be open
  // before its configuration can be handed to the entries below.
  void SetUp() override {
    LocalSessionTest::SetUp();
    session_ = &OpenSession();
    // Texts are kept as UTF-8, so that the tests can compare them with plain string literals. The
    // handler writes to this fixture's sent_, which therefore has to outlive the session's last
    // message.
    session_->OnStatusMessage = [this](const String& Text) { sent_.push_back(Utf8(Text)); };
    config_ = &session_->GetConfig();
    // The entries are made with the session's configuration but are owned by the fixture. The
    // messages use their names and type names, so nothing else about them is filled in.
    database_ = std::make_unique<TZDBDatabaseContainer>(config_);
    database_->SetName(u"DB1");
    target_ = std::make_unique<TZDBDatabaseContainer>(config_);
    target_->SetName(u"DB2");
    store_ = std::make_unique<TZDBStore>(config_);
    store_->SetName(u"Backups");
    user_ = std::make_unique<TZDBUser>(config_);
    user_->SetName(u"Ann");
    role_ = std::make_unique<TZDBRole>(config_);
    role_->SetName(u"Clerks");
  }
  // The entries were built on the session's configuration, so they are released before the base's
  // clean-up runs. Left to the member destructors they would live on until after TearDown. The
  // order is the reverse of their creation.
  void TearDown() override {
    role_.reset();
    user_.reset();
    store_.reset();
    target_.reset();
    database_.reset();
    LocalSessionTest::TearDown();
  }

  // What one call sent.
  std::vector<std::string> Sent(const std::function<void(TZDBLocalSessionManager&)>& Call) {
    // Emptying the list first keeps out what SetUp or an earlier call sent. Several procedures
    // called inside one Call add up in the order they were sent, which the rename test relies on.
    sent_.clear();
    Call(*session_);
    return sent_;
  }

  // Borrowed: the fixture does not delete the session. It is set in SetUp, as is config_, which
  // points into it.
  TZDBLocalSessionManager* session_ = nullptr;
  TZDBConfig* config_ = nullptr;
  std::vector<std::string> sent_;
  std::unique_ptr<TZDBDatabaseContainer> database_;
  std::unique_ptr<TZDBDatabaseContainer> target_;
  std::unique_ptr<TZDBStore> store_;
  std::unique_ptr<TZDBUser> user_;
  std::unique_ptr<TZDBRole> role_;
  // These entries need no configuration, so they are built with the fixture itself, while the
  // pointers above wait for SetUp to open the session.
  TNamedEntry table_{u"table", u"T1"};
  TNamedEntry temporary_{u"temporary table", u"Scratch"};
  // With an empty name the message has no gap after the type name: "Executing the statement...",
  // not "Executing the statement ...".
  TNamedEntry statement_{u"statement", u""};
  // The routine's name is part of the type name here, which gives "The Orders procedure was
  // executed successfully" with the name before the word "procedure".
  TNamedEntry procedure_{u"Orders procedure", u""};
};

// The first argument of the procedures with states picks the form of the text: 0 announces the
// work, 1 says that it did not complete and 2 that it succeeded. The reset, enabled, disabled and
// setting messages take no state, as they have a single text.
TEST_F(StatusMessageTest, TextsOfEveryProcedureAndState) {
  using S = TZDBLocalSessionManager;
  struct TCase {
    const char* Label;
    // The call is stored and run later in the loop, with the session handed in by Sent().
    std::function<void(S&)> Call;
    const char* Text;
  };
  TZDBDatabaseContainer& db = *database_;
  TZDBDatabaseContainer& db2 = *target_;
  TZDBStore& store = *store_;
  TZDBUser& user = *user_;
  TZDBRole& role = *role_;
  TNamedEntry& table = table_;
  // A detail shows in state 0 alone. GrantRoleStatusMessage takes the user first, though the text
  // names the role first. For ExecutionStatusMessage the flag after the entry turns on the
  // statistics: 1500 milliseconds read "1.5 seconds", 2000 read "2" without decimals, 12345 read
  // "12.345". With that flag false the row count is dropped too, even if its own flag is true. In
  // state 1 the time follows the row count, or without one reads "was stopped at".
  const std::vector<TCase> cases = {
      {"create 0", [&](S& s) { s.CreateStatusMessage(0, db); }, "Creating the database DB1..."},
      {"create 1", [&](S& s) { s.CreateStatusMessage(1, db); }, "The creation of the database DB1 did not complete"},
      {"create 2", [&](S& s) { s.CreateStatusMessage(2, db); }, "The database DB1 was created successfully"},
      {"create temp", [&](S& s) { s.CreateStatusMessage(0, temporary_); }, "Creating the temporary table Scratch..."},
      {"alter 0 detail", [&](S& s) { s.AlterStatusMessage(0, table, u"D"); }, "Altering the table T1 - D..."},
      {"alter 0 plain", [&](S& s) { s.AlterStatusMessage(0, table); }, "Altering the table T1..."},
      {"alter 1 detail", [&](S& s) { s.AlterStatusMessage(1, table, u"D"); },
       "The alteration of the table T1 did not complete"},
      {"alter 2 detail", [&](S& s) { s.AlterStatusMessage(2, table, u"D"); }, "The table T1 was altered successfully"},
      {"drop 1", [&](S& s) { s.DropStatusMessage(1, user); }, "The drop of the user Ann did not complete"},
      {"drop 2", [&](S& s) { s.DropStatusMessage(2, role); }, "The role Clerks was dropped successfully"},
      {"rename 0", [&](S& s) { s.RenameStatusMessage(0, store); }, "Renaming the store Backups..."},
      {"empty 1", [&](S& s) { s.EmptyStatusMessage(1, table); }, "The empty of the table T1 did not complete"},
      {"verify 0 detail", [&](S& s) { s.VerifyStatusMessage(0, table, u"Verifying rows"); },
       "Verifying the table T1 - Verifying rows..."},
      {"verify 2 detail", [&](S& s) { s.VerifyStatusMessage(2, table, u"Verifying rows"); },
       "The table T1 was verified successfully"},
      {"optimize 1", [&](S& s) { s.OptimizeStatusMessage(1, table); },
       "The optimization of the table T1 did not complete"},
      {"import 2", [&](S& s) { s.ImportStatusMessage(2, table); }, "The table T1 was imported successfully"},
      {"export 0", [&](S& s) { s.ExportStatusMessage(0, table); }, "Exporting the table T1..."},
      {"backup 0", [&](S& s) { s.BackupStatusMessage(0, db); }, "Backing up the database DB1..."},
      {"backup 1", [&](S& s) { s.BackupStatusMessage(1, db); }, "The back up of the database DB1 did not complete"},
      {"backup 2", [&](S& s) { s.BackupStatusMessage(2, db); }, "The database DB1 was backed up successfully"},
      {"restore 1", [&](S& s) { s.RestoreStatusMessage(1, db); }, "The restore of the database DB1 did not complete"},
      {"migrate 2", [&](S& s) { s.MigrateStatusMessage(2, db); }, "The database DB1 was migrated successfully"},
      {"publish 0", [&](S& s) { s.PublishStatusMessage(0, db); }, "Publishing the database DB1..."},
      {"unpublish 1", [&](S& s) { s.UnpublishStatusMessage(1, db); },
       "The unpublish of the database DB1 did not complete"},
      {"save updates 0", [&](S& s) { s.SaveUpdatesStatusMessage(0, db); }, "Saving updates for the database DB1..."},
      {"save updates 1", [&](S& s) { s.SaveUpdatesStatusMessage(1, db); },
       "The updates save of the database DB1 did not complete"},
      {"load updates 2", [&](S& s) { s.LoadUpdatesStatusMessage(2, db); }, "The database DB1 was loaded successfully"},
      {"compare 0", [&](S& s) { s.CompareStatusMessage(0, db, db2); }, "Comparing the database DB1 to the database DB2..."},
      {"compare 1", [&](S& s) { s.CompareStatusMessage(1, db, db2); },
       "The comparison of the database DB1 to the database DB2 did not complete"},
      {"compare 2", [&](S& s) { s.CompareStatusMessage(2, db, db2); },
       "The database DB1 was compared successfully to the database DB2"},
      {"copy file 0", [&](S& s) { s.CopyFileStatusMessage(0, store, u"a.bkp"); },
       "Copying the file a.bkp in the store Backups..."},
      {"rename file 1", [&](S& s) { s.RenameFileStatusMessage(1, store, u"a.bkp"); },
       "The rename of the file a.bkp in the store Backups did not complete"},
      {"delete file 1", [&](S& s) { s.DeleteFileStatusMessage(1, store, u"a.bkp"); },
       "The deletion of the file a.bkp in the store Backups did not complete"},
      {"delete file 2", [&](S& s) { s.DeleteFileStatusMessage(2, store, u"a.bkp"); },
       "The file a.bkp in the store Backups was deleted successfully"},
      {"grant privilege 0", [&](S& s) { s.GrantPrivilegeStatusMessage(0, db, u"Select"); },
       "Granting the privilege Select on the database DB1..."},
      {"grant privilege 2", [&](S& s) { s.GrantPrivilegeStatusMessage(2, db, u"Select"); },
       "The privilege Select was granted successfully on the database DB1"},
      {"revoke privilege 1", [&](S& s) { s.RevokePrivilegeStatusMessage(1, db, u"Drop"); },
       "The revoke of the privilege Drop on the database DB1 did not complete"},
      {"grant role 0", [&](S& s) { s.GrantRoleStatusMessage(0, user, role); },
       "Granting the role Clerks on the user Ann..."},
      {"grant role 2", [&](S& s) { s.GrantRoleStatusMessage(2, user, role); },
       "The role Clerks was granted successfully on the user Ann"},
      {"revoke role 1", [&](S& s) { s.RevokeRoleStatusMessage(1, user, role); },
       "The revoke of the role Clerks on the user Ann did not complete"},
      {"reset", [&](S& s) { s.ResetStatusMessage(table); }, "The table T1 was reset successfully"},
      {"enabled", [&](S& s) { s.EnabledStatusMessage(table); }, "The table T1 was enabled successfully"},
      {"disabled", [&](S& s) { s.DisabledStatusMessage(table); }, "The table T1 was disabled successfully"},
      {"setting", [&](S& s) { s.SettingStatusMessage(u"backups store"); },
       "The backups store setting was set successfully"},
      {"execute 0", [&](S& s) { s.ExecutionStatusMessage(0, statement_, true, 1500, true, 3); },
       "Executing the statement..."},
      {"execute 2 rows", [&](S& s) { s.ExecutionStatusMessage(2, statement_, true, 1500, true, 3); },
       "The statement was executed successfully, 3 rows were affected in 1.5 seconds"},
      {"execute 2 no rows", [&](S& s) { s.ExecutionStatusMessage(2, procedure_, true, 250, false, 0); },
       "The Orders procedure was executed successfully in 0.25 seconds"},
      {"execute 2 plain", [&](S& s) { s.ExecutionStatusMessage(2, statement_, false, 1500, true, 3); },
       "The statement was executed successfully"},
      {"execute 1 rows", [&](S& s) { s.ExecutionStatusMessage(1, statement_, true, 2000, true, -1); },
       "The execution of the statement did not complete, -1 rows were affected in 2 seconds"},
      {"execute 1 stopped", [&](S& s) { s.ExecutionStatusMessage(1, procedure_, true, 12345, false, 0); },
       "The execution of the Orders procedure did not complete and was stopped at 12.345 seconds"},
      {"execute 1 plain", [&](S& s) { s.ExecutionStatusMessage(1, statement_, false, 0, false, 0); },
       "The execution of the statement did not complete"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Comparing the whole list, not just its last text, makes a case fail both when nothing was
    // sent and when a second message came along.
    EXPECT_EQ(Sent(c.Call), std::vector<std::string>{c.Text});
  }
}

TEST_F(StatusMessageTest, StatesOutsideTheThreeSendNothing) {
  TNamedEntry& table = table_;
  // One value just above the range 0 to 2, one just below it and one far outside.
  for (int32_t state : {3, -1, 100}) {
    SCOPED_TRACE(state);
    // The seven calls cover the different shapes of procedure: plain entry, detail, two entries,
    // file in a store, privilege, role and execution. They share one list, so a single stray
    // message from one of them fails the state.
    EXPECT_TRUE(Sent([&](TZDBLocalSessionManager& s) {
                  s.CreateStatusMessage(state, table);
                  s.AlterStatusMessage(state, table, u"D");
                  s.CompareStatusMessage(state, *database_, *target_);
                  s.CopyFileStatusMessage(state, *store_, u"a.bkp");
                  s.GrantPrivilegeStatusMessage(state, *database_, u"Select");
                  s.RevokeRoleStatusMessage(state, *user_, *role_);
                  s.ExecutionStatusMessage(state, statement_, true, 1500, true, 3);
                }).empty());
  }
}

TEST_F(StatusMessageTest, RenameNamesTheEntryAsItIsWhenTheMessageIsMade) {
  // Both messages are made inside one Sent() call, since a second call would clear the first text.
  // The name changes between them as in a real rename: state 0 sees DB1 and state 2 sees DB9.
  std::vector<std::string> sent = Sent([&](TZDBLocalSessionManager& s) {
    s.RenameStatusMessage(0, *database_);
    database_->SetName(u"DB9");
    s.RenameStatusMessage(2, *database_);
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"Renaming the database DB1...", "The database DB9 was renamed successfully"}));
}

TEST_F(StatusMessageTest, SecondsUseTheHostDecimalSeparator) {
  // The base locale may be missing on the host, in which case the result is null and the test is
  // skipped rather than failed.
  locale_t comma = testutil::NewCommaLocale(LC_NUMERIC_MASK);
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is available";
  // uselocale changes the locale of the calling thread and gives back the one before it, which is
  // needed to undo the change.
  const locale_t previous = uselocale(comma);
  std::vector<std::string> sent = Sent(
      [&](TZDBLocalSessionManager& s) { s.ExecutionStatusMessage(2, statement_, true, 1500, true, 3); });
  // The old locale is put back before the other is freed, because a locale object must not be
  // freed while a thread still uses it. The texts were already collected, so the comparison can
  // wait until afterwards.
  uselocale(previous);
  freelocale(comma);
  CaptureDecimalSeparators();
  // The same 1500 milliseconds as in the table of texts, now "1,5" instead of "1.5"; the wording
  // around the number does not change.
  EXPECT_EQ(sent, std::vector<std::string>{"The statement was executed successfully, 3 rows were affected in 1,5 seconds"});
}

// FixedStateText is static, so this test needs no fixture and opens no session.
TEST(FixedStateText, Texts) {
  EXPECT_EQ(TZDBLocalSessionManager::FixedStateText(true), u"Fixed");
  EXPECT_EQ(TZDBLocalSessionManager::FixedStateText(false), u"Not Fixed");
}

}  // namespace
}  // namespace zdb::localtest
