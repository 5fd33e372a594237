// The rows navigator: moves in physical order over the rows file, and the low-level insert, update
// and delete of one row.

#include <cstring>

#include "engine/foundation/zdberror.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbrows_walk.h"

namespace zdb {

namespace {

constexpr int32_t Forward = 1;
constexpr int32_t Backward = 2;

// Unbinds row values from a cached row when the scope ends, so that they never hold on to a buffer
// the cache may hand to another row.
struct TUnbind {
  TZDBRowsetRowValues& Values;
  ~TUnbind() { Values.SetRow(nullptr); }
};

// Row Number into Row past the cache (see TZDBRowsetRunReader), Reader made at its first use: true
// when it was read so; false with FoundChanges when another process changed the file, else false
// with Row as it was, for the cache's way.
bool ReadPastCache(TZDBRowsetManager& Manager, std::unique_ptr<TZDBRowsetRunReader>& Reader, TZDBRowsetRow& Row,
                   TZDBRowsetRowValues& Values, int32_t Number, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (!TZDBRowsetRunReader::ReadsPast(Manager)) return false;
  if (!Reader) Reader = std::make_unique<TZDBRowsetRunReader>(Manager);
  // The values bound to the row forget what they read of the row it held.
  Values.Reset();
  return Reader->Read(Number, Direction, Row, FoundChanges);
}

}  // namespace

TZDBRowsetNavigator::TZDBRowsetNavigator(TZDBRowsetManager& Manager) : FRowsetManager(Manager) {
  const int32_t characterSet = Manager.GetTableManager().GetSettings().GetCharacterSet();
  FPartsStamp = Manager.GetRowsetOwner().GetColumnsStamp();
  if (!Manager.TakeRowParts(characterSet, FRow, FRowValues)) {
    FRow = Manager.CreateNewRow();
    FRowValues = std::make_unique<TZDBRowsetRowValues>(Manager, characterSet);
    FRowValues->SetRow(FRow.get());
    FRowValues->Clear();
  }
}

TZDBRowsetRowValues& TZDBRowsetNavigator::WorkValues(std::unique_ptr<TZDBRowsetRowValues>& Slot) {
  if (!Slot) {
    const int32_t characterSet = FRowsetManager.GetTableManager().GetSettings().GetCharacterSet();
    Slot = std::make_unique<TZDBRowsetRowValues>(FRowsetManager, characterSet);
  }
  return *Slot;
}

TZDBRowsetNavigator::~TZDBRowsetNavigator() {
  FRowsetManager.KeepRowParts(FPartsStamp, std::move(FRow), std::move(FRowValues));
}

void TZDBRowsetNavigator::SetRow(const TZDBRowsetRow* Value) {
  if (Value == nullptr) {
    FRow->ResetToNew();
    FRowValues->Clear();
    return;
  }
  if (Value->GetNumber() == FRow->GetNumber() && Value->GetVersion() == FRow->GetVersion() &&
      Value->GetUpdateCounter() == FRow->GetUpdateCounter()) {
    return;
  }
  FRowValues->Reset();
  FRow->Assign(*Value);
}

void TZDBRowsetNavigator::SetEmpty() {
  SetRow(nullptr);
  FBOF = true;
  FEOF = true;
}

void TZDBRowsetNavigator::TakeRow(TZDBRowsetRow* Cached) {
  try {
    SetRow(Cached);
  } catch (...) {
    FRowsetManager.PutRow(Cached);
    throw;
  }
  FRowsetManager.PutRow(Cached);
}

bool TZDBRowsetNavigator::StepTo(int32_t Number, int32_t Direction, bool& FoundChanges) {
  if (ReadPastCache(FRowsetManager, FRunReader, *FRow, *FRowValues, Number, Direction, FoundChanges)) return true;
  if (FoundChanges) return false;
  // A cached row is taken where the look-up found it, as GotoNumber takes it: the retrieval's way
  // to it asks first whether the row is an append and starts loading the whole buffer, at every step
  // of a walk over rows the cache holds (a query's result read back).
  TZDBRowsetRow* row = FRowsetManager.RetrieveCachedRow(Number);
  if (row == nullptr) {
    row = FRowsetManager.GetRow(Number, true, Direction, FRowsetManager.GetMaxReadAheadBuffers(), FoundChanges);
    if (FoundChanges) return false;
  }
  TakeRow(row);
  return true;
}

// ---- moves ----

bool TZDBRowsetNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  if (FRowsetManager.GetLastNumber() == 0) {
    SetEmpty();
    return false;
  }
  TZDBRowsetRow* row = FRowsetManager.GetRow(1, true, Forward, FRowsetManager.GetMaxReadAheadBuffers(), FoundChanges);
  if (FoundChanges) return false;
  TakeRow(row);
  FBOF = true;
  FEOF = false;
  ValidatePosition(Forward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZDBRowsetNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.GetLastNumber();
  if (last == 0) {
    SetEmpty();
    return false;
  }
  if (FRow->GetNumber() >= last) {
    FBOF = false;
    FEOF = true;
    ValidatePosition(Backward, FoundChanges);
    return false;
  }
  if (!StepTo(FRow->GetNumber() + 1, Forward, FoundChanges)) return false;
  FBOF = false;
  FEOF = false;
  // The row stepped onto most often qualifies: then the check ValidatePosition makes first comes to
  // the same, without its guard and its walk, at every step of a scan. A row that does not qualify
  // is left to it.
  if (!FValidating) {
    bool stop = false;
    if (CheckRow(FRow->GetNumber(), Forward, stop) && GetRowCount() > 0) return true;
  }
  ValidatePosition(Forward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TZDBRowsetNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  if (FRowsetManager.GetLastNumber() == 0) {
    SetEmpty();
    return false;
  }
  if (FRow->GetNumber() < 2) {
    FBOF = true;
    FEOF = false;
    ValidatePosition(Forward, FoundChanges);
    return false;
  }
  if (!StepTo(FRow->GetNumber() - 1, Backward, FoundChanges)) return false;
  FBOF = false;
  FEOF = false;
  ValidatePosition(Backward, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TZDBRowsetNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.GetLastNumber();
  if (last == 0) {
    SetEmpty();
    return false;
  }
  // Forward from the last row reads that row only.
  TZDBRowsetRow* row = FRowsetManager.GetRow(last, true, Forward, FRowsetManager.GetMaxReadAheadBuffers(), FoundChanges);
  if (FoundChanges) return false;
  TakeRow(row);
  FBOF = false;
  FEOF = true;
  ValidatePosition(Backward, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TZDBRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.GetLastNumber();
  if (last == 0) {
    SetEmpty();
    return false;
  }
  int32_t number = NewNumber;
  bool bof = false;
  bool eof = false;
  if (NewNumber < 1) {
    number = 1;
    bof = true;
  } else if (NewNumber > last) {
    number = last;
    eof = true;
  }
  // A move to a row just ahead of the current one in its direction is a step of a walk (an index walk
  // over rows that lie in its order, as an ordered result's do): past the cache as a walk's.
  const int32_t current = FRow->GetNumber();
  const bool step = (Direction == Forward || Direction == Backward) &&
                    IsRunStep(current, number, Direction == Forward, FRowsetManager.BufferSize());
  bool read = step && ReadPastCache(FRowsetManager, FRunReader, *FRow, *FRowValues, number, Direction, FoundChanges);
  if (FoundChanges) return false;
  if (!read) {
    // A cached row (a result's, read through its index) is taken where the look-up found it, instead
    // of being looked up again by the retrieval.
    TZDBRowsetRow* row = FRowsetManager.RetrieveCachedRow(number);
    if (row == nullptr) {
      const int32_t readAhead = GetReadAhead(number, Direction, FRowsetManager.GetMaxReadAheadBuffers());
      row = FRowsetManager.GetRow(number, readAhead > 1, Direction, readAhead, FoundChanges);
      if (FoundChanges) return false;
    }
    TakeRow(row);
  }
  FBOF = bof;
  FEOF = eof;
  return true;
}

bool TZDBRowsetNavigator::HoldsCachedRow() const {
  const int32_t number = FRow->GetNumber();
  if (number < 1 || FBOF || FEOF) return false;
  const auto* cached = static_cast<const TZDBRowsetRow*>(FRowsetManager.FindCachedBuffer(number));
  return cached != nullptr && cached->GetLoadFlag() && cached->GetNumber() == number &&
         cached->GetVersion() == FRow->GetVersion() && cached->GetUpdateCounter() == FRow->GetUpdateCounter();
}

int32_t TZDBRowsetNavigator::Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                    bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.GetLastNumber();
  if (last == 0) {
    SetEmpty();
    return 1;
  }
  const int32_t readAhead = FRowsetManager.GetMaxReadAheadBuffers();
  for (int32_t number = 1; number <= last; ++number) {
    TZDBRowsetRow* row = FRowsetManager.GetRow(number, true, Forward, readAhead, FoundChanges);
    if (FoundChanges) return 1;
    bool stop = false;
    if (row->GetStatus() == TZDBRowsetRow::StatusFree || !CheckRow(number, Forward, stop)) {
      FRowsetManager.PutRow(row);
      if (stop) break;
      continue;
    }
    int32_t compared = 1;
    try {
      TZDBRowsetRowValues& values = WorkValues(FSearchRowValues);
      TUnbind unbind{values};
      values.SetRow(row);
      compared = values.Compare(SearchValues, PartialLength, CaseInsensitive);
    } catch (...) {
      FRowsetManager.PutRow(row);
      throw;
    }
    if (compared == 0 || number == last) {
      TakeRow(row);
      FBOF = false;
      FEOF = compared != 0;
      if (compared == 0) return 0;
      break;
    }
    FRowsetManager.PutRow(row);
  }
  return 1;
}

// ---- changes ----

void TZDBRowsetNavigator::Insert(int32_t NewVersion, TZDBRowValues& NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter) {
  TZDBRowsetRow* row = FRowsetManager.GetNextFreeRow();
  try {
    NewNumber = row->GetNumber();
    row->SetVersion(NewVersion);
    row->IncUpdateCounter();
    NewUpdateCounter = row->GetUpdateCounter();
    if (row->GetStatus() == TZDBRowsetRow::StatusReused) {
      TZDBRowsetRowValues& values = WorkValues(FUpdateRowValues);
      TUnbind unbind{values};
      values.SetRow(row);
      // The new values are written into the deleted row's BLOB chains, which would be lost otherwise.
      NewValues.SetBlobBlockNumbers(values);
      values.Clear();
      row->SetStatus(TZDBRowsetRow::StatusLive);
      NewValues.SaveBlobStreams(NewVersion);
      values.Assign(NewValues);
    } else {
      // A new row has nothing of its own to read: the values' bytes go straight into its image, as
      // work values bound to it would copy them, without binding and resetting every column twice.
      NewValues.ClearBlobBlockNumbers();
      NewValues.SaveBlobStreams(NewVersion);
      TZDBRowValues::CopyValueBytes(NewValues, row->GetBufferStream());
    }
    row->SetModified(true);
    if (row->GetRowID() > FRowsetManager.LastRowID()) FRowsetManager.SetLastRowID(row->GetRowID());
    FRowsetManager.SetLastVersion(row->GetVersion());
    FRowsetManager.UpdateIdentityValues(NewValues);
    FRowsetManager.IncRowCount();
  } catch (...) {
    FRowsetManager.PutRow(row);
    throw;
  }
  FRowsetManager.PutRow(row);
}

void TZDBRowsetNavigator::Update(TZDBRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter) {
  TZDBRowsetRow* row = FRowsetManager.GetRow(ExistingNumber, false, 0, 0);
  try {
    // A free row holds no row any more: writing values into it would lose them.
    if (row->GetStatus() == TZDBRowsetRow::StatusFree) FRowsetManager.GetTableManager().RowDeletedError();
    row->IncUpdateCounter();
    ExistingUpdateCounter = row->GetUpdateCounter();
    ExistingValues.SaveBlobStreams(row->GetVersion());
    // Nothing of the stored row is read: the values' bytes replace its image's, as work values bound
    // to it would copy them.
    TZDBRowValues::CopyValueBytes(ExistingValues, row->GetBufferStream());
    row->SetModified(true);
  } catch (...) {
    FRowsetManager.PutRow(row);
    throw;
  }
  FRowsetManager.PutRow(row);
}

void TZDBRowsetNavigator::Delete(TZDBRowValues& /*ExistingValues*/, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  TZDBRowsetRow* row = FRowsetManager.GetRow(ExistingNumber, false, 0, 0);
  try {
    // Pushing a free row a second time would close the free chain into a loop.
    if (row->GetStatus() == TZDBRowsetRow::StatusFree) FRowsetManager.GetTableManager().RowDeletedError();
    row->SetStatus(TZDBRowsetRow::StatusFree);
    row->IncUpdateCounter();
    ExistingUpdateCounter = row->GetUpdateCounter();
    FRowsetManager.SetNextFreeRow(*row);
    FRowsetManager.DecRowCount();
  } catch (...) {
    FRowsetManager.PutRow(row);
    throw;
  }
  FRowsetManager.PutRow(row);
}

}  // namespace zdb
