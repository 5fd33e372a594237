// Text built-in functions: CONCAT, LEFT, RIGHT, SUBSTRING, REPEAT, LENGTH, LOWER, UPPER, OCCURS, POS,
// QUOTEDSTR, REPLACE and TRIM.
//
// Positions and lengths count UTF-16 code units from 1. Counts below 0 count as 0; a start or a count
// beyond the text is cut to the text, never an error.

#include <cstdint>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_eval_func_parts.h"

namespace zdb::evalfunc {
namespace {

// Content bigger than this is refused with the result's range error before anything is allocated: a
// value's storage counts its bytes in 32 bits.
constexpr int64_t kMaxTextUnits = (int64_t{1} << 30) - 1;

String TextOf(const TZDBValue* V) { return V != nullptr ? V->GetAsString() : String(); }

int32_t CountOf(const TZDBValue* V) {
  const int32_t n = V != nullptr ? V->GetAsInteger() : 0;
  return n < 0 ? 0 : n;
}

// The text argument 0 and a count argument 1 (LEFT, RIGHT, REPEAT); false when the result became NULL.
bool TextAndCount(TZDBExprEvaluator& E, TZDBExprToken& Token, String& S, int32_t& N) {
  const TZDBValue* s = EvalArg(E, Token, 0);
  if (NullInMode(E, s)) {
    SetNullResult(Token);
    return false;
  }
  S = TextOf(s);
  N = CountOf(EvalArg(E, Token, 1));
  return true;
}

void EvalLeft(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  String s;
  int32_t n = 0;
  if (!TextAndCount(E, Token, s, n)) return;
  if (static_cast<size_t>(n) < s.size()) s.resize(static_cast<size_t>(n));
  Result(Token).SetAsString(s);
}

void EvalRight(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  String s;
  int32_t n = 0;
  if (!TextAndCount(E, Token, s, n)) return;
  if (static_cast<size_t>(n) < s.size()) s.erase(0, s.size() - static_cast<size_t>(n));
  Result(Token).SetAsString(s);
}

void EvalRepeat(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  String s;
  int32_t n = 0;
  if (!TextAndCount(E, Token, s, n)) return;
  if (static_cast<int64_t>(s.size()) * n > kMaxTextUnits) Result(Token).RaiseRangeError(s, false);
  String r;
  r.reserve(s.size() * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) r += s;
  Result(Token).SetAsString(r);
}

// SUBSTRING(s FROM p [FOR n]): a start below 1 counts as 1; without n the rest of the text.
void EvalSubstring(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* sv = EvalArg(E, Token, 0);
  if (NullInMode(E, sv)) return SetNullResult(Token);
  const String s = TextOf(sv);
  const TZDBValue* pv = EvalArg(E, Token, 1);
  int64_t p = pv != nullptr ? pv->GetAsInteger() : 0;
  if (p < 1) p = 1;
  const int64_t length = static_cast<int64_t>(s.size());
  int64_t n = length - p + 1;
  if (ArgToken(Token, 2) != nullptr) n = CountOf(EvalArg(E, Token, 2));
  if (n < 0) n = 0;
  if (p > length) {
    Result(Token).SetAsString(String());
    return;
  }
  const int64_t count = n < length - p + 1 ? n : length - p + 1;
  Result(Token).SetAsString(StringView(s).substr(static_cast<size_t>(p - 1), static_cast<size_t>(count)));
}

void EvalConcat(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* a = EvalArg(E, Token, 0);
  if (NullInMode(E, a)) return SetNullResult(Token);
  const TZDBValue* b = EvalArg(E, Token, 1);
  if (NullInMode(E, b)) return SetNullResult(Token);
  Result(Token).SetAsString(TextOf(a) + TextOf(b));
}

// The stored length of a text, byte string or large object; 0 for NULL (in both modes) and other types.
void EvalLength(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* s = EvalArg(E, Token, 0);
  int32_t n = 0;
  if (s != nullptr && !s->GetNull()) {
    const int32_t type = s->GetDataType();
    if (type == DataTypeCharacter || type == DataTypeByte || type == DataTypeLargeObject) n = s->GetLength();
  }
  Result(Token).SetAsInteger(n);
}

template <bool Upper>
void EvalCase(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* s = EvalArg(E, Token, 0);
  if (s == nullptr) return;
  if (NullInMode(E, s)) return SetNullResult(Token);
  const int32_t collation = ArgToken(Token, 0)->Collation;
  const String text = s->GetAsString();
  Result(Token).SetAsString(Upper ? UpperTextCollated(collation, text) : LowerTextCollated(collation, text));
}

// The searched text of OCCURS and POS: sub, then s. A NULL s gives 0 in both modes; a NULL sub gives
// NULL with standard NULL behaviour (else it reads as the empty text, which is never found). False when
// the result is already stored.
bool SearchArgs(TZDBExprEvaluator& E, TZDBExprToken& Token, String& Sub, String& S) {
  const TZDBValue* sub = EvalArg(E, Token, 0);
  const TZDBValue* s = EvalArg(E, Token, 1);
  if (s == nullptr || s->GetNull()) {
    Result(Token).SetAsInteger(0);
    return false;
  }
  if (NullInMode(E, sub)) {
    SetNullResult(Token);
    return false;
  }
  Sub = TextOf(sub);
  S = TextOf(s);
  return true;
}

void EvalOccurs(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  String sub, s;
  if (!SearchArgs(E, Token, sub, s)) return;
  int32_t count = 0;
  if (!sub.empty()) {
    for (size_t at = s.find(sub); at != String::npos; at = s.find(sub, at + sub.size())) ++count;
  }
  Result(Token).SetAsInteger(count);
}

void EvalPos(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  String sub, s;
  if (!SearchArgs(E, Token, sub, s)) return;
  const size_t at = sub.empty() ? String::npos : s.find(sub);
  Result(Token).SetAsInteger(at == String::npos ? 0 : static_cast<int32_t>(at) + 1);
}

// QUOTEDSTR(s [USING q]): s between two quote characters, every quote inside doubled.
void EvalQuotedStr(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* s = EvalArg(E, Token, 0);
  const TZDBValue* q = EvalArg(E, Token, 1);
  if (NullInMode(E, s)) return SetNullResult(Token);
  Char quote = u'\'';
  if (q != nullptr) {
    const String qt = q->GetAsString();
    if (!qt.empty()) quote = qt[0];
  }
  const String text = TextOf(s);
  String r;
  r.reserve(text.size() + 2);
  r += quote;
  for (Char c : text) {
    r += c;
    if (c == quote) r += c;
  }
  r += quote;
  Result(Token).SetAsString(r);
}

// REPLACE(old WITH new IN s), case-sensitive. An empty old text matches nowhere, so s stays as it is.
void EvalReplace(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* from = EvalArg(E, Token, 0);
  const TZDBValue* to = EvalArg(E, Token, 1);
  const TZDBValue* sv = EvalArg(E, Token, 2);
  if (NullInMode(E, from) || NullInMode(E, to) || NullInMode(E, sv)) return SetNullResult(Token);
  const String old = TextOf(from), replacement = TextOf(to), s = TextOf(sv);
  if (old.empty()) {
    Result(Token).SetAsString(s);
    return;
  }
  String r;
  size_t start = 0;
  for (size_t at = s.find(old); at != String::npos; at = s.find(old, start)) {
    r.append(s, start, at - start);
    r += replacement;
    start = at + old.size();
    if (static_cast<int64_t>(r.size()) > kMaxTextUnits) Result(Token).RaiseRangeError(s, false);
  }
  r.append(s, start, String::npos);
  Result(Token).SetAsString(r);
}

// TRIM: strips repetitions of c (one character or a whole text) at the chosen ends of s. An empty c, or
// a NULL one (read as empty), strips nothing: there is nothing to repeat.
template <bool Leading, bool Trailing>
void EvalTrim(TZDBExprEvaluator& E, TZDBExprToken& Token) {
  const TZDBValue* cv = EvalArg(E, Token, 0);
  const TZDBValue* sv = EvalArg(E, Token, 1);
  if (NullInMode(E, sv)) return SetNullResult(Token);
  const String c = cv != nullptr && !cv->GetNull() ? cv->GetAsString() : String();
  const String s = TextOf(sv);
  size_t first = 0, last = s.size();  // the kept range [first, last)
  if (!c.empty()) {
    const StringView text(s);
    if (Leading) {
      while (last - first >= c.size() && text.substr(first, c.size()) == c) first += c.size();
    }
    if (Trailing) {
      while (last - first >= c.size() && text.substr(last - c.size(), c.size()) == c) last -= c.size();
    }
  }
  Result(Token).SetAsString(StringView(s).substr(first, last - first));
}

}  // namespace

void FillTextEntries(TZDBFunctionTable& Table) {
  SetEntry(Table, toCONCAT, EvalConcat);
  SetEntry(Table, toLEFT, EvalLeft);
  SetEntry(Table, toLENGTH, EvalLength);
  SetEntry(Table, toLOWER, EvalCase<false>);
  SetEntry(Table, toOCCURS, EvalOccurs);
  SetEntry(Table, toPOS, EvalPos);
  SetEntry(Table, toQUOTEDSTR, EvalQuotedStr);
  SetEntry(Table, toREPEATSTR, EvalRepeat);
  SetEntry(Table, toREPLACE, EvalReplace);
  SetEntry(Table, toRIGHT, EvalRight);
  SetEntry(Table, toSUBSTRING, EvalSubstring);
  SetEntry(Table, toTRIMBOTH, EvalTrim<true, true>);
  SetEntry(Table, toTRIMLEADING, EvalTrim<true, false>);
  SetEntry(Table, toTRIMTRAILING, EvalTrim<false, true>);
  SetEntry(Table, toUPPER, EvalCase<true>);
}

}  // namespace zdb::evalfunc
