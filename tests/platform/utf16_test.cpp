/*
 * Checks the conversion between UTF-16 and UTF-8 both ways, including a character that needs a
 * surrogate pair.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::u16string cases[] = {u"", u"abc", u"\u00e9t\u00e9", u"\u20ac 5", u"\U0001F600 x"};
  for (const auto& c : cases) EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(c)), c);
  EXPECT_EQ(platform::ToUtf8(u"\u00e9"), "\xc3\xa9");
  EXPECT_EQ(platform::ToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST(Utf16, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(platform::FromUtf8("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::FromUtf8("\xc3"), u"\uFFFD");        // truncated sequence
  EXPECT_EQ(platform::FromUtf8("\xc0\xaf"), u"\uFFFD");    // overlong '/'
  // A high surrogate without its partner has no UTF-8 form; the three bytes expected are those of
  // U+FFFD.
  EXPECT_EQ(platform::ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
