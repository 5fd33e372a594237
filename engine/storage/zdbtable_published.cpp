// Published and loaded updates of a table: the record (zdbtable_published.h), publishing and
// unpublishing, logging row changes, saving the log into update files and streams, and reading
// records back.
#include "engine/storage/zdbtable_published.h"

#include <algorithm>
#include <limits>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

// ---- the record ----------------------------------------------------------------------------------

void TZDBPublishedRecordWriter::WriteHeader(TZDBMemoryStream& Stream, const TZDBStringsList* LoadedIDs,
                                            StringView OwnID, int32_t Operation, int64_t TimeStamp) {
  // The IDs are written as a count and then the strings, with the table's own ID always last. Two
  // loaded IDs give a count of 3, and a change made directly in this table, where LoadedIDs is
  // null, gives a count of 1. LoadUpdate looks through this list to recognise a change that has
  // already been here.
  const int32_t loaded = LoadedIDs != nullptr ? LoadedIDs->GetCount() : 0;
  Stream.WriteInteger(loaded + 1);
  for (int32_t n = 0; n < loaded; ++n) Stream.WriteString(LoadedIDs->GetStrings(n));
  Stream.WriteString(OwnID);
  Stream.WriteInteger(Operation);
  Stream.WriteLargeInt(TimeStamp);
}

// One entry is name, data type, sub-type and saved value, in exactly the order in which
// ReadSection takes them apart. The name identifies the column, not its position, so a reader
// whose columns stand in another order still finds the right one.
void TZDBPublishedRecordWriter::WriteEntry(TZDBMemoryStream& Stream, const TZDBColumn& Column, const TZDBValue& Value) {
  Stream.WriteString(Column.GetName());
  Stream.WriteInteger(Column.GetDataType());
  Stream.WriteInteger(Column.GetSubType());
  Value.Save(Stream);
}

// The reader starts at the record's current position and does not rewind, so callers set the
// position to 0 first. The character size turns stored string lengths into bytes: a length of 5
// stands for 5 bytes in an ANSI record and for 10 in the other character set.
TZDBPublishedRecordReader::TZDBPublishedRecordReader(TZDBMemoryStream& Record, const TZDBColumns& Columns,
                                                     const TZDBPublishedRecordErrors& Errors)
    : FStream(Record),
      FColumns(Columns),
      FErrors(Errors),
      FCharSize(Record.GetCharacterSet() == TZDBMemoryStream::CharacterSetAnsi ? 1 : 2) {}

// Each read is preceded by this test, so a cut-off or damaged record ends in the table's read
// error and not in a read past its end. A negative size fails too, which catches lengths that went
// wrong before they got here.
void TZDBPublishedRecordReader::Need(int64_t Bytes) const {
  if (Bytes < 0 || Bytes > FStream.GetAvailable()) FErrors.RecordReadError();
}

// The product is formed in 64 bits, so that a huge count cannot wrap around and pass the test.
// With 100 bytes left and entries of at least 13 bytes, a count of 7 passes (91 bytes) and a count
// of 8 is refused (104 bytes).
int32_t TZDBPublishedRecordReader::ReadCount(int32_t MinimumEntrySize, int32_t Limit) {
  Need(4);
  const int32_t count = FStream.ReadInteger();
  // Every entry takes at least MinimumEntrySize bytes: a count the rest of the record cannot hold is
  // damage, refused before any work is sized by it.
  if (count < 0 || count > Limit || int64_t{count} * MinimumEntrySize > FStream.GetAvailable()) {
    FErrors.RecordReadError();
  }
  return count;
}

void TZDBPublishedRecordReader::ReadName(String& Name) {
  Need(4);
  const int32_t count = FStream.ReadInteger();
  if (count < 0) FErrors.RecordReadError();
  Need(int64_t{count} * FCharSize);
  // ReadString reads the length itself, so the position goes back over the 4 bytes that were read
  // only to check that the whole string is present.
  FStream.Seek(-4, soCurrent);
  FStream.ReadString(Name);
}

void TZDBPublishedRecordReader::ReadPublishIDs(TZDBStringsList& IDs) {
  IDs.Clear();
  // The smallest ID is an empty string, which still takes the 4 bytes of its length; hence the
  // minimum entry size of 4 here and in SkipPublishIDs.
  const int32_t count = ReadCount(4, ZDB_PUBLISHED_MAX_IDS);
  String id;
  for (int32_t n = 0; n < count; ++n) {
    ReadName(id);
    IDs.Add(id);
  }
}

// Walks the same layout as ReadPublishIDs but steps over the characters without building strings.
// GetNextUpdateTimestamp uses it because it needs only the time stamp behind the IDs. A change to
// the ID layout has to be made in both methods and in WriteHeader.
void TZDBPublishedRecordReader::SkipPublishIDs() {
  const int32_t count = ReadCount(4, ZDB_PUBLISHED_MAX_IDS);
  for (int32_t n = 0; n < count; ++n) {
    Need(4);
    const int32_t length = FStream.ReadInteger();
    if (length < 0) FErrors.RecordReadError();
    Need(int64_t{length} * FCharSize);
    FStream.Seek(int64_t{length} * FCharSize, soCurrent);
  }
}

// The value is handed on as stored, without a range check. LoadUpdate passes over a record with an
// unknown operation, and LoadUpdatesIntoTable leaves the descriptive columns of its row unset.
int32_t TZDBPublishedRecordReader::ReadOperation() {
  Need(4);
  return FStream.ReadInteger();
}

int64_t TZDBPublishedRecordReader::ReadTimeStamp() {
  Need(8);
  return FStream.ReadLargeInt();
}

// Measures the saved value at the current position and then puts the position back, so that the
// caller can either load the value or skip it. A null value takes 1 byte, its flag. A character
// value of length 5 with two-byte characters takes 1 + 4 + 10 = 15 bytes.
int32_t TZDBPublishedRecordReader::SavedValueSize(int32_t DataType) {
  Need(1);
  const int64_t start = FStream.GetPosition();
  const bool isNull = FStream.ReadBoolean();
  int64_t size = 1;
  if (!isNull) {
    int32_t length = 0;
    // Only the types in this range store a length before their content. The test compares type
    // numbers, so a new type placed between the two bounds would be read as one with a length.
    if (DataType >= DataTypeCharacter && DataType <= DataTypeLargeObject) {
      Need(4);
      length = FStream.ReadInteger();
      if (length < 0) FErrors.RecordReadError();
      size += 4;
    }
    const int64_t content = DataType == DataTypeCharacter ? int64_t{length} * FCharSize
                                                           : DataTypePhysicalSize(0, DataType, length);
    if (content < 0) FErrors.RecordReadError();
    Need(content);
    size += content;
  }
  FStream.SetPosition(start);
  return static_cast<int32_t>(size);
}

// Reads one counted section, either key or row values, and leaves the position at the start of
// what follows it. Without Values the entries are still checked and stepped over. Text, if given,
// gets one "name: value" line for each value that was loaded, and is appended to, not cleared.
void TZDBPublishedRecordReader::ReadSection(TZDBValues* Values, String* Text) {
  // Name count, DataType, SubType and the null flag.
  const int32_t count = ReadCount(13, std::numeric_limits<int32_t>::max());
  String name;
  for (int32_t n = 0; n < count; ++n) {
    ReadName(name);
    Need(8);
    const int32_t dataType = FStream.ReadInteger();
    FStream.ReadInteger();  // the sub-type is carried for the reader's information only
    if (dataType < DataTypeCharacter || dataType > DataTypeLast) FErrors.RecordReadError();
    TZDBColumn* column = FColumns.FindColumn(name, false);
    // A column that the table does not have is skipped further down, but a known column of another
    // type stops the load: its bytes would be taken for a value of the wrong type.
    if (column != nullptr && column->GetDataType() != dataType) FErrors.RecordMetadataError(*column);
    const int32_t size = SavedValueSize(dataType);
    if (column == nullptr) {
      FStream.Seek(size, soCurrent);
      continue;
    }
    // The column's place in the column list is also its place in Values, so both must follow the
    // same order. A column beyond the end of Values is skipped like an unknown one.
    const int32_t at = FColumns.IndexOf(column);
    if (Values == nullptr || at < 0 || at >= Values->GetCount()) {
      FStream.Seek(size, soCurrent);
      continue;
    }
    TZDBValue& value = *Values->GetItem(at);
    // The end is worked out before the load and set after it, so the next entry starts at the
    // right byte however many bytes Load consumed.
    const int64_t end = FStream.GetPosition() + size;
    value.Load(FStream);
    FStream.SetPosition(end);
    if (Text != nullptr) {
      *Text += column->GetName();
      *Text += u": ";
      *Text += value.GetAsString();
      *Text += u"\r\n";
    }
  }
}

// Hands out one record per call, each stored as a 4-byte size and its bytes, until FTotal bytes
// are used up. With a total of 30 and records of 10 and 12 bytes, FDone goes to 14 and then to 30,
// and the third call returns false. An empty record returns true with an empty stream, so callers
// must test the size themselves.
bool TZDBUpdateStreamReader::Next(TZDBMemoryStream& Record) {
  Record.Truncate();
  Record.SetPosition(0);
  if (FDone >= FTotal) return false;
  int32_t size = 0;
  if (FSource.ReadInteger(size) != 4) FErrors.RecordReadError();
  // A size of zero or less counts as an empty record that takes only its own 4 bytes. FDone
  // therefore grows by at least 4 on each successful call, and the caller's loop comes to an end.
  const int64_t bytes = size > 0 ? size : 0;
  // The size is held against two limits before any memory is filled: what remains of the announced
  // total, so that a record cannot run into data behind the updates, and what the source really
  // still holds.
  if (bytes + 4 > FTotal - FDone || bytes > FSource.GetSize() - FSource.GetPosition()) FErrors.RecordReadError();
  if (bytes > 0 && Record.LoadFromStream(FSource, size) != size) FErrors.RecordReadError();
  Record.SetPosition(0);
  FDone += bytes + 4;
  return true;
}

TZDBPublishedUpdatesWork::TZDBPublishedUpdatesWork(TZDBRowsetManager& Rows, int32_t CharacterSet, int32_t BlockSize)
    : PublishedUpdatesStream(CharacterSet),
      PublishedUpdatesCompressStream(CharacterSet),
      LoggedRowStream(CharacterSet),
      PublishedUpdatesRow(Rows.CreateNewRow()),
      PublishedUpdatesRowValues(std::make_unique<TZDBRowsetRowValues>(Rows, CharacterSet)),
      PublishedUpdatesNewRow(Rows.CreateNewRow()),
      PublishedUpdatesNewRowValues(std::make_unique<TZDBRowsetRowValues>(Rows, CharacterSet)),
      LoggedRowValues(std::make_unique<TZDBRowsetRowValues>(Rows, CharacterSet)) {
  const int32_t step = std::max(8, BlockSize);
  PublishedUpdatesStream.SetBlockSize(step);
  PublishedUpdatesCompressStream.SetBlockSize(step);
  LoggedRowStream.SetBlockSize(step);
  // The two value sets stay bound to their rows for the life of this object. LocateLoadedRow
  // relies on it: it copies a stored row into PublishedUpdatesNewRow, and
  // PublishedUpdatesNewRowValues then shows that row's values. LoggedRowValues is bound by
  // LogUpdate only while it reads a key.
  PublishedUpdatesRowValues->SetRow(PublishedUpdatesRow.get());
  PublishedUpdatesNewRowValues->SetRow(PublishedUpdatesNewRow.get());
}

TZDBPublishedUpdatesWork::~TZDBPublishedUpdatesWork() {
  // The value sets let go of their rows before the members are destroyed, so that none of them
  // refers to a freed row, whichever goes first.
  PublishedUpdatesRowValues->SetRow(nullptr);
  PublishedUpdatesNewRowValues->SetRow(nullptr);
  LoggedRowValues->SetRow(nullptr);
}

// ---- the table manager's part --------------------------------------------------------------------

namespace {

// The table manager's errors for the reader.
class TTableRecordErrors : public TZDBPublishedRecordErrors {
 public:
  explicit TTableRecordErrors(const TZDBTableManager& Manager) : FManager(Manager) {}
  [[noreturn]] void RecordReadError() const override { FManager.UpdateFileReadError(); }
  [[noreturn]] void RecordMetadataError(const TZDBColumn& Column) const override {
    FManager.UpdateMetadataMismatchError(Column);
  }

 private:
  const TZDBTableManager& FManager;
};

// Gives the position of the primary key in the index manager, or -1 when there is none. The
// callers treat -1 differently: loading cannot find rows without a key and raises an error, while
// LogUpdate writes an empty key section.
int32_t PrimaryKeyIndex(const TZDBIndexManager& Indexes) {
  for (int32_t n = 0; n < Indexes.GetIndexCount(); ++n) {
    const TZDBIndexLayout& layout = Indexes.GetLayout(n);
    if (layout.Index != nullptr && layout.IndexType == itPrimaryKey) return n;
  }
  return -1;
}

// Empties a work stream on every path.
class TStreamEmptier {
 public:
  explicit TStreamEmptier(TZDBMemoryStream& Stream) : FStream(Stream) {}
  ~TStreamEmptier() { FStream.Truncate(); }
  TStreamEmptier(const TStreamEmptier&) = delete;
  TStreamEmptier& operator=(const TStreamEmptier&) = delete;

 private:
  TZDBMemoryStream& FStream;
};

}  // namespace

// Made on first use and then shared by logging, saving and loading. A record read by
// LoadNextUpdate waits in PublishedUpdatesStream until LoadUpdate or LoadUpdatesIntoTable takes
// it, so nothing that refills or empties that stream may run in between.
TZDBPublishedUpdatesWork& TZDBTableManager::PublishedWork() {
  if (!FPublished) {
    if (!FRowsetManager) throw EZDBRuntimeError(u"The table is not open");
    FPublished = std::make_unique<TZDBPublishedUpdatesWork>(*FRowsetManager, GetSettings().GetCharacterSet(),
                                                             FTable.GetPublishBlockSize());
  }
  return *FPublished;
}

void TZDBTableManager::SetTimeStamp(int64_t Value) { GetSessionManager().GetEngineManager().SetTimeStamp(Value); }

// ---- errors ----

void TZDBTableManager::UpdatesError(int32_t Code, StringView Reason) const {
  const TZDBDatabaseContainer& database = GetDatabaseManager().GetDatabase();
  throw EZDBException(Code, SubstituteArgs(Code == ZDB_ERROR_SAVE_UPDATES ? ZDB_MSG_SAVE_UPDATES : ZDB_MSG_LOAD_UPDATES,
                                           {database.GetTypeName(), database.GetName(), String(Reason)}));
}

void TZDBTableManager::NotPublishedError() const {
  UpdatesError(ZDB_ERROR_SAVE_UPDATES, SubstituteArgs(u"The %s %s is not published", {GetTableTypeName(), GetTableName()}));
}

void TZDBTableManager::UpdateFileWriteError() const {
  UpdatesError(ZDB_ERROR_SAVE_UPDATES,
               SubstituteArgs(u"Error writing the %s %s to the update file", {GetTableTypeName(), GetTableName()}));
}

void TZDBTableManager::SaveUpdatesUnknownError(StringView Msg) const {
  UpdatesError(ZDB_ERROR_SAVE_UPDATES, SubstituteArgs(u"Unknown error occurred with the %s %s (%s)",
                                                      {GetTableTypeName(), GetTableName(), String(Msg)}));
}

void TZDBTableManager::NoPrimaryKeyError() const {
  UpdatesError(ZDB_ERROR_LOAD_UPDATES, SubstituteArgs(u"No primary key constraint present in the %s %s",
                                                      {GetTableTypeName(), GetTableName()}));
}

void TZDBTableManager::UpdatesBufferSizeError() const {
  UpdatesError(ZDB_ERROR_LOAD_UPDATES, SubstituteArgs(u"Updates buffer size of %s exceeded in the %s %s",
                                                      {u"2147483647", GetTableTypeName(), GetTableName()}));
}

void TZDBTableManager::UpdateFileReadError() const {
  UpdatesError(ZDB_ERROR_LOAD_UPDATES,
               SubstituteArgs(u"Error reading the %s %s from the update file", {GetTableTypeName(), GetTableName()}));
}

void TZDBTableManager::UpdateMetadataMismatchError(const TZDBColumn& Column) const {
  UpdatesError(ZDB_ERROR_LOAD_UPDATES,
               SubstituteArgs(u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                              {Column.GetTypeName(), Column.GetName(), GetTableTypeName(), GetTableName()}));
}

void TZDBTableManager::UpdateRowNotFoundError(StringView KeyText) const {
  UpdatesError(ZDB_ERROR_LOAD_UPDATES, SubstituteArgs(u"No row found in the %s %s with the primary key values of %s",
                                                      {GetTableTypeName(), GetTableName(), String(KeyText)}));
}

void TZDBTableManager::LoadUpdatesUnknownError(StringView Msg) const {
  UpdatesError(ZDB_ERROR_LOAD_UPDATES, SubstituteArgs(u"Unknown error occurred with the %s %s (%s)",
                                                      {GetTableTypeName(), GetTableName(), String(Msg)}));
}

// Runs Work and lets an error that already has the given code through unchanged; any other library
// or standard exception is raised again under that code with its text in parentheses.
// LoadUpdatesFromStream calls LoadUpdate, which is wrapped as well, and thanks to the code test
// the message is wrapped only once. The helpers called in the handlers always throw, so the load
// error is not reached after a save error.
template <class F>
void TZDBTableManager::Wrapped(int32_t Code, F&& Work) {
  try {
    Work();
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() == Code) throw;
    const String msg = e.GetMessage();
    if (Code == ZDB_ERROR_SAVE_UPDATES) SaveUpdatesUnknownError(msg);
    LoadUpdatesUnknownError(msg);
  } catch (const std::exception& e) {
    const String msg = FromUtf8(e.what());
    if (Code == ZDB_ERROR_SAVE_UPDATES) SaveUpdatesUnknownError(msg);
    LoadUpdatesUnknownError(msg);
  }
}

// ---- publishing ----

template <class F>
void TZDBTableManager::WithClosedFiles(F&& Work) {
  // The file objects exist only while Work runs, since the table is closed. Work has to open and
  // close the files itself; here the objects are only made and freed.
  CreateFileObjects();
  try {
    Work();
  } catch (...) {
    FreeFileObjects();
    throw;
  }
  FreeFileObjects();
}

// Publishing has to leave the definition and the file headers in agreement, whether it succeeds or
// fails. The old type and checksum are therefore noted before anything changes.
void TZDBTableManager::Publish(int32_t PublishBy) {
  if (FRowsetManager) throw EZDBRuntimeError(u"A table is published only while it is closed");
  const int32_t oldPublishType = FTable.GetPublishType();
  const uint32_t oldCheckSum = FTable.GetCheckSum();
  // The flag comes first, so that opening the files creates the published-updates file. A failure
  // takes it back with the type and the checksum, and writes the old checksum again into the headers
  // already rewritten: the catalog that the caller saves must not call a table published whose files
  // were never made so.
  const auto takeBack = [&] {
    FTable.SetIsPublished(false);
    FTable.SetPublishType(oldPublishType);
    FTable.AssignCheckSum(oldCheckSum);
  };
  FTable.SetIsPublished(true);
  bool opened = false;
  try {
    WithClosedFiles([&] {
      try {
        // Creates the published-updates file; the others exist and are opened.
        OpenFiles(true);
        opened = true;
        FTable.SetPublishType(PublishBy);
        FTable.SetCheckSum();
        MarkFilesModified();
        // The headers carry the new checksum whatever the write mode: a file left with the old one
        // would be refused at the next open.
        for (TZDBTableFileManager* file : UsedFiles()) file->FlushTableFile(true);
      } catch (...) {
        // Taken while the flag is still set: the published-updates file is closed too.
        const TUsedFiles files = UsedFiles();
        takeBack();
        // Each file gets its own try blocks, so a file that cannot be written or closed does not
        // keep the others from being restored. The headers are written again only if OpenFiles had
        // succeeded, and not for the published-updates file, which an unpublished table does not
        // use.
        for (TZDBTableFileManager* file : files) {
          try {
            if (opened && file != FPublishedUpdatesManager.get()) {
              file->SetModified(true);
              file->FlushTableFile(true);
            }
          } catch (...) {
          }
          try {
            file->Close();
          } catch (...) {
          }
        }
        throw;
      }
      for (TZDBTableFileManager* file : UsedFiles()) file->Close();
    });
  } catch (...) {
    // Files that could not even be made: nothing was written. (Once the files were opened, the steps
    // above took the flag back themselves, or the headers already carry the new checksum.)
    if (!opened) takeBack();
    throw;
  }
}

// The order matters: the flag stays set while the files are opened, because only then is the
// published-updates file among them. That file is closed, copied and dropped before the flag is
// cleared, and from then on UsedFiles gives only the remaining files, whose headers get the new
// checksum.
void TZDBTableManager::Unpublish() {
  if (FRowsetManager) throw EZDBRuntimeError(u"A table is unpublished only while it is closed");
  WithClosedFiles([&] {
    try {
      OpenFiles(true);
      // The log survives as the file's backup copy.
      UpdatesFile().Close();
      UpdatesFile().CreateBackupCopy(true);
      UpdatesFile().Drop();
      FTable.SetIsPublished(false);
      FTable.SetCheckSum();
      MarkFilesModified();
      for (TZDBTableFileManager* file : UsedFiles()) file->FlushTableFile(true);
    } catch (...) {
      for (TZDBTableFileManager* file : UsedFiles()) {
        try {
          file->Close();
        } catch (...) {
        }
      }
      throw;
    }
    for (TZDBTableFileManager* file : UsedFiles()) file->Close();
  });
}

// ---- logging ----

void TZDBTableManager::LogUpdate(int32_t RowNumber, TZDBRowValues& Values, int32_t Operation) {
  if (!FTable.GetIsPublished()) return;
  TZDBPublishedUpdatesWork& work = PublishedWork();
  TZDBMemoryStream& stream = work.LoggedRowStream;
  TStreamEmptier emptier(stream);
  stream.SetPosition(0);
  // A change that comes from a load carries on the IDs of the record it came from, and the table's
  // own ID is added behind them. If table B loads a change from A, its log holds A and B; when A
  // later loads B's updates, it finds its own ID and passes the change over.
  const TZDBStringsList* loaded = FTable.GetLoadingUpdates() ? &FTable.GetUpdatePublishIDs() : nullptr;
  const int64_t timeStamp = GetSessionManager().GetEngineManager().GetNextTimeStamp();
  UpdatesFile().SetLastTimeStamp(timeStamp);
  // Operation counts from 0 here (insert, update, delete) and from 1 in the record. An insert is
  // followed by a values section only, a delete by a key section only, and an update by the key
  // and then the values; the loading methods depend on that order.
  TZDBPublishedRecordWriter::WriteHeader(stream, loaded, FTable.GetPublishID(), Operation + 1, timeStamp);
  TZDBColumns& columns = FTable.GetColumns();
  if (Operation == 1 || Operation == 2) {
    // The key as stored before the change: an update may change the key columns themselves.
    const int32_t keyIndex = PrimaryKeyIndex(*FIndexManager);
    const TZDBIndexColumns* keyColumns =
        keyIndex >= 0 ? &FIndexManager->GetLayout(keyIndex).Index->GetColumns() : nullptr;
    const int32_t count = keyColumns != nullptr ? keyColumns->GetCount() : 0;
    // The count is written even when the table has no primary key. The section is then present but
    // empty, and the reader still finds the values behind it.
    stream.WriteInteger(count);
    if (count > 0) {
      TZDBRowsetRow* row = GetRow(RowNumber, 0);
      work.LoggedRowValues->SetRow(row);
      try {
        for (int32_t c = 0; c < count; ++c) {
          TZDBColumn* column = keyColumns->GetIndexColumn(c)->GetSourceColumn();
          const int32_t at = columns.IndexOf(column);
          if (at < 0) MetadataError(u"An index column is not a column of the table");
          TZDBPublishedRecordWriter::WriteEntry(stream, *column, *work.LoggedRowValues->GetItem(at));
        }
      } catch (...) {
        work.LoggedRowValues->SetRow(nullptr);
        PutRow(row);
        throw;
      }
      work.LoggedRowValues->SetRow(nullptr);
      PutRow(row);
    }
  }
  if (Operation == 0 || Operation == 1) {
    // How many columns will be written is known only after the loop, so a zero holds the place and
    // is overwritten afterwards. With five columns, one of them hidden and two of the visible ones
    // modified, the count becomes 4 under publish type 1 and 2 otherwise.
    const int64_t countAt = stream.GetPosition();
    stream.WriteInteger(0);
    int32_t count = 0;
    const bool everyValue = FTable.GetPublishType() == 1;
    for (int32_t c = 0; c < columns.GetCount() && c < Values.GetCount(); ++c) {
      TZDBColumn* column = columns.GetColumn(c);
      if (column->GetHidden()) continue;
      if (!everyValue && !Values.GetRowValue(c)->GetModified()) continue;
      TZDBPublishedRecordWriter::WriteEntry(stream, *column, *Values.GetItem(c));
      ++count;
    }
    const int64_t end = stream.GetPosition();
    stream.SetPosition(countAt);
    stream.WriteInteger(count);
    stream.SetPosition(end);
  }
  WritePublishedUpdatesStream(stream, FTable.GetPublishCompression());
}

// Compression is decided by the argument and not by this table's own setting, so that an optimize
// can pass the setting of the new table. An empty record is stored as it is. The packed copy lives
// in the shared compression stream and is emptied once it has been written.
void TZDBTableManager::WritePublishedUpdatesStream(TZDBMemoryStream& PublishedUpdatesStream,
                                                   int32_t PublishedUpdatesCompression) {
  if (!FTable.GetIsPublished()) return;
  if (PublishedUpdatesStream.GetSize() > 0 && PublishedUpdatesCompression > 0) {
    TZDBMemoryStream& packed = PublishedWork().PublishedUpdatesCompressStream;
    TStreamEmptier emptier(packed);
    packed.SetPosition(0);
    TZDBCompressionManager& compression = GetCompressionManager();
    compression.SetCompressionLevel(PublishedUpdatesCompression);
    PublishedUpdatesStream.SetPosition(0);
    compression.Compress(PublishedUpdatesStream, packed);
    UpdatesFile().WriteStream(packed);
    return;
  }
  UpdatesFile().WriteStream(PublishedUpdatesStream);
}

// BlockNumber is moved on to the block after the record, which is how the callers' loops advance:
// a record in blocks 3 to 5 turns 3 into 6. An unpublished table returns before the number moves,
// so a loop must make sure beforehand that the table is published.
void TZDBTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TZDBMemoryStream& PublishedUpdatesStream,
                                                  bool Decompress) {
  if (!FTable.GetIsPublished()) return;
  try {
    if (!Decompress) {
      UpdatesFile().ReadStream(BlockNumber, PublishedUpdatesStream);
    } else {
      TZDBMemoryStream& packed = PublishedWork().PublishedUpdatesCompressStream;
      TStreamEmptier emptier(packed);
      UpdatesFile().ReadStream(BlockNumber, packed);
      if (packed.GetSize() > 0) {
        PublishedUpdatesStream.Truncate();
        packed.SetPosition(0);
        GetCompressionManager().Decompress(packed, PublishedUpdatesStream, ZDB_PUBLISHED_MAX_RECORD_SIZE);
        PublishedUpdatesStream.SetPosition(0);
      }
    }
  } catch (...) {
    // The read lock is given back after a failed read as well as after a good one; otherwise an
    // error in one record would leave the table locked.
    UnlockObject(ltRead);
    throw;
  }
  UnlockObject(ltRead);
}

// ---- saving ----

bool TZDBTableManager::SaveUpdates(TZDBFileStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                                   int64_t& LastTimeStamp, int32_t UpdatesCompression) {
  bool result = true;
  Wrapped(ZDB_ERROR_SAVE_UPDATES, [&] {
    if (!FTable.GetIsPublished()) NotPublishedError();
    const int32_t last = UpdatesFile().GetLastNumber();
    if (last == 0) return;
    TZDBPublishedUpdatesWork& work = PublishedWork();
    TStreamEmptier emptyRecord(work.PublishedUpdatesStream);
    TStreamEmptier emptyPacked(work.PublishedUpdatesCompressStream);
    TZDBFileStreamLock lock(TargetFileStream);
    // The compression of the log and that of the update file are independent settings. Each record
    // is unpacked if the log is compressed and then packed again if the target asks for it, so a
    // reader of the file needs to know only the file's setting.
    const bool decompress = FTable.GetPublishCompression() > 0;
    const int64_t blockSize = UpdatesFile().BufferSize();
    int32_t block = 1;
    while (block <= last) {
      const int32_t start = block;
      ReadPublishedUpdatesStream(block, work.PublishedUpdatesStream, decompress);
      // The time stamp is taken from the unpacked record, so this comes before the compression.
      // After the loop LastTimeStamp holds the stamp of the last record saved; with an empty log
      // it keeps the value it came with.
      LastTimeStamp = GetNextUpdateTimestamp();
      TZDBMemoryStream* out = &work.PublishedUpdatesStream;
      if (UpdatesCompression > 0) {
        TZDBCompressionManager& compression = GetCompressionManager();
        compression.SetCompressionLevel(UpdatesCompression);
        work.PublishedUpdatesCompressStream.Truncate();
        work.PublishedUpdatesCompressStream.SetPosition(0);
        work.PublishedUpdatesStream.SetPosition(0);
        compression.Compress(work.PublishedUpdatesStream, work.PublishedUpdatesCompressStream);
        out = &work.PublishedUpdatesCompressStream;
      }
      const int32_t size = static_cast<int32_t>(out->GetSize());
      if (TargetFileStream.WriteInteger(size) != 4) UpdateFileWriteError();
      if (size > 0 && out->SaveToStream(TargetFileStream, size) != size) UpdateFileWriteError();
      // Progress is measured in the blocks a record occupies in the log, not in the bytes written
      // to the target. With blocks of 4,096 bytes, a record of three blocks adds 12,288, even if
      // it packs down to a few hundred bytes.
      CurrentSize += blockSize * (block - start);
      const int64_t percent = TotalUpdatesSize > 0 ? CurrentSize * 100 / TotalUpdatesSize : 100;
      result = CheckProgress(static_cast<int32_t>(std::clamp<int64_t>(percent, 0, 100)));
    }
  });
  return result;
}

// Writes the records unpacked, whatever the compression of the log, in the form that
// TZDBUpdateStreamReader reads. With WriteSize the total goes in front, which needs a target that
// can move back to an earlier position.
void TZDBTableManager::SaveUpdatesToStream(TZDBStream& TargetStream, bool WriteSize) {
  Wrapped(ZDB_ERROR_SAVE_UPDATES, [&] {
    if (!FTable.GetIsPublished()) NotPublishedError();
    const int64_t sizeAt = TargetStream.GetPosition();
    if (WriteSize && TargetStream.WriteInteger(0) != 4) UpdateFileWriteError();
    int64_t total = 0;
    const int32_t last = UpdatesFile().GetLastNumber();
    if (last > 0) {
      TZDBPublishedUpdatesWork& work = PublishedWork();
      TStreamEmptier emptyRecord(work.PublishedUpdatesStream);
      const bool decompress = FTable.GetPublishCompression() > 0;
      int32_t block = 1;
      while (block <= last) {
        ReadPublishedUpdatesStream(block, work.PublishedUpdatesStream, decompress);
        const int32_t size = static_cast<int32_t>(work.PublishedUpdatesStream.GetSize());
        if (TargetStream.WriteInteger(size) != 4) UpdateFileWriteError();
        if (size > 0 && work.PublishedUpdatesStream.SaveToStream(TargetStream, size) != size) UpdateFileWriteError();
        // The total includes the 4-byte size of each record but not the total's own 4 bytes.
        // Records of 100 and 50 bytes give 158, which is the measure LoadUpdatesFromStream
        // expects.
        total += int64_t{size} + 4;
      }
    }
    if (WriteSize) {
      // The total is an int32 in the stream: a larger one cannot be told to the reader.
      if (total > std::numeric_limits<int32_t>::max()) UpdateFileWriteError();
      const int64_t end = TargetStream.GetPosition();
      TargetStream.SetPosition(sizeAt);
      if (TargetStream.WriteInteger(static_cast<int32_t>(total)) != 4) UpdateFileWriteError();
      TargetStream.SetPosition(end);
    }
  });
}

void TZDBTableManager::EmptyUpdates() {
  if (!FTable.GetIsPublished()) return;
  UpdatesFile().Empty();
  UpdatesFile().FlushTableFile(true);
}

// Looks into the record now in PublishedUpdatesStream without using it up: the position is 0 again
// afterwards, ready for the record to be written out.
int64_t TZDBTableManager::GetNextUpdateTimestamp() {
  TZDBMemoryStream& stream = PublishedWork().PublishedUpdatesStream;
  const TTableRecordErrors errors(*this);
  stream.SetPosition(0);
  TZDBPublishedRecordReader reader(stream, FTable.GetColumns(), errors);
  reader.SkipPublishIDs();
  reader.ReadOperation();
  const int64_t result = reader.ReadTimeStamp();
  stream.SetPosition(0);
  return result;
}

// ---- loading ----

void TZDBTableManager::BeginLoadUpdates(bool NoTriggers) {
  TZDBPublishedUpdatesWork& work = PublishedWork();
  work.PublishedUpdatesIndexNumber = PrimaryKeyIndex(*FIndexManager);
  if (work.PublishedUpdatesIndexNumber < 0) NoPrimaryKeyError();
  if (NoTriggers) {
    TZDBTriggers& triggers = FTable.GetTriggers();
    for (int32_t n = 0; n < triggers.GetCount(); ++n) {
      triggers.GetTrigger(n)->SaveEnabled();
      triggers.GetTrigger(n)->SetEnabled(false);
    }
  }
}

void TZDBTableManager::EndLoadUpdates(bool NoTriggers) {
  PublishedWork().PublishedUpdatesStream.Truncate();
  if (NoTriggers) {
    TZDBTriggers& triggers = FTable.GetTriggers();
    for (int32_t n = 0; n < triggers.GetCount(); ++n) triggers.GetTrigger(n)->RestoreEnabled();
  }
}

// Fetches one record into PublishedUpdatesStream, unpacked and at position 0, and does not apply
// it. The result and CurrentSize count the bytes taken from the file, so a compressed record
// counts with its packed size. A record of size 0 leaves the stream empty and returns 4.
int32_t TZDBTableManager::LoadNextUpdate(TZDBFileStream& SourceFileStream, int64_t /*TotalUpdatesSize*/,
                                         int64_t& CurrentSize, int32_t UpdatesCompression) {
  int32_t result = 0;
  Wrapped(ZDB_ERROR_LOAD_UPDATES, [&] {
    TZDBPublishedUpdatesWork& work = PublishedWork();
    TZDBFileStreamLock lock(SourceFileStream);
    int32_t size = 0;
    if (SourceFileStream.ReadInteger(size) != 4) UpdateFileReadError();
    // A negative size would move the caller's running total backwards, and its loop never ends.
    if (size < 0) UpdateFileReadError();
    TZDBMemoryStream& record = work.PublishedUpdatesStream;
    record.Truncate();
    if (size > 0) {
      // The size is checked against the bytes the file still holds before the buffer is sized by it.
      if (size > SourceFileStream.GetSize() - SourceFileStream.GetPosition()) UpdateFileReadError();
      if (record.LoadFromStream(SourceFileStream, size) != size) UpdateFileReadError();
      if (UpdatesCompression > 0) {
        TZDBMemoryStream& packed = work.PublishedUpdatesCompressStream;
        TStreamEmptier emptier(packed);
        packed.Truncate();
        packed.SetPosition(0);
        record.SetPosition(0);
        packed.CopyFrom(record, 0);
        record.Truncate();
        record.SetPosition(0);
        packed.SetPosition(0);
        GetCompressionManager().Decompress(packed, record, ZDB_PUBLISHED_MAX_RECORD_SIZE);
      }
      record.SetPosition(0);
    }
    CurrentSize += int64_t{size} + 4;
    result = size + 4;
  });
  return result;
}

// ---- applying loaded records ----

namespace {

// The LoadingUpdates flag of the table for the duration of one load.
class TLoadingFlag {
 public:
  // While the flag is set, LogUpdate passes on the IDs of the loaded record. The destructor clears
  // it on each way out of LoadUpdate, including the early returns, so that later changes are not
  // logged with the IDs of someone else's record.
  explicit TLoadingFlag(TZDBBaseTable& Table) : FTable(Table) { FTable.SetLoadingUpdates(true); }
  ~TLoadingFlag() { FTable.SetLoadingUpdates(false); }
  TLoadingFlag(const TLoadingFlag&) = delete;
  TLoadingFlag& operator=(const TLoadingFlag&) = delete;

 private:
  TZDBBaseTable& FTable;
};

}  // namespace

// Searches the primary key for the values in PublishedUpdatesRowValues, so the key section must
// have been read first. When the row is found, it is copied into PublishedUpdatesNewRow and its
// number, version and update counter are returned; otherwise those three stay unchanged. KeyText
// is filled in both cases, for example "12, North" for a key of two columns, and serves the error
// message.
bool TZDBTableManager::LocateLoadedRow(int32_t& RowNumber, int32_t& RowVersion, int32_t& RowUpdateCounter,
                                       String& KeyText) {
  TZDBPublishedUpdatesWork& work = PublishedWork();
  const int32_t index = work.PublishedUpdatesIndexNumber;
  BuildIndexKey(*work.PublishedUpdatesRowValues, index);
  TZDBIndexKeyValues& key = GetKeyValues(index);
  KeyText.clear();
  for (int32_t n = 0; n < key.GetCount(); ++n) {
    if (n > 0) KeyText += u", ";
    KeyText += key.GetItem(n)->GetAsString();
  }
  for (;;) {
    // If the search reports changes, its result is not used: the lock is released and the loop
    // brings the table up to date and searches again. Only an answer found without such changes is
    // returned.
    CheckForChanges(false);
    bool changes = false;
    int32_t found = 1;
    try {
      found = GetIndexNavigator(index).Search(key, 0, false, changes);
      if (!changes && found == 0) {
        RowNumber = GetIndexNavigator(index).GetRowNumber();
        TZDBRowsetRow* stored = GetRow(RowNumber, 0);
        work.PublishedUpdatesNewRow->Assign(*stored);
        RowVersion = stored->GetVersion();
        RowUpdateCounter = stored->GetUpdateCounter();
        PutRow(stored);
      }
    } catch (...) {
      UnlockObject(ltRead);
      throw;
    }
    UnlockObject(ltRead);
    if (!changes) return found == 0;
  }
}

// Applies the record waiting in PublishedUpdatesStream as an ordinary insert, update or delete,
// with the load triggers around it. Because those operations are logged like any other, a
// published table passes the loaded change on to the tables that load from it.
void TZDBTableManager::LoadUpdate(bool IgnoreMissingUpdates) {
  Wrapped(ZDB_ERROR_LOAD_UPDATES, [&] {
    TZDBPublishedUpdatesWork& work = PublishedWork();
    // LoadUpdatesFromStream comes here without calling BeginLoadUpdates itself, so the primary key
    // is looked up when it is not known yet.
    if (work.PublishedUpdatesIndexNumber < 0) {
      work.PublishedUpdatesIndexNumber = PrimaryKeyIndex(*FIndexManager);
      if (work.PublishedUpdatesIndexNumber < 0) NoPrimaryKeyError();
    }
    TLoadingFlag loading(FTable);
    const TTableRecordErrors errors(*this);
    TZDBMemoryStream& stream = work.PublishedUpdatesStream;
    stream.SetPosition(0);
    TZDBPublishedRecordReader reader(stream, FTable.GetColumns(), errors);
    TZDBStringsList& ids = FTable.GetUpdatePublishIDs();
    reader.ReadPublishIDs(ids);
    // A change that started from this table, or passed through it already, is not applied again.
    if (!FTable.GetPublishID().empty() && ids.IndexOf(FTable.GetPublishID()) >= 0) return;
    TZDBRowsetRowValues& values = *work.PublishedUpdatesRowValues;
    TZDBRowsetRowValues& newValues = *work.PublishedUpdatesNewRowValues;
    values.Clear();
    const int32_t operation = reader.ReadOperation();
    reader.ReadTimeStamp();
    // The first section is the new row for an insert and the key for an update or delete. An
    // update's second section is read later, after the stored row has been fetched, and the
    // position noted here lets a retry read it again from its start.
    reader.ReadSection(&values, nullptr);
    const int64_t valuesAt = stream.GetPosition();
    TZDBTableOperation loadOperation = toInsertRow;
    if (operation == ZDB_PUBLISHED_UPDATE) loadOperation = toUpdateRow;
    if (operation == ZDB_PUBLISHED_DELETE) loadOperation = toDeleteRow;
    if (operation < ZDB_PUBLISHED_INSERT || operation > ZDB_PUBLISHED_DELETE) return;
    bool retry = false;
    do {
      retry = false;
      stream.SetPosition(valuesAt);
      bool aborted = false;
      try {
        int32_t number = 0;
        int32_t version = 0;
        int32_t counter = 0;
        if (operation == ZDB_PUBLISHED_INSERT) {
          newValues.Clear();
          ExecuteBeforeTriggers(nullptr, &values, aborted, loadOperation, teLoad);
          if (aborted) return;
          // The insert works on a copy, so the loaded values, together with what the before
          // triggers did to them, are kept for the error triggers and for another attempt.
          for (int32_t c = 0; c < values.GetCount() && c < newValues.GetCount(); ++c) {
            newValues.GetItem(c)->Assign(*values.GetItem(c));
          }
          Insert(newValues, number, version, counter);
          ExecuteAfterTriggers(nullptr, &newValues, aborted, loadOperation, teLoad);
        } else {
          ExecuteBeforeTriggers(&values, nullptr, aborted, loadOperation, teLoad);
          if (aborted) return;
          String keyText;
          if (!LocateLoadedRow(number, version, counter, keyText)) {
            // A missing row is an error only for an update, and only if the caller has not chosen
            // to ignore it. A delete whose row is already gone has nothing left to do and ends
            // quietly.
            if (operation == ZDB_PUBLISHED_UPDATE && !IgnoreMissingUpdates) UpdateRowNotFoundError(keyText);
            return;
          }
          // The new values now show the stored row. Clearing the modified marks first keeps those
          // of an earlier record from counting as changes; the values section is then laid over
          // the row, so columns that the record does not mention keep what is stored.
          newValues.SetModified(false);
          if (operation == ZDB_PUBLISHED_UPDATE) {
            reader.ReadSection(&newValues, nullptr);
            Update(this, newValues, counter, version, number);
            ExecuteAfterTriggers(&values, &newValues, aborted, loadOperation, teLoad);
          } else {
            Delete(this, newValues, counter, version, number);
            ExecuteAfterTriggers(&newValues, nullptr, aborted, loadOperation, teLoad);
          }
        }
      } catch (const EZDBException& e) {
        bool errorAborted = false;
        // The error triggers have three ways to answer. If they do not handle the error, it goes
        // on to the caller; if they abort, the record is dropped without an error; if they set
        // retry, the whole step runs again, including the before triggers and the search for the
        // row.
        if (!ExecuteErrorTriggers(e, &values, errorAborted, retry, loadOperation, teLoad, &newValues)) throw;
        if (errorAborted) return;
      }
    } while (retry);
    // A load inside a batch update keeps its changes in memory until the batch writes them: every
    // 65,536 applied records the batch writes what it holds.
    if (++work.AppliedUpdates % 65536 == 0) FlushBatchUpdate();
  });
}

void TZDBTableManager::LoadUpdatesFromStream(TZDBStream& SourceStream, int64_t TotalTableUpdatesSize,
                                             bool IgnoreMissingUpdates) {
  Wrapped(ZDB_ERROR_LOAD_UPDATES, [&] {
    if (TotalTableUpdatesSize <= 0) return;
    TZDBPublishedUpdatesWork& work = PublishedWork();
    TStreamEmptier emptier(work.PublishedUpdatesStream);
    const TTableRecordErrors errors(*this);
    TZDBUpdateStreamReader updates(SourceStream, TotalTableUpdatesSize, errors);
    while (updates.Next(work.PublishedUpdatesStream)) {
      // A record without content is passed over here, since LoadUpdate would fail at once when it
      // tried to read the count of IDs.
      if (work.PublishedUpdatesStream.GetSize() > 0) LoadUpdate(IgnoreMissingUpdates);
    }
  });
}

// Describes the waiting record as a row of the target table instead of applying it. The record and
// the columns that explain it belong to this table, while the row being filled and the insert
// belong to the target, which must have columns with the names used below.
void TZDBTableManager::LoadUpdatesIntoTable(TZDBTableManager& TargetTableManager) {
  Wrapped(ZDB_ERROR_LOAD_UPDATES, [&] {
    TZDBPublishedUpdatesWork& work = PublishedWork();
    const TTableRecordErrors errors(*this);
    TZDBMemoryStream& stream = work.PublishedUpdatesStream;
    stream.SetPosition(0);
    TZDBPublishedRecordReader reader(stream, FTable.GetColumns(), errors);
    TZDBRowsetRowValues& row = *TargetTableManager.PublishedWork().PublishedUpdatesNewRowValues;
    row.Clear();
    TZDBColumns& target = TargetTableManager.GetColumns();
    auto value = [&](StringView Name) -> TZDBValue& {
      TZDBColumn* column = target.FindColumn(Name, true);
      return *row.GetItem(target.IndexOf(column));
    };
    value(u"TableName").SetAsString(GetTableName());
    TZDBStringsList& ids = FTable.GetUpdatePublishIDs();
    reader.ReadPublishIDs(ids);
    const int32_t operation = reader.ReadOperation();
    const int64_t timeStamp = reader.ReadTimeStamp();
    String key;
    String data;
    if (operation == ZDB_PUBLISHED_UPDATE || operation == ZDB_PUBLISHED_DELETE) {
      // The values are loaded only to be turned into text, so the key and the row data can go
      // through the same value set one after the other. An insert has no key section, so its
      // single section goes straight into the row data.
      reader.ReadSection(work.PublishedUpdatesRowValues.get(), &key);
    }
    if (operation == ZDB_PUBLISHED_INSERT || operation == ZDB_PUBLISHED_UPDATE) {
      reader.ReadSection(work.PublishedUpdatesRowValues.get(), &data);
    }
    if (operation >= ZDB_PUBLISHED_INSERT && operation <= ZDB_PUBLISHED_DELETE) {
      static constexpr const char16_t* kTypes[] = {u"Insert", u"Update", u"Delete"};
      value(u"UpdateType").SetAsString(kTypes[operation - 1]);
      value(u"UpdateTimeStamp").SetAsTimeStamp(timeStamp);
      value(u"Manifest").SetAsString(ids.GetText());
      // The columns that do not apply stay as Clear left them: an insert has no KeyData and a
      // delete no RowData.
      if (operation != ZDB_PUBLISHED_INSERT) value(u"KeyData").SetAsString(key);
      if (operation != ZDB_PUBLISHED_DELETE) value(u"RowData").SetAsString(data);
    }
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    TargetTableManager.Insert(row, number, version, counter);
  });
}

}  // namespace zdb
