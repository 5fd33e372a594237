#pragma once
// The two storage strategies of TZDBValue.
//
// TZDBContainedValue owns its content and enforces the declared length of character and byte values.
// Parameters, variables, expression constants, cast results and index-key copies are contained values.
//
//   Storage by type ("character" = a UTF-16 code unit in a Unicode value, a code-page byte in an ANSI
//   value); character, byte and large-object content lives in the value's memory stream:
//     Char, GUID (character)       exactly Length characters, blank-padded
//     VarChar                      4-byte signed count n, then n characters
//     Byte, GUID (bytes)           exactly Length bytes, zero-padded
//     VarByte                      4-byte signed count n, then n bytes
//     BLOB                         the content bytes, nothing else
//     CLOB                         the text's characters, nothing else
//   A varying value reserves its declared length's bytes plus 8. The stream only grows while content is
//   stored, so a value assigned again and again (a parameter, a loop variable) does not reallocate.
//   Fixed-width types (Boolean to the intervals, 1 to 8 bytes) live in a small buffer inside the value:
//   setting, reading and comparing them never touches the heap.
//
//   Truncation: a Char is cut or padded silently. A VarChar or VarByte of a value that uses its defined
//   length (GetUseDefinedLength: parameter values) raises the truncation error for content longer than
//   the declared length (trailing blanks of text do not count) while RaiseTruncationErrors is set;
//   otherwise text is cut to the declared length and bytes are kept whole. A raised error has stored
//   nothing. A stored count is never trusted beyond the bytes that the stream holds.
//
// TZDBReferenceValue owns no content: each storage operation asks GetReferencedValue anew and forwards
// to it. Its own attributes (type, sub-type, scale, collation, code page) are set by its owner to match
// the referenced value. Without a referenced value it reads as NULL and empty, and a write raises
// EZDBRuntimeError.
//
// Threads: one owner and one thread at a time; no locks.

#include <cstdint>
#include <cstring>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbvalue.h"

namespace zdb {

class TZDBContainedValue : public TZDBValue {
 public:
  // A new contained value is NULL, has no type and raises truncation errors.
  explicit TZDBContainedValue(int32_t CharacterSetToUse);
  ~TZDBContainedValue() override;

  // 48: whether the value enforces its declared length on varying content; false here.
  virtual bool GetUseDefinedLength() const { return false; }
  // The declared length when the value enforces it, else 0.
  int32_t GetDefinedLength() const { return FUseDefinedLength ? FLength : 0; }
  // Records a large object's declared length without sizing its storage, for a loader whose next step
  // loads the content (which gives the size): a declared length read from outside allocates nothing.
  void SetLargeObjectDeclaredLength(int32_t Value) {
    if (FDataType == DataTypeLargeObject) FLength = Value;
  }
  bool GetRaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }

  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;
  void SetScale(int32_t Value) override;
  // The code page stays 0 (the system's ANSI code page): it is not derived from the collation.
  void SetCollation(int32_t Value) override;
  bool GetNull() const override { return FNull; }
  void SetNullFlag(bool Value) override { FNull = Value; }
  int32_t GetSize() const override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() const override;
  void SetLength(int32_t Value) override;
  TZDBMemoryStream* GetRawStream() const override { return &FRawStream; }
  void GetRawString(String& Value) const override;
  void GetRawAnsiString(AnsiString& Value) const override;
  void GetRawUnicodeString(String& Value) const override;
  const char* GetRawAnsiBuffer(int32_t& Length) const override;
  const Char* GetRawUnicodeBuffer(int32_t& Length) const override;
  void GetRawBytes(TZDBBytes& Value) const override;
  const uint8_t* GetRawBytesBuffer(int32_t& Length) const override;
  bool GetRawBoolean() const override { return ReadNumber<uint8_t>() != 0; }
  int16_t GetRawSmallInt() const override { return ReadNumber<int16_t>(); }
  int32_t GetRawInteger() const override { return ReadNumber<int32_t>(); }
  int64_t GetRawLargeInt() const override { return ReadNumber<int64_t>(); }
  Currency GetRawCurrency() const override { return Currency::FromRaw(ReadNumber<int64_t>()); }
  double GetRawDouble() const override { return ReadNumber<double>(); }
  void SetRawString(StringView Value) override;
  void SetRawAnsiString(std::string_view Value) override;
  void SetRawUnicodeString(StringView Value) override;
  void SetRawBytes(std::span<const uint8_t> Value) override;
  void SetRawStream(TZDBStream* Stream, int32_t Count) override;
  void SetRawBoolean(bool Value) override { WriteNumber<uint8_t>(Value ? 1 : 0); }
  void SetRawSmallInt(int16_t Value) override { WriteNumber(Value); }
  void SetRawInteger(int32_t Value) override { WriteNumber(Value); }
  void SetRawLargeInt(int64_t Value) override { WriteNumber(Value); }
  void SetRawCurrency(Currency Value) override { WriteNumber(Value.Raw); }
  void SetRawDouble(double Value) override { WriteNumber(Value); }
  // The instance, its scratch texts and the content stream's capacity.
  int32_t GetMemorySize() const override;
  int32_t GetDeclaredLength() const override;

 protected:
  // For descendants whose GetUseDefinedLength answers true: the answer is taken here, at creation.
  TZDBContainedValue(int32_t CharacterSetToUse, bool UseDefinedLength);

 private:
  bool IsInline() const { return FDataType >= DataTypeBoolean && FDataType <= DataTypeLast; }
  // Character and CLOB content, as opposed to bytes.
  bool IsText() const {
    return FDataType == DataTypeCharacter || (FDataType == DataTypeLargeObject && FSubType == SubTypeClob);
  }
  bool IsVarying() const {
    return (FDataType == DataTypeCharacter || FDataType == DataTypeByte) && FSubType == SubTypeVarying;
  }
  int32_t CharSize() const { return FCharacterSet == CharacterSetUnicode ? 2 : 1; }
  // The stored character bytes of a character value or a large object.
  const uint8_t* CharacterBytes(int32_t& Bytes) const;
  // The stored bytes of a byte value, or those of CharacterBytes.
  const uint8_t* ContentBytes(int32_t& Bytes) const;
  // Makes the stream at least Bytes long and gives its memory.
  uint8_t* Reserve(int32_t Bytes);
  void ApplyAttributeSizes(int32_t NewLength, int32_t NewSize);
  // Stores Count characters already in the storage's form (units of CharSize bytes) by the sub-type's
  // rule; the caller has decided how many to keep.
  void StoreCharacters(const void* Units, int32_t Count);
  template <class T>
  T ReadNumber() const;
  template <class T>
  void WriteNumber(T Value);

  bool FNull = true;
  bool FUseDefinedLength = false;
  int32_t FLength = 0;
  bool FRaiseTruncationErrors = true;
  // Size of a fixed-width type as the attribute helpers set it.
  int32_t FInlineSize = 0;
  alignas(8) uint8_t FInline[8] = {};
  mutable TZDBMemoryStream FRawStream;
};

template <class T>
T TZDBContainedValue::ReadNumber() const {
  T v{};
  if (IsInline() || FDataType == DataTypeNone) {
    std::memcpy(&v, FInline, sizeof(T));
    return v;
  }
  // The number at the start of character or byte content: whatever its bytes are, zero beyond them.
  const uint8_t* memory = FRawStream.GetMemory();
  const int64_t n = FRawStream.GetSize() < static_cast<int64_t>(sizeof(T)) ? FRawStream.GetSize() : sizeof(T);
  if (memory != nullptr && n > 0) std::memcpy(&v, memory, static_cast<size_t>(n));
  return v;
}

template <class T>
void TZDBContainedValue::WriteNumber(T Value) {
  if (IsInline() || FDataType == DataTypeNone) {
    std::memcpy(FInline, &Value, sizeof(T));
    return;
  }
  std::memcpy(Reserve(sizeof(T)), &Value, sizeof(T));
}

class TZDBReferenceValue : public TZDBValue {
 public:
  explicit TZDBReferenceValue(int32_t CharacterSetToUse) : TZDBValue(CharacterSetToUse) {}

  // 48: the value that holds the content now; may be null (no current row).
  virtual TZDBValue* GetReferencedValue() const = 0;

  bool GetNull() const override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() const override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() const override;
  void SetLength(int32_t Value) override;
  TZDBMemoryStream* GetRawStream() const override;
  void GetRawString(String& Value) const override;
  void GetRawAnsiString(AnsiString& Value) const override;
  void GetRawUnicodeString(String& Value) const override;
  const char* GetRawAnsiBuffer(int32_t& Length) const override;
  const Char* GetRawUnicodeBuffer(int32_t& Length) const override;
  void GetRawBytes(TZDBBytes& Value) const override;
  const uint8_t* GetRawBytesBuffer(int32_t& Length) const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  Currency GetRawCurrency() const override;
  double GetRawDouble() const override;
  void SetRawString(StringView Value) override;
  void SetRawAnsiString(std::string_view Value) override;
  void SetRawUnicodeString(StringView Value) override;
  void SetRawBytes(std::span<const uint8_t> Value) override;
  void SetRawStream(TZDBStream* Stream, int32_t Count) override;
  void SetRawBoolean(bool Value) override;
  void SetRawSmallInt(int16_t Value) override;
  void SetRawInteger(int32_t Value) override;
  void SetRawLargeInt(int64_t Value) override;
  void SetRawCurrency(Currency Value) override;
  void SetRawDouble(double Value) override;
  int32_t GetDeclaredLength() const override;

 private:
  // The referenced value for a write; raises when there is none.
  TZDBValue& Target() const;
};

}  // namespace zdb
