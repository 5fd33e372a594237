// Schema object managers and their containers: use counts, keeping a manager open, refreshing,
// failures while opening and closing, forced closing and removal, and the object locks they hold in
// the database lock file, seen from a second session of the same configuration.

#include "engine/storage/zdbschema_object_manager.h"

#include <map>
#include <stdexcept>

#include "schema_manager_test_util.h"

namespace zdb::storagetest {
namespace {

// What the managers of a test do: the steps they ran, in order, across managers ("Orders:open"), and
// the steps that raise.
struct TScript {
  std::vector<std::string> Steps;
  std::map<std::string, int> FailAt;  // step name -> engine error code to raise
  bool DefaultKeepOpen = false;
  int Freed = 0;
  // A container to open again from OpenReferencedObjects (a table that refers back to itself).
  TZDBSchemaObjectManagers* ReopenFrom = nullptr;
};

class TScriptedManager : public TZDBSchemaObjectManager {
 public:
  TScriptedManager(TZDBLocalDatabaseManagerBase& Database, TZDBPrivilegedSchemaObject& Object, TScript& Script)
      : TZDBSchemaObjectManager(Database, Object), FScript(Script) {}
  ~TScriptedManager() override { ++FScript.Freed; }

  bool GetDefaultKeepOpen() const override { return FScript.DefaultKeepOpen; }
  void OpenObject() override { Step("open"); }
  void RefreshObject() override { Step("refresh"); }
  void OpenReferencedObjects() override {
    Step("open referenced");
    if (FScript.ReopenFrom != nullptr) {
      TZDBSchemaObjectManagers* again = FScript.ReopenFrom;
      FScript.ReopenFrom = nullptr;
      again->Open(GetSchemaObject(), ltShared);
    }
  }
  void InitializeObject() override { Step("initialize"); }
  void FinalizeObject() override { Step("finalize"); }
  void CloseReferencedObjects() override { Step("close referenced"); }
  void CloseObject() override { Step("close"); }

 private:
  void Step(const std::string& Name) {
    FScript.Steps.push_back(ToUtf8(GetSchemaObject().GetName()) + ":" + Name);
    auto failure = FScript.FailAt.find(Name);
    if (failure != FScript.FailAt.end()) throw EZDBException(failure->second, FromUtf8("failed at " + Name));
  }
  TScript& FScript;
};

class TScriptedManagers : public TZDBSchemaObjectManagers {
 public:
  TScriptedManagers(TZDBLocalDatabaseManagerBase& Database, TScript& Script)
      : TZDBSchemaObjectManagers(Database), FScript(Script) {}
  std::unique_ptr<TZDBSchemaObjectManager> CreateManager(TZDBLocalDatabaseManagerBase& Database,
                                                         TZDBPrivilegedSchemaObject& Object) override {
    return std::make_unique<TScriptedManager>(Database, Object, FScript);
  }

 private:
  TScript& FScript;
};

class SchemaObjectManagerTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    session_ = NewSession();
    session_->OpenConfiguration(u"P", u"S1");
    other_ = NewSession();
    other_->OpenConfiguration(u"P", u"S2");
    db_ = std::make_unique<TSchemaDatabase>(*session_, engine_->GetOSFileManager());
    otherDb_ = std::make_unique<TSchemaDatabase>(*other_, engine_->GetOSFileManager());
    orders_ = db_->AddTable(u"Orders", 1);
    items_ = db_->AddTable(u"Items", 2);
    otherOrders_ = otherDb_->AddTable(u"Orders", 1);
    managers_ = std::make_unique<TScriptedManagers>(*db_->Database, script_);
  }
  void TearDown() override {
    managers_.reset();
    otherDb_.reset();
    db_.reset();
    other_.reset();
    session_.reset();
    StorageTest::TearDown();
  }

  // Whether the other session can take the table's exclusive lock now (so nobody holds it).
  bool OrdersFree() { return otherDb_->CanLock(*otherOrders_, ltExclusive); }
  std::vector<std::string> TakeSteps() { return std::exchange(script_.Steps, {}); }

  TScript script_;
  std::unique_ptr<TStorageTestSession> session_;
  std::unique_ptr<TStorageTestSession> other_;
  std::unique_ptr<TSchemaDatabase> db_;
  std::unique_ptr<TSchemaDatabase> otherDb_;
  TZDBBaseTable* orders_ = nullptr;
  TZDBBaseTable* items_ = nullptr;
  TZDBBaseTable* otherOrders_ = nullptr;
  std::unique_ptr<TScriptedManagers> managers_;
};

using Steps = std::vector<std::string>;

TEST_F(SchemaObjectManagerTest, UsersShareOneOpeningAndTheLastCloseReleasesTheLock) {
  TZDBSchemaObjectManager* first = managers_->Open(*orders_, ltShared);
  TZDBSchemaObjectManager* second = managers_->Open(*orders_, ltShared);
  ASSERT_EQ(first, second);
  EXPECT_EQ(orders_->GetManagerHandle(), first->GetHandle());
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:open", "Orders:initialize", "Orders:open referenced", "Orders:open referenced"}));
  EXPECT_EQ(first->GetUseCount(), 2);
  EXPECT_EQ(first->GetReferencedOpenCount(), 2);
  EXPECT_FALSE(OrdersFree());
  // Another session may share the table meanwhile.
  EXPECT_TRUE(otherDb_->CanLock(*otherOrders_, ltShared));

  first->Close(false, true, true);
  EXPECT_TRUE(first->GetOpened());
  EXPECT_EQ(first->GetUseCount(), 1);
  EXPECT_TRUE(first->GetInitialized());
  EXPECT_EQ(TakeSteps(), Steps{"Orders:close referenced"});
  EXPECT_FALSE(OrdersFree());

  first->Close(false, true, true);
  EXPECT_FALSE(first->GetOpened());
  EXPECT_FALSE(first->GetInitialized());
  EXPECT_EQ(first->GetUseCount(), 0);
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:close referenced", "Orders:finalize", "Orders:close"}));
  EXPECT_EQ(orders_->GetLockState(), 0u);
  EXPECT_TRUE(OrdersFree());
  // A closed manager stays registered until removed; closing it again does nothing.
  first->Close(false, true, true);
  EXPECT_TRUE(TakeSteps().empty());
  EXPECT_EQ(managers_->Get(*orders_, false), first);
}

TEST_F(SchemaObjectManagerTest, AKeptOpenManagerStaysOpenAndLockedAndIsRefreshedByTheNextOpen) {
  script_.DefaultKeepOpen = true;
  TZDBSchemaObjectManager* manager = managers_->Open(*orders_, ltShared);
  manager->Close(false, true, true);
  EXPECT_TRUE(manager->GetOpened());
  EXPECT_FALSE(manager->GetInitialized());
  EXPECT_TRUE(manager->GetKeepOpen());
  EXPECT_EQ(manager->GetUseCount(), 0);
  EXPECT_EQ(orders_->GetLockState(), static_cast<TZDBLockStates>(lsSharedLocked));
  EXPECT_FALSE(OrdersFree());
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:open", "Orders:initialize", "Orders:open referenced",
                                "Orders:close referenced", "Orders:finalize"}));

  // The next open refreshes and initializes again, without opening anew.
  managers_->Open(*orders_, ltShared);
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:refresh", "Orders:initialize", "Orders:open referenced"}));
  manager->Close(false, true, true);
  TakeSteps();

  // Inside a transaction the cached state is the transaction's own: no refresh.
  orders_->StartTransaction();
  managers_->Open(*orders_, ltShared);
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:initialize", "Orders:open referenced"}));
  orders_->EndTransaction();
  manager->Close(false, true, true);
  TakeSteps();

  // Forced closing ends the keeping open.
  manager->ForceClose();
  EXPECT_FALSE(manager->GetOpened());
  EXPECT_FALSE(manager->GetKeepOpen());
  EXPECT_EQ(TakeSteps(), Steps{"Orders:close"});
  EXPECT_TRUE(OrdersFree());
}

TEST_F(SchemaObjectManagerTest, AnExclusiveLockOnAKeptOpenUnusedManagerDropsItsSharedLockFirst) {
  script_.DefaultKeepOpen = true;
  TZDBSchemaObjectManager* manager = managers_->Open(*orders_, ltShared);
  // While in use, the shared lock stands in the way of the exclusive one.
  EXPECT_EQ(EngineError([&] { manager->LockObject(ltExclusive); }).GetErrorCode(), ZDB_ERROR_LOCK);
  manager->Close(false, true, true);
  ASSERT_EQ(orders_->GetLockState(), static_cast<TZDBLockStates>(lsSharedLocked));

  EXPECT_TRUE(manager->LockObject(ltExclusive));
  EXPECT_EQ(orders_->GetLockState(), static_cast<TZDBLockStates>(lsExclusiveLocked));
  EXPECT_FALSE(otherDb_->CanLock(*otherOrders_, ltShared));

  // Opened under the exclusive lock, the manager does not stay open after its users.
  managers_->Open(*orders_, ltNone);
  EXPECT_FALSE(manager->GetKeepOpen());
  manager->Close(false, true, true);
  EXPECT_FALSE(manager->GetOpened());
  EXPECT_EQ(orders_->GetLockState(), 0u);
  EXPECT_TRUE(OrdersFree());
  // ltNone locks nothing.
  EXPECT_FALSE(manager->LockObject(ltNone));
  EXPECT_EQ(orders_->GetLockState(), 0u);
}

TEST_F(SchemaObjectManagerTest, AFailedOpenLeavesTheManagerClosedUnlockedAndUnregistered) {
  struct TCase {
    std::string FailAt;
    Steps Expected;
  };
  const TCase cases[] = {
      {"open", {"Orders:open", "Orders:close"}},
      {"initialize", {"Orders:open", "Orders:initialize", "Orders:finalize", "Orders:close"}},
      // The container's removal closes what the open left behind.
      {"open referenced", {"Orders:open", "Orders:initialize", "Orders:open referenced", "Orders:finalize", "Orders:close"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FailAt);
    script_.FailAt = {{c.FailAt, 901}};
    script_.Freed = 0;
    EXPECT_EQ(EngineError([&] { managers_->Open(*orders_, ltShared); }).GetErrorCode(), 901);
    EXPECT_EQ(TakeSteps(), c.Expected);
    EXPECT_EQ(orders_->GetManagerHandle(), 0);
    EXPECT_EQ(managers_->GetCount(), 0);
    EXPECT_EQ(script_.Freed, 1);
    EXPECT_EQ(orders_->GetLockState(), 0u);
    EXPECT_TRUE(OrdersFree());
  }
  // A failed initialization leaves both flags down on a manager held by the caller.
  script_.FailAt = {{"initialize", 901}};
  TZDBSchemaObjectManager* manager = managers_->Get(*orders_, true);
  EXPECT_EQ(EngineError([&] { manager->Open(false); }).GetErrorCode(), 901);
  EXPECT_FALSE(manager->GetOpened());
  EXPECT_FALSE(manager->GetInitialized());
  EXPECT_EQ(manager->GetUseCount(), 0);
}

TEST_F(SchemaObjectManagerTest, AFailedOpenBySecondUserKeepsTheFirstUsersLock) {
  TZDBSchemaObjectManager* manager = managers_->Open(*orders_, ltShared);
  script_.FailAt = {{"open referenced", 901}};
  EXPECT_EQ(EngineError([&] { managers_->Open(*orders_, ltShared); }).GetErrorCode(), 901);
  // The first user still holds the manager and its shared lock.
  EXPECT_EQ(managers_->Get(*orders_, false), manager);
  EXPECT_EQ(manager->GetUseCount(), 1);
  EXPECT_EQ(orders_->GetLockState(), static_cast<TZDBLockStates>(lsSharedLocked));
  EXPECT_FALSE(OrdersFree());
}

TEST_F(SchemaObjectManagerTest, AFailedCloseStillClosesAndUnlocks) {
  for (const std::string failAt : {"finalize", "close", "close referenced"}) {
    SCOPED_TRACE(failAt);
    script_.FailAt.clear();
    TZDBSchemaObjectManager* manager = managers_->Open(*orders_, ltExclusive);
    script_.FailAt = {{failAt, 600}};
    EXPECT_EQ(EngineError([&] { manager->Close(false, true, true); }).GetErrorCode(), 600);
    EXPECT_FALSE(manager->GetOpened());
    EXPECT_FALSE(manager->GetInitialized());
    EXPECT_FALSE(manager->GetClosing());
    EXPECT_EQ(orders_->GetLockState(), 0u);
    EXPECT_TRUE(OrdersFree());
    TakeSteps();
  }
}

TEST_F(SchemaObjectManagerTest, RemovalFreesTheManagerAndForgetsItsHandle) {
  // An object without a manager handle: nothing happens.
  managers_->Remove(*items_);
  EXPECT_EQ(script_.Freed, 0);

  TZDBSchemaObjectManager* manager = managers_->Open(*orders_, ltShared);
  const int32_t handle = manager->GetHandle();
  managers_->Remove(*orders_);
  EXPECT_EQ(script_.Freed, 1);
  EXPECT_EQ(orders_->GetManagerHandle(), 0);
  EXPECT_EQ(managers_->GetCount(), 0);
  EXPECT_TRUE(OrdersFree());
  EXPECT_EQ(TakeSteps().back(), "Orders:close");

  // A handle that now belongs to another object's manager is not that object's.
  TZDBSchemaObjectManager* items = managers_->Get(*items_, true);
  EXPECT_EQ(items->GetHandle(), handle);
  orders_->SetManagerHandle(handle);
  TZDBSchemaObjectManager* orders = managers_->Get(*orders_, false);
  EXPECT_NE(orders, items);
  EXPECT_EQ(&orders->GetSchemaObject(), orders_);
  managers_->Remove(*orders_);
  EXPECT_EQ(managers_->Get(*items_, false), items);
}

TEST_F(SchemaObjectManagerTest, TheContainerClosesAndRemovesInBulk) {
  script_.DefaultKeepOpen = true;
  TZDBSchemaObjectManager* orders = managers_->Open(*orders_, ltShared);
  TZDBSchemaObjectManager* items = managers_->Open(*items_, ltShared);
  items->Close(false, true, true);  // kept open, unused
  TakeSteps();

  std::vector<TZDBSchemaObjectManager*> seen;
  int32_t handle = 0;
  TZDBSchemaObjectManager* next = nullptr;
  while (managers_->NextManager(handle, next)) seen.push_back(next);
  EXPECT_EQ(seen, (std::vector<TZDBSchemaObjectManager*>{orders, items}));

  // Unused but kept open: CloseAllUnused keeps it so (and finalizes nothing twice); RemoveAllUnused
  // spares open managers.
  managers_->CloseAllUnused();
  EXPECT_TRUE(items->GetOpened());
  managers_->RemoveAllUnused();
  EXPECT_EQ(managers_->GetCount(), 2);

  // CloseAll ends keeping open; the used manager loses one user.
  managers_->CloseAll();
  EXPECT_FALSE(items->GetOpened());
  EXPECT_FALSE(orders->GetOpened());
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:close referenced", "Orders:finalize", "Orders:close", "Items:close"}));
  managers_->RemoveAllUnused();
  EXPECT_EQ(managers_->GetCount(), 0);
  EXPECT_EQ(script_.Freed, 2);
  EXPECT_EQ(orders_->GetManagerHandle(), 0);
  EXPECT_EQ(items_->GetManagerHandle(), 0);
  EXPECT_TRUE(OrdersFree());
}

TEST_F(SchemaObjectManagerTest, AnObjectThatRefersBackToItselfOpensWithoutASecondLock) {
  script_.ReopenFrom = managers_.get();
  TZDBSchemaObjectManager* manager = managers_->Open(*orders_, ltShared);
  EXPECT_EQ(manager->GetUseCount(), 2);
  EXPECT_EQ(TakeSteps(), (Steps{"Orders:open", "Orders:initialize", "Orders:open referenced"}));
  manager->Close(false, false, true);
  manager->Close(false, true, true);
  EXPECT_FALSE(manager->GetOpened());
  EXPECT_TRUE(OrdersFree());
}

TEST_F(SchemaObjectManagerTest, PrivilegeChecksAndContextEventsGoToTheSession) {
  TZDBSchemaObjectManager* manager = managers_->Get(*orders_, true);
  // Nobody logged in holds no privilege.
  EXPECT_EQ(EngineError([&] { manager->CheckPrivilege(PrivilegeInsert, u"INSERT"); }).GetErrorCode(),
            ZDB_ERROR_PRIVILEGE);
  session_->SetCurrentUser(session_->GetConfig().GetSystemUser());
  manager->CheckPrivilege(PrivilegeInsert, u"INSERT");

  // The own context is bound to the database and the table; its events reach the session.
  auto& context = dynamic_cast<TTestContext&>(manager->GetContext());
  EXPECT_EQ(context.DatabaseManager, db_->Database.get());
  EXPECT_EQ(context.CurrentTable, orders_);
  std::vector<std::string> messages;
  session_->OnLogMessage = [&](const String& Msg) { messages.push_back("log " + ToUtf8(Msg)); };
  session_->WantLogMessages = true;
  context.OnLogMessage(u"hello");
  bool going = false;
  context.OnProgress(50, going);
  EXPECT_TRUE(going);
  EXPECT_EQ(messages, std::vector<std::string>{"log hello"});
}

}  // namespace
}  // namespace zdb::storagetest
