#pragma once
// The published-update record: one row change of a published table, as logged into the table's
// published-updates file (zdbpublish_file.h), saved into update files and streams, and read back to be
// applied to the same table of another database or listed as a row of an updates table.
//
// Record (little-endian; FIXED). A string is an int32 count of characters, then the characters: two
// bytes each (UTF-16LE) in a Unicode engine, one code-page byte each in an ANSI engine.
//
//   field           type            content
//   IDCount         int32           publish IDs that follow: 1, or while the table loads updates the
//                                   IDs of the record being loaded plus 1
//   PublishIDs      IDCount strings the IDs of the loaded record in their order, then always the
//                                   table's own PublishID
//   Operation       int32           1 insert, 2 update, 3 delete (FIXED values)
//   TimeStamp       int64           the engine's next time stamp (strictly increasing per process)
//   key section     column section  update and delete: the primary-key columns of the stored row
//   values section  column section  insert and update: the new values (PublishType 0 only the modified
//                                   ones, 1 every one; hidden columns never)
//
// Column section: int32 Count, then per entry the column's Name (string), DataType (int32), SubType
// (int32) and the value in the stream form of TZDBValue::Save (zdbvalue_stream.cpp: a null flag, then
// the content by type).
//
// Worked example (Unicode engine): the insert of ID 7 into a table whose PublishID is "{A}", at time
// stamp 5, with ID the only value logged:
//   01 00 00 00 | 03 00 00 00 7B 00 41 00 7D 00 | 01 00 00 00 | 05 00 00 00 00 00 00 00 |
//   01 00 00 00 | 02 00 00 00 49 00 44 00 | 06 00 00 00 | 00 00 00 00 | 00 07 00 00 00
//
// The record lies in the published-updates file compressed as one zlib stream when the table's
// PublishCompression is above 0 and the record is not empty. In an update file or stream each record
// is an int32 Size followed by Size bytes (compressed at the update file's level when that is above
// 0; never in a stream); SaveUpdatesToStream may put an int32 total (the sum of Size + 4) in front.
//
// Reading treats the bytes as outside input: every count and length is checked against the bytes that
// are left before anything is allocated or copied, and against the limits below.

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBColumn;
class TZDBColumns;
class TZDBRowsetManager;
class TZDBRowsetRow;
class TZDBRowsetRowValues;
class TZDBStringsList;
class TZDBValue;
class TZDBValues;

// Operations of a record (FIXED).
inline constexpr int32_t ZDB_PUBLISHED_INSERT = 1;
inline constexpr int32_t ZDB_PUBLISHED_UPDATE = 2;
inline constexpr int32_t ZDB_PUBLISHED_DELETE = 3;

// The most publish IDs one record may carry: a change passes through one table per ID.
inline constexpr int32_t ZDB_PUBLISHED_MAX_IDS = 65536;
// The largest record that a compressed update may expand to (1 GB); larger claims are refused.
inline constexpr int32_t ZDB_PUBLISHED_MAX_RECORD_SIZE = 1 << 30;

// How the reader reports a record it cannot take.
class TZDBPublishedRecordErrors {
 public:
  virtual ~TZDBPublishedRecordErrors() = default;
  // The record ends early or holds counts or lengths that its bytes cannot back.
  [[noreturn]] virtual void RecordReadError() const = 0;
  // An entry names a column of the table with another data type.
  [[noreturn]] virtual void RecordMetadataError(const TZDBColumn& Column) const = 0;
};

// Writes the parts of a record at the stream's position.
class TZDBPublishedRecordWriter {
 public:
  // IDCount and the IDs: LoadedIDs (may be null) in their order, then OwnID.
  static void WriteHeader(TZDBMemoryStream& Stream, const TZDBStringsList* LoadedIDs, StringView OwnID,
                          int32_t Operation, int64_t TimeStamp);
  static void WriteEntry(TZDBMemoryStream& Stream, const TZDBColumn& Column, const TZDBValue& Value);
};

// Reads one record from its stream (position 0 at the start), against the columns of the table that
// receives it.
class TZDBPublishedRecordReader {
 public:
  TZDBPublishedRecordReader(TZDBMemoryStream& Record, const TZDBColumns& Columns, const TZDBPublishedRecordErrors& Errors);

  // IDCount and the IDs into IDs (cleared first).
  void ReadPublishIDs(TZDBStringsList& IDs);
  // Steps over IDCount and the IDs.
  void SkipPublishIDs();
  int32_t ReadOperation();
  int64_t ReadTimeStamp();
  // One column section. An entry whose column exists with the same data type is loaded into Values at
  // the column's position and, with Text, appended to it as "Name: value" and CR LF; an entry of a
  // column the table lacks is stepped over; another data type raises the metadata error.
  void ReadSection(TZDBValues* Values, String* Text);
  TZDBMemoryStream& GetStream() const { return FStream; }

 private:
  int32_t ReadCount(int32_t MinimumEntrySize, int32_t Limit);
  void ReadName(String& Name);
  // Bytes of the saved value at the position (null flag included), checked against what is left.
  int32_t SavedValueSize(int32_t DataType);
  void Need(int64_t Bytes) const;

  TZDBMemoryStream& FStream;
  const TZDBColumns& FColumns;
  const TZDBPublishedRecordErrors& FErrors;
  int32_t FCharSize;
};

// Reads the records of an update stream (int32 Size, then Size bytes; a Size not above 0 stands for
// an empty record) until the sizes plus 4 add up to Total. A stream that ends first, a record that
// would pass Total, or a Size beyond the bytes left is the read error: the reader never loops on
// without data and never sizes a buffer by a claim its source cannot back.
class TZDBUpdateStreamReader {
 public:
  TZDBUpdateStreamReader(TZDBStream& Source, int64_t Total, const TZDBPublishedRecordErrors& Errors)
      : FSource(Source), FTotal(Total), FErrors(Errors) {}
  // The next record into Record (emptied first, position 0); false once the total is reached.
  bool Next(TZDBMemoryStream& Record);
  int64_t GetDone() const { return FDone; }

 private:
  TZDBStream& FSource;
  int64_t FTotal;
  const TZDBPublishedRecordErrors& FErrors;
  int64_t FDone = 0;
};

// The work streams and rows of one open table manager for logging, saving and loading updates.
struct TZDBPublishedUpdatesWork {
  TZDBPublishedUpdatesWork(TZDBRowsetManager& Rows, int32_t CharacterSet, int32_t BlockSize);
  ~TZDBPublishedUpdatesWork();
  TZDBPublishedUpdatesWork(const TZDBPublishedUpdatesWork&) = delete;
  TZDBPublishedUpdatesWork& operator=(const TZDBPublishedUpdatesWork&) = delete;

  TZDBMemoryStream PublishedUpdatesStream;
  TZDBMemoryStream PublishedUpdatesCompressStream;
  TZDBMemoryStream LoggedRowStream;
  std::unique_ptr<TZDBRowsetRow> PublishedUpdatesRow;
  std::unique_ptr<TZDBRowsetRowValues> PublishedUpdatesRowValues;
  std::unique_ptr<TZDBRowsetRow> PublishedUpdatesNewRow;
  std::unique_ptr<TZDBRowsetRowValues> PublishedUpdatesNewRowValues;
  std::unique_ptr<TZDBRowsetRowValues> LoggedRowValues;
  int32_t PublishedUpdatesIndexNumber = -1;
  // Records applied by this manager's loads so far.
  int64_t AppliedUpdates = 0;
};

}  // namespace zdb
