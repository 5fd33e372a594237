// The abstract open table (see zdbvirtual_table_manager.h).

#include "engine/storage/zdbvirtual_table_manager.h"

#include "engine/storage/zdbindexed_local_cursor.h"

#include <atomic>
#include <exception>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbrows_file.h"

namespace zdb {

namespace {

// The words of the read-only and privilege checks at every row changed, their lengths known here: a
// bare literal had its length counted at each call.
constexpr StringView InsertWord = u"INSERT";
constexpr StringView UpdateWord = u"UPDATE";
constexpr StringView DeleteWord = u"DELETE";

// A load has an action type of its own, the same for rows it inserts, updates or deletes; which of
// these it was is told by OperationOf. The last return covers a value outside the enum.
int32_t ActionTypeOf(TZDBTriggerEvent Event) {
  switch (Event) {
    case teInsert: return acInsert;
    case teUpdate: return acUpdate;
    case teDelete: return acDelete;
    case teLoad: return acLoadUpdate;
  }
  return acInsert;
}

// The cast holds only while insert, update and delete have the same numbers in TZDBTriggerEvent
// and TZDBTableOperation, so neither enum may be reordered alone. A load has no single operation
// and takes the one the caller gives.
TZDBTableOperation OperationOf(TZDBTriggerEvent Event, TZDBTableOperation LoadOperation) {
  return Event == teLoad ? LoadOperation : static_cast<TZDBTableOperation>(Event);
}

// Looks at the row's own mark first and at the single values after it. Update uses the answer to
// return before it locks the row or runs a trigger.
bool AnyModified(const TZDBRowValues& Values) {
  if (Values.GetModified()) return true;
  for (int32_t i = 0; i < Values.GetCount(); ++i)
    if (Values.GetRowValue(i)->GetModified()) return true;
  return false;
}

// A trigger routine's row variable bound to a row for one run; the token's previous value comes back
// at the end.
class TBoundRowVariable {
 public:
  TBoundRowVariable(TZDBLocalEvaluatorBase& Evaluator, TZDBExprToken* RowVariable, TZDBValues* Row)
      : FEvaluator(Evaluator), FRowVariable(RowVariable) {
    if (FRowVariable == nullptr) return;
    FEvaluator.PushTokenValue(*FRowVariable);
    try {
      FEvaluator.BindRowVariable(*FRowVariable, Row);
    } catch (...) {
      // The constructor has not finished when this runs, so the destructor will not run; the
      // pushed value must be popped here.
      FEvaluator.PopTokenValue(*FRowVariable);
      throw;
    }
  }
  ~TBoundRowVariable() {
    if (FRowVariable != nullptr) FEvaluator.PopTokenValue(*FRowVariable);
  }
  TBoundRowVariable(const TBoundRowVariable&) = delete;
  TBoundRowVariable& operator=(const TBoundRowVariable&) = delete;

 private:
  TZDBLocalEvaluatorBase& FEvaluator;
  TZDBExprToken* FRowVariable;
};

}  // namespace

// ---- TZDBTriggerState ---------------------------------------------------------------------------------

TZDBTriggerState::TZDBTriggerState(TZDBVirtualTableManager& Manager) : FManager(Manager) {
  TZDBRowsetManager* rows = Manager.GetRowsetManager();
  if (rows == nullptr) throw EZDBRuntimeError(u"The rows file of the table is not open");
  const int32_t characterSet = Manager.GetSessionManager().GetCharacterSet();
  // The state owns this row, and FOldRowValues stays bound to it until the destructor, while
  // FTriggerRowValues is bound only during Initialize, to a row borrowed from the manager.
  FOldRow = Manager.CreateNewRow();
  FOldRowValues = std::make_unique<TZDBRowsetRowValues>(*rows, characterSet);
  FOldRowValues->SetRow(FOldRow.get());
  FTriggerRowValues = std::make_unique<TZDBRowsetRowValues>(*rows, characterSet);
}

TZDBTriggerState::~TZDBTriggerState() {
  // The values refer to the rows' buffers: unbind them before the rows go.
  if (FTriggerRowValues) FTriggerRowValues->SetRow(nullptr);
  if (FOldRowValues) FOldRowValues->SetRow(nullptr);
}

// Copies the old values that triggers can ask for out of the stored row into FOldRow, then gives
// the stored row back, so the copy does not depend on it during the change. The table's triggers
// are all walked, whatever their event, and a column named by none of them is left as cleared.
void TZDBTriggerState::Initialize(int32_t ExistingRowNumber) {
  FTriggerRow = FManager.GetRow(ExistingRowNumber, 0);
  const auto release = [this] {
    FTriggerRowValues->SetRow(nullptr);
    TZDBRowsetRow* row = FTriggerRow;
    // Unbound and forgotten before PutRow, so that an error from it leaves no pointer to a row
    // already handed back.
    FTriggerRow = nullptr;
    FManager.PutRow(row);
  };
  try {
    FTriggerRowValues->SetRow(FTriggerRow);
    FOldRow->Initialize();
    FOldRowValues->Clear();
    TZDBVirtualTable& table = FManager.GetVirtualTable();
    const TZDBColumns& columns = table.GetColumns();
    TZDBTriggers& triggers = table.GetTriggers();
    const auto copy = [&](const TZDBColumn* Column) {
      const int32_t position = columns.IndexOf(Column);
      if (position >= 0 && position < FOldRowValues->GetCount())
        FOldRowValues->GetItem(position)->Assign(*FTriggerRowValues->GetItem(position));
    };
    for (int32_t t = 0; t < triggers.GetCount(); ++t) {
      TZDBTrigger& trigger = *triggers.GetTrigger(t);
      TZDBSelectedColumns& referenced = trigger.GetReferencedOldRowColumns();
      for (int32_t c = 0; c < referenced.GetCount(); ++c) copy(referenced.GetColumn(c));
      // A column list fires only for a column whose value really changes: that compares with the
      // old value, which the trigger's code need not read itself.
      TZDBTriggerColumns& listed = trigger.GetTriggerColumns();
      for (int32_t c = 0; c < listed.GetCount(); ++c) copy(listed.GetTriggerColumn(c)->GetColumn());
    }
  } catch (...) {
    // A second error while giving the row back is swallowed, so the first one is what the caller
    // gets.
    try {
      release();
    } catch (...) {
    }
    throw;
  }
  release();
}

// ---- TZDBVirtualTableManager --------------------------------------------------------------------------

TZDBVirtualTableManager::TZDBVirtualTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager,
                                                 TZDBVirtualTable& TableToManage)
    : TZDBSchemaObjectManager(OwnerDatabaseManager, TableToManage), FVirtualTable(TableToManage) {
  RenewDefinitionStamp();
}

void TZDBVirtualTableManager::RenewDefinitionStamp() {
  // The counter is shared by all managers, so two managers or two definitions do not carry the
  // same stamp; the first one given out is 1. Kept cursor parts belong to the former definition
  // and are dropped along with it.
  static std::atomic<uint64_t> stamps{0};
  FDefinitionStamp = ++stamps;
  DropCursorParts(nullptr);
}

TZDBVirtualTableManager::~TZDBVirtualTableManager() {
  DropCursorParts(nullptr);
  FreeTriggerStates();
}

// Parts are keyed by the owner's address, one entry per owner. An owner must have its parts
// dropped before it goes, or a later owner at the same address would be handed them.
void TZDBVirtualTableManager::KeepCursorParts(const TZDBCursorPartsOwner& Owner,
                                              std::unique_ptr<TZDBLocalCursorParts> Parts) {
  if (!Parts) return;
  for (auto& kept : FKeptCursorParts) {
    if (kept.first != &Owner) continue;
    // The owner's later cursor: its parts stand for the owner now.
    std::swap(kept.second, Parts);
    return;
  }
  // New owners are added at the back, so the front entry is the one listed longest and makes room.
  // Replacing an owner's parts above does not move its entry.
  if (FKeptCursorParts.size() >= MaxKeptCursorParts) FKeptCursorParts.erase(FKeptCursorParts.begin());
  FKeptCursorParts.emplace_back(&Owner, std::move(Parts));
}

// Ownership passes to the caller and the entry goes, so a second call for the same owner returns
// null until KeepCursorParts is called again.
std::unique_ptr<TZDBLocalCursorParts> TZDBVirtualTableManager::TakeCursorParts(const TZDBCursorPartsOwner& Owner) {
  for (size_t i = 0; i < FKeptCursorParts.size(); ++i) {
    if (FKeptCursorParts[i].first != &Owner) continue;
    std::unique_ptr<TZDBLocalCursorParts> parts = std::move(FKeptCursorParts[i].second);
    FKeptCursorParts.erase(FKeptCursorParts.begin() + static_cast<std::ptrdiff_t>(i));
    return parts;
  }
  return nullptr;
}

void TZDBVirtualTableManager::DropCursorParts(const TZDBCursorPartsOwner* Owner) {
  if (FKeptCursorParts.empty()) return;
  // Freed after they left the list: a filter's destructor may reach this manager.
  std::vector<std::unique_ptr<TZDBLocalCursorParts>> gone;
  // Counts down because erase moves the later entries forward: removing index 1 of three entries
  // moves the last one to index 1, after it was already visited. A null Owner takes every entry.
  for (size_t i = FKeptCursorParts.size(); i-- > 0;) {
    if (Owner != nullptr && FKeptCursorParts[i].first != Owner) continue;
    gone.push_back(std::move(FKeptCursorParts[i].second));
    FKeptCursorParts.erase(FKeptCursorParts.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::unique_ptr<TZDBCursor> TZDBVirtualTableManager::CreateCursor(const String& CursorName, bool ReadOnly, bool Indexed,
                                                                  bool Exclusive) {
  const bool readOnly = ReadOnly || FVirtualTable.GetReadOnly();
  int32_t indexNumber = -1;
  if (Indexed) {
    const TZDBIndexes& indexes = FVirtualTable.GetIndexes();
    // The first index of type 1 becomes the starting one; with none the number stays -1 and
    // NewCursor leaves out StartAtIndex.
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      if (indexes.GetIndex(i)->GetIndexType() == 1) {
        indexNumber = i;
        break;
      }
    }
  }
  std::unique_ptr<TZDBCursor> cursor = NewCursor(CursorName, readOnly, Indexed, indexNumber, Exclusive);
  // A failure frees the cursor with the unique pointer. A cursor sharing its creator's definitions
  // shows the columns its creator maps.
  if (!cursor->GetDefinitionsShared()) cursor->MapDefaultTableColumns();
  return cursor;
}

std::unique_ptr<TZDBCursor> TZDBVirtualTableManager::NewCursor(const String& CursorName, bool ReadOnly, bool Indexed,
                                                               int32_t IndexNumber, bool Exclusive) {
  if (!Indexed) return std::make_unique<TZDBLocalCursor>(*this, CursorName, ReadOnly, Exclusive);
  auto cursor = std::make_unique<TZDBIndexedLocalCursor>(*this, CursorName, ReadOnly, Exclusive);
  if (IndexNumber >= 0) cursor->StartAtIndex(IndexNumber);
  return cursor;
}

void TZDBVirtualTableManager::InitializeTriggers() {
  if (FVirtualTable.GetMaintenance()) return;
  TZDBTriggers& triggers = FVirtualTable.GetTriggers();
  if (triggers.GetCount() == 0) return;
  TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
  // Held to the end of the method, so that the triggers are compiled and their tokens initialized
  // in this manager's context, with no current row set.
  TZDBInstalledContext installed(evaluator, GetContext());
  evaluator.SetCurrentRowValues(nullptr);
  for (int32_t i = 0; i < triggers.GetCount(); ++i) {
    TZDBTrigger& trigger = *triggers.GetTrigger(i);
    // A trigger read from the catalog file holds only its texts until it is compiled.
    if (!trigger.GetDefinition().GetCompiled()) trigger.Compile();
    evaluator.InitializeTokens(trigger.GetConditionExpr().GetTokens());
    evaluator.InitializeTokens(trigger.GetDefinition().GetTokens());
  }
}

void TZDBVirtualTableManager::ResetTriggers() {
  if (FVirtualTable.GetMaintenance()) return;
  TZDBTriggers& triggers = FVirtualTable.GetTriggers();
  TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
  for (int32_t i = 0; i < triggers.GetCount(); ++i) {
    TZDBTrigger& trigger = *triggers.GetTrigger(i);
    evaluator.ResetTokens(trigger.GetConditionExpr().GetTokens());
    evaluator.ResetTokens(trigger.GetDefinition().GetTokens());
  }
}

void TZDBVirtualTableManager::RaiseRowError(int32_t Code, StringView Template) const {
  throw EZDBException(Code, SubstituteArgs(Template, {FVirtualTable.GetTypeName(), FVirtualTable.GetName()}));
}

void TZDBVirtualTableManager::LockRowError() const { RaiseRowError(ZDB_ERROR_KEY_VIOLATION, ZDB_MSG_ROW_LOCK); }
void TZDBVirtualTableManager::UnlockRowError() const { RaiseRowError(ZDB_ERROR_KEY_UNLOCK, ZDB_MSG_ROW_UNLOCK); }
void TZDBVirtualTableManager::RowDeletedError() const { RaiseRowError(ZDB_ERROR_ROW_DELETED, ZDB_MSG_ROW_DELETED); }
void TZDBVirtualTableManager::RowModifiedError() const { RaiseRowError(ZDB_ERROR_ROW_MODIFIED, ZDB_MSG_ROW_MODIFIED); }
void TZDBVirtualTableManager::RowNotVisibleError() const {
  RaiseRowError(ZDB_ERROR_ROW_NOT_VISIBLE, ZDB_MSG_ROW_NOT_VISIBLE);
}

void TZDBVirtualTableManager::ReadOnlyError(StringView Operation) const {
  throw EZDBException(ZDB_ERROR_READ_ONLY, SubstituteArgs(ZDB_MSG_READ_ONLY, {FVirtualTable.GetTypeName(),
                                                                             FVirtualTable.GetName(), Operation}));
}

// A system object passes even when it is marked read-only. Insert, Update and Delete call this
// before the privilege check and before any trigger runs.
void TZDBVirtualTableManager::CheckReadOnly(StringView Operation) const {
  if (FVirtualTable.GetReadOnly() && !FVirtualTable.GetSystemObject()) ReadOnlyError(Operation);
}

// ---- trigger states -----------------------------------------------------------------------------------

void TZDBVirtualTableManager::CreateTriggerStates() {
  // Made on first use. PushTriggerState is called only for a table with triggers, so row changes
  // in other tables make no stack.
  if (!FTriggerStates) FTriggerStates = std::make_unique<TZDBObjectStack<TZDBTriggerState>>();
}

void TZDBVirtualTableManager::FreeTriggerStates() {
  FTriggerState.reset();
  FTriggerStates.reset();
}

// The state in force is saved, null included, so that each pop finds its counterpart. If a trigger
// for row 5 changes row 7 of the same table, the stack holds null and then the state of row 5
// while row 7 is current; one pop brings row 5 back, the next one null.
void TZDBVirtualTableManager::PushTriggerState(int32_t ExistingRowNumber) {
  CreateTriggerStates();
  auto state = std::make_unique<TZDBTriggerState>(*this);
  state->Initialize(ExistingRowNumber);
  // Only a state that holds its row becomes current: a failure leaves the states as they were.
  FTriggerStates->Push(std::move(FTriggerState));
  FTriggerState = std::move(state);
}

void TZDBVirtualTableManager::PopTriggerState() {
  FTriggerState.reset();
  if (FTriggerStates) FTriggerState = FTriggerStates->Pop();
}

// ---- triggers -----------------------------------------------------------------------------------------

bool TZDBVirtualTableManager::ColumnListFires(TZDBTrigger& Trigger, TZDBRowValues* OldRowValues,
                                              TZDBRowValues* NewRowValues) const {
  // Decides whether an update really changes a listed column; one such column is enough. A value
  // marked modified that went from 10 to 10 does not count, while NULL to 0 does, because the null
  // states differ.
  if (NewRowValues == nullptr) return false;
  const TZDBColumns& columns = FVirtualTable.GetColumns();
  const bool before = Trigger.GetActionTime() == atBefore;
  TZDBTriggerColumns& listed = Trigger.GetTriggerColumns();
  for (int32_t i = 0; i < listed.GetCount(); ++i) {
    TZDBColumn* column = listed.GetTriggerColumn(i)->GetColumn();
    const int32_t position = columns.IndexOf(column);
    if (position < 0 || position >= NewRowValues->GetCount()) continue;
    const TZDBRowValue& value = *NewRowValues->GetRowValue(position);
    // Before the change the mark is read from GetModified, at other action times from
    // GetLastModified, so one column list serves both before and after triggers.
    if (!(before ? value.GetModified() : value.GetLastModified())) continue;
    // Without the old row a marked column counts as changed.
    if (OldRowValues == nullptr || position >= OldRowValues->GetCount()) return true;
    const TZDBValue& old = *OldRowValues->GetItem(position);
    if (value.GetNull() != old.GetNull()) return true;
    // Here both values are NULL or neither is, so with this test Compare never sees a NULL. The
    // column's collation decides equality: where it holds abc and ABC equal, that change does not
    // fire.
    if (!value.GetNull() && value.Compare(old, 0, false, column->GetCollation()) != 0) return true;
  }
  return false;
}

bool TZDBVirtualTableManager::ExecuteTrigger(TZDBTrigger& Trigger, TZDBTableOperation Operation, bool& Aborted,
                                             bool& Retry, const EZDBException* Exception,
                                             TZDBRowValues* NewRowValues, TZDBRowValues* OldRowValues) {
  // The result says whether the trigger was due and its condition held, which lets
  // ExecuteErrorTriggers tell a handled error from one that no trigger took. Aborted and Retry are
  // written only when the run gets to its end; on an early return or an error they keep what the
  // caller put in.
  if (!Trigger.GetEnabled()) return false;
  if (Operation == toUpdateRow && Trigger.GetTriggerColumns().GetCount() > 0) {
    if (Trigger.GetActionTime() == atError) return false;
    if (!ColumnListFires(Trigger, OldRowValues, NewRowValues)) return false;
  }
  TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
  try {
    TZDBInstalledContext installed(evaluator, GetContext());
    const auto* baseTable = dynamic_cast<const TZDBBaseTable*>(&FVirtualTable);
    evaluator.SetRowOperation(Operation, baseTable != nullptr && baseTable->GetLoadingUpdates(), Exception);
    TZDBTriggerRoutine& routine = Trigger.GetDefinition();
    if (!routine.GetCompiled()) Trigger.Compile();
    bool ran = true;
    {
      // The block ends the bindings before the flags are read, newRow first and then oldRow, the
      // reverse of the order they were made in. Variable 0 stands for the old row and 1 for the
      // new; a null row is passed on as it is, as for the old row of an insert.
      TBoundRowVariable oldRow(evaluator, routine.RowVariable(0), OldRowValues);
      TBoundRowVariable newRow(evaluator, routine.RowVariable(1), NewRowValues);
      TZDBExprToken* condition = Trigger.GetConditionText().empty() ? nullptr : Trigger.GetConditionExpr().GetTokens();
      if (condition != nullptr) ran = evaluator.ConditionHolds(*condition);
      if (ran && routine.GetTokens() != nullptr) evaluator.ExecuteRoutineBody(*routine.GetTokens());
    }
    Retry = evaluator.GetRetryAfterException();
    Aborted = evaluator.GetAborted();
    return ran;
  } catch (const std::exception& e) {
    GetSessionManager().LogException(e, ZDB_FUNCTION_EXECUTE_TRIGGER);
    throw;
  }
}

void TZDBVirtualTableManager::ExecuteTriggerList(int32_t ActionTime, TZDBRowValues* OldRowValues,
                                                 TZDBRowValues* NewRowValues, bool& Aborted,
                                                 TZDBTableOperation LoadOperation, TZDBTriggerEvent Event) {
  TZDBReferencedTriggers& list = FVirtualTable.GetTriggers().GetEventTriggers(ActionTime, ActionTypeOf(Event));
  const TZDBTableOperation operation = OperationOf(Event, LoadOperation);
  TZDBSystemUserScope systemUser(GetSessionManager());
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    bool retry = false;
    // A retry has a use only after an error, so the answer is dropped here. An abort keeps the
    // rest of the list from running.
    ExecuteTrigger(*list.GetTrigger(i), operation, Aborted, retry, nullptr, NewRowValues, OldRowValues);
    if (Aborted) break;
  }
}

void TZDBVirtualTableManager::ExecuteBeforeTriggers(TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues,
                                                    bool& Aborted, TZDBTableOperation LoadOperation,
                                                    TZDBTriggerEvent Event) {
  ExecuteTriggerList(atBefore, OldRowValues, NewRowValues, Aborted, LoadOperation, Event);
}

void TZDBVirtualTableManager::ExecuteAfterTriggers(TZDBRowValues* OldRowValues, TZDBRowValues* NewRowValues,
                                                   bool& Aborted, TZDBTableOperation LoadOperation,
                                                   TZDBTriggerEvent Event) {
  ExecuteTriggerList(atAfter, OldRowValues, NewRowValues, Aborted, LoadOperation, Event);
}

// Stops at the first trigger that asks for a retry or aborts. False means that no trigger ran, be
// it disabled or with a condition that did not hold, and RunPasses then raises the error again.
bool TZDBVirtualTableManager::ExecuteErrorTriggers(const EZDBException& Exception, TZDBRowValues* OldRowValues,
                                                   bool& Aborted, bool& Retry, TZDBTableOperation LoadOperation,
                                                   TZDBTriggerEvent Event, TZDBRowValues* NewRowValues) {
  TZDBReferencedTriggers& list = FVirtualTable.GetTriggers().GetEventTriggers(atError, ActionTypeOf(Event));
  const TZDBTableOperation operation = OperationOf(Event, LoadOperation);
  TZDBSystemUserScope systemUser(GetSessionManager());
  bool anyRan = false;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    if (ExecuteTrigger(*list.GetTrigger(i), operation, Aborted, Retry, &Exception, NewRowValues, OldRowValues))
      anyRan = true;
    if (Retry || Aborted) break;
  }
  return anyRan;
}

// ---- row operations -----------------------------------------------------------------------------------

template <class TChange>
bool TZDBVirtualTableManager::RunPasses(TZDBTriggerEvent Event, TZDBRowValues* OldRowValues,
                                        TZDBRowValues* NewRowValues, TChange&& Change) {
  // Runs the before triggers, the change and the after triggers, and repeats all of it while an
  // error trigger asks for a retry; nothing here limits the number of passes. The result turns
  // true once Change has come through, so on a first pass an abort by a before trigger gives false
  // and one by an after trigger gives true.
  TZDBTriggers& triggers = FVirtualTable.GetTriggers();
  // A table without triggers (most) has no list to look into for each row changed.
  const bool any = triggers.GetCount() > 0;
  const int32_t actionType = ActionTypeOf(Event);
  const TZDBTableOperation operation = OperationOf(Event, toInsertRow);
  bool result = false;
  bool retry = false;
  do {
    retry = false;
    bool aborted = false;
    try {
      if (any && triggers.GetEventTriggers(atBefore, actionType).GetCount() > 0) {
        ExecuteBeforeTriggers(OldRowValues, NewRowValues, aborted, operation, Event);
        if (aborted) return result;
      }
      Change();
      result = true;
      if (any && triggers.GetEventTriggers(atAfter, actionType).GetCount() > 0) {
        ExecuteAfterTriggers(OldRowValues, NewRowValues, aborted, operation, Event);
        if (aborted) return result;
      }
    } catch (const EZDBException& e) {
      // Errors of types other than EZDBException pass this handler by. The error goes on unless an
      // error trigger runs; one that runs without asking for a retry ends the call with result as
      // it stands, which is false if Change never succeeded.
      if (!any || triggers.GetEventTriggers(atError, actionType).GetCount() == 0) throw;
      bool errorAborted = false;
      bool errorRetry = false;
      if (!ExecuteErrorTriggers(e, OldRowValues, errorAborted, errorRetry, operation, Event, NewRowValues)) throw;
      if (errorAborted) return result;
      retry = errorRetry;
    }
  } while (retry);
  return result;
}

bool TZDBVirtualTableManager::Insert(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                     int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  CheckReadOnly(InsertWord);
  CheckPrivilege(PrivilegeInsert, InsertWord);
  // An insert has no old row and no stored row to lock, so it goes to RunPasses directly and not
  // through ChangeLockedRow.
  return RunPasses(teInsert, nullptr, &NewRowValues, [&] {
    InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
  });
}

bool TZDBVirtualTableManager::Update(void* ExistingRowOwner, TZDBRowValues& ExistingRowValues,
                                     int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion,
                                     int32_t ExistingRowNumber) {
  CheckReadOnly(UpdateWord);
  CheckPrivilege(PrivilegeUpdate, UpdateWord);
  if (!AnyModified(ExistingRowValues)) return false;
  // Stays false for a pessimistic session, so that ChangeLockedRow does not release a lock that
  // belongs to the edit.
  bool newLock = false;
  if (GetSessionManager().RowLockProtocol == rpOptimistic) {
    newLock = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, false,
                             false, false);
  } else {
    // A pessimistic session locked the row when it began the edit.
    Refresh(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, false, false);
  }
  return ChangeLockedRow(teUpdate, ExistingRowValues, ExistingRowNumber, newLock, [&] {
    UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
  });
}

bool TZDBVirtualTableManager::Delete(void* ExistingRowOwner, TZDBRowValues& ExistingRowValues,
                                     int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion,
                                     int32_t ExistingRowNumber) {
  CheckReadOnly(DeleteWord);
  CheckPrivilege(PrivilegeDelete, DeleteWord);
  // Deleting a row another session changed would delete what nobody here has seen.
  const bool newLock = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion,
                                      ExistingRowUpdateCounter, false, true, false);
  // Unlike Update, a delete calls LockAndRefresh under either locking protocol, and the answer
  // decides whether ChangeLockedRow unlocks the row at the end.
  return ChangeLockedRow(teDelete, ExistingRowValues, ExistingRowNumber, newLock, [&] {
    DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
  });
}

// Wraps RunPasses for a row the caller has already refreshed. The old values are captured after
// that refresh, so the triggers compare with the row as it is now and not as it was first read.
// The trigger state, and the lock if it is new, are given back on success and on error.
template <class TChange>
bool TZDBVirtualTableManager::ChangeLockedRow(TZDBTriggerEvent Event, TZDBRowValues& ExistingRowValues,
                                              int32_t ExistingRowNumber, bool NewLock, TChange&& Change) {
  bool pushed = false;
  const auto release = [&] {
    if (pushed) {
      pushed = false;
      PopTriggerState();
    }
    if (NewLock) {
      NewLock = false;
      Unlock(ExistingRowNumber);
    }
  };
  bool result = false;
  try {
    if (FVirtualTable.GetTriggers().GetCount() > 0) {
      PushTriggerState(ExistingRowNumber);
      // Set only after the push has succeeded, so a failed push is not answered with a pop that
      // would remove an outer state.
      pushed = true;
    }
    // The pointer stays good when a trigger's own change pushes another state: only the owning
    // pointer moves to the stack, the state object stays where it is.
    TZDBRowValues* oldRow = pushed ? &FTriggerState->GetOldRowValues() : nullptr;
    // Only an update has new values to offer; for a delete the new row is null.
    result = RunPasses(Event, oldRow, Event == teUpdate ? &ExistingRowValues : nullptr, Change);
  } catch (...) {
    try {
      release();
    } catch (...) {
      // The change's error is the one to report.
    }
    throw;
  }
  // Outside the try block, so that a failing unlock reaches the caller and the release is not run
  // a second time.
  release();
  return result;
}

}  // namespace zdb
