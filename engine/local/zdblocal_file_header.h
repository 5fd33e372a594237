#pragma once
// The leading length and the fields of a backup or update file's header, as the readers of both take
// them apart. Every read is checked against the header's end: the memory stream's own primitives
// would read zeros or short texts past it instead.

#include <cstdint>
#include <string>

#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb::localheader {

// A field that would pass the header's end, or a count no header of ours holds.
struct THeaderUnreadable {};

// Reads the length at the start of File and loads that many bytes into Header, positioned at its
// start; false when the file cannot hold what it claims.
inline bool LoadHeader(TZDBStream& File, TZDBMemoryStream& Header) {
  File.Seek(0, soBeginning);
  int32_t length = 0;
  if (File.ReadInteger(length) != 4) return false;
  // The header cannot be longer than the file that holds it.
  if (length < TZDBDigest::DigestSize || length > File.GetSize() - 4) return false;
  Header.SetSize(length);
  Header.SetPosition(0);
  if (Header.LoadFromStream(File, length) != length) return false;
  Header.SetPosition(0);
  return true;
}

// Reads the header's fields; throws THeaderUnreadable rather than pass its end.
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
  Currency CurrencyValue() {
    Need(8);
    return FHeader.ReadCurrency();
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
  void Skip(int64_t Count) {
    Need(Count);
    FHeader.SetPosition(FHeader.GetPosition() + Count);
  }
  // A table count between 0 and Max.
  int32_t TableCount(int32_t Max) {
    const int32_t count = Integer();
    if (count < 0 || count > Max) throw THeaderUnreadable();
    return count;
  }

 private:
  TZDBMemoryStream& FHeader;
};

// The fields every header starts with, after the digest.
inline void ReadCommonFields(THeaderFields& Read, String& Description, String& DatabaseName, String& DatabasePath,
                             int64_t& CreatedOn, String& CreatedBy, int32_t& Compression) {
  Description = Read.Text();
  DatabaseName = Read.Text();
  DatabasePath = Read.Text();
  CreatedOn = Read.LargeInt();
  CreatedBy = Read.Text();
  Compression = Read.Integer();
}

}  // namespace zdb::localheader
