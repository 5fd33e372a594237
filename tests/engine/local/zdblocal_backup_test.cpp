// Backup files and restore on real sessions over a configuration on disk: the backup container's bytes,
// BACKUP and RESTORE DATABASE through the session (status messages, system databases, rights), random
// databases backed up and restored (rows, catalog, identity counters), and backups that are damaged,
// cut, stopped or do not fit the database, which never leave a database half restored.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_backup_file.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

namespace fs = std::filesystem;
using TSession = TZDBLocalSessionManager;
using TFiles = std::map<std::string, std::string>;

const std::string RestoreText = "ZenvolyDB Error #1301 Error restoring the database Sales (";

std::string ReadDisk(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteDisk(const fs::path& Path, const std::string& Bytes) { std::ofstream(Path, std::ios::binary) << Bytes; }

TZDBDigest DigestOf(StringView Text) {
  TZDBDigest digest;
  digest.SetAsString(Text);
  return digest;
}

TZDBStringsList Names(std::initializer_list<const char16_t*> Items) {
  TZDBStringsList list;
  for (const char16_t* item : Items) list.Add(item);
  return list;
}

// ---- the container alone ----------------------------------------------------------------------------

std::string HeaderBytes(const TZDBBackupHeader& Header, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  WriteBackupHeader(Header, stream);
  return std::string(reinterpret_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
}

std::string Le32(int32_t V) { return std::string(reinterpret_cast<const char*>(&V), 4); }
std::string Le64(int64_t V) { return std::string(reinterpret_cast<const char*>(&V), 8); }

TZDBBackupHeaderProblem ReadBytes(const std::string& File, const TZDBDigest& Signature, TZDBBackupHeader& Target,
                                  int32_t CharacterSet = TZDBMemoryStream::CharacterSetUnicode) {
  TZDBMemoryStream stream(CharacterSet);
  if (!File.empty()) stream.Write(File.data(), static_cast<int32_t>(File.size()));
  return ReadBackupHeader(stream, Signature, CharacterSet, Target);
}

TEST(BackupFileTest, TheHeaderHasTheDocumentedBytes) {
  TZDBBackupHeader header;
  header.Signature = DigestOf(u"sig");
  header.DatabaseName = u"DB";
  header.TimeStamp = 5;
  header.User = u"u";
  header.Compression = 6;
  const std::string sig(reinterpret_cast<const char*>(header.Signature.GetAsBytes().data()), 16);
  const std::string expected = sig + Le32(0) + Le32(2) + std::string("D\0B\0", 4) + Le32(0) + Le64(5) + Le32(1) +
                               std::string("u\0", 2) + Le32(6) + std::string(1, '\0') + Le32(0) + Le32(0);
  const std::string bytes = HeaderBytes(header, TZDBMemoryStream::CharacterSetUnicode);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.size(), 59u);

  // In an ANSI engine the texts take one byte a character.
  const std::string ansi = HeaderBytes(header, TZDBMemoryStream::CharacterSetAnsi);
  EXPECT_EQ(ansi.substr(16, 14), Le32(0) + Le32(2) + "DB" + Le32(0));

  // With a catalog and a directory, read back as written.
  header.IncludesCatalog = true;
  header.Catalog = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  header.Description = u"nightly";
  header.Tables = {{u"Customers", 0xDEADBEEF, 0, 100}, {u"Orders", 7, 0, 0}};
  std::string file = HeaderBytes(header, TZDBMemoryStream::CharacterSetUnicode);
  const int32_t length = static_cast<int32_t>(file.size());
  header.Tables[0].Offset = 4 + length;
  header.Tables[1].Offset = 4 + length + 10;
  file = Le32(length) + HeaderBytes(header, TZDBMemoryStream::CharacterSetUnicode) + std::string(10, 'x');
  TZDBBackupHeader read;
  ASSERT_EQ(ReadBytes(file, header.Signature, read), TZDBBackupHeaderProblem::None);
  EXPECT_EQ(Utf8(read.Description), "nightly");
  EXPECT_EQ(Utf8(read.DatabaseName), "DB");
  EXPECT_EQ(read.Compression, 6);
  EXPECT_TRUE(read.IncludesCatalog);
  EXPECT_EQ(read.Catalog, header.Catalog);
  ASSERT_EQ(read.Tables.size(), 2u);
  EXPECT_EQ(Utf8(read.Tables[0].Name), "Customers");
  EXPECT_EQ(read.Tables[0].CheckSum, 0xDEADBEEFu);
  EXPECT_EQ(read.Tables[0].Offset, 4 + length);
  EXPECT_EQ(read.Tables[1].Offset, 4 + length + 10);
  EXPECT_EQ(read.Tables[0].Size, 100);
}

TEST(BackupFileTest, DamagedHeadersAreRefused) {
  const TZDBDigest signature = DigestOf(u"sig");
  TZDBBackupHeader header;
  header.Signature = signature;
  header.DatabaseName = u"Sales";
  header.Tables = {{u"Customers", 1, 0, 10}};
  // A header whose one section starts right after it and is 8 bytes long.
  auto fileWith = [&](const std::function<void(TZDBBackupHeader&)>& Change, int32_t Sections = 8) {
    TZDBBackupHeader h = header;
    const int32_t length = static_cast<int32_t>(HeaderBytes(h, TZDBMemoryStream::CharacterSetUnicode).size());
    h.Tables[0].Offset = 4 + length;
    Change(h);
    const std::string bytes = HeaderBytes(h, TZDBMemoryStream::CharacterSetUnicode);
    return Le32(static_cast<int32_t>(bytes.size())) + bytes + std::string(static_cast<size_t>(Sections), 's');
  };
  const std::string good = fileWith([](TZDBBackupHeader&) {});
  TZDBBackupHeader read;
  ASSERT_EQ(ReadBytes(good, signature, read), TZDBBackupHeaderProblem::None);
  const int32_t headerEnd = static_cast<int32_t>(good.size()) - 8;

  struct TCase {
    const char* Label;
    std::string File;
    TZDBBackupHeaderProblem Expected;
  };
  std::string longName = good;
  // The name's character count (right after the fixed fields) claims far more than the header holds.
  std::string countPatched = fileWith([](TZDBBackupHeader& h) { h.Tables[0].Name = u"C"; });
  const size_t nameCount = countPatched.size() - 8 - (4 + 2 + 4 + 8 + 8);
  countPatched.replace(nameCount, 4, Le32(0x40000000));
  const std::vector<TCase> cases = {
      {"empty file", "", TZDBBackupHeaderProblem::Unreadable},
      {"length only", Le32(59), TZDBBackupHeaderProblem::Unreadable},
      {"negative length", Le32(-1) + good.substr(4), TZDBBackupHeaderProblem::Unreadable},
      {"length past the file", Le32(1 << 30) + good.substr(4), TZDBBackupHeaderProblem::Unreadable},
      {"other signature", fileWith([](TZDBBackupHeader& h) { h.Signature = DigestOf(u"other"); }),
       TZDBBackupHeaderProblem::Signature},
      {"too many tables", fileWith([](TZDBBackupHeader& h) {
         h.Tables.resize(ZDB_BACKUP_MAX_TABLES + 1, h.Tables[0]);
       }, 1 << 20), TZDBBackupHeaderProblem::Unreadable},
      {"offset inside the header", fileWith([](TZDBBackupHeader& h) { h.Tables[0].Offset = 10; }),
       TZDBBackupHeaderProblem::Unreadable},
      {"offset past the file", fileWith([](TZDBBackupHeader& h) { h.Tables[0].Offset += 9; }),
       TZDBBackupHeaderProblem::Unreadable},
      {"negative size", fileWith([](TZDBBackupHeader& h) { h.Tables[0].Size = -1; }),
       TZDBBackupHeaderProblem::Unreadable},
      {"name count past the header", countPatched, TZDBBackupHeaderProblem::Unreadable},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TZDBBackupHeader target;
    EXPECT_EQ(ReadBytes(c.File, signature, target), c.Expected);
  }
  // Every cut inside the header is refused.
  for (int32_t cut = 0; cut < headerEnd; ++cut) {
    SCOPED_TRACE(cut);
    TZDBBackupHeader target;
    EXPECT_EQ(ReadBytes(good.substr(0, static_cast<size_t>(cut)), signature, target),
              TZDBBackupHeaderProblem::Unreadable);
  }
}

// ---- backup and restore of a database ------------------------------------------------------------------

class BackupRestoreTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    admin_ = &LoggedInSession();
    admin_->OnStatusMessage = [this](const String& Text) { sent_.push_back(Utf8(Text)); };
    TZDBStore* store = admin_->BeginCreateStore(u"Backups");
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(FromUtf8(dir_ + "/Backups"));
    admin_->EndCreateStore(store);
    TZDBDatabaseContainer* database = admin_->BeginCreateDatabase(u"Sales");
    database->SetPath(u"Sales");
    admin_->EndCreateDatabase(database);
    OpenSales();
  }
  void TearDown() override {
    CloseSales();
    LocalSessionTest::TearDown();
  }

  void OpenSales() {
    if (db_ == nullptr) db_ = static_cast<TZDBLocalDatabaseManager*>(admin_->OpenDatabase(u"Sales", ltShared));
  }
  void CloseSales() {
    if (db_ == nullptr) return;
    TZDBDatabaseManager* manager = db_;
    db_ = nullptr;
    admin_->CloseDatabase(manager);
  }
  std::unique_ptr<TZDBLocalStatementManager> Prepare(const std::string& Sql) {
    OpenSales();
    auto* statement = dynamic_cast<TZDBLocalStatementManager*>(db_->PrepareStatement(FromUtf8(Sql)));
    EXPECT_NE(statement, nullptr) << Sql;
    return std::unique_ptr<TZDBLocalStatementManager>(statement);
  }
  void Run(const std::string& Sql) {
    SCOPED_TRACE(Sql);
    std::unique_ptr<TZDBLocalStatementManager> statement = Prepare(Sql);
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
  }
  Rows Query(const std::string& Sql) {
    std::unique_ptr<TZDBLocalStatementManager> statement = Prepare(Sql);
    std::unique_ptr<TZDBCursor> cursor(statement->Execute());
    return cursor ? ReadRows(*cursor) : Rows{};
  }
  // Every table's rows, in key order, by table name.
  std::map<std::string, Rows> Contents() {
    std::map<std::string, Rows> contents;
    for (const std::string& table : TableNames()) contents[table] = Query("SELECT * FROM " + table + " ORDER BY 1");
    return contents;
  }
  // The base tables of the Default schema with their structure checksums and index names.
  std::vector<std::string> TableNames() {
    OpenSales();
    std::vector<std::string> names;
    TZDBBaseTables& tables = db_->GetCatalogObject().GetDefaultSchema()->GetTables();
    for (int32_t i = 0; i < tables.GetCount(); ++i) names.push_back(Utf8(tables.GetBaseTable(i)->GetName()));
    return names;
  }
  std::vector<std::string> CatalogShape() {
    OpenSales();
    std::vector<std::string> shape;
    TZDBBaseTables& tables = db_->GetCatalogObject().GetDefaultSchema()->GetTables();
    for (int32_t i = 0; i < tables.GetCount(); ++i) {
      TZDBBaseTable& table = *tables.GetBaseTable(i);
      std::string text = Utf8(table.GetName()) + ":" + std::to_string(table.GetCheckSum());
      for (int32_t k = 0; k < table.GetIndexes().GetCount(); ++k) text += "," + Utf8(table.GetIndexes().GetIndex(k)->GetName());
      shape.push_back(text);
    }
    return shape;
  }
  // The table files of the database folder, by name (not the lock file, nor the catalog file, which a
  // catalog put back is written anew into).
  TFiles SalesFiles() const {
    TFiles files;
    for (const auto& entry : fs::directory_iterator(dir_ + "/Sales")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("ZDBDatabase.", 0) == 0) continue;
      files[name] = ReadDisk(entry.path());
    }
    return files;
  }
  // The names of the files that differ between two listings (present in one only, or other bytes).
  static std::vector<std::string> Differences(const TFiles& A, const TFiles& B) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : A) {
      const auto found = B.find(name);
      if (found == B.end() || found->second != bytes) names.push_back(name);
    }
    for (const auto& [name, bytes] : B) {
      if (A.find(name) == A.end()) names.push_back(name + " (new)");
    }
    return names;
  }
  fs::path BackupPath(const std::string& Name) const { return fs::path(dir_) / "Backups" / (Name + ".ZDBBkp"); }

  bool Backup(const std::string& Name, const TZDBStringsList& Tables = {}, int32_t Compression = 0,
              bool Catalog = false, bool CatalogOnly = false, const String& Description = u"") {
    return admin_->BackupDatabase(u"Sales", FromUtf8(Name), u"Backups", Tables, Description, Compression, Catalog,
                                  CatalogOnly, true);
  }
  // Restores with the database closed in the session, as a restore needs it exclusively.
  bool Restore(const std::string& Name, const TZDBStringsList& Tables = {}, bool Catalog = false,
               bool CatalogOnly = false) {
    CloseSales();
    return admin_->RestoreDatabase(u"Sales", FromUtf8(Name), u"Backups", Tables, Catalog, CatalogOnly, false);
  }
  void MakeCustomersAndOrders() {
    Run("CREATE TABLE Customers (ID INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, Name VARCHAR(20))");
    Run("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, CustomerID INTEGER, Note CLOB)");
    Run("CREATE INDEX ByCustomer ON Orders (CustomerID)");
    Run("INSERT INTO Customers (Name) VALUES ('Ann'), ('Bob'), ('Cid')");
    Run("INSERT INTO Orders (ID, CustomerID, Note) VALUES (10, 1, 'first'), (11, 2, NULL), (12, 3, 'third')");
  }

  TSession* admin_ = nullptr;
  TZDBLocalDatabaseManager* db_ = nullptr;
  std::vector<std::string> sent_;
};

TEST_F(BackupRestoreTest, TheBackupFileHoldsHeaderDirectoryAndSections) {
  MakeCustomersAndOrders();
  sent_.clear();
  ASSERT_TRUE(Backup("Monday", {}, 0, false, false, u"nightly"));
  EXPECT_EQ(sent_, (std::vector<std::string>{"Backing up the database Sales...",
                                             "The database Sales was backed up successfully"}));
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "Backups" / "Monday.Tmp"));
  const std::string file = ReadDisk(BackupPath("Monday"));
  TZDBBackupHeader header;
  ASSERT_EQ(ReadBytes(file, admin_->GetSettings().GetSignatureDigest(), header, admin_->GetCharacterSet()),
            TZDBBackupHeaderProblem::None);
  EXPECT_EQ(Utf8(header.Description), "nightly");
  EXPECT_EQ(Utf8(header.DatabaseName), "Sales");
  EXPECT_EQ(Utf8(header.DatabasePath), "Sales");
  EXPECT_EQ(Utf8(header.User), "Administrator");
  EXPECT_EQ(header.Compression, 0);
  EXPECT_FALSE(header.IncludesCatalog);
  ASSERT_EQ(header.Tables.size(), 2u);
  int32_t headerSize = 0;
  std::memcpy(&headerSize, file.data(), 4);
  // Table ID order; the first section right after the header; each size the table's files at the time.
  EXPECT_EQ(Utf8(header.Tables[0].Name), "Customers");
  EXPECT_EQ(Utf8(header.Tables[1].Name), "Orders");
  EXPECT_EQ(header.Tables[0].Offset, 4 + headerSize);
  EXPECT_GT(header.Tables[1].Offset, header.Tables[0].Offset);
  TZDBBaseTables& tables = db_->GetCatalogObject().GetDefaultSchema()->GetTables();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TZDBBaseTable* table = static_cast<TZDBBaseTable*>(tables.FindByName(header.Tables[i].Name, true));
    EXPECT_EQ(header.Tables[i].CheckSum, table->GetCheckSum());
    int64_t size = 0;
    for (const auto& [name, bytes] : SalesFiles()) {
      if (name.rfind(Utf8(table->GetName()) + ".", 0) == 0 && name.find("Old") == std::string::npos) size += bytes.size();
    }
    EXPECT_EQ(header.Tables[i].Size, size);
  }
  // Uncompressed, a section is its files' bytes in length-prefixed pieces, each part ending in 0: the
  // sections together are the sizes plus 4 bytes a piece and a terminator.
  const int64_t sections = static_cast<int64_t>(file.size()) - header.Tables[0].Offset;
  EXPECT_GT(sections, header.Tables[0].Size + header.Tables[1].Size);
  EXPECT_LT(sections, header.Tables[0].Size + header.Tables[1].Size + 64);
}

TEST_F(BackupRestoreTest, RestoreBringsBackRowsCountersAndCatalog) {
  MakeCustomersAndOrders();
  const auto rows = Contents();
  const auto shape = CatalogShape();
  for (int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    ASSERT_TRUE(Backup("All", {}, compression, true));
    // The next identity value the backed-up table gives.
    Run("INSERT INTO Customers (Name) VALUES ('Dan')");
    const Rows withDan = Query("SELECT ID FROM Customers WHERE Name = 'Dan'");
    Run("DELETE FROM Orders WHERE ID = 10");
    Run("UPDATE Customers SET Name = 'Zed' WHERE ID = 2");
    Run("CREATE TABLE Extra (ID INTEGER)");
    Run("DROP INDEX ByCustomer FROM Orders");
    sent_.clear();
    ASSERT_TRUE(Restore("All", {}, true));
    EXPECT_EQ(sent_, (std::vector<std::string>{"Restoring the database Sales...",
                                               "The database Sales was restored successfully"}));
    EXPECT_EQ(CatalogShape(), shape);
    EXPECT_EQ(Contents(), rows);
    Run("INSERT INTO Customers (Name) VALUES ('Dan')");
    EXPECT_EQ(Query("SELECT ID FROM Customers WHERE Name = 'Dan'"), withDan);
    Run("DELETE FROM Customers WHERE Name = 'Dan'");
    CloseSales();
    ASSERT_TRUE(Restore("All", {}, true));
    EXPECT_EQ(Contents(), rows);
    for (const auto& [name, bytes] : SalesFiles()) EXPECT_EQ(name.find(".Old"), std::string::npos) << name;
  }
}

// Backup then restore of random databases: tables with identity columns, indexes and BLOBs, rows
// inserted, updated and deleted at random, then changed again after the backup.
TEST_F(BackupRestoreTest, RandomDatabasesComeBackAsTheyWere) {
  std::mt19937 random(20261214);
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int32_t tableCount = 2 + static_cast<int32_t>(random() % 3);
    std::vector<std::string> names;
    for (int32_t t = 0; t < tableCount; ++t) {
      const std::string name = "R" + std::to_string(round) + "T" + std::to_string(t);
      names.push_back(name);
      Run("CREATE TABLE " + name +
          " (ID INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, K INTEGER, Name VARCHAR(30), Doc CLOB)");
      if (random() % 2 == 0) Run("CREATE INDEX " + name + "K ON " + name + " (K)");
      const int32_t rows = static_cast<int32_t>(random() % 400);
      std::string values;
      for (int32_t r = 0; r < rows; ++r) {
        const std::string doc =
            random() % 3 == 0 ? "NULL" : "'" + std::string(1 + random() % 3000, char('a' + random() % 26)) + "'";
        values += (values.empty() ? "" : ", ") + ("(" + std::to_string(random() % 50) + ", 'n" +
                                                  std::to_string(random()) + "', " + doc + ")");
        if (r % 50 == 49 || r == rows - 1) {
          Run("INSERT INTO " + name + " (K, Name, Doc) VALUES " + values);
          values.clear();
        }
      }
      Run("DELETE FROM " + name + " WHERE K < " + std::to_string(random() % 10));
      Run("UPDATE " + name + " SET Name = 'u' WHERE K > " + std::to_string(40 + random() % 10));
    }
    const auto rows = Contents();
    const auto shape = CatalogShape();
    const int32_t compression = static_cast<int32_t>(random() % 10);
    ASSERT_TRUE(Backup("Random", {}, compression, true));
    std::map<std::string, Rows> next;
    for (const std::string& name : names) {
      Run("INSERT INTO " + name + " (K, Name) VALUES (1, 'next')");
      next[name] = Query("SELECT ID FROM " + name + " WHERE Name = 'next'");
      Run("DELETE FROM " + name + " WHERE K > 25");
    }
    Run("DROP TABLE " + names[0]);
    ASSERT_TRUE(Restore("Random", {}, true));
    EXPECT_EQ(CatalogShape(), shape);
    EXPECT_EQ(Contents(), rows);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      Run("INSERT INTO " + name + " (K, Name) VALUES (1, 'next')");
      EXPECT_EQ(Query("SELECT ID FROM " + name + " WHERE Name = 'next'"), next[name]);
    }
  }
}

TEST_F(BackupRestoreTest, ACatalogOnlyBackupReplacesOnlyTheCatalog) {
  MakeCustomersAndOrders();
  const auto shape = CatalogShape();
  ASSERT_TRUE(Backup("Catalog", {}, 6, true, true));
  TZDBBackupHeader header;
  ASSERT_EQ(ReadBytes(ReadDisk(BackupPath("Catalog")), admin_->GetSettings().GetSignatureDigest(), header,
                      admin_->GetCharacterSet()),
            TZDBBackupHeaderProblem::None);
  EXPECT_TRUE(header.IncludesCatalog);
  EXPECT_TRUE(header.Tables.empty());
  EXPECT_EQ(ReadDisk(BackupPath("Catalog")).size(), static_cast<size_t>(4 + HeaderBytes(header, admin_->GetCharacterSet()).size()));
  Run("CREATE TABLE Extra (ID INTEGER)");
  Run("INSERT INTO Customers (Name) VALUES ('Dan')");
  const auto rows = Contents();
  ASSERT_TRUE(Restore("Catalog", {}, true, true));
  EXPECT_EQ(CatalogShape(), shape);
  rows.at("Customers");
  EXPECT_EQ(Query("SELECT Name FROM Customers ORDER BY 1"), (Rows{"Ann", "Bob", "Cid", "Dan"}));
}

TEST_F(BackupRestoreTest, ChosenTablesAreRestoredAndOthersLeftAlone) {
  MakeCustomersAndOrders();
  ASSERT_TRUE(Backup("Customers", Names({u"Customers"})));
  Run("DELETE FROM Customers");
  Run("DELETE FROM Orders");
  // A table the backup does not hold is left as it is.
  ASSERT_TRUE(Restore("Customers", Names({u"Orders"})));
  EXPECT_TRUE(Query("SELECT * FROM Orders").empty());
  EXPECT_TRUE(Query("SELECT * FROM Customers").empty());
  ASSERT_TRUE(Restore("Customers", Names({u"Customers"})));
  EXPECT_EQ(Query("SELECT Name FROM Customers ORDER BY 1"), (Rows{"Ann", "Bob", "Cid"}));
  EXPECT_TRUE(Query("SELECT * FROM Orders").empty());
}

TEST_F(BackupRestoreTest, AStoppedBackupLeavesTheEarlierFile) {
  MakeCustomersAndOrders();
  ASSERT_TRUE(Backup("Monday"));
  const std::string first = ReadDisk(BackupPath("Monday"));
  Run("INSERT INTO Customers (Name) VALUES ('Dan')");
  admin_->SetProgressInterval(0);
  admin_->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  sent_.clear();
  EXPECT_FALSE(Backup("Monday"));
  admin_->OnProgress = nullptr;
  EXPECT_EQ(sent_, (std::vector<std::string>{"Backing up the database Sales...",
                                             "The back up of the database Sales did not complete"}));
  EXPECT_TRUE(ReadDisk(BackupPath("Monday")) == first);
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "Backups" / "Monday.Tmp"));
  // A finished backup of the same name replaces it.
  ASSERT_TRUE(Backup("Monday"));
  EXPECT_FALSE(ReadDisk(BackupPath("Monday")) == first);
}

// Each bad backup or bad request is refused with its error, and the database's files are byte for byte
// what they were before the restore began.
TEST_F(BackupRestoreTest, ABadBackupIsRefusedAndNothingIsRestored) {
  MakeCustomersAndOrders();
  ASSERT_TRUE(Backup("Plain", {}, 0, true));
  ASSERT_TRUE(Backup("Packed", {}, 6, true));
  const std::string plain = ReadDisk(BackupPath("Plain"));
  const std::string packed = ReadDisk(BackupPath("Packed"));
  int32_t headerSize = 0;
  std::memcpy(&headerSize, packed.data(), 4);
  // Changes after the backup that the failed restores must keep.
  Run("INSERT INTO Customers (Name) VALUES ('Dan')");
  Run("DELETE FROM Orders WHERE ID = 11");
  const auto rows = Contents();

  auto flipped = [](std::string Bytes, size_t At) {
    for (size_t i = At; i < At + 16 && i < Bytes.size(); ++i) Bytes[i] = static_cast<char>(Bytes[i] ^ 0x5A);
    return Bytes;
  };
  struct TCase {
    const char* Label;
    std::string File;  // empty: the good packed file
    TZDBStringsList Tables;
    bool Catalog;
    std::string Message;
  };
  const std::string other = [&] {
    std::string bytes = packed;
    bytes[4] = static_cast<char>(bytes[4] ^ 1);
    return bytes;
  }();
  const std::vector<TCase> cases = {
      {"other signature", other, {}, true, "Invalid backup header signature"},
      {"cut in the header", packed.substr(0, 40), {}, true, "Error reading the header from the backup"},
      {"cut in the last section", packed.substr(0, packed.size() - 30), {}, true, ""},
      {"cut in the first section", plain.substr(0, static_cast<size_t>(headerSize) + 60), {}, false, ""},
      {"damaged compressed piece", flipped(packed, packed.size() - 200), {}, true, ""},
      {"tables with the catalog", "", Names({u"Customers"}), true,
       "Restoration of individual tables is not permitted when also restoring the database catalog"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteDisk(BackupPath("Bad"), c.File.empty() ? packed : c.File);
    CloseSales();
    const TFiles before = SalesFiles();
    sent_.clear();
    const EZDBException e = EngineError([&] { Restore("Bad", c.Tables, c.Catalog); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_RESTORE) << Utf8(e.GetMessage());
    if (!c.Message.empty()) {
      EXPECT_EQ(Utf8(e.GetMessage()), RestoreText + c.Message + ")");
    }
    EXPECT_EQ(sent_.back(), "The restore of the database Sales did not complete");
    EXPECT_EQ(Differences(SalesFiles(), before), std::vector<std::string>{});
    EXPECT_EQ(Contents(), rows);
  }
}

TEST_F(BackupRestoreTest, AStoppedRestoreLeavesTheDatabaseAsItWas) {
  MakeCustomersAndOrders();
  ASSERT_TRUE(Backup("All", {}, 6, true));
  Run("CREATE TABLE Extra (ID INTEGER)");
  Run("DELETE FROM Customers WHERE ID = 1");
  const auto rows = Contents();
  const auto shape = CatalogShape();
  CloseSales();
  const TFiles before = SalesFiles();
  int32_t calls = 0;
  // Every piece reports; the stop comes in the second table, the first already restored.
  admin_->SetProgressInterval(0);
  admin_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 6; };
  EXPECT_FALSE(Restore("All", {}, true));
  admin_->OnProgress = nullptr;
  EXPECT_GE(calls, 6);
  EXPECT_EQ(Differences(SalesFiles(), before), std::vector<std::string>{});
  EXPECT_EQ(CatalogShape(), shape);
  EXPECT_EQ(Contents(), rows);
}

TEST_F(BackupRestoreTest, ATableChangedSinceTheBackupIsNotRestored) {
  MakeCustomersAndOrders();
  ASSERT_TRUE(Backup("Old"));
  Run("ALTER TABLE Orders ADD COLUMN Qty INTEGER");
  Run("DELETE FROM Customers");
  const auto rows = Contents();
  CloseSales();
  const TFiles before = SalesFiles();
  const EZDBException e = EngineError([&] { Restore("Old"); });
  EXPECT_EQ(Utf8(e.GetMessage()),
            RestoreText + "The table Orders version in the backup does not match the version "
            "in the database catalog)");
  EXPECT_EQ(Differences(SalesFiles(), before), std::vector<std::string>{});
  EXPECT_EQ(Contents(), rows);
  // A restore without the catalog is refused when the backup has none to give.
  const EZDBException noCatalog = EngineError([&] { Restore("Old", {}, true); });
  EXPECT_EQ(Utf8(noCatalog.GetMessage()),
            RestoreText + "Cannot restore the catalog, the backup does not contain a catalog)");
}

// A catalog restore can change which files a table has: a BLOB file when a BLOB column was dropped
// or added since the backup, a published-updates file when the table was published or unpublished.
// Whatever the files were, a stopped restore puts back exactly the files there were, and a completed
// one leaves exactly the backup's files (no stray file of the other definition) with its rows.
TEST_F(BackupRestoreTest, ACatalogRestoreAcrossAChangeOfTheTablesFilesKeepsOrDropsThemWhole) {
  struct Case {
    const char* Label;
    std::vector<std::string> BeforeBackup;
    std::vector<std::string> AfterBackup;
  };
  const std::vector<Case> cases = {
      {"BLOB column dropped", {}, {"ALTER TABLE Orders DROP COLUMN Note", "INSERT INTO Orders (ID, CustomerID) VALUES (13, 1)"}},
      {"BLOB column added",
       {"ALTER TABLE Orders DROP COLUMN Note"},
       {"ALTER TABLE Orders ADD COLUMN Memo CLOB", "UPDATE Orders SET Memo = 'a memo of the new column'"}},
      {"table published", {}, {"PUBLISH DATABASE Sales TABLES Orders", "DELETE FROM Orders WHERE ID = 10"}},
      {"table unpublished",
       {"PUBLISH DATABASE Sales TABLES Orders", "DELETE FROM Orders WHERE ID = 11"},
       {"UNPUBLISH DATABASE Sales TABLES Orders", "DELETE FROM Orders WHERE ID = 12"}},
  };
  // The table's own files; the backup copies that ALTER TABLE and UNPUBLISH leave of the files they
  // replaced are not the table's (a restore that takes a table's files aside replaces them).
  const auto live = [](const TFiles& Files) {
    TFiles files;
    for (const auto& [name, bytes] : Files)
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".Old") != 0) files[name] = bytes;
    return files;
  };
  const auto names = [&](const TFiles& Files) {
    std::vector<std::string> list;
    for (const auto& [name, bytes] : live(Files)) list.push_back(name);
    return list;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    for (const std::string& table : TableNames()) Run("DROP TABLE " + table);
    MakeCustomersAndOrders();
    for (const std::string& sql : c.BeforeBackup) Run(sql);
    ASSERT_TRUE(Backup("Shape", {}, 6, true));
    const auto rows = Contents();
    const auto shape = CatalogShape();
    CloseSales();
    const TFiles atBackup = SalesFiles();

    for (const std::string& sql : c.AfterBackup) Run(sql);
    const auto changedRows = Contents();
    CloseSales();
    const TFiles changed = SalesFiles();
    ASSERT_NE(names(changed), names(atBackup)) << "the change alters the table's set of files";
    std::vector<int32_t> percents;
    admin_->SetProgressInterval(0);
    admin_->OnProgress = [&](int32_t Percent, bool& Continue) {
      percents.push_back(Percent);
      Continue = true;
    };
    ASSERT_TRUE(Restore("Shape", {}, true));
    admin_->OnProgress = nullptr;
    EXPECT_EQ(CatalogShape(), shape);
    EXPECT_EQ(Contents(), rows);
    CloseSales();
    EXPECT_EQ(names(SalesFiles()), names(atBackup));

    // The same change again, then a restore stopped at its last report before the end, inside Orders,
    // the table whose files changed: all of it is put back.
    for (const std::string& sql : c.AfterBackup) Run(sql);
    EXPECT_EQ(Contents(), changedRows);
    CloseSales();
    const TFiles before = SalesFiles();
    EXPECT_EQ(names(before), names(changed));
    size_t stopAt = 0;
    for (size_t i = 0; i < percents.size(); ++i)
      if (percents[i] < 100) stopAt = i + 1;
    size_t seen = 0;
    admin_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++seen < stopAt; };
    EXPECT_FALSE(Restore("Shape", {}, true));
    admin_->OnProgress = nullptr;
    EXPECT_EQ(Differences(live(SalesFiles()), live(before)), std::vector<std::string>{});
    EXPECT_EQ(Contents(), changedRows);
  }
}

// The published-updates choices: BACKUP ... EXCLUDE PUBLISHED UPDATES leaves the logged changes out of
// the backup; RESTORE ... INCLUDE CATALOG brings back which tables are published, their logged
// changes when the backup holds them, and with RESET PUBLISHED TABLES gives the tables new publish IDs.
TEST_F(BackupRestoreTest, PublishedTablesComeBackWithOrWithoutTheirUpdates) {
  MakeCustomersAndOrders();
  Run("PUBLISH DATABASE Sales TABLES Customers");
  Run("INSERT INTO Customers (Name) VALUES ('Dan')");
  Run("BACKUP DATABASE Sales AS WithUpdates TO STORE Backups INCLUDE CATALOG");
  Run("BACKUP DATABASE Sales AS WithoutUpdates TO STORE Backups INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES");
  const auto rows = Contents();
  const auto customers = [&] {
    OpenSales();
    TZDBCatalog& catalog = db_->GetCatalogObject();
    return catalog.FindTable(catalog.GetDefaultSchema(), u"Customers", admin_->GetCurrentUser(), true, false);
  };
  const String publishID = customers()->GetPublishID();
  ASSERT_FALSE(publishID.empty());

  // The directory's sizes: the published table's logged changes count only when included.
  std::map<std::string, std::map<std::string, int64_t>> sizes;
  for (const std::string name : {"WithUpdates", "WithoutUpdates"}) {
    TZDBBackupHeader header;
    ASSERT_EQ(ReadBytes(ReadDisk(BackupPath(name)), admin_->GetSettings().GetSignatureDigest(), header,
                        admin_->GetCharacterSet()),
              TZDBBackupHeaderProblem::None);
    for (const TZDBBackupTableEntry& entry : header.Tables) sizes[name][Utf8(entry.Name)] = entry.Size;
  }
  EXPECT_GT(sizes["WithUpdates"]["Customers"], sizes["WithoutUpdates"]["Customers"]);
  EXPECT_EQ(sizes["WithUpdates"]["Orders"], sizes["WithoutUpdates"]["Orders"]);

  struct Case {
    const char* Backup;
    bool Reset;
    bool UpdatesBack;
  };
  for (const Case& c : {Case{"WithUpdates", false, true}, Case{"WithoutUpdates", false, false},
                        Case{"WithUpdates", true, true}}) {
    SCOPED_TRACE(std::string(c.Backup) + (c.Reset ? " reset" : ""));
    Run("UNPUBLISH DATABASE Sales");
    Run("DELETE FROM Orders");
    CloseSales();
    ASSERT_TRUE(admin_->RestoreDatabase(u"Sales", FromUtf8(c.Backup), u"Backups", {}, true, false, c.Reset));
    EXPECT_EQ(Contents(), rows);
    TZDBBaseTable* table = customers();
    EXPECT_TRUE(table->GetIsPublished());
    EXPECT_EQ(table->GetPublishID() == publishID, !c.Reset);
    TZDBCatalog& catalog = db_->GetCatalogObject();
    EXPECT_FALSE(catalog.FindTable(catalog.GetDefaultSchema(), u"Orders", admin_->GetCurrentUser(), true, false)
                     ->GetIsPublished());
    // The logged insert of Dan is there to save only when the backup held it.
    Run("SAVE UPDATES FOR DATABASE Sales AS Logged TO STORE Backups TABLES Customers IF NOT EMPTY");
    const fs::path saved = fs::path(dir_) / "Backups" / "Logged.ZDBUpd";
    EXPECT_EQ(fs::exists(saved), c.UpdatesBack);
    fs::remove(saved);
  }
}

// The log that UNPUBLISH keeps as the published-updates file's backup copy is not one of the files a
// restore moves aside: whether the restore ends, is stopped or brings the table back published, the copy
// stays as it was.
TEST_F(BackupRestoreTest, ARestoreKeepsTheLogCopyThatUnpublishLeft) {
  MakeCustomersAndOrders();
  Run("PUBLISH DATABASE Sales TABLES Customers");
  ASSERT_TRUE(Backup("Published", {}, 0, true));
  Run("INSERT INTO Customers (Name) VALUES ('Dan')");
  Run("UNPUBLISH DATABASE Sales");
  ASSERT_TRUE(Backup("Unpublished", {}, 0, true));
  CloseSales();
  // The backup copies whose file is gone: the log copy alone.
  const auto orphanCopies = [&] {
    TFiles copies;
    const TFiles files = SalesFiles();
    for (const auto& [name, bytes] : files) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".Old") == 0 &&
          files.find(name.substr(0, name.size() - 4)) == files.end()) {
        copies[name] = bytes;
      }
    }
    return copies;
  };
  const TFiles log = orphanCopies();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log.begin()->first.rfind("Customers.", 0), 0u) << log.begin()->first;

  struct Case {
    const char* Name;
    const char* Backup;
    bool Stop;
  };
  for (const Case& c : {Case{"plain", "Unpublished", false}, Case{"stopped", "Unpublished", true},
                        Case{"published again", "Published", false}}) {
    SCOPED_TRACE(c.Name);
    int32_t calls = 0;
    admin_->SetProgressInterval(0);
    if (c.Stop) admin_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 3; };
    EXPECT_EQ(Restore(c.Backup, {}, true), !c.Stop);
    admin_->OnProgress = nullptr;
    CloseSales();
    const TFiles files = SalesFiles();
    const auto kept = files.find(log.begin()->first);
    ASSERT_NE(kept, files.end());
    EXPECT_EQ(kept->second, log.begin()->second);
  }
}

// A restore needs the database to itself: another session that has it open keeps it from starting, and
// nothing changes. Once the restore is over, the database is open to others again.
TEST_F(BackupRestoreTest, ARestoreWaitsForNoOtherSession) {
  MakeCustomersAndOrders();
  ASSERT_TRUE(Backup("All"));
  Run("DELETE FROM Customers");
  CloseSales();
  TSession& other = LoggedInSession(u"S2");
  TZDBDatabaseManager* held = other.OpenDatabase(u"Sales", ltShared);
  const TFiles before = SalesFiles();
  sent_.clear();
  EXPECT_EQ(EngineError([&] { Restore("All"); }).GetErrorCode(), ZDB_ERROR_LOCK);
  EXPECT_EQ(sent_.back(), "The restore of the database Sales did not complete");
  EXPECT_EQ(Differences(SalesFiles(), before), std::vector<std::string>{});
  other.CloseDatabase(held);
  ASSERT_TRUE(Restore("All"));
  held = other.OpenDatabase(u"Sales", ltShared);
  other.CloseDatabase(held);
  EXPECT_EQ(Query("SELECT Name FROM Customers ORDER BY 1"), (Rows{"Ann", "Bob", "Cid"}));
  // A backup opens the database shared and leaves it so: another session still opens it afterwards.
  held = other.OpenDatabase(u"Sales", ltShared);
  ASSERT_TRUE(Backup("Again"));
  other.CloseDatabase(held);
}

TEST_F(BackupRestoreTest, SystemDatabasesAndMissingRightsAreRefused) {
  MakeCustomersAndOrders();
  sent_.clear();
  const String configName = admin_->GetConfig().GetConfigDatabase()->GetName();
  const EZDBException system = EngineError([&] {
    admin_->BackupDatabase(configName, u"C", u"Backups", {}, u"", 0, false, false, true);
  });
  EXPECT_NE(system.GetErrorCode(), 0);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1], "The back up of the database " + Utf8(configName) + " did not complete");
  EXPECT_FALSE(fs::exists(BackupPath("C")));

  // A remote store is no place for a backup of a local database.
  TZDBStore* remote = admin_->BeginCreateStore(u"Far");
  remote->SetStoreType(StoreTypeRemote);
  admin_->EndCreateStore(remote);
  const EZDBException far = EngineError([&] {
    admin_->BackupDatabase(u"Sales", u"F", u"Far", {}, u"", 0, false, false, true);
  });
  EXPECT_EQ(Utf8(far.GetMessage()),
            "ZenvolyDB Error #1306 Error with the store Far (A remote store cannot be the target of a local "
            "operation)");

  const EZDBException missing =
      EngineError([&] { admin_->RestoreDatabase(u"Nowhere", u"C", u"Backups", {}, false, false, false); });
  EXPECT_EQ(missing.GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);

  // A user without the Backup right on the database.
  AddUser(*admin_, u"Ann", u"pw", false);
  TSession& ann = OpenSession(u"S2");
  ann.Login(u"Ann", u"pw");
  const EZDBException right = EngineError([&] {
    ann.BackupDatabase(u"Sales", u"A", u"Backups", {}, u"", 0, false, false, true);
  });
  EXPECT_EQ(right.GetErrorCode(), ZDB_ERROR_PRIVILEGE) << Utf8(right.GetMessage());
  EXPECT_FALSE(fs::exists(BackupPath("A")));
  // Not logged in.
  TSession& nobody = OpenSession(u"S3");
  EXPECT_EQ(EngineError([&] { nobody.BackupDatabase(u"Sales", u"A", u"Backups", {}, u"", 0, false, false, true); })
                .GetErrorCode(),
            ZDB_ERROR_LOGIN_REQUIRED);
}

}  // namespace
}  // namespace zdb::localtest
