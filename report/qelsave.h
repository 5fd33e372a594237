#pragma once
// Reading bug report texts and keeping the report file.
//
// A report is CR LF text: a header of "name<blanks>: value" lines (the colons in one column), then
// sections, each a line "title:" followed by its text up to an empty line. Its first line is always
// "date/time".
//
// The report file (UTF-8, no byte-order mark) holds reports one after the other, each followed by
// "\r\n\r\n":
//
//   date/time          : 2026-12-13, 07:01:02, 345ms\r\n
//   ...\r\n
//   callstack crc      : $1a2b3c4d, $00ff00ff, $12345678\r\n
//   count              : 2\r\n                 <- added when an older duplicate was removed
//   ...\r\n\r\n
//   date/time          : ...                   <- the next report starts right after "\r\n"
//
// A report inside the file starts at the file's start or right after a "\r\n" that precedes
// "date/time". Saving with append on: a report whose call-stack checksums (the first one, the first
// two, or all three, by the duplicate setting of its kind) match an older report of the same program,
// module, exception class and version replaces that older report, and carries its count plus one; a
// file above its size limit first loses its oldest reports, cut at a report start, until less than
// three quarters of the limit remain. The file is held exclusively (flock) while it is saved: a
// second save of the same file at that time fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "report/qelsettings.h"
#include "report/qelstrings.h"

namespace platform::forms {
class TForm;
}

namespace qel {

// The value of the header line of that name (found case-sensitively after a "\r\n", so never the
// first line): the rest of the line after its first ":", trimmed; empty when absent.
WStr ReportHeaderValue(const WStr& Report, const WStr& Name);
// The text after "\r\n\r\n" + Name + ":" up to the next "\r\n\r\n" (or the end); empty when absent.
WStr ReportSectionText(const WStr& Report, const WStr& Name);
// Inserts "Name: Value" as a header line after the line AfterName, the name padded to that line's
// colon column; nothing changes when that line, its end or its colon is missing.
void InsertReportHeaderLine(WStr& Report, const WStr& Name, const WStr& AfterName, const WStr& Value);
bool SameReportHeaderValue(const WStr& Report1, const WStr& Report2, const WStr& Name);

// Creates the folder with every missing parent (a trailing separator is ignored); true when the
// folder exists afterwards.
bool ForceFolders(const WStr& Path);

// The duplicate key of a new report for a file of FileSize bytes: its "callstack crc" cut to the first
// checksum (9 characters), the first two (20) or all three (31) by the setting of its kind (exceptions:
// those with an "exception class"; freezes: the others). Empty when the file is empty, duplicates of
// that kind are kept, or the value is not 31 characters long.
AStr DuplicateKey(const WStr& Report, IQESettings& Settings, uint64_t FileSize);

// The in-place edits of a report file's bytes; each returns the new size (the bytes after it are
// stale). They only read and move bytes within [Data, Data + Size).
//
// Searches backwards for ": " + Key; the first older report around a hit that is a duplicate of
// NewReport is removed and NewReport gets its "count" line (old count + 1, 2 when it had none).
size_t RemoveDuplicateReport(char* Data, size_t Size, const AStr& Key, WStr& NewReport);
// Removes the oldest reports up to the first report start after which fewer than Limit - Limit div 4
// bytes remain; nothing when there is no such start.
size_t TrimReportFile(char* Data, size_t Size, uint32_t Limit);

// Where a report file named by a bare "BugRepFile" goes when it cannot be made in the program's folder:
// "%userappdata%/<program name without extension>/<name>", with the report variables expanded but for
// the exception's own ones.
WStr FallbackReportFileName(IQESettings& Settings, const WStr& Setting);

// Where an interactive save asks for the file: the title, the folder (with a trailing "/") and the
// proposed name; FileName receives the chosen full name. False when the user cancels. Without a
// dialog installed the proposed name in that folder is taken.
using TSaveDialog = std::function<bool(platform::forms::TForm* Parent, const WStr& Title, const WStr& InitialFolder,
                                       const WStr& ProposedName, WStr& FileName)>;
void SetSaveDialog(TSaveDialog Dialog);

// Saves the report. FileName empty: the "BugRepFile" setting (made absolute when Automatic, else the
// dialog's choice). An automatic save without a file name marks the exception object behind Settings
// (when it is one) as saved. False for an empty report, a cancelled dialog, a file that cannot be
// opened even under the "%userappdata%" fall-back, or a failed write.
bool SaveBugReportFile(const WStr& FileName, const WStr& Report, platform::forms::TForm* Parent, bool Automatic,
                       IQESettings& Settings);

}  // namespace qel
