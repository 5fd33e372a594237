#pragma once
// The database component: one open database of a session. It names its session and the engine
// database, opens the database through the session manager and holds the database manager that the
// datasets of that database use, runs transactions over a list of tables, and runs one-off SQL.
//
// States: closed (no database manager) and open. A transaction runs from a successful
// StartTransaction to a successful Commit or Rollback, or until the component closes. Components the
// session made itself (OpenDatabase) are temporary: freed rather than closed when their last use ends.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/components/zdbcomponent_session.h"
#include "engine/components/zdbdata_dataset.h"
#include "engine/components/zdbdata_params.h"
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

class TZDBDatabaseManager;
class TZDBSessionManager;
class TZDBStatementManager;
class TZDBCursor;
class TZDBQuery;
class TZDBScript;

// A statement prepared on a database manager and its result, freed together whatever the way out.
struct TZDBPreparedRun {
  TZDBStatementManager* Statement = nullptr;
  TZDBCursor* Cursor = nullptr;
  TZDBPreparedRun() = default;
  TZDBPreparedRun(const TZDBPreparedRun&) = delete;
  TZDBPreparedRun& operator=(const TZDBPreparedRun&) = delete;
  ~TZDBPreparedRun();
  // Prepares SQL on Database for a live result.
  void Prepare(TZDBDatabaseManager& Database, StringView SQL);
  // Runs the prepared statement with the input values of Params (when given) and takes their output
  // values back; the rows it affected.
  int32_t Run(TParams* Params);
};

// Runs a query on the database manager and collects the first named column of every row (position 0
// of a row is the hidden row identifier). What it prepares is freed in every case.
void CollectFirstColumn(TZDBDatabaseManager& Database, StringView SQL, std::vector<String>& Names);

// The message handlers of the components that run SQL (Sender: the component).
using TZDBComponentProgressEvent = std::function<void(TComponent* Sender, int32_t PercentDone, bool& Continue)>;
using TZDBComponentMessageEvent = std::function<void(TComponent* Sender, const String& Message)>;

// Runs one statement on Database as a query component would, without making one: named parameters
// become markers, Params (when given) go in and their output values come back, and while it runs the
// session's progress, status and log messages reach the handlers given (with Sender), those of them
// that are set. The handlers are taken down again in every case. The rows affected.
int32_t ExecuteStatementText(TZDBSessionManager& Session, TZDBDatabaseManager& Database, StringView SQL,
                             TParams* Params, TComponent& Sender, const TZDBComponentProgressEvent& OnProgress,
                             const TZDBComponentMessageEvent& OnStatusMessage,
                             const TZDBComponentMessageEvent& OnLogMessage);

// Runs SQL in Query (closed first, asked for a sensitive result) on the database DatabaseName of the
// session SessionName: Params (when given) go in and come back with the query's values. The rows
// affected.
int32_t ExecuteInQuery(TZDBQuery& Query, StringView SessionName, StringView DatabaseName, StringView SQL,
                       TParams* Params);
// The same as a script, in Script or, when it is null, in a temporary one that takes the handlers
// given (the caller's own script keeps its own).
void ExecuteAsScript(TZDBScript* Script, StringView SessionName, StringView DatabaseName, StringView SQL,
                     TParams* Params, const TZDBComponentProgressEvent& OnProgress,
                     const TZDBComponentMessageEvent& OnStatusMessage,
                     const TZDBComponentMessageEvent& OnLogMessage);

class TZDBDatabase : public TCustomConnection {
 public:
  // Belongs to its owner when that is a session, else to the default session.
  explicit TZDBDatabase(TComponent* AOwner);
  ~TZDBDatabase() override;

  String GetEngineVersion() const { return u"2.24 Build 3"; }
  // The component's own name for the database, unique in its session ignoring case.
  const String& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(StringView Value);
  // The engine database that opening opens.
  const String& GetDatabase() const { return FDatabase; }
  void SetDatabase(StringView Value);
  bool GetKeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  const String& GetSessionName() const { return FSessionName; }
  void SetSessionName(StringView Value);
  TZDBSession* GetSession() const { return FSession; }
  // The database manager; null while closed.
  TZDBDatabaseManager* GetHandle() const { return FHandle; }
  bool GetTemporary() const { return FTemporary; }
  int32_t GetRefCount() const { return FRefCount; }
  bool GetInTransaction() const { return FInTransaction; }

  // As the session's Execute, against this database (opened first): a given query takes this
  // component's SessionName and DatabaseName; without one the statement runs directly with this
  // component's message handlers.
  int32_t Execute(StringView SQL, TParams* Params = nullptr, TZDBQuery* Query = nullptr);
  // The same for a script.
  void ExecuteScript(StringView SQL, TParams* Params = nullptr, TZDBScript* Script = nullptr);
  // Empty Tables: all tables. Timeout as the database manager takes it.
  void StartTransaction(const std::vector<String>& Tables = {}, int32_t Timeout = -1);
  // Every element must be text; another raises "Invalid table name passed to StartTransaction in
  // position %s" with its position from 0.
  void StartTransaction(const std::vector<TZDBVariant>& Tables, int32_t Timeout = -1);
  void Commit(bool ForceFlush = false);
  void Rollback();
  bool TableInTransaction(StringView TableName);
  void CloseDataSets();
  // "Database name '%s' already exists" when another component of the session has the name; a
  // temporary one not in use is freed instead.
  void ValidateName(StringView Name);

  std::function<void(TComponent* Sender, int32_t PercentDone, bool& Continue)> OnProgress;
  std::function<void(TComponent* Sender, const String& StatusMessage)> OnStatusMessage;
  std::function<void(TComponent* Sender, const String& LogMessage)> OnLogMessage;

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnectedState() override { return FHandle != nullptr; }
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TZDBSession;
  void CheckActive() const;
  void CheckInactive() const;
  void SetSessionDirect(TZDBSession* Session);
  // The session Going is being freed: close and move to the default session (or to none when the
  // component is owned by Going, or Going is the default session).
  void SessionGone(TZDBSession& Going);
  // Finds the session of SessionName (Required: connects it, and an unknown name raises).
  void AttachSession(bool Required);

  bool FKeepConnection = true;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  TZDBDatabaseManager* FHandle = nullptr;
  bool FInTransaction = false;
  std::vector<String> FTransactionTables;
  TZDBSession* FSession = nullptr;
  String FSessionName;
  String FDatabaseName;
  String FDatabase;
};

}  // namespace zdb
