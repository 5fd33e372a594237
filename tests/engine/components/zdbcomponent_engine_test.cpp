// The engine component: defaults and writer rules of its settings, starting and stopping, the session
// registry with the default session and auto-session numbers, and the first connect that starts the
// engine.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_session.h"

namespace zdb::componenttest {
namespace {

using EngineDefaults = EngineTest;

// The reset comes first because the fixture's own settings, such as the config path that the start
// test later reads back as dir_, would otherwise show up in place of the defaults.
TEST_F(EngineDefaults, FreshEngineIsAStoppedClientWithTheTableDefaults) {
  TZDBEngineInstance& e = Instance();
  e.ResetToDefaults();
  EXPECT_FALSE(Engine().GetActive());
  EXPECT_EQ(e.GetEngineType(), etClient);
  EXPECT_EQ(Utf8(Engine().GetEngineVersion()), "2.24 Build 3");
  // The name goes only into the failure message. The value is a copy taken while the table is
  // built, so every getter has run before the first comparison.
  struct Text {
    const char* name;
    String value;
    const char* want;
  };
  // The address lists are compared as text in which each entry ends with CR LF, so a list holding
  // the single entry * reads "*\r\n" and an empty list reads "".
  const Text texts[] = {
      {"Signature", e.GetSignature(), "qrs_watermark"},
      {"EncryptionPassword", e.GetEncryptionPassword(), "quillframes"},
      {"ConfigPath", e.GetConfigPath(), ""},
      {"ConfigName", e.GetConfigName(), "ZDBConfig"},
      {"ConfigExtension", e.GetConfigExtension(), ".ZDBCfg"},
      {"LockExtension", e.GetLockExtension(), ".ZDBLck"},
      {"LogExtension", e.GetLogExtension(), ".ZDBLog"},
      {"CatalogName", e.GetCatalogName(), "ZDBDatabase"},
      {"CatalogExtension", e.GetCatalogExtension(), ".ZDBCat"},
      {"BackupExtension", e.GetBackupExtension(), ".ZDBBkp"},
      {"UpdateExtension", e.GetUpdateExtension(), ".ZDBUpd"},
      {"TableExtension", e.GetTableExtension(), ".ZDBTbl"},
      {"TableIndexExtension", e.GetTableIndexExtension(), ".ZDBIdx"},
      {"TableBlobExtension", e.GetTableBlobExtension(), ".ZDBBlb"},
      {"TablePublishExtension", e.GetTablePublishExtension(), ".ZDBPbl"},
      {"ServerName", e.GetServerName(), "ZDBSrvr"},
      {"ServerDescription", e.GetServerDescription(), "ZenvolyDB Server"},
      {"ServerAddress", e.GetServerAddress(), ""},
      {"ServerEncryptionPassword", e.GetServerEncryptionPassword(), "quillframes"},
      {"ServerJobCategory", e.GetServerJobCategory(), ""},
      {"ServerAuthorizedAddresses", e.GetServerAuthorizedAddresses().GetText(), "*\r\n"},
      {"ServerBlockedAddresses", e.GetServerBlockedAddresses().GetText(), ""},
  };
  // All rows share this one assertion line, so without the streamed name a failure would not tell
  // which setting is wrong.
  for (const Text& t : texts) EXPECT_EQ(Utf8(t.value), t.want) << t.name;
  EXPECT_EQ(e.GetMaxLogFileSize(), 1048576);
  EXPECT_EQ(e.GetLogCategories(), AllLogCategories);
  EXPECT_EQ(e.GetCharacterSet(), csUnicode);
  EXPECT_TRUE(e.GetStandardNullBehavior());
  EXPECT_FALSE(e.GetLargeFileSupport());
  EXPECT_FALSE(e.GetExclusiveFileAccess());
  EXPECT_FALSE(e.GetConfigMemory());
  EXPECT_TRUE(e.GetShowUserPasswords());
  EXPECT_TRUE(e.GetShowDatabaseCatalogInfo());
  EXPECT_FALSE(e.GetCacheModules());
  EXPECT_FALSE(e.GetUseLocalSessionEngineSettings());
  EXPECT_EQ(e.GetServerPort(), 12010);
  EXPECT_EQ(e.GetServerThreadCacheSize(), 10);
  EXPECT_EQ(e.GetServerSessionTimeout(), 180);
  EXPECT_EQ(e.GetServerDeadSessionInterval(), 30);
  EXPECT_EQ(e.GetServerDeadSessionExpiration(), 300);
  EXPECT_EQ(e.GetServerMaxDeadSessions(), 64);
  EXPECT_TRUE(e.GetServerRunJobs());
  EXPECT_FALSE(e.GetServerEncryptedOnly());
  EXPECT_TRUE(e.StoreActive);
  // The temporary path depends on the machine, so it has no literal to compare with: the component
  // and the instance must agree on it, and it must not be empty.
  EXPECT_EQ(e.GetTempTablesPath(), Engine().GetTempTablesPath());
  EXPECT_FALSE(e.GetTempTablesPath().empty());
}

TEST_F(EngineDefaults, WritersClampAndApplyTheExtensionRule) {
  TZDBEngineInstance& e = Instance();
  // One row per write: set stores written, and get must then return stored. Both closures hold the
  // instance by reference and are called only inside this test.
  struct Clamp {
    const char* name;
    std::function<void(int32_t)> set;
    std::function<int32_t()> get;
    int32_t written, stored;
  };
  // Each row writes below a lower limit and expects the limit back, for example a session timeout
  // of 59 becomes 60. The exception is the second log size row: 300000 lies above the floor of
  // 262144 and must come back unchanged, which shows that the writer does not simply store the
  // floor.
  const Clamp clamps[] = {
      {"MaxLogFileSize", [&](int32_t v) { e.SetMaxLogFileSize(v); }, [&] { return e.GetMaxLogFileSize(); }, 1000, 262144},
      {"MaxLogFileSize above the floor", [&](int32_t v) { e.SetMaxLogFileSize(v); },
       [&] { return e.GetMaxLogFileSize(); }, 300000, 300000},
      {"ServerDeadSessionExpiration", [&](int32_t v) { e.SetServerDeadSessionExpiration(v); },
       [&] { return e.GetServerDeadSessionExpiration(); }, 5, 10},
      {"ServerThreadCacheSize", [&](int32_t v) { e.SetServerThreadCacheSize(v); },
       [&] { return e.GetServerThreadCacheSize(); }, 0, 1},
      {"ServerSessionTimeout", [&](int32_t v) { e.SetServerSessionTimeout(v); },
       [&] { return e.GetServerSessionTimeout(); }, 59, 60},
      {"ServerDeadSessionInterval", [&](int32_t v) { e.SetServerDeadSessionInterval(v); },
       [&] { return e.GetServerDeadSessionInterval(); }, 1, 30},
      {"ServerMaxDeadSessions", [&](int32_t v) { e.SetServerMaxDeadSessions(v); },
       [&] { return e.GetServerMaxDeadSessions(); }, -4, 1},
  };
  for (const Clamp& c : clamps) {
    c.set(c.written);
    EXPECT_EQ(c.get(), c.stored) << c.name;
  }
  // An extension without a leading dot gets one, so Cfg is stored as .Cfg. The empty text after it
  // is ignored rather than stored, and .Rows, which has its dot already, does not get a second
  // one.
  e.SetConfigExtension(u"Cfg");
  EXPECT_EQ(Utf8(e.GetConfigExtension()), ".Cfg");
  e.SetConfigExtension(u"");
  EXPECT_EQ(Utf8(e.GetConfigExtension()), ".Cfg");
  e.SetTableExtension(u".Rows");
  EXPECT_EQ(Utf8(e.GetTableExtension()), ".Rows");
}

// A writer first brings the value into its stored form and compares it with the current one; only
// a real difference is refused while the engine runs. The first half of the test writes differing
// values, the second half values that end up equal.
TEST_F(EngineDefaults, StartedEngineRefusesSettingsButNotStoreActiveOrEvents) {
  TZDBEngineInstance& e = Instance();
  Engine().Open();
  ASSERT_TRUE(Engine().GetActive());
  const std::string started = "Cannot perform this operation when the engine has been started";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { e.SetSignature(u"other"); }), started);
  // The value must be above the floor and differ from the default of 1048576, or the write would
  // count as no change and raise nothing.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { e.SetMaxLogFileSize(5000000); }), started);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { e.SetConfigExtension(u"Other"); }), started);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { e.SetServerJobCategory(u"Nightly"); }), started);
  TStrings lines;
  lines.Add(u"10.0.0.*");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { e.SetServerAuthorizedAddresses(lines); }), started);
  // Unchanged values are no change at all: the same text, trailing blanks on a secret, a clamped
  // value that clamps to the stored one, an empty extension.
  e.SetSignature(u"qrs_watermark  ");
  e.SetConfigPath(e.GetConfigPath());
  e.SetMaxLogFileSize(1048576);
  e.SetServerThreadCacheSize(10);
  // The dot is added before the comparison: ZDBCfg becomes .ZDBCfg, which is the stored value, so
  // a running engine accepts it.
  e.SetConfigExtension(u"ZDBCfg");
  e.SetConfigExtension(u"");
  // StoreActive is a plain member with no writer behind it, so no started check can apply. Event
  // handlers do go through a writer, but that one accepts them at any time.
  e.StoreActive = false;
  Engine().SetBeforeStop([](TComponent*) {});
  // A client engine ignores ServerTrace.
  e.SetServerTrace(true);
  // The write raises no error, so only reading the value back shows that it was dropped.
  EXPECT_FALSE(e.GetServerTrace());
  Engine().Close();
  // The very write that was refused above now succeeds, so the refusal depended on the running
  // engine and not on the value.
  e.SetSignature(u"other");
  EXPECT_EQ(Utf8(e.GetSignature()), "other");
}

// Signature forgives only trailing blanks in the test above, while here case is ignored too. The
// write on the running engine therefore counts as no change: no error is raised, and the stored
// spelling stays Nightly instead of taking the new one.
TEST_F(EngineDefaults, JobCategoryIgnoresCaseAndTrailingBlanks) {
  TZDBEngineInstance& e = Instance();
  e.SetServerJobCategory(u"Nightly");
  Engine().Open();
  e.SetServerJobCategory(u"NIGHTLY  ");
  EXPECT_EQ(Utf8(e.GetServerJobCategory()), "Nightly");
}

// The settings reach the manager when the engine opens, so all the writes have to come before
// Open. The manager receives the stored forms: 1000 arrives as the floor 262144, and Rows arrives
// as .Rows.
TEST_F(EngineDefaults, StartCopiesTheSettingsIntoTheEngineManager) {
  TZDBEngineInstance& e = Instance();
  e.SetMaxLogFileSize(1000);
  e.SetLogCategories(LogCategorySet(lcWarning) | LogCategorySet(lcError));
  e.SetTableExtension(u"Rows");
  e.SetCharacterSet(csAnsi);
  e.SetShowUserPasswords(false);
  Engine().Open();
  TZDBEngineManagerSettings& settings = Engine().GetHandle().GetSettings();
  EXPECT_EQ(settings.GetMaximumLogFileSize(), 262144);
  // The component keeps its categories as a set of enum values and the manager as combined bit
  // flags, so this also checks the translation between the two.
  EXPECT_EQ(settings.GetLogCategories(), LogCategoryWarning | LogCategoryError);
  EXPECT_EQ(Utf8(settings.GetRowExtension()), ".Rows");
  EXPECT_EQ(settings.GetCharacterSet(), 0);
  EXPECT_FALSE(settings.GetShowPasswords());
  EXPECT_EQ(Utf8(settings.GetConfigPath()), dir_);
  EXPECT_EQ(Utf8(settings.GetCommsEncryptionPassword()), "quillframes");
}

// Handlers belong to the one shared engine, but each remembers the component it was assigned
// through. That component is the sender, whichever component opens or closes the engine.
TEST_F(EngineDefaults, EventsFireInOrderWithTheAssigningComponentAsSender) {
  std::vector<std::string> fired;
  TZDBEngine second(nullptr);
  // The inner lambda outlives this call, so it copies name, which is a parameter. It refers to
  // fired and second, which live until the test ends.
  auto record = [&](const char* name) {
    return [&fired, name, &second](TComponent* Sender) {
      fired.push_back(std::string(name) + (Sender == &second ? " from second" : " from global"));
    };
  };
  Engine().SetBeforeStart(record("BeforeStart"));
  second.SetAfterStart(record("AfterStart"));
  Engine().SetBeforeStop(record("BeforeStop"));
  Engine().SetAfterStop(record("AfterStop"));
  EXPECT_EQ(TZDBEngine::GetEngineComponentCount(), 2);
  // The second component does the opening, yet BeforeStart must report the global one, because
  // that is where its handler was assigned.
  second.Open();
  EXPECT_TRUE(Engine().GetActive());  // one engine behind both components
  Engine().Open();                    // already started: nothing fires
  Engine().Close();
  EXPECT_EQ(fired, (std::vector<std::string>{"BeforeStart from global", "AfterStart from second",
                                             "BeforeStop from global", "AfterStop from global"}));
}

// An exception from AfterStart arrives when the engine is already open, so it has to be stopped
// again, and that fires both stop events before the error reaches the caller.
TEST_F(EngineDefaults, FailedStartFiresStopEventsAndLeavesTheEngineStopped) {
  std::vector<std::string> fired;
  Engine().SetBeforeStart([&](TComponent*) { fired.push_back("BeforeStart"); });
  Engine().SetAfterStart([&](TComponent*) {
    fired.push_back("AfterStart");
    // A foreign exception type is thrown on purpose: Open must hand it on as an EZDBError with
    // code 9999 and the original message.
    throw std::runtime_error("start refused");
  });
  Engine().SetBeforeStop([&](TComponent*) { fired.push_back("BeforeStop"); });
  Engine().SetAfterStop([&](TComponent*) { fired.push_back("AfterStop"); });
  try {
    Engine().Open();
    FAIL() << "no error";
  } catch (const EZDBError& e) {
    EXPECT_EQ(e.GetErrorCode(), 9999);
    EXPECT_EQ(Utf8(e.GetErrorMsg()), "start refused");
  }
  EXPECT_FALSE(Engine().GetActive());
  // The component's state and the manager's own state are checked separately, since a half undone
  // start could leave the two in disagreement.
  EXPECT_FALSE(Engine().GetHandle().GetOpened());
  EXPECT_EQ(fired, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
}

// Before the start these calls raise an error. On a started client they answer with neutral values
// instead: -1 for the up time, 0 for the time and the counts, false for the session operations.
TEST_F(EngineDefaults, ServerOperationsOnAClientEngine) {
  const std::string notStarted = "Cannot perform this operation when the engine has not been started";
  EXPECT_EQ(ErrorOf<EDatabaseError>([] { Engine().GetServerUpTime(); }), notStarted);
  EXPECT_EQ(ErrorOf<EDatabaseError>([] { Engine().GetServerSessionCount(); }), notStarted);
  EXPECT_EQ(ErrorOf<EDatabaseError>([] { Engine().DisconnectServerSession(1); }), notStarted);
  Engine().Open();
  EXPECT_EQ(Engine().GetServerUpTime(), -1);
  EXPECT_EQ(Engine().GetServerUTCDateTime(), 0);
  EXPECT_EQ(Engine().GetServerSessionCount(), 0);
  EXPECT_EQ(Engine().GetServerConnectedSessionCount(), 0);
  EXPECT_FALSE(Engine().DisconnectServerSession(1));
  EXPECT_FALSE(Engine().RemoveServerSession(1));
}

// While a component is loading, SetActive only records the wish. EndLoading carries it out, so the
// other streamed properties can be set before the engine starts and locks them.
TEST_F(EngineDefaults, StreamedActiveIsAppliedByLoaded) {
  TZDBEngine loaded(nullptr);
  loaded.BeginLoading();
  loaded.SetActive(true);
  EXPECT_FALSE(Engine().GetActive());
  loaded.EndLoading();
  EXPECT_TRUE(Engine().GetActive());
}

TEST_F(EngineDefaults, DesignerCopyResetsTheEngineAndTheLastComponentFreesIt) {
  Instance().SetMaxLogFileSize(500000);
  Engine().Open();
  auto form = std::make_unique<TComponent>(nullptr);
  // The reset happens during the creation of the component, so its owner must already be marked as
  // designing by then.
  form->SetDesigning(true);
  // Exactly one other engine component exists: the designer's new one stops the engine and resets it.
  TZDBEngine& placed = TComponent::CreateOwned<TZDBEngine>(*form);
  EXPECT_FALSE(Engine().GetActive());
  EXPECT_EQ(Instance().GetMaxLogFileSize(), 1048576);
  // The reset works on the existing instance and does not replace it, so references to it stay
  // valid.
  EXPECT_EQ(&placed.GetInstance(), &Instance());
  // A third one, also in the designer, changes nothing.
  Instance().SetMaxLogFileSize(500000);
  // Two components exist at this point, not one, so the condition for a reset fails and 500000
  // survives.
  TComponent::CreateOwned<TZDBEngine>(*form);
  EXPECT_EQ(Instance().GetMaxLogFileSize(), 500000);
  EXPECT_EQ(TZDBEngine::GetEngineComponentCount(), 3);
  // The form owns both placed components and frees them with itself, which takes the count from 3
  // to 1. The global component remains, so the instance must remain as well.
  form.reset();
  EXPECT_EQ(TZDBEngine::GetEngineComponentCount(), 1);
  EXPECT_NE(TZDBEngineInstance::Get(), nullptr);
  // The reset also cleared the config path, so the test's directory is put back.
  Instance().SetConfigPath(FromUtf8(dir_));
}

// ---- the session registry ---------------------------------------------------------------------

using SessionRegistry = EngineTest;

// An empty name stands for the default session, and case and trailing blanks do not matter. For an
// unknown name FindSession returns null, while GetSession raises an error and can therefore return
// a reference.
TEST_F(SessionRegistry, DefaultSessionByEmptyOrAnyCaseName) {
  TZDBSession* found = Engine().FindSession(u"");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Utf8(found->GetSessionName()), "Default");
  EXPECT_EQ(Utf8(found->GetSessionDescription()), "Auto-Created Default Session");
  EXPECT_EQ(Engine().FindSession(u"default"), found);
  EXPECT_EQ(Engine().FindSession(u"DEFAULT   "), found);
  EXPECT_EQ(Engine().FindSession(u"Other"), nullptr);
  EXPECT_EQ(ErrorOf<EDatabaseError>([] { Instance().GetSession(u"Other"); }), "Session name 'Other' is not valid");
  EXPECT_EQ(&Instance().GetSession(u""), found);
}

TEST_F(SessionRegistry, NamesInRegistrationOrderAndUniqueIgnoringCase) {
  auto a = std::make_unique<TZDBSession>(nullptr);
  a->SetSessionName(u"A");
  auto b = std::make_unique<TZDBSession>(nullptr);
  // The message quotes the name as requested, a, and not the existing A it collides with. After
  // the refusal the session can still take another name.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { b->SetSessionName(u"a"); }), "Session name 'a' already exists");
  b->SetSessionName(u"B");
  TStrings names;
  // The stale line must be gone afterwards: GetSessionNames replaces the content of the list
  // instead of adding to it.
  names.Add(u"stale");
  Engine().GetSessionNames(names);
  EXPECT_EQ(Utf8(names.GetText()), "Default\r\nA\r\nB\r\n");
  EXPECT_EQ(Engine().GetSessionCount(), 3);
  // Destroying a session takes it out of the registry, and the remaining names keep their order.
  a.reset();
  Engine().GetSessionNames(names);
  EXPECT_EQ(Utf8(names.GetText()), "Default\r\nB\r\n");
}

// Numbers count from 0, but the name shows the number plus one after the component's name:
// Session1 with number 0 becomes Session1_1. Each auto-session needs an owner of its own, hence
// the separate forms.
TEST_F(SessionRegistry, AutoSessionNumbersAreTheLowestFree) {
  auto form1 = std::make_unique<TComponent>(nullptr);
  auto form2 = std::make_unique<TComponent>(nullptr);
  auto form3 = std::make_unique<TComponent>(nullptr);
  TZDBSession& first = TComponent::CreateOwned<TZDBSession>(*form1);
  first.SetName(u"Session1");
  first.SetAutoSessionName(true);
  TZDBSession& second = TComponent::CreateOwned<TZDBSession>(*form2);
  // Both components carry the same name, which their different owners permit, so only the number
  // keeps the two session names apart.
  second.SetName(u"Session1");
  second.SetAutoSessionName(true);
  EXPECT_EQ(first.GetSessionNumber(), 0);
  EXPECT_EQ(Utf8(first.GetSessionName()), "Session1_1");
  EXPECT_EQ(second.GetSessionNumber(), 1);
  EXPECT_EQ(Utf8(second.GetSessionName()), "Session1_2");
  // The name follows the component's name and cannot be written from outside.
  first.SetName(u"Main");
  EXPECT_EQ(Utf8(first.GetSessionName()), "Main_1");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { first.SetSessionName(u"Mine"); }),
            "Cannot perform this operation on the open auto-session");
  // Only one auto-session per owner, and an auto-session only as the owner's sole session.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { TComponent::CreateOwned<TZDBSession>(*form2); }),
            "This auto-session already exists");
  // The refused session must not stay behind in its owner: only the auto-session is left.
  EXPECT_EQ(form2->GetComponentCount(), 1);
  // This ordinary session is there first, so the next one is not alone in its owner and may not
  // become an auto-session.
  TComponent::CreateOwned<TZDBSession>(*form3);
  TZDBSession& crowded = TComponent::CreateOwned<TZDBSession>(*form3);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { crowded.SetAutoSessionName(true); }),
            "The open auto-session can be the only open session");
  // Freeing the first gives its number back: the next auto-session takes 0 again.
  form1.reset();
  auto form4 = std::make_unique<TComponent>(nullptr);
  TZDBSession& third = TComponent::CreateOwned<TZDBSession>(*form4);
  third.SetName(u"Session3");
  third.SetAutoSessionName(true);
  // The second auto-session still holds 1, so the 0 shows that a freed gap is filled before the
  // numbering goes on to 2.
  EXPECT_EQ(third.GetSessionNumber(), 0);
  EXPECT_EQ(Utf8(third.GetSessionName()), "Session3_1");
  third.SetAutoSessionName(false);
  EXPECT_EQ(third.GetSessionNumber(), -1);
  // Getting 0 proves that switching the auto name off gave the number back, and did not merely set
  // the session's own copy to -1.
  EXPECT_EQ(Instance().TakeSessionNumber(), 0);
  Instance().ReturnSessionNumber(0);
  // The value -1 means that no number is held, and returning it must be accepted without an error.
  Instance().ReturnSessionNumber(-1);
}

}  // namespace
}  // namespace zdb::componenttest
