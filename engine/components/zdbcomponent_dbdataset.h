#pragma once
// A dataset bound to a database component by name: SessionName names a session, DatabaseName a
// database of that session. The dataset holds its database open only while it has a reason to (a set
// of flags): the first reason opens the database through the session and registers the dataset with
// it, the last one released unregisters it and closes it through the session again. The table, query
// and script components derive from this class; their cursors come from the database's manager.
//
// States: no database (no flag, FDatabase null) -> database held (one flag or more) -> no database.
// Opening and closing the dataset take and release dbfOpened; preparing a query or script takes
// dbfPrepared.
//
// Descendants: close the dataset in their own destructor (CloseCursor releases dbfOpened through this
// class). A descendant that opens on a cursor it already has (ExecSQL and the like) calls
// OpenOnExistingHandle; its CreateHandle then begins with
//   if (GetUseExistingHandle()) return TakeExistingHandle();
//
// Not thread-safe: used from the thread that owns the components.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/components/zdbcomponent_dataset.h"
#include "engine/components/zdbcomponent_database.h"

namespace zdb {

class TZDBDatabaseManager;
class TZDBSessionManager;
class TZDBQuery;

// Fixed values: bit n of a TZDBDatabaseFlags set stands for the flag of value n.
enum TZDBDatabaseFlag : int32_t { dbfOpened, dbfPrepared, dbfTable, dbfFieldList, dbfIndexList, dbfProvider };
using TZDBDatabaseFlags = uint32_t;

class TZDBDBDataSet : public TZDBDataSet {
 public:
  explicit TZDBDBDataSet(TComponent* AOwner);
  ~TZDBDBDataSet() override;

  TZDBDatabase* GetDatabase() const { return FDatabase; }
  TZDBDatabaseFlags GetDatabaseFlags() const { return FDatabaseFlags; }
  bool HasDatabaseFlag(TZDBDatabaseFlag Flag) const { return (FDatabaseFlags & (1u << Flag)) != 0; }
  // The database's manager; null without a database.
  TZDBDatabaseManager* GetDBHandle() const;
  // The held database's session; else the session SessionName names, else the default session.
  TZDBSession* GetDBSession() const;
  const String& GetDatabaseName() const { return FDatabaseName; }
  // A change of letter case only is no change; otherwise the dataset must be closed and hold no database.
  void SetDatabaseName(StringView Value);
  const String& GetSessionName() const { return FSessionName; }
  // Any change counts, letter case included; the dataset must be closed.
  void SetSessionName(StringView Value);

  // The session of SessionName ("Session name '%s' is not valid" when none) opens DatabaseName and
  // counts one use.
  TZDBDatabase& OpenDatabase();
  // Counts one use of Database off through its session; nothing for null.
  void CloseDatabase(TZDBDatabase* Database);

  // ---- provider support ------------------------------------------------------------------------
  bool PSIsSQLBased() const { return false; }
  Char PSGetQuoteCharW() const { return u'"'; }
  bool PSInTransaction();
  void PSStartTransaction();
  void PSEndTransaction(bool Commit);
  // Runs ASQL against the database (parameters of unknown kind become input ones); rows affected.
  // With ResultSet, the statement runs in a new query handed back there (it shows the rows of a
  // statement that gives some).
  int32_t PSExecuteStatement(StringView ASQL, TParams* AParams, std::unique_ptr<TZDBQuery>* ResultSet = nullptr);

  // The session's progress, status and log messages while the dataset works on the engine.
  TZDBComponentProgressEvent OnProgress;
  TZDBComponentMessageEvent OnStatusMessage;
  TZDBComponentMessageEvent OnLogMessage;

  // Closes the dataset; queries and scripts also unprepare.
  virtual void Disconnect();
  // Adds or removes one reason to hold the database; returns whether the flag was set before.
  virtual bool SetDatabaseFlag(TZDBDatabaseFlag Flag, bool Value);

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // DatabaseName and SessionName changes call it after the closed check: queries and scripts
  // unprepare here.
  virtual void UnprepareForNameChange() {}

  // Prepare and unprepare of queries and scripts; Apply(true) prepares, Apply(false) frees. Preparing
  // holds dbfPrepared first and takes it back when Apply fails (the error is raised as the components
  // report it). Unpreparing releases dbfPrepared after Apply; a user abort is swallowed there.
  void PrepareHoldingDatabase(const std::function<void(bool)>& Apply);
  void UnPrepareReleasingDatabase(const std::function<void(bool)>& Apply);

  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const String& StatusMessage);
  virtual void DoLogMessage(const String& LogMessage);
  // Routes the session's progress, status and log messages to DoProgress and the like: all three, or
  // with OnlyHandled just those the application handles (the others are cleared).
  void AttachMessageHandlers(bool OnlyHandled);
  // The same for a statement or script that only sends the messages it is asked for: it is asked for
  // those the application handles.
  template <class Requester>
  void AttachHandledMessages(Requester& Sender) {
    Sender.WantProgress = static_cast<bool>(OnProgress);
    Sender.WantStatusMessages = static_cast<bool>(OnStatusMessage);
    Sender.WantLogMessages = static_cast<bool>(OnLogMessage);
    AttachMessageHandlers(true);
  }
  // Clears the session's message handlers; the session's manager, or null (nothing done) when the
  // session is gone or closed.
  TZDBSessionManager* DetachMessageHandlers();

  // Text Value into SQL unless the two differ only in white space at their ends; a change disconnects
  // first.
  void AssignSQL(TStrings& SQL, const TStrings& Value);
  // Whether two SQL texts differ only in white space at their ends.
  static bool SameSQL(StringView A, StringView B);

  // Opens the dataset on Cursor (null: releases dbfOpened and stays closed).
  void OpenOnExistingHandle(std::unique_ptr<TZDBCursor> Cursor);
  bool GetUseExistingHandle() const { return FUseExistingHandle; }
  std::unique_ptr<TZDBCursor> TakeExistingHandle() { return std::move(FExistingHandle); }

 private:
  // The database component of DatabaseName in the session of SessionName, not opened; null when none.
  TZDBDatabase* FindNamedDatabase();

  TZDBDatabaseFlags FDatabaseFlags = 0;
  TZDBDatabase* FDatabase = nullptr;
  String FDatabaseName;
  String FSessionName;
  bool FUseExistingHandle = false;
  std::unique_ptr<TZDBCursor> FExistingHandle;
};

}  // namespace zdb
