// The session's side of the whole-database operations (BACKUP, RESTORE, COMPARE, PUBLISH, UNPUBLISH,
// SAVE UPDATES and LOAD UPDATES): the login check, the database entry, the system-database refusal and
// the status messages around the database manager's operation, which does the work.

#include <functional>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

using localsteps::Guarded;

namespace {

// Runs whole-database commands for a local session by wrapping the database manager's work in a
// fixed sequence. The login check and the lookup of the entry come first, and an error there ends
// the call before any status is sent. The started status follows, and then the system-object
// check, the choice of manager and the operation run inside one guard, so that an error in them is
// reported as not completed. Save and load share RunDatabaseOperation; compare needs two entries,
// and publish and unpublish also check that the configuration can be written, so those three spell
// the sequence out.
constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusDone = 2;

// The entry of that name, whoever may see it (error when missing), looked up under a read bracket.
TZDBDatabaseContainer& FindDatabaseEntry(TZDBConfig& Config, TZDBConfigManager& ConfigManager,
                                         const String& DatabaseName) {
  ConfigManager.BeginRead();
  TZDBDatabaseContainer* database = nullptr;
  // The cleanup ends the bracket when the lookup throws and the EndRead below ends it otherwise,
  // so each BeginRead is matched exactly once.
  Guarded([&] { database = static_cast<TZDBDatabaseContainer*>(Config.GetDatabases().FindByName(DatabaseName, true)); },
          [&] { ConfigManager.EndRead(); });
  ConfigManager.EndRead();
  // Relies on the lookup throwing for a missing name; a null here would be dereferenced.
  return *database;
}

// Status 0, then Work inside a guard that sends 1 on an error; 2 when Work answers true, else 1.
bool WithStatus(const std::function<void(int32_t)>& Status, const std::function<bool()>& Work) {
  Status(StatusStarted);
  bool completed = false;
  // An exception sends its closing status from the cleanup and leaves the function, so the line
  // below runs only when Work returned. Either way one closing status follows the started one.
  Guarded([&] { completed = Work(); }, [&] { Status(StatusNotCompleted); });
  Status(completed ? StatusDone : StatusNotCompleted);
  return completed;
}

// A null Manager fails like one of another kind, because dynamic_cast of null gives null.
TZDBLocalDatabaseManager& LocalDatabaseManagerOf(TZDBLocalDatabaseManagerBase* Manager) {
  auto* local = dynamic_cast<TZDBLocalDatabaseManager*>(Manager);
  if (local == nullptr) throw EZDBRuntimeError(u"A local database manager is required");
  return *local;
}

}  // namespace

bool TZDBLocalSessionManager::RunDatabaseOperation(
    StringView Text, const String& DatabaseName, const std::function<void(int32_t, const TZDBConfigObject&)>& Status,
    const std::function<bool(TZDBLocalDatabaseManager&)>& Operation) {
  // Text describes the statement to the login check. This comes before the lookup, so a session
  // that is not logged in does not learn whether the database exists.
  CheckLoggedIn(Text);
  TZDBDatabaseContainer& database = FindDatabaseEntry(*FConfig, *FConfigManager, DatabaseName);
  return WithStatus([&](int32_t State) { Status(State, database); },
                    [&] {
                      // Refused inside the guard on purpose: the started status has gone out by
                      // now, and the refusal must be followed by the not-completed one.
                      database.CheckSystemObject();
                      return Operation(LocalDatabaseManagerOf(GetDatabaseManager(database)));
                    });
}

bool TZDBLocalSessionManager::CompareDatabase(const String& DatabaseName, const String& TargetDatabaseName,
                                              Char StatementTerminator) {
  CheckLoggedIn(SubstituteArgs(u"COMPARE DATABASE %s TO %s", {DatabaseName, TargetDatabaseName}));
  // Both entries are found before the started status, since every compare message names the two of
  // them.
  TZDBDatabaseContainer& database = FindDatabaseEntry(*FConfig, *FConfigManager, DatabaseName);
  TZDBDatabaseContainer& target = FindDatabaseEntry(*FConfig, *FConfigManager, TargetDatabaseName);
  return WithStatus([&](int32_t State) { CompareStatusMessage(State, database, target); },
                    [&] {
                      database.CheckSystemObject();
                      target.CheckSystemObject();
                      // The target's manager is resolved first and passed as the argument; Compare
                      // itself runs on the manager of DatabaseName. Swapping them would reverse
                      // the direction of the comparison.
                      TZDBLocalDatabaseManager& targetManager = LocalDatabaseManagerOf(GetDatabaseManager(target));
                      return LocalDatabaseManagerOf(GetDatabaseManager(database)).Compare(targetManager,
                                                                                          StatementTerminator);
                    });
}

bool TZDBLocalSessionManager::PublishDatabase(const String& DatabaseName, const TZDBStringsList& TablesToPublish,
                                              int32_t PublishBy) {
  // Kept in a variable because both checks below name the statement in the same words.
  const String text = SubstituteArgs(u"PUBLISH DATABASE %s", {DatabaseName});
  CheckLoggedIn(text);
  CheckConfigurationWritable(text);
  TZDBDatabaseContainer& database = FindDatabaseEntry(*FConfig, *FConfigManager, DatabaseName);
  return WithStatus([&](int32_t State) { PublishStatusMessage(State, database); },
                    [&] {
                      database.CheckSystemObject();
                      return LocalDatabaseManagerOf(GetDatabaseManager(database)).Publish(TablesToPublish, PublishBy);
                    });
}

bool TZDBLocalSessionManager::UnpublishDatabase(const String& DatabaseName, const TZDBStringsList& TablesToUnpublish) {
  const String text = SubstituteArgs(u"UNPUBLISH DATABASE %s", {DatabaseName});
  CheckLoggedIn(text);
  // Checked before the lookup and the started status, so a configuration that cannot be written
  // sends no status at all.
  CheckConfigurationWritable(text);
  TZDBDatabaseContainer& database = FindDatabaseEntry(*FConfig, *FConfigManager, DatabaseName);
  return WithStatus([&](int32_t State) { UnpublishStatusMessage(State, database); },
                    [&] {
                      database.CheckSystemObject();
                      return LocalDatabaseManagerOf(GetDatabaseManager(database)).Unpublish(TablesToUnpublish);
                    });
}

bool TZDBLocalSessionManager::SaveDatabaseUpdates(const String& DatabaseName, const String& UpdatesName,
                                                  const String& StoreName, const TZDBStringsList& TablesToSave,
                                                  const String& UpdatesDescription, int32_t UpdatesCompression,
                                                  bool OnlyIfNotEmpty) {
  return RunDatabaseOperation(
      SubstituteArgs(u"SAVE UPDATES TO DATABASE %s", {DatabaseName}), DatabaseName,
      [this](int32_t State, const TZDBConfigObject& Entry) { SaveUpdatesStatusMessage(State, Entry); },
      [&](TZDBLocalDatabaseManager& Database) {
        // The lambda holds the parameters by reference, which is sound because
        // RunDatabaseOperation calls it before returning and does not keep it.
        return Database.SaveUpdates(UpdatesName, StoreName, TablesToSave, UpdatesDescription, UpdatesCompression,
                                    OnlyIfNotEmpty);
      });
}

bool TZDBLocalSessionManager::LoadDatabaseUpdates(const String& DatabaseName, const String& UpdatesName,
                                                  const String& StoreName, const TZDBStringsList& TablesToLoad,
                                                  bool IgnoreMissingUpdates, bool NoTriggers) {
  return RunDatabaseOperation(
      SubstituteArgs(u"LOAD UPDATES FOR DATABASE %s", {DatabaseName}), DatabaseName,
      [this](int32_t State, const TZDBConfigObject& Entry) { LoadUpdatesStatusMessage(State, Entry); },
      [&](TZDBLocalDatabaseManager& Database) {
        // The manager takes NoTriggers before IgnoreMissingUpdates, the reverse of this method's
        // parameters. Both are bool, so a swapped pair would still compile.
        return Database.LoadUpdates(UpdatesName, StoreName, NoTriggers, IgnoreMissingUpdates, TablesToLoad);
      });
}

}  // namespace zdb
