/*
 * Builds the global character sets and answers character and name questions from them.
 * InitializeStringUnit fills the set pointers and FinalizeStringUnit empties them, both under a
 * lock. The predicates read the sets without that lock and without a null check, so they may run
 * only between those two calls. Name checks use a compile-time table for ASCII and the sets for
 * higher codes, while MakeValidName uses the sets alone.
 */
#include "engine/foundation/zdbstring.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/numeric_locale.h"

namespace zdb {

namespace {

// The Latin-1 letters of the engine: 131, 138, 140, 142, 154, 156, 158, 159, 192-214, 216-246, 248-255.
void AddLatin1Letters(TZDBCharSet& set) {
  for (Char c : {131, 138, 140, 142, 154, 156, 158, 159}) set.AddChar(c);
  // The ranges leave out 215 and 247, the multiplication and division signs of Latin-1.
  set.AddCharRange(192, 214);
  set.AddCharRange(216, 246);
  set.AddCharRange(248, 255);
}

void AddAsciiLetters(TZDBCharSet& set) {
  set.AddCharRange(u'A', u'Z');
  set.AddCharRange(u'a', u'z');
}

// The set can be changed only while it is being filled; callers get it as const, so later readers
// share it without locking.
std::unique_ptr<const TZDBCharSet> MakeSetOf(StringView members) {
  auto set = std::make_unique<TZDBCharSet>();
  for (Char c : members) set->AddChar(c);
  return set;
}

template <typename Fill>
std::unique_ptr<const TZDBCharSet> MakeSet(Fill fill) {
  auto set = std::make_unique<TZDBCharSet>();
  fill(*set);
  return set;
}

bool InSet(const std::unique_ptr<const TZDBCharSet>& set, Char c) { return set->CharInSet(c); }

std::mutex gUnitLock;
int gUnitCount = 0;

}  // namespace

// ---- TZDBCharSet ----------------------------------------------------------------------------------

TZDBCharSet::TZDBCharSet() { FBitmap.SetBitCount(256); }

// Bits are numbered from 1, so holding a code takes a bit count of code + 1. With the initial 256
// bits, code 255 fits and code 256 grows the bitmap to 257.
void TZDBCharSet::Grow(uint32_t code) {
  if (code >= static_cast<uint32_t>(FBitmap.GetBitCount())) FBitmap.SetBitCount(static_cast<int32_t>(code) + 1);
}

void TZDBCharSet::AddChar(Char Value) {
  Grow(Value);
  FBitmap.SetBit(Value + 1);
}

void TZDBCharSet::AddCharRange(Char FromValue, Char ToValue) {
  // A reversed range adds nothing and does not grow the bitmap.
  if (ToValue < FromValue) return;
  Grow(ToValue);
  // The counter is wider than Char on purpose: a Char would wrap to 0 after 65535, and a range
  // ending there would never finish.
  for (int32_t c = FromValue; c <= ToValue; ++c) FBitmap.SetBit(c + 1);
}

void TZDBCharSet::RemoveChar(Char Value) {
  // A code beyond the bitmap is not in the set, so there is nothing to clear and no reason to
  // grow.
  if (Value >= static_cast<uint32_t>(FBitmap.GetBitCount())) return;
  FBitmap.ClearBit(Value + 1);
}

String TZDBCharSet::GetAsString() const {
  String result;
  // Starts before bit 1 and moves to the next set bit each round, so characters come out in code
  // order, not in the order added: a set made from "<>/" gives "/<>".
  for (int32_t bit = 0; FBitmap.NextBitSet(bit);) result.push_back(static_cast<Char>(bit - 1));
  return result;
}

// ---- Global character classes -----------------------------------------------------------------------

std::unique_ptr<const TZDBCharSet> DateFormatLetters;
std::unique_ptr<const TZDBCharSet> TimeFormatLetters;
std::unique_ptr<const TZDBCharSet> AmPmFormatLetters;
std::unique_ptr<const TZDBCharSet> BlankChars;
std::unique_ptr<const TZDBCharSet> NameChars;
std::unique_ptr<const TZDBCharSet> DottedNameChars;
std::unique_ptr<const TZDBCharSet> NameStartChars;
std::unique_ptr<const TZDBCharSet> LowerCaseLetters;
std::unique_ptr<const TZDBCharSet> UpperCaseLetters;
std::unique_ptr<const TZDBCharSet> AsciiAlphanumericChars;
std::unique_ptr<const TZDBCharSet> DigitChars;
std::unique_ptr<const TZDBCharSet> LetterChars;
std::unique_ptr<const TZDBCharSet> WordSeparatorChars;
std::unique_ptr<const TZDBCharSet> LineBreakChars;
std::unique_ptr<const TZDBCharSet> QuoteChars;
std::unique_ptr<const TZDBCharSet> ExponentChars;
std::unique_ptr<const TZDBCharSet> SignChars;
std::unique_ptr<const TZDBCharSet> FormatSpecifierChars;
std::unique_ptr<const TZDBCharSet> ListSeparatorChars;
std::unique_ptr<const TZDBCharSet> MarkupChars;

namespace {

// Only adds to the set it is given, so DottedNameChars can start from the same characters and add
// the dot.
void AddNameChars(TZDBCharSet& s) {
  for (Char c : StringView(u" _-()")) s.AddChar(c);
  AddAsciiLetters(s);
  s.AddCharRange(u'0', u'9');
  AddLatin1Letters(s);
}

void CreateCharSets() {
  DateFormatLetters = MakeSetOf(u"dDmMyY");
  TimeFormatLetters = MakeSetOf(u"hHmMsSzZnN");
  AmPmFormatLetters = MakeSetOf(u"aAmMpP");
  // Covers all control codes as well as the space, so line breaks count as blanks too.
  BlankChars = MakeSet([](TZDBCharSet& s) { s.AddCharRange(0, 32); });
  NameChars = MakeSet(AddNameChars);
  DottedNameChars = MakeSet([](TZDBCharSet& s) {
    AddNameChars(s);
    s.AddChar(u'.');
  });
  NameStartChars = MakeSet([](TZDBCharSet& s) {
    s.AddChar(u'_');
    AddAsciiLetters(s);
    AddLatin1Letters(s);
  });
  LowerCaseLetters = MakeSet([](TZDBCharSet& s) {
    s.AddCharRange(u'a', u'z');
    s.AddCharRange(224, 246);
    s.AddCharRange(248, 254);
  });
  UpperCaseLetters = MakeSet([](TZDBCharSet& s) {
    s.AddCharRange(u'A', u'Z');
    s.AddCharRange(192, 214);
    s.AddCharRange(216, 222);
  });
  AsciiAlphanumericChars = MakeSet([](TZDBCharSet& s) {
    AddAsciiLetters(s);
    s.AddCharRange(u'0', u'9');
  });
  DigitChars = MakeSet([](TZDBCharSet& s) { s.AddCharRange(u'0', u'9'); });
  // Wider than the lower-case and upper-case sets together: 223, 255 and the eight letters between
  // 131 and 159 are in this set but in neither of those.
  LetterChars = MakeSet([](TZDBCharSet& s) {
    AddAsciiLetters(s);
    AddLatin1Letters(s);
  });
  // Within 0 to 255 this is exactly what LetterChars and DigitChars leave over, so a change to
  // either must be matched here. The underscore (95) separates words although names may contain
  // it. Codes from 256 up are in none of the three.
  WordSeparatorChars = MakeSet([](TZDBCharSet& s) {
    s.AddCharRange(0, 47);
    s.AddCharRange(58, 64);
    s.AddCharRange(91, 96);
    s.AddCharRange(123, 130);
    s.AddCharRange(132, 137);
    for (Char c : {139, 141, 155, 157, 215, 247}) s.AddChar(c);
    s.AddCharRange(143, 153);
    s.AddCharRange(160, 191);
  });
  LineBreakChars = MakeSetOf(u"\n\r");
  QuoteChars = MakeSetOf(u"\"'");
  ExponentChars = MakeSetOf(u"Ee");
  SignChars = MakeSetOf(u"+-");
  FormatSpecifierChars = MakeSetOf(u"sS");
  ListSeparatorChars = MakeSet([](TZDBCharSet& s) {
    s.AddCharRange(0, 32);
    s.AddChar(u',');
  });
  MarkupChars = MakeSetOf(u"<>/");
}

void FreeCharSets() {
  // Reverse order of creation.
  MarkupChars.reset();
  ListSeparatorChars.reset();
  FormatSpecifierChars.reset();
  SignChars.reset();
  ExponentChars.reset();
  QuoteChars.reset();
  LineBreakChars.reset();
  WordSeparatorChars.reset();
  LetterChars.reset();
  DigitChars.reset();
  AsciiAlphanumericChars.reset();
  UpperCaseLetters.reset();
  LowerCaseLetters.reset();
  NameStartChars.reset();
  DottedNameChars.reset();
  NameChars.reset();
  BlankChars.reset();
  AmPmFormatLetters.reset();
  TimeFormatLetters.reset();
  DateFormatLetters.reset();
}

}  // namespace

// ---- Predicates and names -------------------------------------------------------------------------

bool IsNameStartChar(Char Value) { return InSet(NameStartChars, Value); }
bool IsDigitChar(Char Value) { return InSet(DigitChars, Value); }
// Narrower than NameChars: space, '-', '(' and ')' may follow the first character in IsValidName
// but answer false here.
bool IsNameChar(Char Value) { return InSet(NameStartChars, Value) || InSet(DigitChars, Value); }
bool IsBlankChar(Char Value) { return InSet(BlankChars, Value); }
bool IsLineBreakChar(Char Value) { return InSet(LineBreakChars, Value); }
bool IsSignChar(Char Value) { return InSet(SignChars, Value); }
bool IsExponentChar(Char Value) { return InSet(ExponentChars, Value); }

namespace {

// The ASCII codes of the name classes, one bit each: names are checked for every catalog object made,
// each result table's included, and nearly all of them are ASCII. Must agree with the sets made by
// CreateCharSets (the foundation tests compare them code by code).
constexpr uint8_t AsciiNameStart = 1;
constexpr uint8_t AsciiName = 2;
constexpr uint8_t AsciiDottedName = 4;

// Each entry combines the class bits of one code: 'A' has all three (7), '5' and '-' have 6, '.'
// has only 4, and a code not added below has 0 and is refused everywhere.
constexpr std::array<uint8_t, 128> AsciiNameClasses = [] {
  std::array<uint8_t, 128> classes{};
  auto add = [&](char From, char To, uint8_t Bits) {
    for (int c = From; c <= To; ++c) classes[static_cast<size_t>(c)] |= Bits;
  };
  add('A', 'Z', AsciiNameStart | AsciiName | AsciiDottedName);
  add('a', 'z', AsciiNameStart | AsciiName | AsciiDottedName);
  add('_', '_', AsciiNameStart | AsciiName | AsciiDottedName);
  add('0', '9', AsciiName | AsciiDottedName);
  for (char c : {' ', '-', '(', ')'}) add(c, c, AsciiName | AsciiDottedName);
  add('.', '.', AsciiDottedName);
  return classes;
}();

// The set and the class bit must describe the same kind of name, one for codes from 128 up and the
// other for those below. "A.1" fails as a plain name because '.' lacks that bit, but passes as a
// dotted one; "1A" fails both on its first character. Only characters are checked, not structure,
// so "A..B" is a valid dotted name.
bool IsValidNameWith(StringView value, const TZDBCharSet& further, uint8_t AsciiClass) {
  if (value.empty()) return false;
  const Char first = value[0];
  if (first < 128 ? (AsciiNameClasses[first] & AsciiNameStart) == 0 : !NameStartChars->CharInSet(first)) return false;
  return std::all_of(value.begin() + 1, value.end(), [&](Char c) {
    return c < 128 ? (AsciiNameClasses[c] & AsciiClass) != 0 : further.CharInSet(c);
  });
}

}  // namespace

bool IsValidName(StringView Value) { return IsValidNameWith(Value, *NameChars, AsciiName); }

bool IsValidDottedName(StringView Value) { return IsValidNameWith(Value, *DottedNameChars, AsciiDottedName); }

// Replaces characters one for one, so the length stays the same: "1st.x" becomes "_st_x".
// Different inputs can meet in one result, as "a.b" and "a/b" both give "a_b". An empty text stays
// empty, which IsValidName refuses.
String MakeValidName(StringView Value) {
  String result(Value);
  if (result.empty()) return result;
  if (!NameStartChars->CharInSet(result[0])) result[0] = u'_';
  for (Char& c : result) {
    if (!NameChars->CharInSet(c)) c = u'_';
  }
  return result;
}

// ---- Host decimal separators and the unit's lifecycle ---------------------------------------------

std::atomic<Char> HostCurrencyDecimalSeparator{u'.'};
std::atomic<Char> HostFloatDecimalSeparator{u'.'};

// The two stores are separate, so a concurrent reader may briefly see one new separator and one
// old.
void CaptureDecimalSeparators() {
  const Char separator = platform::HostDecimalSeparator();
  HostCurrencyDecimalSeparator.store(separator);
  HostFloatDecimalSeparator.store(separator);
}

void InitializeStringUnit() {
  std::lock_guard<std::mutex> lock(gUnitLock);
  if (gUnitCount > 0) return;
  CaptureDecimalSeparators();
  CreateCharSets();
  // Counted only after everything is built: if building throws, the next call builds again, and
  // its assignments free the sets left from the first try.
  gUnitCount = 1;
}

// No thread may still be testing characters or names when this runs, because the lock does not
// cover those reads.
void FinalizeStringUnit() {
  std::lock_guard<std::mutex> lock(gUnitLock);
  if (gUnitCount == 0) return;
  FreeCharSets();
  gUnitCount = 0;
}

}  // namespace zdb
