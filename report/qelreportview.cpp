/*
 * Turns the text of an exception report into tables and shows the selected part under a tab
 * control. CheckTabs copies the report with SnapshotReport and matches the tabs to it.
 * CheckCurrentTab then takes the selected tab's text from TabContent, lets ChooseFormatter pick a
 * formatter, and builds a list view from the table, or a memo when no table results. The
 * formatters find separator positions or use fixed ones, cut the lines there into TAB-separated
 * cells, and leave it to ItemCells to split them again. Tabs are addressed by a logical number
 * that LogicalTab derives from the tab index, so leak reports share the same code.
 */
#include "report/qelreportview.h"

#include <algorithm>
#include <set>

#include "platform/forms/forms.h"
#include "report/qelexception.h"

namespace qel {

namespace {

using platform::forms::TListColumn;
using platform::forms::TListItem;

bool Starts(std::u16string_view Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() && Text.substr(0, Prefix.size()) == Prefix;
}

// Characters 0..32 other than TAB removed at both ends.
WStr StripExceptTab(std::u16string_view Line) {
  // TABs survive because they delimit cells: a leading or trailing TAB stands for an empty cell,
  // and stripping it would shift or lose a column.
  auto strip = [](char16_t c) { return c <= 32 && c != u'\t'; };
  size_t b = 0, e = Line.size();
  while (b < e && strip(Line[b])) ++b;
  while (e > b && strip(Line[e - 1])) --e;
  return WStr(Line.substr(b, e - b));
}

// Takes just the start from each record and looks for the CR again, because Length is -1 for ">>"
// lines and cannot serve as a size. An empty text gives one empty line.
std::vector<WStr> SplitLinesOf(const WStr& Text) {
  std::vector<WStr> lines;
  for (const TLineRec& r : SplitReportLines(Text)) {
    size_t end = static_cast<size_t>(r.Start);
    while (end < Text.size() && Text[end] != u'\r') ++end;
    lines.push_back(Text.substr(static_cast<size_t>(r.Start), end - static_cast<size_t>(r.Start)));
  }
  return lines;
}

// Joins the half-open range From..To without a trailing line break, so splitting the result gives
// the same lines back. From equal to To gives an empty text.
WStr JoinLines(const std::vector<WStr>& Lines, size_t From, size_t To) {
  WStr text;
  for (size_t i = From; i < To; ++i) {
    if (i > From) text += u"\r\n";
    text += Lines[i];
  }
  return text;
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The number of characters of the address at the start of the first line that begins with a hex digit
// (8 in the 32-bit layouts the fixed boundaries were made for).
int32_t AddressWidth(const WStr& Text) {
  for (const WStr& line : SplitLinesOf(Text)) {
    // Empty lines and lines such as ">> ..." or those with a leading blank are passed over.
    // "00401000 push ebp" gives 8, a 16-digit address gives 16.
    if (line.empty() || !IsHexDigit(line[0])) continue;
    size_t n = 0;
    while (n < line.size() && IsHexDigit(line[n])) ++n;
    return static_cast<int32_t>(n);
  }
  return 8;
}

// ---- call stacks ----

struct TPiece {
  // The lines of the piece joined with CR LF. AnalysePiece replaces it with the copy in which the
  // separators are blanked, so cells cut from it hold no "=" or "|" from a boundary.
  WStr str;
  std::vector<int32_t> cols;
  // Column numbers within this piece, where column 0 is the address and -1 means the piece has no
  // such column. The module starts at 1, its place when no relative address comes before it.
  int32_t moduleCol = 1, relAddrCol = -1, unitCol = -1, lineCol = -1, relLineCol = -1, funcCol = -1;
};

// The text of column K of a line (column 0 before the first boundary), or nothing when the line does
// not reach it. Until: the column whose start ends the cell (-1: the next column).
std::optional<WStr> ColumnText(const WStr& Line, const std::vector<int32_t>& Cols, int32_t K, int32_t Until = -1) {
  if (Starts(Line, u">>")) return std::nullopt;
  // A boundary is the 1-based position of the separator, so the same number used as a 0-based
  // index is the first character after it. With Cols {9, 20}, column 1 starts at index 9.
  const size_t start = K == 0 ? 0 : static_cast<size_t>(Cols[static_cast<size_t>(K - 1)]);
  if (start >= Line.size()) return std::nullopt;
  if (Until < 0) Until = K + 1;
  size_t end = Line.size();
  // One less than the boundary is the 0-based index of the separator, which the exclusive end
  // leaves out: with Cols {9, 20}, column 1 covers indexes 9 to 18. Past the last boundary the
  // cell runs to the end of the line.
  if (Until >= 1 && static_cast<size_t>(Until - 1) < Cols.size()) end = static_cast<size_t>(Cols[static_cast<size_t>(Until - 1)] - 1);
  end = std::min(end, Line.size());
  return Line.substr(start, end > start ? end - start : 0);
}

// Whether every line that reaches column K has a cell that Test accepts (and at least one does).
template <class Test>
bool EveryCell(const std::vector<WStr>& Lines, const std::vector<int32_t>& Cols, int32_t K, Test test) {
  bool any = false;
  for (const WStr& line : Lines) {
    std::optional<WStr> cell = ColumnText(line, Cols, K);
    // Lines that are too short and ">>" lines have no say; a cell that exists but is blank is
    // still tested.
    if (!cell) continue;
    any = true;
    if (!test(*cell)) return false;
  }
  return any;
}

bool IsRelativeAddress(const WStr& Cell) {
  const WStr t = TrimmedStrW(Cell);
  // A lone "+" is refused; "+1a4" passes.
  if (t.size() < 2 || t[0] != u'+') return false;
  return std::all_of(t.begin() + 1, t.end(), IsHexDigit);
}

bool IsLineNumber(const WStr& Cell) {
  size_t i = 0;
  while (i < Cell.size() && Cell[i] == u' ') ++i;
  size_t e = Cell.size();
  while (e > i && Cell[e - 1] == u' ') --e;  // the blank that ends the column
  // A blank cell fails the test, so one line with an empty cell in this column stops it from being
  // taken as the line-number column.
  if (i == e) return false;
  return std::all_of(Cell.begin() + static_cast<std::ptrdiff_t>(i), Cell.begin() + static_cast<std::ptrdiff_t>(e), IsDigit);
}

bool IsModuleLike(const WStr& Cell) {
  WStr t = LowerStrW(TrimmedStrW(Cell));
  // Removing ".obj" and then dots and colons reduces a qualified name to one identifier:
  // "System.SysUtils" is tested as "systemsysutils". The search restarts after each removal, so
  // repeated suffixes go too.
  for (size_t at; (at = t.find(u".obj")) != WStr::npos;) t.erase(at, 4);
  std::erase_if(t, [](char16_t c) { return c == u'.' || c == u':'; });
  // An empty cell counts as module-like, unlike in the line-number test, so entries without a
  // module do not rule the column out.
  if (t.empty() || Starts(t, u"public%") || Starts(t, u"segment%")) return true;
  if (!(t[0] == u'_' || (t[0] >= u'a' && t[0] <= u'z'))) return false;
  return std::all_of(t.begin(), t.end(), [](char16_t c) { return c == u'_' || IsDigit(c) || (c >= u'a' && c <= u'z'); });
}

// Works out which column of a piece means what, from the content of the cells first and from the
// number of columns last. The order matters: the relative address fixes where the module is, and
// the module fixes where the search for line numbers starts.
void AnalysePiece(TPiece& P) {
  WStr text = P.str;
  // FindColumns blanks the separators in its argument, so the text has to be stored back and split
  // into lines after this call. The loose mode also accepts boundaries that few lines really use,
  // as a piece may be very short.
  P.cols = FindColumns(text, false);
  P.str = text;
  const std::vector<WStr> lines = SplitLinesOf(text);
  const int32_t boundaries = static_cast<int32_t>(P.cols.size());
  const int32_t columns = boundaries + 1;
  // Two boundaries are required so that a column 2 exists to take over as the module.
  if (boundaries >= 2 && EveryCell(lines, P.cols, 1, IsRelativeAddress)) {
    P.relAddrCol = 1;
    P.moduleCol = 2;
  }
  // Without a boundary the piece has the address column alone, and the default module column 1
  // would not exist.
  if (boundaries < P.moduleCol) P.moduleCol = -1;
  for (int32_t c = P.relAddrCol >= 0 ? 3 : 2; c < columns; ++c) {
    if (!EveryCell(lines, P.cols, c, IsLineNumber)) continue;
    P.lineCol = c;
    P.unitCol = c - 1;
    if (c + 2 < columns) {
      P.relLineCol = c + 1;
      P.funcCol = c + 2;
    } else if (c + 1 < columns) {
      P.funcCol = c + 1;
    }
    break;
  }
  // Without line numbers, the first module-like column becomes the anchor. Exactly two columns
  // after it are unit and function; with another number of followers, the next one is the
  // function.
  if (P.lineCol < 0) {
    for (int32_t c = P.relAddrCol >= 0 ? 2 : 1; c < columns; ++c) {
      if (!EveryCell(lines, P.cols, c, IsModuleLike)) continue;
      if (columns - 1 - c == 2) {
        P.unitCol = c + 1;
        P.funcCol = c + 2;
      } else if (c + 1 < columns) {
        P.funcCol = c + 1;
      }
      break;
    }
  }
  // Neither anchor gave a result, so the number of boundaries decides: three give unit and
  // function, two give the function alone, and other counts leave both unset.
  if (P.unitCol < 0 && P.funcCol < 0) {
    if (boundaries == 3) {
      P.unitCol = 2;
      P.funcCol = 3;
    } else if (boundaries == 2) {
      P.funcCol = 2;
    }
  }
}

// Cuts the text into pieces, analyses the columns of each piece separately because their positions
// can differ from stack to stack, and then merges the rows under one common set of captions.
TReportTable FormatCallStack(const WStr& Text) {
  TReportTable table;
  const std::vector<WStr> lines = SplitLinesOf(Text);
  // Pieces: walking from the end, an empty or ">>" line right after a line with content starts a piece
  // (a thread's creation stack stays with its thread).
  std::vector<TPiece> pieces;
  size_t end = lines.size();
  for (size_t i = lines.size(); i-- > 1;) {
    const WStr& line = lines[i];
    if (!(line.empty() || Starts(line, u">>")) || lines[i - 1].empty() || Starts(line, u">> created")) continue;
    TPiece piece;
    piece.str = JoinLines(lines, i, end);
    // The walk runs backwards, so inserting at the front restores the order of the text.
    pieces.insert(pieces.begin(), piece);
    end = i;
  }
  TPiece head;
  head.str = JoinLines(lines, 0, end);
  pieces.insert(pieces.begin(), head);
  for (TPiece& p : pieces) AnalysePiece(p);

  // The columns some piece has, in caption order.
  using TField = int32_t TPiece::*;
  const std::pair<TField, const char16_t*> fields[] = {
      {&TPiece::relAddrCol, u"|^ rel."}, {&TPiece::moduleCol, u"|module"}, {&TPiece::unitCol, u"|unit"},
      {&TPiece::lineCol, u"| line"},     {&TPiece::relLineCol, u"| rel."}, {&TPiece::funcCol, u"|function"},
  };
  std::vector<TField> shown;
  WStr captions = u"^address";
  for (const auto& [field, caption] : fields) {
    // One piece with the column is enough to show it; pieces without it get an empty cell there,
    // which keeps the cells of every row aligned with the captions.
    if (std::none_of(pieces.begin(), pieces.end(), [field = field](const TPiece& p) { return p.*field >= 0; })) continue;
    shown.push_back(field);
    captions += caption;
  }
  table.Columns = ParseCaptions(captions);

  const bool headInternal = Starts(Text, u">> internal error");
  bool first = true, previousEmpty = false;
  for (const TPiece& p : pieces) {
    // The piece's columns in line order: each cell runs to the next one the piece has.
    std::vector<int32_t> used = {0};
    for (TField f : shown)
      if (p.*f >= 0) used.push_back(p.*f);
    // Cells are looked up by position in the line, while the shown fields are in caption order, so
    // the positions are sorted before upper_bound can search them.
    std::sort(used.begin(), used.end());
    // Gives a cell the columns up to the next one that has a meaning, so text in an unassigned
    // column is not lost: with used columns 0, 1 and 3, the cell of column 1 also holds column 2.
    auto cellOf = [&](const WStr& line, int32_t column) -> WStr {
      if (column < 0) return {};
      auto it = std::upper_bound(used.begin(), used.end(), column);
      // One past the last column makes ColumnText run to the end of the line.
      const int32_t until = it == used.end() ? static_cast<int32_t>(p.cols.size()) + 1 : *it;
      std::optional<WStr> cell = ColumnText(line, p.cols, column, until);
      return cell ? TrimmedStrW(*cell) : WStr();
    };
    for (const WStr& raw : SplitLinesOf(p.str)) {
      // The trimmed copy is for classifying the row and for ">>" captions; the cells are cut from
      // the raw line, since boundaries count from its untrimmed start.
      const WStr line = TrimmedStrW(raw);
      TItem item;
      if (line.empty() || Starts(line, u">>")) {
        item.captions = line;
        item.forceColor = kRowWhite;
        // A title is the first row of the text, unless the text reports an internal error, or a
        // row that follows an empty one. A ">> created" line directly below a frame is therefore
        // no title.
        item.title = (first && !headInternal) || previousEmpty;
      } else {
        item.captions = cellOf(raw, 0);
        for (TField f : shown) item.captions += u'\t' + cellOf(raw, p.*f);
      }
      table.Items.push_back(std::move(item));
      first = false;
      previousEmpty = line.empty();
    }
  }
  return table;
}

// ---- the other formatters ----

TReportTable Table(const WStr& Captions, std::vector<TItem> Items, bool FixedPitch) {
  TReportTable t;
  t.Columns = ParseCaptions(Captions);
  t.Items = std::move(Items);
  t.FixedPitch = FixedPitch;
  return t;
}

// Builds the rows from fixed positions instead of FindColumns: the address width and the place of
// the ">" marker determine where the TABs go.
TReportTable FormatDisassembly(const WStr& Source) {
  WStr text;
  // Comments get a column of their own, the "; --" separators stay as they are.
  for (size_t i = 0; i < Source.size(); ++i) {
    if (Source[i] == u';' && Source.compare(i, 4, u"; --") != 0) text += u'\t';
    text += Source[i];
  }
  const std::vector<WStr> lines = SplitLinesOf(text);
  int32_t p = 0;  // 1-based position of the first ">" within the first 26 characters of a line
  for (const WStr& line : lines) {
    const size_t at = line.substr(0, 26).find(u'>');
    if (at != WStr::npos) {
      p = static_cast<int32_t>(at) + 1;
      break;
    }
  }
  // The position of the character right after the address, 9 for eight digits; that character is
  // overwritten with a TAB.
  const int32_t address = AddressWidth(text) + 1;
  std::vector<int32_t> bounds = {address};
  WStr captions = u"address|";
  // A line-number column needs a boundary of its own beyond the address. With eight digits and ">"
  // at position 14 the boundaries are 9 and 13; with ">" at 10, p - 1 would be 9 again, and the
  // column is left out.
  if (p >= address + 2) {
    bounds.push_back(p - 1);
    captions += u"line|";
  }
  captions += u"asm code|comments";
  TReportTable table = Table(captions, {}, true);
  for (const WStr& raw : lines) {
    WStr line = StripExceptTab(raw);
    for (int32_t b : bounds)
      if (b < static_cast<int32_t>(line.size())) line[static_cast<size_t>(b - 1)] = u'\t';
    TItem item;
    if (p > 0 && p <= static_cast<int32_t>(line.size())) {
      // The marker's place gets a no-break space in faulting and ordinary rows alike, so the code
      // in both starts at the same offset while the row colour shows the fault.
      char16_t& c = line[static_cast<size_t>(p - 1)];
      if (c == u'>') item.forceColor = kRowFaulting;
      if (c == u' ' || c == u'>') c = kNoBreakSpace;
    }
    const size_t dash = line.find(u"; --");
    // Shortens a separator line by up to 28 characters after "; "; erase stops at the end of a
    // shorter line.
    if (dash != WStr::npos) line.erase(dash + 2, 28);
    item.captions = line;
    table.Items.push_back(std::move(item));
  }
  return table;
}

// Decides whether a text without a dedicated formatter is tabular. It tries three layouts in turn:
// a list of lines marked "+" or "-", columns set apart by separators, and cells already divided by
// TABs.
TReportTable FormatAutomatic(const WStr& Source) {
  TReportTable table;
  const std::vector<WStr> lines = SplitLinesOf(Source);
  int32_t longLines = 0, shortLines = 0;
  bool markers = !lines.empty();
  for (size_t i = 0; i < lines.size(); ++i) {
    const WStr& line = lines[i];
    if (line.size() > 80 && !Starts(line, u">>")) ++longLines;
    else ++shortLines;
    const size_t at = line.find_first_not_of(u' ');
    if (at == WStr::npos) continue;  // empty lines do not decide
    const char16_t c = line[at];
    if (!(c == u'+' || c == u'-' || (i == 0 && at == 0 && c == u'!'))) markers = false;
  }
  const bool headers = Starts(Source, u"^");
  // A table needs more than five short lines per long one: 2 long and 11 short lines pass, 2 and
  // 10 do not. A leading "^" line with captions overrides this. The empty table returned otherwise
  // makes the view show plain text.
  if (!((lines.size() > 1 && 5 * longLines < shortLines) || headers)) return table;
  table.ColumnHeaders = headers;
  WStr text = Source;
  std::vector<int32_t> bounds;
  size_t columns = 1;
  if (markers) {
    table.FixedPitch = true;
    std::vector<WStr> marked = SplitLinesOf(text);
    // FillRows strips leading blanks, which would ruin the indentation of unmarked positions; a
    // no-break space at the front is not stripped and protects the blanks behind it.
    for (WStr& line : marked)
      if (!line.empty() && line[0] == u' ') line[0] = kNoBreakSpace;
    text = JoinLines(marked, 0, marked.size());
  } else if (text.find(u'\t') == WStr::npos) {
    bounds = FindColumns(text, true);
    columns = bounds.size() + 1;
  } else {
    // The line with the most TABs sets the number of columns; bounds stays empty, so FillRows adds
    // no further cuts.
    for (const WStr& line : lines)
      columns = std::max(columns, static_cast<size_t>(std::count(line.begin(), line.end(), u'\t')) + 1);
  }
  table.Items = FillRows(text, bounds, columns - 1);
  if (headers && !table.Items.empty()) {
    // The first row held the captions: its leading "^" flags the header line and is dropped, and
    // TABs become the bars ParseCaptions expects. The row is then removed from the data.
    WStr first = table.Items.front().captions.substr(1);
    std::replace(first.begin(), first.end(), u'\t', u'|');
    table.Columns = ParseCaptions(first);
    table.Items.erase(table.Items.begin());
  } else {
    table.Columns.assign(columns, TColumn{});
  }
  if (markers) {
    for (TItem& item : table.Items) {
      if (Starts(item.captions, u"+")) item.forceColor = kStripeBlue;
      else if (Starts(item.captions, u"!")) item.forceColor = kStripeRed;
    }
    // The "!" goes after it has chosen the colour above. Only the first row can carry it, because
    // a "!" elsewhere clears the marker flag.
    if (!table.Items.empty() && Starts(table.Items.front().captions, u"!")) table.Items.front().captions.erase(0, 1);
  }
  return table;
}

}  // namespace

// ---- common steps ----

std::vector<TLineRec> SplitReportLines(const WStr& Text) {
  std::vector<TLineRec> lines;
  size_t start = 0;
  // One record per CR plus one for the rest, so an empty text yields one empty line and a trailing
  // CR LF adds one.
  for (;;) {
    const size_t cr = Text.find(u'\r', start);
    const size_t end = cr == WStr::npos ? Text.size() : cr;
    TLineRec r;
    r.Start = static_cast<int32_t>(start);
    // The negative length makes FindColumns pass over ">>" lines, which are free text and would
    // break up columns.
    r.Length = Starts(std::u16string_view(Text).substr(start), u">>") ? -1 : static_cast<int32_t>(end - start);
    lines.push_back(r);
    if (cr == WStr::npos) break;
    start = cr + 2;
    // Keeps the start inside the text when it ends with a CR that has no LF.
    if (start > Text.size()) start = Text.size();
  }
  return lines;
}

// Tests each inner position of the longest line as a possible separator that the other lines
// confirm or refuse. For "eax = 00000001" above "ebx = 00000002", positions 4, 5 and 6 are
// accepted and merge into the single boundary 6.
std::vector<int32_t> FindColumns(WStr& Text, bool Strict) {
  const std::vector<TLineRec> lines = SplitReportLines(Text);
  const TLineRec* longest = nullptr;
  int32_t nonEmpty = 0;
  for (const TLineRec& l : lines) {
    if (!longest || l.Length > longest->Length) longest = &l;
    if (l.Length > 0) ++nonEmpty;
  }
  std::vector<int32_t> bounds;
  if (!longest || longest->Length < 3) return bounds;
  auto at = [&Text](const TLineRec& l, int32_t q) -> char16_t& { return Text[static_cast<size_t>(l.Start + q - 1)]; };
  for (int32_t q = 2; q <= longest->Length - 1; ++q) {
    const char16_t c = at(*longest, q);
    // A colon counts only before a blank, which keeps "C:\dir" and similar text in one piece.
    const bool candidate = c == u' ' || c == u'=' || c == u'|' || (c == u':' && at(*longest, q + 1) == u' ');
    if (!candidate) continue;
    bool accepted = true;
    int32_t real = 0;
    for (const TLineRec& l : lines) {
      // Lines that end before this position cannot object, so short lines do not prevent columns
      // further right.
      if (l.Length < q) continue;
      if (at(l, q) != c) {
        accepted = false;
        break;
      }
      // A blank is real where a non-blank follows it, that is, at the end of a gap; padding blanks
      // are not counted. Strict mode wants two such lines unless the text has just one non-empty
      // line.
      if (c != u' ' || (q + 1 <= l.Length && at(l, q + 1) != u' ')) ++real;
    }
    if (!accepted || (Strict && !(nonEmpty == 1 || real > 1))) continue;
    for (const TLineRec& l : lines)
      if (l.Length >= q) at(l, q) = u' ';
    // Adjacent separators form one gap. The boundary moves to its last position, so the next cell
    // starts directly at its text.
    if (!bounds.empty() && bounds.back() == q - 1) bounds.back() = q;
    else bounds.push_back(q);
  }
  return bounds;
}

std::vector<TColumn> ParseCaptions(const WStr& List) {
  std::vector<TColumn> columns;
  size_t start = 0;
  for (;;) {
    const size_t bar = List.find(u'|', start);
    WStr caption = List.substr(start, bar == WStr::npos ? WStr::npos : bar - start);
    TColumn column;
    // The order of the two marks is fixed: "^ rel." is upper case and right-aligned, whereas in "
    // ^rel." the "^" would remain in the caption. An empty list still gives one column.
    if (Starts(caption, u"^")) {
      column.upperCase = true;
      caption.erase(0, 1);
    }
    if (Starts(caption, u" ")) {
      column.format = 1;
      caption.erase(0, 1);
    }
    column.caption = caption;
    columns.push_back(std::move(column));
    if (bar == WStr::npos) break;
    start = bar + 1;
  }
  return columns;
}

std::vector<TItem> FillRows(const WStr& Text, const std::vector<int32_t>& Boundaries, size_t UseCount) {
  std::vector<TItem> items;
  for (const WStr& raw : SplitLinesOf(Text)) {
    WStr line = StripExceptTab(raw);
    // A separator is overwritten, not removed, so the positions of later boundaries stay valid.
    // Boundaries past UseCount are ignored and their text stays in the last cell.
    for (size_t i = 0; i < std::min(UseCount, Boundaries.size()); ++i)
      if (Boundaries[i] < static_cast<int32_t>(line.size())) line[static_cast<size_t>(Boundaries[i] - 1)] = u'\t';
    items.push_back(TItem{line, 0, false});
  }
  return items;
}

TFormatter ChooseFormatter(const WStr& Text, int32_t LogicalTab, const WStr& SectionName) {
  // The beginning of the text is checked before the tab, because a placeholder or an error message
  // can take the place of a section whose name would call for another layout.
  if (Starts(Text, u">> will be")) return TFormatter::Automatic;
  if (Starts(Text, u">> internal")) return TFormatter::CallStack;
  if (LogicalTab == 0) return TFormatter::Header;
  // Has to come before the test for tab 1: in a leak report that tab can show a memory dump
  // instead of call stacks.
  if (SectionName == u"memory dump") return TFormatter::Dump;
  if (LogicalTab == 1) return TFormatter::CallStack;
  if (SectionName == u"modules") return TFormatter::Modules;
  if (SectionName == u"cpu registers") return TFormatter::Registers;
  if (SectionName == u"stack dump") return TFormatter::Dump;
  if (SectionName == u"processes") return TFormatter::Processes;
  if (SectionName == u"disassembling") return TFormatter::Disassembly;
  return TFormatter::Automatic;
}

TReportTable FormatWith(TFormatter Formatter, const WStr& Source) {
  // A working copy, as FindColumns blanks separators in it. The caller's text remains intact for
  // the plain-text display.
  WStr text = Source;
  switch (Formatter) {
    case TFormatter::Header:
      // TabContent has already put a TAB between name and value, so no boundaries are needed.
      return Table(u"description|value", FillRows(text, {}, 0), false);
    case TFormatter::Registers: {
      const std::vector<int32_t> bounds = FindColumns(text, true);
      return Table(u"reg.|content", FillRows(text, bounds, 1), true);
    }
    case TFormatter::Dump: {
      // The boundaries of the 8-digit layout, moved by the extra digits of wider addresses.
      const int32_t shift = std::max(AddressWidth(text) - 8, 0);
      // A 16-digit address gives a shift of 8 and the boundaries 18 and 69. Addresses shorter than
      // eight digits do not move them.
      return Table(u"address|data - hexadecimal|data - chars", FillRows(text, {10 + shift, 61 + shift}, 2), true);
    }
    case TFormatter::Modules: {
      const std::vector<int32_t> bounds = FindColumns(text, true);
      return Table(u"^handle|file name| version|path", FillRows(text, bounds, 3), false);
    }
    case TFormatter::Processes: {
      const std::vector<int32_t> bounds = FindColumns(text, true);
      static const char16_t* const lists[] = {
          u"^id|file name|priority|path",
          u"^id|file name|session|priority|path",
          u"^id|file name|gdi objects|user objects|priority|path",
          u"^id|file name|session|gdi objects|user objects|priority|path",
      };
      // The number of boundaries selects the caption list, from 3 for four columns up to 6 for
      // seven. Other counts fit no list, and the empty table leads to the plain text view.
      if (bounds.size() < 3 || bounds.size() > 6) return TReportTable{};
      const WStr captions = lists[bounds.size() - 3];
      return Table(captions, FillRows(text, bounds, ParseCaptions(captions).size() - 1), false);
    }
    case TFormatter::Disassembly:
      return FormatDisassembly(text);
    case TFormatter::CallStack:
      return FormatCallStack(text);
    case TFormatter::Automatic:
      return FormatAutomatic(text);
  }
  return TReportTable{};
}

TReportTable FormatReportText(const WStr& Text, int32_t LogicalTab, const WStr& SectionName) {
  return FormatWith(ChooseFormatter(Text, LogicalTab, SectionName), Text);
}

// Returns exactly one cell per column. The last column takes what remains, further separators
// included, and columns for which the text runs out are empty.
std::vector<WStr> ItemCells(const TItem& Item, const std::vector<TColumn>& Columns, char16_t Separator) {
  std::vector<WStr> cells;
  WStr rest = Starts(Item.captions, u">>") ? WStr(u">>") : Item.captions;
  for (size_t c = 0; c < Columns.size(); ++c) {
    WStr cell;
    const size_t sep = rest.find(Separator);
    if (c + 1 == Columns.size() || sep == WStr::npos) {
      cell = rest;
      rest.clear();
    } else {
      cell = rest.substr(0, sep);
      rest.erase(0, sep + 1);
    }
    cell = TrimmedStrW(cell);
    if (Columns[c].upperCase) cell = UpperStrW(cell);
    cells.push_back(std::move(cell));
  }
  return cells;
}

uint32_t CellBackground(const TItem& Item, int32_t Column, int32_t ColumnCount) {
  if (Item.forceColor != 0) return Item.forceColor;
  // Odd columns and single-column tables are white. The even columns alternate, so columns 0 to 4
  // are blue, white, red, white, blue.
  if (Column % 2 == 1 || ColumnCount == 1) return kRowWhite;
  return Column % 4 == 0 ? kStripeBlue : kStripeRed;
}

// ---- the tab set ----

TReportSnapshot SnapshotReport(TIQEException& Exception) {
  TReportSnapshot report;
  auto read = [](IQEFields& Fields, TFieldList& Out) {
    // The lock spans the count and the reads, so the index stays in step with the list. An
    // exception releases it before passing on, and the header's lock is released before the
    // sections are locked.
    Fields.Lock();
    try {
      for (int32_t i = 0; i < Fields.GetItemCount(); ++i) {
        const WStr name = Fields.GetItem(i);
        Out.emplace_back(name, Fields.GetContent(name));
      }
    } catch (...) {
      Fields.Unlock();
      throw;
    }
    Fields.Unlock();
  };
  read(*Exception.GetBugReportHeader(), report.Header);
  read(*Exception.GetBugReportSections(), report.Sections);
  return report;
}

bool IsLeakReport(const TReportSnapshot& Report) {
  return !Report.Header.empty() && Report.Header.front().first == u"allocation number";
}

std::vector<WStr> ReportTabNames(const TReportSnapshot& Report) {
  const auto& sections = Report.Sections;
  std::vector<WStr> names;
  if (IsLeakReport(Report)) {
    names.push_back(!sections.empty() && sections[0].first == u"memory dump" ? u"memory dump" : u"call stack");
  } else {
    names = {u"general", u"call stack"};
  }
  // A "$" in the second section's name means more than one thread section, hence the plural tab
  // name.
  if (sections.size() > 1 && sections[1].first.find(u'$') != WStr::npos) names.back() += u"s";
  for (size_t i = static_cast<size_t>(FirstOwnSection(Report)); i < sections.size(); ++i) {
    // The short names exist on the tabs alone; TabContent hands out the full section name, which
    // ChooseFormatter compares.
    const WStr& name = sections[i].first;
    names.push_back(name == u"cpu registers" ? WStr(u"cpu regs") : name == u"disassembling" ? WStr(u"disasm") : name);
  }
  return names;
}

int32_t FirstOwnSection(const TReportSnapshot& Report) {
  const auto& sections = Report.Sections;
  // Section 0 counts as a leading section whatever its name is. The result can equal or exceed the
  // number of sections, so callers check it against the size.
  if (sections.size() < 2) return 1;
  for (size_t i = 1; i < sections.size(); ++i)
    if (sections[i].first.find(u'$') == WStr::npos) return static_cast<int32_t>(i);
  return static_cast<int32_t>(sections.size());
}

WStr TabContent(const TReportSnapshot& Report, int32_t LogicalTab, WStr& SectionName) {
  SectionName.clear();
  const auto& sections = Report.Sections;
  if (LogicalTab < 0) return {};
  if (LogicalTab == 0) {
    WStr text;
    for (const auto& [name, content] : Report.Header) {
      if (!text.empty()) text += u"\r\n";
      text += name + u"\t" + content;
    }
    return text;
  }
  const int32_t first = FirstOwnSection(Report);
  // Tab 1 joins the leading sections, each under a ">>" line with its name. A memory dump in
  // section 0 is not joined and falls through to the index computation below.
  if (LogicalTab == 1 && !(!sections.empty() && sections[0].first == u"memory dump")) {
    WStr text;
    for (int32_t i = 0; i < first && static_cast<size_t>(i) < sections.size(); ++i)
      text += u"\r\n\r\n>> " + sections[static_cast<size_t>(i)].first + u"\r\n" + sections[static_cast<size_t>(i)].second;
    // Drops the CR LF CR LF put before the first section, so the text begins with ">>". Without
    // sections the result is empty.
    return text.size() >= 4 ? text.substr(4) : WStr();
  }
  // Tab 2 is the first section after the thread sections: with three leading sections it gives
  // index 3. For a memory dump on tab 1 with no thread sections after it, the index is 0.
  const int32_t index = LogicalTab + first - 2;
  if (index < 0 || static_cast<size_t>(index) >= sections.size()) return {};
  SectionName = sections[static_cast<size_t>(index)].first;
  return sections[static_cast<size_t>(index)].second;
}

// ---- the view ----

TReportView::TReportView(platform::forms::TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
    : FTabs(std::make_unique<platform::forms::TTabControl>(Parent, "Tabs")) {
  FTabs->SetFont({"Tahoma", 8, false});
  FTabs->SetBounds(Left, Top, Width, Height);
  FTabs->SetAnchors(platform::forms::akLeft | platform::forms::akTop | platform::forms::akRight |
                    platform::forms::akBottom);
  FTabs->OnChange = [this] { CheckCurrentTab(); };
}

TReportView::~TReportView() {
  // The content controls were created as children of the tab control, so they are released before
  // it.
  DropContent();
  FTabs.reset();
}

void TReportView::UpdateException(std::shared_ptr<TIQEException> Exception) {
  FExc = std::move(Exception);
  CheckTabs();
  // Saved first because CheckCurrentTab sets FCurrentTab to -1 when no tab is selected, and the
  // earlier choice would be lost.
  const int32_t previous = FCurrentTab;
  CheckCurrentTab();
  if (FTabs->GetTabIndex() < 0) {
    if (IsLeakReport(FReport)) {
      FTabs->SetTabIndex(0);
    } else {
      // Outside leak reports the logical number equals the tab index. If that tab no longer
      // exists, the loop below steps down until a selection holds.
      int32_t index = std::max(previous, 0);
      FTabs->SetTabIndex(index);
      while (FTabs->GetTabIndex() < 0 && index >= 1) FTabs->SetTabIndex(--index);
    }
    CheckCurrentTab();
  }
}

void TReportView::CheckTabs() {
  if (!FExc) return;
  FReport = SnapshotReport(*FExc);
  std::vector<std::string> wanted;
  for (const WStr& name : ReportTabNames(FReport)) wanted.push_back(WideStrToUtf8(name));
  const std::set<std::string> listed(wanted.begin(), wanted.end());
  // Runs backwards so that a deletion does not shift the indexes still to be visited. Tabs that
  // remain wanted are left in place instead of being rebuilt.
  for (int32_t i = static_cast<int32_t>(FTabs->GetTabs().size()); i-- > 0;)
    if (!listed.count(FTabs->GetTabs()[static_cast<size_t>(i)])) FTabs->DeleteTab(i);
  for (size_t i = 0; i < wanted.size(); ++i) {
    const auto& tabs = FTabs->GetTabs();
    // Going through the wanted names in order means the earlier ones are already present, so index
    // i is the right place for a new tab.
    if (std::find(tabs.begin(), tabs.end(), wanted[i]) == tabs.end()) FTabs->InsertTab(static_cast<int32_t>(i), wanted[i]);
  }
}

int32_t TReportView::LogicalTab() const {
  if (FShuttingDown || FTabs->GetTabIndex() < 0) return -1;
  // A leak report has no "general" tab, so its first tab is logical tab 1.
  return FTabs->GetTabIndex() + (IsLeakReport(FReport) ? 1 : 0);
}

void TReportView::DropContent() {
  FList.reset();
  FEdit.reset();
}

void TReportView::ShutDown() {
  // Must be set before the call: LogicalTab then returns -1, and CheckCurrentTab drops the content
  // and returns before it builds a new control.
  FShuttingDown = true;
  CheckCurrentTab();
}

void TReportView::CheckCurrentTab() {
  const int32_t t = LogicalTab();
  WStr name;
  const WStr text = TabContent(FReport, t, name);
  // Unchanged content keeps its control, so repeated calls during report changes do not rebuild
  // it. The check for an existing control matters at the start, when tab -1 and an empty text
  // already match the initial fields.
  if (t == FCurrentTab && text == FCurrentTabContent && (FList || FEdit || FShuttingDown)) return;
  DropContent();
  FTable = t >= 0 ? FormatReportText(text, t, name) : TReportTable{};
  FCurrentTab = t;
  FCurrentTabContent = text;
  if (FShuttingDown) return;

  int32_t left = 0, top = 0, width = 0, height = 0;
  FTabs->GetTabClientRect(left, top, width, height);
  left += -1 + 3;
  top += 2 + 3;
  width -= 6;
  height -= 6;
  const platform::forms::TFont font = FTable.FixedPitch ? platform::forms::TFont{"Courier New", 8, false}
                                                        : platform::forms::TFont{"Tahoma", 8, false};
  const platform::forms::TAnchors all = platform::forms::akLeft | platform::forms::akTop | platform::forms::akRight |
                                        platform::forms::akBottom;
  ++FContentBuilds;
  if (FTable.IsTable()) {
    FList = std::make_unique<platform::forms::TListView>(FTabs.get(), "Report");
    FList->SetAnchors(all);
    FList->SetFont(font);
    FList->SetBounds(left, top, std::max(width, 0), std::max(height, 0));
    std::vector<TListColumn> columns;
    const int32_t count = static_cast<int32_t>(FTable.Columns.size());
    for (int32_t c = 0; c < count; ++c) {
      const TColumn& column = FTable.Columns[static_cast<size_t>(c)];
      // The default item has no forced colour, so this yields the column's stripe; rows with a
      // colour of their own override it below.
      columns.push_back(TListColumn{WideStrToUtf8(column.caption),
                                    column.format == 1 ? platform::forms::taRightJustify : platform::forms::taLeftJustify,
                                    CellBackground(TItem{}, c, count)});
    }
    std::vector<TListItem> items;
    for (const TItem& item : FTable.Items) {
      TListItem row;
      for (const WStr& cell : ItemCells(item, FTable.Columns, FTable.Separator)) row.Cells.push_back(WideStrToUtf8(cell));
      // ItemCells reduces a ">>" row to this one cell, so the text comes from the item itself: ">>
      // main thread" is shown as "main thread" across the row.
      if (!row.Cells.empty() && row.Cells[0] == ">>") {
        row.Spanning = true;
        row.Title = item.title;
        row.SpanText = WideStrToUtf8(item.captions.size() > 3 ? item.captions.substr(3) : WStr());
      }
      if (item.forceColor != 0) row.Color = item.forceColor;
      items.push_back(std::move(row));
    }
    FList->SetShowColumnHeaders(FTable.ColumnHeaders);
    FList->SetContents(std::move(columns), std::move(items));
    // Row indexes match FTable.Items because one list row was added per item in the same order.
    // Row 0 and blank rows trigger no jump.
    FList->OnDoubleClick = [this](int32_t Row) {
      if (LogicalTab() != 1 || Row <= 0 || static_cast<size_t>(Row) >= FTable.Items.size()) return;
      WStr row = FTable.Items[static_cast<size_t>(Row)].captions;
      if (row.empty() || row == u">") return;
      std::replace(row.begin(), row.end(), u'\t', u' ');
      if (OnSourceJump) OnSourceJump(row);
    };
  } else {
    FEdit = std::make_unique<platform::forms::TMemo>(FTabs.get(), "Report");
    FEdit->SetAnchors(all);
    FEdit->SetFont(font);
    FEdit->SetReadOnly(true);
    FEdit->SetScrollBars(platform::forms::ssBoth);
    FEdit->SetBounds(left, top, std::max(width, 0), std::max(height, 0));
    FEdit->SetLines(platform::forms::TMemo::SplitLines(WideStrToUtf8(text)));
  }
}

}  // namespace qel
