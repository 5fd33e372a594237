/*
 * Names field types and does the copying, lookup and ownership work of parameter collections. A
 * TParams holds each TParam through a unique_ptr, so a reference from Add or CreateParam survives
 * later growth of the list and ends with Delete, Clear or Assign. Index access goes through the
 * range check in GetItem, and lookup by name through FindParam.
 */
#include "engine/components/zdbdata_params.h"

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

String FieldTypeName(TFieldType Value) {
  switch (Value) {
    case ftUnknown: return u"Unknown";
    case ftString: return u"String";
    case ftWideString: return u"WideString";
    case ftFixedChar: return u"FixedChar";
    case ftFixedWideChar: return u"FixedWideChar";
    case ftGuid: return u"Guid";
    case ftSmallint: return u"Smallint";
    case ftInteger: return u"Integer";
    case ftWord: return u"Word";
    case ftAutoInc: return u"AutoInc";
    case ftLargeint: return u"Largeint";
    case ftBoolean: return u"Boolean";
    case ftFloat: return u"Float";
    case ftCurrency: return u"Currency";
    case ftBCD: return u"BCD";
    case ftFMTBcd: return u"FMTBcd";
    case ftDate: return u"Date";
    case ftTime: return u"Time";
    case ftDateTime: return u"DateTime";
    case ftTimeStamp: return u"TimeStamp";
    case ftBytes: return u"Bytes";
    case ftVarBytes: return u"VarBytes";
    case ftBlob: return u"Blob";
    case ftMemo: return u"Memo";
    case ftWideMemo: return u"WideMemo";
    case ftGraphic: return u"Graphic";
    case ftTypedBinary: return u"TypedBinary";
  }
  // Reached by a number cast to TFieldType that matches no case; the result is then the same as
  // for ftUnknown.
  return u"Unknown";
}

void TParam::Assign(const TParam& Source) {
  if (&Source == this) return;
  FName = Source.FName;
  FParamType = Source.FParamType;
  FDataType = Source.FDataType;
  FSize = Source.FSize;
  FValue = Source.FValue;
  // Copied as it stands: going through SetValue would mark an unbound source as bound. FCollection
  // is left out, so the copy stays with its own collection.
  FBound = Source.FBound;
}

TParam& TParams::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EComponentLibraryError(u"List index out of bounds");
  return *FItems[static_cast<size_t>(Index)];
}

TParam& TParams::Add() {
  FItems.push_back(std::make_unique<TParam>(this));
  return *FItems.back();
}

// The value stays unassigned and the parameter unbound until SetValue.
TParam& TParams::CreateParam(TFieldType FldType, StringView ParamName, TParamType ParamType) {
  TParam& param = Add();
  param.SetName(ParamName);
  param.SetDataType(FldType);
  param.SetParamType(ParamType);
  return param;
}

void TParams::Delete(int32_t Index) {
  // Called for its range check alone: it throws before erase could get an iterator outside the
  // list.
  GetItem(Index);
  FItems.erase(FItems.begin() + Index);
}

void TParams::Clear() { FItems.clear(); }

void TParams::Assign(const TParams& Source) {
  // Without this, the clear below would empty the source before it is copied.
  if (&Source == this) return;
  BeginUpdate();
  FItems.clear();
  for (const auto& item : Source.FItems) Add().Assign(*item);
  EndUpdate();
}

TParam* TParams::FindParam(StringView Value) const {
  for (const auto& item : FItems)
    if (TextCompareIgnoreCase(item->GetName(), Value) == 0) return item.get();
  return nullptr;
}

TParam& TParams::ParamByName(StringView Value) const {
  TParam* found = FindParam(Value);
  if (found == nullptr) throw EDatabaseError(SubstituteArgs(u"Parameter '%s' not found", {Value}));
  return *found;
}

}  // namespace zdb
