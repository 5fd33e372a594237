// Computed row values: every read first makes the value current, every write outside loading is
// ignored (the value follows from the columns it is computed from).

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/client/zdbrowvalues.h"

namespace zdb {

// Tokens may be null, which is what a column without a compute expression passes; SetTokens is
// then not called at all.
TZDBComputedRowValueExpr::TZDBComputedRowValueExpr(TZDBRowValue* Owner, TZDBExprToken* Tokens) : FRowValue(Owner) {
  if (Tokens != nullptr) SetTokens(Tokens);
}

TZDBComputedRowValue::TZDBComputedRowValue(TZDBRowValues* Owner, TZDBColumn* ColumnToUse)
    : TZDBRowValue(Owner, ColumnToUse) {
  TZDBComputedColumnExpr* expr = ColumnToUse->GetComputeExpr();
  // The expression stays owned by the column and only its token list is passed on; a missing
  // expression becomes a null list rather than a dereference.
  FExpr = std::make_unique<TZDBComputedRowValueExpr>(this, expr != nullptr ? expr->GetTokens() : nullptr);
  FValue = std::make_unique<TZDBContainedRowExprValue>(Owner->GetCharacterSet());
  // The result holder takes the column's type, subtype, length, scale and collation, so a computed
  // result is held in the declared form. FCollation belongs to the base part, which is constructed
  // before this body runs.
  FValue->SetDataType(ColumnToUse->GetDataType());
  FValue->SetSubType(ColumnToUse->GetSubType());
  FValue->SetLength(ColumnToUse->GetLength());
  FValue->SetScale(ColumnToUse->GetScale());
  FValue->SetCollation(FCollation);
}

TZDBComputedRowValue::~TZDBComputedRowValue() = default;

// True computes the value if it is stale; false only marks it stale, leaving the old contents in
// FValue until the next computation. It is const because reads are const too, so the state it
// changes has to be changeable through a const object.
void TZDBComputedRowValue::SetEvaluated(bool Value) const {
  // While ComputeColumn runs, a nested call returns here instead of starting the same computation
  // again. During a load the flag is left alone, because Load sets it itself at the end.
  if (FEvaluating || FLoading) return;
  if (Value != FEvaluated) {
    FEvaluating = true;
    try {
      if (Value) {
        // The result goes straight into FValue; this class's own setters would drop it, since
        // FLoading is false here.
        FRowValues->ComputeColumn(FExpr->GetTokens(), *FValue);
        // The stream now holds new contents, so the next GetRawStream has to rewind it.
        FBlobPositioned = false;
      }
    } catch (...) {
      // A failed computation must not leave the guard set, or later calls would return at once.
      // FEvaluated keeps its old value, so the next request tries again.
      FEvaluating = false;
      throw;
    }
    FEvaluating = false;
  }
  FEvaluated = Value;
}

// Either value of the flag makes the result stale, so clearing the modified state also leads to a
// new computation.
void TZDBComputedRowValue::SetModified(bool Value) {
  SetEvaluated(false);
  TZDBRowValue::SetModified(Value);
}

void TZDBComputedRowValue::Reset() {
  SetEvaluated(false);
  TZDBRowValue::Reset();
}

// FLoading opens the setters below for the duration of the call and is cleared on both ways out;
// left set, it would keep the setters open and block SetEvaluated.
void TZDBComputedRowValue::Load(TZDBMemoryStream& Stream) {
  FLoading = true;
  try {
    TZDBValue::Load(Stream);
  } catch (...) {
    FLoading = false;
    throw;
  }
  // What arrived in a stream was computed by the sender.
  FEvaluated = true;
  FBlobPositioned = false;
  FLoading = false;
}

// ---- reads ----------------------------------------------------------------------------------------------

bool TZDBComputedRowValue::GetNull() const { return Current().GetNull(); }
int32_t TZDBComputedRowValue::GetSize() const { return Current().GetSize(); }
int32_t TZDBComputedRowValue::GetLength() const { return Current().GetLength(); }

// Rewinds once per computed or loaded value. Later calls return the stream where the caller left
// it, so a blob can be read in several pieces.
TZDBMemoryStream* TZDBComputedRowValue::GetRawStream() const {
  // This comes before the flag test because a new computation clears FBlobPositioned.
  TZDBMemoryStream* stream = Current().GetRawStream();
  if (!FBlobPositioned) {
    stream->SetPosition(0);
    FBlobPositioned = true;
  }
  return stream;
}

void TZDBComputedRowValue::GetRawString(String& Value) const { Current().GetRawString(Value); }
void TZDBComputedRowValue::GetRawAnsiString(AnsiString& Value) const { Current().GetRawAnsiString(Value); }
void TZDBComputedRowValue::GetRawUnicodeString(String& Value) const { Current().GetRawUnicodeString(Value); }
const char* TZDBComputedRowValue::GetRawAnsiBuffer(int32_t& Length) const { return Current().GetRawAnsiBuffer(Length); }
const Char* TZDBComputedRowValue::GetRawUnicodeBuffer(int32_t& Length) const {
  return Current().GetRawUnicodeBuffer(Length);
}
void TZDBComputedRowValue::GetRawBytes(TZDBBytes& Value) const { Current().GetRawBytes(Value); }
const uint8_t* TZDBComputedRowValue::GetRawBytesBuffer(int32_t& Length) const {
  return Current().GetRawBytesBuffer(Length);
}
bool TZDBComputedRowValue::GetRawBoolean() const { return Current().GetRawBoolean(); }
int16_t TZDBComputedRowValue::GetRawSmallInt() const { return Current().GetRawSmallInt(); }
int32_t TZDBComputedRowValue::GetRawInteger() const { return Current().GetRawInteger(); }
int64_t TZDBComputedRowValue::GetRawLargeInt() const { return Current().GetRawLargeInt(); }
Currency TZDBComputedRowValue::GetRawCurrency() const { return Current().GetRawCurrency(); }
double TZDBComputedRowValue::GetRawDouble() const { return Current().GetRawDouble(); }

// ---- writes: only while loading -------------------------------------------------------------------------

void TZDBComputedRowValue::SetNullFlag(bool Value) {
  // Outside a load the call is dropped without an error, here and in the setters below. During a
  // load the data goes to FValue, the same object that ComputeColumn fills.
  if (FLoading) FValue->SetNullFlag(Value);
}
void TZDBComputedRowValue::SetSize(int32_t Value) {
  if (FLoading) FValue->SetSize(Value);
}
void TZDBComputedRowValue::SetLength(int32_t Value) {
  if (FLoading) FValue->SetLength(Value);
}
void TZDBComputedRowValue::SetRawString(StringView Value) {
  if (FLoading) FValue->SetRawString(Value);
}
void TZDBComputedRowValue::SetRawAnsiString(std::string_view Value) {
  if (FLoading) FValue->SetRawAnsiString(Value);
}
void TZDBComputedRowValue::SetRawUnicodeString(StringView Value) {
  if (FLoading) FValue->SetRawUnicodeString(Value);
}
void TZDBComputedRowValue::SetRawBytes(std::span<const uint8_t> Value) {
  if (FLoading) FValue->SetRawBytes(Value);
}
void TZDBComputedRowValue::SetRawStream(TZDBStream* Stream, int32_t Count) {
  // Outside a load Stream is not touched, so its position does not move by Count as a caller might
  // expect.
  if (FLoading) FValue->SetRawStream(Stream, Count);
}
void TZDBComputedRowValue::SetRawBoolean(bool Value) {
  if (FLoading) FValue->SetRawBoolean(Value);
}
void TZDBComputedRowValue::SetRawSmallInt(int16_t Value) {
  if (FLoading) FValue->SetRawSmallInt(Value);
}
void TZDBComputedRowValue::SetRawInteger(int32_t Value) {
  if (FLoading) FValue->SetRawInteger(Value);
}
void TZDBComputedRowValue::SetRawLargeInt(int64_t Value) {
  if (FLoading) FValue->SetRawLargeInt(Value);
}
void TZDBComputedRowValue::SetRawCurrency(Currency Value) {
  if (FLoading) FValue->SetRawCurrency(Value);
}
void TZDBComputedRowValue::SetRawDouble(double Value) {
  if (FLoading) FValue->SetRawDouble(Value);
}

}  // namespace zdb
