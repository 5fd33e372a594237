/*
 * Translates between the component layer and the engine in both directions: exceptions, data type
 * codes, parameter kinds and whole parameter lists. For a statement, ParamsToStatement sends
 * parameters in, OutputParamsFromEngine brings results back, and SyncParamsFromEngine adjusts the
 * component's list to the engine's. A server procedure runs the other way: ParamsFromEngineValues
 * builds the list its handler works on, and OutputParamsToEngine returns the results. Filling or
 * reading back an existing list pairs entries by position, not by name, so both lists must keep
 * the same order.
 */
#include "engine/components/zdbcomponent_errors.h"

#include <algorithm>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

// ---- EZDBError ----------------------------------------------------------------------------------

EZDBError::EZDBError(const std::exception& E) : EDatabaseError(ExceptionMessage(E)) {
  // An engine exception hands over its code, bare message, line and column. Wrapping another
  // EZDBError copies the same four, so a second wrapping loses nothing. Any other exception gets
  // ZDB_ERROR_NON_ENGINE and its whole text as the message.
  if (const auto* engine = dynamic_cast<const EZDBException*>(&E)) {
    FErrorCode = engine->GetErrorCode();
    FErrorMsg = engine->GetErrorMsg();
    FErrorLine = engine->GetErrorLine();
    FErrorColumn = engine->GetErrorColumn();
  } else if (const auto* component = dynamic_cast<const EZDBError*>(&E)) {
    FErrorCode = component->FErrorCode;
    FErrorMsg = component->FErrorMsg;
    FErrorLine = component->FErrorLine;
    FErrorColumn = component->FErrorColumn;
  } else {
    FErrorCode = ZDB_ERROR_NON_ENGINE;
    FErrorMsg = GetMessage();
  }
}

// Call this only from inside a catch handler: the bare throw re-raises the exception being
// handled, and with none active the program terminates. Engine aborts become EAbort,
// EComponentLibraryError passes unchanged, and other standard exceptions become EZDBError.
// Something not derived from std::exception leaves as it came.
void RaiseComponentError() {
  try {
    throw;
  } catch (const EZDBAbortException&) {
    throw EAbort();
  } catch (const EComponentLibraryError&) {
    throw;
  } catch (const std::exception& e) {
    throw EZDBError(e);
  }
}

// ---- Type mappings ------------------------------------------------------------------------------

void FieldTypeToEngineType(TFieldType FieldType, int32_t& DataType, int32_t& SubType) {
  // Varying is the default, so only the fixed, GUID and CLOB cases set a subtype. An unsupported
  // field type therefore gives DataTypeNone with SubTypeVarying.
  SubType = SubTypeVarying;
  switch (FieldType) {
    case ftString:
    case ftWideString: DataType = DataTypeCharacter; return;
    case ftFixedChar:
    case ftFixedWideChar:
      DataType = DataTypeCharacter;
      SubType = SubTypeFixed;
      return;
    case ftGuid:
      DataType = DataTypeCharacter;
      SubType = SubTypeGuid;
      return;
    case ftSmallint: DataType = DataTypeSmallInt; return;
    // Several field types share one engine type, so the way back is not exact: ftWord becomes
    // DataTypeInteger, which EngineTypeToFieldType returns as ftInteger.
    case ftInteger:
    case ftWord:
    case ftAutoInc: DataType = DataTypeInteger; return;
    case ftBoolean: DataType = DataTypeBoolean; return;
    case ftFloat:
    case ftCurrency: DataType = DataTypeFloat; return;
    case ftBCD: DataType = DataTypeDecimal; return;
    case ftDate: DataType = DataTypeDate; return;
    case ftTime: DataType = DataTypeTime; return;
    case ftDateTime: DataType = DataTypeTimestamp; return;
    case ftBytes:
      DataType = DataTypeByte;
      SubType = SubTypeFixed;
      return;
    case ftVarBytes: DataType = DataTypeByte; return;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary: DataType = DataTypeLargeObject; return;
    case ftMemo:
    case ftWideMemo:
      DataType = DataTypeLargeObject;
      SubType = SubTypeClob;
      return;
    case ftLargeint: DataType = DataTypeBigInt; return;
    default: DataType = DataTypeNone; return;
  }
}

// No subtype comes in here, so fixed, GUID and CLOB values get the general type of their family;
// ServerParamFieldType and UpdateParamDataType refine it. Intervals come out as plain ftInteger or
// ftLargeint.
TFieldType EngineTypeToFieldType(int32_t DataType, int32_t CharacterSet) {
  switch (DataType) {
    case DataTypeCharacter: return CharacterSet == csAnsi ? ftString : ftWideString;
    case DataTypeByte: return ftVarBytes;
    case DataTypeLargeObject: return ftBlob;
    case DataTypeBoolean: return ftBoolean;
    case DataTypeSmallInt: return ftSmallint;
    case DataTypeInteger: return ftInteger;
    case DataTypeBigInt: return ftLargeint;
    case DataTypeFloat: return ftFloat;
    case DataTypeDecimal: return ftBCD;
    case DataTypeDate: return ftDate;
    case DataTypeTime: return ftTime;
    case DataTypeTimestamp: return ftDateTime;
    case DataTypeYearMonthInterval: return ftInteger;
    case DataTypeDayTimeInterval: return ftLargeint;
    default: return ftUnknown;
  }
}

int32_t ParamTypeToEngineParamType(TParamType Value) {
  switch (Value) {
    case ptInput: return ParamTypeInput;
    case ptOutput: return ParamTypeOutput;
    case ptInputOutput: return ParamTypeInputOutput;
    case ptResult: return ParamTypeResult;
    default: return ParamTypeUnknown;
  }
}

TParamType EngineParamTypeToParamType(int32_t Value) {
  switch (Value) {
    case ParamTypeInput: return ptInput;
    case ParamTypeOutput: return ptOutput;
    case ParamTypeInputOutput: return ptInputOutput;
    case ParamTypeResult: return ptResult;
    default: return ptUnknown;
  }
}

// ---- Conversions --------------------------------------------------------------------------------

namespace {

bool IsOutputKind(TParamType Kind) { return Kind == ptOutput || Kind == ptInputOutput || Kind == ptResult; }

// The shorter list sets the limit: with 3 parameters and 2 values only indexes 0 and 1 are paired,
// and the third parameter is left untouched.
int32_t CommonCount(const TParams& Params, const TZDBParamValues& Values) {
  return std::min(Params.GetCount(), Values.GetCount());
}

TZDBParamValue& ParamAt(const TZDBParamValues& Values, int32_t Index) {
  TZDBParamValue* value = Values.GetParam(Index);
  if (value == nullptr) throw EZDBRuntimeError(u"The parameter list holds a value that is not a parameter");
  return *value;
}

// The field type of a server procedure's parameter: the same for both character sets.
TFieldType ServerParamFieldType(const TZDBValue& Value) {
  // Fixed, GUID and CLOB subtypes are decided here without the character set. Varying characters
  // fall through to the general mapping, where csAnsi gives ftString and anything else
  // ftWideString.
  const int32_t subType = Value.GetSubType();
  switch (Value.GetDataType()) {
    case DataTypeCharacter:
      if (subType == SubTypeFixed) return ftFixedChar;
      if (subType == SubTypeGuid) return ftGuid;
      break;
    case DataTypeByte:
      if (subType == SubTypeFixed) return ftBytes;
      if (subType == SubTypeGuid) return ftGuid;
      break;
    case DataTypeLargeObject: return subType == SubTypeClob ? ftMemo : ftBlob;
    default: break;
  }
  return EngineTypeToFieldType(Value.GetDataType(), Value.GetCharacterSet());
}

}  // namespace

// Rebuilds the engine list from nothing, so types and names come from the component's parameters
// alone. Values are copied for every kind, outputs included.
void ParamsToEngineValues(const TParams& Params, TZDBParamValues& Values) {
  Values.RemoveAll();
  for (int32_t i = 0; i < Params.GetCount(); ++i) {
    const TParam& param = Params[i];
    TZDBParamValue& value = Values.CreateNew();
    value.SetName(param.GetName());
    value.SetParamType(ParamTypeToEngineParamType(param.GetParamType()));
    int32_t dataType = 0;
    int32_t subType = 0;
    FieldTypeToEngineType(param.GetDataType(), dataType, subType);
    value.SetDataType(dataType);
    value.SetSubType(subType);
    if (dataType == DataTypeCharacter || dataType == DataTypeByte) {
      value.SetLength(0);
    } else if (dataType == DataTypeDecimal) {
      // The scale is fixed here, whereas InputParamsToEngine takes it from the parameter's size.
      value.SetScale(4);
    }
    value.SetAsVariant(param.GetValue());
  }
}

// Only a list that owns its values may be emptied and rebuilt. Otherwise the entries belong
// elsewhere and are filled in place.
void ParamsToStatement(const TParams& Params, TZDBParamValues& Values) {
  if (Values.GetOwnsValues())
    ParamsToEngineValues(Params, Values);
  else
    InputParamsToEngine(Params, Values);
}

void InputParamsToEngine(const TParams& Params, TZDBParamValues& Values) {
  Values.Clear();
  const int32_t count = CommonCount(Params, Values);
  for (int32_t i = 0; i < count; ++i) {
    const TParam& param = Params[i];
    TZDBParamValue& value = ParamAt(Values, i);
    value.SetName(param.GetName());
    // A type the engine already knows wins; the parameter's own type only fills the gap when there
    // is none.
    if (value.GetDataType() == DataTypeNone) {
      int32_t dataType = 0;
      int32_t subType = 0;
      FieldTypeToEngineType(param.GetDataType(), dataType, subType);
      value.SetDataType(dataType);
      value.SetSubType(subType);
      if (dataType == DataTypeDecimal) {
        value.SetScale(param.GetSize());
      } else if (dataType == DataTypeCharacter || dataType == DataTypeByte) {
        // Only character and byte values have a length; the other types have none to set.
        value.SetLength(param.GetSize());
      }
    }
    // A parameter of kind ptUnknown gets no value here, unless DefaultParamTypes has turned it
    // into ptInput beforehand.
    if (param.GetParamType() == ptInput || param.GetParamType() == ptInputOutput) value.SetAsVariant(param.GetValue());
  }
}

void OutputParamsFromEngine(TParams& Params, const TZDBParamValues& Values) {
  const int32_t count = CommonCount(Params, Values);
  for (int32_t i = 0; i < count; ++i) {
    TParam& param = Params[i];
    if (IsOutputKind(param.GetParamType())) param.SetValue(ParamAt(Values, i).GetAsVariant());
  }
}

void UpdateParamDataType(TParam& Param, const TZDBValue& Value) {
  // Clearing the size first keeps an old scale from surviving a change of type. Only a decimal
  // sets it again: scale 2 gives size 2.
  Param.SetSize(0);
  const bool ansi = Value.GetCharacterSet() == csAnsi;
  const int32_t subType = Value.GetSubType();
  TFieldType type = EngineTypeToFieldType(Value.GetDataType(), Value.GetCharacterSet());
  switch (Value.GetDataType()) {
    case DataTypeCharacter:
      // A GUID held as characters becomes ftGuid only for csAnsi; in the other character set it
      // stays ftWideString. A GUID held as bytes is ftGuid either way.
      if (subType == SubTypeFixed)
        type = ansi ? ftFixedChar : ftFixedWideChar;
      else if (subType == SubTypeGuid && ansi)
        type = ftGuid;
      break;
    case DataTypeByte:
      if (subType == SubTypeFixed)
        type = ftBytes;
      else if (subType == SubTypeGuid)
        type = ftGuid;
      break;
    case DataTypeLargeObject:
      type = subType == SubTypeClob ? (ansi ? ftMemo : ftWideMemo) : ftBlob;
      break;
    case DataTypeDecimal: Param.SetSize(Value.GetScale()); break;
    default: break;
  }
  if (Param.GetDataType() != type) Param.SetDataType(type);
}

namespace {

void AddParamFromEngine(TParams& Params, const TZDBParamValue& Value) {
  Params.BeginUpdate();
  const int32_t before = Params.GetCount();
  try {
    TParam& param = Params.Add();
    // A value without a parameter type gives an item of kind ptUnknown: the item still stands at its
    // position, so the items after it keep lining up with their values.
    param.SetParamType(EngineParamTypeToParamType(Value.GetParamType()));
    param.SetName(Value.GetName());
    UpdateParamDataType(param, Value);
  } catch (...) {
    // If Add itself failed, the count has not grown and there is nothing to take back. Otherwise
    // the half-filled item is removed, so a failure leaves the list at its former length, and
    // EndUpdate still balances BeginUpdate.
    if (Params.GetCount() > before) Params.Delete(Params.GetCount() - 1);
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
}

}  // namespace

// Existing parameters keep their name, kind and value source; only type and size follow the
// engine. With 2 parameters and 3 values, indexes 0 and 1 are updated and the third is appended at
// index 2. Surplus parameters are not removed.
void SyncParamsFromEngine(TParams& Params, const TZDBParamValues& Values) {
  for (int32_t i = 0; i < Values.GetCount(); ++i) {
    const TZDBParamValue& value = ParamAt(Values, i);
    if (Params.GetCount() < i + 1)
      AddParamFromEngine(Params, value);
    else
      UpdateParamDataType(Params[i], value);
  }
}

void ParamsFromEngineValues(TParams& Params, const TZDBParamValues& Values) {
  Params.Clear();
  for (int32_t i = 0; i < Values.GetCount(); ++i) {
    const TZDBParamValue& value = ParamAt(Values, i);
    TParam& param = Params.CreateParam(ServerParamFieldType(value), value.GetName(),
                                       EngineParamTypeToParamType(value.GetParamType()));
    param.SetValue(value.GetAsVariant());
  }
}

// Writes only values into the existing entries, leaving their names and types as the engine set
// them.
void OutputParamsToEngine(const TParams& Params, TZDBParamValues& Values) {
  const int32_t count = CommonCount(Params, Values);
  for (int32_t i = 0; i < count; ++i) {
    const TParam& param = Params[i];
    if (IsOutputKind(param.GetParamType())) ParamAt(Values, i).SetAsVariant(param.GetValue());
  }
}

void DefaultParamTypes(TParams& Params) {
  for (int32_t i = 0; i < Params.GetCount(); ++i)
    if (Params[i].GetParamType() == ptUnknown) Params[i].SetParamType(ptInput);
}

// ---- Server procedures --------------------------------------------------------------------------

TZDBServerProcedure::TZDBServerProcedure(TZDBRunningServerProcedure& ServerProcedure)
    : FServerProcedure(ServerProcedure), FName(ServerProcedure.GetProcedureName()), FParams(std::make_unique<TParams>()) {
  // The handler works on this separate list, filled once at construction with inputs and outputs
  // alike.
  ParamsFromEngineValues(*FParams, FServerProcedure.GetProcedureParams());
}

// Changes to input parameters are not sent back. Because matching is by position, a handler that
// reorders or deletes items would send results to the wrong entries.
void TZDBServerProcedure::CopyOutputParams() { OutputParamsToEngine(*FParams, FServerProcedure.GetProcedureParams()); }

// ---- Update objects -----------------------------------------------------------------------------

TZDBDataSet* TZDBDataSetUpdateObject::GetDataSet() { throw EAbstractError(); }
// Raising here means a descendant that leaves out one of these methods fails when it is called,
// not when it is compiled.
void TZDBDataSetUpdateObject::SetDataSet(TZDBDataSet*) { throw EAbstractError(); }
void TZDBDataSetUpdateObject::Apply(TUpdateKind) { throw EAbstractError(); }

}  // namespace zdb
