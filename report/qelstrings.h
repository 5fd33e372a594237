#pragma once
// The report library's string, number, path and text-encoding helpers. Every bug report formats its
// numbers and splits its texts with these, so their exact output is the report's look: lower-case
// hexadecimal with a "$" prefix, the padding rules below, the byte-size units.
//
// Two string kinds live side by side: 8-bit text (AStr: report text, map-file data, wire formats; one
// byte a character, Windows-1252 where letters matter) and wide text (WStr: UTF-16). A routine with
// the suffix A works on 8-bit text; W or no suffix on wide text. Positions count from 1, lengths in
// characters; a position of kToEnd (0x7FFFFFFF) means "to the end". Nothing here throws: bad input
// gives an empty or partial result.
//
// Case: comparisons and searches that ignore case fold both sides through LowerCaseTable (the
// Windows-1252 lower-case mapping); wide characters above 255 compare unchanged. Upper-casing is a
// separate, smaller rule: a..z and the three umlauts 0xE4, 0xF6, 0xFC only.
//
// Padding (every padded routine): the text is padded to |width| characters with fill, nothing happens
// when it is already that long. A positive width pads on the left, a negative one on the right. On
// the left a digit fill goes behind a leading "-" (-42, width 5, fill '0' gives "-0042"). In the
// hexadecimal forms the width counts the digits only: a hexadecimal-digit fill goes between "$" and
// the digits, any other fill in front of the "$", and a negative width puts the fill behind the
// digits. Code addresses are a width parameter: 8 digits for 32-bit code, 16 for 64-bit code.
//   IntToHexPadA(255, 8, '0')  -> "$000000ff"       IntToHexPadA(255, 3, ' ')  -> " $ff"
//   IntToHexPadA(255, -4, ' ') -> "$ff  "           IntToStrPadA(-42, 5, ' ')  -> "  -42"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

using AStr = std::string;
using WStr = std::u16string;
using AChar = char;
using WChar = char16_t;

inline constexpr int32_t kToEnd = 0x7FFFFFFF;

// A set of 8-bit characters; a wide character above 255 is never a member.
using TCharSet = std::bitset<256>;
TCharSet MakeCharSet(std::string_view Members);
bool InCharSet(const TCharSet& Set, WChar Ch);

// ---- case ----
extern const std::array<uint8_t, 256> LowerCaseTable;
// Digit values: '0'..'9' -> 0..9, 'A'..'F' and 'a'..'f' -> 10..15, every other byte -> 0.
extern const std::array<uint8_t, 256> DigitValueTable;

AChar UpperCharA(AChar Ch);
AStr UpperStrA(std::string_view S);
WStr UpperStrW(std::u16string_view S);
WChar LowerCharW(WChar Ch);
WStr LowerStrW(std::u16string_view S);
bool TextEqualsA(std::string_view A, std::string_view B);
bool TextEqualsW(std::u16string_view A, std::u16string_view B);
// Difference of the first unequal pair of folded characters; length(A) - length(B) when one is a prefix.
int32_t TextCompareW(std::u16string_view A, std::u16string_view B);
bool StartsWithStrA(std::string_view Prefix, std::string_view S);
bool StartsWithStrW(std::u16string_view Prefix, std::u16string_view S);
bool StartsWithTextW(std::u16string_view Prefix, std::u16string_view S);
WStr BoolToSign(bool B);

// ---- trimming, removing, replacing (in place unless a copy is returned) ----
void TrimStrA(AStr& S);
void TrimStrW(WStr& S);
AStr TrimmedStrA(std::string_view S);
WStr TrimmedStrW(std::u16string_view S);
bool KillCharW(WStr& S, WChar Ch);
bool KillCharsW(WStr& S, const TCharSet& Set);
bool KillStrW(WStr& S, std::u16string_view Sub);
// Replaces every occurrence of OldPart, left to right; true when any was replaced. Without Repeat
// inserted text is never scanned again. With Repeat the scan resumes inside the inserted text (at
// its first character when NewPart is not longer than OldPart, at its second otherwise), so a
// replacement that recreates the pattern with the text behind it is replaced again; when NewPart
// itself holds OldPart at or behind that point, repeating could never end, and the call works as
// without Repeat.
bool ReplaceStrA(AStr& S, std::string_view OldPart, std::string_view NewPart, bool Repeat = false);
bool ReplaceStrW(WStr& S, std::u16string_view OldPart, std::u16string_view NewPart, bool Repeat = false);
bool ReplaceTextA(AStr& S, std::string_view OldPart, std::string_view NewPart, bool Repeat = false);
bool ReplaceTextW(WStr& S, std::u16string_view OldPart, std::u16string_view NewPart, bool Repeat = false);
AStr DeletedStrA(std::string_view S, int32_t Index, int32_t Count);
WStr DeletedStrW(std::u16string_view S, int32_t Index, int32_t Count);
void KeepRangeA(AStr& S, int32_t Index, int32_t Count);
void KeepRangeW(WStr& S, int32_t Index, int32_t Count);
WStr TailStr(std::u16string_view S, int32_t Count);
// Trims blanks (0..32) and Delimiter at both ends; a run of blanks and delimiters that holds a
// delimiter becomes one delimiter.
void TidySubStrs(WStr& S, WChar Delimiter);

// ---- searching (1-based results, 0 when nothing is found) ----
// The search core: 0-based Start and End, -1 when nothing is found. A length of 0 means the buffer
// is zero-terminated. Upwards when Start <= End, downwards otherwise.
int32_t SearchBufferA(const AChar* Pattern, int32_t PatternLength, const AChar* Text, int32_t TextLength,
                      int32_t Start, int32_t End, bool IgnoreCase);
int32_t SearchBufferW(const WChar* Pattern, int32_t PatternLength, const WChar* Text, int32_t TextLength,
                      int32_t Start, int32_t End, bool IgnoreCase);
int32_t FindStrA(std::string_view Sub, std::string_view S, int32_t From = 1, int32_t To = kToEnd);
int32_t FindStrW(std::u16string_view Sub, std::u16string_view S, int32_t From = 1, int32_t To = kToEnd);
int32_t FindTextNoCaseA(std::string_view Sub, std::string_view S, int32_t From = 1, int32_t To = kToEnd);
int32_t FindTextNoCase(std::u16string_view Sub, std::u16string_view S, int32_t From = 1, int32_t To = kToEnd);
int32_t FindCharInSetA(const TCharSet& Set, std::string_view S, int32_t From = 1, int32_t To = kToEnd);
int32_t FindCharInSetW(const TCharSet& Set, std::u16string_view S, int32_t From = 1, int32_t To = kToEnd);
int32_t FindCharNotInSet(const TCharSet& Set, std::u16string_view S, int32_t From = 1, int32_t To = kToEnd);
bool ContainsSubStrW(std::u16string_view S, std::u16string_view Item, WChar Delimiter);
bool ContainsSubTextW(std::u16string_view S, std::u16string_view Item, WChar Delimiter);
int32_t CountSubStrsA(std::string_view S, AChar Delimiter);
int32_t CountSubStrsW(std::u16string_view S, WChar Delimiter);
AStr NthSubStrA(std::string_view S, int32_t N, AChar Delimiter);
WStr NthSubStrW(std::u16string_view S, int32_t N, WChar Delimiter);

// ---- numbers to text ----
AStr IntToDecA(int32_t Value);
WStr IntToDecW(int32_t Value);
AStr Int64ToDecA(int64_t Value);
WStr Int64ToDecW(int64_t Value);
AStr UIntToHexA(uint32_t Value);
WStr UIntToHexW(uint32_t Value);
// The high half's digits, then the low half padded to 8 digits (just the low half when the high is 0).
AStr Int64ToHexA(uint64_t Value);
AStr IntToStrPadA(int32_t Value, int32_t Width, AChar Fill);
WStr IntToStrPadW(int32_t Value, int32_t Width, WChar Fill);
AStr UIntToStrPadA(uint32_t Value, int32_t Width, AChar Fill);
WStr UIntToStrPadW(uint32_t Value, int32_t Width, WChar Fill);
AStr Int64ToStrPadA(int64_t Value, int32_t Width, AChar Fill);
WStr Int64ToStrPadW(int64_t Value, int32_t Width, WChar Fill);
AStr IntToHexPadA(int32_t Value, int32_t Width, AChar Fill);
AStr UIntToHexPadA(uint32_t Value, int32_t Width, AChar Fill);
WStr IntToHexPadW(int32_t Value, int32_t Width, WChar Fill);
WStr UIntToHexPadW(uint32_t Value, int32_t Width, WChar Fill);
AStr Int64ToHexPadA(uint64_t Value, int32_t Width, AChar Fill);
AStr PadToWidthA(std::string_view S, int32_t Width, AChar Fill);
WStr PadToWidthW(std::u16string_view S, int32_t Width, WChar Fill);
// Length characters as a number: a leading "-" negates, every other character adds its digit value
// in base 16 (Hex) or 10, unchecked. 0 for a missing buffer.
int32_t DigitsToIntA(bool Hex, const AChar* Buffer, int32_t Length);
int32_t DigitsToIntW(bool Hex, const WChar* Buffer, int32_t Length);

// ---- byte sizes, locale, error texts ----
// "1023 Bytes", "1,50 KB" (with the locale's separator), " MB", " GB"; a negative size shows its
// absolute value.
WStr ByteSizeToText(int64_t Size);
// The locale's decimal separator, read once per process; ',' when the system gives none.
WChar DecimalSeparatorChar();
// The system's text for an error code, carriage returns made blanks and line feeds removed; a code
// the system has no text for gives "Error $<hex>".
WStr ErrorCodeText(uint32_t Code);
AStr ErrorCodeTextA(uint32_t Code);
inline constexpr char kErrorCodePrefix[] = "Error";

// ---- text encodings ----
// UTF-8 to UTF-16; the result ends at the first zero character.
WStr Utf8ToWideStr(std::string_view Bytes);
AStr WideStrToUtf8(std::u16string_view S);
// The library's own codec. Decoding: a byte >= 0x80 followed by a continuation byte starts a
// sequence of two bytes (bit 0x20 of the lead clear) or three (set, with a third continuation byte);
// each becomes one UTF-16 unit, any other byte is copied as the character of the same number. At
// most DstLength - 1 units are written, then a zero; returns the units written with the zero.
int32_t Utf8DecodeBuf(WChar* Dst, int32_t DstLength, const char* Src, int32_t SrcLength);
// Each unit becomes 1, 2 or 3 bytes (surrogates one unit at a time); zero-terminated; a sequence
// that does not fit is left out. Returns the bytes written with the zero.
int32_t Utf8EncodeBuf(char* Dst, int32_t DstLength, const WChar* Src, int32_t SrcLength);
// The low byte of each character of a zero-terminated wide text.
AStr WideLowBytes(const WChar* P);
bool IsIdentifierStr(std::u16string_view S, bool AllowDots);

// ---- paths (both "\" and "/" separate components) ----
WStr FileNameOfPath(std::u16string_view P);
WStr FolderOfPath(std::u16string_view P);
WStr ExtensionOfPath(std::u16string_view P);
// "\\server\share\" of a network path, "c:\" of a drive path, "/" of an absolute native path; any
// other path is returned unchanged.
WStr RootOfPath(std::u16string_view P);

}  // namespace qel
