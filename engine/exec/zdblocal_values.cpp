// Token-bound values of the local evaluator (see zdblocal_values.h).

#include "engine/exec/zdblocal_values.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbfilter_row_under_test.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

namespace {

// Gives null both for a null token and for an index past the last argument, so lookups can be
// nested without checks in between: Arg(Arg(&Token, 0), 0) is null when either level is missing.
// The index must not be negative.
TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

// A token whose operator is none of the four parameter modes maps to ParamTypeUnknown rather than
// raising an error.
int32_t ParamTypeOf(const TZDBExprToken& Token) {
  switch (Token.TokenOperator) {
    case toINPUT: return ParamTypeInput;
    case toOUTPUT: return ParamTypeOutput;
    case toINPUTOUTPUT: return ParamTypeInputOutput;
    case toRESULT: return ParamTypeResult;
    default: return ParamTypeUnknown;
  }
}

// Shared by the constructors of routine and dynamic parameters. The parameter takes its type, mode
// and name from the token and stays NULL until a value is assigned.
void InitializeParam(TZDBParamValue& Param, TZDBExprToken& Token) {
  AssignTokenType(Param, Token);
  Param.SetParamType(ParamTypeOf(Token));
  Param.SetName(Token.Name);
  Param.SetNull(true);
}

// Data type, sub-type and scale of a value, collation from elsewhere.
void AssignValueType(TZDBValue& Target, const TZDBValue* Source, int32_t Collation) {
  // Without a source the type set by the constructor stays, while the collation is still replaced.
  // The length is not copied.
  if (Source != nullptr) {
    Target.SetDataType(Source->GetDataType());
    Target.SetSubType(Source->GetSubType());
    Target.SetScale(Source->GetScale());
  }
  Target.SetCollation(Collation);
}

// Data type, sub-type and scale of a token, collation from elsewhere.
void AssignSourceType(TZDBValue& Target, const TZDBExprToken* Source, int32_t Collation) {
  // The same rule as for a value source: a null token leaves the type alone, and the length is not
  // copied.
  if (Source != nullptr) {
    Target.SetDataType(Source->GetDataType());
    Target.SetSubType(Source->GetSubType());
    Target.SetScale(Source->GetScale());
  }
  Target.SetCollation(Collation);
}

}  // namespace

// Copies the length as well, unlike the two helpers above. It sets up values that hold data of
// their own (parameters, variables, arrays, an aggregate's own result), not references to data
// held elsewhere.
void AssignTokenType(TZDBValue& Value, const TZDBExprToken& Token) {
  Value.SetDataType(Token.GetDataType());
  Value.SetSubType(Token.GetSubType());
  Value.SetLength(Token.GetLength());
  Value.SetScale(Token.GetScale());
  Value.SetCollation(Token.Collation);
}

// ---- Parameters ------------------------------------------------------------------------------------

TZDBRoutineParamValue::TZDBRoutineParamValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBParamValue(CharacterSetToUse), FToken(Token) {
  InitializeParam(*this, Token);
}

TZDBDynamicParamValue::TZDBDynamicParamValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBParamValue(CharacterSetToUse), FToken(Token) {
  InitializeParam(*this, Token);
}

// Writes through to the value the reference stands for, so other references to the same parameter
// or variable see the change. Assigning a value to itself is skipped. The base assignment is used
// when the reference resolves to nothing.
void TZDBTokenReferenceValue::Assign(const TZDBValue& FromValue) {
  if (TZDBValue* target = GetReferencedValue()) {
    if (target != &FromValue) target->Assign(FromValue);
    return;
  }
  TZDBReferenceValue::Assign(FromValue);
}

TZDBRoutineParamReferenceValue::TZDBRoutineParamReferenceValue(TZDBLocalExprEvaluator& Evaluator,
                                                               int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  // The type comes from the bound value at construction, but the collation comes from the
  // referring token, so a reference can carry a collation other than its parameter's.
  AssignValueType(*this, SourceValue(), Token.Collation);
}

// A missing source and a source that is no parameter both end as null after the cast, and so give
// ParamTypeUnknown.
int32_t TZDBRoutineParamReferenceValue::GetParamType() const {
  const auto* param = dynamic_cast<const TZDBParamValue*>(SourceValue());
  return param != nullptr ? param->GetParamType() : ParamTypeUnknown;
}

namespace {

// The statement's parameter token of a reference that keeps the prepared type: an input parameter's.
const TZDBExprToken* PreparedInputParam(const TZDBExprToken& Reference) {
  // Decides between two behaviours of a dynamic parameter reference. An input parameter with a
  // known type gives its token, and values are then converted to that type. An output parameter,
  // or an input one still of DataTypeNone, gives null, and the bound value's own type is used.
  const TZDBExprToken* param = Reference.SourceToken;
  return param != nullptr && param->TokenOperator == toINPUT && param->GetDataType() != DataTypeNone ? param
                                                                                                      : nullptr;
}

}  // namespace

TZDBDynamicParamReferenceValue::TZDBDynamicParamReferenceValue(TZDBLocalExprEvaluator& Evaluator,
                                                               int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  if (const TZDBExprToken* param = PreparedInputParam(Token)) {
    AssignSourceType(*this, param, Token.Collation);
  } else {
    AssignValueType(*this, SourceValue(), Token.Collation);
  }
}

int32_t TZDBDynamicParamReferenceValue::GetParamType() const {
  // Asked for every value of every inserted row: a statement parameter is the usual source, and the
  // class walk of a dynamic_cast cost more than the rest of the question.
  const auto* param = LikelyOrDynamicCast<const TZDBParamValue, const TZDBDynamicParamValue>(SourceValue());
  return param != nullptr ? param->GetParamType() : ParamTypeUnknown;
}

// Repeats the constructor's choice of type but keeps the collation the reference has now. Without
// a prepared type the reference takes on whatever type its source value has at this moment, so a
// parameter bound again with another type is followed.
void TZDBDynamicParamReferenceValue::UpdateTypeInformation() {
  if (const TZDBExprToken* param = PreparedInputParam(FToken)) {
    AssignSourceType(*this, param, GetCollation());
  } else {
    AssignValueType(*this, SourceValue(), GetCollation());
  }
}

// Gives Source itself when there is no prepared type, and otherwise a converted copy owned by this
// reference. Callers must not take the result for the bound value: changing the copy does not
// change the parameter.
TZDBValue* TZDBDynamicParamReferenceValue::ConvertedValue(TZDBValue& Source) const {
  const TZDBExprToken* param = PreparedInputParam(FToken);
  if (param == nullptr) return &Source;
  // The copy is made once, with the character set of the first source, and overwritten by later
  // calls. A pointer from an earlier call therefore shows the latest converted value.
  if (!FConverted) {
    FConverted = std::make_unique<TZDBParamValue>(Source.GetCharacterSet());
    AssignTokenType(*FConverted, *param);
    FConverted->SetName(param->Name);
    FConverted->SetParamType(ParamTypeInput);
  }
  // The value converts from its own type; one that does not fit raises the parameter's error.
  FConverted->Assign(Source);
  return FConverted.get();
}

// ---- Variables -------------------------------------------------------------------------------------

TZDBVariableValue::TZDBVariableValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBContainedValue(CharacterSetToUse, true), FToken(Token) {
  AssignTokenType(*this, Token);
  SetNull(true);
}

// The three raise methods throw the same error code and name the variable by its token; they
// differ only in the detail, and WithValue is passed on to the function that words it.
void TZDBVariableValue::RaiseTruncationError(StringView Text, bool WithValue) const {
  const String text(Text);  // Text may lie in a scratch buffer of this value
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_VARIABLE, FToken.Name,
                                                         ValueErrorDetail(TZDBValueError::Truncation, text, WithValue)));
}

void TZDBVariableValue::RaiseRangeError(StringView Text, bool WithValue) const {
  const String text(Text);
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_VARIABLE, FToken.Name,
                                                         ValueErrorDetail(TZDBValueError::Range, text, WithValue)));
}

void TZDBVariableValue::RaiseConversionError(StringView Text, bool WithValue) const {
  const String text(Text);
  throw EZDBException(ZDB_ERROR_VALUE, ValueErrorMessage(ZDB_SUBJECT_VARIABLE, FToken.Name,
                                                         ValueErrorDetail(TZDBValueError::Conversion, text, WithValue)));
}

TZDBVariableReferenceValue::TZDBVariableReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse,
                                                       TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  // The type comes from the token the reference points to, not from a current value, so it is
  // known even when no value exists yet. The collation is the reference's own.
  AssignSourceType(*this, Token.SourceToken, Token.Collation);
}

// ---- Arrays ----------------------------------------------------------------------------------------

TZDBArrayValues::TZDBArrayValues(int32_t CharacterSetToUse, int32_t MaximumCardinality, TZDBExprToken& Token)
    : TZDBValues(CharacterSetToUse, true), FToken(Token) {
  // A zero or negative size gives a list without slots instead of an error.
  SetCount(MaximumCardinality > 0 ? MaximumCardinality : 0);
}

// Elements are ordinary variable values built on the array's own token. They share its declared
// type, start as NULL, and their value errors name the array.
std::unique_ptr<TZDBValue> TZDBArrayValues::CreateValue(int32_t /*Index*/) {
  return std::make_unique<TZDBVariableValue>(GetCharacterSet(), FToken);
}

// Fills a slot on first use and gives the existing element afterwards. The index counts from 0 and
// must be below the count. The slot holds a raw owning pointer, which SetCount deletes when the
// list shrinks.
TZDBValue& TZDBArrayValues::MakeElement(int32_t Index) {
  TZDBValue*& slot = Slot(Index);
  if (slot == nullptr) slot = CreateValue(Index).release();
  return *slot;
}

// Going from 5 to 2 deletes slots 4, 3 and 2 and leaves them null, lowers the count to 2, then
// sets the capacity and the count. Going from 2 to 5 deletes nothing; the capacity is raised first
// so that the new count fits.
void TZDBArrayValues::SetCount(int32_t Value) {
  // The base's CutTo would call back here; free the surplus directly instead.
  for (int32_t i = GetCount() - 1; i >= Value; --i) delete std::exchange(Slot(i), nullptr);
  // The count is lowered before the capacity, so the capacity is not set below a count still in
  // force.
  if (Value < GetCount()) TZDBValues::SetCount(Value);
  SetCapacity(Value);
  TZDBValues::SetCount(Value);
}

TZDBArrayValuesValue::TZDBArrayValuesValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBContainedValue(CharacterSetToUse, true), FToken(Token) {
  AssignTokenType(*this, Token);
  SetNull(true);
  // The size expression of the DECLARE (the token's grandparent), evaluated before the binding.
  int32_t size = 0;
  const TZDBExprToken* declaration = Token.UpperToken != nullptr ? Token.UpperToken->UpperToken : nullptr;
  const TZDBExprToken* sizeToken = Arg(declaration, 2);
  // A missing, unevaluated or NULL size leaves 0, which gives an array where any index is out of
  // range.
  if (sizeToken != nullptr && sizeToken->Value && !sizeToken->Value->GetNull()) size = sizeToken->Value->GetAsInteger();
  // Every element has its slot from the start: a size no memory can hold is refused, not attempted.
  if (size > ZDB_MAX_ARRAY_CARDINALITY) RaiseIndexError(size);
  FArrayValues = std::make_unique<TZDBArrayValues>(CharacterSetToUse, size, Token);
}

// Finds the highest element made so far, which is neither the declared size nor the number of
// non-NULL elements. In an array of 10 where only element 4 was used the result is 4. Since
// GetElement makes an element even for a read, reading element 7 afterwards raises it to 7.
int32_t TZDBArrayValuesValue::GetCardinality() const {
  for (int32_t i = FArrayValues->GetCount(); i > 0; --i)
    if (FArrayValues->GetItem(i - 1) != nullptr) return i;
  return 0;
}

// Indexes count from 1 here and from 0 in the list below. For an array of 10, index 1 is slot 0
// and index 10 is slot 9, while 0 and 11 raise the index error.
TZDBValue& TZDBArrayValuesValue::GetElement(int32_t Index) {
  if (Index < 1 || Index > FArrayValues->GetCount()) RaiseIndexError(Index);
  TZDBValue* element = FArrayValues->GetItem(Index - 1);
  if (element == nullptr) element = &FArrayValues->MakeElement(Index - 1);
  return *element;
}

void TZDBArrayValuesValue::RaiseIndexError(int32_t Index) const {
  throw EZDBException(ZDB_ERROR_VALUE,
                      SubstituteArgs(ZDB_MSG_VALUE, {StringView(ZDB_SUBJECT_ARRAY), StringView(FToken.Name),
                                                     SubstituteArgs(ZDB_DETAIL_INDEX_RANGE, {IntToText(Index)})}));
}

// Takes either an array, directly or through a reference, or a single value. An array source also
// sets the size of this array.
void TZDBArrayValuesValue::Assign(const TZDBValue& FromValue) {
  if (TZDBArrayValuesValue* source = ArrayOf(&FromValue)) {
    // Reached also when the source is a reference to this same array, because ArrayOf has already
    // resolved it.
    if (source == this) return;
    const int32_t count = source->FArrayValues->GetCount();
    // Resizing comes first: GetElement refuses an index above the count, so copying into a shorter
    // array would otherwise raise the index error.
    FArrayValues->SetCount(count);
    for (int32_t i = 1; i <= count; ++i)
      if (const TZDBValue* element = source->FArrayValues->GetItem(i - 1)) GetElement(i).Assign(*element);
    return;
  }
  // A value that is no array goes into every element. Assigning 5 to an array of 3 makes elements
  // 1 to 3, each holding 5, and the cardinality becomes 3.
  for (int32_t i = 1; i <= FArrayValues->GetCount(); ++i) GetElement(i).Assign(FromValue);
}

// Sees through an array reference to the array behind it. Null means that the value is no array or
// that its reference leads to none. The const is dropped because the result is also used for
// writing, so callers holding a const value must take care not to change it.
TZDBArrayValuesValue* ArrayOf(const TZDBValue* Value) {
  if (Value == nullptr) return nullptr;
  if (auto* array = dynamic_cast<TZDBArrayValuesValue*>(const_cast<TZDBValue*>(Value))) return array;
  if (const auto* reference = dynamic_cast<const TZDBArrayValuesReferenceValue*>(Value)) return reference->GetArray();
  return nullptr;
}

TZDBArrayValuesReferenceValue::TZDBArrayValuesReferenceValue(TZDBLocalExprEvaluator& Evaluator,
                                                             int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  AssignSourceType(*this, Token.SourceToken, Token.SourceToken != nullptr ? Token.SourceToken->Collation : 0);
}

int32_t TZDBArrayValuesReferenceValue::GetCardinality() const {
  const TZDBArrayValuesValue* array = GetArray();
  return array != nullptr ? array->GetCardinality() : 0;
}

// The index expression is the first argument of the token's first argument. If either is missing
// FIndexToken is null, and the reference then resolves to no element.
TZDBArrayElementReferenceValue::TZDBArrayElementReferenceValue(TZDBLocalExprEvaluator& Evaluator,
                                                               int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token), FIndexToken(Arg(Arg(&Token, 0), 0)) {
  AssignSourceType(*this, Token.SourceToken, Token.Collation);
}

// Evaluates the index expression again on each call, so the same reference names another element
// once a variable in its index changes. Through GetElement, a first read also makes the element.
TZDBValue* TZDBArrayElementReferenceValue::GetReferencedValue() const {
  auto* array = dynamic_cast<TZDBArrayValuesValue*>(SourceValue());
  if (array == nullptr || FIndexToken == nullptr) return nullptr;
  FEvaluator.EvaluateToken(*FIndexToken);
  const TZDBValue& index = *FIndexToken->Value;
  // A NULL index names no element: the index error, with the index's text (empty).
  if (index.GetNull()) array->RaiseIndexError(0);
  return &array->GetElement(index.GetAsInteger());
}

// The element is resolved once and kept in a local, so the index is not evaluated a second time
// between finding the element and writing to it.
void TZDBArrayElementReferenceValue::Assign(const TZDBValue& FromValue) {
  TZDBValue* element = GetReferencedValue();
  if (element == nullptr) return TZDBReferenceValue::Assign(FromValue);
  if (element != &FromValue) element->Assign(FromValue);
}

// ---- Cursors, statements and rows ------------------------------------------------------------------

TZDBCursorReferenceValue::TZDBCursorReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse,
                                                   TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  // The collation is that of the source token, or 0 without one. The statement and array
  // references do the same, unlike variable references, which keep their own.
  AssignSourceType(*this, Token.SourceToken, Token.SourceToken != nullptr ? Token.SourceToken->Collation : 0);
}

TZDBStatementReferenceValue::TZDBStatementReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse,
                                                         TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  AssignSourceType(*this, Token.SourceToken, Token.SourceToken != nullptr ? Token.SourceToken->Collation : 0);
}

// Stands for a whole row. Column references of type ttROWCOLUMNREF find this value through their
// source token and read the row values it gives.
TZDBRowVariableValue::TZDBRowVariableValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBReferenceValue(CharacterSetToUse), FToken(Token) {
  SetDataType(Token.GetDataType());
  SetSubType(Token.GetSubType());
  SetScale(Token.GetScale());
  SetCollation(Token.Collation);
}

// The parts of the row are not stored here: they are the values of the token's arguments, and the
// methods below walk those arguments.
TZDBRowValueValue::TZDBRowValueValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBContainedValue(CharacterSetToUse), FToken(Token) {}

// Asks each part the same question, so a NULL inside a nested row is found too. For (1, NULL) the
// result is true even when the row's own NULL flag is not set. Parts without a value are passed
// over.
bool TZDBRowValueValue::GetAnyNull() const {
  if (GetNull()) return true;
  for (int32_t i = 0; i < FToken.GetNumArguments(); ++i) {
    const TZDBExprToken* part = FToken.GetArgument(i);
    if (part != nullptr && part->Value && part->Value->GetAnyNull()) return true;
  }
  return false;
}

void TZDBRowValueValue::Clear() {
  TZDBContainedValue::Clear();
  for (int32_t i = 0; i < FToken.GetNumArguments(); ++i) {
    TZDBExprToken* part = FToken.GetArgument(i);
    // Constants are left alone: their value is the literal itself, and setting it to NULL would
    // change what the expression says.
    if (part != nullptr && part->TokenType != ttCONST && part->Value) part->Value->SetNull(true);
  }
}

// Copies part by part up to the shorter of the two rows: assigning (1, 2) to a row of three sets
// the first two parts and leaves the third as it was. A source that is no row value is ignored
// without an error.
void TZDBRowValueValue::Assign(const TZDBValue& FromValue) {
  const auto* other = dynamic_cast<const TZDBRowValueValue*>(&FromValue);
  if (other == nullptr || other == this) return;
  const int32_t count = std::min(FToken.GetNumArguments(), other->FToken.GetNumArguments());
  for (int32_t i = 0; i < count; ++i) {
    TZDBExprToken* target = FToken.GetArgument(i);
    const TZDBExprToken* source = other->FToken.GetArgument(i);
    if (target != nullptr && target->Value && source != nullptr && source->Value)
      target->Value->Assign(*source->Value);
  }
  // The row's own flag is separate from NULLs among its parts, so it is carried over on its own.
  SetNullFlag(other->GetNull());
}

// The first unequal part decides: (1, 5) against (1, 7) is settled by the second. Partial length
// and collation come from this row's token, not from the caller's arguments. A value that is no
// row, or a row without parts, gives -1.
int32_t TZDBRowValueValue::Compare(const TZDBValue& ValueToCompare, int32_t /*PartialLength*/, bool CaseInsensitive,
                                   int32_t /*CompareCollation*/) const {
  const auto* other = dynamic_cast<const TZDBRowValueValue*>(&ValueToCompare);
  if (other == nullptr || FToken.GetNumArguments() == 0) return -1;
  const int32_t count = std::min(FToken.GetNumArguments(), other->FToken.GetNumArguments());
  for (int32_t i = 0; i < count; ++i) {
    const TZDBExprToken* mine = FToken.GetArgument(i);
    const TZDBExprToken* theirs = other->FToken.GetArgument(i);
    // A pair lacking a value on either side counts as equal and the comparison moves on.
    if (mine == nullptr || theirs == nullptr || !mine->Value || !theirs->Value) continue;
    const int32_t result =
        mine->Value->Compare(*theirs->Value, FToken.PartialLength, CaseInsensitive, FToken.Collation);
    if (result != 0) return result;
  }
  return 0;
}

// ---- Column references -----------------------------------------------------------------------------

namespace {

// Turns a missing row or an index out of range into null, which callers use to try the next source
// of a value.
TZDBValue* ItemOf(const TZDBValues* Values, int32_t Index) {
  if (Values == nullptr || Index < 0 || Index >= Values->GetCount()) return nullptr;
  return Values->GetItem(Index);
}

}  // namespace

TZDBColumnReferenceValue::TZDBColumnReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse,
                                                   TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  SetDataType(Token.GetDataType());
  SetSubType(Token.GetSubType());
  SetScale(Token.GetScale());
  SetCollation(Token.Collation);
}

// Picks the row the column is read from at the moment of the call, so one compiled reference
// serves for each row in turn. Nothing is copied: the result is the stored value itself, or the
// reference's buffer for a computed column.
TZDBValue* TZDBColumnReferenceValue::GetReferencedValue() const {
  const TZDBEvaluatorContext* context = FEvaluator.GetContext();
  switch (FToken.TokenType) {
    case ttCOLUMNREF:
      // A row being tested (a filter, a trigger, a check) comes first: a filter's own table is read
      // from it; otherwise the column is read from its table reference's active row.
      if (context != nullptr && context->CurrentRowValues != nullptr) {
        // No value in the tested row can mean a computed column, so that is tried next. The
        // cursor's active row is not used as a further fallback, since it may be a different row
        // from the one tested.
        if (TZDBValue* stored = ItemOf(context->CurrentRowValues, FToken.Position)) return stored;
        return ComputedColumnValue(*context->CurrentRowValues);
      }
      return TableColumnValue();
    case ttLINKEDCOLUMNREF:
      // A column of another table than the filtered one: constant while the filter is evaluated.
      return TableColumnValue();
    case ttROWCOLUMNREF: {
      const auto* row =
          FToken.SourceToken != nullptr ? dynamic_cast<const TZDBRowVariableValue*>(FToken.SourceToken->Value.get()) : nullptr;
      // Without row values there is nothing to read, as when the current operation supplies no
      // such row, so the error names the row and the operation.
      if (row == nullptr || row->GetRowValues() == nullptr) RaiseRowReferenceError(FToken.SourceName);
      return ItemOf(row->GetRowValues(), FToken.Position);
    }
    default:
      return nullptr;
  }
}

const TZDBValue& AssignedFrom(const TZDBValue& Value) {
  // An exact type test: a failing dynamic_cast walks the class tree, costing about what it saves.
  if (typeid(Value) == typeid(TZDBColumnReferenceValue)) {
    const TZDBValue* stored = static_cast<const TZDBColumnReferenceValue&>(Value).GetReferencedValue();
    // The stored value may stand in only when type, sub-type, character set and code page all
    // agree. Otherwise the reference is returned and the assignment goes by the reference's own
    // type. The result refers to an existing value and must not outlive it.
    if (stored != nullptr && stored->GetDataType() == Value.GetDataType() &&
        stored->GetSubType() == Value.GetSubType() && stored->GetCharacterSet() == Value.GetCharacterSet() &&
        stored->GetCodePage() == Value.GetCodePage())
      return *stored;
  }
  return Value;
}

// Tries the row under test for the table's cursor first, then the cursor's own column value. Null
// means the source is no table reference or has no cursor yet.
TZDBValue* TZDBColumnReferenceValue::TableColumnValue() const {
  const TZDBExprToken* table = FToken.SourceToken;
  if (table == nullptr || table->TokenType != ttTABLEREF) return nullptr;
  const TZDBCursorValue* cursor = AsCursorValue(table->Value.get());
  if (cursor == nullptr) return nullptr;
  // Read from a sub-query of a condition that a filter of the table tests row by row: the row tested.
  if (TZDBValues* tested = TZDBRowUnderTest::Of(cursor->GetCursor()))
    if (TZDBValue* value = ItemOf(tested, FToken.Position)) return value;
  return cursor->GetColumnValue(FToken.Position);
}

// Computes the column from the row being tested instead of from the cursor's current position.
// Null is returned when the column is not computed, the position is out of range, or the row is
// not a TZDBRowValues, the type the evaluation takes.
TZDBValue* TZDBColumnReferenceValue::ComputedColumnValue(TZDBValues& RowValues) const {
  const TZDBExprToken* table = FToken.SourceToken;
  if (table == nullptr || table->TokenType != ttTABLEREF) return nullptr;
  const TZDBCursorValue* value = AsCursorValue(table->Value.get());
  TZDBLocalCursor* cursor = value != nullptr ? value->GetCursor() : nullptr;
  auto* row = dynamic_cast<TZDBRowValues*>(&RowValues);
  if (cursor == nullptr || row == nullptr) return nullptr;
  TZDBColumns& columns = cursor->GetColumns();
  if (FToken.Position < 0 || FToken.Position >= columns.GetCount()) return nullptr;
  TZDBColumn* column = columns.GetColumn(FToken.Position);
  TZDBExprToken* expression = column->GetComputed() ? column->GetComputeExpr()->GetTokens() : nullptr;
  if (expression == nullptr) return nullptr;
  // The buffer is typed from the column once and refilled at each evaluation, so a result is good
  // only until the next evaluation through this reference.
  if (!FComputed) {
    FComputed = std::make_unique<TZDBContainedValue>(GetCharacterSet());
    FComputed->SetDataType(column->GetDataType());
    FComputed->SetSubType(column->GetSubType());
    FComputed->SetLength(column->GetLength());
    FComputed->SetScale(column->GetScale());
    FComputed->SetCollation(column->GetCollation());
  }
  cursor->EvaluateComputedColumn(expression, *row, FComputed.get());
  return FComputed.get();
}

void TZDBColumnReferenceValue::RaiseRowReferenceError(StringView RowName) const {
  const TZDBEvaluatorContext* context = FEvaluator.GetContext();
  // Stays in the message when there is no context or the operation is not a row insert, update or
  // delete.
  StringView operation = u"All";
  if (context != nullptr) {
    switch (context->OperationType) {
      case toInsertRow: operation = u"INSERT"; break;
      case toUpdateRow: operation = u"UPDATE"; break;
      case toDeleteRow: operation = u"DELETE"; break;
      default: break;
    }
  }
  throw EZDBException(ZDB_ERROR_VALUE,
                      SubstituteArgs(ZDB_MSG_VALUE, {StringView(ZDB_SUBJECT_ROW), RowName,
                                                     SubstituteArgs(ZDB_DETAIL_ROW_REFERENCE, {operation})}));
}

TZDBSelectColumnReferenceValue::TZDBSelectColumnReferenceValue(TZDBLocalExprEvaluator& Evaluator,
                                                               int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  AssignSourceType(*this, Token.SourceToken, Token.SourceToken != nullptr ? Token.SourceToken->Collation : 0);
}

// Select column positions start at 0 but the row identifier takes item 0, so position 0 reads item
// 1 and position 2 reads item 3. A missing result row gives null through ItemOf.
TZDBValue* TZDBSelectColumnReferenceValue::GetReferencedValue() const {
  const TZDBEvaluatorContext* context = FEvaluator.GetContext();
  if (context == nullptr || FToken.SourceToken == nullptr) return nullptr;
  // Item 0 of a result row is its row identifier.
  return ItemOf(context->ResultRowValues, FToken.SourceToken->Position + 1);
}

// ---- Aggregates ------------------------------------------------------------------------------------

std::unique_ptr<TZDBContainedValue> CopyOfValue(const TZDBValue& Source, int32_t CharacterSet) {
  // The copy takes the source's type before its data, so the assignment is between like types. The
  // copied collation matters later: AddValue orders its list by the collation of the stored
  // values.
  auto value = std::make_unique<TZDBContainedValue>(CharacterSet);
  value->SetDataType(Source.GetDataType());
  value->SetSubType(Source.GetSubType());
  value->SetLength(Source.GetLength());
  value->SetScale(Source.GetScale());
  value->SetCollation(Source.GetCollation());
  // Must come before Assign, the call that could raise such an error.
  value->SetRaiseTruncationErrors(false);
  value->Assign(Source);
  return value;
}

TZDBAggregateValues::~TZDBAggregateValues() = default;

// FValuesCapacity is left as it is, and this stays correct because clearing a vector keeps its
// reserved memory.
void TZDBAggregateValues::FreeValues() {
  FNumValues = 0;
  FValues.clear();
}

// Keeps the list sorted by a binary search. With 10, 20, 30 stored, adding 25 looks at 20
// (position 2), then at 30 (position still 2), and inserts there, giving 10, 20, 25, 30. False
// means a duplicate was turned away under Distinct, so the caller can leave it out of its result.
bool TZDBAggregateValues::AddValue(const TZDBValue& ValueToAdd, bool Distinct) {
  int32_t low = 0;
  int32_t high = FNumValues - 1;
  int32_t position = 0;
  bool found = false;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const TZDBValue& stored = *FValues[static_cast<size_t>(middle)];
    // Compares case-sensitively and without a partial length. The search relies on the same
    // ordering the list was built with, so changing these arguments also changes what counts as a
    // duplicate.
    const int32_t result = stored.Compare(ValueToAdd, 0, false, stored.GetCollation());
    if (result < 0) {
      low = middle + 1;
      position = middle + 1;
    } else if (result > 0) {
      high = middle - 1;
      position = middle;
    } else {
      found = true;
      position = middle;
      break;
    }
  }
  if (found && Distinct) return false;
  // Room grows in steps of 256: the first value reserves 256 and the 257th gives (257 + 255) / 256
  // * 256 = 512.
  if (FNumValues + 1 > FValuesCapacity) {
    FValuesCapacity = (FNumValues + 1 + 255) / 256 * 256;
    FValues.reserve(static_cast<size_t>(FValuesCapacity));
  }
  FValues.insert(FValues.begin() + position, CopyOfValue(ValueToAdd, FCharacterSet));
  ++FNumValues;
  return true;
}

// The text follows the sorted order of the list, not the order of adding: 3, 1, 2 with a comma
// gives 1,2,3. An empty list gives an empty text.
String TZDBAggregateValues::GetValuesAsString(StringView Delimiter) const {
  String text;
  for (int32_t i = 0; i < FNumValues; ++i) {
    if (i > 0) text.append(Delimiter);
    text += FValues[static_cast<size_t>(i)]->GetAsString();
  }
  return text;
}

TZDBAggregateFunctionReferenceValue::TZDBAggregateFunctionReferenceValue(TZDBLocalExprEvaluator& Evaluator,
                                                                         int32_t CharacterSetToUse,
                                                                         TZDBExprToken& Token)
    : TZDBTokenReferenceValue(Evaluator, CharacterSetToUse, Token),
      FRowValues(std::make_unique<TZDBSparseBitmap>(true, 0, true)) {
  SetDataType(Token.GetDataType());
  SetSubType(Token.GetSubType());
  SetScale(Token.GetScale());
  SetCollation(Token.Collation);
}

TZDBAggregateFunctionReferenceValue::~TZDBAggregateFunctionReferenceValue() = default;

// In a grouped query the result lives in the result row, in the item of the select column above
// this token, again one past its position. Evaluating another result row therefore switches to
// that group's result.
TZDBValue* TZDBAggregateFunctionReferenceValue::GetReferencedValue() const {
  const TZDBEvaluatorContext* context = FEvaluator.GetContext();
  if (context != nullptr && context->ResultRowValues != nullptr && FToken.UpperToken != nullptr) {
    if (TZDBValue* column = ItemOf(context->ResultRowValues, FToken.UpperToken->Position + 1)) return column;
  }
  // Outside a grouped query the aggregate keeps its own result, as for a single group.
  if (!FOwnValue) {
    // Made on first use and NULL until something is assigned. Truncation errors are turned off for
    // it.
    auto own = std::make_unique<TZDBContainedValue>(FCharacterSet);
    AssignTokenType(*own, FToken);
    own->SetRaiseTruncationErrors(false);
    own->SetNull(true);
    const_cast<TZDBAggregateFunctionReferenceValue*>(this)->FOwnValue = std::move(own);
  }
  return FOwnValue.get();
}

// Finds the value list of the current group, making an empty one when there is none. Lists are
// kept by result row number, so groups whose rows arrive interleaved do not mix.
TZDBAggregateValues& TZDBAggregateFunctionReferenceValue::GetGroupValues() {
  const TZDBEvaluatorContext* context = FEvaluator.GetContext();
  // Key 1 serves as the single group outside a grouped query. Otherwise it is the current result
  // row's number, or, while that is 0, the number after the rows counted so far: with 7 rows the
  // key is 8.
  int32_t key = 1;
  if (context != nullptr && context->ResultRowValues != nullptr)
    key = context->ResultRowNumber != 0 ? context->ResultRowNumber : context->ResultRowCount + 1;
  TZDBSparseBitmapObject* stored = nullptr;
  // The unchecked cast relies on this method being the one that fills the bitmap, and it stores
  // only TZDBAggregateValues.
  if (FRowValues->BitSet(key, stored) && stored != nullptr) return static_cast<TZDBAggregateValues&>(*stored);
  auto values = std::make_unique<TZDBAggregateValues>(FCharacterSet);
  // The reference is taken before release() hands the object to the bitmap; the object itself does
  // not move, so it stays valid afterwards.
  TZDBAggregateValues& result = *values;
  FRowValues->SetBit(key, values.release(), true);
  return result;
}

// A NULL result means nothing has been accumulated for this row yet, so values still listed under
// its key belong to earlier use and are dropped first. The order matters: the caller must add the
// value before it sets the aggregate's result.
bool TZDBAggregateFunctionReferenceValue::AddValue(const TZDBValue& Value, bool Distinct) {
  TZDBAggregateValues& values = GetGroupValues();
  // A result row that starts a new group begins with a fresh list.
  if (GetNull() && values.GetNumValues() > 0) values.FreeValues();
  return values.AddValue(Value, Distinct);
}

// Reads the list of the group that is current at the call, so the context must still point at that
// group's result row. A group without values gets an empty list and gives an empty text.
String TZDBAggregateFunctionReferenceValue::GetValuesAsString(StringView Delimiter) {
  return GetGroupValues().GetValuesAsString(Delimiter);
}

}  // namespace zdb
