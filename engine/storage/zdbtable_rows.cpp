// Row changes of a table manager: identity, generated and default values, NOT NULL and the table's
// primary key, unique, foreign key and check constraints, the rows file and every index kept in
// step, the write-out; EMPTY TABLE, the constraint pass over all rows, the index keys and the
// row-reading helpers of query execution.
//
// Order of a change: every check runs before the first change of the rows file or an index, so a
// refused row leaves both untouched. A failure after the first change (a full file) is passed on;
// outside a transaction and an exclusive lock the unwritten changes of every file are then dropped,
// so that the next write cannot store a row without its keys.
//
// Foreign keys: a key found in the target table is locked there (a row lock of the target manager
// kept in its constraint list) until the change ends, or until the transaction ends when one runs.
// The actions recorded on a foreign key (cascade, set null, set default) are not applied: a
// referenced key cannot be deleted or changed whatever the action says.

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_words.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_file_room.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

inline constexpr char16_t MsgNullColumn[] = u"The %s %s in the %s %s cannot be NULL";
inline constexpr char16_t MsgViolated[] = u"The %s %s for the %s %s has been violated (%s)";
inline constexpr char16_t MsgNotOpen[] = u"The %s %s must be open in order to perform this operation (%s)";
inline constexpr char16_t MsgDuplicateKey[] = u"Duplicate key %s found";
inline constexpr char16_t MsgNullPrimaryKey[] = u"NULL values are not allowed in a primary key";
inline constexpr char16_t MsgCheckFalse[] = u"Check expression evaluated to False";
inline constexpr char16_t MsgNoMatch[] = u"The foreign key %s does not match any existing primary or unique key in the %s %s";
inline constexpr char16_t MsgReferenced[] = u"Foreign keys exist which refer to the primary or unique key %s in the %s %s";
inline constexpr char16_t MsgCannotLockKey[] = u"Cannot lock the matching primary or unique key %s in the %s %s";
inline constexpr char16_t MsgCannotUnlockKey[] = u"Cannot unlock a primary or unique key %s in the %s %s";
inline constexpr int32_t ErrorConstraint = 1004;
inline constexpr int32_t ErrorNotOpen = 402;

bool AnyNull(const TZDBValues& Values) {
  for (int32_t i = 0; i < Values.GetCount(); ++i)
    if (Values.GetItem(i)->GetNull()) return true;
  return false;
}

bool AllNull(const TZDBValues& Values) {
  for (int32_t i = 0; i < Values.GetCount(); ++i)
    if (!Values.GetItem(i)->GetNull()) return false;
  return true;
}

// A key buffer only borrows the values of the rows it was built from: it forgets them on the way out.
class TBorrowedKey {
 public:
  explicit TBorrowedKey(TZDBIndexKeyValues& Key) : FKey(Key) {}
  ~TBorrowedKey() { FKey.DeleteAll(); }
  TBorrowedKey(const TBorrowedKey&) = delete;
  TBorrowedKey& operator=(const TBorrowedKey&) = delete;

 private:
  TZDBIndexKeyValues& FKey;
};

}  // namespace

// ---- errors ----

void TZDBTableManager::NullColumnError(TZDBColumn& Column) const {
  if (!Column.GetErrorMessage().empty()) throw EZDBException(Column.GetErrorCode(), Column.GetErrorMessage());
  throw EZDBException(ErrorConstraint,
                      SubstituteArgs(MsgNullColumn, {Column.GetTypeName(), Column.GetName(), GetTableTypeName(),
                                                     GetTableName()}));
}

void TZDBTableManager::ConstraintNotOpenError(TZDBBaseTable& Table) const {
  throw EZDBException(ErrorNotOpen,
                      SubstituteArgs(MsgNotOpen, {Table.GetTypeName(), Table.GetName(), u"CHECK CONSTRAINT"}));
}

void TZDBTableManager::ConstraintViolationError(TZDBConstraint& Constraint, StringView Reason) const {
  if (!Constraint.GetErrorMessage().empty()) {
    throw EZDBException(Constraint.GetErrorCode(), Constraint.GetErrorMessage());
  }
  throw EZDBException(ErrorConstraint,
                      SubstituteArgs(MsgViolated, {Constraint.GetConstraintTypeName(), Constraint.GetName(), GetTableTypeName(),
                                                   GetTableName(), String(Reason)}));
}

// ---- index keys ----

int32_t TZDBTableManager::IndexNumberOf(const TZDBIndex* Index) const {
  if (Index == nullptr) return -1;
  TZDBIndexes& indexes = FTable.GetIndexes();
  for (int32_t n = 0; n < indexes.GetCount(); ++n)
    if (indexes.GetIndex(n) == Index) return n;
  return -1;
}

void TZDBTableManager::BuildIndexKey(TZDBRowValues& Values, int32_t IndexNumber, bool WithRowID) {
  const bool rowID = WithRowID && FIndexManager->GetLayout(IndexNumber).IndexType != itPrimaryKey;
  BuildIndexKeyOf(Values, IndexNumber, rowID ? Values.GetItem(0)->GetAsInteger() : 0);
}

void TZDBTableManager::BuildIndexKeyOf(TZDBRowValues& Values, int32_t IndexNumber, int32_t RowID) {
  TZDBIndexKeyValues& key = GetKeyValues(IndexNumber);
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  if (layout.Index == nullptr || layout.TextIndex) {
    throw EZDBRuntimeError(u"Text index keys are built from the words of a row");
  }
  const std::vector<int32_t>& positions = KeyColumnPositions(IndexNumber, Values);
  key.BorrowValues(Values, positions.data(), static_cast<int32_t>(positions.size()));
  key.SetRowID(RowID);
}

void TZDBTableManager::KeepKeyColumnsCurrent() {
  if (FKeyColumnStamp == GetDefinitionStamp()) return;
  FKeyColumnPositions.clear();
  FKeyColumnMask.clear();
  FKeyColumnMaskFound = false;
  FKeyColumnStamp = GetDefinitionStamp();
}

const std::vector<int32_t>& TZDBTableManager::KeyColumnPositions(int32_t IndexNumber, const TZDBValues& Values) {
  KeepKeyColumnsCurrent();
  if (FKeyColumnPositions.size() <= static_cast<size_t>(IndexNumber)) {
    FKeyColumnPositions.resize(static_cast<size_t>(IndexNumber) + 1);
  }
  TKeyColumnPositions& kept = FKeyColumnPositions[static_cast<size_t>(IndexNumber)];
  if (!kept.Found) {
    TZDBColumns& columns = FTable.GetColumns();
    const TZDBIndexColumns& indexColumns = FIndexManager->GetLayout(IndexNumber).Index->GetColumns();
    const int32_t count = indexColumns.GetCount();
    kept.Positions.assign(static_cast<size_t>(count), -1);
    kept.Highest = -1;
    for (int32_t c = 0; c < count; ++c) {
      const int32_t at = columns.IndexOf(indexColumns.GetIndexColumn(c)->GetSourceColumn());
      if (at < 0) MetadataError(u"An index column is not a column of the table");
      kept.Positions[static_cast<size_t>(c)] = at;
      kept.Highest = std::max(kept.Highest, at);
    }
    kept.Found = true;
  }
  if (kept.Highest >= Values.GetCount()) MetadataError(u"An index column is not a column of the row");
  return kept.Positions;
}

bool TZDBTableManager::KeyColumnModified(TZDBRowValues& Values) {
  KeepKeyColumnsCurrent();
  if (!FKeyColumnMaskFound) {
    std::vector<uint8_t> mask;
    for (int32_t n = 0; n < GetIndexNavigatorCount(); ++n) {
      const TZDBIndexLayout& layout = FIndexManager->GetLayout(n);
      if (layout.Index == nullptr || layout.TextIndex) continue;
      for (const int32_t at : KeyColumnPositions(n, Values)) {
        if (static_cast<size_t>(at) >= mask.size()) mask.resize(static_cast<size_t>(at) + 1, 0);
        mask[static_cast<size_t>(at)] = 1;
      }
    }
    FKeyColumnMask = std::move(mask);
    FKeyColumnMaskFound = true;
  }
  if (FKeyColumnMask.size() > static_cast<size_t>(Values.GetCount())) return true;
  for (size_t i = 0; i < FKeyColumnMask.size(); ++i) {
    if (FKeyColumnMask[i] != 0 && Values.GetRowValue(static_cast<int32_t>(i))->GetModified()) return true;
  }
  return false;
}

String TZDBTableManager::KeyText(int32_t IndexNumber) const {
  const TZDBIndexKeyValues& key = GetKeyValues(IndexNumber);
  String text;
  for (int32_t i = 0; i < key.GetCount(); ++i) {
    if (i > 0) text += u',';
    text += key.GetItem(i)->GetAsString();
  }
  return text;
}

void TZDBTableManager::InsertIndexKey(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  InsertIndexKey(Values, RowNumber, IndexNumber, Values.GetItem(0)->GetAsInteger());
}

void TZDBTableManager::InsertIndexKey(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber, int32_t RowID) {
  BuildIndexKeyOf(Values, IndexNumber, FIndexManager->GetLayout(IndexNumber).IndexType != itPrimaryKey ? RowID : 0);
  TBorrowedKey borrowed(GetKeyValues(IndexNumber));
  GetIndexNavigator(IndexNumber).Insert(GetKeyValues(IndexNumber), RowNumber);
}

std::vector<String> TZDBTableManager::GetRowWordList(TZDBRowValues& Values, int32_t IndexNumber) {
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  std::vector<String> words;
  if (layout.Index == nullptr || layout.Index->GetColumns().GetCount() == 0) return words;
  TZDBIndex& index = *layout.Index;
  TZDBColumns& columns = FTable.GetColumns();
  const int32_t at = columns.IndexOf(index.GetColumns().GetIndexColumn(0)->GetSourceColumn());
  if (at < 0) MetadataError(u"An index column is not a column of the table");
  TZDBValue& value = *Values.GetItem(at);
  if (value.GetNull()) return words;
  String text = value.GetAsString();
  if (TZDBColumn* filterColumn = index.GetTextFilterTypeColumn()) {
    const int32_t filterAt = columns.IndexOf(filterColumn);
    if (filterAt >= 0) {
      String filtered;
      index.FilterText(Values.GetItem(filterAt)->GetAsString(), text, filtered);
      text = std::move(filtered);
    }
  }
  std::unique_ptr<TZDBWordList> list = index.BuildWordList(text, false);
  for (const auto& word : list->GetWords()) words.push_back(word->GetValue());
  return words;
}

void TZDBTableManager::InsertTextIndexKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  TZDBIndexKeyValues& key = GetKeyValues(IndexNumber);
  const int32_t rowID = Values.GetItem(0)->GetAsInteger();
  for (const String& word : GetRowWordList(Values, IndexNumber)) {
    key.GetItem(0)->SetAsString(word);
    key.SetRowID(rowID);
    GetIndexNavigator(IndexNumber).Insert(key, RowNumber);
  }
}

void TZDBTableManager::InsertRowKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t RowID) {
  for (int32_t n = 0; n < GetIndexNavigatorCount(); ++n) {
    // An owed key goes in when something first reads its index.
    if (FIndexManager->IsOwed(n)) continue;
    if (FIndexManager->GetLayout(n).TextIndex) {
      InsertTextIndexKeys(Values, RowNumber, n);
    } else {
      InsertIndexKey(Values, RowNumber, n, RowID);
    }
  }
}

void TZDBTableManager::DeleteIndexKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber) {
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  const bool withRowID = layout.TextIndex || layout.IndexType != itPrimaryKey;
  DeleteIndexKeys(Values, RowNumber, IndexNumber, withRowID ? Values.GetItem(0)->GetAsInteger() : 0);
}

void TZDBTableManager::DeleteIndexKeys(TZDBRowValues& Values, int32_t RowNumber, int32_t IndexNumber, int32_t RowID) {
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  if (layout.TextIndex) {
    TZDBIndexKeyValues& key = GetKeyValues(IndexNumber);
    for (const String& word : GetRowWordList(Values, IndexNumber)) {
      key.GetItem(0)->SetAsString(word);
      key.SetRowID(RowID);
      GetIndexNavigator(IndexNumber).Delete(key, RowNumber);
    }
    return;
  }
  BuildIndexKeyOf(Values, IndexNumber, layout.IndexType != itPrimaryKey ? RowID : 0);
  TBorrowedKey borrowed(GetKeyValues(IndexNumber));
  GetIndexNavigator(IndexNumber).Delete(GetKeyValues(IndexNumber), RowNumber);
}

bool TZDBTableManager::VerifyIndexKey(TZDBRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber) {
  BuildIndexKey(Values, IndexNumber, true);
  TBorrowedKey borrowed(GetKeyValues(IndexNumber));
  return GetIndexNavigator(IndexNumber).Verify(GetKeyValues(IndexNumber), ExistingNumber);
}

bool TZDBTableManager::VerifyTextIndexKeys(TZDBRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber) {
  TZDBIndexKeyValues& key = GetKeyValues(IndexNumber);
  const int32_t rowID = Values.GetItem(0)->GetAsInteger();
  for (const String& word : GetRowWordList(Values, IndexNumber)) {
    key.GetItem(0)->SetAsString(word);
    key.SetRowID(rowID);
    if (!GetIndexNavigator(IndexNumber).Verify(key, ExistingNumber)) return false;
  }
  return true;
}

void TZDBTableManager::CopyKey(const TZDBIndexKeyValues& Source, int32_t IndexNumber) {
  TZDBIndexKeyValues& key = GetKeyValues(IndexNumber);
  key.DeleteAll();
  for (int32_t i = 0; i < Source.GetCount(); ++i) key.AddValue(Source.GetItem(i));
  key.SetRowID(0);
}

class TZDBTableManager::TStoredRowScope {
 public:
  TStoredRowScope(TZDBTableManager& Manager, int32_t RowNumber)
      : FManager(Manager), FOuter(std::exchange(Manager.FStoredRowOwed, RowNumber)) {}
  ~TStoredRowScope() { FManager.FStoredRowOwed = FOuter; }
  TStoredRowScope(const TStoredRowScope&) = delete;
  TStoredRowScope& operator=(const TStoredRowScope&) = delete;

 private:
  TZDBTableManager& FManager;
  int32_t FOuter;
};

TZDBRowsetRowValues& TZDBTableManager::StoredRowValues() {
  if (FStoredRowOwed != 0) {
    // Moved even when the navigator shows the row's number: its copy may be of an earlier state of
    // the row (a move to the row it holds takes the image again only when it is another).
    const int32_t number = FStoredRowOwed;
    FStoredRowOwed = 0;
    bool changes = false;
    if (!FRowsetNavigator->GotoNumber(number, 0, changes)) RowDeletedError();
  }
  return FRowsetNavigator->GetRowValues();
}

bool TZDBTableManager::KeyChanged(TZDBRowValues& Values, int32_t IndexNumber) {
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  if (layout.Index == nullptr) return false;
  // Asked for every index at every changed row: the key columns' places are the kept ones, not
  // looked up among the table's columns each time.
  const std::vector<int32_t>& positions = KeyColumnPositions(IndexNumber, Values);
  for (size_t c = 0; c < positions.size(); ++c) {
    const int32_t at = positions[c];
    if (!Values.GetRowValue(at)->GetModified()) continue;
    const int32_t collation = layout.Index->GetColumns().GetIndexColumn(static_cast<int32_t>(c))->GetCollation();
    if (Values.GetItem(at)->Compare(*StoredRowValues().GetItem(at), 0, false, collation) != 0)
      return true;
  }
  return false;
}

// ---- evaluation ----

bool TZDBTableManager::FillsDuringMaintenance(const TZDBColumn& Column) const {
  if (!FTable.GetMaintenance()) return true;
  return HasAlterState(FTable.GetAlterState(), asRebuildRows) && Column.GetOldPosition() == -1;
}

void TZDBTableManager::EvaluateInto(TZDBExprToken* Root, TZDBRowValues& Values, TZDBValue& Result) {
  if (Root == nullptr) return;
  TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
  std::unique_ptr<TZDBEvaluatorContextBase> saved = evaluator.InstallContext(GetContext());
  try {
    evaluator.SetCurrentRowValues(&Values);
    evaluator.EvaluateValue(*Root, Result);
  } catch (...) {
    evaluator.RestoreContext(std::move(saved));
    throw;
  }
  evaluator.RestoreContext(std::move(saved));
}

void TZDBTableManager::GenerateColumns(TZDBRowValues& Values, bool All) {
  TZDBColumns& columns = FTable.GetColumns();
  if (!columns.HasGeneratedColumns()) return;
  TZDBSelectedColumns& generated = columns.GetGeneratedColumns();
  for (int32_t i = 0; i < generated.GetCount(); ++i) {
    TZDBColumn& column = *generated.GetColumn(i);
    if (!FillsDuringMaintenance(column) || column.GetGenerateExpr() == nullptr) continue;
    const int32_t at = columns.IndexOf(&column);
    if (at < 0) continue;
    if (All || column.ReferencesFunctions || Values.GetRowValue(at)->GetModified()) {
      EvaluateInto(column.GetGenerateExpr()->GetTokens(), Values, *Values.GetItem(at));
    }
  }
}

void TZDBTableManager::AssignDefaultValues(TZDBRowValues& Values) {
  TZDBColumns& columns = FTable.GetColumns();
  if (!columns.HasDefaultColumns() || FTable.GetCached()) return;
  TZDBSelectedColumns& defaults = columns.GetDefaultColumns();
  for (int32_t i = 0; i < defaults.GetCount(); ++i) {
    TZDBColumn& column = *defaults.GetColumn(i);
    const int32_t at = columns.IndexOf(&column);
    if (at < 0 || column.GetDefaultExpr() == nullptr || !Values.GetItem(at)->GetNull()) continue;
    if (!FillsDuringMaintenance(column)) continue;
    EvaluateInto(column.GetDefaultExpr()->GetTokens(), Values, *Values.GetItem(at));
  }
}

// ---- constraints ----

TZDBTableManager* TZDBTableManager::ConstraintTableManager(TZDBBaseTable* Table) {
  if (Table == nullptr || Table == &FTable) return this;
  TZDBTableManagers* managers = GetDatabaseManager().GetTableManagers();
  if (managers == nullptr) return nullptr;
  return managers->GetTableManager(*Table, false);
}

void TZDBTableManager::CheckConstraints(TZDBRowValues& Values, int32_t RowNumber, int32_t Kind, bool Delayed) {
  try {
    TZDBColumns& columns = FTable.GetColumns();
    if (columns.HasRequiredColumns()) {
      TZDBSelectedColumns& required = columns.GetRequiredColumns();
      for (int32_t i = 0; i < required.GetCount(); ++i) {
        TZDBColumn& column = *required.GetColumn(i);
        const int32_t at = columns.IndexOf(&column);
        if (at >= 0 && Values.GetItem(at)->GetNull()) NullColumnError(column);
      }
    }
    TZDBConstraints& constraints = FTable.GetConstraints();
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      TZDBConstraint& constraint = *constraints.GetConstraint(i);
      if (constraint.GetHidden()) continue;
      CheckConstraint(constraint, Values, RowNumber, Kind, Delayed);
    }
  } catch (...) {
    try {
      ReleaseConstraintRowLocks();
    } catch (...) {
      // The check's error is the one to report.
    }
    throw;
  }
}

void TZDBTableManager::CheckConstraint(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t RowNumber,
                                       int32_t Kind, bool Delayed) {
  switch (Constraint.GetConstraintType()) {
    case ctPrimaryKey:
    case ctUnique:
      if (Delayed) return;
      CheckKeyConstraint(Constraint, Values, RowNumber, Kind);
      CheckReferencedKey(Constraint, Values, RowNumber, Kind);
      return;
    case ctForeignKey:
      CheckForeignKey(Constraint, Values, Kind, Delayed);
      return;
    case ctCheck: {
      if (Delayed || Constraint.GetCheckExpr() == nullptr) return;
      TZDBContainedValue result(GetSessionManager().GetCharacterSet());
      result.SetDataType(DataTypeBoolean);
      result.SetNull(true);
      EvaluateInto(Constraint.GetCheckExpr()->GetTokens(), Values, result);
      if (!result.GetNull() && !result.GetAsBoolean()) ConstraintViolationError(Constraint, MsgCheckFalse);
      return;
    }
    default: return;
  }
}

void TZDBTableManager::CheckKeyConstraint(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t RowNumber,
                                          int32_t Kind) {
  const int32_t n = IndexNumberOf(Constraint.GetEnforcingIndex());
  if (n < 0) return;
  if (Kind == ckDelete || (Kind == ckUpdate && !KeyChanged(Values, n))) return;
  BuildIndexKey(Values, n, false);
  TZDBIndexKeyValues& key = GetKeyValues(n);
  TBorrowedKey borrowed(key);
  if (Constraint.GetConstraintType() == ctPrimaryKey) {
    if (AnyNull(key)) ConstraintViolationError(Constraint, MsgNullPrimaryKey);
  } else if (AllNull(key)) {
    return;
  }
  TZDBIndexNavigator& navigator = GetIndexNavigator(n);
  bool changes = false;
  if (navigator.Search(key, 0, false, changes) != 0) return;
  if (Kind == ckVerify && navigator.GetRowNumber() == RowNumber) {
    // The row's own entry: only a second entry of the same key is a duplicate.
    if (!navigator.Next(changes)) return;
    TZDBIndexKey& next = navigator.GetKey();
    for (int32_t i = 0; i < key.GetCount() && i < next.GetCount(); ++i) {
      if (key.GetItem(i)->Compare(*next.GetItem(i), 0, false, key.GetColumnCollation(i)) != 0) return;
    }
  }
  ConstraintViolationError(Constraint, SubstituteArgs(MsgDuplicateKey, {KeyText(n)}));
}

void TZDBTableManager::CheckReferencedKey(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t RowNumber,
                                          int32_t Kind) {
  TZDBSourceConstraints* sources = Constraint.GetSourceConstraints();
  if (sources == nullptr || sources->GetCount() == 0) return;
  const int32_t n = IndexNumberOf(Constraint.GetEnforcingIndex());
  if (n < 0) return;
  if (Kind != ckDelete && !(Kind == ckUpdate && KeyChanged(Values, n))) return;
  // The old key, from the stored row.
  BuildIndexKey(StoredRowValues(), n, false);
  TZDBIndexKeyValues& oldKey = GetKeyValues(n);
  TBorrowedKey borrowedOld(oldKey);
  if (AllNull(oldKey)) return;
  const String oldText = KeyText(n);
  for (int32_t s = 0; s < sources->GetCount(); ++s) {
    TZDBSourceConstraint& source = *sources->GetSourceConstraint(s);
    TZDBConstraint* foreignKey = source.GetSourceTableConstraint();
    TZDBBaseTable* sourceTable = source.GetSourceTable();
    if (foreignKey == nullptr || sourceTable == nullptr) continue;
    TZDBTableManager* manager = ConstraintTableManager(sourceTable);
    // Emptying removes every row of this table: references among them do not count.
    if (manager == this && FEmptying) continue;
    if (manager == nullptr || !manager->GetOpened()) ConstraintNotOpenError(*sourceTable);
    const int32_t fk = manager->IndexNumberOf(foreignKey->GetEnforcingIndex());
    if (fk < 0) continue;
    bool referenced = false;
    if (manager == this) {
      if (Kind == ckUpdate) {
        // The row may name its own old key: then the change would leave it dangling.
        BuildIndexKey(Values, fk, false);
        TZDBIndexKeyValues& own = GetKeyValues(fk);
        TBorrowedKey borrowedOwn(own);
        referenced = !AnyNull(own) && own.Compare(oldKey, 0, false) == 0;
      }
      if (!referenced) {
        CopyKey(oldKey, fk);
        TBorrowedKey borrowedSearch(GetKeyValues(fk));
        TZDBIndexNavigator& navigator = GetIndexNavigator(fk);
        bool changes = false;
        if (navigator.Search(GetKeyValues(fk), 0, false, changes) == 0) {
          // Entries of the row itself do not count: look on while the key matches.
          do {
            if (navigator.GetRowNumber() != RowNumber) {
              referenced = true;
              break;
            }
            if (!navigator.Next(changes)) break;
          } while (GetKeyValues(fk).Compare(navigator.GetKey(), 0, false) == 0);
        }
      }
    } else {
      manager->CheckForChanges(false);
      try {
        manager->CopyKey(oldKey, fk);
        TBorrowedKey borrowedSearch(manager->GetKeyValues(fk));
        bool changes = false;
        referenced = manager->GetIndexNavigator(fk).Search(manager->GetKeyValues(fk), 0, false, changes) == 0;
      } catch (...) {
        manager->UnlockObject(ltRead);
        throw;
      }
      manager->UnlockObject(ltRead);
    }
    if (referenced) {
      manager->ConstraintViolationError(*foreignKey,
                                        SubstituteArgs(MsgReferenced, {oldText, GetTableTypeName(), GetTableName()}));
    }
  }
}

void TZDBTableManager::CheckForeignKey(TZDBConstraint& Constraint, TZDBRowValues& Values, int32_t Kind,
                                       bool Delayed) {
  if (Kind == ckDelete) return;
  const int32_t n = IndexNumberOf(Constraint.GetEnforcingIndex());
  if (n < 0) return;
  if (Kind == ckUpdate && !KeyChanged(Values, n)) return;
  TZDBBaseTable* targetTable = Constraint.GetTargetTable();
  TZDBConstraint* targetKey = Constraint.GetTargetTableConstraint();
  if (targetTable == nullptr || targetKey == nullptr) return;
  if (targetTable->GetMaintenance() && !Delayed) {
    FTable.SetDelayedConstraintCheck(true);
    return;
  }
  BuildIndexKey(Values, n, false);
  TZDBIndexKeyValues& key = GetKeyValues(n);
  TBorrowedKey borrowed(key);
  if (AnyNull(key)) return;
  const String keyText = KeyText(n);
  TZDBTableManager* target = ConstraintTableManager(targetTable);
  if (target == nullptr || !target->GetOpened()) ConstraintNotOpenError(*targetTable);
  const int32_t t = target->IndexNumberOf(targetKey->GetEnforcingIndex());
  if (t < 0) return;
  bool found = false;
  bool locked = true;
  if (target == this) {
    // The row may name its own key.
    BuildIndexKey(Values, t, false);
    TZDBIndexKeyValues& own = GetKeyValues(t);
    const bool self = own.Compare(key, 0, false) == 0;
    own.DeleteAll();
    if (self) return;
    CopyKey(key, t);
    TBorrowedKey borrowedSearch(GetKeyValues(t));
    bool changes = false;
    found = GetIndexNavigator(t).Search(GetKeyValues(t), 0, false, changes) == 0;
    if (found) locked = LockKeyRow(t);
  } else {
    target->CheckForChanges(false);
    try {
      target->CopyKey(key, t);
      TBorrowedKey borrowedSearch(target->GetKeyValues(t));
      bool changes = false;
      found = target->GetIndexNavigator(t).Search(target->GetKeyValues(t), 0, false, changes) == 0;
      if (found) locked = target->LockKeyRow(t);
    } catch (...) {
      target->UnlockObject(ltRead);
      throw;
    }
    target->UnlockObject(ltRead);
  }
  if (!found) {
    ConstraintViolationError(Constraint,
                             SubstituteArgs(MsgNoMatch, {keyText, targetTable->GetTypeName(), targetTable->GetName()}));
  }
  if (!locked) {
    throw EZDBException(
        ZDB_ERROR_KEY_VIOLATION,
        SubstituteArgs(MsgViolated,
                       {Constraint.GetConstraintTypeName(), Constraint.GetName(), GetTableTypeName(), GetTableName(),
                        SubstituteArgs(MsgCannotLockKey, {keyText, targetTable->GetTypeName(), targetTable->GetName()})}));
  }
}

bool TZDBTableManager::LockKeyRow(int32_t IndexNumber) {
  if ((FTable.GetLockState() & (lsExclusiveLocked | lsTransactionLocked)) != 0) return true;
  const int32_t row = GetIndexNavigator(IndexNumber).GetRowNumber();
  if (IsRowLocked(row, InTransaction())) return true;
  if (!LockRow(this, row, true)) return false;
  FConstraintRowLocks->Add(this, row, true);
  return true;
}

void TZDBTableManager::ReleaseConstraintRowLocks() {
  TZDBConstraints& constraints = FTable.GetConstraints();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TZDBConstraint& constraint = *constraints.GetConstraint(i);
    if (constraint.GetConstraintType() != ctForeignKey || constraint.GetTargetTable() == nullptr) continue;
    TZDBTableManager* target = ConstraintTableManager(constraint.GetTargetTable());
    if (target == nullptr || !target->FConstraintRowLocks) continue;
    TZDBRowLocks& locks = *target->FConstraintRowLocks;
    if (target->GetExclusiveLocked()) {
      locks.RemoveAll();
      continue;
    }
    std::vector<int32_t> rows;
    int32_t row = 0;
    while (locks.FindNext(row)) rows.push_back(row);
    locks.RemoveAll();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (!target->UnlockRow(*it)) {
        throw EZDBException(
            ZDB_ERROR_KEY_UNLOCK,
            SubstituteArgs(MsgViolated,
                           {constraint.GetConstraintTypeName(), constraint.GetName(), GetTableTypeName(), GetTableName(),
                            SubstituteArgs(MsgCannotUnlockKey, {String(u"row ") + IntToText(*it),
                                                                target->GetTableTypeName(), target->GetTableName()})}));
      }
    }
  }
}

// ---- the row changes ----

void TZDBTableManager::WriteAfterChange() {
  // In a transaction (a batch's too) the change is written at its end: here only the files' counters
  // rise, in memory, which needs no write lock. (The change's own count of the transaction lock kept
  // the lock manager from taking one anyway, asked at every changed row.)
  if (InTransaction()) {
    if (!GetExclusiveLocked()) Write(GetSessionManager().FlushWrites);
    return;
  }
  const bool locked = LockObject(ltWrite);
  try {
    if (!GetExclusiveLocked()) Write(GetSessionManager().FlushWrites);
  } catch (...) {
    if (locked) UnlockObject(ltWrite);
    throw;
  }
  if (locked) UnlockObject(ltWrite);
}

// The row locks taken on referenced keys are released when a change ends, on every path; a failed
// release after a failed change must not hide the change's own error.
namespace {
template <class F>
void ReleasingConstraintRowLocks(TZDBTableManager& Manager, F&& Change) {
  try {
    Change();
  } catch (...) {
    try {
      Manager.ReleaseConstraintRowLocks();
    } catch (...) {
    }
    throw;
  }
  Manager.ReleaseConstraintRowLocks();
}
}  // namespace

// Runs a row change under the table's transaction lock, the files caught up first. A failure after
// the change began (Changing set) drops the unwritten changes of every file when nothing else holds
// them: outside a transaction and an exclusive lock they are this change's alone.
class TZDBTableManager::TChangeScope {
 public:
  explicit TChangeScope(TZDBTableManager& Manager) : FManager(Manager) {
    LockTransaction();
    try {
      FManager.StartWriting();
    } catch (...) {
      UnlockTransaction();
      throw;
    }
  }
  ~TChangeScope() {
    if (!Done && Changing && !FManager.InTransaction() &&
        !FManager.GetExclusiveLocked()) {
      for (TZDBTableFileManager* file : FManager.UsedFiles()) {
        try {
          file->DiscardChanges();
        } catch (...) {
        }
      }
    }
    if (FReleased) return;
    try {
      if (WriteLocked) {
        FManager.UnlockWriteAndTransaction();
      } else {
        UnlockTransaction();
      }
    } catch (...) {
    }
  }
  TChangeScope(const TChangeScope&) = delete;
  TChangeScope& operator=(const TChangeScope&) = delete;

  bool Changing = false;
  // Set as the change returns: a scope left without it was left by a failure. (Asking the runtime
  // for its exceptions in flight was a library call on every change, twice.)
  bool Done = false;
  // The change took the write lock and left it to the scope: it goes with the transaction lock, in
  // one release of the lock file where it can.
  bool WriteLocked = false;

  // Ends a change that went through. A write lock left to the scope goes now, with the transaction
  // lock, so that a failed release reaches the caller as it did when the change gave it back itself.
  void End() {
    Done = true;
    if (!WriteLocked) return;
    FReleased = true;
    FManager.UnlockWriteAndTransaction();
  }

 private:
  // Inside a batch or a transaction the session holds the table's transaction lock already, and the
  // change only counts itself in and out of it: what the lock manager does then, without the calls
  // down to it at every changed row.
  bool CountsInHeldLock() const {
    const TZDBBaseTable& table = FManager.FTable;
    return !table.GetReadOnly() && (table.GetLockState() & (lsTransactionLocked | lsExclusiveLocked)) == lsTransactionLocked;
  }
  void LockTransaction() {
    if (CountsInHeldLock()) {
      FManager.FTable.IncTransactionLockCount();
    } else {
      FManager.LockObject(ltTransaction);
    }
  }
  void UnlockTransaction() {
    if (CountsInHeldLock() && FManager.FTable.GetTransactionLockCount() > 1) {
      FManager.FTable.DecTransactionLockCount();
    } else {
      FManager.UnlockObject(ltTransaction);
    }
  }

  TZDBTableManager& FManager;
  bool FReleased = false;
};

void TZDBTableManager::InsertRow(TZDBRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  TChangeScope scope(*this);
  NewRowVersion = FRowsetManager->GetLastVersion();
  int32_t givenRowID = 0;
  if (!KeepExistingValues) {
    givenRowID = FRowsetManager->GetLastRowID();
    NewRowValues.GetRowValue(0)->PutInteger(givenRowID);
  }
  TZDBColumns& columns = FTable.GetColumns();
  // The RowID given here is the one every index's key takes, unless a column filled below could be
  // the hidden one: then it is read back from the row.
  const bool rowIDGiven = !KeepExistingValues && !columns.HasIdentityColumns() && !columns.HasGeneratedColumns() &&
                          !columns.HasDefaultColumns();
  if (columns.HasIdentityColumns() && !(FTable.GetCached() && FTable.GetLoadingCache())) {
    TZDBSelectedColumns& identities = columns.GetIdentityColumns();
    for (int32_t i = 0; i < identities.GetCount(); ++i) {
      TZDBColumn& column = *identities.GetColumn(i);
      const int32_t at = columns.IndexOf(&column);
      if (at < 0) continue;
      TZDBValue& value = *NewRowValues.GetItem(at);
      if ((column.GetDefaultIdentity() && !value.GetNull()) || !FillsDuringMaintenance(column)) continue;
      const int32_t next = FRowsetManager->GetLastValue(at);
      column.SetLastValue(next);
      value.SetAsInteger(next);
    }
  }
  GenerateColumns(NewRowValues, true);
  AssignDefaultValues(NewRowValues);
  CheckConstraints(NewRowValues, NewRowNumber, ckInsert, false);
  ReleasingConstraintRowLocks(*this, [&] {
    scope.Changing = true;
    FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
    // Read once for every index's key.
    const int32_t rowID = GetIndexNavigatorCount() == 0 ? 0
                          : rowIDGiven                 ? givenRowID
                                                       : NewRowValues.GetItem(0)->GetAsInteger();
    try {
      {
        TZDBRoomScope room;
        InsertRowKeys(NewRowValues, NewRowNumber, rowID);
        room.RaiseFailure();
      }
      // Logged once the keys stand, outside the scope: a failed write for the record's room fails the
      // insert before the record is there, and a row taken out again is never published.
      if (!KeepExistingValues) LogChange(NewRowNumber, NewRowValues, 0);
    } catch (...) {
      // Under an exclusive lock nothing drops the unwritten changes of a failed change (they hold the
      // earlier ones too): the keys that went in and the row go again, so that no row stays without
      // some of its keys.
      if (GetExclusiveLocked() && !InTransaction()) UndoInsert(NewRowValues, NewRowNumber);
      throw;
    }
    NewRowValues.SetModified(false);
    const bool locked = LockObject(ltWrite);
    try {
      if (!GetExclusiveLocked()) Write(GetSessionManager().FlushWrites);
      // A row inserted in a transaction stays locked until the transaction ends; the transaction's
      // table lock already keeps others out, so the lock is recorded without a file lock.
      if (InTransaction() && !GetExclusiveLocked() && !KeptForTransaction(NewRowNumber) &&
          !FRowLocks->Find(NewRowNumber)) {
        FUnfiledRowLocks->SetBit(NewRowNumber);
      }
    } catch (...) {
      if (locked) UnlockObject(ltWrite);
      throw;
    }
    scope.WriteLocked = locked;
  });
  scope.End();
}

void TZDBTableManager::UndoInsert(TZDBRowValues& Values, int32_t RowNumber) noexcept {
  // The pages are read and changed whatever the disk (the insert may have failed on a full one).
  TZDBRoomScope room;
  // Each step on its own: an index the key never reached refuses the delete.
  for (int32_t n = 0; n < GetIndexNavigatorCount(); ++n) {
    try {
      if (!FIndexManager->IsOwed(n)) DeleteIndexKeys(Values, RowNumber, n);
    } catch (...) {
    }
  }
  try {
    int32_t counter = 0;
    FRowsetNavigator->Delete(Values, RowNumber, counter);
  } catch (...) {
  }
}

void TZDBTableManager::RestoreRowKeys(TZDBRowValues& Values, TZDBRowValues* Failed, int32_t RowNumber,
                                      int32_t Last) noexcept {
  // The pages are read and changed whatever the disk (the change may have failed on a full one).
  TZDBRoomScope room;
  for (int32_t n = 0; n <= Last; ++n) {
    try {
      if (FIndexManager->IsOwed(n)) continue;
      TZDBIndexNavigator& navigator = GetIndexNavigator(n);
      TZDBIndexKeyValues& key = GetKeyValues(n);
      if (FIndexManager->GetLayout(n).TextIndex) {
        const std::vector<String> words = GetRowWordList(Values, n);
        if (Failed != nullptr) {
          const std::set<String> kept(words.begin(), words.end());
          for (const String& word : GetRowWordList(*Failed, n)) {
            if (kept.count(word) != 0) continue;
            key.GetItem(0)->SetAsString(word);
            key.SetRowID(Failed->GetItem(0)->GetAsInteger());
            if (navigator.Verify(key, RowNumber)) navigator.Delete(key, RowNumber);
          }
        }
        for (const String& word : words) {
          key.GetItem(0)->SetAsString(word);
          key.SetRowID(Values.GetItem(0)->GetAsInteger());
          if (!navigator.Verify(key, RowNumber)) navigator.Insert(key, RowNumber);
        }
        continue;
      }
      if (Failed != nullptr) {
        // An unchanged key was not touched.
        if (!KeyChanged(*Failed, n)) continue;
        const bool wentIn = VerifyIndexKey(*Failed, RowNumber, n);
        key.DeleteAll();
        if (wentIn) DeleteIndexKeys(*Failed, RowNumber, n);
      }
      const bool present = VerifyIndexKey(Values, RowNumber, n);
      key.DeleteAll();
      if (!present) InsertIndexKey(Values, RowNumber, n);
    } catch (...) {
    }
  }
}

bool TZDBTableManager::TakesBatchRowsAsTheyCome() const {
  const TZDBColumns& columns = FTable.GetColumns();
  if (!InBatchUpdate() || FReadHolds != 0 || columns.HasIdentityColumns() || columns.HasGeneratedColumns() ||
      columns.HasDefaultColumns() || columns.HasRequiredColumns() || FTable.GetIsPublished()) {
    return false;
  }
  // A hidden constraint (the RowID's key) is not checked as a row goes in.
  const TZDBConstraints& constraints = FTable.GetConstraints();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TZDBConstraint& constraint = *constraints.GetConstraint(i);
    if (!constraint.GetHidden() || constraint.GetConstraintType() == ctForeignKey) return false;
  }
  return true;
}

void TZDBTableManager::InsertBatchRow(TZDBRowValues& NewRowValues) {
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  if (!TakesBatchRowsAsTheyCome()) {
    InsertRow(NewRowValues, number, version, counter, false);
    return;
  }
  PutBatchRow(NewRowValues, true);
}

void TZDBTableManager::PutBatchRow(TZDBRowValues& NewRowValues, bool WithKeys) {
  // What InsertRow does besides is void here: the batch holds the transaction lock (so the change
  // scope's lock is a second count and the write lock is not taken) and the files' transaction (so a
  // failure leaves the files to the batch's end), and there is nothing to fill in, check or log.
  // Without keys, no index takes one now, and the marks of the values, which nothing of a batch's
  // insert reads, are the caller's.
  const int32_t version = FRowsetManager->GetLastVersion();
  const int32_t rowID = FRowsetManager->GetLastRowID();
  NewRowValues.GetRowValue(0)->PutInteger(rowID);
  int32_t number = 0;
  int32_t counter = 0;
  // A row whose keys are owed goes to the parked run as it is (a large result's rows, past its first).
  if (WithKeys || !FRowsetManager->AppendParkedRow(version, NewRowValues, number))
    FRowsetNavigator->Insert(version, NewRowValues, number, counter);
  if (WithKeys) {
    InsertRowKeys(NewRowValues, number, rowID);
    NewRowValues.SetModified(false);
  }
  if (GetExclusiveLocked()) return;
  Write(GetSessionManager().FlushWrites);
  if (!KeptForTransaction(number) && !FRowLocks->Find(number)) FUnfiledRowLocks->SetBit(number);
}

bool TZDBTableManager::TakesBatchImages() const {
  if (!TakesBatchRowsAsTheyCome()) return false;
  for (int32_t n = 0; n < GetIndexNavigatorCount(); ++n)
    if (!FIndexManager->IsOwed(n)) return false;
  const TZDBColumns& columns = FTable.GetColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i)
    if (columns.GetColumn(i)->GetDataType() == DataTypeLargeObject) return false;
  return true;
}

void TZDBTableManager::InsertBatchImage(TZDBRowValues& NewRowValues) { PutBatchRow(NewRowValues, false); }

void TZDBTableManager::UpdateRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t& ExistingRowUpdateCounter, int32_t /*ExistingRowVersion*/) {
  TChangeScope scope(*this);
  const TStoredRowScope stored(*this, ExistingRowNumber);
  GenerateColumns(ExistingRowValues, false);
  CheckConstraints(ExistingRowValues, ExistingRowNumber, ckUpdate, false);
  ReleasingConstraintRowLocks(*this, [&] {
    TZDBColumns& columns = FTable.GetColumns();
    bool published = false;
    if (UsesPublishedUpdatesFile()) {
      TZDBRowsetRowValues& old = StoredRowValues();
      for (int32_t i = 0; i < ExistingRowValues.GetCount() && !published; ++i) {
        const TZDBRowValue& value = *ExistingRowValues.GetRowValue(i);
        const int32_t collation = columns.GetColumn(i) != nullptr ? columns.GetColumn(i)->GetCollation() : 0;
        published = value.GetModified() && value.Compare(*old.GetItem(i), 0, false, collation) != 0;
      }
    }
    scope.Changing = true;
    const bool keysMayChange = KeyColumnModified(ExistingRowValues);
    int32_t n = 0;
    try {
      {
        TZDBRoomScope room;
        for (; n < GetIndexNavigatorCount(); ++n) {
          // An owed index holds no key of the row; it gets the row's keys as they are when it is paid.
          if (FIndexManager->IsOwed(n)) continue;
          const TZDBIndexLayout& layout = FIndexManager->GetLayout(n);
          if (layout.TextIndex) {
            const TZDBColumn* first =
                layout.Index != nullptr && layout.Index->GetColumns().GetCount() > 0
                    ? layout.Index->GetColumns().GetIndexColumn(0)->GetSourceColumn()
                    : nullptr;
            const int32_t at = columns.IndexOf(first);
            if (at < 0 || !ExistingRowValues.GetRowValue(at)->GetModified()) continue;
            TZDBRowsetRowValues& old = StoredRowValues();
            const std::vector<String> oldWords = GetRowWordList(old, n);
            const std::vector<String> newWords = GetRowWordList(ExistingRowValues, n);
            const std::set<String> oldSet(oldWords.begin(), oldWords.end());
            const std::set<String> newSet(newWords.begin(), newWords.end());
            TZDBIndexKeyValues& key = GetKeyValues(n);
            for (const String& word : oldWords) {
              if (newSet.count(word) != 0) continue;
              key.GetItem(0)->SetAsString(word);
              key.SetRowID(old.GetItem(0)->GetAsInteger());
              GetIndexNavigator(n).Delete(key, ExistingRowNumber);
            }
            for (const String& word : newWords) {
              if (oldSet.count(word) != 0) continue;
              key.GetItem(0)->SetAsString(word);
              key.SetRowID(ExistingRowValues.GetItem(0)->GetAsInteger());
              GetIndexNavigator(n).Insert(key, ExistingRowNumber);
            }
          } else if (keysMayChange && KeyChanged(ExistingRowValues, n)) {
            DeleteIndexKeys(StoredRowValues(), ExistingRowNumber, n);
            InsertIndexKey(ExistingRowValues, ExistingRowNumber, n);
          }
        }
        room.RaiseFailure();
      }
      // As for an insert: logged once the keys stand. The row is still stored as it was, which the
      // record's key is read from.
      if (published) LogChange(ExistingRowNumber, ExistingRowValues, 1);
      FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    } catch (...) {
      // As for an insert: under an exclusive lock nothing else drops what the failed change did, and
      // the row, still as it was, gets back the keys of its values alone.
      if (GetExclusiveLocked() && !InTransaction()) {
        // The row could not be read: its keys are as the failed change left them.
        try {
          TZDBRowsetRowValues& old = StoredRowValues();
          RestoreRowKeys(old, &ExistingRowValues, ExistingRowNumber, std::min(n, GetIndexNavigatorCount() - 1));
        } catch (...) {
        }
      }
      throw;
    }
    ExistingRowValues.SetModified(false);
    WriteAfterChange();
  });
  scope.Done = true;
}

void TZDBTableManager::DeleteRow(TZDBRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t& ExistingRowUpdateCounter, int32_t /*ExistingRowVersion*/) {
  TChangeScope scope(*this);
  const TStoredRowScope stored(*this, ExistingRowNumber);
  CheckConstraints(ExistingRowValues, ExistingRowNumber, ckDelete, false);
  ReleasingConstraintRowLocks(*this, [&] {
    scope.Changing = true;
    // An owed index holds no key of the row, and is not paid the keys of a row gone. The RowID that
    // goes with every key but a primary key's is read once for them all.
    int32_t n = 0;
    try {
      {
        TZDBRoomScope room;
        const int32_t rowID = GetIndexNavigatorCount() > 0 ? ExistingRowValues.GetItem(0)->GetAsInteger() : 0;
        for (; n < GetIndexNavigatorCount(); ++n)
          if (!FIndexManager->IsOwed(n)) DeleteIndexKeys(ExistingRowValues, ExistingRowNumber, n, rowID);
        room.RaiseFailure();
      }
      // As for an insert: logged once the keys are gone.
      LogChange(ExistingRowNumber, ExistingRowValues, 2);
      FRowsetNavigator->Delete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    } catch (...) {
      // As for an insert: the row, not gone, gets back the keys taken out.
      if (GetExclusiveLocked() && !InTransaction()) {
        RestoreRowKeys(ExistingRowValues, nullptr, ExistingRowNumber, std::min(n, GetIndexNavigatorCount() - 1));
      }
      throw;
    }
    ExistingRowValues.SetModified(false);
    WriteAfterChange();
  });
  scope.Done = true;
}

// ---- every row ----

bool TZDBTableManager::CheckAllConstraints(int32_t Kind, StringView StatusText, StringView ErrorTemplate) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  if (Kind != ckDelete) session.StatusMessage(FTable.GetName() + String(StatusText), false);
  bool result = true;
  TZDBRowsetRowValues values(*FRowsetManager, session.GetCharacterSet());
  session.StartProgress();
  try {
    const int32_t last = FRowsetManager->GetLastNumber();
    for (int32_t n = 1; n <= last && result; ++n) {
      TZDBRowsetRow* row = GetRow(n, 1);
      try {
        if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
          values.SetRow(row);
          try {
            if (Kind == ckDelete) {
              // The rows go: nothing may refer to any of their keys. The navigator stands on the row,
              // which is where the old keys come from.
              bool changes = false;
              FRowsetNavigator->GotoNumber(n, 0, changes);
            }
            CheckConstraints(values, n, Kind, Kind != ckDelete);
            ReleaseConstraintRowLocks();
          } catch (const std::exception& e) {
            String key;
            for (int32_t i = 0; i < FTable.GetConstraints().GetCount(); ++i) {
              TZDBConstraint& c = *FTable.GetConstraints().GetConstraint(i);
              const int32_t k = IndexNumberOf(c.GetEnforcingIndex());
              if (c.GetConstraintType() == ctPrimaryKey && k >= 0) {
                BuildIndexKey(values, k, false);
                key = KeyText(k);
                GetKeyValues(k).DeleteAll();
                break;
              }
            }
            session.LogMessage(SubstituteArgs(ErrorTemplate, {key, FromUtf8(e.what())}));
            throw;
          }
          values.SetRow(nullptr);
        }
      } catch (...) {
        values.SetRow(nullptr);
        PutRow(row);
        throw;
      }
      PutRow(row);
      const int32_t percent = last > 0 ? static_cast<int32_t>(int64_t{n} * 100 / last) : 100;
      result = session.CheckProgressInterval(percent);
    }
  } catch (...) {
    session.EndProgress();
    throw;
  }
  session.EndProgress();
  return result;
}

bool TZDBTableManager::Empty(bool IgnoreConstraints) {
  if (!IgnoreConstraints) {
    // Removing the rows must not leave foreign keys of other rows pointing nowhere: every row is
    // checked as a delete, which refuses a key that something refers to.
    bool go = false;
    CheckForChanges(false);
    FEmptying = true;
    try {
      go = CheckAllConstraints(ckDelete, u"Checking constraints",
                               u"The empty could not complete due to an error with the row %s (%s)");
    } catch (...) {
      FEmptying = false;
      UnlockObject(ltRead);
      throw;
    }
    FEmptying = false;
    UnlockObject(ltRead);
    if (!go) return false;
  }
  for (TZDBTableFileManager* file : UsedFiles()) file->Empty();
  LockObject(ltTransaction);
  try {
    const bool locked = LockObject(ltWrite);
    try {
      if (!GetExclusiveLocked()) Write(GetSessionManager().FlushWrites);
    } catch (...) {
      if (locked) UnlockObject(ltWrite);
      throw;
    }
    if (locked) UnlockObject(ltWrite);
  } catch (...) {
    UnlockObject(ltTransaction);
    throw;
  }
  UnlockObject(ltTransaction);
  return true;
}

// ---- rows for query execution ----

bool TZDBTableManager::GotoRowNumber(int32_t RowNumber) {
  bool changes = false;
  return FRowsetNavigator->GotoNumber(RowNumber, 0, changes);
}

bool TZDBTableManager::ReadRowCopy(int32_t RowNumber, TZDBRowsetRow& Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->GetLastNumber()) return false;
  TZDBRowsetRow* stored = GetRow(RowNumber, 0);
  try {
    Row.Assign(*stored);
  } catch (...) {
    PutRow(stored);
    throw;
  }
  PutRow(stored);
  return true;
}

void TZDBTableManager::ReadCurrentIndexRow(TZDBRowsetRow& Row, int32_t IndexNumber) {
  ReadRowCopy(GetIndexNavigator(IndexNumber).GetRowNumber(), Row);
}

bool TZDBTableManager::ReadFirstIndexRow(TZDBRowsetRow& Row, int32_t IndexNumber) {
  bool changes = false;
  if (!GetIndexNavigator(IndexNumber).First(changes)) return false;
  ReadCurrentIndexRow(Row, IndexNumber);
  return true;
}

bool TZDBTableManager::ReadNextIndexRow(TZDBRowsetRow& Row, int32_t IndexNumber) {
  bool changes = false;
  if (!GetIndexNavigator(IndexNumber).Next(changes)) return false;
  ReadCurrentIndexRow(Row, IndexNumber);
  return true;
}

bool TZDBTableManager::SearchIndexRow(TZDBRowsetRow& Row, TZDBRowValues& Values, bool CopyRow, int32_t IndexNumber) {
  BuildIndexKey(Values, IndexNumber, false);
  TBorrowedKey borrowed(GetKeyValues(IndexNumber));
  bool changes = false;
  if (GetIndexNavigator(IndexNumber).Search(GetKeyValues(IndexNumber), 0, false, changes) != 0) return false;
  if (CopyRow) ReadCurrentIndexRow(Row, IndexNumber);
  return true;
}

}  // namespace zdb
