#pragma once
// Shared by the debug-information fuzz targets: a valid, empty object for a reader to fill, look-ups
// over what a reader produced, and the packed-form round trip that must hold for any tables.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "report/qeldebug.h"

namespace debugfuzz {

// Made once: an empty map beside a module that is not loaded gives a valid object without tables.
inline const qel::TMapFile& EmptyMap(bool CodeOnly) {
  static std::unique_ptr<qel::TMapFile> maps[2];
  std::unique_ptr<qel::TMapFile>& map = maps[CodeOnly ? 1 : 0];
  if (!map) {
    char pattern[] = "/tmp/qeldebug-fuzz-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::ofstream(folder + "/empty.map").flush();
    map = std::make_unique<qel::TMapFile>(true, std::string_view(), qel::Utf8ToWideStr(folder + "/empty.exe"), 0,
                                          CodeOnly, false);
    unlink((folder + "/empty.map").c_str());
    rmdir(folder.c_str());
    if (!map->IsValid()) std::abort();
  }
  return *map;
}

inline void Probe(const qel::TMapFile& M, const uint8_t* Data, size_t Size) {
  for (size_t i = 0; i + 4 <= Size && i < 64; i += 4) {
    uintptr_t a = Data[i] | (Data[i + 1] << 8) | (Data[i + 2] << 16) | (static_cast<uintptr_t>(Data[i + 3]) << 24);
    uintptr_t next = 0;
    const int32_t line = M.FindLine(a, next);
    const qel::TMfPublic p = M.FindPublic(a);
    if (p.IsValid && p.Address > a) std::abort();
    const qel::TMfSegment s = M.FindSegment(true, a);
    if (s.IsValid && (a < s.StartAddress || a - s.StartAddress >= s.Length)) std::abort();
    if (line > 0 && !s.IsValid) std::abort();
    (void)M.FindPublic(true, s.Unit_, p.Name, false);
  }
}

inline bool SameTables(const qel::TMapFile& A, const qel::TMapFile& B) {
  if (A.SegmentCount() != B.SegmentCount() || A.PublicCount() != B.PublicCount() || A.LineCount() != B.LineCount() ||
      A.EntryPoint() != B.EntryPoint())
    return false;
  for (int32_t i = 0; i < A.SegmentCount(); ++i) {
    const qel::TMfSegment a = A.FindSegment(i), b = B.FindSegment(i);
    if (a.StartAddress != b.StartAddress || a.Length != b.Length || a.Unit_ != b.Unit_) return false;
  }
  for (int32_t i = 0; i < A.PublicCount(); ++i) {
    const qel::TMfPublic a = A.FindPublic(i), b = B.FindPublic(i);
    if (a.Address != b.Address || a.Name != b.Name) return false;
  }
  for (int32_t i = 0; i < A.LineCount(); ++i)
    if (A.LineAt(i)->Line != B.LineAt(i)->Line || A.LineAt(i)->Address != B.LineAt(i)->Address) return false;
  return true;
}

// Whatever tables a reader made, the packed form written from them reads back, and writing that
// again gives the same tables (the first write may cut long names and wide addresses).
inline void RoundTrip(const qel::TMapFile& M) {
  const std::string packed = M.Export(true, false, false);
  if (!M.IsValid()) return;
  if (packed.empty()) std::abort();
  const qel::TMapFile once(true, packed, qel::WStr(), 0, true, false);
  if (!once.IsValid()) std::abort();
  const qel::TMapFile twice(true, once.Export(false, false, false), qel::WStr(), 0, true, false);
  if (!twice.IsValid() || !SameTables(once, twice)) std::abort();
}

}  // namespace debugfuzz
