/*
 * Converts field values between typed form and the dataset's native record form, and keeps the
 * lists of field and index definitions. For fields that are not BLOBs, a typed setter fills one
 * scratch engine value, saves it as raw bytes and hands those to the dataset; a getter takes the
 * dataset's own engine value if offered, else loads the scratch value from raw bytes. BLOB
 * contents go through streams that the dataset creates. Both paths share the scratch value and
 * scratch buffer of the field, so each load or store overwrites the one before.
 */
#include "engine/components/zdbdata_fields.h"

#include <cstring>

#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbdata_dataset.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_bcd.h"

namespace zdb {

namespace {

// Decides whether the scratch value is created as csUnicode or csAnsi.
bool IsWideType(TFieldType Type) { return Type == ftWideString || Type == ftFixedWideChar || Type == ftWideMemo; }

bool IsBlobType(TFieldType Type) {
  // CreateField picks the class and IsBlob the access path from this one list, so a new BLOB type
  // has to be added here to get both.
  return Type == ftBlob || Type == ftMemo || Type == ftWideMemo || Type == ftGraphic || Type == ftTypedBinary;
}

}  // namespace

TField::TField(TDataSet& DataSet, StringView FieldName, TFieldType DataType, int32_t Size, TFieldKind FieldKind)
    : FDataSet(DataSet), FFieldName(FieldName), FDataType(DataType), FSize(Size), FFieldKind(FieldKind) {
  int32_t dataType = 0;
  int32_t subType = 0;
  FieldTypeToEngineType(DataType, dataType, subType);
  FValue = std::make_unique<TZDBContainedValue>(IsWideType(DataType) ? csUnicode : csAnsi);
  // A type with no engine counterpart leaves the scratch value untyped, and ReadsAsIs then refuses
  // every source.
  if (dataType != DataTypeNone) {
    FValue->SetDataType(dataType);
    FValue->SetSubType(subType);
    // Size has two meanings: the declared length for character and byte types, but the scale for
    // decimals, where 4 means four digits after the point.
    if (dataType == DataTypeCharacter || dataType == DataTypeByte) {
      FValue->SetLength(Size);
    } else if (dataType == DataTypeDecimal) {
      FValue->SetScale(Size);
    }
  }
  // Two bytes more than the native form. An ftWideString of size 10 needs (10 + 1) * 2 = 22 bytes
  // and gets 24; a BLOB field, with data size 0, still gets a buffer of 2.
  FScratch.assign(static_cast<size_t>(GetDataSize()) + 2, 0);
}

TField::~TField() = default;

bool TField::IsBlob() const { return IsBlobType(FDataType); }

// Text types count one character beyond FSize for the terminator, which takes two bytes in the
// wide types. The constructor sizes the scratch buffer from this, so a type whose native form
// grows must be changed here too.
int32_t TField::GetDataSize() const {
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return FSize + 1;
    case ftWideString:
    case ftFixedWideChar: return (FSize + 1) * 2;
    case ftBytes: return FSize;
    case ftVarBytes: return FSize + 2;
    case ftBoolean:
    case ftSmallint: return 2;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return 8;
    case ftBCD: return static_cast<int32_t>(sizeof(TZDBBcd));
    default: return 0;
  }
}

bool TField::LoadValue() {
  // Clears what the previous load or store left, so that a shorter value is not followed by old
  // bytes.
  std::fill(FScratch.begin(), FScratch.end(), 0);
  const bool has = FDataSet.GetFieldData(*this, FScratch.data());
  if (has)
    FValue->LoadRaw(FScratch.data(), true);
  else
    FValue->SetNull(true);
  return has;
}

const TZDBValue* TField::ReadValue() {
  const TZDBValue* direct = nullptr;
  // Once the dataset answers here, its answer is final: a null pointer and a value that is NULL
  // both come back as nullptr, without trying the raw form. The pointer returned may be the
  // field's own scratch value, so use it before the next read or store on this field.
  if (FDataSet.GetFieldValue(*this, direct)) return direct != nullptr && !direct->GetNull() ? direct : nullptr;
  return LoadValue() ? FValue.get() : nullptr;
}

bool TField::ReadsAsIs(const TZDBValue& Source) const {
  const TZDBValue& own = *FValue;
  if (own.GetDataType() == DataTypeNone || Source.GetDataType() != own.GetDataType() ||
      Source.GetSubType() != own.GetSubType() || Source.GetScale() != own.GetScale()) {
    return false;
  }
  switch (own.GetDataType()) {
    case DataTypeCharacter:
      // ANSI text is decoded with its collation's code page, which the field's value does not have.
      if (Source.GetCharacterSet() != csUnicode || own.GetCharacterSet() != csUnicode) return false;
      // A source declared with length 20 does not match a field of length 10, even if its present
      // text would fit.
      return Source.GetDeclaredLength() == own.GetDeclaredLength();
    case DataTypeByte: return Source.GetDeclaredLength() == own.GetDeclaredLength();
    case DataTypeLargeObject: return false;
    default: return true;
  }
}

// Fill sets the scratch value, which already has the field's engine type, and SaveRaw then writes
// the native form. When SaveRaw reports no value, the dataset gets a null pointer, the same call
// Clear makes to store NULL.
void TField::StoreValue(const std::function<void(TZDBValue&)>& Fill) {
  Fill(*FValue);
  std::fill(FScratch.begin(), FScratch.end(), 0);
  const bool has = FValue->SaveRaw(FScratch.data(), true);
  FDataSet.SetFieldData(*this, has ? FScratch.data() : nullptr);
}

bool TField::GetIsNull() {
  // For a BLOB this reads the whole content unless the field is NULL, so it can be costly on large
  // values.
  if (IsBlob()) return GetAsVariant().IsNull();
  return !FDataSet.GetFieldData(*this, nullptr);
}

TZDBVariant TField::GetAsVariant() {
  if (auto* blob = dynamic_cast<TBlobField*>(this)) {
    // Asks only whether there is a value, passing no buffer, so no stream is opened for a NULL
    // BLOB.
    if (!FDataSet.GetFieldData(*this, nullptr)) return TZDBVariant::Null();
    TZDBBytes bytes = blob->GetBlobBytes();
    if (FDataType == ftWideMemo) {
      // Two bytes make one character, and an odd last byte is dropped: 7 bytes give 3 characters.
      String text(bytes.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
      return TZDBVariant::FromUnicodeString(text);
    }
    if (FDataType == ftMemo) return TZDBVariant::FromAnsiString(std::string(bytes.begin(), bytes.end()));
    return TZDBVariant::FromBytes(bytes);
  }
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsVariant() : TZDBVariant::Null();
}

void TField::SetAsVariant(const TZDBVariant& Value) {
  if (auto* blob = dynamic_cast<TBlobField*>(this)) {
    // Stores NULL directly, without opening a write stream.
    if (Value.IsEmptyOrNull()) {
      FDataSet.SetFieldData(*this, nullptr);
      return;
    }
    TZDBBytes bytes;
    if (Value.GetType() == vtByteArray) {
      bytes = Value.GetBytes();
    } else if (Value.GetType() == vtAnsiString) {
      bytes.assign(Value.GetAnsiText().begin(), Value.GetAnsiText().end());
    } else {
      String text = Value.GetType() == vtUnicodeString || Value.GetType() == vtWideString ? Value.GetText() : String();
      bytes.resize(text.size() * 2);
      if (!text.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    }
    blob->SetBlobBytes(bytes);
    return;
  }
  StoreValue([&](TZDBValue& v) { v.SetAsVariant(Value); });
}

String TField::GetAsString() {
  if (IsBlob()) {
    TZDBVariant v = GetAsVariant();
    if (v.GetType() == vtAnsiString) return String(v.GetAnsiText().begin(), v.GetAnsiText().end());
    return v.GetText();
  }
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsString() : String();
}

void TField::SetAsString(StringView Value) {
  if (IsBlob()) {
    SetAsVariant(TZDBVariant::FromUnicodeString(Value));
    return;
  }
  StoreValue([&](TZDBValue& v) { v.SetAsString(Value); });
}

// NULL reads as 0 here, and as zero, false or empty in the other typed getters, so callers that
// must tell NULL from a real zero need GetIsNull.
int32_t TField::GetAsInteger() {
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsInteger() : 0;
}
void TField::SetAsInteger(int32_t Value) {
  StoreValue([&](TZDBValue& v) { v.SetAsInteger(Value); });
}
int64_t TField::GetAsLargeInt() {
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsLargeInt() : 0;
}
void TField::SetAsLargeInt(int64_t Value) {
  StoreValue([&](TZDBValue& v) { v.SetAsLargeInt(Value); });
}
double TField::GetAsFloat() {
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsDouble() : 0.0;
}
void TField::SetAsFloat(double Value) {
  StoreValue([&](TZDBValue& v) { v.SetAsDouble(Value); });
}
bool TField::GetAsBoolean() {
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsBoolean() : false;
}
void TField::SetAsBoolean(bool Value) {
  StoreValue([&](TZDBValue& v) { v.SetAsBoolean(Value); });
}
Currency TField::GetAsCurrency() {
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsCurrency() : Currency{};
}
void TField::SetAsCurrency(Currency Value) {
  StoreValue([&](TZDBValue& v) { v.SetAsCurrency(Value); });
}
TDateTime TField::GetAsDateTime() {
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsDateTime() : 0.0;
}
void TField::SetAsDateTime(TDateTime Value) {
  StoreValue([&](TZDBValue& v) { v.SetAsDateTime(Value); });
}
TZDBBytes TField::GetAsBytes() {
  if (IsBlob()) return dynamic_cast<TBlobField*>(this)->GetBlobBytes();
  const TZDBValue* value = ReadValue();
  return value != nullptr ? value->GetAsBytes() : TZDBBytes();
}
void TField::SetAsBytes(const TZDBBytes& Value) {
  if (IsBlob()) {
    dynamic_cast<TBlobField*>(this)->SetBlobBytes(Value);
    return;
  }
  StoreValue([&](TZDBValue& v) { v.SetAsBytes(Value); });
}

void TField::Clear() { FDataSet.SetFieldData(*this, nullptr); }

// Handlers receive the field alone, not the pending buffer. StoreValue does not fire this event or
// OnChange itself.
void TField::Validate(const void* /*Buffer*/) {
  if (OnValidate) OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// Holds the whole BLOB in memory, with the buffer sized from the stream before reading from its
// start.
TZDBBytes TBlobField::GetBlobBytes() {
  std::unique_ptr<TStream> stream = GetDataSet().CreateBlobStream(*this, bmRead);
  TZDBBytes bytes(static_cast<size_t>(stream->GetSize()));
  stream->SetPosition(0);
  stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void TBlobField::SetBlobBytes(const TZDBBytes& Value) {
  std::unique_ptr<TStream> stream = GetDataSet().CreateBlobStream(*this, bmWrite);
  stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

std::unique_ptr<TField> CreateField(TDataSet& DataSet, StringView FieldName, TFieldType DataType, int32_t Size,
                                    TFieldKind FieldKind) {
  // BLOB types must become TBlobField objects, because GetAsBytes and SetAsBytes cast to that
  // class without checking the result.
  if (IsBlobType(DataType)) return std::make_unique<TBlobField>(DataSet, FieldName, DataType, Size, FieldKind);
  return std::make_unique<TField>(DataSet, FieldName, DataType, Size, FieldKind);
}

// ---- definitions --------------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(StringView Name, TFieldType DataType, int32_t Size, bool Required) {
  TFieldDef def;
  def.Name = String(Name);
  def.DataType = DataType;
  def.Size = Size;
  def.Required = Required;
  // Taken before the push, so the first definition gets 1.
  def.FieldNo = GetCount() + 1;
  FItems.push_back(std::move(def));
  // The reference points into the vector, so a later Add or Clear can invalidate it.
  return FItems.back();
}

const TFieldDef* TFieldDefs::Find(StringView Name) const {
  // With duplicate names the earliest definition wins.
  for (const TFieldDef& def : FItems)
    if (TextCompareIgnoreCase(def.Name, Name) == 0) return &def;
  return nullptr;
}

TIndexDef& TIndexDefs::Add(StringView Name, StringView Fields, uint32_t Options) {
  TIndexDef def;
  def.Name = String(Name);
  def.Fields = String(Fields);
  def.Options = Options;
  FItems.push_back(std::move(def));
  return FItems.back();
}

const TIndexDef* TIndexDefs::Find(StringView Name) const {
  for (const TIndexDef& def : FItems)
    if (TextCompareIgnoreCase(def.Name, Name) == 0) return &def;
  return nullptr;
}

const TIndexDef* TIndexDefs::GetIndexForFields(StringView Fields, bool CaseInsensitive) const {
  const std::vector<String> wanted = SplitFieldNames(Fields);
  for (const TIndexDef& def : FItems) {
    // The case option must agree both ways: a case-sensitive request also skips case-insensitive
    // indexes.
    if (CaseInsensitive != ((def.Options & ixCaseInsensitive) != 0)) continue;
    const std::vector<String> have = SplitFieldNames(def.Fields);
    // Only leading fields in the same order count. A request for "A;B" accepts an index on "a;b;c"
    // but not one on "B;A" or on "A" alone, and an empty request finds nothing.
    if (have.size() < wanted.size() || wanted.empty()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = TextCompareIgnoreCase(have[i], wanted[i]) == 0;
    if (match) return &def;
  }
  return nullptr;
}

std::vector<String> SplitFieldNames(StringView Names) {
  std::vector<String> out;
  size_t start = 0;
  // Runs once more when start equals the length, which yields an empty piece that is dropped. "ID;
  // Name;" gives "ID" from 0, "Name" from 3, then nothing from 9, and start becomes 10 and ends
  // the loop.
  while (start <= Names.size()) {
    size_t end = Names.find(u';', start);
    if (end == StringView::npos) end = Names.size();
    String name = TrimChar(Names.substr(start, end - start), u' ');
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

}  // namespace zdb
