// OPTIMIZE: the copy of every live row into a new table in the order of an index, and the copy of the
// published updates that goes with it (also a step of ALTER TABLE).
//
// A new table of an optimize has the same definition as the old one and runs under maintenance, so
// that its rows keep their RowIDs and identity values; afterwards its files take over the header
// counters of the old ones (next RowID, version and identity values), as if nothing had moved.

#include <algorithm>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

inline constexpr char16_t MsgOptimizeStarted[] = u"Optimization of the %s %s started at %s";
inline constexpr char16_t MsgOptimizeEnded[] = u"Optimization of the %s %s ended at %s";
inline constexpr char16_t MsgCheckingConstraints[] = u"Checking constraints";
inline constexpr char16_t MsgOptimizeRowError[] =
    u"The optimization could not complete due to an error with the row %s (%s)";
inline constexpr char16_t MsgAlteringUpdates[] = u"Altering published updates";

String Now() { return TimestampToText(true, CurrentTimestamp(false)); }

int32_t Percent(int64_t Done, int64_t Total) { return Total > 0 ? static_cast<int32_t>(Done * 100 / Total) : 100; }

}  // namespace

bool TZDBTableManager::Optimize(TZDBTableManager& NewTableManager, TZDBIndex& IndexToUse) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  const int32_t indexNumber = IndexNumberOf(&IndexToUse);
  if (indexNumber < 0) MetadataError(u"The index to optimize by is not an index of the table");
  std::unique_ptr<TZDBRowsetRow> newRow = NewTableManager.CreateNewRow();
  TZDBRowsetRowValues newValues(*NewTableManager.GetRowsetManager(), session.GetCharacterSet());
  TZDBRowsetRowValues oldValues(*FRowsetManager, session.GetCharacterSet());
  LogMessage(SubstituteArgs(MsgOptimizeStarted, {GetTableTypeName(), GetTableName(), Now()}));
  bool result = true;
  session.StartProgress();
  try {
    const int32_t last = FRowsetManager->GetLastNumber();
    const int32_t columnCount = std::min(oldValues.GetCount(), newValues.GetCount());
    TZDBIndexNavigator& navigator = GetIndexNavigator(indexNumber);
    int32_t copied = 0;
    bool changes = false;
    for (bool on = navigator.First(changes); on && result; on = navigator.Next(changes)) {
      TZDBRowsetRow* row = GetRow(navigator.GetRowNumber(), 0);
      try {
        oldValues.SetRow(row);
        newRow->Initialize();
        newValues.SetRow(newRow.get());
        newValues.Clear();
        // A BLOB value's content goes into the new BLOB file, written by the insert under the new
        // row's version.
        for (int32_t c = 0; c < columnCount; ++c) CopyColumnValue(*oldValues.GetRowValue(c), *newValues.GetRowValue(c));
        int32_t number = 0;
        int32_t version = 0;
        int32_t counter = 0;
        NewTableManager.InsertRow(newValues, number, version, counter, true);
        newValues.UnloadBlobStreams();
        oldValues.UnloadBlobStreams();
        newValues.SetRow(nullptr);
        oldValues.SetRow(nullptr);
      } catch (...) {
        newValues.UnloadBlobStreams();
        oldValues.UnloadBlobStreams();
        newValues.SetRow(nullptr);
        oldValues.SetRow(nullptr);
        PutRow(row);
        throw;
      }
      PutRow(row);
      ++copied;
      result = session.CheckProgressInterval(Percent(copied, last));
    }
    if (result) {
      if (NewTableManager.GetTable().GetDelayedConstraintCheck()) {
        result = NewTableManager.CheckAllConstraints(ckInsert, MsgCheckingConstraints, MsgOptimizeRowError);
      }
      if (result) result = AlterPublishedUpdates(NewTableManager);
      if (result) {
        NewTableManager.CopyHeadersFrom(*this);
        NewTableManager.MarkFilesModified();
      }
    }
  } catch (...) {
    session.EndProgress();
    LogMessage(SubstituteArgs(MsgOptimizeEnded, {GetTableTypeName(), GetTableName(), Now()}));
    throw;
  }
  session.EndProgress();
  LogMessage(SubstituteArgs(MsgOptimizeEnded, {GetTableTypeName(), GetTableName(), Now()}));
  return result;
}

bool TZDBTableManager::AlterPublishedUpdates(TZDBTableManager& NewTableManager) {
  if (!UsesPublishedUpdatesFile() || !NewTableManager.UsesPublishedUpdatesFile()) return true;
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  AlterStatus(MsgAlteringUpdates);
  TZDBMemoryStream& record = PublishedWork().PublishedUpdatesStream;
  bool result = true;
  session.StartProgress();
  try {
    const bool decompress = FTable.GetPublishCompression() > 0;
    const int32_t compression = NewTableManager.GetTable().GetPublishCompression();
    const int32_t last = UpdatesFile().GetLastNumber();
    int32_t block = 1;
    while (block <= last && result) {
      record.Truncate();
      record.SetPosition(0);
      ReadPublishedUpdatesStream(block, record, decompress);
      NewTableManager.WritePublishedUpdatesStream(record, compression);
      result = session.CheckProgressInterval(Percent(block - 1, last));
    }
    if (result) {
      NewTableManager.GetPublishedUpdatesManager()->CopyHeaderFrom(UpdatesFile());
      NewTableManager.MarkFilesModified();
    }
  } catch (...) {
    record.Truncate();
    session.EndProgress();
    throw;
  }
  record.Truncate();
  session.EndProgress();
  return result;
}

}  // namespace zdb
