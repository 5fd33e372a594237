/*
 * Makes a view usable wherever a table manager is expected. Opening compiles the view and creates
 * a query manager over its tokens, initializing prepares the query's result and finds the table
 * manager at the bottom of any chain of views, and CreateCursor runs the query. Storage calls are
 * forwarded to that bottom manager through Base(), which works only between InitializeObject and
 * FinalizeObject. The query runs as the System user, so the rights are judged by the view's owner
 * instead: for reading when the view is opened, for changes at each inserted, updated or deleted
 * row.
 */
#include "engine/exec/zdbview_manager.h"

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_manager_support.h"
#include "engine/exec/zdbview_query_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

using namespace local_managers;

// The manager hands out its evaluator by a general base type. The cast is checked here, so a wrong
// kind gives a clear error and callers can use the reference without a test of their own.
TZDBLocalExprEvaluator& LocalEvaluator(const TZDBSchemaObjectManager& Manager) {
  auto* evaluator = dynamic_cast<TZDBLocalExprEvaluator*>(&Manager.GetEvaluator());
  if (evaluator == nullptr) throw EZDBRuntimeError(u"A view needs the local evaluator");
  return *evaluator;
}

const TZDBEvaluatorContext& LocalContext(const TZDBSchemaObjectManager& Manager) {
  auto* context = dynamic_cast<const TZDBEvaluatorContext*>(&Manager.GetContext());
  if (context == nullptr) throw EZDBRuntimeError(u"A view needs a local evaluator context");
  return *context;
}

// The view's query runs as the System user, so the view itself carries the rights: its owner must hold
// Privilege on What. The System user holds every right.
void CheckOwnerHolds(TZDBLocalSessionManagerBase& Session, TZDBView& View, TZDBPrivilegedConfigObject& What,
                     int32_t Privilege, StringView Operation) {
  TZDBUser* owner = View.GetOwner();
  // A view with no owner has nobody who could hold the right, so it is refused before any other
  // test.
  if (owner == nullptr) Session.PrivilegeError(Operation);
  if (Session.IsSystemUser(owner)) return;
  if (!What.CheckPrivilege(owner, Privilege)) Session.PrivilegeError(Operation);
}

// The cursor's only layer holds nothing: no filter, no range, no sequence range.
bool LeftLayerEmpty(const TZDBLocalCursor& Cursor) {
  // A static cursor, or one with a layer count other than 1, counts as not empty, and CreateCursor
  // then pushes a layer. For the rest a single query or user filter, or one range of either kind,
  // is enough to give false.
  if (Cursor.GetFilterLayerCount() != 1 || Cursor.GetStatic()) return false;
  const TZDBCursorFilterLayer& layer = Cursor.GetTopLayer();
  return layer.QueryFilters->GetCount() == 0 && layer.UserFilters->GetCount() == 0 &&
         !layer.RangeFilter.GetActive() && !layer.SeqRange && !layer.SeqRangeFilter.GetActive();
}

}  // namespace

TZDBViewManager::TZDBViewManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBView& ViewToManage)
    : TZDBVirtualTableManager(OwnerDatabaseManager, ViewToManage), FView(ViewToManage) {}

TZDBViewManager::~TZDBViewManager() {
  // The query manager's result goes before the view's compiled tree it reads.
  FBaseTableManager = nullptr;
  FQueryManager.reset();
}

// The one gate to the table beneath. The pointer is borrowed, not owned, and is null before
// InitializeObject has succeeded and again after FinalizeObject or CloseObject, so a forwarded
// call made out of order raises an error naming the view instead of following a null pointer.
TZDBVirtualTableManager& TZDBViewManager::Base() const {
  if (FBaseTableManager == nullptr)
    throw EZDBRuntimeError(u"The view " + FView.GetName() + u" is used before it was initialized");
  return *FBaseTableManager;
}

// ---- steps --------------------------------------------------------------------------------------

void TZDBViewManager::OpenObject() {
  TZDBSystemUserScope systemUser(GetSessionManager());
  FView.Compile();
  // Checked at every open, after the compile and before a query manager is made, so a view whose
  // owner no longer holds a needed right fails here. The System user scope above does not weaken
  // this, since the check asks about the view's owner and not the current user.
  CheckOwnerReads();
  TZDBExprToken* tokens = FView.GetDefinitionTokens();
  if (tokens == nullptr) throw EZDBRuntimeError(u"The view " + FView.GetName() + u" has no query");
  TZDBLocalExprEvaluator& evaluator = LocalEvaluator(*this);
  TZDBEvaluatorContextScope scope(evaluator, LocalContext(*this));
  FQueryManager = std::make_unique<TZDBViewQueryManager>(evaluator, *tokens, *this);
  FQueryManager->SetWantLiveResult(true);
  FQueryManager->SetWantConstrained(FView.GetWithCheck());
}

// Needs OpenObject first. The base manager is found by following the views' own base pointers:
// with V2 over V1 over table T, the query of V2 yields V1's manager, whose base pointer is already
// T's, so the loop ends after one step. A view beneath that is not initialized has a null pointer,
// which ends the loop and is reported as having no base table.
void TZDBViewManager::InitializeObject() {
  if (!FQueryManager) throw EZDBRuntimeError(u"The view " + FView.GetName() + u" is not open");
  TZDBSystemUserScope systemUser(GetSessionManager());
  TZDBEvaluatorContextScope scope(LocalEvaluator(*this), LocalContext(*this));
  FQueryManager->InitializeStatement();
  FQueryManager->PrepareResultTable(false);
  // Through views over views down to the first manager of a table.
  TZDBVirtualTableManager* manager = FQueryManager->GetResultTableManager();
  while (auto* view = dynamic_cast<TZDBViewManager*>(manager)) manager = view->FBaseTableManager;
  if (manager == nullptr) throw EZDBRuntimeError(u"The view " + FView.GetName() + u" has no base table");
  // Stored last, so that Base() goes on raising its error if any step above fails.
  FBaseTableManager = manager;
}

// Undoes InitializeObject but keeps the query manager, so the view can be initialized again
// without being reopened. Token reset and result closing are both tried, and the first failure is
// rethrown once both are done.
void TZDBViewManager::FinalizeObject() {
  std::exception_ptr failure;
  // A derived table's tokens belong to its statement, which resets them itself.
  if (!FView.GetTemporary()) {
    try {
      TZDBEvaluatorContextScope scope(LocalEvaluator(*this), LocalContext(*this));
      LocalEvaluator(*this).Reset(FView.GetDefinitionTokens());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Cleared before the result table is closed, so that no forwarded call can reach a manager that
  // is about to be given back.
  FBaseTableManager = nullptr;
  try {
    // A live result's source manager is given back once, when the query lets its result go.
    if (FQueryManager && !FQueryManager->GetLiveResult()) FQueryManager->CloseResultTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TZDBViewManager::CloseObject() {
  FBaseTableManager = nullptr;
  std::exception_ptr failure;
  try {
    FQueryManager.reset();
  } catch (...) {
    failure = std::current_exception();
  }
  FView.Decompile();
  if (failure) std::rethrow_exception(failure);
}

// Runs the view's query and passes ownership of the resulting cursor to the caller. The object has
// to be open, which is tested by the query manager and not by Base().
std::unique_ptr<TZDBCursor> TZDBViewManager::CreateCursor(const String& CursorName, bool ReadOnly, bool Indexed,
                                                          bool /*Exclusive*/) {
  if (!FQueryManager) throw EZDBRuntimeError(u"The view " + FView.GetName() + u" is not open");
  TZDBSystemUserScope systemUser(GetSessionManager());
  TZDBEvaluatorContextScope scope(LocalEvaluator(*this), LocalContext(*this));
  TZDBCursor* made = nullptr;
  bool foundChanges = false;
  // The cursor is read-only if either the caller or the view asks for it; neither can lift the
  // other's restriction.
  FQueryManager->Execute(true, CursorName, ReadOnly || FView.GetReadOnly(), Indexed, made, foundChanges, false);
  // Taken over at once, so that an error raised from here on frees the cursor.
  std::unique_ptr<TZDBCursor> cursor(made);
  if (!cursor) throw EZDBRuntimeError(u"The view " + FView.GetName() + u" gave no cursor");
  // The caller's filters and ranges stay apart from the view's own condition. A view that placed
  // nothing on the cursor's layer (no condition, no range) has nothing to keep apart: its cursor keeps
  // the one layer a table's cursor has, and with it the ways a one-layer cursor goes (a point query's
  // one row, its filter and the cursor itself kept for a prepared query's next execution).
  if (auto* local = dynamic_cast<TZDBLocalCursor*>(cursor.get()); local != nullptr && !LeftLayerEmpty(*local))
    local->PushFilterLayer();
  return cursor;
}

// The owner needs SELECT on every table or view the query refers to and EXECUTE on every function;
// the first missing right raises the error. Both lists come from the view itself, so this runs
// after the compile.
void TZDBViewManager::CheckOwnerReads() {
  // A derived table is the statement's own query, bound with the statement's user.
  if (FView.GetTemporary()) return;
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBReferencedVirtualTables& tables = FView.GetReferencedTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i)
    CheckOwnerHolds(session, FView, *tables.GetTable(i), PrivilegeSelect, u"SELECT");
  TZDBSelectedFunctions& functions = FView.GetReferencedFunctions();
  for (int32_t i = 0; i < functions.GetCount(); ++i)
    CheckOwnerHolds(session, FView, *functions.GetFunction(i), PrivilegeExecute, u"EXECUTE");
}

// With V2 over V1 over table T, an insert through V2 needs V2's owner to hold INSERT on V1 and
// V1's owner to hold it on T. The walk ends when the source is no longer a view, here at T. A
// derived table on the way is not checked itself, but the views under it still are.
void TZDBViewManager::CheckOwnerChanges(int32_t Privilege, StringView Operation) {
  // Each view on the way down to the base table answers for the object right under it.
  TZDBViewManager* view = this;
  while (view != nullptr && view->FQueryManager) {
    TZDBVirtualTableManager* source = view->FQueryManager->GetResultTableManager();
    if (source == nullptr) break;
    if (!view->FView.GetTemporary())
      CheckOwnerHolds(GetSessionManager(), view->FView, source->GetSchemaObject(), Privilege, Operation);
    view = dynamic_cast<TZDBViewManager*>(source);
  }
}

// ---- forwarded ----------------------------------------------------------------------------------

TZDBRowsetManager* TZDBViewManager::GetRowsetManager() const { return Base().GetRowsetManager(); }
// These calls go to the manager at the bottom of the chain, so their answers describe the base
// table and not the view's selection: a view that shows 10 of a table's 1000 rows still gives the
// table's count from GetRowCount.
TZDBIndexManager* TZDBViewManager::GetIndexManager() const { return Base().GetIndexManager(); }
TZDBBlobManager* TZDBViewManager::GetBlobManager() const { return Base().GetBlobManager(); }
TZDBPublishedUpdatesManager* TZDBViewManager::GetPublishedUpdatesManager() const {
  return Base().GetPublishedUpdatesManager();
}
int32_t TZDBViewManager::GetRowCount() { return Base().GetRowCount(); }
int32_t TZDBViewManager::GetPhysicalRowCount() { return Base().GetPhysicalRowCount(); }
int32_t TZDBViewManager::GetRowSize() { return Base().GetRowSize(); }
int32_t TZDBViewManager::GetUpdateCounter() { return Base().GetUpdateCounter(); }
int32_t TZDBViewManager::GetBatchSize() { return Base().GetBatchSize(); }
bool TZDBViewManager::GetEncrypted() const { return Base().GetEncrypted(); }
// These are the base table's columns, which need not match the view's select list in number or
// order.
TZDBColumns& TZDBViewManager::GetColumns() const { return Base().GetColumns(); }
TZDBIndexes& TZDBViewManager::GetIndexes() const { return Base().GetIndexes(); }

// The rights are checked before anything is written. The insert then goes straight to the base
// table and skips the InsertRow of any view in between, so CheckOwnerChanges has to cover every
// level by itself.
void TZDBViewManager::InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  CheckOwnerChanges(PrivilegeInsert, u"INSERT");
  Base().InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
}

// Checks first and writes second, as InsertRow does. The update counter is passed by reference, so
// a new value set by the base manager reaches the caller.
void TZDBViewManager::UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) {
  CheckOwnerChanges(PrivilegeUpdate, u"UPDATE");
  Base().UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
}

// DELETE is checked down the whole chain here too, since the base manager is called directly.
void TZDBViewManager::DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) {
  CheckOwnerChanges(PrivilegeDelete, u"DELETE");
  Base().DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
}

bool TZDBViewManager::CheckForChanges(bool ManualRefresh) { return Base().CheckForChanges(ManualRefresh); }
// The view keeps no batch state of its own. A batch begun through it is the base table's batch, to
// be ended or aborted on that same manager.
void TZDBViewManager::BeginBatchUpdate() { Base().BeginBatchUpdate(); }
void TZDBViewManager::FlushBatchUpdate() { Base().FlushBatchUpdate(); }
void TZDBViewManager::EndBatchUpdate() { Base().EndBatchUpdate(); }
void TZDBViewManager::AbortBatchUpdate() { Base().AbortBatchUpdate(); }
void TZDBViewManager::Flush() { Base().Flush(); }

void TZDBViewManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                              bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  Base().Refresh(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
}

// RowOwner is passed on unchanged, so the base table sees the real owner of the lock and not the
// view; Unlock and UnlockAll reach the same manager.
bool TZDBViewManager::LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                     bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) {
  return Base().LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck,
                               ForceRowModifiedCheck, KeepTransactionLock);
}

void TZDBViewManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  Base().CheckLockVisibility(LockedRowNumber, RowNumber);
}

void TZDBViewManager::Unlock(int32_t RowNumber) { Base().Unlock(RowNumber); }
void TZDBViewManager::UnlockAll(void* LockOwner) { Base().UnlockAll(LockOwner); }
std::unique_ptr<TZDBRowsetRow> TZDBViewManager::CreateNewRow() { return Base().CreateNewRow(); }
TZDBRowsetRow* TZDBViewManager::GetRow(int32_t RowNumber, int32_t Direction) {
  return Base().GetRow(RowNumber, Direction);
}
// Rows from CreateNewRow and GetRow come from the base manager, and this hands them back to it.
void TZDBViewManager::PutRow(TZDBRowsetRow* Row) { Base().PutRow(Row); }
bool TZDBViewManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  return Base().CreateIndex(IndexNumber, CreateEmpty);
}
void TZDBViewManager::BeginAlterIndex(int32_t IndexNumber) { Base().BeginAlterIndex(IndexNumber); }
bool TZDBViewManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  return Base().EndAlterIndex(IndexNumber, RemoveDuplicateRows);
}
void TZDBViewManager::CancelAlterIndex(int32_t IndexNumber) { Base().CancelAlterIndex(IndexNumber); }
bool TZDBViewManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  return Base().DropIndex(IndexNumber, CreateBackup);
}

// The inherited step decides first: when it returns false the base table is not touched and the
// caller gets false.
bool TZDBViewManager::Empty(bool IgnoreConstraints) {
  if (!TZDBVirtualTableManager::Empty(IgnoreConstraints)) return false;
  return Base().Empty(IgnoreConstraints);
}

void TZDBViewManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream,
                                     bool Decompress) {
  Base().ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
}

// BlockNumber and CompressedSize are references, so what the base manager writes to them goes
// directly to the caller.
void TZDBViewManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  Base().WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TZDBViewManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TZDBMemoryStream& PublishedUpdatesStream,
                                                 bool Decompress) {
  Base().ReadPublishedUpdatesStream(BlockNumber, PublishedUpdatesStream, Decompress);
}

void TZDBViewManager::WritePublishedUpdatesStream(TZDBMemoryStream& PublishedUpdatesStream,
                                                  int32_t PublishedUpdatesCompression) {
  Base().WritePublishedUpdatesStream(PublishedUpdatesStream, PublishedUpdatesCompression);
}

// ---- the list -----------------------------------------------------------------------------------

std::unique_ptr<TZDBSchemaObjectManager> TZDBViewManagers::CreateManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                                         TZDBPrivilegedSchemaObject& SchemaObject) {
  auto* view = dynamic_cast<TZDBView*>(&SchemaObject);
  // A schema object of another kind is refused here, so this list holds view managers only, which
  // FindViewManager relies on.
  if (view == nullptr) throw EZDBRuntimeError(u"A view manager manages views only");
  return std::make_unique<TZDBViewManager>(DatabaseManager, *view);
}

// The unchecked cast rests on CreateManager, which makes nothing but TZDBViewManager objects. If
// Find gives null, the result is null too.
TZDBViewManager* TZDBViewManagers::FindViewManager(const TZDBView& View) const {
  return static_cast<TZDBViewManager*>(Find(View));
}

// Makes the queries of the cursor's derived tables count as not yet executed. Managers that are
// not views, lasting views and views without a query manager are passed over. With RefreshLive
// set, a derived table whose result is live also has the cursor's filters refreshed.
void ResetDerivedTableQueries(TZDBLocalCursor& Cursor, bool RefreshLive) {
  for (int32_t i = 0; i < Cursor.GetNumViewManagers(); ++i) {
    auto* view = dynamic_cast<TZDBViewManager*>(Cursor.GetViewManager(i));
    if (view == nullptr || !view->GetView().GetTemporary() || view->GetQueryManager() == nullptr) continue;
    view->GetQueryManager()->SetExecutionCount(0);
    if (RefreshLive && view->GetQueryManager()->GetLiveResult()) Cursor.RefreshFilters();
  }
}

}  // namespace zdb
