/*
 * Loads rows from a delimited or tagged text stream into a target, and quotes, escapes, parses and
 * formats the single values of such text. ImportText settles the encoding and joins a TTextReader,
 * which turns blocks of bytes into positioned characters, to a TTextImport, which splits them into
 * fields and rows. The parsers look with Peek and consume with Next, and only Next moves the line
 * and column that errors report. For a row the target gets InitializeRow, then StoreValue for
 * fields with content, then InsertRow. Input errors go to the target's ImportError, which does not
 * return.
 */
#include "engine/storage/zdbtext_import.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/foundation/zdberror.h"
#include "platform/codepage.h"

namespace zdb {

namespace {

constexpr Char CR = u'\r';
constexpr Char LF = u'\n';
constexpr StringView TruncatedMessage = u"The import file is truncated or incomplete";
constexpr int32_t TextBlockSize = ZDB_TEXT_BLOCK_SIZE;
constexpr int32_t MinFlushRows = 1024;

// The characters of the import input, read in blocks of up to 64 KB, with the line and column of the
// next character. Line ends advance the line whether they are read as line ends or inside a value.
class TTextReader {
 public:
  using TError = std::function<void(StringView Message, int32_t Column, int32_t Line)>;

  TTextReader(TZDBStream& Stream, int64_t InputBytes, bool Unicode, TError Error)
      : FStream(Stream), FInputBytes(InputBytes), FRemaining(InputBytes), FUnicode(Unicode), FError(std::move(Error)) {}

  bool AtEnd() {
    if (FPos < FText.size()) return false;
    Refill();
    return FPos >= FText.size();
  }
  // 0 at the end.
  Char Peek() { return AtEnd() ? Char(0) : FText[FPos]; }
  Char Next() {
    if (AtEnd()) return 0;
    const Char c = FText[FPos++];
    if (c == CR) {
      ++FLine;
      FColumn = 1;
    } else if (c == LF) {
      if (!FAfterCR) ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
    FAfterCR = c == CR;
    return c;
  }
  // Consumes one line end (CR, LF or CR LF) at the current position.
  void SkipLineEnd() {
    if (Next() == CR && !AtEnd() && Peek() == LF) Next();
  }
  int32_t GetLine() const { return FLine; }
  int32_t GetColumn() const { return FColumn; }
  // Counts the bytes of finished blocks plus the share of the current block that FPos has passed.
  // With 200000 input bytes and half of the second 65536-byte block read, FRemaining is 68928, so
  // 131072 - 65536 + 32768 = 98304 bytes are done, which rounds to 49 percent.
  int32_t PercentDone() const {
    if (FInputBytes <= 0) return 100;
    const double blockBytes = static_cast<double>(FBlockBytes);
    const double inBlock = FText.empty() ? 0 : blockBytes * static_cast<double>(FPos) / static_cast<double>(FText.size());
    const double consumed = static_cast<double>(FInputBytes - FRemaining) - blockBytes + inBlock;
    return static_cast<int32_t>(std::lround(consumed / static_cast<double>(FInputBytes) * 100.0));
  }

 private:
  void Refill() {
    FText.clear();
    FPos = 0;
    FBlockBytes = 0;
    if (FRemaining <= 0) return;
    const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(FRemaining, TextBlockSize));
    // A UTF-16 input of an odd byte count ends in half a character.
    if (FUnicode && (wanted % 2) != 0) FError(TruncatedMessage, FColumn, FLine);
    FBytes.resize(static_cast<size_t>(wanted));
    if (FStream.Read(FBytes.data(), wanted) != wanted) FError(TruncatedMessage, FColumn, FLine);
    FRemaining -= wanted;
    FBlockBytes = wanted;
    if (FUnicode) {
      FText.resize(static_cast<size_t>(wanted / 2));
      // The low byte comes first. The casts to uint8_t keep a byte of 0x80 or more from being
      // sign-extended where char is signed: the bytes E9 00 give 0x00E9, not 0xFFE9.
      for (size_t i = 0; i < FText.size(); ++i) {
        FText[i] = static_cast<Char>(static_cast<uint8_t>(FBytes[2 * i]) |
                                     (static_cast<uint16_t>(static_cast<uint8_t>(FBytes[2 * i + 1])) << 8));
      }
    } else if (!platform::DecodeCodePage(platform::SystemAnsiCodePage(), FBytes, FText) ||
               (FText.empty() && wanted > 0)) {
      // Bytes that decode to no characters are an error too: an empty FText would make AtEnd
      // report the end although input may still be unread.
      FError(TruncatedMessage, FColumn, FLine);
    }
  }

  TZDBStream& FStream;
  int64_t FInputBytes;
  int64_t FRemaining;
  bool FUnicode;
  TError FError;
  std::string FBytes;
  String FText;
  size_t FPos = 0;
  int32_t FBlockBytes = 0;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  // Kept across Refill, so a CR LF pair split between two blocks still counts as one line end.
  bool FAfterCR = false;
};

// One field as read: its text, whether it was quoted, and where it began.
struct TTextField {
  String Text;
  bool Quoted = false;
  int32_t Line = 1;
  int32_t Column = 1;
  // Quotes tell an empty string from no value: two quote characters give an empty Text with Quoted
  // set, which is stored, while nothing between two delimiters is skipped by Store.
  bool Empty() const { return Text.empty() && !Quoted; }
};

// One import: the reader, the target and the rules for storing and inserting.
class TTextImport {
 public:
  TTextImport(TZDBTextImportTarget& Target, TTextReader& Reader, Char DelimiterChar, Char QuoteChar,
              bool UseHeaders, int32_t MaxRows)
      : FTarget(Target),
        FReader(Reader),
        FDelimiter(DelimiterChar),
        FQuote(QuoteChar),
        FUseHeaders(UseHeaders),
        FMaxRows(MaxRows) {}

  // Both return true when the input was read to its end or MaxRows reached, false when stopped.
  bool RunDelimited(std::vector<int32_t>& Columns);
  bool RunTagged(std::vector<int32_t>& Columns);

 private:
  [[noreturn]] void Error(StringView Message, int32_t Column, int32_t Line) {
    FTarget.ImportError(Message, Column, Line);
    // A target that does not raise still stops the import.
    throw EZDBException(ZDB_ERROR_IMPORT, String(Message), Line, Column);
  }
  bool Continue() { return FTarget.Continue(FReader.PercentDone()); }
  // Reads one field at the current position; Tagged uses the rules of element text.
  TTextField ReadField(bool Tagged);
  void Store(int32_t Column, const TTextField& Field, bool Tagged);
  // Inserts the work row; true when MaxRows has been reached.
  bool InsertRow(int32_t Line);
  String ReadTagName();
  void ExpectTagEnd();
  void InitializeRow() { FTarget.InitializeRow(); }

  TZDBTextImportTarget& FTarget;
  TTextReader& FReader;
  Char FDelimiter;
  Char FQuote;
  bool FUseHeaders;
  int32_t FMaxRows;
  int32_t FCount = 0;
};

// Leaves the reader on the character that ended the field, so the caller sees the delimiter, line
// end or tag start itself. A quoted field ends just after its closing quote.
TTextField TTextImport::ReadField(bool Tagged) {
  TTextField field;
  // Leading control characters and blanks are skipped, never past a delimiter or a line end
  // (tagged: never past "<").
  for (Char c = FReader.Peek(); !FReader.AtEnd() && c <= u' '; c = FReader.Peek()) {
    // A tab is a control character, so with a tab as delimiter this test keeps the loop from
    // eating it and shifting the later fields.
    if (Tagged ? c == u'<' : (c == FDelimiter || c == CR || c == LF)) break;
    FReader.Next();
  }
  field.Line = FReader.GetLine();
  field.Column = FReader.GetColumn();
  if (FReader.AtEnd()) return field;
  if (FQuote != 0 && FReader.Peek() == FQuote) {
    field.Quoted = true;
    FReader.Next();
    for (;;) {
      if (FReader.AtEnd()) Error(u"The quoted value is not closed", field.Column, field.Line);
      const Char c = FReader.Next();
      // A quote followed by a second one stands for one character: the second is skipped and one
      // is appended. A delimiter or line end met in this loop is plain text, since only a single
      // quote or the end of the input leaves it.
      if (c == FQuote) {
        if (FReader.Peek() != FQuote || FReader.AtEnd()) break;
        FReader.Next();
      }
      field.Text.push_back(c);
    }
    return field;
  }
  for (Char c = FReader.Peek(); !FReader.AtEnd(); c = FReader.Peek()) {
    if (Tagged ? c == u'<' : (c == FDelimiter || c == CR || c == LF)) break;
    field.Text.push_back(FReader.Next());
  }
  return field;
}

void TTextImport::Store(int32_t Column, const TTextField& Field, bool Tagged) {
  if (Column < 0 || Field.Empty()) return;
  // Unescaping comes after ReadField has taken off the quotes, so an escaped quote character
  // inside the value cannot end it early.
  const String message = Tagged ? FTarget.StoreValue(Column, UnescapeText(Field.Text))
                                : FTarget.StoreValue(Column, Field.Text);
  if (!message.empty()) Error(message, Field.Column, Field.Line);
}

bool TTextImport::InsertRow(int32_t Line) {
  bool inserted = false;
  try {
    inserted = FTarget.InsertRow();
  } catch (const EZDBException& e) {
    Error(e.GetErrorMsg(), 0, Line);
  } catch (const std::exception& e) {
    Error(FromUtf8(e.what()), 0, Line);
  }
  if (inserted) ++FCount;
  if (FMaxRows != -1 && FCount >= FMaxRows) return true;
  // The table's batch size is the most buffers one flush has written; it starts at 0 and stays small
  // when the first flushes are small, so that flushing on it alone would write after every few rows.
  // The batch is flushed every BatchSize rows, but never more often than every MinFlushRows.
  if (inserted && FCount % std::max(FTarget.GetBatchSize(), MinFlushRows) == 0) FTarget.FlushRows();
  return false;
}

bool TTextImport::RunDelimited(std::vector<int32_t>& Columns) {
  InitializeRow();
  size_t fieldNumber = 0;
  bool lineHasField = false;
  // The header is told by the reader's line number, so the loop asks before it consumes a line end
  // or a quoted field that may hold one.
  auto headerLine = [&] { return FUseHeaders && FReader.GetLine() == 1; };
  bool proceed = true;
  while (proceed && !FReader.AtEnd()) {
    const Char c = FReader.Peek();
    if (c == CR || c == LF) {
      const bool header = headerLine();
      const int32_t line = FReader.GetLine();
      FReader.SkipLineEnd();
      if (lineHasField && !header) {
        if (InsertRow(line)) return true;
        InitializeRow();
      }
      fieldNumber = 0;
      lineHasField = false;
    } else if (c == FDelimiter) {
      FReader.Next();
      ++fieldNumber;
      lineHasField = true;
    } else {
      const bool header = headerLine();
      const TTextField field = ReadField(false);
      if (!field.Empty()) lineHasField = true;
      if (header) {
        // Placed at its field number, so that an empty header field keeps the later ones in step.
        if (!field.Empty()) {
          // The header ID,,Name gives the number of ID, then -1, then the number of Name:
          // fieldNumber is 2 at Name, and resize fills the gap.
          if (Columns.size() <= fieldNumber) Columns.resize(fieldNumber + 1, -1);
          Columns[fieldNumber] = FTarget.FindColumn(field.Text);
        }
      } else {
        Store(fieldNumber < Columns.size() ? Columns[fieldNumber] : -1, field, false);
      }
      // The delimiter goes with the field before it. Left for the next turn it would be counted
      // again as an empty field, and in 1,2 the value 2 would land in field 2 instead of field 1.
      if (!FReader.AtEnd() && FReader.Peek() == FDelimiter) {
        FReader.Next();
        lineHasField = true;
      }
      ++fieldNumber;
    }
    proceed = Continue();
  }
  if (lineHasField && !headerLine()) {
    if (InsertRow(FReader.GetLine())) return true;
  }
  return proceed;
}

String TTextImport::ReadTagName() {
  String name;
  for (Char c = FReader.Peek(); !FReader.AtEnd(); c = FReader.Peek()) {
    if (c == u'>' || c == u'/' || c == u'<' || c == CR || c == LF) break;
    name.push_back(FReader.Next());
  }
  return name;
}

void TTextImport::ExpectTagEnd() {
  if (FReader.AtEnd() || FReader.Peek() != u'>') Error(u"Invalid tag character", FReader.GetColumn(), FReader.GetLine());
  FReader.Next();
}

// Works as a state machine: inRow or inColumns tells which element is open, and columnOpen that a
// column element inside it is. Text counts only while columnOpen is set, and a column element
// cannot hold another one, since columnName keeps a single name.
bool TTextImport::RunTagged(std::vector<int32_t>& Columns) {
  bool inRow = false;
  bool inColumns = false;
  int32_t ignoredDepth = 0;
  bool columnOpen = false;
  String columnName;
  auto sameName = [](StringView A, StringView B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
      Char a = A[i], b = B[i];
      if (a >= u'a' && a <= u'z') a = static_cast<Char>(a - 32);
      if (b >= u'a' && b <= u'z') b = static_cast<Char>(b - 32);
      if (a != b) return false;
    }
    return true;
  };
  bool proceed = true;
  while (proceed && !FReader.AtEnd()) {
    const Char c = FReader.Peek();
    if (c == u'<') {
      const int32_t tagLine = FReader.GetLine();
      const int32_t tagColumn = FReader.GetColumn();
      FReader.Next();
      if (FReader.Peek() == u'/') {
        FReader.Next();
        const String name = ReadTagName();
        // A row or the header is matched before any ignored element around it, so that a file with
        // a root element around its rows reads.
        if (inRow || inColumns) {
          if (columnOpen) {
            if (!sameName(name, columnName)) Error(u"Invalid ending column tag", tagColumn, tagLine);
            columnOpen = false;
          } else if (inColumns && sameName(name, u"columns")) {
            inColumns = false;
          } else if (inRow && sameName(name, u"row")) {
            inRow = false;
            if (InsertRow(tagLine)) return true;
          } else {
            Error(u"Invalid ending row tag", tagColumn, tagLine);
          }
          ExpectTagEnd();
        } else if (ignoredDepth > 0) {
          // Ignored elements are only counted, their names are not compared. A root element raises
          // the depth to 1 and its closing tag brings it back to 0; one more closing tag is an
          // error.
          --ignoredDepth;
          ExpectTagEnd();
        } else {
          Error(u"Invalid ending row tag", tagColumn, tagLine);
        }
      } else if (!inRow && !inColumns) {
        const String name = ReadTagName();
        bool ignored = false;
        // Without UseHeaders this element is skipped like an unknown one, and the caller's Columns
        // stay in force.
        if (FUseHeaders && sameName(name, u"columns")) {
          Columns.clear();
          inColumns = true;
        } else if (sameName(name, u"row")) {
          InitializeRow();
          inRow = true;
        } else {
          ++ignoredDepth;
          ignored = true;
        }
        if (FReader.Peek() == u'/') {
          // An empty element opens nothing.
          FReader.Next();
          if (ignored) --ignoredDepth;
          inRow = false;
          inColumns = false;
        }
        ExpectTagEnd();
      } else if (columnOpen) {
        Error(u"Invalid starting column tag", tagColumn, tagLine);
      } else {
        const String name = ReadTagName();
        if (inColumns && !sameName(name, u"column")) Error(u"Invalid starting columns tag", tagColumn, tagLine);
        if (FReader.Peek() == u'/') {
          FReader.Next();
        } else {
          columnOpen = true;
          columnName = name;
        }
        ExpectTagEnd();
      }
    } else {
      const TTextField field = ReadField(true);
      if ((inRow || inColumns) && columnOpen && !field.Empty()) {
        if (inColumns) {
          // The tagged list only says which columns to load. Values find their column by element
          // name and not by position, so an unknown name is left out here instead of being held as
          // -1.
          const int32_t column = FTarget.FindColumn(UnescapeText(field.Text));
          if (column >= 0) Columns.push_back(column);
        } else {
          const int32_t column = FTarget.FindColumn(columnName);
          if (column >= 0 && std::find(Columns.begin(), Columns.end(), column) != Columns.end()) {
            Store(column, field, true);
          }
        }
      }
    }
    proceed = Continue();
  }
  return proceed;
}

}  // namespace

// ---- value texts ----

void AppendQuotedText(String& Out, StringView Text, Char QuoteChar) {
  if (QuoteChar == 0) {
    Out.append(Text);
    return;
  }
  Out.push_back(QuoteChar);
  for (Char c : Text) {
    Out.push_back(c);
    if (c == QuoteChar) Out.push_back(c);
  }
  Out.push_back(QuoteChar);
}

void AppendEscapedText(String& Out, StringView Text) {
  // Each source character is looked at once and the output is not read again, so the ampersand of
  // an inserted entity is not escaped a second time.
  for (Char c : Text) {
    switch (c) {
      case u'&': Out.append(u"&amp;"); break;
      case u'\'': Out.append(u"&apos;"); break;
      case u'>': Out.append(u"&gt;"); break;
      case u'<': Out.append(u"&lt;"); break;
      case u'"': Out.append(u"&quot;"); break;
      default: Out.push_back(c);
    }
  }
}

String UnescapeText(StringView Text) {
  if (Text.find(u'&') == StringView::npos) return String(Text);
  static constexpr std::pair<StringView, Char> Entities[] = {
      {u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&gt;", u'>'}, {u"&lt;", u'<'}, {u"&quot;", u'"'}};
  String out;
  out.reserve(Text.size());
  // One pass over the input, so text made by a replacement is not read again: &amp;lt; becomes
  // &lt; and not a less-than sign. An ampersand that starts none of the listed entities is copied
  // as it is.
  for (size_t i = 0; i < Text.size();) {
    bool replaced = false;
    if (Text[i] == u'&') {
      for (const auto& [entity, c] : Entities) {
        if (Text.substr(i, entity.size()) == entity) {
          out.push_back(c);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(Text[i++]);
  }
  return out;
}

TZDBTextFormats::TZDBTextFormats(StringView DateFormatStr, StringView TimeFormatStr, StringView AMStr,
                                 StringView PMStr, Char Decimal, StringView TrueText, StringView FalseText)
    : DecimalChar(Decimal), TrueStr(TrueText), FalseStr(FalseText) {
  ParseDateFormat(DateFormatStr, Date);
  ParseTimeFormat(TimeFormatStr, AMStr, PMStr, Time);
}

bool IsQuotedTextValue(const TZDBValue& Value) {
  return Value.GetDataType() == DataTypeCharacter ||
         (Value.GetDataType() == DataTypeLargeObject && Value.GetSubType() == SubTypeClob);
}

String ParseTextValue(TZDBValue& Value, StringView Text, const TZDBTextFormats& F) {
  // The typed cases parse into a local first and set Value only on success, so a badly formed text
  // leaves it untouched.
  switch (Value.GetDataType()) {
    case DataTypeBoolean: {
      bool b = false;
      if (!ParseBooleanValue(Text, F.TrueStr, F.FalseStr, b)) return u"Improperly-formatted boolean value";
      Value.SetAsBoolean(b);
      return String();
    }
    case DataTypeFloat: {
      double d = 0;
      if (!ParseFloatValue(Text, F.DecimalChar, d)) return u"Improperly-formatted float value";
      Value.SetAsDouble(d);
      return String();
    }
    case DataTypeDecimal: {
      Currency c;
      if (!ParseCurrencyValue(Text, F.DecimalChar, c)) return u"Improperly-formatted decimal value";
      Value.SetAsCurrency(c);
      return String();
    }
    case DataTypeDate: {
      int32_t d = 0;
      if (!ParseDateValue(Text, F.Date, d)) return u"Improperly-formatted date value";
      Value.SetAsDate(d);
      return String();
    }
    case DataTypeTime: {
      int32_t t = 0;
      if (!ParseTimeValue(Text, F.Time, t)) return u"Improperly-formatted time value";
      Value.SetAsTime(t);
      return String();
    }
    case DataTypeTimestamp: {
      int64_t ts = 0;
      if (!ParseTimestampValue(Text, F.Date, F.Time, ts)) return u"Improperly-formatted date/time value";
      Value.SetAsTimeStamp(ts);
      return String();
    }
    default:
      // Errors become a returned message like the failures above. TTextImport::Store adds the
      // column and line to a message, but does not catch what StoreValue raises.
      try {
        Value.SetAsString(Text);
      } catch (const EZDBException& e) {
        return e.GetErrorMsg();
      } catch (const EZDBRuntimeError& e) {
        return e.GetMessage();
      }
      return String();
  }
}

String FormatTextValue(const TZDBValue& Value, const TZDBTextFormats& F) {
  switch (Value.GetDataType()) {
    case DataTypeBoolean: return FormatBooleanValue(Value.GetAsBoolean(), F.TrueStr, F.FalseStr);
    case DataTypeFloat: return FormatFloatValue(F.DecimalChar, Value.GetAsDouble());
    case DataTypeDecimal: return FormatCurrencyValue(F.DecimalChar, Value.GetAsCurrency());
    case DataTypeDate: return FormatDateValue(Value.GetAsDate(), F.Date);
    case DataTypeTime: return FormatTimeValue(Value.GetAsTime(), F.Time);
    case DataTypeTimestamp: return FormatTimestampValue(F.Date, F.Time, Value.GetAsTimeStamp());
    default: return Value.GetAsString();
  }
}


// ---- the whole input ----

bool ImportText(TZDBStream& Stream, int32_t Format, int32_t Encoding, Char DelimiterChar, Char QuoteChar,
                bool UseHeaders, int32_t MaxRows, std::vector<int32_t>& Columns, TZDBTextImportTarget& Target) {
  if (UseHeaders) Columns.clear();
  const int64_t size = Stream.GetSize();
  // MaxRows 0 asks for no row: nothing is read.
  if (size <= 0 || MaxRows == 0) return true;
  Stream.SetPosition(0);
  bool unicode = Encoding == ZDB_TEXT_ENCODING_UNICODE;
  if (Encoding == ZDB_TEXT_ENCODING_AUTO || Encoding == ZDB_TEXT_ENCODING_UNICODE) {
    uint8_t head[2] = {0, 0};
    const int32_t got = size >= 2 ? Stream.Read(head, 2) : 0;
    const bool mark = got == 2 && head[0] == 0xFF && head[1] == 0xFE;
    // In UTF-16 little-endian the letter A is 41 00, so a zero byte gives unmarked Unicode away.
    // Only automatic encoding uses this guess; when the caller names Unicode, the probe serves
    // just to skip a mark.
    if (Encoding == ZDB_TEXT_ENCODING_AUTO) unicode = mark || (got == 2 && (head[0] == 0 || head[1] == 0));
    if (!mark) Stream.SetPosition(0);
  }
  const int64_t start = Stream.GetPosition();
  // Taking off start leaves a skipped mark out of the count. With the whole size the reader would
  // ask for 2 bytes more than there are and report a truncated file.
  TTextReader reader(Stream, size - start, unicode, [&](StringView Message, int32_t Column, int32_t Line) {
    Target.ImportError(Message, Column, Line);
  });
  TTextImport work(Target, reader, DelimiterChar, QuoteChar, UseHeaders, MaxRows);
  return Format == ZDB_TEXT_FORMAT_DELIMITED ? work.RunDelimited(Columns) : work.RunTagged(Columns);
}

}  // namespace zdb
