#include "engine/storage/zdbcursor_filters.h"

#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"

namespace zdb {

// ---- TZDBRangeFilter ------------------------------------------------------------------------------------

TZDBRangeFilter::~TZDBRangeFilter() = default;

void TZDBRangeFilter::Prepare(const TZDBIndexLayout& Layout, int32_t IndexNumber, int32_t CharacterSet) {
  if (GetPrepared() && FIndexNumber == IndexNumber) return;
  FStartKeyValues = std::make_unique<TZDBContainedIndexKeyValues>(Layout, CharacterSet);
  FEndKeyValues = std::make_unique<TZDBContainedIndexKeyValues>(Layout, CharacterSet);
  FIndexNumber = IndexNumber;
}

void TZDBRangeFilter::Unprepare() {
  FStartKeyValues.reset();
  FEndKeyValues.reset();
}

void TZDBRangeFilter::Deactivate() {
  FActive = false;
  FBitmap.ClearBits();
}

bool TZDBRangeFilter::KeyInRange(const TZDBValues& Key) const {
  if (!GetPrepared()) return true;
  if (FStartKeyValues->GetCount() > 0 && FStartKeyValues->Compare(Key, 0, false) > 0) return false;
  if (FEndKeyValues->GetCount() > 0 && FEndKeyValues->Compare(Key, 0, false) < 0) return false;
  return true;
}

void TZDBRangeFilter::Evaluate(TZDBIndexManager& Indexes, int32_t BitCount) {
  bool changes = false;
  do {
    FBitmap.ClearBits();
    FBitmap.SetBitCount(BitCount);
    if (!GetPrepared() || FIndexNumber < 0 || FIndexNumber >= Indexes.GetIndexCount()) return;
    // A plain navigator of its own: the cursor's navigators keep their positions.
    TZDBIndexNavigator walk(Indexes, FIndexNumber);
    changes = false;
    bool on;
    if (FStartKeyValues->GetCount() > 0) {
      walk.Search(*FStartKeyValues, 0, false, changes);
      on = !changes && walk.GetRowNumber() > 0 && !(walk.GetBoF() && walk.GetEoF());
    } else {
      on = walk.First(changes) || (!changes && walk.GetRowNumber() > 0 && !walk.GetEoF());
    }
    while (on && !changes) {
      const TZDBIndexKey& key = walk.GetKey();
      if (FEndKeyValues->GetCount() > 0 && FEndKeyValues->Compare(key, 0, false) < 0) break;
      const int32_t number = walk.GetRowNumber();
      if (KeyInRange(key) && number >= 1 && number <= BitCount) FBitmap.SetBit(number);
      on = walk.Next(changes);
    }
  } while (changes);
}

// ---- TZDBSeqRangeFilter ---------------------------------------------------------------------------------

void TZDBSeqRangeFilter::Prepare(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber) {
  FIndexNumber = IndexNumber;
  FStartSeqNumber = StartSeqNumber;
  FEndSeqNumber = EndSeqNumber;
}

void TZDBSeqRangeFilter::Deactivate() {
  FActive = false;
  FBitmap.ClearBits();
}

void TZDBSeqRangeFilter::Evaluate(TZDBIndexManager& Indexes, int32_t BitCount) {
  bool changes = false;
  do {
    FBitmap.ClearBits();
    FBitmap.SetBitCount(BitCount);
    FActive = true;
    if (FIndexNumber < 0 || FIndexNumber >= Indexes.GetIndexCount()) return;
    const int32_t start = FStartSeqNumber < 1 ? 1 : FStartSeqNumber;
    if (FEndSeqNumber < start) return;
    TZDBIndexNavigator walk(Indexes, FIndexNumber);
    changes = false;
    walk.GotoSequenceNumber(start, changes);
    if (changes) continue;
    // Past the last key GotoSequenceNumber lands on the last key: no position qualifies.
    if (walk.GetRowNumber() < 1 || start > walk.GetRowCount()) return;
    for (int32_t position = start; position <= FEndSeqNumber && !changes; ++position) {
      const int32_t number = walk.GetRowNumber();
      if (number >= 1 && number <= BitCount) FBitmap.SetBit(number);
      if (position == FEndSeqNumber || !walk.Next(changes)) break;
    }
  } while (changes);
}

}  // namespace zdb
