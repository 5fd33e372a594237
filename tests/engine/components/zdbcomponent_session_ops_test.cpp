// The session component's settings and operations, over a local session and over a remote session on
// a loopback server: property defaults and clamps, live remote settings, failed logins, Execute
// against the configuration, store-file copies, the CRC, server calls, and the stream wrapper.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/components/zdbdata_stream.h"

namespace zdb::componenttest {
namespace {

using SessionSettings = EngineTest;

// Both engine settings are written before the session exists, and the session then reports them.
// The other expected values, such as port 12010 or the 180 of RemoteTimeout, come without anything
// having been set here.
TEST_F(SessionSettings, NewSessionTakesItsDefaultsAndTheEngineSettings) {
  Instance().SetSignature(u"other_mark");
  Instance().SetTableExtension(u".Rows");
  TZDBSession session(nullptr);
  EXPECT_EQ(session.GetSessionType(), stLocal);
  EXPECT_EQ(Utf8(session.GetRemoteAddress()), "127.0.0.1");
  EXPECT_EQ(session.GetRemotePort(), 12010);
  EXPECT_EQ(session.GetRemoteConnectionTimeout(), 15);
  EXPECT_EQ(session.GetRemotePingInterval(), 60);
  EXPECT_EQ(session.GetRemoteTimeout(), 180);
  EXPECT_TRUE(session.GetRemotePing());
  EXPECT_EQ(session.GetRecordLockRetryCount(), 15);
  EXPECT_EQ(session.GetRecordLockWaitTime(), 100);
  EXPECT_EQ(session.GetProgressTimeInterval(), 1000);
  EXPECT_TRUE(session.GetKeepConnections());
  EXPECT_EQ(Utf8(session.GetEngineVersion()), "2.24 Build 3");
  EXPECT_EQ(Utf8(session.GetLocalSignature()), "other_mark");
  // One engine signature serves both sides: "other_mark" turns up as the local and as the remote
  // signature.
  EXPECT_EQ(Utf8(session.GetRemoteSignature()), "other_mark");
  EXPECT_EQ(Utf8(session.GetLocalTableExtension()), ".Rows");
  EXPECT_EQ(Utf8(session.GetLocalConfigName()), "ZDBConfig");
  // Compared with the engine's own value instead of a literal, so this line holds whatever
  // password the engine starts with.
  EXPECT_EQ(Utf8(session.GetLocalEncryptionPassword()), Utf8(Instance().GetEncryptionPassword()));
  EXPECT_EQ(session.GetLocalLogCategories(), AllLogCategories);
}

// A table of member pointers drives setter and getter pairs through one loop. Out-of-range values
// are stored at the nearest bound without an error: RemoteTimeout has a floor of 60, so 10 becomes
// 60 while 61 stays 61, and RemoteCompression keeps to 0..9, so 12 becomes 9 and -3 becomes 0.
TEST_F(SessionSettings, WritersClampTheirValues) {
  struct Case {
    const char* property;
    // A property fits this table only if its setter takes an int32_t and its getter is const and
    // returns one. The property name is used for nothing but the failure message.
    void (TZDBSession::*set)(int32_t);
    int32_t (TZDBSession::*get)() const;
    int32_t written, stored;
  } cases[] = {
      {"RemoteTimeout", &TZDBSession::SetRemoteTimeout, &TZDBSession::GetRemoteTimeout, 10, 60},
      {"RemoteTimeout", &TZDBSession::SetRemoteTimeout, &TZDBSession::GetRemoteTimeout, 61, 61},
      {"RemotePingInterval", &TZDBSession::SetRemotePingInterval, &TZDBSession::GetRemotePingInterval, 5, 30},
      {"RemoteConnectionTimeout", &TZDBSession::SetRemoteConnectionTimeout,
       &TZDBSession::GetRemoteConnectionTimeout, 0, 1},
      {"RemoteConnectionTimeout", &TZDBSession::SetRemoteConnectionTimeout,
       &TZDBSession::GetRemoteConnectionTimeout, -7, 1},
      {"RemoteCompression", &TZDBSession::SetRemoteCompression, &TZDBSession::GetRemoteCompression, 12, 9},
      {"RemoteCompression", &TZDBSession::SetRemoteCompression, &TZDBSession::GetRemoteCompression, -3, 0},
      {"RemoteCompression", &TZDBSession::SetRemoteCompression, &TZDBSession::GetRemoteCompression, 4, 4},
      {"ProgressTimeInterval", &TZDBSession::SetProgressTimeInterval, &TZDBSession::GetProgressTimeInterval, 20,
       100},
      {"RecordLockRetryCount", &TZDBSession::SetRecordLockRetryCount, &TZDBSession::GetRecordLockRetryCount, -5, 0},
      {"RecordLockWaitTime", &TZDBSession::SetRecordLockWaitTime, &TZDBSession::GetRecordLockWaitTime, -1, 0},
      {"LocalMaxLogFileSize", &TZDBSession::SetLocalMaxLogFileSize, &TZDBSession::GetLocalMaxLogFileSize, -1, -1},
  };
  for (const Case& c : cases) {
    // A fresh session per row keeps the rows independent, so a stored value cannot be left over
    // from an earlier row for the same property. The last row shows that LocalMaxLogFileSize takes
    // -1 as it is, unlike the lock settings above it, which turn negative values into 0.
    TZDBSession session(nullptr);
    (session.*c.set)(c.written);
    EXPECT_EQ((session.*c.get)(), c.stored) << c.property << " := " << c.written;
  }
}

TEST_F(SessionSettings, ExtensionsGainTheirDotAndIgnoreEmptyValues) {
  TZDBSession session(nullptr);
  session.SetLocalConfigExtension(u"Cfg");
  EXPECT_EQ(Utf8(session.GetLocalConfigExtension()), ".Cfg");
  // The empty write follows a value that was set by hand, so an ignored write (".Cfg" stays) can
  // be told from one that clears the extension or restores a default.
  session.SetLocalConfigExtension(u"");
  EXPECT_EQ(Utf8(session.GetLocalConfigExtension()), ".Cfg");
  session.SetLocalTableBlobExtension(u".Blb2");
  EXPECT_EQ(Utf8(session.GetLocalTableBlobExtension()), ".Blb2");
  // Trailing blanks of signatures and passwords do not count.
  session.SetLocalSignature(u"mark  ");
  EXPECT_EQ(Utf8(session.GetLocalSignature()), "mark");
  session.SetRemoteEncryptionPassword(u"pw ");
  EXPECT_EQ(Utf8(session.GetRemoteEncryptionPassword()), "pw");
}

// ---- over both kinds of session -----------------------------------------------------------------

using SessionOperations = SessionKindTest;

// Splits the setters into two groups. Those refused on an open session throw and change nothing in
// the connection; the timeout, ping interval and compression setters are accepted while connected
// and, on a remote session, passed straight on to the session manager.
TEST_P(SessionOperations, ClosedOnlyRefusesWhileConnectedAndLiveSettingsReachTheConnection) {
  TZDBSession& session = NewSession();
  session.Open();
  const std::string refused = "Cannot perform this operation on an open session";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.SetLoginUser(u"Other"); }), refused);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.SetRecordLockRetryCount(3); }), refused);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.SetLocalConfigExtension(u"X"); }), refused);
  // The remote host is refused on an open local session too: the check looks at the connection,
  // not at the session type.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.SetRemoteHost(u"elsewhere"); }), refused);
  // Unchanged values are no change.
  session.SetLoginUser(u"Administrator");
  // The clamp comes before the hand-over: 10 is raised to 60, and both the property and the remote
  // manager must then show 60, not the value written.
  session.SetRemoteTimeout(10);
  session.SetRemotePingInterval(45);
  session.SetRemoteCompression(6);
  EXPECT_EQ(session.GetRemoteTimeout(), 60);
  // The cast gives null for a local session's manager. Comparing that result with Remote() ties
  // the manager's type to the test parameter; without it, a remote run that got a local manager
  // would quietly take the other branch.
  auto* remote = dynamic_cast<TZDBRemoteSessionManager*>(&session.GetHandle());
  EXPECT_EQ(remote != nullptr, Remote());
  if (remote != nullptr) {
    EXPECT_EQ(remote->GetTimeout(), 60);
    EXPECT_EQ(remote->GetPingInterval(), 45);
    EXPECT_EQ(remote->GetCompression(), 6);
    EXPECT_NE(session.GetCurrentRemoteID(), 0);
  } else {
    EXPECT_EQ(session.GetCurrentRemoteID(), 0);
  }
}

// The settings go in before Open because some of them, such as the retry count, are refused
// afterwards. The numbers differ from a new session's defaults (4 against 15, 7 against 100, 250
// against 1000, 90 against 180), so a setting that was not copied shows up.
TEST_P(SessionOperations, SettingsAreCopiedIntoTheSessionManager) {
  TZDBSession& session = NewSession();
  session.SetRecordLockProtocol(lpOptimistic);
  session.SetRecordLockRetryCount(4);
  session.SetRecordLockWaitTime(7);
  session.SetRecordChangeDetection(true);
  session.SetKeepTablesOpen(true);
  session.SetForceBufferFlush(true);
  session.SetProgressTimeInterval(250);
  session.SetRemoteTimeout(90);
  session.Open();
  TZDBSessionManager& manager = session.GetHandle();
  // The component and the manager have separate enumerations, so lpOptimistic has to be translated
  // to rpOptimistic and not just stored.
  EXPECT_EQ(manager.RowLockProtocol, rpOptimistic);
  EXPECT_EQ(manager.RowLockRetries, 4);
  EXPECT_EQ(manager.RowLockWait, 7);
  EXPECT_TRUE(manager.DetectRowChanges);
  EXPECT_TRUE(manager.KeepTablesOpen);
  EXPECT_TRUE(manager.FlushWrites);
  EXPECT_EQ(manager.GetProgressInterval(), 250u);
  if (auto* remote = dynamic_cast<TZDBRemoteSessionManager*>(&manager)) {
    EXPECT_EQ(remote->GetTimeout(), 90);
    EXPECT_FALSE(remote->GetPing());
  }
}

TEST_P(SessionOperations, RefusedLoginLeavesTheSessionClosedAndARetryWorks) {
  TZDBSession& session = NewSession();
  session.SetLoginPassword(u"wrong");
  // The second attempt must end exactly as the first: code 501 again and a closed session, which
  // shows that a refused login leaves no state behind that alters the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorCodeOf([&] { session.Open(); }), 501);
    EXPECT_FALSE(session.GetConnected());
  }
  session.SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  session.Open();
  EXPECT_TRUE(session.GetConnected());
  EXPECT_EQ(Utf8(session.GetCurrentUser()), "Administrator");
}

// What one session still holds open of its databases: statements and cursors left behind show here.
int32_t HeldStatementsAndCursors(TZDBSessionManager& Manager) {
  int32_t held = 0;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  // The handle is the position of the walk: it starts at 0, and NextObject moves it on and fills
  // in the object until it returns false. The inner walks use their own variable so that they do
  // not disturb this one.
  while (Manager.GetDatabaseManagers().NextObject(handle, object)) {
    auto* database = static_cast<TZDBDatabaseManager*>(object);
    int32_t inner = 0;
    TZDBHandleObject* item = nullptr;
    while (database->GetStatementManagers().NextObject(inner, item)) ++held;
    // Back to 0 before the second list; otherwise the cursor walk would go on from the last
    // statement handle and could miss cursors.
    inner = 0;
    while (database->GetCursors().NextObject(inner, item)) ++held;
  }
  return held;
}

// There is no Open here: the first Execute has to connect by itself. After successes and failures
// alike, the count of held statements and cursors must be back at 0, which is how a leaked
// statement would be noticed.
TEST_P(SessionOperations, ExecuteConnectsRunsAgainstTheConfigurationAndFreesWhatItMade) {
  TZDBSession& session = NewSession();
  const std::string path = DataDir() + "/Sales";
  std::filesystem::create_directories(path);
  const String create = u"CREATE DATABASE Sales PATH '" + FromUtf8(path) + u"'";
  // A statement without a result set reports 0 here, while the SELECT tests below get the number
  // of rows found.
  EXPECT_EQ(session.Execute(create), 0);
  EXPECT_TRUE(session.GetConnected());
  EXPECT_EQ(HeldStatementsAndCursors(session.GetHandle()), 0);
  // The same again: the database exists (400), and nothing of the failed statement stays behind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The code must stay 400 in all three rounds. A leftover from one failed attempt would show in
    // the count right after it, or as a different error in the next round.
    EXPECT_EQ(ErrorCodeOf([&] { session.Execute(create); }), 400);
    EXPECT_EQ(HeldStatementsAndCursors(session.GetHandle()), 0);
  }
  // A statement that fails before it runs reports an engine error as well.
  EXPECT_THROW(session.Execute(u"CREATE NONSENSE"), EZDBError);
  EXPECT_EQ(session.Execute(u"DROP DATABASE Sales"), 0);
  EXPECT_EQ(HeldStatementsAndCursors(session.GetHandle()), 0);
}

TEST_P(SessionOperations, ExecuteGivesTheParametersValuesToTheStatement) {
  TZDBSession& session = NewSession();
  TParams params;
  params.CreateParam(ftString, u"Name", ptInput).SetValue(TZDBVariant::FromUnicodeString(u"Administrator"));
  // The placeholder has no name, so the value is matched by position: the first parameter goes to
  // the first question mark. The result is the row count, 1 for the user that exists.
  EXPECT_EQ(session.Execute(u"SELECT * FROM Users WHERE Name = ?", &params), 1);
  // Only the value in the same list changes, and the count drops from 1 to 0. The parameters are
  // therefore read anew by the second Execute and not remembered from the first.
  params[0].SetValue(TZDBVariant::FromUnicodeString(u"Nobody"));
  EXPECT_EQ(session.Execute(u"SELECT * FROM Users WHERE Name = ?", &params), 0);
  EXPECT_EQ(HeldStatementsAndCursors(session.GetHandle()), 0);
}

// Execute runs the text as a query would: named parameters, the session's message handlers, and a
// query of the caller's that keeps the result.
TEST_P(SessionOperations, ExecuteRunsTheTextAsAQuery) {
  TZDBSession& session = NewSession();
  TParams params;
  params.CreateParam(ftString, u"Name", ptInput).SetValue(TZDBVariant::FromUnicodeString(u"Administrator"));
  // The same kind of list as in the test above, but now the text says :Name, so the parameter is
  // found by its name.
  EXPECT_EQ(session.Execute(u"SELECT * FROM Users WHERE Name = :Name", &params), 1);
  EXPECT_EQ(HeldStatementsAndCursors(session.GetHandle()), 0);

  // The session's handlers are taken down again after the statement, also when it fails.
  session.OnStatusMessage = [](TComponent*, const String&) {};
  // The handlers do nothing because only their installation matters. They are assigned before a
  // statement that throws, so the checks below cover the clean-up on the failure path.
  session.OnLogMessage = [](TComponent*, const String&) {};
  EXPECT_THROW(session.Execute(u"SELECT * FROM Missing"), EZDBError);
  // This reads the hook of the session manager, not the component's property of the same name that
  // was assigned above.
  EXPECT_FALSE(static_cast<bool>(session.GetHandle().OnStatusMessage));
  EXPECT_FALSE(static_cast<bool>(session.GetHandle().OnLogMessage));
  EXPECT_EQ(session.GetDatabaseCount(), 0) << "no database component is left behind";

  // A query of the caller's runs the statement and shows its rows afterwards; it is not freed.
  TZDBQuery query(nullptr);
  EXPECT_EQ(session.Execute(u"SELECT Name FROM Users WHERE Name = 'Administrator'", nullptr, &query), 1);
  // An assertion and not an expectation, since reading a field below needs an open query with a
  // current row.
  ASSERT_TRUE(query.GetActive());
  // The query was given no database name here; Execute pointed it at the configuration.
  EXPECT_EQ(Utf8(query.GetDatabaseName()), "Configuration");
  EXPECT_EQ(Utf8(query.GetField(0).GetAsString()), "Administrator");
  query.Close();
}

TEST_P(SessionOperations, StoreFilesCopyBothWaysWithTheirCRC) {
  TZDBSession& session = NewSession();
  TMemoryStream source;
  std::vector<uint8_t> bytes(200000);
  // The product alone repeats every 256 bytes, so the shifted index is mixed in to make
  // neighbouring runs differ: byte 0 is 0, while byte 256 is 0 ^ 2 = 2. Lost or swapped blocks are
  // then much more likely to show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7));
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // These need a connected session and do not connect by themselves.
  const std::string closed = "Cannot perform this operation on a closed session";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.SaveStreamToStoreFile(u"Files", u"a.bin", source); }), closed);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.SaveStoreFileToStream(u"Files", u"a.bin", source); }), closed);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.CalculateCRC32ForStream(source); }), closed);
  EXPECT_FALSE(session.GetConnected());

  const std::string path = DataDir() + "/Files";
  std::filesystem::create_directories(path);
  // Execute connects the session, which is what makes the file and CRC calls after it possible.
  session.Execute(u"CREATE STORE Files AS LOCAL PATH '" + FromUtf8(path) + u"'");
  source.SetPosition(1234);
  // Taken from position 1234 on purpose. It must later equal the CRC of the copy, so the sum has
  // to cover the whole stream and not just the part after the position.
  const uint32_t crc = session.CalculateCRC32ForStream(source);
  EXPECT_EQ(source.GetPosition(), 1234) << "the CRC keeps the position";
  // Rewound so that the save has the whole content ahead of it; the copy is compared with all
  // 200000 bytes.
  source.SetPosition(0);
  int progress = 0;
  // The sender must be the component the caller knows, not the manager underneath. Continue is the
  // handler's answer, and true lets the copy run to its end.
  session.OnProgress = [&](TComponent* Sender, int32_t, bool& Continue) {
    EXPECT_EQ(Sender, &session);
    Continue = true;
    ++progress;
  };
  session.SaveStreamToStoreFile(u"Files", u"a.bin", source);
  TMemoryStream copy;
  session.SaveStoreFileToStream(u"Files", u"a.bin", copy);
  EXPECT_EQ(copy.GetBytes(), bytes);
  EXPECT_EQ(session.CalculateCRC32ForStream(copy), crc);
  // Only a lower bound, because the number of progress calls is not part of what is promised.
  EXPECT_GT(progress, 0);
  EXPECT_FALSE(static_cast<bool>(session.GetHandle().OnProgress)) << "the progress hook is taken down again";
  // A file that is not there is an engine error, and the session stays usable.
  TMemoryStream none;
  EXPECT_THROW(session.SaveStoreFileToStream(u"Files", u"missing.bin", none), EZDBError);
  EXPECT_TRUE(session.GetConnected());
}

TEST_P(SessionOperations, ServerIdentityAndServerCalls) {
  TZDBSession& session = NewSession();
  // Checked before the two kinds part ways, so the closed-session error is required of local and
  // remote sessions alike.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.GetRemoteServerVersion(); }),
            "Cannot perform this operation on a closed session");
  session.Open();
  // A local session answers questions about a server with empty values, "" and 0.0, but refuses to
  // call a server procedure, since there is nothing that could run it.
  if (!Remote()) {
    EXPECT_EQ(Utf8(session.GetRemoteServerVersion()), "");
    EXPECT_EQ(Utf8(session.GetRemoteServerName()), "");
    EXPECT_EQ(session.GetRemoteDateTime(), 0.0);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { session.CallRemoteProcedure(u"Anything"); }),
              "This method requires a remote session");
    return;
  }
  EXPECT_EQ(Utf8(session.GetRemoteServerVersion()), "2.24 Build 3");
  // Clock readings differ from run to run, so a lower bound is enough to tell a real time from the
  // 0.0 of a local session.
  EXPECT_GT(session.GetRemoteUTCDateTime(), 40000.0);
  EXPECT_GT(session.GetRemoteDateTime(), 40000.0);
  // The server's procedure runs under the name given, and its status messages reach the session's
  // handler; the hooks are taken down afterwards.
  std::mutex lock;
  std::string called;
  // This handler belongs to the server and may run on a thread other than the test's, hence the
  // lock around the shared name.
  server_->OnServerEngineManagerProcedureEvent = [&](TZDBServerEngineManagerProcedure& Procedure) {
    {
      // The inner block releases the lock before the status message is sent, so it is not held
      // while the message travels to the client.
      std::lock_guard<std::mutex> guard(lock);
      called = Utf8(Procedure.GetName());
    }
    Procedure.SendStatusMessage(u"halfway");
  };
  std::vector<std::string> messages;
  session.OnStatusMessage = [&](TComponent* Sender, const String& Message) {
    EXPECT_EQ(Sender, &session);
    messages.push_back(Utf8(Message));
  };
  // The call has to wait for the procedure: the name and the message are checked directly after it
  // returns, with no further waiting.
  session.CallRemoteProcedure(u"Tidy");
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(called, "Tidy");
  }
  EXPECT_EQ(messages, std::vector<std::string>{"halfway"});
  EXPECT_FALSE(static_cast<bool>(session.GetHandle().OnStatusMessage));
  EXPECT_TRUE(session.GetConnected());
}

// The parameterised tests above run only through this line, once over a local and once over a
// remote session. A new TEST_P on the same fixture is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Both, SessionOperations, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

// ---- the stream wrapper -------------------------------------------------------------------------

// A stream that only keeps a position and a size, so that offsets beyond 4 GB cost no memory.
class SparseStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    position_ += Count;
    // Writing inside the existing range must not shrink the stream, so the size grows only when
    // the position passes it.
    size_ = std::max(size_, position_);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    switch (Origin) {
      case soBeginning: position_ = Offset; break;
      case soCurrent: position_ += Offset; break;
      case soEnd: position_ = size_ + Offset; break;
      // Returns before touching the position. The wrapper test relies on this when it passes an
      // origin that does not exist.
      default: return 0;
    }
    return position_;
  }
  void SetSize(int64_t NewSize) override { size_ = NewSize; }

 private:
  int64_t position_ = 0;
  int64_t size_ = 0;
};

TEST(StreamWrapper, SeeksAndSizesInSixtyFourBits) {
  SparseStream stream;
  TZDBStreamWrapper wrapper(stream);
  // The 64-bit type on the left matters: 6 << 30 in plain int would overflow.
  const int64_t sixGB = int64_t{6} << 30;
  wrapper.SetSize(sixGB);
  EXPECT_EQ(wrapper.GetSize(), sixGB);
  struct Case {
    int64_t offset;
    // A plain integer rather than TSeekOrigin, so that the table can hold 9, which is no valid
    // origin.
    int32_t origin;
    int64_t position;
  } cases[] = {
      {int64_t{5} << 30, soBeginning, int64_t{5} << 30},          // beyond 32 bits
      {int64_t{1} << 32, soBeginning, int64_t{1} << 32},          // exactly 2^32: not 0
      {int64_t{3} << 30, soBeginning, int64_t{3} << 30},          // above 2^31: not negative
      {16, soCurrent, (int64_t{3} << 30) + 16},
      {-(int64_t{1} << 30), soEnd, (int64_t{5} << 30)},
      {7, 9, 0},                                                  // no such origin
  };
  // Unlike the clamp table, these rows share one wrapper and their order counts. The fourth adds
  // 16 to the 3 GB the third left behind, and the fifth goes back 1 GB from the 6 GB end to 5 GB,
  // where the position stays for the check below.
  for (const Case& c : cases)
    EXPECT_EQ(wrapper.Seek(c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
  EXPECT_EQ(stream.GetPosition(), int64_t{5} << 30) << "an unknown origin moves nothing";
  // Ten bytes past the end: setting a position is not limited by the size.
  wrapper.SetPosition(sixGB + 10);
  EXPECT_EQ(wrapper.GetPosition(), sixGB + 10);
}

// The arguments are array, offset and count, with the count limited to what the array has from
// that offset. The writes add 3 (2, 3, 4), then 1 (the 5), then 0 for an offset outside the array,
// then 4 for the integer, which makes the 8 bytes checked at the end.
TEST(StreamWrapper, ReadsAndWritesTheWrappedStreamWithinTheArray) {
  TMemoryStream stream;
  {
    TZDBStreamWrapper wrapper(stream);
    const TZDBBytes bytes = {1, 2, 3, 4, 5};
    EXPECT_EQ(wrapper.Write(bytes, 1, 3), 3);
    EXPECT_EQ(wrapper.Write(bytes, 4, 10), 1) << "a count past the array's end is cut";
    EXPECT_EQ(wrapper.Write(bytes, 9, 1), 0);
    EXPECT_EQ(wrapper.WriteInteger(0x01020304), 4);
    wrapper.SetPosition(0);
    TZDBBytes back(6, 0);
    // Only 6 - 2 = 4 bytes fit behind offset 2, so 4 of the 10 asked for are read and the first
    // two elements keep their zeros. The stream is left at position 4, exactly where the integer
    // begins.
    EXPECT_EQ(wrapper.Read(back, 2, 10), 4);
    EXPECT_EQ(back, (TZDBBytes{0, 0, 2, 3, 4, 5}));
    int32_t value = 0;
    EXPECT_EQ(wrapper.ReadInteger(value), 4);
    EXPECT_EQ(value, 0x01020304);
  }
  // Freeing the wrapper leaves the stream alone.
  EXPECT_EQ(stream.GetSize(), 8);
}

}  // namespace
}  // namespace zdb::componenttest
