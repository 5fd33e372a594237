#pragma once
// The engine's text unit: character sets and the global character classes every text routine tests
// against, the character-class predicates, object-name validation and repair, the built-in full-text
// word splitter, and the host decimal separators the value text conversions exchange for '.'.
//
// The word lists, the string builder and the strings list of the same unit live in
// zdbstring_words.h, zdbstring_builder.h and zdbstring_list.h; this header includes them.
//
// Lifecycle: the global character classes exist between InitializeStringUnit() and
// FinalizeStringUnit() (both run by StartupFoundation()/ShutdownFoundation(), zdbstartup.h) and never
// change in between, so any thread may read them. Before start-up they are null.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/foundation/zdbstring_builder.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbstring_words.h"

namespace zdb {

// A set of character codes held on a bitmap: code c is bit c + 1 (bitmap bits count from 1). A new set
// holds the codes 0..255 (all clear) and grows when a code of 256 or more is added. A membership test
// is one bit test.
class TZDBCharSet {
 public:
  TZDBCharSet();
  virtual ~TZDBCharSet() = default;

  void AddChar(Char Value);
  // Adds every code from FromValue to ToValue; nothing when ToValue < FromValue.
  void AddCharRange(Char FromValue, Char ToValue);
  // Codes at or beyond BitCount have no bit: removing one is ignored.
  void RemoveChar(Char Value);

  // A one-byte character is tested by its unsigned code.
  bool CharInSet(char Value) const { return Test(static_cast<unsigned char>(Value)); }
  bool CharInSet(Char Value) const { return Test(Value); }

  // The members, one character each, in ascending code order.
  String GetAsString() const;
  int32_t GetBitCount() const { return FBitmap.GetBitCount(); }

 private:
  bool Test(uint32_t code) const {
    return code < static_cast<uint32_t>(FBitmap.GetBitCount()) && FBitmap.BitSet(static_cast<int32_t>(code) + 1);
  }
  void Grow(uint32_t code);

  TZDBBitmap FBitmap;
};

// The global character classes, created in this order by the text unit's start-up.
extern std::unique_ptr<const TZDBCharSet> DateFormatLetters;       // d D m M y Y
extern std::unique_ptr<const TZDBCharSet> TimeFormatLetters;       // h H m M s S z Z n N
extern std::unique_ptr<const TZDBCharSet> AmPmFormatLetters;       // a A m M p P
extern std::unique_ptr<const TZDBCharSet> BlankChars;              // 0..32
extern std::unique_ptr<const TZDBCharSet> NameChars;               // blank _ - ( ) A-Z a-z 0-9 Latin-1 letters
extern std::unique_ptr<const TZDBCharSet> DottedNameChars;         // NameChars and '.'
extern std::unique_ptr<const TZDBCharSet> NameStartChars;          // _ A-Z a-z Latin-1 letters
extern std::unique_ptr<const TZDBCharSet> LowerCaseLetters;        // a-z 224..246 248..254
extern std::unique_ptr<const TZDBCharSet> UpperCaseLetters;        // A-Z 192..214 216..222
extern std::unique_ptr<const TZDBCharSet> AsciiAlphanumericChars;  // A-Z a-z 0-9
extern std::unique_ptr<const TZDBCharSet> DigitChars;              // 0-9
extern std::unique_ptr<const TZDBCharSet> LetterChars;             // A-Z a-z Latin-1 letters
extern std::unique_ptr<const TZDBCharSet> WordSeparatorChars;      // ends of full-text words
extern std::unique_ptr<const TZDBCharSet> LineBreakChars;          // 10 13
extern std::unique_ptr<const TZDBCharSet> QuoteChars;              // " '
extern std::unique_ptr<const TZDBCharSet> ExponentChars;           // E e
extern std::unique_ptr<const TZDBCharSet> SignChars;               // + -
extern std::unique_ptr<const TZDBCharSet> FormatSpecifierChars;    // s S
extern std::unique_ptr<const TZDBCharSet> ListSeparatorChars;      // 0..32 and ','
extern std::unique_ptr<const TZDBCharSet> MarkupChars;             // < > /

// Character-class predicates (codes beyond a set's size are never members).
bool IsNameStartChar(Char Value);
bool IsDigitChar(Char Value);
bool IsNameChar(Char Value);  // NameStartChars or DigitChars
bool IsBlankChar(Char Value);
bool IsLineBreakChar(Char Value);
bool IsSignChar(Char Value);
bool IsExponentChar(Char Value);

// Object names: not empty, a name-start character, then name characters (dotted: '.' allowed too).
bool IsValidName(StringView Value);
bool IsValidDottedName(StringView Value);
// Replaces a first character that cannot start a name, then every character that is not a name
// character, by '_'. An empty value stays empty.
String MakeValidName(StringView Value);

// The host's decimal separator as last captured: every float and Decimal text conversion captures it
// again before it exchanges the separator for '.', so a change of the host's settings takes effect on
// the next conversion.
extern std::atomic<Char> HostCurrencyDecimalSeparator;
extern std::atomic<Char> HostFloatDecimalSeparator;
void CaptureDecimalSeparators();

// The text unit's start-up and exit; each runs once until the other has run.
void InitializeStringUnit();
void FinalizeStringUnit();

}  // namespace zdb
