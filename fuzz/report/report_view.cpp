// Report section texts (exception messages, module and thread names reach them from outside) through
// every formatter of the report view: nothing crashes, a row-per-line formatter gives one row per
// line, every row gives exactly one cell per column, and the tab set of a report made of the same
// text names each own section once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "report/qelreportview.h"

namespace {

using namespace qel;

constexpr TFormatter kFormatters[] = {TFormatter::Automatic, TFormatter::CallStack, TFormatter::Header,
                                      TFormatter::Dump,      TFormatter::Modules,   TFormatter::Registers,
                                      TFormatter::Processes, TFormatter::Disassembly};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const TFormatter formatter = kFormatters[Data[0] % 8];
  WStr text;
  for (size_t i = 1; i + 1 < Size; i += 2) text += static_cast<char16_t>(Data[i] | Data[i + 1] << 8);

  const TReportTable table = FormatWith(formatter, text);
  const size_t lines = SplitReportLines(text).size();
  const bool rowPerLine = formatter == TFormatter::Header || formatter == TFormatter::Dump ||
                          formatter == TFormatter::Registers || formatter == TFormatter::Modules ||
                          formatter == TFormatter::Disassembly || formatter == TFormatter::CallStack ||
                          (formatter == TFormatter::Processes && table.IsTable());
  if (rowPerLine && table.Items.size() != lines) std::abort();
  for (const TItem& item : table.Items)
    if (ItemCells(item, table.Columns, table.Separator).size() != table.Columns.size()) std::abort();

  // A report whose sections are named by the text's lines.
  TReportSnapshot report;
  report.Header.emplace_back(u"exception class", text);
  size_t start = 0;
  for (int32_t i = 0; i < 6 && start <= text.size(); ++i) {
    const size_t end = std::min(text.find(u'\r', start), text.size());
    report.Sections.emplace_back(text.substr(start, end - start), text);
    start = end + 1;
  }
  const std::vector<WStr> names = ReportTabNames(report);
  const size_t own = report.Sections.size() - static_cast<size_t>(FirstOwnSection(report));
  if (names.size() != 2 + own) std::abort();
  for (int32_t t = -1; t <= static_cast<int32_t>(names.size()); ++t) {
    WStr name;
    (void)FormatReportText(TabContent(report, t, name), t, name);
  }
  return 0;
}
