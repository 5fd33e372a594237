#pragma once
// Cursor rows and the key value lists that look at them.
//
// A cursor row is the row header fields, the column values over a private row buffer of exactly
// RowsetRowSize bytes (zdbrowvalues.h gives the buffer layout), and two lists that refer to those
// values through the cursor's active index: the bookmark values and the key values.
//
// The cursor row stream (little-endian), the form in which rows travel between client and server:
//
//   field            size                  content
//   ---------------  --------------------  ----------------------------------------------------------
//   Number           4                     int32 row number (0 for a row not yet inserted)
//   Status           1                     status byte
//   Version          4                     int32
//   UpdateCounter    4                     int32
//   InternalCounter  4                     int32
//   Values           RowsetRowSize - 17    the row buffer from byte 17, unchanged
//   Modified flags   1 per column          only with StreamModified
//   BLOB section     variable              only with StreamBlobs:
//                                            int32 count of BLOB and CLOB columns marked modified,
//                                            then per such column, in the column list's BLOB order:
//                                            int32 position, int32 size, size bytes of content
//
// The five header fields take the place of the buffer's 17 header bytes, so a row without flags and
// BLOB section is exactly RowsetRowSize bytes. Worked example: a row number 5, status 0, version 2,
// counters 3 and 0, of columns "__RowID" INTEGER (value 5) and one BLOB just set to the bytes 68 69
// (no block yet, size 2), saved with BLOBs and without flags:
//   05 00 00 00 | 00 | 02 00 00 00 | 03 00 00 00 | 00 00 00 00       header fields
//   01 05 00 00 00 | 01 00 00 00 00 02 00 00 00                       values (RowsetRowSize 31)
//   01 00 00 00 | 01 00 00 00 | 02 00 00 00 | 68 69                   BLOB section
//
// Loading checks the whole stream before it changes anything: a stream cut short, a BLOB count above
// the number of BLOB columns, a position that is not a BLOB column or a size beyond the bytes present
// is refused with 1003 and the row stays as it was. BLOB entries of computed columns are skipped: their
// content is computed, not stored.
//
// Threads: rows and their lists belong to their cursor's session, one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/zdbrowvalues.h"
#include "engine/foundation/zdbvalue_list.h"

namespace zdb {

class TZDBCursor;
class TZDBCursorRow;
class TZDBCursorColumns;
class TZDBIndex;

// Row values bound to a cursor row's buffer; BLOBs and computed columns go through the cursor.
class TZDBCursorRowValues : public TZDBRowValues {
 public:
  TZDBCursorRowValues(TZDBCursorRow* OwnerRow, TZDBColumns* ColumnsToUse, bool CreateComputed);
  TZDBCursorRow* GetCursorRow() const { return FCursorRow; }
  void ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                       TZDBMemoryStream& Stream) override;
  void ComputeColumn(TZDBExprToken* Tokens, TZDBValue& ResultValue) override;

 private:
  TZDBCursorRow* FCursorRow;
};

// References to a row's values of the active index's key columns (not owned). Collations and
// directions are those of the active index; the row identifier is the row's "__RowID" value under a
// plain, foreign-key or unique index and 0 under a primary key or text index (or without an index).
class TZDBCursorKeyValues : public TZDBKeyValues {
 public:
  explicit TZDBCursorKeyValues(TZDBCursorRow* OwnerRow);
  TZDBCursorRow* GetCursorRow() const { return FCursorRow; }
  int32_t GetColumnCollation(int32_t Index) const override;
  bool GetColumnDescending(int32_t Index) const override;
  int32_t GetRowID() const override;
  void SetRowID(int32_t) override {}

 private:
  TZDBCursorRow* FCursorRow;
};

class TZDBBookmarkValues : public TZDBCursorKeyValues {
 public:
  using TZDBCursorKeyValues::TZDBCursorKeyValues;
};

// Key values kept apart from any row (range ends, search keys, bookmarks): one owned value per column
// of the cursor's active index when made; without an active index the list is empty. Made for one
// active index: recreate it when the index changes.
class TZDBContainedCursorKeyValues : public TZDBKeyValues {
 public:
  explicit TZDBContainedCursorKeyValues(TZDBCursor* OwnerCursor);
  ~TZDBContainedCursorKeyValues() override;
  TZDBCursor* GetCursor() const { return FCursor; }
  int32_t GetColumnCollation(int32_t Index) const override;
  bool GetColumnDescending(int32_t Index) const override;
  int32_t GetRowID() const override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  TZDBCursor* FCursor;
  TZDBIndex* FIndex;
  int32_t FRowID = 0;
  std::vector<std::unique_ptr<TZDBValue>> FOwned;
};

class TZDBContainedBookmarkValues : public TZDBContainedCursorKeyValues {
 public:
  using TZDBContainedCursorKeyValues::TZDBContainedCursorKeyValues;
};

// One owned value per cursor column, typed like its source column.
class TZDBContainedCursorColumnValues : public TZDBValues {
 public:
  explicit TZDBContainedCursorColumnValues(TZDBCursorColumns* OwnerCursorColumns);
  TZDBCursorColumns* GetCursorColumns() const { return FCursorColumns; }

 private:
  TZDBCursorColumns* FCursorColumns;
};

class TZDBCursorRow {
 public:
  TZDBCursorRow(TZDBCursor* Owner, bool CreateComputedColumns);
  virtual ~TZDBCursorRow();
  TZDBCursorRow(const TZDBCursorRow&) = delete;
  TZDBCursorRow& operator=(const TZDBCursorRow&) = delete;

  TZDBCursor* GetCursor() const { return FCursor; }
  TZDBMemoryStream& GetBufferStream() { return FBufferStream; }
  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  uint8_t GetStatus() const { return FStatus; }
  void SetStatus(uint8_t Value) { FStatus = Value; }
  int32_t GetVersion() const { return FVersion; }
  void SetVersion(int32_t Value) { FVersion = Value; }
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value) { FUpdateCounter = Value; }
  int32_t GetInternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value) { FInternalCounter = Value; }
  TZDBCursorRowValues& GetValues() { return *FValues; }
  const TZDBCursorRowValues& GetValues() const { return *FValues; }
  TZDBBookmarkValues& GetBookmarkValues() { return *FBookmarkValues; }
  TZDBCursorKeyValues& GetKeyValues() { return *FKeyValues; }

  // The bookmark values become references to this row's values of the cursor's bookmark columns.
  void ResetBookmarkValues();
  // The header fields and the values (BLOB content is not copied: the copy reloads it).
  virtual void Assign(const TZDBCursorRow& FromRow);
  // Header fields equal and values equal (case-sensitive, no partial length).
  bool Compare(const TZDBCursorRow& RowToCompare) const;
  // Every column NULL.
  void Initialize();
  virtual void Save(TZDBMemoryStream& Stream) { Save(Stream, false, false); }
  virtual void Load(TZDBMemoryStream& Stream) { Load(Stream, false, false); }
  virtual void Save(TZDBMemoryStream& Stream, bool StreamModified, bool StreamBlobs);
  virtual void Load(TZDBMemoryStream& Stream, bool StreamModified, bool StreamBlobs);

 private:
  // Walks the BLOB section at Offset of Stream without changing anything; raises when damaged.
  void CheckBlobSection(const TZDBMemoryStream& Stream, int64_t Offset) const;

  TZDBCursor* FCursor;
  TZDBMemoryStream FBufferStream;
  int32_t FNumber = 0;
  uint8_t FStatus = 0;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
  std::unique_ptr<TZDBCursorRowValues> FValues;
  std::unique_ptr<TZDBBookmarkValues> FBookmarkValues;
  std::unique_ptr<TZDBCursorKeyValues> FKeyValues;
};

}  // namespace zdb
