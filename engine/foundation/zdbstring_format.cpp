/*
 * Formats, quotes, pads, searches, trims and splits text, handing results back as new strings or
 * through output parameters. Both SubstituteArgs overloads run one shared scan, ReplaceText steps
 * along with the same match test at each position, and the trims chain cuts on views before one
 * string is made. Quote doubling on the way out is what UndoubleChar collapses on the way in. The
 * state used is small: the word separator class that CapitalizeWords consults and one random
 * generator per thread for new GUIDs.
 */
#include "engine/foundation/zdbstring_format.h"

#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"

#include <algorithm>
#include <random>

namespace zdb {

namespace {

// The specifier letters are tested directly rather than through the character classes: messages must be
// formed even before the text unit has started (errors of start-up itself) and after it has finished.
bool IsFormatSpecifierChar(Char c) { return c == u's' || c == u'S'; }

// Case folding for ReplaceText: the host's upper-casing, as far as Latin-1 goes (U+00FF pairs with
// U+0178 there, not with the code 159 of the engine's own one-byte rule).
Char FoldCaseForReplace(Char c) {
  // The gap at 247 leaves the division sign alone, since 247 - 32 is 215, the multiplication sign.
  // Small e with acute, 233, becomes 201. Code 223 has no single capital in Latin-1 and stays as
  // it is.
  if ((c >= u'a' && c <= u'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254)) return c - 32;
  if (c == 255) return 0x0178;
  return c;
}

// The length check comes first so that the folded loop can index text[pos + i] without leaving the
// view. Folding maps one character to one, so a match covers exactly pattern.size() characters,
// and ReplaceText relies on that to step past it.
bool MatchesAt(StringView text, size_t pos, StringView pattern, bool ignoreCase) {
  if (pos + pattern.size() > text.size()) return false;
  if (!ignoreCase) return text.compare(pos, pattern.size(), pattern) == 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (FoldCaseForReplace(text[pos + i]) != FoldCaseForReplace(pattern[i])) return false;
  }
  return true;
}

// One scan serves both overloads, since a span and an initializer_list both offer size() and
// begin(). k counts the arguments used and arg moves along with it, so *arg is read only while k
// is below args.size(). The template "%s of %s" with the single argument "3" gives "3 of %s".
template <class Args>
String Substitute(StringView tmpl, const Args& args) {
  String out;
  // Sixteen characters an argument is only a first estimate; longer arguments make the string
  // grow.
  out.reserve(tmpl.size() + 16 * args.size());
  size_t k = 0;
  auto arg = args.begin();
  for (size_t p = 0; p < tmpl.size(); ++p) {
    // A '%' that is the last character has no letter to look at, so the bound on p + 1 must be
    // tested before tmpl[p + 1] is read.
    if (tmpl[p] == u'%' && p + 1 < tmpl.size() && IsFormatSpecifierChar(tmpl[p + 1]) && k < args.size()) {
      out.append(*arg);
      ++arg;
      ++k;
      ++p;  // past the specifier letter
    } else {
      out.push_back(tmpl[p]);
    }
  }
  return out;
}

const StringView kCrLf = u"\r\n";

}  // namespace

// ---- Message formatting -------------------------------------------------------------------------

String SubstituteArgs(StringView Template, std::span<const String> Args) { return Substitute(Template, Args); }

String SubstituteArgs(StringView Template, std::initializer_list<StringView> Args) {
  return Substitute(Template, Args);
}

// ---- Quoting and escaping -----------------------------------------------------------------------

String QuoteWithChar(StringView Value, Char Quote) {
  // The reserve covers the two outer quotes; doubled ones inside may make the string grow. An
  // empty Value gives just the two quotes.
  String out;
  out.reserve(Value.size() + 2);
  out.push_back(Quote);
  for (Char c : Value) {
    out.push_back(c);
    if (c == Quote) out.push_back(c);
  }
  out.push_back(Quote);
  return out;
}

String QuoteSQLString(StringView Value) {
  String out;
  out.reserve(Value.size() + 2);
  out.push_back(u'\'');
  for (Char c : Value) {
    if (c == u'\'') {
      out.append(u"''");
    } else if (c < 32 && c != 10 && c != 13) {
      // Closes the literal, adds the code as an operand of its own and opens a new literal: a,
      // tab, b becomes 'a'+#9+'b'. A control character at either end leaves an empty literal
      // beside it, so the quotes stay paired.
      out.append(u"'+#");
      out.append(IntToText(c));
      out.append(u"+'");
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'\'');
  return out;
}

String DoubleChar(Char Ch, StringView Value) {
  String out;
  out.reserve(Value.size());
  for (Char c : Value) {
    out.push_back(c);
    if (c == Ch) out.push_back(c);
  }
  return out;
}

// Collects the characters backwards and turns them round at the end. The scan resumes before a
// collapsed pair, so a run of n equal characters shrinks to half of n, rounded up: three quotes
// leave two, and four leave two as well.
String UndoubleChar(Char Ch, StringView Value) {
  String out;
  out.reserve(Value.size());
  size_t i = Value.size();
  while (i > 0) {
    --i;
    out.push_back(Value[i]);
    if (Value[i] == Ch && i > 0 && Value[i - 1] == Ch) --i;  // the pair leaves one behind
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Entities are written to out only and Value is read once, so the '&' of an inserted entity is not
// escaped a second time.
String EscapeXml(StringView Value) {
  String out;
  out.reserve(Value.size());
  for (Char c : Value) {
    switch (c) {
      case u'"': out.append(u"&quot;"); break;
      case u'&': out.append(u"&amp;"); break;
      case u'\'': out.append(u"&apos;"); break;
      case u'<': out.append(u"&lt;"); break;
      case u'>': out.append(u"&gt;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The scan moves past a whole entity after replacing it, so "&amp;lt;" becomes "&lt;" and not "<".
// An '&' that starts none of the five is copied as a plain character.
String UnescapeXml(StringView Value) {
  static const struct {
    StringView entity;
    Char ch;
  } kEntities[] = {{u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&gt;", u'>'}, {u"&lt;", u'<'}, {u"&quot;", u'"'}};
  String out;
  out.reserve(Value.size());
  size_t p = 0;
  while (p < Value.size()) {
    if (Value[p] == u'&') {
      bool replaced = false;
      for (const auto& e : kEntities) {
        // compare clips the length at the end of Value, so an entity cut short there is simply
        // unequal.
        if (Value.compare(p, e.entity.size(), e.entity) == 0) {
          out.push_back(e.ch);
          p += e.entity.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out.push_back(Value[p++]);
  }
  return out;
}

// ---- Case, padding and pieces -------------------------------------------------------------------

String CapitalizeWords(StringView Value) {
  String out(Value);
  bool wordStart = true;
  for (Char& c : out) {
    // The class is asked about the character before its case changes, and the answer takes effect
    // on the next character only.
    const bool separator = WordSeparatorChars->CharInSet(c);
    if (wordStart) c = UpperCharLatin1(c);
    wordStart = separator;
  }
  return out;
}

// The result has exactly Width characters whether Value is shorter or longer. A zero or negative
// Width counts as 0 and gives an empty text, where PadLeftZeros would return Value whole.
String PadLeft(StringView Value, int32_t Width, Char PadChar) {
  const size_t width = Width > 0 ? static_cast<size_t>(Width) : 0;
  if (Value.size() >= width) return String(Value.substr(0, width));
  String out(width - Value.size(), PadChar);
  out.append(Value);
  return out;
}

String PadLeftZeros(StringView Value, int32_t Width) {
  const size_t width = Width > 0 ? static_cast<size_t>(Width) : 0;
  if (Value.size() >= width) return String(Value);
  String out(width - Value.size(), u'0');
  out.append(Value);
  return out;
}

// "1.5" with Count 3 and "." has one character after the separator, so two zeros are added:
// "1.500". Decimals beyond Count are kept, not cut.
String PadDecimalPlaces(StringView Value, int32_t Count, StringView Separator) {
  const size_t count = Count > 0 ? static_cast<size_t>(Count) : 0;
  String out(Value);
  // rfind would find an empty separator at the end of the text, so that case is sent to the branch
  // for a missing one. There the zeros follow directly: "12" with Count 2 gives "1200".
  const size_t pos = Separator.empty() ? StringView::npos : Value.rfind(Separator);
  if (pos == StringView::npos) {
    out.append(Separator);
    out.append(count, u'0');
    return out;
  }
  const size_t after = Value.size() - pos - Separator.size();
  if (after < count) out.append(count - after, u'0');
  return out;
}

String RightText(StringView Value, int32_t Count) {
  if (Count <= 0) return String();
  const size_t count = static_cast<size_t>(Count);
  if (count >= Value.size()) return String(Value);
  return String(Value.substr(Value.size() - count));
}

String RepeatText(StringView Value, int32_t Count) {
  String out;
  if (Count <= 0) return out;
  out.reserve(Value.size() * static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) out.append(Value);
  return out;
}

// The loop looks one character ahead, so "000" ends as "0" and "007" as "7"; an empty text stays
// empty.
String StripLeadingZeros(StringView Value) {
  size_t p = 0;
  while (p + 1 < Value.size() && Value[p] == u'0') ++p;
  return String(Value.substr(p));
}

void AppendWithSeparator(StringView Value, TZDBStringBuilder& Builder, StringView Separator) {
  // The test is on the builder's length, not on the number of calls: after an empty first Value
  // the builder is still empty, and the next one gets no separator.
  if (Builder.GetLength() > 0) Builder.Append(Separator);
  Builder.Append(Value);
}

String ReplaceText(StringView Text, StringView OldPattern, StringView NewPattern, bool IgnoreCase) {
  // An empty pattern would match everywhere without moving p forward, and the loop would never
  // end.
  if (OldPattern.empty()) return String(Text);
  String out;
  out.reserve(Text.size());
  size_t p = 0;
  while (p < Text.size()) {
    if (MatchesAt(Text, p, OldPattern, IgnoreCase)) {
      out.append(NewPattern);
      p += OldPattern.size();
    } else {
      out.push_back(Text[p++]);
    }
  }
  return out;
}

// Only the length of OldText counts; its characters are not compared with those in Text. "abcdef"
// with an OldText of two characters at Position 3 and NewText "Z" gives "abZef". Positions below 1
// are taken as 1, and one past the end appends.
String ReplaceAt(StringView Text, StringView OldText, int32_t Position, StringView NewText) {
  size_t start = Position > 1 ? static_cast<size_t>(Position) - 1 : 0;
  start = std::min(start, Text.size());
  const size_t removed = std::min(OldText.size(), Text.size() - start);
  String out(Text.substr(0, start));
  out.append(NewText);
  out.append(Text.substr(start + removed));
  return out;
}

// ---- Search and measure -------------------------------------------------------------------------

int32_t TextPos(StringView SubText, StringView Text) {
  // find would report an empty SubText at index 0, which would come out as position 1 instead of
  // the 0 that means not found.
  if (SubText.empty()) return 0;
  const size_t p = Text.find(SubText);
  return p == StringView::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t TextLastPos(StringView SubText, StringView Text) {
  if (SubText.empty()) return 0;
  const size_t p = Text.rfind(SubText);
  return p == StringView::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t CountOccurrences(StringView SubText, StringView Text) {
  if (SubText.empty()) return 0;
  int32_t n = 0;
  // The next search starts behind the whole match, so "aa" is counted once in "aaa". The early
  // return for an empty SubText keeps this step from being zero.
  for (size_t p = Text.find(SubText); p != StringView::npos; p = Text.find(SubText, p + SubText.size())) ++n;
  return n;
}

int32_t TrimmedTextLength(StringView Value) {
  return TrimmedLength(Value.data(), static_cast<int32_t>(Value.size()));
}

int32_t TrimmedLength(const Char* Buffer, int32_t Count) {
  while (Count > 0 && Buffer[Count - 1] == u' ') --Count;
  // A negative Count skips the loop and is raised to 0 here, so callers get a usable length.
  return std::max(Count, 0);
}

int32_t AnsiTrimmedLength(const char* Buffer, int32_t Count) {
  while (Count > 0 && Buffer[Count - 1] == ' ') --Count;
  return std::max(Count, 0);
}

// ---- Trimming and splitting ---------------------------------------------------------------------

namespace {

// The trims cut views and make one string at the end: a file name or path is trimmed several times
// each time a table opens, and every step made and freed a copy of its own.
StringView LeftCharCut(StringView Value, Char Ch) {
  // When the whole text is Ch, p reaches size(), which substr accepts and answers with an empty
  // view.
  size_t p = 0;
  while (p < Value.size() && Value[p] == Ch) ++p;
  return Value.substr(p);
}

StringView RightCharCut(StringView Value, Char Ch) {
  size_t n = Value.size();
  while (n > 0 && Value[n - 1] == Ch) --n;
  return Value.substr(0, n);
}

StringView LeftPatternCut(StringView Value, StringView Pattern) {
  // Every view starts with the empty pattern and removing it shortens nothing, so without this
  // return the loop would not end.
  if (Pattern.empty()) return Value;
  while (Value.starts_with(Pattern)) Value.remove_prefix(Pattern.size());
  return Value;
}

StringView RightPatternCut(StringView Value, StringView Pattern) {
  if (Pattern.empty()) return Value;
  while (Value.ends_with(Pattern)) Value.remove_suffix(Pattern.size());
  return Value;
}

}  // namespace

String TrimLeftChar(StringView Value, Char Ch) { return String(LeftCharCut(Value, Ch)); }

String TrimRightChar(StringView Value, Char Ch) { return String(RightCharCut(Value, Ch)); }

String TrimChar(StringView Value, Char Ch) { return String(RightCharCut(LeftCharCut(Value, Ch), Ch)); }

String TrimLeftPattern(StringView Value, StringView Pattern) { return String(LeftPatternCut(Value, Pattern)); }

String TrimRightPattern(StringView Value, StringView Pattern) { return String(RightPatternCut(Value, Pattern)); }

// The right cut works on what the left cut left over, so overlapping matches are not counted
// twice: "aaa" with pattern "aa" loses the first two characters and keeps "a".
String TrimPattern(StringView Value, StringView Pattern) {
  return String(RightPatternCut(LeftPatternCut(Value, Pattern), Pattern));
}

// Blanks first, then line breaks: a blank that a line break cut uncovers stays.
String TrimBlanksAndLineBreaks(StringView Value) {
  return String(RightPatternCut(LeftPatternCut(RightCharCut(LeftCharCut(Value, u' '), u' '), kCrLf), kCrLf));
}

// Text and Head must be different strings, because Head is written while Text still has to be
// shortened. An empty Separator is treated as not found.
void SplitAtFirst(String& Text, StringView Separator, String& Head) {
  const size_t p = Separator.empty() ? String::npos : Text.find(Separator);
  if (p == String::npos) {
    Head = std::move(Text);
    // A string that was moved from has no specified content, so it is cleared explicitly.
    Text.clear();
    return;
  }
  Head = Text.substr(0, p);
  Text.erase(0, p + Separator.size());
}

String JoinLines(std::span<const String> Items, int32_t Count) {
  // Count is clamped at both ends: zero or less joins nothing, and a Count above the number of
  // items stops at the last one.
  const size_t count = std::min(Items.size(), Count > 0 ? static_cast<size_t>(Count) : size_t{0});
  String out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.append(kCrLf);
    out.append(Items[i]);
  }
  return out;
}

// ---- Names --------------------------------------------------------------------------------------

String BuildQualifiedName(StringView Database, StringView Schema, StringView ObjectName, StringView Column,
                          StringView DefaultSchema) {
  String out;
  // The dot is written only when something already stands before it, so an empty part leaves
  // neither a leading nor a doubled dot.
  auto add = [&out](StringView part) {
    if (part.empty()) return;
    if (!out.empty()) out.push_back(u'.');
    out.append(part);
  };
  if (!Database.empty()) {
    add(Database);
    // With a database the schema place is filled from DefaultSchema when Schema is empty: database
    // A, default S and object T give A.S.T. Without a database, a schema equal to the default,
    // ignoring case, is dropped.
    add(Schema.empty() ? DefaultSchema : Schema);
  } else if (!Schema.empty() && !TextEqualsIgnoreCase(Schema, DefaultSchema)) {
    add(Schema);
  }
  add(ObjectName);
  add(Column);
  return out;
}

// The parts are views into Text and are copied while the outputs are being assigned, so Text must
// not be a view of one of the output strings.
void SplitQualifiedName(StringView Text, String& Database, String& Schema, String& Table, String& Name) {
  StringView parts[4];
  size_t count = 0;
  size_t start = 0;
  while (count < 4) {
    const size_t dot = Text.find(u'.', start);
    parts[count++] = Text.substr(start, dot == StringView::npos ? StringView::npos : dot - start);
    if (dot == StringView::npos) break;
    start = dot + 1;
  }
  // Targets are listed from the right so that the last part found goes to Name: "S.T.C" sets
  // Schema to S, Table to T and Name to C, and Database is emptied.
  String* targets[4] = {&Name, &Table, &Schema, &Database};
  for (size_t i = 0; i < 4; ++i) {
    *targets[i] = i < count ? String(parts[count - 1 - i]) : String();
  }
}

// ---- Miscellaneous ------------------------------------------------------------------------------

String GuidText(std::span<const uint8_t, 16> Bytes) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String out;
  // 32 hexadecimal digits, four hyphens and two braces.
  out.reserve(38);
  out.push_back(u'{');
  for (size_t i = 0; i < Bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back(u'-');
    out.push_back(kHex[Bytes[i] >> 4]);
    out.push_back(kHex[Bytes[i] & 0x0F]);
  }
  out.push_back(u'}');
  return out;
}

String NewGuidText() {
  // Each thread seeds its own generator on first use, so calls from several threads share no
  // generator state and need no lock.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 8) {
    // One 64-bit draw supplies eight bytes, lowest first, so two rounds fill all sixteen. The
    // version and variant bits must be set afterwards, or the draws would overwrite them.
    const uint64_t r = generator();
    for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  return GuidText(bytes);
}

String CharacterSetName(int32_t CharacterSet) {
  switch (CharacterSet) {
    case 0: return u"ANSI";
    case 1: return u"Unicode";
    default: return u"Unknown";
  }
}

// Bytes per character; 0 marks an unknown set, so a caller must check it before dividing by the
// result.
int32_t CharacterSetCharSize(int32_t CharacterSet) {
  switch (CharacterSet) {
    case 0: return 1;
    case 1: return 2;
    default: return 0;
  }
}

bool HasUnicodeBOM(std::span<const uint8_t> Data) { return Data.size() >= 2 && Data[0] == 0xFF && Data[1] == 0xFE; }

bool LooksLikeUnicodeText(std::span<const uint8_t> Data) {
  return Data.size() >= 2 && (Data[0] == 0 || Data[1] == 0);
}

// Walks the text once. n counts the characters on the current output line; b is the 1-based index in
// Text of the last break character seen on that line (0 when none) and q the position it took in the
// output. A line break in the text starts a new line, so it also forgets that break character: breaking
// later at a character of an earlier line would split the wrong line and leave the long one as it was.
String WrapText(StringView Text, StringView LineBreak, StringView BreakChars, bool Force, int32_t MaxWidth) {
  String out;
  out.reserve(Text.size() + Text.size() / 16);
  int64_t n = 0;
  size_t b = 0;
  size_t q = 0;
  for (size_t i = 1; i <= Text.size(); ++i) {
    const Char c = Text[i - 1];
    if (c == u'\r' || c == u'\n') {
      n = 0;
      b = 0;
    } else if (BreakChars.find(c) != StringView::npos) {
      b = i;
      q = out.size();
    }
    // The decision is taken while c is still unwritten, so each branch has to place c itself.
    if (n >= MaxWidth && (b > 0 || Force)) {
      if (b > 0) {
        // With "ab cd", a blank as break character and MaxWidth 3, the break comes at c: b is 3
        // and q is 2. The c is written, the blank at q erased and LineBreak put in its place,
        // giving "ab", the break, "cd". If c is itself the break character it is not written at
        // all, and q is already the end of out.
        if (i != b) {
          out.push_back(c);
          out.erase(q, 1);
        }
        n = static_cast<int64_t>(i - b);
      } else {
        // A forced break loses no character: c ends the current line and LineBreak follows it.
        out.push_back(c);
        q = out.size();
        n = 0;
      }
      out.insert(q, LineBreak);
      // The recorded break character is gone from the output, so q must not be used again until
      // another one is seen.
      b = 0;
    } else {
      out.push_back(c);
    }
    ++n;
  }
  return out;
}

}  // namespace zdb
