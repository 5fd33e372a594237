/*
 * Turns letter-pattern formats into a placeholder string plus component list, then uses both to
 * write and read dates, times and timestamps; it also reads and writes floats, currency and
 * Booleans with user-chosen separators and words. ParseDateFormat and ParseTimeFormat must fill a
 * format before the value routines can use it. Writing goes through FillPlaceholders, while
 * reading moves a ValueReader along the text and the placeholder string side by side. Malformed
 * formats raise an exception, but malformed values make the Parse...Value routines return false.
 */
#include "engine/foundation/zdbstring_datetime.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// ---- Format strings ---------------------------------------------------------------------------------

bool IsDateLetter(Char c) {
  switch (c) {
    case u'd': case u'D': case u'm': case u'M': case u'y': case u'Y':
      return true;
    default:
      return false;
  }
}

bool IsTimeLetter(Char c) {
  switch (c) {
    case u'h': case u'H': case u'm': case u'M': case u's': case u'S':
    case u'z': case u'Z': case u'n': case u'N':
      return true;
    default:
      return false;
  }
}

// ReadAmPm takes the longest run of these letters as the marker, and ParseTimeValue then compares
// that run as a whole with the format's AM and PM texts.
bool IsAmPmLetter(Char c) {
  switch (c) {
    case u'a': case u'A': case u'm': case u'M': case u'p': case u'P':
      return true;
    default:
      return false;
  }
}

// Plain ASCII arithmetic is enough here, because the letters that reach it have passed
// IsDateLetter or IsTimeLetter.
Char UpperAscii(Char c) { return c >= u'a' && c <= u'z' ? static_cast<Char>(c - 32) : c; }

[[noreturn]] void RaiseFormatError(StringView formatText, const char16_t* detail) {
  throw EZDBException(ZDB_ERROR_FORMAT_STRING, SubstituteArgs(ZDB_MSG_FORMAT_STRING, {formatText, detail}));
}

// Splits a format text into runs of letters (the components) and delimiters, building the placeholder
// string. Components beyond `components.size()` raise `tooMany`.
template <size_t N, typename IsLetter>
void ScanFormat(StringView formatText, IsLetter isLetter, const char16_t* tooMany,
                std::array<String, N>& components, String& formatString, bool& containsDelimiters) {
  // The format may have been used before. ParseTimeFormat stops at the first empty component, so
  // entries left from an earlier format would be taken for new ones.
  for (String& c : components) c.clear();
  formatString.clear();
  containsDelimiters = false;
  size_t count = 0;
  String run;
  // Closes the current run: DD, for example, adds %D to the placeholder string and DD to the
  // components. The run must not be empty, as its first letter is read. The count is tested before
  // the write so that the array is not overrun.
  auto store = [&] {
    if (count == N) RaiseFormatError(formatText, tooMany);
    for (Char& c : run) c = UpperAscii(c);
    formatString.push_back(u'%');
    formatString.push_back(run[0]);
    components[count++] = std::move(run);
    // A moved-from string has an unspecified value, so it is cleared before the next run is
    // collected.
    run.clear();
  };
  for (const Char c : formatText) {
    if (isLetter(c)) {
      // A change of letter ends a run even without a delimiter, so yyyymmdd gives YYYY, MM and DD
      // with the placeholder string %Y%M%D. The letters are compared as written, before
      // upper-casing, so a change of case also starts a new component.
      if (!run.empty() && c != run.back()) store();
      run.push_back(c);
    } else {
      if (!run.empty()) store();
      formatString.push_back(c);
      containsDelimiters = true;
    }
  }
  // The last run has no following character to close it.
  if (!run.empty()) store();
}

// ---- Reading values ---------------------------------------------------------------------------------

// Walks a format's placeholder string and a text together. A '%' is a placeholder only when it stands
// before the letter of the next component; any other '%' is an ordinary character of the format.
class ValueReader {
 public:
  // Both arguments are kept as views, so the text and the format string must outlive the reader.
  ValueReader(StringView text, StringView formatString) : FText(text), FFormat(formatString) {}

  // Stops when either side runs out. A text may therefore end before its format, and the parts not
  // reached keep the 0 their caller gave them: 9 read with hh:mm leaves the minute at 0.
  bool Done() const { return FFormatPos >= FFormat.size() || FTextPos >= FText.size(); }

  // Call only while Done() is false, since the current format character is read without a bounds
  // test. With the format string %%D and component DD, the first % is followed by another % and
  // counts as ordinary; the second is the placeholder.
  bool AtPlaceholder(const String& component) const {
    return !component.empty() && FFormat[FFormatPos] == u'%' && FFormatPos + 1 < FFormat.size() &&
           FFormat[FFormatPos + 1] == component[0];
  }

  // Digits for one component: at most maxDigits of them when maxDigits > 0. False when there are none or
  // the number does not fit 32 bits.
  bool ReadNumber(size_t maxDigits, int32_t& value) {
    const size_t start = FTextPos;
    while (FTextPos < FText.size() && FText[FTextPos] >= u'0' && FText[FTextPos] <= u'9' &&
           (maxDigits == 0 || FTextPos - start < maxDigits)) {
      ++FTextPos;
    }
    // Steps over the % and its letter. The text position has moved by the digits taken, which may
    // be a different number.
    FFormatPos += 2;
    // Leading zeros are dropped up to the last digit, so 007 becomes 7 and 00 becomes 0 instead of
    // an empty text.
    StringView digits = FText.substr(start, FTextPos - start);
    while (digits.size() > 1 && digits[0] == u'0') digits.remove_prefix(1);
    int64_t v = 0;
    // The run holds digits alone, so the number cannot be negative and the upper limit is the one
    // range test needed before narrowing.
    if (digits.empty() || !TryTextToLargeInt(digits, v) || v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
  }

  StringView ReadAmPm() {
    const size_t start = FTextPos;
    while (FTextPos < FText.size() && IsAmPmLetter(FText[FTextPos])) ++FTextPos;
    FFormatPos += 2;
    return FText.substr(start, FTextPos - start);
  }

  // An ordinary format character must equal the text's (case counts).
  bool MatchLiteral() {
    // Like AtPlaceholder, this reads both current characters unchecked and relies on Done() being
    // false.
    if (FFormat[FFormatPos] != FText[FTextPos]) return false;
    ++FFormatPos;
    ++FTextPos;
    return true;
  }

 private:
  StringView FText;
  StringView FFormat;
  size_t FFormatPos = 0;
  size_t FTextPos = 0;
};

// ---- Writing values ---------------------------------------------------------------------------------

// Replaces each placeholder of the format string with the text of the first component that has its
// letter, in one pass, so that inserted text is never taken for a placeholder.
template <size_t N, typename ValueOf>
String FillPlaceholders(const String& formatString, const std::array<String, N>& components, ValueOf valueOf) {
  String out;
  out.reserve(formatString.size() + 8);
  for (size_t i = 0; i < formatString.size(); ++i) {
    const Char c = formatString[i];
    if (c == u'%' && i + 1 < formatString.size()) {
      const Char letter = formatString[i + 1];
      const String* component = nullptr;
      // A letter without a component falls through, and its % is copied as ordinary text. That
      // keeps a literal % in the format: %%D for day 5 gives %5.
      for (const String& comp : components) {
        if (!comp.empty() && comp[0] == letter) {
          component = &comp;
          break;
        }
      }
      if (component != nullptr) {
        String value;
        if (valueOf(*component, value)) {
          out += value;
        } else {  // a component of an unusable length replaces nothing
          out.push_back(c);
          out.push_back(letter);
        }
        // Together with the loop's own step this passes both the % and the letter.
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

String Padded(int32_t value, int32_t width) { return PadLeftZeros(IntToText(value), width); }

}  // namespace

// ---- Format strings ---------------------------------------------------------------------------------

void ParseDateFormat(StringView formatText, TZDBDateFormat& format) {
  ScanFormat(formatText, IsDateLetter, u"Too many date components", format.Components, format.FormatString,
             format.ContainsDelimiters);
  // ScanFormat fills the components from the front and leaves the rest empty, so a format with too
  // few of them shows up here as a length of 0.
  for (const String& component : format.Components) {
    const size_t len = component.size();
    if (len == 0) RaiseFormatError(formatText, u"Missing year (y), month (m), or day (d) component");
    switch (component[0]) {
      case u'D':
        if (len > 2) RaiseFormatError(formatText, u"Invalid day (d) component");
        break;
      case u'M':
        if (len > 2) RaiseFormatError(formatText, u"Invalid month (m) component");
        break;
      default:  // Y: two or four letters; three would neither write nor read a year
        if (len != 2 && len != 4) RaiseFormatError(formatText, u"Invalid year (y) component");
        break;
    }
  }
}

// The format is changed before it is checked, so after an exception it may be partly filled and
// must not be used for values.
void ParseTimeFormat(StringView formatText, StringView amText, StringView pmText, TZDBTimeFormat& format) {
  ScanFormat(formatText, IsTimeLetter, u"Too many time components", format.Components, format.FormatString,
             format.ContainsDelimiters);
  format.AM = amText;
  format.PM = pmText;
  if (format.Components[0].empty() || format.Components[1].empty()) {
    RaiseFormatError(formatText, u"Missing hour (h) or minute (m) component");
  }
  for (const String& component : format.Components) {
    const size_t len = component.size();
    // Components are filled without gaps, so the first empty one ends the list. Seconds,
    // milliseconds and the 12-hour marker may be left out.
    if (len == 0) break;
    switch (component[0]) {
      case u'H':
        if (len > 2) RaiseFormatError(formatText, u"Invalid hour (h) component");
        break;
      case u'M':
        if (len > 2) RaiseFormatError(formatText, u"Invalid minute (m) component");
        break;
      case u'S':
        if (len > 2) RaiseFormatError(formatText, u"Invalid second (s) component");
        break;
      case u'Z':
        if (len != 1 && len != 3) RaiseFormatError(formatText, u"Invalid millisecond (z) component");
        break;
      default:  // N
        if (len != 1) RaiseFormatError(formatText, u"Invalid 12-hour (a) component");
        break;
    }
  }
}

// ---- Dates, times and timestamps --------------------------------------------------------------------

String FormatDateValue(int32_t value, const TZDBDateFormat& format) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(value, year, month, day);
  return FillPlaceholders(format.FormatString, format.Components, [&](const String& comp, String& text) {
    const size_t len = comp.size();
    switch (comp[0]) {
      case u'Y':
        if (len == 4) {
          text = IntToText(year);
        } else if (len == 2) {
          // The last two digits of the year: 2005 gives 05.
          text = RightText(IntToText(year), 2);
        } else {
          // ParseDateFormat refuses such lengths. Returning false makes FillPlaceholders put the
          // placeholder itself into the output.
          return false;
        }
        return true;
      case u'M':
        text = len == 2 ? Padded(month, 2) : IntToText(month);
        return true;
      default:
        text = len == 2 ? Padded(day, 2) : IntToText(day);
        return true;
    }
  });
}

String FormatTimeValue(int32_t value, const TZDBTimeFormat& format) {
  int32_t hour = 0, minute = 0, second = 0, msecond = 0;
  DecodeTimeOfDay(value, hour, minute, second, msecond);
  // Must be taken before the hour is changed to its 12-hour form below, where 13 becomes 1 and the
  // half of the day can no longer be told.
  const bool afternoon = hour >= 12;
  bool twelveHour = false;
  for (const String& comp : format.Components) twelveHour = twelveHour || comp == u"N";
  // Midnight and noon both show as 12: 00:30 becomes 12:30 with the AM text, 12:30 stays as it is
  // with the PM text, and 13:05 becomes 1:05 PM.
  if (twelveHour) {
    if (hour == 0) {
      hour = 12;
    } else if (hour > 12) {
      hour -= 12;
    }
  }
  return FillPlaceholders(format.FormatString, format.Components, [&](const String& comp, String& text) {
    const size_t len = comp.size();
    switch (comp[0]) {
      case u'H':
        text = len == 2 ? Padded(hour, 2) : IntToText(hour);
        return true;
      case u'M':
        text = len == 2 ? Padded(minute, 2) : IntToText(minute);
        return true;
      case u'S':
        text = len == 2 ? Padded(second, 2) : IntToText(second);
        return true;
      case u'Z':
        // Milliseconds are written as a count, not as a fraction of a second: 5 gives 005 with zzz
        // and 5 with z.
        text = len == 3 ? Padded(msecond, 3) : IntToText(msecond);
        return true;
      default:
        text = afternoon ? format.PM : format.AM;
        return true;
    }
  });
}

String FormatTimestampValue(const TZDBDateFormat& dateFormat, const TZDBTimeFormat& timeFormat, int64_t value) {
  String out = FormatDateValue(TimestampToDate(value), dateFormat);
  out.push_back(u' ');
  out += FormatTimeValue(TimestampToTime(value), timeFormat);
  return out;
}

bool ParseDateValue(StringView text, const TZDBDateFormat& format, int32_t& value) {
  value = 0;
  int32_t year = 0, month = 0, day = 0;
  ValueReader reader(text, format.FormatString);
  size_t component = 0;
  while (!reader.Done()) {
    if (component < format.Components.size() && reader.AtPlaceholder(format.Components[component])) {
      const String& comp = format.Components[component++];
      int32_t number = 0;
      // With delimiters a number may have any count of digits, so 5 and 05 both read for dd.
      // Without them the component's length is the only boundary: 20240105 with yyyymmdd is cut
      // into 2024, 01 and 05.
      if (!reader.ReadNumber(format.ContainsDelimiters ? 0 : comp.size(), number)) return false;
      if (comp == u"YYYY") {
        year = number;
      } else if (comp == u"YY") {
        // The hundred years that start 50 years before the current year.
        const int32_t start = CurrentYear() - 50;
        // With a current year of 2030 the start is 1980 and the century 1900: 80 gives 1980, while
        // 79 gives 1979, which lies before the start and becomes 2079. The sum is 64-bit because a
        // delimited format lets numbers up to the 32-bit limit through.
        int64_t y = static_cast<int64_t>(start / 100 * 100) + number;
        if (y < start) y += 100;
        year = y > 9999 ? 0 : static_cast<int32_t>(y);  // beyond the calendar: the date fails
      } else if (comp[0] == u'M') {
        month = number;
      } else if (comp[0] == u'D') {
        day = number;
      }
    } else if (!reader.MatchLiteral()) {
      return false;
    }
  }
  return EncodeDayNumber(year, month, day, false, value);
}

bool ParseTimeValue(StringView text, const TZDBTimeFormat& format, int32_t& value) {
  value = 0;
  int32_t hour = 0, minute = 0, second = 0, msecond = 0;
  bool am = false, pm = false;
  ValueReader reader(text, format.FormatString);
  size_t component = 0;
  while (!reader.Done()) {
    if (component < format.Components.size() && reader.AtPlaceholder(format.Components[component])) {
      const String& comp = format.Components[component++];
      if (comp[0] == u'N') {
        const StringView marker = reader.ReadAmPm();
        // Rejected before the comparison, since an empty marker could otherwise equal an empty AM
        // or PM text.
        if (marker.empty()) return false;
        am = TextEqualsIgnoreCase(marker, format.AM);
        // AM is tested first and wins if both texts are the same, so the two flags are never set
        // together.
        pm = !am && TextEqualsIgnoreCase(marker, format.PM);
        if (!am && !pm) return false;
        continue;
      }
      int32_t number = 0;
      if (!reader.ReadNumber(format.ContainsDelimiters ? 0 : comp.size(), number)) return false;
      switch (comp[0]) {
        case u'H': hour = number; break;
        case u'M': minute = number; break;
        case u'S': second = number; break;
        default: msecond = number; break;
      }
    } else if (!reader.MatchLiteral()) {
      return false;
    }
  }
  // The marker acts on the hour whatever their order in the format.
  if (am && hour == 12) hour = 0;
  // 1 PM becomes 13 and 12 PM stays 12, while 12 AM has become 0 above. An hour already past 12 is
  // not raised again.
  if (pm && hour < 12) hour += 12;
  return EncodeTimeOfDay(hour, minute, second, msecond, value);
}

bool ParseTimestampValue(StringView text, const TZDBDateFormat& dateFormat, const TZDBTimeFormat& timeFormat,
                         int64_t& value) {
  value = 0;
  // The first blank separates the two parts, as FormatTimestampValue writes them, so the date part
  // must not contain a blank itself. A date without a blank after it is refused here, unlike in
  // TryTextToTimestamp.
  const size_t blank = text.find(u' ');
  if (blank == StringView::npos) return false;
  int32_t date = 0, time = 0;
  if (!ParseDateValue(text.substr(0, blank), dateFormat, date) ||
      !ParseTimeValue(text.substr(blank + 1), timeFormat, time)) {
    return false;
  }
  // Written after both parts have been read, so a failure leaves 0. Day 2 at 01:00 gives 2 x
  // 86400000 + 3600000 = 176400000.
  value = DateToTimestamp(date) + TimeToTimestampPart(time);
  return true;
}

// ---- Numbers and Booleans ---------------------------------------------------------------------------

namespace {

// The text with every decimalChar replaced by the host's separator, so that a number written either
// way reads.
String WithHostSeparator(StringView text, Char decimalChar, Char host) {
  // With ',' as decimalChar and '.' as the host's separator, 1,5 becomes 1.5 and 1.5 stays
  // unchanged. Grouped digits do not pass: 1,234.5 turns into 1.234.5, which has two separators.
  String out(text);
  if (decimalChar != host) std::replace(out.begin(), out.end(), decimalChar, host);
  return out;
}

}  // namespace

String FormatFloatValue(Char decimalChar, double value) { return FloatToTextWithSeparator(value, decimalChar); }

bool ParseFloatValue(StringView text, Char decimalChar, double& value) {
  value = 0;
  // Must stay ahead of the load of HostFloatDecimalSeparator below, which would otherwise see the
  // value from before this call.
  CaptureDecimalSeparators();
  const String trimmed = TrimBlanksAndLineBreaks(text);
  if (TextEqualsIgnoreCase(trimmed, u"NAN")) {
    // A quiet NaN with the sign bit set, built from its exact bits so that the result does not
    // depend on the library's choice of NaN.
    value = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
    return true;
  }
  if (TextEqualsIgnoreCase(trimmed, u"INF") || TextEqualsIgnoreCase(trimmed, u"+INF")) {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (TextEqualsIgnoreCase(trimmed, u"-INF")) {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  // Read into a local first, so that value keeps its 0 when the text is refused.
  double v = 0;
  const Char host = HostFloatDecimalSeparator.load();
  if (!TryHostTextToDouble(WithHostSeparator(trimmed, decimalChar, host), host, v)) return false;
  value = v;
  return true;
}

String FormatCurrencyValue(Char decimalChar, Currency value) { return CurrToTextWithSeparator(value, decimalChar); }

bool ParseCurrencyValue(StringView text, Char decimalChar, Currency& value) {
  value = Currency{};
  CaptureDecimalSeparators();
  // Currency has a host separator of its own, apart from the one ParseFloatValue loads. The text
  // is not trimmed here, as the host reader accepts blanks at both ends.
  const Char host = HostCurrencyDecimalSeparator.load();
  Currency v;
  if (!TryHostTextToCurr(WithHostSeparator(text, decimalChar, host), host, v)) return false;
  value = v;
  return true;
}

String FormatBooleanValue(bool value, StringView trueText, StringView falseText) {
  return String(value ? trueText : falseText);
}

// The true text is tested first, so it wins if both words are the same. The words are compared
// without trimming. A value of false can mean either the false text or a failure; the return value
// tells them apart.
bool ParseBooleanValue(StringView text, StringView trueText, StringView falseText, bool& value) {
  value = false;
  if (TextEqualsIgnoreCase(text, trueText)) {
    value = true;
    return true;
  }
  return TextEqualsIgnoreCase(text, falseText);
}

}  // namespace zdb
