#pragma once
// General text routines of the engine: the message formatter that fills every error template, the
// quoting used when the engine writes SQL, XML escaping for table export and import, padding, trimming,
// splitting and replacing, qualified names, line wrapping for plan text, and a few facts about character
// sets and byte-order marks.
//
// Every routine works on UTF-16 text and returns a new string; positions count from 1 unless a routine
// says otherwise. None of them raises.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring_builder.h"

namespace zdb {

// ---- Message formatting -------------------------------------------------------------------------

// Fills each "%s" (or "%S") of Template with the next argument, left to right. Inserted text is never
// scanned again, so an argument that itself holds "%s" stays literal. Any other '%' stays as it is.
// Surplus arguments are ignored; a placeholder beyond the last argument is left in the text unchanged.
String SubstituteArgs(StringView Template, std::span<const String> Args);
String SubstituteArgs(StringView Template, std::initializer_list<StringView> Args);

// ---- Quoting and escaping -----------------------------------------------------------------------

// Quote, then Value with every Quote doubled, then Quote: SQL identifiers with '"', literals with '\''.
String QuoteWithChar(StringView Value, Char Quote);
// An SQL string literal: apostrophes doubled; control characters other than CR and LF are written
// outside the literal as '+#<code>+' so that the statement text stays on printable characters.
String QuoteSQLString(StringView Value);
// The usual SQL identifier form: double quotes, embedded double quotes doubled.
inline String QuoteIdentifier(StringView Value) { return QuoteWithChar(Value, u'"'); }

String DoubleChar(Char Ch, StringView Value);
// Scanning from the end, each Ch directly preceded by another Ch loses one of the pair.
String UndoubleChar(Char Ch, StringView Value);

String EscapeXml(StringView Value);
// Only the five complete, case-sensitive entities are replaced; replaced text is not scanned again.
String UnescapeXml(StringView Value);

// ---- Case, padding and pieces -------------------------------------------------------------------

// Upper-cases (by the engine's own Latin-1 rule) the first character of the text and every character
// that follows a word separator. Needs the foundation started (the word separators are a character class).
String CapitalizeWords(StringView Value);
// Shorter texts get PadChar in front up to Width; longer texts are cut to their first Width characters.
String PadLeft(StringView Value, int32_t Width, Char PadChar);
// Shorter texts get '0' in front up to Width; longer texts stay whole.
String PadLeftZeros(StringView Value, int32_t Width);
// Makes a number text carry at least Count decimals after its last Separator (adding the separator
// when there is none).
String PadDecimalPlaces(StringView Value, int32_t Count, StringView Separator);
String RightText(StringView Value, int32_t Count);
String RepeatText(StringView Value, int32_t Count);
// Leading '0's removed, but never the last character.
String StripLeadingZeros(StringView Value);
// Appends Separator when the builder already holds text, then Value (even an empty one).
void AppendWithSeparator(StringView Value, TZDBStringBuilder& Builder, StringView Separator);
// Every non-overlapping occurrence of OldPattern, left to right, replaced; the replacement is not
// scanned again. An empty OldPattern replaces nothing.
String ReplaceText(StringView Text, StringView OldPattern, StringView NewPattern, bool IgnoreCase);
// Removes Length(OldText) characters at the 1-based Position and inserts NewText there. A position or
// length outside the text is clipped to it.
String ReplaceAt(StringView Text, StringView OldText, int32_t Position, StringView NewText);

// ---- Search and measure -------------------------------------------------------------------------

// 1-based position of the first / last occurrence of SubText in Text, 0 when none (or SubText is empty).
int32_t TextPos(StringView SubText, StringView Text);
int32_t TextLastPos(StringView SubText, StringView Text);
// Non-overlapping occurrences, counted left to right; 0 for an empty SubText.
int32_t CountOccurrences(StringView SubText, StringView Text);

inline int32_t TextLength(StringView Value) { return static_cast<int32_t>(Value.size()); }
inline int32_t UnicodeTextLength(StringView Value) { return static_cast<int32_t>(Value.size()); }
inline int32_t AnsiTextLength(std::string_view Value) { return static_cast<int32_t>(Value.size()); }
inline int32_t TextByteLength(StringView Value) { return static_cast<int32_t>(Value.size() * 2); }
// Length without trailing blanks (code 32 only).
int32_t TrimmedTextLength(StringView Value);
int32_t TrimmedLength(const Char* Buffer, int32_t Count);
int32_t AnsiTrimmedLength(const char* Buffer, int32_t Count);

// ---- Trimming and splitting ---------------------------------------------------------------------

String TrimLeftChar(StringView Value, Char Ch);
String TrimRightChar(StringView Value, Char Ch);
String TrimChar(StringView Value, Char Ch);
// Whole repetitions of Pattern removed at the start, the end or both. An empty Pattern removes nothing.
String TrimLeftPattern(StringView Value, StringView Pattern);
String TrimRightPattern(StringView Value, StringView Pattern);
String TrimPattern(StringView Value, StringView Pattern);
// Blanks at both ends, then CR LF pairs at both ends; tabs and lone CR or LF stay.
String TrimBlanksAndLineBreaks(StringView Value);
// Head := the text before the first Separator, Text := what follows it; without a Separator Head is the
// whole text and Text becomes empty.
void SplitAtFirst(String& Text, StringView Separator, String& Head);
// The first Count items joined with CR LF.
String JoinLines(std::span<const String> Items, int32_t Count);

// ---- Names --------------------------------------------------------------------------------------

// Database.Schema.ObjectName.Column with the empty parts left out; without a Database the schema is
// written only when it differs from DefaultSchema. Parts are not quoted.
String BuildQualifiedName(StringView Database, StringView Schema, StringView ObjectName, StringView Column,
                          StringView DefaultSchema);
// Splits at '.' into at most four parts, aligned from the right (Name last). Quotes are not interpreted.
void SplitQualifiedName(StringView Text, String& Database, String& Schema, String& Table, String& Name);

// ---- Miscellaneous ------------------------------------------------------------------------------

// 16 bytes in the braced GUID text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case
// hexadecimal, the bytes in their order.
String GuidText(std::span<const uint8_t, 16> Bytes);
// A new random (version 4) GUID in the text form above.
String NewGuidText();

String CharacterSetName(int32_t CharacterSet);
int32_t CharacterSetCharSize(int32_t CharacterSet);

// At least two bytes and the first two are FF FE (the UTF-16LE byte-order mark).
bool HasUnicodeBOM(std::span<const uint8_t> Data);
// At least two bytes and one of the first two is 0: the usual look of UTF-16 text.
bool LooksLikeUnicodeText(std::span<const uint8_t> Data);

// Breaks lines longer than MaxWidth at the last break character seen on the line, which is replaced by
// LineBreak; a line without a break character stays long unless Force is set.
String WrapText(StringView Text, StringView LineBreak, StringView BreakChars, bool Force, int32_t MaxWidth);

}  // namespace zdb
