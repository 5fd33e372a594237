// Row locks, change detection of one row, writing, transactions and batch updates of a table manager.
#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

#include "engine/client/zdbmanager_session.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

// ---- row locks ----

bool TZDBTableManager::IsRowLocked(int32_t RowNumber, bool CheckTransaction) const {
  if (FRowLocks && FRowLocks->Find(RowNumber)) return true;
  return CheckTransaction && FTransactionRowLocks &&
         (KeptForTransaction(RowNumber) || (RowNumber >= 1 && FUnfiledRowLocks->BitSet(RowNumber)));
}

bool TZDBTableManager::FindNextTransactionRow(int32_t& Row) const {
  if (!FTransactionRowLocks) return false;
  if (Row < 0) Row = 0;
  int32_t kept = Row;
  int32_t inserted = Row;
  bool anyKept = FTransactionRowLocks->NextBitSet(kept);
  const bool anyInserted = FUnfiledRowLocks->NextBitSet(inserted);
  for (const TKeptRun& run : FKeptRuns) {
    int32_t next = std::max(Row + 1, run.First);
    if (next == FRunHeld) ++next;
    if (next >= run.End) continue;
    if (!anyKept || next < kept) kept = next;
    anyKept = true;
    break;
  }
  if (!anyKept && !anyInserted) return false;
  Row = !anyInserted ? kept : !anyKept ? inserted : std::min(kept, inserted);
  return true;
}

bool TZDBTableManager::InKeptRun(int32_t RowNumber) const {
  if (FKeptRuns.empty() || RowNumber == FRunHeld || RowNumber < FKeptRuns.front().First ||
      RowNumber >= FKeptRuns.back().End) {
    return false;
  }
  const auto after = std::upper_bound(FKeptRuns.begin(), FKeptRuns.end(), RowNumber,
                                      [](int32_t Row, const TKeptRun& Run) { return Row < Run.First; });
  return after != FKeptRuns.begin() && RowNumber < std::prev(after)->End;
}

void TZDBTableManager::SpillKeptRuns() {
  // The held row has its holder's record: it is not kept apart from it.
  for (const TKeptRun& run : FKeptRuns) {
    for (int32_t row = run.First; row < run.End; ++row) {
      if (row != FRunHeld) FTransactionRowLocks->SetBit(row);
    }
  }
  ClearKeptRuns();
}

bool TZDBTableManager::LockRow(void* Owner, int32_t RowNumber, bool KeepTransaction) {
  if (GetExclusiveLocked()) return true;
  if (RowNumber == FRunNext && FRunHeld == 0 && RowNumber >= 1 && InTransaction()) {
    // The next row of the batch's run, taken as the walk reaches it: held in the file already, and
    // kept for the transaction whoever holds it, as a row of FTransactionRowLocks taken back is.
    FRowLocks->Add(Owner, RowNumber, true);
    FRunHeld = RowNumber;
    if (++FRunNext >= FKeptRuns.back().End) FRunNext = 0;
    return true;
  }
  // Any other row of a run is taken back as a row of the transaction's set.
  if (InKeptRun(RowNumber)) SpillKeptRuns();
  if (InTransaction() && RowNumber >= 1 && FUnfiledRowLocks->BitSet(RowNumber)) {
    // A row inserted by the transaction holds no file lock yet: its new holder may keep it past the
    // commit, so it takes the file lock now. The transaction keeps it whoever holds it.
    if (!FRowsetManager->LockRow(RowNumber)) return false;
    FUnfiledRowLocks->ClearBit(RowNumber, false);
    FRowLocks->Add(Owner, RowNumber, true);
    return true;
  }
  if (InTransaction() && KeptForTransaction(RowNumber)) {
    // Released earlier in this transaction but still held in the file: taken back without touching
    // it, and still kept for the transaction whoever holds it.
    FRowLocks->Add(Owner, RowNumber, true);
    FTransactionRowLocks->ClearBit(RowNumber, false);
    return true;
  }
  if (LockRowRun(Owner, RowNumber, KeepTransaction)) return true;
  const TZDBSessionManager& session = GetSessionManager();
  const int32_t retries = session.RowLockRetries;
  const uint32_t wait = static_cast<uint32_t>(std::max(session.RowLockWait, 0));
  for (int32_t attempt = 0;; ++attempt) {
    if (FRowsetManager->LockRow(RowNumber)) break;
    if (attempt + 1 > retries) return false;
    SleepMilliseconds(RandomBackoff(attempt, wait));
  }
  FRowLocks->Add(Owner, RowNumber, KeepTransaction);
  return true;
}

namespace {
// The most rows one run takes. A flush leaves the rows of a run not reached yet held (see
// FlushBatchUpdate), so a run may reach past the next flushes; a run refused because another session
// holds one of its rows has its rows locked one by one up to its end, which bounds it.
constexpr int32_t MaxRowRun = 256;
}  // namespace

bool TZDBTableManager::LockRowRun(void* Owner, int32_t RowNumber, bool KeepTransaction) {
  // Only a batch releases the rows of a run it did not reach, at its next flush or end; a transaction
  // would hold them until its commit.
  if (FRowsToChange == nullptr || !InBatchUpdate() || !InTransaction() || RowNumber < FRowRunRefusedBelow) {
    return false;
  }
  const int32_t bits = FRowsToChange->GetBitCount();
  const auto toChange = [&](int32_t Row) { return Row >= 1 && Row <= bits && FRowsToChange->BitSet(Row); };
  if (!toChange(RowNumber)) return false;
  // Up to the first row that is not to change or that this table already holds. Mostly it holds none
  // (the statement's first run): then no row is asked, which cost every row of the run three looks.
  const auto none = [](const TZDBSparseBitmap* Bits) {
    int32_t first = 0;
    return Bits == nullptr || !Bits->NextBitSet(first);
  };
  const bool anyHeld = FRowLocks->GetCount() > 0 || !FKeptRuns.empty() || !none(FTransactionRowLocks.get()) ||
                       !none(FUnfiledRowLocks.get());
  int32_t count = 1;
  while (count < MaxRowRun && toChange(RowNumber + count) && (!anyHeld || !IsRowLocked(RowNumber + count, true)))
    ++count;
  if (count == 1) return false;
  if (!FRowsetManager->LockRows(RowNumber, count)) {
    FRowRunRefusedBelow = RowNumber + count;
    return false;
  }
  // The runs stay in ascending order with one front to take from: a walk that left rows of the last
  // run, holds one of them, or went back below it has them as bits.
  if (FRunNext != 0 || FRunHeld != 0 || (!FKeptRuns.empty() && RowNumber < FKeptRuns.back().End)) SpillKeptRuns();
  FKeptRuns.push_back({RowNumber + 1, RowNumber + count});
  FRunNext = RowNumber + 1;
  FRowLocks->Add(Owner, RowNumber, KeepTransaction);
  return true;
}

bool TZDBTableManager::UnlockRow(int32_t RowNumber) {
  // Without the lock the check made under it says nothing of the row.
  if (RowNumber == FPassedRowCheck.Number) FPassedRowCheck.Number = 0;
  if (GetExclusiveLocked()) return true;
  TZDBRowLock* lock = nullptr;
  if (!FRowLocks->Find(RowNumber, lock)) return false;
  const bool keep = InTransaction() && lock->GetKeepTransaction();
  if (RowNumber == FRunHeld) {
    if (keep) {
      // Given back to its run, which keeps it.
      FRunHeld = 0;
      FRowLocks->Remove(RowNumber);
      return true;
    }
    SpillKeptRuns();
  }
  if (keep) {
    FTransactionRowLocks->SetBit(RowNumber);
    FRowLocks->Remove(RowNumber);
    return true;
  }
  bool released = false;
  try {
    released = FRowsetManager->UnlockRow(RowNumber);
  } catch (...) {
    FRowLocks->Remove(RowNumber);
    throw;
  }
  FRowLocks->Remove(RowNumber);
  return released;
}

bool TZDBTableManager::UnlockAllRows(void* Owner) {
  if (GetExclusiveLocked() || !FRowLocks) return true;
  // Released from the highest row down: the file keeps its locks sorted by offset, so each release
  // then takes the last entry instead of moving every lock above it (quadratic for a long list).
  std::vector<int32_t> rows;
  int32_t row = 0;
  TZDBRowLock* lock = nullptr;
  while (FRowLocks->FindNext(row, lock)) {
    if (Owner == nullptr || lock->GetOwner() == Owner) rows.push_back(row);
  }
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    row = *it;
    if (!UnlockRow(row)) {
      FRowLocks->Remove(row);
      return false;
    }
  }
  return true;
}

bool TZDBTableManager::UnlockTransactionRows() {
  FPassedRowCheck.Number = 0;
  if (GetExclusiveLocked() || !FTransactionRowLocks) return true;
  // The rows the transaction inserted hold no file lock: once the others are released their set is
  // cleared at once instead of a bit at a time (a long transaction of inserts has one per row).
  std::vector<int32_t> filed;
  for (int32_t row = 0; FTransactionRowLocks->NextBitSet(row);) filed.push_back(row);
  if (!FKeptRuns.empty()) {
    // The runs' rows among the set's, in order (a held row stays with its holder).
    std::vector<int32_t> runs;
    size_t total = 0;
    for (const TKeptRun& run : FKeptRuns) total += static_cast<size_t>(run.End - run.First);
    runs.reserve(total);
    for (const TKeptRun& run : FKeptRuns) {
      for (int32_t row = run.First; row < run.End; ++row) {
        if (row != FRunHeld) runs.push_back(row);
      }
    }
    if (filed.empty()) {
      filed.swap(runs);
    } else {
      std::vector<int32_t> merged(filed.size() + runs.size());
      std::merge(filed.begin(), filed.end(), runs.begin(), runs.end(), merged.begin());
      filed.swap(merged);
    }
  }
  // Forgets the inserted rows above Row. On a failure the rows above the failing one are forgotten and
  // those below stay, as when every row is released in turn from the highest down.
  const auto forgetInsertedAbove = [&](int32_t Row) {
    std::vector<int32_t> above;
    for (int32_t row = Row; FUnfiledRowLocks->NextBitSet(row);) above.push_back(row);
    for (int32_t row : above) FUnfiledRowLocks->ClearBit(row, false);
  };
  // Forgets the kept rows from filed[From] up, released or failing; when every row goes, the set is
  // cleared at once instead.
  const auto forgetFrom = [&](size_t From) {
    for (size_t i = filed.size(); i-- > From;) FTransactionRowLocks->ClearBit(filed[i], false);
    // The runs' rows below stay kept, as bits.
    if (!FKeptRuns.empty()) {
      const int32_t first = From < filed.size() ? filed[From] : INT32_MAX;
      for (const TKeptRun& run : FKeptRuns) {
        for (int32_t row = run.First; row < std::min(run.End, first); ++row) {
          if (row != FRunHeld) FTransactionRowLocks->SetBit(row);
        }
      }
      ClearKeptRuns();
    }
  };
  // Highest row first, for the same reason as UnlockAllRows. A run of consecutive rows (what a
  // statement that changes a range of rows keeps) goes with one release; it goes row by row only
  // when that fails, so that the row reported is the one that cannot be released.
  size_t end = filed.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && filed[begin - 1] + 1 == filed[begin]) --begin;
    const auto count = static_cast<int32_t>(end - begin);
    if (count > 1 && FRowsetManager->UnlockRows(filed[begin], count)) {
      end = begin;
      continue;
    }
    for (size_t i = end; i-- > begin;) {
      const int32_t row = filed[i];
      bool released = false;
      try {
        released = FRowsetManager->UnlockRow(row);
      } catch (...) {
        forgetFrom(i);
        forgetInsertedAbove(row);
        throw;
      }
      if (!released) {
        forgetFrom(i);
        forgetInsertedAbove(row);
        return false;
      }
    }
    end = begin;
  }
  FTransactionRowLocks->ClearBits();
  FUnfiledRowLocks->ClearBits();
  ClearKeptRuns();
  return true;
}

void TZDBTableManager::Unlock(int32_t RowNumber) {
  if (!UnlockRow(RowNumber)) UnlockRowError();
}

void TZDBTableManager::UnlockAll(void* LockOwner) {
  bool released = true;
  if (InTransaction()) {
    if (LockOwner == nullptr) released = UnlockTransactionRows();
  } else {
    released = UnlockAllRows(LockOwner);
  }
  if (!released) UnlockRowError();
}

void TZDBTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  UnlockRow(LockedRowNumber);
  RowNotVisibleError();
}

// ---- change detection of one row ----

bool TZDBTableManager::ComparesUpdateCounter(bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) const {
  return !SkipRowModifiedCheck && (ForceRowModifiedCheck || GetSessionManager().DetectRowChanges);
}

int32_t TZDBTableManager::CheckRowChanged(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                          bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  // A lock of this session's that keeps writers out (a batch's or a transaction's, at every row they
  // change) makes the table's check answer at once that nothing changed, its read lock refused: the
  // check is not asked then. A hold or a loader has the check do more, and is asked as before.
  if (FReadHolds > 0 || FTable.GetTableLoadMethod() != nullptr ||
      (FTable.GetLockState() & (lsExclusiveLocked | lsReadLocked | lsWriteLocked | lsTransactionLocked)) == 0) {
    CheckForChanges(false);
  }
  int32_t result = rcUnchanged;
  try {
    // A cached row's state is read where the cache holds it: moving the navigator there copied the
    // row's image, which the change reads only when it needs the old values (see StoredRowValues).
    const auto judge = [&](const TZDBRowsetRow& Row, bool Found) {
      if (!Found || Row.GetNumber() != RowNumber || Row.GetStatus() != TZDBRowsetRow::StatusLive ||
          Row.GetVersion() != RowVersion) {
        result = rcDeleted;
      } else if (ComparesUpdateCounter(SkipRowModifiedCheck, ForceRowModifiedCheck) &&
                 Row.GetUpdateCounter() != RowUpdateCounter) {
        result = rcModified;
      }
    };
    if (TZDBRowsetRow* cached = FRowsetManager->RetrieveCachedRow(RowNumber)) {
      try {
        judge(*cached, true);
      } catch (...) {
        FRowsetManager->PutRow(cached);
        throw;
      }
      FRowsetManager->PutRow(cached);
    } else {
      bool foundChanges = false;
      bool found = FRowsetNavigator->GotoNumber(RowNumber, 0, foundChanges);
      if (foundChanges) {
        // The read lock keeps writers out, so this happens only without one (a read-only table): the
        // caches were refreshed, and one more look settles it.
        found = FRowsetNavigator->GotoNumber(RowNumber, 0, foundChanges);
      }
      judge(FRowsetNavigator->GetRow(), found && !foundChanges);
    }
  } catch (...) {
    UnlockObject(ltRead);
    throw;
  }
  UnlockObject(ltRead);
  return result;
}

bool TZDBTableManager::PassedRowCheckHolds(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                           bool ModifiedCheck) {
  const TPassedRowCheck& passed = FPassedRowCheck;
  if (passed.Number < 1 || passed.Number != RowNumber || passed.Version != RowVersion ||
      passed.UpdateCounter != RowUpdateCounter || (ModifiedCheck && !passed.Modified)) {
    return false;
  }
  // Another session changes nothing while the table is held exclusively, or locked for a transaction
  // (a writer's lock) with the row locked as well. This session's own changes, through any cursor,
  // raise a row's update counter, which moves the row change stamp; a refreshed or dropped cache
  // moves the cache stamp, and a header read with another session's changes the files' counters.
  if (!GetExclusiveLocked() &&
      ((FTable.GetLockState() & lsTransactionLocked) == 0 || !FRowLocks->Find(RowNumber))) {
    return false;
  }
  return passed.RowChangeStamp == FRowsetManager->GetRowChangeStamp() &&
         passed.RowsCacheStamp == FRowsetManager->GetCacheStamp() && passed.FilesCounter == GetUpdateCounter();
}

void TZDBTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  // A pessimistic change checked its row when it locked it: nothing has happened to it since.
  if (PassedRowCheckHolds(RowNumber, RowVersion, RowUpdateCounter,
                          ComparesUpdateCounter(SkipRowModifiedCheck, ForceRowModifiedCheck)))
    return;
  const int32_t check =
      CheckRowChanged(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
  if (check == rcDeleted) RowDeletedError();
  if (check == rcModified) RowModifiedError();
}

bool TZDBTableManager::LockAndRefresh(void* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                                      bool KeepTransactionLock) {
  TZDBRowLock* held = nullptr;
  if (FRowLocks->Find(RowNumber, held)) {
    if (held->GetOwner() != RowOwner) LockRowError();
    return false;
  }
  // A batch (one statement's changes, written at its flushes) keeps each row it takes locked until
  // the flush that writes the change: no other session takes the row while the file still shows it
  // unchanged, and the flush releases the batch's rows together, a run of consecutive rows at once.
  if (!LockRow(RowOwner, RowNumber, KeepTransactionLock || InBatchUpdate())) LockRowError();
  int32_t check = rcUnchanged;
  try {
    check = CheckRowChanged(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
  } catch (...) {
    UnlockRow(RowNumber);
    throw;
  }
  if (check != rcUnchanged) {
    UnlockRow(RowNumber);
    if (check == rcDeleted) RowDeletedError();
    RowModifiedError();
  }
  FPassedRowCheck = {RowNumber,
                     RowVersion,
                     RowUpdateCounter,
                     ComparesUpdateCounter(SkipRowModifiedCheck, ForceRowModifiedCheck),
                     FRowsetManager->GetRowChangeStamp(),
                     FRowsetManager->GetCacheStamp(),
                     GetUpdateCounter()};
  return true;
}

// ---- writing ----

void TZDBTableManager::StartWriting() {
  if (InTransaction()) return;
  for (TZDBTableFileManager* file : UsedFiles()) file->StartWriting();
}

void TZDBTableManager::WriteFiles(bool FlushToDisk, bool Commit, bool TrimCache) {
  const TUsedFiles files = UsedFiles();
  // A file whose flush only appends past the end its header counts (a row inserted) goes without a
  // mark when a file flushed after it carries one, or when it is the only file written: a process
  // dying before the marked file's flush ends leaves that mark, which asks for the table's repair,
  // and one dying in the unmarked file's own writes leaves it as its header describes it. The marks
  // still all go out before any buffer: a reader's first look at the headers, in this same order,
  // either sees a change or finds that nothing was written yet.
  bool unmarked[4] = {};
  if (!Commit) {
    int32_t pending = 0;
    for (TZDBTableFileManager* file : files) pending += file->GetFlushPending() ? 1 : 0;
    bool markFollows = false;
    for (size_t i = static_cast<size_t>(files.end() - files.begin()); i-- > 0;) {
      TZDBTableFileManager& file = *files.begin()[i];
      if (!file.GetFlushPending()) continue;
      unmarked[i] = (markFollows || pending == 1) && file.FlushWritesOnlyPastEnd();
      // (A temporary table's files are never marked, nor flushed unmarked: nothing counts on either.)
      if (!unmarked[i]) markFollows = true;
    }
  }
  size_t at = 0;
  for (TZDBTableFileManager* file : files) {
    if (!unmarked[at++]) file->MarkWriting();
  }
  at = 0;
  for (TZDBTableFileManager* file : files) {
    if (Commit) {
      file->Commit(FlushToDisk, TrimCache);
    } else {
      if (unmarked[at]) {
        file->FlushUnmarked(FlushToDisk);
      } else {
        file->FlushTableFile(FlushToDisk);
      }
      if (TrimCache) file->TrimCache(true);
    }
    ++at;
  }
}

void TZDBTableManager::Write(bool FlushAfterWrite) {
  const TUsedFiles files = UsedFiles();
  try {
    if (InTransaction()) {
      for (TZDBTableFileManager* file : files) file->IncrementUpdateCounter();
    } else {
      WriteFiles(FlushAfterWrite, false, false);
    }
  } catch (...) {
    for (TZDBTableFileManager* file : files) {
      try {
        file->DiscardChanges();
      } catch (...) {
      }
    }
    throw;
  }
}

void TZDBTableManager::RollbackFiles() {
  for (TZDBTableFileManager* file : UsedFiles()) {
    try {
      file->Rollback();
    } catch (...) {
    }
  }
}

// ---- transactions ----

void TZDBTableManager::StartTransaction(bool RequireOpen) {
  if ((RequireOpen && !GetOpened()) || !InTransaction() || InBatchUpdate()) return;
  SaveKeepOpen();
  try {
    for (TZDBTableFileManager* file : UsedFiles()) file->StartTransaction();
  } catch (...) {
    RollbackFiles();
    RestoreKeepOpen();
    throw;
  }
  SetKeepOpen(true);
}

void TZDBTableManager::Commit(bool FlushAfterCommit) {
  if (!GetOpened() || !InTransaction() || InBatchUpdate()) return;
  WriteFiles(FlushAfterCommit, true, false);
  UnlockAll(nullptr);
  RestoreKeepOpen();
}

void TZDBTableManager::Rollback() {
  if (!GetOpened() || !InTransaction() || InBatchUpdate()) return;
  std::exception_ptr failure;
  for (TZDBTableFileManager* file : UsedFiles()) {
    try {
      file->Rollback();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    UnlockAll(nullptr);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  RestoreKeepOpen();
  if (failure) std::rethrow_exception(failure);
}

// ---- batch updates ----

void TZDBTableManager::BeginBatchUpdate() {
  if (InTransaction()) return;
  SaveKeepOpen();
  LockObject(ltTransaction);
  FTable.StartBatchUpdate();
  FTable.StartTransaction();
  try {
    for (TZDBTableFileManager* file : UsedFiles()) file->StartTransaction();
  } catch (...) {
    RollbackFiles();
    RestoreKeepOpen();
    FTable.EndTransaction();
    FTable.EndBatchUpdate();
    try {
      UnlockObject(ltTransaction);
    } catch (...) {
    }
    throw;
  }
  SetKeepOpen(true);
}

void TZDBTableManager::FlushBatchUpdate() {
  if (!InBatchUpdate()) return;
  const bool locked = LockObject(ltWrite);
  try {
    WriteFiles(GetSessionManager().FlushWrites, false, true);
  } catch (...) {
    if (locked) UnlockObject(ltWrite);
    throw;
  }
  if (locked) UnlockObject(ltWrite);
  // The rows of the last run that the walk has not reached stay held: the batch goes on to change
  // them, and letting them go here only for the walk to take them again cost a call to the file at
  // every flush. The flush gives back the rest, the rows it wrote among them.
  TKeptRun ahead{0, 0};
  if (FRunNext != 0 && FRunHeld == 0) {
    TKeptRun& last = FKeptRuns.back();
    ahead = {FRunNext, last.End};
    last.End = FRunNext;
    if (last.First == last.End) FKeptRuns.pop_back();
    FRunNext = 0;
  }
  // Also after a failed release: the rows are still held, and the batch's end releases them.
  const auto keepAhead = [&] {
    if (ahead.End == 0) return;
    FKeptRuns.push_back(ahead);
    FRunNext = ahead.First;
  };
  try {
    UnlockAll(nullptr);
  } catch (...) {
    keepAhead();
    throw;
  }
  keepAhead();
}

void TZDBTableManager::EndBatchUpdate() {
  if (!InBatchUpdate()) return;
  const bool locked = LockObject(ltWrite);
  try {
    WriteFiles(GetSessionManager().FlushWrites, true, true);
  } catch (...) {
    if (locked) UnlockObject(ltWrite);
    throw;
  }
  if (!locked) {
    UnlockObject(ltTransaction);
  } else {
    // The write and transaction ranges go with one release of the lock file where they can, at
    // every statement's end. Should it fail, the transaction lock went all the same: the batch ends
    // here, its files written, so that the abort that follows finds no batch to give it back twice.
    try {
      UnlockWriteAndTransaction();
    } catch (...) {
      try {
        UnlockAll(nullptr);
      } catch (...) {
      }
      RestoreKeepOpen();
      FTable.EndTransaction();
      FTable.EndBatchUpdate();
      throw;
    }
  }
  UnlockAll(nullptr);
  RestoreKeepOpen();
  FTable.EndTransaction();
  FTable.EndBatchUpdate();
}

void TZDBTableManager::AbortBatchUpdate() {
  if (!InBatchUpdate()) return;
  RollbackFiles();
  std::exception_ptr failure;
  try {
    UnlockAll(nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  RestoreKeepOpen();
  FTable.EndTransaction();
  FTable.EndBatchUpdate();
  UnlockObject(ltTransaction);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zdb
