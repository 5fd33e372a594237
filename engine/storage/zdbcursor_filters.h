#pragma once
// The index-bound filters of a local cursor and the layer that holds them.
//
// A range filter selects the rows whose key in one index lies between a start and an end key (both
// ends included; a key with fewer values than the index compares on the values it has). A sequence
// range filter selects the rows at index positions Start to End of one index. Each builds its own
// bitmap of physical row numbers from the index; the cursor ands the bitmaps of its layers into its
// filter bitmap.
//
// States of a filter: unprepared (no key lists) -> prepared for an index (key lists typed like that
// index's columns) -> active (its bitmap holds its rows). Changing the cursor's active index drops the
// prepared key lists; they are prepared again, for the new index, on the next use.
//
// A layer holds its range filter, its bound range filter (the key range that bounds index
// navigation), its expression-range filter (the key span of a sparse expression result), its
// sequence range and its expression filters (zdblocal_filter.h).

#include <cstdint>
#include <memory>

#include "engine/client/zdbcursor.h"
#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/storage/zdbindex_file_key.h"
#include "engine/storage/zdblocal_filter.h"

namespace zdb {

class TZDBIndexManager;

// The bitmap held in Slot, made empty when there is none yet.
inline TZDBSparseBitmap& LazyBitmap(std::unique_ptr<TZDBSparseBitmap>& Slot) {
  if (!Slot) Slot = std::make_unique<TZDBSparseBitmap>();
  return *Slot;
}

class TZDBRangeFilter : public TZDBFilter {
 public:
  TZDBRangeFilter() = default;
  ~TZDBRangeFilter() override;

  bool GetActive() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  int32_t GetIndexNumber() const { return FIndexNumber; }
  bool GetPrepared() const { return FStartKeyValues != nullptr; }
  TZDBContainedIndexKeyValues* GetStartKeyValues() const { return FStartKeyValues.get(); }
  TZDBContainedIndexKeyValues* GetEndKeyValues() const { return FEndKeyValues.get(); }
  // Made at first use: most range filters of a cursor (the bound and expression ranges, the range of a
  // cursor no one sets a range on) never select rows of their own.
  TZDBSparseBitmap& GetBitmap() { return LazyBitmap(FBitmap); }

  // Key lists of the index's layout (dropped first when prepared for another index).
  void Prepare(const TZDBIndexLayout& Layout, int32_t IndexNumber, int32_t CharacterSet);
  void Unprepare();
  // Inactive, its bitmap cleared.
  void Deactivate();
  // The bitmap of the rows between the two keys, BitCount rows wide; repeats the walk when the index
  // file changed under it.
  void Evaluate(TZDBIndexManager& Indexes, int32_t BitCount);
  // Whether Key lies between the two keys.
  bool KeyInRange(const TZDBValues& Key) const;

 private:
  bool FActive = false;
  int32_t FIndexNumber = -1;
  std::unique_ptr<TZDBContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TZDBContainedIndexKeyValues> FEndKeyValues;
  std::unique_ptr<TZDBSparseBitmap> FBitmap;
};

class TZDBSeqRangeFilter : public TZDBFilter {
 public:
  bool GetActive() const { return FActive; }
  int32_t GetIndexNumber() const { return FIndexNumber; }
  int32_t GetStartSeqNumber() const { return FStartSeqNumber; }
  int32_t GetEndSeqNumber() const { return FEndSeqNumber; }
  // Made at first use, as a range filter's.
  TZDBSparseBitmap& GetBitmap() { return LazyBitmap(FBitmap); }

  void Prepare(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber);
  void Deactivate();
  // The rows at index positions Start to End (counting from 1), BitCount rows wide; active afterwards.
  void Evaluate(TZDBIndexManager& Indexes, int32_t BitCount);

 private:
  bool FActive = false;
  int32_t FIndexNumber = -1;
  int32_t FStartSeqNumber = 0;
  int32_t FEndSeqNumber = 0;
  std::unique_ptr<TZDBSparseBitmap> FBitmap;
};

// One filter layer of a cursor.
struct TZDBCursorFilterLayer {
  int32_t ActiveIndex = -1;
  TZDBRangeFilter RangeFilter;
  TZDBRangeFilter BoundRangeFilter;
  // No selection of its own: the lowest and highest key of the active index among the rows that the
  // expression filters leave, when they leave few; it bounds index navigation (BuildFilters).
  TZDBRangeFilter ExprRangeFilter;
  // The index whose key span is instead the equality key of one of the layer's filters, taken from that
  // filter at each use (-1: none): a point query's span then costs no key lists of its own, and it goes
  // as soon as the filter's bitmap is no longer what its equality walk made.
  int32_t EqualitySpanIndex = -1;
  bool SeqRange = false;
  TZDBSeqRangeFilter SeqRangeFilter;
  // The filters query execution adds (AddQueryFilter), then the expression filters of CreateFilter
  // (both made with the layer by the cursor).
  std::unique_ptr<TZDBLocalFilters> QueryFilters;
  std::unique_ptr<TZDBLocalFilters> UserFilters;
};

}  // namespace zdb
