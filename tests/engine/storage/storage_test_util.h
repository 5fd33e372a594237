#pragma once
// Helpers of the storage tests: a fresh folder per test, a local session built on the real managers
// of the storage layer (configuration, its lock and log files), a database manager over it, a small
// catalog object, a file system that calls back before each write (to stop a writer at an exact
// moment), and child processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_server.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine.h"
#include "engine/files/zdbfile_os.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdberror.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdbconfig_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_evaluator_base.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"
#include "platform/filesystem.h"

namespace zdb::storagetest {

// Runs Call and gives back the engine error it raised; fails the test when it raised none.
template <class TCall>
EZDBException EngineError(TCall&& Call) {
  try {
    Call();
  } catch (const EZDBException& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EZDBException(0, u"");
}

// The real file system; BeforeWrite and BeforeFlush, when set, run before every positioned write (a
// gathered one with the count of all its pieces) and every flush, and a result other than 0 fails the
// call with that error code. Reads counts the positioned reads, Locks and Unlocks the range lock and
// unlock calls.
class THookFileSystem : public platform::TPosixFileSystem {
 public:
  std::function<int(int64_t Offset, int64_t Count)> BeforeWrite;
  std::function<int()> BeforeFlush;
  // A gathered write joins its pieces in memory and writes them in one WriteAt: the bytes a file
  // written so must hold.
  bool JoinGathered = false;
  int64_t Reads = 0;
  int64_t Locks = 0;
  int64_t Unlocks = 0;
  int LockRange(int Handle, int64_t Offset, int64_t Length) override {
    ++Locks;
    return TPosixFileSystem::LockRange(Handle, Offset, Length);
  }
  int UnlockRange(int Handle, int64_t Offset, int64_t Length) override {
    ++Unlocks;
    return TPosixFileSystem::UnlockRange(Handle, Offset, Length);
  }
  int ReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override {
    ++Reads;
    return TPosixFileSystem::ReadAt(Handle, Buffer, Count, Offset, Done);
  }
  int WriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override {
    Done = 0;
    if (BeforeWrite) {
      if (const int error = BeforeWrite(Offset, Count)) return error;
    }
    return TPosixFileSystem::WriteAt(Handle, Buffer, Count, Offset, Done);
  }
  int WriteGatherAt(int Handle, const platform::TWritePiece* Pieces, int PieceCount, int64_t Offset,
                    int64_t& Done) override {
    Done = 0;
    if (BeforeWrite) {
      int64_t count = 0;
      for (int i = 0; i < PieceCount; ++i) count += Pieces[i].Count;
      if (const int error = BeforeWrite(Offset, count)) return error;
    }
    if (JoinGathered) {
      std::string joined;
      for (int i = 0; i < PieceCount; ++i) joined.append(static_cast<const char*>(Pieces[i].Bytes), Pieces[i].Count);
      return TPosixFileSystem::WriteAt(Handle, joined.data(), static_cast<int64_t>(joined.size()), Offset, Done);
    }
    return TPosixFileSystem::WriteGatherAt(Handle, Pieces, PieceCount, Offset, Done);
  }
  int Flush(int Handle) override {
    if (BeforeFlush) {
      if (const int error = BeforeFlush()) return error;
    }
    return TPosixFileSystem::Flush(Handle);
  }
};

// A catalog as the catalog file sees it: a lockable object with the catalog's lock ranges and a small
// checked stream form (a count of texts, then the texts).
class TTestCatalog : public TZDBLockableConfigObject {
 public:
  explicit TTestCatalog(TZDBConfig* Config) : TZDBLockableConfigObject(Config) { SetName(u"Sales"); }

  std::vector<String> Texts;
  bool Changed = false;

  bool GetModified() const override { return Changed; }
  void SetModified(bool Value) override { Changed = Value; }
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"catalog"; }
  int32_t GetLockOffset(int32_t LockType) const override { return LockOffsetOf(TZDBLockKind::Catalog, LockType, 1); }
  int32_t GetLockRange(int32_t LockType) const override { return LockRangeOf(TZDBLockKind::Catalog, LockType); }
  void Save(TZDBMemoryStream& Stream, bool) const override {
    Stream.WriteInteger(static_cast<int32_t>(Texts.size()));
    for (const String& text : Texts) Stream.WriteString(text);
  }
  void Load(TZDBMemoryStream& Stream) override {
    std::vector<String> texts(static_cast<size_t>(LoadCount(Stream, 4)));
    for (String& text : texts) text = LoadString(Stream);
    Texts = std::move(texts);
  }
  // Refuses the text "invalid", as a catalog refuses a definition that loads but does not hold.
  void Validate() override {
    for (const String& text : Texts)
      if (text == u"invalid") MetadataError(u"The text is not valid");
  }
  void Add(StringView Text) {
    Texts.emplace_back(Text);
    Changed = true;
  }
};

// A context of the test evaluator: the fields a row operation sets and reads.
class TTestContext : public TZDBEvaluatorContextBase {
 public:
  TZDBLocalDatabaseManagerBase* DatabaseManager = nullptr;
  TZDBVirtualTable* CurrentTable = nullptr;
  TZDBProgressEvent OnProgress;
  TZDBUserStatusMessageEvent OnStatusMessage;
  TZDBLogMessageEvent OnLogMessage;
  TZDBTableOperation OperationType = toInsertRow;
  bool LoadingUpdates = false;
  bool Aborted = false;
  bool RetryAfterException = false;
  TZDBValues* CurrentRowValues = nullptr;
  void Assign(const TTestContext& Source) {
    DatabaseManager = Source.DatabaseManager;
    CurrentTable = Source.CurrentTable;
    OnProgress = Source.OnProgress;
    OnStatusMessage = Source.OnStatusMessage;
    OnLogMessage = Source.OnLogMessage;
    OperationType = Source.OperationType;
    LoadingUpdates = Source.LoadingUpdates;
    Aborted = Source.Aborted;
    RetryAfterException = Source.RetryAfterException;
    CurrentRowValues = Source.CurrentRowValues;
  }
};

// The storage layer's view of an evaluator without the execution layer: contexts are kept and
// installed, token trees are left alone, no condition holds and no routine body does anything.
class TTestEvaluator : public TZDBLocalEvaluatorBase {
 public:
  using TZDBLocalEvaluatorBase::TZDBLocalEvaluatorBase;

  TTestContext* Installed() const { return FInstalled.get(); }

  std::unique_ptr<TZDBEvaluatorContextBase> CreateContext(TZDBLocalDatabaseManagerBase* DatabaseManager,
                                                          TZDBVirtualTable* CurrentTable, TZDBProgressEvent OnProgress,
                                                          TZDBUserStatusMessageEvent OnStatusMessage,
                                                          TZDBLogMessageEvent OnLogMessage) override {
    auto context = std::make_unique<TTestContext>();
    context->DatabaseManager = DatabaseManager;
    context->CurrentTable = CurrentTable;
    context->OnProgress = std::move(OnProgress);
    context->OnStatusMessage = std::move(OnStatusMessage);
    context->OnLogMessage = std::move(OnLogMessage);
    return context;
  }
  std::unique_ptr<TZDBEvaluatorContextBase> InstallContext(const TZDBEvaluatorContextBase& Context) override {
    auto copy = std::make_unique<TTestContext>();
    copy->Assign(dynamic_cast<const TTestContext&>(Context));
    std::unique_ptr<TZDBEvaluatorContextBase> saved = std::move(FInstalled);
    FInstalled = std::move(copy);
    return saved;
  }
  void RestoreContext(std::unique_ptr<TZDBEvaluatorContextBase> Saved) noexcept override {
    FInstalled.reset(static_cast<TTestContext*>(Saved.release()));
  }
  void SetRowOperation(TZDBTableOperation Operation, bool LoadingUpdates, const EZDBException*) override {
    FInstalled->OperationType = Operation;
    FInstalled->LoadingUpdates = LoadingUpdates;
  }
  void SetCurrentRowValues(TZDBValues* Values) override { FInstalled->CurrentRowValues = Values; }
  bool GetAborted() const override { return FInstalled->Aborted; }
  bool GetRetryAfterException() const override { return FInstalled->RetryAfterException; }
  void InitializeTokens(TZDBExprToken*) override {}
  void ResetTokens(TZDBExprToken*) override {}
  bool ConditionHolds(TZDBExprToken&) override { return false; }
  // Defaults, generated columns and checks give what the test sets (NULL unless told).
  std::function<void(TZDBExprToken&, TZDBValue&)> OnEvaluateValue;
  void EvaluateValue(TZDBExprToken& Root, TZDBValue& Result) override {
    if (OnEvaluateValue) {
      OnEvaluateValue(Root, Result);
    } else {
      Result.SetNull(true);
    }
  }
  void ExecuteRoutineBody(TZDBExprToken&) override {}
  void PushTokenValue(TZDBExprToken&) override {}
  void PopTokenValue(TZDBExprToken&) override {}
  void BindRowVariable(TZDBExprToken&, TZDBValues*) override {}

 private:
  std::unique_ptr<TTestContext> FInstalled;
};

struct TLoggedEvent {
  int32_t Category;
  String Description;
};

// A local session with the configuration, its three managers and nothing else. Files go through
// FileManager when given, else through the engine's configuration file manager of the settings.
class TStorageTestSession : public TZDBLocalSessionManagerBase {
 public:
  explicit TStorageTestSession(TZDBEngineManager& Engine, TZDBFileManager* FileManager = nullptr)
      : TZDBLocalSessionManagerBase(Engine, false), FFileManagerOverride(FileManager), FEvaluator(*this) {
    FConfig = std::make_unique<TZDBConfig>();
    FConfig->SetName(u"Config");
    FLog = std::make_unique<TZDBLog>(FConfig.get());
    FLog->SetName(u"Events");
  }
  ~TStorageTestSession() override { CloseConfiguration(); }

  std::vector<TLoggedEvent> Events;
  // Function code and error code of each exception logged.
  std::vector<std::pair<int32_t, int32_t>> LoggedExceptions;

  TZDBFileManager& FileManager() const {
    return FFileManagerOverride != nullptr
               ? *FFileManagerOverride
               : GetEngineManager().GetConfigFileManager(GetSettings().GetConfigMemory(), false);
  }

  // Makes and names the three managers from the settings, as the session's set-up does.
  void PrepareConfiguration() {
    const TZDBLocalSessionEngineManagerSettings& settings = GetSettings();
    FConfig->SetCharacterSet(settings.GetCharacterSet());
    FConfig->SetPath(settings.GetConfigPath());
    FLockManager = std::make_unique<TZDBConfigLockManager>(*FConfig, *this, FileManager());
    FLockManager->SetFileName(settings.GetConfigName() + settings.GetLockExtension());
    FConfigManager = std::make_unique<TZDBConfigManager>(*FConfig, *this, FileManager(), *FLockManager);
    FConfigManager->SetFileName(settings.GetConfigName() + settings.GetConfigExtension());
    FConfigManager->SetBackupCopyFileName(settings.GetConfigName() + settings.GetConfigExtension() +
                                          settings.GetCopyExtension());
    FLogManager = std::make_unique<TZDBLocalLogManager>(*FLog, *this, FileManager(), *FLockManager);
    FLogManager->SetFileName(settings.GetConfigName() + settings.GetLogExtension());
    FLogManager->SetMaximumFileSize(settings.GetMaximumLogFileSize());
  }
  // Opens the session, then the lock, configuration and log files, in that order.
  void OpenConfiguration(const String& ProcessName = u"P", const String& SessionName = u"S1") {
    TZDBSessionManager::Open(ProcessName, SessionName, u"");
    PrepareConfiguration();
    FLockManager->Open();
    FConfigManager->Initialize();
    FConfigManager->Open();
    FLogManager->Open();
  }
  void CloseConfiguration() {
    if (FLogManager) FLogManager->Close();
    if (FConfigManager) FConfigManager->Close();
    if (FLockManager) FLockManager->Close();
    FLogManager.reset();
    FConfigManager.reset();
    FLockManager.reset();
    TZDBSessionManager::Close();
  }

  TZDBConfig& GetConfig() const override { return *FConfig; }
  TZDBConfigLockManager& GetConfigLockManager() const override { return *FLockManager; }
  TZDBConfigManager& GetConfigManager() const override { return *FConfigManager; }
  TZDBLocalLogManager& GetLogManager() const override { return *FLogManager; }
  TZDBCompressionManager& GetCompressionManager() const override { return FCompression; }
  TZDBLocalEvaluatorBase& GetEvaluator() const override {
    return FEvaluatorOverride != nullptr ? *FEvaluatorOverride : FEvaluator;
  }
  // Another evaluator for the session (the execution layer's); null gives back the test evaluator.
  void UseEvaluator(TZDBLocalEvaluatorBase* Evaluator) { FEvaluatorOverride = Evaluator; }
  TZDBUser* GetCurrentUser() const override { return FCurrentUser; }
  void SetCurrentUser(TZDBUser* User) override { FCurrentUser = User; }
  void PushCurrentUser() override {
    FSavedUsers.push_back(FCurrentUser);
    FCurrentUser = FConfig->GetSystemUser();
  }
  void PopCurrentUser() override {
    FCurrentUser = FSavedUsers.back();
    FSavedUsers.pop_back();
  }
  void CheckLoggedIn(StringView) override {}
  void AdministratorError(StringView Operation) override { throw EZDBException(502, String(Operation)); }
  void PrivilegeError(StringView Operation) override { throw EZDBException(503, String(Operation)); }
  void ConfigReadOnlyError(StringView Operation) override { throw EZDBException(403, String(Operation)); }
  void LogEvent(int32_t Category, int32_t, StringView Description, int32_t) override {
    Events.push_back({Category, String(Description)});
  }
  void LogException(const std::exception& Exception, int32_t FunctionCode) override {
    const auto* engine = dynamic_cast<const EZDBException*>(&Exception);
    LoggedExceptions.push_back({FunctionCode, engine != nullptr ? engine->GetErrorCode() : 9999});
  }

  int32_t GetCharacterSet() const override { return GetSettings().GetCharacterSet(); }
  String GetCurrentUserName() const override { return u"Administrator"; }
  uint32_t GetTickCount() override { return 0; }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  String GetCollationName(int32_t) const override { return u"UNI"; }
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TZDBDatabaseManager* OpenDatabase(const String&, TZDBLockType) override { return nullptr; }
  TZDBStoreManager* OpenStore(const String&, TZDBLockType, bool) override { return nullptr; }

 private:
  TZDBFileManager* FFileManagerOverride;
  std::unique_ptr<TZDBConfig> FConfig;
  std::unique_ptr<TZDBLog> FLog;
  std::unique_ptr<TZDBConfigLockManager> FLockManager;
  std::unique_ptr<TZDBConfigManager> FConfigManager;
  std::unique_ptr<TZDBLocalLogManager> FLogManager;
  mutable TZDBCompressionManager FCompression;
  mutable TTestEvaluator FEvaluator;
  TZDBLocalEvaluatorBase* FEvaluatorOverride = nullptr;
  TZDBUser* FCurrentUser = nullptr;
  std::vector<TZDBUser*> FSavedUsers;
};

// A database of a test session: its lock and catalog managers over a test catalog, named from the
// session's settings as the local database manager names them.
class TTestDatabaseManager : public TZDBLocalDatabaseManagerBase {
 public:
  TTestDatabaseManager(TStorageTestSession& Session, TZDBDatabaseContainer& Database, TZDBFileManager& FileManager)
      : TZDBLocalDatabaseManagerBase(Session, Database, FileManager),
        FCatalog(std::make_unique<TTestCatalog>(&Session.GetConfig())) {
    const TZDBLocalSessionEngineManagerSettings& settings = Session.GetSettings();
    FLockManager = std::make_unique<TZDBDatabaseLockManager>(Database, *this, FileManager);
    FLockManager->SetFileName(settings.GetCatalogName() + settings.GetLockExtension());
    FLockManager->AssignSessionLockSlot();
    FCatalogManager = std::make_unique<TZDBCatalogManager>(*FCatalog, *this, FileManager, *FLockManager);
    FCatalogManager->SetFileName(settings.GetCatalogName() + settings.GetCatalogExtension());
    FCatalogManager->SetBackupCopyFileName(settings.GetCatalogName() + settings.GetCatalogExtension() +
                                           settings.GetCopyExtension());
  }
  ~TTestDatabaseManager() override {
    FTableManagers.reset();
    FCatalogManager.reset();
    FLockManager.reset();
  }

  // Opens the lock file, then the catalog file (creating the folder of a disk database).
  void OpenFiles() {
    if (!GetFileManager().GetVirtualOnly()) GetFileManager().CreatePath(GetDatabasePath());
    FLockManager->Open();
    FCatalogManager->Initialize();
    FCatalogManager->Open();
  }
  void CloseFiles() {
    FCatalogManager->Close();
    FLockManager->Close();
  }

  TTestCatalog& Catalog() const { return *FCatalog; }
  TZDBLockableConfigObject& GetCatalog() const override { return *FCatalog; }
  TZDBDatabaseLockManager& GetDatabaseLockManager() const override { return *FLockManager; }
  TZDBCatalogManager& GetCatalogManager() const override { return *FCatalogManager; }
  // The open tables of the database, made on first use.
  TZDBTableManagers* GetTableManagers() const override {
    if (!FTableManagers) FTableManagers = std::make_unique<TZDBTableManagers>(*const_cast<TTestDatabaseManager*>(this));
    return FTableManagers.get();
  }

  TZDBCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  using TZDBLocalDatabaseManagerBase::PrepareStatement;
  TZDBStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TZDBProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TZDBScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const TZDBStringsList&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

 private:
  std::unique_ptr<TTestCatalog> FCatalog;
  std::unique_ptr<TZDBDatabaseLockManager> FLockManager;
  std::unique_ptr<TZDBCatalogManager> FCatalogManager;
  mutable std::unique_ptr<TZDBTableManagers> FTableManagers;
};

// A fresh folder per test, and an engine whose configuration lies in it.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/storage_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    engine_ = std::make_unique<TZDBEngineManager>();
    engine_->GetSettings().SetConfigPath(FromUtf8(dir_));
  }
  void TearDown() override {
    engine_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  String Path(const std::string& Name) const { return FromUtf8(dir_ + "/" + Name); }
  std::string PathUtf8(const std::string& Name) const { return dir_ + "/" + Name; }
  std::string ReadDiskFile(const std::string& Name) const {
    std::ifstream in(PathUtf8(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteDiskFile(const std::string& Name, const std::string& Contents) const {
    std::ofstream(PathUtf8(Name), std::ios::binary | std::ios::trunc) << Contents;
  }
  bool DiskFileExists(const std::string& Name) const { return std::filesystem::exists(PathUtf8(Name)); }
  unsigned Mode(const std::string& Name) const {
    struct stat st {};
    return ::stat(PathUtf8(Name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  // A new session of the engine; it leaves the engine's session table when freed.
  std::unique_ptr<TStorageTestSession> NewSession(TZDBFileManager* FileManager = nullptr) {
    return std::make_unique<TStorageTestSession>(*engine_, FileManager);
  }

  std::string dir_;
  std::unique_ptr<TZDBEngineManager> engine_;
};

// Adds a user named Name to the configuration (inside an update of the caller's).
inline void AddUser(TZDBConfig& Config, StringView Name) {
  auto user = std::make_unique<TZDBUser>(&Config);
  user->SetName(Name);
  user->SetLockSlot(Config.GetNewUserLockSlot());
  Config.GetUsers().AddOwned(std::move(user));
  Config.SetModified(true);
}

inline bool HasUser(TZDBConfig& Config, StringView Name) { return Config.GetUsers().FindByName(Name, false) != nullptr; }

// Runs Body in a child process; the result is its exit status (or 128 + signal when killed).
inline int RunChild(const std::function<int()>& Body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = Body();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace zdb::storagetest
