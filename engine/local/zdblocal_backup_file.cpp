#include "engine/local/zdblocal_backup_file.h"

namespace zdb {

namespace {

// A field that would pass the header's end marks the header unreadable: the memory stream's own
// primitives would read zeros or short texts there instead.
struct THeaderUnreadable {};

class THeaderFields {
 public:
  explicit THeaderFields(TZDBMemoryStream& Header) : FHeader(Header) {}

  void Need(int64_t Count) const {
    if (Count < 0 || Count > FHeader.GetAvailable()) throw THeaderUnreadable();
  }
  int32_t Integer() {
    Need(4);
    return FHeader.ReadInteger();
  }
  uint32_t LongWord() {
    Need(4);
    return FHeader.ReadLongWord();
  }
  int64_t LargeInt() {
    Need(8);
    return FHeader.ReadLargeInt();
  }
  bool Boolean() {
    Need(1);
    return FHeader.ReadBoolean();
  }
  String Text() {
    const int64_t start = FHeader.GetPosition();
    const int32_t units = Integer();
    const int64_t unitSize = FHeader.GetCharacterSet() == TZDBMemoryStream::CharacterSetUnicode ? 2 : 1;
    if (units < 0) throw THeaderUnreadable();
    Need(units * unitSize);
    FHeader.SetPosition(start);
    String value;
    FHeader.ReadString(value);
    return value;
  }
  std::string Bytes(int32_t Count) {
    Need(Count);
    std::string value(static_cast<size_t>(Count), '\0');
    if (Count > 0 && FHeader.Read(value.data(), Count) != Count) throw THeaderUnreadable();
    return value;
  }

 private:
  TZDBMemoryStream& FHeader;
};

}  // namespace

void WriteBackupHeader(const TZDBBackupHeader& Source, TZDBMemoryStream& Header) {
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
    Header.WriteLargeInt(table.Offset);
    Header.WriteLargeInt(table.Size);
  }
}

TZDBBackupHeaderProblem ReadBackupHeader(TZDBStream& File, const TZDBDigest& SignatureDigest, int32_t CharacterSet,
                                         TZDBBackupHeader& Target) {
  File.Seek(0, soBeginning);
  int32_t length = 0;
  if (File.ReadInteger(length) != 4) return TZDBBackupHeaderProblem::Unreadable;
  // The header cannot be longer than the file that holds it.
  const int64_t fileSize = File.GetSize();
  if (length < TZDBDigest::DigestSize || length > fileSize - 4) return TZDBBackupHeaderProblem::Unreadable;
  TZDBMemoryStream header(CharacterSet);
  header.SetSize(length);
  header.SetPosition(0);
  if (header.LoadFromStream(File, length) != length) return TZDBBackupHeaderProblem::Unreadable;
  header.SetPosition(0);
  Target.Signature.Load(header);
  if (!Target.Signature.Compare(SignatureDigest)) return TZDBBackupHeaderProblem::Signature;
  try {
    THeaderFields read(header);
    Target.Description = read.Text();
    Target.DatabaseName = read.Text();
    Target.DatabasePath = read.Text();
    Target.TimeStamp = read.LargeInt();
    Target.User = read.Text();
    Target.Compression = read.Integer();
    Target.IncludesCatalog = read.Boolean();
    const int32_t catalogSize = read.Integer();
    Target.Catalog = read.Bytes(catalogSize);
    if (!Target.IncludesCatalog) Target.Catalog.clear();
    const int32_t tables = read.Integer();
    if (tables < 0 || tables > ZDB_BACKUP_MAX_TABLES) return TZDBBackupHeaderProblem::Unreadable;
    Target.Tables.clear();
    const int64_t sectionsStart = int64_t{4} + length;
    for (int32_t i = 0; i < tables; ++i) {
      TZDBBackupTableEntry entry;
      entry.Name = read.Text();
      entry.CheckSum = read.LongWord();
      entry.Offset = read.LargeInt();
      entry.Size = read.LargeInt();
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
