// The SQL text forms must come out the same whatever the process locale; the host forms follow it.
// The conversions run once in the "C" locale and once more with a numeric locale whose decimal separator
// is ',' (an installed one, or one compiled into a temporary folder for the test), active both as the
// thread's C locale and as the global C++ locale.

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_datetime.h"
#include "engine/foundation/zdbtypes.h"
#include "foundation_test_util.h"

namespace zdb {
namespace {

// Made once per program: compiling a locale takes a moment. It lives until the program ends.
locale_t CommaLocale() {
  static const locale_t comma = testutil::NewCommaLocale(LC_ALL_MASK);
  return comma;
}

struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Every SQL text form, both ways, flattened into lines that can be compared as a whole.
std::vector<std::string> SqlForms() {
  std::vector<std::string> out;
  auto add = [&](const String& s) { out.push_back(ToUtf8(s)); };
  for (double v : {1.5, -0.25, 1e-5, 1.5e20, 1.0 / 3, 123456.789, 0.0001, 1e15, -2.5e-300}) {
    add(FloatToSQLText(v));
    add(FormatFloatValue(u'.', v));
  }
  for (int64_t raw : {125000LL, -1LL, 120000LL, 922337203685477LL}) {
    add(CurrToSQLText(0, Currency::FromRaw(raw)));
    add(CurrToSQLText(2, Currency::FromRaw(raw)));
    add(FormatCurrencyValue(u'.', Currency::FromRaw(raw)));
  }
  for (const char16_t* text : {u"1.5", u"-1.5E-3", u"1,5", u"1e400", u".5", u"12.34567"}) {
    double d = 0;
    Currency c;
    const bool okFloat = TryTextToFloat(text, d);
    const bool okCurr = TryTextToCurr(text, c);
    add(String(text) + u" float " + (okFloat ? FloatToSQLText(d) : u"fail") + u" curr " +
        (okCurr ? CurrToSQLText(4, c) : u"fail"));
  }
  add(DateToText(736318));
  add(TimeToText(47107009, true));
  add(TimestampToText(false, 736318LL * 86400000 + 47107009));
  add(YearMonthIntervalToText(-14, 6));
  add(DayTimeIntervalToText(248, 93784005));
  add(DayTimeIntervalToText(96, -1800000));
  add(DataTypeDeclaration(9, 0, 0, 2));
  add(IntToText(-1234567));
  add(Int64ToText(9000000000LL));
  return out;
}

class CommaLocaleTest : public testing::Test {
 protected:
  void SetUp() override {
    FComma = CommaLocale();
    FPreviousGlobal = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    if (FComma != nullptr) FPreviousThread = uselocale(FComma);
  }
  void TearDown() override {
    if (FComma != nullptr) uselocale(FPreviousThread);
    std::locale::global(FPreviousGlobal);
  }

  locale_t FComma = nullptr;
  locale_t FPreviousThread = nullptr;
  std::locale FPreviousGlobal;
};

TEST(LocaleIndependence, BaselineInTheCLocale) {
  const std::vector<std::string> forms = SqlForms();
  EXPECT_EQ(forms[0], "1.5");
  EXPECT_EQ(ToUtf8(FloatToText(1.5)), "1.5");
  EXPECT_EQ(ToUtf8(FormatByteSize(1000000)), "976.56KB");
}

TEST_F(CommaLocaleTest, SqlFormsAreTheSameUnderADecimalComma) {
  // Taken in the C locale first, with the fixture's locale set aside for the moment.
  if (FComma != nullptr) uselocale(FPreviousThread);
  std::locale::global(std::locale::classic());
  const std::vector<std::string> expected = SqlForms();
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  if (FComma != nullptr) uselocale(FComma);

  const std::vector<std::string> actual = SqlForms();
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
}

TEST_F(CommaLocaleTest, HostFormsFollowTheHostSeparator) {
  if (FComma == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the C library itself writes a comma now

  EXPECT_EQ(FloatToText(1.5), u"1,5");
  EXPECT_EQ(FloatToSQLText(1.5), u"1.5");
  EXPECT_EQ(CurrToText(Currency::FromRaw(125000)), u"12,5");
  EXPECT_EQ(CurrToSQLText(2, Currency::FromRaw(125000)), u"12.50");
  EXPECT_EQ(FormatByteSize(1000000), u"976,56KB");
  EXPECT_EQ(TextToDouble(u"1,5"), 1.5);
  EXPECT_EQ(TextToCurr(u"1,5"), Currency::FromRaw(15000));
  double d = 0;
  EXPECT_TRUE(TryTextToFloat(u"1.5", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(TryTextToFloat(u"1,5", d));
  EXPECT_TRUE(ParseFloatValue(u"1,5", u',', d));
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(FormatFloatValue(u',', 2.5), u"2,5");
  // The user formats read their own character and the host's: here '.' as chosen and ',' as host.
  for (const char16_t* text : {u"1.5", u"1,5"}) {
    d = 0;
    EXPECT_TRUE(ParseFloatValue(text, u'.', d)) << ToUtf8(text);
    EXPECT_EQ(d, 1.5);
    Currency c;
    EXPECT_TRUE(ParseCurrencyValue(text, u'.', c)) << ToUtf8(text);
    EXPECT_EQ(c, Currency::FromRaw(15000));
  }
}

}  // namespace
}  // namespace zdb
