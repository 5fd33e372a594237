// The logic operators (AND, OR, NOT, three-valued with short circuit) and the predicate entries of the
// evaluator (toBETWEEN..toNOTLIKE).

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_eval.h"
#include "engine/sql/zdbsql_eval_ops.h"

namespace zdb {

namespace eval_ops {

void And(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  if (l == nullptr) return;
  const bool standard = E.GetStandardNullBehavior();
  if (l->GetNull()) {
    TZDBValue* r = E.Operand(Token.GetRightToken());
    if (r == nullptr) return;
    if (!standard) return result.SetAsBoolean(r->GetAsBoolean());
    if (r->GetNull() || r->GetAsBoolean()) return result.SetNull(true);
    return result.SetAsBoolean(false);
  }
  if (!l->GetAsBoolean()) return result.SetAsBoolean(false);  // the right operand is not evaluated
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (r == nullptr) return;
  if (standard && r->GetNull()) return result.SetNull(true);
  result.SetAsBoolean(r->GetAsBoolean());
}

void Or(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  TZDBValue* l = E.Operand(Token.GetLeftToken());
  if (l == nullptr) return;
  const bool standard = E.GetStandardNullBehavior();
  if (standard && l->GetNull()) {
    TZDBValue* r = E.Operand(Token.GetRightToken());
    if (r == nullptr) return;
    if (r->GetNull() || !r->GetAsBoolean()) return result.SetNull(true);
    return result.SetAsBoolean(true);
  }
  if (l->GetAsBoolean()) return result.SetAsBoolean(true);  // the right operand is not evaluated
  TZDBValue* r = E.Operand(Token.GetRightToken());
  if (r == nullptr) return;
  if (standard && r->GetNull()) return result.SetNull(true);
  result.SetAsBoolean(r->GetAsBoolean());
}

void Not(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* v = E.Operand(Token.GetLeftToken());
  if (v == nullptr) return;
  if (E.TestNull(v)) return TZDBExprEvaluator::SetResultNull(Token);
  TZDBExprEvaluator::Result(Token).SetAsBoolean(!v->GetAsBoolean());
}

}  // namespace eval_ops

namespace {

int32_t CollationOf(const TZDBExprToken& Token) {
  const TZDBExprToken* value = Token.GetNumArguments() > 0 ? Token.GetArgument(0) : nullptr;
  return value != nullptr ? value->Collation : 0;
}

template <bool Negated>
void Between(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* v = E.Argument(Token, 0);
  if (v == nullptr) return;
  if (E.TestAnyNull(v)) return TZDBExprEvaluator::SetResultNull(Token);
  TZDBValue* low = E.Argument(Token, 1);
  TZDBValue* high = E.Argument(Token, 2);
  if (low == nullptr || high == nullptr) return;
  if (E.TestAnyNull(low) || E.TestAnyNull(high)) return TZDBExprEvaluator::SetResultNull(Token);
  const int32_t collation = CollationOf(Token);
  const bool below = v->Compare(*low, Token.PartialLength, false, collation) < 0;
  const bool above = !below && v->Compare(*high, Token.PartialLength, false, collation) > 0;
  TZDBExprEvaluator::Result(Token).SetAsBoolean(Negated ? (below || above) : !(below || above));
}

void In(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  TZDBValue* v = E.Argument(Token, 0);
  if (v == nullptr) return;
  if (E.TestAnyNull(v)) return result.SetNull(true);
  const int32_t count = Token.GetNumArguments();
  if (count < 2) return result.SetAsBoolean(false);
  TZDBExprToken* first = Token.GetArgument(1);
  if (first != nullptr && first->TokenType == ttQUERY) {
    E.EvaluateToken(*first);
    E.EvaluateInQuery(*Token.GetArgument(0), Token.PartialLength, *first, Token);
    return;
  }
  if (auto* sorted = dynamic_cast<TZDBInContainedValue*>(&result)) {
    if (sorted->GetNumValues() == 0) {
      // A list item that fails leaves no partial list behind, which later rows would search.
      try {
        for (int32_t i = 1; i < count; ++i) {
          TZDBValue* item = E.Argument(Token, i);
          if (item != nullptr && !E.TestAnyNull(item)) sorted->AddValue(item);
        }
      } catch (...) {
        sorted->ClearValues();
        throw;
      }
      sorted->SortValues();
    }
    return result.SetAsBoolean(sorted->FindValue(*v));
  }
  const int32_t collation = CollationOf(Token);
  result.SetAsBoolean(false);
  for (int32_t i = 1; i < count; ++i) {
    TZDBValue* item = E.Argument(Token, i);
    if (item == nullptr || E.TestAnyNull(item)) continue;
    if (v->Compare(*item, Token.PartialLength, false, collation) == 0) return result.SetAsBoolean(true);
  }
}

void NotIn(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  TZDBValue* v = E.Argument(Token, 0);
  if (v == nullptr) return;
  if (E.TestAnyNull(v)) return result.SetNull(true);
  const int32_t count = Token.GetNumArguments();
  if (count < 2) return result.SetAsBoolean(true);
  TZDBExprToken* first = Token.GetArgument(1);
  if (first != nullptr && first->TokenType == ttQUERY) {
    E.EvaluateToken(*first);
    E.EvaluateInQuery(*Token.GetArgument(0), Token.PartialLength, *first, Token);
    if (!result.GetNull()) result.SetAsBoolean(!result.GetAsBoolean());
    return;
  }
  // Every item is evaluated; NULL items never match, and a list of NULLs only is False (both modes).
  const int32_t collation = CollationOf(Token);
  bool anyItem = false, match = false;
  for (int32_t i = 1; i < count; ++i) {
    TZDBValue* item = E.Argument(Token, i);
    if (item == nullptr || item->GetAnyNull()) continue;
    anyItem = true;
    if (!match && v->Compare(*item, Token.PartialLength, false, collation) == 0) match = true;
  }
  result.SetAsBoolean(anyItem && !match);
}

void IsNull(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* v = E.Argument(Token, 0);
  E.Argument(Token, 1);
  if (v == nullptr) return;
  TZDBExprEvaluator::Result(Token).SetAsBoolean(v->GetNull());
}

void IsNotNull(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* v = E.Argument(Token, 0);
  E.Argument(Token, 1);
  if (v == nullptr) return;
  TZDBExprEvaluator::Result(Token).SetAsBoolean(!v->GetAnyNull());
}

// The text of a character value without a copy where the value holds UTF-16 text itself.
StringView TextOf(const TZDBValue& Value, String& Scratch) {
  if (Value.GetDataType() == DataTypeCharacter && Value.GetCharacterSet() == CharacterSetUnicode) {
    int32_t length = 0;
    const Char* buffer = Value.GetRawUnicodeBuffer(length);
    if (buffer != nullptr && length >= 0) return StringView(buffer, static_cast<size_t>(length));
    if (length <= 0) return StringView();
  }
  Scratch = Value.GetAsString();
  return Scratch;
}

template <bool Negated>
void Like(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue* v = E.Argument(Token, 0);
  if (v == nullptr) return;
  if (E.TestNull(v)) return TZDBExprEvaluator::SetResultNull(Token);
  TZDBValue* pattern = E.Argument(Token, 1);
  if (pattern == nullptr) return;
  Char escape = 0;
  if (Token.GetNumArguments() > 2) {
    if (TZDBValue* escapeValue = E.Argument(Token, 2)) {
      const String text = escapeValue->GetAsString();
      if (!text.empty()) escape = text[0];
    }
  }
  if (E.TestNull(pattern)) return TZDBExprEvaluator::SetResultNull(Token);
  String valueScratch, patternScratch;
  const bool match = MatchLikePattern(CollationOf(Token), TextOf(*v, valueScratch), TextOf(*pattern, patternScratch),
                                      escape);
  TZDBExprEvaluator::Result(Token).SetAsBoolean(Negated ? !match : match);
}

template <bool Any, bool Negated>
void Contains(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  TZDBValue& result = TZDBExprEvaluator::Result(Token);
  TZDBValue* v = E.Argument(Token, 0);
  if (v == nullptr) return;
  if (E.TestNull(v)) return result.SetNull(true);
  E.Argument(Token, 1);
  TZDBExprToken* words = Token.GetNumArguments() > 1 ? Token.GetArgument(1) : nullptr;
  if (words == nullptr) return;
  if (Any)
    E.EvaluateContainsAny(*Token.GetArgument(0), *words, Token);
  else
    E.EvaluateContains(*Token.GetArgument(0), *words, Token);
  if (Negated && !result.GetNull()) result.SetAsBoolean(!result.GetAsBoolean());
}

}  // namespace

TZDBEvalEntry PredicateEntry(TZDBTokenOperator Operator) {
  switch (Operator) {
    case toBETWEEN: return Between<false>;
    case toCONTAINS: return Contains<false, false>;
    case toCONTAINSANY: return Contains<true, false>;
    case toIN: return In;
    case toISNOTNULL: return IsNotNull;
    case toISNULL: return IsNull;
    case toLIKE: return Like<false>;
    case toNOTBETWEEN: return Between<true>;
    case toNOTCONTAINS: return Contains<false, true>;
    case toNOTCONTAINSANY: return Contains<true, true>;
    case toNOTIN: return NotIn;
    case toNOTLIKE: return Like<true>;
    default: return nullptr;
  }
}

}  // namespace zdb
