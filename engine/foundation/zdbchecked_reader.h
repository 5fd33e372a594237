#pragma once
// Checked reads of a message body held in a memory stream: a field that the bytes left cannot hold
// goes to Fail, which raises the reader's own error, never a zero or a short text. Counts read from
// the body are checked against the bytes present before anything is allocated. The client's reply
// reader and the server's request reader differ only in that error and in how a loaded object's
// failure is passed on.

#include <cstdint>
#include <limits>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBCheckedReader {
 public:
  TZDBCheckedReader(const TZDBCheckedReader&) = delete;
  TZDBCheckedReader& operator=(const TZDBCheckedReader&) = delete;

  TZDBMemoryStream& GetStream() const { return FStream; }
  int64_t GetRemaining() const { return FStream.GetSize() - FStream.GetPosition(); }
  // Fails unless Count bytes are left.
  void Need(int64_t Count) const {
    if (Count < 0 || FStream.GetPosition() < 0 || GetRemaining() < Count) Fail();
  }

  bool ReadBoolean() {
    Need(1);
    return FStream.ReadBoolean();
  }
  uint8_t ReadByte() {
    Need(1);
    return FStream.ReadByte();
  }
  int32_t ReadInteger() {
    Need(4);
    return FStream.ReadInteger();
  }
  uint32_t ReadLongWord() {
    Need(4);
    return FStream.ReadLongWord();
  }
  int64_t ReadLargeInt() {
    Need(8);
    return FStream.ReadLargeInt();
  }
  double ReadDouble() {
    Need(8);
    return FStream.ReadDouble();
  }
  Currency ReadCurrency() {
    Need(8);
    return FStream.ReadCurrency();
  }
  // The count that starts the next string, without consuming anything; -1 when no count is there.
  int32_t PeekStringLength() const {
    if (GetRemaining() < 4) return -1;
    const int64_t position = FStream.GetPosition();
    const int32_t count = FStream.ReadInteger();
    FStream.SetPosition(position);
    return count;
  }
  // The count prefix is checked against the bytes left (and, when MaxLength >= 0, against it).
  String ReadString(int32_t MaxLength = -1) {
    const int32_t count = PeekStringLength();
    if (count < 0 || (MaxLength >= 0 && count > MaxLength)) Fail();
    const int64_t unitSize = FStream.GetCharacterSet() == TZDBMemoryStream::CharacterSetUnicode ? 2 : 1;
    Need(4 + int64_t{count} * unitSize);
    String value;
    FStream.ReadString(value);
    return value;
  }
  // A byte count from the body: 0 <= Count <= min(Limit, bytes left), else Fail.
  int32_t ReadByteCount(int32_t Limit = std::numeric_limits<int32_t>::max()) {
    const int32_t count = ReadInteger();
    if (count < 0 || count > Limit || count > GetRemaining()) Fail();
    return count;
  }

 protected:
  explicit TZDBCheckedReader(TZDBMemoryStream& Stream) : FStream(Stream) {}
  ~TZDBCheckedReader() = default;

  // Raises the reader's error for a body that does not hold what it says it holds.
  [[noreturn]] virtual void Fail() const = 0;

 private:
  TZDBMemoryStream& FStream;
};

}  // namespace zdb
