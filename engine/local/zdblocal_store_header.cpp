#include "engine/local/zdblocal_store_header.h"

#include <string>

#include "engine/foundation/zdberror.h"

namespace zdb {

namespace {

// Reads the header's fields and refuses, as an invalid header, any read that would pass its end:
// the memory stream's own primitives read past the end as zeros or as short texts.
class THeaderReader {
 public:
  THeaderReader(TZDBMemoryStream& Header, StringView InvalidText) : FHeader(Header), FInvalidText(InvalidText) {}

  [[noreturn]] void Invalid() const { throw EZDBAbortException(String(FInvalidText)); }
  void Need(int64_t Count) const {
    if (Count < 0 || Count > FHeader.GetAvailable()) Invalid();
  }
  int32_t Integer() {
    Need(4);
    return FHeader.ReadInteger();
  }
  int64_t LargeInt() {
    Need(8);
    return FHeader.ReadLargeInt();
  }
  bool Boolean() {
    Need(1);
    return FHeader.ReadBoolean();
  }
  Currency CurrencyValue() {
    Need(8);
    return FHeader.ReadCurrency();
  }
  String Text() {
    const int64_t start = FHeader.GetPosition();
    const int32_t units = Integer();
    const int64_t unitSize = FHeader.GetCharacterSet() == TZDBMemoryStream::CharacterSetUnicode ? 2 : 1;
    if (units < 0) Invalid();
    Need(units * unitSize);
    FHeader.SetPosition(start);
    String value;
    FHeader.ReadString(value);
    return value;
  }
  void Skip(int64_t Count) {
    Need(Count);
    FHeader.SetPosition(FHeader.GetPosition() + Count);
  }
  int32_t TableCount() {
    const int32_t count = Integer();
    if (count < 0 || count > ZDB_STORE_HEADER_MAX_TABLES) Invalid();
    return count;
  }

 private:
  TZDBMemoryStream& FHeader;
  StringView FInvalidText;
};

String TableText(const String& Name, int64_t Number) { return Name + u'\t' + FromUtf8(std::to_string(Number)); }

}  // namespace

namespace {

// The fields every header starts with, after the digest.
void ReadCommonFields(THeaderReader& Read, String& Description, String& DatabaseName, String& DatabasePath,
                      int64_t& CreatedOn, String& CreatedBy, int32_t& Compression) {
  Description = Read.Text();
  DatabaseName = Read.Text();
  DatabasePath = Read.Text();
  CreatedOn = Read.LargeInt();
  CreatedBy = Read.Text();
  Compression = Read.Integer();
}

// Reads the length and loads the header into Header; false when the file cannot hold what it claims.
bool LoadHeader(TZDBStream& Stream, TZDBMemoryStream& Header) {
  Stream.Seek(0, soBeginning);
  int32_t length = 0;
  if (Stream.ReadInteger(length) != 4) return false;
  // The header cannot be longer than the file that holds it.
  if (length < TZDBDigest::DigestSize || length > Stream.GetSize() - 4) return false;
  Header.SetSize(length);
  Header.SetPosition(0);
  if (Header.LoadFromStream(Stream, length) != length) return false;
  Header.SetPosition(0);
  return true;
}

}  // namespace

void ReadStoreFileHeader(TZDBStream& Stream, int32_t FileType, const TZDBDigest& SignatureDigest,
                         int32_t CharacterSet, TZDBStoreFile& Entry) {
  const bool backup = FileType == ZDB_STORE_FILE_BACKUP;
  const StringView invalidText = backup ? StringView(u"Invalid backup file") : StringView(u"Invalid update file");
  if (!backup) {
    // One reader for update files: the listing shows what LOAD UPDATES would read.
    TZDBUpdateFileHeader header;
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
  if (!LoadHeader(Stream, header)) throw EZDBAbortException(String(invalidText));
  THeaderReader read(header, invalidText);

  TZDBDigest signature;
  signature.Load(header);
  if (!signature.Compare(SignatureDigest)) read.Invalid();

  Entry.FileType = FileType;
  ReadCommonFields(read, Entry.Description, Entry.DatabaseName, Entry.DatabasePath, Entry.CreatedOn, Entry.CreatedBy,
                   Entry.CompressionLevel);
  Entry.IncludesCatalog = read.Boolean();
  int64_t catalogSize = read.Integer();
  if (Entry.IncludesCatalog) {
    if (catalogSize < 8) read.Invalid();
    Entry.CatalogVersion = read.CurrencyValue();
    catalogSize -= 8;
  }
  read.Skip(catalogSize);
  const int32_t tables = read.TableCount();
  Entry.SetNumTables(tables);
  for (int32_t i = 0; i < tables; ++i) {
    const String name = read.Text();
    read.Skip(4);
    read.Skip(8);
    Entry.Tables[static_cast<size_t>(i)] = TableText(name, read.LargeInt());
  }
}

bool WriteUpdateFileHeader(TZDBStream& Stream, const TZDBDigest& SignatureDigest, int32_t CharacterSet,
                           const TZDBUpdateFileHeader& Header) {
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
  const int32_t length = static_cast<int32_t>(header.GetSize());
  if (Stream.WriteInteger(length) != 4) return false;
  return header.SaveToStream(Stream, length) == length;
}

TZDBUpdateHeaderCheck ReadUpdateFileHeader(TZDBStream& Stream, const TZDBDigest& SignatureDigest,
                                           int32_t CharacterSet, TZDBUpdateFileHeader& Header) {
  TZDBMemoryStream header(CharacterSet);
  if (!LoadHeader(Stream, header)) return TZDBUpdateHeaderCheck::Unreadable;
  TZDBDigest signature;
  signature.Load(header);
  if (!signature.Compare(SignatureDigest)) return TZDBUpdateHeaderCheck::WrongSignature;
  THeaderReader read(header, u"");
  try {
    ReadCommonFields(read, Header.Description, Header.DatabaseName, Header.DatabasePath, Header.TimeStamp,
                     Header.User, Header.Compression);
    const int32_t tables = read.TableCount();
    Header.Tables.clear();
    Header.Tables.reserve(static_cast<size_t>(tables));
    for (int32_t i = 0; i < tables; ++i) {
      TZDBUpdateFileTable table;
      table.Name = read.Text();
      table.Offset = read.LargeInt();
      table.Size = read.LargeInt();
      Header.Tables.push_back(std::move(table));
    }
  } catch (const EZDBAbortException&) {
    return TZDBUpdateHeaderCheck::Unreadable;
  }
  return TZDBUpdateHeaderCheck::Valid;
}

bool CheckUpdateFileSection(TZDBStream& Stream, int64_t HeaderEnd, int64_t Offset, int64_t Size) {
  const int64_t fileSize = Stream.GetSize();
  if (Size < 0 || Offset < HeaderEnd || Offset > fileSize || Size > fileSize - Offset) return false;
  const int64_t end = Offset + Size;
  int64_t at = Offset;
  while (at < end) {
    if (end - at < 4) return false;
    Stream.Seek(at, soBeginning);
    int32_t recordSize = 0;
    if (Stream.ReadInteger(recordSize) != 4 || recordSize < 0) return false;
    if (recordSize > end - at - 4) return false;
    at += 4 + int64_t{recordSize};
  }
  return true;
}

}  // namespace zdb
