/*
 * Ties a dataset to a shared database component through the bits in FDatabaseFlags.
 * SetDatabaseFlag opens the database and registers the dataset when the first bit is set, and
 * undoes both when the last is cleared. Opening, preparing, starting a transaction and running a
 * provider statement set a bit before they touch the database and take it back if they fail. While
 * no bit is set FDatabase is null, and the session and database are looked up by name through the
 * engine instance.
 */
#include "engine/components/zdbcomponent_dbdataset.h"

#include "engine/components/zdbcomponent_query.h"

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

TZDBDBDataSet::TZDBDBDataSet(TComponent* AOwner) : TZDBDataSet(AOwner) {}

TZDBDBDataSet::~TZDBDBDataSet() {
  BeginDestroy();
  try {
    Close();
  } catch (...) {
  }
  // A reason still held (a provider transaction, say) must not keep the database counted forever.
  try {
    while (FDatabaseFlags != 0) {
      for (int32_t flag = dbfOpened; flag <= dbfProvider; ++flag) {
        const auto value = static_cast<TZDBDatabaseFlag>(flag);
        // Clearing the last bit unregisters the dataset and closes the database. The qualified
        // call names this class's version, the only one that can still run once the descendants
        // are destroyed.
        if (HasDatabaseFlag(value)) TZDBDBDataSet::SetDatabaseFlag(value, false);
      }
    }
  } catch (...) {
  }
}

void TZDBDBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  // The database itself is going away, so the pointer and the bits are simply dropped. Going
  // through SetDatabaseFlag would call back into an object that is being destroyed.
  if (Operation == opRemove && FDatabase != nullptr && AComponent == FDatabase) {
    FDatabase = nullptr;
    FDatabaseFlags = 0;
  }
  TZDBDataSet::Notification(AComponent, Operation);
}

// ---- names --------------------------------------------------------------------------------------

void TZDBDBDataSet::SetDatabaseName(StringView Value) {
  // During loading the name is stored without the closed check or the layout event.
  if (IsLoading()) {
    FDatabaseName = String(Value);
    return;
  }
  if (TextCompareIgnoreCase(Value, FDatabaseName) == 0 && Value.size() == FDatabaseName.size()) return;
  CheckInactive();
  UnprepareForNameChange();
  // Tested after unpreparing, which may have released dbfPrepared. A bit still set, such as
  // dbfProvider during a transaction, means the old database is in use, so the name must not
  // change.
  if (FDatabaseFlags != 0) throw EDatabaseError(u"Cannot perform this operation on an open database");
  FDatabaseName = String(Value);
  DataEvent(deLayoutChange, nullptr);
}

void TZDBDBDataSet::SetSessionName(StringView Value) {
  if (Value == StringView(FSessionName)) return;
  if (!IsLoading()) {
    CheckInactive();
    UnprepareForNameChange();
  }
  FSessionName = String(Value);
  if (!IsLoading()) DataEvent(deLayoutChange, nullptr);
}

// ---- the database -------------------------------------------------------------------------------

TZDBDatabaseManager* TZDBDBDataSet::GetDBHandle() const {
  return FDatabase != nullptr ? FDatabase->GetHandle() : nullptr;
}

TZDBSession* TZDBDBDataSet::GetDBSession() const {
  if (FDatabase != nullptr) return FDatabase->GetSession();
  TZDBEngineInstance& instance = TZDBEngineInstance::GetRequired();
  TZDBSession* session = instance.FindSession(FSessionName);
  // An unknown name falls back to the default session here, while OpenDatabase goes through
  // GetSession and throws for it.
  return session != nullptr ? session : instance.GetDefaultSession();
}

TZDBDatabase& TZDBDBDataSet::OpenDatabase() {
  TZDBSession& session = TZDBEngineInstance::GetRequired().GetSession(FSessionName);
  return session.OpenDatabase(FDatabaseName);
}

void TZDBDBDataSet::CloseDatabase(TZDBDatabase* Database) {
  if (Database == nullptr) return;
  if (TZDBSession* session = Database->GetSession()) session->CloseDatabase(*Database);
}

TZDBDatabase* TZDBDBDataSet::FindNamedDatabase() {
  TZDBSession& session = TZDBEngineInstance::GetRequired().GetSession(FSessionName);
  return session.FindDatabase(FDatabaseName);
}

void TZDBDBDataSet::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TZDBDBDataSet::DoStatusMessage(const String& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TZDBDBDataSet::DoLogMessage(const String& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

void TZDBDBDataSet::AttachMessageHandlers(bool OnlyHandled) {
  TZDBSessionManager& session = GetDBSession()->GetHandle();
  // The condition groups as (!OnlyHandled || OnProgress) ? handler : nullptr. The handlers capture
  // this and replace those set on the session before, so they must be detached before the dataset
  // is destroyed.
  session.OnProgress = !OnlyHandled || OnProgress ? TZDBProgressEvent([this](int32_t PercentDone, bool& Continue) {
    DoProgress(PercentDone, Continue);
  })
                                                  : nullptr;
  session.OnStatusMessage = !OnlyHandled || OnStatusMessage
                                ? TZDBStatusMessageEvent([this](const String& Msg) { DoStatusMessage(Msg); })
                                : nullptr;
  session.OnLogMessage =
      !OnlyHandled || OnLogMessage ? TZDBLogMessageEvent([this](const String& Msg) { DoLogMessage(Msg); }) : nullptr;
}

TZDBSessionManager* TZDBDBDataSet::DetachMessageHandlers() {
  TZDBSession* owner = GetDBSession();
  if (owner == nullptr || !owner->GetConnected()) return nullptr;
  TZDBSessionManager& session = owner->GetHandle();
  session.OnProgress = nullptr;
  session.OnStatusMessage = nullptr;
  session.OnLogMessage = nullptr;
  return &session;
}

bool TZDBDBDataSet::SameSQL(StringView A, StringView B) { return TrimWhite(A) == TrimWhite(B); }

void TZDBDBDataSet::AssignSQL(TStrings& SQL, const TStrings& Value) {
  if (SameSQL(SQL.GetText(), Value.GetText())) return;
  // Comes before the text changes, so that no open cursor or prepared statement still belongs to
  // the old text.
  Disconnect();
  SQL.BeginUpdate();
  try {
    SQL.Assign(Value);
  } catch (...) {
    SQL.EndUpdate();
    throw;
  }
  SQL.EndUpdate();
}

void TZDBDBDataSet::PrepareHoldingDatabase(const std::function<void(bool)>& Apply) {
  // Stays outside the try: if the database cannot be opened, the bit was never set and there is
  // nothing to take back.
  SetDatabaseFlag(dbfPrepared, true);
  try {
    Apply(true);
  } catch (...) {
    try {
      SetDatabaseFlag(dbfPrepared, false);
    } catch (...) {
    }
    // The inner handler has ended by now, so the current exception is again the one Apply threw,
    // even if releasing the flag failed too.
    RaiseComponentError();
  }
}

void TZDBDBDataSet::UnPrepareReleasingDatabase(const std::function<void(bool)>& Apply) {
  try {
    // Apply runs first, so the database is still held while the statement is being freed.
    Apply(false);
    SetDatabaseFlag(dbfPrepared, false);
  } catch (const EZDBAbortException&) {
  } catch (const EAbort&) {
  } catch (...) {
    RaiseComponentError();
  }
}

// Bits are reasons, not counts: setting one twice needs only one release. With dbfOpened (1) and
// dbfProvider (32) the set is 33; releasing dbfOpened leaves 32 and the database stays open, and
// releasing dbfProvider gives 0 and closes it.
bool TZDBDBDataSet::SetDatabaseFlag(TZDBDatabaseFlag Flag, bool Value) {
  const uint32_t bit = 1u << Flag;
  const bool old = (FDatabaseFlags & bit) != 0;
  if (Value && !old) {
    if (FDatabaseFlags == 0) {
      TZDBDatabase& database = OpenDatabase();
      FDatabase = &database;
      FreeNotification(FDatabase);
      FDatabase->RegisterClient(*this);
    }
    // Set only after the open and the registration succeeded, so a failed open leaves the flag
    // clear.
    FDatabaseFlags |= bit;
  } else if (!Value && old) {
    FDatabaseFlags &= ~bit;
    if (FDatabaseFlags == 0 && FDatabase != nullptr) {
      TZDBDatabase* database = FDatabase;
      // Out of the database's list first: closing the database closes its registered datasets.
      FDatabase = nullptr;
      database->UnRegisterClient(*this);
      RemoveFreeNotification(database);
      CloseDatabase(database);
    }
  }
  return old;
}

// ---- opening and closing ------------------------------------------------------------------------

void TZDBDBDataSet::OpenCursor(bool InfoQuery) {
  SetDatabaseFlag(dbfOpened, true);
  try {
    TZDBDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // Without a cursor the framework does not close, so the reason to hold the database goes here.
    if (!IsCursorOpen()) SetDatabaseFlag(dbfOpened, false);
    throw;
  }
}

void TZDBDBDataSet::CloseCursor() {
  try {
    TZDBDataSet::CloseCursor();
  } catch (...) {
    // The flag is released on the error path as well, so a failing close does not keep the
    // database held.
    SetDatabaseFlag(dbfOpened, false);
    throw;
  }
  SetDatabaseFlag(dbfOpened, false);
}

void TZDBDBDataSet::Disconnect() { Close(); }

void TZDBDBDataSet::OpenOnExistingHandle(std::unique_ptr<TZDBCursor> Cursor) {
  if (!Cursor) {
    SetDatabaseFlag(dbfOpened, false);
    return;
  }
  // Open leads to the descendant's CreateHandle, which sees this flag and takes the cursor instead
  // of making one.
  FUseExistingHandle = true;
  FExistingHandle = std::move(Cursor);
  try {
    Open();
  } catch (...) {
    FUseExistingHandle = false;
    FExistingHandle.reset();
    throw;
  }
  FUseExistingHandle = false;
  // Frees the cursor if CreateHandle did not take it; after a take the pointer is already null.
  FExistingHandle.reset();
}

// ---- provider support ---------------------------------------------------------------------------

bool TZDBDBDataSet::PSInTransaction() {
  // Looks the database up by name without opening it, so asking takes no flag.
  TZDBDatabase* database = FindNamedDatabase();
  return database != nullptr && database->GetInTransaction();
}

void TZDBDBDataSet::PSStartTransaction() {
  // The flag outlives this call on success: it holds the database for the whole transaction, until
  // PSEndTransaction releases it.
  SetDatabaseFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction(std::vector<String>{}, -1);
  } catch (...) {
    SetDatabaseFlag(dbfProvider, false);
    throw;
  }
}

void TZDBDBDataSet::PSEndTransaction(bool Commit) {
  try {
    if (FDatabase != nullptr) {
      if (Commit)
        FDatabase->Commit();
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    SetDatabaseFlag(dbfProvider, false);
    throw;
  }
  SetDatabaseFlag(dbfProvider, false);
}

int32_t TZDBDBDataSet::PSExecuteStatement(StringView ASQL, TParams* AParams, std::unique_ptr<TZDBQuery>* ResultSet) {
  // The earlier state is restored at the end instead of clearing the flag. Inside a provider
  // transaction prior is true and the database stays held; otherwise it is false and this reason
  // is released again.
  const bool prior = SetDatabaseFlag(dbfProvider, true);
  int32_t rows = 0;
  try {
    // An empty parameter list is passed on as null, the same as no list.
    TParams* params = AParams != nullptr && AParams->GetCount() > 0 ? AParams : nullptr;
    if (params != nullptr) DefaultParamTypes(*params);
    TZDBQuery* query = nullptr;
    if (ResultSet != nullptr) {
      *ResultSet = std::make_unique<TZDBQuery>(nullptr);
      query = ResultSet->get();
    }
    rows = FDatabase->Execute(ASQL, params, query);
  } catch (...) {
    SetDatabaseFlag(dbfProvider, prior);
    throw;
  }
  SetDatabaseFlag(dbfProvider, prior);
  return rows;
}

}  // namespace zdb
