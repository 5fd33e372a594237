#pragma once
// The headers of backup and update files as a store listing reads them.
//
// File form (little-endian; strings as a 4-byte count of units then the units, UTF-16LE in a Unicode
// engine, code-page bytes in an ANSI one):
//
//   offset 0   Integer   L, the length of the header that follows
//   offset 4   L bytes   the header:
//     16 bytes  MD5 digest of the engine signature
//     String    Description
//     String    DatabaseName
//     String    DatabasePath
//     LargeInt  CreatedOn (engine timestamp)
//     String    CreatedBy
//     Integer   CompressionLevel
//   backup files go on with:
//     Boolean   IncludesCatalog
//     Integer   C, the size of the catalog that follows
//     C bytes   the catalog; with IncludesCatalog its first 8 bytes are its version (Currency)
//     Integer   NumTables (0 ... 4096)
//     per table: String name, Integer (skipped), LargeInt (skipped), LargeInt size
//   update files go on with:
//     Integer   NumTables (0 ... 4096)
//     per table, in table ID order: String name, LargeInt offset (absolute position of the table's
//     first record), LargeInt size (byte length of the table's section)
//   after the header of an update file, each table's section: records, each a 4-byte size then that
//   many bytes (the table's record form, compressed at the header's level when it is above 0).
//
// Each table's listed text is its name, a tab and the last number in decimal.
//
// Worked example (Unicode), a backup "d" of database "DB" at path "", created 5 by "u", level 6, no
// catalog, no table: 4-byte L, the 16 digest bytes, 00000000 (Description ""), 02000000 4400 4200,
// 00000000, 0500000000000000, 01000000 7500, 06000000, 00, 00000000, 00000000.

#include <cstdint>
#include <vector>

#include "engine/client/zdbstorefiles.h"
#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

// Tables a backup or update file may list; a header that claims more is not one of ours.
inline constexpr int32_t ZDB_STORE_HEADER_MAX_TABLES = 4096;

// Reads the header of a backup (FileType 1) or update (FileType 2) file from the start of Stream and
// fills Entry's header fields (FileType, Description, database, creation, compression, catalog and
// tables; Name, Size and the times are the caller's). A header that is short, whose counts do not
// fit in it, that lists too many tables or that was written under another signature raises the
// abort exception "Invalid backup file" or "Invalid update file"; Entry is then partly filled.
// Nothing is allocated beyond what Stream actually holds.
void ReadStoreFileHeader(TZDBStream& Stream, int32_t FileType, const TZDBDigest& SignatureDigest,
                         int32_t CharacterSet, TZDBStoreFile& Entry);

// ---- update files as SAVE and LOAD UPDATES write and read them ----

struct TZDBUpdateFileTable {
  String Name;
  int64_t Offset = 0;
  int64_t Size = 0;
};

struct TZDBUpdateFileHeader {
  String Description;
  String DatabaseName;
  // Empty for a system database.
  String DatabasePath;
  // Engine time stamp of the moment the save began.
  int64_t TimeStamp = 0;
  String User;
  int32_t Compression = 6;
  std::vector<TZDBUpdateFileTable> Tables;
};

// Writes the length and the header at the stream's position; false when the stream took fewer bytes.
// The header's length depends only on its texts and table count, so a rewrite with the final offsets
// and sizes covers exactly the bytes of the first write.
bool WriteUpdateFileHeader(TZDBStream& Stream, const TZDBDigest& SignatureDigest, int32_t CharacterSet,
                           const TZDBUpdateFileHeader& Header);

enum class TZDBUpdateHeaderCheck { Valid, Unreadable, WrongSignature };

// Reads the length and the header from the start of Stream. Unreadable: the file is shorter than the
// header claims, a field passes the header's end, or more than 4096 tables are listed. The sections
// themselves are not looked at (see CheckUpdateFileSection). Stream is left after the header.
TZDBUpdateHeaderCheck ReadUpdateFileHeader(TZDBStream& Stream, const TZDBDigest& SignatureDigest,
                                           int32_t CharacterSet, TZDBUpdateFileHeader& Header);

// Whether the section [Offset, Offset + Size) lies after the header and inside the file, and its
// records' sizes chain from its start to exactly its end: a cut or overwritten file fails here before
// any record is applied. Reads only the 4-byte sizes; Stream's position is left anywhere.
bool CheckUpdateFileSection(TZDBStream& Stream, int64_t HeaderEnd, int64_t Offset, int64_t Size);

}  // namespace zdb
