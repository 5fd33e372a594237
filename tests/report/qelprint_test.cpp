/*
 * Checks how a bug report is laid out for printing and handed to the print service. Device
 * measurements give a layout, the layout breaks the report into pages of wrapped rows, and the
 * pages become one text job; the steps are tested with small numbers first and then together. For
 * the whole path a shell script named lp stands first in PATH and records its arguments and input,
 * so no printer is needed.
 */
#include "report/qelprint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/utf16.h"
#include "report/qelsettings_store.h"
#include "report/qelthreads.h"

namespace {

using platform::FromUtf8;
using platform::ToUtf8;
using qel::WStr;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The expected values fit 720 units to the inch: 1 cm is 720 / 2.54 = 283.46, giving 283, 2 cm is
// 566.9, giving 567, and 8 points are 8 / 72 * 720 = 80.
TEST(QelPrintLayout, MarginsAndRowsFollowTheDevice) {
  const qel::TPrintLayout a4 = qel::PrintLayoutOf(qel::TPrintDevice());
  EXPECT_EQ(a4.TopMargin, 283);      // 1 cm
  EXPECT_EQ(a4.LeftMargin, 567);     // 2 cm
  EXPECT_EQ(a4.UsableHeight, 8419 - 2 * 283);
  EXPECT_EQ(a4.TextWidth, 5953 - 567 - 283);
  EXPECT_EQ(a4.FontHeight, 80);      // 8 points
  EXPECT_EQ(a4.Columns, 106);
  // Physical offsets move the margins in.
  qel::TPrintDevice offset;
  offset.OffsetX = 100;
  offset.OffsetY = 50;
  const qel::TPrintLayout moved = qel::PrintLayoutOf(offset);
  EXPECT_EQ(moved.TopMargin, 233);
  EXPECT_EQ(moved.LeftMargin, 467);
  // The offset counts twice: 100 units more width and 100 less margin make the text 5303 wide
  // instead of 5103.
  EXPECT_EQ(moved.TextWidth, 5953 + 100 - 467 - 283);
}

TEST(QelPrintLayout, LinesWrapAtWordsAndMoveToTheNextPageWhole) {
  qel::TPrintLayout l;
  l.TopMargin = 10;
  l.LineHeight = 10;
  // UsableHeight is the lowest y a row may reach, not a distance from the top margin: the row at
  // 40 ends at 50 and fits, a fifth would end at 60.
  l.UsableHeight = 50;  // rows at y = 10, 20, 30, 40: four per page
  l.Columns = 10;
  struct Case {
    const char16_t* Report;
    int32_t Columns;
    std::vector<std::vector<WStr>> Pages;
  } cases[] = {
      {u"one\r\n\r\ntwo", 10, {{u"one", u" ", u"two"}}},
      {u"alpha beta gamma", 10, {{u"alpha beta", u"gamma"}}},
      {u"abcdefghijklmnop", 10, {{u"abcdefghij", u"klmnop"}}},  // a word longer than a row is split
      {u"1\r\n2\r\n3\r\n4\r\n5", 10, {{u"1", u"2", u"3", u"4"}, {u"5"}}},
      // Three rows, two left on the page: the line starts the next page.
      {u"1\r\n2\r\nab cd ef gh ij kl mn op", 8, {{u"1", u"2"}, {u"ab cd ef", u"gh ij kl", u"mn op"}}},
      // A line taller than a page goes on over the next.
      {u"a b c d e f", 1, {{u"a", u"b", u"c", u"d"}, {u"e", u"f"}}},
  };
  for (const Case& c : cases) {
    qel::TPrintLayout use = l;
    use.Columns = c.Columns;
    EXPECT_EQ(qel::PaginateReport(c.Report, use), c.Pages) << ToUtf8(c.Report);
  }
  // Each row ends with a line feed, and a form feed stands only between pages. The text is UTF-8,
  // so the umlaut takes two bytes.
  EXPECT_EQ(qel::PrintJobText({{u"a", u"\u00e4"}, {u"b"}}), "a\n\xC3\xA4\n\fb\n");
}

TEST(QelPrint, TheReportGoesToThePrintServiceAsPaginatedText) {
  char pattern[] = "/tmp/qelprintXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string script = dir + "/lp";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir << "/args'\ncat > '" << dir
                        << "/input'\nexit ${QEL_FAKE_LP_EXIT:-0}\n";
  chmod(script.c_str(), 0755);
  const char* oldPath = getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir + ":" + saved).c_str(), 1);

  constexpr qel::TModule kModule = 0x7d5d00000000;
  qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
  qel::TIQESettings settings(kModule, true);
  // A shell would end the command at the semicolon and run the part in brackets, so this title
  // shows whether one gets to interpret it.
  settings.SetPrintBtnCaption(u"Bug report; $(reboot)");
  WStr report;
  for (int i = 0; i < 100; ++i) report += u"line " + FromUtf8(std::to_string(i)) + u"\r\n";
  report += u"end";
  const bool printed = qel::PrintBugReportText(report, nullptr, &settings);
  // Read before the next call, which makes the script overwrite both files.
  const std::string arguments = ReadFile(dir + "/args"), job = ReadFile(dir + "/input");
  setenv("QEL_FAKE_LP_EXIT", "1", 1);
  const bool refused = qel::PrintBugReportText(u"x", nullptr, &settings);
  unsetenv("QEL_FAKE_LP_EXIT");
  // Nothing is printed while start-up or shut-down runs.
  std::filesystem::remove(dir + "/args");
  qel::SetModuleInitOrFinal(true);
  const bool busy = qel::PrintBugReportText(u"x", nullptr, &settings);
  qel::SetModuleInitOrFinal(false);
  const bool ranWhileBusy = std::filesystem::exists(dir + "/args");
  // With only the test folder in PATH and the script gone, an installed lp cannot be found either.
  setenv("PATH", dir.c_str(), 1);
  std::filesystem::remove(script);
  const bool noService = qel::PrintBugReportText(u"x", nullptr, &settings);
  setenv("PATH", saved.c_str(), 1);
  qel::UnregisterSettingsResource(kModule);

  EXPECT_TRUE(printed);
  // The title is one argument, whatever it holds; the job is the paginated text.
  EXPECT_EQ(arguments, "-t\nBug report; $(reboot)\n");
  EXPECT_EQ(job, qel::PrintJobText(qel::PaginateReport(report, qel::PrintLayoutOf(qel::TPrintDevice()))));
  EXPECT_NE(job.find('\f'), std::string::npos);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(busy);
  EXPECT_FALSE(ranWhileBusy);
  EXPECT_FALSE(noService);
  const std::string input = ReadFile(dir + "/input");
  EXPECT_EQ(input, "x\n");  // the refused job was the last one that ran
  std::filesystem::remove_all(dir);
}

TEST(QelPrint, TheJobTextOfALongReportHasItsPages) {
  WStr report;
  for (int i = 0; i < 100; ++i) report += u"line " + FromUtf8(std::to_string(i)) + u"\r\n";
  report += u"end";
  const std::string job = qel::PrintJobText(qel::PaginateReport(report, qel::PrintLayoutOf(qel::TPrintDevice())));
  // 84 rows on the first page (rows of 90 units from 283 up to 7853), the rest on the second.
  const size_t feed = job.find('\f');
  ASSERT_NE(feed, std::string::npos);
  EXPECT_EQ(std::count(job.begin(), job.begin() + static_cast<long>(feed), '\n'), 84);
  EXPECT_EQ(job.substr(feed + 1, 8), "line 84\n");
  EXPECT_EQ(job.find('\f', feed + 1), std::string::npos);
}

}  // namespace
