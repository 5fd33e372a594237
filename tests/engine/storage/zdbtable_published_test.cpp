// Published updates of a table: the record as logged, read back, saved into update files and streams
// and read from them again; emptying the log; publishing and unpublishing the table; the reader of
// outside records refusing what its bytes cannot back.

#include <cstring>
#include <functional>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/storage/zdbtable_published.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

// One record taken apart by the reader, for the tests to compare.
struct TRecord {
  std::vector<std::string> IDs;
  int32_t Operation = 0;
  int64_t TimeStamp = 0;
  std::string Key;     // "Name: value" lines of the key section
  std::string Values;  // and of the values section
};

class TThrowingErrors : public TZDBPublishedRecordErrors {
 public:
  [[noreturn]] void RecordReadError() const override { throw EZDBException(1305, u"read"); }
  [[noreturn]] void RecordMetadataError(const TZDBColumn& Column) const override {
    throw EZDBException(1305, u"mismatch " + Column.GetName());
  }
};

class PublishedUpdatesTest : public StorageTest {
 protected:
  std::unique_ptr<TTableWorld> World(const std::string& SessionName, TTableShape Shape = {false, true}) {
    return std::make_unique<TTableWorld>(*engine_, SessionName, nullptr, Shape);
  }

  // The table's values of row RowNumber, bound to a copy of the stored row.
  struct TRowCopy {
    TRowCopy(TZDBTableManager& M, int32_t RowNumber, int32_t CharacterSet)
        : Row(M.CreateNewRow()), Values(*M.GetRowsetManager(), CharacterSet) {
      TZDBRowsetRow* stored = M.GetRow(RowNumber, 0);
      Row->Assign(*stored);
      M.PutRow(stored);
      Values.SetRow(Row.get());
    }
    ~TRowCopy() { Values.SetRow(nullptr); }
    std::unique_ptr<TZDBRowsetRow> Row;
    TZDBRowsetRowValues Values;
  };

  // Logs as the row changes do: under the transaction lock, after the files were brought up to date,
  // written out with the change. Each log here is a change of its own beside the raw row change.
  static void Logged(TTableWorld& W, int32_t RowNumber, int32_t Operation, const std::function<void(TZDBRowValues&)>& Edit) {
    TZDBTableManager& m = W.Manager();
    m.LockObject(ltTransaction);
    try {
      m.StartWriting();
      {
        TRowCopy copy(m, RowNumber, W.Session().GetCharacterSet());
        Edit(copy.Values);
        m.LogUpdate(RowNumber, copy.Values, Operation);
      }
      const bool locked = m.LockObject(ltWrite);
      if (!m.GetExclusiveLocked()) m.Write(false);
      if (locked) m.UnlockObject(ltWrite);
    } catch (...) {
      m.UnlockObject(ltTransaction);
      throw;
    }
    m.UnlockObject(ltTransaction);
  }
  // The insert logs the new row with every value modified, the update logs before the row changes
  // with only Name modified, the delete logs before the row goes.
  int32_t InsertLogged(TTableWorld& W, int32_t ID, StringView Name) {
    const int32_t number = W.Insert(ID, Name);
    Logged(W, number, 0, [](TZDBRowValues& V) { V.SetModified(true); });
    return number;
  }
  void RenameLogged(TTableWorld& W, int32_t RowNumber, StringView Name) {
    Logged(W, RowNumber, 1, [&](TZDBRowValues& V) {
      V.SetModified(false);
      V.GetItem(2)->SetAsString(Name);
    });
    W.Rename(RowNumber, Name);
  }
  void DeleteLogged(TTableWorld& W, int32_t RowNumber) {
    Logged(W, RowNumber, 2, [](TZDBRowValues&) {});
    W.DeleteRow(RowNumber);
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
    std::unique_ptr<TZDBRowsetRow> owner = W.Manager().CreateNewRow();
    TZDBRowsetRowValues values(*W.Manager().GetRowsetManager(), W.Session().GetCharacterSet());
    values.SetRow(owner.get());
    String key;
    String data;
    if (r.Operation != ZDB_PUBLISHED_INSERT) reader.ReadSection(&values, &key);
    if (r.Operation != ZDB_PUBLISHED_DELETE) reader.ReadSection(&values, &data);
    values.SetRow(nullptr);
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
    int32_t block = 1;
    while (block <= m.GetPublishedUpdatesManager()->GetLastNumber()) {
      m.ReadPublishedUpdatesStream(block, stream, W.Table().GetPublishCompression() > 0);
      records.push_back(Parse(W, stream));
    }
    return records;
  }

  static std::string Bytes(TZDBMemoryStream& S) {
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
  const TCase cases[] = {
      // Type 0 logs the modified values only, type 1 every visible one; hidden columns never.
      {0, 0, "ID: 7\r\nName: Ann\r\n", "Name: Bob\r\n"},
      {1, 0, "ID: 7\r\nName: Ann\r\n", "ID: 7\r\nName: Bob\r\n"},
      {0, 6, "ID: 7\r\nName: Ann\r\n", "Name: Bob\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.PublishType << " compression " << c.Compression);
    std::filesystem::remove_all(dir_ + "/Sales");
    auto w = World("S1");
    w->Table().SetPublishType(c.PublishType);
    w->Table().SetPublishCompression(c.Compression);
    w->Manager().Open(false);
    const int32_t row = InsertLogged(*w, 7, u"Ann");
    RenameLogged(*w, row, u"Bob");
    DeleteLogged(*w, row);
    const std::vector<TRecord> log = Log(*w);
    ASSERT_EQ(log.size(), 3u);
    const std::string own = ToUtf8(w->Table().GetPublishID());
    const std::string key = "__RowID: " + std::to_string(1) + "\r\n";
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
  const int32_t row = w->Insert(7, u"Ann");
  // A change that came in with a loaded record carries that record's IDs before the table's own.
  t.SetLoadingUpdates(true);
  t.GetUpdatePublishIDs().Clear();
  t.GetUpdatePublishIDs().Add(u"{A}");
  Logged(*w, row, 0, [](TZDBRowValues& V) {
    V.SetModified(false);
    V.GetRowValue(1)->SetModified(true);
  });
  t.SetLoadingUpdates(false);
  TZDBMemoryStream stream(w->Session().GetCharacterSet());
  int32_t block = 1;
  w->Manager().ReadPublishedUpdatesStream(block, stream, false);
  EXPECT_EQ(block, 2);
  const int64_t ts = w->Manager().GetPublishedUpdatesManager()->GetLastTimeStamp();
  TZDBMemoryStream expected(w->Session().GetCharacterSet());
  expected.WriteInteger(2);
  expected.WriteString(u"{A}");
  expected.WriteString(t.GetPublishID());
  expected.WriteInteger(1);
  expected.WriteLargeInt(ts);
  const uint8_t tail[] = {1, 0, 0, 0,  2, 0, 0, 0, 'I', 0, 'D', 0,  6, 0, 0, 0,  0, 0, 0, 0,  0, 7, 0, 0, 0};
  expected.Write(tail, sizeof(tail));
  EXPECT_EQ(Bytes(stream), Bytes(expected));
  stream.SetPosition(0);
  w->Manager().GetPublishedUpdatesStream().Truncate();
  stream.SaveToStream(w->Manager().GetPublishedUpdatesStream());
  EXPECT_EQ(w->Manager().GetNextUpdateTimestamp(), ts);
}

TEST_F(PublishedUpdatesTest, AnUnpublishedTableLogsNothingAndRefusesToSave) {
  auto w = World("S1", {});
  w->Manager().Open(false);
  InsertLogged(*w, 1, u"A");
  EXPECT_FALSE(w->Manager().GetPublishedUpdatesManager()->GetOpened());
  TZDBMemoryStream out(w->Session().GetCharacterSet());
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
    w->Table().SetPublishCompression(9);
    w->Manager().Open(false);
    for (int32_t id = 1; id <= 5; ++id) InsertLogged(*w, id, u"Name");
    const std::vector<TRecord> log = Log(*w);
    TZDBMemoryStream out(w->Session().GetCharacterSet());
    out.WriteInteger(-1);  // something before: the total goes where the stream stood
    w->Manager().SaveUpdatesToStream(out, writeSize);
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
    for (int32_t id = 1; id <= 40; ++id) InsertLogged(*w, id, u"A fairly long name");
    const std::vector<TRecord> log = Log(*w);
    const String file = Path("updates.bin");
    TZDBFileManager& files = engine_->GetOSFileManager();
    int64_t current = 0;
    int64_t lastStamp = -5;
    {
      std::unique_ptr<TZDBFileStream> target = files.CreateFile(file, true, false, false);
      const int64_t total = m.GetPublishedUpdatesSize();
      ASSERT_TRUE(m.SaveUpdates(*target, total, current, lastStamp, compression));
      EXPECT_EQ(current, total);
    }
    EXPECT_EQ(lastStamp, log.back().TimeStamp);
    std::unique_ptr<TZDBFileStream> source = files.OpenFile(file, true, true, false);
    int64_t read = 0;
    for (const TRecord& expected : log) {
      const int32_t took = m.LoadNextUpdate(*source, source->GetSize(), read, compression);
      EXPECT_GT(took, 4);
      EXPECT_EQ(m.GetNextUpdateTimestamp(), expected.TimeStamp);
      EXPECT_EQ(Parse(*w, m.GetPublishedUpdatesStream()).Values, expected.Values);
    }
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
  EXPECT_TRUE(w->Manager().SaveUpdates(*target, 0, current, stamp, 0));
  EXPECT_EQ(stamp, 12345);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(target->GetSize(), 0);
}

TEST_F(PublishedUpdatesTest, LoadNextUpdateRefusesSizesTheFileCannotBack) {
  auto w = World("S1");
  w->Manager().Open(false);
  TZDBTableManager& m = w->Manager();
  InsertLogged(*w, 1, u"A");
  TZDBMemoryStream good(w->Session().GetCharacterSet());
  m.SaveUpdatesToStream(good, false);
  const std::string record = Bytes(good);
  auto le = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  struct TCase {
    const char* Name;
    std::string Contents;
    int32_t Compression;
    const char* Reason;  // the text in the parentheses
  };
  const std::string readError = "Error reading the table Orders from the update file";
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
  for (int32_t id = 1; id <= 3; ++id) InsertLogged(*w, id, u"A");
  w->Manager().Flush();
  w->Manager().EmptyUpdates();
  EXPECT_EQ(w->Manager().GetPublishedUpdatesManager()->GetLastNumber(), 0);
  EXPECT_EQ(w->Manager().GetPublishedUpdatesManager()->GetLastTimeStamp(), 0);
  w->RenewManager();
  w->Manager().Open(false);
  EXPECT_EQ(w->Manager().GetPublishedUpdatesSize(), 0);
  EXPECT_TRUE(Log(*w).empty());
  // The log goes on from its start.
  InsertLogged(*w, 9, u"B");
  ASSERT_EQ(Log(*w).size(), 1u);
}

TEST_F(PublishedUpdatesTest, PublishCreatesTheLogAndUnpublishKeepsItAsTheBackupCopy) {
  auto w = World("S1", {});
  TZDBBaseTable& t = w->Table();
  w->Manager().Open(false);
  w->Insert(1, u"Kept");
  w->Manager().ForceClose();
  const uint32_t before = t.GetCheckSum();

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
  InsertLogged(*w, 2, u"Logged");
  InsertLogged(*w, 3, u"Logged");
  w->Manager().Flush();
  w->Manager().ForceClose();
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
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/Sales")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Orders", 0) == 0 && name != "Orders.ZDBTbl" && name != "Orders.ZDBIdx") {
      others.push_back(name);
      EXPECT_EQ(entry.file_size(), logSize);
    }
  }
  EXPECT_EQ(others.size(), 1u);
}

// ---- the reader against outside bytes ----

TEST_F(PublishedUpdatesTest, TheReaderStepsOverUnknownColumnsAndRefusesMismatchesAndShortRecords) {
  auto w = World("S1");
  w->Manager().Open(false);
  const int32_t cs = w->Session().GetCharacterSet();
  auto entry = [&](TZDBMemoryStream& s, StringView name, int32_t type, auto&& value) {
    s.WriteString(name);
    s.WriteInteger(type);
    s.WriteInteger(0);
    value(s);
  };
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
        ASSERT_LE(got.size(), 10u) << "reads on without end";
      }
    } catch (const EZDBException& e) {
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "read");
      failed = true;
    }
    EXPECT_EQ(failed, c.ReadError);
    EXPECT_EQ(got, c.Records);
    if (!c.ReadError && c.Total > 0) {
      EXPECT_EQ(reader.GetDone(), c.Total);
    }
  }
}

TEST_F(PublishedUpdatesTest, TheTableRaisesTheMismatchWithItsTexts) {
  auto w = World("S1");
  w->Manager().Open(false);
  TZDBMemoryStream& s = w->Manager().GetPublishedUpdatesStream();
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

}  // namespace
}  // namespace zdb::tablemanagertest
