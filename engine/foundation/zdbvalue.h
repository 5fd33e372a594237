#pragma once
// TZDBValue: the engine's one representation of an SQL value (a parameter, a variable, a column of a
// row, a key, a constant, a cell of an information table).
//
// A value carries the type attributes of zdbtypes.h (data type, sub-type, scale, collation, and a
// character set fixed at creation) and a NULL flag. Its typed accessors convert between every pair of
// engine types by one fixed set of rules and raise the value error 1011 when a conversion is
// impossible, leaves the range of the target or would truncate. It also compares (under a collation,
// optionally over a partial length), writes and reads a stream form (zdbvalue_stream.cpp documents the
// bytes) and a record-buffer form for row buffers and the host data-set framework.
//
// Storage is abstract: every typed accessor works only through the raw storage operations and the NULL
// flag, which descendants implement (TZDBContainedValue keeps its own content, TZDBReferenceValue
// forwards to a value held elsewhere; zdbvalue_contained.h). A raw operation sees the storage of the
// value's own type and never converts; the typed accessors only call the raw operation that belongs to
// the value's type.
//
// States: the NULL flag and the content are independent. Setting Null to true clears the content
// first (Clear), so a NULL value holds its type's empty content (0, false, empty text). Every typed
// writer clears the flag before it converts; a writer that fails has stored nothing, so the value is
// then not NULL and keeps the content it had.
//
// Errors: code 1011, "An error occurred with the %s %s (%s)" filled with the subject word ("value"), a
// name and a detail (RaiseTruncationError, RaiseRangeError, RaiseConversionError). Readers name the
// value's own text; writers name the value's current text and give the offered input's text in the
// detail. Descendants with a name of their own (parameters) override the three raise operations.
//
// Threads: a value belongs to one owner and one thread at a time. Its scratch buffers make even the
// reading accessors write into the value, so two threads must not read one value at once either.
//
// Virtual operations keep the documented order and numbering of the engine's value class (0 to 47);
// GetDeclaredLength is this engine's addition that bounds the record-buffer forms.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

class TZDBStream;
class TZDBMemoryStream;

class TZDBValue {
 public:
  // 40: a new value has data type 0, sub-type 0, scale 0, collation 0 and code page 0.
  explicit TZDBValue(int32_t CharacterSetToUse);
  virtual ~TZDBValue();
  TZDBValue(const TZDBValue&) = delete;
  TZDBValue& operator=(const TZDBValue&) = delete;

  // ---- 0..2: value errors (code 1011); overrides must raise as well --------------------------------
  // WithValue false: the name is Text, the detail the plain one. WithValue true: the name is the
  // value's current text and the detail names Text.
  [[noreturn]] virtual void RaiseTruncationError(StringView Text, bool WithValue) const;
  [[noreturn]] virtual void RaiseRangeError(StringView Text, bool WithValue) const;
  [[noreturn]] virtual void RaiseConversionError(StringView Text, bool WithValue) const;

  // ---- 3..6: attributes ----------------------------------------------------------------------------
  int32_t GetDataType() const { return FDataType; }
  int32_t GetSubType() const { return FSubType; }
  int32_t GetScale() const { return FScale; }
  int32_t GetCollation() const { return FCollation; }
  int32_t GetCharacterSet() const { return FCharacterSet; }
  int32_t GetCodePage() const { return FCodePage; }
  virtual void SetDataType(int32_t Value);
  virtual void SetSubType(int32_t Value);
  virtual void SetScale(int32_t Value);
  // Also takes the code page of the collation's locale.
  virtual void SetCollation(int32_t Value);

  // ---- 7..13: NULL flag, size and length -----------------------------------------------------------
  virtual bool GetNull() const = 0;
  // Stores the flag only.
  virtual void SetNullFlag(bool Value) = 0;
  // True when the value, or any part of a composite value, is NULL.
  virtual bool GetAnyNull() const;
  virtual int32_t GetSize() const = 0;
  virtual void SetSize(int32_t Value) = 0;
  virtual int32_t GetLength() const = 0;
  virtual void SetLength(int32_t Value) = 0;

  // Nothing when unchanged; true clears the content first; false only clears the flag.
  void SetNull(bool Value);

  // ---- 14..38: raw storage -------------------------------------------------------------------------
  // The content stream of a BLOB or CLOB (live: writing to it changes the value).
  virtual TZDBMemoryStream* GetRawStream() const = 0;
  virtual void GetRawString(String& Value) const = 0;
  virtual void GetRawAnsiString(AnsiString& Value) const = 0;
  virtual void GetRawUnicodeString(String& Value) const = 0;
  // Address and length in characters of the stored text, valid until the next change of the value.
  virtual const char* GetRawAnsiBuffer(int32_t& Length) const = 0;
  virtual const Char* GetRawUnicodeBuffer(int32_t& Length) const = 0;
  virtual void GetRawBytes(TZDBBytes& Value) const = 0;
  virtual const uint8_t* GetRawBytesBuffer(int32_t& Length) const = 0;
  virtual bool GetRawBoolean() const = 0;
  virtual int16_t GetRawSmallInt() const = 0;
  // Integer, Date, Time and year-month intervals.
  virtual int32_t GetRawInteger() const = 0;
  // BigInt, Timestamp and day-time intervals.
  virtual int64_t GetRawLargeInt() const = 0;
  virtual Currency GetRawCurrency() const = 0;
  virtual double GetRawDouble() const = 0;
  virtual void SetRawString(StringView Value) = 0;
  virtual void SetRawAnsiString(std::string_view Value) = 0;
  virtual void SetRawUnicodeString(StringView Value) = 0;
  virtual void SetRawBytes(std::span<const uint8_t> Value) = 0;
  // The content becomes Count bytes of Stream (Count 0: the whole of Stream from its start).
  virtual void SetRawStream(TZDBStream* Stream, int32_t Count) = 0;
  virtual void SetRawBoolean(bool Value) = 0;
  virtual void SetRawSmallInt(int16_t Value) = 0;
  virtual void SetRawInteger(int32_t Value) = 0;
  virtual void SetRawLargeInt(int64_t Value) = 0;
  virtual void SetRawCurrency(Currency Value) = 0;
  virtual void SetRawDouble(double Value) = 0;

  // ---- 39, 41..47 ----------------------------------------------------------------------------------
  // The value's memory for the engine's accounting: the instance and its scratch texts.
  virtual int32_t GetMemorySize() const;
  // Stores the empty content of the type; the NULL flag stays.
  virtual void Clear();
  // Copies the NULL state and the content, converting when the types differ.
  virtual void Assign(const TZDBValue& FromValue);
  // -1, 0 or 1; NULL sorts first. PartialLength > 0 compares only that many leading characters of
  // character values; CaseInsensitive adds case-insensitivity to CompareCollation.
  virtual int32_t Compare(const TZDBValue& ValueToCompare, int32_t PartialLength = 0, bool CaseInsensitive = false,
                          int32_t CompareCollation = 0) const;
  virtual void Save(TZDBMemoryStream& Stream) const;
  // The stream must hold the form of a value of this value's type, character set and code page.
  virtual void Load(TZDBMemoryStream& Stream);
  // Writes the record-buffer form into Buffer (the caller's slot for the field); nothing for a NULL
  // value or a null Buffer. True when the value is not NULL.
  virtual bool SaveRaw(void* Buffer, bool HostFormat) const;
  // A null Buffer makes the value NULL.
  virtual void LoadRaw(const void* Buffer, bool HostFormat);

  // The declared length of a character or byte value (characters or bytes), 0 when none is known. The
  // record-buffer forms never write or read more than a slot of this length holds.
  virtual int32_t GetDeclaredLength() const;

  // ---- typed accessors -----------------------------------------------------------------------------
  String GetAsString() const;
  void SetAsString(StringView Value);
  AnsiString GetAsAnsiString() const;
  void SetAsAnsiString(std::string_view Value);
  String GetAsUnicodeString() const;
  void SetAsUnicodeString(StringView Value);
  TZDBBytes GetAsBytes() const;
  void SetAsBytes(std::span<const uint8_t> Value);
  // The live content stream of a BLOB or CLOB.
  TZDBMemoryStream* GetAsBlob() const;
  void SetAsBlob(TZDBMemoryStream& Value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool Value);
  int16_t GetAsSmallInt() const;
  void SetAsSmallInt(int16_t Value);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t Value);
  int64_t GetAsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  Currency GetAsCurrency() const;
  void SetAsCurrency(Currency Value);
  double GetAsDouble() const;
  void SetAsDouble(double Value);
  int32_t GetAsDate() const;
  void SetAsDate(int32_t Value);
  int32_t GetAsTime() const;
  void SetAsTime(int32_t Value);
  int64_t GetAsTimeStamp() const;
  void SetAsTimeStamp(int64_t Value);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  int32_t GetAsYearMonthInterval() const;
  void SetAsYearMonthInterval(int32_t Value);
  int64_t GetAsDayTimeInterval() const;
  void SetAsDayTimeInterval(int64_t Value);
  TZDBVariant GetAsVariant() const;
  void SetAsVariant(const TZDBVariant& Value);

  // The value as an interval of the given qualifier (months / milliseconds).
  int32_t GetYearMonthInterval(int32_t YearMonthIntervalType) const;
  int64_t GetDayTimeInterval(int32_t DayTimeIntervalType) const;
  // Stores an interval given with its qualifier.
  void SetYearMonthInterval(int32_t Value, int32_t YearMonthIntervalType);
  void SetDayTimeInterval(int64_t Value, int32_t DayTimeIntervalType);

 protected:
  enum class TZDBValueError { Truncation, Range, Conversion };

  // The detail text of an error (see the raise operations) and the full message with a subject word
  // and a name; descendants that name themselves differently build their messages with these.
  String ValueErrorDetail(TZDBValueError Kind, StringView Text, bool WithValue) const;
  static String ValueErrorMessage(StringView Subject, StringView Name, StringView Detail);
  // The value's current text for error messages; empty where the type has none.
  String ErrorText() const;

  bool IsCharacterContent() const {
    return FDataType == DataTypeCharacter || (FDataType == DataTypeLargeObject && FSubType == SubTypeClob);
  }
  bool IsBlob() const { return FDataType == DataTypeLargeObject && FSubType != SubTypeClob; }
  // A value that has no type yet holds nothing: while it is NULL its readers give 0, false or empty,
  // as the empty content of any type would; once a writer has made it not NULL they refuse it.
  bool IsUntypedNull() const { return FDataType == DataTypeNone && GetNull(); }

  int32_t FCharacterSet;
  int32_t FDataType = DataTypeNone;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FCodePage = 0;
  // Where a descendant keeps its NULL flag and, while its type is a fixed-width one (Boolean to the
  // intervals), its content: Compare of two such values reads them directly instead of making four
  // virtual calls. Only a class whose GetNull and fixed-width raw operations read exactly this memory may
  // publish it (TZDBContainedValue does); a descendant that overrides those operations sets both back
  // to null in its constructor.
  const bool* FDirectNull = nullptr;
  const uint8_t* FDirectFixed = nullptr;
  // Scratch buffers reused by conversions and comparisons instead of allocating per call.
  mutable String FString1;
  mutable String FString2;
  mutable TZDBBytes FBytes1;
  mutable TZDBBytes FBytes2;

 private:
  // The raise operations as the compiler can see them: a virtual call is not known not to return.
  [[noreturn]] void ConversionError(StringView Text, bool WithValue) const;
  [[noreturn]] void RangeError(StringView Text, bool WithValue) const;
  // Stores a Decimal rounded to the value's scale; a rounding that leaves the range is a range error.
  void SetRoundedCurrency(Currency Value);
  // Conversions, split over zdbvalue_read.cpp, zdbvalue_write.cpp and zdbvalue_compare.cpp.
  [[noreturn]] void ReadConversionError() const;
  [[noreturn]] void ReadRangeError() const;
  StringView CharacterText() const;
  bool FixedBytes(void* Target, int32_t Width) const;
  bool SingleFieldNumber(int64_t& Number) const;
  void AssignFromValue(const TZDBValue& FromValue);
  int32_t CompareSameType(const TZDBValue& Other, int32_t PartialLength, bool CaseInsensitive,
                          int32_t CompareCollation) const;
  int32_t CompareMixed(const TZDBValue& Other, int32_t PartialLength, bool CaseInsensitive,
                       int32_t CompareCollation) const;
  template <class TextOf>
  bool StoreTextOrBytes(const void* Raw, int32_t Width, TextOf InputText);
  template <class TextOf>
  void StoreSingleField(int64_t Number, TextOf InputText);
  // Inlined into each whole-number writer, so that sharing the rules costs the hot path no call.
  template <class Whole, class TextOf>
  [[gnu::always_inline]] inline void StoreWholeNumber(Whole Value, TextOf InputText);
  void StoreCharacterText(StringView Text);
  static void UnicodeBytes(StringView Text, TZDBBytes& Bytes);
};

}  // namespace zdb
