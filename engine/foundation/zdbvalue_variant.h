#pragma once
// The host's variant, as the data-access components exchange it with values: a tagged value of one of
// a fixed set of kinds. Unassigned (vtEmpty) and Null are distinct kinds; the text kinds keep their
// own character form (wide and UTF-16 text as engine strings, one-byte text as code-page bytes) and a
// byte array stands for the host's variant array of bytes.
//
// A variant holding a number, a date or a Boolean owns no heap memory.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/foundation/zdbbase.h"

namespace zdb {

enum TZDBVariantType : int32_t {
  vtEmpty,          // unassigned
  vtNull,
  vtSmallInt,       // 16-bit signed
  vtInteger,        // 32-bit signed
  vtSingle,         // 32-bit float
  vtDouble,
  vtCurrency,
  vtDate,           // host date-time (days since 1899-12-30)
  vtWideString,     // the host's wide text
  vtError,          // an error code (no value conversion takes it)
  vtBoolean,
  vtShortInt,       // 8-bit signed
  vtByte,           // 8-bit unsigned
  vtWord,           // 16-bit unsigned
  vtLongWord,       // 32-bit unsigned
  vtInt64,
  vtUInt64,
  vtAnsiString,     // one-byte text
  vtUnicodeString,  // the host's UTF-16 text
  vtByteArray,      // variant array of bytes
};

class TZDBVariant {
 public:
  TZDBVariant() = default;

  static TZDBVariant Null() { return TZDBVariant(vtNull); }
  static TZDBVariant FromSmallInt(int16_t Value) { return Whole(vtSmallInt, Value); }
  static TZDBVariant FromInteger(int32_t Value) { return Whole(vtInteger, Value); }
  static TZDBVariant FromShortInt(int8_t Value) { return Whole(vtShortInt, Value); }
  static TZDBVariant FromByte(uint8_t Value) { return Whole(vtByte, Value); }
  static TZDBVariant FromWord(uint16_t Value) { return Whole(vtWord, Value); }
  static TZDBVariant FromLongWord(uint32_t Value) { return Whole(vtLongWord, Value); }
  static TZDBVariant FromInt64(int64_t Value) { return Whole(vtInt64, Value); }
  static TZDBVariant FromUInt64(uint64_t Value);
  static TZDBVariant FromError(int32_t Code) { return Whole(vtError, Code); }
  static TZDBVariant FromSingle(float Value) { return Real(vtSingle, Value); }
  static TZDBVariant FromDouble(double Value) { return Real(vtDouble, Value); }
  static TZDBVariant FromDate(TDateTime Value) { return Real(vtDate, Value); }
  static TZDBVariant FromCurrency(Currency Value) { return Whole(vtCurrency, Value.Raw); }
  static TZDBVariant FromBoolean(bool Value) { return Whole(vtBoolean, Value ? 1 : 0); }
  static TZDBVariant FromWideString(StringView Value);
  static TZDBVariant FromUnicodeString(StringView Value);
  static TZDBVariant FromAnsiString(std::string_view Value);
  static TZDBVariant FromBytes(std::span<const uint8_t> Value);

  TZDBVariantType GetType() const { return FType; }
  bool IsEmpty() const { return FType == vtEmpty; }
  bool IsNull() const { return FType == vtNull; }
  // Unassigned or Null.
  bool IsEmptyOrNull() const { return FType == vtEmpty || FType == vtNull; }

  // The payload of each kind; a reader of another kind gives 0, false or empty.
  // Whole numbers of every integer kind, the Boolean (1/0) and the error code.
  int64_t GetWhole() const { return FWhole; }
  uint64_t GetUInt64() const { return static_cast<uint64_t>(FWhole); }
  // vtSingle, vtDouble and vtDate.
  double GetReal() const { return FReal; }
  Currency GetCurrency() const { return FType == vtCurrency ? Currency::FromRaw(FWhole) : Currency{}; }
  bool GetBoolean() const { return FType == vtBoolean && FWhole != 0; }
  // vtWideString and vtUnicodeString.
  const String& GetText() const { return FText; }
  const AnsiString& GetAnsiText() const { return FAnsiText; }
  const TZDBBytes& GetBytes() const { return FBytes; }

  friend bool operator==(const TZDBVariant&, const TZDBVariant&) = default;

 private:
  explicit TZDBVariant(TZDBVariantType type) : FType(type) {}
  static TZDBVariant Whole(TZDBVariantType type, int64_t value) {
    TZDBVariant v(type);
    v.FWhole = value;
    return v;
  }
  static TZDBVariant Real(TZDBVariantType type, double value) {
    TZDBVariant v(type);
    v.FReal = value;
    return v;
  }

  TZDBVariantType FType = vtEmpty;
  int64_t FWhole = 0;
  double FReal = 0.0;
  String FText;
  AnsiString FAnsiText;
  TZDBBytes FBytes;
};

}  // namespace zdb
