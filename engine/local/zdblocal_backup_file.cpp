/*
 * Converts a backup header between its struct and the bytes at the front of a backup file. The
 * writer and the reader handle the fields in the same order, so a change to one needs the same
 * change in the other. The reader checks the signature before it interprets any other field, and
 * reports a bad header as a result value instead of letting the field reader's exception out.
 */
#include "engine/local/zdblocal_backup_file.h"

#include "engine/local/zdblocal_file_header.h"

namespace zdb {

using localheader::THeaderFields;
using localheader::THeaderUnreadable;

void WriteBackupHeader(const TZDBBackupHeader& Source, TZDBMemoryStream& Header) {
  // Whatever an earlier use left in the stream would count as part of the header, whose size is
  // taken from the stream.
  Header.SetSize(0);
  Header.SetPosition(0);
  Source.Signature.Save(Header);
  Header.WriteString(Source.Description);
  Header.WriteString(Source.DatabaseName);
  Header.WriteString(Source.DatabasePath);
  Header.WriteLargeInt(Source.TimeStamp);
  Header.WriteString(Source.User);
  Header.WriteInteger(Source.Compression);
  Header.WriteBoolean(Source.IncludesCatalog);
  Header.WriteInteger(static_cast<int32_t>(Source.Catalog.size()));
  if (!Source.Catalog.empty()) Header.Write(Source.Catalog.data(), static_cast<int32_t>(Source.Catalog.size()));
  Header.WriteInteger(static_cast<int32_t>(Source.Tables.size()));
  for (const TZDBBackupTableEntry& table : Source.Tables) {
    Header.WriteString(table.Name);
    Header.WriteLongWord(table.CheckSum);
    // Offset and size have a fixed width, so other values here leave the header's length
    // unchanged.
    Header.WriteLargeInt(table.Offset);
    Header.WriteLargeInt(table.Size);
  }
}

TZDBBackupHeaderProblem ReadBackupHeader(TZDBStream& File, const TZDBDigest& SignatureDigest, int32_t CharacterSet,
                                         TZDBBackupHeader& Target) {
  TZDBMemoryStream header(CharacterSet);
  if (!localheader::LoadHeader(File, header)) return TZDBBackupHeaderProblem::Unreadable;
  Target.Signature.Load(header);
  if (!Target.Signature.Compare(SignatureDigest)) return TZDBBackupHeaderProblem::Signature;
  try {
    THeaderFields read(header);
    localheader::ReadCommonFields(read, Target.Description, Target.DatabaseName, Target.DatabasePath,
                                  Target.TimeStamp, Target.User, Target.Compression);
    Target.IncludesCatalog = read.Boolean();
    const int32_t catalogSize = read.Integer();
    // Read even when the flag says there is no catalog, so that the table count is taken from the
    // right place; the bytes are dropped afterwards.
    Target.Catalog = read.Bytes(catalogSize);
    if (!Target.IncludesCatalog) Target.Catalog.clear();
    const int32_t tables = read.TableCount(ZDB_BACKUP_MAX_TABLES);
    Target.Tables.clear();
    const int64_t fileSize = File.GetSize();
    const int64_t sectionsStart = int64_t{4} + header.GetSize();
    for (int32_t i = 0; i < tables; ++i) {
      TZDBBackupTableEntry entry;
      entry.Name = read.Text();
      entry.CheckSum = read.LongWord();
      entry.Offset = read.LargeInt();
      entry.Size = read.LargeInt();
      // With a header of 100 bytes the sections start at 104, so offset 103 is refused and 104
      // accepted. An offset equal to the file size also passes.
      if (entry.Offset < sectionsStart || entry.Offset > fileSize || entry.Size < 0) {
        return TZDBBackupHeaderProblem::Unreadable;
      }
      Target.Tables.push_back(std::move(entry));
    }
  } catch (const THeaderUnreadable&) {
    return TZDBBackupHeaderProblem::Unreadable;
  }
  return TZDBBackupHeaderProblem::None;
}

}  // namespace zdb
