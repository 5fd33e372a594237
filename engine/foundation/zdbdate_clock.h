#pragma once
// The conversion behind the clocks of zdbdate.h, for a moment given rather than read.

#include <cstdint>

namespace zdb {

// The timestamp of a moment given in milliseconds since 1970-01-01 00:00 UTC, in local time or in
// UTC: what CurrentTimestamp gives at that moment. The calendar fields of the last second converted
// on the thread are kept for the calls within the same second.
int64_t TimestampOfUnixTime(int64_t UnixMs, bool UTC);

}  // namespace zdb
