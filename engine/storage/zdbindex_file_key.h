#pragma once
// Keys of the index file: the layout of one index's key, the values that read and write a key in place
// inside a page, the cursor on one entry of a page, and the free-standing key copies.
//
// Key bytes (little-endian; FIXED, the index file's format): for each index column in index order, at
// the column's key offset (the sum of the IndexSize of the columns before it):
//
//   offset  size          field
//   0       1             presence: 1 a value follows, 0 NULL (the data bytes then mean nothing)
//   1       ColumnSize    the value in its stored form:
//                           VarChar / VarByte   uint16 length, then the characters (UTF-16 code units
//                                               in a Unicode engine, code-page bytes in an ANSI one) or
//                                               bytes; room for ColumnLength of them
//                           Char / Byte / GUID  exactly ColumnLength characters (blank-padded) or bytes
//                           Boolean 1, SmallInt 2, Integer / Date / Time / year-month interval 4,
//                           BigInt / Timestamp / day-time interval 8, Float 8 (double), Decimal 8
//                           (the value x 10000)
//
// A text index has one column: one word, a VarChar of TextWordLength characters.
//
// Worked example: an index over (Integer, VarChar(3)) in a Unicode engine has KeySize 5 + 9 = 14; the
// key (7, 'ab') is 01 07 00 00 00 | 01 02 00 61 00 62 00 00 00.
//
// Keys are never encoded into a byte-comparable form: comparisons go column by column, character columns
// under the index column's collation, a descending column inverting its result.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"

namespace zdb {

class TZDBIndex;
class TZDBIndexPage;
class TZDBIndexKey;

// One index column as the key stores it.
struct TZDBIndexColumnLayout {
  int32_t DataType = 0;
  int32_t SubType = 0;
  // Characters or bytes of a character or byte column (TextWordLength for a text index).
  int32_t ColumnLength = 0;
  // Stored bytes after the presence byte.
  int32_t ColumnSize = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool Descending = false;
  int32_t KeyOffset = 0;
  // Fixed-width types (Boolean to the intervals) compare their stored bytes directly.
  bool Fixed = false;
};

// The key of one index, taken from its catalog definition once.
struct TZDBIndexLayout {
  String Name;
  String TypeName;
  int32_t IndexType = 0;
  bool UniqueKeys = false;
  bool TextIndex = false;
  int32_t KeySize = 0;
  int32_t CharacterSet = 1;
  std::vector<TZDBIndexColumnLayout> Columns;
  // Every column is of a fixed-width type (set by Finish).
  bool AllFixed = false;
  // The catalog index (RequiresRebuild), null in a layout built by hand.
  TZDBIndex* Index = nullptr;

  int32_t KeyStreamSize() const { return KeySize + (UniqueKeys ? 4 : 2); }
  int32_t RowStreamSize() const { return UniqueKeys ? 0 : 8; }
  int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  // Offsets and sizes from the column types.
  void Finish();
  static TZDBIndexLayout FromIndex(TZDBIndex& Index, int32_t CharacterSet);
};

// The stored size of a column of that type (without the presence byte).
int32_t IndexColumnSize(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t Length);

// Compares the stored column at Data (presence byte first) with Other as TZDBValue::Compare of a key
// value with Other would; Fast is false when the types need the general comparison.
int32_t CompareStoredFixed(const TZDBIndexColumnLayout& Column, const uint8_t* Data, const TZDBValue& Other,
                           bool& Fast);

// A search value taken apart once per search, so that each probe of a page compares the stored bytes
// with a plain number instead of asking the value again. Fast is false when the column needs the
// general comparison (character and byte columns, or a value of another type).
//
// Text: a character column of a Unicode key under the binary collation, searched with a Unicode
// character value: Units and Count are the value's code units, read once, and each probe compares the
// stored units with them as the general comparison would when it is neither case-insensitive nor
// partial. The units belong to the value, which a search never changes.
// Made with {} for its zeros: the prepared values of an index search hold eight of them, of which a
// search reads only those it took apart, and zeroing the others was some forty instructions per search.
struct TZDBStoredSearchValue {
  bool Fast;
  bool Null;
  bool Text;
  int32_t Count;
  int64_t Raw;
  double Float;
  const Char* Units;
};

// The stored fixed-width column at Data (presence byte first) as PrepareStoredFixed takes apart a key
// value of the column's own type reading it: the key's bytes read without asking the value.
inline TZDBStoredSearchValue StoredSearchValue(const TZDBIndexColumnLayout& Column, const uint8_t* Data) {
  TZDBStoredSearchValue v{};
  v.Fast = true;
  v.Null = Data[0] == 0;
  if (v.Null) return v;
  const uint8_t* p = Data + 1;
  switch (Column.DataType) {
    case DataTypeBoolean: v.Raw = p[0] != 0 ? 1 : 0; break;
    case DataTypeSmallInt: {
      int16_t x;
      std::memcpy(&x, p, sizeof x);
      v.Raw = x;
      break;
    }
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: {
      int32_t x;
      std::memcpy(&x, p, sizeof x);
      v.Raw = x;
      break;
    }
    case DataTypeFloat: std::memcpy(&v.Float, p, sizeof v.Float); break;
    default: std::memcpy(&v.Raw, p, sizeof v.Raw); break;
  }
  return v;
}

// CharacterSet: the key's.
TZDBStoredSearchValue PrepareStoredFixed(const TZDBIndexColumnLayout& Column, const TZDBValue& Other,
                                         int32_t CharacterSet);

namespace detail {

// A value of type T stored at any byte address of a page or key, read or written in place.
template <class T>
T At(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
void Put(uint8_t* p, T Value) {
  std::memcpy(p, &Value, sizeof(T));
}

// Unit I of UTF-16 text stored at any byte address: keys lie at odd offsets of a page as often as at
// even ones, and are read where they lie rather than copied aside.
inline Char StoredUnit(const uint8_t* Text, size_t I) {
  Char c;
  std::memcpy(&c, Text + 2 * I, sizeof c);
  return c;
}

inline bool StoredBlanksFrom(const uint8_t* Text, size_t From, size_t N) {
  for (; From < N; ++From)
    if (StoredUnit(Text, From) != u' ') return false;
  return true;
}

// The units of S2 in CompareStoredUnits: a value's own text, or a second stored text.
inline Char UnitOf(const Char* Text, size_t I) { return Text[I]; }
inline Char UnitOf(const uint8_t* Text, size_t I) { return StoredUnit(Text, I); }
inline const void* UnitsFrom(const Char* Text, size_t I) { return Text + I; }
inline const void* UnitsFrom(const uint8_t* Text, size_t I) { return Text + 2 * I; }
inline bool BlanksOf(const Char* Text, size_t From, size_t N) { return BlanksFrom(Text, From, N); }
inline bool BlanksOf(const uint8_t* Text, size_t From, size_t N) { return StoredBlanksFrom(Text, From, N); }

// The exact comparison with trailing blanks not counting (that of the binary collation's keys) of the
// stored text S1 with S2 (a value's units or a second stored text), in one pass: the first difference
// decides unless one side has only blanks from there on (then it is the shorter text once trimmed).
template <class Units>
inline int32_t CompareStoredUnits(const uint8_t* S1, size_t L1, const Units* S2, size_t L2) {
  const size_t n = std::min(L1, L2);
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4) {
      uint64_t x, y;
      std::memcpy(&x, S1 + 2 * i, 8);
      std::memcpy(&y, UnitsFrom(S2, i), 8);
      if (x != y) {
        i += static_cast<size_t>(std::countr_zero(x ^ y)) / 16;
        break;
      }
    }
  }
  for (; i < n && StoredUnit(S1, i) == UnitOf(S2, i); ++i) {
  }
  if (i < n) {
    const Char c1 = StoredUnit(S1, i);
    const Char c2 = UnitOf(S2, i);
    if (c1 == u' ' && StoredBlanksFrom(S1, i + 1, L1)) return -1;
    if (c2 == u' ' && BlanksOf(S2, i + 1, L2)) return 1;
    return c1 > c2 ? 1 : -1;
  }
  if (L1 > n) return StoredBlanksFrom(S1, n, L1) ? 0 : 1;
  if (L2 > n) return BlanksOf(S2, n, L2) ? 0 : -1;
  return 0;
}

}  // namespace detail

// The stored character column at Data (presence byte first) compared with a prepared Text value, as the
// key's value compared with the search value exactly (neither case-insensitive nor partial). Always
// answers (true): the stored units are read in place, at any length and offset.
inline bool CompareStoredText(const TZDBIndexColumnLayout& Column, const uint8_t* Data,
                              const TZDBStoredSearchValue& Value, int32_t& Result) {
  const bool storedNull = Data[0] == 0;
  if (storedNull || Value.Null) {
    Result = storedNull == Value.Null ? 0 : (storedNull ? -1 : 1);
    return true;
  }
  // The stored units as the key's value reads them: a damaged page never makes it read past the column.
  const uint8_t* p = Data + 1;
  int32_t units = Column.ColumnLength;
  if (Column.SubType == SubTypeVarying) {
    uint16_t stored;
    std::memcpy(&stored, p, sizeof stored);
    units = std::min<int32_t>(stored, Column.ColumnLength);
    p += 2;
  }
  Result = detail::CompareStoredUnits(p, static_cast<size_t>(std::max(units, 0)),
                                      Value.Units != nullptr ? Value.Units : u"", static_cast<size_t>(Value.Count));
  return true;
}

// CompareStoredFixed with a prepared value whose Fast is true.
inline int32_t CompareStoredPrepared(const TZDBIndexColumnLayout& Column, const uint8_t* Data,
                                     const TZDBStoredSearchValue& Value) {
  const bool storedNull = Data[0] == 0;
  if (storedNull || Value.Null) return storedNull == Value.Null ? 0 : (storedNull ? -1 : 1);
  const uint8_t* p = Data + 1;
  int64_t stored = 0;
  switch (Column.DataType) {
    case DataTypeBoolean: stored = p[0] != 0 ? 1 : 0; break;
    case DataTypeSmallInt: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      stored = v;
      break;
    }
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      stored = v;
      break;
    }
    case DataTypeFloat: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return v < Value.Float ? -1 : (Value.Float < v ? 1 : 0);
    }
    default: std::memcpy(&stored, p, sizeof stored); break;
  }
  return stored < Value.Raw ? -1 : (Value.Raw < stored ? 1 : 0);
}

// One column value of a key in a page: reads and writes go to the page buffer of the owning key.
class TZDBIndexKeyValue : public TZDBValue {
 public:
  TZDBIndexKeyValue(TZDBIndexKey& OwnerKey, int32_t KeyPosition, const TZDBIndexColumnLayout& Column,
                    int32_t CharacterSet);

  int32_t GetKeyPosition() const { return FKeyPosition; }
  int32_t GetKeyOffset() const { return FColumn.KeyOffset; }
  const TZDBIndexColumnLayout& GetColumn() const { return FColumn; }
  int32_t GetColumnLength() const { return FColumn.ColumnLength; }
  int32_t GetColumnSize() const { return FColumn.ColumnSize; }
  // The presence byte; null when the key has no page.
  uint8_t* Data() const;

  bool GetNull() const override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() const override { return FColumn.ColumnSize; }
  void SetSize(int32_t) override {}
  int32_t GetLength() const override;
  void SetLength(int32_t) override {}
  TZDBMemoryStream* GetRawStream() const override { return nullptr; }
  void GetRawString(String& Value) const override;
  void GetRawAnsiString(AnsiString& Value) const override;
  void GetRawUnicodeString(String& Value) const override { GetRawString(Value); }
  const char* GetRawAnsiBuffer(int32_t& Length) const override;
  const Char* GetRawUnicodeBuffer(int32_t& Length) const override;
  void GetRawBytes(TZDBBytes& Value) const override;
  const uint8_t* GetRawBytesBuffer(int32_t& Length) const override;
  bool GetRawBoolean() const override { return Fixed<uint8_t>() != 0; }
  int16_t GetRawSmallInt() const override { return Fixed<int16_t>(); }
  int32_t GetRawInteger() const override { return Fixed<int32_t>(); }
  int64_t GetRawLargeInt() const override { return Fixed<int64_t>(); }
  Currency GetRawCurrency() const override { return Currency::FromRaw(Fixed<int64_t>()); }
  double GetRawDouble() const override { return Fixed<double>(); }
  void SetRawString(StringView Value) override { SetRawUnicodeString(Value); }
  void SetRawAnsiString(std::string_view Value) override;
  void SetRawUnicodeString(StringView Value) override;
  void SetRawBytes(std::span<const uint8_t> Value) override;
  void SetRawStream(TZDBStream*, int32_t) override {}
  void SetRawBoolean(bool Value) override { SetFixed<uint8_t>(Value ? 1 : 0); }
  void SetRawSmallInt(int16_t Value) override { SetFixed(Value); }
  void SetRawInteger(int32_t Value) override { SetFixed(Value); }
  void SetRawLargeInt(int64_t Value) override { SetFixed(Value); }
  void SetRawCurrency(Currency Value) override { SetFixed(Value.Raw); }
  void SetRawDouble(double Value) override { SetFixed(Value); }
  int32_t GetDeclaredLength() const override { return FColumn.ColumnLength; }

 private:
  template <class T>
  T Fixed() const {
    T v{};
    const uint8_t* p = Data();
    if (p != nullptr && static_cast<int32_t>(sizeof(T)) <= FColumn.ColumnSize) std::memcpy(&v, p + 1, sizeof(T));
    return v;
  }
  template <class T>
  void SetFixed(T Value) {
    uint8_t* p = Data();
    if (p != nullptr && static_cast<int32_t>(sizeof(T)) <= FColumn.ColumnSize) std::memcpy(p + 1, &Value, sizeof(T));
  }
  // Stored units (characters or bytes) and their address.
  const uint8_t* Content(int32_t& Units) const;
  int32_t UnitSize() const {
    return FColumn.DataType == DataTypeCharacter && FCharacterSet == CharacterSetUnicode ? 2 : 1;
  }
  void StoreUnits(const uint8_t* Units, int32_t Count);

  TZDBIndexKey& FKey;
  int32_t FKeyPosition;
  const TZDBIndexColumnLayout& FColumn;
};

// A key outside a page; its values belong to someone else (a row, a cursor) unless a descendant owns them.
class TZDBIndexKeyValues : public TZDBKeyValues {
 public:
  TZDBIndexKeyValues(const TZDBIndexLayout& OwnerIndex, int32_t CharacterSet)
      : TZDBKeyValues(CharacterSet), FOwnerIndex(&OwnerIndex) {}
  const TZDBIndexLayout& GetOwnerIndex() const { return *FOwnerIndex; }
  void Clear() override {
    TZDBKeyValues::Clear();
    FRowID = 0;
  }
  int32_t GetColumnCollation(int32_t Index) const override;
  bool GetColumnDescending(int32_t Index) const override;
  int32_t GetRowID() const override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }
  // Appends a value owned elsewhere.
  void AddValue(TZDBValue* Value) { Add(Value); }
  // Holds just the values owned elsewhere at Values[Positions[i]], i < Count: a row's key.
  void BorrowValues(const TZDBValues& Values, const int32_t* Positions, int32_t Count) {
    if (Count > GetCapacity()) SetCapacity(Count);
    for (int32_t i = 0; i < Count; ++i) Slot(i) = Values.GetItem(Positions[i]);
    for (int32_t i = Count; i < GetCount(); ++i) Slot(i) = nullptr;
    SetCount(Count);
  }

 protected:
  const TZDBIndexLayout* FOwnerIndex;
  int32_t FRowID = 0;
};

// A value of a contained key: cuts longer text instead of refusing it.
class TZDBContainedIndexKeyValue : public TZDBContainedValue {
 public:
  explicit TZDBContainedIndexKeyValue(int32_t CharacterSet) : TZDBContainedValue(CharacterSet, true) {
    SetRaiseTruncationErrors(false);
  }
  bool GetUseDefinedLength() const override { return true; }
};

// A key copy owning one value per index column, typed like the column.
class TZDBContainedIndexKeyValues : public TZDBIndexKeyValues {
 public:
  TZDBContainedIndexKeyValues(const TZDBIndexLayout& OwnerIndex, int32_t CharacterSet);
  ~TZDBContainedIndexKeyValues() override;
  // Takes the source's count first, then its values and RowID.
  void Assign(const TZDBValues& FromValues) override;
  // Uses the first Count values only (a partial key); Count is capped at the column count.
  void SetValueCount(int32_t Count);

 private:
  std::vector<std::unique_ptr<TZDBContainedIndexKeyValue>> FOwned;
};

// A cursor on one entry (a key and one of its rows) of a page. Its values read the page in place.
class TZDBIndexKey : public TZDBKeyValues {
 public:
  TZDBIndexKey(const TZDBIndexLayout& OwnerIndex, int32_t CharacterSet);
  ~TZDBIndexKey() override;

  const TZDBIndexLayout& GetOwnerIndex() const { return *FOwnerIndex; }
  TZDBIndexPage* GetIndexPage() const { return FIndexPage; }
  // Puts the cursor on the page's first entry.
  void SetIndexPage(TZDBIndexPage* Value);
  int32_t GetKeyIndex() const { return FKeyIndex; }
  int32_t GetRowIndex() const { return FRowIndex; }
  // Page offset of the key entry.
  int32_t GetKeyEntryOffset() const;
  // The key bytes in the page.
  uint8_t* KeyData() const;

  int32_t GetNumber() const;
  void SetNumber(int32_t Value);
  int32_t GetRowCount() const;
  void SetRowCount(int32_t Value);
  int32_t GetRowID() const override;
  void SetRowID(int32_t Value) override;
  int32_t GetColumnCollation(int32_t Index) const override;
  bool GetColumnDescending(int32_t Index) const override;

  bool First();
  bool Last();
  bool Next();
  bool Prior();
  void MoveTo(int32_t KeyIndex);
  void MoveToRow(int32_t RowIndex);
  void FirstRow() { FRowIndex = 0; }
  void LastRow();
  void MoveToKey(const TZDBIndexKey& OtherKey);
  // Binary search of the key's rows by RowID: -1, 0 or 1 as the RowID at the final probe is below,
  // equal to or above the one sought. 0 at once for unique keys.
  int32_t SearchRow(int32_t RowID);
  // As SearchRow; a final probe below moves one row further (the insertion point).
  int32_t SearchRowForInsert(int32_t RowID);
  void IncRowCount(int32_t N) { SetRowCount(GetRowCount() + N); }
  void DecRowCount(int32_t N) { SetRowCount(GetRowCount() - N); }
  // Zero key bytes (and a zero RowID in the current row entry).
  void Clear() override;
  bool AnyNull(int32_t N) const;
  bool AllNull(int32_t N) const;
  // From the current row to the key's last row (Next) or down to row 0 (Prior), sets the bit of each
  // row's Number not above the bitmap's bit count; the position ends on the last row visited.
  void SetNextBitmapValue(TZDBSparseBitmap& Bitmap);
  void SetPriorBitmapValue(TZDBSparseBitmap& Bitmap);
  // The key's values as texts joined by Separator ("NULL" for NULL).
  String KeyText(StringView Separator) const;

  TZDBIndexKeyValue& KeyValue(int32_t Index) const { return *FValues[static_cast<size_t>(Index)]; }

 private:
  friend class TZDBIndexPage;
  const TZDBIndexLayout* FOwnerIndex;
  TZDBIndexPage* FIndexPage = nullptr;
  int32_t FKeyIndex = 0;
  int32_t FRowIndex = 0;
  std::vector<std::unique_ptr<TZDBIndexKeyValue>> FValues;
};

}  // namespace zdb
