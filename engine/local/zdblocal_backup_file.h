#pragma once
// The container of a backup file: its header and table directory, as BACKUP DATABASE writes them and
// RESTORE DATABASE reads them back. The table sections that follow are the table managers' (see
// engine/storage/zdbtable_backup.cpp).
//
// File form (FIXED; little-endian; a string is a signed 32-bit count of characters followed by the
// characters, UTF-16LE in a Unicode engine, one code-page byte each in an ANSI one):
//
//   offset 0              Integer   HeaderSize, the byte count of the header that follows
//   offset 4              header:
//     16 bytes  MD5 digest of the engine signature
//     String    Description
//     String    DatabaseName
//     String    DatabasePath (empty for a system database)
//     LargeInt  TimeStamp (engine time stamp, local time, of the start of the backup)
//     String    User
//     Integer   Compression (level of the table sections)
//     Boolean   IncludesCatalog (1 byte)
//     Integer   CatalogSize (0 without a catalog)
//     CatalogSize bytes: the catalog's stream form, which starts with its version (8 bytes)
//     Integer   TableCount (0 ... 4096)
//     per table, in table ID order: String name, LongWord structure checksum, LargeInt offset of the
//               table's section in the file, LargeInt total size of the table's files at backup time
//   offset 4 + HeaderSize  the table sections, each at its directory offset
//
// Worked example (Unicode): database "DB", path "", no description, time stamp 5, user "u",
// compression 6, no catalog, no table gives HeaderSize 59 and then the 16 digest bytes, 00000000,
// 02000000 4400 4200, 00000000, 0500000000000000, 01000000 7500, 06000000, 00, 00000000, 00000000.
//
// The size of a table is what its files took (it weighs progress and tells whether a table has
// anything to restore), not the length of its section.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

// Directory entries a backup file may hold; a header that claims more is not one of ours.
inline constexpr int32_t ZDB_BACKUP_MAX_TABLES = 4096;

struct TZDBBackupTableEntry {
  String Name;
  uint32_t CheckSum = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

struct TZDBBackupHeader {
  TZDBDigest Signature;
  String Description;
  String DatabaseName;
  String DatabasePath;
  int64_t TimeStamp = 0;
  String User;
  int32_t Compression = 0;
  bool IncludesCatalog = false;
  // The catalog's stream form; empty without a catalog.
  std::string Catalog;
  std::vector<TZDBBackupTableEntry> Tables;
};

// Why a header was refused.
enum class TZDBBackupHeaderProblem {
  None,
  // The header size or a field does not fit the bytes there are, or a count or offset is impossible.
  Unreadable,
  // Written under another engine signature.
  Signature,
};

// The header (without the leading HeaderSize) into Header, a memory stream of the engine's character
// set, from its start; the stream's size is the header's size.
void WriteBackupHeader(const TZDBBackupHeader& Source, TZDBMemoryStream& Header);

// HeaderSize and the header at the start of File (positioned anywhere). Every offset of the directory
// must lie between the end of the header and the end of the file. Nothing is allocated beyond what
// File holds. On a problem Target is partly filled. CharacterSet: the engine's.
TZDBBackupHeaderProblem ReadBackupHeader(TZDBStream& File, const TZDBDigest& SignatureDigest, int32_t CharacterSet,
                                         TZDBBackupHeader& Target);

}  // namespace zdb
