/*
 * Pins down how the string list behaves: its quoted comma text, lookup, name and value splitting,
 * change notifications, copying and binary stream form. Tests fill a list through Add and mostly
 * compare its whole content through ItemsOf, so order and count are checked along with the text.
 * CountingList overrides the Changed hook to make notifications countable. The stream tests rewind
 * with SetPosition(0) between writing and Load, since both move the same position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstring.h"

namespace zdb {
namespace {

std::vector<String> ItemsOf(const TZDBStringsList& list) { return list.GetStrings(); }

// Counts the change notifications a descendant receives.
class CountingList : public TZDBStringsList {
 public:
  int changes = 0;

 protected:
  void Changed() override { ++changes; }
};

// Quoting every item keeps a list holding one empty item, written as "", apart from an empty list,
// written as nothing. Inner quotes are doubled.
TEST(TZDBStringsList, CommaTextAlwaysQuotes) {
  TZDBStringsList list;
  EXPECT_EQ(list.GetCommaText(), u"");
  list.Add(u"one");
  list.Add(u"say \"hi\"");
  list.Add(u"three");
  EXPECT_EQ(list.GetCommaText(), u"\"one\",\"say \"\"hi\"\"\",\"three\"");
}

// Only a comma or a closing quote ends an item: the blank in c d stays, and in "q"x,y the item x
// begins right after the quote. A leading comma yields an empty item, a trailing one yields
// nothing, and an unclosed quote takes the rest, commas included.
TEST(TZDBStringsList, CommaTextIsRead) {
  const struct {
    const char16_t* text;
    std::vector<String> items;
  } cases[] = {
      {u"a,\"x,y\",z", {u"a", u"x,y", u"z"}},
      {u"", {}},
      {u"\"\"", {u""}},
      {u",a", {u"", u"a"}},
      {u"a,", {u"a"}},
      {u"\"a \"\"b\"\"\",c d", {u"a \"b\"", u"c d"}},
      {u"\"unterminated, still here", {u"unterminated, still here"}},
      {u"\"q\"x,y", {u"q", u"x", u"y"}},
  };
  for (const auto& c : cases) {
    TZDBStringsList list;
    // Shows that reading replaces the content; without it the empty text case would pass even if
    // nothing were cleared.
    list.Add(u"previous");
    list.SetCommaText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << ToUtf8(c.text);
  }
}

TEST(TZDBStringsList, CommaTextRoundTripsAnyItems) {
  const std::vector<String> items = {u"", u"plain", u"with, comma", u"\"", u"\"\"", u"a\"\"\"b",
                                     u"  blanks  ", u"line\r\nbreak", u"\u00C4\u4E2D"};
  TZDBStringsList list;
  for (const String& item : items) list.Add(item);
  TZDBStringsList copy;
  copy.SetCommaText(list.GetCommaText());
  EXPECT_EQ(ItemsOf(copy), items);
}

// Remove finds its item by the same equality as IndexOf, so BETA takes out the entry stored with
// two trailing blanks; the second call finds none and returns false.
TEST(TZDBStringsList, EqualityIgnoresCaseAndTrailingBlanks) {
  TZDBStringsList list;
  for (const char16_t* s : {u"Alpha", u"beta  ", u"\u00E4rger", u"gamma"}) list.Add(s);
  EXPECT_EQ(list.IndexOf(u"ALPHA"), 0);
  EXPECT_EQ(list.IndexOf(u"Beta"), 1);
  EXPECT_EQ(list.IndexOf(u"\u00C4RGER"), 2);  // Latin-1 letters fold too
  EXPECT_EQ(list.IndexOf(u" gamma"), -1);       // leading blanks count
  EXPECT_EQ(list.IndexOf(u"delta"), -1);
  EXPECT_TRUE(list.Remove(u"BETA"));
  EXPECT_FALSE(list.Remove(u"beta"));
  EXPECT_EQ(ItemsOf(list), (std::vector<String>{u"Alpha", u"\u00E4rger", u"gamma"}));
  list.Delete(0);
  EXPECT_EQ(ItemsOf(list), (std::vector<String>{u"\u00E4rger", u"gamma"}));
  EXPECT_EQ(list.GetText(), u"\u00E4rger\r\ngamma");
}

// The first '=' splits name from value, later ones belong to the value. An empty name is therefore
// ambiguous: the item has no '=' or begins with it.
TEST(TZDBStringsList, NamesValuesAndQuoting) {
  TZDBStringsList list;
  list.Add(u"Table=Customers=Old");
  list.Add(u"NoValue");
  list.Add(u"=x");
  EXPECT_EQ(list.GetName(0), u"Table");
  EXPECT_EQ(list.GetValue(0), u"Customers=Old");
  EXPECT_EQ(list.GetName(1), u"");
  EXPECT_EQ(list.GetValue(1), u"");
  EXPECT_EQ(list.GetName(2), u"");
  EXPECT_EQ(list.GetValue(2), u"x");

  // QuoteItem quotes on demand, for a blank, comma, tab or quote; unlike in the comma text, an
  // empty item stays bare.
  EXPECT_EQ(list.QuoteItem(u"plain"), u"plain");
  EXPECT_EQ(list.QuoteItem(u"a b"), u"\"a b\"");
  EXPECT_EQ(list.QuoteItem(u"a,b"), u"\"a,b\"");
  EXPECT_EQ(list.QuoteItem(u"tab\t"), u"\"tab\t\"");
  EXPECT_EQ(list.QuoteItem(u"say \"x\""), u"\"say \"\"x\"\"\"");
  EXPECT_EQ(list.QuoteItem(u""), u"");
}

TEST(TZDBStringsList, ChangeNotifications) {
  CountingList list;
  list.Add(u"a");
  list.Add(u"b");
  EXPECT_EQ(list.changes, 2);
  list.Delete(0);
  EXPECT_EQ(list.changes, 3);
  list.Remove(u"missing");
  EXPECT_EQ(list.changes, 3);
  list.SetCommaText(u"x,y");  // the clearing is silent, each Add is not
  EXPECT_EQ(list.changes, 5);
  list.Clear();
  EXPECT_EQ(list.changes, 6);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(TZDBStringsList, AssignAndCopies) {
  TZDBStringsList source;
  for (int i = 0; i < 20; ++i) source.Add(u"item" + FromUtf8(std::to_string(i)));
  EXPECT_EQ(source.GetCapacity(), 32);  // blocks of 16

  TZDBStringsList copy;
  copy.Add(u"old");
  copy.Assign(source);
  EXPECT_EQ(ItemsOf(copy), ItemsOf(source));
  EXPECT_GE(copy.GetCapacity(), source.GetCapacity());

  copy.Assign(copy);  // assigning a list to itself keeps it
  EXPECT_EQ(ItemsOf(copy), ItemsOf(source));

  std::vector<std::string> host{"stale"};
  TZDBStringsList wide;
  wide.Add(u"na\u00EFve");
  wide.Add(u"\u4E2D\u6587");
  wide.AssignTo(host);
  EXPECT_EQ(host, (std::vector<std::string>{"na\xC3\xAFve", "\xE4\xB8\xAD\xE6\x96\x87"}));
  TZDBStringsList back;
  back.Assign(host);
  EXPECT_EQ(ItemsOf(back), ItemsOf(wide));
  std::vector<String> hostWide{u"stale"};
  back.AssignTo(hostWide);
  EXPECT_EQ(hostWide, ItemsOf(wide));
}

std::vector<uint8_t> BytesOf(const TZDBMemoryStream& stream) {
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

TEST(TZDBStringsList, StreamFormAndRoundTrip) {
  TZDBStringsList list;
  list.Add(u"ab");
  list.Add(u"");
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  list.Save(stream);
  // Count 2, then each item as its length in characters and its text, with integers as four bytes,
  // lowest first: 4 + (4 + 4) + (4 + 0) = 16 bytes.
  EXPECT_EQ(BytesOf(stream), (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0, 0, 0}));

  TZDBStringsList wide;
  for (const char16_t* s : {u"na\u00EFve", u"", u"\u4E2D\u6587 text", u"a,\"b\""}) wide.Add(s);
  TZDBMemoryStream unicode(TZDBMemoryStream::CharacterSetUnicode);
  wide.Save(unicode);
  unicode.SetPosition(0);
  CountingList loaded;
  loaded.Add(u"replaced");
  // Drops the count from the Add above, so that the 0 below proves Load replaces items without
  // notifying.
  loaded.changes = 0;
  loaded.Load(unicode);
  EXPECT_EQ(ItemsOf(loaded), ItemsOf(wide));
  EXPECT_EQ(loaded.changes, 0);
  EXPECT_EQ(unicode.GetPosition(), unicode.GetSize());

  // An ANSI stream holds one byte per character.
  TZDBStringsList plain;
  plain.Add(u"abc");
  TZDBMemoryStream ansi(TZDBMemoryStream::CharacterSetAnsi);
  plain.Save(ansi);
  EXPECT_EQ(BytesOf(ansi), (std::vector<uint8_t>{1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  ansi.SetPosition(0);
  TZDBStringsList back;
  back.Load(ansi);
  EXPECT_EQ(ItemsOf(back), ItemsOf(plain));
}

// The stored count is an upper limit: 1000000000 ends after the one string present, a negative
// count reads nothing, and 0 leaves the string unread. The previous item goes in every case.
TEST(TZDBStringsList, LoadOfADamagedCountTakesOnlyWhatIsThere) {
  const struct {
    int32_t count;
    size_t items;
  } cases[] = {{1000000000, 1}, {-5, 0}, {0, 0}, {1, 1}};
  for (const auto& c : cases) {
    TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
    stream.WriteInteger(c.count);
    stream.WriteString(u"only");
    stream.SetPosition(0);
    TZDBStringsList list;
    list.Add(u"previous");
    list.Load(stream);
    EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.items)) << c.count;
    if (c.items == 1) {
      EXPECT_EQ(list.GetStrings(0), u"only");
    }
  }
}

}  // namespace
}  // namespace zdb
