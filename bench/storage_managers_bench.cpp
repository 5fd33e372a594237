// Schema object managers on the hot path of every statement: opening and closing a table manager
// that stays open between statements (use count, refresh, initialization, the held shared lock), and
// the cost of the row protocol (read-only and privilege checks, trigger lists) of an insert through
// the open table beside the raw insert into the rows file. There is no peer: the second figure is the
// raw insert's time over the protocol's (below 1: the share the protocol adds).
//
// The manager is the real table manager over its files, opened through the database's list.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_server.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdbconfig_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace {

using namespace zdb;

// The folder is made on the first call and the same path is returned after that. The pattern is a
// writable array, not a string literal, because mkdtemp replaces its X characters in place.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/managers_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// Being marked noreturn lets an override that must return a reference, such as GetCatalogManager,
// consist of this call alone.
[[noreturn]] void NotHere() { throw std::logic_error("not part of the benchmark"); }

// A session with its configuration lock, configuration and log files, the real evaluator, and the
// System user current.
class TBenchSession : public TZDBLocalSessionManagerBase {
 public:
  // Each object is built before the ones that take a reference to it: the configuration first,
  // then the lock manager, then the configuration and log managers that share that lock manager.
  explicit TBenchSession(TZDBEngineManager& Engine) : TZDBLocalSessionManagerBase(Engine, false) {
    FConfig = std::make_unique<TZDBConfig>();
    FConfig->SetName(u"Config");
    FLog = std::make_unique<TZDBLog>(FConfig.get());
    FLog->SetName(u"Events");
    FEvaluator = std::make_unique<TZDBLocalExprEvaluator>(*this, CharacterSetUnicode, true);
    TZDBSessionManager::Open(u"P", u"S1", u"");
    const TZDBLocalSessionEngineManagerSettings& settings = GetSettings();
    TZDBFileManager& files = Engine.GetConfigFileManager(settings.GetConfigMemory(), false);
    FConfig->SetCharacterSet(settings.GetCharacterSet());
    FConfig->SetPath(settings.GetConfigPath());
    FLockManager = std::make_unique<TZDBConfigLockManager>(*FConfig, *this, files);
    // The lock, configuration and log files share one base name and differ only in their
    // extension.
    FLockManager->SetFileName(settings.GetConfigName() + settings.GetLockExtension());
    FConfigManager = std::make_unique<TZDBConfigManager>(*FConfig, *this, files, *FLockManager);
    FConfigManager->SetFileName(settings.GetConfigName() + settings.GetConfigExtension());
    FLogManager = std::make_unique<TZDBLocalLogManager>(*FLog, *this, files, *FLockManager);
    FLogManager->SetFileName(settings.GetConfigName() + settings.GetLogExtension());
    // The lock manager is opened before the configuration manager built over it, and the
    // destructor closes the two in the opposite order. The current user is taken only once the
    // configuration has been initialized and opened.
    FLockManager->Open();
    FConfigManager->Initialize();
    FConfigManager->Open();
    FCurrentUser = FConfig->GetSystemUser();
  }
  ~TBenchSession() override {
    FConfigManager->Close();
    FLockManager->Close();
    TZDBSessionManager::Close();
  }

  TZDBConfig& GetConfig() const override { return *FConfig; }
  TZDBConfigLockManager& GetConfigLockManager() const override { return *FLockManager; }
  TZDBConfigManager& GetConfigManager() const override { return *FConfigManager; }
  TZDBLocalLogManager& GetLogManager() const override { return *FLogManager; }
  // Callers get a non-const reference from a const getter, which is why FCompression is mutable.
  TZDBCompressionManager& GetCompressionManager() const override { return FCompression; }
  TZDBLocalEvaluatorBase& GetEvaluator() const override { return *FEvaluator; }
  TZDBUser* GetCurrentUser() const override { return FCurrentUser; }
  void SetCurrentUser(TZDBUser* User) override { FCurrentUser = User; }
  // Pushes may nest: each one saves the user in force and switches to the System user. Every pop
  // needs an earlier push, since it reads the last saved entry without testing for an empty list.
  void PushCurrentUser() override {
    FSaved.push_back(FCurrentUser);
    FCurrentUser = FConfig->GetSystemUser();
  }
  void PopCurrentUser() override {
    FCurrentUser = FSaved.back();
    FSaved.pop_back();
  }
  void CheckLoggedIn(StringView) override {}
  // A refusal reported through any of these three errors throws, so it cannot pass unnoticed as a
  // fast iteration.
  void AdministratorError(StringView) override { NotHere(); }
  void PrivilegeError(StringView) override { NotHere(); }
  void ConfigReadOnlyError(StringView) override { NotHere(); }
  // Events and exceptions reported here are dropped, so reporting them adds no file writes to the
  // figures.
  void LogEvent(int32_t, int32_t, StringView, int32_t) override {}
  void LogException(const std::exception&, int32_t) override {}
  int32_t GetCharacterSet() const override { return CharacterSetUnicode; }
  String GetCurrentUserName() const override { return u"System"; }
  uint32_t GetTickCount() override { return 0; }
  // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 5 it gives
  // 11.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  String GetCollationName(int32_t) const override { return u"UNI"; }
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TZDBDatabaseManager* OpenDatabase(const String&, TZDBLockType) override { return nullptr; }
  TZDBStoreManager* OpenStore(const String&, TZDBLockType, bool) override { return nullptr; }

 private:
  // Members are destroyed in reverse order, so the managers go before the configuration and log
  // they refer to. Keep FConfig first.
  std::unique_ptr<TZDBConfig> FConfig;
  std::unique_ptr<TZDBLog> FLog;
  std::unique_ptr<TZDBLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TZDBConfigLockManager> FLockManager;
  std::unique_ptr<TZDBConfigManager> FConfigManager;
  std::unique_ptr<TZDBLocalLogManager> FLogManager;
  mutable TZDBCompressionManager FCompression;
  TZDBUser* FCurrentUser = nullptr;
  std::vector<TZDBUser*> FSaved;
};

// A database with its lock file open and a catalog holding one table of three INTEGER columns.
class TBenchDatabase : public TZDBLocalDatabaseManagerBase {
 public:
  // Entry holds Catalog.
  TBenchDatabase(TBenchSession& Session, TZDBDatabaseContainer& Entry, TZDBCatalog& Catalog, TZDBFileManager& Files)
      : TZDBLocalDatabaseManagerBase(Session, Entry, Files), FCatalog(&Catalog) {
    const TZDBLocalSessionEngineManagerSettings& settings = Session.GetSettings();
    FLocks = std::make_unique<TZDBDatabaseLockManager>(Entry, *this, Files);
    FLocks->SetFileName(settings.GetCatalogName() + settings.GetLockExtension());
    FLocks->AssignSessionLockSlot();
    Files.CreatePath(GetDatabasePath());
    // The database path is created before the lock manager opens its file.
    FLocks->Open();
    TZDBSchema& schema = *FCatalog->GetDefaultSchema();
    // The new object comes back under a more general type, so ownership is released and taken up
    // again at once as a base table. The cast is unchecked and relies on this collection creating
    // base tables.
    std::unique_ptr<TZDBBaseTable> table(
        static_cast<TZDBBaseTable*>(schema.GetTables().GetNewObject(Session.GetConfig().GetSystemUser()).release()));
    table->SetName(u"Orders");
    table->SetLockSlot(1);
    // The system columns are added first and A, B and C follow them. Inserts fills those three
    // through the value indexes 1 to 3, so a change in the order here must be matched there.
    table->CreateSystemColumns();
    for (StringView column : {u"A", u"B", u"C"}) table->GetColumns().AddColumn(column, DataTypeInteger);
    // The schema's table list owns the table from here on. Table is a borrowed pointer, valid only
    // while the catalog keeps the object.
    Table = schema.GetTables().AddOwned(std::move(table));
    Table->GrantDefaultPrivileges();
    Table->Validate();
    // The checksum is set last, once the columns and privileges are in place.
    Table->SetCheckSum();
  }
  ~TBenchDatabase() override { FLocks->Close(); }

  TZDBLockableConfigObject& GetCatalog() const override { return *FCatalog; }
  TZDBDatabaseLockManager& GetDatabaseLockManager() const override { return *FLocks; }
  TZDBCatalogManager& GetCatalogManager() const override { NotHere(); }
  TZDBTableManagers* GetTableManagers() const override { return Managers; }
  TZDBCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  TZDBStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TZDBProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TZDBScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const TZDBStringsList&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  TZDBBaseTable* Table = nullptr;
  // Null until TBench fills it in: the managers are built from the database, so they cannot exist
  // when it is constructed.
  TZDBTableManagers* Managers = nullptr;

 private:
  TZDBCatalog* FCatalog = nullptr;
  std::unique_ptr<TZDBDatabaseLockManager> FLocks;
};

// Everything a run needs, made once.
struct TBench {
  // The configuration path must be set before the session is made, because the session's
  // constructor reads it to place its files.
  TBench() {
    Engine.GetSettings().SetConfigPath(FromUtf8(Folder()));
    Session = std::make_unique<TBenchSession>(Engine);
    Entry = std::make_unique<TZDBDatabaseContainer>(&Session->GetConfig());
    Entry->SetName(u"Sales");
    Entry->SetPath(u"Data");
    auto catalog = std::make_unique<TZDBCatalog>(&Session->GetConfig());
    catalog->SetParent(Entry.get());
    // The reference is taken before the move, which leaves the local pointer empty. The entry then
    // owns the catalog, and the database only borrows it.
    TZDBCatalog& held = *catalog;
    Entry->SetCatalog(std::move(catalog));
    Database = std::make_unique<TBenchDatabase>(*Session, *Entry, held, Engine.GetOSFileManager());
    Managers = std::make_unique<TZDBTableManagers>(*Database);
    Database->Managers = Managers.get();
  }
  // Teardown runs from the dependents to what they use: table managers, database, the entry with
  // its catalog, then the session. The engine is a plain member and goes last.
  ~TBench() {
    Managers.reset();
    Database.reset();
    Entry.reset();
    Session.reset();
  }
  TZDBEngineManager Engine;
  std::unique_ptr<TBenchSession> Session;
  std::unique_ptr<TZDBDatabaseContainer> Entry;
  std::unique_ptr<TBenchDatabase> Database;
  std::unique_ptr<TZDBTableManagers> Managers;
};

std::unique_ptr<TBench> gBench;

// Built on first use, so construction happens after main has started the foundation and outside
// the timed loops.
TBench& Bench() {
  if (!gBench) gBench = std::make_unique<TBench>();
  return *gBench;
}

// One open and close before the loop pays for creating the manager, so the loop times only the
// reopening of one that stayed open. The pointer from that first open is used again after the loop
// to confirm this.
void BM_KeptOpenOpenClose(benchmark::State& state) {
  TBench& bench = Bench();
  TZDBSchemaObjectManager* manager = bench.Managers->Open(*bench.Database->Table, ltShared);
  manager->Close(false, true, true);
  for (auto _ : state) {
    TZDBSchemaObjectManager* opened = bench.Managers->Open(*bench.Database->Table, ltShared);
    opened->Close(false, true, true);
  }
  if (!manager->GetOpened()) state.SkipWithError("the manager did not stay open");
  // Removing the manager lets the next run, or the next benchmark, start without one left open.
  bench.Managers->Remove(*bench.Database->Table);
}
BENCHMARK(BM_KeptOpenOpenClose);

// One insert of (i, i * 2, 7) through the manager (Manager) or straight into InsertRow, the table
// held exclusively (nothing is shared with others, the files are written at the end).
template <bool Manager>
void Inserts(benchmark::State& state) {
  TBench& bench = Bench();
  auto* manager = static_cast<TZDBTableManager*>(bench.Managers->Open(*bench.Database->Table, ltExclusive));
  std::unique_ptr<TZDBRowsetRow> row = manager->CreateNewRow();
  TZDBRowsetRowValues values(*manager->GetRowsetManager(), CharacterSetUnicode);
  // The values write into the row but do not own it; the unique_ptr does. They are detached from
  // it before the manager is closed.
  values.SetRow(row.get());
  int32_t i = 0;
  for (auto _ : state) {
    // One row buffer serves every iteration, so it is cleared before the next values go in.
    values.Clear();
    values.GetRowValue(1)->SetAsInteger(i);
    // For i = 3 the row is (3, 6, 7). With 200,000 iterations the largest product is 399,998, far
    // inside the 32-bit range.
    values.GetRowValue(2)->SetAsInteger(i * 2);
    values.GetRowValue(3)->SetAsInteger(7);
    int32_t number = 0, version = 0, counter = 0;
    // The path is chosen at compile time, so neither loop carries a test for it and both do the
    // same work filling the values.
    if constexpr (Manager)
      benchmark::DoNotOptimize(manager->Insert(values, number, version, counter));
    else
      manager->InsertRow(values, number, version, counter, false);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  values.SetRow(nullptr);
  // Flushing comes after the loop, so this final write is not part of the measured time.
  manager->Flush();
  manager->Close(false, true, true);
  bench.Managers->Remove(*bench.Database->Table);
}

// Plain functions give each template instance a simple registered name, which main uses to find
// its result.
void BM_ManagerInsert(benchmark::State& state) { Inserts<true>(state); }
void BM_RawInsertRow(benchmark::State& state) { Inserts<false>(state); }
// The first run of a fresh process pays for the heap and the file growing; medians of three runs.
BENCHMARK(BM_ManagerInsert)->Iterations(200000)->Repetitions(3);
// The iteration and repetition counts become part of the reported names. Changing them here means
// changing the strings given to PrintRatios in main as well. The equal fixed counts also make both
// benchmarks insert the same number of rows.
BENCHMARK(BM_RawInsertRow)->Iterations(200000)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  int result = 0;
  {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The reporter has to outlive the run, because the ratio is worked out from its collected
    // results afterwards.
    zdbbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // No peer: the raw insert stands in its place, so the figure is the protocol's share.
    reporter.PrintRatios({{"Insert through the open table vs the raw InsertRow (protocol cost)",
                           "BM_ManagerInsert/iterations:200000/repeats:3_median",
                           "BM_RawInsertRow/iterations:200000/repeats:3_median"}});
    benchmark::Shutdown();
  }
  // The bench holds open files in the folder and objects of the engine, so it goes before the
  // folder is removed and the foundation shut down. If no benchmark ran, the pointer is empty and
  // this does nothing.
  gBench.reset();
  // If nothing asked for the folder earlier, this call creates it and removes it straight away.
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
