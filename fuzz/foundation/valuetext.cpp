// The SQL text readers of every type, through a value's SetAsString and through the text functions
// themselves. Whatever is read is written back by the matching writer, and that text must read again
// to the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "fuzz/foundation/fuzz_values.h"

using namespace zdb;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ThroughAValue(fuzzinput::TInput& in) {
  const fuzzvalues::TTypeChoice& type = fuzzvalues::ChooseType(in);
  const int32_t charset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const String text = in.RestText();
  auto value = fuzzvalues::MakeValue(type, charset);
  try {
    value->SetAsString(text);
  } catch (const EZDBException&) {
    return;  // refused with a value error: fine
  }
  const String written = value->GetAsString();
  auto again = fuzzvalues::MakeValue(type, charset);
  again->SetAsString(written);  // what the engine writes must read back
  Check(again->GetAsString() == written);
  // Fifteen significant digits do not carry every double: for those the text is what must be stable.
  if (type.DataType != DataTypeFloat) Check(value->Compare(*again) == 0);
}

void ThroughTheTextFunctions(fuzzinput::TInput& in) {
  const size_t which = in.Choice(8);
  const String text = in.RestText();
  switch (which) {
    case 0: {
      int64_t v = 0;
      if (TryTextToLargeInt(text, v)) {
        int64_t back = 0;
        Check(TryTextToLargeInt(Int64ToText(v), back) && back == v);
      }
      break;
    }
    case 1: {
      double v = 0;
      if (TryTextToFloat(text, v)) {
        const String written = FloatToSQLText(v);
        double back = 0;
        Check(TryTextToFloat(written, back) && FloatToSQLText(back) == written);
      }
      break;
    }
    case 2: {
      Currency v;
      if (TryTextToCurr(text, v)) {
        Currency back;
        Check(TryTextToCurr(CurrToSQLText(4, v), back) && back == v);
      }
      break;
    }
    case 3: {
      int32_t v = 0;
      if (TryTextToDate(text, v)) {
        int32_t back = 0;
        Check(TryTextToDate(DateToText(v), back) && back == v);
      }
      break;
    }
    case 4: {
      int32_t v = 0;
      if (TryTextToTime(text, v)) {
        int32_t back = 0;
        Check(TryTextToTime(TimeToText(v, true), back) && back == v);
      }
      break;
    }
    case 5: {
      int64_t v = 0;
      if (TryTextToTimestamp(text, v)) {
        int64_t back = 0;
        Check(TryTextToTimestamp(TimestampToText(true, v), back) && back == v);
      }
      break;
    }
    case 6: {
      for (const int32_t subType : {IntervalYear, IntervalMonth, IntervalYearToMonth}) {
        int32_t v = 0;
        if (TryTextToYearMonthInterval(text, subType, v)) {
          int32_t back = 0;
          Check(TryTextToYearMonthInterval(YearMonthIntervalToText(v, subType), subType, back) && back == v);
        }
      }
      break;
    }
    default: {
      for (int32_t subType = 8; subType <= 248; subType += 8) {
        if (!IsDayTimeIntervalSubType(subType)) continue;
        int64_t v = 0;
        if (TryTextToDayTimeInterval(text, subType, v)) {
          int64_t back = 0;
          Check(TryTextToDayTimeInterval(DayTimeIntervalToText(subType, v), subType, back) && back == v);
        }
      }
      TZDBBytes bytes;
      TryHexToBytes(text, bytes);
      bool b = false;
      TryTextToBoolean(text, b);
      Char c = 0;
      TryTextToCharCode(text, c);
      break;
    }
  }
}

// Two character values, of either character set and of any text, compare under a collation in both
// directions with opposite results.
void Comparison(fuzzinput::TInput& in) {
  static constexpr size_t kText[] = {0, 1, 2, 8};  // VarChar(10), VarChar(1024), Char(5), CLOB
  const fuzzvalues::TTypeChoice& leftType = fuzzvalues::kTypes[kText[in.Choice(4)]];
  const fuzzvalues::TTypeChoice& rightType = fuzzvalues::kTypes[kText[in.Choice(4)]];
  const int32_t leftCharset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const int32_t rightCharset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const int32_t collation = fuzzvalues::kCollations[in.Choice(std::size(fuzzvalues::kCollations))];
  const String leftText = in.Text(12);
  const String rightText = in.RestText().substr(0, 12);
  auto left = fuzzvalues::MakeValue(leftType, leftCharset);
  auto right = fuzzvalues::MakeValue(rightType, rightCharset);
  try {
    left->SetAsString(leftText);
    right->SetAsString(rightText);
  } catch (const EZDBException&) {
    return;
  }
  const int32_t r = left->Compare(*right, 0, false, collation);
  Check(r >= -1 && r <= 1);
  Check(right->Compare(*left, 0, false, collation) == -r);
  Check(CompareTextCollated(collation, StringView(), rightText) ==
        -CompareTextCollated(collation, rightText, StringView()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const uint8_t mode = in.Byte();
  if ((mode & 1) != 0) {
    ThroughAValue(in);
  } else if ((mode & 2) != 0) {
    Comparison(in);
  } else {
    ThroughTheTextFunctions(in);
  }
  return 0;
}
