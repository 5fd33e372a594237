// The stream form and the record-buffer forms of TZDBValue.
//
// ---- Stream form (Save / Load): every persistent and wire format that carries values uses it --------
// Little-endian, written with the memory-stream primitives; it carries no type: the reader holds a value
// of the same data type, sub-type, character set and code page (parameters write the type in front).
//
//   part       bytes                 content
//   ---------  --------------------  ---------------------------------------------------------------
//   NULL flag  1                     01 when NULL, 00 otherwise
//   content    by type, absent when the value is NULL or of type 0:
//     VarChar, Char, GUID            4-byte count, then the characters: UTF-16LE code units in a
//                                    Unicode stream, bytes of the value's code page in an ANSI stream
//                                    (a fixed Char with its padding blanks)
//     VarByte, Byte, GUID            4-byte count, then the bytes
//     BLOB, CLOB                     4-byte signed count of content bytes, then the content as stored
//                                    (a CLOB's characters in the value's character set, no char count)
//     Boolean                        1 byte, 01 or 00
//     SmallInt                       2 bytes signed
//     Integer, Date, Time, YM int.   4 bytes signed
//     BigInt, Timestamp, DT int.     8 bytes signed
//     Float                          8 bytes IEEE 754 double
//     Decimal                        8 bytes signed, the value x 10000
//
// Worked examples: a NULL Integer is 01; the Integer 1 is 00 01 00 00 00; a Unicode VarChar holding
// "ab" is 00 02 00 00 00 61 00 62 00; an empty BLOB is 00 00 00 00 00.
// Reading never takes more than the stream holds: a count beyond the stream's end takes what is left.
//
// ---- Record-buffer form (SaveRaw / LoadRaw): one field's slot in a row or host record buffer -------
//
//   type                   engine form (HostFormat false)          host form, where it differs
//   ---------------------  --------------------------------------  ------------------------------------
//   character, ANSI        the n stored bytes, then one 00         same
//   character, Unicode     the n stored UTF-16 units, then 00 00   same
//   VarByte                2-byte unsigned count, then the bytes   same
//   Byte, GUID (bytes)     the bytes                               same
//   BLOB, CLOB             nothing (large objects travel apart)    same
//   Boolean                1 byte, 01 or 00                        2 bytes, FF FF or 00 00
//   SmallInt               2 bytes                                 same
//   Integer, Date, Time,   4 bytes                                 same
//     YM interval
//   BigInt, DT interval    8 bytes                                 same
//   Float                  8-byte double                           same
//   Decimal                8-byte scaled integer                   34-byte BCD record (zdbvalue_bcd.h),
//                                                                  precision 32, the value's scale
//   Timestamp              8-byte integer milliseconds             8-byte double of the milliseconds
//
// A slot holds the declared length (GetDeclaredLength): characters plus the terminator, or the bytes
// plus the VarByte count. Content longer than the declared length (a value that keeps over-long content
// when truncation errors are off) is cut to it in the slot, and LoadRaw reads no further than it: the
// terminator scan stops after the declared characters and a VarByte count is bounded by it. An empty
// VarByte writes its zero count, so a reused slot never shows the bytes of an earlier row.
// Example: a Unicode VarChar(5) holding "ab" fills 61 00 62 00 00 00 of its 12-byte slot.

#include <cmath>
#include <cstring>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/foundation/zdbvalue_bcd.h"
#include "engine/foundation/zdbvalue_numbers.h"

namespace zdb {

namespace {

int32_t Bounded(int32_t count, int32_t declared) { return declared > 0 && count > declared ? declared : count; }

template <class T>
T ReadAt(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
void WriteAt(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// The next count bytes of Stream (no more than it holds), and Stream moved past them.
std::span<const uint8_t> TakeFrom(TZDBMemoryStream& Stream, int64_t count) {
  const int32_t available = Stream.GetAvailable();
  if (count > available) count = available;
  if (count <= 0) return {};
  const uint8_t* start = Stream.GetMemory() + Stream.GetPosition();
  Stream.Seek(count, soCurrent);
  return std::span<const uint8_t>(start, static_cast<size_t>(count));
}

}  // namespace

// ---- stream form -------------------------------------------------------------------------------------

void TZDBValue::Save(TZDBMemoryStream& Stream) const {
  if (FDirectFixed != nullptr && FDataType >= DataTypeBoolean && FDataType <= DataTypeLast) {
    // A fixed-width value whose storage is published: its stored little-endian bytes are its form.
    const bool isNull = *FDirectNull;
    Stream.WriteBoolean(isNull);
    if (isNull) return;
    switch (FDataType) {
      case DataTypeBoolean:
        Stream.WriteBoolean(FDirectFixed[0] != 0);
        return;
      case DataTypeSmallInt:
        Stream.WriteSmallInt(ReadAt<int16_t>(FDirectFixed));
        return;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval:
        Stream.WriteInteger(ReadAt<int32_t>(FDirectFixed));
        return;
      default:  // BigInt, Float, Decimal, Timestamp, day-time interval: 8 bytes
        Stream.WriteLargeInt(ReadAt<int64_t>(FDirectFixed));
        return;
    }
  }
  const bool isNull = GetNull();
  Stream.WriteBoolean(isNull);
  if (isNull) return;
  switch (FDataType) {
    case DataTypeCharacter: {
      int32_t n = 0;
      if (Stream.GetCharacterSet() == FCharacterSet && FCharacterSet == CharacterSetUnicode) {
        const Char* text = GetRawUnicodeBuffer(n);
        Stream.WriteInteger(n);
        if (n > 0) Stream.Write(text, n * 2);
      } else if (Stream.GetCharacterSet() == FCharacterSet && FCharacterSet == CharacterSetAnsi) {
        // The stored bytes are already text of the value's code page.
        const char* text = GetRawAnsiBuffer(n);
        Stream.WriteInteger(n);
        if (n > 0) Stream.Write(text, n);
      } else {
        GetRawString(FString1);
        Stream.WriteString(FString1, 0, FCodePage, false);
      }
      break;
    }
    case DataTypeByte:
    case DataTypeLargeObject: {
      int32_t n = 0;
      const uint8_t* bytes = GetRawBytesBuffer(n);
      if (bytes == nullptr) n = 0;
      Stream.WriteInteger(n);
      if (n > 0) Stream.Write(bytes, n);
      break;
    }
    case DataTypeBoolean:
      Stream.WriteBoolean(GetRawBoolean());
      break;
    case DataTypeSmallInt:
      Stream.WriteSmallInt(GetRawSmallInt());
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      Stream.WriteInteger(GetRawInteger());
      break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
      Stream.WriteLargeInt(GetRawLargeInt());
      break;
    case DataTypeFloat:
      Stream.WriteDouble(GetRawDouble());
      break;
    case DataTypeDecimal:
      Stream.WriteCurrency(GetRawCurrency());
      break;
    default:
      break;
  }
}

void TZDBValue::Load(TZDBMemoryStream& Stream) {
  const bool isNull = Stream.ReadBoolean();
  SetNull(isNull);
  if (isNull) return;
  switch (FDataType) {
    case DataTypeCharacter:
      if (Stream.GetCharacterSet() == FCharacterSet && FCharacterSet == CharacterSetUnicode) {
        const std::span<const uint8_t> bytes = TakeFrom(Stream, int64_t{Stream.ReadInteger()} * 2);
        if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(Char) == 0) {
          SetRawUnicodeString(StringView(reinterpret_cast<const Char*>(bytes.data()), bytes.size() / 2));
        } else {
          FString1.resize(bytes.size() / 2);
          if (!FString1.empty()) std::memcpy(FString1.data(), bytes.data(), FString1.size() * 2);
          SetRawUnicodeString(FString1);
        }
      } else if (Stream.GetCharacterSet() == FCharacterSet && FCharacterSet == CharacterSetAnsi) {
        const std::span<const uint8_t> bytes = TakeFrom(Stream, Stream.ReadInteger());
        SetRawAnsiString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else {
        Stream.ReadString(FString1, false, FCodePage);
        SetRawString(FString1);
      }
      break;
    case DataTypeByte:
      SetRawBytes(TakeFrom(Stream, Stream.ReadInteger()));
      break;
    case DataTypeLargeObject: {
      int32_t n = Stream.ReadInteger();
      if (n > Stream.GetAvailable()) n = Stream.GetAvailable();
      if (n > 0) {
        SetRawStream(&Stream, n);
      } else {
        SetRawStream(nullptr, n);
      }
      break;
    }
    case DataTypeBoolean:
      SetRawBoolean(Stream.ReadBoolean());
      break;
    case DataTypeSmallInt:
      SetRawSmallInt(Stream.ReadSmallInt());
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      SetRawInteger(Stream.ReadInteger());
      break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
      SetRawLargeInt(Stream.ReadLargeInt());
      break;
    case DataTypeFloat:
      SetRawDouble(Stream.ReadDouble());
      break;
    case DataTypeDecimal:
      SetRoundedCurrency(Stream.ReadCurrency());
      break;
    default:
      break;
  }
}

// ---- record-buffer form ------------------------------------------------------------------------------

bool TZDBValue::SaveRaw(void* Buffer, bool HostFormat) const {
  const bool isNull = GetNull();
  if (Buffer == nullptr || isNull) return !isNull;
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  switch (FDataType) {
    case DataTypeCharacter: {
      int32_t n = 0;
      if (FCharacterSet == CharacterSetAnsi) {
        const char* text = GetRawAnsiBuffer(n);
        n = text ? Bounded(n, GetDeclaredLength()) : 0;
        if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
        out[n] = 0;
      } else if (FCharacterSet == CharacterSetUnicode) {
        const Char* text = GetRawUnicodeBuffer(n);
        n = text ? Bounded(n, GetDeclaredLength()) : 0;
        if (n > 0) std::memcpy(out, text, static_cast<size_t>(n) * 2);
        WriteAt<uint16_t>(out + static_cast<size_t>(n) * 2, 0);
      }
      break;
    }
    case DataTypeByte: {
      int32_t n = 0;
      const uint8_t* bytes = GetRawBytesBuffer(n);
      n = bytes ? Bounded(n, GetDeclaredLength()) : 0;
      if (FSubType == SubTypeVarying) {
        if (n > 0xFFFF) n = 0xFFFF;
        WriteAt<uint16_t>(out, static_cast<uint16_t>(n));
        out += 2;
      }
      if (n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
      break;
    }
    case DataTypeBoolean:
      if (HostFormat) {
        WriteAt<int16_t>(out, GetRawBoolean() ? -1 : 0);
      } else {
        out[0] = GetRawBoolean() ? 1 : 0;
      }
      break;
    case DataTypeSmallInt:
      WriteAt(out, GetRawSmallInt());
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      WriteAt(out, GetRawInteger());
      break;
    case DataTypeBigInt:
    case DataTypeDayTimeInterval:
      WriteAt(out, GetRawLargeInt());
      break;
    case DataTypeFloat:
      WriteAt(out, GetRawDouble());
      break;
    case DataTypeDecimal:
      if (HostFormat) {
        TZDBBcd bcd;
        CurrToBcd(GetRawCurrency(), bcd, 32, FScale);
        std::memcpy(out, &bcd, sizeof(bcd));
      } else {
        WriteAt(out, GetRawCurrency().Raw);
      }
      break;
    case DataTypeTimestamp:
      if (HostFormat) {
        WriteAt(out, static_cast<double>(GetRawLargeInt()));
      } else {
        WriteAt(out, GetRawLargeInt());
      }
      break;
    default:
      break;
  }
  return true;
}

void TZDBValue::LoadRaw(const void* Buffer, bool HostFormat) {
  SetNull(Buffer == nullptr);
  if (Buffer == nullptr) return;
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  switch (FDataType) {
    case DataTypeCharacter: {
      const int32_t declared = GetDeclaredLength();
      if (FCharacterSet == CharacterSetAnsi) {
        const char* text = reinterpret_cast<const char*>(in);
        const size_t n = declared > 0 ? strnlen(text, static_cast<size_t>(declared)) : std::strlen(text);
        SetRawAnsiString(std::string_view(text, n));
      } else if (FCharacterSet == CharacterSetUnicode) {
        size_t n = 0;
        while ((declared <= 0 || n < static_cast<size_t>(declared)) && ReadAt<uint16_t>(in + n * 2) != 0) ++n;
        if (reinterpret_cast<uintptr_t>(in) % alignof(Char) == 0) {
          SetRawUnicodeString(StringView(reinterpret_cast<const Char*>(in), n));
        } else {
          FString1.resize(n);
          if (n > 0) std::memcpy(FString1.data(), in, n * 2);
          SetRawUnicodeString(FString1);
        }
      }
      break;
    }
    case DataTypeByte:
      if (FSubType == SubTypeVarying) {
        const int32_t n = Bounded(ReadAt<uint16_t>(in), GetDeclaredLength());
        SetRawBytes(std::span<const uint8_t>(in + 2, static_cast<size_t>(n)));
      } else {
        const int32_t n = GetLength();
        SetRawBytes(std::span<const uint8_t>(in, static_cast<size_t>(n > 0 ? n : 0)));
      }
      break;
    case DataTypeBoolean:
      SetRawBoolean(HostFormat ? ReadAt<int16_t>(in) != 0 : in[0] != 0);
      break;
    case DataTypeSmallInt:
      SetRawSmallInt(ReadAt<int16_t>(in));
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      SetRawInteger(ReadAt<int32_t>(in));
      break;
    case DataTypeBigInt:
    case DataTypeDayTimeInterval:
      SetRawLargeInt(ReadAt<int64_t>(in));
      break;
    case DataTypeFloat:
      SetRawDouble(ReadAt<double>(in));
      break;
    case DataTypeDecimal: {
      Currency c;
      if (HostFormat) {
        TZDBBcd bcd;
        std::memcpy(&bcd, in, sizeof(bcd));
        if (!BcdToCurr(bcd, c)) ConversionError(StringView(), true);
      } else {
        c = Currency::FromRaw(ReadAt<int64_t>(in));
      }
      SetRoundedCurrency(c);
      break;
    }
    case DataTypeTimestamp:
      if (HostFormat) {
        int64_t ms = 0;
        if (!detail::TruncToInt64(ReadAt<double>(in), ms)) ConversionError(StringView(), true);
        SetRawLargeInt(ms);
      } else {
        SetRawLargeInt(ReadAt<int64_t>(in));
      }
      break;
    default:
      break;
  }
}

}  // namespace zdb
