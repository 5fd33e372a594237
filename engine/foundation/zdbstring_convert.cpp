#include "engine/foundation/zdbstring_convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

// ---- Host separators and view helpers --------------------------------------------------------------

// The host forms follow the host's settings as they are now.
Char HostFloatSeparator() {
  CaptureDecimalSeparators();
  return HostFloatDecimalSeparator.load();
}

Char HostCurrencySeparator() {
  CaptureDecimalSeparators();
  return HostCurrencyDecimalSeparator.load();
}

// View forms of the engine's StripLeadingZeros and SplitAtFirst, for the parsers that run once per value.
StringView StripLeadingZerosView(StringView s) {
  while (s.size() > 1 && s.front() == u'0') s.remove_prefix(1);
  return s;
}

StringView SplitAtFirstView(StringView& text, Char separator) {
  const size_t pos = text.find(separator);
  StringView head = text.substr(0, pos);
  text = pos == StringView::npos ? StringView() : text.substr(pos + 1);
  return head;
}

// ---- Small text helpers -----------------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789ABCDEF";

String Widen(const char* first, const char* last) {
  String out(static_cast<size_t>(last - first), u'\0');
  for (size_t i = 0; first + i < last; ++i) out[i] = static_cast<Char>(static_cast<unsigned char>(first[i]));
  return out;
}

// Writes the decimal digits of an unsigned value ending at `end`; returns the first character.
char* WriteDigitsBackward(uint64_t v, char* end) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

void AppendInt(String& out, int64_t value) {
  char buf[24];
  char* end = buf + sizeof(buf);
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* p = WriteDigitsBackward(mag, end);
  if (value < 0) *--p = '-';
  for (; p < end; ++p) out.push_back(static_cast<Char>(*p));
}

// The decimal text of a value padded with zeros in front to `width` (never cut), as PadLeftZeros does.
void AppendPadded(String& out, int64_t value, size_t width) {
  char buf[24];
  char* end = buf + sizeof(buf);
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* p = WriteDigitsBackward(mag, end);
  if (value < 0) *--p = '-';
  const size_t len = static_cast<size_t>(end - p);
  if (len < width) out.append(width - len, u'0');
  for (; p < end; ++p) out.push_back(static_cast<Char>(*p));
}

// A short text (a date, a time, a timestamp) assembled on the stack and copied into its String once.
struct ShortText {
  Char data[64];
  size_t len = 0;

  void Push(Char c) { data[len++] = c; }
  void Append(const char16_t* text) {
    while (*text != 0) data[len++] = *text++;
  }
  // The decimal text of a value padded with zeros in front to `width`, as PadLeftZeros does.
  void Padded(int64_t value, size_t width) {
    char buf[24];
    char* end = buf + sizeof(buf);
    const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* p = WriteDigitsBackward(mag, end);
    if (value < 0) *--p = '-';
    for (size_t k = static_cast<size_t>(end - p); k < width; ++k) data[len++] = u'0';
    for (; p < end; ++p) data[len++] = static_cast<Char>(*p);
  }
  String Str() const { return String(data, len); }
};

// The shared trimming, skipped for the usual text that has nothing to trim.
StringView TrimForParsing(StringView text, String& holder) {
  const size_t n = text.size();
  const bool needed = n > 0 && (text[0] == u' ' || text[n - 1] == u' ' ||
                                (n >= 2 && ((text[0] == u'\r' && text[1] == u'\n') ||
                                            (text[n - 2] == u'\r' && text[n - 1] == u'\n'))));
  if (!needed) return text;
  holder = TrimBlanksAndLineBreaks(text);
  return holder;
}

bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

int HexValue(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The host library's conversion errors.
constexpr char16_t kInvalidInteger[] = u"'%s' is not a valid integer value";
constexpr char16_t kInvalidFloat[] = u"'%s' is not a valid floating point value";

[[noreturn]] void RaiseInvalidInteger(StringView text) {
  throw EZDBRuntimeError(SubstituteArgs(kInvalidInteger, {text}));
}

[[noreturn]] void RaiseInvalidFloat(StringView text) {
  throw EZDBRuntimeError(SubstituteArgs(kInvalidFloat, {text}));
}

// The host's integer syntax: blanks, a sign, '$' or '0x' for hexadecimal, digits. Decimal values must fit
// `maxMagnitude` (with one more for a negative value); hexadecimal ones fit `bits` and wrap.
bool ParseHostInteger(StringView text, int bits, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  bool hex = false;
  if (i < text.size() && text[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t acc = 0;
  if (hex) {
    const uint64_t limit = bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
    for (; i < text.size(); ++i) {
      const int d = HexValue(text[i]);
      if (d < 0 || acc > (limit >> 4)) return false;
      acc = acc << 4 | static_cast<uint64_t>(d);
    }
    const int64_t wrapped = bits == 64 ? static_cast<int64_t>(acc) : static_cast<int32_t>(static_cast<uint32_t>(acc));
    value = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(wrapped)) : wrapped;
    if (bits == 32) value = static_cast<int32_t>(value);
    return true;
  }
  const uint64_t maxPositive = bits == 64 ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                          : static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  const uint64_t limit = negative ? maxPositive + 1 : maxPositive;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    const uint64_t d = text[i] - u'0';
    if (acc > (limit - d) / 10) return false;
    acc = acc * 10 + d;
  }
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

// ---- Decimal number texts ---------------------------------------------------------------------------
//
// Decimal (Currency) texts are scanned into their digits and scaled exactly; floating-point texts go to
// std::from_chars. The strict SQL forms and the host's looser forms (blanks around the number, a '+'
// sign) share the code. The separator is always given explicitly, so nothing here reads the locale.

struct NumberText {
  bool negative = false;
  std::string digits;  // the mantissa's digits without separator, as written
  int32_t pointPos = 0;  // digits before the separator
  int64_t exponent = 0;
};

bool ScanNumber(StringView text, Char separator, bool hostSyntax, bool allowExponent, NumberText& out) {
  size_t i = 0;
  const size_t n = text.size();
  if (hostSyntax) {
    while (i < n && text[i] == u' ') ++i;
  }
  if (i < n && (text[i] == u'-' || (hostSyntax && text[i] == u'+'))) out.negative = text[i++] == u'-';
  out.digits.clear();
  while (i < n && IsDigit(text[i])) out.digits.push_back(static_cast<char>(text[i++]));
  out.pointPos = static_cast<int32_t>(out.digits.size());
  if (i < n && text[i] == separator) {
    ++i;
    while (i < n && IsDigit(text[i])) out.digits.push_back(static_cast<char>(text[i++]));
  }
  if (out.digits.empty()) return false;
  out.exponent = 0;
  if (allowExponent && i < n && (text[i] == u'E' || text[i] == u'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) expNegative = text[i++] == u'-';
    if (i >= n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) {
      // Beyond any double's reach; keep accumulating without overflow.
      if (out.exponent < 100000) out.exponent = out.exponent * 10 + (text[i] - u'0');
      ++i;
    }
    if (expNegative) out.exponent = -out.exponent;
  }
  if (hostSyntax) {
    while (i < n && text[i] == u' ') ++i;
  }
  return i == n;
}

// Position of the first significant digit of a plain number text relative to its decimal point, with
// the exponent applied: the value is about 10^magnitude. Used only to tell an underflow from an overflow.
int64_t DecimalMagnitude(std::string_view ascii) {
  int64_t pointPos = -1, first = -1, digits = 0, exponent = 0;
  size_t i = 0;
  for (; i < ascii.size() && ascii[i] != 'e'; ++i) {
    const char c = ascii[i];
    if (c == '.') {
      pointPos = digits;
    } else if (c >= '0' && c <= '9') {
      if (first < 0 && c != '0') first = digits;
      ++digits;
    }
  }
  if (pointPos < 0) pointPos = digits;
  if (i < ascii.size()) {
    bool negative = false;
    ++i;
    if (i < ascii.size() && (ascii[i] == '-' || ascii[i] == '+')) negative = ascii[i++] == '-';
    for (; i < ascii.size(); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (ascii[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (first < 0) return std::numeric_limits<int64_t>::min();  // all zeros
  return pointPos - first + exponent;
}

// Whether a number text beyond the double range is no larger in magnitude than 1.79769313486232E308, the
// text of the largest double in the general format (which rounds up to 15 significant digits).
bool AtMostLargestWrittenDouble(std::string_view ascii) {
  static constexpr std::string_view kLargest = "179769313486232";  // x 10^(309 - 15)
  if (DecimalMagnitude(ascii) != 309) return false;
  std::string digits;
  for (const char c : ascii) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Same magnitude: compare the significant digits as decimal fractions.
  const size_t n = std::max(digits.size(), kLargest.size());
  digits.resize(n, '0');
  std::string largest(kLargest);
  largest.resize(n, '0');
  return digits <= largest;
}

// Reads a number text whose decimal separator is `separator`. Characters are copied to ASCII for
// std::from_chars, which neither reads the locale nor accepts anything but
// [-]digits[.digits][(e|E)[sign]digits] with at least one mantissa digit. With hostSyntax, blanks around
// the number and a leading '+' are accepted as well.
bool ReadDouble(StringView text, Char separator, bool hostSyntax, double& value) {
  if (hostSyntax) {
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == u'+') {
      text.remove_prefix(1);
      if (!text.empty() && text.front() == u'-') return false;
    }
  }
  char stackBuf[64];
  std::string heapBuf;
  char* buf = stackBuf;
  if (text.size() > sizeof(stackBuf)) {
    heapBuf.resize(text.size());
    buf = heapBuf.data();
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    if (c == separator) {
      buf[i] = '.';
    } else if (IsDigit(c) || c == u'-' || c == u'+') {
      buf[i] = static_cast<char>(c);
    } else if (c == u'e' || c == u'E') {
      buf[i] = 'e';
    } else {
      return false;  // also a '.' when the separator is another character
    }
  }
  const std::string_view ascii(buf, text.size());
  double result = 0;
  const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
  if (ptr != ascii.data() + ascii.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Below the smallest subnormal the value is 0. Above the largest double it is refused, except for
    // the texts that the largest doubles are written as with 15 significant digits: those read as the
    // nearest finite double, so that whatever the engine writes reads back.
    if (DecimalMagnitude(ascii) > 0) {
      if (!AtMostLargestWrittenDouble(ascii)) return false;
      result = ascii[0] == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
      value = result;
      return true;
    }
    result = ascii[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  value = result;
  return true;
}

// The number scaled by 10000 and rounded half to even, as the host's currency conversion does.
bool NumberToCurrency(const NumberText& num, int64_t& raw) {
  // Position of the decimal point after scaling by 10^4.
  const int64_t point = static_cast<int64_t>(num.pointPos) + num.exponent + 4;
  const size_t first = num.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    raw = 0;
    return true;
  }
  if (point - static_cast<int64_t>(first) > 20) return false;  // at least 10^20 x 10^-4: far out of range
  // Integer part: digits[0 .. point), zeros beyond the written digits.
  unsigned __int128 acc = 0;
  for (int64_t k = 0; k < point; ++k) {
    const int d = k < static_cast<int64_t>(num.digits.size()) ? num.digits[static_cast<size_t>(k)] - '0' : 0;
    acc = acc * 10 + static_cast<unsigned>(d);
  }
  // Rounding: the first dropped digit and whether anything non-zero follows it.
  int dropped = 0;
  bool sticky = false;
  for (int64_t k = point < 0 ? 0 : point; k < static_cast<int64_t>(num.digits.size()); ++k) {
    const int d = num.digits[static_cast<size_t>(k)] - '0';
    if (k == point) {
      dropped = d;
    } else if (d != 0) {
      sticky = true;
    }
  }
  if (point < 0) {  // every digit lies below the first dropped position
    dropped = 0;
    sticky = true;
  }
  if (dropped > 5 || (dropped == 5 && (sticky || (acc & 1) != 0))) ++acc;
  const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (num.negative ? 1 : 0);
  if (acc > limit) return false;
  raw = num.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(acc)) : static_cast<int64_t>(acc);
  return true;
}

// ---- Floating-point formatting ----------------------------------------------------------------------

// Writes the general format (15 significant digits) into buf; returns the end. buf holds at least 32.
char* FormatGeneral(double value, char separator, char* buf) {
  char* out = buf;
  if (std::isnan(value)) return std::strcpy(out, "NAN") + 3;
  if (std::isinf(value)) return value > 0 ? std::strcpy(out, "INF") + 3 : std::strcpy(out, "-INF") + 4;
  if (value == 0) {  // negative zero too
    *out++ = '0';
    return out;
  }
  // The exact binary value correctly rounded to 15 significant digits (a carry may raise the exponent:
  // 999999999999999.9 gives 1.00000000000000e+15); trailing zeros are dropped below.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific, 14);
  char digits[20];
  int nDigits = 0;
  int exp10 = 0;
  auto parse = [&](const char* first, const char* last) {
    nDigits = 0;
    const char* p = first;
    if (*p == '-') ++p;
    for (; p < last && *p != 'e'; ++p) {
      if (*p != '.' && nDigits < 20) digits[nDigits++] = *p;
    }
    ++p;  // 'e'
    const bool neg = *p == '-';
    ++p;
    int e = 0;
    for (; p < last; ++p) e = e * 10 + (*p - '0');
    exp10 = neg ? -e : e;
  };
  parse(sci, res.ptr);
  while (nDigits > 1 && digits[nDigits - 1] == '0') --nDigits;

  if (value < 0) *out++ = '-';
  const int e = exp10 + 1;  // digits read as 0.d1d2d3... x 10^e
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      *out++ = '0';
      *out++ = separator;
      for (int k = 0; k < -e; ++k) *out++ = '0';
      std::memcpy(out, digits, static_cast<size_t>(nDigits));
      out += nDigits;
    } else {
      for (int k = 0; k < e; ++k) *out++ = k < nDigits ? digits[k] : '0';
      if (nDigits > e) {
        *out++ = separator;
        std::memcpy(out, digits + e, static_cast<size_t>(nDigits - e));
        out += nDigits - e;
      }
    }
    return out;
  }
  *out++ = digits[0];
  if (nDigits > 1) {
    *out++ = separator;
    std::memcpy(out, digits + 1, static_cast<size_t>(nDigits - 1));
    out += nDigits - 1;
  }
  *out++ = 'E';
  int x = e - 1;
  if (x < 0) {
    *out++ = '-';
    x = -x;
  }
  char tmp[8];
  char* t = WriteDigitsBackward(static_cast<uint64_t>(x), tmp + sizeof(tmp));
  while (t < tmp + sizeof(tmp)) *out++ = *t++;
  return out;
}

String CurrencyText(Currency value, Char separator) {
  const int64_t raw = value.Raw;
  const uint64_t mag = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  String out;
  if (raw < 0) out.push_back(u'-');
  AppendInt(out, static_cast<int64_t>(mag / 10000));
  uint32_t frac = static_cast<uint32_t>(mag % 10000);
  if (frac != 0) {
    char fd[4];
    for (int k = 3; k >= 0; --k) {
      fd[k] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 4;
    while (fd[len - 1] == '0') --len;
    out.push_back(separator);
    for (int k = 0; k < len; ++k) out.push_back(static_cast<Char>(fd[k]));
  }
  return out;
}

// ---- Interval helpers -------------------------------------------------------------------------------

// The fields of a day-time interval's text, from the most significant down.
struct DayTimeField {
  int32_t bit;
  int64_t TZDBDayTimeParts::*part;
  Char separatorBefore;  // written before the field when it is not the leading one
  size_t width;          // zero padding when not the leading field
};

constexpr DayTimeField kDayTimeFields[] = {
    {128, &TZDBDayTimeParts::Days, u'\0', 0},
    {64, &TZDBDayTimeParts::Hours, u' ', 0},  // hours after days are not padded
    {32, &TZDBDayTimeParts::Minutes, u':', 2},
    {16, &TZDBDayTimeParts::Seconds, u':', 2},
    {8, &TZDBDayTimeParts::MSeconds, u'.', 3},
};

}  // namespace

// ---- Whole numbers ----------------------------------------------------------------------------------

String Int64ToText(int64_t value) {
  char buf[24];
  char* end = buf + sizeof(buf);
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* p = WriteDigitsBackward(mag, end);
  if (value < 0) *--p = '-';
  return Widen(p, end);
}

String IntToText(int32_t value) { return Int64ToText(value); }

String ByteToHex(uint8_t value) {
  return String{static_cast<Char>(kHexDigits[value >> 4]), static_cast<Char>(kHexDigits[value & 15])};
}

String IntToHex8(int32_t value) {
  String out(8, u'0');
  uint32_t v = static_cast<uint32_t>(value);
  for (int k = 7; k >= 0; --k) {
    out[static_cast<size_t>(k)] = static_cast<Char>(kHexDigits[v & 15]);
    v >>= 4;
  }
  return out;
}

int32_t TextToInt(StringView text) {
  int64_t value = 0;
  if (!ParseHostInteger(text, 32, value)) RaiseInvalidInteger(text);
  return static_cast<int32_t>(value);
}

int64_t TextToInt64(StringView text) {
  int64_t value = 0;
  if (!ParseHostInteger(text, 64, value)) RaiseInvalidInteger(text);
  return value;
}

bool TryTextToLargeInt(StringView text, int64_t& value) {
  value = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  const size_t start = negative ? 1 : 0;
  const size_t n = text.size();
  if (start >= n) return false;
  uint64_t acc = 0;
  // Up to 18 digits cannot overflow; only longer texts need the careful loop.
  const size_t fast = n - start <= 18 ? n : start + 18;
  size_t i = start;
  for (; i < fast; ++i) {
    const unsigned d = static_cast<unsigned>(text[i]) - u'0';
    if (d > 9) return false;
    acc = acc * 10 + d;
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  for (; i < n; ++i) {
    const unsigned d = static_cast<unsigned>(text[i]) - u'0';
    if (d > 9 || acc > (limit - d) / 10) return false;
    acc = acc * 10 + d;
  }
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

bool IsIntegerText(StringView text, bool allowNegative) {
  int64_t v = 0;
  if (!TryTextToLargeInt(text, v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  return allowNegative || v >= 0;
}

bool IsLargeIntText(StringView text) {
  int64_t v = 0;
  return TryTextToLargeInt(text, v);
}

// ---- Floating-point and Decimal ---------------------------------------------------------------------

String FloatToTextWithSeparator(double value, Char decimalChar) {
  // The separator goes in as a marker byte and is widened afterwards, so any UTF-16 character works.
  char buf[40];
  char* end = FormatGeneral(value, '.', buf);
  String out = Widen(buf, end);
  if (decimalChar != u'.') {
    for (Char& c : out) {
      if (c == u'.') c = decimalChar;
    }
  }
  return out;
}

String FloatToText(double value) { return FloatToTextWithSeparator(value, HostFloatSeparator()); }

String FloatToSQLText(double value) {
  char buf[40];
  char* end = FormatGeneral(value, '.', buf);
  return Widen(buf, end);
}

bool TryTextToFloat(StringView text, double& value) {
  if (text.empty()) return false;
  size_t i = text[0] == u'-' ? 1 : 0;
  bool seenPoint = false;
  bool seenExponent = false;
  bool seenExponentSign = false;
  for (; i < text.size(); ++i) {
    const Char c = text[i];
    if (IsDigit(c)) continue;
    if (c == u'.' && !seenPoint) {
      seenPoint = true;
    } else if ((c == u'E' || c == u'e') && !seenExponent) {
      seenExponent = true;
    } else if ((c == u'+' || c == u'-') && seenExponent && !seenExponentSign) {
      seenExponentSign = true;
    } else {
      return false;
    }
  }
  return ReadDouble(text, u'.', false, value);
}

bool IsFloatText(StringView text) {
  double v = 0;
  return TryTextToFloat(text, v);
}

String CurrToText(Currency value) { return CurrencyText(value, HostCurrencySeparator()); }

String CurrToTextWithSeparator(Currency value, Char separator) { return CurrencyText(value, separator); }

String CurrToSQLText(int32_t scale, Currency value) {
  String text = CurrencyText(value, u'.');
  if (scale > 0) text = PadDecimalPlaces(text, scale, u".");
  return text;
}

bool TryTextToCurr(StringView text, Currency& value) {
  value = Currency{};
  if (text.empty()) return false;
  bool seenPoint = false;
  for (size_t i = text[0] == u'-' ? 1 : 0; i < text.size(); ++i) {
    if (IsDigit(text[i])) continue;
    if (text[i] == u'.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    return false;
  }
  NumberText num;
  int64_t raw = 0;
  if (!ScanNumber(text, u'.', false, false, num) || !NumberToCurrency(num, raw)) return false;
  value = Currency::FromRaw(raw);
  return true;
}

bool TryHostTextToDouble(StringView text, Char separator, double& value) {
  return ReadDouble(text, separator, true, value);
}

bool TryHostTextToCurr(StringView text, Char separator, Currency& value) {
  NumberText num;
  int64_t raw = 0;
  if (!ScanNumber(text, separator, true, true, num) || !NumberToCurrency(num, raw)) return false;
  value = Currency::FromRaw(raw);
  return true;
}

double TextToDouble(StringView text) {
  double value = 0;
  if (!TryHostTextToDouble(text, HostFloatSeparator(), value)) RaiseInvalidFloat(text);
  return value;
}

Currency TextToCurr(StringView text) {
  Currency value;
  if (!TryHostTextToCurr(text, HostCurrencySeparator(), value)) RaiseInvalidFloat(text);
  return value;
}

String FormatByteSize(int64_t value) {
  static constexpr struct {
    int64_t divisor;
    const char16_t* unit;
  } kUnits[] = {{1024, u"KB"}, {1048576, u"MB"}, {1073741824, u"GB"}, {1099511627776, u"TB"}};
  if (value < 1024) return Int64ToText(value) + u"B";
  size_t k = 0;
  while (k + 1 < std::size(kUnits) && value >= kUnits[k + 1].divisor) ++k;
  // The quotient as a Decimal (four places, rounded half to even as the host's conversion does), then
  // rounded half away from zero to two places.
  const __int128 scaled = static_cast<__int128>(value) * 10000;
  const int64_t divisor = kUnits[k].divisor;
  int64_t raw = static_cast<int64_t>(scaled / divisor);
  const int64_t rem = static_cast<int64_t>(scaled % divisor);
  if (rem * 2 > divisor || (rem * 2 == divisor && (raw & 1) != 0)) ++raw;
  return CurrToText(RoundCurrencyTo(2, Currency::FromRaw(raw))) + kUnits[k].unit;
}

// ---- Byte strings, Booleans and character codes -----------------------------------------------------

String BytesToHex(const TZDBBytes& value) {
  String out(value.size() * 2, u'0');
  for (size_t i = 0; i < value.size(); ++i) {
    out[2 * i] = static_cast<Char>(kHexDigits[value[i] >> 4]);
    out[2 * i + 1] = static_cast<Char>(kHexDigits[value[i] & 15]);
  }
  return out;
}

bool TryHexToBytes(StringView text, TZDBBytes& value) {
  value.clear();
  if (text.size() % 2 != 0) return false;
  TZDBBytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  value = std::move(bytes);
  return true;
}

String BooleanToText(bool value) { return value ? u"TRUE" : u"FALSE"; }

bool TryTextToBoolean(StringView text, bool& value) {
  if (TextEqualsIgnoreCase(text, u"TRUE")) {
    value = true;
    return true;
  }
  if (TextEqualsIgnoreCase(text, u"FALSE")) {
    value = false;
    return true;
  }
  return false;
}

bool IsCharCodeText(StringView text) {
  if (!text.empty() && text[0] == u'#') text.remove_prefix(1);
  int64_t v = 0;
  return TryTextToLargeInt(text, v) && v >= 0 && v <= 65535;
}

bool TryTextToCharCode(StringView text, Char& value) {
  value = 0;
  if (text.empty() || text[0] != u'#') return false;
  int64_t v = 0;
  if (!TryTextToLargeInt(text.substr(1), v)) return false;
  value = static_cast<Char>(v & 0xFFFF);
  return true;
}

// ---- Dates, times and timestamps --------------------------------------------------------------------

namespace {

void WriteDate(ShortText& out, int32_t value) {
  int32_t y = 0, m = 0, d = 0;
  DecodeDayNumber(value, y, m, d);
  out.Padded(y, 4);
  out.Push(u'-');
  out.Padded(m, 2);
  out.Push(u'-');
  out.Padded(d, 2);
}

}  // namespace

String DateToText(int32_t value) {
  ShortText out;
  WriteDate(out, value);
  return out.Str();
}

namespace {

// One part of a date, time or interval text: leading zeros removed, then a 32-bit whole number
// (IsIntegerText).
bool PartToInt(StringView part, bool allowNegative, int32_t& value) {
  part = StripLeadingZerosView(part);
  int64_t v = 0;
  if (!TryTextToLargeInt(part, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max() || (!allowNegative && v < 0)) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

void WriteTime(ShortText& out, int32_t value, bool use24Hour) {
  int32_t h = 0, m = 0, s = 0, ms = 0;
  DecodeTimeOfDay(value, h, m, s, ms);
  bool pm = false;
  if (!use24Hour) {
    pm = h >= 12;
    if (h == 0) {
      h = 12;
    } else if (h > 12) {
      h -= 12;
    }
  }
  out.Padded(h, 2);
  out.Push(u':');
  out.Padded(m, 2);
  if (s != 0 || ms != 0) {
    out.Push(u':');
    out.Padded(s, 2);
  }
  if (ms != 0) {
    out.Push(u'.');
    out.Padded(ms, 3);
  }
  if (!use24Hour) out.Append(pm ? u" PM" : u" AM");
}

}  // namespace

bool TryTextToDate(StringView text, int32_t& value) {
  value = 0;
  String holder;
  StringView rest = TrimForParsing(text, holder);
  const StringView yearText = SplitAtFirstView(rest, u'-');
  const StringView monthText = SplitAtFirstView(rest, u'-');
  int32_t y = 0, m = 0, d = 0;
  if (!PartToInt(yearText, true, y) || !PartToInt(monthText, true, m) || !PartToInt(rest, true, d)) return false;
  return EncodeDayNumber(y, m, d, false, value);
}

bool IsDateText(StringView text) {
  int32_t v = 0;
  return TryTextToDate(text, v);
}

String TimeToText(int32_t value, bool use24Hour) {
  ShortText out;
  WriteTime(out, value, use24Hour);
  return out.Str();
}

bool TryTextToTime(StringView text, int32_t& value) {
  value = 0;
  String holder;
  StringView rest = TrimForParsing(text, holder);
  const StringView hourText = SplitAtFirstView(rest, u':');
  StringView minuteText, secondText, msText, suffix;
  if (rest.find(u':') == StringView::npos) {
    suffix = rest;
    minuteText = SplitAtFirstView(suffix, u' ');
  } else {
    minuteText = SplitAtFirstView(rest, u':');
    if (rest.find(u'.') == StringView::npos) {
      suffix = rest;
      secondText = SplitAtFirstView(suffix, u' ');
    } else {
      secondText = SplitAtFirstView(rest, u'.');
      suffix = rest;
      msText = SplitAtFirstView(suffix, u' ');
    }
  }
  bool am = false, pm = false;
  if (!suffix.empty()) {
    am = TextEqualsIgnoreCase(suffix, u"AM");
    pm = !am && TextEqualsIgnoreCase(suffix, u"PM");
    if (!am && !pm) return false;
  }
  // The hour and the minute are required; the seconds and milliseconds may be left empty.
  if (hourText.empty() || minuteText.empty()) return false;
  int32_t h = 0, m = 0, s = 0, ms = 0;
  if (!PartToInt(hourText, true, h) || !PartToInt(minuteText, true, m)) return false;
  if (!secondText.empty() && !PartToInt(secondText, true, s)) return false;
  if (!msText.empty() && !PartToInt(msText, true, ms)) return false;
  if (am && h == 12) h = 0;
  // A negative hour stays negative and fails, instead of becoming a morning hour by the PM shift.
  if (pm && h != 12 && h >= 0 && h <= 23) h += 12;
  return EncodeTimeOfDay(h, m, s, ms, value);
}

bool IsTimeText(StringView text) {
  int32_t v = 0;
  return TryTextToTime(text, v);
}

String TimestampToText(bool use24Hour, int64_t value) {
  ShortText out;
  WriteDate(out, TimestampToDate(value));
  out.Push(u' ');
  WriteTime(out, TimestampToTime(value), use24Hour);
  return out.Str();
}

bool TryTextToTimestamp(StringView text, int64_t& value) {
  value = 0;
  String holder;
  StringView rest = TrimForParsing(text, holder);
  const StringView dateText = SplitAtFirstView(rest, u' ');
  int32_t date = 0, time = 0;
  if (dateText.empty() || !TryTextToDate(dateText, date)) return false;
  if (!rest.empty() && !TryTextToTime(rest, time)) return false;
  value = DateToTimestamp(date) + TimeToTimestampPart(time);
  return true;
}

bool IsTimestampText(StringView text) {
  int64_t v = 0;
  return TryTextToTimestamp(text, v);
}

// ---- Intervals --------------------------------------------------------------------------------------

String YearMonthIntervalToText(int32_t value, int32_t subType) {
  if (!IsYearMonthIntervalSubType(subType)) return String();
  int32_t years = 0, months = 0;
  DecodeYearMonthInterval(value, subType, years, months);
  String out;
  switch (subType) {
    case IntervalMonth:
      AppendInt(out, months);
      break;
    case IntervalYear:
      AppendInt(out, years);
      break;
    default:
      if (years == 0 && months < 0) out.push_back(u'-');  // -0-05 keeps its sign
      AppendInt(out, years);
      out.push_back(u'-');
      AppendPadded(out, months < 0 ? -months : months, 2);
      break;
  }
  return out;
}

bool TryTextToYearMonthInterval(StringView text, int32_t subType, int32_t& value) {
  value = 0;
  String holder;
  StringView rest = TrimForParsing(text, holder);
  int32_t years = 0, months = 0;
  switch (subType) {
    case IntervalMonth:
      if (!PartToInt(rest, true, months)) return false;
      break;
    case IntervalYear:
      if (!PartToInt(rest, true, years)) return false;
      break;
    case IntervalYearToMonth: {
      const bool negative = !rest.empty() && rest[0] == u'-';
      if (negative) rest.remove_prefix(1);
      const StringView yearText = SplitAtFirstView(rest, u'-');
      String signedYears = negative ? String(u"-") : String();
      signedYears += yearText;
      if (!PartToInt(signedYears, true, years) || !PartToInt(rest, false, months)) return false;
      if (negative) months = -months;  // also for -0-05
      break;
    }
    default:
      return false;
  }
  // A count of months that does not fit the 32-bit value is refused rather than wrapped.
  const int64_t total = static_cast<int64_t>(years) * 12 + months;
  if (total < std::numeric_limits<int32_t>::min() || total > std::numeric_limits<int32_t>::max()) return false;
  value = EncodeYearMonthInterval(years, months);
  return true;
}

bool IsYearMonthIntervalText(StringView text, int32_t subType) {
  int32_t v = 0;
  return TryTextToYearMonthInterval(text, subType, v);
}

String DayTimeIntervalToText(int32_t subType, int64_t value) {
  if (!IsDayTimeIntervalSubType(subType)) return String();
  const TZDBDayTimeParts parts = DecodeDayTimeInterval(value, subType);
  // Decoding drops the fields below the qualifier (toward zero); what is left shares one sign, which the
  // leading field shows even when it is 0.
  bool negative = false;
  for (const DayTimeField& f : kDayTimeFields) negative = negative || parts.*f.part < 0;
  ShortText out;
  bool leading = true;
  for (const DayTimeField& f : kDayTimeFields) {
    if ((subType & f.bit) == 0) continue;
    const int64_t field = parts.*f.part;
    if (leading) {
      if (field == 0 && negative) out.Push(u'-');
      out.Padded(field, 0);
      leading = false;
    } else {
      out.Push(f.separatorBefore);
      out.Padded(field < 0 ? -field : field, f.width);
    }
  }
  return out.Str();
}

bool TryTextToDayTimeInterval(StringView text, int32_t subType, int64_t& value) {
  value = 0;
  if (!IsDayTimeIntervalSubType(subType)) return false;
  String holder;
  StringView rest = TrimForParsing(text, holder);
  const DayTimeField* fields[5];
  size_t count = 0;
  for (const DayTimeField& f : kDayTimeFields) {
    if ((subType & f.bit) != 0) fields[count++] = &f;
  }
  // The separator that ends a field is the one written before the next. The leading part carries the
  // sign, also as -0, and the further parts follow it.
  TZDBDayTimeParts parts;
  bool negative = false;
  for (size_t k = 0; k < count; ++k) {
    const StringView part = k + 1 < count ? SplitAtFirstView(rest, fields[k + 1]->separatorBefore) : rest;
    int32_t v = 0;
    if (k == 0) {
      negative = !part.empty() && part[0] == u'-';
      if (!PartToInt(part, true, v)) return false;
    } else {
      if (!PartToInt(part, false, v)) return false;
      if (negative) v = -v;
    }
    parts.*fields[k]->part = v;
  }
  value = EncodeDayTimeInterval(parts);
  return true;
}

bool IsDayTimeIntervalText(StringView text, int32_t subType) {
  int64_t v = 0;
  return TryTextToDayTimeInterval(text, subType, v);
}

}  // namespace zdb
