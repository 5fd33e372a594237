/*
 * Reads and writes the header at the front of backup and update files and checks the data sections
 * that an update file's tables point to. The header is loaded into memory whole, its signature is
 * compared, and only then are its fields taken in a fixed order. Listing a file reports a bad
 * header by exception, while reading an update file answers with a result code; the listing uses
 * that same reader for update files. The update writer and reader must agree on field order, so
 * they have to change together.
 */
#include "engine/local/zdblocal_store_header.h"

#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_file_header.h"

namespace zdb {

namespace {

using localheader::ReadCommonFields;
using localheader::THeaderFields;
using localheader::THeaderUnreadable;

// Name and number share one string, split by a tab: Orders and 1200 give Orders, a tab, then 1200.
String TableText(const String& Name, int64_t Number) { return Name + u'\t' + FromUtf8(std::to_string(Number)); }

}  // namespace

void ReadStoreFileHeader(TZDBStream& Stream, int32_t FileType, const TZDBDigest& SignatureDigest,
                         int32_t CharacterSet, TZDBStoreFile& Entry) {
  const bool backup = FileType == ZDB_STORE_FILE_BACKUP;
  const StringView invalidText = backup ? StringView(u"Invalid backup file") : StringView(u"Invalid update file");
  if (!backup) {
    // One reader for update files: the listing shows what LOAD UPDATES would read.
    TZDBUpdateFileHeader header;
    // An unreadable header and a wrong signature end in the same exception here; only direct
    // callers of the reader can tell them apart.
    if (ReadUpdateFileHeader(Stream, SignatureDigest, CharacterSet, header) != TZDBUpdateHeaderCheck::Valid) {
      throw EZDBAbortException(String(invalidText));
    }
    Entry.FileType = FileType;
    Entry.Description = header.Description;
    Entry.DatabaseName = header.DatabaseName;
    Entry.DatabasePath = header.DatabasePath;
    Entry.CreatedOn = header.TimeStamp;
    Entry.CreatedBy = header.User;
    Entry.CompressionLevel = header.Compression;
    Entry.SetNumTables(static_cast<int32_t>(header.Tables.size()));
    for (size_t i = 0; i < header.Tables.size(); ++i) {
      Entry.Tables[i] = TableText(header.Tables[i].Name, header.Tables[i].Size);
    }
    return;
  }

  TZDBMemoryStream header(CharacterSet);
  if (!localheader::LoadHeader(Stream, header)) throw EZDBAbortException(String(invalidText));
  TZDBDigest signature;
  signature.Load(header);
  if (!signature.Compare(SignatureDigest)) throw EZDBAbortException(String(invalidText));

  try {
    THeaderFields read(header);
    Entry.FileType = FileType;
    ReadCommonFields(read, Entry.Description, Entry.DatabaseName, Entry.DatabasePath, Entry.CreatedOn,
                     Entry.CreatedBy, Entry.CompressionLevel);
    Entry.IncludesCatalog = read.Boolean();
    int64_t catalogSize = read.Integer();
    if (Entry.IncludesCatalog) {
      if (catalogSize < 8) throw THeaderUnreadable();
      Entry.CatalogVersion = read.CurrencyValue();
      // The version just read counts as part of the catalog: with a size of 100, 8 bytes are used
      // and 92 remain to skip. A size below 8 could not hold it and is refused above.
      catalogSize -= 8;
    }
    read.Skip(catalogSize);
    const int32_t tables = read.TableCount(ZDB_STORE_HEADER_MAX_TABLES);
    Entry.SetNumTables(tables);
    for (int32_t i = 0; i < tables; ++i) {
      const String name = read.Text();
      // These 12 bytes are not shown in the listing but must be passed over to reach the number
      // that is.
      read.Skip(4);
      read.Skip(8);
      Entry.Tables[static_cast<size_t>(i)] = TableText(name, read.LargeInt());
    }
  } catch (const THeaderUnreadable&) {
    throw EZDBAbortException(String(invalidText));
  }
}

bool WriteUpdateFileHeader(TZDBStream& Stream, const TZDBDigest& SignatureDigest, int32_t CharacterSet,
                           const TZDBUpdateFileHeader& Header) {
  // Built in memory first, because the length is written ahead of the content and is known only at
  // the end.
  TZDBMemoryStream header(CharacterSet);
  SignatureDigest.Save(header);
  header.WriteString(Header.Description);
  header.WriteString(Header.DatabaseName);
  header.WriteString(Header.DatabasePath);
  header.WriteLargeInt(Header.TimeStamp);
  header.WriteString(Header.User);
  header.WriteInteger(Header.Compression);
  header.WriteInteger(static_cast<int32_t>(Header.Tables.size()));
  for (const TZDBUpdateFileTable& table : Header.Tables) {
    header.WriteString(table.Name);
    header.WriteLargeInt(table.Offset);
    header.WriteLargeInt(table.Size);
  }
  // Does not count the four bytes of the length itself.
  const int32_t length = static_cast<int32_t>(header.GetSize());
  if (Stream.WriteInteger(length) != 4) return false;
  return header.SaveToStream(Stream, length) == length;
}

TZDBUpdateHeaderCheck ReadUpdateFileHeader(TZDBStream& Stream, const TZDBDigest& SignatureDigest,
                                           int32_t CharacterSet, TZDBUpdateFileHeader& Header) {
  TZDBMemoryStream header(CharacterSet);
  if (!localheader::LoadHeader(Stream, header)) return TZDBUpdateHeaderCheck::Unreadable;
  TZDBDigest signature;
  signature.Load(header);
  if (!signature.Compare(SignatureDigest)) return TZDBUpdateHeaderCheck::WrongSignature;
  try {
    THeaderFields read(header);
    ReadCommonFields(read, Header.Description, Header.DatabaseName, Header.DatabasePath, Header.TimeStamp,
                     Header.User, Header.Compression);
    const int32_t tables = read.TableCount(ZDB_STORE_HEADER_MAX_TABLES);
    // Drops tables left from an earlier read when the caller reuses Header.
    Header.Tables.clear();
    Header.Tables.reserve(static_cast<size_t>(tables));
    for (int32_t i = 0; i < tables; ++i) {
      TZDBUpdateFileTable table;
      table.Name = read.Text();
      table.Offset = read.LargeInt();
      table.Size = read.LargeInt();
      Header.Tables.push_back(std::move(table));
    }
  } catch (const THeaderUnreadable&) {
    // Header may be partly filled by now, so its fields count only when the answer is Valid.
    return TZDBUpdateHeaderCheck::Unreadable;
  }
  return TZDBUpdateHeaderCheck::Valid;
}

bool CheckUpdateFileSection(TZDBStream& Stream, int64_t HeaderEnd, int64_t Offset, int64_t Size) {
  const int64_t fileSize = Stream.GetSize();
  // Compares Size with the room left after Offset, because adding the two first could overflow on
  // a damaged header.
  if (Size < 0 || Offset < HeaderEnd || Offset > fileSize || Size > fileSize - Offset) return false;
  const int64_t end = Offset + Size;
  int64_t at = Offset;
  // Each record is a four-byte length followed by that many bytes. For Offset 100 and Size 20, two
  // records of length 6 lead from 100 to 110 to 120 and pass; a second length of 7 exceeds the 6
  // bytes left and fails. A Size of 0 passes without reading.
  while (at < end) {
    if (end - at < 4) return false;
    Stream.Seek(at, soBeginning);
    int32_t recordSize = 0;
    if (Stream.ReadInteger(recordSize) != 4 || recordSize < 0) return false;
    if (recordSize > end - at - 4) return false;
    // Moves on by at least 4 even for an empty record, so the loop ends.
    at += 4 + int64_t{recordSize};
  }
  return true;
}

}  // namespace zdb
