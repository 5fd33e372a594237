/*
 * Tests the ordered name/content list, the attachment list and the setting texts both are written
 * to and read from. A counting parent stands in for the exception and the settings: changes reach
 * it as a modification inside an update bracket and as a freshly written text. Reading a text in
 * must not write it back, so several tests compare write counts. The last test changes one list
 * from four threads and checks both the items and the written text.
 */
#include "report/qelfields.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qel::WStr;

std::string Utf8(const WStr& s) { return qel::WideStrToUtf8(s); }

// Contents are looked up by name, not by index, so the result relies on names being unique in the
// list.
std::string Items(qel::TIQEFields& f) {
  std::string out;
  for (int32_t i = 0; i < f.GetItemCount(); ++i) {
    if (i > 0) out += ",";
    out += Utf8(f.GetItem(i)) + ":" + Utf8(f.GetContent(f.GetItem(i)));
  }
  return out;
}

class TCountingParent : public qel::IQEFieldsExceptionParent, public qel::IQESettingsTextWriter {
 public:
  void BeginUpdate() override { ++Depth, ++Begins; }
  void EndUpdate() override { --Depth; }
  void SetModified() override {
    ++Modified;
    EXPECT_GT(Depth, 0);  // inside the update bracket
  }
  void WriteSettingText(std::string_view Key, const WStr& Text) override {
    LastKey = std::string(Key);
    LastText = Text;
    ++Writes;
  }
  int Depth = 0, Begins = 0, Modified = 0, Writes = 0;
  std::string LastKey;
  WStr LastText;
};

TEST(QelFields, SetContentRules) {
  qel::TIQEFields f(nullptr, nullptr);
  f.SetContent(u"a", u"1");
  EXPECT_EQ(f.GetItemCount(), 0);  // refuses until it accepts data
  f.AcceptData(true);
  f.SetContent(u"a", u"  1 \r\n");
  f.SetContent(u"b", u"2");
  f.Add(u"c", u"3");
  EXPECT_EQ(Items(f), "a:1,b:2,c:3");
  f.SetContent(u"B", u"2");  // same content, other case: renamed
  EXPECT_EQ(Items(f), "a:1,B:2,c:3");
  EXPECT_EQ(f.FindItem(u"b"), 1);
  f.SetContent(u"a", u" \t\r\n ");  // blanks and line breaks only: deleted
  EXPECT_EQ(Items(f), "B:2,c:3");
  f.SetContent(u"zz", u"");  // nothing to delete
  EXPECT_EQ(f.FindItem(u"zz"), -1);
  EXPECT_EQ(f.GetItem(-1), u"");
  EXPECT_EQ(f.GetItem(5), u"");
  // SetItem renames in place and keeps the content; an index past the end is ignored.
  f.SetItem(0, u"bee");
  f.SetItem(9, u"x");
  EXPECT_EQ(Items(f), "bee:2,c:3");
  f.Delete(u"bee");
  f.Delete(7);
  EXPECT_EQ(Items(f), "c:3");
  std::shared_ptr<qel::IQEFields> copy = f.Clone();
  f.SetContent(u"c", u"changed");
  EXPECT_EQ(Utf8(copy->GetContent(u"C")), "3");
}

TEST(QelFields, AddIndexMovesWithInsertsAndDeletes) {
  qel::TIQEFields f(nullptr, nullptr);
  f.AcceptData(true);
  for (char16_t c = u'a'; c <= u'g'; ++c) f.Add(WStr(1, c), u"x");
  // Items a to g have the indexes 0 to 6. From 5 on, n1 and n2 push f and g back, and the add
  // index ends at 7.
  f.SetAddIndex(5);
  f.Add(u"n1", u"1");
  f.Add(u"n2", u"2");
  EXPECT_EQ(f.GetItem(5), u"n1");
  EXPECT_EQ(f.GetItem(6), u"n2");
  EXPECT_EQ(f.AddIndex(), 7);
  // Removing c, in front of the add index, shifts the items behind it, so the index drops by one
  // to keep its place before f.
  f.Delete(2);
  EXPECT_EQ(f.AddIndex(), 6);
  f.Delete(7);  // behind the add index: it stays
  EXPECT_EQ(f.AddIndex(), 6);
  // Insert of an existing name moves it; the index counts without the old place.
  f.Insert(0, u"n2", u"2");
  EXPECT_EQ(f.GetItem(0), u"n2");
  f.Insert(100, u"last", u"z");
  EXPECT_EQ(f.GetItem(f.GetItemCount() - 1), u"last");
  f.Insert(1, u"empty", u"  ");
  EXPECT_EQ(f.FindItem(u"empty"), -1);
}

TEST(QelFields, ParentsSeeEveryChange) {
  TCountingParent exc, settings;
  qel::TIQEFields f(&exc, &settings);
  f.AcceptData(true);
  f.Add(u"Name", u"Value");
  f.Add(u"Other", u"x");
  EXPECT_EQ(settings.LastKey, "AddFields");
  EXPECT_EQ(Utf8(settings.LastText), "Name=Value|Other=x");
  EXPECT_EQ(exc.Modified, 2);
  EXPECT_EQ(exc.Depth, 0);
  const int writes = settings.Writes;
  f.Add(u"Name", u"Value");  // no change
  EXPECT_EQ(settings.Writes, writes);
  f.Lock();
  EXPECT_EQ(exc.Depth, 1);
  f.Unlock();
  // The list holds plain pointers to its parents; once cut, later changes no longer reach them.
  f.ClearExcParent();
  f.ClearMesParent();
  f.Add(u"late", u"1");
  EXPECT_EQ(settings.Writes, writes);
  EXPECT_EQ(exc.Modified, 2);
}

TEST(QelFields, SettingTextsReadIn) {
  TCountingParent settings;
  // A content ends at a second "=", so "a=1=2" gives 1. "c=" has no content and is dropped, while
  // "=novalue" is kept under an empty name.
  auto f = qel::FieldsFromSettingText(u"a=1=2|b=x|c=|=novalue|d= spaced ", &settings);
  EXPECT_EQ(Items(*f), "a:1,b:x,:novalue,d:spaced");
  EXPECT_EQ(settings.Writes, 0);  // reading in does not write back
  f->Add(u"e", u"with|bar=eq");
  EXPECT_EQ(Utf8(settings.LastText), "a=1|b=x|=novalue|d=spaced|e=with|bar=eq");
  // A content holding "|" or "=" does not survive the write-back and reading in again.
  auto again = qel::FieldsFromSettingText(settings.LastText, nullptr);
  EXPECT_EQ(Utf8(again->GetContent(u"e")), "with");
  EXPECT_EQ(Utf8(again->GetContent(u"bar")), "eq");
}

TEST(QelAttachments, DefaultsAndWriteBack) {
  TCountingParent settings;
  qel::TIQEAttachments a(&settings);
  a.Add(u"");  // ignored
  EXPECT_EQ(a.GetItemCount(), 0);
  a.Add(u"/var/log/report.log");
  // The missing name to send as is taken from behind the last slash or backslash, and the field
  // name is that name without its extension.
  a.Add(u"C:\\data\\noext", u"", u"data.zip");
  a.Add(u"x.txt", u"shown.dat", u"", u"Field");
  // The preset value shows whether a failing GetItem leaves its output arguments alone.
  WStr file, sendAs, zip, field = u"untouched";
  EXPECT_FALSE(a.GetItem(-1, file, sendAs, zip, field));
  EXPECT_FALSE(a.GetItem(3, file, sendAs, zip, field));
  EXPECT_EQ(field, u"untouched");
  ASSERT_TRUE(a.GetItem(0, file, sendAs, zip, field));
  EXPECT_EQ(sendAs, u"report.log");
  EXPECT_EQ(field, u"report");
  ASSERT_TRUE(a.GetItem(1, file, sendAs, zip, field));
  EXPECT_EQ(sendAs, u"noext");
  EXPECT_EQ(field, u"noext");
  EXPECT_EQ(zip, u"data.zip");
  EXPECT_EQ(Utf8(settings.LastText),
            "/var/log/report.log>report.log>>report|C:\\data\\noext>noext>data.zip>noext|x.txt>shown.dat>>Field");
  std::shared_ptr<qel::IQEAttachments> copy = a.Clone();
  EXPECT_TRUE(a.Delete(u"X.TXT"));
  EXPECT_FALSE(a.Delete(u"x.txt"));
  EXPECT_EQ(copy->GetItemCount(), 3);
  a.Clear();
  EXPECT_EQ(Utf8(settings.LastText), "");
  const int writes = settings.Writes;
  a.Clear();  // already empty: no change
  EXPECT_EQ(settings.Writes, writes);

  auto read = qel::AttachmentsFromSettingText(u"a.txt>b.txt>z.zip>F|c.log", &settings);
  EXPECT_EQ(settings.Writes, writes);
  ASSERT_TRUE(read->GetItem(1, file, sendAs, zip, field));
  EXPECT_EQ(sendAs, u"c.log");
  EXPECT_EQ(field, u"c");
  EXPECT_EQ(qel::NewAttachments()->GetItemCount(), 0);
}

TEST(QelFields, ThreadsAddingAtOnceLoseNothing) {
  TCountingParent settings;
  qel::TIQEFields f(nullptr, &settings);
  f.AcceptData(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 100; ++i) {
        const WStr name = qel::IntToDecW(t * 1000 + i);
        f.Add(name, u"v");
        // i % 3 == 0 holds for 34 of the 100 values, 0 to 99, so 66 items stay per thread. Names
        // cannot collide: thread 3 uses 3000 to 3099.
        if (i % 3 == 0) f.Delete(name);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(f.GetItemCount(), 4 * 66);
  // The last text written must match the final list, so changes have to be written in the order
  // they were made. The parent has no lock of its own and relies on the list calling it from one
  // thread at a time.
  EXPECT_EQ(settings.LastText, f.SettingText());
}

}  // namespace
