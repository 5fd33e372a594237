// ALTER TABLE on the files of a table: the rows copied into the structure of the new definition, the
// indexes and key constraints rebuilt in the new index file, new check constraints checked against
// the existing rows, identity columns restarted.
//
// Two managers take part. This one holds the existing table; the new one holds the new definition on
// a fresh set of files, open exclusively and under maintenance, so that its rows keep their RowIDs
// and only new columns get identity, generated and default values. The database manager swaps the
// files when every step succeeded and drops the new ones otherwise: no step changes the existing
// files, except the two that run without a rebuild (the check of new check constraints, which only
// reads, and the restart of identity columns).
//
// Row numbers: AlterRows copies row N of the old rows file into row N of the new one, deleted rows
// included, and the new file takes over the free chain. Bookmarks (row number and version) and the
// RowIDs that published updates refer to stay valid. Alter instead inserts the live rows afresh.
//
// Index file: when only some indexes change, the existing index file is copied whole and only the
// changed trees are emptied and built again. Their pages in the copy were laid out for the old key,
// so they are freed under the old index's layout before the new layout takes over.

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

inline constexpr char16_t MsgAlterStatus[] = u"Altering the %s %s - %s...";
inline constexpr char16_t MsgValueSetNull[] =
    u"The value for the %s column has been set to NULL for the row %s due to an error (%s)";
inline constexpr char16_t MsgAlterRowError[] = u"The alteration could not complete due to an error with the row %s (%s)";
inline constexpr char16_t MsgAlteringRows[] = u"Altering rows";
inline constexpr char16_t MsgAlteringChecks[] = u"Altering check constraints";
inline constexpr char16_t MsgBackingUpIndexes[] = u"Backing up indexes used for constraints";
inline constexpr char16_t MsgAlteringObject[] = u"Altering %s %s";
inline constexpr char16_t MsgDroppingObject[] = u"Dropping %s %s";
inline constexpr char16_t MsgAddingObject[] = u"Adding %s %s";
inline constexpr char16_t MsgCheckingConstraints[] = u"Checking constraints";
inline constexpr char16_t MsgCheckFalse[] = u"Check expression evaluated to False";
inline constexpr int32_t CopyChunkSize = 65536;

int32_t Percent(int64_t Done, int64_t Total) { return Total > 0 ? static_cast<int32_t>(Done * 100 / Total) : 100; }

// The error's own text: an engine error's message without its code and context.
String ErrorDetail(const std::exception& Error) {
  if (const auto* engine = dynamic_cast<const EZDBException*>(&Error)) return engine->GetErrorMsg();
  if (const auto* runtime = dynamic_cast<const EZDBRuntimeError*>(&Error)) return runtime->GetMessage();
  return FromUtf8(Error.what());
}

String ErrorMessage(const std::exception& Error) {
  if (const auto* engine = dynamic_cast<const EZDBException*>(&Error)) return engine->GetMessage();
  if (const auto* runtime = dynamic_cast<const EZDBRuntimeError*>(&Error)) return runtime->GetMessage();
  return FromUtf8(Error.what());
}

bool IsKeyConstraint(const TZDBConstraint& Constraint) {
  const int32_t type = Constraint.GetConstraintType();
  return type == ctPrimaryKey || type == ctForeignKey || type == ctUnique;
}

TZDBConstraint* ConstraintByID(TZDBBaseTable& Table, int32_t ID) {
  return static_cast<TZDBConstraint*>(Table.GetConstraints().FindByID(ID, false));
}

TZDBIndex* IndexByID(TZDBBaseTable& Table, int32_t ID) {
  return static_cast<TZDBIndex*>(Table.GetIndexes().FindByID(ID, false));
}

// The rows of one table's rows file read as rows of another definition with the same row layout
// (an alteration that keeps the rows): BLOB values come from the file the rows belong to.
class TForeignRowValues : public TZDBRowValues {
 public:
  TForeignRowValues(TZDBColumns& Columns, TZDBRowsetOwner& Source, int32_t CharacterSet)
      : TZDBRowValues(CharacterSet, &Columns, true), FSource(Source) {}

  void SetRow(TZDBRowsetRow* Row) {
    FRow = Row;
    SetBufferStream(Row != nullptr ? &Row->GetBufferStream() : nullptr);
  }
  void ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) override {
    FSource.ReadBlobStream(FRow != nullptr ? FRow->GetVersion() : 0, BlockNumber, Stream, Compressed);
  }
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TZDBMemoryStream&) override {
    throw EZDBRuntimeError(u"Rows read for an alteration are never written");
  }
  void ComputeColumn(TZDBExprToken* Tokens, TZDBValue& ResultValue) override {
    FSource.ComputeColumn(*this, Tokens, ResultValue);
  }

 private:
  TZDBRowsetOwner& FSource;
  TZDBRowsetRow* FRow = nullptr;
};

// Walks the live rows of Rows with Values bound to each in turn. Act's failure is handed to LogError
// with the row still bound, then passed on; whatever happens, the row is unbound and given back.
// GoOn(number, last) after each row: false stops the walk and the answer is false.
template <typename TAct, typename TLog, typename TGoOn>
bool WalkLiveRows(TZDBRowsetManager& Rows, TForeignRowValues& Values, TAct&& Act, TLog&& LogError, TGoOn&& GoOn) {
  const int32_t last = Rows.GetLastNumber();
  for (int32_t number = 1; number <= last; ++number) {
    TZDBRowsetRow* row = Rows.GetRow(number, true, 1, Rows.GetMaxReadAheadBuffers());
    try {
      if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
        Values.SetRow(row);
        try {
          Act(number);
        } catch (const std::exception& e) {
          LogError(e);
          throw;
        }
        Values.UnloadBlobStreams();
        Values.SetRow(nullptr);
      }
    } catch (...) {
      Values.UnloadBlobStreams();
      Values.SetRow(nullptr);
      Rows.PutRow(row);
      throw;
    }
    Rows.PutRow(row);
    if (!GoOn(number, last)) return false;
  }
  return true;
}

// Ends the session's progress on every path.
class TProgressScope {
 public:
  explicit TProgressScope(TZDBLocalSessionManagerBase& Session) : FSession(Session) { FSession.StartProgress(); }
  ~TProgressScope() {
    try {
      FSession.EndProgress();
    } catch (...) {
    }
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  TZDBLocalSessionManagerBase& FSession;
};

}  // namespace

// ---- helpers ----

void TZDBTableManager::AlterStatus(StringView Text) {
  GetSessionManager().StatusMessage(SubstituteArgs(MsgAlterStatus, {GetTableTypeName(), GetTableName(), String(Text)}),
                                    false);
}

void TZDBTableManager::CopyColumnValue(TZDBRowValue& From, TZDBRowValue& To) {
  if (From.GetDataType() != DataTypeLargeObject || To.GetDataType() != DataTypeLargeObject) {
    To.Assign(From);
    return;
  }
  // The chain of the BLOB lies in the other file: its content goes into the new row, and the row's
  // writer stores it in its own BLOB file.
  if (From.GetNull()) {
    To.SetNull(true);
    return;
  }
  TZDBMemoryStream* source = From.GetBlobStream();
  TZDBMemoryStream* target = To.GetBlobStream();
  if (source == nullptr || target == nullptr) return;
  target->SetSize(0);
  target->SetPosition(0);
  if (source->GetSize() > 0) target->Write(source->GetMemory(), static_cast<int32_t>(source->GetSize()));
  To.SetModified(true);
}

void TZDBTableManager::AssignAlteredValues(TZDBRowValues& OldValues, TZDBRowValues& NewValues, TZDBBaseTable& NewTable) {
  TZDBColumns& columns = NewTable.GetColumns();
  const int32_t count = std::min(columns.GetCount(), NewValues.GetCount());
  for (int32_t c = 0; c < count; ++c) {
    TZDBColumn& column = *columns.GetColumn(c);
    const int32_t old = column.GetOldPosition();
    if (old < 0 || old >= OldValues.GetCount() || column.GetComputed()) continue;
    TZDBRowValue& target = *NewValues.GetRowValue(c);
    try {
      CopyColumnValue(*OldValues.GetRowValue(old), target);
    } catch (const std::exception& e) {
      // One value that does not fit the new type never stops the alteration: it is lost, with a
      // trace in the log.
      target.SetNull(true);
      target.SetModified(true);
      LogMessage(SubstituteArgs(MsgValueSetNull, {column.GetName(), RowKeyText(OldValues), ErrorDetail(e)}));
    }
  }
}

void TZDBTableManager::LogAlterRowError(TZDBRowValues& Values, const std::exception& Error) {
  String key;
  try {
    key = RowKeyText(Values);
  } catch (...) {
    key = Values.GetItem(0)->GetAsString();
  }
  LogMessage(SubstituteArgs(MsgAlterRowError, {key, ErrorMessage(Error)}));
}

void TZDBTableManager::DropResultSetIndexes() {
  TZDBIndexes& indexes = FTable.GetIndexes();
  for (int32_t i = indexes.GetCount() - 1; i >= 0; --i) {
    TZDBIndex* index = indexes.GetIndex(i);
    if (!index->GetResultSetIndex()) continue;
    if (DropIndex(i, false)) indexes.DeleteAndFree(index);
  }
}

void TZDBTableManager::ResetIndexPages(int32_t IndexNumber, const TZDBIndexLayout& OldLayout) {
  std::vector<TZDBIndexLayout> layouts = Layouts();
  layouts[static_cast<size_t>(IndexNumber)] = OldLayout;
  SetIndexLayouts(std::move(layouts));
  try {
    FIndexManager->AlterIndex(IndexNumber);
  } catch (...) {
    SetIndexLayouts(Layouts());
    throw;
  }
  SetIndexLayouts(Layouts());
}

// ---- checks of a row against the new definition ----

void TZDBTableManager::CheckRequiredColumns(TZDBBaseTable& Table, TZDBRowValues& Values) {
  TZDBColumns& columns = Table.GetColumns();
  if (!columns.HasRequiredColumns()) return;
  TZDBSelectedColumns& required = columns.GetRequiredColumns();
  for (int32_t i = 0; i < required.GetCount(); ++i) {
    TZDBColumn& column = *required.GetColumn(i);
    const int32_t at = columns.IndexOf(&column);
    if (at >= 0 && at < Values.GetCount() && Values.GetItem(at)->GetNull()) NullColumnError(column);
  }
}

void TZDBTableManager::CheckNewCheckConstraints(TZDBBaseTable& Table, TZDBRowValues& Values) {
  const TZDBAlterStates states = Table.GetAlterState();
  if (!HasAlterState(states, asConstraintsAltered) ||
      !(HasAlterState(states, asCheckConstraintAdded) || HasAlterState(states, asCheckConstraintAltered))) {
    return;
  }
  TZDBConstraints& constraints = Table.GetConstraints();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TZDBConstraint& constraint = *constraints.GetConstraint(i);
    if (constraint.GetHidden() || constraint.GetConstraintType() != ctCheck) continue;
    TZDBCheckExpr* expr = constraint.GetCheckExpr();
    if (expr == nullptr) continue;
    // The new definition is not open anywhere: its expression may not have been compiled yet.
    if (expr->GetTokens() == nullptr) constraint.Compile();
    if (expr->GetTokens() == nullptr) continue;
    TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
    std::unique_ptr<TZDBEvaluatorContextBase> saved = evaluator.InstallContext(GetContext());
    try {
      evaluator.InitializeTokens(expr->GetTokens());
    } catch (...) {
      evaluator.RestoreContext(std::move(saved));
      throw;
    }
    evaluator.RestoreContext(std::move(saved));
    TZDBContainedValue result(GetSessionManager().GetCharacterSet());
    result.SetDataType(DataTypeBoolean);
    result.SetNull(true);
    EvaluateInto(expr->GetTokens(), Values, result);
    if (!result.GetNull() && !result.GetAsBoolean()) ConstraintViolationError(constraint, MsgCheckFalse);
  }
}

// ---- the rows ----

bool TZDBTableManager::Alter(TZDBTableManager& NewTableManager) {
  RenewDefinitionStamp();
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBTableManager& target = NewTableManager;
  TZDBBaseTable& newTable = target.GetTable();
  target.DropResultSetIndexes();
  std::unique_ptr<TZDBRowsetRow> newRow = target.CreateNewRow();
  TZDBRowsetRowValues newValues(*target.FRowsetManager, session.GetCharacterSet());
  TZDBRowsetRowValues oldValues(*FRowsetManager, session.GetCharacterSet());
  bool result = true;
  {
    TProgressScope progress(session);
    const int32_t last = FRowsetManager->GetLastNumber();
    for (int32_t number = 1; number <= last && result; ++number) {
      TZDBRowsetRow* row = GetRow(number, 1);
      try {
        if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
          oldValues.SetRow(row);
          newRow->Initialize();
          newValues.SetRow(newRow.get());
          newValues.Clear();
          AssignAlteredValues(oldValues, newValues, newTable);
          int32_t newNumber = 0;
          int32_t version = 0;
          int32_t counter = 0;
          try {
            target.InsertRow(newValues, newNumber, version, counter, true);
          } catch (const std::exception& e) {
            LogAlterRowError(oldValues, e);
            throw;
          }
          newValues.UnloadBlobStreams();
          oldValues.UnloadBlobStreams();
          newValues.SetRow(nullptr);
          oldValues.SetRow(nullptr);
        }
      } catch (...) {
        newValues.UnloadBlobStreams();
        oldValues.UnloadBlobStreams();
        newValues.SetRow(nullptr);
        oldValues.SetRow(nullptr);
        PutRow(row);
        throw;
      }
      PutRow(row);
      result = session.CheckProgressInterval(Percent(number, last));
    }
  }
  if (!result) return false;
  if (newTable.GetDelayedConstraintCheck()) {
    result = target.CheckAllConstraints(ckInsert, MsgCheckingConstraints, MsgAlterRowError);
  }
  if (result) result = AlterPublishedUpdates(target);
  if (result) {
    target.CopyHeadersFrom(*this);
    target.MarkFilesModified();
  }
  return result;
}

bool TZDBTableManager::AlterRows(TZDBTableManager& NewTableManager) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBTableManager& target = NewTableManager;
  TZDBBaseTable& newTable = target.GetTable();
  TZDBRowsetManager& newRows = *target.FRowsetManager;
  if (newRows.GetLastNumber() != 0) MetadataError(u"The rows of an alteration go into an empty rows file");
  AlterStatus(MsgAlteringRows);
  TZDBRowsetRowValues newValues(newRows, session.GetCharacterSet());
  TZDBRowsetRowValues oldValues(*FRowsetManager, session.GetCharacterSet());
  TZDBColumns& columns = newTable.GetColumns();
  bool result = true;
  {
    TProgressScope progress(session);
    const int32_t last = FRowsetManager->GetLastNumber();
    for (int32_t number = 1; number <= last && result; ++number) {
      TZDBRowsetRow* oldRow = GetRow(number, 1);
      TZDBRowsetRow* newRow = nullptr;
      try {
        newRow = newRows.GetNextFreeRow();
        if (newRow->GetNumber() != number) MetadataError(u"The new rows file gave another row number");
        newValues.SetRow(newRow);
        newValues.Clear();
        newValues.SetRow(nullptr);
        // The row's header as it was: a bookmark checks the version and the update counter, and a
        // deleted row keeps its place in the free chain.
        newRow->SetStatus(oldRow->GetStatus() == TZDBRowsetRow::StatusLive ? TZDBRowsetRow::StatusLive
                                                                            : TZDBRowsetRow::StatusFree);
        newRow->SetVersion(oldRow->GetVersion());
        newRow->SetUpdateCounter(oldRow->GetUpdateCounter());
        newRow->SetInternalCounter(oldRow->GetInternalCounter());
        newRow->SetNextNumber(oldRow->GetStatus() == TZDBRowsetRow::StatusLive ? 0 : oldRow->GetNextNumber());
        if (oldRow->GetStatus() == TZDBRowsetRow::StatusLive) {
          oldValues.SetRow(oldRow);
          newValues.SetRow(newRow);
          AssignAlteredValues(oldValues, newValues, newTable);
          try {
            if (columns.HasIdentityColumns()) {
              TZDBSelectedColumns& identities = columns.GetIdentityColumns();
              for (int32_t i = 0; i < identities.GetCount(); ++i) {
                TZDBColumn& column = *identities.GetColumn(i);
                const int32_t at = columns.IndexOf(&column);
                // Existing identity values stay: only a new column is numbered.
                if (at < 0 || column.GetOldPosition() != -1 || !target.FillsDuringMaintenance(column)) continue;
                TZDBValue& value = *newValues.GetItem(at);
                if (column.GetDefaultIdentity() && !value.GetNull()) continue;
                const int32_t next = newRows.GetLastValue(at);
                column.SetLastValue(next);
                value.SetAsInteger(next);
              }
            }
            newRows.UpdateIdentityValues(newValues);
            target.GenerateColumns(newValues, true);
            target.AssignDefaultValues(newValues);
            target.CheckRequiredColumns(newTable, newValues);
            target.CheckNewCheckConstraints(newTable, newValues);
            newValues.SaveBlobStreams(newRow->GetVersion());
          } catch (const std::exception& e) {
            LogAlterRowError(oldValues, e);
            throw;
          }
          newValues.UnloadBlobStreams();
          oldValues.UnloadBlobStreams();
          newValues.SetRow(nullptr);
          oldValues.SetRow(nullptr);
        }
        newRow->SetModified(true);
      } catch (...) {
        newValues.UnloadBlobStreams();
        oldValues.UnloadBlobStreams();
        newValues.SetRow(nullptr);
        oldValues.SetRow(nullptr);
        if (newRow != nullptr) newRows.PutRow(newRow);
        PutRow(oldRow);
        throw;
      }
      newRows.PutRow(newRow);
      PutRow(oldRow);
      result = session.CheckProgressInterval(Percent(number, last));
    }
  }
  if (!result) return false;
  newRows.CopyHeaderFrom(*FRowsetManager);
  newRows.SetRowCount(FRowsetManager->GetRowCount());
  newRows.SetNextFreeNumber(FRowsetManager->GetStoredNextFreeNumber());
  target.MarkFilesModified();
  return true;
}

// ---- checks and identity values on the existing files ----

bool TZDBTableManager::AlterCheckConstraints(TZDBBaseTable& NewTable) {
  const TZDBAlterStates states = NewTable.GetAlterState();
  // A check dropped in the same alteration does not excuse the rows from the ones added.
  if (!HasAlterState(states, asCheckConstraintAdded) && !HasAlterState(states, asCheckConstraintAltered)) return true;
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  AlterStatus(MsgAlteringChecks);
  TForeignRowValues values(NewTable.GetColumns(), *this, session.GetCharacterSet());
  TProgressScope progress(session);
  WalkLiveRows(
      *FRowsetManager, values,
      [&](int32_t) {
        CheckRequiredColumns(NewTable, values);
        CheckNewCheckConstraints(NewTable, values);
      },
      [&](const std::exception& e) { LogAlterRowError(values, e); },
      [&](int32_t Number, int32_t Last) {
        // The progress is shown; its answer does not end the walk.
        session.CheckProgressInterval(Percent(Number, Last));
        return true;
      });
  return true;
}

bool TZDBTableManager::AlterIdentityColumns(TZDBBaseTable& NewTable) {
  TZDBColumns& columns = NewTable.GetColumns();
  if (!columns.HasIdentityColumns()) return true;
  TZDBSelectedColumns& identities = columns.GetIdentityColumns();
  for (int32_t i = 0; i < identities.GetCount(); ++i) {
    TZDBColumn& column = *identities.GetColumn(i);
    if (!column.GetAlterRestartIdentity()) continue;
    // Without a rebuild the column lies where it lay before.
    const int32_t at = column.GetOldPosition() >= 0 ? column.GetOldPosition() : columns.IndexOf(&column);
    if (at < 0) continue;
    FRowsetManager->SetLastValue(at, column.GetSeedValue());
  }
  return true;
}

// ---- indexes ----

bool TZDBTableManager::CopyIndexFile(TZDBTableManager& NewTableManager) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBIndexManager& target = *NewTableManager.FIndexManager;
  AlterStatus(MsgBackingUpIndexes);
  FIndexManager->PayOwedKeys();
  // What the existing index file still holds in memory belongs in the copy; what the new one holds
  // would be written over it.
  if (FIndexManager->GetModified() || FIndexManager->GetWriteBufferCount() > 0) FIndexManager->FlushTableFile(false);
  target.DiscardBuffers(false);
  bool result = true;
  {
    TProgressScope progress(session);
    TZDBFileStream& source = *FIndexManager->GetFileStream();
    TZDBFileStream& copy = *target.GetFileStream();
    TZDBFileStreamLock sourceLock(source);
    TZDBFileStreamLock copyLock(copy);
    const int64_t size = source.GetSize();
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), CopyChunkSize)));
    copy.SetSize(0);
    int64_t done = 0;
    while (done < size && result) {
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(size - done, CopyChunkSize));
      source.SetPosition(done);
      if (source.Read(chunk.data(), count) != count) RaiseOSError(5);
      copy.SetPosition(done);
      if (copy.Write(chunk.data(), count) != count) RaiseOSError(5);
      done += count;
      result = session.CheckProgressInterval(Percent(done, size));
    }
  }
  target.ReadTableFileHeader(false);
  return result;
}

bool TZDBTableManager::BuildIndexFromRows(TZDBTableManager& RowsManager, int32_t IndexNumber) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  const bool textIndex = FIndexManager->GetLayout(IndexNumber).TextIndex;
  TForeignRowValues values(FTable.GetColumns(), RowsManager, session.GetCharacterSet());
  return WalkLiveRows(
      *RowsManager.FRowsetManager, values,
      [&](int32_t Number) {
        if (textIndex) {
          InsertTextIndexKeys(values, Number, IndexNumber);
        } else {
          InsertIndexKey(values, Number, IndexNumber);
        }
      },
      [&](const std::exception& e) { LogAlterRowError(values, e); },
      [&](int32_t Number, int32_t Last) { return session.CheckProgressInterval(Percent(Number, Last)); });
}

bool TZDBTableManager::AlterIndexes(TZDBTableManager& NewTableManager) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBTableManager& target = NewTableManager;
  TZDBBaseTable& newTable = target.GetTable();
  const TZDBAlterStates states = newTable.GetAlterState();
  TZDBTableManager& rowsManager = HasAlterState(states, asRebuildRows) ? target : *this;
  TZDBIndexes& indexes = newTable.GetIndexes();
  bool result = true;
  if (HasAlterState(states, asRebuildAllIndexes)) {
    if (HasAlterState(states, asIndexesDropped)) target.DropResultSetIndexes();
    for (int32_t i = 0; i < indexes.GetCount() && result; ++i) {
      TZDBIndex& index = *indexes.GetIndex(i);
      AlterStatus(SubstituteArgs(MsgAlteringObject, {index.GetTypeName(), index.GetName()}));
      TProgressScope progress(session);
      result = target.BuildIndexFromRows(rowsManager, i);
    }
  } else {
    result = CopyIndexFile(target);
    if (result && HasAlterState(states, asIndexesDropped)) target.DropResultSetIndexes();
    if (result && HasAlterState(states, asIndexesAltered)) {
      for (int32_t i = 0; i < indexes.GetCount() && result; ++i) {
        TZDBIndex& index = *indexes.GetIndex(i);
        if (!index.GetAltered() || (index.GetIndexType() != itPlain && index.GetIndexType() != itText)) continue;
        const int32_t old = IndexNumberOf(IndexByID(FTable, index.GetID()));
        if (old < 0) continue;
        AlterStatus(SubstituteArgs(MsgAlteringObject, {index.GetTypeName(), index.GetName()}));
        TProgressScope progress(session);
        target.ResetIndexPages(i, FIndexManager->GetLayout(old));
        result = target.BuildIndexFromRows(rowsManager, i);
      }
    }
  }
  if (result) {
    target.FIndexManager->CopyHeaderFrom(*FIndexManager);
    target.MarkFilesModified();
  }
  return result;
}

// ---- key constraints ----

void TZDBTableManager::BuildConstraintIndex(TZDBConstraint& Constraint, TZDBIndex& Index) {
  Index.GetColumns().Clear();
  String name = Constraint.GetName();
  TZDBIndexes& indexes = FTable.GetIndexes();
  TZDBConfigObject* same = indexes.FindByName(name, false);
  if (same != nullptr && same != &Index) name = indexes.GetUniqueName(name);
  Index.SetName(name);
  Index.SetIndexType(Constraint.GetConstraintType());
  Index.SetOwnerConstraintID(Constraint.GetID());
  TZDBConstraintColumns& columns = *Constraint.GetConstraintColumns();
  for (int32_t c = 0; c < columns.GetCount(); ++c) Index.AddColumn(columns.GetConstraintColumn(c)->GetColumn());
}

bool TZDBTableManager::ConstraintPass(TZDBTableManager& RowsManager, TZDBConstraint& Constraint, bool Delayed,
                                      bool InsertKeys, bool ReportProgress) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  const int32_t indexNumber = IndexNumberOf(Constraint.GetEnforcingIndex());
  if (InsertKeys && indexNumber < 0) MetadataError(u"A key constraint has no enforcing index");
  TForeignRowValues values(FTable.GetColumns(), RowsManager, session.GetCharacterSet());
  return WalkLiveRows(
      *RowsManager.FRowsetManager, values,
      [&](int32_t Number) {
        CheckConstraint(Constraint, values, Number, ckInsert, Delayed);
        ReleaseConstraintRowLocks();
        if (InsertKeys) InsertIndexKey(values, Number, indexNumber);
      },
      [&](const std::exception& e) {
        try {
          ReleaseConstraintRowLocks();
        } catch (...) {
        }
        LogAlterRowError(values, e);
      },
      [&](int32_t Number, int32_t Last) {
        return !ReportProgress || session.CheckProgressInterval(Percent(Number, Last));
      });
}

bool TZDBTableManager::BuildConstraint(TZDBTableManager& RowsManager, TZDBConstraint& Constraint) {
  FTable.SetDelayedConstraintCheck(false);
  if (!ConstraintPass(RowsManager, Constraint, false, true, true)) return false;
  // A foreign key whose target table is being altered too could not be checked in the first pass.
  if (FTable.GetDelayedConstraintCheck()) ConstraintPass(RowsManager, Constraint, true, false, false);
  return true;
}

bool TZDBTableManager::AlterConstraints(TZDBTableManager& NewTableManager) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBTableManager& target = NewTableManager;
  TZDBBaseTable& newTable = target.GetTable();
  const TZDBAlterStates states = newTable.GetAlterState();
  TZDBTableManager& rowsManager = HasAlterState(states, asRebuildRows) ? target : *this;
  // Only a copied index file holds trees laid out for the old definition.
  const bool copied = !(HasAlterState(states, asRebuildAllIndexes) || HasAlterState(states, asIndexesAltered) ||
                        HasAlterState(states, asIndexesDropped));
  bool result = true;
  if (copied) result = CopyIndexFile(target);
  TZDBConstraints& oldConstraints = FTable.GetConstraints();
  TZDBConstraints& newConstraints = newTable.GetConstraints();
  if (result && HasAlterState(states, asKeyConstraintDropped)) {
    for (int32_t i = 0; i < oldConstraints.GetCount() && result; ++i) {
      TZDBConstraint& constraint = *oldConstraints.GetConstraint(i);
      if (!IsKeyConstraint(constraint) || ConstraintByID(newTable, constraint.GetID()) != nullptr) continue;
      AlterStatus(SubstituteArgs(MsgDroppingObject, {constraint.GetConstraintTypeName(), constraint.GetName()}));
      TProgressScope progress(session);
      TZDBIndex* enforcing = constraint.GetEnforcingIndex();
      TZDBIndex* index = enforcing != nullptr ? IndexByID(newTable, enforcing->GetID()) : nullptr;
      const int32_t number = target.IndexNumberOf(index);
      if (number < 0) continue;
      if (target.DropIndex(number, false)) {
        newTable.GetIndexes().DeleteAndFree(index);
      } else {
        result = false;
      }
    }
  }
  if (result && HasAlterState(states, asKeyConstraintAdded)) {
    for (int32_t i = 0; i < newConstraints.GetCount() && result; ++i) {
      TZDBConstraint& constraint = *newConstraints.GetConstraint(i);
      if (!IsKeyConstraint(constraint) || ConstraintByID(FTable, constraint.GetID()) != nullptr) continue;
      AlterStatus(SubstituteArgs(MsgAddingObject, {constraint.GetConstraintTypeName(), constraint.GetName()}));
      TProgressScope progress(session);
      auto created = std::make_unique<TZDBIndex>(newTable.GetConfig(), newTable.GetCatalog());
      created->SetHidden(constraint.GetHidden());
      target.BuildConstraintIndex(constraint, *created);
      TZDBIndex* index = newTable.GetIndexes().AddOwned(std::move(created));
      constraint.SetEnforcingIndex(index);
      if (!target.CreateIndex(target.IndexNumberOf(index), true)) {
        result = false;
        break;
      }
      result = target.BuildConstraint(rowsManager, constraint);
    }
  }
  if (result && HasAlterState(states, asKeyConstraintAltered)) {
    for (int32_t i = 0; i < newConstraints.GetCount() && result; ++i) {
      TZDBConstraint& constraint = *newConstraints.GetConstraint(i);
      if (!IsKeyConstraint(constraint) || !constraint.GetAltered()) continue;
      TZDBConstraint* old = ConstraintByID(FTable, constraint.GetID());
      if (old == nullptr) continue;
      const int32_t number = target.IndexNumberOf(constraint.GetEnforcingIndex());
      if (number < 0) continue;
      AlterStatus(SubstituteArgs(MsgAlteringObject, {constraint.GetConstraintTypeName(), constraint.GetName()}));
      TProgressScope progress(session);
      const int32_t oldNumber = IndexNumberOf(old->GetEnforcingIndex());
      if (copied && oldNumber >= 0) {
        target.ResetIndexPages(number, FIndexManager->GetLayout(oldNumber));
      } else {
        target.ResetIndexPages(number, target.FIndexManager->GetLayout(number));
      }
      result = target.BuildConstraint(rowsManager, constraint);
    }
  }
  if (result) {
    target.FIndexManager->CopyHeaderFrom(*FIndexManager);
    target.MarkFilesModified();
  }
  return result;
}

}  // namespace zdb
