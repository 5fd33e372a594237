#pragma once
// Which moves of a walk over a rows file in physical order read from the runs read past the cache
// (TZDBRowsetRunReader): the rows navigator's own steps and those of a cursor over its visible rows.

#include <algorithm>
#include <cstdint>

namespace zdb {

// The bytes one run past the cache asks for: few enough to stay in the processor's caches while its
// rows are copied out, many enough that the read is a small part of the run's cost.
inline constexpr int32_t PastCacheRunBytes = 65536;

// Whether a move from row Current to row Number (Forward, else backward) is a step of a walk: to a
// row ahead in its direction, at most an eighth of a run away. The rows passed over are read with
// the run and left: a filter that keeps every fiftieth row of a large table read each kept row on
// its own, a read of the system and a buffer of the cache taken and given back apiece, where a run
// serves several.
inline bool IsRunStep(int32_t Current, int32_t Number, bool Forward, int32_t BufferSize) {
  if (Current <= 0) return false;
  const int64_t distance = Forward ? int64_t{Number} - Current : int64_t{Current} - Number;
  return distance >= 1 && distance * std::max(BufferSize, 1) <= PastCacheRunBytes / 8;
}

}  // namespace zdb
