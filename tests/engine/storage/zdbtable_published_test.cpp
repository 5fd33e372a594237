// Published updates of a table: the record as logged, read back, saved into update files and streams
// and read from them again; emptying the log; publishing and unpublishing the table; the reader of
// outside records refusing what its bytes cannot back.

#include <cstring>
#include <functional>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/storage/zdbtable_published.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

// One record taken apart by the reader, for the tests to compare.
struct TRecord {
  // The publish IDs in the order the record holds them. A change that was itself loaded carries
  // the sender's ID first and the table's own last.
  std::vector<std::string> IDs;
  int32_t Operation = 0;
  int64_t TimeStamp = 0;
  // Stays empty for an insert, which has no key section, just as Values stays empty for a delete.
  std::string Key;     // "Name: value" lines of the key section
  std::string Values;  // and of the values section
};

// Gives the reader's two kinds of refusal short, distinct texts: "read" for bytes that cannot be
// read, "mismatch" and the column name for a column of another type. Neither function may return,
// so a refusal leaves the reader as an exception.
class TThrowingErrors : public TZDBPublishedRecordErrors {
 public:
  [[noreturn]] void RecordReadError() const override { throw EZDBException(1305, u"read"); }
  [[noreturn]] void RecordMetadataError(const TZDBColumn& Column) const override {
    throw EZDBException(1305, u"mismatch " + Column.GetName());
  }
};

// Shared ground for the tests of the log: sessions on a published table, row changes that go
// through the table manager and so get logged, and a parser that turns logged bytes into
// comparable records. The shape's first flag asks for the BLOB column and its second one publishes
// the table.
class PublishedUpdatesTest : public StorageTest {
 protected:
  // A session working as the System user on the table, which is open unless asked otherwise.
  static std::unique_ptr<TTableWorld> Open(TZDBEngineManager& Engine, const std::string& SessionName,
                                           TTableShape Shape = {false, true}, bool OpenTable = true) {
    auto w = std::make_unique<TTableWorld>(Engine, SessionName, nullptr, Shape);
    w->Session().SetCurrentUser(w->Session().GetConfig().GetSystemUser());
    w->Table().GrantDefaultPrivileges();
    if (OpenTable) w->Manager().Open(false);
    return w;
  }
  // Leaves the table closed by default, so that a test can set the publish type and compression
  // before it opens the table.
  std::unique_ptr<TTableWorld> World(const std::string& SessionName, TTableShape Shape = {false, true},
                                     bool OpenTable = false) {
    return Open(*engine_, SessionName, Shape, OpenTable);
  }

  // A row as a cursor holds it: a copy of the stored row with its values.
  struct TRowCopy {
    // Row is declared before Values and therefore outlives it. The values work on the row they are
    // set to, so the destructor detaches them before either member goes.
    TRowCopy(TZDBTableManager& M, int32_t CharacterSet) : Row(M.CreateNewRow()), Values(*M.GetRowsetManager(), CharacterSet) {
      Values.SetRow(Row.get());
      Values.Clear();
    }
    TRowCopy(TZDBTableManager& M, int32_t RowNumber, int32_t CharacterSet) : TRowCopy(M, CharacterSet) {
      EXPECT_TRUE(M.ReadRowCopy(RowNumber, *Row));
      // The values are set to the row again because ReadRowCopy has replaced what it held since
      // the first constructor attached them. Version and update counter are taken from the same
      // copy, as Update and Delete are handed the state the row was read in.
      Values.SetRow(Row.get());
      Number = RowNumber;
      Version = Row->GetVersion();
      UpdateCounter = Row->GetUpdateCounter();
    }
    ~TRowCopy() { Values.SetRow(nullptr); }
    std::unique_ptr<TZDBRowsetRow> Row;
    TZDBRowsetRowValues Values;
    int32_t Number = 0, Version = 0, UpdateCounter = 0;
  };

  // The row changes of the table manager, which log for a published table.
  static int32_t Insert(TTableWorld& W, int32_t ID, StringView Name) {
    TRowCopy row(W.Manager(), W.Session().GetCharacterSet());
    row.Values.GetItem(1)->SetAsInteger(ID);
    // An empty name leaves the column untouched instead of setting it to an empty text, so it does
    // not count as modified and a table of publish type 0 does not log it.
    if (!Name.empty()) row.Values.GetItem(2)->SetAsString(Name);
    EXPECT_TRUE(W.Manager().Insert(row.Values, row.Number, row.Version, row.UpdateCounter));
    return row.Number;
  }
  static void Rename(TTableWorld& W, int32_t RowNumber, StringView Name) {
    // Reads the row afresh each time, so that the counter and version passed on belong to the
    // current state of the row even after earlier changes in the same test.
    TRowCopy row(W.Manager(), RowNumber, W.Session().GetCharacterSet());
    row.Values.GetItem(2)->SetAsString(Name);
    EXPECT_TRUE(W.Manager().Update(&W, row.Values, row.UpdateCounter, row.Version, row.Number));
  }
  static void Remove(TTableWorld& W, int32_t RowNumber) {
    TRowCopy row(W.Manager(), RowNumber, W.Session().GetCharacterSet());
    EXPECT_TRUE(W.Manager().Delete(&W, row.Values, row.UpdateCounter, row.Version, row.Number));
  }

  // Takes a record apart against the table's columns.
  static TRecord Parse(TTableWorld& W, TZDBMemoryStream& Stream) {
    TThrowingErrors errors;
    Stream.SetPosition(0);
    TZDBPublishedRecordReader reader(Stream, W.Table().GetColumns(), errors);
    TRecord r;
    TZDBStringsList ids;
    reader.ReadPublishIDs(ids);
    for (int32_t n = 0; n < ids.GetCount(); ++n) r.IDs.push_back(ToUtf8(ids.GetStrings(n)));
    r.Operation = reader.ReadOperation();
    r.TimeStamp = reader.ReadTimeStamp();
    // The reader puts what it reads into a row's values, so Parse lends it a new row of the table
    // that is never stored.
    std::unique_ptr<TZDBRowsetRow> owner = W.Manager().CreateNewRow();
    TZDBRowsetRowValues values(*W.Manager().GetRowsetManager(), W.Session().GetCharacterSet());
    values.SetRow(owner.get());
    String key;
    String data;
    // The sections depend on the operation: an insert has values, a delete has a key, and an
    // update has both with the key first. Reading a section that is not there would take the wrong
    // bytes, which is why the two conditions exclude one operation each.
    if (r.Operation != ZDB_PUBLISHED_INSERT) reader.ReadSection(&values, &key);
    if (r.Operation != ZDB_PUBLISHED_DELETE) reader.ReadSection(&values, &data);
    values.SetRow(nullptr);
    // A record must be used up exactly. Without this check a section read too short would go
    // unnoticed as long as its text looked right.
    EXPECT_EQ(Stream.GetAvailable(), 0) << "bytes left after the record";
    r.Key = ToUtf8(key);
    r.Values = ToUtf8(data);
    return r;
  }

  // Every record of the table's log, in order.
  static std::vector<TRecord> Log(TTableWorld& W) {
    TZDBTableManager& m = W.Manager();
    std::vector<TRecord> records;
    TZDBMemoryStream stream(W.Session().GetCharacterSet());
    // ReadPublishedUpdatesStream takes the block by reference and moves it to the start of the
    // next record, so the loop has no step of its own. For a single short record it goes from 1 to
    // 2, past the last number 1, and the loop ends.
    int32_t block = 1;
    while (block <= m.GetPublishedUpdatesManager()->GetLastNumber()) {
      m.ReadPublishedUpdatesStream(block, stream, W.Table().GetPublishCompression() > 0);
      records.push_back(Parse(W, stream));
    }
    return records;
  }

  static std::string Bytes(TZDBMemoryStream& S) {
    // The size is passed along because records contain zero bytes, at which a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(S.GetMemory()), static_cast<size_t>(S.GetSize()));
  }
};

// ---- the record ----

TEST_F(PublishedUpdatesTest, InsertUpdateAndDeleteAreLoggedWithTheirKeyAndTheValuesPublishTypeChooses) {
  struct TCase {
    int32_t PublishType;
    int32_t Compression;
    std::string InsertValues, UpdateValues;
  };
  // The update changes the name alone, so type 0 gives just "Name: Bob" while type 1 repeats "ID:
  // 7" in front of it. The insert sets both columns and reads the same under either type. The
  // third case repeats the first with compression, which must not show in what is read back.
  const TCase cases[] = {
      // Type 0 logs the modified values only, type 1 every visible one; hidden columns never.
      {0, 0, "ID: 7\r\nName: Ann\r\n", "Name: Bob\r\n"},
      {1, 0, "ID: 7\r\nName: Ann\r\n", "ID: 7\r\nName: Bob\r\n"},
      {0, 6, "ID: 7\r\nName: Ann\r\n", "Name: Bob\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.PublishType << " compression " << c.Compression);
    // A new table for each case makes the first row's RowID 1 again, which the expected key below
    // depends on.
    std::filesystem::remove_all(dir_ + "/Sales");
    auto w = World("S1");
    // Type and compression are set on the definition while the table is still closed.
    w->Table().SetPublishType(c.PublishType);
    w->Table().SetPublishCompression(c.Compression);
    w->Manager().Open(false);
    const int32_t row = Insert(*w, 7, u"Ann");
    Rename(*w, row, u"Bob");
    Remove(*w, row);
    const std::vector<TRecord> log = Log(*w);
    ASSERT_EQ(log.size(), 3u);
    const std::string own = ToUtf8(w->Table().GetPublishID());
    // The key section names the row by its hidden RowID here, not by the ID column. This is the
    // first row of a new table, hence 1 and not 7.
    const std::string key = "__RowID: " + std::to_string(1) + "\r\n";
    // A change made locally carries one ID, that of the table itself.
    for (const TRecord& r : log) EXPECT_EQ(r.IDs, std::vector<std::string>{own});
    EXPECT_EQ(log[0].Operation, ZDB_PUBLISHED_INSERT);
    EXPECT_EQ(log[0].Values, c.InsertValues);
    EXPECT_EQ(log[1].Operation, ZDB_PUBLISHED_UPDATE);
    EXPECT_EQ(log[1].Key, key);
    EXPECT_EQ(log[1].Values, c.UpdateValues);
    EXPECT_EQ(log[2].Operation, ZDB_PUBLISHED_DELETE);
    EXPECT_EQ(log[2].Key, key);
    // Strictly increasing time stamps, the last one kept by the file.
    EXPECT_LT(log[0].TimeStamp, log[1].TimeStamp);
    EXPECT_LT(log[1].TimeStamp, log[2].TimeStamp);
    EXPECT_EQ(w->Manager().GetPublishedUpdatesManager()->GetLastTimeStamp(), log[2].TimeStamp);
  }
}

TEST_F(PublishedUpdatesTest, TheRecordBytesAreTheDocumentedForm) {
  auto w = World("S1");
  w->Manager().Open(false);
  TZDBBaseTable& t = w->Table();
  // A change that came in with a loaded record carries that record's IDs before the table's own; only
  // the value set is logged.
  t.SetLoadingUpdates(true);
  // The list stands for the IDs of the record being loaded. It is cleared first, so that the two
  // IDs expected below are {A} and the table's own and nothing left over.
  t.GetUpdatePublishIDs().Clear();
  t.GetUpdatePublishIDs().Add(u"{A}");
  Insert(*w, 7, u"");
  t.SetLoadingUpdates(false);
  TZDBMemoryStream stream(w->Session().GetCharacterSet());
  int32_t block = 1;
  w->Manager().ReadPublishedUpdatesStream(block, stream, false);
  // The one record fits a single block, so the position moves from 1 to 2.
  EXPECT_EQ(block, 2);
  const int64_t ts = w->Manager().GetPublishedUpdatesManager()->GetLastTimeStamp();
  TZDBMemoryStream expected(w->Session().GetCharacterSet());
  // The record opens with the number of its IDs: the one it came with plus the table's own.
  expected.WriteInteger(2);
  expected.WriteString(u"{A}");
  expected.WriteString(t.GetPublishID());
  expected.WriteInteger(1);
  expected.WriteLargeInt(ts);
  // The one entry of the values section is spelled out byte for byte instead of being produced
  // with the stream's write calls. A change to the width or order of its fields shows here even if
  // writer and reader change together and still agree with each other.
  const uint8_t tail[] = {1, 0, 0, 0,  2, 0, 0, 0, 'I', 0, 'D', 0,  6, 0, 0, 0,  0, 0, 0, 0,  0, 7, 0, 0, 0};
  expected.Write(tail, sizeof(tail));
  EXPECT_EQ(Bytes(stream), Bytes(expected));
  stream.SetPosition(0);
  // GetNextUpdateTimestamp looks at the record in the manager's own stream, so the record is
  // copied there first. Truncating removes whatever an earlier call left behind.
  w->Manager().GetPublishedUpdatesStream().Truncate();
  stream.SaveToStream(w->Manager().GetPublishedUpdatesStream());
  EXPECT_EQ(w->Manager().GetNextUpdateTimestamp(), ts);
}

TEST_F(PublishedUpdatesTest, AnUnpublishedTableLogsNothingAndRefusesToSave) {
  auto w = World("S1", {});
  w->Manager().Open(false);
  Insert(*w, 1, u"A");
  EXPECT_FALSE(w->Manager().GetPublishedUpdatesManager()->GetOpened());
  TZDBMemoryStream out(w->Session().GetCharacterSet());
  // A total is asked for, yet the stream must still be empty afterwards: the refusal comes before
  // even the room for the total is written.
  const EZDBException e = EngineError([&] { w->Manager().SaveUpdatesToStream(out, true); });
  EXPECT_EQ(e.GetErrorCode(), 1304);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "Error saving updates for the database Sales (The table Orders is not published)");
  EXPECT_EQ(out.GetSize(), 0);
}

// ---- saving and reading back ----

TEST_F(PublishedUpdatesTest, SaveUpdatesToStreamWritesEachRecordUncompressedAfterTheirTotal) {
  for (const bool writeSize : {true, false}) {
    SCOPED_TRACE(writeSize);
    std::filesystem::remove_all(dir_ + "/Sales");
    auto w = World("S1");
    // The log is compressed, while Parse below reads the saved records without inflating them. It
    // would fail if the compressed bytes were copied out as they are.
    w->Table().SetPublishCompression(9);
    w->Manager().Open(false);
    for (int32_t id = 1; id <= 5; ++id) Insert(*w, id, u"Name");
    const std::vector<TRecord> log = Log(*w);
    TZDBMemoryStream out(w->Session().GetCharacterSet());
    out.WriteInteger(-1);  // something before: the total goes where the stream stood
    w->Manager().SaveUpdatesToStream(out, writeSize);
    // Steps over the 4 bytes of the -1 written first. If the total were put at the start of the
    // stream instead of where the stream stood, it would be missed here.
    out.SetPosition(4);
    int64_t total = 0;
    if (writeSize) total = out.ReadInteger();
    int64_t sum = 0;
    for (int32_t n = 0; n < 5; ++n) {
      const int32_t size = out.ReadInteger();
      ASSERT_GT(size, 0);
      TZDBMemoryStream record(w->Session().GetCharacterSet());
      ASSERT_EQ(record.LoadFromStream(out, size), size);
      const TRecord r = Parse(*w, record);
      EXPECT_EQ(r.TimeStamp, log[static_cast<size_t>(n)].TimeStamp);
      EXPECT_EQ(r.Values, "ID: " + std::to_string(n + 1) + "\r\nName: Name\r\n");
      // The total covers each record's data and the 4 bytes of its size but not the total itself:
      // a record of 50 bytes would add 54.
      sum += size + 4;
    }
    EXPECT_EQ(out.GetAvailable(), 0);
    if (writeSize) {
      EXPECT_EQ(total, sum);
    }
    // The log is left as it was.
    EXPECT_EQ(Log(*w).size(), 5u);
  }
}

TEST_F(PublishedUpdatesTest, SaveUpdatesIntoAFileAndLoadNextUpdateReadsTheRecordsBack) {
  for (const int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    std::filesystem::remove_all(dir_ + "/Sales");
    auto w = World("S1");
    w->Manager().Open(false);
    TZDBTableManager& m = w->Manager();
    for (int32_t id = 1; id <= 40; ++id) Insert(*w, id, u"A fairly long name");
    const std::vector<TRecord> log = Log(*w);
    const String file = Path("updates.bin");
    TZDBFileManager& files = engine_->GetOSFileManager();
    int64_t current = 0;
    // A value that no record carries, so the check after saving shows that SaveUpdates really set
    // it to the last record's stamp.
    int64_t lastStamp = -5;
    {
      // The target lives in a block of its own, so the file is closed before it is opened again
      // for reading.
      std::unique_ptr<TZDBFileStream> target = files.CreateFile(file, true, false, false);
      const int64_t total = m.GetPublishedUpdatesSize();
      ASSERT_TRUE(m.SaveUpdates(*target, total, current, lastStamp, compression));
      EXPECT_EQ(current, total);
    }
    EXPECT_EQ(lastStamp, log.back().TimeStamp);
    std::unique_ptr<TZDBFileStream> source = files.OpenFile(file, true, true, false);
    int64_t read = 0;
    for (const TRecord& expected : log) {
      // The call leaves the record in the manager's published updates stream, where the next two
      // checks find it. It returns the bytes taken from the file, including the 4 of the size, so
      // more than 4 means that there was data, and it adds them to read.
      const int32_t took = m.LoadNextUpdate(*source, source->GetSize(), read, compression);
      EXPECT_GT(took, 4);
      EXPECT_EQ(m.GetNextUpdateTimestamp(), expected.TimeStamp);
      EXPECT_EQ(Parse(*w, m.GetPublishedUpdatesStream()).Values, expected.Values);
    }
    // With every record taken, the count has to meet the file size exactly, with or without
    // compression.
    EXPECT_EQ(read, source->GetSize());
    // Nothing left: the next read is the update-file read error.
    const EZDBException e = EngineError([&] { m.LoadNextUpdate(*source, source->GetSize(), read, compression); });
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
              "Error loading the updates for the database Sales (Error reading the table Orders from the update file)");
  }
}

TEST_F(PublishedUpdatesTest, SavingAnEmptyLogWritesNothingAndKeepsTheTimeStamp) {
  auto w = World("S1");
  w->Manager().Open(false);
  std::unique_ptr<TZDBFileStream> target = engine_->GetOSFileManager().CreateFile(Path("u.bin"), true, false, false);
  int64_t current = 0;
  int64_t stamp = 12345;
  // An empty log is a success, not an error. The caller's stamp survives, so one carried over from
  // an earlier save is not reset.
  EXPECT_TRUE(w->Manager().SaveUpdates(*target, 0, current, stamp, 0));
  EXPECT_EQ(stamp, 12345);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(target->GetSize(), 0);
}

TEST_F(PublishedUpdatesTest, LoadNextUpdateRefusesSizesTheFileCannotBack) {
  auto w = World("S1");
  w->Manager().Open(false);
  TZDBTableManager& m = w->Manager();
  Insert(*w, 1, u"A");
  TZDBMemoryStream good(w->Session().GetCharacterSet());
  m.SaveUpdatesToStream(good, false);
  // The good record serves twice: after a negative size, to show that valid bytes behind it do not
  // help, and at the end as proof that the manager still reads.
  const std::string record = Bytes(good);
  auto le = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  struct TCase {
    const char* Name;
    std::string Contents;
    int32_t Compression;
    const char* Reason;  // the text in the parentheses
  };
  const std::string readError = "Error reading the table Orders from the update file";
  // The first three cases fail at the size: 2 of its 4 bytes present, about a billion bytes
  // claimed with 3 behind it, and a size below zero. The last has a size that fits, 4 bytes for
  // "abcd", and fails when they are inflated. Its reason stops at the parenthesis because the text
  // after it comes from further down, hence the comparison by prefix.
  const TCase cases[] = {
      {"two bytes of a size", std::string("\x05\x00", 2), 0, readError.c_str()},
      {"a size beyond the end", le(1 << 30) + "abc", 0, readError.c_str()},
      {"a negative size", le(-8) + record, 0, readError.c_str()},
      {"a record that does not inflate", le(4) + "abcd", 6, "Unknown error occurred with the table Orders ("},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDiskFile("bad.bin", c.Contents);
    std::unique_ptr<TZDBFileStream> source = engine_->GetOSFileManager().OpenFile(Path("bad.bin"), true, true, false);
    int64_t current = 0;
    const EZDBException e = EngineError([&] { m.LoadNextUpdate(*source, source->GetSize(), current, c.Compression); });
    EXPECT_EQ(e.GetErrorCode(), 1305);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()).rfind("Error loading the updates for the database Sales (" + std::string(c.Reason), 0),
              0u)
        << ToUtf8(e.GetErrorMsg());
    // A refused record does not move the position, so a caller's progress still counts complete
    // records alone.
    EXPECT_EQ(current, 0);
  }
  // The good record still reads.
  WriteDiskFile("good.bin", record);
  std::unique_ptr<TZDBFileStream> source = engine_->GetOSFileManager().OpenFile(Path("good.bin"), true, true, false);
  int64_t current = 0;
  EXPECT_EQ(m.LoadNextUpdate(*source, source->GetSize(), current, 0), static_cast<int32_t>(record.size()));
}

// ---- emptying, publishing, unpublishing ----

TEST_F(PublishedUpdatesTest, EmptyUpdatesRestartsTheLogOnDisk) {
  auto w = World("S1");
  w->Manager().Open(false);
  for (int32_t id = 1; id <= 3; ++id) Insert(*w, id, u"A");
  // Flushing first puts the three records on disk, so the check with the renewed manager below
  // shows that the file was emptied and not just the state in memory.
  w->Manager().Flush();
  w->Manager().EmptyUpdates();
  EXPECT_EQ(w->Manager().GetPublishedUpdatesManager()->GetLastNumber(), 0);
  EXPECT_EQ(w->Manager().GetPublishedUpdatesManager()->GetLastTimeStamp(), 0);
  // A new manager has to read the log's state from the file again, which makes the zero size below
  // a statement about the disk.
  w->RenewManager();
  w->Manager().Open(false);
  EXPECT_EQ(w->Manager().GetPublishedUpdatesSize(), 0);
  EXPECT_TRUE(Log(*w).empty());
  // The log goes on from its start.
  Insert(*w, 9, u"B");
  ASSERT_EQ(Log(*w).size(), 1u);
}

TEST_F(PublishedUpdatesTest, PublishCreatesTheLogAndUnpublishKeepsItAsTheBackupCopy) {
  auto w = World("S1", {});
  TZDBBaseTable& t = w->Table();
  w->Manager().Open(false);
  w->Insert(1, u"Kept");
  w->Manager().ForceClose();
  // Kept to show that publishing changes the table's checksum. The files must follow that change,
  // or the next open would not match them.
  const uint32_t before = t.GetCheckSum();

  // Publish and Unpublish run with the table closed and under the exclusive lock, here and in the
  // failure test.
  w->Manager().LockObject(ltExclusive);
  w->Manager().Publish(1);
  w->Manager().UnlockObject(ltExclusive);
  EXPECT_TRUE(t.GetIsPublished());
  EXPECT_EQ(t.GetPublishType(), 1);
  EXPECT_FALSE(t.GetPublishID().empty());
  EXPECT_NE(t.GetCheckSum(), before);
  EXPECT_TRUE(DiskFileExists("Sales/Orders.ZDBPbl"));
  // Every file carries the new checksum: the table opens, with its rows, and logs.
  w->Manager().Open(false);
  EXPECT_EQ(w->Rows(), (std::map<int32_t, std::string>{{1, "Kept"}}));
  Insert(*w, 2, u"Logged");
  Insert(*w, 3, u"Logged");
  w->Manager().Flush();
  w->Manager().ForceClose();
  // Measured after the close, when nothing more is written, because the backup copy is later
  // compared with this size to the byte.
  const auto logSize = std::filesystem::file_size(dir_ + "/Sales/Orders.ZDBPbl");
  EXPECT_GT(logSize, 64u);

  w->Manager().LockObject(ltExclusive);
  w->Manager().Unpublish();
  w->Manager().UnlockObject(ltExclusive);
  EXPECT_FALSE(t.GetIsPublished());
  EXPECT_FALSE(DiskFileExists("Sales/Orders.ZDBPbl"));
  w->Manager().Open(false);
  EXPECT_EQ(w->Rows().size(), 3u);
  EXPECT_FALSE(w->Manager().GetPublishedUpdatesManager()->GetOpened());
  w->Manager().ForceClose();
  // The old log survives whole as the backup copy.
  std::vector<std::string> others;
  // The backup's name is not assumed. Whatever begins with "Orders" and is neither the row file
  // nor the index file counts, and there must be exactly one such file, as large as the old log.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/Sales")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Orders", 0) == 0 && name != "Orders.ZDBTbl" && name != "Orders.ZDBIdx") {
      others.push_back(name);
      EXPECT_EQ(entry.file_size(), logSize);
    }
  }
  EXPECT_EQ(others.size(), 1u);
}

TEST_F(PublishedUpdatesTest, APublishThatFailsLeavesTheTableUnpublishedAndReadable) {
  auto w = World("S1", {});
  TZDBBaseTable& t = w->Table();
  w->Manager().Open(false);
  w->Insert(1, u"Kept");
  w->Manager().ForceClose();
  // Taken before the attempt, because a failed Publish has to put back each property it may
  // already have changed by the time the file cannot be made.
  const uint32_t checkSum = t.GetCheckSum();
  const int32_t publishType = t.GetPublishType();
  // A folder where the published-updates file must be made: creating it fails.
  std::filesystem::create_directory(dir_ + "/Sales/Orders.ZDBPbl");

  w->Manager().LockObject(ltExclusive);
  EXPECT_THROW(w->Manager().Publish(1), std::exception);
  w->Manager().UnlockObject(ltExclusive);
  // The table says what its files are: not published, the old checksum, no publish ID.
  EXPECT_FALSE(t.GetIsPublished());
  EXPECT_EQ(t.GetCheckSum(), checkSum);
  EXPECT_EQ(t.GetPublishType(), publishType);
  EXPECT_TRUE(t.GetPublishID().empty());
  w->Manager().Open(false);
  EXPECT_EQ(w->Rows(), (std::map<int32_t, std::string>{{1, "Kept"}}));
  w->Manager().ForceClose();

  // Once the way is clear the table publishes.
  std::filesystem::remove(dir_ + "/Sales/Orders.ZDBPbl");
  // The folder in the way could be removed with a plain remove, which works on an empty folder
  // alone, so the failed attempt put nothing into it. The second attempt uses the same manager,
  // showing that the failure left no state behind that blocks it.
  w->Manager().LockObject(ltExclusive);
  w->Manager().Publish(1);
  w->Manager().UnlockObject(ltExclusive);
  EXPECT_TRUE(t.GetIsPublished());
  w->Manager().Open(false);
  Insert(*w, 2, u"Logged");
  w->Manager().Flush();
  EXPECT_EQ(Log(*w).size(), 1u);
}

// ---- the reader against outside bytes ----

TEST_F(PublishedUpdatesTest, TheReaderStepsOverUnknownColumnsAndRefusesMismatchesAndShortRecords) {
  auto w = World("S1");
  w->Manager().Open(false);
  const int32_t cs = w->Session().GetCharacterSet();
  // Writes one entry of a section up to its value: name, data type and an integer that is 0
  // throughout these tests. The callback adds the rest, so a case can give a value that does not
  // suit its type.
  auto entry = [&](TZDBMemoryStream& s, StringView name, int32_t type, auto&& value) {
    s.WriteString(name);
    s.WriteInteger(type);
    s.WriteInteger(0);
    value(s);
  };
  // A valid beginning with one ID, an insert and a time stamp. The entry count is left to the
  // caller, since several cases state a count that the bytes behind it do not keep.
  auto header = [&](TZDBMemoryStream& s, int32_t count) {
    s.WriteInteger(1);
    s.WriteString(u"{X}");
    s.WriteInteger(ZDB_PUBLISHED_INSERT);
    s.WriteLargeInt(42);
    s.WriteInteger(count);
  };
  auto integer = [](int32_t v) { return [v](TZDBMemoryStream& s) { s.WriteBoolean(false); s.WriteInteger(v); }; };
  auto text = [](StringView v) { return [v](TZDBMemoryStream& s) { s.WriteBoolean(false); s.WriteString(v); }; };
  {
    TZDBMemoryStream s(cs);
    // The unknown columns stand before and between the known ones. The reader has to work out from
    // their data type how many bytes to skip; one byte off, and the next name would be read from
    // the wrong place and ID or Name would be lost.
    header(s, 4);
    entry(s, u"Gone", DataTypeCharacter, text(u"skipped"));
    entry(s, u"ID", DataTypeInteger, integer(5));
    entry(s, u"Also gone", DataTypeFloat, [](TZDBMemoryStream& x) { x.WriteBoolean(false); x.WriteDouble(1.5); });
    entry(s, u"Name", DataTypeCharacter, text(u"Eve"));
    EXPECT_EQ(Parse(*w, s).Values, "ID: 5\r\nName: Eve\r\n");
  }
  struct TCase {
    const char* Name;
    std::function<void(TZDBMemoryStream&)> Build;
    const char* Message;
  };
  // Each case breaks one thing in an otherwise well-formed record. Lengths and counts are claimed
  // without bytes to back them: a text of 1000 with nothing behind it, 1 << 30 entries in a record
  // that ends there. The cut value gives 2 of an integer's 4 bytes. The case of too many IDs is
  // complete in its bytes, one empty ID for each counted, so it is the limit that refuses it and
  // not the end of the data.
  const TCase cases[] = {
      {"a column with another type", [&](TZDBMemoryStream& s) { header(s, 1); entry(s, u"ID", DataTypeBigInt, integer(1)); },
       "mismatch ID"},
      {"a text longer than the record",
       [&](TZDBMemoryStream& s) {
         header(s, 1);
         entry(s, u"Name", DataTypeCharacter, [](TZDBMemoryStream& x) { x.WriteBoolean(false); x.WriteInteger(1000); });
       },
       "read"},
      {"a name longer than the record", [&](TZDBMemoryStream& s) { header(s, 1); s.WriteInteger(1 << 29); }, "read"},
      {"more entries than bytes", [&](TZDBMemoryStream& s) { header(s, 1 << 30); }, "read"},
      {"a negative entry count", [&](TZDBMemoryStream& s) { header(s, -1); }, "read"},
      {"a data type out of range", [&](TZDBMemoryStream& s) { header(s, 1); entry(s, u"ID", 99, integer(1)); }, "read"},
      {"a record cut in its value", [&](TZDBMemoryStream& s) { header(s, 1); s.WriteString(u"ID"); s.WriteInteger(6); s.WriteInteger(0); s.WriteBoolean(false); s.WriteSmallInt(1); },
       "read"},
      {"too many publish IDs", [&](TZDBMemoryStream& s) { s.WriteInteger(ZDB_PUBLISHED_MAX_IDS + 1); for (int i = 0; i <= ZDB_PUBLISHED_MAX_IDS; ++i) s.WriteInteger(0); s.WriteInteger(1); s.WriteLargeInt(0); s.WriteInteger(0); },
       "read"},
      {"no time stamp", [&](TZDBMemoryStream& s) { s.WriteInteger(0); s.WriteInteger(1); s.WriteInteger(7); }, "read"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBMemoryStream s(cs);
    c.Build(s);
    // The errors come straight from TThrowingErrors and are compared whole, so a mismatch reported
    // as a read error, or the reverse, fails the case.
    try {
      Parse(*w, s);
      ADD_FAILURE() << "accepted";
    } catch (const EZDBException& e) {
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Message);
    }
  }
}

// An update stream is read until its sizes add up to the total it was given; a stream that ends first
// or a record that would pass the total stops with the read error instead of reading on.
TEST(UpdateStreamReaderTest, ReadsToTheTotalAndStopsWithTheReadErrorWhereTheDataEnds) {
  auto le = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string three = le(3) + "abc" + le(0) + le(-2) + le(1) + "z";  // 7 + 4 + 4 + 5 = 20 bytes
  struct TCase {
    const char* Name;
    std::string Data;
    int64_t Total;
    std::vector<std::string> Records;  // read before the end or the error
    bool ReadError;
  };
  // A size of 0 or below gives an empty record and uses up its 4 bytes. The total 11 is met after
  // the first two records, 7 + 4. With 9, the first record leaves 2, too few for another size, so
  // reading stops with the error although the source has more. With 24, all 20 bytes are read and
  // 4 are still owed when the data ends.
  const TCase cases[] = {
      {"a total of 0 reads nothing", three, 0, {}, false},
      {"a negative total reads nothing", three, -4, {}, false},
      {"every record up to the total", three, 20, {"abc", "", "", "z"}, false},
      {"a total met early leaves the rest", three, 11, {"abc", ""}, false},
      {"the data ends before the total", three, 24, {"abc", "", "", "z"}, true},
      {"a record passes the total", three, 9, {"abc"}, true},
      {"a size beyond the data", le(1 << 30) + "abc", 1 << 30, {}, true},
      {"three bytes of a size", std::string("\x01\x00\x00", 3), 100, {}, true},
  };
  TThrowingErrors errors;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBMemoryStream source(CharacterSetUnicode);
    source.Write(c.Data.data(), static_cast<int32_t>(c.Data.size()));
    source.SetPosition(0);
    TZDBUpdateStreamReader reader(source, c.Total, errors);
    TZDBMemoryStream record(CharacterSetUnicode);
    std::vector<std::string> got;
    bool failed = false;
    try {
      while (reader.Next(record)) {
        got.emplace_back(reinterpret_cast<const char*>(record.GetMemory()), static_cast<size_t>(record.GetSize()));
        // Stops the test should the reader fail to advance. The longest case has 4 records, so 10
        // is never reached in a correct run.
        ASSERT_LE(got.size(), 10u) << "reads on without end";
      }
    } catch (const EZDBException& e) {
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "read");
      failed = true;
    }
    EXPECT_EQ(failed, c.ReadError);
    EXPECT_EQ(got, c.Records);
    // After a run without error the reader has counted exactly the total. The totals of 0 and
    // below are left out, as nothing was read for them.
    if (!c.ReadError && c.Total > 0) {
      EXPECT_EQ(reader.GetDone(), c.Total);
    }
  }
}

TEST_F(PublishedUpdatesTest, TheTableRaisesTheMismatchWithItsTexts) {
  auto w = World("S1");
  w->Manager().Open(false);
  TZDBMemoryStream& s = w->Manager().GetPublishedUpdatesStream();
  // The stream holds nothing but the count. The time stamp lies behind the IDs, so the manager has
  // to get past them to reach it and meets the impossible count first.
  s.Truncate();
  s.WriteInteger(0x7fffffff);  // IDCount that no record can hold
  const EZDBException e = EngineError([&] { w->Manager().GetNextUpdateTimestamp(); });
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "Error loading the updates for the database Sales (Error reading the table Orders from the update file)");
  const EZDBException m =
      EngineError([&] { w->Manager().UpdateMetadataMismatchError(*w->Table().GetColumns().GetColumn(1)); });
  EXPECT_EQ(ToUtf8(m.GetErrorMsg()),
            "Error loading the updates for the database Sales (Invalid or mismatched metadata for the column ID in the "
            "table Orders in the update file)");
  const EZDBException k = EngineError([&] { w->Manager().NoPrimaryKeyError(); });
  EXPECT_EQ(ToUtf8(k.GetErrorMsg()),
            "Error loading the updates for the database Sales (No primary key constraint present in the table Orders)");
}


// ---- loading ----

class LoadUpdatesTest : public PublishedUpdatesTest {
 protected:
  void SetUp() override {
    PublishedUpdatesTest::SetUp();
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a pointer
    // to a literal. The second engine gets this folder as its own, which lets both databases use
    // the same names without sharing files.
    char pattern[] = "/tmp/storage_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    other_dir_ = pattern;
    other_ = std::make_unique<TZDBEngineManager>();
    other_->GetSettings().SetConfigPath(FromUtf8(other_dir_));
  }
  void TearDown() override {
    // The engine goes before its folder is deleted, so that it no longer holds files there.
    other_.reset();
    std::filesystem::remove_all(other_dir_);
    PublishedUpdatesTest::TearDown();
  }

  static std::string Le(int32_t V) { return std::string(reinterpret_cast<const char*>(&V), 4); }
  // The records of the table's log, each whole.
  static std::vector<std::string> Records(TTableWorld& W) {
    TZDBMemoryStream out(W.Session().GetCharacterSet());
    // Without the total the stream is nothing but sizes and data, which the loop below can walk
    // from position 0 to the end.
    W.Manager().SaveUpdatesToStream(out, false);
    std::vector<std::string> records;
    out.SetPosition(0);
    while (out.GetAvailable() > 0) {
      const int32_t size = out.ReadInteger();
      // After the size is read, the position stands at the first byte of the data. The record is
      // copied from memory there, and the position is then moved past it by hand.
      records.emplace_back(reinterpret_cast<const char*>(out.GetMemory()) + out.GetPosition(), static_cast<size_t>(size));
      out.Seek(size, soCurrent);
    }
    return records;
  }
  // Applies the records as a stream of Size and Data whose total is their sum.
  static void Load(TTableWorld& W, const std::vector<std::string>& Records, bool IgnoreMissing) {
    TZDBMemoryStream in(W.Session().GetCharacterSet());
    int64_t total = 0;
    for (const std::string& r : Records) {
      in.WriteInteger(static_cast<int32_t>(r.size()));
      in.Write(r.data(), static_cast<int32_t>(r.size()));
      // The total counts the 4 bytes of each size along with the data, the same reckoning
      // SaveUpdatesToStream uses.
      total += static_cast<int64_t>(r.size()) + 4;
    }
    in.SetPosition(0);
    TZDBTableManager& m = W.Manager();
    // Every begin is matched by an end, on the error path too, before the exception goes on. Tests
    // that expect an error go on using the same table, which must not be left in the loading
    // state. False leaves the triggers alone.
    m.BeginLoadUpdates(false);
    try {
      m.LoadUpdatesFromStream(in, total, IgnoreMissing);
    } catch (...) {
      m.EndLoadUpdates(false);
      throw;
    }
    m.EndLoadUpdates(false);
  }
  // An insert record written by hand: Entries is the values section after its count.
  static std::string InsertRecord(int32_t Entries, const std::function<void(TZDBMemoryStream&)>& Values) {
    TZDBMemoryStream s(CharacterSetUnicode);
    // The ID belongs to neither table of these tests, so the record is not taken for one of the
    // target's own changes coming back.
    TZDBPublishedRecordWriter::WriteHeader(s, nullptr, u"{ELSEWHERE}", ZDB_PUBLISHED_INSERT, 1);
    // The count is written as given and not checked against what Values adds, so the caller has to
    // keep the two in step.
    s.WriteInteger(Entries);
    Values(s);
    return Bytes(s);
  }
  static void Entry(TZDBMemoryStream& S, StringView Name, int32_t DataType) {
    S.WriteString(Name);
    S.WriteInteger(DataType);
    S.WriteInteger(0);
    // The value itself is left to the caller, who must write it directly after this call and in
    // the form of DataType.
    S.WriteBoolean(false);
  }

  std::string other_dir_;
  std::unique_ptr<TZDBEngineManager> other_;
};

TEST_F(LoadUpdatesTest, LoadedChangesReachTheOtherDatabaseAndComeBackToNoEcho) {
  auto source = World("S1");
  source->Manager().Open(false);
  Insert(*source, 1, u"Ann");
  const int32_t bob = Insert(*source, 2, u"Bob");
  const int32_t cid = Insert(*source, 3, u"Cid");
  Rename(*source, bob, u"Bea");
  Remove(*source, cid);
  // Five changes give five records: three inserts, the update to "Bea" and the delete of "Cid".
  // The target has to arrive at two rows by replaying them in this order.
  const std::vector<std::string> sent = Records(*source);
  ASSERT_EQ(sent.size(), 5u);

  auto target = Open(*other_, "T1");
  Load(*target, sent, false);
  EXPECT_EQ(target->Rows(), (std::map<int32_t, std::string>{{1, "Ann"}, {2, "Bea"}}));
  EXPECT_EQ(target->Rows(), source->Rows());
  // A published target logs each loaded change again: the record's IDs, then its own.
  const std::vector<TRecord> relogged = Log(*target);
  ASSERT_EQ(relogged.size(), 5u);
  // The order matters: the source's ID comes first because it came with the record, and the target
  // adds its own behind it. Finding its own ID in that list is what lets the source recognise its
  // changes below.
  const std::vector<std::string> both{ToUtf8(source->Table().GetPublishID()), ToUtf8(target->Table().GetPublishID())};
  for (const TRecord& r : relogged) EXPECT_EQ(r.IDs, both);
  EXPECT_FALSE(target->Table().GetLoadingUpdates());

  // Sent back, every change carries the source's own ID: nothing is applied, nothing logged.
  Load(*source, Records(*target), false);
  EXPECT_EQ(source->Rows(), (std::map<int32_t, std::string>{{1, "Ann"}, {2, "Bea"}}));
  // Still the five original records. Had a returned change been applied, the log would have grown
  // and the two databases could pass the same change back and forth.
  EXPECT_EQ(Records(*source).size(), 5u);
}

TEST_F(LoadUpdatesTest, AMissingRowSkipsTheChangeOrRaisesTheRowNotFoundError) {
  auto source = World("S1");
  source->Manager().Open(false);
  Insert(*source, 1, u"Ann");
  const int32_t bob = Insert(*source, 2, u"Bob");
  Rename(*source, bob, u"Bea");
  Remove(*source, bob);
  const std::vector<std::string> sent = Records(*source);
  ASSERT_EQ(sent.size(), 4u);
  struct TCase {
    const char* Name;
    // A reference into sent, which must therefore outlive the cases and stay unchanged while they
    // run.
    const std::string& Record;
    bool IgnoreMissing;
    const char* Error;  // empty: skipped without one
  };
  // An update of a missing row raises the error unless missing rows are ignored. A delete is
  // skipped either way, since the row it wants gone is already absent.
  const TCase cases[] = {
      {"an update, ignoring missing rows", sent[2], true, ""},
      {"an update", sent[2], false,
       "Error loading the updates for the database Sales (No row found in the table Orders with the primary key "
       "values of 2)"},
      {"a delete", sent[3], false, ""},
      {"a delete, ignoring missing rows", sent[3], true, ""},
  };
  auto target = Open(*other_, "T1");
  // Loads Ann's insert alone. Bob's row never reaches the target, so his update and delete both
  // look for a key value of 2 that is not there.
  Load(*target, {sent[0]}, false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Error).empty()) {
      Load(*target, {c.Record}, c.IgnoreMissing);
    } else {
      const EZDBException e = EngineError([&] { Load(*target, {c.Record}, c.IgnoreMissing); });
      EXPECT_EQ(e.GetErrorCode(), 1305);
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Error);
    }
    // Checked after every case, so neither a skipped change nor a refused one may leave a trace in
    // the rows.
    EXPECT_EQ(target->Rows(), (std::map<int32_t, std::string>{{1, "Ann"}}));
  }
}

TEST_F(LoadUpdatesTest, UnknownColumnsAreSteppedOverAndAnotherTypeStopsTheLoad) {
  auto target = World("T1");
  target->Manager().Open(false);
  // The unknown column comes first, so ID and Name are found only if its 8-byte value was stepped
  // over exactly.
  const std::string withUnknown = InsertRecord(3, [](TZDBMemoryStream& s) {
    Entry(s, u"Gone", DataTypeFloat);
    s.WriteDouble(2.5);
    Entry(s, u"ID", DataTypeInteger);
    s.WriteInteger(4);
    Entry(s, u"Name", DataTypeCharacter);
    s.WriteString(u"Dan");
  });
  Load(*target, {withUnknown}, false);
  EXPECT_EQ(target->Rows(), (std::map<int32_t, std::string>{{4, "Dan"}}));
  const std::string mismatch = InsertRecord(1, [](TZDBMemoryStream& s) {
    Entry(s, u"ID", DataTypeBigInt);
    s.WriteLargeInt(5);
  });
  const EZDBException e = EngineError([&] { Load(*target, {mismatch}, false); });
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "Error loading the updates for the database Sales (Invalid or mismatched metadata for the column ID in "
            "the table Orders in the update file)");
  // A stream that ends before its total stops with the read error, after what it held was applied.
  const EZDBException cut = EngineError([&] {
    TZDBMemoryStream in(CharacterSetUnicode);
    const std::string again = InsertRecord(2, [](TZDBMemoryStream& s) {
      Entry(s, u"ID", DataTypeInteger);
      s.WriteInteger(6);
      Entry(s, u"Name", DataTypeCharacter);
      s.WriteString(u"Fay");
    });
    in.WriteInteger(static_cast<int32_t>(again.size()));
    in.Write(again.data(), static_cast<int32_t>(again.size()));
    in.SetPosition(0);
    // The record uses its size plus 4 of a total of size plus 100. The reader is still owed 96
    // bytes when the stream ends, which is the read error expected here.
    target->Manager().LoadUpdatesFromStream(in, static_cast<int64_t>(again.size()) + 100, false);
  });
  EXPECT_EQ(ToUtf8(cut.GetErrorMsg()),
            "Error loading the updates for the database Sales (Error reading the table Orders from the update file)");
  // Row 6 is there although the call failed: records already applied are not taken back. Row 5 is
  // missing because its type mismatch stopped it before it became a row.
  EXPECT_EQ(target->Rows(), (std::map<int32_t, std::string>{{4, "Dan"}, {6, "Fay"}}));
}

TEST_F(LoadUpdatesTest, RecordsAreListedAsRowsOfAnUpdatesTable) {
  auto source = World("S1");
  source->Manager().Open(false);
  Insert(*source, 1, u"Ann");
  Rename(*source, 1, u"Bea");
  Remove(*source, 1);
  const std::vector<TRecord> log = Log(*source);
  TZDBBaseTables& tables = source->Table().GetCatalog()->GetDefaultSchema()->GetTables();
  // GetNewObject returns an owner of a more general type. The object is released, cast and put
  // straight into a new owner, which keeps it until AddOwned takes it over.
  std::unique_ptr<TZDBBaseTable> made(
      static_cast<TZDBBaseTable*>(tables.GetNewObject(source->Session().GetConfig().GetSystemUser()).release()));
  made->SetName(u"Updates");
  made->SetLockSlot(2);
  TZDBBaseTable* updates = tables.AddOwned(std::move(made));
  // BuildUpdatesTable gives the empty definition its columns, so it runs before the checksum is
  // set and before a manager opens the table.
  source->Table().GetCatalog()->BuildUpdatesTable(*updates);
  updates->SetCheckSum();
  updates->GrantDefaultPrivileges();
  TZDBTableManager list(source->Db(), *updates);
  list.Open(false);
  for (const std::string& record : Records(*source)) {
    // LoadUpdatesIntoTable works on the record in the source manager's own stream and adds it as a
    // row to the table of the manager it is given. The stream therefore has to hold exactly one
    // record each time round.
    TZDBMemoryStream& stream = source->Manager().GetPublishedUpdatesStream();
    stream.Truncate();
    stream.Write(record.data(), static_cast<int32_t>(record.size()));
    source->Manager().LoadUpdatesIntoTable(list);
  }
  std::vector<std::string> rows;
  for (int32_t n = 1; n <= list.GetPhysicalRowCount(); ++n) {
    TRowCopy row(list, n, source->Session().GetCharacterSet());
    std::string line;
    // Starts at 1 to leave out the hidden RowID. Each value is followed by a bar, so an empty one
    // still shows as two bars in a row, as the key of an insert does.
    for (int32_t c = 1; c < row.Values.GetCount(); ++c) line += ToUtf8(row.Values.GetItem(c)->GetAsString()) + "|";
    rows.push_back(line);
    EXPECT_EQ(row.Values.GetItem(3)->GetAsLargeInt(), log[static_cast<size_t>(n - 1)].TimeStamp);
  }
  const std::string manifest = ToUtf8(source->Table().GetPublishID());
  auto stamp = [&](size_t n) {
    // The text of a time stamp is produced by the same kind of value that the rows use, so the
    // expected lines do not fix its format. The number itself is compared in the loop above.
    TZDBContainedValue v(CharacterSetUnicode);
    v.SetDataType(DataTypeTimestamp);
    v.SetAsTimeStamp(log[n].TimeStamp);
    return ToUtf8(v.GetAsString());
  };
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Orders|Insert|" + stamp(0) + "|" + manifest + "||ID: 1\r\nName: Ann\r\n|",
                      "Orders|Update|" + stamp(1) + "|" + manifest + "|__RowID: 1\r\n|Name: Bea\r\n|",
                      "Orders|Delete|" + stamp(2) + "|" + manifest + "|__RowID: 1\r\n||",
                  }));
}

TEST_F(LoadUpdatesTest, BlobValuesTravelInTheRecordWhateverTheCompression) {
  for (const int32_t compression : {0, 9}) {
    SCOPED_TRACE(compression);
    std::filesystem::remove_all(dir_ + "/Sales");
    std::filesystem::remove_all(other_dir_ + "/Sales");
    auto source = World("S1", {true, true});
    source->Table().SetPublishType(1);
    source->Table().SetPublishCompression(compression);
    source->Manager().Open(false);
    std::vector<uint8_t> notes;
    // The pattern repeats every 251 bytes, which does not divide a block size that is a power of
    // two. Pieces swapped or repeated at such boundaries would therefore not match.
    for (int i = 0; i < 5000; ++i) notes.push_back(static_cast<uint8_t>(i * 7 % 251));
    {
      // Filled in by hand because the Insert helper knows nothing of the BLOB column. The braces
      // end the row copy before the row is changed by Rename.
      TRowCopy row(source->Manager(), source->Session().GetCharacterSet());
      row.Values.GetItem(1)->SetAsInteger(1);
      row.Values.GetItem(2)->SetAsString(u"Ann");
      row.Values.GetItem(3)->SetAsBytes(notes);
      ASSERT_TRUE(source->Manager().Insert(row.Values, row.Number, row.Version, row.UpdateCounter));
    }
    Rename(*source, 1, u"Bea");  // type 1: the update carries the BLOB again, read from the BLOB file
    // The target has the BLOB column but is not published, so it applies the records without a log
    // of its own.
    auto target = Open(*other_, "T1", {true, false});
    Load(*target, Records(*source), false);
    EXPECT_EQ(target->Rows(), (std::map<int32_t, std::string>{{1, "Bea"}}));
    TRowCopy copy(target->Manager(), 1, target->Session().GetCharacterSet());
    // The bytes have to come from the record itself, since the source's BLOB file lies in another
    // folder. The target's copy is compared in full after both the insert and the update were
    // applied.
    const TZDBBytes got = copy.Values.GetItem(3)->GetAsBytes();
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), notes);
  }
}

TEST_F(LoadUpdatesTest, ALoadWithoutTriggersPutsEachTriggerBackAsItWas) {
  auto target = World("T1");
  target->Manager().Open(false);
  TZDBBaseTable& t = target->Table();
  // Adds the enabled trigger first, so index 0 is the one that was on and index 1 the one that was
  // off.
  for (const bool enabled : {true, false}) {
    auto trigger = std::make_unique<TZDBTrigger>(t.GetConfig(), t.GetCatalog());
    trigger->SetName(enabled ? u"On" : u"Off");
    trigger->SetActionTime(atAfter);
    trigger->SetActionType(acInsert);
    trigger->SetEnabled(enabled);
    t.GetTriggers().AddOwned(std::move(trigger));
  }
  TZDBTriggers& triggers = t.GetTriggers();
  target->Manager().BeginLoadUpdates(true);
  EXPECT_FALSE(triggers.GetTrigger(0)->GetEnabled());
  EXPECT_FALSE(triggers.GetTrigger(1)->GetEnabled());
  // The end must restore what each trigger was and not simply switch them all on: the second one
  // stays off.
  target->Manager().EndLoadUpdates(true);
  EXPECT_TRUE(triggers.GetTrigger(0)->GetEnabled());
  EXPECT_FALSE(triggers.GetTrigger(1)->GetEnabled());
  // With triggers the load leaves them alone.
  target->Manager().BeginLoadUpdates(false);
  EXPECT_TRUE(triggers.GetTrigger(0)->GetEnabled());
  target->Manager().EndLoadUpdates(false);
}

// A load inside a batch update writes what it holds every 65,536 records instead of keeping all of
// it in memory until the batch ends.
TEST_F(LoadUpdatesTest, ALoadInABatchUpdateWritesEvery65536Records) {
  auto target = World("T1", {});
  target->Manager().Open(false);
  const std::string rowsFile = dir_ + "/Sales/Orders.ZDBTbl";
  // Measured with the table open but without rows, so that the growth below comes from the rows
  // alone.
  const auto emptySize = std::filesystem::file_size(rowsFile);
  std::vector<std::string> records;
  for (int32_t id = 1; id <= 65537; ++id) {
    // The callback runs within this call, and each record holds one entry, the ID. 65537 records
    // are one more than the 65,536 after which a write is due.
    records.push_back(InsertRecord(1, [id](TZDBMemoryStream& s) {
      Entry(s, u"ID", DataTypeInteger);
      s.WriteInteger(id);
    }));
  }
  TZDBTableManager& m = target->Manager();
  // The batch is opened around the load and ends after the size was taken. Growth seen in between
  // can thus come only from a write made during the load.
  m.BeginBatchUpdate();
  Load(*target, records, false);
  const auto during = std::filesystem::file_size(rowsFile);
  m.EndBatchUpdate();
  // Asks for at least 65,536 rows on disk. The last record may still be held in memory at that
  // point, and the row count below shows that it is not lost.
  EXPECT_GE(during, emptySize + 65536u * static_cast<uintmax_t>(m.GetRowSize()));
  EXPECT_EQ(m.GetRowCount(), 65537);
}

}  // namespace
}  // namespace zdb::tablemanagertest
