#pragma once
// Cached updates, the manager side. A client edits a copy of a cursor's rows and later writes all its
// changes to the real table in one step, or throws them away. The copy lives in a private session of
// the engine: each local session owns at most one TZDBCachedUpdatesManager, made on its first
// cached-updates request; the manager runs a TZDBCachedUpdatesSessionManager whose configuration is in
// memory and isolated, and whose cache database ("__Cursor__Cache") holds one internal temporary table
// per cursor being cached. A cache table is published, so every change made through the cache cursor
// is kept as an update record; applying replays those records against the source table (the cursor's
// side, engine/storage/zdblocal_cursor_cache.cpp).
//
// States of a manager: closed (made) -> open (Open: cache session open, System user logged in, cache
// database open) -> closed (Close, also by the destructor: cache database closed and dropped, cache
// session closed). Used only from the thread of its owning session.
//
// RegisterCachedUpdatesService installs the process's cached-updates service for the client core's
// cursors: it finds a local cursor's session and asks that session's manager.

#include <memory>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

class TZDBCursor;
class TZDBEngineManager;
class TZDBLocalDatabaseManager;
class TZDBMemoryStream;
class TZDBSessionManager;

// The cache session: an in-memory, isolated local session whose configuration opening also opens the
// cache database (shared) and whose closing drops it.
class TZDBCachedUpdatesSessionManager : public TZDBLocalSessionManager {
 public:
  explicit TZDBCachedUpdatesSessionManager(TZDBEngineManager& EngineManagerToUse);
  ~TZDBCachedUpdatesSessionManager() override;

  TZDBLocalDatabaseManager* GetCacheDatabaseManager() const { return FCacheDatabaseManager; }
  bool GetCreatingCacheDatabase() const { return FCreatingCacheDatabase; }
  bool GetDroppingCacheDatabase() const { return FDroppingCacheDatabase; }
  // The session's current user becomes the configuration's System user, or none.
  void LoginSystemUser();
  void LogoutSystemUser();

 protected:
  // The cache session never caches.
  std::unique_ptr<TZDBCachedUpdatesManager> CreateCachedUpdatesManager() override;
  void OpenConfiguration() override;
  void CloseConfiguration() override;

 private:
  TZDBLocalDatabaseManager* FCacheDatabaseManager = nullptr;
  bool FCreatingCacheDatabase = false;
  bool FDroppingCacheDatabase = false;
};

class TZDBCachedUpdatesManager {
 public:
  // SessionManager is the owning session (its character set goes to the cache session).
  TZDBCachedUpdatesManager(TZDBEngineManager& EngineManagerToUse, TZDBLocalSessionManager& SessionManagerToUse);
  virtual ~TZDBCachedUpdatesManager();
  TZDBCachedUpdatesManager(const TZDBCachedUpdatesManager&) = delete;
  TZDBCachedUpdatesManager& operator=(const TZDBCachedUpdatesManager&) = delete;

  TZDBEngineManager& GetEngineManager() const { return FEngineManager; }
  TZDBLocalSessionManager& GetSessionManager() const { return FSessionManager; }
  TZDBCachedUpdatesSessionManager& GetCacheSessionManager() const { return *FCacheSessionManager; }
  bool GetOpened() const { return FOpened; }

  // 1307 "Error caching updates for the cursor <name> (<Message>)".
  [[noreturn]] virtual void CachingError(const TZDBCursor& Cursor, StringView Message);
  // Once: the cache session opened in memory under the identifier "<computer>:<process id>" as
  // "CacheManager", with the System user logged in.
  virtual void Open();
  // Nothing when closed.
  virtual void Close();

  // A new table of the cache database with the source cursor's columns and indexes, published and
  // marked cached, and the exclusive writable cursor on it (owned by the caller). 1307 and no table
  // when the source has no usable primary key.
  std::unique_ptr<TZDBCursor> StartCachingCursor(TZDBCursor& CursorToCache);
  // Refills the cache table from the source cursor's visible rows; loading records no updates.
  void LoadCursor(TZDBCursor& CursorToCache, TZDBCursor& CacheCursor);
  // The cache table's update records at the stream's position (with WriteSize their total first).
  static void GetUpdatesForCursor(TZDBCursor& CacheCursor, TZDBMemoryStream& TargetStream, bool WriteSize);
  // Forgets the cache table's update records.
  static void DiscardUpdatesForCursor(TZDBCursor& CacheCursor);

 private:
  TZDBEngineManager& FEngineManager;
  TZDBLocalSessionManager& FSessionManager;
  std::unique_ptr<TZDBCachedUpdatesSessionManager> FCacheSessionManager;
  bool FOpened = false;
};

// Installs the cached-updates service of local sessions for the client core's cursors (once; later
// calls change nothing).
void RegisterCachedUpdatesService();

}  // namespace zdb
