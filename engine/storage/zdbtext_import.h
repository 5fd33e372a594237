#pragma once
// Reading and writing the values of text import and export files: the value texts with the user
// formats of a statement, the escapes of the tagged form, and the reader of a whole import file,
// which hands each field to a target (the local cursor, or a test or fuzz harness).
//
// File forms:
//   encoding    ANSI: one byte per character in the system's ANSI code page.
//               Unicode: UTF-16 little-endian, written with the byte-order mark FF FE first.
//               Reading with automatic encoding: FF FE selects Unicode (and is skipped); a 0 in
//               either of the first two bytes means Unicode without a mark; anything else ANSI.
//   line ends   CR LF written; CR, LF and CR LF read as one line end.
//   delimited   an optional header line of column names, then one line per row; fields separated by
//               the delimiter; a field starting with the quote character runs to the next single
//               quote character (a doubled one stands for one; line ends inside belong to the value).
//               Worked example (delimiter ',', quote '"', headers):
//                 "ID","Name"<CR><LF>1,"say ""hi"""<CR><LF>2,<CR><LF>
//               gives the rows (1, say "hi") and (2, NULL).
//   tagged      <columns><column>name</column>...</columns> optional, then one <row> element per row
//               holding one element per column named by the column; each element on a line of its
//               own. Values escape & ' > < " as &amp; &apos; &gt; &lt; &quot;; character values are
//               wrapped in the quote character after escaping, so that a value read back is the
//               quoted text unwrapped, then unescaped.
//   values      NULL is an empty, never quoted field; an empty unquoted field leaves the column as
//               the target initialized it. Booleans, floats, decimals, dates, times and timestamps
//               use the statement's formats; everything else its plain text form.
//
// Element text in the tagged form ends only at "<", so dates and paths holding "/" or ">" read back
// whole. Leading blanks and control characters of a field are skipped, never past a delimiter or a
// line end, so a line of blanks is no row. A quoted field that the input ends inside is an error.

#include <cstdint>
#include <vector>

#include "engine/foundation/zdbstring_datetime.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbvalue.h"

namespace zdb {

inline constexpr int32_t ZDB_TEXT_FORMAT_DELIMITED = 0;
inline constexpr int32_t ZDB_TEXT_FORMAT_XML = 1;
inline constexpr int32_t ZDB_TEXT_ENCODING_AUTO = -1;
inline constexpr int32_t ZDB_TEXT_ENCODING_ANSI = 0;
inline constexpr int32_t ZDB_TEXT_ENCODING_UNICODE = 1;
// Input is read, and output written, in blocks of this many bytes.
inline constexpr int32_t ZDB_TEXT_BLOCK_SIZE = 65536;

// The value formats of one import or export, parsed once.
struct TZDBTextFormats {
  TZDBDateFormat Date;
  TZDBTimeFormat Time;
  Char DecimalChar = u'.';
  String TrueStr;
  String FalseStr;

  // Raises the format parsers' 1400 for a format that cannot be used.
  TZDBTextFormats(StringView DateFormatStr, StringView TimeFormatStr, StringView AMStr, StringView PMStr,
                  Char Decimal, StringView TrueText, StringView FalseText);
};

// Sets a value from its text; the message of a failure ("Improperly-formatted ... value", or the
// value's own conversion error), empty on success.
String ParseTextValue(TZDBValue& Value, StringView Text, const TZDBTextFormats& Formats);
// The text of a value that is not NULL.
String FormatTextValue(const TZDBValue& Value, const TZDBTextFormats& Formats);
// Character and CLOB values are the ones wrapped in the quote character.
bool IsQuotedTextValue(const TZDBValue& Value);
// Appends Text wrapped in QuoteChar with embedded ones doubled (as it is when QuoteChar is 0).
void AppendQuotedText(String& Out, StringView Text, Char QuoteChar);
void AppendEscapedText(String& Out, StringView Text);
String UnescapeText(StringView Text);

// What the reader of an import file fills. Columns are the target's own numbers (0 and up).
class TZDBTextImportTarget {
 public:
  virtual ~TZDBTextImportTarget() = default;
  // The number of the column a header or element name names, -1 for none.
  virtual int32_t FindColumn(StringView Name) = 0;
  virtual void InitializeRow() = 0;
  // Sets the column of the work row from its text; the message of a failure, empty on success.
  virtual String StoreValue(int32_t Column, StringView Text) = 0;
  // Inserts the work row; true when a row was added. Failures raise.
  virtual bool InsertRow() = 0;
  // Writes out the rows inserted so far, every BatchSize rows.
  virtual void FlushRows() = 0;
  virtual int32_t GetBatchSize() = 0;
  // Progress in percent of the input; false stops the import.
  virtual bool Continue(int32_t PercentDone) = 0;
  // Raises the import error; it must not return.
  [[noreturn]] virtual void ImportError(StringView Message, int32_t Column, int32_t Line) = 0;
};

// Reads Stream from its start and hands every row to Target. Columns holds the column list in file
// order (-1 where a header named no column); with UseHeaders it is emptied and filled from the
// header. An insert failure is raised again as the import error with column 0 and the line of the
// row. True when the input was read to its end or MaxRows (-1: no limit; 0: no row) was reached;
// false when Target stopped it.
bool ImportText(TZDBStream& Stream, int32_t Format, int32_t Encoding, Char DelimiterChar, Char QuoteChar,
                bool UseHeaders, int32_t MaxRows, std::vector<int32_t>& Columns, TZDBTextImportTarget& Target);

}  // namespace zdb
