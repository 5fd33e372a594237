/*
 * Lays out an index key as bytes and reads, writes, compares and copies its columns. A layout is
 * built first: the column sizes go in, then Finish turns them into offsets, and everything else
 * addresses bytes through those. An index key is a cursor of page, key index and row index; its
 * column values hold no data but work out their address from that cursor at each call, so moving
 * it moves them all. Contained keys own their values instead and outlive any page. Searches take a
 * value apart once, then compare it with stored bytes.
 */
#include "engine/storage/zdbindex_file_key.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/catalog/zdbcatalog_index.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/storage/zdbindex_file_page.h"

namespace zdb {

namespace {

// Needs only operator< and never subtracts, so RowIDs far apart cannot overflow:
// Order(-2147483648, 1) is -1.
template <class T>
int32_t Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

using detail::At;

}  // namespace

// ---- layouts --------------------------------------------------------------------------------------------

int32_t IndexColumnSize(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t Length) {
  // Two-byte units count for character columns only. A Unicode VarChar(3) takes 3 * 2 + 2 = 8
  // bytes, while a VarByte(3) takes 3 + 2 = 5 in either character set.
  const int32_t unit = CharacterSet == CharacterSetUnicode ? 2 : 1;
  switch (DataType) {
    case DataTypeCharacter: return Length * unit + (SubType == SubTypeVarying ? 2 : 0);
    case DataTypeByte: return Length + (SubType == SubTypeVarying ? 2 : 0);
    case DataTypeBoolean: return 1;
    case DataTypeSmallInt: return 2;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: return 4;
    default: return 8;
  }
}

// Must run after DataType and ColumnSize of every column are set, and again if they change. Each
// column takes one byte more than its size, for the presence byte: SmallInt then Boolean gives
// offsets 0 and 3 and a KeySize of 5.
void TZDBIndexLayout::Finish() {
  int32_t offset = 0;
  AllFixed = true;
  for (TZDBIndexColumnLayout& c : Columns) {
    c.KeyOffset = offset;
    // A range test, so it rests on the numeric order of the type constants: a type numbered
    // between DataTypeBoolean and DataTypeLast is compared as a plain number.
    c.Fixed = c.DataType >= DataTypeBoolean && c.DataType <= DataTypeLast;
    AllFixed = AllFixed && c.Fixed;
    if (c.DataType != DataTypeCharacter) c.Collation = 0;
    offset += c.ColumnSize + 1;
  }
  KeySize = offset;
}

// The layout keeps a plain pointer to Index without owning it. A primary key counts as unique
// whatever its own flag says, which decides whether entries carry a Number alone or a row count
// with separate row entries.
TZDBIndexLayout TZDBIndexLayout::FromIndex(TZDBIndex& Index, int32_t CharacterSet) {
  TZDBIndexLayout layout;
  layout.Name = Index.GetName();
  layout.TypeName = Index.GetTypeName();
  layout.IndexType = Index.GetIndexType();
  layout.UniqueKeys = Index.GetIndexType() == itPrimaryKey || Index.GetUniqueKeys();
  layout.TextIndex = Index.GetIndexType() == itText;
  layout.CharacterSet = CharacterSet;
  layout.Index = &Index;
  const TZDBIndexColumns& columns = Index.GetColumns();
  if (layout.TextIndex) {
    TZDBIndexColumnLayout c;
    c.DataType = DataTypeCharacter;
    c.SubType = SubTypeVarying;
    c.ColumnLength = Index.GetTextWordLength();
    c.ColumnSize = IndexColumnSize(CharacterSet, DataTypeCharacter, SubTypeVarying, c.ColumnLength);
    // The words have no source column of their own here; their collation is that of the first
    // index column, or 0 when there is none.
    if (columns.GetCount() > 0) c.Collation = columns.GetIndexColumn(0)->GetCollation();
    layout.Columns.push_back(c);
  } else {
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      TZDBIndexColumn* entry = columns.GetIndexColumn(i);
      const TZDBColumn* source = entry->GetSourceColumn();
      TZDBIndexColumnLayout c;
      c.DataType = source->GetDataType();
      c.SubType = source->GetSubType();
      c.ColumnLength = source->GetLength();
      c.ColumnSize = IndexColumnSize(CharacterSet, c.DataType, c.SubType, c.ColumnLength);
      c.Scale = source->GetScale();
      c.Collation = entry->GetCollation();
      c.Descending = entry->GetDescending();
      layout.Columns.push_back(c);
    }
  }
  layout.Finish();
  return layout;
}

// Three outcomes: Text set for units compared in place, Fast set for a number, or neither, which
// sends the caller to the general comparison. The caller must look at these flags before reading
// the other fields.
TZDBStoredSearchValue PrepareStoredFixed(const TZDBIndexColumnLayout& Column, const TZDBValue& Other,
                                         int32_t CharacterSet) {
  TZDBStoredSearchValue v{};
  if (Column.DataType == DataTypeCharacter) {
    // The general comparison of two Unicode character values of the binary collation is the exact one
    // with trailing blanks not counting; any other collation, character set or type takes it.
    if (CharacterSet != CharacterSetUnicode || Other.GetDataType() != DataTypeCharacter ||
        Other.GetCharacterSet() != CharacterSetUnicode || (Column.Collation & CollationLocaleMask) != 0 ||
        IsBitSet(Column.Collation, CollationCaseInsensitiveBit)) {
      return v;
    }
    v.Text = true;
    v.Null = Other.GetNull();
    if (!v.Null) {
      // The pointer is borrowed. When Other is itself a key in a page, it leads into that page or
      // into the value's own buffer, so Other must stay unchanged while the result is in use.
      v.Units = Other.GetRawUnicodeBuffer(v.Count);
      if (v.Units == nullptr) v.Count = 0;
    }
    return v;
  }
  // The types must match exactly because Raw has a different scale per type: 5 is 5 in an Integer
  // column but 50000 in a Decimal one.
  if (!Column.Fixed || Other.GetDataType() != Column.DataType) return v;
  v.Fast = true;
  // Most search values are the key copies a filter or a cursor makes (a contained key value), told
  // apart by the address of their class's type information: read through that class's own getters,
  // without a virtual call for each. Any other value is asked through its class.
  if (&typeid(Other) == &typeid(TZDBContainedIndexKeyValue)) {
    const auto& contained = static_cast<const TZDBContainedValue&>(Other);
    v.Null = contained.TZDBContainedValue::GetNull();
    if (v.Null) return v;
    switch (Column.DataType) {
      case DataTypeBoolean: v.Raw = contained.TZDBContainedValue::GetRawBoolean() ? 1 : 0; break;
      case DataTypeSmallInt: v.Raw = contained.TZDBContainedValue::GetRawSmallInt(); break;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval: v.Raw = contained.TZDBContainedValue::GetRawInteger(); break;
      case DataTypeFloat: v.Float = contained.TZDBContainedValue::GetRawDouble(); break;
      case DataTypeDecimal: v.Raw = contained.TZDBContainedValue::GetRawCurrency().Raw; break;
      default: v.Raw = contained.TZDBContainedValue::GetRawLargeInt(); break;
    }
    return v;
  }
  v.Null = Other.GetNull();
  if (v.Null) return v;
  switch (Column.DataType) {
    case DataTypeBoolean: v.Raw = Other.GetRawBoolean() ? 1 : 0; break;
    case DataTypeSmallInt: v.Raw = Other.GetRawSmallInt(); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: v.Raw = Other.GetRawInteger(); break;
    case DataTypeFloat: v.Float = Other.GetRawDouble(); break;
    case DataTypeDecimal: v.Raw = Other.GetRawCurrency().Raw; break;
    default: v.Raw = Other.GetRawLargeInt(); break;
  }
  return v;
}

// Passing CharacterSetAnsi keeps character columns from being prepared as Text, so they end with
// Fast false. A result of 0 then means no answer, not equality; callers must test Fast first.
int32_t CompareStoredFixed(const TZDBIndexColumnLayout& Column, const uint8_t* Data, const TZDBValue& Other,
                           bool& Fast) {
  const TZDBStoredSearchValue v = PrepareStoredFixed(Column, Other, CharacterSetAnsi);
  Fast = v.Fast;
  return Fast ? CompareStoredPrepared(Column, Data, v) : 0;
}

// ---- TZDBIndexKeyValue ----------------------------------------------------------------------------------

TZDBIndexKeyValue::TZDBIndexKeyValue(TZDBIndexKey& OwnerKey, int32_t KeyPosition, const TZDBIndexColumnLayout& Column,
                                     int32_t CharacterSet)
    : TZDBValue(CharacterSet), FKey(OwnerKey), FKeyPosition(KeyPosition), FColumn(Column) {
  TZDBValue::SetDataType(Column.DataType);
  TZDBValue::SetSubType(Column.SubType);
  TZDBValue::SetScale(Column.Scale);
  TZDBValue::SetCollation(Column.Collation);
}

// Worked out anew at each call from the cursor's key entry, so a pointer kept from before a move
// still leads to the old entry.
uint8_t* TZDBIndexKeyValue::Data() const {
  uint8_t* key = FKey.KeyData();
  return key == nullptr ? nullptr : key + FColumn.KeyOffset;
}

// A key without a page reads as NULL in every column, which spares callers a check of their own.
bool TZDBIndexKeyValue::GetNull() const {
  const uint8_t* p = Data();
  return p == nullptr || p[0] == 0;
}

// The stored byte is the inverse of the flag: NULL is 0. The data bytes stay as they were, and
// StoreUnits and SetFixed in turn leave this byte alone, so writing data does not by itself make a
// NULL column present.
void TZDBIndexKeyValue::SetNullFlag(bool Value) {
  if (uint8_t* p = Data()) p[0] = Value ? 0 : 1;
}

// Units counts characters or bytes by column type, not always bytes. The presence byte is not
// looked at: a NULL column still returns whatever its data bytes hold, so callers test GetNull
// first.
const uint8_t* TZDBIndexKeyValue::Content(int32_t& Units) const {
  Units = 0;
  const uint8_t* p = Data();
  if (p == nullptr || (FColumn.DataType != DataTypeCharacter && FColumn.DataType != DataTypeByte)) return nullptr;
  // A fixed-length column reports its whole length, padding included: 'ab' in a Char(4) has 4
  // units.
  if (FColumn.SubType != SubTypeVarying) {
    Units = FColumn.ColumnLength;
    return p + 1;
  }
  // A damaged page may claim more than the room: never read beyond the column.
  Units = std::clamp<int32_t>(At<uint16_t>(p + 1), 0, FColumn.ColumnLength);
  return p + 3;
}

int32_t TZDBIndexKeyValue::GetLength() const {
  int32_t units = 0;
  Content(units);
  return units;
}

void TZDBIndexKeyValue::GetRawString(String& Value) const {
  Value.clear();
  if (FColumn.DataType != DataTypeCharacter) return;
  int32_t units = 0;
  const uint8_t* p = Content(units);
  if (p == nullptr) return;
  if (FCharacterSet == CharacterSetUnicode) {
    Value.resize(static_cast<size_t>(units));
    // Copied bytewise because the text may start at an odd address.
    if (units > 0) std::memcpy(Value.data(), p, static_cast<size_t>(units) * 2);
  } else {
    Value = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(units)), FCodePage);
  }
}

void TZDBIndexKeyValue::GetRawAnsiString(AnsiString& Value) const {
  Value.clear();
  if (FColumn.DataType != DataTypeCharacter) return;
  if (FCharacterSet == CharacterSetUnicode) {
    // FString2 serves as scratch space, so this const method still changes the value object.
    GetRawString(FString2);
    Value = UnicodeToAnsi(FString2, FCodePage);
    return;
  }
  int32_t units = 0;
  const uint8_t* p = Content(units);
  if (p != nullptr) Value.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(units));
}

// Length is in bytes here, but in characters in GetRawUnicodeBuffer: a Unicode 'ab' gives 4 here
// and 2 there.
const char* TZDBIndexKeyValue::GetRawAnsiBuffer(int32_t& Length) const {
  int32_t units = 0;
  const uint8_t* p = Content(units);
  Length = units * UnitSize();
  return reinterpret_cast<const char*>(p);
}

// The result leads either into the page or into FString1. It holds until the page bytes change or,
// for the copy, until the next call on this value.
const Char* TZDBIndexKeyValue::GetRawUnicodeBuffer(int32_t& Length) const {
  int32_t units = 0;
  const uint8_t* p = Content(units);
  Length = units;
  if (p == nullptr) return nullptr;
  if (UnitSize() == 2 && (reinterpret_cast<uintptr_t>(p) & 1) == 0) return reinterpret_cast<const Char*>(p);
  // Keys lie at any byte offset: an odd address is read through an aligned copy.
  FString1.resize(static_cast<size_t>(units));
  if (UnitSize() == 2) {
    if (units > 0) std::memcpy(FString1.data(), p, static_cast<size_t>(units) * 2);
  } else {
    for (int32_t i = 0; i < units; ++i) FString1[static_cast<size_t>(i)] = p[i];
  }
  return FString1.data();
}

void TZDBIndexKeyValue::GetRawBytes(TZDBBytes& Value) const {
  int32_t length = 0;
  const uint8_t* p = GetRawBytesBuffer(length);
  // Without content both ends are null, an empty range, so Value ends up empty.
  Value.assign(p, p + (p != nullptr ? length : 0));
}

const uint8_t* TZDBIndexKeyValue::GetRawBytesBuffer(int32_t& Length) const {
  int32_t units = 0;
  const uint8_t* p = Content(units);
  Length = units * UnitSize();
  return p;
}

// Count is in units and is cut to the column's length without an error. The room after the text is
// always overwritten, so nothing of a longer earlier value remains. Units may overlap the column
// itself, hence memmove.
void TZDBIndexKeyValue::StoreUnits(const uint8_t* Units, int32_t Count) {
  uint8_t* p = Data();
  if (p == nullptr) return;
  const int32_t unit = UnitSize();
  const int32_t n = std::clamp(Count, 0, FColumn.ColumnLength);
  if (FColumn.SubType == SubTypeVarying) {
    const auto stored = static_cast<uint16_t>(n);
    std::memcpy(p + 1, &stored, 2);
    if (n > 0) std::memmove(p + 3, Units, static_cast<size_t>(n) * unit);
    // For 'ab' in a Unicode VarChar(3): 8 - 2 - 2 * 2 = 2 bytes left to zero.
    const int32_t rest = FColumn.ColumnSize - 2 - n * unit;
    if (rest > 0) std::memset(p + 3 + n * unit, 0, static_cast<size_t>(rest));
    return;
  }
  if (n > 0) std::memmove(p + 1, Units, static_cast<size_t>(n) * unit);
  uint8_t* pad = p + 1 + n * unit;
  const int32_t padUnits = FColumn.ColumnLength - n;
  // Bytes are padded with zeros, characters with blanks; a Unicode blank is stored low byte first
  // as 20 00.
  if (FColumn.DataType == DataTypeByte) {
    if (padUnits > 0) std::memset(pad, 0, static_cast<size_t>(padUnits));
  } else {
    for (int32_t i = 0; i < padUnits; ++i) {
      pad[i * unit] = ' ';
      if (unit == 2) pad[i * unit + 1] = 0;
    }
  }
}

void TZDBIndexKeyValue::SetRawUnicodeString(StringView Value) {
  if (FColumn.DataType != DataTypeCharacter) return;
  if (FCharacterSet == CharacterSetUnicode) {
    // Capped while still a size_t, so a very long text cannot wrap when narrowed to int32_t.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(Value.size(), static_cast<size_t>(FColumn.ColumnLength)));
    StoreUnits(reinterpret_cast<const uint8_t*>(Value.data()), n);
    return;
  }
  // In a code-page key the text ends at its first NUL. Without one, find returns npos and substr
  // keeps the whole text. The Unicode branch above keeps NULs as ordinary units.
  const AnsiString ansi = UnicodeToAnsi(Value.substr(0, Value.find(u'\0')), FCodePage);
  StoreUnits(reinterpret_cast<const uint8_t*>(ansi.data()), static_cast<int32_t>(ansi.size()));
}

void TZDBIndexKeyValue::SetRawAnsiString(std::string_view Value) {
  if (FColumn.DataType != DataTypeCharacter) return;
  if (FCharacterSet == CharacterSetAnsi) {
    const std::string_view text = Value.substr(0, Value.find('\0'));
    StoreUnits(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    return;
  }
  // A Unicode key takes the converted text, and the cut to the column's length then counts UTF-16
  // units, not source bytes.
  SetRawUnicodeString(AnsiToUnicode(Value, FCodePage));
}

void TZDBIndexKeyValue::SetRawBytes(std::span<const uint8_t> Value) {
  if (FColumn.DataType != DataTypeByte && FColumn.DataType != DataTypeCharacter) return;
  // Turns a byte count into units: 5 bytes given to a Unicode character column store 2 characters
  // and drop the odd byte.
  StoreUnits(Value.data(), static_cast<int32_t>(Value.size()) / UnitSize());
}

// ---- key copies -----------------------------------------------------------------------------------------

int32_t TZDBIndexKeyValues::GetColumnCollation(int32_t Index) const {
  // AddValue does not limit a key to the index's columns, so a position beyond them answers with
  // collation 0 instead of reading past the layout.
  return Index < FOwnerIndex->ColumnCount() ? FOwnerIndex->Columns[static_cast<size_t>(Index)].Collation : 0;
}

bool TZDBIndexKeyValues::GetColumnDescending(int32_t Index) const {
  return Index < FOwnerIndex->ColumnCount() && FOwnerIndex->Columns[static_cast<size_t>(Index)].Descending;
}

TZDBContainedIndexKeyValues::TZDBContainedIndexKeyValues(const TZDBIndexLayout& OwnerIndex, int32_t CharacterSet)
    : TZDBIndexKeyValues(OwnerIndex, CharacterSet) {
  for (const TZDBIndexColumnLayout& c : OwnerIndex.Columns) {
    auto value = std::make_unique<TZDBContainedIndexKeyValue>(CharacterSet);
    value->SetDataType(c.DataType);
    value->SetSubType(c.SubType);
    if (c.DataType == DataTypeCharacter || c.DataType == DataTypeByte) value->SetLength(c.ColumnLength);
    value->SetScale(c.Scale);
    value->SetCollation(c.Collation);
    // The list gets the raw pointer before the move below, which leaves value empty; FOwned
    // remains the owner.
    Add(value.get());
    FOwned.push_back(std::move(value));
  }
}

// SetValueCount may have shortened the list, so the full count comes back before DeleteAll. FOwned
// destroys the values after this body.
TZDBContainedIndexKeyValues::~TZDBContainedIndexKeyValues() {
  SetCount(static_cast<int32_t>(FOwned.size()));
  DeleteAll();
}

// Values beyond Count stay alive in FOwned; only the list's count changes.
void TZDBContainedIndexKeyValues::SetValueCount(int32_t Count) {
  SetCount(std::clamp(Count, 0, static_cast<int32_t>(FOwned.size())));
}

void TZDBContainedIndexKeyValues::Assign(const TZDBValues& FromValues) {
  SetValueCount(FromValues.GetCount());
  // Read back after the cap: a source of three values assigned to a key of two columns copies two,
  // and a source of one leaves a partial key.
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) FOwned[static_cast<size_t>(i)]->Assign(*FromValues.GetItem(i));
  // Usually another contained key: its class answers without a walk of the class tree.
  const TZDBKeyValues* key = typeid(FromValues) == typeid(*this)
                                 ? static_cast<const TZDBContainedIndexKeyValues*>(&FromValues)
                                 : dynamic_cast<const TZDBKeyValues*>(&FromValues);
  // A source that is no key list has no RowID to give, so the earlier one stays.
  if (key != nullptr) FRowID = key->GetRowID();
}

// ---- TZDBIndexKey ---------------------------------------------------------------------------------------

TZDBIndexKey::TZDBIndexKey(const TZDBIndexLayout& OwnerIndex, int32_t CharacterSet)
    : TZDBKeyValues(CharacterSet), FOwnerIndex(&OwnerIndex) {
  // Each value keeps a reference to its column's layout, so OwnerIndex must outlive this key and
  // its Columns must not be resized meanwhile.
  for (int32_t i = 0; i < OwnerIndex.ColumnCount(); ++i) {
    FValues.push_back(
        std::make_unique<TZDBIndexKeyValue>(*this, i, OwnerIndex.Columns[static_cast<size_t>(i)], CharacterSet));
    Add(FValues.back().get());
  }
}

TZDBIndexKey::~TZDBIndexKey() { DeleteAll(); }

// The indexes mean something only within one page; kept across a change they could point past the
// new page's entries. An empty page is accepted too, and First then returns false.
void TZDBIndexKey::SetIndexPage(TZDBIndexPage* Value) {
  FIndexPage = Value;
  FKeyIndex = 0;
  FRowIndex = 0;
}

int32_t TZDBIndexKey::GetKeyEntryOffset() const {
  return FIndexPage == nullptr ? 0 : FIndexPage->KeyEntryOffset(FKeyIndex);
}

uint8_t* TZDBIndexKey::KeyData() const {
  return FIndexPage == nullptr ? nullptr : FIndexPage->Memory() + FIndexPage->KeyEntryOffset(FKeyIndex);
}

// A unique entry holds its Number right after the key bytes. Otherwise it lies 4 bytes into an
// 8-byte row entry, behind the RowID. GetKeyRowCount gives the rows of all keys before this one:
// if key 0 has 3 rows, row 1 of key 1 is row entry 3 + 1 = 4.
int32_t TZDBIndexKey::GetNumber() const {
  if (FIndexPage == nullptr) return 0;
  const TZDBIndexPage& page = *FIndexPage;
  if (page.GetUniqueKeys()) return At<int32_t>(KeyData() + FOwnerIndex->KeySize);
  return At<int32_t>(page.Memory() + page.RowEntryOffset(page.GetKeyRowCount(FKeyIndex) + FRowIndex) + 4);
}

void TZDBIndexKey::SetNumber(int32_t Value) {
  if (FIndexPage == nullptr) return;
  TZDBIndexPage& page = *FIndexPage;
  uint8_t* p = page.GetUniqueKeys()
                   ? KeyData() + FOwnerIndex->KeySize
                   : page.Memory() + page.RowEntryOffset(page.GetKeyRowCount(FKeyIndex) + FRowIndex) + 4;
  std::memcpy(p, &Value, 4);
}

int32_t TZDBIndexKey::GetRowCount() const {
  if (FIndexPage == nullptr || FIndexPage->GetUniqueKeys()) return 1;
  return At<uint16_t>(KeyData() + FOwnerIndex->KeySize);
}

// Stores 16 bits, so Value must lie in 0 to 65535. Row entries are neither added nor removed here;
// that is up to the caller.
void TZDBIndexKey::SetRowCount(int32_t Value) {
  if (FIndexPage == nullptr || FIndexPage->GetUniqueKeys()) return;
  const auto stored = static_cast<uint16_t>(Value);
  std::memcpy(KeyData() + FOwnerIndex->KeySize, &stored, 2);
}

// Unique entries store no RowID, so 0 stands for none.
int32_t TZDBIndexKey::GetRowID() const {
  if (FIndexPage == nullptr || FIndexPage->GetUniqueKeys()) return 0;
  const TZDBIndexPage& page = *FIndexPage;
  return At<int32_t>(page.Memory() + page.RowEntryOffset(page.GetKeyRowCount(FKeyIndex) + FRowIndex));
}

void TZDBIndexKey::SetRowID(int32_t Value) {
  if (FIndexPage == nullptr || FIndexPage->GetUniqueKeys()) return;
  TZDBIndexPage& page = *FIndexPage;
  std::memcpy(page.Memory() + page.RowEntryOffset(page.GetKeyRowCount(FKeyIndex) + FRowIndex), &Value, 4);
}

// Unlike the free-standing key's method, this has no range check: Index must be below the column
// count.
int32_t TZDBIndexKey::GetColumnCollation(int32_t Index) const {
  return FOwnerIndex->Columns[static_cast<size_t>(Index)].Collation;
}

bool TZDBIndexKey::GetColumnDescending(int32_t Index) const {
  return FOwnerIndex->Columns[static_cast<size_t>(Index)].Descending;
}

namespace {
// The difference of two running totals; for the last key it asks the page for the total at index
// KeyCount, one past the keys.
int32_t RowsOf(const TZDBIndexPage* Page, int32_t KeyIndex) {
  return Page->GetKeyRowCount(KeyIndex + 1) - Page->GetKeyRowCount(KeyIndex);
}
}  // namespace

// The position is reset even when there is no entry and the answer is false.
bool TZDBIndexKey::First() {
  FKeyIndex = 0;
  FRowIndex = 0;
  return FIndexPage != nullptr && FIndexPage->GetKeyCount() > 0;
}

bool TZDBIndexKey::Last() {
  FKeyIndex = 0;
  FRowIndex = 0;
  if (FIndexPage == nullptr || FIndexPage->GetKeyCount() == 0) return false;
  FKeyIndex = FIndexPage->GetKeyCount() - 1;
  FRowIndex = std::max(RowsOf(FIndexPage, FKeyIndex) - 1, 0);
  return true;
}

// Walks the rows of a key before going on to the next key. At the last entry it returns false and
// leaves the position there.
bool TZDBIndexKey::Next() {
  if (FIndexPage == nullptr || FKeyIndex >= FIndexPage->GetKeyCount()) return false;
  if (FRowIndex + 1 < RowsOf(FIndexPage, FKeyIndex)) {
    ++FRowIndex;
    return true;
  }
  if (FKeyIndex + 1 < FIndexPage->GetKeyCount()) {
    ++FKeyIndex;
    FRowIndex = 0;
    return true;
  }
  return false;
}

bool TZDBIndexKey::Prior() {
  if (FIndexPage == nullptr || FIndexPage->GetKeyCount() == 0) return false;
  if (FRowIndex > 0) {
    --FRowIndex;
    return true;
  }
  if (FKeyIndex > 0) {
    // The cursor may stand past the last key, as after a search for an insertion point. With 5
    // keys and FKeyIndex 5, min(5, 5) - 1 = 4 steps back onto the last one.
    FKeyIndex = std::min(FKeyIndex, FIndexPage->GetKeyCount()) - 1;
    FRowIndex = std::max(RowsOf(FIndexPage, FKeyIndex) - 1, 0);
    return true;
  }
  return false;
}

// Takes any index unchecked; the other methods test it against the key count where they need an
// existing entry.
void TZDBIndexKey::MoveTo(int32_t KeyIndex) {
  FKeyIndex = KeyIndex;
  FRowIndex = 0;
}

void TZDBIndexKey::MoveToRow(int32_t RowIndex) { FRowIndex = RowIndex; }

void TZDBIndexKey::LastRow() {
  if (FIndexPage != nullptr && FKeyIndex < FIndexPage->GetKeyCount())
    FRowIndex = std::max(RowsOf(FIndexPage, FKeyIndex) - 1, 0);
}

// Copies the position but not the page, so it makes sense only when both keys stand on the same
// page or on pages with the same entries.
void TZDBIndexKey::MoveToKey(const TZDBIndexKey& OtherKey) {
  FKeyIndex = OtherKey.FKeyIndex;
  FRowIndex = OtherKey.FRowIndex;
}

// Needs the key's rows in ascending RowID order. With rows 10, 20, 30 and 25 sought, it probes 20,
// then 30, and ends on row 2 with 1. A key without rows gives 1 at row 0. On a unique page the row
// index is left alone.
int32_t TZDBIndexKey::SearchRow(int32_t RowID) {
  if (FIndexPage == nullptr || FIndexPage->GetUniqueKeys()) return 0;
  const TZDBIndexPage& page = *FIndexPage;
  const int32_t base = page.GetKeyRowCount(FKeyIndex);
  int32_t lo = 0;
  int32_t hi = RowsOf(FIndexPage, FKeyIndex) - 1;
  int32_t r = 1;
  int32_t probe = 0;
  const uint8_t* rows = page.Memory() + page.RowEntryOffset(base);
  while (lo <= hi) {
    probe = (lo + hi) / 2;
    r = Order(At<int32_t>(rows + probe * 8), RowID);
    if (r < 0) {
      lo = probe + 1;
    } else if (r > 0) {
      hi = probe - 1;
    } else {
      break;
    }
  }
  FRowIndex = probe;
  return r;
}

// For rows 10, 20, 30: seeking 15 ends on 10 with -1 and moves to row 1, while 25 ends on 30 and
// stays at row 2. A result of 0 means the RowID is there already.
int32_t TZDBIndexKey::SearchRowForInsert(int32_t RowID) {
  const int32_t r = SearchRow(RowID);
  if (r < 0) ++FRowIndex;
  return r;
}

// Zeroed presence bytes make every column NULL. The Number or row count behind the key bytes is
// kept. Past the last key there is no row entry yet, so the RowID is written only for an existing
// key.
void TZDBIndexKey::Clear() {
  if (uint8_t* p = KeyData()) std::memset(p, 0, static_cast<size_t>(FOwnerIndex->KeySize));
  if (FIndexPage != nullptr && !FIndexPage->GetUniqueKeys() && FKeyIndex < FIndexPage->GetKeyCount()) SetRowID(0);
}

bool TZDBIndexKey::AnyNull(int32_t N) const {
  const int32_t n = std::min(N, GetCount());
  for (int32_t i = 0; i < n; ++i)
    if (KeyValue(i).GetNull()) return true;
  return false;
}

// With N of 0 or less this is true, whereas AnyNull is false.
bool TZDBIndexKey::AllNull(int32_t N) const {
  const int32_t n = std::min(N, GetCount());
  for (int32_t i = 0; i < n; ++i)
    if (!KeyValue(i).GetNull()) return false;
  return true;
}

// The bit is set before the row count is tested, so the current entry is handled even on a unique
// page. Numbers below 1 are skipped as well.
void TZDBIndexKey::SetNextBitmapValue(TZDBSparseBitmap& Bitmap) {
  if (FIndexPage == nullptr || FKeyIndex >= FIndexPage->GetKeyCount()) return;
  const int32_t rows = RowsOf(FIndexPage, FKeyIndex);
  for (;;) {
    const int32_t number = GetNumber();
    if (number >= 1 && number <= Bitmap.GetBitCount()) Bitmap.SetBit(number);
    if (FRowIndex + 1 >= rows) break;
    ++FRowIndex;
  }
}

void TZDBIndexKey::SetPriorBitmapValue(TZDBSparseBitmap& Bitmap) {
  if (FIndexPage == nullptr || FKeyIndex >= FIndexPage->GetKeyCount()) return;
  for (;;) {
    const int32_t number = GetNumber();
    if (number >= 1 && number <= Bitmap.GetBitCount()) Bitmap.SetBit(number);
    if (FRowIndex <= 0) break;
    --FRowIndex;
  }
}

String TZDBIndexKey::KeyText(StringView Separator) const {
  String text;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i > 0) text += Separator;
    const TZDBIndexKeyValue& value = KeyValue(i);
    if (value.GetNull()) {
      text += u"NULL";
      continue;
    }
    // A value that cannot be turned into text shows as "?", so one bad column does not lose the
    // rest: (7, NULL) with separator "," gives "7,NULL".
    try {
      text += value.GetAsString();
    } catch (const std::exception&) {
      text += u"?";
    }
  }
  return text;
}

}  // namespace zdb
