// Configuration commands for databases, stores, jobs, modules, text filters, word generators and
// migrators on real local sessions over a configuration on disk: the status messages each command
// sends, what a second session reads back from the file, and that a failing command leaves the
// configuration file exactly as it was. One table of kinds drives the steps they all share.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

using TSession = TZDBLocalSessionManager;
using TMessages = std::vector<std::string>;

// Runs Begin, Fill and End of a creation or alteration the way the statement evaluator does: when
// filling or End raises, Cancel with the same entry, then the error goes on.
template <class TEntry, class TEnd, class TCancel>
void Finish(TEntry* Entry, const std::function<void(TEntry&)>& Fill, TEnd&& End, TCancel&& Cancel) {
  // Begin runs while the caller evaluates the first argument, so an error from Begin leaves before
  // this try block is entered. Cancel is therefore called only for an entry that Begin really
  // handed out.
  try {
    // Kinds that need no preparation pass an empty function. Calling an empty std::function would
    // raise std::bad_function_call, so it is tested first.
    if (Fill) Fill(*Entry);
    End(Entry);
  } catch (...) {
    // End may have failed halfway, so Cancel gets the same pointer that End had. The
    // duplicate-name cases depend on this path: they expect the failure message and an unchanged
    // file.
    Cancel(Entry);
    // The original error goes on to the caller, where the tests compare its code. An error raised
    // by Cancel itself would replace it.
    throw;
  }
}

// The steps of one kind of configuration entry, called on a given session.
struct TKind {
  // Goes word for word into the expected status messages through Sent, so it must match the
  // engine's wording, including the space in "text filter". It also labels the test trace.
  std::string TypeName;
  // Takes the configuration as an argument, so the same kind can be looked up both in the
  // administrator's copy in memory and in the copy a reader session has loaded from the file.
  std::function<TZDBConfigObjects&(TZDBConfig&)> List;
  std::function<void(TSession&, const String&)> Create;
  // Sets the description through ALTER.
  std::function<void(TSession&, const String&, const String&)> Alter;
  // Begins an alteration, changes the description and cancels it.
  std::function<void(TSession&, const String&)> AlterCancelled;
  // Begins a creation, fills the entry and cancels it without ever calling End.
  std::function<void(TSession&, const String&)> BeginCreateCancelled;
  // The arguments are the old name, then the new one.
  std::function<void(TSession&, const String&, const String&)> Rename;
  // For databases and stores this drops without keeping the contents, so files belonging to the
  // entry may go with it.
  std::function<void(TSession&, const String&)> Drop;
};

// One kind whose Begin/End/Cancel methods take and give TEntry.
template <class TEntry>
TKind MakeKind(std::string TypeName, std::function<TZDBConfigObjects&(TZDBConfig&)> List,
               TEntry* (TSession::*BeginCreate)(const String&), void (TSession::*EndCreate)(TEntry*),
               void (TSession::*CancelCreate)(TEntry*), TEntry* (TSession::*BeginAlter)(const String&),
               void (TSession::*EndAlter)(TEntry*), void (TSession::*CancelAlter)(TEntry*),
               std::function<void(TSession&, const String&, const String&)> Rename,
               std::function<void(TSession&, const String&)> Drop, std::function<void(TEntry&)> Fill = nullptr) {
  // The lambdas below capture by value because they live on in the returned TKind, long after the
  // parameters of this call are gone. The inner lambdas may capture by reference, since Finish
  // uses them before it returns.
  TKind kind;
  kind.TypeName = std::move(TypeName);
  kind.List = std::move(List);
  // The entry is filled between Begin and End, so End already sees the type, path or definition
  // text that the kind's Fill sets.
  kind.Create = [=](TSession& S, const String& Name) {
    Finish<TEntry>((S.*BeginCreate)(Name), Fill, [&](TEntry* E) { (S.*EndCreate)(E); },
                   [&](TEntry* E) { (S.*CancelCreate)(E); });
  };
  // Uses its own filling instead of Fill: an alteration changes the description and leaves the
  // path or definition text that creation gave the entry.
  kind.Alter = [=](TSession& S, const String& Name, const String& Description) {
    Finish<TEntry>((S.*BeginAlter)(Name), [&](TEntry& E) { E.SetDescription(Description); },
                   [&](TEntry* E) { (S.*EndAlter)(E); }, [&](TEntry* E) { (S.*CancelAlter)(E); });
  };
  // This lambda and Alter call the alteration methods through member pointers. The database kind
  // passes null for those, so both must be replaced before anyone calls them, as calling through a
  // null member pointer is undefined.
  kind.AlterCancelled = [=](TSession& S, const String& Name) {
    TEntry* entry = (S.*BeginAlter)(Name);
    entry->SetDescription(u"never stored");
    (S.*CancelAlter)(entry);
  };
  kind.BeginCreateCancelled = [=](TSession& S, const String& Name) {
    TEntry* entry = (S.*BeginCreate)(Name);
    if (Fill) Fill(*entry);
    (S.*CancelCreate)(entry);
  };
  kind.Rename = std::move(Rename);
  kind.Drop = std::move(Drop);
  return kind;
}

// Callers pick kinds by position: 1 is the store, 2 the job, 3 the module and 6 the migrator.
// Inserting or moving a kind shifts these numbers, so new kinds belong at the end unless the tests
// that use an index change as well.
std::vector<TKind> Kinds() {
  std::vector<TKind> kinds;
  // Databases are altered through a copy of the entry that End moves into it.
  TKind database = MakeKind<TZDBDatabaseContainer>(
      "database", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetDatabases(); }, &TSession::BeginCreateDatabase,
      &TSession::EndCreateDatabase, &TSession::CancelCreateDatabase, nullptr, nullptr, nullptr,
      [](TSession& S, const String& A, const String& B) { S.RenameDatabase(A, B); },
      [](TSession& S, const String& N) { S.DropDatabase(N, false); },
      [](TZDBDatabaseContainer& D) { D.SetPath(D.GetName()); });
  // Replaces the version from MakeKind, whose member pointers are null for databases.
  // BeginAlterDatabase hands out the existing entry, which is left alone here while the changes
  // are made on the copy.
  database.Alter = [](TSession& S, const String& Name, const String& Description) {
    TZDBDatabaseContainer* existing = S.BeginAlterDatabase(Name);
    // Allocated after Begin, so that nothing is left to free when Begin raises. From here on
    // EndAlterDatabase or CancelAlterDatabase must be given the copy.
    auto* copy = new TZDBDatabaseContainer(&S.GetConfig());
    try {
      // The copy starts out equal to the existing entry, so that settings which are not changed
      // here survive when End takes the copy over.
      copy->Assign(*existing, true);
      copy->SetDescription(Description);
      S.EndAlterDatabase(existing, copy);
    } catch (...) {
      S.CancelAlterDatabase(existing, copy);
      throw;
    }
    // End takes the pointer by reference and sets it to null, as Cancel does below. The caller has
    // nothing left to delete and must not use the copy again.
    EXPECT_EQ(copy, nullptr);
  };
  database.AlterCancelled = [](TSession& S, const String& Name) {
    TZDBDatabaseContainer* existing = S.BeginAlterDatabase(Name);
    auto* copy = new TZDBDatabaseContainer(&S.GetConfig());
    copy->Assign(*existing, true);
    copy->SetDescription(u"never stored");
    S.CancelAlterDatabase(existing, copy);
    EXPECT_EQ(copy, nullptr);
  };
  // The entry is moved into the list, so both replacements above have to be in place before this
  // line.
  kinds.push_back(std::move(database));
  kinds.push_back(MakeKind<TZDBStore>(
      "store", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetStores(); }, &TSession::BeginCreateStore,
      &TSession::EndCreateStore, &TSession::CancelCreateStore, &TSession::BeginAlterStore, &TSession::EndAlterStore,
      &TSession::CancelAlterStore, [](TSession& S, const String& A, const String& B) { S.RenameStore(A, B); },
      // The folder does not exist: nothing of the store's is left behind.
      [](TSession& S, const String& N) { S.DropStore(N, false); },
      [](TZDBStore& St) {
        // Each store gets a folder of its own name: "Alpha" is stored with the path
        // "Stores/Alpha". Store tests that need files create that folder themselves.
        St.SetStoreType(StoreTypeLocal);
        St.SetPath(u"Stores/" + St.GetName());
      }));
  // The definition text repeats the job's name, so "Alpha" becomes "JOB Alpha", BEGIN and END on
  // three lines. RenameJob has to change the name inside this text as well as the entry's own
  // name.
  kinds.push_back(MakeKind<TZDBJob>(
      "job", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetJobs(); }, &TSession::BeginCreateJob,
      &TSession::EndCreateJob, &TSession::CancelCreateJob, &TSession::BeginAlterJob, &TSession::EndAlterJob,
      &TSession::CancelAlterJob, [](TSession& S, const String& A, const String& B) { S.RenameJob(A, B); },
      [](TSession& S, const String& N) { S.DropJob(N); },
      [](TZDBJob& J) { J.SetDefinitionText(u"JOB " + J.GetName() + u"\r\nBEGIN\r\nEND"); }));
  // "Alpha" gets the path "libAlpha.so", a plain file name that passes the check on the modules
  // folder. No such file is written by the tests, so creating a module does not depend on its
  // library being there.
  kinds.push_back(MakeKind<TZDBModule>(
      "module", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetModules(); }, &TSession::BeginCreateModule,
      &TSession::EndCreateModule, &TSession::CancelCreateModule, &TSession::BeginAlterModule, &TSession::EndAlterModule,
      &TSession::CancelAlterModule, [](TSession& S, const String& A, const String& B) { S.RenameModule(A, B); },
      [](TSession& S, const String& N) { S.DropModule(N); },
      [](TZDBModule& M) { M.SetPath(u"lib" + M.GetName() + u".so"); }));
  // No filling is passed, so the filter is created without a module. The dependency test therefore
  // builds its own filter.
  kinds.push_back(MakeKind<TZDBTextFilter>(
      "text filter", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetTextFilters(); },
      &TSession::BeginCreateTextFilter, &TSession::EndCreateTextFilter, &TSession::CancelCreateTextFilter,
      &TSession::BeginAlterTextFilter, &TSession::EndAlterTextFilter, &TSession::CancelAlterTextFilter,
      [](TSession& S, const String& A, const String& B) { S.RenameTextFilter(A, B); },
      [](TSession& S, const String& N) { S.DropTextFilter(N); }));
  kinds.push_back(MakeKind<TZDBWordGenerator>(
      "word generator", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetWordGenerators(); },
      &TSession::BeginCreateWordGenerator, &TSession::EndCreateWordGenerator, &TSession::CancelCreateWordGenerator,
      &TSession::BeginAlterWordGenerator, &TSession::EndAlterWordGenerator, &TSession::CancelAlterWordGenerator,
      [](TSession& S, const String& A, const String& B) { S.RenameWordGenerator(A, B); },
      [](TSession& S, const String& N) { S.DropWordGenerator(N); }));
  kinds.push_back(MakeKind<TZDBMigrator>(
      "migrator", [](TZDBConfig& C) -> TZDBConfigObjects& { return C.GetMigrators(); }, &TSession::BeginCreateMigrator,
      &TSession::EndCreateMigrator, &TSession::CancelCreateMigrator, &TSession::BeginAlterMigrator,
      &TSession::EndAlterMigrator, &TSession::CancelAlterMigrator,
      [](TSession& S, const String& A, const String& B) { S.RenameMigrator(A, B); },
      [](TSession& S, const String& N) { S.DropMigrator(N); }));
  return kinds;
}

// Gives the tests an administrator session, a shared record of status messages and ways to look at
// the file through fresh sessions. Tests clear sent_ before a command and compare it with the
// result of Sent afterwards.
class ConfigObjectsTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    admin_ = &LoggedInSession(u"S1");
    // Watching starts after the login, so messages from logging in the administrator do not end up
    // in sent_.
    Watch(*admin_);
  }
  void Watch(TSession& Session) {
    // Every watched session appends to the same list, in the order in which the messages arrive.
    // The handler holds a pointer to the fixture, so it must not be called after the fixture is
    // gone.
    Session.OnStatusMessage = [this](const String& Text) { sent_.push_back(Utf8(Text)); };
  }
  // What a fresh session reads from the file: the entry of the kind with that name, or null.
  template <class TRead>
  void ReadBack(const TKind& Kind, const String& Name, TRead&& Read) {
    // A newly opened session loads its own configuration, so the result shows what was stored and
    // not what the administrator's session has in memory. Its messages are not watched, so reading
    // back does not disturb sent_.
    TSession& reader = OpenSession(u"Reader");
    // The entry belongs to the reader's configuration. Read must take what it needs before it
    // returns, because the session is closed right after.
    Read(Kind.List(reader.GetConfig()).FindByName(Name, false));
    reader.Close();
  }
  bool OnDisk(const TKind& Kind, const String& Name) {
    bool found = false;
    // Only the answer is carried out of the callback, never the pointer, which is of no use once
    // the reader is closed.
    ReadBack(Kind, Name, [&](TZDBConfigObject* Entry) { found = Entry != nullptr; });
    return found;
  }
  std::string Path(const std::string& Name) const { return dir_ + "/" + Name; }
  // A session of the non-administrator Ann, logged in.
  TSession& AnnSession() {
    // Ann is added before her session opens, so that the configuration S2 loads already knows her.
    // A test that compares ConfigBytes should take its snapshot after this call.
    AddUser(*admin_, u"Ann", u"pw", false);
    TSession& ann = OpenSession(u"S2");
    // Watched before the login, so whatever the login sends lands in sent_. Tests that check
    // messages clear the list after calling this.
    Watch(ann);
    ann.Login(u"Ann", u"pw");
    return ann;
  }

  TSession* admin_ = nullptr;
  // Text of the messages from all watched sessions, in UTF-8 and in order of arrival. It grows
  // until a test clears it.
  TMessages sent_;
};

// The three messages of a command: start, then the success or the failure.
TMessages Sent(const std::string& Verb, const std::string& Noun, const std::string& Participle, const std::string& Type,
               const std::string& Name, bool Success, const std::string& NewName = "") {
  // The start message carries the old name even for a rename. Renaming job Alpha to Beta gives
  // "Renaming the job Alpha..." and then "The job Beta was renamed successfully".
  TMessages sent{Verb + " the " + Type + " " + Name + "..."};
  if (Success) {
    sent.push_back("The " + Type + " " + (NewName.empty() ? Name : NewName) + " was " + Participle + " successfully");
  } else {
    // A failure uses the noun and the old name, as in "The rename of the job Alpha did not
    // complete". The participle and NewName play no part here.
    sent.push_back("The " + Noun + " of the " + Type + " " + Name + " did not complete");
  }
  return sent;
}

// The steps build on each other: the entry altered is the one just created, and the one dropped
// carries the name the rename gave it. Each round ends with its entry gone.
TEST_F(ConfigObjectsTest, EachKindIsCreatedAlteredRenamedAndDroppedThroughTheFile) {
  for (const TKind& kind : Kinds()) {
    SCOPED_TRACE(kind.TypeName);
    sent_.clear();
    kind.Create(*admin_, u"Alpha");
    EXPECT_EQ(sent_, Sent("Creating", "creation", "created", kind.TypeName, "Alpha", true));
    EXPECT_TRUE(OnDisk(kind, u"Alpha"));

    sent_.clear();
    kind.Alter(*admin_, u"Alpha", u"Changed");
    EXPECT_EQ(sent_, Sent("Altering", "alteration", "altered", kind.TypeName, "Alpha", true));
    ReadBack(kind, u"Alpha", [](TZDBConfigObject* Entry) {
      // ASSERT_NE returns from this lambda only, not from the test. It keeps the next line from
      // using a null pointer, while the remaining steps still run.
      ASSERT_NE(Entry, nullptr);
      EXPECT_EQ(Utf8(Entry->GetDescription()), "Changed");
    });

    sent_.clear();
    kind.Rename(*admin_, u"Alpha", u"Beta");
    EXPECT_EQ(sent_, Sent("Renaming", "rename", "renamed", kind.TypeName, "Alpha", true, "Beta"));
    EXPECT_FALSE(OnDisk(kind, u"Alpha"));
    EXPECT_TRUE(OnDisk(kind, u"Beta"));

    sent_.clear();
    kind.Drop(*admin_, u"Beta");
    EXPECT_EQ(sent_, Sent("Dropping", "drop", "dropped", kind.TypeName, "Beta", true));
    EXPECT_FALSE(OnDisk(kind, u"Beta"));
    // OnDisk has shown that the file no longer has the entry. This checks the administrator's own
    // copy in memory, which could still hold it.
    EXPECT_EQ(kind.List(admin_->GetConfig()).FindByName(u"Beta", false), nullptr);
  }
}

TEST_F(ConfigObjectsTest, FailedCommandsOfEachKindLeaveTheFileByteIdentical) {
  for (const TKind& kind : Kinds()) {
    SCOPED_TRACE(kind.TypeName);
    kind.Create(*admin_, u"Alpha");
    // "Kept" is the value that the cancelled alteration overwrites with "never stored" for a
    // moment, and which must be back at the end of the round.
    kind.Alter(*admin_, u"Alpha", u"Kept");
    // Gamma is there to be the name the failing rename runs into.
    kind.Create(*admin_, u"Gamma");
    // Taken after the last successful command of the setup, because each of those rewrites the
    // file. The cases are all compared with this one snapshot, so a change by one of them would
    // show in those after it too.
    const std::string before = ConfigBytes();
    const std::string type = kind.TypeName;
    struct TCase {
      const char* Label;
      std::function<void()> Call;
      int32_t Code;  // 0: the call itself raises nothing
      TMessages Sent;
    };
    // "alpha" and "GAMMA" clash with Alpha and Gamma, so names are compared without regard to
    // case, while the message repeats the name as typed. A clash is found after the start message
    // has gone out and so sends a failure too. A name that does not exist is noticed earlier, and
    // nothing is sent.
    const std::vector<TCase> cases = {
        {"duplicate create", [&] { kind.Create(*admin_, u"alpha"); }, ZDB_ERROR_ALREADY_EXISTS,
         Sent("Creating", "creation", "created", type, "alpha", false)},
        {"rename onto another", [&] { kind.Rename(*admin_, u"Alpha", u"GAMMA"); }, ZDB_ERROR_ALREADY_EXISTS,
         Sent("Renaming", "rename", "renamed", type, "Alpha", false)},
        {"drop missing", [&] { kind.Drop(*admin_, u"Nobody"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
        {"rename missing", [&] { kind.Rename(*admin_, u"Nobody", u"Other"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
        {"alter missing", [&] { kind.Alter(*admin_, u"Nobody", u"x"); }, ZDB_ERROR_DOES_NOT_EXIST, {}},
        // Failures of the caller's filling after Begin: the caller cancels.
        {"creation cancelled", [&] { kind.BeginCreateCancelled(*admin_, u"Delta"); }, 0,
         Sent("Creating", "creation", "created", type, "Delta", false)},
        {"alteration cancelled", [&] { kind.AlterCancelled(*admin_, u"Alpha"); }, 0,
         Sent("Altering", "alteration", "altered", type, "Alpha", false)},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Label);
      sent_.clear();
      if (c.Code != 0) {
        EXPECT_EQ(EngineError(c.Call).GetErrorCode(), c.Code);
      } else {
        // Called directly, so that an unexpected error fails the test instead of being collected.
        c.Call();
      }
      EXPECT_EQ(sent_, c.Sent);
      EXPECT_EQ(ConfigBytes(), before);
    }
    // The cancelled alteration's change is gone from memory too, and the update bracket was closed
    // each time: the next command goes through.
    EXPECT_EQ(Utf8(kind.List(admin_->GetConfig()).FindByName(u"Alpha", true)->GetDescription()), "Kept");
    // The cancelled creation must not leave its entry behind in memory, where a later store of the
    // configuration could write it out.
    EXPECT_EQ(kind.List(admin_->GetConfig()).FindByName(u"Delta", false), nullptr);
    kind.Drop(*admin_, u"Alpha");
    kind.Drop(*admin_, u"Gamma");
    EXPECT_FALSE(OnDisk(kind, u"Gamma"));
  }
}

// Rights are checked before the start message is sent. The commands tried here would succeed for
// an administrator, since Alpha exists and Beta is free, so the caller is the sole reason for each
// failure.
TEST_F(ConfigObjectsTest, CheckFailuresSendNoMessageAndChangeNothing) {
  TSession& ann = AnnSession();
  // Opened but never logged in, which gives a different error from Ann's, who is logged in but
  // lacks the administrator's rights.
  TSession& nobody = OpenSession(u"S3");
  Watch(nobody);
  std::vector<TKind> kinds = Kinds();
  // The same name serves for every kind, since names need to be unique only within their own kind.
  for (const TKind& kind : kinds) kind.Create(*admin_, u"Alpha");
  admin_->EnableJob(u"Alpha");
  const std::string before = ConfigBytes();
  // Cleared once, after the setup. From here on a message from any of the three watched sessions
  // makes the check at the end fail.
  sent_.clear();
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.TypeName);
    const std::vector<std::pair<TSession*, int32_t>> callers = {{&ann, ZDB_ERROR_ADMINISTRATOR_REQUIRED},
                                                                {&nobody, ZDB_ERROR_LOGIN_REQUIRED}};
    for (const auto& [session, code] : callers) {
      EXPECT_EQ(EngineError([&] { kind.Create(*session, u"Beta"); }).GetErrorCode(), code);
      EXPECT_EQ(EngineError([&] { kind.Alter(*session, u"Alpha", u"x"); }).GetErrorCode(), code);
      EXPECT_EQ(EngineError([&] { kind.Rename(*session, u"Alpha", u"Beta"); }).GetErrorCode(), code);
      EXPECT_EQ(EngineError([&] { kind.Drop(*session, u"Alpha"); }).GetErrorCode(), code);
    }
  }
  EXPECT_EQ(EngineError([&] { ann.ResetJob(u"Alpha"); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  EXPECT_EQ(EngineError([&] { ann.DisableJob(u"Alpha"); }).GetErrorCode(), ZDB_ERROR_ADMINISTRATOR_REQUIRED);
  EXPECT_EQ(EngineError([&] { nobody.EnableJobs(); }).GetErrorCode(), ZDB_ERROR_LOGIN_REQUIRED);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(ConfigBytes(), before);
  EXPECT_TRUE(admin_->JobEnabled(u"Alpha"));
}

// ---- dependencies and system entries --------------------------------------------------------------------

TEST_F(ConfigObjectsTest, AModuleInUseCannotBeDroppedAndItsRenameReachesItsUsers) {
  std::vector<TKind> kinds = Kinds();
  // Position 3 is the module in the order of Kinds. The reference points into the local vector,
  // which therefore has to outlive it.
  const TKind& module = kinds[3];
  module.Create(*admin_, u"Parser");
  TZDBTextFilter* filter = admin_->BeginCreateTextFilter(u"Pdf");
  // The module is looked up in the administrator's own configuration, the same one the filter is
  // being created in. Other sessions hold separate objects for the same module.
  filter->SetModule(static_cast<TZDBModule*>(admin_->GetConfig().GetModules().FindByName(u"Parser", true)));
  admin_->EndCreateTextFilter(filter);
  const std::string before = ConfigBytes();

  // Another session holding the module fails the drop with 300 before the dependency is looked at.
  TSession& other = OpenSession(u"S2");
  auto& held = static_cast<TZDBModule&>(*other.GetConfig().GetModules().FindByName(u"Parser", true));
  // The lock is taken on the other session's own module object, yet it stops the administrator's
  // session. A shared lock is enough, so dropping and altering need more than shared access.
  other.GetConfigLockManager().LockObject(held, ltShared, TZDBLockManager::NoTimeout);
  sent_.clear();
  EXPECT_EQ(EngineError([&] { admin_->DropModule(u"Parser"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, Sent("Dropping", "drop", "dropped", "module", "Parser", false));
  // Begin itself raises here, so no entry is handed out and there is nothing to cancel.
  EXPECT_EQ(EngineError([&] { admin_->BeginAlterModule(u"Parser"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  // The lock has to go first, or the next drop would fail with the lock error again and never
  // reach the check for users of the module.
  other.GetConfigLockManager().UnlockObject(held, ltShared);

  sent_.clear();
  EXPECT_EQ(EngineError([&] { admin_->DropModule(u"Parser"); }).GetErrorCode(), ZDB_ERROR_REFERENCED);
  EXPECT_EQ(sent_, Sent("Dropping", "drop", "dropped", "module", "Parser", false));
  EXPECT_EQ(ConfigBytes(), before);
  EXPECT_NE(admin_->GetConfig().GetModules().FindByName(u"Parser", false), nullptr);

  // The filter is not touched by this command, yet a session that opens afterwards must find it
  // pointing to "Reader". Otherwise the filter would name a module that no longer exists.
  admin_->RenameModule(u"Parser", u"Reader");
  TSession& reader = OpenSession(u"S3");
  EXPECT_EQ(
      Utf8(static_cast<TZDBTextFilter*>(reader.GetConfig().GetTextFilters().FindByName(u"Pdf", true))->GetModuleName()),
      "Reader");
  reader.Close();

  // Once its user is gone, the module goes.
  admin_->DropTextFilter(u"Pdf");
  // Succeeds only because the filter was dropped just before. In the opposite order it would fail
  // with ZDB_ERROR_REFERENCED, as above.
  admin_->DropModule(u"Reader");
  EXPECT_FALSE(OnDisk(module, u"Reader"));
}

TEST_F(ConfigObjectsTest, SystemEntriesRefuseDropAndRenameEvenForTheSystemUser) {
  const std::string before = ConfigBytes();
  admin_->PushCurrentUser();  // the engine's own work runs as the System user
  // Without this the refusals below would prove nothing about the System user, since an ordinary
  // administrator could be refused for lack of rights.
  ASSERT_TRUE(admin_->IsSystemUser());
  struct TCase {
    const char* Label;
    std::function<void()> Call;
    TMessages Sent;
  };
  // The refusals come after the start message, so each sends a failure as well. For the database,
  // BeginAlterDatabase sends both messages itself and then raises, without a call to Cancel.
  const std::vector<TCase> cases = {
      {"drop word generator", [&] { admin_->DropWordGenerator(u"Default"); },
       Sent("Dropping", "drop", "dropped", "word generator", "Default", false)},
      {"rename word generator", [&] { admin_->RenameWordGenerator(u"Default", u"Mine"); },
       Sent("Renaming", "rename", "renamed", "word generator", "Default", false)},
      {"alter system database", [&] { admin_->BeginAlterDatabase(u"Configuration"); },
       Sent("Altering", "alteration", "altered", "database", "Configuration", false)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    sent_.clear();
    EXPECT_EQ(EngineError(c.Call).GetErrorCode(), ZDB_ERROR_SYSTEM_OBJECT);
    EXPECT_EQ(sent_, c.Sent);
  }
  // Undoes the push above, so that the remaining commands run as the administrator again.
  admin_->PopCurrentUser();
  // Only the System user may drop or rename a system database.
  sent_.clear();
  EXPECT_EQ(EngineError([&] { admin_->DropDatabase(u"Configuration", true); }).GetErrorCode(), ZDB_ERROR_SYSTEM_OBJECT);
  EXPECT_EQ(EngineError([&] { admin_->RenameDatabase(u"Configuration", u"Settings"); }).GetErrorCode(),
            ZDB_ERROR_SYSTEM_OBJECT);
  // Two refused commands with a start and a failure message each: 2 x 2 = 4.
  EXPECT_EQ(sent_.size(), 4u);
  EXPECT_EQ(ConfigBytes(), before);
}

TEST_F(ConfigObjectsTest, ModulesComeOnlyFromInsideTheModulesFolder) {
  // Takes the path separately, which the module kind in the table derives from the name. SetPath
  // stands inside the try block, so Cancel runs whether the path is refused there or in
  // EndCreateModule.
  const auto create = [&](const String& Name, const String& Path) {
    TZDBModule* module = admin_->BeginCreateModule(Name);
    try {
      module->SetPath(Path);
      admin_->EndCreateModule(module);
    } catch (...) {
      admin_->CancelCreateModule(module);
      throw;
    }
  };
  // mkdtemp replaces the six X characters in place, so it needs a writable array and not a string
  // literal. Afterwards the array holds the name of the new folder.
  char pattern[] = "/tmp/local_modules.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string outside = pattern;
  std::ofstream(outside + "/libReal.so") << "not a library";
  // The link's own path lies inside the configuration's folder and only its target lies outside. A
  // check that compared names without following links would let it through.
  std::filesystem::create_symlink(outside + "/libReal.so", Path("libLink.so"));
  const std::string before = ConfigBytes();
  struct TCase {
    const char* Label;
    String Path;
  };
  // The third path enters sub and goes up twice, so it ends one level above the folder, just like
  // "../libEvil.so". Looking at the first part of the path alone would miss this.
  const std::vector<TCase> refused = {
      {"absolute elsewhere", u"/usr/lib/libEvil.so"},
      {"parent part", u"../libEvil.so"},
      {"parent part inside", u"sub/../../libEvil.so"},
      {"link leading out", u"libLink.so"},
      {"no path", u""},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.Label);
    sent_.clear();
    // The name Ext is used every time. If a refused creation left its entry behind, the next case
    // would fail with ZDB_ERROR_ALREADY_EXISTS instead of ZDB_ERROR_MODULE.
    EXPECT_EQ(EngineError([&] { create(u"Ext", c.Path); }).GetErrorCode(), ZDB_ERROR_MODULE);
    EXPECT_EQ(sent_, Sent("Creating", "creation", "created", "module", "Ext", false));
    EXPECT_EQ(ConfigBytes(), before);
  }
  // A plain name lies in the configuration's folder, the one modules folder when none is set.
  create(u"Ext", u"libExt.so");
  TZDBModule* module = admin_->BeginAlterModule(u"Ext");
  try {
    module->SetPath(u"/usr/lib/libEvil.so");
    admin_->EndAlterModule(module);
    // Reached only when neither call above raises. ADD_FAILURE records the failure without
    // raising, so the catch block is not entered.
    ADD_FAILURE() << "the alteration went through";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_MODULE);
    // Cancelling has to bring the old path back in memory too. The checks below look for
    // "libExt.so" first in this session and then in the file.
    admin_->CancelAlterModule(module);
  }
  EXPECT_EQ(Utf8(static_cast<TZDBModule*>(admin_->GetConfig().GetModules().FindByName(u"Ext", true))->GetPath()),
            "libExt.so");
  ReadBack(Kinds()[3], u"Ext", [](TZDBConfigObject* Entry) {
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Utf8(static_cast<TZDBModule*>(Entry)->GetPath()), "libExt.so");
  });
  // A configured modules folder admits what lies inside it, by its full path too.
  admin_->GetConfig().SetModuleFolders({FromUtf8(outside)});
  // The temporary folder was out of bounds for the link case and is now a modules folder itself,
  // so a full path into it is accepted. No libMine.so is ever written there.
  create(u"Inside", FromUtf8(outside + "/libMine.so"));
  EXPECT_NE(admin_->GetConfig().GetModules().FindByName(u"Inside", false), nullptr);
  std::filesystem::remove_all(outside);
}

// ---- databases ------------------------------------------------------------------------------------------

class DatabaseCommandTest : public ConfigObjectsTest {
 protected:
  // Name and folder are given separately here, while the database kind in the table always uses
  // the name as the folder. The rename tests depend on the two being able to differ.
  void CreateDatabase(const String& Name, const String& Folder) {
    TZDBDatabaseContainer* database = admin_->BeginCreateDatabase(Name);
    database->SetPath(Folder);
    admin_->EndCreateDatabase(database);
  }
  // Opens the database in Session and closes it again: its files exist from then on.
  static void OpenAndClose(TSession& Session, const String& Name) {
    TZDBDatabaseManager* manager = Session.OpenDatabase(Name, ltShared);
    Session.CloseDatabase(manager);
  }
  // Follows the same steps as the Alter of the database kind, but with a change of the caller's
  // choice. The copy is made after Begin, so an error from Begin leaves nothing to free or cancel.
  void AlterDatabase(const String& Name, const std::function<void(TZDBDatabaseContainer&)>& Change) {
    TZDBDatabaseContainer* existing = admin_->BeginAlterDatabase(Name);
    auto* copy = new TZDBDatabaseContainer(&admin_->GetConfig());
    try {
      copy->Assign(*existing, true);
      Change(*copy);
      admin_->EndAlterDatabase(existing, copy);
    } catch (...) {
      admin_->CancelAlterDatabase(existing, copy);
      throw;
    }
  }
  std::string FileBytes(const std::string& Name) const {
    // Opened in binary mode because the bytes are compared. A file that does not exist gives an
    // empty string and no error, so tests should make sure the first result is not empty before
    // comparing with it.
    std::ifstream in(Path(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The path follows the folder, not the database's name, so it stays right after Sales has been
  // renamed to Revenue.
  const std::string catalog_ = "Sales/ZDBDatabase.ZDBCat";
};

TEST_F(DatabaseCommandTest, CreateAndDropOfANeverOpenedDatabaseTouchNoFile) {
  CreateDatabase(u"Sales", u"Sales");
  EXPECT_FALSE(std::filesystem::exists(Path("Sales")));
  // There is no catalog to rewrite yet, and the alteration must not create one. The new limit is
  // kept in the configuration alone.
  AlterDatabase(u"Sales", [](TZDBDatabaseContainer& D) { D.SetMaxSessionCount(8); });
  EXPECT_FALSE(std::filesystem::exists(Path("Sales")));
  EXPECT_EQ(static_cast<TZDBDatabaseContainer*>(admin_->GetConfig().GetDatabases().FindByName(u"Sales", true))
                ->GetMaxSessionCount(),
            8);
  // Asks for the contents to be deleted although the folder never existed, which the drop has to
  // accept.
  admin_->DropDatabase(u"Sales", false);
  EXPECT_FALSE(std::filesystem::exists(Path("Sales")));
}

TEST_F(DatabaseCommandTest, ADatabaseOpenElsewhereCannotBeAlteredOrDropped) {
  CreateDatabase(u"Sales", u"Sales");
  TSession& other = LoggedInSession(u"S2");
  TZDBDatabaseManager* held = other.OpenDatabase(u"Sales", ltShared);
  // Opening has created the catalog. If the file were not there now, the later check that the
  // refused drop left it alone would mean nothing.
  ASSERT_TRUE(std::filesystem::exists(Path(catalog_)));
  const std::string before = ConfigBytes();
  sent_.clear();
  EXPECT_EQ(EngineError([&] {
              AlterDatabase(u"Sales", [](TZDBDatabaseContainer& D) { D.SetDescription(u"x"); });
            }).GetErrorCode(),
            ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, Sent("Altering", "alteration", "altered", "database", "Sales", false));
  sent_.clear();
  EXPECT_EQ(EngineError([&] { admin_->DropDatabase(u"Sales", false); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, Sent("Dropping", "drop", "dropped", "database", "Sales", false));
  EXPECT_EQ(ConfigBytes(), before);
  EXPECT_TRUE(std::filesystem::exists(Path(catalog_)));
  // The manager must be closed before the alteration below, because the open database is what
  // caused both lock errors.
  other.CloseDatabase(held);

  // Closed everywhere: the change goes through.
  AlterDatabase(u"Sales", [](TZDBDatabaseContainer& D) { D.SetDescription(u"Closed"); });
  OpenAndClose(*admin_, u"Sales");
}

TEST_F(DatabaseCommandTest, AlterRenameAndDropOfADatabaseWithFiles) {
  CreateDatabase(u"Sales", u"Sales");
  OpenAndClose(*admin_, u"Sales");
  const std::string catalog = FileBytes(catalog_);
  // FileBytes gives an empty string for a file that is not there. Without this check the
  // comparisons below would also pass when no catalog had ever been written.
  ASSERT_FALSE(catalog.empty());

  // A description alone leaves the catalog file as it was.
  AlterDatabase(u"Sales", [](TZDBDatabaseContainer& D) { D.SetDescription(u"Orders"); });
  EXPECT_EQ(FileBytes(catalog_), catalog);

  // The rename keeps the folder and its files; the database opens under its new name.
  sent_.clear();
  admin_->RenameDatabase(u"Sales", u"Revenue");
  EXPECT_EQ(sent_, Sent("Renaming", "rename", "renamed", "database", "Sales", true, "Revenue"));
  EXPECT_EQ(FileBytes(catalog_), catalog);
  // The folder stays "Sales", and no folder is made for the new name.
  EXPECT_FALSE(std::filesystem::exists(Path("Revenue")));
  OpenAndClose(*admin_, u"Revenue");

  // Switching the catalog's encryption rewrites the catalog file enciphered (header byte 20).
  AlterDatabase(u"Revenue", [](TZDBDatabaseContainer& D) { D.SetEncryptedCatalog(true); });
  const std::string enciphered = FileBytes(catalog_);
  // Byte 20 counted from 0 is the 21st byte, so the file must be longer than 20 bytes to contain
  // it.
  ASSERT_GT(enciphered.size(), 20u);
  EXPECT_NE(enciphered, catalog);
  // A second session has only what is on disk, so its opening the database shows that the stored
  // configuration and the rewritten catalog agree.
  TSession& reader = LoggedInSession(u"S2");
  OpenAndClose(reader, u"Revenue");

  // KeepContents drops the entry only.
  CreateDatabase(u"Archive", u"Archive");
  OpenAndClose(*admin_, u"Archive");
  admin_->DropDatabase(u"Archive", true);
  EXPECT_TRUE(std::filesystem::exists(Path("Archive/ZDBDatabase.ZDBCat")));

  sent_.clear();
  admin_->DropDatabase(u"Revenue", false);
  EXPECT_EQ(sent_, Sent("Dropping", "drop", "dropped", "database", "Revenue", true));
  // The database is now called Revenue, but its files still lie in "Sales". The drop has to follow
  // the stored path and not the name.
  EXPECT_FALSE(std::filesystem::exists(Path("Sales")));
  EXPECT_EQ(EngineError([&] { admin_->OpenDatabase(u"Revenue", ltShared); }).GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
}

TEST_F(DatabaseCommandTest, AlteringTheFolderWritesTheCatalogAtTheNewPlaceOnly) {
  CreateDatabase(u"Sales", u"Sales");
  OpenAndClose(*admin_, u"Sales");
  const std::string catalog = FileBytes(catalog_);
  sent_.clear();
  // Changes the path alone. The database has been opened before, so there is a catalog that has to
  // be written in the new folder.
  AlterDatabase(u"Sales", [](TZDBDatabaseContainer& D) { D.SetPath(u"Moved"); });
  EXPECT_EQ(sent_, Sent("Altering", "alteration", "altered", "database", "Sales", true));
  // The old folder keeps its files; the new one gets a catalog, and the database opens from there.
  EXPECT_EQ(FileBytes(catalog_), catalog);
  EXPECT_TRUE(std::filesystem::exists(Path("Moved/ZDBDatabase.ZDBCat")));
  TSession& reader = LoggedInSession(u"S2");
  EXPECT_EQ(
      Utf8(
          static_cast<TZDBDatabaseContainer*>(reader.GetConfig().GetDatabases().FindByName(u"Sales", true))->GetPath()),
      "Moved");
  // Both sessions open the database in turn: the reader, which loaded the new path from the file,
  // and the administrator's session, which made the change in memory.
  OpenAndClose(reader, u"Sales");
  OpenAndClose(*admin_, u"Sales");
}

// ---- stores ---------------------------------------------------------------------------------------------

TEST_F(ConfigObjectsTest, AStoreWithFilesIsDroppedWithItsBackupsOnlyUnlessItsContentsAreKept) {
  // Copied on purpose of lifetime: Kinds returns a temporary vector, and a reference to one of its
  // elements would be left dangling after this line.
  const TKind store = Kinds()[1];
  // Without KEEP CONTENTS the backup goes with the store; a file of someone else's stays.
  store.Create(*admin_, u"Old");
  std::filesystem::create_directories(Path("Stores/Old"));
  // The extension decides what the drop removes: Sunday.ZDBBkp goes, while Monday.bkp is left and
  // its folder with it.
  std::ofstream(Path("Stores/Old/Sunday.ZDBBkp")) << "backup";
  std::ofstream(Path("Stores/Old/Monday.bkp")) << "not ours";
  sent_.clear();
  admin_->DropStore(u"Old", false);
  EXPECT_EQ(sent_, Sent("Dropping", "drop", "dropped", "store", "Old", true));
  EXPECT_FALSE(OnDisk(store, u"Old"));
  EXPECT_FALSE(std::filesystem::exists(Path("Stores/Old/Sunday.ZDBBkp")));
  EXPECT_TRUE(std::filesystem::exists(Path("Stores/Old/Monday.bkp")));

  store.Create(*admin_, u"Backups");
  std::filesystem::create_directories(Path("Stores/Backups"));
  std::ofstream(Path("Stores/Backups/Monday.bkp")) << "backup";

  // The store in use by another session: its alteration fails with 300.
  TSession& other = OpenSession(u"S2");
  auto& held = static_cast<TZDBStore&>(*other.GetConfig().GetStores().FindByName(u"Backups", true));
  other.GetConfigLockManager().LockObject(held, ltShared, TZDBLockManager::NoTimeout);
  sent_.clear();
  EXPECT_EQ(EngineError([&] { store.Alter(*admin_, u"Backups", u"x"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_, Sent("Altering", "alteration", "altered", "store", "Backups", false));
  // The rename that follows needs the store to be free again.
  other.GetConfigLockManager().UnlockObject(held, ltShared);

  admin_->RenameStore(u"Backups", u"Saves");
  // The rename changes the entry's name only. The path is still "Stores/Backups", so the file has
  // not moved to a folder called Saves.
  EXPECT_TRUE(std::filesystem::exists(Path("Stores/Backups/Monday.bkp")));
  admin_->DropStore(u"Saves", true);
  EXPECT_FALSE(OnDisk(store, u"Saves"));
  EXPECT_TRUE(std::filesystem::exists(Path("Stores/Backups/Monday.bkp")));

  // A remote store has no local files to keep or lose.
  TZDBStore* remote = admin_->BeginCreateStore(u"Far");
  // The path set next also exists as a folder on this machine, and the file in it must still be
  // there after the drop.
  remote->SetStoreType(StoreTypeRemote);
  remote->SetPath(u"Stores/Backups");
  admin_->EndCreateStore(remote);
  admin_->DropStore(u"Far", false);
  EXPECT_FALSE(OnDisk(store, u"Far"));
  EXPECT_TRUE(std::filesystem::exists(Path("Stores/Backups/Monday.bkp")));
}

TEST_F(ConfigObjectsTest, SessionSettingsNameExistingStoresAndMigrators) {
  std::vector<TKind> kinds = Kinds();
  kinds[1].Create(*admin_, u"Backups");
  kinds[6].Create(*admin_, u"Legacy");
  // No login is needed.
  TSession& session = OpenSession(u"S2");
  Watch(session);
  struct TCase {
    const char* Label;
    std::function<void(const String&)> Set;
    // Returns a reference, so the lambdas below state their return type. Without it they would
    // return a copy, and the reference given back by std::function would point to a temporary that
    // is already gone.
    std::function<const String&()> Get;
    String Existing;
    const char* Setting;
  };
  const std::vector<TCase> cases = {
      {"backups", [&](const String& N) { session.SetBackupsStore(N); },
       [&]() -> const String& { return session.GetBackupsStore(); }, u"Backups", "backups store"},
      {"updates", [&](const String& N) { session.SetUpdatesStore(N); },
       [&]() -> const String& { return session.GetUpdatesStore(); }, u"Backups", "updates store"},
      {"files", [&](const String& N) { session.SetFilesStore(N); },
       [&]() -> const String& { return session.GetFilesStore(); }, u"Backups", "files store"},
      {"migrator", [&](const String& N) { session.SetMigrator(N); },
       [&]() -> const String& { return session.GetMigrator(); }, u"Legacy", "migrator"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // The message names the setting and not the store or migrator chosen, so setting and clearing
    // give the same text.
    const std::string message = std::string("The ") + c.Setting + " setting was set successfully";
    sent_.clear();
    c.Set(c.Existing);
    EXPECT_EQ(c.Get(), c.Existing);
    EXPECT_EQ(sent_, TMessages{message});
    // A missing name changes nothing and sends nothing.
    sent_.clear();
    EXPECT_EQ(EngineError([&] { c.Set(u"Nowhere"); }).GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
    // The failed call must leave the earlier value in place and not clear it.
    EXPECT_EQ(c.Get(), c.Existing);
    EXPECT_TRUE(sent_.empty());
    // An empty name clears the setting and is still reported.
    c.Set(u"");
    EXPECT_TRUE(c.Get().empty());
    // The list was found empty just above, so no further clearing is needed, and this compares
    // exactly the one message from clearing the setting.
    EXPECT_EQ(sent_, TMessages{message});
  }
}

TEST_F(ConfigObjectsTest, AStoreSettingRefusesAStoreTheUserMayNotSee) {
  TZDBStore* hidden = admin_->BeginCreateStore(u"Hidden");
  // Revoked before EndCreateStore, so that the store is already stored without the privilege when
  // Ann's session loads the configuration.
  hidden->RevokePrivilege(admin_->GetConfig().GetPublicRole(), PrivilegeSelect);
  admin_->EndCreateStore(hidden);
  TSession& ann = AnnSession();
  // The error is the one for a store that does not exist, so Ann does not learn from it that the
  // store is there. The administrator can use the same name below.
  EXPECT_EQ(EngineError([&] { ann.SetBackupsStore(u"Hidden"); }).GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
  EXPECT_TRUE(ann.GetBackupsStore().empty());
  admin_->SetBackupsStore(u"Hidden");
  EXPECT_EQ(Utf8(admin_->GetBackupsStore()), "Hidden");
}

// ---- jobs -----------------------------------------------------------------------------------------------

TEST_F(ConfigObjectsTest, AJobHeldByAnotherSessionCannotBeChanged) {
  const TKind job = Kinds()[2];
  job.Create(*admin_, u"Nightly");
  TSession& other = OpenSession(u"S2");
  auto& held = static_cast<TZDBJob&>(*other.GetConfig().GetJobs().FindByName(u"Nightly", true));
  // Locked through the other session's own copy of the job. None of the cases changes the job, so
  // this one lock serves all four.
  other.GetConfigLockManager().LockObject(held, ltExclusive, TZDBLockManager::NoTimeout);
  const std::string before = ConfigBytes();
  struct TCase {
    const char* Label;
    std::function<void()> Call;
    TMessages Sent;
  };
  const std::vector<TCase> cases = {
      {"alter", [&] { job.Alter(*admin_, u"Nightly", u"x"); },
       Sent("Altering", "alteration", "altered", "job", "Nightly", false)},
      {"drop", [&] { admin_->DropJob(u"Nightly"); }, Sent("Dropping", "drop", "dropped", "job", "Nightly", false)},
      {"rename", [&] { admin_->RenameJob(u"Nightly", u"Daily"); },
       Sent("Renaming", "rename", "renamed", "job", "Nightly", false)},
      // A reset sends only its success message.
      {"reset", [&] { admin_->ResetJob(u"Nightly"); }, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    sent_.clear();
    EXPECT_EQ(EngineError(c.Call).GetErrorCode(), ZDB_ERROR_LOCK);
    EXPECT_EQ(sent_, c.Sent);
    EXPECT_EQ(ConfigBytes(), before);
  }
  // Once the lock is gone the same drop goes through, which shows that the lock alone stood in the
  // way.
  other.GetConfigLockManager().UnlockObject(held, ltExclusive);
  admin_->DropJob(u"Nightly");
  EXPECT_FALSE(OnDisk(job, u"Nightly"));
}

TEST_F(ConfigObjectsTest, ResetEnableAndDisableOfJobs) {
  const TKind job = Kinds()[2];
  job.Create(*admin_, u"Nightly");
  job.Create(*admin_, u"Weekly");
  TZDBJob* nightly = admin_->BeginAlterJob(u"Nightly");
  // A value other than 0 gives the reset something to clear, because 0 stands for a job that has
  // never run.
  nightly->SetLastRun(123456789);
  admin_->EndAlterJob(nightly);

  sent_.clear();
  admin_->ResetJob(u"Nightly");
  admin_->ResetJob(u"Weekly");  // never run: still reported
  EXPECT_EQ(sent_, (TMessages{"The job Nightly was reset successfully", "The job Weekly was reset successfully"}));
  {
    // Read through a fresh session, since unlike the switches further down a reset is stored in
    // the file.
    TSession& reader = OpenSession(u"Reader");
    EXPECT_EQ(static_cast<TZDBJob*>(reader.GetConfig().GetJobs().FindByName(u"Nightly", true))->GetLastRun(), 0);
    reader.Close();
  }

  // The switches change this session's copy only: nothing reaches the file.
  const std::string before = ConfigBytes();
  sent_.clear();
  admin_->EnableJobs();
  EXPECT_EQ(sent_, (TMessages{"The job Nightly was enabled successfully", "The job Weekly was enabled successfully"}));
  // The name is found without regard to case, and the message shows it as stored: "weekly" is
  // reported as "Weekly".
  admin_->DisableJob(u"weekly");
  EXPECT_EQ(sent_.back(), "The job Weekly was disabled successfully");
  EXPECT_TRUE(admin_->JobEnabled(u"Nightly"));
  EXPECT_FALSE(admin_->JobEnabled(u"Weekly"));
  // Asking about an unknown job gives false, while trying to switch one on raises an error.
  EXPECT_FALSE(admin_->JobEnabled(u"Nobody"));
  EXPECT_EQ(EngineError([&] { admin_->EnableJob(u"Nobody"); }).GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(ConfigBytes(), before);
  // Another session keeps its own switches (jobs start switched on).
  TSession& other = LoggedInSession(u"S2");
  EXPECT_TRUE(other.JobEnabled(u"Weekly"));
  other.DisableJobs();
  EXPECT_TRUE(admin_->JobEnabled(u"Nightly"));
}

TEST_F(ConfigObjectsTest, RunningAJobStoresItsLastRunOnlyWhenItSucceeds) {
  // END follows the body directly, so a body has to finish with its own line break. For Tally this
  // gives JOB Tally, BEGIN, the two statements and END, each on its own line.
  const auto create = [&](const String& Name, const String& Body) {
    TZDBJob* job = admin_->BeginCreateJob(Name);
    job->SetDescription(u"Nightly count");
    job->SetDefinitionText(u"JOB " + Name + u"\r\nBEGIN\r\n" + Body + u"END");
    admin_->EndCreateJob(job);
  };
  // The three jobs stand for three outcomes: Tally succeeds, Broken is prepared but fails while
  // running, and Garbled cannot even be prepared. Creation accepts all of them, so the statements
  // are not checked at that point.
  create(u"Tally", u"DECLARE x INTEGER;\r\nSET x = 1;\r\n");
  create(u"Broken", u"RAISE ERROR CODE 10001 MESSAGE 'boom';\r\n");
  create(u"Garbled", u"THIS IS NOT A STATEMENT;\r\n");
  // Read from the file through a new session each time, so the value is the stored one and not
  // what the running session holds in memory.
  const auto lastRun = [&](const String& Name) {
    TSession& reader = OpenSession(u"Reader");
    const int64_t run = static_cast<TZDBJob*>(reader.GetConfig().GetJobs().FindByName(Name, true))->GetLastRun();
    reader.Close();
    return run;
  };
  // Goes through the whole log on each call, so the counts below add up over the test and are not
  // reset between jobs.
  const auto eventsOf = [&](int32_t FunctionCode) {
    std::vector<TReadEvent> found;
    for (const TReadEvent& e : ReadEvents(*admin_))
      if (e.FunctionCode == FunctionCode) found.push_back(e);
    return found;
  };

  TZDBJob* tally = admin_->PrepareJob(u"Tally");
  // PrepareJob reports most failures by returning null and not by raising, so the result has to be
  // checked before it is passed to ExecuteJob.
  ASSERT_NE(tally, nullptr);
  admin_->ExecuteJob(tally);
  EXPECT_GT(lastRun(u"Tally"), 0);
  std::vector<TReadEvent> events = eventsOf(ZDB_EVENT_EXECUTE_JOB);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Description, "Job: Tally Description: Nightly count");
  EXPECT_EQ(events[0].ErrorCode, 0);

  // A failing run is logged after the information event and leaves the last run alone; the caller
  // sees no error.
  TZDBJob* broken = admin_->PrepareJob(u"Broken");
  ASSERT_NE(broken, nullptr);
  admin_->ExecuteJob(broken);
  EXPECT_EQ(lastRun(u"Broken"), 0);
  events = eventsOf(ZDB_EVENT_EXECUTE_JOB);
  // One event from Tally plus two from Broken, its information event and its error, makes three.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].Description, "Job: Broken Description: Nightly count");
  EXPECT_NE(events[2].ErrorCode, 0);
  // The lock was given back: the job can be dropped.
  admin_->DropJob(u"Broken");

  // A preparation that fails gives null and is logged; only the login check raises.
  EXPECT_EQ(admin_->PrepareJob(u"Nobody"), nullptr);
  EXPECT_EQ(admin_->PrepareJob(u"Garbled"), nullptr);
  // One event for the unknown name and one for the text that cannot be parsed. The two successful
  // preparations above logged none under this code.
  EXPECT_EQ(eventsOf(ZDB_EVENT_PREPARE_JOB).size(), 2u);
  TSession& nobody = OpenSession(u"S3");
  EXPECT_EQ(EngineError([&] { nobody.PrepareJob(u"Tally"); }).GetErrorCode(), ZDB_ERROR_LOGIN_REQUIRED);
}

TEST_F(ConfigObjectsTest, RenamingAJobRenamesItsRoutine) {
  struct TCase {
    const char16_t* Routine;
    const char16_t* NewName;
    const char* Expected;
  };
  // The line break after the name becomes a single space, while the one after BEGIN stays. A quote
  // inside a quoted name is doubled, so the new name A"B is written as "A""B", and Daily needs no
  // quotes.
  const std::vector<TCase> cases = {
      {u"JOB \"Night Work\"\r\nBEGIN\r\nEND", u"Day Work", "JOB \"Day Work\" BEGIN\r\nEND"},
      {u"JOB Nightly BEGIN END", u"Daily", "JOB Daily BEGIN END"},
      {u"JOB \"Say \"\"Hi\"\"\"\r\nBEGIN END", u"A\"B", "JOB \"A\"\"B\" BEGIN END"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(Utf8(TSession::RenameJobRoutineText(c.Routine, c.NewName)), c.Expected);
  }
  TZDBJob* job = admin_->BeginCreateJob(u"Night Work");
  job->SetDefinitionText(u"JOB \"Night Work\"\r\nBEGIN\r\nEND");
  admin_->EndCreateJob(job);
  // Checks that the command itself applies the text change tried above and stores the result,
  // since the reader takes the definition from the file.
  admin_->RenameJob(u"Night Work", u"Day Work");
  TSession& reader = OpenSession(u"Reader");
  TZDBJob* read = static_cast<TZDBJob*>(reader.GetConfig().GetJobs().FindByName(u"Day Work", true));
  EXPECT_EQ(Utf8(read->GetDefinitionText()), "JOB \"Day Work\" BEGIN\r\nEND");
}

}  // namespace
}  // namespace zdb::localtest
