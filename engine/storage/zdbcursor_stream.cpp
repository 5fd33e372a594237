/*
 * Moves table rows between a cursor and a byte stream as length-prefixed chunks. Writer and reader
 * each own one memory buffer that holds a single chunk: the writer fills it, sends it and empties
 * it, and the reader replaces its content with the next chunk. Chunks carry no mark of their kind,
 * so both sides must keep the same order: header, column names, then rows. The two cursor methods
 * at the end drive these classes, and whatever the stream code refuses is raised through one
 * failure function.
 */
#include "engine/storage/zdbcursor_stream.h"

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

void CursorStreamFailure(StringView Detail) {
  throw EZDBException(ZDB_ERROR_CURSOR_STREAM, SubstituteArgs(ZDB_MSG_CURSOR_STREAM, {Detail}));
}

// ---- TZDBCursorStreamWriter -------------------------------------------------------------------------------

TZDBCursorStreamWriter::TZDBCursorStreamWriter(TZDBStream& Destination, int32_t CharacterSet, bool WriteSize)
    : FDestination(Destination), FBuffer(CharacterSet), FWriteSize(WriteSize) {
  FBuffer.SetCapacity(ZDB_CURSOR_STREAM_CHUNK_SIZE);
  FSizePosition = FDestination.GetPosition();
  // The total is known only after the last chunk, so a zero holds its place until Finish, which
  // needs a destination that can be repositioned.
  if (FWriteSize && FDestination.WriteInteger(0) != 4) CursorStreamFailure(ZDB_DETAIL_STREAM_NOT_WRITTEN);
}

void TZDBCursorStreamWriter::WriteHeader(const TZDBEngineManagerSettings& Settings) {
  Settings.GetSignatureDigest().Save(FBuffer);
  FBuffer.WriteLargeInt(ZDB_CURSOR_STREAM_VERSION);
  WriteChunk();
}

// The order of the names is also the order of the values in each row that follows.
void TZDBCursorStreamWriter::WriteColumns(const std::vector<String>& Names) {
  FBuffer.WriteInteger(static_cast<int32_t>(Names.size()));
  for (const String& name : Names) FBuffer.WriteString(name);
  WriteChunk();
}

void TZDBCursorStreamWriter::WriteChunk() {
  const int32_t length = static_cast<int32_t>(FBuffer.GetSize());
  if (FDestination.WriteInteger(length) != 4) CursorStreamFailure(ZDB_DETAIL_STREAM_NOT_WRITTEN);
  if (length > 0 && FDestination.Write(FBuffer.GetMemory(), length) != length) {
    CursorStreamFailure(ZDB_DETAIL_STREAM_NOT_WRITTEN);
  }
  // The chunk's own length field counts, the placeholder for the total does not: the 24-byte
  // header chunk adds 28.
  FTotal += int64_t{length} + 4;
  // Callers append to this buffer without clearing it, so bytes left here would be sent again in
  // the next chunk.
  FBuffer.SetSize(0);
  FBuffer.SetPosition(0);
}

void TZDBCursorStreamWriter::Finish() {
  if (!FWriteSize) return;
  const int64_t end = FDestination.GetPosition();
  // Goes back to the placeholder, then returns to the end so that whatever the caller writes next
  // follows the chunks instead of overwriting them.
  FDestination.SetPosition(FSizePosition);
  if (FDestination.WriteInteger(static_cast<int32_t>(FTotal)) != 4) CursorStreamFailure(ZDB_DETAIL_STREAM_NOT_WRITTEN);
  FDestination.SetPosition(end);
}

// ---- TZDBCursorStreamReader -------------------------------------------------------------------------------

TZDBCursorStreamReader::TZDBCursorStreamReader(TZDBStream& Source, int64_t BytesToLoad, int32_t CharacterSet)
    : FSource(Source), FBytesToLoad(BytesToLoad), FBuffer(CharacterSet) {
  // A leading total is not read here: the source must already stand at the length of the first
  // chunk.
  if (FBytesToLoad <= 0) FBytesToLoad = FSource.GetSize() - FSource.GetPosition();
  FBuffer.SetCapacity(ZDB_CURSOR_STREAM_CHUNK_SIZE);
}

bool TZDBCursorStreamReader::ReadChunk(bool Strict) {
  // Emptied before any return, so at the end of the data callers find a buffer of size 0 and not
  // the previous chunk.
  FBuffer.SetSize(0);
  FBuffer.SetPosition(0);
  if (FConsumed >= FBytesToLoad) return false;
  int32_t length = 0;
  // With 30 bytes to load and 28 consumed, the 2 left cannot hold a length: they are not read, and
  // Strict decides between raising and ending.
  if (FConsumed + 4 > FBytesToLoad || FSource.ReadInteger(length) != 4) {
    if (Strict) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
    return false;
  }
  FConsumed += 4;
  // A length that passes the end of the data is a cut or foreign stream: loading part of a row
  // chunk would insert rows made of whatever bytes remain.
  if (length < 0 || length > FBytesToLoad - FConsumed) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
  // The size is set first because the read writes straight into the buffer's memory.
  FBuffer.SetSize(length);
  if (length > 0 && FSource.Read(FBuffer.GetMemory(), length) != length) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
  FBuffer.SetPosition(0);
  FConsumed += length;
  return true;
}

void TZDBCursorStreamReader::ReadHeader(const TZDBEngineManagerSettings& Settings) {
  TZDBDigest digest;
  // Nothing to read leaves the digest at 16 zero bytes, which no signature has.
  if (ReadChunk(true)) {
    if (FBuffer.GetSize() < ZDB_CURSOR_STREAM_HEADER_SIZE) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
    digest.Load(FBuffer);
  }
  if (!Settings.ValidateSignature(digest)) CursorStreamFailure(ZDB_DETAIL_STREAM_SIGNATURE);
  FBuffer.ReadLargeInt();
}

std::vector<String> TZDBCursorStreamReader::ReadColumns() {
  ReadChunk(true);
  // This also catches a missing chunk: ReadChunk then returns false, which is not tested above,
  // and leaves the buffer empty.
  if (FBuffer.GetSize() < 4) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
  const int32_t count = FBuffer.ReadInteger();
  if (count < 1) CursorStreamFailure(ZDB_DETAIL_STREAM_COLUMN_COUNT);
  // Each name takes at least its 4-byte count.
  if (count > FBuffer.GetAvailable() / 4) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
  std::vector<String> names;
  names.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (FBuffer.GetAvailable() < 4) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
    const int64_t before = FBuffer.GetPosition();
    const int32_t characters = FBuffer.ReadInteger();
    // The count was only peeked at: ReadString reads it again together with the characters.
    FBuffer.SetPosition(before);
    const int32_t width = FBuffer.GetCharacterSet() == TZDBMemoryStream::CharacterSetUnicode ? 2 : 1;
    // Dividing the room, instead of multiplying a count taken from the stream, cannot overflow.
    // With 14 bytes available in Unicode, (14 - 4) / 2 allows 5 characters.
    if (characters < 0 || characters > (FBuffer.GetAvailable() - 4) / width) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
    String name;
    FBuffer.ReadString(name);
    names.push_back(std::move(name));
  }
  return names;
}

// Not strict: one to three stray bytes after the last chunk end the load quietly, while a length
// that passes the end still raises.
bool TZDBCursorStreamReader::ReadRowChunk() { return ReadChunk(false); }

void TZDBCursorStreamReader::LoadRow(const std::vector<TZDBValue*>& Targets) {
  for (TZDBValue* value : Targets) {
    // Every value takes at least its NULL flag; reads past the end give nothing and leave the
    // position, so a value that does not advance (or a position past the end) is a cut row.
    const int64_t before = FBuffer.GetPosition();
    if (FBuffer.GetAvailable() <= 0) CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
    value->Load(FBuffer);
    if (FBuffer.GetPosition() <= before || FBuffer.GetPosition() > FBuffer.GetSize()) {
      CursorStreamFailure(ZDB_DETAIL_STREAM_TRUNCATED);
    }
  }
}

}  // namespace zdb

// ---- the streams of a local cursor ---------------------------------------------------------------------

namespace zdb {

// Walks the cursor itself from its first row to its end; nothing here remembers the row it stood
// on.
void TZDBLocalCursor::SaveToStream(TZDBStream& DestinationStream, bool WriteSize) {
  Guarded(ZDB_FUNCTION_CURSOR_SAVE_STREAM, [&] {
    TZDBCursorStreamWriter writer(DestinationStream, GetCharacterSet(), WriteSize);
    writer.WriteHeader(FTableManager.GetSessionManager().GetSettings());
    // Column 0, the row identifier, never travels.
    TZDBColumns& columns = GetColumns();
    std::vector<String> names;
    for (int32_t i = 1; i < columns.GetCount(); ++i) names.push_back(columns.GetColumn(i)->GetName());
    writer.WriteColumns(names);
    std::unique_ptr<TZDBCursorRow> row = CreateRow(false);
    TZDBMemoryStream& buffer = writer.GetBuffer();
    First();
    while (!GetEoF()) {
      // The size is tested before each row, so a row is never split: at exactly 65536 bytes one
      // more row goes in, at 65537 the chunk is written. The buffer is empty on entry, so each row
      // chunk holds at least one row, however large.
      while (buffer.GetSize() <= ZDB_CURSOR_STREAM_CHUNK_SIZE && !GetEoF()) {
        GetCurrentRow(*row, false);
        for (int32_t i = 1; i < columns.GetCount(); ++i) row->GetValues().GetItem(i)->Save(buffer);
        Next();
      }
      writer.WriteChunk();
    }
    writer.Finish();
  });
  SkipFilteredRows(0);
}

void TZDBLocalCursor::LoadFromStream(TZDBStream& SourceStream, int64_t BytesToLoad) {
  Guarded(ZDB_FUNCTION_CURSOR_LOAD_STREAM, [&] {
    TZDBCursorStreamReader reader(SourceStream, BytesToLoad, GetCharacterSet());
    InBatchUpdate([&] {
      // Header and names are checked before the first Insert, so a foreign stream raises before a
      // row is added.
      reader.ReadHeader(FTableManager.GetSessionManager().GetSettings());
      const std::vector<String> names = reader.ReadColumns();
      // One row object serves every Insert, and the targets point into its values, so it must live
      // as long as they are used.
      std::unique_ptr<TZDBCursorRow> row = CreateRow(false);
      TZDBValues& values = row->GetValues();
      std::vector<TZDBValue*> targets;
      targets.reserve(names.size());
      TZDBColumns& columns = GetColumns();
      // Columns are matched by name, not by place: for a stream naming B, A and a cursor with A at
      // 1 and B at 2, the targets are items 2 and 1.
      for (const String& name : names) {
        TZDBColumn* column = columns.FindColumn(name, true);
        targets.push_back(values.GetItem(columns.IndexOf(column)));
      }
      while (reader.ReadRowChunk()) {
        while (reader.MoreRows()) {
          // Columns the stream does not name stay NULL; no defaults.
          for (int32_t i = 0; i < values.GetCount(); ++i) values.GetItem(i)->SetNull(true);
          reader.LoadRow(targets);
          Insert(*row);
        }
      }
      RepositionNavigator();
    });
  });
  SkipFilteredRows(0);
}

}  // namespace zdb
