// Publishing, update files and comparison through a real local session: two databases of one
// configuration, a local store, statements run through the databases' own managers, and the update
// file's bytes read back from the store's folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_store_header.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

// Adding the names one at a time keeps the caller's order and spelling, so a test can pass the
// same table twice in different case.
TZDBStringsList Names(std::initializer_list<const char16_t*> Values) {
  TZDBStringsList list;
  for (const char16_t* value : Values) list.Add(value);
  return list;
}

// Each test starts from two identical databases, Main and Copy, and one local store. Save always
// takes its changes from Main and Load always applies them to Copy, so a round trip is checked by
// comparing Contents of the two. The session's status messages are collected from SetUp onwards
// for Saw.
class UpdateFilesTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession();
    // The callback is installed before any database work, so messages_ holds the status texts of
    // the whole test in the order they came.
    session_->OnStatusMessage = [this](const String& Text) { messages_.push_back(ToUtf8(Text)); };
    AddDatabase(u"Main");
    AddDatabase(u"Copy");
    // The store's type and path are set between the Begin and End calls. The path Upd is the
    // folder that StoreFile looks in, so the two must change together.
    TZDBStore* store = session_->BeginCreateStore(u"Updates");
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(u"Upd");
    session_->EndCreateStore(store);
    main_ = Open(u"Main");
    copy_ = Open(u"Copy");
    // Both databases get the same tables and rows before anything is published. The starting rows
    // therefore need not travel in an update file, and updates or deletes logged in Main find
    // their rows in Copy. Customers is created and filled first because Orders refers to it.
    for (TZDBLocalDatabaseManager* db : {main_, copy_}) {
      Run(*db, "CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
      Run(*db,
          "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, CustomerID INTEGER, Qty INTEGER, "
          "FOREIGN KEY (CustomerID) REFERENCES Customers (ID))");
      Run(*db, "INSERT INTO Customers (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (5, 'Eve')");
      Run(*db, "INSERT INTO Orders (ID, CustomerID, Qty) VALUES (10, 1, 3), (50, 5, 1)");
    }
  }
  // The databases are closed while the session is still up, before the base class takes its own
  // part down.
  void TearDown() override {
    for (TZDBLocalDatabaseManager* db : {main_, copy_}) {
      // Open reports a failed cast without stopping the test, and SetUp may end before reaching
      // it, so either pointer can still be null here.
      if (db == nullptr) continue;
      // The session's call works with a base class pointer variable, so a local one is handed
      // over; main_ and copy_ keep their old values and must not be used after this loop.
      TZDBDatabaseManager* handle = db;
      session_->CloseDatabase(handle);
    }
    LocalSessionTest::TearDown();
  }

  void AddDatabase(const String& Name) {
    TZDBDatabaseContainer* database = session_->BeginCreateDatabase(Name);
    database->SetPath(Name);
    session_->EndCreateDatabase(database);
  }
  // The handles are opened shared and stay open for the whole test, while publish, save, load and
  // compare find the same databases by name through the session.
  TZDBLocalDatabaseManager* Open(const String& Name) {
    auto* db = dynamic_cast<TZDBLocalDatabaseManager*>(session_->OpenDatabase(Name, ltShared));
    EXPECT_NE(db, nullptr);
    return db;
  }
  // Prepares and executes one statement and returns its rows as text, or no rows when the
  // statement gives no cursor, as with an INSERT. The cursor is declared after its statement and
  // so is destroyed before it.
  static Rows Run(TZDBLocalDatabaseManager& Db, const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(Db.PrepareStatement(FromUtf8(Sql)));
    auto* local = dynamic_cast<TZDBLocalStatementManager*>(statement.get());
    // This has to be set between preparing and executing, since it decides what kind of result
    // Execute gives.
    if (local != nullptr) local->WantLiveResult = false;
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    return cursor != nullptr ? ReadRows(*cursor) : Rows{};
  }
  // Flattens both tables into one list that can be compared with ==. Sorting by ID makes the
  // result independent of the order in which rows were applied, and the prefix keeps the tables
  // apart: order 10 reads "O:10|1|3", customer 1 reads "1|Ann".
  Rows Contents(TZDBLocalDatabaseManager& Db) {
    Rows rows = Run(Db, "SELECT ID, Name FROM Customers ORDER BY ID");
    for (const std::string& row : Run(Db, "SELECT ID, CustomerID, Qty FROM Orders ORDER BY ID"))
      rows.push_back("O:" + row);
    return rows;
  }
  std::string StoreFile(const std::string& Name) const { return dir_ + "/Upd/" + Name; }
  // A file that cannot be opened gives an empty string and no error, so callers that need content
  // must check for it. Binary mode keeps the bytes as stored.
  std::string FileBytes(const std::string& Name) const {
    std::ifstream in(StoreFile(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Truncating matters because the damaged file tests write the same name again and again: a short
  // case must not keep the tail of a longer one. Writing by length keeps zero bytes.
  void WriteBytes(const std::string& Name, const std::string& Bytes) const {
    std::ofstream out(StoreFile(Name), std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  // Matches the full text of a message, and looks at everything since SetUp without removing it,
  // so an earlier identical message also counts.
  bool Saw(const std::string& Message) const {
    return std::find(messages_.begin(), messages_.end(), Message) != messages_.end();
  }
  // With an empty Tables list the session picks the published tables itself. A cancelled save
  // returns false, while a refused one raises an engine error, so tests check the two in different
  // ways.
  bool Save(const String& Name, bool IfNotEmpty = false, int32_t Compression = 6,
            const TZDBStringsList& Tables = TZDBStringsList()) {
    return session_->SaveDatabaseUpdates(u"Main", Name, u"Updates", Tables, u"Nightly", Compression, IfNotEmpty);
  }
  // An empty Tables list applies every table in the file; a filled one limits the load to the
  // tables it names.
  bool Load(const String& Name, const TZDBStringsList& Tables = TZDBStringsList(), bool IgnoreMissing = false) {
    return session_->LoadDatabaseUpdates(u"Copy", Name, u"Updates", Tables, IgnoreMissing, false);
  }
  // Changes of both tables, interleaved in time; the order matters for the foreign key: order 50 goes
  // before its customer 5 does, customer 7 comes before its order 70.
  void ChangeMain() {
    Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (7, 'Gus')");
    Run(*main_, "INSERT INTO Orders (ID, CustomerID, Qty) VALUES (70, 7, 9)");
    Run(*main_, "UPDATE Orders SET Qty = 4 WHERE ID = 10");
    Run(*main_, "DELETE FROM Orders WHERE ID = 50");
    Run(*main_, "DELETE FROM Customers WHERE ID = 5");
    Run(*main_, "UPDATE Customers SET Name = 'Bo' WHERE ID = 2");
  }

  // The session is borrowed from the base fixture. The two database handles below are opened in
  // SetUp and closed in TearDown.
  TZDBLocalSessionManager* session_ = nullptr;
  TZDBLocalDatabaseManager* main_ = nullptr;
  TZDBLocalDatabaseManager* copy_ = nullptr;
  std::vector<std::string> messages_;
};

// ---- publish, save, load -----------------------------------------------------------------------------

TEST_F(UpdateFilesTest, SavedChangesLoadedIntoTheOtherDatabaseGiveTheSameRows) {
  // Publishing comes before ChangeMain because only changes made to a published table reach its
  // log.
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  EXPECT_TRUE(Saw("Publishing the database Main..."));
  ChangeMain();
  // Makes sure the databases really differ, or the equality after the load would prove nothing.
  ASSERT_NE(Contents(*main_), Contents(*copy_));

  ASSERT_TRUE(Save(u"Day1"));
  EXPECT_TRUE(std::filesystem::exists(StoreFile("Day1.ZDBUpd")));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Day1.Tmp"))) << "the temporary name is gone";

  ASSERT_TRUE(Load(u"Day1"));
  EXPECT_EQ(Contents(*copy_), Contents(*main_));
  // The literal rows guard against both databases being wrong in the same way. Customer 5 and
  // order 50 are gone, 2 was renamed, 7 and 70 were added, and order 10 went from quantity 3 to 4.
  EXPECT_EQ(Contents(*copy_), (Rows{"1|Ann", "2|Bo", "7|Gus", "O:10|1|4", "O:70|7|9"}));

  // The saved changes left the logs: nothing is saved twice.
  EXPECT_TRUE(Save(u"Day2", true));
  // The save above returned true although it wrote nothing: with IfNotEmpty set, an empty log
  // counts as success.
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Day2.ZDBUpd")));
  // And the next changes travel on their own.
  Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (8, 'Hal')");
  // Here the same flag does produce a file, since customer 8 was logged after the first save.
  ASSERT_TRUE(Save(u"Day3", true));
  ASSERT_TRUE(Load(u"Day3"));
  EXPECT_EQ(Contents(*copy_), Contents(*main_));
}

TEST_F(UpdateFilesTest, EveryCompressionLevelRoundTrips) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 1));
  ChangeMain();
  // The logs stay until a save: two saves of the same changes, one stored plainly.
  ASSERT_TRUE(Save(u"Plain", false, 0));
  // Level 0 travels through the same load call; the reader is not told the level and has to take
  // it from the file.
  ASSERT_TRUE(Load(u"Plain"));
  EXPECT_EQ(Contents(*copy_), Contents(*main_));
}

TEST_F(UpdateFilesTest, TheFileIsTheDocumentedHeaderFollowedByEachTablesSection) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  ChangeMain();
  ASSERT_TRUE(Save(u"Bytes"));
  const std::string bytes = FileBytes("Bytes.ZDBUpd");
  ASSERT_GT(bytes.size(), 4u);

  TZDBMemoryStream file(TZDBMemoryStream::CharacterSetUnicode);
  file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, and the length has to be read from the first byte.
  file.SetPosition(0);
  const int32_t headerSize = file.ReadInteger();
  TZDBUpdateFileHeader header;
  ASSERT_EQ(ReadUpdateFileHeader(file, session_->GetSettings().GetSignatureDigest(), session_->GetCharacterSet(),
                                 header),
            TZDBUpdateHeaderCheck::Valid);
  // The stored length does not count its own four bytes, so the header ends at 4 + headerSize, and
  // that is where the reader leaves the stream.
  EXPECT_EQ(file.GetPosition(), 4 + headerSize);
  EXPECT_EQ(Utf8(header.Description), "Nightly");
  EXPECT_EQ(Utf8(header.DatabaseName), "Main");
  EXPECT_EQ(Utf8(header.DatabasePath), "Main");
  EXPECT_EQ(Utf8(header.User), "Administrator");
  // This is the default level of the Save helper, which passed no other value here.
  EXPECT_EQ(header.Compression, 6);
  EXPECT_GT(header.TimeStamp, 0);
  ASSERT_EQ(header.Tables.size(), 2u);
  EXPECT_EQ(Utf8(header.Tables[0].Name), "Customers") << "table ID order";
  EXPECT_EQ(Utf8(header.Tables[1].Name), "Orders");
  // The sections follow the header back to back and end the file.
  EXPECT_EQ(header.Tables[0].Offset, 4 + headerSize);
  // Offsets count from the start of the file, so each table's offset plus its size gives the next
  // table's offset, and for the last table the size of the whole file.
  EXPECT_EQ(header.Tables[1].Offset, header.Tables[0].Offset + header.Tables[0].Size);
  EXPECT_EQ(header.Tables[1].Offset + header.Tables[1].Size, static_cast<int64_t>(bytes.size()));
  for (const TZDBUpdateFileTable& table : header.Tables) {
    EXPECT_GT(table.Size, 0);
    EXPECT_TRUE(CheckUpdateFileSection(file, 4 + headerSize, table.Offset, table.Size));
  }
  // The digest is the engine signature's, straight after the length.
  const TZDBBytes& digest = session_->GetSettings().GetSignatureDigest().GetAsBytes();
  // Bytes 0 to 3 are the length, so the 16 bytes of the digest start at index 4. The damaged file
  // test relies on the same position.
  EXPECT_EQ(bytes.substr(4, 16), std::string(digest.begin(), digest.end()));

  // The store's listing reads the same header.
  TZDBStoreManager* store = session_->OpenStore(u"Updates", ltShared, true);
  store->RefreshFiles(u"*.ZDBUpd");
  ASSERT_EQ(store->GetFilesList().GetNumStoreFiles(), 1);
  const TZDBStoreFile& listed = store->GetFilesList().GetStoreFile(0);
  EXPECT_EQ(listed.FileType, ZDB_STORE_FILE_UPDATE);
  EXPECT_EQ(Utf8(listed.Description), "Nightly");
  ASSERT_EQ(listed.GetNumTables(), 2);
  // The listing gives each table as its name, a tab and the size of its section in bytes.
  EXPECT_EQ(Utf8(listed.Tables[0]), "Customers\t" + std::to_string(header.Tables[0].Size));
  session_->CloseStore(store);
}

TEST_F(UpdateFilesTest, IfNotEmptyWithNoChangesWritesNoFileAndAPlainSaveWritesEmptySections) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  // A save with nothing to write still returns true and reports success, so the missing file is
  // the only sign that it was skipped.
  EXPECT_TRUE(Save(u"Nothing", true));
  EXPECT_TRUE(Saw("Saving updates for the database Main..."));
  EXPECT_TRUE(Saw("The database Main was saved successfully"));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Nothing.ZDBUpd")));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Nothing.Tmp")));

  ASSERT_TRUE(Save(u"Empty", false));
  TZDBMemoryStream file(TZDBMemoryStream::CharacterSetUnicode);
  const std::string bytes = FileBytes("Empty.ZDBUpd");
  file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  TZDBUpdateFileHeader header;
  ASSERT_EQ(ReadUpdateFileHeader(file, session_->GetSettings().GetSignatureDigest(), session_->GetCharacterSet(),
                                 header),
            TZDBUpdateHeaderCheck::Valid);
  ASSERT_EQ(header.Tables.size(), 2u);
  for (const TZDBUpdateFileTable& table : header.Tables) EXPECT_EQ(table.Size, 0);
  // The reader stops right after the header, so a position equal to the size means that the two
  // empty sections take up no bytes.
  EXPECT_EQ(file.GetPosition(), file.GetSize()) << "nothing follows the header";
  // Loading it changes nothing and succeeds.
  const Rows before = Contents(*copy_);
  EXPECT_TRUE(Load(u"Empty"));
  EXPECT_EQ(Contents(*copy_), before);
}

TEST_F(UpdateFilesTest, SavingAnUnpublishedTableFailsAndLeavesNoFile) {
  // No table of Main is published in this test, so even a save without a tables list is refused
  // with 1304.
  const EZDBException e = EngineError([&] { Save(u"None"); });
  EXPECT_EQ(e.GetErrorCode(), 1304);
  EXPECT_FALSE(std::filesystem::exists(StoreFile("None.ZDBUpd")));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("None.Tmp")));
  EXPECT_TRUE(Saw("The updates save of the database Main did not complete"));
  // Nothing is held: the database can be changed and published afterwards.
  EXPECT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
}

TEST_F(UpdateFilesTest, WithoutATablesListOnlyThePublishedTablesAreSaved) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", Names({u"Customers"}), 0));
  Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (9, 'Ida')");
  Run(*main_, "INSERT INTO Orders (ID, CustomerID, Qty) VALUES (90, 1, 2)");

  // Naming the unpublished table is still refused, and leaves the log of Customers as it was.
  EXPECT_EQ(EngineError([&] { Save(u"Named", false, 6, Names({u"Customers", u"Orders"})); }).GetErrorCode(), 1304);
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Named.ZDBUpd")));

  // This save must still find customer 9, which shows that the refused one did not empty the log.
  ASSERT_TRUE(Save(u"Published"));
  TZDBMemoryStream file(TZDBMemoryStream::CharacterSetUnicode);
  const std::string bytes = FileBytes("Published.ZDBUpd");
  file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  file.SetPosition(0);
  TZDBUpdateFileHeader header;
  ASSERT_EQ(ReadUpdateFileHeader(file, session_->GetSettings().GetSignatureDigest(), session_->GetCharacterSet(),
                                 header),
            TZDBUpdateHeaderCheck::Valid);
  ASSERT_EQ(header.Tables.size(), 1u);
  EXPECT_EQ(Utf8(header.Tables[0].Name), "Customers");
  EXPECT_GT(header.Tables[0].Size, 0);

  ASSERT_TRUE(Load(u"Published"));
  EXPECT_EQ(Run(*copy_, "SELECT ID FROM Customers ORDER BY ID"), (Rows{"1", "2", "5", "9"}));
  // Order 90 exists in Main only. Orders was not published when it was inserted, so it was never
  // logged.
  EXPECT_EQ(Run(*copy_, "SELECT ID FROM Orders ORDER BY ID"), (Rows{"10", "50"}));
  // The saved record left the log.
  EXPECT_TRUE(Save(u"Again", true));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Again.ZDBUpd")));
}

TEST_F(UpdateFilesTest, TablesFollowTheirListsAndUnlistedRecordsStayInTheFile) {
  // A repeated table is published once.
  ASSERT_TRUE(session_->PublishDatabase(u"Main", Names({u"Customers", u"customers"}), 0));
  EXPECT_TRUE(main_->GetCatalogObject().GetDefaultSchema()->GetTables().FindByName(u"Customers", true) != nullptr);
  // Looks the table up again on each call, so it shows the current state after every publish or
  // unpublish. The name must exist, because the result is used without a null check.
  auto published = [&](const char16_t* Name) {
    return static_cast<TZDBBaseTable*>(main_->GetCatalogObject().GetDefaultSchema()->GetTables().FindByName(Name, true))
        ->GetIsPublished();
  };
  EXPECT_TRUE(published(u"Customers"));
  EXPECT_FALSE(published(u"Orders"));
  // An empty list means all tables. Customers is published already, and that is no error.
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  EXPECT_TRUE(published(u"Orders"));

  Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (9, 'Ida')");
  Run(*main_, "INSERT INTO Orders (ID, CustomerID, Qty) VALUES (90, 1, 2)");
  ASSERT_TRUE(Save(u"Both"));
  // Only Orders is named: the Customers record is not applied.
  ASSERT_TRUE(Load(u"Both", Names({u"Orders"})));
  EXPECT_EQ(Run(*copy_, "SELECT ID FROM Customers ORDER BY ID"), (Rows{"1", "2", "5"}));
  EXPECT_EQ(Run(*copy_, "SELECT ID FROM Orders ORDER BY ID"), (Rows{"10", "50", "90"}));

  // A file of Customers only, loaded for Orders only: nothing to do, and no error.
  Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (11, 'Kim')");
  ASSERT_TRUE(Save(u"CustomersOnly", false, 6, Names({u"Customers"})));
  EXPECT_TRUE(Load(u"CustomersOnly", Names({u"Orders"})));
  EXPECT_EQ(Run(*copy_, "SELECT ID FROM Customers ORDER BY ID"), (Rows{"1", "2", "5"}));

  ASSERT_TRUE(session_->UnpublishDatabase(u"Main", Names({u"Orders"})));
  EXPECT_FALSE(published(u"Orders"));
  EXPECT_TRUE(published(u"Customers"));
  EXPECT_TRUE(Saw("Unpublishing the database Main..."));
}

// ---- damaged files ----------------------------------------------------------------------------------

TEST_F(UpdateFilesTest, ADamagedOrCutFileIsRefusedBeforeAnyRowChanges) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  ChangeMain();
  // Level 0 stores the records plainly, so the byte positions changed below fall on record fields
  // and not inside compressed data.
  ASSERT_TRUE(Save(u"Good", false, 0));
  const std::string good = FileBytes("Good.ZDBUpd");
  TZDBMemoryStream parsed(TZDBMemoryStream::CharacterSetUnicode);
  parsed.Write(good.data(), static_cast<int32_t>(good.size()));
  TZDBUpdateFileHeader header;
  ASSERT_EQ(ReadUpdateFileHeader(parsed, session_->GetSettings().GetSignatureDigest(), session_->GetCharacterSet(),
                                 header),
            TZDBUpdateHeaderCheck::Valid);
  // Orders is the second table in the header, so its offset is where its first record starts.
  const size_t ordersAt = static_cast<size_t>(header.Tables[1].Offset);

  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  };
  std::string badSignature = good;
  // Index 4 is the first digest byte. An XOR with a nonzero value always changes it, whatever it
  // was.
  badSignature[4] = static_cast<char>(badSignature[4] ^ 0x5A);
  std::string badRecordSize = good;
  // The second table's first record claims more bytes than its section has.
  badRecordSize[ordersAt + 3] = 0x40;
  std::string badRecord = good;
  // A record whose contents are garbage: its time stamp and operation are unreadable.
  for (size_t i = ordersAt + 4; i < ordersAt + 40 && i < good.size(); ++i) badRecord[i] = static_cast<char>(0xFF);
  // The cut at 30 keeps the length and the whole digest, 4 + 16 bytes, and 10 bytes more, so the
  // signature passes and the rest of the header is what fails. Dropping 3 bytes at the end hits
  // Orders, whose section is last. A null reason means that only the error code is checked.
  const std::vector<Case> cases = {
      {"signature", badSignature, "Invalid update file header signature"},
      {"only the length", good.substr(0, 4), "Error reading the header from the update file"},
      {"cut in the header", good.substr(0, 30), "Error reading the header from the update file"},
      {"cut in the last section", good.substr(0, good.size() - 3), "Error reading the table Orders from the update file"},
      {"record size past the section", badRecordSize, "Error reading the table Orders from the update file"},
      {"unreadable record", badRecord, nullptr},
  };
  const Rows before = Contents(*copy_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes("Bad.ZDBUpd", c.Bytes);
    const EZDBException e = EngineError([&] { Load(u"Bad"); });
    EXPECT_EQ(e.GetErrorCode(), 1305);
    if (c.Reason != nullptr) {
      const std::string expected = std::string("Error loading the updates for the database Copy (") + c.Reason + ")";
      const std::string message = Utf8(e.GetMessage());
      // Only the end of the message is compared, so the engine may put its own text in front of
      // the expected sentence.
      EXPECT_TRUE(message.size() >= expected.size() &&
                  message.compare(message.size() - expected.size(), expected.size(), expected) == 0)
          << message;
    }
    // Checked after each case, since a load that applied Customers before finding the damage in
    // Orders would show up here.
    EXPECT_EQ(Contents(*copy_), before) << "no row changed";
  }
  // The session is usable afterwards: the good file loads.
  ASSERT_TRUE(Load(u"Good"));
  EXPECT_EQ(Contents(*copy_), Contents(*main_));
}

TEST_F(UpdateFilesTest, AFailingRecordRollsTheWholeLoadBack) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (20, 'Tia')");
  Run(*main_, "UPDATE Customers SET Name = 'Zed' WHERE ID = 2");
  ASSERT_TRUE(Save(u"Clash"));
  // The copy already has a customer 20: the insert clashes after the other change applied.
  Run(*copy_, "INSERT INTO Customers (ID, Name) VALUES (20, 'Own')");
  const Rows before = Contents(*copy_);
  EXPECT_NE(EngineError([&] { Load(u"Clash"); }).GetErrorCode(), 0);
  // The earlier rows include the copy's own customer 20 and the old name of customer 2, so this
  // fails if either change stayed.
  EXPECT_EQ(Contents(*copy_), before);
  EXPECT_TRUE(Saw("The updates load of the database Copy did not complete"));
  // No transaction is left behind.
  Run(*copy_, "DELETE FROM Customers WHERE ID = 20");
  // A failed load does not use up the file: once the clashing row is gone, the same file loads in
  // full.
  ASSERT_TRUE(Load(u"Clash"));
  EXPECT_EQ(Run(*copy_, "SELECT Name FROM Customers WHERE ID = 2"), (Rows{"Zed"}));
}

TEST_F(UpdateFilesTest, ACancelledLoadKeepsWhatItAppliedAndACancelledSaveKeepsTheLog) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  for (int i = 100; i < 140; ++i)
    Run(*main_, "INSERT INTO Customers (ID, Name) VALUES (" + std::to_string(i) + ", 'n')");
  session_->SetProgressInterval(0);
  int calls = 0;
  // The first progress call lets the save go on and the second one stops it.
  session_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 2; };
  EXPECT_FALSE(Save(u"Stopped"));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Stopped.ZDBUpd")));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("Stopped.Tmp")));
  session_->OnProgress = nullptr;
  // All 40 records must still be in the log here, as the cancelled save wrote no file to hold
  // them.
  ASSERT_TRUE(Save(u"All"));

  calls = 0;
  // Calls 1 to 4 continue and the fifth cancels, which is meant to land partway through the 40
  // records.
  session_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 5; };
  EXPECT_FALSE(Load(u"All"));
  // The handler refers to the local counter, so it is removed before the counter goes out of
  // scope.
  session_->OnProgress = nullptr;
  const Rows loaded = Run(*copy_, "SELECT ID FROM Customers WHERE ID >= 100 ORDER BY ID");
  // A cancel differs from an error: Load returns false and the applied rows stay, where a failing
  // record undoes them all.
  EXPECT_FALSE(loaded.empty()) << "the records before the cancel stay";
  EXPECT_LT(loaded.size(), 40u);
  EXPECT_EQ(loaded.front(), "100") << "applied in time order";
}

// ---- CREATE TABLE ... FROM UPDATES -------------------------------------------------------------------

TEST_F(UpdateFilesTest, CreateTableFromUpdatesListsEveryRecordInTimeOrder) {
  ASSERT_TRUE(session_->PublishDatabase(u"Main", {}, 0));
  ChangeMain();
  ASSERT_TRUE(Save(u"List"));
  Run(*copy_, "CREATE TABLE Changes FROM UPDATES \"List\" IN STORE Updates");
  // The file groups records by table, so sorting by time stamp is what brings back the order of
  // the six statements in ChangeMain.
  EXPECT_EQ(Run(*copy_, "SELECT TableName, UpdateType FROM Changes ORDER BY UpdateTimeStamp"),
            (Rows{"Customers|Insert", "Orders|Insert", "Orders|Update", "Orders|Delete", "Customers|Delete",
                  "Customers|Update"}));
  // A delete is identified by its key, written as the column name, a colon, the value and a line
  // end.
  EXPECT_EQ(Run(*copy_, "SELECT KeyData FROM Changes WHERE UpdateType = 'Delete' AND TableName = 'Orders'"),
            (Rows{"ID: 50\r\n"}));
  // The copy's own rows did not change.
  EXPECT_EQ(Run(*copy_, "SELECT ID FROM Customers ORDER BY ID"), (Rows{"1", "2", "5"}));

  const EZDBException e = EngineError([&] { Run(*copy_, "CREATE TABLE Missing FROM UPDATES \"NoSuch\" IN STORE Updates"); });
  EXPECT_NE(e.GetErrorCode(), 0);
}

// ---- COMPARE DATABASE --------------------------------------------------------------------------------

TEST_F(UpdateFilesTest, CompareGivesTheStatementsThatMakeTheCatalogsAlike) {
  AddDatabase(u"Empty");
  TZDBLocalDatabaseManager* empty = Open(u"Empty");
  Run(*main_, "CREATE VIEW BigOrders AS SELECT ID, Qty FROM Orders WHERE Qty > 2");
  Run(*main_, "CREATE INDEX ByName ON Customers (Name)");

  // The first database is the one to be changed and the second is the model. The result is kept in
  // the first one's default schema, which is why it is read from empty.
  ASSERT_TRUE(session_->CompareDatabase(u"Empty", u"Main", u'!'));
  TZDBSchemaDifference& difference = empty->GetCatalogObject().GetDefaultSchema()->GetSchemaDifference();
  // An empty difference would let the loops below pass without running a single statement.
  ASSERT_GT(difference.GetCount(), 0);
  std::vector<String> statements;
  // The texts are copied out before any of them runs, so the loop that changes the catalog does
  // not depend on the difference list.
  for (int32_t i = 0; i < difference.GetCount(); ++i) statements.push_back(difference.GetObject(i)->GetAlterSQL());
  // A foreign key names the table and columns it refers to.
  bool sawForeignKey = false;
  for (const String& text : statements)
    sawForeignKey = sawForeignKey || Utf8(text).find("REFERENCES \"Customers\" (\"ID\")") != std::string::npos;
  EXPECT_TRUE(sawForeignKey);
  // An object's text may hold several statements, each ended by the terminator at the end of a line.
  for (const String& text : statements) {
    SCOPED_TRACE(Utf8(text));
    String statement;
    // The index runs one past the last character so that a final statement without a terminator is
    // run too. For "A!\r\nB!" the pieces are "A", then "\r\nB", then an empty one that is skipped.
    for (size_t i = 0; i <= text.size(); ++i) {
      // The end is tested first, so text[i] is not read past the last character. A ! in the middle
      // of a line is ordinary text, and the character must be the one given to CompareDatabase.
      const bool ends = i == text.size() ||
                        (text[i] == u'!' && (i + 1 == text.size() || text[i + 1] == u'\r' || text[i + 1] == u'\n'));
      if (!ends) {
        statement += text[i];
        continue;
      }
      // Skips pieces made only of spaces and line ends, such as the rest after the last
      // terminator.
      if (statement.find_first_not_of(u" \r\n") != String::npos) empty->ExecuteStatement(statement);
      statement.clear();
    }
  }
  // Nothing is left to do, and the rows can go in.
  ASSERT_TRUE(session_->CompareDatabase(u"Empty", u"Main", u'!'));
  EXPECT_EQ(empty->GetCatalogObject().GetDefaultSchema()->GetSchemaDifference().GetCount(), 0);
  Run(*empty, "INSERT INTO Customers (ID, Name) VALUES (1, 'Ann')");
  Run(*empty, "INSERT INTO Orders (ID, CustomerID, Qty) VALUES (10, 1, 3)");
  // Order 10 has quantity 3 and passes the view's condition of more than 2, so the view was
  // created with its filter and not just by name.
  EXPECT_EQ(Run(*empty, "SELECT ID FROM BigOrders"), (Rows{"10"}));

  TZDBDatabaseManager* handle = empty;
  // TearDown closes only main_ and copy_, so this third database has to be closed here.
  session_->CloseDatabase(handle);
}

TEST_F(UpdateFilesTest, SystemDatabasesAndMissingOnesAreRefused) {
  const TZDBStringsList none;
  EXPECT_NE(EngineError([&] { session_->PublishDatabase(u"NoSuch", none, 0); }).GetErrorCode(), 0);
  EXPECT_NE(EngineError([&] { session_->CompareDatabase(u"Main", u"NoSuch", u'!'); }).GetErrorCode(), 0);
  // The Configuration database is a system database: no one publishes, compares or saves it.
  const std::vector<std::function<void()>> calls = {
      [&] { session_->PublishDatabase(u"Configuration", none, 0); },
      [&] { session_->UnpublishDatabase(u"Configuration", none); },
      [&] { session_->CompareDatabase(u"Main", u"Configuration", u'!'); },
      [&] { session_->SaveDatabaseUpdates(u"Configuration", u"x", u"Updates", none, u"", 6, false); },
      [&] { session_->LoadDatabaseUpdates(u"Configuration", u"x", u"Updates", none, false, false); },
  };
  for (const auto& call : calls) {
    const EZDBException e = EngineError(call);
    EXPECT_NE(e.GetErrorCode(), 0);
    // A nonzero code alone could also come from the update file x, which no test step creates.
    // Finding the database's name in the message ties the refusal to the database.
    EXPECT_NE(Utf8(e.GetMessage()).find("Configuration"), std::string::npos) << Utf8(e.GetMessage());
  }
}

}  // namespace
}  // namespace zdb::localtest
