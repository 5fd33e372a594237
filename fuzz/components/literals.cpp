// The SQL literal readers an application hands its own text to, and the string list's line reader.
// A reader may refuse text only with EConvertError; what it accepts is written back by the matching
// writer, and that text must read again (to the same value where the type holds it exactly).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbstartup.h"
#include "fuzz/platform/fuzz_input.h"

using namespace zdb;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Literal(size_t Which, uint8_t SubType, const String& Text) {
  switch (Which) {
    case 0: {
      const TDateTime v = SQLStrToDate(Text);
      Check(SQLStrToDate(DateToSQLStr(v)) == v);
      break;
    }
    case 1: SQLStrToTime(TimeToSQLStr(SQLStrToTime(Text), (SubType & 1) != 0)); break;
    case 2: SQLStrToDateTime(DateTimeToSQLStr(SQLStrToDateTime(Text), (SubType & 1) != 0)); break;
    case 3: {
      const auto type = static_cast<TZDBYearMonthIntervalType>(SubType % 4);
      const int32_t v = SQLStrToYearMonthInterval(Text, type);
      Check(SQLStrToYearMonthInterval(YearMonthIntervalToSQLStr(v, type), type) == v);
      break;
    }
    case 4: {
      const auto type = static_cast<TZDBDayTimeIntervalType>(SubType % 16);
      const int64_t v = SQLStrToDayTimeInterval(Text, type);
      Check(SQLStrToDayTimeInterval(DayTimeIntervalToSQLStr(v, type), type) == v);
      break;
    }
    case 5: {
      const bool v = SQLStrToBoolean(Text);
      Check(SQLStrToBoolean(BooleanToSQLStr(v)) == v);
      break;
    }
    case 6: SQLStrToFloat(FloatToSQLStr(SQLStrToFloat(Text))); break;
    case 7: {
      const Currency v = SQLStrToCurr(Text);
      Check(SQLStrToCurr(CurrToSQLStr(v, SubType % 5)) == v);
      break;
    }
    default: {
      const TZDBBytes v = SQLStrToBinary(Text);
      Check(SQLStrToBinary(BinaryToSQLStr(v)) == v);
      break;
    }
  }
}

// Lines split at CR LF, CR or LF; the text the list writes splits again into the same lines.
void Lines(const String& Text) {
  TStrings list;
  list.SetText(Text);
  TStrings again;
  again.SetText(list.GetText());
  Check(again.GetItems() == list.GetItems());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const size_t which = in.Choice(10);
  const uint8_t subType = in.Byte();
  const String text = in.RestText();
  if (which == 9) {
    Lines(text);
    return 0;
  }
  try {
    Literal(which, subType, text);
  } catch (const EConvertError&) {
    // refused as not valid: fine
  }
  return 0;
}
