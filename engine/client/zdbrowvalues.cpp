/*
 * Gives each column of a row a value object that reads and writes the column's slot in the row
 * image. A slot starts with a null flag byte (0 is null) and its content follows; a large object
 * keeps only a block number and a size there, and its content is loaded into a memory stream when
 * first asked for. Writes mark the value, the columns computed from it and the row as modified.
 * Reset drops marks and loaded content and has to run whenever the image comes to hold another
 * row. TZDBRowValues works on the whole image: copy, compare, save and load.
 */
#include "engine/client/zdbrowvalues.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr char16_t kRowStreamDamaged[] = u"The row stream is incomplete or damaged";

}  // namespace

void RaiseRowStreamError() {
  throw EZDBException(ZDB_ERROR_CURSOR_STREAM, SubstituteArgs(ZDB_MSG_CURSOR_STREAM, {StringView(kRowStreamDamaged)}));
}

// ---- TZDBRowValue ---------------------------------------------------------------------------------------

TZDBRowValue::TZDBRowValue(TZDBRowValues* Owner, TZDBColumn* ColumnToUse)
    : TZDBValue(Owner->GetCharacterSet()), FRowValues(Owner), FColumn(ColumnToUse) {
  // The qualified calls go straight to the base setters, past any override, while this object is
  // still being built.
  TZDBValue::SetDataType(ColumnToUse->GetDataType());
  TZDBValue::SetSubType(ColumnToUse->GetSubType());
  TZDBValue::SetScale(ColumnToUse->GetScale());
  TZDBValue::SetCollation(ColumnToUse->GetCollation());
  FOriginalCollation = ColumnToUse->GetCollation();
}

// The errors below all come through here, so each message names the column it is about.
void TZDBRowValue::RaiseColumnError(StringView Detail) const {
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_COLUMN, FColumn->GetName(), Detail));
}

void TZDBRowValue::RaiseTruncationError(StringView Text, bool WithValue) const {
  RaiseColumnError(ValueErrorDetail(TZDBValueError::Truncation, Text, WithValue));
}

void TZDBRowValue::RaiseRangeError(StringView Text, bool WithValue) const {
  RaiseColumnError(ValueErrorDetail(TZDBValueError::Range, Text, WithValue));
}

void TZDBRowValue::RaiseConversionError(StringView Text, bool WithValue) const {
  RaiseColumnError(ValueErrorDetail(TZDBValueError::Conversion, Text, WithValue));
}

void TZDBRowValue::RaiseReadOnlyError() const { RaiseColumnError(ZDB_DETAIL_TARGET_READ_ONLY); }

void TZDBRowValue::CheckReadOnly() const {
  if (FColumn->GetReadOnly()) RaiseReadOnlyError();
}

void TZDBRowValue::SetModified(bool Value) {
  // Columns can refer to each other in a circle. The flag stops the walk when it comes back to a
  // value that is already being marked.
  if (FSettingModified) return;
  if (!Value) {
    // Clearing the mark reaches no other value: every row changed clears each of its values.
    FLastModified = FModified;
    FModified = false;
    return;
  }
  FSettingModified = true;
  try {
    // FLastModified takes the mark as it was before this call. From a clean value, one call gives
    // last false and modified true; a second call gives true for both.
    FLastModified = FModified;
    FModified = true;
    // Columns computed from this one must compute again.
    if (FColumn->HasReferencingColumns()) {
      TZDBSelectedColumns& referencing = FColumn->GetReferencingColumns();
      for (int32_t i = 0; i < referencing.GetCount(); ++i) {
        const TZDBColumn* column = referencing.GetColumn(i);
        const int32_t position = column->GetPosition();
        // The referencing column may have no place in this set of values, for instance when the
        // set was built from fewer columns.
        if (position < 0 || position >= FRowValues->GetCount()) continue;
        TZDBRowValue* value = FRowValues->GetRowValue(position);
        // The position alone is not enough: the value found there may belong to another column, so
        // the column itself is compared before the mark is passed on.
        if (value->GetColumn() == column) value->SetModified(true);
      }
    }
    FRowValues->SetRowModified();
  } catch (...) {
    // Without this, an exception would leave the flag set and the value could not be marked or
    // cleared again.
    FSettingModified = false;
    throw;
  }
  FSettingModified = false;
}

void TZDBRowValue::Reset() { SetModified(false); }

void TZDBRowValue::Assign(const TZDBValue& FromValue) {
  TZDBValue::Assign(FromValue);
  SetModified(true);
}

// ---- BLOB content stream --------------------------------------------------------------------------------

void TZDBStaticRowValueBlobMemoryStream::Changed() {
  // While FLoading is set, the value itself is filling or emptying the stream, which is no edit.
  // Any other change means that the value now has content, so it stops being null and is marked
  // through SetNullFlag.
  if (FLoading) return;
  FRowValue->SetNullFlag(false);
}

void TZDBStaticRowValueBlobMemoryStream::SetSize(int64_t Value) {
  // Compared before the base call, which changes the size. Setting the size it already has is no
  // edit and leaves a null value null.
  const bool changed = Value != GetSize();
  TZDBMemoryStream::SetSize(Value);
  if (changed) Changed();
}

int32_t TZDBStaticRowValueBlobMemoryStream::Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t written = TZDBMemoryStream::Write(Buffer, Offset, Count);
  // A write of no bytes is no edit, so it does not turn a null value into an empty one.
  if (Count > 0) Changed();
  return written;
}

int32_t TZDBStaticRowValueBlobMemoryStream::Write(const void* Buffer, int32_t Count) {
  const int32_t written = TZDBMemoryStream::Write(Buffer, Count);
  if (Count > 0) Changed();
  return written;
}

namespace {

// Sets a loading flag for the length of a scope.
template <class Target>
class TLoadingScope {
 public:
  // The former state is kept and put back by the destructor, so scopes can nest and an exception
  // during a load does not leave the stream deaf to later edits.
  explicit TLoadingScope(Target& Stream) : FStream(Stream), FWas(Stream.GetLoading()) { FStream.SetLoading(true); }
  ~TLoadingScope() { FStream.SetLoading(FWas); }
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;

 private:
  Target& FStream;
  bool FWas;
};

// Tells SetRawUnicodeString when it can narrow the text one character to one byte and skip the
// code page conversion.
bool AllAscii(StringView Text) {
  for (Char c : Text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// ---- TZDBStaticRowValue ---------------------------------------------------------------------------------

TZDBStaticRowValue::TZDBStaticRowValue(TZDBRowValues* Owner, TZDBColumn* ColumnToUse)
    : TZDBRowValue(Owner, ColumnToUse),
      FHasSlot(!ColumnToUse->GetComputed()),
      FHasContentStream(FDataType >= DataTypeCharacter && FDataType <= DataTypeLargeObject),
      FOffset(ColumnToUse->GetRowOffset()),
      FSlotSize(ColumnToUse->GetRowsetSize()) {}

TZDBStaticRowValue::~TZDBStaticRowValue() = default;

bool TZDBStaticRowValue::GetNull() const {
  const uint8_t* slot = Slot();
  // A value without a slot reads as null. As 0 stands for null, an image filled with zeros, as
  // Clear leaves it, has only null values.
  return slot == nullptr || slot[0] == 0;
}

void TZDBStaticRowValue::SetNullFlag(bool Value) {
  uint8_t* slot = Slot();
  if (slot == nullptr) return;
  // Only the flag changes: the content bytes of a value set to null stay in the slot, so readers
  // have to ask for the flag first.
  slot[0] = Value ? 0 : 1;
  Touched();
}

const uint8_t* TZDBStaticRowValue::SlotDataAt(const uint8_t* slot, int32_t& Bytes) const {
  Bytes = 0;
  // The null flag is not looked at here. Other data types, large objects among them, give a null
  // pointer and zero bytes.
  if (slot == nullptr || (FDataType != DataTypeCharacter && FDataType != DataTypeByte)) return nullptr;
  const int32_t unit = FDataType == DataTypeCharacter ? CharSize() : 1;
  const int32_t length = std::max(FColumn->GetLength(), 0);
  if (!IsVarying()) {
    // Fixed content always counts as full width, padding included: 10 two-byte characters in a
    // slot of 21 bytes give min(20, 20) = 20 bytes, starting right after the flag.
    Bytes = std::min(length * unit, FSlotSize - 1);
    return slot + 1;
  }
  uint16_t count = 0;
  // Varying content has a two-byte count after the flag and its units from byte 3. The count lies
  // at any address, odd ones too, so it is copied out rather than read through a pointer.
  std::memcpy(&count, slot + 1, 2);
  // A count beyond the column's room (a damaged row) is cut to it.
  const int32_t room = std::max(FSlotSize - 3, 0) / unit;
  // With a length of 10, two-byte units and a slot of 23 bytes, room is 20 / 2 = 10; a stored
  // count of 50 is cut to 10 units, so 20 bytes.
  Bytes = std::min({static_cast<int32_t>(count), length, room}) * unit;
  return slot + 3;
}

const uint8_t* TZDBStaticRowValue::LobData(int32_t& Bytes) const {
  // Reading loads the content when it is not there yet, hence the cast in a const method. The
  // pointer handed out aims into the stream's own memory and lasts only until that is resized or
  // unloaded.
  TZDBMemoryStream* stream = const_cast<TZDBStaticRowValue*>(this)->GetBlobStream();
  Bytes = stream != nullptr ? static_cast<int32_t>(stream->GetSize()) : 0;
  return stream != nullptr ? stream->GetMemory() : nullptr;
}

int32_t TZDBStaticRowValue::GetSize() const {
  // For a large object this is the size of the content itself, not the number kept in the slot, so
  // asking for it loads the content.
  if (IsLob()) {
    int32_t bytes = 0;
    LobData(bytes);
    return bytes;
  }
  return FColumn->GetSize();
}

int32_t TZDBStaticRowValue::GetLength() const {
  int32_t bytes = 0;
  // Lengths count characters for text and bytes for the rest. Fixed columns give their declared
  // length whatever they hold; a varying column with two-byte characters and 6 bytes of content
  // gives 3. Types without a length give 0.
  switch (FDataType) {
    case DataTypeCharacter:
      if (!IsVarying()) return FColumn->GetLength();
      SlotData(bytes);
      return bytes / CharSize();
    case DataTypeByte:
      if (!IsVarying()) return FColumn->GetLength();
      SlotData(bytes);
      return bytes;
    case DataTypeLargeObject:
      LobData(bytes);
      return FSubType == SubTypeClob && FCharacterSet == CharacterSetUnicode ? bytes / 2 : bytes;
    default:
      return 0;
  }
}

int32_t TZDBStaticRowValue::GetDeclaredLength() const {
  return FDataType == DataTypeCharacter || FDataType == DataTypeByte ? FColumn->GetLength() : 0;
}

bool TZDBStaticRowValue::ContentData(bool AllowBytes, const uint8_t*& Data, int32_t& Bytes) const {
  // Shared by the raw readers below. False means that the data type has no such content, and those
  // that fill a caller's variable then leave it as it was; true can still come with a null pointer
  // and zero bytes.
  Bytes = 0;
  if (FDataType == DataTypeCharacter || (AllowBytes && FDataType == DataTypeByte)) {
    Data = SlotData(Bytes);
  } else if (IsLob()) {
    Data = LobData(Bytes);
  } else {
    Data = nullptr;
    return false;
  }
  return true;
}

TZDBMemoryStream* TZDBStaticRowValue::GetRawStream() const {
  return const_cast<TZDBStaticRowValue*>(this)->GetBlobStream();
}

void TZDBStaticRowValue::GetRawString(String& Value) const {
  int32_t bytes = 0;
  const uint8_t* p = nullptr;
  if (!ContentData(false, p, bytes)) return;
  if (FCharacterSet == CharacterSetUnicode) {
    // An odd last byte is dropped. The units are copied as bytes because the slot may start at an
    // odd address, and the test on the next line keeps a null source away from memcpy.
    Value.resize(static_cast<size_t>(bytes / 2));
    if (bytes >= 2) std::memcpy(Value.data(), p, Value.size() * 2);
  } else {
    Value = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(bytes)), FCodePage);
  }
}

void TZDBStaticRowValue::GetRawAnsiString(AnsiString& Value) const {
  int32_t bytes = 0;
  const uint8_t* p = nullptr;
  if (!ContentData(false, p, bytes)) return;
  if (FCharacterSet == CharacterSetUnicode) {
    // FString2 is a work buffer kept in the value, so repeated reads can use its memory again.
    FString2.resize(static_cast<size_t>(bytes / 2));
    if (bytes >= 2) std::memcpy(FString2.data(), p, FString2.size() * 2);
    Value = UnicodeToAnsi(FString2, FCodePage);
  } else {
    Value.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(bytes));
  }
}

const char* TZDBStaticRowValue::GetRawAnsiBuffer(int32_t& Length) const {
  Length = 0;
  // Nothing is converted: the stored bytes are handed out as they are and Length counts bytes, for
  // a Unicode column as well.
  if (FDataType == DataTypeCharacter) return reinterpret_cast<const char*>(SlotData(Length));
  if (IsLob()) return reinterpret_cast<const char*>(LobData(Length));
  return nullptr;
}

const Char* TZDBStaticRowValue::GetRawUnicodeBuffer(int32_t& Length) const {
  Length = 0;
  int32_t bytes = 0;
  const uint8_t* p = nullptr;
  if (!ContentData(false, p, bytes)) return nullptr;
  Length = bytes / 2;
  // Empty content leaves before the alignment test; its pointer may be null.
  if (p == nullptr || Length == 0) return reinterpret_cast<const Char*>(p);
  // A slot may start at an odd offset: hand out an aligned copy then.
  if (reinterpret_cast<uintptr_t>(p) % alignof(Char) != 0) {
    FString1.resize(static_cast<size_t>(Length));
    std::memcpy(FString1.data(), p, FString1.size() * 2);
    // This copy lasts only until the next call that has to align its content, as FString1 is used
    // again.
    return FString1.data();
  }
  return reinterpret_cast<const Char*>(p);
}

void TZDBStaticRowValue::GetRawBytes(TZDBBytes& Value) const {
  int32_t bytes = 0;
  const uint8_t* p = nullptr;
  if (!ContentData(true, p, bytes)) return;
  // A null pointer gives an empty range here, so the caller gets an empty buffer.
  Value.assign(p, p + (p != nullptr ? bytes : 0));
}

const uint8_t* TZDBStaticRowValue::GetRawBytesBuffer(int32_t& Length) const {
  Length = 0;
  if (FDataType == DataTypeCharacter || FDataType == DataTypeByte) return SlotData(Length);
  if (IsLob()) return LobData(Length);
  return nullptr;
}

// ---- writes ---------------------------------------------------------------------------------------------

void TZDBStaticRowValue::StoreUnits(const uint8_t* Units, int32_t Count, int32_t UnitSize, uint8_t Pad) {
  uint8_t* slot = Slot();
  if (slot == nullptr) return;
  // This stores the units, and the count of a varying column, but writes no null flag itself.
  // Input that is too long is cut without an error; the callers check for truncation beforehand.
  const int32_t length = std::max(FColumn->GetLength(), 0);
  if (!IsVarying()) {
    const int32_t width = std::min(length * UnitSize, FSlotSize - 1);
    const int32_t kept = std::min(Count * UnitSize, width);
    // The source may overlap the slot, as when a value is given its own text back, so memmove is
    // used here and below.
    if (kept > 0) std::memmove(slot + 1, Units, static_cast<size_t>(kept));
    if (Pad == ' ' && FDataType == DataTypeCharacter) {
      // Blanks fill the rest one unit at a time, low byte first for two-byte units. "AB" in a
      // fixed column of 5 such characters has width 10 and kept 4, so blanks go to content bytes
      // 4, 6 and 8, each followed by a zero.
      for (int32_t i = kept; i + UnitSize <= width; i += UnitSize) {
        slot[1 + i] = ' ';
        if (UnitSize == 2) slot[2 + i] = 0;
      }
    } else if (width > kept) {
      std::memset(slot + 1 + kept, 0, static_cast<size_t>(width - kept));
    }
  } else {
    const int32_t room = std::max(FSlotSize - 3, 0) / UnitSize;
    // Both the declared length and the room in the slot limit the count. Bytes past the new count
    // keep what they held before; readers stop at the count.
    const int32_t kept = std::min({Count, length, room});
    const uint16_t count = static_cast<uint16_t>(kept);
    std::memcpy(slot + 1, &count, 2);
    if (kept > 0) std::memmove(slot + 3, Units, static_cast<size_t>(kept) * UnitSize);
  }
  Touched();
}

void TZDBStaticRowValue::StoreLob(const uint8_t* Bytes, int32_t Count) {
  // This loads the old content first. That also sets the loaded flag, without which a later read
  // would fetch the old block over the new content.
  TZDBMemoryStream* stream = GetBlobStream();
  if (stream == nullptr) return;
  // The source may lie in the content itself.
  TZDBBytes copy;
  const uint8_t* memory = stream->GetMemory();
  // The copy has to be made before SetSize, which can cut or move the memory that Bytes points
  // into. The test covers the whole capacity, not just the size in use.
  if (memory != nullptr && Bytes >= memory && Bytes < memory + stream->GetCapacity()) {
    copy.assign(Bytes, Bytes + Count);
    Bytes = copy.data();
  }
  const int64_t position = stream->GetPosition();
  stream->SetSize(Count);
  // This goes past the stream's Write, so content of unchanged size raises no Changed call. The
  // Touched call at the end marks the value in that case too.
  if (Count > 0) std::memcpy(stream->GetMemory(), Bytes, static_cast<size_t>(Count));
  stream->SetPosition(position);
  // Keeps the size in the slot in step with the stream. The block number stays the old one until
  // SaveBlobStream writes the content.
  SetBlobSize(Count);
  Touched();
}

void TZDBStaticRowValue::SetRawUnicodeString(StringView Value) {
  if (FDataType != DataTypeCharacter && !IsLob()) return;
  // Computed columns have no slot, so text written to them is dropped without an error.
  if (!FHasSlot) return;
  StringView text = Value;
  if (FCharacterSet == CharacterSetAnsi) {
    // One-byte text ends at its first NUL for every reader: store no more.
    text = text.substr(0, text.find(u'\0'));
    AnsiString ansi;
    if (AllAscii(text)) {
      ansi.resize(text.size());
      for (size_t i = 0; i < text.size(); ++i) ansi[i] = static_cast<char>(text[i]);
    } else {
      // The length is checked after this conversion because the column's limit is in bytes here
      // and a code page may need more than one byte for a character.
      ansi = UnicodeToAnsi(text, FCodePage);
    }
    if (IsLob()) {
      StoreLob(reinterpret_cast<const uint8_t*>(ansi.data()), static_cast<int32_t>(ansi.size()));
      return;
    }
    const int32_t n = static_cast<int32_t>(ansi.size());
    // An error needs a varying column, the option switched on and a trimmed length over the limit.
    // With a length of 5, text of 7 bytes that trims to 5 is cut and stored, while text that trims
    // to 6 raises.
    if (IsVarying() && FRowValues->GetRaiseTruncationErrors() && n > FColumn->GetLength() &&
        AnsiTrimmedLength(ansi.data(), n) > FColumn->GetLength()) {
      RaiseTruncationError(text, true);
    }
    StoreUnits(reinterpret_cast<const uint8_t*>(ansi.data()), n, 1, ' ');
    return;
  }
  const int32_t n = static_cast<int32_t>(text.size());
  if (IsLob()) {
    StoreLob(reinterpret_cast<const uint8_t*>(text.data()), n * 2);
    return;
  }
  if (IsVarying() && FRowValues->GetRaiseTruncationErrors() && n > FColumn->GetLength() &&
      TrimmedTextLength(text) > FColumn->GetLength()) {
    RaiseTruncationError(text, true);
  }
  StoreUnits(reinterpret_cast<const uint8_t*>(text.data()), n, 2, ' ');
}

void TZDBStaticRowValue::SetRawAnsiString(std::string_view Value) {
  if (FDataType != DataTypeCharacter && !IsLob()) return;
  if (!FHasSlot) return;
  // The text ends at its first NUL before anything else is done, so the conversion and the length
  // check below see only the part that counts.
  std::string_view text = Value.substr(0, Value.find('\0'));
  if (FCharacterSet == CharacterSetUnicode) {
    // The other setter does the length check for Unicode columns, in characters after the
    // conversion.
    SetRawUnicodeString(AnsiToUnicode(text, FCodePage));
    return;
  }
  const int32_t n = static_cast<int32_t>(text.size());
  if (IsLob()) {
    StoreLob(reinterpret_cast<const uint8_t*>(text.data()), n);
    return;
  }
  if (IsVarying() && FRowValues->GetRaiseTruncationErrors() && n > FColumn->GetLength() &&
      AnsiTrimmedLength(text.data(), n) > FColumn->GetLength()) {
    RaiseTruncationError(AnsiToUnicode(text, FCodePage), true);
  }
  StoreUnits(reinterpret_cast<const uint8_t*>(text.data()), n, 1, ' ');
}

void TZDBStaticRowValue::SetRawBytes(std::span<const uint8_t> Value) {
  if (FDataType != DataTypeCharacter && FDataType != DataTypeByte && !IsLob()) return;
  if (!FHasSlot) return;
  const int32_t count = static_cast<int32_t>(Value.size());
  if (IsLob()) {
    StoreLob(Value.data(), count);
    return;
  }
  const int32_t unit = FDataType == DataTypeCharacter ? CharSize() : 1;
  // Whole units only: 7 bytes for a varying column with two-byte characters make n = 3, and the
  // last byte is dropped.
  const int32_t n = count / unit;
  // Unlike text, bytes are not trimmed first: a single unit over the length raises when the option
  // is on.
  if (IsVarying() && FRowValues->GetRaiseTruncationErrors() && n > FColumn->GetLength()) {
    RaiseTruncationError(BytesToHex(TZDBBytes(Value.begin(), Value.end())), true);
  }
  if (IsVarying()) {
    StoreUnits(Value.data(), n, unit, 0);
  } else {
    // Fixed content takes the bytes as they are, cut or zero-padded to the slot.
    StoreUnits(Value.data(), count, 1, 0);
  }
}

void TZDBStaticRowValue::SetRawStream(TZDBStream* Stream, int32_t Count) {
  if (!IsLob() || !FHasSlot) return;
  TZDBMemoryStream* content = GetBlobStream();
  // The value's own content is refused as a source, since it is emptied before the copy starts.
  if (content == nullptr || Stream == content) return;
  if (Stream != nullptr) {
    content->SetSize(0);
    content->LoadFromStream(*Stream, Count > 0 ? Count : 0);
    // A source that ends early still gives content of the size asked for.
    if (Count > 0 && content->GetSize() < Count) content->SetSize(Count);
  } else {
    // With no source stream, only the size of the content is set.
    content->SetSize(Count > 0 ? Count : 0);
  }
  // Rewound so that the next reader starts at the first byte.
  content->SetPosition(0);
  SetBlobSize(static_cast<int32_t>(content->GetSize()));
  Touched();
}

// ---- BLOB content ---------------------------------------------------------------------------------------

TZDBMemoryStream* TZDBStaticRowValue::GetBlobStream() {
  TZDBStaticRowValueBlobMemoryStream* content = GetContentStream();
  if (content == nullptr) return nullptr;
  // Code that asks for the content comes through here, so it is loaded before it is read or
  // changed. Null means that the value has no content stream.
  LoadBlobStream();
  return content;
}

int32_t TZDBStaticRowValue::GetBlobBlockNumber() const {
  const uint8_t* slot = IsLob() ? Slot() : nullptr;
  int32_t v = 0;
  // The slot of a large object holds its flag in byte 0, the block number in bytes 1 to 4 and the
  // size in bytes 5 to 8. The numbers are not aligned, so they are copied. Without such a slot the
  // result is 0.
  if (slot != nullptr) std::memcpy(&v, slot + 1, 4);
  return v;
}

void TZDBStaticRowValue::SetBlobBlockNumber(int32_t Value) {
  uint8_t* slot = IsLob() ? Slot() : nullptr;
  // The number is set without marking the value: it says where the content is stored, not what it
  // is.
  if (slot != nullptr) std::memcpy(slot + 1, &Value, 4);
}

int32_t TZDBStaticRowValue::GetBlobSize() const {
  const uint8_t* slot = IsLob() ? Slot() : nullptr;
  int32_t v = 0;
  if (slot != nullptr) std::memcpy(&v, slot + 5, 4);
  return v;
}

void TZDBStaticRowValue::SetBlobSize(int32_t Value) {
  uint8_t* slot = IsLob() ? Slot() : nullptr;
  if (slot != nullptr) std::memcpy(slot + 5, &Value, 4);
}

void TZDBStaticRowValue::LoadBlobStream() {
  if (FBlobStreamLoaded || GetContentStream() == nullptr) return;
  // Without this scope, the resizing and writing below would count as edits, and loading a null
  // value could turn it into one that is not null.
  TLoadingScope<TZDBStaticRowValueBlobMemoryStream> loading(*FBlobStream);
  FBlobStream->SetSize(0);
  if (!GetNull()) {
    if (IsLob()) {
      // The reader writes the content into the empty stream: the size in the slot is never used to
      // allocate, so a damaged row cannot ask for gigabytes.
      const int32_t block = GetBlobBlockNumber();
      if (block > 0 && GetBlobSize() > 0) {
        FRowValues->ReadBlobStream(block, *FBlobStream, FColumn->GetBlobCompression() > 0);
      }
    } else {
      // Character and byte columns get a copy of their slot content, so they can be read as a
      // stream as well.
      int32_t bytes = 0;
      const uint8_t* data = SlotData(bytes);
      if (bytes > 0) FBlobStream->Write(data, bytes);
    }
  }
  // Set only once the content is complete: if reading it throws, the next access tries again.
  FBlobStreamLoaded = true;
  FRowValues->ValueLoaded();
  FBlobStream->SetPosition(0);
}

void TZDBStaticRowValue::SaveBlobStream(int32_t RowVersion) {
  // Content that was never loaded or not changed still matches its stored block, so only loaded
  // and modified large objects are written.
  if (!IsLob() || !FBlobStreamLoaded || !FModified || FBlobStream == nullptr || Slot() == nullptr) return;
  int32_t block = GetBlobBlockNumber();
  int32_t size = static_cast<int32_t>(FBlobStream->GetSize());
  FRowValues->WriteBlobStream(RowVersion, block, size, FColumn->GetBlobCompression(), *FBlobStream);
  // The slot is updated after the write has returned, so an exception leaves the old block number
  // in it. A row image saved before this point does not have the new number.
  SetBlobBlockNumber(block);
  SetBlobSize(size);
}

void TZDBStaticRowValue::UnloadBlobStream() {
  // Changed content, and content of columns without an identifier (ad hoc result columns, which
  // cannot read it back), stays in memory.
  if (FBlobStream == nullptr || !FBlobStreamLoaded || FModified || FColumn->GetID() <= 0) return;
  FBlobStreamLoaded = false;
  // Emptying the stream is no edit either; the next access reads the content again.
  TLoadingScope<TZDBStaticRowValueBlobMemoryStream> loading(*FBlobStream);
  FBlobStream->SetSize(0);
}

void TZDBStaticRowValue::Reset() {
  // Every row a navigator steps onto resets each of its values, most of which were never changed
  // since the last reset and hold no loaded content: clearing flags already clear and unloading
  // nothing would change nothing.
  if (!FModified && !FLastModified && !FBlobStreamLoaded) return;
  // The mark has to go first, because UnloadBlobStream keeps the content of a modified value. A
  // changed value needs two resets to clear both marks: the first moves FModified into
  // FLastModified, the second clears that too.
  SetModified(false);
  UnloadBlobStream();
}

void TZDBStaticRowValue::MarkAssigned() {
  // Marked as the general way marks it, twice at least, which leaves LastModified set as well. With no
  // column computed from this one, the two marks come to the value's flags and the row's.
  if (MarksAlone()) {
    FLastModified = true;
    FModified = true;
    FRowValues->SetRowModified();
    return;
  }
  SetModified(true);
  SetModified(true);
}

template <class T>
bool TZDBStaticRowValue::AssignFixed(const TZDBValue& FromValue, T (TZDBValue::*Read)() const) {
  uint8_t* slot = Slot();
  // The slot needs one byte for the flag besides the number, so a 4-byte integer takes a slot of
  // at least 5 bytes. False means nothing was stored and sends Assign on to the general way, which
  // also deals with null.
  if (slot == nullptr || static_cast<int32_t>(sizeof(T)) >= FSlotSize || FromValue.GetNull()) return false;
  PutInSlot(slot, (FromValue.*Read)());
  return true;
}

void TZDBStaticRowValue::PutInteger(int32_t Value) {
  uint8_t* slot = FDataType == DataTypeInteger ? Slot() : nullptr;
  // Other data types, and slots without room for the flag and 4 bytes, take the general way.
  if (slot == nullptr || FSlotSize <= 4) {
    SetAsInteger(Value);
    return;
  }
  // What SetAsInteger does: the flag and the content stored, each write marking the value.
  PutInSlot(slot, Value);
}

bool TZDBStaticRowValue::AssignSameTextSlot(const TZDBValue& FromValue) {
  // An exact type test: other row values keep no slot of this layout.
  if (typeid(FromValue) != typeid(TZDBStaticRowValue)) return false;
  const auto& from = static_cast<const TZDBStaticRowValue&>(FromValue);
  // When all of these agree, both slots have the same layout and limits, so the units can be
  // copied with no conversion, padding or length check.
  if (FCharacterSet != CharacterSetUnicode || from.FCharacterSet != FCharacterSet || from.FCodePage != FCodePage ||
      from.FSubType != FSubType || from.FSlotSize != FSlotSize || from.FColumn->GetLength() != FColumn->GetLength())
    return false;
  const uint8_t* source = from.Slot();
  uint8_t* slot = Slot();
  if (source == nullptr || slot == nullptr || source == slot || source[0] == 0) return false;
  int32_t bytes = 0;
  // Read through SlotData rather than copied as a whole slot, so a damaged count does not travel
  // to the new row.
  const uint8_t* units = from.SlotData(bytes);
  if (units == nullptr) return false;
  // Whole units only, as the text read and stored again would be.
  bytes &= ~1;
  slot[0] = 1;
  if (IsVarying()) {
    // The count as read (cut to the column's room), as the general way stores it again.
    const auto count = static_cast<uint16_t>(bytes / 2);
    std::memcpy(slot + 1, &count, 2);
    if (bytes > 0) std::memmove(slot + 3, units, static_cast<size_t>(bytes));
  } else if (bytes > 0) {
    // Fixed content has its full width here, with its padding, so nothing is left to fill.
    std::memmove(slot + 1, units, static_cast<size_t>(bytes));
  }
  MarkAssigned();
  return true;
}

void TZDBStaticRowValue::Assign(const TZDBValue& FromValue) {
  // The general way looks the slot up five times (the null flag read twice and written, the content
  // written, each write marking the value), for every column of every row an INSERT or UPDATE writes.
  if (&FromValue != this && FromValue.GetDataType() == FDataType) {
    // Each short way returns once it has stored the value. One that cannot handle the case stores
    // nothing and breaks out to the general assignment at the end.
    switch (FDataType) {
      case DataTypeSmallInt:
        if (AssignFixed<int16_t>(FromValue, &TZDBValue::GetRawSmallInt)) return;
        break;
      case DataTypeInteger:
      // Dates and times are stored as 4-byte integers and so share this way; timestamps share the
      // 8-byte one below.
      case DataTypeDate:
      case DataTypeTime:
        if (AssignFixed<int32_t>(FromValue, &TZDBValue::GetRawInteger)) return;
        break;
      case DataTypeBigInt:
      case DataTypeTimestamp:
        if (AssignFixed<int64_t>(FromValue, &TZDBValue::GetRawLargeInt)) return;
        break;
      case DataTypeFloat:
        if (AssignFixed<double>(FromValue, &TZDBValue::GetRawDouble)) return;
        break;
      case DataTypeCharacter:
        if (AssignSameTextSlot(FromValue)) return;
        // Unicode text of another kind of value (a parameter, a literal, a result): as the general
        // way stores it, without its two looks at each null flag through virtual calls.
        if (FCharacterSet == CharacterSetUnicode && FromValue.GetCharacterSet() == CharacterSetUnicode &&
            FromValue.GetCodePage() == FCodePage && !FromValue.GetNull()) {
          if (uint8_t* slot = Slot()) {
            int32_t n = 0;
            const Char* text = FromValue.GetRawUnicodeBuffer(n);
            // The raw setter stores only the content, so a null value has to get its flag here. A
            // value that is not null needs no write.
            if (slot[0] == 0) {
              slot[0] = 1;
              Touched();
            }
            SetRawUnicodeString(StringView(text, static_cast<size_t>(n)));
            // The store above has marked the value once; this second mark sets FLastModified too,
            // as the general way does.
            SetModified(true);
            return;
          }
        }
        break;
      default:
        break;
    }
  }
  TZDBRowValue::Assign(FromValue);
}

// ---- TZDBRowValues --------------------------------------------------------------------------------------

TZDBRowValues::TZDBRowValues(int32_t CharacterSetToUse, TZDBColumns* ColumnsToUse, bool CreateComputed)
    : TZDBValues(CharacterSetToUse, true), FColumns(ColumnsToUse), FCreateComputedColumns(CreateComputed) {
  CreateValues();
}

TZDBRowValues::~TZDBRowValues() = default;

void TZDBRowValues::CreateValues() {
  // Values are made in column order, and the methods below use a column's position as the index of
  // its value.
  const int32_t count = FColumns->GetCount();
  SetCapacity(count);
  for (int32_t i = 0; i < count; ++i) {
    TZDBColumn* column = FColumns->GetColumn(i);
    std::unique_ptr<TZDBRowValue> value;
    // If computed columns are not wanted, they still get a stored value to keep the positions
    // right. Having no slot, it ignores what is written to it.
    if (column->GetComputed() && FCreateComputedColumns) {
      value = std::make_unique<TZDBComputedRowValue>(this, column);
    } else {
      value = std::make_unique<TZDBStaticRowValue>(this, column);
    }
    Add(value.release());
  }
}

void TZDBRowValues::SetBufferStream(TZDBMemoryStream* Stream) {
  // The same stream again does nothing, even when its bytes have changed: a caller that refills
  // the image in place has to call Reset itself.
  if (Stream == FBufferStream) return;
  FBufferStream = Stream;
  Reset();
}

void TZDBRowValues::SetModified(bool Value) {
  for (int32_t i = 0; i < GetCount(); ++i) GetRowValue(i)->SetModified(Value);
  // Clearing a value does not touch the row's mark, so it is set here, after the values.
  FModified = Value;
}

void TZDBRowValues::Clear() {
  if (FBufferStream != nullptr && FBufferStream->GetMemory() != nullptr && FBufferStream->GetSize() > 0) {
    // The whole image is zeroed, row header included, which makes each stored value null.
    std::memset(FBufferStream->GetMemory(), 0, static_cast<size_t>(FBufferStream->GetSize()));
  }
  Reset();
}

void TZDBRowValues::Reset() {
  // When the last walk found each value at rest, there is nothing to clear and the walk is
  // skipped. A single computed value keeps the flag false, so such a row is walked at each reset.
  if (!FValuesAtRest) {
    bool rest = true;
    for (int32_t i = 0; i < GetCount(); ++i) {
      TZDBRowValue* value = GetRowValue(i);
      // An exact type test, so a class derived from the stored value goes through its own Reset.
      if (typeid(*value) == typeid(TZDBStaticRowValue)) {
        auto* stored = static_cast<TZDBStaticRowValue*>(value);
        stored->Reset();
        rest = rest && stored->AtRest();
      } else {
        // A computed value forgets what it computed at every reset.
        value->Reset();
        rest = false;
      }
    }
    FValuesAtRest = rest;
  }
  FModified = false;
}

void TZDBRowValues::Add(TZDBValue* Value) {
  // The new value has not been looked at by Reset yet, so the next one must walk the values again.
  FValuesAtRest = false;
  TZDBValues::Add(Value);
}

void TZDBRowValues::Insert(int32_t InsertPos, TZDBValue* Value) {
  FValuesAtRest = false;
  TZDBValues::Insert(InsertPos, Value);
}

void TZDBRowValues::Assign(const TZDBValues& FromValues) {
  // Two rows are copied as one block of bytes; other lists of values go one value at a time
  // through the base class.
  const auto* from = dynamic_cast<const TZDBRowValues*>(&FromValues);
  if (from == nullptr) {
    TZDBValues::Assign(FromValues);
    return;
  }
  Assign(*from);
}

void TZDBRowValues::Assign(const TZDBRowValues& FromValues) {
  const TZDBRowValues* from = &FromValues;
  if (from == this) return;
  // Loaded content and marks belong to the old row and go first, so the copied values start
  // unmodified. For large objects the copy brings only block number and size; their content is
  // read when asked for.
  Reset();
  if (FBufferStream != nullptr) CopyValueBytes(*from, *FBufferStream);
}

void TZDBRowValues::CopyValueBytes(const TZDBRowValues& From, TZDBMemoryStream& Image) {
  const TZDBMemoryStream* source = From.GetBufferStream();
  if (source == nullptr || source->GetMemory() == nullptr || Image.GetMemory() == nullptr) return;
  // The target keeps its own row header. The shorter image sets the limit: with images of 100 and
  // 80 bytes, 80 less the header is copied.
  const int64_t bytes = std::min(source->GetSize(), Image.GetSize()) - RowsetRowHeaderSize;
  if (bytes > 0) {
    std::memmove(Image.GetMemory() + RowsetRowHeaderSize, source->GetMemory() + RowsetRowHeaderSize,
                 static_cast<size_t>(bytes));
  }
}

namespace {

bool IsTextCompare(const TZDBValue& Value) {
  return Value.GetDataType() == DataTypeCharacter ||
         (Value.GetDataType() == DataTypeLargeObject && Value.GetSubType() == SubTypeClob);
}

int32_t CompareOne(const TZDBValue& Own, const TZDBValue& Other, int32_t PartialLength, bool CaseInsensitive) {
  // Partial length, case and collation matter only for text; other types are compared with neutral
  // settings.
  if (IsTextCompare(Own)) return Own.Compare(Other, PartialLength, CaseInsensitive, Own.GetCollation());
  return Own.Compare(Other, 0, false, 0);
}

}  // namespace

int32_t TZDBRowValues::Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const {
  const int32_t count = std::min(GetCount(), ValuesToCompare.GetCount());
  // PartialLength applies to the last value given, so a search can match the start of its final
  // text. With 3 values given only index 2 gets it; if this row has just 2 values, none does.
  const int32_t last = ValuesToCompare.GetCount() - 1;
  for (int32_t i = 0; i < count; ++i) {
    const TZDBRowValue* own = GetRowValue(i);
    // A hidden column is skipped but still uses up its index, so the other list needs an entry for
    // it.
    if (own->GetColumn()->GetHidden()) continue;
    const int32_t result =
        CompareOne(*own, *ValuesToCompare.GetItem(i), i == last ? PartialLength : 0, CaseInsensitive);
    if (result != 0) return result;
  }
  return 0;
}

int32_t TZDBRowValues::Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                               const TZDBColumns& ColumnsToCompare) const {
  const int32_t count = std::min(ColumnsToCompare.GetCount(), ValuesToCompare.GetCount());
  const int32_t last = ColumnsToCompare.GetCount() - 1;
  for (int32_t i = 0; i < count; ++i) {
    // The value at index i belongs to the column at index i, whose position finds the value in
    // this row: for columns at positions 4 and 1, the first value is compared with row value 4 and
    // the second with row value 1.
    const int32_t position = ColumnsToCompare.GetColumn(i)->GetPosition();
    if (position < 0 || position >= GetCount()) continue;
    const int32_t result = CompareOne(*GetRowValue(position), *ValuesToCompare.GetItem(i),
                                      i == last ? PartialLength : 0, CaseInsensitive);
    if (result != 0) return result;
  }
  return 0;
}

int32_t TZDBRowValues::ValuesBytes() const {
  // Without an image, the column definitions give the size. An image shorter than the header
  // counts as 0 bytes.
  const int64_t size = FBufferStream != nullptr ? FBufferStream->GetSize() : FColumns->GetRowsetRowSize();
  return static_cast<int32_t>(std::clamp<int64_t>(size - RowsetRowHeaderSize, 0, INT32_MAX));
}

int32_t TZDBRowValues::GetStreamSize(bool StreamModified) const {
  // One more byte for each value when the modified marks are included.
  return ValuesBytes() + (StreamModified ? GetCount() : 0);
}

void TZDBRowValues::Save(TZDBMemoryStream& Stream, bool StreamModified) const {
  const int32_t bytes = ValuesBytes();
  if (FBufferStream != nullptr && FBufferStream->GetMemory() != nullptr) {
    Stream.Write(FBufferStream->GetMemory() + RowsetRowHeaderSize, bytes);
  } else {
    // With no image to copy, a cleared stretch of the same length keeps the layout that Load
    // expects.
    Stream.EnsureSize(bytes);
    Stream.Clear(bytes);
  }
  if (StreamModified) {
    for (int32_t i = 0; i < GetCount(); ++i) Stream.WriteBoolean(GetRowValue(i)->GetModified());
  }
}

void TZDBRowValues::Load(TZDBMemoryStream& Stream, bool StreamModified) {
  const int32_t bytes = ValuesBytes();
  // Checked before Reset, so a stream that is too short raises while the row is still as it was.
  if (Stream.GetAvailable() < GetStreamSize(StreamModified)) RaiseRowStreamError();
  Reset();
  if (FBufferStream != nullptr && FBufferStream->GetMemory() != nullptr) {
    Stream.Read(FBufferStream->GetMemory() + RowsetRowHeaderSize, bytes);
  } else {
    // The value bytes are skipped when there is no image to take them, so the marks are still read
    // from the right place.
    Stream.Seek(bytes, 1);
  }
  if (!StreamModified) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    // Read before the test below, as each column has a mark in the stream, used or not.
    const bool modified = Stream.ReadBoolean();
    const TZDBColumn* column = GetRowValue(i)->GetColumn();
    // A computed or generated column's flag follows from the columns it is made of.
    if (column->GetComputed() || column->GetGenerated()) continue;
    // A true mark also reaches the computed columns and the row, just as an edit would.
    GetRowValue(i)->SetModified(modified);
  }
}

void TZDBRowValues::LoadBlobStreams() {
  if (!FColumns->HasBlobColumns()) return;
  TZDBSelectedColumns& blobs = FColumns->GetBlobColumns();
  for (int32_t i = 0; i < blobs.GetCount(); ++i) {
    const int32_t position = blobs.GetColumn(i)->GetPosition();
    if (position >= 0 && position < GetCount()) GetRowValue(position)->LoadBlobStream();
  }
}

void TZDBRowValues::SaveBlobStreams(int32_t RowVersion) {
  if (!FColumns->HasBlobColumns()) return;
  TZDBSelectedColumns& blobs = FColumns->GetBlobColumns();
  for (int32_t i = 0; i < blobs.GetCount(); ++i) {
    const int32_t position = blobs.GetColumn(i)->GetPosition();
    // Each value decides for itself whether it has changed content to write.
    if (position >= 0 && position < GetCount()) GetRowValue(position)->SaveBlobStream(RowVersion);
  }
}

void TZDBRowValues::UnloadBlobStreams() {
  // This goes through all the values, not only the large objects, because character and byte
  // values may have loaded a stream too.
  for (int32_t i = 0; i < GetCount(); ++i) GetRowValue(i)->UnloadBlobStream();
}

void TZDBRowValues::SetBlobBlockNumbers(const TZDBRowValues& NewValues) {
  if (!FColumns->HasBlobColumns()) return;
  TZDBSelectedColumns& blobs = FColumns->GetBlobColumns();
  for (int32_t i = 0; i < blobs.GetCount(); ++i) {
    const int32_t position = blobs.GetColumn(i)->GetPosition();
    if (position < 0 || position >= GetCount() || position >= NewValues.GetCount()) continue;
    // Only block numbers are taken over, matched by position, so both rows need the same column
    // order. Sizes and marks stay as they are.
    GetRowValue(position)->SetBlobBlockNumber(NewValues.GetRowValue(position)->GetBlobBlockNumber());
  }
}

void TZDBRowValues::ClearBlobBlockNumbers() {
  if (!FColumns->HasBlobColumns()) return;
  TZDBSelectedColumns& blobs = FColumns->GetBlobColumns();
  for (int32_t i = 0; i < blobs.GetCount(); ++i) {
    const int32_t position = blobs.GetColumn(i)->GetPosition();
    // LoadBlobStream reads only blocks above 0, so content not loaded yet now reads as empty;
    // content already in memory stays.
    if (position >= 0 && position < GetCount()) GetRowValue(position)->SetBlobBlockNumber(0);
  }
}

}  // namespace zdb
