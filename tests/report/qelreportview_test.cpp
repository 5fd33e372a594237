/*
 * These tests turn bug report text into tables and tabs, from single functions up to a running
 * view. The formatter tests pass literal text to FormatWith and read the resulting TReportTable
 * through CellsOf and CaptionsOf, so they compare captions and trimmed cells rather than raw item
 * strings. The tab tests build TReportSnapshot values and check which tab names and texts come out
 * of them. The view tests put a TReportView on a form with a headless backend, hand it a report
 * with UpdateException and switch tabs by simulated user input. After changing sections they call
 * CheckTabs before looking at the tabs again.
 */
#include "report/qelreportview.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/forms/forms.h"
#include "platform/forms/headless.h"
#include "report/qelexception.h"

namespace {

using namespace qel;
using Cells = std::vector<std::vector<WStr>>;

// The table as a list view shows it: one row of trimmed cells per item.
Cells CellsOf(const TReportTable& Table) {
  Cells rows;
  // Columns and Separator come from the same table as the item, so a row is split by the rules its
  // own formatter chose.
  for (const TItem& item : Table.Items) rows.push_back(ItemCells(item, Table.Columns, Table.Separator));
  return rows;
}

std::vector<WStr> CaptionsOf(const TReportTable& Table) {
  std::vector<WStr> captions;
  for (const TColumn& c : Table.Columns) captions.push_back(c.caption);
  return captions;
}

WStr Lines(std::initializer_list<const char16_t*> Lines) {
  WStr text;
  for (const char16_t* line : Lines) {
    // The pointer comparison covers an empty first line. In {u"", u"a"} the text is still empty
    // when the second line comes, but its pointer differs from the first, so the break is added
    // and the result is u"\r\na".
    if (!text.empty() || line != *Lines.begin()) text += u"\r\n";
    text += line;
  }
  return text;
}

// The rows pin an order of precedence. Both texts that begin with ">>" win over the tab, so an
// internal error on tab 5 named modules still gets CallStack. Tab 1 means CallStack unless its
// name is memory dump, and hardware ends up with Automatic.
TEST(ReportFormatters, TheSectionDecidesTheFormatter) {
  const struct {
    const char16_t* text;
    int32_t tab;
    const char16_t* name;
    TFormatter expected;
  } cases[] = {
      {u">> will be calculated soon", 0, u"", TFormatter::Automatic},
      {u">> internal error", 5, u"modules", TFormatter::CallStack},
      {u"a\tb", 0, u"", TFormatter::Header},
      {u"x", 1, u"memory dump", TFormatter::Dump},
      {u"x", 1, u"", TFormatter::CallStack},
      {u"x", 2, u"modules", TFormatter::Modules},
      {u"x", 3, u"cpu registers", TFormatter::Registers},
      {u"x", 4, u"stack dump", TFormatter::Dump},
      {u"x", 5, u"processes", TFormatter::Processes},
      {u"x", 6, u"disassembling", TFormatter::Disassembly},
      {u"x", 7, u"hardware", TFormatter::Automatic},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseFormatter(c.text, c.tab, c.name), c.expected) << WideStrToUtf8(c.name);
}

TEST(ReportFormatters, CaptionListsReadUpperCaseAndAlignmentMarks) {
  // The values are caption, format and upper-case flag. "^" sets the flag, a blank in front of the
  // caption sets format 1, and both marks are cut off. "^ rel." carries the two together, with "^"
  // first.
  const std::vector<TColumn> expected = {{u"handle", 0, true}, {u"file name", 0, false}, {u"version", 1, false},
                                         {u"path", 0, false}, {u"rel.", 1, true}};
  EXPECT_EQ(ParseCaptions(u"^handle|file name| version|path|^ rel."), expected);
}

TEST(ReportFormatters, ColumnFinderKeepsTheLastOfNeighbouringSeparators) {
  struct Case {
    WStr text;
    bool strict;
    // A boundary is the one-based position of the separator that is kept, which is also the
    // zero-based index of the next character. In "rax = 1" the last separator is the sixth
    // character, so the value starts at index 6.
    std::vector<int32_t> bounds;
  };
  const Case cases[] = {
      // "rax = 1": blank, "=" and blank in a row give one boundary at the last.
      {Lines({u"rax = 0000000000000001", u"rbx = 0000000000000002"}), true, {6}},
      // A separator must stand in every line that is long enough.
      {Lines({u"ab cd", u"abcde"}), true, {}},
      {Lines({u"ab cd", u"ab  e"}), false, {3}},
      // A line of one text alone: strict accepts any separator.
      {u"a b c", true, {2, 4}},
      // Lines shorter than 3 characters have no columns; ">>" lines do not count.
      {Lines({u"ab", u"a"}), false, {}},
      {Lines({u">> title with blanks", u"ab cd", u"ef gh"}), true, {3}},
      // ":" only counts when a blank follows.
      {Lines({u"a:b c", u"d:e f"}), true, {4}},
      {Lines({u"a: b", u"c: d"}), true, {3}},
  };
  for (const Case& c : cases) {
    // The case is const, so a copy is passed in, and c.text stays as written for the failure
    // message.
    WStr text = c.text;
    EXPECT_EQ(FindColumns(text, c.strict), c.bounds) << WideStrToUtf8(c.text);
  }
}

TEST(ReportFormatters, RegistersModulesAndHeaderAsCells) {
  // The extra blank after r8 puts its "=" under the one of rax, so both lines share their
  // separators. Neither the padding nor the "=" may reach the cells.
  const TReportTable regs = FormatWith(TFormatter::Registers, Lines({u"rax = 0000000000000001", u"r8  = 00000000000000ff"}));
  EXPECT_EQ(CaptionsOf(regs), (std::vector<WStr>{u"reg.", u"content"}));
  EXPECT_TRUE(regs.FixedPitch);
  EXPECT_EQ(CellsOf(regs), (Cells{{u"rax", u"0000000000000001"}, {u"r8", u"00000000000000ff"}}));

  const TReportTable header = FormatWith(TFormatter::Header, Lines({u"date/time\t2026-12-13", u"exception class\tEAccessViolation"}));
  EXPECT_EQ(CaptionsOf(header), (std::vector<WStr>{u"description", u"value"}));
  EXPECT_FALSE(header.FixedPitch);
  EXPECT_EQ(CellsOf(header), (Cells{{u"date/time", u"2026-12-13"}, {u"exception class", u"EAccessViolation"}}));

  const TReportTable modules =
      FormatWith(TFormatter::Modules, Lines({u"00400000  app.exe    1.2.0.3  /opt/app/app.exe",
                                             u"7f000000  libc.so.6  2.36.0   /usr/lib/libc.so.6"}));
  EXPECT_EQ(CaptionsOf(modules), (std::vector<WStr>{u"handle", u"file name", u"version", u"path"}));
  EXPECT_EQ(modules.Columns[2].format, 1u);
  // The second handle goes in as 7f000000 and comes out as 7F000000, while file names and paths
  // keep their case: upper case is a matter of the column, not of the row.
  EXPECT_EQ(CellsOf(modules), (Cells{{u"00400000", u"app.exe", u"1.2.0.3", u"/opt/app/app.exe"},
                                     {u"7F000000", u"libc.so.6", u"2.36.0", u"/usr/lib/libc.so.6"}}));
}

TEST(ReportFormatters, DumpBoundariesTenAndSixtyOne) {
  // 8-digit addresses: the hexadecimal part ends at 60, the characters start at 62.
  const WStr full = u"0012FF80  41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP";
  // Address and gap take 10 characters, the bytes with the dash in the middle 49, and two blanks
  // follow, so the characters start at index 61. With 16 of them the line is 77 long and gets both
  // boundaries.
  ASSERT_GT(full.size(), 61u);
  const WStr shortLine = u"0012FF90  41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50";  // 59 characters
  const WStr exactly61 = shortLine + u" Q";
  ASSERT_EQ(exactly61.size(), 61u);
  const TReportTable t = FormatWith(TFormatter::Dump, Lines({full.c_str(), shortLine.c_str(), exactly61.c_str()}));
  EXPECT_EQ(CaptionsOf(t), (std::vector<WStr>{u"address", u"data - hexadecimal", u"data - chars"}));
  const Cells cells = CellsOf(t);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0], (std::vector<WStr>{u"0012FF80", u"41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50",
                                         u"ABCDEFGHIJKLMNOP"}));
  // 61 characters or fewer: only the first boundary.
  EXPECT_EQ(cells[1], (std::vector<WStr>{u"0012FF90", u"41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50", u""}));
  // Q is the sixty-first character, so this line is exactly at the limit. It has no characters
  // cell, and Q stays with the hexadecimal data.
  EXPECT_EQ(cells[2][2], u"");
  EXPECT_EQ(cells[2][1], u"41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50 Q");

  // The stack dump of this program: 16-digit addresses move both boundaries by 8.
  uint8_t bytes[32];
  // Printable letters only, so the characters column can be predicted: the first 16 bytes run from
  // a to p, the other 16 from q to z and then from a to f.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
  const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
  const WStr dump = StackDumpText(at, at + sizeof bytes);
  const Cells own = CellsOf(FormatWith(TFormatter::Dump, dump));
  // 32 bytes at 16 a row. The address of the array changes from run to run, so only the length of
  // the address cell is checked, not its value.
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0][0].size(), 16u);
  EXPECT_EQ(own[0][1].size(), 49u);  // 16 bytes and the "- " in the middle
  EXPECT_EQ(own[0][2], u"abcdefghijklmnop");
}

TEST(ReportFormatters, ProcessesCaptionsFollowTheColumnsFound) {
  // Four boundaries make five columns. The padding keeps session, priority and path under each
  // other in both lines; without it no common separators would stand there.
  const TReportTable four = FormatWith(
      TFormatter::Processes, Lines({u"00000001 init        0  8  /sbin/init", u"00000417 app         1  8  /opt/app/app"}));
  EXPECT_EQ(CaptionsOf(four), (std::vector<WStr>{u"id", u"file name", u"session", u"priority", u"path"}));
  EXPECT_EQ(CellsOf(four)[1], (std::vector<WStr>{u"00000417", u"app", u"1", u"8", u"/opt/app/app"}));
  // Two columns only: no captions, so no table (the edit box shows the text).
  EXPECT_FALSE(FormatWith(TFormatter::Processes, Lines({u"1 init", u"2 app"})).IsTable());
}

TEST(ReportFormatters, DisassemblyMarksTheFaultingInstruction) {
  const WStr text = Lines({
      u"00401000   12 push    ebp",
      u"00401001   12 mov     ebp, esp               ; frame",
      u"00401003 > 13 mov     [eax], edx",
      u"00401005   14 ; -- unit1.pas line 14 -------text",
  });
  const TReportTable t = FormatWith(TFormatter::Disassembly, text);
  EXPECT_TRUE(t.FixedPitch);
  EXPECT_EQ(CaptionsOf(t), (std::vector<WStr>{u"address", u"asm code", u"comments"}));
  const Cells cells = CellsOf(t);
  ASSERT_EQ(cells.size(), 4u);
  // The marker column keeps its place as a no-break space.
  EXPECT_EQ(cells[1], (std::vector<WStr>{u"00401001", u"\u00a0 12 mov     ebp, esp", u"; frame"}));
  EXPECT_EQ(cells[2][1], u"\u00a0 13 mov     [eax], edx");
  EXPECT_EQ(t.Items[2].forceColor, kRowFaulting);
  // Index 9 comes after eight address digits and one blank, which is where ">" stood. Unlike a
  // plain blank, the no-break space is not trimmed away, so marked and unmarked rows keep their
  // code aligned.
  EXPECT_EQ(t.Items[2].captions[9], kNoBreakSpace);
  EXPECT_EQ(t.Items[1].forceColor, 0u);
  // "; --" keeps its place and loses the 28 characters behind "; ".
  EXPECT_EQ(cells[3][1], u"\u00a0 14 ; text");

  // A marker further right adds the line column.
  const TReportTable lines = FormatWith(TFormatter::Disassembly, Lines({u"00401000  unit1.pas 12 > push ebp", u"00401001  unit1.pas 12   ret"}));
  // Here ">" stands at index 23 instead of 9, behind unit1.pas and the number 12. What lies
  // between the address and the marker becomes the line column.
  EXPECT_EQ(CaptionsOf(lines), (std::vector<WStr>{u"address", u"line", u"asm code", u"comments"}));
}

TEST(ReportFormatters, CallStackColumnsAreFoundPerPiece) {
  // The head piece has a unit and a line column; the second thread's piece has neither.
  const WStr text = Lines({
      u">> main thread ($1a2b)",
      u"0045a3b2 +012 app.exe unit1   123 +5 TForm1.Button1Click",
      u"0045a400 +0a0 app.exe forms   456 +0 TControl.Click",
      u"",
      u">> worker ($1a2c)",
      u"7f001000 +010 libc.so.6 clone",
      u"7f002000 +020 libc.so.6 start",
  });
  const TReportTable t = FormatWith(TFormatter::CallStack, text);
  // One set of captions serves the whole table, even though its pieces differ. "rel." appears
  // twice: once for the offset behind the address and once for the one behind the line number.
  EXPECT_EQ(CaptionsOf(t), (std::vector<WStr>{u"address", u"rel.", u"module", u"unit", u"line", u"rel.", u"function"}));
  EXPECT_TRUE(t.Columns[0].upperCase);
  EXPECT_EQ(t.Columns[4].format, 1u);
  const Cells cells = CellsOf(t);
  // Two titles, four frames and the empty line make seven items, so an item's index is also the
  // index of its line in the text.
  ASSERT_EQ(cells.size(), 7u);
  // A title row gives only ">>" as a cell. The thread's name is in none of the seven cells.
  EXPECT_EQ(cells[0], (std::vector<WStr>{u">>", u"", u"", u"", u"", u"", u""}));
  EXPECT_TRUE(t.Items[0].title);
  EXPECT_EQ(t.Items[0].forceColor, kRowWhite);
  EXPECT_EQ(cells[1], (std::vector<WStr>{u"0045A3B2", u"+012", u"app.exe", u"unit1", u"123", u"+5", u"TForm1.Button1Click"}));
  EXPECT_EQ(cells[3][0], u"");  // the empty line between the threads
  EXPECT_TRUE(t.Items[4].title);  // follows the empty line
  // No unit column in this piece: an empty unit cell.
  EXPECT_EQ(cells[5], (std::vector<WStr>{u"7F001000", u"+010", u"libc.so.6", u"", u"", u"", u"clone"}));
}

TEST(ReportFormatters, CallStackCreatorStacksStayWithTheirThread) {
  const WStr text = Lines({
      u">> internal error in the report",
      u"00401000 app.exe main",
      u">> created by main thread ($1) at:",
      u"00401100 app.exe start",
  });
  const TReportTable t = FormatWith(TFormatter::CallStack, text);
  ASSERT_EQ(t.Items.size(), 4u);
  EXPECT_FALSE(t.Items[0].title);  // an internal-error head has no title row
  EXPECT_FALSE(t.Items[2].title);  // not after an empty line
  EXPECT_EQ(t.Items[2].captions, u">> created by main thread ($1) at:");
  // The function is the last column, so back() finds it without depending on how many columns the
  // formatter chose.
  EXPECT_EQ(CellsOf(t)[3].back(), u"start");
}

TEST(ReportFormatters, AutomaticFormatting) {
  // One line: never a table.
  EXPECT_FALSE(FormatWith(TFormatter::Automatic, u"just one line of text").IsTable());
  // Mostly long lines: text.
  const WStr longLine(90, u'x');
  // Two of the three lines have 90 characters, which makes long lines the majority. The blank in
  // "a b" must not be enough to start a table.
  EXPECT_FALSE(FormatWith(TFormatter::Automatic, Lines({longLine.c_str(), longLine.c_str(), u"a b"})).IsTable());
  // A marker list: one column, fixed pitch, coloured rows.
  const TReportTable markers = FormatWith(TFormatter::Automatic, Lines({u"!first", u"+ added", u" - removed"}));
  ASSERT_TRUE(markers.IsTable());
  EXPECT_EQ(markers.Columns.size(), 1u);
  EXPECT_TRUE(markers.FixedPitch);
  EXPECT_FALSE(markers.ColumnHeaders);
  // The "!" is used up as the marker: it gives the row its colour and is gone from the text.
  EXPECT_EQ(markers.Items[0].captions, u"first");
  EXPECT_EQ(markers.Items[0].forceColor, kStripeRed);
  EXPECT_EQ(markers.Items[1].forceColor, kStripeBlue);
  // The first character here is a blank, not the "-". It is turned into a no-break space, so the
  // row keeps its indentation and its dash.
  EXPECT_EQ(markers.Items[2].captions, u"\u00a0- removed");
  // "^": the first row gives the captions.
  const TReportTable headed = FormatWith(TFormatter::Automatic, Lines({u"^^name\t value", u"cpu\t4", u"ram\t8 GB"}));
  EXPECT_TRUE(headed.ColumnHeaders);
  EXPECT_EQ(headed.Columns, (std::vector<TColumn>{{u"name", 0, true}, {u"value", 1, false}}));
  EXPECT_EQ(CellsOf(headed), (Cells{{u"CPU", u"4"}, {u"RAM", u"8 GB"}}));
  // Columns found in plain text.
  const TReportTable found = FormatWith(TFormatter::Automatic, Lines({u"cpu  Xeon   4", u"ram  DDR4   8"}));
  EXPECT_EQ(CellsOf(found), (Cells{{u"cpu", u"Xeon", u"4"}, {u"ram", u"DDR4", u"8"}}));
  // Finding columns is not enough for a header row: no line starts with "^" here, so there are no
  // captions to show.
  EXPECT_FALSE(found.ColumnHeaders);
}

// Column 4 has the colour of column 0 again, after white and red in between. A table with a single
// column stays white, and a forced colour wins over the stripe of the column.
TEST(ReportFormatters, CellColours) {
  const TItem plain;
  TItem forced;
  forced.forceColor = kRowFaulting;
  const struct {
    const TItem* item;
    int32_t column, count;
    uint32_t expected;
  } cases[] = {
      {&plain, 0, 5, kStripeBlue}, {&plain, 1, 5, kRowWhite}, {&plain, 2, 5, kStripeRed}, {&plain, 4, 5, kStripeBlue},
      {&plain, 0, 1, kRowWhite},   {&forced, 1, 5, kRowFaulting},
  };
  for (const auto& c : cases) EXPECT_EQ(CellBackground(*c.item, c.column, c.count), c.expected) << c.column;
}

TReportSnapshot Report(TFieldList Header, TFieldList Sections) { return TReportSnapshot{std::move(Header), std::move(Sections)}; }

// Sections named like "main ($1)" share one tab, called call stack for one thread and call stacks
// for several. Other sections get a tab each, some under a shorter name. A report whose header has
// an allocation number gets no general tab.
TEST(ReportTabs, NamesAndContents) {
  const TFieldList header = {{u"date/time", u"today"}, {u"exception class", u"EBoom"}};
  struct Case {
    const char* what;
    TReportSnapshot report;
    std::vector<WStr> names;
  };
  const Case cases[] = {
      {"threads, then own sections",
       Report(header, {{u"main ($1)", u"a"}, {u"worker ($2)", u"b"}, {u"modules", u"m"}, {u"cpu registers", u"r"},
                       {u"stack dump", u"s"}, {u"disassembling", u"d"}}),
       {u"general", u"call stacks", u"modules", u"cpu regs", u"stack dump", u"disasm"}},
      {"one thread", Report(header, {{u"main ($1)", u"a"}, {u"modules", u"m"}}), {u"general", u"call stack", u"modules"}},
      {"leak report with a dump",
       Report({{u"allocation number", u"7"}}, {{u"memory dump", u"x"}, {u"modules", u"m"}}), {u"memory dump", u"modules"}},
      {"leak report without", Report({{u"allocation number", u"7"}}, {{u"main ($1)", u"a"}, {u"modules", u"m"}}),
       {u"call stack", u"modules"}},
      {"only threads", Report(header, {{u"main ($1)", u"a"}, {u"worker ($2)", u"b"}}), {u"general", u"call stacks"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportTabNames(c.report), c.names) << c.what;

  const TReportSnapshot normal = cases[0].report;
  WStr name;
  EXPECT_EQ(TabContent(normal, 0, name), u"date/time\ttoday\r\nexception class\tEBoom");
  EXPECT_EQ(TabContent(normal, 1, name), u">> main ($1)\r\na\r\n\r\n>> worker ($2)\r\nb");
  // The call stack tab is put together from several sections, so no single section name is handed
  // out with it.
  EXPECT_EQ(name, u"");
  // The general tab adds one and the two threads share one, so tab and section index happen to
  // agree here: section 3 is cpu registers. With a single thread they would differ by one.
  EXPECT_EQ(TabContent(normal, 3, name), u"r");
  // The name handed out is that of the section, not the shorter tab caption "cpu regs".
  EXPECT_EQ(name, u"cpu registers");
  // An index past the last tab or below 0 gives an empty text, so callers need no range check of
  // their own.
  EXPECT_EQ(TabContent(normal, 9, name), u"");
  EXPECT_EQ(TabContent(normal, -1, name), u"");

  // Leak report: tab k shows what tab k + 1 of a normal report would (logical index = tab + 1).
  const TReportSnapshot leak = cases[2].report;
  EXPECT_TRUE(IsLeakReport(leak));
  EXPECT_EQ(TabContent(leak, 1, name), u"x");
  EXPECT_EQ(name, u"memory dump");
  EXPECT_EQ(TabContent(leak, 2, name), u"m");
}

// The view on a real exception object whose report lists the test writes.
class ReportViewTest : public ::testing::Test {
 protected:
  ReportViewTest() : FForm(FApp, "frmHost") { FForm.SetClientSize(600, 400); }

  std::shared_ptr<TIQEException> MakeReport(const TFieldList& Sections) {
    TIQEException::TData data;
    data.ExceptObject = std::make_exception_ptr(std::runtime_error("Disk full"));
    auto e = TIQEException::Make(0, data);
    e->SetDontCompleteYet(true);
    e->SetListThreads(false);
    // Deleting index 0 until the count is 0 empties a list whatever it held, without positions
    // shifting under a running index. Afterwards the header holds one known field and the sections
    // are those of the caller.
    auto header = e->GetBugReportHeader();
    while (header->GetItemCount() > 0) header->Delete(0);
    header->Add(u"exception class", u"std::runtime_error");
    auto sections = e->GetBugReportSections();
    while (sections->GetItemCount() > 0) sections->Delete(0);
    for (const auto& [n, c] : Sections) sections->Add(n, c);
    return e;
  }

  // Must stay declared before FForm, which takes it in its constructor. Members are destroyed in
  // reverse order, so the form goes while the application still exists.
  platform::forms::TApplication FApp{std::make_unique<platform::forms::THeadlessBackend>()};
  platform::forms::TForm FForm;
};

TEST_F(ReportViewTest, FollowsTabsAndRebuildsOnlyWhatChanged) {
  auto e = MakeReport({{u"main ($1)", u"00401000 app.exe main"}, {u"cpu registers", u"rax = 01\r\nrbx = 02"}});
  TReportView view(&FForm, 5, 50, 585, 340);
  view.UpdateException(e);
  EXPECT_EQ(view.Tabs().GetTabs(), (std::vector<std::string>{"general", "call stack", "cpu regs"}));
  EXPECT_EQ(view.Tabs().GetTabIndex(), 0);
  ASSERT_NE(view.List(), nullptr);
  EXPECT_EQ(view.List()->GetItems()[0].Cells, (std::vector<std::string>{"exception class", "std::runtime_error"}));

  FForm.Show();
  static_cast<platform::forms::THeadlessBackend&>(FApp.GetBackend()).UserSelectTab(view.Tabs(), 2);
  // The list is fetched anew after the switch. Depending on the text a tab shows a list or an edit
  // box, so a pointer taken before must not be used again.
  ASSERT_NE(view.List(), nullptr);
  EXPECT_EQ(view.List()->GetItems()[1].Cells, (std::vector<std::string>{"rbx", "02"}));
  // The registers table asks for fixed pitch, and this is the font the view uses for it.
  EXPECT_EQ(view.List()->GetFont().Name, "Courier New");
  const int32_t builds = view.ContentBuilds();

  // The same report change twice: the content stays.
  view.CheckTabs();
  view.CheckCurrentTab();
  view.CheckTabs();
  view.CheckCurrentTab();
  EXPECT_EQ(view.ContentBuilds(), builds);

  // A section completed later: new tab set, the selection stays on its tab, the text is redrawn.
  e->GetBugReportSections()->SetContent(u"cpu registers", u"rax = 03\r\nrbx = 04");
  // The new thread joins the call stack tab, whose name turns plural. There are still three tabs,
  // so cpu regs stays selected at index 2.
  e->GetBugReportSections()->Insert(1, u"worker ($2)", u"7f000000 libc.so.6 clone");
  view.CheckTabs();
  view.CheckCurrentTab();
  EXPECT_EQ(view.Tabs().GetTabs(), (std::vector<std::string>{"general", "call stacks", "cpu regs"}));
  // Two changed sections cost one rebuild, because the content is compared when the checks run and
  // not at each change.
  EXPECT_EQ(view.ContentBuilds(), builds + 1);
  EXPECT_EQ(view.List()->GetItems()[0].Cells, (std::vector<std::string>{"rax", "03"}));

  // A one-line text is no table: the edit box holds it.
  e->GetBugReportSections()->Add(u"hardware", u"not available");
  view.CheckTabs();
  static_cast<platform::forms::THeadlessBackend&>(FApp.GetBackend()).UserSelectTab(view.Tabs(), 3);
  EXPECT_EQ(view.List(), nullptr);
  ASSERT_NE(view.Edit(), nullptr);
  EXPECT_EQ(view.Edit()->GetLines(), (std::vector<std::string>{"not available"}));

  // The accessors may still be called after ShutDown: they report no tab as -1 and no control as
  // null.
  view.ShutDown();
  EXPECT_EQ(view.LogicalTab(), -1);
  EXPECT_EQ(view.List(), nullptr);
  EXPECT_EQ(view.Edit(), nullptr);
}

TEST_F(ReportViewTest, DoubleClickOnACallStackRowAsksForTheSource) {
  auto e = MakeReport({{u"main ($1)", u"00401000 app.exe unit1 12 main\r\n00401100 app.exe unit1 20 start"}});
  TReportView view(&FForm, 5, 50, 585, 340);
  view.UpdateException(e);
  FForm.Show();
  static_cast<platform::forms::THeadlessBackend&>(FApp.GetBackend()).UserSelectTab(view.Tabs(), 1);
  std::vector<WStr> jumps;
  view.OnSourceJump = [&](const WStr& Row) { jumps.push_back(Row); };
  ASSERT_NE(view.List(), nullptr);
  view.List()->UserDoubleClick(0);  // row 0: nothing
  EXPECT_TRUE(jumps.empty());
  // Row 0 is the title ">> main ($1)" and row 1 the first frame, so row 2 is the frame of start.
  view.List()->UserDoubleClick(2);
  ASSERT_EQ(jumps.size(), 1u);
  // The handler gets the row as plain text, without tabs between the cells.
  EXPECT_EQ(jumps[0].find(u'\t'), WStr::npos);
  EXPECT_NE(jumps[0].find(u"start"), WStr::npos);
}

TEST_F(ReportViewTest, LeakReportSelectsItsFirstTab) {
  auto e = MakeReport({{u"memory dump", u"0012FF80  41 42"}, {u"modules", u"x"}});
  // MakeReport has already put exception class into the header. The new field goes in front of it,
  // and the report then counts as a leak report although exception class is still there.
  e->GetBugReportHeader()->Insert(0, u"allocation number", u"17");
  TReportView view(&FForm, 5, 50, 585, 340);
  view.UpdateException(e);
  EXPECT_EQ(view.Tabs().GetTabs(), (std::vector<std::string>{"memory dump", "modules"}));
  EXPECT_EQ(view.Tabs().GetTabIndex(), 0);
  // The visible index is 0 but the logical one is 1, since logical numbers keep the place of the
  // general tab that a leak report lacks.
  EXPECT_EQ(view.LogicalTab(), 1);
  EXPECT_EQ(view.CurrentTabContent(), u"0012FF80  41 42");
}

}  // namespace
