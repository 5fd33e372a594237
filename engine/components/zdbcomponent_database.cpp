/*
 * Ties a database component to a session, opens its database manager through that session, and
 * runs transactions and SQL on it. Connecting first attaches and opens the session named by the
 * component, then asks it for the manager; disconnecting closes the datasets before the manager
 * they work on. The session pointer, the session's list of databases and the free notification
 * change together in one place. SQL either runs directly on the manager with the component's
 * handlers hooked into the session, or goes through a query or script that finds the database by
 * its names.
 */
#include "engine/components/zdbcomponent_database.h"

#include <algorithm>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/components/zdbcomponent_dbdataset.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_script.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

TZDBPreparedRun::~TZDBPreparedRun() {
  // The cursor is the result of the statement, so it is freed while its statement still exists.
  delete Cursor;
  delete Statement;
}

void TZDBPreparedRun::Prepare(TZDBDatabaseManager& Database, StringView SQL) {
  // The pointer is overwritten without freeing an earlier statement, so one object serves for one
  // Prepare.
  Statement = Database.PrepareStatement(String(SQL));
  Statement->WantLiveResult = true;
}

int32_t TZDBPreparedRun::Run(TParams* Params) {
  if (Params != nullptr) ParamsToStatement(*Params, Statement->GetParamValues());
  Cursor = Statement->Execute();
  // Output values appear in the statement's own parameter list only after Execute, so they are
  // copied back here and not earlier.
  if (Params != nullptr) OutputParamsFromEngine(*Params, Statement->GetParamValues());
  return Statement->GetAffectedRowCount();
}

void CollectFirstColumn(TZDBDatabaseManager& Database, StringView SQL, std::vector<String>& Names) {
  TZDBPreparedRun run;
  run.Prepare(Database, SQL);
  run.Cursor = run.Statement->Execute();
  // A statement without a result gives no cursor, and Names then stays as it came. Names found are
  // appended to what the caller already has.
  if (run.Cursor == nullptr) return;
  std::unique_ptr<TZDBCursorRow> row = run.Cursor->CreateRow(false);
  for (run.Cursor->First(); !run.Cursor->GetEoF(); run.Cursor->Next()) {
    run.Cursor->GetCurrentRow(*row, false);
    Names.push_back(row->GetValues().GetItem(1)->GetAsString());
  }
}

TZDBDatabase::TZDBDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  if (FSession == nullptr) {
    auto* session = dynamic_cast<TZDBSession*>(AOwner);
    if (session == nullptr) session = TZDBEngineInstance::GetRequired().GetDefaultSession();
    if (session != nullptr) {
      FSessionName = session->GetSessionName();
      SetSessionDirect(session);
    }
  }
}

TZDBDatabase::~TZDBDatabase() {
  // Marks the component as going before it closes, so that AttachSession and SessionGone do not
  // bind it to another session. The session is let go last because DoDisconnect closes the manager
  // through it.
  BeginDestroy();
  try {
    SetConnected(false);
  } catch (...) {
    // A component that is freed goes whatever its close says.
  }
  SetSessionDirect(nullptr);
}

// Moves the component from one session's list to another's, together with the free notification.
// It does not close anything, so a caller that changes sessions must see to it that the database
// is closed.
void TZDBDatabase::SetSessionDirect(TZDBSession* Session) {
  if (Session == FSession) return;
  if (FSession != nullptr) {
    FSession->RemoveDatabase(*this);
    FSession->RemoveFreeNotification(this);
  }
  FSession = Session;
  if (FSession != nullptr) {
    FSession->FreeNotification(this);
    FSession->AddDatabase(*this);
  }
}

void TZDBDatabase::SessionGone(TZDBSession& Going) {
  try {
    Close();
  } catch (...) {
    // A failed close must still leave the component closed, since the manager cannot be used once
    // its session is gone.
    FHandle = nullptr;
  }
  FSession = nullptr;  // its list is gone already
  Going.RemoveFreeNotification(this);
  // A component owned by the session goes with it, so looking for a new session would be
  // pointless.
  if (GetOwner() == &Going || IsDestroying()) return;
  FSessionName.clear();
  TZDBSession* fallback = TZDBEngineInstance::GetRequired().GetDefaultSession();
  if (fallback != nullptr && fallback != &Going) SetSessionDirect(fallback);
}

void TZDBDatabase::AttachSession(bool Required) {
  if (IsDestroying()) {
    SetSessionDirect(nullptr);
    return;
  }
  TZDBEngineInstance& instance = TZDBEngineInstance::GetRequired();
  // GetSession is used when a session is a must, FindSession when it may be absent. A null result
  // simply detaches the component.
  TZDBSession* session = Required ? &instance.GetSession(FSessionName) : instance.FindSession(FSessionName);
  SetSessionDirect(session);
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // The component is in the new session's list by now, so a name that clashes there is dropped
    // to keep names unique.
    FDatabaseName.clear();
    throw;
  }
  if (Required && FSession != nullptr) FSession->Open();
}

void TZDBDatabase::CheckActive() const {
  if (FHandle == nullptr) throw EDatabaseError(u"Cannot perform this operation on a closed database");
}

void TZDBDatabase::CheckInactive() const {
  if (FHandle != nullptr) throw EDatabaseError(u"Cannot perform this operation on an open database");
}

void TZDBDatabase::ValidateName(StringView Name) {
  if (Name.empty() || FSession == nullptr) return;
  TZDBDatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  // A temporary component without users gives way to the new name. Deleting it also takes it off
  // the session's list, through the SetSessionDirect call in its destructor.
  if (!other->FTemporary || other->FRefCount > 0)
    throw EDatabaseError(SubstituteArgs(u"Database name '%s' already exists", {Name}));
  delete other;
}

void TZDBDatabase::SetDatabaseName(StringView Value) {
  // While properties are being loaded the session may not be attached yet, so the name is only
  // stored. AttachSession validates it later.
  if (IsLoading()) {
    FDatabaseName = String(Value);
    return;
  }
  // A change of case alone counts as no change: setting "MAIN" over "Main" keeps "Main", even
  // while the database is open.
  if (TextEqualsIgnoreCase(FDatabaseName, Value)) return;
  CheckInactive();
  ValidateName(Value);
  FDatabaseName = String(Value);
}

void TZDBDatabase::SetDatabase(StringView Value) {
  if (TextEqualsIgnoreCase(FDatabase, Value)) return;
  CheckInactive();
  FDatabase = String(Value);
}

void TZDBDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // With nobody using the database, the connection was open only because it was being kept.
  if (!Value && FRefCount == 0) Close();
}

void TZDBDatabase::SetSessionName(StringView Value) {
  if (IsLoading()) {
    FSessionName = String(Value);
    return;
  }
  if (FSessionName == Value) return;
  CheckInactive();
  FSessionName = String(Value);
  AttachSession(false);
}

void TZDBDatabase::Loaded() {
  TCustomConnection::Loaded();
  // A component stored as connected is not attached here, because DoConnect attaches it with a
  // session that must exist.
  if (!GetStreamedConnected()) AttachSession(false);
}

void TZDBDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent != FSession || FSession == nullptr) return;
  if (FSession == TZDBEngineInstance::GetRequired().GetDefaultSession()) return;
  try {
    Close();
  } catch (...) {
    // The session is going: whatever its database said on closing, the component lets go of it.
    FHandle = nullptr;
  }
  FSession->RemoveDatabase(*this);
  FSession = nullptr;  // the session is being freed: no free-notification to drop
  FSessionName.clear();
  AttachSession(false);
}

void TZDBDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty()) throw EDatabaseError(u"Database name is missing");
  // Opens the session as well, which has to come before its handle is asked for the database.
  AttachSession(true);
  try {
    FHandle = FSession->GetHandle().OpenDatabase(FDatabase, ltShared);
  } catch (...) {
    RaiseComponentError();
  }
}

void TZDBDatabase::DoDisconnect() {
  if (FHandle != nullptr) {
    // Datasets hold cursors of this manager, so they are disconnected while it still exists.
    CloseDataSets();
    try {
      if (FSession != nullptr && FSession->GetConnected()) FSession->GetHandle().CloseDatabase(FHandle);
    } catch (const EZDBAbortException&) {
    } catch (...) {
      // The state is reset before the error is raised, because control does not come back to the
      // lines below. An abort, by contrast, falls through to the normal reset.
      FHandle = nullptr;
      FRefCount = 0;
      FInTransaction = false;
      RaiseComponentError();
    }
    // Whatever the manager did with its pointer, the component counts as closed now.
    FHandle = nullptr;
  }
  // Runs even when the handle was already null, so a use count or transaction flag left from a
  // dropped handle is cleared too.
  FRefCount = 0;
  FInTransaction = false;
  FTransactionTables.clear();
}

void TZDBDatabase::CloseDataSets() {
  // Takes the last dataset each time, since disconnecting one can shorten the list. An index
  // running upwards would skip entries.
  while (GetDataSetCount() > 0) {
    TDataSet* dataSet = GetDataSet(GetDataSetCount() - 1);
    // A bound dataset also lets go of what it prepared, which is what holds it here while closed.
    if (auto* bound = dynamic_cast<TZDBDBDataSet*>(dataSet))
      bound->Disconnect();
    else
      dataSet->Close();
    // One that still holds the database for another reason must not keep this loop going.
    if (GetDataSetCount() > 0 && GetDataSet(GetDataSetCount() - 1) == dataSet) UnRegisterClient(*dataSet);
  }
}

// ---- one-off SQL --------------------------------------------------------------------------------

namespace {

// Gives Target (a query or a script) the names of the database to run on, the text and the input
// parameters.
template <class Runner>
void SetUpRun(Runner& Target, StringView SessionName, StringView DatabaseName, StringView SQL, TParams* Params) {
  // The target is closed before its names and text change, so nothing of an earlier run stays open
  // on the old database.
  Target.Close();
  Target.SetSessionName(SessionName);
  Target.SetDatabaseName(DatabaseName);
  Target.GetSQL().SetText(SQL);
  if (Params != nullptr) Target.GetParams().Assign(*Params);
}

}  // namespace

int32_t ExecuteInQuery(TZDBQuery& Query, StringView SessionName, StringView DatabaseName, StringView SQL,
                       TParams* Params) {
  SetUpRun(Query, SessionName, DatabaseName, SQL, Params);
  Query.SetRequestSensitive(true);
  Query.ExecSQL();
  if (Params != nullptr) Params->Assign(Query.GetParams());
  return Query.GetRowsAffected();
}

void ExecuteAsScript(TZDBScript* Script, StringView SessionName, StringView DatabaseName, StringView SQL,
                     TParams* Params, const TZDBComponentProgressEvent& OnProgress,
                     const TZDBComponentMessageEvent& OnStatusMessage,
                     const TZDBComponentMessageEvent& OnLogMessage) {
  std::unique_ptr<TZDBScript> temporary;
  if (Script == nullptr) {
    temporary = std::make_unique<TZDBScript>(nullptr);
    Script = temporary.get();
    Script->OnProgress = OnProgress;
    Script->OnStatusMessage = OnStatusMessage;
    Script->OnLogMessage = OnLogMessage;
  }
  SetUpRun(*Script, SessionName, DatabaseName, SQL, Params);
  Script->ExecScript();
  // The values are taken while the script still exists; a temporary one is freed on return.
  if (Params != nullptr) Params->Assign(Script->GetParams());
}

int32_t ExecuteStatementText(TZDBSessionManager& Session, TZDBDatabaseManager& Database, StringView SQL,
                             TParams* Params, TComponent& Sender, const TZDBComponentProgressEvent& OnProgress,
                             const TZDBComponentMessageEvent& OnStatusMessage,
                             const TZDBComponentMessageEvent& OnLogMessage) {
  TZDBPreparedRun run;
  // Taken down before the statement is freed, whatever the way out.
  struct Unhook {
    TZDBSessionManager& Manager;
    ~Unhook() {
      // The handlers are set to null, not back to earlier ones, so the session manager has none of
      // the three after this call.
      Manager.OnProgress = nullptr;
      Manager.OnStatusMessage = nullptr;
      Manager.OnLogMessage = nullptr;
    }
  };
  // Preparing comes before the hooks are set, so none of these handlers is called while the text
  // is prepared.
  run.Prepare(Database, ScanQueryText(SQL, nullptr));
  // Declared after run and therefore destroyed before it, which takes the handlers down while the
  // statement still exists.
  Unhook unhook{Session};
  TComponent* sender = &Sender;
  run.Statement->WantProgress = static_cast<bool>(OnProgress);
  run.Statement->WantStatusMessages = static_cast<bool>(OnStatusMessage);
  run.Statement->WantLogMessages = static_cast<bool>(OnLogMessage);
  if (OnProgress)
    Session.OnProgress = [&OnProgress, sender](int32_t PercentDone, bool& Continue) {
      OnProgress(sender, PercentDone, Continue);
    };
  if (OnStatusMessage) Session.OnStatusMessage = [&OnStatusMessage, sender](const String& Msg) { OnStatusMessage(sender, Msg); };
  if (OnLogMessage) Session.OnLogMessage = [&OnLogMessage, sender](const String& Msg) { OnLogMessage(sender, Msg); };
  return run.Run(Params);
}

int32_t TZDBDatabase::Execute(StringView SQL, TParams* Params, TZDBQuery* Query) {
  Open();
  if (Query == nullptr) {
    try {
      return ExecuteStatementText(FSession->GetHandle(), *FHandle, SQL, Params, *this, OnProgress, OnStatusMessage,
                                  OnLogMessage);
    } catch (...) {
      // This call has to leave by an exception: going on would use the null Query below.
      RaiseComponentError();
    }
  }
  return ExecuteInQuery(*Query, FSessionName, FDatabaseName, SQL, Params);
}

void TZDBDatabase::ExecuteScript(StringView SQL, TParams* Params, TZDBScript* Script) {
  Open();
  ExecuteAsScript(Script, FSessionName, FDatabaseName, SQL, Params, OnProgress, OnStatusMessage, OnLogMessage);
}

// ---- transactions -------------------------------------------------------------------------------

void TZDBDatabase::StartTransaction(const std::vector<String>& Tables, int32_t Timeout) {
  CheckActive();
  if (FInTransaction)
    throw EDatabaseError(SubstituteArgs(u"Database '%s' already has an active transaction", {FDatabaseName}));
  TZDBStringsList names;
  for (const String& table : Tables) names.Add(table);
  try {
    FHandle->StartTransaction(names, Timeout);
  } catch (...) {
    RaiseComponentError();
  }
  // Recorded only after the manager has started the transaction, so a failed start leaves the
  // component without one. An empty list stands for all tables.
  FTransactionTables = Tables;
  FInTransaction = true;
}

void TZDBDatabase::StartTransaction(const std::vector<TZDBVariant>& Tables, int32_t Timeout) {
  std::vector<String> names;
  // All elements are converted before anything starts, so a wrong one in position 2 raises with no
  // transaction open. Ansi text is taken as UTF-8.
  for (size_t i = 0; i < Tables.size(); ++i) {
    const TZDBVariant& item = Tables[i];
    switch (item.GetType()) {
      case vtWideString:
      case vtUnicodeString:
        names.push_back(item.GetText());
        break;
      case vtAnsiString:
        names.push_back(FromUtf8(item.GetAnsiText()));
        break;
      default:
        throw EDatabaseError(SubstituteArgs(u"Invalid table name passed to StartTransaction in position %s",
                                            {IntToText(static_cast<int32_t>(i))}));
    }
  }
  StartTransaction(names, Timeout);
}

void TZDBDatabase::Commit(bool ForceFlush) {
  CheckActive();
  if (!FInTransaction)
    throw EDatabaseError(SubstituteArgs(u"Database '%s' has no active transaction", {FDatabaseName}));
  try {
    FHandle->Commit(ForceFlush, false);
  } catch (const EZDBAbortException&) {
    // An aborted commit returns quietly with the transaction still marked active, so the caller
    // can commit again or roll back. Other errors leave the mark in place too.
    return;
  } catch (...) {
    RaiseComponentError();
  }
  FInTransaction = false;
  FTransactionTables.clear();
}

void TZDBDatabase::Rollback() {
  CheckActive();
  if (!FInTransaction)
    throw EDatabaseError(SubstituteArgs(u"Database '%s' has no active transaction", {FDatabaseName}));
  try {
    FHandle->Rollback();
  } catch (const EZDBAbortException&) {
    // As in Commit, an abort keeps the transaction marked active.
    return;
  } catch (...) {
    RaiseComponentError();
  }
  FInTransaction = false;
  FTransactionTables.clear();
}

bool TZDBDatabase::TableInTransaction(StringView TableName) {
  CheckActive();
  if (!FInTransaction) return false;
  // With named tables the stored list answers without a query. Otherwise every table takes part,
  // so the catalog is read and a name that is not a table gives false.
  if (!FTransactionTables.empty())
    return std::any_of(FTransactionTables.begin(), FTransactionTables.end(),
                       [&](const String& Name) { return TextEqualsIgnoreCase(Name, TableName); });
  std::vector<String> tables;
  CollectFirstColumn(*FHandle, u"SELECT * FROM Information.Tables", tables);
  return std::any_of(tables.begin(), tables.end(), [&](const String& Name) { return TextEqualsIgnoreCase(Name, TableName); });
}

}  // namespace zdb
