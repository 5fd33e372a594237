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

void ReadStoreFileHeader(TZDBStream& Stream, int32_t FileType, const TZDBDigest& SignatureDigest,
                         int32_t CharacterSet, TZDBStoreFile& Entry) {
  const bool backup = FileType == ZDB_STORE_FILE_BACKUP;
  const StringView invalidText = backup ? StringView(u"Invalid backup file") : StringView(u"Invalid update file");
  Stream.Seek(0, soBeginning);
  int32_t length = 0;
  if (Stream.ReadInteger(length) != 4) throw EZDBAbortException(String(invalidText));
  // The header cannot be longer than the file that holds it.
  if (length < TZDBDigest::DigestSize || length > Stream.GetSize() - 4) throw EZDBAbortException(String(invalidText));

  TZDBMemoryStream header(CharacterSet);
  header.SetSize(length);
  header.SetPosition(0);
  if (header.LoadFromStream(Stream, length) != length) throw EZDBAbortException(String(invalidText));
  header.SetPosition(0);
  THeaderReader read(header, invalidText);

  TZDBDigest signature;
  signature.Load(header);
  if (!signature.Compare(SignatureDigest)) read.Invalid();

  Entry.FileType = FileType;
  Entry.Description = read.Text();
  Entry.DatabaseName = read.Text();
  Entry.DatabasePath = read.Text();
  Entry.CreatedOn = read.LargeInt();
  Entry.CreatedBy = read.Text();
  Entry.CompressionLevel = read.Integer();
  if (backup) {
    Entry.IncludesCatalog = read.Boolean();
    int64_t catalogSize = read.Integer();
    if (Entry.IncludesCatalog) {
      if (catalogSize < 8) read.Invalid();
      Entry.CatalogVersion = read.CurrencyValue();
      catalogSize -= 8;
    }
    read.Skip(catalogSize);
  }
  const int32_t tables = read.TableCount();
  Entry.SetNumTables(tables);
  for (int32_t i = 0; i < tables; ++i) {
    const String name = read.Text();
    if (backup) read.Skip(4);
    read.Skip(8);
    Entry.Tables[static_cast<size_t>(i)] = TableText(name, read.LargeInt());
  }
}

}  // namespace zdb
