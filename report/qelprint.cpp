/*
 * Turns a report into pages of monospaced text and pipes them to the print command.
 * PrintBugReportText drives the steps: PrintLayoutOf computes the geometry, PaginateReport wraps
 * each report line through WrapLine and spreads the rows over pages, and PrintJobText joins the
 * pages into the text sent to the command. No state is kept between calls.
 */
#include "report/qelprint.h"

#include <algorithm>

#include "platform/process_launch.h"
#include "platform/utf16.h"
#include "report/qelthreads.h"

namespace qel {

namespace {

// (x * k + size div 2) div size: a length in millimetres as device units.
int32_t Units(int32_t X, int32_t K, int32_t Size) {
  if (Size <= 0) return 0;
  // The product is formed in 64 bits so that it cannot overflow. On the default device, 20 mm
  // across become (5953 * 20 + 105) / 210 = 567 units.
  return static_cast<int32_t>((static_cast<int64_t>(X) * K + Size / 2) / Size);
}

// The rows of one report line: word-wrapped to Columns characters.
std::vector<WStr> WrapLine(const WStr& Line, size_t Columns) {
  std::vector<WStr> rows;
  if (Line.empty()) return {u" "};
  size_t from = 0;
  while (from < Line.size()) {
    if (Line.size() - from <= Columns) {
      rows.push_back(Line.substr(from));
      break;
    }
    // The last blank within the row ends it; without one the row is cut at its width.
    size_t cut = Line.rfind(u' ', from + Columns);
    // A blank at the row's own start counts as none, since cutting there would give an empty row.
    // At 7 columns "aaa bbb ccc" is cut at index 7 into "aaa bbb" and "ccc", and that blank is
    // dropped.
    if (cut == WStr::npos || cut <= from) {
      rows.push_back(Line.substr(from, Columns));
      from += Columns;
      continue;
    }
    rows.push_back(Line.substr(from, cut - from));
    from = cut + 1;
  }
  return rows;
}

}  // namespace

TPrintLayout PrintLayoutOf(const TPrintDevice& D) {
  TPrintLayout l;
  l.TopMargin = Units(D.VertRes, 10, D.VertSize) - D.OffsetY;
  l.UsableHeight = D.VertRes - 2 * l.TopMargin;
  l.LeftMargin = Units(D.HorzRes, 20, D.HorzSize) - D.OffsetX;
  l.TextWidth = D.HorzRes + D.OffsetX - l.LeftMargin - Units(D.HorzRes, 10, D.HorzSize);
  l.FontHeight = D.LogPixelsY * 8 / 72;
  l.LineHeight = std::max(1, l.FontHeight + l.FontHeight * D.LeadingPerHeight / 100);
  l.CharWidth = std::max(1, l.FontHeight * D.CharWidthPerHeight / 100);
  // The default device gives a text width of 5103 and a character width of 48, so 106 columns.
  l.Columns = std::max(1, l.TextWidth / l.CharWidth);
  return l;
}

std::vector<std::vector<WStr>> PaginateReport(const WStr& Report, const TPrintLayout& Layout) {
  std::vector<std::vector<WStr>> pages(1);
  const int32_t lineHeight = std::max(1, Layout.LineHeight);
  int32_t y = Layout.TopMargin;
  size_t from = 0;
  for (;;) {
    const size_t end = Report.find(u"\r\n", from);
    const WStr line = Report.substr(from, end == WStr::npos ? WStr::npos : end - from);
    const std::vector<WStr> rows = WrapLine(line, static_cast<size_t>(std::max(1, Layout.Columns)));
    const int64_t height = static_cast<int64_t>(rows.size()) * lineHeight;
    // The test for an empty page prevents blank pages and puts at least one row on each page, even
    // when a row is higher than the page.
    if (y + height > Layout.UsableHeight && !pages.back().empty()) {
      pages.emplace_back();
      y = Layout.TopMargin;
    }
    for (const WStr& row : rows) {
      // A line taller than a page goes on over the next pages.
      if (y + lineHeight > Layout.UsableHeight && !pages.back().empty()) {
        pages.emplace_back();
        y = Layout.TopMargin;
      }
      pages.back().push_back(row);
      y += lineHeight;
    }
    if (end == WStr::npos) break;
    from = end + 2;
  }
  return pages;
}

std::string PrintJobText(const std::vector<std::vector<WStr>>& Pages) {
  std::string text;
  for (size_t p = 0; p < Pages.size(); ++p) {
    if (p > 0) text += '\f';
    for (const WStr& row : Pages[p]) text += platform::ToUtf8(row) + "\n";
  }
  return text;
}

bool PrintBugReportText(const WStr& Report, platform::forms::TForm*, IQESettings* Settings) {
  // Keeps settings fetched here alive while the raw pointer Settings is in use.
  std::shared_ptr<TIQESettings> own;
  if (Settings == nullptr) {
    own = SettingsForCallerLevel(1);
    Settings = own.get();
  }
  if (ProcessLocksHeld(250)) return false;
  const WStr title = Settings ? Settings->GetPrintBtnCaption() : WStr();
  const std::string job = PrintJobText(PaginateReport(Report, PrintLayoutOf(TPrintDevice())));
  std::vector<std::string> arguments = {"lp"};
  if (!title.empty()) {
    arguments.push_back("-t");
    arguments.push_back(platform::ToUtf8(title));
  }
  return platform::RunProgramWithInput(arguments, job) == 0;
}

}  // namespace qel
