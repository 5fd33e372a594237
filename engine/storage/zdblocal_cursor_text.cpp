// Text import and export of the local cursor: the rows of its table to and from a delimited or a
// tagged text file (zdbtext_import.h describes the file forms). The import runs inside one batch
// update of the table, flushed every BatchSize rows and aborted on any error; the export holds the
// table's read lock for its whole run. Both report progress to the session, whose handler may stop
// them. MaxRows 0 moves no row at all.

#include <cmath>

#include "engine/files/zdbfile.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtext_import.h"
#include "platform/codepage.h"

namespace zdb {

namespace {

constexpr int32_t TextBlockSize = ZDB_TEXT_BLOCK_SIZE;

// A stream that is not a file stream gives an empty name, so the errors of an import or export
// over such a stream carry no file name.
String StreamFileName(TZDBStream& Stream) {
  if (auto* file = dynamic_cast<TZDBFileStream*>(&Stream)) return file->GetFileName();
  return String();
}

// Gathers text and sends it to the stream in blocks. The caller appends to the string Text returns
// and calls Flush between rows; encoding happens only there. FWriteError is expected to raise: if
// it returned, the writer would carry on as if the bytes had been stored.
class TTextWriter {
 public:
  TTextWriter(TZDBStream& Stream, bool Unicode, std::function<void()> WriteError)
      : FStream(Stream), FUnicode(Unicode), FWriteError(std::move(WriteError)) {}

  String& Text() { return FText; }
  void WriteByteOrderMark() {
    // The mark is U+FEFF with its low byte first, the same byte order Flush uses for the text. It
    // goes straight to the stream, so it has to be written before the first Flush.
    static constexpr uint8_t Mark[2] = {0xFF, 0xFE};
    WriteBytes(Mark, 2);
  }
  // Writes the gathered text once it passes a block in the file's encoding, or always with Force.
  void Flush(bool Force) {
    // The size is estimated before encoding: two bytes for each UTF-16 unit in a Unicode file, one
    // for each unit otherwise. 1000 units count as 2000 or 1000 bytes.
    const size_t bytes = FUnicode ? FText.size() * 2 : FText.size();
    if (!Force && bytes < static_cast<size_t>(TextBlockSize)) return;
    if (FText.empty()) return;
    if (FUnicode) {
      FBytes.resize(FText.size() * 2);
      for (size_t i = 0; i < FText.size(); ++i) {
        // Low byte first, whatever the byte order of the machine: U+20AC is written as AC 20.
        FBytes[2 * i] = static_cast<char>(FText[i] & 0xFF);
        FBytes[2 * i + 1] = static_cast<char>(FText[i] >> 8);
      }
    } else if (!platform::EncodeCodePage(platform::SystemAnsiCodePage(), FText, FBytes)) {
      FWriteError();
    }
    WriteBytes(FBytes.data(), FBytes.size());
    // Reached only after the write, so the buffer is emptied once its text is in the stream.
    // References to the string stay valid, which ExportTo relies on.
    FText.clear();
  }

 private:
  void WriteBytes(const void* Data, size_t Count) {
    const auto* p = static_cast<const uint8_t*>(Data);
    while (Count > 0) {
      // The stream takes a 32-bit signed count, so larger buffers go out in pieces of at most 1
      // GiB: 2.5 GiB takes three writes. A short write counts as a failure and is not retried.
      const int32_t chunk = static_cast<int32_t>(std::min<size_t>(Count, 1u << 30));
      if (FStream.Write(p, chunk) != chunk) FWriteError();
      p += chunk;
      Count -= static_cast<size_t>(chunk);
    }
  }

  TZDBStream& FStream;
  bool FUnicode;
  std::function<void()> FWriteError;
  String FText;
  std::string FBytes;
};

// Ends the session's progress however the work ends.
struct TProgressScope {
  TZDBSessionManager& Session;
  explicit TProgressScope(TZDBSessionManager& S) : Session(S) { Session.StartProgress(); }
  // Destructors must not raise: an exception leaving here while another one unwinds would end the
  // process, so a failure of EndProgress is dropped.
  ~TProgressScope() {
    try {
      Session.EndProgress();
    } catch (...) {
    }
  }
};

// The state of one import: the reader, the work row, the count and the rules for storing and
// inserting.
// The cursor as the import's target: columns are positions in the cursor's columns.
class TCursorImportTarget : public TZDBTextImportTarget {
 public:
  // Formats is kept by reference and must outlive the target. One work row is made here and used
  // again for every imported row, which is why InitializeRow exists.
  TCursorImportTarget(TZDBLocalCursor& Cursor, const TZDBTextFormats& Formats, String FileName)
      : FCursor(Cursor), FFormats(Formats), FFileName(std::move(FileName)), FRow(Cursor.CreateRow(false)) {}

  int32_t FindColumn(StringView Name) override {
    TZDBCursorColumn* column = FCursor.GetCursorColumns().FindCursorColumn(Name, false);
    return column != nullptr ? FCursor.GetCursorColumns().IndexOf(column) : -1;
  }
  void InitializeRow() override { FCursor.InitializeRow(*FRow); }
  String StoreValue(int32_t Column, StringView Text) override {
    // Column counts the cursor's columns, while the row's values are ordered by the table's
    // columns. The source column's position translates one into the other.
    const TZDBColumn* source = FCursor.GetCursorColumns().GetCursorColumn(Column)->GetSourceColumn();
    return ParseTextValue(*FRow->GetValues().GetItem(source->GetPosition()), Text, FFormats);
  }
  bool InsertRow() override { return FCursor.Insert(*FRow); }
  void FlushRows() override { FCursor.FlushUpdate(); }
  int32_t GetBatchSize() override { return FCursor.GetTableManager().GetBatchSize(); }
  bool Continue(int32_t PercentDone) override {
    return FCursor.GetTableManager().GetSessionManager().CheckProgressInterval(PercentDone);
  }
  [[noreturn]] void ImportError(StringView Message, int32_t Column, int32_t Line) override {
    // The cursor's method takes the column before the line, but the exception takes the line
    // before the column.
    FCursor.ImportError(FFileName, Message, Column, Line);
    // An override of the cursor's that does not raise still stops the import.
    throw EZDBException(ZDB_ERROR_IMPORT, String(Message), Line, Column);
  }

 private:
  TZDBLocalCursor& FCursor;
  const TZDBTextFormats& FFormats;
  String FFileName;
  std::unique_ptr<TZDBCursorRow> FRow;
};

}  // namespace

// ---- errors and columns ----------------------------------------------------------------------------------

void TZDBLocalCursor::ImportError(StringView FileName, StringView Message, int32_t Column, int32_t Line) const {
  // These strings need names of their own: the argument list holds only views of them, which must
  // stay valid until the message has been built.
  const String line = IntToText(Line);
  const String column = IntToText(Column);
  throw EZDBException(ZDB_ERROR_IMPORT,
                      SubstituteArgs(ZDB_MSG_IMPORT, {FileName, StringView(GetTable().GetTypeName()),
                                                      StringView(GetTable().GetName()), StringView(line),
                                                      StringView(column), Message}),
                      Line, Column);
}

void TZDBLocalCursor::ExportError(StringView FileName, StringView Message) const {
  throw EZDBException(ZDB_ERROR_EXPORT,
                      SubstituteArgs(ZDB_MSG_EXPORT, {StringView(GetTable().GetTypeName()),
                                                      StringView(GetTable().GetName()), FileName, Message}));
}

// Returns only for a plain name; otherwise it raises the import or the export error. The zeros
// stand for no position, as no line of the file has been read.
void TZDBLocalCursor::CheckTextFileName(StringView FileName, bool Importing) const {
  if (IsPlainFileName(FileName)) return;
  static constexpr StringView Message = u"The file name must be a plain name inside its store";
  if (Importing) ImportError(FileName, Message, 0, 0);
  ExportError(FileName, Message);
}

// Fills FImportColumns, which import and export share. An empty list selects all columns except
// those whose source column is hidden; a named list is taken in its own order without the hidden
// test, so a hidden column can be asked for by name.
void TZDBLocalCursor::SetTextColumns(const std::vector<String>& ColumnNames) {
  FImportColumns.clear();
  if (ColumnNames.empty()) {
    for (int32_t i = 0; i < FCursorColumns->GetCount(); ++i) {
      TZDBCursorColumn* column = FCursorColumns->GetCursorColumn(i);
      const TZDBColumn* source = column->GetSourceColumn();
      if (source != nullptr && source->GetHidden()) continue;
      FImportColumns.push_back(column);
    }
    return;
  }
  for (const String& name : ColumnNames) FImportColumns.push_back(FCursorColumns->FindCursorColumn(name, true));
}

// ---- import ----------------------------------------------------------------------------------------------

bool TZDBLocalCursor::ImportFrom(TZDBStream& ImportFileStream, const std::vector<String>& ColumnsToImport,
                                 int32_t Format, int32_t Encoding, Char DelimiterChar, Char QuoteChar,
                                 StringView DateFormatStr, StringView TimeFormatStr, StringView AMStr,
                                 StringView PMStr, Char DecimalChar, StringView TrueStr, StringView FalseStr,
                                 bool UseHeaders, int32_t MaxRows) {
  // With headers the file itself names the columns, so ColumnsToImport is ignored and ImportText
  // starts with an empty list of positions.
  if (UseHeaders) {
    FImportColumns.clear();
  } else {
    SetTextColumns(ColumnsToImport);
  }
  const TZDBTextFormats formats(DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr);
  TCursorImportTarget target(*this, formats, StreamFileName(ImportFileStream));
  TProgressScope progress(FTableManager.GetSessionManager());
  // Nothing to import counts as completed. The progress scope already exists, so the session still
  // sees a start and an end.
  if (ImportFileStream.GetSize() == 0 || MaxRows == 0) return true;

  std::vector<int32_t> columns;
  for (TZDBCursorColumn* column : FImportColumns) columns.push_back(FCursorColumns->IndexOf(column));
  bool completed = false;
  InBatchUpdate([&] {
    completed = ImportText(ImportFileStream, Format, Encoding, DelimiterChar, QuoteChar, UseHeaders, MaxRows, columns,
                           target);
  });
  // Takes over the columns the header gave. A negative position becomes a null entry so that the
  // others keep their places: {2, -1, 0} gives three entries with null in the middle. If the batch
  // raises, this is skipped and the list stays empty.
  if (UseHeaders) {
    FImportColumns.clear();
    for (int32_t column : columns) {
      FImportColumns.push_back(column >= 0 ? FCursorColumns->GetCursorColumn(column) : nullptr);
    }
  }
  return completed;
}

// ---- export ----------------------------------------------------------------------------------------------

bool TZDBLocalCursor::ExportTo(TZDBStream& ExportFileStream, const std::vector<String>& ColumnsToExport,
                               int32_t Format, int32_t Encoding, Char DelimiterChar, Char QuoteChar,
                               StringView DateFormatStr, StringView TimeFormatStr, StringView AMStr, StringView PMStr,
                               Char DecimalChar, StringView TrueStr, StringView FalseStr, bool IncludeHeaders,
                               int32_t MaxRows) {
  // Declared before the writer because the writer's error callback refers to it.
  const String fileName = StreamFileName(ExportFileStream);
  SetTextColumns(ColumnsToExport);
  const TZDBTextFormats formats(DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr);
  TZDBLocalSessionManagerBase& session = FTableManager.GetSessionManager();
  TProgressScope progress(session);
  std::unique_ptr<TZDBCursorRow> row = CreateRow(false);

  // Automatic encoding follows the session's character set. Any other value than the Unicode one
  // selects the system's ANSI code page, which gets no byte order mark.
  const bool unicode = Encoding == ZDB_TEXT_ENCODING_AUTO
                           ? session.GetSettings().GetCharacterSet() == CharacterSetUnicode
                           : Encoding == ZDB_TEXT_ENCODING_UNICODE;
  const bool tagged = Format != ZDB_TEXT_FORMAT_DELIMITED;
  TTextWriter writer(ExportFileStream, unicode, [&] { ExportError(fileName, u"Error writing to the file"); });
  // This is the writer's own buffer: everything appended below is pending output, and Flush
  // empties it.
  String& text = writer.Text();
  if (unicode) writer.WriteByteOrderMark();

  if (IncludeHeaders) {
    if (tagged) text.append(u"<columns>\r\n");
    for (size_t i = 0; i < FImportColumns.size(); ++i) {
      const String& name = FImportColumns[i]->GetName();
      if (tagged) {
        text.append(u"<column>");
        AppendQuotedText(text, name, QuoteChar);
        text.append(u"</column>\r\n");
      } else {
        if (i > 0) text.push_back(DelimiterChar);
        AppendQuotedText(text, name, QuoteChar);
      }
    }
    text.append(tagged ? u"</columns>\r\n" : u"\r\n");
  }

  bool proceed = true;
  if (MaxRows != 0) {
    // The limit both ends the loop and serves as the 100 percent mark. With -1 it is the table's
    // row count.
    const int32_t limit = MaxRows == -1 ? GetRowCount() : MaxRows;
    const bool locked = FTableManager.LockObject(ltRead);
    // Set only when this call obtained the lock; both ways out clear it before unlocking, and
    // unlock only in that case.
    FHoldReadLock = locked;
    try {
      std::vector<int32_t> positions;
      // Positions in the row's values, in step with FImportColumns: entry i of both lists
      // describes the same output column.
      for (TZDBCursorColumn* column : FImportColumns) positions.push_back(column->GetSourceColumn()->GetPosition());
      int32_t count = 0;
      String value;
      First();
      while (proceed && !GetEoF()) {
        ReadRow(*row);
        // A free row holds no data; it is passed over without counting towards the limit.
        if (row->GetStatus() == TZDBRowsetRow::StatusFree) {
          Next();
          continue;
        }
        if (tagged) text.append(u"<row>\r\n");
        for (size_t i = 0; i < positions.size(); ++i) {
          const TZDBValue& item = *row->GetValues().GetItem(positions[i]);
          if (tagged) {
            text.push_back(u'<');
            text.append(FImportColumns[i]->GetName());
            text.push_back(u'>');
          } else if (i > 0) {
            text.push_back(DelimiterChar);
          }
          // NULL writes no text and no quotes: two delimiters in a row, or an opening tag followed
          // at once by its closing tag.
          if (!item.GetNull()) {
            value = FormatTextValue(item, formats);
            if (tagged) {
              // Escaping comes before quoting, so the quotes added below are not escaped
              // themselves.
              String escaped;
              AppendEscapedText(escaped, value);
              value.swap(escaped);
            }
            if (IsQuotedTextValue(item)) {
              AppendQuotedText(text, value, QuoteChar);
            } else {
              text.append(value);
            }
          }
          if (tagged) {
            text.append(u"</");
            text.append(FImportColumns[i]->GetName());
            text.append(u">\r\n");
          }
        }
        text.append(tagged ? u"</row>\r\n" : u"\r\n");
        // Called only between rows, so the buffer may grow past a block by the rest of a row.
        writer.Flush(false);
        ++count;
        // Leaves proceed true: reaching the limit is a completed export, unlike a stop by the
        // session's handler.
        if (count >= limit) break;
        // Rounded to the nearest whole percent: 2 rows of 3 report 67.
        proceed = session.CheckProgressInterval(
            static_cast<int32_t>(std::lround(static_cast<double>(count) / static_cast<double>(limit) * 100.0)));
        if (proceed) Next();
      }
    } catch (...) {
      FHoldReadLock = false;
      if (locked) {
        // A failure to unlock is dropped here, as it would otherwise replace the error that ended
        // the export.
        try {
          FTableManager.UnlockObject(ltRead);
        } catch (...) {
        }
      }
      throw;
    }
    FHoldReadLock = false;
    if (locked) FTableManager.UnlockObject(ltRead);
  }
  // Also runs after the handler has stopped the export, so the file ends with the last complete
  // row, and without MaxRows it still gets its headers.
  writer.Flush(true);
  return proceed;
}

}  // namespace zdb
