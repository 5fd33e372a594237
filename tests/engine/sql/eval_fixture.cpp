/*
 * Turns SQL text into a token tree and evaluates it over a row of values held in memory. Compile
 * keeps the tree in FExpr, and the evaluator gives a reference to a known column a value bound to
 * the row's own, so changing the row and evaluating again needs no new Compile. Result runs both
 * stages and turns their errors into text. Evaluate without text needs an earlier Compile.
 */
#include "tests/engine/sql/eval_fixture.h"

#include <stdexcept>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdbtest {

using namespace zdb;

namespace {

// A column reference's value: reads and writes the row's value of the column.
class TRowColumnValue : public TZDBReferenceValue {
 public:
  // Only the column's type, subtype, scale and collation are copied. The data stays in Target,
  // which must therefore outlive this value.
  TRowColumnValue(int32_t CharacterSetToUse, TZDBValue& Target) : TZDBReferenceValue(CharacterSetToUse), FTarget(Target) {
    SetDataType(Target.GetDataType());
    SetSubType(Target.GetSubType());
    SetScale(Target.GetScale());
    SetCollation(Target.GetCollation());
  }
  TZDBValue* GetReferencedValue() const override { return &FTarget; }

 private:
  TZDBValue& FTarget;
};

}  // namespace

// ---- TTestRow -------------------------------------------------------------------------------------

TTestRow::TTestRow(const TTestTable& Table) {
  for (const TTestColumn& column : Table.Columns) {
    auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    value->SetDataType(column.DataType);
    value->SetSubType(column.SubType);
    if (column.Length > 0) value->SetLength(column.Length);
    value->SetScale(column.Scale);
    value->SetCollation(column.Collation);
    value->SetNull(true);
    // Name and value are pushed together because Find uses one index for both vectors. The values
    // are held by pointer, so the addresses that column references keep stay valid as the vector
    // grows.
    FNames.push_back(column.Name);
    FValues.push_back(std::move(value));
  }
}

TZDBValue* TTestRow::Find(StringView Name) const {
  for (size_t i = 0; i < FNames.size(); ++i)
    if (TextEqualsIgnoreCase(FNames[i], Name)) return FValues[i].get();
  return nullptr;
}

TZDBValue& TTestRow::Column(StringView Name) const {
  TZDBValue* value = Find(Name);
  if (value == nullptr) throw std::invalid_argument("no column " + ToUtf8(Name) + " in the test row");
  return *value;
}

void TTestRow::Set(StringView Name, StringView Text) {
  // This test comes before any typing, so a text column cannot be given the word "null" through
  // Set.
  if (TextEqualsIgnoreCase(Text, u"NULL"))
    Column(Name).SetNull(true);
  else
    Column(Name).SetAsString(Text);
}

void TTestRow::SetNull(StringView Name) { Column(Name).SetNull(true); }

void TTestRow::Clear() {
  for (auto& value : FValues) value->SetNull(true);
}

// ---- TTestEvaluator -------------------------------------------------------------------------------

TTestEvaluator::TTestEvaluator(bool StandardNullBehavior, const TTestRow& Row)
    : TZDBExprEvaluator(CharacterSetUnicode, StandardNullBehavior), FRow(Row) {}

void TTestEvaluator::InitializeTokenValue(TZDBExprToken& Token) {
  // A token keeps the value it already has, so a column reference is bound once and later
  // evaluations read through it.
  if (Token.Value) return;
  if (Token.TokenType == ttCOLUMNREF) {
    if (TZDBValue* column = FRow.Find(Token.Name)) {
      Token.Value = std::make_unique<TRowColumnValue>(GetCharacterSet(), *column);
      return;
    }
  }
  TZDBExprEvaluator::InitializeTokenValue(Token);
}

void TTestEvaluator::InitializeToken(TZDBExprToken& Token) {
  ++InitializeTokenCalls;
  TZDBExprEvaluator::InitializeToken(Token);
}

void TTestEvaluator::ResetToken(TZDBExprToken& Token) {
  ++ResetTokenCalls;
  TZDBExprEvaluator::ResetToken(Token);
}

// ---- TEvalFixture ---------------------------------------------------------------------------------

TEvalFixture::TEvalFixture(bool StandardNullBehavior)
    : Catalog(TTestCatalog::Standard()),
      Row(*Catalog.FindTable(u"t")),
      Evaluator(StandardNullBehavior, Row),
      FValidater(StandardNullBehavior) {}

// Members are destroyed in reverse order of declaration, so the tree in FExpr, whose column values
// refer into Row, goes before Row does.
TEvalFixture::~TEvalFixture() = default;

TZDBExprToken& TEvalFixture::Compile(const String& Text) {
  // The previous tree is destroyed here, so token and value references taken from it must not be
  // used after this call.
  FExpr = std::make_unique<TTestCatalogExpr>(Catalog, FValidater, TTestCatalogExpr::TKind::Expression,
                                             ExpressionOptions());
  FExpr->DefaultTable = u"t";
  FExpr->RecordCalls = false;
  FExpr->SetExpression(Text);
  FExpr->Compile();
  if (FExpr->GetTokens() == nullptr) throw std::logic_error("no tree for " + ToUtf8(Text));
  return *FExpr->GetTokens();
}

TZDBValue& TEvalFixture::Evaluate() {
  if (!FExpr || FExpr->GetTokens() == nullptr) throw std::logic_error("nothing compiled");
  Evaluator.Evaluate(FExpr->GetTokens());
  return *FExpr->GetTokens()->Value;
}

std::string TEvalFixture::Result(const String& Text) {
  try {
    Compile(Text);
  } catch (const EZDBException& e) {
    // The message follows the code, so a caller that knows only the code has to compare the
    // beginning of the text.
    return "error " + std::to_string(e.GetErrorCode()) + " " + CompileMessage(e);
  }
  try {
    return ValueText(Evaluate());
  } catch (const EZDBException& e) {
    return "error " + std::to_string(e.GetErrorCode());
  } catch (const EZDBRuntimeError& e) {
    return std::string("error runtime ") + e.what();
  }
}

std::string ValueText(const TZDBValue& Value) {
  if (Value.GetNull()) return "NULL";
  return ToUtf8(Value.GetAsString());
}

}  // namespace zdbtest
