#pragma once
// Field types and parameter collections of the component library: what applications hand to queries,
// scripts and remote procedures, and what comes back.
//
// A parameter has a name, a kind (input, output, ...), a field type, a size (length of character and
// byte parameters, scale of BCD ones) and a value held as a variant (unassigned until set; Null is a
// value). A collection owns its parameters, keeps their order and counts nested BeginUpdate/EndUpdate
// calls.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

// The field types the components use. Only the names carry meaning; the numbers are ours.
enum TFieldType : int32_t {
  ftUnknown,
  ftString,
  ftWideString,
  ftFixedChar,
  ftFixedWideChar,
  ftGuid,
  ftSmallint,
  ftInteger,
  ftWord,
  ftAutoInc,
  ftLargeint,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftFMTBcd,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftBytes,
  ftVarBytes,
  ftBlob,
  ftMemo,
  ftWideMemo,
  ftGraphic,
  ftTypedBinary,
};

// The display name of a field type ("String", "Integer", ...).
String FieldTypeName(TFieldType Value);

enum TParamType : int32_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParams;

class TParam {
 public:
  explicit TParam(TParams* Collection) : FCollection(Collection) {}

  TParams* GetCollection() const { return FCollection; }
  const String& GetName() const { return FName; }
  void SetName(StringView Value) { FName = String(Value); }
  TParamType GetParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  TFieldType GetDataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // Characters or bytes of a character or byte parameter; the scale of a BCD one.
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }

  const TZDBVariant& GetValue() const { return FValue; }
  // Setting a value binds the parameter: a query then leaves it alone instead of taking its value from
  // the master dataset.
  void SetValue(const TZDBVariant& Value) {
    FValue = Value;
    FBound = true;
  }
  bool GetBound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  // Unassigned or Null.
  bool GetIsNull() const { return FValue.IsEmptyOrNull(); }
  void Clear() { FValue = TZDBVariant(); }

  // Name, kind, type, size, value and binding.
  void Assign(const TParam& Source);

 private:
  TParams* FCollection;
  String FName;
  TParamType FParamType = ptUnknown;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  TZDBVariant FValue;
  bool FBound = false;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TParam& GetItem(int32_t Index) const;
  TParam& operator[](int32_t Index) const { return GetItem(Index); }

  // A new parameter at the end.
  TParam& Add();
  TParam& CreateParam(TFieldType FldType, StringView ParamName, TParamType ParamType);
  void Delete(int32_t Index);
  void Clear();
  // Replaces every parameter with a copy of Source's.
  void Assign(const TParams& Source);

  // First parameter whose name equals Value ignoring case; null when none.
  TParam* FindParam(StringView Value) const;
  // As FindParam; none raises EDatabaseError "Parameter '%s' not found".
  TParam& ParamByName(StringView Value) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  int32_t GetUpdateCount() const { return FUpdateCount; }

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
  int32_t FUpdateCount = 0;
};

}  // namespace zdb
