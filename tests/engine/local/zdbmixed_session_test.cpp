// The mixed session's remote stores against a real second server on 127.0.0.1: a near engine's mixed
// session reaches the store "Shared" of the far server through a private client session, with the
// signature and connection password the store names or, where it names none, its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdbmixed_session.h"
#include "tests/engine/local/server_test_util.h"

namespace zdb::servertest {
namespace {

// Starts a far server on an engine with its own signature and wire password, then drives it from a
// second engine in the same process. The fixture prepares the far folder and store before the
// server starts, and builds a near engine whose session gets one local and one remote store. The
// tests open, list, copy, rename, delete and fail on the remote store, then check the outcome from
// both ends: through the near managers, and directly in the far folder or the server's session
// list. Engine and session are rebuilt together, because the session refers to its engine and the
// signature and password are set on the engine.
constexpr char16_t FarSignature[] = u"far-signature";
constexpr char16_t FarPassword[] = u"far-wire-password";

// The defaulted comparison checks both name and size, so whole vectors of these can be compared
// with a single EXPECT_EQ.
struct TListed {
  std::string Name;
  int64_t Size;
  bool operator==(const TListed&) const = default;
};

class MixedStoreTest : public ServerTest {
 protected:
  // The far engine is fully configured before Start: files, signature, password and the store
  // entry. The files differ in size (14, 70000 and 0 bytes), so a listing that lost or mixed up
  // sizes would show, including for an empty file.
  void SetUp() override {
    ServerTest::SetUp();
    shared_ = dir_ + "/shared";
    std::filesystem::create_directory(shared_);
    WriteFile(shared_ + "/a.txt", "alpha contents");
    WriteFile(shared_ + "/b.dat", std::string(70000, 'b'));
    WriteFile(shared_ + "/c.txt", "");
    server_->GetSettings().SetSignature(FarSignature);
    server_->GetSettings().SetCommsEncryptionPassword(FarPassword);
    {
      // A session directly on the far engine, with no connection involved, adds the store. The
      // block ends it before the server starts.
      TZDBLocalSessionManager setup(*server_, false, false);
      setup.Open(u"P", u"setup", u"");
      setup.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
      TZDBStore* store = setup.BeginCreateStore(u"Shared");
      store->SetStoreType(StoreTypeLocal);
      store->SetPath(FromUtf8(shared_));
      setup.EndCreateStore(store);
      setup.Close();
    }
    Start();

    local_ = dir_ + "/near-files";
    std::filesystem::create_directory(local_);
    NewNearEngine(FarSignature, FarPassword);
  }
  // A near engine over a configuration folder of its own (its configuration file is keyed to its
  // signature).
  void NewNearEngine(const String& Signature, const String& Password) {
    // The session was constructed on *near_, so it must go before the engine does. References
    // handed out earlier by Near() are invalid after this call.
    session_.reset();
    near_.reset();
    // The counter is raised first, so the folders are near1, near2 and so on. Each engine starts
    // with an empty configuration, and the stores of an earlier one can't collide with those
    // Near() creates.
    const std::string nearDir = dir_ + "/near" + std::to_string(++nearCount_);
    std::filesystem::create_directory(nearDir);
    near_ = std::make_unique<TZDBEngineManager>();
    near_->GetSettings().SetConfigPath(FromUtf8(nearDir));
    near_->GetSettings().SetSignature(Signature);
    near_->GetSettings().SetCommsEncryptionPassword(Password);
  }
  void TearDown() override {
    session_.reset();
    near_.reset();
    ServerTest::TearDown();
  }

  // Binary mode keeps the byte count equal to the string's length, on which the expected sizes
  // rest. The stream closes on return, so the file is complete before a store reads it.
  static void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary);
    out << Bytes;
  }
  // A file that can't be opened gives an empty string, so comparing with non-empty text also
  // proves that the file exists.
  static std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The near engine's mixed session, logged in, with the local store "Local" and a remote store
  // "Remote" on the far server that Define may change.
  TZDBMixedSessionManager& Near(const std::function<void(TZDBStore&)>& Define = nullptr) {
    // Each call creates both stores anew, so a test that calls Near() again first takes a fresh
    // engine from NewNearEngine().
    session_ = std::make_unique<TZDBMixedSessionManager>(*near_, false, false);
    session_->Open(u"P", u"near", u"the near session");
    session_->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBStore* local = session_->BeginCreateStore(u"Local");
    local->SetStoreType(StoreTypeLocal);
    local->SetPath(FromUtf8(local_));
    session_->EndCreateStore(local);
    TZDBStore* remote = session_->BeginCreateStore(u"Remote");
    remote->SetStoreType(StoreTypeRemote);
    remote->SetAddress(u"127.0.0.1");
    remote->SetPort(port_);
    remote->SetUserName(u"Administrator");
    remote->SetPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    remote->SetRemoteStore(u"Shared");
    remote->SetTimeout(10);
    remote->SetPing(false);
    // A new store comes with the engine's own signature and password; these tests start from none,
    // so that the session's are used.
    remote->SetSignature(u"");
    remote->SetEncryptionPassword(u"");
    // Define runs after the defaults and before the store is saved, so whatever it sets wins. An
    // empty function leaves the defaults.
    if (Define) Define(*remote);
    session_->EndCreateStore(remote);
    return *session_;
  }

  // Sorted by name, so the comparisons don't depend on the order in which a store lists its files.
  static std::vector<TListed> Listed(const TZDBStoreFilesList& List) {
    std::vector<TListed> files;
    for (int32_t i = 0; i < List.GetNumStoreFiles(); ++i)
      files.push_back({Utf8(List.GetStoreFile(i).Name), List.GetStoreFile(i).Size});
    std::sort(files.begin(), files.end(), [](const TListed& A, const TListed& B) { return A.Name < B.Name; });
    return files;
  }

  std::string shared_;
  std::string local_;
  std::unique_ptr<TZDBEngineManager> near_;
  // Declared after near_, so that it is also destroyed before the engine if the members go without
  // TearDown.
  std::unique_ptr<TZDBMixedSessionManager> session_;
  int nearCount_ = 0;
};

// A baseline without any mixed session: if this fails too, the fault lies in the server setup or
// the credentials rather than in the remote store code.
TEST_F(MixedStoreTest, APlainClientWithTheServersSignatureConnects) {
  TZDBRemoteSessionManager& client = NewClient();
  client.GetSettings().SetSignature(FarSignature);
  client.GetSettings().SetCommsEncryptionPassword(FarPassword);
  client.SetTimeout(5);
  client.Open(u"proc", u"plain", u"");
  client.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  EXPECT_TRUE(client.GetLoggedIn());
}

TEST_F(MixedStoreTest, RefreshFilesCopiesTheRemoteListExactly) {
  TZDBMixedSessionManager& near = Near();
  TZDBStoreManager* store = near.OpenStore(u"Remote", ltShared, false);
  auto* mixed = dynamic_cast<TZDBMixedStoreManager*>(store);
  ASSERT_NE(mixed, nullptr);
  ASSERT_NE(mixed->GetRemoteStoreManager(), nullptr);
  struct TCase {
    const char16_t* Mask;
    std::vector<TListed> Expected;
  };
  const TCase cases[] = {
      {u"*.*", {{"a.txt", 14}, {"b.dat", 70000}, {"c.txt", 0}}},
      {u"*.txt", {{"a.txt", 14}, {"c.txt", 0}}},
      // A second listing replaces the first one: nothing of it is left over.
      {u"*.dat", {{"b.dat", 70000}}},
      {u"none.*", {}},
  };
  // All cases run on one open store, so their order matters: two files, then one, then none, each
  // shorter than the list before it. Leftover entries would show up as extra files.
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Mask));
    store->RefreshFiles(c.Mask);
    EXPECT_EQ(Listed(store->GetFilesList()), c.Expected);
    // The list held by the near store must also equal the one held by the private client's own
    // store manager.
    EXPECT_EQ(Listed(store->GetFilesList()), Listed(mixed->GetRemoteStoreManager()->GetFilesList()));
  }
  // The private session is a client of the far server under the near session's name.
  const int32_t handle = mixed->GetRemoteSessionManager().GetServerHandle();
  TZDBServerUserSessionManager* far = Session(handle);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(Utf8(far->GetName()), "near");
  // The near session was opened with the process name "P", which has no colon, so the private
  // session must be passing on something other than that bare name.
  EXPECT_EQ(Utf8(far->GetProcessName()).find(':') != std::string::npos, true);
  near.CloseStore(store);
  // The last close ends the private session on the far server too.
  EXPECT_FALSE(mixed->GetRemoteSessionManager().GetConnected());
  // The server may drop its session a little after the client disconnects, so this waits for it
  // instead of checking once.
  EXPECT_TRUE(WaitUntil([&] { return !server_->SessionManagerExists(handle); }));
}

TEST_F(MixedStoreTest, FilesTravelBothWaysAndAreRenamedAndDeletedOnTheFarServer) {
  TZDBMixedSessionManager& near = Near();
  // The arguments are source store, source file, new file name and target store. Results are read
  // straight from the two folders, not through the session that made them.
  near.CopyStoreFile(u"Remote", u"b.dat", u"b-copy.dat", u"Local");
  EXPECT_EQ(ReadFile(local_ + "/b-copy.dat"), std::string(70000, 'b'));
  WriteFile(local_ + "/up.txt", "uploaded text");
  near.CopyStoreFile(u"Local", u"up.txt", u"up.txt", u"Remote");
  EXPECT_EQ(ReadFile(shared_ + "/up.txt"), "uploaded text");
  // Within the remote store the far server copies, renames and deletes.
  near.CopyStoreFile(u"Remote", u"a.txt", u"a2.txt", u"");
  EXPECT_EQ(ReadFile(shared_ + "/a2.txt"), "alpha contents");
  near.RenameStoreFile(u"Remote", u"a2.txt", u"a3.txt");
  EXPECT_FALSE(std::filesystem::exists(shared_ + "/a2.txt"));
  EXPECT_EQ(ReadFile(shared_ + "/a3.txt"), "alpha contents");
  near.DeleteStoreFile(u"Remote", u"a3.txt");
  EXPECT_FALSE(std::filesystem::exists(shared_ + "/a3.txt"));
}

// A value set on the store wins, and an empty one falls back to the session's. In the second case
// the session has "near-only" but the store names the far signature, so the open succeeds; in the
// third the store names none, "near-only" is used and the open fails. Each failing case has just
// one wrong value, so the failure can be pinned on it.
TEST_F(MixedStoreTest, AnEmptySignatureOrPasswordTakesTheLocalSessions) {
  struct TCase {
    const char* Name;
    const char16_t* SessionSignature;
    const char16_t* StoreSignature;
    const char16_t* SessionPassword;
    const char16_t* StorePassword;
    bool Opens;
  };
  const TCase cases[] = {
      {"both from the session", FarSignature, u"", FarPassword, u"", true},
      {"the store's signature over the session's", u"near-only", FarSignature, FarPassword, u"", true},
      {"the session's wrong signature", u"near-only", u"", FarPassword, u"", false},
      {"the store's wrong signature", FarSignature, u"not-the-far-one", FarPassword, u"", false},
      {"the store's password over the session's", FarSignature, u"", u"near-only", FarPassword, true},
      {"the session's wrong password", FarSignature, u"", u"near-only", u"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NewNearEngine(c.SessionSignature, c.SessionPassword);
    TZDBMixedSessionManager& near = Near([&](TZDBStore& Store) {
      Store.SetSignature(c.StoreSignature);
      Store.SetEncrypted(true);
      Store.SetEncryptionPassword(c.StorePassword);
      // Replaces the timeout of 10 set by Near(), to keep the cases that can't connect shorter.
      Store.SetTimeout(3);
    });
    if (c.Opens) {
      TZDBStoreManager* store = near.OpenStore(u"Remote", ltShared, false);
      store->RefreshFiles(u"*.txt");
      EXPECT_EQ(store->GetFilesList().GetNumStoreFiles(), 2);
      near.CloseStore(store);
    } else {
      // Any standard exception will do here, since a wrong signature and a wrong password need not
      // fail with the same type.
      EXPECT_THROW(near.OpenStore(u"Remote", ltShared, false), std::exception);
      // The failed open returned no manager, so it is looked up through the store's configuration
      // entry to check that nothing stayed open or connected.
      auto* mixed = dynamic_cast<TZDBMixedStoreManager*>(
          near.GetStoreManager(static_cast<TZDBStore&>(*near.GetConfig().GetStores().FindByName(u"Remote", true))));
      ASSERT_NE(mixed, nullptr);
      EXPECT_FALSE(mixed->GetOpened());
      EXPECT_FALSE(mixed->GetRemoteSessionManager().GetConnected());
    }
  }
}

TEST_F(MixedStoreTest, ARefusedRemoteLoginReachesTheCallerUnchangedAndLeavesTheStoreClosed) {
  TZDBMixedSessionManager& near = Near([](TZDBStore& Store) { Store.SetPassword(u"not-the-password"); });
  try {
    near.OpenStore(u"Remote", ltShared, false);
    // Records a failure without throwing, so the handler below can't mistake an unexpected success
    // for the refused login.
    ADD_FAILURE() << "the store opened";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 501);
    EXPECT_NE(std::string(e.what()).find("Login failed (The user name or password is incorrect)"), std::string::npos) << e.what();
  }
  TZDBStore& store = static_cast<TZDBStore&>(*near.GetConfig().GetStores().FindByName(u"Remote", true));
  auto* mixed = dynamic_cast<TZDBMixedStoreManager*>(near.GetStoreManager(store));
  ASSERT_NE(mixed, nullptr);
  EXPECT_FALSE(mixed->GetOpened());
  EXPECT_EQ(mixed->GetRemoteStoreManager(), nullptr);
  EXPECT_FALSE(mixed->GetRemoteSessionManager().GetConnected());
  // The local store lock went with the failed open: an exclusive lock is free to take.
  EXPECT_TRUE(mixed->LockStore(ltExclusive));
  mixed->UnlockStore(ltExclusive);
  // A store name the far server does not know: its own error, and the private session ends.
  NewNearEngine(FarSignature, FarPassword);
  // NewNearEngine() has destroyed the first session and engine, so near, store and mixed must not
  // be used from here on.
  TZDBMixedSessionManager& again = Near([](TZDBStore& Store) { Store.SetRemoteStore(u"Nowhere"); });
  EXPECT_THROW(again.OpenStore(u"Remote", ltShared, false), EZDBException);
  auto* other = dynamic_cast<TZDBMixedStoreManager*>(
      again.GetStoreManager(static_cast<TZDBStore&>(*again.GetConfig().GetStores().FindByName(u"Remote", true))));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->GetRemoteSessionManager().GetConnected());
}

TEST_F(MixedStoreTest, ALocalStoreOfAMixedSessionIsAPlainLocalStore) {
  TZDBMixedSessionManager& near = Near();
  WriteFile(local_ + "/here.txt", "here");
  TZDBStoreManager* store = near.OpenStore(u"Local", ltShared, false);
  // The mixed session picks the manager class by store type, so a local store must not come back
  // as the mixed kind.
  EXPECT_EQ(dynamic_cast<TZDBMixedStoreManager*>(store), nullptr);
  store->RefreshFiles(u"*.*");
  EXPECT_EQ(Listed(store->GetFilesList()), (std::vector<TListed>{{"here.txt", 4}}));
  near.CloseStore(store);
  // A local-only operation still refuses the remote store.
  EXPECT_THROW(near.OpenStore(u"Remote", ltShared, true), EZDBException);
}

}  // namespace
}  // namespace zdb::servertest
