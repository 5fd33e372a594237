/*
 * Exercises the session manager and the database manager: progress reports, events, error texts,
 * handle tables and copies between store files and streams. A recording session keeps what its
 * handlers receive in lists, and the tests compare these lists with exact expected sequences. Time
 * is simulated through the session's Now, which tests move by hand or at each round of a copy, so
 * interval checks do not depend on the machine's speed. The copy tests share a fixture that builds
 * the session on a store folder and checks at teardown that this session has no store registered
 * any more.
 */
#include "engine/client/zdbmanager_session.h"

#include <gtest/gtest.h>

#include <random>

#include "client_test_session.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

using clienttest::StoreFolderTest;
using clienttest::TTestSession;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// The fixed seed makes the content repeatable: two calls with the same size give equal bytes, and
// a shorter result is a prefix of a longer one.
Bytes RandomBytes(size_t n) {
  Bytes data(n);
  std::mt19937 random(11);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// Copies from the given offset to the end of the stream's memory. The stream's current position
// plays no part and stays as it is, so position checks can follow.
Bytes BytesOf(const TZDBMemoryStream& stream, int64_t from = 0) {
  return Bytes(stream.GetMemory() + from, stream.GetMemory() + stream.GetSize());
}

// A session whose progress reports and status messages are recorded.
struct TRecordedSession : TTestSession {
  // The handlers capture this, so the object has to stay where it was built; a copied or moved
  // session would still write to the lists of the first one. Each report overwrites proceed: with
  // StopAt = 1 the starting report of 0 continues and a later one of 32 answers stop, while StopAt
  // = 0 stops at the first report.
  explicit TRecordedSession(std::filesystem::path root) : TTestSession(std::move(root)) {
    OnProgress = [this](int32_t percent, bool& proceed) {
      Reports.push_back(percent);
      proceed = !StopAt || percent < *StopAt;
    };
    OnStatusMessage = [this](const String& msg) { Statuses.push_back(ToUtf8(msg)); };
    OnLogMessage = [this](const String& msg) { Logs.push_back(ToUtf8(msg)); };
  }
  std::vector<int32_t> Reports;
  Strings Statuses;
  Strings Logs;
  std::optional<int32_t> StopAt;  // the handler answers stop from this percentage on
};

// ---- Progress -------------------------------------------------------------------------------------

TEST(SessionProgress, ReportsAtStartAtMostOncePerIntervalAndAtTheEnd) {
  // The progress tests touch no store files, so the root folder need not exist.
  TRecordedSession session("/nonexistent");
  session.StartProgress();
  EXPECT_EQ(session.GetTotalProgressTime(), 0u);
  // The interval is 1000 ms, counted from the last report. 500 is too early and 500 + 500 is due;
  // then 999 is too early and one more millisecond is due. A gap of 5000 ms gives one report, not
  // five, and a check with no time passed gives none.
  const struct {
    uint32_t Advance;
    int32_t Percent;
    bool Reported;
  } steps[] = {{500, 10, false}, {500, 20, true}, {999, 30, false}, {1, 40, true}, {5000, 50, true}, {0, 60, false}};
  std::vector<int32_t> expected{0};
  for (const auto& step : steps) {
    session.Now += step.Advance;
    EXPECT_TRUE(session.CheckProgressInterval(step.Percent));
    if (step.Reported) expected.push_back(step.Percent);
    // The whole list is compared after each step, so a report that comes too early fails at its
    // own percentage and not only at the end.
    EXPECT_EQ(session.Reports, expected) << step.Percent;
  }
  // SetProgress reports at once.
  EXPECT_TRUE(session.SetProgress(70));
  session.EndProgress();
  // The clock has not moved since the last step, yet both values arrive: 70 comes from SetProgress
  // and 100 from EndProgress, neither of which waits for the interval.
  expected.insert(expected.end(), {70, 100});
  EXPECT_EQ(session.Reports, expected);
  // The sum of the steps, 500 + 500 + 999 + 1 + 5000, and still readable after the operation has
  // ended.
  EXPECT_EQ(session.GetTotalProgressTime(), 7000u);
  // A Finish without a Start does nothing.
  session.EndProgress();
  EXPECT_EQ(session.Reports.size(), expected.size());
}

TEST(SessionProgress, NestedOperationsReportOnlyAsTheOutermostOne) {
  TRecordedSession session("/nonexistent");
  session.StartProgress();
  session.StartProgress();  // no report, only deeper
  EXPECT_EQ(session.GetProgress().GetUseCount(), 2);
  session.Now += 5000;
  // The handler would now refuse any percentage, so the two true results below show that it was
  // not asked, although 5000 ms have passed and a report would be due.
  session.StopAt = 0;  // a report now would answer stop
  EXPECT_TRUE(session.CheckProgressInterval(50));
  EXPECT_TRUE(session.SetProgress(60));
  // Closes the inner level only. The 100 belongs to the outermost EndProgress, so the list still
  // holds just the starting 0.
  session.EndProgress();
  EXPECT_EQ(session.Reports, (std::vector<int32_t>{0}));
  // Now the outer operation is alone again and reports; its handler asks to stop.
  EXPECT_FALSE(session.CheckProgressInterval(70));
  session.EndProgress();
  // The closing 100 is recorded even though the handler answers stop to it as well.
  EXPECT_EQ(session.Reports, (std::vector<int32_t>{0, 70, 100}));
}

TEST(SessionProgress, StatusMessagesPassOnlyOutsideOrFromTheOneOperation) {
  // Outside any operation both kinds of status pass. At depth 1 only a user status does, and at
  // depth 2 neither. Log messages are not filtered by depth, so each case expects its one log
  // line.
  const struct {
    int32_t Depth;
    bool UserStatus;
    bool Passed;
  } cases[] = {{0, false, true}, {0, true, true},   {1, false, false},
               {1, true, true},  {2, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    TRecordedSession session("/nonexistent");
    // The operations are left open on purpose, since the depth at the time of the message is what
    // the case is about.
    for (int32_t i = 0; i < c.Depth; ++i) session.StartProgress();
    session.StatusMessage(u"status", c.UserStatus);
    session.LogMessage(u"log");
    EXPECT_EQ(session.Statuses.size(), c.Passed ? 1u : 0u) << c.Depth << " " << c.UserStatus;
    EXPECT_EQ(session.Logs, Strings{"log"});
  }
}

// ---- Session events ------------------------------------------------------------------------------

TEST(SessionManager, LoginEvent) {
  TTestSession session("/nonexistent");
  String user = u"guest", password;
  bool proceed = true;
  // Without a handler nobody sets handled, so DoLogin answers false. The second call returns true
  // and hands the new name and password back through the same reference arguments.
  EXPECT_FALSE(session.DoLogin(user, password, proceed));
  session.OnLogin = [](bool& handled, String& name, String& pass, bool&) {
    handled = true;
    name = u"Administrator";
    pass = u"secret";
  };
  EXPECT_TRUE(session.DoLogin(user, password, proceed));
  EXPECT_EQ(user, u"Administrator");
  EXPECT_EQ(password, u"secret");
}

TEST(SessionManager, NoOtherEventFiresWhileTheDebuggerHandlerRuns) {
  TRecordedSession session("/nonexistent");
  // With this setting the recording handler answers stop to every report. DoProgress(50) therefore
  // tells whether the handler is installed: true inside the debugger handler, where it is missing,
  // and false again afterwards.
  session.StopAt = 0;
  int notifications = 0;
  session.OnDebugNotification = [&](int32_t line, const EZDBException* e, bool& pause) {
    ++notifications;
    EXPECT_EQ(line, 12);
    // A failed assertion returns from the lambda before its throw, so the EXPECT_THROW below fails
    // too.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetErrorCode(), 900);
    pause = true;
    EXPECT_TRUE(session.DoProgress(50));  // no handler: continue
    session.DoStatusMessage(u"hidden");
    // The running handler itself is also taken away, so a notification raised from inside it could
    // not call it again.
    EXPECT_FALSE(session.OnDebugNotification);
    EXPECT_FALSE(session.OnDebugCompletion);
    // Leaves by an exception so that the test covers putting the handlers back on the failure
    // path, not just after a normal return.
    throw std::runtime_error("handler fails");
  };
  session.OnDebugCompletion = [](bool) {};
  const EZDBException error(900, u"failed");
  bool pause = false;
  EXPECT_THROW(session.DebugNotification(12, &error, pause), std::runtime_error);
  EXPECT_EQ(notifications, 1);
  // The handler set pause before it threw, and the caller sees the value in spite of the
  // exception.
  EXPECT_TRUE(pause);
  EXPECT_TRUE(session.Statuses.empty());
  EXPECT_TRUE(session.Reports.empty());
  // Every handler is back, also after the failure.
  EXPECT_FALSE(session.DoProgress(50));
  EXPECT_TRUE(session.OnDebugNotification && session.OnDebugCompletion && session.OnLogMessage);
}

TEST(SessionManager, StoreErrors) {
  TTestSession session("/nonexistent");
  using Raiser = void (TZDBSessionManager::*)(const String&, const String&);
  // All five methods share error code 1306 and differ in the text alone. RaiseStoreError puts its
  // second argument straight into the parentheses; the others wrap it in a sentence about the
  // file.
  const struct {
    Raiser Raise;
    const char16_t* Msg;
  } cases[] = {
      {&TZDBSessionManager::RaiseStoreError, u"Error with the store Files (f.bin)"},
      {&TZDBSessionManager::RaiseStoreReadError, u"Error with the store Files (Error reading from the file f.bin)"},
      {&TZDBSessionManager::RaiseStoreWriteError, u"Error with the store Files (Error writing to the file f.bin)"},
      {&TZDBSessionManager::RaiseStreamReadError,
       u"Error with the store Files (Error reading the file f.bin from the input stream)"},
      {&TZDBSessionManager::RaiseStreamWriteError,
       u"Error with the store Files (Error writing the file f.bin to the output stream)"},
  };
  for (const auto& c : cases) {
    try {
      (session.*c.Raise)(u"Files", u"f.bin");
      // FAIL returns from the test instead of throwing an engine exception, so the catch below
      // cannot swallow it.
      FAIL();
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1306);
      EXPECT_EQ(e.GetErrorMsg(), c.Msg);
    }
  }
}

TEST(SessionManager, IdentityStateAndTableSizes) {
  TTestSession a("/nonexistent"), b("/nonexistent");
  // 38 characters are two braces around 36 others. A second session has to get a different value.
  EXPECT_EQ(a.GetUniqueID().size(), 38u);
  EXPECT_EQ(a.GetUniqueID().front(), u'{');
  EXPECT_EQ(a.GetUniqueID().back(), u'}');
  EXPECT_NE(a.GetUniqueID(), b.GetUniqueID());

  // The process name comes first and the session name second, so swapping the two arguments would
  // show up in the getters below.
  a.Open(u"Installer", u"Default", u"First session");
  EXPECT_TRUE(a.GetOpened());
  EXPECT_EQ(a.GetName(), u"Default");
  EXPECT_EQ(a.GetProcessName(), u"Installer");
  a.Close();
  EXPECT_FALSE(a.GetOpened());
  EXPECT_EQ(a.GetProgressInterval(), 1000u);
  EXPECT_EQ(a.RowLockRetries, 15);
  EXPECT_EQ(a.RowLockWait, 100);
  EXPECT_EQ(a.GetODBCVersion(), 3);

  // These are the session's own tables. The tables of a single database, checked in the next test,
  // hold a quarter as many: 4096 cursors against 16384 here, for example.
  const struct {
    TZDBHandleObjects& Table;
    int32_t Size;
  } cases[] = {{a.GetDatabaseManagers(), 4096}, {a.GetStoreManagers(), 4096},     {a.GetCursors(), 16384},
               {a.GetStatementManagers(), 8192}, {a.GetProcedureManagers(), 4096}, {a.GetScriptManagers(), 8192}};
  for (const auto& c : cases) EXPECT_EQ(c.Table.GetMaximumSize(), c.Size);
}

// ---- Database manager ----------------------------------------------------------------------------

// Writes its name to a shared log when freed.
struct TLogged : TZDBHandleObject {
  // Keeps a reference to the log and writes to it in the destructor, so the log must outlive the
  // object. The test declares its log before the database for this reason.
  TLogged(Strings& log, std::string name) : Log(log), Name(std::move(name)) {}
  ~TLogged() override { Log.push_back(Name); }
  Strings& Log;
  std::string Name;
};

// Supplies the overrides needed to create a database manager at all. The factories return null
// because the test puts its own objects into the handle tables.
struct TTestDatabase : TZDBDatabaseManager {
  TZDBCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  TZDBStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TZDBProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TZDBScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const TZDBStringsList&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

TEST(DatabaseManager, CloseFreesScriptsProceduresStatementsThenCursors) {
  Strings log;
  TTestDatabase database;
  EXPECT_EQ(database.GetCursors().GetMaximumSize(), 4096);
  EXPECT_EQ(database.GetStatementManagers().GetMaximumSize(), 2048);
  EXPECT_EQ(database.GetProcedureManagers().GetMaximumSize(), 1024);
  EXPECT_EQ(database.GetScriptManagers().GetMaximumSize(), 2048);
  database.Open(ltShared);
  EXPECT_TRUE(database.GetOpened());
  // The objects go in as cursor, statement, script, procedure, which is neither the expected order
  // of freeing nor its reverse. The log thus shows the order Close keeps and not the order of
  // insertion.
  database.GetCursors().AddObject(new TLogged(log, "cursor"), false);
  database.GetStatementManagers().AddObject(new TLogged(log, "statement"), false);
  database.GetScriptManagers().AddObject(new TLogged(log, "script"), false);
  database.GetProcedureManagers().AddObject(new TLogged(log, "procedure"), false);
  // The tables own what was added: the test never deletes the four objects, and their destructors
  // run in here.
  database.Close(false);
  EXPECT_FALSE(database.GetOpened());
  EXPECT_EQ(log, (Strings{"script", "procedure", "statement", "cursor"}));
}

// ---- Store file copies ---------------------------------------------------------------------------

class StoreCopyTest : public StoreFolderTest {
 protected:
  void SetUp() override {
    StoreFolderTest::SetUp();
    // The base class goes first because the session is built on root_.
    session_ = std::make_unique<TRecordedSession>(root_);
  }
  void TearDown() override {
    // No store stays registered once a copy is over, whatever its end.
    int32_t handle = 0;
    TZDBHandleObject* store = nullptr;
    // Has to run while the session still exists. Starting from handle 0, NextObject answers false
    // when the table holds no object.
    EXPECT_FALSE(session_->GetStoreManagers().NextObject(handle, store));
    session_.reset();
    StoreFolderTest::TearDown();
  }

  // The session's clock moves by Ms at each round of the copy.
  void RoundsTake(uint32_t ms) {
    // The lambda runs long after this call has returned, so ms is captured by value.
    session_->BeforeRound = [this, ms] { session_->Now += ms; };
  }

  std::unique_ptr<TRecordedSession> session_;
};

TEST_F(StoreCopyTest, EmptyFileIsCopiedWithoutARead) {
  WriteStoreFile("empty.bin", {});
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  session_->SaveStoreFileToStream(u"Files", u"empty.bin", dest);
  EXPECT_EQ(dest.GetSize(), 0);
  // Begin and End still frame the copy, with no ReadFile between them, and start and end are both
  // reported.
  EXPECT_EQ(session_->Calls, (Strings{"Open 1", "BeginReadFile", "EndReadFile", "Close"}));
  EXPECT_EQ(session_->Statuses, (Strings{"Copying the file empty.bin in the store Files...",
                                         "The file empty.bin in the store Files was copied successfully"}));
  EXPECT_EQ(session_->Reports, (std::vector<int32_t>{0, 100}));
}

TEST_F(StoreCopyTest, FileIsReadInRoundsOf64KB) {
  // One byte more than a full round, the smallest size that needs a second read: 65536 bytes and
  // then 1.
  const Bytes data = RandomBytes(65537);
  WriteStoreFile("f.bin", data);
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  session_->SaveStoreFileToStream(u"Files", u"f.bin", dest);
  EXPECT_EQ(BytesOf(dest), data);
  EXPECT_EQ(dest.GetPosition(), 65537);
  EXPECT_EQ(session_->Calls,
            (Strings{"Open 1", "BeginReadFile", "ReadFile 65536", "ReadFile 1", "EndReadFile", "Close"}));
}

TEST_F(StoreCopyTest, ProgressIsAskedAtMostOncePerSecond) {
  // Ten full rounds, so each one adds exactly 10 % and the expected percentages need no rounding.
  const Bytes data = RandomBytes(10 * 65536);
  WriteStoreFile("f.bin", data);
  RoundsTake(300);  // reports due at 1200 ms (4 rounds, 40 %) and 2400 ms (8 rounds, 80 %)
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  session_->SaveStoreFileToStream(u"Files", u"f.bin", dest);
  EXPECT_EQ(BytesOf(dest), data);
  EXPECT_EQ(session_->Reports, (std::vector<int32_t>{0, 40, 80, 100}));
}

TEST_F(StoreCopyTest, StreamCopiedIntoTheStoreReadsBack) {
  const Bytes data = RandomBytes(150000);
  TZDBMemoryStream source(TZDBMemoryStream::CharacterSetUnicode);
  source.Write("0123456789", 10);
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  source.SetPosition(10);  // only the rest of the stream is copied
  session_->SaveStreamToStoreFile(u"Files", u"up.bin", source);
  EXPECT_EQ(ReadStoreFile("up.bin"), data);
  // 150000 = 65536 + 65536 + 18928. The ten digits in front of the start position appear in
  // neither the sizes nor the file.
  EXPECT_EQ(session_->Calls, (Strings{"Open 1", "BeginWriteFile", "WriteFile 65536", "WriteFile 65536",
                                      "WriteFile 18928", "EndWriteFile", "Close"}));
  EXPECT_EQ(session_->Statuses.back(), "The file up.bin in the store Files was copied successfully");

  TZDBMemoryStream back(TZDBMemoryStream::CharacterSetUnicode);
  session_->SaveStoreFileToStream(u"Files", u"up.bin", back);
  EXPECT_EQ(BytesOf(back), data);
}

TEST_F(StoreCopyTest, StopDuringDownloadLeavesTheStreamAsItWasAndAborts) {
  WriteStoreFile("big.bin", RandomBytes(200000));
  RoundsTake(1000);
  // The starting report of 0 is below 1 and continues. After one round 65536 of 200000 bytes are
  // copied, which is at least 1 %, and a second has passed, so that report stops the copy.
  session_->StopAt = 1;  // stop at the first report after the start
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  // Content that was there before the copy. The download must give back both these three bytes and
  // position 3, though it had already read a full block.
  dest.Write("xyz", 3);
  try {
    session_->SaveStoreFileToStream(u"Files", u"big.bin", dest);
    FAIL() << "no abort";
  } catch (const EZDBAbortException& e) {
    EXPECT_EQ(e.GetMessage(), u"The copy of the file big.bin in the store Files did not complete");
  }
  EXPECT_EQ(BytesOf(dest), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(dest.GetPosition(), 3);
  EXPECT_EQ(session_->Calls, (Strings{"Open 1", "BeginReadFile", "ReadFile 65536", "CancelReadFile", "Close"}));
  EXPECT_EQ(session_->Statuses.back(), "The copy of the file big.bin in the store Files did not complete");
  EXPECT_EQ(session_->Reports.back(), 100);  // the operation still ends
}

TEST_F(StoreCopyTest, StopDuringUploadLeavesNoFileAndAborts) {
  const Bytes data = RandomBytes(200000);
  TZDBMemoryStream source(TZDBMemoryStream::CharacterSetUnicode);
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  source.SetPosition(0);
  RoundsTake(1000);
  session_->StopAt = 1;
  EXPECT_THROW(session_->SaveStreamToStoreFile(u"Files", u"up.bin", source), EZDBAbortException);
  // CancelWriteFile takes the place of EndWriteFile, and what had been written by then does not
  // remain in the folder.
  EXPECT_TRUE(StoreFiles().empty());
  // The clock moves during the first write, so the check after the second read stops the copy.
  EXPECT_EQ(session_->Calls, (Strings{"Open 1", "BeginWriteFile", "WriteFile 65536", "WriteFile 65536",
                                      "CancelWriteFile", "Close"}));
  EXPECT_EQ(session_->Statuses.back(), "The copy of the file up.bin in the store Files did not complete");
}

TEST_F(StoreCopyTest, FailuresReportTheirErrorAndLeaveNothingBehind) {
  WriteStoreFile("short.bin", RandomBytes(100));
  // Each case sets up one failure and lists the store calls it leads to. When BeginReadFile itself
  // fails there is nothing to cancel, so only Close follows; once a transfer has begun, the
  // matching Cancel call comes before Close.
  const struct {
    const char* Name;
    bool Upload;
    const char16_t* File;
    std::function<void(TTestSession&)> Arrange;
    const char16_t* Msg;
    Strings Calls;
  } cases[] = {
      {"missing file", false, u"nothing.bin", [](TTestSession&) {},
       u"Error with the store Files (Error reading from the file nothing.bin)",
       {"Open 1", "BeginReadFile", "Close"}},
      {"store answers no bytes", false, u"short.bin", [](TTestSession& s) { s.ReadLimit = 0; },
       u"Error with the store Files (Error reading the file short.bin from the input stream)",
       {"Open 1", "BeginReadFile", "ReadFile 0", "CancelReadFile", "Close"}},
      {"store writes short", true, u"short.bin", [](TTestSession& s) { s.ShortWrites = true; },
       u"Error with the store Files (Error writing the file short.bin to the output stream)",
       {"Open 1", "BeginWriteFile", "WriteFile 50", "CancelWriteFile", "Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh session for each case starts with empty lists and default store behaviour, so one
    // case's arrangement cannot reach the next.
    TRecordedSession session(root_);
    c.Arrange(session);
    TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
    // For a download these bytes must survive the failure. For an upload they are skipped by
    // starting at position 3, which leaves exactly the 100 bytes to copy.
    stream.Write("abc", 3);
    if (c.Upload) {
      const Bytes data = RandomBytes(100);
      stream.Write(data.data(), 100);
      stream.SetPosition(3);
    }
    const String file = c.File;
    try {
      if (c.Upload)
        session.SaveStreamToStoreFile(u"Files", file, stream);
      else
        session.SaveStoreFileToStream(u"Files", file, stream);
      FAIL() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1306);
      EXPECT_EQ(e.GetErrorMsg(), c.Msg);
    }
    EXPECT_EQ(session.Calls, c.Calls);
    EXPECT_EQ(session.Statuses.back(), "The copy of the file " + ToUtf8(file) + " in the store Files did not complete");
    if (!c.Upload) {
      EXPECT_EQ(BytesOf(stream), (Bytes{'a', 'b', 'c'}));
      EXPECT_EQ(stream.GetPosition(), 3);
    }
    // The upload's half-written file is gone; the original short.bin is the one the test wrote.
    EXPECT_EQ(StoreFiles(), Strings{"short.bin"});
    // The failing upload uses the same file name and got 50 bytes written, so a size of 100 shows
    // that the earlier file was not replaced.
    EXPECT_EQ(ReadStoreFile("short.bin").size(), 100u);
  }
}

TEST_F(StoreCopyTest, AHandlerThatFailsAtTheStartStillEndsTheOperation) {
  WriteStoreFile("f.bin", RandomBytes(10));
  // Replaces the recording handler. It throws at the starting report only, so the report that ends
  // the operation gets through.
  session_->OnProgress = [](int32_t percent, bool&) {
    if (percent == 0) throw EZDBAbortException(u"user abort");
  };
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  EXPECT_THROW(session_->SaveStoreFileToStream(u"Files", u"f.bin", dest), EZDBAbortException);
  EXPECT_EQ(session_->GetProgress().GetUseCount(), 0);
  // The store is opened before the first report and closed after the exception; no file was begun,
  // so nothing needs cancelling.
  EXPECT_EQ(session_->Calls, (Strings{"Open 1", "Close"}));
  EXPECT_EQ(dest.GetSize(), 0);
}

TEST_F(StoreCopyTest, UnknownStoreIsAnErrorBeforeAnyMessage) {
  TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
  EXPECT_THROW(session_->SaveStoreFileToStream(u"Nowhere", u"f.bin", dest), EZDBException);
  EXPECT_TRUE(session_->Statuses.empty());
  EXPECT_TRUE(session_->Reports.empty());
}

}  // namespace
}  // namespace zdb
