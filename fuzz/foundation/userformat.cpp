// User formats: date and time format strings with their AM/PM texts, dates, times and timestamps read
// with them, and numbers and Booleans read with a chosen decimal character and words. A value that
// reads, written in the same format, must read back to itself where the format keeps everything the
// value has; the number texts must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_datetime.h"
#include "fuzz/platform/fuzz_input.h"

using namespace zdb;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasComponent(const TZDBDateFormat& format, StringView component) {
  for (const String& c : format.Components) {
    if (c == component) return true;
  }
  return false;
}

// Delimiters that are digits would be read as part of a component.
bool DelimitersAreNoDigits(StringView formatText) {
  for (const Char c : formatText) {
    if (c >= u'0' && c <= u'9') return false;
  }
  return true;
}

void Dates(fuzzinput::TInput& in) {
  const String formatText = in.Text(16);
  const String text = in.RestText();
  TZDBDateFormat format;
  try {
    ParseDateFormat(formatText, format);
  } catch (const EZDBException&) {
    return;
  }
  int32_t value = 0;
  if (!ParseDateValue(text, format, value)) return;
  const String written = FormatDateValue(value, format);
  int32_t back = 0;
  const bool fullYear = HasComponent(format, u"YYYY") && format.ContainsDelimiters &&
                        DelimitersAreNoDigits(formatText);
  if (fullYear) Check(ParseDateValue(written, format, back) && back == value);
}

void Times(fuzzinput::TInput& in) {
  const String formatText = in.Text(16);
  const String am = in.Text(4);
  const String pm = in.Text(4);
  const String text = in.RestText();
  TZDBTimeFormat format;
  try {
    ParseTimeFormat(formatText, am, pm, format);
  } catch (const EZDBException&) {
    return;
  }
  int32_t value = 0;
  ParseTimeValue(text, format, value);
  int64_t stamp = 0;
  TZDBDateFormat dateFormat;
  ParseDateFormat(u"yyyy-mm-dd", dateFormat);
  ParseTimestampValue(text, dateFormat, format, stamp);
  FormatTimeValue(value, format);
  FormatTimestampValue(dateFormat, format, stamp);
}

void Numbers(fuzzinput::TInput& in) {
  const Char decimalChar = static_cast<Char>(in.Word());
  const String text = in.RestText();
  // A decimal character that the number texts themselves use (a digit, a sign, the exponent, the
  // letters of NAN and INF, a blank) cannot separate anything: nothing to check for it.
  const bool usable = decimalChar > 0x7F || std::u16string_view(u"0123456789+-eEnNaAiIfF \r\n").find(decimalChar) ==
                                               std::u16string_view::npos;
  double d = 0;
  if (usable && ParseFloatValue(text, decimalChar, d)) {
    const String written = FormatFloatValue(decimalChar, d);
    double back = 0;
    Check(ParseFloatValue(written, decimalChar, back));
    Check(FormatFloatValue(decimalChar, back) == written);
  }
  Currency c;
  if (usable && ParseCurrencyValue(text, decimalChar, c)) {
    Currency back;
    Check(ParseCurrencyValue(FormatCurrencyValue(decimalChar, c), decimalChar, back) && back == c);
  }
  bool b = false;
  ParseBooleanValue(text, u"Yes", u"No", b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  switch (in.Choice(3)) {
    case 0: Dates(in); break;
    case 1: Times(in); break;
    default: Numbers(in); break;
  }
  return 0;
}
