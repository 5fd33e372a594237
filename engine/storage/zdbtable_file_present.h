#pragma once
// The last buffer of a table file that can be read: one that lies whole in the file or waits in the
// cache or among the parked appends. A file cut short keeps its header's count while it is only verified (a repair sets the
// count), so the checks walk the buffers up to this number and no further.

#include <cstdint>

#include "engine/storage/zdbtable_file.h"

namespace zdb {

inline int32_t LastPresentNumber(const TZDBTableFileManager& File) {
  int32_t last = File.GetLastNumber();
  if (File.GetFileStream() == nullptr) return last;
  const int64_t region = File.AvailableHeaderSize();
  const int64_t size = File.GetFileStream()->GetSize();
  const int64_t whole = size > region ? (size - region) / File.BufferSize() : 0;
  while (last > whole && File.FindCachedBuffer(last) == nullptr && !File.GetParked(last)) --last;
  return last;
}

}  // namespace zdb
