#pragma once
// Row values: the column values of one row, read and written in place in the row buffer.
//
// The row buffer is one contiguous byte array, a stored and a wire format at once (little-endian):
//
//   bytes          content
//   -------------  -----------------------------------------------------------------------------------
//   0 .. 16        row header (17 bytes); the row values never touch it. A rows-file buffer holds
//                  int32 next row, byte status, int32 version, int32 update counter, int32 internal
//                  counter there; a cursor row keeps those five fields beside its buffer.
//   17 ..          one slot per stored column at the column's RowOffset, in column order. A computed
//                  column has an offset but no slot.
//
//   A slot is a has-value flag byte (0 NULL, writers store 1) followed by:
//     VarChar       uint16 count of characters, then room for Length characters (C bytes each)
//     Char, GUID    exactly Length characters, blank-padded
//     VarByte       uint16 count, then room for Length bytes
//     Byte, GUID    exactly Length bytes
//     BLOB, CLOB    int32 first block number, int32 content size in bytes (slot always 9 bytes)
//     Boolean 1, SmallInt 2, Integer/Date/Time/year-month 4, BigInt/Float/Decimal/Timestamp/day-time 8
//   C is 2 in a Unicode engine (UTF-16LE units), 1 in an ANSI engine (bytes of the collation's code page).
//   Bytes beyond a varying value's count are not significant; a BLOB block number 0 means no content.
//
// Worked example (Unicode): columns "__RowID" INTEGER and "A" VARCHAR(3) give RowsetRowSize 17 + 5 + 9;
// a row with id 7 and "ab" is 17 header bytes | 01 07 00 00 00 | 01 02 00 61 00 62 00 xx xx.
//
// Stream form of the values (Save / Load, inside the cursor row stream):
//   values          RowsetRowSize - 17 bytes: the buffer from byte 17, unchanged
//   modified flags  only with StreamModified: one byte per column, in column order
//
// States of a static value's BLOB content: unloaded -> loaded (first access) -> modified (a write) ->
// saved (SaveBlobStream; still loaded and modified) -> unloaded again by Reset or UnloadBlobStream.
// A computed value is not evaluated -> evaluated on first read -> not evaluated after Reset or after
// a change to a column it references.
//
// Threads: row values belong to one session and are used by one thread at a time; no locks.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBRowValues;
class TZDBStaticRowValue;

// Error 1003 for a row stream that is cut short or holds counts and sizes it cannot back.
[[noreturn]] void RaiseRowStreamError();

// A column's value in a row. Errors name the column: 1011 "An error occurred with the column <name>
// (<detail>)".
class TZDBRowValue : public TZDBValue {
 public:
  TZDBRowValue(TZDBRowValues* Owner, TZDBColumn* ColumnToUse);

  TZDBRowValues* GetRowValues() const { return FRowValues; }
  TZDBColumn* GetColumn() const { return FColumn; }
  int32_t GetOriginalCollation() const { return FOriginalCollation; }
  void ResetCollation() { SetCollation(FOriginalCollation); }
  bool GetModified() const { return FModified; }
  bool GetLastModified() const { return FLastModified; }

  [[noreturn]] void RaiseTruncationError(StringView Text, bool WithValue) const override;
  [[noreturn]] void RaiseRangeError(StringView Text, bool WithValue) const override;
  [[noreturn]] void RaiseConversionError(StringView Text, bool WithValue) const override;

  [[noreturn]] virtual void RaiseReadOnlyError() const;
  // Raises the read-only error when the column is read-only.
  virtual void CheckReadOnly() const;
  // The BLOB content, loaded on first use; null for a type without one.
  virtual TZDBMemoryStream* GetBlobStream() { return nullptr; }
  // Also marks every column that references this one, and the row, modified when set.
  virtual void SetModified(bool Value);
  virtual int32_t GetBlobBlockNumber() const { return 0; }
  virtual void SetBlobBlockNumber(int32_t) {}
  virtual int32_t GetBlobSize() const { return 0; }
  virtual void SetBlobSize(int32_t) {}
  // Clears Modified.
  virtual void Reset();
  virtual void LoadBlobStream() {}
  virtual void SaveBlobStream(int32_t /*RowVersion*/) {}
  virtual void UnloadBlobStream() {}

  // The TZDBValue assignment, then Modified.
  void Assign(const TZDBValue& FromValue) override;
  // SetAsInteger, which a stored Integer value with a slot takes straight into it: the RowID that
  // every inserted row is given.
  virtual void PutInteger(int32_t Value) { SetAsInteger(Value); }

 protected:
  [[noreturn]] void RaiseColumnError(StringView Detail) const;

  TZDBRowValues* FRowValues;
  TZDBColumn* FColumn;
  int32_t FOriginalCollation = 0;
  bool FModified = false;
  bool FLastModified = false;
  bool FSettingModified = false;
};

// The content stream of a static value. Outside loading, a size change or a write of some bytes marks
// the owning value modified and not NULL.
class TZDBStaticRowValueBlobMemoryStream : public TZDBMemoryStream {
 public:
  TZDBStaticRowValueBlobMemoryStream(TZDBStaticRowValue* Owner, int32_t CharacterSetToUse)
      : TZDBMemoryStream(CharacterSetToUse), FRowValue(Owner) {}
  bool GetLoading() const { return FLoading; }
  void SetLoading(bool Value) { FLoading = Value; }

  void SetSize(int64_t Value) override;
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  void Changed();

  TZDBStaticRowValue* FRowValue;
  bool FLoading = false;
};

// A stored column: every access goes straight to its slot in the row buffer. A computed column that
// was given a static value (row values made without computed values) has no slot: it reads NULL and
// ignores writes, rather than reading the next column's bytes.
// Final: its own calls of its virtual functions (the null flag, marking, unloading), made for every
// column of every row read or written, go straight to the functions.
class TZDBStaticRowValue final : public TZDBRowValue {
 public:
  TZDBStaticRowValue(TZDBRowValues* Owner, TZDBColumn* ColumnToUse);
  ~TZDBStaticRowValue() override;

  bool GetBlobStreamLoaded() const { return FBlobStreamLoaded; }
  void SetBlobStreamLoaded(bool Value);
  // Nothing for Reset to clear: not marked, not marked before, no content loaded.
  bool AtRest() const { return !FModified && !FLastModified && !FBlobStreamLoaded; }
  // The content stream itself, without loading (null for types other than 1 to 3). Made at its first
  // use: most rows never ask for one, and a text column's value made one for every row.
  TZDBStaticRowValueBlobMemoryStream* GetContentStream() {
    if (!FBlobStream && FHasContentStream)
      FBlobStream = std::make_unique<TZDBStaticRowValueBlobMemoryStream>(this, FCharacterSet);
    return FBlobStream.get();
  }

  bool GetNull() const override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() const override;
  void SetSize(int32_t) override {}
  int32_t GetLength() const override;
  void SetLength(int32_t) override {}

  TZDBMemoryStream* GetRawStream() const override;
  void GetRawString(String& Value) const override;
  void GetRawAnsiString(AnsiString& Value) const override;
  void GetRawUnicodeString(String& Value) const override { GetRawString(Value); }
  const char* GetRawAnsiBuffer(int32_t& Length) const override;
  const Char* GetRawUnicodeBuffer(int32_t& Length) const override;
  void GetRawBytes(TZDBBytes& Value) const override;
  const uint8_t* GetRawBytesBuffer(int32_t& Length) const override;
  bool GetRawBoolean() const override { return ReadFixed<uint8_t>() != 0; }
  int16_t GetRawSmallInt() const override { return ReadFixed<int16_t>(); }
  int32_t GetRawInteger() const override { return ReadFixed<int32_t>(); }
  int64_t GetRawLargeInt() const override { return ReadFixed<int64_t>(); }
  Currency GetRawCurrency() const override { return Currency::FromRaw(ReadFixed<int64_t>()); }
  double GetRawDouble() const override { return ReadFixed<double>(); }
  void SetRawString(StringView Value) override { SetRawUnicodeString(Value); }
  void SetRawAnsiString(std::string_view Value) override;
  void SetRawUnicodeString(StringView Value) override;
  void SetRawBytes(std::span<const uint8_t> Value) override;
  void SetRawStream(TZDBStream* Stream, int32_t Count) override;
  void SetRawBoolean(bool Value) override { WriteFixed<uint8_t>(Value ? 1 : 0); }
  void SetRawSmallInt(int16_t Value) override { WriteFixed(Value); }
  void SetRawInteger(int32_t Value) override { WriteFixed(Value); }
  void SetRawLargeInt(int64_t Value) override { WriteFixed(Value); }
  void SetRawCurrency(Currency Value) override { WriteFixed(Value.Raw); }
  void SetRawDouble(double Value) override { WriteFixed(Value); }
  int32_t GetDeclaredLength() const override;

  TZDBMemoryStream* GetBlobStream() override;
  int32_t GetBlobBlockNumber() const override;
  void SetBlobBlockNumber(int32_t Value) override;
  int32_t GetBlobSize() const override;
  void SetBlobSize(int32_t Value) override;
  // Clears Modified, then unloads what may be unloaded.
  void Reset() override;
  // The row value's Assign; a value of the same fixed-width type, or Unicode text from a slot of the
  // same shape, goes straight into the slot.
  void Assign(const TZDBValue& FromValue) override;
  void PutInteger(int32_t Value) override;
  // The value's slot in another image of its row's layout (Size bytes: a copy of a row image of its
  // table), null where the whole slot does not lie in it or the value has none; and a character or
  // byte value's data there as the value itself would read it from that image. A reader of many
  // images of one layout (an ordered result's sort) reads them so, without binding the values.
  const uint8_t* SlotIn(const uint8_t* Image, int64_t Size) const {
    if (!FHasSlot || Image == nullptr) return nullptr;
    if (FOffset < RowsetRowHeaderSize || FSlotSize < 1 || int64_t{FOffset} + FSlotSize > Size) return nullptr;
    return Image + FOffset;
  }
  const uint8_t* SlotDataIn(const uint8_t* Image, int64_t Size, int32_t& Bytes) const {
    return SlotDataAt(SlotIn(Image, Size), Bytes);
  }
  void LoadBlobStream() override;
  void SaveBlobStream(int32_t RowVersion) override;
  void UnloadBlobStream() override;

 private:
  bool IsLob() const { return FDataType == DataTypeLargeObject; }
  bool IsVarying() const {
    return (FDataType == DataTypeCharacter || FDataType == DataTypeByte) && FSubType == SubTypeVarying;
  }
  int32_t CharSize() const { return FCharacterSet == CharacterSetUnicode ? 2 : 1; }
  // The slot's memory when the whole slot lies in the buffer, else null.
  uint8_t* Slot() const;
  // The data bytes of a Char, VarChar, Byte or VarByte slot (count clamped to the column's length).
  const uint8_t* SlotData(int32_t& Bytes) const { return SlotDataAt(Slot(), Bytes); }
  // The same of the value's slot at Slot (null: none).
  const uint8_t* SlotDataAt(const uint8_t* Slot, int32_t& Bytes) const;
  // The bytes of the loaded BLOB content.
  const uint8_t* LobData(int32_t& Bytes) const;
  // The content bytes of a character value (or a byte value too, with AllowBytes) from its slot or
  // its BLOB; false for every other type.
  bool ContentData(bool AllowBytes, const uint8_t*& Data, int32_t& Bytes) const;
  // Stores Count units of a character or byte value by the sub-type's rule (caller has cut them).
  void StoreUnits(const uint8_t* Units, int32_t Count, int32_t UnitSize, uint8_t Pad);
  // Replaces the BLOB content with Bytes, keeping the stream position, and records its size.
  void StoreLob(const uint8_t* Bytes, int32_t Count);
  // SetModified(true), with its common case (no column computed from this one, not within a marking)
  // done here: every write of every column of every row a change stores marks its value.
  void Touched();
  template <class T>
  T ReadFixed() const;
  template <class T>
  void WriteFixed(T Value);
  // Assign of a value of this value's own fixed-width type that is not NULL, into a slot that holds
  // it; false, with nothing done, otherwise.
  template <class T>
  bool AssignFixed(const TZDBValue& FromValue, T (TZDBValue::*Read)() const);
  // Assign of a Unicode character value that is not NULL from the slot of another row's column of the
  // same shape (character set, code page, sub-type, length and slot size): the stored units copy as
  // they are, as the general way would store them again; false, with nothing done, otherwise.
  bool AssignSameTextSlot(const TZDBValue& FromValue);
  // The marks of a value the fast assignments wrote into the slot.
  void MarkAssigned();
  // A fast assignment's store of a value that is not NULL into Slot, which holds it, and its marks.
  template <class T>
  void PutInSlot(uint8_t* Slot, T Value) {
    Slot[0] = 1;
    std::memcpy(Slot + 1, &Value, sizeof(T));
    MarkAssigned();
  }
  // Marking the value reaches nothing but its own flags and the row's: no column is computed from
  // this one and no marking is under way.
  bool MarksAlone() const { return !FSettingModified && !FColumn->HasReferencingColumns(); }

  bool FHasSlot;
  // A value of type 1 to 3: it has a content stream, made at its first use (see GetContentStream).
  bool FHasContentStream;
  int32_t FOffset;
  int32_t FSlotSize;
  bool FBlobStreamLoaded = false;
  std::unique_ptr<TZDBStaticRowValueBlobMemoryStream> FBlobStream;
};

// The compute expression of a computed value: the column's token tree, not owned.
class TZDBComputedRowValueExpr : public TZDBExpr {
 public:
  TZDBComputedRowValueExpr(TZDBRowValue* Owner, TZDBExprToken* Tokens);
  // The base destructor no longer sees this override: the column's tree is let go here.
  ~TZDBComputedRowValueExpr() override { FTokens = nullptr; }
  bool GetOwnsTokens() const override { return false; }
  String GetTypeName() const override { return u"computed column expression"; }
  TZDBRowValue* GetRowValue() const { return FRowValue; }

 private:
  TZDBRowValue* FRowValue;
};

// The result of a computed column: always cut to the column's length, never raising truncation.
class TZDBContainedRowExprValue : public TZDBContainedValue {
 public:
  explicit TZDBContainedRowExprValue(int32_t CharacterSetToUse) : TZDBContainedValue(CharacterSetToUse, true) {
    SetRaiseTruncationErrors(false);
  }
  bool GetUseDefinedLength() const override { return true; }
};

// A computed column: evaluated on demand through the row values' ComputeColumn, once per change of
// the row. Writes are taken only while the value is loaded from a stream.
class TZDBComputedRowValue : public TZDBRowValue {
 public:
  TZDBComputedRowValue(TZDBRowValues* Owner, TZDBColumn* ColumnToUse);
  ~TZDBComputedRowValue() override;

  void Evaluate() const { SetEvaluated(true); }
  bool GetEvaluated() const { return FEvaluated; }
  void SetEvaluated(bool Value) const;
  TZDBContainedRowExprValue& GetValue() const { return *FValue; }
  TZDBComputedRowValueExpr& GetExpr() const { return *FExpr; }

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
  int32_t GetDeclaredLength() const override { return FValue->GetDeclaredLength(); }

  TZDBMemoryStream* GetBlobStream() override { return GetRawStream(); }
  // A computed value cannot be assigned.
  void Assign(const TZDBValue&) override {}
  void Load(TZDBMemoryStream& Stream) override;
  void SetModified(bool Value) override;
  void Reset() override;

 private:
  // Evaluates and gives the result.
  const TZDBContainedRowExprValue& Current() const {
    Evaluate();
    return *FValue;
  }

  mutable bool FEvaluating = false;
  mutable bool FEvaluated = false;
  bool FLoading = false;
  mutable bool FBlobPositioned = false;
  std::unique_ptr<TZDBComputedRowValueExpr> FExpr;
  std::unique_ptr<TZDBContainedRowExprValue> FValue;
};

// The values of one row over a buffer that the binding class supplies (a cursor row, a rows-file
// row). Owns its values; the column list and the buffer are borrowed and must outlive it.
class TZDBRowValues : public TZDBValues {
 public:
  TZDBRowValues(int32_t CharacterSetToUse, TZDBColumns* ColumnsToUse, bool CreateComputed);
  ~TZDBRowValues() override;

  TZDBColumns* GetColumns() const { return FColumns; }
  TZDBRowValue* GetRowValue(int32_t Index) const { return static_cast<TZDBRowValue*>(GetItem(Index)); }
  TZDBMemoryStream* GetBufferStream() const { return FBufferStream; }
  // Points the values at a buffer; a different buffer also resets them.
  void SetBufferStream(TZDBMemoryStream* Stream);
  bool GetRaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }
  bool GetCreateComputedColumns() const { return FCreateComputedColumns; }
  bool GetModified() const { return FModified; }
  // Sets every value's Modified, then the list's own.
  void SetModified(bool Value);
  // Only the list's own flag (a value that changed reports it here).
  void SetRowModified() {
    FModified = true;
    FValuesAtRest = false;
  }
  // A value loaded content of its own (which Reset lets go).
  void ValueLoaded() { FValuesAtRest = false; }

  // Fills Stream with the content that starts at BlockNumber.
  virtual void ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) = 0;
  // Stores Stream's content (BlockNumber in: the current first block, 0 for none; out: the new first
  // block; Size out: the stored size).
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                               TZDBMemoryStream& Stream) = 0;
  // Evaluates a compute expression over this row into ResultValue.
  virtual void ComputeColumn(TZDBExprToken* Tokens, TZDBValue& ResultValue) = 0;

  // Zero-fills the whole buffer, header included, then Reset.
  void Clear() override;
  // From other row values: Reset, then the buffer from byte 17, as much as both hold; else value by
  // value.
  void Assign(const TZDBValues& FromValues) override;
  // The same for a list known to be row values, without the type test (every row fetch copies one).
  void Assign(const TZDBRowValues& FromValues);
  // The value bytes of From's buffer (past the row header) into Image, as much as both hold: what
  // Assign copies, for an image no values are bound to.
  static void CopyValueBytes(const TZDBRowValues& From, TZDBMemoryStream& Image);
  // Column by column, hidden columns skipped; partial length for the last compared value only.
  int32_t Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const override;
  // Over the given columns of this row against the values in order (hidden columns included).
  int32_t Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                  const TZDBColumns& ColumnsToCompare) const;
  // The stream form of the file comment.
  void Save(TZDBMemoryStream& Stream) const override { Save(Stream, false); }
  void Load(TZDBMemoryStream& Stream) override { Load(Stream, false); }
  virtual void Save(TZDBMemoryStream& Stream, bool StreamModified) const;
  // Refuses (1003, nothing changed) a stream that holds fewer bytes than the form needs.
  virtual void Load(TZDBMemoryStream& Stream, bool StreamModified);
  // Bytes the stream form takes.
  int32_t GetStreamSize(bool StreamModified) const;
  virtual void LoadBlobStreams();
  virtual void SaveBlobStreams(int32_t RowVersion);
  virtual void UnloadBlobStreams();
  // Reset on every value, then the list's Modified is cleared.
  virtual void Reset();
  void Add(TZDBValue* Value) override;
  void Insert(int32_t InsertPos, TZDBValue* Value) override;
  void SetBlobBlockNumbers(const TZDBRowValues& NewValues);
  void ClearBlobBlockNumbers();

 private:
  void CreateValues();
  int32_t ValuesBytes() const;

  TZDBMemoryStream* FBufferStream = nullptr;
  TZDBColumns* FColumns;
  bool FRaiseTruncationErrors = true;
  bool FCreateComputedColumns;
  bool FModified = false;
  // Every value is a stored one with nothing to reset (AtRest), as the last Reset left them and no
  // value was marked or loaded since: a navigator resets the values of every row it steps onto, and
  // a cursor's row those of every row read, most of them never changed; a call per value found each
  // of them at rest.
  bool FValuesAtRest = false;
};

// ---- inline accessors ------------------------------------------------------------------------------

inline void TZDBStaticRowValue::SetBlobStreamLoaded(bool Value) {
  FBlobStreamLoaded = Value;
  if (Value) FRowValues->ValueLoaded();
}

inline uint8_t* TZDBStaticRowValue::Slot() const {
  if (!FHasSlot) return nullptr;
  const TZDBMemoryStream* buffer = FRowValues->GetBufferStream();
  if (buffer == nullptr || buffer->GetMemory() == nullptr) return nullptr;
  // The memory stream's own size: no stream a row's buffer can be overrides it, and the call through
  // the table of virtual functions was one in every read and write of every value.
  return const_cast<uint8_t*>(SlotIn(buffer->GetMemory(), buffer->TZDBMemoryStream::GetSize()));
}

inline void TZDBStaticRowValue::Touched() {
  if (!MarksAlone()) {
    SetModified(true);
    return;
  }
  FLastModified = FModified;
  FModified = true;
  FRowValues->SetRowModified();
}

template <class T>
T TZDBStaticRowValue::ReadFixed() const {
  T v{};
  const uint8_t* slot = Slot();
  if (slot != nullptr && static_cast<int32_t>(sizeof(T)) < FSlotSize) {
    std::memcpy(&v, slot + 1, sizeof(T));
  }
  return v;
}

template <class T>
void TZDBStaticRowValue::WriteFixed(T Value) {
  uint8_t* slot = Slot();
  if (slot != nullptr && static_cast<int32_t>(sizeof(T)) < FSlotSize) {
    std::memcpy(slot + 1, &Value, sizeof(T));
  }
  Touched();
}

}  // namespace zdb
