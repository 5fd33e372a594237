/*
 * Turns the process's memory map into a list of ranges and answers read checks from it. The
 * builder walks the mapped regions once and fills the holes between them; the look-up picks one
 * entry, and SafeRead, when given a snapshot, asks it before trying the copy.
 */
#include "report/qeltools_saferead.h"

#include <algorithm>
#include <limits>

#include "platform/procmemory.h"

namespace qel {

namespace {

uint8_t AccessKind(unsigned access) {
  if (access & platform::maRead) return daReadable;
  if (access & platform::maExecute) return daExecuteOnly;
  return daNotReadable;
}

// Drops empty ranges, so callers may pass a hole of zero length. Merging matters to
// SnapshotAccess, which accepts a range only when a single entry holds it.
void Append(TDATryRead& Snapshot, uintptr_t Begin, uintptr_t End, uint8_t Access) {
  if (Begin >= End) return;
  auto& e = Snapshot.Entries;
  if (!e.empty() && e.back().Access == Access && e.back().End == Begin) {
    e.back().End = End;
    return;
  }
  e.push_back({Begin, End, Access});
}

}  // namespace

std::unique_ptr<TDATryRead> StartSafeReadSnapshot() {
  auto snapshot = std::make_unique<TDATryRead>();
  uintptr_t at = 0;
  for (const platform::MemoryRegion& r : platform::MappedRegions()) {
    // Everything below at is already covered: a region ending there adds nothing, and one that
    // begins lower is clipped.
    if (r.end <= at) continue;
    Append(*snapshot, at, std::max(at, r.begin), daNotReadable);
    at = std::max(at, r.begin);
    Append(*snapshot, at, r.end, AccessKind(r.access));
    at = r.end;
  }
  Append(*snapshot, at, std::numeric_limits<uintptr_t>::max(), daNotReadable);
  snapshot->Entries.shrink_to_fit();
  return snapshot;
}

void EndSafeReadSnapshot(std::unique_ptr<TDATryRead>& Snapshot) { Snapshot.reset(); }

uint8_t SnapshotAccess(const TDATryRead& Snapshot, const void* Address, size_t Count) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(Address);
  const uintptr_t n = Count == 0 ? 1 : Count;
  if (a + n < a) return daNotReadable;
  const auto& e = Snapshot.Entries;
  // The last entry whose Begin is at or below the address.
  auto it = std::upper_bound(e.begin(), e.end(), a, [](uintptr_t v, const TDATryReadEntry& x) { return v < x.Begin; });
  if (it == e.begin()) return daNotReadable;
  --it;
  // The first test keeps End - a from wrapping. In an entry 0x1000 to 0x2000, 8 bytes at 0x1FFC
  // fail because only 4 remain.
  if (a - it->Begin > it->End - it->Begin || it->End - a < n) return daNotReadable;
  return it->Access;
}

bool SafeRead(const void* Source, void* Destination, size_t Count, const TDATryRead* Snapshot) {
  if (Snapshot != nullptr && SnapshotAccess(*Snapshot, Source, Count) != daReadable) return false;
  return platform::ReadOwnMemory(Source, Destination, Count);
}

bool IsBadReadRange(const void* Address, size_t Count) { return !platform::IsReadable(Address, Count); }

}  // namespace qel
