#pragma once
// Rows of a session's lock listing and of its page-cache statistics. The session owns the rows it
// lists; callers build, read and free a list within one step.

#include <cstdint>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring.h"

namespace zdb {

// A row lock's LockType; the other values are those of TZDBLockType.
inline constexpr int32_t ZDB_ROW_LOCK_TYPE = 6;

class TZDBLock {
 public:
  String DatabaseName;
  // The locked entry (for a row lock: its table).
  String ObjectName;
  // The entry's type name with every word capitalized ("Table", "Temporary Table").
  String ObjectType;
  // 1 shared, 2 exclusive, 3 read, 4 write, 5 transaction, 6 row lock.
  int32_t LockType = 0;
  // The row number of a row lock; otherwise 0.
  int32_t Number = 0;
};

class TZDBStatistics {
 public:
  String DatabaseName;
  String TableName;
  // The table file's buffer kind, every word capitalized ("Row", "Index Page").
  String BufferManagerName;
  // The cache's capacity in buffers times the buffer size, in bytes.
  int32_t MaxBufferSize = 0;
  // The buffers in the cache now times the buffer size, in bytes.
  int32_t CurrentBufferSize = 0;
  int64_t Hits = 0;
  int64_t Misses = 0;
  // Hits / (Hits + Misses) to two decimals; 0 without any retrieval.
  Currency HitRatio;
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
};

// Hits / (Hits + Misses): first to four decimals (to the nearest), then to two (halves away from
// zero); 0 when both are 0.
Currency CacheHitRatio(int64_t Hits, int64_t Misses);

}  // namespace zdb
