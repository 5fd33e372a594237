#pragma once
// The rows file of a table: one fixed-size buffer per row slot, a free-row chain, the row, version
// and identity counters, row locks, and the navigator that walks the rows in physical order and
// inserts, updates and deletes one row.
//
// Header (little-endian; FIXED): the 54 bytes of every table file (zdbtable_file.h), then
//
//   offset  size        field
//   54      4           RowCount      live rows
//   58      4           LastRowID     highest RowID given out
//   62      4           LastVersion   highest row version given out
//   66      1           Status        carried as held, 0 in a new file
//   67      8           Updated       engine time stamp (local time, ms) of the last header write
//   75      4 x columns LastValues    one int32 per column; for identity columns the last value given
//
// The header is RoundUp(54 + 21 + 4 x columns, 8) bytes inside a region of 16,384 bytes (1,024 for a
// system table). Row N lies at that region + (N - 1) x RowsetRowSize.
//
// Row buffer (RowsetRowSize bytes):
//
//   offset  size  field
//   0       4     NextNumber       next free row (free rows only; 0 in live rows and at the chain's end)
//   4       1     Status           0 live, 1 free; 4 only in memory: a free row taken for an insert
//   5       4     Version          version of the row's contents
//   9       4     UpdateCounter    raised by each insert, update and delete of the slot
//   13      4     InternalCounter  0 in rows this engine writes
//   17      1+4   RowID            the first column: has-value flag and int32 value
//   22      ...   the other column values in the row layout of zdbrowvalues.h
//
// Worked example: a table of 2 columns (RowID, Integer) has RowsetRowSize 32 (17 + 5 + 5 = 27
// rounded to 8) and an 88-byte header (54 + 21 + 8 = 83 rounded); row 3 lies at 16,384 + 64. A row
// with RowID 7 and value 42, version 2, written once: 00 00 00 00 | 00 | 02 00 00 00 | 01 00 00 00 |
// 00 00 00 00 | 01 07 00 00 00 | 01 2A 00 00 00 | 5 padding bytes.
//
// Free chain: a stack through NextNumber of the free rows, its head in the header's NextFreeNumber.
// Deleting pushes, inserting pops, and a row is appended only when the chain is empty.
//
// Row locks: a one-byte lock of the rows file at MaximumLockedFileSize + row number; the file itself
// never reaches that offset (CheckFileFull refuses the row that would).
//
// Not thread-safe: the table manager drives the file from one thread at a time, under the table's
// locks (see zdbtable_file.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

class TZDBRowsetManager;
class TZDBRowsetRow;
class TZDBRowsetRowValues;

inline constexpr char16_t ZDB_STATUS_VERIFY_ROWS[] = u"Verifying rows (structure-only)";
inline constexpr char16_t ZDB_DETAIL_ROW_NEXT_FREE[] = u"Invalid next free %s pointer (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_VERSION[] = u"Invalid %s %s version (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_UPDATE_COUNTER[] = u"Invalid %s %s update counter (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_STATUS[] = u"Invalid %s %s status (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_ID[] = u"Invalid %s %s ID (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_COUNT[] = u"Invalid %s count (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_LAST_ID[] = u"Invalid last %s ID (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_LAST_VERSION[] = u"Invalid last %s version (%s)";
inline constexpr char16_t ZDB_DETAIL_INVALID_LAST_IDENTITY[] = u"Invalid last %s identity value (%s)";
// Inner text of error 407 when the RowID counter came round to an ID that a live row still holds.
inline constexpr char16_t ZDB_DETAIL_ROWID_EXHAUSTED[] =
    u"The row ID counter is exhausted: the next row ID %s is still in use";

// What the rows file needs of its table beyond the table-file owner: the columns, the row size, the
// BLOB values (kept by the table manager, which compresses them), computed columns, and whether the
// hidden primary key already holds a RowID.
class TZDBRowsetOwner {
 public:
  virtual ~TZDBRowsetOwner() = default;
  // The table's columns; column 0 is the hidden RowID.
  virtual TZDBColumns& GetColumns() const = 0;
  // The table's RowsetRowSize (a multiple of 8 of at least the columns' row size).
  virtual int32_t GetRowsetRowSize() const = 0;
  // Fills BlobStream with the value whose chain starts at BlockNumber, written for RowVersion.
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream,
                              bool Decompress) = 0;
  // Stores BlobStream (BlockNumber below 1: a new chain, whose first block comes back).
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  // Evaluates a computed column's expression with Values as the current row.
  virtual void ComputeColumn(TZDBRowValues& Values, TZDBExprToken* Tokens, TZDBValue& ResultValue) = 0;
  // True when the hidden primary key holds RowID already. Asked for every new RowID: until the RowID
  // counter has come round once, a look-up of the key's highest RowID answers it.
  virtual bool RowIDInUse(int32_t RowID) = 0;
  // Changes whenever the columns may have changed (never 0); 0: the owner cannot tell, and values made
  // for its columns are not kept beyond their navigator.
  virtual uint64_t GetColumnsStamp() const { return 0; }
};

// One row slot of the rows file.
class TZDBRowsetRow : public TZDBTableFileBuffer {
 public:
  static constexpr int32_t RowHeaderSize = 17;
  // Where a stored row image holds its Status: after the buffer's four bytes of NextNumber.
  static constexpr int32_t StatusOffset = 4;
  static constexpr uint8_t StatusLive = 0;
  static constexpr uint8_t StatusFree = 1;
  static constexpr uint8_t StatusReused = 4;

  explicit TZDBRowsetRow(TZDBRowsetManager& Owner);

  // The file's manager the buffer was made for (kept once, as the buffer's table file manager).
  TZDBRowsetManager& GetRowsetManager() const;
  uint8_t GetStatus() const { return FStatus; }
  void SetStatus(uint8_t Value);
  int32_t GetVersion() const { return FVersion; }
  void SetVersion(int32_t Value);
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value);
  int32_t GetInternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value);
  // The int32 at offset 18; the writer stores flag 1 at 17 and the value, and marks the row modified.
  int32_t GetRowID() const;
  void SetRowID(int32_t Value);
  void IncVersion();
  void IncUpdateCounter();
  // Back to what a new row is: no number, live, nothing changed.
  void ResetToNew();

  int32_t HeaderSize() const override { return RowHeaderSize; }
  void Save(TZDBMemoryStream& Stream) override;
  void Load(TZDBMemoryStream& Stream) override;
  void Initialize() override;
  void Assign(const TZDBTableFileBuffer& FromRow) override;
  bool Compare(const TZDBTableFileBuffer& RowToCompare) const override;

 private:
  uint8_t FStatus = StatusLive;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

class TZDBRowsetManager : public TZDBTableFileManager {
 public:
  TZDBRowsetManager(TZDBTableFileOwner& Owner, TZDBRowsetOwner& Table);
  ~TZDBRowsetManager() override;

  TZDBRowsetOwner& GetRowsetOwner() const { return FTable; }
  int32_t GetRowCount() const { return FRowCount; }
  // The header's counters as they stand (GetLastRowID and the like give out the next value).
  int32_t LastRowID() const { return FLastRowID; }
  void SetLastRowID(int32_t Value);
  int32_t LastVersion() const { return FLastVersion; }
  void SetLastVersion(int32_t Value);
  const std::vector<int32_t>& LastValues() const { return FLastValues; }
  uint8_t GetStatus() const { return FStatus; }
  void SetStatus(uint8_t Value);
  int64_t GetUpdated() const { return FUpdated; }

  // The next RowID: LastRowID raised with IncrementWrapping. A RowID the hidden primary key still
  // holds (the counter came round) raises 407 with ZDB_DETAIL_ROWID_EXHAUSTED, the counter as it was.
  int32_t GetLastRowID();
  // The next row version.
  int32_t GetLastVersion();
  // The next identity value of column Index (its increment added, wrapping to the increment).
  int32_t GetLastValue(int32_t Index);
  void SetLastValue(int32_t Index, int32_t Value);
  void SetRowCount(int32_t Value);
  void IncRowCount() { SetRowCount(FRowCount + 1); }
  void DecRowCount() { SetRowCount(FRowCount - 1); }
  // LastValues of identity columns raised to the values' identity values.
  void UpdateIdentityValues(const TZDBRowValues& Values);

  // Row locks between sessions and processes; the result says whether the lock was obtained or
  // released. Never waits.
  bool LockRow(int32_t RowNumber);
  bool UnlockRow(int32_t RowNumber);
  // Releases the locks of rows FirstRow ... FirstRow + Count - 1 at once; all or nothing (see
  // TZDBFile::UnlockRun): false leaves every one of them held.
  bool UnlockRows(int32_t FirstRow, int32_t Count);
  // Locks rows FirstRow ... FirstRow + Count - 1 with one call to the file (TZDBFile::LockRun), each
  // then released as LockRow's is; false, with none of them taken, when one is held.
  bool LockRows(int32_t FirstRow, int32_t Count);

  // ---- rows ----
  std::unique_ptr<TZDBRowsetRow> CreateNewRow();
  // How many rows a read of row Number should bring in: 1 when the row is cached, because a cached
  // row is served without reading and the count would go unused; else what ReadAhead computes (a
  // walk over up to GetMaxReadAheadBuffers index keys, too dear to pay on every step of a scan).
  template <class F>
  int32_t ReadAheadFor(int32_t Number, F&& ReadAhead) const {
    return FindCachedBuffer(Number) != nullptr ? 1 : ReadAhead();
  }
  // The row when the cache holds it, taken where the look-up found it instead of being looked up again
  // by the retrieval; null when it is not cached.
  TZDBRowsetRow* RetrieveCachedRow(int32_t Number) {
    TZDBTableFileBuffer* cached = FindCachedBuffer(Number);
    return cached != nullptr ? static_cast<TZDBRowsetRow*>(RetrieveKnownBuffer(Number, cached, GetFreeStamp()))
                             : nullptr;
  }
  // The cached row; a change by another process raises a run-time error, because these calls run
  // only under the table's write, transaction or exclusive lock, after its change check.
  TZDBRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows);
  // The cached row, or null with FoundChanges when another process changed the file.
  TZDBRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                        bool& FoundChanges);
  // Pops the free chain (or appends a row) and initialises the row: a free row comes back as Status 4.
  TZDBRowsetRow* GetNextFreeRow();
  // Pushes FreeRow onto the free chain.
  void SetNextFreeRow(TZDBRowsetRow& FreeRow);
  // A new live row of version Version holding NewValues' bytes, appended straight to the parked run
  // (see AppendParked), as Insert of a navigator would append and park it; its number in NewNumber.
  // For values without BLOBs whose RowID came from GetLastRowID. False, with nothing done, where the
  // row must go in through a navigator.
  bool AppendParkedRow(int32_t Version, const TZDBRowValues& NewValues, int32_t& NewNumber);
  void PutRow(TZDBRowsetRow* Row) { ReleaseBuffer(Row); }

  // The row and row values of a navigator (or of a query's generation into the table) that went, kept
  // for the next one: every cursor makes one, and a query executed again makes a new cursor each time,
  // so that making a value for every column and freeing them again cost more than reading the row.
  // Parts belong to the columns they were made for (the owner's GetColumnsStamp as they were made): a
  // change of them drops the parts.
  static constexpr size_t KeptNavigatorParts = 8;
  // Takes kept parts made for the columns as they stand and of CharacterSet, the row back to a new
  // one (ResetToNew), Values bound to it and cleared; false, nothing taken, when none fit.
  bool TakeRowParts(int32_t CharacterSet, std::unique_ptr<TZDBRowsetRow>& Row,
                    std::unique_ptr<TZDBRowsetRowValues>& Values);
  // Keeps a row and its values (unbound here, so that they hold no buffer of a row that may go
  // meanwhile) made at ColumnsStamp for a later taker; they are freed instead when they are of other
  // columns, enough are kept, or memory runs out.
  void KeepRowParts(uint64_t ColumnsStamp, std::unique_ptr<TZDBRowsetRow> Row,
                    std::unique_ptr<TZDBRowsetRowValues> Values) noexcept;
  size_t GetKeptNavigatorPartsCount() const { return FKeptNavigatorParts.size(); }

  // ---- table-file operations ----
  void CheckFileFull() override;
  int32_t ActualHeaderSize() const override;
  void InitializeHeader() override;
  void LoadHeader() override;
  void SaveHeader(bool IncrementCounter) override;
  // From another rows manager of the table before an alter: counters, and the last identity values
  // of columns that stay identity columns and do not restart.
  void CopyHeaderFrom(const TZDBTableFileManager& Other) override;
  String BufferName() const override { return u"row"; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override;
  int32_t BufferSize() const override { return FTable.GetRowsetRowSize(); }
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;
  // The base Empty; LastVersion continues, so that versions never repeat.
  void Empty() override;
  // Moves on with every raise of a row's update counter (each insert, update and delete of a row):
  // with it and the cache stamp as they were, no row of this manager changed in between.
  uint64_t GetRowChangeStamp() const { return FRowChangeStamp; }
  void NoteRowChange() { ++FRowChangeStamp; }

 private:
  void InitializeRowsHeader();

  // Kept row parts (see TakeRowParts).
  struct TRowParts {
    uint64_t ColumnsStamp = 0;
    std::unique_ptr<TZDBRowsetRow> Row;
    std::unique_ptr<TZDBRowsetRowValues> Values;
  };

  TZDBRowsetOwner& FTable;
  int32_t FRowCount = 0;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  std::vector<int32_t> FLastValues;
  std::vector<TRowParts> FKeptNavigatorParts;
  uint64_t FRowChangeStamp = 0;
  // Row numbers below FRoomBelow fit in the file at the row size FRoomRowSize, as CheckFileFull last
  // found: its sizes and limit are asked of four objects, for every row appended.
  int32_t FRoomBelow = 0;
  int32_t FRoomRowSize = 0;
};

inline TZDBRowsetManager& TZDBRowsetRow::GetRowsetManager() const {
  return static_cast<TZDBRowsetManager&>(GetTableFileManager());
}

// Reads the rows of a file larger than its cache in number order for a reader that copies each row
// into a row of its own (a navigator, a merge of two results): read through the cache, every row read
// ejected one read before it, to be read and ejected again by the next walk, and each cost a buffer
// taken, hashed and linked. The rows the cache holds (changed ones among them, which the file does not
// hold yet) are left to the cache's own way; the others come from runs read past it (see
// TZDBTableFileManager::ReadRunPastCache), and a file that fits its cache is read through it as before.
// Parked rows (a temporary table's appends, a result's rows) are copied straight from the parked run,
// whatever the file's size: through the cache each would take a buffer of its own again.
class TZDBRowsetRunReader {
 public:
  explicit TZDBRowsetRunReader(TZDBRowsetManager& Manager) : FManager(Manager), FRun(CharacterSetAnsi) {}
  // Whether a walk over Manager's rows reads past its cache: the file holds more rows than the cache,
  // or rows wait parked.
  static bool ReadsPast(const TZDBRowsetManager& Manager) {
    return ReadsPastFile(Manager) || Manager.GetParkedCount() > 0;
  }
  // Whether the rows the file holds are read past the cache: more of them than the cache holds.
  static bool ReadsPastFile(const TZDBRowsetManager& Manager) {
    return Manager.GetLastNumber() > Manager.GetBufferBucketCount();
  }
  TZDBRowsetRunReader(const TZDBRowsetRunReader&) = delete;
  TZDBRowsetRunReader& operator=(const TZDBRowsetRunReader&) = delete;

  // Row Number copied into Row, its fields parsed, from its parked image or from a run read past the
  // cache: Direction 2 reads the run that ends at the row, any other the run that starts at it. False,
  // Row untouched, when the row is for the cache's way (the cache holds the row, or it is not parked
  // and the file fits its cache or holds no such row), and with FoundChanges when another process
  // changed the file.
  bool Read(int32_t Number, int32_t Direction, TZDBRowsetRow& Row, bool& FoundChanges);

 private:
  TZDBRowsetManager& FManager;
  TZDBMemoryStream FRun;
  // The run in FRun: its first row, its whole rows, and the cache stamp it was read under.
  int32_t FFirst = 0;
  int32_t FWhole = 0;
  uint32_t FStamp = 0;
};

// Row values over a rows-file row: reading and writing a value reads and writes the row's image.
class TZDBRowsetRowValues : public TZDBRowValues {
 public:
  TZDBRowsetRowValues(TZDBRowsetManager& Manager, int32_t CharacterSetToUse);

  TZDBRowsetRow* GetRow() const { return FRow; }
  // Binds the values to the row's image (null unbinds).
  void SetRow(TZDBRowsetRow* Value);

  void ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                       TZDBMemoryStream& Stream) override;
  void ComputeColumn(TZDBExprToken* Tokens, TZDBValue& ResultValue) override;

 private:
  TZDBRowsetManager& FManager;
  TZDBRowsetRow* FRow = nullptr;
};

// Walks the rows in physical order and changes one row at a time. Its own row is a copy of the
// current row; the cached row it came from is released at once. Every move takes FoundChanges,
// cleared on entry: when a read finds the file changed by another process, the move stops with the
// position unchanged and the result false, and the caller starts over.
class TZDBRowsetNavigator : public TZDBNavigator {
 public:
  explicit TZDBRowsetNavigator(TZDBRowsetManager& Manager);
  ~TZDBRowsetNavigator() override;

  TZDBRowsetManager& GetRowsetManager() const { return FRowsetManager; }
  TZDBRowsetRow& GetRow() const { return *FRow; }
  // Null clears the current row; a row of the same number, version and update counter changes nothing.
  void SetRow(const TZDBRowsetRow* Value);
  TZDBRowsetRowValues& GetRowValues() const { return *FRowValues; }

  int32_t GetRowCount() override { return FRowsetManager.GetRowCount(); }
  void ResetPosition() override { SetRow(nullptr); }
  int32_t GetRowNumber() override { return FRow->GetNumber(); }
  int32_t Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // The navigator stands on its row as the cache holds it (the same version and update counter,
  // neither end flag set): GotoNumber to the row would read nothing and change nothing.
  bool HoldsCachedRow() const;
  void GotoSequenceNumber(int32_t, bool& FoundChanges) override { FoundChanges = false; }
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // The low-level changes; each releases its cached row also when it fails. The caller has set the
  // new values' RowID (GetLastRowID) and holds the table's locks.
  void Insert(int32_t NewVersion, TZDBRowValues& NewValues, int32_t& NewNumber, int32_t& NewUpdateCounter);
  void Update(TZDBRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);
  void Delete(TZDBRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);

 private:
  // An empty file: the row cleared, BoF and EoF.
  void SetEmpty();
  // Makes the cached row current and releases it.
  void TakeRow(TZDBRowsetRow* Cached);
  // Makes row Number current, a step of a walk in Direction: past the cache when FRunReader reads it
  // (see TZDBRowsetRunReader), else through the cache with the read-ahead of a walk. False, the
  // position unchanged, when another process changed the file (FoundChanges).
  bool StepTo(int32_t Number, int32_t Direction, bool& FoundChanges);
  // The values a search or a change binds to a cached row for its length, made at their first use:
  // most navigators (every cursor's, made again at each execution of a query) never search or change.
  TZDBRowsetRowValues& WorkValues(std::unique_ptr<TZDBRowsetRowValues>& Slot);

  TZDBRowsetManager& FRowsetManager;
  // The owner's columns stamp when the row and values were made: they are kept for a later navigator
  // only while the stamp stands (columns changed under a navigator leave it values of the old ones).
  uint64_t FPartsStamp = 0;
  std::unique_ptr<TZDBRowsetRow> FRow;
  std::unique_ptr<TZDBRowsetRowValues> FRowValues;
  // Made by WorkValues; unbound between uses.
  std::unique_ptr<TZDBRowsetRowValues> FSearchRowValues;
  std::unique_ptr<TZDBRowsetRowValues> FUpdateRowValues;
  // Made at the first step of a walk over a file larger than its cache.
  std::unique_ptr<TZDBRowsetRunReader> FRunReader;
};

}  // namespace zdb
