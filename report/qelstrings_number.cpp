// Numbers to text, byte sizes, the decimal separator and error texts of the report library.

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/numeric_locale.h"
#include "platform/sysinfo.h"
#include "platform/utf16.h"
#include "report/qelstrings.h"

namespace qel {

namespace {

// Decimal digits of a signed value, built from the right with the absolute value of each remainder so
// that the most negative value converts too.
template <typename T>
AStr Decimal(T Value) {
  // The longest 64-bit results, signed or unsigned, take 20 characters.
  char buffer[24];
  int at = sizeof buffer;
  T v = Value;
  // The body runs once even for 0, which therefore gives "0" and not an empty text.
  do {
    T r = v % 10;
    if constexpr (std::is_signed_v<T>) r = r < 0 ? -r : r;
    buffer[--at] = static_cast<char>('0' + r);
    v /= 10;
  } while (v != 0);
  // The sign is taken from Value, because v has reached 0 by now.
  if (Value < 0) buffer[--at] = '-';
  return AStr(buffer + at, sizeof buffer - at);
}

// Lower-case digits without leading zeros; 0 gives "0". A caller that needs a fixed width has to
// pad the result, as Int64ToHexA does.
AStr Hex32(uint32_t Value) {
  static const char kDigits[] = "0123456789abcdef";
  char buffer[8];
  int at = 8;
  do {
    buffer[--at] = kDigits[Value & 15];
    Value >>= 4;
  } while (Value != 0);
  return AStr(buffer + at, 8 - at);
}

// Copies each char to one wide unit without decoding, which is enough for the ASCII digits and
// signs passed in here.
WStr Widen(std::string_view S) { return WStr(S.begin(), S.end()); }

template <typename C>
bool IsDigitFill(C Fill) {
  return Fill >= '0' && Fill <= '9';
}

template <typename C>
bool IsHexFill(C Fill) {
  const uint32_t f = static_cast<std::make_unsigned_t<C>>(Fill);
  return (f >= '0' && f <= '9') || (f >= 'A' && f <= 'F') || (f >= 'a' && f <= 'f');
}

// A positive width fills on the left, a negative one on the right, and a text already long enough
// comes back whole, never cut. A digit as fill goes behind a minus sign: -42 with width 6 gives
// "-00042" for '0' but "   -42" for a blank.
template <typename C>
std::basic_string<C> Pad(std::basic_string_view<C> S, int32_t Width, C Fill) {
  std::basic_string<C> out(S);
  // Widened before the negation, since the most negative int32_t has no positive counterpart in 32
  // bits.
  const int64_t want = Width < 0 ? -static_cast<int64_t>(Width) : Width;
  if (static_cast<int64_t>(out.size()) >= want) return out;
  const size_t more = static_cast<size_t>(want - static_cast<int64_t>(out.size()));
  if (Width < 0)
    out.append(more, Fill);
  else if (IsDigitFill(Fill) && !out.empty() && out[0] == '-')
    out.insert(1, more, Fill);
  else
    out.insert(0, more, Fill);
  return out;
}

// "$" and the digits, padded with the width counting the digits only.
template <typename C>
std::basic_string<C> HexPad(std::string_view Digits, int32_t Width, C Fill) {
  const std::basic_string<C> digits(Digits.begin(), Digits.end());
  const int64_t want = Width < 0 ? -static_cast<int64_t>(Width) : Width;
  const size_t more = static_cast<int64_t>(digits.size()) >= want ? 0 : static_cast<size_t>(want - static_cast<int64_t>(digits.size()));
  std::basic_string<C> out;
  if (Width < 0) {
    out.push_back('$');
    out += digits;
    out.append(more, Fill);
  } else if (IsHexFill(Fill)) {
    out.push_back('$');
    out.append(more, Fill);
    out += digits;
  } else {
    out.append(more, Fill);
    out.push_back('$');
    out += digits;
  }
  return out;
}

// Accumulates from the left after an optional leading '-', in either base. No character stops the
// loop or reports an error, so validation is up to the caller. "-12" runs through 1 and 12, then
// returns 0 - 12. A null buffer, a length of 0 or a lone "-" gives 0.
template <typename C>
int32_t Digits(bool Hex, const C* Buffer, int32_t Length) {
  if (Buffer == nullptr || Length <= 0) return 0;
  const uint32_t base = Hex ? 16 : 10;
  uint32_t value = 0;  // unsigned, so that an overflow wraps as the processor's arithmetic does
  int32_t i = 0;
  const bool negative = Buffer[0] == '-';
  if (negative) i = 1;
  for (; i < Length; ++i) {
    const uint32_t c = static_cast<std::make_unsigned_t<C>>(Buffer[i]);
    // The test keeps the index inside the table for wide characters; one above 255 adds 0 but
    // still shifts the earlier digits up by one place.
    value = value * base + (c < 256 ? DigitValueTable[c] : 0);
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

}  // namespace

AStr IntToDecA(int32_t Value) { return Decimal(Value); }
WStr IntToDecW(int32_t Value) { return Widen(Decimal(Value)); }
AStr Int64ToDecA(int64_t Value) { return Decimal(Value); }
WStr Int64ToDecW(int64_t Value) { return Widen(Decimal(Value)); }
AStr UIntToHexA(uint32_t Value) { return Hex32(Value); }
WStr UIntToHexW(uint32_t Value) { return Widen(Hex32(Value)); }

AStr Int64ToHexA(uint64_t Value) {
  const uint32_t high = static_cast<uint32_t>(Value >> 32), low = static_cast<uint32_t>(Value);
  if (high == 0) return Hex32(low);
  // The low half needs all its eight digits, or inner zeros would vanish: 0x100000002 is "1"
  // followed by "00000002", not "12".
  return Hex32(high) + Pad<char>(Hex32(low), 8, '0');
}

AStr IntToStrPadA(int32_t Value, int32_t Width, AChar Fill) { return Pad<char>(Decimal(Value), Width, Fill); }
WStr IntToStrPadW(int32_t Value, int32_t Width, WChar Fill) { return Pad<char16_t>(Widen(Decimal(Value)), Width, Fill); }
// int64_t holds the whole uint32_t range, so 4294967295 is not printed as a negative number.
AStr UIntToStrPadA(uint32_t Value, int32_t Width, AChar Fill) { return Pad<char>(Decimal<int64_t>(Value), Width, Fill); }
WStr UIntToStrPadW(uint32_t Value, int32_t Width, WChar Fill) {
  return Pad<char16_t>(Widen(Decimal<int64_t>(Value)), Width, Fill);
}
AStr Int64ToStrPadA(int64_t Value, int32_t Width, AChar Fill) { return Pad<char>(Decimal(Value), Width, Fill); }
WStr Int64ToStrPadW(int64_t Value, int32_t Width, WChar Fill) { return Pad<char16_t>(Widen(Decimal(Value)), Width, Fill); }
// The cast keeps the bit pattern, so -1 gives "$ffffffff" and no minus sign.
AStr IntToHexPadA(int32_t Value, int32_t Width, AChar Fill) { return HexPad(Hex32(static_cast<uint32_t>(Value)), Width, Fill); }
AStr UIntToHexPadA(uint32_t Value, int32_t Width, AChar Fill) { return HexPad(Hex32(Value), Width, Fill); }
WStr IntToHexPadW(int32_t Value, int32_t Width, WChar Fill) { return HexPad(Hex32(static_cast<uint32_t>(Value)), Width, Fill); }
WStr UIntToHexPadW(uint32_t Value, int32_t Width, WChar Fill) { return HexPad(Hex32(Value), Width, Fill); }
AStr Int64ToHexPadA(uint64_t Value, int32_t Width, AChar Fill) { return HexPad(Int64ToHexA(Value), Width, Fill); }
AStr PadToWidthA(std::string_view S, int32_t Width, AChar Fill) { return Pad(S, Width, Fill); }
WStr PadToWidthW(std::u16string_view S, int32_t Width, WChar Fill) { return Pad(S, Width, Fill); }

int32_t DigitsToIntA(bool Hex, const AChar* Buffer, int32_t Length) { return Digits(Hex, Buffer, Length); }
int32_t DigitsToIntW(bool Hex, const WChar* Buffer, int32_t Length) { return Digits(Hex, Buffer, Length); }

WStr ByteSizeToText(int64_t Size) {
  // Works on the magnitude, so the sign is lost in the text. Subtracting in unsigned arithmetic
  // also covers the most negative value.
  const uint64_t size = Size < 0 ? 0 - static_cast<uint64_t>(Size) : static_cast<uint64_t>(Size);
  if (size < 1024) return Widen(Decimal<uint64_t>(size)) + u" Bytes";
  // Hundredths of the unit in whole numbers, truncated and not rounded: 1536 bytes give 1536 * 100
  // / 1024 = 150, shown as 1.50 KB where the separator is a point.
  uint64_t hundredths = 0;
  const char16_t* unit = nullptr;
  if (size < 0x100000) {
    hundredths = size * 100 / 1024;
    unit = u" KB";
  } else if (size < 0x40000000) {
    hundredths = (size / 1024) * 100 / 1024;
    unit = u" MB";
  } else {
    // Dividing before multiplying by 100 keeps the product within 64 bits for the largest sizes.
    hundredths = ((size / 1024) / 1024) * 100 / 1024;
    unit = u" GB";
  }
  WStr digits = Widen(Decimal<uint64_t>(hundredths));
  // Each branch starts at one full unit, so hundredths is at least 100 and there is always a digit
  // before the separator.
  digits.insert(digits.size() - 2, 1, DecimalSeparatorChar());
  return digits + unit;
}

WChar DecimalSeparatorChar() {
  // The host is asked on the first call only; a later change of its setting does not show in this
  // process.
  static const WChar separator = [] {
    const char16_t c = platform::HostDecimalSeparator();
    return c != 0 ? c : u',';
  }();
  return separator;
}

AStr ErrorCodeTextA(uint32_t Code) {
  // The C library names codes it does not know "Unknown error N": those have no message.
  AStr text = platform::SystemErrorText(static_cast<int32_t>(Code));
  // Codes above 0x7FFFFFFF turn negative in the cast and are no system error numbers, so they are
  // shown in hex like those without a message.
  if (Code > 0x7FFFFFFF || text.empty() || text.rfind("Unknown error", 0) == 0)
    return AStr(kErrorCodePrefix) + " $" + Hex32(Code);
  AStr out;
  for (char c : text) {
    // CR LF becomes a single blank, which keeps the message on one line.
    if (c == '\r')
      out.push_back(' ');
    else if (c != '\n')
      out.push_back(c);
  }
  return out;
}

WStr ErrorCodeText(uint32_t Code) { return platform::FromUtf8(ErrorCodeTextA(Code)); }

}  // namespace qel
