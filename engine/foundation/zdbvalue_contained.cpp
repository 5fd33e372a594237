/*
 * Implements a value that owns its content and a value that forwards to another one. An owning
 * value keeps fixed-width types in an inline buffer and character, byte and large object content
 * in a memory stream, where varying types start with a four-byte count. Reads of stream content go
 * through two helpers that cut counts to what the stream holds; text writes limit the text,
 * convert it to the value's character set and then lay it out. The layout depends on type, subtype
 * and length, so those must be set before content is stored. A reference value reads as NULL, zero
 * or empty when it has no target, but throws when written.
 */
#include "engine/foundation/zdbvalue_contained.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// When this holds, the text setters change character set by widening or narrowing each unit and
// avoid a code page conversion.
bool IsAscii(StringView text) {
  for (const Char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass the
    // test without the cast.
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// Bytes have no text of their own, so a truncation error shows them as hex.
String HexOf(std::span<const uint8_t> bytes) { return BytesToHex(TZDBBytes(bytes.begin(), bytes.end())); }

}  // namespace

// ---- creation and attributes ---------------------------------------------------------------------------

TZDBContainedValue::TZDBContainedValue(int32_t CharacterSetToUse) : TZDBContainedValue(CharacterSetToUse, false) {}

TZDBContainedValue::TZDBContainedValue(int32_t CharacterSetToUse, bool UseDefinedLength)
    : TZDBValue(CharacterSetToUse), FUseDefinedLength(UseDefinedLength), FRawStream(CharacterSetToUse) {
  // These pointers lead into this same object and let Compare read the null flag and inline
  // content directly. A memberwise copy would keep pointing at the source object, so they must be
  // set for each object.
  FDirectNull = &FNull;
  FDirectFixed = FInline;
}

TZDBContainedValue::~TZDBContainedValue() = default;

// Writes back the length and size worked out for a new type or subtype. A changed length goes
// through SetLength, which derives the size itself; otherwise only the size is applied. NewSize is
// taken as content bytes, so the four bytes of the count are added for a varying value.
void TZDBContainedValue::ApplyAttributeSizes(int32_t NewLength, int32_t NewSize) {
  if (GetLength() != NewLength) {
    SetLength(NewLength);
    return;
  }
  const int32_t size = NewSize + (IsVarying() ? 4 : 0);
  if (size != GetSize()) SetSize(size);
}

void TZDBContainedValue::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  // Length and size are computed by getters rather than held as plain fields, so local copies
  // carry them through the attribute rules. They are written back only afterwards, because
  // GetLength and IsVarying must already see the new type.
  int32_t length = GetLength();
  int32_t size = GetSize();
  ApplyDataType(FCharacterSet, Value, FDataType, FSubType, length, size, FScale, FCollation);
  ApplyAttributeSizes(length, size);
}

void TZDBContainedValue::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  int32_t length = GetLength();
  int32_t size = GetSize();
  ApplySubType(FCharacterSet, FDataType, Value, FSubType, length, size, FCollation);
  ApplyAttributeSizes(length, size);
}

void TZDBContainedValue::SetScale(int32_t Value) {
  if (Value != FScale) ApplyScale(FDataType, FSubType, Value, FScale);
}

void TZDBContainedValue::SetCollation(int32_t Value) {
  if (Value != FCollation) ApplyCollation(FDataType, FSubType, Value, FCollation);
}

int32_t TZDBContainedValue::GetSize() const {
  // For a varying value this includes the four count bytes, and it may exceed the current content,
  // since stores do not shrink the stream.
  return IsInline() ? FInlineSize : static_cast<int32_t>(FRawStream.GetSize());
}

void TZDBContainedValue::SetSize(int32_t Value) {
  if (IsInline()) {
    FInlineSize = Value;
  } else {
    FRawStream.SetSize(Value > 0 ? Value : 0);
  }
}

// Fixed types report the declared length, varying types the count actually stored, and large
// objects whatever the stream holds. Results for text are in characters: six stored bytes of a
// two-byte character set give 3.
int32_t TZDBContainedValue::GetLength() const {
  int32_t bytes = 0;
  switch (FDataType) {
    case DataTypeCharacter:
      if (FSubType != SubTypeVarying) return FLength;
      CharacterBytes(bytes);
      return bytes / CharSize();
    case DataTypeByte:
      if (FSubType != SubTypeVarying) return FLength;
      ContentBytes(bytes);
      return bytes;
    case DataTypeLargeObject:
      bytes = static_cast<int32_t>(FRawStream.GetSize());
      return FSubType == SubTypeClob ? bytes / CharSize() : bytes;
    default:
      return 0;
  }
}

void TZDBContainedValue::SetLength(int32_t Value) {
  int32_t size = GetSize();
  // ApplyLength settles FLength and the content size together; the count of a varying value is
  // added on top before the storage is resized.
  ApplyLength(FCharacterSet, FDataType, FSubType, Value, FLength, size, false);
  if (IsVarying()) size += 4;
  if (size != GetSize()) SetSize(size);
}

// The sizeof difference adds just what this class has beyond its base, and the stream is counted
// by capacity, which can be larger than its size.
int32_t TZDBContainedValue::GetMemorySize() const {
  return TZDBValue::GetMemorySize() + static_cast<int32_t>(sizeof(TZDBContainedValue) - sizeof(TZDBValue)) +
         FRawStream.GetCapacity();
}

// Unlike GetLength, this ignores the stored content: a VarChar declared with 10 characters and
// holding 3 gives 10 here and 3 there.
int32_t TZDBContainedValue::GetDeclaredLength() const {
  return FDataType == DataTypeCharacter || FDataType == DataTypeByte ? FLength : 0;
}

// ---- raw reads -----------------------------------------------------------------------------------------

const uint8_t* TZDBContainedValue::CharacterBytes(int32_t& Bytes) const {
  // Finds the stored characters without copying and reports their extent in bytes. No usable
  // content gives a null pointer with Bytes 0, so callers must not dereference the result before
  // looking at the count.
  Bytes = 0;
  const uint8_t* memory = FRawStream.GetMemory();
  const int32_t size = static_cast<int32_t>(FRawStream.GetSize());
  if (memory == nullptr || size <= 0) return nullptr;
  if (FDataType == DataTypeLargeObject) {
    Bytes = size;
    return memory;
  }
  if (FDataType != DataTypeCharacter) return nullptr;
  const int32_t charSize = CharSize();
  if (FSubType != SubTypeVarying) {
    // The declared length may exceed what has been stored: length 10 over a 12-byte stream of
    // two-byte characters yields 6 characters, 12 bytes.
    Bytes = std::clamp(FLength, 0, size / charSize) * charSize;
    return memory;
  }
  // Fewer than four bytes cannot hold the count, so the value reads as empty.
  if (size < 4) return nullptr;
  int32_t count = 0;
  std::memcpy(&count, memory, 4);
  // A count that the stream does not back (content of another type, a damaged stream) is cut to it.
  Bytes = std::clamp(count, 0, (size - 4) / charSize) * charSize;
  return memory + 4;
}

const uint8_t* TZDBContainedValue::ContentBytes(int32_t& Bytes) const {
  // Byte types count in bytes and are handled below; character and large object content has the
  // same bounds in both views, so CharacterBytes answers for it.
  if (FDataType != DataTypeByte) return CharacterBytes(Bytes);
  Bytes = 0;
  const uint8_t* memory = FRawStream.GetMemory();
  const int32_t size = static_cast<int32_t>(FRawStream.GetSize());
  if (memory == nullptr || size <= 0) return nullptr;
  if (FSubType != SubTypeVarying) {
    Bytes = std::clamp(FLength, 0, size);
    return memory;
  }
  if (size < 4) return nullptr;
  int32_t count = 0;
  std::memcpy(&count, memory, 4);
  // The count is limited to the bytes behind it: a count of 100 in a 10-byte stream gives 6.
  Bytes = std::clamp(count, 0, size - 4);
  return memory + 4;
}

void TZDBContainedValue::GetRawString(String& Value) const {
  // For other types the caller's string is left as it was, not cleared.
  if (FDataType != DataTypeCharacter && FDataType != DataTypeLargeObject) return;
  int32_t bytes = 0;
  const uint8_t* p = CharacterBytes(bytes);
  if (FCharacterSet == CharacterSetUnicode) {
    Value.resize(static_cast<size_t>(bytes / 2));
    // With no content p is null, so the copy is skipped and the resize alone empties the string.
    if (bytes >= 2) std::memcpy(Value.data(), p, Value.size() * 2);
  } else {
    Value = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(bytes)), FCodePage);
  }
}

void TZDBContainedValue::GetRawUnicodeString(String& Value) const { GetRawString(Value); }

void TZDBContainedValue::GetRawAnsiString(AnsiString& Value) const {
  if (FDataType != DataTypeCharacter && FDataType != DataTypeLargeObject) return;
  int32_t bytes = 0;
  const uint8_t* p = CharacterBytes(bytes);
  if (FCharacterSet == CharacterSetUnicode) {
    // Stored UTF-16 is first copied into the scratch member FString2, which is therefore
    // overwritten by this const method, and then converted with the value's code page.
    FString2.resize(static_cast<size_t>(bytes / 2));
    if (bytes >= 2) std::memcpy(FString2.data(), p, FString2.size() * 2);
    Value = UnicodeToAnsi(FString2, FCodePage);
  } else {
    Value.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(bytes));
  }
}

// The buffers count in their own units: an ANSI value's bytes seen as UTF-16 give half as many units,
// so no caller ever reads past the stored characters.
const char* TZDBContainedValue::GetRawAnsiBuffer(int32_t& Length) const {
  // The pointer leads into the value's own stream, so it holds only until the next store or
  // resize.
  const uint8_t* p = CharacterBytes(Length);
  return reinterpret_cast<const char*>(p);
}

const Char* TZDBContainedValue::GetRawUnicodeBuffer(int32_t& Length) const {
  int32_t bytes = 0;
  const uint8_t* p = CharacterBytes(bytes);
  Length = bytes / 2;
  return reinterpret_cast<const Char*>(p);
}

void TZDBContainedValue::GetRawBytes(TZDBBytes& Value) const {
  if (FDataType != DataTypeCharacter && FDataType != DataTypeByte && FDataType != DataTypeLargeObject) return;
  int32_t bytes = 0;
  const uint8_t* p = ContentBytes(bytes);
  // With p null the range is empty and Value is cleared.
  Value.assign(p, p + (p ? bytes : 0));
}

const uint8_t* TZDBContainedValue::GetRawBytesBuffer(int32_t& Length) const { return ContentBytes(Length); }

// ---- raw writes ----------------------------------------------------------------------------------------

uint8_t* TZDBContainedValue::Reserve(int32_t Bytes) {
  // Grows but never shrinks, so shorter content leaves old bytes behind it. Storing "hello" and
  // then "hi" as a one-byte VarChar keeps 9 bytes with a count of 2; readers must rely on the
  // count or declared length, not on the stream size.
  if (FRawStream.GetSize() < Bytes) FRawStream.SetSize(Bytes);
  return FRawStream.GetMemory();
}

namespace {

// Copies the caller's content aside when it lies inside the memory that a store is about to grow.
class TContentGuard {
 public:
  // A caller may pass a view of this value's own buffer. Growing the stream can move that memory
  // and writing can overlap it, so the bytes are copied before either happens. The test uses the
  // capacity, which covers the whole allocation.
  TContentGuard(const TZDBMemoryStream& stream, const void* data, size_t bytes) {
    const uint8_t* memory = stream.GetMemory();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (memory != nullptr && p != nullptr && p >= memory && p < memory + stream.GetCapacity()) {
      FCopy.assign(p, p + bytes);
    }
  }
  template <class T>
  const T* Data(const T* original) const {
    // An empty copy means the content lies elsewhere or has no bytes, and the original pointer
    // serves in both cases.
    return FCopy.empty() ? original : reinterpret_cast<const T*>(FCopy.data());
  }

 private:
  TZDBBytes FCopy;
};

}  // namespace

// Lays out characters already in the value's character set; Count is in characters, not bytes. The
// caller must have resolved overlap with the stream and applied any length limit for varying
// types.
void TZDBContainedValue::StoreCharacters(const void* Units, int32_t Count) {
  const int32_t charSize = CharSize();
  const uint8_t* source = static_cast<const uint8_t*>(Units);
  uint8_t* memory = nullptr;
  if (FDataType == DataTypeLargeObject) {
    // A large object has no count of its own, so the stream is set to the exact size, shrinking if
    // need be. The product is formed in 64 bits.
    FRawStream.SetSize(static_cast<int64_t>(Count) * charSize);
    memory = FRawStream.GetMemory();
    if (Count > 0) std::memcpy(memory, source, static_cast<size_t>(Count) * charSize);
    return;
  }
  if (FSubType != SubTypeVarying) {
    // Fixed characters: exactly the declared length, cut or blank-padded.
    const int32_t length = FLength > 0 ? FLength : 0;
    memory = Reserve(length * charSize);
    const int32_t kept = std::min(Count, length);
    if (kept > 0) std::memcpy(memory, source, static_cast<size_t>(kept) * charSize);
    // A blank in a two-byte set is written low byte first, 20 00. With length 5, "ab" is followed
    // by three blanks.
    for (int32_t i = kept; i < length; ++i) {
      memory[i * charSize] = ' ';
      if (charSize == 2) memory[i * charSize + 1] = 0;
    }
    return;
  }
  // The count is in characters: "abc" in a two-byte set stores 3 and takes 4 + 6 bytes.
  memory = Reserve(4 + Count * charSize);
  std::memcpy(memory, &Count, 4);
  if (Count > 0) std::memcpy(memory + 4, source, static_cast<size_t>(Count) * charSize);
}

namespace {

// The characters a VarChar keeps of a text of Count characters; Raise raises the truncation error
// (before anything is stored) for over-long text of a value that enforces its declared length. Trailing
// blanks do not make a text over-long.
template <class Trimmed, class Raise>
int32_t VaryingKeptCount(bool useDefinedLength, bool raiseErrors, int32_t length, int32_t count, Trimmed trimmedCount,
                         Raise raise) {
  // Without an enforced length the text is kept whole, whatever length is declared.
  if (!useDefinedLength) return count;
  // The trimmed length is passed as a callable so that it is computed only for text that is too
  // long. With length 5, "abcde" plus two blanks passes and is cut to 5, while "abcdefg" raises.
  if (raiseErrors && length > 0 && count > length && trimmedCount() > length) raise();
  // A length of 0 or less means no limit.
  return length > 0 && count > length ? length : count;
}

}  // namespace

// Every Unicode store follows one order: protect the source, find its end, apply the length limit,
// and only then convert and write. An error raised for truncation thus leaves the old content in
// place.
void TZDBContainedValue::SetRawUnicodeString(StringView Value) {
  if (FDataType != DataTypeCharacter && FDataType != DataTypeLargeObject) return;
  // The guard must live until the end of the method, because text may point into its copy.
  TContentGuard guard(FRawStream, Value.data(), Value.size() * 2);
  StringView text(guard.Data(Value.data()), Value.size());
  // One-byte text ends at its first NUL for every reader (conversions, record form): store no more.
  if (FCharacterSet == CharacterSetAnsi && IsText()) text = text.substr(0, text.find(u'\0'));
  int32_t n = UnicodeTextLength(text);
  if (FDataType == DataTypeCharacter && FSubType == SubTypeVarying) {
    // Only VarChar is limited here; fixed characters are cut or padded in StoreCharacters, and
    // large objects have no limit.
    n = VaryingKeptCount(
        FUseDefinedLength, FRaiseTruncationErrors, FLength, n, [&] { return TrimmedTextLength(text); },
        [&] { RaiseTruncationError(text, true); });
  }
  const StringView kept = text.substr(0, static_cast<size_t>(n));
  if (FCharacterSet == CharacterSetUnicode) {
    StoreCharacters(kept.data(), n);
  } else if (IsAscii(kept)) {
    // Each ASCII unit becomes exactly one byte, so n stays valid as the count. FBytes2 serves as a
    // reusable buffer.
    FBytes2.resize(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) FBytes2[i] = static_cast<uint8_t>(kept[i]);
    StoreCharacters(FBytes2.data(), n);
  } else {
    // The count is taken again from the converted text, since a code page may need more than one
    // byte for a character.
    const AnsiString ansi = UnicodeToAnsi(kept, FCodePage);
    StoreCharacters(ansi.data(), AnsiTextLength(ansi));
  }
}

void TZDBContainedValue::SetRawString(StringView Value) { SetRawUnicodeString(Value); }

// The counterpart for one-byte input, with the same order of steps; here the direct store is the
// ANSI one and a Unicode value needs the conversion.
void TZDBContainedValue::SetRawAnsiString(std::string_view Value) {
  if (FDataType != DataTypeCharacter && FDataType != DataTypeLargeObject) return;
  TContentGuard guard(FRawStream, Value.data(), Value.size());
  std::string_view text(guard.Data(Value.data()), Value.size());
  if (IsText()) text = text.substr(0, text.find('\0'));  // as above: one-byte text ends at a NUL
  int32_t n = AnsiTextLength(text);
  if (FDataType == DataTypeCharacter && FSubType == SubTypeVarying) {
    // The limit counts the units of the incoming text, before any conversion to UTF-16.
    n = VaryingKeptCount(
        FUseDefinedLength, FRaiseTruncationErrors, FLength, n, [&] { return AnsiTrimmedLength(text.data(), n); },
        [&] { RaiseTruncationError(AnsiToUnicode(text, FCodePage), true); });
  }
  const std::string_view kept = text.substr(0, static_cast<size_t>(n));
  if (FCharacterSet == CharacterSetAnsi) {
    StoreCharacters(kept.data(), n);
  } else if (IsAscii(kept)) {
    // Going through uint8_t avoids sign extension while each byte is widened to one UTF-16 unit.
    FString2.resize(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) FString2[i] = static_cast<Char>(static_cast<uint8_t>(kept[i]));
    StoreCharacters(FString2.data(), n);
  } else {
    const String wide = AnsiToUnicode(kept, FCodePage);
    // Measured again because several code page bytes can form a single UTF-16 unit.
    StoreCharacters(wide.data(), UnicodeTextLength(wide));
  }
}

// Stores bytes as they are, with no character conversion and no stop at a NUL, which is also how a
// character value receives its raw stored form.
void TZDBContainedValue::SetRawBytes(std::span<const uint8_t> Value) {
  if (FDataType != DataTypeCharacter && FDataType != DataTypeByte && FDataType != DataTypeLargeObject) return;
  TContentGuard guard(FRawStream, Value.data(), Value.size());
  const uint8_t* bytes = guard.Data(Value.data());
  const int32_t count = static_cast<int32_t>(Value.size());
  const std::span<const uint8_t> content(bytes, Value.size());
  if (FDataType == DataTypeLargeObject) {
    FRawStream.SetSize(count);
    if (count > 0) std::memcpy(FRawStream.GetMemory(), bytes, static_cast<size_t>(count));
    return;
  }
  // A character value still counts characters: 6 bytes for a two-byte set are stored with a count
  // of 3.
  const int32_t unit = FDataType == DataTypeCharacter ? CharSize() : 1;
  if (FSubType != SubTypeVarying) {
    // Fixed characters or bytes: exactly the declared length's bytes, cut or zero-padded.
    const int32_t width = (FLength > 0 ? FLength : 0) * unit;
    uint8_t* memory = Reserve(width);
    const int32_t kept = std::min(count, width);
    if (kept > 0) std::memcpy(memory, bytes, static_cast<size_t>(kept));
    // The padding here is zero bytes, even for a character value, where StoreCharacters would
    // write blanks.
    if (width > kept) std::memset(memory + kept, 0, static_cast<size_t>(width - kept));
    return;
  }
  int32_t n = count / unit;
  // Character values are checked whether or not the declared length is enforced, byte values only
  // when it is. If no error is raised the bytes are stored uncut, unlike text. The check precedes
  // Reserve so that an error leaves the old content alone.
  if (FRaiseTruncationErrors && FLength > 0 && n > FLength &&
      (FDataType == DataTypeCharacter || FUseDefinedLength)) {
    RaiseTruncationError(HexOf(content), true);
  }
  uint8_t* memory = Reserve(4 + count);
  std::memcpy(memory, &n, 4);
  if (count > 0) std::memcpy(memory + 4, bytes, static_cast<size_t>(count));
}

// Count bytes are taken over in stored form: no prefix is added and no length is checked, so for a
// varying type the source must already begin with its count.
void TZDBContainedValue::SetRawStream(TZDBStream* Stream, int32_t Count) {
  // Resizing the stream first would destroy the content about to be read from it.
  if (Stream == &FRawStream) return;
  FRawStream.SetSize(Count > 0 ? Count : 0);
  // Without a source stream the value is only resized.
  if (Stream != nullptr) FRawStream.LoadFromStream(*Stream, Count > 0 ? Count : 0);
}

// ---- reference values ----------------------------------------------------------------------------------

namespace {

constexpr char16_t kNoReferencedValue[] = u"The value has no referenced value to store into";

}  // namespace

// Every write resolves its target here, so storing into a reference without one raises an error
// instead of being lost. Reads call GetReferencedValue themselves and fall back to an empty
// result.
TZDBValue& TZDBReferenceValue::Target() const {
  TZDBValue* value = GetReferencedValue();
  if (value == nullptr) throw EZDBRuntimeError(kNoReferencedValue);
  return *value;
}

// A missing target counts as NULL, which is how callers can tell the zeros and empty strings
// returned by the other reads from real content.
bool TZDBReferenceValue::GetNull() const {
  const TZDBValue* v = GetReferencedValue();
  return v == nullptr || v->GetNull();
}

void TZDBReferenceValue::SetNullFlag(bool Value) { Target().SetNullFlag(Value); }

int32_t TZDBReferenceValue::GetSize() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetSize() : 0;
}

void TZDBReferenceValue::SetSize(int32_t Value) { Target().SetSize(Value); }

int32_t TZDBReferenceValue::GetLength() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetLength() : 0;
}

void TZDBReferenceValue::SetLength(int32_t Value) { Target().SetLength(Value); }

TZDBMemoryStream* TZDBReferenceValue::GetRawStream() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawStream() : nullptr;
}

void TZDBReferenceValue::GetRawString(String& Value) const {
  if (const TZDBValue* v = GetReferencedValue()) {
    v->GetRawString(Value);
  } else {
    // Clearing matters because the caller may pass a string that still holds an earlier value.
    Value.clear();
  }
}

void TZDBReferenceValue::GetRawAnsiString(AnsiString& Value) const {
  if (const TZDBValue* v = GetReferencedValue()) {
    v->GetRawAnsiString(Value);
  } else {
    Value.clear();
  }
}

void TZDBReferenceValue::GetRawUnicodeString(String& Value) const {
  if (const TZDBValue* v = GetReferencedValue()) {
    v->GetRawUnicodeString(Value);
  } else {
    Value.clear();
  }
}

const char* TZDBReferenceValue::GetRawAnsiBuffer(int32_t& Length) const {
  // Set before the lookup so that a null pointer is always paired with length 0.
  Length = 0;
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawAnsiBuffer(Length) : nullptr;
}

const Char* TZDBReferenceValue::GetRawUnicodeBuffer(int32_t& Length) const {
  Length = 0;
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawUnicodeBuffer(Length) : nullptr;
}

void TZDBReferenceValue::GetRawBytes(TZDBBytes& Value) const {
  if (const TZDBValue* v = GetReferencedValue()) {
    v->GetRawBytes(Value);
  } else {
    Value.clear();
  }
}

const uint8_t* TZDBReferenceValue::GetRawBytesBuffer(int32_t& Length) const {
  Length = 0;
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawBytesBuffer(Length) : nullptr;
}

bool TZDBReferenceValue::GetRawBoolean() const {
  const TZDBValue* v = GetReferencedValue();
  // This fallback and the zeros below do not signal an error; check GetNull first when the
  // difference matters.
  return v ? v->GetRawBoolean() : false;
}

int16_t TZDBReferenceValue::GetRawSmallInt() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawSmallInt() : 0;
}

int32_t TZDBReferenceValue::GetRawInteger() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawInteger() : 0;
}

int64_t TZDBReferenceValue::GetRawLargeInt() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawLargeInt() : 0;
}

Currency TZDBReferenceValue::GetRawCurrency() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawCurrency() : Currency{};
}

double TZDBReferenceValue::GetRawDouble() const {
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetRawDouble() : 0.0;
}

// The setters from here on keep nothing in the reference: type rules, truncation and storage are
// those of the target.
void TZDBReferenceValue::SetRawString(StringView Value) { Target().SetRawString(Value); }
void TZDBReferenceValue::SetRawAnsiString(std::string_view Value) { Target().SetRawAnsiString(Value); }
void TZDBReferenceValue::SetRawUnicodeString(StringView Value) { Target().SetRawUnicodeString(Value); }
void TZDBReferenceValue::SetRawBytes(std::span<const uint8_t> Value) { Target().SetRawBytes(Value); }
void TZDBReferenceValue::SetRawStream(TZDBStream* Stream, int32_t Count) { Target().SetRawStream(Stream, Count); }
void TZDBReferenceValue::SetRawBoolean(bool Value) { Target().SetRawBoolean(Value); }
void TZDBReferenceValue::SetRawSmallInt(int16_t Value) { Target().SetRawSmallInt(Value); }
void TZDBReferenceValue::SetRawInteger(int32_t Value) { Target().SetRawInteger(Value); }
void TZDBReferenceValue::SetRawLargeInt(int64_t Value) { Target().SetRawLargeInt(Value); }
void TZDBReferenceValue::SetRawCurrency(Currency Value) { Target().SetRawCurrency(Value); }
void TZDBReferenceValue::SetRawDouble(double Value) { Target().SetRawDouble(Value); }

int32_t TZDBReferenceValue::GetDeclaredLength() const {
  // The target's declared length is reported, and 0, the answer for types without one, when there
  // is no target.
  const TZDBValue* v = GetReferencedValue();
  return v ? v->GetDeclaredLength() : 0;
}

}  // namespace zdb
