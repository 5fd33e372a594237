#pragma once
// The list of a file store's files and its stream form, which a server sends in its answer to the
// "List Store Files" request (401).
//
// Stream form (the memory-stream primitives: little-endian, strings as a 4-byte count of units then
// the units, UTF-16LE in a Unicode stream):
//
//   Integer  entry count
//   per entry:
//     Integer  FileType: 0 plain file, 1 backup file, 2 update file (FIXED values); then by type
//     String   Name
//     type 0:  LargeInt CreatedOn, LargeInt Size, LargeInt ModifiedOn
//     type 1:  String DatabaseName, String DatabasePath, LargeInt CreatedOn, String CreatedBy,
//              Integer CompressionLevel, LargeInt Size, LargeInt ModifiedOn, Boolean IncludesCatalog,
//              Currency CatalogVersion, Integer NumTables, NumTables x String table name
//     type 2:  as type 1 without IncludesCatalog and CatalogVersion
//     other:   nothing more
//   Description is not part of the stream.
//
// Worked example, one plain file "a" (Unicode), created 1, 5 bytes, modified 2:
//   01 00 00 00 | 00 00 00 00 | 01 00 00 00 61 00 | 01 00.. (8) | 05 00.. (8) | 02 00.. (8)
//
// Load refuses a stream that ends before the list does, or whose counts cannot fit in the bytes that
// follow, with 1306; the list is then unchanged.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

class TZDBMemoryStream;

inline constexpr int32_t ZDB_STORE_FILE_PLAIN = 0;
inline constexpr int32_t ZDB_STORE_FILE_BACKUP = 1;
inline constexpr int32_t ZDB_STORE_FILE_UPDATE = 2;

// One entry of a store's file list. Timestamps are engine timestamps (milliseconds).
class TZDBStoreFile {
 public:
  int32_t FileType = ZDB_STORE_FILE_PLAIN;
  String Name;
  String Description;
  String DatabaseName;
  String DatabasePath;
  int64_t CreatedOn = 0;
  String CreatedBy;
  int32_t CompressionLevel = 0;
  int64_t Size = 0;
  int64_t ModifiedOn = 0;
  bool IncludesCatalog = false;
  Currency CatalogVersion;
  TZDBStringsArray Tables;

  int32_t GetNumTables() const { return static_cast<int32_t>(Tables.size()); }
  // Resizes Tables (new names empty); a negative count gives none.
  void SetNumTables(int32_t Value);
  void Assign(const TZDBStoreFile& FromFile);

  void Save(TZDBMemoryStream& Stream) const;
  // Raises 1306 when the stream ends before the entry does.
  void Load(TZDBMemoryStream& Stream);
};

// Owns its entries.
class TZDBStoreFilesList {
 public:
  static constexpr int32_t CapacityStep = 64;

  int32_t GetNumStoreFiles() const { return static_cast<int32_t>(FStoreFiles.size()); }
  const TZDBStoreFile& GetStoreFile(int32_t Index) const { return *FStoreFiles.at(static_cast<size_t>(Index)); }
  TZDBStoreFile& GetStoreFile(int32_t Index) { return *FStoreFiles.at(static_cast<size_t>(Index)); }
  // Grows to the next multiple of CapacityStep entries.
  int32_t GetCapacity() const { return static_cast<int32_t>(FStoreFiles.capacity()); }

  // Appends Value and takes it.
  void AddStoreFile(std::unique_ptr<TZDBStoreFile> Value);
  void Clear() { FStoreFiles.clear(); }
  // Replaces the entries with copies of those of FromFilesList.
  void Assign(const TZDBStoreFilesList& FromFilesList);

  void Save(TZDBMemoryStream& Stream) const;
  // Replaces the entries with those of the stream; on a refusal (1306) the list keeps its entries.
  void Load(TZDBMemoryStream& Stream);

 private:
  std::vector<std::unique_ptr<TZDBStoreFile>> FStoreFiles;
};

}  // namespace zdb
