/*
 * Ties column references to the row the evaluator is on. A token gets its value object once, and
 * GetReferencedValue looks the column up through the evaluator at each call, so moving
 * CurrentRowValues to another row needs no new token values.
 */
#include "engine/client/zdbremote_evaluator.h"

#include "engine/client/zdbrowvalues.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

void TZDBRemoteExprEvaluator::InitializeTokenValue(TZDBExprToken& Token) {
  if (Token.Value) return;
  if (Token.TokenType == ttCOLUMNREF) {
    Token.Value = std::make_unique<TZDBRemoteColumnReferenceValue>(*this, Token);
    return;
  }
  TZDBExprEvaluator::InitializeTokenValue(Token);
}

TZDBRemoteColumnReferenceValue::TZDBRemoteColumnReferenceValue(TZDBRemoteExprEvaluator& EvaluatorToUse,
                                                               TZDBExprToken& Token)
    : TZDBReferenceValue(EvaluatorToUse.GetCharacterSet()), FEvaluator(EvaluatorToUse), FToken(Token) {
  SetDataType(Token.GetDataType());
  SetSubType(Token.GetSubType());
  SetScale(Token.GetScale());
  SetCollation(Token.Collation);
}

TZDBValue* TZDBRemoteColumnReferenceValue::GetReferencedValue() const {
  const TZDBRowValues* row = FEvaluator.CurrentRowValues;
  // Positions count from zero: in a row of 3 columns, 0 to 2 are read, while -1 and 3 give null.
  if (row == nullptr || FToken.Position < 0 || FToken.Position >= row->GetCount()) return nullptr;
  return row->GetItem(FToken.Position);
}

}  // namespace zdb
