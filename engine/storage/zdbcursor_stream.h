#pragma once
// The cursor stream: the visible rows of a cursor with the names of the columns they fill, as
// TZDBLocalCursor::SaveToStream writes it and LoadFromStream reads it. The remote protocol carries
// the same bytes, so the layout is a wire format (integers little-endian):
//
//   [TotalSize: int32, only when the writer was asked for it: the bytes that follow]
//   chunk*: int32 length L, then L bytes
//     chunk 1, header (24 bytes): MD5 digest of the engine signature (16), engine version as a
//              currency value (int64 22400)
//     chunk 2, columns: int32 N, then N names (int32 character count, then the characters)
//     chunk 3 on, rows: whole rows, each N values as TZDBValue::Save writes them; no row chunk
//              for an empty cursor
//
// The reader refuses what it cannot trust: a foreign signature, a short header or column chunk, a
// row chunk whose length passes the end of the data, and a row that runs past its chunk's end.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBEngineManagerSettings;
class TZDBValue;

// Rows are written in chunks of about this size (a chunk takes one more row once it passes it).
inline constexpr int32_t ZDB_CURSOR_STREAM_CHUNK_SIZE = 65536;
// 2.24 as a currency value.
inline constexpr int64_t ZDB_CURSOR_STREAM_VERSION = 22400;
inline constexpr int32_t ZDB_CURSOR_STREAM_HEADER_SIZE = 24;

inline constexpr char16_t ZDB_DETAIL_STREAM_NOT_WRITTEN[] = u"The stream data could not be written";
inline constexpr char16_t ZDB_DETAIL_STREAM_TRUNCATED[] = u"The stream data is truncated or invalid";
inline constexpr char16_t ZDB_DETAIL_STREAM_SIGNATURE[] = u"The stream signature is invalid";
inline constexpr char16_t ZDB_DETAIL_STREAM_COLUMN_COUNT[] = u"The stream column count is invalid";

// Raises 1003 with one of the details above.
[[noreturn]] void CursorStreamFailure(StringView Detail);

// Writes the chunks of a cursor stream to a destination.
class TZDBCursorStreamWriter {
 public:
  TZDBCursorStreamWriter(TZDBStream& Destination, int32_t CharacterSet, bool WriteSize);
  // The buffer of the chunk being filled.
  TZDBMemoryStream& GetBuffer() { return FBuffer; }
  void WriteHeader(const TZDBEngineManagerSettings& Settings);
  void WriteColumns(const std::vector<String>& Names);
  // Writes the buffer as a chunk and empties it.
  void WriteChunk();
  // With WriteSize, the total goes into the placeholder.
  void Finish();

 private:
  TZDBStream& FDestination;
  TZDBMemoryStream FBuffer;
  bool FWriteSize;
  int64_t FSizePosition = 0;
  int64_t FTotal = 0;
};

// Reads the chunks of a cursor stream from a source.
class TZDBCursorStreamReader {
 public:
  // BytesToLoad 0: everything from the source's position to its end.
  TZDBCursorStreamReader(TZDBStream& Source, int64_t BytesToLoad, int32_t CharacterSet);
  TZDBMemoryStream& GetBuffer() { return FBuffer; }
  // The header; a foreign or missing signature raises.
  void ReadHeader(const TZDBEngineManagerSettings& Settings);
  // The column names (at least one).
  std::vector<String> ReadColumns();
  // The next row chunk into the buffer (position 0); false when the data is at its end.
  bool ReadRowChunk();
  // Whether the row chunk holds another row.
  bool MoreRows() const { return FBuffer.GetAvailable() > 0; }
  // The next row of the chunk into Targets (in the order of the column names); a row that runs past
  // the chunk's end raises.
  void LoadRow(const std::vector<TZDBValue*>& Targets);

 private:
  // False when nothing is left; Strict refuses a short chunk, else a short length ends the data.
  bool ReadChunk(bool Strict);

  TZDBStream& FSource;
  int64_t FBytesToLoad;
  int64_t FConsumed = 0;
  TZDBMemoryStream FBuffer;
};

}  // namespace zdb
