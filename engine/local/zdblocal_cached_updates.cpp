// Cached updates, the manager side: the cache session, the cache tables and the process's
// cached-updates service (see zdblocal_cached_updates.h).

#include "engine/local/zdblocal_cached_updates.h"

#include <mutex>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

constexpr char16_t kCacheSessionName[] = u"CacheManager";
constexpr char16_t kCacheSessionDescription[] = u"Cache Manager Session";

// The table manager under a cache cursor.
TZDBTableManager& CacheTableOf(TZDBCursor& CacheCursor) {
  // A cursor that is not local, or one that stands on another kind of table manager, leaves table
  // null and ends in the caching error.
  auto* cursor = dynamic_cast<TZDBLocalCursor*>(&CacheCursor);
  auto* table = cursor != nullptr ? dynamic_cast<TZDBTableManager*>(&cursor->GetTableManager()) : nullptr;
  if (table == nullptr) CachingError(CacheCursor, u"The cursor is not a cursor of a cache table");
  return *table;
}

}  // namespace

// ---- the cache session ------------------------------------------------------------------------------

TZDBCachedUpdatesSessionManager::TZDBCachedUpdatesSessionManager(TZDBEngineManager& EngineManagerToUse)
    : TZDBLocalSessionManager(EngineManagerToUse, false, false) {}

TZDBCachedUpdatesSessionManager::~TZDBCachedUpdatesSessionManager() {
  Retire();
  try {
    // Called here, while this class's CloseConfiguration is still the one a virtual call reaches.
    // From the base destructor the base version would run, and the cache database would not be
    // dropped.
    Close();
  } catch (...) {
    // The base destructor forces what is left closed.
  }
}

std::unique_ptr<TZDBCachedUpdatesManager> TZDBCachedUpdatesSessionManager::CreateCachedUpdatesManager() {
  // With no manager, ManagerOf refuses the cursors of this session, so a cache table cannot itself
  // be cached.
  return nullptr;
}

// The System user comes from the configuration, so the session must be open before this call.
void TZDBCachedUpdatesSessionManager::LoginSystemUser() { SetCurrentUser(GetConfig().GetSystemUser()); }

void TZDBCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TZDBCachedUpdatesSessionManager::OpenConfiguration() {
  // The base opening comes first, because the cache database is looked up in the configuration it
  // opens.
  TZDBLocalSessionManager::OpenConfiguration();
  TZDBDatabaseContainer* cache = GetConfig().GetCacheDatabase();
  // The session still opens without a cache database; StartCachingCursor reports the lack when a
  // cursor is to be cached.
  if (cache == nullptr) return;
  // The isolated in-memory path of this session alone, as the Configuration database's.
  cache->SetPath(AddTrailingBackslash(GetProcessName()) + AddTrailingBackslash(IntToText(GetHandle())) +
                 AddTrailingBackslash(GetName()) + cache->GetName());
  // True only while the cache database is being opened, and cleared on both ways out.
  FCreatingCacheDatabase = true;
  try {
    auto* manager = dynamic_cast<TZDBLocalDatabaseManager*>(GetDatabaseManager(*cache));
    if (manager == nullptr) throw EZDBRuntimeError(u"The cache database has no local database manager");
    manager->Open(ltShared);
    // Kept only after Open has succeeded, so CloseConfiguration does not close or drop a database
    // that failed to open.
    FCacheDatabaseManager = manager;
  } catch (...) {
    FCreatingCacheDatabase = false;
    throw;
  }
  FCreatingCacheDatabase = false;
}

void TZDBCachedUpdatesSessionManager::CloseConfiguration() {
  // Each step runs even if an earlier one failed, and the first error is raised at the end. A
  // failed close of the cache database therefore stops neither its drop nor the base closing.
  localsteps::TAllSteps steps;
  if (FCacheDatabaseManager != nullptr) {
    TZDBLocalDatabaseManager* manager = FCacheDatabaseManager;
    // Cleared before the steps run, so a second closing skips the cache database even if this one
    // fails.
    FCacheDatabaseManager = nullptr;
    steps.Run([&] { manager->Close(true); });
    // The cache database lives in memory under this session's path: it goes with the session.
    FDroppingCacheDatabase = true;
    PushCurrentUser();
    steps.Run([&] { manager->Drop(false); });
    PopCurrentUser();
    FDroppingCacheDatabase = false;
  }
  // The base closing runs whatever happened before.
  steps.Run([&] { TZDBLocalSessionManager::CloseConfiguration(); });
  steps.RaiseFirst();
}

// ---- the manager ------------------------------------------------------------------------------------

TZDBCachedUpdatesManager::TZDBCachedUpdatesManager(TZDBEngineManager& EngineManagerToUse,
                                                   TZDBLocalSessionManager& SessionManagerToUse)
    : FEngineManager(EngineManagerToUse),
      FSessionManager(SessionManagerToUse),
      FCacheSessionManager(std::make_unique<TZDBCachedUpdatesSessionManager>(EngineManagerToUse)) {}

TZDBCachedUpdatesManager::~TZDBCachedUpdatesManager() {
  try {
    Close();
  } catch (...) {
    // The cache session's own destructor forces the rest closed.
  }
  FCacheSessionManager.reset();
}

void TZDBCachedUpdatesManager::CachingError(const TZDBCursor& Cursor, StringView Message) {
  // The qualifier is needed: without it the name would find this method, which would call itself
  // without end.
  zdb::CachingError(Cursor, Message);
}

void TZDBCachedUpdatesManager::Open() {
  if (FOpened) return;
  TZDBLocalSessionEngineManagerSettings& settings = FCacheSessionManager->GetSettings();
  // LoadCursor carries rows from one session to the other as a byte stream, so both must use the
  // same character set. The settings are made before the session opens, since its configuration is
  // created from them.
  settings.SetCharacterSet(FSessionManager.GetCharacterSet());
  settings.SetConfigMemory(true);
  settings.SetConfigMemorySessionIsolation(true);
  settings.SetLogCategories(0);
  const TZDBEnvironment& environment = FEngineManager.GetEnvironment();
  FCacheSessionManager->Open(environment.GetComputerName() + u":" + IntToText(environment.GetProcessID()),
                             kCacheSessionName, kCacheSessionDescription);
  // A failed login closes the session again. FOpened is still false then, so the next Open starts
  // from the beginning.
  localsteps::Guarded([&] { FCacheSessionManager->LoginSystemUser(); }, [&] { FCacheSessionManager->Close(); });
  FOpened = true;
}

void TZDBCachedUpdatesManager::Close() {
  if (!FOpened) return;
  // Cleared first, so that after a failure below the destructor's Close does not repeat these
  // steps.
  FOpened = false;
  FCacheSessionManager->LogoutSystemUser();
  FCacheSessionManager->Close();
}

std::unique_ptr<TZDBCursor> TZDBCachedUpdatesManager::StartCachingCursor(TZDBCursor& CursorToCache) {
  // Checked before anything is opened or created, so a refused source leaves nothing to undo.
  CheckCachingPrimaryKey(CursorToCache);
  // Does nothing when the manager is already open, as it is when it comes from
  // CreateCachedUpdatesManager; after a Close it opens the cache session again.
  Open();
  TZDBLocalDatabaseManager* database = FCacheSessionManager->GetCacheDatabaseManager();
  if (database == nullptr) CachingError(CursorToCache, u"The cache database is not open");

  TZDBBaseTable* table = database->BeginCreateTemporaryTable(CursorToCache.GetName(), false);
  // Until EndCreateTemporaryTable the table is unfinished, and a failure at any step here is
  // undone by cancelling it. After that call the table belongs to the database, and the cleanup
  // further down has to remove it instead.
  try {
    table->GetColumns().Assign(CursorToCache.GetColumns(), false);
    table->GetIndexes().Assign(CursorToCache.GetIndexes(), false);
    table->DynamicCreate();
    // Publishing makes the table keep a record of each change, which GetUpdatesForCursor later
    // writes out. Without it the client's edits would stay in the copy with nothing to apply to
    // the source.
    table->SetIsPublished(true);
    table->SetCached(true);
    database->EndCreateTemporaryTable(table);
  } catch (...) {
    database->CancelCreateTemporaryTable(table);
    throw;
  }

  std::unique_ptr<TZDBCursor> cache;
  localsteps::Guarded(
      [&] {
        cache.reset(database->OpenTable(u"", table->GetName(), false, true));
        // The copy takes over the source cursor's columns and its active index, so that it shows
        // the same columns in the same order. The active index is valid here because the table
        // received the source's indexes above.
        cache->GetCursorColumns().Assign(CursorToCache.GetCursorColumns(), false);
        cache->SetActiveIndex(CursorToCache.GetActiveIndex());
      },
      [&] {
        // Undone in reverse order: the cursor is open on the table, so it goes first, then the
        // table manager, and the table itself last.
        cache.reset();
        if (database->GetTableManagers() != nullptr) database->GetTableManagers()->Remove(*table);
        database->RemoveTemporaryTable(table);
      });
  return cache;
}

void TZDBCachedUpdatesManager::LoadCursor(TZDBCursor& CursorToCache, TZDBCursor& CacheCursor) {
  TZDBBaseTable& table = static_cast<TZDBBaseTable&>(CacheTableOf(CacheCursor).GetVirtualTable());
  // Filling the copy is no change of the client's: publishing is off meanwhile, so nothing is logged.
  struct TRestore {
    TZDBBaseTable& Table;
    bool Published, Loading;
    // Runs on every way out, including a load that throws. If publishing stayed off, later edits
    // through the cache cursor would leave no update records.
    ~TRestore() {
      Table.SetIsPublished(Published);
      Table.SetLoadingCache(Loading);
    }
  } restore{table, table.GetIsPublished(), table.GetLoadingCache()};
  // The old values are already held by restore. Setting either flag above its declaration would
  // save the changed value and make it permanent.
  table.SetLoadingCache(true);
  table.SetIsPublished(false);
  // The old rows go while publishing is off, so their removal is not recorded as a change. A
  // repeated load thus replaces the rows instead of adding to them.
  CacheCursor.Empty(false);
  TZDBMemoryStream rows(CursorToCache.GetCharacterSet());
  CursorToCache.SaveToStream(rows, false);
  // Writing leaves the position at the end of the stream, where the load would find no rows.
  rows.SetPosition(0);
  CacheCursor.LoadFromStream(rows, 0);
}

// Static, because the update records belong to the cache table: the cursor alone leads to them,
// and no manager is needed.
void TZDBCachedUpdatesManager::GetUpdatesForCursor(TZDBCursor& CacheCursor, TZDBMemoryStream& TargetStream,
                                                   bool WriteSize) {
  CacheTableOf(CacheCursor).SaveUpdatesToStream(TargetStream, WriteSize);
}

void TZDBCachedUpdatesManager::DiscardUpdatesForCursor(TZDBCursor& CacheCursor) {
  CacheTableOf(CacheCursor).EmptyUpdates();
}

// ---- the owning session's side ---------------------------------------------------------------------

std::unique_ptr<TZDBCachedUpdatesManager> TZDBLocalSessionManager::CreateCachedUpdatesManager() {
  auto manager = std::make_unique<TZDBCachedUpdatesManager>(GetEngineManager(), *this);
  // Opened before it is handed out. If this throws, the new manager is destroyed and the session
  // keeps none, so the next request tries again.
  manager->Open();
  return manager;
}

TZDBCachedUpdatesManager* TZDBLocalSessionManager::GetCachedUpdatesManager() {
  // Made on the first request and kept by the session. The cache session's override returns null,
  // so there each call asks again and gets null again.
  if (!FCachedUpdatesManager) FCachedUpdatesManager = CreateCachedUpdatesManager();
  return FCachedUpdatesManager.get();
}

// ---- the service ------------------------------------------------------------------------------------

namespace {

// Finds the manager of the session a local cursor belongs to. Cursors of other kinds have no local
// session here: they are refused with 1307.
class TLocalCachedUpdatesService final : public TZDBCachedUpdatesService {
 public:
  std::unique_ptr<TZDBCursor> CreateCachingCursor(TZDBCursor& Source) override {
    return ManagerOf(Source).StartCachingCursor(Source);
  }
  // The manager is looked up through Source, not Caching: the caching cursor belongs to the cache
  // session, which has no manager and would be refused. LoadCursor takes the two cursors in the
  // opposite order.
  void LoadRows(TZDBCursor& Caching, TZDBCursor& Source) override { ManagerOf(Source).LoadCursor(Source, Caching); }
  void WriteUpdates(TZDBCursor& Caching, TZDBMemoryStream& Stream, bool WriteSize) override {
    TZDBCachedUpdatesManager::GetUpdatesForCursor(Caching, Stream, WriteSize);
  }
  void DiscardUpdates(TZDBCursor& Caching) override { TZDBCachedUpdatesManager::DiscardUpdatesForCursor(Caching); }

 private:
  // Goes from the cursor to its table manager, on to the session and then to that session's
  // manager. A failure at any of these points leaves a null that ends in the one error below. The
  // first call for a session also creates its manager and opens the cache session.
  static TZDBCachedUpdatesManager& ManagerOf(TZDBCursor& Source) {
    auto* cursor = dynamic_cast<TZDBLocalCursor*>(&Source);
    auto* session =
        cursor != nullptr ? dynamic_cast<TZDBLocalSessionManager*>(&cursor->GetTableManager().GetSessionManager())
                          : nullptr;
    TZDBCachedUpdatesManager* manager = session != nullptr ? session->GetCachedUpdatesManager() : nullptr;
    if (manager == nullptr) CachingError(Source, u"The cursor's session cannot cache updates");
    return *manager;
  }
};

}  // namespace

void RegisterCachedUpdatesService() {
  // Static, because the registered pointer is used long after this function has returned.
  static TLocalCachedUpdatesService service;
  static std::once_flag once;
  std::call_once(once, [] {
    // A service that is already installed is kept. The test runs once in the process, even when
    // several threads register at the same time.
    if (GetCachedUpdatesService() == nullptr) SetCachedUpdatesService(&service);
  });
}

}  // namespace zdb
