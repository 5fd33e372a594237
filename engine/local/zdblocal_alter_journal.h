#pragma once
// The journal of an ALTER TABLE in progress, so that a process that dies in the middle of one leaves
// a table that the next open of the database puts back into one piece: the old definition with the
// old files, or the new definition with the new ones.
//
// Why it is needed: the statement swaps the table's files (the existing ones renamed to their backup
// copies, the rebuilt ones renamed into their place), then writes the catalog, then stamps the new
// structure checksum into the files it did not rebuild. Until the catalog is written, the table must
// come back with the backup copies; after it, the files it did not rebuild must get the new checksum.
// The catalog's checksum of the table tells the two apart: it is still the old one until the catalog
// is written. An alteration that rebuilds no file (a check constraint, an identity restart, a column's
// default) may leave the checksum as it was, so there the journal is written before the first write to
// the files, which are then only ever written in their headers, and a recovery stamps whichever
// checksum the catalog holds.
//
// File "<internal name of the table>.Alter" in the database's folder, little-endian, written whole
// under ".Alter.Tmp" and renamed into place, deleted when the statement ends either way:
//   offset  size  field
//   0       4     "ZALT" (5A 41 4C 54)
//   4       4     Int32   table ID
//   8       4     UInt32  structure checksum before the statement
//   12      4     UInt32  structure checksum of the new definition (0 while it is being rebuilt, and
//                         always 0 when no file is rebuilt)
//   16      1     UInt8   files replaced: bit 0 rows, 1 indexes, 2 BLOBs, 3 published updates
//   17      4     Int32   N, length of the new definition's internal name in UTF-16 units (0..255)
//   21      2N    the name, UTF-16LE (the files of the new definition, deleted by the recovery)
// Example: table 7, checksums 0x11111111 and 0x22222222, rows and indexes, name "T1":
//   5A 41 4C 54 07 00 00 00 11 11 11 11 22 22 22 22 03 02 00 00 00 54 00 31 00
// A file of another size or signature is no journal: the recovery deletes it and changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/foundation/zdbstring.h"

namespace zdb {

class TZDBFileManager;

struct TZDBAlterJournal {
  static constexpr uint8_t RowsFile = 1;
  static constexpr uint8_t IndexFile = 2;
  static constexpr uint8_t BlobFile = 4;
  static constexpr uint8_t UpdatesFile = 8;

  int32_t TableID = 0;
  uint32_t OldCheckSum = 0;
  uint32_t NewCheckSum = 0;
  uint8_t Files = 0;
  String NewInternalName;

  // The bytes of the journal file.
  std::vector<uint8_t> Encode() const;
  // The journal in Bytes; none when they are no journal.
  static std::optional<TZDBAlterJournal> Decode(const uint8_t* Bytes, size_t Size);

  // "<Folder><TableFileName>.Alter".
  static String FileName(const String& Folder, const String& TableFileName);
  // Writes the journal under FileName (through a temporary name, so that a reader finds the whole of
  // it or the one before).
  void Write(TZDBFileManager& Files, const String& FileName) const;
  // True when FileName or its temporary is there.
  static bool Exists(TZDBFileManager& Files, const String& FileName);
  // The journal in FileName, or in its temporary when FileName is missing (a write cut between its
  // delete and its rename); none when both are missing or hold no journal.
  static std::optional<TZDBAlterJournal> Read(TZDBFileManager& Files, const String& FileName);
  // Deletes FileName (and a temporary left beside it); nothing when they are missing.
  static void Remove(TZDBFileManager& Files, const String& FileName);
};

}  // namespace zdb
