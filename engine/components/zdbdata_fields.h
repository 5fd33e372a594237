#pragma once
// Fields, field definitions and index definitions of the dataset framework.
//
// A field reads and writes its value through its dataset (GetFieldData / SetFieldData) in the
// framework's native format, which is the engine's record-buffer form in host format (the form
// TZDBValue::SaveRaw writes with HostFormat true): the field keeps one scratch engine value of its type
// to turn that form into typed values and back. BLOB fields are read and written through the
// dataset's BLOB streams instead.
//
// Field numbers: a data field has the number of its definition (from 1); calculated and lookup fields
// have none (0) and keep their value in the record buffer's calculated-field area at Offset: one flag
// byte (non-zero: has a value), then DataSize bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/components/zdbdata_classes.h"
#include "engine/components/zdbdata_params.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

class TDataSet;
class TField;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

using TFieldNotifyEvent = std::function<void(TField& Sender)>;

class TField {
 public:
  TField(TDataSet& DataSet, StringView FieldName, TFieldType DataType, int32_t Size, TFieldKind FieldKind);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& GetDataSet() const { return FDataSet; }
  const String& GetFieldName() const { return FFieldName; }
  TFieldType GetDataType() const { return FDataType; }
  int32_t GetSize() const { return FSize; }
  TFieldKind GetFieldKind() const { return FFieldKind; }
  int32_t GetFieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  bool IsCalculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  bool IsBlob() const;
  // Bytes of the native form (0 for BLOB fields).
  int32_t GetDataSize() const;
  int32_t GetOffset() const { return FOffset; }
  void SetOffset(int32_t Value) { FOffset = Value; }

  bool ReadOnly = false;
  bool Required = false;
  // The column behind the field is computed by the engine.
  bool InternalCalcField = false;
  String Origin;
  // Set by BLOB streams that changed the field's value.
  bool Modified = false;
  // Lookup fields: this dataset's key fields (';'-separated), the lookup dataset, its key fields and
  // the field it gives.
  String KeyFields;
  TDataSet* LookupDataSet = nullptr;
  String LookupKeyFields;
  String LookupResultField;

  const String& GetDisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(StringView Value) { FDisplayLabel = String(Value); }
  String GetDisplayName() const { return GetDisplayLabel(); }

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  // ---- the value --------------------------------------------------------------------------------
  bool GetIsNull();
  TZDBVariant GetAsVariant();
  void SetAsVariant(const TZDBVariant& Value);
  String GetAsString();
  void SetAsString(StringView Value);
  int32_t GetAsInteger();
  void SetAsInteger(int32_t Value);
  int64_t GetAsLargeInt();
  void SetAsLargeInt(int64_t Value);
  double GetAsFloat();
  void SetAsFloat(double Value);
  bool GetAsBoolean();
  void SetAsBoolean(bool Value);
  Currency GetAsCurrency();
  void SetAsCurrency(Currency Value);
  TDateTime GetAsDateTime();
  void SetAsDateTime(TDateTime Value);
  TZDBBytes GetAsBytes();
  void SetAsBytes(const TZDBBytes& Value);
  void Clear();

  // True when Source has exactly the engine type the field's native form round-trips through (type,
  // sub-type, scale, declared length, and for text the Unicode character set), so that reading Source
  // itself gives what the round trip gives.
  bool ReadsAsIs(const TZDBValue& Source) const;

  // Before a new value is stored: fires OnValidate (the value is not yet in the record).
  virtual void Validate(const void* Buffer);
  // After a change: fires OnChange.
  virtual void Change();

 protected:
  // The scratch value loaded with the current value; false when it is NULL (or there is no record).
  bool LoadValue();
  // The value to read the current value from: the dataset's own value when it gives it
  // (GetFieldValue), else the scratch value loaded through the native form; null when it is NULL.
  const TZDBValue* ReadValue();
  // Stores the scratch value (made ready by Fill) through the dataset.
  void StoreValue(const std::function<void(TZDBValue&)>& Fill);

 private:
  TDataSet& FDataSet;
  String FFieldName;
  TFieldType FDataType;
  int32_t FSize;
  TFieldKind FFieldKind;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  String FDisplayLabel;
  std::unique_ptr<TZDBContainedValue> FValue;
  std::vector<uint8_t> FScratch;
};

// A field whose value is a BLOB or a CLOB: reached through the dataset's BLOB streams.
class TBlobField : public TField {
 public:
  using TField::TField;
  TZDBBytes GetBlobBytes();
  void SetBlobBytes(const TZDBBytes& Value);
};

// Makes the field object of a field type (a TBlobField for the BLOB and memo types).
std::unique_ptr<TField> CreateField(TDataSet& DataSet, StringView FieldName, TFieldType DataType, int32_t Size,
                                    TFieldKind FieldKind);

// ---- definitions ----------------------------------------------------------------------------------

struct TFieldDef {
  String Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t FieldNo = 0;
  bool Required = false;
  bool InternalCalcField = false;
  bool ReadOnly = false;  // the faReadonly attribute
};

class TFieldDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  const TFieldDef& operator[](int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // Field number = position + 1.
  TFieldDef& Add(StringView Name, TFieldType DataType, int32_t Size, bool Required);
  void Clear() { FItems.clear(); }
  // Ignoring case; null when none.
  const TFieldDef* Find(StringView Name) const;

  bool Updated = false;

 private:
  std::vector<TFieldDef> FItems;
};

enum TIndexOption : uint32_t { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };

struct TIndexDef {
  String Name;
  String Fields;  // ';'-separated
  uint32_t Options = 0;
  String DescFields;
  String CaseInsFields;
};

class TIndexDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  const TIndexDef& operator[](int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TIndexDef& Add(StringView Name, StringView Fields, uint32_t Options);
  void Clear() { FItems.clear(); }
  // Ignoring case; null when none.
  const TIndexDef* Find(StringView Name) const;
  // The first index whose fields begin with Fields (ignoring case); null when none.
  const TIndexDef* GetIndexForFields(StringView Fields, bool CaseInsensitive) const;

  bool Updated = false;

 private:
  std::vector<TIndexDef> FItems;
};

// Splits a ';'-separated list of field names, trimming blanks around each.
std::vector<String> SplitFieldNames(StringView Names);

}  // namespace zdb
