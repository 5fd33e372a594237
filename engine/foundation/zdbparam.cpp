/*
 * Streams parameters, raises value errors that carry the parameter's name, and manages lists of
 * parameters. Save and Load mirror each other: the type fields, when wanted, come first and the
 * base class then handles the content. The output form of a list reuses them without type fields,
 * so nothing in the stream tells which parameter a value belongs to. Lists hold plain values, so
 * the methods here cast each item before using it as a parameter.
 */
#include "engine/foundation/zdbparam.h"

#include <exception>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// ---- TZDBParamValue ----------------------------------------------------------------------------------

void TZDBParamValue::RaiseTruncationError(StringView Text, bool WithValue) const {
  const String text(Text);  // Text may lie in a scratch buffer of this value
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_PARAMETER, FName,
                                                         ValueErrorDetail(TZDBValueError::Truncation, text, WithValue)));
}

void TZDBParamValue::RaiseRangeError(StringView Text, bool WithValue) const {
  const String text(Text);
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_PARAMETER, FName,
                                                         ValueErrorDetail(TZDBValueError::Range, text, WithValue)));
}

void TZDBParamValue::RaiseConversionError(StringView Text, bool WithValue) const {
  const String text(Text);
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_PARAMETER, FName,
                                                         ValueErrorDetail(TZDBValueError::Conversion, text, WithValue)));
}

// The order of these writes is the stream format. Load reads the same fields in the same order, so
// a change to one must be made in the other.
void TZDBParamValue::Save(TZDBMemoryStream& Stream, bool SaveTypeInfo) const {
  if (SaveTypeInfo) {
    Stream.WriteInteger(FParamType);
    Stream.WriteString(FName, 0, 0, false);
    Stream.WriteInteger(GetDataType());
    Stream.WriteInteger(GetSubType());
    Stream.WriteInteger(GetDefinedLength());
    Stream.WriteInteger(GetScale());
    Stream.WriteInteger(GetCollation());
  }
  TZDBContainedValue::Save(Stream);
}

void TZDBParamValue::Load(TZDBMemoryStream& Stream, bool LoadTypeInfo) {
  if (LoadTypeInfo) {
    FParamType = Stream.ReadInteger();
    Stream.ReadString(FName);
    // The five fields are read before any is applied, so a refused length leaves the stream just
    // before the value.
    const int32_t dataType = Stream.ReadInteger();
    const int32_t subType = Stream.ReadInteger();
    const int32_t length = Stream.ReadInteger();
    const int32_t scale = Stream.ReadInteger();
    const int32_t collation = Stream.ReadInteger();
    SetDataType(dataType);
    SetSubType(subType);
    // The length sizes the storage: refuse what no column could declare before anything is allocated.
    // A large object's storage is sized by its content, loaded next, not by the declared length.
    const int32_t type = GetDataType();
    // A Character length of -1 or of MaxDeclaredLength + 1 is refused, and MaxDeclaredLength
    // itself is accepted. A large object needs only a length of 0 or more. Other types pass with
    // whatever length was sent.
    const bool fits = (type != DataTypeCharacter && type != DataTypeByte && type != DataTypeLargeObject) ||
                      (length >= 0 && (type == DataTypeLargeObject || length <= MaxDeclaredLength));
    // The name has been loaded by now, so the error names the incoming parameter. Direction, name,
    // data type and sub-type are already changed when this throws.
    if (!fits) RaiseRangeError(IntToText(length), true);
    if (type == DataTypeLargeObject) {
      SetLength(0);
      SetLargeObjectDeclaredLength(length);
    } else {
      SetLength(length);
    }
    SetScale(scale);
    SetCollation(collation);
  }
  TZDBContainedValue::Load(Stream);
}

// ---- TZDBParamValues ---------------------------------------------------------------------------------

std::unique_ptr<TZDBValue> TZDBParamValues::CreateValue(int32_t /*Index*/) {
  // The index is ignored, so every position gets the same class. An override may create another
  // class, which is why CreateNew checks what it receives.
  return std::make_unique<TZDBParamValue>(GetCharacterSet());
}

TZDBParamValue& TZDBParamValues::FindByName(StringView ParamName) const {
  for (TZDBValue* value : GetItems()) {
    // An item that is not a parameter is passed over and cannot match.
    auto* param = dynamic_cast<TZDBParamValue*>(value);
    if (param != nullptr && TextEqualsIgnoreCase(param->GetName(), ParamName)) return *param;
  }
  RaiseNotFoundError(ParamName);
  std::terminate();  // an override that returns is a programming error
}

TZDBParamValue& TZDBParamValues::CreateNew() {
  // A list of references would leave the new parameter without an owner.
  if (!GetOwnsValues()) throw EZDBRuntimeError(u"Cannot create a parameter in a list that does not own its parameters");
  std::unique_ptr<TZDBValue> value = CreateValue(GetCount());
  // The pointer is taken while the unique_ptr still owns the value. If the cast fails, the throw
  // below frees the value and the list is unchanged.
  auto* param = dynamic_cast<TZDBParamValue*>(value.get());
  if (param == nullptr) throw EZDBRuntimeError(u"The parameter list created a value that is not a parameter");
  // Ownership passes to the list here; param still points at the same object, so the returned
  // reference lasts as long as the list keeps it.
  Add(value.release());
  return *param;
}

void TZDBParamValues::RemoveAll() {
  if (GetOwnsValues()) CutTo(0);
}

void TZDBParamValues::RaiseNotFoundError(StringView ParamName) const {
  throw EZDBException(ZDB_ERROR_DOES_NOT_EXIST, SubstituteArgs(ZDB_MSG_DOES_NOT_EXIST, {ZDB_SUBJECT_PARAMETER, ParamName}));
}

// For a list of IN, OUT and INOUT parameters this writes two values, the second and the third. The
// condition must stay the same as in LoadOutputParams, or the reader would take one parameter's
// bytes for another's.
void TZDBParamValues::SaveOutputParams(TZDBMemoryStream& Stream) const {
  for (TZDBValue* value : GetItems()) {
    const auto* param = dynamic_cast<const TZDBParamValue*>(value);
    if (param != nullptr && param->IsOutput()) param->Save(Stream, false);
  }
}

// The receiver's own directions decide which parameters are read, and each value is read into the
// type that parameter already has.
void TZDBParamValues::LoadOutputParams(TZDBMemoryStream& Stream) {
  for (TZDBValue* value : GetItems()) {
    auto* param = dynamic_cast<TZDBParamValue*>(value);
    if (param != nullptr && param->IsOutput()) param->Load(Stream, false);
  }
}

}  // namespace zdb
