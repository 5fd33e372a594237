#pragma once
// The report view of the exception dialog: a tab control with one tab for the report header, one for
// the call stacks and one for each further section, and below the tabs one content control for the
// selected tab. Each section's text is cut into a table (columns and rows) by a formatter chosen by
// the section; where no table results, a read-only edit box shows the text as it is.
//
// The formatters are plain functions of a text (tested as tables of cells); TReportView puts their
// result on the forms layer and follows the report while it is still being completed.
//
// Texts use CR LF between lines; column boundaries are 1-based character positions in a line.
// Colours are 0xRRGGBB.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "report/qelstrings.h"

namespace platform::forms {
class TWinControl;
class TTabControl;
class TListView;
class TMemo;
}  // namespace platform::forms

namespace qel {

class TIQEException;

inline constexpr uint32_t kRowWhite = 0xFFFFFF;     // title and ">>" rows of the call stacks
inline constexpr uint32_t kRowFaulting = 0xFFD0D0;  // the faulting instruction
inline constexpr uint32_t kStripeBlue = 0xF0F8FF;   // columns 0, 4, 8 ...; "+" rows of a marker list
inline constexpr uint32_t kStripeRed = 0xFFF4F4;    // columns 2, 6, 10 ...; "!" rows
inline constexpr char16_t kNoBreakSpace = 0xA0;

struct TColumn {
  WStr caption;
  uint32_t format = 0;  // 0 left, 1 right-aligned
  bool upperCase = false;
  friend bool operator==(const TColumn&, const TColumn&) = default;
};

struct TItem {
  WStr captions;            // the cells, separated by the table's separator
  uint32_t forceColor = 0;  // 0: the column stripes; white also means "never shown selected"
  bool title = false;
  friend bool operator==(const TItem&, const TItem&) = default;
};

struct TReportTable {
  std::vector<TColumn> Columns;
  std::vector<TItem> Items;
  bool FixedPitch = false;
  bool ColumnHeaders = true;
  char16_t Separator = u'\t';
  // A list view shows the table when both are non-empty; otherwise an edit box shows the text.
  bool IsTable() const { return !Columns.empty() && !Items.empty(); }
};

// ---- common steps ----
struct TLineRec {
  int32_t Start = 0;   // 0-based index of the line's first character
  int32_t Length = 0;  // -1 for a line beginning ">>"
};
std::vector<TLineRec> SplitReportLines(const WStr& Text);
// The column boundaries of a text (1-based positions); accepted separator characters are blanked in
// Text. Strict mode asks more than one line that really uses a separator.
std::vector<int32_t> FindColumns(WStr& Text, bool Strict);
// "^" upper-case, then " " right-aligned, per "|"-separated caption.
std::vector<TColumn> ParseCaptions(const WStr& List);
// One row per line, lines stripped of characters 0..32 except TAB; the first UseCount boundaries
// that lie inside a line become TABs.
std::vector<TItem> FillRows(const WStr& Text, const std::vector<int32_t>& Boundaries, size_t UseCount);

enum class TFormatter { Automatic, CallStack, Header, Dump, Modules, Registers, Processes, Disassembly };
TFormatter ChooseFormatter(const WStr& Text, int32_t LogicalTab, const WStr& SectionName);
// The table of a tab's text: LogicalTab 0 is the header, 1 the call stacks, others a section.
TReportTable FormatReportText(const WStr& Text, int32_t LogicalTab, const WStr& SectionName);
TReportTable FormatWith(TFormatter Formatter, const WStr& Text);

// The cells a list view shows for a row: a ">>" row is the one cell ">>"; cells trimmed, upper case
// where the column says so.
std::vector<WStr> ItemCells(const TItem& Item, const std::vector<TColumn>& Columns, char16_t Separator);
// The background of a cell (true-colour screen, row not selected).
uint32_t CellBackground(const TItem& Item, int32_t Column, int32_t ColumnCount);

// ---- the tab set ----
using TFieldList = std::vector<std::pair<WStr, WStr>>;
struct TReportSnapshot {
  TFieldList Header;
  TFieldList Sections;
};
TReportSnapshot SnapshotReport(TIQEException& Exception);
// A leak report's first header field is "allocation number": it has no "general" tab.
bool IsLeakReport(const TReportSnapshot& Report);
std::vector<WStr> ReportTabNames(const TReportSnapshot& Report);
// The first section after the leading thread sections ("$" in their names).
int32_t FirstOwnSection(const TReportSnapshot& Report);
// The text of a logical tab and the name of the section it shows (empty for header and call stacks).
WStr TabContent(const TReportSnapshot& Report, int32_t LogicalTab, WStr& SectionName);

// The view on the forms layer: a tab control as a child of Parent, its content control inside.
class TReportView {
 public:
  TReportView(platform::forms::TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  ~TReportView();
  TReportView(const TReportView&) = delete;
  TReportView& operator=(const TReportView&) = delete;

  // Shows Exception's report (the embedded viewer's entry; the dialog calls it once).
  void UpdateException(std::shared_ptr<TIQEException> Exception);
  void CheckTabs();
  void CheckCurrentTab();
  // The dialog closes: no tab is current and the content control goes.
  void ShutDown();

  int32_t LogicalTab() const;
  int32_t CurrentTab() const { return FCurrentTab; }
  const WStr& CurrentTabContent() const { return FCurrentTabContent; }
  const TReportTable& Table() const { return FTable; }
  platform::forms::TTabControl& Tabs() { return *FTabs; }
  platform::forms::TListView* List() const { return FList.get(); }
  platform::forms::TMemo* Edit() const { return FEdit.get(); }
  // How many times a content control was made (a repeated report change makes none).
  int32_t ContentBuilds() const { return FContentBuilds; }
  // A double click on a call-stack row: the row's text with TABs as blanks (rows above 0 only).
  std::function<void(const WStr& Row)> OnSourceJump;

 private:
  void DropContent();

  std::unique_ptr<platform::forms::TTabControl> FTabs;
  std::unique_ptr<platform::forms::TListView> FList;
  std::unique_ptr<platform::forms::TMemo> FEdit;
  std::shared_ptr<TIQEException> FExc;
  TReportSnapshot FReport;
  TReportTable FTable;
  int32_t FCurrentTab = -1;
  WStr FCurrentTabContent;
  bool FShuttingDown = false;
  int32_t FContentBuilds = 0;
};

}  // namespace qel
