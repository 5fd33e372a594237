// The evaluator's core: table filling, value creation for nodes, row values and the tree walks. The
// entries themselves are in zdbsql_eval_ops*.cpp (operators, predicates) and zdbsql_eval_func*.cpp.

#include "engine/sql/zdbsql_eval.h"

#include <random>
#include <stdexcept>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// ---- TZDBInContainedValue -------------------------------------------------------------------------

TZDBInContainedValue::TZDBInContainedValue(int32_t CharacterSetToUse, TZDBExprToken& Token)
    : TZDBContainedValue(CharacterSetToUse), FToken(Token), FValues(CharacterSetToUse) {
  // Argument 0 is the tested operand and the rest are list items, so x IN (1, 2, 3) has four
  // arguments and reserves three slots. The test keeps a token without arguments from asking for a
  // capacity of -1.
  FValues.SetCapacity(Token.GetNumArguments() > 1 ? Token.GetNumArguments() - 1 : 0);
}

void TZDBInContainedValue::AddValue(TZDBValue* ValueToAdd) { FValues.Add(ValueToAdd); }

// Sorting and searching both take the collation of the tested operand, read from the token on each
// call. It must not change between the two, or the search would use another order than the sort
// did. Without an operand it is 0.
int32_t TZDBInContainedValue::SortCollation() const {
  const TZDBExprToken* first = FToken.GetNumArguments() > 0 ? FToken.GetArgument(0) : nullptr;
  return first != nullptr ? first->Collation : 0;
}

void TZDBInContainedValue::SortValues() { FValues.Sort(SortCollation()); }

// A result of 0 from the list means a match; the position it reports is not needed here.
bool TZDBInContainedValue::FindValue(const TZDBValue& Value) const {
  int32_t index = 0;
  return FValues.FindValue(Value, SortCollation(), index) == 0;
}

// ---- TZDBRowContainedValue ------------------------------------------------------------------------

bool TZDBRowContainedValue::GetAnyNull() const {
  // The row's own flag is set only when all parts are NULL, so (1, NULL) gets past this test and
  // is caught in the loop. Asking each part for GetAnyNull, not GetNull, also finds a NULL inside
  // a nested row.
  if (GetNull()) return true;
  for (int32_t i = 0; i < FToken.GetNumArguments(); ++i) {
    const TZDBExprToken* part = FToken.GetArgument(i);
    if (part != nullptr && part->Value && part->Value->GetAnyNull()) return true;
  }
  return false;
}

// ---- Sources --------------------------------------------------------------------------------------

TZDBEvalSources TZDBEvalSources::System() {
  TZDBEvalSources sources;
  sources.Clock = [](bool UTC) { return CurrentTimestamp(UTC); };
  sources.Guid = [] { return NewGuidText(); };
  // One generator per source, seeded once from the system's entropy.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  // The generator is captured by shared pointer, so copies of this function advance one common
  // sequence instead of each repeating the same numbers.
  sources.Random = [engine] { return (*engine)(); };
  return sources;
}

// ---- TZDBExprEvaluator ----------------------------------------------------------------------------

TZDBExprEvaluator::TZDBExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : Sources(TZDBEvalSources::System()),
      FCharacterSet(CharacterSetToUse),
      FStandardNullBehavior(UseStandardNullBehavior) {
  // Each table is indexed by the operator's distance from the first one of its range: slot 0 holds
  // the entry of toADD, slot 3 that of toADD + 3. The enumerators of a range must therefore stay
  // contiguous, and the counts must match them.
  for (int32_t i = 0; i < ZDB_EVAL_OPERATOR_COUNT; ++i)
    FOperatorsTable[static_cast<size_t>(i)] = OperatorEntry(static_cast<TZDBTokenOperator>(toADD + i));
  for (int32_t i = 0; i < ZDB_EVAL_PREDICATE_COUNT; ++i)
    FExtOperatorsTable[static_cast<size_t>(i)] = PredicateEntry(static_cast<TZDBTokenOperator>(toFIRSTPREDICATE + i));
  for (int32_t i = 0; i < ZDB_EVAL_FUNCTION_COUNT; ++i)
    FFunctionsTable[static_cast<size_t>(i)] = FunctionEntry(static_cast<TZDBTokenOperator>(toFIRSTFUNCTION + i));
}

TZDBExprEvaluator::~TZDBExprEvaluator() = default;

void TZDBExprEvaluator::Evaluate(TZDBExprToken* Token) {
  if (Token != nullptr) EvaluateToken(*Token);
}

void TZDBExprEvaluator::Initialize(TZDBExprToken* Token) {
  if (Token != nullptr) InitializeTree(*Token);
}

void TZDBExprEvaluator::Reset(TZDBExprToken* Token) {
  if (Token != nullptr) ResetTree(*Token);
}

std::unique_ptr<TZDBValue> TZDBExprEvaluator::CreateTokenValue(TZDBExprToken& Token) {
  std::unique_ptr<TZDBContainedValue> value;
  if (Token.TokenType == ttFUNCREF && Token.TokenOperator == toCAST && Token.GetLength() > 0) {
    value = std::make_unique<TZDBCastContainedValue>(FCharacterSet);
  } else if (Token.TokenType == ttEXTBINARY && Token.TokenOperator == toIN) {
    // Only a list made up of constants and dynamic parameters gets the sortable list value. One
    // other item is enough for the plain value: x IN (1, 2) takes the first, x IN (1, y) with a
    // column y the second. An absent item also counts as not constant.
    bool constants = true;
    for (int32_t i = 1; i < Token.GetNumArguments() && constants; ++i) {
      const TZDBExprToken* item = Token.GetArgument(i);
      constants = item != nullptr && (item->TokenType == ttCONST || item->TokenType == ttDYNPARAMREF);
    }
    if (constants)
      value = std::make_unique<TZDBInContainedValue>(FCharacterSet, Token);
    else
      value = std::make_unique<TZDBContainedValue>(FCharacterSet);
  } else if (Token.TokenType == ttROWVALUE) {
    value = std::make_unique<TZDBRowContainedValue>(FCharacterSet, Token);
  } else {
    value = std::make_unique<TZDBContainedValue>(FCharacterSet);
  }
  value->SetRaiseTruncationErrors(false);
  return value;
}

void TZDBExprEvaluator::InitializeTokenValue(TZDBExprToken& Token) {
  // A value that exists is kept, so repeated initialization is harmless, but later changes to the
  // token's type or length do not reach it.
  if (Token.Value) return;
  std::unique_ptr<TZDBValue> value = CreateTokenValue(Token);
  value->SetDataType(Token.GetDataType());
  value->SetSubType(Token.GetSubType());
  value->SetLength(Token.GetLength());
  value->SetScale(Token.GetScale());
  value->SetCollation(Token.Collation);
  // Everything except a non-null constant starts as NULL until it is evaluated.
  if (Token.TokenType != ttCONST || Token.GetNullConstant())
    value->SetNull(true);
  else
    value->SetAsString(Token.TokenConstant);
  // Attached last, so an exception while the value is being set up leaves the token without one
  // and a later call starts afresh.
  Token.Value = std::move(value);
}

void TZDBExprEvaluator::EvaluateRowValue(TZDBExprToken& Token) {
  // A row value is NULL only when every part is, in both modes: leaving the flag set without standard
  // behaviour would make (1, 2) IS NULL true.
  bool allNull = true;
  // The loop does not stop at the first non-null part, because every part must be evaluated, not
  // just the flag decided. (NULL, 2) gives false; a row without parts stays NULL.
  for (int32_t i = 0; i < Token.GetNumArguments(); ++i) {
    TZDBExprToken* part = Token.GetArgument(i);
    if (part == nullptr) continue;
    EvaluateToken(*part);
    if (!part->Value->GetNull()) allNull = false;
  }
  Token.Value->SetNullFlag(allNull);
}

// The result is false, not NULL; the token's value must already exist.
void TZDBExprEvaluator::EvaluateAborted(TZDBExprToken& Token) { Token.Value->SetAsBoolean(false); }

// Children come before their parent, so a token's operands and arguments already have their values
// when InitializeToken reaches it.
void TZDBExprEvaluator::InitializeTree(TZDBExprToken& Token) {
  if (TZDBExprToken* left = Token.GetLeftToken()) InitializeTree(*left);
  if (TZDBExprToken* right = Token.GetRightToken()) InitializeTree(*right);
  for (int32_t i = 0; i < Token.GetNumArguments(); ++i)
    if (TZDBExprToken* argument = Token.GetArgument(i)) InitializeTree(*argument);
  InitializeToken(Token);
}

void TZDBExprEvaluator::ResetTree(TZDBExprToken& Token) {
  if (TZDBExprToken* left = Token.GetLeftToken()) ResetTree(*left);
  if (TZDBExprToken* right = Token.GetRightToken()) ResetTree(*right);
  for (int32_t i = 0; i < Token.GetNumArguments(); ++i)
    if (TZDBExprToken* argument = Token.GetArgument(i)) ResetTree(*argument);
  ResetToken(Token);
}

// Control does not come back to the caller: either the value raises its range error or the throw
// below ends the call.
void TZDBExprEvaluator::RaiseValueError(TZDBExprToken& Token, StringView Text) {
  Token.Value->RaiseRangeError(Text, false);
  // An override that returns breaks the value's contract; never go on with a half-computed result.
  throw std::logic_error("a value's range error returned");
}

}  // namespace zdb
