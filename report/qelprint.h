#pragma once
// Printing a bug report: the report is laid out in pages of text and handed to the system's print
// service ("lp", found on the PATH and started with an argument vector) as plain UTF-8 text, pages
// separated by form feeds.
//
// The layout follows a page of A4 paper in device units of 1/720 inch: margins of 1 cm at the top,
// 2 cm on the left and 1 cm on the right, a monospaced font of 8 points. A report line is wrapped at
// word boundaries into rows of the text width (a word longer than a row is split, so that nothing is
// cut off); an empty line prints as one blank; a line whose rows do not fit on the rest of the page
// starts a new page.

#include <cstdint>
#include <string>
#include <vector>

#include "report/qelsettings.h"
#include "report/qelstrings.h"

namespace platform::forms {
class TForm;
}

namespace qel {

// What the printer says about its page (the printer's device capabilities).
struct TPrintDevice {
  int32_t HorzRes = 5953, VertRes = 8419;   // printable area in device units
  int32_t HorzSize = 210, VertSize = 297;   // the same in millimetres
  int32_t OffsetX = 0, OffsetY = 0;         // physical offsets of the printable area
  int32_t LogPixelsY = 720;                 // device units per inch
  int32_t CharWidthPerHeight = 60;          // the font's character width, in hundredths of its height
  int32_t LeadingPerHeight = 13;            // the external leading, in hundredths of the height
};

// The geometry the layout uses: margins, width and height in device units; columns and rows of text.
struct TPrintLayout {
  int32_t TopMargin = 0, UsableHeight = 0, LeftMargin = 0, TextWidth = 0;
  int32_t FontHeight = 0, LineHeight = 0, CharWidth = 0;
  int32_t Columns = 0;
};
TPrintLayout PrintLayoutOf(const TPrintDevice& Device);

// The report's pages, each a list of text rows.
std::vector<std::vector<WStr>> PaginateReport(const WStr& Report, const TPrintLayout& Layout);
// The text the print service gets: rows ended by "\n", pages separated by "\f", UTF-8.
std::string PrintJobText(const std::vector<std::vector<WStr>>& Pages);

// Prints the report with the document name "PrintBtnTxt" (settings of the calling module when none are
// given). Nothing happens during start-up or shut-down. True when the print service took the job.
bool PrintBugReportText(const WStr& Report, platform::forms::TForm* Parent, IQESettings* Settings);

}  // namespace qel
