// System tables filled on demand: the tables of the Configuration database's default schema and of a
// database's Information schema have no rows of their own. Before a read, the change check asks
// whether the table must be filled, and has the session (Configuration) or the database manager
// (Information) fill it.
//
// A table counts as loaded when its TableLoaded flag is set and it was filled for the session's
// current user: its rows are that user's view of the source, so another user (a new login on the
// session) gets a fill of its own.
//
// States of one table: not loaded -> (check: fill) -> loaded -> (source changed, DDL marks it, a
// manual refresh of an always-loaded table, the manager closed, another user) -> not loaded.

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_server.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdblogfile.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdbconfig_file.h"
#include "engine/storage/zdbconfig_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

// Sets Flag for the life of the scope.
class TGuard {
 public:
  explicit TGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TGuard() { FFlag = false; }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

 private:
  bool& FFlag;
};

template <class TSource>
void ReadBracket(TSource& Source) {
  Source.BeginRead();
  Source.EndRead();
}

}  // namespace

void TZDBTableManager::SetSystemTableUser(const TZDBUser* User) {
  FSystemTableUser = User;
  FSystemTableUserName = User != nullptr ? User->GetName() : String();
}

bool TZDBTableManager::LoadedForUser(const TZDBUser* User) const {
  if (!FTable.GetTableLoaded() || User != FSystemTableUser) return false;
  return User == nullptr || TextEquals(User->GetName(), FSystemTableUserName);
}

template <class TRefresh, class TPopulate>
bool TZDBTableManager::CheckSystemTableLoad(bool ManualRefresh, TRefresh&& RefreshSource, TPopulate&& Populate) {
  const TZDBUser* user = GetSessionManager().GetCurrentUser();
  if (LoadedForUser(user) && !FTable.GetNonCatalogTableLoad() && (ManualRefresh || FTable.GetAlwaysLoadTable())) {
    // A source that another session changed is read again; reading it marks the tables not loaded.
    RefreshSource();
  }
  if (LoadedForUser(user) && !(ManualRefresh && FTable.GetAlwaysLoadTable())) return false;
  Populate();
  return true;
}

bool TZDBTableManager::CheckConfigurationLoad(bool ManualRefresh) {
  if (FCheckingConfigLoad) return false;
  TGuard guard(FCheckingConfigLoad);
  TZDBLocalDatabaseManagerBase& database = GetDatabaseManager();
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  if (&database.GetDatabase() != session.GetConfig().GetConfigDatabase() || FTable.GetTemporary()) return false;
  const TZDBCatalog* catalog = FTable.GetCatalog();
  if (catalog == nullptr || FTable.GetSchema() != catalog->GetDefaultSchema()) return false;
  return CheckSystemTableLoad(
      ManualRefresh,
      [&] {
        if (FTable.GetTableLoadClass() == &TZDBLogEvents::BuildTable) {
          ReadBracket(session.GetLogManager());
        } else {
          ReadBracket(session.GetConfigManager());
        }
      },
      [&] { session.PopulateConfigurationTable(*this); });
}

bool TZDBTableManager::CheckInformationLoad(bool ManualRefresh) {
  if (FCheckingInformationLoad) return false;
  TGuard guard(FCheckingInformationLoad);
  const TZDBCatalog* catalog = FTable.GetCatalog();
  if (catalog == nullptr || FTable.GetSchema() != catalog->GetInformationSchema()) return false;
  TZDBLocalDatabaseManagerBase& database = GetDatabaseManager();
  return CheckSystemTableLoad(
      ManualRefresh, [&] { ReadBracket(database.GetCatalogManager()); },
      [&] { database.PopulateInformationTable(*this); });
}

}  // namespace zdb
